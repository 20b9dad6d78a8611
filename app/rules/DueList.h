#pragma once
// The work list of the due dialog: the open file's due rows as the dialog
// shows them (pay type, payee and memo names joined in), with a tick for
// posting, and what closing the dialog does with them.
//
// Post turns every ticked item (whatever the view) into a transaction of the
// file: the due date, pay type, payee, memo, kind and amount; the file's next
// check number for "Check" and "Void"; Select on and Print off; cleared today
// when the item says so. In the same transaction of "PW" the ticked items'
// due rows go and the unticked unreviewed ones become reviewed, so a failure
// leaves every due row and no transaction (nothing is posted twice).
//
// Threads: main thread. Errors: the engine's (Post rolls back first).
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

struct TDueItem {
    std::string DueID;
    rtl::TDateTime DueDate = 0;
    std::string PayType, Payee, Memo, Amount, FileName, FileID, PayeeID, MemoID, PayTypeID;
    bool Expense = false, Reviewed = false, Cleared = false, Select = false;
};

enum class TDueView { Unreviewed, Reviewed, All };

class TDueList {
public:
    // The user's due rows of the file, by due date.
    void Load(quarry::TQuarryDatabase& database, const std::string& userID, const std::string& fileID);

    std::vector<TDueItem> Items;

    // Indexes into Items of the rows a view shows.
    std::vector<int> Shown(TDueView view) const;
    void SelectAll(TDueView view, bool select);
    bool AnySelected(TDueView view) const;
    // Deletes the ticked rows of the view from "due" and from the list.
    void DeleteSelected(quarry::TQuarryDatabase& database, TDueView view);
    // See above. Returns the key of the last transaction posted ("" when none).
    std::string Post(quarry::TQuarryDatabase& database, const std::string& fileID, rtl::TDateTime today);
};

}  // namespace penwick

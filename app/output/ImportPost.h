#pragma once
// Posting an import: the ticked staging rows become transactions of one
// register file, with their payees, memos and pay types found by name (letter
// case ignored) or added. Everything is posted in one transaction of database
// "PW": an error part-way posts nothing, so the user can mend the file and
// import again without duplicates.
//
// A row with an income amount is an income (no pay type, no check number);
// every other row is an expense: a pay type text that is a whole number makes
// a "Check" with that number, "Void" and a number a "Void" with it (the number
// may follow "Void" with or without a blank; "Void" alone has none), an empty
// pay type leaves the expense without one, and any other name is looked up in
// the pay type list and added when missing ("Check" and "Void" are never
// added). Descriptions and notes are written only when shown (withExtras).
// Texts are posted as single lines: a line break within a value, with the
// blanks around it, becomes one blank.
//
// Errors: EImportError for a row that cannot be posted (a "Void" followed by
// something that is no check number), the engine's for the database; after
// either nothing of the import is in the register. Main thread.
#include <functional>
#include <string>
#include <vector>

#include "app/output/ImportRows.h"

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

struct TImportPostOptions {
    std::string FileID;     // the open register file
    std::string FileName;   // the imported file, for messages
    bool WithExtras = false;
    // Called after each posted row with the count so far and the total.
    std::function<void(size_t done, size_t total)> Progress;
};

// Posts the rows whose Select is set; returns how many were posted.
size_t PostImportRows(quarry::TQuarryDatabase& database, const std::vector<TImportRow>& rows,
                      const TImportPostOptions& options);

// What a pay type text stands for: a check number (>= 0) or none (-1), and
// the pay type to look up ("Check", "Void", another name, or "" for none).
// False for "Void" followed by something that is no whole number.
bool ResolvePayType(const std::string& text, std::string& payType, int64_t& checkNo);

}  // namespace penwick

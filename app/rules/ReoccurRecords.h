#pragma once
// The recurring transactions as their list and dialog keep them: the list's
// query with its sort line, one row as the dialog edits it, the dialog's OK
// rules, and the delete of a row. Rows without a file are listed too (with an empty
// file name), so that every row the timer posts can be seen and deleted.
// Threads: main thread. Errors: the engine's.
#include <optional>
#include <string>
#include <vector>

#include "app/rules/AppSql.h"
#include "platform/rtl/DateTime.h"

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

// The list's columns: field, width in characters, title, sort column, and
// whether it holds names or memos (they give way when the list is too wide).
struct TReoccurColumn {
    const char* Field;
    int Width;
    const char* Title;
    const char* SortColumn;
    bool Text;
};
const std::vector<TReoccurColumn>& ReoccurColumns();

// The query's lines; the last one is its ORDER BY line.
std::vector<std::string> ReoccurQueryLines(const std::string& userID);
// The sort line after a click on the column's title: ascending, or descending
// when the last line already is its ascending line.
std::string NextSortLine(const std::string& lastLine, const TReoccurColumn& column);
// -1, 0 or 1: the title mark of the column for the last line (descending,
// neutral, ascending).
int SortMark(const std::string& lastLine, const TReoccurColumn& column);

// One row as the dialog's OK rules see it.
struct TReoccurRecord {
    std::string FileID, Repeat = "Monthly", PayTypeID, PayeeID, MemoID;
    std::optional<rtl::TDateTime> NextDate;
    std::string Amount = "0";
    std::optional<int> DaysBefore = 0;
    bool Expense = true;
};

// The dialog's OK rules in their order: "" when the row may be written (its
// amount, days before and pay type then normalised), else the refusal.
std::string CheckReoccur(TReoccurRecord& record, rtl::TDateTime today);
void DeleteReoccur(quarry::TQuarryDatabase& database, const std::string& reoccurID);

}  // namespace penwick

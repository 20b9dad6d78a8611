/*
 * Supplies the recurring list with its columns, query and sort line, and checks a row before the
 * dialog writes it. The sort state lives nowhere but in the text of the query's last line:
 * NextSortLine and SortMark compare that line with the ones built from a column's SortColumn.
 * Changing the wording in one place therefore breaks both the toggling and the title marks.
 */
#include "app/rules/ReoccurRecords.h"

#include <cmath>

#include "app/rules/TableFields.h"
#include "app/rules/TransactionRules.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/FloatText.h"

namespace penwick {

namespace {

std::string Ascending(const TReoccurColumn& column) {
    return std::string("ORDER BY ") + column.SortColumn + " ASC";
}

}  // namespace

const std::vector<TReoccurColumn>& ReoccurColumns() {
    static const std::vector<TReoccurColumn> columns = {
        {ReoccurFields::NextDate, 10, "Next Date", "Reoccur.NextDate", false},
        {ReoccurFields::Repeat, 10, "Repeat", "Reoccur.Repeat", false},
        {ReoccurFields::DaysBefore, 15, "Days Before", "Reoccur.DaysBefore", false},
        {FileFields::FileName, 15, "File Name", "File.FileName", true},
        {PayTypeFields::PayType, 15, "Pay Type", "PayType.PayType", true},
        {PayeeFields::Payee, 20, "Payee", "Payee.Payee", true},
        {MemoFields::Memo, 20, "Memo", "Memo.Memo", true},
        {ReoccurFields::Amount, 10, "Amount", "Reoccur.Amount", false}};
    return columns;
}

std::vector<std::string> ReoccurQueryLines(const std::string& userID) {
    return {"SELECT Reoccur.ReoccurID, Reoccur.NextDate, Paytype.PayType,",
            "Payee.Payee, Memo.Memo, Reoccur.Amount, Reoccur.Expense, Reoccur.\"Repeat\",",
            "Reoccur.DaysBefore, File.FileName",
            "FROM Reoccur LEFT OUTER JOIN PayType ON (Reoccur.PayTypeID = Paytype.PayTypeID)",
            "LEFT OUTER JOIN Payee ON (Payee.PayeeID = Reoccur.PayeeID)",
            "LEFT OUTER JOIN Memo ON (Memo.MemoID = Reoccur.MemoID)",
            "LEFT OUTER JOIN File ON (File.FileID = Reoccur.FileID)",
            "WHERE Reoccur.UserID = " + SqlQuoted(userID),
            "ORDER BY Reoccur.NextDate"};
}

// For the Next Date column, "ORDER BY Reoccur.NextDate ASC" turns into the DESC line, and that one
// back into ASC. The query's initial line has neither word, so it matches nothing: SortMark gives
// 0 and the first click sorts ascending.
std::string NextSortLine(const std::string& lastLine, const TReoccurColumn& column) {
    const std::string ascending = Ascending(column);
    return lastLine == ascending ? std::string("ORDER BY ") + column.SortColumn + " DESC" : ascending;
}

int SortMark(const std::string& lastLine, const TReoccurColumn& column) {
    if (lastLine == Ascending(column)) return 1;
    if (lastLine == std::string("ORDER BY ") + column.SortColumn + " DESC") return -1;
    return 0;
}

// Changes the record as it goes, so a refusal can leave it partly normalised, for example with the
// pay type already cleared.
std::string CheckReoccur(TReoccurRecord& r, rtl::TDateTime today) {
    if (r.NextDate && std::floor(*r.NextDate) < std::floor(today)) return "'Next Date' cannot be set to a past date.";
    if (!r.Expense) r.PayTypeID.clear();
    rtl::Currency amount = 0;
    double number = 0;
    const bool read = !r.Amount.empty() && rtl::TryStrToCurr(r.Amount, '.', amount);
    // Text that does not read as currency but does read as a number is held against the column's
    // limit too. It is then refused when too large, instead of falling through to the next step
    // and being stored as 0.
    if (read ? !AmountFitsColumn(amount) : rtl::TryStrToFloat(r.Amount, '.', number) && !AmountFitsColumn(number))
        return AmountTooLargeMessage;
    // Empty text, "abc" and "-5" all end up as "0" without a refusal.
    if (!read || amount < 0) r.Amount = "0";
    if (!r.NextDate) return "A 'Next Date' is required.";
    if (!r.DaysBefore || *r.DaysBefore < 0) r.DaysBefore = 0;
    if (r.PayeeID.empty()) return "A Payee is required.";
    if (r.FileID.empty()) return "A File is required.";
    return "";
}

void DeleteReoccur(quarry::TQuarryDatabase& database, const std::string& reoccurID) {
    ExecSql(database, "DELETE FROM reoccur WHERE ReoccurID = " + SqlQuoted(reoccurID));
}

}  // namespace penwick

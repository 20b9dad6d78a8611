/*
 * Reads, checks, writes and deletes the recurring transactions, and builds the query and the sort
 * lines of their list. A record travels as a TReoccurRecord: ReadReoccur fills it from a row,
 * CheckReoccur corrects it in place or returns a message, and WriteReoccur inserts or updates it.
 * Empty text in the record stands for NULL in the table, in both directions. The list's sorting
 * keeps no state of its own; it is read from the last line of the query.
 */
#include "app/ReoccurRecords.h"

#include <cmath>
#include <cstdio>

#include "app/RecordKeys.h"
#include "app/TransactionRules.h"
#include "app/utility.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/FloatText.h"

namespace penwick {

namespace {

std::string SqlText(const std::string& text) {
    return text.empty() ? "NULL" : SqlQuoted(text);
}

// Only the day is written; a time of day in the value is dropped.
std::string SqlDate(rtl::TDateTime date) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "'%04d-%02d-%02d'", y, m, d);
    return text;
}

std::string Ascending(const TReoccurColumn& column) {
    return std::string("ORDER BY ") + column.SortColumn + " ASC";
}

}  // namespace

const std::vector<TReoccurColumn>& ReoccurColumns() {
    static const std::vector<TReoccurColumn> columns = {
        {"NextDate", 10, "Next Date", "Reoccur.NextDate"},  {"Repeat", 10, "Repeat", "Reoccur.Repeat"},
        {"DaysBefore", 15, "Days Before", "Reoccur.DaysBefore"}, {"FileName", 15, "File Name", "File.FileName"},
        {"PayType", 15, "Pay Type", "PayType.PayType"},     {"Payee", 20, "Payee", "Payee.Payee"},
        {"Memo", 20, "Memo", "Memo.Memo"},                  {"Amount", 10, "Amount", "Reoccur.Amount"}};
    return columns;
}

// The outer joins keep a record in the list when its pay type, payee, memo or file is not found.
// ORDER BY has to stay the last line and a line of its own, since NextSortLine and SortMark
// compare that whole line.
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

// The first choice of a column sorts ascending, the next one descending, then ascending again. The
// opening line "ORDER BY Reoccur.NextDate" has neither ASC nor DESC, so it matches no column's
// line: SortMark gives 0 for it, and choosing the date column first gives ASC.
std::string NextSortLine(const std::string& lastLine, const TReoccurColumn& column) {
    const std::string ascending = Ascending(column);
    return lastLine == ascending ? std::string("ORDER BY ") + column.SortColumn + " DESC" : ascending;
}

int SortMark(const std::string& lastLine, const TReoccurColumn& column) {
    if (lastLine == Ascending(column)) return 1;
    if (lastLine == std::string("ORDER BY ") + column.SortColumn + " DESC") return -1;
    return 0;
}

std::optional<TReoccurRecord> ReadReoccur(quarry::TQuarryDatabase& database, const std::string& reoccurID) {
    // The fields below are taken by position, so a change to this column list has to be carried
    // through the row indexes.
    const auto rows = SelectSql(database, "SELECT ReoccurID, UserID, FileID, NextDate, \"Repeat\", PayTypeID, PayeeID, "
                                          "MemoID, Amount, Expense, DaysBefore, Cleared FROM reoccur WHERE ReoccurID = " +
                                              SqlQuoted(reoccurID));
    if (rows.empty()) return std::nullopt;
    const TSqlRow& row = rows[0];
    auto text = [&](int i) { return row[i] ? *row[i] : std::string(); };
    TReoccurRecord r;
    r.ReoccurID = text(0);
    r.UserID = text(1);
    r.FileID = text(2);
    // The date arrives as a number of days; subtracting DateDelta shifts it to the day count of
    // TDateTime. A NULL leaves NextDate unset, which CheckReoccur later reports.
    if (row[3]) r.NextDate = std::stod(*row[3]) - rtl::DateDelta;
    r.Repeat = text(4);
    r.PayTypeID = text(5);
    r.PayeeID = text(6);
    r.MemoID = text(7);
    r.Amount = row[8] ? *row[8] : "0";
    r.Expense = text(9) == "1";
    r.DaysBefore = row[10] ? std::optional<int>(std::stoi(*row[10])) : std::nullopt;
    r.Cleared = text(11) == "1";
    return r;
}

// Returns the first message that applies, or an empty string when the record can be written. The
// record may already have been changed when a message comes back, for instance with its pay type
// cleared.
std::string CheckReoccur(TReoccurRecord& r, rtl::TDateTime today) {
    // Whole days are compared, so today's date passes at any time of day.
    if (r.NextDate && std::floor(*r.NextDate) < std::floor(today)) return "'Next Date' cannot be set to a past date.";
    if (!r.Expense) r.PayTypeID.clear();
    rtl::Currency amount = 0;
    double number = 0;
    const bool read = !r.Amount.empty() && rtl::TryStrToCurr(r.Amount, '.', amount);
    // Text that does not read as currency is tried as a plain number, so that one too large for
    // the column gets the message instead of turning into 0. What is left unreadable or negative
    // becomes "0": both "abc" and "-5" end that way.
    if (read ? !AmountFitsColumn(amount) : rtl::TryStrToFloat(r.Amount, '.', number) && !AmountFitsColumn(number))
        return AmountTooLargeMessage;
    if (!read || amount < 0) r.Amount = "0";
    if (!r.NextDate) return "A 'Next Date' is required.";
    if (!r.DaysBefore || *r.DaysBefore < 0) r.DaysBefore = 0;
    if (r.PayeeID.empty()) return "A Payee is required.";
    if (r.FileID.empty()) return "A File is required.";
    return "";
}

std::string WriteReoccur(quarry::TQuarryDatabase& database, TReoccurRecord r) {
    // Whatever the caller put in Cleared is replaced by the flag of the pay type; without a pay
    // type it is false.
    r.Cleared = !r.PayTypeID.empty() && LookupFieldValue(database, "PayType", "PayTypeID", r.PayTypeID, "Cleared") == "1";
    // values and names run in parallel, so an entry added to one needs its partner at the same
    // place in the other. Amount goes into the SQL unquoted, as a number, which is why the record
    // has to pass CheckReoccur first.
    const std::string values[] = {SqlText(r.UserID),
                                  SqlText(r.FileID),
                                  r.NextDate ? SqlDate(*r.NextDate) : "NULL",
                                  SqlText(r.Repeat),
                                  SqlText(r.PayTypeID),
                                  SqlText(r.PayeeID),
                                  SqlText(r.MemoID),
                                  r.Amount,
                                  r.Expense ? "TRUE" : "FALSE",
                                  std::to_string(r.DaysBefore.value_or(0)),
                                  r.Cleared ? "TRUE" : "FALSE"};
    const char* names[] = {"UserID",  "FileID", "NextDate", "\"Repeat\"",  "PayTypeID", "PayeeID",
                           "MemoID", "Amount", "Expense",  "DaysBefore", "Cleared"};
    // An empty ReoccurID marks a new record. The key is made here and returned, as r is a copy and
    // the caller's record does not receive it.
    if (r.ReoccurID.empty()) {
        r.ReoccurID = NewID();
        std::string columns = "ReoccurID", list = SqlQuoted(r.ReoccurID);
        for (size_t i = 0; i < std::size(names); ++i) {
            columns += std::string(", ") + names[i];
            list += ", " + values[i];
        }
        ExecSql(database, "INSERT INTO reoccur (" + columns + ") VALUES (" + list + ")");
    } else {
        std::string set;
        for (size_t i = 0; i < std::size(names); ++i) set += (i ? ", " : "") + std::string(names[i]) + " = " + values[i];
        ExecSql(database, "UPDATE reoccur SET " + set + " WHERE ReoccurID = " + SqlQuoted(r.ReoccurID));
    }
    return r.ReoccurID;
}

void DeleteReoccur(quarry::TQuarryDatabase& database, const std::string& reoccurID) {
    ExecSql(database, "DELETE FROM reoccur WHERE ReoccurID = " + SqlQuoted(reoccurID));
}

}  // namespace penwick

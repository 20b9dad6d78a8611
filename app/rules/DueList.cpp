/*
 * Load fills Items from the user's due rows, and the other methods work on that list: the view
 * decides what Shown, SelectAll, AnySelected and DeleteSelected touch, while Post goes by the tick
 * alone. DeleteSelected and Post each write to the database in a transaction of their own.
 * DeleteSelected also drops the rows from Items; Post leaves Items as it was, so a new Load is
 * needed to see the result.
 */
#include "app/rules/DueList.h"

#include <cmath>
#include <cstdio>

#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/utility.h"
#include "engine/components/QuarryDatabase.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

namespace {

std::string Text(const std::optional<std::string>& value) {
    return value ? *value : std::string();
}

// A missing value, an empty text and "0" are false; anything else is true.
bool Flag(const std::optional<std::string>& value) {
    return value && *value != "0" && !value->empty();
}

std::string SqlDate(rtl::TDateTime date) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "'%04d-%02d-%02d'", y, m, d);
    return text;
}

// An empty ID becomes NULL, so a due row without payee or memo yields a transaction without one.
std::string SqlText(const std::string& text) {
    return text.empty() ? "NULL" : SqlQuoted(text);
}

bool Shows(const TDueItem& item, TDueView view) {
    switch (view) {
        case TDueView::Unreviewed: return !item.Reviewed;
        case TDueView::Reviewed: return item.Reviewed;
        case TDueView::All: return true;
    }
    return true;
}

}  // namespace

void TDueList::Load(quarry::TQuarryDatabase& database, const std::string& userID, const std::string& fileID) {
    Items.clear();
    // The outer joins keep due rows whose pay type, payee or memo is not set; File is joined
    // through WHERE, so a row without a matching file is left out.
    const std::string sql =
        "SELECT Due.DueID,Due.DueDate,Paytype.PayType,Payee.Payee,Memo.Memo,Due.Cleared, Due.Amount,Due.Expense,"
        "File.FileName,Due.FileID,Due.Reviewed, Due.PayeeID,Due.MemoID,Due.PayTypeID FROM Due LEFT OUTER JOIN "
        "PayType ON (Due.PayTypeID = Paytype.PayTypeID) LEFT OUTER JOIN Payee ON (Payee.PayeeID = Due.PayeeID) "
        "LEFT OUTER JOIN Memo ON (Memo.MemoID = Due.MemoID), File WHERE Due.UserID = " +
        SqlQuoted(userID) + " AND Due.FileID = " + SqlQuoted(fileID) +
        " AND File.FileID = Due.FileID ORDER BY Due.DueDate";
    for (const TSqlRow& row : SelectSql(database, sql)) {
        TDueItem item;
        // Positions follow the column order of the SELECT above, so both must change together.
        item.DueID = Text(row[0]);
        // The query returns the date as a day number in text; subtracting DateDelta turns it into
        // TDateTime's count. A missing date becomes 0.
        item.DueDate = row[1] ? std::stod(*row[1]) - rtl::DateDelta : 0;
        item.PayType = Text(row[2]);
        item.Payee = Text(row[3]);
        item.Memo = Text(row[4]);
        item.Cleared = Flag(row[5]);
        // Stays text and goes unquoted into Post's INSERT, so a missing amount needs "0" to keep
        // that statement complete.
        item.Amount = row[6] ? *row[6] : "0";
        item.Expense = Flag(row[7]);
        item.FileName = Text(row[8]);
        item.FileID = Text(row[9]);
        item.Reviewed = Flag(row[10]);
        item.PayeeID = Text(row[11]);
        item.MemoID = Text(row[12]);
        item.PayTypeID = Text(row[13]);
        Items.push_back(std::move(item));
    }
}

std::vector<int> TDueList::Shown(TDueView view) const {
    std::vector<int> shown;
    for (size_t i = 0; i < Items.size(); ++i)
        if (Shows(Items[i], view)) shown.push_back(static_cast<int>(i));
    return shown;
}

// Ticks on rows outside the view stay as they are, and Post still acts on them.
void TDueList::SelectAll(TDueView view, bool select) {
    for (TDueItem& item : Items)
        if (Shows(item, view)) item.Select = select;
}

bool TDueList::AnySelected(TDueView view) const {
    for (const TDueItem& item : Items)
        if (Shows(item, view) && item.Select) return true;
    return false;
}

void TDueList::DeleteSelected(quarry::TQuarryDatabase& database, TDueView view) {
    std::vector<TDueItem> kept;
    database.StartTransaction();
    {
        // Also covers a failing Commit, which sits inside the guarded block; the check avoids a
        // rollback when no transaction is open.
        rtl::TOnFailure undo{[&] { if (database.InTransaction()) database.Rollback(); }};
        for (TDueItem& item : Items) {
            if (Shows(item, view) && item.Select) ExecSql(database, "DELETE FROM Due WHERE DueID = " + SqlQuoted(item.DueID));
            else kept.push_back(std::move(item));
        }
        database.Commit();
    }
    Items = std::move(kept);
}

std::string TDueList::Post(quarry::TQuarryDatabase& database, const std::string& fileID, rtl::TDateTime today) {
    std::string last;
    database.StartTransaction();
    try {
        for (const TDueItem& item : Items) {
            if (!item.Select) continue;
            const std::string key = NewID();
            // Goes by the joined pay type name, matched exactly; the number is fetched per item,
            // after the earlier items' inserts.
            const bool numbered = item.PayType == "Check" || item.PayType == "Void";
            ExecSql(database,
                    "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, ClearDate, PayTypeID, PayeeID, "
                    "MemoID, Expense, Amount, \"Print\", \"Select\", Tax) VALUES (" +
                        SqlQuoted(key) + ", " + SqlQuoted(fileID) + ", " + SqlDate(item.DueDate) + ", " +
                        (numbered ? std::to_string(NextCheckNo(database, fileID)) : "NULL") + ", " +
                        (item.Cleared ? SqlDate(today) : "NULL") + ", " + SqlText(item.PayTypeID) + ", " +
                        SqlText(item.PayeeID) + ", " + SqlText(item.MemoID) + ", " +
                        (item.Expense ? "TRUE" : "FALSE") + ", " + item.Amount + ", FALSE, TRUE, FALSE)");
            last = key;
        }
        // Runs after all the inserts but in the same transaction; unticked rows already reviewed
        // are left alone.
        for (const TDueItem& item : Items) {
            if (item.Select) ExecSql(database, "DELETE FROM Due WHERE DueID = " + SqlQuoted(item.DueID));
            else if (!item.Reviewed)
                ExecSql(database, "UPDATE Due SET Reviewed = TRUE WHERE DueID = " + SqlQuoted(item.DueID));
        }
        database.Commit();
    } catch (...) {
        if (database.InTransaction()) database.Rollback();
        throw;
    }
    return last;
}

}  // namespace penwick

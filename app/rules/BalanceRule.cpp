/*
 * Works out what register rows do to a balance, in C++ for one row and as an SQL expression for
 * sums. The two forms state the same rule and have to be changed together. FileBalance and
 * FileBalances first read the beginning balance, which also shows whether the file exists, and
 * only then sum its rows.
 */
#include "app/rules/BalanceRule.h"

#include "app/rules/AppSql.h"

namespace penwick {

namespace {

// SUM gives NULL when it has no values to add, so a missing or empty cell counts as 0.
rtl::Currency ColumnMoney(const std::optional<std::string>& value) {
    rtl::Currency result = 0;
    if (value && !value->empty()) result = rtl::StrToCurr(*value);
    return result;
}

}  // namespace

// For an amount of 25: an income gives 25, an expense paid by "Void" 0, any other expense -25. A
// null flag takes the expense path.
rtl::Currency BalanceEffect(std::optional<bool> expense, rtl::Currency amount, const std::string& payType) {
    if (expense.has_value() && !*expense) return amount;
    return payType == "Void" ? 0 : -amount;
}

std::string BalanceEffectSql() {
    // Amount - Amount*2 is the negated amount: 25 - 50 = -25.
    return "IF(Register.Expense = FALSE THEN (Register.Amount) ELSE "
           "(IF(Paytype.PayType = 'Void' THEN 0 ELSE (Register.Amount - (Register.Amount*2)))))";
}

std::pair<std::string, std::string> RunningBalanceSqlLines() {
    const std::string column = "RUNSUM(" + BalanceEffectSql() + ") AS Balance";
    const std::string split = " ELSE ";
    const size_t at = column.find(split);
    // The first line ends in "ELSE" and the second starts after the space, so the caller has to
    // put whitespace between them. The split relies on the expression containing " ELSE ".
    return {column.substr(0, at + split.size() - 1), column.substr(at + split.size())};
}

rtl::Currency FileBalance(quarry::TQuarryDatabase& database, const std::string& fileID, bool clearedOnly) {
    const auto begin =
        SelectSql(database, "SELECT BeginBal FROM \"file\" WHERE FileID = " + SqlQuoted(fileID));
    if (begin.empty()) return 0;
    const auto sum = SelectSql(database,
                               "SELECT SUM(" + BalanceEffectSql() +
                                   ") FROM Register LEFT OUTER JOIN PayType ON (Register.PayTypeID = "
                                   "Paytype.PayTypeID) WHERE Register.FileID = " +
                                   SqlQuoted(fileID) + (clearedOnly ? " AND Register.ClearDate IS NOT NULL" : ""));
    return ColumnMoney(begin[0][0]) + (sum.empty() ? 0 : ColumnMoney(sum[0][0]));
}

TFileBalances FileBalances(quarry::TQuarryDatabase& database, const std::string& fileID) {
    TFileBalances result;
    const auto begin =
        SelectSql(database, "SELECT BeginBal FROM \"file\" WHERE FileID = " + SqlQuoted(fileID));
    if (begin.empty()) return result;
    // The Bank sum leaves the rows without a clear date out as NULLs, which
    // SUM skips as the WHERE of FileBalance does.
    const auto sums = SelectSql(database,
                                "SELECT SUM(" + BalanceEffectSql() + "), SUM(IF(Register.ClearDate IS NOT NULL THEN (" +
                                    BalanceEffectSql() +
                                    ") ELSE NULL)) FROM Register LEFT OUTER JOIN PayType ON (Register.PayTypeID = "
                                    "Paytype.PayTypeID) WHERE Register.FileID = " +
                                    SqlQuoted(fileID));
    const rtl::Currency start = ColumnMoney(begin[0][0]);
    result.Actual = start + (sums.empty() ? 0 : ColumnMoney(sums[0][0]));
    // Both totals start from the same beginning balance; the second column holds the cleared rows
    // only.
    result.Bank = start + (sums.empty() || sums[0].size() < 2 ? 0 : ColumnMoney(sums[0][1]));
    return result;
}

}  // namespace penwick

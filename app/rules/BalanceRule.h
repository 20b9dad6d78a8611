#pragma once
// The register's one balance rule, used by the register view's running
// balance, the Actual and Bank totals, the file list and the reports:
// an income (Expense false) adds its Amount; an expense (Expense true, and a
// row whose Expense is null) subtracts it, except that an expense whose pay
// type is "Void" counts 0. An expense with no pay type, or one that names a
// pay type that is not there, is subtracted.
//
// BalanceEffectSql() is the rule as an SQL expression over the register row
// joined to its pay type (register aliased Register, paytype aliased Paytype,
// by LEFT OUTER JOIN); FileBalance() sums it in SQL.
// Errors: the engine's, through AppSql.
#include <optional>
#include <string>
#include <utility>

#include "platform/rtl/Currency.h"

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

// One row's effect; payType is the row's pay type name ("" when none).
rtl::Currency BalanceEffect(std::optional<bool> expense, rtl::Currency amount, const std::string& payType);

// The SQL form of BalanceEffect.
std::string BalanceEffectSql();

// The register query's running balance column, "RUNSUM(<effect>) AS Balance",
// as the two lines of its text: up to and including the first ELSE, and the rest.
std::pair<std::string, std::string> RunningBalanceSqlLines();

// The file's beginning balance plus the effect of its rows; only rows with a
// clear date when clearedOnly (the Bank total). A missing file gives 0.
rtl::Currency FileBalance(quarry::TQuarryDatabase& database, const std::string& fileID, bool clearedOnly);

// Both totals of FileBalance (the Actual and the Bank one) from one walk of
// the file's rows; each equals FileBalance's.
struct TFileBalances {
    rtl::Currency Actual = 0, Bank = 0;
};
TFileBalances FileBalances(quarry::TQuarryDatabase& database, const std::string& fileID);

}  // namespace penwick

#pragma once
// The register's running balance as the grid reads it, and the register query
// that shows it.
//
// TRunningBalances: the balance each row shows, worked out when it is read
// instead of written into every row of the query's result after an open. A
// row's balance is the file's beginning balance plus the query's running sum
// at the row (plain mode), or, for a filtered or otherwise sorted register,
// plus the whole file's running sum at that key in key order (whole mode; a
// row the whole file does not hold keeps the query's value as it is). The
// commands that change one transaction then bring every shown balance up to
// date at once: a change of a row's effect by d adds d to every row whose key
// is the changed key or after it in key order (keys compare byte by byte, as
// record keys do); a row added after the last open is given its balance.
// Pure; main thread only.
//
// TRegisterQuery: the register query, whose Balance column reads through its
// TRunningBalances while they are active. Nothing is written to the result for
// it: an edit of the result's other columns leaves the stored value alone.
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/components/QuarryQuery.h"
#include "platform/rtl/Currency.h"

namespace penwick {

class TRunningBalances {
public:
    // Plain mode from the query's running sum.
    void Reset(rtl::Currency begin);
    // Whole mode: the whole file's running sum (beginning balance not included) by key.
    void Reset(rtl::Currency begin, std::unordered_map<std::string, rtl::Currency> whole);
    // No balances: the query's values are read as they are.
    void Clear();
    bool Active() const { return active_; }
    bool Whole() const { return whole_.has_value(); }

    // The effect of the row of that key changed by delta: it and every row
    // after it in key order move by delta.
    void AddChange(const std::string& key, rtl::Currency delta);
    // A row added since the open: its balance as it stands now.
    void SetRow(const std::string& key, rtl::Currency balance);

    // The balance of the row of that key whose query value is raw (nullopt: null);
    // nullopt when the row shows null.
    std::optional<rtl::Currency> Value(const std::string& key, std::optional<rtl::Currency> raw) const;

private:
    rtl::Currency ChangesUpTo(const std::string& key) const;

    bool active_ = false;
    rtl::Currency begin_ = 0;
    std::optional<std::unordered_map<std::string, rtl::Currency>> whole_;
    std::vector<std::pair<std::string, rtl::Currency>> changes_;
    // Rows added since the open: balance less ChangesUpTo(key) when set.
    std::unordered_map<std::string, rtl::Currency> added_;
};

class TRegisterQuery : public quarry::TQuarryQuery {
public:
    explicit TRegisterQuery(TRunningBalances& balances) : balances_(balances) {}

    // The Balance and RegisterID fields of the open result (nullptr: read as stored).
    void SetBalanceFields(db::TField* balance, db::TField* key) {
        balance_ = balance;
        key_ = key;
    }

    bool GetFieldData(db::TField* field, db::TValueBuffer buffer) override;

private:
    TRunningBalances& balances_;
    db::TField* balance_ = nullptr;
    db::TField* key_ = nullptr;
};

}  // namespace penwick

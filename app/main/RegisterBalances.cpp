/*
 * Works out the balance of a register row at the moment its field is read. Reset starts a new
 * state and drops the recorded changes, AddChange and SetRow adjust it, and GetFieldData passes
 * the stored sum through Value into the caller's buffer. The change list is summed again on each
 * read, so a recorded change shows up without rewriting rows.
 */
#include "app/main/RegisterBalances.h"

#include <cstring>

#include "platform/db/Field.h"

namespace penwick {

void TRunningBalances::Reset(rtl::Currency begin) {
    active_ = true;
    begin_ = begin;
    whole_.reset();
    changes_.clear();
    added_.clear();
}

void TRunningBalances::Reset(rtl::Currency begin, std::unordered_map<std::string, rtl::Currency> whole) {
    Reset(begin);
    whole_ = std::move(whole);
}

void TRunningBalances::Clear() {
    Reset(0);
    active_ = false;
}

void TRunningBalances::AddChange(const std::string& key, rtl::Currency delta) {
    if (delta != 0) changes_.emplace_back(key, delta);
}

void TRunningBalances::SetRow(const std::string& key, rtl::Currency balance) {
    // Kept net of the changes so far, because Value adds them back. A balance of 150 set while
    // they sum to 20 is stored as 130; a later change of 5 at an earlier key makes it read 155.
    // The row's own AddChange must come before this, or it counts twice.
    added_[key] = balance - ChangesUpTo(key);
}

rtl::Currency TRunningBalances::ChangesUpTo(const std::string& key) const {
    rtl::Currency sum = 0;
    for (const auto& [changed, delta] : changes_)
        if (changed <= key) sum += delta;
    return sum;
}

std::optional<rtl::Currency> TRunningBalances::Value(const std::string& key, std::optional<rtl::Currency> raw) const {
    if (!active_) return raw;
    if (const auto it = added_.find(key); it != added_.end()) return it->second + ChangesUpTo(key);
    if (whole_) {
        const auto it = whole_->find(key);
        if (it == whole_->end()) return raw;
        return it->second + begin_ + ChangesUpTo(key);
    }
    // A null query sum counts as zero here.
    return raw.value_or(0) + begin_ + ChangesUpTo(key);
}

bool TRegisterQuery::GetFieldData(db::TField* field, db::TValueBuffer buffer) {
    if (field != balance_ || balance_ == nullptr || !balances_.Active())
        return quarry::TQuarryQuery::GetFieldData(field, buffer);
    double stored = 0;
    const bool has = quarry::TQuarryQuery::GetFieldData(field, db::TValueBuffer(reinterpret_cast<uint8_t*>(&stored),
                                                                                 sizeof stored));
    std::optional<rtl::Currency> raw;
    if (has) {
        rtl::Currency c = 0;
        if (rtl::TryFloatToCurr(stored, c)) raw = c;
    }
    // Without a record (an empty result) there is nothing to show.
    if (!has && !key_->GetData(nullptr)) return false;
    const std::optional<rtl::Currency> value = balances_.Value(key_->AsString(), raw);
    if (!value) return false;
    // With a null buffer the caller learns only whether there is a value.
    if (buffer) {
        const double shown = rtl::CurrToFloat(*value);
        std::memcpy(buffer.At(0, sizeof shown), &shown, sizeof shown);
    }
    return true;
}

}  // namespace penwick

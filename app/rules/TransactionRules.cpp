/*
 * Decides whether an entered transaction may be saved, and keeps for each user and payee the memo
 * and amount to offer next time. CheckTransaction works on the entry alone and returns its
 * verdict; RecallPayee and RememberPayee read and write the "lookup" table through SQL text, with
 * the IDs passed through SqlQuoted.
 */
#include "app/rules/TransactionRules.h"

#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"

namespace penwick {

bool IsCheckPayType(const std::string& payTypeName) { return payTypeName == "Check" || payTypeName == "Void"; }

// The conversion itself is the test, and the converted value is dropped. The Currency overload
// goes through double to reach the same test.
bool AmountFitsColumn(double amount) {
    rtl::Currency read = 0;
    return rtl::TryFloatToCurr(amount, read);
}

bool AmountFitsColumn(rtl::Currency amount) { return AmountFitsColumn(rtl::CurrToFloat(amount)); }

// The first refusal wins, in the order check number, amount, payee, and Focus names the field to
// return to. A missing amount does not refuse: AmountToZero is set and the payee is still tested,
// so both can appear in one verdict.
TTransactionVerdict CheckTransaction(const TTransactionEntry& entry) {
    TTransactionVerdict v;
    if (entry.Expense && IsCheckPayType(entry.PayTypeName) && !entry.HasCheckNo) {
        v.Refusal = CheckNoRequiredMessage;
        v.Focus = TTransactionVerdict::CheckNo;
        return v;
    }
    if (!entry.Amount) {
        v.AmountToZero = true;
    } else if (*entry.Amount < 0) {
        v.Refusal = NegativeAmountMessage;
        v.Focus = TTransactionVerdict::Amount;
        return v;
    }
    if (entry.PayeeID.empty()) {
        v.Refusal = PayeeRequiredMessage;
        v.Focus = TTransactionVerdict::Payee;
    }
    return v;
}

namespace {

// An empty ID is stored as NULL, which RecallPayee reads back as an empty MemoID.
std::string MemoValue(const std::string& memoID) { return memoID.empty() ? "NULL" : SqlQuoted(memoID); }

}  // namespace

std::optional<TPayeeMemory> RecallPayee(quarry::TQuarryDatabase& database, const std::string& userID,
                                        const std::string& payeeID) {
    if (payeeID.empty()) return std::nullopt;
    const auto rows = SelectSql(database, "SELECT MemoID, Amount FROM \"lookup\" WHERE UserID = " +
                                              SqlQuoted(userID) + " AND PayeeID = " + SqlQuoted(payeeID));
    if (rows.empty()) return std::nullopt;
    TPayeeMemory m;
    // A NULL column leaves the member at its initial value.
    if (rows[0][0]) m.MemoID = *rows[0][0];
    if (rows[0][1]) m.Amount = rtl::StrToCurr(*rows[0][1]);
    return m;
}

void RememberPayee(quarry::TQuarryDatabase& database, const std::string& userID, const std::string& payeeID,
                   const TPayeeMemory& memory) {
    const std::string values =
        "MemoID = " + MemoValue(memory.MemoID) + ", Amount = " + rtl::CurrToStr(memory.Amount);
    const auto rows = SelectSql(database, "SELECT LookupID FROM \"lookup\" WHERE UserID = " + SqlQuoted(userID) +
                                              " AND PayeeID = " + SqlQuoted(payeeID));
    // An existing row for this user and payee is updated by its key; only when there is none is a
    // row with a new key inserted. Without the lookup first, each call would add another row.
    if (!rows.empty() && rows[0][0]) {
        ExecSql(database, "UPDATE \"lookup\" SET " + values + " WHERE LookupID = " + SqlQuoted(*rows[0][0]));
        return;
    }
    ExecSql(database, "INSERT INTO \"lookup\" (LookupID, PayeeID, MemoID, Amount, UserID) VALUES (" +
                          SqlQuoted(NewID()) + ", " + SqlQuoted(payeeID) + ", " + MemoValue(memory.MemoID) + ", " +
                          rtl::CurrToStr(memory.Amount) + ", " + SqlQuoted(userID) + ")");
}

}  // namespace penwick

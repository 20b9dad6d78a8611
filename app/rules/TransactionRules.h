#pragma once
// The rules of the transaction dialog that need no window: which pay types
// carry a check number, the checks OK makes in their order, and the payee
// memory (one `lookup` row per user and payee holding the memo and amount
// last entered for that payee). Main thread; the memory works on database
// "PW" through SQL with every key quoted.
// Errors: the engine's (EQuarryEngineError) when a statement fails.
#include <optional>
#include <string>

#include "platform/rtl/Currency.h"

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

constexpr const char* CheckNoRequiredMessage = "'Check' and 'Void' Pay Types must have a Check No.";
constexpr const char* PayeeRequiredMessage = "A Payee is required.";
// A negative amount is refused rather than stored as 0: the sign of a
// transaction is its Income or Expense choice.
constexpr const char* NegativeAmountMessage =
    "The Amount cannot be negative.  Enter it without a minus sign and choose Income or Expense.";

// The Amount columns keep a double that the register reads back as Currency;
// an amount whose double no longer reads back is refused before it is stored.
constexpr const char* AmountTooLargeMessage = "The Amount is too large to be stored.";
bool AmountFitsColumn(double amount);
bool AmountFitsColumn(rtl::Currency amount);

// "Check" and "Void" (exactly these names) are the pay types with a check number.
bool IsCheckPayType(const std::string& payTypeName);

// What OK finds in the row, in the order it checks them.
struct TTransactionEntry {
    bool Expense = true;
    std::string PayTypeName;      // of the selected pay type
    bool HasCheckNo = false;
    std::optional<rtl::Currency> Amount;  // nullopt: empty
    std::string PayeeID;
};
struct TTransactionVerdict {
    std::string Refusal;   // "" when the row may be accepted
    bool AmountToZero = false;  // the empty amount becomes 0
    enum TFocus { None, CheckNo, Amount, Payee } Focus = None;
};
TTransactionVerdict CheckTransaction(const TTransactionEntry& entry);

// The payee memory of a user.
struct TPayeeMemory {
    std::string MemoID;  // "" for none
    rtl::Currency Amount = 0;
};
std::optional<TPayeeMemory> RecallPayee(quarry::TQuarryDatabase& database, const std::string& userID,
                                        const std::string& payeeID);
// Updates the user's row of the payee, or adds one (key from NewID).
void RememberPayee(quarry::TQuarryDatabase& database, const std::string& userID, const std::string& payeeID,
                   const TPayeeMemory& memory);

}  // namespace penwick

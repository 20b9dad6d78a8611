#pragma once
// The rules of the pay type, payee and memo lists that need no window: what
// each list is (its table, key, name column and texts), whether an entry is
// still used, the delete of one entry and of every unused one, and the one
// default pay type. Deleting a payee or a memo removes every `lookup` row that
// names it in the same transaction as the entry itself, so that no user's
// payee memory is left pointing at an entry that is gone.
// Main thread; database "PW"; every key goes into SQL quoted.
// Errors: the engine's (EQuarryEngineError); a failed delete is rolled back.
#include <string>

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

enum class TListKind { PayType, Payee, Memo };

struct TListKindInfo {
    const char* Table;      // "paytype", "payee", "memo"
    const char* Index;      // the name index of the editor's table
    const char* KeyField;   // "PayTypeID", ...
    const char* NameField;  // "PayType", "Payee", "Memo"
    const char* Noun;       // "Pay Type", "Payee", "Memo"
    const char* Plural;     // "Pay Types", "Payees", "Memos"
};
const TListKindInfo& ListKindInfo(TListKind kind);

// "'Check' Pay Type cannot be deleted." or the Void one; "" for other names.
std::string FixedPayTypeRefusal(const std::string& payTypeName);
// The first of register, reoccur and due that holds the key gives its
// message ("Cannot delete Payee.  Payee is already assigned to a Transaction."
// ...); "" when none does.
std::string UseRefusal(quarry::TQuarryDatabase& database, TListKind kind, const std::string& key);
// "Are you sure you want to Delete the selected Payee?" and the unused one.
std::string DeleteQuestion(TListKind kind);
std::string DeleteUnusedQuestion(TListKind kind);
// "Payee already exists.  Try again."
std::string DuplicateMessage(TListKind kind);

// Deletes the entry (with its lookup rows); a deleted default pay type passes
// the default to "Check" (to the first pay type by name when there is no
// "Check"). False when there was no entry.
bool DeleteListEntry(quarry::TQuarryDatabase& database, TListKind kind, const std::string& key);
// Deletes every entry no register, reoccur or due row names ("Check" and
// "Void" always stay), walking the table in key order; the default passes to
// "Check" (else the first pay type in key order) when it went. Returns how
// many went.
int DeleteUnusedEntries(quarry::TQuarryDatabase& database, TListKind kind);

// Makes the pay type the only default one.
void MakeSoleDefaultPayType(quarry::TQuarryDatabase& database, const std::string& payTypeID);
// "'Check' is now the default Pay Type.", naming the default pay type ("" when
// none is): said when a deletion passed the default on.
std::string NewDefaultPayTypeMessage(quarry::TQuarryDatabase& database);
// The key of the default pay type, "" when none is.
std::string DefaultPayTypeID(quarry::TQuarryDatabase& database);

}  // namespace penwick

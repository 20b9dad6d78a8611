#pragma once
// User accounts of database "PW": the stored form of a typed password, the
// password check, name uniqueness and the delete of a user with everything
// that belongs to the user.
//
// Stored password value (user.Password): empty (or NULL) for no password, a
// hash text of rtl::HashPassword, or a plain password kept by older data. A
// plain value matches only the same text (letter case counts); a hash matches
// through PBKDF2 with its own salt and cost, compared in constant time.
//
// Errors: the engine's (EQuarryEngineError) from the SQL; DeleteUser runs in
// one transaction of the database and leaves nothing changed when it fails.
// Main thread (the program's one session).
#include <optional>
#include <string>

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

// The value to store for a typed password: "" for "", else a fresh hash text.
std::string StoredPasswordOf(const std::string& typed);
// The same, refused with rtl::Exception (nothing written) while the user
// table's Password column is too narrow to hold a hash whole: a cut hash
// would lock the user out.
std::string StoredPasswordFor(quarry::TQuarryDatabase& database, const std::string& typed);
// Whether the typed password opens the stored value (NULL counts as empty).
bool PasswordMatches(const std::string& typed, const std::optional<std::string>& stored);
// Whether a stored value is kept in plain text by older data (and should be
// replaced by its hash after a login that matched it).
bool IsPlainStoredPassword(const std::optional<std::string>& stored);

struct TUserRow {
    std::string UserID, User;
    std::optional<std::string> Password;
};
// The row of that key, or nullopt.
std::optional<TUserRow> FindUser(quarry::TQuarryDatabase& database, const std::string& userID);

// Whether another user (any but exceptUserID; "" for none excepted) has the
// name, letter case ignored (surrounding blanks of name ignored too).
bool UserNameTaken(quarry::TQuarryDatabase& database, const std::string& name, const std::string& exceptUserID);

// Whether any register file of the user holds a transaction.
bool UserHasData(quarry::TQuarryDatabase& database, const std::string& userID);

// Deletes the user's files with everything in them (transactions, recurring
// and due rows), the user's lookup rows and the user row, all in one
// transaction: all or nothing.
void DeleteUser(quarry::TQuarryDatabase& database, const std::string& userID);

// Replaces a plain stored password by its hash when the column can hold the
// hash (HashedPasswordFits); true when it was replaced.
bool UpgradeStoredPassword(quarry::TQuarryDatabase& database, const std::string& userID, const std::string& typed);

}  // namespace penwick

/*
 * Works on the user table through SQL built as text, with values passing through SqlQuoted and
 * table names through SqlName. A typed password takes its stored form in StoredPasswordOf, and
 * PasswordMatches checks typed text against that form. User names are compared in the program
 * instead of in SQL: the wanted name is trimmed, then both sides are case-folded code point by
 * code point. FilesOf leads from a user to the register files, and both UserHasData and DeleteUser
 * start from its list. Nothing is cached, so each look-up reads the table again.
 */
#include "app/rules/UserAccounts.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/rules/AppSql.h"
#include "app/rules/DatabaseTransaction.h"
#include "app/rules/RegisterFiles.h"
#include "app/rules/SchemaUpgrade.h"
#include "app/rules/TableFields.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/PasswordHash.h"

namespace penwick {

namespace {

// The code points of a UTF-8 text, each case-folded (simple folding, one code
// point for one); a byte that begins no valid sequence reads as U+FFFD.
std::u32string FoldedCodePoints(const std::string& text) {
    // U8_NEXT moves i past the sequence it reads, so the loop has no step of its own. Simple
    // folding never changes the number of code points: "ANN" and "ann" become equal, while
    // "Straße" and "STRASSE" stay different. Two names that differ only in their invalid bytes can
    // compare equal, since each such byte becomes the same U+FFFD.
    std::u32string folded;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        folded.push_back(char32_t(c < 0 ? 0xFFFD : u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
    return folded;
}

bool SameName(const std::string& a, const std::string& b) { return FoldedCodePoints(a) == FoldedCodePoints(b); }

// The text without the white space (Unicode's White_Space) before and after it.
std::string Trimmed(const std::string& text) {
    // begin is set once, at the first character that is not white space, and end moves past each
    // later one, so blanks inside the text stay. " Ann Lee " gives begin 1 and end 8, hence the 7
    // bytes "Ann Lee". An invalid byte counts as text and is kept; a text of blanks alone leaves
    // begin at -1 and gives "".
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = int32_t(text.size());
    int32_t begin = -1, end = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        if (begin < 0) begin = start;
        end = i;
    }
    return begin < 0 ? std::string() : text.substr(size_t(begin), size_t(end - begin));
}

std::vector<std::string> FilesOf(quarry::TQuarryDatabase& database, const std::string& userID) {
    std::vector<std::string> files;
    // A row whose FileID is NULL is left out, as no other row could be found by it.
    for (const TSqlRow& row :
         SelectSql(database, "SELECT FileID FROM " + SqlName("file") + " WHERE UserID = " + SqlQuoted(userID)))
        if (row[0]) files.push_back(*row[0]);
    return files;
}

}  // namespace

std::string StoredPasswordOf(const std::string& typed) {
    return typed.empty() ? std::string() : rtl::HashPassword(typed);
}

std::string StoredPasswordFor(quarry::TQuarryDatabase& database, const std::string& typed) {
    // An empty password skips the width check because its stored form is empty too, so a password
    // can be removed while the column is still narrow.
    if (!typed.empty() && !HashedPasswordFits(database))
        throw rtl::Exception(
            "The user table cannot hold this password yet (its Password column is too narrow). "
            "Repair the database and try again.");
    return StoredPasswordOf(typed);
}

bool PasswordMatches(const std::string& typed, const std::optional<std::string>& stored) {
    return rtl::VerifyPassword(typed, stored.value_or(std::string()));
}

bool IsPlainStoredPassword(const std::optional<std::string>& stored) {
    // NULL and "" both mean no password and are therefore not plain values; there is nothing in
    // them to replace by a hash.
    return stored && !stored->empty() && !rtl::IsPasswordHash(*stored);
}

std::optional<TUserRow> FindUser(quarry::TQuarryDatabase& database, const std::string& userID) {
    const auto rows = SelectSql(database, "SELECT UserID, " + SqlName(UserFields::User) + ", Password FROM " +
                                              SqlName("user") + " WHERE UserID = " + SqlQuoted(userID));
    if (rows.empty()) return std::nullopt;
    TUserRow user;
    // A NULL key or name reads as "", but Password keeps NULL and "" apart; PasswordMatches and
    // IsPlainStoredPassword take it in that form.
    user.UserID = rows[0][0].value_or("");
    user.User = rows[0][1].value_or("");
    user.Password = rows[0][2];
    return user;
}

bool UserNameTaken(quarry::TQuarryDatabase& database, const std::string& name, const std::string& exceptUserID) {
    // Trimmed once before the loop. The stored names are compared as they stand.
    const std::string wanted = Trimmed(name);
    const auto rows = SelectSql(database, "SELECT " + SqlName(UserFields::User) + " FROM " + SqlName("user") +
                                              " WHERE UserID <> " + SqlQuoted(exceptUserID));
    for (const TSqlRow& row : rows)
        if (row[0] && SameName(*row[0], wanted)) return true;
    return false;
}

bool UserHasData(quarry::TQuarryDatabase& database, const std::string& userID) {
    for (const std::string& fileID : FilesOf(database, userID)) {
        const auto rows = SelectSql(database, "SELECT COUNT(*) FROM " + SqlName("register") +
                                                  " WHERE FileID = " + SqlQuoted(fileID));
        // The count arrives as text, so it is compared with "0". The first file with a transaction
        // settles the answer and the remaining files are not counted.
        if (!rows.empty() && rows[0][0] && *rows[0][0] != "0") return true;
    }
    return false;
}

void DeleteUser(quarry::TQuarryDatabase& database, const std::string& userID) {
    InTransaction(database, [&] {
        const std::string key = SqlQuoted(userID);
        // This must come before the deletes below: FilesOf reads the file table, and once the
        // user's rows there are gone the transactions could no longer be traced to the user. The
        // list is complete before the first delete, so removing rows does not disturb the loop.
        for (const std::string& fileID : FilesOf(database, userID)) DeleteRegisterFileRows(database, fileID);
        // Recurring and due rows of the user that name a file of someone else
        // or none, and the user's payee memory.
        for (const char* table : {"reoccur", "due", "lookup", "file"})
            ExecSql(database, "DELETE FROM " + SqlName(table) + "\nWHERE UserID = " + key);
        ExecSql(database, "DELETE FROM " + SqlName("user") + "\nWHERE UserID = " + key);
    });
}

bool UpgradeStoredPassword(quarry::TQuarryDatabase& database, const std::string& userID, const std::string& typed) {
    // Neither the old value nor the typed text is checked here. The caller must first have seen
    // PasswordMatches and IsPlainStoredPassword hold, or the update would replace a password that
    // was never confirmed. On false the plain value stays and goes on matching.
    if (!HashedPasswordFits(database)) return false;
    ExecSql(database, "UPDATE " + SqlName("user") + " SET Password = " + SqlQuoted(StoredPasswordOf(typed)) +
                          "\nWHERE UserID = " + SqlQuoted(userID));
    return true;
}

}  // namespace penwick

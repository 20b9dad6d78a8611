/*
 * Brings the tables up to date group by group, each step first reading the table's layout and
 * altering only what is still behind. Guarded runs a group and turns an exception into an entry in
 * FailedGroups, so UpgradeSchema goes on to the next one. AlterUnlessDone and Widen hold the
 * checks that keep a repeated run from restructuring tables. The repair statements at the end
 * bypass both and let errors through.
 */
#include "app/rules/SchemaUpgrade.h"

#include <functional>

#include "app/rules/AppSql.h"
#include "app/rules/TableFields.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

namespace {

// Starts with a line break because it is appended directly to the ALTER line.
constexpr const char* kVersionLines = "\nUSER MAJOR VERSION 4\nUSER MINOR VERSION 0";

std::string Alter(const char* table, const std::string& line, bool stampVersion = true) {
    return std::string("ALTER TABLE \"") + table + "\"\n" + line + (stampVersion ? kVersionLines : "");
}

// Runs one statement of the upgrade unless the table already is as the
// statement would leave it (done, and at user version 4.0 when it stamps the
// version): restating a table's version restructures it, which a start on an
// up-to-date folder must not do. A missing table raises, failing its group.
void AlterUnlessDone(quarry::TQuarryDatabase& db, const char* table, const std::string& line, bool stampVersion,
                     const std::function<bool(const TTableLayout&)>& done) {
    const TTableLayout layout = DescribeTable(db, table);
    // A table that has the column but not version 4.0 still gets the statement. Its IF EXISTS or
    // IF NOT EXISTS clause then leaves the columns alone and only the version changes.
    const bool versionDone = !stampVersion || (layout.UserMajorVersion == 4 && layout.UserMinorVersion == 0);
    if (versionDone && done(layout)) return;
    ExecSql(db, Alter(table, line, stampVersion));
}

// The lambda keeps the pointer, not a copy of the text, so the name must outlive the returned
// function.
std::function<bool(const TTableLayout&)> Has(const char* column) {
    return [column](const TTableLayout& t) { return t.Column(column) != nullptr; };
}

std::function<bool(const TTableLayout&)> HasNo(const char* column) {
    return [column](const TTableLayout& t) { return t.Column(column) == nullptr; };
}

// Runs one group; any exception (the engine's included) is swallowed, as a
// table that cannot be altered now stays as it is and the start goes on.
void Guarded(int group, TUpgradeResult& result, const std::function<void()>& steps) {
    try {
        steps();
    } catch (const std::exception&) {
        // A group made of several Guarded calls can be listed more than once: groups 3 and 4 up to
        // three times each.
        result.FailedGroups.push_back(group);
    }
}

// Widens a string column to width characters while it is narrower.
void Widen(quarry::TQuarryDatabase& db, const char* table, const char* column, bool stampVersion, int width = 100) {
    const TTableLayout layout = DescribeTable(db, table);
    const TSqlColumn* c = layout.Column(column);
    // Raising here gets the group listed as failed; returning would make a missing column look
    // like one already wide enough.
    if (c == nullptr) throw rtl::Exception(std::string("No column ") + column + " in " + table);
    if (c->Length >= width) return;
    ExecSql(db, Alter(table, std::string("REDEFINE COLUMN ") + column + " VARCHAR(" + std::to_string(width) + ")",
                      stampVersion));
}

}  // namespace

int ColumnLength(quarry::TQuarryDatabase& database, const std::string& table, const std::string& column) {
    const TSqlColumn* c = nullptr;
    // Declared outside the try block because c points into it and is still read after the block.
    TTableLayout layout;
    try {
        layout = DescribeTable(database, table);
        c = layout.Column(column);
    } catch (const std::exception&) {
        return 0;
    }
    return c ? c->Length : 0;
}

TUpgradeResult UpgradeSchema(quarry::TQuarryDatabase& db) {
    TUpgradeResult r;
    Guarded(1, r,
            [&] { AlterUnlessDone(db, "file", "ADD IF NOT EXISTS Balance MONEY", true, Has(FileFields::Balance)); });
    Guarded(2, r,
            [&] { AlterUnlessDone(db, "user", "ADD IF NOT EXISTS FileID VARCHAR(8)", true, Has(UserFields::FileID)); });
    // Each column has its own guard, so a failure on one does not keep the others from being
    // added.
    for (const char* column : {PayeeFields::Payee2, PayeeFields::Payee3, PayeeFields::Payee4}) {
        Guarded(3, r, [&] {
            AlterUnlessDone(db, "payee", std::string("ADD IF NOT EXISTS ") + column + " VARCHAR(50)", true,
                            Has(column));
        });
    }
    for (const char* old : {"Memo2", "Memo3", "Memo4"}) {
        // The digit at index 4 is lowered by one: "Memo2" becomes "Description1" and "Memo4"
        // becomes "Description3".
        const std::string renamed = std::string("Description") + char(old[4] - 1);
        Guarded(4, r, [&] {
            AlterUnlessDone(db, "memo", std::string("REDEFINE COLUMN IF EXISTS ") + old + " " + renamed, true,
                            HasNo(old));
        });
    }
    Guarded(5, r, [&] { AlterUnlessDone(db, "register", "REDEFINE COLUMN IF EXISTS Tag Select", true, HasNo("Tag")); });
    Guarded(6, r, [&] {
        // The first three statements leave the version alone and the last one stamps it, so the
        // group restates it once at most.
        AlterUnlessDone(db, "register", "ADD IF NOT EXISTS Tax Bool", false, Has(RegisterFields::Tax));
        AlterUnlessDone(db, "register", "ADD IF NOT EXISTS Note1 VARCHAR(50)", false, Has(RegisterFields::Note1));
        AlterUnlessDone(db, "register", "ADD IF NOT EXISTS Note2 VARCHAR(50)", false, Has(RegisterFields::Note2));
        AlterUnlessDone(db, "register", "ADD IF NOT EXISTS Note3 VARCHAR(50)", true, Has(RegisterFields::Note3));
    });
    Guarded(7, r, [&] { Widen(db, "payee", PayeeFields::Payee, true); });
    Guarded(8, r, [&] { Widen(db, "memo", MemoFields::Memo, true); });
    Guarded(9, r, [&] {
        // Needs no check beforehand: once no payee without a name has lookup rows left, it deletes
        // nothing.
        ExecSql(db, "DELETE FROM Lookup WHERE PayeeID IN (SELECT PayeeID FROM Payee WHERE Payee IS NULL)");
    });
    Guarded(10, r, [&] { Widen(db, "user", UserFields::Password, false, HashedPasswordWidth); });
    return r;
}

void RunRepairSchemaStatements(quarry::TQuarryDatabase& db) {
    // No layout is read first; IF NOT EXISTS is what allows these to run on tables that already
    // have the columns.
    ExecSql(db, Alter("file", "ADD IF NOT EXISTS Balance MONEY", false));
    ExecSql(db, Alter("user", "ADD IF NOT EXISTS FileID VARCHAR(8)", false));
}

bool HashedPasswordFits(quarry::TQuarryDatabase& database) {
    try {
        // A table or column that cannot be read gives length 0, which is below 128, so the answer
        // is false.
        return ColumnLength(database, "user", UserFields::Password) >= HashedPasswordWidth;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace penwick

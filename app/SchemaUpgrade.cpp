/*
 * Adds, renames and widens columns of existing tables, in numbered groups. UpgradeSchema runs them
 * in order, each under Guarded, so a failure ends its own group, leaves its number in FailedGroups
 * and lets the next one run. Running it again does no harm: the statements test for the column
 * themselves, or Widen looks at its length first. RunRepairSchemaStatements issues two of the
 * statements without that guard, so their exceptions reach the caller.
 */
#include "app/SchemaUpgrade.h"

#include <functional>

#include "app/AppSql.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

namespace {

constexpr const char* kVersionLines = "\nUSER MAJOR VERSION 4\nUSER MINOR VERSION 0";

std::string Alter(const char* table, const std::string& line, bool stampVersion = true) {
    return std::string("ALTER TABLE \"") + table + "\"\n" + line + (stampVersion ? kVersionLines : "");
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Runs one group; any exception (the engine's included) is swallowed, as a
// table that cannot be altered now stays as it is and the start goes on.
void Guarded(int group, TUpgradeResult& result, const std::function<void()>& steps) {
    try {
        steps();
    } catch (const std::exception&) {
        result.FailedGroups.push_back(group);
    }
}

// Only ever widens: a column of 50 becomes 100, one of 100 or 120 is left alone. A missing column
// raises an exception, which puts the group among the failed ones.
void Widen(quarry::TDataDirectory& db, const char* table, const char* column, bool stampVersion) {
    const int length = ColumnLength(db, table, column);
    if (length == 0) throw rtl::Exception(std::string("No column ") + column + " in " + table);
    if (length >= 100) return;
    ExecSql(db, Alter(table, std::string("REDEFINE COLUMN ") + column + " VARCHAR(100)", stampVersion));
}

}  // namespace

int ColumnLength(quarry::TDataDirectory& database, const std::string& table, const std::string& column) {
    std::vector<TSqlColumn> columns;
    // WHERE FALSE selects no rows; the query is run for the column descriptions alone.
    SelectSql(database, "SELECT * FROM " + SqlName(table) + " WHERE FALSE", &columns);
    for (const TSqlColumn& c : columns)
        if (SameName(c.Name, column)) return c.Length;
    return 0;
}

TUpgradeResult UpgradeSchema(quarry::TDataDirectory& db) {
    TUpgradeResult r;
    Guarded(1, r, [&] { ExecSql(db, Alter("file", "ADD IF NOT EXISTS Balance MONEY")); });
    Guarded(2, r, [&] { ExecSql(db, Alter("user", "ADD IF NOT EXISTS FileID VARCHAR(8)")); });
    // Each column has a guard of its own, so one failure does not keep the others from being
    // added, and 3 can stand in FailedGroups more than once.
    for (const char* column : {"Payee2", "Payee3", "Payee4"})
        Guarded(3, r, [&] { ExecSql(db, Alter("payee", std::string("ADD IF NOT EXISTS ") + column + " VARCHAR(50)")); });
    // Each text is the present column name followed by the new one.
    for (const char* rename : {"Memo2 Description1", "Memo3 Description2", "Memo4 Description3"})
        Guarded(4, r, [&] { ExecSql(db, Alter("memo", std::string("REDEFINE COLUMN IF EXISTS ") + rename)); });
    Guarded(5, r, [&] { ExecSql(db, Alter("register", "REDEFINE COLUMN IF EXISTS Tag Select")); });
    // One guard covers all four statements, so a failure skips those after it. The version lines
    // go with the last one and are reached only when the first three have succeeded.
    Guarded(6, r, [&] {
        ExecSql(db, Alter("register", "ADD IF NOT EXISTS Tax Bool", false));
        ExecSql(db, Alter("register", "ADD IF NOT EXISTS Note1 VARCHAR(50)", false));
        ExecSql(db, Alter("register", "ADD IF NOT EXISTS Note2 VARCHAR(50)", false));
        ExecSql(db, Alter("register", "ADD IF NOT EXISTS Note3 VARCHAR(50)"));
    });
    Guarded(7, r, [&] { Widen(db, "payee", "Payee", true); });
    Guarded(8, r, [&] { Widen(db, "memo", "Memo", true); });
    Guarded(9, r, [&] {
        ExecSql(db, "DELETE FROM Lookup WHERE PayeeID IN (SELECT PayeeID FROM Payee WHERE Payee IS NULL)");
    });
    Guarded(10, r, [&] { Widen(db, "user", "Password", false); });
    return r;
}

void RunRepairSchemaStatements(quarry::TDataDirectory& db) {
    ExecSql(db, Alter("file", "ADD IF NOT EXISTS Balance MONEY", false));
    ExecSql(db, Alter("user", "ADD IF NOT EXISTS FileID VARCHAR(8)", false));
}

bool HashedPasswordFits(quarry::TDataDirectory& database) {
    try {
        // A missing column has length 0, and a table that cannot be queried ends in the handler;
        // both answer false, as does a Password column that group 10 could not widen enough.
        return ColumnLength(database, "user", "Password") >= HashedPasswordWidth;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace penwick

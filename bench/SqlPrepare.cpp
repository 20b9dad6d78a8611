// bench-libs: engine_sql engine_cursor engine_expr engine_core platform_os sqlite3
// Statement preparation against SQLite on the same statements, in one run:
// each statement of the list is prepared and freed N times over the same two
// tables, first in memory (the engine's "Memory" database, SQLite's
// :memory:), then on disk (a database folder with its results in a private
// folder on disk, SQLite's database file). A canned SELECT prepares its
// result table too, so it costs more than a live one; SQLite prepares no
// result storage.
//   bench_SqlPrepare [repetitions [statement number [scratch folder]]]
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "platform/os/FileSystem.h"

namespace {

using namespace quarry;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

struct Statement {
    const char* Name;
    const char* Engine;
    const char* Sqlite;
};

const Statement Statements[] = {
    {"live SELECT", "SELECT id, name FROM accounts WHERE balance > ? ORDER BY name",
     "SELECT id, name FROM accounts WHERE balance > ? ORDER BY name"},
    {"canned SELECT with join", "SELECT a.id, p.payee, a.balance * 2 FROM accounts a JOIN payees p ON a.id = p.account",
     "SELECT a.id, p.payee, a.balance * 2 FROM accounts a JOIN payees p ON a.id = p.account"},
    {"grouped SELECT", "SELECT name, COUNT(*), AVG(balance) FROM accounts GROUP BY name",
     "SELECT name, COUNT(*), AVG(balance) FROM accounts GROUP BY name"},
    {"INSERT with parameters", "INSERT INTO accounts (id, name, balance) VALUES (?, ?, ?)",
     "INSERT INTO accounts (id, name, balance) VALUES (?, ?, ?)"},
    {"UPDATE", "UPDATE accounts SET balance = balance + ? WHERE id = ?",
     "UPDATE accounts SET balance = balance + ? WHERE id = ?"},
};

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 2000;
    // An optional statement number (1-based) runs that statement alone, for profiling.
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    std::printf("%d preparations of each statement\n", repetitions);

    std::string scratch = argc > 3 ? argv[3] : "";
    if (scratch.empty()) {
        char pattern[] = "/tmp/sqlprepareXXXXXX";
        scratch = mkdtemp(pattern);
    }
    if (scratch.back() != '/') scratch += '/';

    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    for (const bool onDisk : {false, true}) {
        TDataSession* session = instance.Engine().StartDataSession();
        session->SetPrivateDirectory(onDisk ? scratch + "private" : "Memory");
        if (onDisk) os::ForceFolders(scratch + "private"), os::ForceFolders(scratch + "data");
        TDataDirectory& folder = onDisk ? session->OpenDataDirectory("Disk", scratch + "data", false)
                                        : session->OpenDataDirectory("Memory", "", false);
        for (const char* text :
             {"CREATE TABLE accounts (id INTEGER, name VARCHAR(30), balance MONEY, PRIMARY KEY (id))",
              "CREATE INDEX ByName ON accounts (name)",
              "CREATE TABLE payees (id INTEGER, account INTEGER, payee CHAR(20))"}) {
            TSqlQueryStatement handle(folder);
            handle.PrepareStatement(text);
            TDataCursor* result = nullptr;
            std::string plan;
            handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        }

        sqlite3* db = nullptr;
        const std::string sqlitePath = scratch + "peer.sqlite";
        Check(sqlite3_open(onDisk ? sqlitePath.c_str() : ":memory:", &db), db);
        Check(sqlite3_exec(db,
                           "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name VARCHAR(30), balance REAL);"
                           "CREATE INDEX ByName ON accounts (name);"
                           "CREATE TABLE payees (id INTEGER, account INTEGER, payee CHAR(20));",
                           nullptr, nullptr, nullptr),
              db);

        std::printf("%s\n%-26s %12s %12s %8s\n", onDisk ? "on disk" : "in memory", "statement", "engine us",
                    "sqlite us", "ratio");
        int number = 0;
        for (const Statement& s : Statements) {
            if (++number != only && only != 0) continue;
            auto start = Clock::now();
            for (int i = 0; i < repetitions; ++i) {
                TSqlQueryStatement handle(folder);
                handle.SetWantLiveResult(true);
                handle.PrepareStatement(s.Engine);
            }
            const double engine = Seconds(start);
            start = Clock::now();
            for (int i = 0; i < repetitions; ++i) {
                sqlite3_stmt* statement = nullptr;
                Check(sqlite3_prepare_v2(db, s.Sqlite, -1, &statement, nullptr), db);
                sqlite3_finalize(statement);
            }
            const double sqlite = Seconds(start);
            std::printf("%-26s %12.2f %12.2f %8.2f\n", s.Name, engine * 1e6 / repetitions,
                        sqlite * 1e6 / repetitions, engine / sqlite);
        }
        sqlite3_close(db);
    }
    return 0;
}

// bench-libs: engine_server engine_sql engine_cursor engine_expr engine_core platform_os sqlite3
// The register's workload through a remote session on loopback, beside the
// local engine and SQLite on the same rows, in one run:
//  - insert: N rows by INSERT with parameters in one transaction (remotely
//    the runs after the first do not wait for their replies);
//  - seek: 500 rows picked by their key with a prepared, parameterised SELECT;
//  - walk: every row in date order (a canned result);
//  - cursor walk: every row read through a cursor on the table in date order
//    (the remote cursor brings them in read-ahead blocks);
//  - running balance: RUNSUM over the signed amounts, ordered by date.
// The server runs in this process on 127.0.0.1; the remote session speaks to
// it through the socket like any client. A round trip of a request that does
// no work (the server's clock) is measured too, so that the remote column can
// be split into the engine's own work and the price of the requests.
// Remote results stay on the server: the remote column counts the result's
// rows from the cursor state the server sends, it does not fetch them.
//   bench_RemoteRegister [rows] [scratch folder]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/server/DatabaseServer.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace {

using namespace quarry;
using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time during a step cannot
// distort its duration.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// SQLITE_DONE and SQLITE_ROW pass as well as SQLITE_OK, so one check can wrap a step as well as an
// open, prepare or exec. Any other code prints the connection's last message and ends the whole
// program.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Neutral form of a row, from which both loaders make their own types. Cents is positive in every
// row, and the sign in the balance comes from Expense alone.
struct TRow {
    std::string Id, Payee;
    int32_t Day;
    bool Expense;
    int64_t Cents;
};

// Pads with zeros to a fixed width: letter R and 7 give "R0000007". That is exactly the 8
// characters of the VARCHAR(8) key columns, and it stays so up to 9999999.
std::string Key(char letter, int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%07d", letter, n);
    return text;
}

// Parameter definitions and one record buffer.
struct TParams {
    std::vector<TFieldDefinition> Defs;
    std::vector<const TFieldDefinition*> Pointers;
    std::vector<uint8_t> Buffer;
    // Each parameter takes a leading flag byte plus size bytes, and its offset is where the buffer
    // ended before. The five insert parameters of 9, 4, 9, 2 and 8 bytes so start at 0, 10, 15, 25
    // and 28, in a buffer of 37. A string's Length leaves out the byte for the closing zero, so
    // size 9 matches VARCHAR(8).
    void Add(uint8_t type, uint8_t subType, uint16_t size) {
        TFieldDefinition d{};
        d.FieldNum = uint16_t(Defs.size() + 1);
        d.DataType = type;
        d.SubType = subType;
        d.Length = type == ftString ? size - 1 : size;
        d.DataSize = size;
        d.Offset = uint16_t(Buffer.size());
        Buffer.resize(Buffer.size() + 1 + size, 0);
        Defs.push_back(d);
        // All pointers are rebuilt after each addition, because push_back may move the definitions
        // and leave the earlier addresses dangling.
        Pointers.clear();
        for (const auto& def : Defs) Pointers.push_back(&def);
    }
    // Takes an index from 0, while FieldNum counts from 1. The size must not exceed the DataSize
    // given to Add, as the copy does not check it.
    void Put(size_t i, const void* value, size_t size) {
        Buffer[Defs[i].Offset] = 1;
        // The whole slot is cleared first, so that a short string keeps no tail of the previous
        // row's value and ends in a zero byte.
        std::memset(Buffer.data() + Defs[i].Offset + 1, 0, Defs[i].DataSize);
        std::memcpy(Buffer.data() + Defs[i].Offset + 1, value, size);
    }
};

// One of the engine's two session kinds on its database.
struct TEngineSide {
    // Borrowed from the session that opened it, so the session must stay open as long as this side
    // is used.
    TDataDirectory& Db;
    // The rows of a result: counted locally, or from the server's cursor state.
    int32_t Rows(TSqlQueryStatement& statement, TDataCursor* result) {
        // The remote branch never touches the result pointer. It reads the state held by the
        // statement, so the statement must have been run and not yet deleted.
        if (statement.IsRemote()) return statement.RemoteResult().State.RecordCount;
        int32_t rows = 0;
        std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
        // The count starts from the first record wherever the run left the cursor. One buffer
        // serves every record, since only their number matters.
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) ++rows;
        return rows;
    }
    // Without params the statement runs with a count of zero and null pointers. The statement
    // remains the caller's to delete, and can be run again with new values in the same buffer, as
    // the insert and seek loops do.
    TDataCursor* Run(TSqlQueryStatement& statement, const TParams* params = nullptr) {
        TDataCursor* result = nullptr;
        std::string plan;
        if (params)
            statement.ExecuteStatement(result, uint16_t(params->Defs.size()), params->Pointers.data(),
                                       params->Buffer.data(), params->Buffer.size(), false, plan);
        else
            statement.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        return result;
    }
    // For statements whose result is of no interest: the cursor that Run returns is dropped.
    void Exec(const std::string& text) {
        auto* statement = new TSqlQueryStatement(Db);
        statement->PrepareStatement(text);
        Run(*statement);
        delete statement;
    }
    int32_t Select(const std::string& text) {
        auto* statement = new TSqlQueryStatement(Db);
        statement->SetWantLiveResult(false);
        statement->SetMaxNumOfRows(-1);
        statement->PrepareStatement(text);
        // Run is evaluated before Rows is entered, and the rows are counted before the statement
        // goes, because Rows still reads from it.
        const int32_t rows = Rows(*statement, Run(*statement));
        delete statement;
        return rows;
    }
};

const char* const CreateRegister =
    "CREATE TABLE register (RegisterID VARCHAR(8), TransDate DATE, PayeeID VARCHAR(8), Expense BOOL, "
    "Amount MONEY, PRIMARY KEY (RegisterID))";
// RegisterID is the primary key, so each group is a single row and the grouping drops none. An
// income of 50 followed by an expense of 20 gives balances of 50 and 30. RegisterID in the
// ordering settles the sequence of rows on the same day.
const char* const BalanceSql =
    "SELECT RegisterID, TransDate, Amount, RUNSUM(IF(Expense = FALSE THEN Amount ELSE -Amount)) AS Balance "
    "FROM register GROUP BY RegisterID ORDER BY TransDate, RegisterID";
const char* const WalkSql = "SELECT RegisterID, TransDate, PayeeID, Amount FROM register ORDER BY TransDate";

// Durations are in seconds. The insert has no row count of its own; main prints the requested
// number of rows for it.
struct TTimes {
    double Insert = 0, Seek = 0, Walk = 0, CursorWalk = 0, Balance = 0;
    int32_t SeekRows = 0, WalkRows = 0, CursorRows = 0, BalanceRows = 0;
};

// Every record of the table, forward through the date index.
int32_t CursorWalk(TDataDirectory& db) {
    TDataCursor cursor(db);
    cursor.SetTableName("register");
    cursor.OpenCursor();
    // The index is chosen before SetToBegin, so that the walk starts at the first record in date
    // order and not in the order of another index.
    cursor.SetIndexName("TransDateIdx");
    std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
    int32_t rows = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) ++rows;
    cursor.CloseCursor();
    return rows;
}

// Creates the table itself, so the database must not hold a register table yet. Later steps read
// what the insert step has committed, so their order matters.
TTimes RunEngine(TEngineSide& side, const std::vector<TRow>& rows, const std::vector<int>& picks) {
    TTimes t;
    side.Exec(CreateRegister);
    // The index exists before the load and is built outside the timing, so the insert time
    // includes keeping it up to date. SQLite is loaded in the same way.
    side.Exec("CREATE INDEX TransDateIdx ON register (TransDate)");
    {
        // The order of these additions is the order of the question marks in the INSERT, and the
        // indexes passed to Put below follow it.
        TParams p;
        p.Add(ftString, 0, 9);
        p.Add(ftDate, 0, 4);
        p.Add(ftString, 0, 9);
        p.Add(ftBoolean, 0, 2);
        p.Add(ftFloat, fstMoney, 8);
        auto start = Clock::now();
        side.Exec("START TRANSACTION");
        auto* insert = new TSqlQueryStatement(side.Db);
        insert->PrepareStatement("INSERT INTO register (RegisterID, TransDate, PayeeID, Expense, Amount) "
                                 "VALUES (?, ?, ?, ?, ?)");
        for (const TRow& r : rows) {
            p.Put(0, r.Id.c_str(), r.Id.size());
            // Day 42370 is stored as 735964. The shift is the same for every row, so the date
            // order equals that of SQLite, which stores Day unshifted.
            const int32_t day = r.Day + 693594;
            p.Put(1, &day, 4);
            p.Put(2, r.Payee.c_str(), r.Payee.size());
            // Widened to two bytes to match the size declared for this parameter, as Put copies
            // that many bytes from the address.
            const int16_t expense = r.Expense ? 1 : 0;
            p.Put(3, &expense, 2);
            // 12345 cents become 123.45 here, while SQLite keeps whole cents. The two balances
            // differ in unit, which does no harm as only row counts are compared.
            const double amount = double(r.Cents) / 100.0;
            p.Put(4, &amount, 8);
            side.Run(*insert, &p);
        }
        delete insert;
        side.Exec("COMMIT");
        // Read after COMMIT, so the price of ending the transaction is part of the insert time.
        t.Insert = Seconds(start);
    }
    {
        TParams p;
        p.Add(ftString, 0, 9);
        auto start = Clock::now();
        auto* seek = new TSqlQueryStatement(side.Db);
        seek->SetWantLiveResult(false);
        seek->SetMaxNumOfRows(-1);
        seek->PrepareStatement("SELECT RegisterID, Amount FROM register WHERE RegisterID = ?");
        for (int pick : picks) {
            const std::string id = rows[size_t(pick)].Id;
            p.Put(0, id.c_str(), id.size());
            // The sum runs over all picks. Each picked key exists once, so 500 picks should give
            // 500 rows, with a key picked twice counted twice.
            t.SeekRows += side.Rows(*seek, side.Run(*seek, &p));
        }
        delete seek;
        t.Seek = Seconds(start);
    }
    auto start = Clock::now();
    t.WalkRows = side.Select(WalkSql);
    t.Walk = Seconds(start);
    start = Clock::now();
    t.CursorRows = CursorWalk(side.Db);
    t.CursorWalk = Seconds(start);
    start = Clock::now();
    t.BalanceRows = side.Select(BalanceSql);
    t.Balance = Seconds(start);
    return t;
}

// Mirrors RunEngine step by step, with the same rows and picks, so that each duration stands
// beside its counterpart.
TTimes RunSqlite(sqlite3* db, const std::vector<TRow>& rows, const std::vector<int>& picks) {
    TTimes t;
    auto exec = [&](const char* text) { Check(sqlite3_exec(db, text, nullptr, nullptr, nullptr), db); };
    // Steps through the whole result without reading column values, as a counterpart to Rows. The
    // time to prepare the statement is included, as it is in Select.
    auto count = [&](const char* text) {
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(db, text, -1, &st, nullptr), db);
        int32_t n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++n;
        sqlite3_finalize(st);
        return n;
    };
    exec("CREATE TABLE register (RegisterID TEXT PRIMARY KEY, TransDate INTEGER, PayeeID TEXT, Expense INTEGER, "
         "Amount INTEGER)");
    exec("CREATE INDEX TransDateIdx ON register (TransDate)");
    auto start = Clock::now();
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO register VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), db);
    for (const TRow& r : rows) {
        // SQLITE_STATIC makes SQLite use the string in place without copying it. This holds
        // because the strings belong to rows, which outlives the step. Bind positions count from
        // 1, unlike the indexes of Put.
        sqlite3_bind_text(insert, 1, r.Id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 2, r.Day);
        sqlite3_bind_text(insert, 3, r.Payee.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, r.Expense ? 1 : 0);
        sqlite3_bind_int64(insert, 5, r.Cents);
        Check(sqlite3_step(insert), db);
        // A stepped statement must be reset before new values can be bound to it for the next row.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    t.Insert = Seconds(start);
    start = Clock::now();
    sqlite3_stmt* seek = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT RegisterID, Amount FROM register WHERE RegisterID = ?", -1, &seek, nullptr), db);
    for (int pick : picks) {
        sqlite3_bind_text(seek, 1, rows[size_t(pick)].Id.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(seek) == SQLITE_ROW) ++t.SeekRows;
        sqlite3_reset(seek);
    }
    sqlite3_finalize(seek);
    t.Seek = Seconds(start);
    start = Clock::now();
    t.WalkRows = count("SELECT RegisterID, TransDate, PayeeID, Amount FROM register ORDER BY TransDate");
    t.Walk = Seconds(start);
    start = Clock::now();
    // Asks for all columns, because the engine's cursor walk reads whole records and not a
    // selection of fields.
    t.CursorRows = count("SELECT * FROM register ORDER BY TransDate");
    t.CursorWalk = Seconds(start);
    start = Clock::now();
    // The ORDER BY inside OVER turns the sum into a running one. As RegisterID is unique, no two
    // rows tie, so each row gets its own balance: 5000 cents in and 2000 out give 5000, then 3000.
    t.BalanceRows = count("SELECT RegisterID, TransDate, Amount, SUM(CASE WHEN Expense = 0 THEN Amount ELSE -Amount "
                          "END) OVER (ORDER BY TransDate, RegisterID) FROM register ORDER BY TransDate, RegisterID");
    t.Balance = Seconds(start);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    // A folder given here should hold no data of an earlier run, since each side begins with
    // CREATE TABLE and nothing is deleted at the end.
    std::string folder = argc > 2 ? argv[2] : "";
    if (folder.empty()) {
        // A writable array is needed, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/remoteregisterXXXXXX";
        folder = mkdtemp(pattern);
    }
    // Both engine databases are opened as "Bench" and hold a table called register, so each gets a
    // folder of its own.
    std::filesystem::create_directories(folder + "/local");
    std::filesystem::create_directories(folder + "/served");
    // The fixed seed gives the same rows and picks on every run with the same row count, so runs
    // can be compared.
    std::mt19937 rng(11);
    std::vector<TRow> rows;
    // The braces evaluate the draws from left to right, which keeps the data reproducible. Payees
    // run from 1 to 500, days from 42370 to 46019 and cents from 1 to 50000; about three rows in
    // four are expenses.
    for (int i = 1; i <= count; ++i)
        rows.push_back({Key('R', i), Key('P', 1 + int(rng() % 500)), 42370 + int32_t(rng() % 3650), rng() % 4 != 0,
                        int64_t(rng() % 50000) + 1});
    std::vector<int> picks;
    // The row count is the divisor and must be positive. With 20000 rows the picks lie between 0
    // and 19999, all valid indexes into rows, and repeats are possible.
    for (int i = 0; i < 500; ++i) picks.push_back(int(rng() % uint32_t(count)));

    TQuarryEngineInstance instance;
    instance.Engine().SetDefaultPassword("bench-default");
    instance.Engine().Initialize("quarry.lck");

    // Local.
    TDataSession* local = instance.Engine().StartDataSession();
    local->SetPrivateDirectory(folder + "/local");
    TEngineSide localSide{local->OpenDataDirectory("Bench", folder + "/local", false)};
    const TTimes here = RunEngine(localSide, rows, picks);

    // Remote, through a server of this process on loopback.
    server::TDataServerParams params;
    params.MainAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port. The client can therefore ask for MainPort only
    // after StartMainServer.
    params.MainPort = 0;
    params.ConfigFileName = folder + "/vaultd";
    params.ConfigPassword = "bench-file";
    params.PasswordIterations = 10;
    // Declared after the instance whose engine it uses, so it is destroyed first when main ends.
    server::TDataServer server(instance.Engine(), params);
    server::TConfiguration& c = server.ServerConfiguration();
    c.AddUser("bench", "bench-pw", "", false, 4);
    bool directoryError = false;
    c.AddDatabase("Bench", "", folder + "/served", directoryError);
    c.AddDatabaseUser("Bench", "bench", 0x7FF);
    server::TConfigServerSettings settings;
    // The settings are read, changed in one field and written back, so that the others keep their
    // values.
    c.GetServer(settings);
    settings.TemporaryDirectory = folder + "/served";
    c.ModifyServer(settings);
    server.StartMainServer();
    TDataSession* remote = instance.Engine().StartDataSession();
    remote->SetIsRemote(true);
    remote->Remote().SetAddress("127.0.0.1");
    remote->Remote().SetPort(server.MainPort());
    remote->Remote().SetUserName("bench");
    remote->Remote().SetPassword("bench-pw");
    remote->Remote().Login();
    // The folder is left empty: the name leads to the folder registered with the server's
    // AddDatabase, so both names must agree. Login has to come first.
    TEngineSide remoteSide{remote->OpenDataDirectory("Bench", "", false)};
    const TTimes there = RunEngine(remoteSide, rows, picks);
    // The price of one request that does no work.
    const int trips = 2000;
    TRemoteAdministration calls(*remote);
    auto start = Clock::now();
    for (int i = 0; i < trips; ++i) calls.GetRemoteUTCDateTime();
    // An average over 2000 calls made one after another: 0.1 s in total would be 50 us per trip.
    const double tripSeconds = Seconds(start) / trips;

    // SQLite.
    sqlite3* lite = nullptr;
    Check(sqlite3_open((folder + "/register.sqlite").c_str(), &lite), lite);
    const TTimes theirs = RunSqlite(lite, rows, picks);
    sqlite3_close(lite);

    std::printf("%d register rows, 500 seeks, folder %s\n", count, folder.c_str());
    std::printf("one round trip of a request that does no work: %.1f us\n", tripSeconds * 1e6);
    std::printf("%-26s %10s %10s %10s %8s %8s %8s %14s %8s\n", "step", "remote s", "local s", "sqlite s",
                "x local", "x sqlite", "requests", "us/request", "rows");
    struct TLine {
        const char* Name;
        double Remote, Local, Lite;
        int Requests;
        int32_t RemoteRows, LocalRows, LiteRows;
    };
    // The request numbers are worked out from the row count, not measured, and must be adapted if
    // the steps change. For 20000 rows the cursor walk has (20000 + 63) / 64 = 313 blocks, rounded
    // up, and 323 requests in all.
    const TLine lines[] = {
        {"insert (one transaction)", there.Insert, here.Insert, theirs.Insert, count + 6, count, count, count},
        {"seek by key (prepared)", there.Seek, here.Seek, theirs.Seek, 500 + 3, there.SeekRows, here.SeekRows,
         theirs.SeekRows},
        {"walk in date order", there.Walk, here.Walk, theirs.Walk, 4, there.WalkRows, here.WalkRows, theirs.WalkRows},
        // the requests of the cursor walk: its open and index, and the read-ahead blocks
        {"cursor walk in date order", there.CursorWalk, here.CursorWalk, theirs.CursorWalk,
         4 + (count + 63) / 64 + 6, there.CursorRows, here.CursorRows, theirs.CursorRows},
        {"running balance", there.Balance, here.Balance, theirs.Balance, 4, there.BalanceRows, here.BalanceRows,
         theirs.BalanceRows},
    };
    bool agree = true;
    // With 0.5 s remote, 0.3 s local and 20006 requests, the extra is about 10 us each. It turns
    // negative if the remote run happened to be faster.
    for (const TLine& l : lines) {
        // What the remote side pays beyond the local engine's work, per request.
        const double extra = (l.Remote - l.Local) / l.Requests * 1e6;
        std::printf("%-26s %10.4f %10.4f %10.4f %8.2f %8.2f %8d %14.1f %8d\n", l.Name, l.Remote, l.Local, l.Lite,
                    l.Remote / l.Local, l.Remote / l.Lite, l.Requests, extra, l.RemoteRows);
        // Two comparisons cover all three counts. A mismatch does not stop the table; it makes the
        // program return 1 at the end.
        if (l.RemoteRows != l.LocalRows || l.LocalRows != l.LiteRows) {
            std::printf("  rows differ: remote %d, local %d, sqlite %d\n", l.RemoteRows, l.LocalRows, l.LiteRows);
            agree = false;
        }
    }
    // The remote session logs out and closes while the server is still running, as the server is
    // destroyed only when main returns.
    remote->Remote().Logout();
    instance.Engine().CloseDataSession(remote);
    instance.Engine().CloseDataSession(local);
    return agree ? 0 : 1;
}

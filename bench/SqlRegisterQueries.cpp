// bench-libs: engine_sql engine_cursor engine_expr engine_core platform_os sqlite3
// The register's two heavy queries against SQLite on the same rows, in one
// run: N transactions (date, payee, category, amount), then
//  - the running balance: a canned SELECT ordered by date whose balance
//    column is written row by row in the result (as the register does it),
//    beside SQLite's SUM(...) OVER (ORDER BY ...) window form;
//  - a grouped report: count, sum, minimum and maximum per category for the
//    last half of the dates, beside SQLite's GROUP BY.
// Amounts are money here (kept to the cent) and integer cents in SQLite.
//   bench_SqlRegisterQueries [transactions] [scratch folder]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace {

using namespace quarry;
using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time during a run cannot bend the measured spans.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// SQLITE_DONE and SQLITE_ROW pass as well as SQLITE_OK, because sqlite3_step answers with them on
// success. Any other code ends the process with status 1. The message is the last one of the
// connection, so db must be the connection on which the call was made.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// One generated row, the common source for both databases. Cents is an integer so that both sides
// start from the same exact amount, and Day goes unchanged into the engine's DATE column and
// SQLite's INTEGER column.
struct TTxn {
    int32_t Id, Day;
    std::string Payee, Category;
    int64_t Cents;
};

// The caller owns the handle and reads the cursor only while that handle is in scope. The plan
// text is required by the call but dropped here.
TDataCursor* RunSelect(TSqlQueryStatement& handle) {
    TDataCursor* result = nullptr;
    std::string plan;
    handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    return result;
}

}  // namespace

// The rows are built once in memory and loaded into both databases outside the timed spans. The
// engine runs its two queries first, then SQLite, and the exit status tells whether their results
// match.
int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string folder = argc > 2 ? argv[2] : "";
    if (folder.empty()) {
        char pattern[] = "/tmp/sqlregisterXXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        folder = mkdtemp(pattern);
    }
    // The fixed seed gives the same rows on each run with the same count, so timings of different
    // runs can be compared.
    std::mt19937 rng(7);
    const char* payees[] = {"grocer", "landlord", "garage", "cinema", "pharmacy", "employer", "utility", "bakery"};
    const char* categories[] = {"food", "rent", "fuel", "fun", "health", "salary", "bills"};
    std::vector<TTxn> txns;
    // Ids run from 1 to count without gaps or duplicates, as the primary key needs. Days fall in
    // 738000 to 741649 and cents in -100000 to 99999, so the running balance both rises and falls.
    for (int i = 1; i <= count; ++i)
        txns.push_back({i, 738000 + int32_t(rng() % 3650), payees[rng() % 8], categories[rng() % 7],
                        int64_t(rng() % 200000) - 100000});
    // 2024-01-05 as a day number, about the middle of the dates.
    const int32_t middleDay = 738890;
    // The single quotes belong to the value, because it is spliced into the SQL text as a literal.
    // It must name the same day as middleDay, or the two reports would filter different rows.
    const std::string middleDate = "'2024-01-05'";
    std::printf("%d transactions, folder %s\n", count, folder.c_str());

    // ---- this engine ----
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    session->SetPrivateDirectory(folder);
    TDataDirectory& db = session->OpenDataDirectory("Bench", folder, false);
    // Each call prepares its own handle and frees it on return, which suits statements whose
    // result nobody reads.
    auto run = [&](const std::string& text) {
        TSqlQueryStatement handle(db);
        handle.PrepareStatement(text);
        RunSelect(handle);
    };
    run("CREATE TABLE txns (id INTEGER, posted DATE, payee VARCHAR(30), category VARCHAR(12), amount MONEY, "
        "PRIMARY KEY (id))");
    {
        // The load writes records straight through a table cursor instead of running INSERT
        // statements. The block closes the cursor before the first timed query opens the table.
        TDataCursor cursor(db);
        cursor.SetTableName("txns");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
        for (const TTxn& t : txns) {
            // One buffer serves all rows, so it is initialised again before the fields of the next
            // row go in.
            cursor.InitRecord(record.data());
            // Fields are numbered from 1 in the order of CREATE TABLE, and each value is passed as
            // the address of its raw bytes: 32-bit integers for id and date, zero-terminated text,
            // and a double for money.
            cursor.PutField(1, record.data(), reinterpret_cast<const uint8_t*>(&t.Id));
            cursor.PutField(2, record.data(), reinterpret_cast<const uint8_t*>(&t.Day));
            cursor.PutField(3, record.data(), reinterpret_cast<const uint8_t*>(t.Payee.c_str()));
            cursor.PutField(4, record.data(), reinterpret_cast<const uint8_t*>(t.Category.c_str()));
            const double amount = double(t.Cents) / 100.0;
            cursor.PutField(5, record.data(), reinterpret_cast<const uint8_t*>(&amount));
            cursor.AppendRecord(record.data(), {.SetRecordHash = true});
        }
        cursor.CloseCursor(false);
    }

    // The clock starts before the statement is prepared, so the engine's figure covers
    // preparation, the canned SELECT and the rewriting of each row.
    auto balanceStart = Clock::now();
    double selectSeconds = 0;
    int64_t oursFinal = 0;
    {
        TSqlQueryStatement handle(db);
        handle.SetWantLiveResult(false);
        handle.SetMaxNumOfRows(-1);
        // "amount AS balance" only reserves a fifth column of the right type, which the loop below
        // overwrites. Ordering by id within a day makes the order unique, so a running balance has
        // just one correct value per row.
        handle.PrepareStatement("SELECT id, posted, payee, amount, amount AS balance FROM txns ORDER BY posted, id");
        TDataCursor* result = RunSelect(handle);
        selectSeconds = Seconds(balanceStart);
        std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
        // The balance in cents, so that it does not drift over 100,000 rows.
        int64_t balance = 0;
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            double amount = 0;
            bool blank = true;
            result->GetField(4, record.data(), reinterpret_cast<uint8_t*>(&amount), blank);
            // Rounding is needed because a cent value is seldom exact in binary: 0.29 * 100.0
            // comes out just below 29, and a plain cast would give 28.
            balance += std::llround(amount * 100.0);
            const double value = double(balance) / 100.0;
            result->PutField(5, record.data(), reinterpret_cast<const uint8_t*>(&value));
            // The row just read is written back with its new balance. Amounts of 10.00 and then
            // -2.50 leave 10.00 and 7.50 in the column.
            result->ModifyRecord(record.data(), {});
        }
        oursFinal = balance;
    }
    const double oursBalance = Seconds(balanceStart);

    auto reportStart = Clock::now();
    int oursGroups = 0;
    {
        TSqlQueryStatement handle(db);
        handle.SetWantLiveResult(false);
        handle.SetMaxNumOfRows(-1);
        handle.PrepareStatement("SELECT category, COUNT(*), SUM(amount), MIN(amount), MAX(amount) FROM txns "
                                "WHERE posted >= " + middleDate + " GROUP BY category ORDER BY 1");
        // The number of groups comes from the cursor's record count, without reading the rows. At
        // most seven groups can appear, one per category.
        oursGroups = RunSelect(handle)->RecordCount();
    }
    const double oursReport = Seconds(reportStart);

    // ---- SQLite ----
    sqlite3* lite = nullptr;
    const std::string liteFile = folder + "/register.sqlite";
    // The database file is created if absent. The folder must not already hold one with a txns
    // table, since CREATE TABLE would then fail and end the run.
    Check(sqlite3_open(liteFile.c_str(), &lite), lite);
    Check(sqlite3_exec(lite,
                       "CREATE TABLE txns (id INTEGER PRIMARY KEY, posted INTEGER, payee TEXT, category TEXT, "
                       "amount INTEGER)",
                       nullptr, nullptr, nullptr),
          lite);
    // Without an explicit transaction SQLite would commit after each INSERT, which makes a large
    // load very slow.
    Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(lite, "INSERT INTO txns VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), lite);
    for (const TTxn& t : txns) {
        sqlite3_bind_int(insert, 1, t.Id);
        sqlite3_bind_int(insert, 2, t.Day);
        // SQLITE_STATIC tells SQLite not to copy the text. That holds here because txns keeps the
        // strings unchanged until the statement is finalized.
        sqlite3_bind_text(insert, 3, t.Payee.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, t.Category.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 5, t.Cents);
        Check(sqlite3_step(insert), lite);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);

    auto liteBalanceStart = Clock::now();
    int64_t liteFinal = 0;
    {
        sqlite3_stmt* st = nullptr;
        // The window's default frame ends at the current row and its peers. As (posted, id) is
        // unique, there are no peers, and the last row carries the total of all amounts.
        Check(sqlite3_prepare_v2(lite,
                                 "SELECT id, posted, payee, amount, SUM(amount) OVER (ORDER BY posted, id) FROM txns "
                                 "ORDER BY posted, id",
                                 -1, &st, nullptr),
              lite);
        while (sqlite3_step(st) == SQLITE_ROW) liteFinal = sqlite3_column_int64(st, 4);
        sqlite3_finalize(st);
    }
    const double liteBalance = Seconds(liteBalanceStart);

    auto liteReportStart = Clock::now();
    int liteGroups = 0;
    {
        sqlite3_stmt* st = nullptr;
        // The date is compared as a day number here, since posted is an INTEGER in this table.
        // Both reports include the boundary day itself.
        const std::string text = "SELECT category, COUNT(*), SUM(amount), MIN(amount), MAX(amount) FROM txns WHERE "
                                 "posted >= " + std::to_string(middleDay) + " GROUP BY category ORDER BY 1";
        Check(sqlite3_prepare_v2(lite, text.c_str(), -1, &st, nullptr), lite);
        while (sqlite3_step(st) == SQLITE_ROW) ++liteGroups;
        sqlite3_finalize(st);
    }
    const double liteReport = Seconds(liteReportStart);
    sqlite3_close(lite);

    std::printf("%-34s %10s %10s %8s\n", "query", "engine s", "sqlite s", "ratio");
    // The ratio is engine time over SQLite time, so a value above 1 means the engine took longer.
    std::printf("%-34s %10.3f %10.3f %8.2f\n", "running balance (canned + edits)", oursBalance, liteBalance,
                oursBalance / liteBalance);
    std::printf("%-34s %10.3f\n", "  of which the canned SELECT", selectSeconds);
    std::printf("%-34s %10.3f %10.3f %8.2f\n", "grouped report", oursReport, liteReport, oursReport / liteReport);
    std::printf("final balance %lld / %lld, groups %d / %d\n", static_cast<long long>(oursFinal),
                static_cast<long long>(liteFinal), oursGroups, liteGroups);
    // Status 0 needs equal final balances and equal group counts. The figures inside the groups
    // are not compared.
    return oursFinal == liteFinal && oursGroups == liteGroups ? 0 : 1;
}

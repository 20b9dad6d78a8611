// bench-libs: engine_cursor engine_expr engine_core platform_os sqlite3
// A selective filter over N rows (default 100,000), on an indexed and on an
// unindexed integer column holding the same values, against SQLite's
// SELECT count(*) ... WHERE on the same rows in the same run: the cursor's
// time is the activation of the filter (its bitmap built by an index range
// scan, or by evaluating every record) with the count of the rows it passes;
// SQLite's the query with an index on the first column. Both keep their files
// in the same scratch folder with warm caches; the best of several rounds.
//   bench_FilterIndexed [rows] [rounds] [scratch folder]
// (FILTER_INDEXED_ONLY=1 runs the indexed column alone, for profiling.)
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/filters/Filter.h"

namespace {

using namespace quarry;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Lets through the codes of a successful call, of a finished statement and of a row. On anything
// else std::exit ends the process without running the rest of main, including the removal of the
// scratch folder.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Offset stays as EmptyFieldDefinition gives it; main reads the offsets back from the cursor once
// the table exists. Length is passed only for the string column.
TFieldDefinition Column(uint16_t number, const char* name, uint8_t type, uint16_t length = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.Length = length;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string folder = argc > 3 ? argv[3] : "";
    const bool ownFolder = folder.empty();
    if (ownFolder) {
        // The array is writable because mkdtemp replaces the X characters in it with the name it
        // has chosen.
        char pattern[] = "/tmp/filterbenchXXXXXX";
        folder = mkdtemp(pattern);
    }
    // Values 0 .. rows/10 - 1: an equality passes about ten rows.
    const int32_t domain = std::max(1, rows / 10);
    std::mt19937 rng(7);
    std::vector<int32_t> values(static_cast<size_t>(rows));
    // With 100,000 rows the domain is 10,000, so each value occurs about ten times.
    for (auto& v : values) v = int32_t(rng() % uint32_t(domain));
    // Taken from the data itself, so at least one row passes the filter.
    const int32_t wanted = values[size_t(rows) / 2];
    long long expected = 0;
    // Counted straight from the values, independently of both engines, whose results are compared
    // with it at the end.
    for (int32_t v : values) expected += v == wanted;
    std::printf("%d rows, %lld pass \"= %d\", best of %d rounds, folder %s\n", rows, expected, wanted, rounds,
                folder.c_str());

    // ---- the cursor ----
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    // 16 << 20 is 16,777,216 bytes, the size that cache_size = -16384 (KiB) gives SQLite. The
    // cursor gets this much for index buffers and again for data buffers.
    instance.Engine().SetMaxIndexBufferSize(16 << 20);
    instance.Engine().SetMaxDataBufferSize(16 << 20);
    // 1 << 20 allows 1,048,576 buffers. For 16,777,216 bytes, that count is reached before the
    // byte limit only if the buffers average less than 16 bytes.
    instance.Engine().SetMaxDataBufferCount(1 << 20);
    instance.Engine().SetMaxIndexBufferCount(1 << 20);
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& db = session->OpenDataDirectory("Bench", folder, false);
    auto owned = std::make_unique<TDataCursor>(db);
    TDataCursor& cursor = *owned;
    cursor.SetTableName("Ledger");
    cursor.SetExclusive(true);
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    // The index covers field 1, "Indexed", alone. KeyUnique is not set here as it is not meant to
    // be unique: the values repeat. "Plain" has no index in either engine.
    indexes[1].IndexName.Set("ByIndexed");
    indexes[1].KeyFields[0] = 1;
    indexes[1].KeyFieldCount = 1;
    TCreateTableParams params;
    params.LeaveOpen = true;
    cursor.CreateTable(params,
                       {Column(1, "Indexed", ftInteger), Column(2, "Plain", ftInteger), Column(3, "Payee", ftString, 20)},
                       1, indexes);
    auto start = Clock::now();
    std::vector<uint8_t> record(size_t(cursor.RecordSize()));
    for (int32_t v : values) {
        // One buffer serves all rows, so it is cleared first and the bytes not written below are
        // zero.
        std::fill(record.begin(), record.end(), 0);
        // Both integer columns receive the same value, so a filter on either must pass the same
        // rows. A field is stored as a flag byte set to 1 at its offset, followed by the four
        // bytes of the integer.
        for (uint16_t pos : {1, 2}) {
            const TFieldDefinition& f = cursor.FieldDefinition(pos);
            record[f.Offset] = 1;
            std::memcpy(record.data() + f.Offset + 1, &v, 4);
        }
        const TFieldDefinition& payee = cursor.FieldDefinition(3);
        record[payee.Offset] = 1;
        // The limit of 20 includes the terminating zero. v % 97 is at most 96, so the longest
        // text, "Payee 96", takes 9 bytes and is never cut.
        std::snprintf(reinterpret_cast<char*>(record.data() + payee.Offset + 1), 20, "Payee %d", v % 97);
        cursor.AppendRecord(record.data(), {});
    }
    std::printf("%-34s %9.3f s\n", "load (cursor, one append a row)", Seconds(start));

    // Returns the best time over the rounds; count and level come back through the references.
    // Each round adds a new filter and drops it again, so the activation is measured afresh while
    // the page buffers stay warm.
    auto filterTime = [&](const std::string& text, long long& count, TOptimizeLevel& level) {
        double best = 1e30;
        for (int round = 0; round < rounds; ++round) {
            int32_t handle = 0;
            const auto t = Clock::now();
            // The filter is handed over as text inside the timed part, whereas sqliteTime prepares
            // its query before the clock starts.
            cursor.AddFilter(nullptr, text, nullptr, true, nullptr, false, true, false, false, handle);
            cursor.ActivateFilter(handle);
            count = cursor.FilterRecordCount();
            best = std::min(best, Seconds(t));
            // Read after the clock has stopped, but before DropFilter, because the filter is
            // looked up by its handle.
            level = cursor.FindFilter(handle)->OptimizeLevel();
            cursor.DropFilter(handle);
        }
        return best;
    };

    // ---- SQLite ----
    const std::string sqlitePath = folder + "/ledger.sqlite";
    sqlite3* lite = nullptr;
    Check(sqlite3_open(sqlitePath.c_str(), &lite), lite);
    Check(sqlite3_exec(lite,
                       "PRAGMA cache_size = -16384; PRAGMA journal_mode = OFF;"
                       "CREATE TABLE ledger(Indexed INTEGER, Plain INTEGER, Payee TEXT);"
                       "CREATE INDEX ByIndexed ON ledger(Indexed);",
                       nullptr, nullptr, nullptr),
          lite);
    // One transaction around all the inserts; otherwise each INSERT would be committed on its own.
    Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(lite, "INSERT INTO ledger VALUES (?, ?, ?)", -1, &insert, nullptr), lite);
    for (int32_t v : values) {
        const std::string payee = "Payee " + std::to_string(v % 97);
        sqlite3_bind_int(insert, 1, v);
        sqlite3_bind_int(insert, 2, v);
        // payee is destroyed at the end of each pass, so SQLITE_TRANSIENT has SQLite take its own
        // copy.
        sqlite3_bind_text(insert, 3, payee.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), lite);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
    auto sqliteTime = [&](const std::string& sql, long long& count) {
        sqlite3_stmt* query = nullptr;
        Check(sqlite3_prepare_v2(lite, sql.c_str(), -1, &query, nullptr), lite);
        double best = 1e30;
        for (int round = 0; round < rounds; ++round) {
            const auto t = Clock::now();
            // An ungrouped count(*) returns one row, so one step does all the work. The value is
            // fetched before the reset, after which the row is gone.
            Check(sqlite3_step(query), lite);
            count = sqlite3_column_int64(query, 0);
            sqlite3_reset(query);
            best = std::min(best, Seconds(t));
        }
        sqlite3_finalize(query);
        return best;
    };

    // Indexed directly by TOptimizeLevel, so the order of the names must follow the values of that
    // enum.
    const char* levels[] = {"none", "partial", "full"};
    // Only the presence of the variable matters: setting it to 0 also skips the unindexed column.
    const bool indexedOnly = std::getenv("FILTER_INDEXED_ONLY") != nullptr;
    for (const char* column : {"Indexed", "Plain"}) {
        if (indexedOnly && std::strcmp(column, "Plain") == 0) break;
        // The same condition text goes to both engines, for example "Plain = 42", so they cannot
        // drift apart.
        const std::string condition = std::string(column) + " = " + std::to_string(wanted);
        long long ours = 0, theirs = 0;
        TOptimizeLevel level = olNone;
        const double a = filterTime(condition, ours, level);
        const double b = sqliteTime("SELECT count(*) FROM ledger WHERE " + condition, theirs);
        std::printf("%-20s cursor %10.6f s (%lld rows, level %s)  SQLite %10.6f s (%lld rows)  ratio %.2f\n",
                    condition.c_str(), a, ours, levels[level], b, theirs, a / b);
        // A wrong count is reported on stderr, but the run goes on and the exit status stays 0.
        if (ours != expected || theirs != expected) std::fprintf(stderr, "row counts differ from %lld\n", expected);
    }
    sqlite3_close(lite);
    // The cursor is destroyed before the folder holding its table is deleted. A folder given on
    // the command line is left as it is.
    owned.reset();
    if (ownFolder) std::filesystem::remove_all(folder);
    return 0;
}

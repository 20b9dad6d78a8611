// bench-libs: engine_cursor engine_core platform_os sqlite3
// Index seeks and walks of the table cursor against SQLite on the same keys,
// in one run: N random 32-bit integer keys in a unique index (the cursor's
// keys go straight into the tree; SQLite's through INSERT in one transaction),
// then exact seeks of every key in random order, and walks of 10,000 keys in
// key order from random starts. Both use an 8 MB page cache and files in the
// same scratch folder.
//   bench_CursorSeek [keys] [scratch folder]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

using namespace quarry;
using Clock = std::chrono::steady_clock;

// steady_clock never moves backwards, so a change of the system time during a run cannot distort a
// figure.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The last column is the mean cost of one operation in microseconds: 0.5 s over 200,000 operations
// prints 2.50 us/op.
void Report(const char* what, const char* engine, double seconds, long operations) {
    std::printf("%-28s %-8s %9.3f s  %10.2f us/op\n", what, engine, seconds, seconds * 1e6 / double(operations));
}

// SQLITE_DONE and SQLITE_ROW are accepted beside SQLITE_OK because results of sqlite3_step pass
// through here too. Any other code ends the process at once; std::exit does not unwind main, so
// none of its closing steps run.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int keys = argc > 1 ? std::atoi(argv[1]) : 200000;
    std::string folder = argc > 2 ? argv[2] : "";
    const bool ownFolder = folder.empty();
    if (ownFolder) {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array, not a pointer to a literal.
        char pattern[] = "/tmp/cursorseekXXXXXX";
        folder = mkdtemp(pattern);
    }
    const int walks = 200, walkLength = 10000;
    // The fixed seed makes repeated runs of one build use the same keys, probe order and walk
    // starts.
    std::mt19937 rng(42);
    std::vector<int32_t> values;
    {
        // Twice as many candidates as keys, all distinct (1, 8, 15, ...), so the unique indexes
        // accept each one. Keeping a random half leaves irregular gaps between keys. With 200,000
        // keys the largest candidate is 399,999 * 7 + 1 = 2,799,994.
        std::vector<int32_t> all(size_t(keys) * 2);
        for (size_t i = 0; i < all.size(); ++i) all[i] = int32_t(i * 7 + 1);
        std::shuffle(all.begin(), all.end(), rng);
        values.assign(all.begin(), all.begin() + keys);
    }
    // Shuffled again, so the seeks do not replay the order of insertion.
    std::vector<int32_t> probes = values;
    std::shuffle(probes.begin(), probes.end(), rng);
    std::vector<int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> starts;
    // Starts come from the low end of the sorted keys so that a full walk fits behind each: with
    // 200,000 keys the highest start index is 189,999 and its walk ends at 199,998. With 10,000
    // keys or fewer, max gives a modulus of 1 and each walk starts at the smallest key.
    for (int i = 0; i < walks; ++i) starts.push_back(sorted[rng() % size_t(std::max(1, keys - walkLength))]);
    std::printf("%d keys, %d walks of %d keys, folder %s\n", keys, walks, walkLength, folder.c_str());

    // ---- the cursor ----
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    // 8 << 20 is 8,388,608 bytes, the same as SQLite's cache_size=-8192 below, where a negative
    // value counts KiB.
    instance.Engine().SetMaxIndexBufferSize(8 << 20);
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& db = session->OpenDataDirectory("Bench", folder, false);
    // Held by pointer so that main can destroy the cursor before it closes the directory the
    // cursor was built on.
    auto owned = std::make_unique<TDataCursor>(db);
    TDataCursor& cursor = *owned;
    cursor.SetTableName("Keys");
    cursor.SetExclusive(true);
    TFieldDefinition field = EmptyFieldDefinition();
    field.FieldNum = 1;
    field.FieldName.Set("K");
    field.DataType = ftInteger;
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    // The definition sits in slot 1, the position that SetIndexPos(1) selects after the table is
    // created. Its single key field, 1, is the FieldNum given to K above.
    indexes[1].IndexName.Set("ByK");
    indexes[1].KeyUnique = 1;
    indexes[1].KeyFields[0] = 1;
    indexes[1].KeyFieldCount = 1;
    TCreateTableParams params;
    params.LeaveOpen = true;
    cursor.CreateTable(params, {field}, 1, indexes);
    cursor.SetIndexPos(1);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    // Every call rewrites the same buffer and returns a pointer into it, so a key must be used
    // before the next one is built. Byte 0 is a flag set to 1; the encoded integer starts at byte
    // 1.
    auto keyOf = [&](int32_t v) {
        key[0] = 1;
        EncodeIntegerKey(v, key.data() + 1);
        return key.data();
    };
    auto start = Clock::now();
    for (int i = 0; i < keys; ++i) cursor.InsertKey(keyOf(values[size_t(i)]), i + 1);
    // InsertKey was given the numbers 1 to keys but no record was appended, so the record count is
    // set by hand to agree with the tree. The flush and the refresh run before the clock is read
    // and count towards the insert figure.
    cursor.DataTable()->SetRecordCount(keys);
    cursor.DataTable()->FlushBuffers(false, true, true, false, false);
    cursor.RefreshRangeAndFilters();
    Report("insert (tree only)", "cursor", Seconds(start), keys);
    start = Clock::now();
    long found = 0;
    // Each successful seek adds 1, so found must end equal to keys. The comparison waits until the
    // time has been reported.
    for (int32_t v : probes) found += cursor.SeekKey(keyOf(v), false, false);
    Report("seek by key", "cursor", Seconds(start), keys);
    if (found != keys) std::fprintf(stderr, "cursor found %ld of %d\n", found, keys);
    start = Clock::now();
    long long sum = 0;
    for (int32_t s : starts) {
        cursor.SeekKey(keyOf(s), false, false);
        // The seek already stands on the first key, hence n starts at 1 and at most 9,999 steps
        // follow. The walk stops early if StepNext finds no further key. Adding a key byte to sum
        // makes the loop read each key it reaches.
        for (int n = 1; n < walkLength && cursor.StepNext(); ++n) sum += cursor.GetCurrentKey()[4];
    }
    Report("walk 10,000 keys", "cursor", Seconds(start), long(walks) * walkLength);

    // ---- SQLite ----
    sqlite3* lite = nullptr;
    const std::string path = folder + "/keys.sqlite";
    // A database left in a folder given on the command line would make CREATE TABLE fail. A
    // missing file is no problem, as the result is ignored.
    std::remove(path.c_str());
    Check(sqlite3_open(path.c_str(), &lite), lite);
    // Without a rollback journal and without syncs, the insert figure reflects the work on table
    // and index rather than waiting for the disk.
    Check(sqlite3_exec(lite, "PRAGMA cache_size=-8192; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                             "CREATE TABLE t(k INTEGER NOT NULL); CREATE UNIQUE INDEX byk ON t(k);",
                       nullptr, nullptr, nullptr),
          lite);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(lite, "INSERT INTO t(k) VALUES(?)", -1, &insert, nullptr), lite);
    start = Clock::now();
    Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
    for (int32_t v : values) {
        sqlite3_bind_int(insert, 1, v);
        Check(sqlite3_step(insert), lite);
        // A statement must be reset after a step before it can be bound again; otherwise
        // sqlite3_bind_int returns SQLITE_MISUSE and the old value stays.
        sqlite3_reset(insert);
    }
    Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
    Report("insert (table and index)", "sqlite", Seconds(start), keys);
    sqlite3_stmt* seek = nullptr;
    Check(sqlite3_prepare_v2(lite, "SELECT rowid FROM t WHERE k = ?", -1, &seek, nullptr), lite);
    start = Clock::now();
    found = 0;
    for (int32_t v : probes) {
        sqlite3_bind_int(seek, 1, v);
        // k is unique, so one step settles whether the key exists. The reset then ends the
        // statement, and with it its implicit read transaction.
        found += sqlite3_step(seek) == SQLITE_ROW;
        sqlite3_reset(seek);
    }
    Report("seek by key (autocommit)", "sqlite", Seconds(start), keys);
    if (found != keys) std::fprintf(stderr, "sqlite found %ld of %d\n", found, keys);
    // The same inside one read transaction: no file lock per statement, as
    // the cursor on its exclusive table takes none.
    Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
    // A plain BEGIN takes no lock by itself: the first SELECT in the loop takes the shared lock,
    // which is then held until the COMMIT after the walks.
    start = Clock::now();
    found = 0;
    for (int32_t v : probes) {
        sqlite3_bind_int(seek, 1, v);
        found += sqlite3_step(seek) == SQLITE_ROW;
        sqlite3_reset(seek);
    }
    Report("seek by key (one read txn)", "sqlite", Seconds(start), keys);
    sqlite3_stmt* walk = nullptr;
    // The index on k delivers the rows in order and holds the only column selected, so neither a
    // sort nor a table lookup is needed. The literal 10000 must stay equal to walkLength, which
    // the report divides by.
    Check(sqlite3_prepare_v2(lite, "SELECT k FROM t WHERE k >= ? ORDER BY k LIMIT 10000", -1, &walk, nullptr), lite);
    start = Clock::now();
    for (int32_t s : starts) {
        sqlite3_bind_int(walk, 1, s);
        while (sqlite3_step(walk) == SQLITE_ROW) sum += sqlite3_column_int(walk, 0) & 1;
        sqlite3_reset(walk);
    }
    Report("walk 10,000 keys", "sqlite", Seconds(start), long(walks) * walkLength);
    Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
    // Statements are finalized first, because sqlite3_close refuses with SQLITE_BUSY while any
    // remain.
    sqlite3_finalize(insert);
    sqlite3_finalize(seek);
    sqlite3_finalize(walk);
    sqlite3_close(lite);
    // Printing the sum makes the values read in both walks count as used, so the compiler cannot
    // drop those reads.
    std::printf("(checksum %lld)\n", sum);
    owned.reset();
    session->CloseDataDirectory(db);
    // Only a folder created here is cleared; one named by the caller keeps its files. rmdir
    // removes empty directories only, so the files have to go first.
    if (ownFolder)
        for (const char* name : {"/keys.sqlite", "/keys.dat", "/keys.idx", "/quarry.lck"}) std::remove((folder + name).c_str());
    if (ownFolder) rmdir(folder.c_str());
    return 0;
}

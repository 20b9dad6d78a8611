// bench-libs: engine_cursor engine_core platform_os sqlite3
// The check register workload through the table cursor and through SQLite in
// one run, the same rows and indexes (ID primary; date and check number;
// payee without case; amount descending):
//   - 100,000 rows appended in one transaction;
//   - 1,000 rows appended one durable commit each (flushed to the device);
//   - point seeks by ID, reading the row;
//   - walks of 10,000 rows in payee order from random starts, reading them.
// Both share the scratch folder, use 32 MB of cache and a table opened for
// sharing (the cursor not exclusive; SQLite in its default locking mode).
//   bench_RecordRegister [rows] [scratch folder]
// (REGISTER_INSERT_ONLY=1 runs the cursor's batched insert alone, for profiling.)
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

// Runs the same phases against two stores and prints their times side by side. Rows are computed
// from their index, so both stores receive equal data without a stored list, and the seek IDs and
// walk starts are drawn once before either store opens. The phases depend on their order: the
// seeks and walks read what the two insert phases left behind. Values taken from the rows read go
// into one checksum, which is printed so that the reads have a visible use.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct TRow {
    int32_t Day, CheckNo;
    std::string Payee, Memo;
    double Amount;
    bool Cleared;
};

// Derives a row from its index alone. For i = 1 the product is 2654435761, which gives Day 739461,
// CheckNo 1001, payee "Insurance 95", Amount 22.35 and Cleared true.
TRow MakeRow(uint32_t i) {
    // The mixed capitals matter: by plain bytes "cafe" would sort after "Water Works", without
    // case it comes before.
    static const char* payees[] = {"Grocer", "Landlord", "power co", "Water Works", "Garage", "Bakery",
                                   "Pharmacy", "Book Shop", "cafe", "Insurance"};
    // Unsigned multiplication wraps at 32 bits and scatters neighbouring indexes, so rows do not
    // arrive in key order for date, payee or amount.
    const uint32_t h = i * 2654435761u;
    return {737000 + int32_t(h % 3650), int32_t(1000 + i),
            std::string(payees[(h >> 8) % 10]) + " " + std::to_string((h >> 12) % 97), "memo " + std::to_string(i),
            double((h >> 4) % 100000) / 100.0, ((h >> 20) & 1) != 0};
}

// A statement step reports DONE or ROW rather than OK on success, so all three codes pass.
// Anything else ends the program, since later timings would mean nothing.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Starts from the empty definition so that attributes not passed here keep its values. Length is
// given just for the string fields.
TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    return f;
}

// The order of the field numbers is the order of the key parts, and one descending flag applies to
// all of them.
TIndexDefinition Index(const char* name, std::vector<uint16_t> fields, bool unique, bool descending,
                       bool caseInsensitive) {
    TIndexDefinition d = EmptyIndexDefinition();
    d.IndexName.Set(name);
    d.KeyUnique = unique;
    d.KeyCaseInsensitive = caseInsensitive;
    for (size_t i = 0; i < fields.size(); ++i) {
        d.KeyFields[i] = fields[i];
        d.KeyDescendingFields[i] = descending;
    }
    d.KeyFieldCount = uint8_t(fields.size());
    return d;
}

// Sets fields 2 to 7 and leaves out field 1, the auto-increment ID. InitRecord has to come first
// because one buffer serves row after row. PutField receives plain addresses, so each variable
// must have the width its field type expects; the boolean goes in as a 16-bit value.
void Fill(TDataCursor& cursor, uint8_t* buffer, const TRow& row) {
    cursor.InitRecord(buffer);
    const uint16_t cleared = row.Cleared ? 1 : 0;
    cursor.PutField(2, buffer, reinterpret_cast<const uint8_t*>(&row.Day));
    cursor.PutField(3, buffer, reinterpret_cast<const uint8_t*>(&row.CheckNo));
    cursor.PutField(4, buffer, reinterpret_cast<const uint8_t*>(row.Payee.c_str()));
    cursor.PutField(5, buffer, reinterpret_cast<const uint8_t*>(row.Memo.c_str()));
    cursor.PutField(6, buffer, reinterpret_cast<const uint8_t*>(&row.Amount));
    cursor.PutField(7, buffer, reinterpret_cast<const uint8_t*>(&cleared));
}

// One line of the result table. Operations divides the seconds into time per operation.
struct TResult {
    const char* What;
    double Cursor = 0, Lite = 0;
    long Operations = 1;
};

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string folder = argc > 2 ? argv[2] : "";
    const bool ownFolder = folder.empty();
    if (ownFolder) {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/recregXXXXXX";
        folder = mkdtemp(pattern);
    }
    const int durableRows = 1000, walks = 50, walkLength = 10000;
    std::mt19937 rng(42);
    std::vector<int32_t> probes;
    // Gives IDs from 1 to rows, the range that the first insert phase fills. Repeats are possible,
    // and each probe should find a row. The count must be at least 1, as it is the divisor.
    for (int i = 0; i < rows; ++i) probes.push_back(1 + int32_t(rng() % uint32_t(rows)));
    std::vector<std::string> starts;
    // Three letters of a payee, such as "Gro" from "Grocer 12", start a walk at the head of a
    // group of names.
    for (int i = 0; i < walks; ++i) starts.push_back(MakeRow(rng() % uint32_t(rows)).Payee.substr(0, 3));
    std::printf("%d rows, %d durable commits, %d seeks, %d walks of %d rows, folder %s\n", rows, durableRows, rows,
                walks, walkLength, folder.c_str());
    // Walks are counted by the rows asked for, 50 * 10,000 = 500,000, even if one meets the end of
    // the index sooner.
    TResult insert{"insert, one transaction", 0, 0, rows}, durable{"insert, durable commit each", 0, 0, durableRows},
        seek{"seek by ID and read", 0, 0, rows}, walk{"walk 10,000 by payee", 0, 0, long(walks) * walkLength},
        walkBlocks{"walk 10,000, blocks of 100", 0, 0, long(walks) * walkLength};
    long long sum = 0;

    // ---- the cursor ----
    TQuarryEngineInstance instance;
    // The byte limits are meant to bind, not the counts: 32 MB spread over 1,048,576 buffers would
    // be 32 bytes each. All four are set before the engine is initialized.
    instance.Engine().SetMaxDataBufferSize(32 << 20);
    instance.Engine().SetMaxIndexBufferSize(32 << 20);
    instance.Engine().SetMaxDataBufferCount(1 << 20);
    instance.Engine().SetMaxIndexBufferCount(1 << 20);
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& db = session->OpenDataDirectory("Bench", folder, false);
    {
        // The table is created through its own exclusive cursor, whose scope ends before the
        // shared cursor opens the same table.
        TDataCursor maker(db);
        maker.SetTableName("Register");
        maker.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        // Every slot gets the empty definition first, then the first four are replaced.
        for (auto& d : indexes) d = EmptyIndexDefinition();
        // Position 0 is the ID index that the point seeks select later. The field numbers here
        // match those in the field list below.
        indexes[0] = Index("", {1}, true, false, false);
        indexes[1] = Index("ByDate", {2, 3}, false, false, false);
        indexes[2] = Index("ByPayee", {4}, false, false, true);
        indexes[3] = Index("ByAmount", {6}, false, true, false);
        TCreateTableParams params;
        maker.CreateTable(params,
                          {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Date", ftDate), Field(3, "CheckNo", ftInteger),
                           Field(4, "Payee", ftString, 40), Field(5, "Memo", ftString, 60),
                           Field(6, "Amount", ftFloat, 0, fstMoney), Field(7, "Cleared", ftBoolean)},
                          3, indexes);
    }
    // Held by pointer so that the cursor can be destroyed before its directory is closed, ahead of
    // the end of main.
    auto owned = std::make_unique<TDataCursor>(db);
    TDataCursor& cursor = *owned;
    cursor.SetTableName("Register");
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(size_t(cursor.RecordSize()));
    // The clock covers the start of the transaction, making the rows and the commit; the SQLite
    // phase is timed over the same steps.
    auto start = Clock::now();
    db.StartTransaction(false, nullptr);
    for (int i = 0; i < rows; ++i) {
        Fill(cursor, buffer.data(), MakeRow(uint32_t(i)));
        cursor.AppendRecord(buffer.data(), {.SetRecordHash = true});
    }
    db.CommitTransaction(true, true);
    insert.Cursor = Seconds(start);
    // For profiling the batched insert alone.
    if (std::getenv("REGISTER_INSERT_ONLY")) {
        std::printf("insert, one transaction: %.3f s\n", insert.Cursor);
        return 0;
    }

    // With no transaction open, each append commits by itself, and the flush setting makes that
    // commit durable. It is switched off again afterwards so that it covers this phase alone.
    session->SetForceBufferFlush(true);
    start = Clock::now();
    for (int i = 0; i < durableRows; ++i) {
        // Row numbers continue after the first phase, so check numbers do not repeat.
        Fill(cursor, buffer.data(), MakeRow(uint32_t(rows + i)));
        cursor.AppendRecord(buffer.data(), {.SetRecordHash = true});
    }
    durable.Cursor = Seconds(start);
    session->SetForceBufferFlush(false);

    cursor.SetIndexPos(0);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    start = Clock::now();
    long found = 0;
    // A seek builds the key from a record: the ID is put into a blank record, GetKeyValues
    // extracts the key for the active index, and SetToBookmark moves to it. The read that follows
    // replaces the search record in the same buffer.
    for (int32_t id : probes) {
        cursor.InitRecord(buffer.data());
        cursor.PutField(1, buffer.data(), reinterpret_cast<const uint8_t*>(&id));
        cursor.GetKeyValues(buffer.data(), key.data());
        if (cursor.SetToBookmark(key.data()) && cursor.GetCurrentRecord(buffer.data()) == 0) ++found;
        sum += buffer[30];
    }
    seek.Cursor = Seconds(start);
    // A shortfall is reported but does not stop the run.
    if (found != rows) std::fprintf(stderr, "cursor found %ld of %d\n", found, rows);

    cursor.SetIndexName("ByPayee");
    // Positions the cursor for a walk. The prefix equals no stored payee, so the seek passes true,
    // unlike the exact seek by ID. Its result is not tested here; the reads that follow show
    // whether there is a row.
    auto seekPayee = [&](const std::string& text) {
        cursor.InitRecord(buffer.data());
        cursor.PutField(4, buffer.data(), reinterpret_cast<const uint8_t*>(text.c_str()));
        // Clears what the previous key left, at first the last ID key, so that old bytes cannot
        // trail a new one.
        std::fill(key.begin(), key.end(), 0);
        cursor.GetKeyValues(buffer.data(), key.data());
        cursor.SetToBookmark(key.data(), true);
    };
    start = Clock::now();
    long walked = 0;
    for (const std::string& s : starts) {
        seekPayee(s);
        if (cursor.GetCurrentRecord(buffer.data()) != 0) continue;
        ++walked;
        // Counting starts at 1 because the row at the start position is already read: 1 + 9,999 =
        // 10,000.
        for (int n = 1; n < walkLength && cursor.GetNextRecord(buffer.data()) == 0; ++n) {
            sum += buffer[40];
            ++walked;
        }
    }
    walk.Cursor = Seconds(start);
    // Room for 100 records and their bookmarks, allocated before the clock starts.
    std::vector<uint8_t> block(buffer.size() * 100), marks(size_t(cursor.BookmarkSize()) * 100);
    start = Clock::now();
    long walkedInBlocks = 0;
    for (const std::string& s : starts) {
        seekPayee(s);
        // Block reads begin with the next row, so stepping back one puts the sought row into the
        // first block.
        cursor.MoveBy(-1);
        for (int n = 0; n < walkLength;) {
            int32_t count = std::min(100, walkLength - n);
            const uint16_t result = cursor.ReadNextRecordBlock(count, block.data(), marks.data());
            n += count;
            walkedInBlocks += count;
            sum += block[40];
            // Tested after the count is added, so rows of a last, partial block are included.
            if (result != 0) break;
        }
    }
    walkBlocks.Cursor = Seconds(start);
    // The cursor refers to the directory and must go before it.
    owned.reset();
    session->CloseDataDirectory(db);

    // ---- SQLite ----
    sqlite3* lite = nullptr;
    const std::string path = folder + "/register.sqlite";
    // A file left in a given folder by an earlier run would make CREATE TABLE fail.
    std::remove(path.c_str());
    Check(sqlite3_open(path.c_str(), &lite), lite);
    // A negative cache_size counts KiB: 65,536 KiB is 64 MB, the sum of the cursor's data and
    // index buffers. The integer primary key is SQLite's own row number, assigned from 1 as the
    // inserts omit it, so the same probes fit both stores.
    Check(sqlite3_exec(lite,
                       "PRAGMA cache_size=-65536;"
                       "CREATE TABLE reg(id INTEGER PRIMARY KEY, day INTEGER, checkno INTEGER, payee TEXT, memo TEXT,"
                       " amount REAL, cleared INTEGER);"
                       "CREATE INDEX bydate ON reg(day, checkno);"
                       "CREATE INDEX bypayee ON reg(payee COLLATE NOCASE);"
                       "CREATE INDEX byamount ON reg(amount DESC);",
                       nullptr, nullptr, nullptr),
          lite);
    sqlite3_stmt* add = nullptr;
    Check(sqlite3_prepare_v2(lite, "INSERT INTO reg(day, checkno, payee, memo, amount, cleared) VALUES(?,?,?,?,?,?)",
                             -1, &add, nullptr),
          lite);
    // SQLITE_TRANSIENT makes SQLite copy the text. The reset is required before the statement can
    // be bound again for the next row.
    auto addRow = [&](const TRow& row) {
        sqlite3_bind_int(add, 1, row.Day);
        sqlite3_bind_int(add, 2, row.CheckNo);
        sqlite3_bind_text(add, 3, row.Payee.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(add, 4, row.Memo.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(add, 5, row.Amount);
        sqlite3_bind_int(add, 6, row.Cleared);
        Check(sqlite3_step(add), lite);
        sqlite3_reset(add);
    };
    start = Clock::now();
    Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
    for (int i = 0; i < rows; ++i) addRow(MakeRow(uint32_t(i)));
    Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
    insert.Lite = Seconds(start);
    // FULL makes SQLite sync at each commit. Outside BEGIN, each insert is its own transaction,
    // which matches the cursor's durable phase.
    Check(sqlite3_exec(lite, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), lite);
    start = Clock::now();
    for (int i = 0; i < durableRows; ++i) addRow(MakeRow(uint32_t(rows + i)));
    durable.Lite = Seconds(start);
    sqlite3_stmt* get = nullptr;
    Check(sqlite3_prepare_v2(lite, "SELECT * FROM reg WHERE id = ?", -1, &get, nullptr), lite);
    start = Clock::now();
    found = 0;
    for (int32_t id : probes) {
        sqlite3_bind_int(get, 1, id);
        if (sqlite3_step(get) == SQLITE_ROW) {
            ++found;
            // Reading two columns makes SQLite decode parts of the row; column 3 is the payee.
            sum += sqlite3_column_int(get, 1) & 1;
            sum += sqlite3_column_bytes(get, 3);
        }
        sqlite3_reset(get);
    }
    seek.Lite = Seconds(start);
    if (found != rows) std::fprintf(stderr, "sqlite found %ld of %d\n", found, rows);
    sqlite3_stmt* range = nullptr;
    // The comparison and the ordering both name NOCASE, which lets the bypayee index serve them;
    // with the column's default collation SQLite would have to scan and sort. The limit repeats
    // walkLength and must change with it.
    Check(sqlite3_prepare_v2(lite,
                             "SELECT * FROM reg WHERE payee >= ? COLLATE NOCASE ORDER BY payee COLLATE NOCASE LIMIT 10000",
                             -1, &range, nullptr),
          lite);
    start = Clock::now();
    long liteWalked = 0;
    for (const std::string& s : starts) {
        sqlite3_bind_text(range, 1, s.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(range) == SQLITE_ROW) {
            sum += sqlite3_column_int(range, 2) & 1;
            sum += sqlite3_column_bytes(range, 3);
            ++liteWalked;
        }
        sqlite3_reset(range);
    }
    // SQLite steps row by row in both cases, so one measurement stands beside both cursor walks.
    walk.Lite = walkBlocks.Lite = Seconds(start);
    // Statements must be finalized first, or sqlite3_close refuses with a busy code.
    sqlite3_finalize(add);
    sqlite3_finalize(get);
    sqlite3_finalize(range);
    sqlite3_close(lite);

    std::printf("%-30s %12s %12s %8s\n", "", "cursor s", "sqlite s", "ratio");
    // A ratio below 1 means the cursor was faster. As an example, 0.5 s for 100,000 operations
    // prints as 5.00 us/op.
    for (const TResult* r : {&insert, &durable, &seek, &walk, &walkBlocks})
        std::printf("%-30s %12.3f %12.3f %8.2f   (%.2f vs %.2f us/op)\n", r->What, r->Cursor, r->Lite,
                    r->Cursor / r->Lite, r->Cursor * 1e6 / double(r->Operations), r->Lite * 1e6 / double(r->Operations));
    std::printf("rows walked: cursor %ld, in blocks %ld, sqlite %ld (checksum %lld)\n", walked, walkedInBlocks,
                liteWalked, sum);
    if (ownFolder) {
        // rmdir removes just an empty folder, so the files are deleted by name first. A folder
        // given by the caller is left in place.
        for (const char* name : {"/register.sqlite", "/register.dat", "/register.idx", "/quarry.lck"})
            std::remove((folder + name).c_str());
        rmdir(folder.c_str());
    }
    return 0;
}

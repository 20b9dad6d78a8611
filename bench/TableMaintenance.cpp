// bench-libs: engine_cursor engine_core platform_os sqlite3
// Whole-table maintenance of the cursor against SQLite on the same rows, in
// one run: N rows of an integer key, a 30-character name and a score, with a
// unique index on the key and one on the name, a tenth of them deleted; then
// the table rewritten compactly (the cursor's optimise in name order against
// VACUUM) and checked whole (a verification against PRAGMA integrity_check).
//   bench_TableMaintenance [rows] [scratch folder]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"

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

// Gives a name of exactly 30 characters, the length of the Name field: 5 for the prefix, 8 digits,
// a dash and 16 hex digits. The multiplication scatters names against keys: 1 gives 00007919 but
// 127 gives 00005710, so name order differs from insertion order. The hex part keeps names
// distinct when the middle part repeats.
std::string NameOf(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "name-%08d-%016x", (i * 7919) % 1000003, i);
    return text;
}

void Line(const char* what, double cursor, double sqlite) {
    std::printf("%-26s cursor %8.3f s   sqlite %8.3f s   ratio %6.2f\n", what, cursor, sqlite, cursor / sqlite);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string folder = argc > 2 ? argv[2] : "";
    if (folder.empty()) {
        char pattern[] = "/tmp/tablemaintXXXXXX";
        folder = mkdtemp(pattern);
    }
    std::printf("%d rows, a tenth deleted, folder %s\n", rows, folder.c_str());

    // ---- the cursor ----
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& db = session->OpenDataDirectory("Bench", folder, false);
    auto cursor = std::make_unique<TDataCursor>(db);
    cursor->SetTableName("Rows");
    cursor->SetExclusive(true);
    std::vector<TFieldDefinition> fields(3, EmptyFieldDefinition());
    const char* names[] = {"K", "Name", "Score"};
    const uint8_t types[] = {ftInteger, ftString, ftInteger};
    for (int i = 0; i < 3; ++i) {
        fields[size_t(i)].FieldNum = uint16_t(i + 1);
        fields[size_t(i)].FieldName.Set(names[i]);
        fields[size_t(i)].DataType = types[i];
        // Only the text column carries a length; the two integers leave it 0.
        fields[size_t(i)].Length = i == 1 ? 30 : 0;
    }
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    // Slot 0 stays blank and the two indexes take slots 1 and 2. KeyFields holds field numbers, so
    // 1 means K and 2 means Name.
    indexes[1].IndexName.Set("ByK");
    indexes[1].KeyUnique = 1;
    indexes[1].KeyFields[0] = 1;
    indexes[1].KeyFieldCount = 1;
    indexes[2].IndexName.Set("ByName");
    indexes[2].KeyFields[0] = 2;
    indexes[2].KeyFieldCount = 1;
    TCreateTableParams params;
    // Keeps the cursor open after creation, so the appends below can start at once.
    params.LeaveOpen = true;
    cursor->CreateTable(params, fields, 2, indexes);
    std::vector<uint8_t> record(size_t(cursor->RecordSize()));
    for (int i = 1; i <= rows; ++i) {
        std::fill(record.begin(), record.end(), 0);
        const TFieldDefinition& k = cursor->FieldDefinition(1);
        const TFieldDefinition& n = cursor->FieldDefinition(2);
        const TFieldDefinition& s = cursor->FieldDefinition(3);
        // A field's place starts with a byte set to 1 and its value lies right behind it, hence
        // the + 1 in each copy below.
        record[k.Offset] = record[n.Offset] = record[s.Offset] = 1;
        std::memcpy(record.data() + k.Offset + 1, &i, 4);
        const std::string name = NameOf(i);
        std::memcpy(record.data() + n.Offset + 1, name.data(), name.size());
        const int32_t score = i % 1000;
        std::memcpy(record.data() + s.Offset + 1, &score, 4);
        // K counts up from 1 without repeats, so no row can clash on the unique index and the key
        // checks are left out.
        cursor->AppendRecord(record.data(), {.SetRecordHash = true, .SkipKeyChecks = true});
    }
    // A delete works on the cursor's current record: stand on each tenth first,
    // from the last down, so the positions still to visit keep their numbers.
    for (int i = rows / 10 * 10; i >= 10; i -= 10) {
        if (!cursor->SetToRecordNumber(i)) continue;
        // Reads the row the cursor now stands on into the buffer, which is then handed to the
        // delete.
        cursor->GetCurrentRecord(record.data());
        cursor->DeleteRecord(record.data(), false);
    }
    // Closed before the clock starts, so the cost of closing is not charged to the rewrite.
    cursor->CloseCursor();
    auto start = Clock::now();
    const int32_t written = cursor->OptimizeTable("ByName", true, false);
    const double cursorOptimise = Seconds(start);
    start = Clock::now();
    TDataCursor::TRepairOptions verify;
    // The check goes through the repair routine with only verification asked for; its result
    // should be true for a sound table.
    verify.VerifyOnly = true;
    const bool clean = cursor->RepairTable(verify);
    const double cursorVerify = Seconds(start);
    // With 100000 rows the rewrite has to report 90000. A mismatch is only printed, and the
    // timings still follow.
    if (written != rows - rows / 10 || !clean) std::fprintf(stderr, "cursor: %d written, clean %d\n", written, clean);

    // ---- SQLite ----
    sqlite3* lite = nullptr;
    Check(sqlite3_open((folder + "/rows.sqlite").c_str(), &lite), lite);
    Check(sqlite3_exec(lite,
                       "CREATE TABLE rows(k INTEGER UNIQUE, name TEXT, score INTEGER);"
                       "CREATE INDEX byname ON rows(name);",
                       nullptr, nullptr, nullptr),
          lite);
    // The inserts and the delete below share this one transaction, so the rows are not committed
    // one by one.
    Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(lite, "INSERT INTO rows VALUES(?,?,?)", -1, &insert, nullptr), lite);
    for (int i = 1; i <= rows; ++i) {
        const std::string name = NameOf(i);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, i % 1000);
        Check(sqlite3_step(insert), lite);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // Removes the multiples of ten, the same keys the cursor side deleted. The commit has to come
    // before the next step because VACUUM cannot run inside a transaction.
    Check(sqlite3_exec(lite, "DELETE FROM rows WHERE k % 10 = 0; COMMIT", nullptr, nullptr, nullptr), lite);
    start = Clock::now();
    Check(sqlite3_exec(lite, "VACUUM", nullptr, nullptr, nullptr), lite);
    const double liteVacuum = Seconds(start);
    start = Clock::now();
    Check(sqlite3_exec(lite, "PRAGMA integrity_check", nullptr, nullptr, nullptr), lite);
    const double liteCheck = Seconds(start);
    sqlite3_close(lite);

    // Both lines give the cursor's time over SQLite's, so a ratio below 1 means the cursor was
    // quicker.
    Line("rewrite (optimise/VACUUM)", cursorOptimise, liteVacuum);
    Line("whole check", cursorVerify, liteCheck);
    return 0;
}

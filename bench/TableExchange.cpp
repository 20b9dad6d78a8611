// bench-libs: engine_cursor engine_expr engine_core platform_os sqlite3
// Moving records between tables against SQLite in one run: the cursor's binary
// stream (save and load into a second table) against SQLite's table copy
// (INSERT ... SELECT), and the cursor's delimited-text export and import
// against the same text written from a SELECT and read back through prepared
// INSERTs in one transaction. N records of a text, an integer, a float and a
// date; no secondary indexes on either side.
//   bench_TableExchange [records] [scratch folder]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace {

using namespace quarry;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The ratio is the cursor's time over SQLite's, so 2 s against 4 s prints 0.50 and a figure above
// 1 means the cursor took longer.
void Report(const char* what, double cursor, double lite) {
    std::printf("%-26s cursor %8.3f s   sqlite %8.3f s   ratio %5.2f\n", what, cursor, lite, cursor / lite);
}

// Lets through SQLITE_OK from open, prepare and exec, and SQLITE_DONE or SQLITE_ROW from a step.
// Any other code prints the connection's message and ends the process, so callers carry on without
// testing for failure.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Starts from the engine's empty definition, so the settings not given here keep their blank
// values. Only the text column passes a length; the others leave it 0.
TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t length = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.Length = length;
    return f;
}

// Creates the four-column table and hands back its cursor still open, ready for appending or
// loading. Overwriting lets a second run in the same named folder begin with new tables. The index
// slots are all blanked and the index count is 0, which keeps index upkeep out of the timings.
std::unique_ptr<TDataCursor> MakeTable(TDataDirectory& db, const char* name) {
    auto cursor = std::make_unique<TDataCursor>(db);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    TCreateTableParams params;
    params.LeaveOpen = true;
    params.OverwriteExisting = true;
    cursor->CreateTable(params,
                        {Field(1, "Name", ftString, 30), Field(2, "Count", ftInteger), Field(3, "Ratio", ftFloat),
                         Field(4, "Born", ftDate)},
                        0, indexes);
    return cursor;
}

// Puts quotes and a comma in each name so that both text exporters must escape and both importers
// must undo it. For 5 the name is: name "5", x. It has ten characters besides the digits, so even
// a ten-digit number stays within the 30 of the Name field.
std::string NameOf(int i) { return "name \"" + std::to_string(i) + "\", x"; }

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::string folder = argc > 2 ? argv[2] : "";
    if (folder.empty()) {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tableexchangeXXXXXX";
        folder = mkdtemp(pattern);
    }
    std::printf("%d records, folder %s\n", records, folder.c_str());

    // ---- the cursor ----
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& db = session->OpenDataDirectory("Bench", folder, false);
    auto source = MakeTable(db, "Source");
    std::vector<uint8_t> record(size_t(source->RecordSize()));
    for (int i = 0; i < records; ++i) {
        // The buffer is shared by all rounds. Clearing it removes the previous name, which would
        // otherwise show its tail behind a shorter one.
        std::fill(record.begin(), record.end(), 0);
        // Writes one field of the record by its 1-based position. A field's place begins with a
        // byte set to 1 and the value follows it, so with an offset of 10 the mark goes to byte 10
        // and the value starts at byte 11.
        auto put = [&](uint16_t pos, const void* value, size_t size) {
            const TFieldDefinition& f = source->FieldDefinition(pos);
            record[f.Offset] = 1;
            std::memcpy(record.data() + f.Offset + 1, value, size);
        };
        const std::string name = NameOf(i);
        const int32_t count = i * 7;
        // Eighths are exact in binary and short in decimal, so record 3 holds 0.375 and loses
        // nothing on the way through text.
        const double ratio = i / 8.0;
        const int32_t born = 730000 + i % 9000;
        put(1, name.data(), name.size());
        put(2, &count, 4);
        put(3, &ratio, 8);
        put(4, &born, 4);
        source->AppendRecord(record.data(), {.SetRecordHash = true});
    }
    std::vector<TFieldDefinition> fields;
    // One list of the source's own definitions serves both the export and the import, which keeps
    // the column order the same on both sides.
    for (uint16_t pos = 1; pos <= source->FieldCount(); ++pos) fields.push_back(source->FieldDefinition(pos));

    auto copy = MakeTable(db, "Copy");
    auto start = Clock::now();
    std::vector<uint8_t> stream;
    // The stream is built wholly in memory, so no file lies between saving and loading.
    source->SaveToStream(stream, 0, false);
    const double cursorSave = Seconds(start);
    copy->LoadFromStream(stream.data(), stream.size(), 0, false, false);
    // Still measured from the start taken before the save, so this figure covers saving and
    // loading together; the save's share is printed separately at the end.
    const double cursorCopy = Seconds(start);
    const std::string text = folder + "/export.csv";
    start = Clock::now();
    source->ExportTable(text, ',', uint16_t(fields.size()), fields, "yyyy-mm-dd", "hh:mm:ss", '.', false, false);
    const double cursorExport = Seconds(start);
    auto imported = MakeTable(db, "Imported");
    start = Clock::now();
    // Separator, date and time formats and decimal sign repeat those of the export, since the
    // import can only read the text back if they agree.
    const int32_t count = imported->ImportTable(text, ',', uint16_t(fields.size()), fields, "yyyy-mm-dd",
                                                "hh:mm:ss", '.', false, false);
    const double cursorImport = Seconds(start);
    // A wrong count is reported but does not stop the run; the timings are still printed.
    if (count != records || copy->TotalRecordCount() != records) std::fprintf(stderr, "cursor lost records\n");

    // ---- SQLite ----
    sqlite3* lite = nullptr;
    const std::string path = folder + "/exchange.sqlite";
    // A database left by an earlier run already has these tables, and CREATE TABLE would then fail
    // and end the program.
    std::remove(path.c_str());
    Check(sqlite3_open(path.c_str(), &lite), lite);
    // Without a rollback journal and without waiting for the disk, SQLite is timed on moving the
    // rows. Table s is the source, c takes the table copy and i the text import.
    Check(sqlite3_exec(lite, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                             "CREATE TABLE s(name TEXT, count INTEGER, ratio REAL, born TEXT);"
                             "CREATE TABLE c(name TEXT, count INTEGER, ratio REAL, born TEXT);"
                             "CREATE TABLE i(name TEXT, count INTEGER, ratio REAL, born TEXT);",
                       nullptr, nullptr, nullptr),
          lite);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(lite, "INSERT INTO s VALUES(?, ?, ?, date(?))", -1, &insert, nullptr), lite);
    // One transaction holds the whole fill; otherwise each INSERT would commit by itself. The fill
    // is not timed.
    Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
    for (int i = 0; i < records; ++i) {
        const std::string name = NameOf(i);
        // SQLITE_TRANSIENT makes SQLite take its own copy, as the name dies at the end of this
        // round. The date below is a literal that outlives the statement, so SQLITE_STATIC is
        // enough there.
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, i * 7);
        sqlite3_bind_double(insert, 3, i / 8.0);
        sqlite3_bind_text(insert, 4, "2000-01-01", -1, SQLITE_STATIC);
        Check(sqlite3_step(insert), lite);
        sqlite3_reset(insert);
    }
    Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
    sqlite3_finalize(insert);

    start = Clock::now();
    Check(sqlite3_exec(lite, "INSERT INTO c SELECT * FROM s", nullptr, nullptr, nullptr), lite);
    const double liteCopy = Seconds(start);

    const std::string liteText = folder + "/sqlite.csv";
    start = Clock::now();
    {
        sqlite3_stmt* select = nullptr;
        Check(sqlite3_prepare_v2(lite, "SELECT name, count, ratio, born FROM s", -1, &select, nullptr), lite);
        std::ofstream out(liteText, std::ios::binary);
        std::string line;
        while (sqlite3_step(select) == SQLITE_ROW) {
            line = "\"";
            // Doubles each quote inside the quoted cell, so name "5", x is written as "name ""5"",
            // x".
            for (const char* p = reinterpret_cast<const char*>(sqlite3_column_text(select, 0)); *p; ++p) {
                line += *p;
                if (*p == '"') line += '"';
            }
            line += "\",";
            // Asking for a number column as text makes SQLite do the conversion, so a count of 14
            // arrives as the characters 14.
            line += reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            line += ',';
            line += reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
            line += ',';
            line += reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
            line += "\r\n";
            out << line;
        }
        sqlite3_finalize(select);
    }
    const double liteExport = Seconds(start);

    start = Clock::now();
    {
        std::ifstream in(liteText, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        const std::string data = all.str();
        sqlite3_stmt* add = nullptr;
        Check(sqlite3_prepare_v2(lite, "INSERT INTO i VALUES(?, ?, ?, ?)", -1, &add, nullptr), lite);
        Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
        size_t p = 0;
        std::vector<std::string> cells;
        // Each turn reads one record and leaves p on the first character of the next. The file
        // ends with a line break, so p then equals the size and no empty record follows.
        while (p < data.size()) {
            cells.clear();
            std::string cell;
            bool quoted = false;
            for (; p < data.size(); ++p) {
                const char c = data[p];
                if (quoted) {
                    // Inside quotes a doubled quote stands for one and both characters are
                    // consumed; a single one closes the quoted part.
                    if (c == '"' && p + 1 < data.size() && data[p + 1] == '"') {
                        cell += '"';
                        ++p;
                    } else if (c == '"') {
                        quoted = false;
                    } else {
                        cell += c;
                    }
                } else if (c == '"') {
                    quoted = true;
                } else if (c == ',') {
                    cells.push_back(cell);
                    cell.clear();
                } else if (c == '\r' || c == '\n') {
                    // CR LF counts as one line end. The break skips the loop's own increment, so p
                    // is moved past the line end here.
                    if (c == '\r' && p + 1 < data.size() && data[p + 1] == '\n') ++p;
                    ++p;
                    break;
                } else {
                    cell += c;
                }
            }
            // The last cell is ended by the line break and not by a comma, so it is still waiting
            // to be stored.
            cells.push_back(cell);
            // All four cells are bound as text, and the column types of table i turn 14 into an
            // integer and 0.375 into a real on insertion. The exporter above writes exactly four
            // cells a line, which this fixed count relies on.
            for (int k = 0; k < 4; ++k)
                sqlite3_bind_text(add, k + 1, cells[size_t(k)].c_str(), -1, SQLITE_TRANSIENT);
            Check(sqlite3_step(add), lite);
            sqlite3_reset(add);
        }
        Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
        sqlite3_finalize(add);
    }
    const double liteImport = Seconds(start);

    Report("stream copy / table copy", cursorCopy, liteCopy);
    Report("text export", cursorExport, liteExport);
    Report("text import", cursorImport, liteImport);
    std::printf("(stream %zu bytes, of the copy %.3f s saving it)\n", stream.size(), cursorSave);
    sqlite3_close(lite);
    // The cursors were made on this directory, so they are released before it is closed.
    source.reset();
    copy.reset();
    imported.reset();
    session->CloseDataDirectory(db);
    // A folder named on the command line keeps its files. The temporary one is emptied first
    // because rmdir only removes an empty directory.
    if (argc <= 2) {
        for (const char* name : {"/exchange.sqlite", "/export.csv", "/sqlite.csv", "/quarry.lck"})
            std::remove((folder + name).c_str());
        for (const char* table : {"/source", "/copy", "/imported"})
            for (const char* ext : {".dat", ".idx", ".blb"}) std::remove((folder + table + ext).c_str());
        rmdir(folder.c_str());
    }
    return 0;
}

// bench-libs: engine_core platform_os sqlite3 ZLIB::ZLIB
// Backup and restore of a database folder against SQLite's online backup of a
// database with the same rows, in one run: T tables of N records of one 32-bit
// integer; the engine writes its backup file raw and compressed (level 6) and
// restores each; SQLite copies its database into a backup file and back with
// sqlite3_backup_step(-1). Everything sits in the same scratch folder, in the
// page cache, so the figures compare the copying paths. The engine makes what it
// writes durable, so SQLite syncs too (synchronous=FULL on both ends); against
// the compressed backup, SQLite's backup file is also deflated by zlib at the
// same level 6 (and inflated again before the restore), written and synced.
//   bench_DatabaseBackup [records per table] [tables] [scratch folder]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"

namespace {

using namespace quarry;

constexpr uint16_t AmountOffset = 25;

TNewTableParams AmountTable() {
    TNewTableParams params;
    TFieldDefinition amount = EmptyFieldDefinition();
    amount.FieldNum = 1;
    amount.FieldName.Set("Amount");
    amount.DataType = ftInteger;
    amount.Offset = AmountOffset;
    SetFieldDataSize(amount);
    params.FieldDefinitions.push_back(amount);
    return params;
}

void FillTable(TDataTable& table, int32_t records) {
    TDataFile& data = table.DataFile();
    for (int32_t n = 1; n <= records; ++n) {
        TRecord* record = nullptr;
        table.GetRecord(nullptr, n, false, 0, record);
        record->SetStatus(0);
        record->SetOriginalNumber(n);
        record->SetID(data.GetNextRecordID());
        const int32_t value = n * 7919;
        record->Buffer()[AmountOffset] = 1;
        std::memcpy(record->Buffer() + AmountOffset + 1, &value, 4);
        data.IncRecordCount();
        table.PutRecord(record);
    }
    table.FlushBuffers(false, true, false, false, false);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Copies the main database of from into the main database of to.
void LiteCopy(sqlite3* from, sqlite3* to) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) Check(SQLITE_ERROR, to);
    Check(sqlite3_backup_step(backup, -1), to);
    Check(sqlite3_backup_finish(backup), to);
}

int64_t FileSize(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(0, FileSize(path))));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
    std::fclose(f);
    return bytes;
}

// Writes the bytes to path and makes them durable, as the engine's files are.
void WriteDurable(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size) || ::fsync(fd) != 0) std::exit(1);
    ::close(fd);
}

// zlib at level 6 over a whole file, into another; then back.
void DeflateFile(const std::string& from, const std::string& to) {
    std::vector<uint8_t> in = ReadAll(from);
    uLongf outSize = compressBound(uLong(in.size()));
    std::vector<uint8_t> out(outSize);
    if (compress2(out.data(), &outSize, in.data(), uLong(in.size()), 6) != Z_OK) std::exit(1);
    WriteDurable(to, out.data(), outSize);
}

void InflateFile(const std::string& from, const std::string& to, size_t size) {
    std::vector<uint8_t> in = ReadAll(from);
    std::vector<uint8_t> out(size);
    uLongf outSize = uLongf(size);
    if (uncompress(out.data(), &outSize, in.data(), uLong(in.size())) != Z_OK) std::exit(1);
    WriteDurable(to, out.data(), outSize);
}

void Report(const char* what, double engineSeconds, double liteSeconds, int64_t engineBytes, int64_t liteBytes) {
    std::printf("%-34s engine %8.3f s (%10lld bytes) | SQLite %8.3f s (%10lld bytes) | ratio %.2f\n", what,
                engineSeconds, static_cast<long long>(engineBytes), liteSeconds, static_cast<long long>(liteBytes),
                engineSeconds / liteSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t records = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int32_t tables = argc > 2 ? std::atoi(argv[2]) : 4;
    const std::string scratch = (argc > 3 ? std::string(argv[3]) : std::string("/tmp")) + "/bench_backup_" +
                                std::to_string(::getpid());
    const std::string folder = scratch + "/db";
    if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0) return 1;

    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& database = session->OpenDataDirectory("Bench", folder, false);
    std::vector<std::string> names;
    for (int32_t t = 0; t < tables; ++t) {
        names.push_back("table" + std::to_string(t));
        TDataTable& table = database.CreateDataTable(names.back(), AmountTable(), false);
        FillTable(table, records);
        database.CloseDataTable(table, {});
    }

    const std::string litePath = scratch + "/lite.db";
    const std::string liteBackup = scratch + "/lite.bak";
    sqlite3* lite = nullptr;
    Check(sqlite3_open(litePath.c_str(), &lite), lite);
    Check(sqlite3_exec(lite, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr),
          lite);
    for (const std::string& name : names) {
        Check(sqlite3_exec(lite, ("CREATE TABLE " + name + "(amount INTEGER)").c_str(), nullptr, nullptr, nullptr),
              lite);
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(lite, ("INSERT INTO " + name + " VALUES(?)").c_str(), -1, &insert, nullptr), lite);
        for (int32_t n = 1; n <= records; ++n) {
            sqlite3_bind_int(insert, 1, n * 7919);
            Check(sqlite3_step(insert), lite);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
    std::printf("%d tables of %d records, scratch %s\n", tables, records, scratch.c_str());

    // SQLite: into a backup file, then back.
    // The earlier peer first (the restore into a database that does not sync,
    // no compression), kept for comparison with older figures.
    const std::string liteOldBackup = scratch + "/lite-old.bak";
    auto t = std::chrono::steady_clock::now();
    sqlite3* liteOld = nullptr;
    Check(sqlite3_open(liteOldBackup.c_str(), &liteOld), liteOld);
    LiteCopy(lite, liteOld);
    const double liteOldBackupSeconds = Seconds(t);
    t = std::chrono::steady_clock::now();
    LiteCopy(liteOld, lite);
    const double liteOldRestoreSeconds = Seconds(t);
    sqlite3_close(liteOld);

    Check(sqlite3_exec(lite, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), lite);
    t = std::chrono::steady_clock::now();
    sqlite3* liteTarget = nullptr;
    Check(sqlite3_open(liteBackup.c_str(), &liteTarget), liteTarget);
    Check(sqlite3_exec(liteTarget, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), liteTarget);
    LiteCopy(lite, liteTarget);
    const double liteBackupSeconds = Seconds(t);
    t = std::chrono::steady_clock::now();
    LiteCopy(liteTarget, lite);
    const double liteRestoreSeconds = Seconds(t);
    sqlite3_close(liteTarget);
    const int64_t liteBytes = FileSize(liteBackup);
    // The same at level 6: the backup file deflated; inflated again, then copied back.
    const std::string liteDeflated = liteBackup + ".z", liteInflated = liteBackup + ".in";
    t = std::chrono::steady_clock::now();
    DeflateFile(liteBackup, liteDeflated);
    const double liteDeflateSeconds = Seconds(t);
    t = std::chrono::steady_clock::now();
    InflateFile(liteDeflated, liteInflated, size_t(liteBytes));
    sqlite3* liteFromZ = nullptr;
    Check(sqlite3_open(liteInflated.c_str(), &liteFromZ), liteFromZ);
    LiteCopy(liteFromZ, lite);
    sqlite3_close(liteFromZ);
    const double liteInflateRestoreSeconds = Seconds(t);
    const int64_t liteDeflatedBytes = FileSize(liteDeflated);

    for (uint8_t compression : {uint8_t(0), uint8_t(6)}) {
        const std::string backupName = scratch + "/engine" + std::to_string(compression) + ".bak";
        t = std::chrono::steady_clock::now();
        if (!database.Backup(backupName, "bench", compression, names, false, false)) return 1;
        const double backupSeconds = Seconds(t);
        t = std::chrono::steady_clock::now();
        if (!database.Restore(backupName, names, false, false)) return 1;
        const double restoreSeconds = Seconds(t);
        const std::string level = compression == 0 ? " raw" : " level 6";
        Report(("backup" + level + ", earlier peer").c_str(), backupSeconds, liteOldBackupSeconds,
               FileSize(backupName), liteBytes);
        Report(("restore" + level + ", earlier peer").c_str(), restoreSeconds, liteOldRestoreSeconds,
               FileSize(backupName), liteBytes);
        const bool z = compression != 0;
        Report(("backup" + level).c_str(), backupSeconds, liteBackupSeconds + (z ? liteDeflateSeconds : 0),
               FileSize(backupName), z ? liteDeflatedBytes : liteBytes);
        Report(("restore" + level).c_str(), restoreSeconds, z ? liteInflateRestoreSeconds : liteRestoreSeconds,
               FileSize(backupName), z ? liteDeflatedBytes : liteBytes);
    }
    sqlite3_close(lite);
    session->CloseDataDirectory(database);
    if (std::system(("rm -rf '" + scratch + "'").c_str()) != 0) return 1;
    return 0;
}

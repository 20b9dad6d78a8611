// Reads arbitrary bytes as a database backup: through the backup reader record
// by record (every stream restored into, or skipped over, an in-memory file),
// through the information query, and through a whole restore into the
// in-memory database. Engine errors and false results are the allowed
// outcomes; a stream that was read whole must have restored exactly its stored
// size, and the reader never moves past the end of the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/database/BackupFile.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/EngineFile.h"

namespace {

using namespace quarry;

struct TFuzzState {
    TQuarryEngineInstance Instance;
    TDataSession* Session = nullptr;
    TDataDirectory* Memory = nullptr;
    std::string BackupName;

    TFuzzState() {
        Instance.Engine().Initialize("quarry.lck");
        Instance.Engine().SetTransLockRetries(0);
        Session = Instance.Engine().StartDataSession();
        Memory = &Session->OpenDataDirectory("Memory", "", false);
        char folder[] = "/tmp/backup-fuzz-XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        BackupName = std::string(folder) + "/input.bak";
    }
};

TFuzzState* gState = nullptr;

void RemoveScratch() {
    if (gState == nullptr) return;
    std::remove(gState->BackupName.c_str());
    ::rmdir(gState->BackupName.substr(0, gState->BackupName.rfind('/')).c_str());
}

TFuzzState& State() {
    if (gState == nullptr) {
        gState = new TFuzzState;
        std::atexit(RemoveScratch);
    }
    return *gState;
}

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// One stream of the backup: restored into a memory file, or skipped.
void ReadStream(TEngineFile& backup, const TBackupFileEntry& entry, bool restore, int64_t backupSize) {
    if (restore) {
        TEngineFile target;
        target.SetInMemory(true);
        target.SetFileName("FuzzBackup/out.dat");
        target.CreateFile();
        target.CopyFrom(backup, int64_t(entry.FileSize), nullptr, nullptr, 10);
        if (target.GetSize() != int64_t(entry.FileSize)) Fail("a stream restored short or long");
        target.CloseFile();
        target.DeleteFile();
    } else {
        backup.SkipFrom(backup, int64_t(entry.FileSize));
    }
    if (backup.GetPos() > backupSize) Fail("read past the end of the backup");
}

void ReadRecords(const uint8_t* data, size_t size) {
    TEngineFile backup;
    backup.SetInMemory(true);
    backup.SetFileName("FuzzBackup/input.bak");
    backup.CreateFile();
    try {
        if (size > 0) backup.Write(data, int32_t(size));
        backup.Seek(0, SEEK_ORIGIN_START);
        TBackupReader reader(*CurrentDataEngine(), backup, "input.bak", "Memory");
        TBackupHeader header;
        reader.ReadHeader(header);
        for (size_t i = 0; i < header.TableNames.size(); ++i) {
            TBackupFileEntry entry;
            uint32_t blobFields = 0;
            std::string table;
            reader.ReadDataFileEntry(i, entry, blobFields, table);
            if (!IsBareTableName(table)) Fail("a table name with a path was accepted");
            const bool restore = i % 2 == 0;
            ReadStream(backup, entry, restore, int64_t(size));
            reader.ReadIndexFileEntry(entry);
            ReadStream(backup, entry, restore, int64_t(size));
            if (blobFields > 0) {
                reader.ReadBlobFileEntry(entry);
                ReadStream(backup, entry, !restore, int64_t(size));
            }
        }
    } catch (const EQuarryEngineError&) {
    }
    backup.CloseFile();
    backup.DeleteFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzState& state = State();
    ReadRecords(data, size);

    std::FILE* file = std::fopen(state.BackupName.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size) Fail("the input could not be written");
    std::fclose(file);
    std::string description;
    double when = 0;
    std::vector<std::string> tables;
    if (state.Memory->BackupInfo(state.BackupName, description, when, tables))
        for (const std::string& name : tables)
            if (!IsBareTableName(name)) Fail("the information query gave a name with a path");
    state.Memory->Restore(state.BackupName, tables, false, false);
    return 0;
}

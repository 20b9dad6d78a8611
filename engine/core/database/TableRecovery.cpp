// What a dead writer left beside a table, rolled back by whoever next opens
// or locks it: a flush journal (TableCommitUndo.h) or the mark of a commit
// record over several tables (CommitRecord.h).
//
// A journal or mark exists only while its writer holds the table's write lock
// (or the table exclusively), so one seen under any lock of the table was
// left by a writer that died. The work itself always runs under the write
// lock, so that two sessions never put the same bytes back at once.
#include <memory>

#include "engine/core/database/CommitRecord.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/database/TableCommitUndo.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

int64_t FileSizeOf(const std::string& path) {
    TEngineFile file;
    file.SetFileName(path);
    if (!file.Exists()) return -1;
    file.OpenFile();
    const int64_t size = file.GetSize();
    file.CloseFile();
    return size;
}

// The index and BLOB files that go with a data file of the same folder.
struct TMemberFiles {
    std::unique_ptr<TEngineFile> Files[3];
    std::vector<TEngineFile*> List() const { return {Files[0].get(), Files[1].get(), Files[2].get()}; }
};

void OpenMemberFiles(TDataEngine& engine, const std::string& dataPath, TMemberFiles& files) {
    const std::string extensions[3] = {engine.DataExtension(), engine.IndexExtension(), engine.BlobExtension()};
    for (int kind = 0; kind < 3; ++kind) {
        auto file = std::make_unique<TEngineFile>();
        file->SetFileName(ReplaceFileExt(dataPath, engine.DataExtension(), extensions[kind]));
        if (!file->Exists()) continue;
        file->OpenFile();
        files.Files[kind] = std::move(file);
    }
}

}  // namespace

bool TDataTable::RecoverDeadWriter() {
    if (FDataDirectory.InMemory() || FReadOnly || !TTableCommitUndo::JournalExists(JournalPath())) return false;
    const bool lockHere = FDataTableLocks && !FTableLock && !FDataTableLocks->Holds(lsWriteLocked);
    if (lockHere) FDataTableLocks->WriteLock(false);
    bool recovered = false;
    try {
        recovered = RecoverFoundJournal();
    } catch (...) {
        if (lockHere) FDataTableLocks->WriteUnlock(false);
        throw;
    }
    if (lockHere) FDataTableLocks->WriteUnlock(false);
    return recovered;
}

bool TDataTable::RecoverFoundJournal() {
    std::vector<uint8_t> bytes;
    if (!TTableCommitUndo::ReadJournalFile(JournalPath(), bytes)) return false;  // its writer finished meanwhile
    const bool durable = ForceBufferFlush();
    if (bytes.empty()) {
        // A writer killed between making its journal and filling it had not
        // begun to write the table.
        if (FileSizeOf(JournalPath()) == 0) {
            TTableCommitUndo::RemoveJournal(JournalPath(), durable);
            return false;
        }
        KeepDamagedAside(JournalPath());
        return false;
    }
    if (LooksLikeCommitMark(bytes.data(), bytes.size())) return RecoverCommitRecord(bytes);
    std::vector<TTableCommitUndo::TJournalEntry> entries;
    const std::vector<TEngineFile*> files = {FDataFile.get(), FIndexFile.get(),
                                             HasBlobFields() ? FBlobFile.get() : nullptr};
    if (!TTableCommitUndo::ParseJournal(bytes.data(), bytes.size(), 3, entries) ||
        !TTableCommitUndo::JournalFits(entries, files)) {
        KeepDamagedAside(JournalPath());
        return false;
    }
    TTableCommitUndo::ApplyJournal(entries, files);
    TTableCommitUndo::RemoveJournal(JournalPath(), durable);
    FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
    return true;
}

bool TDataTable::RecoverCommitRecord(const std::vector<uint8_t>& markBytes) {
    const bool durable = ForceBufferFlush();
    TCommitMark mark;
    if (!DecodeCommitMark(markBytes.data(), markBytes.size(), mark)) {
        KeepDamagedAside(JournalPath());
        return false;
    }
    const std::string folder = ExtractFilePath(FDataFile->FileName());
    const std::string recordPath = folder + mark.RecordFileName;
    std::vector<uint8_t> recordBytes;
    TCommitRecord record;
    const bool haveRecord = TTableCommitUndo::ReadJournalFile(recordPath, recordBytes);
    if (haveRecord && recordBytes.empty() && FileSizeOf(recordPath) == 0) {
        // Killed while making the record: no member was written yet.
        TTableCommitUndo::RemoveJournal(recordPath, durable);
        TTableCommitUndo::RemoveJournal(JournalPath(), durable);
        return false;
    }
    if (haveRecord && !DecodeCommitRecord(recordBytes.data(), recordBytes.size(), record)) {
        KeepDamagedAside(recordPath);
        TTableCommitUndo::RemoveJournal(JournalPath(), durable);
        return false;
    }
    const std::string ownName = ExtractFileName(FDataFile->FileName());
    bool member = false;
    if (haveRecord && record.CommitID == mark.CommitID)
        for (const TCommitMember& m : record.Members) member |= os::CompareNames(m.DataFileName, ownName) == 0;
    if (!member) {
        // The commit never began writing, or it held: nothing to put back.
        TTableCommitUndo::RemoveJournal(JournalPath(), durable);
        return false;
    }
    // Every member's journal must read before any is applied.
    std::vector<std::vector<TTableCommitUndo::TJournalEntry>> entries(record.Members.size());
    for (size_t i = 0; i < record.Members.size(); ++i) {
        const std::vector<uint8_t>& journal = record.Members[i].Journal;
        if (!TTableCommitUndo::ParseJournal(journal.data(), journal.size(), 3, entries[i])) {
            KeepDamagedAside(recordPath);
            TTableCommitUndo::RemoveJournal(JournalPath(), durable);
            return false;
        }
    }
    // The other members are written under their own write locks.
    std::vector<TDataTableLocks*> locked;
    auto unlockAll = [&] {
        for (TDataTableLocks* entry : locked) {
            try {
                entry->WriteUnlock(false);
            } catch (...) {
            }
        }
    };
    {
        rtl::TFinally unlock{unlockAll};
        TDataEngine& engine = DataEngine();
        for (size_t i = 0; i < record.Members.size(); ++i) {
            const std::string& name = record.Members[i].DataFileName;
            if (os::CompareNames(name, ownName) == 0) {
                TTableCommitUndo::ApplyJournal(entries[i], {FDataFile.get(), FIndexFile.get(),
                                                            HasBlobFields() ? FBlobFile.get() : nullptr});
                continue;
            }
            if (FDataDirectory.Locks()) {
                TDataTableLocks& entry = FDataDirectory.Locks()->AddDataTable(RemoveFileExt(name, engine.DataExtension()));
                if (!entry.Holds(lsWriteLocked)) {
                    entry.WriteLock(false);
                    locked.push_back(&entry);
                }
            }
            TMemberFiles files;
            OpenMemberFiles(engine, folder + name, files);
            TTableCommitUndo::ApplyJournal(entries[i], files.List());
        }
        // The record goes first: once it is gone the marks say nothing.
        TTableCommitUndo::RemoveJournal(recordPath, durable);
        for (const TCommitMember& m : record.Members) TTableCommitUndo::RemoveJournal(folder + m.DataFileName + "-journal");
    }
    FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
    return true;
}

void TDataTable::KeepDamagedAside(const std::string& path) {
    const std::string aside = TTableCommitUndo::KeepAside(path);
    FDataDirectory.LogMessage("The damaged journal " + path + " of the table " + ProperTableName() +
                              (aside.empty() ? std::string(" was removed") : " was kept as " + aside) +
                              "; the table may need a repair");
}

}  // namespace quarry

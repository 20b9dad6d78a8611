#include "engine/core/database/DataDirectoryLocks.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/LockFileList.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/BaseFile.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/TableFileIO.h"
#include "platform/os/OSLocale.h"
#include "platform/os/Sync.h"

namespace quarry {

namespace {

// The list locks always use these, whatever the engine's settings.
constexpr uint32_t ListLockRetries = 32768;
constexpr uint32_t ListLockWait = 3;

uint16_t RandomSlot() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 65534);
    return uint16_t(std::max(1, pick(generator)));
}

// Attempts and pause of Open: memory files are contended only inside the
// process and give way quickly; files on disk wait for another process.
struct TOpenRetries {
    uint32_t Count;
    uint32_t Pause;
};
TOpenRetries OpenRetries(bool inMemory) { return inMemory ? TOpenRetries{32768, 5} : TOpenRetries{10, 100}; }

// Failures that another opener causes for a moment: the file held
// exclusively while its creator writes it, the list write lock held.
bool PassingFailure(uint16_t code) { return code == QUARRY_OSEACCES || code == QUARRY_LOCKREADLOCK; }

}  // namespace

// ---------------------------------------------------------------- table entries

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& owner, int32_t tableID, const std::string& tableName)
    : FDataDirectoryLocks(owner), FTableID(tableID), FTableName(tableName.substr(0, 255)) {}

std::string TDataTableLocks::ProperDataDirectoryName() const { return FDataDirectoryLocks.ProperDataDirectoryName(); }

void TDataTableLocks::RaiseTableError(uint16_t code) const {
    TErrorContext context;
    context.TableName = FTableName;
    context.DatabaseName = ProperDataDirectoryName();
    FDataDirectoryLocks.DataEngine().RaiseError(code, context);
}

int64_t TDataTableLocks::TransByte() const { return FDataDirectoryLocks.DataEngine().TransLockByte() - FTableID; }

bool TDataTableLocks::ReadLock() {
    if (FLockStates & (lsReadLocked | lsWriteLocked | lsTransLocked)) return false;
    TDataEngine& engine = FDataDirectoryLocks.DataEngine();
    const int64_t base = engine.ReadLockByte() - int64_t(FTableID) * engine.ReadLockRange();
    if (!FDataDirectoryLocks.LockSlot(base, engine.ReadLockRetries(), engine.ReadLockWaitTime(), FReadLockSlot))
        RaiseTableError(QUARRY_READLOCK);
    AddState(lsReadLocked);
    return true;
}

void TDataTableLocks::ReadUnlock() {
    if (!Holds(lsReadLocked)) return;
    TDataEngine& engine = FDataDirectoryLocks.DataEngine();
    const int64_t base = engine.ReadLockByte() - int64_t(FTableID) * engine.ReadLockRange();
    if (!FDataDirectoryLocks.UnlockSlot(base, FReadLockSlot)) RaiseTableError(QUARRY_READUNLOCK);
    RemoveState(lsReadLocked);
}

// The tries of a table's write lock: the engine's, except for a session that
// serves a server's client, which waits no longer than that client's own lock
// settings allow: a writer blocked by another session's transaction is then
// answered within them instead of being held in the server for the engine's
// whole wait.
uint32_t TDataTableLocks::WriteLockRetries() const {
    TDataEngine& engine = FDataDirectoryLocks.DataEngine();
    const uint32_t retries = engine.WriteLockRetries();
    const TDataSession& session = FDataDirectoryLocks.DataDirectory().DataSession();
    if (session.ServerUser().empty()) return retries;
    const uint64_t budgetMs = uint64_t(session.LockRetries() + 1u) * session.LockWait();
    const uint64_t tries = budgetMs / std::max<uint32_t>(engine.WriteLockWaitTime(), 1);
    return uint32_t(std::clamp<uint64_t>(tries, 1, retries));
}

bool TDataTableLocks::WriteLock(bool transLock) {
    if (Holds(lsWriteLocked)) return false;
    TDataEngine& engine = FDataDirectoryLocks.DataEngine();
    bool result = false;
    if (transLock && !Holds(lsTransLocked)) {
        if (!FDataDirectoryLocks.LockBytes(TransByte(), 1, WriteLockRetries(), engine.WriteLockWaitTime()))
            RaiseTableError(QUARRY_WRITELOCK);
        AddState(lsTransLocked);
        result = true;
    }
    const int64_t offset = engine.WriteLockByte() - int64_t(FTableID) * engine.WriteLockRange();
    if (FDataDirectoryLocks.LockBytes(offset, engine.WriteLockRange(), WriteLockRetries(),
                                      engine.WriteLockWaitTime())) {
        AddState(lsWriteLocked);
        return result;
    }
    if (result) {
        FDataDirectoryLocks.UnlockBytes(TransByte(), 1);
        RemoveState(lsTransLocked);
    }
    RaiseTableError(QUARRY_WRITELOCK);
}

void TDataTableLocks::WriteUnlock(bool transUnlock) {
    if (!Holds(lsWriteLocked)) return;
    TDataEngine& engine = FDataDirectoryLocks.DataEngine();
    const int64_t offset = engine.WriteLockByte() - int64_t(FTableID) * engine.WriteLockRange();
    if (!FDataDirectoryLocks.UnlockBytes(offset, engine.WriteLockRange())) RaiseTableError(QUARRY_WRITEUNLOCK);
    RemoveState(lsWriteLocked);
    if (transUnlock && Holds(lsTransLocked)) {
        if (!FDataDirectoryLocks.UnlockBytes(TransByte(), 1)) RaiseTableError(QUARRY_WRITEUNLOCK);
        RemoveState(lsTransLocked);
    }
}

bool TDataTableLocks::TransLock() {
    if (Holds(lsTransLocked)) return false;
    TDataEngine& engine = FDataDirectoryLocks.DataEngine();
    if (!FDataDirectoryLocks.LockBytes(TransByte(), 1, engine.TransLockRetries(), engine.TransLockWaitTime()))
        FDataDirectoryLocks.RaiseDatabaseError(QUARRY_TRANSLOCK);
    AddState(lsTransLocked);
    return true;
}

void TDataTableLocks::TransUnlock() {
    if (!Holds(lsTransLocked)) return;
    if (!FDataDirectoryLocks.UnlockBytes(TransByte(), 1)) FDataDirectoryLocks.RaiseDatabaseError(QUARRY_TRANSUNLOCK);
    RemoveState(lsTransLocked);
}

// ---------------------------------------------------------------- the lock file

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory& owner) : FDataDirectory(owner) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
    try {
        FLockFile.CloseFile();
    } catch (...) {
        // closing gives the handle back whatever happens
    }
}

TDataEngine& TDataDirectoryLocks::DataEngine() const { return FLockFile.DataEngine(); }

std::string TDataDirectoryLocks::ProperDataDirectoryName() const { return FDataDirectory.ProperDataDirectoryName(); }

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t code) const {
    TErrorContext context;
    context.DatabaseName = ProperDataDirectoryName();
    DataEngine().RaiseError(code, context);
}

void TDataDirectoryLocks::RaiseDamagedList(uint16_t code) const {
    // The list only numbers the tables for the locks: with no process using
    // the folder the file can go, and the next opener builds it anew.
    TErrorContext context;
    context.TableName = FLockFile.FileName() + " - the lock file is damaged; it can be removed when no process uses the folder";
    context.Message = "The lock file can be removed when no process uses the folder";
    context.DatabaseName = ProperDataDirectoryName();
    DataEngine().RaiseError(code, context);
}

void TDataDirectoryLocks::Open() {
    FLockFile.SetFileName(FDataDirectory.Directory() + DataEngine().LockFileName());
    FLockFile.SetInMemory(FDataDirectory.InMemory());
    FLockFile.SetHidden(true);
    const TOpenRetries retries = OpenRetries(FDataDirectory.InMemory());
    for (uint32_t attempt = 0;; ++attempt) {
        // A file that cannot be made is an error at once; only another
        // opener's passing hold on the file is waited for.
        if (!FLockFile.Exists()) CreateNewLockFile();
        try {
            OpenExistingLockFile();
            return;
        } catch (const EQuarryEngineError& e) {
            if (FOpenRefused || !PassingFailure(e.ErrorCode) || attempt >= retries.Count) throw;
        }
        os::Sleep(retries.Pause);
    }
}

// True when this call made the file and wrote its first list; false when
// another opener made it first. The creator holds the file exclusively and the
// list write lock until the list is on disk; a failure removes the file again,
// so no half-written list is left behind.
bool TDataDirectoryLocks::CreateNewLockFile() {
    TDataEngine& engine = DataEngine();
    const bool inMemory = FDataDirectory.InMemory();
    // Exclusive creation: O_EXCL on disk (the temporary flag); in memory the
    // registry's section, held from the test to the creation, does the same.
    if (inMemory) engine.LockMemoryFileList();
    if (inMemory && FLockFile.Exists()) {
        engine.UnlockMemoryFileList();
        return false;
    }
    FLockFile.SetTemporary(!inMemory);
    try {
        FLockFile.CreateFile();
    } catch (const EQuarryEngineError&) {
        FLockFile.SetTemporary(false);
        if (inMemory) engine.UnlockMemoryFileList();
        if (FLockFile.Exists()) return false;
        throw;
    }
    // Not deleted when closed: the temporary flag only made the create exclusive.
    FLockFile.SetTemporary(false);
    if (FLockFile.BaseFile()) FLockFile.BaseFile()->SetTemporary(false);
    if (inMemory) engine.UnlockMemoryFileList();
    try {
        WriteLockList();
        try {
            FUpdateCount = 0;
            BuildTableLocks();
            WriteLockFile();
        } catch (...) {
            WriteUnlockList();
            throw;
        }
        WriteUnlockList();
        FLockFile.CloseFile();
    } catch (...) {
        ClearTableLocks();
        FUpdateCount = 0;
        FLockFile.CloseFile();
        try {
            FLockFile.DeleteFile();
        } catch (...) {
            // the error that stopped the creation is the one to report
        }
        throw;
    }
    return true;
}

void TDataDirectoryLocks::OpenExistingLockFile() {
    FLockFile.SetReadOnly(false);
    FLockFile.SetExclusive(false);
    FLockFile.OpenFile();
    // Only a lock file marked read-only makes a read-only database that locks
    // nothing. One that merely cannot be written here (no permission) may have
    // writers elsewhere, so reading it without locks is refused.
    FReadOnly = FLockFile.MarkedReadOnly();
    if (FLockFile.ReadOnly() && !FReadOnly) {
        FLockFile.CloseFile();
        FOpenRefused = true;
        TErrorContext context;
        context.TableName = FLockFile.FileName();
        context.DatabaseName = ProperDataDirectoryName();
        DataEngine().RaiseError(QUARRY_OSEACCES, context);
    }
    if (!FDataTableLocksList.empty()) return;  // this process built the list just now
    try {
        WriteUnwrittenList();
        ReadLockList();
        try {
            ReadLockFile();
        } catch (...) {
            ReadUnlockList();
            throw;
        }
        ReadUnlockList();
    } catch (...) {
        FLockFile.CloseFile();
        throw;
    }
}

// A lock file that is still empty once this opener holds it open has lost its
// maker: one that died before writing the list, or one whose share hold came
// too late because another opener got the file open first. Nobody can make it
// any more while it is open here, so the first list is written here, under the
// list write lock, unless another opener wrote it meanwhile.
void TDataDirectoryLocks::WriteUnwrittenList() {
    if (FReadOnly || FLockFile.GetSize() != 0) return;
    WriteLockList();
    try {
        if (FLockFile.GetSize() == 0) {
            FUpdateCount = 0;
            BuildTableLocks();
            WriteLockFile();
        }
    } catch (...) {
        ClearTableLocks();
        FUpdateCount = 0;
        try {
            WriteUnlockList();
        } catch (...) {
            // the first error is the one to report
        }
        throw;
    }
    WriteUnlockList();
}

void TDataDirectoryLocks::ReadLockFile() {
    if (FReadOnly) return;
    FLockFile.LockFile();
    try {
        TLockFileListHeader header{};
        const int64_t size = FLockFile.GetSize();
        if (size < int64_t(sizeof header)) RaiseDamagedList(QUARRY_READERR);  // cut inside its header
        ReadAt(FLockFile, 0, &header, sizeof header);
        if (header.UpdateCount == 0) RaiseDamagedList();  // never written so by a writer
        if (header.UpdateCount != FUpdateCount) {
            if (!ValidLockFileListSize(header.ListSize)) RaiseDamagedList();
            if (size < int64_t(LockFileListHeaderSize) + int64_t(header.ListSize) - 4) RaiseDamagedList(QUARRY_READERR);
            std::vector<uint8_t> entries(header.ListSize - 4);
            if (!entries.empty()) ReadAt(FLockFile, LockFileListHeaderSize, entries.data(), int32_t(entries.size()));
            std::vector<std::string> names;
            if (!DecodeLockFileEntries(entries.data(), entries.size(), names) ||
                names.size() < FDataTableLocksList.size())
                RaiseDamagedList();
            // Taken in only now that the whole list is read and checked.
            for (size_t i = FDataTableLocksList.size(); i < names.size(); ++i)
                FDataTableLocksList.push_back(std::make_unique<TDataTableLocks>(*this, int32_t(i + 1), names[i]));
            FUpdateCount = header.UpdateCount;
        }
    } catch (...) {
        FLockFile.UnlockFile();
        throw;
    }
    FLockFile.UnlockFile();
}

void TDataDirectoryLocks::WriteLockFile() {
    if (FReadOnly) return;
    std::vector<std::string> names;
    names.reserve(FDataTableLocksList.size());
    for (const auto& entry : FDataTableLocksList) names.push_back(entry->TableName());
    const std::vector<uint8_t> entries = EncodeLockFileEntries(names);
    TLockFileListHeader header{uint32_t(IncrementID(int32_t(FUpdateCount))), uint32_t(4 + entries.size())};
    FLockFile.LockFile();
    try {
        // Entries only grow, so the entries go first and the header last: a
        // write that fails part way leaves the old header over a whole list.
        if (!entries.empty()) WriteAt(FLockFile, LockFileListHeaderSize, entries.data(), int32_t(entries.size()));
        WriteAt(FLockFile, 0, &header, sizeof header);
        if (!FLockFile.Flush()) {
            TErrorContext context;
            context.TableName = FLockFile.FileName();
            DataEngine().RaiseError(QUARRY_WRITEERR, context);
        }
    } catch (...) {
        FLockFile.UnlockFile();
        throw;
    }
    FLockFile.UnlockFile();
    FUpdateCount = header.UpdateCount;
}

void TDataDirectoryLocks::BuildTableLocks() {
    ClearTableLocks();
    std::vector<std::string> names;
    FDataDirectory.ListTableNames(names);
    for (const std::string& name : names) {
        if (FDataTableLocksList.size() == MaxLockFileTables) break;
        FDataTableLocksList.push_back(
            std::make_unique<TDataTableLocks>(*this, int32_t(FDataTableLocksList.size() + 1), name));
    }
}

void TDataDirectoryLocks::ClearTableLocks() { FDataTableLocksList.clear(); }

int32_t TDataDirectoryLocks::FindDataTable(const std::string& tableName) const {
    for (size_t i = 0; i < FDataTableLocksList.size(); ++i)
        if (os::CompareNames(FDataTableLocksList[i]->TableName(), tableName) == 0) return int32_t(i);
    return -1;
}

void TDataDirectoryLocks::CheckTableLimit() const {
    if (FDataTableLocksList.size() >= MaxLockFileTables) RaiseDatabaseError(QUARRY_DATABASEFULL);
}

TDataTableLocks& TDataDirectoryLocks::AddDataTable(const std::string& tableName) {
    WriteLockList();
    try {
        ReadLockFile();
        int32_t index = FindDataTable(tableName);
        if (index < 0) {
            CheckTableLimit();
            FDataTableLocksList.push_back(
                std::make_unique<TDataTableLocks>(*this, int32_t(FDataTableLocksList.size() + 1), tableName));
            try {
                WriteLockFile();
            } catch (...) {
                FDataTableLocksList.pop_back();
                throw;
            }
            index = int32_t(FDataTableLocksList.size() - 1);
        }
        WriteUnlockList();
        return *FDataTableLocksList[size_t(index)];
    } catch (...) {
        try {
            WriteUnlockList();
        } catch (...) {
            // the first error is the one to report
        }
        throw;
    }
}

void TDataDirectoryLocks::TransLockDataDirectory() {
    TDataEngine& engine = DataEngine();
    if (!LockBytes(engine.TransLockByte() - engine.TransLockRange(), engine.TransLockRange(),
                   engine.TransLockRetries(), engine.TransLockWaitTime()))
        RaiseDatabaseError(QUARRY_TRANSLOCK);
    for (auto& entry : FDataTableLocksList) entry->AddState(lsTransLocked);
}

void TDataDirectoryLocks::TransUnlockDataDirectory() {
    TDataEngine& engine = DataEngine();
    if (!UnlockBytes(engine.TransLockByte() - engine.TransLockRange(), engine.TransLockRange()))
        RaiseDatabaseError(QUARRY_TRANSUNLOCK);
    for (auto& entry : FDataTableLocksList) entry->RemoveState(lsTransLocked);
}

void TDataDirectoryLocks::TransWriteLockDataDirectory() {
    TDataEngine& engine = DataEngine();
    if (!LockBytes(engine.WriteLockByte() - engine.TransWriteLockRange(), engine.TransWriteLockRange(),
                   engine.WriteLockRetries(), engine.WriteLockWaitTime()))
        RaiseDatabaseError(QUARRY_TRANSLOCK);
    for (auto& entry : FDataTableLocksList) entry->AddState(lsWriteLocked);
}

void TDataDirectoryLocks::TransWriteUnlockDataDirectory() {
    TDataEngine& engine = DataEngine();
    if (!UnlockBytes(engine.WriteLockByte() - engine.TransWriteLockRange(), engine.TransWriteLockRange()))
        RaiseDatabaseError(QUARRY_TRANSUNLOCK);
    for (auto& entry : FDataTableLocksList) entry->RemoveState(lsWriteLocked);
}

void TDataDirectoryLocks::ReadLockList() {
    if (!LockSlot(DataEngine().FileLockByte() - DataEngine().FileLockRange(), ListLockRetries, ListLockWait, FLockSlot))
        RaiseDatabaseError(QUARRY_LOCKREADLOCK);
}

void TDataDirectoryLocks::ReadUnlockList() {
    if (!UnlockSlot(DataEngine().FileLockByte() - DataEngine().FileLockRange(), FLockSlot))
        RaiseDatabaseError(QUARRY_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::WriteLockList() {
    if (!LockBytes(DataEngine().FileLockByte() - DataEngine().FileLockRange(), DataEngine().FileLockRange(),
                   ListLockRetries, ListLockWait))
        RaiseDatabaseError(QUARRY_LOCKWRITELOCK);
}

void TDataDirectoryLocks::WriteUnlockList() {
    if (!UnlockBytes(DataEngine().FileLockByte() - DataEngine().FileLockRange(), DataEngine().FileLockRange()))
        RaiseDatabaseError(QUARRY_LOCKWRITEUNLOCK);
}

bool TDataDirectoryLocks::LockSlot(int64_t base, uint32_t retries, uint32_t waitTime, uint16_t& slot) {
    slot = RandomSlot();
    if (FReadOnly) return true;
    for (uint32_t failures = 0;;) {
        if (FLockFile.LockRegion(base + slot - 1, 1, true)) return true;
        if (++failures > retries) return false;
        slot = RandomSlot();
        os::Sleep(waitTime);
    }
}

bool TDataDirectoryLocks::UnlockSlot(int64_t base, uint16_t slot) {
    if (FReadOnly) return true;
    return FLockFile.LockRegion(base + slot - 1, 1, false);
}

bool TDataDirectoryLocks::LockBytes(int64_t offset, int64_t length, uint32_t retries, uint32_t waitTime) {
    if (FReadOnly) return true;
    for (uint32_t failures = 0;;) {
        if (FLockFile.LockRegion(offset, length, true)) return true;
        if (++failures > retries) return false;
        os::Sleep(waitTime);
    }
}

bool TDataDirectoryLocks::UnlockBytes(int64_t offset, int64_t length) {
    if (FReadOnly) return true;
    return FLockFile.LockRegion(offset, length, false);
}

}  // namespace quarry

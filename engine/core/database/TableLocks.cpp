// The shared table's record, table and semaphore locks on its data file, its
// read and write locks in the lock file, and its part in transactions.
#include <algorithm>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/database/TableCommitUndo.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "platform/os/FileNames.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Sync.h"

namespace quarry {

bool TDataTable::DataFileLock(int64_t offset, int64_t length, bool lockIt) {
    return FDataFile->LockRegion(offset, length, lockIt);
}

int64_t TDataTable::RecordLockOffset(int32_t record) const { return DataEngine().RecordLockByte() - record; }

// At most LockRetries + 1 attempts, LockWait ms apart; betweenTries runs
// around each pause (it may be empty).
bool TDataTable::RetryLock(const std::function<bool()>& attempt, const std::function<void()>& betweenTries) {
    const uint32_t retries = DataSession().LockRetries();
    for (uint32_t failures = 0;;) {
        if (attempt()) return true;
        if (++failures > retries) return false;
        if (betweenTries) betweenTries();
        os::Sleep(DataSession().LockWait());
    }
}

void TDataTable::GrowRecordLocks(int32_t recordNum) {
    if (recordNum > FRecordLocks.BitCount()) FRecordLocks.SetBitCount(recordNum);
    if (recordNum > FTransactionRecordLocks.BitCount()) FTransactionRecordLocks.SetBitCount(recordNum);
}

// Slots whose locks one block takes.
constexpr int32_t LockAheadRecords = 256;

bool TDataTable::LockAheadCovers(int32_t recordNum) const {
    auto it = std::upper_bound(FLocksAhead.begin(), FLocksAhead.end(), recordNum,
                               [](int32_t n, const TLockAheadBlock& b) { return n < b.First; });
    return it != FLocksAhead.begin() && std::prev(it)->Last >= recordNum;
}

bool TDataTable::TakeLockAhead(int32_t recordNum) {
    if (!FInTransaction || FDataDirectory.InMemory() || !FDataTableLocks || !FDataTableLocks->Holds(lsTransLocked) ||
        !FDataFile->IsOpen() || recordNum <= FDataFile->IOBlocksUsed())
        return false;
    auto next = std::upper_bound(FLocksAhead.begin(), FLocksAhead.end(), recordNum,
                                 [](int32_t n, const TLockAheadBlock& b) { return n < b.First; });
    int64_t last = std::min<int64_t>(int64_t(recordNum) + LockAheadRecords - 1, DataEngine().RecordLockRange());
    if (next != FLocksAhead.end()) last = std::min<int64_t>(last, int64_t(next->First) - 1);
    if (last <= recordNum) return false;
    // Record N locks the byte RecordLockByte - N: the block's bytes ascend
    // from the lock of its last record.
    if (!DataFileLock(RecordLockOffset(int32_t(last)), last - recordNum + 1, true)) return false;
    FLocksAhead.insert(next, TLockAheadBlock{recordNum, int32_t(last)});
    return true;
}

void TDataTable::ReleaseLocksAhead() {
    std::vector<TLockAheadBlock> blocks;
    blocks.swap(FLocksAhead);
    bool released = true;
    for (const TLockAheadBlock& block : blocks) {
        for (int32_t n = block.First; n <= block.Last;) {
            if (CheckForRecordLock(n)) {
                ++n;  // held past the transaction: stays locked
                continue;
            }
            int32_t end = n;
            while (end < block.Last && !CheckForRecordLock(end + 1)) ++end;
            released = FDataFile->UnlockRegionPart(RecordLockOffset(end), int64_t(end) - n + 1) && released;
            for (int32_t k = n; k <= end && k <= FTransactionRecordLocks.BitCount(); ++k)
                FTransactionRecordLocks.ClearBit(k);
            n = end + 1;
        }
    }
    if (!released) RaiseTableError(QUARRY_UNLOCKFAILED);
}

bool TDataTable::LockRecord(int32_t recordToLock) {
    if (FTableLock || FTransactionTableLock) return false;
    if (recordToLock <= 0 || CheckForRecordLock(recordToLock)) RaiseTableError(QUARRY_RECLOCKFAILED);
    bool changed = false;
    if (!CheckForTransactionRecordLock(recordToLock) && !LockAheadCovers(recordToLock)) {
        const bool readLockHere = !StrictChangeDetection() && FDataTableLocks &&
                                  !FDataTableLocks->Holds(lsReadLocked);
        if (!StrictChangeDetection()) changed = ReadLockTable();
        const bool granted = RetryLock(
            [&] { return TakeLockAhead(recordToLock) || DataFileLock(RecordLockOffset(recordToLock), 1, true); },
                                       [&] {
                                           if (!readLockHere) return;
                                           ReadUnlockTable();
                                           changed = ReadLockTable() || changed;
                                       });
        if (!granted) {
            if (readLockHere) ReadUnlockTable();
            RaiseTableError(QUARRY_RECLOCKFAILED);
        }
    }
    GrowRecordLocks(recordToLock);
    FRecordLocks.SetBit(recordToLock);
    FTransactionRecordLocks.ClearBit(recordToLock);
    return changed;
}

void TDataTable::UnlockRecord(int32_t recordToUnlock) {
    if (FTableLock || FTransactionTableLock) return;
    if (recordToUnlock <= 0 ||
        (!CheckForRecordLock(recordToUnlock) && !CheckForTransactionRecordLock(recordToUnlock)))
        RaiseTableError(QUARRY_UNLOCKFAILED);
    if (FInTransaction) {
        GrowRecordLocks(recordToUnlock);
        FTransactionRecordLocks.SetBit(recordToUnlock);
    } else {
        // A part of a block taken ahead, or a lock of its own.
        if (!FDataFile->UnlockRegionPart(RecordLockOffset(recordToUnlock), 1)) RaiseTableError(QUARRY_UNLOCKFAILED);
        FTransactionRecordLocks.ClearBit(recordToUnlock);
    }
    FRecordLocks.ClearBit(recordToUnlock);
}

// The record locks a transaction kept are given back when it ends: a run of
// consecutive record numbers (the records a transaction appended) is one span
// of bytes, released in one call instead of one call per record. The same
// bytes are released at the same point; only this table holds them, since
// the process refuses a lock that overlaps one of its own.
void TDataTable::UnlockAll(bool transactionLocks) {
    TDataBitmap& set = transactionLocks ? FTransactionRecordLocks : FRecordLocks;
    const bool releaseRuns = transactionLocks && !FInTransaction && !FTableLock && !FTransactionTableLock;
    if (transactionLocks && !FInTransaction && !FLocksAhead.empty()) ReleaseLocksAhead();
    int32_t record = 0;
    while (set.NextBitSet(record)) {
        int32_t last = record;
        if (releaseRuns)
            while (last < set.BitCount() && set.BitSet(last + 1)) ++last;
        if (last == record) {
            UnlockRecord(record);
            continue;
        }
        // Record N locks the byte RecordLockByte - N: the run's bytes ascend
        // from the lock of its last record.
        if (!FDataFile->UnlockRegionSpan(RecordLockOffset(last), int64_t(last) - record + 1))
            RaiseTableError(QUARRY_UNLOCKFAILED);
        for (int32_t n = record; n <= last; ++n) {
            set.ClearBit(n);
            FRecordLocks.ClearBit(n);
        }
        record = last;
    }
    if (transactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

bool TDataTable::LockTable() {
    if (FTableLock || FRecordLocks.TotalBitsSet() > 0 || FTransactionRecordLocks.TotalBitsSet() > 0)
        RaiseTableError(QUARRY_LOCKED);
    bool changed = false;
    if (!FTransactionTableLock) {
        const int64_t range = DataEngine().RecordLockRange();
        if (!RetryLock([&] { return DataFileLock(DataEngine().RecordLockByte() - range, range, true); }, {}))
            RaiseTableError(QUARRY_LOCKED);
        try {
            changed = RecoverDeadWriter();
        } catch (...) {
            DataFileLock(DataEngine().RecordLockByte() - range, range, false);
            throw;
        }
        if (!changed && FDataTableLocks && FDataTableLocks->LockStates() == 0) changed = PerformChangeDetection();
    }
    FTableLock = true;
    return changed;
}

void TDataTable::UnlockTable() {
    if (!FTableLock && !FTransactionTableLock) RaiseTableError(QUARRY_UNLOCKFAILED);
    if (FInTransaction) {
        FTransactionTableLock = true;
    } else {
        const int64_t range = DataEngine().RecordLockRange();
        if (!DataFileLock(DataEngine().RecordLockByte() - range, range, false)) RaiseTableError(QUARRY_UNLOCKFAILED);
        FTransactionTableLock = false;
    }
    FTableLock = false;
}

bool TDataTable::LockSemaphore(int32_t semaphoreToLock) {
    if (semaphoreToLock < 1 || semaphoreToLock > DataEngine().SemaphoreLockRange()) return false;
    const int64_t offset = DataEngine().SemaphoreLockByte() - semaphoreToLock;
    if (!RetryLock([&] { return DataFileLock(offset, 1, true); }, {})) return false;
    FSemaphoreLocks.SetBit(semaphoreToLock);
    return true;
}

bool TDataTable::UnlockSemaphore(int32_t semaphoreToUnlock) {
    if (semaphoreToUnlock < 1 || semaphoreToUnlock > DataEngine().SemaphoreLockRange()) return false;
    // Sessions of one process share the file's handle: only a semaphore this
    // table holds is given back, never another session's.
    if (!FSemaphoreLocks.BitSet(semaphoreToUnlock)) return false;
    if (!DataFileLock(DataEngine().SemaphoreLockByte() - semaphoreToUnlock, 1, false)) return false;
    FSemaphoreLocks.ClearBit(semaphoreToUnlock);
    return true;
}

void TDataTable::UnlockAllSemaphores() {
    int32_t semaphore = 0;
    while (FSemaphoreLocks.NextBitSet(semaphore)) UnlockSemaphore(semaphore);
}

// Every lock that lets this session read or write the table first rolls back
// what a dead writer left (TableRecovery.cpp), so that nobody reads or builds
// on its half-written bytes; a rollback counts as a change by another session.
bool TDataTable::ReadLockTable() {
    if (!FDataTableLocks || FTableLock) return false;
    if (!FDataTableLocks->ReadLock()) return false;
    if (!FDataDirectory.InMemory() && !FReadOnly && JournalLeft()) {
        // The rollback writes: under the write lock, not beside other readers.
        FDataTableLocks->ReadUnlock();
        RecoverDeadWriter();
        FDataTableLocks->ReadLock();
        PerformChangeDetection();
        return true;
    }
    return PerformChangeDetection();
}

bool TDataTable::JournalLeft() {
    if (FJournalOf != FDataFile->FileName()) {
        FJournalOf = FDataFile->FileName();
        FJournalName = JournalPath();
        // Spelled as the registry hands it to the disk: without outer blanks.
        const size_t first = FJournalName.find_first_not_of(' ');
        const size_t last = FJournalName.find_last_not_of(' ');
        FJournalNative = first == std::string::npos
                             ? std::string()
                             : os::AnsiToNativeName(FJournalName.substr(first, last - first + 1));
        FJournalFolderSeen = false;
    }
    if (FJournalFolderSeen && !FJournalNative.empty()) {
        // A journal this process holds counts as there; else the one stat
        // answers, as long as it answers at all.
        if (DataEngine().FileRegistry().NameRegistered(FJournalName)) return true;
        os::TFileStat stat;
        if (os::FileSystem().Stat(FJournalNative, stat, true)) {
            if (stat.Kind == os::TFileKind::Missing) return false;
            return stat.Kind != os::TFileKind::Folder;
        }
    }
    const bool there = TTableCommitUndo::JournalExists(FJournalName);
    if (!there && !FJournalFolderSeen) {
        // The folder as written, looked at once: a missing journal is then
        // missing under every spelling.
        const size_t slash = FJournalNative.find_last_of('/');
        os::TFileStat folder;
        FJournalFolderSeen = slash != std::string::npos && slash > 0 && slash + 1 < FJournalNative.size() &&
                             os::FileSystem().Stat(FJournalNative.substr(0, slash), folder, true) &&
                             folder.Kind == os::TFileKind::Folder;
    }
    return there;
}

bool TDataTable::UnchangedWithoutLock() {
    if (FDataDirectory.InMemory() || !FDataTableLocks || FDataTableLocks->LockStates() != 0 || FTableLock ||
        FTransactionTableLock || FInTransaction || FNeedsRepair || FExclusive)
        return false;
    if (!FDataFile->IsOpen() || FDataFile->Header().IsDirty || FDataFile->WriteQueueLength() != 0 ||
        FIndexFile->WriteQueueLength() != 0 || FBlobFile->WriteQueueLength() != 0)
        return false;
    return FDataFile->StampOnDiskUnchanged();
}

void TDataTable::ReadUnlockTable() {
    if (FDataTableLocks && !FTableLock) FDataTableLocks->ReadUnlock();
}

bool TDataTable::WriteLockTable() {
    if (!FDataTableLocks || FTableLock) return false;
    const bool heldBefore = FDataTableLocks->Holds(lsWriteLocked);
    const bool taken = FDataTableLocks->WriteLock(!FInTransaction);
    // Inside a transaction too: the write lock is newly taken, and a writer
    // that died during its flush may have left its journal.
    if (!heldBefore) {
        bool recovered = false;
        try {
            recovered = RecoverDeadWriter();
        } catch (...) {
            FDataTableLocks->WriteUnlock(!FInTransaction);
            throw;
        }
        if (recovered) {
            // Changes of the transaction made before are gone with the caches:
            // the files now hold what they held before the dead writer.
            return true;
        }
    }
    return taken && PerformChangeDetection();
}

void TDataTable::WriteUnlockTable() {
    if (FDataTableLocks && !FTableLock) FDataTableLocks->WriteUnlock(!FInTransaction);
}

// ---- transactions ----

// An exclusive table's caches keep every buffer while a transaction is open
// instead of writing one out to make room, so that no change of the
// transaction reaches the files before its commit.
void TDataTable::SetCachesKeepEverything(bool value) {
    if (!FExclusive) return;
    FDataFile->SetBufferAll(value);
    FIndexFile->SetBufferAll(value);
    FBlobFile->SetBufferAll(value);
}

void TDataTable::StartTransaction(bool restricted) {
    if (FReadOnly || FInTransaction) return;
    if (FExclusive) FlushBuffers(false, false, false, false, false);
    if (FDataTableLocks) {
        if (restricted) {
            if (FDataTableLocks->TransLock()) PerformChangeDetection();
        } else {
            FDataTableLocks->AddState(lsTransLocked);
            PerformChangeDetection();
        }
        // No other writer can begin now; one that died before may have left
        // its journal, which the transaction must not write on top of.
        try {
            RecoverDeadWriter();
        } catch (...) {
            if (restricted) FDataTableLocks->TransUnlock();
            throw;
        }
    }
    FInTransaction = true;
    SetCachesKeepEverything(true);
}

void TDataTable::CommitTransaction(bool forceFlush, bool releaseLocks, bool restricted) {
    PrepareCommit(restricted);
    WriteCommit(forceFlush, restricted);
    FinishCommit(releaseLocks, restricted);
}

void TDataTable::PrepareCommit(bool restricted) {
    FCommitWritten = false;
    FCommitPrepared = false;
    FCommitUnderRecord = false;
    if (FReadOnly || !FInTransaction) return;
    CheckNotNeedingRepair();
    const bool lockHere = restricted && FDataTableLocks;
    if (lockHere) FDataTableLocks->WriteLock(false);  // a failure leaves the transaction as it was
    try {
        auto undo = std::make_unique<TTableCommitUndo>();
        if (FDataFile->IsOpen()) undo->Capture(*FDataFile);
        if (FIndexFile->IsOpen()) undo->Capture(*FIndexFile);
        if (HasBlobFields() && FBlobFile->IsOpen()) undo->Capture(*FBlobFile);
        FCommitUndo = std::move(undo);
    } catch (...) {
        if (lockHere) ReleaseCommitWriteLock();
        throw;
    }
    FCommitPrepared = true;
}

bool TDataTable::CommitWritesBlocks() const {
    return FCommitPrepared && FCommitUndo && FCommitUndo->AnythingQueued() && !FDataDirectory.InMemory();
}

std::vector<uint8_t> TDataTable::CommitJournalBytes() const {
    return FCommitUndo ? FCommitUndo->JournalBytes() : std::vector<uint8_t>();
}

void TDataTable::ReleaseCommitWriteLock() noexcept {
    if (!FDataTableLocks || !FDataTableLocks->Holds(lsWriteLocked)) return;
    try {
        FDataTableLocks->WriteUnlock(false);
    } catch (...) {
    }
}

void TDataTable::WriteCommit(bool forceFlush, bool restricted, bool underCommitRecord) {
    if (!FCommitPrepared) return;
    FCommitPrepared = false;
    FCommitUnderRecord = underCommitRecord;
    FInTransaction = false;
    try {
        FlushBuffers(false, false, false, false, forceFlush);
    } catch (...) {
        FInTransaction = true;
        FCommitWritten = true;
        FCommitUnderRecord = false;
        UndoCommit();
        if (restricted && FDataTableLocks) ReleaseCommitWriteLock();
        throw;
    }
    FInTransaction = true;
    FCommitWritten = true;
    FCommitUnderRecord = false;
}

void TDataTable::AbandonCommit(bool restricted) noexcept {
    if (!FCommitPrepared) return;
    FCommitPrepared = false;
    FCommitUndo.reset();
    if (restricted) ReleaseCommitWriteLock();
}

void TDataTable::UndoCommit() {
    if (!FCommitWritten) return;
    FCommitWritten = false;
    try {
        if (FCommitUndo) FCommitUndo->Restore();
    } catch (...) {
        // The files could not be put back: the table holds part of the
        // commit on disk and says so until it is repaired.
        FNeedsRepair = true;
    }
    FCommitUndo.reset();
    // A restricted transaction's table holds its own write lock for the
    // commit; a database-wide one holds the database's instead.
    if (FDataDirectory.RestrictedTransaction() && FDataTableLocks && FDataTableLocks->Holds(lsWriteLocked)) {
        try {
            FDataTableLocks->WriteUnlock(false);
        } catch (...) {
        }
    }
}

void TDataTable::FinishCommit(bool releaseLocks, bool restricted) {
    if (!FCommitWritten) return;
    FCommitWritten = false;
    FCommitUndo.reset();
    if (restricted && FDataTableLocks) FDataTableLocks->WriteUnlock(false);
    if (FDataFile->IsOpen()) FDataFile->AdjustBuffers();
    if (FIndexFile->IsOpen()) FIndexFile->AdjustBuffers();
    if (HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->AdjustBuffers();
    if (!releaseLocks) return;
    FInTransaction = false;
    SetCachesKeepEverything(false);
    if (restricted && FDataTableLocks) FDataTableLocks->TransUnlock();
    UnlockAll(true);
}

void TDataTable::RollbackTransaction(bool restricted) {
    if (FReadOnly || !FInTransaction) return;
    FInTransaction = false;
    SetCachesKeepEverything(false);
    FreeBuffers({.AdjustBuffers = true, .ReadHeaders = true});
    UnlockAll(true);
    if (restricted && FDataTableLocks) FDataTableLocks->TransUnlock();
    // What a failed commit could not take back is still on disk.
    CheckNotNeedingRepair();
}

}  // namespace quarry

// Record, table and semaphore locks of a cursor, the read and write locks of
// the table's lock file, the re-synchronising that follows when they show
// another writer's change, the flush after each write and the table figures.
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"

namespace quarry {

uint8_t* TDataCursor::WriteKey(size_t set, uint8_t indexPos) {
    std::vector<uint8_t>& pool = FWriteKeys[set];
    // One slot for each index position from 0 to IndexCount, so three indexes need four slots.
    // Growing the pool clears every key in the set and may move it, which makes pointers returned
    // earlier invalid.
    const size_t needed = (size_t(FDataTable->IndexCount()) + 1) * MaxKeyBufferSize;
    if (pool.size() < needed) pool.assign(needed, 0);
    return pool.data() + size_t(indexPos) * MaxKeyBufferSize;
}

// key: the current key as it was before the cursor's own write switched
// indexes (the switch forgets the leaf); nullptr re-finds the current key.
void TDataCursor::ResynchPosition(const std::vector<uint8_t>* key) {
    ResolvePendingReposition();
    // The flags are saved after the pending reposition has settled them and before the moves below
    // change them. Both set means there is no current record, so its buffer is cleared and nothing
    // is sought.
    const bool bof = FBOF, eof = FEOF;
    if (bof && eof) {
        std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
        return;
    }
    if (IsPhysicalNavigation()) {
        RepositionPhysical();
        // The old flags come back only if a record was found; otherwise the cursor stays marked as
        // empty.
        if (!(FBOF && FEOF)) {
            FBOF = bof;
            FEOF = eof;
        }
    } else if (bof) {
        // A cursor that stood before the first record should still do so after a change, even if
        // another record is now first. MoveToFirst lands on that record, so the flag is set again
        // by hand; the end of the table is handled the same way below.
        if (MoveToFirst()) {
            FBOF = true;
            FEOF = false;
        }
    } else if (eof) {
        if (MoveToLast()) {
            FEOF = true;
            FBOF = false;
        }
    } else if (RecordCount() == 0) {
        ClearPosition();
    } else if (key && !key->empty()) {
        SeekKey(key->data(), true, true);
    } else {
        RepositionCurrentRecord();
    }
    RefreshCurrentRecord(0);
    if (FBOF && FEOF) FCurRecordNumber = 0;
}

void TDataCursor::ReviewCurrentRecord() {
    ResynchPosition();
    if (!(FBOF && FEOF)) VerifyCurrentRecord(DirectionForward);
}

void TDataCursor::ResynchAfterLock(bool changed) {
    // Change detection runs only when the lock itself reported no change. If neither sees one, the
    // position is left alone.
    if (!changed && !PerformChangeDetection()) return;
    // The order matters: the stamps are taken over first so that this change is not detected a
    // second time, and range and filters are renewed before ResynchPosition moves the cursor by
    // them.
    SynchLastUpdateStamps();
    RefreshRangeAndFilters();
    ResynchPosition();
}

void TDataCursor::LockRecord(int32_t recordToLock) {
    if (FExclusive || FMarkedReadOnly) return;
    // Zero stands for the current record. The number is fixed before locking, since the
    // resynchronising afterwards may move the cursor to another one.
    if (recordToLock == 0) recordToLock = FCurRecordNumber;
    ResynchAfterLock(FDataTable->LockRecord(recordToLock));
}

void TDataCursor::UnlockRecord(int32_t recordToUnlock, bool noRemoteCall) {
    if (FExclusive || FMarkedReadOnly) return;
    if (recordToUnlock == 0) recordToUnlock = FCurRecordNumber;
    // noRemoteCall drops the request to the server altogether; it has no effect on a local table.
    if (FRemote) return noRemoteCall ? void() : FRemote->UnlockRecord(recordToUnlock);
    FDataTable->UnlockRecord(recordToUnlock);
}

bool TDataCursor::RecordIsLocked() const {
    if (FRemote) return FIsOpen && FRemote->RecordLocked(FCurRecordNumber);
    return FIsOpen && FDataTable->RecordIsLocked(FCurRecordNumber);
}

void TDataCursor::LockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    if (FRemote) return FRemote->LockTable();
    ResynchAfterLock(FDataTable->LockTable());
}

void TDataCursor::UnlockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    if (FRemote) return FRemote->UnlockTable();
    FDataTable->UnlockTable();
}

bool TDataCursor::TableIsLocked() const {
    if (FRemote) return FIsOpen && FRemote->TableLocked();
    return FIsOpen && FDataTable->TableIsLocked();
}
bool TDataCursor::LockSemaphore(int32_t semaphoreToLock) {
    // Semaphores are passed on even for an exclusive or read-only cursor, where the record and
    // table locks do nothing.
    if (FRemote) return FRemote->Remote().LockSemaphore(semaphoreToLock);
    return FDataTable->LockSemaphore(semaphoreToLock);
}
bool TDataCursor::UnlockSemaphore(int32_t semaphoreToUnlock) {
    if (FRemote) return FRemote->Remote().UnlockSemaphore(semaphoreToUnlock);
    return FDataTable->UnlockSemaphore(semaphoreToUnlock);
}

void TDataCursor::ReadLockTable() {
    if (FExclusive || FMarkedReadOnly || FReadLocked) return;
    // Set before the lock is requested, so a nested call returns at once. If the request throws,
    // the flag is taken back, as otherwise later reads would run without a lock. Once the lock is
    // held it stays set, even if the resynchronising fails.
    FReadLocked = true;
    bool changed = false;
    try {
        changed = FDataTable->ReadLockTable();
    } catch (...) {
        FReadLocked = false;
        throw;
    }
    ResynchAfterLock(changed);
}

void TDataCursor::ReadUnlockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    EndRead();
}

void TDataCursor::WriteLockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    ResynchAfterLock(FDataTable->WriteLockTable());
}

void TDataCursor::WriteUnlockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    FDataTable->WriteUnlockTable();
}

void TDataCursor::FreeBuffers(const TFreeBuffersOptions& options) {
    if (!FIsOpen) return;
    FDataTable->FreeBuffers(options);
}

void TDataCursor::FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                               bool forceBlobHeader) {
    if (FRemote)
        return FRemote->Remote().FlushBuffers(forceFlush, adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader);
    // A shared table is flushed after each write so that others can see it. An exclusive one
    // without forceFlush only updates its header stamps and keeps its buffers until they exceed
    // the budget.
    if (forceFlush || !FExclusive)
        FDataTable->FlushBuffers(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, false);
    else {
        FDataTable->UpdateHeaderStamps(forceDataHeader, forceIndexHeader, forceBlobHeader);
        FDataTable->FlushIfOverBudget();
    }
    // Takes over the stamps just written, so that the cursor's own change is not mistaken for
    // another writer's at the next lock.
    SynchLastUpdateStamps();
}

void TDataCursor::FlushOSBuffers() {
    if (FRemote) return FRemote->Remote().FlushOSBuffers();
    if (FIsOpen) FDataTable->FlushOSBuffers();
}

int64_t TDataCursor::GetTableSize() const {
    if (!FIsOpen || !FDataTable) return 0;
    if (FRemote) return FRemote->Remote().TableSize();
    return FDataTable->DataFileSize() + FDataTable->IndexFileSize() + FDataTable->BlobFileSize();
}

// A closed cursor has no table to count in.
int32_t TDataCursor::PhysicalRecordsUsed() const { return FIsOpen ? FDataTable->PhysicalRecordsUsed() : 0; }
int32_t TDataCursor::PhysicalPagesUsed() const { return FIsOpen ? FDataTable->PhysicalPagesUsed() : 0; }
int32_t TDataCursor::PhysicalBlocksUsed() const { return FIsOpen ? FDataTable->PhysicalBlocksUsed() : 0; }
// Asks for a table object and not for an open cursor, unlike the counts above, so a closed cursor
// that still has its table can answer.
std::string TDataCursor::Description() const { return FDataTable ? FDataTable->Description() : std::string(); }
bool TDataCursor::Encrypted() const { return FDataTable && FDataTable->Encrypted(); }

}  // namespace quarry

// Appending, modifying, cancelling and deleting records: the record slot, the
// keys of every index, the BLOB chains and the full-text words kept in one
// step under the table's write lock, between the before and after triggers,
// with the error callback deciding over a failure. A failed write puts back
// the keys and the slot it had already changed, so that no index disagrees
// with the data file.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

using rtl::TFinally;

// The counters of the data header that a write advances, to put them back
// when the write fails.
struct TCounters {
    int32_t RecordCount, LastRecordID, LastAutoIncID, NextFree;
};

TCounters SaveCounters(TDataTable& table) {
    return {table.RecordCount(), table.DataFile().GetLastRecordID(), table.DataFile().GetLastAutoIncID(),
            table.GetNextFreeRecordNumber()};
}

void RestoreCounters(TDataTable& table, const TCounters& c) {
    table.SetRecordCount(c.RecordCount);
    table.DataFile().SetLastRecordID(c.LastRecordID);
    table.DataFile().SetLastAutoIncID(c.LastAutoIncID);
    table.SetNextFreeRecordNumber(c.NextFree);
}

// Writes an image back into a slot (undo of a failed write).
bool RestoreSlot(TDataTable& table, int32_t number, const std::vector<uint8_t>& image) {
    TRecord* record = nullptr;
    if (!table.GetRecord(nullptr, number, false, 0, record)) {
        if (record) table.PutRecord(record);
        return false;
    }
    // Only the table's bytes: a result set's buffers add calculated fields.
    std::memcpy(record->Buffer(), image.data(), std::min(image.size(), size_t(table.RecordSize())));
    record->SetIsDirty(true);
    table.PutRecord(record);
    return true;
}


// A write outside a transaction starts from caches that hold nothing unwritten
// (every write ends with a flush) and, while it runs, keeps every buffer it
// changes in the cache; a failed flush puts the files' bytes back. So when the
// write fails, dropping the table's cached records, pages and blocks and
// reading the headers again brings back exactly the table as it was: the
// slot, every index including the full-text words, the BLOB chains and the
// header counters, whichever step failed. When the caches were not clean at
// the start (or inside a transaction) the write undoes its own steps instead.
class TWriteRollback {
public:
    TWriteRollback(TDataTable& table, bool inTransaction) : FTable(table) {
        TBufferedFile* files[] = {&table.DataFile(), &table.IndexFile(), &table.BlobFile()};
        FArmed = !inTransaction;
        for (int i = 0; i < 3; ++i) {
            FBufferAll[i] = files[i]->BufferAll();
            if (files[i]->WriteQueueLength() != 0) FArmed = false;
        }
        if (FArmed)
            for (TBufferedFile* file : files) file->SetBufferAll(true);
    }
    ~TWriteRollback() {
        if (!FArmed) return;
        FTable.DataFile().SetBufferAll(FBufferAll[0]);
        FTable.IndexFile().SetBufferAll(FBufferAll[1]);
        FTable.BlobFile().SetBufferAll(FBufferAll[2]);
    }
    TWriteRollback(const TWriteRollback&) = delete;
    TWriteRollback& operator=(const TWriteRollback&) = delete;
    // True when the table was put back by dropping its caches.
    bool Discard() {
        if (!FArmed) return false;
        try {
            FTable.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
        } catch (...) {
            return false;
        }
        return true;
    }

private:
    TDataTable& FTable;
    bool FArmed = false;
    bool FBufferAll[3] = {false, false, false};
};

}  // namespace

namespace {
// The current key of a cursor, to find its place again after a write.
std::vector<uint8_t> CurrentKeyOf(const TDataCursor& cursor) {
    const uint8_t* key = cursor.IsPhysicalNavigation() || (cursor.Bof() && cursor.Eof()) ? nullptr : cursor.GetCurrentKey();
    return key ? std::vector<uint8_t>(key, key + cursor.KeySize()) : std::vector<uint8_t>();
}

// True when every byte that the key of the index at the position is built
// from (the key fields' has-value and value bytes, the record ID for a
// pseudo-field or a non-unique index, the record hash for its pseudo-field)
// is the same in both images: the keys are then equal without building them.
// False whenever that cannot be told from the definition alone.
bool KeySourcesEqual(TDataTable& table, uint8_t pos, const uint8_t* a, const uint8_t* b, int32_t recordSize) {
    const TIndexDefinition* d = table.GetIndexDefinition(pos);
    if (!d) return false;
    auto same = [&](size_t offset, size_t size) {
        return offset + size <= size_t(recordSize) && std::memcmp(a + offset, b + offset, size) == 0;
    };
    if (!d->KeyUnique && !same(5, 4)) return false;
    for (size_t i = 0; i < MaxIndexKeyFields && d->KeyFields[i] != 0; ++i) {
        const uint16_t n = d->KeyFields[i];
        if (n == RecordIDFieldNum) {
            if (!same(5, 4)) return false;
        } else if (n == RecordHashFieldNum) {
            if (!same(9, 16)) return false;
        } else {
            const TFieldDefinition* field = n > table.FieldCount() ? nullptr : table.GetFieldDefinitionByPos(n);
            if (!field || !same(field->Offset, size_t(field->DataSize) + 1)) return false;
        }
    }
    return true;
}
}  // namespace

bool TDataCursor::AskErrorCallback(uint8_t errorType, int32_t recordNumber, const uint8_t* recordBuffer,
                                   int& retries) {
    std::exception_ptr failure = std::current_exception();
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const rtl::EAbort&) {
        return false;
    } catch (const std::exception& e) {
        uint8_t response = erFail;
        DataEngine().Hooks().Error(errorType, &DataSession(), &FDataDirectory, this, recordNumber, recordBuffer, e,
                                   response);
        if (response == erAbort) throw rtl::EAbort();
        // "Retry" is honoured a bounded number of times; an answer outside the
        // known ones raises the failure, never hides it.
        if (response == erRetry && ++retries <= MaxWriteRetries) return true;
        return false;
    } catch (...) {
        return false;
    }
}

// ---- append ----

// Only a cursor that has the table to itself: no other writer's change is
// found (and the position re-found from a stale place) between two appends.
void TDataCursor::BeginDeferredReposition() { FDeferReposition = !FRemote && FExclusive; }

void TDataCursor::FinishDeferredReposition() {
    FDeferReposition = false;
    ResolvePendingReposition();
}

void TDataCursor::ResolvePendingReposition() {
    if (!FRepositionPending) return;
    FRepositionPending = false;
    RepositionAfterAppend();  // an exclusive cursor's: no read lock to take
}

// The current record is the one just appended: it is found under the active
// index, or left forward when the view does not hold it.
void TDataCursor::RepositionAfterAppend() {
    if (IsPhysicalNavigation()) {
        FBOF = FEOF = false;
        RepositionPhysical();
    } else {
        RepositionByKey();
    }
    RefreshCurrentRecord(0);
    if (!(FBOF && FEOF)) VerifyCurrentRecord(DirectionForward);
}

void TDataCursor::AppendRecord(uint8_t* recordBuffer, const TAppendOptions& options) {
    CheckNotReadOnly();
    if (FRemote) return FRemote->Append(recordBuffer, options.RefreshFilter);
    int retries = 0;
    for (;;) {
        std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
        try {
            InternalAppendRecord(recordBuffer, options);
            return;
        } catch (...) {
            std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
            if (FSuppressTriggers) throw;
            if (!AskErrorCallback(etInsertError, -1, recordBuffer, retries)) throw;
        }
    }
}

void TDataCursor::InternalAppendRecord(uint8_t* recordBuffer, const TAppendOptions& options) {
    const bool refreshFilter = options.RefreshFilter;
    // A trigger may read the position: it is never left pending for one.
    const bool defer = refreshFilter && FDeferReposition &&
                       (FSuppressTriggers || !DataEngine().Hooks().HasTriggerCallback());
    if (!defer) ResolvePendingReposition();
    if (!FSuppressTriggers)
        DataEngine().Hooks().Trigger(ttBeforeInsert, &DataSession(), &FDataDirectory, this, -1, recordBuffer,
                                     FLastRecord.data());
    const bool inTransaction = FDataTable->InTransaction();
    if (inTransaction)
        CheckForChanges();
    else
        WriteLockTable();
    const uint8_t savedPos = FIndexPos;
    // A pending position needs no key: a failure finds it from the record.
    const std::vector<uint8_t> savedKey = FRepositionPending ? std::vector<uint8_t>() : CurrentKeyOf(*this);
    int32_t slot = 0;
    bool lockedHere = false, blobsWritten = false, succeeded = false;
    {
        TFinally cleanup{[&] {
            InternalSetIndexPos(savedPos);
            RefreshRange();
            if (succeeded) {
                if (refreshFilter) {
                    RefreshRangeAndFilterUpdate(true, FCurrentRecord.data(), FLastRecord.data());
                    // The record written may lie outside the view.
                    if (defer)
                        FRepositionPending = true;
                    else
                        RepositionAfterAppend();
                } else {
                    ResynchPosition(&savedKey);
                }
            } else if (FRepositionPending) {
                // The position the last successful append left.
                ResolvePendingReposition();
            } else {
                ResynchPosition(&savedKey);
            }
            if (lockedHere && FDataTable->RecordIsLocked(slot)) FDataTable->UnlockRecord(slot);
            if (!inTransaction) WriteUnlockTable();
        }};
        slot = NextFreeRecordNumber();
        if (!FExclusive && !FMarkedReadOnly && !FDataTable->RecordIsLocked(slot)) {
            LockRecord(slot);
            lockedHere = true;
        }
        std::vector<uint8_t>& scratch = FScratchRecord;
        scratch.assign(size_t(FRecordSize), 0);
        std::memcpy(scratch.data(), recordBuffer, size_t(FRecordSize));
        scratch[0] = rsActive;
        if (!options.CopyRecordNo) PutRecordNo(scratch.data(), 0);
        if (!options.SkipAutoInc && FHasAutoIncFields) SetAutoIncFields(scratch.data(), false);
        if (FHasValidityChecks) CheckRecordValidity(scratch.data());
        SetRecordID(scratch.data(), false);
        if (options.SetRecordHash) {
            const TMD5Digest hash = CalcRecordHash(scratch.data());
            std::memcpy(scratch.data() + RecordHashOffset, &hash, sizeof hash);
        }
        const uint8_t indexCount = FDataTable->IndexCount();
        auto key = [&](uint8_t pos) { return WriteKey(0, pos); };
        // The last index checked is the first one written, with nothing
        // written in between: its insert takes the way the check went down.
        TKeyDescent lastWay;
        for (uint8_t pos = 0; pos <= indexCount; ++pos) {
            InternalSetIndexPos(pos);
            std::memset(key(pos), 0, FKeySize);
            GetKeyValues(scratch.data(), key(pos));
            if (options.SkipKeyChecks || !FKeyUnique) continue;
            if (pos == indexCount && !FDeferredKeys) {
                int32_t found = 0;
                if (DescendToKey(key(pos), found, &lastWay)) RaiseKeyViolation();
            } else if (KeyExists(key(pos))) {
                RaiseKeyViolation();
            }
        }

        // From here on the table changes; a failure puts every change back.
        const TCounters counters = SaveCounters(*FDataTable);
        std::vector<uint8_t> oldSlotImage(SlotImageSize(), 0);
        bool slotTaken = false;
        int inserted = 0;
        TWriteRollback rollback(*FDataTable, inTransaction);
        try {
            TRecord* record = nullptr;
            AllocateRecord(record);
            slotTaken = true;
            slot = record->Number();
            std::memcpy(oldSlotImage.data(), record->Buffer(), oldSlotImage.size());
            CopyBlobBlocks(record->Buffer(), scratch.data(), true);
            if (FCachedUpdates) scratch[0] = rsChanged;
            std::memcpy(record->Buffer(), scratch.data(), SlotImageSize());
            record->SetIsDirty(true);
            FDataTable->PutRecord(record);
            FDataTable->IncRecordCount();
            if (FHasAutoIncFields) SetAutoIncFields(scratch.data(), true);
            SetRecordID(scratch.data(), true);
            // From the last index down: the checks above left the cursor on
            // it, and the primary index, where a cursor mostly stands, comes
            // last; each switch of index reloads the index's settings.
            for (int pos = indexCount; pos >= 0; --pos) {
                InternalSetIndexPos(uint8_t(pos));
                if (pos == indexCount && lastWay.Valid && !FDeferredKeys)
                    InsertKeyInTree(key(uint8_t(pos)), slot, &lastWay);
                else
                    InsertKey(key(uint8_t(pos)), slot);
                ++inserted;
            }
            {
                // The words' keys carry the record's number, which bytes 1-4
                // of the stored image need not hold.
                const int32_t storedNumber = GetRecordNo(scratch.data());
                PutRecordNo(scratch.data(), slot);
                rtl::TFinally keepNumber{[&] { PutRecordNo(scratch.data(), storedNumber); }};
                AddTextIndexWords(scratch.data());
            }
            if (GetBlobFieldCount() > 0) {
                UpdateBlobBlocks(scratch.data(), true, true);
                UpdateBlobSignatures(scratch.data(), true);
                blobsWritten = WriteAllBlobs();
                UpdateBlobBlocks(scratch.data(), false, true);
                FreeAllBlobs(false, false);
                RestoreSlot(*FDataTable, slot, scratch);
            }
            FlushBuffers(false, false, true, true, blobsWritten);
        } catch (...) {
            if (rollback.Discard()) throw;
            for (int pos = indexCount - inserted + 1; pos <= indexCount; ++pos) {
                try {
                    InternalSetIndexPos(uint8_t(pos));
                    DeleteKey(key(uint8_t(pos)));
                } catch (...) {
                }
            }
            if (slotTaken) {
                try {
                    RestoreSlot(*FDataTable, slot, oldSlotImage);
                } catch (...) {
                }
                RestoreCounters(*FDataTable, counters);
            }
            throw;
        }
        std::memcpy(FCurrentRecord.data(), scratch.data(), scratch.size());
        PutRecordNo(FCurrentRecord.data(), slot);
        CalculateFields(FCurrentRecord.data());
        FCurRecordNumber = slot;
        PutRecordNo(recordBuffer, slot);
        succeeded = true;
    }
    if (!FSuppressTriggers)
        DataEngine().Hooks().Trigger(ttAfterInsert, &DataSession(), &FDataDirectory, this, slot,
                                     FCurrentRecord.data(), FLastRecord.data());
}

// ---- modify ----

void TDataCursor::ModifyRecord(uint8_t* recordBuffer, const TModifyOptions& options) {
    CheckNotReadOnly();
    if (FRemote) return FRemote->Modify(recordBuffer, options.UnlockIt, options.RefreshFilter);
    int retries = 0;
    for (;;) {
        try {
            InternalModifyRecord(recordBuffer, options);
            std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
            return;
        } catch (...) {
            if (FSuppressTriggers) throw;
            if (!AskErrorCallback(etUpdateError, FCurRecordNumber, recordBuffer, retries)) throw;
        }
    }
}

void TDataCursor::InternalModifyRecord(uint8_t* recordBuffer, const TModifyOptions& options) {
    const bool unlockIt = options.UnlockIt, refreshFilter = options.RefreshFilter;
    const bool skipKeyChecks = options.SkipKeyChecks;
    TFinally releaseCopies{[&] {
        if (!FSuppressTriggers && GetBlobFieldCount() > 0) ReleaseBlobHandles(FLastRecord.data(), true);
    }};
    if (!FSuppressTriggers)
        DataEngine().Hooks().Trigger(ttBeforeUpdate, &DataSession(), &FDataDirectory, this, FCurRecordNumber,
                                     recordBuffer, FLastRecord.data());
    // The record the edit began on: a change found under the lock may move
    // the cursor to another one (the record was deleted or its key moved).
    const int32_t editedNumber = FCurRecordNumber;
    const bool inTransaction = FDataTable->InTransaction();
    if (inTransaction)
        CheckForChanges();
    else
        WriteLockTable();
    const bool pessimistic = DataSession().LockProtocol() == lpPessimistic;
    const uint8_t savedPos = FIndexPos;
    const int32_t number = FCurRecordNumber;
    const std::vector<uint8_t> savedKey = CurrentKeyOf(*this);
    const struct {
        int32_t Page;
        uint16_t Key;
    } savedPlace{IsPhysicalNavigation() ? 0 : FCurrentPageNumber, FCurKeyCounter};
    bool lockedHere = false, succeeded = false, keysChanged = false, blobsWritten = false;
    {
        TFinally cleanup{[&] {
            InternalSetIndexPos(savedPos);
            RefreshRange();
            // No key changed and the cursor never left its index: its place
            // in the index (the page and the key on it) still holds the record.
            const bool placeKept = !keysChanged && FIndexPos == savedPos && savedPlace.Page != 0 &&
                                   FCurrentPageNumber == savedPlace.Page && FCurKeyCounter == savedPlace.Key &&
                                   !FInCrack && !FBOF && !FEOF;
            if (succeeded && refreshFilter) {
                RefreshRangeAndFilterUpdate(true, FCurrentRecord.data(), FLastRecord.data());
                if (IsPhysicalNavigation())
                    RepositionPhysical();
                else if (!placeKept)
                    RepositionByKey();
                RefreshCurrentRecord(0);
                // The record written may lie outside the view.
                if (!(FBOF && FEOF)) VerifyCurrentRecord(DirectionForward);
            } else {
                ResynchPosition(&savedKey);
            }
            if (lockedHere && FDataTable->RecordIsLocked(number)) FDataTable->UnlockRecord(number);
            if (!inTransaction) WriteUnlockTable();
        }};
        if ((FBOF && FEOF) || number <= 0) RaiseError(QUARRY_NOCURRREC);
        // Never written over the record that now stands in its place.
        if (number != editedNumber) RaiseError(QUARRY_KEYORRECDELETED);
        if (!pessimistic && !FExclusive &&
            (GetRecordHash(FLastRecord.data()) != GetRecordHash(FCurrentRecord.data()) ||
             FCurrentRecord[0] == rsDeleted))
            RaiseError(QUARRY_KEYORRECDELETED);
        // Under either protocol the write holds the record's lock: a record
        // another session holds locked is refused, not written over.
        if (!FExclusive && !FDataTable->RecordIsLocked(number)) {
            LockRecord(number);
            lockedHere = true;
        }
        if (FCurrentRecord[0] == rsDeleted) RaiseError(QUARRY_KEYORRECDELETED);
        std::vector<uint8_t>& scratch = FScratchRecord;
        scratch.assign(size_t(FRecordSize), 0);
        std::memcpy(scratch.data(), recordBuffer, size_t(FRecordSize));
        scratch[0] = rsActive;
        if (FHasValidityChecks) CheckRecordValidity(scratch.data());
        if (!FSuppressRecordIDs)
            std::memcpy(scratch.data() + RecordIDOffset, FCurrentRecord.data() + RecordIDOffset, 4);
        if (!FCachedUpdates) {
            const TMD5Digest hash = CalcRecordHash(scratch.data());
            std::memcpy(scratch.data() + RecordHashOffset, &hash, sizeof hash);
        }
        const uint8_t indexCount = FDataTable->IndexCount();
        auto oldKey = [&](uint8_t pos) { return WriteKey(0, pos); };
        auto newKey = [&](uint8_t pos) { return WriteKey(1, pos); };
        std::vector<bool> changed(size_t(indexCount) + 1, false);
        for (uint8_t pos = 0; pos <= indexCount; ++pos) {
            // An index whose key sources are untouched keeps its key, and the
            // cursor need not leave its index (and its place in it) to see so.
            if (KeySourcesEqual(*FDataTable, pos, FCurrentRecord.data(), scratch.data(), GetPhysicalRecordSize()))
                continue;
            InternalSetIndexPos(pos);
            std::memset(oldKey(pos), 0, FKeySize);
            std::memset(newKey(pos), 0, FKeySize);
            GetKeyValues(FCurrentRecord.data(), oldKey(pos));
            GetKeyValues(scratch.data(), newKey(pos));
            changed[pos] = std::memcmp(oldKey(pos), newKey(pos), FKeySize) != 0;
            if (changed[pos] && !skipKeyChecks && FKeyUnique && KeyExists(newKey(pos))) RaiseKeyViolation();
        }

        const TCounters counters = SaveCounters(*FDataTable);
        std::vector<uint8_t> oldSlotImage(SlotImageSize(), 0);
        bool slotWritten = false;
        std::vector<uint8_t> updated;
        TWriteRollback rollback(*FDataTable, inTransaction);
        try {
            TRecord* record = nullptr;
            if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) {
                if (record) FDataTable->PutRecord(record);
                RaiseError(QUARRY_KEYORRECDELETED);
            }
            std::memcpy(oldSlotImage.data(), record->Buffer(), oldSlotImage.size());
            // The slot keeps its original-number bytes.
            std::memcpy(scratch.data() + RecordNumberOffset, record->Buffer() + RecordNumberOffset, 4);
            if (FCachedUpdates) scratch[0] = rsChanged;
            std::memcpy(record->Buffer(), scratch.data(), SlotImageSize());
            record->SetIsDirty(true);
            FDataTable->PutRecord(record);
            slotWritten = true;
            SetRecordID(scratch.data(), true);
            for (uint8_t pos = 0; pos <= indexCount; ++pos) {
                if (!changed[pos]) continue;
                InternalSetIndexPos(pos);
                UpdateKey(oldKey(pos), newKey(pos), number);
                updated.push_back(pos);
                keysChanged = true;
            }
            std::vector<uint8_t> oldImage = FCurrentRecord;
            PutRecordNo(scratch.data(), number);
            const bool wordsChanged = UpdateTextIndexWords(scratch.data(), oldImage.data());
            if (!keysChanged) keysChanged = wordsChanged;
            if (GetBlobFieldCount() > 0) {
                UpdateBlobSignatures(scratch.data(), true);
                blobsWritten = WriteAllBlobs();
                UpdateBlobBlocks(scratch.data(), false, true);
                FreeAllBlobs(false, false);
                std::vector<uint8_t> image = scratch;
                std::memcpy(image.data() + RecordNumberOffset, oldSlotImage.data() + RecordNumberOffset, 4);
                RestoreSlot(*FDataTable, number, image);
            }
            FlushBuffers(false, false, true, keysChanged, blobsWritten);
        } catch (...) {
            if (rollback.Discard()) throw;
            for (auto it = updated.rbegin(); it != updated.rend(); ++it) {
                try {
                    InternalSetIndexPos(*it);
                    UpdateKey(newKey(*it), oldKey(*it), number);
                } catch (...) {
                }
            }
            if (slotWritten) {
                try {
                    RestoreSlot(*FDataTable, number, oldSlotImage);
                } catch (...) {
                }
                RestoreCounters(*FDataTable, counters);
            }
            throw;
        }
        std::memcpy(FCurrentRecord.data(), scratch.data(), scratch.size());
        PutRecordNo(FCurrentRecord.data(), number);
        CalculateFields(FCurrentRecord.data());
        if (unlockIt && pessimistic && FDataTable->RecordIsLocked(number)) UnlockRecord(number);
        succeeded = true;
    }
    if (!FSuppressTriggers)
        DataEngine().Hooks().Trigger(ttAfterUpdate, &DataSession(), &FDataDirectory, this, number,
                                     FCurrentRecord.data(), FLastRecord.data());
}

void TDataCursor::CancelRecord() {
    if (FRemote) return FRemote->CancelRecord();
    if (DataSession().LockProtocol() == lpPessimistic && !FExclusive && !FMarkedReadOnly && FCurRecordNumber > 0 &&
        FDataTable->RecordIsLocked(FCurRecordNumber))
        UnlockRecord(FCurRecordNumber);
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// ---- delete ----

void TDataCursor::DeleteRecord(uint8_t* recordBuffer, bool refreshFilter) {
    CheckNotReadOnly();
    if (FRemote) return FRemote->Delete(recordBuffer, refreshFilter);
    int retries = 0;
    for (;;) {
        try {
            InternalDeleteRecord(recordBuffer, refreshFilter);
            std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
            return;
        } catch (...) {
            std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
            if (FSuppressTriggers) throw;
            if (!AskErrorCallback(etDeleteError, FCurRecordNumber, recordBuffer, retries)) throw;
        }
    }
}

void TDataCursor::InternalDeleteRecord(uint8_t* recordBuffer, bool refreshFilter) {
    // The session's lock on the record is this cursor's when its own edit
    // took it (the record that edit read stays in FLastRecord until the post
    // or cancel); any other is held by another cursor of the session, whose
    // edit the delete would destroy: it is refused as a second edit is.
    const int32_t lockNumber = FCurRecordNumber;
    const bool lockedByOther = lockNumber > 0 && !FExclusive && !FMarkedReadOnly &&
                               FDataTable->RecordIsLocked(lockNumber) &&
                               !(FLastRecord.size() >= size_t(FRecordSize) &&
                                 GetRecordNo(FLastRecord.data()) == lockNumber);
    if (lockedByOther) RaiseError(QUARRY_RECLOCKFAILED);
    FLastRecord = FCurrentRecord;
    TFinally releaseCopies{[&] {
        if (!FSuppressTriggers && GetBlobFieldCount() > 0) ReleaseBlobHandles(FLastRecord.data(), true);
    }};
    if (!FSuppressTriggers)
        DataEngine().Hooks().Trigger(ttBeforeDelete, &DataSession(), &FDataDirectory, this, FCurRecordNumber,
                                     FCurrentRecord.data(), nullptr);
    const bool inTransaction = FDataTable->InTransaction();
    if (inTransaction)
        CheckForChanges();
    else
        WriteLockTable();
    const uint8_t savedPos = FIndexPos;
    const int32_t number = FCurRecordNumber;
    const std::vector<uint8_t> savedKey = CurrentKeyOf(*this);
    // The filters drop the record by its number and keys as they were: the
    // slot's image changes once it joins the free chain.
    const std::vector<uint8_t> deletedRecord = FCurrentRecord;
    bool succeeded = false, blobsWritten = false;
    {
        TFinally cleanup{[&] {
            InternalSetIndexPos(savedPos);
            RefreshRange();
            if (succeeded && refreshFilter) RefreshRangeAndFilterDelete(true, deletedRecord.data());
            // After a delete the cursor stands on the record that followed;
            // in physical order, with none after it, at the end.
            ResynchPosition(&savedKey);
            // The key that followed may belong to a record the filters leave
            // out: the cursor goes on to the next record of the view.
            if (succeeded && !IsPhysicalNavigation()) VerifyCurrentRecord(DirectionForward);
            if (succeeded && IsPhysicalNavigation() && !(FBOF && FEOF) && FCurRecordNumber < number) {
                FBOF = false;
                FEOF = true;
            }
            // The record's lock goes whatever happened, also one its edit took
            // before: the slot is free for the next record.
            if (number > 0 && FDataTable->RecordIsLocked(number)) FDataTable->UnlockRecord(number);
            if (!inTransaction) WriteUnlockTable();
        }};
        // No current record is reported as such before the buffer's hash is
        // compared with nothing.
        if ((FBOF && FEOF) || number <= 0) {
            ClearRecord(recordBuffer);
            RaiseError(QUARRY_NOCURRREC);
        }
        if (!FExclusive && !FMarkedReadOnly && !FDataTable->RecordIsLocked(number)) {
            LockRecord(number);
        }
        if (!FExclusive &&
            (GetRecordHash(recordBuffer) != GetRecordHash(FCurrentRecord.data()) || FCurrentRecord[0] == rsDeleted))
            RaiseError(QUARRY_KEYORRECDELETED);
        const uint8_t indexCount = FDataTable->IndexCount();
        auto key = [&](uint8_t pos) { return WriteKey(0, pos); };
        const TCounters counters = SaveCounters(*FDataTable);
        std::vector<uint8_t> oldSlotImage(SlotImageSize(), 0);
        bool slotFreed = false, counted = false;
        int deleted = 0;
        TWriteRollback rollback(*FDataTable, inTransaction);
        try {
            TRecord* record = nullptr;
            if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) {
                if (record) FDataTable->PutRecord(record);
                RaiseError(QUARRY_KEYORRECDELETED);
            }
            std::memcpy(oldSlotImage.data(), record->Buffer(), oldSlotImage.size());
            FDataTable->PutRecord(record);
            std::vector<uint8_t> image = oldSlotImage;
            PutRecordNo(image.data(), number);
            for (uint8_t pos = 0; pos <= indexCount; ++pos) {
                InternalSetIndexPos(pos);
                std::memset(key(pos), 0, FKeySize);
                GetKeyValues(image.data(), key(pos));
                DeleteKey(key(pos));
                ++deleted;
            }
            FDataTable->DecRecordCount();
            counted = true;
            if (GetBlobFieldCount() > 0) {
                DeleteAllBlobs(image.data());
                DeleteTextIndexWords(image.data());
                UpdateBlobSignatures(image.data(), true);
                blobsWritten = WriteAllBlobs();
                UpdateBlobBlocks(image.data(), false, true);
                FreeAllBlobs(false, false);
            } else {
                DeleteTextIndexWords(image.data());
            }
            if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) {
                if (record) FDataTable->PutRecord(record);
                RaiseError(QUARRY_KEYORRECDELETED);
            }
            if (GetBlobFieldCount() > 0) {
                // The freed slot keeps its BLOB chains for the next record.
                std::vector<uint8_t> kept = image;
                PutRecordNo(kept.data(), GetRecordNo(record->Buffer()));
                std::memcpy(record->Buffer(), kept.data(), kept.size());
            }
            ReleaseRecord(record);
            slotFreed = true;
            std::memcpy(FCurrentRecord.data(), record->Buffer(), SlotImageSize());
            FDataTable->PutRecord(record);
            FlushBuffers(false, false, true, true, blobsWritten);
        } catch (...) {
            if (rollback.Discard()) throw;
            for (int pos = deleted - 1; pos >= 0; --pos) {
                try {
                    InternalSetIndexPos(uint8_t(pos));
                    InsertKey(key(uint8_t(pos)), number);
                } catch (...) {
                }
            }
            if (slotFreed || counted) {
                try {
                    RestoreSlot(*FDataTable, number, oldSlotImage);
                } catch (...) {
                }
                RestoreCounters(*FDataTable, counters);
            }
            throw;
        }
        succeeded = true;
    }
    FScratchRecord.assign(size_t(FRecordSize), 0);
    PutRecordNo(FScratchRecord.data(), number);
    if (!FSuppressTriggers)
        DataEngine().Hooks().Trigger(ttAfterDelete, &DataSession(), &FDataDirectory, this, number,
                                     FScratchRecord.data(), FLastRecord.data());
}

// ---- record slots ----

void TDataCursor::AllocateRecord(TRecord*& record) {
    const int32_t number = FDataTable->GetNextFreeRecordNumber();
    const int32_t used = FDataTable->PhysicalRecordsUsed();
    if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_FILECORRUPT);
    // A free-record chain that leads to a live record is damaged: the record
    // is never taken for a new one (a repair rebuilds the chain).
    if (number <= used && record->Status() != rsDeleted) {
        FDataTable->PutRecord(record);
        record = nullptr;
        RaiseError(QUARRY_FILECORRUPT);
    }
    const int32_t next = record->Status() == rsDeleted ? record->NextFreeNumber() : 0;
    FDataTable->SetNextFreeRecordNumber(next);
    record->SetOriginalNumber(number);
}

void TDataCursor::ReleaseRecord(TRecord* record) {
    record->SetStatus(rsDeleted);
    if (!FCachedUpdates) {
        const int32_t head = FDataTable->GetNextFreeRecordNumber();
        const int32_t ending = FDataTable->PhysicalRecordsUsed() + 1;
        record->SetNextFreeNumber(head == ending ? 0 : head);
        FDataTable->SetNextFreeRecordNumber(record->Number());
    }
    record->SetIsDirty(true);
}

void TDataCursor::DiscardRecord(const uint8_t* recordBuffer, uint8_t indexCount) {
    const uint8_t savedPos = FIndexPos;
    TFinally restore{[&] { InternalSetIndexPos(savedPos); }};
    const int32_t number = GetRecordNo(recordBuffer);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    for (uint8_t pos = 0; pos < indexCount && pos <= FDataTable->IndexCount(); ++pos) {
        InternalSetIndexPos(pos);
        std::fill(key.begin(), key.end(), 0);
        GetKeyValues(recordBuffer, key.data());
        DeleteKey(key.data());
    }
    FDataTable->DecRecordCount();
    std::vector<uint8_t> image(recordBuffer, recordBuffer + FRecordSize);
    if (GetBlobFieldCount() > 0) {
        DeleteAllBlobs(image.data());
        DeleteTextIndexWords(image.data());
        UpdateBlobSignatures(image.data(), true);
        WriteAllBlobs();
        UpdateBlobBlocks(image.data(), false, true);
        FreeAllBlobs(false, false);
    } else {
        DeleteTextIndexWords(image.data());
    }
    TRecord* record = nullptr;
    if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_FILECORRUPT);
    ReleaseRecord(record);
    FDataTable->PutRecord(record);
}

}  // namespace quarry

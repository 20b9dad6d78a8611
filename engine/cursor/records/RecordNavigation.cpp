// Moving through the records in the order of the current index or in physical
// order, the current record image, bookmarks, taking over another cursor's
// position, and how far the data file may read ahead for the cursor.
#include <algorithm>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/cursor/records/ReadBracket.h"

namespace quarry {

// ---- physical order ----

bool TDataCursor::PhysicalSlotInSet(int32_t recordNumber) {
    if (recordNumber < 1 || recordNumber > FDataTable->PhysicalRecordsUsed()) return false;
    FPhysicalReadTarget = recordNumber;
    for (int attempt = 0; attempt < 2; ++attempt) {
        TRecord* record = nullptr;
        if (!FDataTable->GetRecord(this, recordNumber, true, DirectionForward, record)) {
            if (record) FDataTable->PutRecord(record);
            continue;
        }
        FPhysicalReadTarget = 0;
        const bool active = record->Status() == rsActive || record->Status() == 3;
        bool inSet = active;
        if (active && FFiltersInEffect) inSet = VerifyRecordInRangeAndFilters(recordNumber, record->Buffer());
        FDataTable->PutRecord(record);
        return inSet;
    }
    FPhysicalReadTarget = 0;
    return false;
}

// The next slot worth reading from `at` (exclusive) in the given direction,
// or 0 when none is left. With active filters the combined bitmap holds the
// records that pass, and only those are read; slots above the bitmap (records
// added since it was built) are read one by one.
bool TDataCursor::PhysicalFilterBitmapInUse() const {
    return FFiltersInEffect &&
           std::any_of(FFilters.Items.begin(), FFilters.Items.end(), [](const TFilter* f) { return f->IsActive(); });
}

int32_t TDataCursor::NextPhysicalCandidate(int32_t at, int32_t step) const {
    const int32_t used = FDataTable->PhysicalRecordsUsed();
    const int32_t covered = PhysicalFilterBitmapInUse() ? std::min(FFilterBitmap.BitCount(), used) : 0;
    if (step > 0) {
        int32_t next = at + 1;
        if (next < 1) next = 1;
        if (next <= covered) {
            int32_t found = next - 1;
            next = FFilterBitmap.NextBitSet(found) && found <= covered ? found : covered + 1;
        }
        return next <= used ? next : 0;
    }
    int32_t prior = std::min(at - 1, used);
    if (prior < 1) return 0;
    if (prior <= covered) {
        int32_t found = prior + 1;
        return FFilterBitmap.PriorBitSet(found) && found >= 1 ? found : 0;
    }
    return prior;
}

bool TDataCursor::PhysicalMoveToFirst() {
    for (int32_t n = NextPhysicalCandidate(0, 1); n != 0; n = NextPhysicalCandidate(n, 1)) {
        if (!PhysicalSlotInSet(n)) continue;
        FCurRecordNumber = n;
        FSequenceNumber = 0;
        FBOF = FEOF = false;
        return true;
    }
    ClearPosition();
    FCurRecordNumber = 0;
    return false;
}

bool TDataCursor::PhysicalMoveToLast() {
    const int32_t end = FDataTable->PhysicalRecordsUsed() + 1;
    for (int32_t n = NextPhysicalCandidate(end, -1); n != 0; n = NextPhysicalCandidate(n, -1)) {
        if (!PhysicalSlotInSet(n)) continue;
        FCurRecordNumber = n;
        FSequenceNumber = 0;
        FBOF = FEOF = false;
        return true;
    }
    ClearPosition();
    FCurRecordNumber = 0;
    return false;
}

void TDataCursor::RepositionPhysical() {
    const int32_t used = FDataTable->PhysicalRecordsUsed();
    const int32_t start = std::clamp(FCurRecordNumber, 1, std::max(1, used));
    for (int32_t n = NextPhysicalCandidate(start - 1, 1); n != 0; n = NextPhysicalCandidate(n, 1))
        if (PhysicalSlotInSet(n)) {
            FCurRecordNumber = n;
            return;
        }
    for (int32_t n = NextPhysicalCandidate(start, -1); n != 0; n = NextPhysicalCandidate(n, -1))
        if (PhysicalSlotInSet(n)) {
            FCurRecordNumber = n;
            return;
        }
    ClearPosition();
    FCurRecordNumber = 0;
}

void TDataCursor::RepositionByKey() {
    if (RecordCount() == 0) {
        ClearPosition();
        return;
    }
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    GetKeyValues(FCurrentRecord.data(), key.data());
    SeekKey(key.data(), true, true);
}

// ---- moves ----

// The record reached is the current record, as GetCurrentRecord reports it.
void TDataCursor::MoveBy(int32_t n) {
    if (n == 0 || !FIsOpen) return;
    TReadBracket read(*this, FInRead);
    MovePositionBy(n);
    RefreshCurrentRecord(n > 0 ? DirectionForward : DirectionBackward);
}

void TDataCursor::MovePositionBy(int32_t n) {
    if (n == 0) return;
    // In the crack before a key, that key is the first step forward.
    const bool inCrack = FInCrack && !IsPhysicalNavigation() && FCurrentPageNumber != 0;
    FInCrack = false;
    if (RecordCount() == 0) {
        ClearPosition();
        FCurRecordNumber = 0;
        return;
    }
    if (IsPhysicalNavigation()) {
        const int32_t used = FDataTable->PhysicalRecordsUsed();
        // Before the first record nothing lies further back, after the last
        // nothing further on; from there the other way starts at the end.
        if ((FBOF && !FEOF && n < 0) || (FEOF && !FBOF && n > 0)) return;
        int32_t remaining = n > 0 ? n : -n;
        int32_t at = FCurRecordNumber;
        if (FBOF && n > 0) at = 0;
        if (FEOF && n < 0) at = used + 1;
        int32_t reached = FCurRecordNumber;
        while (remaining > 0) {
            at = NextPhysicalCandidate(at, n > 0 ? 1 : -1);
            if (at < 1 || at > used) break;
            if (!PhysicalSlotInSet(at)) continue;
            reached = at;
            --remaining;
        }
        FCurRecordNumber = reached;
        if (remaining > 0) {
            FEOF = n > 0;
            FBOF = n < 0;
        } else {
            FBOF = FEOF = false;
        }
        return;
    }
    if (FCurrentPageNumber == 0) {
        if (n > 0 ? !MoveToFirst() : !MoveToLast()) return;
        n += n > 0 ? -1 : 1;
        FBOF = FEOF = false;
    }
    if (inCrack && n > 0) --n;
    int32_t remaining = n > 0 ? n : -n;
    bool stopped = false;
    while (remaining > 0) {
        bool moved;
        if (n > 0) {
            if (FRangeInEffect && FSequenceNumber >= FEndSequenceNumber) {
                stopped = true;
                break;
            }
            moved = FFiltersInEffect ? StepNextInFilter() : StepNext();
        } else {
            if (FRangeInEffect && FSequenceNumber <= FBeginSequenceNumber) {
                stopped = true;
                break;
            }
            moved = FFiltersInEffect ? StepPriorInFilter() : StepPrior();
        }
        if (!moved) {
            stopped = true;
            break;
        }
        --remaining;
    }
    if (stopped) {
        FEOF = n > 0;
        FBOF = n < 0;
    } else {
        FBOF = FEOF = false;
    }
}

// ---- the current record ----

void TDataCursor::RefreshCurrentRecord(uint8_t direction) {
    if (FRemote) {
        // The table's files are the server's: the record is read there at the
        // cursor's position, without a lock.
        std::vector<uint8_t> record(size_t(std::max(FRecordSize, 0)), 0);
        if (FRemote->Current(record.data(), false) != 0)
            std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
        return;
    }
    if (!IsPhysicalNavigation()) FCurRecordNumber = (FBOF && FEOF) ? 0 : PhysicalRecordNumber();
    const int32_t number = FCurRecordNumber;
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
    if (number > 0 && number <= FDataTable->PhysicalRecordsUsed()) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            TRecord* record = nullptr;
            if (!FDataTable->GetRecord(this, number, direction != DirectionNone, direction, record)) {
                if (record) FDataTable->PutRecord(record);
                continue;
            }
            std::memcpy(FCurrentRecord.data(), record->Buffer(), std::min(SlotImageSize(), FCurrentRecord.size()));
            FDataTable->PutRecord(record);
            if (FCurrentRecord[0] != rsDeleted) PutRecordNo(FCurrentRecord.data(), number);
            break;
        }
    }
    CalculateFields(FCurrentRecord.data());
}

void TDataCursor::VerifyCurrentRecord(uint8_t direction) {
    if (FBOF && FEOF) return;
    auto inSet = [&] {
        if (FCurRecordNumber <= 0 || FCurrentRecord[0] == rsDeleted) return false;
        return VerifyRecordInRangeAndFilters(FCurRecordNumber, FCurrentRecord.data());
    };
    if (inSet()) return;
    const int32_t step = direction == DirectionBackward ? -1 : 1;
    const uint8_t way = direction == DirectionBackward ? DirectionBackward : DirectionForward;
    for (;;) {
        MovePositionBy(step);
        if ((step > 0 && FEOF) || (step < 0 && FBOF) || (FBOF && FEOF)) break;
        RefreshCurrentRecord(way);
        if (inSet()) return;
    }
    if (FBOF && FEOF) return;
    // The end of travel: the nearest qualifying record the other way, kept
    // with the end's flag set.
    for (;;) {
        MovePositionBy(-step);
        if ((step > 0 && FBOF) || (step < 0 && FEOF) || (FBOF && FEOF)) break;
        RefreshCurrentRecord(way == DirectionForward ? DirectionBackward : DirectionForward);
        if (inSet()) {
            if (step > 0)
                FEOF = true;
            else
                FBOF = true;
            return;
        }
    }
    ClearPosition();
    FCurRecordNumber = 0;
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
}

uint16_t TDataCursor::GetCurrentRecord(uint8_t* recordBuffer, bool lockIt) {
    // A closed cursor has no record (and no record size to clear a buffer by).
    if (!FIsOpen) return QUARRY_NOCURRREC;
    if (FRemote) return FRemote->Current(recordBuffer, lockIt);
    // Unchanged since the cursor last looked: the record it holds (CachedStep.cpp).
    if (!lockIt && CanReadCurrentWithoutLock()) {
        std::memcpy(recordBuffer, FCurrentRecord.data(), size_t(FRecordSize));
        return 0;
    }
    // The record lock is waited for before the table's read lock is taken: a
    // writer holding that record lock may be waiting for the write lock, which
    // a held read lock would keep from it for good.
    const bool pessimistic = lockIt && DataSession().LockProtocol() == lpPessimistic;
    // The record locked here, by its number at the time: re-reading a record
    // that another cursor deleted, or moved by its key, leaves the cursor on
    // another one, and a refused edit must release the lock it took.
    int32_t lockedNumber = 0;
    auto lock = [&] {
        lockedNumber = FCurRecordNumber;
        try {
            LockRecord(lockedNumber);
        } catch (...) {
            lockedNumber = 0;
            throw;
        }
    };
    auto releaseLock = [&] {
        if (lockedNumber > 0 && FDataTable->RecordIsLocked(lockedNumber)) FDataTable->UnlockRecord(lockedNumber);
        lockedNumber = 0;
    };
    if (pessimistic && !FInRead && !(FBOF && FEOF) && FCurRecordNumber > 0) lock();
    try {
        TReadBracket read(*this, FInRead);
        if (lockIt) {
            FLastRecord = FCurrentRecord;
            if (pessimistic && (lockedNumber > 0 || (!(FBOF && FEOF) && FCurRecordNumber > 0))) {
                if (lockedNumber == 0) lock();
                RefreshCurrentRecord(DirectionNone);
                FLastRecord = FCurrentRecord;
            }
            if (!FExclusive && !(FBOF && FEOF) &&
                (GetRecordHash(recordBuffer) != GetRecordHash(FCurrentRecord.data()) ||
                 FCurrentRecord[0] == rsDeleted))
                RaiseError(QUARRY_KEYORRECDELETED);
        }
    } catch (...) {
        releaseLock();
        throw;
    }
    uint16_t result = 0;
    if (FBOF && FEOF)
        result = QUARRY_NOCURRREC;
    else if (FBOF)
        result = QUARRY_BOF;
    else if (FEOF)
        result = QUARRY_EOF;
    if (result != 0) {
        ClearRecord(recordBuffer);
        return result;
    }
    std::memcpy(recordBuffer, FCurrentRecord.data(), size_t(FRecordSize));
    return 0;
}

uint16_t TDataCursor::GetNextRecord(uint8_t* recordBuffer) {
    if (!FIsOpen) return QUARRY_NOCURRREC;
    if (FRemote) return FRemote->Move(true, recordBuffer);
    // A step within the cursor's leaf page to a cached record of an unchanged
    // table needs no read lock (CachedStep.cpp).
    const bool fromCache = CanStepFromCache(1);
    TReadBracket read(*this, FInRead, !fromCache);
    struct TEndCachedStep {
        TDataCursor* Cursor;
        ~TEndCachedStep() {
            if (Cursor) Cursor->EndCachedStep();
        }
    } endCachedStep{fromCache ? this : nullptr};
    if (FBOF) {
        if (IsPhysicalNavigation())
            PhysicalMoveToFirst();
        else if (!MoveToFirst())
            FCurRecordNumber = 0;
    } else {
        MovePositionBy(1);
    }
    RefreshCurrentRecord(DirectionForward);
    VerifyCurrentRecord(DirectionForward);
    if (FEOF) {
        if (recordBuffer) ClearRecord(recordBuffer);
        return QUARRY_EOF;
    }
    if (recordBuffer) std::memcpy(recordBuffer, FCurrentRecord.data(), size_t(FRecordSize));
    return 0;
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* recordBuffer) {
    if (!FIsOpen) return QUARRY_NOCURRREC;
    if (FRemote) return FRemote->Move(false, recordBuffer);
    // A step within the cursor's leaf page to a cached record of an unchanged
    // table needs no read lock (CachedStep.cpp).
    const bool fromCache = CanStepFromCache(-1);
    TReadBracket read(*this, FInRead, !fromCache);
    struct TEndCachedStep {
        TDataCursor* Cursor;
        ~TEndCachedStep() {
            if (Cursor) Cursor->EndCachedStep();
        }
    } endCachedStep{fromCache ? this : nullptr};
    if (FEOF) {
        if (IsPhysicalNavigation())
            PhysicalMoveToLast();
        else if (!MoveToLast())
            FCurRecordNumber = 0;
    } else {
        MovePositionBy(-1);
    }
    RefreshCurrentRecord(DirectionBackward);
    VerifyCurrentRecord(DirectionBackward);
    if (FBOF) {
        if (recordBuffer) ClearRecord(recordBuffer);
        return QUARRY_BOF;
    }
    if (recordBuffer) std::memcpy(recordBuffer, FCurrentRecord.data(), size_t(FRecordSize));
    return 0;
}

uint16_t TDataCursor::CloneCurrentRecord(uint8_t* recordBuffer) {
    if (!FIsOpen) return QUARRY_NOCURRREC;
    if (FRemote) return FRemote->Clone(recordBuffer);
    TReadBracket read(*this, FInRead);
    RefreshCurrentRecord(DirectionNone);
    VerifyCurrentRecord(DirectionNone);
    ClearRecord(recordBuffer);
    if (FBOF && FEOF) return QUARRY_NOCURRREC;
    std::vector<uint8_t> value;
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
        const TFieldDefinition& f = GetFieldDefinitionByPos(pos);
        bool isBlank = true;
        value.assign(size_t(f.DataSize) + 1, 0);
        InternalGetField(f, FCurrentRecord.data(), value.data(), isBlank);
        if (isBlank) continue;
        if (f.DataType == ftInteger && f.SubType == fstAutoInc) continue;
        // A BLOB is copied by value through the BLOB buffers; its block
        // number never travels into another record.
        if (f.DataType == ftBlob) {
            CloneBlob(f, recordBuffer);
            continue;
        }
        InternalPutField(f, recordBuffer, value.data(), false, true);
    }
    return 0;
}

// The clone's own engine-allocated, changed BLOB with the current record's
// contents; the current record's BLOB is read through a buffer of its own.
void TDataCursor::CloneBlob(const TFieldDefinition& field, uint8_t* recordBuffer) {
    std::vector<uint8_t> source(FCurrentRecord.begin(), FCurrentRecord.begin() + FRecordSize);
    int32_t size = 0;
    OpenBlob(field.FieldNum, source.data(), bmReadOnly, false, true, size);
    std::vector<uint8_t> contents(size_t(std::max(size, 0)));
    int32_t got = 0;
    try {
        if (size > 0) GetBlob(field.FieldNum, source.data(), 0, contents.data(), size, got, false);
    } catch (...) {
        FreeBlob(field.FieldNum, source.data(), false, true);
        throw;
    }
    FreeBlob(field.FieldNum, source.data(), false, true);
    int32_t none = 0;
    OpenBlob(field.FieldNum, recordBuffer, bmReadWrite, false, true, none);
    if (got > 0) PutBlob(field.FieldNum, recordBuffer, 0, contents.data(), got, false);
}

// ---- bookmarks ----

void TDataCursor::GetBookmark(uint8_t* bookmarkBuffer) const {
    if (FRemote && FIsOpen) return FRemote->GetBookmark(bookmarkBuffer, BookmarkSize());
    if (IsPhysicalNavigation()) {
        std::memcpy(bookmarkBuffer, &FCurRecordNumber, 4);
        return;
    }
    const uint8_t* key = (FBOF && FEOF) ? nullptr : GetCurrentKey();
    if (key)
        std::memcpy(bookmarkBuffer, key, FKeySize);
    else
        std::memset(bookmarkBuffer, 0, FKeySize);
}

void TDataCursor::ClearBookmark(uint8_t* bookmarkBuffer) const { std::memset(bookmarkBuffer, 0, BookmarkSize()); }

int TDataCursor::CompareBookmarks(const uint8_t* firstBuffer, const uint8_t* secondBuffer) const {
    if (IsPhysicalNavigation()) {
        int32_t a, b;
        std::memcpy(&a, firstBuffer, 4);
        std::memcpy(&b, secondBuffer, 4);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    return CompareKeys(firstBuffer, secondBuffer, FKeySize);
}

bool TDataCursor::SetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet, bool suppressChangeDetection) {
    if (FRemote) return FRemote->SetToBookmark(bookmarkBuffer, nearSet, suppressChangeDetection);
    TReadBracket read(*this, FInRead, !suppressChangeDetection);
    if (IsPhysicalNavigation()) {
        int32_t number;
        std::memcpy(&number, bookmarkBuffer, 4);
        if (number != 0) {
            FBOF = FEOF = false;
            FCurRecordNumber = std::clamp(number, 1, std::max(1, FDataTable->PhysicalRecordsUsed()));
            RepositionPhysical();
        }
    } else {
        // A key that is gone leaves the cursor on the key after it.
        SeekKey(bookmarkBuffer, true, false);
    }
    RefreshCurrentRecord(DirectionForward);
    VerifyCurrentRecord(DirectionForward);
    if (nearSet) return true;
    if (FBOF && FEOF) return false;
    std::vector<uint8_t> now(std::max<size_t>(BookmarkSize(), 4), 0);
    GetBookmark(now.data());
    return !FEOF && CompareBookmarks(now.data(), bookmarkBuffer) == 0;
}

void TDataCursor::VerifyBookmarkPosition(const uint8_t* bookmarkBuffer, bool wasBOF, bool wasEOF) {
    if (FServerSynched) return;
    FBOF = wasBOF;
    FEOF = wasEOF;
    std::vector<uint8_t> now(std::max<size_t>(BookmarkSize(), 4), 0);
    GetBookmark(now.data());
    if (CompareBookmarks(now.data(), bookmarkBuffer) != 0) SetToBookmark(bookmarkBuffer, true, false);
    FBOF = wasBOF;
    FEOF = wasEOF;
    FServerSynched = true;
}

void TDataCursor::SetToDataCursor(TDataCursor& sourceDataCursor) {
    if (FRemote) {
        if (!sourceDataCursor.FRemote) RaiseError(QUARRY_RECNOTFOUND);
        return FRemote->SetToCursor(*sourceDataCursor.FRemote);
    }
    TReadBracket read(*this, FInRead);
    const uint8_t* source = sourceDataCursor.GetCurrentRecordBuffer();
    if (IsPhysicalNavigation()) {
        const int32_t number = sourceDataCursor.PhysicalRecordNumber();
        FCurRecordNumber = number;
        FBOF = FEOF = false;
        RefreshCurrentRecord(DirectionNone);
        if (number <= 0 || FCurrentRecord[0] == rsDeleted ||
            GetRecordID(FCurrentRecord.data()) != GetRecordID(source))
            RaiseError(QUARRY_RECNOTFOUND);
        return;
    }
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    GetKeyValues(source, key.data());
    const bool found = SeekKey(key.data(), false, false);
    RefreshCurrentRecord(DirectionNone);
    VerifyCurrentRecord(DirectionNone);
    std::vector<uint8_t> current(MaxKeyBufferSize, 0);
    GetKeyValues(FCurrentRecord.data(), current.data());
    if (!found || (FBOF && FEOF) || CompareKeys(current.data(), key.data(), FKeySize) != 0)
        RaiseError(QUARRY_RECNOTFOUND);
}

// ---- range and filter upkeep after one record changed ----

void TDataCursor::RefreshRangeAndFilterUpdate(bool recordUpdated, const uint8_t* recordBuffer,
                                              const uint8_t* oldRecordBuffer) {
    RefreshRange();
    if (!FFiltersInEffect || !recordUpdated) return;
    const int32_t number = GetRecordNo(recordBuffer);
    UpdateRecordInRangeAndFilters(number, recordBuffer);
    UpdateFilterKey(number, recordBuffer, oldRecordBuffer);
    // Navigation and the filtered count read the combined bitmap, not the
    // filters' own ones.
    CombineFilterBitmapsFor(number);
}

void TDataCursor::RefreshRangeAndFilterDelete(bool recordDeleted, const uint8_t* recordBuffer) {
    RefreshRange();
    if (!FFiltersInEffect || !recordDeleted) return;
    const int32_t number = GetRecordNo(recordBuffer);
    DeleteRecordFromRangeAndFilters(number);
    DeleteFilterKey(recordBuffer);
    CombineFilterBitmapsFor(number);
}

// ---- read-ahead for the data file ----

int32_t TDataCursor::GetPhysicalReadAheadCount(int32_t count, int32_t direction) {
    // A walk through a filter bitmap reads ahead only as far as the last
    // record of the window that it will visit.
    if (FPhysicalReadTarget > 0 && PhysicalFilterBitmapInUse()) {
        const int32_t step = direction == DirectionBackward ? -1 : 1;
        const int32_t edge = FPhysicalReadTarget + step * (count - 1);
        int32_t furthest = FPhysicalReadTarget;
        for (int32_t n = NextPhysicalCandidate(FPhysicalReadTarget, step);
             n != 0 && (step > 0 ? n <= edge : n >= edge); n = NextPhysicalCandidate(n, step))
            furthest = n;
        return std::max(1, (furthest - FPhysicalReadTarget) * step + 1);
    }
    if (FCurRecordNumber <= 0) return 1;
    if (direction == DirectionBackward) return std::max(1, std::min(count, FCurRecordNumber));
    return std::max(1, std::min(count, FDataTable->PhysicalRecordsUsed() - FCurRecordNumber + 1));
}

int32_t TDataCursor::GetReadAheadRecordCount(int32_t count, int32_t direction) {
    int32_t result = 1;
    if (IsPhysicalNavigation()) {
        result = GetPhysicalReadAheadCount(count, direction);
    } else if (FCurrentPageNumber != 0 && FCurKeyCounter >= 1 && FCurKeyCounter <= FCurrentPage->NumberOfKeys()) {
        // Records whose numbers follow one another under the keys ahead.
        const TIndexPageData& keys = FCurrentPage->Keys();
        const int step = direction == DirectionBackward ? -1 : 1;
        int32_t expected = keys.GetRecordNumber(FCurKeyCounter);
        int slot = FCurKeyCounter;
        while (result < count) {
            slot += step;
            expected += step;
            if (slot < 1 || slot > FCurrentPage->NumberOfKeys() || keys.GetRecordNumber(uint16_t(slot)) != expected)
                break;
            ++result;
        }
    }
    result = std::max(1, std::min(result, FReadAheadRecords));
    ++FTotalReadAheads;
    FTotalSizeReadAheads += result;
    return result;
}

}  // namespace quarry

// One step through the current index served from the caches alone, without
// the table's read lock: the walk one record a call that a grid or a report
// makes would otherwise pay the lock, the journal look-up and the header read
// for every record. The same holds for a read of the current record after a
// seek.
#include <algorithm>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

// The step qualifies only when nothing in it can reach the files: the next key
// lies in the cursor's own copy of its leaf page, the record it names sits in
// the data cache, is active and inside the range, no filter or calculated
// field is in play, and the table is unchanged on disk (one read of the
// stamp; every other case takes the lock exactly as before). The move, the
// record copy and the check that follow then find everything they touch in
// memory, so no read can happen outside the lock.
bool TDataCursor::CanStepFromCache(int32_t step) {
    if (!FIsOpen || FRemote || !FDataTable || FExclusive || FInRead || FReadLocked) return false;
    if (IsPhysicalNavigation() || FFiltersInEffect || FHasExpressionFields || FBOF || FEOF || FInCrack) return false;
    if (FCurrentPageNumber == 0 || !FCurrentPage || PerformChangeDetection()) return false;
    int32_t next = 0;
    if (step > 0) {
        if (FRangeInEffect && FSequenceNumber >= FEndSequenceNumber) return false;
        if (FCurKeyCounter < 1 || FCurKeyCounter >= FCurrentPage->NumberOfKeys()) return false;
        next = FCurKeyCounter + 1;
    } else {
        if (FRangeInEffect && FSequenceNumber <= FBeginSequenceNumber) return false;
        if (FCurKeyCounter <= 1 || FCurKeyCounter > FCurrentPage->NumberOfKeys()) return false;
        next = FCurKeyCounter - 1;
    }
    const int32_t number = FCurrentPage->Keys().GetRecordNumber(next);
    if (number < 1 || number > FDataTable->PhysicalRecordsUsed()) return false;
    const TBuffer* cached = FDataTable->DataFile().FindCachedBuffer(number);
    if (!cached || cached->Buffer()[0] == rsDeleted) return false;
    if (FRangeInEffect) {
        FCachedStepRecord.assign(size_t(FRecordSize), 0);
        std::memcpy(FCachedStepRecord.data(), cached->Buffer(), std::min(SlotImageSize(), FCachedStepRecord.size()));
        PutRecordNo(FCachedStepRecord.data(), number);
        if (!VerifyRecordInRangeAndFilters(number, FCachedStepRecord.data())) return false;
    }
    return FDataTable->UnchangedWithoutLock();
}

// A read of the current record alone (no record lock) changes nothing and
// reads nothing when the cursor is in step with its table object and the
// table is unchanged on disk: the read lock's change check would find
// nothing to refresh, so the record the cursor holds is the answer. Anything
// else (a change seen in memory or on disk, a lock or write of this table in
// progress, no current record) takes the lock as before.
bool TDataCursor::CanReadCurrentWithoutLock() {
    if (!FIsOpen || FRemote || !FDataTable || FExclusive || FMarkedReadOnly || FInRead || FReadLocked) return false;
    if (FBOF || FEOF || FCurRecordNumber <= 0 || FCurrentRecord.size() < size_t(FRecordSize)) return false;
    if (PerformChangeDetection()) return false;
    return FDataTable->UnchangedWithoutLock();
}

// A step that found the table unchanged holds no lock afterwards; should a
// read have taken one after all, it is given back here.
void TDataCursor::EndCachedStep() noexcept {
    if (!FReadLocked) return;
    try {
        EndRead();
    } catch (...) {
    }
}

}  // namespace quarry

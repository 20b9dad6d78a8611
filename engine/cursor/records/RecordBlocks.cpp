// Records read and written in blocks (for remote clients): the single-record
// operations in a loop, each record's outcome reported in its slot instead of
// raised.
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/cursor/records/ReadBracket.h"

namespace quarry {

namespace {

// Clears the whole slot first, so no bytes of an earlier record survive beside the status. The
// status goes in byte 0 and the error code in bytes 1 to 4, copied with memcpy because slot + 1
// need not be aligned. The slot must hold at least five bytes.
void MarkSlot(uint8_t* slot, size_t size, uint8_t status, uint32_t code) {
    std::memset(slot, 0, size);
    slot[0] = status;
    std::memcpy(slot + 1, &code, 4);
}

// Unlike MarkSlot, this overwrites just the first five bytes and leaves the rest of the slot as
// the failed operation left it.
void SetSlotStatus(uint8_t* slot, uint8_t status, uint32_t code) {
    slot[0] = status;
    std::memcpy(slot + 1, &code, 4);
}

// Must be called inside a catch handler, since std::current_exception has nothing to return
// elsewhere.
uint32_t CurrentErrorCode() { return TDataEngine::ConvertExceptionToCode(std::current_exception()); }

}  // namespace

// On entry numRecords is the room in both buffers, on return the number of slots filled. The
// result is 0 when every slot was filled, otherwise the code from GetNextRecord that ended the
// loop. Asked for 10 with 4 records left, it returns numRecords 4 and a nonzero code; slot 4 is
// zeroed and slots 5 to 9 are not touched.
uint16_t TDataCursor::ReadRecordsForward(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
    const size_t recordSize = size_t(FRecordSize), bookmarkSize = BookmarkSize();
    int32_t filled = 0;
    uint16_t result = 0;
    for (int32_t i = 0; i < numRecords; ++i) {
        uint8_t* slot = recordsBuffer + size_t(i) * recordSize;
        uint8_t* bookmark = bookmarksBuffer + size_t(i) * bookmarkSize;
        result = GetNextRecord(slot);
        if (result != 0) {
            std::memset(slot, 0, recordSize);
            std::memset(bookmark, 0, bookmarkSize);
            break;
        }
        GetBookmark(bookmark);
        ++filled;
    }
    numRecords = filled;
    return result;
}

// Fills from the last slot towards the first, so that records met in descending order still lie in
// the buffer in the cursor's forward order. numRecords and the result work as in
// ReadRecordsForward.
uint16_t TDataCursor::ReadRecordsBackward(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
    const size_t recordSize = size_t(FRecordSize), bookmarkSize = BookmarkSize();
    const int32_t asked = numRecords;
    int32_t filled = 0;
    uint16_t result = 0;
    for (int32_t i = asked - 1; i >= 0; --i) {
        uint8_t* slot = recordsBuffer + size_t(i) * recordSize;
        uint8_t* bookmark = bookmarksBuffer + size_t(i) * bookmarkSize;
        result = GetPriorRecord(slot);
        if (result != 0) {
            std::memset(slot, 0, recordSize);
            std::memset(bookmark, 0, bookmarkSize);
            break;
        }
        GetBookmark(bookmark);
        ++filled;
    }
    // Asked for 5 and stopped after 2, the records sit in slots 3 and 4: first is 3, they move to
    // slots 0 and 1, and slots 2 to 4 are zeroed. With nothing filled there is nothing to move.
    if (filled < asked && filled > 0) {
        // Close the gap: the filled slots go to the front, in their order.
        const int32_t first = asked - filled;
        // The ranges can overlap, hence memmove: with 5 asked and 3 filled, slots 2 to 4 move onto
        // slots 0 to 2.
        std::memmove(recordsBuffer, recordsBuffer + size_t(first) * recordSize, size_t(filled) * recordSize);
        std::memmove(bookmarksBuffer, bookmarksBuffer + size_t(first) * bookmarkSize, size_t(filled) * bookmarkSize);
        std::memset(recordsBuffer + size_t(filled) * recordSize, 0, size_t(asked - filled) * recordSize);
        std::memset(bookmarksBuffer + size_t(filled) * bookmarkSize, 0, size_t(asked - filled) * bookmarkSize);
    }
    numRecords = filled;
    return result;
}

// A remote cursor hands over the whole block before any local bracket or positioning. Locally the
// bracket spans the positioning and all the reads, so the block is read under one hold of it.
uint16_t TDataCursor::ReadFirstRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
    if (FRemote) return FRemote->ReadBlock(1290, numRecords, recordsBuffer, bookmarksBuffer);
    TReadBracket read(*this, FInRead);
    SetToBegin();
    return ReadRecordsForward(numRecords, recordsBuffer, bookmarksBuffer);
}

// Does no positioning of its own: the block starts after the cursor's present record, so the
// caller's earlier moves decide what is read.
uint16_t TDataCursor::ReadNextRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
    if (FRemote) return FRemote->ReadBlock(1270, numRecords, recordsBuffer, bookmarksBuffer);
    TReadBracket read(*this, FInRead);
    return ReadRecordsForward(numRecords, recordsBuffer, bookmarksBuffer);
}

uint16_t TDataCursor::ReadPriorRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
    if (FRemote) return FRemote->ReadBlock(1280, numRecords, recordsBuffer, bookmarksBuffer);
    TReadBracket read(*this, FInRead);
    return ReadRecordsBackward(numRecords, recordsBuffer, bookmarksBuffer);
}

// SetToEnd must come first, because the backward read then steps onto the last record and puts it
// in the last slot.
uint16_t TDataCursor::ReadLastRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
    if (FRemote) return FRemote->ReadBlock(1300, numRecords, recordsBuffer, bookmarksBuffer);
    TReadBracket read(*this, FInRead);
    SetToEnd();
    return ReadRecordsBackward(numRecords, recordsBuffer, bookmarksBuffer);
}

uint16_t TDataCursor::ReadAbsoluteRecordBlock(int32_t readOffset, int32_t& numRecords, uint8_t* recordsBuffer,
                                              uint8_t* bookmarksBuffer) {
    if (FRemote) return FRemote->ReadBlock(1310, numRecords, recordsBuffer, bookmarksBuffer, readOffset);
    TReadBracket read(*this, FInRead);
    // The block begins with the record after position readOffset - 1.
    if (readOffset <= 1) {
        // Offsets of zero or below are treated as 1 and start at the first record.
        SetToBegin();
    } else if (IsPhysicalNavigation()) {
        // The first record is already position 1, so for readOffset 5 the move by 3 stops on
        // record 4 and the first GetNextRecord delivers record 5. If there is no first record, no
        // move is made and the forward read reports the outcome.
        if (PhysicalMoveToFirst()) MoveBy(readOffset - 2);
    } else {
        SetToRecordNumber(readOffset - 1);
    }
    return ReadRecordsForward(numRecords, recordsBuffer, bookmarksBuffer);
}

// readOffset is relative to the bookmarked record: 0 starts the block with that record, 1 with the
// one after it, and -2 moves back 3 so that the first forward step lands two before it.
uint16_t TDataCursor::ReadBookmarkRecordBlock(int32_t readOffset, const uint8_t* bookmarkBuffer, bool resetPosition,
                                              int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
    if (FRemote)
        return FRemote->ReadBlock(1320, numRecords, recordsBuffer, bookmarksBuffer, readOffset,
                                  std::vector<uint8_t>(bookmarkBuffer, bookmarkBuffer + BookmarkSize()), resetPosition);
    TReadBracket read(*this, FInRead);
    // A bookmark that is not found ends the call with a count of 0, and the two output buffers are
    // left untouched.
    if (!SetToBookmark(bookmarkBuffer, false, true)) {
        numRecords = 0;
        return QUARRY_EOF;
    }
    // A private copy, because the reads below write into bookmarksBuffer and the mark must survive
    // even if the caller passed the same memory for both.
    std::vector<uint8_t> mark(bookmarkBuffer, bookmarkBuffer + BookmarkSize());
    uint16_t result = 0;
    try {
        MoveBy(readOffset - 1);
        // Cleared whatever the move left in it, so the forward read does not start with the
        // end-of-file flag set.
        FEOF = false;
        result = ReadRecordsForward(numRecords, recordsBuffer, bookmarksBuffer);
    } catch (...) {
        // The position is put back on the failing path too, before the error goes on to the
        // caller.
        if (resetPosition) SetToBookmark(mark.data(), true, true);
        throw;
    }
    if (resetPosition) SetToBookmark(mark.data(), true, true);
    return result;
}

// Each slot is re-read through its own bookmark, so the records need not be neighbours. A missing
// or failing record marks only its own slot and the loop goes on; the caller must look at each
// slot's status byte.
void TDataCursor::RefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
    if (FRemote) return FRemote->RefreshBlock(numRecords, recordsBuffer, bookmarksBuffer);
    if (!DataSession().StrictChangeDetection()) ForceRefresh();
    TReadBracket read(*this, FInRead);
    const size_t recordSize = size_t(FRecordSize), bookmarkSize = BookmarkSize();
    for (int32_t i = 0; i < numRecords; ++i) {
        uint8_t* slot = recordsBuffer + size_t(i) * recordSize;
        uint8_t* bookmark = bookmarksBuffer + size_t(i) * bookmarkSize;
        try {
            if (!SetToBookmark(bookmark, false, true)) {
                MarkSlot(slot, recordSize, rsDeleted, QUARRY_KEYORRECDELETED);
                continue;
            }
            GetCurrentRecord(slot, false);
            slot[0] = rsActive;
            GetBookmark(bookmark);
        } catch (...) {
            SetSlotStatus(slot, rsFailed, CurrentErrorCode());
        }
    }
}

// The parameter record: per cursor field its has-value byte and value bytes;
// a BLOB field takes nine bytes (has-value, 32-bit length, 32-bit index of its
// contents in blobData) and is written with those contents: emptied, then
// filled, so that it ends NULL without a value or contents. A new record owns
// no BLOB yet: whatever its BLOB slots hold is dropped first.
void TDataCursor::FillFromParamRecord(const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                                      const std::vector<std::vector<uint8_t>>* blobData, bool newRecord) {
    // Runs through the parameter record, which has no record header and so does not share the
    // offsets of recordBuffer. A 4-byte field followed by a BLOB puts the BLOB at 5 and the next
    // field at 14.
    size_t at = 0;
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
        const TFieldDefinition& f = GetFieldDefinitionByPos(pos);
        if (f.DataType == ftBlob) {
            uint32_t length = 0, index = 0;
            std::memcpy(&length, paramRecordBuffer + at + 1, 4);
            std::memcpy(&index, paramRecordBuffer + at + 5, 4);
            // A BLOB flagged as having a value but with length 0 counts as having no contents.
            const bool hasContents = paramRecordBuffer[at] != 0 && length > 0;
            // Checked before this BLOB is opened or emptied; the stated length must match the
            // supplied contents exactly.
            if (hasContents && (!blobData || index >= blobData->size() || (*blobData)[index].size() != length))
                RaiseError(QUARRY_INVALIDBLOBHANDLE);
            at += 9;
            // Clears the has-value byte and the 8 bytes behind it. A block number left there would
            // tie the new record to another record's chain.
            if (newRecord) std::memset(recordBuffer + f.Offset, 0, 1 + BlobFieldValueSize);
            // Already blank with nothing to store, so no BLOB is opened. A stored value goes on to
            // be emptied.
            if (!hasContents && recordBuffer[f.Offset] == 0) continue;
            // Engine-allocated, so that a failed write releases it with the record's other buffers.
            int32_t size = 0;
            OpenBlob(f.FieldNum, recordBuffer, bmReadWrite, false, true, size);
            // Emptied before the write, so shorter new contents do not keep the tail of longer old
            // ones.
            TruncateBlob(f.FieldNum, recordBuffer, 0, false);
            if (hasContents) PutBlob(f.FieldNum, recordBuffer, 0, (*blobData)[index].data(), int32_t(length), false);
            continue;
        }
        // Calculated fields are not written, yet their bytes are still stepped over below because
        // the parameter record has room for them.
        if (!f.ExpressionField)
            InternalPutField(f, recordBuffer, paramRecordBuffer[at] != 0 ? paramRecordBuffer + at + 1 : nullptr, false,
                             false);
        at += 1 + size_t(f.DataSize);
    }
}

// Handles a single record: recordsAdded starts at 0 and becomes 1 once the record is appended and
// its bookmark taken. A local failure is not raised but left in recordBuffer as rsFailed with its
// code.
void TDataCursor::AddRecordBlock(int32_t& recordsAdded, const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                                 uint8_t* bookmarkBuffer, const std::vector<std::vector<uint8_t>>* blobData) {
    if (FRemote)
        return FRemote->WriteBlock(false, recordsAdded, paramRecordBuffer, recordBuffer, bookmarkBuffer, blobData);
    recordsAdded = 0;
    try {
        FillFromParamRecord(paramRecordBuffer, recordBuffer, blobData, true);
        AppendRecord(recordBuffer, {.RefreshFilter = true, .SetRecordHash = true});
        recordBuffer[0] = rsActive;
        GetBookmark(bookmarkBuffer);
        recordsAdded = 1;
        if (GetBlobFieldCount() > 0) CancelAllBlobs(recordBuffer);
    } catch (...) {
        // The code is taken first and cleanup errors are swallowed, so the caller sees the error
        // that stopped the write. The status is written last because it overwrites the first bytes
        // of the buffer that CancelAllBlobs is given.
        const uint32_t code = CurrentErrorCode();
        try {
            if (GetBlobFieldCount() > 0) CancelAllBlobs(recordBuffer);
            CancelRecord();
        } catch (...) {
        }
        SetSlotStatus(recordBuffer, rsFailed, code);
    }
}

void TDataCursor::UpdateRecordBlock(int32_t& recordsUpdated, const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                                    uint8_t* bookmarkBuffer, const std::vector<std::vector<uint8_t>>* blobData) {
    if (FRemote)
        return FRemote->WriteBlock(true, recordsUpdated, paramRecordBuffer, recordBuffer, bookmarkBuffer, blobData);
    recordsUpdated = 0;
    // The read bracket covers finding the record; the write takes the table's
    // write lock itself, which the lock file does not grant beside this
    // process's own read lock.
    {
        TReadBracket read(*this, FInRead);
        if (!SetToBookmark(bookmarkBuffer, false, true)) {
            MarkSlot(recordBuffer, size_t(FRecordSize), rsDeleted, QUARRY_KEYORRECDELETED);
            return;
        }
    }
    try {
        // The stored record is loaded before the parameters go over it, so BLOB slots hold their
        // existing values and FillFromParamRecord can empty or refill them.
        GetCurrentRecord(recordBuffer, true);
        FillFromParamRecord(paramRecordBuffer, recordBuffer, blobData, false);
        ModifyRecord(recordBuffer, {.UnlockIt = true, .RefreshFilter = true});
        // Read again after the write, so the caller gets the record as it now stands, along with a
        // fresh bookmark.
        GetCurrentRecord(recordBuffer, false);
        recordBuffer[0] = rsActive;
        GetBookmark(bookmarkBuffer);
        recordsUpdated = 1;
        if (GetBlobFieldCount() > 0) CancelAllBlobs(recordBuffer);
    } catch (...) {
        const uint32_t code = CurrentErrorCode();
        try {
            if (GetBlobFieldCount() > 0) CancelAllBlobs(recordBuffer);
            CancelRecord();
        } catch (...) {
        }
        SetSlotStatus(recordBuffer, rsFailed, code);
    }
}

void TDataCursor::DeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                                    uint8_t* bookmarksBuffer) {
    if (FRemote) return FRemote->DeleteBlock(numRecords, recordsDeleted, recordsBuffer, bookmarksBuffer);
    recordsDeleted = 0;
    const size_t recordSize = size_t(FRecordSize), bookmarkSize = BookmarkSize();
    for (int32_t i = 0; i < numRecords; ++i) {
        uint8_t* slot = recordsBuffer + size_t(i) * recordSize;
        uint8_t* bookmark = bookmarksBuffer + size_t(i) * bookmarkSize;
        try {
            bool found;
            {
                // The bracket ends with this scope, before DeleteRecord, for the same lock reason
                // as in UpdateRecordBlock.
                TReadBracket read(*this, FInRead);
                found = SetToBookmark(bookmark, false, true);
            }
            if (!found) {
                MarkSlot(slot, recordSize, rsDeleted, QUARRY_KEYORRECDELETED);
                continue;
            }
            DeleteRecord(slot, true);
            // Steps back one, so that a forward read afterwards begins with the record the cursor
            // stood on after the deletion.
            MoveBy(-1);
            slot[0] = rsDeleted;
            // Counts just the records deleted here. One that was already gone also shows
            // rsDeleted, but carries QUARRY_KEYORRECDELETED and is not counted.
            ++recordsDeleted;
        } catch (...) {
            SetSlotStatus(slot, rsFailed, CurrentErrorCode());
        }
    }
}

}  // namespace quarry

// The filter bitmaps of a cursor: record scans, comparison and range scans
// through the current index, the combination of range and filters with the
// filtered record count and the sorted key list of very selective results,
// and the upkeep of all of them when single records change.
#include <algorithm>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/fulltext/CursorTextSource.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/filters/CompiledFilter.h"
#include "engine/cursor/filters/Filter.h"

namespace quarry {

// ---- position across index switches ----

TDataCursor::TSavedPosition TDataCursor::SavePosition() const {
    TSavedPosition saved;
    saved.IndexPos = FIndexPos;
    // The page goes into a page object of its own, so RestorePosition can put its contents back
    // after the cursor has moved through another index. The physical order and "no index" have no
    // index number, so the page is created for index 0 in both cases.
    if (FCurrentPage && FDataTable) {
        saved.Page = FDataTable->CreatePage(FIndexPos == PhysicalIndexPos || FIndexPos == NoIndexPos ? 0 : FIndexPos);
        saved.Page->Copy(*FCurrentPage);
    }
    saved.PageNumber = FCurrentPageNumber;
    saved.KeyCounter = FCurKeyCounter;
    saved.Sequence = FSequenceNumber;
    saved.RecordNumber = FCurRecordNumber;
    saved.Bof = FBOF;
    saved.Eof = FEOF;
    return saved;
}

void TDataCursor::RestorePosition(TSavedPosition& saved) {
    // The index switch comes first: the page, counters and flags below are then written over
    // whatever the switch leaves in them. In the other order the saved position could be lost
    // again.
    InternalSetIndexPos(saved.IndexPos);
    if (saved.Page && FCurrentPage) FCurrentPage->Copy(*saved.Page);
    FCurrentPageNumber = saved.PageNumber;
    FCurKeyCounter = saved.KeyCounter;
    FSequenceNumber = saved.Sequence;
    // In index order the record number in the cursor is left as it is, because the position there
    // is given by page and key counter.
    if (saved.IndexPos == PhysicalIndexPos) FCurRecordNumber = saved.RecordNumber;
    FBOF = saved.Bof;
    FEOF = saved.Eof;
}

// ---- record scans ----

void TDataCursor::YieldReadLock() {
    // Lets writers that wait for the table in; the scan goes on afterwards.
    if (!FReadLocked || !FDataTable) return;
    // Between these two calls other users may change the table, so the scans call this between two
    // records, when they hold no record image. What was read before the gap must not be reused
    // after it.
    FDataTable->ReadUnlockTable();
    FDataTable->ReadLockTable();
}

// Reads one slot for a scan. Both flags start as false, and the buffer is filled only for a live
// record, so callers must test active before they use it. The result has the full cursor record
// size: with a slot image of 40 bytes and a record size of 56, 40 bytes are copied, 16 are zeroed,
// and the record number is then written at its offset.
void TDataCursor::ReadScanRecord(int32_t recordNumber, std::vector<uint8_t>& buffer, bool& active, bool& readable) {
    active = false;
    readable = false;
    auto take = [&](const uint8_t* image) {
        readable = true;
        // A record written by a cached-updates cursor is as live as any.
        active = image[0] == rsActive || image[0] == rsChanged;
        if (!active) return;
        const size_t slot = std::min(SlotImageSize(), size_t(FRecordSize));
        buffer.resize(size_t(FRecordSize));
        std::memcpy(buffer.data(), image, slot);
        std::memset(buffer.data() + slot, 0, buffer.size() - slot);
        std::memcpy(buffer.data() + RecordNumberOffset, &recordNumber, 4);
    };
    // A sweep of the filter reads most records from the cache: a cached slot
    // is copied straight from its buffer.
    if (recordNumber >= 1 && recordNumber <= FDataTable->PhysicalRecordsUsed())
        if (const TBuffer* cached = FDataTable->DataFile().PeekCachedBuffer(recordNumber)) return take(cached->Buffer());
    // A failed read gets a second try. It may still hand back a record, which has to be returned
    // to the table before going on. After two failures readable and active stay false, and the
    // scans treat the slot as not passing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TRecord* record = nullptr;
        if (!FDataTable->GetRecord(nullptr, recordNumber, false, 0, record)) {
            if (record) FDataTable->PutRecord(record);
            continue;
        }
        // The image is copied out before PutRecord, since the record goes back to the table there.
        take(record->Buffer());
        FDataTable->PutRecord(record);
        return;
    }
}

// Tests records one by one and clears the bits of those that fail; evaluation itself sets none.
// With eoAND the bitmap already holds the candidates and just these are visited, otherwise all
// bits are set first and each slot is visited. The caller must have sized the bitmap.
void TDataCursor::ScanRecordsForFilter(TDataBitmap& bitmap, TExpToken* expression, pFilterFunction callback,
                                       void* clientData, TExpOperator upperOperator) {
    const uint16_t maxReadLocks = std::max<uint16_t>(1, DataEngine().MaxReadLockCount());
    std::vector<uint8_t> buffer;
    // A tree of plain comparisons reads its fields straight from the cached
    // record images; anything else goes through the evaluator.
    TCompiledFilter compiled;
    // A callback has to see the record itself, so it rules out the compiled form.
    const bool plain = !callback && CompileScanFilter(expression, compiled);
    auto evaluate = [&](int32_t n) {
        if (plain && n >= 1 && n <= FDataTable->PhysicalRecordsUsed()) {
            if (const TBuffer* cached = FDataTable->DataFile().PeekCachedBuffer(n)) {
                const uint8_t* image = cached->Buffer();
                // The state byte is tested before the fields, so the leftover values of a free
                // slot cannot make it pass.
                if ((image[0] != rsActive && image[0] != rsChanged) || !compiled.Passes(image)) bitmap.ClearBit(n);
                return;
            }
        }
        bool active = false, readable = false;
        ReadScanRecord(n, buffer, active, readable);
        if (!readable || !active) {
            bitmap.ClearBit(n);
            return;
        }
        if (plain) {
            if (!compiled.Passes(buffer.data())) bitmap.ClearBit(n);
            return;
        }
        // An error saying that the key or record is deleted counts as "does not pass". Other
        // errors end the scan and leave the bitmap partly evaluated.
        try {
            EvaluateFilterRecord(buffer.data(), n, callback, clientData, expression, bitmap);
        } catch (const EQuarryEngineError& e) {
            if (e.ErrorCode != QUARRY_KEYORRECDELETED) throw;
            bitmap.ClearBit(n);
        }
    };
    if (upperOperator == eoAND) {
        // Spreads the lock releases over the scan. With 1000 candidates and a limit of 10 the lock
        // is yielded after every 100 records; with fewer candidates than the limit the batch is 1
        // and it is yielded after each one.
        const int32_t batch = std::max(1, bitmap.TotalBitsSet() / maxReadLocks);
        int32_t n = 0, done = 0;
        // The search goes on behind n, so clearing the bit of the current record does not disturb
        // the walk.
        while (bitmap.NextBitSet(n)) {
            evaluate(n);
            if (++done % batch == 0) YieldReadLock();
        }
    } else {
        bitmap.SetBits();
        const int32_t size = bitmap.BitCount();
        const int32_t batch = std::max(1, size / maxReadLocks);
        for (int32_t n = 1; n <= size; ++n) {
            evaluate(n);
            if (n % batch == 0) YieldReadLock();
        }
    }
}

// Tries to turn the expression into direct comparisons on record bytes. A false result is no
// error: ScanRecordsForFilter then evaluates the expression record by record.
bool TDataCursor::CompileScanFilter(const TExpToken* expression, TCompiledFilter& compiled) const {
    if (!expression || !FDataTable) return false;
    // The fields as GetFilterFieldValue reads them: the table's field by
    // position, its bytes where the physical definition puts them.
    auto resolve = [this](uint16_t fieldNum) -> const TFieldDefinition* {
        const TFieldDefinition* tableField = FDataTable->GetFieldDefinitionByPos(fieldNum);
        if (!tableField) return nullptr;
        const TFieldDefinition* physical = nullptr;
        try {
            physical = &GetPhysicalFieldDefinition(fieldNum);
        } catch (const EQuarryEngineError&) {
            return nullptr;
        }
        // The compiled form reads raw bytes, so type and size must agree in both definitions and
        // the field must end inside the record. One byte comes on top of the data: a field of size
        // 4 at offset 20 needs a record of at least 25 bytes.
        if (physical->DataType != tableField->DataType || physical->DataSize != tableField->DataSize ||
            int32_t(physical->Offset) + 1 + physical->DataSize > GetPhysicalRecordSize())
            return nullptr;
        return physical;
    };
    // The limit is the number of bytes ReadScanRecord copies from a slot, so one compiled filter
    // fits both the cached images and the copied buffers.
    return compiled.Compile(expression, resolve, std::min(SlotImageSize(), size_t(FRecordSize)));
}

// Needed after a bitmap has been inverted: the complement also turns on the bits of free slots,
// which no index scan would have set. Each set bit costs a record read, and a slot that cannot be
// read loses its bit too.
void TDataCursor::ClearFreeRecordBits(TDataBitmap& bitmap) {
    const uint16_t maxReadLocks = std::max<uint16_t>(1, DataEngine().MaxReadLockCount());
    const int32_t batch = std::max(1, bitmap.TotalBitsSet() / maxReadLocks);
    std::vector<uint8_t> buffer;
    int32_t n = 0, done = 0;
    while (bitmap.NextBitSet(n)) {
        bool active = false, readable = false;
        ReadScanRecord(n, buffer, active, readable);
        if (!active) bitmap.ClearBit(n);
        if (++done % batch == 0) YieldReadLock();
    }
    UpdateFiltersInEffect();
}

// Decides about one record. A callback takes precedence over the expression, and with neither the
// record passes. The bit is cleared on failure but not set on success, so it must already be set
// when the record is to be kept.
bool TDataCursor::EvaluateFilterRecord(const uint8_t* recordBuffer, int32_t recordNumber, pFilterFunction callback,
                                       void* clientData, TExpToken* expression, TDataBitmap& bitmap) {
    bool passes;
    if (callback) {
        passes = callback(clientData, uint16_t(FRecordSize), recordBuffer, recordNumber);
    } else if (expression) {
        EvaluateExpression(expression, recordBuffer, this, GetFilterFieldValue, FLocaleID);
        passes = expression->Get<uint16_t>() != 0;
    } else {
        passes = true;
    }
    if (!passes) bitmap.ClearBit(recordNumber);
    return passes;
}

// The evaluator calls this for each field it needs; clientData is the cursor that
// EvaluateFilterRecord passed in.
bool TDataCursor::GetFilterFieldValue(void* clientData, const void* recordData, TExpToken& fieldToken) {
    auto* cursor = static_cast<TDataCursor*>(clientData);
    const auto* record = static_cast<const uint8_t*>(recordData);
    const uint16_t fieldNum = fieldToken.FFieldNumber;
    // Record ID and record hash are handled before the lookup by position, with fixed sizes of 4
    // and 16 bytes. The value buffer is made at least that large before the field is written into
    // it.
    if (fieldNum == RecordIDFieldNum || fieldNum == RecordHashFieldNum) {
        const int32_t size = fieldNum == RecordIDFieldNum ? 4 : 16;
        fieldToken.SetValueBufferSize(std::max(size, fieldToken.FDataSize));
        bool blank = false;
        cursor->GetPhysicalField(fieldNum, record, fieldToken.Value(), blank);
        fieldToken.FIsNull = blank;
        return true;
    }
    // Filters name the table's fields, whatever fields the cursor shows.
    const TFieldDefinition* tableField =
        fieldNum == 0 || !cursor->FDataTable ? nullptr : cursor->FDataTable->GetFieldDefinitionByPos(fieldNum);
    // An unknown field leaves the token untouched and still reports success.
    if (!tableField) return true;
    if (!fieldToken.FDataSource) fieldToken.FDataSource = cursor->FilterTextSource();
    cursor->LoadTableFieldValue(fieldNum, *tableField, record, fieldToken);
    return true;
}

// Puts the value of one field into the token, in the form the evaluator expects. For texts and
// memos FDataSize counts the closing zero byte, for other BLOBs and plain types it does not.
void TDataCursor::LoadTableFieldValue(uint16_t fieldNum, const TFieldDefinition& field, const uint8_t* record,
                                      TExpToken& fieldToken) {
    // The extra byte leaves room for the zero that closes a string filling its whole field.
    const int32_t size = std::max<int32_t>(field.DataSize + 1, 1);
    if (fieldToken.ValueBufferSize() < size) fieldToken.SetValueBufferSize(size);
    uint8_t* value = fieldToken.Value();
    bool blank = true;
    GetPhysicalField(fieldNum, record, value, blank);
    fieldToken.FIsNull = blank;
    if (field.DataType == ftBlob) {
        const bool memo = field.SubType == fstMemo;
        if (blank) {
            // A blank memo is an empty text, another blank BLOB an empty value.
            value[0] = 0;
            fieldToken.FDataSize = memo ? 1 : 0;
            return;
        }
        // The whole BLOB, read through a system BLOB of the physical fields
        // on a copy of the record (the open marks the buffer); a value is at
        // most what an expression holds.
        std::vector<uint8_t> scratch(record, record + SlotImageSize());
        int32_t blobSize = 0;
        OpenBlob(fieldNum, scratch.data(), 1, true, true, blobSize);
        try {
            // Longer BLOBs are cut to what an expression value can hold, so a filter sees just the
            // beginning of them. The next line adds one byte for the closing zero.
            blobSize = std::clamp<int32_t>(blobSize, 0, int32_t(MaxExpValueSize - 2));
            fieldToken.SetValueBufferSize(blobSize + 1);
            int32_t actual = 0;
            // The buffer has just been resized, so the pointer taken at the top may be stale and
            // Value() is asked again.
            if (blobSize > 0) GetBlob(fieldNum, scratch.data(), 0, fieldToken.Value(), blobSize, actual, true);
            actual = std::clamp(actual, 0, blobSize);
            fieldToken.Value()[actual] = 0;
            fieldToken.FDataSize = memo ? actual + 1 : actual;
        } catch (...) {
            // The BLOB opened on the scratch copy has to be freed on this path as well, before the
            // error travels on.
            FreeBlob(fieldNum, scratch.data(), true, true);
            throw;
        }
        FreeBlob(fieldNum, scratch.data(), true, true);
    } else if (field.DataType == ftString) {
        value[field.DataSize] = 0;
        if (blank) value[0] = 0;
        // A string field of size 11 that holds "Smith" gives a size of 6: five characters and the
        // closing zero.
        fieldToken.FDataSize = int32_t(strnlen(reinterpret_cast<const char*>(value), field.DataSize)) + 1;
    } else {
        fieldToken.FDataSize = field.DataSize;
    }
}

// ---- index scans of one comparison ----

bool TDataCursor::ConstantToKey(const TExpToken* constant, uint8_t* key) const {
    // Builds the key of a constant for the first field of the current index. The key buffer must
    // have MaxKeyBufferSize bytes. A false result means there is no value to search for, and the
    // key is then all zeros; the scans treat this as NULL.
    std::memset(key, 0, MaxKeyBufferSize);
    if (!constant || constant->FIsNull || constant->FDataType == 0 || FKeyFieldCount == 0) return false;
    const TFieldDefinition& field = FKeyFieldDefinitions[0];
    std::vector<uint8_t> value(size_t(field.DataSize) + 1, 0);
    if (field.DataType == ftString) {
        const char* text = constant->Text();
        const size_t length = strnlen(text, size_t(std::max(constant->ValueBufferSize(), 0)));
        // Texts are cut to leave room for the closing zero: for a field of size 11 a constant of
        // 14 characters gives its first 10.
        std::memcpy(value.data(), text, std::min(length, size_t(field.DataSize > 0 ? field.DataSize - 1 : 0)));
    } else if (constant->Value()) {
        // Copies no more than the constant holds; a shorter value is filled up by the zeros
        // already in the buffer.
        std::memcpy(value.data(), constant->Value(),
                    std::min<size_t>(field.DataSize, size_t(std::max(constant->ValueBufferSize(), 0))));
    }
    // The byte in front of the value says that a value is present. It stays 0 for NULL, which
    // keeps NULL keys apart from real values.
    key[0] = 1;
    FieldValueToKey(field, value.data(), key, FLocaleID, FKeyCaseInsensitive);
    return true;
}

// Answers one comparison with the first index field by key ranges, without reading the records
// except in the partial "not equal" case. The bitmap must already have its final size, since the
// helper bitmaps are sized after it.
void TDataCursor::ComparisonScan(TExpOperator op, int32_t partialLength, const TExpToken* constant,
                                 TDataBitmap& bitmap, bool includeNulls) {
    std::vector<uint8_t> begin(MaxKeyBufferSize, 0);
    const TFieldDefinition& field = FKeyFieldDefinitions[0];
    const bool isString = field.DataType == ftString;
    const uint16_t size = GetFieldKeySize(field);
    bool isNull = !ConstantToKey(constant, begin.data());
    // Nothing is greater or less than NULL, and no text is less than the empty one, so the result
    // is empty without a scan.
    if (isNull && ((!isString && (op == eoGT || op == eoLT)) || (isString && op == eoLT))) {
        bitmap.ClearBits();
        return;
    }
    // In ordering comparisons a NULL text reads as the empty text.
    if (isNull && isString && (op == eoGT || op == eoLE)) {
        // The key is still all zeros here, so setting the leading byte turns it from NULL into an
        // empty text.
        begin[0] = 1;
        isNull = false;
    }
    const bool collated = isString && FLocaleID != 0 && !isNull && partialLength == 0;
    auto range = [&](TExpOperator o, bool includeNulls, const std::vector<uint8_t>& key, TDataBitmap& into) {
        // BuildFilterKeyRange gets writable buffers, so each range works on a copy. The original
        // key is needed again when a comparison takes two ranges.
        std::vector<uint8_t> b(key), e(MaxKeyBufferSize, 0);
        BuildFilterKeyRange(o, field.DataType, includeNulls, isNull, b.data(), e.data(), partialLength, size);
        SetBitsForKeyRange(b.data(), e.data(), into);
    };
    // GT and LT; under a collation the inclusive range less the equal keys.
    auto strict = [&](TExpOperator o, bool includeNulls, TDataBitmap& into) {
        if (!collated) {
            range(o, includeNulls, begin, into);
            return;
        }
        TDataBitmap equal;
        equal.SetBitCount(into.BitCount());
        // If records 3, 5 and 8 are greater or equal and 5 is equal, the inverted equal bitmap
        // drops 5 and leaves 3 and 8. Free slots turned on by the inversion do no harm, as the AND
        // keeps just bits the first range has set.
        range(o == eoGT ? eoGE : eoLE, includeNulls, begin, into);
        range(eoEQ, false, begin, equal);
        equal.NotBits();
        into.AndBits(equal);
    };
    if (op == eoNE && !isNull) {
        // For a partial text the scanned range is inverted. That turns on free slots as well, so
        // they have to be removed by reading the records.
        if (partialLength > 0) {
            range(eoNE, true, begin, bitmap);
            bitmap.NotBits();
            ClearFreeRecordBits(bitmap);
            return;
        }
        TDataBitmap above;
        above.SetBitCount(bitmap.BitCount());
        // "Not equal" is the union of less and greater. NULLs are asked for on both sides, so that
        // records without a value count as different from the constant.
        strict(eoLT, true, bitmap);
        strict(eoGT, true, above);
        bitmap.OrBits(above);
        return;
    }
    if (op == eoGT || op == eoLT) {
        strict(op, includeNulls, bitmap);
        return;
    }
    range(op, false, begin, bitmap);
}

// Handles BETWEEN and, for any other operator, its negation, on the first field of the current
// index. Both bounds belong to the BETWEEN range.
void TDataCursor::RangeScan(TExpOperator op, const TExpToken* lower, const TExpToken* upper, TDataBitmap& bitmap) {
    const TFieldDefinition& field = FKeyFieldDefinitions[0];
    const bool isString = field.DataType == ftString;
    const uint16_t size = GetFieldKeySize(field);
    std::vector<uint8_t> begin(MaxKeyBufferSize, 0), end(MaxKeyBufferSize, 0);
    const bool lowerNull = !ConstantToKey(lower, begin.data());
    const bool upperNull = !ConstantToKey(upper, end.data());
    auto between = [&](TDataBitmap& into) {
        // For types other than text a single NULL bound makes the range empty. Two NULL bounds go
        // on and select the NULL keys.
        if (!isString && lowerNull != upperNull) {
            into.ClearBits();
            return;
        }
        std::vector<uint8_t> b(begin), e(end);
        // Tells where the filling starts, behind the bytes that are fixed. A value of 4 key bytes
        // fixes 5 bytes with its leading byte; a NULL bound fixes just the leading byte.
        int32_t beginFill = lowerNull ? 1 : size + 1, endFill = upperNull ? 1 : size + 1;
        // In a descending field the upper bound comes first in the index, so the bounds trade
        // places. The fill positions must go with them, because one bound may be NULL and the
        // other not.
        if (FKeyFieldCount > 0 && FKeyDescendingFields[0] != 0) {
            std::swap(b, e);
            std::swap(beginFill, endFill);
        }
        // The filling covers the further fields of the index: lowest bytes in the first key and
        // highest in the last one take in each combination of them.
        FillKeyLowFrom(b.data(), beginFill);
        FillKeyHighFrom(e.data(), endFill);
        SetBitsForKeyRange(b.data(), e.data(), into);
    };
    if (op == eoBETWEEN) {
        between(bitmap);
        return;
    }
    if (lowerNull || upperNull) {
        // The complement of the records between the bounds.
        between(bitmap);
        // If exactly one bound of a number is NULL, the range above is empty and its complement is
        // every slot; after the free slots are removed, all live records pass.
        bitmap.NotBits();
        ClearFreeRecordBits(bitmap);
        return;
    }
    // Below the lower bound or above the upper one, NULLs included.
    TDataBitmap above;
    above.SetBitCount(bitmap.BitCount());
    // For NOT BETWEEN 10 AND 20 this collects the values below 10 and the next scan those above
    // 20. Two separate bitmaps are used and then joined.
    ComparisonScan(eoLT, 0, lower, bitmap, true);
    ComparisonScan(eoGT, 0, upper, above, true);
    bitmap.OrBits(above);
}

// ---- the second field of an index ----

bool TDataCursor::SecondFieldRanges(TExpOperator op, const std::vector<const TExpToken*>& constants,
                                    const std::function<void(const uint8_t*, const uint8_t*)>& take) {
    // Makes a condition on the second index field usable by walking through the distinct values of
    // the first one, with one key range for each. Returns false, before take has been called at
    // all, if the index or the constants do not fit; the caller then needs another way.
    if (FKeyFieldCount < 2 || FKeyDescendingFields[0] != 0 || FKeyDescendingFields[1] != 0) return false;
    const size_t needed = op == eoBETWEEN ? 2 : 1;
    if ((op != eoEQ && op != eoGE && op != eoLE && op != eoBETWEEN) || constants.size() != needed) return false;
    const TFieldDefinition& second = FKeyFieldDefinitions[1];
    // Both widths include the leading byte that marks a present value.
    const size_t lead = size_t(GetFieldKeySize(FKeyFieldDefinitions[0])) + 1;
    const size_t width = size_t(GetFieldKeySize(second)) + 1;
    if (lead + width > FKeySize) return false;
    // The second field's part of a key for a constant.
    auto part = [&](const TExpToken* constant, uint8_t* into) {
        // The bytes of the constant are used without conversion, so its type must be that of the
        // field and its buffer must hold a full value.
        if (!constant || constant->FTokenType != etCONST || constant->FIsNull || constant->FDataType != second.DataType ||
            !constant->Value() || constant->ValueBufferSize() < int32_t(second.DataSize))
            return false;
        std::vector<uint8_t> value(size_t(second.DataSize) + 1, 0);
        std::memcpy(value.data(), constant->Value(), second.DataSize);
        std::memset(into, 0, width);
        into[0] = 1;
        FieldValueToKey(second, value.data(), into, FLocaleID, FKeyCaseInsensitive);
        return true;
    };
    // Values only (NULLs never pass these comparisons): from the lowest
    // value to the highest.
    std::vector<uint8_t> low(width, 0), high(width, 0xFF);
    low[0] = high[0] = 1;
    // An operator without a lower or upper bound keeps the extreme value set above. Equality uses
    // one value for both ends, so its copy has to follow the filling of low.
    if (op != eoLE && !part(constants[0], low.data())) return false;
    if (op == eoEQ) high = low;
    if (op == eoLE && !part(constants[0], high.data())) return false;
    if (op == eoBETWEEN && !part(constants[1], high.data())) return false;
    std::vector<uint8_t> probe(MaxKeyBufferSize, 0), found(MaxKeyBufferSize, 0), begin(MaxKeyBufferSize, 0),
        end(MaxKeyBufferSize, 0);
    SetKeyLowest(probe.data());
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> ranges;
    while (FirstKeyAtOrAbove(probe.data(), found.data())) {
        // Each leading value costs a search and a range scan. Exactly MaxLeadingValues of them are
        // accepted, one more makes the method give up.
        if (int(ranges.size()) >= MaxLeadingValues) return false;
        // No progress past a value (a key of all high bytes): not usable.
        if (!ranges.empty() && std::memcmp(ranges.back().first.data(), found.data(), lead) == 0) return false;
        std::memcpy(begin.data(), found.data(), lead);
        std::memcpy(begin.data() + lead, low.data(), width);
        FillKeyLowFrom(begin.data(), int32_t(lead + width));
        std::memcpy(end.data(), found.data(), lead);
        std::memcpy(end.data() + lead, high.data(), width);
        FillKeyHighFrom(end.data(), int32_t(lead + width));
        ranges.emplace_back(begin, end);
        // Jumps over the remaining keys of this leading value. With first-field values A, B and C
        // and the condition "second = 5", A gives the range A,5; the probe A followed by high
        // bytes then finds B, and so on until no key is left.
        std::memcpy(probe.data(), found.data(), lead);
        FillKeyHighFrom(probe.data(), int32_t(lead));
    }
    // The ranges are handed out after the walk has succeeded, so the caller does not get part of a
    // result.
    for (const auto& [b, e] : ranges) take(b.data(), e.data());
    return true;
}

bool TDataCursor::SecondFieldScan(TExpOperator op, const std::vector<const TExpToken*>& constants,
                                  TDataBitmap& bitmap) {
    // The result is gathered aside and assigned at the end. When the method returns false the
    // caller's bitmap is unchanged and can be filled in another way.
    TDataBitmap result, one;
    result.SetBitCount(bitmap.BitCount());
    bool any = false;
    const bool usable = SecondFieldRanges(op, constants, [&](const uint8_t* b, const uint8_t* e) {
        one.SetBitCount(bitmap.BitCount());
        SetBitsForKeyRange(b, e, one);
        result.OrBits(one);
        any = true;
    });
    if (!usable) return false;
    if (!any) result.ClearBits();
    bitmap.Assign(result);
    return true;
}

// ---- building and combining ----

void TDataCursor::UpdateRangeBitmap() {
    // New range bits may differ anywhere, so the next CombineFilterBitmapsFor must rebuild the
    // whole combination. FFilterBitmap must have its size before this call, because the range
    // bitmap takes it over.
    FCombineWhole = true;
    if (!FRangeInEffect || FIndexPos == PhysicalIndexPos) return;
    FRangeBitmap.SetBitCount(FFilterBitmap.BitCount());
    SetBitsForKeyRange(FBeginBuffer.data(), FEndBuffer.data(), FRangeBitmap);
}

// Fills a filter's bitmap with the records it still has to look at and sets op to match. eoAND
// means the bits are already narrowed down and must be kept to; eoNOTDEFINED means that all slots
// are open.
static void PrepareFilterBitmap(TDataCursor& cursor, TFilter& filter, const std::vector<TFilter*>& filters,
                                bool rangeApplied, const TDataBitmap& range, int32_t size, TExpOperator& op) {
    TDataBitmap& bitmap = filter.FilterBitmap();
    op = eoNOTDEFINED;
    if (rangeApplied) {
        bitmap.Assign(range);
        op = eoAND;
    } else {
        bitmap.SetBitCount(size);
        bitmap.SetBits();
    }
    // Reuses the results of filters earlier in the list. With the range holding 2, 4 and 6 and an
    // earlier filter 4, 6 and 9, this filter starts with 4 and 6.
    if (filter.OptimizeLevel() != olFull && filter.UseExistingBitmaps()) {
        bool first = !rangeApplied;
        for (TFilter* earlier : filters) {
            // Filters from this one on may not be up to date yet, so the loop stops here.
            if (earlier == &filter) break;
            if (!earlier->IsActive()) continue;
            if (first) {
                bitmap.Assign(earlier->FilterBitmap());
                bitmap.SetBitCount(size);
                first = false;
            } else {
                bitmap.AndBits(earlier->FilterBitmap());
            }
            op = eoAND;
        }
    }
    (void)cursor;
}

// Renews the bitmap of one filter. FFilterBitmap just gets its size here; its bits and the record
// count change in CombineFilterBitmaps.
void TDataCursor::UpdateFilterBitmap(TFilter* filter) {
    if (!filter || !filter->IsActive() || !FDataTable) return;
    const int32_t size = FDataTable->PhysicalRecordsUsed();
    if (size == 0) return;
    FFilterBitmap.SetBitCount(size);
    const bool range = FRangeInEffect && FIndexPos != PhysicalIndexPos;
    if (range) UpdateRangeBitmap();
    TExpOperator op;
    PrepareFilterBitmap(*this, *filter, FFilters.Items, range, FRangeBitmap, size, op);
    filter->Update(op);
}

void TDataCursor::UpdateAllFilterBitmaps() {
    if (!FFiltersInEffect || !FDataTable) return;
    const int32_t size = FDataTable->PhysicalRecordsUsed();
    if (size == 0) return;
    FFilterBitmap.SetBitCount(size);
    const bool range = FRangeInEffect && FIndexPos != PhysicalIndexPos;
    if (range) UpdateRangeBitmap();
    // The list order matters: a filter may start from the bitmaps of those before it, which must
    // be finished by then.
    for (TFilter* filter : FFilters.Items) {
        if (!filter->IsActive()) continue;
        TExpOperator op;
        PrepareFilterBitmap(*this, *filter, FFilters.Items, range, FRangeBitmap, size, op);
        filter->Update(op);
    }
}

// Builds the combined bitmap and the filtered record count from scratch. It also notes the range
// state, index and active filters used, which CombineFilterBitmapsFor compares to see if it may
// update single bits.
void TDataCursor::CombineFilterBitmaps() {
    if (!FFiltersInEffect || !FDataTable) return;
    const int32_t size = FDataTable->PhysicalRecordsUsed();
    FFilterBitmap.SetBitCount(size);
    FCombineTouched.clear();
    // Stays true if the table is empty, so that the first record added leads to a whole combine.
    FCombineWhole = true;
    if (size == 0) {
        FFilterRecordCount = 0;
        return;
    }
    const bool range = FRangeInEffect && FIndexPos != PhysicalIndexPos;
    const bool anyActive =
        std::any_of(FFilters.Items.begin(), FFilters.Items.end(), [](TFilter* f) { return f->IsActive(); });
    FCombineWhole = false;
    FCombineRange = range;
    FCombineIndexPos = FIndexPos;
    FCombineActive.clear();
    for (TFilter* filter : FFilters.Items)
        if (filter->IsActive()) FCombineActive.push_back(filter);
    if (range) {
        FFilterBitmap.Assign(FRangeBitmap);
        FFilterBitmap.SetBitCount(size);
        for (TFilter* filter : FFilters.Items)
            if (filter->IsActive()) FFilterBitmap.AndBits(filter->FilterBitmap());
        FCombineBitsSet = FFilterBitmap.TotalBitsSet();
        FFilterRecordCount = std::min(FCombineBitsSet, TotalRecordCount());
        return;
    }
    if (anyActive) {
        // All ones and the first filter's bits is that filter's bits: a copy
        // of them costs by the words they lie in, not by the table.
        bool first = true;
        for (TFilter* filter : FFilters.Items) {
            if (!filter->IsActive()) continue;
            if (first) {
                FFilterBitmap.Assign(filter->FilterBitmap());
                FFilterBitmap.SetBitCount(size);
                first = false;
            } else {
                FFilterBitmap.AndBits(filter->FilterBitmap());
            }
        }
        FCombineBitsSet = FFilterBitmap.TotalBitsSet();
        FFilterRecordCount = FCombineBitsSet;
        return;
    }
    // No active filter (physical order): every slot is a candidate, but only
    // the live records count.
    FFilterBitmap.SetBits();
    FCombineBitsSet = size;
    FFilterRecordCount = TotalRecordCount();
}

// The same rule as in CombineFilterBitmaps, for one slot. It relies on FCombineActive, so that
// list must match the filters now active.
bool TDataCursor::CombinedBitAt(int32_t recordNumber, bool range, bool anyActive) const {
    if (range && !FRangeBitmap.BitSet(recordNumber)) return false;
    if (!range && !anyActive) return true;
    for (const TFilter* filter : FCombineActive)
        if (!filter->FilterBitmap().BitSet(recordNumber)) return false;
    return true;
}

// Remembers a record whose bit in the range or a filter bitmap may have changed since the last
// combine. Once a whole combine is due, single numbers are no longer needed.
void TDataCursor::NoteFilterBitTouched(int32_t recordNumber) {
    if (FCombineWhole) return;
    // Past a few dozen records a whole combine is as cheap as the list.
    if (FCombineTouched.size() >= 64) {
        FCombineWhole = true;
        FCombineTouched.clear();
        return;
    }
    FCombineTouched.push_back(recordNumber);
}

// Brings the combined bitmap up to date after a change of single records: the given one, the noted
// ones and slots added at the end. It falls back to the whole combine if the table shrank, grew by
// more than 64 slots, or if range, index or active filters differ from the last combine.
void TDataCursor::CombineFilterBitmapsFor(int32_t recordNumber) {
    if (!FFiltersInEffect || !FDataTable) return;
    const int32_t size = FDataTable->PhysicalRecordsUsed();
    const int32_t before = FFilterBitmap.BitCount();
    const bool range = FRangeInEffect && FIndexPos != PhysicalIndexPos;
    bool whole = FCombineWhole || size == 0 || size < before || size - before > 64 || range != FCombineRange ||
                 FIndexPos != FCombineIndexPos;
    if (!whole) {
        size_t active = 0;
        for (TFilter* filter : FFilters.Items) {
            if (!filter->IsActive()) continue;
            // Compares the active filters with the noted ones in order. The count after the loop
            // finds the case that filters at the end have become inactive.
            if (active >= FCombineActive.size() || FCombineActive[active] != filter) {
                whole = true;
                break;
            }
            ++active;
        }
        whole = whole || active != FCombineActive.size();
    }
    if (whole) return CombineFilterBitmaps();
    const bool anyActive = !FCombineActive.empty();
    FFilterBitmap.SetBitCount(size);
    // If the bitmap grew from 100 to 103 slots, 101 to 103 are tested here and counted when they
    // pass.
    for (int32_t n = before + 1; n <= size; ++n) {
        if (!CombinedBitAt(n, range, anyActive)) continue;
        FFilterBitmap.SetBit(n);
        ++FCombineBitsSet;
    }
    auto refresh = [&](int32_t n) {
        if (n < 1 || n > before) return;  // the added slots are done above
        const bool now = CombinedBitAt(n, range, anyActive);
        // The count changes just when the bit does, so a record noted several times is counted
        // once.
        if (now == FFilterBitmap.BitSet(n)) return;
        if (now) {
            FFilterBitmap.SetBit(n);
            ++FCombineBitsSet;
        } else {
            FFilterBitmap.ClearBit(n);
            --FCombineBitsSet;
        }
    };
    refresh(recordNumber);
    for (int32_t n : FCombineTouched) refresh(n);
    FCombineTouched.clear();
    if (range)
        FFilterRecordCount = std::min(FCombineBitsSet, TotalRecordCount());
    else if (anyActive)
        FFilterRecordCount = FCombineBitsSet;
    else
        FFilterRecordCount = TotalRecordCount();
}

void TDataCursor::ClearFilterKeys() {
    FFilterKeys.clear();
    FFilterKeyIndexPos = NoIndexPos;
    FFilterKeyPos = 0;
}

namespace {
// Sorts keys by the cursor's own comparison over the whole key. Sorting and searching must both
// use it, or the binary searches in FFilterKeys would miss their keys.
struct TKeyLess {
    const TDataCursor& Cursor;
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
        return Cursor.CompareKeys(a.data(), b.data(), Cursor.KeySize()) < 0;
    }
};
}  // namespace

// Collects the sorted keys of the filtered records when they are few. The old list is dropped
// first, so an early return leaves no keys of a former filter behind. It reads FFilterBitmap and
// FFilterRecordCount, which must be combined before.
void TDataCursor::BuildFilterKeys() {
    if (!FFiltersInEffect || !FDataTable) return;
    ClearFilterKeys();
    const int32_t used = FDataTable->PhysicalRecordsUsed();
    if (used == 0 || FIndexPos == PhysicalIndexPos || FIndexPos == NoIndexPos || FRangeInEffect ||
        FFilterRecordCount <= 0)
        return;
    // With 30 filtered records in 2000 used slots the share is 1.5 percent; the list is built if
    // the threshold is not below that.
    if (double(FFilterRecordCount) / double(used) * 100.0 > double(DataEngine().FilterIndexThreshhold())) return;
    std::vector<uint8_t> buffer;
    int32_t n = 0;
    while (FFilterBitmap.NextBitSet(n)) {
        bool active = false, readable = false;
        ReadScanRecord(n, buffer, active, readable);
        if (!active) continue;
        std::vector<uint8_t> key(FKeySize, 0);
        GetKeyValues(buffer.data(), key.data());
        FFilterKeys.push_back(std::move(key));
    }
    std::sort(FFilterKeys.begin(), FFilterKeys.end(), TKeyLess{*this});
    FFilterKeyIndexPos = FIndexPos;
}

// Each step uses the result of the one before: the filters start from the range, the combination
// needs their bitmaps, and the key list needs the combined bits and their count.
void TDataCursor::RefreshRangeAndFilters() {
    RefreshRange();
    UpdateFiltersInEffect();
    if (!FFiltersInEffect || FFilters.Items.empty()) return;
    UpdateAllFilterBitmaps();
    CombineFilterBitmaps();
    BuildFilterKeys();
}

// ---- single records ----

static bool KeyInRange(const TDataCursor& cursor, const uint8_t* key, const std::vector<uint8_t>& begin,
                       const std::vector<uint8_t>& end) {
    // Both ends belong to the range.
    return cursor.CompareKeys(key, begin.data(), cursor.KeySize()) >= 0 &&
           cursor.CompareKeys(key, end.data(), cursor.KeySize()) <= 0;
}

// Tells whether a record belongs to the current view, and updates the bits of the range and filter
// bitmaps on the way, so it is more than a query. The combined bitmap is left to
// CombineFilterBitmapsFor.
bool TDataCursor::VerifyRecordInRangeAndFilters(int32_t recordNumber, const uint8_t* recordBuffer) {
    if (!FDataTable || FDataTable->PhysicalRecordsUsed() == 0) return false;
    // A free slot is never visible, in physical order neither.
    if (FIndexPos == PhysicalIndexPos && recordBuffer[0] != rsDeleted && FFilters.Items.empty()) return true;
    const bool range = FRangeInEffect && FIndexPos != PhysicalIndexPos;
    if (recordBuffer[0] == rsDeleted) {
        if (FFiltersInEffect) {
            NoteFilterBitTouched(recordNumber);
            FRangeBitmap.ClearBit(recordNumber);
            for (TFilter* filter : FFilters.Items)
                if (filter->IsActive()) filter->FilterBitmap().ClearBit(recordNumber);
        }
        return false;
    }
    bool result = true;
    if (range) {
        std::vector<uint8_t> key(MaxKeyBufferSize, 0);
        GetKeyValues(recordBuffer, key.data());
        result = KeyInRange(*this, key.data(), FBeginBuffer, FEndBuffer);
    }
    if (!FFiltersInEffect) return result;
    if (range) {
        NoteFilterBitTouched(recordNumber);
        // The record may lie in a slot added since the range was scanned, so the bitmap is sized
        // before its bit is set.
        FRangeBitmap.SetBitCount(FDataTable->PhysicalRecordsUsed());
        if (result)
            FRangeBitmap.SetBit(recordNumber);
        else
            FRangeBitmap.ClearBit(recordNumber);
    }
    // The loop goes on after a failure, so that each active filter gets to verify the record.
    for (TFilter* filter : FFilters.Items)
        if (filter->IsActive() && !filter->VerifyRecord(recordNumber, recordBuffer)) result = false;
    return result;
}

// The same upkeep as in VerifyRecordInRangeAndFilters, but without a verdict and without a case
// for deleted records, so the buffer should hold a live record.
void TDataCursor::UpdateRecordInRangeAndFilters(int32_t recordNumber, const uint8_t* recordBuffer) {
    if (!FFiltersInEffect || !FDataTable) return;
    if (FRangeInEffect && FIndexPos != PhysicalIndexPos) {
        std::vector<uint8_t> key(MaxKeyBufferSize, 0);
        GetKeyValues(recordBuffer, key.data());
        NoteFilterBitTouched(recordNumber);
        FRangeBitmap.SetBitCount(FDataTable->PhysicalRecordsUsed());
        if (KeyInRange(*this, key.data(), FBeginBuffer, FEndBuffer))
            FRangeBitmap.SetBit(recordNumber);
        else
            FRangeBitmap.ClearBit(recordNumber);
    }
    for (TFilter* filter : FFilters.Items)
        if (filter->IsActive()) filter->UpdateRecord(recordNumber, recordBuffer);
}

// Moves a changed record within the sorted key list. The combined bitmap decides if the new key
// goes in, so it must be brought up to date before this call.
void TDataCursor::UpdateFilterKey(int32_t recordNumber, const uint8_t* newRecordBuffer,
                                  const uint8_t* oldRecordBuffer) {
    if (!FilterKeysInUse()) return;
    std::vector<uint8_t> oldKey(FKeySize, 0);
    GetKeyValues(oldRecordBuffer, oldKey.data());
    auto at = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), oldKey, TKeyLess{*this});
    // lower_bound gives the first key not below the old one, which may belong to another record;
    // the comparison keeps that one from being erased when the old key was not listed.
    if (at != FFilterKeys.end() && CompareKeys(at->data(), oldKey.data(), FKeySize) == 0) FFilterKeys.erase(at);
    if (FDataTable->PhysicalRecordsUsed() > 0 && FFilterRecordCount > 0 && FFilterBitmap.BitSet(recordNumber)) {
        std::vector<uint8_t> key(FKeySize, 0);
        GetKeyValues(newRecordBuffer, key.data());
        // Inserting at the lower bound keeps the list sorted without a new sort.
        FFilterKeys.insert(std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), key, TKeyLess{*this}),
                           std::move(key));
    }
}

// Takes a deleted record out of the range and filter bitmaps. The count is lowered at once,
// without a check of the record's bit, so the record is expected to have been counted.
void TDataCursor::DeleteRecordFromRangeAndFilters(int32_t recordNumber) {
    if (!FFiltersInEffect) return;
    NoteFilterBitTouched(recordNumber);
    FRangeBitmap.ClearBit(recordNumber);
    for (TFilter* filter : FFilters.Items)
        if (filter->IsActive()) filter->DeleteRecord(recordNumber);
    if (FFilterRecordCount > 0) --FFilterRecordCount;
}

// The buffer must still hold the field values under which the record was listed, as the key is
// computed from them.
void TDataCursor::DeleteFilterKey(const uint8_t* recordBuffer) {
    if (!FilterKeysInUse()) return;
    std::vector<uint8_t> key(FKeySize, 0);
    GetKeyValues(recordBuffer, key.data());
    auto at = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), key, TKeyLess{*this});
    if (at != FFilterKeys.end() && CompareKeys(at->data(), key.data(), FKeySize) == 0) FFilterKeys.erase(at);
}

// ---- stepping through the filter bitmap ----

bool TDataCursor::StepNextInFilter(bool& moved) {
    // Steps until a key's record has its bit set. moved can be true along with a false result: the
    // cursor then left its place but met the end before a passing record, and the caller has to
    // deal with the new position.
    moved = false;
    while (StepNext()) {
        moved = true;
        if (FFilterBitmap.BitSet(FCurrentPage->Keys().GetRecordNumber(FCurKeyCounter))) return true;
    }
    return false;
}

bool TDataCursor::StepPriorInFilter(bool& moved) {
    moved = false;
    while (StepPrior()) {
        moved = true;
        // The bitmap goes by record number, not by key position, so the number is taken from the
        // current key of the page that StepPrior has reached.
        if (FFilterBitmap.BitSet(FCurrentPage->Keys().GetRecordNumber(FCurKeyCounter))) return true;
    }
    return false;
}

}  // namespace quarry

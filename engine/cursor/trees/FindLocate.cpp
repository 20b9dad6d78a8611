// Searches of the current index (find by key, exact and partial), locate by
// field values through an index or a temporary filter, the choice of an index
// for a set of fields, and ranges on the current index.
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/expr/ExpAnalysis.h"

namespace quarry {

namespace {
// Positions the cursor by key or by field values and limits it to a range of keys. The searches
// share one pattern: build a key under the current index, fill its unsearched tail with low bytes,
// seek, move off records the filters reject, then compare the record reached with the key. Locate
// does this on a fitting index, or else scans under a temporary filter. Key building and
// comparison follow the current index, so an index switch has to come before the key is built.
// Find, Locate and the range methods hand over to FRemote when it is set.
class TSearchRead {
public:
    // Callers pass FReadLocked as held, so a search made inside an existing read neither begins a
    // second one nor ends the outer one.
    TSearchRead(TDataCursor& cursor, bool held) : FCursor(cursor), FOwner(!held) {
        if (FOwner) FCursor.BeginRead();
    }
    ~TSearchRead() {
        if (FOwner) FCursor.EndRead();
    }
    TSearchRead(const TSearchRead&) = delete;
    TSearchRead& operator=(const TSearchRead&) = delete;

private:
    TDataCursor& FCursor;
    bool FOwner;
};
}  // namespace

// Counts the leading key bytes a search compares, each field with its flag byte. For field key
// sizes 4 and 20, one whole field and a partial length of 3 give 5 + 4 = 9. Asking for all fields
// gives 26, which leaves out the record ID of a non-unique index.
int32_t TDataCursor::SearchCompareLength(int32_t searchFieldCount, uint16_t partialLength) const {
    int32_t length = 0;
    for (int32_t i = 0; i < searchFieldCount && i < FKeyFieldCount; ++i) {
        const TFieldDefinition& field = FKeyFieldDefinitions[size_t(i)];
        const int32_t size = field.FieldNum == RecordIDFieldNum    ? 4
                             : field.FieldNum == RecordHashFieldNum ? 16
                                                                    : int32_t(GetFieldKeySize(field));
        length += size + 1;
    }
    if (partialLength > 0) length += partialLength + 1;
    return std::min<int32_t>(length, FKeySize);
}

// Moves the cursor to the nearest record in the filter bitmap, first in the given direction and
// then in the other. Callers must compare again afterwards, since the record may no longer be the
// one the seek found.
void TDataCursor::SettleOnFilteredRecord(bool forward) {
    if (!FFiltersInEffect || FFilters.Items.empty() || FCurrentPageNumber == 0 || FIndexPos == PhysicalIndexPos)
        return;
    if (FFilterBitmap.BitSet(FCurrentPage->Keys().GetRecordNumber(FCurKeyCounter))) return;
    bool moved = false;
    TSavedPosition start = SavePosition();
    if (forward ? StepNextInFilter(moved) : StepPriorInFilter(moved)) return;
    RestorePosition(start);
    if (forward ? StepPriorInFilter(moved) : StepNextInFilter(moved)) {
        // The match lies on the other side of the place sought, so nothing that passes the filters
        // follows in the wanted direction, and the end flag says so.
        if (forward) FEOF = true; else FBOF = true;
        return;
    }
    ClearPosition();
}

// Reads and calculates the record under the current key into a buffer of at least FRecordSize
// bytes. On false the buffer is left untouched. FCurKeyCounter counts from 1, so 0 means no key.
bool TDataCursor::ReadCurrentKeyRecord(uint8_t* buffer) {
    if (FCurrentPageNumber == 0 || !FCurrentPage || FCurKeyCounter == 0 ||
        FCurKeyCounter > FCurrentPage->NumberOfKeys())
        return false;
    std::vector<uint8_t> record;
    bool active = false, readable = false;
    ReadScanRecord(FCurrentPage->Keys().GetRecordNumber(FCurKeyCounter), record, active, readable);
    if (!active) return false;
    std::memcpy(buffer, record.data(), size_t(FRecordSize));
    CalculateFields(buffer);
    return true;
}

// The key is rebuilt from the record as read, not taken from the index page, so a match speaks for
// the record's present content.
bool TDataCursor::CompareCurrentRecordToKey(const uint8_t* keyBuffer, uint16_t compareLength) {
    std::vector<uint8_t> record(size_t(std::max(FRecordSize, 1)), 0);
    if (!ReadCurrentKeyRecord(record.data())) return false;
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    GetKeyValues(record.data(), key.data());
    return CompareKeys(keyBuffer, key.data(), compareLength) == 0;
}

// Returns whether a matching record was found, but the cursor may rest on a neighbour when it is
// false. A provided key must have FKeySize bytes.
bool TDataCursor::Find(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek,
                       uint16_t partialLength, uint8_t* newRecordBuffer) {
    if (!buffer) return false;
    if (FRemote) return FRemote->Find(keyProvided, buffer, searchFieldCount, isSoftSeek, partialLength, newRecordBuffer);
    TSearchRead read(*this, FReadLocked);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    if (keyProvided)
        std::memcpy(key.data(), buffer, FKeySize);
    else
        GetKeyValues(buffer, key.data());
    // A non-unique index always searches partially: its keys end in a record ID that the caller's
    // values cannot be expected to match.
    const bool partial = (searchFieldCount > 0 && searchFieldCount < FKeyFieldCount) || !FKeyUnique ||
                         (searchFieldCount == 0 && partialLength != 0);
    uint16_t compareLength = 0;
    bool found;
    if (partial) {
        // With no field count, a partial length applies to the first field: a length of 3 compares
        // 4 bytes, the flag and three of text. Without either, all fields count.
        const int32_t fields = searchFieldCount > 0 ? searchFieldCount : partialLength != 0 ? 0 : FKeyFieldCount;
        compareLength = uint16_t(SearchCompareLength(fields, partialLength));
        // The low tail puts the search key ahead of the keys that share its prefix, so the seek
        // stops at the first of them.
        FillKeyLowFrom(key.data(), compareLength);
        SeekKey(key.data(), true, false);
        SettleOnFilteredRecord(true);
        found = FCurrentPageNumber != 0 && CompareCurrentRecordToKey(key.data(), compareLength);
    } else {
        found = SeekKey(key.data(), isSoftSeek, false);
        SettleOnFilteredRecord(true);
    }
    // The seek ran past the last key and left no position, so the cursor falls back to the last
    // record that passes the filters.
    if (FEOF && FCurrentPageNumber == 0) {
        MoveToLast();
        SettleOnFilteredRecord(false);
    }
    RefreshCurrentRecord(1);
    // Settling on a filtered record or the refresh may have changed what the cursor stands on, so
    // an exact search has to match once more.
    if (found && !isSoftSeek) found = CompareCurrentRecordToKey(key.data(), compareLength ? compareLength : FKeySize);
    // The caller gets the record the cursor rests on even when the search failed, and zeros if
    // there is none.
    if (newRecordBuffer && !ReadCurrentKeyRecord(newRecordBuffer)) std::memset(newRecordBuffer, 0, size_t(FRecordSize));
    return found;
}

// Looks for the whole key, record ID included, so in a non-unique index it finds the very record
// in the buffer and not another with equal fields.
bool TDataCursor::ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer) {
    if (!buffer) return false;
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    GetKeyValues(buffer, key.data());
    if (!FindExactKey(key.data())) return false;
    RefreshCurrentRecord(0);
    if (newRecordBuffer) ReadCurrentKeyRecord(newRecordBuffer);
    return true;
}

bool TDataCursor::CompareFind(const uint8_t* buffer, int32_t searchFieldCount) {
    if (!buffer) return false;
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    GetKeyValues(buffer, key.data());
    bool result;
    if (searchFieldCount > 0 && searchFieldCount < FKeyFieldCount) {
        const uint16_t length = uint16_t(SearchCompareLength(searchFieldCount, 0));
        FillKeyLowFrom(key.data(), length);
        SeekKey(key.data(), true, false);
        const uint8_t* current = GetCurrentKey();
        // The seek stops at the first key not below the prefix, so a comparison of at most 0 here
        // means an equal prefix.
        result = current && CompareKeys(current, key.data(), length) <= 0;
    } else {
        result = SeekKey(key.data(), true, false);
    }
    // Must follow the comparison above: if 9 is sought and the last key is 7, comparing after the
    // move would give -1 and report a match.
    if (FEOF) MoveToLast();
    RefreshCurrentRecord(0);
    return result;
}

// The fields of the first definition decide, in order: with partialFieldsMatch they need only lead
// the second's, so {2} matches {2,5} but {5} does not. Case sensitivity counts only if one of them
// is a string.
bool TDataCursor::CompareIndexDefinitions(const TIndexDefinition& firstIndexDefinition,
                                          const TIndexDefinition& secondIndexDefinition, bool partialFieldsMatch,
                                          bool descendingFieldsMatch) const {
    bool hasString = false;
    size_t count = 0;
    for (; count < MaxIndexKeyFields && firstIndexDefinition.KeyFields[count] != 0; ++count) {
        const uint16_t n = firstIndexDefinition.KeyFields[count];
        const TFieldDefinition* field = n >= 1 && FDataTable ? FDataTable->GetFieldDefinitionByPos(n) : nullptr;
        if (field && field->DataType == ftString) hasString = true;
    }
    if (!partialFieldsMatch && firstIndexDefinition.KeyFieldCount != secondIndexDefinition.KeyFieldCount) return false;
    if (descendingFieldsMatch && firstIndexDefinition.KeyDescending != secondIndexDefinition.KeyDescending)
        return false;
    if (hasString && firstIndexDefinition.KeyCaseInsensitive != secondIndexDefinition.KeyCaseInsensitive) return false;
    for (size_t i = 0; i < count; ++i) {
        if (firstIndexDefinition.KeyFields[i] != secondIndexDefinition.KeyFields[i]) return false;
        if (descendingFieldsMatch &&
            firstIndexDefinition.KeyDescendingFields[i] != secondIndexDefinition.KeyDescendingFields[i])
            return false;
    }
    return true;
}

// Takes the lowest position that fits, not the closest fit: for field 2, an index on {2,5} at
// position 1 wins over one on {2} at position 3. On false, availableIndexPos is unchanged.
bool TDataCursor::IndexAvailableForFields(uint16_t numberOfFields, const std::array<uint16_t, 128>& fields,
                                          bool isCaseInsensitive, bool matchDescending,
                                          uint8_t& availableIndexPos) {
    TIndexDefinition wanted = EmptyIndexDefinition();
    wanted.KeyFieldCount = uint8_t(std::min<uint16_t>(numberOfFields, MaxIndexKeyFields));
    for (size_t i = 0; i < wanted.KeyFieldCount; ++i) wanted.KeyFields[i] = fields[i];
    wanted.KeyCaseInsensitive = isCaseInsensitive;
    for (int pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        const TIndexDefinition* d = FDataTable->GetIndexDefinition(uint8_t(pos));
        if (d && d->KeyFieldCount > 0 && CompareIndexDefinitions(wanted, *d, true, matchDescending)) {
            availableIndexPos = uint8_t(pos);
            return true;
        }
    }
    return false;
}

bool TDataCursor::Locate(uint16_t numberOfFields, const std::array<uint16_t, 128>& fields,
                         const uint8_t* recordBuffer, bool isCaseInsensitive, uint16_t lastPartialLength,
                         uint8_t* newRecordBuffer) {
    if (!recordBuffer || numberOfFields == 0 || numberOfFields > MaxIndexKeyFields) return false;
    if (FRemote)
        return FRemote->Locate(numberOfFields, fields, recordBuffer, isCaseInsensitive, lastPartialLength, newRecordBuffer);
    TSearchRead read(*this, FReadLocked);
    uint8_t found = 0;
    if (IndexAvailableForFields(numberOfFields, fields, isCaseInsensitive, false, found) &&
        (!FRangeInEffect || found == FIndexPos)) {
        const uint8_t current = FIndexPos;
        TSavedPosition start = SavePosition();
        const int32_t startRecord = FCurRecordNumber;
        InternalSetIndexPos(found);
        std::vector<uint8_t> key(MaxKeyBufferSize, 0);
        GetKeyValues(recordBuffer, key.data());
        // A partial last field is not counted as a whole one; SearchCompareLength adds its bytes
        // separately.
        const int32_t fieldCount = lastPartialLength > 0 ? numberOfFields - 1 : numberOfFields;
        const bool partial = lastPartialLength > 0 || fieldCount < FKeyFieldCount || !FKeyUnique;
        uint16_t compareLength = 0;
        bool hit;
        if (partial) {
            compareLength = uint16_t(SearchCompareLength(fieldCount, lastPartialLength));
            FillKeyLowFrom(key.data(), compareLength);
            SeekKey(key.data(), true, false);
            SettleOnFilteredRecord(true);
            hit = FCurrentPageNumber != 0 && CompareCurrentRecordToKey(key.data(), compareLength);
        } else {
            hit = SeekKey(key.data(), false, false);
            SettleOnFilteredRecord(true);
            // SeekKey's answer concerns the key sought, and settling may have moved the cursor to
            // another record since.
            hit = hit && CompareCurrentRecordToKey(key.data(), FKeySize);
        }
        // Read into a local buffer, so newRecordBuffer is written only when the whole locate
        // succeeds.
        std::vector<uint8_t> record(size_t(FRecordSize), 0);
        if (hit) hit = ReadCurrentKeyRecord(record.data());
        if (!hit) {
            RestorePosition(start);
            FCurRecordNumber = startRecord;
            return false;
        }
        if (found != current && current == PhysicalIndexPos) {
            // Physical order has no key to seek: the cursor stands on the
            // record's number, which must be in its set.
            const int32_t number = PhysicalRecordNumber();
            InternalSetIndexPos(current);
            if (!PhysicalSlotInSet(number)) {
                RestorePosition(start);
                FCurRecordNumber = startRecord;
                return false;
            }
            FCurRecordNumber = number;
            FSequenceNumber = 0;
            FBOF = FEOF = false;
        } else if (found != current) {
            InternalSetIndexPos(current);
            std::vector<uint8_t> own(MaxKeyBufferSize, 0);
            // Built after the switch, because the key must follow the original index. It carries
            // the record's own ID if that index is not unique, which leads to this record among
            // equals.
            GetKeyValues(record.data(), own.data());
            SeekKey(own.data(), true, false);
            if (!CompareCurrentRecordToKey(own.data(), FKeySize)) {
                RestorePosition(start);
                return false;
            }
        }
        RefreshCurrentRecord(1);
        if (newRecordBuffer) std::memcpy(newRecordBuffer, record.data(), size_t(FRecordSize));
        return true;
    }
    // Scan path: a temporary filter of the equalities.
    TExpTreeHolder tree;
    // Builds one equality per field and joins them to the left: three fields give ((a AND b) AND
    // c).
    for (uint16_t i = 0; i < numberOfFields; ++i) {
        const uint16_t n = fields[i];
        // Locate names the table's fields (a result set's own list aside).
        const TFieldDefinition* tableField = n == 0 ? nullptr : FDataTable->GetFieldDefinitionByPos(n);
        if (!tableField) return false;
        const TFieldDefinition& definition = *tableField;
        auto* compare = new TExpToken();
        compare->FTokenType = etCOMPARE;
        compare->FTokenOperator = eoEQ;
        compare->FDataType = ftBoolean;
        compare->SetDataSize(2);
        compare->FCaseInsensitive = isCaseInsensitive;
        auto* field = new TExpToken();
        field->FTokenType = etFIELD;
        field->FFieldName = definition.FieldName.Get();
        field->FFieldNumber = definition.FieldNum;
        field->FDataType = definition.DataType;
        field->FSubType = definition.SubType;
        field->SetDataSize(definition.DataSize);
        field->FDataDecimals = definition.DataDecimals;
        auto* constant = new TExpToken();
        constant->FTokenType = etCONST;
        constant->FDataType = definition.DataType;
        constant->FSubType = definition.SubType;
        constant->FDataDecimals = definition.DataDecimals;
        constant->SetDataSize(definition.DataSize);
        // One byte more than the field's size leaves room for the terminator set below: a string
        // of size 20 gets 21 bytes and its zero at index 20.
        constant->SetValueBufferSize(int32_t(definition.DataSize) + 1);
        bool blank = true;
        GetPhysicalField(n, recordBuffer, constant->Value(), blank);
        constant->FIsNull = blank;
        if (definition.DataType == ftString) {
            constant->Value()[definition.DataSize] = 0;
            // The size counts the terminator, so "abc" gives 4.
            constant->FDataSize = int32_t(strnlen(constant->Text(), definition.DataSize)) + 1;
            // Only the last field may match partially, and only if it is a string.
            if (i + 1 == numberOfFields) compare->FPartialLength = lastPartialLength;
        }
        compare->FLeftExpToken = field;
        compare->FRightExpToken = constant;
        if (!tree.Tree) {
            tree.Tree = compare;
        } else {
            auto* both = new TExpToken();
            both->FTokenType = etBINARY;
            both->FTokenOperator = eoAND;
            both->FTokenLiteral = "AND";
            both->FDataType = ftBoolean;
            both->SetDataSize(2);
            both->FLeftExpToken = tree.Tree;
            both->FRightExpToken = compare;
            tree.Tree = both;
        }
    }
    TSavedPosition start = SavePosition();
    int32_t handle = 0;
    AddFilter(nullptr, std::string(), tree.Tree, true, nullptr, true, true, isCaseInsensitive, false, handle);
    // The holder lets go of the tree only after AddFilter has returned, so until then an exception
    // leaves it with the holder.
    tree.Release();
    bool hit = false;
    try {
        ActivateFilter(handle);
        if (FFilterRecordCount != 0) {
            // The first record of the range and filters in the active order.
            std::vector<uint8_t> record(size_t(FRecordSize), 0);
            SetToBegin();
            hit = GetNextRecord(record.data()) == 0;
            if (hit && newRecordBuffer) std::memcpy(newRecordBuffer, record.data(), size_t(FRecordSize));
        }
    } catch (...) {
        // The temporary filter must not outlive the call, so it is dropped on this path as on the
        // two below.
        DropFilter(handle);
        RestorePosition(start);
        throw;
    }
    if (hit) {
        // The cursor stays on the record found once the filter is gone.
        std::vector<uint8_t> bookmark(MaxKeyBufferSize, 0);
        // The bookmark is taken while the filter still holds the cursor on the match, before
        // dropping the filter can move it.
        GetBookmark(bookmark.data());
        DropFilter(handle);
        SetToBookmark(bookmark.data(), true);
        return true;
    }
    DropFilter(handle);
    RestorePosition(start);
    RefreshCurrentRecord(0);
    return false;
}

void TDataCursor::SetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount,
                           const uint8_t* endBuffer, int32_t endFieldCount) {
    if (FRemote) return FRemote->SetRange(keysProvided, beginBuffer, beginFieldCount, endBuffer, endFieldCount);
    TSearchRead read(*this, FReadLocked);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    // Builds one bound in the shared buffer. A field count of 0 means all key fields.
    auto build = [&](const uint8_t* buffer, int32_t fieldCount, bool low) {
        std::fill(key.begin(), key.end(), 0);
        if (!buffer) {
            // No bound: below every key at the start, above every key at the end.
            if (low)
                SetKeyLowest(key.data());
            else
                SetKeyHighest(key.data());
            return;
        }
        if (keysProvided)
            std::memcpy(key.data(), buffer, FKeySize);
        else
            GetKeyValues(buffer, key.data());
        // The tail is filled low or high so that the range takes in every key sharing the prefix.
        // In a non-unique index with one field of key size 20, the fill starts at byte 21, so all
        // record IDs with the bound's value fall inside.
        if ((fieldCount > 0 && fieldCount < FKeyFieldCount) || !FKeyUnique) {
            const int32_t position = SearchCompareLength(fieldCount > 0 ? fieldCount : FKeyFieldCount, 0);
            if (low)
                FillKeyLowFrom(key.data(), position);
            else
                FillKeyHighFrom(key.data(), position);
        }
    };
    build(beginBuffer, beginFieldCount, true);
    // Handed over before the next build overwrites the same buffer.
    SetBeginKey(key.data());
    build(endBuffer, endFieldCount, false);
    SetEndKey(key.data());
    SetRangeInEffect(true);
    // The range must be in effect before this refresh, and the current record is reviewed last,
    // against the refreshed range and filters.
    RefreshRangeAndFilters();
    ReviewCurrentRecord();
}

// Ends with the same refresh and review as SetRange, since records outside the old range count
// again. A cursor that is not open is left alone.
void TDataCursor::ResetRange() {
    if (FRemote) return FRemote->ResetRange();
    if (!FIsOpen) return;
    TSearchRead read(*this, FReadLocked);
    ClearRange();
    RefreshRangeAndFilters();
    ReviewCurrentRecord();
}

}  // namespace quarry

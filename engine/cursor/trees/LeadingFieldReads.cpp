// The records of one value of the current index's leading field, read
// through the index (the inner side of a join on that field).
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/records/ReadBracket.h"

namespace quarry {

bool TDataCursor::LeadingKeyFieldIndex(uint16_t fieldNum, uint8_t& indexPos) const {
    if (!FIsOpen || !FDataTable) return false;
    const uint8_t count = FDataTable->IndexCount();
    for (uint8_t pos = 0; pos <= count; ++pos) {
        const TIndexDefinition* index = FDataTable->GetIndexDefinition(pos);
        if (!index || index->KeyFieldCount == 0 || index->KeyFields[0] != fieldNum) continue;
        // Equal values must give equal key bytes, in ascending order.
        if (index->KeyCaseInsensitive || index->KeyDescending || index->KeyDescendingFields[0]) continue;
        indexPos = pos;
        return true;
    }
    return false;
}

void TDataCursor::ReadRecordsOfLeadingField(const uint8_t* recordBuffer, std::vector<std::vector<uint8_t>>& records) {
    records.clear();
    if (!FIsOpen || IsPhysicalNavigation() || FIndexPos == FullTextIndexPos) return;
    TReadBracket read(*this, FInRead);
    uint8_t dataType = 0;
    bool descending = false;
    int32_t start = 0, end = 0;
    if (!KeyByteField(0, dataType, descending, start, end)) return;
    // The leading field's has-value byte and bytes, the rest of the key at its
    // lowest: the first key of the value.
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    GetKeyValues(recordBuffer, key.data());
    const size_t leading = size_t(end) + 1;
    FillKeyLowFrom(key.data(), int32_t(leading));
    SeekKey(key.data(), true, false);
    if (FBOF && FEOF) return;
    while (!FEOF) {
        const uint8_t* current = GetCurrentKey();
        if (!current || std::memcmp(current, key.data(), leading) != 0) break;
        RefreshCurrentRecord(DirectionForward);
        if (FCurrentRecord[0] != rsDeleted)
            records.emplace_back(FCurrentRecord.begin(), FCurrentRecord.begin() + FRecordSize);
        MovePositionBy(1);
    }
}

}  // namespace quarry

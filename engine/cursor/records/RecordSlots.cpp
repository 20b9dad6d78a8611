// Small record-side helpers of the restructure and the cached updates: a
// record slot read as it is stored, a data-lost question asked only while
// questions are wanted, and whole BLOB values read and written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

bool TDataCursor::ReadRecordSlot(int32_t number, uint8_t* buffer) {
    if (number <= 0 || number > FDataTable->PhysicalRecordsUsed()) return false;
    TRecord* record = nullptr;
    if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_FILECORRUPT);
    const bool active = record->Status() != rsDeleted;
    if (active) std::memcpy(buffer, record->Buffer(), SlotImageSize());
    FDataTable->PutRecord(record);
    // As the cursor's reads give it: bytes 1-4 name the slot.
    if (active) PutRecordNo(buffer, number);
    return active;
}

void TDataCursor::AskDataLost(uint8_t cause, const std::string& context, bool& doContinue, bool& stopAsking,
                              bool send) {
    if (stopAsking || !send || !FDataLostCallback) return;
    DoDataLost(cause, context, doContinue, stopAsking);
}

std::vector<uint8_t> TDataCursor::ReadWholeBlob(uint16_t pos, std::vector<uint8_t> record) {
    int32_t size = 0;
    OpenBlob(pos, record.data(), 1, true, false, size);
    std::vector<uint8_t> bytes(size_t(std::max(size, 0)));
    try {
        int32_t got = 0;
        if (size > 0) GetBlob(pos, record.data(), 0, bytes.data(), size, got, true);
        bytes.resize(size_t(std::max(got, 0)));
    } catch (...) {
        FreeBlob(pos, record.data(), true, false);
        throw;
    }
    FreeBlob(pos, record.data(), true, false);
    return bytes;
}

void TDataCursor::WriteWholeBlob(uint16_t pos, uint8_t* record, const std::vector<uint8_t>& bytes) {
    int32_t size = 0;
    OpenBlob(pos, record, 2, true, false, size);
    TruncateBlob(pos, record, 0, true);
    if (!bytes.empty()) PutBlob(pos, record, 0, bytes.data(), int32_t(bytes.size()), true);
}

void TDataCursor::FreeRecordBlobs(uint8_t* record) {
    for (uint16_t pos = 1; pos <= GetPhysicalFieldCount(); ++pos)
        if (GetPhysicalFieldDefinitionByPos(pos).DataType == ftBlob && ValidBlobHandle(pos, record, true))
            FreeBlob(pos, record, true, false);
}

}  // namespace quarry

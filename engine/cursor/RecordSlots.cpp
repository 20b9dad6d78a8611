// Small record-side helpers of the restructure and the cached updates: a
// record slot read as it is stored, and a data-lost question asked only while
// questions are wanted.
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/DataCursor.h"

namespace quarry {

bool TDataCursor::ReadRecordSlot(int32_t number, uint8_t* buffer) {
    if (number <= 0 || number > FDataTable->PhysicalRecordsUsed()) return false;
    TRecord* record = nullptr;
    if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_FILECORRUPT);
    const bool active = record->Status() != rsDeleted;
    if (active) std::memcpy(buffer, record->Buffer(), size_t(FRecordSize));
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

}  // namespace quarry

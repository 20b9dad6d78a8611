// Record writes that keep what the record carries: a restructure's copy and a
// cached-updates apply store records with the record IDs they had, and an
// applied update rewrites its record in its own slot. Keys of every index are
// checked before anything is stored, so a refused write changes nothing.
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/DataCursor.h"

namespace quarry {

namespace {

// Restores the cursor's index position when the write ends.
template <typename F>
struct TOnExit {
    F Action;
    ~TOnExit() { Action(); }
};
template <typename F>
TOnExit(F) -> TOnExit<F>;

}  // namespace

bool TDataCursor::ReadRecordSlot(int32_t number, uint8_t* buffer) {
    if (number <= 0 || number > FDataTable->PhysicalRecordsUsed()) return false;
    TRecord* record = nullptr;
    if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_FILECORRUPT);
    const bool active = record->Status() != rsDeleted;
    if (active) std::memcpy(buffer, record->Buffer(), size_t(FRecordSize));
    FDataTable->PutRecord(record);
    return active;
}

void TDataCursor::AskDataLost(uint8_t cause, const std::string& context, bool& doContinue, bool& stopAsking,
                              bool send) {
    if (stopAsking || !send || !FDataLostCallback) return;
    DoDataLost(cause, context, doContinue, stopAsking);
}

void TDataCursor::InsertRecordKeepingID(uint8_t* recordBuffer) {
    CheckNotReadOnly();
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
        const TFieldDefinition& f = FFieldDefinitions[pos - 1];
        if (f.Required && !f.ExpressionField && recordBuffer[f.Offset] == 0)
            RaiseError(QUARRY_REQDERR, "", f.FieldName.Get());
    }
    const uint8_t savedPos = FIndexPos;
    TOnExit restore{[&] { InternalSetIndexPos(savedPos); }};
    std::vector<std::vector<uint8_t>> keys;
    for (uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        InternalSetIndexPos(pos);
        std::vector<uint8_t> key(MaxKeyBufferSize, 0);
        GetKeyValues(recordBuffer, key.data());
        if (FKeyUnique && KeyExists(key.data())) RaiseKeyViolation();
        keys.push_back(std::move(key));
    }
    TRecord* record = nullptr;
    AllocateRecord(record);
    const int32_t number = record->Number();
    std::memcpy(record->Buffer(), recordBuffer, size_t(FRecordSize));
    record->SetStatus(rsActive);
    record->SetOriginalNumber(number);
    record->SetIsDirty(true);
    FDataTable->PutRecord(record);
    for (uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        InternalSetIndexPos(pos);
        InsertKey(keys[pos].data(), number);
    }
    FDataTable->IncRecordCount();
    int32_t id = 0;
    std::memcpy(&id, recordBuffer + 5, 4);
    if (id > FDataTable->DataFile().GetLastRecordID()) FDataTable->DataFile().SetLastRecordID(id);
    std::memcpy(recordBuffer + 1, &number, 4);
}

void TDataCursor::ReplaceRecordInPlace(int32_t number, const uint8_t* oldBuffer, uint8_t* newBuffer) {
    CheckNotReadOnly();
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
        const TFieldDefinition& f = FFieldDefinitions[pos - 1];
        if (f.Required && !f.ExpressionField && newBuffer[f.Offset] == 0)
            RaiseError(QUARRY_REQDERR, "", f.FieldName.Get());
    }
    std::memcpy(newBuffer, oldBuffer, 9);  // status, number and ID stay the record's
    FDataTable->WriteLockTable();
    TOnExit unlock{[&] { FDataTable->WriteUnlockTable(); }};
    const uint8_t savedPos = FIndexPos;
    TOnExit restore{[&] { InternalSetIndexPos(savedPos); }};
    const uint8_t count = uint8_t(FDataTable->IndexCount() + 1);
    std::vector<std::vector<uint8_t>> oldKeys(count), newKeys(count);
    for (uint8_t pos = 0; pos < count; ++pos) {
        InternalSetIndexPos(pos);
        oldKeys[pos].assign(MaxKeyBufferSize, 0);
        newKeys[pos].assign(MaxKeyBufferSize, 0);
        GetKeyValues(oldBuffer, oldKeys[pos].data());
        GetKeyValues(newBuffer, newKeys[pos].data());
        const bool moved = CompareKeys(oldKeys[pos].data(), newKeys[pos].data(), FKeySize) != 0;
        if (moved && FKeyUnique && KeyExists(newKeys[pos].data())) RaiseKeyViolation();
    }
    for (uint8_t pos = 0; pos < count; ++pos) {
        InternalSetIndexPos(pos);
        if (CompareKeys(oldKeys[pos].data(), newKeys[pos].data(), FKeySize) == 0) continue;
        DeleteKey(oldKeys[pos].data());
        InsertKey(newKeys[pos].data(), number);
    }
    TRecord* record = nullptr;
    if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_FILECORRUPT);
    std::memcpy(record->Buffer() + 9, newBuffer + 9, size_t(FRecordSize) - 9);
    record->SetIsDirty(true);
    FDataTable->PutRecord(record);
}

}  // namespace quarry

/*
 * Presents a single engine record as a one-row dataset, reading and writing fields directly in
 * buffers that the caller supplies. Bind stores the cursor and both buffers, then opens the
 * dataset or refreshes it; opening builds the field definitions, index information and fields from
 * the cursor. GetActiveRecordBuffer chooses the buffer for the current state, and the field, BLOB,
 * record ID and hash readers go through it. An edit ends through EndRecordEdit while the buffers
 * are still valid, or through AbandonRecordEdit once they may be gone.
 */
#include "engine/components/QuarryRecord.h"

#include <cstring>

#include "platform/db/DBErrors.h"
#include "platform/db/FieldTypes.h"

namespace quarry {

// ------------------------------------------------------------------ TQuarryRecordDataSet

size_t TQuarryRecordDataSet::EngineRecordSize() const {
    if (!FHandle) return 0;
    return size_t(FPhysicalFields ? FHandle->GetPhysicalRecordSize() : FHandle->RecordSize());
}

int TQuarryRecordDataSet::GetRecordSize() { return int(EngineRecordSize()); }

void TQuarryRecordDataSet::Bind(TDataCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer,
                                uint8_t* oldRecordBuffer, bool physicalFields) {
    // FHandle and FPhysicalFields still describe the previous binding here, so the comparison and
    // any Close must come before the assignments below. A new buffer on the same cursor with the
    // same numbering keeps the fields and only refreshes; another cursor or numbering needs them
    // rebuilt.
    const bool sameShape = Active() && FHandle == cursor && FPhysicalFields == physicalFields;
    if (Active() && !sameShape) Close();
    FHandle = cursor;
    FPhysicalFields = physicalFields;
    FRecordNumber = recordNumber;
    FRecordBuffer = recordBuffer;
    FOldRecordBuffer = oldRecordBuffer;
    if (Active()) Refresh();
    else Open();
}

// Clears Required on a copy, so a Post from an event handler isn't refused for an empty field.
void TQuarryRecordDataSet::AddFieldDefinition(const TFieldDefValues& values) {
    TFieldDefValues notRequired = values;
    notRequired.Required = false;
    TQuarryBaseDataSet::AddFieldDefinition(notRequired);
}

void TQuarryRecordDataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    if (!FHandle) return;
    const uint16_t count = FPhysicalFields ? FHandle->GetPhysicalFieldCount() : FHandle->FieldCount();
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition& d =
            FPhysicalFields ? FHandle->GetPhysicalFieldDefinitionByPos(pos) : FHandle->FieldDefinition(pos);
        // Hidden fields are left out, but pos still advances.
        if (d.Hidden) continue;
        AddFieldDefinition(FieldDefinitionToFieldDef(d));
    }
}

void TQuarryRecordDataSet::GetIndexInfo() {
    FCaseInsIndex = false;
    FIndexFieldCount = 0;
    FKeySize = 0;
    // Cleared before the early return, so a cursor without index information can't keep the key
    // fields of an earlier binding.
    FIndexFieldMap.fill(0);
    if (!FHandle || FHandle->ResultSet()) return;
    // The current index, or the primary one when the cursor uses none.
    const uint8_t position = FHandle->IsPhysicalNavigation() ? 0 : FHandle->IndexPos();
    const TIndexDefinition& index = FHandle->GetIndexDefinition(position);
    FCaseInsIndex = index.KeyCaseInsensitive != 0;
    FIndexFieldCount = std::min<int32_t>(index.KeyFieldCount, int32_t(MaxIndexKeyFields));
    // The whole map is copied, but GetIsIndexField looks only at the first FIndexFieldCount
    // entries.
    for (size_t i = 0; i < MaxIndexKeyFields; ++i) FIndexFieldMap[i] = index.KeyFields[i];
    FKeySize = index.KeySize;
}

void TQuarryRecordDataSet::InternalOpen() {
    if (!FHandle) return;
    // Marks the definitions as stale so that Update builds them again; the dataset may have been
    // opened before on a cursor with other fields. The definitions must exist before CreateFields,
    // and the fields before BindFields.
    FieldDefs().Updated = false;
    FieldDefs().Update();
    GetIndexInfo();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    FPosition = 0;
}

void TQuarryRecordDataSet::InternalClose() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCaseInsIndex = false;
}

// Only FPosition moves; the buffer argument is not filled, because field access goes to the bound
// record. After opening, FPosition is 0: gmNext makes it 1 and returns grOK, a second gmNext makes
// it 2 and returns grEOF, and gmPrior then steps back to 1 with grOK.
db::TGetResult TQuarryRecordDataSet::GetRecord(db::TRecordBuffer, db::TGetMode mode, bool) {
    if (!FHandle) return db::grError;
    switch (mode) {
        case db::gmCurrent: return FPosition == 1 ? db::grOK : (FPosition > 1 ? db::grEOF : db::grBOF);
        case db::gmNext: ++FPosition; return FPosition == 1 ? db::grOK : db::grEOF;
        case db::gmPrior: --FPosition; return FPosition < 1 ? db::grBOF : db::grOK;
    }
    return db::grError;
}

bool TQuarryRecordDataSet::GetActiveRecordBuffer(db::TRecordBuffer& buffer) {
    // dsOldValue selects the record as it was before the write; every other state uses the current
    // one. After Detach both pointers are null.
    uint8_t* bytes = State() == db::dsOldValue ? FOldRecordBuffer : FRecordBuffer;
    buffer = db::TRecordBuffer(bytes, EngineRecordSize());
    return static_cast<bool>(buffer);
}

bool TQuarryRecordDataSet::GetFieldData(db::TField* field, db::TValueBuffer buffer) {
    db::TRecordBuffer record;
    // A field number of 0 or less has no place in the engine record, so such a field reads as
    // having no data.
    if (!FHandle || field->FieldNo() <= 0 || !GetActiveRecordBuffer(record)) return false;
    return ReadCursorField(*FHandle, uint16_t(field->FieldNo()), FPhysicalFields, record.At(0, EngineRecordSize()),
                           buffer);
}

void TQuarryRecordDataSet::SetFieldData(db::TField* field, db::TConstValueBuffer buffer) {
    const db::TDataSetState s = State();
    // The state is checked before the buffer is touched, since a write here lands at once in the
    // record the engine holds.
    if (s != db::dsEdit && s != db::dsInsert && s != db::dsSetKey) db::DatabaseError(db::texts::NotEditing);
    CheckFieldWrite(field, buffer.Data());
    db::TRecordBuffer record;
    if (field->FieldNo() > 0 && GetActiveRecordBuffer(record))
        WriteCursorField(*FHandle, uint16_t(field->FieldNo()), FPhysicalFields, record.At(0, EngineRecordSize()),
                         buffer);
    FieldWritten(field);
}

void TQuarryRecordDataSet::SetStateFieldValue(db::TDataSetState state, db::TField* field, const rtl::Variant& value) {
    // Old values are read-only: an assignment to one is dropped without an error.
    if (state == db::dsOldValue) return;
    TQuarryBaseDataSet::SetStateFieldValue(state, field, value);
}

bool TQuarryRecordDataSet::GetIsIndexField(const db::TField* field) {
    if (field->FieldNo() <= 0) return false;
    for (int32_t i = 0; i < FIndexFieldCount; ++i)
        if (FIndexFieldMap[size_t(i)] == uint16_t(field->FieldNo())) return true;
    return false;
}

int32_t TQuarryRecordDataSet::GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& buffer) {
    db::TRecordBuffer record;
    if (!FHandle || fieldNo <= 0 || !GetActiveRecordBuffer(record)) return 0;
    uint8_t* bytes = record.At(0, EngineRecordSize());
    const uint16_t number = uint16_t(fieldNo);
    return ReadWholeBlob(*FHandle, number, bytes, FPhysicalFields, buffer);
}

int32_t TQuarryRecordDataSet::RecordID() {
    db::TRecordBuffer record;
    if (!GetActiveRecordBuffer(record)) return 0;
    return TDataCursor::GetRecordID(record.At(0, EngineRecordSize()));
}

std::string TQuarryRecordDataSet::RecordHash() {
    db::TRecordBuffer record;
    if (!GetActiveRecordBuffer(record)) return std::string();
    return RecordHashText(record.At(0, EngineRecordSize()));
}

// ------------------------------------------------------------------ TQuarryRecord

TQuarryRecord::TQuarryRecord() : FDataSet(std::make_unique<TQuarryRecordDataSet>()) {}
TQuarryRecord::~TQuarryRecord() = default;

int32_t TQuarryRecord::RecordSize() const { return FDataSet->Handle() ? FDataSet->Handle()->RecordSize() : 0; }

void TQuarryRecord::AbandonRecordEdit() {
    // Does nothing outside an edit, so it can be called without checking the state.
    if (!IsRecordEditing()) return;
    // The BLOBs it opened stay with the cursor, which frees them with its
    // record buffers; their fields no longer hold them.
    for (db::TField* field : FDataSet->Fields())
        if (auto* blob = dynamic_cast<db::TBlobField*>(field)) blob->Modified = false;
    // The buffers must be forgotten before Cancel, which could otherwise lead to reads of memory
    // the engine has already released.
    FDataSet->Detach();
    FDataSet->Cancel();
}

void TQuarryRecord::EndRecordEdit() {
    if (!IsRecordEditing()) return;
    // InternalPost is empty, so posting copies nothing to the engine: SetFieldData has already put
    // the values in its buffer. Posting serves to end the edit state through the dataset's usual
    // steps.
    if (FDataSet->Modified()) FDataSet->Post();
    else FDataSet->Cancel();
}

}  // namespace quarry

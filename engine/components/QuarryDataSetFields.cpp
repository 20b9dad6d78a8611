// Field values of an engine dataset: which record buffer the state reads, the
// engine's stored forms passed through unchanged, calculated fields, BLOBs and
// the record's identity.
#include <cstring>

#include "engine/components/QuarryDataSet.h"
#include "platform/db/DBErrors.h"

namespace quarry {

// The state alone decides which buffer the field routines work on, so other methods redirect reads
// and writes by setting a temporary state and FFilterBuffer. The result is false when the state
// has no record, and callers must test it before they use the buffer.
bool TQuarryDataSet::GetActiveRecordBuffer(db::TRecordBuffer& buffer) {
    switch (State()) {
        case db::dsSetKey:
            // The key buffer may not have been made yet; the empty buffer then makes the caller
            // see no record.
            buffer = FKeyBuffer ? db::TRecordBuffer(FKeyBuffer->Record.data(), FKeyBuffer->Record.size())
                                : db::TRecordBuffer();
            break;
        case db::dsCalcFields: buffer = CalcBuffer(); break;
        case db::dsFilter: buffer = FFilterBuffer; break;
        case db::dsOldValue: buffer = OldRecordBuffer(); break;
        case db::dsEdit:
        case db::dsInsert:
        case db::dsNewValue: buffer = ActiveBuffer(); break;
        case db::dsInactive:
        case db::dsBrowse:
        // An empty dataset has no record to read while browsing. Edit and insert skip this test
        // above, because the first record being inserted into an empty table already lives in the
        // active buffer.
        case db::dsBlockRead: buffer = IsEmpty() ? db::TRecordBuffer() : ActiveBuffer(); break;
        default: buffer = db::TRecordBuffer(); break;
    }
    return static_cast<bool>(buffer);
}

bool TQuarryDataSet::GetFieldData(db::TField* field, db::TValueBuffer buffer) {
    db::TRecordBuffer record;
    if (!GetActiveRecordBuffer(record) || !FHandle) return false;
    if (field->FieldNo() > 0) {
        // A positive FieldNo marks a column of the engine record, which fills the first
        // FRecordSize bytes of the buffer. Other fields are read by ReadCalcField, which is given
        // FRecordSize to find its place in the buffer.
        return ReadCursorField(*FHandle, uint16_t(field->FieldNo()), false, record.At(0, FRecordSize), buffer);
    }
    // Calculated values are read only in these states. In a filter, for example, the buffer comes
    // from the engine and ends with the engine record, so such a field reads as null.
    const db::TDataSetState s = State();
    if (s != db::dsBrowse && s != db::dsEdit && s != db::dsInsert && s != db::dsCalcFields && s != db::dsBlockRead)
        return false;
    return ReadCalcField(record, FRecordSize, field, buffer);
}

void TQuarryDataSet::SetFieldData(db::TField* field, db::TConstValueBuffer buffer) {
    const db::TDataSetState s = State();
    if (s != db::dsEdit && s != db::dsInsert && s != db::dsSetKey && s != db::dsCalcFields && s != db::dsFilter &&
        s != db::dsNewValue && s != db::dsInternalCalc)
        db::DatabaseError(db::texts::NotEditing);
    const bool data = field->FieldNo() > 0;
    // A search key takes only columns, and only those of the active index when the index has a
    // field list. With FIndexFieldCount at 0 any column is accepted.
    if (s == db::dsSetKey && (!data || (FIndexFieldCount > 0 && !GetIsIndexField(field))))
        db::DatabaseErrorFmt(datasettexts::NotIndexField, {field->DisplayName()});
    db::TRecordBuffer record;
    if (!GetActiveRecordBuffer(record)) db::DatabaseError(db::texts::NotEditing);
    if (!data) {
        WriteCalcField(record, FRecordSize, field, buffer);
    } else {
        // While calculated fields are being computed, only they may be written; a stored column is
        // refused so that reading a record cannot change it.
        if (s == db::dsCalcFields) db::DatabaseError(db::texts::NotEditing);
        // Key and filter states hold search values, not record data, so neither the read-only flag
        // nor validation applies. Locate relies on this when it places its values in a scratch
        // record.
        if (field->ReadOnly && s != db::dsSetKey && s != db::dsFilter)
            db::DatabaseErrorFmt(db::texts::FieldReadOnly, {field->DisplayName()});
        if (s != db::dsSetKey && s != db::dsFilter) field->Validate(buffer.Data());
        // An internally calculated field with a positive FieldNo passes the checks above, but its
        // value is not written through the cursor.
        if (field->FieldKind() != db::TFieldKind::fkInternalCalc)
            WriteCursorField(*FHandle, uint16_t(field->FieldNo()), false, record.At(0, FRecordSize), buffer);
    }
    // Writes in these states do not count as an edit of the current record, so no change is
    // announced. Key state is not in the list and does go on to FieldWritten.
    if (s == db::dsCalcFields || s == db::dsFilter || s == db::dsNewValue) return;
    FieldWritten(field);
    // The cursor recomputes expression fields on every write.
    if (data && FHandle->HasExpressionFields())
        for (db::TField* other : Fields())
            if (other != field && other->FieldNo() > 0 &&
                FHandle->GetFieldDefinition(uint16_t(other->FieldNo())).ExpressionField)
                FieldWritten(other);
}

int32_t TQuarryDataSet::GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& buffer) {
    db::TRecordBuffer record;
    // BLOBs exist only in engine columns, so a calculated field, a missing record or a missing
    // cursor gives 0 and leaves the buffer untouched.
    if (!GetActiveRecordBuffer(record) || !FHandle || fieldNo <= 0) return 0;
    uint8_t* engineRecord = record.At(0, FRecordSize);
    const uint16_t number = uint16_t(fieldNo);
    return ReadWholeBlob(*FHandle, number, engineRecord, false, buffer);
}

void TQuarryDataSet::SetStateFieldValue(db::TDataSetState state, db::TField* field, const rtl::Variant& value) {
    // Old values are what the record held before the edit, so they can be read but not assigned.
    if (state == db::dsOldValue) db::DatabaseErrorFmt(db::texts::FieldReadOnly, {field->DisplayName()});
    TQuarryBaseDataSet::SetStateFieldValue(state, field, value);
}

bool TQuarryDataSet::GetIsIndexField(const db::TField* field) {
    if (field->FieldNo() <= 0) return false;
    for (int32_t i = 0; i < FIndexFieldCount; ++i)
        if (FIndexFieldMap[size_t(i)] == uint16_t(field->FieldNo())) return true;
    return false;
}

void TQuarryDataSet::FlushBuffers() {
    CheckActive();
    // The engine's own buffers are flushed only when the table is held exclusively and no
    // transaction is running. The operating system's buffers are flushed in either case.
    if (FHandle->Exclusive() && !FHandle->DataDirectory().InTransaction())
        FHandle->FlushBuffers(true, false, false, false, false);
    FHandle->FlushOSBuffers();
}

int32_t TQuarryDataSet::RecordID() {
    db::TRecordBuffer record;
    // 0 stands for no current record, for example in an empty dataset.
    if (!GetActiveRecordBuffer(record)) return 0;
    return TDataCursor::GetRecordID(record.At(0, FRecordSize));
}

void TQuarryDataSet::SetRecordID(int32_t value) {
    db::TRecordBuffer record;
    if (!GetActiveRecordBuffer(record)) return;
    // Bytes 5 to 8 of the engine record.
    std::memcpy(record.At(5, 4), &value, 4);
}

std::string TQuarryDataSet::RecordHash() {
    db::TRecordBuffer record;
    if (!GetActiveRecordBuffer(record)) return std::string();
    return RecordHashText(record.At(0, FRecordSize));
}

}  // namespace quarry

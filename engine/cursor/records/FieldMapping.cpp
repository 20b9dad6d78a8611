// The fields a result set shows: the table's own (with their origins) or a
// list of its own whose calculated fields sit after the record, and the
// calculation of those fields for a record buffer.
#include <algorithm>
#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

namespace {

// Clears the calculation flag however the callback ends.
struct TCalculating {
    bool& Flag;
    explicit TCalculating(bool& flag) : Flag(flag) { Flag = true; }
    ~TCalculating() { Flag = false; }
    TCalculating(const TCalculating&) = delete;
    TCalculating& operator=(const TCalculating&) = delete;
};

// The record a field list makes: the table's bytes, then each calculated
// field with its has-value byte.
size_t MappedRecordSize(size_t physical, const std::vector<TFieldDefinition>& fields) {
    size_t size = physical;
    for (const TFieldDefinition& field : fields)
        if (field.ExpressionField) size += size_t(field.DataSize) + 1;
    return size;
}

}  // namespace

size_t TDataCursor::SlotImageSize() const { return FDataTable ? size_t(FDataTable->RecordSize()) : size_t(FRecordSize); }

void TDataCursor::SetFieldOrigin(TFieldDefinition& field) const {
    field.FieldOrigin.Set(LeftChars(FTableName + "." + field.FieldName.Get(), 100));
    field.OriginFieldNum = field.FieldNum;
    // A server's clients know its databases by name, not by their folders.
    const bool server = FDataDirectory.DataSession().IsServer();
    field.FieldDatabaseOrigin.Set(LeftChars(server ? FDataDirectory.Name() : FDataDirectory.Directory(), 100));
}

void TDataCursor::SizeRecordBuffers() {
    // The table's bytes of a buffer stay; the calculated part is recomputed.
    const size_t size = size_t(FRecordSize);
    const size_t physical = SlotImageSize();
    for (std::vector<uint8_t>* buffer : {&FCurrentRecord, &FLastRecord, &FScratchRecord}) {
        buffer->resize(size, 0);
        if (size > physical) std::fill(buffer->begin() + std::ptrdiff_t(physical), buffer->end(), 0);
    }
}

void TDataCursor::SetDefaultFieldMapping() {
    // Offsets are 16 bits wide: a record past the largest size would wrap a
    // calculated field onto the table's own bytes.
    if (MappedRecordSize(SlotImageSize(), FFieldDefinitions) > MaxRecordLength) RaiseError(QUARRY_RECTOOBIG);
    FHasExpressionFields = false;
    FRecordSize = int32_t(SlotImageSize());
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        TFieldDefinition& field = FFieldDefinitions[i];
        if (field.ExpressionField) {
            field.Offset = uint16_t(FRecordSize);
            FRecordSize += field.DataSize + 1;
            FHasExpressionFields = true;
        }
        SetFieldOrigin(field);
    }
    FCalcExpressions.resize(FFieldDefinitions.size(), nullptr);
    SizeRecordBuffers();
    CalculateFields(FCurrentRecord.data());
}

void TDataCursor::SetFieldMapping(uint16_t newNumberOfFields, std::vector<TFieldDefinition> newFieldDefinitions,
                                  const std::vector<TExpToken*>& expressions) {
    if (newFieldDefinitions.size() < newNumberOfFields) RaiseError(QUARRY_OUTOFRANGE);
    newFieldDefinitions.resize(newNumberOfFields);
    CheckFieldDefinitions(false, newFieldDefinitions, true);
    // A plain field must lie inside the table's record: its bytes are the
    // table's.
    const size_t physical = SlotImageSize();
    for (const TFieldDefinition& field : newFieldDefinitions) {
        if (field.ExpressionField || field.FieldNum == RecordIDFieldNum || field.FieldNum == RecordHashFieldNum)
            continue;
        const size_t width = field.DataType == ftBlob ? size_t(BlobFieldValueSize) : size_t(field.DataSize);
        if (field.Offset < RecordHeaderSize || size_t(field.Offset) + 1 + width > physical)
            RaiseError(QUARRY_INVALIDFLDTYPE, "", field.FieldName.Get());
    }
    if (MappedRecordSize(physical, newFieldDefinitions) > MaxRecordLength) RaiseError(QUARRY_RECTOOBIG);
    FFieldDefinitions = std::move(newFieldDefinitions);
    FFieldCount = newNumberOfFields;
    FHasExpressionFields = false;
    FRecordSize = int32_t(physical);
    FCalcExpressions.assign(FFieldDefinitions.size(), nullptr);
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        TFieldDefinition& field = FFieldDefinitions[i];
        if (!field.ExpressionField) continue;
        field.Offset = uint16_t(FRecordSize);
        FRecordSize += field.DataSize + 1;
        FHasExpressionFields = true;
        if (i < expressions.size()) FCalcExpressions[i] = expressions[i];
        // The handle marks a field with an expression behind it.
        field.ExpressionTokens = FCalcExpressions[i] ? uint32_t(i + 1) : 0;
    }
    SizeRecordBuffers();
    CalculateFields(FCurrentRecord.data());
}

void TDataCursor::CalculateFields(uint8_t* recordBuffer) {
    if (!FHasExpressionFields || FCalculatingFields || !recordBuffer) return;
    for (size_t i = 0; i < FFieldDefinitions.size() && i < FCalcExpressions.size(); ++i) {
        const TFieldDefinition& field = FFieldDefinitions[i];
        TExpToken* tree = FCalcExpressions[i];
        if (!field.ExpressionField || !tree) continue;
        EvaluateExpression(tree, recordBuffer, this, GetCalcFieldValue, FLocaleID);
        // A BLOB has no room after the record: it stays blank.
        if (tree->FIsNull || !tree->Value() || field.DataType == ftBlob) {
            InternalPutField(field, recordBuffer, nullptr, false, true);
            continue;
        }
        const size_t have = size_t(std::clamp<int32_t>(tree->FDataSize, 0, tree->ValueBufferSize()));
        std::vector<uint8_t> value(std::max<size_t>(have, field.DataSize) + 16, 0);
        std::memcpy(value.data(), tree->Value(), have);
        if (tree->FDataType != field.DataType &&
            !ConvertFieldValue(tree->FDataType, tree->FDataSize, tree->FDataDecimals, field.DataType, field.DataSize,
                               field.DataDecimals, value.data(), value.size())) {
            InternalPutField(field, recordBuffer, nullptr, false, true);
            continue;
        }
        if (field.DataType == ftString) value[std::min<size_t>(field.DataSize, value.size() - 1)] = 0;
        InternalPutField(field, recordBuffer, value.data(), false, true);
    }
}

bool TDataCursor::GetCalcFieldValue(void* clientData, const void* recordData, TExpToken& fieldToken) {
    auto* cursor = static_cast<TDataCursor*>(clientData);
    // No calculation inside another: a field read that would start one
    // (through a BLOB open) returns at once.
    if (cursor->FCalculatingFields) return true;
    TCalculating calculating(cursor->FCalculatingFields);
    auto* record = static_cast<uint8_t*>(const_cast<void*>(recordData));
    const uint16_t fieldNum = fieldToken.FFieldNumber;
    if (fieldNum == RecordIDFieldNum || fieldNum == RecordHashFieldNum) {
        const int32_t size = fieldNum == RecordIDFieldNum ? 4 : 16;
        fieldToken.SetValueBufferSize(std::max(size, fieldToken.ValueBufferSize()));
        bool blank = false;
        cursor->GetPhysicalField(fieldNum, record, fieldToken.Value(), blank);
        fieldToken.FDataSize = size;
        fieldToken.FIsNull = blank;
        return true;
    }
    const TFieldDefinition* field =
        cursor->FDataTable ? cursor->FDataTable->GetFieldDefinitionByNumber(fieldNum) : nullptr;
    if (!field) cursor->RaiseError(QUARRY_OUTOFRANGE, "", std::to_string(fieldNum));
    cursor->LoadTableFieldValue(fieldNum, *field, record, fieldToken);
    return true;
}

}  // namespace quarry

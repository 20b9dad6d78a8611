#include "engine/components/QuarryBaseDataSet.h"

#include <cstdio>
#include <cstring>

namespace quarry {

void TQuarryBaseDataSet::AddFieldDefinition(const TFieldDefValues& values) {
    if (values.DataType == db::ftUnknown) return;
    db::TFieldDefs& defs = FieldDefs();
    defs.BeginUpdate();
    try {
        db::TFieldDef* def = defs.AddFieldDef();
        def->SetName(values.Name);
        def->SetDataType(values.DataType);
        def->SetSize(values.Size);
        def->SetRequired(values.Required && values.DataType != db::ftAutoInc);
        def->FieldNo = values.FieldNo;
    } catch (...) {
        defs.EndUpdate();
        throw;
    }
    defs.EndUpdate();
}

void TQuarryBaseDataSet::DataConvert(db::TField* field, const void* source, void* dest, bool toNative) {
    if (field->DataType() == db::ftBCD && toNative) std::memset(dest, 0, 34);
    db::TDataSet::DataConvert(field, source, dest, toNative);
}

std::string TQuarryBaseDataSet::RecordHashText(const uint8_t* record) {
    const TMD5Digest digest = TDataCursor::GetRecordHash(record);
    std::string text;
    char hex[3];
    for (uint8_t byte : digest.Bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += hex;
    }
    return text;
}

int32_t TQuarryBaseDataSet::ReadWholeBlob(TDataCursor& cursor, uint16_t fieldNo, uint8_t* record,
                                          bool physicalFields, std::vector<uint8_t>& buffer) {
    int32_t size = 0;
    cursor.OpenBlob(fieldNo, record, 1, physicalFields, false, size);
    try {
        if (size > 0) {
            if (buffer.size() < size_t(size)) buffer.resize(size_t(size));
            int32_t got = 0;
            cursor.GetBlob(fieldNo, record, 0, buffer.data(), size, got, physicalFields);
            size = got;
        }
    } catch (...) {
        cursor.FreeBlob(fieldNo, record, physicalFields, false);
        throw;
    }
    cursor.FreeBlob(fieldNo, record, physicalFields, false);
    return size;
}

}  // namespace quarry

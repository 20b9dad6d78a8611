#include "engine/components/QuarryBaseDataSet.h"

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

}  // namespace quarry

/*
 * Reads a dataset field by name and turns it into the report value that fits its data type, or
 * gives its display text.
 */
#include "platform/report/DataSetAdapter.h"

#include "platform/db/Field.h"

namespace report {

TReportValue TDBDataSetAdapter::FieldValue(const std::string& fieldName) const {
    db::TField* field = dataSet_.FieldByName(fieldName);
    // Null is settled before the type is looked at, so a null number stays null and does not print
    // as a value.
    if (field->IsNull()) return TReportValue::Null();
    switch (field->DataType()) {
        case db::ftBoolean: return TReportValue::FromBool(field->AsBoolean());
        case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftAutoInc: case db::ftLargeint:
        case db::ftFloat: case db::ftCurrency: case db::ftBCD:
            return TReportValue::FromNumber(field->AsFloat());
        case db::ftDate: case db::ftTime: case db::ftDateTime: case db::ftTimeStamp:
            return TReportValue::FromDateTime(field->AsDateTime());
        // Types not listed above reach the report as text.
        default: return TReportValue::FromString(field->AsString());
    }
}

std::string TDBDataSetAdapter::FieldDisplayText(const std::string& fieldName) const {
    return dataSet_.FieldByName(fieldName)->DisplayText();
}

}  // namespace report

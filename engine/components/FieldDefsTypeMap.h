#pragma once
// The two translations between the framework's field types and the engine's
// data type and sub-type codes, and the size rules of each framework type.
// Pure functions, thread-safe.
#include <cstdint>

#include "engine/core/tables/FieldDefinition.h"
#include "platform/db/DBTypes.h"

namespace quarry {

struct TEngineFieldType {
    uint8_t DataType = ftUnknown;
    uint8_t SubType = fstNone;
    bool operator==(const TEngineFieldType&) const = default;
};

// Engine codes of a framework type; 0 (none) for a type the engine has no
// form for.
TEngineFieldType FieldTypeToEngine(db::TFieldType type);
// The framework type of engine codes; ftUnknown for codes it has no type for.
db::TFieldType EngineToFieldType(uint8_t dataType, uint8_t subType);

// The size a framework definition takes from an engine description: the
// length of strings and byte fields, the decimals of BCD, else 0.
int32_t EngineFieldDefSize(const TFieldDefinition& definition);
// Whether size suits the type: strings and byte fields 1 to 512, BCD 0 to 32,
// every other type 0.
bool FieldSizeFits(db::TFieldType type, int32_t size);
// "Invalid field size" when it does not.
void CheckFieldSize(db::TFieldType type, int32_t size);
// The size a definition gets when its type is set.
int32_t DefaultFieldSize(db::TFieldType type);

constexpr int32_t MaxStringFieldSize = 512;
constexpr int32_t MaxBCDFieldSize = 32;

}  // namespace quarry

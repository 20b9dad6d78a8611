#pragma once
// How a restructure carries one field value from an old field definition to a
// new one. A value is kept when it means the same in the new field (converting
// it back gives the old value, or a text parsed into the new type); cut when
// the new field holds only part of it (a shorter text, fewer decimals, a
// timestamp's date); lost when it does not convert at all. BLOB fields are the
// caller's: a BLOB into a non-BLOB field and the reverse are lost.
//
// Plain functions over value bytes (DataSize bytes of each field, without the
// has-value byte); no state, any thread.
#include <cstdint>

#include "engine/core/tables/FieldDefinition.h"

namespace quarry {

enum class TConversionResult : uint8_t { Kept, Cut, Lost };

// result receives to.DataSize bytes (zero when lost).
TConversionResult ConvertRestructureValue(const TFieldDefinition& from, const uint8_t* value,
                                          const TFieldDefinition& to, uint8_t* result);

}  // namespace quarry

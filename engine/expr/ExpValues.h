#pragma once
// Reading a node's value as a number, and the Boolean and comparison-sign
// helpers of the evaluator. Pure functions, thread-safe.
#include <cstdint>

namespace quarry {

// A SmallInt, Integer, LargeInt (its low 32 bits) or Word value; 0 for any
// other type. value may be nullptr (0).
int32_t SmallIntegerValue(uint8_t dataType, const uint8_t* value);
// The same without narrowing: a LargeInt whole.
int64_t LargeIntegerValue(uint8_t dataType, const uint8_t* value);
// A SmallInt, Integer, Float, BCD (its currency value / 10,000), Word or
// LargeInt value; 0 for any other type (and for a BCD that does not read).
long double FloatValue(uint8_t dataType, const uint8_t* value);
// 0 and 1 stay, any other value gives 1.
inline uint16_t NormalizeWordBool(uint16_t value) { return value != 0 ? 1 : 0; }
inline int CompareSign(int32_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

}  // namespace quarry

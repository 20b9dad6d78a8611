#pragma once
// Internal helpers of the evaluator: typed reads of node values and the
// classes of data types. Not part of the library's interface.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "platform/rtl/Bcd.h"

namespace quarry::detail {

inline bool IsSmallInt(uint8_t t) { return t == 5 || t == 6 || t == 12; }
inline bool IsIntType(uint8_t t) { return IsSmallInt(t) || t == 18; }
inline bool IsNumericType(uint8_t t) { return IsIntType(t) || t == 7 || t == 8; }
inline bool IsTextType(uint8_t t) { return t == 1 || t == 3; }

// The zero-terminated text of a node, bounded by its buffer; "" for NULL.
inline std::string_view TextOf(const TExpToken* t) {
    if (t->FIsNull || !t->Value()) return {};
    const char* p = reinterpret_cast<const char*>(t->Value());
    size_t limit = size_t(t->ValueBufferSize());
    return std::string_view(p, strnlen(p, limit));
}

inline int64_t IntOf(const TExpToken* t) {
    switch (t->FDataType) {
        case 5: return t->Get<int16_t>();
        case 6: case 2: case 10: return t->Get<int32_t>();
        case 12: return t->Get<uint16_t>();
        case 18: return t->Get<int64_t>();
        case 4: return t->Get<uint16_t>();
        default: return 0;
    }
}

// A BCD node's currency value; false when its bytes do not read.
inline bool CurrencyOf(const TExpToken* t, int64_t& value) {
    rtl::TBcd bcd;
    if (t->ValueBufferSize() < int32_t(sizeof(bcd))) {
        value = 0;
        return true;
    }
    std::memcpy(&bcd, t->Value(), sizeof(bcd));
    return rtl::BCDToCurr(bcd, value);
}

inline long double NumberOf(const TExpToken* t) {
    if (t->FDataType == 7 || t->FDataType == 11) return t->Get<double>();
    if (t->FDataType == 8) {
        int64_t c;
        return CurrencyOf(t, c) ? static_cast<long double>(c) / 10000.0L : 0.0L;
    }
    return static_cast<long double>(IntOf(t));
}

// Round to nearest, ties to even, of an extended value.
inline long double RoundEven(long double v) { return std::nearbyint(v); }

}  // namespace quarry::detail

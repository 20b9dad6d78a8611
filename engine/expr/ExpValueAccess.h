#pragma once
// Internal helpers of the evaluator: typed reads of node values and the
// classes of data types. Not part of the library's interface.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/core/tables/FieldDefinition.h"
#include "engine/expr/ExpToken.h"
#include "platform/rtl/Bcd.h"

namespace quarry::detail {

inline bool IsSmallInt(uint8_t t) { return t == ftSmallInt || t == ftInteger || t == ftWord; }
inline bool IsIntType(uint8_t t) { return IsSmallInt(t) || t == ftLargeInt; }
inline bool IsNumericType(uint8_t t) { return IsIntType(t) || t == ftFloat || t == ftBCD; }
inline bool IsTextType(uint8_t t) { return t == ftString || t == ftBlob; }

// Whether a comparison operator holds for the sign c (-1, 0 or 1) of
// left against right; false for any other operator.
inline bool ComparisonHolds(TExpOperator op, int c) {
    switch (op) {
        case eoEQ: return c == 0;
        case eoNE: return c != 0;
        case eoGT: return c == 1;
        case eoLT: return c == -1;
        case eoGE: return c >= 0;
        case eoLE: return c <= 0;
        default: return false;
    }
}

// The zero-terminated text of a node, bounded by its buffer; "" for NULL.
inline std::string_view TextOf(const TExpToken* t) {
    if (t->FIsNull || !t->Value()) return {};
    const char* p = reinterpret_cast<const char*>(t->Value());
    size_t limit = size_t(t->ValueBufferSize());
    return std::string_view(p, strnlen(p, limit));
}

inline int64_t IntOf(const TExpToken* t) {
    switch (t->FDataType) {
        case ftSmallInt: return t->Get<int16_t>();
        case ftInteger: case ftDate: case ftTime: return t->Get<int32_t>();
        case ftWord: return t->Get<uint16_t>();
        case ftLargeInt: return t->Get<int64_t>();
        case ftBoolean: return t->Get<uint16_t>();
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
    if (t->FDataType == ftFloat || t->FDataType == ftTimestamp) return t->Get<double>();
    if (t->FDataType == ftBCD) {
        int64_t c;
        return CurrencyOf(t, c) ? static_cast<long double>(c) / 10000.0L : 0.0L;
    }
    return static_cast<long double>(IntOf(t));
}

// Round to nearest, ties to even, of an extended value.
inline long double RoundEven(long double v) { return std::nearbyint(v); }

}  // namespace quarry::detail

#include "engine/cursor/maintenance/FieldConversion.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/ExpressionEvaluator.h"

namespace quarry {

namespace {

bool IsText(uint8_t type) { return type == ftString; }
bool IsBytes(uint8_t type) { return type == ftBytes || type == ftVarBytes; }

size_t WorkSize(const TFieldDefinition& a, const TFieldDefinition& b) {
    return size_t(std::max<int>({a.DataSize, b.DataSize, 512})) + 64;
}

// value converted from one field to the other in a zeroed work buffer.
bool Convert(const TFieldDefinition& from, const uint8_t* value, const TFieldDefinition& to,
             std::vector<uint8_t>& work) {
    std::fill(work.begin(), work.end(), 0);
    std::memcpy(work.data(), value, from.DataSize);
    if (from.DataType == ftBCD && to.DataType == ftBCD && to.DataDecimals < from.DataDecimals) {
        // Fewer decimals: the value is rounded to them (through its text).
        if (!ConvertFieldValue(ftBCD, from.DataSize, to.DataDecimals, ftString, 64, 0, work.data(), work.size()))
            return false;
        if (!ConvertFieldValue(ftString, 64, 0, ftBCD, to.DataSize, to.DataDecimals, work.data(), work.size()))
            return false;
    } else if (!ConvertFieldValue(from.DataType, from.DataSize, from.DataDecimals, to.DataType, to.DataSize,
                                  to.DataDecimals, work.data(), work.size())) {
        return false;
    }
    // Only the destination's bytes count; a text ends inside them.
    std::fill(work.begin() + to.DataSize, work.end(), 0);
    if (IsText(to.DataType) && to.DataSize >= 1) work[to.DataSize - 1u] = 0;
    return true;
}

std::string TextOf(const uint8_t* value, size_t size) {
    const char* p = reinterpret_cast<const char*>(value);
    return std::string(p, strnlen(p, size));
}

// Two values of one field compared by what they mean.
bool SameValue(const TFieldDefinition& field, const uint8_t* a, const uint8_t* b) {
    switch (field.DataType) {
        case ftString: return TextOf(a, field.DataSize) == TextOf(b, field.DataSize);
        case ftBoolean: {
            uint16_t x = 0, y = 0;
            std::memcpy(&x, a, 2);
            std::memcpy(&y, b, 2);
            return (x != 0) == (y != 0);
        }
        case ftBCD: {
            // The field's own decimals give its text; equal texts, equal values.
            TFieldDefinition text = EmptyFieldDefinition();
            text.DataType = ftString;
            text.DataSize = 64;
            std::vector<uint8_t> x(WorkSize(field, text)), y(WorkSize(field, text));
            if (!Convert(field, a, text, x) || !Convert(field, b, text, y)) return false;
            return TextOf(x.data(), 64) == TextOf(y.data(), 64);
        }
        default: return std::memcmp(a, b, field.DataSize) == 0;
    }
}

}  // namespace

TConversionResult ConvertRestructureValue(const TFieldDefinition& from, const uint8_t* value,
                                          const TFieldDefinition& to, uint8_t* result) {
    std::memset(result, 0, to.DataSize);
    if (from.DataType == ftBlob || to.DataType == ftBlob) return TConversionResult::Lost;
    std::vector<uint8_t> work(WorkSize(from, to));
    if (!Convert(from, value, to, work)) return TConversionResult::Lost;
    std::memcpy(result, work.data(), to.DataSize);
    if (to.DataType == ftBoolean) {
        // Any value other than zero means true, and true is stored as 1 as
        // every other Boolean write stores it: nothing of the meaning is lost.
        uint16_t flag = 0;
        std::memcpy(&flag, result, 2);
        flag = flag != 0 ? 1 : 0;
        std::memcpy(result, &flag, 2);
        return TConversionResult::Kept;
    }
    if (to.DataType == ftBytes && !IsText(from.DataType) && !IsBytes(from.DataType) && to.DataSize >= from.DataSize) {
        // A number, date or flag goes in as its stored bytes, and all of them
        // fit (the way back would read the wider bytes as a text and end it
        // early).
        return TConversionResult::Kept;
    }
    if (IsText(from.DataType) && !IsText(to.DataType) && !IsBytes(to.DataType)) {
        // A text read as a number, date or flag: what it says is the value.
        return TConversionResult::Kept;
    }
    // Anything else is kept when the way back gives the old value.
    std::vector<uint8_t> back(WorkSize(to, from));
    if (!Convert(to, result, from, back)) return TConversionResult::Cut;
    std::vector<uint8_t> original(from.DataSize, 0);
    std::memcpy(original.data(), value, from.DataSize);
    if (IsText(from.DataType) && from.DataSize >= 1) original[from.DataSize - 1u] = 0;
    return SameValue(from, original.data(), back.data()) ? TConversionResult::Kept : TConversionResult::Cut;
}

}  // namespace quarry

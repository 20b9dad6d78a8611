/*
 * Parses integers by hand and reports failure either as false or as EConvertError. The parsing is
 * all in TryStrToInt64; the 32-bit version range-checks its result, and the StrTo functions wrap
 * the Try functions and raise on failure. A failed Try leaves the caller's value untouched.
 */
#include "platform/rtl/IntText.h"

#include <limits>

#include "platform/rtl/ConvertError.h"

namespace rtl {
namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt64(std::string_view text, int64_t& value) {
    size_t i = 0, end = text.size();
    while (i < end && IsBlank(text[i])) ++i;
    while (end > i && IsBlank(text[end - 1])) --end;
    if (i == end) return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < end && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < end && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix without digits, such as "-" or "0x", ends here.
    if (i == end) return false;
    // Accumulate as a negative number so that the smallest value fits.
    int64_t result = 0;
    const int64_t limit = std::numeric_limits<int64_t>::min();
    for (; i < end; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        // Tests before multiplying, so the product cannot overflow. Division truncates towards
        // zero: in base 10 the bound is -922337203685477580 for digit 8 but -922337203685477579
        // for 9, so the smallest value passes and one below it fails.
        if (result < (limit + digit) / base) return false;
        result = result * base - digit;
    }
    if (!negative) {
        // The magnitude 9223372036854775808 has no positive int64_t, and negating the limit would
        // overflow.
        if (result == limit) return false;
        result = -result;
    }
    value = result;
    return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
    int64_t wide = 0;
    if (!TryStrToInt64(text, wide) || wide < std::numeric_limits<int32_t>::min() ||
        wide > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(wide);
    return true;
}

void RaiseInvalidInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int64_t StrToInt64(std::string_view text) {
    int64_t value = 0;
    if (!TryStrToInt64(text, value)) RaiseInvalidInteger(text);
    return value;
}

int32_t StrToInt(std::string_view text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value)) RaiseInvalidInteger(text);
    return value;
}

}  // namespace rtl

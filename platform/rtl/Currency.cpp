/*
 * Converts currency amounts, held as integers in ten-thousandths, to and from text and floating
 * point. Text is read by ParseDecimal into digits and a power of ten, which TryStrToCurr scales in
 * 128-bit integers, so no binary rounding enters. The Try forms return false and leave the result
 * alone on bad input; StrToCurr turns that into an exception.
 */
#include "platform/rtl/Currency.h"

#include <cmath>

#include "platform/rtl/ConvertError.h"
#include "platform/rtl/DecimalText.h"

namespace rtl {

std::string CurrToStr(Currency value, char decimalSeparator) {
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string text = std::to_string(magnitude / CurrencyScale);
    std::string fraction = std::to_string(magnitude % CurrencyScale);
    // Restores the zeros that to_string drops: 120500 leaves 500, padded to "0500" and trimmed to
    // "05", giving "12.05".
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += decimalSeparator + fraction;
    // The sign goes on last because the integer part of an amount such as -0.0001 is plain 0.
    if (negative) text.insert(0, 1, '-');
    return text;
}

bool TryStrToCurr(std::string_view text, char decimalSeparator, Currency& value) {
    detail::DecimalNumber number;
    if (!detail::ParseDecimal(text, decimalSeparator, number)) return false;
    if (number.Digits.empty()) {
        value = 0;
        return true;
    }
    // scaled = Digits x 10^(Exponent + 4), rounded half away from zero.
    const int64_t shift = number.Exponent + 4;
    const int64_t length = static_cast<int64_t>(number.Digits.size());
    // Limits the result to 20 digits, which fit easily in 128 bits, and keeps the scaling loop
    // short; the exact range check follows below.
    if (length + shift > 20) return false;
    unsigned __int128 scaled = 0;
    bool roundUp = false;
    if (shift >= 0) {
        for (char c : number.Digits) scaled = scaled * 10 + static_cast<unsigned>(c - '0');
        for (int64_t k = 0; k < shift; ++k) scaled *= 10;
    } else {
        const int64_t kept = length + shift;  // digits before the cut
        for (int64_t k = 0; k < kept; ++k) scaled = scaled * 10 + static_cast<unsigned>(number.Digits[k] - '0');
        // Digits "123456" with Exponent -5 keep 12345, and the 6 rounds it to 12346. With kept at
        // 0 the first digit alone decides; below 0 the amount is too small to round up, and no
        // digit is read.
        if (kept >= 0) roundUp = number.Digits[kept] >= '5';
    }
    if (roundUp) scaled += 1;
    // The negative side reaches one unit further than the positive.
    const unsigned __int128 limit = number.Negative ? static_cast<unsigned __int128>(INT64_MAX) + 1
                                                    : static_cast<unsigned __int128>(INT64_MAX);
    if (scaled > limit) return false;
    value = number.Negative ? static_cast<Currency>(0 - static_cast<uint64_t>(scaled))
                            : static_cast<Currency>(scaled);
    return true;
}

Currency StrToCurr(std::string_view text, char decimalSeparator) {
    Currency value = 0;
    if (!TryStrToCurr(text, decimalSeparator, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

bool TryFloatToCurr(double value, Currency& result) {
    if (!std::isfinite(value)) return false;
    const long double scaled = std::round(static_cast<long double>(value) * CurrencyScale);
    // Checked before the cast, which is undefined out of range. The upper bound itself is refused
    // because 2^63 does not fit, while -2^63 does.
    if (scaled >= 9223372036854775808.0L || scaled < -9223372036854775808.0L) return false;
    result = static_cast<Currency>(scaled);
    return true;
}

double CurrToFloat(Currency value) {
    return static_cast<double>(static_cast<long double>(value) / CurrencyScale);
}

}  // namespace rtl

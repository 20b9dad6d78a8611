/*
 * Converts between a currency amount, an integer count of ten-thousandths, and a packed decimal.
 * CurrToBCD goes through a digit string padded on the left to the precision; BCDToCurr reads the
 * half-bytes back through DigitAt into a 128-bit integer. Both work on the magnitude and keep the
 * sign apart. A refused conversion returns false, with the packed result zeroed in one direction
 * and the currency result untouched in the other.
 */
#include "platform/rtl/Bcd.h"

#include <string>

namespace rtl {
namespace {

uint8_t DigitAt(const TBcd& bcd, int index) {
    const uint8_t byte = bcd.Fraction[index / 2];
    return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

}  // namespace

bool CurrToBCD(Currency value, TBcd& bcd, int precision, int decimals) {
    // Cleared before the checks so that a refusal leaves zeros, and because the digits are OR-ed
    // into Fraction below.
    bcd = TBcd{};
    if (precision < 1 || precision > 64 || decimals < 0 || decimals > precision || decimals > 63)
        return false;
    const bool negative = value < 0;
    // Negated as unsigned, since the magnitude of the smallest int64 has no int64.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits;
    if (decimals < 4) {
        uint64_t divisor = 1;
        for (int k = decimals; k < 4; ++k) divisor *= 10;
        const uint64_t remainder = magnitude % divisor;
        magnitude /= divisor;
        // Rounding the magnitude rounds away from zero: 12350 (1.235) to two decimals has divisor
        // 100 and remainder 50, so 123 becomes 124.
        if (remainder * 2 >= divisor) ++magnitude;
        digits = std::to_string(magnitude);
    } else {
        digits = std::to_string(magnitude) + std::string(static_cast<size_t>(decimals - 4), '0');
    }
    if (static_cast<int>(digits.size()) > precision) {
        // Leading zeros never count against the precision.
        size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) first = digits.size();
        digits.erase(0, first);
        if (static_cast<int>(digits.size()) > precision) return false;
    }
    // Right-aligns the digits: "124" at precision 6 becomes "000124", stored as the bytes 00 01
    // 24.
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    bcd.Precision = static_cast<uint8_t>(precision);
    // A negative amount that rounded to zero gets no sign bit.
    bcd.SignSpecialPlaces = static_cast<uint8_t>((negative && magnitude != 0 ? 0x80 : 0) | decimals);
    for (int k = 0; k < precision; ++k) {
        const uint8_t digit = static_cast<uint8_t>(digits[static_cast<size_t>(k)] - '0');
        bcd.Fraction[k / 2] |= k % 2 == 0 ? static_cast<uint8_t>(digit << 4) : digit;
    }
    return true;
}

bool BCDToCurr(const TBcd& bcd, Currency& value) {
    if (bcd.Precision == 0) {
        value = 0;
        return true;
    }
    const int precision = bcd.Precision;
    const int places = bcd.SignSpecialPlaces & 0x3F;
    if (precision > 64 || places > precision) return false;
    // Integer part and the first four decimals become the scaled value; the
    // fifth decimal rounds.
    const int intDigits = precision - places;
    unsigned __int128 scaled = 0;
    for (int k = 0; k < intDigits; ++k) {
        const uint8_t digit = DigitAt(bcd, k);
        if (digit > 9) return false;
        scaled = scaled * 10 + digit;
        // Tested inside the loop, because 64 digits would overflow even 128 bits.
        if (scaled > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
    }
    // Missing decimals count as 0, so 1.5 with one place gives 15000.
    for (int k = 0; k < 4; ++k) {
        uint8_t digit = 0;
        if (k < places) digit = DigitAt(bcd, intDigits + k);
        if (digit > 9) return false;
        scaled = scaled * 10 + digit;
    }
    bool roundUp = false;
    // Digits past the fifth decimal do not affect the rounding but must still be valid.
    for (int k = 4; k < places; ++k) {
        const uint8_t digit = DigitAt(bcd, intDigits + k);
        if (digit > 9) return false;
        if (k == 4) roundUp = digit >= 5;
    }
    if (roundUp) scaled += 1;
    const bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
    const unsigned __int128 limit = negative ? static_cast<unsigned __int128>(INT64_MAX) + 1
                                             : static_cast<unsigned __int128>(INT64_MAX);
    if (scaled > limit) return false;
    value = negative ? static_cast<Currency>(0 - static_cast<uint64_t>(scaled)) : static_cast<Currency>(scaled);
    return true;
}

}  // namespace rtl

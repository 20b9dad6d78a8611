#pragma once
// The 34-byte packed decimal of stored BCD values: a precision byte (number of
// digits, 0 meaning the value zero), a byte with the sign in bit 7 and the
// number of decimal places in bits 0-5, then 32 bytes holding up to 64 digits,
// two to a byte, the first digit in the high half of the first byte. The
// digits are the value's magnitude right-aligned in Precision digits, the last
// Places of them the decimals. Stored records hold this layout; it never
// changes. Pure functions, thread-safe.
#include <cstdint>

#include "platform/rtl/Currency.h"

namespace rtl {

#pragma pack(push, 1)
struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    uint8_t Fraction[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TBcd) == 34, "TBcd is the 34-byte stored form");

// Writes value with the given precision (1..64) and decimals (0..precision;
// rounded half away from zero when fewer than four). False, leaving bcd
// zero-filled, when the digits do not fit.
bool CurrToBCD(Currency value, TBcd& bcd, int precision = 32, int decimals = 4);
// Reads a BCD value as currency, rounding half away from zero past four
// decimals. Precision 0 reads as 0. False for a malformed value (a digit
// nibble above 9, places above precision) or one outside the currency range.
bool BCDToCurr(const TBcd& bcd, Currency& value);

}  // namespace rtl

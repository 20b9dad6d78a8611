#pragma once
// Shared reader of decimal number texts for the float and currency
// conversions: splits "  -12.5E3 " into a sign, the significant digits and a
// power of ten, so that each caller can convert exactly. Internal to
// platform/rtl.
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl::detail {

struct DecimalNumber {
    bool Negative = false;
    std::string Digits;    // significant digits without leading zeros; empty for zero
    int64_t Exponent = 0;  // value = Digits x 10^Exponent
};

// False when the text is not [blanks][sign]digits[sep digits][(E|e)[sign]digits][blanks]
// with at least one digit in the mantissa.
bool ParseDecimal(std::string_view text, char decimalSeparator, DecimalNumber& number);

}  // namespace rtl::detail

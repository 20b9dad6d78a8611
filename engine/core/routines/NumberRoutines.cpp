/*
 * Rounds and truncates floats and currency values, and converts currency values to and from
 * decimal forms. Floats are scaled by a power of ten and back, so they keep binary inexactness.
 * Currency values stay integers that count ten-thousandths, and are cut to multiples of a divisor.
 */
#include "engine/core/routines/NumberRoutines.h"

#include <cmath>
#include <string>

#include "engine/core/routines/TextForms.h"
#include "platform/rtl/ConvertError.h"

namespace quarry {
namespace {

double PowerOfTen(int decimals) {
    double power = 1;
    for (int k = 0; k < decimals; ++k) power *= 10;
    return power;
}

// The number of ten-thousandths in one unit of the last kept decimal: 0 decimals give 10000, 2
// give 100, 4 give 1.
int64_t CurrencyDivisor(int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 4) decimals = 4;
    int64_t divisor = 1;
    for (int k = decimals; k < 4; ++k) divisor *= 10;
    return divisor;
}

}  // namespace

double RoundFloat(int decimals, double value) {
    if (value == 0) return 0;
    // Negative decimals count as 0. Up to 10^20 the power itself is exact in a double.
    const double power = PowerOfTen(decimals < 0 ? 0 : (decimals > 20 ? 20 : decimals));
    const double scaled = value * power;
    // std::round is exact where adding 0.5 rounds (0.49999999999999994, 2^52 + 1).
    return std::round(scaled) / power;
}

double TruncateFloat(int decimals, double value) {
    if (value == 0) return 0;
    const double power = PowerOfTen(decimals < 0 ? 0 : (decimals > 20 ? 20 : decimals));
    return std::trunc(value * power) / power;
}

rtl::Currency RoundCurrency(int decimals, rtl::Currency value) {
    if (value == 0) return 0;
    const int64_t divisor = CurrencyDivisor(decimals);
    // Quotient and remainder truncate toward zero; a remainder of at least half
    // the divisor moves the quotient one step away from zero.
    __int128 quotient = value / divisor;
    // At 2 decimals, 1.2350 is 12350: quotient 123, remainder 50, and 50 * 2 reaches 100, so the
    // result is 12400.
    const int64_t remainder = value % divisor;
    if (remainder * 2 >= divisor) ++quotient;
    if (remainder * 2 <= -divisor) --quotient;
    // Needs 128 bits, since rounding a value near the limit away from zero can pass INT64_MAX.
    const __int128 result = quotient * divisor;
    if (result > INT64_MAX || result < INT64_MIN)
        throw rtl::EConvertError("Currency value out of range");
    return static_cast<rtl::Currency>(result);
}

rtl::Currency TruncateCurrency(int decimals, rtl::Currency value) {
    if (value == 0) return 0;
    const int64_t divisor = CurrencyDivisor(decimals);
    return (value / divisor) * divisor;
}

rtl::TBcd CurrToBcdValue(int decimals, rtl::Currency value) {
    rtl::TBcd bcd;
    if (!rtl::CurrToBCD(value, bcd, 32, decimals))
        throw rtl::EConvertError("Currency value does not fit the decimal field");
    return bcd;
}

rtl::Currency BcdValueToCurr(const rtl::TBcd& value) {
    rtl::Currency result = 0;
    if (!rtl::BCDToCurr(value, result)) throw rtl::EConvertError("Invalid decimal value");
    return result;
}

rtl::Currency LegacyBcdToCurr(int64_t value) {
    std::string digits = std::to_string(value);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.erase(0, 1);
    // For 12342 the last digit says 2 decimals and 1234 remains, giving 12.34.
    const size_t decimals = static_cast<size_t>(digits.back() - '0');
    digits.pop_back();
    // Zeros fill up missing decimals: 52 leaves "5" with 2 decimals, which becomes "05" and then
    // "0.05".
    if (digits.size() < decimals) digits.insert(0, decimals - digits.size(), '0');
    const char separator = ProcessDecimalSeparator();
    digits.insert(digits.size() - decimals, 1, separator);
    if (digits[0] == separator) digits.insert(0, 1, '0');
    if (negative) digits.insert(0, 1, '-');
    return rtl::StrToCurr(digits, separator);
}

}  // namespace quarry

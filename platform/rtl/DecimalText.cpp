/*
 * Reads the sign, mantissa and exponent with one cursor, collecting digits as text and adjusting a
 * power of ten, so no floating-point rounding takes place. A character that fits none of these
 * parts stops the cursor early, and the text is refused.
 */
#include "platform/rtl/DecimalText.h"

namespace rtl::detail {

bool ParseDecimal(std::string_view text, char decimalSeparator, DecimalNumber& number) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    number = DecimalNumber();
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        number.Negative = text[i] == '-';
        ++i;
    }
    std::string digits;
    int64_t fractionDigits = 0;
    bool seenSeparator = false, anyDigit = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            // A leading zero isn't stored but still counts as a fraction digit: "0.05" gives
            // Digits "5" and Exponent -2.
            if (!(digits.empty() && c == '0')) digits.push_back(c);
            if (seenSeparator) ++fractionDigits;
            if (digits.size() > 4000) return false;
        } else if (c == decimalSeparator && !seenSeparator) {
            seenSeparator = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return false;
    int64_t exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        bool anyExponentDigit = false;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
            anyExponentDigit = true;
            // The exponent stops growing from 100000 on, which prevents overflow, while its
            // further digits are still consumed.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (!anyExponentDigit) return false;
        if (negativeExponent) exponent = -exponent;
    }
    if (i != n) return false;
    // Leading zeros were skipped only before the first significant digit; a
    // zero mantissa keeps no digits at all.
    number.Exponent = exponent - fractionDigits;
    // Moves trailing zeros into the exponent: "12.50" goes from 1250 and -2 to 125 and -1.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++number.Exponent;
    }
    number.Digits = digits;
    // Zero has one form for the exponent, but keeps its sign in Negative.
    if (digits.empty()) number.Exponent = 0;
    return true;
}

}  // namespace rtl::detail

/*
 * Converts between numbers and text through decimal digits. FormatFloatFixed2 prints the value in
 * scientific form, cuts the digit string at the hundredths, rounds it as text and puts the
 * separator in. StrToInt32 goes the other way for whole numbers and accepts no blanks.
 */
#include "app/output/FloatFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/ConvertError.h"

namespace penwick {
namespace {

constexpr int kSignificantDigits = 18;

// Adds one to a string of decimal digits.
void Increment(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    // Reached only when every digit was 9 and is now 0: "99" becomes "100", one digit longer.
    digits.insert(digits.begin(), '1');
}

}  // namespace

std::string FormatFloatFixed2(long double value, const std::string& decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";

    const bool negative = std::signbit(value);
    char text[64];
    std::snprintf(text, sizeof text, "%.*Le", kSignificantDigits - 1, std::fabs(value));
    // text: "d.ddddddddddddddddde+XX"
    std::string mantissa;
    const char* p = text;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') mantissa += *p;
    const long exponent = *p ? std::strtol(p + 1, nullptr, 10) : 0;

    // |value| x 100 = 0.<mantissa> x 10^(exponent + 3): keep the first k digits.
    const long k = exponent + 3;
    std::string hundredths;
    // With k at 0 the first digit is the thousandths, so it alone decides between 0 and 1
    // hundredth; below 0 the value is under 0.001 and gives 0.
    if (k <= 0) {
        hundredths = (k == 0 && mantissa[0] >= '5') ? "1" : "0";
    } else if (k >= static_cast<long>(mantissa.size())) {
        hundredths = mantissa + std::string(k - mantissa.size(), '0');
    } else {
        // For 0.125 the exponent is -1 and k is 2: "12" is kept, the next digit 5 raises it to
        // "13", and padding to "013" yields "0.13".
        hundredths = mantissa.substr(0, k);
        if (mantissa[k] >= '5') Increment(hundredths);
    }
    const auto firstNonZero = hundredths.find_first_not_of('0');
    const bool zero = firstNonZero == std::string::npos;
    hundredths = zero ? "0" : hundredths.substr(firstNonZero);
    // Three digits are the minimum, so that one remains before the separator.
    if (hundredths.size() < 3) hundredths.insert(0, 3 - hundredths.size(), '0');

    std::string result = (negative && !zero) ? "-" : "";
    result += hundredths.substr(0, hundredths.size() - 2);
    result += decimalSeparator;
    result += hundredths.substr(hundredths.size() - 2);
    return result;
}

int StrToInt32(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    const size_t firstDigit = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping here keeps long digit strings from overflowing the 64-bit value. One past
        // INT32_MAX must pass, because "-2147483648" is valid; the check below refuses it without
        // the minus.
        if (value > int64_t(INT32_MAX) + 1) break;
    }
    if (i == firstDigit || i != text.size() || value > int64_t(INT32_MAX) + (negative ? 1 : 0))
        throw rtl::EConvertError("'" + text + "' is not a valid integer value");
    return static_cast<int>(negative ? -value : value);
}

}  // namespace penwick

/*
 * Converts doubles to and from text with to_chars and from_chars, which ignore the locale. Writing
 * rounds once to 15 significant digits and then lays those digits out in fixed or exponent form.
 * Reading takes the digits and power of ten from ParseDecimal and converts them in a single step.
 */
#include "platform/rtl/FloatText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/rtl/ConvertError.h"
#include "platform/rtl/DecimalText.h"

namespace rtl {

std::string FloatToStrGeneral(double value, char decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Negative zero compares equal to 0 as well, so it is written without a sign.
    if (value == 0) return "0";
    char buffer[64];
    // d.dddddddddddddde[+-]x: 15 significant digits, rounded once.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific, 14);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const bool negative = text[0] == '-';
    const size_t ePos = text.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < ePos; ++i)
        if (text[i] != '.') digits.push_back(text[i]);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The exponent is taken after rounding: 9.999999999999999 has already become 1 with exponent 1
    // here, and so comes out as "10".
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());

    std::string out = negative ? "-" : "";
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            // For 1500 the digits are "15" and intDigits is 4, so two zeros are added. For 12.5
            // they are "125" and 2, so the separator goes after "12".
            const size_t intDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intDigits) {
                out += digits + std::string(intDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, intDigits) + decimalSeparator + digits.substr(intDigits);
            }
        } else {
            // 0.0012 has digits "12" and exponent -3, which puts two zeros after the separator.
            out += std::string("0") + decimalSeparator + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += decimalSeparator + digits.substr(1);
        out += "E" + std::to_string(exponent);
    }
    return out;
}

bool TryStrToFloat(std::string_view text, char decimalSeparator, double& value) {
    detail::DecimalNumber number;
    if (!detail::ParseDecimal(text, decimalSeparator, number)) return false;
    if (number.Digits.empty()) {
        value = number.Negative ? -0.0 : 0.0;
        return true;
    }
    // Magnitude far outside the double range: overflow fails, underflow is zero.
    const int64_t magnitude = static_cast<int64_t>(number.Digits.size()) + number.Exponent;
    // The value lies below ten to the power of magnitude and at least at a tenth of that, so
    // "1e400", with magnitude 401, can be refused without converting it.
    if (magnitude > 310) return false;
    if (magnitude < -330) {
        value = number.Negative ? -0.0 : 0.0;
        return true;
    }
    // The digits are written as a whole number, "12.5" as "125e-1", so the caller's separator
    // doesn't reach from_chars.
    const std::string normalized = number.Digits + "e" + std::to_string(number.Exponent);
    double parsed = 0;
    const auto result = std::from_chars(normalized.data(), normalized.data() + normalized.size(), parsed);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same code, so the magnitude tells
        // them apart: "1e309" fails, "1e-325" becomes zero.
        if (magnitude > 0) return false;
        parsed = 0;
    } else if (result.ec != std::errc()) {
        return false;
    }
    value = number.Negative ? -parsed : parsed;
    return true;
}

double StrToFloat(std::string_view text, char decimalSeparator) {
    double value = 0;
    if (!TryStrToFloat(text, decimalSeparator, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

}  // namespace rtl

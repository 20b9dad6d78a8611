#pragma once
// Numbers written in the user's formats (FormatSettings.h): fixed notation,
// thousands separators, money with the currency string placed by
// CurrencyFormat and NegCurrFormat, and FormatFloat patterns.
// Floats are first taken to 15 significant decimal digits and then rounded half
// away from zero, so 2.675 shows as "2.68" with two decimals; currency values
// round exactly. Pure functions, thread-safe.
#include <string>
#include <string_view>

#include "platform/rtl/Currency.h"
#include "platform/rtl/FormatSettings.h"

namespace rtl {

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// ffGeneral: FloatToStrGeneral; ffExponent: "d.ddddE+ddd" with precision
// digits; ffFixed: digits decimals; ffNumber: ffFixed with thousands
// separators; ffCurrency: ffNumber with the currency string.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings);
std::string CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& settings);

// Pattern sections "positive;negative;zero"; in a section "0" is a digit that
// always shows, "#" one that shows when significant, "." the decimal separator,
// "," anywhere among the integer places asks for thousands separators; text in
// quotes and other characters are copied, those among the integer places only
// when a digit stands to their left ("### ###" gives "1 234" and "12").
std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& settings);
std::string FormatCurr(std::string_view pattern, Currency value, const TFormatSettings& settings);

// The general float text with the settings' decimal separator.
std::string FloatToStr(double value, const TFormatSettings& settings);
std::string FloatToStr(double value);

}  // namespace rtl

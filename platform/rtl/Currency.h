#pragma once
// The run-time's currency type: a signed 64-bit integer holding the amount
// times 10,000 (four decimals exactly). Conversions to and from text are
// exact decimal arithmetic; nothing here goes through a float except the
// explicit float conversions. Pure functions, thread-safe.
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

using Currency = int64_t;  // scaled by CurrencyScale

constexpr int64_t CurrencyScale = 10000;
constexpr Currency MaxCurrencyValue = INT64_MAX;
constexpr Currency MinCurrencyValue = INT64_MIN;

// Text of a currency value: the integer part, then decimalSeparator and up to
// four decimals without trailing zeros ("12.5", "-0.0001", "3").
std::string CurrToStr(Currency value, char decimalSeparator = '.');

// Reads an optional sign, digits with at most one decimalSeparator, and an
// optional exponent (E or e, optional sign, digits); blanks around it are
// allowed. Decimals past the fourth round half away from zero. False for any
// other text and for a value outside the currency range.
bool TryStrToCurr(std::string_view text, char decimalSeparator, Currency& value);
// Throwing form: EConvertError "'<text>' is not a valid floating point value".
Currency StrToCurr(std::string_view text, char decimalSeparator = '.');

// Float to currency rounded half away from zero to four decimals; false when
// the value is not finite or out of range.
bool TryFloatToCurr(double value, Currency& result);
double CurrToFloat(Currency value);

}  // namespace rtl

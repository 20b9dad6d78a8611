#pragma once
// The run-time's Format: a pattern with directives
// "%" [index ":"] ["-"] [width] ["." precision] type, types
//   d  integer (precision: at least that many digits)
//   x  hexadecimal integer
//   f  fixed, precision decimals (default 2)
//   n  as f with thousands separators
//   m  money: currency string, thousands separators, precision decimals
//      (default CurrencyDecimals), placed by CurrencyFormat / NegCurrFormat
//   e  scientific, precision significant digits (default 15)
//   g  general (FloatToStr)
//   s  text (precision: at most that many bytes)
// and "%%" for "%". The width pads with blanks on the left ("-": right).
// A missing argument or one of the wrong kind raises EConvertError
// "Format '%s' invalid or incompatible with argument". Pure, thread-safe.
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Variant.h"

namespace rtl {

std::string Format(std::string_view pattern, const std::vector<Variant>& args, const TFormatSettings& settings);
std::string Format(std::string_view pattern, const std::vector<Variant>& args);

// Blocks the calling thread for the given milliseconds.
void Sleep(int milliseconds);

}  // namespace rtl

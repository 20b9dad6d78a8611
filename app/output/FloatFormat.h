#pragma once
// Fixed two-decimal text of a float as the run-time's FormatFloat("0.00")
// writes it: at least one integer digit, exactly two decimals, no thousands
// separators. The value is first taken to 18 significant decimal digits and
// then rounded half away from zero on that decimal form, so 0.125 gives "0.13"
// (not the "0.12" of binary rounding). A value that rounds to zero has no sign.
// "NAN", "INF" and "-INF" for the special values. Pure, thread-safe.
#include <string>

namespace penwick {

std::string FormatFloatFixed2(long double value, const std::string& decimalSeparator);

// Reads an optional sign and decimal digits as a 32-bit integer; anything else,
// or a value out of range, raises rtl::EConvertError
// "'<text>' is not a valid integer value".
int StrToInt32(const std::string& text);

}  // namespace penwick

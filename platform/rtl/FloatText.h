#pragma once
// Text forms of floats as the run-time writes and reads them, independent of
// the C library's locale: the caller names the decimal separator.
// Pure functions, thread-safe.
#include <string>
#include <string_view>

namespace rtl {

// General form with up to 15 significant digits: fixed notation when the
// value is at least 0.00001 and has at most 15 digits before the separator,
// else "d.dddE<exponent>" ("1E20", "1.5E-7"); trailing zeros dropped.
// "NAN", "INF" and "-INF" for the special values.
std::string FloatToStrGeneral(double value, char decimalSeparator = '.');

// Reads an optional sign, digits with at most one decimalSeparator and an
// optional exponent; blanks around it are allowed. False for anything else and
// for a value beyond the double range.
bool TryStrToFloat(std::string_view text, char decimalSeparator, double& value);
// Throwing form: EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text, char decimalSeparator = '.');

}  // namespace rtl

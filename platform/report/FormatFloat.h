#pragma once
// Number masks of the run-time's FormatFloat kind: up to three sections
// "positive;negative;zero", the digit placeholders 0 (always a digit) and #
// (a digit when significant), "." the decimal separator, "," anywhere among
// the placeholders for thousands groups, "E+"/"E-" with 0s for an exponent,
// text in single or double quotes and every other character copied as it is.
// The separators printed are those of the current format settings.
// Pure apart from reading the settings; thread-safe.
#include <string>
#include <string_view>

namespace report {

std::string FormatFloat(std::string_view mask, double value);

}  // namespace report

#pragma once
// Number masks of the run-time's FormatFloat kind (platform/rtl's
// NumberFormat.h): sections "positive;negative;zero", the placeholders 0 and
// #, "." and "," for the separators of the current format settings, quoted
// text. An empty mask gives the general form. Thread-safe.
#include <string>
#include <string_view>

namespace report {

std::string FormatFloat(std::string_view mask, double value);

}  // namespace report

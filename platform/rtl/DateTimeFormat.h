#pragma once
// The run-time's date-time pattern formatting. Pattern letters, in either case:
// d dd (day), ddd dddd (day names), m mm (month; minutes right after an hour
// letter), mmm mmmm (month names), yy yyyy (year), h hh (hour; 12-hour clock
// when the pattern holds a marker), n nn (minutes), s ss (seconds), z zzz
// (milliseconds), and the markers ampm (the settings' morning and afternoon
// texts), am/pm and a/p. Text in single or double quotes is copied without
// its quotes; every other character is copied as it is. Pure, thread-safe.
#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace rtl {

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);

}  // namespace rtl

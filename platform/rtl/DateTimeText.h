#pragma once
// Dates and times read from and written as text in the user's formats
// (FormatSettings.h). Reading: a date is two or three groups of digits split by
// DateSeparator, in the order of ShortDateFormat (blanks around the groups
// allowed); two groups take the current year; a year written with one or two
// digits is placed in the window of TwoDigitYearCenturyWindow. A time is hours,
// optional minutes, seconds and milliseconds split by TimeSeparator (and "."
// before the milliseconds), with an optional morning or afternoon marker before
// or after it; hours alone need the marker. A date and time is a date followed
// by an optional time, or a time alone.
// Failures raise EConvertError "'%s' is not a valid date", "... time" or
// "... date and time". Pure except for the current year; thread-safe.
#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace rtl {

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings);
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings);
// The same with the process-wide settings.
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);

// ShortDateFormat; ShortTimeFormat; the date, a blank and the time (the time is
// left out at midnight exactly).
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);

}  // namespace rtl

#pragma once
// Text forms of values.
//
// The engine's own forms, independent of the user's locale: dates
// "yyyy-mm-dd"; times "hh:mm", then ":ss" when the seconds or the milliseconds
// are not zero, then ".zzz" (three digits) when the milliseconds are not zero;
// the 12-hour form shows hour 0 as 12 and ends in " AM" or " PM"; "True" and
// "False"; numbers with "." as the decimal separator. The readers also take the
// older spellings that stored texts may hold: milliseconds as a plain number
// without leading zeros (".5" is 5 ms, ".50" is 50 ms), markers in any case.
// SQL and filter literals, the texts stored in field definitions and the
// version texts of remote peers use these forms.
//
// The conversions with explicit formats serve the import and export of
// delimited text; they convert in place in a field value buffer and report a
// bad value by returning false (after writing the zero value or an empty text).
//
// The readers raise rtl::EConvertError with the whole input text in the
// message: "'%s' is not a valid date", "... time", "... date and time",
// "... boolean". Thread-safe; the process-wide settings are read per call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace quarry {

inline char ProcessDecimalSeparator() { return rtl::GetDecimalSeparator(); }

// The engine's own forms.
std::string FormatAnsiDate(rtl::TDateTime value);
std::string TimeToAnsiStr(bool militaryTime, rtl::TDateTime value);
std::string DateTimeToAnsiStr(bool militaryTime, rtl::TDateTime value);
rtl::TDateTime AnsiStrToDate(std::string_view text);
rtl::TDateTime AnsiStrToTime(std::string_view text);  // day 0
rtl::TDateTime AnsiStrToDateTime(std::string_view text);
std::string BooleanToAnsiStr(bool value);
bool AnsiStrToBoolean(std::string_view text);
std::string FloatToAnsiStr(double value);
double AnsiStrToFloat(std::string_view text);
std::string CurrToAnsiStr(rtl::Currency value);
rtl::Currency AnsiStrToCurr(std::string_view text);

// Whether the engine's readers take the text.
bool IsValidAnsiBooleanStr(std::string_view text);
bool IsValidAnsiFloatStr(std::string_view text);
bool IsValidAnsiCurrStr(std::string_view text);
bool IsValidAnsiDateStr(std::string_view text);
bool IsValidAnsiDateTimeStr(std::string_view text);
bool IsValidAnsiTimeStr(std::string_view text);
// Whether the process-wide formats (short date, long time) take the text.
bool IsValidDateStr(std::string_view text);
bool IsValidDateTimeStr(std::string_view text);
bool IsValidTimeStr(std::string_view text);

// Conversions with explicit formats, in memory.
rtl::TDateTime TextToDateFmt(std::string_view text, std::string_view dateFormat);
rtl::TDateTime TextToTimeFmt(std::string_view text, std::string_view timeFormat);
rtl::TDateTime TextToDateTimeFmt(std::string_view text, std::string_view dateFormat, std::string_view timeFormat);
double TextToFloatDec(std::string_view text, char decimalChar);
rtl::Currency TextToCurrDec(std::string_view text, char decimalChar);
std::string FloatToTextDec(double value, char decimalChar);
std::string CurrToTextDec(rtl::Currency value, char decimalChar);
int TodayYear();

// In-place conversions of a field value buffer. Data type codes: 2 Date
// (32-bit day number, 0001-01-01 = 1), 10 Time (32-bit milliseconds), 11
// Timestamp (8-byte float: day x 86,400,000 + ms), 7 Float, 8 BCD (34 bytes).
// Other types are left alone and give true. A text in the buffer is
// zero-terminated; the buffer holds bufferSize bytes, and a text that does not
// fit (with its zero) is not written: the buffer gets an empty text and the
// call gives false.
bool ConvertDateTimeLiteral(uint8_t* buffer, uint8_t dataType);
bool TextToDateTimeValue(uint8_t* buffer, uint8_t dataType, std::string_view dateFormat,
                         std::string_view timeFormat);
bool DateTimeValueToText(uint8_t* buffer, size_t bufferSize, uint8_t dataType, std::string_view dateFormat,
                         std::string_view timeFormat);
bool TextToNumberValue(uint8_t* buffer, uint8_t dataType, int decimals, char decimalChar);
bool NumberValueToText(uint8_t* buffer, size_t bufferSize, uint8_t dataType, char decimalChar);

// Raises rtl::EConvertError with format's "%s" replaced by argument.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view argument);

}  // namespace quarry

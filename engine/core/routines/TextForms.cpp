/*
 * Converts dates, times, timestamps, booleans and decimal numbers between text and value, in a
 * fixed ANSI form or in a form the caller describes by format strings and a decimal character.
 * Parsing rests on non-raising Try functions; the validity tests return their result, while the
 * raising functions turn a failure into rtl::EConvertError. On top of these sit converters that
 * work in place: a caller's byte buffer holds zero-terminated text before the call and the binary
 * value after it, or the reverse. They report failure by returning false and leave a defined
 * replacement in the buffer where it has room. Process-wide settings supply the decimal separator,
 * the default formats and the two-digit-year window.
 */
#include "engine/core/routines/TextForms.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/ConvertError.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/FloatText.h"

namespace quarry {
namespace {

// Codes compared with the dataType argument of the buffer converters. A converter that gets a code
// outside its own group returns true and leaves the buffer as it was.
constexpr uint8_t kDate = 2, kFloat = 7, kBCD = 8, kTime = 10, kTimestamp = 11;

// RaiseConvertError puts the rejected text in place of %s.
constexpr const char* kInvalidDate = "'%s' is not a valid date";
constexpr const char* kInvalidTime = "'%s' is not a valid time";
constexpr const char* kInvalidDateTime = "'%s' is not a valid date and time";
constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean";

// digits is a minimum width: 812 with 4 digits gives "0812", while 12345 stays whole.
std::string Padded(int value, size_t digits) {
    std::string text = std::to_string(value);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

// Integer conversion that reports failure instead of raising.
bool ToInt(std::string_view text, int& value) {
    int64_t v = 0;
    // Parsing in 64 bits first lets a number such as 3000000000 be refused by the range test
    // instead of being cut to 32 bits. value is not written on failure.
    if (!TryStrToInt64A(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// Strips blanks alone, not other characters below blank as TrimStr does, so a tab stays in the
// text.
std::string TrimBlanks(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    return std::string(text.substr(i, n - i));
}

// Replaces every occurrence; the number routines use it to swap one decimal separator for another.
std::string ReplaceChar(std::string_view text, char from, char to) {
    std::string result(text);
    if (from == to) return result;
    for (char& c : result)
        if (c == from) c = to;
    return result;
}

// Removes the first occurrence of two letters, without regard to case; true
// when found.
bool RemoveMarker(std::string& text, const char* upperMarker) {
    // The position comes from an upper-case copy and is applied to the original, so the copy must
    // have the same length.
    const size_t pos = UpperCaseAscii(text).find(upperMarker);
    if (pos == std::string::npos) return false;
    // Erases exactly two characters, so a marker must be two letters long.
    text.erase(pos, 2);
    return true;
}

// Splits at the first two hyphens and gives the whole remainder to the day, so a third hyphen
// inside it makes the number conversion fail. Leading zeros are not required: "2024-3-5" reads as
// 2024, 3, 5. Whether the numbers form a real date is left to TryEncodeDate.
bool TryAnsiStrToDate(std::string_view text, rtl::TDateTime& value) {
    const size_t first = text.find('-');
    if (first == std::string_view::npos) return false;
    const size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    int year, month, day;
    if (!ToInt(text.substr(0, first), year) || !ToInt(text.substr(first + 1, second - first - 1), month) ||
        !ToInt(text.substr(second + 1), day))
        return false;
    return rtl::TryEncodeDate(year, month, day, value);
}

// Reads hour:minute, then optional seconds and milliseconds. An AM or PM marker is taken out
// first, wherever it stands, so that the remaining parts are plain numbers; its presence alone
// switches to the 12-hour reading. Ranges are left to TryEncodeTime.
bool TryAnsiStrToTime(std::string_view input, rtl::TDateTime& value) {
    std::string text(input);
    bool twelveHour = false, afternoon = false;
    if (RemoveMarker(text, "AM")) {
        twelveHour = true;
    } else if (RemoveMarker(text, "PM")) {
        twelveHour = true;
        afternoon = true;
    }
    // Taking the marker out of "1:30 PM" leaves "1:30 ", and ToInt accepts nothing after the
    // digits, so the trailing blank has to go.
    text = TrimBlanks(text);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    int hour, minute, second = 0, msec = 0;
    if (!ToInt(std::string_view(text).substr(0, colon), hour)) return false;
    const std::string rest = text.substr(colon + 1);
    const size_t colon2 = rest.find(':');
    // With a single colon the rest must be whole minutes: "10:30.5" fails, since a fraction is
    // looked for only after a second colon.
    if (colon2 == std::string::npos) {
        if (!ToInt(rest, minute)) return false;
    } else {
        if (!ToInt(std::string_view(rest).substr(0, colon2), minute)) return false;
        const std::string seconds = rest.substr(colon2 + 1);
        const size_t point = seconds.find('.');
        if (point == std::string::npos) {
            if (!ToInt(seconds, second)) return false;
        } else {
            // Milliseconds are a plain number: ".5" and ".005" both read 5 ms.
            if (!ToInt(std::string_view(seconds).substr(0, point), second) ||
                !ToInt(std::string_view(seconds).substr(point + 1), msec))
                return false;
        }
    }
    // Hour 12 is the start of its half day: 12:05 AM becomes 0:05, 12:05 PM stays 12:05, and 1:30
    // PM becomes 13:30.
    if (twelveHour) {
        if (hour == 12)
            hour = afternoon ? 12 : 0;
        else if (afternoon)
            hour += 12;
    }
    return rtl::TryEncodeTime(hour, minute, second, msec, value);
}

// A blank makes both halves required, a date before it and a time after it. The split is at the
// first blank, so in "2024-03-05 01:30 PM" the marker stays with the time.
bool TryAnsiStrToDateTime(std::string_view text, rtl::TDateTime& value) {
    const size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
        rtl::TDateTime date, time;
        if (!TryAnsiStrToDate(text.substr(0, blank), date) || !TryAnsiStrToTime(text.substr(blank + 1), time))
            return false;
        value = rtl::ComposeDateTime(date, time);
        return true;
    }
    // Without a blank, a colon marks the text as a time; anything else is tried as a date.
    if (text.find(':') != std::string_view::npos) return TryAnsiStrToTime(text, value);
    return TryAnsiStrToDate(text, value);
}

// Works in two passes: the format yields the order of day, month and year and one separator, then
// the text is cut at that separator and its parts are assigned in that order. "dd.mm.yyyy" gives
// d, m, y and '.'.
bool TryTextToDateFmt(std::string_view text, std::string_view format, rtl::TDateTime& value) {
    char order[3] = {0, 0, 0};
    int runs = 0;
    char separator = 0;
    for (char c : format) {
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lc == 'd' || lc == 'm' || lc == 'y') {
            // A run of the same letter counts once, so "yyyy" is one entry. The limit of three
            // keeps the index inside order when a format has more runs.
            if (runs == 0 || (order[runs - 1] != lc && runs < 3)) order[runs++] = lc;
        } else if (c == ' ') {
            continue;
        } else if (separator == 0) {
            // The first other character becomes the separator; later ones are ignored. Blanks are
            // skipped above and cannot become one.
            separator = c;
        }
    }
    int year = 0, month = 0, day = 0;
    // Starting at 4 keeps the century rule below from touching the year when the format has no
    // year part.
    size_t yearChars = 4;
    std::string rest(text);
    for (int k = 0; k < runs; ++k) {
        std::string part;
        const size_t pos = separator == 0 ? std::string::npos : rest.find(separator);
        if (pos == std::string::npos) {
            // The last part takes all that is left and empties rest. If the format still expects a
            // part, the next round gets an empty text and fails, so "05.03" does not satisfy
            // "dd.mm.yyyy".
            part.swap(rest);
        } else {
            part = rest.substr(0, pos);
            rest.erase(0, pos + 1);
        }
        int number;
        if (!ToInt(part, number)) return false;
        if (order[k] == 'd') day = number;
        if (order[k] == 'm') month = number;
        if (order[k] == 'y') {
            year = number;
            yearChars = part.size();
        }
    }
    // The length of the year text decides, not its value: "24" is expanded, "0024" stays year 24.
    // With a window of 50 and 2024 as today's year, current is 1974: 80 becomes 1980, while 30
    // first becomes 1930, lies before 1974 and moves to 2030. A window of 0 just adds the present
    // century.
    if (yearChars <= 2) {
        const int window = rtl::GetFormatSettings().TwoDigitYearCenturyWindow;
        const int current = TodayYear() - window;
        year += (current / 100) * 100;
        if (window > 0 && year < current) year += 100;
    }
    return rtl::TryEncodeDate(year, month, day, value);
}

// Same two passes as TryTextToDateFmt, for the letters h, m, s and z, with two differences: parts
// missing at the end of the text count as zero, and a '.' also splits once the separator no longer
// occurs.
bool TryTextToTimeFmt(std::string_view text, std::string_view format, rtl::TDateTime& value) {
    char order[4] = {0, 0, 0, 0};
    int runs = 0;
    char separator = 0;
    bool twelveHour = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        const char next = i + 1 < format.size()
                              ? static_cast<char>(std::tolower(static_cast<unsigned char>(format[i + 1])))
                              : '\0';
        // Tested before the minute letter, since the M of AM or PM would otherwise be recorded as
        // a minute run.
        if ((lc == 'a' || lc == 'p') && next == 'm') {
            twelveHour = true;
            ++i;  // that M is no minute letter
        } else if (lc == 'h' || lc == 'm' || lc == 's' || lc == 'z') {
            if (runs == 0 || (order[runs - 1] != lc && runs < 4)) order[runs++] = lc;
        } else if (lc == 'a' || lc == 'p' || lc == ' ') {
            continue;
        } else if (separator == 0) {
            separator = format[i];
        }
    }
    int hour = 0, minute = 0, second = 0, msec = 0;
    bool afternoon = false;
    std::string rest(text);
    // An empty text would skip the loop below and be accepted as midnight.
    if (TrimBlanks(rest).empty()) return false;
    // Stops when the text is used up, so "14:30" under "hh:mm:ss" reads as 14:30:00.
    for (int k = 0; k < runs && !rest.empty(); ++k) {
        std::string part;
        size_t pos = separator == 0 ? std::string::npos : rest.find(separator);
        // Under "hh:mm:ss.zzz" the separator is ':'. "12:30:15.250" gives 12 and 30 by the colon;
        // "15.250" has no colon left and is cut at the point into 15 and 250.
        if (pos == std::string::npos) pos = rest.find('.');
        if (pos == std::string::npos) {
            part.swap(rest);
        } else {
            part = rest.substr(0, pos);
            rest.erase(0, pos + 1);
        }
        // The marker may be attached to any part, as in "30 PM", and must be removed before ToInt
        // sees it. A later part without a marker leaves afternoon as it is.
        if (twelveHour) {
            if (RemoveMarker(part, "AM")) {
                afternoon = false;
            } else if (RemoveMarker(part, "PM")) {
                afternoon = true;
            }
            part = TrimBlanks(part);
        }
        int number;
        if (!ToInt(part, number)) return false;
        switch (order[k]) {
            case 'h': hour = number; break;
            case 'm': minute = number; break;
            case 's': second = number; break;
            case 'z': msec = number; break;
        }
    }
    // The format sets twelveHour here, not the text. Without a marker the time therefore counts as
    // morning, and "12:15" becomes 0:15.
    if (twelveHour) {
        if (hour == 12) {
            if (!afternoon) hour = 0;
        } else if (afternoon) {
            hour += 12;
        }
    }
    return rtl::TryEncodeTime(hour, minute, second, msec, value);
}

// Copies bytes because the buffer need not be aligned for T. The caller must provide sizeof(T)
// bytes.
template <typename T>
void Store(uint8_t* buffer, T value) {
    std::memcpy(buffer, &value, sizeof value);
}

// Counterpart of Store, byte-wise for the same reason.
template <typename T>
T Load(const uint8_t* buffer) {
    T value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

// Writes a date-time into the buffer in the stored form of its type.
void StoreDateTime(uint8_t* buffer, uint8_t dataType, rtl::TDateTime value) {
    // A date is stored as a 32-bit day number, a time as 32-bit milliseconds since midnight, and a
    // timestamp as a double counting milliseconds: day 2 at 00:00:01 is 2 * 86,400,000 + 1,000 =
    // 172,801,000. DateTimeValueToText takes these forms apart again, so both must change
    // together.
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
    if (dataType == kDate) Store<int32_t>(buffer, stamp.Date);
    if (dataType == kTime) Store<int32_t>(buffer, stamp.Time);
    if (dataType == kTimestamp)
        Store<double>(buffer, static_cast<double>(stamp.Date) * rtl::MSecsPerDay + stamp.Time);
}

bool IsDateTimeType(uint8_t dataType) {
    return dataType == kDate || dataType == kTime || dataType == kTimestamp;
}

// bufferSize includes the terminating zero, so a ten-character date needs 11 bytes. Text that does
// not fit is not shortened: the buffer becomes an empty string and the result is false. With size
// 0 nothing is written.
bool WriteText(uint8_t* buffer, size_t bufferSize, const std::string& text) {
    if (bufferSize == 0) return false;
    if (text.size() + 1 > bufferSize) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

}  // namespace

// Replaces the first %s alone and copies the argument as it stands, so a percent sign in the
// rejected text has no effect.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view argument) {
    std::string message(format);
    const size_t pos = message.find("%s");
    if (pos != std::string::npos) message.replace(pos, 2, argument);
    throw rtl::EConvertError(message);
}

// Independent of the process-wide date format, in the shape TryAnsiStrToDate reads.
std::string FormatAnsiDate(rtl::TDateTime value) {
    int year, month, day;
    rtl::DecodeDate(value, year, month, day);
    return Padded(year, 4) + "-" + Padded(month, 2) + "-" + Padded(day, 2);
}

std::string TimeToAnsiStr(bool militaryTime, rtl::TDateTime value) {
    int hour, minute, second, msec;
    rtl::DecodeTime(value, hour, minute, second, msec);
    bool afternoon = false;
    if (!militaryTime) {
        // Hours 0 and 12 both end up as 12, told apart by the marker: 0 gives "12 AM", 12 gives
        // "12 PM", 15 gives "03 PM".
        afternoon = hour >= 12;
        if (afternoon) hour -= 12;
        if (hour == 0) hour = 12;
    }
    std::string text = Padded(hour, 2) + ":" + Padded(minute, 2);
    // Seconds are written whenever milliseconds follow, so that a time with
    // milliseconds and zero seconds keeps them; milliseconds take three digits.
    if (second != 0 || msec != 0) text += ":" + Padded(second, 2);
    // TryAnsiStrToTime reads the digits after the point as a plain number, so 5 ms written as
    // ".005" comes back as 5.
    if (msec != 0) text += "." + Padded(msec, 3);
    if (!militaryTime) text += afternoon ? " PM" : " AM";
    return text;
}

// The single blank between the halves is where TryAnsiStrToDateTime splits.
std::string DateTimeToAnsiStr(bool militaryTime, rtl::TDateTime value) {
    return FormatAnsiDate(value) + " " + TimeToAnsiStr(militaryTime, value);
}

// Raising form of TryAnsiStrToDate; the message quotes the text as given. The time and date-time
// versions below follow the same pattern.
rtl::TDateTime AnsiStrToDate(std::string_view text) {
    rtl::TDateTime value = 0;
    if (!TryAnsiStrToDate(text, value)) RaiseConvertError(kInvalidDate, text);
    return value;
}

rtl::TDateTime AnsiStrToTime(std::string_view text) {
    rtl::TDateTime value = 0;
    if (!TryAnsiStrToTime(text, value)) RaiseConvertError(kInvalidTime, text);
    return value;
}

rtl::TDateTime AnsiStrToDateTime(std::string_view text) {
    rtl::TDateTime value = 0;
    if (!TryAnsiStrToDateTime(text, value)) RaiseConvertError(kInvalidDateTime, text);
    return value;
}

std::string BooleanToAnsiStr(bool value) { return value ? "True" : "False"; }

// Compares the whole text, so surrounding blanks make it invalid. The closing call does not
// return, which is why no return statement follows it.
bool AnsiStrToBoolean(std::string_view text) {
    const std::string upper = UpperCaseAscii(text);
    if (upper == "TRUE") return true;
    if (upper == "FALSE") return false;
    RaiseConvertError(kInvalidBoolean, text);
}

std::string FloatToAnsiStr(double value) { return rtl::FloatToStrGeneral(value, '.'); }

// The text is brought to the process-wide separator before parsing: with ',' in force, "1.5" is
// parsed as "1,5".
double AnsiStrToFloat(std::string_view text) {
    const char separator = ProcessDecimalSeparator();
    return rtl::StrToFloat(ReplaceChar(text, '.', separator), separator);
}

std::string CurrToAnsiStr(rtl::Currency value) { return rtl::CurrToStr(value, '.'); }

rtl::Currency AnsiStrToCurr(std::string_view text) {
    const char separator = ProcessDecimalSeparator();
    return rtl::StrToCurr(ReplaceChar(text, '.', separator), separator);
}

bool IsValidAnsiBooleanStr(std::string_view text) {
    const std::string upper = UpperCaseAscii(text);
    return upper == "TRUE" || upper == "FALSE";
}

// Must prepare the text exactly as AnsiStrToFloat does, or the test and the conversion would
// disagree.
bool IsValidAnsiFloatStr(std::string_view text) {
    const char separator = ProcessDecimalSeparator();
    double value;
    return rtl::TryStrToFloat(ReplaceChar(text, '.', separator), separator, value);
}

bool IsValidAnsiCurrStr(std::string_view text) {
    const char separator = ProcessDecimalSeparator();
    rtl::Currency value;
    return rtl::TryStrToCurr(ReplaceChar(text, '.', separator), separator, value);
}

bool IsValidAnsiDateStr(std::string_view text) {
    rtl::TDateTime value;
    return TryAnsiStrToDate(text, value);
}

bool IsValidAnsiDateTimeStr(std::string_view text) {
    rtl::TDateTime value;
    return TryAnsiStrToDateTime(text, value);
}

bool IsValidAnsiTimeStr(std::string_view text) {
    rtl::TDateTime value;
    return TryAnsiStrToTime(text, value);
}

// Unlike the ANSI tests, this one and the two below follow the process-wide formats, so their
// answer changes with those settings.
bool IsValidDateStr(std::string_view text) {
    rtl::TDateTime value;
    return TryTextToDateFmt(text, rtl::GetFormatSettings().ShortDateFormat, value);
}

bool IsValidTimeStr(std::string_view text) {
    rtl::TDateTime value;
    return TryTextToTimeFmt(text, rtl::GetFormatSettings().LongTimeFormat, value);
}

bool IsValidDateTimeStr(std::string_view text) {
    // One copy of the settings serves both halves, so they are judged by the same state.
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    rtl::TDateTime date, time;
    const size_t blank = text.find(' ');
    // A date without a time is accepted here, whereas TextToDateTimeFmt insists on both.
    if (blank == std::string_view::npos) return TryTextToDateFmt(text, settings.ShortDateFormat, date);
    return TryTextToDateFmt(text.substr(0, blank), settings.ShortDateFormat, date) &&
           TryTextToTimeFmt(text.substr(blank + 1), settings.LongTimeFormat, time);
}

rtl::TDateTime TextToDateFmt(std::string_view text, std::string_view dateFormat) {
    rtl::TDateTime value = 0;
    if (!TryTextToDateFmt(text, dateFormat, value)) RaiseConvertError(kInvalidDate, text);
    return value;
}

rtl::TDateTime TextToTimeFmt(std::string_view text, std::string_view timeFormat) {
    rtl::TDateTime value = 0;
    if (!TryTextToTimeFmt(text, timeFormat, value)) RaiseConvertError(kInvalidTime, text);
    return value;
}

// Requires text on both sides of the first blank and two non-empty formats; otherwise the message
// quotes the whole text. A failure in one half is raised by the function called for it, so the
// message then quotes that half alone.
rtl::TDateTime TextToDateTimeFmt(std::string_view text, std::string_view dateFormat, std::string_view timeFormat) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0 || blank + 1 == text.size() || dateFormat.empty() ||
        timeFormat.empty())
        RaiseConvertError(kInvalidDateTime, text);
    const rtl::TDateTime date = TextToDateFmt(text.substr(0, blank), dateFormat);
    const rtl::TDateTime time = TextToTimeFmt(text.substr(blank + 1), timeFormat);
    return rtl::ComposeDateTime(date, time);
}

// As AnsiStrToFloat, with the caller's decimal character in place of '.'.
double TextToFloatDec(std::string_view text, char decimalChar) {
    const char separator = ProcessDecimalSeparator();
    return rtl::StrToFloat(ReplaceChar(text, decimalChar, separator), separator);
}

rtl::Currency TextToCurrDec(std::string_view text, char decimalChar) {
    const char separator = ProcessDecimalSeparator();
    return rtl::StrToCurr(ReplaceChar(text, decimalChar, separator), separator);
}

// Formats with the process-wide separator, then swaps it: 1.5 with decimalChar ',' gives "1,5".
std::string FloatToTextDec(double value, char decimalChar) {
    const char separator = ProcessDecimalSeparator();
    return ReplaceChar(rtl::FloatToStrGeneral(value, separator), separator, decimalChar);
}

std::string CurrToTextDec(rtl::Currency value, char decimalChar) {
    const char separator = ProcessDecimalSeparator();
    return ReplaceChar(rtl::CurrToStr(value, separator), separator, decimalChar);
}

// Reads the clock on each call, so the century given to a two-digit year can change from one
// calendar year to the next.
int TodayYear() {
    int year, month, day;
    rtl::DecodeDate(rtl::Date(), year, month, day);
    return year;
}

// The buffer holds zero-terminated ANSI text on entry and the stored value on return. It must have
// room for the binary form even when the text is shorter: a timestamp takes 8 bytes, though
// "10:30" fills just 6.
bool ConvertDateTimeLiteral(uint8_t* buffer, uint8_t dataType) {
    if (!IsDateTimeType(dataType)) return true;
    // Copied out first, because the result overwrites the same bytes.
    const std::string text(reinterpret_cast<const char*>(buffer));
    rtl::TDateTime value = 0;
    bool ok = false;
    if (dataType == kDate) ok = TryAnsiStrToDate(text, value);
    if (dataType == kTime) ok = TryAnsiStrToTime(text, value);
    if (dataType == kTimestamp) ok = TryAnsiStrToDateTime(text, value);
    // On failure the stored form of date-time 0 replaces the text, so the buffer does not keep
    // characters that would later be read as a number.
    StoreDateTime(buffer, dataType, ok ? value : 0);
    return ok;
}

// Like ConvertDateTimeLiteral, but reads the text by the caller's formats and turns EConvertError
// into false. Other exceptions pass through and leave the buffer unchanged.
bool TextToDateTimeValue(uint8_t* buffer, uint8_t dataType, std::string_view dateFormat,
                         std::string_view timeFormat) {
    if (!IsDateTimeType(dataType)) return true;
    const std::string text(reinterpret_cast<const char*>(buffer));
    rtl::TDateTime value = 0;
    bool ok = true;
    try {
        if (dataType == kDate) value = TextToDateFmt(text, dateFormat);
        if (dataType == kTime) value = TextToTimeFmt(text, timeFormat);
        if (dataType == kTimestamp) value = TextToDateTimeFmt(text, dateFormat, timeFormat);
    } catch (const rtl::EConvertError&) {
        ok = false;
        value = 0;
    }
    StoreDateTime(buffer, dataType, value);
    return ok;
}

bool DateTimeValueToText(uint8_t* buffer, size_t bufferSize, uint8_t dataType, std::string_view dateFormat,
                         std::string_view timeFormat) {
    if (!IsDateTimeType(dataType)) return true;
    // The value is loaded and turned into a separate string before the buffer is written, since
    // input and output share the same bytes.
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    std::string text;
    bool ok = true;
    if (dataType == kDate) {
        const int32_t day = Load<int32_t>(buffer);
        // Day 1 is the lowest accepted day number; zero and negative numbers yield an empty text.
        ok = day >= 1 && day <= kMaxDayNumber;
        if (ok) text = rtl::FormatDateTime(dateFormat, rtl::TimeStampToDateTime({0, day}), settings);
    } else if (dataType == kTime) {
        const int32_t ms = Load<int32_t>(buffer);
        ok = ms >= 0 && ms < rtl::MSecsPerDay;
        // Day 1 merely completes the time stamp; the stored value has no date of its own.
        if (ok) text = rtl::FormatDateTime(timeFormat, rtl::TimeStampToDateTime({ms, 1}), settings);
    } else {
        const double stamp = Load<double>(buffer);
        // Finiteness and range are tested before rounding to an integer. The lower bound is the
        // start of day 1; the upper bound is excluded and lies one day after the start of the last
        // day, so all of that day is accepted.
        ok = std::isfinite(stamp) && stamp >= rtl::MSecsPerDay &&
             stamp < (static_cast<double>(kMaxDayNumber) + 1) * rtl::MSecsPerDay;
        if (ok) {
            // Quotient and remainder undo the sum made in StoreDateTime: 172,801,000 gives day 2
            // and 1,000 ms.
            const int64_t total = static_cast<int64_t>(std::llround(stamp));
            const rtl::TTimeStamp parts{static_cast<int32_t>(total % rtl::MSecsPerDay),
                                        static_cast<int32_t>(total / rtl::MSecsPerDay)};
            const rtl::TDateTime value = rtl::TimeStampToDateTime(parts);
            text = rtl::FormatDateTime(dateFormat, value, settings) + " " +
                   rtl::FormatDateTime(timeFormat, value, settings);
        }
    }
    if (!ok) {
        WriteText(buffer, bufferSize, std::string());
        return false;
    }
    return WriteText(buffer, bufferSize, text);
}

// Replaces the zero-terminated number text by a double or an rtl::TBcd, so the buffer must hold
// the larger of text and value. decimals matters for BCD alone. On failure the value stored is
// zero and the result is false.
bool TextToNumberValue(uint8_t* buffer, uint8_t dataType, int decimals, char decimalChar) {
    if (dataType != kFloat && dataType != kBCD) return true;
    const std::string text(reinterpret_cast<const char*>(buffer));
    if (dataType == kFloat) {
        double value = 0;
        bool ok = true;
        try {
            value = TextToFloatDec(text, decimalChar);
        } catch (const rtl::EConvertError&) {
            ok = false;
            value = 0;
        }
        Store<double>(buffer, value);
        return ok;
    }
    rtl::TBcd bcd;
    bool ok = true;
    try {
        // BCD text passes through Currency, so its range and its four decimal places limit what
        // can be stored.
        bcd = CurrToBcdValue(decimals, TextToCurrDec(text, decimalChar));
    } catch (const rtl::EConvertError&) {
        ok = false;
        bcd = rtl::TBcd{};
    }
    std::memcpy(buffer, &bcd, sizeof bcd);
    return ok;
}

// Reverse of TextToNumberValue; bufferSize must cover the text and its terminator. A BCD value
// that does not convert to Currency, or a text that does not fit, gives false and, if there is
// room for the terminator, an empty string.
bool NumberValueToText(uint8_t* buffer, size_t bufferSize, uint8_t dataType, char decimalChar) {
    if (dataType != kFloat && dataType != kBCD) return true;
    std::string text;
    bool ok = true;
    if (dataType == kFloat) {
        text = FloatToTextDec(Load<double>(buffer), decimalChar);
    } else {
        rtl::TBcd bcd;
        std::memcpy(&bcd, buffer, sizeof bcd);
        rtl::Currency value = 0;
        ok = rtl::BCDToCurr(bcd, value);
        if (ok) text = CurrToTextDec(value, decimalChar);
    }
    if (!ok) {
        WriteText(buffer, bufferSize, std::string());
        return false;
    }
    return WriteText(buffer, bufferSize, text);
}

}  // namespace quarry

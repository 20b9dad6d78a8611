/*
 * Reads dates and times with small scanners that share one cursor, and writes them by passing the
 * settings' patterns to FormatDateTime. A scanner skips blanks, then moves the cursor past what it
 * matched; ScanDate and ScanTime chain these steps and leave the final range check to the encoding
 * functions. The Try functions also demand that only blanks remain, and set the caller's value
 * only on success. The StrTo functions turn a false result into an EConvertError.
 */
#include "platform/rtl/DateTimeText.h"

#include <cctype>
#include <cmath>

#include "platform/rtl/ConvertError.h"
#include "platform/rtl/DateTimeFormat.h"

namespace rtl {
namespace {

// Control characters such as tabs and line breaks count as blanks. The cast keeps bytes above 127
// from comparing as negative and passing as blanks where char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

void SkipBlanks(std::string_view text, size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
}

// Nine digits fit an int, so a tenth fails before the value can overflow. The digit count includes
// leading zeros ("05" gives 2), which ScanDate needs to recognise a short year. After a failure
// the cursor may have moved.
bool ScanNumber(std::string_view text, size_t& pos, int& value, int& digits) {
    SkipBlanks(text, pos);
    value = 0;
    digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        if (digits >= 9) return false;
        value = value * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
    }
    return digits > 0;
}

// Without a match the blanks are still skipped, but the character found there stays unread.
bool ScanChar(std::string_view text, size_t& pos, char c) {
    SkipBlanks(text, pos);
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool ScanWord(std::string_view text, size_t& pos, std::string_view word) {
    SkipBlanks(text, pos);
    // An empty word is refused, or a marker left empty in the settings would match at every
    // position.
    if (word.empty() || pos + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    pos += word.size();
    return true;
}

// Order of the date groups from the first of each letter in ShortDateFormat.
enum class DateOrder { MDY, DMY, YMD };

// The first of the three letters decides alone: "dd/mm/yyyy" gives DMY and "yyyy-mm-dd" gives YMD.
// A format with none of them counts as MDY.
DateOrder OrderOf(const std::string& format) {
    for (char c : format) {
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lc == 'y') return DateOrder::YMD;
        if (lc == 'd') return DateOrder::DMY;
        if (lc == 'm') return DateOrder::MDY;
    }
    return DateOrder::MDY;
}

int CurrentYear() {
    int year, month, day;
    DecodeDate(Date(), year, month, day);
    return year;
}

bool ScanDate(std::string_view text, size_t& pos, TDateTime& value, const TFormatSettings& settings) {
    int n[3] = {0, 0, 0}, d[3] = {0, 0, 0};
    if (!ScanNumber(text, pos, n[0], d[0]) || !ScanChar(text, pos, settings.DateSeparator) ||
        !ScanNumber(text, pos, n[1], d[1]))
        return false;
    int groups = 2;
    {
        // The third group is optional, so it is tried on a copy of the cursor. Once a second
        // separator is seen the group is required: "1/2/" fails instead of passing as a two-group
        // date.
        size_t probe = pos;
        if (ScanChar(text, probe, settings.DateSeparator)) {
            if (!ScanNumber(text, probe, n[2], d[2])) return false;
            pos = probe;
            groups = 3;
        }
    }
    int year, month, day, yearDigits = 4;
    const DateOrder order = OrderOf(settings.ShortDateFormat);
    if (groups == 2) {
        year = CurrentYear();
        // YMD shares the month-first branch, since without the year its order is month, day.
        if (order == DateOrder::DMY) {
            day = n[0];
            month = n[1];
        } else {
            month = n[0];
            day = n[1];
        }
    } else {
        switch (order) {
            case DateOrder::MDY: month = n[0]; day = n[1]; year = n[2]; yearDigits = d[2]; break;
            case DateOrder::DMY: day = n[0]; month = n[1]; year = n[2]; yearDigits = d[2]; break;
            default: year = n[0]; yearDigits = d[0]; month = n[1]; day = n[2]; break;
        }
        // The digits typed count, not the value: "05" is moved into a century, while "005" stays
        // year 5.
        if (yearDigits <= 2) {
            const int window = settings.TwoDigitYearCenturyWindow;
            const int current = CurrentYear();
            if (window > 0) {
                // Puts the year in the hundred years that start at base. With current year 2024
                // and window 50, base is 1974: 80 becomes 1980, while 30 first becomes 1930, lies
                // below base and moves to 2030.
                const int base = current - window;
                year += base / 100 * 100;
                if (year < base) year += 100;
            } else {
                // Without a window the year falls in the current century.
                year += current / 100 * 100;
            }
        }
    }
    return TryEncodeDate(year, month, day, value);
}

bool ScanMarker(std::string_view text, size_t& pos, const TFormatSettings& settings, int& marker) {
    // marker: 0 none, 1 morning, 2 afternoon
    if (ScanWord(text, pos, settings.TimeAMString) || ScanWord(text, pos, "AM")) {
        marker = 1;
        return true;
    }
    if (ScanWord(text, pos, settings.TimePMString) || ScanWord(text, pos, "PM")) {
        marker = 2;
        return true;
    }
    return false;
}

bool ScanTime(std::string_view text, size_t& pos, TDateTime& value, const TFormatSettings& settings) {
    int marker = 0, digits = 0;
    // The result is ignored because the marker is optional; marker stays 0 if there is none. The
    // second attempt after the digits runs only in that case, so "AM 5 PM" leaves "PM" unread and
    // the callers' end check rejects it.
    ScanMarker(text, pos, settings, marker);
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (!ScanNumber(text, pos, hour, digits)) return false;
    bool haveMinutes = false;
    if (ScanChar(text, pos, settings.TimeSeparator)) {
        if (!ScanNumber(text, pos, minute, digits)) return false;
        haveMinutes = true;
        if (ScanChar(text, pos, settings.TimeSeparator)) {
            if (!ScanNumber(text, pos, second, digits)) return false;
            // The digits after the point are a count of milliseconds, not a decimal fraction: ".5"
            // is 5 and ".500" is 500.
            if (ScanChar(text, pos, '.')) {
                if (!ScanNumber(text, pos, msec, digits)) return false;
            }
        }
    }
    if (marker == 0) ScanMarker(text, pos, settings, marker);
    // A bare number such as "5" is too vague to be a time; "5 PM" and "5:00" are accepted.
    if (!haveMinutes && marker == 0) return false;
    if (marker != 0) {
        // The range is checked before the conversion, so "13 PM" fails. Then 12 AM becomes 0, 12
        // PM stays 12 and 3 PM becomes 15.
        if (hour < 1 || hour > 12) return false;
        if (marker == 1 && hour == 12) hour = 0;
        if (marker == 2 && hour < 12) hour += 12;
    }
    return TryEncodeTime(hour, minute, second, msec, value);
}

// Takes the cursor by value, so testing for the end doesn't move the caller's position.
bool AtEnd(std::string_view text, size_t pos) {
    SkipBlanks(text, pos);
    return pos == text.size();
}

[[noreturn]] void Fail(std::string_view text, const char* what) {
    throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
    size_t pos = 0;
    TDateTime result = 0;
    if (!ScanDate(text, pos, result, settings) || !AtEnd(text, pos)) return false;
    value = result;
    return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
    size_t pos = 0;
    TDateTime result = 0;
    if (!ScanTime(text, pos, result, settings) || !AtEnd(text, pos)) return false;
    value = result;
    return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
    size_t pos = 0;
    TDateTime date = 0, time = 0;
    // Once a date has been read, whatever follows must be a complete time, with no second try as a
    // time alone. If the date scan fails, TryStrToTime starts again from the beginning with its
    // own cursor.
    if (ScanDate(text, pos, date, settings)) {
        if (!AtEnd(text, pos) && (!ScanTime(text, pos, time, settings) || !AtEnd(text, pos))) return false;
        // A date without a time is composed with time 0, which is midnight.
        value = ComposeDateTime(date, time);
        return true;
    }
    return TryStrToTime(text, value, settings);
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
    TDateTime value = 0;
    if (!TryStrToDate(text, value, settings)) Fail(text, "date");
    return value;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
    TDateTime value = 0;
    if (!TryStrToTime(text, value, settings)) Fail(text, "time");
    return value;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
    TDateTime value = 0;
    if (!TryStrToDateTime(text, value, settings)) Fail(text, "date and time");
    return value;
}

TDateTime StrToDate(std::string_view text) { return StrToDate(text, GetFormatSettings()); }
TDateTime StrToTime(std::string_view text) { return StrToTime(text, GetFormatSettings()); }
TDateTime StrToDateTime(std::string_view text) { return StrToDateTime(text, GetFormatSettings()); }

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
    return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
    return FormatDateTime(settings.ShortTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
    std::string text = DateToStr(value, settings);
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    // The value is tested, not its text: half a minute past midnight is still written, even if
    // ShortTimeFormat shows no seconds.
    if (stamp.Time != 0) text += " " + TimeToStr(value, settings);
    return text;
}

}  // namespace rtl

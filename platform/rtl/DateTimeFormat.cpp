/*
 * Writes a date-time value as text in one left-to-right pass over the pattern. The value is split
 * into its parts once, and a first scan looks for a twelve-hour marker before anything is written,
 * because the hour can come before the marker that changes it. The main loop then tries quoted
 * text, markers, letter runs and plain characters, in that order. A flag carried from one run to
 * the next decides whether m means month or minutes.
 */
#include "platform/rtl/DateTimeFormat.h"

#include <cctype>

namespace rtl {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only the text side is lowered, so the word passed in must already be in lower case.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view what) {
    if (pos + what.size() > text.size()) return false;
    for (size_t k = 0; k < what.size(); ++k)
        if (Lower(text[pos + k]) != what[k]) return false;
    return true;
}

// Counts across case, so "Dd" is one run of two. The position must lie inside the text.
size_t RunLength(std::string_view text, size_t pos) {
    const char c = Lower(text[pos]);
    size_t n = 0;
    while (pos + n < text.size() && Lower(text[pos + n]) == c) ++n;
    return n;
}

std::string Padded(int value, size_t digits) {
    std::string text = std::to_string(value);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

// Skips quoted text just as the main loop does, so "ampm" inside quotes doesn't switch the hour to
// the 12-hour clock. An unclosed quote hides the rest of the pattern.
bool HasMarker(std::string_view format) {
    char quote = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        if (StartsWithNoCase(format, i, "ampm") || StartsWithNoCase(format, i, "am/pm") ||
            StartsWithNoCase(format, i, "a/p"))
            return true;
    }
    return false;
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
    int year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    const bool twelveHour = HasMarker(format);
    const bool afternoon = hour >= 12;
    int clockHour = hour;
    if (twelveHour) {
        // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1.
        clockHour = hour % 12;
        if (clockHour == 0) clockHour = 12;
    }

    std::string out;
    // Set by an hour run and cleared by the other letter runs. Quoted text, markers and plain
    // characters leave it alone, which is why the colon in "hh:mm" doesn't turn the minutes into a
    // month.
    bool afterHour = false;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char lc = Lower(c);
        if (c == '\'' || c == '"') {
            const size_t close = format.find(c, i + 1);
            // An unclosed quote copies everything up to the end of the pattern, and the step below
            // then stops at the end instead of one past it.
            const size_t end = close == std::string_view::npos ? format.size() : close;
            out.append(format.substr(i + 1, end - i - 1));
            i = end == format.size() ? end : end + 1;
            continue;
        }
        // Markers are tested ahead of the letter switch; otherwise their "a" would be copied and
        // their "m" read as a month.
        if (StartsWithNoCase(format, i, "ampm")) {
            out += afternoon ? settings.TimePMString : settings.TimeAMString;
            i += 4;
            continue;
        }
        if (StartsWithNoCase(format, i, "am/pm")) {
            // The case of the marker's first letter alone picks the case of the output.
            const bool upper = c == 'A';
            out += afternoon ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
            i += 5;
            continue;
        }
        if (StartsWithNoCase(format, i, "a/p")) {
            const bool upper = c == 'A';
            out += afternoon ? (upper ? "P" : "p") : (upper ? "A" : "a");
            i += 3;
            continue;
        }
        // Stays 0 for characters that aren't pattern letters; the default branch steps over those
        // itself and skips the common advance below.
        const size_t run = (lc == 'd' || lc == 'm' || lc == 'y' || lc == 'h' || lc == 'n' ||
                            lc == 's' || lc == 'z')
                               ? RunLength(format, i)
                               : 0;
        switch (lc) {
            case 'd':
                if (run >= 4) out += settings.LongDayNames[static_cast<size_t>(DayOfWeek(value) - 1)];
                else if (run == 3) out += settings.ShortDayNames[static_cast<size_t>(DayOfWeek(value) - 1)];
                else out += Padded(day, run);
                afterHour = false;
                break;
            case 'm':
                // Only one or two m's can mean minutes, so "h mmm" still gives a month name. The
                // flag is cleared afterwards: in "hh:mm mm" the second pair is the month.
                if (afterHour && run <= 2) {
                    out += Padded(minute, run);
                } else if (run >= 4) {
                    // Without this check, month 0 would turn into a huge index in the cast to
                    // size_t.
                    if (month >= 1) out += settings.LongMonthNames[static_cast<size_t>(month - 1)];
                } else if (run == 3) {
                    if (month >= 1) out += settings.ShortMonthNames[static_cast<size_t>(month - 1)];
                } else {
                    out += Padded(month, run);
                }
                afterHour = false;
                break;
            case 'y':
                // Year 2005 gives "05" for one or two letters and "2005" for three or more.
                out += run <= 2 ? Padded(year % 100, 2) : Padded(year, 4);
                afterHour = false;
                break;
            case 'h':
                out += Padded(clockHour, run >= 2 ? 2 : 1);
                afterHour = true;
                break;
            case 'n':
                out += Padded(minute, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 's':
                out += Padded(second, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 'z':
                // Seven milliseconds give "7" for z or zz and "007" from three letters on.
                out += Padded(msec, run >= 3 ? 3 : 1);
                afterHour = false;
                break;
            default:
                out.push_back(c);
                i += 1;
                continue;
        }
        i += run;
    }
    return out;
}

}  // namespace rtl

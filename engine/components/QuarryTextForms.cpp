// The engine component's text forms of values. Dates, Booleans and numbers
// are the engine library's own forms; the time form is written here because
// the component shows milliseconds without leading zeros.
#include <cstdio>

#include "engine/components/QuarryEngine.h"
#include "engine/core/routines/TextForms.h"

namespace quarry {

std::string TQuarryEngine::QuotedSQLStr(const std::string& value) {
    std::string result = "'";
    bool inLiteral = true;
    for (unsigned char c : value) {
        if (c < 32) {
            if (inLiteral) {
                result += '\'';
                inLiteral = false;
            }
            result += "+#" + std::to_string(int(c));
        } else {
            if (!inLiteral) {
                result += "+'";
                inLiteral = true;
            }
            if (c == '\'') result += '\'';
            result += char(c);
        }
    }
    result += inLiteral ? "'" : "+''";
    return result;
}

std::string TQuarryEngine::DateToAnsiStr(rtl::TDateTime value) { return FormatAnsiDate(value); }

std::string TQuarryEngine::TimeToAnsiStr(rtl::TDateTime value, bool militaryTime) {
    int hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeTime(value, hour, minute, second, msec);
    int shownHour = hour;
    if (!militaryTime) shownHour = hour % 12 == 0 ? 12 : hour % 12;
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d", shownHour, minute);
    std::string result = text;
    // Seconds also when only the milliseconds are set, so that no part of the
    // value is lost in the text.
    if (second != 0 || msec != 0) {
        std::snprintf(text, sizeof(text), ":%02d", second);
        result += text;
        if (msec != 0) result += "." + std::to_string(msec);
    }
    if (!militaryTime) result += hour >= 12 ? " PM" : " AM";
    return result;
}

std::string TQuarryEngine::DateTimeToAnsiStr(rtl::TDateTime value, bool militaryTime) {
    return DateToAnsiStr(value) + " " + TimeToAnsiStr(value, militaryTime);
}

rtl::TDateTime TQuarryEngine::AnsiStrToDate(const std::string& value) { return quarry::AnsiStrToDate(value); }
rtl::TDateTime TQuarryEngine::AnsiStrToTime(const std::string& value) { return quarry::AnsiStrToTime(value); }
rtl::TDateTime TQuarryEngine::AnsiStrToDateTime(const std::string& value) {
    return quarry::AnsiStrToDateTime(value);
}
std::string TQuarryEngine::BooleanToAnsiStr(bool value) { return quarry::BooleanToAnsiStr(value); }
bool TQuarryEngine::AnsiStrToBoolean(const std::string& value) { return quarry::AnsiStrToBoolean(value); }
std::string TQuarryEngine::FloatToAnsiStr(double value) { return quarry::FloatToAnsiStr(value); }
double TQuarryEngine::AnsiStrToFloat(const std::string& value) { return quarry::AnsiStrToFloat(value); }
std::string TQuarryEngine::CurrToAnsiStr(rtl::Currency value) { return quarry::CurrToAnsiStr(value); }
rtl::Currency TQuarryEngine::AnsiStrToCurr(const std::string& value) { return quarry::AnsiStrToCurr(value); }

}  // namespace quarry

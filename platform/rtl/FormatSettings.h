#pragma once
// The process-wide format settings of the run-time: separators, date and time
// patterns, morning and afternoon markers, month and day names and the
// two-digit-year window. The programs fill them once at start from the user's
// locale and keep them for the run; the engine switches them only while it
// converts the stored texts of an older table (under its locale section).
// Until set they hold the engine's own neutral values ("yyyy-mm-dd", 24-hour
// "hh:mm:ss", "." decimals, English names).
// Threads: reads return a copy taken under a lock; any thread may call.
#include <array>
#include <cstdint>
#include <string>

namespace rtl {

struct TFormatSettings {
    std::string CurrencyString;
    int32_t CurrencyFormat = 0;
    int32_t NegCurrFormat = 0;
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    int32_t CurrencyDecimals = 2;
    char DateSeparator = '-';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongDateFormat = "dddd, mmmm dd, yyyy";
    char TimeSeparator = ':';
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::string ShortTimeFormat = "hh:mm";
    std::string LongTimeFormat = "hh:mm:ss";
    std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames = {"January", "February", "March",     "April",
                                                  "May",     "June",     "July",      "August",
                                                  "September", "October", "November", "December"};
    std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
    // Two-digit years fall within the 100 years that end this many years
    // before the current year's century window (0: the current century).
    int32_t TwoDigitYearCenturyWindow = 50;
};

TFormatSettings GetFormatSettings();
void SetFormatSettings(const TFormatSettings& settings);
// The decimal separator alone (the hottest read).
char GetDecimalSeparator();

}  // namespace rtl

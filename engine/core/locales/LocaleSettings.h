#pragma once
// TLocaleSettings: a locale's separators, date and time patterns and month and
// day names; the defaults a locale defines; and the process-wide format
// settings that the engine's locale-dependent conversions read.
//
// The process-wide format settings are the run-time's (platform/rtl
// FormatSettings.h); the engine switches them only in the table upgrade, which
// holds the engine's locale section (TDataEngine::LockLocaleSettings) for the
// whole time. Reading and writing them is safe from any thread.
#include <array>
#include <cstdint>
#include <string>

namespace quarry {

struct TLocaleSettings {
    std::string CurrencyString;
    int32_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int32_t NegCurrFormat = 0;   // 0 "($1)" ... 15 "(1 $)"
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    int32_t CurrencyDecimals = 2;
    char DateSeparator = '-';
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = ':';
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;  // January first
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;  // Sunday first
    std::array<std::string, 7> LongDayNames;

    bool operator==(const TLocaleSettings&) const = default;
};

// The settings of a locale as the locale data define them (user changes play no
// part). Locale 0 has fixed values ("yyyy-mm-dd", 24-hour "hh:mm:ss"); any other
// locale reads each value, taking the usual English (United States) value where
// the locale gives none; an unknown locale gives those values throughout.
void GetDefaultLocaleSettings(int32_t localeID, TLocaleSettings& settings);

// The process-wide format settings: a copy of their locale fields, and the
// replacement of those fields.
void GetProcessFormatSettings(TLocaleSettings& settings);
void SetProcessFormatSettings(const TLocaleSettings& settings);

}  // namespace quarry

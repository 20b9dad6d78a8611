/*
 * Fills, reads and replaces the set of separators, patterns and names used to format numbers,
 * dates and times. GetDefaultLocaleSettings builds the set for one locale: locale 0 gets constants
 * without asking the operating system, while other locales are queried value by value through the
 * Info helpers, which put a fallback in place of an empty answer. The two process functions copy
 * the same fields from and to the run-time's settings. A field added to TLocaleSettings therefore
 * needs a line in both branches of the first function and in both copy functions.
 */
#include "engine/core/locales/LocaleSettings.h"

#include <charconv>

#include "platform/os/OSLocale.h"
#include "platform/rtl/FormatSettings.h"

namespace quarry {

namespace {

// January is entry 0. The names serve twice: as the fixed names of locale 0 and as the fallback
// for a month the locale leaves empty.
const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// Sunday is entry 0, the order of the settings and not of the locale data, so these tables are
// indexed with i and not with the day number sent in the query.
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// An empty answer counts as no value. The index matters only for the month and day names; the
// single values leave it at 0.
std::string Info(int32_t localeID, os::TLocaleInfo item, const char* fallback, int index = 0) {
    std::string value = os::GetLocaleInfo(localeID, item, index);
    return value.empty() ? std::string(fallback) : value;
}

// The settings hold a separator in one char, so only the first byte of the locale's text is kept.
char InfoChar(int32_t localeID, os::TLocaleInfo item, char fallback) {
    std::string value = os::GetLocaleInfo(localeID, item);
    return value.empty() ? fallback : value[0];
}

// A number read as text; a text that is no number gives `invalid`.
int32_t InfoNumber(int32_t localeID, os::TLocaleInfo item, const char* fallback, int32_t invalid) {
    // The fallback text replaces an empty answer before the parse, so `invalid` is reached only by
    // a text that is there but cannot be read as a number.
    std::string text = Info(localeID, item, fallback);
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse must use up the whole text: "2" gives 2, but "2 x" stops after the digit and gives
    // `invalid`, as does a number too large for 32 bits.
    return error == std::errc() && end == text.data() + text.size() ? value : invalid;
}

}  // namespace

void GetDefaultLocaleSettings(int32_t localeID, TLocaleSettings& settings) {
    using os::TLocaleInfo;
    if (localeID == 0) {
        // Starting from a fresh value drops whatever the caller's settings held before.
        settings = TLocaleSettings{};
        settings.CurrencyString = "";
        settings.CurrencyFormat = 0;
        settings.NegCurrFormat = 0;
        settings.ThousandSeparator = ',';
        settings.DecimalSeparator = '.';
        settings.CurrencyDecimals = 2;
        settings.DateSeparator = '-';
        settings.ShortDateFormat = "yyyy-mm-dd";
        settings.LongDateFormat = "dddd, mmmm dd, yyyy";
        settings.TimeSeparator = ':';
        settings.TimeAMString = "AM";
        settings.TimePMString = "PM";
        settings.ShortTimeFormat = "hh:mm";
        settings.LongTimeFormat = "hh:mm:ss";
        for (int i = 0; i < 12; ++i) {
            settings.ShortMonthNames[i] = kShortMonths[i];
            settings.LongMonthNames[i] = kLongMonths[i];
        }
        for (int i = 0; i < 7; ++i) {
            settings.ShortDayNames[i] = kShortDays[i];
            settings.LongDayNames[i] = kLongDays[i];
        }
        return;
    }
    // Each value is asked for on its own, so one that the locale lacks falls back without
    // affecting the others.
    settings.CurrencyString = Info(localeID, TLocaleInfo::CurrencySymbol, "$");
    settings.CurrencyFormat = InfoNumber(localeID, TLocaleInfo::CurrencyFormat, "0", 0);
    settings.NegCurrFormat = InfoNumber(localeID, TLocaleInfo::NegCurrencyFormat, "0", 0);
    settings.ThousandSeparator = InfoChar(localeID, TLocaleInfo::ThousandSeparator, ',');
    settings.DecimalSeparator = InfoChar(localeID, TLocaleInfo::DecimalSeparator, '.');
    settings.CurrencyDecimals = InfoNumber(localeID, TLocaleInfo::CurrencyDigits, "0", 2);
    settings.DateSeparator = InfoChar(localeID, TLocaleInfo::DateSeparator, '/');
    settings.ShortDateFormat = Info(localeID, TLocaleInfo::ShortDate, "M/d/yyyy");
    settings.LongDateFormat = Info(localeID, TLocaleInfo::LongDate, "dddd, MMMM dd, yyyy");
    settings.TimeSeparator = InfoChar(localeID, TLocaleInfo::TimeSeparator, ':');
    settings.TimeAMString = Info(localeID, TLocaleInfo::AMString, "AM");
    settings.TimePMString = Info(localeID, TLocaleInfo::PMString, "PM");
    for (int i = 0; i < 12; ++i) {
        // The locale data count months from 1 and the arrays from 0: January is i = 0 and is asked
        // for as 1, December is i = 11 and is asked for as 12.
        settings.ShortMonthNames[i] = Info(localeID, TLocaleInfo::AbbrevMonthName, kShortMonths[i], i + 1);
        settings.LongMonthNames[i] = Info(localeID, TLocaleInfo::MonthName, kLongMonths[i], i + 1);
    }
    // Sunday is day 7 of the locale data and day 1 of the settings.
    for (int i = 0; i < 7; ++i) {
        // Only Sunday needs moving: i = 0 asks for day 7, while i = 1 (Monday) to i = 6 (Saturday)
        // ask for their own number.
        int day = i == 0 ? 7 : i;
        settings.ShortDayNames[i] = Info(localeID, TLocaleInfo::AbbrevDayName, kShortDays[i], day);
        settings.LongDayNames[i] = Info(localeID, TLocaleInfo::DayName, kLongDays[i], day);
    }
    // The time patterns are built from two flags and not read as texts. Only "1" selects the
    // two-digit hour; an empty answer gives "h".
    std::string hour = os::GetLocaleInfo(localeID, TLocaleInfo::TimeLeadingZero) == "1" ? "hh" : "h";
    // "1" means a 24-hour clock, which needs no marker. With both flags "1" the short pattern is
    // "hh:mm"; with both empty it is "h:mm AMPM".
    std::string marker = os::GetLocaleInfo(localeID, TLocaleInfo::TimeFormat) == "1" ? "" : " AMPM";
    settings.ShortTimeFormat = hour + ":mm" + marker;
    settings.LongTimeFormat = hour + ":mm:ss" + marker;
}

// The run-time's settings carry the same fields (and the two-digit-year window,
// which the locale settings leave alone).
void GetProcessFormatSettings(TLocaleSettings& settings) {
    // One call takes a copy, so all the fields below come from the same state of the run-time's
    // settings.
    rtl::TFormatSettings process = rtl::GetFormatSettings();
    settings.CurrencyString = process.CurrencyString;
    settings.CurrencyFormat = process.CurrencyFormat;
    settings.NegCurrFormat = process.NegCurrFormat;
    settings.ThousandSeparator = process.ThousandSeparator;
    settings.DecimalSeparator = process.DecimalSeparator;
    settings.CurrencyDecimals = process.CurrencyDecimals;
    settings.DateSeparator = process.DateSeparator;
    settings.ShortDateFormat = process.ShortDateFormat;
    settings.LongDateFormat = process.LongDateFormat;
    settings.TimeSeparator = process.TimeSeparator;
    settings.TimeAMString = process.TimeAMString;
    settings.TimePMString = process.TimePMString;
    settings.ShortTimeFormat = process.ShortTimeFormat;
    settings.LongTimeFormat = process.LongTimeFormat;
    settings.ShortMonthNames = process.ShortMonthNames;
    settings.LongMonthNames = process.LongMonthNames;
    settings.ShortDayNames = process.ShortDayNames;
    settings.LongDayNames = process.LongDayNames;
}

void SetProcessFormatSettings(const TLocaleSettings& settings) {
    // Starting from the current settings keeps the fields that TLocaleSettings lacks, such as the
    // two-digit-year window; a fresh TFormatSettings would reset them.
    rtl::TFormatSettings process = rtl::GetFormatSettings();
    process.CurrencyString = settings.CurrencyString;
    process.CurrencyFormat = settings.CurrencyFormat;
    process.NegCurrFormat = settings.NegCurrFormat;
    process.ThousandSeparator = settings.ThousandSeparator;
    process.DecimalSeparator = settings.DecimalSeparator;
    process.CurrencyDecimals = settings.CurrencyDecimals;
    process.DateSeparator = settings.DateSeparator;
    process.ShortDateFormat = settings.ShortDateFormat;
    process.LongDateFormat = settings.LongDateFormat;
    process.TimeSeparator = settings.TimeSeparator;
    process.TimeAMString = settings.TimeAMString;
    process.TimePMString = settings.TimePMString;
    process.ShortTimeFormat = settings.ShortTimeFormat;
    process.LongTimeFormat = settings.LongTimeFormat;
    process.ShortMonthNames = settings.ShortMonthNames;
    process.LongMonthNames = settings.LongMonthNames;
    process.ShortDayNames = settings.ShortDayNames;
    process.LongDayNames = settings.LongDayNames;
    // The lines above change only the local copy; the process sees the new values from this call
    // on.
    rtl::SetFormatSettings(process);
}

}  // namespace quarry

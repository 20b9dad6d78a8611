#pragma once
// The user's number, money, date and time formats taken from a POSIX locale's
// conventions (localeconv and nl_langinfo of that locale), converted to the
// run-time's settings: p_cs_precedes/p_sep_by_space give CurrencyFormat,
// n_cs_precedes/n_sep_by_space/n_sign_posn give NegCurrFormat, frac_digits
// gives CurrencyDecimals, "%m/%d/%Y" becomes "mm/dd/yyyy", "%I:%M %p"
// becomes "hh:nn AM/PM". The C and POSIX locales, and a locale that cannot
// be loaded, give English (United States): ".", ",", "$", format 0, negative
// format 0, 2 decimals, "m/d/yyyy", "h:nn AM/PM". The two-digit-year window
// is 50. A separator that is not one byte (a narrow no-break space) becomes a
// blank. Thread-safe; reads no global locale state.
#include <string>

#include "platform/rtl/FormatSettings.h"

namespace rtl {

// "" is the locale the environment names (LC_ALL, then the category, then LANG).
TFormatSettings FormatSettingsFromLocale(const std::string& posixName);
// Takes the environment's settings once at start and makes them the
// process-wide ones (the programs call it before anything formats text).
void CaptureUserFormatSettings();

namespace detail {
// The conversions, visible for their tests.
int CurrencyFormatOf(int csPrecedes, int sepBySpace);
int NegCurrFormatOf(int csPrecedes, int sepBySpace, int signPosition);
// strftime directives to pattern letters; separator gets the first literal;
// shortTime drops the seconds.
std::string ConvertPattern(const std::string& posix, bool shortTime, char& separator, bool& twelveHour);
}  // namespace detail

}  // namespace rtl

/*
 * Checks how a POSIX locale is turned into TFormatSettings. The first two tests go through
 * FormatSettingsFromLocale, once with names that must give the English (United States) defaults
 * and once with real locales where they are installed. The last test calls the detail functions
 * directly with strftime patterns and localeconv-style numbers, so it doesn't depend on what the
 * machine has installed.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>

#include "platform/rtl/LocaleFormats.h"

using namespace rtl;

namespace {

// Finds out whether a locale is installed by creating and freeing a locale object. This leaves the
// locale of the process unchanged.
bool HaveLocale(const char* name) {
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    freelocale(loc);
    return true;
}

TEST(LocaleFormats, CLocaleIsEnglishUnitedStates) {
    // The last name stands for a locale that can't be found; it must give the same settings as "C"
    // and not an error.
    for (const char* name : {"C", "POSIX", "C.UTF-8", "no_SUCH.locale"}) {
        const TFormatSettings s = FormatSettingsFromLocale(name);
        EXPECT_EQ(s.DecimalSeparator, '.') << name;
        EXPECT_EQ(s.ThousandSeparator, ',') << name;
        EXPECT_EQ(s.CurrencyString, "$") << name;
        EXPECT_EQ(s.CurrencyFormat, 0) << name;
        EXPECT_EQ(s.NegCurrFormat, 0) << name;
        EXPECT_EQ(s.CurrencyDecimals, 2) << name;
        EXPECT_EQ(s.ShortDateFormat, "m/d/yyyy") << name;
        EXPECT_EQ(s.ShortTimeFormat, "h:nn AM/PM") << name;
        EXPECT_EQ(s.TwoDigitYearCenturyWindow, 50) << name;
    }
}

TEST(LocaleFormats, InstalledLocalesConvert) {
    struct Case {
        const char* name;
        char decimal;
        const char* currency;
        int currencyFormat;
        const char* shortDate;
        char dateSeparator;
    };
    // The en_US short date has two-digit fields because it is converted from the locale's own
    // pattern, unlike the built-in "m/d/yyyy" of the test above.
    const Case cases[] = {
        {"en_US.UTF-8", '.', "$", 0, "mm/dd/yyyy", '/'},
        {"de_DE.UTF-8", ',', "\xE2\x82\xAC", 3, "dd.mm.yyyy", '.'},
    };
    int tested = 0;
    for (const Case& c : cases) {
        if (!HaveLocale(c.name)) continue;
        ++tested;
        const TFormatSettings s = FormatSettingsFromLocale(c.name);
        EXPECT_EQ(s.DecimalSeparator, c.decimal) << c.name;
        EXPECT_EQ(s.CurrencyString, c.currency) << c.name;
        EXPECT_EQ(s.CurrencyFormat, c.currencyFormat) << c.name;
        EXPECT_EQ(s.ShortDateFormat, c.shortDate) << c.name;
        EXPECT_EQ(s.DateSeparator, c.dateSeparator) << c.name;
    }
    // The test is skipped only if neither locale was there; one installed locale is enough for it
    // to count.
    if (tested == 0) GTEST_SKIP() << "no en_US or de_DE locale installed";
}

}  // namespace

namespace {

TEST(LocaleFormats, PatternAndMoneyConversions) {
    struct Case {
        const char* posix;
        bool shortTime;
        const char* pattern;
        char separator;
        bool twelveHour;
    };
    // Minutes are written "nn" because "mm" means the month. With shortTime set, the seconds go
    // together with the separator before them, but the AM/PM mark stays: "%I:%M:%S %p" becomes
    // "hh:nn AM/PM". The %F, %r and %T shorthands must give the same result as their spelled-out
    // forms.
    const Case cases[] = {
        {"%m/%d/%Y", false, "mm/dd/yyyy", '/', false},
        {"%d.%m.%Y", false, "dd.mm.yyyy", '.', false},
        {"%Y-%m-%d", false, "yyyy-mm-dd", '-', false},
        {"%F", false, "yyyy-mm-dd", '-', false},
        {"%e/%m/%y", false, "d/mm/yy", '/', false},
        {"%H:%M:%S", false, "hh:nn:ss", ':', false},
        {"%H:%M:%S", true, "hh:nn", ':', false},
        {"%I:%M:%S %p", true, "hh:nn AM/PM", ':', true},
        {"%r", false, "hh:nn:ss AM/PM", ':', true},
        {"%T", true, "hh:nn", ':', false},
    };
    for (const Case& c : cases) {
        // No row expects '?', so a conversion that doesn't store a separator fails.
        char separator = '?';
        bool twelve = false;
        EXPECT_EQ(detail::ConvertPattern(c.posix, c.shortTime, separator, twelve), c.pattern) << c.posix;
        EXPECT_EQ(separator, c.separator) << c.posix;
        EXPECT_EQ(twelve, c.twelveHour) << c.posix;
    }
    // The arguments are whether the symbol precedes the amount and whether a space separates them.
    // The space adds 2 and a trailing symbol adds 1, so (0, 1) gives 3, as in "1 $".
    EXPECT_EQ(detail::CurrencyFormatOf(1, 0), 0);
    EXPECT_EQ(detail::CurrencyFormatOf(0, 0), 1);
    EXPECT_EQ(detail::CurrencyFormatOf(1, 1), 2);
    EXPECT_EQ(detail::CurrencyFormatOf(0, 1), 3);
    struct Neg {
        int precedes, sep, posn, format;
    };
    // The rows reach each format from 0 to 15 once. The third number is the sign position of
    // localeconv: 0 is parentheses, 1 before everything, 2 after everything, 3 just before the
    // symbol, 4 just after it. So {1, 0, 4, 2} is "$-1" and {0, 0, 1, 5} is "-1$".
    const Neg negs[] = {{1, 0, 0, 0},  {1, 0, 1, 1},  {1, 0, 4, 2},  {1, 0, 2, 3},  {0, 0, 0, 4},  {0, 0, 1, 5},
                        {0, 0, 3, 6},  {0, 0, 2, 7},  {0, 1, 1, 8},  {1, 1, 1, 9},  {0, 1, 2, 10}, {1, 1, 2, 11},
                        {1, 1, 4, 12}, {0, 1, 3, 13}, {1, 1, 0, 14}, {0, 1, 0, 15}};
    for (const Neg& n : negs)
        EXPECT_EQ(detail::NegCurrFormatOf(n.precedes, n.sep, n.posn), n.format)
            << n.precedes << n.sep << n.posn;
}

}  // namespace

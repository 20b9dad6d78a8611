/*
 * Builds a settings record from a named locale, starting from English defaults and overwriting
 * them with what the locale supplies. FormatSettingsFromLocale loads the locale, reads number and
 * money conventions through localeconv, then patterns and names through nl_langinfo_l, and frees
 * it before returning. The detail functions translate POSIX codes and strftime directives and
 * touch no locale themselves. CaptureUserFormatSettings publishes the environment's result through
 * SetFormatSettings.
 */
#include "platform/rtl/LocaleFormats.h"

#include <climits>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace rtl {
namespace {

TFormatSettings EnglishUnitedStates() {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    s.CurrencyString = "$";
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.CurrencyDecimals = 2;
    s.DateSeparator = '/';
    s.ShortDateFormat = "m/d/yyyy";
    s.LongDateFormat = "dddd, mmmm d, yyyy";
    s.TimeSeparator = ':';
    s.ShortTimeFormat = "h:nn AM/PM";
    s.LongTimeFormat = "h:nn:ss AM/PM";
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.TwoDigitYearCenturyWindow = 50;
    return s;
}

char OneByte(const char* text, char fallback) {
    // Null or empty text means the locale names no separator; only then does the fallback apply.
    if (!text || !*text) return fallback;
    if (text[1] == 0 && static_cast<unsigned char>(text[0]) < 0x80) return text[0];
    return ' ';
}

}  // namespace

namespace detail {

int CurrencyFormatOf(int precedes, int separated) {
    if (precedes == CHAR_MAX || separated == CHAR_MAX) return 0;
    // The results select the cases in PlaceCurrency: symbol first with a space gives 2, "$ 5";
    // symbol last without one gives 1, "5$".
    if (precedes) return separated ? 2 : 0;
    return separated ? 3 : 1;
}

int NegCurrFormatOf(int precedes, int separated, int signPosition) {
    if (precedes == CHAR_MAX || separated == CHAR_MAX || signPosition == CHAR_MAX) return 0;
    const bool sep = separated != 0;
    if (precedes) {
        // Sign position 0 means parentheses, so with a space 14 gives "($ 5)". Position 4 puts the
        // sign right after the symbol: 12 is "$ -5" and 2 is "$-5".
        switch (signPosition) {
            case 0: return sep ? 14 : 0;
            case 2: return sep ? 11 : 3;
            case 4: return sep ? 12 : 2;
            default: return sep ? 9 : 1;  // 1 and 3: sign before the symbol
        }
    }
    switch (signPosition) {
        case 0: return sep ? 15 : 4;
        case 1: return sep ? 8 : 5;
        case 3: return sep ? 13 : 6;
        default: return sep ? 10 : 7;  // 2 and 4: sign after the symbol
    }
}

// strftime directives to pattern letters; the first literal becomes the separator.
std::string ConvertPattern(const std::string& posix, bool shortTime, char& separator, bool& twelveHour) {
    std::string out;
    bool separatorSet = false;
    for (size_t i = 0; i < posix.size(); ++i) {
        const char c = posix[i];
        // A '%' at the very end has no directive and is copied like a literal.
        if (c != '%' || i + 1 >= posix.size()) {
            // Blanks and non-ASCII bytes cannot become the separator: "%d. %m. %Y" yields '.', and
            // a pattern with only blanks between its fields leaves the caller's preset.
            if (!separatorSet && c != ' ' && static_cast<unsigned char>(c) < 0x80) {
                separator = c;
                separatorSet = true;
            }
            out += c;
            continue;
        }
        char d = posix[++i];
        // E and O ask for alternative forms; they are skipped, so "%Ey" is read as "%y" and
        // becomes "yy".
        if ((d == 'E' || d == 'O') && i + 1 < posix.size()) d = posix[++i];
        switch (d) {
            case 'd': out += "dd"; break;
            case 'e': out += "d"; break;
            case 'm': out += "mm"; break;
            case 'y': out += "yy"; break;
            case 'Y': out += "yyyy"; break;
            case 'b':
            case 'h': out += "mmm"; break;
            case 'B': out += "mmmm"; break;
            case 'a': out += "ddd"; break;
            case 'A': out += "dddd"; break;
            // Composite directives bring their own literals, so they must set the separator
            // themselves.
            case 'F': out += "yyyy-mm-dd"; if (!separatorSet) { separator = '-'; separatorSet = true; } break;
            case 'D': out += "mm/dd/yy"; if (!separatorSet) { separator = '/'; separatorSet = true; } break;
            case 'H': out += "hh"; break;
            case 'k': out += "h"; break;
            case 'I': out += "hh"; twelveHour = true; break;
            case 'l': out += "h"; twelveHour = true; break;
            // Minutes are "nn" because "mm" already stands for the month.
            case 'M': out += "nn"; break;
            case 'S': out += "ss"; break;
            case 'p':
            case 'P': out += "AM/PM"; twelveHour = true; break;
            case 'T': out += "hh:nn:ss"; if (!separatorSet) { separator = ':'; separatorSet = true; } break;
            case 'R': out += "hh:nn"; if (!separatorSet) { separator = ':'; separatorSet = true; } break;
            case 'r': out += "hh:nn:ss AM/PM"; twelveHour = true; if (!separatorSet) { separator = ':'; separatorSet = true; } break;
            case '%': out += '%'; break;
            // Other directives add nothing: "%H:%M:%S %Z" becomes "hh:nn:ss " and the blank left
            // behind is trimmed at the end.
            default: break;
        }
    }
    if (shortTime) {
        // The short form leaves the seconds out.
        const size_t pos = out.find("ss");
        // Walks back to the last 'n' or 'h' so that the separator goes with the seconds: in
        // "hh:nn:ss AM/PM" start moves from 6 to 5 and ":ss" is erased, giving "hh:nn AM/PM".
        if (pos != std::string::npos) {
            size_t start = pos;
            while (start > 0 && out[start - 1] != 'n' && out[start - 1] != 'h') --start;
            out.erase(start, pos + 2 - start);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace detail

namespace {

bool IsCName(const std::string& name) {
    // Drops the codeset, so "C.UTF-8" counts as "C".
    const std::string base = name.substr(0, name.find('.'));
    return base == "C" || base == "POSIX";
}

}  // namespace

TFormatSettings FormatSettingsFromLocale(const std::string& posixName) {
    TFormatSettings s = EnglishUnitedStates();
    locale_t loc = newlocale(LC_ALL_MASK, posixName.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return s;
    const char* effective = nullptr;
#ifdef _NL_LOCALE_NAME
    // Gives the name the locale resolved to, since posixName may be empty. The string may not
    // outlive loc, so it is used before loc is freed.
    effective = nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), loc);
#endif
    // With an empty name and nothing to resolve it, a C locale cannot be ruled out, so the English
    // defaults stand.
    if (IsCName(effective ? effective : posixName) || (posixName.empty() && !effective)) {
        freelocale(loc);
        return s;
    }
    // localeconv reports the calling thread's locale, so loc is switched in for these reads, and
    // the values are copied before the previous one returns.
    const locale_t previous = uselocale(loc);
    const lconv* conv = localeconv();
    s.DecimalSeparator = OneByte(conv->decimal_point, '.');
    s.ThousandSeparator = OneByte(conv->thousands_sep, s.DecimalSeparator == ',' ? '.' : ',');
    if (conv->currency_symbol && *conv->currency_symbol) s.CurrencyString = conv->currency_symbol;
    s.CurrencyFormat = detail::CurrencyFormatOf(conv->p_cs_precedes, conv->p_sep_by_space);
    s.NegCurrFormat = detail::NegCurrFormatOf(conv->n_cs_precedes, conv->n_sep_by_space, conv->n_sign_posn);
    s.CurrencyDecimals = conv->frac_digits == CHAR_MAX ? 2 : conv->frac_digits;
    uselocale(previous);

    char dateSeparator = '/', timeSeparator = ':';
    bool twelveHour = false;
    const std::string dateFormat = nl_langinfo_l(D_FMT, loc);
    if (!dateFormat.empty()) {
        s.ShortDateFormat = detail::ConvertPattern(dateFormat, false, dateSeparator, twelveHour);
        s.DateSeparator = dateSeparator;
    }
    const std::string timeFormat = nl_langinfo_l(T_FMT, loc);
    if (!timeFormat.empty()) {
        twelveHour = false;
        char ignored = ':';
        s.LongTimeFormat = detail::ConvertPattern(timeFormat, false, timeSeparator, twelveHour);
        // Converts the same text again without seconds; the separator goes to a throwaway, as the
        // long form has already supplied it.
        s.ShortTimeFormat = detail::ConvertPattern(timeFormat, true, ignored, twelveHour);
        s.TimeSeparator = timeSeparator;
    }
    const std::string am = nl_langinfo_l(AM_STR, loc), pm = nl_langinfo_l(PM_STR, loc);
    if (!am.empty()) s.TimeAMString = am;
    if (!pm.empty()) s.TimePMString = pm;
    static const nl_item months[12] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6,
                                       MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item shortMonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                            ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    // DAY_1 is Sunday, which matches the Sunday-first name arrays.
    static const nl_item days[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    static const nl_item shortDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    for (int i = 0; i < 12; ++i) {
        s.LongMonthNames[static_cast<size_t>(i)] = nl_langinfo_l(months[i], loc);
        s.ShortMonthNames[static_cast<size_t>(i)] = nl_langinfo_l(shortMonths[i], loc);
    }
    for (int i = 0; i < 7; ++i) {
        s.LongDayNames[static_cast<size_t>(i)] = nl_langinfo_l(days[i], loc);
        s.ShortDayNames[static_cast<size_t>(i)] = nl_langinfo_l(shortDays[i], loc);
    }
    // The texts taken from loc are std::string copies by now, so nothing in s depends on it.
    freelocale(loc);
    return s;
}

void CaptureUserFormatSettings() { SetFormatSettings(FormatSettingsFromLocale("")); }

}  // namespace rtl

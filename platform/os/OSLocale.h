#pragma once
// Locale calls of the operating-system layer, on ICU: locale identifiers, the
// list of supported locales and what each one defines, comparison and case
// mapping of 8-bit text under a locale, and the comparison of names.
//
// Text is 8-bit, in the ANSI code page (AnsiCodePage.h). A locale identifier
// keeps the language identifier in its low 16 bits (primary language in bits
// 0-9, sub-language in bits 10-15) and the sort identifier in bits 16-19.
// Identifier 0 is the engine's own "ANSI Standard" locale: plain unsigned byte
// order, and the code page's default case mapping.
//
// Any other identifier compares with the ICU collator of the locale that the
// identifier names, always as a string sort that ignores accents (non-spacing
// marks); case counts unless the call ignores it. Collators and case tables are
// built once per locale and kept for the life of the process; an identifier
// that no locale has compares with ICU's root collation.
//
// Threads: every call may be made from any thread at any time. No call throws
// (except std::bad_alloc when memory runs out) and none changes the thread's
// last OS error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// Identifiers.
constexpr uint32_t MakeLCID(uint16_t languageID, uint16_t sortID) {
    return (uint32_t(sortID) << 16) | languageID;
}
// The sub-language shifted left by 10 (kept to 18 bits), or-ed with the low 8
// bits of the primary language.
constexpr uint32_t MakeLangID(uint16_t primaryLanguage, uint16_t subLanguage) {
    return ((uint32_t(subLanguage) << 10) & 0x3FFFF) | (primaryLanguage & 0xFF);
}
constexpr uint16_t PrimaryLangID(uint32_t languageID) { return languageID & 0x3FF; }
constexpr uint16_t SubLangID(uint32_t languageID) { return (languageID >> 10) & 0x3F; }

// German (Germany) and its phone-book sort order.
constexpr int32_t kLocaleGermanGermany = 0x0407;
constexpr int32_t kLocaleGermanPhoneBook = 0x10407;

// True when ICU has a locale for the identifier (0 is not an operating-system
// locale and gives false here; the engine treats 0 as valid itself).
bool IsLocaleInstalled(int32_t localeID);

// The identifiers of every supported locale, as the operating system lists
// them: language identifiers only (sort identifier 0), each once, ascending.
std::vector<int32_t> EnumSystemLocales();

// What GetLocaleInfo can tell of a locale.
enum class TLocaleInfo {
    AbbrevLanguageName,  // three letters: "ENU", "DEU"
    LanguageName,        // full language name: "English (United States)"
    CurrencySymbol,      // "$"
    CurrencyFormat,      // "0" "$1", "1" "1$", "2" "$ 1", "3" "1 $"
    NegCurrencyFormat,   // "0" "($1)" ... "15" "(1 $)", the conventional sixteen forms
    ThousandSeparator,
    DecimalSeparator,
    CurrencyDigits,      // "2"
    DateSeparator,
    ShortDate,           // "M/d/yyyy": d, dd, M, MM, MMM, MMMM, yy, yyyy, quoted literals
    LongDate,            // "dddd, MMMM d, yyyy": also ddd and dddd for day names
    TimeSeparator,
    AMString,
    PMString,
    TimeLeadingZero,     // "1" when hours have a leading zero, else "0"
    TimeFormat,          // "0" 12-hour clock, "1" 24-hour clock
    AbbrevMonthName,     // index 1 (January) to 12
    MonthName,
    AbbrevDayName,       // index 1 (Monday) to 7 (Sunday)
    DayName,
};
// A value of a locale as ICU defines it (no user overrides exist here), as 8-bit
// text of the ANSI code page; empty when the locale or the value is unknown.
// `index` selects the month or day of the name items and is ignored otherwise.
std::string GetLocaleInfo(int32_t localeID, TLocaleInfo item, int index = 0);

// Compares two zero-terminated strings: -1, 0 or 1.
// Locale 0: unsigned bytes, both upper-cased first when caseInsensitive; with
// partialLength P > 0 at most P bytes take part, and a string that ends within
// them sorts before the longer one (the terminating zero is compared).
// Other locales: the locale's string sort ignoring non-spacing marks (and case
// when caseInsensitive); with P > 0 each string takes part with its first
// min(length, P) characters. P = 0 compares both whole.
int LocaleCompareStr(int32_t localeID, const char* s1, const char* s2, bool caseInsensitive,
                     uint32_t partialLength = 0);
// The same over explicit lengths (no terminating zero needed; a zero byte inside
// is compared as a character only by locale 0).
int LocaleCompareText(int32_t localeID, std::string_view s1, std::string_view s2, bool caseInsensitive,
                      uint32_t partialLength = 0);

// Compares one character of each side: unsigned byte order for locale 0, else
// the locale's comparison of the two one-character strings (case counts,
// non-spacing marks do not). Table-driven: as fast as a byte compare.
int LocaleCompareChar(int32_t localeID, char c1, char c2);

// Case mapping in place (same length). Locale 0 uses the code page's default
// mapping; others the locale's linguistic mapping (Turkish dotted and dotless
// i), each character mapped only when its counterpart is in the code page.
void LocaleUpperCase(int32_t localeID, char* s);  // zero-terminated
void LocaleLowerCase(int32_t localeID, char* s);
void LocaleUpperCase(int32_t localeID, std::string& s);
void LocaleLowerCase(int32_t localeID, std::string& s);
char LocaleUpperChar(int32_t localeID, char c);
char LocaleLowerChar(int32_t localeID, char c);

// Compares two names without regard to case under the user's locale (LANG,
// LC_ALL; the C locale counts as English, United States): -1, 0 or 1. Table,
// field, index, database and file names and extensions are matched with it.
int CompareNames(std::string_view name1, std::string_view name2);
// CompareNames(name1, name2) == 0, answered without the collator for identical
// names and when both are plain ASCII names (letters, digits, underscores) that
// differ beyond case: such names differ under every locale. For look-ups by name.
bool SameNames(std::string_view name1, std::string_view name2);
// Compares two texts with case under the user's locale (accents count too).
int CompareUserText(std::string_view s1, std::string_view s2);

// The version of the collation behind a locale's comparisons: ICU's collator
// version (tailoring and Unicode collation data) as four bytes, big-endian.
// 0 for locale 0, whose byte order never changes. Stored beside index keys, it
// tells a later reader whether the keys were built by the same rules.
uint32_t LocaleCollationVersion(int32_t localeID);

}  // namespace os

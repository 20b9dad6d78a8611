// The list of locales and what each one defines, from ICU's locale data.
//
// ICU knows the operating-system identifier of each of its locales
// (uloc_getLCID, uloc_getLocaleForLCID) and everything a locale defines except
// the three-letter abbreviated language names, which come from the table
// below (the rest are made from ICU's language and country codes).
// ICU's date patterns are translated to the pattern letters of the format
// settings; currency patterns to the numbered forms of amounts.
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/os/AnsiCodePage.h"
#include "platform/os/OSLocale.h"

namespace os {

namespace {

// Answers which locales exist and what one of them defines, by asking ICU and rewriting its
// answers as 8-bit text. GetLocaleInfo turns the identifier into an ICU locale name, opens the
// number or date formatter that the item needs, reads a symbol or pattern from it and passes the
// result through a translator to ToAnsi. The formatters belong to the call and are closed when it
// returns. A failure on the way shows up as an empty string rather than an error.
// EnumSystemLocales works apart from this and keeps its list after the first call. The two tables
// of this struct override names that would otherwise be derived from ICU.
struct TShortName {
    int32_t ID;
    const char* Name;
};

// Abbreviated language names of the common locales; language code letters plus
// a letter for the country otherwise.
constexpr TShortName kShortNames[] = {
    {0x0401, "ARA"}, {0x0402, "BGR"}, {0x0403, "CAT"}, {0x0404, "CHT"}, {0x0405, "CSY"},
    {0x0406, "DAN"}, {0x0407, "DEU"}, {0x0408, "ELL"}, {0x0409, "ENU"}, {0x040a, "ESP"},
    {0x040b, "FIN"}, {0x040c, "FRA"}, {0x040d, "HEB"}, {0x040e, "HUN"}, {0x040f, "ISL"},
    {0x0410, "ITA"}, {0x0411, "JPN"}, {0x0412, "KOR"}, {0x0413, "NLD"}, {0x0414, "NOR"},
    {0x0415, "PLK"}, {0x0416, "PTB"}, {0x0418, "ROM"}, {0x0419, "RUS"}, {0x041a, "HRV"},
    {0x041b, "SKY"}, {0x041c, "SQI"}, {0x041d, "SVE"}, {0x041e, "THA"}, {0x041f, "TRK"},
    {0x0421, "IND"}, {0x0422, "UKR"}, {0x0423, "BEL"}, {0x0424, "SLV"}, {0x0425, "ETI"},
    {0x0426, "LVI"}, {0x0427, "LTH"}, {0x0429, "FAR"}, {0x042a, "VIT"}, {0x042b, "HYE"},
    {0x042d, "EUQ"}, {0x042f, "MKI"}, {0x0436, "AFK"}, {0x0437, "KAT"}, {0x0439, "HIN"},
    {0x043e, "MSL"}, {0x043f, "KKZ"}, {0x0441, "SWK"}, {0x0456, "GLC"}, {0x0804, "CHS"},
    {0x0807, "DES"}, {0x0809, "ENG"}, {0x080a, "ESM"}, {0x080c, "FRB"}, {0x0810, "ITS"},
    {0x0813, "NLB"}, {0x0814, "NON"}, {0x0816, "PTG"}, {0x081a, "SRL"}, {0x081d, "SVF"},
    {0x0c04, "ZHH"}, {0x0c07, "DEA"}, {0x0c09, "ENA"}, {0x0c0a, "ESN"}, {0x0c0c, "FRC"},
    {0x0c1a, "SRB"}, {0x1004, "ZHI"}, {0x1007, "DEL"}, {0x1009, "ENC"}, {0x100a, "ESG"},
    {0x100c, "FRS"}, {0x1404, "ZHM"}, {0x1407, "DEC"}, {0x1409, "ENZ"}, {0x140a, "ESC"},
    {0x140c, "FRL"}, {0x1809, "ENI"}, {0x180a, "ESA"}, {0x180c, "FRM"}, {0x1c09, "ENS"},
    {0x1c0a, "ESD"}, {0x2009, "ENJ"}, {0x200a, "ESV"}, {0x2409, "ENB"}, {0x240a, "ESO"},
    {0x2809, "ENL"}, {0x280a, "ESR"}, {0x2c09, "ENT"}, {0x2c0a, "ESS"}, {0x3009, "ENW"},
    {0x300a, "ESF"}, {0x3409, "ENP"}, {0x340a, "ESL"}, {0x380a, "ESY"}, {0x3c0a, "ESZ"},
    {0x4009, "ENN"}, {0x400a, "ESB"}, {0x4409, "ENM"}, {0x440a, "ESE"}, {0x4809, "ENE"},
    {0x480a, "ESH"}, {0x4c0a, "ESI"}, {0x500a, "ES5"}, {0x540a, "EST"},
};

// Display names that ICU spells in its own way where a sort order is part of
// the locale.
constexpr TShortName kLanguageNames[] = {
    {0x040a, "Spanish (Spain, Traditional Sort)"},
};

constexpr int32_t kSortLanguageIDs[] = {0x040a};  // Spanish (Spain), traditional sort

// Gives the ICU name that the other helpers work with, or an empty string, which GetLocaleInfo
// takes as "unknown locale". Identifier 0 is not installed, so it ends here too.
std::string IcuName(int32_t localeID) {
    if (!IsLocaleInstalled(localeID)) return {};
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getLocaleForLCID(uint32_t(localeID), name, sizeof(name), &status);
    // A length equal to the buffer size would leave no room for the terminating zero. ICU reports
    // that case only as a warning, which U_FAILURE lets pass, so the length is checked as well.
    if (U_FAILURE(status) || length <= 0 || length >= int32_t(sizeof(name))) return {};
    return std::string(name, size_t(length));
}

// UTF-16 to the code page; a space the code page lacks becomes a no-break or a
// plain space, any other missing character "?".
std::string ToAnsi(const UChar* text, int32_t length) {
    std::string result;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U16_NEXT moves i past one whole code point, which is why the loop header has no
        // increment. A surrogate pair is read as one character and yields one "?" at most, not
        // two.
        U16_NEXT(text, i, length, c);
        int byte = UnicodeToAnsiChar(char32_t(c));
        // A negative result means the code page lacks the character. The narrow no-break space
        // U+202F, which ICU uses in some patterns and number symbols, is a space separator and so
        // ends as a space instead of "?".
        if (byte < 0 && u_charType(c) == U_SPACE_SEPARATOR) {
            byte = UnicodeToAnsiChar(0x00A0);
            if (byte < 0) byte = ' ';
        }
        // Zero is replaced as well as negative values, so a U+0000 in the input cannot put a
        // terminating zero inside the result.
        result += byte <= 0 ? '?' : char(byte);
    }
    return result;
}

std::string ToAnsi(const std::u16string& text) {
    return ToAnsi(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
}

// With this deleter a formatter is closed on every return path of its user. unique_ptr does not
// call it for a null pointer, so a failed open needs no special care.
struct TDateFormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};
struct TNumberFormatCloser {
    void operator()(UNumberFormat* format) const { unum_close(format); }
};
using TDateFormat = std::unique_ptr<UDateFormat, TDateFormatCloser>;
using TNumberFormat = std::unique_ptr<UNumberFormat, TNumberFormatCloser>;

// The time style comes before the date style, as in udat_open; UDAT_NONE leaves that half out of
// the pattern. Returns null on failure, which callers must test before use. ICU's fallback
// warnings are not failures, so a locale that inherits its data from a parent or the root still
// gets a formatter.
TDateFormat OpenDateFormat(const std::string& locale, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle) {
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = udat_open(timeStyle, dateStyle, locale.c_str(), nullptr, 0, nullptr, 0, &status);
    if (U_FAILURE(status)) return nullptr;
    return TDateFormat(format);
}

TNumberFormat OpenNumberFormat(const std::string& locale, UNumberFormatStyle style) {
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(style, nullptr, 0, locale.c_str(), nullptr, &status);
    if (U_FAILURE(status)) return nullptr;
    return TNumberFormat(format);
}

std::u16string DatePattern(const UDateFormat* format) {
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    // The argument false asks for the pattern itself, not one in localized letters;
    // TranslateDatePattern and FirstSeparator recognize only the standard ones. A pattern longer
    // than the buffer sets a failure status, so the length used below fits.
    int32_t length = udat_toPattern(format, false, buffer, 256, &status);
    if (U_FAILURE(status)) return {};
    return std::u16string(reinterpret_cast<char16_t*>(buffer), size_t(length));
}

// The index follows ICU's numbering for the symbol type: months and the AM/PM pair count from 0,
// weekdays from 1 with Sunday first. Callers convert their own index beforehand.
std::string DateSymbol(const UDateFormat* format, UDateFormatSymbolType type, int32_t index) {
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = udat_getSymbols(format, type, index, buffer, 128, &status);
    if (U_FAILURE(status)) return {};
    return ToAnsi(buffer, std::min(length, int32_t(128)));
}

std::string NumberSymbol(const UNumberFormat* format, UNumberFormatSymbol symbol) {
    UChar buffer[64];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = unum_getSymbol(format, symbol, buffer, 64, &status);
    if (U_FAILURE(status)) return {};
    return ToAnsi(buffer, std::min(length, int32_t(64)));
}

bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// An ICU date pattern in the letters of the format settings: d, dd, ddd, dddd,
// M to MMMM, yy and yyyy, and quoted literals.
std::u16string TranslateDatePattern(const std::u16string& pattern) {
    // Walks the pattern in runs of equal letters. "EEEE, MMMM d, y" becomes "dddd, MMMM d, yyyy",
    // and "M/d/yy" becomes "M/d/yyyy".
    std::u16string result;
    for (size_t i = 0; i < pattern.size();) {
        char16_t c = pattern[i];
        if (c == u'\'') {  // a quoted literal, or '' for the quote itself
            size_t end = pattern.find(u'\'', i + 1);
            // Without a closing quote the rest of the pattern counts as literal. Setting end to
            // the last character keeps the length below correct and ends the loop.
            if (end == std::u16string::npos) end = pattern.size() - 1;
            result.append(pattern, i, end - i + 1);
            i = end + 1;
            continue;
        }
        if (!IsPatternLetter(c)) {
            result += c;
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        // The whole run is consumed before the switch, so a letter without a counterpart is
        // dropped together with its repeats.
        i += run;
        switch (c) {
            // The year is written with four digits whatever its width in ICU, where a single "y"
            // already means the full year.
            case u'y': case u'Y': case u'u': result += u"yyyy"; break;
            // Capped at four because ICU's five-letter narrow form has no counterpart. "LLLL", the
            // stand-alone month, becomes "MMMM".
            case u'M': case u'L': result.append(std::min<size_t>(run, 4), u'M'); break;
            // The cap of two matters: "ddd" and "dddd" stand for day names in the target letters,
            // so a longer run would change the meaning from day number to day name.
            case u'd': result.append(std::min<size_t>(run, 2), u'd'); break;
            case u'E': case u'c': case u'e': result += run >= 4 ? u"dddd" : u"ddd"; break;
            default: break;  // eras and other fields have no letter there
        }
    }
    // A field dropped above may leave a separator at either end.
    auto isLoose = [](char16_t c) { return c == u' ' || c == u',' || c == 0x00A0 || c == 0x202F; };
    while (!result.empty() && isLoose(result.back())) result.pop_back();
    size_t start = 0;
    while (start < result.size() && isLoose(result[start])) ++start;
    // For example "d MMMM y G" loses its era and would end in a space after "yyyy"; the loops
    // above remove it. Only spaces and commas are stripped, so a final full stop stays.
    return result.substr(start);
}

// The first separator between two fields of a pattern.
std::u16string FirstSeparator(const std::u16string& pattern, const std::u16string& afterLetters) {
    // Starting at one of the given letters skips any leading text or other field: in "a h:mm" the
    // search begins at "h" and finds ":", not the space after "a".
    size_t i = pattern.find_first_of(afterLetters);
    if (i == std::u16string::npos) return {};
    while (i < pattern.size() && IsPatternLetter(pattern[i])) ++i;
    size_t start = i;
    while (i < pattern.size() && !IsPatternLetter(pattern[i]) && pattern[i] != u'\'') ++i;
    std::u16string separator = pattern.substr(start, i - start);
    // "d. M." style separators: the character without its spaces.
    std::u16string trimmed;
    for (char16_t c : separator)
        if (c != u' ' && c != 0x00A0 && c != 0x202F) trimmed += c;
    // Gives one UTF-16 unit at most. "d. M. yyyy" has ". " between its fields and yields ".";
    // where only spaces stand there, the first of them is the separator. Nothing between the
    // fields gives an empty string.
    return trimmed.empty() ? separator.substr(0, 1) : trimmed.substr(0, 1);
}

// A currency pattern as a short form: "$" for the symbol, "1" for the number,
// "-", "(", ")" and " " as they stand.
std::string CurrencyShape(const std::u16string& pattern) {
    // Digits, grouping and decimal marks in a row collapse to one "1", so "¤#,##0.00" becomes "$1"
    // and "#,##0.00 ¤" becomes "1 $". Other characters, such as invisible direction marks, leave
    // no trace in the shape.
    std::string shape;
    bool inNumber = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char16_t c = pattern[i];
        bool numberChar = c == u'#' || c == u'0' || c == u',' || c == u'.' || (c >= u'1' && c <= u'9');
        if (numberChar) {
            if (!inNumber) shape += '1';
            inNumber = true;
            continue;
        }
        inNumber = false;
        if (c == 0x00A4) {
            // Two or more currency signs in a row, ICU's way to ask for the currency code or name,
            // count as one symbol.
            if (shape.empty() || shape.back() != '$') shape += '$';
        } else if (c == u'-' || c == u'(' || c == u')') {
            shape += char(c);
        } else if (c == u' ' || c == 0x00A0 || c == 0x202F) {
            // No-break spaces become plain ones because the shapes are matched against tables
            // written with plain spaces.
            shape += ' ';
        }
    }
    return shape;
}

// Returns the position of the pattern's shape in a fixed table as decimal text, so the order of
// the table entries is the meaning of the result and must not change. A shape that is not listed
// gives an empty string.
std::string CurrencyFormatCodes(const UNumberFormat* format, bool negative) {
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = unum_toPattern(format, false, buffer, 256, &status);
    if (U_FAILURE(status)) return {};
    std::u16string pattern(reinterpret_cast<char16_t*>(buffer), size_t(std::min(length, int32_t(256))));
    size_t split = pattern.find(u';');
    std::string positive = CurrencyShape(pattern.substr(0, split));
    std::string shape = positive;
    // A semicolon separates the positive from the negative pattern. Without one, ICU's rule is a
    // minus before the positive form: "1 $" becomes "-1 $", code 8. With an explicit "(¤#,##0.00)"
    // the shape is "($1)", code 0.
    if (negative) shape = split == std::u16string::npos ? "-" + positive : CurrencyShape(pattern.substr(split + 1));
    static const char* const kPositive[] = {"$1", "1$", "$ 1", "1 $"};
    static const char* const kNegative[] = {"($1)", "-$1",  "$-1",  "$1-",  "(1$)",  "-1$",  "1-$",   "1$-",
                                            "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
    const char* const* table = negative ? kNegative : kPositive;
    int count = negative ? 16 : 4;
    for (int i = 0; i < count; ++i)
        if (shape == table[i]) return std::to_string(i);
    return {};
}

// The table is matched on the full identifier, so one with a sort identifier falls through to the
// derived name: 0x10407 has sub-language 1 and gets "DEU" from the ISO code.
std::string ShortName(int32_t localeID, const std::string& icuName) {
    for (const auto& entry : kShortNames)
        if (entry.ID == localeID) return entry.Name;
    char language[ULOC_LANG_CAPACITY] = "";
    char country[ULOC_COUNTRY_CAPACITY] = "";
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(icuName.c_str(), language, sizeof(language), &status);
    // ICU calls return at once when they are handed a failure status, so it is reset to let the
    // country be read whatever became of the language.
    status = U_ZERO_ERROR;
    uloc_getCountry(icuName.c_str(), country, sizeof(country), &status);
    std::string name;
    if (SubLangID(uint32_t(localeID)) == 1 || country[0] == 0) {
        name = uloc_getISO3Language(icuName.c_str());
    }
    // Covers other sub-languages and languages without a three-letter code: two letters of the
    // language and one of the country, so "ms" with "BN" gives "MSB".
    if (name.size() != 3) name = std::string(language).substr(0, 2) + std::string(country).substr(0, 1);
    for (char& c : name) c = char(std::toupper(uint8_t(c)));
    return name;
}

// The display name is asked for in English whatever the user's locale, so the text does not vary
// between machines set to different languages.
std::string LanguageName(int32_t localeID, const std::string& icuName) {
    for (const auto& entry : kLanguageNames)
        if (entry.ID == localeID) return entry.Name;
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getDisplayName(icuName.c_str(), "en", buffer, 256, &status);
    if (U_FAILURE(status)) return {};
    return ToAnsi(buffer, std::min(length, int32_t(256)));
}

}  // namespace

std::vector<int32_t> EnumSystemLocales() {
    // Built once, on the first call; C++ makes this initialization safe when several threads
    // arrive together. Callers receive a copy, so they may change theirs freely.
    static const std::vector<int32_t> locales = [] {
        // The set gives the ascending order and drops duplicates, which arise when several ICU
        // locales share one language identifier after masking.
        std::set<int32_t> ids;
        int32_t count = uloc_countAvailable();
        for (int32_t i = 0; i < count; ++i) {
            // The mask removes the sort identifier, so 0x10407 would be listed as 0x0407. ICU
            // gives 0 for a locale without an identifier, and the next line skips it.
            int32_t id = int32_t(uloc_getLCID(uloc_getAvailable(i)) & 0xFFFF);
            if (id != 0 && IsLocaleInstalled(id)) ids.insert(id);
        }
        // Identifiers whose language identifier itself names a sort order, which
        // ICU keeps as a keyword of a locale rather than as a locale of its own.
        for (int32_t id : kSortLanguageIDs)
            if (IsLocaleInstalled(id)) ids.insert(id);
        return std::vector<int32_t>(ids.begin(), ids.end());
    }();
    return locales;
}

// Opens a new formatter on each call that needs one and keeps none, so code that reads many items
// often should store the results.
std::string GetLocaleInfo(int32_t localeID, TLocaleInfo item, int index) {
    std::string locale = IcuName(localeID);
    if (locale.empty()) return {};
    switch (item) {
        case TLocaleInfo::AbbrevLanguageName: return ShortName(localeID, locale);
        case TLocaleInfo::LanguageName: return LanguageName(localeID, locale);
        case TLocaleInfo::CurrencySymbol:
        case TLocaleInfo::CurrencyFormat:
        case TLocaleInfo::NegCurrencyFormat:
        case TLocaleInfo::CurrencyDigits: {
            TNumberFormat format = OpenNumberFormat(locale, UNUM_CURRENCY);
            if (!format) return {};
            if (item == TLocaleInfo::CurrencySymbol) return NumberSymbol(format.get(), UNUM_CURRENCY_SYMBOL);
            // The number of decimals comes from the locale's currency, so it can be "0" where the
            // currency has no minor unit, as with the yen.
            if (item == TLocaleInfo::CurrencyDigits)
                return std::to_string(unum_getAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS));
            return CurrencyFormatCodes(format.get(), item == TLocaleInfo::NegCurrencyFormat);
        }
        case TLocaleInfo::ThousandSeparator:
        case TLocaleInfo::DecimalSeparator: {
            TNumberFormat format = OpenNumberFormat(locale, UNUM_DECIMAL);
            if (!format) return {};
            return NumberSymbol(format.get(), item == TLocaleInfo::DecimalSeparator ? UNUM_DECIMAL_SEPARATOR_SYMBOL
                                                                                    : UNUM_GROUPING_SEPARATOR_SYMBOL);
        }
        case TLocaleInfo::DateSeparator:
        case TLocaleInfo::ShortDate: {
            TDateFormat format = OpenDateFormat(locale, UDAT_NONE, UDAT_SHORT);
            if (!format) return {};
            std::u16string pattern = DatePattern(format.get());
            // The separator is taken from ICU's own pattern, before translation; hence "L" is
            // among the letters searched for.
            if (item == TLocaleInfo::DateSeparator) return ToAnsi(FirstSeparator(pattern, u"yMLd"));
            return ToAnsi(TranslateDatePattern(pattern));
        }
        case TLocaleInfo::LongDate: {
            TDateFormat format = OpenDateFormat(locale, UDAT_NONE, UDAT_FULL);
            if (!format) return {};
            return ToAnsi(TranslateDatePattern(DatePattern(format.get())));
        }
        case TLocaleInfo::TimeSeparator:
        case TLocaleInfo::TimeLeadingZero:
        case TLocaleInfo::TimeFormat: {
            TDateFormat format = OpenDateFormat(locale, UDAT_SHORT, UDAT_NONE);
            if (!format) return {};
            std::u16string pattern = DatePattern(format.get());
            if (item == TLocaleInfo::TimeSeparator) return ToAnsi(FirstSeparator(pattern, u"hHkK"));
            if (item == TLocaleInfo::TimeFormat)
                return pattern.find_first_of(u"hK") != std::u16string::npos ? "0" : "1";
            size_t hour = pattern.find_first_of(u"hHkK");
            if (hour == std::u16string::npos) return {};
            // Compares the first hour letter with the one after it: "HH:mm" gives "1", "h:mm a"
            // gives "0". The bounds test covers a pattern that ends with the hour.
            return hour + 1 < pattern.size() && pattern[hour + 1] == pattern[hour] ? "1" : "0";
        }
        case TLocaleInfo::AMString:
        case TLocaleInfo::PMString: {
            TDateFormat format = OpenDateFormat(locale, UDAT_SHORT, UDAT_NONE);
            if (!format) return {};
            return DateSymbol(format.get(), UDAT_AM_PMS, item == TLocaleInfo::AMString ? 0 : 1);
        }
        case TLocaleInfo::AbbrevMonthName:
        case TLocaleInfo::MonthName: {
            // The default index 0 is outside the range, so a name item asked for without an index
            // gives an empty string.
            if (index < 1 || index > 12) return {};
            TDateFormat format = OpenDateFormat(locale, UDAT_NONE, UDAT_SHORT);
            if (!format) return {};
            return DateSymbol(format.get(),
                              item == TLocaleInfo::MonthName ? UDAT_STANDALONE_MONTHS : UDAT_STANDALONE_SHORT_MONTHS,
                              index - 1);
        }
        case TLocaleInfo::AbbrevDayName:
        case TLocaleInfo::DayName: {
            // This check has to come before the conversion below, whose remainder would turn 0
            // into Sunday and 8 into Monday. Within the range, 1 gives 2 (Monday), 6 gives 7
            // (Saturday) and 7 gives 1 (Sunday).
            if (index < 1 || index > 7) return {};
            TDateFormat format = OpenDateFormat(locale, UDAT_NONE, UDAT_SHORT);
            if (!format) return {};
            // Monday is 1 here, Sunday 1 in ICU.
            return DateSymbol(format.get(),
                              item == TLocaleInfo::DayName ? UDAT_STANDALONE_WEEKDAYS : UDAT_STANDALONE_SHORT_WEEKDAYS,
                              index % 7 + 1);
        }
    }
    // Reached only by an item value outside the enumeration, since every case above returns.
    return {};
}

}  // namespace os

/*
 * Works out a user's country code, language id, native language name and decimal separator from a
 * POSIX locale name. The name is split into language and territory, a missing territory is filled
 * in from ICU, and the parts are looked up in the table below, in ICU and in the C library.
 * GetUserLocale does this once from the environment and keeps the result under a mutex, so later
 * changes to the environment are not seen. SetUserLocale replaces the kept value.
 */
#include "platform/rtl/UserLocale.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace rtl {
namespace {

// Territory (ISO 3166 alpha-2) to the country code of the locale information:
// the international dialling code, with the one historical exception that
// Canada is 2 rather than 1.
struct TerritoryCode {
    const char* Territory;
    int Code;
};
// Territories may share a code (RU and KZ both give 7), so the table can only be read from
// territory to code. The match is exact and in upper case.
constexpr TerritoryCode kTerritoryCodes[] = {
    {"US", 1},   {"CA", 2},   {"PR", 1},   {"DO", 1},   {"JM", 1},   {"TT", 1},   {"EG", 20},
    {"ZA", 27},  {"GR", 30},  {"NL", 31},  {"BE", 32},  {"FR", 33},  {"MC", 33},  {"ES", 34},
    {"PT", 351}, {"LU", 352}, {"IE", 353}, {"IS", 354}, {"AL", 355}, {"MT", 356}, {"CY", 357},
    {"FI", 358}, {"BG", 359}, {"HU", 36},  {"LT", 370}, {"LV", 371}, {"EE", 372}, {"MD", 373},
    {"AM", 374}, {"BY", 375}, {"AD", 376}, {"SM", 378}, {"UA", 380}, {"RS", 381}, {"ME", 382},
    {"HR", 385}, {"SI", 386}, {"BA", 387}, {"MK", 389}, {"IT", 39},  {"VA", 39},  {"RO", 40},
    {"CH", 41},  {"LI", 423}, {"CZ", 420}, {"SK", 421}, {"AT", 43},  {"GB", 44},  {"DK", 45},
    {"SE", 46},  {"NO", 47},  {"PL", 48},  {"DE", 49},  {"PE", 51},  {"MX", 52},  {"CU", 53},
    {"AR", 54},  {"BR", 55},  {"CL", 56},  {"CO", 57},  {"VE", 58},  {"GT", 502}, {"SV", 503},
    {"HN", 504}, {"NI", 505}, {"CR", 506}, {"PA", 507}, {"BO", 591}, {"EC", 593}, {"PY", 595},
    {"UY", 598}, {"MY", 60},  {"AU", 61},  {"ID", 62},  {"PH", 63},  {"NZ", 64},  {"SG", 65},
    {"TH", 66},  {"RU", 7},   {"KZ", 7},   {"JP", 81},  {"KR", 82},  {"VN", 84},  {"CN", 86},
    {"HK", 852}, {"MO", 853}, {"TW", 886}, {"TR", 90},  {"IN", 91},  {"PK", 92},  {"AF", 93},
    {"LK", 94},  {"IR", 98},  {"MA", 212}, {"DZ", 213}, {"TN", 216}, {"LY", 218}, {"NG", 234},
    {"KE", 254}, {"LB", 961}, {"JO", 962}, {"SY", 963}, {"IQ", 964}, {"KW", 965}, {"SA", 966},
    {"YE", 967}, {"OM", 968}, {"AE", 971}, {"IL", 972}, {"BH", 973}, {"QA", 974}, {"GE", 995},
    {"AZ", 994}, {"UZ", 998},
};

std::string CountryCodeOf(const std::string& territory) {
    for (const auto& entry : kTerritoryCodes)
        if (territory == entry.Territory) return std::to_string(entry.Code);
    // An unlisted or empty territory gives an empty code, not an error.
    return {};
}

std::string Utf16ToUtf8(const UChar* text, int32_t length) {
    char buffer[512];
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(buffer, sizeof buffer, &written, text, length, &status);
    // Text too long for the buffer counts as a failure and gives an empty string. The explicit
    // length below matters because ICU leaves out the final zero when the text just fills the
    // buffer.
    if (U_FAILURE(status)) return {};
    return std::string(buffer, written);
}

// "de_AT.UTF-8@euro" -> language "de", territory "AT".
void SplitPosixName(const std::string& name, std::string& language, std::string& territory) {
    std::string base = name.substr(0, name.find_first_of(".@"));
    const auto underscore = base.find('_');
    language = base.substr(0, underscore);
    territory = underscore == std::string::npos ? std::string() : base.substr(underscore + 1);
    // An empty name and the C locale, also as "C.UTF-8", stand for en_US.
    if (language.empty() || language == "C" || language == "POSIX") {
        language = "en";
        territory = "US";
    }
}

std::string LikelyTerritory(const std::string& language) {
    char full[ULOC_FULLNAME_CAPACITY] = {};
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // ICU expands a bare language to its most likely full form: "de" becomes "de_Latn_DE", from
    // which the country DE is read.
    uloc_addLikelySubtags(language.c_str(), full, sizeof full, &status);
    if (U_FAILURE(status)) return {};
    uloc_getCountry(full, country, sizeof country, &status);
    return U_FAILURE(status) ? std::string() : std::string(country);
}

std::string LanguageIdOf(const std::string& icuLocale, const std::string& language) {
    uint32_t lcid = uloc_getLCID(icuLocale.c_str());
    // ICU returns 0 for a locale it has no id for; the language alone may still have one.
    if (lcid == 0) lcid = uloc_getLCID(language.c_str());
    char text[8];
    // The mask keeps the text at four digits, so it fits the buffer: de_AT gives "0C07". With no
    // id at all the result is "0000".
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(lcid & 0xFFFF));
    return text;
}

std::string NativeLanguageNameOf(const std::string& language) {
    UChar name[256];
    UErrorCode status = U_ZERO_ERROR;
    // The language is both the thing named and the language of the answer, so "de" gives
    // "Deutsch". On failure the code itself serves as the name.
    const int32_t length = uloc_getDisplayLanguage(language.c_str(), language.c_str(), name, 256, &status);
    if (U_FAILURE(status) || length <= 0) return language;
    return Utf16ToUtf8(name, length);
}

// The C library's definition when the locale is installed, else ICU's data.
std::string DecimalSeparatorOf(const std::string& posixName, const std::string& icuLocale) {
    if (!posixName.empty()) {
        if (locale_t numeric = newlocale(LC_NUMERIC_MASK, posixName.c_str(), locale_t(0))) {
            // Copied into a string before freelocale, because the returned pointer belongs to the
            // locale object.
            std::string radix = nl_langinfo_l(RADIXCHAR, numeric);
            freelocale(numeric);
            // Only a single ASCII character is taken: other bytes are in the locale's own
            // character set, which need not be UTF-8. Anything else falls through to ICU.
            if (radix.size() == 1 && static_cast<unsigned char>(radix[0]) < 0x80) return radix;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, icuLocale.c_str(), nullptr, &status);
    std::string separator;
    if (U_SUCCESS(status)) {
        UChar symbol[8];
        const int32_t length = unum_getSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL, symbol, 8, &status);
        if (U_SUCCESS(status) && length > 0) separator = Utf16ToUtf8(symbol, length);
    }
    unum_close(format);
    return separator.empty() ? "." : separator;
}

bool IsCLocale(const std::string& name) {
    const std::string base = name.substr(0, name.find_first_of(".@"));
    return base.empty() || base == "C" || base == "POSIX";
}

// POSIX precedence: LC_ALL, then the category, then LANG; empty values count as unset.
std::string EnvironmentLocaleName(const char* category) {
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        // With LC_ALL set but empty and LANG=de_DE.UTF-8, the category is tried next and then LANG
        // gives the name.
        if (value && *value) return value;
    }
    return {};
}

std::mutex gMutex;
// Guarded by gMutex; holds nothing until the first GetUserLocale or SetUserLocale.
std::optional<UserLocale> gCaptured;

}  // namespace

UserLocale UserLocaleFromName(const std::string& posixName) {
    std::string language, territory;
    SplitPosixName(posixName, language, territory);
    // Must come before the ICU name is built, since the country code and the language id both
    // depend on the territory.
    if (territory.empty()) territory = LikelyTerritory(language);
    const std::string icuLocale = territory.empty() ? language : language + "_" + territory;

    UserLocale locale;
    locale.CountryCode = CountryCodeOf(territory);
    locale.LanguageId = LanguageIdOf(icuLocale, language);
    locale.NativeLanguageName = NativeLanguageNameOf(language);
    // For the C locale the name is passed empty, which skips the C library and takes the separator
    // from ICU's en_US data, in line with the other fields.
    locale.DecimalSeparator = DecimalSeparatorOf(IsCLocale(posixName) ? std::string() : posixName, icuLocale);
    return locale;
}

UserLocale GetUserLocale() {
    // Held during the whole capture, so threads calling at the same time do not both compute it.
    // The result is returned as a copy, which stays valid if SetUserLocale runs later.
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gCaptured) {
        UserLocale captured = UserLocaleFromName(EnvironmentLocaleName("LC_MONETARY"));
        // Only the separator follows LC_NUMERIC; the other fields follow LC_MONETARY. With
        // LC_MONETARY=de_DE, LC_NUMERIC=en_US and LC_ALL unset, the country code is 49 and the
        // separator ".".
        captured.DecimalSeparator = UserLocaleFromName(EnvironmentLocaleName("LC_NUMERIC")).DecimalSeparator;
        gCaptured = captured;
    }
    return *gCaptured;
}

void SetUserLocale(const UserLocale& locale) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Set before the first GetUserLocale, this value also keeps the environment from being read at
    // all.
    gCaptured = locale;
}

}  // namespace rtl

#pragma once
// The user's regional settings as the programs read them: the country, the
// language and the decimal separator of the user-default locale, as texts in
// the form the operating system's locale information gives them.
//
// They come from the process locale named by the environment (LC_ALL, then
// LC_MONETARY for the country and language or LC_NUMERIC for the decimal
// separator, then LANG; for example "de_AT.UTF-8"). The C and POSIX locales,
// and no locale at all, count as English (United States). A locale without a
// territory ("fr") takes the territory ICU names as the likely one ("FR").
//
// The settings are captured once, on first use, and kept for the run; tests and
// tools replace them with SetUserLocale. Every call may come from any thread.
#include <string>

namespace rtl {

struct UserLocale {
    // International dialling code of the territory as decimal text ("1", "49",
    // "353"); Canada is "2". Empty when the territory is not known.
    std::string CountryCode;
    // Language identifier as four hexadecimal digits, sub-language first
    // ("0409" English (United States), "0C07" German (Austria)); "0000" when
    // the language has no identifier.
    std::string LanguageId;
    // The language's name in that language, UTF-8 ("Deutsch", "Nederlands").
    std::string NativeLanguageName;
    // UTF-8, one character: "." or "," for nearly every locale.
    std::string DecimalSeparator;
};

// The settings of the named POSIX locale ("", "C" and "POSIX" give en_US).
// Codeset and modifier ("de_DE.UTF-8@euro") are ignored.
UserLocale UserLocaleFromName(const std::string& posixName);

// The captured settings (captured from the environment on the first call).
UserLocale GetUserLocale();
// Replaces the captured settings for the rest of the run (or until the next call).
void SetUserLocale(const UserLocale& locale);

}  // namespace rtl

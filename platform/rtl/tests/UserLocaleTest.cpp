/*
 * Checks how a locale name becomes a country code, language id, native language name and decimal
 * separator, and how the process-wide settings are taken from the environment. The name conversion
 * runs directly from a table. The settings are shared state that the first GetUserLocale call
 * fixes, so the capture cases need separate processes, and the test that replaces the settings
 * puts the old ones back.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/rtl/UserLocale.h"

using namespace rtl;

TEST(UserLocale, SettingsOfNamedLocales) {
    // An encoding or @ suffix does not change the result. The separator follows the territory and
    // not just the language: de_DE has a comma, de_CH a dot. For en_AQ the country is empty and
    // the language id falls back to 0009.
    const struct {
        const char* name;
        const char *country, *languageId, *native, *separator;
    } cases[] = {
        {"en_US.UTF-8", "1", "0409", "English", "."},
        {"en_CA.UTF-8", "2", "1009", "English", "."},
        {"en_GB", "44", "0809", "English", "."},
        {"en_IE.UTF-8", "353", "1809", "English", "."},
        {"en_IN.UTF-8", "91", "4009", "English", "."},
        {"de_DE.UTF-8", "49", "0407", "Deutsch", ","},
        {"de_AT.UTF-8@euro", "43", "0C07", "Deutsch", ","},
        {"de_CH.UTF-8", "41", "0807", "Deutsch", "."},
        {"es_ES.UTF-8", "34", "0C0A", "español", ","},
        {"es_MX.UTF-8", "52", "080A", "español", "."},
        {"fr_FR.UTF-8", "33", "040C", "français", ","},
        {"it_IT.UTF-8", "39", "0410", "italiano", ","},
        {"tr_TR.UTF-8", "90", "041F", "Türkçe", ","},
        {"nl_NL.UTF-8", "31", "0413", "Nederlands", ","},
        // The C locale, and no locale at all, count as English (United States).
        {"C", "1", "0409", "English", "."},
        {"C.UTF-8", "1", "0409", "English", "."},
        {"POSIX", "1", "0409", "English", "."},
        {"", "1", "0409", "English", "."},
        // No territory: the likely one.
        {"fr", "33", "040C", "français", ","},
        {"de.UTF-8", "49", "0407", "Deutsch", ","},
        // A territory without a dialling code in the table.
        {"en_AQ", "", "0009", "English", "."},
    };
    for (const auto& c : cases) {
        const UserLocale locale = UserLocaleFromName(c.name);
        EXPECT_EQ(locale.CountryCode, c.country) << c.name;
        EXPECT_EQ(locale.LanguageId, c.languageId) << c.name;
        EXPECT_EQ(locale.NativeLanguageName, c.native) << c.name;
        EXPECT_EQ(locale.DecimalSeparator, c.separator) << c.name;
    }
}

// Capture happens once per process, so each case runs in a fresh child process.
TEST(UserLocale, CapturedFromTheEnvironmentOnce) {
    // The threadsafe style runs the test binary anew for each child; a plain fork would inherit
    // settings this process had already captured.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null argument removes the variable, while "" sets it to an empty value; the cases below
    // use both.
    auto captured = [](const char* all, const char* monetary, const char* numeric, const char* lang) {
        auto set = [](const char* variable, const char* value) {
            if (value) setenv(variable, value, 1);
            else unsetenv(variable);
        };
        set("LC_ALL", all);
        set("LC_MONETARY", monetary);
        set("LC_NUMERIC", numeric);
        set("LANG", lang);
        const UserLocale first = GetUserLocale();
        setenv("LC_ALL", "tr_TR.UTF-8", 1);  // not seen any more
        const UserLocale later = GetUserLocale();
        const bool same = first.CountryCode == later.CountryCode && first.LanguageId == later.LanguageId;
        // EXPECT_EXIT matches its pattern against the child's stderr, so the result is printed
        // there.
        std::fprintf(stderr, "%s %s %s %s", first.CountryCode.c_str(), first.LanguageId.c_str(),
                     first.DecimalSeparator.c_str(), same ? "kept" : "changed");
        std::exit(0);
    };
    EXPECT_EXIT(captured(nullptr, nullptr, nullptr, "de_AT.UTF-8"), testing::ExitedWithCode(0), "^43 0C07 , kept$");
    // LC_ALL overrides the three others.
    EXPECT_EXIT(captured("fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "it_IT.UTF-8"), testing::ExitedWithCode(0),
                "^33 040C , kept$");
    // Without LC_ALL the parts come from different variables: country and language from
    // LC_MONETARY (41, 0807), the separator from LC_NUMERIC. The comma is the French one, as de_CH
    // has a dot.
    EXPECT_EXIT(captured(nullptr, "de_CH.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8"), testing::ExitedWithCode(0),
                "^41 0807 , kept$");
    // Empty variables count as unset, which leaves the English (United States) settings.
    EXPECT_EXIT(captured("", "", nullptr, nullptr), testing::ExitedWithCode(0), "^1 0409 \\. kept$");
}

TEST(UserLocale, SetReplacesTheCapturedSettings) {
    const UserLocale saved = GetUserLocale();
    SetUserLocale(UserLocale{"49", "0407", "Deutsch", ","});
    EXPECT_EQ(GetUserLocale().CountryCode, "49");
    EXPECT_EQ(GetUserLocale().DecimalSeparator, ",");
    // Later tests in this process read the same settings, so the replacement must not stay.
    SetUserLocale(saved);
    EXPECT_EQ(GetUserLocale().LanguageId, saved.LanguageId);
}

/*
 * Checks the date, time, number and currency settings that a locale ID yields, and the way an
 * engine's current settings are switched and put back. The first two tests call
 * GetDefaultLocaleSettings directly, for locale 0, two real locales and an unknown one. The last
 * goes through an engine and holds its locale lock from before the settings are saved until after
 * they are restored.
 */
#include "engine/core/locales/LocaleSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/core/engine/EngineInstance.h"

namespace {

using quarry::TLocaleSettings;

TEST(LocaleSettingsTest, AnsiStandardHasFixedValues) {
    TLocaleSettings s;
    quarry::GetDefaultLocaleSettings(0, s);
    EXPECT_EQ(s.CurrencyString, "");
    EXPECT_EQ(s.CurrencyFormat, 0);
    EXPECT_EQ(s.NegCurrFormat, 0);
    EXPECT_EQ(s.ThousandSeparator, ',');
    EXPECT_EQ(s.DecimalSeparator, '.');
    EXPECT_EQ(s.CurrencyDecimals, 2);
    EXPECT_EQ(s.DateSeparator, '-');
    EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
    EXPECT_EQ(s.TimeSeparator, ':');
    EXPECT_EQ(s.TimeAMString, "AM");
    EXPECT_EQ(s.TimePMString, "PM");
    EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
    // The name arrays count from 0: January is month 0 and December 11, Sunday is day 0 and
    // Saturday 6.
    EXPECT_EQ(s.ShortMonthNames[0], "Jan");
    EXPECT_EQ(s.LongMonthNames[11], "December");
    EXPECT_EQ(s.ShortDayNames[0], "Sun");
    EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST(LocaleSettingsTest, LocalesGiveTheirOwnValues) {
    TLocaleSettings us;
    quarry::GetDefaultLocaleSettings(0x0409, us);  // 12-hour clock without a leading zero
    EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
    EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(us.DateSeparator, '/');
    EXPECT_EQ(us.CurrencyString, "$");
    EXPECT_EQ(us.CurrencyDecimals, 2);
    EXPECT_EQ(us.LongDayNames[0], "Sunday");
    EXPECT_EQ(us.LongDayNames[1], "Monday");
    EXPECT_EQ(us.ShortDayNames[6], "Sat");

    TLocaleSettings de;
    quarry::GetDefaultLocaleSettings(0x0407, de);
    EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(de.DecimalSeparator, ',');
    EXPECT_EQ(de.ThousandSeparator, '.');
    EXPECT_EQ(de.CurrencyFormat, 3);
    EXPECT_EQ(de.NegCurrFormat, 8);
    // The name is in a single-byte character set, with 0xE4 for the umlaut. The escape ends at the
    // r because that is not a hex digit; before a letter from a to f the literal would have to be
    // split.
    EXPECT_EQ(de.LongMonthNames[2], "M\xE4rz");
    EXPECT_EQ(de.LongDayNames[0], "Sonntag");

    TLocaleSettings unknown;
    quarry::GetDefaultLocaleSettings(0x1234, unknown);  // every value falls back
    EXPECT_EQ(unknown.CurrencyString, "$");
    EXPECT_EQ(unknown.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(unknown.LongDateFormat, "dddd, MMMM dd, yyyy");
    EXPECT_EQ(unknown.DateSeparator, '/');
    // The fallback is not simply the 0x0409 locale: the currency sign and short date agree with
    // it, but the decimals are 0 and not 2.
    EXPECT_EQ(unknown.CurrencyDecimals, 0);
    EXPECT_EQ(unknown.LongTimeFormat, "h:mm:ss AMPM");
    EXPECT_EQ(unknown.LongMonthNames[0], "January");
}

// The table upgrade's pattern: switch to an old table's locale, convert, and
// restore the saved settings even when the conversion fails.
TEST(LocaleSettingsTest, EngineSwitchesAndRestoresProcessSettings) {
    quarry::TQuarryEngineInstance instance;
    quarry::TDataEngine& engine = instance.Engine();
    TLocaleSettings saved;
    engine.GetLocaleSettings(saved);
    try {
        engine.LockLocaleSettings();
        TLocaleSettings saveDuring;
        // Read again under the lock, so that the values put back later are those in force when the
        // switch began.
        engine.GetLocaleSettings(saveDuring);
        TLocaleSettings german;
        engine.GetDefaultLocaleSettings(0x0407, german);
        engine.SetLocaleSettings(german);
        TLocaleSettings current;
        engine.GetLocaleSettings(current);
        // EXPECT and not ASSERT: a failed ASSERT would return from the test here, past the catch
        // block, with the German settings in place and the lock held.
        EXPECT_EQ(current, german);
        try {
            throw std::runtime_error("conversion failed");
        } catch (...) {
            // The settings go back before the lock is released, so the next holder does not find
            // the German ones. Rethrowing then lets the caller see the failure.
            engine.SetLocaleSettings(saveDuring);
            engine.UnlockLocaleSettings();
            throw;
        }
    } catch (const std::runtime_error&) {
    }
    TLocaleSettings after;
    engine.GetLocaleSettings(after);
    EXPECT_EQ(after, saved);
    EXPECT_TRUE(engine.LocaleSection().TryEnter());  // released
    engine.LocaleSection().Leave();
}

}  // namespace

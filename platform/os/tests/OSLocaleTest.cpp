/*
 * Checks text comparison, case mapping, locale data and code page conversion, partly against
 * tables of expected results and partly by asking two functions the same question and requiring
 * one answer. Texts are bytes in an ANSI code page that is set for the whole process, so what a
 * byte such as \xE9 means depends on the page installed at that moment. The tests expect to start
 * under windows-1252, and those that switch pages go back to it at their end. For ASCII texts ICU
 * itself is called as the reference.
 */
#include "platform/os/OSLocale.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/AnsiCodePage.h"
#include "platform/os/AnsiCodePageTable.h"

namespace {

constexpr int32_t kEnglishUS = 0x0409;
constexpr int32_t kGerman = 0x0407;
constexpr int32_t kSwedish = 0x041D;
constexpr int32_t kDanish = 0x0406;
// The low ten bits of a locale number hold the language and the bits above them the variant.
// 0x040A and 0x0C0A are both language 0x0A, with variants 1 and 3, which is why they can sort "ch"
// differently.
constexpr int32_t kSpanishTraditional = 0x040A;
constexpr int32_t kSpanishModern = 0x0C0A;
constexpr int32_t kTurkish = 0x041F;

// One comparison and its result. Each row is also run with the texts swapped, so a rule needs to
// be listed in one direction only.
struct CompareCase {
    int32_t Locale;
    const char* S1;
    const char* S2;
    bool CaseInsensitive;
    // The greatest number of characters to compare, with 0 meaning the whole texts. "ab" against
    // "abc" is equal at 2, but at 3 the shorter text has run out and sorts first.
    uint32_t Partial;
    // Exactly -1, 0 or 1, not just a sign, since the checks compare for equality.
    int Expected;
};

// Texts are windows-1252: \xE9 e acute, \xFC u umlaut, \xD6 O umlaut, \xC5 A ring...
const CompareCase kCompareCases[] = {
    // Locale 0: unsigned bytes, upper-cased first when case is ignored.
    {0, "abc", "ABC", true, 0, 0},
    {0, "abc", "ABC", false, 0, 1},
    {0, "B", "a", false, 0, -1},
    {0, "ab", "abc", true, 0, -1},
    {0, "abc", "ab", false, 0, 1},
    {0, "", "", false, 0, 0},
    {0, "\xE9t\xE9", "\xC9T\xC9", true, 0, 0},  // the code page's letters too
    {0, "z", "\xE9", false, 0, -1},
    {0, "abX", "abY", false, 2, 0},
    {0, "ab", "abc", false, 2, 0},
    {0, "ab", "abc", false, 3, -1},
    {0, "a", "abc", false, 3, -1},  // stops at the shorter string's end
    // English: accents never count, case only when asked, punctuation counts.
    {kEnglishUS, "r\xE9sum\xE9", "resume", false, 0, 0},
    {kEnglishUS, "Resume", "resume", true, 0, 0},
    {kEnglishUS, "Resume", "resume", false, 0, 1},
    {kEnglishUS, "a", "B", false, 0, -1},
    {kEnglishUS, "co-op", "coop", true, 0, -1},
    {kEnglishUS, "co-op", "co-op", true, 0, 0},
    {kEnglishUS, "$5", "5", true, 0, -1},
    {kEnglishUS, "\xD6l", "Zebra", true, 0, -1},
    {kEnglishUS, "abX", "abY", true, 2, 0},
    {kEnglishUS, "ab", "abc", true, 2, 0},
    {kEnglishUS, "ab", "abc", true, 3, -1},
    {kEnglishUS, "APPLE", "apples", true, 0, -1},
    // German: u umlaut is u with a mark; the phone book spells it ue.
    {kGerman, "M\xFCller", "Muller", true, 0, 0},
    {kGerman, "M\xFCller", "Mueller", true, 0, 1},
    {os::kLocaleGermanPhoneBook, "M\xFCller", "Mueller", true, 0, 0},
    {os::kLocaleGermanPhoneBook, "M\xFCller", "Muller", true, 0, -1},
    // Nordic letters are letters of their own, after Z.
    {kSwedish, "\xD6l", "Zebra", true, 0, 1},
    {kSwedish, "\xC5", "Z", true, 0, 1},
    {kSwedish, "\xC5", "\xC4", true, 0, -1},
    {kSwedish, "\xF6", "o", true, 0, 1},
    {kDanish, "\xC6" "ble", "Zebra", true, 0, 1},
    {kDanish, "\xD8", "\xC5", true, 0, -1},
    {kDanish, "Aarhus", "Zebra", true, 0, 1},
    // Spanish: the traditional order keeps ch as a letter after c.
    {kSpanishTraditional, "chico", "cuna", true, 0, 1},
    {kSpanishModern, "chico", "cuna", true, 0, -1},
};

TEST(OSLocaleTest, ComparesByLocaleTable) {
    for (const auto& c : kCompareCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Locale << " '" << c.S1 << "' '" << c.S2 << "' ci "
                                        << c.CaseInsensitive << " P " << std::dec << c.Partial);
        // The locale decides even for plain letters: under locale 0, "B" (0x42) comes before "a"
        // (0x61) by byte value, while English puts "a" before "B" by alphabet.
        EXPECT_EQ(os::LocaleCompareStr(c.Locale, c.S1, c.S2, c.CaseInsensitive, c.Partial), c.Expected);
        // A sort needs an order that reverses when its arguments do, so "co-op" against "coop"
        // giving -1 means the swapped call must give 1.
        EXPECT_EQ(os::LocaleCompareStr(c.Locale, c.S2, c.S1, c.CaseInsensitive, c.Partial), -c.Expected);
        EXPECT_EQ(os::LocaleCompareText(c.Locale, c.S1, c.S2, c.CaseInsensitive, c.Partial), c.Expected);
    }
}

// Texts longer than the conversion's stack buffer, ASCII and not.
TEST(OSLocaleTest, ComparesLongTexts) {
    // The texts are equal up to their last character, so a comparison that cut them at some buffer
    // size would report 0 instead of -1.
    std::string a(600, 'x'), b(600, 'x');
    b.back() = 'y';
    EXPECT_EQ(os::LocaleCompareStr(kEnglishUS, a.c_str(), b.c_str(), true), -1);
    // An accented e against a capital E is equal here, because English ignores the accent and the
    // call ignores case. The last character still decides, now with a text that is no longer pure
    // ASCII.
    a.front() = '\xE9';
    b.front() = 'E';
    EXPECT_EQ(os::LocaleCompareStr(kEnglishUS, a.c_str(), b.c_str(), true), -1);
    // 599 characters leave out the final x and y, the only difference left.
    EXPECT_EQ(os::LocaleCompareStr(kEnglishUS, a.c_str(), b.c_str(), true, 599), 0);
    // Now case counts and the final letters are again left out, so the first letters decide: the
    // capital E in b sorts after the small accented e in a.
    EXPECT_EQ(os::LocaleCompareStr(kEnglishUS, b.c_str(), a.c_str(), false, 599), 1);
}

// ASCII texts are compared by table where the locale allows it: the answer must
// stay ICU's own, for locales with and without tailorings of ASCII letters
// (Spanish "ch", Danish capitals first), with control characters that ICU ignores.
TEST(OSLocaleTest, AsciiTextsCompareAsIcuDoes) {
    // The escape \x01 ends at the underscore because that is no hex digit; a letter from a to f or
    // a digit there would be taken into the number.
    const char letters[] = "aAbBcChHlLzZ09 -.,'~\x01_";
    // A fixed seed gives the same 400 texts on each run, so a failure can be repeated.
    uint32_t x = 12345;
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        x = x * 1103515245u + 12345u;
        // Lengths run from 1 to 6. The upper bits are used because the low bits of such a
        // generator repeat after very few steps.
        std::string text(1 + (x >> 16) % 6, ' ');
        for (char& c : text) {
            x = x * 1103515245u + 12345u;
            // Subtracting 1 keeps the literal's terminating zero out of the texts. A zero inside a
            // text would end it early for c_str(), while ICU is given the full size.
            c = letters[(x >> 16) % (sizeof(letters) - 1)];
        }
        texts.push_back(text);
    }
    for (int32_t locale : {kEnglishUS, kGerman, kSwedish, kDanish, kSpanishTraditional, kTurkish}) {
        char name[ULOC_FULLNAME_CAPACITY];
        UErrorCode status = U_ZERO_ERROR;
        uloc_getLocaleForLCID(uint32_t(locale), name, sizeof(name), &status);
        ASSERT_TRUE(U_SUCCESS(status)) << locale;
        for (bool caseInsensitive : {false, true}) {
            // ICU calls do nothing when handed a status that already holds a failure, so each
            // collator starts from a fresh one.
            status = U_ZERO_ERROR;
            UCollator* collator = ucol_open(name, &status);
            ASSERT_TRUE(U_SUCCESS(status)) << name;
            // Primary strength ignores accents and case alike. The case level set next brings back
            // case alone, so capitals can count while accents still do not.
            ucol_setStrength(collator, UCOL_PRIMARY);
            ucol_setAttribute(collator, UCOL_CASE_LEVEL, caseInsensitive ? UCOL_OFF : UCOL_ON, &status);
            // Makes spaces and punctuation count like other characters, as the table above expects
            // of "co-op" and "coop".
            ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
            // Each text meets itself and up to 19 followers. The pair with itself covers equality,
            // and the window keeps the work far below comparing all 400 with one another.
            for (size_t i = 0; i + 1 < texts.size(); ++i)
                for (size_t j = i; j < i + 20 && j < texts.size(); ++j) {
                    UErrorCode s = U_ZERO_ERROR;
                    // ASCII bytes are the same in UTF-8 and in the code page, so the texts can go
                    // to ICU without conversion.
                    UCollationResult r = ucol_strcollUTF8(collator, texts[i].data(), int32_t(texts[i].size()),
                                                          texts[j].data(), int32_t(texts[j].size()), &s);
                    const int expected = r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
                    ASSERT_EQ(os::LocaleCompareStr(locale, texts[i].c_str(), texts[j].c_str(), caseInsensitive),
                              expected)
                        << name << " ci " << caseInsensitive << " '" << texts[i] << "' '" << texts[j] << "'";
                    ASSERT_EQ(os::LocaleCompareText(locale, texts[i], texts[j], caseInsensitive), expected);
                }
            ucol_close(collator);
        }
    }
}

TEST(OSLocaleTest, CharacterCompareAgreesWithStringCompare) {
    for (int32_t locale : {0, kEnglishUS, kSwedish, os::kLocaleGermanPhoneBook}) {
        // Mismatches are counted rather than checked one by one, so a broken table gives one
        // failure per locale and not up to 65025.
        int mismatches = 0;
        // Starts at 1 because a zero byte would make an empty string for LocaleCompareStr, which
        // is a different question from comparing two characters.
        for (int a = 1; a < 256; ++a) {
            for (int b = 1; b < 256; ++b) {
                char s1[2] = {char(a), 0}, s2[2] = {char(b), 0};
                if (os::LocaleCompareChar(locale, char(a), char(b)) != os::LocaleCompareStr(locale, s1, s2, false))
                    ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << std::hex << locale;
    }
    EXPECT_EQ(os::LocaleCompareChar(kEnglishUS, 'a', 'A'), -1);
    EXPECT_EQ(os::LocaleCompareChar(kEnglishUS, 'a', '\xE1'), 0);
    EXPECT_EQ(os::LocaleCompareChar(kEnglishUS, 'B', 'a'), 1);
    EXPECT_EQ(os::LocaleCompareChar(0, 'B', 'a'), -1);
    EXPECT_EQ(os::LocaleCompareChar(0, '\xE9', 'z'), 1);
}

TEST(OSLocaleTest, CaseMappingKeepsLengthAndTheCodePage) {
    // The literal is split after \xDF because the following e is a hex digit and would otherwise
    // become part of the escape.
    char text[] = "stra\xDF" "e \xE9t\xE9 \xFF \xB5 abc";
    os::LocaleUpperCase(0, text);
    // Mapping happens in place, so a letter may only become another single byte of the page. \xFF
    // does have a capital in windows-1252, at the distant position \x9F, so adding a fixed offset
    // would not do.
    EXPECT_STREQ(text, "STRA\xDF" "E \xC9T\xC9 \x9F \xB5 ABC");  // sharp s and micro sign have no capital here
    os::LocaleLowerCase(0, text);
    EXPECT_STREQ(text, "stra\xDF" "e \xE9t\xE9 \xFF \xB5 abc");

    std::string turkish = "istanbul";
    os::LocaleUpperCase(kTurkish, turkish);
    EXPECT_EQ(turkish, "ISTANBUL");  // dotted capital I is not in windows-1252
    ASSERT_TRUE(os::SetAnsiCodePage("windows-1254"));
    turkish = "istanbul";
    os::LocaleUpperCase(kTurkish, turkish);
    EXPECT_EQ(turkish, "\xDDSTANBUL");
    EXPECT_EQ(os::LocaleLowerChar(kTurkish, 'I'), '\xFD');
    EXPECT_EQ(os::LocaleUpperChar(kEnglishUS, 'i'), 'I');
    ASSERT_TRUE(os::SetAnsiCodePage("windows-1252"));
    EXPECT_EQ(os::LocaleUpperChar(kTurkish, 'i'), 'I');
    EXPECT_EQ(os::LocaleUpperChar(kGerman, '\xFC'), '\xDC');
}

TEST(OSLocaleTest, CompareNamesIgnoresCaseOnly) {
    EXPECT_EQ(os::CompareNames("Customer.DAT", "customer.dat"), 0);
    EXPECT_EQ(os::CompareNames("a", "B"), -1);
    EXPECT_EQ(os::CompareNames("B", "a"), 1);
    // Accents count between names, unlike in the English comparison above, where these two words
    // are equal.
    EXPECT_NE(os::CompareNames("resume", "r\xE9sum\xE9"), 0);
    EXPECT_EQ(os::CompareNames("", ""), 0);
    EXPECT_EQ(os::CompareNames("ab", "abc"), -1);
    EXPECT_EQ(os::CompareUserText("abc", "ABC"), -1);
    EXPECT_EQ(os::CompareUserText("abc", "abc"), 0);
}

TEST(OSLocaleTest, SameNamesAgreesWithCompareNames) {
    // The quick answer for plain names, and the collator's for the rest.
    const std::pair<const char*, const char*> pairs[] = {
        {"Amount", "amount"}, {"Amount", "Amounts"}, {"a_1", "A_1"}, {"a_1", "a_2"},   {"", ""},
        {"", "a"},            {"id", "ID."},         {"ORDER", "or"}, {"Customer.DAT", "customer.dat"},
        {"resume", "r\xE9sum\xE9"},                 {"\xE9t\xE9", "\xC9T\xC9"},   {"x y", "X Y"},
    };
    // Only equality is compared, since SameNames gives no order. Agreement alone would also hold
    // if both functions were wrong in the same way, so the two checks after the loop fix the
    // answer itself.
    for (auto [a, b] : pairs) EXPECT_EQ(os::SameNames(a, b), os::CompareNames(a, b) == 0) << a << " / " << b;
    EXPECT_TRUE(os::SameNames("PAYEE", "payee"));
    EXPECT_FALSE(os::SameNames("payee", "payees"));
}

TEST(OSLocaleTest, IdentifiersAndInstalledLocales) {
    // The sort number goes above the low 16 bits: 1 shifted left by 16, joined with 0x0407, is
    // 0x10407. In the same way sublanguage 1 shifted by 10, joined with language 7, is 0x0407.
    EXPECT_EQ(os::MakeLCID(0x0407, 1), 0x10407u);
    EXPECT_EQ(os::MakeLangID(7, 1), 0x0407u);
    EXPECT_EQ(os::PrimaryLangID(0x0C0A), 0x0A);
    EXPECT_EQ(os::SubLangID(0x0C0A), 3);

    EXPECT_TRUE(os::IsLocaleInstalled(kEnglishUS));
    EXPECT_TRUE(os::IsLocaleInstalled(os::kLocaleGermanPhoneBook));
    EXPECT_FALSE(os::IsLocaleInstalled(0));
    EXPECT_FALSE(os::IsLocaleInstalled(0x0009));  // a language without a country
    EXPECT_FALSE(os::IsLocaleInstalled(0x1234));
    EXPECT_FALSE(os::IsLocaleInstalled(-1));

    std::vector<int32_t> locales = os::EnumSystemLocales();
    EXPECT_TRUE(std::is_sorted(locales.begin(), locales.end()));
    // In a sorted list equal numbers stand side by side, so this finds any duplicate. The binary
    // searches below rely on the sorting too.
    EXPECT_EQ(std::adjacent_find(locales.begin(), locales.end()), locales.end());
    for (int32_t id : {kEnglishUS, kGerman, kSwedish, kDanish, kSpanishTraditional, kSpanishModern})
        EXPECT_TRUE(std::binary_search(locales.begin(), locales.end(), id)) << std::hex << id;
    for (int32_t id : locales) {
        // Listed numbers stay within 16 bits and so carry no sort number.
        EXPECT_LT(id, 0x10000);
        EXPECT_TRUE(os::IsLocaleInstalled(id));
    }
}

TEST(OSLocaleTest, LocaleInfoValues) {
    using os::TLocaleInfo;
    struct Case {
        int32_t Locale;
        TLocaleInfo Item;
        // Picks a month from 1 to 12 or a day from 1, Monday, to 7, Sunday. Month 13 gives an
        // empty text, and items without a list pass 0.
        int Index;
        const char* Expected;
    };
    // Numeric settings come back as text too, such as "2" for the currency digits. Texts are in
    // the current code page, so the German currency symbol is the byte \x80 only under
    // windows-1252.
    const Case cases[] = {
        {kEnglishUS, TLocaleInfo::LanguageName, 0, "English (United States)"},
        {kEnglishUS, TLocaleInfo::AbbrevLanguageName, 0, "ENU"},
        {kEnglishUS, TLocaleInfo::CurrencySymbol, 0, "$"},
        {kEnglishUS, TLocaleInfo::CurrencyFormat, 0, "0"},
        {kEnglishUS, TLocaleInfo::CurrencyDigits, 0, "2"},
        {kEnglishUS, TLocaleInfo::DecimalSeparator, 0, "."},
        {kEnglishUS, TLocaleInfo::ThousandSeparator, 0, ","},
        {kEnglishUS, TLocaleInfo::DateSeparator, 0, "/"},
        {kEnglishUS, TLocaleInfo::ShortDate, 0, "M/d/yyyy"},
        {kEnglishUS, TLocaleInfo::LongDate, 0, "dddd, MMMM d, yyyy"},
        {kEnglishUS, TLocaleInfo::TimeSeparator, 0, ":"},
        {kEnglishUS, TLocaleInfo::TimeFormat, 0, "0"},
        {kEnglishUS, TLocaleInfo::TimeLeadingZero, 0, "0"},
        {kEnglishUS, TLocaleInfo::AMString, 0, "AM"},
        {kEnglishUS, TLocaleInfo::PMString, 0, "PM"},
        {kEnglishUS, TLocaleInfo::MonthName, 1, "January"},
        {kEnglishUS, TLocaleInfo::AbbrevMonthName, 12, "Dec"},
        {kEnglishUS, TLocaleInfo::DayName, 1, "Monday"},
        {kEnglishUS, TLocaleInfo::DayName, 7, "Sunday"},
        {kEnglishUS, TLocaleInfo::AbbrevDayName, 6, "Sat"},
        {kEnglishUS, TLocaleInfo::MonthName, 13, ""},
        {kGerman, TLocaleInfo::LanguageName, 0, "German (Germany)"},
        {kGerman, TLocaleInfo::AbbrevLanguageName, 0, "DEU"},
        {kGerman, TLocaleInfo::CurrencySymbol, 0, "\x80"},
        {kGerman, TLocaleInfo::CurrencyFormat, 0, "3"},
        {kGerman, TLocaleInfo::NegCurrencyFormat, 0, "8"},
        {kGerman, TLocaleInfo::DecimalSeparator, 0, ","},
        {kGerman, TLocaleInfo::ThousandSeparator, 0, "."},
        {kGerman, TLocaleInfo::DateSeparator, 0, "."},
        {kGerman, TLocaleInfo::ShortDate, 0, "dd.MM.yyyy"},
        {kGerman, TLocaleInfo::TimeFormat, 0, "1"},
        {kGerman, TLocaleInfo::TimeLeadingZero, 0, "1"},
        {kGerman, TLocaleInfo::MonthName, 3, "M\xE4rz"},
        {kSwedish, TLocaleInfo::AbbrevLanguageName, 0, "SVE"},
        {0x1234, TLocaleInfo::LanguageName, 0, ""},
        {0, TLocaleInfo::LanguageName, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Locale << " item " << int(c.Item) << " index "
                                        << c.Index);
        EXPECT_EQ(os::GetLocaleInfo(c.Locale, c.Item, c.Index), c.Expected);
    }
    // Every listed locale has both names.
    for (int32_t id : os::EnumSystemLocales()) {
        EXPECT_EQ(os::GetLocaleInfo(id, TLocaleInfo::AbbrevLanguageName).size(), 3u) << std::hex << id;
        EXPECT_FALSE(os::GetLocaleInfo(id, TLocaleInfo::LanguageName).empty()) << std::hex << id;
    }
}

TEST(OSLocaleTest, CollationVersionIdentifiesTheRules) {
    // Locale 0 compares by bytes and has no collation rules to identify, hence 0. Any real locale
    // must give something else, and the same value when asked again.
    EXPECT_EQ(os::LocaleCollationVersion(0), 0u);
    uint32_t english = os::LocaleCollationVersion(kEnglishUS);
    EXPECT_NE(english, 0u);
    EXPECT_EQ(os::LocaleCollationVersion(kEnglishUS), english);
    EXPECT_NE(os::LocaleCollationVersion(os::kLocaleGermanPhoneBook), 0u);
}

TEST(OSLocaleTest, AnsiCodePageConversions) {
    EXPECT_EQ(os::AnsiCodePage(), "windows-1252");
    EXPECT_FALSE(os::SetAnsiCodePage("utf-8"));  // not a single-byte code page
    EXPECT_FALSE(os::SetAnsiCodePage("no-such-code-page"));
    EXPECT_EQ(os::AnsiCodePage(), "windows-1252");
    EXPECT_EQ(os::AnsiToUtf8("\x80 \xE9"), "\u20AC \u00E9");
    EXPECT_EQ(os::Utf8ToAnsi("\u20AC \u00E9 \u4E2D"), "\x80 \xE9 ?");
    EXPECT_EQ(os::Utf8ToAnsi("a\xFF"), "a?");  // malformed UTF-8
    // ASCII text and the ASCII between other characters pass as they are;
    // a lead byte cut short by ASCII stands for one character.
    const std::pair<std::string, std::string> toAnsi[] = {
        {"", ""}, {"plain text 123", "plain text 123"}, {"a\u00E9b\u20ACc", "a\xE9" "b\x80" "c"},
        {"\xC3" "a", "?a"}, {"x\xE2\x82" "y", "x?y"},
    };
    for (const auto& [utf8, ansi] : toAnsi) {
        EXPECT_EQ(os::Utf8ToAnsi(utf8), ansi) << utf8;
        // A character replaced by a question mark is lost, so only texts converted without one can
        // be turned back and compared.
        if (ansi.find('?') == std::string::npos) {
            EXPECT_EQ(os::AnsiToUtf8(ansi), utf8) << utf8;
        }
    }
    EXPECT_EQ(os::AnsiCharToUnicode(0x81), u'\u0081');
    EXPECT_EQ(os::UnicodeToAnsiChar(0x0178), 0x9F);
    // The result is wider than a char so that -1 can mean "not in this page" without clashing with
    // a byte; 0x9F above must likewise arrive as 159 and not as a negative char.
    EXPECT_EQ(os::UnicodeToAnsiChar(0x4E2D), -1);
}

// A code page installed again takes the table built for it the first time (each
// switch used to build and keep another one), and the case tables follow every
// switch, also back to a page seen before.
TEST(OSLocaleTest, CodePageInstalledAgainReusesItsTable) {
    ASSERT_TRUE(os::SetAnsiCodePage("windows-1251"));
    // Keeps the table's address across later switches, so a table must stay alive and in place
    // while another page is current.
    const os::TAnsiCodePageTable* cyrillic = &os::CurrentAnsiCodePageTable();
    EXPECT_EQ(os::LocaleUpperChar(kEnglishUS, '\xB8'), '\xA8');  // small io to capital
    ASSERT_TRUE(os::SetAnsiCodePage("windows-1252"));
    EXPECT_EQ(os::LocaleUpperChar(kEnglishUS, '\xB8'), '\xB8');  // a cedilla has no capital
    ASSERT_TRUE(os::SetAnsiCodePage("windows-1254"));
    const os::TAnsiCodePageTable* turkish = &os::CurrentAnsiCodePageTable();
    EXPECT_EQ(os::LocaleUpperChar(kTurkish, 'i'), '\xDD');
    // Even rounds install windows-1251 and odd ones windows-1254. The last round is 999, so the
    // Turkish page is current when the loop ends and i maps to \xDD again.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(os::SetAnsiCodePage(i % 2 == 0 ? "windows-1251" : "windows-1254"));
        EXPECT_EQ(&os::CurrentAnsiCodePageTable(), i % 2 == 0 ? cyrillic : turkish);
    }
    EXPECT_EQ(os::LocaleUpperChar(kTurkish, 'i'), '\xDD');
    ASSERT_TRUE(os::SetAnsiCodePage("windows-1251"));
    EXPECT_EQ(os::LocaleUpperChar(kEnglishUS, '\xB8'), '\xA8');
    // Two pages must differ in Generation, so that it can tell their tables apart.
    EXPECT_NE(cyrillic->Generation, turkish->Generation);
    ASSERT_TRUE(os::SetAnsiCodePage("windows-1252"));
    EXPECT_EQ(os::LocaleUpperChar(kTurkish, 'i'), 'I');
}

}  // namespace

/*
 * Checks two pattern matchers by tables of text, pattern and expected result. MatchLikePattern
 * knows "%" and "_", takes its escape as a character and can compare by locale. MatchWildcard uses
 * "*" or, in SQL mode, the LIKE wildcards, and takes its escape as a string and case sensitivity
 * as a flag. In both, the pattern must cover the whole text, and many wildcards must not make the
 * run time explode.
 */
#include <gtest/gtest.h>

#include "engine/core/routines/PatternMatch.h"

using quarry::MatchLikePattern;
using quarry::MatchWildcard;

// An escape of 0 means that there is none. Some rows need the matcher to go back: for "abcbc" and
// "%bc", the first "bc" leaves text over, so "%" has to stretch to the second one. "mississippi"
// holds "ss" twice, so a pattern that asks for it three times fails.
TEST(MatchLikePattern, TableOfPatterns) {
    const struct {
        const char* text;
        const char* pattern;
        char escape;
        bool match;
    } cases[] = {
        {"abc", "a%", 0, true},     {"abc", "%c", 0, true},     {"abc", "a_c", 0, true},
        {"abc", "%", 0, true},      {"abc", "%%", 0, true},     {"ab", "a_c", 0, false},
        {"a", "a%b", 0, false},     {"", "%", 0, true},         {"", "_", 0, false},
        {"", "", 0, true},          {"a", "", 0, false},        {"", "a", 0, false},
        {"abc", "abc", 0, true},    {"abc", "ABC", 0, false},   {"abc", "ab", 0, false},
        {"abc", "_bc", 0, true},    {"abc", "ab_", 0, true},    {"abc", "___", 0, true},
        {"abc", "____", 0, false},  {"abc", "%b%", 0, true},    {"abc", "%_", 0, true},
        {"abc", "_%", 0, true},     {"abc", "%abc%", 0, true},  {"abc", "abc%%", 0, true},
        {"", "%%", 0, true},        {"abcbc", "%bc", 0, true},  {"abcbd", "%bc", 0, false},
        {"aXbXc", "a%b%c", 0, true}, {"mississippi", "%iss%pi", 0, true},
        {"mississippi", "m%ss%ss%", 0, true}, {"mississippi", "m%ss%ss%ss%", 0, false},
        // Escapes: the character after the escape is literal.
        {"50%", "50\\%", '\\', true},   {"500", "50\\%", '\\', false},
        {"a_c", "a\\_c", '\\', true},   {"abc", "a\\_c", '\\', false},
        {"a\\c", "a\\\\c", '\\', true}, {"10% off", "%\\%%", '\\', true},
        {"10 off", "%\\%%", '\\', false}, {"x%", "%!%", '!', true},
        // Without an escape character the backslash is an ordinary character.
        {"50\\x", "50\\_", 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchLikePattern(0, c.text, c.pattern, c.escape), c.match)
            << "'" << c.text << "' LIKE '" << c.pattern << "'";
}

TEST(MatchLikePattern, LongPatternsStayFast) {
    // A pattern with many "%" against a long text that fails at the very end:
    // exponential backtracking would not finish.
    const std::string text(5000, 'a');
    // The text has no "b", so no way of spreading the "a"s over the wildcards can succeed, and a
    // matcher that tries them all would have to go through every one.
    const std::string pattern = "%a%a%a%a%a%a%a%a%a%a%a%a%b";
    EXPECT_FALSE(MatchLikePattern(0, text.c_str(), pattern.c_str(), 0));
    // The same shape without the final "b" matches, because the last "*" takes what is left.
    EXPECT_TRUE(MatchWildcard(text, "*a*a*a*a*a*a*a*a*a*a*a*", false, "", true));
    EXPECT_FALSE(MatchWildcard(text, "*a*a*a*a*a*a*a*a*a*a*a*b", false, "", true));
}

// The mode decides which characters are special. Outside SQL mode "?" stands for itself, and in
// SQL mode "*" does, so "a*" does not match "abc" there.
TEST(MatchWildcard, TableOfPatterns) {
    const struct {
        const char* text;
        const char* pattern;
        bool sqlMode;
        const char* escape;
        bool caseSensitive;
        bool match;
    } cases[] = {
        {"t1.dat", "*.dat", false, "", false, true},
        {"t1.dat", "T1.DAT", false, "", false, true},
        {"t1.dat", "T1.DAT", false, "", true, false},
        {"t1.dat", "*.idx", false, "", false, false},
        {"t1.dat", "t?.dat", false, "", false, false},  // no single-character wildcard
        {"t?.dat", "t?.dat", false, "", false, true},
        {"", "*", false, "", false, true},
        {"", "", false, "", false, true},
        {"", "a", false, "", false, false},
        {"a", "", false, "", false, false},
        {"", "**", false, "", false, true},
        {"a", "a**", false, "", false, true},
        {"abc", "a*c", false, "", false, true},
        {"abc", "*b*", false, "", false, true},
        {"abc", "*d*", false, "", false, false},
        {"192.168.1.7", "192.168.*", false, "", false, true},
        {"192.168.1.7", "192.168.2.*", false, "", false, false},
        // SQL mode: "%" and "_".
        {"abc", "a_c", true, "", false, true},
        {"abc", "a%", true, "", false, true},
        {"abc", "a*", true, "", false, false},
        {"ab", "a_c", true, "", false, false},
        {"a_c", "a\\_c", true, "\\", false, true},
        {"abc", "a\\_c", true, "\\", false, false},
        {"a*c", "a\\*c", false, "\\", false, true},
        {"abc", "a\\*c", false, "\\", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.text, c.pattern, c.sqlMode, c.escape, c.caseSensitive), c.match)
            << "'" << c.text << "' against '" << c.pattern << "' sql=" << c.sqlMode;
}

TEST(MatchLikePattern, LocaleComparesCharactersIgnoringAccentsButNotCase) {
    const int32_t englishUS = 0x0409;
    // With a locale, the accented letters equal plain "e". With locale 0 the same pair differs,
    // since byte 0xE9 is not "e".
    EXPECT_TRUE(MatchLikePattern(englishUS, "r\xe9sum\xe9", "resume", 0));  // windows-1252 e-acute
    EXPECT_FALSE(MatchLikePattern(0, "r\xe9sum\xe9", "resume", 0));
    EXPECT_FALSE(MatchLikePattern(englishUS, "abc", "ABC", 0));
    // Wildcards keep their meaning when a locale is used for comparing.
    EXPECT_TRUE(MatchLikePattern(englishUS, "abc", "a%", 0));
}

/*
 * Checks MatchWildcard in both its forms: one with the usual * and ? and a flag for ignoring case,
 * the other with caller-chosen wildcard characters and a comparison function. Tables cover the
 * matching rules, and long inputs check that the running time stays bounded.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Wildcard.h"

namespace {

bool Exact(char a, char b) { return a == b; }

TEST(Wildcard, TableOfMasks) {
    // A * takes zero or more characters and a ? exactly one, and the mask must cover the whole
    // text. So "m*iss*pi?" fails: the only "pi" ends the text and leaves nothing for the ?.
    const struct {
        const char* text;
        const char* mask;
        bool ignoreCase;
        bool match;
    } cases[] = {
        {"report.txt", "*.TXT", true, true},
        {"report.txt", "*.TXT", false, false},
        {"abc", "a?c", true, true},
        {"ac", "a?c", true, false},
        {"", "", true, true},
        {"", "*", true, true},
        {"", "?", true, false},
        {"a", "", true, false},
        {"abc", "*", true, true},
        {"abc", "a*", true, true},
        {"abc", "*c", true, true},
        {"abc", "*b*", true, true},
        {"abc", "*d*", true, false},
        {"aXbXc", "a*b*c", true, true},
        {"abcbc", "a*bc", true, true},   // the run must give back what it took
        {"abcbd", "a*bc", true, false},
        {"mississippi", "m*iss*ppi", true, true},
        {"mississippi", "m*iss*pi?", true, false},
        {"x/y.dat", "*.dat", true, true},  // a run crosses path delimiters
        {"\xC3\x84.txt", "\xC3\xA4.txt", true, false},  // only A to Z are folded
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtl::MatchWildcard(c.text, c.mask, c.ignoreCase), c.match) << c.text << " / " << c.mask;
}

TEST(Wildcard, OtherRulesAndEscape) {
    // The members are the run, the single and the escape character. With these rules * is an
    // ordinary character, so "a*" does not match "abc".
    rtl::WildcardRules sql{'%', '_', '\\'};
    EXPECT_TRUE(rtl::MatchWildcard("abc", "a_c", sql, Exact));
    EXPECT_TRUE(rtl::MatchWildcard("abc", "%c", sql, Exact));
    EXPECT_FALSE(rtl::MatchWildcard("abc", "a*", sql, Exact));
    EXPECT_TRUE(rtl::MatchWildcard("a_c", "a\\_c", sql, Exact));
    EXPECT_FALSE(rtl::MatchWildcard("abc", "a\\_c", sql, Exact));
    EXPECT_TRUE(rtl::MatchWildcard("50%", "50\\%", sql, Exact));
    // A '\0' switches that role off, so ? matches only itself.
    rtl::WildcardRules noSingle{'*', '\0', '\0'};
    EXPECT_FALSE(rtl::MatchWildcard("t1.dat", "t?.dat", noSingle, Exact));
    EXPECT_TRUE(rtl::MatchWildcard("t?.dat", "t?.dat", noSingle, Exact));
}

TEST(Wildcard, ManyRunsAgainstLongTextsStayLinear) {
    // A backtracking matcher tries every split of the text among the runs: with
    // these sizes it would not finish within the test's time limit.
    const std::string name = std::string(100, 'a') + ".dat";
    EXPECT_FALSE(rtl::MatchWildcard(name, "*a*a*a*a*a*a*b", true));
    EXPECT_FALSE(rtl::MatchWildcard(name, "*a*a*a*a*a*a*a*.idx", true));
    EXPECT_TRUE(rtl::MatchWildcard(name, "*a*a*a*a*a*a*a*.dat", true));
    const std::string text(20000, 'a');
    // The missing b shows only after the long text has been used up, the worst case for a matcher
    // that retries splits.
    EXPECT_FALSE(rtl::MatchWildcard(text, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", true));
}

}  // namespace

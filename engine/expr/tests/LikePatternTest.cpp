// The evaluator's compiled LIKE patterns against the engine's reference
// matcher: same answer for every text, pattern, escape and locale.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/core/routines/PatternMatch.h"
#include "engine/expr/ExpLikePattern.h"

namespace quarry::detail {
namespace {

constexpr int32_t EnglishUS = 0x0409;
constexpr int32_t German = 0x0407;

// Compiles a new pattern for every call and so bypasses CachedLikePattern; a mismatch reported
// through this helper lies in compiling or matching, not in the cache.
bool Compiled(int32_t locale, const std::string& text, const std::string& pattern, char escape) {
    TLikePattern p;
    p.Compile(pattern, escape);
    return p.Matches(locale, text);
}

TEST(LikePattern, AgreesWithTheReferenceMatcherOnATableOfCases) {
    // Rows hold inputs only, since MatchLikePattern supplies the expected answer. An escape of 0
    // means that there is none, which makes a backslash in the pattern an ordinary character. The
    // literal for the sharp s is split before its final e because e is a hex digit and would
    // otherwise be read as part of the escape sequence.
    const struct {
        const char* text;
        const char* pattern;
        char escape;
    } cases[] = {
        {"", "", 0}, {"", "%", 0}, {"", "_", 0}, {"", "%%", 0}, {"a", "", 0}, {"", "a", 0},
        {"abc", "abc", 0}, {"abc", "ab", 0}, {"abc", "abcd", 0}, {"abc", "a%", 0}, {"abc", "%c", 0},
        {"abc", "%b%", 0}, {"abc", "%abc%", 0}, {"abc", "%abcd%", 0}, {"abc", "a_c", 0}, {"abc", "___", 0},
        {"abc", "____", 0}, {"abc", "_%", 0}, {"abc", "%_", 0}, {"a", "a%a", 0}, {"aa", "a%a", 0},
        {"aba", "a%a", 0}, {"abcbc", "%bc", 0}, {"abcbd", "%bc", 0}, {"mississippi", "%iss%pi", 0},
        {"mississippi", "m%ss%ss%", 0}, {"mississippi", "m%ss%ss%ss%", 0}, {"rent 12", "%rent%", 0},
        {"parent", "%rent", 0}, {"rental", "rent%", 0}, {"ren", "%rent%", 0},
        // Escapes, also before a wildcard at either end and as the last character.
        {"50%", "50\\%", '\\'}, {"500", "50\\%", '\\'}, {"%50", "\\%%", '\\'}, {"x50", "\\%%", '\\'},
        {"a_c", "a\\_c", '\\'}, {"abc", "a\\_c", '\\'}, {"a\\c", "a\\\\c", '\\'}, {"10% off", "%\\%%", '\\'},
        {"10 off", "%\\%%", '\\'}, {"ab\\", "ab\\", '\\'}, {"ab", "ab\\", '\\'}, {"50\\x", "50\\_", 0},
        // The escape character is itself a wildcard character.
        {"%", "%", '%'}, {"%", "%%", '%'}, {"a%", "a%%", '%'}, {"ab", "a%", '%'}, {"a%b", "%%%", '%'},
        {"%x", "%%%", '%'}, {"x", "%%%", '%'}, {"_", "__", '_'}, {"a", "__", '_'}, {"ab", "a_", '_'},
        // Letters beyond ASCII (windows-1252): accents and case.
        {"r\xe9sum\xe9", "resume", 0}, {"r\xe9sum\xe9", "%SUM%", 0}, {"\xc9t\xe9", "\xe9t\xe9", 0},
        {"\xc9t\xe9", "_t%", 0}, {"stra\xdf" "e", "%SS%", 0}, {"abc", "ABC", 0},
    };
    // Each row runs under all three locales, because case and accent rules may differ between
    // them.
    for (int32_t locale : {0, EnglishUS, German})
        for (const auto& c : cases)
            EXPECT_EQ(Compiled(locale, c.text, c.pattern, c.escape),
                      MatchLikePattern(locale, c.text, c.pattern, c.escape))
                << "locale " << locale << ": '" << c.text << "' LIKE '" << c.pattern << "' escape '" << c.escape
                << "'";
}

TEST(LikePattern, AgreesWithTheReferenceMatcherOnRandomInput) {
    // Small alphabets make matches, near misses and wildcard runs common.
    const std::string textChars = "abAB\xe9\xc9%_\\";
    // Both wildcards are listed twice to raise their share to 4 of 11 picks.
    const std::string patternChars = "abAB\xe9\xc9%%__\\";
    // The fixed seed makes each run produce the same inputs, so a failing iteration can be
    // repeated. Adding or reordering rng calls changes all later inputs.
    std::mt19937 rng(5);
    // Lengths run from 0 to most inclusive, so empty texts and empty patterns occur too.
    auto word = [&](const std::string& alphabet, size_t most) {
        std::string s(rng() % (most + 1), ' ');
        for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string text = word(textChars, 8), pattern = word(patternChars, 6);
        // Index 0 picks the zero character, meaning no escape; the other picks are the backslash
        // and the two wildcards themselves.
        const char escape = "\0\\%_"[rng() % 4];
        const int32_t locale = i % 3 == 0 ? 0 : (i % 3 == 1 ? EnglishUS : German);
        // The reference takes C strings while the compiled pattern takes whole strings. Both see
        // the same input because neither alphabet contains a zero character. ASSERT stops at the
        // first mismatch instead of reporting thousands.
        ASSERT_EQ(Compiled(locale, text, pattern, escape), MatchLikePattern(locale, text.c_str(), pattern.c_str(), escape))
            << "locale " << locale << ": '" << text << "' LIKE '" << pattern << "' escape " << int(escape);
    }
}

TEST(LikePattern, CacheKeepsPatternsApartByTextAndEscape) {
    // More patterns in turn than the cache holds, with one text differing only by escape.
    for (int round = 0; round < 3; ++round) {
        // With '!' as escape the pattern means an a followed by a literal percent sign, so "a%"
        // fits and "ab" does not.
        EXPECT_TRUE(CachedLikePattern("a!%", '!').Matches(0, "a%"));
        EXPECT_FALSE(CachedLikePattern("a!%", '!').Matches(0, "ab"));
        // Without an escape the same text demands a real '!' after the a and then allows anything,
        // which reverses the answer for "a%". An entry looked up by pattern text alone would fail
        // here.
        EXPECT_FALSE(CachedLikePattern("a!%", 0).Matches(0, "a%"));
        EXPECT_TRUE(CachedLikePattern("a!%", 0).Matches(0, "a!xyz"));
        // p + 1 skips the percent sign, so "%1" is matched against "1" with the wildcard covering
        // nothing. Together with the two entries above, each round asks for seven different
        // patterns, and the later rounds ask for them again.
        for (const char* p : {"%1", "%2", "%3", "%4", "%5"}) EXPECT_TRUE(CachedLikePattern(p, 0).Matches(0, p + 1));
    }
}

}  // namespace
}  // namespace quarry::detail

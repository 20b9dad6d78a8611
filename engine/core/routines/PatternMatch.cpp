#include "engine/core/routines/PatternMatch.h"

#include "platform/os/OSLocale.h"
#include "platform/rtl/Wildcard.h"

namespace quarry {
namespace {

// True when the rest of the pattern is one or more "%" and nothing else, so
// that it takes any rest of the text, the empty rest included.
bool OnlyPercents(const char* pattern, char escapeChar) {
    if (*pattern == '\0' || escapeChar == '%') return pattern[0] == '%' && pattern[1] == '\0';
    for (; *pattern != '\0'; ++pattern)
        if (*pattern != '%') return false;
    return true;
}

bool SameLikeChar(int32_t localeID, char textChar, char patternChar) {
    if (localeID == 0) return textChar == patternChar;
    return os::LocaleCompareChar(localeID, textChar, patternChar) == 0;
}

}  // namespace

bool MatchLikePattern(int32_t localeID, const char* text, const char* pattern, char escapeChar) {
    // One saved "%": on a mismatch the match restarts after it with the text
    // one character further on. Backtracking to the last "%" only is complete
    // because "%" takes any run.
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    const char* t = text;
    const char* p = pattern;
    for (;;) {
        if (OnlyPercents(p, escapeChar)) return true;
        if (*t == '\0') {
            if (*p == '\0') return true;
            if (starPattern != nullptr && *starText != '\0') {
                p = starPattern;
                t = ++starText;
                continue;
            }
            return false;
        }
        if (*p == '\0') {
            if (starPattern != nullptr && *starText != '\0') {
                p = starPattern;
                t = ++starText;
                continue;
            }
            return false;
        }
        bool literal = false;
        if (escapeChar != '\0' && *p == escapeChar && p[1] != '\0') {
            ++p;
            literal = true;
        }
        if (!literal && *p == '%') {
            starPattern = p;
            starText = t;
            ++p;
            continue;
        }
        if ((!literal && *p == '_') || SameLikeChar(localeID, *t, *p)) {
            ++t;
            ++p;
            continue;
        }
        if (starPattern != nullptr && *starText != '\0') {
            p = starPattern;
            t = ++starText;
            continue;
        }
        return false;
    }
}

namespace {

bool SameCharExactly(char a, char b) { return a == b; }

bool SameCharIgnoringCase(char a, char b) {
    return a == b || os::CompareNames(std::string_view(&a, 1), std::string_view(&b, 1)) == 0;
}

}  // namespace

bool MatchWildcard(std::string_view text, std::string_view pattern, bool sqlMode,
                   std::string_view escape, bool caseSensitive) {
    rtl::WildcardRules rules;
    rules.AnyRun = sqlMode ? '%' : '*';
    rules.AnyChar = sqlMode ? '_' : '\0';
    rules.Escape = escape.empty() ? '\0' : escape[0];
    return rtl::MatchWildcard(text, pattern, rules, caseSensitive ? SameCharExactly : SameCharIgnoringCase);
}

}  // namespace quarry

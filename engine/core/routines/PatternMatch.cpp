#include "engine/core/routines/PatternMatch.h"

#include "platform/os/OSLocale.h"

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

bool SameWildcardChar(char a, char b, bool caseSensitive) {
    if (a == b) return true;
    if (caseSensitive) return false;
    return os::CompareNames(std::string_view(&a, 1), std::string_view(&b, 1)) == 0;
}

}  // namespace

bool MatchWildcard(std::string_view text, std::string_view pattern, bool sqlMode,
                   std::string_view escape, bool caseSensitive) {
    const char star = sqlMode ? '%' : '*';
    const char escapeChar = escape.empty() ? '\0' : escape[0];
    size_t t = 0, p = 0;
    size_t starPattern = std::string_view::npos, starText = 0;
    for (;;) {
        if (p < pattern.size() && pattern[p] == star) {
            starPattern = ++p;
            starText = t;
            continue;
        }
        if (t == text.size()) {
            // The rest of the pattern must be stars only.
            while (p < pattern.size() && pattern[p] == star) ++p;
            return p == pattern.size();
        }
        if (p < pattern.size()) {
            size_t q = p;
            bool literal = false;
            if (escapeChar != '\0' && pattern[q] == escapeChar && q + 1 < pattern.size()) {
                ++q;
                literal = true;
            }
            const bool any = sqlMode && !literal && pattern[q] == '_';
            if (any || SameWildcardChar(text[t], pattern[q], caseSensitive)) {
                ++t;
                p = q + 1;
                continue;
            }
        }
        if (starPattern == std::string_view::npos) return false;
        p = starPattern;
        t = ++starText;
    }
}

}  // namespace quarry

/*
 * Walks text and mask together and, on a mismatch, goes back to the latest run wildcard and lets
 * it take one more character. With "*b" on "abb" the run first takes "a", then "ab", and the match
 * succeeds.
 */
#include "platform/rtl/Wildcard.h"

namespace rtl {

namespace {

bool SameChar(char a, char b) { return a == b; }

// Independent of the locale; bytes outside A to Z, such as those of UTF-8 letters, stay as they
// are.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameCharIgnoringAsciiCase(char a, char b) { return FoldAscii(a) == FoldAscii(b); }

}  // namespace

bool MatchWildcard(std::string_view text, std::string_view mask, const WildcardRules& rules,
                   WildcardCharEquals equals) {
    const size_t none = std::string_view::npos;
    size_t t = 0, m = 0;
    // Where to resume after the last run wildcard: the mask just behind it and
    // the text position it has taken up to so far.
    size_t runMask = none, runText = 0;
    for (;;) {
        if (m < mask.size() && mask[m] == rules.AnyRun) {
            runMask = ++m;
            runText = t;
            continue;
        }
        if (t == text.size()) {
            while (m < mask.size() && mask[m] == rules.AnyRun) ++m;
            // No retry is needed: a longer run would leave even less text for the rest of the
            // mask.
            return m == mask.size();
        }
        if (m < mask.size()) {
            size_t q = m;
            bool literal = false;
            // An escape at the very end of the mask stands for itself.
            if (rules.Escape != '\0' && mask[q] == rules.Escape && q + 1 < mask.size()) {
                ++q;
                literal = true;
            }
            const bool any = !literal && rules.AnyChar != '\0' && mask[q] == rules.AnyChar;
            if (any || equals(text[t], mask[q])) {
                ++t;
                m = q + 1;
                continue;
            }
        }
        // Also reached when the mask ends before the text.
        if (runMask == none) return false;
        m = runMask;
        t = ++runText;
    }
}

bool MatchWildcard(std::string_view text, std::string_view mask, bool ignoreAsciiCase) {
    return MatchWildcard(text, mask, WildcardRules{}, ignoreAsciiCase ? SameCharIgnoringAsciiCase : SameChar);
}

}  // namespace rtl

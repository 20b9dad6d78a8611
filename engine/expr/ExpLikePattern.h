#pragma once
// A LIKE pattern taken apart once, then matched against many texts: the
// evaluator keeps the patterns of the last few LIKE nodes it met, so a
// constant pattern is read once per statement rather than once per row.
//
// The rules are those of MatchLikePattern (engine/core/routines): "%" takes
// any run of characters, "_" exactly one, the escape character (0 for none)
// makes the next pattern character literal (an escape that ends the pattern
// is itself a literal), and characters compare with os::LocaleCompareChar of
// the locale (locale 0: exact bytes). Texts and patterns end at their first
// zero byte. The answers are the same as MatchLikePattern's for every input.
//
// An object is used by one thread at a time; nothing here throws except an
// allocation failure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarry::detail {

class TLikePattern {
public:
    void Compile(std::string_view pattern, char escapeChar);
    bool Matches(int32_t localeID, std::string_view text) const;

private:
    // One character of a run between "%" signs: a literal or "_".
    struct TItem {
        char Char = 0;
        bool AnyChar = false;
    };
    // A run of items; the runs are separated by one or more "%".
    struct TSegment {
        size_t First = 0, Count = 0;  // in FItems
    };
    bool SegmentAt(int32_t localeID, const TSegment& segment, const char* text) const;
    // The first start at or after from (and no later than last) where the
    // segment matches; npos when none.
    size_t FindSegment(int32_t localeID, const TSegment& segment, std::string_view text, size_t from,
                       size_t last) const;

    std::vector<TItem> FItems;
    std::vector<TSegment> FSegments;
    bool FLeadingRun = false, FTrailingRun = false;  // the pattern starts / ends with "%"
};

// The compiled form of pattern for this thread, from a small cache keyed by
// the pattern's text and escape character.
const TLikePattern& CachedLikePattern(std::string_view pattern, char escapeChar);

}  // namespace quarry::detail

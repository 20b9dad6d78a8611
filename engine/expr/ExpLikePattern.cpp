/*
 * Splits a LIKE pattern at its "%" signs into segments and matches texts by placing those segments
 * from left to right. Compile fills the item and segment lists, which Matches then only reads, so
 * one compiled pattern serves many texts. Matches pins the outer segments to the ends of the text
 * where no "%" frees them, then searches for the rest in the gap between. CachedLikePattern keeps
 * a few compiled patterns per thread.
 */
#include "engine/expr/ExpLikePattern.h"

#include <array>
#include <cstring>

#include "platform/os/OSLocale.h"

namespace quarry::detail {

namespace {

inline bool SameChar(int32_t localeID, char textChar, char patternChar) {
    if (localeID == 0) return textChar == patternChar;
    return os::LocaleCompareChar(localeID, textChar, patternChar) == 0;
}

}  // namespace

void TLikePattern::Compile(std::string_view pattern, char escapeChar) {
    FItems.clear();
    FSegments.clear();
    FLeadingRun = FTrailingRun = false;
    const size_t end = pattern.find('\0') == std::string_view::npos ? pattern.size() : pattern.find('\0');
    bool runOpen = false;  // items since the last "%" form a segment not yet closed
    TSegment current;
    for (size_t i = 0; i < end; ++i) {
        char c = pattern[i];
        bool literal = false;
        // The escape is tested before the wildcards, so with escape '!' the pattern "a!%b" becomes
        // one segment of three literal items.
        if (escapeChar != '\0' && c == escapeChar && i + 1 < end) {
            c = pattern[++i];
            literal = true;
        }
        if (!literal && c == '%') {
            if (FItems.empty() && FSegments.empty() && !runOpen) FLeadingRun = true;
            // In "a%%b" the second "%" finds no open run, so no empty segment is stored;
            // FindSegment relies on this when it reads a segment's first item.
            if (runOpen) {
                FSegments.push_back(current);
                runOpen = false;
            }
            // Holds only until the next item clears it, so the final value tells whether the
            // pattern ended in "%".
            FTrailingRun = true;
            continue;
        }
        if (!runOpen) {
            current.First = FItems.size();
            current.Count = 0;
            runOpen = true;
        }
        FItems.push_back({c, !literal && c == '_'});
        ++current.Count;
        FTrailingRun = false;
    }
    if (runOpen) FSegments.push_back(current);
}

// Does no length check: the caller must ensure that segment.Count characters are readable at text.
bool TLikePattern::SegmentAt(int32_t localeID, const TSegment& segment, const char* text) const {
    const TItem* item = FItems.data() + segment.First;
    for (size_t i = 0; i < segment.Count; ++i)
        if (!item[i].AnyChar && !SameChar(localeID, text[i], item[i].Char)) return false;
    return true;
}

size_t TLikePattern::FindSegment(int32_t localeID, const TSegment& segment, std::string_view text, size_t from,
                                 size_t last) const {
    const TItem& lead = FItems[segment.First];
    for (size_t at = from; at <= last; ++at) {
        // Under a locale, different bytes may compare equal, so a byte search could skip a valid
        // start; those cases try each position.
        if (localeID == 0 && !lead.AnyChar) {
            // Straight to the next place where the first character fits.
            const void* hit = std::memchr(text.data() + at, lead.Char, last - at + 1);
            if (!hit) return std::string_view::npos;
            at = size_t(static_cast<const char*>(hit) - text.data());
        }
        if (SegmentAt(localeID, segment, text.data() + at)) return at;
    }
    return std::string_view::npos;
}

bool TLikePattern::Matches(int32_t localeID, std::string_view text) const {
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    // No segments means the pattern was empty, matching only empty text, or all "%", matching
    // anything.
    if (FSegments.empty()) return FLeadingRun || text.empty();
    size_t first = 0, last = FSegments.size();  // the segments still to place
    size_t from = 0, to = text.size();          // the part of the text still free
    if (!FLeadingRun) {
        const TSegment& s = FSegments.front();
        if (s.Count > text.size() || !SegmentAt(localeID, s, text.data())) return false;
        from = s.Count;
        ++first;
        // No "%" at all: the one segment is the whole text.
        if (FSegments.size() == 1 && !FTrailingRun) return from == text.size();
    }
    if (!FTrailingRun && first < last) {
        const TSegment& s = FSegments.back();
        // The length test keeps the two ends from sharing characters: "ab%ba" against "aba" has
        // from 2 and to 3, and two characters do not fit in one.
        if (s.Count > to - from || !SegmentAt(localeID, s, text.data() + to - s.Count)) return false;
        to -= s.Count;
        --last;
    }
    // Each segment between "%" signs at its first place: the earliest place
    // leaves the most room for those after it.
    for (size_t k = first; k < last; ++k) {
        const TSegment& s = FSegments[k];
        if (s.Count > to - from) return false;
        const size_t at = FindSegment(localeID, s, text.substr(0, to), from, to - s.Count);
        if (at == std::string_view::npos) return false;
        from = at + s.Count;
    }
    return true;
}

const TLikePattern& CachedLikePattern(std::string_view pattern, char escapeChar) {
    struct TEntry {
        std::string Text;
        char Escape = 0;
        bool Used = false;
        TLikePattern Pattern;
    };
    // A few entries: a condition may hold more than one LIKE.
    thread_local std::array<TEntry, 4> entries;
    thread_local size_t next = 0;
    for (TEntry& e : entries)
        if (e.Used && e.Escape == escapeChar && e.Text == pattern) return e.Pattern;
    // On a miss the slots are overwritten in turn, regardless of recent hits. The returned
    // reference points into a slot, so a later call on this thread can change the pattern behind
    // it.
    TEntry& e = entries[next];
    next = (next + 1) % entries.size();
    e.Text.assign(pattern);
    e.Escape = escapeChar;
    e.Pattern.Compile(pattern, escapeChar);
    e.Used = true;
    return e.Pattern;
}

}  // namespace quarry::detail

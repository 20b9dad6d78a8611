#pragma once
// TPreparedFilters: the filter texts a cursor has parsed, verified and folded
// before, each kept as its folded tree, so that a text applied again (the
// same text with the same case and partial-match options, on the same table
// object and locale) skips the three steps and gets a copy of the kept tree.
//
// What a kept tree may depend on is bounded by Keepable: a tree with a
// function whose value changes between calls (the current date or time, a
// GUID, a random number, the last automatic increment, a custom function),
// a full-text call, a sub-select or a parameter expression is never kept, so
// a copy always equals what a new fold would give. The cursor clears the
// list whenever it opens or closes its table, which is when the field
// definitions, the table object and the locale can change.
//
// Ownership: the list owns its trees; Find hands out a new copy the caller
// owns. Errors: none of its own (a failed copy throws bad_alloc and keeps
// nothing). Threads: the cursor's thread only.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "engine/expr/ExpToken.h"

namespace quarry {

class TPreparedFilters {
public:
    struct TKey {
        std::string Text;
        bool CaseInsensitive = false;
        bool NoPartialMatch = false;
        int32_t LocaleID = 0;
        const void* Table = nullptr;
        bool operator==(const TKey&) const = default;
    };

    // Trees kept at most, the longest text kept and the most nodes a kept
    // tree has (each constant holds a value buffer of its own).
    static constexpr size_t MaxTrees = 16;
    static constexpr size_t MaxTextLength = 4096;
    static constexpr size_t MaxNodes = 64;

    TPreparedFilters() = default;
    ~TPreparedFilters() { Clear(); }
    TPreparedFilters(const TPreparedFilters&) = delete;
    TPreparedFilters& operator=(const TPreparedFilters&) = delete;

    // A copy of the tree kept for key, or nullptr.
    TExpToken* Find(const TKey& key);
    // Keeps a copy of folded for key when key's text is short enough; the
    // caller has checked the verified tree with Keepable. The least recently
    // used tree makes room.
    void Keep(const TKey& key, const TExpToken* folded);
    void Clear();
    size_t Count() const { return FEntries.size(); }

    // Whether a verified (not yet folded) tree may be kept: nothing volatile
    // in it and at most MaxNodes nodes.
    static bool Keepable(const TExpToken* verified);
    // A copy of a whole tree: every node's fields, its position in the text
    // and its function, with each node's upper link naming its new parent.
    static TExpToken* CopyTree(const TExpToken* tree);

private:
    struct TEntry {
        TKey Key;
        TExpToken* Tree = nullptr;
    };
    std::list<TEntry> FEntries;  // most recently used first
};

}  // namespace quarry

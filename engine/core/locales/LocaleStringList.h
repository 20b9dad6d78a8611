#pragma once
// TLocaleStringList: a sorted list of 8-bit texts, each with an attached value,
// ordered and searched with the case-insensitive comparison of its locale
// (os::LocaleCompareStr). Full-text word lists and stop-word lists use it.
//
// A new list has locale 0 and ignores duplicates: adding a text that compares
// equal to an entry returns that entry's index and changes nothing. Changing
// the locale of a filled list sorts it again under the new comparison.
//
// Threads: one thread at a time (no locks). Indexes out of range are the
// caller's fault and are not checked beyond debug assertions.
#include <cstdint>
#include <string>
#include <vector>

namespace quarry {

enum class TDuplicates { dupIgnore, dupAccept };

class TLocaleStringList {
public:
    TLocaleStringList() = default;

    int32_t GetLocaleID() const { return FLocaleID; }
    void SetLocaleID(int32_t value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }

    int32_t Count() const { return int32_t(FItems.size()); }
    const std::string& Strings(int32_t index) const { return FItems[size_t(index)].Text; }
    intptr_t Objects(int32_t index) const { return FItems[size_t(index)].Object; }
    void SetObject(int32_t index, intptr_t value) { FItems[size_t(index)].Object = value; }

    // Inserts in order; returns the index of the new entry, or of the equal
    // entry already there when duplicates are ignored.
    int32_t Add(const std::string& text) { return AddObject(text, 0); }
    int32_t AddObject(const std::string& text, intptr_t object);
    void Delete(int32_t index);
    void Clear() { FItems.clear(); }
    // The index of an entry equal to the text, -1 when none.
    int32_t IndexOf(const std::string& text) const;

    // Orders the list by the comparison (equal entries keep their order).
    void Sort();
    // True when an entry equals S; Index: where S is or belongs (the first of
    // equal entries).
    bool Find(const std::string& s, int32_t& index) const;
    // As Find, but an entry ending in "*" equals every S that begins with the
    // entry's text before the "*".
    bool FindUsingPartials(const std::string& s, int32_t& index) const;
    // As Find, comparing the first partialLength characters only, and searching
    // from the entry at the Index given (taken as 0 when negative).
    bool FindPartial(const std::string& s, int32_t& index, uint16_t partialLength) const;

private:
    struct TItem {
        std::string Text;
        intptr_t Object = 0;
    };
    enum class TMode { Whole, Partials, Partial };

    int Compare(const std::string& entry, const std::string& s, TMode mode, uint16_t partialLength) const;
    bool Search(const std::string& s, int32_t& index, int32_t lo, TMode mode, uint16_t partialLength) const;

    std::vector<TItem> FItems;
    int32_t FLocaleID = 0;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

// The sort comparison of two items of a locale string list: case-insensitive,
// whole strings, under the locale.
int LocaleStringListCompare(int32_t localeID, const std::string& s1, const std::string& s2);

}  // namespace quarry

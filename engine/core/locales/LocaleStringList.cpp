/*
 * Keeps texts in the order of their locale's comparison so that they can be found by binary
 * search. The find methods, and through Find also AddObject and IndexOf, end in Search, which asks
 * Compare how an entry stands to the text in the chosen mode. The searches rely on the entries
 * being sorted under the current FLocaleID, so insertion goes to the index Search gives and a
 * change of locale sorts again.
 */
#include "engine/core/locales/LocaleStringList.h"

#include <algorithm>
#include <cassert>

#include "platform/os/OSLocale.h"

namespace quarry {

int LocaleStringListCompare(int32_t localeID, const std::string& s1, const std::string& s2) {
    return os::LocaleCompareStr(localeID, s1.c_str(), s2.c_str(), true, 0);
}

// The old order may be wrong under the new comparison, so the list is sorted before the next
// search. Entries that become equal under the new locale all stay.
void TLocaleStringList::SetLocaleID(int32_t value) {
    if (value == FLocaleID) return;
    FLocaleID = value;
    Sort();
}

int TLocaleStringList::Compare(const std::string& entry, const std::string& s, TMode mode,
                               uint16_t partialLength) const {
    switch (mode) {
        case TMode::Whole:
            break;
        case TMode::Partial:
            return os::LocaleCompareStr(FLocaleID, entry.c_str(), s.c_str(), true, partialLength);
        case TMode::Partials:
            // An entry "X*" compares over the length of X; with X empty ("*"
            // alone) the length is 0, which compares the entry whole.
            if (!entry.empty() && entry.back() == '*')
                return os::LocaleCompareStr(FLocaleID, entry.c_str(), s.c_str(), true, uint32_t(entry.size() - 1));
            break;
    }
    return LocaleStringListCompare(FLocaleID, entry, s);
}

// Binary search: lo and hi close in on the first entry not lower than S.
bool TLocaleStringList::Search(const std::string& s, int32_t& index, int32_t lo, TMode mode,
                               uint16_t partialLength) const {
    int32_t hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int result = Compare(FItems[size_t(mid)].Text, s, mode, partialLength);
        if (result < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (result == 0) {
                found = true;
                // As hi is already mid - 1, this ends the loop with the index at this hit. When
                // duplicates are accepted the search goes on to the left, to the first equal
                // entry.
                if (FDuplicates != TDuplicates::dupAccept) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

bool TLocaleStringList::Find(const std::string& s, int32_t& index) const {
    return Search(s, index, 0, TMode::Whole, 0);
}

bool TLocaleStringList::FindUsingPartials(const std::string& s, int32_t& index) const {
    return Search(s, index, 0, TMode::Partials, 0);
}

bool TLocaleStringList::FindPartial(const std::string& s, int32_t& index, uint16_t partialLength) const {
    // A start at or past the end finds nothing: with 5 entries and index 5, lo is 5 and hi is 4,
    // so the loop does not run.
    return Search(s, index, std::max<int32_t>(index, 0), TMode::Partial, partialLength);
}

int32_t TLocaleStringList::AddObject(const std::string& text, intptr_t object) {
    int32_t index = 0;
    // Find must run first in either mode, because it also sets the insertion point. An ignored
    // duplicate keeps its old object, and the one passed here is dropped; an accepted duplicate
    // goes in front of its equals.
    if (Find(text, index) && FDuplicates == TDuplicates::dupIgnore) return index;
    FItems.insert(FItems.begin() + index, TItem{text, object});
    return index;
}

void TLocaleStringList::Delete(int32_t index) {
    assert(index >= 0 && index < Count());
    FItems.erase(FItems.begin() + index);
}

int32_t TLocaleStringList::IndexOf(const std::string& text) const {
    int32_t index = 0;
    return Find(text, index) ? index : -1;
}

void TLocaleStringList::Sort() {
    std::stable_sort(FItems.begin(), FItems.end(), [this](const TItem& a, const TItem& b) {
        return LocaleStringListCompare(FLocaleID, a.Text, b.Text) < 0;
    });
}

}  // namespace quarry

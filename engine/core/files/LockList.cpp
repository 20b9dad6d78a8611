/*
 * Keeps the held ranges in a map from first byte to last byte, where LowerBound finds the place
 * for an offset, the lock calls judge overlap from the ranges around it, and each successful
 * change leaves FNear there for the next search.
 */
#include "engine/core/files/LockList.h"

#include <iterator>

namespace quarry {

TLockList::TRanges::iterator TLockList::LowerBound(int64_t offset) {
    // A few ranges either way from where the last call ended, then the tree's
    // own search.
    constexpr int NearSteps = 4;
    auto it = FNear;
    // Steps back while the range before still starts at or above offset; a fifth step gives up and
    // searches the tree.
    for (int n = 0; it != FRanges.begin() && !Below(std::prev(it)->first, offset); --it)
        if (++n > NearSteps) return FRanges.lower_bound(offset);
    for (int n = 0; it != FRanges.end() && Below(it->first, offset); ++it)
        if (++n > NearSteps) return FRanges.lower_bound(offset);
    return it;
}

bool TLockList::Lock(int64_t offset, int64_t length) {
    if (length <= 0) return false;
    const int64_t last = offset + length - 1;
    const auto next = LowerBound(offset);
    // Held ranges never overlap, so only the two neighbours can collide. With 10..19 held,
    // Lock(15, 10) fails because 19 is not below 15, while Lock(20, 5) passes.
    if (next != FRanges.end() && !Below(last, next->first)) return false;
    if (next != FRanges.begin() && !Below(std::prev(next)->second, offset)) return false;
    FNear = FRanges.emplace_hint(next, offset, last);
    return true;
}

bool TLockList::Unlock(int64_t offset) {
    const auto it = LowerBound(offset);
    if (it == FRanges.end() || it->first != offset) return false;
    FNear = FRanges.erase(it);
    return true;
}

bool TLockList::UnlockSpan(int64_t offset, int64_t spanLength) {
    if (spanLength <= 0) return false;
    const int64_t last = offset + spanLength - 1;
    const auto first = LowerBound(offset);
    if (first != FRanges.begin() && !Below(std::prev(first)->second, offset)) return false;
    auto end = first;
    while (end != FRanges.end() && !Below(last, end->first)) {
        // A range that starts inside the span but ends past it refuses the call before anything is
        // erased.
        if (Below(last, end->second)) return false;
        ++end;
    }
    if (end == first) return false;
    FNear = FRanges.erase(first, end);
    return true;
}

}  // namespace quarry

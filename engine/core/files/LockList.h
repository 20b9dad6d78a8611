#pragma once
// TLockList: the byte ranges an in-process file holds locked, ordered by their
// first byte, none overlapping another.
//
// A transaction's record locks come in the order of the records, and record N
// locks the byte RecordLockByte - N, so the ranges of a long transaction arrive
// each below the last; the commit gives them back in the order of the records
// again (the next a little below the last released, or a run of them as one
// span). The list is a tree that starts each search where the last one ended:
// a lock or unlock within a few ranges of the last takes a constant number of
// steps, any other a number that grows with the logarithm of the ranges held.
//
// Steps() counts the comparisons of offsets made so far (the tree's own and the
// list's), so the cost of a pattern of locks can be checked without timing it.
//
// Not thread-safe: the owning file holds its lock section around every call.
#include <cstddef>
#include <cstdint>
#include <map>

namespace quarry {

class TLockList {
public:
    TLockList() : FRanges(TCountingLess{&FSteps}) {}
    TLockList(const TLockList&) = delete;  // the tree's comparer points at FSteps
    TLockList& operator=(const TLockList&) = delete;

    // Holds offset .. offset + length - 1; false, holding nothing new, for a
    // length of 0 or less or a range that overlaps one held.
    bool Lock(int64_t offset, int64_t length);
    // Only the exact offset of a held range releases it (the length is not
    // compared).
    bool Unlock(int64_t offset);
    // Releases every held range that lies wholly inside the span at once;
    // false, releasing nothing, when the span holds none or cuts through one.
    bool UnlockSpan(int64_t offset, int64_t spanLength);

    size_t Count() const { return FRanges.size(); }
    uint64_t Steps() const { return FSteps; }

private:
    struct TCountingLess {
        uint64_t* Steps;
        bool operator()(int64_t a, int64_t b) const {
            ++*Steps;
            return a < b;
        }
    };
    using TRanges = std::map<int64_t, int64_t, TCountingLess>;  // offset -> last byte

    bool Below(int64_t a, int64_t b) { return FRanges.key_comp()(a, b); }
    // The first range at or above offset; looked for near FNear first.
    TRanges::iterator LowerBound(int64_t offset);

    uint64_t FSteps = 0;
    TRanges FRanges;
    TRanges::iterator FNear = FRanges.end();  // where the last call ended; never an erased range
};

}  // namespace quarry

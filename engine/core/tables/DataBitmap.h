#pragma once
// A growable set of bits numbered from 1, kept in 32-bit words: bit N is bit
// (N-1) mod 32 of word (N-1) div 32. Record sets, record locks and handle tables
// are built on it. Every bit above BitCount is 0; memory grows zero-filled and
// is kept while the object lives. Searches skip zero words and count words of
// all ones at once.
//
// Bit numbers outside 1..BitCount are ignored by SetBit and ClearBit and read as
// clear. Not thread-safe: the owner locks around it.
//
// The words that may hold set bits lie in one window (every word outside it
// is 0): counts, searches for set bits and the whole-set operations visit only
// the window, so a set of a few bits costs by its bits, not by the table.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarry {

class TDataBitmap {
public:
    TDataBitmap() = default;
    TDataBitmap(const TDataBitmap& other);
    TDataBitmap& operator=(const TDataBitmap& other);
    // A moved-from set is empty.
    TDataBitmap(TDataBitmap&& other) noexcept { Take(other); }
    TDataBitmap& operator=(TDataBitmap&& other) noexcept {
        if (&other != this) Take(other);
        return *this;
    }

    int32_t BitCount() const { return FBitCount; }
    // Resizes; bits above a smaller count are cleared, bits added are clear.
    void SetBitCount(int32_t value);

    bool BitSet(int32_t value) const;
    void SetBit(int32_t value);
    void ClearBit(int32_t value);
    int32_t TotalBitsSet() const;

    // Searches: Value is in and out. On success Value becomes the bit found;
    // on failure (false) it stays. Start a forward search with 0.
    bool NextBitSet(int32_t& value) const { return NextBitsSet(value, 1); }
    bool NextBitsSet(int32_t& value, int32_t numBits) const;  // the numBits-th set bit above Value
    bool PriorBitSet(int32_t& value) const { return PriorBitsSet(value, 1); }
    bool PriorBitsSet(int32_t& value, int32_t numBits) const;  // the numBits-th set bit below Value
    bool NextBitClear(int32_t& value) const { return NextBitsClear(value, 1); }
    bool NextBitsClear(int32_t& value, int32_t numBits) const;  // never above BitCount

    // this := this op source, up to this set's BitCount (source bits beyond its
    // own count read as clear).
    void AndBits(const TDataBitmap& source);
    void OrBits(const TDataBitmap& source);
    void XorBits(const TDataBitmap& source);
    void NotBits();
    void ClearBits();
    void SetBits();
    // Takes source's BitCount and bits.
    void Assign(const TDataBitmap& source);

    // Bytes allocated for the words (grows, never shrinks).
    int32_t BitmapSize() const { return static_cast<int32_t>(FCapacity * 4); }

private:
    template <typename Op>
    void Combine(const TDataBitmap& source, Op op);
    bool Search(int32_t& value, int32_t numBits, bool forClear) const;
    uint32_t EdgeMask() const;  // the valid bits of the last word
    void Grow(size_t words);    // to at least words words, the new ones clear
    void Take(TDataBitmap& other) noexcept;
    void Widen(int32_t low, int32_t high);  // the window takes in words [low, high)
    void ZeroWindow();                      // zeroes the window's words; the window is empty

    std::unique_ptr<uint32_t[]> FBitmap;
    size_t FCapacity = 0;  // words allocated
    int32_t FBitCount = 0;
    int32_t FAllocatedBits = 0;
    int32_t FEdgeBits = 0;
    int32_t FNumOfWords = 0;
    // The window of words that may be non-zero, [FLowWord, FHighWord), never
    // past FNumOfWords; empty when the two are equal.
    int32_t FLowWord = 0;
    int32_t FHighWord = 0;
};

}  // namespace quarry

#include "engine/core/tables/DataBitmap.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

namespace quarry {

namespace {
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// The position (0-31) of the n-th (1-based) set bit of word, from the bottom.
int NthSetBitUp(uint32_t word, int n) {
    for (int k = 1; k < n; ++k) word &= word - 1;
    return std::countr_zero(word);
}

// The position of the n-th set bit of word, from the top.
int NthSetBitDown(uint32_t word, int n) {
    int position = 31 - std::countl_zero(word);
    for (int k = 1; k < n; ++k) {
        word &= ~(1u << position);
        position = 31 - std::countl_zero(word);
    }
    return position;
}

// words[w] := op(words[w], other[w]) for w in [low, high), two words at a
// time: a loop without tests inside. other may be words itself.
template <typename Op>
void CombineWords(uint32_t* words, const uint32_t* other, int32_t low, int32_t high, Op op) {
    int32_t w = low;
    for (; w + 2 <= high; w += 2) {
        uint64_t a, b;
        std::memcpy(&a, words + w, 8);
        std::memcpy(&b, other + w, 8);
        a = op(a, b);
        std::memcpy(words + w, &a, 8);
    }
    if (w < high) words[w] = uint32_t(op(uint64_t(words[w]), uint64_t(other[w])));
}
}  // namespace

TDataBitmap::TDataBitmap(const TDataBitmap& other) { *this = other; }

TDataBitmap& TDataBitmap::operator=(const TDataBitmap& other) {
    if (&other == this) return *this;
    Assign(other);
    return *this;
}

void TDataBitmap::Take(TDataBitmap& other) noexcept {
    FBitmap = std::move(other.FBitmap);
    FCapacity = std::exchange(other.FCapacity, 0);
    FBitCount = std::exchange(other.FBitCount, 0);
    FAllocatedBits = std::exchange(other.FAllocatedBits, 0);
    FEdgeBits = std::exchange(other.FEdgeBits, 0);
    FNumOfWords = std::exchange(other.FNumOfWords, 0);
    FLowWord = std::exchange(other.FLowWord, 0);
    FHighWord = std::exchange(other.FHighWord, 0);
}

void TDataBitmap::Grow(size_t words) {
    // At least doubled, so that a set grown a few bits at a time (the record
    // locks of appends) is not copied at every step; new memory zero-filled
    // in one stroke, the old words moved over.
    const size_t capacity = std::max(words, FCapacity * 2);
    std::unique_ptr<uint32_t[]> grown(new uint32_t[capacity]);
    if (FCapacity > 0) std::memcpy(grown.get(), FBitmap.get(), FCapacity * 4);
    std::memset(grown.get() + FCapacity, 0, (capacity - FCapacity) * 4);
    FBitmap = std::move(grown);
    FCapacity = capacity;
}

void TDataBitmap::Widen(int32_t low, int32_t high) {
    if (low >= high) return;
    if (FLowWord == FHighWord) {
        FLowWord = low;
        FHighWord = high;
        return;
    }
    FLowWord = std::min(FLowWord, low);
    FHighWord = std::max(FHighWord, high);
}

void TDataBitmap::ZeroWindow() {
    if (FHighWord > FLowWord) std::memset(FBitmap.get() + FLowWord, 0, size_t(FHighWord - FLowWord) * 4);
    FLowWord = FHighWord = 0;
}

void TDataBitmap::SetBitCount(int32_t value) {
    if (value < 0) value = 0;
    if (value == FBitCount) return;
    const int32_t old = FBitCount;
    FBitCount = value;
    FEdgeBits = value < 32 ? value : value % 32;
    FAllocatedBits = FEdgeBits != 0 ? (value / 32) * 32 + 32 : value;
    const size_t words = static_cast<size_t>(FAllocatedBits / 32);
    if (words > FCapacity) Grow(words);
    FNumOfWords = static_cast<int32_t>(words);
    if (value < old) {
        // Clear every bit above the new count, in the words it still covers
        // and in the memory kept beyond them.
        if (FNumOfWords > 0) FBitmap[FNumOfWords - 1] &= EdgeMask();
        const size_t oldWords = static_cast<size_t>((old + 31) / 32);
        for (size_t w = words; w < oldWords && w < FCapacity; ++w) FBitmap[w] = 0;
        FHighWord = std::min(FHighWord, FNumOfWords);
        if (FLowWord >= FHighWord) FLowWord = FHighWord = 0;
    }
}

uint32_t TDataBitmap::EdgeMask() const { return FEdgeBits == 0 ? kAllOnes : (1u << FEdgeBits) - 1; }

bool TDataBitmap::BitSet(int32_t value) const {
    if (value < 1 || value > FBitCount) return false;
    const uint32_t bit = static_cast<uint32_t>(value - 1);
    return (FBitmap[bit / 32] >> (bit % 32)) & 1u;
}

void TDataBitmap::SetBit(int32_t value) {
    if (value < 1 || value > FBitCount) return;
    const uint32_t bit = static_cast<uint32_t>(value - 1);
    FBitmap[bit / 32] |= 1u << (bit % 32);
    Widen(int32_t(bit / 32), int32_t(bit / 32) + 1);
}

void TDataBitmap::ClearBit(int32_t value) {
    if (value < 1 || value > FBitCount) return;
    const uint32_t bit = static_cast<uint32_t>(value - 1);
    const int32_t w = int32_t(bit / 32);
    FBitmap[size_t(w)] &= ~(1u << (bit % 32));
    // A word emptied at an end of the window leaves it (a set that takes and
    // gives back single bits, as the record locks, keeps a narrow window).
    if (FBitmap[size_t(w)] != 0) return;
    if (w == FHighWord - 1)
        --FHighWord;
    else if (w == FLowWord)
        ++FLowWord;
    if (FLowWord >= FHighWord) FLowWord = FHighWord = 0;
}

int32_t TDataBitmap::TotalBitsSet() const {
    // Eight words at a time; a filter's bitmap is mostly empty words.
    int32_t total = 0;
    const uint32_t* words = FBitmap.get();
    int32_t w = FLowWord;
    for (; w + 8 <= FHighWord; w += 8) {
        uint64_t a, b, c, d;
        std::memcpy(&a, words + w, 8);
        std::memcpy(&b, words + w + 2, 8);
        std::memcpy(&c, words + w + 4, 8);
        std::memcpy(&d, words + w + 6, 8);
        if ((a | b | c | d) != 0)
            total += std::popcount(a) + std::popcount(b) + std::popcount(c) + std::popcount(d);
    }
    for (; w < FHighWord; ++w) total += std::popcount(words[w]);
    return total;
}

bool TDataBitmap::Search(int32_t& value, int32_t numBits, bool forClear) const {
    if (numBits < 1 || value < 0 || value >= FBitCount) return false;
    // Bit value + 1 has index value (0-based). A word is read flipped for a
    // clear search, so that the bits looked for are always the set ones. Set
    // bits lie in the window only; clear ones anywhere up to the count.
    const uint32_t flip = forClear ? kAllOnes : 0u;
    const uint64_t nothing = forClear ? ~uint64_t(0) : 0u;
    const uint32_t* words = FBitmap.get();
    const int32_t edge = FNumOfWords - 1;
    const int32_t last = forClear ? edge : FHighWord - 1;
    int32_t w = forClear ? value / 32 : std::max(value / 32, FLowWord);
    if (w > last) return false;
    int32_t count = 0;
    uint32_t word = words[w] ^ flip;
    if (w == value / 32) word &= kAllOnes << (value % 32);
    for (;;) {
        if (w == edge) word &= EdgeMask();
        if (word != 0) {
            const int32_t inWord = word == kAllOnes ? 32 : std::popcount(word);
            if (count + inWord >= numBits) {
                value = w * 32 + NthSetBitUp(word, numBits - count) + 1;
                return true;
            }
            count += inWord;
        }
        if (++w > last) return false;
        // Runs of words with nothing to find, eight and then four at a time,
        // short of the last word looked at (the edge word's bits above the
        // count are not looked at).
        while (w + 7 < last) {
            uint64_t a, b, c, d;
            std::memcpy(&a, words + w, 8);
            std::memcpy(&b, words + w + 2, 8);
            std::memcpy(&c, words + w + 4, 8);
            std::memcpy(&d, words + w + 6, 8);
            if (((a ^ nothing) | (b ^ nothing) | (c ^ nothing) | (d ^ nothing)) != 0) break;
            w += 8;
        }
        while (w + 3 < last) {
            uint64_t a, b;
            std::memcpy(&a, words + w, 8);
            std::memcpy(&b, words + w + 2, 8);
            if (a != nothing || b != nothing) break;
            w += 4;
        }
        word = words[w] ^ flip;
    }
}

bool TDataBitmap::NextBitsSet(int32_t& value, int32_t numBits) const { return Search(value, numBits, false); }

bool TDataBitmap::NextBitsClear(int32_t& value, int32_t numBits) const { return Search(value, numBits, true); }

bool TDataBitmap::PriorBitsSet(int32_t& value, int32_t numBits) const {
    if (numBits < 1 || value <= 1 || FBitCount == 0 || FLowWord == FHighWord) return false;
    // Scan from bit value - 1 (index value - 2) down to bit 1.
    int32_t top = value - 2;
    if (top > FBitCount - 1) top = FBitCount - 1;
    int32_t count = 0;
    for (int32_t w = std::min(top / 32, FHighWord - 1); w >= FLowWord; --w) {
        uint32_t word = FBitmap[w];
        if (w == top / 32 && top % 32 != 31) word &= (1u << (top % 32 + 1)) - 1;
        if (word == 0) continue;
        const int32_t inWord = word == kAllOnes ? 32 : std::popcount(word);
        if (count + inWord >= numBits) {
            value = w * 32 + NthSetBitDown(word, numBits - count) + 1;
            return true;
        }
        count += inWord;
    }
    return false;
}

template <typename Op>
void TDataBitmap::Combine(const TDataBitmap& source, Op op) {
    // An OR or XOR changes only the words of the source's window (op(a, 0) is
    // a); source words past this set's own words are not read.
    const int32_t low = source.FLowWord;
    const int32_t high = std::min(source.FHighWord, FNumOfWords);
    uint32_t* words = FBitmap.get();
    CombineWords(words, source.FBitmap.get(), low, high, op);
    Widen(low, high);
    if (FNumOfWords > 0) words[FNumOfWords - 1] &= EdgeMask();
}

void TDataBitmap::AndBits(const TDataBitmap& source) {
    // Only the words both windows hold can stay non-zero; this set's words
    // outside them become 0.
    const int32_t low = std::max(FLowWord, source.FLowWord);
    const int32_t high = std::min({FHighWord, source.FHighWord, FNumOfWords});
    if (low >= high) {
        ZeroWindow();
        return;
    }
    uint32_t* words = FBitmap.get();
    std::memset(words + FLowWord, 0, size_t(low - FLowWord) * 4);
    std::memset(words + high, 0, size_t(FHighWord - high) * 4);
    CombineWords(words, source.FBitmap.get(), low, high, [](uint64_t a, uint64_t b) { return a & b; });
    FLowWord = low;
    FHighWord = high;
    if (FNumOfWords > 0) words[FNumOfWords - 1] &= EdgeMask();
}

void TDataBitmap::OrBits(const TDataBitmap& source) {
    Combine(source, [](uint64_t a, uint64_t b) { return a | b; });
}

void TDataBitmap::XorBits(const TDataBitmap& source) {
    Combine(source, [](uint64_t a, uint64_t b) { return a ^ b; });
}

void TDataBitmap::NotBits() {
    // Every word up to the count may hold set bits afterwards.
    uint32_t* words = FBitmap.get();
    CombineWords(words, words, 0, FNumOfWords, [](uint64_t a, uint64_t) { return ~a; });
    if (FNumOfWords > 0) words[FNumOfWords - 1] &= EdgeMask();
    FLowWord = 0;
    FHighWord = FNumOfWords;
}

// The words outside the window are clear already.
void TDataBitmap::ClearBits() { ZeroWindow(); }

void TDataBitmap::SetBits() {
    if (FNumOfWords > 0) std::memset(FBitmap.get(), 0xFF, size_t(FNumOfWords) * 4);
    if (FNumOfWords > 0) FBitmap[size_t(FNumOfWords) - 1] &= EdgeMask();
    FLowWord = 0;
    FHighWord = FNumOfWords;
}

void TDataBitmap::Assign(const TDataBitmap& source) {
    if (&source == this) return;
    SetBitCount(source.FBitCount);
    // Every word outside the window is clear: clearing the window clears the
    // set, and only the source's window has words to copy.
    ZeroWindow();
    const int32_t low = source.FLowWord;
    const int32_t high = std::min(source.FHighWord, FNumOfWords);
    if (high > low) std::memcpy(FBitmap.get() + low, source.FBitmap.get() + low, size_t(high - low) * 4);
    Widen(low, high);
}

}  // namespace quarry

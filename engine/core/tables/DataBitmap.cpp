#include "engine/core/tables/DataBitmap.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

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
}  // namespace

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
    if (FHighWord > FLowWord) std::fill(FBitmap.begin() + FLowWord, FBitmap.begin() + FHighWord, 0u);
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
    if (words > FBitmap.size()) FBitmap.resize(words, 0);
    FNumOfWords = static_cast<int32_t>(words);
    if (value < old) {
        // Clear every bit above the new count, in the words it still covers
        // and in the memory kept beyond them.
        if (FNumOfWords > 0) FBitmap[FNumOfWords - 1] &= EdgeMask();
        const size_t oldWords = static_cast<size_t>((old + 31) / 32);
        for (size_t w = words; w < oldWords && w < FBitmap.size(); ++w) FBitmap[w] = 0;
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
    // Two words at a time; a filter's bitmap is mostly empty words.
    int32_t total = 0;
    const uint32_t* words = FBitmap.data();
    int32_t w = FLowWord;
    for (; w + 2 <= FHighWord; w += 2) {
        uint64_t pair;
        std::memcpy(&pair, words + w, 8);
        if (pair != 0) total += std::popcount(pair);
    }
    if (w < FHighWord) total += std::popcount(words[w]);
    return total;
}

bool TDataBitmap::Search(int32_t& value, int32_t numBits, bool forClear) const {
    if (numBits < 1 || value < 0 || value >= FBitCount) return false;
    // Bit value + 1 has index value (0-based). Set bits lie in the window only.
    int32_t w = forClear ? value / 32 : std::max(value / 32, FLowWord);
    const int32_t end = forClear ? FNumOfWords : FHighWord;
    int32_t count = 0;
    for (; w < end; ++w) {
        uint32_t word = forClear ? ~FBitmap[w] : FBitmap[w];
        if (w == FNumOfWords - 1) word &= EdgeMask();
        if (w == value / 32) word &= kAllOnes << (value % 32);
        if (word == 0) continue;
        const int32_t inWord = word == kAllOnes ? 32 : std::popcount(word);
        if (count + inWord >= numBits) {
            value = w * 32 + NthSetBitUp(word, numBits - count) + 1;
            return true;
        }
        count += inWord;
    }
    return false;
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
    uint32_t* words = FBitmap.data();
    const uint32_t* other = source.FBitmap.data();
    for (int32_t w = low; w < high; ++w) words[w] = op(words[w], other[w]);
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
    uint32_t* words = FBitmap.data();
    const uint32_t* other = source.FBitmap.data();
    std::fill(words + FLowWord, words + low, 0u);
    std::fill(words + high, words + FHighWord, 0u);
    for (int32_t w = low; w < high; ++w) words[w] &= other[w];
    FLowWord = low;
    FHighWord = high;
    if (FNumOfWords > 0) words[FNumOfWords - 1] &= EdgeMask();
}

void TDataBitmap::OrBits(const TDataBitmap& source) {
    Combine(source, [](uint32_t a, uint32_t b) { return a | b; });
}

void TDataBitmap::XorBits(const TDataBitmap& source) {
    Combine(source, [](uint32_t a, uint32_t b) { return a ^ b; });
}

void TDataBitmap::NotBits() {
    uint32_t* words = FBitmap.data();
    for (int32_t w = 0; w < FNumOfWords; ++w) words[w] = ~words[w];
    if (FNumOfWords > 0) words[FNumOfWords - 1] &= EdgeMask();
    FLowWord = 0;
    FHighWord = FNumOfWords;
}

void TDataBitmap::ClearBits() { ZeroWindow(); }

void TDataBitmap::SetBits() {
    std::fill(FBitmap.begin(), FBitmap.begin() + FNumOfWords, kAllOnes);
    if (FNumOfWords > 0) FBitmap[size_t(FNumOfWords) - 1] &= EdgeMask();
    FLowWord = 0;
    FHighWord = FNumOfWords;
}

void TDataBitmap::Assign(const TDataBitmap& source) {
    if (&source == this) return;
    SetBitCount(source.FBitCount);
    ZeroWindow();
    const int32_t low = source.FLowWord;
    const int32_t high = std::min(source.FHighWord, FNumOfWords);
    std::copy(source.FBitmap.begin() + low, source.FBitmap.begin() + std::max(low, high), FBitmap.begin() + low);
    Widen(low, high);
}

}  // namespace quarry

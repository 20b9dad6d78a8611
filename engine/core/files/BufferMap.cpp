/*
 * A sparse two-level table from positive numbers to buffers: the high bits of a number choose a
 * page, made on demand, and the low bits a slot in it. Each page also keeps a bitmap of used
 * slots, which lets the ordered searches pass over 64 empty slots at a time. Insert and Erase must
 * change slot, bit, page count and total together. Since 0 is never stored, the searches return it
 * for "none".
 */
#include "engine/core/files/BufferMap.h"

namespace quarry {

bool TBufferMap::Insert(int32_t number, TBuffer* buffer) {
    if (number <= 0) return false;
    const size_t page = size_t(number) >> PageBits, slot = size_t(number) & SlotMask;
    if (page >= FPages.size()) FPages.resize(page + 1);
    if (!FPages[page]) FPages[page] = std::make_unique<TPage>();
    TPage& p = *FPages[page];
    // A number already present keeps its buffer; the caller learns of the clash from false.
    if (p.Slots[slot]) return false;
    p.Slots[slot] = buffer;
    // Slot 70, for example, is bit 6 of word 1.
    p.Used[slot >> 6] |= uint64_t(1) << (slot & 63);
    ++p.Count;
    ++FSize;
    return true;
}

bool TBufferMap::Erase(int32_t number, const TBuffer* buffer) {
    const size_t page = size_t(number) >> PageBits, slot = size_t(number) & SlotMask;
    if (number <= 0 || page >= FPages.size() || !FPages[page]) return false;
    TPage& p = *FPages[page];
    // Comparing the pointer keeps a buffer from removing another one that now holds its number.
    if (!p.Slots[slot] || p.Slots[slot] != buffer) return false;
    p.Slots[slot] = nullptr;
    p.Used[slot >> 6] &= ~(uint64_t(1) << (slot & 63));
    --FSize;
    if (--p.Count == 0) {
        // An emptied page in the middle leaves a null entry, which is why the searches test each
        // page.
        FPages[page].reset();
        // The table ends at its last page in use, so that a search upwards
        // stops there.
        while (!FPages.empty() && !FPages.back()) FPages.pop_back();
    }
    return true;
}

void TBufferMap::Clear() {
    FPages.clear();
    FSize = 0;
}

int32_t TBufferMap::NextAbove(int32_t number) const {
    // The search excludes number itself. Widening before adding 1 avoids overflow at the largest
    // int32_t.
    const size_t start = number < 0 ? 0 : size_t(number) + 1;
    size_t page = start >> PageBits;
    if (page >= FPages.size()) return 0;
    if (FPages[page]) {
        const TPage& p = *FPages[page];
        size_t word = (start & SlotMask) >> 6;
        // Masks off the slots below start: for number 69, start is 70 and bits 0 to 5 of the word
        // are cleared.
        uint64_t bits = p.Used[word] & (~uint64_t(0) << (start & 63));
        for (;;) {
            if (bits) return int32_t((page << PageBits) | (word << 6) | size_t(__builtin_ctzll(bits)));
            if (++word == WordsPerPage) break;
            bits = p.Used[word];
        }
    }
    for (++page; page < FPages.size(); ++page) {
        if (!FPages[page]) continue;
        const TPage& p = *FPages[page];
        for (size_t word = 0; word < WordsPerPage; ++word)
            if (p.Used[word]) return int32_t((page << PageBits) | (word << 6) | size_t(__builtin_ctzll(p.Used[word])));
    }
    return 0;
}

int32_t TBufferMap::PrevBelow(int32_t number) const {
    if (number <= 1 || FPages.empty()) return 0;
    size_t start = size_t(number) - 1;
    size_t page = start >> PageBits;
    if (page >= FPages.size()) {
        // A number beyond the table starts from the last slot of the last page instead.
        page = FPages.size() - 1;
        start = (page << PageBits) | SlotMask;
    }
    auto highest = [](uint64_t bits) { return size_t(63 - __builtin_clzll(bits)); };
    for (;;) {
        if (FPages[page]) {
            const TPage& p = *FPages[page];
            size_t word = (start & SlotMask) >> 6;
            const unsigned bit = unsigned(start & 63);
            // Keeps the bits up to and including start: bit 6 gives the mask 127. Bit 63 is
            // handled apart because shifting a 64-bit value by 64 is undefined.
            uint64_t bits = p.Used[word] & (bit == 63 ? ~uint64_t(0) : (uint64_t(1) << (bit + 1)) - 1);
            for (;;) {
                if (bits) return int32_t((page << PageBits) | (word << 6) | highest(bits));
                if (word == 0) break;
                bits = p.Used[--word];
            }
        }
        if (page == 0) return 0;
        --page;
        // Lower pages are searched from their last slot, so the mask no longer hides anything.
        start = (page << PageBits) | SlotMask;
    }
}

}  // namespace quarry

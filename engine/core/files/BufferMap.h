#pragma once
// TBufferMap: the buffers of one buffered file by block number, for the cache's
// look-up of every hit and for the read-ahead's search of the nearest cached
// neighbours of a missing block. Block numbers are dense (1 .. the file's
// blocks), so the map is a table of pages of slots, made when a number of the
// page is first stored and dropped when its last one goes, each with a bitmap
// of its used slots: a look-up is two indexations, a neighbour search skips
// 64 slots per step. It stores pointers only; the buffered file owns the
// buffers. Numbers are at least 1. Single-threaded, as its file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarry {

class TBuffer;

class TBufferMap {
public:
    TBuffer* Find(int32_t number) const {
        const size_t page = size_t(number) >> PageBits;
        if (number <= 0 || page >= FPages.size() || !FPages[page]) return nullptr;
        return FPages[page]->Slots[size_t(number) & SlotMask];
    }
    // False (nothing changed) when the number is taken.
    bool Insert(int32_t number, TBuffer* buffer);
    // False when the number holds another buffer (or none).
    bool Erase(int32_t number, const TBuffer* buffer);
    void Clear();
    size_t Size() const { return FSize; }
    // The smallest stored number above number, or 0 when there is none.
    int32_t NextAbove(int32_t number) const;
    // The largest stored number below number, or 0 when there is none.
    int32_t PrevBelow(int32_t number) const;
    // Calls action(buffer) for every stored buffer, in no particular order;
    // the map must not change meanwhile.
    template <typename F>
    void ForEach(F action) const {
        for (const auto& page : FPages)
            if (page)
                for (TBuffer* buffer : page->Slots)
                    if (buffer) action(buffer);
    }

private:
    static constexpr unsigned PageBits = 9;
    static constexpr size_t PageSlots = size_t(1) << PageBits;
    static constexpr size_t SlotMask = PageSlots - 1;
    static constexpr size_t WordsPerPage = PageSlots / 64;
    struct TPage {
        TBuffer* Slots[PageSlots] = {};
        uint64_t Used[WordsPerPage] = {};
        uint32_t Count = 0;
    };
    std::vector<std::unique_ptr<TPage>> FPages;
    size_t FSize = 0;
};

}  // namespace quarry

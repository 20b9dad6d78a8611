#pragma once
// The item block of a remote frame: a sequence of items, each a 32-bit
// unsigned length followed by that many bytes, without type tags. Numbers are
// little-endian items of their width, a Boolean one byte, a text its 8-bit
// characters without terminator.
//
// TItemWriter appends items to a frame buffer; TItemReader walks the items of
// a received block and never reads past its end: an item whose length word or
// bytes do not fit is refused (false), and the caller ends the session.
// Neither allocates for an item before its length has been checked.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace quarry {

class TItemWriter {
public:
    // Items go into buffer from offset start on; the buffer grows as needed.
    TItemWriter(std::vector<uint8_t>& buffer, size_t start) : FBuffer(buffer), FPos(start) {}
    void Pack(const void* data, uint32_t length);
    void PackString(const std::string& text) { Pack(text.data(), uint32_t(text.size())); }
    template <typename T>
    void PackValue(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        Pack(&value, sizeof value);
    }
    void PackBool(bool value) { PackValue<uint8_t>(value ? 1 : 0); }
    size_t Position() const { return FPos; }

private:
    std::vector<uint8_t>& FBuffer;
    size_t FPos;
};

class TItemReader {
public:
    TItemReader() = default;
    // Items of [data, data + size).
    TItemReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    // The next item: its bytes and length; false (and nothing consumed) when
    // its length word or its bytes would pass the end.
    bool Next(const uint8_t*& item, uint32_t& length);
    // The next item into a destination of capacity bytes: false when it does
    // not fit the block or is longer than the destination; a shorter item
    // leaves the rest of the destination zero.
    bool NextInto(void* destination, uint32_t capacity, uint32_t& length);
    bool NextString(std::string& text);
    size_t Position() const { return FPos; }
    size_t Remaining() const { return FSize - FPos; }
    // The length word of the next item without taking it; false at the end.
    bool PeekLength(uint32_t& length) const {
        if (FSize - FPos < 4) return false;
        std::memcpy(&length, FData + FPos, 4);
        return true;
    }

private:
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FPos = 0;
};

}  // namespace quarry

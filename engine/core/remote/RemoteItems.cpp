/*
 * Appends length-prefixed items to a growing buffer and walks them back out. Both sides keep one
 * offset that moves past an item only once it is wholly written or accepted.
 */
#include "engine/core/remote/RemoteItems.h"

namespace quarry {

void TItemWriter::Pack(const void* data, uint32_t length) {
    // The end of the items is FPos, not the buffer's size, which is never shrunk here and may be
    // larger.
    const size_t need = FPos + 4 + length;
    if (FBuffer.size() < need) FBuffer.resize(need);
    std::memcpy(FBuffer.data() + FPos, &length, 4);
    if (length) std::memcpy(FBuffer.data() + FPos + 4, data, length);
    FPos = need;
}

bool TItemReader::Next(const uint8_t*& item, uint32_t& length) {
    if (FSize - FPos < 4) return false;
    uint32_t n;
    std::memcpy(&n, FData + FPos, 4);
    // Compared by subtraction, so a huge length word cannot wrap a sum past the check.
    if (n > FSize - FPos - 4) return false;
    item = FData + FPos + 4;
    length = n;
    FPos += 4 + size_t(n);
    return true;
}

bool TItemReader::NextInto(void* destination, uint32_t capacity, uint32_t& length) {
    const size_t start = FPos;
    const uint8_t* item = nullptr;
    if (!Next(item, length)) return false;
    if (length > capacity) {
        // Next has already stepped over the item, so a refusal puts the position back.
        FPos = start;
        return false;
    }
    if (length) std::memcpy(destination, item, length);
    if (length < capacity) std::memset(static_cast<uint8_t*>(destination) + length, 0, capacity - length);
    return true;
}

bool TItemReader::NextString(std::string& text) {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    if (!Next(item, length)) return false;
    text.assign(reinterpret_cast<const char*>(item), length);
    return true;
}

}  // namespace quarry

/*
 * Compares, counts, resizes and combines raw bytes for other parts of the engine. The functions
 * share no state: what they change is what the caller passes in. Counts and buffer sizes come from
 * the caller and are not checked against the memory behind the pointers.
 */
#include "engine/core/routines/BufferRoutines.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/os/OSLocale.h"

namespace quarry {

int CompareBytes(const void* left, const void* right, uint16_t count, bool descending) {
    // Returned before the order is applied, so a missing left gives 1 for descending too.
    if (left == nullptr) return 1;
    int result = 0;
    if (count > 0) {
        const int c = std::memcmp(left, right, count);
        // memcmp promises just a sign, so the result is brought to -1, 0 or 1.
        result = c == 0 ? 0 : (c > 0 ? 1 : -1);
    }
    return descending ? -result : result;
}

int CountCommonPrefix(const void* a, const void* b, int count) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    // A negative count stays the limit and ends the loop at once, giving 0.
    const int limit = count < 254 ? count : 254;
    int n = 0;
    while (n < limit && x[n] == y[n]) ++n;
    return n;
}

// The pointer is to the end of the range: for the bytes 5, 0, 0 it points at the last 0 and the
// result is 2.
int CountTrailingZeros(const void* lastByte, int count) {
    const uint8_t* p = static_cast<const uint8_t*>(lastByte);
    const int limit = count < 254 ? count : 254;
    int n = 0;
    while (n < limit && *(p - n) == 0) ++n;
    return n;
}

void ZeroBytes(void* buffer, uint8_t count) { std::memset(buffer, 0, count); }

void ResizeBuffer(uint8_t*& buffer, int32_t& size, int32_t newSize, bool allowShrink) {
    if (newSize <= 0) {
        std::free(buffer);
        buffer = nullptr;
        size = 0;
        return;
    }
    if (buffer == nullptr) {
        buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(newSize), 1));
        if (buffer == nullptr) throw std::bad_alloc();
        size = newSize;
        return;
    }
    if (newSize == size || (newSize < size && !allowShrink)) return;
    // The result goes to a separate variable because a failed realloc leaves the old block
    // allocated; buffer and size then still describe it when the exception leaves.
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(newSize)));
    if (grown == nullptr) throw std::bad_alloc();
    if (newSize > size) std::memset(grown + size, 0, static_cast<size_t>(newSize - size));
    buffer = grown;
    size = newSize;
}

void FreeAndNilMem(uint8_t*& buffer) {
    // The caller's pointer is cleared before the block is released, so it never holds a freed
    // address.
    uint8_t* block = buffer;
    buffer = nullptr;
    std::free(block);
}

void CopyPointerList(std::vector<void*>& dest, const std::vector<void*>& source) {
    dest.clear();
    dest.reserve(source.capacity());
    dest.assign(source.begin(), source.end());
}

void ScrambleBuffer(void* buffer, size_t length, uint8_t seed, uint8_t addend) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint8_t key = seed;
    for (size_t i = 0; i < length; ++i) {
        // With seed 5 and addend 3, byte 0 is xor-ed with 5 ^ 3 = 6 and byte 1 with 4 ^ 4 = 0.
        // Both parts wrap at 8 bits.
        bytes[i] ^= static_cast<uint8_t>(key ^ static_cast<uint8_t>(addend + i));
        --key;
    }
}

namespace {

// Whether the destination either is the other range or lies clear of it, so
// that coding a word at a time gives what a byte at a time would.
bool WordSafe(const uint8_t* d, const uint8_t* other, size_t count) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(d), b = reinterpret_cast<uintptr_t>(other);
    return a == b || a + count <= b || b + count <= a;
}

}  // namespace

void XorBytes(const void* source, const void* mask, void* destination, size_t count) {
    const uint8_t* s = static_cast<const uint8_t*>(source);
    const uint8_t* m = static_cast<const uint8_t*>(mask);
    uint8_t* d = static_cast<uint8_t*>(destination);
    size_t i = 0;
    if (WordSafe(d, s, count) && WordSafe(d, m, count)) {
        for (; i + 8 <= count; i += 8) {
            uint64_t a, b;
            std::memcpy(&a, s + i, 8);
            // memcpy lets the words start at unaligned addresses.
            std::memcpy(&b, m + i, 8);
            a ^= b;
            std::memcpy(d + i, &a, 8);
        }
    }
    // Finishes the tail, 4 bytes of 20 for example, or does the whole range when it overlaps
    // partly.
    for (; i < count; ++i) d[i] = static_cast<uint8_t>(s[i] ^ m[i]);
}

int CompareLocaleChars(int32_t localeID, char a, char b) { return os::LocaleCompareChar(localeID, a, b); }

}  // namespace quarry

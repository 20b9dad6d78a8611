#pragma once
// Byte-buffer helpers of the engine's library: comparisons and counts used by
// index keys, raw buffers that grow in place, pointer lists and the byte
// scrambler of older stored secrets. Raw buffers here are malloc blocks
// (released with std::free or ResizeBuffer to 0). Thread-safe on distinct
// buffers; none throws except ResizeBuffer (std::bad_alloc).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarry {

// 0 equal, 1 when the first differing byte of left is greater, else -1 (as
// unsigned bytes); signs reversed when descending; a missing left gives 1.
int CompareBytes(const void* left, const void* right, uint16_t count, bool descending = false);
// Equal leading bytes, at most min(count, 254).
int CountCommonPrefix(const void* a, const void* b, int count);
// Zero bytes ending at lastByte, scanning backwards, at most min(count, 254).
int CountTrailingZeros(const void* lastByte, int count);
void ZeroBytes(void* buffer, uint8_t count);
// Sets buffer (with its size variable) to newSize bytes: allocates zero-filled
// memory when there is none, grows with the new part zero-filled, shrinks only
// when allowShrink, frees it (nullptr, 0) when newSize <= 0.
void ResizeBuffer(uint8_t*& buffer, int32_t& size, int32_t newSize, bool allowShrink = false);
// Releases a raw block when the pointer is set and sets it to nullptr.
void FreeAndNilMem(uint8_t*& buffer);
// dest cleared, given source's capacity, and source's items copied as they are.
void CopyPointerList(std::vector<void*>& dest, const std::vector<void*>& source);
// Every byte xor-ed with a running key (starting at seed, decreasing by one per
// byte) and with addend + its index (mod 256). The same call undoes it. Only
// for reading older stored forms: it hides nothing.
void ScrambleBuffer(void* buffer, size_t length, uint8_t seed, uint8_t addend);
// destination[i] = source[i] xor mask[i].
void XorBytes(const void* source, const void* mask, void* destination, size_t count);
// A second entry to os::LocaleCompareChar.
int CompareLocaleChars(int32_t localeID, char a, char b);

}  // namespace quarry

#pragma once
// The standard ZIP CRC-32 (reflected polynomial 0xEDB88320). The caller presets
// the register to 0xFFFFFFFF and complements the final value; these routines do
// neither. The table is shared with the traditional cipher.
#include <cstddef>
#include <cstdint>

namespace archive {

extern const uint32_t kCrc32Table[256];

inline uint32_t Crc32Step(uint8_t byte, uint32_t crc) { return (crc >> 8) ^ kCrc32Table[(crc ^ byte) & 0xFF]; }

uint32_t Crc32Update(uint32_t crc, const void* data, size_t count);
inline void Crc32UpdateInPlace(uint32_t& crc, const void* data, size_t count) { crc = Crc32Update(crc, data, count); }

// Complete CRC-32 of a buffer (preset and complement included).
inline uint32_t Crc32Of(const void* data, size_t count) { return ~Crc32Update(0xFFFFFFFFu, data, count); }

}  // namespace archive

#pragma once
// MD5 message digest (RFC 1321). The digests mark the engine's files and
// messages, stand for passwords, check records and key the table cipher.
// Pure functions on caller-owned memory; no allocation, thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarry {

// 16 bytes in output order; compared as four little-endian 32-bit words.
struct TMD5Digest {
    uint8_t Bytes[16] = {};
};
static_assert(sizeof(TMD5Digest) == 16);

struct TMD5Context {
    uint32_t State[4];
    uint64_t BitCount;
    uint8_t Buffer[64];
};

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* bytes, size_t count);
// Pads, appends the bit count, writes the digest and wipes the context.
void MD5Final(TMD5Context& context, TMD5Digest& digest);

void MD5Buffer(const void* bytes, size_t count, TMD5Digest& digest);
// The digests of four messages of count bytes each, worked side by side:
// digests[j] is MD5Buffer(messages[j], count).
void MD5Buffers4(const uint8_t* const messages[4], size_t count, TMD5Digest digests[4]);
void MD5String(const std::string& text, TMD5Digest& digest);
TMD5Digest MD5Digest(const void* bytes, size_t count);
TMD5Digest MD5Digest(const std::string& text);

bool MD5Equal(const TMD5Digest& a, const TMD5Digest& b);
inline bool operator==(const TMD5Digest& a, const TMD5Digest& b) { return MD5Equal(a, b); }

// 32 upper-case hexadecimal digits, bytes in order.
std::string MD5DigestToStr(const TMD5Digest& digest);

}  // namespace quarry

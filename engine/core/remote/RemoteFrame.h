#pragma once
// The frames of the remote protocol: the 27-byte header that starts every
// request and every reply, the compression byte, and the bounds a reply must
// keep before the client allocates anything for it.
//
// Layout (little-endian, packed):
//   0  16  signature digest of the engine
//  16   4  total size of the frame (signed), a multiple of 8
//  20   1  compression byte
//  21   2  request code / result code
//  23   4  size of the item block as sent (signed)
//  27   -  the item block, then filler up to the total size
// Pure functions; no state, no threads.
#include <cstddef>
#include <cstdint>

#include "engine/core/routines/MD5.h"

namespace quarry {

#pragma pack(push, 1)
struct TFrameHeader {
    TMD5Digest Signature;
    int32_t TotalSize;
    uint8_t Compression;
    uint16_t Code;
    int32_t ParamSize;
};
#pragma pack(pop)
static_assert(sizeof(TFrameHeader) == 27, "the frame header");
static_assert(offsetof(TFrameHeader, TotalSize) == 16);
static_assert(offsetof(TFrameHeader, Compression) == 20);
static_assert(offsetof(TFrameHeader, Code) == 21);
static_assert(offsetof(TFrameHeader, ParamSize) == 23);

using TRequestHeader = TFrameHeader;  // RequestSignature, TotalRequestSize, RequestCompression, RequestCode, RequestParamSize
using TReplyHeader = TFrameHeader;    // ReplySignature, TotalReplySize, ReplyCompression, ResultCode, ResultSize

constexpr int32_t FrameHeaderSize = 27;
// Offset from which an encrypted frame is enciphered (signature and size stay plain).
constexpr int32_t FrameEncryptOffset = 20;
// Frames travel in pieces of at most this many bytes; buffers grow in its multiples.
constexpr int32_t FramePieceSize = 65536;
// The largest reply a client accepts, before and after decompression: a size
// beyond it ends the session instead of allocating.
constexpr int32_t DefaultMaxReplySize = 256 * 1024 * 1024;

// Reads and writes a header at the start of a buffer of at least 27 bytes.
TFrameHeader ReadFrameHeader(const uint8_t* buffer);
void WriteFrameHeader(uint8_t* buffer, const TFrameHeader& header);

// 27 + item bytes rounded up to a multiple of 8.
int32_t FrameTotalSize(int32_t paramSize);

// The level of a request: when the server understands small requests (engine
// 4.11 or later) and compression is on, 0 up to 16 item bytes, 1 up to 1024,
// else the session's level; otherwise the session's level.
uint8_t ChooseRequestLevel(int64_t serverVersion, uint8_t sessionCompression, int32_t paramSize);
// The header byte: the level when it equals the session's, else level + 10 x session.
uint8_t CompressionByte(uint8_t level, uint8_t sessionCompression);
// The level a received byte carries: itself below 10, else byte mod 10.
uint8_t CompressionLevelOf(uint8_t compressionByte);

// Why a reply's header is refused, None when it keeps the bounds.
enum class TReplyFault : uint8_t { None, TooSmall, NotWholeBlocks, TooLarge, BadResultSize };
// Checks the total size read off the wire (before the rest is read).
TReplyFault CheckReplyTotalSize(int32_t totalSize, int32_t maxReplySize);
// Checks a whole header: the item block must lie inside the frame.
TReplyFault CheckReplyHeader(const TFrameHeader& header, int32_t maxReplySize);

}  // namespace quarry

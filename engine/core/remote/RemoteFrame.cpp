/*
 * Converts frame headers to and from wire bytes, computes padded frame sizes, and maps compression
 * levels to and from the header byte. The reply checks test the total size first, since the item
 * block's bound is derived from it.
 */
#include "engine/core/remote/RemoteFrame.h"

#include <cstring>

namespace quarry {

TFrameHeader ReadFrameHeader(const uint8_t* buffer) {
    TFrameHeader header;
    std::memcpy(&header, buffer, sizeof header);
    return header;
}

void WriteFrameHeader(uint8_t* buffer, const TFrameHeader& header) { std::memcpy(buffer, &header, sizeof header); }

// With 5 item bytes, 27 + 5 is already 32 and stays 32; with 6, 33 becomes 40.
int32_t FrameTotalSize(int32_t paramSize) { return (FrameHeaderSize + paramSize + 7) / 8 * 8; }

uint8_t ChooseRequestLevel(int64_t serverVersion, uint8_t sessionCompression, int32_t paramSize) {
    if (serverVersion >= 41100 && sessionCompression > 0) {
        if (paramSize <= 16) return 0;
        if (paramSize <= 1024) return 1;
    }
    return sessionCompression;
}

// Level 1 in a session at 6 gives 61, from which CompressionLevelOf takes 1 again.
uint8_t CompressionByte(uint8_t level, uint8_t sessionCompression) {
    return level == sessionCompression ? level : uint8_t(level + 10 * sessionCompression);
}

uint8_t CompressionLevelOf(uint8_t compressionByte) {
    return compressionByte < 10 ? compressionByte : uint8_t(compressionByte % 10);
}

TReplyFault CheckReplyTotalSize(int32_t totalSize, int32_t maxReplySize) {
    if (totalSize < FrameHeaderSize) return TReplyFault::TooSmall;
    if (totalSize % 8 != 0) return TReplyFault::NotWholeBlocks;
    if (totalSize > maxReplySize) return TReplyFault::TooLarge;
    return TReplyFault::None;
}

TReplyFault CheckReplyHeader(const TFrameHeader& header, int32_t maxReplySize) {
    TReplyFault fault = CheckReplyTotalSize(header.TotalSize, maxReplySize);
    if (fault != TReplyFault::None) return fault;
    // The total is at least 27 by now, so the subtraction cannot go negative.
    if (header.ParamSize < 0 || header.ParamSize > header.TotalSize - FrameHeaderSize)
        return TReplyFault::BadResultSize;
    return TReplyFault::None;
}

}  // namespace quarry

/*
 * Converts between wire frames and item blocks. DecodeRequest goes from the size check through
 * deciphering and the header to the item block, and each step relies on the one before;
 * EncodeReply runs the other way, from compression through framing to enciphering. Handlers then
 * take the items in order through TRequestItems, which raises an engine error where the decoder
 * returns a fault.
 */
#include "engine/server/RequestFrame.h"

#include <algorithm>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"

namespace quarry::server {

const char* RequestFaultText(TRequestFault fault) {
    switch (fault) {
        case TRequestFault::TooSmall: return "request shorter than its header";
        case TRequestFault::NotWholeBlocks: return "request size not a multiple of 8";
        case TRequestFault::TooLarge: return "request larger than the server accepts";
        case TRequestFault::BadParamSize: return "request items outside the frame";
        case TRequestFault::BadCompression: return "request items do not inflate";
        case TRequestFault::None: break;
    }
    return "";
}

// The order decides which fault is reported: zero and negative sizes end at the first test, and a
// size that is both uneven and too large counts as NotWholeBlocks.
TRequestFault CheckRequestTotalSize(int32_t totalSize, int32_t maxRequestSize) {
    if (totalSize < FrameHeaderSize) return TRequestFault::TooSmall;
    if (totalSize % 8 != 0) return TRequestFault::NotWholeBlocks;
    if (totalSize > maxRequestSize) return TRequestFault::TooLarge;
    return TRequestFault::None;
}

TRequestFault DecodeRequest(TDataEngine& engine, uint8_t* frame, int32_t totalSize, void* cipher,
                            int32_t maxRequestSize, TRequest& request) {
    if (const TRequestFault fault = CheckRequestTotalSize(totalSize, maxRequestSize); fault != TRequestFault::None)
        return fault;
    if (cipher) engine.Hooks().Decrypt(cipher, frame + FrameEncryptOffset, totalSize - FrameEncryptOffset);
    // Read only now, because the header fields past FrameEncryptOffset are cipher text until the
    // step above.
    TRequestHeader header = ReadFrameHeader(frame);
    // ParamSize comes from the client. The subtraction cannot go below zero, as the size check has
    // already required a full header.
    if (header.ParamSize < 0 || header.ParamSize > totalSize - FrameHeaderSize) return TRequestFault::BadParamSize;
    const uint8_t c = header.Compression;
    // A byte of 10 or more carries the client's level in its tens: 6 gives 6, and 61 gives 6 as
    // well.
    request.ClientCompression = c < 10 ? c : uint8_t(c / 10);
    request.Items.clear();
    if (CompressionLevelOf(c) != 0) {
        try {
            // The limit leaves room for the header, so that header and inflated items together
            // stay within maxRequestSize.
            engine.Hooks().Decompress(frame + FrameHeaderSize, header.ParamSize, maxRequestSize - FrameHeaderSize,
                                      request.Items);
        } catch (...) {
            return TRequestFault::BadCompression;
        }
        header.ParamSize = int32_t(request.Items.size());
    } else {
        request.Items.assign(frame + FrameHeaderSize, frame + FrameHeaderSize + header.ParamSize);
    }
    header.TotalSize = header.ParamSize + FrameHeaderSize;
    // Set only on success; after a fault Items and ClientCompression may already have changed
    // while Header has not.
    request.Header = header;
    return TRequestFault::None;
}

void EncodeReply(TDataEngine& engine, uint16_t resultCode, const std::vector<uint8_t>& items,
                 int64_t clientVersion, uint8_t clientCompression, void* cipher, std::vector<uint8_t>& frame) {
    const int32_t resultSize = int32_t(items.size());
    const uint8_t level = ChooseRequestLevel(clientVersion, clientCompression, resultSize);
    std::vector<uint8_t> packed;
    const std::vector<uint8_t>* body = &items;
    if (level > 0) {
        engine.Hooks().Compress(items.data(), resultSize, level, packed);
        body = &packed;
    }
    TReplyHeader header{};
    header.Signature = engine.SignatureDigest();
    header.Compression = CompressionByte(level, clientCompression);
    header.Code = resultCode;
    header.ParamSize = int32_t(body->size());
    header.TotalSize = FrameTotalSize(header.ParamSize);
    // The zeros become the filler between the end of the body and the rounded total size.
    frame.assign(size_t(header.TotalSize), 0);
    WriteFrameHeader(frame.data(), header);
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (!body->empty()) std::memcpy(frame.data() + FrameHeaderSize, body->data(), body->size());
    if (cipher) engine.Hooks().Encrypt(cipher, frame.data() + FrameEncryptOffset, header.TotalSize - FrameEncryptOffset);
}

void TRequestItems::Fail() { FEngine.RaiseError(QUARRY_UNCOMPRESS); }

uint32_t TRequestItems::Unpack(void* destination, uint32_t capacity) {
    uint32_t length = 0;
    if (!FReader.NextInto(destination, capacity, length)) Fail();
    return length;
}

std::string TRequestItems::UnpackString(uint32_t maxLength) {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    // A failed read leaves item null, so Fail has to leave by an exception before the string is
    // built.
    if (!FReader.Next(item, length) || length > maxLength) Fail();
    return std::string(reinterpret_cast<const char*>(item), length);
}

// Only the upper limit is enforced. A shorter item comes back at its own length, so a caller that
// needs an exact size compares it afterwards.
std::vector<uint8_t> TRequestItems::Bytes(uint32_t maxLength) {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    if (!FReader.Next(item, length) || length > maxLength) Fail();
    return std::vector<uint8_t>(item, item + length);
}

}  // namespace quarry::server

#pragma once
// The server's half of the remote frames (engine/core/remote RemoteFrame.h):
// a request read off the wire is checked, deciphered and inflated into its
// header and item block; a reply's item block is compressed, framed and
// enciphered. The items themselves are read with TRequestItems.
//
// Bounds, checked before anything is allocated: a request's total size lies
// between 27 and the server's cap and is a multiple of 8, its item block lies
// inside the frame, and an inflated block is at most the cap. A request that
// breaks one is refused whole (TRequestFault); the caller closes that
// connection only.
//
// Pure functions over the engine's hooks (zlib, Blowfish-CBC restarted per
// frame); a cipher context belongs to one connection.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/RemoteFrame.h"
#include "engine/core/remote/RemoteItems.h"

namespace quarry {
class TDataEngine;
}

namespace quarry::server {

// The largest request a server accepts, as sent and after inflating.
constexpr int32_t DefaultMaxRequestSize = 32 * 1024 * 1024;

enum class TRequestFault : uint8_t { None, TooSmall, NotWholeBlocks, TooLarge, BadParamSize, BadCompression };
const char* RequestFaultText(TRequestFault fault);

// The total size word (bytes 16-19) of a request, checked before its rest is read.
TRequestFault CheckRequestTotalSize(int32_t totalSize, int32_t maxRequestSize);

struct TRequest {
    TRequestHeader Header{};          // sizes rewritten to the inflated block
    std::vector<uint8_t> Items;       // the item block, inflated
    uint8_t ClientCompression = 0;    // the level the client works with
};

// frame holds the whole request (totalSize bytes, as checked above); cipher,
// when given, deciphers bytes 20 to the end in place first.
TRequestFault DecodeRequest(TDataEngine& engine, uint8_t* frame, int32_t totalSize, void* cipher,
                            int32_t maxRequestSize, TRequest& request);

// Builds the reply frame: the item block compressed by the rule for clients of
// 4.11 and later (nothing up to 16 bytes, level 1 up to 1024) or at the
// client's level, the header, zero filler to a multiple of 8, and, with a
// cipher, bytes 20 to the end enciphered.
void EncodeReply(TDataEngine& engine, uint16_t resultCode, const std::vector<uint8_t>& items,
                 int64_t clientVersion, uint8_t clientCompression, void* cipher, std::vector<uint8_t>& frame);

// Reads the items of a request for a handler; every miss raises engine
// error 15002: an item that passes the block's end, or one longer than the
// handler's destination (a shorter one leaves the rest zero).
class TRequestItems {
public:
    TRequestItems(TDataEngine& engine, const std::vector<uint8_t>& items)
        : FEngine(engine), FReader(items.data(), items.size()) {}
    uint32_t Unpack(void* destination, uint32_t capacity);
    std::string UnpackString(uint32_t maxLength = 0xFFFFFFFFu);
    template <typename T>
    T Value() {
        T value{};
        Unpack(&value, sizeof value);
        return value;
    }
    bool Bool() { return Value<uint8_t>() != 0; }
    // The bytes of the next item, at most maxLength long.
    std::vector<uint8_t> Bytes(uint32_t maxLength);
    // True while another item follows (an optional trailing item).
    bool HasMore() const { return FReader.Remaining() > 0; }
    // A message's items (RemoteMessages.h); 15002 when they do not fit.
    template <typename TMessage, typename... TArgs>
    void Read(TMessage& message, TArgs... args) {
        if (!TryRead(message, args...)) Fail();
    }
    // The same, false instead (the items before the bad one are in the message).
    template <typename TMessage, typename... TArgs>
    bool TryRead(TMessage& message, TArgs... args) {
        return message.Decode(FReader, args...);
    }

private:
    [[noreturn]] void Fail();
    TDataEngine& FEngine;
    TItemReader FReader;
};

}  // namespace quarry::server

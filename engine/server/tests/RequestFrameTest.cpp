// The server's frames: replies laid out and compressed by the client's
// level, requests refused whole when a size, the item block or the inflated
// block breaks a bound, and items read only within their destinations.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/server/RequestFrame.h"
#include "engine/server/ServerLog.h"

namespace quarry::server {
namespace {

using TBytes = std::vector<uint8_t>;

// The item is a 4-byte count followed by that many bytes, so a size of 10 gives a count of 6 and
// six letters. The size must be at least 4, or the subtraction wraps and the copy of the count
// runs past the vector.
TBytes ItemsOfSize(size_t resultBytes) {
    // one item of resultBytes - 4 repetitive bytes
    TBytes items(resultBytes, 'a');
    const uint32_t n = uint32_t(resultBytes - 4);
    std::memcpy(items.data(), &n, 4);
    return items;
}

// With version 43700 and level 6 the size decides: 10 bytes go raw under byte 60, 500 are
// compressed under 61 and 5000 under 6. Version 41000 compresses even the 10 bytes, and level 0
// leaves 5000 raw.
TEST(RequestFrameTest, ReplyCompressionFollowsTheClientsLevelAndSize) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    struct Case { int64_t version; uint8_t level; size_t result; uint8_t byte; bool compressed; };
    const Case cases[] = {
        {43700, 6, 10, 60, false}, {43700, 6, 500, 61, true}, {43700, 6, 5000, 6, true},
        {43700, 0, 5000, 0, false}, {41000, 6, 10, 6, true},  {43700, 1, 500, 1, true},
    };
    for (const Case& c : cases) {
        TBytes frame;
        EncodeReply(engine, 0, ItemsOfSize(c.result), c.version, c.level, nullptr, frame);
        const TReplyHeader header = ReadFrameHeader(frame.data());
        EXPECT_EQ(c.byte, header.Compression) << c.result;
        // Asks for a different size, not a smaller one, because compressing a few bytes can make
        // them longer.
        EXPECT_EQ(c.compressed, size_t(header.ParamSize) != c.result) << c.result;
        EXPECT_EQ(0, header.TotalSize % 8);
        EXPECT_EQ(size_t(header.TotalSize), frame.size());
        EXPECT_EQ(0, std::memcmp(&header.Signature, &engine.SignatureDigest(), 16));
    }
}

// Bytes 0 to 19 hold the signature and the total size, which a receiver needs before it can
// decipher the rest. The items at bytes 27 to 35 end where the enciphered part ends, so the four
// plain bytes after them are filler.
TEST(RequestFrameTest, AnEncipheredReplyKeepsItsSignatureSizeAndLastFourBytesPlain) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    TMD5Digest digest;
    MD5String("pw", digest);
    void* cipher = nullptr;
    int32_t size = 0;
    engine.Hooks().CryptoInit(&digest, 16, cipher, size);
    TBytes plain, sealed;
    const TBytes items = ItemsOfSize(9);  // 27 + 9 = 36: total 40, 4 bytes of filler
    EncodeReply(engine, 7, items, 43700, 0, nullptr, plain);
    EncodeReply(engine, 7, items, 43700, 0, cipher, sealed);
    ASSERT_EQ(plain.size(), 40u);
    ASSERT_EQ(plain.size(), sealed.size());
    EXPECT_EQ(0, std::memcmp(plain.data(), sealed.data(), 20));
    EXPECT_NE(0, std::memcmp(plain.data() + 20, sealed.data() + 20, 16));
    EXPECT_EQ(0, std::memcmp(plain.data() + 36, sealed.data() + 36, 4));
    // and the request side deciphers the same way
    TRequest request;
    TBytes copy = sealed;
    // The code lies past byte 20, in the enciphered part, so reading 7 back shows that the frame
    // was deciphered before its fields were used.
    ASSERT_EQ(TRequestFault::None, DecodeRequest(engine, copy.data(), 40, cipher, DefaultMaxRequestSize, request));
    EXPECT_EQ(7, int(request.Header.Code));
    EXPECT_EQ(items, request.Items);
    std::free(cipher);
}

TEST(RequestFrameTest, BrokenRequestsAreRefusedWhole) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    // 24, -8 and 0x7FFFFFF8 are all multiples of 8, so only the bound under test can refuse them.
    // 32 is the first multiple of 8 with room for the 27-byte header.
    EXPECT_EQ(TRequestFault::TooSmall, CheckRequestTotalSize(24, DefaultMaxRequestSize));
    EXPECT_EQ(TRequestFault::TooSmall, CheckRequestTotalSize(-8, DefaultMaxRequestSize));
    EXPECT_EQ(TRequestFault::NotWholeBlocks, CheckRequestTotalSize(33, DefaultMaxRequestSize));
    EXPECT_EQ(TRequestFault::TooLarge, CheckRequestTotalSize(0x7FFFFFF8, DefaultMaxRequestSize));
    EXPECT_EQ(TRequestFault::None, CheckRequestTotalSize(32, DefaultMaxRequestSize));

    // paramSize is written as given, whatever the body's real length, so a frame can claim more
    // items than it carries while its total size stays correct.
    auto frameWith = [&](int32_t paramSize, uint8_t compression, const TBytes& body) {
        TBytes frame(size_t(FrameTotalSize(int32_t(body.size()))), 0);
        TRequestHeader header{};
        header.TotalSize = int32_t(frame.size());
        header.ParamSize = paramSize;
        header.Compression = compression;
        WriteFrameHeader(frame.data(), header);
        std::memcpy(frame.data() + 27, body.data(), body.size());
        return frame;
    };
    TRequest request;
    TBytes frame = frameWith(100, 0, TBytes(5, 0));
    EXPECT_EQ(TRequestFault::BadParamSize, DecodeRequest(engine, frame.data(), int32_t(frame.size()), nullptr,
                                                         DefaultMaxRequestSize, request));
    frame = frameWith(-1, 0, TBytes(5, 0));
    EXPECT_EQ(TRequestFault::BadParamSize, DecodeRequest(engine, frame.data(), int32_t(frame.size()), nullptr,
                                                         DefaultMaxRequestSize, request));
    frame = frameWith(5, 6, TBytes{1, 2, 3, 4, 5});
    EXPECT_EQ(TRequestFault::BadCompression, DecodeRequest(engine, frame.data(), int32_t(frame.size()), nullptr,
                                                           DefaultMaxRequestSize, request));
    // a block that would inflate past the cap is refused, not allocated
    TBytes zeros(1 << 20, 0), packed;
    // A mebibyte of zeros packs into far less than 64 KiB, so the frame itself is within the limit
    // and only its inflated length, 1048576 against 65536, breaks it. The same frame passes below
    // under the default limit, so the data is not what was refused.
    engine.Hooks().Compress(zeros.data(), int32_t(zeros.size()), 9, packed);
    frame = frameWith(int32_t(packed.size()), 9, packed);
    EXPECT_EQ(TRequestFault::BadCompression,
              DecodeRequest(engine, frame.data(), int32_t(frame.size()), nullptr, 64 * 1024, request));
    EXPECT_EQ(TRequestFault::None, DecodeRequest(engine, frame.data(), int32_t(frame.size()), nullptr,
                                                 DefaultMaxRequestSize, request));
    EXPECT_EQ(zeros.size(), request.Items.size());
    EXPECT_EQ(9, request.ClientCompression);
}

TEST(RequestFrameTest, ItemsAreReadOnlyWithinTheBlockAndTheirDestination) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    // Three items: length 2 with 34 12, length 3 with abc, and length 9 with a single byte behind
    // it. Read in little-endian order the first gives 0x1234.
    TBytes items = {2, 0, 0, 0, 0x34, 0x12, 3, 0, 0, 0, 'a', 'b', 'c', 9, 0, 0, 0, 'x'};
    TRequestItems reader(engine, items);
    EXPECT_EQ(0x1234u, reader.Value<uint32_t>());  // shorter: the rest zero
    // The lambda returns 0 when nothing is thrown, so a read that quietly cut three bytes to two
    // would not match the expected code.
    EXPECT_EQ(QUARRY_UNCOMPRESS, [&] {
        try {
            reader.Value<uint16_t>();  // "abc" is longer than two bytes
        } catch (const EQuarryEngineError& e) {
            return e.ErrorCode;
        }
        return uint16_t(0);
    }());
    TRequestItems again(engine, items);
    again.Value<uint32_t>();
    EXPECT_EQ("abc", again.UnpackString(3));
    EXPECT_THROW(again.UnpackString(), EQuarryEngineError);  // length 9 passes the block's end
    TRequestItems limited(engine, items);
    limited.Value<uint32_t>();
    // A limit of 3 admits the three letters above, while 2 refuses them whole instead of returning
    // ab.
    EXPECT_THROW(limited.UnpackString(2), EQuarryEngineError);
}

TEST(ServerLogTest, ARecordCutsItsTextsToTheirFields) {
    TLogClient client;
    client.Version = 42300;
    client.Address = std::string(70, 'a');
    client.User = std::string(40, 'u');
    client.Request = 20;
    client.Thread = 77;
    client.Session = 0xDEADBEEF;
    // A text field is a length byte followed by its room, which explains the offsets below: the
    // text at 10 takes 1 + 255 bytes up to the server version at 266, and the user at 344 takes 1
    // + 30 up to the request code at 375.
    const TDataLogRecord r = MakeLogRecord(46000.25, lcWarning, leInvalidLogin, std::string(300, 't'), client);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(bytes[8], 1);    // category
    EXPECT_EQ(bytes[9], 12);   // event type
    EXPECT_EQ(bytes[10], 255); // text cut to 255
    EXPECT_EQ(bytes[282], 60); // address cut to 60
    EXPECT_EQ(bytes[344], 30); // user cut to 30
    uint16_t request;
    std::memcpy(&request, bytes + 375, 2);
    EXPECT_EQ(request, 20);
    EXPECT_EQ(r.ClientRequestName.Get(), "REQUEST_LOGIN");
    int64_t server, version;
    std::memcpy(&server, bytes + 266, 8);
    std::memcpy(&version, bytes + 274, 8);
    EXPECT_EQ(server, 43700);
    EXPECT_EQ(version, 42300);
    uint32_t session;
    std::memcpy(&session, bytes + 412, 4);
    EXPECT_EQ(session, 0xDEADBEEFu);
    const TDataLogRecord own = MakeLogRecord(0, lcInformation, leServerStart, "Starting", {});
    EXPECT_EQ(own.ClientRequestName.Length, 0) << "the server's own entries name no request";
}

}  // namespace
}  // namespace quarry::server

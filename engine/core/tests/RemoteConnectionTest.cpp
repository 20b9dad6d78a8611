// The client half of the remote protocol against a scripted server: frames
// and items byte for byte, compression and encryption both ways, broken
// replies refused, the connect, login and reconnect exchanges.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/tests/RemotePeer.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/Exceptions.h"

namespace quarry {
namespace {

using namespace remotetest;

using RemoteTest = TRemoteTest;

// Checks the client's wire format from the smallest piece up: header, size and compression rules
// and the item reader and writer in memory, then whole exchanges of a real connection with the
// scripted server. In those exchanges the replies are queued before the call that uses them, and
// the requests are read back afterwards in sending order. ConnectTo has already taken the connect
// request off the peer, while a test that calls Script and Connect itself finds that frame first.
// The failure tests look at both the error code and whether the connection survived, since the two
// vary separately.
TEST(RemoteFrameLayout, HeaderFieldsSitAtTheirOffsets) {
    TFrameHeader header{};
    for (int i = 0; i < 16; ++i) header.Signature.Bytes[i] = uint8_t(i + 1);
    header.TotalSize = 0x01020304;
    header.Compression = 0x61;
    header.Code = 0x0A0B;
    header.ParamSize = 0x05060708;
    uint8_t bytes[27];
    WriteFrameHeader(bytes, header);
    const uint8_t expected[27] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                  0x04, 0x03, 0x02, 0x01, 0x61, 0x0B, 0x0A, 0x08, 0x07, 0x06, 0x05};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 27));
}

TEST(RemoteFrameLayout, SizesAndCompressionBytes) {
    // Header and items are rounded up to a multiple of 8: 27 + 5 is exactly 32, 27 + 0 goes up to
    // 32, and 27 + 6 = 33 goes up to 40.
    EXPECT_EQ(32, FrameTotalSize(5));
    EXPECT_EQ(32, FrameTotalSize(0));
    EXPECT_EQ(40, FrameTotalSize(6));
    struct Case { int64_t version; uint8_t compression; int32_t items; uint8_t level, byte; };
    // With 43700 the level follows the size of the items: 10 bytes go uncompressed, 500 at level
    // 1, 5000 at the session's level. Versions 41000 and 0 get the session's level at any size.
    // When the two levels differ, the byte is the session's level times 10 plus the one used, so 6
    // and 1 give 61; when they agree, it is the level itself.
    const Case cases[] = {
        {43700, 6, 10, 0, 60}, {43700, 6, 500, 1, 61}, {43700, 1, 500, 1, 1}, {43700, 6, 5000, 6, 6},
        {41000, 6, 10, 6, 6},  {0, 3, 10, 3, 3},       {43700, 0, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        const uint8_t level = ChooseRequestLevel(c.version, c.compression, c.items);
        EXPECT_EQ(c.level, level) << c.items;
        EXPECT_EQ(c.byte, CompressionByte(level, c.compression)) << c.items;
    }
    // The level used is the last decimal digit, which works for both forms of the byte.
    EXPECT_EQ(0, CompressionLevelOf(60));
    EXPECT_EQ(1, CompressionLevelOf(61));
    EXPECT_EQ(6, CompressionLevelOf(6));
}

TEST(RemoteFrameLayout, ReplyBoundsAreCheckedBeforeAllocation) {
    EXPECT_EQ(TReplyFault::None, CheckReplyTotalSize(32, DefaultMaxReplySize));
    // 24 is a multiple of 8 but shorter than the 27-byte header. Sizes are signed, so -8 has to
    // fail here too.
    EXPECT_EQ(TReplyFault::TooSmall, CheckReplyTotalSize(24, DefaultMaxReplySize));
    EXPECT_EQ(TReplyFault::TooSmall, CheckReplyTotalSize(-8, DefaultMaxReplySize));
    EXPECT_EQ(TReplyFault::NotWholeBlocks, CheckReplyTotalSize(33, DefaultMaxReplySize));
    // This size is a multiple of 8, so nothing but the limit can refuse it.
    EXPECT_EQ(TReplyFault::TooLarge, CheckReplyTotalSize(0x7FFFFFF8, DefaultMaxReplySize));
    TFrameHeader header{};
    header.TotalSize = 32;
    // A frame of 32 bytes has room for 32 - 27 = 5 bytes of items, so 6 is one too many.
    header.ParamSize = 6;
    EXPECT_EQ(TReplyFault::BadResultSize, CheckReplyHeader(header, DefaultMaxReplySize));
    header.ParamSize = -1;
    EXPECT_EQ(TReplyFault::BadResultSize, CheckReplyHeader(header, DefaultMaxReplySize));
}

TEST(RemoteItemsLayout, ItemsAreALengthWordAndTheirBytes) {
    // The three bytes take the place of a header: the writer must append behind its start offset
    // and leave them as they are.
    TBytes buffer(3, 0xEE);
    TItemWriter writer(buffer, 3);
    writer.PackValue<uint16_t>(0x1234);
    writer.PackString("ab");
    writer.PackBool(true);
    const TBytes expected = {0xEE, 0xEE, 0xEE, 2, 0, 0, 0, 0x34, 0x12, 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 1};
    EXPECT_EQ(expected, buffer);

    TItemReader reader(buffer.data() + 3, buffer.size() - 3);
    uint32_t value = 0xFFFFFFFF, length = 0;
    ASSERT_TRUE(reader.NextInto(&value, 4, length));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(0x1234u, value);  // a shorter item leaves the rest of the destination zero
    uint8_t small[1];
    // The refused item is not consumed: the NextString below still reads the same "ab".
    EXPECT_FALSE(reader.NextInto(small, 1, length));  // longer than the destination
    std::string text;
    ASSERT_TRUE(reader.NextString(text));
    EXPECT_EQ("ab", text);
}

TEST(RemoteItemsLayout, CutItemsAreRefused) {
    const TBytes cutLength = {5, 0, 0};
    const TBytes cutBytes = {5, 0, 0, 0, 'a', 'b'};
    // A length near the top of 32 bits must be compared with the bytes left. Added to the position
    // it could wrap round and look small.
    const TBytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 'a'};
    for (const TBytes* bytes : {&cutLength, &cutBytes, &huge}) {
        TItemReader reader(bytes->data(), bytes->size());
        const uint8_t* item;
        uint32_t length;
        EXPECT_FALSE(reader.Next(item, length));
        // A failed read leaves the position at the start of the item, so nothing is half consumed.
        EXPECT_EQ(0u, reader.Position());
    }
}

TEST_F(RemoteTest, ConnectSendsItsIdentityAndTakesTheServersVersion) {
    sockets.Script({ConnectReply(Engine(), 43700, 991)});
    Remote().SetAddress("10.1.2.3");
    Remote().SetPort(4321);
    Remote().Connect();
    EXPECT_EQ("10.1.2.3", sockets.LastAddress.Address);
    EXPECT_EQ(4321u, sockets.LastAddress.Port);
    EXPECT_EQ(991u, Remote().RemoteID());
    EXPECT_EQ(43700, Remote().RemoteEngineVersion());
    EXPECT_EQ(5u, Remote().RemoteEngineBuildNumber());

    const TBytes frame = sockets.ReadFrame(0);
    ASSERT_GE(frame.size(), 27u);
    const TFrameHeader header = ReadFrameHeader(frame.data());
    EXPECT_EQ(0, std::memcmp(&header.Signature, &Engine().SignatureDigest(), 16));
    EXPECT_EQ(0, header.Code);
    EXPECT_EQ(int32_t(frame.size()), header.TotalSize);
    EXPECT_EQ(0, header.TotalSize % 8);
    const auto items = ItemsOf(frame);
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ(43700, AsValue<int64_t>(items[0]));
    EXPECT_EQ(0, AsValue<uint8_t>(items[1]));
    // The computer name and the process number are joined without a separator.
    EXPECT_EQ(os::GetLocalComputerName() + std::to_string(os::GetProcessID()), AsText(items[2]));
    EXPECT_EQ(os::GetThreadID(), AsValue<uint32_t>(items[3]));
}

TEST_F(RemoteTest, OlderServersAndRefusalsAtConnect) {
    // Below 42300 the connect reply has no build item. The client must skip it by version, or it
    // would take the edition text for the build number.
    sockets.Script({ConnectReply(Engine(), 42000)});
    Remote().Connect();
    EXPECT_EQ(0u, Remote().RemoteEngineBuildNumber());
    Remote().Disconnect();

    // This server answers but refuses through the reply's code, while RefuseNext below opens no
    // connection at all. The two cases report different errors.
    sockets.Script({Reply(Engine(), {}, QUARRY_REMOTEVERSION)});
    EXPECT_EQ(QUARRY_REMOTEVERSION, CodeOf([&] { Remote().Connect(); }));
    EXPECT_FALSE(Remote().Connected());

    sockets.RefuseNext();
    EXPECT_EQ(QUARRY_REMOTECONNECT, CodeOf([&] { Remote().Connect(); }));
    EXPECT_FALSE(Remote().Connected());
}

TEST_F(RemoteTest, LoginSendsTheCredentialsEncipheredAndGivesUpAfterThreeRefusals) {
    // The two refusals and the success answer three login requests in turn: the first uses the
    // name and password set below, the next two those from the callback.
    ConnectTo(43700, {Reply(Engine(), {}, QUARRY_REMOTEINVLOGIN), Reply(Engine(), {}, QUARRY_REMOTEINVLOGIN),
                      Reply(Engine(), {})});
    int asked = 0;
    struct Asker { int* count; };
    Asker asker{&asked};
    // The lambda captures nothing and reaches the counter through the data pointer given at
    // registration.
    session->SetLoginCallback(&asker, [](void* data, std::string& user, std::string& password) {
        ++*static_cast<Asker*>(data)->count;
        user = "bob";
        password = "secret-pw";
        return true;
    });
    Remote().SetUserName("alice");
    Remote().SetPassword("pw");
    Remote().Login();
    EXPECT_TRUE(Remote().LoggedIn());
    EXPECT_EQ(2, asked);  // after each refusal the callback is asked

    const TBytes first = sockets.ReadFrame(0);
    const auto items = ItemsOf(first);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(16u, AsValue<uint32_t>(items[0]));  // 1 + 5 + 1 + 2 = 9, rounded up to 16
    // The first item gives the size of the enciphered block and the second is the block. It is
    // deciphered here with a context made from the MD5 digest of the password.
    TBytes credentials = items[1];
    void* cipher = nullptr;
    int32_t cipherSize = 0;
    TMD5Digest digest;
    MD5String("", digest);  // no encryption password: the engine's default, empty here
    Engine().Hooks().CryptoInit(&digest, 16, cipher, cipherSize);
    Engine().Hooks().Decrypt(cipher, credentials.data(), int32_t(credentials.size()));
    // CryptoInit hands over a heap block that belongs to the caller and is released with free.
    std::free(cipher);
    // Each text has a one-byte length in front, and zeros fill the 9 bytes up to 16 so that the
    // cipher gets whole blocks.
    const TBytes plain = {5, 'a', 'l', 'i', 'c', 'e', 2, 'p', 'w', 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(plain, credentials);
}

TEST_F(RemoteTest, LoginWithoutCredentialsSendsNothing) {
    ConnectTo(43700);
    EXPECT_EQ(QUARRY_REMOTEINVLOGIN, CodeOf([&] { Remote().Login(); }));
    EXPECT_FALSE(Remote().Connected());
    // A closed connection can also count as readable, so HasMore alone would not do: a frame must
    // also come out of it for the check to fail.
    EXPECT_FALSE(sockets.HasMore(0) && !sockets.ReadFrame(0).empty());
}

TEST_F(RemoteTest, LoginRefusedThreeTimesDisconnects) {
    const TBytes refused = Reply(Engine(), {}, QUARRY_REMOTEINVLOGIN);
    ConnectTo(43700, {refused, refused, refused});
    session->SetLoginCallback(nullptr, [](void*, std::string& user, std::string& password) {
        user = "u";
        password = "p";
        return true;
    });
    EXPECT_EQ(QUARRY_REMOTEINVLOGIN, CodeOf([&] { Remote().Login(); }));
    EXPECT_FALSE(Remote().Connected());
    // The requests can still be read after the client has disconnected, because the socket pair
    // keeps what was sent.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(20, ReadFrameHeader(sockets.ReadFrame(0).data()).Code);
}

TEST_F(RemoteTest, CompressionBothWays) {
    TItems names;
    names.Value<uint32_t>(2).Text(std::string(3000, 'x')).Text("ledger");
    // The first reply is really compressed, although the call it answers has no use for a list.
    // The second is plain, with byte 60 naming level 0.
    ConnectTo(43700, {MakeFrame(Engine(), 0, names.Get(), 6), MakeFrame(Engine(), 0, TItems().Value<uint32_t>(0).Get(), 60)});
    Remote().SetCompression(6);
    TRemoteAdministration admin(*session);
    // The items come to 5012 bytes with their three length words, enough for the session's full
    // level 6.
    admin.AddRemoteDatabase(std::string(5000, 'd'), "", "");
    TNameList list{"stale"};
    admin.GetRemoteUserNames(list);
    EXPECT_EQ(0u, list.size());  // the second reply, byte 60, is not decompressed

    const TBytes big = sockets.ReadFrame(0);
    const TFrameHeader header = ReadFrameHeader(big.data());
    EXPECT_EQ(6, header.Compression);
    // ParamSize counts the compressed bytes, not the 5012 before compression.
    EXPECT_LT(header.ParamSize, 1000);
    std::vector<uint8_t> items;
    Engine().Hooks().Decompress(big.data() + 27, header.ParamSize, 1 << 20, items);
    EXPECT_EQ(TItems().Text(std::string(5000, 'd')).Text("").Text("").Get(), items);
    EXPECT_EQ(60, ReadFrameHeader(sockets.ReadFrame(0).data()).Compression);  // no items: level 0

    // The first reply was compressed at 6: its list came through whole.
    ConnectTo(43700, {MakeFrame(Engine(), 0, names.Get(), 61)});
    admin.GetRemoteDatabaseNames(list);
    EXPECT_EQ((TNameList{std::string(3000, 'x'), "ledger"}), list);
}

TEST_F(RemoteTest, EncryptionBothWays) {
    Remote().SetIsEncrypted(true);
    Remote().SetEncryptPassword("wire key");
    void* cipher = nullptr;
    int32_t cipherSize = 0;
    TMD5Digest digest;
    MD5String("wire key", digest);
    Engine().Hooks().CryptoInit(&digest, 16, cipher, cipherSize);
    // The connect reply that ConnectTo puts in front is built without a cipher, so it is accepted
    // in the clear even with encryption switched on. Only the reply given here is enciphered.
    ConnectTo(43700, {MakeFrame(Engine(), 0, TItems().Text("The Server").Get(), 0, cipher)});
    EXPECT_EQ("The Server", TRemoteAdministration(*session).GetRemoteServerName());

    const TBytes sent = sockets.ReadFrame(0);
    ASSERT_EQ(32u, sent.size());  // no items: 27 rounded up to 32
    TBytes plain = MakeFrame(Engine(), 1090, {});
    plain[20] = 0;  // compression byte of a session without compression
    TBytes deciphered = sent;
    // Signature and total size, bytes 0 to 19, stay readable so that a receiver knows how much to
    // read before it deciphers. That leaves 32 - 20 = 12 bytes, one whole block of 8 and a rest of
    // 4.
    Engine().Hooks().Decrypt(cipher, deciphered.data() + 20, 12);
    EXPECT_EQ(plain, deciphered);
    EXPECT_NE(0, std::memcmp(sent.data() + 20, plain.data() + 20, 8));  // bytes 20-27: one enciphered block
    EXPECT_EQ(0, std::memcmp(sent.data() + 28, plain.data() + 28, 4));  // bytes 28-31 stay plain
    std::free(cipher);
}

TEST_F(RemoteTest, ServerErrorsCarryTheirContext) {
    ConnectTo(43700, {ErrorReply(Engine(), QUARRY_REMOTENOTADMIN, "payees")});
    // The reply does not contain the host: ErrorRemoteName is filled in by the client from this
    // setting.
    Remote().SetHost("vault.local");
    try {
        TRemoteAdministration(*session).DeleteRemoteUser("carol");
        FAIL();
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(QUARRY_REMOTENOTADMIN, e.ErrorCode);
        EXPECT_EQ("alice", e.ErrorUserName);
        EXPECT_EQ("Ledger", e.ErrorDatabaseName);
        EXPECT_EQ("payees", e.ErrorTableName);
        EXPECT_EQ("refused", e.ErrorMessage);
        EXPECT_EQ(3, e.ErrorLine);
        EXPECT_EQ(9, e.ErrorColumn);
        EXPECT_EQ("vault.local", e.ErrorRemoteName);
    }
    // An older server sends no line and column.
    Remote().Disconnect();
    // The reply ends after its eight texts. The client has to go by the version and still report
    // the server's code instead of failing on missing items.
    ConnectTo(40800, {ErrorReply(Engine(), QUARRY_REMOTENOUSER, "", false)});
    EXPECT_EQ(QUARRY_REMOTENOUSER, CodeOf([&] { TRemoteAdministration(*session).DeleteRemoteUser("carol"); }));
}

TEST_F(RemoteTest, BrokenRepliesEndTheSession) {
    TBytes badSignature = Reply(Engine(), TItems().Value<uint32_t>(1));
    badSignature[0] ^= 0xFF;
    TBytes oversized = Reply(Engine(), TItems().Value<uint32_t>(1));
    // A multiple of 8, so the size limit is what refuses it. Offset 16 is the frame's total size.
    const int32_t huge = 0x7FFFFFF8;
    std::memcpy(oversized.data() + 16, &huge, 4);
    TBytes itemsOutside = Reply(Engine(), TItems().Value<uint32_t>(1));
    // The frame is 40 bytes long and has room for 13 bytes of items. Offset 23 is ParamSize.
    const int32_t tooMany = 200;
    std::memcpy(itemsOutside.data() + 23, &tooMany, 4);
    TBytes cut = Reply(Engine(), TItems().Text(std::string(100, 'z')));
    // The whole frame would be 27 + 104 = 131, rounded up to 136. With 60 bytes the header is
    // complete and promises 76 more that do not come.
    cut.resize(60);
    const struct {
        const char* name;
        TBytes reply;
    } cases[] = {{"signature", badSignature}, {"oversized", oversized}, {"items outside", itemsOutside},
                 {"cut", cut}};
    Remote().SetTimeOut(1);  // the cut reply stalls: it is lost after a second
    for (const auto& c : cases) {
        ConnectTo(43700, {c.reply});
        EXPECT_EQ(QUARRY_REMOTECOMMLOST, CodeOf([&] { TRemoteAdministration(*session).DeleteRemoteUser("x"); }))
            << c.name;
        EXPECT_FALSE(Remote().Connected()) << c.name;
        // The buffer is no larger than one piece, so an announced size alone did not make the
        // client reserve memory.
        EXPECT_LE(Remote().ReceiveBufferSize(), uint32_t(FramePieceSize)) << c.name;
    }
}

TEST_F(RemoteTest, ItemsBeyondTheReplyAndInflationBeyondTheLimitAreRefused) {
    // An item wider than the value it fills, and a reply with too few items.
    ConnectTo(43700, {Reply(Engine(), TItems().Value<uint64_t>(7)), Reply(Engine())});
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { TRemoteAdministration(*session).GetRemoteSessionCount(); }));
    // The first refusal leaves the connection usable: this call takes the next reply from the same
    // connection.
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { TRemoteAdministration(*session).GetRemoteSessionCount(); }));
    // A count of names the reply cannot hold is refused before anything is reserved.
    ConnectTo(43700, {Reply(Engine(), TItems().Value<uint32_t>(1000000))});
    TNameList list;
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { TRemoteAdministration(*session).GetRemoteUserNames(list); }));
    EXPECT_TRUE(list.empty());

    // Zeros compress far below the limit set next, so the frame itself is accepted and the error
    // comes from the decompressed size. Unlike the item errors above, this one ends the
    // connection.
    ConnectTo(43700, {MakeFrame(Engine(), 0, TBytes(200000, 0), 6)});
    Remote().SetMaxReplySize(65536);
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { TRemoteAdministration(*session).GetRemoteUserNames(list); }));
    EXPECT_FALSE(Remote().Connected());
}

TEST_F(RemoteTest, AfterALostReplyOnlyReadingRequestsAreSentAgain) {
    // The change went out, its reply is cut and stalls: the change is never sent twice.
    TBytes cut = Reply(Engine());
    // Even the 27-byte header is incomplete, so the client cannot tell whether the server made the
    // change.
    cut.resize(20);
    ConnectTo(43700, {cut});
    Remote().SetTimeOut(1);
    EXPECT_EQ(QUARRY_REMOTECOMMLOST,
              CodeOf([&] { TRemoteAdministration(*session).AddRemoteUser("dave", "pw", "", false, 5); }));
    EXPECT_FALSE(Remote().Connected());
    // A single peer shows that the client did not reconnect on its own to repeat the change.
    EXPECT_EQ(1u, sockets.Peers.size());

    // The next request reconnects to the same remote session first.
    sockets.Script({Reply(Engine()), Reply(Engine(), TItems().Value<uint32_t>(1).Text("erin"))});
    TNameList list;
    TRemoteAdministration(*session).GetRemoteUserNames(list);
    EXPECT_EQ(TNameList{"erin"}, list);
    const TBytes reconnect = sockets.ReadFrame(1);
    EXPECT_EQ(10, ReadFrameHeader(reconnect.data()).Code);
    // 77 is the session number ConnectReply gives out by default, so the client asks for its
    // earlier session back.
    EXPECT_EQ(77u, AsValue<uint32_t>(ItemsOf(reconnect).at(1)));
    EXPECT_EQ(850, ReadFrameHeader(sockets.ReadFrame(1).data()).Code);
    // Nothing else went out on the new connection, in particular not the lost AddRemoteUser.
    EXPECT_FALSE(sockets.HasMore(1));
}

TEST_F(RemoteTest, ALostReadIsRepeatedAfterTheReconnect) {
    sockets.Script({ConnectReply(Engine())});
    Remote().Connect();
    sockets.ReadFrame(0);
    // Closing the peer makes the next request fail, and the script below then serves the second
    // connection.
    sockets.Peers[0]->Close();  // the server goes away before it answers
    sockets.Script({Reply(Engine()), Reply(Engine(), TItems().Value<uint32_t>(41))});
    // The caller gets the count without seeing an error: the reconnect and the repeated request
    // both happen inside this call.
    EXPECT_EQ(41u, TRemoteAdministration(*session).GetRemoteSessionCount());
    EXPECT_EQ(10, ReadFrameHeader(sockets.ReadFrame(1).data()).Code);
    EXPECT_EQ(1190, ReadFrameHeader(sockets.ReadFrame(1).data()).Code);
}

TEST_F(RemoteTest, PasswordCallbacksInsideAReplyAreAnswered) {
    // This reply is a question from the server, marked by its code. The client runs the callback,
    // sends its result as a request of its own and then goes on waiting for the real reply.
    const TBytes callback = Reply(Engine(), TItems().Value<uint16_t>(cbPassword), QUARRY_REMOTECALLBACK);
    ConnectTo(43700, {callback, Reply(Engine())});
    session->SetPasswordCallback(nullptr, [](void*) { return true; });
    session->AddPassword("table secret");
    const auto request = ItemsOf(sockets.ReadFrame(0));
    ASSERT_EQ(1u, request.size());
    EXPECT_EQ("table secret", AsText(request[0]));
    const TBytes answer = sockets.ReadFrame(0);
    EXPECT_EQ(780, ReadFrameHeader(answer.data()).Code);
    EXPECT_EQ(TBytes{1}, ItemsOf(answer).at(0));
    EXPECT_EQ(80, Remote().LastRequestHeader().Code);  // the answer is not the request
    EXPECT_EQ(0u, session->PasswordCount());           // kept by the server, not here
}

TEST_F(RemoteTest, SettingsOfALoggedInSessionAreSentAtOnce) {
    ConnectTo(43700, {Reply(Engine()), Reply(Engine())});
    Remote().SetUserName("u");
    Remote().SetPassword("p");
    Remote().Login();
    // Takes the login request off the peer, so that the next frame read is the one SetLockWait
    // sends.
    sockets.ReadFrame(0);
    session->SetLockWait(250);
    const TBytes frame = sockets.ReadFrame(0);
    EXPECT_EQ(40, ReadFrameHeader(frame.data()).Code);
    const auto items = ItemsOf(frame);
    // Changing one setting sends the whole set of six. Of these, items[3] is the value changed
    // here, and the others are what the session already had.
    ASSERT_EQ(6u, items.size());
    EXPECT_EQ(0, AsValue<uint8_t>(items[0]));
    EXPECT_EQ(0, AsValue<uint8_t>(items[1]));
    EXPECT_EQ(15, AsValue<uint8_t>(items[2]));
    EXPECT_EQ(250, AsValue<uint16_t>(items[3]));
    EXPECT_EQ(0, AsValue<uint8_t>(items[4]));
    EXPECT_EQ(20, AsValue<uint16_t>(items[5]));
}

TEST_F(RemoteTest, ATimeOutThatDoesNotStayEndsTheRequestAsLost) {
    // No reply follows the connect one, so the request below runs into its one-second limit.
    ConnectTo(43700);
    Remote().SetTimeOut(1);
    session->SetTimeoutCallback(nullptr, [](void*, bool& stay) {
        stay = false;
        return true;
    });
    // A lost read would otherwise lead to a reconnect and a second try. Declining here lets the
    // loss reach the caller.
    session->SetReconnectCallback(nullptr, [](void*, bool& continueOn, bool&) {
        continueOn = false;
        return true;
    });
    EXPECT_EQ(QUARRY_REMOTECOMMLOST, CodeOf([&] { TRemoteAdministration(*session).GetRemoteLogCount(); }));
    EXPECT_FALSE(Remote().Connected());
}

}  // namespace
}  // namespace quarry

namespace quarry {
namespace {

TEST_F(RemoteTest, RemoteDatabasesAreOpenedByNameAndClosedOnTheServer) {
    TItems opened = TItems().Value<uint32_t>(501).Bool(true);
    // One reply for each of the two opens and one for the close that reaches the server.
    ConnectTo(43700, {Reply(Engine(), opened), Reply(Engine(), opened), Reply(Engine())});
    TDataDirectory& books = session->OpenDataDirectory("Books", "", true);
    EXPECT_TRUE(books.IsRemote());
    EXPECT_EQ(501u, books.RemoteID());
    EXPECT_TRUE(books.ReadOnly());
    auto items = ItemsOf(sockets.ReadFrame(0));
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("Books", AsText(items[0]));
    EXPECT_EQ(TBytes{1}, items[1]);
    // The name is matched without regard to case or outer blanks, and the second open returns the
    // same object, which now counts two uses.
    EXPECT_EQ(&books, &session->OpenDataDirectory(" books ", "", true));
    // Clears the peer of what the second open sent, so that HasMore below sees just what closing
    // sends.
    sockets.ReadFrame(0);

    session->CloseDataDirectory(books);
    EXPECT_FALSE(sockets.HasMore(0));  // still in use: nothing sent
    session->CloseDataDirectory(books);
    const TBytes close = sockets.ReadFrame(0);
    EXPECT_EQ(70, ReadFrameHeader(close.data()).Code);
    EXPECT_EQ(501u, AsValue<uint32_t>(ItemsOf(close).at(0)));
    EXPECT_FALSE(session->HasOpenDirectories());
}

TEST_F(RemoteTest, ADatabaseClosesWhenTheServerCannotBeReached) {
    ConnectTo(43700, {Reply(Engine(), TItems().Value<uint32_t>(3).Bool(false))});
    TDataDirectory& books = session->OpenDataDirectory("Books", "", false);
    Remote().Disconnect();
    sockets.RefuseNext();
    // The close request cannot be delivered, yet the call must not throw and must still drop the
    // directory, or the session would keep it open for good.
    session->CloseDataDirectory(books);
    EXPECT_FALSE(session->HasOpenDirectories());
}

}  // namespace
}  // namespace quarry

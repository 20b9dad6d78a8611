// The connection's, the database's, the cursor's and the statement's messages as both sides encode and decode them, byte for
// byte against their layouts: each item a 32-bit little-endian length and its
// bytes; the items that depend on the peer's version come and go with it;
// cut or oversized items are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/remote/RemoteCursorMessages.h"
#include "engine/core/remote/RemoteMessages.h"
#include "engine/core/remote/RemoteStatementMessages.h"
#include "engine/core/remote/RequestCodes.h"

namespace quarry {
namespace {

using TBytes = std::vector<uint8_t>;

// The expected bytes, written item by item: a number of its width, or a text.
struct TExpect {
    // Grows as the calls are chained. A test either copies it out at the end of the chain or keeps
    // the TExpect and goes on adding to it, as the error reply's test does.
    TBytes Bytes;
    // T has to be written out at the call, since it alone sets the item's width: Num<uint8_t>(1)
    // gives the 5 bytes 1 0 0 0 1, where a plain Num(1) would take int and give 8. The value is
    // copied as it lies in memory, so the expected bytes are little-endian only on a little-endian
    // host.
    template <typename T>
    TExpect& Num(T value) {
        const uint32_t length = sizeof value;
        Put(&length, 4);
        Put(&value, sizeof value);
        return *this;
    }
    // Has the same layout as Raw and no closing zero: "Main" becomes 4 0 0 0 and its four letters,
    // and an empty text is the four length bytes alone.
    TExpect& Text(const std::string& text) {
        const uint32_t length = uint32_t(text.size());
        Put(&length, 4);
        Put(text.data(), text.size());
        return *this;
    }
    TExpect& Raw(const TBytes& bytes) {
        const uint32_t length = uint32_t(bytes.size());
        Put(&length, 4);
        Put(bytes.data(), bytes.size());
        return *this;
    }
    // Appends bytes without a length of their own, so the caller writes the length first. The
    // login test uses it directly to lay out an item by hand.
    void Put(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        Bytes.insert(Bytes.end(), bytes, bytes + size);
    }
};

// The extra arguments go on to the message's own Encode: the peer's version, a request code or a
// flag, depending on the message. Their types are deduced from the call, so a version is passed as
// int64_t(42300) to keep its width.
template <typename TMessage, typename... TArgs>
TBytes Encoded(const TMessage& message, TArgs... args) {
    TBytes items;
    TItemWriter writer(items, 0);
    message.Encode(writer, args...);
    return items;
}

THelloRequest Hello() {
    THelloRequest hello;
    hello.Version = 43700;
    // Set for the plain connect too, so its expected bytes show that Encode's flag leaves the
    // session out, not the want of a value.
    hello.SessionID = 0x01020304;
    hello.Encrypted = true;
    // The two literals join into "PC74242", seven characters: one more than the limit of 6 that
    // the hello test decodes it with.
    hello.Process = "PC7" "4242";
    hello.Thread = 77;
    return hello;
}

// Nothing in the hello itself says whether the session item is there, so Encode and Decode must be
// given the same flag.
TEST(RemoteMessagesTest, HelloCarriesTheSessionOnlyOnAReconnect) {
    const TBytes connect = TExpect().Num<int64_t>(43700).Num<uint8_t>(1).Text("PC74242").Num<uint32_t>(77).Bytes;
    const TBytes reconnect =
        TExpect().Num<int64_t>(43700).Num<uint32_t>(0x01020304).Num<uint8_t>(1).Text("PC74242").Num<uint32_t>(77).Bytes;
    EXPECT_EQ(Encoded(Hello(), false), connect);
    EXPECT_EQ(Encoded(Hello(), true), reconnect);
    for (const bool again : {false, true}) {
        const TBytes& bytes = again ? reconnect : connect;
        // A fresh object on each pass, so that the session of 0 after a connect does not depend on
        // an earlier decode.
        THelloRequest read;
        TItemReader items(bytes.data(), bytes.size());
        ASSERT_TRUE(read.Decode(items, again, 255));
        EXPECT_EQ(read.Version, 43700);
        EXPECT_EQ(read.SessionID, again ? 0x01020304u : 0u);
        EXPECT_TRUE(read.Encrypted);
        EXPECT_EQ(read.Process, "PC74242");
        EXPECT_EQ(read.Thread, 77u);
        EXPECT_EQ(items.Remaining(), 0u);
    }
    // A process text longer than the server takes, and a hello cut short.
    THelloRequest read;
    TItemReader longer(connect.data(), connect.size());
    EXPECT_FALSE(read.Decode(longer, false, 6));
    // The hello is 12 + 5 + 11 + 8 = 36 bytes, and every shorter prefix is tried. Cuts at 12, 17
    // and 28 fall cleanly between two items: a missing item has to be refused just as a torn one
    // is.
    for (size_t cut = 0; cut < connect.size(); ++cut) {
        TItemReader items(connect.data(), cut);
        EXPECT_FALSE(read.Decode(items, false, 255)) << cut;
    }
}

// Encode is told the client's version and drops the build number below 42300, while the reply's
// own Version stays 43700 in both forms. Decode needs no version from its caller, because the
// Version item comes before the place where the build number may stand.
TEST(RemoteMessagesTest, TheConnectReplyHasTheBuildNumberFromVersion423On) {
    TConnectReply reply;
    reply.SessionID = 9;
    reply.Version = 43700;
    reply.BuildNumber = 3;
    reply.Edition = "Server";
    EXPECT_EQ(Encoded(reply, int64_t(42300)),
              TExpect().Num<uint32_t>(9).Num<int64_t>(43700).Num<uint32_t>(3).Text("Server").Bytes);
    EXPECT_EQ(Encoded(reply, int64_t(42299)), TExpect().Num<uint32_t>(9).Num<int64_t>(43700).Text("Server").Bytes);
    // The client reads the build number by the server's version.
    const TBytes old = TExpect().Num<uint32_t>(9).Num<int64_t>(42200).Text("Server").Bytes;
    // One object serves both decodes: the reply of 42200 leaves the build number at 0, then the
    // one of 43700 has to bring in 3.
    TConnectReply read;
    TItemReader items(old.data(), old.size());
    ASSERT_TRUE(read.Decode(items));
    EXPECT_EQ(read.BuildNumber, 0u);
    EXPECT_EQ(read.Edition, "Server");
    const TBytes current = Encoded(reply, int64_t(43700));
    TItemReader again(current.data(), current.size());
    ASSERT_TRUE(read.Decode(again));
    EXPECT_EQ(read.BuildNumber, 3u);
    EXPECT_EQ(read.SessionID, 9u);
}

// The block holds a length byte and the text for the user, then the same for the password, filled
// with zeros to a multiple of 8. Here that is 1 + 5 + 1 + 8 = 15 bytes and one zero, 16 in all;
// two empty texts need 2 bytes and still take a block of 8. A text too long for its length byte
// gives an empty result, not a shortened text.
TEST(RemoteMessagesTest, TheLoginBlockIsTwoShortStringsInWholeCipherBlocks) {
    const TBytes block = TLoginRequest::MakeBlock("alice", "alice-pw");
    TBytes expected = {5, 'a', 'l', 'i', 'c', 'e', 8, 'a', 'l', 'i', 'c', 'e', '-', 'p', 'w', 0};
    EXPECT_EQ(block, expected);
    EXPECT_EQ(TLoginRequest::MakeBlock("", "").size(), 8u);
    EXPECT_TRUE(TLoginRequest::MakeBlock(std::string(256, 'u'), "p").empty()) << "a length byte holds 255";
    TLoginRequest login;
    login.Block = block;
    login.BlockSize = uint32_t(block.size());
    TExpect items;
    // The block's size goes out twice, first as a number in an item of its own and then as the
    // length of the block's item: 8 bytes, then 4 + 16.
    items.Num<uint32_t>(16);
    const uint32_t length = 16;
    items.Put(&length, 4);
    items.Put(block.data(), block.size());
    EXPECT_EQ(Encoded(login), items.Bytes);
    // Split again, and blocks whose length bytes point past their end.
    struct TCase {
        // The texts are checked for refused blocks too. In the block that starts with 2 the user
        // is complete and stays "ab", although the password claims 9 bytes where 4 are left. In
        // the one that starts with 7 the user leaves no byte for the password's length, and both
        // texts are expected empty.
        TBytes Block;
        bool Fits;
        const char* User;
        const char* Password;
    };
    const TCase cases[] = {
        {block, true, "alice", "alice-pw"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, true, "", ""},
        {{7, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, false, "", ""},           // the user takes the whole block
        {{2, 'a', 'b', 9, 'p', 'q', 0, 0}, false, "ab", ""},               // the password passes the end
        {{255, 0, 0, 0, 0, 0, 0, 0}, false, "", ""},
    };
    for (const TCase& c : cases) {
        std::string user, password;
        // Starts as the opposite of the expected answer, so the check passes only if SplitBlock
        // writes the flag for fitting and for refused blocks alike.
        bool fits = !c.Fits;
        TLoginRequest::SplitBlock(c.Block, user, password, fits);
        EXPECT_EQ(fits, c.Fits);
        EXPECT_EQ(user, c.User);
        EXPECT_EQ(password, c.Password);
    }
}

TEST(RemoteMessagesTest, SessionSettingsAndTheErrorReply) {
    TSessionParams params;
    params.ForceBufferFlush = true;
    params.LockRetries = 15;
    params.LockWait = 100;
    params.LockProtocol = 1;
    params.Progress = 20;
    // The widths differ by setting: the retries and the protocol take one byte, the lock wait and
    // the progress two. The 0 in second place is a setting the test leaves at its default, which
    // is sent all the same.
    const TBytes settings = TExpect()
                                .Num<uint8_t>(1)
                                .Num<uint8_t>(0)
                                .Num<uint8_t>(15)
                                .Num<uint16_t>(100)
                                .Num<uint8_t>(1)
                                .Num<uint16_t>(20)
                                .Bytes;
    EXPECT_EQ(Encoded(params), settings);
    TSessionParams read;
    TItemReader items(settings.data(), settings.size());
    ASSERT_TRUE(read.Decode(items));
    EXPECT_EQ(read.LockWait, 100);
    EXPECT_EQ(read.Progress, 20);
    // A wider item than the setting's is refused; a narrower one is zero-filled.
    const TBytes wide = TExpect().Num<uint16_t>(1).Bytes;
    // The first setting is one byte wide. The two-byte item is refused for its width, although its
    // value, 1, would fit.
    TItemReader wider(wide.data(), wide.size());
    EXPECT_FALSE(read.Decode(wider));

    TErrorReply error;
    error.TableName = "register";
    error.Message = "Key violation";
    error.Line = 3;
    error.Column = 14;
    TExpect texts;
    // Eight texts in a fixed order, the table name third and the message sixth. Empty ones are
    // sent as well, since a text is known only by its place.
    for (const char* text : {"", "", "register", "", "", "Key violation", "", ""}) texts.Text(text);
    EXPECT_EQ(Encoded(error, int64_t(40800)), texts.Bytes) << "no place for clients before 4.09";
    // This appends to texts itself, so it has to come after the comparison above, which needs the
    // eight texts alone.
    const TBytes placed = texts.Num<int32_t>(3).Num<int32_t>(14).Bytes;
    EXPECT_EQ(Encoded(error, int64_t(40900)), placed);
    TErrorReply back;
    TItemReader reply(placed.data(), placed.size());
    ASSERT_TRUE(back.Decode(reply, 43700));
    EXPECT_EQ(back.Message, "Key violation");
    EXPECT_EQ(back.Column, 14);
    // Eight empty texts are 4 length bytes each and the line and column 4 + 4 bytes each: 32 + 16
    // = 48 bytes.
    EXPECT_EQ(Encoded(TErrorReply{}, int64_t(43700)).size(), 8u * 4 + 2 * 8) << "an invalid request's reply";
}


TEST(RemoteMessagesTest, DatabaseOpenTransactionStartAndCommit) {
    TOpenDatabaseRequest open;
    open.Name = "Main";
    open.KeepTablesOpen = true;
    EXPECT_EQ(Encoded(open, int64_t(41700)), TExpect().Text("Main").Num<uint8_t>(1).Bytes);
    EXPECT_EQ(Encoded(open, int64_t(41699)), TExpect().Text("Main").Bytes) << "older servers take the name only";
    const TBytes sent = Encoded(open, int64_t(43700));
    TOpenDatabaseRequest read;
    TItemReader items(sent.data(), sent.size());
    ASSERT_TRUE(read.Decode(items, 43700, 255));
    EXPECT_TRUE(read.KeepTablesOpen);
    // The flag is present in these bytes, but a client of 41600 is not expected to send one. The
    // object still holds true from the decode above, so Decode has to set it back to false, not
    // just skip it.
    TItemReader older(sent.data(), sent.size());
    ASSERT_TRUE(read.Decode(older, 41600, 255));
    EXPECT_FALSE(read.KeepTablesOpen) << "an older client's flag is not read";
    // The last argument caps the length of the name: the 4 characters of "Main" pass at 255 and
    // are refused at 3.
    TItemReader tooLong(sent.data(), sent.size());
    EXPECT_FALSE(read.Decode(tooLong, 43700, 3));

    TOpenDatabaseReply reply;
    reply.Handle = 5;
    reply.ReadOnly = true;
    EXPECT_EQ(Encoded(reply), TExpect().Num<uint32_t>(5).Num<uint8_t>(1).Bytes);

    TStartTransactionRequest start;
    start.Tables = {"register", "payee"};
    const TBytes listed = TExpect().Num<uint32_t>(2).Text("register").Text("payee").Bytes;
    EXPECT_EQ(Encoded(start, int64_t(40600)), listed);
    EXPECT_TRUE(Encoded(start, int64_t(40500)).empty()) << "older servers start the whole database";
    // An empty list still sends its count of 0, which keeps it apart from the message without
    // items that an older server gets.
    EXPECT_EQ(Encoded(TStartTransactionRequest{}, int64_t(43700)), TExpect().Num<uint32_t>(0).Bytes);
    TStartTransactionRequest back;
    TItemReader list(listed.data(), listed.size());
    ASSERT_TRUE(back.Decode(list, 43700, 4096, 255));
    EXPECT_EQ(back.Tables, start.Tables);
    TItemReader tooMany(listed.data(), listed.size());
    EXPECT_FALSE(back.Decode(tooMany, 43700, 1, 255)) << "a count past the limit is refused before any name";
    // The count has to be compared as an unsigned number. Taken as a signed one it would be -1,
    // which is below the limit of 4096 and asks for no names at all.
    const TBytes huge = TExpect().Num<uint32_t>(0xFFFFFFFFu).Bytes;
    TItemReader claim(huge.data(), huge.size());
    EXPECT_FALSE(back.Decode(claim, 43700, 4096, 255));

    TCommitRequest commit;
    commit.ForceFlush = true;
    EXPECT_EQ(Encoded(commit), TExpect().Num<uint8_t>(0).Num<uint8_t>(1).Bytes) << "release locks, then force flush";
}

TEST(RemoteMessagesTest, TheCursorStateCarriesTheServerCursorsBookmarkWhole) {
    // The numbers all differ, and only one of the two end flags is set, so two fields swapped on
    // the wire would show up in the comparison.
    TCursorState state;
    state.RecordNumber = 7;
    state.PhysicalRecordNumber = 12;
    state.RecordCount = 30;
    state.RecordsUsed = 31;
    state.LastAutoIncID = 99;
    state.LastUpdated = 693594.0 + 46000.5;
    state.TotalRecordCount = 32;
    state.Bookmark = {1, 2, 3, 4, 5, 6};
    state.Eof = true;
    const TBytes wire = TExpect()
                            .Num<int32_t>(7)
                            .Num<int32_t>(12)
                            .Num<int32_t>(30)
                            .Num<int32_t>(31)
                            .Num<int32_t>(99)
                            .Num<double>(693594.0 + 46000.5)
                            .Num<int32_t>(32)
                            .Raw({1, 2, 3, 4, 5, 6})
                            .Num<uint8_t>(0)
                            .Num<uint8_t>(1)
                            .Bytes;
    EXPECT_EQ(Encoded(state), wire);

    TCursorState back;
    TItemReader items(wire.data(), wire.size());
    ASSERT_TRUE(back.Decode(items, 255));
    EXPECT_EQ(back.Bookmark, state.Bookmark) << "the bookmark's width is the item's";
    EXPECT_EQ(back.TotalRecordCount, 32);
    EXPECT_EQ(back.LastUpdated, state.LastUpdated);
    EXPECT_FALSE(back.Bof);
    EXPECT_TRUE(back.Eof);
    EXPECT_EQ(items.Remaining(), 0u);

    TItemReader narrow(wire.data(), wire.size());
    EXPECT_FALSE(back.Decode(narrow, 5)) << "a bookmark wider than the widest key is refused";
    // Takes away the one byte of the Eof flag. Its length still says 1, with nothing behind it.
    const TBytes cut(wire.begin(), wire.end() - 1);
    TItemReader shortened(cut.data(), cut.size());
    EXPECT_FALSE(back.Decode(shortened, 255));
    // The record number comes first and is 4 bytes wide, so an item of 8 is refused even though
    // the value 7 would fit.
    const TBytes wide = TExpect().Num<int64_t>(7).Bytes;
    TItemReader tooLong(wide.data(), wide.size());
    EXPECT_FALSE(back.Decode(tooLong, 255)) << "an item longer than its field";
}

TEST(RemoteMessagesTest, ARecordReplyIsTheResultTheStateAndTheImage) {
    TRecordReply reply;
    reply.ResultCode = 8;
    // Only two fields of the state are set. The others go out as zeros, since an item left out
    // would shift all that follow it.
    reply.State.RecordNumber = 4;
    reply.State.Bookmark = {4, 0};
    reply.Record = {'x', 'y'};
    const TBytes wire = TExpect()
                            .Num<uint16_t>(8)
                            .Num<int32_t>(4)
                            .Num<int32_t>(0)
                            .Num<int32_t>(0)
                            .Num<int32_t>(0)
                            .Num<int32_t>(0)
                            .Num<double>(0)
                            .Num<int32_t>(0)
                            .Raw({4, 0})
                            .Num<uint8_t>(0)
                            .Num<uint8_t>(0)
                            .Raw({'x', 'y'})
                            .Bytes;
    EXPECT_EQ(Encoded(reply), wire);
    TRecordReply back;
    TItemReader items(wire.data(), wire.size());
    // Decode is given the record size, 3, and then the widest bookmark, 255. The image came with 2
    // bytes, so one zero is added and Record has the full size whatever the sender left off.
    ASSERT_TRUE(back.Decode(items, 3, 255));
    EXPECT_EQ(back.ResultCode, 8);
    EXPECT_EQ(back.State.RecordNumber, 4);
    EXPECT_EQ(back.Record, TBytes({'x', 'y', 0})) << "zero-filled to the record size";
    TItemReader longer(wire.data(), wire.size());
    EXPECT_FALSE(back.Decode(longer, 1, 255)) << "an image longer than the record";
    // Six bytes are the image's whole item, 4 for its length and 2 for its content. The reply then
    // ends cleanly after the state, and a missing image must not pass for an empty one that is
    // merely zero-filled.
    const TBytes cut(wire.begin(), wire.end() - 6);
    TItemReader imageless(cut.data(), cut.size());
    EXPECT_FALSE(back.Decode(imageless, 3, 255));
}

TEST(RemoteMessagesTest, ASearchReplyCarriesTheRecordOnlyWhenAskedFor) {
    TFoundReply reply;
    reply.Found = true;
    reply.State.Bookmark = {9};
    reply.Record = {'k'};
    const TBytes state = TExpect()
                             .Num<int32_t>(0)
                             .Num<int32_t>(0)
                             .Num<int32_t>(0)
                             .Num<int32_t>(0)
                             .Num<int32_t>(0)
                             .Num<double>(0)
                             .Num<int32_t>(0)
                             .Raw({9})
                             .Num<uint8_t>(0)
                             .Num<uint8_t>(0)
                             .Bytes;
    // Built in two steps because the short form is the beginning of the long one: the found flag
    // and the state, then the image as one more item.
    TBytes bare = TExpect().Num<uint8_t>(1).Bytes;
    bare.insert(bare.end(), state.begin(), state.end());
    TBytes withRecord = bare;
    const TBytes image = TExpect().Raw({'k'}).Bytes;
    withRecord.insert(withRecord.end(), image.begin(), image.end());
    EXPECT_EQ(Encoded(reply, false), bare);
    EXPECT_EQ(Encoded(reply, true), withRecord);

    TFoundReply back;
    TItemReader items(withRecord.data(), withRecord.size());
    ASSERT_TRUE(back.Decode(items, true, 2, 255));
    EXPECT_TRUE(back.Found);
    EXPECT_EQ(back.Record, TBytes({'k', 0}));
    // The object still holds the record of the decode above, so Decode has to clear it when none
    // was asked for. Nothing in the reply tells whether a record follows; the reader's flag must
    // match the one the reply was encoded with.
    TItemReader unasked(bare.data(), bare.size());
    ASSERT_TRUE(back.Decode(unasked, false, 2, 255));
    EXPECT_TRUE(back.Record.empty());
    TItemReader missing(bare.data(), bare.size());
    EXPECT_FALSE(back.Decode(missing, true, 2, 255)) << "the record asked for is missing";
}

TEST(RemoteMessagesTest, SetToABookmarkIsTheBookmarkAndItsTwoFlags) {
    TSetToBookmarkRequest set;
    set.Bookmark = {7, 0, 0, 0};
    // Only the second flag is set, so the expected bytes fix the order of the two.
    set.SuppressChangeDetection = true;
    const TBytes wire = TExpect().Raw({7, 0, 0, 0}).Num<uint8_t>(0).Num<uint8_t>(1).Bytes;
    EXPECT_EQ(Encoded(set), wire) << "near set, then suppress change detection";
    TSetToBookmarkRequest back;
    TItemReader items(wire.data(), wire.size());
    ASSERT_TRUE(back.Decode(items, 4));
    EXPECT_EQ(back.Bookmark, set.Bookmark);
    EXPECT_FALSE(back.NearSet);
    EXPECT_TRUE(back.SuppressChangeDetection);
    // The limit goes by the item's width, not by its content: 4 bytes are refused at 3 although
    // the last three are zeros.
    TItemReader wide(wire.data(), wire.size());
    EXPECT_FALSE(back.Decode(wide, 3));
}

TEST(RemoteMessagesTest, TheCursorPositionIsTheBookmarkAndTheTwoEnds) {
    TCursorPosition position;
    position.Bookmark = {4, 3, 2, 1, 0};
    // Only Bof is set, which fixes the order of the two flags in the bytes: Bof, then Eof.
    position.Bof = true;
    const TBytes wire = TExpect().Raw({4, 3, 2, 1, 0}).Num<uint8_t>(1).Num<uint8_t>(0).Bytes;
    EXPECT_EQ(Encoded(position), wire);
    TCursorPosition back;
    TItemReader items(wire.data(), wire.size());
    ASSERT_TRUE(back.Decode(items, 5));
    EXPECT_EQ(back.Bookmark, position.Bookmark);
    EXPECT_TRUE(back.Bof);
    EXPECT_FALSE(back.Eof);
    TItemReader wide(wire.data(), wire.size());
    EXPECT_FALSE(back.Decode(wide, 4)) << "a bookmark wider than the server cursor's";
    // Five bytes are the Eof flag's whole item, so the position ends cleanly after Bof and is
    // still refused.
    const TBytes cut(wire.begin(), wire.end() - 5);
    TItemReader shortened(cut.data(), cut.size());
    EXPECT_FALSE(back.Decode(shortened, 5));
}

TEST(RemoteMessagesTest, ARecordWriteIsTheImageAndItsFlagsTheUnlockOnlyForAModify) {
    TRecordWriteRequest write;
    write.Record = {'r', 'e', 'c'};
    // Set for all three requests, so the bytes of the append and the delete show Encode dropping
    // it. The message does not name its request, so Decode has to be given the same code to know
    // how many flags to read.
    write.Unlock = true;
    write.RefreshFilter = true;
    const TBytes image = TExpect().Raw({'r', 'e', 'c'}).Bytes;
    const TBytes plain = TExpect().Raw({'r', 'e', 'c'}).Num<uint8_t>(1).Bytes;
    const TBytes modify = TExpect().Raw({'r', 'e', 'c'}).Num<uint8_t>(1).Num<uint8_t>(1).Bytes;
    EXPECT_EQ(Encoded(write, REQUEST_APPENDRECORD), plain);
    EXPECT_EQ(Encoded(write, REQUEST_DELETERECORD), plain);
    EXPECT_EQ(Encoded(write, REQUEST_MODIFYRECORD), modify);

    TRecordWriteRequest back;
    TItemReader items(modify.data(), modify.size());
    ASSERT_TRUE(back.Decode(items, REQUEST_MODIFYRECORD, 5));
    EXPECT_EQ(back.Record, TBytes({'r', 'e', 'c', 0, 0})) << "a shorter image is zero-filled to the record size";
    EXPECT_TRUE(back.Unlock);
    EXPECT_TRUE(back.RefreshFilter);
    // The decode of the modify left Unlock true in this object. An append brings no such flag, so
    // Decode has to reset it.
    TItemReader appended(plain.data(), plain.size());
    ASSERT_TRUE(back.Decode(appended, REQUEST_APPENDRECORD, 3));
    EXPECT_FALSE(back.Unlock);
    TItemReader longer(plain.data(), plain.size());
    EXPECT_FALSE(back.Decode(longer, REQUEST_APPENDRECORD, 2)) << "an image longer than the record";
    // The image is whole, but the filter flag that a delete carries is absent. That is an error
    // and is not read as false.
    TItemReader flagless(image.data(), image.size());
    EXPECT_FALSE(back.Decode(flagless, REQUEST_DELETERECORD, 3));
}

TEST(RemoteMessagesTest, ARecordBlockReadCarriesTheOffsetAndBookmarkOnlyWhereItsReadNeedsThem) {
    TReadRecordBlockRequest read;
    // One request with every field filled in serves all six codes, so an item that a read does not
    // need shows up as missing from its bytes only because Encode left it out. The count is sent
    // for all of them, as the last item.
    read.Offset = -3;
    read.Bookmark = {9, 8, 7, 6};
    read.ResetPosition = true;
    read.Count = 50;
    const struct {
        uint16_t Code;
        TBytes Wire;
    } cases[] = {
        {REQUEST_READNEXTRECORDBLOCK, TExpect().Num<int32_t>(50).Bytes},
        {REQUEST_READPRIORRECORDBLOCK, TExpect().Num<int32_t>(50).Bytes},
        {REQUEST_READFIRSTRECORDBLOCK, TExpect().Num<int32_t>(50).Bytes},
        {REQUEST_READLASTRECORDBLOCK, TExpect().Num<int32_t>(50).Bytes},
        {REQUEST_READABSOLUTERECORDBLOCK, TExpect().Num<int32_t>(-3).Num<int32_t>(50).Bytes},
        {REQUEST_READBOOKMARKRECORDBLOCK,
         TExpect().Num<int32_t>(-3).Raw({9, 8, 7, 6}).Num<uint8_t>(1).Num<int32_t>(50).Bytes},
    };
    // Each case runs both ways: the request must encode to the case's bytes, and Decode with the
    // same code must use them up to the end. An item known to only one of the two sides would fail
    // one of these checks.
    for (const auto& c : cases) {
        EXPECT_EQ(Encoded(read, c.Code), c.Wire) << c.Code;
        TReadRecordBlockRequest back;
        TItemReader items(c.Wire.data(), c.Wire.size());
        ASSERT_TRUE(back.Decode(items, c.Code, 4)) << c.Code;
        EXPECT_EQ(back.Count, 50);
        EXPECT_EQ(items.Remaining(), 0u) << c.Code;
    }
    // Of the six reads this is the only one that sends a bookmark, so the width limit is tested
    // here: 4 bytes against 3.
    const TBytes marked = Encoded(read, REQUEST_READBOOKMARKRECORDBLOCK);
    TReadRecordBlockRequest back;
    TItemReader wide(marked.data(), marked.size());
    EXPECT_FALSE(back.Decode(wide, REQUEST_READBOOKMARKRECORDBLOCK, 3)) << "a bookmark wider than the cursor's";
}

TEST(RemoteMessagesTest, ARecordBlockReplyHoldsExactlyTheRecordsAndBookmarksItCounts) {
    TRecordBlockReply reply;
    reply.ResultCode = 8;
    reply.State.RecordNumber = 2;
    reply.State.Bookmark = {1, 0, 0};
    // The sizes depend on each other. Records holds Count times the record size, 2 x 2 = 4 bytes,
    // and Bookmarks holds Count times the width of the state's bookmark, 2 x 3 = 6 bytes. The
    // record size is not sent: Decode takes it from its caller, and the bookmark's width from the
    // state.
    reply.Count = 2;
    reply.Records = {'a', 'b', 'c', 'd'};
    reply.Bookmarks = {1, 0, 0, 2, 0, 0};
    const TBytes wire = TExpect()
                            .Num<uint16_t>(8)
                            .Num<int32_t>(2)
                            .Num<int32_t>(0)
                            .Num<int32_t>(0)
                            .Num<int32_t>(0)
                            .Num<int32_t>(0)
                            .Num<double>(0)
                            .Num<int32_t>(0)
                            .Raw({1, 0, 0})
                            .Num<uint8_t>(0)
                            .Num<uint8_t>(0)
                            .Num<int32_t>(2)
                            .Raw({'a', 'b', 'c', 'd'})
                            .Raw({1, 0, 0, 2, 0, 0})
                            .Bytes;
    EXPECT_EQ(Encoded(reply), wire);

    TRecordBlockReply back;
    TItemReader items(wire.data(), wire.size());
    ASSERT_TRUE(back.Decode(items, 2, 2, 255));
    EXPECT_EQ(back.Records, reply.Records);
    EXPECT_EQ(back.Bookmarks, reply.Bookmarks) << "bookmarks of the state's width";

    // Refused: more records than asked for, a record width this side does not
    // have, a bookmark width other than the state's.
    const struct {
        // The reply has 2 records in 4 bytes, while a record size of 3 would need 6 and a size of
        // 1 only 2. Unlike the image of a single record, a short block is not zero-filled: with
        // another width the second record would start at the wrong byte.
        int32_t MaxCount;
        uint32_t RecordSize;
        const char* Why;
    } refused[] = {{1, 2, "more than asked for"}, {2, 3, "records too short"}, {2, 1, "records too long"}};
    for (const auto& r : refused) {
        TItemReader again(wire.data(), wire.size());
        EXPECT_FALSE(back.Decode(again, r.MaxCount, r.RecordSize, 255)) << r.Why;
    }
    // Two records with bookmarks of 2 bytes would need 4 bytes, but the reply still sends 6.
    reply.State.Bookmark = {1, 0};
    const TBytes narrower = Encoded(reply);
    TItemReader mismatch(narrower.data(), narrower.size());
    EXPECT_FALSE(back.Decode(mismatch, 2, 2, 255)) << "bookmarks wider than the state's";
    reply.Count = -1;
    const TBytes negative = Encoded(reply);
    TItemReader below(negative.data(), negative.size());
    EXPECT_FALSE(back.Decode(below, 2, 2, 255));
}

TEST(RemoteMessagesTest, APrepareStatesTheTextsLengthAndItsPlaceFromVersion409On) {
    TPrepareStatementRequest prepare;
    prepare.Text = "SELECT * FROM register";
    prepare.WantLiveResult = true;
    prepare.MaxRows = -1;
    prepare.Line = 3;
    prepare.Column = 5;
    // The text's length goes out as a number of its own, 22, before the text's item states it
    // again. The line and column come last, so the older form is the beginning of the newer one.
    const TBytes older = TExpect()
                             .Num<uint32_t>(22)
                             .Text("SELECT * FROM register")
                             .Num<uint8_t>(1)
                             .Num<int32_t>(-1)
                             .Bytes;
    TBytes placed = older;
    const TBytes place = TExpect().Num<int32_t>(3).Num<int32_t>(5).Bytes;
    placed.insert(placed.end(), place.begin(), place.end());
    EXPECT_EQ(Encoded(prepare, int64_t(40900)), placed);
    EXPECT_EQ(Encoded(prepare, int64_t(40899)), older);

    TPrepareStatementRequest back;
    TItemReader items(placed.data(), placed.size());
    ASSERT_TRUE(back.Decode(items, 43700));
    EXPECT_EQ(back.Text, prepare.Text);
    EXPECT_TRUE(back.WantLiveResult);
    EXPECT_EQ(back.MaxRows, -1);
    EXPECT_EQ(back.Line, 3);
    EXPECT_EQ(back.Column, 5);
    TItemReader fromOlder(older.data(), older.size());
    ASSERT_TRUE(back.Decode(fromOlder, 40800));
    EXPECT_EQ(back.Line, 1) << "an older client's text starts at line 1, column 1";
    EXPECT_EQ(back.Column, 1);

    // The stated length and the text's item disagree.
    for (const uint32_t stated : {21u, 23u, 0xFFFFFFFFu}) {
        TBytes wrong = placed;
        // Offset 4 skips the first item's own length and lands on its value, 22. One less, one
        // more and the largest number are all refused, so the two lengths have to match exactly.
        std::memcpy(wrong.data() + 4, &stated, 4);
        TItemReader bad(wrong.data(), wrong.size());
        EXPECT_FALSE(back.Decode(bad, 43700)) << stated;
    }
}

TEST(RemoteMessagesTest, AnExecuteAsksForAPlanOnlyFromVersion411On) {
    TExecuteStatementOptions options;
    options.GenPlan = true;
    options.SendDataLost = true;
    // The middle one of these three is SendDataLost. The plan flag goes in front of them, not
    // behind, so a wrong idea of the peer's version would move each flag into its neighbour's
    // place.
    const TBytes flags = TExpect().Num<uint8_t>(0).Num<uint8_t>(1).Num<uint8_t>(0).Bytes;
    TBytes planned = TExpect().Num<uint8_t>(1).Bytes;
    planned.insert(planned.end(), flags.begin(), flags.end());
    EXPECT_EQ(Encoded(options, int64_t(41100)), planned);
    EXPECT_EQ(Encoded(options, int64_t(41099)), flags) << "older servers make no plans";

    TExecuteStatementOptions back;
    TItemReader items(planned.data(), planned.size());
    ASSERT_TRUE(back.Decode(items, 43700));
    EXPECT_TRUE(back.GenPlan);
    EXPECT_FALSE(back.SendProgress);
    EXPECT_TRUE(back.SendDataLost);
    EXPECT_FALSE(back.SendLog);
    TItemReader older(flags.data(), flags.size());
    // GenPlan is still true from the decode above and has to come out false, since a client of
    // 41000 sends no such flag.
    ASSERT_TRUE(back.Decode(older, 41000));
    EXPECT_FALSE(back.GenPlan);
    EXPECT_TRUE(back.SendDataLost);
    // Read as a newer client's, the first of the three flags passes for the plan flag, and the
    // items run out at the fourth.
    TItemReader missing(flags.data(), flags.size());
    EXPECT_FALSE(back.Decode(missing, 43700)) << "a newer client's plan flag is missing";
}

TEST(RemoteMessagesTest, AnExecuteReplyCarriesThePlanOnlyWhenOneWasAskedFor) {
    TExecuteStatementReply reply;
    reply.ExecutionTime = 0.25;
    reply.RowsAffected = 3;
    reply.Plan = "scan";
    const TBytes head = TExpect().Num<double>(0.25).Num<int32_t>(3).Bytes;
    TBytes planned = head;
    // The plan takes two items, its length as a number and then its text. They are sent only if
    // the client is of 41100 or later and also asked for a plan; either condition alone leaves
    // just the time and the row count.
    const TBytes plan = TExpect().Num<uint32_t>(4).Text("scan").Bytes;
    planned.insert(planned.end(), plan.begin(), plan.end());
    EXPECT_EQ(Encoded(reply, int64_t(41100), true), planned);
    EXPECT_EQ(Encoded(reply, int64_t(41100), false), head);
    EXPECT_EQ(Encoded(reply, int64_t(41099), true), head) << "older clients get no plan";

    TExecuteStatementReply back;
    TItemReader items(planned.data(), planned.size());
    ASSERT_TRUE(back.Decode(items, 43700, true));
    EXPECT_EQ(back.Plan, "scan");
    EXPECT_EQ(back.RowsAffected, 3);
    EXPECT_EQ(back.ExecutionTime, 0.25);
    // The object still holds "scan", so Decode has to empty the plan when none was asked for.
    TItemReader unasked(head.data(), head.size());
    ASSERT_TRUE(back.Decode(unasked, 43700, false));
    EXPECT_TRUE(back.Plan.empty());

    // A stated length past the reply's end is refused before anything is
    // allocated; an item longer than its stated length too.
    for (const uint32_t stated : {0x7FFFFFFFu, 3u}) {
        TBytes wrong = planned;
        // The time and the row count take 12 + 8 = 20 bytes, and 4 more skip the length of the
        // next item, so offset 24 is the stated length itself. The 3 is one less than "scan" has.
        std::memcpy(wrong.data() + head.size() + 4, &stated, 4);
        TItemReader bad(wrong.data(), wrong.size());
        EXPECT_FALSE(back.Decode(bad, 43700, true)) << stated;
    }
}

}  // namespace
}  // namespace quarry

// The administration calls: their items against the server's versions, the
// list rules, and a local session that sends nothing.
#include <gtest/gtest.h>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/core/remote/RemoteParameters.h"
#include "engine/core/tests/RemotePeer.h"

namespace quarry {
namespace {

using namespace remotetest;
using RemoteAdministrationTest = TRemoteTest;

// Runs the administration calls against scripted replies and checks both directions: the items
// packed into a request and the values unpacked from the answer. ConnectTo queues the replies
// behind the connect reply, so they must be listed in the order of the calls that use them, and
// ReadFrame then takes the requests off the peer's end in the order they were sent. The server
// version given to ConnectTo decides which items are expected. Out arguments are filled beforehand
// where a test shows whether a call clears, extends or keeps them.
TEST_F(RemoteAdministrationTest, ALocalSessionSendsNothingAndLeavesTheArgumentsAlone) {
    session->SetIsRemote(false);
    TRemoteAdministration admin(*session);
    TNameList list{"kept"};
    // A name list is emptied even in a local session, while the other out arguments below keep
    // what the caller put there.
    admin.GetRemoteUserNames(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0u, admin.GetRemoteSessionCount());
    EXPECT_EQ("", admin.GetRemoteServerName());
    TRemoteSessionInfo info;
    info.UserName = "kept";
    EXPECT_FALSE(admin.GetRemoteSessionInfo(1, info));
    EXPECT_EQ("kept", info.UserName);
    std::string password = "kept";
    std::string description;
    bool isAdmin = true;
    uint16_t maxConnections = 7;
    admin.GetRemoteUser("u", password, description, isAdmin, maxConnections);
    EXPECT_EQ("kept", password);
    EXPECT_EQ(7, maxConnections);
    const TDataLogRecord record = admin.GetRemoteLogRecord(1);
    EXPECT_EQ(0, record.Category);
    // Peers gains an entry for each connection that opens, so an empty list shows that none of the
    // calls connected.
    EXPECT_TRUE(sockets.Peers.empty());
}

TEST_F(RemoteAdministrationTest, UsersCarryMaxConnectionsOnlyFromServersOf409) {
    const TItems user = TItems().Text("pw").Text("Clerk").Bool(true).Value<uint16_t>(12);
    // One version on either side of 40900, from which the connection limit is part of a user's
    // items.
    for (int64_t version : {40800, 43700}) {
        const bool newer = version >= 40900;
        TItems reply = TItems().Text("pw").Text("Clerk").Bool(true);
        if (newer) reply.Value<uint16_t>(12);
        ConnectTo(version, {Reply(Engine()), Reply(Engine(), reply)});
        TRemoteAdministration admin(*session);
        admin.AddRemoteUser("frank", "pw", "Clerk", true, 12);
        // Each pass connects anew, so the request is on the newest peer, not on peer 0.
        const auto items = ItemsOf(sockets.ReadFrame(sockets.Peers.size() - 1));
        ASSERT_EQ(newer ? 5u : 4u, items.size()) << version;
        EXPECT_EQ("frank", AsText(items[0]));
        EXPECT_EQ(TBytes{1}, items[3]);
        std::string password, description;
        bool isAdmin = false;
        uint16_t maxConnections = 0;
        admin.GetRemoteUser("frank", password, description, isAdmin, maxConnections);
        EXPECT_EQ("pw", password);
        EXPECT_EQ("Clerk", description);
        EXPECT_TRUE(isAdmin);
        // An older server sends no limit, and the client then fills in 100 rather than leaving the
        // caller's 0.
        EXPECT_EQ(newer ? 12 : 100, maxConnections) << version;
    }
}

TEST_F(RemoteAdministrationTest, EventsTravelWithTheirDayAndMonthFlags) {
    TRemoteEvent event;
    event.Description = "nightly";
    event.RunType = rtWeekly;
    event.StartDate = 46000.0;
    event.EndDate = 46100.0;
    event.StartTime = 0.25;
    event.EndTime = 0.75;
    event.Interval = 30;
    event.Days[1] = event.Days[5] = true;
    event.DayOfMonth = 14;
    event.DayOfWeek = 3;
    event.Months[11] = true;
    TItems reply;
    reply.Text("nightly").Value<uint8_t>(rtWeekly).Value(46000.0).Value(46100.0).Value(0.25).Value(0.75)
        .Value<uint16_t>(30);
    // A set of flags travels as one item with a byte for each flag: Days[1] and Days[5] become the
    // ones at index 1 and 5, Months[11] the last byte of twelve.
    const uint8_t days[7] = {0, 1, 0, 0, 0, 1, 0};
    const uint8_t months[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    reply.Bytes(days, 7).Value<uint8_t>(14).Value<uint8_t>(3).Bytes(months, 12).Value(46001.5);
    ConnectTo(43700, {Reply(Engine()), Reply(Engine(), reply)});
    TRemoteAdministration admin(*session);
    admin.AddRemoteEvent("backup", event);
    const TBytes frame = sockets.ReadFrame(0);
    EXPECT_EQ(1010, ReadFrameHeader(frame.data()).Code);
    // The request is the reply's items without the last run, after the event's name.
    TBytes expected = TItems().Text("backup").Get();
    const TBytes& tail = reply.Get();
    // The last run is a double behind its length word, 4 + 8 = 12 bytes, and the server alone
    // supplies it.
    expected.insert(expected.end(), tail.begin(), tail.end() - 12);
    // Items start at offset 27, behind the header. The comparison stops at the expected length
    // because filler may follow up to a multiple of 8.
    EXPECT_EQ(expected, TBytes(frame.begin() + 27, frame.begin() + 27 + int(expected.size())));

    TRemoteEvent got;
    admin.GetRemoteEvent("backup", got);
    EXPECT_EQ(event.Days, got.Days);
    EXPECT_EQ(event.Months, got.Months);
    EXPECT_EQ(30, got.Interval);
    EXPECT_EQ(46001.5, got.LastRun);
}

TEST_F(RemoteAdministrationTest, ConfigAddsToTheAddressListsAndSessionInfoMayBeMissing) {
    TItems config;
    // The flag, five 16-bit values and the directory come first, then the two address lists, each
    // led by its count: one authorized address and no blocked ones.
    config.Bool(true).Value<uint16_t>(50).Value<uint16_t>(60).Value<uint16_t>(30).Value<uint16_t>(300)
        .Value<uint16_t>(8).Text("/var/tmp").Value<uint32_t>(1).Text("10.0.0.*").Value<uint32_t>(0);
    // The leading false of the second reply says that the session was not found, and no further
    // items follow it.
    ConnectTo(43700, {Reply(Engine(), config), Reply(Engine(), TItems().Bool(false))});
    TRemoteAdministration admin(*session);
    TRemoteConfig got;
    TNameList authorized{"127.0.0.1"}, blocked{"1.2.3.4"};
    admin.GetRemoteConfig(got, authorized, blocked);
    EXPECT_TRUE(got.DenyLogins);
    EXPECT_EQ(300, got.DeadSessionExpires);
    EXPECT_EQ("/var/tmp", got.TempDirectory);
    // Received addresses are appended to the caller's list, unlike the name lists, which are
    // replaced. A caller that reuses its lists has to clear them first.
    EXPECT_EQ((TNameList{"127.0.0.1", "10.0.0.*"}), authorized);
    EXPECT_EQ(TNameList{"1.2.3.4"}, blocked);

    TRemoteSessionInfo info;
    info.UserName = "kept";
    EXPECT_FALSE(admin.GetRemoteSessionInfo(99, info));
    EXPECT_EQ("kept", info.UserName);
}

TEST_F(RemoteAdministrationTest, TheLogRecordIsOneItemOfItsWholeSize) {
    TDataLogRecord record;
    // The record is sent and compared as raw bytes, so padding and unused text must be zero as
    // well.
    std::memset(&record, 0, sizeof record);
    record.Category = 2;
    record.Text.Set("started");
    record.ClientSession = 0x01020304;
    ConnectTo(43700, {Reply(Engine(), TItems().Bytes(&record, sizeof record))});
    const TDataLogRecord got = TRemoteAdministration(*session).GetRemoteLogRecord(4);
    EXPECT_EQ(0, std::memcmp(&record, &got, sizeof record));
    EXPECT_EQ(4u, AsValue<uint32_t>(ItemsOf(sockets.ReadFrame(0)).at(0)));
}

// ConnectReply gives build 5 to servers from 42300 on. The version is divided by 10000 and keeps
// at least two decimals: 43000 gives 4.30, 43750 gives 4.375.
TEST_F(RemoteAdministrationTest, TheEngineVersionText) {
    const struct { int64_t version; const char* text; } cases[] = {
        {43000, "4.30 Build 5"}, {43700, "4.37 Build 5"}, {43750, "4.375 Build 5"}};
    for (const auto& c : cases) {
        ConnectTo(c.version);
        EXPECT_EQ(c.text, TRemoteAdministration(*session).GetRemoteEngineVersion());
    }
}

}  // namespace
}  // namespace quarry

namespace quarry {
namespace {

// Zeroes the whole definition first, because it goes into an item as raw bytes and unset fields
// would otherwise be random.
TFieldDefinition Param(uint8_t dataType, uint16_t dataSize, uint16_t offset) {
    TFieldDefinition definition;
    std::memset(&definition, 0, sizeof definition);
    definition.DataType = dataType;
    definition.DataSize = dataSize;
    definition.Offset = offset;
    return definition;
}

TEST_F(RemoteAdministrationTest, AProcedureCallCarriesItsParametersBothWays) {
    TRemoteParameters in;
    // Each value has a leading byte in the record. The first takes bytes 0 to 4, the BLOB bytes 5
    // to 13: its leading byte, a length at 6 and a number at 10, which makes 14 in all.
    in.Definitions = {Param(6, 4, 0), Param(BlobParamType, 8, 5)};
    in.RecordBuffer.assign(14, 0);
    in.RecordBuffer[0] = 1;
    const int32_t value = 1234;
    std::memcpy(in.RecordBuffer.data() + 1, &value, 4);
    in.RecordBuffer[5] = 1;
    const uint32_t length = 3, number = 1;
    std::memcpy(in.RecordBuffer.data() + 6, &length, 4);
    std::memcpy(in.RecordBuffer.data() + 10, &number, 4);
    in.BlobBuffers = {{'x', 'y', 'z'}};

    // The server answers with the same list: what went out comes back.
    ConnectTo(43700);
    TRemoteConnection& c = Remote();
    {
        // The request is packed but not sent, just to obtain the item bytes PackParameters
        // produces. They are copied from behind the 27-byte header before the next ConnectTo.
        TRemoteRequest request(c);
        c.SetRequestCode(1251);
        c.BeginPack();
        PackParameters(c, in);
        c.EndPack();
    }
    TBytes items(c.SendBuffer() + 27, c.SendBuffer() + 27 + c.LastRequestHeader().ParamSize);
    ConnectTo(43700, {MakeFrame(Engine(), 0, items)});
    TRemoteParameters out;
    // Five buffers are there beforehand, so the final comparison also shows that the reply's
    // single BLOB replaces them.
    out.BlobBuffers.resize(5);
    TRemoteAdministration(*session).CallRemoteProcedure("Totals", in, out);
    const auto sent = ItemsOf(sockets.ReadFrame(sockets.Peers.size() - 1));
    ASSERT_EQ(7u, sent.size());  // name, count, 2 definitions, value, BLOB head, BLOB bytes
    EXPECT_EQ("Totals", AsText(sent[0]));
    EXPECT_EQ((TBytes{1, 3, 0, 0, 0, 0, 0, 0, 0}), sent[5]);  // no client reference on the wire
    ASSERT_EQ(2u, out.Definitions.size());
    EXPECT_EQ(5, out.Definitions[1].Offset);
    // The wire carried 0 as the BLOB's number, yet the record again holds 1: unpacking numbers the
    // received BLOBs itself.
    EXPECT_EQ(in.RecordBuffer, out.RecordBuffer);
    EXPECT_EQ(in.BlobBuffers, out.BlobBuffers);
}

TEST_F(RemoteAdministrationTest, AParameterListLargerThanItsReplyIsRefused) {
    const TFieldDefinition wide = Param(1, 60000, 0);
    TItems items = TItems().Value<uint16_t>(2).Bytes(&wide, sizeof wide).Bytes(&wide, sizeof wide);
    // The first reply announces 60000 definitions and holds none. The second holds both
    // definitions, whose values would need 120000 bytes that are not there.
    ConnectTo(43700, {Reply(Engine(), TItems().Value<uint16_t>(60000)), Reply(Engine(), items)});
    TRemoteParameters out;
    for (int i = 0; i < 2; ++i) {
        try {
            TRemoteAdministration(*session).CallRemoteProcedure("Totals", {}, out);
            FAIL();
        } catch (const EQuarryEngineError& e) {
            EXPECT_EQ(QUARRY_UNCOMPRESS, e.ErrorCode);
        }
    }
    // Neither refused list may leave a record buffer behind, whatever size it announced.
    EXPECT_TRUE(out.RecordBuffer.empty());
}

}  // namespace
}  // namespace quarry

// The cursor's requests against a scripted server: items of the table
// operations by server version, the callbacks served while a request runs,
// and the local copy of a reply.
#include <gtest/gtest.h>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tests/RemotePeer.h"
#include "engine/cursor/remote/RemoteCursor.h"

namespace quarry {
namespace {

using namespace remotetest;

// Records what the server's callbacks delivered.
class TRecordingCallbacks : public TRemoteCursorCallbacks {
public:
    // One line of text per callback in order of arrival, so a test can compare the whole sequence
    // at once.
    std::vector<std::string> Seen;
    void DoProgress(uint16_t percent) override { Seen.push_back("progress " + std::to_string(percent)); }
    void DoLog(const std::string& line) override { Seen.push_back("log " + line); }
    // Sets both flags so that the answer sent to the server can be told from one with the flags
    // left as they came, which is false in the test.
    void DoDataLost(uint8_t cause, const std::string& context, bool& doContinue, bool& stopAsking) override {
        Seen.push_back("lost " + std::to_string(cause) + " " + context);
        doContinue = true;
        stopAsking = true;
    }
    // Notes the first byte of the first record image, the record number and the retry flag. The
    // returned 2 is what the test later expects to find in the answer frame.
    uint8_t CacheError(const uint8_t* record, const uint8_t*, int32_t recordNumber, uint8_t, bool retrying,
                       const std::exception&) override {
        Seen.push_back("cache " + std::to_string(record[0]) + " " + std::to_string(recordNumber) +
                       (retrying ? " retrying" : ""));
        return 2;
    }
};

// Fixture that plays the server with a script: ConnectTo is given the replies in the order they
// will be used, a cursor call takes the next one, and ReadFrame then yields the frames the cursor
// sent, oldest first. A test therefore has to list replies in the order of its calls, and read or
// drop earlier frames before it looks at a later one.
class RemoteCursorTest : public TRemoteTest {
protected:
    // Declared before the cursor, which keeps a reference to it: members are built in this order
    // and destroyed in reverse, so the callbacks outlive the cursor.
    TRecordingCallbacks callbacks;
    // Records are 4 bytes and bookmarks 6 here, and the scripted replies have to carry images of
    // exactly these sizes.
    TRemoteCursor cursor{Remote(), callbacks, 4, 6};

    // Cursor information as the server packs it, with a 6-byte bookmark.
    static TItems CursorInfo(int32_t recordNumber) {
        const uint8_t bookmark[6] = {1, 2, 3, 4, 5, 6};
        TItems items;
        // The order of the items is the format. The record number is the second value, and the
        // last-updated time follows two values further on from the record count group.
        items.Value<int32_t>(9).Value<int32_t>(recordNumber).Value<int32_t>(40);
        items.Value<int32_t>(41).Value<uint32_t>(7).Value<double>(738000.5).Value<int32_t>(40);
        // The two flags are Bof and Eof in that order; they differ so that a swap would show.
        items.Bytes(bookmark, 6).Bool(false).Bool(true);
        return items;
    }
};

TEST_F(RemoteCursorTest, CopyCarriesCopyDataOnlyToServersOf435) {
    // One version on each side of the change: the request has 5 items at 43400 and 6 from 43500
    // on.
    for (int64_t version : {43400, 43500}) {
        ConnectTo(version, {Reply(Engine(), CursorInfo(3))});
        cursor.SetRemoteID(12);
        const TRemoteCursorInfo info = cursor.CopyTable("Archive", "payees2", true, false, true);
        // Each pass connects anew and adds a peer, so the frame is read from the latest one.
        const auto items = ItemsOf(sockets.ReadFrame(sockets.Peers.size() - 1));
        ASSERT_EQ(version >= 43500 ? 6u : 5u, items.size()) << version;
        // The remote ID set above leads the request, before the names.
        EXPECT_EQ(12u, AsValue<uint32_t>(items[0]));
        EXPECT_EQ("Archive", AsText(items[1]));
        EXPECT_EQ("payees2", AsText(items[2]));
        EXPECT_EQ(3, info.CurRecordNumber);
        EXPECT_EQ(40, info.RecordCount);
        EXPECT_EQ(738000.5, info.Table.LastUpdated);
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6}), info.Bookmark);
        EXPECT_FALSE(info.Bof);
        EXPECT_TRUE(info.Eof);
    }
}

TEST_F(RemoteCursorTest, CallbacksAreServedUntilTheReplyComes) {
    const uint8_t record[4] = {42, 0, 0, 0};
    // A callback differs from a final reply by its result code; the cursor must serve it and go on
    // waiting.
    auto callback = [&](const TItems& items) { return Reply(Engine(), items, QUARRY_REMOTECALLBACK); };
    TItems error;
    error.Text("").Text("").Text("payees").Text("").Text("").Text("changed").Text("").Text("")
        .Value<uint32_t>(0).Value<uint32_t>(0);
    TItems cacheError = TItems().Value<uint16_t>(cbCachedUpdateError).Bytes(record, 4).Bytes(record, 4)
                            .Value<int32_t>(17).Value<uint8_t>(1).Bool(true);
    // The items are joined as plain bytes: first the cache error's own values, then the fields of
    // the error that caused it.
    TBytes cacheErrorItems = cacheError.Get();
    cacheErrorItems.insert(cacheErrorItems.end(), error.Get().begin(), error.Get().end());
    // Five callbacks come before the real reply, whose single value 1 is what RepairTable returns.
    ConnectTo(43700, {callback(TItems().Value<uint16_t>(cbProgress).Value<uint16_t>(50)),
                      callback(TItems().Value<uint16_t>(cbFilter).Bytes(record, 4).Value<int32_t>(5)),
                      callback(TItems().Value<uint16_t>(cbLog).Text("page 3 rebuilt")),
                      callback(TItems().Value<uint16_t>(cbDataLost).Value<uint8_t>(1).Text("key").Bool(false)
                                   .Bool(false)),
                      MakeFrame(Engine(), QUARRY_REMOTECALLBACK, cacheErrorItems),
                      Reply(Engine(), TItems().Value<uint8_t>(1))});
    EXPECT_EQ(1, cursor.RepairTable("payees", TRemoteRepairFlags{false, false, true, true, false}));
    // The filter callback leaves no line here, since no callback filter was set; it shows only in
    // the answers below.
    EXPECT_EQ((std::vector<std::string>{"progress 50", "log page 3 rebuilt", "lost 1 key", "cache 42 17 retrying"}),
              callbacks.Seen);

    // The first frame sent is the repair request itself; the frames after it are answers to
    // callbacks.
    const auto request = ItemsOf(sockets.ReadFrame(0));
    ASSERT_EQ(7u, request.size());
    EXPECT_EQ("payees", AsText(request[1]));
    // Answers: the filter (no callback filter: false), data lost (two flags), the cache error's response.
    const std::vector<std::vector<TBytes>> answers = {{{0}}, {{1}, {1}}, {{2}}};
    for (const auto& expected : answers) {
        const TBytes frame = sockets.ReadFrame(0);
        EXPECT_EQ(780, ReadFrameHeader(frame.data()).Code);
        EXPECT_EQ(expected, ItemsOf(frame));
    }
    // Five callbacks but three answers: progress and log are delivered without anything being sent
    // back.
    EXPECT_FALSE(sockets.HasMore(0));
    // Serving callbacks sent frames with code 780, yet the last request is still the repair.
    EXPECT_EQ(490, cursor.GetLastRequestCode());
}

TEST_F(RemoteCursorTest, LockAndHeaderRequestsLeaveTheLastRequestAlone) {
    // Three replies for the three calls below: cursor information for the emptying, a 512-byte
    // header with its password, and an empty reply for the optimisation.
    ConnectTo(43700, {Reply(Engine(), CursorInfo(0)), Reply(Engine(), TItems().Bytes(TBytes(512, 7).data(), 512).Text("pw")),
                      Reply(Engine())});
    cursor.EmptyTable();
    std::string password;
    EXPECT_EQ(TBytes(512, 7), cursor.GetDataHeader("payees", password));
    EXPECT_EQ("pw", password);
    // Still the code of EmptyTable, although the header was requested after it.
    EXPECT_EQ(510, cursor.GetLastRequestCode());
    EXPECT_EQ(0, cursor.OptimizeTable("payees", "", true, false));  // a remote optimisation returns 0
    EXPECT_EQ(540, cursor.GetLastRequestCode());
}

TEST_F(RemoteCursorTest, ClosingNeverFailsTowardsTheCaller) {
    // The server answers the close with an error, which the cursor must keep to itself.
    ConnectTo(43700, {ErrorReply(Engine(), QUARRY_TABLEOPEN)});
    EXPECT_NO_THROW(cursor.CloseCursor());
}

TEST_F(RemoteCursorTest, TextIndexParametersBothWays) {
    TRemoteTextIndexParams params;
    params.StopWords = {"and", "the"};
    params.SpaceChars.Include(' ');
    params.IncludeChars.Include('-');
    TItems reply;
    // The stop words go as a count followed by that many texts, then the two character sets as
    // texts.
    reply.Value<uint32_t>(2).Text("and").Text("the").Text(CharSetToStr(params.SpaceChars))
        .Text(CharSetToStr(params.IncludeChars));
    ConnectTo(43700, {Reply(Engine(), reply), Reply(Engine())});
    const TRemoteTextIndexParams got = cursor.GetTextIndexParams();
    EXPECT_EQ(params.StopWords, got.StopWords);
    EXPECT_TRUE(got.SpaceChars == params.SpaceChars);
    EXPECT_TRUE(got.IncludeChars == params.IncludeChars);

    TRemoteCreateTable table;
    table.TableName = "notes";
    table.TextIndex.HasStopWords = false;
    // The definitions are filled with 1, 2 and 3, so that an item in the wrong place can be
    // recognised by its bytes.
    table.FieldDefinitions.assign(2, TBytes(768, 1));
    table.IndexDefinitions.assign(1, TBytes(768, 2));
    table.TextIndexDefinition.assign(768, 3);
    // Drops the frame of GetTextIndexParams; otherwise the next read would give that one instead
    // of the create request.
    sockets.ReadFrame(0);
    cursor.CreateTable(table);
    const auto items = ItemsOf(sockets.ReadFrame(0));
    ASSERT_EQ(22u, items.size());  // 12 values, 3 text-index items, overwrite, count, 2 fields, count, 1 index, text
    // Without a list the count is -1, which keeps "no list" apart from an empty one with count 0.
    EXPECT_EQ(-1, AsValue<int32_t>(items[12]));  // no stop-word list
    EXPECT_EQ(2, AsValue<uint16_t>(items[16]));
    // Item 19 counts the index definitions beyond the first, so one definition gives 0, and its
    // bytes still follow as item 20.
    EXPECT_EQ(0, AsValue<uint8_t>(items[19]));  // no secondary index
    EXPECT_EQ(TBytes(768, 3), items[21]);
}

TEST_F(RemoteCursorTest, TheLocalCopyOfAReplyIsReadWithinItsBounds) {
    ConnectTo(43700, {Reply(Engine(), CursorInfo(8))});
    cursor.EmptyTable();
    // Has to follow a call that received a reply, as it is that reply which is copied and unpacked
    // below.
    cursor.SaveLocalReply();
    const TRemoteCursorInfo info = cursor.LocalUnpackCursorInfo();
    EXPECT_EQ(8, info.CurRecordNumber);
    // Unpacking must use up exactly the bytes of the reply; a remainder would mean that reader and
    // format disagree.
    EXPECT_EQ(0, cursor.GetLocalUnpackRemaining());
    uint8_t byte;
    try {
        // One byte past the end must raise the error and not read on.
        cursor.LocalUnpack(&byte, 1);
        FAIL();
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(QUARRY_UNCOMPRESS, e.ErrorCode);
    }
}

}  // namespace
}  // namespace quarry

namespace quarry {
namespace {

using RemoteCursorRowsTest = RemoteCursorTest;

TEST_F(RemoteCursorRowsTest, ARangeWithOnlyAStartSendsTheOpenEndMarker) {
    ConnectTo(43700, {Reply(Engine(), CursorInfo(1)), Reply(Engine(), CursorInfo(1))});
    const TBytes bookmark(6, 9);
    const uint8_t begin[5] = {1, 'A', 0, 0, 0};
    // A null end key of length 0 stands for a range that is open upward; the last 5 is the size of
    // a full key.
    cursor.SetRange(bookmark, false, false, begin, 1, nullptr, 0, 5);
    auto items = ItemsOf(sockets.ReadFrame(0));
    ASSERT_EQ(8u, items.size());
    EXPECT_EQ(bookmark, items[1]);
    EXPECT_EQ(TBytes(begin, begin + 5), items[4]);
    EXPECT_TRUE(items[6].empty());  // no end key
    cursor.SetRange(bookmark, false, false, nullptr, 0, begin, 1, 5);
    items = ItemsOf(sockets.ReadFrame(0));
    // The two open ends are sent differently: a missing begin key as 5 zero bytes, a missing end
    // key as an empty item.
    EXPECT_EQ(TBytes(5, 0), items[4]);  // no begin key: below every key
    EXPECT_EQ(TBytes(begin, begin + 5), items[6]);
}

TEST_F(RemoteCursorRowsTest, ACloneCarriesASizeAndBytesForEachBlobThatIsNotNull) {
    // Record of 4 bytes: BLOB slots at 0 (set) and 2 (NULL).
    const uint8_t record[4] = {1, 0, 0, 0};
    // The reply is put together from three runs of bytes: the result code, the cursor information,
    // then the record with its BLOB.
    TItems reply = TItems().Value<uint16_t>(0);
    const TBytes info = CursorInfo(2).Get();
    TBytes all = reply.Get();
    all.insert(all.end(), info.begin(), info.end());
    const TBytes tail = TItems().Bytes(record, 4).Value<uint32_t>(3).Text("abc").Get();
    all.insert(all.end(), tail.begin(), tail.end());
    ConnectTo(43700, {MakeFrame(Engine(), 0, all)});
    const TRemoteRecord got = cursor.CloneCurrentRecord(TBytes(6, 0), false, false, {0, 2});
    // Two offsets were passed, but the slot at 2 is zero in the returned record, so the reply
    // carries nothing for it. Trying to read a size there would run past the end of the reply.
    ASSERT_EQ(1u, got.Blobs.size());
    EXPECT_EQ((TBytes{'a', 'b', 'c'}), got.Blobs[0]);
    EXPECT_EQ(2, got.Cursor.CurRecordNumber);
}

TEST_F(RemoteCursorRowsTest, FiltersBlobsAndTextExchangesCarryTheDecidedItems) {
    const TBytes tree = {5, 6, 7};
    TItems blobReply = TItems().Bytes(TBytes(4, 0xF0).data(), 4).Value<uint32_t>(2).Text("hi");
    // One reply per call below, in the same order; the 31 with level 2 answers the expression
    // filter and the 32 the callback filter.
    ConnectTo(43700, {Reply(Engine(), TItems().Value<uint32_t>(31).Value<uint8_t>(2)),
                      Reply(Engine(), TItems().Value<uint32_t>(32)), Reply(Engine(), blobReply),
                      Reply(Engine(), CursorInfo(0))});
    uint8_t level = 0;
    EXPECT_EQ(31u, cursor.AddExpressionFilter(tree, true, true, false, level));
    // The level comes back through the last argument, which was 0 before the call.
    EXPECT_EQ(2, level);
    auto items = ItemsOf(sockets.ReadFrame(0));
    ASSERT_EQ(6u, items.size());  // id, size, tree, free tokens, use existing, calculate costs
    EXPECT_EQ(tree, items[2]);
    EXPECT_EQ(TBytes{1}, items[4]);
    EXPECT_EQ(TBytes{0}, items[5]);
    EXPECT_EQ(32u, cursor.AddCallbackFilter(false, true));
    EXPECT_EQ(3u, ItemsOf(sockets.ReadFrame(0)).size());

    const TRemoteBlob blob = cursor.OpenBlob(3, TBytes(4, 0), 2, false, true);
    // The record comes from the reply and not from the zeros that were passed in.
    EXPECT_EQ(TBytes(4, 0xF0), blob.Record);
    EXPECT_EQ((TBytes{'h', 'i'}), blob.Contents);
    items = ItemsOf(sockets.ReadFrame(0));
    ASSERT_EQ(6u, items.size());
    EXPECT_EQ(TBytes{1}, items[5]);  // the system BLOB flag

    TRemoteTextExchange exchange;
    exchange.FileName = "payees.csv";
    exchange.Delimiter = ';';
    exchange.DecimalSeparator = ',';
    exchange.FieldDefinitions.assign(1, TBytes(768, 0));
    cursor.ExportTable(TBytes(6, 0), true, false, exchange);
    items = ItemsOf(sockets.ReadFrame(0));
    ASSERT_EQ(13u, items.size());
    EXPECT_EQ(TBytes{';'}, items[5]);   // one byte each for the delimiter
    EXPECT_EQ(TBytes{','}, items[10]);  // and the decimal separator
}

}  // namespace
}  // namespace quarry

namespace quarry {
namespace {

using RemoteCursorRepliesTest = RemoteCursorTest;

// Replies that claim more than the request asked for, or more than they carry,
// are refused before anything is allocated for them.
TEST_F(RemoteCursorRepliesTest, CountsAndSizesBeyondTheRequestAreRefused) {
    const TBytes records(3 * 4, 9), bookmarks(3 * 6, 1);
    // Builds a block reply with a free choice of the claimed count, while the contents stay at
    // three records and three bookmarks.
    auto block = [&](int32_t count) {
        TItems items;
        items.Value<uint16_t>(0);
        TBytes info = CursorInfo(1).Get();
        TBytes all = items.Get();
        all.insert(all.end(), info.begin(), info.end());
        TItems rest;
        rest.Value<int32_t>(count).Bytes(records.data(), uint32_t(records.size()))
            .Bytes(bookmarks.data(), uint32_t(bookmarks.size()));
        all.insert(all.end(), rest.Get().begin(), rest.Get().end());
        return MakeFrame(Engine(), 0, all);
    };
    // The replies serve the four calls below in turn. The last one claims a stream of
    // 2,147,483,632 bytes and carries none of them.
    ConnectTo(43700, {block(3), block(3), Reply(Engine(), TItems().Value<int32_t>(50).Bytes(TBytes(50).data(), 50)),
                      Reply(Engine(), TItems().Value<uint32_t>(0x7FFFFFF0u))});
    // A count equal to the request is accepted, so the refusal of the same three records further
    // down is due to the smaller request.
    const TRemoteRecordBlock got = cursor.ReadRecordBlock(1290, 3);
    EXPECT_EQ(3, got.Count);
    EXPECT_EQ(records, got.Records);
    EXPECT_EQ(bookmarks, got.Bookmarks);
    // Three records for a request of two.
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { cursor.ReadRecordBlock(1270, 2); }));
    // Fifty BLOB bytes for a read of ten.
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { cursor.GetBlob(2, TBytes(4, 0), 0, 10, false); }));
    // A stream size beyond the reply.
    TRemoteCursorInfo info;
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { cursor.SaveToStream({}, false, false, 0, false, info); }));
}

TEST_F(RemoteCursorRepliesTest, ABatchReadStopsAtTheFirstResultThatIsNotZero) {
    const TBytes record(4, 5);
    TBytes all;
    // Two good reads, then the end; the last part still has cursor information and a record image,
    // which must be read like the others.
    for (uint16_t result : {uint16_t(0), uint16_t(0), uint16_t(QUARRY_EOF)}) {
        TBytes part = TItems().Value<uint16_t>(result).Get();
        TBytes info = CursorInfo(result ? 0 : 3).Get();
        TBytes image = TItems().Bytes(record.data(), 4).Get();
        all.insert(all.end(), part.begin(), part.end());
        all.insert(all.end(), info.begin(), info.end());
        all.insert(all.end(), image.begin(), image.end());
    }
    ConnectTo(43700, {MakeFrame(Engine(), 0, all)});
    // Asks for five records where the reply holds three. Going on after the end result would read
    // past the reply.
    const std::vector<TRemoteRecord> reads = cursor.GetRecords(true, TBytes(6, 0), false, false, 5);
    ASSERT_EQ(3u, reads.size());
    EXPECT_EQ(QUARRY_EOF, reads.back().ResultCode);
    const TBytes frame = sockets.ReadFrame(0);
    EXPECT_EQ(250, ReadFrameHeader(frame.data()).Code);
    // The request still names the full five; stopping early is decided by the results in the
    // reply.
    EXPECT_EQ(5, AsValue<int32_t>(ItemsOf(frame).back()));
}

}  // namespace
}  // namespace quarry

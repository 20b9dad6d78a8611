// Clients of older engine versions get the items of their version: a raw
// client speaks the requests as such a client would.
#include <gtest/gtest.h>

#include "engine/expr/ExpToken.h"
#include "engine/server/tests/RemoteCursorFixture.h"

namespace quarry::server::testing {
namespace {

using namespace cursortest;

// Checks which items the server reads and answers for clients that log in as versions 4.05, 4.06,
// 4.34 and 4.35. Each test calls Prepare first, which fills a three-row table through a current
// client and then leaves the raw client logged in with a cursor open. The test builds its request
// item by item in the order the server reads them, passes it through Ask and takes values out of
// the reply by byte offset. Results are checked by the number of items in the reply, or by opening
// the copied table on the server's own folder.
class RemoteCursorVersionTest : public TRemoteCursorServerTest {
protected:
    // The register with rows 1..3 made through a current client; a raw client
    // of the version given, logged in, with cursor C open on it.
    void Prepare(int64_t version) {
        // The ASSERT macros return from the function without a value, so Prepare has to stay void.
        StartWithRights();
        {
            // The inner block ends the maker, and with it its use of the table, before the raw
            // client connects.
            TRemoteKind maker(RemoteMain(), *shapes);
            maker.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
            maker.Open("register");
            for (uint32_t i = 1; i <= 3; ++i) {
                TRecord record(size_t(maker.Shape().RecordSize()), 0);
                FillRegisterRecord(maker.Shape(), record.data(), MakeRegisterRow(i));
                maker.Append(record);
            }
        }
        raw = std::make_unique<TRawClient>(Engine(), server->MainPort());
        const uint32_t id = raw->Connect(version, false, "old-1");
        ASSERT_NE(0u, id);
        ASSERT_EQ(0, raw->Login("carl", "carl-pw"));
        const int32_t database = OpenMainFor(id, "carl");
        TBytes items;
        TRawClient::Value<int32_t>(items, database);
        TRawClient::TReply reply = Ask(140, items);
        ASSERT_EQ(0, reply.Header.Code);
        // An item is a four-byte length followed by its bytes, so the first item's value starts at
        // byte 4. The number read here goes first in the later requests on this cursor.
        std::memcpy(&cursor, reply.Items.data() + 4, 4);
        items.clear();
        TRawClient::Value<int32_t>(items, cursor);
        TRawClient::Text(items, "register");
        TRawClient::Value<uint8_t>(items, 0);
        TRawClient::Value<uint8_t>(items, 0);
        ASSERT_EQ(0, Ask(150, items).Header.Code);
    }
    // A failed send is only recorded, because a fatal assertion can't be used in a function that
    // returns a value. The receive has a limit, so a server that never answers fails the test
    // instead of hanging it.
    TRawClient::TReply Ask(uint16_t code, const TBytes& items) {
        EXPECT_TRUE(raw->Send(code, items));
        return raw->Receive(10000);
    }
    // These are the leading items of request 750; the caller appends the filter's number. The zero
    // bytes go through Item with an explicit length, since as a C string they would end at once.
    TBytes Position() {
        TBytes items;
        TRawClient::Value<int32_t>(items, cursor);
        TRawClient::Item(items, "\0\0\0\0", 4);
        TRawClient::Value<uint8_t>(items, 0);
        TRawClient::Value<uint8_t>(items, 0);
        return items;
    }
    // Counts through the local directory instead of the raw client, so the result doesn't depend
    // on the old protocol under test.
    int32_t RowsOf(const std::string& table) {
        TDataCursor local(LocalMain());
        local.SetTableName(table);
        local.OpenCursor();
        return local.RecordCount();
    }
    // Walks the length prefixes without looking at the values. Items of 4 and 8 bytes take 8 + 12
    // bytes: the offset goes 0, 8, 20 and the count is 2. Fewer than four bytes left over are not
    // counted.
    static size_t ItemCount(const TBytes& items) {
        size_t count = 0;
        for (size_t at = 0; at + 4 <= items.size(); ++count) {
            uint32_t n = 0;
            std::memcpy(&n, items.data() + at, 4);
            at += 4 + n;
        }
        return count;
    }

    // Null until Prepare makes it, so Ask can't be used before that.
    std::unique_ptr<TRawClient> raw;
    int32_t cursor = 0;
};

// The request ends one item short of the 4.35 form. The three copied rows show that the server
// takes the absent flag as a wish for the data, not as an error.
TEST_F(RemoteCursorVersionTest, ACopyFromAClientBefore435CopiesTheDataToo) {
    Prepare(43400);
    TBytes items;
    TRawClient::Value<int32_t>(items, cursor);
    TRawClient::Text(items, "");
    TRawClient::Text(items, "copied");
    TRawClient::Value<uint8_t>(items, 1);
    TRawClient::Value<uint8_t>(items, 0);  // no copy-data item from this client
    ASSERT_EQ(0, Ask(550, items).Header.Code);
    EXPECT_EQ(3, RowsOf("copied"));
}

// 43500 is the first version whose copy request has the sixth item. Its 0 must be obeyed: the
// table is created but holds no rows, where 4.34 would have got three.
TEST_F(RemoteCursorVersionTest, ACopyFromAClientOf435CarriesTheCopyDataFlag) {
    Prepare(43500);
    TBytes items;
    TRawClient::Value<int32_t>(items, cursor);
    TRawClient::Text(items, "");
    TRawClient::Text(items, "structure");
    TRawClient::Value<uint8_t>(items, 1);
    TRawClient::Value<uint8_t>(items, 0);
    TRawClient::Value<uint8_t>(items, 0);  // structure only
    ASSERT_EQ(0, Ask(550, items).Header.Code);
    EXPECT_EQ(0, RowsOf("structure"));
}

// Version 4.05: the filter's tree comes in the older token numbering, the
// extra option item is read, and activation answers without the time.
TEST_F(RemoteCursorVersionTest, AFilterOfA405ClientIsRenumberedAndActivatedWithoutTheTime) {
    Prepare(40500);
    TDataCursor shape(*shapes);
    shape.SetTableName("register");
    shape.OpenCursor();
    int32_t local = 0;
    // The filter is compiled on a local cursor only to obtain its token tree; the server gets the
    // packed bytes, never this filter.
    shape.AddFilter(nullptr, "CheckNo > 1001", nullptr, false, nullptr, false, false, false, false, local);
    TExpToken* tree = shape.FindFilter(local)->FilterTokens();
    // The conversion changes the filter's own tree in place. Packing must therefore come between
    // the two conversions, and the tree is turned back before the filter that holds it is dropped.
    ConvertToOldTokenTypes(tree);
    TBytes packed;
    PackExpression(tree, packed);
    ConvertFromOldTokenTypes(tree);
    shape.DropFilter(local);

    TBytes items;
    TRawClient::Value<int32_t>(items, cursor);
    TRawClient::Value<uint32_t>(items, uint32_t(packed.size()));
    TRawClient::Item(items, packed.data(), uint32_t(packed.size()));
    TRawClient::Value<uint8_t>(items, 1);
    TRawClient::Value<uint8_t>(items, 0);
    TRawClient::Value<uint8_t>(items, 0);  // the item that clients before 4.11 send
    TRawClient::Value<uint8_t>(items, 0);
    TRawClient::TReply reply = Ask(720, items);
    ASSERT_EQ(0, reply.Header.Code);
    int32_t filter = 0;
    std::memcpy(&filter, reply.Items.data() + 4, 4);

    // The filter's number has been copied out already, so the buffer can be reused for the
    // activation request.
    items = Position();
    TRawClient::Value<int32_t>(items, filter);
    reply = Ask(750, items);
    ASSERT_EQ(0, reply.Header.Code);
    EXPECT_EQ(10u, ItemCount(reply.Items));  // the state block alone
    int32_t count = -1;
    // Two items of 4 + 4 bytes take 16 bytes and the third item's length 4 more, so the count is
    // read at byte 20.
    std::memcpy(&count, reply.Items.data() + 2 * 8 + 4, 4);
    EXPECT_EQ(2, count);  // checks 1002 and 1003
}

TEST_F(RemoteCursorVersionTest, ActivationAnswersTheFilterTimeFrom406On) {
    Prepare(40600);
    TDataCursor shape(*shapes);
    shape.SetTableName("register");
    shape.OpenCursor();
    int32_t local = 0;
    shape.AddFilter(nullptr, "CheckNo > 1001", nullptr, false, nullptr, false, false, false, false, local);
    TBytes packed;
    // Packed without conversion, unlike the 4.05 test: from this version the tokens go in the
    // current numbering.
    PackExpression(shape.FindFilter(local)->FilterTokens(), packed);
    TBytes items;
    TRawClient::Value<int32_t>(items, cursor);
    TRawClient::Value<uint32_t>(items, uint32_t(packed.size()));
    TRawClient::Item(items, packed.data(), uint32_t(packed.size()));
    TRawClient::Value<uint8_t>(items, 1);
    TRawClient::Value<uint8_t>(items, 0);
    TRawClient::Value<uint8_t>(items, 0);
    TRawClient::Value<uint8_t>(items, 0);
    TRawClient::TReply reply = Ask(720, items);
    ASSERT_EQ(0, reply.Header.Code);
    int32_t filter = 0;
    std::memcpy(&filter, reply.Items.data() + 4, 4);
    items = Position();
    TRawClient::Value<int32_t>(items, filter);
    reply = Ask(750, items);
    ASSERT_EQ(0, reply.Header.Code);
    EXPECT_EQ(11u, ItemCount(reply.Items));  // the time, then the state block
    int32_t count = -1;
    // The time comes first as an 8-byte item, 12 bytes with its length, which moves the count from
    // byte 20 to byte 32.
    std::memcpy(&count, reply.Items.data() + 12 + 2 * 8 + 4, 4);
    EXPECT_EQ(2, count);
}

}  // namespace
}  // namespace quarry::server::testing

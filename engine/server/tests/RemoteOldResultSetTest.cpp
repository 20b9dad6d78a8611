// Result sets as servers of older engine versions describe them, the replies
// built item by item from the wire layouts: the calculated field's packed
// tree in the token numbering of a server of 4.05 or older, and a live
// result's prepare reply without the items such a server does not send.
#include <gtest/gtest.h>

#include "engine/core/tests/RemotePeer.h"
#include "engine/cursor/remote/RemoteCursor.h"
#include "engine/cursor/tests/CursorFixture.h"
#include "engine/expr/ExpPacking.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/statement/SqlRemoteResult.h"

namespace quarry {
namespace {

using namespace remotetest;

// One node record of a packed tree: its 19 items.
struct TNode {
    std::string Literal;
    uint8_t Type, Operator;
    std::string FieldName;
    uint16_t FieldNumber;
    int32_t Value;  // a 4-byte integer value
    std::vector<TNode> Children;  // left, then right
};

// The 19 items have 19 x 4 = 76 bytes of lengths, and those of fixed width hold 35 more, which
// makes 111; the two texts and the 4-byte value come on top. So "*" takes 116 bytes, "Code" 123
// and "2" 116. An item added to PackNode or removed from it changes the 111.
int32_t RecordSize(const TNode& n) { return 111 + int32_t(n.Literal.size() + n.FieldName.size()) + 4; }
// Counts the node with everything below it, which is how far the right child lies behind the left
// one.
int32_t TreeSize(const TNode& n) {
    int32_t size = RecordSize(n);
    for (const TNode& child : n.Children) size += TreeSize(child);
    return size;
}

void PackNode(const TNode& n, int32_t at, TItems& items) {
    // A child is named by its byte offset from the start of the tree. For Code * 2 the left one is
    // at 116 and the right one at 116 + 123 = 239. An offset of 0 means no child, which cannot be
    // mistaken for a place because the root itself is there.
    const int32_t left = n.Children.size() > 0 ? at + RecordSize(n) : 0;
    const int32_t right = n.Children.size() > 1 ? left + TreeSize(n.Children[0]) : 0;
    items.Text(n.Literal).Value<uint8_t>(n.Type).Value<uint8_t>(n.Operator).Value<uint8_t>(0).Text(n.FieldName);
    items.Value<uint16_t>(n.FieldNumber).Value<int32_t>(4).Value<int32_t>(n.Value).Bool(false).Value<int32_t>(0);
    items.Bool(false).Bool(false).Value<uint8_t>(ftInteger).Value<uint8_t>(0).Value<uint8_t>(0);
    items.Value<int32_t>(left).Value<int32_t>(right).Value<int32_t>(0).Value<int32_t>(0);
    // The whole left subtree has to be written before the right one, since the offsets already
    // sent in this node count on that order.
    if (left) PackNode(n.Children[0], left, items);
    if (right) PackNode(n.Children[1], right, items);
}

// Code * 2, its field and constant numbered as a server of that version numbers them.
TBytes PackedTwice(int64_t serverVersion) {
    // Up to and including 40500 a field is 4 and a constant 5; the root's type is the same in both
    // numberings.
    const bool old = serverVersion <= 40500;
    const TNode tree{"*", etBINARY, eoMUL, "", 0, 0,
                     {{"Code", uint8_t(old ? 4 : etFIELD), eoNOTDEFINED, "Code", 2, 0, {}},
                      {"2", uint8_t(old ? 5 : etCONST), eoNOTDEFINED, "", 0, 2, {}}}};
    TItems items;
    PackNode(tree, 0, items);
    // Checks RecordSize against the bytes really written, here 116 + 123 + 116 = 355. If the two
    // drifted apart, the child offsets would be wrong as well.
    EXPECT_EQ(items.Get().size(), size_t(TreeSize(tree)));
    return items.Get();
}

TFieldDefinition Definition(uint16_t number, const std::string& name, uint16_t offset, bool calculated) {
    TFieldDefinition f = cursortest::Field(number, name, ftInteger);
    f.DataSize = 4;
    f.Offset = offset;
    f.ExpressionField = calculated ? 1 : 0;
    f.ExpressionTokens = 0xBEEF;  // the server's own pointer: never taken over
    return f;
}

// The result-set field list: Code, then Twice calculated as Code * 2.
void FieldList(TItems& items, int64_t serverVersion) {
    const TFieldDefinition code = Definition(1, "Code", 25, false), twice = Definition(2, "Twice", 30, true);
    const TBytes packed = PackedTwice(serverVersion);
    // The definitions go out as they lie in memory. The packed tree follows after both of them,
    // for the calculated field alone, as its size and then its bytes.
    items.Value<uint16_t>(2).Bytes(&code, sizeof code).Bytes(&twice, sizeof twice);
    items.Value<uint32_t>(uint32_t(packed.size())).Bytes(packed.data(), uint32_t(packed.size()));
}

// The cursor information with a 4-byte bookmark and the index position.
void CursorInfo(TItems& items) {
    const int32_t bookmark = 3;
    // The items are of the same kinds and order as in the cursor state message: five 4-byte
    // numbers, a double, another 4-byte number, the bookmark and two flags.
    items.Value<int32_t>(2).Value<int32_t>(3).Value<int32_t>(40);
    items.Value<int32_t>(41).Value<uint32_t>(7).Value<double>(738000.5).Value<int32_t>(40);
    items.Bytes(&bookmark, 4).Bool(false).Bool(false);
}

void ExpectTwice(const TRemoteResultFields& got, int64_t serverVersion) {
    ASSERT_EQ(got.Fields.size(), 2u);
    EXPECT_EQ(got.Fields[1].FieldName.Get(), "Twice");
    EXPECT_EQ(got.Fields[1].ExpressionTokens, 0u);
    EXPECT_EQ(got.PackedExpressions[0].size(), 0u);
    // The packed bytes keep the server's numbering, 4 and 5 from an old one, while the tree
    // checked below has etFIELD and etCONST. The renumbering must therefore leave this copy alone.
    EXPECT_EQ(got.PackedExpressions[1], PackedTwice(serverVersion)) << "the tree's bytes as they came";
    EXPECT_EQ(got.Expressions[0], nullptr);
    ASSERT_NE(got.Expressions[1], nullptr);
    const TExpToken* root = got.Expressions[1]->Tree;
    // A failed ASSERT leaves only this helper, and the calling test goes on. Here it keeps the
    // checks below from following a null pointer.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FTokenType, etBINARY);
    EXPECT_EQ(root->FTokenOperator, eoMUL);
    ASSERT_NE(root->FLeftExpToken, nullptr);
    ASSERT_NE(root->FRightExpToken, nullptr);
    EXPECT_EQ(root->FLeftExpToken->FTokenType, etFIELD);
    EXPECT_EQ(root->FLeftExpToken->FFieldName, "Code");
    EXPECT_EQ(root->FLeftExpToken->FFieldNumber, 2);
    EXPECT_EQ(root->FRightExpToken->FTokenType, etCONST);
    int32_t value = 0;
    std::memcpy(&value, root->FRightExpToken->Value(), 4);
    EXPECT_EQ(value, 2);
}

class RemoteOldResultSetTest : public TRemoteTest {
protected:
    // Sends one request whose reply is then unpacked.
    void Receive(int64_t version, const TItems& reply) {
        // The peer gets a single reply to give. The request object ends with this method, but the
        // reply stays on the connection, where the test unpacks it afterwards.
        ConnectTo(version, {Reply(Engine(), reply)});
        TRemoteRequest request(Remote());
        raw.Begin(900);
        raw.Finish();
    }
    // Has to be declared before raw, whose initializer uses it: members are initialized in the
    // order of their declaration.
    TRemoteCursorCallbacks none;
    TRemoteCursor raw{Remote(), none, 0, 4};
};

TEST_F(RemoteOldResultSetTest, ACalculatedFieldOfAServerOf405OrOlderIsRenumbered) {
    // 40500 and 40501 are the two sides of the change in numbering. All four versions must give
    // the same tree.
    for (int64_t version : {40000, 40500, 40501, 43700}) {
        SCOPED_TRACE(version);
        TItems reply;
        FieldList(reply, version);
        Receive(version, reply);
        ExpectTwice(raw.UnpackResultSetFields(), version);
        EXPECT_EQ(Remote().RemainingReplySize(), 0);
    }
}

TEST_F(RemoteOldResultSetTest, ALiveResultOfAnOldServerCarriesNoHandleAndNoPassword) {
    // Live, some columns, with the table's structure; what each version sends.
    for (int64_t version : {40500, 41600, 42400, 43700}) {
        SCOPED_TRACE(version);
        TItems reply;
        reply.Text("Main");
        // Items carry no names, so one sent for the wrong version would shift all that follow.
        // 40500 sends neither handle nor password, 41600 only the password, and the two later
        // versions both.
        if (version >= 42400) reply.Value<uint32_t>(31);
        reply.Value<uint32_t>(55).Text("ledger").Bool(false).Bool(false).Bool(true).Bool(true);
        reply.Bool(false).Bool(true);
        TDataHeader header{};
        header.FieldCount = 1;
        header.RecordLength = 29;
        reply.Bytes(&header, sizeof header);
        if (version >= 41600) reply.Text("");  // the table's password, kept by the server
        const TFieldDefinition code = Definition(1, "Code", 25, false);
        reply.Bytes(&code, sizeof code);
        TIndexHeader indexHeader{};
        reply.Bytes(&indexHeader, sizeof indexHeader);
        // Two definitions are sent after the index header, yet the unpacked table is expected to
        // list one index.
        const TIndexDefinition primary = cursortest::Index("", {1}, true), text = EmptyIndexDefinition();
        reply.Bytes(&primary, sizeof primary).Bytes(&text, sizeof text);
        TBlobHeader blobHeader{};
        reply.Bytes(&blobHeader, sizeof blobHeader);
        CursorInfo(reply);
        reply.Value<uint8_t>(PhysicalIndexPos);
        FieldList(reply, version);
        Receive(version, reply);

        TRemoteResultSet result;
        TRemoteCursorCallbacks callbacks;
        const auto cursor = UnpackRemoteResultSet(Remote(), callbacks, true, false, result);
        EXPECT_EQ(Remote().RemainingReplySize(), 0);
        EXPECT_EQ(result.DatabaseName, "Main");
        EXPECT_EQ(result.DatabaseHandle, version >= 42400 ? 31u : 0u);
        EXPECT_EQ(result.Cursor.RemoteID, 55u);
        EXPECT_EQ(result.Cursor.TableName, "ledger");
        EXPECT_TRUE(result.Cursor.ResultSet);
        EXPECT_TRUE(result.Cursor.SourceTable);
        ASSERT_TRUE(result.HasTableInfo);
        EXPECT_TRUE(result.Table.MarkedReadOnly);
        EXPECT_EQ(result.Table.DataHeader.RecordLength, 29u);
        ASSERT_EQ(result.Table.Fields.size(), 1u);
        EXPECT_EQ(result.Table.Fields[0].FieldName.Get(), "Code");
        ASSERT_EQ(result.Table.Indexes.size(), 1u);
        EXPECT_EQ(result.State.CurRecordNumber, 3);
        EXPECT_EQ(result.State.RecordCount, 40);
        EXPECT_EQ(result.IndexPos, PhysicalIndexPos);
        ASSERT_TRUE(result.HasFields);
        TRemoteResultFields fields;
        // Gathers the lists into the type that ExpectTwice takes. The expressions are moved, so
        // result.Expressions is not to be used after this.
        fields.Fields = result.Fields;
        fields.PackedExpressions = result.PackedExpressions;
        fields.Expressions = std::move(result.Expressions);
        ExpectTwice(fields, version);
        EXPECT_EQ(cursor->RemoteID(), 55u);
    }
}

}  // namespace
}  // namespace quarry

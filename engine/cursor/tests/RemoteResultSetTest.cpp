// A result set that a scripted server made: the cursor takes its identity, the
// table's structure, its own field list with a calculated field and its
// position from one reply, sends nothing of its own, and refuses a field list
// that does not fit the reply.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tests/RemotePeer.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemoteCursor.h"
#include "engine/cursor/tests/CursorFixture.h"
#include "engine/expr/ExpPacking.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"

namespace quarry {
namespace {

using namespace remotetest;
using cursortest::Field;
using cursortest::Index;

class RemoteResultSetTest : public TRemoteTest {
protected:
    RemoteResultSetTest() {
        // The table the server's result set has, made locally to take its images from.
        TDataSession* local = Engine().StartDataSession();
        TDataDirectory& folder = local->OpenDataDirectory("Source", dir.Path(), false);
        source = std::make_unique<TDataCursor>(folder);
        source->SetTableName("result");
        source->SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0] = Index("", {1}, true);
        source->CreateTable({}, {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Code", ftInteger),
                                 Field(3, "Payee", ftString, 20)},
                            0, indexes);
        source->SetExclusive(false);
        source->OpenCursor();
    }

    // The result-set information, the table's static information, the field
    // list (Who: the payee; Twice: Code * 2), the cursor information and the index position.
    // fieldOffset: when not 0, the table's second field claims that offset;
    // indexPageSize: when not 0, the data header's index page size.
    TItems ResultSetReply(uint16_t fieldCount = 2, uint16_t fieldOffset = 0, int32_t indexPageSize = 0) {
        TItems items;
        items.Value<uint32_t>(55).Text("result").Bool(false).Bool(true).Bool(true).Bool(false);
        items.Bool(true).Bool(false);
        TDataHeader header{};
        std::string password;
        source->GetDataHeader(header, password);
        if (indexPageSize != 0) header.IndexPageSize = indexPageSize;
        items.Bytes(&header, sizeof header).Text("");
        for (uint16_t pos = 1; pos <= header.FieldCount; ++pos) {
            TFieldDefinition f = source->GetPhysicalFieldDefinitionByPos(pos);
            if (pos == 2 && fieldOffset != 0) f.Offset = fieldOffset;
            items.Bytes(&f, sizeof f);
        }
        TIndexHeader indexHeader{};
        source->GetIndexHeader(indexHeader);
        items.Bytes(&indexHeader, sizeof indexHeader);
        for (uint8_t pos = 0; pos <= indexHeader.IndexCount; ++pos)
            items.Bytes(&source->GetIndexDefinition(pos), sizeof(TIndexDefinition));
        items.Bytes(&source->GetIndexDefinition(FullTextIndexPos), sizeof(TIndexDefinition));
        TBlobHeader blobHeader{};
        items.Bytes(&blobHeader, sizeof blobHeader);

        items.Value<uint16_t>(fieldCount);
        TFieldDefinition who = source->GetPhysicalFieldDefinitionByPos(3);
        who.FieldNum = 1;
        who.FieldName.Set("Who");
        who.OriginFieldNum = 3;
        items.Bytes(&who, sizeof who);
        TExpressionParser parser;
        parser.SetExpression("Code * 2", 1, 1);
        parser.NextToken();
        TExpTreeHolder tree(parser.ParseExpression1(TParseOptions{}));
        TExpressionVerifier verifier;
        verifier.SetFieldCallback(source.get(), TDataCursor::VerifyFilterField);
        verifier.VerifyExpression(tree.Tree, true, false);
        TFieldDefinition twice = Field(2, "Twice", tree.Tree->FDataType);
        twice.ExpressionField = 1;
        twice.ExpressionTokens = 0xDEAD;  // the server's own handle: never used here
        items.Bytes(&twice, sizeof twice);
        std::vector<uint8_t> packed;
        PackExpression(tree.Tree, packed);
        items.Value<uint32_t>(uint32_t(packed.size())).Bytes(packed.data(), uint32_t(packed.size()));

        const int32_t bookmark = 3;
        items.Value<int32_t>(2).Value<int32_t>(3).Value<int32_t>(40);
        items.Value<int32_t>(41).Value<uint32_t>(7).Value<double>(738000.5).Value<int32_t>(40);
        items.Bytes(&bookmark, 4).Bool(false).Bool(false);
        items.Value<uint8_t>(PhysicalIndexPos);
        return items;
    }

    // Sends one request whose reply the result set is then read from.
    void Receive(const TItems& reply) {
        ConnectTo(43700, {Reply(Engine(), reply)});
        TRemoteCursorCallbacks none;
        TRemoteCursor raw(Remote(), none, 0, 4);
        TRemoteRequest request(Remote());
        raw.Begin(900);
        raw.Finish();
    }

    TDataDirectory& RemoteFolder() {
        TDataDirectory& folder = session->OpenDataDirectory("Main", "", false, true);
        folder.SetRemote(9, false);
        return folder;
    }

    testsupport::TempDir dir;
    std::unique_ptr<TDataCursor> source;
};

TEST_F(RemoteResultSetTest, OneReplyGivesTheResultItsTableFieldsAndPosition) {
    TDataDirectory& folder = RemoteFolder();
    Receive(ResultSetReply());
    TDataCursor result(folder);
    result.UnpackResultSetInfo();
    EXPECT_EQ("result", result.TableName());
    EXPECT_TRUE(result.Temporary());
    EXPECT_TRUE(result.ResultSet());
    EXPECT_FALSE(result.SourceTable());
    result.OpenCursor(true);
    EXPECT_EQ(3, result.FieldCount());
    EXPECT_EQ(source->RecordSize(), result.RecordSize());
    result.UnpackResultSetFields();
    ASSERT_EQ(2, result.FieldCount());
    EXPECT_EQ("Who", result.FieldDefinition(1).FieldName.Get());
    EXPECT_EQ("Twice", result.FieldDefinition(2).FieldName.Get());
    EXPECT_TRUE(result.HasExpressionFields());
    result.UnpackResultSetCursorInfo();
    EXPECT_TRUE(result.IsPhysicalNavigation());
    EXPECT_EQ(40, result.RecordCount());
    EXPECT_EQ(2, result.RecordNumber());
    EXPECT_EQ(3, result.PhysicalRecordNumber());
    EXPECT_EQ(40, result.TotalRecordCount());
    int32_t bookmark = 0;
    result.GetBookmark(reinterpret_cast<uint8_t*>(&bookmark));
    EXPECT_EQ(3, bookmark);

    // The calculated field is computed from the unpacked tree.
    std::vector<uint8_t> record(size_t(result.RecordSize()), 0);
    const int32_t code = 21;
    source->PutField(2, record.data(), reinterpret_cast<const uint8_t*>(&code));
    result.CalculateFields(record.data());
    int32_t twice = 0;
    bool blank = true;
    result.GetField(2, record.data(), reinterpret_cast<uint8_t*>(&twice), blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(42, twice);
    result.CloseCursor();
}

TEST_F(RemoteResultSetTest, AFieldListLongerThanTheReplyIsRefused) {
    TDataDirectory& folder = RemoteFolder();
    for (uint16_t count : {uint16_t(3), uint16_t(2000)}) {
        Receive(ResultSetReply(count));
        TDataCursor result(folder);
        result.UnpackResultSetInfo();
        result.OpenCursor(true);
        EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { result.UnpackResultSetFields(); })) << count;
        EXPECT_EQ(3, result.FieldCount()) << "the table's own fields stay";
    }
}

TEST_F(RemoteResultSetTest, ATableStructureThatDoesNotHoldTogetherIsRefusedAtTheOpen) {
    // A field that lies outside the record would have every read of it go past the buffer.
    TDataDirectory& folder = RemoteFolder();
    Receive(ResultSetReply(2, 60000));
    TDataCursor result(folder);
    result.UnpackResultSetInfo();
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { result.OpenCursor(true); }));
    EXPECT_FALSE(result.IsOpen());
    // An index page size no table has: the open would make pages of it (1.7 GB each).
    for (const int32_t pageSize : {0x6AAAAAAA, -1024, 16, 65544}) {
        Receive(ResultSetReply(2, 0, pageSize));
        TDataCursor pages(folder);
        pages.UnpackResultSetInfo();
        EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { pages.OpenCursor(true); })) << pageSize;
        EXPECT_FALSE(pages.IsOpen());
    }
}

}  // namespace
}  // namespace quarry

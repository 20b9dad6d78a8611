// Cursors of a remote session's database: several cursors of one session
// share the table object that holds the server's structure, see each other's
// changes after a refresh, and write to the server's files.
#include <gtest/gtest.h>

#include "engine/server/tests/RemoteCursorFixture.h"

namespace quarry::server::testing {
namespace {

using cursortest::Field;
using cursortest::Index;

class RemoteDataCursorTest : public TRemoteCursorServerTest {
protected:
    void CreatePayees(TDataDirectory& folder) {
        TDataCursor c(folder);
        c.SetTableName("payees");
        c.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0] = Index("", {1}, true);
        indexes[1] = Index("ByName", {2});
        c.CreateTable({}, {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Name", ftString, 20)}, 1, indexes);
    }
    static void Append(TDataCursor& c, const std::string& name) {
        std::vector<uint8_t> record(size_t(c.RecordSize()), 0);
        c.InitRecord(record.data());
        char text[21] = {};
        name.copy(text, 20);
        c.PutField(2, record.data(), reinterpret_cast<const uint8_t*>(text));
        c.AppendRecord(record.data(), true, true, false, false, false);
    }
    static std::vector<std::string> Names(TDataCursor& c) {
        std::vector<std::string> names;
        std::vector<uint8_t> record(size_t(c.RecordSize()), 0);
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) {
            char text[21] = {};
            bool blank = true;
            c.GetField(2, record.data(), reinterpret_cast<uint8_t*>(text), blank);
            names.emplace_back(text);
        }
        return names;
    }
};

TEST_F(RemoteDataCursorTest, CursorsOfOneSessionShareTheServersTable) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    ASSERT_TRUE(main.IsRemote());
    CreatePayees(main);
    TDataCursor a(main), b(main);
    a.SetTableName("payees");
    b.SetTableName("payees");
    a.OpenCursor();
    for (const char* name : {"Carol", "Alice", "Bob"}) Append(a, name);
    b.OpenCursor();  // the table's structure is here already: the server sends none this time
    EXPECT_EQ(a.FieldCount(), b.FieldCount());
    EXPECT_EQ(a.RecordSize(), b.RecordSize());
    EXPECT_EQ(a.DataTable(), b.DataTable());
    b.SetIndexName("ByName");
    EXPECT_EQ((std::vector<std::string>{"Alice", "Bob", "Carol"}), Names(b));
    Append(a, "Aaron");
    b.ForceRefresh();
    EXPECT_EQ(4, b.RecordCount());
    EXPECT_EQ((std::vector<std::string>{"Aaron", "Alice", "Bob", "Carol"}), Names(b));
    a.CloseCursor();
    EXPECT_EQ(4u, Names(b).size());
    b.CloseCursor();

    // Opened again once the table object went: the structure comes again.
    a.OpenCursor();
    EXPECT_EQ(2, a.FieldCount());
    EXPECT_EQ(4, a.RecordCount());
    a.CloseCursor();

    // The records are the server's.
    TDataCursor local(LocalMain());
    local.SetTableName("payees");
    local.OpenCursor();
    EXPECT_EQ(4, local.RecordCount());
}

}  // namespace
}  // namespace quarry::server::testing

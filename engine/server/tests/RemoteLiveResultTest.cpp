// A live result comes without its table's description when the client holds
// that table open: the client's shared table describes it, taken from the
// database the result names, also when that is not the statement's own.
#include <gtest/gtest.h>

#include "engine/server/tests/RemoteSqlFixture.h"

namespace quarry::server::testing {
namespace {

class RemoteLiveResultTest : public TRemoteSqlTest {};

TEST_F(RemoteLiveResultTest, TheResultsOwnDatabaseDescribesIt) {
    std::filesystem::create_directories(dir.File("other"));
    StartWithBob();
    TConfiguration& c = server->ServerConfiguration();
    bool directoryError = false;
    c.AddDatabase("Other", "", dir.File("other"), directoryError);
    ASSERT_FALSE(directoryError);
    c.AddDatabaseUser("Other", "bob", 0x7FF);
    TDataDirectory& main = RemoteMain();
    TDataDirectory& other = main.DataSession().OpenDataDirectory("Other", "", false);
    TSqlSide mainSide(Engine(), main, dir.File("main"), "Main");
    TSqlSide otherSide(Engine(), other, dir.File("other"), "Other");
    // One name, two structures.
    ASSERT_EQ(otherSide.Run("CREATE TABLE t2 (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), "affected=0");
    ASSERT_EQ(mainSide.Run("CREATE TABLE t2 (code INTEGER)"), "affected=0");
    TDataCursor mainTable(main), otherTable(other);
    for (TDataCursor* table : {&mainTable, &otherTable}) {
        table->SetTableName("t2");
        table->OpenCursor();
    }

    // A live result of Main's t2 through a statement on Main, then as a
    // server names Other's (a table of another database, or of a path).
    TSqlQueryStatement statement(main);
    statement.SetWantLiveResult(true);
    statement.PrepareStatement("SELECT * FROM t2");
    ASSERT_TRUE(statement.IsLiveResult());
    EXPECT_EQ(statement.RemoteResult().DatabaseName, "Main");
    ASSERT_TRUE(statement.RemoteResult().HasTableInfo);
    EXPECT_EQ(ResultRecordSize(statement.RemoteResult()), mainTable.RecordSize());

    struct TNaming {
        const char* Database;
        TDataDirectory* Expected;
        int32_t RecordSize;
    } const namings[] = {{"", &main, mainTable.RecordSize()},
                         {"main", &main, mainTable.RecordSize()},
                         {"Other", &other, otherTable.RecordSize()},
                         {"OTHER", &other, otherTable.RecordSize()},
                         {"Elsewhere", nullptr, 0}};
    for (const TNaming& n : namings) {
        SCOPED_TRACE(n.Database);
        TRemoteResultSet result;
        result.Live = true;
        result.DatabaseName = n.Database;
        result.Cursor.TableName = "t2";
        TDataDirectory* database = LiveResultDatabase(main, result);
        EXPECT_EQ(database, n.Expected);
        if (!database) continue;
        ASSERT_TRUE(TakeSharedTableInfo(*database, result));
        EXPECT_EQ(ResultRecordSize(result), n.RecordSize);
        EXPECT_EQ(result.Table.Fields.size(), database == &other ? 2u : 1u);
    }
}

}  // namespace
}  // namespace quarry::server::testing

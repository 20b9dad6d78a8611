// Behaviour of the engine cursor that the components rely on, as tests of
// the cursor itself.
#include <gtest/gtest.h>

#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/QuarryQuery.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry::componenttest {
namespace {

// Deleting the last record leaves the cursor in the crack at the end (8706),
// in physical order as in index order, so that a walk that deletes visits no
// record twice.
TEST_F(ComponentsTest, APhysicalOrderDeleteOfTheLastRecordLeavesTheCrackAtTheEnd) {
    TQuarryDatabase database;
    database.SetDatabaseName("Work");
    database.SetDirectory(dir.Path());
    database.Open();
    database.Execute("CREATE TABLE r (ID INTEGER, PRIMARY KEY (ID))");
    for (int i = 1; i <= 3; ++i) database.Execute("INSERT INTO r VALUES (" + std::to_string(i) + ")");
    TDataCursor cursor(*database.Handle());
    cursor.SetTableName("r");
    cursor.OpenCursor();
    cursor.SetIndexPos(PhysicalIndexPos);
    cursor.SetToEnd();
    std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
    ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
    cursor.DeleteRecord(record.data(), true);
    EXPECT_EQ(cursor.GetCurrentRecord(record.data(), false), 8706);
}

// The private copy of a live query result holds the rows of the result, not
// the rest of its table.
TEST_F(ComponentsTest, TheCachedCopyOfALiveResultHoldsOnlyItsRows) {
    TQuarryDatabase database;
    database.SetDatabaseName("Work");
    database.SetDirectory(dir.Path());
    database.Open();
    database.Execute("CREATE TABLE r (ID INTEGER, PRIMARY KEY (ID))");
    for (int i = 1; i <= 3; ++i) database.Execute("INSERT INTO r VALUES (" + std::to_string(i) + ")");
    TQuarryQuery query;
    query.SetDatabaseName("Work");
    query.SetRequestLive(true);
    query.SetSQL("SELECT * FROM r WHERE ID > 1");
    query.Open();
    ASSERT_TRUE(query.ResultIsLive());
    TDataCursor* copy = query.Handle()->GetCachedUpdatesCursor();
    EXPECT_EQ(copy->TotalRecordCount(), 2);
}

}  // namespace
}  // namespace quarry::componenttest

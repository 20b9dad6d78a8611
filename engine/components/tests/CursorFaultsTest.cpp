// Behaviour of the engine cursor that the components work around, kept as
// tests of the cursor itself (disabled until the cursor is mended; the
// components' own tests show the workaround).
#include <gtest/gtest.h>

#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/QuarryQuery.h"
#include "engine/cursor/DataCursor.h"

namespace quarry::componenttest {
namespace {

// In index order, deleting the last record leaves the cursor in the crack at
// the end (8706); in physical order it stands on the record before, so that a
// walk that deletes visits that record twice (TQuarryDataSet::InternalDelete
// seats the cursor at the end itself).
TEST_F(ComponentsTest, DISABLED_APhysicalOrderDeleteOfTheLastRecordLeavesTheCrackAtTheEnd) {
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

// The private copy of a live query result holds every record of its table,
// rows the result does not show included (TQuarryDataSet refuses cached
// updates on a live result meanwhile).
TEST_F(ComponentsTest, DISABLED_TheCachedCopyOfALiveResultHoldsOnlyItsRows) {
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

// A cursor keeps what it derives from each index's definition between changes
// of its current index; whoever changes the definitions (this cursor, another
// cursor of the table, another session, another process), the cursor follows
// the definitions as they are now.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

// Numbers 1..4 with names in the reverse order: an index on the number walks
// 1,2,3,4, one on the name 4,3,2,1.
const std::vector<TFieldDefinition>& SwapFields() {
    static const std::vector<TFieldDefinition> fields = {Field(1, "Num", ftInteger), Field(2, "Name", ftString, 20)};
    return fields;
}

void FillSwapTable(TDataCursor& cursor) {
    const char* names[] = {"d", "c", "b", "a"};
    for (int32_t n = 1; n <= 4; ++n) {
        TRecordBuilder r(cursor);
        r.Set<int32_t>(1, n).SetText(2, names[n - 1]);
        cursor.AppendRecord(r.Data(), {});
    }
}

std::vector<int32_t> WalkNumbers(TDataCursor& cursor, const std::string& indexName) {
    cursor.SetIndexPos(0);  // away and back: the switch to the index is what is checked
    cursor.SetIndexName(indexName);
    std::vector<uint8_t> buffer(size_t(cursor.RecordSize()), 0);
    std::vector<int32_t> numbers;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        int32_t n = 0;
        bool blank = false;
        cursor.GetField(1, buffer.data(), reinterpret_cast<uint8_t*>(&n), blank);
        numbers.push_back(n);
    }
    return numbers;
}

const std::vector<int32_t> ByNumber = {1, 2, 3, 4};
const std::vector<int32_t> ByName = {4, 3, 2, 1};

// Replaces "ByKey" (on the number) with an index of the same name on the name.
void RedefineByKey(TDataCursor& cursor) {
    cursor.DeleteIndex("ByKey");
    cursor.AddSecondaryIndex(Index("ByKey", {2}), false, false, false);
}

TEST_F(TCursorTest, AnIndexRedefinedByThisCursorIsFollowedAtTheNextSwitch) {
    auto cursor = MakeTable("Swap", SwapFields(), {Index("ByKey", {1}), Index("Other", {1}, false, true)});
    FillSwapTable(*cursor);
    ASSERT_EQ(WalkNumbers(*cursor, "ByKey"), ByNumber);
    EXPECT_EQ(WalkNumbers(*cursor, "Other"), ByName);  // descending number

    RedefineByKey(*cursor);
    EXPECT_EQ(WalkNumbers(*cursor, "ByKey"), ByName);
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 4);
    // The same key fields turned descending.
    cursor->DeleteIndex("ByKey");
    cursor->AddSecondaryIndex(Index("ByKey", {2}, false, true), false, false, false);
    EXPECT_EQ(WalkNumbers(*cursor, "ByKey"), ByNumber);

    // The other index kept its place and definition through the slot moves.
    EXPECT_EQ(WalkNumbers(*cursor, "Other"), ByName);
    // Keys this cursor writes follow the new definition too.
    TRecordBuilder r(*cursor);
    r.Set<int32_t>(1, 5).SetText(2, "0");
    cursor->AppendRecord(r.Data(), {});
    EXPECT_EQ(WalkNumbers(*cursor, "ByKey"), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 5);
}

// Indexes added one after another up to the most a table holds while the
// cursor stands on one, then the current index deleted: each switch reads the
// slot's definition as it is now, and the index the cursor stands on keeps its
// name and order through every addition.
TEST_F(TCursorTest, TheCurrentIndexHoldsThroughAdditionsUpToTheMostAndItsOwnDeletion) {
    auto cursor = MakeTable("Swap", SwapFields(), {Index("ByName", {2})});
    FillSwapTable(*cursor);
    cursor->SetIndexName("ByName");
    auto added = [](uint32_t i) { return "X" + std::to_string(i); };
    // Even ones on the number, odd ones on the name; every third descending.
    auto order = [](uint32_t i) { return (i % 2 == 0) != (i % 3 == 0) ? ByNumber : ByName; };
    for (uint32_t i = 1; i < MaxSecondaryIndexes; ++i) {
        cursor->AddSecondaryIndex(Index(added(i), {uint16_t(1 + i % 2)}, false, i % 3 == 0), false, false, false);
        ASSERT_EQ(cursor->IndexName(), "ByName") << i;
        std::vector<uint8_t> buffer(size_t(cursor->RecordSize()), 0);
        cursor->SetToBegin();
        ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        int32_t first = 0;
        bool blank = false;
        cursor->GetField(1, buffer.data(), reinterpret_cast<uint8_t*>(&first), blank);
        EXPECT_EQ(first, 4) << i;
    }
    for (uint32_t i = 1; i < MaxSecondaryIndexes; ++i) EXPECT_EQ(WalkNumbers(*cursor, added(i)), order(i)) << i;

    cursor->SetIndexName(added(5));
    cursor->DeleteIndex(added(5));
    EXPECT_EQ(cursor->IndexName(), "");
    cursor->DeleteIndex("ByName");
    for (uint32_t i : {1u, 4u, 6u, MaxSecondaryIndexes - 1}) EXPECT_EQ(WalkNumbers(*cursor, added(i)), order(i)) << i;
    EXPECT_EQ(cursor->IndexName(), added(MaxSecondaryIndexes - 1));
    TRecordBuilder r(*cursor);
    r.Set<int32_t>(1, 5).SetText(2, "0");
    cursor->AppendRecord(r.Data(), {});
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 5);
}

// Another cursor of this session or a cursor of another session changes the
// index while this cursor object is closed; it keeps what it derived before.
TEST_F(TCursorTest, AnIndexRedefinedByAnotherCursorIsFollowedAfterTheReopen) {
    TDataSession* second = instance.Engine().StartDataSession();
    TDataDirectory& secondFolder = second->OpenDataDirectory("Ledger2", dir.Path(), false);
    for (TDataDirectory* changerFolder : {folder, &secondFolder}) {
        SCOPED_TRACE(changerFolder == folder ? "this session" : "another session");
        auto cursor = MakeTable("Swap", SwapFields(), {Index("ByKey", {1})});
        FillSwapTable(*cursor);
        ASSERT_EQ(WalkNumbers(*cursor, "ByKey"), ByNumber);
        cursor->CloseCursor();
        {
            TDataCursor changer(*changerFolder);
            changer.SetTableName("Swap");
            changer.SetExclusive(true);
            changer.OpenCursor();
            RedefineByKey(changer);
            changer.CloseCursor();
        }
        cursor->OpenCursor();
        EXPECT_EQ(WalkNumbers(*cursor, "ByKey"), ByName);
        cursor->CloseCursor();
        cursor->DeleteTable();
    }
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

TEST(TIndexSettingsChild, DISABLED_RedefineByKey) {
    if (Env("SETTINGS_CHILD_FOLDER").empty()) GTEST_SKIP();
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    session->SetLockRetries(200);
    session->SetLockWait(5);
    TDataDirectory& folder = session->OpenDataDirectory("Ledger", Env("SETTINGS_CHILD_FOLDER"), false);
    TDataCursor cursor(folder);
    cursor.SetTableName("Swap");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    RedefineByKey(cursor);
    cursor.CloseCursor();
}

TEST_F(TCursorTest, AnIndexRedefinedByAnotherProcessIsFollowedAfterTheReopen) {
    auto cursor = MakeTable("Swap", SwapFields(), {Index("ByKey", {1})});
    FillSwapTable(*cursor);
    ASSERT_EQ(WalkNumbers(*cursor, "ByKey"), ByNumber);
    cursor->CloseCursor();
    // A shared open and close first, so the table's buffers may be kept for
    // the next open and the change must be found in the files.
    cursor->SetExclusive(false);
    cursor->OpenCursor();
    ASSERT_EQ(WalkNumbers(*cursor, "ByKey"), ByNumber);
    cursor->CloseCursor();

    testsupport::TChildProcess child;
    ASSERT_TRUE(child.Start("TIndexSettingsChild.DISABLED_RedefineByKey", {{"SETTINGS_CHILD_FOLDER", dir.Path()}}));
    ASSERT_EQ(child.Wait(60), 0) << child.Output();

    cursor->OpenCursor();
    EXPECT_EQ(WalkNumbers(*cursor, "ByKey"), ByName);
}

}  // namespace
}  // namespace quarry::cursortest

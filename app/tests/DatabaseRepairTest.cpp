// The repair command: the progress rule, a damaged index mended on a folder of
// 10,000 transactions, a table held elsewhere, and the "-r" repair before the
// program has connected.
#include "app/tests/DatabaseCommandsFixture.h"

#include "app/rules/DatabaseRepair.h"

namespace penwick {
namespace {

using apptest::TDatabaseCommandsTest;

// Checks the repair from its progress numbers up to the whole command. The command tests share a
// fixture with a test host and a builder for the place to repair, so that the same password can be
// aimed at the real folder, a missing one or an empty one. They bring the folder into a state, run
// the command, and then look at the rows the tables stand on, at the timer and at what
// VerifyFindings says of a table, where an empty string means nothing was found.
TEST(RepairProgressTest, StepsAreRoundedHalfToEvenAndEndAt100AboveNinetyNine) {
    // The step is 100 divided by the number of tables, rounded, and added once per table. For 8
    // tables 12.5 rounds to the even 12, so the run ends at 96; for 7 tables 14.28 becomes 14 and
    // it ends at 98. The remainder is not spread over the steps.
    const struct { int tables; std::vector<int> positions; } cases[] = {
        {7, {14, 28, 42, 56, 70, 84, 98}},
        {8, {12, 24, 36, 48, 60, 72, 84, 96}},
        {3, {33, 66, 99}},
        {2, {50, 100}},
        {1, {100}},
        {10, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}}};
    for (const auto& c : cases) {
        std::vector<int> positions;
        int position = 0;
        for (int i = 0; i < c.tables; ++i) positions.push_back(position = NextRepairPosition(position, c.tables));
        EXPECT_EQ(positions, c.positions) << c.tables;
    }
    // With no tables the position stays where it is instead of being divided by zero.
    EXPECT_EQ(NextRepairPosition(0, 0), 0);
}

class DatabaseRepairTest : public TDatabaseCommandsTest {
protected:
    TRepairPlace Place(const std::string& folder) const {
        return {folder, install.TablePassword, places.PrivateFolder};
    }
    // Built after the base fixture, so data already exists when the host takes it.
    apptest::TTestHost host{data};
};

TEST_F(DatabaseRepairTest, ADamagedIndexIsRebuiltAndTheTablesComeBackOnTheSameRows) {
    AddTransactions(10000);
    data.Disconnect();
    const std::string index = Folder() + "/register.idx";
    auto bytes = testsupport::ReadFileBytes(index);
    ASSERT_GT(bytes.size(), 8192u);
    // The second half is overwritten and the length kept, so the damage lies in the content and
    // not in the file's size.
    std::fill(bytes.begin() + bytes.size() / 2, bytes.end(), 0xEE);
    testsupport::WriteFileBytes(index, bytes);
    data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
    OpenOnFile();
    // Shows that the damage is really noticed; otherwise the empty finding after the repair would
    // prove nothing.
    EXPECT_NE(VerifyFindings(data.PWDB, "register"), "");
    // Puts the tables back on the known user and file, which the checks after the command compare
    // with.
    OpenOnFile();

    EXPECT_TRUE(RepairDatabaseCommand(host, Place(places.DataFolder)));
    EXPECT_EQ(data.UserID(), user);
    EXPECT_EQ(data.FileID(), file);
    EXPECT_TRUE(data.tblDue.Active() && data.tblReoccur.Active());
    EXPECT_TRUE(host.TimerRunning);
    data.CloseTables();
    EXPECT_EQ(VerifyFindings(data.PWDB, "register"), "");
    EXPECT_EQ(TransactionCount(), 10000);
    // AddTransactions gives row i the day 1 + i % 28, so the 5th belongs to the rows 4, 32, 60 and
    // so on. Up to row 9999 that is (10000 - 4 + 27) / 28 = 357 rows.
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT COUNT(*) FROM \"register\" WHERE TransDate = '2026-03-05'")[0][0],
              std::to_string((10000 - 4 + 27) / 28));
    for (const char* leftover : {"/register.dbk", "/register.ibk"}) EXPECT_FALSE(os::FileExists(Folder() + leftover));

    std::vector<int> positions;
    RepairTables(data.PWDB, [&](int position) { positions.push_back(position); });
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 100);
}

TEST_F(DatabaseRepairTest, ATableHeldByAnotherProgramEndsTheRepairWithTheTablesBack) {
    OpenOnFile();
    // The table is held through a session of its own, so the repair meets a lock that belongs to
    // somebody else.
    quarry::TQuarrySession& other = OtherSession("Other");
    other.AddPassword(install.TablePassword);
    quarry::TQuarryDatabase& elsewhere = Open(places.DataFolder, other.SessionName());
    // holder has to live until the end of the test, since the table must still be held while the
    // repair runs.
    auto holder = HoldExclusively(elsewhere, "memo");
    EXPECT_ANY_THROW(RepairDatabaseCommand(host, Place(places.DataFolder)));
    EXPECT_EQ(data.FileID(), file);
    EXPECT_TRUE(data.tblReoccur.Active());
    EXPECT_TRUE(host.TimerRunning);
}

TEST_F(DatabaseRepairTest, TheStartRepairConnectsFirstOrSaysTheFolderIsMissing) {
    data.Disconnect();
    // Folder() has no trailing slash, so this names a sibling of the data folder, not a folder
    // inside it.
    const std::string missing = Folder() + "-missing/";
    EXPECT_FALSE(RepairDatabaseCommand(host, Place(missing)));
    ASSERT_FALSE(dialogs->Boxes.empty());
    EXPECT_EQ(dialogs->Boxes.back().Text, std::string(DatabaseMissing) + missing);
    EXPECT_EQ(dialogs->Boxes.back().Type, ui::mtError);
    EXPECT_FALSE(data.Connected());
    EXPECT_TRUE(host.TimerRunning);

    // data is still disconnected here, so the command has to make the connection itself before it
    // repairs.
    EXPECT_TRUE(RepairDatabaseCommand(host, Place(places.DataFolder)));
    EXPECT_TRUE(data.Connected());
    data.CloseTables();
    EXPECT_EQ(VerifyFindings(data.PWDB, "user"), "");

    testsupport::TempDir empty;
    data.Disconnect();
    EXPECT_TRUE(RepairDatabaseCommand(host, Place(empty.Path() + "/")));
    // The one box is still the message about the missing folder: an empty folder counts as
    // present, and neither repair after it showed a box.
    EXPECT_EQ(dialogs->Boxes.size(), 1u);
}

}  // namespace
}  // namespace penwick

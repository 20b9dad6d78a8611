// Two real processes on one database folder: the second is this test
// executable again, running DatabaseChild.DISABLED_Run with its part, folder
// and arguments in the environment.
#include <gtest/gtest.h>

#include <set>

#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/tests/DatabaseFixture.h"
#include "platform/os/Sync.h"

namespace quarry {
namespace {

using dbtest::AppendValue;
using dbtest::ErrorOf;
using dbtest::ReadValue;
using dbtest::TChildProcess;
using dbtest::TDatabaseTest;

std::string Env(const char* name) {
    // An unset variable comes back as an empty string, because building a std::string from a null
    // pointer is undefined. The child relies on this: empty() detects a missing setting, and
    // std::atoi of an unset pause gives 0, meaning no pause.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The text goes to a side file that is then renamed into place. WaitForFile polls for mere
// existence, so writing straight to path could let the parent read a report that is still empty or
// half written.
void Report(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    testsupport::WriteFileText(part, text);
    ::rename(part.c_str(), path.c_str());
}

// The child's side.
TEST(DatabaseChild, DISABLED_Run) {
    // The DISABLED_ prefix keeps this body out of an ordinary run; TChildProcess asks for it by
    // filter together with --gtest_also_run_disabled_tests. The settings must name a part, a
    // folder and a ready file, or the child fails at once and exits with a nonzero status.
    const std::string part = Env("QUARRY_DB_PART");
    const std::string folderPath = Env("QUARRY_DB_FOLDER");
    const std::string ready = Env("QUARRY_DB_READY");
    const std::string go = Env("QUARRY_DB_GO");
    ASSERT_FALSE(part.empty() || folderPath.empty() || ready.empty());
    // The wait comes before the engine starts, so two children given the same go file open the
    // folder and table at nearly the same moment.
    if (!go.empty()) {
        ASSERT_TRUE(dbtest::WaitForFile(go));
    }
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& folder = session->OpenDataDirectory("Ledger", folderPath, false);
    TDataTable& table = folder.OpenDataTable("ledger", "ledger", {});
    if (part == "append") {
        const int32_t mark = std::atoi(Env("QUARRY_DB_MARK").c_str());
        const int32_t count = std::atoi(Env("QUARRY_DB_COUNT").c_str());
        const uint32_t pause = uint32_t(std::atoi(Env("QUARRY_DB_PAUSE").c_str()));
        for (int32_t i = 0; i < count; ++i) {
            // The mark can be read back from the value: mark 7 with two appends stores 700000 and
            // 700001, and dividing by 100000 gives 7 again. Values of different marks stay
            // distinct while count is at most 100000.
            AppendValue(table, mark * 100000 + i);
            if (pause > 0) os::Sleep(pause);  // gives the other writer its turns
        }
        Report(ready, "done");
        return;
    }
    if (part == "id") {
        Report(ready, std::to_string(table.DataTableLocks()->TableID()));
        return;
    }
    if (part == "hold") {
        // The parent asks for these same numbers, record 5 and semaphore 7, so both must be taken
        // before the report below tells it to go on.
        table.LockRecord(5);
        ASSERT_TRUE(table.LockSemaphore(7));
        folder.StartTransaction(false, nullptr);
    }
    if (part == "restricted") {
        const std::vector<std::string> listed = {"ledger"};
        folder.StartTransaction(false, &listed);
        AppendValue(table, 77);  // pending in this process only
    }
    // "hold" and "open": report, then keep everything until killed.
    Report(ready, std::to_string(::getpid()));
    // The loop lasts about a minute (6000 sleeps of 10 ms), which bounds the life of a child whose
    // parent went away without killing it.
    for (int i = 0; i < 6000; ++i) os::Sleep(10);
    FAIL() << "never killed";
}

// SetUp leaves an empty "ledger" on disk with table and folder closed again, so a test decides
// itself whether the child or this process opens it first.
class DatabaseProcessTest : public TDatabaseTest {
protected:
    void SetUp() override { MakeTable("ledger"); }
    std::vector<std::string> Settings(const std::string& part, const std::string& ready,
                                      std::vector<std::string> more = {}) {
        more.push_back("QUARRY_DB_PART=" + part);
        more.push_back("QUARRY_DB_FOLDER=" + dir.Path());
        more.push_back("QUARRY_DB_READY=" + ready);
        return more;
    }
    TDataTable& OpenLedger() { return OpenFolder().OpenDataTable("ledger", "ledger", {}); }
};

TEST_F(DatabaseProcessTest, LocksOfAnotherProcessRefuseUntilItIsKilled) {
    // A few short retries keep the refused write lock below from holding up the test.
    Engine().SetWriteLockRetries(3);
    Engine().SetWriteLockWaitTime(1);
    const std::string ready = dir.File("ready");
    TChildProcess child("DatabaseChild.DISABLED_Run", Settings("hold", ready));
    ASSERT_TRUE(child.Started());
    // The child reports after it has its locks and its transaction, so the refusals checked below
    // do not race with its start.
    ASSERT_TRUE(dbtest::WaitForFile(ready)) << "the child did not get its locks";
    TDataTable& table = OpenLedger();
    EXPECT_EQ(ErrorOf([&] { table.LockRecord(5); }), QUARRY_RECLOCKFAILED);
    EXPECT_FALSE(table.LockSemaphore(7));
    EXPECT_EQ(ErrorOf([&] { table.LockTable(); }), QUARRY_LOCKED);
    // Its database transaction keeps every writer out.
    EXPECT_EQ(ErrorOf([&] { table.WriteLockTable(); }), QUARRY_WRITELOCK);

    // SIGKILL runs no destructors in the child, so its locks can go only because the process
    // ended. Kill also waits for that end, which is why the same requests can be repeated right
    // away.
    child.Kill();
    EXPECT_EQ(ErrorOf([&] { table.LockRecord(5); }), 0);
    table.UnlockRecord(5);
    table.ReadUnlockTable();
    EXPECT_TRUE(table.LockSemaphore(7));
    EXPECT_EQ(ErrorOf([&] { table.LockTable(); }), 0);
    table.UnlockTable();
    EXPECT_EQ(ErrorOf([&] { AppendValue(table, 1); }), 0);
}

TEST_F(DatabaseProcessTest, ARestrictedTransactionKeepsWritersOffItsTablesOnly) {
    MakeTable("other");
    Engine().SetWriteLockRetries(3);
    Engine().SetWriteLockWaitTime(1);
    const std::string ready = dir.File("ready");
    TChildProcess child("DatabaseChild.DISABLED_Run", Settings("restricted", ready));
    ASSERT_TRUE(dbtest::WaitForFile(ready));
    TDataDirectory& folder = OpenFolder();
    TDataTable& ledger = folder.OpenDataTable("ledger", "ledger", {});
    TDataTable& other = folder.OpenDataTable("other", "other", {});
    // The refusal comes from WriteLockTable, the first step of AppendValue, so no record of this
    // process has been touched when the error leaves it.
    EXPECT_EQ(ErrorOf([&] { AppendValue(ledger, 1); }), QUARRY_WRITELOCK);
    EXPECT_EQ(ErrorOf([&] { AppendValue(other, 1); }), 0);
    EXPECT_EQ(ErrorOf([&] {  // reading goes on
                  ledger.ReadLockTable();
                  ledger.ReadUnlockTable();
              }),
              0);
    EXPECT_EQ(ledger.RecordCount(), 0);  // its pending append is not on disk
    child.Kill();  // a transaction that dies with its process leaves nothing
    // AppendValue numbers a record one past the blocks in use. Reading the value 2 back at number
    // 1 therefore shows that the child's pending 77 left no block behind.
    EXPECT_EQ(ErrorOf([&] { AppendValue(ledger, 2); }), 0);
    EXPECT_EQ(ledger.RecordCount(), 1);
    EXPECT_EQ(ReadValue(ledger, 1), 2);
}

TEST_F(DatabaseProcessTest, AWriteOfTheOtherProcessIsSeenThroughChangeDetection) {
    TDataTable& table = OpenLedger();
    AppendValue(table, 1);
    EXPECT_EQ(ReadValue(table, 1), 1);  // cached now
    const std::string ready = dir.File("ready");
    TChildProcess child("DatabaseChild.DISABLED_Run",
                        Settings("append", ready, {"QUARRY_DB_MARK=7", "QUARRY_DB_COUNT=2"}));
    ASSERT_EQ(child.Wait(), 0);
    // The child has written and exited, yet the count is still 1: this process keeps its cached
    // view until it takes a lock. The read lock below runs change detection, and the count becomes
    // 1 + 2 = 3.
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_TRUE(table.ReadLockTable());
    table.ReadUnlockTable();
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(ReadValue(table, 2), 700000);
    EXPECT_EQ(ReadValue(table, 3), 700001);
    // The new record must land after the child's two, at 3 + 1 = 4. A stale block count would give
    // 2 and overwrite 700000.
    EXPECT_EQ(AppendValue(table, 4), 4);
}

TEST_F(DatabaseProcessTest, AThousandInterleavedAppendsOfTwoProcessesLoseNone) {
    const std::string go = dir.File("go");
    const std::string readyA = dir.File("ready-a"), readyB = dir.File("ready-b");
    TChildProcess a("DatabaseChild.DISABLED_Run",
                    Settings("append", readyA, {"QUARRY_DB_MARK=1", "QUARRY_DB_COUNT=500", "QUARRY_DB_PAUSE=1", "QUARRY_DB_GO=" + go}));
    TChildProcess b("DatabaseChild.DISABLED_Run",
                    Settings("append", readyB, {"QUARRY_DB_MARK=2", "QUARRY_DB_COUNT=500", "QUARRY_DB_PAUSE=1", "QUARRY_DB_GO=" + go}));
    // Both children are already spawned and wait for this file, so neither gets a head start from
    // being launched first.
    testsupport::WriteFileText(go, "go");
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);

    TDataTable& table = OpenLedger();
    ASSERT_EQ(table.RecordCount(), 1000);
    // Blocks in use must equal the record count. Two writers choosing the same number would lose a
    // record, and the sets below would then hold fewer than 1000 values or ids.
    ASSERT_EQ(table.DataFile().IOBlocksUsed(), 1000);
    std::set<int32_t> values, ids;
    int switches = 0;
    int32_t lastMark = 0;
    for (int32_t n = 1; n <= 1000; ++n) {
        TRecord* record = nullptr;
        ASSERT_TRUE(table.GetRecord(nullptr, n, false, 0, record));
        ids.insert(record->ID());
        table.PutRecord(record);
        const int32_t value = ReadValue(table, n);
        values.insert(value);
        // Counts the changes of writer in record order. Starting from mark 0, the first record
        // counts too, so one writer finishing before the other begins would give just 2; marks 1,
        // 1, 2, 1 give 3.
        if (value / 100000 != lastMark) ++switches;
        lastMark = value / 100000;
    }
    EXPECT_EQ(values.size(), 1000u);
    EXPECT_EQ(ids.size(), 1000u);
    // The lowest value is the first of mark 1 (100000 + 0) and the highest the last of mark 2
    // (200000 + 499).
    EXPECT_EQ(*values.begin(), 100000);
    EXPECT_EQ(*values.rbegin(), 200499);
    EXPECT_GT(switches, 20) << "the two writers did not take turns";
}

TEST_F(DatabaseProcessTest, TwoProcessesAddingATableAtOnceGiveItOneId) {
    MakeTable("fresh");  // on disk, not yet in the lock file's list
    const std::string go = dir.File("go");
    const std::string readyA = dir.File("id-a"), readyB = dir.File("id-b");
    auto settings = [&](const std::string& ready) {
        auto s = Settings("id", ready, {"QUARRY_DB_GO=" + go});
        for (auto& entry : s)
            if (entry.rfind("QUARRY_DB_PART=", 0) == 0) entry = "QUARRY_DB_PART=id";
        return s;
    };
    // The children open "ledger"; "fresh" goes through the same path below.
    TChildProcess a("DatabaseChild.DISABLED_Run", settings(readyA));
    TChildProcess b("DatabaseChild.DISABLED_Run", settings(readyB));
    testsupport::WriteFileText(go, "go");
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
    EXPECT_EQ(dbtest::ReadText(readyA), dbtest::ReadText(readyB));
    TDataDirectory& folder = OpenFolder();
    // Adding a name that is already listed gives back its existing id, so this reads the number
    // the children agreed on.
    const int32_t ledgerID = folder.Locks()->AddDataTable("ledger").TableID();
    EXPECT_EQ(std::to_string(ledgerID), dbtest::ReadText(readyA));
    EXPECT_EQ(folder.Locks()->AddDataTable("fresh").TableID(), ledgerID + 1);
    // With "ledger" at id 1, "fresh" gets 2 and the count is 2. A second entry made by the racing
    // children would raise the count above the last id.
    EXPECT_EQ(folder.Locks()->TableCount(), size_t(ledgerID + 1));
}

TEST_F(DatabaseProcessTest, ATableAnotherProcessHasOpenIsNeitherDeletedNorRenamed) {
    const std::string ready = dir.File("ready");
    TChildProcess child("DatabaseChild.DISABLED_Run", Settings("open", ready));
    ASSERT_TRUE(dbtest::WaitForFile(ready));
    TDataDirectory& folder = OpenFolder();
    const auto before = testsupport::ReadFileBytes(dir.File("ledger.dat"));
    // Both calls must be refused before they touch a file: the data stays byte for byte the same,
    // and no moved.dat appears.
    EXPECT_EQ(ErrorOf([&] { folder.DeleteDataTable("ledger"); }), QUARRY_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { folder.RenameDataTable("ledger", folder, "moved", false); }), QUARRY_OSEACCES);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.dat")), before);
    EXPECT_EQ(::access(dir.File("ledger.idx").c_str(), F_OK), 0);
    EXPECT_NE(::access(dir.File("moved.dat").c_str(), F_OK), 0);
    child.Kill();
    // The same rename succeeds once the child is gone, so its open table was the sole obstacle.
    folder.RenameDataTable("ledger", folder, "moved", false);
    EXPECT_EQ(::access(dir.File("moved.idx").c_str(), F_OK), 0);
    folder.DeleteDataTable("moved");
    EXPECT_NE(::access(dir.File("moved.dat").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace quarry

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/files/CacheCursor.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tests/DatabaseFixture.h"

namespace quarry {
namespace {

using dbtest::AppendValue;
using dbtest::ErrorOf;
using dbtest::ReadValue;
using dbtest::TDatabaseTest;

// Two sessions of one process on one table: their locks exclude each other as
// those of two processes do.
class DataTableTest : public TDatabaseTest {
protected:
    void SetUp() override {
        MakeTable("ledger");
        other = Engine().StartDataSession();
        other->SetLockRetries(2);
        other->SetLockWait(5);
        mine = &OpenTable(*session);
        theirs = &OpenTable(*other);
    }
    TDataTable& OpenTable(TDataSession& owner) {
        TDataDirectory& folder = OpenFolder(&owner);
        return folder.OpenDataTable("ledger", "ledger", {});
    }
    TDataSession* other = nullptr;
    TDataTable* mine = nullptr;
    TDataTable* theirs = nullptr;
};

TEST_F(DataTableTest, RecordLocksRefuseTheOtherSessionAndTheirMisuseIsAnError) {
    struct Case {
        const char* what;
        std::function<void()> action;
        uint16_t error;
    };
    mine->LockRecord(5);
    const Case cases[] = {
        {"record 0", [&] { mine->LockRecord(0); }, QUARRY_RECLOCKFAILED},
        {"locked twice", [&] { mine->LockRecord(5); }, QUARRY_RECLOCKFAILED},
        {"held by the other session", [&] { theirs->LockRecord(5); }, QUARRY_RECLOCKFAILED},
        {"unlock of a record not held", [&] { mine->UnlockRecord(6); }, QUARRY_UNLOCKFAILED},
        {"table lock over a held record", [&] { mine->LockTable(); }, QUARRY_LOCKED},
        {"table lock against the other's record", [&] { theirs->LockTable(); }, QUARRY_LOCKED},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.action), c.error) << c.what;
    EXPECT_TRUE(mine->RecordIsLocked(5));
    EXPECT_FALSE(theirs->RecordIsLocked(5));
    EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(6); }), 0);
    theirs->UnlockRecord(6);
    theirs->ReadUnlockTable();
    mine->UnlockRecord(5);
    mine->ReadUnlockTable();
    EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(5); }), 0);
}

TEST_F(DataTableTest, ATableLockCoversEveryRecord) {
    EXPECT_FALSE(mine->LockTable());
    EXPECT_FALSE(mine->LockRecord(3));  // counts as locked by the table lock, sets nothing
    EXPECT_FALSE(mine->CheckForRecordLock(3));
    mine->UnlockRecord(3);  // nothing to do
    EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(3); }), QUARRY_RECLOCKFAILED);
    mine->UnlockTable();
    EXPECT_EQ(ErrorOf([&] { mine->UnlockTable(); }), QUARRY_UNLOCKFAILED);
    EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(3); }), 0);
}

TEST_F(DataTableTest, InsideATransactionUnlockedRecordsStayLockedUntilItEnds) {
    TDataDirectory& folder = mine->DataDirectory();
    folder.StartTransaction(false, nullptr);
    mine->LockRecord(5);
    mine->UnlockRecord(5);
    EXPECT_TRUE(mine->CheckForTransactionRecordLock(5));
    EXPECT_FALSE(mine->RecordIsLocked(5));
    mine->LockRecord(5);  // no new lock: the kept one is taken again
    mine->UnlockRecord(5);
    EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(5); }), QUARRY_RECLOCKFAILED);
    folder.CommitTransaction(true, true);
    EXPECT_FALSE(mine->CheckForTransactionRecordLock(5));
    EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(5); }), 0);
}

// The kept locks go back in runs of consecutive records at the end of the
// transaction: exactly those, not a record next to a run that is still held.
TEST_F(DataTableTest, AtTheEndOfATransactionEveryKeptLockGoesAndNoOther) {
    TDataDirectory& folder = mine->DataDirectory();
    folder.StartTransaction(false, nullptr);
    std::vector<int32_t> kept;
    for (int32_t n = 1; n <= 40; ++n)
        if (n != 20) kept.push_back(n);
    kept.push_back(100);
    for (int32_t n : kept) {
        mine->LockRecord(n);
        mine->UnlockRecord(n);
    }
    mine->LockRecord(41);  // held, not kept: it outlives the transaction
    folder.CommitTransaction(true, true);
    EXPECT_TRUE(mine->RecordIsLocked(41));
    EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(41); }), QUARRY_RECLOCKFAILED);
    theirs->ReadUnlockTable();
    for (int32_t n : kept) {
        EXPECT_FALSE(mine->CheckForTransactionRecordLock(n)) << n;
        ASSERT_EQ(ErrorOf([&] { theirs->LockRecord(n); }), 0) << n;
        theirs->UnlockRecord(n);
        theirs->ReadUnlockTable();
    }
    // Mine can take them again: nothing of them is left in its lists.
    EXPECT_EQ(ErrorOf([&] { mine->LockRecord(30); }), 0);
    mine->UnlockRecord(30);
    mine->UnlockRecord(41);
    mine->ReadUnlockTable();
    EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(41); }), 0);
}

// Appends of a transaction that holds the write lock take the locks of the
// never-used slots after theirs in blocks: the other session is refused those
// slots until the transaction ends, then gets every one back but the record
// locks kept past it, which still go one by one.
TEST_F(DataTableTest, LocksTakenAheadForAppendsGoBackWhenTheTransactionEnds) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        TDataDirectory& folder = mine->DataDirectory();
        folder.StartTransaction(false, nullptr);
        mine->WriteLockTable();  // as an append does
        const int32_t first = mine->DataFile().IOBlocksUsed() + 1;
        // first and first + 2 are appended and let go inside the transaction;
        // first + 1, first + 3 and first + 4 stay locked after it.
        for (int32_t n = first; n <= first + 4; ++n) ASSERT_EQ(ErrorOf([&] { mine->LockRecord(n); }), 0) << n;
        mine->UnlockRecord(first);
        mine->UnlockRecord(first + 2);
        mine->WriteUnlockTable();  // the transaction lock stays
        for (int32_t n : {first, first + 2, first + 5, first + 200})
            EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(n); }), QUARRY_RECLOCKFAILED) << n;
        theirs->ReadUnlockTable();
        if (commit)
            folder.CommitTransaction(true, true);
        else
            folder.RollbackTransaction();

        for (int32_t n : {first, first + 2, first + 5, first + 200, first + 255, first + 256, first + 1000}) {
            ASSERT_EQ(ErrorOf([&] { theirs->LockRecord(n); }), 0) << n;
            theirs->UnlockRecord(n);
            theirs->ReadUnlockTable();
        }
        for (int32_t n : {first + 1, first + 3, first + 4}) {
            EXPECT_TRUE(mine->RecordIsLocked(n)) << n;
            EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(n); }), QUARRY_RECLOCKFAILED) << n;
            theirs->ReadUnlockTable();
        }
        // The kept ones go one at a time, also out of the middle of a run.
        mine->UnlockRecord(first + 4);
        EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(first + 4); }), 0);
        EXPECT_EQ(ErrorOf([&] { theirs->LockRecord(first + 3); }), QUARRY_RECLOCKFAILED);
        mine->UnlockRecord(first + 3);
        mine->UnlockRecord(first + 1);
        mine->ReadUnlockTable();
        theirs->UnlockRecord(first + 4);
        theirs->ReadUnlockTable();
        for (int32_t n : {first + 1, first + 3}) {
            ASSERT_EQ(ErrorOf([&] { theirs->LockRecord(n); }), 0) << n;
            theirs->UnlockRecord(n);
            theirs->ReadUnlockTable();
        }
        // Nothing of them is left in mine's lists.
        EXPECT_EQ(ErrorOf([&] { mine->LockRecord(first + 5); }), 0);
        mine->UnlockRecord(first + 5);
        mine->ReadUnlockTable();
    }
}

TEST_F(DataTableTest, SemaphoresAreNumbered1To1024AndNeverRaise) {
    EXPECT_FALSE(mine->LockSemaphore(0));
    EXPECT_FALSE(mine->LockSemaphore(1025));
    EXPECT_TRUE(mine->LockSemaphore(1024));
    EXPECT_FALSE(theirs->LockSemaphore(1024));
    EXPECT_TRUE(theirs->LockSemaphore(1023));
    EXPECT_FALSE(mine->UnlockSemaphore(1023));  // not held here
    EXPECT_TRUE(mine->UnlockSemaphore(1024));
    EXPECT_TRUE(theirs->LockSemaphore(1024));
    theirs->UnlockAllSemaphores();
    EXPECT_TRUE(mine->LockSemaphore(1023));
}

TEST_F(DataTableTest, LockingAHighRecordGrowsTheSets) {
    mine->LockRecord(10000);
    EXPECT_EQ(mine->RecordLockBitCount(), 10000);
    EXPECT_TRUE(mine->RecordIsLocked(10000));
    mine->UnlockRecord(10000);
}

TEST_F(DataTableTest, AChangeOfTheOtherSessionIsSeenAtTheNextLock) {
    AppendValue(*mine, 11);
    EXPECT_EQ(theirs->RecordCount(), 0);  // its header is the one read at open
    EXPECT_TRUE(theirs->ReadLockTable());
    theirs->ReadUnlockTable();
    EXPECT_EQ(theirs->RecordCount(), 1);
    EXPECT_EQ(ReadValue(*theirs, 1), 11);
    EXPECT_FALSE(theirs->ReadLockTable());  // nothing new
    theirs->ReadUnlockTable();
    // An append by the other session goes after the first one: the write lock
    // found the change.
    EXPECT_EQ(AppendValue(*theirs, 12), 2);
    EXPECT_EQ(AppendValue(*mine, 13), 3);
    EXPECT_EQ(ReadValue(*mine, 2), 12);
}

TEST_F(DataTableTest, WritesOfAnIndexPageAloneStillMoveTheDataStamp) {
    const uint32_t before = mine->LastDataUpdateStamp();
    mine->IndexFile().UpdateHeaderStamp();  // a change of the index file only
    mine->FlushBuffers(false, false, false, false, false);
    EXPECT_GT(mine->LastDataUpdateStamp(), before);
    EXPECT_TRUE(theirs->ReadLockTable());
    theirs->ReadUnlockTable();
}

// An exclusive table's cache holds far fewer records than the transaction
// changes; none of them may reach the file before the commit.
TEST_F(TDatabaseTest, AnExclusiveTablesTransactionNeverReachesTheFileBeforeItsCommit) {
    Engine().SetMaxDataBufferCount(4);
    MakeTable("ledger");
    TDataDirectory& folder = OpenFolder();
    TDataTable& table = folder.OpenDataTable("ledger", "ledger", {.IsExclusive = true});
    for (int n = 0; n < 10; ++n) AppendValue(table, n, false);
    table.FlushBuffers(true, true, false, false, false);
    folder.StartTransaction(false, nullptr);
    const auto before = testsupport::ReadFileBytes(dir.File("ledger.dat"));
    for (int n = 1; n <= 10; ++n) {  // change every record already there, and add more
        TRecord* record = nullptr;
        ASSERT_TRUE(table.GetRecord(nullptr, n, false, 0, record));
        record->Buffer()[dbtest::AmountOffset + 1] = 0x77;
        record->SetIsDirty(true);
        table.PutRecord(record);
    }
    for (int n = 0; n < 100; ++n) AppendValue(table, 1000 + n, false);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.dat")), before);
    folder.RollbackTransaction();
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.dat")), before);
    EXPECT_EQ(table.RecordCount(), 10);
    EXPECT_EQ(ReadValue(table, 3), 2);

    folder.StartTransaction(false, nullptr);
    for (int n = 0; n < 100; ++n) AppendValue(table, 2000 + n, false);
    folder.CommitTransaction(true, true);
    EXPECT_EQ(table.RecordCount(), 110);
    folder.CloseDataTable(table, {});
    TDataTable& again = folder.OpenDataTable("ledger", "ledger", {});
    EXPECT_EQ(again.RecordCount(), 110);
    EXPECT_EQ(ReadValue(again, 110), 2099);
}

TEST_F(TDatabaseTest, AnIndexBackupPutsTheIndexFileBackAndGoesAfterwards) {
    MakeTable("ledger");
    TDataDirectory& folder = OpenFolder();
    TDataTable& table = folder.OpenDataTable("ledger", "ledger", {.IsExclusive = true});
    AppendValue(table, 5, false);
    table.FlushBuffers(true, true, true, false, false);
    const auto index = testsupport::ReadFileBytes(dir.File("ledger.idx"));
    table.InternalBackupIndex(folder);
    ASSERT_EQ(testsupport::ReadFileBytes(dir.File("ledger.ibk")), index);
    table.EmptyIndex();
    table.FlushBuffers(true, true, true, false, false);
    ASSERT_NE(testsupport::ReadFileBytes(dir.File("ledger.idx")), index);
    table.InternalRestoreIndex(folder, false, true);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.idx")), index);
    EXPECT_NE(::access(dir.File("ledger.ibk").c_str(), F_OK), 0);
}

bool NoMorePasswords(void*) { return false; }

TEST_F(TDatabaseTest, AnEncryptedTableOpensOnlyWithItsPassword) {
    TDataDirectory& folder = OpenFolder();
    TNewTableParams params = dbtest::AmountTable();
    params.NewEncrypted = true;
    params.NewPassword = "Sesame";
    TDataTable& made = folder.CreateDataTable("vault", params, false);
    AppendValue(made, 4242, false);
    folder.CloseDataTable(made, {});
    const auto bytes = testsupport::ReadFileBytes(dir.File("vault.dat"));
    const int32_t plain = 4242;
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(&plain),
                          reinterpret_cast<const uint8_t*>(&plain) + 4),
              bytes.end());

    TDataSession* stranger = Engine().StartDataSession();
    stranger->SetPasswordCallback(nullptr, NoMorePasswords);
    TDataDirectory& theirs = OpenFolder(stranger);
    stranger->AddPassword("sesame");
    EXPECT_EQ(ErrorOf([&] { theirs.OpenDataTable("vault", "vault", {}); }), QUARRY_NOTSUFFTABLERIGHTS);
    stranger->AddPassword("Sesame");
    TDataTable& opened = theirs.OpenDataTable("vault", "vault", {});
    EXPECT_EQ(ReadValue(opened, 1), 4242);
}

}  // namespace
}  // namespace quarry

namespace quarry {
namespace {

// A cursor that asks for a fixed run of records and never sees a change.
struct TRunCursor : ICacheCursor {
    explicit TRunCursor(int32_t run) : Run(run) {}
    int32_t GetReadAheadRecordCount(int32_t count, int32_t direction) override {
        LastCount = count;
        LastDirection = direction;
        return std::min(count, Run);
    }
    int32_t GetReadAheadBlockCount(int32_t) override { return 1; }
    bool InternalReadLockTable() override { return false; }
    int32_t Run, LastCount = 0, LastDirection = 0;
};

// A miss on the data file reads as many records in one go as the cursor's run
// ahead allows, within the file's allowance; without a cursor it reads one.
TEST_F(TDatabaseTest, TheDataFileReadsAheadTheRunTheCursorAsksFor) {
    Engine().SetMaxDataBufferCount(64);
    MakeTable("ledger");
    struct TCase {
        int32_t run, first, direction;
        bool withCursor;
        int32_t cachedFrom, cachedTo;
    };
    for (const TCase c : {TCase{8, 1, READ_DIRECTION_FORWARD, true, 1, 8},
                          TCase{8, 30, READ_DIRECTION_BACKWARD, true, 23, 30},
                          TCase{1, 5, READ_DIRECTION_FORWARD, true, 5, 5},
                          TCase{8, 5, READ_DIRECTION_FORWARD, false, 5, 5}}) {
        TDataDirectory& folder = OpenFolder();
        TDataTable& table = folder.OpenDataTable("ledger", "ledger", {.IsExclusive = true});
        while (table.RecordCount() < 40) AppendValue(table, table.RecordCount(), false);
        table.FlushBuffers(true, true, false, false, false);
        table.DataFile().FreeBuffers();
        TRunCursor cursor(c.run);
        const int32_t readsBefore = table.DataFile().Reads();
        TRecord* record = nullptr;
        ASSERT_TRUE(table.GetRecord(c.withCursor ? &cursor : nullptr, c.first, true, c.direction, record));
        table.PutRecord(record);
        EXPECT_EQ(table.DataFile().Reads() - readsBefore, 1) << c.first;
        for (int32_t n = 1; n <= 40; ++n)
            EXPECT_EQ(table.DataFile().FindCachedBuffer(n) != nullptr, n >= c.cachedFrom && n <= c.cachedTo)
                << c.first << " " << n;
        if (c.withCursor) {
            EXPECT_EQ(cursor.LastDirection, c.direction);
            EXPECT_EQ(cursor.LastCount, table.DataFile().ReadAheadBuffers());
        }
        EXPECT_EQ(ReadValue(table, c.first), c.first - 1);
        folder.CloseDataTable(table, {});
        session->CloseDataDirectory(folder);
    }
}

}  // namespace
}  // namespace quarry

// Databases on a file system that fails on request: a commit over several
// tables whose write fails at any point, or whose disk fills, leaves every
// table as it was and the transaction open; a close whose write fails keeps
// the table and its files; a lock file that cannot be made is an error.
#include <gtest/gtest.h>

#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/tests/DatabaseFixture.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/os/OSError.h"

namespace quarry {
namespace {

using dbtest::AppendValue;
using dbtest::ErrorOf;
using dbtest::ReadValue;

const char* const TableNames[] = {"alpha", "beta", "gamma"};

class DatabaseFaultTest : public ::testing::Test {
protected:
    DatabaseFaultTest() { instance.Engine().Initialize("quarry.lck"); }

    // A folder of three tables with one record each, opened shared.
    struct TFolder {
        TDataDirectory* Directory = nullptr;
        std::vector<TDataTable*> Tables;
        std::string Path;
    };
    TFolder MakeFolder(const std::string& name) {
        TFolder folder;
        folder.Path = dir.File(name);
        testsupport::RunCommand("mkdir -p " + testsupport::ShellQuote(folder.Path) + " </dev/null");
        TDataSession* session = instance.Engine().StartDataSession();
        folder.Directory = &session->OpenDataDirectory(name, folder.Path, false);
        for (const char* table : TableNames) {
            TDataTable& made = folder.Directory->CreateDataTable(table, dbtest::AmountTable(), false);
            folder.Directory->CloseDataTable(made, {});
            TDataTable& opened = folder.Directory->OpenDataTable(table, table, {});
            AppendValue(opened, 1);
            folder.Tables.push_back(&opened);
        }
        return folder;
    }
    // The changes of the transaction: a change of record 1 and 20 appends per table.
    static void Change(TFolder& folder) {
        folder.Directory->StartTransaction(false, nullptr);
        for (TDataTable* table : folder.Tables) {
            TRecord* record = nullptr;
            ASSERT_TRUE(table->GetRecord(nullptr, 1, false, 0, record));
            record->Buffer()[dbtest::AmountOffset + 1] = 99;
            record->SetIsDirty(true);
            table->PutRecord(record);
            for (int n = 0; n < 20; ++n) AppendValue(*table, 100 + n);
        }
    }
    static std::vector<std::vector<uint8_t>> Files(const TFolder& folder) {
        std::vector<std::vector<uint8_t>> bytes;
        for (const char* table : TableNames)
            for (const char* ext : {".dat", ".idx"})
                bytes.push_back(testsupport::ReadFileBytes(folder.Path + "/" + table + ext));
        return bytes;
    }
    static void ExpectCommitted(TFolder& folder) {
        for (TDataTable* table : folder.Tables) {
            EXPECT_EQ(table->RecordCount(), 21) << table->TableName();
            EXPECT_EQ(ReadValue(*table, 1), 99);
            EXPECT_EQ(ReadValue(*table, 21), 119);
        }
    }

    TQuarryEngineInstance instance;
    testsupport::TempDir dir;
};

TEST_F(DatabaseFaultTest, ACommitWhoseWriteFailsAnywhereLeavesNoTableHalfCommitted) {
    int writes = 0;
    {
        os::TFaultFileSystemScope fs;
        TFolder folder = MakeFolder("count");
        Change(folder);
        const int before = fs->Calls(os::TFaultOp::Write);
        folder.Directory->CommitTransaction(true, true);
        writes = fs->Calls(os::TFaultOp::Write) - before;
        ExpectCommitted(folder);
    }
    ASSERT_GE(writes, 6);  // a run of records and a header per table at least
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
        os::TFaultFileSystemScope fs;
        TFolder folder = MakeFolder("f" + std::to_string(n));
        const auto before = Files(folder);
        Change(folder);
        fs->FailNth(os::TFaultOp::Write, n);
        EXPECT_EQ(ErrorOf([&] { folder.Directory->CommitTransaction(true, true); }), QUARRY_WRITEERR);
        EXPECT_EQ(Files(folder), before);
        EXPECT_TRUE(folder.Directory->InTransaction());
        for (TDataTable* table : folder.Tables) EXPECT_FALSE(table->NeedsRepair());
        if (n % 2 == 1) {
            // Everything is still pending: the commit can be done again.
            folder.Directory->CommitTransaction(true, true);
            EXPECT_FALSE(folder.Directory->InTransaction());
            ExpectCommitted(folder);
        } else {
            folder.Directory->RollbackTransaction();
            EXPECT_EQ(Files(folder), before);
            for (TDataTable* table : folder.Tables) EXPECT_EQ(table->RecordCount(), 1);
        }
    }
}

TEST_F(DatabaseFaultTest, ACommitOnAFullDiskLeavesEveryTableAsItWas) {
    os::TFaultFileSystemScope fs;
    TFolder folder = MakeFolder("full");
    const auto before = Files(folder);
    Change(folder);
    fs->SetDiskFull(true);
    EXPECT_EQ(ErrorOf([&] { folder.Directory->CommitTransaction(true, true); }), QUARRY_WRITEERR);
    EXPECT_EQ(Files(folder), before);
    EXPECT_TRUE(folder.Directory->InTransaction());
    fs->SetDiskFull(false);
    folder.Directory->CommitTransaction(true, true);
    ExpectCommitted(folder);
}

TEST_F(DatabaseFaultTest, ACommitThatCannotBePutBackMarksTheTableAndRollbackSaysSo) {
    // The commit writes its record (a write per mark and one for the record)
    // before the tables; a table write fails, and one of the syncs that follow
    // (the one that ends putting the bytes back) fails too.
    bool marked = false;
    for (int sync = 1; sync <= 40 && !marked; ++sync) {
        os::TFaultFileSystemScope fs;
        TFolder folder = MakeFolder("broken" + std::to_string(sync));
        Change(folder);
        fs->FailNth(os::TFaultOp::Write, 5);
        fs->FailNth(os::TFaultOp::Sync, sync);
        EXPECT_EQ(ErrorOf([&] { folder.Directory->CommitTransaction(true, true); }), QUARRY_WRITEERR);
        for (TDataTable* table : folder.Tables) marked |= table->NeedsRepair();
        if (!marked) continue;
        EXPECT_EQ(ErrorOf([&] { folder.Directory->RollbackTransaction(); }), QUARRY_WRITEERR);
        EXPECT_FALSE(folder.Directory->InTransaction());
    }
    EXPECT_TRUE(marked);
}

TEST_F(DatabaseFaultTest, AFailedWriteWhileClosingKeepsTheTableAndItsFiles) {
    os::TFaultFileSystemScope fs;
    const std::string path = dir.File("close");
    testsupport::RunCommand("mkdir -p " + testsupport::ShellQuote(path) + " </dev/null");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& folder = session->OpenDataDirectory("close", path, false);
    TDataTable& table = folder.CreateDataTable("ledger", dbtest::AmountTable(), false);
    for (int n = 0; n < 5; ++n) AppendValue(table, n, false, false);  // held in the cache
    const auto before = testsupport::ReadFileBytes(path + "/ledger.dat");
    fs->FailNth(os::TFaultOp::Write, 1);
    EXPECT_EQ(ErrorOf([&] { folder.CloseDataTable(table, {.FreeIfTemporary = true}); }), QUARRY_WRITEERR);
    EXPECT_EQ(testsupport::ReadFileBytes(path + "/ledger.dat"), before);
    EXPECT_EQ(::access((path + "/ledger.idx").c_str(), F_OK), 0);
    ASSERT_EQ(folder.DataTableCount(), 1u);
    EXPECT_TRUE(table.IsOpen());
    // A database close writes them too, and fails the same way.
    fs->FailNth(os::TFaultOp::Write, 1);
    EXPECT_EQ(ErrorOf([&] { session->CloseDataDirectory(folder); }), QUARRY_WRITEERR);
    EXPECT_TRUE(session->HasOpenDirectories());
    folder.CloseDataTable(table, {.FreeIfTemporary = true});
    TDataTable& again = folder.OpenDataTable("ledger", "ledger", {});
    EXPECT_EQ(again.RecordCount(), 5);
    EXPECT_EQ(ReadValue(again, 5), 4);
}

// A folder where no file can be made (read-only media, no permission) gives
// the error, not a database that silently locks nothing.
TEST_F(DatabaseFaultTest, ALockFileThatCannotBeMadeOrWrittenIsAnErrorAndLeavesNothing) {
    os::TFaultFileSystemScope fs;
    TDataSession* session = instance.Engine().StartDataSession();
    fs->FailNth(os::TFaultOp::Create, 1, os::OS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(ErrorOf([&] { session->OpenDataDirectory("Ledger", dir.Path(), false); }), QUARRY_OSEACCES);
    EXPECT_NE(::access(dir.File("quarry.lck").c_str(), F_OK), 0);
    EXPECT_FALSE(session->HasOpenDirectories());

    fs->FailNth(os::TFaultOp::Write, 1);  // the first list cannot be written
    EXPECT_EQ(ErrorOf([&] { session->OpenDataDirectory("Ledger", dir.Path(), false); }), QUARRY_WRITEERR);
    EXPECT_NE(::access(dir.File("quarry.lck").c_str(), F_OK), 0);

    TDataDirectory& folder = session->OpenDataDirectory("Ledger", dir.Path(), false);
    EXPECT_FALSE(folder.ReadOnly());
    EXPECT_EQ(::access(dir.File("quarry.lck").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace quarry

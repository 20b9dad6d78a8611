#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/database/QueryStatement.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tests/DatabaseFixture.h"
#include "platform/os/SystemInfo.h"

namespace quarry {
namespace {

using dbtest::AppendValue;
using dbtest::ErrorOf;
using dbtest::ReadValue;
using dbtest::TDatabaseTest;

class DataDirectoryTest : public TDatabaseTest {
protected:
    TDataTable& Open(TDataDirectory& folder, const std::string& name, bool exclusive = false) {
        return folder.OpenDataTable(name, name, {.IsExclusive = exclusive});
    }
    void Close(TDataDirectory& folder, TDataTable& table) { folder.CloseDataTable(table, {}); }
};

// Names that could reach a file outside the folder are refused by every
// operation, before any file is touched.
TEST_F(DataDirectoryTest, HostileTableNamesAreRefusedAndTouchNothing) {
    MakeTable("ledger");
    testsupport::TempDir outside;
    const std::string outsideName = RemoveFileExt(outside.File("victim"));
    testsupport::WriteFileText(outside.File("victim.dat"), "not a table");
    TDataDirectory& folder = OpenFolder();
    const std::vector<std::string> before = dbtest::FolderListing(dir.Path());
    const std::string names[] = {"../escape", "..", "sub/table", "sub\\table", "/etc/passwd", std::string("nul\0x", 5),
                                 "  ", "", outsideName, "a..b"};
    for (const std::string& name : names) {
        EXPECT_EQ(ErrorOf([&] { folder.CreateDataTable(name, dbtest::AmountTable(), false); }), QUARRY_OSEACCES) << name;
        EXPECT_EQ(ErrorOf([&] { Open(folder, name); }), QUARRY_OSEACCES) << name;
        EXPECT_EQ(ErrorOf([&] { folder.DeleteDataTable(name); }), QUARRY_OSEACCES) << name;
        EXPECT_EQ(ErrorOf([&] { folder.RenameDataTable("ledger", folder, name, false); }), QUARRY_OSEACCES) << name;
        EXPECT_EQ(ErrorOf([&] { folder.RenameDataTable(name, folder, "moved", false); }), QUARRY_OSEACCES) << name;
    }
    EXPECT_EQ(dbtest::FolderListing(dir.Path()), before);
    EXPECT_EQ(dbtest::ReadText(outside.File("victim.dat")), "not a table");
    EXPECT_EQ(dbtest::FolderListing(outside.Path()), std::vector<std::string>{"victim.dat"});
    EXPECT_EQ(folder.DataTableCount(), 0u);
}

TEST_F(DataDirectoryTest, CursorsShareOneTableObjectAndExclusiveOpensConflict) {
    MakeTable("ledger");
    TDataDirectory& folder = OpenFolder();
    TDataTable& first = Open(folder, "ledger");
    TDataTable& second = Open(folder, "LEDGER");
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.UseCount(), 2);
    EXPECT_EQ(ErrorOf([&] { Open(folder, "ledger", true); }), QUARRY_OSEACCES);
    Close(folder, first);
    EXPECT_TRUE(first.IsOpen());
    Close(folder, second);
    EXPECT_EQ(folder.DataTableCount(), 0u);
}

TEST_F(DataDirectoryTest, KeptOpenTablesRefuseExclusiveOpensAndCloseForDeleteAndRename) {
    MakeTable("ledger");
    MakeTable("spare");
    TDataDirectory& folder = session->OpenDataDirectory("Ledger", dir.Path(), true);
    TDataTable& table = Open(folder, "ledger");
    Close(folder, table);
    ASSERT_EQ(folder.DataTableCount(), 1u);
    EXPECT_TRUE(table.IsOpen());
    EXPECT_EQ(ErrorOf([&] { Open(folder, "ledger", true); }), QUARRY_OSEACCES);
    folder.RenameDataTable("ledger", folder, "books", false);
    EXPECT_TRUE(folder.DataTableExists("books", false, false));
    EXPECT_FALSE(folder.DataTableExists("ledger", false, false));
    Close(folder, Open(folder, "spare"));
    folder.DeleteDataTable("spare");
    EXPECT_FALSE(folder.DataTableExists("spare.dat", false, false));
    EXPECT_NE(::access(dir.File("spare.dat").c_str(), F_OK), 0);
    EXPECT_NE(::access(dir.File("spare.idx").c_str(), F_OK), 0);
}

TEST_F(DataDirectoryTest, TemporaryNamesUseTheThreadPrefixAndTheFirstFreeCounter) {
    TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false);
    const std::string prefix = std::to_string(os::GetThreadID()).substr(0, 5);
    EXPECT_EQ(memory.GetTempDataTableName(), prefix + "0.dat");
    TNewTableParams params = dbtest::AmountTable();
    memory.CreateDataTable(prefix + "0", params, true);
    EXPECT_EQ(memory.GetTempDataTableName(), prefix + "1.dat");
}

// A temporary name is in use while any file of it is on disk (an index or
// blob file left by a process that ended early blocks the name as well), and
// its files are looked for under the lower-case names they are made with,
// whatever the case of the name or of the configured extensions.
TEST_F(DataDirectoryTest, TemporaryNamesInUseOnDiskAreSkipped) {
    TDataDirectory& folder = OpenFolder();
    const std::string prefix = std::to_string(os::GetThreadID()).substr(0, 5);
    ASSERT_EQ(folder.GetTempDataTableName(), prefix + "0.dat");
    testsupport::WriteFileText(dir.File(prefix + "0.idx"), "left over");
    testsupport::WriteFileText(dir.File(prefix + "1.blb"), "left over");
    const std::string free = folder.GetTempDataTableName();
    EXPECT_EQ(free, prefix + "2.dat");
    TDataTable& made = folder.CreateDataTable(RemoveFileExt(free, ".dat"), dbtest::AmountTable(), true);
    folder.CloseDataTable(made, {});

    folder.CloseDataTable(folder.CreateDataTable("MixedCase", dbtest::AmountTable(), false), {});
    Engine().SetDataTempExtension(".DAT");
    Engine().SetIndexTempExtension(".IDX");
    Engine().SetBlobTempExtension(".BLB");
    EXPECT_TRUE(folder.DataTableExists("MixedCase", false, true));
    // Left on disk by its close: the name of the table just made is taken too.
    ASSERT_EQ(::access(dir.File(prefix + "2.dat").c_str(), F_OK), 0);
    EXPECT_EQ(folder.GetTempDataTableName(), prefix + "3.DAT");
}

// A temporary table is made with an exclusive create: a file already there
// under its name is an error and stays as it was.
TEST_F(DataDirectoryTest, TemporaryTablesNeverOverwriteAFileOfTheirName) {
    TDataDirectory& folder = OpenFolder();
    testsupport::WriteFileText(dir.File("12345.dat"), "someone else's");
    EXPECT_NE(ErrorOf([&] { folder.CreateDataTable("12345", dbtest::AmountTable(), true); }), 0);
    EXPECT_EQ(dbtest::ReadText(dir.File("12345.dat")), "someone else's");
    EXPECT_EQ(folder.DataTableCount(), 0u);

    TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false);
    TDataTable& held = memory.CreateDataTable("54321", dbtest::AmountTable(), true);
    AppendValue(held, 7, false);
    memory.CloseDataTable(held, {});
    EXPECT_NE(ErrorOf([&] { memory.CreateDataTable("54321", dbtest::AmountTable(), true); }), 0);
}

TEST_F(DataDirectoryTest, AMissingIndexIsMadeAnewButAnUnreadableOneIsAnError) {
    MakeTable("ledger");
    TDataDirectory& folder = OpenFolder();
    {
        TDataTable& table = Open(folder, "ledger");
        AppendValue(table, 42);
        Close(folder, table);
    }
    // Cut short (in the header, among the index definitions, or in the last
    // definition slot): the index file cannot be read, and stays as it is.
    const std::vector<uint8_t> index = testsupport::ReadFileBytes(dir.File("ledger.idx"));
    for (size_t at : {size_t(300), size_t(TableHeaderSize + 1000), size_t(IndexFileHeaderSize - 1)}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> cut(index.begin(), index.begin() + ptrdiff_t(at));
        testsupport::WriteFileBytes(dir.File("ledger.idx"), cut);
        EXPECT_EQ(ErrorOf([&] { Open(folder, "ledger"); }), QUARRY_READERR);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.idx")), cut);
        EXPECT_EQ(folder.DataTableCount(), 0u);
    }

    ASSERT_EQ(::unlink(dir.File("ledger.idx").c_str()), 0);
    TDataTable& table = Open(folder, "ledger");
    EXPECT_TRUE(table.MissingIndex());
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.idx")).size(), size_t(IndexFileHeaderSize));
    EXPECT_EQ(ReadValue(table, 1), 42);
    Close(folder, table);
}

class TCountingStatement : public TQueryStatement {
public:
    TCountingStatement(TDataDirectory& owner, int& resets) : TQueryStatement(owner), FResets(resets) {}
    ~TCountingStatement() override { Reset(); }
    void Reset() noexcept override { ++FResets; }
    void CheckCallbacks(void*) override {}

private:
    int& FResets;
};

TEST_F(DataDirectoryTest, StatementsRegisterWithTheirDatabaseAndAreResetWithIt) {
    TDataDirectory& folder = OpenFolder();
    int resets = 0;
    {
        TCountingStatement statement(folder, resets);
        EXPECT_EQ(folder.QueryStatementCount(), 1u);
        folder.Reset();
        EXPECT_EQ(resets, 1);
    }
    EXPECT_EQ(folder.QueryStatementCount(), 0u);
    resets = 0;
    new TCountingStatement(folder, resets);  // still registered when the database goes
    session->CloseDataDirectory(folder);
    EXPECT_EQ(resets, 3);  // by the close, by the database's end and by its own end
}

// A cursor that registers with its database, and a statement that frees the
// one it holds only when it goes itself (as a remote statement the server gave
// no handle keeps its result cursor through its reset).
class TListedCursor : public IDirectoryCursor {
public:
    explicit TListedCursor(TDataDirectory& owner) : FOwner(owner) { FOwner.AddDataCursor(this); }
    ~TListedCursor() override { FOwner.RemoveDataCursor(this); }
    void Reset() noexcept override {}
    void CheckCallbacks(void*) override {}

private:
    TDataDirectory& FOwner;
};

class TCursorHoldingStatement : public TQueryStatement {
public:
    TCursorHoldingStatement(TDataDirectory& owner, size_t& cursorsLeft)
        : TQueryStatement(owner), FCursor(std::make_unique<TListedCursor>(owner)), FCursorsLeft(cursorsLeft) {}
    ~TCursorHoldingStatement() override {
        FCursor.reset();
        FCursorsLeft = DataDirectory().DataCursorCount();
    }
    void Reset() noexcept override {}
    void CheckCallbacks(void*) override {}

private:
    std::unique_ptr<TListedCursor> FCursor;
    size_t& FCursorsLeft;
};

// The database that goes frees its statements first; a cursor such a statement
// frees leaves the database's list then (it used to stay and be freed again).
TEST_F(DataDirectoryTest, ACursorFreedByAStatementWhileTheDatabaseGoesLeavesItsList) {
    TDataDirectory& folder = OpenFolder();
    size_t cursorsLeft = 99;
    new TListedCursor(folder);                           // freed by the database
    new TCursorHoldingStatement(folder, cursorsLeft);    // so is this one, and its cursor by it
    EXPECT_EQ(folder.DataCursorCount(), 2u);
    session->CloseDataDirectory(folder);
    EXPECT_EQ(cursorsLeft, 1u);
}

// ---- transactions over several tables ----

class DirectoryTransactionTest : public DataDirectoryTest {
protected:
    void SetUp() override {
        for (const char* name : {"alpha", "beta", "gamma"}) MakeTable(name);
        folder = &OpenFolder();
        for (const char* name : {"alpha", "beta", "gamma"}) tables.push_back(&Open(*folder, name));
        for (TDataTable* table : tables) AppendValue(*table, 1);
    }
    std::vector<std::vector<uint8_t>> FileBytes() const {
        std::vector<std::vector<uint8_t>> bytes;
        for (const char* name : {"alpha", "beta", "gamma"})
            for (const char* ext : {".dat", ".idx"}) bytes.push_back(testsupport::ReadFileBytes(dir.File(std::string(name) + ext)));
        return bytes;
    }
    TDataDirectory* folder = nullptr;
    std::vector<TDataTable*> tables;
};

TEST_F(DirectoryTransactionTest, RollbackLeavesEveryTableAsItWas) {
    const auto before = FileBytes();
    folder->StartTransaction(false, nullptr);
    folder->StartTransaction(false, nullptr);  // no nesting
    for (int n = 0; n < 50; ++n)
        for (TDataTable* table : tables) AppendValue(*table, 100 + n);
    EXPECT_EQ(FileBytes(), before);  // nothing reaches the files inside the transaction
    folder->RollbackTransaction();
    EXPECT_FALSE(folder->InTransaction());
    EXPECT_EQ(FileBytes(), before);
    for (TDataTable* table : tables) {
        EXPECT_EQ(table->RecordCount(), 1);
        EXPECT_EQ(table->DataFile().IOBlocksUsed(), 1);
    }
    folder->RollbackTransaction();  // none open: nothing happens
    folder->CommitTransaction(true, true);
}

TEST_F(DirectoryTransactionTest, CommitWritesEveryTable) {
    folder->StartTransaction(false, nullptr);
    for (TDataTable* table : tables) AppendValue(*table, 2);
    folder->CommitTransaction(true, true);
    EXPECT_FALSE(folder->InTransaction());
    TDataSession* other = Engine().StartDataSession();
    TDataDirectory& theirs = OpenFolder(other);
    for (const char* name : {"alpha", "beta", "gamma"}) {
        TDataTable& table = Open(theirs, name);
        EXPECT_EQ(table.RecordCount(), 2) << name;
        EXPECT_EQ(ReadValue(table, 2), 2) << name;
        Close(theirs, table);
    }
}

TEST_F(DirectoryTransactionTest, CommitWithoutReleasingLocksWritesAndStaysOpen) {
    folder->StartTransaction(false, nullptr);
    AppendValue(*tables[0], 2);
    folder->CommitTransaction(false, false);
    EXPECT_TRUE(folder->InTransaction());
    EXPECT_TRUE(tables[0]->InTransaction());
    const auto committed = FileBytes();
    AppendValue(*tables[0], 3);
    folder->RollbackTransaction();  // drops only what came after the commit
    EXPECT_EQ(FileBytes(), committed);
    EXPECT_EQ(tables[0]->RecordCount(), 2);
}

TEST_F(DirectoryTransactionTest, ARestrictedTransactionOpensListedTablesForItsLengthOnly) {
    MakeTable("delta");
    const std::vector<std::string> listed = {"gamma.dat", "delta", "alpha"};
    folder->StartTransaction(false, &listed);
    EXPECT_TRUE(folder->RestrictedTransaction());
    ASSERT_EQ(folder->TransactionDataTableList().size(), 3u);
    // In table-ID order: the three made first hold IDs 1..3 in the lock file.
    std::vector<int32_t> ids;
    for (TDataTable* table : folder->TransactionDataTableList()) ids.push_back(table->DataTableLocks()->TableID());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(folder->DataTableCount(), 4u);
    EXPECT_FALSE(tables[1]->InTransaction());
    AppendValue(*tables[0], 5);
    folder->CommitTransaction(true, true);
    EXPECT_EQ(folder->DataTableCount(), 3u);  // delta was opened for the transaction only
    EXPECT_EQ(tables[0]->RecordCount(), 2);
}

TEST_F(DirectoryTransactionTest, TablesOpenedDuringATransactionJoinIt) {
    MakeTable("delta");
    folder->StartTransaction(false, nullptr);
    TDataTable& late = Open(*folder, "delta");
    EXPECT_TRUE(late.InTransaction());
    const auto before = testsupport::ReadFileBytes(dir.File("delta.dat"));
    AppendValue(late, 9);
    folder->RollbackTransaction();
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("delta.dat")), before);
}

}  // namespace
}  // namespace quarry

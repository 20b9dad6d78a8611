// Restores on a file system that fails on request: whichever write, sync,
// folder sync or rename of a restore fails, the restore reports it, every table keeps its old
// files whole and no staging file is left behind; a backup whose write fails
// leaves no backup file.
#include <gtest/gtest.h>

#include "engine/core/tests/BackupFixture.h"
#include "engine/core/database/TableSwap.h"
#include "platform/os/FaultFileSystem.h"

#include <sys/wait.h>
#include <unistd.h>

namespace quarry {
namespace {

using backuptest::TReports;
using backuptest::TSnapshot;

class BackupFaultTest : public backuptest::TBackupTest {
protected:
    // A folder of changed tables and a backup of their earlier state, in a
    // subfolder of its own.
    std::string Prepare(const std::string& name) {
        const std::string path = dir.File(name);
        testsupport::RunCommand("mkdir -p " + testsupport::ShellQuote(path) + " </dev/null");
        MakeTables(path);
        EXPECT_TRUE(Open(path).Backup(path + ".bak", "", 9, AllTables, false, false));
        ChangeTables(path);
        return path;
    }

    // The calls of op that one whole restore of the tables makes.
    int CallsOfRestore(os::TFaultOp op) { return CallsOfRestore(op, AllTables, "count"); }
    int CallsOfRestore(os::TFaultOp op, const std::vector<std::string>& tables, const std::string& name) {
        os::TFaultFileSystemScope fs;
        const std::string path = Prepare(name);
        const int before = fs->Calls(op);
        EXPECT_TRUE(Open(path).Restore(path + ".bak", tables, false, false));
        return fs->Calls(op) - before;
    }

    // A failure after every table was exchanged (only folder syncs of the
    // clean-up come there) no longer undoes: the restore is complete then.
    void ExpectEveryFailureChangesNothing(os::TFaultOp op, const char* what, int atLeast, bool mayComplete = false) {
        const int calls = CallsOfRestore(op);
        ASSERT_GE(calls, atLeast);
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::string(what) + " " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
            os::TFaultFileSystemScope fs;
            const std::string path = Prepare(std::string(what) + std::to_string(n));
            const TSnapshot before = backuptest::Snapshot(path);
            TDataDirectory& folder = Open(path);
            TReports reports;
            reports.Attach(folder);
            fs->FailNth(op, n);
            const bool restored = folder.Restore(path + ".bak", AllTables, false, false);
            fs->FailNth(op, 0);
            if (restored && mayComplete) {
                EXPECT_TRUE(reports.LastLine().starts_with("Restore of database")) << reports.LastLine();
                EXPECT_EQ(backuptest::Names(backuptest::Snapshot(path)), backuptest::Names(before));
            } else {
                EXPECT_FALSE(restored);
                EXPECT_TRUE(reports.LastLine().starts_with("Error during restore of database")) << reports.LastLine();
                EXPECT_EQ(backuptest::Snapshot(path), before);
            }
            // The tables still open and read as they were, or as restored.
            TDataTable& alpha = folder.OpenDataTable("alpha", "alpha", {});
            EXPECT_EQ(alpha.RecordCount(), restored ? 400 : 430);
            folder.CloseDataTable(alpha, {});
            folder.SetLogCallback(nullptr, nullptr);
            folder.SetSteppedProgressCallback(nullptr, nullptr);
        }
    }
};

TEST_F(BackupFaultTest, AFailedWriteDuringARestoreLeavesEveryTableWhole) {
    ExpectEveryFailureChangesNothing(os::TFaultOp::Write, "write", 7);
}

TEST_F(BackupFaultTest, AFailedSyncDuringARestoreLeavesEveryTableWhole) {
    ExpectEveryFailureChangesNothing(os::TFaultOp::Sync, "sync", 7);
}

// Renames put the tables in place: one failing anywhere undoes the others.
TEST_F(BackupFaultTest, AFailedRenameDuringARestoreLeavesEveryTableWhole) {
    ExpectEveryFailureChangesNothing(os::TFaultOp::Rename, "rename", 14);
}

// The journals that guard each table's exchange are made durable by syncs of
// the folder: one failing before every table was exchanged undoes every table
// too; one failing in the clean-up after it leaves the restore complete.
// The three tables' building journals sync the folder each; the swapping
// journals, the mark, the departures, the arrivals, the clean-up and the
// mark's removal once each for the whole set.
TEST_F(BackupFaultTest, AFailedFolderSyncDuringARestoreLeavesEveryTableWhole) {
    ExpectEveryFailureChangesNothing(os::TFaultOp::SyncFolder, "folder sync", 9, true);
}

// The folder is synced once per step of the exchange for all the tables
// together: a table more adds only the sync of its own first journal, and a
// set of tables two more for its commit mark (made, then removed).
TEST_F(BackupFaultTest, ATableMoreInARestoreAddsOneFolderSync) {
    const int one = CallsOfRestore(os::TFaultOp::SyncFolder, {"alpha"}, "one");
    const int all = CallsOfRestore(os::TFaultOp::SyncFolder, AllTables, "all");
    ASSERT_GT(one, 0);
    EXPECT_LE(all - one, int(AllTables.size()) - 1 + 2);
}

// A power cut at any write or sync of a restore: once the machine is back,
// the next opens settle every table the same way, all as they were or all
// as restored, never one of each.
TEST_F(BackupFaultTest, ARestoreCutByPowerLeavesEveryTableOldOrEveryTableRestored) {
    int steps = 0;
    {
        const std::string path = Prepare("count");
        os::TFaultFileSystemScope fs;
        TDataDirectory& folder = Open(path);
        const int before = fs->WritesAndSyncs();
        ASSERT_TRUE(folder.Restore(path + ".bak", AllTables, false, false));
        steps = fs->WritesAndSyncs() - before;
    }
    ASSERT_GT(steps, 10);
    int restoredRuns = 0, oldRuns = 0;
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE("power cut at write or sync " + std::to_string(n) + " of " + std::to_string(steps));
        const std::string path = Prepare("cut" + std::to_string(n));
        session->CloseDataDirectory(Open(path));
        // The restore runs in a process of its own, which the power cut ends.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            os::TFaultFileSystemScope fs;
            TDataSession* cut = Engine().StartDataSession();
            TDataDirectory& folder = cut->OpenDataDirectory("Cut", path, false);
            fs->CutPowerAtNth(n);
            folder.Restore(path + ".bak", AllTables, false, false);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        TDataSession* after = Engine().StartDataSession();
        TDataDirectory& folder = after->OpenDataDirectory("After" + std::to_string(n), path, false);
        std::vector<int64_t> counts;
        for (const std::string& name : AllTables) {
            try {
                // What the next open of a table does first (the cursor layer's recovery).
                TTableSwap swap(folder, name);
                if (swap.Pending()) {
                    TTableSwapLock lock(folder, name);
                    TSwapJournal journal;
                    if (swap.ReadJournal(journal)) swap.Recover(journal);
                }
                TDataTable& table = folder.OpenDataTable(name, name, {});
                counts.push_back(table.RecordCount());
                folder.CloseDataTable(table, {});
            } catch (const std::exception& e) {
                std::string listing;
                for (const std::string& file : dbtest::FolderListing(path)) listing += file + " ";
                ADD_FAILURE() << name << " does not open (" << e.what() << "); the folder holds " << listing;
                counts.push_back(-1);
            }
        }
        const std::vector<int64_t> old{430, 90, 30}, restored{400, 60, 0};
        EXPECT_TRUE(counts == old || counts == restored)
            << "alpha " << counts[0] << ", beta " << counts[1] << ", gamma " << counts[2];
        (counts == restored ? restoredRuns : oldRuns) += 1;
        Engine().CloseDataSession(after);
    }
    EXPECT_GT(restoredRuns, 0);
    EXPECT_GT(oldRuns, 0);
}

TEST_F(BackupFaultTest, ABackupOnAFullDiskFailsAndLeavesNoFile) {
    os::TFaultFileSystemScope fs;
    MakeTables(source);
    TDataDirectory& folder = Open(source);
    fs->SetDiskFull(true);
    EXPECT_FALSE(folder.Backup(backupName, "", 0, AllTables, false, false));
    fs->SetDiskFull(false);
    EXPECT_NE(::access(backupName.c_str(), F_OK), 0);
    EXPECT_TRUE(folder.Backup(backupName, "", 0, AllTables, false, false));
}

}  // namespace
}  // namespace quarry

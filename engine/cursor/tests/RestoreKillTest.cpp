// A database restore in a child process killed (SIGKILL) at every rename,
// folder sync, file sync and remove in turn, and at a few writes of the copy:
// a plain open of each table then finds it whole, either as it was before the
// restore or as in the backup, never a mix of old and new files and never
// missing, and nothing of the restore's work is left in the folder.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine/core/database/DataDirectory.h"
#include "engine/cursor/tests/KillingFileSystem.h"
#include "engine/cursor/tests/MaintenanceFixture.h"
#include "platform/os/FileSystem.h"

namespace quarry::cursortest {
namespace {


const std::vector<std::string> Tables{"Ledger", "Alpha", "Beta"};

// The child: restores RESTORE_BACKUP into RESTORE_FOLDER and dies at
// RESTORE_KILL ("<operation>:<n>"); exit 3 when the restore ended first.
TEST(TRestoreChild, DISABLED_RestoreUntilKilled) {
    const char* path = std::getenv("RESTORE_FOLDER");
    const char* backup = std::getenv("RESTORE_BACKUP");
    const char* kill = std::getenv("RESTORE_KILL");
    ASSERT_TRUE(path && backup && kill);
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& folder = session->OpenDataDirectory("Run", path, false);
    const std::string at = kill;
    const size_t colon = at.find(':');
    TKillingFileSystem fs(at.substr(0, colon), std::atoi(at.c_str() + colon + 1));
    os::SetFileSystem(&fs);
    const bool restored = folder.Restore(backup, Tables, false, false);
    os::SetFileSystem(nullptr);
    std::_Exit(restored ? 3 : 4);
}

class TRestoreKillTest : public TMaintenanceTest {
protected:
    // Counts of Ledger, Alpha and Beta.
    using TCounts = std::map<std::string, int32_t>;
    const TCounts before{{"Ledger", 300}, {"Alpha", 0}, {"Beta", 20}};
    const TCounts backedUp{{"Ledger", 2000}, {"Alpha", 50}, {"Beta", 0}};

    TDataDirectory& Folder(const std::string& name) {
        const std::string path = dir.File(name);
        std::filesystem::create_directory(path);
        return session->OpenDataDirectory(name, path, false);
    }

    void MakePlain(const std::string& name, int32_t records) {
        auto cursor = MakeTable(name, {Field(1, "Key", ftInteger), Field(2, "Name", ftString, 20)},
                                {Index("ByName", {2})});
        for (int32_t n = 1; n <= records; ++n) {
            TRecordBuilder r(*cursor);
            r.Set(1, n).SetText(2, name + std::to_string(n));
            cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
        }
        cursor->CloseCursor();
    }

    // The three tables in a folder of their own (the fixture's cursors work
    // on the current folder).
    void Fill(TDataDirectory& into, const TCounts& counts) {
        folder = &into;
        MakeLedger(counts.at("Ledger"));
        MakePlain("Alpha", counts.at("Alpha"));
        MakePlain("Beta", counts.at("Beta"));
    }

    // Opens the table plainly and checks it is one whole table: every index
    // holds one key per record and a verification finds nothing. Returns its
    // record count.
    int32_t WholeCount(const std::string& table) {
        int32_t count = -1;
        {
            auto cursor = NewCursor(table);
            try {
                cursor->OpenCursor();
            } catch (const EQuarryEngineError& e) {
                ADD_FAILURE() << table << " does not open: " << e.what();
                return -1;
            }
            count = cursor->TotalRecordCount();
            for (uint8_t pos = 0; pos <= cursor->IndexCount(); ++pos) {
                cursor->SetIndexPos(pos);
                EXPECT_EQ(cursor->VerifyIndexTree().Keys, count) << table << " index " << int(pos);
            }
        }
        auto cursor = NewCursor(table);
        TLog log;
        cursor->SetLogCallback(&log, LogLine);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = true;
        EXPECT_TRUE(cursor->RepairTable(options)) << table << ":\n" << log.Text();
        return count;
    }

    // Every file of the folder but the lock file.
    static std::string Files(const std::string& path) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.path().extension() != ".lck") names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
        return text;
    }
};

TEST_F(TRestoreKillTest, AKillAnywhereLeavesEachTableAsItWasOrAsRestored) {
    // The backup: a large ledger with BLOBs, a small table and an empty one;
    // the folder it is restored into holds other contents of all three.
    TDataDirectory& source = Folder("source");
    Fill(source, backedUp);
    const std::string backup = dir.File("tables.bak");
    ASSERT_TRUE(source.Backup(backup, "", 1, Tables, false, false));
    TDataDirectory& model = Folder("model");
    Fill(model, before);
    const std::string tableFiles = Files(dir.File("model"));
    ASSERT_EQ(tableFiles, "alpha.dat alpha.idx beta.dat beta.idx ledger.blb ledger.dat ledger.idx");

    std::map<std::string, std::map<int32_t, int>> seen;  // table -> count -> runs
    int runs = 0;
    for (const char* op : {"rename", "syncfolder", "sync", "remove", "write"}) {
        bool ended = false;
        // Writes are sampled: the copy of the large table makes many.
        const int step = std::string(op) == "write" ? 7 : 1;
        for (int n = 1; n <= 80 && !ended; n += step) {
            const std::string kill = std::string(op) + ":" + std::to_string(n);
            SCOPED_TRACE("killed at " + kill);
            const std::string path = dir.File("run" + std::to_string(++runs));
            std::filesystem::create_directory(path);
            for (const auto& entry : std::filesystem::directory_iterator(dir.File("model")))
                if (entry.path().extension() != ".lck") std::filesystem::copy_file(entry.path(), path + "/" + entry.path().filename().string());
            testsupport::TChildProcess child;
            ASSERT_TRUE(child.Start("TRestoreChild.DISABLED_RestoreUntilKilled",
                                    {{"RESTORE_FOLDER", path}, {"RESTORE_BACKUP", backup}, {"RESTORE_KILL", kill}}));
            const int exit = child.Wait(30);
            ASSERT_TRUE(exit == -1 || exit == 3) << child.Output();
            ended = exit == 3;
            folder = &session->OpenDataDirectory("Run" + std::to_string(runs), path, false);
            for (const std::string& table : Tables) {
                const int32_t count = WholeCount(table);
                EXPECT_TRUE(count == before.at(table) || count == backedUp.at(table)) << table << ": " << count;
                if (ended) { EXPECT_EQ(count, backedUp.at(table)) << table; }
                ++seen[table][count];
            }
            // The opens finished or undid every exchange: no journal, no
            // temporary table and no old file stays.
            EXPECT_EQ(Files(path), tableFiles);
            session->CloseDataDirectory(*folder);
            folder = &model;
        }
        EXPECT_TRUE(ended) << op << ": the restore never ended";
    }
    // Kills fell before and after each table's exchange.
    for (const std::string& table : Tables) {
        EXPECT_GT(seen[table][before.at(table)], 0) << table;
        EXPECT_GT(seen[table][backedUp.at(table)], 0) << table;
    }
}

}  // namespace
}  // namespace quarry::cursortest

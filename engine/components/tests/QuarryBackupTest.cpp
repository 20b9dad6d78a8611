// Backup and restore of a folder through the database component.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/components/tests/ComponentsFixture.h"

namespace quarry::componenttest {

namespace {

// Every file of a folder with its bytes (the lock file left out).
std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& folder) {
    // Keyed by file name, so two snapshots compare equal whatever order the directory is listed
    // in, and a missing or additional file shows up as well as changed bytes.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Subfolders are skipped too. That lets the tests count the files in the scratch folder
        // and get 1 for the backup alone, although the data folder lies beside it.
        if (!entry.is_regular_file() || name == "quarry.lck") continue;
        files[name] = testsupport::ReadFileBytes(entry.path().string());
    }
    return files;
}

}  // namespace

// Sets up a database of two tables, 40 rows each, in a subfolder of the scratch folder. The backup
// file is written beside that subfolder, so it never appears in a snapshot of the data.
class BackupTest : public ComponentsTest {
protected:
    void SetUp() override {
        data = dir.Path() + "/data";
        std::filesystem::create_directory(data);
        ledger.SetDatabaseName("Ledger");
        ledger.SetDirectory(data);
        // The tables differ on purpose: payee has a MEMO and so a BLOB step in the progress, while
        // memo has none and reports only data and indexes.
        ledger.Execute("CREATE TABLE payee (id INTEGER, name VARCHAR(20), notes MEMO, PRIMARY KEY (id))");
        ledger.Execute("CREATE TABLE memo (id INTEGER, line VARCHAR(40))");
        for (int i = 1; i <= 40; ++i) {
            ledger.Execute("INSERT INTO payee VALUES (" + std::to_string(i) + ", 'Payee " + std::to_string(i) +
                           "', 'Notes of payee " + std::to_string(i) + "')");
            ledger.Execute("INSERT INTO memo VALUES (" + std::to_string(i) + ", 'Memo " + std::to_string(i) + "')");
        }
        // The order of this list is the order in which the tables are expected in the progress
        // steps and in the backup's own table list.
        tables.Add("payee");
        tables.Add("memo");
        backupName = dir.Path() + "/ledger.bkp";
    }

    std::string data, backupName;
    TQuarryDatabase ledger;
    rtl::TStringList tables;
};

TEST_F(BackupTest, RoundTripsByteForByteWithProgressInOrder) {
    std::vector<std::string> steps;
    std::vector<std::pair<std::string, uint16_t>> progress;
    ledger.OnBackupProgress = [&](TQuarryDatabase* sender, const std::string& step, uint16_t percent) {
        EXPECT_EQ(sender, &ledger);
        progress.emplace_back(step, percent);
        // The handler is called repeatedly within a step, so only a change of name is added here;
        // progress keeps the full sequence for the percentage checks.
        if (steps.empty() || steps.back() != step) steps.push_back(step);
    };
    std::vector<std::string> log;
    ledger.OnBackupLog = [&](TQuarryDatabase*, const std::string& line) { log.push_back(line); };
    ASSERT_TRUE(ledger.Backup(backupName, "Before the change", 6, tables));
    EXPECT_EQ(steps, (std::vector<std::string>{"payee (data)", "payee (indexes)", "payee (BLOBs)", "memo (data)",
                                               "memo (indexes)"}));
    // Within one step the percentages only grow and each step ends at 100.
    for (size_t i = 1; i < progress.size(); ++i)
        if (progress[i].first == progress[i - 1].first) {
            EXPECT_GE(progress[i].second, progress[i - 1].second);
        }
    for (size_t i = 0; i + 1 < progress.size(); ++i)
        if (progress[i].first != progress[i + 1].first) {
            EXPECT_EQ(progress[i].second, 100) << progress[i].first;
        }
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("started"), std::string::npos);

    // The folder is compared while the database is closed. Execute opens it again by itself, so
    // the changes below need no Open.
    ledger.Close();
    const auto before = FolderBytes(data);
    ledger.Execute("DELETE FROM payee WHERE id > 10");
    ledger.Execute("UPDATE memo SET line = 'changed'");
    ledger.Close();
    // Guards the test itself: if the changes had not reached the files, the comparison after the
    // restore would prove nothing.
    ASSERT_NE(FolderBytes(data), before);

    std::string description;
    rtl::TDateTime when = 0;
    rtl::TStringList held;
    // Opened explicitly because Restore, unlike Execute, raises on a closed database.
    ledger.Open();
    ASSERT_TRUE(ledger.BackupInfo(backupName, description, when, held));
    EXPECT_EQ(description, "Before the change");
    EXPECT_GT(when, 0.0);
    EXPECT_EQ(held.ToVector(), (std::vector<std::string>{"payee", "memo"}));

    std::vector<std::string> restoreSteps;
    ledger.OnRestoreProgress = [&](TQuarryDatabase*, const std::string& step, uint16_t) {
        if (restoreSteps.empty() || restoreSteps.back() != step) restoreSteps.push_back(step);
    };
    ASSERT_TRUE(ledger.Restore(backupName, tables));
    EXPECT_EQ(restoreSteps, steps);
    ledger.Close();
    EXPECT_EQ(FolderBytes(data), before);
    // The row count confirms through SQL what the byte comparison shows: 40 rows again, where the
    // DELETE had left 10.
    EXPECT_EQ(ledger.Execute("SELECT * FROM payee"), 40);
}

TEST_F(BackupTest, ACancelLeavesTheFolderAsItWas) {
    ASSERT_TRUE(ledger.Backup(backupName, "", 0, tables));
    // Emptying payee makes the present state differ from the backup, so a partly applied restore
    // would show in the comparison with changed.
    ledger.Execute("DELETE FROM payee");
    ledger.Close();
    const auto changed = FolderBytes(data);

    // A handler that raises cancels the run; the memo table was not reached.
    ledger.OnRestoreProgress = [](TQuarryDatabase*, const std::string& step, uint16_t) {
        // Cancels once the restore is past the data step of payee, so there is work to undo and
        // not just a refusal at the start.
        if (step == "payee (indexes)") rtl::Abort();
    };
    std::vector<std::string> log;
    ledger.Open();
    ledger.OnRestoreLog = [&](TQuarryDatabase*, const std::string& line) { log.push_back(line); };
    EXPECT_FALSE(ledger.Restore(backupName, tables));
    ASSERT_FALSE(log.empty());
    // The abort doesn't reach the caller as an exception: Restore returns false and the reason is
    // the last line of the log.
    EXPECT_NE(log.back().find("Error during restore"), std::string::npos) << log.back();
    ledger.Close();
    EXPECT_EQ(FolderBytes(data), changed);

    // A cancelled backup leaves no backup file behind.
    const std::string other = dir.Path() + "/other.bkp";
    ledger.OnBackupProgress = [](TQuarryDatabase*, const std::string&, uint16_t) { rtl::Abort(); };
    ledger.Open();
    EXPECT_FALSE(ledger.Backup(other, "", 0, tables));
    EXPECT_FALSE(std::filesystem::exists(other));
}

// A backup that is cancelled or fails over an existing backup file leaves
// that file as it was; a complete one replaces it.
TEST_F(BackupTest, AFailedBackupKeepsThePreviousOne) {
    ASSERT_TRUE(ledger.Backup(backupName, "First", 0, tables));
    const auto first = testsupport::ReadFileBytes(backupName);
    // Changes the content, so a second backup that did overwrite the file would not match the
    // bytes of the first.
    ledger.Execute("DELETE FROM payee WHERE id > 20");

    ledger.OnBackupProgress = [](TQuarryDatabase*, const std::string& step, uint16_t) {
        // Waits for the second table, when payee has already been through its steps, so the cancel
        // comes in the middle of the run.
        if (step == "memo (data)") rtl::Abort();
    };
    EXPECT_FALSE(ledger.Backup(backupName, "Second", 0, tables));
    EXPECT_EQ(testsupport::ReadFileBytes(backupName), first);
    rtl::TStringList missingTable;
    missingTable.Add("payee");
    missingTable.Add("nothere");
    // The handler is removed so that this failure can come only from the table that doesn't exist.
    ledger.OnBackupProgress = nullptr;
    EXPECT_FALSE(ledger.Backup(backupName, "Second", 0, missingTable));
    EXPECT_EQ(testsupport::ReadFileBytes(backupName), first);
    EXPECT_EQ(FolderBytes(dir.Path()).size(), 1u);  // no piece of the failed ones is left

    // A complete run over the same file must succeed after the two failures. Its description and
    // the count of one file show that it took the old backup's place and left nothing beside it.
    ASSERT_TRUE(ledger.Backup(backupName, "Third", 0, tables));
    std::string description;
    rtl::TDateTime when = 0;
    rtl::TStringList held;
    ASSERT_TRUE(ledger.BackupInfo(backupName, description, when, held));
    EXPECT_EQ(description, "Third");
    EXPECT_EQ(FolderBytes(dir.Path()).size(), 1u);
}

// Also separates two kinds of failure: one during a run makes Backup or Restore return false,
// whereas a closed database raises before any run begins.
TEST_F(BackupTest, WithoutHandlersNeitherProgressNorLogIsAsked) {
    ASSERT_TRUE(ledger.Backup(backupName, "", 0, tables));
    ledger.Close();
    EXPECT_EQ(DatabaseErrorOf([&] { ledger.Backup(backupName, "", 0, tables); }),
              "Cannot perform this operation on a closed database");
    EXPECT_EQ(DatabaseErrorOf([&] { ledger.Restore(backupName, tables); }),
              "Cannot perform this operation on a closed database");
}

}  // namespace quarry::componenttest

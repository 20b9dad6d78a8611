// Two real processes on one database folder, both only through the
// components: each sees the other's changes, a lock one holds is refused to
// the other and taken once released, and no row is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/components/tests/ComponentsFixture.h"

namespace quarry::componenttest {

namespace {

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Waits (at most thirty seconds) until the file exists.
bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 3000; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void OpenLedger(TQuarryDatabase& ledger, const std::string& folder) {
    // Both processes write at once: a write waits for the other's to end
    // (up to a second on a loaded machine) instead of failing.
    DefaultEngine()->SetTableWriteLockRetryCount(500);
    DefaultEngine()->SetTableReadLockRetryCount(500);
    ledger.SetDatabaseName("Ledger");
    ledger.SetDirectory(folder);
    ledger.Open();
}

}  // namespace

using ProcessTest = ComponentsTest;

// The second process: inserts its rows while the first inserts its own, then
// waits for the first to hold the table in a transaction, is refused, and
// writes once the first has committed.
TEST_F(ProcessTest, DISABLED_SecondProcess) {
    const std::string folder = Env("COMPONENTS_FOLDER");
    ASSERT_FALSE(folder.empty());
    TQuarryDatabase ledger;
    OpenLedger(ledger, folder);
    for (int i = 0; i < 60; ++i)
        ledger.Execute("INSERT INTO entry VALUES (" + std::to_string(2000 + i) + ", 'second')");
    ledger.Execute("UPDATE entry SET who = 'second, changed' WHERE id = 1000");
    testsupport::WriteFileText(folder + "/../second-wrote", "");

    ASSERT_TRUE(WaitForFile(folder + "/../first-locked"));
    bool refused = false;
    try {
        ledger.Execute("INSERT INTO entry VALUES (3000, 'refused')");
    } catch (const EQuarryEngineError& e) {
        refused = e.ErrorCode == 10227 && e.ErrorTableName.find("entry") != std::string::npos;
    }
    EXPECT_TRUE(refused);
    testsupport::WriteFileText(folder + "/../second-refused", refused ? "yes" : "no");

    ASSERT_TRUE(WaitForFile(folder + "/../first-committed"));
    EXPECT_EQ(ledger.Execute("INSERT INTO entry VALUES (3000, 'after the commit')"), 1);
    // The first process's committed row is seen.
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE id = 1999"), 1);
    ledger.Execute("DELETE FROM entry WHERE id = 2000");
}

TEST_F(ProcessTest, TwoProcessesShareOneFolder) {
    const std::string folder = dir.Path() + "/data";
    std::filesystem::create_directory(folder);
    TQuarryDatabase ledger;
    OpenLedger(ledger, folder);
    ledger.Execute("CREATE TABLE entry (id INTEGER, who VARCHAR(30), PRIMARY KEY (id))");

    testsupport::TChildProcess second;
    ASSERT_TRUE(second.Start("ProcessTest.DISABLED_SecondProcess", {{"COMPONENTS_FOLDER", folder}}));
    for (int i = 0; i < 60; ++i)
        ledger.Execute("INSERT INTO entry VALUES (" + std::to_string(1000 + i) + ", 'first')");
    ASSERT_TRUE(WaitForFile(dir.Path() + "/second-wrote")) << (second.Wait(1), second.Output());
    // The second process's rows and its change of ours are seen.
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE who = 'second'"), 60);
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE who = 'second, changed'"), 1);

    rtl::TStringList tables;
    tables.Add("entry");
    ledger.StartTransaction(&tables);
    ledger.Execute("INSERT INTO entry VALUES (1999, 'in the transaction')");
    testsupport::WriteFileText(dir.Path() + "/first-locked", "");
    ASSERT_TRUE(WaitForFile(dir.Path() + "/second-refused")) << (second.Wait(1), second.Output());
    ledger.Commit();
    testsupport::WriteFileText(dir.Path() + "/first-committed", "");

    ASSERT_EQ(second.Wait(30), 0) << second.Output();
    EXPECT_EQ(testsupport::ReadFileBytes(dir.Path() + "/second-refused"), (std::vector<uint8_t>{'y', 'e', 's'}));
    // Nothing lost: 60 + 60 + the transaction's row + the row after it, less one deleted.
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry"), 121);
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE id = 3000"), 1);
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE id = 2000"), 0);
    ledger.Execute("DROP TABLE entry");
    rtl::TStringList names;
    DefaultSession()->GetTableNames(folder, names);
    EXPECT_EQ(names.Count(), 0);
}

}  // namespace quarry::componenttest

// A restore killed at any point of its file work leaves a data folder that,
// after the start's recovery, opens whole with either the old tables or the
// restored ones. The restore runs in a child process that kills itself at
// the nth change it asks of the file system.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/rules/DataBackup.h"
#include "app/tests/RegisterFixture.h"
#include "platform/os/FileSystem.h"

namespace penwick {
namespace {

// Passes every call on; the nth call that changes something kills the process.
class TKillingFileSystem final : public os::TFileSystem {
public:
    // With killAt 0 the process is never killed, because the count is already 1 at the first
    // comparison. The test uses such a run to learn how many changes a whole restore makes.
    explicit TKillingFileSystem(int killAt) : base_(os::PosixFileSystem()), killAt_(killAt) {}
    int Changes() const { return changes_; }

    // Only opening for writing counts. The file returned is the base's own, so writes through it
    // are not counted, and the kill points lie at the calls on the file system and not inside a
    // file's writes.
    std::unique_ptr<os::TOSFile> OpenFile(const std::string& path, const os::TOpenMode& mode) override {
        if (mode.Access != os::TAccess::Read) Change();
        return base_.OpenFile(path, mode);
    }
    std::unique_ptr<os::TOSFolder> OpenFolder(const std::string& path) override { return base_.OpenFolder(path); }
    bool Stat(const std::string& path, os::TFileStat& stat, bool followLinks) override {
        return base_.Stat(path, stat, followLinks);
    }
    bool Rename(const std::string& from, const std::string& to, bool replace) override {
        Change();
        return base_.Rename(from, to, replace);
    }
    bool Remove(const std::string& path) override {
        Change();
        return base_.Remove(path);
    }
    bool MakeFolder(const std::string& path, uint32_t mode) override {
        Change();
        return base_.MakeFolder(path, mode);
    }
    bool RemoveFolder(const std::string& path) override {
        Change();
        return base_.RemoveFolder(path);
    }
    bool ListFolder(const std::string& path, std::vector<os::TFolderEntry>& entries) override {
        return base_.ListFolder(path, entries);
    }
    // Syncs count although they change no names or contents, so the restore can also be stopped
    // just before one.
    bool SyncFolder(const std::string& path) override {
        Change();
        return base_.SyncFolder(path);
    }
    bool SyncFileSystem(const std::string& path) override {
        Change();
        return base_.SyncFileSystem(path);
    }
    // Mode and time settings pass through uncounted, so no kill point falls on them.
    bool SetMode(const std::string& path, uint32_t mode) override { return base_.SetMode(path, mode); }
    bool SetModifiedTime(const std::string& path, int64_t seconds) override {
        return base_.SetModifiedTime(path, seconds);
    }
    bool FreeSpace(const std::string& path, uint64_t& bytes) override { return base_.FreeSpace(path, bytes); }
    bool IsRemovable(const std::string& path) override { return base_.IsRemovable(path); }
    uint32_t CreationMode(uint32_t requested) override { return base_.CreationMode(requested); }

private:
    // Runs before the call is passed on, so a kill at n leaves n - 1 changes done and the nth
    // undone. SIGKILL cannot be caught: no destructor runs and no buffer of the process is
    // flushed. What the process had already handed to the system stays, so this is the death of a
    // process and not a loss of power.
    void Change() {
        if (++changes_ == killAt_) raise(SIGKILL);
    }
    os::TFileSystem& base_;
    int killAt_;
    int changes_ = 0;
};

// GoogleTest leaves out tests whose names begin with DISABLED_ in a normal run, where the
// environment variables read below would be missing. RestoreKillTest starts this one by its full
// name.
class RestoreKillChild : public apptest::TEngineTest {};

// Run by the test below in a child process.
TEST_F(RestoreKillChild, DISABLED_Restores) {
    const char* folder = std::getenv("PENWICK_KILL_DATA");
    const char* archive = std::getenv("PENWICK_KILL_ARCHIVE");
    const char* password = std::getenv("PENWICK_KILL_PASSWORD");
    const char* killAt = std::getenv("PENWICK_KILL_AT");
    ASSERT_TRUE(folder && archive && password && killAt);
    TRegisterData data;
    data.Connect(folder, password, dir.Path() + "/");
    // Put in place only after Connect, so opening the data is not counted. Everything from
    // PrepareRestore to CompleteRestore is, with the Disconnect between them.
    TKillingFileSystem killing(std::atoi(killAt));
    os::TFileSystem* old = os::SetFileSystem(&killing);
    const TPreparedRestore prepared = PrepareRestore(archive, folder, *session);
    // The archive is prepared while the session is up, but the tables must be closed before
    // CompleteRestore replaces them.
    data.Disconnect();
    CompleteRestore(prepared);
    // killing lives on this stack frame, so the former file system has to be back before it goes.
    os::SetFileSystem(old);
    // Reached only when no kill came. The parent finds the number by the text "CHANGES=", so the
    // two must stay alike.
    std::printf("CHANGES=%d\n", killing.Changes());
}

class RestoreKillTest : public apptest::TRegisterTest {
protected:
    int Count() { return std::stoi(*SelectSql(data.PWDB, "SELECT COUNT(*) FROM \"register\"")[0][0]); }
    // The row count is part of the user's name, so the second call, made 30 rows later, adds a
    // different user. One transaction holds all rows.
    void AddRows(int n) {
        const std::string file = AddFile(AddUser("U" + std::to_string(Count())), "F");
        data.PWDB.StartTransaction();
        for (int i = 0; i < n; ++i) AddTransaction(file, "2026-01-01", "1", true);
        data.PWDB.Commit();
    }
    // The settings go by environment variables, whose names must match the ones the child reads. A
    // killAt of 0 lets the restore run to its end.
    testsupport::CommandResult Child(int killAt) {
        return testsupport::RunSelf("RestoreKillChild.DISABLED_Restores",
                                    {{"PENWICK_KILL_DATA", places.DataFolder},
                                     {"PENWICK_KILL_ARCHIVE", archive},
                                     {"PENWICK_KILL_PASSWORD", install.TablePassword},
                                     {"PENWICK_KILL_AT", std::to_string(killAt)}});
    }
    // Takes off the trailing slash so that the pattern with ".*" also matches the folders beside
    // the data folder, such as the one ending in ".restoring". The star stands outside the quotes
    // for the shell to expand. The data folder must be gone before the copy, since cp would
    // otherwise put the copy inside it.
    void PutBackPristine() {
        const std::string data = places.DataFolder.substr(0, places.DataFolder.size() - 1);
        const auto r = testsupport::RunCommand("rm -rf " + testsupport::ShellQuote(data) + " " +
                                               testsupport::ShellQuote(data) + ".* && cp -a " +
                                               testsupport::ShellQuote(pristine.Path() + "/data") + " " +
                                               testsupport::ShellQuote(data));
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    testsupport::TempDir backups, pristine;
    std::string archive;
};

TEST_F(RestoreKillTest, AKillAtAnyPointLeavesTheOldOrTheRestoredTables) {
    AddRows(30);
    archive = backups.Path() + "/b.zip";
    WriteBackup(places.DataFolder, archive);
    AddRows(7);
    // The backup holds the rows from before the last seven, so the row count alone tells the old
    // tables from the restored ones.
    const int before = Count(), restored = before - 7;
    // The tables are closed before the copy, so the pristine folder is taken from files at rest.
    data.Disconnect();
    auto r = testsupport::RunCommand("cp -a " + testsupport::ShellQuote(places.DataFolder) + " " +
                                     testsupport::ShellQuote(pristine.Path() + "/data"));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // This run finishes its restore and so changes the data folder, which is why each round below
    // starts from the pristine copy.
    r = Child(0);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const size_t at = r.output.find("CHANGES=");
    ASSERT_NE(at, std::string::npos) << r.output;
    // Eight is the length of "CHANGES=".
    const int changes = std::atoi(r.output.c_str() + at + 8);
    // A tiny count would mean that the restore's work does not pass through the counting file
    // system, and the loop would then prove nothing.
    ASSERT_GT(changes, 5);

    std::vector<int> points;
    // Samples the early changes and takes every one near the end. With 100 changes the stride is
    // 100 / 24 = 4, giving 1, 5, 9 and so on to 89, and from there each point up to 100.
    for (int n = 1; n <= changes; n += (n > changes - 12 ? 1 : std::max(1, changes / 24))) points.push_back(n);
    int oldSeen = 0, newSeen = 0;
    for (int n : points) {
        PutBackPristine();
        const auto child = Child(n);
        // Recovery comes before Connect, as at the program's start, because it may still have to
        // move the folders that Connect opens.
        RecoverInterruptedRestore(places.DataFolder);
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
        const int count = Count();
        EXPECT_TRUE(count == before || count == restored) << "killed at " << n << ": " << count;
        (count == before ? oldSeen : newSeen)++;
        // The count speaks for the register only, so the other tables are verified too.
        for (const char* table : {"register", "user", "file", "reoccur", "due"})
            EXPECT_EQ(VerifyFindings(data.PWDB, table), "") << "killed at " << n << " " << table;
        // The tables must be closed before the next round deletes the folder.
        data.Disconnect();
        const std::string folder = places.DataFolder.substr(0, places.DataFolder.size() - 1);
        for (const char* side : {".restoring", ".restored", ".replaced"})
            EXPECT_FALSE(os::FolderExists(folder + side)) << "killed at " << n << " " << side;
    }
    // Both outcomes have to occur. If all kills fell on one side of the changeover, the checks
    // above would pass without having tested the other.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

}  // namespace
}  // namespace penwick

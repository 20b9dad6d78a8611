// keelbox beside the register program: a running register is seen (a real
// second process carrying its name) and warned about, and each program
// restores the backups of the other.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "app/rules/DataBackup.h"
#include "app/rules/DataFolder.h"
#include "app/forms/DatabaseCommands.h"
#include "keelbox/MaintenanceRules.h"
#include "keelbox/tests/MaintenanceFixture.h"
#include "engine/core/engine/DataEngine.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Processes.h"

namespace keelbox::test {
namespace {

// Run in a child: becomes the program KB_PROGRAM names (a copy of sleep),
// holding the file KB_HOLD open when given, as the user KB_USER when given.
TEST(KeelboxHelper, DISABLED_RunAsRegister) {
    const char* program = std::getenv("KB_PROGRAM");
    ASSERT_NE(program, nullptr);
    if (const char* hold = std::getenv("KB_HOLD"); hold && *hold) {
        ASSERT_GE(::open(hold, O_RDONLY), 0) << hold;
    }
    if (const char* user = std::getenv("KB_USER"); user && *user) {
        const uid_t id = uid_t(std::atoi(user));
        ASSERT_EQ(::setgid(id), 0);
        ASSERT_EQ(::setuid(id), 0);
    }
    execl(program, program, "20", static_cast<char*>(nullptr));
    FAIL() << "cannot run " << program;
}

TEST(RegisterProgramName, TheDialogLooksForTheRegistersProgramFile) {
    const TMaintenanceSetup setup;
    EXPECT_TRUE(os::ProgramNameMatches("/usr/bin/penwick", setup.RegisterProgram));
    EXPECT_TRUE(os::ProgramNameMatches("/opt/PENWICK", setup.RegisterProgram));
    EXPECT_FALSE(os::ProgramNameMatches("/usr/bin/keelbox", setup.RegisterProgram));
}

class RegisterRunning : public TMaintenanceTest {
protected:
    // Starts a process whose program file is named like the register's
    // (holding a file open, as another user).
    bool StartRegister(const std::string& hold = "", const std::string& user = "",
                       const std::string& folder = "") {
        const std::string bin = folder.empty() ? home.Path() + "/bin" : folder;
        const std::string program = bin + "/" + setup.RegisterProgram;
        fs::create_directories(bin);
        if (!fs::exists(program)) fs::copy_file("/bin/sleep", program);
        if (!child.Start("KeelboxHelper.DISABLED_RunAsRegister",
                         {{"KB_PROGRAM", program}, {"KB_HOLD", hold}, {"KB_USER", user}}))
            return false;
        if (!user.empty()) {
            // Another user's: it is up once its program file shows in /proc.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (child.Running()) {
                std::string exe;
                const std::string link = "/proc/" + std::to_string(child.Pid()) + "/exe";
                if (os::FileSystem().ReadLink(link, exe) && exe == program) return true;
                if (std::chrono::steady_clock::now() > limit) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!os::IsProgramRunning(setup.RegisterProgram)) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    testsupport::TChildProcess child;
};

TEST_F(RegisterRunning, IsWarnedAboutAtStartAndKeepsRestoresAndCopiesOut) {
    ASSERT_TRUE(StartRegister());
    Form();
    const std::vector<std::string> warned = TakeBoxes();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with(RunningWarning())) << warned[0];

    // Backup and repair run on; a restore or copy would swap the folder under it.
    const std::string backup = MakeBackup(home.Path() + "/saved");
    ASSERT_FALSE(backup.empty());
    AddUserNow("Bob");
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    Form().btnRestoreClick();
    std::vector<std::string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].starts_with("It appears that Penwick is also running.")) << boxes[1];
    dialogs->Answer(ui::mrOk);
    dialogs->AnswerText(home.Path() + "/saved");
    Form().btnCopyClick();
    boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].starts_with("It appears that Penwick is also running.")) << boxes[1];
    Form().btnRepairClick();
    boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].starts_with("It appears that Penwick is also running.")) << boxes[0];
    EXPECT_NE(boxes[0].find("Process " + std::to_string(child.Pid())), std::string::npos) << boxes[0];
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));

    child.Kill();
    child.Wait(5);
    form.reset();
    Form();
    EXPECT_TRUE(TakeBoxes().empty());
}

// A register of another user, or one that holds another data folder's lock
// file, is not this data folder's: nothing is warned about or refused.
TEST_F(RegisterRunning, OnlyThisUsersRegisterOnThisDataFolderCounts) {
    const std::string other = home.Path() + "/other";
    fs::create_directories(other);
    testsupport::WriteFileText(other + "/" + quarry::CurrentDataEngine()->LockFileName(), "");
    ASSERT_TRUE(StartRegister(other + "/" + quarry::CurrentDataEngine()->LockFileName()));
    Form();
    EXPECT_TRUE(TakeBoxes().empty());
    Form().btnRepairClick();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{RepairFinished});
    child.Kill();
    child.Wait(5);
    if (::getuid() == 0) {
        // A program file the other user may run.
        char bin[] = "/tmp/kb-other-XXXXXX";
        ASSERT_NE(::mkdtemp(bin), nullptr);
        fs::permissions(bin, fs::perms::all);
        ASSERT_TRUE(StartRegister("", "65534", bin));
        form.reset();
        Form();
        EXPECT_TRUE(TakeBoxes().empty());
        child.Kill();
        child.Wait(5);
        fs::remove_all(bin);
    }
}

class BetweenPrograms : public TMaintenanceTest {
protected:
    BetweenPrograms() : host(data) {}
    void Reconnect() { data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder); }
    penwick::apptest::TTestHost host;
};

TEST_F(BetweenPrograms, RegisterRestoresTheBackupOfKeelbox) {
    const std::string backup = MakeBackup(home.Path() + "/saved");
    ASSERT_FALSE(backup.empty());
    AddUserNow("Bob");
    Reconnect();
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    EXPECT_TRUE(penwick::RestoreDatabaseCommand(host, [this] { Reconnect(); }));
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{penwick::RestoreQuestion, penwick::RestoreFinished}));
    data.Disconnect();
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
}

// The backup of another installation (moving to another machine): its tables
// carry that installation's password, which keelbox asks for, and keeps in
// the installation settings as the register does.
TEST_F(BetweenPrograms, KeelboxAsksForAndKeepsTheTablePasswordOfAnotherInstallation) {
    const std::string elsewhere = home.Path() + "/elsewhere/";
    fs::create_directories(elsewhere);
    const std::string theirs = "their-table-password";
    ASSERT_TRUE(penwick::PrepareDataFolder(*quarry::DefaultSession(), elsewhere, theirs));
    const std::string archive = home.Path() + "/theirs.zip";
    penwick::WriteBackup(elsewhere, archive);
    quarry::DefaultSession()->RemovePassword(theirs);
    EXPECT_FALSE(quarry::DefaultSession()->Handle().CheckForPassword(theirs));
    EXPECT_THROW(penwick::VerifyStagedTables(*quarry::DefaultSession(), elsewhere, {"user"}, ""),
                 penwick::ERestoreRefused);
    setup.InstallFile = home.Path() + "/install.ini";
    AddUserNow("Bob");
    TakeBoxes();

    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(archive);
    dialogs->AnswerText(theirs);
    dialogs->Answer(ui::mrYesToAll);
    Form().btnRestoreClick();
    int asked = 0;
    for (const std::string& call : dialogs->Calls) asked += call.starts_with("PasswordQuery Table Password|");
    const std::vector<std::string> boxes = TakeBoxes();
    EXPECT_EQ(asked, 1);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Finished restoring to " + places.DataFolder) << boxes.back();
    EXPECT_EQ(ui::TIniFile(setup.InstallFile).ReadString("Installation", "TablePassword", ""), theirs);
    quarry::DefaultSession()->RemovePassword(theirs);
}

TEST_F(BetweenPrograms, KeelboxRestoresTheBackupOfTheRegister) {
    Reconnect();
    ui::TIniFile store(places.SettingsFile);
    const std::string archive = home.Path() + "/penwick-made.zip";
    dialogs->AnswerText(archive);
    ASSERT_TRUE(penwick::BackupDatabaseCommand(host, store, places));
    data.Disconnect();
    AddUserNow("Bob");
    TakeBoxes();

    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(archive);
    dialogs->Answer(ui::mrYesToAll);
    Form().btnRestoreClick();
    const std::vector<std::string> boxes = TakeBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Finished restoring to " + places.DataFolder);
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
}

}  // namespace
}  // namespace keelbox::test

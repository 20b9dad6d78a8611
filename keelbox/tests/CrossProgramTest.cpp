// keelbox beside the register program: a running register is seen (a real
// second process carrying its name) and warned about, and each program
// restores the backups of the other.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "app/DatabaseCommands.h"
#include "keelbox/MaintenanceRules.h"
#include "keelbox/tests/MaintenanceFixture.h"
#include "platform/os/Processes.h"

namespace keelbox::test {
namespace {

// Run in a child: becomes the program KB_PROGRAM names (a copy of sleep).
TEST(KeelboxHelper, DISABLED_RunAsRegister) {
    const char* program = std::getenv("KB_PROGRAM");
    ASSERT_NE(program, nullptr);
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
    // Starts a process whose program file is named like the register's.
    bool StartRegister() {
        const std::string program = home.Path() + "/bin/" + setup.RegisterProgram;
        fs::create_directories(home.Path() + "/bin");
        fs::copy_file("/bin/sleep", program);
        if (!child.Start("KeelboxHelper.DISABLED_RunAsRegister", {{"KB_PROGRAM", program}})) return false;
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
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{RunningWarning()});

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
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{RepairFinished});
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));

    child.Kill();
    child.Wait(5);
    form.reset();
    Form();
    EXPECT_TRUE(TakeBoxes().empty());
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

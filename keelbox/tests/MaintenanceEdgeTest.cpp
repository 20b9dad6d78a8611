// The maintenance dialog's commands at their edges: a backup whose files
// cannot all be written, what a restore must leave of the data folder beyond
// its tables, a restore whose settings file cannot be written, copies killed
// in the middle, tables that another program has open, and clicks that come
// through while a command runs.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/rules/ArchiveDialogs.h"
#include "app/rules/DataBackup.h"
#include "app/rules/DataFolder.h"
#include "app/rules/InstallSettings.h"
#include "app/rules/Places.h"
#include "keelbox/MaintenanceRules.h"
#include "keelbox/tests/MaintenanceFixture.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/ui/tests/QtTestApp.h"

namespace keelbox::test {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileText;

class MaintenanceEdge : public TMaintenanceTest {
protected:
    MaintenanceEdge() { penwick::BindArchiveDialogs(); }
    ~MaintenanceEdge() override { archive::SetDefaultArchiveUi(nullptr); }
};

// Whichever write of the new archive fails and whatever the user answers to
// the archive's failure box, the backup is not reported as finished and no
// archive under a backup's name is left behind.
TEST_F(MaintenanceEdge, BackupWithAFileThatCannotBeWrittenIsNoBackup) {
    struct TCase {
        ui::TModalResult Answer;
        int FailingWrite;
    };
    const TCase cases[] = {{ui::mrIgnore, 1}, {ui::mrIgnore, 3}, {ui::mrIgnore, 5},
                           {ui::mrAbort, 1},  {ui::mrAbort, 3},  {ui::mrAbort, 5}};
    Form();
    for (const TCase& c : cases) {
        const std::string folder =
            home.Path() + "/saved" + std::to_string(c.Answer) + "-" + std::to_string(c.FailingWrite);
        SCOPED_TRACE(folder);
        fs::create_directories(folder);
        dialogs->AnswerText(folder);
        for (int k = 0; k < 20; ++k) dialogs->Answer(c.Answer);
        {
            os::TFaultFileSystemScope faults;
            faults->FailNth(os::TFaultOp::Write, c.FailingWrite);
            ui::Guard([this] { Form().btnBackupClick(); });
        }
        for (const std::string& box : TakeBoxes()) EXPECT_FALSE(box.starts_with("Finished backing up")) << box;
        EXPECT_EQ(Errors.size(), 1u);
        EXPECT_TRUE(FilesIn(folder).empty());
        EXPECT_EQ(Form().ProgressBar1->value(), 0);
        Errors.clear();
        dialogs = std::make_shared<ui::TScriptedDialogs>();
        ui::SetDialogs(dialogs);
    }
}

// A backup folder (or any folder) kept inside the data folder is no table of
// it: a restore, also one killed after the folders were swapped, keeps it.
TEST_F(MaintenanceEdge, RestoreKeepsTheDataFoldersSubfolders) {
    const std::string backups = places.DataFolder + "backups";
    const std::string backup = MakeBackup(backups);
    ASSERT_FALSE(backup.empty());
    const std::vector<uint8_t> archiveBytes = ReadFileBytes(backup);
    fs::create_directory_symlink(home.Path(), places.DataFolder + "home-link");
    AddUserNow("Bob");

    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    dialogs->Answer(ui::mrYesToAll);
    ui::Guard([this] { Form().btnRestoreClick(); });
    const std::vector<std::string> boxes = TakeBoxes();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Finished restoring to " + places.DataFolder);
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    EXPECT_EQ(ReadFileBytes(backup), archiveBytes);
    EXPECT_TRUE(fs::is_symlink(places.DataFolder + "home-link"));
    EXPECT_TRUE(SideFolders().empty());

    // Killed after the restored tables took the data folder's name: the next
    // start moves the old folder's subfolders over before it removes it.
    form.reset();
    const std::string data = places.DataFolder.substr(0, places.DataFolder.size() - 1);
    fs::create_directories(data + ".replaced");
    fs::rename(backups, data + ".replaced/backups");
    WriteFileText(data + ".replaced/user.dat", "old generation");
    Form();
    EXPECT_EQ(ReadFileBytes(backup), archiveBytes);
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    EXPECT_TRUE(SideFolders().empty());
}

// A settings file that cannot be written is told, and the restore that is
// done is still reported as done.
TEST_F(MaintenanceEdge, RestoreThatIsDoneIsToldDoneWhenTheSettingsCannotBeWritten) {
    const std::string backup = MakeBackup(home.Path() + "/saved");
    ASSERT_FALSE(backup.empty());
    AddUserNow("Bob");
    fs::remove(setup.Places.UserIniFile);
    fs::create_directories(setup.Places.UserIniFile);  // a folder where the file should be
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    dialogs->Answer(ui::mrYesToAll);
    ui::Guard([this] { Form().btnRestoreClick(); });
    const std::vector<std::string> boxes = TakeBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Finished restoring to " + places.DataFolder);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("keelbox.ini"), std::string::npos) << Errors[0];
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    EXPECT_GT(Form().ListView->topLevelItemCount(), 0);
}

// Run in a child on the PENWICK_HOME of its parent: copies the tables of the
// folders KB_SOURCE_A and KB_SOURCE_B into the data folder by turns, without end.
TEST(KeelboxChild, DISABLED_CopiesAgainAndAgain) {
    const char* a = std::getenv("KB_SOURCE_A");
    const char* b = std::getenv("KB_SOURCE_B");
    ASSERT_TRUE(a && b);
    uitest::App();
    auto dialogs = std::make_shared<ui::TScriptedDialogs>();
    ui::SetDialogs(dialogs);
    const penwick::TPlaces places = penwick::CurrentPlaces();
    TMaintenanceSetup setup;
    setup.Places.AppFolder = places.ConfigFolder;
    setup.Places.DataFolder = places.DataFolder;
    setup.Places.BackupFolder = places.BackupFolder;
    setup.Places.PrivateFolder = places.PrivateFolder + "child/";
    setup.Places.UserIniFile = places.ConfigFolder + "keelbox-child.ini";
    setup.Places.FallbackIniFile = setup.Places.UserIniFile;
    setup.TablePassword = penwick::TInstallSettings("", places.UserInstallFile).Load().TablePassword;
    setup.RegisterProgram = "penwick-kbchild-" + std::to_string(getpid());
    TfrmMain form(setup);
    form.FormCreate();
    for (int turn = 0;; ++turn) {
        dialogs->Answer(ui::mrOk);
        dialogs->AnswerText(turn % 2 ? b : a);
        dialogs->Answer(ui::mrYesToAll);
        ui::Guard([&form] { form.btnCopyClick(); });
        dialogs->Boxes.clear();
        dialogs->Calls.clear();
    }
}

// keelbox killed at any moment of a copy: at the next start the data folder
// opens whole, with the tables of one of the two sources, and nothing of the
// copy is left beside it.
TEST_F(MaintenanceEdge, CopyKilledAnywhereLeavesAWholeDataFolder) {
    const std::string a = home.Path() + "/a", b = home.Path() + "/b";
    for (const std::string& to : {a, b}) {
        if (to == b) AddUserNow("Bob");
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(places.DataFolder))
            if (penwick::IsTableFileName(entry.path().filename().string()))
                fs::copy_file(entry.path(), to + "/" + entry.path().filename().string());
    }
    const std::vector<std::vector<std::string>> either = {{"Ann"}, {"Ann", "Bob"}};
    // The child takes some 300 ms to its first copy; each copy a few tens.
    for (const int delayMs : {250, 310, 370, 430, 490, 560, 640, 730, 850, 1000}) {
        SCOPED_TRACE(delayMs);
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("KeelboxChild.DISABLED_CopiesAgainAndAgain", {{"KB_SOURCE_A", a}, {"KB_SOURCE_B", b}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        child.Kill();
        child.Wait(10);
        form.reset();
        Form();
        const std::vector<std::string> users = UserNames();
        EXPECT_TRUE(users == either[0] || users == either[1]) << users.size();
        EXPECT_TRUE(penwick::InspectDataFolder(places.DataFolder).Complete());
        EXPECT_TRUE(SideFolders().empty());
    }
}

// Run in a child on the PENWICK_HOME of its parent: keeps the payee table of
// the data folder open (as a register under another name would) until killed;
// the file KB_HELD tells that it is open.
TEST(KeelboxChild, DISABLED_HoldsATableOpen) {
    const char* held = std::getenv("KB_HELD");
    ASSERT_NE(held, nullptr);
    const penwick::TPlaces places = penwick::CurrentPlaces();
    quarry::TQuarrySession session;
    session.SetSessionName("Holder");
    fs::create_directories(places.PrivateFolder + "holder/");
    session.SetPrivateDir(places.PrivateFolder + "holder/");
    session.Open();
    session.AddPassword(penwick::TInstallSettings("", places.UserInstallFile).Load().TablePassword);
    quarry::TQuarryDatabase database;
    database.SetSessionName("Holder");
    database.SetDatabaseName("Held");
    database.SetDirectory(places.DataFolder);
    database.Open();
    quarry::TDataCursor cursor(*database.Handle());
    cursor.SetTableName("payee");
    cursor.OpenCursor();
    WriteFileText(held, "open");
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// While another process has a table of the data folder open, a restore or a
// copy would swap the folder under it: both are refused and change nothing. A
// table that is merely damaged does not stand in the way.
TEST_F(MaintenanceEdge, RestoreAndCopyWaitForTablesThatAnotherProgramHasOpen) {
    const std::string backup = MakeBackup(home.Path() + "/saved");
    ASSERT_FALSE(backup.empty());
    const std::string source = home.Path() + "/other";
    fs::create_directories(source);
    for (const auto& entry : fs::directory_iterator(places.DataFolder))
        if (penwick::IsTableFileName(entry.path().filename().string()))
            fs::copy_file(entry.path(), source + "/" + entry.path().filename().string());
    AddUserNow("Bob");

    const std::string held = home.Path() + "/held";
    testsupport::TChildProcess holder;
    ASSERT_TRUE(holder.Start("KeelboxChild.DISABLED_HoldsATableOpen", {{"KB_HELD", held}}));
    for (int i = 0; i < 2400 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(held)) << holder.Output();
    const std::string inUse = "The table \"payee\" is in use by another program; close it and try again.";

    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    dialogs->Answer(ui::mrYesToAll);
    ui::Guard([this] { Form().btnRestoreClick(); });
    std::vector<std::string> boxes = TakeBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "The data was not restored; the data folder is as it was. " + inUse);
    dialogs->Answer(ui::mrOk);
    dialogs->AnswerText(source);
    dialogs->Answer(ui::mrYesToAll);
    ui::Guard([this] { Form().btnCopyClick(); });
    boxes = TakeBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Nothing was copied; the data folder is as it was. " + inUse);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_TRUE(SideFolders().empty());

    holder.Kill();
    holder.Wait(5);
    WriteFileText(places.DataFolder + "memo.dat", std::string(4096, 'x'));
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    dialogs->Answer(ui::mrYesToAll);
    ui::Guard([this] { Form().btnRestoreClick(); });
    boxes = TakeBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Finished restoring to " + places.DataFolder);
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
}

// The progress of a command lets clicks through; one on a command button
// then starts nothing inside the running command, which ends as it would have.
TEST_F(MaintenanceEdge, ClicksDuringACommandStartNoSecondOne) {
    const std::string backup = MakeBackup(home.Path() + "/saved");
    ASSERT_FALSE(backup.empty());
    AddUserNow("Bob");
    int clicks = 0;
    std::vector<int> shown;
    bool enabledDuring = false;
    QObject::connect(Form().ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
        if (value <= 0 || value >= 100) return;
        shown.push_back(value);
        for (QPushButton* b : {Form().btnBackup, Form().btnRestore, Form().btnRestore001, Form().btnRepair,
                               Form().btnCopy})
            enabledDuring = enabledDuring || b->isEnabled();
        if (clicks > 0) return;
        ++clicks;
        Form().btnRestore->click();
        Form().btnCopy->click();
        Form().btnRepair->click();
    });
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    dialogs->Answer(ui::mrYesToAll);
    Form().btnRestore->click();
    EXPECT_EQ(clicks, 1);
    const std::vector<std::string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], RestoreQuestion);
    EXPECT_EQ(boxes[2], "Finished restoring to " + places.DataFolder);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    EXPECT_TRUE(SideFolders().empty());
    // The command buttons were disabled all through; the bar moved through
    // the extraction and the check of the tables (past the half).
    EXPECT_FALSE(enabledDuring);
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(*std::max_element(shown.begin(), shown.end()), 50);
    for (QPushButton* b : {Form().btnBackup, Form().btnRestore, Form().btnRestore001, Form().btnRepair, Form().btnCopy})
        EXPECT_TRUE(b->isEnabled());
    // Between commands the buttons work again.
    dialogs->Answer(ui::mrOk);
    Form().btnAbout->click();
    EXPECT_EQ(TakeBoxes().size(), 1u);
}

// A second keelbox on the same data folder does not touch it: the staging
// folder of the first one (waiting at its overwrite question, say) stays, and
// its commands say why they do nothing.
TEST_F(MaintenanceEdge, ASecondKeelboxOnTheDataFolderLeavesTheFirstOnesWorkAlone) {
    Form();
    const std::string staging = places.DataFolder.substr(0, places.DataFolder.size() - 1) + ".restoring";
    fs::create_directories(staging);
    WriteFileText(staging + "/user.dat", "being restored");
    TakeBoxes();
    TfrmMain second(setup);
    second.FormCreate();
    std::vector<std::string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].starts_with("Keelbox is already running for the data folder")) << boxes[0];
    EXPECT_TRUE(fs::exists(staging + "/user.dat"));
    dialogs->Answer(ui::mrOk);
    dialogs->AnswerText(home.Path());
    second.btnCopyClick();
    boxes = TakeBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.back().starts_with("Keelbox is already running")) << boxes.back();
    second.btnRepairClick();
    boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].starts_with("Keelbox is already running")) << boxes[0];
    fs::remove_all(staging);
}

// The data folder named another way (through a link, with "..") is the same
// folder: a second keelbox on it is refused as well.
TEST_F(MaintenanceEdge, ASecondKeelboxOnAnotherSpellingOfTheDataFolderIsRefused) {
    Form();
    TakeBoxes();
    const std::string data = places.DataFolder.substr(0, places.DataFolder.size() - 1);
    const std::string link = home.Path() + "/data-link";
    fs::create_directory_symlink(data, link);
    const std::string name = data.substr(data.rfind('/') + 1);
    for (const std::string& spelling : {link + "/", link + "/../" + name + "/", data + "/./"}) {
        SCOPED_TRACE(spelling);
        TMaintenanceSetup other = setup;
        other.Places.DataFolder = spelling;
        TfrmMain second(other);
        second.FormCreate();
        const std::vector<std::string> boxes = TakeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].starts_with("Keelbox is already running for the data folder")) << boxes[0];
    }
    fs::remove(link);
}

}  // namespace
}  // namespace keelbox::test

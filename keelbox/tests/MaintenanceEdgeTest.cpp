// The maintenance dialog's commands at their edges: a backup whose files
// cannot all be written, what a restore must leave of the data folder beyond
// its tables, and a restore whose settings file cannot be written.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "app/ArchiveDialogs.h"
#include "app/DataBackup.h"
#include "keelbox/MaintenanceRules.h"
#include "keelbox/tests/MaintenanceFixture.h"
#include "platform/os/FaultFileSystem.h"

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

}  // namespace
}  // namespace keelbox::test

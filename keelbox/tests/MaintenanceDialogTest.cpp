// The maintenance dialog on a fresh register folder: each command with its
// boxes, progress and effect on the tables; restores and copies that are
// refused or cancelled leave the data folder as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <QPushButton>
#include <QTreeWidget>

#include <cstdint>
#include <ctime>

#include "app/rules/DataBackup.h"
#include "keelbox/MaintenanceRules.h"
#include "keelbox/tests/MaintenanceFixture.h"
#include "keelbox/tests/OldBackupWriter.h"
#include "platform/os/DosDateTime.h"

namespace keelbox::test {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileText;

// Drives the maintenance form through scripted dialogs and checks the boxes shown, the progress
// recorded and the tables left on disk. A test queues its answers in the order the command will
// ask for them, runs the button's handler, then takes the recorded boxes; their exact number is
// often checked, so an extra or missing question fails too. The user table is the marker: it
// starts with Ann alone, a backup or copy is taken, Bob is added, and the names read afterwards
// tell which generation of the tables is in place. Tests that point setup at another data folder
// do so before the first Form() call, or drop the form with form.reset() so that the next call
// builds it anew.
class MaintenanceDialog : public TMaintenanceTest {};

TEST_F(MaintenanceDialog, TheWindowAsItIsLaidOut) {
    TfrmMain& f = Form();
    EXPECT_EQ(f.windowTitle(), "Keelbox");
    EXPECT_EQ(f.size(), QSize(419, 140));
    const std::pair<QPushButton*, const char*> buttons[] = {
        {f.btnBackup, "Backup Data"}, {f.btnRestore, "Restore Data"}, {f.btnRestore001, "Restore 001"},
        {f.btnRepair, "Repair Data"}, {f.btnCopy, "Copy Data"},       {f.btnExit, "Exit"},
        {f.btnAbout, "About"}};
    for (const auto& [button, caption] : buttons) EXPECT_EQ(button->text(), caption);
    EXPECT_TRUE(f.btnExit->isDefault());
    EXPECT_EQ(f.ProgressBar1->maximum(), 100);
    // isVisibleTo asks whether the list would show once the form does. Plain isVisible() is false
    // for any child of a form that is not shown, so it would prove nothing here.
    EXPECT_FALSE(f.ListView->isVisibleTo(&f));
    EXPECT_EQ(f.ListView->columnCount(), 7);
    EXPECT_TRUE(TakeBoxes().empty());  // the register is not running: no warning
}

TEST_F(MaintenanceDialog, BackupNamesArchivesOfTheDayAndListsWhatTheyHold) {
    const std::string folder = home.Path() + "/saved";
    const std::string first = MakeBackup(folder);
    // Cuts the last five characters, the number and ".zip", from a freshly made name and puts
    // "1.zip" there. The archive already exists by now, so the name asked for here may carry the
    // next number; only the part before it is compared.
    ASSERT_EQ(first, KeelboxBackupName(folder, rtl::Date()).substr(0, first.size() - 5) + "1.zip");
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(BackupIni(), folder);
    // The listing holds every table file, and nothing else of the folder.
    std::vector<std::string> tableFiles;
    for (const std::string& name : FilesIn(places.DataFolder))
        if (penwick::IsTableFileName(name)) tableFiles.push_back(name);
    EXPECT_EQ(Form().ListView->topLevelItemCount(), static_cast<int>(tableFiles.size()));
    EXPECT_FALSE(Progress.empty());
    // The bar goes back to 0 when the command ends, so that it ran at all shows only in the
    // recorded Progress values.
    EXPECT_EQ(Form().ProgressBar1->value(), 0);

    // The folder dialog starts in the folder of the last backup; the next is "_2".
    const std::string second = MakeBackup(folder);
    EXPECT_TRUE(second.ends_with("_2.zip")) << second;
    EXPECT_EQ(FolderStart, folder);
}

TEST_F(MaintenanceDialog, FolderDialogsStartInTheStoredBackupFolderOnlyWhileItExists) {
    // The stored folder does not exist, so the dialog is expected to fall back to the default
    // backup folder.
    ui::TIniFile(setup.Places.UserIniFile).WriteString("General", "Backup", home.Path() + "/gone");
    dialogs->Answer(ui::mrCancel);
    Form().btnBackupClick();
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    // places.BackupFolder ends in a slash and the dialog is given the path without it, hence the
    // cut of one character.
    EXPECT_EQ(dialogs->Calls[0], "FolderDialog Browse For Folder|" + places.BackupFolder.substr(0, places.BackupFolder.size() - 1));
    dialogs->Calls.clear();
    fs::create_directories(home.Path() + "/kept");
    // The settings change while the form stays the same, so this passes only if the command reads
    // the stored folder each time it runs.
    ui::TIniFile(setup.Places.UserIniFile).WriteString("General", "Backup", home.Path() + "/kept");
    // The first answer is for the restore question, the second cancels the file dialog; the
    // request is recorded although no file is chosen.
    dialogs->Answer(ui::mrYes);
    dialogs->Answer(ui::mrCancel);
    Form().btnRestoreClick();
    ASSERT_EQ(dialogs->FileRequests.size(), 1u);
    EXPECT_EQ(dialogs->FileRequests[0].InitialDir, home.Path() + "/kept");
    EXPECT_EQ(dialogs->FileRequests[0].Filter, "Zip files|*.zip|All files|*.*");
}

TEST_F(MaintenanceDialog, MissingTablesEndTheProgramBeforeBackupOrRepair) {
    fs::create_directories(home.Path() + "/empty");
    // Set before the first Form() call, so the form starts on a folder that exists but holds no
    // tables.
    setup.Places.DataFolder = home.Path() + "/empty/";
    for (void (TfrmMain::*command)() : {&TfrmMain::btnBackupClick, &TfrmMain::btnRepairClick}) {
        // Starts the application state afresh for each command, so that Terminated() below is the
        // work of this command and not of the one before.
        ui::Application().Initialize();
        (Form().*command)();
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{MissingTablesText(setup.Places.DataFolder)});
        EXPECT_TRUE(ui::Application().Terminated());
    }
    // Leaves the application object, which other tests use too, no longer terminated.
    ui::Application().Initialize();
}

TEST_F(MaintenanceDialog, RestoreReplacesTheTablesAsAnsweredAndAsksAgainNextTime) {
    const std::string backup = MakeBackup(home.Path() + "/saved");
    // Bob is added after the backup, so he is gone again only if the user table really came out of
    // the archive.
    AddUserNow("Bob");
    // Yes to All at the first table: every table of the backup comes back.
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    dialogs->Answer(ui::mrYesToAll);
    Form().btnRestoreClick();
    std::vector<std::string> boxes = TakeBoxes();
    // The restore question, one overwrite question and the result: a single Yes to All answers for
    // every further table.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], RestoreQuestion);
    EXPECT_TRUE(boxes[1].starts_with("Overwrite file \"" + places.DataFolder)) << boxes[1];
    EXPECT_EQ(boxes[2], "Finished restoring to " + places.DataFolder);
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    // A restore stores the folder of the chosen archive with its trailing slash; a backup stores
    // the folder as it was picked, without one.
    EXPECT_EQ(BackupIni(), home.Path() + "/saved/");
    EXPECT_TRUE(SideFolders().empty());
    EXPECT_GT(Form().ListView->topLevelItemCount(), 0);
    EXPECT_FALSE(Progress.empty());

    // The next restore asks again; No to All keeps every table, and says so
    // (the stored backup folder stays what it was).
    AddUserNow("Bob");
    // A value that no command would write, so a restore that replaced nothing is caught if it
    // stores the archive's folder all the same.
    ui::TIniFile(setup.Places.UserIniFile).WriteString("General", "Backup", home.Path() + "/elsewhere/");
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(backup);
    dialogs->Answer(ui::mrNoToAll);
    Form().btnRestoreClick();
    boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    // The earlier Yes to All must not carry over: if it did, this box would be missing and the
    // tables would be overwritten unasked.
    EXPECT_TRUE(boxes[1].starts_with("Overwrite file")) << boxes[1];
    EXPECT_TRUE(boxes[2].starts_with("Nothing was restored")) << boxes[2];
    EXPECT_EQ(BackupIni(), home.Path() + "/elsewhere/");
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_F(MaintenanceDialog, RestoreEndsWithoutChangeOnNoOrAMissingFile) {
    AddUserNow("Bob");
    dialogs->Answer(ui::mrNo);
    Form().btnRestoreClick();
    EXPECT_EQ(dialogs->Calls.size(), 1u);  // no open dialog
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(home.Path() + "/none.zip");
    Form().btnRestoreClick();
    // Both commands are collected here: each leaves its question and nothing else, so a chosen
    // file that does not exist ends the restore without a box.
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{RestoreQuestion, RestoreQuestion}));
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_F(MaintenanceDialog, ArchivesWithoutTheTablesAreRefusedAndOtherEntriesStayInTheArchive) {
    const std::string backup = MakeBackup(home.Path() + "/saved");
    AddUserNow("Bob");
    const std::string script = home.Path() + "/zip.py";
    // Builds three archives from the real backup: "outside" has an extra entry whose name climbs
    // out of the folder, "text" an extra file that is no table, and "short" lacks every file whose
    // name starts with "user.".
    WriteFileText(script,
                  "import sys, zipfile\n"
                  "src = zipfile.ZipFile(sys.argv[1])\n"
                  "for name, extra in (('outside', '../user.dat'), ('text', 'notes.txt'), ('short', None)):\n"
                  "    with zipfile.ZipFile(sys.argv[2] + '/' + name + '.zip', 'w') as z:\n"
                  "        for info in src.infolist():\n"
                  "            if extra is None and info.filename.lower().startswith('user.'): continue\n"
                  "            z.writestr(info.filename, src.read(info.filename))\n"
                  "        if extra: z.writestr(extra, 'x')\n");
    const auto made = testsupport::RunCommand("python3 " + testsupport::ShellQuote(script) + " " +
                                              testsupport::ShellQuote(backup) + " " +
                                              testsupport::ShellQuote(home.Path()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Without a table of the register: refused.
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(home.Path() + "/short.zip");
    Form().btnRestoreClick();
    std::vector<std::string> boxes = TakeBoxes();
    // Only the question and the refusal: the missing table is noticed before any overwrite
    // question is put.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].starts_with("The data was not restored; the data folder is as it was.")) << boxes[1];
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_TRUE(SideFolders().empty());
    // With entries that are not table files: the tables come back, the rest
    // stays in the archive.
    for (const char* name : {"outside", "text"}) {
        // The second archive needs Bob again, because the restore from the first one brought back
        // Ann alone.
        AddUserNow("Bob");
        dialogs->Answer(ui::mrYes);
        dialogs->AnswerText(home.Path() + "/" + name + ".zip");
        dialogs->Answer(ui::mrYesToAll);
        Form().btnRestoreClick();
        boxes = TakeBoxes();
        ASSERT_FALSE(boxes.empty()) << name;
        EXPECT_EQ(boxes.back(), "Finished restoring to " + places.DataFolder) << name;
        EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"}) << name;
        EXPECT_FALSE(fs::exists(places.DataFolder + "notes.txt")) << name;
        // This is where the climbing entry would land if its name were simply appended to the data
        // folder.
        EXPECT_FALSE(fs::exists(places.DataFolder + "../user.dat")) << name;
        EXPECT_TRUE(SideFolders().empty()) << name;
    }
}

TEST_F(MaintenanceDialog, OlderReleaseBackupIsRestoredWholeOrNotAtAll) {
    // Taken before Bob is added, so both old backups hold Ann alone. The third argument of
    // OldBackup makes the damaged one.
    const std::string tables = Snapshot(places.DataFolder, home.Path() + "/old");
    const std::string good = OldBackup(tables, home.Path() + "/pw.001");
    const std::string damaged = OldBackup(tables, home.Path() + "/bad.001", true);
    AddUserNow("Bob");

    // A damaged backup: the reader's error, then ours; nothing changed.
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(damaged);
    Form().btnRestore001Click();
    std::vector<std::string> boxes = TakeBoxes();
    // No overwrite question appears among the three: this command does not ask table by table, it
    // takes the whole backup or none of it.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1], "Cannot read file");
    EXPECT_TRUE(boxes[2].starts_with("The data was not restored; the data folder is as it was.")) << boxes[2];
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_TRUE(SideFolders().empty());

    // Cancelling the file dialog says nothing more.
    dialogs->Answer(ui::mrYes);
    dialogs->Answer(ui::mrCancel);
    Form().btnRestore001Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{RestoreQuestion});
    ASSERT_FALSE(dialogs->FileRequests.empty());
    // FileRequests still holds the request of the damaged restore, so the newest one is looked at.
    EXPECT_EQ(dialogs->FileRequests.back().Filter, "Backup files (*.001)|*.001|Backup files (*.bak)|*.bak");

    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(good);
    Form().btnRestore001Click();
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{RestoreQuestion, "Finished restoring to " + places.DataFolder}));
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    EXPECT_FALSE(fs::exists(places.DataFolder + "FILE:LIST"));
    EXPECT_TRUE(SideFolders().empty());
    // Some value strictly between 0 and 100 shows that the bar moved during the restore and did
    // not just jump to its end.
    EXPECT_TRUE(std::any_of(Progress.begin(), Progress.end(), [](int v) { return v > 0 && v < 100; }));
}

TEST_F(MaintenanceDialog, RepairGoesOverEveryTableAndTellsEachFailure) {
    Form().btnRepairClick();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{RepairFinished});
    ASSERT_GE(Progress.size(), 3u);
    // The last recorded value is the reset to 0, so the 100 that ends the work is the one before
    // it.
    EXPECT_EQ(Progress[Progress.size() - 2], 100);
    EXPECT_EQ(Form().ProgressBar1->value(), 0);
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});

    // A table another program holds: its error is told, the others are
    // repaired, and the command ends saying which table was not.
    OtherSession("Other").AddPassword(install.TablePassword);
    quarry::TQuarryDatabase& other = Open(places.DataFolder, "Other");
    // Kept in a variable up to the end of the test, so the table is still held when the repair
    // runs.
    auto held = HoldExclusively(other, "payee");
    Form().btnRepairClick();
    const std::vector<std::string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0], RepairFinished);
    EXPECT_TRUE(boxes[1].starts_with("Repairing Data Files failed: the table \"payee\"")) << boxes[1];
}

// A table cut in half is told with the records it kept and dropped and the
// old files the repair kept; one whose header cannot be mended (its first
// bytes flipped, or cut to nothing) ends the command with a failure naming it.
TEST_F(MaintenanceDialog, RepairTellsWhatEachTableKeptOrThatItFailed) {
    data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
    // Enough records that half the file still holds some of them. With Ann the table has 301.
    for (int n = 0; n < 300; ++n) AddUser("U" + std::to_string(n));
    // Disconnected before the file is cut and repaired, so this connection is not using the table
    // meanwhile.
    data.Disconnect();
    const std::string users = places.DataFolder + "user.dat";
    fs::resize_file(users, fs::file_size(users) / 2);
    Form().btnRepairClick();
    std::vector<std::string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u) << (boxes.empty() ? "" : boxes[0]);
    EXPECT_TRUE(boxes[0].starts_with("The table \"user\" was repaired: ")) << boxes[0];
    EXPECT_NE(boxes[0].find(" dropped."), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("Its old files are kept in " + places.DataFolder + " as \"user."), std::string::npos)
        << boxes[0];
    EXPECT_EQ(boxes[1], RepairFinished);
    // Reads the number that follows the first ": ". stoi stops at the first character that is not
    // a digit, so "repaired: 150 ..." gives 150.
    const int kept = std::stoi(boxes[0].substr(boxes[0].find(": ") + 2));
    EXPECT_GT(kept, 0);
    // 301 would mean that nothing was lost, which a file cut in half cannot give; the count told
    // must then equal the users really readable.
    EXPECT_LT(kept, 301);
    EXPECT_EQ(int(UserNames().size()), kept);

    const struct { const char* what; std::function<void(const std::string&)> damage; } cases[] = {
        {"first bytes flipped",
         [](const std::string& file) {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             char bytes[64];
             f.read(bytes, sizeof bytes);
             // Inverts every bit, so each of the 64 bytes is sure to change: 0x00 becomes 0xFF and
             // 0x0F becomes 0xF0.
             for (char& b : bytes) b = char(~b);
             // A file stream has one position for reading and writing. Without the seek the
             // flipped bytes would go to offset 64, after the header bytes they came from, and the
             // standard asks for a seek between a read and a write anyway.
             f.seekp(0);
             f.write(bytes, sizeof bytes);
         }},
        {"cut to nothing", [](const std::string& file) { fs::resize_file(file, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The damage adds up: the second case cuts the file the first one flipped. That needs
        // payee.dat to be still there after the failed repair, as resize_file throws on a missing
        // file.
        c.damage(places.DataFolder + "payee.dat");
        Form().btnRepairClick();
        boxes = TakeBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_NE(boxes.back(), RepairFinished);
        EXPECT_TRUE(boxes.back().starts_with("Repairing Data Files failed: the table \"payee\"")) << boxes.back();
    }
}

TEST_F(MaintenanceDialog, RepairOfOneTableMovesTheBarTo100) {
    const std::string one = home.Path() + "/one/";
    fs::create_directories(one);
    // Matches on the name without its extension, so all files of the payee table come along and
    // the folder holds exactly one table.
    for (const auto& entry : fs::directory_iterator(places.DataFolder))
        if (entry.path().stem() == "payee") fs::copy_file(entry.path(), one + entry.path().filename().string());
    setup.Places.DataFolder = one;
    Form().btnRepairClick();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{RepairFinished});
    // With a single table its one step is the whole bar: 100 and then the reset, with no value
    // before.
    EXPECT_EQ(Progress, (std::vector<int>{100, 0}));
}

TEST_F(MaintenanceDialog, CopyBringsWholeTablesInAndOnlyTableFiles) {
    const std::string source = Snapshot(places.DataFolder, home.Path() + "/other");
    WriteFileText(source + "/notes.txt", "not a table");
    AddUserNow("Bob");
    // A stray BLOB file of the user table: the copied table comes without it.
    WriteFileText(places.DataFolder + "user.blb", "stale");

    // Cancel at the first question: nothing changes.
    dialogs->Answer(ui::mrOk);
    dialogs->AnswerText(source);
    dialogs->Answer(ui::mrCancel);
    Form().btnCopyClick();
    std::vector<std::string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], CopyQuestion());
    EXPECT_TRUE(boxes[1].starts_with("Replace \"")) << boxes[1];
    EXPECT_EQ(boxes[2], "Copying was cancelled; the data folder is as it was.");
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_TRUE(SideFolders().empty());

    // The folder dialog opens at the folder chosen last; Yes to All copies every table.
    dialogs->Answer(ui::mrOk);
    dialogs->AnswerText(source);
    dialogs->Answer(ui::mrYesToAll);
    Form().btnCopyClick();
    // The folder is remembered although the copy it was chosen for was cancelled.
    EXPECT_NE(std::find(dialogs->Calls.begin(), dialogs->Calls.end(), "FolderDialog Browse For Folder|" + source),
              dialogs->Calls.end());
    boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2], CopyFinished(source, places.DataFolder));
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    EXPECT_FALSE(fs::exists(places.DataFolder + "notes.txt"));
    // The source has no such file, so the copy must remove it: a table is replaced with all its
    // files, not file by file.
    EXPECT_FALSE(fs::exists(places.DataFolder + "user.blb"));
    EXPECT_TRUE(std::find(Progress.begin(), Progress.end(), 100) != Progress.end());
    EXPECT_TRUE(SideFolders().empty());
}

TEST_F(MaintenanceDialog, CopyFromAFolderWithoutTablesSaysNothingWasCopied) {
    const std::string empty = home.Path() + "/empty";
    fs::create_directories(empty);
    WriteFileText(empty + "/notes.txt", "not a table");
    dialogs->Answer(ui::mrOk);
    dialogs->AnswerText(empty);
    Form().btnCopyClick();
    const std::vector<std::string> boxes = TakeBoxes();
    // The copy question and the message, with no "Replace" question between them, since there is
    // nothing to replace with.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].find("holds no table files; nothing was copied"), std::string::npos) << boxes[1];
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    EXPECT_TRUE(SideFolders().empty());
}

TEST_F(MaintenanceDialog, CopyOfADamagedTableOrOfTheDataFolderItselfIsRefused) {
    const std::string source = Snapshot(places.DataFolder, home.Path() + "/other");
    // 4096 letters where a table's header should be: the name passes for a table file, the content
    // does not.
    WriteFileText(source + "/user.dat", std::string(4096, 'x'));
    AddUserNow("Bob");
    dialogs->Answer(ui::mrOk);
    dialogs->AnswerText(source);
    dialogs->Answer(ui::mrYesToAll);
    Form().btnCopyClick();
    std::vector<std::string> boxes = TakeBoxes();
    // The refusal comes after the "Replace" question was answered, so even Yes to All does not let
    // a damaged table reach the data folder.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[2].starts_with("Nothing was copied; the data folder is as it was.")) << boxes[2];
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_TRUE(SideFolders().empty());

    dialogs->Answer(ui::mrOk);
    dialogs->AnswerText(places.DataFolder);
    Form().btnCopyClick();
    boxes = TakeBoxes();
    // Refused right after the folder is chosen, before any "Replace" question.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].ends_with("is the data folder itself; nothing was copied.")) << boxes[1];
}

TEST_F(MaintenanceDialog, AKilledRestoreIsFinishedAtStart) {
    // Killed after the data folder was renamed aside and before the restored one took its place.
    const std::string data = places.DataFolder.substr(0, places.DataFolder.size() - 1);
    fs::rename(data, data + ".replaced");
    // The half-made folder is left empty, so Ann can only come from the folder that was renamed
    // aside: the start has to put that one back and remove this one.
    fs::create_directories(data + ".restoring");
    Form();
    EXPECT_EQ(UserNames(), std::vector<std::string>{"Ann"});
    EXPECT_TRUE(SideFolders().empty());
}

TEST_F(MaintenanceDialog, ButtonsRunTheirCommandsInsideTheGuard) {
    dialogs->Answer(ui::mrOk);
    // click() goes through the button's signal, where the other tests call the handler directly,
    // so this also covers the connection between the two.
    Form().btnAbout->click();
    EXPECT_TRUE(TakeBoxes().at(0).starts_with("Keelbox for Penwick\rVersion 3.2.4.0"));
    // An exception leaving a command reaches the guard, not Qt.
    setup.Places.DataFolder = "/proc/keelbox-cannot-make/";
    // The form was built on the old data folder; dropping it makes the next Form() take the
    // changed one.
    form.reset();
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(home.Path() + "/x.001");
    // Puts a file at the chosen path, so that the error comes from the data folder and not from a
    // missing backup.
    WriteFileText(home.Path() + "/x.001", "x");
    Form().btnRestore001->click();
    // /proc is the kernel's own file system, where no folder can be created, so the command has to
    // throw; Errors holds what the guard caught.
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("cannot be made"), std::string::npos) << Errors[0];
    // A form that was not shown is invisible anyway. Showing it first makes the last check depend
    // on the Exit click.
    Form().show();
    Form().btnExit->click();
    EXPECT_FALSE(Form().isVisible());
}

}  // namespace
}  // namespace keelbox::test

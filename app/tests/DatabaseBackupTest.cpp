// The backup command and the automatic backup: names, what the archive holds
// as other tools read it, the settings written, and the tables put back.
#include "app/tests/DatabaseCommandsFixture.h"

#include "app/rules/Settings.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace penwick {
namespace {

using apptest::TDatabaseCommandsTest;

// Checks backups at three levels: the naming functions alone, the command and the automatic backup
// run against a test host with scripted dialogs, and WriteBackup called directly while another
// process posts rows. Tests of the command queue the dialog answers first, run it, then compare
// the archive, as outside tools read it, with the data folder. The writer process runs the
// disabled test; the two sides signal each other through files, ".started" once the writer is
// connected and the stop file when it is to end.
TEST(BackupNameTest, TheFirstFreeNumberOfTheDay) {
    testsupport::TempDir dir;
    const rtl::TDateTime day = rtl::EncodeDate(2024, 3, 15);
    const std::string first = BackupArchiveName(dir.Path(), day);
    EXPECT_EQ(first, dir.Path() + "/penwick20240315_1.zip");
    testsupport::WriteFileText(first, "x");
    // The folder is passed with a trailing slash here, and the expected path still has a single
    // slash before the name.
    const std::string second = BackupArchiveName(dir.Path() + "/", day);
    EXPECT_EQ(second, dir.Path() + "/penwick20240315_2.zip");
    testsupport::WriteFileText(second, "x");
    os::FileSystem().Remove(first);
    // With _1 removed and _2 still there the answer is _1 again: the lowest free number is taken,
    // not one past the highest.
    EXPECT_EQ(BackupArchiveName(dir.Path(), day), first);
    // Numbers are counted per day, so the 16th starts at 1 although the 15th still has its _2.
    EXPECT_EQ(BackupArchiveName(dir.Path(), rtl::EncodeDate(2024, 3, 16)), dir.Path() + "/penwick20240316_1.zip");
}

TEST(BackupNameTest, OnlyBareTableFileNamesAreTableFiles) {
    // The ending is matched without regard to case: "USER.IDX" and "due.Dat" pass like the
    // lower-case names.
    for (const char* name : {"register.dat", "USER.IDX", "template.blb", "due.Dat"})
        EXPECT_TRUE(IsTableFileName(name)) << name;
    // Refused are other endings, names with a slash or backslash in them, names that start with a
    // dot, and names where the table ending is not the last one.
    for (const char* name : {"quarry.lck", "penwick.key", "sub/register.dat", "../register.dat", "/tmp/x.dat",
                             ".dat", ".hidden.dat", "register.dat.bak", "a\\b.idx", ""})
        EXPECT_FALSE(IsTableFileName(name)) << name;
}

TEST_F(TDatabaseCommandsTest, ABackupOfTenThousandTransactionsHoldsEveryTableFileAndOtherToolsReadIt) {
    AddTransactions(10000);
    OpenOnFile();
    auto store = OpenSettingsStore();
    testsupport::TempDir target;
    const std::string archive = target.Path() + "/chosen.zip";
    // The answer has to be queued before the command runs, because the scripted file dialog takes
    // it the moment it is asked.
    dialogs->AnswerText(archive);
    apptest::TTestHost host(data);
    ASSERT_TRUE(BackupDatabaseCommand(host, *store, places));
    // The user is told where the backup went.
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, "The database was backed up to \"" + archive + "\".");

    ASSERT_EQ(dialogs->FileRequests.size(), 1u);
    const auto& request = dialogs->FileRequests[0];
    EXPECT_EQ(request.Title, "Backup Penwick Data To File");
    EXPECT_EQ(request.Filter, "Zip Archive Files (*.zip)|*.zip");
    EXPECT_TRUE(request.OverwritePrompt);
    // The name can be worked out again after the backup, since the archive went to another folder
    // and the number proposed in BackupFolder is still free.
    EXPECT_EQ(request.FileName, BackupArchiveName(places.BackupFolder, rtl::Date()));

    // Every table file, under its bare name; nothing else.
    const std::set<std::string> expected = TableFiles(Folder());
    // Guards the comparison below: were TableFiles to miss the tables, two sets that are too small
    // could still be equal.
    for (const char* table : {"register.dat", "register.idx", "user.dat", "due.dat", "reoccur.dat", "file.dat"})
        EXPECT_TRUE(expected.count(table)) << table;
    EXPECT_EQ(ZipNames(archive), expected);
    // The setting keeps the folder of the chosen archive without the file name; the automatic
    // backup reads the same setting.
    EXPECT_EQ(store->ReadString("General", "Backup", ""), target.Path());
    // The tables must be open again on the user and file that were current before the command.
    EXPECT_EQ(data.UserID(), user);
    EXPECT_EQ(data.FileID(), file);
    EXPECT_TRUE(data.tblDue.Active() && data.tblReoccur.Active());
    EXPECT_TRUE(host.TimerRunning);

    auto r = testsupport::RunCommand("unzip -t " + testsupport::ShellQuote(archive));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (!testsupport::SevenZip().empty()) {
        r = testsupport::RunCommand(testsupport::SevenZip() + " t " + testsupport::ShellQuote(archive));
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    // testzip returns None when no entry is bad, so "is not None" gives False and the exit code 0;
    // the name of a bad entry gives True and the exit code 1.
    r = testsupport::RunCommand("python3 -c 'import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is "
                                "not None)' " + testsupport::ShellQuote(archive));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The archive's bytes are the folder's.
    testsupport::TempDir out;
    r = testsupport::RunCommand("unzip -q " + testsupport::ShellQuote(archive) + " -d " + testsupport::ShellQuote(out.Path()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto files = FolderFiles(Folder());
    // This runs over the unpacked files, so a table absent from the archive would go unnoticed
    // here; the comparison of names above catches that. at() throws for a name the folder lacks.
    for (const auto& [name, bytes] : FolderFiles(out.Path())) EXPECT_EQ(bytes, files.at(name)) << name;
}

TEST_F(TDatabaseCommandsTest, CancellingTheBackupWritesNothingAndLeavesTheTablesOpen) {
    OpenOnFile();
    auto store = OpenSettingsStore();
    dialogs->Answer(ui::mrCancel);
    apptest::TTestHost host(data);
    EXPECT_FALSE(BackupDatabaseCommand(host, *store, places));
    EXPECT_TRUE(data.tblUser.Active());
    EXPECT_TRUE(host.TimerRunning);
    // The default "unset" tells a setting that was not written from one written as an empty
    // string.
    EXPECT_EQ(store->ReadString("General", "Backup", "unset"), "unset");
}

TEST_F(TDatabaseCommandsTest, AFailedBackupSaysSoAndPutsTheTablesBack) {
    OpenOnFile();
    auto store = OpenSettingsStore();
    dialogs->AnswerText(Folder() + "/no/such/folder/backup.zip");
    apptest::TTestHost host(data);
    // Caught by hand rather than with EXPECT_THROW, because the message has to be looked at too.
    try {
        BackupDatabaseCommand(host, *store, places);
        ADD_FAILURE() << "no error";
    } catch (const rtl::Exception& e) {
        EXPECT_NE(e.Message().find("was not backed up"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(data.FileID(), file);
    EXPECT_TRUE(data.tblReoccur.Active());
    EXPECT_TRUE(host.TimerRunning);
    EXPECT_FALSE(os::FileExists(Folder() + "/no/such/folder/backup.zip"));
}

TEST_F(TDatabaseCommandsTest, TheAutomaticBackupGoesToTheLastBackupsFolderAndLeavesTheTablesClosed) {
    OpenOnFile();
    auto store = OpenSettingsStore();
    testsupport::TempDir last;
    store->WriteString("General", "Backup", last.Path());
    apptest::TTestHost host(data);
    const std::string first = AutomaticBackup(host, *store, places);
    const std::string second = AutomaticBackup(host, *store, places);
    // By now _1 and _2 both exist, so the name worked out here ends in "_3.zip". Cutting it to the
    // length of first less 6, the length of "_1.zip", leaves the folder, "penwick" and the date,
    // to which the expected number is added.
    EXPECT_EQ(first, BackupArchiveName(last.Path(), rtl::Date()).substr(0, first.size() - 6) + "_1.zip");
    EXPECT_NE(second.find("_2.zip"), std::string::npos) << second;
    EXPECT_EQ(ZipNames(second), TableFiles(Folder()));
    // Unlike the backup command, the automatic backup does not open the tables again.
    EXPECT_FALSE(data.tblUser.Active());
    EXPECT_EQ(store->ReadString("General", "Backup", ""), last.Path());
}

// Run by the test below in a child process: posts rows into the register of
// the data folder PENWICK_WRITER_DATA until the file PENWICK_WRITER_STOP exists.
TEST_F(TDatabaseCommandsTest, DISABLED_WritesUntilStopped) {
    const char* folder = std::getenv("PENWICK_WRITER_DATA");
    const char* stop = std::getenv("PENWICK_WRITER_STOP");
    const char* fileID = std::getenv("PENWICK_WRITER_FILE");
    const char* password = std::getenv("PENWICK_WRITER_PASSWORD");
    // getenv gives a null pointer for a variable that is not set, and the strings built from these
    // pointers below must not start from null.
    ASSERT_TRUE(folder && stop && fileID && password);
    // The fixture has connected to a fresh register of its own; the writer moves to the other
    // process's data folder but keeps a private folder of its own.
    data.Disconnect();
    data.Connect(folder, password, dir.Path() + "/");
    // Written after Connect, so the waiting test starts its backups when the writer is ready to
    // post.
    testsupport::WriteFileText(std::string(stop) + ".started", "");
    // The limit ends the writer even if the stop file is never written, as when the parent dies.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int round = 0; !os::FileExists(stop) && std::chrono::steady_clock::now() < limit; ++round) {
        // A backup holding the database's lock longer than the session's
        // retries (a loaded machine) refuses the start: wait and try again,
        // as a writer that is turned away does.
        try {
            data.PWDB.StartTransaction();
        } catch (const std::exception& e) {
            // Errors without this number are not a matter of waiting; they go on up and fail the
            // child, which the parent sees in its exit code.
            if (std::string(e.what()).find("10229") == std::string::npos) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Round 3 posts the keys W3_0 to W3_39. A refused start also counts as a round, so numbers
        // may be skipped but no key comes twice.
        for (int i = 0; i < 40; ++i)
            ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, Amount, Note1) VALUES ('W" +
                                   std::to_string(round) + "_" + std::to_string(i) + "', " + SqlQuoted(fileID) +
                                   ", '2026-04-01', 2.5, 'written while backed up')");
        data.PWDB.Commit();
        // a pause between posts, as the register's timer leaves one
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A writer in another process posts rows all through: every backup made
// meanwhile holds tables that open and verify whole (or none is made, and
// that is said); never a finished backup with a damaged table.
TEST_F(TDatabaseCommandsTest, ABackupWhileAnotherProcessWritesIsAWholePictureOrNone) {
    AddTransactions(3000);
    data.Disconnect();
    testsupport::TempDir work;
    const std::string stop = work.Path() + "/stop";
    testsupport::TChildProcess writer;
    // The password goes along because the child has to open tables that this process's fixture
    // made.
    ASSERT_TRUE(writer.Start("TDatabaseCommandsTest.DISABLED_WritesUntilStopped",
                             {{"PENWICK_WRITER_DATA", places.DataFolder},
                              {"PENWICK_WRITER_STOP", stop},
                              {"PENWICK_WRITER_FILE", file},
                              {"PENWICK_WRITER_PASSWORD", install.TablePassword}}));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!os::FileExists(stop + ".started") && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(os::FileExists(stop + ".started")) << writer.Output();
    int made = 0;
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE("backup " + std::to_string(n));
        const std::string archive = work.Path() + "/backup" + std::to_string(n) + ".zip";
        try {
            // Called without the command or a host, so what is tested is the picture WriteBackup
            // takes of files that are changing.
            WriteBackup(places.DataFolder, archive);
        } catch (const EBackupBusy& e) {
            EXPECT_FALSE(os::FileExists(archive));
            EXPECT_NE(std::string(e.what()).find("no backup was made"), std::string::npos) << e.what();
            continue;
        }
        ++made;
        const std::string check = work.Path() + "/check" + std::to_string(n);
        ASSERT_TRUE(os::ForceFolders(check));
        try {
            // PrepareRestore serves as the check here: it refuses a backup with damaged or missing
            // tables. Nothing is put in place, as the prepared restore is dropped at once.
            AbandonRestore(PrepareRestore(archive, check, *session));
        } catch (const ERestoreRefused& e) {
            ADD_FAILURE() << "a finished backup does not restore: " << e.Message();
        }
    }
    // The stop file ends the writer's loop; its exit code then also tells whether its own checks
    // passed.
    testsupport::WriteFileText(stop, "");
    EXPECT_EQ(writer.Wait(60), 0) << writer.Output();
    // Without this, six refusals in a row would pass the test with no backup looked at.
    EXPECT_GT(made, 0);
}

}  // namespace
}  // namespace penwick

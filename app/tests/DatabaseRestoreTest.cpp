// The restore command: a backup of the program comes back whole and the
// login runs again; a damaged, foreign, cut, protected or incomplete backup is
// refused with the data folder as it was and the program still usable.
#include "app/tests/DatabaseCommandsFixture.h"

#include "app/rules/Settings.h"
#include "app/rules/DataFolder.h"
#include "platform/os/FaultFileSystem.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace penwick {
namespace {

using apptest::TDatabaseCommandsTest;

// Runs restores against a register that differs from its backup by a known number of rows, so that
// a row count tells which tables are in place: 10000 for the backup's, 10005 for the old ones. The
// command tests answer the dialogs through Restore or by hand and count the login callback in
// reloads, which must run after a success and not after a refusal. The later tests leave the
// command out and drive PrepareRestore, CompleteRestore and RecoverInterruptedRestore themselves,
// with failing syncs, renames done by hand or a child process that loses its power, to see what an
// exchange broken off part way leaves behind.
class DatabaseRestoreTest : public TDatabaseCommandsTest {
protected:
    DatabaseRestoreTest() {
        AddTransactions(10000);
        archive = backups.Path() + "/backup.zip";
        WriteBackup(places.DataFolder, archive);
        // Added after the backup was written, so these rows are in the folder but not in the
        // archive. The prefix "N" keeps their keys apart from the "T" keys of the first 10000.
        AddTransactions(5, "N");
        OpenOnFile();
    }

    // Answers the question and the file dialog, runs the command.
    bool Restore(const std::string& file) {
        // The answers are used in the order of the questions: first the yes to the warning, then
        // the file name.
        dialogs->Answer(ui::mrYes);
        dialogs->AnswerText(file);
        // Stands in for the program's login: it connects to the restored tables again and opens
        // them on the file the checks expect.
        return RestoreDatabaseCommand(host, [this] {
            ++reloads;
            data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
            OpenOnFile();
        });
    }
    // Gives an empty string when no box was shown, so it can be used in a failure message at any
    // time.
    std::string LastBox() const { return dialogs->Boxes.empty() ? std::string() : dialogs->Boxes.back().Text; }

    testsupport::TempDir backups;
    std::string archive;
    apptest::TTestHost host{data};
    int reloads = 0;
};

TEST_F(DatabaseRestoreTest, ABackupReplacesTheTablesKeepsTheOtherFilesAndRunsTheLoginAgain) {
    ASSERT_EQ(TransactionCount(), 10005);
    // The key file is not a table, so its bytes must be the same after the restore.
    const auto keyFile = FolderFiles(Folder()).at(KeyFileName);
    ASSERT_TRUE(Restore(archive));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(TransactionCount(), 10000);
    EXPECT_EQ(LastBox(), RestoreFinished);
    // The question is a box too, and the first one; the message that the restore is done comes
    // last.
    EXPECT_EQ(dialogs->Boxes.front().Text, RestoreQuestion);
    EXPECT_EQ(FolderFiles(Folder()).at(KeyFileName), keyFile);
    // These folders beside the data folder are used on the way, and none may be left after a
    // finished restore.
    for (const char* side : {".restoring", ".restored", ".replaced"})
        EXPECT_FALSE(os::FolderExists(Folder() + side)) << side;
    EXPECT_TRUE(host.TimerRunning);
    EXPECT_EQ(VerifyFindings(data.PWDB, "register"), "");
}

TEST_F(DatabaseRestoreTest, NoOrCancelLeavesEverythingAsItWas) {
    dialogs->Answer(ui::mrNo);
    EXPECT_FALSE(RestoreDatabaseCommand(host, [this] { ++reloads; }));
    dialogs->Answer(ui::mrYes);
    dialogs->Answer(ui::mrCancel);
    EXPECT_FALSE(RestoreDatabaseCommand(host, [this] { ++reloads; }));
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(TransactionCount(), 10005);
    EXPECT_TRUE(host.TimerRunning);
    // Two runs but one file request: the No of the first run ends it before the file dialog opens.
    ASSERT_EQ(dialogs->FileRequests.size(), 1u);
    EXPECT_EQ(dialogs->FileRequests[0].Title, "Restore Database From File");
    EXPECT_EQ(dialogs->FileRequests[0].FileName, "*.zip");
}

// Each bad backup is made from the good one by a Python script (src, dst).
TEST_F(DatabaseRestoreTest, BadBackupsAreRefusedWithTheDataFolderUntouched) {
    // says is text the message must contain. "damaged entry" flips 64 bytes in the middle of the
    // largest entry's packed data, found past the 30 bytes of the fixed local header and the name.
    // "cut archive" keeps six tenths of the bytes and so loses the directory at the end. "damaged
    // table" packs its changed bytes anew, so the archive's checksums are right and the fault
    // shows only when the tables themselves are checked. The fixed seed gives the garbage file the
    // same bytes in each run.
    const struct { const char* what; const char* script; const char* says; } cases[] = {
        {"damaged entry",
         "import sys,zipfile\n"
         "z=zipfile.ZipFile(sys.argv[1]); i=max(z.infolist(), key=lambda i:i.compress_size)\n"
         "b=bytearray(open(sys.argv[1],'rb').read()); p=i.header_offset+30+len(i.filename)+i.compress_size//2\n"
         "for k in range(64): b[p+k]^=0x5A\n"
         "open(sys.argv[2],'wb').write(b)\n",
         "cannot be read"},
        {"garbage table file",
         "import sys,shutil,zipfile,random\nshutil.copy(sys.argv[1],sys.argv[2])\nrandom.seed(7)\n"
         "zipfile.ZipFile(sys.argv[2],'a').writestr('foreign.dat',bytes(random.randrange(256) for _ in range(4096)))\n",
         "\"foreign.dat\" of the backup is not a table"},
        {"cut archive",
         "import sys\nb=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(b[:len(b)*6//10])\n",
         "damaged"},
        {"missing table",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1]); o=zipfile.ZipFile(sys.argv[2],'w')\n"
         "[o.writestr(i, z.read(i)) for i in z.infolist() if not i.filename.startswith('memo.')]\no.close()\n",
         "memo"},
        {"damaged table",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1]); o=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED)\n"
         "for i in z.infolist():\n"
         "  d=bytearray(z.read(i))\n"
         "  if i.filename=='register.dat': d[len(d)//2:len(d)//2+4096]=bytes(4096)\n"
         "  if i.filename=='register.idx': d=d[:len(d)//3]\n"
         "  o.writestr(i.filename, bytes(d))\n"
         "o.close()\n",
         "register"},
        {"empty archive", "import sys,zipfile\nzipfile.ZipFile(sys.argv[2],'w').close()\n", "no tables"},
    };
    // Taken once before the loop: every case must leave the folder byte for byte like this, so the
    // next one starts from the same state.
    const auto before = FolderFiles(Folder());
    for (const auto& c : cases) {
        const std::string bad = backups.Path() + "/bad.zip";
        // The cases share one file name; removing it first keeps the archive of the case before
        // from being tested again.
        os::FileSystem().Remove(bad);
        const auto r = testsupport::RunCommand("python3 -c " + testsupport::ShellQuote(c.script) + " " +
                                               testsupport::ShellQuote(archive) + " " + testsupport::ShellQuote(bad));
        ASSERT_EQ(r.exitCode, 0) << c.what << r.output;
        EXPECT_FALSE(Restore(bad)) << c.what;
        // The tables are open again below without the login having run, so the command itself
        // brought them back.
        EXPECT_EQ(reloads, 0) << c.what;
        EXPECT_NE(LastBox().find("was not restored"), std::string::npos) << c.what << ": " << LastBox();
        EXPECT_NE(LastBox().find(c.says), std::string::npos) << c.what << ": " << LastBox();
        EXPECT_EQ(dialogs->Boxes.back().Type, ui::mtError) << c.what;
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print the contents of whole table files
        // on a difference.
        EXPECT_TRUE(FolderFiles(Folder()) == before) << c.what;
        EXPECT_FALSE(os::FolderExists(Folder() + ".restoring")) << c.what;
        EXPECT_FALSE(os::FileExists(Folder() + "/../evil.dat")) << c.what;
        EXPECT_TRUE(data.tblUser.Active()) << c.what;
        EXPECT_EQ(data.FileID(), file) << c.what;
        EXPECT_EQ(TransactionCount(), 10005) << c.what;
        EXPECT_TRUE(host.TimerRunning) << c.what;
    }
}

// An archive of the data folder as a whole (the key and lock files, a
// subfolder, names that lead outside) restores its table files and leaves the
// rest in the archive; a table without its index file comes back with one
// built from its records.
TEST_F(DatabaseRestoreTest, TheTableFilesOfAnArchiveAreRestoredAndTheRestLeftInIt) {
    // The first script adds names that are no table names, among them a foreign key file and table
    // names behind a path. The second leaves out register.idx, which the restore must then build.
    const struct { const char* what; const char* script; } cases[] = {
        {"other entries",
         "import sys,shutil,zipfile\nshutil.copy(sys.argv[1],sys.argv[2])\nz=zipfile.ZipFile(sys.argv[2],'a')\n"
         "z.writestr('readme.txt','hello'); z.writestr('penwick.key','another key'); z.writestr('quarry.lck','x')\n"
         "z.writestr('../evil.dat','x'); z.writestr('sub/register.dat','x'); z.writestr('sub/','')\n"},
        {"no index file",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1]); o=zipfile.ZipFile(sys.argv[2],'w')\n"
         "[o.writestr(i, z.read(i)) for i in z.infolist() if i.filename!='register.idx']\no.close()\n"},
    };
    const auto keyFile = FolderFiles(Folder()).at(KeyFileName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string other = backups.Path() + "/other.zip";
        os::FileSystem().Remove(other);
        const auto r = testsupport::RunCommand("python3 -c " + testsupport::ShellQuote(c.script) + " " +
                                               testsupport::ShellQuote(archive) + " " + testsupport::ShellQuote(other));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The rows give each round something to lose: the first goes from 10010 back to 10000, the
        // second from 10005. The same "Q" keys can be added again because the first restore
        // removed them.
        AddTransactions(5, "Q");
        ASSERT_TRUE(Restore(other)) << LastBox();
        EXPECT_EQ(LastBox(), RestoreFinished);
        EXPECT_EQ(TransactionCount(), 10000);
        // The first archive carries a penwick.key with other content; the folder's own must stay.
        EXPECT_EQ(FolderFiles(Folder()).at(KeyFileName), keyFile);
        EXPECT_FALSE(os::FileExists(Folder() + "/readme.txt"));
        EXPECT_FALSE(os::FileExists(Folder() + "/../evil.dat"));
        EXPECT_FALSE(os::FolderExists(Folder() + "/sub"));
        EXPECT_TRUE(os::FileExists(Folder() + "/register.idx"));
        // An index file that is merely there is not enough; it has to agree with the records.
        EXPECT_EQ(VerifyFindings(data.PWDB, "register"), "");
    }
}

TEST_F(DatabaseRestoreTest, AProtectedBackupAsksOnceSaysAWrongPasswordAndCancelsAtOnce) {
    if (!testsupport::HaveProgram("zip")) GTEST_SKIP() << "zip is not installed";
    testsupport::TempDir out;
    // The backup is unpacked so that zip can pack the same table files again with a password.
    auto r = testsupport::RunCommand("unzip -q " + testsupport::ShellQuote(archive) + " -d " +
                                     testsupport::ShellQuote(out.Path()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string locked = backups.Path() + "/locked.zip";
    // An entry's one check byte lets one wrong password in 256 through to its
    // data: the archive is made again until "wrong" fails every entry's check.
    bool wrongFailsEveryCheck = false;
    // With 20 entries, say, one attempt succeeds with a chance of (255/256)^20, about 92 in 100,
    // so twenty attempts are ample.
    for (int attempt = 0; attempt < 20 && !wrongFailsEveryCheck; ++attempt) {
        // zip adds to an archive that exists, so without the removal the old entries would be
        // updated rather than a new archive made.
        std::remove(locked.c_str());
        r = testsupport::RunCommand("cd " + testsupport::ShellQuote(out.Path()) + " && zip -q -P secret " +
                                    testsupport::ShellQuote(locked) + " *");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // unzip reports this when the password let it into none of the entries; a single entry
        // that passed the check would have been tested.
        wrongFailsEveryCheck =
            testsupport::RunCommand("unzip -t -P wrong " + testsupport::ShellQuote(locked)).output.find(
                "zero files tested") != std::string::npos;
    }
    ASSERT_TRUE(wrongFailsEveryCheck);
    const auto before = FolderFiles(Folder());
    // Returns the password questions since the last call and empties the list, so that the second
    // restore is counted on its own.
    const auto prompts = [this] {
        std::vector<std::string> seen;
        for (const std::string& call : dialogs->Calls)
            if (call.starts_with("PasswordQuery ")) seen.push_back(call);
        dialogs->Calls.clear();
        return seen;
    };
    // A wrong password is said to be wrong; one cancel ends the restore.
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(locked);
    dialogs->AnswerText("wrong");
    dialogs->Answer(ui::mrCancel);
    EXPECT_FALSE(RestoreDatabaseCommand(host, [this] { ++reloads; }));
    std::vector<std::string> asked = prompts();
    // Two questions in all: the cancel is not followed by another question for the next entry.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("|Enter password: |"), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find("|The password is wrong. Enter password: |"), std::string::npos) << asked[1];
    EXPECT_NE(LastBox().find("was not restored"), std::string::npos) << LastBox();
    EXPECT_NE(LastBox().find("cancelled"), std::string::npos) << LastBox();
    EXPECT_TRUE(FolderFiles(Folder()) == before);
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(data.tblUser.Active());

    // The right password, given once, opens every entry.
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(locked);
    dialogs->AnswerText("secret");
    EXPECT_TRUE(RestoreDatabaseCommand(host, [this] {
        ++reloads;
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
        OpenOnFile();
    })) << LastBox();
    // One question for an archive of many entries: the password is kept for the rest once it has
    // fitted.
    EXPECT_EQ(prompts().size(), 1u);
    EXPECT_EQ(TransactionCount(), 10000);
}

// The restore exchanges the tables inside the data folder: a folder that is a
// link (to another disk), a mount point or shared by a group stays what it
// is, with every file that is not a table, and holds the restored tables.
TEST_F(DatabaseRestoreTest, TheDataFolderItselfStaysALinkAMountOrGroupShared) {
    const std::string elsewhere = backups.Path() + "/elsewhere";
    // make turns the plain data folder into the kind named by what, and undo turns it back. The
    // cases run in this order on one folder, so what one leaves is what the next starts with.
    const struct {
        const char* what;
        std::function<bool()> make;  // false: cannot be made here, skipped
        std::function<void()> undo;  // the plain data folder again, with what it holds
    } cases[] = {
        {"link",
         [&] {
             return testsupport::RunCommand("mv " + testsupport::ShellQuote(Folder()) + " " +
                                            testsupport::ShellQuote(elsewhere) + " && ln -s " +
                                            testsupport::ShellQuote(elsewhere) + " " + testsupport::ShellQuote(Folder()))
                        .exitCode == 0;
         },
         [&] {
             testsupport::RunCommand("rm " + testsupport::ShellQuote(Folder()) + " && mv " +
                                     testsupport::ShellQuote(elsewhere) + " " + testsupport::ShellQuote(Folder()));
         }},
        {"group-shared",
         [&] {
             // The leading 2 of 2775 is the set-group-ID bit: files made in the folder get its
             // group. The check of register.dat's group further down relies on that. This case has
             // nothing to undo, so the group stays for the next one.
             return testsupport::RunCommand("chgrp -R daemon " + testsupport::ShellQuote(Folder()) + " && chmod 2775 " +
                                            testsupport::ShellQuote(Folder()))
                        .exitCode == 0;
         },
         [] {}},
        {"mount point",
         [&] {
             // A tmpfs over the data folder, in a mount namespace of this
             // test process only.
             if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
             // A new namespace may still share mount events with the old one. Making the whole
             // tree private first stops the tmpfs from showing up outside.
             if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
             const std::string q = testsupport::ShellQuote(Folder()), keep = testsupport::ShellQuote(elsewhere);
             // The mount hides the folder's files, so they are copied aside first and copied into
             // the tmpfs after it.
             return testsupport::RunCommand("cp -a " + q + " " + keep + " && mount -t tmpfs none " + q + " && cp -a " +
                                            keep + "/. " + q)
                        .exitCode == 0;
         },
         [&] { ::umount2(Folder().c_str(), MNT_DETACH); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is moved or mounted over next, which must not happen under open tables.
        data.Disconnect();
        // A folder left here by an earlier case would make mv put the data folder inside it
        // instead of giving it this name.
        testsupport::RunCommand("rm -rf " + testsupport::ShellQuote(elsewhere));
        if (!c.make()) {
            std::printf("skipped: a data folder that is a %s cannot be made here\n", c.what);
            // The next case begins with a disconnect, so the connection is made again even when
            // this one is skipped.
            data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
            continue;
        }
        testsupport::WriteFileText(Folder() + "/notes.txt", "kept");
        os::TFileStat before, link;
        // Two looks at one path: with true a link is followed to the folder it leads to, with
        // false the link itself is described. For the other two kinds both give the same.
        ASSERT_TRUE(os::FileSystem().Stat(Folder(), before, true));
        ASSERT_TRUE(os::FileSystem().Stat(Folder(), link, false));
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
        OpenOnFile();
        // The three extra rows make sure the folder differs from the backup, also after an earlier
        // case has already restored it to 10000.
        AddTransactions(3, "M");
        const int count = TransactionCount();
        ASSERT_TRUE(Restore(archive)) << LastBox();
        EXPECT_EQ(TransactionCount(), 10000);
        EXPECT_LT(TransactionCount(), count);
        os::TFileStat after, linkAfter, table;
        ASSERT_TRUE(os::FileSystem().Stat(Folder(), after, true));
        ASSERT_TRUE(os::FileSystem().Stat(Folder(), linkAfter, false));
        EXPECT_EQ(linkAfter.Kind, link.Kind);
        // The same inode on the same device means the folder was not exchanged for another one;
        // only what lies inside it has changed.
        EXPECT_EQ(after.Inode, before.Inode);
        EXPECT_EQ(after.Device, before.Device);
        EXPECT_EQ(after.Mode, before.Mode);
        EXPECT_EQ(after.Group, before.Group);
        ASSERT_TRUE(os::FileSystem().Stat(Folder() + "/register.dat", table, false));
        EXPECT_EQ(table.Group, before.Group);
        EXPECT_TRUE(os::FileExists(Folder() + "/notes.txt"));
        EXPECT_TRUE(os::FileExists(Folder() + "/" + KeyFileName));
        // Stat without following links also finds a leftover file or dangling link, which a check
        // for folders would pass over.
        for (const char* side : {".restoring", ".restored", ".replaced"})
            EXPECT_FALSE(os::FileSystem().Stat(Folder() + side, table, false) && table.Kind != os::TFileKind::Missing)
                << side;
        EXPECT_EQ(VerifyFindings(data.PWDB, "register"), "");
        // Closes the tables before undo moves or unmounts the folder they lie in.
        data.Disconnect();
        c.undo();
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
    }
}

// Each sync of the exchange counts: one that fails fails the restore, and the
// data folder keeps its old tables.
TEST_F(DatabaseRestoreTest, AFailedSyncFailsTheRestoreAndKeepsTheOldTables) {
    // Files and folders are synced separately, and a failure of either has to stop the restore.
    for (const os::TFaultOp op : {os::TFaultOp::Sync, os::TFaultOp::SyncFolder}) {
        SCOPED_TRACE(op == os::TFaultOp::Sync ? "file sync" : "folder sync");
        data.Disconnect();
        // Prepared before the faults begin, so that the first sync counted is one of the exchange
        // and not one of the preparation.
        const TPreparedRestore prepared = PrepareRestore(archive, places.DataFolder, *session);
        {
            // The block ends the fault scope before the tables are opened again, so the checks
            // below use the ordinary file system.
            os::TFaultFileSystemScope fs;
            fs->FailNth(op, 1);
            EXPECT_THROW(CompleteRestore(prepared), ERestoreSwapFailed);
        }
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
        // 10005 rows are the old tables; 10000 would mean that the restore took effect although it
        // failed.
        EXPECT_EQ(TransactionCount(), 10005);
        EXPECT_FALSE(os::FolderExists(Folder() + ".restoring"));
    }
}

TEST_F(DatabaseRestoreTest, AnInterruptedSwapIsFinishedOrUndoneAtTheNextStart) {
    data.Disconnect();
    const std::string restored = Folder() + ".restored", replaced = Folder() + ".replaced";
    // Killed between the two renames: the data folder is missing.
    TPreparedRestore prepared = PrepareRestore(archive, places.DataFolder, *session);
    // PrepareRestore leaves the checked tables in ".restoring". The two renames build by hand the
    // state of a swap stopped half way: new tables in ".restored", old ones in ".replaced",
    // nothing under the folder's own name.
    ASSERT_TRUE(os::FileSystem().Rename(Folder() + ".restoring", restored, false));
    ASSERT_TRUE(os::FileSystem().Rename(Folder(), replaced, false));
    RecoverInterruptedRestore(places.DataFolder);
    EXPECT_TRUE(os::FolderExists(Folder()));
    EXPECT_FALSE(os::FolderExists(restored));
    EXPECT_FALSE(os::FolderExists(replaced));
    data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
    // With both side folders there the swap is carried forward, so the backup's 10000 rows are in
    // place.
    EXPECT_EQ(TransactionCount(), 10000);
    data.Disconnect();

    // Killed before the data folder was renamed: the old tables stay.
    prepared = PrepareRestore(archive, places.DataFolder, *session);
    // This time the data folder keeps its name. ".restored" alone is not enough to go forward, so
    // it is removed and the tables in use are left alone.
    ASSERT_TRUE(os::FileSystem().Rename(Folder() + ".restoring", restored, false));
    RecoverInterruptedRestore(places.DataFolder);
    EXPECT_FALSE(os::FolderExists(restored));
    EXPECT_TRUE(os::FolderExists(Folder()));
}

// The files of the data folder whose names end with ending.
std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& ending) {
    std::vector<os::TFolderEntry> entries;
    std::vector<std::string> names;
    if (!os::FileSystem().ListFolder(folder, entries)) return names;
    for (const os::TFolderEntry& entry : entries)
        if (entry.Name.ends_with(ending)) names.push_back(entry.Name);
    // ListFolder promises no order here, and the callers compare the lists as vectors, so they are
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(DatabaseRestoreTest, ARestoreKilledPartWayIsSettledBeforeTheTablesAreListedOrBackedUp) {
    data.Disconnect();
    const std::vector<std::string> tables = FilesEndingWith(Folder(), ".dat");
    // Makes sure the list compared in the loop holds real tables; an empty one would match an
    // empty folder.
    ASSERT_GT(tables.size(), 5u);
    int unsettled = 0;
    // Moves the power cut one write or sync further each round, so that the exchange is broken off
    // at one step after another. The loop ends with the first round that gets through without a
    // cut; 400 is just a bound.
    for (int n = 1; n <= 400; ++n) {
        SCOPED_TRACE("power cut at write or sync " + std::to_string(n));
        const TPreparedRestore prepared = PrepareRestore(archive, places.DataFolder, *session);
        // The exchange runs in a process of its own, which the power cut ends.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must not return into the test runner, so it leaves through _exit, which also
        // runs no destructors of the parent's objects. Its code is 1 if the power went off and 0
        // if the exchange got through. Exceptions are dropped because calls after the cut are
        // expected to fail.
        if (child == 0) {
            os::TFaultFileSystemScope fs;
            fs->CutPowerAtNth(n);
            try {
                CompleteRestore(prepared);
            } catch (...) {
            }
            ::_exit(fs->PowerIsOff() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, and the 0 or 1 read below would mean
        // nothing.
        ASSERT_TRUE(WIFEXITED(status));
        // A ".swap" file shows that the cut fell in the middle of the exchange. Counting these
        // rounds proves at the end that the recovery had something to settle.
        if (!FilesEndingWith(Folder(), ".swap").empty()) ++unsettled;
        // What a program does at start: every table is whole again before
        // any listing of the folder sees it, and a backup holds them all.
        RecoverInterruptedRestore(places.DataFolder);
        EXPECT_EQ(FilesEndingWith(Folder(), ".swap"), std::vector<std::string>{});
        // The names must be complete whether the recovery went back to the old tables or on to the
        // new ones.
        EXPECT_EQ(FilesEndingWith(Folder(), ".dat"), tables);
        // Drops what is left of this preparation before the next round prepares the same archive
        // again.
        AbandonRestore(prepared);
        if (WEXITSTATUS(status) == 0) break;
    }
    EXPECT_GT(unsettled, 0);
    data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
    // The round without a cut completed its exchange, so the rows are those of the backup.
    EXPECT_EQ(TransactionCount(), 10000);
}

TEST_F(DatabaseRestoreTest, ABackupSettlesAnExchangeAKilledRestoreLeft) {
    data.Disconnect();
    const std::vector<std::string> tables = FilesEndingWith(Folder(), ".dat");
    for (int n = 1; n <= 400; ++n) {
        const TPreparedRestore prepared = PrepareRestore(archive, places.DataFolder, *session);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            os::TFaultFileSystemScope fs;
            fs->CutPowerAtNth(n);
            try {
                CompleteRestore(prepared);
            } catch (...) {
            }
            ::_exit(fs->PowerIsOff() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Removes just the prepared folder. The recovery is left out on purpose of the test: a
        // broken exchange has to stay for WriteBackup to find.
        os::RemoveFolderTree(Folder() + ".restoring");
        if (WEXITSTATUS(status) == 0) break;
        // Cuts that leave every table under its own name are passed over; the test looks for one
        // that has a ".dat" file missing.
        if (FilesEndingWith(Folder(), ".dat") == tables) continue;
        // A table is away part way through its exchange: the backup puts it
        // back (or forward) first and holds every table.
        SCOPED_TRACE("power cut at write or sync " + std::to_string(n));
        const std::string picture = backups.Path() + "/picture" + std::to_string(n) + ".zip";
        // No recovery has been called before this, so the tables can be complete below only if
        // WriteBackup settled the exchange itself.
        WriteBackup(places.DataFolder, picture);
        EXPECT_EQ(FilesEndingWith(Folder(), ".dat"), tables);
        EXPECT_EQ(FilesEndingWith(Folder(), ".swap"), std::vector<std::string>{});
        // One such cut is enough, and the loop ends with it.
        return;
    }
    GTEST_SKIP() << "no power cut left a table away";
}

// Writes the restore fuzz program's seed: a backup of a fresh register whose
// tables carry that program's table password.
TEST(RestoreSeedTest, DISABLED_WriteSeedBackups) {
    const char* out = std::getenv("QUARRY_SEED_DIR");
    // The seed is written only when a folder for it is named, so running the disabled tests
    // without one does no harm.
    if (out == nullptr) GTEST_SKIP() << "QUARRY_SEED_DIR names no folder";
    testsupport::TempDir dir;
    quarry::DefaultSession()->SetPrivateDir(dir.Path());
    const std::string folder = dir.Path() + "/data";
    ASSERT_TRUE(os::ForceFolders(folder));
    ASSERT_TRUE(PrepareDataFolder(*quarry::DefaultSession(), folder, "restore-fuzz"));
    WriteBackup(folder, std::string(out) + "/register.zip");
    // The default session has its private folder inside dir, so it is shut down before dir goes
    // out of scope and is removed.
    quarry::FinalizeQuarryComponents();
}

}  // namespace
}  // namespace penwick

/*
 * Runs TSatchel end to end on archives in temporary folders and compares the outcome with unzip,
 * 7-Zip, zip and Python, each where it is installed. The helpers make a repeatable file tree, pack
 * it, unpack it and compare two trees, so most round trips are a few calls. The usual order is
 * name, password and format settings before OpenArchive, BaseDir before adding or extracting, and
 * CloseArchive before another program reads the file. Failures, progress and prompts reach the
 * tests through handlers or a headless Ui, which also serve to cancel, change folders or kill the
 * process at a chosen moment. The crash test needs two halves: a disabled test that dies in a
 * child process, and a parent that inspects what it left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ArchiveTestHelpers.h"
#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "tests/support/TestSupport.h"

using namespace archive;
using namespace archivetest;
using testsupport::HaveProgram;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using testsupport::WriteFileText;

namespace {

// The names are spelled as UTF-8 bytes. A \x escape takes in every hex digit that follows; here a
// space and a "u" end it, but a letter from a to f in that place would be swallowed.
const char* kCafe = "caf\xC3\xA9 menu.txt";      // in the OEM code page
const char* kZhe = "\xD0\x96urnal data.dat";      // outside it: stored as UTF-8

std::vector<uint8_t> Pseudo(size_t n, uint32_t seed, bool text) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = text ? static_cast<uint8_t>("0123456789,;ABCDEF\n"[(x >> 16) % 19]) : static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// empty, small, 10 MB, names with spaces and letters outside ASCII, a subfolder.
void MakeTree(const std::string& dir) {
    // Creates dir itself along the way, so callers need not. The files get different seeds, so
    // contents swapped between two entries would show up in a comparison.
    ForceDirectories(dir + "/sub folder");
    WriteFileText(dir + "/empty.txt", "");
    WriteFileText(dir + "/small.txt", "small file\n");
    WriteFileBytes(dir + "/big.dat", Pseudo(10 << 20, 7, true));
    WriteFileBytes(dir + "/" + kCafe, Pseudo(5000, 3, false));
    WriteFileBytes(dir + "/sub folder/" + kZhe, Pseudo(70000, 5, true));
}

// Packs the tree below base. The name format and the password are set before the archive is
// opened; an empty password leaves the entries unencrypted.
void CreateArchive(const std::string& zip, const std::string& base, bool unicodeField = false,
                   const std::string& password = "") {
    TSatchel a;
    a.FileName = zip;
    a.UnicodeFilenames = unicodeField;
    a.SetPassword(password);
    a.OpenArchive(fmCreate);
    a.BaseDir = base;
    a.AddFiles("*.*", kDefaultSearchAttr, "");
    a.CloseArchive();
}

// diff -r returns 0 only if both trees have the same names and contents, and it reports files
// found on one side alone. Its output becomes the failure message.
void ExpectSameTree(const std::string& a, const std::string& b) {
    testsupport::CommandResult r = RunCommand("diff -r " + Q(a) + " " + Q(b));
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Any failed entry becomes a test failure naming the file and the native code, and fxaAbort ends
// the run there, so a bad archive gives one clear message.
void ExtractAll(const std::string& zip, const std::string& dest, const std::string& password = "") {
    TSatchel a;
    a.FileName = zip;
    a.SetPassword(password);
    a.OpenArchive(fmOpenRead | fmShareDenyNone);
    a.BaseDir = dest;
    a.OnProcessFileFailure = [](TSCBaseArchiver&, const std::string& f, TSCProcessOperation, int32_t n, int32_t,
                                const std::string& m, TSCAction& act) {
        ADD_FAILURE() << f << ": " << n << " " << m;
        act = fxaAbort;
    };
    a.ExtractFiles("*.*", kDefaultSearchAttr, "");
    a.CloseArchive();
}

}  // namespace

TEST(Satchel, OurArchivesPassUnzip7zAndPython) {
    TempDir t;
    std::string src = t.File("src");
    MakeTree(src);
    // Checks both ways of storing names. Each round and each program unpacks into a folder of its
    // own, so no file from an earlier extraction can hide a missing one or cause an overwrite
    // prompt.
    for (bool unicodeField : {false, true}) {
        std::string zip = t.File(unicodeField ? "u.zip" : "a.zip");
        CreateArchive(zip, src, unicodeField);
        if (HaveProgram("unzip")) {
            RunOk("unzip -tq " + Q(zip));
            std::string out = t.File(unicodeField ? "unzip-u" : "unzip-a");
            RunOk("unzip -q " + Q(zip) + " -d " + Q(out));
            ExpectSameTree(src, out);
        }
        if (!SevenZip().empty()) {
            RunOk(SevenZip() + " t " + Q(zip) + " >/dev/null");
            std::string out = t.File(unicodeField ? "7z-u" : "7z-a");
            RunOk(SevenZip() + " x -bd -o" + Q(out) + " " + Q(zip) + " >/dev/null");
            ExpectSameTree(src, out);
        }
        if (HaveProgram("python3")) {
            // Reads every entry and compares it with the source file of the same name; folder
            // entries only need to exist as folders. The two names outside ASCII are then looked
            // up explicitly, so a wrongly decoded name is reported as such.
            RunOk("python3 -c " + Q("import zipfile,os,sys\n"
                                    "z=zipfile.ZipFile(sys.argv[1])\n"
                                    "assert z.testzip() is None\n"
                                    "for i in z.infolist():\n"
                                    "  p=os.path.join(sys.argv[2],i.filename)\n"
                                    "  if i.is_dir(): assert os.path.isdir(p),p; continue\n"
                                    "  assert open(p,'rb').read()==z.read(i),p\n"
                                    "names=[i.filename for i in z.infolist()]\n"
                                    "assert 'sub folder/\u0416urnal data.dat' in names, names\n"
                                    "assert 'caf\u00e9 menu.txt' in names, names\n") +
                  " " + Q(zip) + " " + Q(src));
        }
    }
}

TEST(Satchel, ReadsArchivesOfZip7zAndPython) {
    TempDir t;
    std::string src = t.File("src");
    MakeTree(src);
    // Pairs of archive name and shell command. %Z stands for the archive path and must occur in
    // each command, because the replace below fails when it is not found.
    std::vector<std::pair<std::string, std::string>> makers;
    if (HaveProgram("zip")) makers.push_back({"zip.zip", "cd " + Q(src) + " && zip -q -r -6 %Z ."});
    if (!SevenZip().empty()) makers.push_back({"7z.zip", "cd " + Q(src) + " && " + SevenZip() + " a -tzip -bd %Z . >/dev/null"});
    if (HaveProgram("python3"))
        makers.push_back({"py.zip", "cd " + Q(src) + " && python3 -c " +
                                        Q("import zipfile,os,sys\n"
                                          "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                          "for r,ds,fs in os.walk('.'):\n"
                                          "  for d in ds: z.write(os.path.join(r,d))\n"
                                          "  for f in fs: z.write(os.path.join(r,f))\n") +
                                        " %Z"});
    for (auto& [name, cmd] : makers) {
        // The archive lies beside src and not in it, so the program does not pack its own output.
        std::string zip = t.File(name);
        std::string c = cmd;
        c.replace(c.find("%Z"), 2, Q(zip));
        RunOk(c);
        std::string out = t.File("out-" + name);
        // The folder is made anew for each maker, so the comparison sees only what this archive
        // delivered.
        ForceDirectories(out);
        ExtractAll(zip, out);
        ExpectSameTree(src, out);
    }
}

// First other programs open an archive encrypted here, then one encrypted by zip is opened here.
// The rest follows a password given at the prompt: how long it is kept, and what happens when none
// is given.
TEST(Satchel, TraditionalEncryptionBothWays) {
    TempDir t;
    std::string src = t.File("src");
    ForceDirectories(src);
    WriteFileBytes(src + "/a.dat", Pseudo(200000, 9, true));
    WriteFileText(src + "/b.txt", "secret text");
    std::string ours = t.File("ours.zip");
    CreateArchive(ours, src, false, "pw");
    if (HaveProgram("unzip")) RunOk("unzip -tq -P pw " + Q(ours));
    if (HaveProgram("python3"))
        RunOk("python3 -c " + Q("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1]);z.setpassword(b'pw')\n"
                                "assert z.testzip() is None\n") +
              " " + Q(ours));
    // What follows needs an archive encrypted by zip, so the test ends here without it.
    if (!HaveProgram("zip")) return;
    std::string theirs = t.File("theirs.zip");
    RunOk("cd " + Q(src) + " && zip -q -P pw " + Q(theirs) + " a.dat b.txt");
    // The password typed at the prompt opens this archive only.
    auto ui = std::make_shared<THeadlessArchiveUi>();
    // The answers are used up in order: "wrong" must be turned down and asked again, then "pw"
    // opens the entry. The empty list checked below proves that both were taken.
    ui->Passwords = {"wrong", "pw"};
    TSatchel a;
    a.Ui = ui;
    a.FileName = theirs;
    a.OpenArchive(fmOpenRead);
    std::string text;
    a.ExtractToString("b.txt", text);
    EXPECT_EQ(text, "secret text");
    EXPECT_EQ(ui->Passwords.size(), 0u);
    // The typed password must not turn into the object's own, or the next archive made with it
    // would be encrypted. The same object therefore creates next.zip, and its entry is checked for
    // the Encrypted flag.
    EXPECT_TRUE(a.Password().empty());
    a.CloseArchive();
    a.FileName = t.File("next.zip");
    a.OpenArchive(fmCreate);
    a.AddFromString("n.txt", "plain");
    a.CloseArchive();
    TSatchel b;
    b.FileName = t.File("next.zip");
    b.OpenArchive(fmOpenRead);
    TSCArchiveItem f;
    ASSERT_TRUE(b.FindFirst("n.txt", f));
    EXPECT_FALSE(f.Encrypted);
    b.CloseArchive();
    // Reopening the first archive asks again; Cancel skips the entry and leaves no file.
    TSatchel c;
    c.FileName = theirs;
    // A headless Ui without any passwords plays the user who presses Cancel.
    c.Ui = std::make_shared<THeadlessArchiveUi>();
    c.OpenArchive(fmOpenRead);
    std::string out = t.File("skipped");
    ForceDirectories(out);
    c.BaseDir = out;
    c.ExtractFiles("b.txt", kDefaultSearchAttr, "");
    EXPECT_FALSE(FileExists(out + "/b.txt"));
    // An empty listing also rules out a temporary file under another name.
    EXPECT_TRUE(ListFolder(out).empty());
}

TEST(Satchel, HostileNamesAndLinksStayInsideTheTarget) {
    if (!HaveProgram("python3")) GTEST_SKIP();
    TempDir t;
    std::string zip = t.File("evil.zip");
    // Python cuts an entry name at a NUL byte, so the name is written with '#' and patched
    // afterwards. One byte replaces one byte in both the local header and the directory, so all
    // lengths and offsets stay right. For "sym" the upper half of external_attr holds the Unix
    // mode of a symbolic link, and the data is the link's target.
    RunOk("python3 -c " + Q("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                            "for n in ['../up.txt','/abs.txt','a/../../x.txt','ok/fine.txt','link/in.txt','..#/nul.txt']:\n"
                            "  z.writestr(n,'data')\n"
                            "i=zipfile.ZipInfo('sym'); i.create_system=3; i.external_attr=(0o120777<<16)\n"
                            "z.writestr(i,'/etc/passwd')\n"
                            "z.close()\n"
                            "b=open(sys.argv[1],'rb').read().replace(b'..#/',b'..\\x00/')\n"
                            "open(sys.argv[1],'wb').write(b)\n") +
          " " + Q(zip));
    std::string target = t.File("target");
    ForceDirectories(target);
    ForceDirectories(t.File("outside"));
    // The link sits in the target before the run, so "link/in.txt" has a harmless name and yet
    // would end up in the outside folder.
    ASSERT_EQ(::symlink(t.File("outside").c_str(), (target + "/link").c_str()), 0);
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmOpenRead);
    a.BaseDir = target;
    std::vector<std::string> refused;
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string& f, TSCProcessOperation, int32_t n, int32_t,
                                 const std::string&, TSCAction& act) {
        EXPECT_EQ(n, kNativeUnsafeEntryName) << f;
        refused.push_back(f);
        // fxaIgnore carries on with the next entry, so one run meets all seven names.
        act = fxaIgnore;
    };
    a.ExtractFiles("*.*", kDefaultSearchAttr, "");
    // Six of the seven entries are refused, in archive order; "a/../../x.txt" goes one folder down
    // and two up, so it too leaves the target. The length 11 is needed because a plain literal
    // would stop at the NUL.
    EXPECT_EQ(refused, (std::vector<std::string>{"../up.txt", "/abs.txt", "a/../../x.txt", "link/in.txt",
                                                 std::string("..\0/nul.txt", 11), "sym"}));
    EXPECT_TRUE(FileExists(target + "/ok/fine.txt"));
    // Looks at the name itself without following it, so a link would be noticed whatever it points
    // to.
    EXPECT_FALSE(PathExistsNoFollow(target + "/sym"));
    EXPECT_TRUE(ListFolder(t.File("outside")).empty());
    // This is where "../up.txt" would have landed, one level above the target.
    EXPECT_FALSE(FileExists(t.File("up.txt")));
}

// Entries that follow into the folder of the one before are written through
// the folder already reached: a link put in its place meanwhile is not taken.
TEST(Satchel, FolderSwappedForALinkDuringARunIsNotFollowed) {
    TempDir t;
    std::string zip = t.File("a.zip");
    {
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmCreate);
        // The entry in b makes the run leave folder a and come back, and a/4.txt then follows
        // directly on a/3.txt, which is the case where the folder is still held.
        for (const char* n : {"a/1.txt", "b/2.txt", "a/3.txt", "a/4.txt"}) a.AddFromString(n, n);
        a.CloseArchive();
    }
    std::string target = t.File("target");
    ForceDirectories(target);
    ForceDirectories(t.File("outside"));
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmOpenRead);
    a.BaseDir = target;
    // Called before the entry is written, which leaves room to exchange the folder. The ASSERT
    // macros return from this lambda only; the extraction itself goes on.
    a.OnExtractFile = [&](TSCBaseArchiver&, std::string& name, uint32_t&, const std::string&) {
        if (name != "a/4.txt") return;
        ASSERT_EQ(::rename((target + "/a").c_str(), (target + "/moved").c_str()), 0);
        ASSERT_EQ(::symlink(t.File("outside").c_str(), (target + "/a").c_str()), 0);
    };
    // Ignores failures without counting them: what matters for a/4.txt is where it does not
    // appear.
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string&, TSCProcessOperation, int32_t, int32_t,
                                 const std::string&, TSCAction& act) { act = fxaIgnore; };
    a.ExtractFiles("*.*", kDefaultSearchAttr, "");
    EXPECT_TRUE(ListFolder(t.File("outside")).empty());
    EXPECT_TRUE(FileExists(target + "/moved/1.txt"));
    EXPECT_TRUE(FileExists(target + "/moved/3.txt"));
    // The entry must not go into the renamed folder either, so a/4.txt is written nowhere.
    EXPECT_FALSE(FileExists(target + "/moved/4.txt"));
    EXPECT_TRUE(FileExists(target + "/b/2.txt"));
    // A new run walks again and refuses the link.
    std::vector<int32_t> failures;
    // The swap has been made, so the handler is removed before the second run.
    a.OnExtractFile = nullptr;
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string&, TSCProcessOperation, int32_t n, int32_t,
                                 const std::string&, TSCAction& act) {
        failures.push_back(n);
        act = fxaIgnore;
    };
    a.ExtractFiles("a/1.txt", kDefaultSearchAttr, "");
    // One entry was asked for, so exactly one refusal is expected; folder a is now the link.
    EXPECT_EQ(failures, std::vector<int32_t>{kNativeUnsafeEntryName});
    EXPECT_TRUE(ListFolder(t.File("outside")).empty());
}

// The folder held for the entries that follow is dropped once its name leads
// elsewhere: removed, the folder is made again; replaced, the entries go to
// the folder now standing at the name, as a fresh walk would put them.
TEST(Satchel, FolderRemovedOrReplacedDuringARunIsWalkedAgain) {
    // Each round gets its own TempDir, so the folders changed in the first cannot affect the
    // second.
    for (bool replace : {false, true}) {
        TempDir t;
        std::string zip = t.File("a.zip");
        {
            TSatchel a;
            a.FileName = zip;
            a.OpenArchive(fmCreate);
            for (const char* n : {"a/1.txt", "a/2.txt", "a/3.txt"}) a.AddFromString(n, n);
            a.CloseArchive();
        }
        std::string target = t.File("target");
        ForceDirectories(target);
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmOpenRead);
        a.BaseDir = target;
        // Acts before a/2.txt is written, when folder a holds 1.txt alone.
        a.OnExtractFile = [&](TSCBaseArchiver&, std::string& name, uint32_t&, const std::string&) {
            if (name != "a/2.txt") return;
            if (replace) {
                ASSERT_EQ(::rename((target + "/a").c_str(), (target + "/old").c_str()), 0);
                ASSERT_EQ(::mkdir((target + "/a").c_str(), 0700), 0);
            } else {
                // rmdir takes only an empty folder, so the extracted file has to go first.
                ASSERT_EQ(::unlink((target + "/a/1.txt").c_str()), 0);
                ASSERT_EQ(::rmdir((target + "/a").c_str()), 0);
            }
        };
        std::vector<int32_t> failures;
        a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string&, TSCProcessOperation, int32_t n, int32_t,
                                     const std::string&, TSCAction& act) {
            failures.push_back(n);
            act = fxaIgnore;
        };
        a.ExtractFiles("*.*", kDefaultSearchAttr, "");
        // Both changes leave a real folder or nothing at the name, not a link, so no entry may
        // fail.
        EXPECT_TRUE(failures.empty()) << replace << ": " << failures.size();
        EXPECT_TRUE(FileExists(target + "/a/2.txt")) << replace;
        EXPECT_TRUE(FileExists(target + "/a/3.txt")) << replace;
        if (replace) {
            // The folder that was moved away keeps 1.txt and receives nothing more.
            EXPECT_EQ(ListFolder(target + "/old").size(), 1u);
            EXPECT_TRUE(FileExists(target + "/old/1.txt"));
        }
    }
}

TEST(Satchel, FailedExtractionKeepsTheGoodFile) {
    TempDir t;
    std::string zip = t.File("a.zip");
    {
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmCreate);
        a.AddFromString("table.dat", std::string(100000, 'n'));
        a.CloseArchive();
    }
    std::vector<uint8_t> b = ReadFileBytes(zip);
    b[200] ^= 0x55;  // inside the deflated data
    WriteFileBytes(zip, b);
    std::string target = t.File("data");
    ForceDirectories(target);
    // The file already stands under the name of the damaged entry, so an extraction that wrote
    // straight over it would destroy it.
    WriteFileText(target + "/table.dat", "the good old table");
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmOpenRead);
    a.BaseDir = target;
    // Starts at 0, so a run that never reports a failure does not pass the check below.
    int native = 0;
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string&, TSCProcessOperation, int32_t n, int32_t,
                                 const std::string&, TSCAction& act) {
        native = n;
        act = fxaIgnore;
    };
    a.ExtractFiles("*.*", kDefaultSearchAttr, "");
    EXPECT_EQ(native, 8);
    EXPECT_EQ(ReadFileBytes(target + "/table.dat"), ReadFileBytes(target + "/table.dat"));
    std::vector<uint8_t> kept = ReadFileBytes(target + "/table.dat");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the good old table");
    EXPECT_EQ(ListFolder(target).size(), 1u);  // no temporary file left
}

TEST(Satchel, FailedBackupIsReportedAndLeavesNoArchive) {
    TempDir t;
    std::string src = t.File("data");
    ForceDirectories(src);
    WriteFileText(src + "/a.dat", "a");
    WriteFileText(src + "/b.dat", "b");
    // Both answers must end alike: EndUpdate throws and no archive remains, even when the user
    // chose to ignore the missing file.
    for (TFailureAnswer answer : {TFailureAnswer::Abort, TFailureAnswer::Ignore}) {
        std::string zip = t.File("backup.zip");
        TSatchel a;
        auto ui = std::make_shared<THeadlessArchiveUi>();
        // One answer is enough, as a single file fails in each round.
        ui->FailureAnswers = {answer};
        a.Ui = ui;
        a.FileName = zip;
        a.OpenArchive(fmCreate);
        a.BaseDir = src;
        // Inside the transaction AddFiles only notes the files; they are read in EndUpdate. That
        // leaves a gap in which b.dat can be deleted.
        a.BeginUpdate();
        a.AddFiles("*.dat", kDefaultSearchAttr, "");
        DeleteFileName(src + "/b.dat");  // the file vanishes before it is stored
        EXPECT_THROW(a.EndUpdate(), ESCException);
        a.CloseArchive();
        EXPECT_FALSE(FileExists(zip));
        // Puts the file back for the second round.
        WriteFileText(src + "/b.dat", "b");
    }
}

TEST(Satchel, CancelledChangeLeavesArchiveAndDirectoryAsTheyWere) {
    TempDir t;
    std::string zip = t.File("a.zip");
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmCreate);
    a.AddFromString("one.txt", "1");
    a.AddFromString("two.txt", "2");
    std::vector<uint8_t> before = ReadFileBytes(zip);
    // Cancels at the first phase, before any data is processed.
    a.OnOverallProgress = [](TSCBaseArchiver&, double, TSCProcessOperation, TSCProgressPhase phase, bool& cancel) {
        if (phase == ppStart) cancel = true;
    };
    EXPECT_THROW(a.DeleteFiles("one.txt", kDefaultSearchAttr, ""), EArchiveNotWritten);
    // The delete has to be undone in the open object too; a mark left on one.txt would be carried
    // out by the next change.
    EXPECT_EQ(a.FileCount(), 2);
    // While the handler is set it would cancel the following addition as well.
    a.OnOverallProgress = nullptr;
    a.AddFromString("three.txt", "3");  // the next commit must not carry out the cancelled delete
    EXPECT_EQ(a.FileCount(), 3);
    std::string text;
    a.ExtractToString("one.txt", text);
    EXPECT_EQ(text, "1");
    a.CloseArchive();
    // The file has to differ by now, because three.txt was really written.
    EXPECT_NE(ReadFileBytes(zip), before);
}

TEST(Satchel, UpdatesDeletesRenamesAndPartialReads) {
    TempDir t;
    std::string zip = t.File("a.zip");
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmCreate);
    a.BeginUpdate();
    // Entry i holds 1000 + i copies of one letter, so f2.txt has 1002 times 'c' and f3.txt 1003
    // times 'd'. Length and letter together tell which entry was read.
    for (int i = 0; i < 5; ++i) a.AddFromString("dir/f" + std::to_string(i) + ".txt", std::string(1000 + i, 'a' + i));
    a.EndUpdate();
    a.AddFromString("dir/f0.txt", "replaced first entry");
    a.DeleteFiles("dir/f4.txt", kDefaultSearchAttr, "");
    a.RenameFile("dir/f2.txt", "dir/renamed.txt");
    // Adding under an existing name replaces the entry, and renaming keeps the number; only the
    // delete counts, so five become four.
    EXPECT_EQ(a.FileCount(), 4);
    char buf[5];
    // buf holds five bytes and gets no terminator, so the string below is built with an explicit
    // length.
    a.ExtractToBuffer("dir/f3.txt", buf, 5, 10);
    EXPECT_EQ(std::string(buf, 5), "ddddd");
    std::string text;
    a.ExtractToString("dir/f0.txt", text);
    EXPECT_EQ(text, "replaced first entry");
    // Names are found regardless of case, here under the name given by the rename.
    a.ExtractToString("DIR/RENAMED.TXT", text);
    EXPECT_EQ(text, std::string(1002, 'c'));
    TSCArchiveItem f;
    std::vector<std::string> names;
    for (bool ok = a.FindFirst("*.*", f, kDefaultSearchAttr, ""); ok; ok = a.FindNext(f))
        names.push_back(f.StoredPath + f.FileName);
    // Replaced and renamed entries keep their place in the directory instead of moving to the end.
    EXPECT_EQ(names, (std::vector<std::string>{"dir/f0.txt", "dir/f1.txt", "dir/renamed.txt", "dir/f3.txt"}));
    a.CloseArchive();
    if (HaveProgram("unzip")) RunOk("unzip -tq " + Q(zip));
    // An archive created and closed empty holds only the end record.
    TSatchel e;
    e.FileName = t.File("empty.zip");
    e.OpenArchive(fmCreate);
    e.CloseArchive();
    // An end record without a comment takes 22 bytes: a signature of 4, four 2-byte numbers, two
    // 4-byte numbers and a 2-byte comment length.
    EXPECT_EQ(ReadFileBytes(t.File("empty.zip")).size(), 22u);
}

TEST(Satchel, RepairKeepsIntactEntriesOnly) {
    TempDir t;
    std::string zip = t.File("a.zip");
    {
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmCreate);
        a.BeginUpdate();
        a.AddFromString("good1.txt", std::string(5000, 'g'));
        a.AddFromString("bad.txt", std::string(5000, 'b'));
        a.AddFromString("good2.txt", std::string(5000, 'h'));
        a.EndUpdate();
        a.CloseArchive();
    }
    std::vector<uint8_t> b = ReadFileBytes(zip);
    // Opens the archive at a lower level only to learn its offsets. The bytes to damage are
    // changed in b, the copy read before. The settings are passed by address, so they are declared
    // ahead of dm and outlive it.
    TFileStream fs(zip, fmOpenRead);
    TDirManagerSettings s;
    TSCDirManager dm(&fs, false, &s);
    dm.LoadDir();
    // Steps over the 30 fixed bytes of the local header and the 7 letters of "bad.txt", then 3
    // bytes into the data. This holds as long as the header has no extra field; a longer entry
    // name would need another number.
    int64_t badData = dm.CDir.ItemsPtr(1).LocalHeaderOffset() + 30 + 7 + 3;
    int64_t dirStart = dm.CentralDirOffset;
    b[badData] ^= 0xFF;
    // Ten bytes are less than the fixed part of one directory record, so the repair cannot take
    // any entry from there and has to work from the local headers.
    b.resize(static_cast<size_t>(dirStart) + 10);  // the directory is gone too
    WriteFileBytes(zip, b);
    TSatchel r;
    r.FileName = zip;
    r.RepairArchive();
    r.OpenArchive(fmOpenRead);
    std::vector<std::string> names;
    TSCArchiveItem f;
    for (bool ok = r.FindFirst("*.*", f, kDefaultSearchAttr, ""); ok; ok = r.FindNext(f)) names.push_back(f.FileName);
    // bad.txt is still found by its header but its content is damaged, so it must be dropped,
    // while the entry behind it is kept.
    EXPECT_EQ(names, (std::vector<std::string>{"good1.txt", "good2.txt"}));
    r.CloseArchive();
    if (HaveProgram("unzip")) RunOk("unzip -tq " + Q(zip));
}

// The child half of the crash test: runs an update and kills itself at the
// point named by the environment.
TEST(Satchel, DISABLED_CrashChild) {
    const char* zip = std::getenv("SATCHEL_CRASH_ZIP");
    const char* point = std::getenv("SATCHEL_CRASH_POINT");
    // Without both variables, as when someone runs the disabled tests by hand, it skips instead of
    // killing the process.
    if (!zip || !point) GTEST_SKIP();
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive();
    int events = 0;
    std::string p = point;
    a.OnFileProgress = [&](TSCBaseArchiver&, const std::string&, double, TSCProcessOperation, TSCProgressPhase ph,
                           bool&) {
        // Point "data": the third report while data is processed, so the new content is only
        // partly written.
        if (p == "data" && ph == ppProcess && ++events == 3) ::kill(::getpid(), SIGKILL);
    };
    a.OnOverallProgress = [&](TSCBaseArchiver&, double, TSCProcessOperation, TSCProgressPhase ph, bool&) {
        // Point "end": the final report of the operation. Both handlers are installed in every
        // run, and p decides which one kills.
        if (p == "end" && ph == ppEnd) ::kill(::getpid(), SIGKILL);
    };
    a.SetCompressionMode(0);
    // 8 << 20 = 8388608 bytes of binary noise, enough work for several progress reports.
    std::vector<uint8_t> big = Pseudo(8 << 20, 11, false);
    a.BeginUpdate();
    // The 9 is the length of "new first" without its terminator.
    a.AddFromBuffer("first.txt", "new first", 9);  // replaces the first entry: the whole file is rewritten
    a.AddFromBuffer("big.bin", big.data(), static_cast<int32_t>(big.size()));
    a.EndUpdate();
    ::kill(::getpid(), SIGKILL);
}

TEST(Satchel, KilledUpdateLeavesOldOrNewArchive) {
    TempDir t;
    for (const char* point : {"data", "end"}) {
        // Each point has its own archive, so the second round does not start from what the first
        // one left.
        std::string zip = t.File(std::string(point) + ".zip");
        {
            TSatchel a;
            a.FileName = zip;
            a.OpenArchive(fmCreate);
            a.BeginUpdate();
            a.AddFromString("first.txt", "old first");
            a.AddFromString("second.txt", std::string(100000, 's'));
            a.EndUpdate();
            a.CloseArchive();
        }
        // Runs this test program again with only the child test. The paths travel in the
        // environment, since a test takes no arguments.
        testsupport::CommandResult child =
            testsupport::RunSelf("Satchel.DISABLED_CrashChild", {{"SATCHEL_CRASH_ZIP", zip}, {"SATCHEL_CRASH_POINT", point}});
        EXPECT_NE(child.exitCode, 0) << child.output;  // the child died
        EXPECT_FALSE(child.timedOut);
        TSatchel a;
        a.FileName = zip;
        a.OpenCorruptedArchives = false;
        a.OpenArchive(fmOpenRead);
        // Reads every entry, so damage in second.txt or big.bin is looked for too, not just in the
        // one extracted next.
        a.TestFiles("*.*", kDefaultSearchAttr, "");
        std::string first;
        a.ExtractToString("first.txt", first);
        // Killed during "data", the old archive must stand with its two entries. At "end" the new
        // one must already be in place, with first.txt replaced and big.bin added, which makes
        // three.
        if (std::string(point) == "data") {
            EXPECT_EQ(first, "old first");
            EXPECT_EQ(a.FileCount(), 2);
        } else {
            EXPECT_EQ(first, "new first");
            EXPECT_EQ(a.FileCount(), 3);
        }
        a.CloseArchive();
        if (HaveProgram("unzip")) RunOk("unzip -tq " + Q(zip));
        // Only the archive remains in its folder once the new one is in place;
        // after a crash a stray temporary file may be left, never a broken archive.
    }
}

TEST(Satchel, Zip64AlwaysWritesZip64FieldsOthersAccept) {
    TempDir t;
    std::string zip = t.File("z64.zip");
    TSatchel a;
    // Set before the archive is opened. The entries are tiny, so nothing but this mode calls for
    // the 64-bit fields.
    a.Zip64Mode = zmAlways;
    a.FileName = zip;
    a.OpenArchive(fmCreate);
    a.BeginUpdate();
    a.AddFromString("a.txt", std::string(3000, 'z'));
    a.AddFromString("empty.txt", "");
    a.EndUpdate();
    a.CloseArchive();
    std::vector<uint8_t> b = ReadFileBytes(zip);
    TSCZipLocalHeader lh = DecodeLocalHeader(b.data());
    // The 32-bit fields hold only the escape value; readers must take the true sizes from the
    // extra field.
    EXPECT_EQ(lh.compSize, kEscape32);
    EXPECT_EQ(lh.unCompSize, kEscape32);
    // A 2-byte id, a 2-byte length and two 8-byte sizes make 20. ASSERT stops here if that is
    // wrong, because the next lines read at offsets that depend on it.
    ASSERT_EQ(lh.extraLength, 20);
    EXPECT_EQ(GetU16(b.data() + 30 + lh.nameLength), kZip64ExtraId);
    // The extra field follows the 30 fixed bytes and the name, so for "a.txt" it starts at 35.
    // Skipping id and length gives 39, where the uncompressed size comes first.
    EXPECT_EQ(GetU64(b.data() + 30 + lh.nameLength + 4), 3000u);
    TSatchel r;
    r.FileName = zip;
    r.OpenArchive(fmOpenRead);
    // A reference into the open archive's directory, so it is used only before CloseArchive.
    const TDirItem& it = r.DMHandle()->CDir.ItemsPtr(0);
    EXPECT_EQ(it.CentralDir.compSize, kEscape32);
    EXPECT_EQ(it.CentralDir.relOffsetLH, kEscape32);
    // The raw fields above hold escapes, while this accessor has to return the size resolved from
    // the 64-bit field.
    EXPECT_EQ(it.UncompressedSize(), 3000);
    std::string text;
    r.ExtractToString("a.txt", text);
    EXPECT_EQ(text, std::string(3000, 'z'));
    r.CloseArchive();
    if (HaveProgram("unzip")) RunOk("unzip -tq " + Q(zip));
    if (HaveProgram("python3"))
        RunOk("python3 -c " + Q("import zipfile,sys\nassert zipfile.ZipFile(sys.argv[1]).testzip() is None\n") + " " +
              Q(zip));
    if (!SevenZip().empty()) RunOk(SevenZip() + " t " + Q(zip) + " >/dev/null");
}

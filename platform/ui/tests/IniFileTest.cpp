/*
 * Checks the ini text model, the file stores built on it, and the font and colour values kept in
 * them. The IniDocument tests work on strings alone; the file tests each use their own temporary
 * folder and often compare whole files, because untouched lines must survive byte for byte. Failed
 * writes and power cuts come from a fault file system that is in force only while its scope object
 * lives. Locking is tested with real processes and real open files, since a write has to read,
 * change and replace the file without losing another writer's keys.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/FaultFileSystem.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/IniFile.h"
#include "tests/support/TestSupport.h"

using namespace ui;
using testsupport::TempDir;

namespace {

// Opened in binary so that CR LF pairs reach the comparison unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(IniDocument, ChangesOnlyTheValueAskedFor) {
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    // Everything up to and including "=" is kept and all after it is replaced, so "  Timer = 5000"
    // set to "7" becomes "  Timer =7". An added line takes the line ending the text already uses,
    // and LF when the text is empty.
    const Case cases[] = {
        // Other lines, comments, odd spacing and CR LF endings stay byte for byte.
        {"; comment\r\n[Main]\r\n  Timer = 5000\r\nSort=\"a b\",c\r\n\r\n[Other]\r\nx=1\r\n", "main", "TIMER", "7",
         "; comment\r\n[Main]\r\n  Timer =7\r\nSort=\"a b\",c\r\n\r\n[Other]\r\nx=1\r\n"},
        // A new key goes after the section's last key, before the blank line.
        {"[Main]\na=1\n\n[Other]\nx=1\n", "Main", "b", "2", "[Main]\na=1\nb=2\n\n[Other]\nx=1\n"},
        // A new section at the end; a last line without an ending gets one.
        {"[Main]\na=1", "General", "Template", "Standard", "[Main]\na=1\n[General]\nTemplate=Standard\n"},
        // The value is kept exactly: blanks, quotes, "=", backslashes.
        {"", "General", "Sort", " \"Register.TransDate\" = x\\y ", "[General]\nSort= \"Register.TransDate\" = x\\y \n"},
        // CR and LF inside a value become blanks.
        {"", "S", "k", "one\r\ntwo\nthree", "[S]\nk=one  two three\n"},
        // Stray lines inside a section are kept.
        {"[S]\nnot a key\nk=1\n", "S", "k", "2", "[S]\nnot a key\nk=2\n"},
        // A file saved with a UTF-8 byte-order mark: its first section is found
        // (not written a second time) and the mark stays.
        {"\xEF\xBB\xBF[General]\r\nData=/x\r\n", "General", "Backup", "b",
         "\xEF\xBB\xBF[General]\r\nData=/x\r\nBackup=b\r\n"},
        {"\xEF\xBB\xBF[General]\nData=/x\n", "general", "Data", "/y", "\xEF\xBB\xBF[General]\nData=/y\n"},
    };
    for (const Case& c : cases) {
        TIniDocument d(c.before);
        d.SetValue(c.section, c.key, c.value);
        EXPECT_EQ(d.Text(), c.after) << c.before;
    }
}

TEST(IniDocument, ReadsNamesWithoutCaseAndValuesVerbatim) {
    // A line is split at its first "=", so "k==v=" is key "k" with value "=v=". A line with
    // nothing before "=" or starting with ";" is no key, and neither Value nor Keys reports it.
    TIniDocument d("[Main Grid Font]\nName=Tahoma\nCOLOR=$00000000\n[x]\n=nokey\n;k=comment\nk==v=\n");
    EXPECT_EQ(d.Value("main grid font", "name"), "Tahoma");
    EXPECT_EQ(d.Value("MAIN GRID FONT", "Color"), "$00000000");
    EXPECT_EQ(d.Value("x", "k"), "=v=");
    EXPECT_FALSE(d.Value("x", ";k").has_value());
    EXPECT_FALSE(d.Value("x", "").has_value());
    EXPECT_FALSE(d.Value("nosuch", "Name").has_value());
    EXPECT_EQ(d.Sections(), (std::vector<std::string>{"Main Grid Font", "x"}));
    EXPECT_EQ(d.Keys("x"), (std::vector<std::string>{"k"}));
    // Erasing takes the header and everything up to the next header; the stray lines of the
    // following section stay.
    d.EraseSection("MAIN grid font");
    EXPECT_EQ(d.Text(), "[x]\n=nokey\n;k=comment\nk==v=\n");
}

TEST(IniFile, MissingFileReadsEmptyAndFirstWriteCreatesFolderAndFile) {
    TempDir t;
    TIniFile ini(t.File("a/b/penwick.ini"));
    // Reading must neither fail nor create anything when the file and its folders are absent; the
    // default comes back instead.
    EXPECT_EQ(ini.ReadString("Main", "Printer", "none"), "none");
    EXPECT_FALSE(ini.SectionExists("Main"));
    ini.WriteString("Main", "Printer", "Laser 1");
    EXPECT_EQ(ReadAll(t.File("a/b/penwick.ini")), "[Main]\nPrinter=Laser 1\n");
    EXPECT_TRUE(ini.ValueExists("main", "printer"));
}

// Writes go through the file-system seam: a failing one raises and keeps
// the file as it was.
TEST(IniFile, AFailedWriteRaisesAndKeepsTheFile) {
    TempDir t;
    TIniFile ini(t.File("penwick.ini"));
    ini.WriteString("General", "Timer", "5000");
    // All three steps come before the old file is replaced, so a failure in any of them must leave
    // the old value. The scope is made anew in each round, which restarts the count of calls and
    // lifts the fault before the final read.
    for (os::TFaultOp op : {os::TFaultOp::Write, os::TFaultOp::Sync, os::TFaultOp::Rename}) {
        os::TFaultFileSystemScope fs;
        fs->FailNth(op, 1);
        EXPECT_THROW(ini.WriteString("General", "Timer", "1"), rtl::EFCreateError) << static_cast<int>(op);
    }
    EXPECT_EQ(ini.ReadString("General", "Timer", ""), "5000");
}

TEST(IniFile, NeverRewritesKeysItDidNotChange) {
    TempDir t;
    const std::string name = t.File("penwick.ini");
    const std::string original =
        "; hand edited\r\n[General]\r\nSort=\"Register.TransDate\",\"Register.CheckNo\"\r\nTimer = 5000\r\n"
        "weird line\r\n[Main Grid Font]\r\nName=MS Sans Serif\r\n";
    testsupport::WriteFileText(name, original);
    TIniFile ini(name);
    // The stored value is all the text after "=", blank included, so " 5000" equals what is there
    // and no write takes place.
    ini.WriteString("general", "timer", " 5000");  // same value: file untouched
    EXPECT_EQ(ReadAll(name), original);
    ini.WriteInteger("General", "Timer", 250);
    std::string expected = original;
    // 12 is the length of "Timer = 5000". The blank after "=" belongs to the old value and goes
    // with it.
    expected.replace(expected.find("Timer = 5000"), 12, "Timer =250");
    EXPECT_EQ(ReadAll(name), expected);
    EXPECT_EQ(ini.ReadInteger("General", "Timer", 0), 250);
    EXPECT_EQ(ini.ReadString("General", "Sort", ""), "\"Register.TransDate\",\"Register.CheckNo\"");
}

TEST(IniFile, IntegersAndBooleansFallBackOnUnreadableText) {
    TempDir t;
    TIniFile ini(t.File("s.ini"));
    struct Case {
        const char* text;
        int32_t asInteger;  // with default -1
        bool asBool;        // with default true
    };
    // With a default of true, false can only come from text that was read as zero, as "0" and "00"
    // show. "True" gives true merely because it is no number and the default applies. 2147483648
    // is one past the largest 32-bit value and falls back to the default instead of wrapping to a
    // negative number.
    const Case cases[] = {
        {"12", 12, true},   {" -7 ", -7, true},        {"0", 0, false},           {"+3", 3, true},
        {"", -1, true},     {"abc", -1, true},         {"1.5", -1, true},         {"$10", -1, true},
        {"2147483647", 2147483647, true},              {"2147483648", -1, true},  {"-2147483648", INT32_MIN, true},
        {"True", -1, true}, {"00", 0, false},
    };
    for (const Case& c : cases) {
        ini.WriteString("S", "v", c.text);
        EXPECT_EQ(ini.ReadInteger("S", "v", -1), c.asInteger) << c.text;
        EXPECT_EQ(ini.ReadBool("S", "v", true), c.asBool) << c.text;
    }
    EXPECT_FALSE(ini.ReadBool("S", "missing", false));
    ini.WriteBool("S", "b", true);
    EXPECT_EQ(ini.ReadString("S", "b", ""), "1");
    ini.WriteBool("S", "b", false);
    EXPECT_EQ(ini.ReadString("S", "b", ""), "0");
}

TEST(IniFile, TwoStoresOnOneFileDoNotUndoEachOther) {
    TempDir t;
    TIniFile mainWindow(t.File("p.ini")), dialog(t.File("p.ini"));
    mainWindow.WriteString("Main", "Left", "10");
    dialog.WriteString("Payee", "Width", "300");
    // This store last wrote before the other one added Payee. It must apply its change to the
    // file's present contents; writing back what it remembered would drop Width.
    mainWindow.WriteString("Main", "Top", "20");
    EXPECT_EQ(dialog.ReadString("Main", "Top", ""), "20");
    EXPECT_EQ(mainWindow.ReadString("Payee", "Width", ""), "300");
    EXPECT_EQ(mainWindow.ReadString("Main", "Left", ""), "10");
}

TEST(IniFile, TwoProcessesWritingAtOnceKeepEveryKey) {
    TempDir t;
    const std::string name = t.File("p.ini");
    constexpr int kWrites = 40;
    // Each process makes its own store after the fork, so they share nothing but the file. Without
    // a lock around the whole read, change and replace, one would overwrite keys the other had
    // just added.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TIniFile ini(name);
        for (int i = 0; i < kWrites; ++i) ini.WriteInteger("Child", "k" + std::to_string(i), i);
        // _exit skips destructors, so the child does not remove the temporary folder the parent is
        // still using, nor run the rest of the test program.
        _exit(0);
    }
    TIniFile ini(name);
    for (int i = 0; i < kWrites; ++i) ini.WriteInteger("Parent", "k" + std::to_string(i), i);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(ini.ReadInteger("Child", "k" + std::to_string(i), -1), i);
        EXPECT_EQ(ini.ReadInteger("Parent", "k" + std::to_string(i), -1), i);
    }
}

// A batch replaces the file once, with every change; the store's own reads
// see the changes before, other stores after; a write another store made
// meanwhile is kept; a throw inside still writes what was gathered.
TEST(IniFile, ABatchWritesItsChangesInOneReplacement) {
    TempDir t;
    const std::string name = t.File("p.ini");
    TIniFile ini(name), other(name);
    ini.WriteString("Main", "Left", "1");
    // A replacement by rename gives the name a new inode, so an equal st_ino inside the batch
    // shows that the file has not been replaced yet.
    struct stat before{}, after{};
    ASSERT_EQ(::stat(name.c_str(), &before), 0);
    ini.Batch([&] {
        for (int i = 0; i < 50; ++i) ini.WriteInteger("Grid", "c" + std::to_string(i), i);
        ini.DeleteKey("Main", "Left");
        // An inner batch joins the outer one: its end writes nothing, as the inode check below
        // confirms.
        ini.Batch([&] { ini.WriteBool("Footer", "Bold", true); });
        EXPECT_EQ(ini.ReadInteger("Grid", "c49", -1), 49);
        EXPECT_FALSE(ini.ValueExists("Main", "Left"));
        EXPECT_EQ(other.ReadInteger("Grid", "c49", -1), -1) << "not in the file yet";
        ASSERT_EQ(::stat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // This write succeeds in the middle of the batch, so the batch holds no lock while it
        // gathers changes. At its end it must merge them into the file as it then stands, or Width
        // would be lost.
        other.WriteString("Payee", "Width", "300");
    });
    EXPECT_EQ(other.ReadInteger("Grid", "c0", -1), 0);
    EXPECT_EQ(other.ReadInteger("Grid", "c49", -1), 49);
    EXPECT_TRUE(other.ReadBool("Footer", "Bold", false));
    EXPECT_FALSE(other.ValueExists("Main", "Left"));
    EXPECT_EQ(ini.ReadString("Payee", "Width", ""), "300") << "the other store's write is kept";

    // The change made before the throw is written, and the exception still reaches the caller.
    EXPECT_THROW(ini.Batch([&] {
        ini.WriteString("General", "Timer", "250");
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(other.ReadString("General", "Timer", ""), "250");
    ini.WriteString("General", "Sort", "x");
    EXPECT_EQ(other.ReadString("General", "Sort", ""), "x") << "no batch is left open after a throw";
}

// Fifty values in a batch cost one replacement: one rename and the syncs of
// the new file and its folder, nothing written to the lock file; a power cut
// at any write or sync of it leaves the old file or the new one, whole.
TEST(IniFile, ABatchIsOneDurableReplacement) {
    TempDir t;
    const std::string name = t.File("p.ini");
    TIniFile ini(name);
    ini.WriteString("Main", "Left", "1");
    const std::string old = ReadAll(name);
    const auto fifty = [&] {
        ini.Batch([&] {
            for (int i = 0; i < 50; ++i) ini.WriteInteger("Grid", "c" + std::to_string(i), i);
        });
    };
    int steps = 0;
    {
        os::TFaultFileSystemScope fs;
        fifty();
        EXPECT_EQ(fs->Calls(os::TFaultOp::Rename), 1);
        EXPECT_EQ(fs->Calls(os::TFaultOp::Sync), 1);
        EXPECT_EQ(fs->Calls(os::TFaultOp::SyncFolder), 1);
        // The number of writes and syncs in one undisturbed batch gives the loop below its range,
        // so the power is cut once at each of them.
        steps = fs->WritesAndSyncs();
    }
    const std::string full = ReadAll(name);
    EXPECT_EQ(ini.ReadInteger("Grid", "c49", -1), 49);
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(n);
        // Restored before the fault scope begins, so that this write is neither counted nor cut.
        testsupport::WriteFileText(name, old);
        os::TFaultFileSystemScope fs;
        fs->CutPowerAtNth(n);
        // The batch must raise at every cut, even when the new file may already be in place;
        // success is reported only after the last sync.
        EXPECT_THROW(fifty(), rtl::EFCreateError);
        fs->PowerOn();
        const std::string now = ReadAll(name);
        // Whole texts are compared, so a truncated file or one with just some of the fifty values
        // matches neither.
        EXPECT_TRUE(now == old || now == full) << now;
    }
}

// The lock is the system's lock of the lock file: while another open file
// holds it a write waits and then fails; a lock file left by a program that
// ended (an empty file, or one with an old process's text) does not stop
// writes, and the lock file is never written.
TEST(IniFile, TheLockFileOnlyLocks) {
    TempDir t;
    const std::string name = t.File("p.ini");
    // Stands for the leftover of a program that has ended. Its presence and its text must not
    // matter, only whether someone holds the lock.
    testsupport::WriteFileText(name + ".lock", "12345\nhost\n");
    TIniFile ini(name);
    ini.WriteString("Main", "Left", "1");
    EXPECT_EQ(ini.ReadString("Main", "Left", ""), "1");
    EXPECT_EQ(ReadAll(name + ".lock"), "12345\nhost\n");
    {
        os::TOpenMode mode;
        mode.Access = os::TAccess::ReadWrite;
        // The holder lives in the same process as the store, so the lock has to belong to the open
        // file. A lock owned by the process would not keep the store out.
        auto holder = os::FileSystem().OpenFile(name + ".lock", mode);
        ASSERT_TRUE(holder);
        ASSERT_TRUE(holder->Lock(os::TLockKind::Exclusive, 0, 1));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(ini.WriteString("Main", "Left", "2"), rtl::EFCreateError);
        // The write keeps trying for at least four seconds before it raises, so this test is slow
        // by design.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    // The holder was destroyed at the end of the block, which released the lock, so writing works
    // again.
    ini.WriteString("Main", "Left", "3");
    EXPECT_EQ(ini.ReadString("Main", "Left", ""), "3");
}

TEST(IniFile, FallbackStoreKeepsThePresetValuesOnFirstWrite) {
    TempDir t;
    std::filesystem::create_directories(t.File("program"));
    testsupport::WriteFileText(t.File("program/keelbox.ini"), "[General]\r\nData=/srv/penwick\r\n");
    // The first name is the user's file, which does not exist yet; the second is the preset, which
    // is read until then.
    TFallbackIniFile ini(t.File("config/keelbox/keelbox.ini"), t.File("program/keelbox.ini"));
    EXPECT_EQ(ini.ReadString("General", "Data", ""), "/srv/penwick");
    ini.WriteString("General", "Backup", "/media/usb");
    EXPECT_EQ(ini.ReadString("General", "Data", ""), "/srv/penwick");
    // The first write starts from a copy of the preset, CR LF endings included, and adds its key
    // there. The preset file itself is never changed.
    EXPECT_EQ(ReadAll(t.File("config/keelbox/keelbox.ini")), "[General]\r\nData=/srv/penwick\r\nBackup=/media/usb\r\n");
    EXPECT_EQ(ReadAll(t.File("program/keelbox.ini")), "[General]\r\nData=/srv/penwick\r\n");
}

TEST(IniFile, RegistryStoreLivesUnderTheUsersConfigFolder) {
    TempDir t;
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer only
    // tells whether the variable was set at all.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", t.Path().c_str(), 1);
    EXPECT_EQ(TRegistryIniFile::FileNameFor("Penwick"), t.Path() + "/penwick/penwick.ini");
    setenv("XDG_CONFIG_HOME", "relative/not/used", 1);
    // A relative path is ignored in favour of .config. Only the tail is checked, since the home
    // folder differs from one machine to the next.
    EXPECT_NE(TRegistryIniFile::FileNameFor("Penwick").rfind("/.config/penwick/penwick.ini"), std::string::npos);
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

TEST(Fonts, SizeAndHeightAreTiedAtNinetySixPixelsPerInch) {
    struct Case {
        int32_t height;
        int32_t size;
    };
    // Size is the height times 72/96 rounded to the nearest whole number: 13 gives 9.75, so 10,
    // and back again 10 gives 13.33, so 13. Heights are negative here.
    const Case cases[] = {{-13, 10}, {-11, 8}, {-16, 12}, {-12, 9}, {-15, 11}, {-27, 20}};
    for (const Case& c : cases) {
        TFontValue f;
        f.SetHeight(c.height);
        EXPECT_EQ(f.Size(), c.size) << c.height;
        TFontValue g;
        g.SetSize(c.size);
        EXPECT_EQ(g.Height(), c.height) << c.size;
    }
}

TEST(Fonts, SectionRoundTripAndItsDefaults) {
    TempDir t;
    TIniFile ini(t.File("p.ini"));
    TFontValue f;
    f.Name = "MS Sans Serif";
    f.SetHeight(-11);
    f.Style = {true, true, false, true};
    f.Color = clMoneyGreen;
    WriteFontSection(ini, "Main Grid Font", f);
    EXPECT_EQ(ReadFontSection(ini, "Main Grid Font"), f);
    EXPECT_EQ(ini.ReadString("Main Grid Font", "Color", ""), "clMoneyGreen");
    EXPECT_EQ(ini.ReadString("Main Grid Font", "StrikeOut", ""), "1");

    TFontValue d = ReadFontSection(ini, "Nothing");
    EXPECT_EQ(d.Name, "Tahoma");
    EXPECT_EQ(d.Height(), -13);
    EXPECT_EQ(d.Size(), 10);
    EXPECT_EQ(d.Color, clBlack);
    EXPECT_EQ(d.Style, TFontStyles{});

    // Height decides over Size; Bold is any non-zero, the others exactly 1.
    ini.WriteString("Odd", "Size", "30");
    ini.WriteString("Odd", "Height", "-16");
    ini.WriteString("Odd", "Bold", "2");
    ini.WriteString("Odd", "Italic", "2");
    // StringToColor raises on such text, but reading a font section must not fail over it, so
    // black is used instead.
    ini.WriteString("Odd", "Color", "not a colour");
    TFontValue o = ReadFontSection(ini, "Odd");
    EXPECT_EQ(o.Size(), 12);
    EXPECT_TRUE(o.Style.Bold);
    EXPECT_FALSE(o.Style.Italic);
    EXPECT_EQ(o.Color, clBlack);
}

TEST(Colors, TextBothWays) {
    struct Case {
        TColor color;
        const char* written;
    };
    // A colour with a name is written by name, others as "$" and eight hex digits. SystemColor(25)
    // has no name and shows its form: 0xFF000000 plus the index, 25 being hex 19. The value
    // 0x80000005 is not taken for system colour 5 and keeps its digits.
    const Case cases[] = {
        {0x000000, "clBlack"},        {0xC0DCC0, "clMoneyGreen"}, {0xF0FBFF, "clCream"},
        {0x1FFFFFFF, "clNone"},       {0x20000000, "clDefault"},  {SystemColor(5), "clWindow"},
        {SystemColor(30), "clMenuBar"}, {0x123456, "$00123456"},    {SystemColor(25), "$FF000019"},
        {static_cast<TColor>(0x80000005u), "$80000005"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorToString(c.color), c.written);
        EXPECT_EQ(StringToColor(c.written), c.color) << c.written;
    }
    struct Read {
        const char* text;
        TColor color;
    };
    // Names and hex digits are read in either case, and decimal text may be signed: -16777201 is
    // 0xFF00000F as a signed 32-bit number, so SystemColor(15).
    const Read reads[] = {{"CLMONEYGREEN", 12639424}, {"clmoneygreen", 12639424}, {"12639424", clMoneyGreen},
                          {"$c0dcc0", clMoneyGreen},   {"15793151", clCream},      {"-16777201", SystemColor(15)},
                          {"$FF00000F", SystemColor(15)}};
    for (const Read& r : reads) EXPECT_EQ(StringToColor(r.text), r.color) << r.text;
    // Blanks are not trimmed here, unlike in ReadInteger, so " 5" is refused. 4294967296 is one
    // past the 32-bit range, and nine hex digits are too many.
    for (const char* bad : {"", "$", "red", "$123456789", "12x", "4294967296", "clRed ", " 5"}) {
        EXPECT_THROW(StringToColor(bad), rtl::EConvertError) << bad;
    }
}

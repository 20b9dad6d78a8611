// Split and spanned archives: names, writing and reading them, other tools'
// sets, damaged sets, removable volumes with their prompts, free space.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "ArchiveTestHelpers.h"
#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "platform/os/FaultFileSystem.h"
#include "tests/support/TestSupport.h"

using namespace archive;
using namespace archivetest;
using testsupport::HaveProgram;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using testsupport::WriteFileText;

namespace {

// Fills n bytes from a linear congruential generator whose uint32_t state wraps by design, so the
// same seed gives the same bytes on every run and failures can be reproduced. Text mode picks from
// a 14-character alphabet with % 14, which never reaches the literal's terminator, and so
// compresses well. Binary mode takes the top byte of the state: seed 1 steps to 1103527590, whose
// top byte is 65.
std::vector<uint8_t> Data(size_t n, uint32_t seed, bool text) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = text ? static_cast<uint8_t>("abcdefgh ijk,\n"[(x >> 16) % 14]) : static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// A source folder of a few files, some incompressible, some larger than a volume.
std::map<std::string, std::vector<uint8_t>> MakeSource(const std::string& dir) {
    // The map goes from the path relative to dir to the exact bytes, which ExpectTree later
    // compares. The sizes add up to 590100 bytes, and empty.txt keeps the zero-length case in
    // every set built from it.
    std::map<std::string, std::vector<uint8_t>> files = {
        {"big.bin", Data(300000, 1, false)}, {"text.txt", Data(200000, 2, true)}, {"small.txt", Data(100, 3, true)},
        {"sub/inner.bin", Data(90000, 4, false)}, {"empty.txt", {}}};
    ForceDirectories(dir + "/sub");
    for (const auto& [name, data] : files) WriteFileBytes(dir + "/" + name, data);
    return files;
}

// Writes all of src as one split set and closes it, so the volumes are complete on return. Mode,
// volume size and naming are set before OpenArchive(fmCreate), as in the other writing tests here.
void WriteSplit(const std::string& zip, const std::string& src, int64_t volumeSize, bool advanced = false) {
    TSatchel a;
    a.FileName = zip;
    a.SetSpanningMode(smSplitting);
    a.SpanningOptions.VolumeSize = vsCustom;
    a.SpanningOptions.SetCustomVolumeSize(volumeSize);
    a.SpanningOptions.AdvancedNaming = advanced;
    a.OpenArchive(fmCreate);
    a.BaseDir = src;
    // faDirectory is cleared from the search attributes, yet files below a folder are still
    // wanted: the callers expect sub/inner.bin to come back.
    a.AddFiles("*.*", kDefaultSearchAttr & ~static_cast<int32_t>(faDirectory), "");
    a.CloseArchive();
}

// What one extraction pass showed. The entries in failed have the form name:native error, so a
// printed list tells both what broke and why.
struct Result {
    std::vector<std::string> failed;
    TSCSpanningMode mode = smNone;
    int entries = 0;
};

// Opens the set, extracts everything to dest and records failures instead of stopping at them.
// Pass an object in with when it needs settings first, such as Ui or OpenCorruptedArchives;
// otherwise a fresh one is used, which can know nothing about the set except what it reads from
// it.
Result ExtractAll(const std::string& zip, const std::string& dest, TSatchel* with = nullptr) {
    TSatchel own;
    TSatchel& a = with ? *with : own;
    Result r;
    a.FileName = zip;
    a.OpenArchive(fmOpenRead);
    // Mode and entry count are taken between open and close: no mode was set here on a fresh
    // object, so the value is what the open found out.
    r.mode = a.SpanningMode();
    r.entries = a.DMHandle()->CDir.Count();
    a.BaseDir = dest;
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string& f, TSCProcessOperation, int32_t n, int32_t,
                                 const std::string&, TSCAction& act) {
        r.failed.push_back(f + ":" + std::to_string(n));
        // Ignoring the failure lets the remaining entries be tried, so one damaged entry does not
        // hide the state of the others.
        act = fxaIgnore;
    };
    a.ExtractFiles("*.*", kDefaultSearchAttr, "");
    a.CloseArchive();
    return r;
}

// Checks that each expected file exists with the same bytes; extra files in dest are not noticed.
// The ASSERT leaves only this helper, so the calling test goes on after a missing file.
void ExpectTree(const std::string& dest, const std::map<std::string, std::vector<uint8_t>>& files) {
    SCOPED_TRACE(dest);
    for (const auto& [name, data] : files) {
        ASSERT_TRUE(FileExists(dest + "/" + name)) << name;
        EXPECT_EQ(ReadFileBytes(dest + "/" + name), data) << name;
    }
}

// The time limit and the empty standard input keep a tool that stops to ask a question from
// hanging the test run. timeout starts a single program, so callers that need cd or && wrap their
// command in sh -c.
std::string Tool(const std::string& cmd) { return "timeout 120 " + cmd + " </dev/null"; }

}  // namespace

TEST(SatchelVolumes, VolumeNames) {
    // The index counts from 0 while the names count from 1, so index 11 gives .z12, and -1 stands
    // for the last volume. The digits follow the letter case of the given extension, as .ZIP leads
    // to .Z02. For an executable, index 0 is the program itself, so the numbered parts begin at
    // .z02.
    const struct {
        const char* name;
        TSCSpanningMode mode;
        bool advanced;
        int index;
        const char* expected;
    } cases[] = {
        {"/d/backup.zip", smSplitting, false, 0, "/d/backup.z01"},
        {"/d/backup.zip", smSplitting, false, 11, "/d/backup.z12"},
        {"/d/backup.zip", smSplitting, false, -1, "/d/backup.zip"},
        {"/d/BACKUP.ZIP", smSplitting, false, 1, "/d/BACKUP.Z02"},
        {"/d/backup.zip", smSplitting, true, 0, "/d/backup_001.zip"},
        {"/d/backup.zip", smSpanning, false, 3, "/d/backup.zip"},
        {"/d/backup.zip", smSpanning, true, 3, "/d/backup_004.zip"},
        {"/d/setup.exe", smSplitting, false, 0, "/d/setup.exe"},
        {"/d/setup.exe", smSplitting, false, 1, "/d/setup.z02"},
        {"/d/setup.exe", smSplitting, false, -1, "/d/setup.ZIP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeFileName(c.name, c.index, {c.mode, c.advanced, std::string(c.name).find(".exe") != std::string::npos}),
                  c.expected)
            << c.name << " " << c.index;
}

// Writes the same source with both naming schemes, then checks the set from several sides: part
// sizes, header placement, our own extraction, and outside tools where they are installed.
TEST(SatchelVolumes, OurSplitArchivesReadByUsUnzipAnd7Zip) {
    TempDir t;
    auto files = MakeSource(t.File("src"));
    for (bool advanced : {false, true}) {
        const std::string dir = t.File(advanced ? "adv" : "plain");
        ForceDirectories(dir);
        const std::string zip = dir + "/backup.zip";
        WriteSplit(zip, t.File("src"), 65536, advanced);
        // The parts: first to last, each at most a volume, the last one named as the archive.
        std::vector<std::string> parts;
        for (int i = 0;; ++i) {
            std::string p = dir + (advanced ? "/backup_00" + std::to_string(i + 1) + ".zip"
                                            : "/backup.z0" + std::to_string(i + 1));
            // The names are built with one digit after fixed zeros, so the scan must stop after
            // part 9; a tenth name would come out wrong.
            if (i >= 9 || !FileExists(p)) break;
            parts.push_back(p);
        }
        ASSERT_GE(parts.size(), 5u) << "about 450 kB in volumes of 64 kB";
        // The final volume carries the archive's own name in both schemes. Adding it last makes
        // the position in parts equal to the zero-based disk number used below.
        parts.push_back(zip);
        for (const std::string& p : parts) EXPECT_LE(FileSizeOf(p), 65536) << p;
        // The folder may hold just the parts found above, so a leftover scratch file or an
        // unexpected extra volume makes the counts differ.
        EXPECT_EQ(ListFolder(dir).size(), parts.size()) << "no temporary files left";
        // No local header (with its name and extra field) is split between volumes.
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmOpenRead);
        EXPECT_EQ(a.SpanningMode(), smSplitting);
        for (int i = 0; i < a.DMHandle()->CDir.Count(); ++i) {
            const TDirItem& it = a.DMHandle()->CDir.ItemsPtr(i);
            // diskNumberStart picks the volume and the header offset counts from the start of that
            // volume, not of the whole set. at() throws if an entry names a disk that does not
            // exist.
            std::vector<uint8_t> vol = ReadFileBytes(parts.at(it.CentralDir.diskNumberStart));
            const size_t off = static_cast<size_t>(it.LocalHeaderOffset());
            // 30 bytes is the fixed part of a local header. This has to be an ASSERT, because
            // decoding below reads from vol[off] and must not run past the end of the buffer.
            ASSERT_LE(off + 30, vol.size()) << it.Name;
            TSCZipLocalHeader lh = DecodeLocalHeader(&vol[off]);
            EXPECT_EQ(lh.signature, kLocalHeaderSignature) << it.Name;
            // Name and extra field follow the fixed part, so a header at offset 65000 with an
            // 8-byte name and no extra field ends at 65038 and must still lie within its volume.
            EXPECT_LE(off + 30 + lh.nameLength + lh.extraLength, vol.size()) << it.Name;
        }
        a.CloseArchive();
        const std::string dest = dir + "-out";
        ForceDirectories(dest);
        Result r = ExtractAll(zip, dest);
        EXPECT_TRUE(r.failed.empty());
        EXPECT_EQ(r.mode, smSplitting);
        ExpectTree(dest, files);
        // Outside tools are given the default names only; the sets with advanced names are checked
        // by our own reader alone.
        if (!advanced && !SevenZip().empty()) RunOk(Tool(SevenZip() + " t " + Q(zip)));
        if (!advanced && HaveProgram("zip") && HaveProgram("unzip")) {
            // zip 3.0 joins an entry wrongly once it runs over three or more parts
            // (its own sets too), so the joined set has volumes that an entry
            // crosses at most once.
            const std::string jdir = t.File("join");
            ForceDirectories(jdir);
            WriteSplit(jdir + "/backup.zip", t.File("src"), 200000);
            // Finding .z02 proves that the set has at least three volumes, so the join below
            // really has something to join.
            ASSERT_TRUE(FileExists(jdir + "/backup.z02"));
            // A split size of 0 tells zip to write the set as one ordinary archive, which unzip
            // can then test.
            RunOk(Tool("zip -q -s 0 " + Q(jdir + "/backup.zip") + " --out " + Q(t.File("joined.zip"))));
            RunOk(Tool("unzip -tq " + Q(t.File("joined.zip"))));
        }
    }
}

TEST(SatchelVolumes, SplitSetsOfOtherToolsAreRead) {
    if (!HaveProgram("zip")) GTEST_SKIP() << "zip missing";
    TempDir t;
    auto files = MakeSource(t.File("src"));
    // Info-ZIP: .z01, .z02... and .zip; then the same parts in upper case.
    const std::string zdir = t.File("infozip");
    ForceDirectories(zdir);
    RunOk(Tool("sh -c " + Q("cd " + Q(t.File("src")) + " && zip -q -r -s 64k " + Q(zdir + "/set.zip") + " .")));
    Result r = ExtractAll(zdir + "/set.zip", t.File("out1"));
    EXPECT_TRUE(r.failed.empty()) << testing::PrintToString(r.failed);
    // Six entries from five files: zip -r also stores the folder sub as an entry. The folder
    // listing in the message is run only when the check fails.
    EXPECT_EQ(r.entries, 6) << RunOk("ls -la " + Q(zdir) + " " + Q(t.File("out1")));
    EXPECT_EQ(r.mode, smSplitting);
    ExpectTree(t.File("out1"), files);
    // set.zip keeps its name because it is the one opened next; the other parts change, for
    // instance set.z01 to SET.Z01, so an exact-case lookup would miss them on a case-sensitive
    // file system.
    for (const TFoundFile& f : ListFolder(zdir))
        if (f.Name != "set.zip") RenameFileName(zdir + "/" + f.Name, zdir + "/" + UpperAscii(f.Name));
    r = ExtractAll(zdir + "/set.zip", t.File("out2"));
    EXPECT_TRUE(r.failed.empty()) << "parts are found whatever their letter case";
    ExpectTree(t.File("out2"), files);
    // 7-Zip: the archive cut into set.zip.001, .002...
    if (!SevenZip().empty()) {
        const std::string sdir = t.File("sevenzip");
        ForceDirectories(sdir);
        RunOk(Tool("sh -c " + Q("cd " + Q(t.File("src")) + " && " + SevenZip() + " a -tzip -v64k " +
                                Q(sdir + "/set.zip") + " . >/dev/null")));
        // A second piece must exist, or the extraction would say nothing about joining pieces.
        ASSERT_TRUE(FileExists(sdir + "/set.zip.002"));
        // No file is called set.zip here; the reader has to get from that name to the numbered
        // pieces.
        r = ExtractAll(sdir + "/set.zip", t.File("out3"));
        EXPECT_TRUE(r.failed.empty());
        ExpectTree(t.File("out3"), files);
        r = ExtractAll(sdir + "/set.zip.001", t.File("out4"));  // the first part named
        ExpectTree(t.File("out4"), files);
    }
}

// A thousand small files: the central directory outgrows a 64 KiB volume and
// starts on a piece before the last, in our sets and in other tools' sets.
TEST(SatchelVolumes, ADirectoryStartingOnAnEarlierPieceIsRead) {
    TempDir t;
    std::map<std::string, std::vector<uint8_t>> files;
    ForceDirectories(t.File("src"));
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        // Four padded digits give every name nine characters, which fits the buffer with its
        // terminator.
        std::snprintf(name, sizeof(name), "f%04d.txt", i);
        files[name] = Data(20, uint32_t(i), true);
        WriteFileBytes(t.File("src") + "/" + name, files[name]);
    }
    // Sets from tools that are not installed are left out, so the loop below always has at least
    // our own set to check.
    std::vector<std::pair<std::string, std::string>> sets;  // the set, who made it
    ForceDirectories(t.File("ours"));
    WriteSplit(t.File("ours") + "/set.zip", t.File("src"), 65536);
    sets.push_back({t.File("ours") + "/set.zip", "ours"});
    if (!SevenZip().empty()) RunOk(Tool(SevenZip() + " t " + Q(t.File("ours") + "/set.zip")));
    if (HaveProgram("zip")) {
        ForceDirectories(t.File("infozip"));
        RunOk(Tool("sh -c " + Q("cd " + Q(t.File("src")) + " && zip -q -r -s 64k " + Q(t.File("infozip") + "/set.zip") +
                                " .")));
        sets.push_back({t.File("infozip") + "/set.zip", "zip"});
    }
    if (!SevenZip().empty()) {
        ForceDirectories(t.File("sevenzip"));
        RunOk(Tool("sh -c " + Q("cd " + Q(t.File("src")) + " && " + SevenZip() + " a -tzip -v64k " +
                                Q(t.File("sevenzip") + "/set.zip") + " . >/dev/null")));
        sets.push_back({t.File("sevenzip") + "/set.zip", "7-Zip"});
    }
    for (const auto& [zip, maker] : sets) {
        SCOPED_TRACE(maker);
        {
            TSatchel a;
            a.FileName = zip;
            a.OpenArchive(fmOpenRead);
            // The end record tells the disk it lies on and the disk where the directory starts.
            // Comparing them proves that the set really has the layout this test is about, before
            // extraction is tried.
            const TSCZipCentralDirEnd& end = a.DMHandle()->CentralDirEnd;
            // 7-Zip cuts one archive into byte pieces; the others number their disks.
            if (maker != "7-Zip") { EXPECT_LT(end.startDiskNumber, end.diskNumber) << "the directory starts earlier"; }
            a.CloseArchive();
        }
        // Both settings must succeed: with only the tolerant one, a directory that was read
        // wrongly at first could go unnoticed.
        for (bool corruptAllowed : {true, false}) {
            const std::string dest = t.File(maker + (corruptAllowed ? "-out1" : "-out2"));
            ForceDirectories(dest);
            TSatchel a;
            a.OpenCorruptedArchives = corruptAllowed;
            Result r = ExtractAll(zip, dest, &a);
            EXPECT_TRUE(r.failed.empty()) << testing::PrintToString(r.failed);
            // The count catches a directory read only in part, which would otherwise show up as
            // missing files with no failure reported. The source has no subfolders, so zip adds no
            // folder entries here.
            EXPECT_EQ(r.entries, 1000);
            ExpectTree(dest, files);
        }
    }
}

TEST(SatchelVolumes, MissingOrCutMiddlePartIsReportedNeverExtractedShort) {
    TempDir t;
    auto files = MakeSource(t.File("src"));
    const std::string dir = t.File("set");
    ForceDirectories(dir);
    const std::string zip = dir + "/backup.zip";
    WriteSplit(zip, t.File("src"), 65536);
    // Kept in memory before any damage is done, because the first round deletes the file and the
    // second writes a shortened copy of it.
    const std::vector<uint8_t> part3 = ReadFileBytes(dir + "/backup.z03");
    for (const char* damage : {"missing", "cut"}) {
        if (std::string(damage) == "missing") DeleteFileName(dir + "/backup.z03");
        else WriteFileBytes(dir + "/backup.z03", std::vector<uint8_t>(part3.begin(), part3.begin() + 20000));
        const std::string dest = t.File(std::string("out-") + damage);
        ForceDirectories(dest);
        Result r = ExtractAll(zip, dest);
        // Two things are required together: at least one failure is reported, and whatever file is
        // left in dest is complete. Either alone would let a silently shortened file through.
        EXPECT_FALSE(r.failed.empty()) << damage;
        for (const auto& [name, data] : files) {
            if (!FileExists(dest + "/" + name)) continue;  // reported as failed
            EXPECT_EQ(ReadFileBytes(dest + "/" + name), data) << damage << " " << name << " written short";
        }
    }
}

// A file cut into numbered pieces by another tool, one piece lost: the set is
// refused, never read as the shorter set before the gap.
TEST(SatchelVolumes, CutFileWithALostPieceIsRefused) {
    TempDir t;
    const std::string src = t.File("src"), zip = t.File("whole.zip");
    MakeSource(src);
    {
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmCreate);
        a.BaseDir = src;
        a.AddFiles("*.*", kDefaultSearchAttr & ~static_cast<int32_t>(faDirectory), "");
        a.CloseArchive();
    }
    const std::vector<uint8_t> whole = ReadFileBytes(zip);
    // Rounding down and adding one makes five pieces, the last a little shorter. A 450000-byte
    // archive gives 90001 bytes a piece: the fifth starts at 360004, and a sixth would start at
    // 450005, past the end.
    const size_t piece = whole.size() / 5 + 1;
    for (size_t i = 0; i * piece < whole.size(); ++i) {
        // The last piece stops at the end of the archive, since a full piece would run beyond it.
        const size_t end = std::min(whole.size(), (i + 1) * piece);
        char name[16];
        std::snprintf(name, sizeof name, ".%03zu", i + 1);
        WriteFileBytes(t.File("set.zip") + name,
                       std::vector<uint8_t>(whole.begin() + static_cast<ptrdiff_t>(i * piece),
                                            whole.begin() + static_cast<ptrdiff_t>(end)));
    }
    // The complete set is extracted first, so the refusal below can only come from the lost piece
    // and not from the way the archive was cut.
    EXPECT_EQ(ExtractAll(t.File("set.zip"), t.File("whole-out")).failed.size(), 0u);
    // Pieces .001, .002, .004 and .005 remain, a gap in the middle with a readable run before it.
    ASSERT_EQ(::unlink(t.File("set.zip.003").c_str()), 0);
    TSatchel a;
    a.FileName = t.File("set.zip");
    try {
        a.OpenArchive(fmOpenRead);
        ADD_FAILURE() << "a set with a lost piece was opened";
    } catch (const ESCException& e) {
        // The message must name the lost piece, so that the user knows which file to look for.
        EXPECT_NE(std::string(e.what()).find("set.zip.003"), std::string::npos) << e.what();
    }
}

TEST(SatchelVolumes, TooLittleFreeSpaceIsRefused) {
    TempDir t;
    MakeSource(t.File("src"));
    const std::string dir = t.File("set");
    ForceDirectories(dir);
    // The changes to free space belong to this scope object, so it is kept alive until the archive
    // has been closed.
    os::TFaultFileSystemScope fs;
    fs->SetFreeSpace(dir, 65536);  // a volume with this little room is never taken
    TSatchel a;
    a.FileName = dir + "/backup.zip";
    a.SetSpanningMode(smSplitting);
    a.SpanningOptions.VolumeSize = vsCustom;
    // The volume asks for 100000 bytes while the folder reports 65536, so not even the first one
    // fits.
    a.SpanningOptions.SetCustomVolumeSize(100000);
    a.OpenArchive(fmCreate);
    a.BaseDir = t.File("src");
    std::vector<int32_t> natives;
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string&, TSCProcessOperation, int32_t n, int32_t,
                                 const std::string&, TSCAction& act) {
        natives.push_back(n);
        act = fxaAbort;
    };
    // The open succeeds and the lack of room shows up when files are added: the failure event
    // comes first, and its Abort answer turns into the exception.
    EXPECT_THROW(a.AddFiles("*.*", kDefaultSearchAttr, ""), ESCException);
    // Closing comes before the folder is examined, because the check is about what remains once
    // the object has finished its cleanup.
    a.CloseArchive();
    ASSERT_FALSE(natives.empty());
    EXPECT_EQ(natives.front(), kNativeDiskFull);
    EXPECT_TRUE(ListFolder(dir).empty()) << "nothing is left behind";
}

namespace {

// Folders stand for removable disks: "drive" is a link to the disk in the
// drive, and answering a prompt puts the disk asked for there. A blank disk
// is a new folder each time; the disks written are remembered by number.
class TDiskDrive : public IArchiveUi {
public:
    // vol0 is put in so that the drive link exists before the first prompt. It is not entered in
    // Written, and blank disks start at vol1.
    TDiskDrive(const std::string& base, os::TFaultFileSystem& fs) : FBase(base), FFs(fs) { Insert("vol0"); }
    std::string DrivePath() const { return FBase + "/drive"; }
    // Disks that report less room than they have.
    std::map<std::string, int64_t> Cramped;
    // Each OkCancel text in the order it was shown; the tests clear it to look at one phase alone.
    std::vector<std::string> Shown;
    // When a blank disk is refused and the same number is asked for again, the newer folder
    // replaces the older one, so this ends up with the disk really used.
    std::map<int, std::string> Written;  // volume number (from 1) -> folder
    // Affects only the prompts for disks already written; blank disk and disk full prompts are
    // answered before it is looked at.
    bool CancelReads = false;

    // Acts as the user: it reads the prompt, changes the disk and answers OK. The order of the
    // tests matters, since a blank disk prompt would also match the plain disk number pattern
    // further down. A prompt it does not know is answered Cancel.
    bool OkCancel(const std::string& text) override {
        Shown.push_back(text);
        std::smatch m;
        if (std::regex_search(text, m, std::regex("blank disk #(\\d+)"))) {
            const std::string folder = "vol" + std::to_string(++FBlank);
            Written[std::stoi(m[1])] = folder;
            Insert(folder);
            return true;
        }
        // This text also mentions a blank disk but has no number after it, so it gets past the
        // first pattern. Nothing is inserted here; the next numbered prompt does that.
        if (text.rfind("Disk is full", 0) == 0) return true;  // another blank disk follows
        if (CancelReads) return false;
        if (text.find("first disk") != std::string::npos) return Insert(Written.at(1));
        // The map is sorted by volume number, so its last element is the highest volume.
        if (text.find("last disk") != std::string::npos) return Insert(Written.rbegin()->second);
        if (std::regex_search(text, m, std::regex("disk #(\\d+)"))) return Insert(Written.at(std::stoi(m[1])));
        return false;
    }
    TOverwriteAnswer ConfirmOverwrite(const std::string&) override { return TOverwriteAnswer::No; }
    bool AskPassword(const std::string&, std::string&) override { return false; }
    TFailureAnswer ProcessFileFailure(const std::string&, bool) override { return TFailureAnswer::Abort; }

    // Points the drive link at the folder, creating it if needed. The unlink may fail when no link
    // exists yet, and its result is not used. It returns true so that OkCancel can pass it on as
    // the OK answer.
    bool Insert(const std::string& folder) {
        ForceDirectories(FBase + "/" + folder);
        ::unlink(DrivePath().c_str());
        // The link target is the bare folder name, which is resolved relative to the folder
        // holding the link, that is FBase.
        EXPECT_EQ(::symlink(folder.c_str(), DrivePath().c_str()), 0);
        auto c = Cramped.find(folder);
        // The path of the drive stays the same while its disk changes, so free space must be set
        // anew at each insertion; disks not listed as cramped report 10 MiB.
        FFs.SetFreeSpace(DrivePath(), c == Cramped.end() ? int64_t{10} << 20 : c->second);
        return true;
    }

private:
    std::string FBase;
    os::TFaultFileSystem& FFs;
    int FBlank = 0;
};

}  // namespace

TEST(SatchelVolumes, SpannedOverRemovableDisksWithPrompts) {
    TempDir t;
    auto files = MakeSource(t.File("src"));
    const std::string base = t.File("disks");
    ForceDirectories(base);
    // Declared before the drive, which keeps a reference to the file system inside it.
    os::TFaultFileSystemScope fs;
    fs->SetRemovable(base, true);
    auto drive = std::make_shared<TDiskDrive>(base, *fs);
    drive->Cramped["vol2"] = 50000;  // the second blank disk offered has too little room
    // The path goes through the link, so one file name means a different volume after each change
    // of disk.
    const std::string zip = drive->DrivePath() + "/backup.zip";
    {
        TSatchel a;
        a.Ui = drive;
        a.FileName = zip;
        a.SetSpanningMode(smSpanning);
        a.SpanningOptions.VolumeSize = vsCustom;
        a.SpanningOptions.SetCustomVolumeSize(150000);
        a.OpenArchive(fmCreate);
        a.BaseDir = t.File("src");
        int copyEvents = 0;
        a.OnCopyTempFileProgress = [&](TSCBaseArchiver&, double, TSCProgressPhase, bool&) { ++copyEvents; };
        a.AddFiles("*.*", kDefaultSearchAttr & ~static_cast<int32_t>(faDirectory), "");
        EXPECT_GT(copyEvents, 0);
        a.CloseArchive();
    }
    // At least three disks are needed for the second one to be a middle disk later in the test.
    ASSERT_GE(drive->Written.size(), 3u);
    EXPECT_EQ(drive->Shown.at(0), "Please insert a blank disk #1");
    EXPECT_EQ(drive->Shown.at(1), "Please insert a blank disk #2");
    EXPECT_EQ(drive->Shown.at(2),
              "Disk is full. Required free space: 150000 bytes, but available only: 50000 bytes. Clean the disk or "
              "find another blank disk");
    // Volume 2 was first offered vol2, refused for its 50000 bytes, then asked for again and given
    // vol3.
    EXPECT_EQ(drive->Written.at(2), "vol3");
    EXPECT_TRUE(ListFolder(base + "/vol2").empty()) << "the cramped disk was not written";
    for (const auto& [number, folder] : drive->Written) {
        const std::string v = base + "/" + folder + "/backup.zip";
        ASSERT_TRUE(FileExists(v)) << v;  // the same name on every disk
        EXPECT_LE(FileSizeOf(v), 150000) << v;
    }
    // Reading asks for the disks it needs; a new object tells the mode from the last disk.
    drive->Shown.clear();
    const std::string dest = t.File("out");
    ForceDirectories(dest);
    TSatchel r;
    r.Ui = drive;
    Result res = ExtractAll(zip, dest, &r);
    EXPECT_EQ(res.mode, smSpanning);
    EXPECT_TRUE(res.failed.empty()) << testing::PrintToString(res.failed);
    ExpectTree(dest, files);
    EXPECT_NE(std::find(drive->Shown.begin(), drive->Shown.end(), "Please insert the first disk"), drive->Shown.end());
    // With a middle disk in the drive the open asks for the last one; a prompt
    // answered Cancel then fails the entries that need that disk (native 45).
    drive->Insert(drive->Written.at(2));
    // Cleared after the disk is changed, so the comparison below proves that the open needed
    // exactly one prompt.
    drive->Shown.clear();
    TSatchel c;
    c.Ui = drive;
    c.FileName = zip;
    c.OpenArchive(fmOpenRead);
    EXPECT_EQ(c.SpanningMode(), smSpanning);
    EXPECT_EQ(drive->Shown, std::vector<std::string>{"Please insert the last disk"});
    // Set only after the open, which itself depends on its request for the last disk being
    // answered.
    drive->CancelReads = true;
    std::string data;
    try {
        // big.bin holds 300000 incompressible bytes against volumes of 150000, so it cannot lie on
        // the one disk in the drive and reading it must ask for another.
        c.ExtractToString("big.bin", data);
        ADD_FAILURE() << "read a volume that was never inserted";
    } catch (const ESCException& e) {
        EXPECT_EQ(e.NativeError, kNativeVolumeRequestCancelled);
    }
    c.CloseArchive();
}

TEST(SatchelVolumes, VolumeFailureEventAndOneTransactionPerOpen) {
    TempDir t;
    auto files = MakeSource(t.File("src"));
    const std::string dir = t.File("set");
    ForceDirectories(dir);
    os::TFaultFileSystemScope fs;
    TSatchel a;
    a.FileName = dir + "/backup.zip";
    a.SetSpanningMode(smSplitting);
    a.SpanningOptions.VolumeSize = vsCustom;
    a.SpanningOptions.SetCustomVolumeSize(100000);
    a.TempDir = t.Path();
    a.OpenArchive(fmCreate);
    a.BaseDir = t.File("src");
    std::vector<int32_t> failures;
    a.OnProcessVolumeFailure = [&](TSCBaseArchiver&, TSCProcessOperation, int32_t number, const std::string&,
                                   bool& cancel) {
        failures.push_back(number);
        cancel = false;  // try that volume again
    };
    fs->FailNth(os::TFaultOp::Create, 2);  // the first volume file (after the first entry's scratch file)
    // The update bracket puts all the added files into one transaction, the single one that this
    // open allows.
    a.BeginUpdate();
    a.AddFiles("*.*", kDefaultSearchAttr & ~static_cast<int32_t>(faDirectory), "");
    a.EndUpdate();
    // Exactly one report, for volume 1: the second attempt worked and no later volume failed.
    EXPECT_EQ(failures, std::vector<int32_t>{1});
    // A split archive takes one transaction per open.
    try {
        a.AddFromString("late.txt", "late");
        ADD_FAILURE() << "a second transaction was written";
    } catch (const ESCException& e) {
        EXPECT_EQ(e.NativeError, kNativeSpannedTransactions);
    }
    a.CloseArchive();
    const std::string dest = t.File("out");
    ForceDirectories(dest);
    // Reading everything back shows that the retried first volume is complete and that the refused
    // late entry did no harm to the set.
    Result r = ExtractAll(dir + "/backup.zip", dest);
    EXPECT_TRUE(r.failed.empty());
    ExpectTree(dest, files);
}

TEST(SatchelVolumes, SelfExtractingSplitSet) {
    TempDir t;
    auto files = MakeSource(t.File("src"));
    const std::string stub = t.File("stub.bin");
    WriteFileBytes(stub, std::vector<uint8_t>(20000, 0x4D));
    const std::string dir = t.File("sfx");
    ForceDirectories(dir);
    // The same 20000-byte stub is tried twice: with a first volume size of 0 the set is written,
    // with 10000 the stub cannot fit and adding files must fail.
    for (int64_t firstVolume : {int64_t{0}, int64_t{10000}}) {
        TSatchel a;
        a.FileName = dir + "/setup.exe";
        a.SFXStub = stub;
        a.SetSpanningMode(smSplitting);
        a.SpanningOptions.VolumeSize = vsCustom;
        a.SpanningOptions.SetCustomVolumeSize(65536);
        a.SpanningOptions.FirstVolumeSize = firstVolume;
        a.OpenArchive(fmCreate);
        a.BaseDir = t.File("src");
        if (firstVolume > 0) {
            try {
                a.AddFiles("*.*", kDefaultSearchAttr & ~static_cast<int32_t>(faDirectory), "");
                ADD_FAILURE() << "a stub larger than the first volume was written";
            } catch (const ESCException& e) {
                EXPECT_EQ(e.NativeError, kNativeStubLargerThanVolume);
            }
            a.CloseArchive();
            // The checks below apply to a written set, so the refused round skips them.
            continue;
        }
        a.AddFiles("*.*", kDefaultSearchAttr & ~static_cast<int32_t>(faDirectory), "");
        a.CloseArchive();
        // The program takes the place of the first part, so numbering goes on at .z02 and the last
        // volume is setup.ZIP, as the VolumeNames cases expect.
        EXPECT_TRUE(FileExists(dir + "/setup.z02"));
        EXPECT_TRUE(FileExists(dir + "/setup.ZIP"));
        std::vector<uint8_t> program = ReadFileBytes(dir + "/setup.exe");
        // Must stop the test if it fails, because the next line copies 20000 bytes from the start
        // of the program.
        ASSERT_GE(program.size(), 20000u);
        EXPECT_EQ(std::vector<uint8_t>(program.begin(), program.begin() + 20000), std::vector<uint8_t>(20000, 0x4D));
        const std::string dest = t.File("out");
        ForceDirectories(dest);
        // The set is opened through the program, its first volume, although the name of the last
        // one differs from it.
        Result r = ExtractAll(dir + "/setup.exe", dest);
        EXPECT_EQ(r.mode, smSplitting);
        EXPECT_TRUE(r.failed.empty());
        ExpectTree(dest, files);
    }
}

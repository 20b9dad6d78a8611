// Restores of older-release backups made by an independent writer
// (make_old_backup.py), compared byte for byte and time for time with the
// folders the writer says a restore must produce; damaged and hostile backups
// must be refused and leave every folder as it was.
#include "keelbox/backup.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keelbox {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileText;

// What a folder holds: every entry below it with its kind, and for files their
// bytes and last-write time, for links their target.
struct TEntry {
    // The '?' stays only on an entry that Snapshot did not fill, such as one created by indexing a
    // snapshot with a name it lacks. It equals no real entry, so a comparison against a missing
    // file fails instead of passing by accident.
    char kind = '?';
    std::vector<uint8_t> bytes;
    time_t mtime = 0;
    std::string link;
    // Equality covers all four fields, so one second of difference in a file's time is enough to
    // fail a test. Fields that Snapshot leaves unset for a kind, such as the time of a folder,
    // compare equal.
    bool operator==(const TEntry&) const = default;
};
using TSnapshot = std::map<std::string, TEntry>;

// Keys are paths relative to root, so trees in different places can be compared directly. A root
// that does not exist gives an empty map, the same as an empty folder.
TSnapshot Snapshot(const std::string& root) {
    TSnapshot snapshot;
    // Needed because the recursive iterator would throw on a missing root.
    if (!fs::exists(fs::symlink_status(root))) return snapshot;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        TEntry entry;
        // lstat describes a link itself rather than its target, so a link that was replaced by a
        // file, or the reverse, shows up as a different kind. The iterator does not descend into
        // linked folders by default either, so what lies behind a link is listed only if it is
        // also below root under its own path.
        struct stat st {};
        ::lstat(item.path().c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            entry.kind = 'l';
            entry.link = fs::read_symlink(item.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
        } else {
            entry.kind = 'f';
            entry.bytes = ReadFileBytes(item.path().string());
            // Whole seconds only. Folders and links get no time at all: a folder's time changes
            // whenever an entry is made in it, so comparing it would fail restores that are
            // correct.
            entry.mtime = st.st_mtime;
        }
        snapshot[fs::relative(item.path(), root).string()] = entry;
    }
    return snapshot;
}

// For failure messages only. It prints kind, name, size and time, so two snapshots that differ
// just in file content of equal length or in a link's target print the same text.
std::string Describe(const TSnapshot& snapshot) {
    std::string text;
    for (const auto& [name, entry] : snapshot)
        text += std::string(1, entry.kind) + " " + name + " " + std::to_string(entry.bytes.size()) + " " +
                std::to_string(entry.mtime) + "\n";
    return text;
}

// Takes the calendar year and a month from 1 to 12, and converts them to what struct tm expects:
// 2004 and 3 become 104 and 2. The result depends on the time zone of the machine, as the expected
// file times do.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies on that date; a fixed
    // 0 would shift summer dates by an hour in many zones.
    local.tm_isdst = -1;
    return mktime(&local);
}

// Sets access and write time alike, on a link itself if path is one. The assertion leaves only
// this helper, so a caller carries on after a failure, though the test is still marked as failed.
void SetMtime(const std::string& path, time_t time) {
    struct timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Everything the events of one restore said.
struct TRecording {
    // Error code and text, in the order reported.
    std::vector<std::pair<int, std::string>> errors;
    std::vector<uint16_t> disks;
    // File name and percentage of each call. The closing call of a complete restore has an empty
    // name.
    std::vector<std::pair<std::string, int>> progress;
};

// The handlers keep a reference to recording, so it must live as long as restores run on this
// backup. None of them touches its bool argument, so a restore is never cancelled from here. All
// three handlers are replaced, which is why a test that needs its own OnNeedDisk sets it after
// this call.
void Record(TBackupFile& backup, TRecording& recording) {
    backup.OnError = [&](TBackupFile&, int code, const std::string& text) { recording.errors.emplace_back(code, text); };
    backup.OnProgress = [&](TBackupFile&, const std::string& name, int percent, bool&) {
        recording.progress.emplace_back(name, percent);
    };
    backup.OnNeedDisk = [&](TBackupFile&, uint16_t disk, bool&) { recording.disks.push_back(disk); };
}

// Runs the backup writer once for the whole suite and shares its output folder through static
// members. The tests only read from that folder; whatever they change lies in a TempDir of their
// own.
class OldBackupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves fixtures_ null, which SetUp takes as the sign to skip.
        if (!testsupport::HaveProgram("python3")) return;
        fixtures_ = new TempDir();
        testsupport::CommandResult made = testsupport::RunCommand(
            "python3 " + testsupport::ShellQuote(std::string(TEST_SOURCE_DIR) + "/make_old_backup.py") + " " +
            testsupport::ShellQuote(fixtures_->Path()));
        // The outcome is stored rather than asserted here, so that each test fails in SetUp and
        // shows the writer's own output.
        madeOk_ = made.exitCode == 0;
        madeOutput_ = made.output;
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also holds when python3 was not found and no folder
        // was made.
        delete fixtures_;
        fixtures_ = nullptr;
    }
    // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies can use
    // Fixture without checking that the folder exists.
    void SetUp() override {
        if (fixtures_ == nullptr) GTEST_SKIP() << "python3 is not installed";
        ASSERT_TRUE(madeOk_) << madeOutput_;
    }
    static std::string Fixture(const std::string& name) { return fixtures_->Path() + "/" + name; }

    static TempDir* fixtures_;
    static bool madeOk_;
    static std::string madeOutput_;
};

TempDir* OldBackupTest::fixtures_ = nullptr;
bool OldBackupTest::madeOk_ = false;
std::string OldBackupTest::madeOutput_;

// Each case restores one backup into a folder of its own and compares the whole tree with the one
// the writer laid out, so surplus files fail the test just as missing ones do.
TEST_F(OldBackupTest, RestoresBothFormsByteForByte) {
    struct TCase {
        std::string backup;
        bool fullPath;
        std::string expected;
        std::vector<uint16_t> disks;
    };
    const TCase cases[] = {
        {"good/single/data.bak", false, "single-flat", {}},
        {"good/single/data.bak", true, "single-full", {}},
        {"good/multi/data.001", false, "multi-flat", {2, 3}},
        {"good/multi/data.001", true, "multi-full", {2, 3}},
        {"good/zero-total/zero-total.bak", false, "zero-total-flat", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.backup + (c.fullPath ? " with full paths" : ""));
        TempDir target;
        // Three levels that do not exist yet: the restore has to create them itself.
        std::string restoreDir = target.File("not/yet/there");
        TBackupFile backup;
        backup.SetRestoreFullPath(c.fullPath);
        TRecording recording;
        Record(backup, recording);

        EXPECT_TRUE(backup.RestoreBackup(Fixture(c.backup), restoreDir));
        EXPECT_TRUE(recording.errors.empty());
        // The first volume is opened by name, so only the later ones are asked for: 2 and 3 for
        // the multi-volume backup, none for a single file.
        EXPECT_EQ(recording.disks, c.disks);
        TSnapshot expected = Snapshot(Fixture("expect/" + c.expected));
        TSnapshot restored = Snapshot(restoreDir);
        EXPECT_EQ(restored, expected) << "restored:\n" << Describe(restored) << "expected:\n" << Describe(expected);

        ASSERT_GE(recording.progress.size(), 2u);
        EXPECT_EQ(recording.progress.back(), std::make_pair(std::string(), 100));
        int last = 0;
        // Every call but the closing one must name a file below the restore folder, and the
        // percentage may never fall. The size check above guarantees at least one such call, so
        // last is a reported value and not just its starting 0.
        for (size_t i = 0; i + 1 < recording.progress.size(); ++i) {
            const auto& [name, percent] = recording.progress[i];
            EXPECT_EQ(name.rfind(restoreDir + "/", 0), 0u) << name;
            EXPECT_GE(percent, last);
            EXPECT_LE(percent, 100);
            last = percent;
        }
        // With a total size of zero there is nothing to take a percentage of, so the calls for
        // files stay at 0 and only the closing call says 100.
        bool totalKnown = c.expected != "zero-total-flat";
        EXPECT_EQ(last, totalKnown ? 100 : 0);
    }
}

// The bytes of the layout written out by hand: header, one file record with a
// stored block, the end of its blocks and the end of the backup.
TEST_F(OldBackupTest, ReadsTheRecordLayout) {
    const std::vector<uint8_t> bytes = {
        0x02, 0x00, 0x00, 0x00, 'T', 't',                          // TitleLength, Title
        0x05, 0x00, 0x00, 0x00,                                    // TotalSize
        0x2A, 0x00, 0x00, 0x00,                                    // the further value
        0x0A, 0x00, 0x00, 0x00, 'C', ':', '\\', 'd', '\\', 'a', '.', 't', 'x', 't',  // NameLength, Name
        0xD2, 0x72, 0x69, 0x30,                                    // FileDate 2004-03-09 14:22:36
        'E', 'C', '2', 0x00,                                       // Marker
        0xFB, 0xFF, 0xFF, 0xFF, 'h', 'e', 'l', 'l', 'o',           // Length -5, stored bytes
        0x00, 0x00, 0x00, 0x00,                                    // end of the blocks
        0x00, 0x00, 0x00, 0x00,                                    // end of the backup
    };
    TempDir dir;
    testsupport::WriteFileBytes(dir.File("layout.bak"), bytes);
    TBackupFile backup;
    TRecording recording;
    Record(backup, recording);

    ASSERT_TRUE(backup.RestoreBackup(dir.File("layout.bak"), dir.File("out")));
    // The stored name is C:\d\a.txt; without full paths only its last part is used, so the file
    // lands directly in the restore folder.
    EXPECT_EQ(ReadFileBytes(dir.File("out/a.txt")), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("out/a.txt").c_str(), &st), 0);
    // The stored date is local time, so it is compared through LocalTime and not as UTC.
    EXPECT_EQ(st.st_mtime, LocalTime(2004, 3, 9, 14, 22, 36));
    using TStep = std::pair<std::string, int>;
    // The single block holds all 5 of the 5 bytes, so the call after it already says 100. The call
    // at the end of the file's blocks repeats that, and the closing call has the empty name.
    EXPECT_EQ(recording.progress, (std::vector<TStep>{{dir.File("out/a.txt"), 100}, {dir.File("out/a.txt"), 100}, {"", 100}}));
}

TEST_F(OldBackupTest, AsksForEachDiskUntilItsVolumeIsThere) {
    TempDir dir;
    // Only the first volume is put in place; the handler below supplies the others while the
    // restore is running.
    fs::copy_file(Fixture("good/multi/data.001"), dir.File("data.001"));
    TBackupFile backup;
    TRecording recording;
    Record(backup, recording);
    // Replaces the handler set by Record, so it has to come after that call.
    backup.OnNeedDisk = [&](TBackupFile&, uint16_t disk, bool&) {
        recording.disks.push_back(disk);
        // The request is recorded before this check. The first one for disk 2 finds a count of 1
        // and copies nothing, so the restore must ask again; the second finds 2 and supplies the
        // volume. Disk 3 is supplied at once, which gives 2, 2, 3.
        if (disk == 2 && recording.disks.size() == 2) fs::copy_file(Fixture("good/multi/data.002"), dir.File("data.002"));
        if (disk == 3) fs::copy_file(Fixture("good/multi/data.003"), dir.File("data.003"));
    };

    EXPECT_TRUE(backup.RestoreBackup(dir.File("data.001"), dir.File("out")));
    EXPECT_EQ(recording.disks, (std::vector<uint16_t>{2, 2, 3}));
    EXPECT_EQ(Snapshot(dir.File("out")), Snapshot(Fixture("expect/multi-flat")));
}

TEST_F(OldBackupTest, CancelledDiskRequestLeavesTheUnfinishedFileOut) {
    for (bool withHandler : {true, false}) {
        SCOPED_TRACE(withHandler ? "handler answers Cancel" : "no handler and no box");
        TempDir dir;
        fs::copy_file(Fixture("good/multi/data.001"), dir.File("data.001"));
        fs::create_directory(dir.File("out"));
        // An earlier copy of the file that continues on the second volume. It must survive with
        // its bytes and time, because its replacement is never completed.
        WriteFileText(dir.File("out/spanning.dat"), "the copy before the restore");
        TSnapshot before = Snapshot(dir.File("out"));
        TBackupFile backup;
        TRecording recording;
        Record(backup, recording);
        // Two ways of getting no further volume: a handler that sets goOn to false, and no handler
        // at all. Both must end the restore in the same way.
        if (withHandler)
            backup.OnNeedDisk = [&](TBackupFile&, uint16_t disk, bool& goOn) {
                recording.disks.push_back(disk);
                goOn = false;
            };
        else
            backup.OnNeedDisk = nullptr;

        EXPECT_FALSE(backup.RestoreBackup(dir.File("data.001"), dir.File("out")));
        // Giving up on a disk makes the result false but is not reported as an error.
        EXPECT_TRUE(recording.errors.empty());
        EXPECT_EQ(recording.disks, withHandler ? std::vector<uint16_t>{2} : std::vector<uint16_t>{});
        // Equality with the earlier snapshot also rules out a partly written file left behind
        // under another name.
        EXPECT_EQ(Snapshot(dir.File("out")), before);
    }
}

// register.dat, the first file of the single backup, reports progress four
// times: after each of its three blocks and at the end of its blocks.
TEST_F(OldBackupTest, CancelFromProgressKeepsOnlyCompleteFiles) {
    // Calls 1 and 3 fall after a block of register.dat, the third after its last one, and call 4
    // at the end of its blocks. Even with all its data read, the file counts as complete only at
    // the fourth.
    for (int cancelAt : {1, 3, 4}) {
        SCOPED_TRACE("cancelled at progress call " + std::to_string(cancelAt));
        TempDir dir;
        TBackupFile backup;
        int calls = 0;
        backup.OnProgress = [&](TBackupFile&, const std::string&, int, bool& goOn) {
            if (++calls == cancelAt) goOn = false;
        };

        EXPECT_FALSE(backup.RestoreBackup(Fixture("good/single/data.bak"), dir.Path()));
        TSnapshot expected;
        // For the other two values expected stays empty, so the folder must hold nothing at all.
        if (cancelAt == 4) expected["register.dat"] = Snapshot(Fixture("expect/single-flat"))["register.dat"];
        EXPECT_EQ(Snapshot(dir.Path()), expected) << Describe(Snapshot(dir.Path()));
    }
}

// Runs every mode against a target that is missing, older or newer than the backup's one.dat. The
// second file, two.dat, never exists beforehand, and shows that the entry after a skipped one is
// still read correctly.
TEST_F(OldBackupTest, RestoreModeDecidesPerEntryAndSkipsCleanly) {
    enum TExisting { None, Older, Newer };
    struct TCase {
        TRestoreMode mode;
        TExisting existing;
        bool restoresExisting;  // one.dat, which may exist beforehand
        bool restoresMissing;   // two.dat, which never does
    };
    // The two flags differ where a mode depends on the existing file. For example, rmNewer with a
    // newer one.dat leaves that file alone but still creates two.dat, while rmExistingNewer with
    // an older one.dat replaces it and does not create two.dat.
    const TCase cases[] = {
        {rmAll, None, true, true},           {rmAll, Older, true, true},          {rmAll, Newer, true, true},
        {rmNoOverwrite, None, true, true},   {rmNoOverwrite, Older, false, true}, {rmNoOverwrite, Newer, false, true},
        {rmNewer, None, true, true},         {rmNewer, Older, true, true},        {rmNewer, Newer, false, true},
        {rmExisting, None, false, false},    {rmExisting, Older, true, false},    {rmExisting, Newer, true, false},
        {rmExistingNewer, None, false, false}, {rmExistingNewer, Older, true, false},
        {rmExistingNewer, Newer, false, false},
    };
    const std::vector<uint8_t> one = ReadFileBytes(Fixture("expect/modes-flat/one.dat"));
    const std::vector<uint8_t> two = ReadFileBytes(Fixture("expect/modes-flat/two.dat"));
    for (const TCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", existing " + std::to_string(c.existing));
        TempDir dir;
        if (c.existing != None) {
            WriteFileText(dir.File("one.dat"), "existing");
            // The two dates have to lie on either side of the date stored for one.dat, or the
            // Older and Newer cases would not mean what they say.
            SetMtime(dir.File("one.dat"), c.existing == Older ? LocalTime(1995, 1, 2, 3, 4, 6) : LocalTime(2010, 5, 6, 7, 8, 10));
        }
        TBackupFile backup;
        backup.SetRestoreMode(c.mode);
        TRecording recording;
        Record(backup, recording);

        // Skipping is not a failure: the result is true even where the mode restores neither file.
        EXPECT_TRUE(backup.RestoreBackup(Fixture("good/modes/modes.bak"), dir.Path()));
        EXPECT_TRUE(recording.errors.empty());
        if (c.restoresExisting) {
            EXPECT_EQ(ReadFileBytes(dir.File("one.dat")), one);
        } else if (c.existing != None) {
            EXPECT_EQ(ReadFileBytes(dir.File("one.dat")), std::vector<uint8_t>({'e', 'x', 'i', 's', 't', 'i', 'n', 'g'}));
        } else {
            EXPECT_FALSE(fs::exists(dir.File("one.dat")));
        }
        if (c.restoresMissing) EXPECT_EQ(ReadFileBytes(dir.File("two.dat")), two);
        else EXPECT_FALSE(fs::exists(dir.File("two.dat")));
    }
}

// A skipped file still has to be read past, across the change of volume, or the files stored after
// it would be lost.
TEST_F(OldBackupTest, SkipsAFileThatSpansVolumes) {
    TempDir dir;
    WriteFileText(dir.File("spanning.dat"), "keep me");
    TBackupFile backup;
    backup.SetRestoreMode(rmNoOverwrite);
    TRecording recording;
    Record(backup, recording);

    EXPECT_TRUE(backup.RestoreBackup(Fixture("good/multi/data.001"), dir.Path()));
    TSnapshot expected = Snapshot(Fixture("expect/multi-flat"));
    // The kept file's entry is taken from the folder itself, so the comparison below tests all the
    // other files. Its own content is checked separately after that.
    expected["spanning.dat"] = Snapshot(dir.Path())["spanning.dat"];
    EXPECT_EQ(Snapshot(dir.Path()), expected);
    EXPECT_EQ(ReadFileBytes(dir.File("spanning.dat")), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// OnRestoreFile may refuse a file or change its target path, and OnFileRestored then sees the path
// actually used.
TEST_F(OldBackupTest, HandlersChooseEachFileAndSeeItRestored) {
    TempDir dir;
    TBackupFile backup;
    std::vector<std::pair<std::string, int32_t>> offered;
    std::map<std::string, uint64_t> restoredSizes;
    backup.OnRestoreFile = [&](TBackupFile&, std::string& name, int32_t fa, bool& doRestore) {
        // Recorded before the name is changed below, so offered holds the original names,
        // including that of the refused file.
        offered.emplace_back(fs::path(name).filename().string(), fa);
        if (name == dir.File("register.idx")) doRestore = false;
        // The name is passed by reference, so assigning to it redirects the file. The folder
        // chosen does not exist yet and must be created by the restore.
        if (name == dir.File("memo.blb")) name = dir.File("chosen/memo-renamed.blb");
    };
    backup.OnFileRestored = [&](TBackupFile&, std::string& name, TRestoreFile& stream) {
        restoredSizes[fs::path(name).filename().string()] = stream.Size();
    };

    EXPECT_TRUE(backup.RestoreBackup(Fixture("good/single/data.bak"), dir.Path()));
    // Packed DOS date and time: years since 1980, month, day, hour, minute and seconds divided by
    // two. Here 24, 3, 9, 14, 22 and 18 stand for 2004-03-09 14:22:36. Only even seconds can be
    // stored.
    const int32_t stampA = (24 << 25) | (3 << 21) | (9 << 16) | (14 << 11) | (22 << 5) | 18;
    const int32_t stampB = (19 << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29;
    const int32_t stampC = (21 << 25) | (6 << 21) | (15 << 16) | (12 << 11);
    using TOffer = std::pair<std::string, int32_t>;
    EXPECT_EQ(offered, (std::vector<TOffer>{{"register.dat", stampA}, {"register.idx", stampB}, {"memo.blb", stampC},
                                            {"empty.dat", stampA}, {"caf\xC3\xA9\xE2\x82\xAC.dat", stampB}}));
    // register.idx is absent because a refused file is not reported as restored, whereas the empty
    // file is reported with size 0. The memo appears under its new name.
    EXPECT_EQ(restoredSizes, (std::map<std::string, uint64_t>{
                                 {"register.dat", 40000}, {"memo-renamed.blb", 8000}, {"empty.dat", 0}, {"caf\xC3\xA9\xE2\x82\xAC.dat", 12}}));
    EXPECT_FALSE(fs::exists(dir.File("register.idx")));
    EXPECT_FALSE(fs::exists(dir.File("memo.blb")));
    EXPECT_EQ(ReadFileBytes(dir.File("chosen/memo-renamed.blb")), ReadFileBytes(Fixture("expect/single-flat/memo.blb")));
    EXPECT_FALSE(fs::exists(dir.File("LIST")));
}

// A refusal takes one of two forms: an exception with a telling message, or a false result with
// exactly one reported error. Each case states which one is expected, and in both the folders must
// be unchanged.
TEST_F(OldBackupTest, RefusesDamagedAndHostileBackupsLeavingFoldersAsTheyWere) {
    struct TCase {
        std::string backup;
        bool fullPath;
        std::string exception;  // a part of the message, or empty when an error code is reported
        int error;
    };
    const TCase cases[] = {
        {"bad/truncated-header.bak", false, "Cannot read archive", 0},
        {"bad/negative-title.bak", false, "Cannot read archive", 0},
        {"bad/truncated-in-name.bak", false, "Stream read error", 0},
        {"bad/truncated-in-block.bak", false, "", TBackupFile::errCannotReadFile},
        {"bad/truncated-before-end.bak", false, "", TBackupFile::errCannotReadFile},
        {"bad/truncated-after-file.bak", false, "Stream read error", 0},
        {"bad/bad-marker.bak", false, "", TBackupFile::errCannotReadFile},
        {"bad/block-too-big.bak", false, "", TBackupFile::errCannotReadFile},
        {"bad/stored-too-big.bak", false, "", TBackupFile::errCannotReadFile},
        {"bad/smallest-length.bak", false, "", TBackupFile::errCannotReadFile},
        {"bad/inflates-too-big.bak", false, "", TBackupFile::errCompression},
        {"bad/bad-zlib.bak", false, "", TBackupFile::errCompression},
        {"bad/zlib-with-trailing-bytes.bak", false, "", TBackupFile::errCompression},
        {"bad/name-too-long.bak", false, "Invalid archive type", 0},
        {"bad/dotdot-leaf.bak", false, "Invalid file name in backup", 0},
        {"bad/slash-dotdot-leaf.bak", false, "Invalid file name in backup", 0},
        {"bad/dotdot-path.bak", true, "Invalid file name in backup", 0},
        {"bad/absolute-path.bak", true, "Invalid file name in backup", 0},
        {"bad/through-link.bak", true, "Refusing to restore through the link", 0},
        {"bad/short-volume-change.bak", false, "Invalid archive type", 0},
        {"bad/volume-change-letters.bak", false, "Invalid archive type", 0},
        {"bad/bad-marker-skipped.bak", false, "Invalid archive type", 0},
        {"bad/block-too-big-skipped.bak", false, "Invalid archive type", 0},
        {"bad/bad-marker-later/victim.001", false, "Invalid archive type", 0},
        {"bad/truncated-later/victim.001", false, "Stream read error", 0},
        {"bad/same-volume-later/victim.001", false, "Invalid archive type", 0},
        {"bad/earlier-volume-later/victim.001", false, "Invalid archive type", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.backup);
        // The restore folder sits two levels down, beside a folder that a link
        // inside it points to, so that any escape shows in the snapshot.
        TempDir root;
        // The snapshots start at root and not at target, so a file written above or beside the
        // restore folder is noticed too.
        std::string target = root.File("a/b/target");
        fs::create_directories(target);
        fs::create_directory(root.File("outside"));
        fs::create_directory_symlink(root.File("outside"), target + "/link");
        // The earlier copy shows whether a target is replaced before the new content has been read
        // to its end.
        WriteFileText(target + "/victim.dat", "the copy before the restore");
        WriteFileText(target + "/keep.dat", "untouched");
        TSnapshot before = Snapshot(root.Path());

        TBackupFile backup;
        backup.SetRestoreFullPath(c.fullPath);
        TRecording recording;
        Record(backup, recording);
        // Stays empty if the call throws, which tells an exception apart from a returned false. An
        // exception other than EBackupError is not caught and fails the test.
        std::optional<bool> result;
        std::string message;
        try {
            result = backup.RestoreBackup(Fixture(c.backup), target);
        } catch (const EBackupError& e) {
            message = e.what();
        }

        if (c.exception.empty()) {
            EXPECT_EQ(result, std::optional<bool>(false)) << message;
            using TError = std::pair<int, std::string>;
            // Compares the whole list, so a second report for the same damage would fail, as would
            // a text that does not belong to the code.
            EXPECT_EQ(recording.errors, (std::vector<TError>{{c.error, TBackupFile::ErrorText(c.error)}}));
        } else {
            EXPECT_FALSE(result.has_value());
            EXPECT_NE(message.find(c.exception), std::string::npos) << message;
        }
        TSnapshot after = Snapshot(root.Path());
        // Besides the old files this covers leftovers: a temporary file or a newly made folder
        // would be an extra entry.
        EXPECT_EQ(after, before) << "after:\n" << Describe(after) << "before:\n" << Describe(before);
    }
}

// A restore is not undone as a whole: files completed before the damage stay, and only the damaged
// one keeps its earlier copy.
TEST_F(OldBackupTest, FilesBeforeADamagedOneStayRestored) {
    TempDir dir;
    WriteFileText(dir.File("victim.dat"), "the copy before the restore");
    TBackupFile backup;
    TRecording recording;
    Record(backup, recording);

    EXPECT_FALSE(backup.RestoreBackup(Fixture("bad/second-damaged.bak"), dir.Path()));
    ASSERT_EQ(recording.errors.size(), 1u);
    EXPECT_EQ(recording.errors[0].first, TBackupFile::errCannotReadFile);
    TSnapshot restored = Snapshot(dir.Path());
    // Just the restored file and the earlier copy, with no remains of the unfinished one.
    ASSERT_EQ(restored.size(), 2u) << Describe(restored);
    const std::string first = "restored before the damage";
    const std::string victim = "the copy before the restore";
    EXPECT_EQ(restored["first.dat"].bytes, std::vector<uint8_t>(first.begin(), first.end()));
    // The stored time is already in place, although the restore as a whole failed later.
    EXPECT_EQ(restored["first.dat"].mtime, LocalTime(1999, 12, 31, 23, 59, 58));
    EXPECT_EQ(restored["victim.dat"].bytes, std::vector<uint8_t>(victim.begin(), victim.end()));
}

// The target name is taken by a link to a file outside the restore folder. The restore must put a
// regular file in the link's place and leave the linked file's content alone.
TEST_F(OldBackupTest, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
    TempDir dir;
    fs::create_directory(dir.File("outside"));
    WriteFileText(dir.File("outside/secret.txt"), "secret");
    fs::create_directory(dir.File("out"));
    fs::create_symlink(dir.File("outside/secret.txt"), dir.File("out/victim.dat"));
    TBackupFile backup;

    EXPECT_TRUE(backup.RestoreBackup(Fixture("good/victim/victim.bak"), dir.File("out")));
    EXPECT_EQ(ReadFileBytes(dir.File("outside/secret.txt")), std::vector<uint8_t>({'s', 'e', 'c', 'r', 'e', 't'}));
    EXPECT_FALSE(fs::is_symlink(dir.File("out/victim.dat")));
    // The kind is part of each entry, so this also requires a regular file with the expected bytes
    // and time.
    EXPECT_EQ(Snapshot(dir.File("out")), Snapshot(Fixture("expect/victim-flat")));
}

// A backup that is not there gives just a false result, with no exception, error or progress
// event, unlike a damaged one, which throws or reports an error.
TEST_F(OldBackupTest, MissingBackupIsFalseWithoutAReport) {
    TempDir dir;
    TBackupFile backup;
    TRecording recording;
    Record(backup, recording);
    EXPECT_FALSE(backup.RestoreBackup(dir.File("none.bak"), dir.Path()));
    EXPECT_TRUE(recording.errors.empty());
    EXPECT_TRUE(recording.progress.empty());
}

}  // namespace
}  // namespace keelbox

// The POSIX file system's helpers: DOS date-times, the safe folder walk, free
// space, temporary files and names with a zero byte.
#include "platform/os/DosDateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"
#include "platform/os/RandomBytes.h"
#include "platform/os/SafeFolderWalk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

using namespace os;
using testsupport::TempDir;

namespace {

// mktime reads the fields in the process's own time zone, so the expected values hold wherever the
// test runs, as long as the conversions use local time too.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0: February 2024 is stored as 124 and 1.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value leaves mktime to work out daylight saving for the date. The 0 from the
    // initializer would claim standard time and could shift a summer date by an hour.
    t.tm_isdst = -1;
    return static_cast<int64_t>(::mktime(&t));
}

}  // namespace

// The packed value holds the year since 1980 from bit 25, the month from bit 21, the day from bit
// 16, the hour from bit 11, the minute from bit 5 and half the seconds in the low five bits. So
// 2024 becomes 44 and 31 seconds become 15. Times outside the range give the nearest limit instead
// of failing.
TEST(DosDateTime, ClampsToTheRangeAndRoundsSecondsDown) {
    const struct {
        int64_t time;
        uint32_t dos;
    } cases[] = {
        {LocalTime(1979, 12, 31, 23, 59, 59), kDosDateTimeMin},
        {LocalTime(1980, 1, 1, 0, 0, 0), kDosDateTimeMin},
        {LocalTime(2024, 2, 29, 13, 45, 31), (44u << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | 15u},
        {LocalTime(2107, 12, 31, 23, 59, 59), kDosDateTimeMax},
        {LocalTime(2150, 6, 1, 0, 0, 0), kDosDateTimeMax},
    };
    for (const auto& c : cases) EXPECT_EQ(UnixToDosDateTime(c.time), c.dos) << c.time;
    // The stored 15 unpacks to 30 seconds, so a round trip loses the odd second.
    EXPECT_EQ(DosDateTimeToUnix(cases[2].dos), LocalTime(2024, 2, 29, 13, 45, 30));
}

TEST(DosDateTime, FieldsThatAreNoDateGiveNothing) {
    // A valid date, 29 February 2024 13:45:30. Each bad value changes one field of it, so a
    // refusal can only come from that field.
    const uint32_t good = (44u << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | 15u;
    // The mask clears a field before a new value is put in; without it, month 2 combined with 13
    // would give 15.
    const uint32_t bad[] = {
        good & ~(15u << 21),                    // month 0
        (good & ~(15u << 21)) | (13u << 21),    // month 13
        good & ~(31u << 16),                    // day 0
        (good & ~(31u << 11)) | (24u << 11),    // hour 24
        (good & ~(63u << 5)) | (60u << 5),      // minute 60
        (good & ~31u) | 30u,                    // 60 seconds
    };
    for (uint32_t dos : bad) EXPECT_FALSE(DosDateTimeToUnix(dos).has_value()) << std::hex << dos;
}

TEST(SafeFolderWalk, MakesMissingFoldersAndRefusesLinks) {
    TempDir dir;
    ASSERT_TRUE(ForceFolders(dir.File("outside")));
    ASSERT_EQ(::symlink(dir.File("outside").c_str(), dir.File("link").c_str()), 0);
    {
        TSafeFolderWalk walk;
        // Neither "base" nor "made" exists yet, so the walk has to make the base as well as the
        // steps "a" and "b".
        ASSERT_EQ(walk.Open(dir.File("base/made"), {"a", "b"}, true), TSafeFolderWalk::TResult::Ok);
        EXPECT_EQ(walk.Path(), dir.File("base/made/a/b"));
        EXPECT_TRUE(FolderExists(dir.File("base/made/a/b")));
        walk.RemoveCreatedFolders();
        EXPECT_FALSE(FolderExists(dir.File("base")));  // every folder it made is gone again
    }
    {
        // The base may be reached through a link (the caller chose it); a step may not.
        TSafeFolderWalk walk;
        EXPECT_EQ(walk.Open(dir.File("link"), {"in"}, true), TSafeFolderWalk::TResult::Ok);
        TSafeFolderWalk refused;
        EXPECT_EQ(refused.Open(dir.Path(), {"link", "in"}, true), TSafeFolderWalk::TResult::Link);
        // The path reported is that of the step that stopped the walk, not the full path asked
        // for.
        EXPECT_EQ(refused.FailedPath(), dir.File("link"));
        EXPECT_FALSE(FolderExists(dir.File("outside/in/in")));
    }
    {
        TSafeFolderWalk walk;
        // With the last argument false, a missing step is a failure and nothing is made.
        EXPECT_EQ(walk.Open(dir.Path(), {"missing"}, false), TSafeFolderWalk::TResult::Failed);
        EXPECT_FALSE(FolderExists(dir.File("missing")));
        // A step with a zero byte would reach ".." when the system cuts it short.
        EXPECT_NE(walk.Open(dir.File("outside"), {std::string("..\0", 3)}, true), TSafeFolderWalk::TResult::Ok);
    }
}

TEST(FileSystem, FolderFilesRefuseLinksAndZeroBytes) {
    TempDir dir;
    testsupport::WriteFileText(dir.File("real"), "x");
    ASSERT_EQ(::symlink(dir.File("real").c_str(), dir.File("alias").c_str()), 0);
    auto folder = FileSystem().OpenFolder(dir.Path());
    ASSERT_TRUE(folder);
    TOpenMode mode;
    EXPECT_FALSE(folder->OpenFile("alias", mode));  // never through a final link
    EXPECT_TRUE(folder->OpenFile("real", mode));
    TFileStat st;
    // Stat describes the link itself, not the file behind it, so a caller can tell the two apart.
    ASSERT_TRUE(folder->Stat("alias", st));
    EXPECT_EQ(st.Kind, TFileKind::Link);
    // The explicit length keeps the zero byte in the string; built from the bare literal, it would
    // end after "real".
    EXPECT_FALSE(FileSystem().OpenFile(std::string("real\0x", 6), mode));
    // The code shows that the name itself was refused, not that a file was missing.
    EXPECT_EQ(GetOSError(), OS_ERROR_BAD_PATHNAME);
}

TEST(FileSystem, TempFilesAreNewPrivateAndUnique) {
    TempDir dir;
    std::string a, b;
    auto fa = CreateTempFile(dir.Path(), "pre", a);
    auto fb = CreateTempFile(dir.Path(), "pre", b);
    ASSERT_TRUE(fa && fb);
    EXPECT_NE(a, b);
    // A search from the end limited to position 0 can match only at the start, so this is a prefix
    // test.
    EXPECT_EQ(a.rfind(dir.File("pre"), 0), 0u);
    TFileStat st;
    ASSERT_TRUE(fa->Stat(st));
    EXPECT_EQ(st.Mode, 0600u);
    // The string still holds the first file's name here, so finding it empty afterwards proves
    // that a failure clears it.
    EXPECT_EQ(CreateTempFile(dir.File("missing"), "pre", a), nullptr);
    EXPECT_TRUE(a.empty());
}

TEST(FileSystem, FreeSpaceRemovableFlagAndRandomBytes) {
    TempDir dir;
    uint64_t free = 0;
    EXPECT_TRUE(FileSystem().FreeSpace(dir.Path(), free));
    EXPECT_GT(free, 0u);
    EXPECT_FALSE(FileSystem().FreeSpace(dir.File("missing"), free));
    EXPECT_FALSE(FileSystem().IsRemovable(dir.File("missing")));
    unsigned char a[32] = {}, b[32] = {};
    EXPECT_TRUE(RandomBytes(a, sizeof a));
    EXPECT_TRUE(RandomBytes(b, sizeof b));
    // Two independent 32-byte draws practically never match, while buffers left at their zeros
    // would. The range constructor compares all 32 bytes, zero bytes included.
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
    // The mask picks the execute bits of owner, group and others: a request without them must not
    // gain one.
    EXPECT_EQ(FileSystem().CreationMode(0666) & 0111, 0u);
}

namespace {

// A folder tree goes with everything in it, but a link in it, or a link given
// as the folder itself, loses only the link: what it points to stays whole.
TEST(RemoveFolderTreeTest, RemovesTheTreeButNeverWhatALinkPointsTo) {
    testsupport::TempDir dir;
    const std::string kept = dir.File("kept"), tree = dir.File("tree"), link = dir.File("link");
    ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
    // This file is the witness: both links lead to its folder, so following either while deleting
    // would lose it.
    testsupport::WriteFileText(kept + "/table.dat", "rows");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    testsupport::WriteFileText(tree + "/sub/file", "x");
    ASSERT_EQ(::symlink(kept.c_str(), (tree + "/inner").c_str()), 0);
    ASSERT_EQ(::symlink(kept.c_str(), link.c_str()), 0);

    EXPECT_TRUE(os::RemoveFolderTree(tree));
    EXPECT_NE(::access(tree.c_str(), F_OK), 0);
    EXPECT_TRUE(os::RemoveFolderTree(link));
    struct stat st;
    // lstat looks at the link itself. A call that follows links would also fail for a link left
    // behind with its target gone.
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(os::FileExists(kept + "/table.dat"));
}

}  // namespace

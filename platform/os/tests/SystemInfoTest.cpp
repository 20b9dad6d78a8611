// Names, identities, clocks and folders of the machine.
#include "platform/os/SystemInfo.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

using namespace os;

TEST(SystemInfo, TicksBetweenCountsAcrossOneWrap) {
    // 4294967040 lies 256 below 2^32, so 256 ticks up to the wrap and 256 after it make 512.
    EXPECT_EQ(TicksBetween(4294967040u, 256u), 512u);
    EXPECT_EQ(TicksBetween(100u, 350u), 250u);
}

TEST(SystemInfo, GuidTextHasTheFixedShapeAndIsNew) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string guid = CreateGUIDStr();
        // 32 hex digits, 4 hyphens and 2 braces make 38. With the brace at index 0, the hyphens at
        // 9, 14, 19 and 24 part groups of 8, 4, 4, 4 and 12 digits.
        ASSERT_EQ(guid.size(), 38u);
        EXPECT_EQ(guid.front(), '{');
        EXPECT_EQ(guid.back(), '}');
        for (size_t k = 1; k < 37; ++k) {
            if (k == 9 || k == 14 || k == 19 || k == 24) {
                EXPECT_EQ(guid[k], '-') << guid;
            } else {
                // Decimal digits pass the second test too, as they are not lower case. The cast
                // matters because isxdigit and islower are undefined for negative char values.
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(guid[k])) &&
                            !std::islower(static_cast<unsigned char>(guid[k])))
                    << guid;
            }
        }
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SystemInfo, IdentitiesAndNames) {
    EXPECT_EQ(GetProcessID(), static_cast<uint32_t>(::getpid()));
    uint32_t otherThread = 0;
    std::thread t([&] { otherThread = GetThreadID(); });
    t.join();
    EXPECT_NE(otherThread, GetThreadID());
    const std::string computer = GetLocalComputerName();
    EXPECT_FALSE(computer.empty());
    EXPECT_LE(computer.size(), 15u);
    for (char c : computer) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));
    EXPECT_GT(GetOSVersion(), 10000);  // at least 1.0
    EXPECT_EQ(GetOSPlatform(), 2);
    EXPECT_EQ(GetPathDelimiter(), "/");
    EXPECT_EQ(GetExtensionDelimiter(), ".");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The name is compared only when the working directory has at most 260 bytes.
    if (std::string(cwd).size() <= 260) {
        EXPECT_EQ(GetCurrentDirectoryName(), cwd);
    }
}

TEST(SystemInfo, UtcNowIsTodayInDaysSince1899) {
    const double now = UTCNow();
    // 25569 is the number of days from 30 December 1899 to 1 January 1970, and a day has 86400
    // seconds. The tolerance of five seconds covers the whole-second clock and the time between
    // the two readings.
    const double expected = 25569.0 + static_cast<double>(::time(nullptr)) / 86400.0;
    EXPECT_NEAR(now, expected, 5.0 / 86400.0);
}

TEST(SystemInfo, TempDirectoryIsThePrivateFolderOfTheUser) {
    const std::string folder = GetTempDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_NE(folder, "/tmp/");
    struct stat st;
    // lstat shows a link as a link, but a path ending in a slash would be followed to its target,
    // so the slash is cut off first.
    ASSERT_EQ(::lstat(folder.substr(0, folder.size() - 1).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(GetTempDirectory(), folder);
}

TEST(SystemInfo, PrivateTempFolderIsNeverAnOpenOrForeignOne) {
    testsupport::TempDir root;
    const std::string usual = root.File("quarry-" + std::to_string(::geteuid()));
    // Made when missing, with mode 0700.
    EXPECT_EQ(MakePrivateTempFolder(root.Path()), usual);
    // A folder under the usual name that others may enter is not used.
    ASSERT_EQ(::chmod(usual.c_str(), 0777), 0);
    // The root is given with a trailing slash here and without one above; both forms must work.
    const std::string chosen = MakePrivateTempFolder(root.Path() + "/");
    EXPECT_NE(chosen, usual);
    // rfind from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(chosen.rfind(usual + "-", 0), 0u) << chosen;
    struct stat st;
    ASSERT_EQ(::lstat(chosen.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nor is a link planted under the usual name.
    ASSERT_EQ(::rmdir(usual.c_str()), 0);
    // The link leads to a folder that has itself just passed the checks, so it must be refused for
    // being a link and not for its target.
    ASSERT_EQ(::symlink(chosen.c_str(), usual.c_str()), 0);
    EXPECT_NE(MakePrivateTempFolder(root.Path()), usual);
}

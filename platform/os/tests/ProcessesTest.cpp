// The process check through /proc and the detached start of a program.
#include "platform/os/Processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/os/FileSystem.h"
#include "tests/support/TestSupport.h"

using namespace os;

TEST(Processes, NamesMatchWithoutCaseAndWithoutExe) {
    struct TCase { const char* executable; const char* name; bool matches; };
    const TCase cases[] = {
        {"/usr/bin/penwick", "penwick.exe", true},
        {"/usr/bin/penwick", "PENWICK.EXE", true},
        {"/opt/app/PenWick.exe", "penwick", true},
        {"/usr/bin/penwick", "/usr/bin/penwick", true},  // the whole path
        {"/usr/bin/penwick", "/USR/BIN/PENWICK.exe", true},
        {"penwick", "penwick.exe", true},                // a command's first word
        {"/usr/bin/penwick2", "penwick.exe", false},
        {"/usr/bin/penwick", "wick", false},
        {"/usr/bin/keelbox", "penwick.exe", false},
        {"", "penwick", false},
        {"/usr/bin/penwick", "", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ProgramNameMatches(c.executable, c.name), c.matches) << c.executable << " / " << c.name;
}

TEST(Processes, FindsTheRunningTestProgramAndNotAnUnknownOne) {
    std::string self;
    ASSERT_TRUE(FileSystem().ReadLink("/proc/self/exe", self));
    const std::string name = self.substr(self.rfind('/') + 1);
    EXPECT_TRUE(IsProgramRunning(name));
    EXPECT_TRUE(IsProgramRunning(name + ".EXE"));
    EXPECT_TRUE(IsProgramRunning(self));
    EXPECT_FALSE(IsProgramRunning("no-such-program-" + std::to_string(getpid()) + ".exe"));
}

TEST(Processes, StartsAProgramDetachedOrSaysItCannot) {
    testsupport::TempDir dir;
    const std::string mark = dir.File("started");
    ASSERT_TRUE(StartDetached("touch", {mark}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!FileExists(mark) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(FileExists(mark));
    EXPECT_FALSE(StartDetached("no-such-program-" + std::to_string(getpid()), {}));
    EXPECT_FALSE(StartDetached(dir.File("started"), {}));  // not executable
    EXPECT_EQ(FindOnPath("sh").empty(), false);
    EXPECT_EQ(FindOnPath(""), "");
}

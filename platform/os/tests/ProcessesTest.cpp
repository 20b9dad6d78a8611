// The process check through /proc and the detached start of a program.
#include "platform/os/Processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <chrono>
#include <thread>

#include "platform/os/FileSystem.h"
#include "tests/support/TestSupport.h"

using namespace os;

// A name has to equal the whole path or its whole last part, so "wick" does not match penwick. An
// ending of .exe is ignored on either side, and an empty text on either side matches nothing.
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
    // The process number in the name makes it unlikely that a real program bears it.
    EXPECT_FALSE(IsProgramRunning("no-such-program-" + std::to_string(getpid()) + ".exe"));
}

// Runs program (a copy of sleep) as user, with file open as its descriptor 3.
pid_t RunAs(const std::string& program, const std::string& file, uid_t user) {
    // The parent gets the child's number at once, perhaps before the child has become the new
    // program, so callers have to wait for it to show up. They must also kill and reap it.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        // The copy at descriptor 3 stays open across execl, which is how the started program comes
        // to hold the file.
        if (fd >= 0 && fd != 3) ::dup2(fd, 3);
        // The group has to change first, because after giving up root the process may no longer
        // change it. _exit leaves without running the exit handlers and buffers inherited from the
        // test.
        if (user != ::getuid() && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(126);
        ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Another user's program of the same name is none of this user's business;
// this user's is found with what it holds open.
TEST(Processes, OnlyThisUsersProgramsCountAndTheirOpenFilesAreListed) {
    // mkdtemp makes the folder accessible to its owner alone; the chmod to 0755 lets the other
    // user reach the program inside.
    char folder[] = "/tmp/procs-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::chmod(folder, 0755);
    const std::string name = "probe-" + std::to_string(::getpid());
    const std::string program = std::string(folder) + "/" + name, held = std::string(folder) + "/held.lck";
    // A copy of sleep under its own name gives a process that no other sleep on the machine can be
    // mistaken for.
    ASSERT_EQ(testsupport::RunCommand("cp /bin/sleep " + program + " && touch " + held).exitCode, 0);
    const auto waitFor = [&](bool wanted) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (IsProgramRunning(name) != wanted && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Asks once more after the loop, so the answer is the state at the end whether the wait
        // succeeded or ran out of time.
        return IsProgramRunning(name) == wanted;
    };
    // Only root can start a process as someone else, so this part is left out for ordinary users.
    if (::getuid() == 0) {
        const pid_t other = RunAs(program, held, 65534);
        // The other user's process is there (its /proc entry shows up) ...
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!FileExists("/proc/" + std::to_string(other) + "/cmdline") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The /proc entry exists from the fork on, when the child is still a copy of the test; the
        // pause gives it time to become the probe.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // ... and is not seen.
        EXPECT_FALSE(IsProgramRunning(name));
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
    const pid_t mine = RunAs(program, held, ::getuid());
    ASSERT_TRUE(waitFor(true));
    const std::vector<TRunningProcess> found = UserProcessesRunning(name);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Pid, mine);
    EXPECT_EQ(found[0].Executable, program);
    EXPECT_NE(std::find(found[0].OpenFiles.begin(), found[0].OpenFiles.end(), held), found[0].OpenFiles.end());
    ::kill(mine, SIGKILL);
    ::waitpid(mine, nullptr, 0);
    EXPECT_TRUE(waitFor(false));
    testsupport::RunCommand(std::string("rm -rf ") + folder);
}

TEST(Processes, StartsAProgramDetachedOrSaysItCannot) {
    testsupport::TempDir dir;
    const std::string mark = dir.File("started");
    ASSERT_TRUE(StartDetached("touch", {mark}));
    // StartDetached reports the start and not the end of the program, so the file may appear only
    // later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!FileExists(mark) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(FileExists(mark));
    EXPECT_FALSE(StartDetached("no-such-program-" + std::to_string(getpid()), {}));
    // Uses the file touch has just made, which exists but has no execute permission, so this check
    // must follow the wait.
    EXPECT_FALSE(StartDetached(dir.File("started"), {}));  // not executable
    EXPECT_EQ(FindOnPath("sh").empty(), false);
    EXPECT_EQ(FindOnPath(""), "");
}

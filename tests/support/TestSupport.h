#pragma once
// Helpers shared by the test executables: a private scratch folder per test,
// running outside tools (python3, unzip, 7z, openssl) and reading or writing
// whole files. Test code only; never linked into the programs.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder under the build tree's scratch area, removed with everything
// in it when the object goes out of scope. Path() ends without a delimiter.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int exitCode = -1;      // exit status, or -1 when the command could not run or died
    std::string output;     // standard output and standard error together
    bool timedOut = false;  // killed at the time limit
};

// The time limit of an outside tool unless a test gives another.
inline constexpr int kCommandTimeLimitSeconds = 60;

// Runs a shell command line with standard input from /dev/null (a tool that
// prompts gets end of input and fails instead of hanging the test) and a time
// limit, after which it is killed; its output is captured.
CommandResult RunCommand(const std::string& commandLine, int timeLimitSeconds = kCommandTimeLimitSeconds);

// The 7-Zip command of this machine with its answer-yes switch ("7z -y" or
// "7zz -y"), so that no call ever waits at a prompt; "" when none is installed.
// Commands go after it: SevenZip() + " t " + archive.
std::string SevenZip();

// True when the named program is on the PATH (tests that compare with an
// outside tool skip themselves with GTEST_SKIP when it is missing).
bool HaveProgram(const std::string& name);

// Quotes a text for a POSIX shell.
std::string ShellQuote(const std::string& text);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);

// Path of the running test executable (for tests that start a second process of
// themselves with --gtest_filter to hold a lock or a file open).
std::string SelfExecutable();

// A second process of this test executable that runs the tests matching
// filter (disabled ones too) with extra environment variables, standard input
// from /dev/null and its output in a file of its own. The destructor kills it
// if it still runs. One thread.
class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts the child; false when it cannot be started.
    bool Start(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& environment);
    // Waits for its end, at most timeLimitSeconds, then kills it. The exit
    // status, or -1 when it died of a signal or was killed.
    int Wait(int timeLimitSeconds = kCommandTimeLimitSeconds);
    void Kill();
    bool Running() const { return pid_ > 0; }
    int Pid() const { return pid_; }
    bool TimedOut() const { return timedOut_; }
    // What it wrote to standard output and standard error (after Wait).
    std::string Output() const;

private:
    int pid_ = -1;
    bool timedOut_ = false;
    std::string outputFile_;
};

// Runs the tests matching filter in a child process to its end (Start, Wait).
CommandResult RunSelf(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& environment,
                      int timeLimitSeconds = kCommandTimeLimitSeconds);

}  // namespace testsupport

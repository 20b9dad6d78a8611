/*
 * Gives tests scratch folders, whole-file access and two ways to run other processes. Outside
 * tools go through a shell under timeout(1), and their merged output is read from a pipe; the test
 * executable itself is started again with posix_spawn and writes to a file that is read once it
 * has ended. For such a child, pid_ is the state the calls share: it is positive from a successful
 * start until the process has been reaped, and Wait and Kill return at once otherwise.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
    fs::path base = fs::current_path() / "scratch";
    fs::create_directories(base);
    std::string pattern = (base / "t-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder under " + base.string());
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The command line is quoted into one argument of an inner sh, so the limit and both redirections
// cover all of it, pipes and && lists included.
CommandResult RunCommand(const std::string& commandLine, int timeLimitSeconds) {
    CommandResult result;
    // timeout(1) kills the whole command when the limit passes (and a tool that
    // ignores the first signal a few seconds later).
    std::string full = "timeout -k 5 " + std::to_string(timeLimitSeconds) + " sh -c " + ShellQuote(commandLine) +
                       " </dev/null 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
    int status = pclose(pipe);
    result.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    // timeout ends with 124 when the limit passed; 137 is 128 + 9, a death by SIGKILL as a shell
    // reports it. Both are turned into -1 plus a note in the output.
    if (result.exitCode == 124 || result.exitCode == 137) {
        result.timedOut = true;
        result.output += "\n[killed after " + std::to_string(timeLimitSeconds) + " s: " + commandLine + "]";
        result.exitCode = -1;
    }
    return result;
}

bool HaveProgram(const std::string& name) {
    return RunCommand("command -v " + ShellQuote(name) + " >/dev/null").exitCode == 0;
}

// The programs are probed on the first call and the answer, also an empty one, is kept for the
// life of the process.
std::string SevenZip() {
    static const std::string command = [] {
        for (const char* name : {"7z", "7zz", "7za"})
            if (HaveProgram(name)) return std::string(name) + " -y";
        return std::string();
    }();
    return command;
}

// A single quote cannot be escaped inside single quotes, so each one closes the text, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty text becomes '', still one
// argument.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string SelfExecutable() {
    return fs::read_symlink("/proc/self/exe").string();
}

TChildProcess::~TChildProcess() {
    Kill();
    std::error_code ec;
    if (!outputFile_.empty()) fs::remove(outputFile_, ec);
}

bool TChildProcess::Start(const std::string& filter,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
    // A child still running from an earlier Start is ended first, so the object holds at most one.
    Kill();
    timedOut_ = false;
    static int counter = 0;
    fs::path base = fs::current_path() / "scratch";
    fs::create_directories(base);
    outputFile_ = (base / ("child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".out")).string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The child runs the tests it is asked for, not a share of them.
        const std::string entry = *e;
        if (entry.rfind("GTEST_SHARD_INDEX=", 0) == 0 || entry.rfind("GTEST_TOTAL_SHARDS=", 0) == 0 ||
            entry.rfind("GTEST_SHARD_STATUS_FILE=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must be complete before the pointers are taken
    // and must outlive the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = SelfExecutable();
    std::string filterArg = "--gtest_filter=" + filter;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string quiet = "--gtest_brief=1";
    char* argv[] = {self.data(), filterArg.data(), disabled.data(), quiet.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: descriptor 1 must be the output file before 2 is
    // made a copy of it. Sharing one open file keeps the two streams from overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    pid_ = spawned == 0 ? pid : -1;
    return pid_ > 0;
}

// Polls every 5 ms because waitpid has no time limit of its own. Returns -1 too when no child is
// running, as on a second call.
int TChildProcess::Wait(int timeLimitSeconds) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0) {
            pid_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut_ = true;
            Kill();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is reaped and its id may be reused, so it is forgotten here; otherwise a later
    // Kill could hit a stranger.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TChildProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string TChildProcess::Output() const {
    std::ifstream in(outputFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CommandResult RunSelf(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& environment,
                      int timeLimitSeconds) {
    CommandResult result;
    TChildProcess child;
    if (!child.Start(filter, environment)) return result;
    // The output is read after Wait and before child goes out of scope, since its destructor
    // removes the file.
    result.exitCode = child.Wait(timeLimitSeconds);
    result.timedOut = child.TimedOut();
    result.output = child.Output();
    if (result.timedOut) result.output += "\n[killed after " + std::to_string(timeLimitSeconds) + " s: " + filter + "]";
    return result;
}

}  // namespace testsupport

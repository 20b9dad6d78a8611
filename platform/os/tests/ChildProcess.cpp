#include "platform/os/tests/ChildProcess.h"

#include "platform/os/Files.h"
#include "platform/os/OSError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ostest {

namespace {

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteReport(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary);
        out << text;
    }
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

TChildHolder::~TChildHolder() { Kill(); }

bool TChildHolder::Start(const TChildRequest& request, const std::string& scratchFolder) {
    static int counter = 0;
    readyFile_ = scratchFolder + "/child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("OSTEST_CHILD_FILE=" + request.file);
    env.push_back("OSTEST_CHILD_ACTION=" + request.action);
    env.push_back("OSTEST_CHILD_OFFSET=" + std::to_string(request.lockOffset));
    env.push_back("OSTEST_CHILD_LENGTH=" + std::to_string(request.lockLength));
    env.push_back("OSTEST_CHILD_READY=" + readyFile_);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = testsupport::SelfExecutable();
    std::string filter = "--gtest_filter=ChildProcess.DISABLED_Hold";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string quiet = "--gtest_brief=1";
    char* argv[] = {self.data(), filter.data(), disabled.data(), quiet.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    for (int i = 0; i < 1000 && !FileExists(readyFile_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    report_ = ReadText(readyFile_);
    return report_.rfind("ok", 0) == 0;
}

void TChildHolder::Release() {
    if (pid_ <= 0) return;
    WriteReport(readyFile_ + ".release", "go");
    Reap();
}

void TChildHolder::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Reap();
}

void TChildHolder::Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace ostest

// The child's side: does what the environment asks, reports, then holds.
TEST(ChildProcess, DISABLED_Hold) {
    const char* file = std::getenv("OSTEST_CHILD_FILE");
    const char* action = std::getenv("OSTEST_CHILD_ACTION");
    const char* ready = std::getenv("OSTEST_CHILD_READY");
    ASSERT_TRUE(file && action && ready);
    const std::string what = action;
    os::TFileHandle handle = os::INVALID_FILE_HANDLE;
    bool ok = false;
    if (what == "create") {
        handle = os::PhysicalCreateFile(file, false, false);
    } else {
        handle = os::PhysicalOpenFile(file, what == "openro", what == "exclusive", false, false);
    }
    ok = handle > 0;
    if (ok && what == "lock") {
        ok = os::PhysicalLockFile(handle, std::atoll(std::getenv("OSTEST_CHILD_LENGTH")),
                                  std::atoll(std::getenv("OSTEST_CHILD_OFFSET")));
    }
    ostest::WriteReport(ready, (ok ? "ok " : "fail ") + std::to_string(os::GetOSError()));
    const std::string release = std::string(ready) + ".release";
    for (int i = 0; i < 3000 && !ostest::FileExists(release); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (handle > 0) os::PhysicalCloseFile(handle);
}

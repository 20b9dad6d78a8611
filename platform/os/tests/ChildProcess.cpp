/*
 * Runs both ends of a handshake between two processes that talk through environment variables and
 * small files. The parent passes its request in the environment and polls for a report file; the
 * child opens or locks the requested file, writes the report and keeps its handle until a release
 * file appears. Start has to come first, since it picks the name from which both signal files are
 * derived.
 */
#include "platform/os/tests/ChildProcess.h"

#include "platform/os/Files.h"
#include "platform/os/OSError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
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

// The text is written under another name and renamed into place, so a poller that waits for the
// file to exist never reads half a report.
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
    // The process ID keeps test processes sharing a folder apart, and the counter does so for the
    // children of one process.
    static int counter = 0;
    readyFile_ = scratchFolder + "/child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    if (!child_.Start("ChildProcess.DISABLED_Hold", {{"OSTEST_CHILD_FILE", request.file},
                                                      {"OSTEST_CHILD_ACTION", request.action},
                                                      {"OSTEST_CHILD_OFFSET", std::to_string(request.lockOffset)},
                                                      {"OSTEST_CHILD_LENGTH", std::to_string(request.lockLength)},
                                                      {"OSTEST_CHILD_READY", readyFile_}}))
        return false;
    // Waits about ten seconds at most (1000 steps of 10 ms) and stops early when the child has
    // ended. A report that never came reads as empty text, so Start then returns false.
    for (int i = 0; i < 1000 && !FileExists(readyFile_) && child_.Running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    report_ = ReadText(readyFile_);
    return report_.rfind("ok", 0) == 0;
}

void TChildHolder::Release() {
    if (!child_.Running()) return;
    WriteReport(readyFile_ + ".release", "go");
    child_.Wait(30);
}

void TChildHolder::Kill() { child_.Kill(); }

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
        // "openro" sets only the second argument and "exclusive" only the third; "open" and "lock"
        // leave both false, the lock being taken afterwards.
        handle = os::PhysicalOpenFile(file, what == "openro", what == "exclusive", false, false);
    }
    ok = handle > 0;
    if (ok && what == "lock") {
        ok = os::PhysicalLockFile(handle, std::atoll(std::getenv("OSTEST_CHILD_LENGTH")),
                                  std::atoll(std::getenv("OSTEST_CHILD_OFFSET")));
    }
    ostest::WriteReport(ready, (ok ? "ok " : "fail ") + std::to_string(os::GetOSError()));
    const std::string release = std::string(ready) + ".release";
    // Gives up after about 30 seconds, so a child whose parent has gone still ends by itself.
    for (int i = 0; i < 3000 && !ostest::FileExists(release); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (handle > 0) os::PhysicalCloseFile(handle);
}

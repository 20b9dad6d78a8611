#pragma once
// Helpers shared by the test executables: a private scratch folder per test,
// running outside tools (python3, unzip, 7z, openssl) and reading or writing
// whole files. Test code only; never linked into the programs.
#include <cstdint>
#include <string>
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
    int exitCode = -1;   // exit status, or -1 when the command could not run or died
    std::string output;  // standard output and standard error together
};

// Runs a shell command line; its output is captured.
CommandResult RunCommand(const std::string& commandLine);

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

}  // namespace testsupport

#pragma once
// Processes of the machine: whether a program runs, and starting one detached.
//
// IsProgramRunning walks /proc: a process matches when the file name of its
// executable (the link /proc/<pid>/exe, else the first word of its command
// line), or its whole path, equals name without regard to case, a trailing
// ".EXE" removed from both. Only this user's processes count (those whose
// /proc entry the real user id owns).
// UserProcessesRunning gives them with what each has open (the targets of its
// file descriptors, at most MaxOpenFilesListed of them).
//
// StartDetached runs program (looked up on PATH unless it holds a "/") with
// args, in a session of its own, stdin from /dev/null, without a shell and
// without waiting for it; false (last error set) when it cannot be started.
//
// Nothing throws; any thread.
#include <string>
#include <vector>

namespace os {

struct TRunningProcess {
    int Pid = 0;
    std::string Executable;
    std::vector<std::string> OpenFiles;
};
constexpr size_t MaxOpenFilesListed = 4096;
std::vector<TRunningProcess> UserProcessesRunning(const std::string& name);
bool IsProgramRunning(const std::string& name);
// The rule above for one executable path (or command word) and a name.
bool ProgramNameMatches(const std::string& executable, const std::string& name);

// The full path of an executable file on PATH; "" when there is none.
std::string FindOnPath(const std::string& program);
bool StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace os

/*
 * Finds running programs by walking /proc and starts new ones detached. UserProcessesRunning
 * filters the numeric entries by owner, gets a path from ExecutableOf and lets ProgramNameMatches
 * decide; IsProgramRunning only asks whether that list is empty. StartDetached resolves the
 * program with FindOnPath, then forks a middle process that spawns it and exits. Processes may end
 * during a walk, so an entry that can no longer be read is skipped rather than reported as an
 * error.
 */
#include "platform/os/Processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"
#include "platform/os/WholeFiles.h"

extern char** environ;

namespace os {

namespace {

constexpr int64_t kMaxCommandLine = 1 << 16;

std::string Normalised(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Runs after the upper-casing, so one comparison covers every spelling: "Tool.exe" and "TOOL"
    // both end as "TOOL".
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, ".EXE") == 0) s.resize(s.size() - 4);
    return s;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The executable of one process: its exe link, else its command's first word.
std::string ExecutableOf(const std::string& pid) {
    std::string target;
    if (FileSystem().ReadLink("/proc/" + pid + "/exe", target) && !target.empty()) {
        // The kernel adds this suffix to the link's target once the executable has been unlinked,
        // as when a running program is replaced on disk; without the cut its name would no longer
        // match.
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        return target;
    }
    std::string commandLine;
    if (!ReadWholeFile("/proc/" + pid + "/cmdline", kMaxCommandLine, commandLine)) return "";
    // The arguments are separated by NUL bytes, so the first word ends at the first one. With no
    // NUL, find gives npos and the whole text is taken.
    return commandLine.substr(0, commandLine.find('\0'));
}

}  // namespace

bool ProgramNameMatches(const std::string& executable, const std::string& name) {
    if (executable.empty() || name.empty()) return false;
    const std::string wanted = Normalised(name);
    return Normalised(FileNameOf(executable)) == wanted || Normalised(executable) == wanted;
}

std::vector<TRunningProcess> UserProcessesRunning(const std::string& name) {
    std::vector<TRunningProcess> found;
    std::vector<TFolderEntry> entries;
    if (!FileSystem().ListFolder("/proc", entries)) return found;
    const uint32_t user = ::getuid();
    for (const TFolderEntry& e : entries) {
        // Entries such as "self" or "meminfo" are not processes. At most nine digits keeps
        // std::stoi below within an int, since 999999999 still fits.
        if (!AllDigits(e.Name) || e.Name.size() > 9) continue;
        TFileStat owner;
        if (!FileSystem().Stat("/proc/" + e.Name, owner, false) || owner.Owner != user) continue;
        const std::string executable = ExecutableOf(e.Name);
        if (!ProgramNameMatches(executable, name)) continue;
        TRunningProcess process;
        process.Pid = std::stoi(e.Name);
        process.Executable = executable;
        std::vector<TFolderEntry> descriptors;
        // When the descriptor folder cannot be listed, the process is still reported, with
        // OpenFiles empty.
        if (FileSystem().ListFolder("/proc/" + e.Name + "/fd", descriptors))
            for (const TFolderEntry& d : descriptors) {
                if (process.OpenFiles.size() >= MaxOpenFilesListed) break;
                std::string target;
                // Sockets and pipes have targets like "socket:[123]", so the leading slash keeps
                // only targets that are paths. A descriptor closed since the listing fails
                // ReadLink and is passed over.
                if (FileSystem().ReadLink("/proc/" + e.Name + "/fd/" + d.Name, target) && !target.empty() &&
                    target[0] == '/')
                    process.OpenFiles.push_back(target);
            }
        found.push_back(std::move(process));
    }
    return found;
}

bool IsProgramRunning(const std::string& name) { return !UserProcessesRunning(name).empty(); }

std::string FindOnPath(const std::string& program) {
    if (program.empty()) return "";
    auto executable = [](const std::string& path) {
        TFileStat st;
        return FileSystem().Stat(path, st, true) && st.Kind == TFileKind::Regular && (st.Mode & 0111) != 0;
    };
    if (program.find('/') != std::string::npos) return executable(program) ? program : "";
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // For "/usr/bin:/bin" the passes start at 0 and 9, and the second finds no colon and ends the
    // loop. An empty entry, as in "/a::/b", is skipped and does not stand for the working folder.
    while (start <= folders.size()) {
        const size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + program;
            if (executable(candidate)) return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return "";
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
    const std::string path = FindOnPath(program);
    if (path.empty()) {
        SetOSError(OS_ERROR_FILE_NOT_FOUND);
        return false;
    }
    // The program sees its name as the caller wrote it in argv[0], while the resolved path is what
    // gets executed. argv points into these strings, so words must not change once argv is filled.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attributes);
    // A session of its own, so that it outlives this program and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // Started through a short-lived middle process, so that no zombie stays
    // behind when the program ends before this one.
    const pid_t middle = ::fork();
    if (middle == 0) {
        pid_t child = 0;
        // The outcome travels back as the exit status. _exit leaves without running this program's
        // exit handlers or flushing its copied stdio buffers a second time.
        const int rc = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
        ::_exit(rc == 0 ? 0 : 127);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (middle < 0) {
        SetOSErrorFromErrno(errno);
        return false;
    }
    int status = 0;
    // Reaps the middle process, which ends as soon as the spawn returns, so this does not wait for
    // the started program. A signal only restarts the wait.
    while (::waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR) {
            SetOSErrorFromErrno(errno);
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        SetOSError(OS_ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

}  // namespace os

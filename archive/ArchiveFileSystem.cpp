#include "archive/ArchiveFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace archive {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExistsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return DirExists(path);
}

bool DeleteFileName(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }
bool RenameFileName(const std::string& oldName, const std::string& newName) {
    return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

bool CopyFileName(const std::string& from, const std::string& to, bool failIfExists) {
    std::error_code ec;
    auto opt = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    return fs::copy_file(from, to, opt, ec) && !ec;
}

int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

static uint32_t AttrFromStat(const struct stat& st) {
    uint32_t a = S_ISDIR(st.st_mode) ? static_cast<uint32_t>(faDirectory) : static_cast<uint32_t>(faArchive);
    if (!(st.st_mode & S_IWUSR)) a |= faReadOnly;
    return a;
}

int32_t ReadFileAttr(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathExistsNoFollow(path) ? static_cast<int32_t>(faSysFile) : -1;
    return static_cast<int32_t>(AttrFromStat(st));
}

bool SetFileAttr(const std::string& path, uint32_t attr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    mode_t m = st.st_mode & 07777;
    if (attr & faReadOnly) m &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else m |= S_IWUSR;
    return ::chmod(path.c_str(), m) == 0;
}

uint32_t TimeToDosDateTime(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00
    if (year > 2107) year = 2107;
    uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | time;
}

time_t DosDateTimeToTime(uint32_t dos) {
    struct tm tm {};
    uint32_t date = dos >> 16, time = dos & 0xFFFF;
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
    tm.tm_isdst = -1;
    return mktime(&tm);
}

uint32_t NowDosDateTime() { return TimeToDosDateTime(::time(nullptr)); }

int32_t FileAgeDos(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int32_t>(TimeToDosDateTime(st.st_mtime));
}

bool SetFileDosDateTime(const std::string& path, uint32_t dos) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = DosDateTimeToTime(dos);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

std::string GetCurrentDir() {
    std::error_code ec;
    std::string d = fs::current_path(ec).string();
    return ExcludeTrailingDelimiter(d.empty() ? "/" : d);
}

std::string FullPathName(const std::string& path) {
    fs::path p(path.empty() ? "." : path);
    if (p.is_relative()) p = fs::path(GetCurrentDir()) / p;
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/' && !(path.size() && path.back() == '/')) s.pop_back();
    return s;
}

std::string RelativePathFrom(const std::string& base, const std::string& target) {
    return fs::path(FullPathName(target)).lexically_relative(fs::path(FullPathName(base))).string();
}

std::vector<TFoundFile> ListFolder(const std::string& folder) {
    std::vector<TFoundFile> out;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return out;
    std::string prefix = IncludeTrailingDelimiter(folder);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = prefix + name;
        struct stat st {}, lst {};
        if (::lstat(full.c_str(), &lst) != 0) continue;
        if (::stat(full.c_str(), &st) != 0) continue;  // dangling link
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;  // devices, pipes, sockets
        if (S_ISLNK(lst.st_mode) && S_ISDIR(st.st_mode)) continue;   // never follow folder links
        TFoundFile f;
        f.Name = name;
        f.IsDir = S_ISDIR(st.st_mode);
        f.Attr = AttrFromStat(st);
        f.Size = f.IsDir ? 0 : st.st_size;
        out.push_back(std::move(f));
    }
    ::closedir(d);
    return out;
}

std::string SystemTempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string d = (t && *t) ? t : "/tmp";
    return ExcludeTrailingDelimiter(d);
}

std::string MakeTempFileName(const std::string& folder, const std::string& prefix) {
    std::string dir = folder.empty() ? SystemTempDir() : ExcludeTrailingDelimiter(folder);
    std::string pattern = IncludeTrailingDelimiter(dir) + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) return "";
    ::close(fd);
    return std::string(buf.data());
}

void FlushFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void FillRandomBytes(void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::getrandom(p + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < count) {  // no kernel source: still never a clock-seeded generator alone
        std::random_device rd;
        for (; done < count; ++done) p[done] = static_cast<uint8_t>(rd());
    }
}

std::string ExtractFileDir(const std::string& path) {
    size_t p = path.rfind('/');
    if (p == std::string::npos) return "";
    if (p == 0) return "/";
    return path.substr(0, p);
}

std::string ExtractFileName(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string IncludeTrailingDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

std::string ExcludeTrailingDelimiter(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

}  // namespace archive

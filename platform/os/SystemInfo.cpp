/*
 * Answers questions about the machine and process: folders, names, ids, version, clocks and GUIDs.
 * Folder paths are handled in native form and converted with NativeToAnsiName just before they are
 * returned, and an empty string means failure. GetTempDirectory keeps its folder in a static
 * guarded by a mutex and relies on MakePrivateTempFolder to find or make one that passes
 * IsPrivateFolder.
 */
#include "platform/os/SystemInfo.h"

#include "platform/os/FileNames.h"
#include "platform/os/OSError.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

namespace os {

namespace {

constexpr size_t kMaxPath = 260;

// True when path is a real folder (not a link) of ours that nobody else can enter.
bool IsPrivateFolder(const std::string& path) {
    // lstat describes a link itself, so a link planted under the expected name fails S_ISDIR even
    // when it leads to a suitable folder.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

}  // namespace

std::string MakePrivateTempFolder(const std::string& rootFolder) {
    std::string root = rootFolder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string named = root + "/quarry-" + std::to_string(::geteuid());
    // An existing folder is normal from the second run on, but mkdir says nothing about its owner
    // or mode, so both cases go through the same check.
    if (::mkdir(named.c_str(), 0700) == 0 || errno == EEXIST) {
        if (IsPrivateFolder(named)) return named;
    }
    // Someone else holds the usual name (or it is not private): a fresh folder.
    std::string pattern = named + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) != nullptr && IsPrivateFolder(pattern)) return pattern;
    return std::string();
}

std::string GetPathDelimiter() { return "/"; }
std::string GetAltPathDelimiter() { return "\\"; }
std::string GetDriveDelimiter() { return ":"; }
std::string GetExtensionDelimiter() { return "."; }

std::string GetCurrentDirectoryName() {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        SetOSErrorFromErrno(errno);
        return std::string();
    }
    std::string ansi;
    // The limit applies to the converted name, whose length in bytes can differ from the native
    // one.
    if (!NativeToAnsiName(buffer, ansi) || ansi.size() > kMaxPath) {
        SetOSError(OS_ERROR_FILENAME_EXCED_RANGE);
        return std::string();
    }
    return ansi;
}

std::string GetTempDirectory() {
    static std::mutex mutex;
    static std::string folder;
    std::lock_guard<std::mutex> lock(mutex);
    // Checked on every call: a folder removed or replaced meanwhile is made again.
    if (folder.empty() || !IsPrivateFolder(folder)) {
        // Only an absolute TMPDIR is taken; a relative one would change its meaning with the
        // working directory.
        const char* base = std::getenv("TMPDIR");
        folder = MakePrivateTempFolder((base != nullptr && base[0] == '/') ? base : "/tmp");
    }
    if (folder.empty()) return std::string();
    std::string ansi;
    if (!NativeToAnsiName(folder, ansi)) return std::string();
    return ansi + "/";
}

std::string GetLocalComputerName() {
    char buffer[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even when the name is cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        SetOSErrorFromErrno(errno);
        return std::string();
    }
    std::string name;
    // Keeps the part before the first dot, at most 15 characters, in upper case: "node7.lan" gives
    // "NODE7".
    for (const char* p = buffer; *p != '\0' && *p != '.' && name.size() < 15; ++p) {
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return name;
}

uint32_t GetProcessID() { return static_cast<uint32_t>(::getpid()); }
uint32_t GetThreadID() { return static_cast<uint32_t>(::gettid()); }

int64_t GetOSVersion() {
    struct utsname info;
    if (::uname(&info) != 0) return 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(info.release, "%u.%u", &major, &minor) < 1) return 0;
    // "major.minor" read back as a decimal number: 6.1 -> 6.1, 6.12 -> 6.12.
    int64_t scale = 1;
    // scale becomes the power of ten just above minor, so the result counts ten-thousandths: 6.12
    // gives scale 100, fraction 1200 and 61200 in all. A minor of 0 leaves scale at 1 and the
    // fraction 0.
    for (unsigned m = minor; m > 0; m /= 10) scale *= 10;
    int64_t fraction = scale > 1 ? static_cast<int64_t>(minor) * 10000 / scale : 0;
    return static_cast<int64_t>(major) * 10000 + fraction;
}

int32_t GetOSPlatform() { return 2; }

uint32_t CurrentTicks() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The cut to 32 bits wraps after about 49.7 days, so compare ticks by unsigned subtraction,
    // which stays right across one wrap.
    return static_cast<uint32_t>(ms);
}

double UTCNow() {
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // 1970-01-01 is day 25569 after 1899-12-30.
    constexpr double kUnixEpochDay = 25569.0;
    // Whole days and the remainder are split as integers first, so the only rounding is in the
    // final sum. Noon on 1970-01-01 is 43200000 ms: 0 days and 0.5, giving 25569.5.
    const int64_t days = ms / 86400000;
    const int64_t rest = ms % 86400000;
    return kUnixEpochDay + static_cast<double>(days) + static_cast<double>(rest) / 86400000.0;
}

std::string CreateGUIDStr() {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            // No kernel randomness: fall back to the library's generator.
            std::random_device device;
            // Refills all 16 bytes, including those getrandom had already delivered.
            for (auto& b : bytes) b = static_cast<uint8_t>(device());
            break;
        }
    }
    // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in byte 8.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 38 characters with
        // the braces.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    text += '}';
    return text;
}

}  // namespace os

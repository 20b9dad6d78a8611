#include "platform/os/Files.h"

#include "platform/os/FileNames.h"
#include "platform/os/OSError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace os {

namespace {

struct TLockRange {
    int64_t offset;
    int64_t length;
    int64_t Last() const { return offset + length - 1; }
};

// One open handle. The descriptor closes when the last user lets go of the
// record, so a close on one thread never pulls a descriptor from under a read
// running on another.
struct TFileRecord {
    int fd = -1;
    bool readOnly = false;    // writes refused
    bool writableFd = false;  // the descriptor is open for writing (write locks possible)
    std::mutex ioMutex;
    int64_t position = 0;
    std::mutex lockMutex;
    std::vector<TLockRange> locks;  // sorted by offset, never overlapping

    ~TFileRecord() {
        if (fd >= 0) ::close(fd);
    }
};

class THandleTable {
public:
    TFileHandle Add(std::shared_ptr<TFileRecord> record) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (;;) {
            next_ = next_ >= INT32_MAX ? 1 : next_ + 1;
            if (records_.find(next_) == records_.end()) break;
        }
        records_.emplace(next_, std::move(record));
        return next_;
    }
    std::shared_ptr<TFileRecord> Find(TFileHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = records_.find(handle);
        return it == records_.end() ? nullptr : it->second;
    }
    std::shared_ptr<TFileRecord> Remove(TFileHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = records_.find(handle);
        if (it == records_.end()) return nullptr;
        auto record = std::move(it->second);
        records_.erase(it);
        return record;
    }

private:
    std::mutex mutex_;
    std::unordered_map<TFileHandle, std::shared_ptr<TFileRecord>> records_;
    TFileHandle next_ = 0;
};

THandleTable& Handles() {
    static THandleTable table;
    return table;
}

std::shared_ptr<TFileRecord> FindRecord(TFileHandle handle) {
    auto record = Handles().Find(handle);
    if (!record) SetOSError(OS_ERROR_INVALID_HANDLE);
    return record;
}

bool SetOFDLock(int fd, short type, int64_t offset, int64_t length) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    fl.l_pid = 0;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool IsLockConflict(int err) { return err == EAGAIN || err == EACCES; }

// The native form of an engine name, resolved without regard to case; false
// (last error set) when the name is empty or too long.
bool NativeName(const std::string& name, std::string& native, bool& exists) {
    if (name.empty()) {
        SetOSError(OS_ERROR_PATH_NOT_FOUND);
        return false;
    }
    const std::string converted = AnsiToNativeName(name);
    if (converted.size() >= PATH_MAX) {
        SetOSError(OS_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    exists = ResolveNativePath(converted, native);
    return true;
}

bool NativeName(const std::string& name, std::string& native) {
    bool exists = false;
    return NativeName(name, native, exists);
}

// Sets the last error for a file that could not be found: 3 when its folder is
// missing too, else 2.
void SetNotFound(const std::string& native) {
    const size_t slash = native.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        struct stat st;
        const std::string folder = native.substr(0, slash);
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetOSError(OS_ERROR_PATH_NOT_FOUND);
            return;
        }
    }
    SetOSError(OS_ERROR_FILE_NOT_FOUND);
}

void SetErrorFromErrno(int err, const std::string& native) {
    if (err == ENOENT) {
        SetNotFound(native);
    } else {
        SetOSErrorFromErrno(err);
    }
}

bool HasWriteBit(const struct stat& st) { return (st.st_mode & 0222) != 0; }

// Resolves the name of a file that must exist and reads its status (of a link
// itself unless followLinks); false with the last error set otherwise.
bool StatExisting(const std::string& name, std::string& native, struct stat& st, bool followLinks) {
    bool exists = false;
    if (!NativeName(name, native, exists)) return false;
    if (!exists) {
        SetNotFound(native);
        return false;
    }
    if ((followLinks ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st)) != 0) {
        SetErrorFromErrno(errno, native);
        return false;
    }
    return true;
}

// Takes the share gate for a new handle; false (descriptor left open, last
// error set) on a conflict or failure.
bool TakeShareGate(const TFileRecord& record, bool exclusive) {
    const short type = exclusive && record.writableFd ? F_WRLCK : F_RDLCK;
    if (SetOFDLock(record.fd, type, SHARE_GATE_OFFSET, 1)) return true;
    if (IsLockConflict(errno)) {
        SetOSError(OS_ERROR_SHARING_VIOLATION);
    } else {
        SetOSErrorFromErrno(errno);
    }
    return false;
}

TFileHandle Register(std::shared_ptr<TFileRecord> record) {
    ::posix_fadvise(record->fd, 0, 0, POSIX_FADV_RANDOM);
    return Handles().Add(std::move(record));
}

// Opens a probe descriptor on an existing file and takes the share gate
// exclusively, proving that no handle anywhere has the file open. The probe
// stays open (and the gate held) until the returned descriptor is closed.
int ProbeUnshared(const std::string& native, bool mayFallBackToRead) {
    int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    short type = F_WRLCK;
    if (fd < 0 && mayFallBackToRead && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // Without write access only a read lock can be had: it still refuses
        // while another handle holds the file exclusively.
        fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        type = F_RDLCK;
    }
    if (fd < 0) {
        SetErrorFromErrno(errno, native);
        return -1;
    }
    if (!SetOFDLock(fd, type, SHARE_GATE_OFFSET, 1)) {
        const int err = errno;
        ::close(fd);
        if (IsLockConflict(err)) {
            SetOSError(OS_ERROR_SHARING_VIOLATION);
        } else {
            SetOSErrorFromErrno(err);
        }
        return -1;
    }
    return fd;
}

uint32_t DosDateTime(time_t seconds) {
    struct tm local = {};
    ::localtime_r(&seconds, &local);
    int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    if (year > 2107) {
        year = 2107;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 58;
    }
    const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    const uint32_t time =
        static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | std::min(local.tm_sec, 59) / 2);
    return date << 16 | time;
}

}  // namespace

int32_t PhysicalFileReadOnly(const std::string& name) {
    std::string native;
    if (!NativeName(name, native)) return -1;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
        SetErrorFromErrno(errno, native);
        return -1;
    }
    return HasWriteBit(st) ? 0 : 1;
}

int32_t PhysicalFileAge(const std::string& name) {
    std::string native;
    if (!NativeName(name, native)) return -1;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
        SetErrorFromErrno(errno, native);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return -1;
    return static_cast<int32_t>(DosDateTime(st.st_mtim.tv_sec));
}

bool PhysicalFileExists(const std::string& name) { return PhysicalFileAge(name) != -1; }

TFileHandle PhysicalOpenFile(const std::string& name, bool readOnly, bool exclusive, bool /*temporary*/,
                             bool /*hidden*/) {
    std::string native;
    struct stat st;
    if (!StatExisting(name, native, st, true)) return INVALID_FILE_HANDLE;
    if (S_ISDIR(st.st_mode) || (!readOnly && !HasWriteBit(st))) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return INVALID_FILE_HANDLE;
    }
    auto record = std::make_shared<TFileRecord>();
    record->readOnly = readOnly;
    // A read-only handle still asks for a writable descriptor where the file
    // allows one, because exclusive byte-range locks need it; the handle
    // itself refuses writes.
    record->fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    record->writableFd = record->fd >= 0;
    if (record->fd < 0 && readOnly && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
        record->fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (record->fd < 0) {
        SetErrorFromErrno(errno, native);
        return INVALID_FILE_HANDLE;
    }
    if (::fstat(record->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return INVALID_FILE_HANDLE;
    }
    if (!TakeShareGate(*record, exclusive)) return INVALID_FILE_HANDLE;
    return Register(std::move(record));
}

TFileHandle PhysicalCreateFile(const std::string& name, bool temporary, bool /*hidden*/) {
    std::string native;
    bool exists = false;
    if (!NativeName(name, native, exists)) return INVALID_FILE_HANDLE;
    if (exists && !temporary) {
        struct stat st;
        if (::stat(native.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !HasWriteBit(st))) {
            SetOSError(OS_ERROR_ACCESS_DENIED);
            return INVALID_FILE_HANDLE;
        }
    }
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY;
    mode_t mode = 0666;
    if (temporary) {
        flags |= O_EXCL | O_NOFOLLOW;
        mode = 0600;
    }
    auto record = std::make_shared<TFileRecord>();
    record->fd = ::open(native.c_str(), flags, mode);
    if (record->fd < 0) {
        SetErrorFromErrno(errno, native);
        return INVALID_FILE_HANDLE;
    }
    record->writableFd = true;
    struct stat st;
    if (::fstat(record->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return INVALID_FILE_HANDLE;
    }
    // The gate first: a file that another handle has open is refused untouched.
    if (!TakeShareGate(*record, true)) return INVALID_FILE_HANDLE;
    if (::ftruncate(record->fd, 0) != 0) {
        SetOSErrorFromErrno(errno);
        return INVALID_FILE_HANDLE;
    }
    return Register(std::move(record));
}

bool PhysicalCloseFile(TFileHandle handle) {
    if (!Handles().Remove(handle)) {
        SetOSError(OS_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool PhysicalDeleteFile(const std::string& name) {
    std::string native;
    struct stat st;
    if (!StatExisting(name, native, st, false)) return false;
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !HasWriteBit(st))) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return false;
    }
    int probe = -1;
    if (S_ISREG(st.st_mode)) {
        probe = ProbeUnshared(native, false);
        if (probe < 0) return false;
    }
    const bool ok = ::unlink(native.c_str()) == 0;
    if (!ok) SetErrorFromErrno(errno, native);
    if (probe >= 0) ::close(probe);
    return ok;
}

bool PhysicalRenameFile(const std::string& oldName, const std::string& newName) {
    std::string oldNative, newNative;
    bool oldExists = false, newExists = false;
    if (!NativeName(oldName, oldNative, oldExists)) return false;
    if (!NativeName(newName, newNative, newExists)) return false;
    if (!oldExists) {
        SetNotFound(oldNative);
        return false;
    }
    struct stat oldStat;
    if (::lstat(oldNative.c_str(), &oldStat) != 0) {
        SetErrorFromErrno(errno, oldNative);
        return false;
    }
    bool caseChangeOnly = false;
    if (newExists) {
        struct stat newStat;
        caseChangeOnly = ::lstat(newNative.c_str(), &newStat) == 0 && newStat.st_dev == oldStat.st_dev &&
                         newStat.st_ino == oldStat.st_ino;
        if (!caseChangeOnly) {
            SetOSError(OS_ERROR_ALREADY_EXISTS);
            return false;
        }
        // The same file under another spelling: give it the spelling asked for.
        const size_t slash = newNative.find_last_of('/');
        const size_t askedSlash = newName.find_last_of('/');
        const std::string askedLeaf = AnsiToNativeName(askedSlash == std::string::npos ? newName : newName.substr(askedSlash + 1));
        newNative = (slash == std::string::npos ? std::string() : newNative.substr(0, slash + 1)) + askedLeaf;
    }
    int probe = -1;
    if (S_ISREG(oldStat.st_mode)) {
        probe = ProbeUnshared(oldNative, true);
        if (probe < 0) return false;
    }
    bool ok;
    if (caseChangeOnly) {
        ok = ::rename(oldNative.c_str(), newNative.c_str()) == 0;
    } else {
        ok = ::renameat2(AT_FDCWD, oldNative.c_str(), AT_FDCWD, newNative.c_str(), RENAME_NOREPLACE) == 0;
        if (!ok && (errno == EINVAL || errno == ENOSYS) && S_ISREG(oldStat.st_mode)) {
            // A file system without the no-replace rename: a hard link refuses
            // an existing target just as atomically.
            ok = ::link(oldNative.c_str(), newNative.c_str()) == 0;
            if (ok) ::unlink(oldNative.c_str());
        }
    }
    if (!ok) SetErrorFromErrno(errno, newNative);
    if (probe >= 0) ::close(probe);
    return ok;
}

bool PhysicalLockFile(TFileHandle handle, int64_t length, int64_t offset) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (length <= 0 || offset < 0 || offset >= SHARE_GATE_OFFSET || length > SHARE_GATE_OFFSET - offset) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> lock(record->lockMutex);
    auto& locks = record->locks;
    auto it = std::lower_bound(locks.begin(), locks.end(), offset,
                               [](const TLockRange& range, int64_t value) { return range.offset < value; });
    const TLockRange wanted{offset, length};
    const bool overlapsNext = it != locks.end() && it->offset <= wanted.Last();
    const bool overlapsPrior = it != locks.begin() && std::prev(it)->Last() >= offset;
    if (overlapsNext || overlapsPrior) {
        SetOSError(OS_ERROR_LOCK_VIOLATION);
        return false;
    }
    if (!SetOFDLock(record->fd, record->writableFd ? F_WRLCK : F_RDLCK, offset, length)) {
        SetOSError(IsLockConflict(errno) ? OS_ERROR_LOCK_VIOLATION : ErrnoToOSError(errno));
        return false;
    }
    locks.insert(it, wanted);
    return true;
}

bool PhysicalUnlockFile(TFileHandle handle, int64_t length, int64_t offset) {
    auto record = FindRecord(handle);
    if (!record) return false;
    std::lock_guard<std::mutex> lock(record->lockMutex);
    auto& locks = record->locks;
    auto it = std::lower_bound(locks.begin(), locks.end(), offset,
                               [](const TLockRange& range, int64_t value) { return range.offset < value; });
    if (it == locks.end() || it->offset != offset || it->length != length) {
        SetOSError(OS_ERROR_NOT_LOCKED);
        return false;
    }
    if (!SetOFDLock(record->fd, F_UNLCK, offset, length)) {
        SetOSErrorFromErrno(errno);
        return false;
    }
    locks.erase(it);
    return true;
}

int64_t PhysicalSeekFile(TFileHandle handle, int32_t origin, int64_t distance) {
    auto record = FindRecord(handle);
    if (!record) return -1;
    std::lock_guard<std::mutex> lock(record->ioMutex);
    int64_t base = 0;
    switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = record->position; break;
    case SEEK_FROM_END: {
        struct stat st;
        if (::fstat(record->fd, &st) != 0) {
            SetOSErrorFromErrno(errno);
            return -1;
        }
        base = st.st_size;
        break;
    }
    default: SetOSError(OS_ERROR_INVALID_PARAMETER); return -1;
    }
    if ((distance > 0 && base > INT64_MAX - distance) || base + distance < 0) {
        SetOSError(OS_ERROR_NEGATIVE_SEEK);
        return -1;
    }
    record->position = base + distance;
    return record->position;
}

int32_t PhysicalReadFile(TFileHandle handle, void* buffer, int32_t count) {
    auto record = FindRecord(handle);
    if (!record) return -1;
    if (count < 0 || (count > 0 && buffer == nullptr)) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::lock_guard<std::mutex> lock(record->ioMutex);
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(record->fd, bytes + done, static_cast<size_t>(count - done), record->position);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetOSErrorFromErrno(errno);
            return -1;
        }
        if (n == 0) break;  // end of file
        done += static_cast<int32_t>(n);
        record->position += n;
    }
    return done;
}

int32_t PhysicalWriteFile(TFileHandle handle, const void* buffer, int32_t count) {
    auto record = FindRecord(handle);
    if (!record) return -1;
    if (record->readOnly || !record->writableFd) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return -1;
    }
    if (count < 0 || (count > 0 && buffer == nullptr)) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::lock_guard<std::mutex> lock(record->ioMutex);
    const auto* bytes = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(record->fd, bytes + done, static_cast<size_t>(count - done), record->position);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetOSErrorFromErrno(errno);
            return done > 0 ? done : -1;
        }
        done += static_cast<int32_t>(n);
        record->position += n;
    }
    return done;
}

bool PhysicalTruncateFile(TFileHandle handle) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (record->readOnly || !record->writableFd) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return false;
    }
    std::lock_guard<std::mutex> lock(record->ioMutex);
    if (::ftruncate(record->fd, record->position) != 0) {
        SetOSErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool PhysicalFlushFile(TFileHandle handle) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (record->readOnly) return true;  // nothing of ours to write
    if (::fdatasync(record->fd) != 0) {
        SetOSErrorFromErrno(errno);
        return false;
    }
    return true;
}

void PhysicalFileNames(std::vector<std::string>& names, const std::string& mask, bool withExtension) {
    names.clear();
    const size_t slash = mask.find_last_of('/');
    const std::string folderAnsi = slash == std::string::npos ? std::string(".") : mask.substr(0, slash == 0 ? 1 : slash);
    const std::string pattern = AnsiToNativeName(slash == std::string::npos ? mask : mask.substr(slash + 1));
    std::string folder;
    if (!NativeName(folderAnsi, folder)) return;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        SetErrorFromErrno(errno, folder);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;  // hidden, and "." and ".."
        if (!MatchFileMask(name, pattern)) continue;
        if (entry->d_type != DT_REG) {
            if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) continue;
            struct stat st;
            const std::string full = folder + "/" + name;
            if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        std::string ansi;
        if (!NativeToAnsiName(name, ansi)) continue;
        if (!withExtension) {
            const size_t dot = ansi.find_last_of('.');
            if (dot != std::string::npos) ansi.erase(dot);
        }
        names.push_back(std::move(ansi));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string fa = a, fb = b;
        for (auto& c : fa) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : fb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return fa != fb ? fa < fb : a < b;
    });
}

}  // namespace os

// The POSIX file system: the only place where files are opened, read, written,
// synced, renamed and removed.
#include "platform/os/FileSystem.h"

#include "platform/os/FileHeadView.h"
#include "platform/os/OSError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace os {

namespace {

void FillStat(const struct stat& st, TFileStat& out) {
    if (S_ISREG(st.st_mode)) out.Kind = TFileKind::Regular;
    else if (S_ISDIR(st.st_mode)) out.Kind = TFileKind::Folder;
    else if (S_ISLNK(st.st_mode)) out.Kind = TFileKind::Link;
    else out.Kind = TFileKind::Other;
    out.Size = st.st_size;
    // 07777 keeps the nine rwx bits plus set-uid, set-gid and sticky: a regular file with st_mode
    // 0100644 gives Mode 0644.
    out.Mode = st.st_mode & 07777;
    out.ModifiedSeconds = st.st_mtim.tv_sec;
    out.Device = st.st_dev;
    out.Inode = st.st_ino;
    out.Owner = st.st_uid;
    out.Group = st.st_gid;
}

// Turns errno into the OS error and yields false, which lets callers chain it with || after a
// system call. It must run straight after the failing call, because a later library call may
// overwrite errno.
bool Fail() {
    SetOSErrorFromErrno(errno);
    return false;
}

// O_CLOEXEC keeps the descriptor out of programs started by exec. Write access with
// CreateOrTruncate, for instance, adds O_WRONLY | O_CREAT | O_TRUNC to the two base flags.
int OpenFlags(const TOpenMode& mode) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode.Access) {
    case TAccess::Read: flags |= O_RDONLY; break;
    case TAccess::Write: flags |= O_WRONLY; break;
    case TAccess::ReadWrite: flags |= O_RDWR; break;
    }
    switch (mode.Disposition) {
    case TDisposition::OpenExisting: break;
    case TDisposition::CreateOrTruncate: flags |= O_CREAT | O_TRUNC; break;
    case TDisposition::CreateOrOpen: flags |= O_CREAT; break;
    // O_EXCL makes the open fail with EEXIST when the name is taken, even by a dangling link, so
    // success proves that this call made the file.
    case TDisposition::CreateNew: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    if (mode.NoFollow) flags |= O_NOFOLLOW;
    if (mode.NonBlocking) flags |= O_NONBLOCK;
    return flags;
}

class TPosixFile final : public TOSFile {
public:
    TPosixFile(int fd, std::string path, bool canWrite) : fd_(fd), path_(std::move(path)), canWrite_(canWrite) {}
    ~TPosixFile() override { ::close(fd_); }

    // Loops because pread may return fewer bytes than asked. A result below count means end of
    // file: 100 bytes asked at offset 50 of a 120-byte file return 70. An error gives -1, even
    // after earlier rounds have read something.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
        auto* bytes = static_cast<char*>(buffer);
        int64_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd_, bytes + done, static_cast<size_t>(count - done), offset + done);
            if (n < 0) {
                if (errno == EINTR) continue;
                SetOSErrorFromErrno(errno);
                return -1;
            }
            if (n == 0) break;
            done += n;
        }
        return done;
    }

    // Unlike ReadAt, an error after some progress returns the bytes already written, with the OS
    // error set, so callers must compare the result with count and not just test for -1.
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
        const auto* bytes = static_cast<const char*>(buffer);
        int64_t done = 0;
        while (done < count) {
            const ssize_t n = ::pwrite(fd_, bytes + done, static_cast<size_t>(count - done), offset + done);
            if (n < 0) {
                if (errno == EINTR) continue;
                SetOSErrorFromErrno(errno);
                return done > 0 ? done : -1;
            }
            done += n;
        }
        return done;
    }

    int64_t Size() override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) {
            SetOSErrorFromErrno(errno);
            return -1;
        }
        return st.st_size;
    }

    bool Truncate(int64_t size) override { return ::ftruncate(fd_, size) == 0 || Fail(); }
    // fdatasync flushes the data and the metadata needed to read it back, such as a changed size,
    // but may leave timestamps unwritten.
    bool Sync() override { return ::fdatasync(fd_) == 0 || Fail(); }

    bool Stat(TFileStat& out) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return Fail();
        FillStat(st, out);
        return true;
    }

    bool SetMode(uint32_t mode) override { return ::fchmod(fd_, mode & 07777) == 0 || Fail(); }

    bool SetModifiedTime(int64_t seconds) override {
        // The first slot is the access time, left as it is by UTIME_OMIT; the second is the
        // modification time, with zero nanoseconds.
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        return ::futimens(fd_, times) == 0 || Fail();
    }

    // Sets or clears a byte-range lock without waiting: offset 100 with length 10 covers bytes 100
    // to 109, and length 0 runs to the end of the file. The lock belongs to the open file
    // description, so two separate opens conflict even inside one process.
    bool Lock(TLockKind kind, int64_t offset, int64_t length) override {
        // Zeroed because the open-file-description lock commands require l_pid to be 0.
        struct flock fl = {};
        fl.l_type = kind == TLockKind::Shared ? F_RDLCK : kind == TLockKind::Exclusive ? F_WRLCK : F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = offset;
        fl.l_len = length;
        for (;;) {
            if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
            if (errno == EINTR) continue;
            // Both codes mean that a conflicting lock is held elsewhere, so they share one OS
            // error that callers can tell from a real failure.
            SetOSError(errno == EAGAIN || errno == EACCES ? OS_ERROR_LOCK_VIOLATION : ErrnoToOSError(errno));
            return false;
        }
    }

    std::unique_ptr<TFileHeadView> MapHead(int64_t length) override { return MapFileHead(fd_, length); }

    bool CanWrite() const override { return canWrite_; }
    const std::string& Path() const override { return path_; }
    int Descriptor() const { return fd_; }

private:
    int fd_;
    std::string path_;
    bool canWrite_;
};

// Resolves name against dirFd, or against the current folder for AT_FDCWD; path is just the text
// the file object reports. mode.Mode matters only when the open creates a file, and the umask
// reduces it.
std::unique_ptr<TOSFile> OpenAt(int dirFd, const std::string& name, const std::string& path, const TOpenMode& mode) {
    const int fd = ::openat(dirFd, name.c_str(), OpenFlags(mode), mode.Mode);
    if (fd < 0) {
        SetOSErrorFromErrno(errno);
        return nullptr;
    }
    if (mode.RandomAccess) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return std::make_unique<TPosixFile>(fd, path, mode.Access != TAccess::Read);
}

// A name with a zero byte would be cut short by the system call: refused.
bool IsPlainPath(const std::string& path) {
    if (path.find('\0') == std::string::npos) return true;
    SetOSError(OS_ERROR_BAD_PATHNAME);
    return false;
}

// Accepts one path component and nothing that could lead out of the folder: "log" passes, while
// "a/b" and ".." do not. The folder methods check it first because the kernel would resolve
// slashes and dot names.
bool IsSingleName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        SetOSError(OS_ERROR_BAD_PATHNAME);
        return false;
    }
    return true;
}

// Works on names relative to an owned directory descriptor, so its operations stay with the same
// directory even if that is renamed meanwhile. path_ serves only for the paths that are reported.
class TPosixFolder final : public TOSFolder {
public:
    TPosixFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TPosixFolder() override { ::close(fd_); }

    // Opens a direct subfolder, creating it first if asked. made stays true if the open after the
    // creation fails, so the caller can know that a new folder is on disk.
    std::unique_ptr<TOSFolder> OpenFolder(const std::string& name, bool create, bool& made) override {
        made = false;
        if (!IsSingleName(name)) return nullptr;
        struct stat st;
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                SetOSError(OS_ERROR_BAD_PATHNAME);
                return nullptr;
            }
        } else if (errno == ENOENT && create) {
            if (::mkdirat(fd_, name.c_str(), 0777) != 0) {
                SetOSErrorFromErrno(errno);
                return nullptr;
            }
            made = true;
        } else {
            SetOSErrorFromErrno(errno);
            return nullptr;
        }
        // O_NOFOLLOW closes the window between the check and the open: a link
        // put in place meanwhile is refused, never followed.
        const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            SetOSError(errno == ELOOP ? OS_ERROR_BAD_PATHNAME : ErrnoToOSError(errno));
            return nullptr;
        }
        return std::make_unique<TPosixFolder>(fd, Join(name));
    }

    std::unique_ptr<TOSFile> OpenFile(const std::string& name, const TOpenMode& mode) override {
        if (!IsSingleName(name)) return nullptr;
        TOpenMode safe = mode;
        safe.NoFollow = true;
        return OpenAt(fd_, name, Join(name), safe);
    }

    // A missing name counts as an answer: out is reset to a default TFileStat and the result is
    // true. A link is described itself, not its target.
    bool Stat(const std::string& name, TFileStat& out) override {
        if (!IsSingleName(name)) return false;
        struct stat st;
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                out = TFileStat{};
                return true;
            }
            return Fail();
        }
        FillStat(st, out);
        return true;
    }

    bool Rename(const std::string& oldName, const std::string& newName) override {
        if (!IsSingleName(oldName) || !IsSingleName(newName)) return false;
        return ::renameat(fd_, oldName.c_str(), fd_, newName.c_str()) == 0 || Fail();
    }

    bool Remove(const std::string& name) override {
        if (!IsSingleName(name)) return false;
        return ::unlinkat(fd_, name.c_str(), 0) == 0 || Fail();
    }

    bool RemoveFolder(const std::string& name) override {
        if (!IsSingleName(name)) return false;
        return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 || Fail();
    }

    // Flushes the folder's own entries, which is what makes earlier creations, renames and
    // removals in it last through a crash.
    bool Sync() override { return ::fsync(fd_) == 0 || Fail(); }
    const std::string& Path() const override { return path_; }

private:
    std::string Join(const std::string& name) const {
        if (path_.empty() || path_ == ".") return name;
        return path_.back() == '/' ? path_ + name : path_ + "/" + name;
    }
    int fd_;
    std::string path_;
};

// Reads a small sysfs file; empty when it cannot.
std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class TPosixFileSystem final : public TFileSystem {
public:
    std::unique_ptr<TOSFile> OpenFile(const std::string& path, const TOpenMode& mode) override {
        if (!IsPlainPath(path)) return nullptr;
        if (path.empty()) {
            SetOSError(OS_ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        return OpenAt(AT_FDCWD, path, path, mode);
    }

    std::unique_ptr<TOSFolder> OpenFolder(const std::string& path) override {
        if (!IsPlainPath(path)) return nullptr;
        const std::string name = path.empty() ? std::string(".") : path;
        const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            SetOSErrorFromErrno(errno);
            return nullptr;
        }
        return std::make_unique<TPosixFolder>(fd, name);
    }

    // Like the folder's Stat, a missing file returns true with a default TFileStat, but here
    // OS_ERROR_FILE_NOT_FOUND is set too. A dangling link is missing when links are followed and
    // present when they are not.
    bool Stat(const std::string& path, TFileStat& out, bool followLinks) override {
        if (!IsPlainPath(path)) return false;
        struct stat st;
        if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
            const int err = errno;
            if (err == ENOENT) {
                out = TFileStat{};
                SetOSError(OS_ERROR_FILE_NOT_FOUND);
                return true;
            }
            SetOSErrorFromErrno(err);
            return false;
        }
        FillStat(st, out);
        return true;
    }

    // Without replace the target must not exist, and the kernel itself has to check that: testing
    // first and renaming after would let another process create the name in between.
    bool Rename(const std::string& oldPath, const std::string& newPath, bool replace) override {
        if (!IsPlainPath(oldPath) || !IsPlainPath(newPath)) return false;
        if (replace) return ::rename(oldPath.c_str(), newPath.c_str()) == 0 || Fail();
        if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) return true;
        // EINVAL and ENOSYS can mean that the file system or kernel lacks the flag; other errors,
        // such as EEXIST for a taken target, are final.
        if (errno != EINVAL && errno != ENOSYS) return Fail();
        // A file system without the no-replace rename: a hard link refuses an
        // existing target just as atomically (regular files only).
        struct stat st;
        if (::lstat(oldPath.c_str(), &st) != 0) return Fail();
        if (!S_ISREG(st.st_mode)) {
            SetOSError(OS_ERROR_NOT_SUPPORTED);
            return false;
        }
        if (::link(oldPath.c_str(), newPath.c_str()) != 0) return Fail();
        ::unlink(oldPath.c_str());
        return true;
    }

    bool Remove(const std::string& path) override { return IsPlainPath(path) && (::unlink(path.c_str()) == 0 || Fail()); }
    bool MakeFolder(const std::string& path, uint32_t mode) override {
        return IsPlainPath(path) && (::mkdir(path.c_str(), mode) == 0 || Fail());
    }
    bool RemoveFolder(const std::string& path) override {
        return IsPlainPath(path) && (::rmdir(path.c_str()) == 0 || Fail());
    }

    bool ListFolder(const std::string& path, std::vector<TFolderEntry>& entries) override {
        entries.clear();
        if (!IsPlainPath(path)) return false;
        const std::string folder = path.empty() ? std::string(".") : path;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return Fail();
        const int dirFd = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            TFolderEntry entry;
            entry.Name = name;
            struct stat st;
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            FillStat(st, entry.Stat);
            // For anything but a link the two are equal. For a link, Target is what following it
            // finds, or a default TFileStat when it dangles.
            entry.Target = entry.Stat;
            if (S_ISLNK(st.st_mode)) {
                entry.Target = TFileStat{};
                if (::fstatat(dirFd, name.c_str(), &st, 0) == 0) FillStat(st, entry.Target);
            }
            entries.push_back(std::move(entry));
        }
        ::closedir(dir);
        return true;
    }

    bool SyncFolder(const std::string& path) override {
        auto folder = OpenFolder(path);
        return folder && folder->Sync();
    }

    bool SyncFileSystem(const std::string& path) override {
        const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Fail();
        const bool ok = ::syncfs(fd) == 0;
        // Recorded before close, which may change errno.
        if (!ok) Fail();
        ::close(fd);
        return ok;
    }

    bool SetMode(const std::string& path, uint32_t mode) override {
        return IsPlainPath(path) && (::chmod(path.c_str(), mode & 07777) == 0 || Fail());
    }

    // lchown changes a link itself and not its target. An id of 0xFFFFFFFF, which is -1 to the
    // system call, leaves that owner or group as it was.
    bool SetOwner(const std::string& path, uint32_t owner, uint32_t group) override {
        return IsPlainPath(path) && (::lchown(path.c_str(), owner, group) == 0 || Fail());
    }

    bool SetModifiedTime(const std::string& path, int64_t seconds) override {
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        return IsPlainPath(path) && (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 || Fail());
    }

    // readlink does not report truncation, so a result that fills the buffer may have been cut and
    // is read again with twice the room: a 300-byte target fills 256, then fits in 512. One that
    // still fills 65536 is refused.
    bool ReadLink(const std::string& path, std::string& target) override {
        target.clear();
        std::string buffer(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
            if (n < 0) {
                SetOSErrorFromErrno(errno);
                return false;
            }
            if (static_cast<size_t>(n) < buffer.size()) {
                target.assign(buffer.data(), static_cast<size_t>(n));
                return true;
            }
            if (buffer.size() >= 65536) {
                SetOSError(OS_ERROR_FILENAME_EXCED_RANGE);
                return false;
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    bool FreeSpace(const std::string& path, uint64_t& bytes) override {
        struct statvfs vfs;
        if (::statvfs(path.empty() ? "." : path.c_str(), &vfs) != 0) return Fail();
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks
        // of 4096 give 4096000 bytes. Both are widened first so that the product cannot overflow
        // 32 bits.
        bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
        return true;
    }

    // Finds the block device through sysfs: /sys/dev/block/8:1 may resolve to a folder ending in
    // sda/sda1, which has no removable file, so the last component is cut and sda is asked. A
    // device that cannot be resolved counts as not removable.
    bool IsRemovable(const std::string& path) override {
        struct stat st;
        if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return false;
        char link[64];
        std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
        char* real = ::realpath(link, nullptr);
        if (real == nullptr) return false;
        std::string device = real;
        std::free(real);
        // A partition keeps the flag on its whole disk, one folder up.
        if (ReadSmallFile(device + "/removable").empty()) {
            const size_t slash = device.find_last_of('/');
            if (slash == std::string::npos) return false;
            device.erase(slash);
        }
        return ReadSmallFile(device + "/removable").rfind('1', 0) == 0;
    }

    // Works out the permissions a new file gets: 0666 under umask 022 gives 0644. The mask is
    // cached, so a later umask change is not seen.
    uint32_t CreationMode(uint32_t requested) override {
        // The umask can only be read by setting it; do it once, at first use,
        // with a lock so that two threads never see the temporary value.
        static const mode_t mask = [] {
            static std::mutex guard;
            std::lock_guard<std::mutex> lock(guard);
            const mode_t m = ::umask(022);
            ::umask(m);
            return m;
        }();
        return requested & ~static_cast<uint32_t>(mask) & 07777;
    }
};

// The installed replacement, or null for the POSIX file system. Nothing here deletes it, so it
// must outlive its use.
std::atomic<TFileSystem*> current{nullptr};

}  // namespace

std::string CurrentFolderPath() {
    char* path = ::getcwd(nullptr, 0);
    if (path == nullptr) {
        SetOSErrorFromErrno(errno);
        return std::string();
    }
    std::string result = path;
    std::free(path);
    return result;
}

TFileSystem& PosixFileSystem() {
    static TPosixFileSystem fs;
    return fs;
}

TFileSystem& FileSystem() {
    // Pairs with the exchange in SetFileSystem: a thread that sees the pointer also sees the
    // object as it was set up before being installed.
    TFileSystem* fs = current.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : PosixFileSystem();
}

// Returns the file system that was in effect, never null, so a caller can pass it back later to
// restore it. Passing null returns to the POSIX one.
TFileSystem* SetFileSystem(TFileSystem* fs) {
    TFileSystem* old = current.exchange(fs, std::memory_order_acq_rel);
    return old != nullptr ? old : &PosixFileSystem();
}

}  // namespace os

#include "keelbox/BackupFileIO.h"

#include "keelbox/BackupError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace keelbox {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int32_t DosDateTimeOf(time_t time) {
    struct tm local {};
    if (localtime_r(&time, &local) == nullptr) return (1 << 21) | (1 << 16);
    int year = local.tm_year + 1900;
    if (year < 1980) return (1 << 21) | (1 << 16);  // 1980-01-01 00:00:00
    if (year > 2107) {
        uint32_t last = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
        return static_cast<int32_t>(last);
    }
    uint32_t dos = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
                   (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
                   (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
    return static_cast<int32_t>(dos);
}

std::optional<time_t> TimeOfDosDateTime(int32_t dosDateTime) {
    uint32_t dos = static_cast<uint32_t>(dosDateTime);
    int seconds = static_cast<int>(dos & 31u) * 2;
    int minute = static_cast<int>((dos >> 5) & 63u);
    int hour = static_cast<int>((dos >> 11) & 31u);
    int day = static_cast<int>((dos >> 16) & 31u);
    int month = static_cast<int>((dos >> 21) & 15u);
    int year = static_cast<int>(dos >> 25) + 1980;
    if (seconds > 59 || minute > 59 || hour > 23 || day < 1 || month < 1 || month > 12) return std::nullopt;
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = seconds;
    local.tm_isdst = -1;
    time_t result = mktime(&local);
    if (result == static_cast<time_t>(-1)) return std::nullopt;
    return result;
}

std::optional<int32_t> ExistingDosDateTime(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return DosDateTimeOf(st.st_mtime);
}

// --- TVolumeFile -------------------------------------------------------------

bool TVolumeFile::Open(const std::string& path) {
    Close();
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) return false;
    struct stat st {};
    if (::fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    position_ = 0;
    return true;
}

void TVolumeFile::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
    position_ = 0;
}

void TVolumeFile::Read(void* buffer, size_t count) {
    if (file_ == nullptr || count > Remaining()) throw EBackupError(kStreamReadError);
    if (count > 0 && std::fread(buffer, 1, count, file_) != count) throw EBackupError(kStreamReadError);
    position_ += count;
}

int32_t TVolumeFile::ReadInt32() {
    uint8_t bytes[4];
    Read(bytes, sizeof bytes);
    uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                     (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(value);
}

void TVolumeFile::Skip(uint64_t count) {
    if (file_ == nullptr || count > Remaining()) throw EBackupError(kStreamReadError);
    if (fseeko(file_, static_cast<off_t>(position_ + count), SEEK_SET) != 0) throw EBackupError(kStreamReadError);
    position_ += count;
}

// --- Targets and their folders -------------------------------------------------

std::string TRestoreTarget::FullName() const {
    std::string name = Base;
    for (const std::string& folder : Folders) name += folder + "/";
    return name + Leaf;
}

std::unique_ptr<TTargetFolder> TTargetFolder::Open(const TRestoreTarget& target) {
    std::unique_ptr<TTargetFolder> folder(new TTargetFolder());
    try {
        if (folder->OpenChain(target)) return folder;
    } catch (...) {
        folder->RemoveCreatedFolders();
        throw;
    }
    folder->RemoveCreatedFolders();
    return nullptr;
}

bool TTargetFolder::OpenChain(const TRestoreTarget& target) {
    std::string base = target.Base.empty() ? std::string(".") : target.Base;

    // The base folder and its missing parents, outermost first.
    std::vector<std::string> missing;
    for (std::string path = base; !path.empty();) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) break;
        if (errno != ENOENT) return false;
        missing.insert(missing.begin(), path);
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path = path.substr(0, slash == 0 ? 1 : slash);
    }
    for (const std::string& path : missing) {
        if (::mkdir(path.c_str(), 0777) != 0) return false;
        created_.push_back(path);
    }
    fd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return false;

    std::string path = target.Base;
    for (const std::string& name : target.Folders) {
        path += name;
        struct stat st {};
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) throw EBackupError("Refusing to restore through the link \"" + path + "\"");
        } else if (errno == ENOENT) {
            if (::mkdirat(fd_, name.c_str(), 0777) != 0) return false;
            created_.push_back(path);
        } else {
            return false;
        }
        int next = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP) throw EBackupError("Refusing to restore through the link \"" + path + "\"");
            return false;
        }
        ::close(fd_);
        fd_ = next;
        path += "/";
    }
    return true;
}

TTargetFolder::~TTargetFolder() {
    if (fd_ >= 0) ::close(fd_);
}

void TTargetFolder::RemoveCreatedFolders() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    created_.clear();
}

// --- TRestoreFile ----------------------------------------------------------------

TRestoreFile::TRestoreFile(std::unique_ptr<TTargetFolder> folder, const TRestoreTarget& target)
    : folder_(std::move(folder)), leaf_(target.Leaf), targetName_(target.FullName()) {
    if (leaf_.empty() || leaf_.find('/') != std::string::npos)
        throw EBackupError("Cannot create file \"" + targetName_ + "\"");
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".~rst%08x.tmp", static_cast<unsigned>(random()));
        tempLeaf_ = suffix;
        fd_ = ::openat(folder_->Descriptor(), tempLeaf_.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        std::string reason = ErrnoText();
        folder_->RemoveCreatedFolders();
        throw EBackupError("Cannot create file \"" + targetName_ + "\": " + reason);
    }
}

TRestoreFile::~TRestoreFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) {
        ::unlinkat(folder_->Descriptor(), tempLeaf_.c_str(), 0);
        folder_->RemoveCreatedFolders();
    }
}

void TRestoreFile::Write(const void* data, size_t count) {
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t written = ::write(fd_, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw EBackupError("Cannot write file \"" + targetName_ + "\": " + ErrnoText());
        bytes += written;
        count -= static_cast<size_t>(written);
        size_ += static_cast<uint64_t>(written);
    }
}

void TRestoreFile::Commit(int32_t dosDateTime) {
    if (std::optional<time_t> time = TimeOfDosDateTime(dosDateTime)) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {*time, 0}};
        ::futimens(fd_, times);
    }
    if (::fdatasync(fd_) != 0 || ::close(fd_) != 0) {
        fd_ = -1;
        throw EBackupError("Cannot write file \"" + targetName_ + "\": " + ErrnoText());
    }
    fd_ = -1;
    if (::renameat(folder_->Descriptor(), tempLeaf_.c_str(), folder_->Descriptor(), leaf_.c_str()) != 0)
        throw EBackupError("Cannot replace file \"" + targetName_ + "\": " + ErrnoText());
    committed_ = true;
}

}  // namespace keelbox

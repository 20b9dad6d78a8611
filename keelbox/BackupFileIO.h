#pragma once
// File operations of the older-backup reader, in its own terms, on the
// project's file-system layer (platform/os): reading a volume, writing a
// restored file beside its target and renaming it into place only when it is
// complete, creating folders below the restore folder without ever following a
// link (the layer's safe folder walk), and DOS date-times in local time. One
// object per open file, not shared between threads. Failures throw EBackupError
// unless a function says otherwise.
#include "platform/os/FileSystem.h"
#include "platform/os/SafeFolderWalk.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keelbox {

// True when `path` names a regular file (a final link is followed).
bool FileExists(const std::string& path);

// A time as a DOS date-time (date in the high 16 bits, time in the low 16
// bits), local time, clamped to the years the form can hold (1980 to 2107).
int32_t DosDateTimeOf(time_t time);
// The time of a DOS date-time in local time; nullopt when its fields are no date.
std::optional<time_t> TimeOfDosDateTime(int32_t dosDateTime);

// Last-write time of whatever exists at `path` (a final link is not followed),
// as a DOS date-time; nullopt when nothing exists there.
std::optional<int32_t> ExistingDosDateTime(const std::string& path);

// A backup volume open for reading. Every read is exact: a volume that ends
// before the bytes asked for throws EBackupError(kStreamReadError).
class TVolumeFile {
public:
    TVolumeFile() = default;
    ~TVolumeFile() { Close(); }
    TVolumeFile(const TVolumeFile&) = delete;
    TVolumeFile& operator=(const TVolumeFile&) = delete;

    // Opens `path` for reading (replacing any volume open before); false when it cannot.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    void Read(void* buffer, size_t count);
    int32_t ReadInt32();  // little-endian, signed
    void Skip(uint64_t count);
    uint64_t Remaining() const { return size_ - position_; }

private:
    std::unique_ptr<os::TOSFile> file_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

// Where a restored file goes: Base, a folder the caller chose (created with its
// parents when missing; it may be reached through links), then Folders below it
// (each created when missing and never a link), then Leaf. Base is empty (the
// working folder) or ends with "/".
struct TRestoreTarget {
    std::string Base;
    std::vector<std::string> Folders;
    std::string Leaf;
    std::string FullName() const;
};

// The open folder of a target, with the folders this restore had to create for it.
class TTargetFolder {
public:
    // Opens the target's folder, creating what is missing. Returns nullptr when a
    // folder cannot be created or is no folder; throws EBackupError when one of
    // the Folders below Base is a link.
    static std::unique_ptr<TTargetFolder> Open(const TRestoreTarget& target);
    ~TTargetFolder();
    TTargetFolder(const TTargetFolder&) = delete;
    TTargetFolder& operator=(const TTargetFolder&) = delete;

    os::TOSFolder& Folder() { return walk_.Folder(); }
    // Removes the folders created for this target again, as far as they are empty.
    void RemoveCreatedFolders() { walk_.RemoveCreatedFolders(); }

private:
    TTargetFolder() = default;
    os::TSafeFolderWalk walk_;
};

// A restored file being written: a new temporary file in the target's folder,
// renamed over the target by Commit and only then. Destroying it without Commit
// removes the temporary file and the folders created for it; the target stays
// as it was.
class TRestoreFile {
public:
    // Throws EBackupError when the temporary file cannot be created.
    TRestoreFile(std::unique_ptr<TTargetFolder> folder, const TRestoreTarget& target);
    ~TRestoreFile();
    TRestoreFile(const TRestoreFile&) = delete;
    TRestoreFile& operator=(const TRestoreFile&) = delete;

    // Appends to the file; throws EBackupError when the write fails.
    void Write(const void* data, size_t count);
    uint64_t Size() const { return size_; }
    const std::string& TargetName() const { return targetName_; }
    // Gives the file its last-write time (left as it is when the value is no
    // date), makes it durable, renames it over the target and syncs the folder.
    // A failure before the rename leaves the target as it was; a failed folder
    // sync after it throws with the file in place.
    void Commit(int32_t dosDateTime);

private:
    std::unique_ptr<TTargetFolder> folder_;
    std::string leaf_;
    std::string tempLeaf_;
    std::string targetName_;
    std::unique_ptr<os::TOSFile> file_;
    uint64_t size_ = 0;
    bool committed_ = false;
};

}  // namespace keelbox

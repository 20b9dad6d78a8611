/*
 * Reads backup volumes forward through a checked position and writes each restored file under a
 * temporary name until it is whole. TVolumeFile takes the size once at opening and measures every
 * read and skip against it. A restore goes from TTargetFolder::Open to the TRestoreFile
 * constructor, which takes over the folder, then to Write and last to Commit. The flag committed_
 * decides whether the destructor still has a temporary file and new folders to clear away.
 */
#include "keelbox/BackupFileIO.h"

#include "keelbox/BackupError.h"
#include "platform/os/DosDateTime.h"
#include "platform/os/OSError.h"

namespace keelbox {

namespace {

std::string ErrorText() { return os::OSErrorText(os::GetOSError()); }

}  // namespace

bool FileExists(const std::string& path) { return os::FileExists(path); }

// The 32 bits are kept as they are, so the result is negative from 2044 on: the year minus 1980
// fills the top seven bits, and 64 sets the highest. Compare such values as unsigned when order
// matters.
int32_t DosDateTimeOf(time_t time) { return static_cast<int32_t>(os::UnixToDosDateTime(static_cast<int64_t>(time))); }

std::optional<time_t> TimeOfDosDateTime(int32_t dosDateTime) {
    const std::optional<int64_t> t = os::DosDateTimeToUnix(static_cast<uint32_t>(dosDateTime));
    if (!t) return std::nullopt;
    return static_cast<time_t>(*t);
}

std::optional<int32_t> ExistingDosDateTime(const std::string& path) {
    os::TFileStat st;
    // A folder or a link counts as existing too; an empty path does not. Stat can succeed and
    // still report Missing, so both are tested.
    if (path.empty() || !os::FileSystem().Stat(path, st, false) || st.Kind == os::TFileKind::Missing)
        return std::nullopt;
    return static_cast<int32_t>(os::UnixToDosDateTime(st.ModifiedSeconds));
}

// --- TVolumeFile -------------------------------------------------------------

bool TVolumeFile::Open(const std::string& path) {
    Close();
    if (path.empty()) return false;
    file_ = os::FileSystem().OpenFile(path, os::TOpenMode{});
    if (!file_) return false;
    os::TFileStat st;
    // A folder or device has no fixed size to check reads against, so only a regular file is
    // accepted. After a refusal the object is closed and Remaining() is 0.
    if (!file_->Stat(st) || st.Kind != os::TFileKind::Regular) {
        Close();
        return false;
    }
    size_ = static_cast<uint64_t>(st.Size);
    position_ = 0;
    return true;
}

void TVolumeFile::Close() {
    file_.reset();
    size_ = 0;
    position_ = 0;
}

void TVolumeFile::Read(void* buffer, size_t count) {
    // Comparing with Remaining() instead of adding to position_ cannot overflow, however large a
    // count a damaged record gives. A failed read leaves position_ where it was.
    if (file_ == nullptr || count > Remaining()) throw EBackupError(kStreamReadError);
    if (count > 0 &&
        file_->ReadAt(static_cast<int64_t>(position_), buffer, static_cast<int64_t>(count)) != static_cast<int64_t>(count))
        throw EBackupError(kStreamReadError);
    position_ += count;
}

int32_t TVolumeFile::ReadInt32() {
    uint8_t bytes[4];
    Read(bytes, sizeof bytes);
    // Each byte is widened to unsigned before the shift, since shifting a high byte of 0x80 or
    // more as an int would reach the sign bit. Bytes 01 02 00 00 give 513, FF FF FF FF give -1.
    uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                     (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(value);
}

void TVolumeFile::Skip(uint64_t count) {
    if (file_ == nullptr || count > Remaining()) throw EBackupError(kStreamReadError);
    position_ += count;
}

// --- Targets and their folders -------------------------------------------------

std::string TRestoreTarget::FullName() const {
    // Base is joined without a separator, so it must be empty or end with "/": "out/", {"a", "b"}
    // and "c.txt" give "out/a/b/c.txt".
    std::string name = Base;
    for (const std::string& folder : Folders) name += folder + "/";
    return name + Leaf;
}

std::unique_ptr<TTargetFolder> TTargetFolder::Open(const TRestoreTarget& target) {
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<TTargetFolder> folder(new TTargetFolder());
    switch (folder->walk_.Open(target.Base, target.Folders, true)) {
    case os::TSafeFolderWalk::TResult::Ok: return folder;
    case os::TSafeFolderWalk::TResult::Link: {
        std::string path = folder->walk_.FailedPath();
        folder->RemoveCreatedFolders();
        throw EBackupError("Refusing to restore through the link \"" + path + "\"");
    }
    case os::TSafeFolderWalk::TResult::Failed: break;
    }
    folder->RemoveCreatedFolders();
    return nullptr;
}

TTargetFolder::~TTargetFolder() = default;

// --- TRestoreFile ----------------------------------------------------------------

TRestoreFile::TRestoreFile(std::unique_ptr<TTargetFolder> folder, const TRestoreTarget& target)
    : folder_(std::move(folder)), leaf_(target.Leaf), targetName_(target.FullName()) {
    // The leaf is used inside the already opened folder, so a "/" in it would name a place the
    // folder walk has not checked.
    if (leaf_.empty() || leaf_.find('/') != std::string::npos)
        throw EBackupError("Cannot create file \"" + targetName_ + "\"");
    file_ = os::CreateTempFileIn(folder_->Folder(), ".~rst", tempLeaf_);
    if (!file_) {
        // The reason is fetched before the cleanup, whose own system calls could replace the last
        // error. The cleanup is done here because a constructor that throws never gets its
        // destructor run.
        std::string reason = ErrorText();
        folder_->RemoveCreatedFolders();
        throw EBackupError("Cannot create file \"" + targetName_ + "\": " + reason);
    }
}

TRestoreFile::~TRestoreFile() {
    // Close first, then remove the temporary file, then the folders: a created folder can go only
    // once it is empty.
    file_.reset();
    if (!committed_) {
        folder_->Folder().Remove(tempLeaf_);
        folder_->RemoveCreatedFolders();
    }
}

void TRestoreFile::Write(const void* data, size_t count) {
    if (count == 0) return;
    const int64_t written = file_->WriteAt(static_cast<int64_t>(size_), data, static_cast<int64_t>(count));
    // Bytes of a short write are counted before the throw, so size_ matches what reached the file.
    if (written > 0) size_ += static_cast<uint64_t>(written);
    if (written != static_cast<int64_t>(count))
        throw EBackupError("Cannot write file \"" + targetName_ + "\": " + ErrorText());
}

void TRestoreFile::Commit(int32_t dosDateTime) {
    file_->SetMode(os::FileSystem().CreationMode(0666));
    // Set after the last Write, which would change the time again, and before Sync, so that the
    // sync follows both attribute changes.
    if (std::optional<time_t> time = TimeOfDosDateTime(dosDateTime)) file_->SetModifiedTime(*time);
    if (!file_->Sync()) {
        std::string reason = ErrorText();
        file_.reset();
        throw EBackupError("Cannot write file \"" + targetName_ + "\": " + reason);
    }
    file_.reset();
    // Until this rename succeeds committed_ is false, so a throw here or above lets the destructor
    // remove the temporary file.
    if (!folder_->Folder().Rename(tempLeaf_, leaf_))
        throw EBackupError("Cannot replace file \"" + targetName_ + "\": " + ErrorText());
    // Set before the folder sync: if that fails, the temporary name is already gone and the
    // folders hold the restored file, so the destructor must leave them alone.
    committed_ = true;
    // The new name is on the device too, or the caller learns that it may not be.
    if (!folder_->Folder().Sync())
        throw EBackupError("Cannot write file \"" + targetName_ + "\": " + ErrorText());
}

}  // namespace keelbox

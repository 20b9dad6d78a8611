/*
 * Moves whole files between memory and disk through the current FileSystem(). Reading and
 * appending work on the file itself, while replacing fills a temporary neighbour and renames it
 * over the target. Both writing paths share one loop that finishes partial writes, and both sync
 * the file's bytes before they report success.
 */
#include "platform/os/WholeFiles.h"

#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"

namespace os {

namespace {

// WriteAt may store less than asked, so the loop goes on where it stopped: of 10 bytes with 4
// stored, the next call writes 6 at offset + 4. A result of 0 is reported as a full disk, which
// also keeps the loop from spinning. Empty input succeeds without a write.
bool WriteAll(TOSFile& file, int64_t offset, std::string_view bytes) {
    int64_t done = 0;
    const int64_t total = static_cast<int64_t>(bytes.size());
    while (done < total) {
        const int64_t n = file.WriteAt(offset + done, bytes.data() + done, total - done);
        if (n <= 0) {
            if (n == 0) SetOSError(OS_ERROR_DISK_FULL);
            return false;
        }
        done += n;
    }
    return true;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ReadWholeFile(const std::string& path, int64_t limit, std::string& bytes) {
    bytes.clear();
    TOpenMode mode;
    auto file = FileSystem().OpenFile(path, mode);
    if (!file) return false;
    const int64_t size = file->Size();
    if (size < 0) return false;
    if (size > limit) {
        SetOSError(OS_ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::string content(static_cast<size_t>(size), '\0');
    int64_t done = 0;
    while (done < size) {
        const int64_t n = file->ReadAt(done, content.data() + done, size - done);
        if (n < 0) return false;
        if (n == 0) break;  // cut meanwhile: what is there
        done += n;
    }
    content.resize(static_cast<size_t>(done));
    bytes = std::move(content);
    return true;
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes, uint32_t newMode) {
    TFileSystem& fs = FileSystem();
    TFileStat old;
    if (!fs.Stat(path, old, true)) return false;
    const uint32_t mode = old.Kind == TFileKind::Regular ? (old.Mode & 07777) : fs.CreationMode(newMode);
    const std::string folder = FolderOf(path);
    std::string temp;
    // The temporary file lies in the target's own folder because a rename cannot cross file
    // systems.
    auto file = CreateTempFile(folder, "." + LeafOf(path) + ".", temp);
    if (!file) return false;
    // The sync must precede the rename, or a power cut could leave path naming bytes that never
    // reached the disk.
    bool ok = WriteAll(*file, 0, bytes) && file->Sync() && file->SetMode(mode);
    file.reset();
    if (ok) ok = fs.Rename(temp, path, true);
    if (!ok) {
        // Remove may set an error of its own, so the one that caused the failure is kept across
        // it.
        const int32_t error = GetOSError();
        fs.Remove(temp);
        SetOSError(error);
        return false;
    }
    return fs.SyncFolder(folder);
}

bool AppendToFile(const std::string& path, std::string_view bytes, uint32_t newMode) {
    TOpenMode mode;
    mode.Access = TAccess::ReadWrite;
    mode.Disposition = TDisposition::CreateOrOpen;
    mode.NoFollow = true;
    mode.Mode = newMode;
    auto file = FileSystem().OpenFile(path, mode);
    if (!file) return false;
    const int64_t size = file->Size();
    return size >= 0 && WriteAll(*file, size, bytes) && file->Sync();
}

}  // namespace os

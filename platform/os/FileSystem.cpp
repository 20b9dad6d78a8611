// Helpers that every caller of the file system shares, built on FileSystem().
#include "platform/os/FileSystem.h"

#include "platform/os/OSError.h"
#include "platform/os/RandomBytes.h"

namespace os {

namespace {

bool KindAt(const std::string& path, TFileKind kind) {
    // An empty path returns false before any file system call, so the last error stays as it was.
    if (path.empty()) return false;
    TFileStat st;
    // Stat succeeds with Kind Missing when nothing is there, so it is the kind comparison that
    // turns a missing path into false.
    return FileSystem().Stat(path, st, true) && st.Kind == kind;
}

// An empty result means that no random bytes could be had; both callers then give up instead of
// trying a bare prefix.
std::string TempLeaf(const std::string& prefix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[10];
    if (!RandomBytes(bytes, sizeof bytes)) return std::string();
    std::string leaf = prefix;
    // Byte 200 gives 200 % 62 = 14, the letter "o". As 256 is not a multiple of 62, "a" to "h"
    // come up slightly more often; uniqueness rests on CreateNew, not on this.
    for (unsigned char b : bytes) leaf += letters[b % 62];
    return leaf;
}

constexpr int kTempAttempts = 32;

}  // namespace

bool FileExists(const std::string& path) { return KindAt(path, TFileKind::Regular); }

bool FolderExists(const std::string& path) { return KindAt(path, TFileKind::Folder); }

bool ForceFolders(const std::string& path) {
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.find_last_of('/');
    // Parents are made first: "/x/y/" is trimmed to "/x/y" and recurses on "/x", whose only slash
    // is at 0, which ends the recursion.
    if (slash != std::string::npos && slash > 0 && !ForceFolders(trimmed.substr(0, slash))) return false;
    // Another thread or process may make the folder after the check above, so "already exists" is
    // no failure yet; the last line tells a folder from a file of that name.
    if (!FileSystem().MakeFolder(trimmed, 0777) && GetOSError() != OS_ERROR_ALREADY_EXISTS) return false;
    return FolderExists(trimmed);
}

bool RemoveFolderTree(const std::string& path) {
    // A link given as the folder is itself what goes: what it points to is
    // someone else's.
    TFileStat self;
    if (FileSystem().Stat(path, self, false) && self.Kind == TFileKind::Link) return FileSystem().Remove(path);
    std::vector<TFolderEntry> entries;
    if (!FileSystem().ListFolder(path, entries)) return false;
    bool ok = true;
    for (const TFolderEntry& e : entries) {
        const std::string full = path + "/" + e.Name;
        // The call stands left of &&, so the remaining entries are still removed after one has
        // failed. Stat describes the entry itself, so a link to a folder goes to Remove and is not
        // descended into.
        if (e.Stat.Kind == TFileKind::Folder) ok = RemoveFolderTree(full) && ok;
        else ok = FileSystem().Remove(full) && ok;
    }
    return FileSystem().RemoveFolder(path) && ok;
}

bool TFileSystem::SetOwner(const std::string&, uint32_t, uint32_t) {
    SetOSError(OS_ERROR_NOT_SUPPORTED);
    return false;
}

std::unique_ptr<TFileHeadView> TOSFile::MapHead(int64_t) {
    SetOSError(OS_ERROR_NOT_SUPPORTED);
    return nullptr;
}

bool TFileSystem::ReadLink(const std::string&, std::string& target) {
    target.clear();
    SetOSError(OS_ERROR_NOT_SUPPORTED);
    return false;
}

std::unique_ptr<TOSFile> CreateTempFile(const std::string& folder, const std::string& prefix, std::string& name) {
    const std::string base = folder.empty() ? std::string(".") : folder;
    // base is never empty here, so back() is valid.
    const std::string dir = base.back() == '/' ? base : base + "/";
    TOpenMode mode;
    mode.Access = TAccess::ReadWrite;
    mode.Disposition = TDisposition::CreateNew;
    mode.Mode = 0600;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const std::string leaf = TempLeaf(prefix);
        if (leaf.empty()) break;
        auto file = FileSystem().OpenFile(dir + leaf, mode);
        if (file) {
            name = dir + leaf;
            return file;
        }
        // Only a taken name is worth another try with new letters; any other error ends the loop
        // and stays the last error.
        if (GetOSError() != OS_ERROR_ALREADY_EXISTS) break;
    }
    name.clear();
    return nullptr;
}

std::unique_ptr<TOSFile> CreateTempFileIn(TOSFolder& folder, const std::string& prefix, std::string& name) {
    TOpenMode mode;
    mode.Access = TAccess::ReadWrite;
    mode.Disposition = TDisposition::CreateNew;
    mode.Mode = 0600;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const std::string leaf = TempLeaf(prefix);
        if (leaf.empty()) break;
        auto file = folder.OpenFile(leaf, mode);
        if (file) {
            // Just the entry name, since it is relative to the open folder.
            name = leaf;
            return file;
        }
        if (GetOSError() != OS_ERROR_ALREADY_EXISTS) break;
    }
    name.clear();
    return nullptr;
}

}  // namespace os

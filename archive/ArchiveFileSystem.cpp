/*
 * Carries out the archive's file operations on the os file-system layer and turns its results into
 * the archive's terms: attribute bits, MS-DOS times, and -1, false or an empty string on failure.
 * Questions about one path go through StatOf, whose default result on failure has to read as
 * Missing, since its callers test only for that. The path functions work on text alone, except
 * ResolveLinks, which reads the disk, and GetCurrentDir, which supplies the base for relative
 * names.
 */
#include "archive/ArchiveFileSystem.h"

#include "platform/os/DosDateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/RandomBytes.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace archive {

namespace fs = std::filesystem;  // lexical path forms only

namespace {

// The result is reset after a failed Stat, so fields it may have filled half way never reach a
// caller. An empty path is not passed on at all.
os::TFileStat StatOf(const std::string& path, bool followLinks) {
    os::TFileStat st;
    if (path.empty() || !os::FileSystem().Stat(path, st, followLinks)) st = os::TFileStat{};
    return st;
}

// 0200 is the owner's write bit; the group's and others' bits play no part. A folder with mode
// 0555 gives 0x10 + 0x1 = 0x11, a file with mode 0644 gives 0x20.
uint32_t AttrFromStat(const os::TFileStat& st) {
    uint32_t a = st.Kind == os::TFileKind::Folder ? static_cast<uint32_t>(faDirectory) : static_cast<uint32_t>(faArchive);
    if (!(st.Mode & 0200)) a |= faReadOnly;
    return a;
}

}  // namespace

bool FileExists(const std::string& path) { return os::FileExists(path); }

bool DirExists(const std::string& path) { return os::FolderExists(path); }

// The link itself is looked at, so a link whose target is gone still counts as existing here.
bool PathExistsNoFollow(const std::string& path) { return StatOf(path, false).Kind != os::TFileKind::Missing; }

bool IsSymlink(const std::string& path) { return StatOf(path, false).Kind == os::TFileKind::Link; }

bool ForceDirectories(const std::string& path) { return os::ForceFolders(path); }

bool DeleteFileName(const std::string& path) { return os::FileSystem().Remove(path); }
bool RemoveDirectory(const std::string& path) { return os::FileSystem().RemoveFolder(path); }
bool RenameFileName(const std::string& oldName, const std::string& newName) {
    return os::FileSystem().Rename(oldName, newName, true);
}

// The kind is checked on the open source before the target is touched, so a folder or an
// unreadable source cannot empty an existing target. Once the target is open, a failure returns
// false and leaves the target in place for the caller to deal with.
bool CopyFileName(const std::string& from, const std::string& to, bool failIfExists) {
    os::TOpenMode readMode;
    auto source = os::FileSystem().OpenFile(from, readMode);
    os::TFileStat st;
    if (!source || !source->Stat(st) || st.Kind != os::TFileKind::Regular) return false;
    os::TOpenMode writeMode;
    writeMode.Access = os::TAccess::Write;
    writeMode.Disposition = failIfExists ? os::TDisposition::CreateNew : os::TDisposition::CreateOrTruncate;
    writeMode.Mode = st.Mode;
    auto target = os::FileSystem().OpenFile(to, writeMode);
    if (!target) return false;
    std::vector<uint8_t> buffer(1 << 20);
    for (int64_t pos = 0;;) {
        const int64_t got = source->ReadAt(pos, buffer.data(), static_cast<int64_t>(buffer.size()));
        if (got < 0) return false;
        if (got == 0) break;
        // Data moves by position, up to 1 MiB at a time. A short write, as on a full disk, ends
        // the copy as a failure.
        if (target->WriteAt(pos, buffer.data(), got) != got) return false;
        pos += got;
    }
    // The mode given on opening applies only to a newly created file and is cut by the process's
    // umask; setting it again covers both that case and a target that existed before.
    return target->SetMode(st.Mode);
}

int64_t FileSizeOf(const std::string& path) {
    const os::TFileStat st = StatOf(path, true);
    return st.Kind == os::TFileKind::Missing ? -1 : st.Size;
}

int32_t ReadFileAttr(const std::string& path) {
    const os::TFileStat st = StatOf(path, true);
    // A link that leads nowhere is told apart from a missing name: it reads as faSysFile (0x4),
    // not as -1.
    if (st.Kind == os::TFileKind::Missing) return PathExistsNoFollow(path) ? static_cast<int32_t>(faSysFile) : -1;
    return static_cast<int32_t>(AttrFromStat(st));
}

// Setting the bit takes write permission from everyone, clearing it gives write permission back to
// the owner alone: mode 0664 becomes 0444 and then 0644, not 0664 again.
bool SetFileAttr(const std::string& path, uint32_t attr) {
    const os::TFileStat st = StatOf(path, true);
    if (st.Kind == os::TFileKind::Missing) return false;
    uint32_t m = st.Mode;
    if (attr & faReadOnly) m &= ~0222u;
    else m |= 0200u;
    return os::FileSystem().SetMode(path, m);
}

uint32_t TimeToDosDateTime(time_t t) { return os::UnixToDosDateTime(static_cast<int64_t>(t)); }

time_t DosDateTimeToTime(uint32_t dos) {
    std::optional<int64_t> t = os::DosDateTimeToUnix(dos);
    // A value whose fields are no date falls back to the earliest DOS time; 0 remains only if that
    // cannot be converted either.
    if (!t) t = os::DosDateTimeToUnix(os::kDosDateTimeMin);
    return static_cast<time_t>(t.value_or(0));
}

uint32_t NowDosDateTime() { return os::NowDosDateTime(); }

// The DOS year starts at 1980 in the top seven bits, so dates from 2044 on come out negative.
// Callers must compare with -1 and not test for a value below zero.
int32_t FileAgeDos(const std::string& path) {
    const os::TFileStat st = StatOf(path, true);
    if (st.Kind == os::TFileKind::Missing) return -1;
    return static_cast<int32_t>(os::UnixToDosDateTime(st.ModifiedSeconds));
}

bool SetFileDosDateTime(const std::string& path, uint32_t dos) {
    const std::optional<int64_t> t = os::DosDateTimeToUnix(dos);
    return t && os::FileSystem().SetModifiedTime(path, *t);
}

std::string GetCurrentDir() {
    std::string d = os::CurrentFolderPath();
    return ExcludeTrailingDelimiter(d.empty() ? "/" : d);
}

namespace {

// An absolute path that normalising leaves as it is: no empty, "." or ".."
// component (a trailing "/" is kept either way).
bool IsNormalAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t start = 1;
    // Steps through the components: "/a/.." fails at its second one, where start is 3 and n is 2.
    // With "/a/" start reaches the end after the first component, so the trailing "/" is never
    // taken for an empty one.
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const size_t n = end - start;
        if (n == 0) return false;  // "//"
        if (path[start] == '.' && (n == 1 || (n == 2 && path[start + 1] == '.'))) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string FullPathName(const std::string& path) {
    // Most names reaching here are absolute and plain already (folder walks
    // join them so); they need no taking apart.
    if (IsNormalAbsolute(path)) return path;
    fs::path p(path.empty() ? "." : path);
    if (p.is_relative()) p = fs::path(GetCurrentDir()) / p;
    std::string s = p.lexically_normal().string();
    // Normalising "/x/a/.." gives "/x/". The added "/" is dropped unless the caller's own path
    // ended in one, and the root stays "/".
    if (s.size() > 1 && s.back() == '/' && !(path.size() && path.back() == '/')) s.pop_back();
    return s;
}

// Follows the links in the part of the path that exists and keeps the remainder as text, so the
// name need not exist yet. FullPathName removes ".." parts before any link is read. When the
// lookup fails, the textual form is the answer.
std::string ResolveLinks(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::path(FullPathName(path)), ec);
    if (ec || resolved.empty()) return FullPathName(path);
    return resolved.string();
}

// Both names are made absolute first, so a relative and a full name can be mixed: base "/a/b" and
// target "/a/c" give "../c".
std::string RelativePathFrom(const std::string& base, const std::string& target) {
    return fs::path(FullPathName(target)).lexically_relative(fs::path(FullPathName(base))).string();
}

// Each entry carries two records: Stat for the entry itself and Target for what it leads to. A
// link to a regular file is listed with its target's size and attributes, while a link to a folder
// is left out. A folder that cannot be read gives the same empty list as an empty one.
std::vector<TFoundFile> ListFolder(const std::string& folder) {
    std::vector<TFoundFile> out;
    std::vector<os::TFolderEntry> entries;
    if (!os::FileSystem().ListFolder(folder.empty() ? "." : folder, entries)) return out;
    for (const os::TFolderEntry& e : entries) {
        const os::TFileStat& st = e.Target;
        if (st.Kind != os::TFileKind::Regular && st.Kind != os::TFileKind::Folder) continue;  // dangling, devices
        if (e.Stat.Kind == os::TFileKind::Link && st.Kind == os::TFileKind::Folder) continue;  // never follow folder links
        TFoundFile f;
        f.Name = e.Name;
        f.IsDir = st.Kind == os::TFileKind::Folder;
        f.Attr = AttrFromStat(st);
        f.Size = f.IsDir ? 0 : st.Size;
        out.push_back(std::move(f));
    }
    return out;
}

std::string SystemTempDir() {
    const char* t = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string d = (t && *t) ? t : "/tmp";
    return ExcludeTrailingDelimiter(d);
}

std::string MakeTempFileName(const std::string& folder, const std::string& prefix) {
    std::string dir = folder.empty() ? SystemTempDir() : ExcludeTrailingDelimiter(folder);
    std::string name;
    if (!os::CreateTempFile(dir, prefix, name)) return "";
    return name;
}

bool FlushFolder(const std::string& folder) { return os::FileSystem().SyncFolder(folder.empty() ? "." : folder); }

void FillRandomBytes(void* buffer, size_t count) {
    // Throws because a caller that went on with an unfilled buffer would use predictable bytes.
    if (!os::RandomBytes(buffer, count)) throw std::runtime_error("The system's random source failed");
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives "". A trailing "/" ends the folder part, so
// "/a/" gives "/a" here and an empty name in ExtractFileName.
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

// Removes one "/" at most, and the length test keeps the root from becoming an empty string.
std::string ExcludeTrailingDelimiter(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

}  // namespace archive

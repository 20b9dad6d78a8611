#pragma once
// The file services the archive component needs, in the archive's terms, on
// the project's file-system layer (platform/os FileSystem.h), so a test's
// fault-injecting file system reaches the archive too. Paths are native ("/");
// every function works on full or relative names and reports failure by its
// result, never by throwing (FillRandomBytes excepted).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace archive {

// File attribute bits the archive records (the ZIP "MS-DOS" attributes).
enum : uint32_t {
    faReadOnly = 0x1,
    faHidden = 0x2,
    faSysFile = 0x4,
    faVolumeID = 0x8,
    faDirectory = 0x10,
    faArchive = 0x20,
    faDevice = 0x40,
    faNormal = 0x80,
    faSparse = 0x200,
    faCompressed = 0x800,
    faNotIndexed = 0x2000,
};

bool FileExists(const std::string& path);  // a regular file (links followed)
bool DirExists(const std::string& path);   // links followed
bool PathExistsNoFollow(const std::string& path);
bool IsSymlink(const std::string& path);
bool ForceDirectories(const std::string& path);
bool DeleteFileName(const std::string& path);
bool RemoveDirectory(const std::string& path);
bool RenameFileName(const std::string& oldName, const std::string& newName);
bool CopyFileName(const std::string& from, const std::string& to, bool failIfExists);
int64_t FileSizeOf(const std::string& path);  // -1 when missing

// Attributes of a file as the archive records them: folders 0x10, other files
// 0x20, plus 0x1 when the owner may not write. -1 when the file does not exist.
int32_t ReadFileAttr(const std::string& path);
// Applies the read-only bit (the only one with a meaning here); true on success.
bool SetFileAttr(const std::string& path, uint32_t attr);

// MS-DOS date (high 16 bits) and time (low 16 bits) in local time; times
// outside 1980-2107 are clamped. A stored value whose fields are no date reads
// as 1980-01-01 00:00, and SetFileDosDateTime leaves the file's time alone.
uint32_t TimeToDosDateTime(time_t t);
time_t DosDateTimeToTime(uint32_t dosDateTime);
uint32_t NowDosDateTime();
int32_t FileAgeDos(const std::string& path);  // -1 when it cannot be read
bool SetFileDosDateTime(const std::string& path, uint32_t dosDateTime);

std::string GetCurrentDir();  // without trailing "/"
// Absolute, lexically normalised form of a path (no file system access).
std::string FullPathName(const std::string& path);
// Path of target seen from the folder base ("../x" forms when outside it).
std::string RelativePathFrom(const std::string& base, const std::string& target);

struct TFoundFile {
    std::string Name;  // the name inside its folder
    uint32_t Attr = 0;
    int64_t Size = 0;
    bool IsDir = false;
};
// The entries of a folder (no "." or ".."), links followed; symbolic links to
// folders are listed as files so that a scan never follows them into loops.
std::vector<TFoundFile> ListFolder(const std::string& folder);

// A new, empty file with a unique name "FC..." in the folder (the system's
// temporary folder when folder is empty); "" when it cannot be made.
std::string MakeTempFileName(const std::string& folder, const std::string& prefix = "FC");
std::string SystemTempDir();

// Flushes a folder's entry list to disk (after a rename into it).
bool FlushFolder(const std::string& folder);

// Bytes from the system's random source; throws std::runtime_error when it fails.
void FillRandomBytes(void* buffer, size_t count);

std::string ExtractFileDir(const std::string& path);   // "" when none, no trailing "/"
std::string ExtractFileName(const std::string& path);
std::string IncludeTrailingDelimiter(const std::string& path);
std::string ExcludeTrailingDelimiter(const std::string& path);

}  // namespace archive

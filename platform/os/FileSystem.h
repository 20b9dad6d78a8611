#pragma once
// The one seam between the project and the file system. Everything that reads,
// writes, renames or lists files (the engine's base files through Files.h, the
// archive, the maintenance program) goes through the current TFileSystem, so a
// test can put a fault-injecting one in its place (FaultFileSystem.h).
//
// Contract:
// - Paths are native: UTF-8, "/" as the delimiter, taken as given (no case
//   folding; Files.h does that for the engine's names).
// - Nothing here throws. A failing call returns false, -1 or nullptr and sets
//   the thread's last error to one of the layer's own numbers (OSError.h); read
//   it right after the call. The layer knows nothing of engine error codes.
// - Threads: every call is safe from any thread. One TOSFile or TOSFolder may be
//   used by several threads; each call is atomic on its own (positions are the
//   caller's: reads and writes take an offset).
// - SetFileSystem is for tests and start-up: the replacement must outlive every
//   file opened through it, and is installed before other threads use the layer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {

enum class TFileKind : uint8_t { Missing, Regular, Folder, Link, Other };

struct TFileStat {
    TFileKind Kind = TFileKind::Missing;
    int64_t Size = 0;
    uint32_t Mode = 0;            // permission bits (07777)
    int64_t ModifiedSeconds = 0;  // last write, seconds since 1970 (UTC)
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint32_t Owner = 0;           // user and group ids
    uint32_t Group = 0;
    bool Writable() const { return (Mode & 0222) != 0; }
};

enum class TAccess : uint8_t { Read, Write, ReadWrite };
enum class TDisposition : uint8_t {
    OpenExisting,      // fails when missing
    CreateOrTruncate,  // makes it or empties it
    CreateOrOpen,      // makes it or opens it as it is
    CreateNew,         // fails when anything exists at the name (never follows a link)
};

struct TOpenMode {
    TAccess Access = TAccess::Read;
    TDisposition Disposition = TDisposition::OpenExisting;
    bool NoFollow = false;     // refuse a final symbolic link
    uint32_t Mode = 0666;      // for a new file, before the umask
    bool RandomAccess = false; // a hint: reads come out of order
    bool NonBlocking = false;  // the open itself never waits (a FIFO without a peer, a device)
};

enum class TLockKind : uint8_t { Shared, Exclusive, Unlock };

// A read-only view of a file's first bytes that shares the system's copy of
// them: a write any process makes to those bytes shows in the view as soon as
// that write has returned, as a read of the file would show it. Reads from the
// view make no system call. Only files on a local file system give one.
class TFileHeadView {
public:
    virtual ~TFileHeadView() = default;
    virtual int64_t Length() const = 0;
    // Copies count bytes at offset (offset + count within Length()); false,
    // without harm, when they cannot be read any more (another program cut
    // the file under the view) or lie outside it: read the file instead.
    virtual bool Read(int64_t offset, void* buffer, int64_t count) const = 0;
};

// An open file. Closed when the object goes.
class TOSFile {
public:
    virtual ~TOSFile() = default;
    // Bytes read at offset (fewer at the end of the file), -1 on failure.
    virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count) = 0;
    // Bytes written at offset; fewer when the disk fills up (last error: disk
    // full), -1 when nothing could be written.
    virtual int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) = 0;
    virtual int64_t Size() = 0;  // -1 on failure
    virtual bool Truncate(int64_t size) = 0;
    // The file's data reached the device (fdatasync).
    virtual bool Sync() = 0;
    virtual bool Stat(TFileStat& stat) = 0;
    virtual bool SetMode(uint32_t mode) = 0;
    virtual bool SetModifiedTime(int64_t seconds) = 0;
    // A byte-range lock of this open file (open file description lock) that
    // never waits: false with OS_ERROR_LOCK_VIOLATION when another open file
    // holds a conflicting lock.
    virtual bool Lock(TLockKind kind, int64_t offset, int64_t length) = 0;
    // A view of the file's first length bytes (at most one page of the
    // system, 4096 bytes or more), or nullptr: OS_ERROR_NOT_SUPPORTED where the
    // file system cannot promise that writes of other processes and machines
    // show in it (network and user-space file systems, a test's file system),
    // OS_ERROR_INVALID_PARAMETER when length is not within one page or the
    // file is shorter than length now. The view
    // stays valid after the file is closed.
    virtual std::unique_ptr<TFileHeadView> MapHead(int64_t length);
    // Whether the file was opened for writing.
    virtual bool CanWrite() const = 0;
    virtual const std::string& Path() const = 0;
};

// An open folder: names inside it are single components, and every call works
// on the folder itself, whatever happens to the path that led to it.
class TOSFolder {
public:
    virtual ~TOSFolder() = default;
    // The folder `name` inside this one, never through a symbolic link; made
    // (mode 0777 before the umask) when missing and create is set, and then
    // made is set. nullptr with OS_ERROR_BAD_PATHNAME when name is a link.
    virtual std::unique_ptr<TOSFolder> OpenFolder(const std::string& name, bool create, bool& made) = 0;
    virtual std::unique_ptr<TOSFile> OpenFile(const std::string& name, const TOpenMode& mode) = 0;
    // Status of an entry; a final link is not followed.
    virtual bool Stat(const std::string& name, TFileStat& stat) = 0;
    // Renames an entry within this folder, replacing what is at newName.
    virtual bool Rename(const std::string& oldName, const std::string& newName) = 0;
    virtual bool Remove(const std::string& name) = 0;
    virtual bool RemoveFolder(const std::string& name) = 0;
    // The folder's entries reached the device.
    virtual bool Sync() = 0;
    virtual const std::string& Path() const = 0;
};

struct TFolderEntry {
    std::string Name;
    TFileStat Stat;     // of the entry itself (a link is a Link)
    TFileStat Target;   // of what a link leads to (Missing when dangling); else as Stat
};

class TFileSystem {
public:
    virtual ~TFileSystem() = default;

    virtual std::unique_ptr<TOSFile> OpenFile(const std::string& path, const TOpenMode& mode) = 0;
    virtual std::unique_ptr<TOSFolder> OpenFolder(const std::string& path) = 0;
    // Status; with followLinks a final link is followed. Nothing at path is a
    // success with Kind Missing (last error: file not found); false otherwise.
    virtual bool Stat(const std::string& path, TFileStat& stat, bool followLinks) = 0;
    // Renames or moves within one file system. With replace false an existing
    // newPath is refused (OS_ERROR_ALREADY_EXISTS) atomically.
    virtual bool Rename(const std::string& oldPath, const std::string& newPath, bool replace) = 0;
    virtual bool Remove(const std::string& path) = 0;
    virtual bool MakeFolder(const std::string& path, uint32_t mode) = 0;
    virtual bool RemoveFolder(const std::string& path) = 0;
    // The entries of a folder without "." and "..", in no particular order.
    virtual bool ListFolder(const std::string& path, std::vector<TFolderEntry>& entries) = 0;
    // The folder's entries (a rename or create in it) reached the device.
    virtual bool SyncFolder(const std::string& path) = 0;
    // Everything written to the file system that holds path (files and names)
    // reached the device (syncfs): one flush for a run of many files.
    virtual bool SyncFileSystem(const std::string& path) = 0;
    virtual bool SetMode(const std::string& path, uint32_t mode) = 0;
    virtual bool SetModifiedTime(const std::string& path, int64_t seconds) = 0;
    // Bytes free for the user on the file system that holds path (statvfs).
    virtual bool FreeSpace(const std::string& path, uint64_t& bytes) = 0;
    // Whether path lies on a removable drive (the kernel's removable flag of
    // its block device). False, without error, when that cannot be told.
    virtual bool IsRemovable(const std::string& path) = 0;
    // The permission bits a new file gets from a requested mode (the umask).
    virtual uint32_t CreationMode(uint32_t requested) = 0;
    // The text of the symbolic link at path. A file system without links
    // (a test's) says OS_ERROR_NOT_SUPPORTED.
    virtual bool ReadLink(const std::string& path, std::string& target);
    // Gives the file at path (never a link's target) this owner and group;
    // OS_ERROR_NOT_SUPPORTED where there are none (a test's file system).
    virtual bool SetOwner(const std::string& path, uint32_t owner, uint32_t group);
};

// The file system every caller uses: the POSIX one unless a test put another
// in its place.
TFileSystem& FileSystem();
// Puts fs in place (nullptr: the POSIX one again); returns the one it replaced.
TFileSystem* SetFileSystem(TFileSystem* fs);
// The POSIX implementation itself.
TFileSystem& PosixFileSystem();

// The process's current folder as a native path, any length; "" on failure.
std::string CurrentFolderPath();

// Shared helpers built on FileSystem().

// A regular file is at path (a final link followed).
bool FileExists(const std::string& path);
// A folder is at path (a final link followed).
bool FolderExists(const std::string& path);
// Makes path and its missing parents; true when it is a folder afterwards.
bool ForceFolders(const std::string& path);
// Removes a folder with everything in it, never following a link out of it;
// a path that is a link loses only the link.
bool RemoveFolderTree(const std::string& path);
// A new file with a unique name prefix + random letters in folder, made with
// CreateNew (mode 0600) and open for reading and writing; nullptr when none
// can be made. name receives the full path.
std::unique_ptr<TOSFile> CreateTempFile(const std::string& folder, const std::string& prefix, std::string& name);
// The same inside an open folder; name receives the entry name.
std::unique_ptr<TOSFile> CreateTempFileIn(TOSFolder& folder, const std::string& prefix, std::string& name);

}  // namespace os

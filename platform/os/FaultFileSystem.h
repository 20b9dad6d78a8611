#pragma once
// A file system for tests that wraps another one and makes it fail on request:
// the Nth write, file sync, folder sync, rename or create fails; the disk can be
// full; and a power cut can be simulated, after which every file holds only what
// was synced and every name change not followed by a sync of its folder is
// undone.
//
// The model of durability (the strict POSIX one, not a journal's kindness):
// - A file's bytes are durable when TOSFile::Sync succeeded after they were
//   written; a file that existed before this object first touched it counts as
//   durable as it was then.
// - A create, rename or remove is durable once the folder that holds the new
//   name was synced (SyncFolder, or Sync of an open TOSFolder for it).
// - Folders made are never undone.
// PowerCut() rewrites the real files to that state; files opened before it fail
// every later call (OS_ERROR_INVALID_HANDLE), as after a restart.
//
// Paths are compared as given, with trailing delimiters removed: use one
// spelling (absolute paths) for one file. Safe from any thread.
#include "platform/os/FileSystem.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace os {

enum class TFaultOp : uint8_t { Write, Sync, SyncFolder, Rename, Create, SyncFileSystem, Count_ };

class TFaultFileSystem final : public TFileSystem {
public:
    explicit TFaultFileSystem(TFileSystem& base = PosixFileSystem());
    ~TFaultFileSystem() override;

    // The nth call of op from now on (1: the next one) fails with error (the
    // disk-full error for a write when error is 0, else the device error);
    // n = 0 withdraws it.
    void FailNth(TFaultOp op, int n, int32_t error = 0);
    // Calls of op made so far (the failed one included).
    int Calls(TFaultOp op) const;
    // While full, a write that would grow a file stores what fits below its
    // current end and fails the rest with OS_ERROR_DISK_FULL; FreeSpace says 0.
    void SetDiskFull(bool full);
    // Drops what was not durable (see above).
    void PowerCut();
    // The nth write or sync from now on (file writes, file syncs and folder
    // syncs counted together; 1: the next one) does not happen: the power is
    // cut instead (PowerCut), and from then on every call fails with the
    // device error, as on a machine without power, until PowerOn. n = 0
    // withdraws it. Writes and syncs counted so far: WritesAndSyncs.
    void CutPowerAtNth(int n);
    int WritesAndSyncs() const;
    bool PowerIsOff() const;
    void PowerOn();
    // What FreeSpace answers for paths in folder (and below it); bytes -1
    // withdraws it. The longest matching folder counts; a full disk says 0.
    void SetFreeSpace(const std::string& folder, int64_t bytes);
    // What IsRemovable answers for paths in folder (and below it).
    void SetRemovable(const std::string& folder, bool removable);

    std::unique_ptr<TOSFile> OpenFile(const std::string& path, const TOpenMode& mode) override;
    std::unique_ptr<TOSFolder> OpenFolder(const std::string& path) override;
    bool Stat(const std::string& path, TFileStat& stat, bool followLinks) override;
    bool Rename(const std::string& oldPath, const std::string& newPath, bool replace) override;
    bool Remove(const std::string& path) override;
    bool MakeFolder(const std::string& path, uint32_t mode) override;
    bool RemoveFolder(const std::string& path) override;
    bool ListFolder(const std::string& path, std::vector<TFolderEntry>& entries) override;
    bool SyncFolder(const std::string& path) override;
    // Makes every file and name of this object durable (as syncfs would).
    bool SyncFileSystem(const std::string& path) override;
    bool SetMode(const std::string& path, uint32_t mode) override;
    bool SetOwner(const std::string& path, uint32_t owner, uint32_t group) override;
    bool SetModifiedTime(const std::string& path, int64_t seconds) override;
    bool FreeSpace(const std::string& path, uint64_t& bytes) override;
    bool IsRemovable(const std::string& path) override;
    uint32_t CreationMode(uint32_t requested) override;

    // Used by the wrapped files and folders.
    struct TNode;
    struct TState;

private:
    std::shared_ptr<TState> state_;
};

// Puts a fault file system in place for the life of the object.
class TFaultFileSystemScope {
public:
    TFaultFileSystemScope() : previous_(SetFileSystem(&fs_)) {}
    ~TFaultFileSystemScope() { SetFileSystem(previous_ == &PosixFileSystem() ? nullptr : previous_); }
    TFaultFileSystemScope(const TFaultFileSystemScope&) = delete;
    TFaultFileSystemScope& operator=(const TFaultFileSystemScope&) = delete;
    TFaultFileSystem& operator*() { return fs_; }
    TFaultFileSystem* operator->() { return &fs_; }

private:
    TFaultFileSystem fs_;
    TFileSystem* previous_;
};

}  // namespace os

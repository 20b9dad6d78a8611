/*
 * Wraps the POSIX file system so that a test process can be made to die just before a chosen file
 * change is carried out. Files opened through the wrapper call back into the file system's own
 * counter, so changes made through open files and changes made by path add up in one tally. A
 * counted call is tallied first and forwarded second, so when the kill comes the n-1 matching
 * changes before it have been passed on and the nth has not. The callback holds the file system's
 * address, so the file system must outlive the files it opened.
 */
#pragma once
// A file system that kills its own process (SIGKILL) at the nth call of one
// operation, for the crash tests of the table exchanges. The operations that
// change files are counted under their names: "write", "truncate", "sync"
// (of a file), "open" (for writing), "rename", "remove" and "syncfolder". An
// empty operation name counts every one of them. Everything else passes
// straight to the real file system. One thread at a time.
#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/FileSystem.h"

namespace quarry::cursortest {

class TKillingFile final : public os::TOSFile {
public:
    TKillingFile(std::unique_ptr<os::TOSFile> file, std::function<void(const char*)> count)
        : FFile(std::move(file)), FCount(std::move(count)) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override { return FFile->ReadAt(offset, buffer, count); }
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
        FCount("write");
        return FFile->WriteAt(offset, buffer, count);
    }
    int64_t Size() override { return FFile->Size(); }
    bool Truncate(int64_t size) override {
        FCount("truncate");
        return FFile->Truncate(size);
    }
    bool Sync() override {
        FCount("sync");
        return FFile->Sync();
    }
    bool Stat(os::TFileStat& stat) override { return FFile->Stat(stat); }
    // Mode, time and lock calls are not counted even when the operation name is empty, so they do
    // not shift the number at which the kill falls.
    bool SetMode(uint32_t mode) override { return FFile->SetMode(mode); }
    bool SetModifiedTime(int64_t seconds) override { return FFile->SetModifiedTime(seconds); }
    bool Lock(os::TLockKind kind, int64_t offset, int64_t length) override { return FFile->Lock(kind, offset, length); }
    bool CanWrite() const override { return FFile->CanWrite(); }
    const std::string& Path() const override { return FFile->Path(); }

private:
    std::unique_ptr<os::TOSFile> FFile;
    std::function<void(const char*)> FCount;
};

class TKillingFileSystem final : public os::TFileSystem {
public:
    TKillingFileSystem(std::string op, int n) : FOp(std::move(op)), FN(n) {}
    std::unique_ptr<os::TOSFile> OpenFile(const std::string& path, const os::TOpenMode& mode) override {
        // Counted before the open is tried, so an open for writing that then fails still uses up
        // one number.
        if (mode.Access != os::TAccess::Read) Count("open");
        std::unique_ptr<os::TOSFile> file = Base().OpenFile(path, mode);
        // A failed open is handed back as the null it is; wrapped, it would look like an open file
        // and fail only at its first use.
        if (!file) return file;
        return std::make_unique<TKillingFile>(std::move(file), [this](const char* op) { Count(op); });
    }
    std::unique_ptr<os::TOSFolder> OpenFolder(const std::string& path) override { return Base().OpenFolder(path); }
    bool Stat(const std::string& path, os::TFileStat& stat, bool followLinks) override {
        return Base().Stat(path, stat, followLinks);
    }
    bool Rename(const std::string& oldPath, const std::string& newPath, bool replace) override {
        Count("rename");
        return Base().Rename(oldPath, newPath, replace);
    }
    bool Remove(const std::string& path) override {
        Count("remove");
        return Base().Remove(path);
    }
    bool MakeFolder(const std::string& path, uint32_t mode) override { return Base().MakeFolder(path, mode); }
    bool RemoveFolder(const std::string& path) override { return Base().RemoveFolder(path); }
    bool ListFolder(const std::string& path, std::vector<os::TFolderEntry>& entries) override {
        return Base().ListFolder(path, entries);
    }
    bool SyncFolder(const std::string& path) override {
        Count("syncfolder");
        return Base().SyncFolder(path);
    }
    bool SyncFileSystem(const std::string& path) override { return Base().SyncFileSystem(path); }
    bool SetMode(const std::string& path, uint32_t mode) override { return Base().SetMode(path, mode); }
    bool SetModifiedTime(const std::string& path, int64_t seconds) override {
        return Base().SetModifiedTime(path, seconds);
    }
    bool FreeSpace(const std::string& path, uint64_t& bytes) override { return Base().FreeSpace(path, bytes); }
    bool IsRemovable(const std::string& path) override { return Base().IsRemovable(path); }
    uint32_t CreationMode(uint32_t requested) override { return Base().CreationMode(requested); }

private:
    // Names the POSIX file system directly instead of asking for the installed one, since this
    // object is itself installed with SetFileSystem and would otherwise call itself.
    static os::TFileSystem& Base() { return os::PosixFileSystem(); }
    void Count(const char* op) {
        // The name is tested first, so calls of other operations leave FCalls alone: with "rename"
        // and 2, the sequence open, rename, write, rename dies in the last call. FCalls is 1 at
        // the first match, so an n of 0 or less does not kill. SIGKILL cannot be caught, so no
        // destructor runs and nothing still buffered in the process is written.
        if ((FOp.empty() || FOp == op) && ++FCalls == FN) ::raise(SIGKILL);
    }
    std::string FOp;
    int FN;
    int FCalls = 0;
};

}  // namespace quarry::cursortest

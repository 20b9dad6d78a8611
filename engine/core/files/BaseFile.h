#pragma once
// TBaseFile: the one object that stands for a file of the engine inside the
// process, however many engine files, sessions and threads have it open.
//
// Each Open or CreateNew gives a handle number of its own (from 1, never reused
// within the object's life) with its own position; the base keeps the handles,
// the use count, the flags, the name and the bookkeeping of an in-memory file
// (size and positions only: TMemoryFile holds the bytes, TPhysicalFile goes to
// disk through the operating-system layer).
//
// Results, never exceptions: Open and CreateNew give a handle (> 0) or a negated
// engine error code; Rename and Delete 0 or a negated code; Read and Write a
// byte count (-1 for an operating-system failure of a file on disk); Seek the
// new position; Flush, Lock and Unlock a Boolean.
//
// Threads: every operation on handles and positions takes the file section,
// which is re-entrant, so a caller may hold it (LockFileSection) around a seek
// and the read or write that must follow it. Lock and Unlock use a separate
// lock section, so a lock request never waits behind a long transfer.
//
// Ownership: the engine's file registry creates, finds and frees base files;
// engine files (TEngineFile) hold one handle each and never free the object.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/files/LockList.h"
#include "platform/os/CriticalSection.h"

namespace quarry {

class TDataEngine;

struct TFileHandleRecord {
    int32_t Handle = 0;
    int64_t Position = 0;
};

// Origins of Seek.
enum : int32_t { SEEK_ORIGIN_START = 0, SEEK_ORIGIN_CURRENT = 1, SEEK_ORIGIN_END = 2 };

class TBaseFile {
public:
    virtual ~TBaseFile();
    TBaseFile(const TBaseFile&) = delete;
    TBaseFile& operator=(const TBaseFile&) = delete;

    virtual int64_t GetFileSize();
    virtual int32_t CreateNew();
    // As CreateNew, for a name the engine made itself and never spells another
    // way: the name is made exactly as written, without looking for other
    // spellings of it.
    virtual int32_t CreateNewOwnName();
    virtual int32_t Open();
    // A handle that is not open changes nothing.
    virtual void Close(int32_t fileHandle);
    virtual int32_t Rename(const std::string& newName);
    virtual int32_t Delete();
    // Closes the handle and, when it was the last one, deletes the file: 0, or
    // the negated code of a failed delete.
    virtual int32_t CloseAndDelete(int32_t fileHandle);
    virtual int32_t Read(int32_t fileHandle, void* buffer, int32_t numBytes);
    // numBytes 0 makes the handle's position the end of the file.
    virtual int32_t Write(int32_t fileHandle, const void* buffer, int32_t numBytes);
    virtual bool Flush(int32_t fileHandle);
    virtual int64_t Seek(int32_t fileHandle, int32_t origin, int64_t position);
    // Never wait: a range that overlaps a held range fails at once.
    virtual bool Lock(int64_t offset, int64_t lockLength);
    // Only the exact offset of a held range releases it (the length is not compared).
    virtual bool Unlock(int64_t offset, int64_t lockLength);
    // Releases every held range that lies wholly inside the span at once;
    // false, releasing nothing, when the span holds none or cuts through one.
    virtual bool UnlockSpan(int64_t offset, int64_t spanLength);
    // Releases the span out of the one held range that holds it all, the
    // rest staying held; here, where no range is ever split, as Unlock.
    virtual bool UnlockPart(int64_t offset, int64_t partLength);
    // Reads count bytes at offset within the file's first headLength bytes
    // without a system call, as fresh as a read of the file (what another
    // process has written there is seen); false when that cannot be done here
    // (no such view of this file): the caller reads the file.
    virtual bool ReadHead(int64_t headLength, int64_t offset, void* buffer, int32_t count);

    void LockFileSection() { FFileSection.Enter(); }
    void UnlockFileSection() { FFileSection.Leave(); }

    TDataEngine* DataEngine() const { return FDataEngine; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool value) { FHidden = value; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    int64_t FileSize() { return GetFileSize(); }
    int32_t UseCount() const { return FUseCount; }

protected:
    TBaseFile(TDataEngine* owner, const std::string& fileName);

    // The record of an open handle, or nullptr. Caller holds the file section.
    TFileHandleRecord* FindHandle(int32_t fileHandle);
    // The engine code of the thread's last OS error, negated.
    int32_t NegatedOSError();

    TDataEngine* FDataEngine;
    os::TCriticalSection FLockSection;
    os::TCriticalSection FFileSection;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FHidden = false;
    std::string FFileName;
    int64_t FFileSize = 0;
    TLockList FLocksList;  // an in-process file's held ranges
    int32_t FUseCount = 0;  // wider than the 16 bits of old: no overflow with many handles
    std::vector<TFileHandleRecord> FHandlesList;
    int32_t FLastHandle = 0;
};

}  // namespace quarry

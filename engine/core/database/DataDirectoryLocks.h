#pragma once
// The lock file of one open local database and its byte-range locks.
//
// TDataDirectoryLocks (one per local TDataDirectory) owns the lock file (the
// folder + the engine's LockFileName; an in-memory file for "Memory") and the
// list of TDataTableLocks, one per table named in it; an entry's position gives
// the table its ID (1, 2, ...). Entries are only ever appended, so IDs never
// change while the file exists; the file is never truncated or deleted here.
//
// Every lock is a byte-range lock on the lock file far beyond its bytes, at the
// places the engine object's byte map gives: the list's read and write locks,
// each table's read slot, write range and transaction byte, the database's
// transaction range and transaction write range. Locks never wait in the
// operating system: they are retried with the engine's counts and short sleeps.
//
// Open makes or opens the file and reads the list. The first writer of a new
// file creates it exclusively and holds the list write lock while it writes the
// list. The list is taken in only when it was read whole and checked
// (LockFileList.h); the remembered UpdateCount changes only then. A lock file
// that cannot be made or opened, or whose list is damaged, raises its error; a
// lock file that carries the read-only mark makes the database read-only, and
// then every lock succeeds without locking. One that this process can only
// read (no permission to write it) is refused with 11013: others may write.
//
// Errors (TDataEngine::RaiseError, database = ProperDataDirectoryName, and the
// table name for table locks): 10221-10230 as each operation says, 9480 when a
// 4097th table is added, the engine file errors of the lock file, 8961 naming
// the lock file for a damaged list.
//
// Threads: the object belongs to its database's session and runs on its thread.
// Reads and writes of the list run under the base file's in-process section,
// since sessions of one process share the base file; byte-range locks of two
// sessions of one process exclude each other as those of two processes do.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/EngineFile.h"

namespace quarry {

class TDataDirectory;
class TDataDirectoryLocks;
class TDataEngine;

enum TLockState : uint8_t { lsReadLocked = 1, lsWriteLocked = 2, lsTransLocked = 4 };
using TLockStates = uint8_t;

class TDataTableLocks {
public:
    TDataTableLocks(TDataDirectoryLocks& owner, int32_t tableID, const std::string& tableName);

    TDataDirectoryLocks& DataDirectoryLocks() const { return FDataDirectoryLocks; }
    int32_t TableID() const { return FTableID; }
    const std::string& TableName() const { return FTableName; }
    TLockStates LockStates() const { return FLockStates; }
    bool Holds(TLockState state) const { return (FLockStates & state) != 0; }
    uint16_t ReadLockSlot() const { return FReadLockSlot; }
    std::string ProperDataDirectoryName() const;

    // True when the read slot was taken in this call; false (nothing taken)
    // while any of the three states is held. 10225.
    bool ReadLock();
    void ReadUnlock();  // 10226; only while lsReadLocked is held
    // With transLock the table's transaction byte is taken first. True when the
    // transaction byte was taken in this call. A failure of the write range gives
    // back the byte taken here before raising 10227. The tries are the
    // engine's; a session serving a server's client tries no longer than its
    // own lock retries and wait allow.
    bool WriteLock(bool transLock);
    void WriteUnlock(bool transUnlock);  // 10228
    bool TransLock();                    // 10229
    void TransUnlock();                  // 10230

    // Used by the database locks for the database-wide states.
    void AddState(TLockState state) { FLockStates |= state; }
    void RemoveState(TLockState state) { FLockStates &= TLockStates(~state); }

private:
    uint32_t WriteLockRetries() const;
    [[noreturn]] void RaiseTableError(uint16_t code) const;
    int64_t TransByte() const;

    TDataDirectoryLocks& FDataDirectoryLocks;
    int32_t FTableID;
    std::string FTableName;
    TLockStates FLockStates = 0;
    uint16_t FReadLockSlot = 0;
};

class TDataDirectoryLocks {
public:
    explicit TDataDirectoryLocks(TDataDirectory& owner);
    ~TDataDirectoryLocks();
    TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
    TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

    // Makes or opens the lock file and loads the list; raises on failure.
    void Open();

    TDataDirectory& DataDirectory() const { return FDataDirectory; }
    TEngineFile& LockFile() { return FLockFile; }
    bool ReadOnly() const { return FReadOnly; }
    uint32_t UpdateCount() const { return FUpdateCount; }
    std::string ProperDataDirectoryName() const;
    size_t TableCount() const { return FDataTableLocksList.size(); }
    TDataTableLocks& DataTableLocks(size_t index) { return *FDataTableLocksList[index]; }

    // The 0-based index of the entry named tableName (CompareNames), or -1.
    int32_t FindDataTable(const std::string& tableName) const;
    // The entry of the table, appended to the file when new (under the list
    // write lock, after re-reading the list).
    TDataTableLocks& AddDataTable(const std::string& tableName);
    void CheckTableLimit() const;  // 9480 when 4096 entries are listed

    void TransLockDataDirectory();        // 10229; every entry gains lsTransLocked
    void TransUnlockDataDirectory();      // 10230
    void TransWriteLockDataDirectory();   // 10229; every entry gains lsWriteLocked
    void TransWriteUnlockDataDirectory(); // 10230

    // The primitive locks (true when granted or released; always true when
    // read-only). LockSlot picks random slots 1..65534 and tries retries + 1
    // times, waitTime ms apart.
    bool LockSlot(int64_t base, uint32_t retries, uint32_t waitTime, uint16_t& slot);
    bool UnlockSlot(int64_t base, uint16_t slot);
    bool LockBytes(int64_t offset, int64_t length, uint32_t retries, uint32_t waitTime);
    bool UnlockBytes(int64_t offset, int64_t length);

    TDataEngine& DataEngine() const;
    [[noreturn]] void RaiseDatabaseError(uint16_t code) const;

private:
    void ReadLockFile();
    void WriteLockFile();
    void BuildTableLocks();
    void ClearTableLocks();
    void ReadLockList();
    void ReadUnlockList();
    void WriteLockList();
    void WriteUnlockList();
    bool CreateNewLockFile();
    void OpenExistingLockFile();
    void WriteUnwrittenList();
    [[noreturn]] void RaiseDamagedList(uint16_t code = QUARRY_HEADERCORRUPT) const;

    TDataDirectory& FDataDirectory;
    TEngineFile FLockFile;
    uint32_t FUpdateCount = 0;
    uint16_t FLockSlot = 0;
    std::vector<std::unique_ptr<TDataTableLocks>> FDataTableLocksList;
    bool FReadOnly = false;
    bool FOpenRefused = false;
};

}  // namespace quarry

#pragma once
// TDataTable: the one shared object of a table that is in use within one open
// database, however many cursors work on it. It owns the table's data, index
// and BLOB files (with their caches), the password that opened it, the record,
// table and semaphore lock bookkeeping and the table's part in transactions.
// Every cursor reaches the table files only through it.
//
// Names: TableName is the table's name as the database lists it (with or
// without the data extension); ProperTableName the name error texts show.
// Table names never hold a path delimiter, a zero byte or "..": the database
// refuses them before a table object is made.
//
// Changes reach the files only in FlushBuffers, and never while the table is
// in a transaction: an exclusive table's caches keep every buffer for the
// length of the transaction instead of writing one out to make room, so a
// rollback always finds the files as they were at the start. A commit keeps
// the bytes it overwrites until it is complete: when a write fails, what was
// written is put back and the table stays in its transaction with every change
// still pending. Only when putting back fails too is the table marked as
// needing a repair (NeedsRepair), and rollbacks and commits of it then raise.
//
// Change detection: a lock that another session could have written under runs
// PerformChangeDetection, which compares the data header's update stamp and
// drops every cache when it moved. A flush that wrote the index or BLOB header
// always writes the data header too, so any change advances that one stamp.
//
// Errors: the table files' and the file layer's (table name ProperTableName,
// database ProperDataDirectoryName), 10498 when no password fits an encrypted
// table, and the lock errors of the lock file and of the data file (10241,
// 10242, 10258). A failure to flush while the table closes leaves the files
// as they were and reaches the caller; nothing is deleted or truncated then.
//
// Threads: the object belongs to its database's session and is used on that
// session's thread only.
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/database/DataPassword.h"
#include "engine/core/files/BufferedFile.h"
#include "engine/core/tables/DataBitmap.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/core/tables/TableCipher.h"
#include "engine/core/tables/TableHeaders.h"
#include "platform/os/FileIdentity.h"

namespace quarry {

class ICacheCursor;
class TBlobFile;
class TDataDirectory;
class TDataEngine;
class TDataFile;
class TDataSession;
class TDataTableLocks;
class TIndexFile;
class TTableCommitUndo;
class TBlock;
class TPage;
class TRecord;
class TRemoteConnection;

// What a new table is made of.
struct TNewTableParams {
    TNewTableParams();  // the automatic primary index and an empty full-text slot
    int32_t NewLocaleID = 0;
    uint16_t NewUserMajorVersion = 1;
    uint16_t NewUserMinorVersion = 0;
    bool NewEncrypted = false;
    std::string NewPassword;
    std::string NewDescription;
    int32_t NewIndexPageSize = 4096;
    int32_t NewBlobBlockSize = 512;
    int32_t NewLastAutoIncID = 0;  // -1 counts as 0
    std::vector<TFieldDefinition> FieldDefinitions;
    // Entry 0 the primary index, 1..NumberOfIndexes the secondary ones, 31 the
    // full-text definition; the constructor clears every byte of them once.
    uint8_t NumberOfIndexes = 0;
    std::array<TIndexDefinition, 32> IndexDefinitions;
    // The spare bytes of the primary and secondary definitions are stored as
    // given (else as zeros), so a caller that keeps its own marks there has
    // the index file's definitions written once.
    bool KeepIndexSpareBytes = false;
    bool UseTemporaryFlag = false;
    bool IsResultSet = false;
};

// What FreeBuffers does after it drops a table's cached blocks; every option is off unless named.
struct TFreeBuffersOptions {
    // Sizes each file's cache anew.
    bool AdjustBuffers = false;
    // Reads each file's header again.
    bool ReadHeaders = false;
    // Reads the index definitions again.
    bool ReadIndexes = false;
};

class TDataTable final : public ICacheTable, public ITableCipher {
public:
    TDataTable(TDataDirectory& owner, const std::string& tableName, const std::string& errorTableName,
               bool exclusive, bool temporary, bool readOnly);
    ~TDataTable();
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    // ICacheTable
    bool IsRemote() const override;
    bool InTransaction() const override { return FInTransaction; }
    bool WrittenTo() const override { return FWrittenTo; }
    void SetWrittenTo() override { FWrittenTo = true; }
    bool StrictChangeDetection() const override;
    bool ForceBufferFlush() const override;
    std::string ErrorTableName() const override { return ProperTableName(); }
    std::string ProperDataDirectoryName() const override;
    // On disk a table writes only in its flushes, each under its journal, so
    // that a process killed between two of them leaves a table that opens.
    bool ExclusiveEarlyWrites() const override;

    // ITableCipher: the engine's encryption hook with the key of the password
    // that opened the table.
    void EncryptBuffer(uint8_t* buffer, size_t length) override { Encrypt(buffer, length); }
    void DecryptBuffer(uint8_t* buffer, size_t length) override { Decrypt(buffer, length); }
    void EncryptBuffers(uint8_t* const* buffers, size_t count, size_t length) override;
    bool VerifyDigest(const TMD5Digest& value) override;

    TDataDirectory& DataDirectory() const { return FDataDirectory; }
    TDataSession& DataSession() const;
    TDataEngine& DataEngine() const;
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& value) { FTableName = value; }
    std::string ProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
    uint16_t UseCount() const { return FUseCount; }
    uint16_t ClientUseCount() const { return FClientUseCount; }
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() { if (FUseCount > 0) --FUseCount; }
    void IncClientUseCount() { ++FClientUseCount; }
    void DecClientUseCount() { if (FClientUseCount > 0) --FClientUseCount; }
    void ClearClientUseCount() { FClientUseCount = 0; }
    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool ReadOnly() const { return FReadOnly; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }
    bool MissingIndex() const { return FMissingIndex; }
    bool NeedsRepair() const { return FNeedsRepair; }
    TDataTableLocks* DataTableLocks() const { return FDataTableLocks; }
    std::string Password() const { return FDataPassword.Password(); }

    TDataFile& DataFile() const { return *FDataFile; }
    TIndexFile& IndexFile() const { return *FIndexFile; }
    TBlobFile& BlobFile() const { return *FBlobFile; }
    bool HasBlobFields() const;

    // Lifecycle.
    void AssignTableParams(bool useTemporaryFlag, bool isResultSet);
    void OpenTable(bool systemOpen, bool doHeaderChecks);
    void CloseTable(bool freeIfTemporary, bool systemOpen);
    // Cached blocks across a close (TDataDirectory keeps a few closed shared
    // tables for their next open). Marked with SetKeepBuffersAtClose, the close
    // that shuts the files keeps their cached blocks and notes what the files
    // were: their identities on disk and their three headers. Nothing else is
    // kept: the next OpenTable opens the files, takes every gate and lock and
    // reads every header and definition as a first open does, and keeps the
    // blocks only when the files are the same files and their headers, read
    // under the table's read lock, equal the noted ones (every change to any
    // of the three files advances the data header's update stamp, the rule
    // that change detection of an open table relies on too); otherwise every
    // block is dropped before anything reads one. Only a shared table of a
    // database on disk with nothing waiting to be written keeps its blocks.
    bool CanKeepBuffersAtClose() const;
    void SetKeepBuffersAtClose(bool value) { FKeepBuffersAtClose = value; }
    bool HoldsKeptBuffers() const { return FKept.has_value(); }
    const std::string& ErrorTableNameAsGiven() const { return FErrorTableName; }
    // Blocks in the data, index and BLOB caches (tests).
    int32_t CachedBlockCount() const;
    void CreateTable(const TNewTableParams& params);
    void DeleteTable();
    void RenameTable(TDataDirectory& newDataDirectory, const std::string& newTableName, bool backupExtensions);
    void EmptyTable();
    void EmptyIndex();
    void Reset() {}
    // The index file copied to / from the backup name (the table name with the
    // index backup extension) in tempDataDirectory's folder, for the table
    // operations that rebuild an index.
    void InternalBackupIndex(TDataDirectory& tempDataDirectory);
    void InternalRestoreIndex(TDataDirectory& tempDataDirectory, bool removeOnly, bool removeBackup);

    // Headers.
    // The remote half: a table of a remote session opens no file and holds
    // what the server sends. The static information (read-only and marked
    // read-only flags, the data header, the password text, the field
    // definitions, the index header, the index definitions 0..IndexCount, the
    // full-text definition, the BLOB header) comes with the first open of the
    // table by a cursor of the session; the changing values with every cursor
    // information. Counts and sizes are checked before anything is kept
    // (15002 for a reply that does not fit).
    void UnpackStaticTableInfo(TRemoteConnection& connection);
    // The same information read earlier from a reply (a remote statement's
    // result); connection raises what does not fit. indexes holds the slots
    // 0..IndexCount and the full-text slot.
    void TakeStaticTableInfo(TRemoteConnection& connection, bool readOnly, bool markedReadOnly,
                             const TDataHeader& header, std::vector<TFieldDefinition> fields,
                             const TIndexHeader& indexHeader, const TIndexDefinition (&indexes)[IndexSlotCount],
                             const TBlobHeader& blobHeader);
    // lastUpdated as the server sends it (the date-time base added).
    void UnpackVariableTableInfo(int32_t recordsUsed, int32_t lastAutoIncID, double lastUpdated, int32_t recordCount);

    void ReadHeaders();
    void CheckHeaders();
    void RepairHeaders(ICacheCursor* dataCursor, bool verifyOnly, bool& dataValid, bool& indexValid,
                       bool& blobValid);
    void ClearHeaders();
    void UpdateHeaderStamps(bool updateDataHeader, bool updateIndexHeader, bool updateBlobHeader);
    void UpdateDataHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                          bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                          int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID);
    int32_t RecordCount() const;
    void SetRecordCount(int32_t value);
    uint32_t LastDataUpdateStamp() const;
    uint32_t LastIndexUpdateStamp() const;
    uint32_t LastBlobUpdateStamp() const;  // 0 without BLOB fields
    std::string Description() const;
    bool Encrypted() const;
    uint16_t FieldCount() const;
    uint16_t BlobFieldCount() const;
    int32_t RecordSize() const;
    int32_t BlobBlockSize() const;
    int32_t BlobBlockBufferSize() const { return BlobBlockSize() - 18; }
    int32_t IndexPageSize() const;
    int32_t IndexPageBufferSize() const { return IndexPageSize() - 13; }
    int32_t LocaleID() const;
    uint16_t UserMajorVersion() const;
    uint16_t UserMinorVersion() const;
    uint8_t VersionNum() const;
    uint8_t IndexCount() const;
    bool AutoPrimaryIndex() const;
    int32_t PhysicalRecordsUsed() const;
    int32_t PhysicalPagesUsed() const;
    int32_t PhysicalBlocksUsed() const;
    int64_t DataFileSize() const;
    int64_t IndexFileSize() const;
    int64_t BlobFileSize() const;  // 0 without BLOB fields

    // Definitions and counters of the table files.
    TFieldDefinition* GetFieldDefinitionByPos(int32_t fieldIndex);
    TFieldDefinition* GetFieldDefinitionByNumber(int32_t fieldNum);
    TFieldDefinition* GetFieldDefinitionByName(const std::string& nameOfField);
    int32_t GetFieldNumber(const std::string& nameOfField);
    TIndexDefinition* GetIndexDefinition(uint8_t indexPos);
    bool IndexExists(const std::string& newName) const;
    void IncRecordCount();
    void DecRecordCount();
    int32_t GetNextRecordID();
    int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(int32_t value);
    int32_t GetRootPageNumber(uint8_t indexPos) const;
    void SetRootPageNumber(uint8_t indexPos, int32_t value);
    int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(int32_t value);
    int32_t GetNextFreeBlockNumber() const;
    void SetNextFreeBlockNumber(int32_t value);
    // Free-standing buffers of the table's files (not in any cache), zeroed.
    std::unique_ptr<TRecord> CreateRecord();
    std::unique_ptr<TPage> CreatePage(uint8_t indexPos);

    // Buffers: false when the cache was dropped because another session changed
    // the table; the caller starts over.
    bool GetRecord(ICacheCursor* dataCursor, int32_t recordNum, bool readAhead, int32_t direction,
                   TRecord*& recordToGet);
    bool GetPage(ICacheCursor* dataCursor, int32_t definitionPos, int32_t pageNum, TPage*& pageToGet);
    bool GetBlock(ICacheCursor* dataCursor, int32_t blockNum, bool readAhead, int32_t direction,
                  TBlock*& blockToGet);
    void PutRecord(TRecord* record);
    void PutPage(TPage* page);
    void PutBlock(TBlock* block);
    void FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                      bool forceOSFlush);
    void FreeBuffers(const TFreeBuffersOptions& options);
    void FlushOSBuffers();
    // An exclusive table outside a transaction whose caches grew well beyond
    // their budgets (they never write early on disk) is flushed: called by the
    // cursor between operations, where the files agree with each other.
    void FlushIfOverBudget();
    // A table filled in bulk by one exclusive cursor (the copy an optimise
    // builds beside the table it replaces): its caches may grow to
    // BulkCacheBytes per file before they are written out, so that the
    // B-tree pages of the rebuild reach the file a few times instead of
    // after every few keys. Flushes and their journals are as for any table.
    void SetBulkCaches(bool value, int32_t bytes = BulkCacheBytes);
    bool BulkCaches() const;
    static constexpr int32_t BulkCacheBytes = 16 << 20;
    bool PerformChangeDetection();

    // Passwords and encryption.
    void GetDigestForPassword(const std::string& value, TMD5Digest& result);
    void Encrypt(uint8_t* buffer, size_t bufferSize);
    void Decrypt(uint8_t* buffer, size_t bufferSize);

    // Record, table and semaphore locks (TableLocks.cpp). The Booleans of the
    // locks are true when change detection found the table changed.
    bool LockRecord(int32_t recordToLock);
    void UnlockRecord(int32_t recordToUnlock);
    void UnlockAll(bool transactionLocks);
    bool LockTable();
    void UnlockTable();
    bool LockSemaphore(int32_t semaphoreToLock);
    bool UnlockSemaphore(int32_t semaphoreToUnlock);
    void UnlockAllSemaphores();
    bool CheckForRecordLock(int32_t recordNum) const { return FRecordLocks.BitSet(recordNum); }
    bool CheckForTransactionRecordLock(int32_t recordNum) const { return FTransactionRecordLocks.BitSet(recordNum); }
    bool RecordIsLocked(int32_t recordNum) const { return recordNum != 0 && CheckForRecordLock(recordNum); }
    bool TableIsLocked() const { return FTableLock; }
    int32_t RecordLockBitCount() const { return FRecordLocks.BitCount(); }
    bool HoldsSemaphores() const { return FSemaphoreLocks.TotalBitsSet() != 0; }
    bool ReadLockTable();
    void ReadUnlockTable();
    // True when a read may be served from this table's caches without the
    // read lock: no lock, transaction or pending write of this table is in
    // play and the data header's update stamp on disk is the one last seen.
    // Every writer advances that stamp before its changes hold (a flush always
    // writes the data header, and a commit holds only when its journal or
    // commit record goes, after the header is written), so an unchanged stamp
    // means no change became visible since the caches were last checked; a
    // writer still at work or one that died half way leaves the files'
    // committed bytes where the caches have them. Costs one read of four
    // bytes; what is not cached must still be read under ReadLockTable.
    bool UnchangedWithoutLock();
    bool WriteLockTable();
    void WriteUnlockTable();

    // Transactions (TableLocks.cpp). restricted: the database's transaction
    // lists its tables, so the table takes its own transaction lock.
    void StartTransaction(bool restricted);
    void CommitTransaction(bool forceFlush, bool releaseLocks, bool restricted);
    void RollbackTransaction(bool restricted);
    // The commit of a transaction over several tables, in steps: every table
    // takes its write lock and keeps what its files hold now (PrepareCommit;
    // AbandonCommit lets go again); when more than one table writes blocks,
    // the database writes one commit record of all their old bytes
    // (CommitRecord.h) and each table then writes without a journal of its
    // own (WriteCommit with underCommitRecord); every table writes
    // (WriteCommit, which puts its own bytes back when it fails), then every
    // table finishes (FinishCommit); when a later table fails, the tables
    // written before put their bytes back (UndoCommit) and stay in the
    // transaction with their changes pending.
    void PrepareCommit(bool restricted);
    void AbandonCommit(bool restricted) noexcept;
    bool CommitWritesBlocks() const;
    std::vector<uint8_t> CommitJournalBytes() const;
    void WriteCommit(bool forceFlush, bool restricted, bool underCommitRecord = false);
    void UndoCommit();
    void FinishCommit(bool releaseLocks, bool restricted);
    // The journal a flush outside a transaction leaves beside the data file
    // while it writes (or a commit record's mark); one found without its
    // writer is rolled back.
    std::string JournalPath() const;

private:
    [[noreturn]] void RaiseTableError(uint16_t code) const;
    // Whether the journal of JournalPath is there, as every read lock asks:
    // the answer of TTableCommitUndo::JournalExists, with the journal's
    // names made once per data file name and, once its folder was found as
    // written, one look at the journal's own name only.
    bool JournalLeft();
    // Finds what a dead writer left beside the table (its flush journal or a
    // commit record's mark) and rolls it back (TableRecovery.cpp); true when
    // the files were put back (every cache is then dropped). The first holds
    // no lock-file lock of the table and takes the write lock around the work;
    // the second is called with the write lock (or an exclusive open) held.
    bool RecoverDeadWriter();
    bool RecoverFoundJournal();
    bool RecoverCommitRecord(const std::vector<uint8_t>& markBytes);
    void KeepDamagedAside(const std::string& path);
    void ReleaseCommitWriteLock() noexcept;
    void WriteBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                      bool osFlush);
    void CloseFiles();
    void CloseFilesKeepingBuffers();
    // Drops the kept blocks unless the open files are the noted ones with the
    // noted headers; forget also drops the note.
    void CheckKeptBuffers(bool forget);
    void SetCachesKeepEverything(bool value);
    bool RetryLock(const std::function<bool()>& attempt, const std::function<void()>& betweenTries);
    bool DataFileLock(int64_t offset, int64_t length, bool lockIt);
    int64_t RecordLockOffset(int32_t record) const;
    void GrowRecordLocks(int32_t recordNum);
    // Locks ahead: inside a transaction, which holds the table's transaction
    // lock, the lock of a record slot never used yet (an append's) is taken
    // together with those of the slots after it, as one range, so that the
    // appends that follow need no lock call of their own. Nobody else can use
    // those slots before the transaction ends (every writer needs the
    // transaction lock); another
    // session that tries to lock one meanwhile is refused. At the end of the
    // transaction every slot of such a block that this table holds no record
    // lock on is given back, in one call per run.
    bool LockAheadCovers(int32_t recordNum) const;
    bool TakeLockAhead(int32_t recordNum);
    void ReleaseLocksAhead();
    void CheckNotNeedingRepair() const;

    TDataDirectory& FDataDirectory;
    uint16_t FUseCount = 0;
    uint16_t FClientUseCount = 0;
    std::string FTableName;
    std::string FJournalOf;  // the data file name the journal's names below are made for
    std::string FJournalName, FJournalNative;
    bool FJournalFolderSeen = false;
    std::string FErrorTableName;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FInitialReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    TDataTableLocks* FDataTableLocks = nullptr;
    TDataBitmap FRecordLocks;
    TDataBitmap FTransactionRecordLocks;
    struct TLockAheadBlock {
        int32_t First, Last;  // record numbers whose lock bytes are held as one range
    };
    std::vector<TLockAheadBlock> FLocksAhead;  // ascending, never overlapping
    bool FTableLock = false;
    bool FTransactionTableLock = false;
    TDataBitmap FSemaphoreLocks;
    std::unique_ptr<TDataFile> FDataFile;
    std::unique_ptr<TIndexFile> FIndexFile;
    std::unique_ptr<TBlobFile> FBlobFile;
    bool FMissingIndex = false;
    bool FInTransaction = false;
    bool FWrittenTo = false;
    bool FNeedsRepair = false;
    TDataPassword FDataPassword;
    std::unique_ptr<TTableCommitUndo> FCommitUndo;
    bool FCommitWritten = false;
    bool FCommitPrepared = false;
    bool FCommitUnderRecord = false;  // a commit record covers this table's writes
    struct TKeptFiles {
        TDataHeader DataHeader{};
        TIndexHeader IndexHeader{};
        TBlobHeader BlobHeader{};
        os::TFileIdentity DataFile, IndexFile, BlobFile;
        bool HasBlobFile = false;
    };
    bool FKeepBuffersAtClose = false;
    std::optional<TKeptFiles> FKept;
};

}  // namespace quarry

#pragma once
// TDataCursor: one view of a table of an open database. It attaches the
// table's shared object (TDataTable), follows other sessions' and processes'
// changes through the table's update stamps, and walks and changes the B-tree
// indexes of the index file (search and positioning, insert and delete with
// splits and merges, indexes added, deleted and switched). Tables are created,
// deleted and renamed through it after their structure passed its checks.
//
// Ownership: the cursor registers with its database (TDataDirectory) and
// unregisters when destroyed; it holds the shared table while open, four record
// buffers and a page buffer of its own. Pages of the cache are held only for
// the length of one operation.
//
// Errors: raised through the engine with the cursor's ProperTableName and the
// database's ProperDataDirectoryName: 8965 for an index whose pages do not form
// a sound tree (a page that points to itself or to a page above it, a descent
// deeper than 64 levels, a chain that does not come back, a page number outside
// the file), 9729 for duplicate keys of unique indexes, and the check errors of
// the structure checks.
//
// Threads: one thread at a time (the session's); no lock of its own.
//
// The record side: record images (field values, defaults, validity checks,
// record IDs and auto-increment values, hashes), navigation in index or
// physical order with bookmarks, record writes under record, table and
// semaphore locks with triggers and the engine's error callback, and the
// record block operations. Navigation returns result codes; writes, checks and
// lock failures raise.
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/database/QueryStatement.h"
#include "engine/core/engine/HandleObjects.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/files/CacheCursor.h"
#include "engine/core/tables/DataBitmap.h"
#include "engine/core/locales/CharSet.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/expr/ExpressionEvaluator.h"

namespace quarry {

class TDataDirectory;
class TDataEngine;
class TDataSession;
class TDataTable;
struct TFreeBuffersOptions;
class TCompiledFilter;
class TCursorTextSource;
class TExpressionParser;
class TExpressionVerifier;
class TFilter;
class TPage;
class TPreparedFilters;
class TIndexKeySort;
class TRecord;
class TRemotePath;
class TRemoteConnection;
struct TRemoteCursorInfo;
struct TRemoteResultFields;
struct TRemoteResultSetInfo;

using pProgressCallback = bool (*)(void* clientData, uint16_t percentDone);
using pDataLostCallback = bool (*)(void* clientData, uint8_t cause, const std::string& contextInfo, bool& doContinue,
                                   bool& stopAsking);
// A callback filter: true when the record passes.
using pFilterFunction = bool (*)(void* clientData, uint16_t recordSize, const uint8_t* recordBuffer,
                                 int32_t recordNumber);
enum : uint8_t { dlUnknown = 0, dlKeyViolation = 1, dlValidityCheckFail = 2, dlFieldDeletion = 3, dlFieldConversion = 4 };

constexpr uint8_t PhysicalIndexPos = 255;
constexpr uint8_t NoIndexPos = 128;
constexpr int MaxIndexLevels = 64;

// The way one descent of an index took to the leaf of a key: the page and the
// slot chosen at each level (1 the root). An insert of the same key into the
// same, unchanged tree takes the same way without searching the pages again.
struct TKeyDescent {
    bool Valid = false;
    uint8_t IndexPos = 0;
    int Levels = 0;
    std::array<int32_t, MaxIndexLevels + 1> Pages{};
    std::array<uint16_t, MaxIndexLevels + 1> Slots{};
};
// A key of storedKeySize bytes (the record ID's 4 included for an index that
// is not unique) fits index pages of pageSize bytes when a node page holds
// three of its entries (key, child number, lower-key count): below that every
// split of a node leaves a node that cannot split again.
constexpr uint32_t NodeEntryOverhead = 8;
inline bool KeyFitsIndexPage(uint32_t storedKeySize, int32_t pageSize) {
    const int64_t room = int64_t(pageSize) - int64_t(PageHeaderSize);
    return storedKeySize >= 1 && storedKeySize <= MaxKeyBufferSize &&
           int64_t(storedKeySize + NodeEntryOverhead) * 3 <= room;
}
// The direction of travel a record is read and checked in.
constexpr uint8_t DirectionNone = 0, DirectionForward = 1, DirectionBackward = 2;

// How AppendRecord stores a record; every option is off unless named.
struct TAppendOptions {
    // Brings the range and filter up to date and moves to the new record;
    // otherwise the cursor stays where it was.
    bool RefreshFilter = false;
    // Stores the record's hash (bytes 9-24) computed from the new image.
    bool SetRecordHash = false;
    // Stores the record even when a unique index already holds its key.
    bool SkipKeyChecks = false;
    // Keeps the auto-increment fields as the buffer holds them.
    bool SkipAutoInc = false;
    // Keeps the record number the buffer holds instead of clearing it.
    bool CopyRecordNo = false;
};

// How ModifyRecord replaces a record; every option is off unless named.
struct TModifyOptions {
    // Releases the record's lock once it is written.
    bool UnlockIt = false;
    // Brings the range and filter up to date with the changed record.
    bool RefreshFilter = false;
    // Stores the record even when a unique index already holds a changed key.
    bool SkipKeyChecks = false;
};

// The table-level parameters of a new table.
struct TCreateTableParams {
    int32_t NewLocaleID = 0;
    uint16_t NewUserMajorVersion = 1;
    uint16_t NewUserMinorVersion = 0;
    bool NewEncrypted = false;
    std::string NewPassword;
    std::string NewDescription;
    int32_t NewIndexPageSize = 4096;
    int32_t NewBlobBlockSize = 512;
    int32_t NewLastAutoIncID = 0;
    bool OverwriteExisting = false;
    bool LeaveOpen = false;
};

// What a tree check found (VerifyIndexTree).
struct TIndexTreeStats {
    int32_t Keys = 0;
    int32_t Pages = 0;
    int32_t Levels = 0;
};

class TDataCursor : public IDirectoryCursor, public ICacheCursor {
public:
    explicit TDataCursor(TDataDirectory& owner);
    ~TDataCursor() override;
    TDataCursor(const TDataCursor&) = delete;
    TDataCursor& operator=(const TDataCursor&) = delete;

    // IDirectoryCursor
    void Reset() noexcept override;
    void CheckCallbacks(void* newClientData) override;
    // ICacheCursor
    int32_t GetReadAheadRecordCount(int32_t count, int32_t direction) override;
    int32_t GetReadAheadBlockCount(int32_t maximum) override;
    bool InternalReadLockTable() override;

    // ---- names, state ----
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& value);  // 10031 while open
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& value);
    std::string ProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
    TDataDirectory& DataDirectory() const { return FDataDirectory; }
    TDataSession& DataSession() const;
    TDataEngine& DataEngine() const;
    TDataTable* DataTable() const { return FDataTable; }
    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }
    bool ResultSet() const { return FResultSet; }
    // A query's own result: it stays outside its database's transaction, so
    // creating, renaming or deleting it never commits that transaction.
    void SetResultSet(bool value) { FResultSet = value; }
    bool SourceTable() const { return FSourceTable; }
    void SetSourceTable(bool value) { FSourceTable = value; }
    // The component object that the engine's callbacks made for this cursor
    // (the current record of trigger and error events); freed with it.
    TCallbackObject* CallbackRecordObject() const { return FCallbackRecordObject.get(); }
    void SetCallbackRecordObject(std::unique_ptr<TCallbackObject> value);
    bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
    // A cursor of a remote session's database: its operations go to the
    // server (TRemotePath), which reports the position back.
    bool IsRemote() const { return FDataDirectory.IsRemote(); }
    // A result set that the server made (a query of a remote session), read
    // from the session's current reply in the reply's order:
    // UnpackResultSetInfo (closed cursor) takes the server's cursor ID, the
    // table name and the exclusive, temporary, result-set and source-table
    // flags; OpenCursor(true) then opens without a request, taking the
    // table's static information from the reply when the table is new to the
    // session; UnpackResultSetFields installs the result's own field list
    // (calculated fields with their expressions, kept by the cursor);
    // UnpackResultSetCursorInfo takes the position and the index position
    // without repositioning. Such a cursor sends no close or free request.
    // A reply that does not fit raises 15002.
    void UnpackResultSetInfo();
    void UnpackResultSetFields();
    void UnpackResultSetCursorInfo();
    // A remote statement's result cursor, its description read with the
    // statement's reply: the closed cursor takes the identity and opens
    // without a request, its table described by describeTable (nullptr: the
    // session's table has its description already), then takes the result's
    // own fields (nullptr: the table's), the index position and the position.
    // The cursor never sends a close or free for it: its statement frees it.
    // TakeResultSetPosition brings the cursor up to date after an execution:
    // its BLOB buffers freed, its filters dropped, no range, the position the
    // reply gives.
    void OpenStatementResult(const TRemoteResultSetInfo& info,
                             std::function<void(TDataTable&, TRemoteConnection&)> describeTable,
                             const TRemoteResultFields* fields, uint8_t indexPos, const TRemoteCursorInfo& state);
    void TakeResultSetPosition(const TRemoteCursorInfo& state);
    void SetNoCursorChangeDetection(bool value) { FNoCursorChangeDetection = value; }

    // ---- open and close ----
    // While Repairing the open skips the header checks and ends before an
    // index is chosen. The close writes changed full-text parameters first
    // (a failure still closes, and is raised on) and frees every BLOB buffer.
    void OpenCursor(bool noRemoteCall = false, bool initializeOnly = false);
    void CloseCursor(bool freeIfTemporary = true);

    // ---- change detection ----
    void SynchLastUpdateStamps();
    bool PerformChangeDetection();
    void CheckForChanges();
    void BeginRead();
    void EndRead();
    void ForceRefresh();

    // ---- counters and header values ----
    int32_t LastRecordID() const;
    int32_t LastAutoIncID() const;
    int32_t NextFreeRecordNumber() const;
    int32_t IndexPageSize() const;
    int32_t IndexPageBufferSize() const { return IndexPageSize() - int32_t(PageHeaderSize); }
    int32_t BlobBlockSize() const;
    int32_t BlobBlockBufferSize() const { return BlobBlockSize() - int32_t(BlockHeaderSize); }
    int32_t LocaleID() const { return FLocaleID; }
    uint16_t FieldCount() const { return FFieldCount; }
    int32_t RecordSize() const { return FRecordSize; }
    int32_t RecordNumber() const;
    int32_t PhysicalRecordNumber() const;
    int32_t RecordCount() const;
    int32_t TotalRecordCount() const;
    uint8_t IndexCount() const;
    bool AutoPrimaryIndex() const;
    uint16_t BookmarkSize() const { return FIndexPos == PhysicalIndexPos ? 4 : FKeySize; }
    bool IsPhysicalNavigation() const { return FIndexPos == PhysicalIndexPos; }
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    const TFieldDefinition& FieldDefinition(uint16_t pos) const { return FFieldDefinitions.at(pos - 1); }

    // ---- the view's fields (result sets) ----
    // A result set may show its own list of fields: plain fields are copies
    // of table fields (same offset, so reads and writes reach the table's
    // bytes), calculated fields (ExpressionField set) sit after the record,
    // each at the record size so far with its DataSize + 1 bytes, and are
    // computed from their expression whenever the cursor loads a record.
    // Keys, index and record checks and every write to the table keep using
    // the table's own definitions and record size. The expressions stay the
    // caller's and must outlive the mapping (until the next mapping or the
    // close). Field look-ups by position, number and name see the mapped list.
    // SetDefaultFieldMapping keeps the table's fields and sets their origins.
    void SetDefaultFieldMapping();
    // Checks the list (10038, 10000, 10006 as the structure checks; no offsets
    // assigned, calculated fields allowed) before anything changes. An entry of
    // expressions belongs to the definition at the same place (nullptr for a
    // plain field); a calculated field without one stays blank.
    void SetFieldMapping(uint16_t newNumberOfFields, std::vector<TFieldDefinition> newFieldDefinitions,
                         const std::vector<TExpToken*>& expressions = {});
    // Evaluates the calculated fields of a buffer of RecordSize bytes; a NULL
    // result leaves the field blank. Does nothing without calculated fields or
    // while a calculation runs.
    void CalculateFields(uint8_t* recordBuffer);
    // The expression of the mapped field at index (from 0); nullptr for a plain field.
    TExpToken* CalcExpression(size_t index) const { return index < FCalcExpressions.size() ? FCalcExpressions[index] : nullptr; }
    // The field-value callback of the calculation: a table field of the record
    // by its physical number (BLOBs read whole, a blank memo an empty text).
    static bool GetCalcFieldValue(void* clientData, const void* recordData, TExpToken& fieldToken);
    bool HasExpressionFields() const { return FHasExpressionFields; }

    // ---- structure (table creation and checks) ----
    void CheckTableParams(int32_t newLocaleID, bool newEncrypted, const std::string& newPassword,
                          int32_t newIndexPageSize, int32_t newBlobBlockSize, std::vector<TFieldDefinition>& fields,
                          uint8_t numberOfIndexes, std::array<TIndexDefinition, 32>& indexes,
                          bool allowExpressionFields);
    void CheckFieldDefinitions(bool assignOffsets, std::vector<TFieldDefinition>& fields, bool allowExpressionFields);
    void CheckIndexDefinitions(int32_t localeID, int32_t indexPageSize, uint8_t numberOfIndexes,
                               std::array<TIndexDefinition, 32>& indexes, const std::vector<TFieldDefinition>& fields);
    static int32_t GetMaxPageSize(const std::vector<TFieldDefinition>& fields, uint8_t numberOfIndexes,
                                  const std::array<TIndexDefinition, 32>& indexes);
    void CheckExclusive() const;
    void CheckNotReadOnly() const;
    void CheckNotOpen() const;
    void CheckTransaction();
    void CreateTable(const TCreateTableParams& params, std::vector<TFieldDefinition> fields, uint8_t numberOfIndexes,
                     std::array<TIndexDefinition, 32> indexes);
    void DeleteTable();
    // What a restructure compares to decide whether a field or an index must be
    // converted or rebuilt; newFields are the new table's definitions.
    static bool FieldDefinitionChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField);
    bool IndexDefinitionChanged(const TIndexDefinition& oldIndex, const TIndexDefinition& newIndex,
                                const std::vector<TFieldDefinition>& newFields);
    void RenameTable(const std::string& newTableName);

    // ---- keys ----
    int CompareKeys(const uint8_t* key1, const uint8_t* key2, uint16_t length) const;
    // Whether CompareKeys on the current index is the plain byte order.
    bool KeysCompareAsBytes() const;
    void GetKeyValues(const uint8_t* recordBuffer, uint8_t* keyBuffer) const;
    uint16_t KeySize() const { return FKeySize; }
    uint8_t KeyFieldCount() const { return FKeyFieldCount; }
    const uint8_t* GetCurrentKey() const;

    // ---- search and positioning ----
    bool SeekKey(const uint8_t* key, bool isSoftSeek, bool keepCrack);
    bool FindExactKey(const uint8_t* key);
    bool FindKeyInIndex(const uint8_t* key);
    // One descent to the leaf of key: whether the index holds key exactly,
    // and the record number its entry names (0 when not).
    // With trace, the way taken when it reaches a leaf.
    bool DescendToKey(const uint8_t* key, int32_t& recordNumber, TKeyDescent* trace = nullptr);
    // Whether the current index holds key (for a deferred build, among the
    // keys gathered so far).
    bool KeyExists(const uint8_t* key);
    void GoToSequenceNumber(int32_t n);
    bool MoveToFirst();
    bool MoveToLast();
    // One key forward or back along the leaf level; false at the end.
    bool StepNext();
    bool StepPrior();
    void ClearPosition();
    void SetBeginKey(const uint8_t* key);
    void SetEndKey(const uint8_t* key);
    void SetRangeInEffect(bool value) { FRangeInEffect = value; }
    void ClearRange();
    void RefreshRange();
    void RefreshRangeAndFilters();
    void RepositionCurrentRecord();
    void SetToBegin();
    void SetToEnd();
    bool SetToRecordNumber(int32_t value);
    int32_t CurrentPageNumber() const { return FCurrentPageNumber; }
    int32_t SequenceNumber() const { return FSequenceNumber; }

    // ---- tree writers ----
    void InsertKey(const uint8_t* key, int32_t recordNumber);
    void DeleteKey(const uint8_t* key);
    void UpdateKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
    [[noreturn]] void RaiseKeyViolation() const;
    bool IndexIsUnique(uint8_t indexPos) const;
    // Walks the current index from its root and checks order, page types,
    // neighbour links, parent first keys and lower-key counts; 8965 on the first
    // fault. Every page is visited once; a loop is a fault.
    TIndexTreeStats VerifyIndexTree();

    // ---- index management ----
    uint8_t IndexPos() const { return FIndexPos; }
    const std::string& IndexName() const { return *FIndexName; }
    void InternalSetIndexPos(uint8_t pos);
    void SetIndexPos(uint8_t value);
    void SetIndexName(const std::string& value);
    bool IndexExists(const std::string& name) const;
    void AddPrimaryIndex(TIndexDefinition newIndexDefinition, bool suppressKeyViolation, bool sendProgress,
                         bool sendDataLost);
    void AddSecondaryIndex(TIndexDefinition newIndexDefinition, bool suppressKeyViolation, bool sendProgress,
                           bool sendDataLost);
    void DeleteIndex(const std::string& deleteIndexName);
    void DeleteIndexByPos(uint8_t curIndexPos, bool addPrimaryIfNeeded, bool adjustIndexDefinitions);
    void DeleteAllIndexes();
    void RebuildMissingIndex();
    // The pages of an index as text (an empty text for an empty index; a
    // damaged page ends the text there).
    std::string DumpIndex(uint8_t indexPosToDump);
    void GetIndexFreeSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int64_t& internalSpace,
                                int32_t& externalCount, int64_t& externalSpace);
    void GetIndexSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int64_t& internalSpace,
                            int32_t& externalCount, int64_t& externalSpace, int32_t& keyCount);

    // ---- callbacks ----
    void SetProgressCallback(void* clientData, pProgressCallback callback);
    void SetDataLostCallback(void* clientData, pDataLostCallback callback);
    void DoProgress(uint16_t percentDone);
    void DoDataLost(uint8_t cause, const std::string& contextInfo, bool& doContinue, bool& stopAsking);

    // ---- restructure and cached updates ----
    // The table settings a restructure gives the table. NewLastAutoIncID -1
    // keeps the table's counter; a value below it never lowers it.
    struct TAlterTableParams {
        int32_t NewLocaleID = 0;
        uint16_t NewUserMajorVersion = 1;
        uint16_t NewUserMinorVersion = 0;
        bool NewEncrypted = false;
        std::string NewPassword;
        std::string NewDescription;
        int32_t NewIndexPageSize = 4096;
        int32_t NewBlobBlockSize = 512;
        int32_t NewLastAutoIncID = -1;
        // Full-text settings: no list keeps the table's stop words, an empty
        // set the table's space or include characters.
        const std::vector<std::string>* NewTextIndexStopWords = nullptr;
        TCharSet NewTextIndexSpaceChars{};
        TCharSet NewTextIndexIncludeChars{};
        bool SuppressBackups = false;
        bool SendProgress = false;
        bool SendDataLost = false;
    };
    enum class TAlterKind : uint8_t { HeaderUpdate, IndexRebuild, FullRebuild };
    // Gives the table (named, exclusive, not open, not read-only) a new
    // structure. Each new field definition names in FieldNum the old field
    // whose values it receives; a number of no old field is a new field.
    // Index key fields name fields by those same numbers. Hidden fields of the
    // table that no new definition names are kept after the given ones, values
    // and all. What cannot be kept goes to the data-lost callback (with
    // SendDataLost); a Continue of false discards the work and leaves the table
    // as it was. A full rebuild writes a new table beside the old one, syncs it
    // and only then exchanges the files by renames under a swap journal, so
    // that a stop at any point leaves the old table or the new one whole
    // (RecoverAlterTable finishes an exchange that was cut short). Returns the
    // kind of work done.
    TAlterKind AlterTable(const TAlterTableParams& params, std::vector<TFieldDefinition> fields,
                          uint8_t numberOfIndexes, std::array<TIndexDefinition, 32> indexes);
    // Finishes (or undoes, when the new table was not complete) a restructure
    // or optimise of tableName in folder that a crash or kill cut short, under
    // the table's write lock; true when it found one. Opening the table, a
    // repair, an optimise and a restructure call it first; it does nothing
    // while the table is open in folder or another holds the table's write
    // lock (the journal's writer is then alive).
    static bool RecoverAlterTable(TDataDirectory& folder, const std::string& tableName);

    // Cached updates. OperationType: 0 insert, 1 update, 2 delete. Response:
    // 0 fail (the error is raised again), 1 abort, 2 retry, other skip.
    using pCacheErrorCallback = bool (*)(void* clientData, int32_t recordNumber, uint16_t recordSize,
                                         const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer,
                                         const std::exception& e, uint8_t operationType, bool retrying,
                                         uint8_t& response);
    // The private copy of the table (made on first use in an in-memory
    // database of a private session), filled afresh from this cursor. The
    // copy holds the fields that are not hidden; it is owned by this cursor.
    TDataCursor* GetCachedUpdatesCursor();
    void PopulateCachedUpdates();
    // Called on the copy: applies what changed in it since it was filled to
    // destCursor (its source) as one unit: when a record fails and the answer
    // is fail or abort, nothing of the apply stays in the table (unless the
    // caller's own transaction was open: then the changes are the caller's).
    // Hidden fields of updated records keep their values.
    void ApplyCachedUpdatesToCursor(TDataCursor& destCursor, bool sendErrors);
    void SetCacheErrorCallback(void* clientData, pCacheErrorCallback callback);
    void CacheError(int32_t recordNumber, const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer,
                    const std::exception& e, uint8_t operationType, bool retrying, uint8_t& response);
    void FreeCachedUpdates();
    struct TCachedUpdatesCopy;
    struct TCachedUpdatesCopyDeleter {
        void operator()(TCachedUpdatesCopy* copy) const;
    };

protected:
    TAlterKind ChooseAlterKind(const TAlterTableParams& params, const std::vector<TFieldDefinition>& fields,
                               uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes);
    // The full-text settings a restructure ends with, and whether they differ
    // from the table's.
    struct TAlterTextParams {
        std::vector<std::string> StopWords;
        TCharSet SpaceChars{};
        TCharSet IncludeChars{};
        bool Changed = false;
    };
    TAlterTextParams FAlterText;
    void AlterFullRebuild(const TAlterTableParams& params, const std::vector<TFieldDefinition>& fields,
                          uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes,
                          const std::vector<uint16_t>& sourceFields, const std::vector<int32_t>& droppedSlots);
    // False when records must leave the table for the new unique keys: the
    // index file is then as it was and droppedSlots names them.
    bool AlterIndexRebuild(const TAlterTableParams& params, const std::vector<TFieldDefinition>& fields,
                           uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes,
                           std::vector<int32_t>& droppedSlots, bool& cancelled);
    void AlterHeaderUpdate(const TAlterTableParams& params, const std::vector<TFieldDefinition>& fields,
                           uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes);
    // The record in slot number as stored; false for a free slot.
    bool ReadRecordSlot(int32_t number, uint8_t* buffer);
    void AskDataLost(uint8_t cause, const std::string& context, bool& doContinue, bool& stopAsking, bool send);
    // The whole value of a BLOB field (table position) of a record image; and
    // bytes as the new value of a BLOB field of a record about to be written
    // (its buffer stays open until FreeRecordBlobs or the write's end).
    std::vector<uint8_t> ReadWholeBlob(uint16_t pos, std::vector<uint8_t> record);
    void WriteWholeBlob(uint16_t pos, uint8_t* record, const std::vector<uint8_t>& bytes);
    void FreeRecordBlobs(uint8_t* record);

    std::unique_ptr<TCachedUpdatesCopy, TCachedUpdatesCopyDeleter> FCacheCopy;
    TCachedUpdatesCopy* FCacheOfSource = nullptr;  // on the copy: what its source keeps of it
    void* FCacheErrorClientData = nullptr;
    pCacheErrorCallback FCacheErrorCallback = nullptr;

public:

    // ---- record buffers: field access, preparation, checks, numbering ----
    // Field numbers are the cursor's (plain forms) or the table's (Physical
    // forms), 1-based; RecordIDFieldNum and RecordHashFieldNum read the record
    // header. 9985 for a field that does not exist.
    void GetField(uint16_t fieldNum, const uint8_t* recordBuffer, uint8_t* fieldBuffer, bool& isBlank) const;
    void GetPhysicalField(uint16_t fieldNum, const uint8_t* recordBuffer, uint8_t* fieldBuffer, bool& isBlank) const;
    // fieldBuffer nullptr writes NULL. Strings lose trailing blanks (not
    // FixedChar), follow the field's letter case and become NULL when empty;
    // Booleans other than 0 become 1; a BLOB field takes its 4-byte block
    // number or negated handle and, for a handle, has-value := !blobEmpty.
    void PutField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer, bool writeToExpressions = false,
                  bool blobEmpty = false);
    void PutPhysicalField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer, bool blobEmpty = false);
    void InternalGetField(const TFieldDefinition& field, const uint8_t* recordBuffer, uint8_t* fieldBuffer,
                          bool& isBlank) const;
    void InternalPutField(const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                          bool blobEmpty, bool writeToExpressions);
    void ClearRecord(uint8_t* recordBuffer) const;
    // Zero fill, then the table's column defaults (conversion errors of the
    // default texts are raised unchanged).
    void InitRecord(uint8_t* recordBuffer);
    // 9732, 9730 or 9731 for the first table field that breaks its rule.
    void CheckRecordValidity(const uint8_t* recordBuffer) const;
    // limitKind 1 minimum, 2 maximum; false when value breaks the limit.
    bool CheckFieldLimit(const std::string& limit, uint8_t limitKind, uint8_t dataType, const uint8_t* value) const;
    void SetAutoIncFields(uint8_t* recordBuffer, bool increment);
    void SetRecordID(uint8_t* recordBuffer, bool increment);
    TMD5Digest CalcRecordHash(const uint8_t* recordBuffer);
    // CalcRecordHash of each of count records (digests[i] for records[i]),
    // four of them worked side by side.
    void CalcRecordHashes(const uint8_t* const* records, size_t count, TMD5Digest* digests);
    static TMD5Digest GetRecordHash(const uint8_t* recordBuffer);
    static int32_t GetRecordNo(const uint8_t* recordBuffer);
    static void PutRecordNo(uint8_t* recordBuffer, int32_t value);
    static int32_t GetRecordID(const uint8_t* recordBuffer);

    // Definitions by position, number and name (9985 when there is none).
    const TFieldDefinition& GetFieldDefinition(uint16_t fieldNum) const;
    const TFieldDefinition& GetPhysicalFieldDefinition(uint16_t fieldNum) const;
    const TFieldDefinition& GetFieldDefinitionByPos(uint16_t fieldIndex) const;
    const TFieldDefinition& GetFieldDefinitionByNumber(uint16_t fieldNum) const;
    const TFieldDefinition& GetFieldDefinitionByName(const std::string& nameOfField) const;
    bool FieldExists(const std::string& nameOfField) const;
    const TFieldDefinition& GetPhysicalFieldDefinitionByPos(uint16_t fieldIndex) const;
    const TFieldDefinition& GetPhysicalFieldDefinitionByNumber(uint16_t fieldNum) const;
    const TFieldDefinition& GetPhysicalFieldDefinitionByName(const std::string& nameOfField) const;
    // nullptr for a cursor field computed from no table field.
    const TFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& nameOfField) const;
    void UpdateFieldDefinitionByPos(uint16_t fieldIndex, const TFieldDefinition& buffer);
    uint16_t GetPhysicalFieldCount() const;
    int32_t GetPhysicalRecordSize() const;
    uint16_t GetBlobFieldCount() const;
    const TIndexDefinition& GetIndexDefinition(uint8_t curIndexPos) const;
    // Data type and descending flag of the key field covering a 0-based byte
    // position of the current key (0 / false beyond the last field).
    uint8_t GetKeyDataTypeAt(uint16_t position) const;
    bool GetKeyDescendingAt(uint16_t position) const;

    // ---- navigation ----
    // Result codes: 0, QUARRY_BOF, QUARRY_EOF, QUARRY_NOCURRREC; the buffer is
    // zeroed when there is no record to copy. With lockIt the record is locked
    // (pessimistic protocol) and checked against the hash in the caller's
    // buffer first: 8708 when it changed or went.
    uint16_t GetCurrentRecord(uint8_t* recordBuffer, bool lockIt = false);
    uint16_t GetNextRecord(uint8_t* recordBuffer);
    uint16_t GetPriorRecord(uint8_t* recordBuffer);
    // The current record with its auto-increment fields NULL.
    uint16_t CloneCurrentRecord(uint8_t* recordBuffer);
    const uint8_t* GetCurrentRecordBuffer() const { return FCurrentRecord.data(); }
    // Bookmarks: the 4-byte record number in physical order, else the current
    // key of the current index.
    void GetBookmark(uint8_t* bookmarkBuffer) const;
    void ClearBookmark(uint8_t* bookmarkBuffer) const;
    int CompareBookmarks(const uint8_t* firstBuffer, const uint8_t* secondBuffer) const;
    // True when the cursor stands on the bookmark (always with nearSet). A
    // bookmark whose key is gone gives false with the cursor on the next key.
    bool SetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet = false, bool suppressChangeDetection = false);
    void VerifyBookmarkPosition(const uint8_t* bookmarkBuffer, bool wasBOF, bool wasEOF);
    // False once a server's cursor has read past where its client stands.
    void SetServerSynched(bool value) { FServerSynched = value; }
    // Takes over the current record of another cursor on the same table; 8710
    // when this cursor's index does not lead to it.
    void SetToDataCursor(TDataCursor& sourceDataCursor);
    // Moves n records (0 does nothing) in the active order; past an end the
    // cursor stays on the end record with the end's flag set.
    void MoveBy(int32_t n);
    // MoveBy without refreshing the current record (the reads refresh it with
    // their own direction).
    void MovePositionBy(int32_t n);
    void RepositionPhysical();
    void RepositionByKey();
    // Loads the slot of the current record into the current record image.
    void RefreshCurrentRecord(uint8_t direction);
    // Leaves a current record that no longer belongs to the set (forward for
    // direction 0 or 1, backward for 2).
    void VerifyCurrentRecord(uint8_t direction);
    void RefreshRangeAndFilterUpdate(bool recordUpdated, const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer);
    void RefreshRangeAndFilterDelete(bool recordDeleted, const uint8_t* recordBuffer);
    int32_t GetPhysicalReadAheadCount(int32_t count, int32_t direction);
    void SetReadAheadRecords(int32_t value) { FReadAheadRecords = value; }

    // ---- record writes ----
    // Stores the record in a free slot and its keys in every index; on return
    // bytes 1-4 of the buffer hold the record's number. 9729 (nothing stored)
    // when a unique index already holds its key, unless SkipKeyChecks.
    void AppendRecord(uint8_t* recordBuffer, const TAppendOptions& options);
    // Replaces the current record by the buffer.
    void ModifyRecord(uint8_t* recordBuffer, const TModifyOptions& options);
    void CancelRecord();
    // Deletes the current record; the buffer holds it as the caller last read
    // it (its hash is checked unless the cursor is exclusive).
    void DeleteRecord(uint8_t* recordBuffer, bool refreshFilter);
    // Removes a record with its keys in the index positions below indexCount.
    void DiscardRecord(const uint8_t* recordBuffer, uint8_t indexCount);
    void ReleaseRecord(TRecord* record);
    void AllocateRecord(TRecord*& record);
    // Times the writes run again when the error callback keeps answering
    // "retry"; after that the failure is raised.
    static constexpr int MaxWriteRetries = 100;

    // ---- locks and buffers ----
    void LockRecord(int32_t recordToLock = 0);
    void UnlockRecord(int32_t recordToUnlock = 0, bool noRemoteCall = false);
    bool RecordIsLocked() const;
    void LockTable();
    void UnlockTable();
    bool TableIsLocked() const;
    bool LockSemaphore(int32_t semaphoreToLock);
    bool UnlockSemaphore(int32_t semaphoreToUnlock);
    void ReadLockTable();
    void ReadUnlockTable();
    void WriteLockTable();
    void WriteUnlockTable();
    void FreeBuffers(const TFreeBuffersOptions& options);
    void FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                      bool forceBlobHeader);
    void FlushOSBuffers();
    int64_t GetTableSize() const;
    int32_t PhysicalRecordsUsed() const;
    int32_t PhysicalPagesUsed() const;
    int32_t PhysicalBlocksUsed() const;
    std::string Description() const;
    bool Encrypted() const;
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }
    bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
    void SetSuppressRecordIDs(bool value) { FSuppressRecordIDs = value; }
    bool CachedUpdates() const { return FCachedUpdates; }

    // ---- record blocks ----
    // Result code of the last single-record step; numRecords in-out.
    uint16_t ReadFirstRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
    uint16_t ReadNextRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
    uint16_t ReadPriorRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
    uint16_t ReadLastRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
    uint16_t ReadAbsoluteRecordBlock(int32_t readOffset, int32_t& numRecords, uint8_t* recordsBuffer,
                                     uint8_t* bookmarksBuffer);
    uint16_t ReadBookmarkRecordBlock(int32_t readOffset, const uint8_t* bookmarkBuffer, bool resetPosition,
                                     int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
    // Per-record failures land in the result slots (status 1 gone, 2 failed,
    // bytes 1-4 the error code) and are never raised.
    void RefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
    // The parameter record holds per cursor field its has-value byte and value
    // bytes; a BLOB field takes nine: has-value, the length of its contents
    // (32-bit) and their index in blobData (32-bit). Each BLOB field is
    // written with its contents, NULL without a value or with none; contents
    // that blobData does not hold at that index and length fail the record
    // with 10030.
    void AddRecordBlock(int32_t& recordsAdded, const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                        uint8_t* bookmarkBuffer, const std::vector<std::vector<uint8_t>>* blobData = nullptr);
    void UpdateRecordBlock(int32_t& recordsUpdated, const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                           uint8_t* bookmarkBuffer, const std::vector<std::vector<uint8_t>>* blobData = nullptr);
    void DeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                           uint8_t* bookmarksBuffer);
    uint16_t ReadRecordsForward(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
    uint16_t ReadRecordsBackward(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);

    // ---- BLOBs and full-text (BLOB buffers and text index) ----
    // A BLOB field of a record buffer holds the first block of its chain, or,
    // while a BLOB buffer of this cursor is open for it, the buffer's negated
    // handle. Field numbers are the cursor's unless usePhysicalFields selects
    // the table's. Errors: 10030 a handle that names no open buffer, 9998 a
    // negated handle without a buffer, 9494 more than 256 open buffers, 8963 a
    // damaged chain (out of the file, a block met twice, a block in use) or
    // BLOBs of different records in one write, 8711 a chain shorter than its
    // length, 8708 a record changed or deleted under an open, 11013 a write to
    // a BLOB not opened read-write, 10753 a field that is no BLOB field.
    // Mode: 1 read-only, 2 read-write, 3 a private copy (never written back).
    void OpenBlob(uint16_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields, bool systemBlob,
                  int32_t& newSize, bool noRemoteCall = false);
    void FreeBlob(uint16_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields, bool systemBlob);
    void GetBlob(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t offset, void* buffer, int32_t readBytes,
                 int32_t& actualBytes, bool usePhysicalFields);
    void PutBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t offset, const void* buffer, int32_t writeBytes,
                 bool usePhysicalFields);
    void TruncateBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields);
    void GetBlobSize(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields);
    bool ValidBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields);
    class TBlobBuffer* FindBlobBuffer(int32_t handle) const;
    // The handle the field holds; 10030 unless it holds a negated handle.
    int32_t CheckBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) const;
    // Record level, for the record writes.
    void CancelAllBlobs(uint8_t* recordBuffer);
    void FreeAllBlobs(bool forceFree, bool noRemoteCall);
    void DeleteAllBlobs(uint8_t* recordBuffer);
    void CopyBlobBlocks(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer, bool usePhysicalFields);
    void UpdateBlobBlocks(uint8_t* recordBuffer, bool reuseBlockNumbers, bool usePhysicalFields);
    void UpdateBlobSignatures(uint8_t* recordBuffer, bool usePhysicalFields);
    bool WriteAllBlobs();
    void CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields);
    void ReleaseBlobHandles(uint8_t* recordBuffer, bool usePhysicalFields);
    // Blocks from offset to totalLength (at least 1).
    int32_t GetBlobBlockCount(int32_t totalLength, int32_t offset) const;
    int32_t OpenBlobCount() const;

    // Full-text: words of a text by the table's space and include characters
    // (the wildcard "*" kept inside words with allowWildcard; each word's value
    // its occurrences with countOccurrences, else its first position).
    void BuildWordList(const std::string& fieldName, const uint8_t* text, int32_t textSize,
                       class TLocaleStringList& wordList, bool allowWildcard, bool countOccurrences);
    bool IsTextIndexField(uint16_t fieldNum);
    // Every non-stop word of the search text (a word ending in "*" as a
    // prefix) is among the value's words; true for an empty search text.
    bool TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchWordBuffer,
                    int32_t searchWordBufferSize, const char* valueWordBuffer, int32_t valueWordBufferSize);
    // A TEXTSEARCH condition answered from the full-text index (position 31):
    // each search word the record-by-record test checks (every non-stop word,
    // and every word ending in "*" as a prefix) becomes the key range of
    // (field, upper-cased word). TextSearchKeyRanges gives them in begin/end
    // pairs, none when no word narrows the search (every record passes then).
    // TextSearchKeyRanges leaves the cursor on index 31 (the callers keep and
    // restore their position), where the count and the scan must run:
    // TextSearchCount is the smallest number of keys of a word, and
    // TextSearchToBitmap sets the bits of the records that hold every word;
    // false when a key names no record of the bitmap (keys written without
    // their record's number), and the index cannot answer then.
    // The search text, field number and name of a comparison that the index
    // can answer: TEXTSEARCH(text IN field) = TRUE (or <> FALSE) with a text
    // that names no field and a field of the full-text index.
    bool TextSearchCondition(TExpToken* comparison, uint16_t& fieldNum, std::string& fieldName,
                             std::string& searchText);
    std::vector<std::vector<uint8_t>> TextSearchKeyRanges(uint16_t fieldNum, const std::string& fieldName,
                                                          const std::string& searchText);
    int32_t TextSearchCount(const std::vector<std::vector<uint8_t>>& ranges);
    bool TextSearchToBitmap(const std::vector<std::vector<uint8_t>>& ranges, TDataBitmap& bitmap);
    // The occurrences of the search text's words among the value's words.
    int32_t TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchWordBuffer,
                       int32_t searchWordBufferSize, const char* valueWordBuffer, int32_t valueWordBufferSize);
    void AddFieldTextWords(uint16_t fieldNum, const std::string& fieldName, int32_t recordNumber, int32_t recordID,
                           const uint8_t* text, int32_t textSize);
    void DeleteFieldTextWords(uint16_t fieldNum, const std::string& fieldName, int32_t recordID, const uint8_t* text,
                              int32_t textSize);
    // True when a key was deleted or inserted; 8965 when an old word's key is missing.
    bool UpdateFieldTextWords(uint16_t fieldNum, const std::string& fieldName, int32_t recordNumber,
                              int32_t oldRecordID, int32_t newRecordID, const uint8_t* oldText, int32_t oldTextSize,
                              const uint8_t* newText, int32_t newTextSize);
    bool VerifyFieldTextWords(uint16_t fieldNum, const std::string& fieldName, int32_t recordNumber,
                              int32_t recordID, const uint8_t* text, int32_t textSize);
    // Record level: the record as stored (bytes 1-4 its number, 5-8 its ID).
    void AddTextIndexWords(const uint8_t* recordBuffer);
    void DeleteTextIndexWords(const uint8_t* recordBuffer);
    bool UpdateTextIndexWords(const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer);
    void BuildTextIndexWords(uint8_t* recordBuffer);
    bool VerifyTextIndexWords(uint8_t* recordBuffer);

protected:
    void ReadBlobBlocks(class TBlobBuffer& blobBuffer, bool& changed);
    void WriteBlobBlocks(class TBlobBuffer& blobBuffer);
    void WriteEmptyBlob(class TBlobBuffer& blobBuffer);

private:
    // The handle table, the text-index parameters and the helpers behind the
    // members above (BlobText.h); made on first use, freed with the cursor.
    struct TBlobTextState;
    struct TBlobTextStateDeleter {
        void operator()(TBlobTextState* state) const noexcept;
    };
    mutable std::unique_ptr<TBlobTextState, TBlobTextStateDeleter> FBlobText;
    TBlobTextState& BlobText() const;
    // A BLOB field by number (10753 when it is none, or its bytes leave the record).
    const TFieldDefinition& BlobFieldDefinition(uint16_t fieldNum, bool usePhysicalFields) const;
    class TBlobBuffer& OpenedBlobBuffer(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) const;
    void SetBlobSize(class TBlobBuffer& blobBuffer, uint8_t* recordBuffer, int32_t newSize);
    void FreeBlobBuffer(class TBlobBuffer* blobBuffer);
    void CheckBlockNumber(int32_t blockNum) const;
    void AllocateBlock(class TBlock*& block);
    // The words of a field's text after the text-index filter.
    void FieldTextWords(uint16_t fieldNum, const std::string& fieldName, const uint8_t* text, int32_t textSize,
                        class TLocaleStringList& wordList, bool countOccurrences);
    bool IsStopWord(const std::string& word);
    void MakeTextIndexKey(uint16_t fieldNum, const std::string& word, int32_t recordID, uint8_t* key) const;
    // Calls visit for each text-indexed field with the cursor on index 31.
    template <typename F>
    void ForEachTextIndexField(F&& visit);

public:
    // ---- end of BLOBs and full-text ----

    // ---- filters (filter list, optimiser, bitmaps) ----
    // A cursor holds at most 64 filters (expressions or callbacks), each with
    // a bitmap of one bit per record slot; the active ones are ANDed with the
    // range into FFilterBitmap. The optimiser decides, condition by
    // condition, whether an index answers it; the bitmaps are rebuilt on
    // activation and refresh and kept in step record by record on writes.
    // Errors: 9482 for a 65th filter, 10050 for an unknown handle, 10051 for a
    // filter text that does not parse, verify or give a Boolean.
    friend class TFilter;
    friend class TRemotePath;
    static constexpr int32_t MaxFilters = 64;

    // The filter list.
    void AddFilter(void* clientData, const std::string& filterExpr, TExpToken* nextToken, bool freeTokens,
                   pFilterFunction filterCallBack, bool useExisting, bool calculateCosts, bool caseInsensitive,
                   bool noPartialMatch, int32_t& filterHandle);
    TFilter* FindFilter(int32_t filterHandle) const;
    void DropFilter(int32_t filterHandle, bool noRemoteCall = false);
    void ActivateFilter(int32_t filterHandle);
    void DeactivateFilter(int32_t filterHandle);
    void ResetFilter(int32_t filterHandle, const uint8_t* recordBuffer, void* clientData,
                     pEvaluateFieldCallback fieldCallback, int32_t localeID);
    void DropAllFilters();
    // Forgets the filter texts prepared before (done on every open and close).
    void ForgetPreparedFilters();
    void UpdateFiltersInEffect();
    bool HasActiveCallbackFilter() const;
    bool FiltersInEffect() const { return FFiltersInEffect; }
    size_t FilterCount() const { return FFilters.Items.size(); }
    TFilter* FilterAt(size_t index) const { return FFilters.Items.at(index); }
    double FilterExecutionTime() const { return FFilterExecutionTime; }

    // The optimiser.
    TOptimizeLevel GetFilterOptimizeLevel();
    static TOptimizeLevel EvaluateAndOptimizeLevels(TOptimizeLevel leftLevel, TOptimizeLevel rightLevel);
    static TOptimizeLevel EvaluateOrOptimizeLevels(TOptimizeLevel leftLevel, TOptimizeLevel rightLevel);
    TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* nextToken, bool calculateCosts);
    bool RewriteExpression(TExpToken* nextToken, bool useCosts);
    TExpToken* GetSmallestCost(TExpToken* upperToken, TExpToken* nextToken, bool useCosts);
    TExpToken* CompareCosts(TExpToken* leftToken, TExpToken* rightToken, bool useCosts);
    bool ChangeToIndexForFields(uint16_t fieldNum, bool isCaseInsensitive, bool anyIndex);
    int32_t GetOptimizationCount(TExpOperator op, TExpToken* fieldToken, TExpToken* constantToken,
                                 int32_t partialLength);

    // Bitmaps, key ranges and record scans.
    void UpdateFilterBitmap(TFilter* filter);
    void UpdateAllFilterBitmaps();
    void UpdateRangeBitmap();
    void CombineFilterBitmaps();
    // The combined bitmap brought up to date after one record changed: the
    // bits of that record, of the records whose range or filter bits were
    // touched since the last combine, and of slots added since then are worked
    // out again; anything larger (a bitmap rebuilt, the index, the range or
    // the active filters changed, the table shrunk) combines the whole.
    // Leaves the same bits and count as CombineFilterBitmaps.
    void CombineFilterBitmapsFor(int32_t recordNumber);
    bool CombinedBitAt(int32_t recordNumber, bool range, bool anyActive) const;
    void NoteFilterBitTouched(int32_t recordNumber);
    void BuildFilterKeys();
    void ClearFilterKeys();
    bool VerifyRecordInRangeAndFilters(int32_t recordNumber, const uint8_t* recordBuffer);
    void UpdateRecordInRangeAndFilters(int32_t recordNumber, const uint8_t* recordBuffer);
    void UpdateFilterKey(int32_t recordNumber, const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer);
    void DeleteRecordFromRangeAndFilters(int32_t recordNumber);
    void DeleteFilterKey(const uint8_t* recordBuffer);
    int32_t CountKeysInRange(const uint8_t* beginKey, const uint8_t* endKey);
    // Outside (when given) counts the keys whose record number the bitmap has
    // no bit for.
    void SetBitsForKeyRange(const uint8_t* beginKey, const uint8_t* endKey, TDataBitmap& bitmap,
                            int32_t* outside = nullptr);
    // The first key of the current index at or above key, into found (the
    // key size); false when there is none.
    bool FirstKeyAtOrAbove(const uint8_t* key, uint8_t* found);
    // A condition on the second field of an index whose first field has only
    // a few values (a register's file): the index is read once per value of
    // the first field, over the range of the second. The condition is one of
    // =, >=, <=, BETWEEN on a non-text field with non-NULL constants.
    // ChangeToIndexForSecondField switches to such an index; SecondFieldRanges
    // hands each key range to take and is false (nothing usable) past
    // MaxLeadingValues values of the first field.
    static constexpr int MaxLeadingValues = 64;
    bool ChangeToIndexForSecondField(uint16_t fieldNum);
    bool SecondFieldRanges(TExpOperator op, const std::vector<const TExpToken*>& constants,
                           const std::function<void(const uint8_t*, const uint8_t*)>& take);
    // The records of such a condition into bitmap; false when it cannot be
    // answered so (the bitmap is then left as it was).
    bool SecondFieldScan(TExpOperator op, const std::vector<const TExpToken*>& constants, TDataBitmap& bitmap);
    // Conditions of one AND chain that a single key range of a composite
    // index answers: equalities with constants on the index's leading fields
    // and, on the field after them, one more equality, an ordering
    // comparison or BETWEEN (not on text). Constants are non-NULL values of
    // the field's type; the index is ascending and, when text is compared,
    // case-sensitive. The index that answers the most conditions (two at
    // least; then the shorter key) is made current, and the range's begin and
    // end keys, the indexes of the answered conditions and, for > and <, the
    // keys of the bound itself (to be left out) are handed back. False, with
    // the index unchanged, when no index answers two.
    struct TCompositeRange {
        std::vector<uint8_t> Begin, End;
        bool Strict = false;  // leave out the keys between ExcludeBegin and ExcludeEnd
        std::vector<uint8_t> ExcludeBegin, ExcludeEnd;
        std::vector<size_t> Answered;
    };
    bool FindCompositeRange(const std::vector<TExpToken*>& conditions, TCompositeRange& range);
    // The records of such a range into bitmap (its bit count kept).
    void CompositeRangeScan(const TCompositeRange& range, TDataBitmap& bitmap);
    int32_t CountCompositeRange(const TCompositeRange& range);
    // Which of the conditions such a range would answer (empty: none), the
    // cursor's index and position left as they were.
    std::vector<size_t> CompositeRangeAnswers(const std::vector<TExpToken*>& conditions);
    // The conditions of the AND chain below node, left to right.
    static void AndChainConditions(TExpToken* node, std::vector<TExpToken*>& conditions);
    void ScanRecordsForFilter(TDataBitmap& bitmap, TExpToken* expression, pFilterFunction callback,
                              void* clientData, TExpOperator upperOperator);
    void ClearFreeRecordBits(TDataBitmap& bitmap);
    bool EvaluateFilterRecord(const uint8_t* recordBuffer, int32_t recordNumber, pFilterFunction callback,
                              void* clientData, TExpToken* expression, TDataBitmap& bitmap);
    static bool GetFilterFieldValue(void* clientData, const void* recordData, TExpToken& fieldToken);
    // Resolves a column of a filter text by name among the table's fields.
    static bool VerifyFilterField(void* clientData, TExpToken& fieldToken);
    void BuildFilterKeyRange(TExpOperator op, uint8_t dataType, bool includeNulls, bool isNull, uint8_t* beginKey,
                             uint8_t* endKey, int32_t partialLength, uint16_t keySize);
    void FillKeyLowFrom(uint8_t* key, int32_t position) const;
    void FillKeyHighFrom(uint8_t* key, int32_t position) const;
    void SetKeyLowest(uint8_t* key) const { FillKeyLowFrom(key, 0); }
    void SetKeyHighest(uint8_t* key) const { FillKeyHighFrom(key, 0); }
    void MakeNextKey(uint8_t* key, int32_t length) const;
    void MakePriorKey(uint8_t* key, int32_t length) const;
    void IncrementKey(uint8_t* key, int32_t position, int32_t fillLength) const;
    void DecrementKey(uint8_t* key, int32_t position, int32_t fillLength) const;
    // One key along the leaf chain, skipping records whose bit in the filter
    // bitmap is clear; false at the end of the chain (moved tells whether the
    // position changed).
    bool StepNextInFilter(bool& moved);
    bool StepPriorInFilter(bool& moved);
    bool StepNextInFilter() {
        bool moved = false;
        return StepNextInFilter(moved);
    }
    bool StepPriorInFilter() {
        bool moved = false;
        return StepPriorInFilter(moved);
    }
    const TDataBitmap& FilterBitmap() const { return FFilterBitmap; }
    const TDataBitmap& RangeBitmap() const { return FRangeBitmap; }
    int32_t FilterRecordCount() const { return FFilterRecordCount; }
    bool FilterKeysInUse() const { return !FFilterKeys.empty() && FFilterKeyIndexPos == FIndexPos; }
    size_t FilterKeyCount() const { return FFilterKeys.size(); }

    // ---- binary stream and delimited text ----
    // The records of the current view (mode 0; mode 1 with each record's
    // number, ID, hash and status) or every changed slot of a cached-updates
    // copy (mode 2) as a binary table stream (TableStreamFormat.h). The
    // buffer becomes the caller's.
    void SaveToStream(std::vector<uint8_t>& destBuffer, uint8_t mode, bool sendProgress);
    // Appends (modes 0 and 1, mode 1 keeping numbers, IDs and hashes) or
    // applies (mode 2) the records of a stream, its fields matched to the
    // cursor's by name and converted where type or size differ. A damaged
    // stream raises 11312 with the fault, a field the cursor lacks 9985;
    // records applied before a failure stay. The buffer is only read.
    void LoadFromStream(const uint8_t* sourceBuffer, size_t sourceBufferSize, uint8_t mode, bool sendProgress,
                        bool sendErrors);
    // Appends one record per line of a delimited text file; columns go to
    // fieldDefinitions by position (an entry with neither number nor name
    // skips its column) or, with readHeaders, to the fields the first line
    // names. Only a regular file is read (11023 for a device, FIFO or
    // socket). 11309 for text that does not fit; records appended before a
    // failing line stay. Returns the records appended.
    int32_t ImportTable(const std::string& fileToImport, char delimiter, uint16_t numberOfFields,
                        const std::vector<TFieldDefinition>& fieldDefinitions, const std::string& dateFormat,
                        const std::string& timeFormat, char decSeparator, bool readHeaders, bool sendProgress);
    // Writes the records of the current view into a new delimited text file
    // (an existing regular file is replaced): one line per record, CR LF
    // after each, strings in double quotes. 11310 for no fields or a value
    // without a text form. Returns the records written.
    int32_t ExportTable(const std::string& exportToFile, char delimiter, uint16_t numberOfFields,
                        const std::vector<TFieldDefinition>& fieldDefinitions, const std::string& dateFormat,
                        const std::string& timeFormat, char decSeparator, bool writeHeaders, bool sendProgress);

    // Find, locate and ranges.
    bool Find(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek,
              uint16_t partialLength, uint8_t* newRecordBuffer);
    bool ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer);
    bool CompareFind(const uint8_t* buffer, int32_t searchFieldCount);
    bool CompareCurrentRecordToKey(const uint8_t* keyBuffer, uint16_t compareLength);
    // The first index (primary first) whose leading key field is fieldNum and
    // whose keys of equal values are equal bytes in ascending order (not
    // case-insensitive, not descending).
    bool LeadingKeyFieldIndex(uint16_t fieldNum, uint8_t& indexPos) const;
    // The live records whose value of the current index's leading field equals
    // that of recordBuffer, in index order, through one seek and under one
    // read bracket; the cursor is left after them.
    void ReadRecordsOfLeadingField(const uint8_t* recordBuffer, std::vector<std::vector<uint8_t>>& records);
    bool Locate(uint16_t numberOfFields, const std::array<uint16_t, 128>& fields, const uint8_t* recordBuffer,
                bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer);
    bool IndexAvailableForFields(uint16_t numberOfFields, const std::array<uint16_t, 128>& fields,
                                 bool isCaseInsensitive, bool matchDescending, uint8_t& availableIndexPos);
    bool CompareIndexDefinitions(const TIndexDefinition& firstIndexDefinition,
                                 const TIndexDefinition& secondIndexDefinition, bool partialFieldsMatch,
                                 bool descendingFieldsMatch) const;
    // A missing end buffer leaves the range open at its end.
    void SetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount, const uint8_t* endBuffer,
                  int32_t endFieldCount);
    void ResetRange();

protected:
    // Key layout of the current index at a byte: its field's data type and
    // whether it is descending (false for the record-ID tail).
    bool KeyByteField(int32_t position, uint8_t& dataType, bool& descending, int32_t& fieldStart,
                      int32_t& fieldEnd) const;
    int32_t SearchCompareLength(int32_t searchFieldCount, uint16_t partialLength) const;
    // The record under the current key into buffer; false when there is none.
    bool ReadCurrentKeyRecord(uint8_t* buffer);
    // The cursor as the data source of filter columns (made on first use).
    TCursorTextSource* FilterTextSource();
    // Moves off a record that the filters leave out, in the given direction
    // first, else the other way with the end flag set.
    void SettleOnFilteredRecord(bool forward);
    // The ordinal of the last key not above key (0 when none), and whether it
    // equals key; false when the index is empty.
    bool KeyOrdinal(const uint8_t* key, int32_t& notAbove, bool& equal);
    void ComparisonScan(TExpOperator op, int32_t partialLength, const TExpToken* constant, TDataBitmap& bitmap,
                        bool includeNulls = false);
    void RangeScan(TExpOperator op, const TExpToken* lower, const TExpToken* upper, TDataBitmap& bitmap);
    bool ConstantToKey(const TExpToken* constant, uint8_t* key) const;
    void InsertFilter(TFilter* filter);
    void RefreshAfterFilterChange();
    void ReadScanRecord(int32_t recordNumber, std::vector<uint8_t>& buffer, bool& active, bool& readable);
    // Binds a record scan's tree to the table's record layout when it is made
    // of plain comparisons only (CompiledFilter.h).
    bool CompileScanFilter(const TExpToken* expression, TCompiledFilter& compiled) const;
    void YieldReadLock();
    // The index and position, kept across the index switches of a scan.
    struct TSavedPosition {
        uint8_t IndexPos = NoIndexPos;
        std::unique_ptr<TPage> Page;
        int32_t PageNumber = 0;
        uint16_t KeyCounter = 0;
        int32_t Sequence = 0;
        int32_t RecordNumber = 0;  // the position itself in physical order
        bool Bof = false, Eof = false;
    };
    TSavedPosition SavePosition() const;
    void RestorePosition(TSavedPosition& saved);

    // The filters in evaluation order, the parser and verifier of filter
    // texts and the texts prepared before (made on first use); freed with
    // the cursor.
    struct TFilterList {
        std::vector<TFilter*> Items;
        TExpressionParser* Parser = nullptr;
        TExpressionVerifier* Verifier = nullptr;
        TPreparedFilters* Prepared = nullptr;
        // What full-text functions of a filter ask about this cursor.
        TCursorTextSource* TextSource = nullptr;
        TFilterList() = default;
        TFilterList(const TFilterList&) = delete;
        TFilterList& operator=(const TFilterList&) = delete;
        ~TFilterList();
    };
    THandleObjects FFilterHandles{MaxFilters, false};
    TFilterList FFilters;
    bool FFiltersInEffect = false;
    double FFilterExecutionTime = 0;
    TDataBitmap FFilterBitmap;
    TDataBitmap FRangeBitmap;
    int32_t FFilterRecordCount = 0;
    // What the last whole combine was made from (see CombineFilterBitmapsFor).
    bool FCombineWhole = true;
    bool FCombineRange = false;
    uint8_t FCombineIndexPos = NoIndexPos;
    int32_t FCombineBitsSet = 0;
    std::vector<const TFilter*> FCombineActive;
    std::vector<int32_t> FCombineTouched;
    std::vector<std::vector<uint8_t>> FFilterKeys;  // sorted in the order of FFilterKeyIndexPos
    uint8_t FFilterKeyIndexPos = NoIndexPos;
    int32_t FFilterKeyPos = 0;
    // ---- end of filters ----

public:
    // Collator version kept beside an index's keys (in its definition's spare
    // bytes); 0 when none was ever recorded.
    static bool StoredCollationVersion(const TIndexDefinition& definition, uint32_t& version);
    static void StoreCollationVersion(TIndexDefinition& definition, uint32_t version);

protected:
    [[noreturn]] void RaiseError(uint16_t code, const std::string& indexName = "", const std::string& fieldName = "") const;
    [[noreturn]] void RaiseCorrupt() const;
    void LoadFieldDefinitions();
    // Points the current index settings at FIndexPos's entry, deriving it first
    // where the table's definitions changed since it was made.
    void LoadIndexSettings();
    // Forgets every derived entry: the next load reads the definitions again.
    void ForgetIndexSettings();
    // Bytes of a record as the data file holds it (the view's RecordSize adds
    // the calculated fields).
    size_t SlotImageSize() const;
    // A table field of a stored record as an expression value: BLOBs read whole
    // (a blank memo is an empty text), strings with their zero, other types as
    // stored; NULL follows blank. Shared by the filter and calculation callbacks.
    void LoadTableFieldValue(uint16_t fieldNum, const TFieldDefinition& field, const uint8_t* record,
                             TExpToken& fieldToken);
    // The origin texts a table cursor gives its fields.
    void SetFieldOrigin(TFieldDefinition& field) const;
    // Sizes the cursor's record buffers to RecordSize.
    void SizeRecordBuffers();
    // The expression of each calculated field of the view, by position (not owned).
    std::vector<TExpToken*> FCalcExpressions;

    // Pages.
    bool GetPage(int32_t pageNum, TPage*& page, bool reader);
    void PutPage(TPage* page);
    void CheckPageNumber(int32_t pageNum) const;
    void AllocatePage(TPage*& page);
    void ReleasePage(TPage* page);
    int32_t GetRootPageNumber() const;
    void SetRootPageNumber(int32_t value);
    bool GetRootPage(TPage*& page, bool& restart);

    // Searches inside a page.
    uint16_t SearchPage(const TPage& page, const uint8_t* key, uint16_t length, bool& equal) const;
    uint16_t SearchBegin(const TPage& page, const uint8_t* key) const;

    // Tree writer steps.
    void DescendToChild(TPage*& page, uint16_t pos, int32_t root);
    bool ReadChildPage(TPage*& page, int32_t child, int32_t* path, int& level);
    // way, when given, is a descent to key traced in this tree with no change
    // of the index since: its slots are taken where its pages are met.
    void InsertKeyInTree(const uint8_t* key, int32_t recordNumber, const TKeyDescent* way = nullptr);
    void InsertKeyInPage(TPage* page, const uint8_t* key, int32_t lowerCount, int32_t number);
    void SplitPage(TPage* oldPage, TPage* newPage);
    void PropagateFirstKey(TPage* page, uint16_t slot);
    void DeleteKeyFromTree(const uint8_t* key);
    void DeleteKeyFromPage(TPage* page);
    void CollapseRoot();
    void RefreshCompression(TPage* page);
    void FreeIndexPages(int32_t pageNum, int depth);
    void RebuildIndex(uint8_t indexPos);
    void RebuildPrimaryIndex();
    void CheckCollationVersions();
    void BuildIndex(uint8_t indexPos, bool primary, bool suppressKeyViolation);
    void WalkIndexPages(uint8_t indexPos, const std::function<void(const TPage&, int)>& visit);
    void TakePosition(TPage* leaf, uint16_t slot, int32_t sequence);
    bool VisitTree(int32_t pageNum, int level, const uint8_t* lowBound, int32_t& expectedLeft, TIndexTreeStats& stats,
                   std::vector<int32_t>& leafChain, int32_t& count, std::unordered_set<int32_t>& visited);

    // Bottom-up index builds (IndexBulkBuild.cpp). Keys of the current index in
    // key order written into its empty tree: leaves filled left to right, then
    // the levels above. next gives the keys; false after the last.
    using TNextSortedKey = std::function<bool(const uint8_t*& key, int32_t& recordNumber)>;
    void WriteSortedTree(const TNextSortedKey& next);
    // A sorter for the keys of the current index, comparing as its tree does.
    std::unique_ptr<TIndexKeySort> NewIndexKeySort();
    struct TDeferredKeys;
    struct TDeferredKeysDeleter {
        void operator()(TDeferredKeys* keys) const noexcept;
    };
    std::unique_ptr<TDeferredKeys, TDeferredKeysDeleter> FDeferredKeys;
    bool DeferKey(const uint8_t* key, int32_t recordNumber);
    // Room in every deferred build for count keys more.
    void ReserveDeferredKeys(int64_t count);
    bool UndeferKey(const uint8_t* key);

    TDataDirectory& FDataDirectory;
    TDataTable* FDataTable = nullptr;
    std::string FTableName;
    std::string FErrorTableName;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FResultSet = false;
    bool FSourceTable = false;
    bool FNoCursorChangeDetection = false;
    bool FReadLocked = false;
    bool FInRead = false;
    uint32_t FLastDataUpdateStamp = 0;
    uint32_t FLastIndexUpdateStamp = 0;
    uint32_t FLastBlobUpdateStamp = 0;

    int32_t FLocaleID = 0;
    uint16_t FFieldCount = 0;
    int32_t FRecordSize = 0;
    std::vector<TFieldDefinition> FFieldDefinitions;
    std::vector<uint8_t> FCurrentRecord;

    // Current index settings.
    uint8_t FIndexPos = NoIndexPos;
    uint16_t FKeySize = 0;
    uint8_t FKeyFieldCount = 0;
    // What each index's definition gives the cursor, derived once per state of
    // the table's definitions (see LoadIndexSettings): a change of the current
    // index points at an entry instead of copying the key fields' definitions.
    struct TIndexSettings {
        bool Loaded = false;
        std::string IndexName;
        uint16_t KeySize = 0;
        uint8_t DefinitionCount = 0;
        bool KeyUnique = false;
        bool KeyCaseInsensitive = false;
        uint8_t KeyCompressionType = 0;
        bool NoKeyStatistics = false;
        std::array<uint8_t, MaxIndexKeyFields> KeyDescendingFields{};
        std::vector<TFieldDefinition> KeyFieldDefinitions;
    };
    std::vector<TIndexSettings> FIndexSettings;  // one entry per index slot, made at the first use
    uint64_t FIndexSettingsFieldStamp = 0;       // the states of the table's definitions they hold
    uint64_t FIndexSettingsIndexStamp = 0;
    static const TIndexSettings NoIndexSettings;
    // The current index's entry: its key fields' definitions (FKeyDefinitionCount
    // of them; FKeyFieldCount of them make the key) and descending flags.
    const uint8_t* FKeyDescendingFields = NoIndexSettings.KeyDescendingFields.data();
    const TFieldDefinition* FKeyFieldDefinitions = nullptr;
    uint8_t FKeyDefinitionCount = 0;
    const std::string* FIndexName = &NoIndexSettings.IndexName;
    bool FKeyUnique = false;
    bool FKeyCaseInsensitive = false;
    uint8_t FKeyCompressionType = 0;
    bool FNoKeyStatistics = false;

    // Position: the current leaf (a copy), slot, logical number.
    std::unique_ptr<TPage> FCurrentPage;
    int32_t FCurrentPageNumber = 0;
    uint16_t FCurKeyCounter = 0;
    int32_t FSequenceNumber = 0;
    bool FBOF = false;
    // A soft reposition whose key was gone stands on the next key but counts
    // as the crack before it: the next step forward stays on that key.
    bool FInCrack = false;
    bool FEOF = false;

    // Range.
    bool FRangeInEffect = false;
    std::vector<uint8_t> FBeginBuffer = std::vector<uint8_t>(MaxKeyBufferSize);
    std::vector<uint8_t> FEndBuffer = std::vector<uint8_t>(MaxKeyBufferSize);
    int32_t FBeginSequenceNumber = 0;
    int32_t FEndSequenceNumber = 0;

    // Writer descent state.
    int FCurIndexLevel = 1;
    std::array<int32_t, MaxIndexLevels + 1> FParentPages{};
    std::array<int32_t, MaxIndexLevels + 1> FIndexKeyCounters{};

    // Record side.
    std::vector<uint8_t> FLastRecord;     // the record as the edit began
    std::vector<uint8_t> FScratchRecord;  // the record being written
    std::vector<uint8_t> FHashRecord;
    // The bytes a record's hash is taken over: the record itself, or (BLOB
    // fields or a result set) image filled with its hashed fields.
    const uint8_t* HashImage(const uint8_t* recordBuffer, std::vector<uint8_t>& image);
    int32_t FCurRecordNumber = 0;
    bool FHasDefaultValues = false;
    bool FHasValidityChecks = false;
    bool FHasAutoIncFields = false;
    bool FHasExpressionFields = false;
    bool FCalculatingFields = false;
    bool FAlteringStructure = false;
    bool FSuppressRecordIDs = false;
    bool FSuppressTriggers = false;
    bool FCachedUpdates = false;
    bool FServerSynched = true;
    int32_t FReadAheadRecords = 64;
    int64_t FTotalReadAheads = 0;
    int64_t FTotalSizeReadAheads = 0;

    void LoadRecordSettings();
    void ResynchAfterLock(bool changed);
    // Finds the current position again after the table changed, keeping an
    // unpositioned cursor unpositioned and a cursor before the first or after
    // the last record there; reloads the current record image.
    void ResynchPosition(const std::vector<uint8_t>* key = nullptr);
    // After the view changed (range, filters): the position found again and
    // checked against the new view, so that the cursor stands on a record
    // the view holds (the nearest one onwards, else backwards) or on none.
    void ReviewCurrentRecord();
    // A bulk load's appends (RefreshFilter set) leave finding the position
    // again to the end of the load instead of doing it after every record:
    // nobody reads it in between. Whatever may read it first finds it: the
    // next append that does not defer, a trigger, a progress callback, a
    // failed append, the end of the deferral. The position found is the one
    // the last append would have found.
    void BeginDeferredReposition();
    void FinishDeferredReposition();
    void ResolvePendingReposition();
    void RepositionAfterAppend();
    bool FDeferReposition = false;
    bool FRepositionPending = false;
    // Key buffers of the writes, one per index position, kept between writes.
    uint8_t* WriteKey(size_t set, uint8_t indexPos);
    std::vector<uint8_t> FWriteKeys[2];
    bool PhysicalSlotInSet(int32_t recordNumber);
    // A step of one key forward (step 1) or back (-1) that the caches serve
    // alone, without the table's read lock (CachedStep.cpp); EndCachedStep
    // gives back a lock a read took all the same.
    bool CanStepFromCache(int32_t step);
    void EndCachedStep() noexcept;
    // Whether the current record the cursor holds is what a read under the
    // table's read lock would give (CachedStep.cpp).
    bool CanReadCurrentWithoutLock();
    std::vector<uint8_t> FCachedStepRecord;  // the next record, checked against the range
    // The next slot after (step 1) or before (step -1) `at` that physical
    // navigation reads; 0 when none. Active filters skip the slots their
    // combined bitmap leaves out.
    int32_t NextPhysicalCandidate(int32_t at, int32_t step) const;
    bool PhysicalFilterBitmapInUse() const;
    // The slot PhysicalSlotInSet is reading, for the read-ahead; 0 otherwise.
    int32_t FPhysicalReadTarget = 0;
    bool PhysicalMoveToFirst();
    bool PhysicalMoveToLast();
    // The error callback's answer to a failed write: true to run it again.
    bool AskErrorCallback(uint8_t errorType, int32_t recordNumber, const uint8_t* recordBuffer, int& retries);
    void InternalAppendRecord(uint8_t* recordBuffer, const TAppendOptions& options);
    void InternalModifyRecord(uint8_t* recordBuffer, const TModifyOptions& options);
    void InternalDeleteRecord(uint8_t* recordBuffer, bool refreshFilter);
    void CloneBlob(const TFieldDefinition& field, uint8_t* recordBuffer);
    void FillFromParamRecord(const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                             const std::vector<std::vector<uint8_t>>* blobData, bool newRecord);

    void* FProgressClientData = nullptr;
    pProgressCallback FProgressCallback = nullptr;
    void* FDataLostClientData = nullptr;
    pDataLostCallback FDataLostCallback = nullptr;

    // ---- maintenance (optimise, copy, empty, verify and repair, upgrade, space) ----
public:
    // What a verification or repair does (RepairTable).
    struct TRepairOptions {
        bool VerifyOnly = false;         // report only; nothing is written
        bool FixBlobSignatures = false;  // a first block of another signature takes the record's
        bool SendProgress = false;
        bool SendLog = false;
        bool ForceIndexRebuild = false;      // skip the index checks and rebuild every index
        bool RecoverDeletedRecords = false;  // free records become active (implies the rebuild)
    };

    // Set while a repair or upgrade opens the table: the open skips the header
    // checks, rebuilds a missing index file, and picks no index.
    bool Repairing() const { return FRepairing; }
    void SetRepairing(bool value) { FRepairing = value; }

    // Rewrites the table in the order of the named index into fresh files and
    // puts them in the table's place; the old files stay under the backup
    // extensions unless suppressBackups. The number of records written.
    int32_t OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups, bool sendProgress);
    // A copy of the structure (with copyIndexes its indexes) and with copyData
    // the records of the cursor's current view, under newTableName in the named
    // database (empty: this one; a folder path or the in-memory database).
    void CopyTable(const std::string& newDataDirectoryName, const std::string& newTableName, bool copyIndexes,
                   bool sendProgress, bool copyData);
    // Every record goes; structure and full-text parameters stay.
    void EmptyTable();
    // While set, InsertKey gathers the keys of the primary and secondary
    // indexes instead of inserting them; BuildDeferredIndexes writes them
    // bottom-up into their trees, which must be empty (a new or emptied
    // table). which chooses the index positions (all of them when empty); a
    // key taken back by DeleteKey (an append rolled back) leaves the gathered
    // ones again. Until the build the deferred indexes do not hold the new
    // records: nothing may read the table through them. Without
    // checkUniqueKeys a unique deferred index keeps no set of its keys for
    // duplicate checks: for a caller whose every append skips key checks
    // (keys that hold a unique record ID).
    void DeferIndexKeys(const std::function<bool(uint8_t pos)>& which = {}, bool checkUniqueKeys = true);
    // A writer of deferred keys that never asks KeyExists (a copy of keys
    // already unique) lets go of the key sets that answer it; a check asked
    // afterwards raises.
    void DropDeferredDuplicateChecks();
    void BuildDeferredIndexes();
    void DiscardDeferredKeys();
    void EmptyIndex();
    void InternalBackupTable();
    void InternalRestoreTable(TDataDirectory& actualDataDirectory, const std::string& actualTableName);
    void InternalBackupIndex(TDataDirectory& tempDataDirectory);
    void InternalRestoreIndex(TDataDirectory& tempDataDirectory, bool removeOnly, bool removeBackup);

    // Checks the whole table and, unless options.VerifyOnly, mends what it
    // finds; true when nothing was found wrong (the state found, not the state
    // left). Findings go to the log callback, one line each.
    bool RepairTable(const TRepairOptions& options);
    bool CheckBlobBlockSize(bool verifyOnly);
    void RepairHeaders(bool verifyOnly, bool& dataValid, bool& indexValid, bool& blobValid);
    bool VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, bool fixBlobSignatures, int32_t recordID,
                         int32_t physicalRecordNumber, int32_t blobSignature);
    bool FindRecordID(int32_t recordID, size_t& index) const;
    bool FindBlockNumber(int32_t blockNumber, size_t& index) const;

    // Converts a table of an older format (0 to 5) in place, keeping the old
    // files under the upgrade extensions, and ends with a repair.
    void UpgradeTable(bool sendProgress, bool sendLog);
    static std::string ConvertOldValueText(const std::string& text, uint8_t dataType);

    // Headers: the data header also for a closed cursor (read from the file,
    // checked, an older one converted); the others of an open cursor only.
    void GetDataHeader(TDataHeader& header, std::string& password);
    TDataHeader ClosedDataHeader() const;
    void GetIndexHeader(TIndexHeader& header) const;
    void GetBlobHeader(TBlobHeader& header) const;
    int64_t GetBlobSpaceUsed();

    // Full-text parameters, read once per opening (the full-text upkeep reads
    // them from here), written back when changed (at the latest by the close).
    void GetTextIndexParams();
    const std::vector<std::string>& TextStopWords();
    TCharSet TextSpaceChars();
    TCharSet TextIncludeChars();
    void SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                            const TCharSet& includeChars);
    void WriteTextIndexParams();
    void ReadTextIndexParams();
    bool TextParamsDirty() const { return FTextParamsDirty; }

    void SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback);
    void SetLogCallback(void* clientData, pLogCallback callback);
    void DoSteppedProgress(const std::string& step, uint16_t percentDone);
    void DoLog(const std::string& line);

protected:
    // Appends copies of this cursor's records (in its current order) to
    // target, keeping record IDs, hashes and auto-increment values; BLOBs are
    // copied whole through BLOB buffers of both cursors.
    void MaintenanceCopyRecords(TDataCursor& target, bool sendProgress, bool skipFree,
                                const std::vector<uint16_t>& fieldMap);
    // Optimise's copy of a table without BLOBs or full-text index that fits in
    // memory: the data file read whole, the records written to the new table's
    // file in runs with their keys deferred; false (nothing done) otherwise.
    bool OptimizeCopyRecords(TDataCursor& target, bool sendProgress);
    // The free-record chain from head leads through deleted slots only, each
    // once; seen marks the slots met on it up to the first fault.
    bool FreeChainIsSound(int32_t head, int32_t physical, std::vector<bool>& seen);
    // True when the current index holds key for recordNumber.
    bool MaintenanceVerifyKey(const uint8_t* key, int32_t recordNumber);
    bool MaintenanceRebuildIndexes(const TRepairOptions& options, int32_t& active);
    void TakeOverIndexDefinitions(const std::string& cutIndexFileBytes);
    // The passes of RepairTable, in their order; TRepairRun carries what one
    // pass finds to the next.
    struct TRepairRun;
    bool RepairCheckBeforeOpen(TRepairRun& run);
    void RepairSetCutIndexAside(TRepairRun& run);
    void RepairOpenedTable(TRepairRun& run);
    void RepairOpenTable(TRepairRun& run);
    void RepairHeaderPass(TRepairRun& run);
    void RepairPrepareRecordPass(TRepairRun& run);
    void RepairRecordPass(TRepairRun& run);
    bool RepairRecordSlot(TRepairRun& run, int32_t physicalRecordNumber);
    void RepairRecordStatus(TRepairRun& run, int32_t physicalRecordNumber, const std::string& where, bool& dirty);
    void RepairRecordState(TRepairRun& run, int32_t physicalRecordNumber, const std::string& where, bool& dirty,
                           bool& checkBlobs);
    void RepairRecordBlobs(TRepairRun& run, int32_t physicalRecordNumber, int32_t recordID, const std::string& where,
                           bool& dirty);
    void RepairIndexTreePass(TRepairRun& run);
    void RepairIndexRebuildPass(TRepairRun& run);
    void RepairCounterPass(TRepairRun& run);
    // The passes of UpgradeTable, in their order.
    struct TUpgradeRun;
    bool UpgradeReadDataHeader(TUpgradeRun& run);
    void UpgradeReadFields(TUpgradeRun& run);
    void UpgradeReadIndexAndBlobHeaders(TUpgradeRun& run);
    void UpgradeIndexDefinitions(TUpgradeRun& run);
    void UpgradeCreateTarget(TUpgradeRun& run, TDataCursor& target);
    void UpgradeWriteTarget(TUpgradeRun& run, TDataCursor& target);
    void UpgradeCopyRecords(TUpgradeRun& run, TDataCursor& target);
    static void UpgradeConvertRecord(const TUpgradeRun& run, const TDataCursor& target, int64_t oldRecordNumber,
                                     const std::vector<uint8_t>& oldRecord, std::vector<uint8_t>& record,
                                     std::vector<uint8_t>& hash);
    void UpgradeCopyBlobBlocks(TUpgradeRun& run, TDataCursor& target);
    void UpgradeSwapFiles(TUpgradeRun& run);
    void UpgradeRepairAndVerify(TUpgradeRun& run, bool sendProgress, bool sendLog);
    std::vector<uint16_t> BlobFieldPositions() const;
    // Hands the parameters just read or set to the full-text upkeep.
    void PassTextParamsToUpkeep();

    bool FRepairing = false;
    bool FTextParamsRead = false;
    bool FTextParamsDirty = false;
    std::vector<std::string> FTextStopWords;
    TCharSet FTextSpaceChars{};
    TCharSet FTextIncludeChars{};
    std::vector<int32_t> FRecordIDList;
    std::vector<int32_t> FBlockOffsetList;
    // The BLOB blocks a repair pass has met in the chains of the records so
    // far: a chain may not lead into another record's.
    std::vector<bool> FBlocksInChains;
    void* FSteppedProgressClientData = nullptr;
    pSteppedProgressCallback FSteppedProgressCallback = nullptr;
    void* FLogClientData = nullptr;
    pLogCallback FLogCallback = nullptr;
    std::unique_ptr<TCallbackObject> FCallbackRecordObject;
    // The remote half; made by the first remote operation, freed by the reset.
    std::unique_ptr<TRemotePath> FRemote;
    TRemotePath& RemotePath();
};

}  // namespace quarry

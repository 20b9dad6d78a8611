#pragma once
// TRemotePath: the remote half of a TDataCursor whose database belongs to a
// remote session. The cursor keeps its own field, index and key settings (from
// the shared table, which the server's static information fills) and hands
// every operation that would touch the table's files to the server through a
// TRemoteCursor; the position the server reports back (bookmark, BOF, EOF,
// sequence and record numbers, counts) is the one the next request sends.
//
// Ownership: made by the cursor on its first remote operation (the server's
// cursor is created then) and freed with the cursor's reset, which frees the
// server's cursor; never fails towards the caller there.
// BLOBs: a BLOB opened through the cursor is held here (the server's buffer ID
// and its contents); reads and writes work on that copy, and the changed
// copies travel with the next record write.
// Walks: moves in one direction in a row read ahead, asking the server for
// twice as many records each time up to a bound (one request carries them,
// each with the cursor state it had there); the next moves are served from
// those until a request of any other kind, on this cursor, or one on the
// connection that may change a table, sets them aside. Records read ahead
// may be as old as the request that brought them.
// Threads: the cursor's.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/remote/RemoteCursor.h"
#include "engine/expr/ExpToken.h"

namespace quarry {

class TDataCursor;
class TDataTable;
class TFilter;
class TIndexFile;
struct TCreateTableParams;
struct TDataHeader;
struct TFieldDefinition;
struct TIndexDefinition;

class TRemotePath final : public TRemoteCursorCallbacks {
public:
    // createOnServer false: the server made the cursor (a query's result
    // set), whose ID comes with the result-set information.
    explicit TRemotePath(TDataCursor& cursor, bool createOnServer = true);
    // A remote statement's result cursor, named by result.RemoteID: the
    // statement made it on the server and frees it there, so this path never
    // sends an open, close or free for it. describeTable, when given, gives
    // the table the description the statement's reply carried (the open
    // without a request calls it instead of reading the reply).
    TRemotePath(TDataCursor& cursor, const TRemoteResultSetInfo& result,
                std::function<void(TDataTable&, TRemoteConnection&)> describeTable);
    ~TRemotePath() override;  // frees the server's cursor, unless it is a result set
    TRemotePath(const TRemotePath&) = delete;
    TRemotePath& operator=(const TRemotePath&) = delete;

    TRemoteCursor& Remote() { return FRemote; }
    const TRemoteCursorInfo& Info() const { return FInfo; }
    void Take(const TRemoteCursorInfo& info);

    // Open asks the server (with its static information when this is the
    // table's first cursor of the session); Opened installs the index and the
    // position once the cursor has loaded its settings. Close never fails.
    // noRemoteCall: the server's cursor is open already (a result set); the
    // static information, when due, is read from the current reply.
    void Open(bool noRemoteCall = false);
    void Opened();
    void Close() noexcept;

    int32_t RecordCount() const { return FInfo.RecordCount; }
    int32_t RecordNumber() const { return FInfo.SequenceNumber; }
    int32_t PhysicalRecordNumber() const { return FInfo.CurRecordNumber; }
    void GetBookmark(uint8_t* bookmark, uint16_t size) const;

    void SetIndexPos(uint8_t pos);
    void SetToBegin() { Take(FRemote.SetToBegin()); }
    void SetToEnd() { Take(FRemote.SetToEnd()); }
    uint16_t Move(bool forward, uint8_t* record);
    uint16_t Current(uint8_t* record, bool lock);
    void Append(const uint8_t* record, bool refreshFilter);
    void Modify(const uint8_t* record, bool unlock, bool refreshFilter);
    void Delete(const uint8_t* record, bool refreshFilter);
    bool Find(bool keyProvided, const uint8_t* buffer, int32_t fieldCount, bool softSeek, uint16_t partialLength,
              uint8_t* found);
    bool Locate(uint16_t fieldCount, const std::array<uint16_t, 128>& fields, const uint8_t* values,
                bool caseInsensitive, uint16_t partialLength, uint8_t* found);
    void SetRange(bool keysProvided, const uint8_t* begin, int32_t beginCount, const uint8_t* end, int32_t endCount);
    void ResetRange() { Take(FRemote.ResetRange(FInfo.Bookmark, FInfo.Bof, FInfo.Eof)); }
    // The locks the server granted this cursor, as far as its replies tell.
    void LockTable() {
        Take(FRemote.LockTable());
        FTableLocked = true;
    }
    void UnlockTable() {
        FRemote.UnlockTable();
        FTableLocked = false;
    }
    void UnlockRecord(int32_t recordNumber) {
        FRemote.UnlockRecord(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, recordNumber);
        FLockedRecords.erase(recordNumber);
    }
    // The server releases the lock of the record its cursor stands on.
    void CancelRecord() {
        FRemote.CancelRecord();
        FLockedRecords.erase(FInfo.CurRecordNumber);
    }
    bool TableLocked() const { return FTableLocked; }
    bool RecordLocked(int32_t recordNumber) const { return recordNumber != 0 && FLockedRecords.count(recordNumber) != 0; }
    // code: 1290 first, 1270 next, 1280 prior, 1300 last, 1310 from an offset, 1320 from a bookmark.
    uint16_t ReadBlock(uint16_t code, int32_t& count, uint8_t* records, uint8_t* bookmarks, int32_t readOffset = 0,
                       const std::vector<uint8_t>& bookmark = {}, bool resetPosition = false);
    // Block refresh and writes: the slots come back as the server's cursor
    // left them (status byte and error code per record, as locally).
    void RefreshBlock(int32_t count, uint8_t* records, uint8_t* bookmarks);
    void WriteBlock(bool update, int32_t& written, const uint8_t* paramRecord, uint8_t* record, uint8_t* bookmark,
                    const std::vector<std::vector<uint8_t>>* blobData);
    void DeleteBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks);
    // The server's cursor goes to the record the source's server cursor is on;
    // both must belong to this connection.
    void SetToCursor(TRemotePath& source);
    // The current record without its automatic and BLOB values, as locally;
    // BLOB contents the server sends with it are kept as this cursor's copies.
    uint16_t Clone(uint8_t* record);
    void FreeAllBlobs(bool forceFree);
    // Streams and delimited text: the server reads and writes them (text
    // files on its own file system, inside the database's folder).
    void LoadFromStream(const uint8_t* buffer, size_t size, uint8_t mode, bool sendProgress, bool sendErrors);
    void SaveToStream(std::vector<uint8_t>& buffer, uint8_t mode, bool sendProgress);
    void ExchangeText(bool import, const std::string& fileName, char delimiter,
                      const std::vector<TFieldDefinition>& fields, const std::string& dateFormat,
                      const std::string& timeFormat, char decSeparator, bool headers, bool sendProgress);
    // The data header of the closed cursor's table; the server keeps the password.
    void GetDataHeader(TDataHeader& header);

    // Filters: the cursor parses and keeps them; the server gets the tree.
    void AddFilter(TFilter& filter);
    void ActivateFilter(TFilter& filter);
    void DeactivateFilter(TFilter& filter);
    void DropFilter(TFilter& filter);

    void OpenBlob(uint16_t fieldNum, uint8_t* record, uint8_t mode, bool usePhysicalFields, bool systemBlob,
                  int32_t& size);
    void FreeBlob(uint16_t fieldNum, uint8_t* record, bool usePhysicalFields);
    void GetBlob(uint16_t fieldNum, const uint8_t* record, int32_t offset, void* buffer, int32_t count,
                 int32_t& actual, bool usePhysicalFields);
    void PutBlob(uint16_t fieldNum, uint8_t* record, int32_t offset, const void* buffer, int32_t count,
                 bool usePhysicalFields);
    void GetBlobSize(uint16_t fieldNum, const uint8_t* record, int32_t& size, bool usePhysicalFields);

    // Table operations (the cursor closed unless said otherwise).
    void CreateTable(const TCreateTableParams& params, const std::vector<TFieldDefinition>& fields,
                     uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes);
    void AlterTable(int32_t localeID, uint16_t majorVersion, uint16_t minorVersion, bool encrypted,
                    const std::string& password, const std::string& description, int32_t pageSize,
                    int32_t blockSize, int32_t lastAutoIncID, const std::vector<TFieldDefinition>& fields,
                    uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes,
                    bool suppressBackups, bool sendProgress, bool sendDataLost);
    bool RepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog, bool forceIndexRebuild);
    void EmptyTable() { Take(FRemote.EmptyTable()); }   // open
    void AddIndex(bool primary, const TIndexDefinition& definition, bool sendProgress, bool sendDataLost);  // open
    void DeleteIndex(const std::string& name);          // open
    void DeleteAllIndexes();                            // open
    void ReadTextIndexParams();                         // open: into the cursor's full-text settings
    void CopyTable(const std::string& newDirectoryName, const std::string& newTableName, bool copyIndexes,
                   bool sendProgress, bool copyData) {
        Take(FRemote.CopyTable(newDirectoryName, newTableName, copyIndexes, sendProgress, copyData));
    }
    void Refresh() { Take(FRemote.Refresh(FInfo.Bookmark, FInfo.Bof, FInfo.Eof)); }
    bool SetToRecordNumber(int32_t value);
    bool SetToBookmark(const uint8_t* bookmark, bool nearSet, bool suppressChangeDetection);
    void TruncateBlob(uint16_t fieldNum, uint8_t* record, int32_t newSize, bool usePhysicalFields);

    // TRemoteCursorCallbacks
    bool FilterRecord(int32_t recordSize, const uint8_t* record, int32_t recordNumber) override;
    void DoProgress(uint16_t percentDone) override;
    void DoDataLost(uint8_t cause, const std::string& context, bool& doContinue, bool& stopAsking) override;
    // Answered by the cursor's cached-update error handler, as a local apply asks it.
    uint8_t CacheError(const uint8_t* record, const uint8_t* oldRecord, int32_t recordNumber, uint8_t updateType,
                       bool retrying, const std::exception& error) override;

private:
    struct TBlobCopy {
        int32_t RemoteID = 0;
        std::vector<uint8_t> Contents;
        bool Changed = false;
        uint8_t Mode = 1;
        bool EngineAllocated = false;  // a clone's: the server frees it with the cursor's BLOBs
        // The record's field as it was before the open put the buffer's handle
        // in it: a free puts it back, so that the record opens its BLOB again.
        std::vector<uint8_t> FieldBeforeOpen;
    };
    std::vector<uint8_t> Record(const uint8_t* record) const;
    uint16_t Deliver(TRemoteRecord& read, uint8_t* record);
    int32_t MostReadAhead() const;
    std::vector<TRemoteBlobChange> TakeBlobChanges();
    // After a change of the table's indexes the table's definitions here
    // follow: the server's cursor opens again, or, for a statement's result
    // cursor, which is never opened or closed from here, changeHere makes the
    // server's change to them and the cursor goes to indexPos.
    void Reload(uint8_t indexPos, const std::function<void(TIndexFile&)>& changeHere);
    friend class TDataCursor;  // the result-set unpacking keeps its trees here

    TDataCursor& FCursor;
    std::function<void(TDataTable&, TRemoteConnection&)> FDescribeTable;
    // The calculated fields' trees of a result set's field list, owned here
    // for as long as the list is the cursor's mapping.
    std::vector<std::unique_ptr<TExpTreeHolder>> FResultSetTrees;
    TRemoteCursor FRemote;
    TRemoteCursorInfo FInfo;
    uint8_t FOpenIndexPos = 0;
    std::map<uint16_t, TBlobCopy> FBlobs;
    bool FTableLocked = false;
    std::set<int32_t> FLockedRecords;
    // Records read ahead in direction FAheadForward, and the connection's
    // change count when they came; FAheadRun: how many the last move asked for.
    std::deque<TRemoteRecord> FAhead;
    bool FAheadForward = true, FWalking = false;
    int32_t FAheadRun = 0;
    uint64_t FAheadChanges = 0;
};

}  // namespace quarry

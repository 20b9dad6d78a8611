#pragma once
// TRemoteCursor: the client side of a cursor that lives on a database server.
// It packs each table operation of the cursor into one request of the
// session's connection (engine/core/remote), serves the server's callbacks
// while the request runs (filter, progress, stepped progress, log, data lost,
// cached-update error), and unpacks cursor, result-set and text-index
// information from the reply or from a kept local copy of it.
//
// A cursor whose database is remote hands its operations here; what the
// server sends back is given to the cursor as plain values (TRemoteCursorInfo
// and the rest), which it takes over.
//
// Errors: the server's errors are raised with their context; closing and
// freeing the server-side cursor never fail towards the caller; an item that
// passes the end of a reply or of the local copy, or is longer than its
// destination, raises 15002. Repeats after a lost connection follow the
// connection's rule: only requests that read are sent twice.
// Threads: one cursor, one thread; the session's request lock is held for each request.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/locales/CharSet.h"
#include "engine/core/remote/RemoteFrame.h"
#include "engine/core/remote/RemoteItems.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/expr/ExpToken.h"

namespace quarry {

struct TCursorState;

class TRemoteConnection;

// The data file's changing values a reply carries.
struct TRemoteVariableTableInfo {
    int32_t RecordsUsed = 0;
    uint32_t LastAutoIncID = 0;
    double LastUpdated = 0;  // as the server sends it (the table subtracts 693594)
    int32_t RecordCount = 0;
};

struct TRemoteCursorInfo {
    int32_t SequenceNumber = 0;
    int32_t CurRecordNumber = 0;
    int32_t RecordCount = 0;
    TRemoteVariableTableInfo Table;
    std::vector<uint8_t> Bookmark;
    bool Bof = false;
    bool Eof = false;
};

struct TRemoteResultSetInfo {
    uint32_t RemoteID = 0;
    std::string TableName;
    bool Exclusive = false, Temporary = false, ResultSet = false, SourceTable = false;
};

// A live result's own fields: their definitions (expression trees cleared)
// and, per field, the packed expression of a calculated one (empty otherwise)
// and its tree, unpacked and in this engine's token numbering (a server of
// 40500 or older numbers them its own way). The trees are owned here until
// the cursor that installs the fields takes them (Release).
struct TRemoteResultFields {
    std::vector<TFieldDefinition> Fields;
    std::vector<std::vector<uint8_t>> PackedExpressions;
    std::vector<std::unique_ptr<TExpTreeHolder>> Expressions;
};

struct TRemoteTextIndexParams {
    bool HasStopWords = true;  // false: no list given (packed as count -1)
    std::vector<std::string> StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
};

// What the cursor does for the server's callbacks; the defaults answer as a
// cursor without the callback would.
class TRemoteCursorCallbacks {
public:
    virtual ~TRemoteCursorCallbacks() = default;
    // A callback filter's verdict; false when the cursor has none.
    virtual bool FilterRecord(int32_t recordSize, const uint8_t* record, int32_t recordNumber) {
        (void)recordSize, (void)record, (void)recordNumber;
        return false;
    }
    virtual void DoProgress(uint16_t percentDone) { (void)percentDone; }
    virtual void DoSteppedProgress(const std::string& step, uint16_t percentDone) { (void)step, (void)percentDone; }
    virtual void DoLog(const std::string& line) { (void)line; }
    virtual void DoDataLost(uint8_t cause, const std::string& context, bool& doContinue, bool& stopAsking) {
        (void)cause, (void)context, (void)doContinue, (void)stopAsking;
    }
    // The response (0 fail, 1 abort, 2 retry) to a failed cached update.
    virtual uint8_t CacheError(const uint8_t* record, const uint8_t* oldRecord, int32_t recordNumber,
                               uint8_t updateType, bool retrying, const std::exception& error) {
        (void)record, (void)oldRecord, (void)recordNumber, (void)updateType, (void)retrying, (void)error;
        return 0;
    }
};

// The flags of a remote repair.
struct TRemoteRepairFlags {
    bool VerifyOnly = false, FixBlobSignatures = false, SendProgress = false, SendLog = false,
         ForceIndexRebuild = false;
};

// The parameters of a remote table creation; definitions are the 768-byte
// images of the field and index definitions.
struct TRemoteCreateTable {
    std::string TableName;
    bool Temporary = false;
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0, UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password, Description;
    int32_t IndexPageSize = 0, BlobBlockSize = 0;
    uint32_t LastAutoIncValue = 0;
    TRemoteTextIndexParams TextIndex;
    bool Overwrite = false;
    std::vector<std::vector<uint8_t>> FieldDefinitions;
    std::vector<std::vector<uint8_t>> IndexDefinitions;  // the primary and the secondary ones
    std::vector<uint8_t> TextIndexDefinition;
};

// A record as a record request's reply carries it.
struct TRemoteRecord {
    uint16_t ResultCode = 0;
    TRemoteCursorInfo Cursor;
    std::vector<uint8_t> Record;
    // CloneCurrentRecord: the contents of each BLOB field that is not NULL, in field order.
    std::vector<std::vector<uint8_t>> Blobs;
};

// An opened BLOB: the record (its field naming the server's BLOB) and the contents.
struct TRemoteBlob {
    std::vector<uint8_t> Record;
    std::vector<uint8_t> Contents;
};

// The settings of a remote text import or export; definitions are 768-byte images.
struct TRemoteTextExchange {
    std::string FileName;
    char Delimiter = ',';
    std::vector<std::vector<uint8_t>> FieldDefinitions;
    std::string DateFormat, TimeFormat;
    char DecimalSeparator = '.';
    bool Headers = false;
    bool SendProgress = false;
};

// A changed BLOB sent with a record write: the server's buffer and its new contents.
struct TRemoteBlobChange {
    int32_t RemoteID = 0;
    bool EngineAllocated = false;
    std::vector<uint8_t> Contents;
};

// A block of records as a block read's reply carries it.
struct TRemoteRecordBlock {
    uint16_t ResultCode = 0;
    TRemoteCursorInfo Cursor;
    int32_t Count = 0;
    std::vector<uint8_t> Records;    // Count record images
    std::vector<uint8_t> Bookmarks;  // Count bookmarks
};

// What a block write or delete answers.
struct TRemoteBlockWrite {
    TRemoteCursorInfo Cursor;
    int32_t Count = 0;
    std::vector<uint8_t> Records;
    std::vector<uint8_t> Bookmark;
};

// A found flag with the position and, when asked for, the record.
struct TRemoteFound {
    bool Found = false;
    TRemoteCursorInfo Cursor;
    std::vector<uint8_t> Record;
};

class TRemoteCursor {
public:
    // recordSize and bookmarkSize: the widths of the cursor's records and
    // bookmarks; the bookmark width then follows the bookmarks the server's
    // cursor information carries (its current index's), within the widest key.
    TRemoteCursor(TRemoteConnection& connection, TRemoteCursorCallbacks& callbacks, int32_t recordSize,
                  uint16_t bookmarkSize);
    // A SELECT's result cursor, which the server's statement made and names
    // by result.RemoteID: it is read and written as any other, but never
    // opened, closed or freed from here (its statement's free takes it).
    TRemoteCursor(TRemoteConnection& connection, TRemoteCursorCallbacks& callbacks,
                  const TRemoteResultSetInfo& result, int32_t recordSize, uint16_t bookmarkSize);

    bool IsResultSet() const { return FResultSet; }
    TRemoteConnection& Connection() const { return FConnection; }
    uint32_t RemoteID() const { return FRemoteID; }
    void SetRemoteID(uint32_t value) { FRemoteID = value; }
    void SetSizes(int32_t recordSize, uint16_t bookmarkSize) { FRecordSize = recordSize; FBookmarkSize = bookmarkSize; }
    // The header of the last request sent, not counting the lock, BLOB, filter and callback requests.
    const TRequestHeader& LastRequestHeader() const { return FLastRequestHeader; }
    uint16_t GetLastRequestCode() const { return FLastRequestHeader.Code; }

    // The request bracket: Begin enters the lock, makes sure of the
    // connection, sets the code and begins packing; Finish sends, serves the
    // callbacks and raises the server's error.
    void Begin(uint16_t code);
    void Finish();
    void ReceiveWithCallbacks();

    // Unpacking from the session's reply.
    TRemoteCursorInfo UnpackCursorInfo();
    TRemoteVariableTableInfo UnpackVariableTableInfo();
    TRemoteResultSetInfo UnpackResultSetInfo();
    uint8_t UnpackIndexPos();
    // The cursor information, then the index position.
    TRemoteCursorInfo UnpackResultSetCursorInfo(uint8_t& indexPos);
    // The field count, each definition and a calculated field's packed
    // expression; counts and sizes are held against the reply first.
    TRemoteResultFields UnpackResultSetFields();
    TRemoteTextIndexParams UnpackTextIndexParams();
    void PackTextIndexParams(const TRemoteTextIndexParams& params);

    // A local copy of the reply, for reading after the request ended.
    void SaveLocalReply();
    uint32_t LocalUnpack(void* buffer, uint32_t capacity);
    uint32_t LocalSkipUnpack();
    int32_t GetLocalUnpackRemaining() const { return int32_t(FLocalReader.Remaining()); }
    TRemoteCursorInfo LocalUnpackCursorInfo();
    const TReplyHeader& LocalReplyHeader() const { return FLocalReplyHeader; }

    // The cursor's table operations.
    uint32_t CreateCursor(uint32_t dataDirectoryRemoteID);
    // readStaticInfo reads the table's static information when the server sends it.
    TRemoteCursorInfo OpenCursor(const std::string& tableName, bool exclusive, bool readOnly, bool withStaticInfo,
                                 const std::function<void(TRemoteConnection&)>& readStaticInfo, uint8_t& indexPos);
    void CloseCursor();
    void FreeCursor();
    TRemoteCursorInfo Refresh(const std::vector<uint8_t>& bookmark, bool bof, bool eof);
    // The 512-byte data header and the table's password text.
    std::vector<uint8_t> GetDataHeader(const std::string& tableName, std::string& password);
    void CreateTable(const TRemoteCreateTable& table);
    // A new structure for the named table (the temporary and overwrite settings are not sent).
    void AlterTable(const TRemoteCreateTable& table, bool suppressBackups, bool sendProgress, bool sendDataLost);
    uint8_t RepairTable(const std::string& tableName, const TRemoteRepairFlags& flags);
    void UpgradeTable(const std::string& tableName, bool sendProgress, bool sendLog);
    TRemoteCursorInfo EmptyTable();
    void DeleteTable(const std::string& tableName);
    void RenameTable(const std::string& tableName, const std::string& newTableName);
    int32_t OptimizeTable(const std::string& tableName, const std::string& indexName, bool suppressBackups,
                          bool sendProgress);
    TRemoteCursorInfo CopyTable(const std::string& newDirectoryName, const std::string& newTableName,
                                bool copyIndexes, bool sendProgress, bool copyData);
    TRemoteTextIndexParams GetTextIndexParams();

    // Records and positions (RemoteCursorRecords.cpp). The position sent is
    // the cursor's bookmark, BOF and EOF.
    // blobFieldOffsets: where each BLOB field's slot starts in the record;
    // a slot whose has-value byte is set is followed by its size and its bytes.
    TRemoteRecord CloneCurrentRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                     const std::vector<int32_t>& blobFieldOffsets);
    // A range; nullptr for a missing key. A missing end key travels as an
    // empty item, the marker of an open end; a missing begin key as zeros.
    TRemoteCursorInfo SetRange(const std::vector<uint8_t>& bookmark, bool bof, bool eof, const uint8_t* beginKey,
                               int32_t beginFieldCount, const uint8_t* endKey, int32_t endFieldCount,
                               uint16_t keySize);
    TRemoteBlob OpenBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, uint8_t mode,
                         bool usePhysicalFields, bool systemBlob);
    // The filter's remote ID and, for an expression, its optimisation level.
    uint32_t AddExpressionFilter(const std::vector<uint8_t>& packedTree, bool freeTokens, bool useExisting,
                                 bool calculateCosts, uint8_t& optimizeLevel);
    uint32_t AddCallbackFilter(bool useExisting, bool calculateCosts);
    TRemoteCursorInfo ImportTable(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                  const TRemoteTextExchange& exchange);
    TRemoteCursorInfo ExportTable(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                  const TRemoteTextExchange& exchange);

    // Positions and reads (RemoteCursorRequests.cpp). Each position sent is
    // the client's bookmark, BOF and EOF.
    TRemoteCursorInfo SetIndexName(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                   const std::string& indexName);
    TRemoteCursorInfo SetToBegin();
    TRemoteCursorInfo SetToEnd();
    TRemoteCursorInfo SetToRecordNumber(int32_t recordNumber);
    TRemoteCursorInfo SetToCursor(const std::vector<uint8_t>& bookmark, bool bof, bool eof, uint32_t sourceID,
                                  const std::vector<uint8_t>& sourceBookmark, bool sourceBof, bool sourceEof);
    TRemoteRecord GetCurrentRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                   const std::vector<uint8_t>& record, bool lock);
    // Up to count records; the last one's result tells why the reading ended.
    std::vector<TRemoteRecord> GetRecords(bool forward, const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                          int32_t count);
    TRemoteFound SetToBookmark(const std::vector<uint8_t>& bookmark, bool nearSet, bool suppressChangeDetection);
    TRemoteFound Find(const std::vector<uint8_t>& bookmark, bool bof, bool eof, const uint8_t* key,
                      uint16_t keySize, int32_t searchFieldCount, bool softSeek, uint16_t partialLength,
                      bool wantRecord);
    TRemoteFound Locate(const std::vector<uint8_t>& bookmark, bool bof, bool eof, uint16_t fieldCount,
                        const std::array<uint16_t, 128>& fields, const std::vector<uint8_t>& values,
                        bool caseInsensitive, uint16_t lastPartialLength, bool wantRecord);
    TRemoteCursorInfo ResetRange(const std::vector<uint8_t>& bookmark, bool bof, bool eof);
    int64_t TableSize();

    // Writes and locks.
    TRemoteCursorInfo AppendRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                   const std::vector<uint8_t>& record, bool refreshFilter,
                                   const std::vector<TRemoteBlobChange>& blobs);
    TRemoteCursorInfo ModifyRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                   const std::vector<uint8_t>& record, bool unlock, bool refreshFilter,
                                   const std::vector<TRemoteBlobChange>& blobs);
    TRemoteCursorInfo DeleteRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                   const std::vector<uint8_t>& record, bool refreshFilter);
    void CancelRecord();
    void FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                      bool forceBlobHeader);
    void FlushOSBuffers();
    TRemoteCursorInfo LockTable();
    void UnlockTable();
    void UnlockRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof, int32_t recordNumber);
    bool LockSemaphore(int32_t number);
    bool UnlockSemaphore(int32_t number);

    // Streams and indexes.
    TRemoteCursorInfo LoadFromStream(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                     const std::vector<uint8_t>& stream, uint8_t mode, bool sendProgress,
                                     bool sendErrors);
    // The stream, at most maxSize bytes.
    std::vector<uint8_t> SaveToStream(const std::vector<uint8_t>& bookmark, bool bof, bool eof, uint8_t mode,
                                      bool sendProgress, TRemoteCursorInfo& info,
                                      uint32_t maxSize = 0x7FFFFFFF);
    TRemoteCursorInfo AddIndex(bool primary, const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                               const std::vector<uint8_t>& indexDefinition, bool sendProgress, bool sendDataLost);
    TRemoteCursorInfo DeleteIndex(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                  const std::string& indexName);
    TRemoteCursorInfo DeleteAllIndexes(const std::vector<uint8_t>& bookmark, bool bof, bool eof);

    // BLOBs of a record image the client holds.
    void FreeBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, bool usePhysicalFields);
    void FreeAllBlobs(bool forceFree);
    std::vector<uint8_t> GetBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, int32_t offset,
                                 int32_t count, bool usePhysicalFields);
    std::vector<uint8_t> PutBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, int32_t offset,
                                 const std::vector<uint8_t>& data, bool usePhysicalFields);
    std::vector<uint8_t> TruncateBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, int32_t newSize,
                                      bool usePhysicalFields);
    int32_t GetBlobSize(uint16_t fieldNum, const std::vector<uint8_t>& record, bool usePhysicalFields);

    // Filters by the handle the server gave.
    TRemoteCursorInfo DropFilter(const std::vector<uint8_t>& bookmark, bool bof, bool eof, uint32_t filterID);
    // executionTime: the server's time for the activation.
    TRemoteCursorInfo ActivateFilter(const std::vector<uint8_t>& bookmark, bool bof, bool eof, uint32_t filterID,
                                     double& executionTime);
    TRemoteCursorInfo DeactivateFilter(const std::vector<uint8_t>& bookmark, bool bof, bool eof, uint32_t filterID);

    // Record blocks: code 1290 first, 1270 next, 1280 prior, 1300 last, 1310
    // from an offset, 1320 from a bookmark; at most count records come back.
    TRemoteRecordBlock ReadRecordBlock(uint16_t code, int32_t count, int32_t readOffset = 0,
                                       const std::vector<uint8_t>& bookmark = {}, bool resetPosition = false);
    TRemoteRecordBlock RefreshRecordBlock(int32_t count, const std::vector<uint8_t>& records,
                                          const std::vector<uint8_t>& bookmarks);
    // fieldValues: per field in order its item (a null flag and the value; a
    // BLOB field's 9-byte entry followed by its data item).
    TRemoteBlockWrite WriteRecordBlock(bool update, const std::vector<uint8_t>& record,
                                       const std::vector<uint8_t>& bookmark,
                                       const std::vector<std::vector<uint8_t>>& fieldValues);
    TRemoteBlockWrite DeleteRecordBlock(int32_t count, const std::vector<uint8_t>& records,
                                        const std::vector<uint8_t>& bookmarks);

private:
    // Requests of a common shape: the position (or only the ID) sent and the
    // cursor information back; a found flag, the position and, when asked
    // for, the record back; a filter's ID after the position.
    TRemoteCursorInfo PositionOnly(uint16_t code, const std::vector<uint8_t>& bookmark, bool bof, bool eof);
    TRemoteCursorInfo CursorOnly(uint16_t code);
    TRemoteFound UnpackFound(bool wantRecord);
    TRemoteCursorInfo FilterRequest(uint16_t code, const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                    uint32_t filterID, double* executionTime);
    bool Semaphore(uint16_t code, int32_t number);
    // The ID, the field's number and the record of a BLOB request.
    void PackBlobField(uint16_t fieldNum, const std::vector<uint8_t>& record);
    TRemoteRecord UnpackRecord();
    std::vector<uint8_t> UnpackRecordImage();
    // The cursor state as this side keeps it; the bookmark width becomes the cursor's.
    TRemoteCursorInfo CursorInfoFrom(TCursorState&& state);
    void ServeCallback(uint16_t callbackType);
    static bool TracksLastRequest(uint16_t code);
    void Simple(uint16_t code, const std::vector<std::string>& texts);
    void PackPosition(const std::vector<uint8_t>& bookmark, bool bof, bool eof);
    TRemoteCursorInfo TextExchange(uint16_t code, const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                   const TRemoteTextExchange& exchange);

    TRemoteConnection& FConnection;
    TRemoteCursorCallbacks& FCallbacks;
    int32_t FRecordSize;
    uint16_t FBookmarkSize;
    uint32_t FRemoteID = 0;
    bool FResultSet = false;
    TRequestHeader FLastRequestHeader{};
    std::vector<uint8_t> FLocalReceiveBuffer;
    TReplyHeader FLocalReplyHeader{};
    TItemReader FLocalReader;
};

}  // namespace quarry

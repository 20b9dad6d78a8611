#pragma once
// TCursorRequests: the main port's requests on a session's cursors: cursors
// made, opened, moved and freed, records read and written one by one and in
// blocks, find, locate, ranges and locks (ServerCursorRequests.cpp,
// ServerRecordRequests.cpp); tables created, altered, repaired, copied,
// streamed and their indexes (ServerMaintenanceRequests.cpp); BLOBs and
// filters (ServerBlobFilterRequests.cpp).
//
// A cursor is named by the handle the session's cursor table gave it; a
// handle that is not in this session's table raises 11308, and so does a
// cursor that is not open for a request that needs its table. A request that
// needs a database right tests it right after the cursor is resolved, before
// anything is read on or changes (11288). Every item is read through the
// request's bounded reader (15002 for an item that passes the block or is
// longer than its destination); counts of structure items and record blocks
// are checked against what the engine can hold before anything is allocated.
//
// One object per request, on the connection's thread; the session is locked
// by the dispatch for the request's length.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/locales/CharSet.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/server/ConfigurationData.h"

namespace quarry {
class TDataCursor;
class TDataDirectory;
}  // namespace quarry

namespace quarry::server {

class TServerThread;
class TServerSession;
class TRequestItems;

class TCursorRequests {
public:
    TCursorRequests(TServerThread& thread, TServerSession& session) : FThread(thread), FSession(session) {}
    // Takes off the report callbacks the request put on its cursor.
    ~TCursorRequests();
    TCursorRequests(const TCursorRequests&) = delete;
    TCursorRequests& operator=(const TCursorRequests&) = delete;
    // The request being served, and whether it works on an open table only
    // (the main port's handler table says which, ServerHandlers.cpp).
    void Begin(uint16_t requestCode, bool needsOpen);

private:
    friend class TServerThread;  // its handler table calls the handlers below
    TRequestItems& Items();
    // 11308: the request names nothing of this session, or does not fit.
    [[noreturn]] void Invalid();
    // The cursor the next item names (11308 when the session has none of that
    // handle). A SELECT's result cursor is named for the requests that need an
    // open table and for the data header; its statement owns its life.
    TDataCursor& Cursor();
    // ... and the session's right on its database (a TDatabaseRight) tested.
    TDataCursor& Cursor(TDatabaseRight right);
    // Reads the client position (bookmark, BOF, EOF) and puts the cursor back there.
    void Position(TDataCursor& cursor);
    std::vector<uint8_t> Bookmark(TDataCursor& cursor);
    // A record image: exactly the cursor's record size.
    std::vector<uint8_t> Record(TDataCursor& cursor);
    void PackState(TDataCursor& cursor);
    void PackTableInfo(TDataCursor& cursor);
    void PackRecord(TDataCursor& cursor, const std::vector<uint8_t>& record);
    // A record read's reply: the result, the cursor state and the record.
    void PackRecordReply(TDataCursor& cursor, uint16_t result, const std::vector<uint8_t>& record);
    // A search's reply: whether it found, the cursor state, the record when asked for.
    void PackFoundReply(TDataCursor& cursor, bool found, bool wantRecord, const std::vector<uint8_t>& record);
    void Empty();
    void State(TDataCursor& cursor);

    // Cursors, positions and reads (ServerCursorRequests.cpp).
    void CreateCursor();
    void OpenCursor();
    void CloseCursor();
    void FreeCursor();
    void GetDataHeader();
    void TableSize();
    void SetIndexName();
    void Move(uint16_t requestCode);
    void SetToCursor();
    void GetCurrentRecord();
    void CloneCurrentRecord();
    void GetRecords(bool forward);
    void SetToBookmark();
    void Find();
    void Locate();
    void SetRange();
    void ResetRange();
    void Refresh();

    // Writes, locks and record blocks (ServerRecordRequests.cpp).
    void UnpackBlobBuffers(TDataCursor& cursor, std::vector<uint8_t>& record);
    void AppendRecord();
    void ModifyRecord();
    void DeleteRecord();
    void CancelRecord();
    void FlushBuffers();
    void FlushOSBuffers();
    void LockTable();
    void UnlockTable();
    void UnlockRecord();
    void Semaphore(bool lock);
    void ReadRecordBlock(uint16_t requestCode);
    void RefreshRecordBlock();
    void WriteRecordBlock(bool update);
    void DeleteRecordBlock();

    // Table maintenance (ServerMaintenanceRequests.cpp).
    struct TTextParams {
        bool HasStopWords = false;
        std::vector<std::string> StopWords;
        TCharSet SpaceChars{};
        TCharSet IncludeChars{};
    };
    struct TStructure {
        std::vector<TFieldDefinition> Fields;
        uint8_t SecondaryCount = 0;
        std::array<TIndexDefinition, 32> Indexes{};
    };
    TTextParams UnpackTextParams();
    // Field count, fields, index count, indexes 0 to that count, the full-text
    // index; counts the engine cannot hold are refused before any is read.
    TStructure UnpackStructure();
    std::vector<TFieldDefinition> UnpackFieldList();
    // What a client names on the server: a file of the cursor's database
    // folder (import, export), a database of the configuration (copy). Anything
    // else is refused (11288, 11294) before anything is touched.
    [[noreturn]] void Refuse(TDataCursor& cursor, const std::string& message);
    std::string ConfinedFile(TDataCursor& cursor, const std::string& fileName);
    std::string CopyTarget(TDataCursor& cursor, const std::string& databaseName);
    // The cursor takes the request's table name, exclusive and not read-only.
    void NamedTable(TDataCursor& cursor);
    void CreateTable();
    void AlterTable();
    void RepairTable();
    void UpgradeTable();
    void EmptyTable();
    void DeleteTable();
    void RenameTable();
    void OptimizeTable();
    void CopyTable();
    void TextExchange(bool import);
    void LoadFromStream();
    void SaveToStream();
    void AddIndex(bool primary);
    void DeleteIndex();
    void DeleteAllIndexes();
    void TextIndexParams();

    // BLOBs and filters (ServerBlobFilterRequests.cpp).
    void OpenBlob();
    void FreeBlob();
    void FreeAllBlobs();
    void GetBlob();
    void PutBlob();
    // 10029 (invalid BLOB length) for a write or a size that would
    // grow the BLOB by more than one request can carry.
    void GrowthFits(TDataCursor& cursor, uint16_t fieldNum, const std::vector<uint8_t>& record, bool physical,
                    int64_t newEnd);
    void TruncateBlob();
    void GetBlobSize();
    void AddExpressionFilter();
    void AddCallbackFilter();
    void FilterByHandle(uint16_t requestCode);

    // The cursor whose report callbacks this request installs: they live for
    // the request only, so none is left naming a connection that a reconnect
    // replaced.
    TDataCursor& Reporting(TDataCursor& cursor);
    TDataCursor* FReportingCursor = nullptr;

    // The cursor's callbacks that report to the client while an operation runs
    // (client data: the connection; for the filter callback, which outlives
    // the request, the session, whose connection is asked).
    static bool ProgressCallback(void* clientData, uint16_t percentDone);
    static bool SteppedProgressCallback(void* clientData, const std::string& step, uint16_t percentDone);
    static bool LogCallback(void* clientData, const std::string& line);
    static bool DataLostCallback(void* clientData, uint8_t cause, const std::string& context, bool& doContinue,
                                 bool& stopAsking);
    static bool FilterCallback(void* clientData, uint16_t recordSize, const uint8_t* record, int32_t recordNumber);
    static bool CacheErrorCallback(void* clientData, int32_t recordNumber, uint16_t recordSize,
                                   const uint8_t* record, const uint8_t* oldRecord, const std::exception& e,
                                   uint8_t operationType, bool retrying, uint8_t& response);

    TServerThread& FThread;
    TServerSession& FSession;
    bool FNeedsOpen = true;  // the request works on an open table (11308 for a cursor that is not open)
    uint16_t FRequestCode = 0;
};

}  // namespace quarry::server

// The cursor requests: dispatch, cursors made and opened, positions and reads.
#include "engine/server/ServerCursorRequests.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerCursor.h"
#include "engine/server/ServerStatement.h"
#include "engine/server/ServerThread.h"

namespace quarry::server {

bool TCursorRequests::Serve(uint16_t code) {
    FRequestCode = code;
    // Only the requests that open, close or free a cursor, or work on a table
    // by name, take a cursor that is not open; the others need the open table.
    switch (code) {
        case 150: case 160: case 170: case 440: case 470: case 480: case 490: case 500: case 520: case 530:
        case 540:
            FNeedsOpen = false;
            break;
        default:
            FNeedsOpen = true;
            break;
    }
    switch (code) {
        case 140: CreateCursor(); return true;
        case 150: OpenCursor(); return true;
        case 160: CloseCursor(); return true;
        case 170: FreeCursor(); return true;
        case 180: SetIndexName(); return true;
        case 190: case 200: case 210: Move(code); return true;
        case 220: SetToCursor(); return true;
        case 230: GetCurrentRecord(); return true;
        case 240: CloneCurrentRecord(); return true;
        case 250: GetRecords(true); return true;
        case 260: GetRecords(false); return true;
        case 270: AppendRecord(); return true;
        case 280: ModifyRecord(); return true;
        case 290: DeleteRecord(); return true;
        case 300: CancelRecord(); return true;
        case 310: FlushBuffers(); return true;
        case 320: FlushOSBuffers(); return true;
        case 330: Refresh(); return true;
        case 340: SetToBookmark(); return true;
        case 350: Find(); return true;
        case 360: Locate(); return true;
        case 370: SetRange(); return true;
        case 380: ResetRange(); return true;
        case 390: LockTable(); return true;
        case 400: UnlockTable(); return true;
        case 410: UnlockRecord(); return true;
        case 420: Semaphore(true); return true;
        case 430: Semaphore(false); return true;
        case 440: GetDataHeader(); return true;
        case 451: TableSize(); return true;
        case 470: CreateTable(); return true;
        case 480: AlterTable(); return true;
        case 490: RepairTable(); return true;
        case 500: UpgradeTable(); return true;
        case 510: EmptyTable(); return true;
        case 520: DeleteTable(); return true;
        case 530: RenameTable(); return true;
        case 540: OptimizeTable(); return true;
        case 550: CopyTable(); return true;
        case 560: TextExchange(true); return true;
        case 570: TextExchange(false); return true;
        case 580: LoadFromStream(); return true;
        case 590: SaveToStream(); return true;
        case 600: AddIndex(true); return true;
        case 610: AddIndex(false); return true;
        case 620: DeleteIndex(); return true;
        case 630: DeleteAllIndexes(); return true;
        case 640: OpenBlob(); return true;
        case 650: FreeBlob(); return true;
        case 660: FreeAllBlobs(); return true;
        case 670: GetBlob(); return true;
        case 680: PutBlob(); return true;
        case 690: TruncateBlob(); return true;
        case 700: GetBlobSize(); return true;
        case 710: TextIndexParams(); return true;
        case 720: AddExpressionFilter(); return true;
        case 730: AddCallbackFilter(); return true;
        case 740: case 750: case 760: FilterByHandle(code); return true;
        case 1270: case 1280: case 1290: case 1300: case 1310: case 1320: ReadRecordBlock(code); return true;
        case 1330: RefreshRecordBlock(); return true;
        case 1340: WriteRecordBlock(false); return true;
        case 1350: WriteRecordBlock(true); return true;
        case 1360: DeleteRecordBlock(); return true;
        default: return false;
    }
}

// ---- helpers ------------------------------------------------------------------

TCursorRequests::~TCursorRequests() {
    if (!FReportingCursor) return;
    FReportingCursor->SetProgressCallback(nullptr, nullptr);
    FReportingCursor->SetDataLostCallback(nullptr, nullptr);
    FReportingCursor->SetSteppedProgressCallback(nullptr, nullptr);
    FReportingCursor->SetLogCallback(nullptr, nullptr);
    FReportingCursor->SetCacheErrorCallback(nullptr, nullptr);
}

TDataCursor& TCursorRequests::Reporting(TDataCursor& cursor) {
    FReportingCursor = &cursor;
    return cursor;
}

TRequestItems& TCursorRequests::Items() { return FThread.Items(); }

void TCursorRequests::Invalid() {
    TErrorContext context;
    context.RemoteName = FThread.Server().Name();
    FThread.Server().Engine().RaiseError(QUARRY_REMOTEINVREQUEST, context);
}

TDataCursor& TCursorRequests::Cursor() {
    const int32_t handle = Items().Value<int32_t>();
    THandleObject* entry = FSession.FindDataCursor(handle);
    TDataCursor* cursor = dynamic_cast<TServerCursor*>(entry);
    if (!cursor) {
        // A SELECT's result cursor is read and written like any other, but its
        // statement opens, closes and frees it: a request that would reopen,
        // rename or free it under the statement is refused.
        auto* result = dynamic_cast<TServerResultCursor*>(entry);
        if (result && (FNeedsOpen || FRequestCode == 440)) cursor = &result->Cursor();
    }
    if (!cursor || (FNeedsOpen && !cursor->IsOpen())) Invalid();
    return *cursor;
}

TDataCursor& TCursorRequests::Cursor(TDatabaseRight right) {
    TDataCursor& cursor = Cursor();
    FSession.CheckRight(cursor.DataDirectory(), uint8_t(__builtin_ctz(uint32_t(right))));
    return cursor;
}

std::vector<uint8_t> TCursorRequests::Bookmark(TDataCursor& cursor) {
    std::vector<uint8_t> bookmark(std::max<size_t>(MaxKeyBufferSize, 4), 0);
    Items().Unpack(bookmark.data(), uint32_t(std::max<uint16_t>(cursor.BookmarkSize(), 4)));
    return bookmark;
}

void TCursorRequests::Position(TDataCursor& cursor) {
    const std::vector<uint8_t> bookmark = Bookmark(cursor);
    const bool bof = Items().Bool();
    const bool eof = Items().Bool();
    if (cursor.IsOpen()) cursor.VerifyBookmarkPosition(bookmark.data(), bof, eof);
}

std::vector<uint8_t> TCursorRequests::Record(TDataCursor& cursor) {
    std::vector<uint8_t> record(size_t(std::max(cursor.RecordSize(), 0)), 0);
    Items().Unpack(record.data(), uint32_t(record.size()));
    return record;
}

void TCursorRequests::PackState(TDataCursor& cursor) { FThread.PackCursorState(cursor); }

void TCursorRequests::PackTableInfo(TDataCursor& cursor) { FThread.PackTableInfo(cursor); }

void TCursorRequests::PackRecord(TDataCursor& cursor, const std::vector<uint8_t>& record) {
    FThread.Pack(record.data(), uint32_t(std::min<size_t>(record.size(), size_t(std::max(cursor.RecordSize(), 0)))));
}

void TCursorRequests::Empty() {
    FThread.BeginPack();
    FThread.EndPack();
}

void TCursorRequests::State(TDataCursor& cursor) {
    FThread.BeginPack();
    PackState(cursor);
    FThread.EndPack();
}

// ---- cursors ------------------------------------------------------------------

void TCursorRequests::CreateCursor() {
    const int32_t handle = Items().Value<int32_t>();
    auto* database = dynamic_cast<TDataDirectory*>(FSession.DataSession().DataDirectories().FindObject(handle));
    if (!database) Invalid();
    // The database owns the cursor (its close frees it); the session's table only names it.
    auto* cursor = new TServerCursor(*database, FSession);
    try {
        FSession.AddDataCursor(*cursor);
    } catch (...) {
        delete cursor;
        throw;
    }
    FThread.BeginPack();
    FThread.PackValue<uint32_t>(uint32_t(cursor->Handle()));
    FThread.EndPack();
}

void TCursorRequests::OpenCursor() {
    TDataCursor& cursor = Cursor(drRead);
    const std::string tableName = Items().UnpackString(255);
    const bool exclusive = Items().Bool();
    const bool readOnly = Items().Bool();
    cursor.SetTableName(tableName);
    cursor.SetExclusive(exclusive);
    cursor.SetReadOnly(readOnly);
    cursor.OpenCursor();
    FThread.BeginPack();
    if (cursor.DataTable()->ClientUseCount() == 1) PackTableInfo(cursor);
    PackState(cursor);
    FThread.PackValue<uint8_t>(cursor.IndexPos());
    FThread.EndPack();
}

void TCursorRequests::CloseCursor() {
    TDataCursor& cursor = Cursor();
    cursor.CloseCursor(true);
    Empty();
}

void TCursorRequests::FreeCursor() {
    TDataCursor& cursor = Cursor();
    delete &cursor;  // leaves the session's table and its database's list
    Empty();
}

void TCursorRequests::GetDataHeader() {
    TDataCursor& cursor = Cursor();
    const std::string tableName = Items().UnpackString(255);
    if (!cursor.IsOpen()) cursor.SetTableName(tableName);
    TDataHeader header{};
    std::string password;
    cursor.GetDataHeader(header, password);
    std::fill(password.begin(), password.end(), '\0');
    FThread.BeginPack();
    FThread.Pack(&header, sizeof header);
    FThread.PackString({});  // the table's password is never sent
    FThread.EndPack();
}

void TCursorRequests::TableSize() {
    TDataCursor& cursor = Cursor();
    FThread.BeginPack();
    FThread.PackValue<int64_t>(cursor.GetTableSize());
    FThread.EndPack();
}

// ---- positions ----------------------------------------------------------------

void TCursorRequests::SetIndexName() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    cursor.SetIndexName(Items().UnpackString(255));
    State(cursor);
}

void TCursorRequests::Move(uint16_t code) {
    TDataCursor& cursor = Cursor();
    if (code == 190) cursor.SetToBegin();
    else if (code == 200) cursor.SetToEnd();
    else cursor.SetToRecordNumber(Items().Value<int32_t>());
    State(cursor);
}

void TCursorRequests::SetToCursor() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    TDataCursor& source = Cursor();
    Position(source);
    cursor.SetToDataCursor(source);
    State(cursor);
}

void TCursorRequests::GetCurrentRecord() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    std::vector<uint8_t> record = Record(cursor);
    const bool lock = Items().Bool();
    const uint16_t result = cursor.GetCurrentRecord(record.data(), lock);
    FThread.BeginPack();
    FThread.PackValue<uint16_t>(result);
    PackState(cursor);
    PackRecord(cursor, record);
    FThread.EndPack();
}

void TCursorRequests::CloneCurrentRecord() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    std::vector<uint8_t> record(size_t(std::max(cursor.RecordSize(), 0)), 0);
    const uint16_t result = cursor.CloneCurrentRecord(record.data());
    FThread.BeginPack();
    FThread.PackValue<uint16_t>(result);
    PackState(cursor);
    PackRecord(cursor, record);
    // One size and one contents item per BLOB field of the image that holds a value.
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TFieldDefinition& field = cursor.GetFieldDefinitionByPos(pos);
        if (field.DataType != ftBlob || field.Offset >= record.size() || record[field.Offset] == 0) continue;
        int32_t size = 0;
        cursor.GetBlobSize(field.FieldNum, record.data(), size, false);
        std::vector<uint8_t> contents(size_t(std::max(size, 0)));
        int32_t got = 0;
        if (size > 0) cursor.GetBlob(field.FieldNum, record.data(), 0, contents.data(), size, got, false);
        FThread.PackValue<uint32_t>(uint32_t(got));
        FThread.Pack(contents.data(), uint32_t(got));
    }
    FThread.EndPack();
}

void TCursorRequests::GetRecords(bool forward) {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    const int32_t count = Items().Value<int32_t>();
    // The client will stand on the first record it gets while this cursor stands
    // on the last: its next position puts this one back.
    if (count > 1) cursor.SetServerSynched(false);
    FThread.BeginPack();
    std::vector<uint8_t> record(size_t(std::max(cursor.RecordSize(), 0)));
    for (int32_t i = 0; i < std::max(count, 1); ++i) {
        std::fill(record.begin(), record.end(), 0);
        const uint16_t result = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
        FThread.PackValue<uint16_t>(result);
        PackState(cursor);
        PackRecord(cursor, record);
        if (result != 0) break;
    }
    FThread.EndPack();
}

void TCursorRequests::Refresh() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    cursor.ForceRefresh();
    State(cursor);
}

void TCursorRequests::SetToBookmark() {
    TDataCursor& cursor = Cursor();
    const std::vector<uint8_t> bookmark = Bookmark(cursor);
    const bool nearSet = Items().Bool();
    const bool suppress = Items().Bool();
    const bool found = cursor.SetToBookmark(bookmark.data(), nearSet, suppress);
    FThread.BeginPack();
    FThread.PackBool(found);
    PackState(cursor);
    FThread.EndPack();
}

void TCursorRequests::Find() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    Items().Unpack(key.data(), uint32_t(key.size()));
    const int32_t fieldCount = Items().Value<int32_t>();
    const bool softSeek = Items().Bool();
    const uint16_t partialLength = Items().Value<uint16_t>();
    const bool wantRecord = Items().Bool();
    std::vector<uint8_t> record(size_t(std::max(cursor.RecordSize(), 0)), 0);
    const bool found =
        cursor.Find(true, key.data(), fieldCount, softSeek, partialLength, wantRecord ? record.data() : nullptr);
    FThread.BeginPack();
    FThread.PackBool(found);
    PackState(cursor);
    if (wantRecord) PackRecord(cursor, record);
    FThread.EndPack();
}

void TCursorRequests::Locate() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    const uint16_t fieldCount = Items().Value<uint16_t>();
    std::array<uint16_t, 128> fields{};
    Items().Unpack(fields.data(), uint32_t(sizeof fields));
    if (fieldCount > fields.size()) Invalid();
    std::vector<uint8_t> values = Record(cursor);
    const bool caseInsensitive = Items().Bool();
    const uint16_t partialLength = Items().Value<uint16_t>();
    const bool wantRecord = Items().Bool();
    std::vector<uint8_t> record(values.size(), 0);
    const bool found = cursor.Locate(fieldCount, fields, values.data(), caseInsensitive, partialLength,
                                     wantRecord ? record.data() : nullptr);
    FThread.BeginPack();
    FThread.PackBool(found);
    PackState(cursor);
    if (wantRecord) PackRecord(cursor, record);
    FThread.EndPack();
}

void TCursorRequests::SetRange() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    std::vector<uint8_t> beginKey(MaxKeyBufferSize, 0), endKey(MaxKeyBufferSize, 0);
    Items().Unpack(beginKey.data(), uint32_t(beginKey.size()));
    const int32_t beginCount = Items().Value<int32_t>();
    // An empty end key is the marker of a range open at its end.
    const bool hasEnd = Items().Unpack(endKey.data(), uint32_t(endKey.size())) > 0;
    const int32_t endCount = Items().Value<int32_t>();
    cursor.SetRange(true, beginKey.data(), beginCount, hasEnd ? endKey.data() : nullptr, endCount);
    State(cursor);
}

void TCursorRequests::ResetRange() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    cursor.ResetRange();
    State(cursor);
}

}  // namespace quarry::server

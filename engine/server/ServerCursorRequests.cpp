// The cursor requests: cursors made and opened, positions and reads.
#include "engine/server/ServerCursorRequests.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteCursorMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerCursor.h"
#include "engine/server/ServerStatement.h"
#include "engine/server/ServerThread.h"

namespace quarry::server {

// Must run before a request is handled: Cursor() reads both values to decide which handles it
// accepts and whether a closed cursor is refused.
void TCursorRequests::Begin(uint16_t requestCode, bool needsOpen) {
    FRequestCode = requestCode;
    FNeedsOpen = needsOpen;
}

// ---- helpers ------------------------------------------------------------------

TCursorRequests::~TCursorRequests() {
    // Only a cursor registered through Reporting() has callbacks to take off. It can outlive this
    // object, so it must not keep callbacks set for this request.
    if (!FReportingCursor) return;
    FReportingCursor->SetProgressCallback(nullptr, nullptr);
    FReportingCursor->SetDataLostCallback(nullptr, nullptr);
    FReportingCursor->SetSteppedProgressCallback(nullptr, nullptr);
    FReportingCursor->SetLogCallback(nullptr, nullptr);
    FReportingCursor->SetCacheErrorCallback(nullptr, nullptr);
}

// Remembers one cursor for the destructor to clean up; a second call replaces the first. The
// cursor must still exist when this object is destroyed, so one that the request frees must not be
// registered here.
TDataCursor& TCursorRequests::Reporting(TDataCursor& cursor) {
    FReportingCursor = &cursor;
    return cursor;
}

TRequestItems& TCursorRequests::Items() { return FThread.Items(); }

// Raises the invalid-request error under the server's name. Callers go on to use the pointer or
// count they have just rejected, so they rely on control not coming back from here.
void TCursorRequests::Invalid() {
    TErrorContext context;
    context.RemoteName = FThread.Server().Name();
    FThread.Server().Engine().RaiseError(QUARRY_REMOTEINVREQUEST, context);
}

// Takes the next request item as a cursor handle, so it has to be called exactly where the handle
// stands among the items. A handle that names no usable cursor ends in Invalid().
TDataCursor& TCursorRequests::Cursor() {
    const int32_t handle = Items().Value<int32_t>();
    THandleObject* entry = FSession.FindDataCursor(handle);
    TDataCursor* cursor = dynamic_cast<TServerCursor*>(entry);
    if (!cursor) {
        // A SELECT's result cursor is read and written like any other, but its
        // statement opens, closes and frees it: a request that would reopen,
        // rename or free it under the statement is refused.
        auto* result = dynamic_cast<TServerResultCursor*>(entry);
        // For any other request that accepts a closed cursor, the pointer stays null and the check
        // below refuses the handle.
        if (result && (FNeedsOpen || FRequestCode == REQUEST_GETDATAHEADER)) cursor = &result->Cursor();
    }
    if (!cursor || (FNeedsOpen && !cursor->IsOpen())) Invalid();
    return *cursor;
}

// Also checks that the session holds one right on the cursor's database, before the caller reads
// further items or touches the table.
TDataCursor& TCursorRequests::Cursor(TDatabaseRight right) {
    TDataCursor& cursor = Cursor();
    // CheckRight is given a bit number, not a mask: a right of value 8 becomes 3. The argument
    // must have a bit set, since __builtin_ctz is undefined for zero; with several bits only the
    // lowest would be checked.
    FSession.CheckRight(cursor.DataDirectory(), uint8_t(__builtin_ctz(uint32_t(right))));
    return cursor;
}

// The buffer has MaxKeyBufferSize bytes, zero-filled, however short the cursor's bookmark is. At
// least 4 bytes are asked for, the same minimum the cursor state block uses: a bookmark size of 2
// still reads with 4.
std::vector<uint8_t> TCursorRequests::Bookmark(TDataCursor& cursor) {
    std::vector<uint8_t> bookmark(std::max<size_t>(MaxKeyBufferSize, 4), 0);
    Items().Unpack(bookmark.data(), uint32_t(std::max<uint16_t>(cursor.BookmarkSize(), 4)));
    return bookmark;
}

// Brings the server's cursor to where the client says it stands, before the operation itself. The
// items are read even for a closed cursor, because those of the request follow them; only the
// verification is skipped.
void TCursorRequests::Position(TDataCursor& cursor) {
    TCursorPosition position;
    const size_t room = std::max<size_t>(MaxKeyBufferSize, 4);
    position.Bookmark.reserve(room);
    Items().Read(position, uint32_t(std::max<uint16_t>(cursor.BookmarkSize(), 4)));
    // Pads with zeros to the full key buffer size, so the cursor gets a buffer of that length and
    // not just the bytes received.
    position.Bookmark.resize(room, 0);
    if (cursor.IsOpen()) cursor.VerifyBookmarkPosition(position.Bookmark.data(), position.Bof, position.Eof);
}

// The size is clamped at 0 before the cast, as a negative int turned into size_t would ask for an
// enormous buffer.
std::vector<uint8_t> TCursorRequests::Record(TDataCursor& cursor) {
    std::vector<uint8_t> record(size_t(std::max(cursor.RecordSize(), 0)), 0);
    Items().Unpack(record.data(), uint32_t(record.size()));
    return record;
}

void TCursorRequests::PackState(TDataCursor& cursor) { FThread.PackCursorState(cursor); }

void TCursorRequests::PackTableInfo(TDataCursor& cursor) { FThread.PackTableInfo(cursor); }

// Sends the shorter of the buffer and the cursor's present record size: a 120-byte buffer with a
// record size of 100 sends 100 bytes, and a shorter buffer is never read past its end.
void TCursorRequests::PackRecord(TDataCursor& cursor, const std::vector<uint8_t>& record) {
    FThread.Pack(record.data(), uint32_t(std::min<size_t>(record.size(), size_t(std::max(cursor.RecordSize(), 0)))));
}

// The state is taken here, so the cursor operation must already be done. The image goes out
// whatever the result code is.
void TCursorRequests::PackRecordReply(TDataCursor& cursor, uint16_t result, const std::vector<uint8_t>& record) {
    TRecordReply reply;
    reply.ResultCode = result;
    reply.State = FThread.CursorState(cursor);
    reply.Record.assign(record.begin(),
                        record.begin() + std::min<size_t>(record.size(), size_t(std::max(cursor.RecordSize(), 0))));
    FThread.PackMessage(reply);
}

// Without wantRecord the image stays empty and PackMessage is told so; callers may then pass an
// empty record.
void TCursorRequests::PackFoundReply(TDataCursor& cursor, bool found, bool wantRecord,
                                     const std::vector<uint8_t>& record) {
    TFoundReply reply;
    reply.Found = found;
    reply.State = FThread.CursorState(cursor);
    if (wantRecord)
        reply.Record.assign(record.begin(),
                            record.begin() + std::min<size_t>(record.size(), size_t(std::max(cursor.RecordSize(), 0))));
    FThread.PackMessage(reply, wantRecord);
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
    // The first item is a database handle, not a cursor's, so Cursor() does not apply. The cast
    // turns a handle of another kind of object into an invalid request.
    const int32_t handle = Items().Value<int32_t>();
    auto* database = dynamic_cast<TDataDirectory*>(FSession.DataSession().DataDirectories().FindObject(handle));
    if (!database) Invalid();
    // The database owns the cursor (its close frees it); the session's table only names it.
    auto* cursor = new TServerCursor(*database, FSession);
    // If the table does not take the cursor, the client never learns a handle for it, so it is
    // freed at once instead of staying with the database until that closes.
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
    // Name, exclusive and read-only are settings the open works from, so they are set first.
    cursor.SetTableName(tableName);
    cursor.SetExclusive(exclusive);
    cursor.SetReadOnly(readOnly);
    cursor.OpenCursor();
    FThread.BeginPack();
    // The table description goes out only when the count is 1 after this open. With a count of 2
    // the reply holds just the state and the index position, so the client must be ready for both
    // forms.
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
    // The reference is dead from here on; the reply must not pack any state of the cursor.
    delete &cursor;  // leaves the session's table and its database's list
    Empty();
}

void TCursorRequests::GetDataHeader() {
    TDataCursor& cursor = Cursor();
    const std::string tableName = Items().UnpackString(255);
    // An open cursor keeps its own table and the name sent is ignored, though its item was still
    // read.
    if (!cursor.IsOpen()) cursor.SetTableName(tableName);
    TDataHeader header{};
    std::string password;
    cursor.GetDataHeader(header, password);
    // Wipes the local copy of the password; the empty text below keeps its place in the reply.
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
    // Comes before the index changes, because the client's bookmark was made under the old one and
    // its length is taken from the cursor as it stands now.
    Position(cursor);
    cursor.SetIndexName(Items().UnpackString(255));
    State(cursor);
}

// The target is absolute, so no client position is read. Only the record-number form carries a
// further item; any code other than the first two is taken as that form.
void TCursorRequests::Move(uint16_t code) {
    TDataCursor& cursor = Cursor();
    if (code == REQUEST_SETTOBEGIN)
        cursor.SetToBegin();
    else if (code == REQUEST_SETTOEND)
        cursor.SetToEnd();
    else cursor.SetToRecordNumber(Items().Value<int32_t>());
    State(cursor);
}

// Both cursors come as handle followed by position, the target first. The four reads must keep
// this order.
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
    // The client's image is read into the same buffer that the cursor then fills and the reply
    // returns.
    std::vector<uint8_t> record = Record(cursor);
    const bool lock = Items().Bool();
    const uint16_t result = cursor.GetCurrentRecord(record.data(), lock);
    FThread.BeginPack();
    PackRecordReply(cursor, result, record);
    FThread.EndPack();
}

void TCursorRequests::CloneCurrentRecord() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    std::vector<uint8_t> record(size_t(std::max(cursor.RecordSize(), 0)), 0);
    const uint16_t result = cursor.CloneCurrentRecord(record.data());
    FThread.BeginPack();
    PackRecordReply(cursor, result, record);
    // One size and one contents item per BLOB field of the image that holds a value.
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TFieldDefinition& field = cursor.GetFieldDefinitionByPos(pos);
        // A zero byte at the field's offset marks a BLOB without a value, which sends nothing. The
        // client has to apply the same test to the image to pair items with fields: of three BLOB
        // fields with the second empty, four items follow the record.
        if (field.DataType != ftBlob || field.Offset >= record.size() || record[field.Offset] == 0) continue;
        int32_t size = 0;
        cursor.GetBlobSize(field.FieldNum, record.data(), size, false);
        std::vector<uint8_t> contents(size_t(std::max(size, 0)));
        int32_t got = 0;
        if (size > 0) cursor.GetBlob(field.FieldNum, record.data(), 0, contents.data(), size, got, false);
        // The length sent is what was actually read, not the size announced. A BLOB of size 0
        // still sends both items.
        FThread.PackValue<uint32_t>(uint32_t(got));
        FThread.Pack(contents.data(), uint32_t(got));
    }
    FThread.EndPack();
}

// Reads up to count records in one reply, each with its own result code and cursor state. A count
// of 0 or less reads one.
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
        PackRecordReply(cursor, result, record);
        // The failing read is packed before the loop ends, so the client sees why it got fewer: if
        // the fourth of ten reads fails, four replies go out, the last with its code.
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
    TSetToBookmarkRequest request;
    // This bookmark is the destination, not the client's present place, so it is read as part of
    // the request and does not pass through Position().
    Items().Read(request, uint32_t(std::max<uint16_t>(cursor.BookmarkSize(), 4)));
    request.Bookmark.resize(std::max<size_t>(MaxKeyBufferSize, 4), 0);
    const bool found =
        cursor.SetToBookmark(request.Bookmark.data(), request.NearSet, request.SuppressChangeDetection);
    FThread.BeginPack();
    PackFoundReply(cursor, found, false, {});
    FThread.EndPack();
}

void TCursorRequests::Find() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    // The key is read with the full buffer size; fieldCount and partialLength, read after it, tell
    // the cursor how much of it counts.
    Items().Unpack(key.data(), uint32_t(key.size()));
    const int32_t fieldCount = Items().Value<int32_t>();
    const bool softSeek = Items().Bool();
    const uint16_t partialLength = Items().Value<uint16_t>();
    const bool wantRecord = Items().Bool();
    std::vector<uint8_t> record(size_t(std::max(cursor.RecordSize(), 0)), 0);
    const bool found =
        cursor.Find(true, key.data(), fieldCount, softSeek, partialLength, wantRecord ? record.data() : nullptr);
    FThread.BeginPack();
    PackFoundReply(cursor, found, wantRecord, record);
    FThread.EndPack();
}

void TCursorRequests::Locate() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    const uint16_t fieldCount = Items().Value<uint16_t>();
    std::array<uint16_t, 128> fields{};
    Items().Unpack(fields.data(), uint32_t(sizeof fields));
    // The field array has a fixed 128 entries whatever the count says, so 128 passes and 129 is
    // refused before Locate could index past the end.
    if (fieldCount > fields.size()) Invalid();
    // The values to look for arrive laid out as a record image of this cursor.
    std::vector<uint8_t> values = Record(cursor);
    const bool caseInsensitive = Items().Bool();
    const uint16_t partialLength = Items().Value<uint16_t>();
    const bool wantRecord = Items().Bool();
    std::vector<uint8_t> record(values.size(), 0);
    const bool found = cursor.Locate(fieldCount, fields, values.data(), caseInsensitive, partialLength,
                                     wantRecord ? record.data() : nullptr);
    FThread.BeginPack();
    PackFoundReply(cursor, found, wantRecord, record);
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
    // With no end key a null pointer is passed, not the zeroed buffer, which would look like a
    // real key. The end count is read in both cases because its item is expected either way.
    cursor.SetRange(true, beginKey.data(), beginCount, hasEnd ? endKey.data() : nullptr, endCount);
    State(cursor);
}

// The client's position is applied while the range still holds; the state returned is the one
// after its removal.
void TCursorRequests::ResetRange() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    cursor.ResetRange();
    State(cursor);
}

}  // namespace quarry::server

// The cursor requests that write records, take locks and move record blocks.
#include <algorithm>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteCursorMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerCursorRequests.h"
#include "engine/server/ServerSessions.h"
#include "engine/server/ServerThread.h"

namespace quarry::server {

namespace {
// The most a record block request may ask for or carry: records and
// bookmarks together.
constexpr size_t MaxRecordBlockBytes = 16u * 1024 * 1024;
// A cursor holds at most this many open BLOBs.
constexpr uint32_t MaxBlobBuffersPerRequest = 256;
}  // namespace

// ---- record writes -------------------------------------------------------------

namespace {
// A negative size from the cursor becomes 0 here, because a plain cast would turn -1 into
// 4294967295 and that number is passed on as the record size when a request is read.
uint32_t RecordSize(TDataCursor& cursor) { return uint32_t(std::max(cursor.RecordSize(), 0)); }
}  // namespace

// Takes the BLOB contents that follow the record in the request and ties them to that record. Each
// entry is read as handle, allocation flag, size and bytes, strictly in that order. The contents
// replace those of the buffer the cursor already keeps under the handle, and the record's BLOB
// field is rewritten to refer to it, so this has to run after the record is read and before it is
// written.
void TCursorRequests::UnpackBlobBuffers(TDataCursor& cursor, std::vector<uint8_t>& record) {
    const uint32_t count = Items().Value<uint32_t>();
    // Checked before the loop, so a count that is too high fails before any buffer is changed.
    if (count > MaxBlobBuffersPerRequest) Invalid();
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t handle = Items().Value<int32_t>();
        TBlobBuffer* buffer = cursor.FindBlobBuffer(handle);
        // The handle must name a buffer this cursor already has; none is created here. The code
        // below uses buffer without another test, so it counts on RaiseError not returning.
        if (!buffer) {
            TErrorContext context;
            context.TableName = cursor.ProperTableName();
            cursor.DataEngine().RaiseError(QUARRY_INVALIDBLOBHANDLE, context);
        }
        buffer->FEngineAllocated = Items().Bool();
        const uint32_t size = Items().Value<uint32_t>();
        std::vector<uint8_t> contents;
        if (size > 0) {
            contents = Items().Bytes(size);
            // Fewer bytes than announced means the request was cut short. The buffer still has its
            // old contents at this point, because the move comes later.
            if (contents.size() != size) Invalid();
        }
        buffer->FBuffer = std::move(contents);
        // The record's BLOB field holds the handle negated: handle 7 is stored as -7. A size of 0
        // also marks the field as null.
        const int32_t value = -handle;
        const uint8_t* field = reinterpret_cast<const uint8_t*>(&value);
        if (buffer->FPhysicalField)
            cursor.PutPhysicalField(buffer->FFieldDefinition.FieldNum, record.data(), field, size == 0);
        else
            cursor.PutField(buffer->FFieldDefinition.FieldNum, record.data(), field, false, size == 0);
        buffer->FIsDirty = true;
    }
}

// The record message is read before the BLOB entries because both come out of the same item
// stream, one after the other. State comes last so that it describes the cursor after the write.
void TCursorRequests::AppendRecord() {
    TDataCursor& cursor = Cursor(drInsert);
    Position(cursor);
    TRecordWriteRequest write;
    Items().Read(write, REQUEST_APPENDRECORD, RecordSize(cursor));
    std::vector<uint8_t>& record = write.Record;
    UnpackBlobBuffers(cursor, record);
    cursor.AppendRecord(record.data(), {.RefreshFilter = write.RefreshFilter, .SetRecordHash = true});
    State(cursor);
}

// Follows the same steps as AppendRecord, but asks for the update right, and the request also says
// whether to unlock the record.
void TCursorRequests::ModifyRecord() {
    TDataCursor& cursor = Cursor(drUpdate);
    Position(cursor);
    TRecordWriteRequest write;
    Items().Read(write, REQUEST_MODIFYRECORD, RecordSize(cursor));
    std::vector<uint8_t>& record = write.Record;
    UnpackBlobBuffers(cursor, record);
    cursor.ModifyRecord(record.data(), {.UnlockIt = write.Unlock, .RefreshFilter = write.RefreshFilter});
    State(cursor);
}

// No BLOB entries are read here: the request's record goes to the cursor as it came, together with
// the filter flag.
void TCursorRequests::DeleteRecord() {
    TDataCursor& cursor = Cursor(drDelete);
    Position(cursor);
    TRecordWriteRequest write;
    Items().Read(write, REQUEST_DELETERECORD, RecordSize(cursor));
    cursor.DeleteRecord(write.Record.data(), write.RefreshFilter);
    State(cursor);
}

void TCursorRequests::CancelRecord() {
    Cursor().CancelRecord();
    Empty();
}

void TCursorRequests::FlushBuffers() {
    TDataCursor& cursor = Cursor();
    bool flags[5];
    // The flags are read into an array first because C++ does not fix the order in which call
    // arguments are evaluated; five reads inside the call could come out swapped.
    for (bool& flag : flags) flag = Items().Bool();
    cursor.FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
    Empty();
}

void TCursorRequests::FlushOSBuffers() {
    Cursor().FlushOSBuffers();
    Empty();
}

// ---- locks ---------------------------------------------------------------------

void TCursorRequests::LockTable() {
    TDataCursor& cursor = Cursor();
    cursor.LockTable();
    State(cursor);
}

void TCursorRequests::UnlockTable() {
    Cursor().UnlockTable();
    Empty();
}

void TCursorRequests::UnlockRecord() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    cursor.UnlockRecord(Items().Value<int32_t>());
    Empty();
}

// Whatever the cursor answers is sent back as a single Bool, so a false result reaches the client
// as a reply and not as an error.
void TCursorRequests::Semaphore(bool lock) {
    TDataCursor& cursor = Cursor();
    const int32_t number = Items().Value<int32_t>();
    const bool done = lock ? cursor.LockSemaphore(number) : cursor.UnlockSemaphore(number);
    FThread.BeginPack();
    FThread.PackBool(done);
    FThread.EndPack();
}

// ---- record blocks -------------------------------------------------------------

namespace {

// The bytes of count records and bookmarks, or 0 when they would pass the bound.
size_t BlockBytes(int32_t count, int32_t recordSize, uint16_t bookmarkSize) {
    // A record size of 0 is turned down too, which keeps each above zero for the division below.
    if (count < 0 || recordSize <= 0) return 0;
    const size_t each = size_t(recordSize) + bookmarkSize;
    // Dividing the bound avoids multiplying first, which could overflow where size_t has 32 bits.
    // With records of 100 bytes and bookmarks of 28, each is 128, and 16777216 / 128 allows up to
    // 131072 records.
    if (size_t(count) > MaxRecordBlockBytes / each) return 0;
    return size_t(count) * each;
}

}  // namespace

// One body serves the block reads, told apart by code: the buffers are sized for the count asked
// for, the cursor fills them, and the reply is then cut to the value that count has after the
// read.
void TCursorRequests::ReadRecordBlock(uint16_t code) {
    TDataCursor& cursor = Cursor();
    TReadRecordBlockRequest request;
    Items().Read(request, code, uint32_t(std::max<uint16_t>(cursor.BookmarkSize(), 4)));
    std::vector<uint8_t>& bookmark = request.Bookmark;
    // The cursor gets a buffer of the larger of MaxKeyBufferSize and 4 bytes, zero-filled past
    // what came in, whatever length the request's bookmark had.
    if (code == REQUEST_READBOOKMARKRECORDBLOCK) bookmark.resize(std::max<size_t>(MaxKeyBufferSize, 4), 0);
    int32_t count = request.Count;
    // BlockBytes also gives 0 for a count of 0, so that case is let through by hand and makes an
    // empty block. Any other 0 means a negative count, no record size or a block over the bound. A
    // negative count must stop here, because size_t(count) below would turn it into a huge size.
    if (count != 0 && BlockBytes(count, cursor.RecordSize(), cursor.BookmarkSize()) == 0) Invalid();
    const size_t recordSize = size_t(std::max(cursor.RecordSize(), 0));
    const uint16_t bookmarkSize = cursor.BookmarkSize();
    TRecordBlockReply reply;
    std::vector<uint8_t>& records = reply.Records;
    std::vector<uint8_t>& bookmarks = reply.Bookmarks;
    records.resize(size_t(count) * recordSize);
    bookmarks.resize(size_t(count) * bookmarkSize);
    uint16_t result = 0;
    switch (code) {
        case REQUEST_READFIRSTRECORDBLOCK:
            result = cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READNEXTRECORDBLOCK:
            result = cursor.ReadNextRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READPRIORRECORDBLOCK:
            result = cursor.ReadPriorRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READLASTRECORDBLOCK:
            result = cursor.ReadLastRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READABSOLUTERECORDBLOCK:
            result = cursor.ReadAbsoluteRecordBlock(request.Offset, count, records.data(), bookmarks.data());
            break;
        default:
            result = cursor.ReadBookmarkRecordBlock(request.Offset, bookmark.data(), request.ResetPosition, count,
                                                    records.data(), bookmarks.data());
            break;
    }
    // Holds count to what the buffer has room for: 50 records of 200 bytes made 10000 bytes, so no
    // more than 50 can come out. With a count of 20, records shrinks to 4000 bytes below. The max
    // with 1 avoids a division by zero when the record size is 0.
    count = std::clamp<int32_t>(count, 0, int32_t(records.size() / std::max<size_t>(recordSize, 1)));
    reply.ResultCode = result;
    reply.State = FThread.CursorState(cursor);
    reply.Count = count;
    records.resize(size_t(count) * recordSize);
    bookmarks.resize(size_t(count) * cursor.BookmarkSize());
    FThread.BeginPack();
    FThread.PackMessage(reply);
    FThread.EndPack();
}

// The client's block makes a round trip: the same two buffers are filled from the request, handed
// to the cursor and packed into the reply, so the reply's block is as long as the one sent.
void TCursorRequests::RefreshRecordBlock() {
    TDataCursor& cursor = Cursor();
    const int32_t count = Items().Value<int32_t>();
    if (count != 0 && BlockBytes(count, cursor.RecordSize(), cursor.BookmarkSize()) == 0) Invalid();
    const size_t recordSize = size_t(std::max(cursor.RecordSize(), 0));
    std::vector<uint8_t> records(size_t(count) * recordSize), bookmarks(size_t(count) * cursor.BookmarkSize());
    // The || works from left to right, so the records are taken from the request before the
    // bookmarks. A short read of either ends the request before the cursor sees the block.
    if (Items().Unpack(records.data(), uint32_t(records.size())) != records.size() ||
        Items().Unpack(bookmarks.data(), uint32_t(bookmarks.size())) != bookmarks.size())
        Invalid();
    cursor.RefreshRecordBlock(count, records.data(), bookmarks.data());
    FThread.BeginPack();
    PackState(cursor);
    FThread.Pack(records.data(), uint32_t(records.size()));
    FThread.Pack(bookmarks.data(), uint32_t(bookmarks.size()));
    FThread.EndPack();
}

// Update decides both the right asked for and the cursor call made. Record and bookmark are read
// first, then the field values; both are handed to the cursor as buffers and packed into the reply
// afterwards. A 4-byte field followed by a BLOB field makes a parameter record of 5 + 9 = 14
// bytes.
void TCursorRequests::WriteRecordBlock(bool update) {
    TDataCursor& cursor = Cursor(update ? drUpdate : drInsert);
    std::vector<uint8_t> record = Record(cursor);
    std::vector<uint8_t> bookmark = Bookmark(cursor);
    // The parameter record: each field in order, a BLOB field as its state
    // byte, data size and the index of its data among the BLOB data items
    // read, any other field as its null flag and value.
    std::vector<uint8_t> params;
    std::vector<std::vector<uint8_t>> blobData;
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TFieldDefinition& field = cursor.GetFieldDefinitionByPos(pos);
        if (field.DataType == ftBlob) {
            // State in byte 0, size in bytes 1 to 4, index in bytes 5 to 8. The numbers are copied
            // with memcpy because they sit at unaligned offsets.
            uint8_t entry[9] = {};
            Items().Unpack(entry, sizeof entry);
            uint32_t size = 0;
            std::memcpy(&size, entry + 1, 4);
            std::vector<uint8_t> data = Items().Bytes(size);
            if (data.size() != size) Invalid();
            // Set here over whatever the request had in those bytes: the first BLOB gets 0, the
            // second 1. It is taken before the push_back, so it is the place the data is about to
            // fill.
            const uint32_t index = uint32_t(blobData.size());
            std::memcpy(entry + 5, &index, 4);
            params.insert(params.end(), entry, entry + sizeof entry);
            blobData.push_back(std::move(data));
            continue;
        }
        // Marks where this field's null flag goes. The pointer is asked for only after the resize,
        // since growing the vector can move its storage.
        const size_t at = params.size();
        params.resize(at + 1 + field.DataSize, 0);
        Items().Unpack(params.data() + at, uint32_t(1 + field.DataSize));
    }
    int32_t written = 0;
    if (update)
        cursor.UpdateRecordBlock(written, params.data(), record.data(), bookmark.data(), &blobData);
    else
        cursor.AddRecordBlock(written, params.data(), record.data(), bookmark.data(), &blobData);
    FThread.BeginPack();
    PackState(cursor);
    FThread.PackValue<int32_t>(written);
    PackRecord(cursor, record);
    FThread.Pack(bookmark.data(), cursor.BookmarkSize());
    FThread.EndPack();
}

// Takes a block in the same layout as RefreshRecordBlock, but the reply has the number deleted and
// the records only; the bookmarks are not sent back.
void TCursorRequests::DeleteRecordBlock() {
    TDataCursor& cursor = Cursor(drDelete);
    const int32_t count = Items().Value<int32_t>();
    if (count != 0 && BlockBytes(count, cursor.RecordSize(), cursor.BookmarkSize()) == 0) Invalid();
    const size_t recordSize = size_t(std::max(cursor.RecordSize(), 0));
    std::vector<uint8_t> records(size_t(count) * recordSize), bookmarks(size_t(count) * cursor.BookmarkSize());
    if (Items().Unpack(records.data(), uint32_t(records.size())) != records.size() ||
        Items().Unpack(bookmarks.data(), uint32_t(bookmarks.size())) != bookmarks.size())
        Invalid();
    int32_t deleted = 0;
    cursor.DeleteRecordBlock(count, deleted, records.data(), bookmarks.data());
    FThread.BeginPack();
    PackState(cursor);
    FThread.PackValue<int32_t>(deleted);
    FThread.Pack(records.data(), uint32_t(records.size()));
    FThread.EndPack();
}

}  // namespace quarry::server

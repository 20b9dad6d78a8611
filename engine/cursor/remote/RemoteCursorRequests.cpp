// The position, read, write, lock, stream, index, BLOB, filter and record
// block requests of a remote cursor. Every reply item is read into a buffer
// whose size the client knows beforehand (record size, bookmark size, the
// count it asked for); an item that does not fit raises 15002.
#include <algorithm>
#include <cstring>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RemoteCursorMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/cursor/remote/RemoteCursor.h"

namespace quarry {

namespace {
// Runs a remote cursor's navigation, record, lock, stream, index, BLOB, filter and block requests
// over the one shared FConnection. A call opens a TRemoteRequest, starts it with Begin, packs its
// arguments, sends them with Finish and unpacks whatever the reply holds before returning.
// Recurring shapes go through helpers: CursorOnly and PositionOnly for requests without further
// arguments, UnpackRecord and UnpackFound for replies that are turned from message structs into
// the caller's results. The constants here decide whether certain items are present at all,
// depending on the version of the remote engine.
constexpr int64_t StreamModeVersion = 41700;
// From this engine version on AddIndex appends the sendDataLost flag; an older engine gets the
// request without it.
constexpr int64_t IndexDataLostVersion = 42500;
// From this engine version on the reply to an activated filter carries an execution time ahead of
// the cursor state.
constexpr int64_t FilterTimeVersion = 40600;
}  // namespace

// Reads a bare record image, as returned by the BLOB writes and by WriteRecordBlock. The buffer
// starts zero-filled and has FRecordSize bytes, or none if that size is negative.
std::vector<uint8_t> TRemoteCursor::UnpackRecordImage() {
    std::vector<uint8_t> record(size_t(std::max(FRecordSize, 0)), 0);
    FConnection.Unpack(record.data(), uint32_t(record.size()));
    return record;
}

// Decodes one record with its result code and cursor state. The record size and MaxKeyBufferSize
// go to UnpackMessage as limits for the variable parts. GetRecords calls this repeatedly on one
// reply, so it must consume exactly one record's items.
TRemoteRecord TRemoteCursor::UnpackRecord() {
    TRecordReply reply;
    FConnection.UnpackMessage(reply, uint32_t(std::max(FRecordSize, 0)), uint32_t(MaxKeyBufferSize));
    TRemoteRecord got;
    got.ResultCode = reply.ResultCode;
    got.Cursor = CursorInfoFrom(std::move(reply.State));
    got.Record = std::move(reply.Record);
    return got;
}

// Serves requests that need the client's position and nothing more, such as ResetRange and
// DeleteAllIndexes.
TRemoteCursorInfo TRemoteCursor::PositionOnly(uint16_t code, const std::vector<uint8_t>& bookmark, bool bof,
                                              bool eof) {
    TRemoteRequest request(FConnection);
    Begin(code);
    PackPosition(bookmark, bof, eof);
    Finish();
    return UnpackCursorInfo();
}

// Sends the remote ID without a bookmark or end flags, for requests such as SetToBegin and
// LockTable where the client's position is not passed along.
TRemoteCursorInfo TRemoteCursor::CursorOnly(uint16_t code) {
    TRemoteRequest request(FConnection);
    Begin(code);
    FConnection.PackValue<uint32_t>(FRemoteID);
    Finish();
    return UnpackCursorInfo();
}

// wantRecord must equal the flag sent in the request, because it tells the decoder whether to
// expect a record image. A mismatch would make it misread the reply.
TRemoteFound TRemoteCursor::UnpackFound(bool wantRecord) {
    TFoundReply reply;
    FConnection.UnpackMessage(reply, wantRecord, uint32_t(std::max(FRecordSize, 0)), uint32_t(MaxKeyBufferSize));
    TRemoteFound found;
    found.Found = reply.Found;
    found.Cursor = CursorInfoFrom(std::move(reply.State));
    found.Record = std::move(reply.Record);
    return found;
}

// Writes the prefix shared by the BLOB requests. It already includes the remote ID, so callers add
// only their own arguments after it and must not call PackPosition as well.
void TRemoteCursor::PackBlobField(uint16_t fieldNum, const std::vector<uint8_t>& record) {
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackValue<uint16_t>(fieldNum);
    FConnection.Pack(record.data(), uint32_t(record.size()));
}

// ---- positions and reads ---------------------------------------------------------

TRemoteCursorInfo TRemoteCursor::SetIndexName(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                              const std::string& indexName) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_SETINDEXNAME);
    PackPosition(bookmark, bof, eof);
    FConnection.PackString(indexName);
    Finish();
    TRemoteCursorInfo info = UnpackCursorInfo();
    return info;
}

TRemoteCursorInfo TRemoteCursor::SetToBegin() { return CursorOnly(REQUEST_SETTOBEGIN); }

TRemoteCursorInfo TRemoteCursor::SetToEnd() { return CursorOnly(REQUEST_SETTOEND); }

// The record number replaces the usual position: no bookmark or end flags are sent.
TRemoteCursorInfo TRemoteCursor::SetToRecordNumber(int32_t recordNumber) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_SETTORECNO);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackValue<int32_t>(recordNumber);
    Finish();
    return UnpackCursorInfo();
}

// Sends two positions, first this cursor's own and then the source cursor's, which is identified
// by its remote ID.
TRemoteCursorInfo TRemoteCursor::SetToCursor(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                             uint32_t sourceID, const std::vector<uint8_t>& sourceBookmark,
                                             bool sourceBof, bool sourceEof) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_SETTOCURSOR);
    PackPosition(bookmark, bof, eof);
    FConnection.PackValue<uint32_t>(sourceID);
    // The source position is packed item by item instead of through PackPosition, which would
    // write this cursor's ID. Its bookmark goes out at full length, without the cut to
    // FBookmarkSize.
    FConnection.Pack(sourceBookmark.data(), uint32_t(sourceBookmark.size()));
    FConnection.PackBool(sourceBof);
    FConnection.PackBool(sourceEof);
    Finish();
    return UnpackCursorInfo();
}

// The caller's present record image goes along with the position, and the reply brings a new image
// with a result code.
TRemoteRecord TRemoteCursor::GetCurrentRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                              const std::vector<uint8_t>& record, bool lock) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_GETCURRECORD);
    PackPosition(bookmark, bof, eof);
    FConnection.Pack(record.data(), uint32_t(record.size()));
    FConnection.PackBool(lock);
    Finish();
    return UnpackRecord();
}

// Fetches up to count records in one round trip. The result is never empty: a reply without a
// record raises an error, so callers may look at the last element without testing first.
std::vector<TRemoteRecord> TRemoteCursor::GetRecords(bool forward, const std::vector<uint8_t>& bookmark, bool bof,
                                                     bool eof, int32_t count) {
    TRemoteRequest request(FConnection);
    Begin(forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD);
    PackPosition(bookmark, bof, eof);
    FConnection.PackValue<int32_t>(count);
    Finish();
    std::vector<TRemoteRecord> records;
    // A count of zero or less still allows one record to be read.
    const int32_t most = std::max(count, 1);
    // The reply may hold fewer records than asked for. With a count of 5 and three records in the
    // reply, the loop ends when no bytes remain and three are returned.
    while (int32_t(records.size()) < most && FConnection.RemainingReplySize() > 0) {
        records.push_back(UnpackRecord());
        // A nonzero result code ends the batch, and the record that carries it stays in the list.
        // Callers must therefore check the code of the last element before they use its data.
        if (records.back().ResultCode != 0) break;
    }
    if (records.empty()) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    return records;
}

// Packs the remote ID directly, since this message has its own flags in place of the Bof and Eof
// of a position.
TRemoteFound TRemoteCursor::SetToBookmark(const std::vector<uint8_t>& bookmark, bool nearSet,
                                          bool suppressChangeDetection) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_SETTOBOOKMARK);
    FConnection.PackValue<uint32_t>(FRemoteID);
    TSetToBookmarkRequest set;
    // A bookmark longer than FBookmarkSize is cut and a shorter one keeps its length. The min also
    // keeps the end iterator inside the vector.
    set.Bookmark.assign(bookmark.begin(), bookmark.begin() + std::min<size_t>(bookmark.size(), FBookmarkSize));
    set.NearSet = nearSet;
    set.SuppressChangeDetection = suppressChangeDetection;
    FConnection.PackMessage(set);
    Finish();
    // This request sends no wantRecord flag, so the reply is decoded without a record image.
    return UnpackFound(false);
}

// key must point to at least keySize readable bytes. wantRecord is used twice, in the request and
// in decoding the reply, and both uses must agree.
TRemoteFound TRemoteCursor::Find(const std::vector<uint8_t>& bookmark, bool bof, bool eof, const uint8_t* key,
                                 uint16_t keySize, int32_t searchFieldCount, bool softSeek, uint16_t partialLength,
                                 bool wantRecord) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_FIND);
    PackPosition(bookmark, bof, eof);
    FConnection.Pack(key, keySize);
    FConnection.PackValue<int32_t>(searchFieldCount);
    FConnection.PackBool(softSeek);
    FConnection.PackValue<uint16_t>(partialLength);
    FConnection.PackBool(wantRecord);
    Finish();
    return UnpackFound(wantRecord);
}

TRemoteFound TRemoteCursor::Locate(const std::vector<uint8_t>& bookmark, bool bof, bool eof, uint16_t fieldCount,
                                   const std::array<uint16_t, 128>& fields, const std::vector<uint8_t>& values,
                                   bool caseInsensitive, uint16_t lastPartialLength, bool wantRecord) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_LOCATE);
    PackPosition(bookmark, bof, eof);
    FConnection.PackValue<uint16_t>(fieldCount);
    // The whole array is sent whatever fieldCount says: 128 entries of 2 bytes make 256 bytes.
    // With a fieldCount of 3 the other 125 entries still travel, so the item's length is constant.
    FConnection.Pack(fields.data(), uint32_t(sizeof fields));
    // The search values form one packed buffer, not one item per field.
    FConnection.Pack(values.data(), uint32_t(values.size()));
    FConnection.PackBool(caseInsensitive);
    FConnection.PackValue<uint16_t>(lastPartialLength);
    FConnection.PackBool(wantRecord);
    Finish();
    return UnpackFound(wantRecord);
}

TRemoteCursorInfo TRemoteCursor::ResetRange(const std::vector<uint8_t>& bookmark, bool bof, bool eof) {
    return PositionOnly(REQUEST_RESETRANGE, bookmark, bof, eof);
}

// The reply is a single 64-bit value without a cursor state.
int64_t TRemoteCursor::TableSize() {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_TABLESIZE);
    FConnection.PackValue<uint32_t>(FRemoteID);
    Finish();
    return FConnection.UnpackValue<int64_t>();
}

// ---- writes and locks -------------------------------------------------------------

namespace {
// Writes the number of BLOBs, then for each its ID, its allocation flag, its size and its
// contents. Append and modify put this list after the record message.
void PackBlobChanges(TRemoteConnection& c, const std::vector<TRemoteBlobChange>& blobs) {
    c.PackValue<uint32_t>(uint32_t(blobs.size()));
    for (const TRemoteBlobChange& blob : blobs) {
        c.PackValue<int32_t>(blob.RemoteID);
        c.PackBool(blob.EngineAllocated);
        c.PackValue<uint32_t>(uint32_t(blob.Contents.size()));
        // An empty BLOB is announced by its size alone and no contents item follows. Two BLOBs of
        // 10 and 0 bytes thus give a count of 2, two headers and one contents item, and the reader
        // has to skip the contents when the size is zero.
        if (!blob.Contents.empty()) c.Pack(blob.Contents.data(), uint32_t(blob.Contents.size()));
    }
}
}  // namespace

TRemoteCursorInfo TRemoteCursor::AppendRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                              const std::vector<uint8_t>& record, bool refreshFilter,
                                              const std::vector<TRemoteBlobChange>& blobs) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_APPENDRECORD);
    PackPosition(bookmark, bof, eof);
    TRecordWriteRequest write;
    write.Record = record;
    write.RefreshFilter = refreshFilter;
    // TRecordWriteRequest serves append, modify and delete, so the code is passed along with the
    // message. It must be the same code that was given to Begin.
    FConnection.PackMessage(write, REQUEST_APPENDRECORD);
    PackBlobChanges(FConnection, blobs);
    Finish();
    return UnpackCursorInfo();
}

TRemoteCursorInfo TRemoteCursor::ModifyRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                              const std::vector<uint8_t>& record, bool unlock, bool refreshFilter,
                                              const std::vector<TRemoteBlobChange>& blobs) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_MODIFYRECORD);
    PackPosition(bookmark, bof, eof);
    TRecordWriteRequest write;
    write.Record = record;
    // Of the three record writes, only modify sets Unlock; append and delete leave the field at
    // its default.
    write.Unlock = unlock;
    write.RefreshFilter = refreshFilter;
    FConnection.PackMessage(write, REQUEST_MODIFYRECORD);
    PackBlobChanges(FConnection, blobs);
    Finish();
    return UnpackCursorInfo();
}

// Sends the record image like the other writes but no list of BLOB changes.
TRemoteCursorInfo TRemoteCursor::DeleteRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                              const std::vector<uint8_t>& record, bool refreshFilter) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_DELETERECORD);
    PackPosition(bookmark, bof, eof);
    TRecordWriteRequest write;
    write.Record = record;
    write.RefreshFilter = refreshFilter;
    FConnection.PackMessage(write, REQUEST_DELETERECORD);
    Finish();
    return UnpackCursorInfo();
}

void TRemoteCursor::CancelRecord() { Simple(REQUEST_CANCELRECORD, {}); }

void TRemoteCursor::FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                                 bool forceBlobHeader) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_FLUSHBUFFERS);
    FConnection.PackValue<uint32_t>(FRemoteID);
    // The braces fix the order in which the five flags are packed. They are all of one type, so
    // swapping two would compile and still change the meaning of the request.
    for (bool flag : {forceFlush, adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader})
        FConnection.PackBool(flag);
    Finish();
}

void TRemoteCursor::FlushOSBuffers() { Simple(REQUEST_FLUSHOSBUFFERS, {}); }

// Locking returns a cursor state for the caller to take over, while UnlockTable returns nothing.
TRemoteCursorInfo TRemoteCursor::LockTable() { return CursorOnly(REQUEST_LOCKTABLE); }

void TRemoteCursor::UnlockTable() { Simple(REQUEST_UNLOCKTABLE, {}); }

// The record to unlock is named by its number, sent after the client's position. No reply item is
// read here.
void TRemoteCursor::UnlockRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof, int32_t recordNumber) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_UNLOCKRECORD);
    PackPosition(bookmark, bof, eof);
    FConnection.PackValue<int32_t>(recordNumber);
    Finish();
}

// Shared by the lock and unlock calls. The answer is the boolean in the reply, so a refusal that
// arrives there comes back as false and not as an error.
bool TRemoteCursor::Semaphore(uint16_t code, int32_t number) {
    TRemoteRequest request(FConnection);
    Begin(code);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackValue<int32_t>(number);
    Finish();
    return FConnection.UnpackBool();
}

bool TRemoteCursor::LockSemaphore(int32_t number) { return Semaphore(REQUEST_LOCKSEMAPHORE, number); }

bool TRemoteCursor::UnlockSemaphore(int32_t number) { return Semaphore(REQUEST_UNLOCKSEMAPHORE, number); }

// ---- streams and indexes -----------------------------------------------------------

TRemoteCursorInfo TRemoteCursor::LoadFromStream(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                                const std::vector<uint8_t>& stream, uint8_t mode, bool sendProgress,
                                                bool sendErrors) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_LOADFROMSTREAM);
    PackPosition(bookmark, bof, eof);
    // The length is packed as a value of its own ahead of the stream bytes.
    FConnection.PackValue<uint32_t>(uint32_t(stream.size()));
    FConnection.Pack(stream.data(), uint32_t(stream.size()));
    // Two items depend on the version, and they lie on either side of sendProgress. One test
    // governs both, so an engine below 41700 gets neither and one at 41700 gets both; for an older
    // engine mode and sendErrors have no effect.
    const bool newer = FConnection.RemoteEngineVersion() >= StreamModeVersion;
    if (newer) FConnection.PackValue<uint8_t>(mode);
    FConnection.PackBool(sendProgress);
    if (newer) FConnection.PackBool(sendErrors);
    Finish();
    return UnpackCursorInfo();
}

// Returns the stream and fills info from the same reply. maxSize is the caller's upper limit for
// the stream; a larger one raises an error and is not shortened.
std::vector<uint8_t> TRemoteCursor::SaveToStream(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                                 uint8_t mode, bool sendProgress, TRemoteCursorInfo& info,
                                                 uint32_t maxSize) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_SAVETOSTREAM);
    PackPosition(bookmark, bof, eof);
    // Has to match the test in LoadFromStream, since an engine that doesn't expect the mode byte
    // would take it for the progress flag.
    if (FConnection.RemoteEngineVersion() >= StreamModeVersion) FConnection.PackValue<uint8_t>(mode);
    FConnection.PackBool(sendProgress);
    Finish();
    const uint32_t size = FConnection.UnpackValue<uint32_t>();
    // Both limits are tested before the buffer is allocated. With maxSize at 1000 and 500 bytes
    // left in the reply, a size of 800 passes the first test and fails the second.
    if (size > maxSize || size > uint32_t(FConnection.RemainingReplySize())) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    std::vector<uint8_t> stream(size);
    if (FConnection.Unpack(stream.data(), size) != size) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    // The cursor state comes after the stream bytes, so it can be read only now. If an error is
    // raised earlier, info keeps its former value.
    info = UnpackCursorInfo();
    return stream;
}

// Primary and secondary indexes use the same layout and differ only in the request code. The
// definition arrives here already packed as bytes.
TRemoteCursorInfo TRemoteCursor::AddIndex(bool primary, const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                          const std::vector<uint8_t>& indexDefinition, bool sendProgress,
                                          bool sendDataLost) {
    TRemoteRequest request(FConnection);
    Begin(primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX);
    PackPosition(bookmark, bof, eof);
    FConnection.Pack(indexDefinition.data(), uint32_t(indexDefinition.size()));
    FConnection.PackBool(sendProgress);
    // Being the last item, the flag can be left out for an older engine without moving any other.
    if (FConnection.RemoteEngineVersion() >= IndexDataLostVersion) FConnection.PackBool(sendDataLost);
    Finish();
    return UnpackCursorInfo();
}

TRemoteCursorInfo TRemoteCursor::DeleteIndex(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                             const std::string& indexName) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_DELETEINDEX);
    PackPosition(bookmark, bof, eof);
    FConnection.PackString(indexName);
    Finish();
    return UnpackCursorInfo();
}

TRemoteCursorInfo TRemoteCursor::DeleteAllIndexes(const std::vector<uint8_t>& bookmark, bool bof, bool eof) {
    return PositionOnly(REQUEST_DELETEALLINDEXES, bookmark, bof, eof);
}

// ---- BLOBs ---------------------------------------------------------------------------

void TRemoteCursor::FreeBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, bool usePhysicalFields) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_FREEBLOB);
    // Stands in for PackPosition: a BLOB is addressed by field number and record image, not by the
    // cursor's position.
    PackBlobField(fieldNum, record);
    FConnection.PackBool(usePhysicalFields);
    Finish();
}

// Works on the cursor as a whole, so neither a field number nor a record is sent.
void TRemoteCursor::FreeAllBlobs(bool forceFree) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_FREEALLBLOBS);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackBool(forceFree);
    Finish();
}

// Reads up to count bytes from offset. The result may be shorter than asked for, so callers must
// go by its size.
std::vector<uint8_t> TRemoteCursor::GetBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, int32_t offset,
                                            int32_t count, bool usePhysicalFields) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_GETBLOB);
    PackBlobField(fieldNum, record);
    FConnection.PackValue<int32_t>(offset);
    FConnection.PackValue<int32_t>(count);
    FConnection.PackBool(usePhysicalFields);
    Finish();
    // The reply states how many bytes it holds. A count of 100 answered with 40 gives a vector of
    // 40 bytes, while 101 or a negative number raises an error. A negative count allows only an
    // answer of zero.
    const int32_t got = FConnection.UnpackValue<int32_t>();
    // Never more than was asked for.
    if (got < 0 || got > std::max(count, 0)) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    std::vector<uint8_t> bytes(size_t(got), 0);
    // The bytes that follow must match the announced number exactly; a shorter item is an error
    // and not a short read.
    if (FConnection.Unpack(bytes.data(), uint32_t(got)) != uint32_t(got)) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    return bytes;
}

// Writes data at offset and returns the record image from the reply, not the number of bytes
// written. No cursor state comes back.
std::vector<uint8_t> TRemoteCursor::PutBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, int32_t offset,
                                            const std::vector<uint8_t>& data, bool usePhysicalFields) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_PUTBLOB);
    PackBlobField(fieldNum, record);
    FConnection.PackValue<int32_t>(offset);
    FConnection.PackValue<int32_t>(int32_t(data.size()));
    FConnection.Pack(data.data(), uint32_t(data.size()));
    FConnection.PackBool(usePhysicalFields);
    Finish();
    return UnpackRecordImage();
}

// Like PutBlob it returns a record image, which the caller needs if it goes on working with the
// record.
std::vector<uint8_t> TRemoteCursor::TruncateBlob(uint16_t fieldNum, const std::vector<uint8_t>& record,
                                                 int32_t newSize, bool usePhysicalFields) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_TRUNCATEBLOB);
    PackBlobField(fieldNum, record);
    FConnection.PackValue<int32_t>(newSize);
    FConnection.PackBool(usePhysicalFields);
    Finish();
    return UnpackRecordImage();
}

// Gives the size from the reply unchanged, without a range check, and leaves the record as it is
// because no image comes back.
int32_t TRemoteCursor::GetBlobSize(uint16_t fieldNum, const std::vector<uint8_t>& record, bool usePhysicalFields) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_GETBLOBSIZE);
    PackBlobField(fieldNum, record);
    FConnection.PackBool(usePhysicalFields);
    Finish();
    return FConnection.UnpackValue<int32_t>();
}

// ---- filters ---------------------------------------------------------------------------

TRemoteCursorInfo TRemoteCursor::FilterRequest(uint16_t code, const std::vector<uint8_t>& bookmark, bool bof,
                                               bool eof, uint32_t filterID, double* executionTime) {
    TRemoteRequest request(FConnection);
    Begin(code);
    PackPosition(bookmark, bof, eof);
    FConnection.PackValue<uint32_t>(filterID);
    Finish();
    // A null pointer means that the request's reply has no execution time, so nothing is read for
    // it. Otherwise the time must be taken before the cursor state, because it comes first. An
    // engine below 40600 doesn't send it, and the caller gets 0.
    if (executionTime)
        *executionTime =
            FConnection.RemoteEngineVersion() >= FilterTimeVersion ? FConnection.UnpackValue<double>() : 0;
    return UnpackCursorInfo();
}

// Passes null for the time, as deactivating does; only activating a filter reads one.
TRemoteCursorInfo TRemoteCursor::DropFilter(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                            uint32_t filterID) {
    return FilterRequest(REQUEST_DROPFILTER, bookmark, bof, eof, filterID, nullptr);
}

TRemoteCursorInfo TRemoteCursor::ActivateFilter(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                                uint32_t filterID, double& executionTime) {
    return FilterRequest(REQUEST_ACTIVATEFILTER, bookmark, bof, eof, filterID, &executionTime);
}

TRemoteCursorInfo TRemoteCursor::DeactivateFilter(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                                  uint32_t filterID) {
    return FilterRequest(REQUEST_DEACTIVATEFILTER, bookmark, bof, eof, filterID, nullptr);
}

// ---- record blocks -----------------------------------------------------------------------

namespace {
// Room for count records and bookmarks, refused before anything is allocated
// when the reply could not carry them.
void CheckBlockRoom(TRemoteConnection& c, int32_t count, int32_t recordSize, uint16_t bookmarkSize) {
    // One entry is a record plus its bookmark. The arithmetic is in 64 bits so that a large count
    // can't wrap: 100 bytes plus 20 make 120, and 50 entries need 6000 bytes, which must not
    // exceed MaxReplySize.
    const uint64_t each = uint64_t(std::max(recordSize, 0)) + bookmarkSize;
    // A negative count is rejected first, since the cast to unsigned would turn it into a huge
    // number.
    if (count < 0 || uint64_t(count) * each > uint64_t(std::max(c.MaxReplySize(), 0)))
        c.RaiseRemoteError(QUARRY_UNCOMPRESS);
}
}  // namespace

// Serves several block reads that differ in their code. The code decides whether the bookmark is
// used and is also passed to PackMessage for the layout.
TRemoteRecordBlock TRemoteCursor::ReadRecordBlock(uint16_t code, int32_t count, int32_t readOffset,
                                                  const std::vector<uint8_t>& bookmark, bool resetPosition) {
    // Runs before the request is opened, so a block that is too large fails without anything being
    // sent.
    CheckBlockRoom(FConnection, count, FRecordSize, FBookmarkSize);
    TRemoteRequest request(FConnection);
    Begin(code);
    FConnection.PackValue<uint32_t>(FRemoteID);
    TReadRecordBlockRequest read;
    read.Offset = readOffset;
    // Only the read by bookmark fills this field; for other codes the bookmark argument is
    // ignored.
    if (code == REQUEST_READBOOKMARKRECORDBLOCK)
        read.Bookmark.assign(bookmark.begin(), bookmark.begin() + std::min<size_t>(bookmark.size(), FBookmarkSize));
    read.ResetPosition = resetPosition;
    read.Count = count;
    FConnection.PackMessage(read, code);
    Finish();
    TRecordBlockReply reply;
    // The requested count is passed on to the decoder together with the record and key sizes as
    // the bounds for the reply.
    FConnection.UnpackMessage(reply, count, uint32_t(std::max(FRecordSize, 0)), uint32_t(MaxKeyBufferSize));
    TRemoteRecordBlock block;
    block.ResultCode = reply.ResultCode;
    block.Cursor = CursorInfoFrom(std::move(reply.State));
    // This is the number the reply reports, so callers should use it and not the count they asked
    // for.
    block.Count = reply.Count;
    block.Records = std::move(reply.Records);
    block.Bookmarks = std::move(reply.Bookmarks);
    return block;
}

// Sends the records and bookmarks the client holds and gets both back in the same sizes. Both
// buffers should hold count entries, because their lengths are not checked against count here.
TRemoteRecordBlock TRemoteCursor::RefreshRecordBlock(int32_t count, const std::vector<uint8_t>& records,
                                                     const std::vector<uint8_t>& bookmarks) {
    CheckBlockRoom(FConnection, count, FRecordSize, FBookmarkSize);
    TRemoteRequest request(FConnection);
    Begin(REQUEST_REFRESHRECORDBLOCK);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackValue<int32_t>(count);
    FConnection.Pack(records.data(), uint32_t(records.size()));
    FConnection.Pack(bookmarks.data(), uint32_t(bookmarks.size()));
    Finish();
    TRemoteRecordBlock block;
    block.Cursor = UnpackCursorInfo();
    // The reply has no count of its own, so the requested one is handed back.
    block.Count = count;
    // The buffers sent decide the size of those received, zero-filled beforehand. Records come
    // first, then bookmarks.
    block.Records.assign(records.size(), 0);
    block.Bookmarks.assign(bookmarks.size(), 0);
    FConnection.Unpack(block.Records.data(), uint32_t(block.Records.size()));
    FConnection.Unpack(block.Bookmarks.data(), uint32_t(block.Bookmarks.size()));
    return block;
}

// Adds or updates depending on the flag, with the same layout for both. The reply is read in a
// fixed order: cursor state, count, record image, bookmark.
TRemoteBlockWrite TRemoteCursor::WriteRecordBlock(bool update, const std::vector<uint8_t>& record,
                                                  const std::vector<uint8_t>& bookmark,
                                                  const std::vector<std::vector<uint8_t>>& fieldValues) {
    TRemoteRequest request(FConnection);
    Begin(update ? REQUEST_UPDATERECORDBLOCK : REQUEST_ADDRECORDBLOCK);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.Pack(record.data(), uint32_t(record.size()));
    // The cut to FBookmarkSize is made through the length argument, so no shortened copy is
    // needed.
    FConnection.Pack(bookmark.data(), uint32_t(std::min<size_t>(bookmark.size(), FBookmarkSize)));
    // The values go out one item each with no count ahead of them, so nothing in this request says
    // how many there are.
    for (const auto& value : fieldValues) FConnection.Pack(value.data(), uint32_t(value.size()));
    Finish();
    TRemoteBlockWrite written;
    written.Cursor = UnpackCursorInfo();
    written.Count = FConnection.UnpackValue<int32_t>();
    written.Records = UnpackRecordImage();
    // The reply's bookmark is read into FBookmarkSize bytes even if the one sent was shorter.
    written.Bookmark.assign(FBookmarkSize, 0);
    FConnection.Unpack(written.Bookmark.data(), FBookmarkSize);
    return written;
}

// Takes records and bookmarks like RefreshRecordBlock, but only the records are read back;
// Bookmark in the result stays at its default.
TRemoteBlockWrite TRemoteCursor::DeleteRecordBlock(int32_t count, const std::vector<uint8_t>& records,
                                                   const std::vector<uint8_t>& bookmarks) {
    CheckBlockRoom(FConnection, count, FRecordSize, FBookmarkSize);
    TRemoteRequest request(FConnection);
    Begin(REQUEST_DELETERECORDBLOCK);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackValue<int32_t>(count);
    FConnection.Pack(records.data(), uint32_t(records.size()));
    FConnection.Pack(bookmarks.data(), uint32_t(bookmarks.size()));
    Finish();
    TRemoteBlockWrite written;
    written.Cursor = UnpackCursorInfo();
    // Unlike in a refresh, the count comes from the reply and may differ from the one requested.
    written.Count = FConnection.UnpackValue<int32_t>();
    written.Records.assign(records.size(), 0);
    FConnection.Unpack(written.Records.data(), uint32_t(written.Records.size()));
    return written;
}

}  // namespace quarry

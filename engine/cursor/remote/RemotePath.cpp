/*
 * Runs a data cursor's operations on a server through FRemote and copies the answers back into the
 * cursor. The position lives in FInfo: positioned requests send its bookmark and Bof/Eof flags,
 * and the reply goes through Take, which replaces FInfo and updates the cursor. Open must be
 * followed by Opened, which selects the index the server reported and publishes the position.
 * Records read ahead by Move are kept until another answer is taken, while BLOBs opened by
 * OpenBlob are edited in FBlobs and reach the server with the next Append or Modify.
 */
#include "engine/cursor/remote/RemotePath.h"

#include <algorithm>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/expr/ExpPacking.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {
// Copies the raw bytes of a value, padding included, so the receiver must use the same struct
// layout. It suits only types whose bytes mean something outside this process.
template <typename T>
std::vector<uint8_t> Image(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return {p, p + sizeof value};
}
}  // namespace

// The record size starts at 0 because the table's description is not known yet; Open corrects it
// with SetSizes. With createOnServer false, no server cursor is created here.
TRemotePath::TRemotePath(TDataCursor& cursor, bool createOnServer)
    : FCursor(cursor), FRemote(cursor.DataSession().Remote(), *this, 0, 4) {
    if (createOnServer) FRemote.CreateCursor(cursor.DataDirectory().RemoteID());
}

// Wraps a result cursor the server already made for a statement. The describeTable callback is
// kept for Open, which uses it in place of a request to describe the table.
TRemotePath::TRemotePath(TDataCursor& cursor, const TRemoteResultSetInfo& result,
                         std::function<void(TDataTable&, TRemoteConnection&)> describeTable)
    : FCursor(cursor),
      FDescribeTable(std::move(describeTable)),
      FRemote(cursor.DataSession().Remote(), *this, result, 0, 4) {}

TRemotePath::~TRemotePath() {
    // A result set's server cursor belongs to its statement, so it is not freed here; Close makes
    // the same exception.
    if (!FCursor.FResultSet) FRemote.FreeCursor();
}

// Single point where a server answer becomes the cursor's position. It must run after the request
// has returned, because the request's arguments are read from the FInfo that is replaced here.
void TRemotePath::Take(const TRemoteCursorInfo& info) {
    // Any answer but a move's sets the records read ahead aside.
    FAhead.clear();
    // Ending the walk makes the next Move start again with a run of one record. Move itself turns
    // the flag back on after its own call to Take.
    FWalking = false;
    FInfo = info;
    FCursor.FBOF = info.Bof;
    FCursor.FEOF = info.Eof;
    FCursor.FSequenceNumber = info.SequenceNumber;
    FCursor.FCurRecordNumber = info.CurRecordNumber;
    // The record counts, last autoinc value and update time are refreshed with the position when
    // the cursor has a table object.
    if (FCursor.FDataTable)
        FCursor.FDataTable->UnpackVariableTableInfo(info.Table.RecordsUsed, int32_t(info.Table.LastAutoIncID),
                                                    info.Table.LastUpdated, info.Table.RecordCount);
}

// With noRemoteCall no open request is sent: the description is read from the connection or
// through the statement's callback. Otherwise OpenCursor sends the request and fills
// FOpenIndexPos, which Opened checks before use.
void TRemotePath::Open(bool noRemoteCall) {
    TDataTable& table = *FCursor.FDataTable;
    // A table that is already described gives its record size before the request, since the
    // description may not be sent again.
    if (table.RecordSize() > 0) FRemote.SetSizes(table.RecordSize(), 4);
    // The static description is requested when these two settings differ or when this cursor is
    // the table's one user; otherwise the table object keeps the description it has.
    const bool withStaticInfo = FCursor.FResultSet != FCursor.FSourceTable || table.ClientUseCount() == 1;
    // Copies held from an earlier open name server buffers of that open, so they must not survive
    // into this one.
    FBlobs.clear();
    if (noRemoteCall) {
        if (FRemote.IsResultSet()) {
            // A statement's result: its description was read with the statement's reply.
            if (FDescribeTable) FDescribeTable(table, FRemote.Connection());
        } else if (withStaticInfo) {
            table.UnpackStaticTableInfo(FRemote.Connection());
        }
        // The record size may have changed while the description was unpacked, so it is set again
        // before any record is transferred.
        FRemote.SetSizes(table.RecordSize(), 4);
        // With no open reply there is no position yet, so FInfo is blank and index position 0
        // stands in until a later answer is taken.
        FInfo = {};
        FOpenIndexPos = 0;
        return;
    }
    FInfo = FRemote.OpenCursor(
        FCursor.FTableName, FCursor.FExclusive, FCursor.FReadOnly, withStaticInfo,
        [&](TRemoteConnection& connection) {
            // The description has to be unpacked during the call, while the connection stands at
            // that part of the reply. The record size that follows from it is set at once for
            // whatever is read next.
            table.UnpackStaticTableInfo(connection);
            FRemote.SetSizes(table.RecordSize(), 4);
        },
        FOpenIndexPos);
}

// Second half of opening, run after Open. The physical and full text positions are special values
// outside the ordinary numbering, so they are exempt from the check against IndexCount.
void TRemotePath::Opened() {
    if (FOpenIndexPos != PhysicalIndexPos && FOpenIndexPos != FullTextIndexPos &&
        FOpenIndexPos > FCursor.FDataTable->IndexCount())
        FRemote.Connection().RaiseRemoteError(QUARRY_UNCOMPRESS);  // a broken reply
    // The old index position is dropped first, so that the selection starts from no index and not
    // from one of the previous open.
    FCursor.FIndexPos = NoIndexPos;
    FCursor.InternalSetIndexPos(FOpenIndexPos);
    FCursor.FRangeInEffect = false;
    // Open stored the reply in FInfo without touching the cursor; this passes it on. Assigning
    // FInfo to itself inside Take does no harm.
    Take(FInfo);
}

// Local BLOB copies and lock records are dropped even for a result set, whose server cursor is
// left open for its statement.
void TRemotePath::Close() noexcept {
    FBlobs.clear();
    FTableLocked = false;
    FLockedRecords.clear();
    if (!FCursor.FResultSet) FRemote.CloseCursor();
}

void TRemotePath::GetBookmark(uint8_t* bookmark, uint16_t size) const {
    // Zeroing first gives defined bytes when the caller's buffer is longer than the bookmark: with
    // a size of 20 and a 12-byte bookmark, the last 8 bytes are 0. A shorter buffer gets a
    // truncated copy.
    std::memset(bookmark, 0, size);
    std::memcpy(bookmark, FInfo.Bookmark.data(), std::min<size_t>(size, FInfo.Bookmark.size()));
}

// Makes the record image that requests carry, exactly FRecordSize bytes long. A null record
// becomes an image of zeros, so callers without a record can still send a request of the right
// size.
std::vector<uint8_t> TRemotePath::Record(const uint8_t* record) const {
    const size_t size = size_t(FCursor.FRecordSize);
    return record ? std::vector<uint8_t>(record, record + size) : std::vector<uint8_t>(size, 0);
}

// Switches the index order on the server first and here afterwards, so an exception from the
// request leaves the local index and range as they were.
void TRemotePath::SetIndexPos(uint8_t pos) {
    std::string name;
    // The server is told the index by name, not by position. Physical order has no index
    // definition, so its name stays empty.
    if (pos != PhysicalIndexPos) name = FCursor.FDataTable->GetIndexDefinition(pos)->IndexName.Get();
    const TRemoteCursorInfo info = FRemote.SetIndexName(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, name);
    FCursor.FRangeInEffect = false;
    FCursor.InternalSetIndexPos(pos);
    // The position is taken last, so that the server's answer is what remains after the local
    // index switch.
    Take(info);
}

// Limits a read-ahead run by both count and bytes. Records up to 4096 bytes reach the limit of 64;
// at 10000 bytes 262144 / 10000 gives 26, and at 300000 bytes the quotient 0 is raised to 1.
int32_t TRemotePath::MostReadAhead() const {
    constexpr int32_t MostRecords = 64, MostBytes = 256 * 1024;
    return std::clamp<int32_t>(MostBytes / std::max<int32_t>(FCursor.FRecordSize, 1), 1, MostRecords);
}

// Steps one record, from the records read ahead when they still apply, otherwise by a request. A
// steady walk doubles its run: requests for 1, 2, 4 and 8 records serve 15 moves, while a single
// step never fetches a record it may not need.
uint16_t TRemotePath::Move(bool forward, uint8_t* record) {
    // Records read ahead are valid only for the same direction and while the connection's change
    // count is unchanged; a change could have made them stale.
    const bool walking = FWalking && FAheadForward == forward && FAheadChanges == FRemote.Connection().ChangeCount();
    std::deque<TRemoteRecord> ahead;
    TRemoteRecord read;
    if (walking && !FAhead.empty()) {
        // The queue is moved into a local because Deliver calls Take, which clears FAhead. It is
        // put back afterwards.
        ahead = std::move(FAhead);
        read = std::move(ahead.front());
        ahead.pop_front();
    } else {
        FAheadRun = walking ? std::min(FAheadRun * 2, MostReadAhead()) : 1;
        std::vector<TRemoteRecord> reads =
            FRemote.GetRecords(forward, FInfo.Bookmark, FInfo.Bof, FInfo.Eof, FAheadRun);
        if (reads.empty()) return QUARRY_NOCURRREC;
        read = std::move(reads.front());
        for (size_t i = 1; i < reads.size(); ++i) ahead.push_back(std::move(reads[i]));
        // The count is noted after the request has returned, so that the request itself cannot
        // make its own records look out of date.
        FAheadChanges = FRemote.Connection().ChangeCount();
    }
    const uint16_t result = Deliver(read, record);
    // These fields are restored after Deliver, since Take has just ended the walk. Setting them
    // earlier would lose the remaining records and defeat the doubling.
    FAhead = std::move(ahead);
    FAheadForward = forward;
    FWalking = true;
    return result;
}

// Makes one record that was read the current one. The position is taken even when the result code
// is an error, such as running past the end, but FCurrentRecord changes only on success.
uint16_t TRemotePath::Deliver(TRemoteRecord& read, uint8_t* record) {
    Take(read.Cursor);
    if (read.ResultCode == 0) FCursor.FCurrentRecord = read.Record;
    if (record) {
        // On failure the caller's buffer is cleared, so it never keeps the fields of the record it
        // held before.
        if (read.ResultCode == 0)
            std::memcpy(record, read.Record.data(), std::min(read.Record.size(), size_t(FCursor.FRecordSize)));
        else
            FCursor.ClearRecord(record);
    }
    return read.ResultCode;
}

// Reads the record at the current position again, optionally locking it. The caller's buffer is
// both sent and overwritten.
uint16_t TRemotePath::Current(uint8_t* record, bool lock) {
    TRemoteRecord read = FRemote.GetCurrentRecord(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, Record(record), lock);
    Take(read.Cursor);
    if (read.ResultCode == 0) {
        // FInfo has just been replaced by Take, so this is the number of the record the server
        // locked. A failed lock is not noted.
        if (lock) FLockedRecords.insert(FInfo.CurRecordNumber);
        FCursor.FCurrentRecord = read.Record;
        std::memcpy(record, read.Record.data(), std::min(read.Record.size(), size_t(FCursor.FRecordSize)));
    } else {
        FCursor.ClearRecord(record);
    }
    return read.ResultCode;
}

// Collects the edited BLOBs to send with a record. The Changed flags stay set here; Append and
// Modify clear them after the server has answered, so a failed request leaves the edits pending
// for another try.
std::vector<TRemoteBlobChange> TRemotePath::TakeBlobChanges() {
    std::vector<TRemoteBlobChange> changes;
    for (auto& [field, copy] : FBlobs) {
        if (!copy.Changed) continue;
        TRemoteBlobChange change;
        change.RemoteID = copy.RemoteID;
        change.EngineAllocated = copy.EngineAllocated;
        // Contents are copied, not moved, because the held copy goes on answering GetBlob until it
        // is freed.
        change.Contents = copy.Contents;
        changes.push_back(std::move(change));
    }
    return changes;
}

void TRemotePath::Append(const uint8_t* record, bool refreshFilter) {
    Take(FRemote.AppendRecord(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, Record(record), refreshFilter, TakeBlobChanges()));
    for (auto& entry : FBlobs) entry.second.Changed = false;
}

void TRemotePath::Modify(const uint8_t* record, bool unlock, bool refreshFilter) {
    // The number is saved before the request, because Take replaces FInfo and the cursor may then
    // stand on a different record. Using the new number would release the wrong entry in
    // FLockedRecords.
    const int32_t number = FInfo.CurRecordNumber;
    Take(FRemote.ModifyRecord(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, Record(record), unlock, refreshFilter,
                              TakeBlobChanges()));
    for (auto& entry : FBlobs) entry.second.Changed = false;
    if (unlock) FLockedRecords.erase(number);
}

void TRemotePath::Delete(const uint8_t* record, bool refreshFilter) {
    // Saved for the same reason as in Modify: after the delete, FInfo describes the record the
    // cursor moved to.
    const int32_t number = FInfo.CurRecordNumber;
    Take(FRemote.DeleteRecord(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, Record(record), refreshFilter));
    FLockedRecords.erase(number);
}

// Searches the active index. The server always receives a finished key, so a record buffer is
// first turned into one here. The record comes back only when the caller gave a buffer for it.
bool TRemotePath::Find(bool keyProvided, const uint8_t* buffer, int32_t fieldCount, bool softSeek,
                       uint16_t partialLength, uint8_t* found) {
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    // A key the caller built is copied as it stands and must hold at least FKeySize bytes;
    // otherwise the buffer is a record image and the key fields are taken from it.
    if (keyProvided)
        std::memcpy(key.data(), buffer, FCursor.FKeySize);
    else
        FCursor.GetKeyValues(buffer, key.data());
    TRemoteFound got = FRemote.Find(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, key.data(), FCursor.FKeySize, fieldCount,
                                    softSeek, partialLength, found != nullptr);
    Take(got.Cursor);
    if (found && !got.Record.empty())
        std::memcpy(found, got.Record.data(), std::min(got.Record.size(), size_t(FCursor.FRecordSize)));
    return got.Found;
}

// Searches by field values, not by key: the values travel as a whole record image and the field
// list says which of them count. The position is taken whether or not a match was found.
bool TRemotePath::Locate(uint16_t fieldCount, const std::array<uint16_t, 128>& fields, const uint8_t* values,
                         bool caseInsensitive, uint16_t partialLength, uint8_t* found) {
    TRemoteFound got = FRemote.Locate(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, fieldCount, fields, Record(values),
                                      caseInsensitive, partialLength, found != nullptr);
    Take(got.Cursor);
    if (found && !got.Record.empty())
        std::memcpy(found, got.Record.data(), std::min(got.Record.size(), size_t(FCursor.FRecordSize)));
    return got.Found;
}

void TRemotePath::SetRange(bool keysProvided, const uint8_t* begin, int32_t beginCount, const uint8_t* end,
                           int32_t endCount) {
    std::vector<uint8_t> beginKey(MaxKeyBufferSize, 0), endKey(MaxKeyBufferSize, 0);
    auto key = [&](const uint8_t* from, std::vector<uint8_t>& into) {
        // A missing bound keeps its zeroed key here, but the request below passes null for it,
        // which keeps an absent bound distinct from a key made of zeros.
        if (!from) return;
        if (keysProvided)
            std::memcpy(into.data(), from, FCursor.FKeySize);
        else
            FCursor.GetKeyValues(from, into.data());
    };
    key(begin, beginKey);
    key(end, endKey);
    Take(FRemote.SetRange(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, begin ? beginKey.data() : nullptr, beginCount,
                          end ? endKey.data() : nullptr, endCount, FCursor.FKeySize));
    // Set only after the request succeeded; an exception leaves the earlier range state in force.
    FCursor.FRangeInEffect = true;
}

void TRemotePath::GetDataHeader(TDataHeader& header) {
    std::string password;
    const std::vector<uint8_t> bytes = FRemote.GetDataHeader(FCursor.FTableName, password);
    // The header is reset first, so fields beyond the end of a short reply hold their defaults and
    // not the caller's old values.
    header = TDataHeader{};
    std::memcpy(&header, bytes.data(), std::min(bytes.size(), sizeof header));
}

// On entry count is the number of records wanted, on return the number delivered, never more than
// was asked for. The records and bookmarks buffers may each be null.
uint16_t TRemotePath::ReadBlock(uint16_t code, int32_t& count, uint8_t* records, uint8_t* bookmarks,
                                int32_t readOffset, const std::vector<uint8_t>& bookmark, bool resetPosition) {
    TRemoteRecordBlock block = FRemote.ReadRecordBlock(code, std::max(count, 0), readOffset, bookmark, resetPosition);
    Take(block.Cursor);
    count = std::min(block.Count, count);
    const size_t size = size_t(FCursor.FRecordSize);
    if (records) std::memcpy(records, block.Records.data(), std::min(block.Records.size(), size * size_t(count)));
    if (bookmarks && !block.Bookmarks.empty() && count > 0) {
        // The bookmark width is worked out from the reply: 120 bytes for 10 records gives 12 each.
        // The test on count also guarantees that block.Count is not zero here.
        const size_t width = block.Bookmarks.size() / size_t(block.Count);
        std::memcpy(bookmarks, block.Bookmarks.data(), width * size_t(count));
    }
    return block.ResultCode;
}

// Sends the caller's records and bookmarks and overwrites both in place. Each buffer must have
// room for count entries, as its full length is read before the request.
void TRemotePath::RefreshBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
    count = std::max(count, 0);
    const size_t recordBytes = size_t(count) * size_t(FCursor.FRecordSize);
    const size_t bookmarkBytes = size_t(count) * FCursor.BookmarkSize();
    TRemoteRecordBlock block = FRemote.RefreshRecordBlock(
        count, std::vector<uint8_t>(records, records + recordBytes),
        std::vector<uint8_t>(bookmarks, bookmarks + bookmarkBytes));
    Take(block.Cursor);
    std::memcpy(records, block.Records.data(), std::min(block.Records.size(), recordBytes));
    std::memcpy(bookmarks, block.Bookmarks.data(), std::min(block.Bookmarks.size(), bookmarkBytes));
}

// Adds or updates a single record from a parameter record. On return, record and bookmark hold the
// server's version, and written is the count it reports.
void TRemotePath::WriteBlock(bool update, int32_t& written, const uint8_t* paramRecord, uint8_t* record,
                             uint8_t* bookmark, const std::vector<std::vector<uint8_t>>* blobData) {
    written = 0;
    // The parameter record travels field by field; a BLOB field as its entry
    // (has-value, length, and 4 bytes the server does not read) and then its
    // contents. Contents the caller did not give fail the record here as a
    // local cursor fails it: in the record's slot.
    std::vector<std::vector<uint8_t>> values;
    // Tracks the byte offset in the parameter record: one has-value byte and then the data. A
    // field with DataSize 4 takes 5 bytes, so the next starts 5 further on; a BLOB entry takes 9.
    size_t at = 0;
    for (uint16_t pos = 1; pos <= FCursor.FFieldCount; ++pos) {
        const TFieldDefinition& field = FCursor.GetFieldDefinitionByPos(pos);
        if (field.DataType == ftBlob) {
            uint32_t length = 0, index = 0;
            // The length and index follow the flag byte and may be unaligned, so they are copied
            // out and not read through a cast pointer.
            std::memcpy(&length, paramRecord + at + 1, 4);
            std::memcpy(&index, paramRecord + at + 5, 4);
            const bool hasContents = paramRecord[at] != 0 && length > 0;
            // The index must name an entry of blobData, and its size must equal the stated length
            // exactly. One mismatch fails the whole record before any request is sent, leaving
            // written at 0.
            if (hasContents && (!blobData || index >= blobData->size() || (*blobData)[index].size() != length)) {
                record[0] = rsFailed;
                const uint32_t code = QUARRY_INVALIDBLOBHANDLE;
                std::memcpy(record + RecordNumberOffset, &code, 4);
                return;
            }
            std::vector<uint8_t> entry(paramRecord + at, paramRecord + at + 9);
            // An entry without contents is sent with length 0, so it cannot announce bytes that do
            // not follow.
            if (!hasContents) std::fill(entry.begin() + 1, entry.end(), 0);
            std::fill(entry.begin() + 5, entry.end(), 0);
            values.push_back(std::move(entry));
            // An empty value is added even when there are no contents, so that a BLOB field takes
            // two places in the list whatever it holds.
            values.push_back(hasContents ? (*blobData)[index] : std::vector<uint8_t>());
            at += 9;
            continue;
        }
        // The range includes the has-value byte in front of the field's data.
        values.emplace_back(paramRecord + at, paramRecord + at + 1 + field.DataSize);
        at += 1 + size_t(field.DataSize);
    }
    const size_t width = FCursor.BookmarkSize();
    TRemoteBlockWrite reply = FRemote.WriteRecordBlock(update, Record(record),
                                                       std::vector<uint8_t>(bookmark, bookmark + width), values);
    Take(reply.Cursor);
    written = reply.Count;
    std::memcpy(record, reply.Records.data(), std::min(reply.Records.size(), size_t(FCursor.FRecordSize)));
    std::memcpy(bookmark, reply.Bookmark.data(), std::min(reply.Bookmark.size(), width));
}

// Deletes the records named by the bookmarks. The server's record images are written back over the
// caller's, while the bookmarks are only sent.
void TRemotePath::DeleteBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) {
    count = std::max(count, 0);
    const size_t recordBytes = size_t(count) * size_t(FCursor.FRecordSize);
    const size_t bookmarkBytes = size_t(count) * FCursor.BookmarkSize();
    TRemoteBlockWrite reply = FRemote.DeleteRecordBlock(
        count, std::vector<uint8_t>(records, records + recordBytes),
        std::vector<uint8_t>(bookmarks, bookmarks + bookmarkBytes));
    Take(reply.Cursor);
    deleted = reply.Count;
    std::memcpy(records, reply.Records.data(), std::min(reply.Records.size(), recordBytes));
}

void TRemotePath::SetToCursor(TRemotePath& source) {
    // The source is named to the server by its remote cursor ID, which means nothing on another
    // connection, so cursors of different connections are refused.
    if (&source.FRemote.Connection() != &FRemote.Connection()) FCursor.RaiseError(QUARRY_RECNOTFOUND);
    Take(FRemote.SetToCursor(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, source.FRemote.RemoteID(), source.FInfo.Bookmark,
                             source.FInfo.Bof, source.FInfo.Eof));
}

// Copies the current record on the server and takes over copies of its BLOBs. The two lists built
// first run in parallel: the offsets are sent, and the field numbers key the copies in FBlobs.
uint16_t TRemotePath::Clone(uint8_t* record) {
    std::vector<int32_t> blobOffsets;
    std::vector<uint16_t> blobFields;
    for (uint16_t pos = 1; pos <= FCursor.FFieldCount; ++pos) {
        const TFieldDefinition& field = FCursor.GetFieldDefinitionByPos(pos);
        if (field.DataType != ftBlob) continue;
        blobOffsets.push_back(int32_t(field.Offset));
        blobFields.push_back(field.FieldNum);
    }
    TRemoteRecord got = FRemote.CloneCurrentRecord(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, blobOffsets);
    Take(got.Cursor);
    if (record) std::memcpy(record, got.Record.data(), std::min(got.Record.size(), size_t(FCursor.FRecordSize)));
    // The contents come in field order for the fields that hold a value; each
    // is the clone's own engine-allocated, changed BLOB, held here and named
    // in the image by the server's buffer (its negated handle).
    size_t next = 0;
    for (size_t i = 0; i < blobOffsets.size() && next < got.Blobs.size(); ++i) {
        const size_t at = size_t(blobOffsets[i]);
        // A field without a value has no contents in the reply, so it must be skipped without
        // advancing next; otherwise later fields would get their neighbour's contents.
        if (at >= got.Record.size() || got.Record[at] == 0) continue;
        // Contents are consumed before the bounds check below, which keeps next in step with the
        // fields even if this one is then skipped.
        std::vector<uint8_t> contents = std::move(got.Blobs[next++]);
        if (at + 5 > got.Record.size()) continue;
        int32_t handle = 0;
        std::memcpy(&handle, got.Record.data() + at + 1, 4);
        TBlobCopy copy;
        // A handle of -7 in the image stands for server buffer 7.
        copy.RemoteID = -handle;
        copy.Contents = std::move(contents);
        // Marked as changed so that the next Append or Modify sends the contents, though nobody
        // has written to them. Mode 2 lets PutBlob and TruncateBlob edit the copy.
        copy.Changed = true;
        copy.Mode = 2;
        copy.EngineAllocated = true;
        FBlobs[blobFields[i]] = std::move(copy);
    }
    return got.ResultCode;
}

void TRemotePath::FreeAllBlobs(bool forceFree) {
    FRemote.FreeAllBlobs(forceFree);
    // Without forceFree the local copies stay open and keep answering reads.
    if (forceFree) FBlobs.clear();
}

void TRemotePath::LoadFromStream(const uint8_t* buffer, size_t size, uint8_t mode, bool sendProgress,
                                 bool sendErrors) {
    // A null buffer sends an empty stream, whatever size says.
    const std::vector<uint8_t> stream = buffer ? std::vector<uint8_t>(buffer, buffer + size) : std::vector<uint8_t>();
    Take(FRemote.LoadFromStream(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, stream, mode, sendProgress, sendErrors));
}

void TRemotePath::SaveToStream(std::vector<uint8_t>& buffer, uint8_t mode, bool sendProgress) {
    TRemoteCursorInfo info;
    buffer = FRemote.SaveToStream(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, mode, sendProgress, info);
    Take(info);
}

// Import and export share one set of parameters and differ only in the request sent at the end.
void TRemotePath::ExchangeText(bool import, const std::string& fileName, char delimiter,
                               const std::vector<TFieldDefinition>& fields, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator, bool headers, bool sendProgress) {
    TRemoteTextExchange exchange;
    exchange.FileName = fileName;
    exchange.Delimiter = delimiter;
    // Taken by value, so that clearing the pointer below does not alter the caller's definition.
    // The rest of the struct is sent as raw bytes.
    for (TFieldDefinition field : fields) {
        field.ExpressionTokens = 0;  // a pointer of this process
        const auto* bytes = reinterpret_cast<const uint8_t*>(&field);
        exchange.FieldDefinitions.emplace_back(bytes, bytes + sizeof field);
    }
    exchange.DateFormat = dateFormat;
    exchange.TimeFormat = timeFormat;
    exchange.DecimalSeparator = decSeparator;
    exchange.Headers = headers;
    exchange.SendProgress = sendProgress;
    Take(import ? FRemote.ImportTable(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, exchange)
                : FRemote.ExportTable(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, exchange));
}

uint8_t TRemotePath::CacheError(const uint8_t* record, const uint8_t* oldRecord, int32_t recordNumber,
                                uint8_t updateType, bool retrying, const std::exception& error) {
    // Stays 0 if the cursor's handler does not set a response.
    uint8_t response = 0;
    FCursor.CacheError(recordNumber, record, oldRecord, error, updateType, retrying, response);
    return response;
}

// ---- filters ----

void TRemotePath::AddFilter(TFilter& filter) {
    uint32_t id = 0;
    if (filter.IsCallbackFilter()) {
        id = FRemote.AddCallbackFilter(filter.UseExistingBitmaps(), false);
    } else {
        std::vector<uint8_t> packed;
        PackExpression(filter.FilterTokens(), packed);
        uint8_t level = 0;
        id = FRemote.AddExpressionFilter(packed, true, filter.UseExistingBitmaps(), false, level);
        // The server reports the optimization level as a plain byte. A value beyond the enum's
        // last level is ignored, and the filter keeps the level it had.
        if (level <= uint8_t(olFull)) filter.SetOptimizeLevel(TOptimizeLevel(level));
    }
    // Activating, deactivating and dropping the filter later all name it by this ID, so it must be
    // stored before any of them is called.
    filter.SetRemoteID(int32_t(id));
}

void TRemotePath::ActivateFilter(TFilter& filter) {
    double executionTime = 0;
    Take(FRemote.ActivateFilter(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, uint32_t(filter.RemoteID()), executionTime));
}

void TRemotePath::DeactivateFilter(TFilter& filter) {
    Take(FRemote.DeactivateFilter(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, uint32_t(filter.RemoteID())));
}

void TRemotePath::DropFilter(TFilter& filter) {
    Take(FRemote.DropFilter(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, uint32_t(filter.RemoteID())));
}

// Answers for a callback filter by running the function held in this process with the client data
// it was registered with. With no such function the answer is false.
bool TRemotePath::FilterRecord(int32_t recordSize, const uint8_t* record, int32_t recordNumber) {
    for (TFilter* filter : FCursor.FFilters.Items)
        if (filter->IsCallbackFilter() && filter->CallbackFunction())
            return filter->CallbackFunction()(filter->ClientData(), uint16_t(recordSize), record, recordNumber);
    return false;
}

void TRemotePath::DoProgress(uint16_t percentDone) { FCursor.DoProgress(percentDone); }

void TRemotePath::DoDataLost(uint8_t cause, const std::string& context, bool& doContinue, bool& stopAsking) {
    FCursor.DoDataLost(cause, context, doContinue, stopAsking);
}

// ---- BLOBs ----

void TRemotePath::OpenBlob(uint16_t fieldNum, uint8_t* record, uint8_t mode, bool usePhysicalFields,
                           bool systemBlob, int32_t& size) {
    // Looked up before the request, so a wrong field number raises here and opens nothing on the
    // server.
    const TFieldDefinition& field = FCursor.BlobFieldDefinition(fieldNum, usePhysicalFields);  // 10753 for no BLOB field
    TRemoteBlob blob = FRemote.OpenBlob(fieldNum, Record(record), mode, usePhysicalFields, systemBlob);
    const size_t fieldEnd = std::min(size_t(field.Offset) + field.DataSize, size_t(FCursor.FRecordSize));
    std::vector<uint8_t> before;
    // The field's bytes must be saved before the reply's record overwrites them. FreeBlob needs
    // them to make the field name the stored BLOB again.
    if (field.Offset < fieldEnd) before.assign(record + field.Offset, record + fieldEnd);
    std::memcpy(record, blob.Record.data(), std::min(blob.Record.size(), size_t(FCursor.FRecordSize)));
    int32_t handle = 0;
    bool blank = true;
    FCursor.GetField(fieldNum, record, reinterpret_cast<uint8_t*>(&handle), blank);
    const bool reopened = FBlobs.count(fieldNum) != 0;
    TBlobCopy& copy = FBlobs[fieldNum];
    // Only the first open saves the old bytes. On a reopen the field already holds the handle of a
    // server buffer, and saving that would lose the reference to the stored BLOB.
    if (!reopened) copy.FieldBeforeOpen = std::move(before);
    copy.RemoteID = -handle;  // the field names the server's buffer by its negated ID
    copy.Contents = std::move(blob.Contents);
    // The contents now match the server's buffer, so there is nothing to send until PutBlob or
    // TruncateBlob is used.
    copy.Changed = false;
    copy.Mode = mode;
    size = int32_t(copy.Contents.size());
}

// Drops the local copy, including edits not yet sent, and frees the server's buffer. The saved
// bytes and the ID are taken out first, because erasing the entry destroys them.
void TRemotePath::FreeBlob(uint16_t fieldNum, uint8_t* record, bool usePhysicalFields) {
    std::vector<uint8_t> before;
    int32_t remoteID = 0;
    if (auto held = FBlobs.find(fieldNum); held != FBlobs.end()) {
        before = std::move(held->second.FieldBeforeOpen);
        remoteID = held->second.RemoteID;
        FBlobs.erase(held);
    }
    FRemote.FreeBlob(fieldNum, Record(record), usePhysicalFields);
    // The server's buffer is gone: the field names the stored BLOB again, as a
    // local cursor's free leaves it, when it still holds that buffer's handle.
    if (before.empty() || remoteID <= 0) return;
    const TFieldDefinition& field = FCursor.BlobFieldDefinition(fieldNum, usePhysicalFields);
    int32_t handle = 0;
    bool blank = true;
    FCursor.GetField(fieldNum, record, reinterpret_cast<uint8_t*>(&handle), blank);
    // Restored only if the field still names the freed buffer: with ID 7 the handle must be -7.
    // Any other value means the record was replaced meanwhile, and overwriting it would damage
    // another record's reference.
    if (handle == -remoteID) std::memcpy(record + field.Offset, before.data(), before.size());
}

// Reads from the held copy when the BLOB is open, so writes not yet sent are visible, and asks the
// server otherwise. The number of bytes copied is returned in actual.
void TRemotePath::GetBlob(uint16_t fieldNum, const uint8_t* record, int32_t offset, void* buffer, int32_t count,
                          int32_t& actual, bool usePhysicalFields) {
    actual = 0;
    auto held = FBlobs.find(fieldNum);
    if (held == FBlobs.end()) {
        const std::vector<uint8_t> bytes = FRemote.GetBlob(fieldNum, Record(record), offset, count, usePhysicalFields);
        // The reply is cut to the count asked for, so a longer one cannot overrun the caller's
        // buffer.
        actual = int32_t(std::min<size_t>(bytes.size(), size_t(std::max(count, 0))));
        std::memcpy(buffer, bytes.data(), size_t(actual));
        return;
    }
    const std::vector<uint8_t>& contents = held->second.Contents;
    if (offset < 0 || count <= 0 || size_t(offset) >= contents.size()) return;
    // Reading 20 bytes at offset 90 of a 100-byte BLOB gives 10. An offset at or past the end has
    // already returned with actual at 0.
    actual = int32_t(std::min<size_t>(contents.size() - size_t(offset), size_t(count)));
    std::memcpy(buffer, contents.data() + offset, size_t(actual));
}

// Writes to the held copy only; the server sees the result with the next Append or Modify. The
// BLOB must have been opened before.
void TRemotePath::PutBlob(uint16_t fieldNum, uint8_t* record, int32_t offset, const void* buffer, int32_t count,
                          bool usePhysicalFields) {
    const TFieldDefinition& field = FCursor.BlobFieldDefinition(fieldNum, usePhysicalFields);
    auto held = FBlobs.find(fieldNum);
    if (held == FBlobs.end()) FCursor.RaiseError(QUARRY_INVALIDBLOBHANDLE);
    if (held->second.Mode != 2) FCursor.RaiseError(QUARRY_OSEACCES);  // open read-write only
    // Added in 64 bits because the sum can pass the 32-bit range: 2147483000 + 1000 would overflow
    // before it could be compared.
    if (offset < 0 || count < 0 || int64_t(offset) + count > INT32_MAX) FCursor.RaiseError(QUARRY_INVALIDBLOBLEN);
    std::vector<uint8_t>& contents = held->second.Contents;
    // Writing past the end fills the gap with zeros: 2 bytes at offset 10 of a 4-byte BLOB make it
    // 12 bytes long, with bytes 4 to 9 zero. Existing contents are never shortened here.
    if (contents.size() < size_t(offset) + size_t(count)) contents.resize(size_t(offset) + size_t(count), 0);
    if (count > 0) std::memcpy(contents.data() + offset, buffer, size_t(count));
    held->second.Changed = true;
    // The field's first byte is its has-value flag, which must follow the contents so that an
    // empty BLOB reads as no value.
    record[field.Offset] = contents.empty() ? 0 : 1;
}

// An open BLOB reports the size of its edited copy, matching what GetBlob would read.
void TRemotePath::GetBlobSize(uint16_t fieldNum, const uint8_t* record, int32_t& size, bool usePhysicalFields) {
    auto held = FBlobs.find(fieldNum);
    size = held != FBlobs.end() ? int32_t(held->second.Contents.size())
                                : FRemote.GetBlobSize(fieldNum, Record(record), usePhysicalFields);
}

// ---- table operations ----

namespace {
void PackDefinitions(TRemoteCreateTable& t, const std::vector<TFieldDefinition>& fields, uint8_t numberOfIndexes,
                     const std::array<TIndexDefinition, 32>& indexes) {
    for (const TFieldDefinition& f : fields) t.FieldDefinitions.push_back(Image(f));
    // numberOfIndexes is the last position used, not a count, so the loop includes it: 2 sends
    // positions 0, 1 and 2. The full text definition has its own place and is sent separately
    // below.
    for (uint8_t pos = 0; pos <= numberOfIndexes && pos < FullTextIndexPos; ++pos)
        t.IndexDefinitions.push_back(Image(indexes[pos]));
    t.TextIndexDefinition = Image(indexes[FullTextIndexPos]);
    t.TextIndex.HasStopWords = false;
}
}  // namespace

void TRemotePath::CreateTable(const TCreateTableParams& params, const std::vector<TFieldDefinition>& fields,
                              uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes) {
    TRemoteCreateTable t;
    t.TableName = FCursor.FTableName;
    t.Temporary = FCursor.FTemporary;
    t.LocaleID = params.NewLocaleID;
    t.UserMajorVersion = params.NewUserMajorVersion;
    t.UserMinorVersion = params.NewUserMinorVersion;
    t.Encrypted = params.NewEncrypted;
    t.Password = params.NewPassword;
    t.Description = params.NewDescription;
    t.IndexPageSize = params.NewIndexPageSize;
    t.BlobBlockSize = params.NewBlobBlockSize;
    t.LastAutoIncValue = uint32_t(params.NewLastAutoIncID);
    t.Overwrite = params.OverwriteExisting;
    PackDefinitions(t, fields, numberOfIndexes, indexes);
    FRemote.CreateTable(t);
}

// Sends the table's complete new structure, not just the differences. Unlike CreateTable it does
// not set the Temporary and Overwrite members, which keep the defaults of TRemoteCreateTable.
void TRemotePath::AlterTable(int32_t localeID, uint16_t majorVersion, uint16_t minorVersion, bool encrypted,
                             const std::string& password, const std::string& description, int32_t pageSize,
                             int32_t blockSize, int32_t lastAutoIncID, const std::vector<TFieldDefinition>& fields,
                             uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes,
                             bool suppressBackups, bool sendProgress, bool sendDataLost) {
    TRemoteCreateTable t;
    t.TableName = FCursor.FTableName;
    t.LocaleID = localeID;
    t.UserMajorVersion = majorVersion;
    t.UserMinorVersion = minorVersion;
    t.Encrypted = encrypted;
    t.Password = password;
    t.Description = description;
    t.IndexPageSize = pageSize;
    t.BlobBlockSize = blockSize;
    t.LastAutoIncValue = uint32_t(lastAutoIncID);
    PackDefinitions(t, fields, numberOfIndexes, indexes);
    FRemote.AlterTable(t, suppressBackups, sendProgress, sendDataLost);
}

bool TRemotePath::RepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog,
                              bool forceIndexRebuild) {
    TRemoteRepairFlags flags;
    flags.VerifyOnly = verifyOnly;
    flags.FixBlobSignatures = fixBlobSignatures;
    flags.SendProgress = sendProgress;
    flags.SendLog = sendLog;
    flags.ForceIndexRebuild = forceIndexRebuild;
    // Any nonzero answer from the server counts as true.
    return FRemote.RepairTable(FCursor.FTableName, flags) != 0;
}

// The server adds the index first; then Reload brings the definitions here into line, by reopening
// the table or, for a result set, by running the given function.
void TRemotePath::AddIndex(bool primary, const TIndexDefinition& definition, bool sendProgress, bool sendDataLost) {
    Take(FRemote.AddIndex(primary, FInfo.Bookmark, FInfo.Bof, FInfo.Eof, Image(definition), sendProgress,
                          sendDataLost));
    // Read before Reload, which resets FIndexPos. It matters only for a result set, since a
    // reopened cursor gets its index from the open reply.
    const uint8_t pos = FCursor.FIndexPos == NoIndexPos ? 0 : FCursor.FIndexPos;
    Reload(pos, [&](TIndexFile& indexes) {
        if (primary)
            indexes.AddPrimaryIndex(definition);
        else
            indexes.AddSecondaryIndex(definition);
    });
}

void TRemotePath::DeleteIndex(const std::string& name) {
    Take(FRemote.DeleteIndex(FInfo.Bookmark, FInfo.Bof, FInfo.Eof, name));
    Reload(REQUEST_CONNECTPARAMS, [&](TIndexFile& indexes) {
        const TDataTable& table = *FCursor.FDataTable;
        for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
            // Names are trimmed and compared with the platform's name comparison, so padding in
            // the stored name does not hide a match.
            if (os::CompareNames(TrimStr(indexes.GetIndexDefinition(pos)->IndexName.Get()), TrimStr(name)) == 0) {
                indexes.DeleteIndex(pos, true);
                // Stops after the first match, because the positions being looped over may no
                // longer hold once an index has been removed.
                return;
            }
        }
    });
}

void TRemotePath::DeleteAllIndexes() {
    Take(FRemote.DeleteAllIndexes(FInfo.Bookmark, FInfo.Bof, FInfo.Eof));
    Reload(REQUEST_CONNECTPARAMS, [&](TIndexFile& indexes) {
        // Deleting from the last position down leaves the lower ones still to be visited in place.
        // The counter is an int because an unsigned byte could never drop below 0 to end the loop.
        for (int pos = FCursor.FDataTable->IndexCount(); pos >= 0; --pos) indexes.DeleteIndex(uint8_t(pos), true);
    });
}

void TRemotePath::ReadTextIndexParams() {
    TRemoteTextIndexParams params = FRemote.GetTextIndexParams();
    FCursor.FTextStopWords = std::move(params.StopWords);
    FCursor.FTextSpaceChars = params.SpaceChars;
    FCursor.FTextIncludeChars = params.IncludeChars;
}

bool TRemotePath::SetToRecordNumber(int32_t value) {
    Take(FRemote.SetToRecordNumber(value));
    // The server may settle on another record or at an end of the set, so success is judged from
    // the position taken: the sequence number must be the one asked for.
    return !FInfo.Eof && !FInfo.Bof && FInfo.SequenceNumber == value;
}

// Sends the caller's bookmark in place of the one in FInfo. The buffer must hold BookmarkSize
// bytes. The position is taken even when the bookmark was not found.
bool TRemotePath::SetToBookmark(const uint8_t* bookmark, bool nearSet, bool suppressChangeDetection) {
    const std::vector<uint8_t> sent(bookmark, bookmark + FCursor.BookmarkSize());
    TRemoteFound got = FRemote.SetToBookmark(sent, nearSet, suppressChangeDetection);
    Take(got.Cursor);
    return got.Found;
}

// Changes the held copy only, under the same conditions as PutBlob. A larger size extends the BLOB
// with zeros, and size 0 also clears the field's has-value flag.
void TRemotePath::TruncateBlob(uint16_t fieldNum, uint8_t* record, int32_t newSize, bool usePhysicalFields) {
    const TFieldDefinition& field = FCursor.BlobFieldDefinition(fieldNum, usePhysicalFields);
    auto held = FBlobs.find(fieldNum);
    if (held == FBlobs.end()) FCursor.RaiseError(QUARRY_INVALIDBLOBHANDLE);
    if (held->second.Mode != 2) FCursor.RaiseError(QUARRY_OSEACCES);
    if (newSize < 0) FCursor.RaiseError(QUARRY_INVALIDBLOBLEN);
    held->second.Contents.resize(size_t(newSize), 0);
    held->second.Changed = true;
    record[field.Offset] = newSize == 0 ? 0 : 1;
}

// Brings the local index definitions up to date after the server changed them. An ordinary cursor
// is closed and opened again, which also drops its held BLOB copies; indexPos and changeHere serve
// result sets alone.
void TRemotePath::Reload(uint8_t indexPos, const std::function<void(TIndexFile&)>& changeHere) {
    if (!FRemote.IsResultSet()) {
        FRemote.CloseCursor();
        Open();
        Opened();
        return;
    }
    // A statement's result cursor is its statement's to open and close: the
    // change the server made is made to the definitions here instead, and
    // the cursor stands where the server's one does (the position is taken).
    changeHere(FCursor.FDataTable->IndexFile());
    FCursor.FIndexPos = NoIndexPos;
    FCursor.InternalSetIndexPos(indexPos);
    // Selecting the index anew ends any range, as it does in SetIndexPos and Opened.
    FCursor.FRangeInEffect = false;
}

}  // namespace quarry

// The record, range, BLOB, filter and text-exchange requests of a remote cursor.
#include <algorithm>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RemoteCursorMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/cursor/remote/RemoteCursor.h"

namespace quarry {

// Sends a remote cursor's requests for cloning the current record, setting a range, opening a
// BLOB, adding filters and exchanging text files, and decodes the replies. A request opens a
// TRemoteRequest on FConnection, calls Begin with its code, packs the arguments, calls Finish and
// only then unpacks. Items carry no names here, so the order of the pack and unpack calls is the
// message layout and must not change on one side alone. PackPosition supplies the common prefix:
// the remote ID, the bookmark cut to at most FBookmarkSize bytes, and the two end flags.
void TRemoteCursor::PackPosition(const std::vector<uint8_t>& bookmark, bool bof, bool eof) {
    FConnection.PackValue<uint32_t>(FRemoteID);
    TCursorPosition position;
    position.Bookmark.assign(bookmark.begin(), bookmark.begin() + std::min<size_t>(bookmark.size(), FBookmarkSize));
    position.Bof = bof;
    position.Eof = eof;
    FConnection.PackMessage(position);
}

// The reply holds a result code, the cursor state, the record image and then the BLOB contents.
// BLOBs are matched to fields purely by order, so blobFieldOffsets must list the fields in the
// order in which the reply carries them.
TRemoteRecord TRemoteCursor::CloneCurrentRecord(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                                const std::vector<int32_t>& blobFieldOffsets) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    Begin(REQUEST_CLONECURRECORD);
    PackPosition(bookmark, bof, eof);
    Finish();
    TRemoteRecord got;
    got.ResultCode = c.UnpackValue<uint16_t>();
    got.Cursor = UnpackCursorInfo();
    // A negative FRecordSize counts as zero, which keeps the cast to size_t from turning it into a
    // huge length.
    got.Record.assign(size_t(std::max(FRecordSize, 0)), 0);
    c.Unpack(got.Record.data(), uint32_t(got.Record.size()));
    for (int32_t offset : blobFieldOffsets) {
        // A zero byte at the field's offset means that no BLOB follows for it, so nothing is read.
        // With offsets 4 and 20, a zero at 4 and a one at 20, a single size and contents pair is
        // taken and Blobs gets one entry. Blobs therefore can't be indexed by position in
        // blobFieldOffsets.
        if (offset < 0 || size_t(offset) >= got.Record.size() || got.Record[size_t(offset)] == 0) continue;
        const uint32_t size = c.UnpackValue<uint32_t>();
        // The contents must be the item that follows, of exactly that size.
        if (size > uint32_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        std::vector<uint8_t> contents(size);
        if (c.Unpack(contents.data(), size) != size) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        got.Blobs.push_back(std::move(contents));
    }
    return got;
}

// Begin and end keys share one keySize, and each is followed by the number of fields it covers.
TRemoteCursorInfo TRemoteCursor::SetRange(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                          const uint8_t* beginKey, int32_t beginFieldCount, const uint8_t* endKey,
                                          int32_t endFieldCount, uint16_t keySize) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    Begin(REQUEST_SETRANGE);
    PackPosition(bookmark, bof, eof);
    // A missing begin key is sent as keySize zero bytes, so that item keeps its full length.
    const std::vector<uint8_t> zeros(keySize, 0);
    c.Pack(beginKey ? beginKey : zeros.data(), keySize);
    c.PackValue<int32_t>(beginFieldCount);
    // A missing end key, unlike a missing begin key, is sent as an item of length zero.
    c.Pack(endKey, endKey ? keySize : 0);
    c.PackValue<int32_t>(endFieldCount);
    Finish();
    return UnpackCursorInfo();
}

// The record goes out whole and comes back as an image of the same length, ahead of the BLOB's
// size and contents.
TRemoteBlob TRemoteCursor::OpenBlob(uint16_t fieldNum, const std::vector<uint8_t>& record, uint8_t mode,
                                    bool usePhysicalFields, bool systemBlob) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    Begin(REQUEST_OPENBLOB);
    c.PackValue<uint32_t>(FRemoteID);
    c.PackValue<uint16_t>(fieldNum);
    c.Pack(record.data(), uint32_t(record.size()));
    c.PackValue<uint8_t>(mode);
    c.PackBool(usePhysicalFields);
    c.PackBool(systemBlob);
    Finish();
    TRemoteBlob blob;
    blob.Record.assign(record.size(), 0);
    c.Unpack(blob.Record.data(), uint32_t(blob.Record.size()));
    const uint32_t size = c.UnpackValue<uint32_t>();
    // The size is tested against what is left of the reply before the buffer is allocated, so a
    // claim of 5000 bytes with 200 remaining raises an error and reserves nothing.
    if (size > uint32_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    blob.Contents.assign(size, 0);
    if (c.Unpack(blob.Contents.data(), size) != size) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    return blob;
}

// Returns the ID that the activate, deactivate and drop requests take. The optimize level follows
// it in the reply and is handed back through the reference.
uint32_t TRemoteCursor::AddExpressionFilter(const std::vector<uint8_t>& packedTree, bool freeTokens,
                                            bool useExisting, bool calculateCosts, uint8_t& optimizeLevel) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    Begin(REQUEST_ADDEXPRFILTER);
    c.PackValue<uint32_t>(FRemoteID);
    c.PackValue<uint32_t>(uint32_t(packedTree.size()));
    c.Pack(packedTree.data(), uint32_t(packedTree.size()));
    c.PackBool(freeTokens);
    c.PackBool(useExisting);
    c.PackBool(calculateCosts);
    Finish();
    const uint32_t filterID = c.UnpackValue<uint32_t>();
    optimizeLevel = c.UnpackValue<uint8_t>();
    return filterID;
}

// Only the two flags travel, with no expression, and the reply is a filter ID without an optimize
// level.
uint32_t TRemoteCursor::AddCallbackFilter(bool useExisting, bool calculateCosts) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    Begin(REQUEST_ADDCALLBACKFILTER);
    c.PackValue<uint32_t>(FRemoteID);
    c.PackBool(useExisting);
    c.PackBool(calculateCosts);
    Finish();
    return c.UnpackValue<uint32_t>();
}

// Import and export differ only in the request code; a change to the layout here affects both.
TRemoteCursorInfo TRemoteCursor::TextExchange(uint16_t code, const std::vector<uint8_t>& bookmark, bool bof,
                                              bool eof, const TRemoteTextExchange& exchange) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    Begin(code);
    PackPosition(bookmark, bof, eof);
    c.PackString(exchange.FileName);
    c.PackValue<char>(exchange.Delimiter);  // one byte on both ends
    c.PackValue<uint16_t>(uint16_t(exchange.FieldDefinitions.size()));
    // The definitions are packed as separate items, and the count above tells the reader how many
    // to take before the date format.
    for (const auto& field : exchange.FieldDefinitions) c.Pack(field.data(), uint32_t(field.size()));
    c.PackString(exchange.DateFormat);
    c.PackString(exchange.TimeFormat);
    c.PackValue<char>(exchange.DecimalSeparator);
    c.PackBool(exchange.Headers);
    c.PackBool(exchange.SendProgress);
    Finish();
    return UnpackCursorInfo();
}

TRemoteCursorInfo TRemoteCursor::ImportTable(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                             const TRemoteTextExchange& exchange) {
    return TextExchange(REQUEST_IMPORTTABLE, bookmark, bof, eof, exchange);
}

TRemoteCursorInfo TRemoteCursor::ExportTable(const std::vector<uint8_t>& bookmark, bool bof, bool eof,
                                             const TRemoteTextExchange& exchange) {
    return TextExchange(REQUEST_EXPORTTABLE, bookmark, bof, eof, exchange);
}

}  // namespace quarry

// The cursor's requests to the server and the serving of the server's
// callbacks while one runs.
#include "engine/cursor/remote/RemoteCursor.h"

#include <cstring>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RemoteCursorMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/expr/ExpPacking.h"

namespace quarry {

namespace {
// Compared with RemoteEngineVersion when a cached-update error arrives. A server below 41900 sends
// no retrying flag, so none may be read from its callback.
constexpr int64_t RetryingFlagVersion = 41900;
constexpr int64_t CopyDataVersion = 43500;
// The last version with the old token numbering, so the test is inclusive: 40500 counts as old and
// 40501 does not.
constexpr int64_t OldTokenVersion = 40500;
}  // namespace

TRemoteCursor::TRemoteCursor(TRemoteConnection& connection, TRemoteCursorCallbacks& callbacks, int32_t recordSize,
                             uint16_t bookmarkSize)
    : FConnection(connection), FCallbacks(callbacks), FRecordSize(recordSize), FBookmarkSize(bookmarkSize) {}

TRemoteCursor::TRemoteCursor(TRemoteConnection& connection, TRemoteCursorCallbacks& callbacks,
                             const TRemoteResultSetInfo& result, int32_t recordSize, uint16_t bookmarkSize)
    : TRemoteCursor(connection, callbacks, recordSize, bookmarkSize) {
    // A delegating constructor can't initialise members itself, so both values are set here, after
    // the main constructor has given them their defaults.
    FRemoteID = result.RemoteID;
    // Makes CloseCursor and FreeCursor return without sending anything.
    FResultSet = true;
}

// Decides whether Finish records the request's header as the last one. The codes refused here
// leave the earlier header in place, so LastRequestHeader still describes the table operation that
// came before them.
bool TRemoteCursor::TracksLastRequest(uint16_t code) {
    if (code == REQUEST_FLUSHBUFFERS || code == REQUEST_FLUSHOSBUFFERS || code == REQUEST_UNLOCKTABLE ||
        code == REQUEST_UNLOCKRECORD || code == REQUEST_LOCKSEMAPHORE || code == REQUEST_UNLOCKSEMAPHORE ||
        code == REQUEST_GETDATAHEADER || code == REQUEST_CALLBACKRESPONSE)
        return false;
    // Both ends of the range are left out too: REQUEST_OPENBLOB and REQUEST_ADDCALLBACKFILTER
    // themselves give false.
    return code < REQUEST_OPENBLOB || code > REQUEST_ADDCALLBACKFILTER;  // BLOBs and filters keep the last
}

// Callers construct a TRemoteRequest first, then call this, pack their items in the order the
// server reads them, and call Finish. The code set here is read back in Finish, so nothing may
// change it in between.
void TRemoteCursor::Begin(uint16_t code) {
    FConnection.CheckForConnection(true);
    FConnection.SetRequestCode(code);
    FConnection.BeginPack();
}

void TRemoteCursor::Finish() {
    FConnection.EndPack();
    // The header is taken before sending, so a request that fails on the way or is refused by the
    // server still counts as the last one.
    if (TracksLastRequest(FConnection.GetRequestCode())) FLastRequestHeader = FConnection.LastRequestHeader();
    // The receiving is handed over as a function, so callbacks are served inside SendReceive,
    // before the caller can unpack anything.
    FConnection.SendReceive([this] { ReceiveWithCallbacks(); });
    // Raises the server's error, so the unpacking that follows a Finish call runs only for a
    // request that succeeded.
    FConnection.CheckForException();
}

// Receives replies until one is not a callback. With two progress callbacks before the answer, the
// loop receives three times: it serves the first two and returns on the third, which is left in
// the connection for the caller to unpack.
void TRemoteCursor::ReceiveWithCallbacks() {
    for (;;) {
        uint16_t callbackType = 0;
        FConnection.Receive(callbackType);
        if (FConnection.GetResultCode() != QUARRY_REMOTECALLBACK) return;
        // Keep these cases in step with ServeCallback. A type added only there never reaches it,
        // and one added only here is ignored there while the loop goes on to wait for another
        // reply.
        switch (callbackType) {
            case cbFilter: case cbProgress: case cbSteppedProgress: case cbLog: case cbDataLost:
            case cbCachedUpdateError:
                ServeCallback(callbackType);
                break;
            default:
                return;  // the caller's CheckForException deals with it
        }
    }
}

// Unpacks a callback's items in the order they were sent, calls the cursor and, for the filter,
// data-lost and cached-update cases, sends a response. The progress, stepped-progress and log
// cases send none.
void TRemoteCursor::ServeCallback(uint16_t callbackType) {
    TRemoteConnection& c = FConnection;
    switch (callbackType) {
        case cbFilter: {
            // The record is read into a buffer of the cursor's record size only.
            std::vector<uint8_t> record(size_t(std::max(FRecordSize, 0)), 0);
            c.Unpack(record.data(), uint32_t(record.size()));
            const int32_t recordNumber = c.UnpackValue<int32_t>();
            const bool accepted = FCallbacks.FilterRecord(FRecordSize, record.data(), recordNumber);
            // The verdict travels as one byte, 1 to accept the record and 0 to reject it. A cursor
            // that keeps the default FilterRecord answers 0.
            c.SendCallbackResponse({{uint8_t(accepted ? 1 : 0)}});
            break;
        }
        case cbProgress:
            FCallbacks.DoProgress(c.UnpackValue<uint16_t>());
            break;
        case cbSteppedProgress: {
            // The text is read in a statement of its own because C++ does not fix the order in
            // which arguments are evaluated. Inside one call the percentage could be unpacked
            // before the text.
            const std::string step = c.UnpackString();
            FCallbacks.DoSteppedProgress(step, c.UnpackValue<uint16_t>());
            break;
        }
        case cbLog:
            FCallbacks.DoLog(c.UnpackString());
            break;
        case cbDataLost: {
            const uint8_t cause = c.UnpackValue<uint8_t>();
            const std::string context = c.UnpackString();
            // The server's two flags are the starting values and are passed on by reference. A
            // DoDataLost that leaves them alone, as the default does, sends the server's own
            // choices back.
            bool doContinue = c.UnpackBool();
            bool stopAsking = c.UnpackBool();
            FCallbacks.DoDataLost(cause, context, doContinue, stopAsking);
            c.SendCallbackResponse({{uint8_t(doContinue ? 1 : 0)}, {uint8_t(stopAsking ? 1 : 0)}});
            break;
        }
        case cbCachedUpdateError: {
            // Both images have the cursor's record size. A negative size is raised to 0 first,
            // since converting it to size_t would ask for an enormous buffer.
            std::vector<uint8_t> record(size_t(std::max(FRecordSize, 0)), 0), oldRecord(record.size(), 0);
            c.Unpack(record.data(), uint32_t(record.size()));
            c.Unpack(oldRecord.data(), uint32_t(oldRecord.size()));
            const int32_t recordNumber = c.UnpackValue<int32_t>();
            const uint8_t updateType = c.UnpackValue<uint8_t>();
            // The version test must stand first, because UnpackBool consumes an item. With a
            // server of 41800 it is skipped and retrying is false; reading anyway would take the
            // first item of the exception that follows.
            const bool retrying = c.RemoteEngineVersion() >= RetryingFlagVersion && c.UnpackBool();
            // Stays 0, the answer for fail, if UnpackException returns without throwing.
            uint8_t response = 0;
            // The throw is the normal path here: UnpackException rebuilds the server's error and
            // raises it, and the handler passes it to the cursor. CacheError is called inside the
            // handler because the error object is only certain to exist there.
            try {
                c.UnpackException();
            } catch (const EQuarryEngineError& error) {
                response = FCallbacks.CacheError(record.data(), oldRecord.data(), recordNumber, updateType, retrying,
                                                 error);
            }
            c.SendCallbackResponse({{response}});
            break;
        }
        default:
            break;
    }
}

// ---- unpacking -------------------------------------------------------------

TRemoteVariableTableInfo TRemoteCursor::UnpackVariableTableInfo() {
    TRemoteVariableTableInfo info;
    // The four items are read by position and width alone, so these lines must keep the order in
    // which the server packs them.
    info.RecordsUsed = FConnection.UnpackValue<int32_t>();
    info.LastAutoIncID = FConnection.UnpackValue<uint32_t>();
    info.LastUpdated = FConnection.UnpackValue<double>();
    info.RecordCount = FConnection.UnpackValue<int32_t>();
    return info;
}

TRemoteCursorInfo TRemoteCursor::CursorInfoFrom(TCursorState&& state) {
    TRemoteCursorInfo info;
    // The names change sides here: the state's RecordNumber becomes the sequence number, and its
    // PhysicalRecordNumber the current record number.
    info.SequenceNumber = state.RecordNumber;
    info.CurRecordNumber = state.PhysicalRecordNumber;
    info.RecordCount = state.RecordCount;
    info.Table.RecordsUsed = state.RecordsUsed;
    info.Table.LastAutoIncID = uint32_t(state.LastAutoIncID);
    info.Table.LastUpdated = state.LastUpdated;
    // Not the same count as info.RecordCount above: this one comes from the state's
    // TotalRecordCount.
    info.Table.RecordCount = state.TotalRecordCount;
    info.Bookmark = std::move(state.Bookmark);
    // Measured on info.Bookmark because the state's own vector has just been moved from. After a
    // reply with a 12-byte bookmark, a later Refresh sends at most 12 bytes.
    FBookmarkSize = uint16_t(info.Bookmark.size());
    info.Bof = state.Bof;
    info.Eof = state.Eof;
    return info;
}

// The bookmark is of the server cursor's current index, which the server
// knows best: its width follows the item, within the widest key.
TRemoteCursorInfo TRemoteCursor::UnpackCursorInfo() {
    TCursorState state;
    FConnection.UnpackMessage(state, uint32_t(MaxKeyBufferSize));
    return CursorInfoFrom(std::move(state));
}

// Reads from the copy made by SaveLocalReply, so that must have been called first. It moves the
// same reader as LocalUnpack and LocalSkipUnpack, and like the reading from the connection it
// resets the cursor's bookmark width.
TRemoteCursorInfo TRemoteCursor::LocalUnpackCursorInfo() {
    TCursorState state;
    if (!state.Decode(FLocalReader, uint32_t(MaxKeyBufferSize))) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    return CursorInfoFrom(std::move(state));
}

TRemoteResultSetInfo TRemoteCursor::UnpackResultSetInfo() {
    TRemoteResultSetInfo info;
    // This is the ID that the result-set constructor takes over as the cursor's own.
    info.RemoteID = FConnection.UnpackValue<uint32_t>();
    info.TableName = FConnection.UnpackString();
    info.Exclusive = FConnection.UnpackBool();
    info.Temporary = FConnection.UnpackBool();
    info.ResultSet = FConnection.UnpackBool();
    info.SourceTable = FConnection.UnpackBool();
    return info;
}

uint8_t TRemoteCursor::UnpackIndexPos() { return FConnection.UnpackValue<uint8_t>(); }

TRemoteCursorInfo TRemoteCursor::UnpackResultSetCursorInfo(uint8_t& indexPos) {
    // The cursor information precedes the index position in the reply. If it cannot be decoded,
    // the error leaves indexPos unchanged.
    TRemoteCursorInfo info = UnpackCursorInfo();
    indexPos = UnpackIndexPos();
    return info;
}

TRemoteResultFields TRemoteCursor::UnpackResultSetFields() {
    TRemoteConnection& c = FConnection;
    TRemoteResultFields result;
    const uint16_t count = c.UnpackValue<uint16_t>();
    // Every definition is a whole item of its own: a count the reply cannot hold is refused first.
    if (count > MaxFieldCount || uint64_t(count) * (4 + sizeof(TFieldDefinition)) > uint64_t(c.RemainingReplySize()))
        c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    // The three lists get the same length so that one index serves them all. A field that is not
    // calculated keeps an empty byte list and a null tree.
    result.Fields.resize(count);
    result.PackedExpressions.resize(count);
    result.Expressions.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        TFieldDefinition& field = result.Fields[i];
        // The item is copied straight over the structure, so a shorter one would leave part of the
        // definition unset and is refused.
        if (c.Unpack(&field, sizeof field) != sizeof field) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        // The value arrived inside the server's raw image and means nothing in this process. The
        // usable tree goes into Expressions instead.
        field.ExpressionTokens = 0;
        // A field that is not calculated has no size and no expression in the reply. Reading on
        // would consume the next field's definition.
        if (!field.ExpressionField) continue;
        const uint32_t size = c.UnpackValue<uint32_t>();
        // Checked before the buffer is resized, so a wrong size cannot cause a huge allocation:
        // 5000 with 300 bytes left raises the error at once.
        if (size > uint32_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        std::vector<uint8_t>& packed = result.PackedExpressions[i];
        packed.resize(size);
        if (c.Unpack(packed.data(), size) != size) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        // A tree that does not unpack is refused here, before any cursor takes the fields.
        const bool oldTokens = c.RemoteEngineVersion() <= OldTokenVersion;
        // Owned from the start, so if unpacking throws, this holder and those already stored for
        // earlier fields are destroyed with the result.
        auto tree = std::make_unique<TExpTreeHolder>();
        UnpackExpression(packed.data(), packed.size(), tree->Tree, oldTokens);
        // An empty expression may leave no tree, hence the null test. Only the tree is renumbered;
        // the bytes in PackedExpressions are not passed to the conversion.
        if (oldTokens && tree->Tree) ConvertFromOldTokenTypes(tree->Tree);
        result.Expressions[i] = std::move(tree);
    }
    return result;
}

TRemoteTextIndexParams TRemoteCursor::UnpackTextIndexParams() {
    TRemoteTextIndexParams params;
    const uint32_t count = FConnection.UnpackValue<uint32_t>();
    // A text item takes at least 4 bytes, so 40 remaining bytes allow at most 10 words. Dividing
    // the remainder, not multiplying the count, keeps a very large count from overflowing past the
    // test.
    if (count > uint32_t(FConnection.RemainingReplySize()) / 4) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    for (uint32_t i = 0; i < count; ++i) params.StopWords.push_back(FConnection.UnpackString());
    params.SpaceChars = StrToCharSet(FConnection.UnpackString());
    params.IncludeChars = StrToCharSet(FConnection.UnpackString());
    return params;
}

void TRemoteCursor::PackTextIndexParams(const TRemoteTextIndexParams& params) {
    // A list that is given but empty is packed as 0, which differs from -1 for no list at all. Two
    // words give 2 followed by two texts.
    FConnection.PackValue<int32_t>(params.HasStopWords ? int32_t(params.StopWords.size()) : -1);
    if (params.HasStopWords)
        for (const std::string& word : params.StopWords) FConnection.PackString(word);
    // Both character sets are packed whether or not there is a stop word list.
    FConnection.PackString(CharSetToStr(params.SpaceChars));
    FConnection.PackString(CharSetToStr(params.IncludeChars));
}

// ---- the local reply copy ----------------------------------------------------

void TRemoteCursor::SaveLocalReply() {
    // Must run while the reply is still in the connection's receive buffer, before another request
    // replaces it.
    const TReplyHeader& header = FConnection.ReplyHeader();
    const size_t total = size_t(header.TotalSize);
    FLocalReceiveBuffer.assign(FConnection.ReceiveBuffer(), FConnection.ReceiveBuffer() + total);
    FLocalReplyHeader = header;
    // The reader points into FLocalReceiveBuffer, so it is made after the copy and must be made
    // again whenever that vector changes. It starts behind the frame header, which is copied along
    // with the items.
    FLocalReader = TItemReader(FLocalReceiveBuffer.data() + FrameHeaderSize, total - FrameHeaderSize);
}

// Copies the next item of the local copy and moves past it. The result is the item's real length,
// which may be less than capacity; the rest of the buffer is then not part of the item.
uint32_t TRemoteCursor::LocalUnpack(void* buffer, uint32_t capacity) {
    uint32_t length = 0;
    if (!FLocalReader.NextInto(buffer, capacity, length)) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    return length;
}

uint32_t TRemoteCursor::LocalSkipUnpack() {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    // Moves past one item without copying it, for a caller that does not need its contents.
    if (!FLocalReader.Next(item, length)) FConnection.RaiseRemoteError(QUARRY_UNCOMPRESS);
    return length;
}

// ---- requests --------------------------------------------------------------

void TRemoteCursor::Simple(uint16_t code, const std::vector<std::string>& texts) {
    // Declared before Begin so that it outlives the whole exchange and ends even when an exception
    // leaves the method. Methods that read a reply keep theirs until the unpacking is done,
    // because the reply belongs to the shared connection.
    TRemoteRequest request(FConnection);
    Begin(code);
    FConnection.PackValue<uint32_t>(FRemoteID);
    for (const std::string& text : texts) FConnection.PackString(text);
    Finish();
}

uint32_t TRemoteCursor::CreateCursor(uint32_t dataDirectoryRemoteID) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_CREATECURSOR);
    // The data directory's ID is sent because the cursor has none of its own yet.
    FConnection.PackValue<uint32_t>(dataDirectoryRemoteID);
    Finish();
    // Later requests name the cursor by this ID. If the request fails, the old value stays.
    FRemoteID = FConnection.UnpackValue<uint32_t>();
    return FRemoteID;
}

TRemoteCursorInfo TRemoteCursor::OpenCursor(const std::string& tableName, bool exclusive, bool readOnly,
                                            bool withStaticInfo,
                                            const std::function<void(TRemoteConnection&)>& readStaticInfo,
                                            uint8_t& indexPos) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_OPENCURSOR);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackString(tableName);
    FConnection.PackBool(exclusive);
    FConnection.PackBool(readOnly);
    Finish();
    // The static information lies before the cursor information in the reply. The function must
    // consume exactly those items, or the unpacking below starts in the wrong place.
    if (withStaticInfo && readStaticInfo) readStaticInfo(FConnection);
    TRemoteCursorInfo info = UnpackCursorInfo();
    indexPos = UnpackIndexPos();
    return info;
}

void TRemoteCursor::CloseCursor() {
    if (FResultSet) return;  // its statement closes it
    // The try covers the connection check in Begin as well, so a connection that is gone raises
    // nothing here. FRemoteID keeps its value afterwards.
    try {
        Simple(REQUEST_CLOSECURSOR, {});
    } catch (...) {
        // closing the server's cursor never fails towards the caller
    }
}

void TRemoteCursor::FreeCursor() {
    if (FResultSet) return;  // its statement frees it
    try {
        Simple(REQUEST_FREECURSOR, {});
    } catch (...) {
        // freeing the server's cursor never fails towards the caller
    }
}

TRemoteCursorInfo TRemoteCursor::Refresh(const std::vector<uint8_t>& bookmark, bool bof, bool eof) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_REFRESH);
    FConnection.PackValue<uint32_t>(FRemoteID);
    // The bookmark is cut to the width last learned from the server and is never padded: with a
    // width of 12, a 20-byte bookmark goes as 12 bytes and an 8-byte one as 8.
    FConnection.Pack(bookmark.data(), uint32_t(std::min<size_t>(bookmark.size(), FBookmarkSize)));
    FConnection.PackBool(bof);
    FConnection.PackBool(eof);
    Finish();
    return UnpackCursorInfo();
}

std::vector<uint8_t> TRemoteCursor::GetDataHeader(const std::string& tableName, std::string& password) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_GETDATAHEADER);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackString(tableName);
    Finish();
    // Filled with zeros first, so an item shorter than 512 bytes leaves zeros behind it and the
    // result still has the full length.
    std::vector<uint8_t> header(512, 0);
    FConnection.Unpack(header.data(), 512);
    password = FConnection.UnpackString();
    return header;
}

void TRemoteCursor::CreateTable(const TRemoteCreateTable& t) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    Begin(REQUEST_CREATETABLE);
    c.PackValue<uint32_t>(FRemoteID);
    c.PackString(t.TableName);
    c.PackBool(t.Temporary);
    c.PackValue<int32_t>(t.LocaleID);
    c.PackValue<uint16_t>(t.UserMajorVersion);
    c.PackValue<uint16_t>(t.UserMinorVersion);
    c.PackBool(t.Encrypted);
    c.PackString(t.Password);
    c.PackString(t.Description);
    c.PackValue<int32_t>(t.IndexPageSize);
    c.PackValue<int32_t>(t.BlobBlockSize);
    c.PackValue<uint32_t>(t.LastAutoIncValue);
    PackTextIndexParams(t.TextIndex);
    c.PackBool(t.Overwrite);
    // The count must come before the definitions, since it tells the server how many items follow.
    c.PackValue<uint16_t>(uint16_t(t.FieldDefinitions.size()));
    for (const auto& field : t.FieldDefinitions) c.Pack(field.data(), uint32_t(field.size()));
    // The secondary index count, then the primary and every secondary definition.
    c.PackValue<uint8_t>(uint8_t(t.IndexDefinitions.empty() ? 0 : t.IndexDefinitions.size() - 1));
    // One more item follows than the count says, because the primary definition is not counted:
    // three definitions are announced as 2 and sent as three items.
    for (const auto& index : t.IndexDefinitions) c.Pack(index.data(), uint32_t(index.size()));
    c.Pack(t.TextIndexDefinition.data(), uint32_t(t.TextIndexDefinition.size()));
    Finish();
}

void TRemoteCursor::AlterTable(const TRemoteCreateTable& t, bool suppressBackups, bool sendProgress,
                               bool sendDataLost) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    // The items follow CreateTable's order except for the settings that are not sent, so a change
    // to the shared ones normally concerns both methods.
    Begin(REQUEST_ALTERTABLE);
    c.PackValue<uint32_t>(FRemoteID);
    c.PackString(t.TableName);
    c.PackValue<int32_t>(t.LocaleID);
    c.PackValue<uint16_t>(t.UserMajorVersion);
    c.PackValue<uint16_t>(t.UserMinorVersion);
    c.PackBool(t.Encrypted);
    c.PackString(t.Password);
    c.PackString(t.Description);
    c.PackValue<int32_t>(t.IndexPageSize);
    c.PackValue<int32_t>(t.BlobBlockSize);
    c.PackValue<uint32_t>(t.LastAutoIncValue);
    PackTextIndexParams(t.TextIndex);
    // These three flags stand where CreateTable packs its overwrite setting.
    c.PackBool(suppressBackups);
    c.PackBool(sendProgress);
    c.PackBool(sendDataLost);
    c.PackValue<uint16_t>(uint16_t(t.FieldDefinitions.size()));
    for (const auto& field : t.FieldDefinitions) c.Pack(field.data(), uint32_t(field.size()));
    // The test for an empty list is needed because size() - 1 would wrap around and be sent as
    // 255.
    c.PackValue<uint8_t>(uint8_t(t.IndexDefinitions.empty() ? 0 : t.IndexDefinitions.size() - 1));
    for (const auto& index : t.IndexDefinitions) c.Pack(index.data(), uint32_t(index.size()));
    c.Pack(t.TextIndexDefinition.data(), uint32_t(t.TextIndexDefinition.size()));
    Finish();
}

uint8_t TRemoteCursor::RepairTable(const std::string& tableName, const TRemoteRepairFlags& flags) {
    TRemoteConnection& c = FConnection;
    TRemoteRequest request(c);
    Begin(REQUEST_REPAIRTABLE);
    c.PackValue<uint32_t>(FRemoteID);
    c.PackString(tableName);
    c.PackBool(flags.VerifyOnly);
    c.PackBool(flags.FixBlobSignatures);
    c.PackBool(flags.SendProgress);
    c.PackBool(flags.SendLog);
    c.PackBool(flags.ForceIndexRebuild);
    Finish();
    // By now Finish has served the progress and log callbacks of the repair, so this byte is read
    // from the final reply.
    return c.UnpackValue<uint8_t>();
}

void TRemoteCursor::UpgradeTable(const std::string& tableName, bool sendProgress, bool sendLog) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_UPGRADETABLE);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackString(tableName);
    FConnection.PackBool(sendProgress);
    FConnection.PackBool(sendLog);
    Finish();
}

TRemoteCursorInfo TRemoteCursor::EmptyTable() {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_EMPTYTABLE);
    FConnection.PackValue<uint32_t>(FRemoteID);
    Finish();
    // The reply brings the position and counts after the emptying, which the caller takes over in
    // place of its old ones.
    return UnpackCursorInfo();
}

void TRemoteCursor::DeleteTable(const std::string& tableName) { Simple(REQUEST_DELETETABLE, {tableName}); }

void TRemoteCursor::RenameTable(const std::string& tableName, const std::string& newTableName) {
    // The order of the texts matters: the present name first, then the new one.
    Simple(REQUEST_RENAMETABLE, {tableName, newTableName});
}

int32_t TRemoteCursor::OptimizeTable(const std::string& tableName, const std::string& indexName,
                                     bool suppressBackups, bool sendProgress) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_OPTIMIZETABLE);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackString(tableName);
    FConnection.PackString(indexName);
    FConnection.PackBool(suppressBackups);
    FConnection.PackBool(sendProgress);
    Finish();
    // Nothing is read from the reply and the result is constant. A failure shows as an exception
    // from Finish.
    return 0;
}

TRemoteCursorInfo TRemoteCursor::CopyTable(const std::string& newDirectoryName, const std::string& newTableName,
                                           bool copyIndexes, bool sendProgress, bool copyData) {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_COPYTABLE);
    FConnection.PackValue<uint32_t>(FRemoteID);
    FConnection.PackString(newDirectoryName);
    FConnection.PackString(newTableName);
    FConnection.PackBool(copyIndexes);
    FConnection.PackBool(sendProgress);
    // Sent only from version 43500 on. For an older server the item is left out and copyData has
    // no effect on the request.
    if (FConnection.RemoteEngineVersion() >= CopyDataVersion) FConnection.PackBool(copyData);
    Finish();
    return UnpackCursorInfo();
}

TRemoteTextIndexParams TRemoteCursor::GetTextIndexParams() {
    TRemoteRequest request(FConnection);
    Begin(REQUEST_TEXTINDEXPARAMS);
    FConnection.PackValue<uint32_t>(FRemoteID);
    Finish();
    return UnpackTextIndexParams();
}

}  // namespace quarry

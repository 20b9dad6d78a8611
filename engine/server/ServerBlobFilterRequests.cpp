// The cursor requests on BLOBs and filters, and the callbacks through which a
// running operation reports to its client or asks it.
#include <algorithm>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/expr/ExpPacking.h"
#include "engine/expr/ExpToken.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerCursorRequests.h"
#include "engine/server/ServerSessions.h"
#include "engine/server/ServerThread.h"

namespace quarry::server {

namespace {
// Client versions, compared as plain integers, at which the items of a request or reply change.
// OldTokenTypesVersion is the last with the old form, while the others are the first with the new
// one, hence <= for the former and < or >= for the latter.
constexpr int64_t OldTokenTypesVersion = 40500;
constexpr int64_t FilterOptionItemVersion = 41100;
constexpr int64_t FilterTimeVersion = 40600;
constexpr int64_t RetryingFlagVersion = 41900;
constexpr int64_t ErrorPositionVersion = 40900;
}  // namespace

// ---- BLOBs -----------------------------------------------------------------------

void TCursorRequests::OpenBlob() {
    // Items are taken from the request in sequence, here and in the handlers below, so the order
    // of these reads is the wire format and cannot be rearranged.
    TDataCursor& cursor = Cursor();
    const uint16_t fieldNum = Items().Value<uint16_t>();
    std::vector<uint8_t> record = Record(cursor);
    const uint8_t mode = Items().Value<uint8_t>();
    const bool physical = Items().Bool();
    // The system flag is a later client's sixth item: a request of five
    // items opens an ordinary BLOB.
    const bool systemBlob = Items().HasMore() ? Items().Bool() : false;
    int32_t size = 0;
    cursor.OpenBlob(fieldNum, record.data(), mode, physical, systemBlob, size);
    // The field now holds the negated handle of the buffer whose contents go back.
    int32_t value = 0;
    bool blank = true;
    if (physical)
        cursor.GetPhysicalField(fieldNum, record.data(), reinterpret_cast<uint8_t*>(&value), blank);
    else
        cursor.GetField(fieldNum, record.data(), reinterpret_cast<uint8_t*>(&value), blank);
    // A value of -7 means buffer 7. INT32_MIN is left out because its negation does not fit in an
    // int32_t; zero and positive values name no buffer.
    const TBlobBuffer* buffer = value < 0 && value != INT32_MIN ? cursor.FindBlobBuffer(-value) : nullptr;
    // Held to what the buffer really contains, so that Pack below cannot read past its end.
    // Without a buffer the count is 0 and the client still gets its record back.
    const uint32_t count = buffer ? uint32_t(std::clamp<int32_t>(size, 0, buffer->Size())) : 0;
    FThread.BeginPack();
    PackRecord(cursor, record);
    FThread.PackValue<uint32_t>(count);
    FThread.Pack(buffer ? buffer->FBuffer.data() : nullptr, count);
    FThread.EndPack();
}

void TCursorRequests::FreeBlob() {
    TDataCursor& cursor = Cursor();
    const uint16_t fieldNum = Items().Value<uint16_t>();
    std::vector<uint8_t> record = Record(cursor);
    const bool physical = Items().Bool();
    // Works on this request's own copy of the record. The reply carries no record, so a change
    // made to that copy does not reach the client.
    cursor.FreeBlob(fieldNum, record.data(), physical, false);
    Empty();
}

void TCursorRequests::FreeAllBlobs() {
    TDataCursor& cursor = Cursor();
    cursor.FreeAllBlobs(Items().Bool(), true);
    Empty();
}

void TCursorRequests::GetBlob() {
    TDataCursor& cursor = Cursor();
    const uint16_t fieldNum = Items().Value<uint16_t>();
    const std::vector<uint8_t> record = Record(cursor);
    const int32_t offset = Items().Value<int32_t>();
    const int32_t count = Items().Value<int32_t>();
    const bool physical = Items().Bool();
    // No more than the BLOB holds is ever allocated for the read.
    int32_t size = 0;
    cursor.GetBlobSize(fieldNum, record.data(), size, physical);
    // Has to come before the clamp, which is undefined when its upper bound, count, lies below 0.
    if (offset < 0 || count < 0) Invalid();
    // A BLOB of 100 bytes read at offset 90 for 50 bytes gives 10; at offset 120 the difference is
    // -20 and the room 0, which skips the read and answers with an empty item.
    const int32_t room = std::clamp(size - offset, 0, count);
    std::vector<uint8_t> bytes(static_cast<size_t>(room));
    int32_t got = 0;
    if (room > 0) cursor.GetBlob(fieldNum, record.data(), offset, bytes.data(), room, got, physical);
    // The count reported by the cursor is held to the bytes allocated, as Pack reads that many
    // from them.
    got = std::clamp(got, 0, room);
    FThread.BeginPack();
    FThread.PackValue<int32_t>(got);
    FThread.Pack(bytes.data(), uint32_t(got));
    FThread.EndPack();
}

// Called before the cursor writes or resizes, and raises an error instead of returning a result,
// so the caller goes on only when the new end is acceptable. newEnd is 64 bits wide so that offset
// plus count cannot wrap on the way in.
void TCursorRequests::GrowthFits(TDataCursor& cursor, uint16_t fieldNum, const std::vector<uint8_t>& record,
                                 bool physical, int64_t newEnd) {
    // A BLOB grows by one request at most by what a request could carry, so a
    // write far past its end cannot make the server allocate what no client sent.
    int32_t size = 0;
    cursor.GetBlobSize(fieldNum, record.data(), size, physical);
    // With a cap of 33554432 a BLOB of 1000 bytes may reach 33555432 in one request. An end at or
    // below the present size passes, as only growth is limited. The sum is made in 64 bits for
    // BLOBs near the 32-bit limit.
    if (newEnd > int64_t(size) + FThread.Server().Params().MaxRequestSize) {
        TErrorContext context;
        context.TableName = cursor.ProperTableName();
        cursor.DataEngine().RaiseError(QUARRY_INVALIDBLOBLEN, context);
    }
}

void TCursorRequests::PutBlob() {
    TDataCursor& cursor = Cursor();
    const uint16_t fieldNum = Items().Value<uint16_t>();
    std::vector<uint8_t> record = Record(cursor);
    const int32_t offset = Items().Value<int32_t>();
    const int32_t count = Items().Value<int32_t>();
    // Tested before the cast below, where -1 would turn into 4294967295 and lift the limit on the
    // item.
    if (count < 0) Invalid();
    const std::vector<uint8_t> data = Items().Bytes(uint32_t(count));
    // Bytes refuses a longer item but lets a shorter one through, and PutBlob is told to read
    // count bytes from data.
    if (data.size() != size_t(count)) Invalid();
    const bool physical = Items().Bool();
    GrowthFits(cursor, fieldNum, record, physical, int64_t(offset) + count);
    cursor.PutBlob(fieldNum, record.data(), offset, data.data(), count, physical);
    FThread.BeginPack();
    // The cursor was given a writable copy of the client's record, so the copy has to go back for
    // the client to see what changed in its field.
    PackRecord(cursor, record);
    FThread.EndPack();
}

void TCursorRequests::TruncateBlob() {
    TDataCursor& cursor = Cursor();
    const uint16_t fieldNum = Items().Value<uint16_t>();
    std::vector<uint8_t> record = Record(cursor);
    const int32_t newSize = Items().Value<int32_t>();
    const bool physical = Items().Bool();
    // The new size may also lie above the present one, so a truncate request meets the same limit
    // on growth as a write.
    GrowthFits(cursor, fieldNum, record, physical, newSize);
    cursor.TruncateBlob(fieldNum, record.data(), newSize, physical);
    FThread.BeginPack();
    PackRecord(cursor, record);
    FThread.EndPack();
}

void TCursorRequests::GetBlobSize() {
    TDataCursor& cursor = Cursor();
    const uint16_t fieldNum = Items().Value<uint16_t>();
    // Const, unlike the record in the writing requests: nothing in it changes, and the size alone
    // goes back.
    const std::vector<uint8_t> record = Record(cursor);
    const bool physical = Items().Bool();
    int32_t size = 0;
    cursor.GetBlobSize(fieldNum, record.data(), size, physical);
    FThread.BeginPack();
    FThread.PackValue<int32_t>(size);
    FThread.EndPack();
}

// ---- filters ---------------------------------------------------------------------

void TCursorRequests::AddExpressionFilter() {
    TDataCursor& cursor = Cursor();
    const uint32_t size = Items().Value<uint32_t>();
    const std::vector<uint8_t> packed = Items().Bytes(size);
    // A short item would leave the tree's data incomplete against the size announced, so the two
    // must agree exactly.
    if (packed.size() != size) Invalid();
    Items().Bool();  // free-tokens: the tree is rebuilt here, so the filter always owns it
    const bool useExisting = Items().Bool();
    // Clients before 41100 send one more flag at this place. It is read and dropped, as otherwise
    // it would be taken for calculateCosts.
    if (FThread.ClientVersion() < FilterOptionItemVersion) Items().Bool();
    const bool calculateCosts = Items().Bool();
    TExpToken* tree = nullptr;
    const bool oldTokenTypes = FThread.ClientVersion() <= OldTokenTypesVersion;
    // A result of zero or more without a tree is refused as well, since the filter is built from
    // the tree alone.
    if (UnpackExpression(packed.data(), packed.size(), tree, oldTokenTypes) < 0 || !tree) {
        // Unpacking may fail with part of the tree already built, and at this point nothing else
        // owns it.
        FreeExpression(tree);
        Invalid();
    }
    // Done before the filter is added, so that the cursor meets only the current token types.
    // Version 40500 itself still counts as old, both here and in the unpacking.
    if (oldTokenTypes) ConvertFromOldTokenTypes(tree);
    // Taken before the call, because the handler must know the state that AddFilter met: it
    // decides who owns the tree after an exception. A wrong answer would leak the tree or free it
    // twice.
    const bool full = cursor.FilterCount() >= size_t(TDataCursor::MaxFilters);
    int32_t handle = 0;
    try {
        cursor.AddFilter(nullptr, {}, tree, true, nullptr, useExisting, calculateCosts, false, false, handle);
    } catch (...) {
        // A full list refuses before it takes the tree; otherwise the filter code freed it.
        if (full) FreeExpression(tree);
        // Passed on after the cleanup, so that a failed request does not go on to pack a handle.
        throw;
    }
    FThread.BeginPack();
    FThread.PackValue<int32_t>(handle);
    FThread.PackValue<uint8_t>(uint8_t(cursor.FindFilter(handle)->OptimizeLevel()));
    FThread.EndPack();
}

void TCursorRequests::AddCallbackFilter() {
    TDataCursor& cursor = Cursor();
    // The flags come in the same order as for an expression filter, with the same extra item from
    // clients before 41100.
    const bool useExisting = Items().Bool();
    if (FThread.ClientVersion() < FilterOptionItemVersion) Items().Bool();
    const bool calculateCosts = Items().Bool();
    // The client's answer names no filter: it answers with its one callback
    // filter, so a second one would be judged by the first one's function.
    for (size_t i = 0; i < cursor.FilterCount(); ++i)
        if (cursor.FilterAt(i)->IsCallbackFilter()) {
            TErrorContext context;
            context.TableName = cursor.ProperTableName();
            context.Message = "a remote cursor holds one callback filter";
            cursor.DataEngine().RaiseError(QUARRY_INVALIDFILTER, context);
        }
    int32_t handle = 0;
    // The session is handed over and not the thread, since FilterCallback looks up the connection
    // at each call. It is a plain pointer, which FilterCallback casts back to TServerSession, so
    // the session must outlive the filter.
    cursor.AddFilter(&FSession, {}, nullptr, false, FilterCallback, useExisting, calculateCosts, false, false, handle);
    FThread.BeginPack();
    FThread.PackValue<int32_t>(handle);
    FThread.EndPack();
}

void TCursorRequests::FilterByHandle(uint16_t code) {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    const int32_t handle = Items().Value<int32_t>();
    // One handler for three request codes: whatever is neither drop nor activate deactivates the
    // filter, so a new code routed here needs a branch of its own.
    if (code == REQUEST_DROPFILTER)
        cursor.DropFilter(handle, true);
    else if (code == REQUEST_ACTIVATEFILTER)
        cursor.ActivateFilter(handle);
    else cursor.DeactivateFilter(handle);
    FThread.BeginPack();
    // Goes out ahead of the cursor state, and only after an activation by a client from 40600 on.
    // An older client would take these eight bytes for the start of the state.
    if (code == REQUEST_ACTIVATEFILTER && FThread.ClientVersion() >= FilterTimeVersion)
        FThread.PackValue<double>(cursor.FilterExecutionTime());
    PackState(cursor);
    FThread.EndPack();
}

// ---- callbacks to the client --------------------------------------------------------

namespace {
// Gives the connection to call back on, or null when there is none or its thread is terminating;
// callers treat both as a client that cannot be reached. The pointer must have been stored as a
// TServerThread*, because the cast from void* does no adjustment.
TServerThread* Live(void* clientData) {
    auto* thread = static_cast<TServerThread*>(clientData);
    return thread && !thread->Terminated() ? thread : nullptr;
}
}  // namespace

bool TCursorRequests::ProgressCallback(void* clientData, uint16_t percentDone) {
    // A report without an answer, hence the empty reader. The result is true even with no live
    // connection, so losing the client does not change what the running operation gets back. The
    // stepped progress and the log lines below work the same way.
    if (TServerThread* thread = Live(clientData))
        thread->ServerCallback(2, [&] { thread->PackValue<uint16_t>(percentDone); }, {});
    return true;
}

bool TCursorRequests::SteppedProgressCallback(void* clientData, const std::string& step, uint16_t percentDone) {
    if (TServerThread* thread = Live(clientData))
        thread->ServerCallback(
            4,
            [&] {
                // The step's name goes before the percentage, and the client has to read them in
                // that order.
                thread->PackString(step);
                thread->PackValue<uint16_t>(percentDone);
            },
            {});
    return true;
}

bool TCursorRequests::LogCallback(void* clientData, const std::string& line) {
    if (TServerThread* thread = Live(clientData)) thread->ServerCallback(5, [&] { thread->PackString(line); }, {});
    return true;
}

bool TCursorRequests::DataLostCallback(void* clientData, uint8_t cause, const std::string& context,
                                       bool& doContinue, bool& stopAsking) {
    TServerThread* thread = Live(clientData);
    // Stays false without a live connection, so that case ends in the same refusal as a callback
    // that failed.
    bool answered = false;
    if (thread)
        answered = thread->ServerCallback(
            6,
            [&] {
                // The present values of both flags go along with the question; the answer then
                // replaces them in the same order.
                thread->PackValue<uint8_t>(cause);
                thread->PackString(context);
                thread->PackBool(doContinue);
                thread->PackBool(stopAsking);
            },
            [&](TRequestItems& answer) {
                doContinue = answer.Bool();
                stopAsking = answer.Bool();
            });
    // A client that cannot answer refuses the loss.
    if (!answered) doContinue = false;
    return true;
}

bool TCursorRequests::FilterCallback(void* clientData, uint16_t recordSize, const uint8_t* record,
                                     int32_t recordNumber) {
    // The session's connection of the moment: a reconnect since the filter was added gave it another.
    auto* session = static_cast<TServerSession*>(clientData);
    // Holding the shared pointer keeps the connection object alive until the answer is in, even if
    // the session moves to another connection meanwhile.
    const std::shared_ptr<TBaseThread> connection = session ? session->Thread() : nullptr;
    // The dynamic cast gives null for a connection of another kind, which Live then treats like no
    // connection.
    TServerThread* thread = Live(dynamic_cast<TServerThread*>(connection.get()));
    // A record is rejected unless the client accepts it. The flag is also reset when
    // ServerCallback reports failure, so an answer read before the failure does not count.
    bool accepted = false;
    if (thread &&
        !thread->ServerCallback(
            1,
            [&] {
                thread->Pack(record, recordSize);
                thread->PackValue<int32_t>(recordNumber);
            },
            [&](TRequestItems& answer) { accepted = answer.Bool(); }))
        accepted = false;
    return accepted;
}

bool TCursorRequests::CacheErrorCallback(void* clientData, int32_t recordNumber, uint16_t recordSize,
                                         const uint8_t* record, const uint8_t* oldRecord, const std::exception& e,
                                         uint8_t operationType, bool retrying, uint8_t& response) {
    TServerThread* thread = Live(clientData);
    // Set first, so that 0 stands when the client cannot be reached; for the same reason the
    // result of ServerCallback is not looked at below.
    response = 0;
    if (!thread) return true;
    thread->ServerCallback(
        8,
        [&] {
            thread->Pack(record, recordSize);
            // Sent with the same recordSize as the new record, so both images must have that
            // length.
            thread->Pack(oldRecord, recordSize);
            thread->PackValue<int32_t>(recordNumber);
            thread->PackValue<uint8_t>(operationType);
            // Lies between other items, so the test matters in both directions: a client before
            // 41900 would read the flag as the start of the texts, and a later one without it
            // would lose its place.
            if (thread->ClientVersion() >= RetryingFlagVersion) thread->PackBool(retrying);
            // Eight texts go out in each call, whatever the error: slots 0 to 5 may be filled and
            // 6 and 7 stay empty, so the number of items does not depend on the kind of exception.
            std::string texts[8];
            int32_t line = 0, column = 0;
            if (const auto* engineError = dynamic_cast<const EQuarryEngineError*>(&e)) {
                texts[0] = engineError->ErrorUserName;
                texts[1] = engineError->ErrorDatabaseName;
                texts[2] = engineError->ErrorTableName;
                texts[3] = engineError->ErrorFieldName;
                texts[4] = engineError->ErrorIndexName;
                texts[5] = engineError->ErrorMessage;
                line = engineError->ErrorLine;
                column = engineError->ErrorColumn;
            } else {
                // Other exceptions have only their message, which takes the slot of the engine's
                // own; the names stay empty and line and column stay 0.
                texts[5] = e.what();
            }
            for (const std::string& text : texts) thread->PackString(text);
            // Placed after the texts, so a client before 40900 gets the same items up to this
            // point and simply no position.
            if (thread->ClientVersion() >= ErrorPositionVersion) {
                thread->PackValue<int32_t>(line);
                thread->PackValue<int32_t>(column);
            }
        },
        [&](TRequestItems& answer) { response = answer.Value<uint8_t>(); });
    return true;
}

}  // namespace quarry::server

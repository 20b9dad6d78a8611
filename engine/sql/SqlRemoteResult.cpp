/*
 * Decodes a server's description of a result cursor from the connection's current reply. The reply
 * is a sequence of items without names, so the reads must follow the order in which the server
 * wrote them, and one read too many or too few shifts everything after it. UnpackRemoteResultSet
 * drives the work: cursor identity, optional table structure, state block, then optional field
 * definitions. Sizes that do not match, and counts too large for the remaining bytes, raise
 * QUARRY_UNCOMPRESS.
 */
#include "engine/sql/SqlRemoteResult.h"

#include <algorithm>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"

namespace quarry {

namespace {

// Copies an item straight over a structure, so its length must equal the structure's size exactly;
// a shorter or longer one means the two sides disagree about the layout.
template <typename T>
void UnpackWhole(TRemoteConnection& c, T& value) {
    if (c.Unpack(&value, sizeof value) != sizeof value) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
}

// A count of items each at least minimum bytes long must fit what is left.
void CheckCount(TRemoteConnection& c, uint64_t count, uint64_t minimum) {
    // Each item is charged four bytes on top of its content. For example, 10 items of at least 100
    // bytes need 1040 bytes left. The 64-bit product keeps a large count from wrapping past the
    // test.
    if (count * (4 + minimum) > uint64_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
}

void UnpackTableInfo(TRemoteConnection& c, TRemoteTableInfo& table) {
    table.ReadOnly = c.UnpackBool();
    table.MarkedReadOnly = c.UnpackBool();
    UnpackWhole(c, table.DataHeader);
    if (c.RemoteEngineVersion() >= 41600) c.SkipUnpack();  // the server keeps the table's password
    const uint16_t fields = table.DataHeader.FieldCount;
    if (fields > MaxFieldCount) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    CheckCount(c, fields, sizeof(TFieldDefinition));
    table.Fields.resize(fields);
    for (TFieldDefinition& field : table.Fields) {
        UnpackWhole(c, field);
        field.ExpressionTokens = 0;
    }
    UnpackWhole(c, table.IndexHeader);
    // One is added for the primary index, and the total is capped at 31: an IndexCount of 2 reads
    // 3 definitions, one of 40 reads 31.
    const uint32_t indexes = std::min<uint32_t>(uint32_t(table.IndexHeader.IndexCount) + 1, 31);
    CheckCount(c, indexes, sizeof(TIndexDefinition));
    table.Indexes.resize(indexes);
    for (TIndexDefinition& index : table.Indexes) UnpackWhole(c, index);
    UnpackWhole(c, table.TextIndex);
    UnpackWhole(c, table.BlobHeader);
}

}  // namespace

TRemoteCursorInfo UnpackRemoteCursorState(TRemoteConnection& c) {
    TRemoteCursorInfo info;
    info.SequenceNumber = c.UnpackValue<int32_t>();
    info.CurRecordNumber = c.UnpackValue<int32_t>();
    info.RecordCount = c.UnpackValue<int32_t>();
    info.Table.RecordsUsed = c.UnpackValue<int32_t>();
    info.Table.LastAutoIncID = c.UnpackValue<uint32_t>();
    info.Table.LastUpdated = c.UnpackValue<double>();
    info.Table.RecordCount = c.UnpackValue<int32_t>();
    // A bookmark is at most a key: the item's own length tells its width.
    uint8_t bookmark[256] = {};
    const uint32_t width = c.Unpack(bookmark, sizeof bookmark);
    // Only the received bytes are kept, so a 12-byte item gives a 12-byte bookmark and not the
    // full buffer.
    info.Bookmark.assign(bookmark, bookmark + width);
    info.Bof = c.UnpackBool();
    info.Eof = c.UnpackBool();
    return info;
}

void UnpackRemoteResultSet(TRemoteConnection& c, bool live, bool selectAllColumns, TRemoteResultSet& result) {
    // Drops whatever an earlier reply left in the object. Rights is not read here, so it goes back
    // to 0 and has to be set after this call.
    result = TRemoteResultSet{};
    result.Live = live;
    if (live) {
        result.DatabaseName = c.UnpackString();
        // Older servers do not send a handle; reading one anyway would consume the cursor's
        // RemoteID. The handle then stays 0.
        if (c.RemoteEngineVersion() >= 42400) result.DatabaseHandle = c.UnpackValue<uint32_t>();
    }
    result.Cursor.RemoteID = c.UnpackValue<uint32_t>();
    result.Cursor.TableName = c.UnpackString();
    result.Cursor.Exclusive = c.UnpackBool();
    result.Cursor.Temporary = c.UnpackBool();
    result.Cursor.ResultSet = c.UnpackBool();
    result.Cursor.SourceTable = c.UnpackBool();
    // The table's structure comes first when sent: its first item is a flag of
    // one byte, while the state block starts with a record number of four.
    result.HasTableInfo = !live || c.NextReplyItemLength() == 1;
    if (result.HasTableInfo) UnpackTableInfo(c, result.Table);
    result.State = UnpackRemoteCursorState(c);
    result.IndexPos = c.UnpackValue<uint8_t>();
    // The reply holds no separate field definitions in these cases, and HasFields stays false to
    // say so.
    if (!live || selectAllColumns) return;
    result.HasFields = true;
    const uint16_t count = c.UnpackValue<uint16_t>();
    if (count > MaxFieldCount) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    CheckCount(c, count, sizeof(TFieldDefinition));
    result.Fields.resize(count);
    // Sized like Fields, so the same position serves both lists and a plain field keeps an empty
    // entry.
    result.PackedExpressions.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        TFieldDefinition& field = result.Fields[i];
        UnpackWhole(c, field);
        field.ExpressionTokens = 0;
        if (!field.ExpressionField) continue;
        const uint32_t size = c.UnpackValue<uint32_t>();
        // Tested before the resize, so that a wrong size cannot cause an allocation larger than
        // the reply itself.
        if (size > uint32_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        result.PackedExpressions[i].resize(size);
        if (c.Unpack(result.PackedExpressions[i].data(), size) != size) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    }
}

}  // namespace quarry

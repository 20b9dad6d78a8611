/*
 * Builds the client's picture of a SELECT result that lives on the server. The reply is read
 * strictly in sequence into a TRemoteResultSet, and a TRemoteCursor is created on the handle found
 * there. A live result may arrive without its table's structure; LiveResultDatabase and
 * TakeSharedTableInfo can then find the open database and copy the structure from a table already
 * open in it. The record width is worked out from whichever field definitions are present.
 */
#include "engine/sql/statement/SqlRemoteResult.h"

#include <algorithm>
#include <cctype>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/cursor/records/BlobText.h"

namespace quarry {

namespace {

// Copies an item straight over the bytes of value, so T must be a plain fixed-layout type. An item
// of a different length than T raises an error.
template <typename T>
void UnpackWhole(TRemoteConnection& c, T& value) {
    if (c.Unpack(&value, sizeof value) != sizeof value) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
}

// A count of items each at least minimum bytes long must fit what is left.
void CheckCount(TRemoteConnection& c, uint64_t count, uint64_t minimum) {
    // Counts four bytes on top of each item's minimum: 10 field definitions of 768 bytes need 7720
    // bytes left in the reply. The 64-bit product cannot wrap for the small counts passed here.
    if (count * (4 + minimum) > uint64_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
}

// The items must be read in exactly this order, as each call consumes the next one of the reply.
// Both headers come before the lists whose lengths they give.
void UnpackTableInfo(TRemoteConnection& c, TRemoteTableInfo& table) {
    table.ReadOnly = c.UnpackBool();
    table.MarkedReadOnly = c.UnpackBool();
    UnpackWhole(c, table.DataHeader);
    if (c.RemoteEngineVersion() >= 41600) c.SkipUnpack();  // the server keeps the table's password
    const uint16_t fields = table.DataHeader.FieldCount;
    // The count comes from the reply, so it is held against the engine's limit and the remaining
    // bytes before the vector is resized.
    if (fields > MaxFieldCount) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    CheckCount(c, fields, sizeof(TFieldDefinition));
    table.Fields.resize(fields);
    for (TFieldDefinition& field : table.Fields) {
        UnpackWhole(c, field);
        field.ExpressionTokens = 0;
    }
    UnpackWhole(c, table.IndexHeader);
    // The primary index is not included in IndexCount, hence the added 1, and the total is capped
    // at 31: an IndexCount of 2 reads 3 definitions, one of 40 reads 31.
    const uint32_t indexes = std::min<uint32_t>(uint32_t(table.IndexHeader.IndexCount) + 1, 31);
    CheckCount(c, indexes, sizeof(TIndexDefinition));
    table.Indexes.resize(indexes);
    for (TIndexDefinition& index : table.Indexes) UnpackWhole(c, index);
    UnpackWhole(c, table.TextIndex);
    UnpackWhole(c, table.BlobHeader);
}

}  // namespace

namespace {
bool SameName(const std::string& a, const std::string& b) {
    // Compares without regard to case, byte by byte. The cast is needed because tolower is
    // undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

TDataDirectory* LiveResultDatabase(TDataDirectory& statementDatabase, const TRemoteResultSet& result) {
    if (result.DatabaseName.empty() || SameName(result.DatabaseName, statementDatabase.ProperDataDirectoryName()))
        return &statementDatabase;
    int32_t handle = 0;
    THandleObject* object = nullptr;
    const THandleObjects& open = statementDatabase.DataSession().DataDirectories();
    // NextObject advances handle itself, so the walk starts at 0. Only remote databases qualify,
    // as a local one may bear the same name.
    while (open.NextObject(handle, object)) {
        auto* database = static_cast<TDataDirectory*>(object);
        if (database->IsRemote() && SameName(result.DatabaseName, database->ProperDataDirectoryName())) return database;
    }
    return nullptr;
}

// Fills the same fields that UnpackTableInfo reads from a reply, but from the client's open table.
// It returns false and leaves result untouched if the database name differs or no usable table
// matches.
bool TakeSharedTableInfo(TDataDirectory& database, TRemoteResultSet& result) {
    const auto same = SameName;
    if (!result.DatabaseName.empty() && !same(result.DatabaseName, database.ProperDataDirectoryName())) return false;
    for (size_t i = 0; i < database.DataTableCount(); ++i) {
        TDataTable& table = database.DataTable(i);
        if (!same(table.TableName(), result.Cursor.TableName) || table.RecordSize() <= 0) continue;
        TRemoteTableInfo& info = result.Table;
        // Starting from an empty description matters because the lists below are appended to; a
        // second call would otherwise double them.
        info = TRemoteTableInfo{};
        info.ReadOnly = table.ReadOnly();
        info.MarkedReadOnly = table.MarkedReadOnly();
        table.DataFile().GetHeader(info.DataHeader);
        // Field positions count from 1, whereas index positions below count from 0 with the
        // primary index first.
        for (uint16_t pos = 1; pos <= table.FieldCount(); ++pos)
            if (const TFieldDefinition* field = table.GetFieldDefinitionByPos(pos)) {
                info.Fields.push_back(*field);
                info.Fields.back().ExpressionTokens = 0;
            }
        table.IndexFile().GetHeader(info.IndexHeader);
        for (uint32_t pos = 0; pos <= info.IndexHeader.IndexCount && pos < 31; ++pos)
            if (const TIndexDefinition* index = table.GetIndexDefinition(uint8_t(pos))) info.Indexes.push_back(*index);
        if (const TIndexDefinition* text = table.GetIndexDefinition(FullTextIndexPos)) info.TextIndex = *text;
        table.BlobFile().GetHeader(info.BlobHeader);
        result.HasTableInfo = true;
        return true;
    }
    return false;
}

// Takes the furthest end of any field, with one byte ahead of each value. With a RecordLength of
// 100, a calculated 4-byte field at offset 100 gives 105. A BLOB field counts with the width of
// its reference in the record, not its DataSize.
int32_t ResultRecordSize(const TRemoteResultSet& result) {
    size_t size = result.HasTableInfo ? result.Table.DataHeader.RecordLength : 0;
    for (const auto* fields : {&result.Table.Fields, &result.Fields})
        for (const TFieldDefinition& field : *fields) {
            const size_t width = field.DataType == ftBlob ? size_t(BlobFieldValueSize) : size_t(field.DataSize);
            size = std::max(size, size_t(field.Offset) + 1 + width);
        }
    return int32_t(std::min<size_t>(size, MaxRecordLength));
}

std::unique_ptr<TRemoteCursor> UnpackRemoteResultSet(TRemoteConnection& c, TRemoteCursorCallbacks& callbacks,
                                                     bool live, bool selectAllColumns, TRemoteResultSet& result) {
    result = TRemoteResultSet{};
    result.Live = live;
    if (live) {
        result.DatabaseName = c.UnpackString();
        if (c.RemoteEngineVersion() >= 42400) result.DatabaseHandle = c.UnpackValue<uint32_t>();
    }
    // Created with zero widths because the cursor itself does the unpacking, and the widths are
    // known only after the fields and the bookmark have been read.
    auto cursor = std::make_unique<TRemoteCursor>(c, callbacks, TRemoteResultSetInfo{}, 0, 0);
    result.Cursor = cursor->UnpackResultSetInfo();
    cursor->SetRemoteID(result.Cursor.RemoteID);
    // The table's structure comes first when sent: its first item is a flag of
    // one byte, while the state block starts with a record number of four.
    result.HasTableInfo = !live || c.NextReplyItemLength() == 1;
    if (result.HasTableInfo) UnpackTableInfo(c, result.Table);
    result.State = cursor->UnpackResultSetCursorInfo(result.IndexPos);
    // The result's own fields are read only for a live result with selected columns; otherwise
    // HasFields stays false and these lists stay empty.
    if (live && !selectAllColumns) {
        TRemoteResultFields fields = cursor->UnpackResultSetFields();
        result.HasFields = true;
        result.Fields = std::move(fields.Fields);
        result.PackedExpressions = std::move(fields.PackedExpressions);
        result.Expressions = std::move(fields.Expressions);
    }
    // Must come last: the record width depends on both field lists, and the bookmark width is the
    // length of the bookmark just received.
    cursor->SetSizes(ResultRecordSize(result), uint16_t(result.State.Bookmark.size()));
    return cursor;
}

}  // namespace quarry

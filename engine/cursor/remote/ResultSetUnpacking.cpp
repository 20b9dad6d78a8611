// The result sets a server makes for a remote session: their identity, their
// own field lists and their position, read from the session's current reply.
#include <memory>
#include <vector>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/expr/ExpPacking.h"

namespace quarry {

// Server versions up to this one number their expression tokens the old way.
constexpr int64_t OldTokenTypesVersion = 40500;

void TDataCursor::UnpackResultSetInfo() {
    CheckNotOpen();
    FRemote.reset();
    FRemote = std::make_unique<TRemotePath>(*this, false);
    const TRemoteResultSetInfo info = FRemote->Remote().UnpackResultSetInfo();
    FRemote->Remote().SetRemoteID(info.RemoteID);
    FTableName = info.TableName;
    FExclusive = info.Exclusive;
    FTemporary = info.Temporary;
    FResultSet = info.ResultSet;
    FSourceTable = info.SourceTable;
}

void TDataCursor::UnpackResultSetFields() {
    if (!FIsOpen) RaiseError(QUARRY_TABLEOPEN);
    TRemoteConnection& c = DataSession().Remote();
    const uint16_t count = c.UnpackValue<uint16_t>();
    if (count > MaxFieldCount) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    const bool oldTokens = c.RemoteEngineVersion() <= OldTokenTypesVersion;
    std::vector<TFieldDefinition> fields(count);
    std::vector<TExpToken*> expressions(count, nullptr);
    std::vector<std::unique_ptr<TExpTreeHolder>> trees;
    for (uint16_t i = 0; i < count; ++i) {
        TFieldDefinition& field = fields[i];
        if (c.Unpack(&field, sizeof field) != sizeof field) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        field.ExpressionTokens = 0;  // a handle of the server's
        if (!field.ExpressionField) continue;
        const uint32_t size = c.UnpackValue<uint32_t>();
        if (size > uint32_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        std::vector<uint8_t> packed(size, 0);
        if (c.Unpack(packed.data(), size) != size) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        TExpToken* tree = nullptr;
        UnpackExpression(packed.data(), packed.size(), tree, oldTokens);
        trees.push_back(std::make_unique<TExpTreeHolder>(tree));
        if (oldTokens && tree) ConvertFromOldTokenTypes(tree);
        expressions[i] = tree;
    }
    SetFieldMapping(count, std::move(fields), expressions);
    RemotePath().FResultSetTrees = std::move(trees);
}

void TDataCursor::UnpackResultSetCursorInfo() {
    if (!FIsOpen) RaiseError(QUARRY_TABLEOPEN);
    TRemotePath& remote = RemotePath();
    const TRemoteCursorInfo info = remote.Remote().UnpackCursorInfo();
    const uint8_t pos = remote.Remote().UnpackIndexPos();
    if (pos != PhysicalIndexPos && pos != FullTextIndexPos && pos > FDataTable->IndexCount())
        DataSession().Remote().RaiseRemoteError(QUARRY_UNCOMPRESS);
    InternalSetIndexPos(pos);
    remote.Take(info);
}

}  // namespace quarry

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
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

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

// The field list and the position are read as the SQL result path reads
// them; the cursor then takes the list as its mapping and keeps the trees.
void TDataCursor::UnpackResultSetFields() {
    if (!FIsOpen) RaiseError(QUARRY_TABLEOPEN);
    TRemotePath& remote = RemotePath();
    TRemoteResultFields result = remote.Remote().UnpackResultSetFields();
    const uint16_t count = uint16_t(result.Fields.size());
    std::vector<TExpToken*> expressions(count, nullptr);
    std::vector<std::unique_ptr<TExpTreeHolder>> trees;
    for (uint16_t i = 0; i < count; ++i) {
        if (!result.Expressions[i]) continue;
        expressions[i] = result.Expressions[i]->Tree;
        trees.push_back(std::move(result.Expressions[i]));
    }
    SetFieldMapping(count, std::move(result.Fields), expressions);
    remote.FResultSetTrees = std::move(trees);
    // The server's records carry the calculated fields past the table's bytes.
    remote.Remote().SetSizes(FRecordSize, 4);
}

void TDataCursor::UnpackResultSetCursorInfo() {
    if (!FIsOpen) RaiseError(QUARRY_TABLEOPEN);
    TRemotePath& remote = RemotePath();
    uint8_t pos = 0;
    const TRemoteCursorInfo info = remote.Remote().UnpackResultSetCursorInfo(pos);
    if (pos != PhysicalIndexPos && pos != FullTextIndexPos && pos > FDataTable->IndexCount())
        DataSession().Remote().RaiseRemoteError(QUARRY_UNCOMPRESS);
    InternalSetIndexPos(pos);
    remote.Take(info);
}

void TDataCursor::OpenStatementResult(const TRemoteResultSetInfo& info,
                                      std::function<void(TDataTable&, TRemoteConnection&)> describeTable,
                                      const TRemoteResultFields* fields, uint8_t indexPos,
                                      const TRemoteCursorInfo& state) {
    CheckNotOpen();
    FRemote.reset();
    FRemote = std::make_unique<TRemotePath>(*this, info, std::move(describeTable));
    FTableName = info.TableName;
    FExclusive = info.Exclusive;
    FTemporary = info.Temporary;
    FResultSet = info.ResultSet;
    FSourceTable = info.SourceTable;
    OpenCursor(true);
    rtl::TOnFailure close{[this] { CloseCursor(false); }};
    if (fields) {
        // The cursor keeps copies of the trees: the statement keeps its own.
        const uint16_t count = uint16_t(fields->Fields.size());
        std::vector<TExpToken*> expressions(count, nullptr);
        std::vector<std::unique_ptr<TExpTreeHolder>> trees;
        for (uint16_t i = 0; i < count && i < fields->Expressions.size(); ++i) {
            if (!fields->Expressions[i] || !fields->Expressions[i]->Tree) continue;
            trees.push_back(std::make_unique<TExpTreeHolder>(CopyExpression(fields->Expressions[i]->Tree)));
            expressions[i] = trees.back()->Tree;
        }
        SetFieldMapping(count, fields->Fields, expressions);
        FRemote->FResultSetTrees = std::move(trees);
        FRemote->Remote().SetSizes(FRecordSize, 4);
    }
    if (indexPos != PhysicalIndexPos && indexPos != FullTextIndexPos && indexPos > FDataTable->IndexCount())
        DataSession().Remote().RaiseRemoteError(QUARRY_UNCOMPRESS);
    InternalSetIndexPos(indexPos);
    FRemote->Take(state);
}

void TDataCursor::TakeResultSetPosition(const TRemoteCursorInfo& state) {
    if (!FIsOpen || !FRemote) RaiseError(QUARRY_TABLEOPEN);
    // The execution made the result anew: BLOBs read from the last one, its
    // filters and its range no longer apply.
    FRemote->FBlobs.clear();
    FreeAllBlobs(true, true);
    DropAllFilters();
    FRangeInEffect = false;
    FRemote->Take(state);
}

}  // namespace quarry

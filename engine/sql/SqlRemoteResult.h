#pragma once
// What a database server tells a client about the result cursor of a SELECT
// it prepared or executed: the cursor's name on the server, its table's
// structure (when the server sends it), its state and, for a live result
// that shows only some columns, the result's own field definitions. The
// client's result cursor takes these over.
//
// UnpackRemoteResultSet reads them from the connection's current reply;
// every count is checked against what the reply holds before anything is
// allocated (15002 otherwise).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/RemoteCursor.h"

namespace quarry {

class TRemoteConnection;

struct TRemoteTableInfo {
    bool ReadOnly = false, MarkedReadOnly = false;
    TDataHeader DataHeader{};
    std::vector<TFieldDefinition> Fields;
    TIndexHeader IndexHeader{};
    std::vector<TIndexDefinition> Indexes;  // the primary and the secondary ones
    TIndexDefinition TextIndex{};
    TBlobHeader BlobHeader{};
};

struct TRemoteResultSet {
    bool Live = false;
    std::string DatabaseName;  // live results: the database of the source table
    uint32_t DatabaseHandle = 0;
    TRemoteResultSetInfo Cursor;
    bool HasTableInfo = false;
    TRemoteTableInfo Table;
    TRemoteCursorInfo State;
    uint8_t IndexPos = 0;
    bool HasFields = false;
    std::vector<TFieldDefinition> Fields;
    std::vector<std::vector<uint8_t>> PackedExpressions;  // per field; empty for a plain one
    uint32_t Rights = 0;  // after an execution: the rights word of the result's database
};

// The result-set part of a prepare reply (after the statement's flags).
void UnpackRemoteResultSet(TRemoteConnection& connection, bool live, bool selectAllColumns, TRemoteResultSet& result);
// The cursor state block.
TRemoteCursorInfo UnpackRemoteCursorState(TRemoteConnection& connection);

}  // namespace quarry

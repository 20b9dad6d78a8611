#pragma once
// What a database server tells a client about the result cursor of a SELECT
// it prepared or executed: the cursor's name on the server, its table's
// structure (when the server sends it), its state and, for a live result
// that shows only some columns, the result's own field definitions. The
// client's result cursor takes these over.
//
// UnpackRemoteResultSet reads them from the connection's current reply and
// gives the client's cursor on the result (a TRemoteCursor on the handle the
// server named, its record and bookmark widths those of the result); every
// count is checked against what the reply holds before anything is allocated
// (15002 otherwise).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/remote/RemoteCursor.h"

namespace quarry {

class TDataDirectory;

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
    std::vector<std::unique_ptr<TExpTreeHolder>> Expressions;  // per field, unpacked; nullptr for a plain one
    uint32_t Rights = 0;  // after an execution: the rights word of the result's database
};

// The result-set part of a prepare reply (after the statement's flags); the
// cursor serves the server's callbacks through callbacks.
std::unique_ptr<TRemoteCursor> UnpackRemoteResultSet(TRemoteConnection& connection, TRemoteCursorCallbacks& callbacks,
                                                     bool live, bool selectAllColumns, TRemoteResultSet& result);
// A live result of a table this client has open already comes without the
// table's description: the client's shared table of database supplies it.
// False when database holds no such table.
bool TakeSharedTableInfo(TDataDirectory& database, TRemoteResultSet& result);
// The database a live result's table lies in, among those the session of the
// statement's database holds open (the statement's own when the result names
// none); nullptr when the session has it not open, and so no table of it.
TDataDirectory* LiveResultDatabase(TDataDirectory& statementDatabase, const TRemoteResultSet& result);
// The width of the result's record images: the table's record with the
// result's own fields (a calculated one lies past the table's bytes); 0 when
// the server sent neither.
int32_t ResultRecordSize(const TRemoteResultSet& result);

}  // namespace quarry

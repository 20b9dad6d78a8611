// The reply blocks that describe a cursor, shared by the cursor requests and
// the SQL requests (whose result cursors the client reads like any other):
// the cursor state block and the table information block.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/remote/RemoteCursorMessages.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/server/ConfigurationData.h"
#include "engine/server/ServerThread.h"

namespace quarry::server {

namespace {
// The date-time of the data header counts from 1899-12-30 on the wire.
constexpr double WireDateBase = 693594.0;
constexpr int64_t PasswordTextVersion = 41600;
}  // namespace

void TServerThread::PackCursorState(TDataCursor& cursor) { PackMessage(CursorState(cursor)); }

TCursorState TServerThread::CursorState(TDataCursor& cursor) {
    const bool open = cursor.IsOpen();
    TCursorState state;
    if (open) {
        state.RecordNumber = cursor.RecordNumber();
        state.PhysicalRecordNumber = cursor.PhysicalRecordNumber();
        state.RecordCount = cursor.RecordCount();
        state.RecordsUsed = cursor.PhysicalRecordsUsed();
        state.LastAutoIncID = cursor.LastAutoIncID();
        state.LastUpdated = cursor.DataTable()->DataFile().Header().LastUpdated + WireDateBase;
        state.TotalRecordCount = cursor.TotalRecordCount();
    }
    state.Bookmark.assign(std::max<size_t>(cursor.BookmarkSize(), 4), 0);
    if (open) cursor.GetBookmark(state.Bookmark.data());
    state.Bookmark.resize(cursor.BookmarkSize());
    state.Bof = cursor.Bof();
    state.Eof = cursor.Eof();
    return state;
}

void TServerThread::PackTableInfo(TDataCursor& cursor) {
    // A client without a right to change the table sees it read-only.
    const uint32_t rights = cursor.DataDirectory().ServerRights();
    const bool mayWrite = rights & (drInsert | drUpdate | drDelete);
    PackBool(mayWrite ? cursor.DataTable()->ReadOnly() : true);
    PackBool(cursor.DataTable()->MarkedReadOnly());
    TDataHeader header{};
    std::string password;
    cursor.GetDataHeader(header, password);
    Pack(&header, sizeof header);
    // The password that opened the table stays on the server: the client's
    // table opens no files of its own and needs no key, so it gets an empty text.
    std::fill(password.begin(), password.end(), '\0');
    if (ClientVersion() >= PasswordTextVersion) PackString({});
    for (uint16_t pos = 1; pos <= header.FieldCount; ++pos) {
        TFieldDefinition field = cursor.GetPhysicalFieldDefinitionByPos(pos);
        field.ExpressionTokens = 0;
        Pack(&field, sizeof field);
    }
    TIndexHeader indexHeader{};
    cursor.GetIndexHeader(indexHeader);
    Pack(&indexHeader, sizeof indexHeader);
    for (uint8_t pos = 0; pos <= indexHeader.IndexCount && pos < 31; ++pos) {
        const TIndexDefinition& index = cursor.GetIndexDefinition(pos);
        Pack(&index, sizeof index);
    }
    const TIndexDefinition& textIndex = cursor.GetIndexDefinition(31);
    Pack(&textIndex, sizeof textIndex);
    TBlobHeader blobHeader{};
    cursor.GetBlobHeader(blobHeader);
    Pack(&blobHeader, sizeof blobHeader);
}

}  // namespace quarry::server

// Stand-ins for the BLOB buffers and the full-text upkeep until they land:
// tables without BLOB fields (or without full-text fields) need nothing of
// them; anything else is refused with an engine error rather than written
// without its BLOBs or words.
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/DataCursor.h"

namespace quarry {

namespace {
bool HasTextIndexFields(TDataTable& table) {
    const TIndexDefinition* d = table.GetIndexDefinition(FullTextIndexPos);
    return d && d->KeyFields[0] != 0;
}
}  // namespace

#define QUARRY_BLOB_STUB                                         \
    do {                                                         \
        if (GetBlobFieldCount() > 0) RaiseError(QUARRY_INVALIDBLOBHANDLE); \
    } while (0)

void TDataCursor::CancelAllBlobs(uint8_t*) { QUARRY_BLOB_STUB; }
void TDataCursor::FreeAllBlobs(bool, bool) { QUARRY_BLOB_STUB; }
void TDataCursor::DeleteAllBlobs(uint8_t*) { QUARRY_BLOB_STUB; }
void TDataCursor::CopyBlobBlocks(const uint8_t*, uint8_t*, bool) { QUARRY_BLOB_STUB; }
void TDataCursor::UpdateBlobBlocks(uint8_t*, bool, bool) { QUARRY_BLOB_STUB; }
void TDataCursor::UpdateBlobSignatures(uint8_t*, bool) { QUARRY_BLOB_STUB; }
bool TDataCursor::WriteAllBlobs() {
    QUARRY_BLOB_STUB;
    return false;
}
void TDataCursor::CreateBlobCopies(uint8_t*, bool) { QUARRY_BLOB_STUB; }
void TDataCursor::ReleaseBlobHandles(uint8_t*, bool) { QUARRY_BLOB_STUB; }

void TDataCursor::AddTextIndexWords(const uint8_t*) {
    if (HasTextIndexFields(*FDataTable)) RaiseError(QUARRY_INDEXCORRUPT);
}
void TDataCursor::DeleteTextIndexWords(const uint8_t*) {
    if (HasTextIndexFields(*FDataTable)) RaiseError(QUARRY_INDEXCORRUPT);
}
bool TDataCursor::UpdateTextIndexWords(const uint8_t*, const uint8_t*) {
    if (HasTextIndexFields(*FDataTable)) RaiseError(QUARRY_INDEXCORRUPT);
    return false;
}

}  // namespace quarry

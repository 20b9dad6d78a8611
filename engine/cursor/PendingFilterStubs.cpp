// Stand-ins for the filters until they land: without filters every record is
// in the cursor's set and there is nothing to keep up to date.
#include "engine/cursor/DataCursor.h"

namespace quarry {

bool TDataCursor::VerifyRecordInRangeAndFilters(int32_t, const uint8_t*) { return true; }
void TDataCursor::UpdateRecordInRangeAndFilters(int32_t, const uint8_t*) {}
void TDataCursor::UpdateFilterKey(int32_t, const uint8_t*, const uint8_t*) {}
void TDataCursor::DeleteRecordFromRangeAndFilters(int32_t) {}
void TDataCursor::DeleteFilterKey(const uint8_t*) {}
void TDataCursor::UpdateAllFilterBitmaps() {}
void TDataCursor::DropAllFilters() { FFiltersInEffect = false; }
bool TDataCursor::StepNextInFilter() { return StepNext(); }
bool TDataCursor::StepPriorInFilter() { return StepPrior(); }

}  // namespace quarry

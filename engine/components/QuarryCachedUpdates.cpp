// Cached updates of an engine dataset: while caching, the dataset works on
// the cursor's private copy of the table (TDataCursor::GetCachedUpdatesCursor);
// applying writes what changed in the copy to the table in one transaction.
#include "engine/components/QuarryDataSet.h"
#include "engine/components/QuarryRecord.h"
#include "platform/db/DBErrors.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

void TQuarryDataSet::SaveDataSetState() {
    TSavedState& saved = FSavedState;
    saved.Filter = Filter();
    saved.FilterOptions = FilterOptions();
    saved.Filtered = Filtered();
    saved.OnFilterRecord = OnFilterRecord();
    saved.ExprFilter = FExprFilter;
    saved.FuncFilter = FFuncFilter;
    saved.KeyBuffers = FKeyBuffers;
    // The table's cursor keeps its filters, inactive so that the apply
    // reaches every record; the copy starts without any.
    if (FCachedHandle) {
        if (FExprFilter != 0) FCachedHandle->DeactivateFilter(FExprFilter);
        if (FFuncFilter != 0) FCachedHandle->DeactivateFilter(FFuncFilter);
    }
    FExprFilter = 0;
    FFuncFilter = 0;
    db::TDataSet::SetFiltered(false);
    db::TDataSet::SetFilterText("");
    db::TDataSet::SetFilterOptions({});
    db::TDataSet::SetOnFilterRecord(nullptr);
}

void TQuarryDataSet::ClearDataSetState() {
    if (!FHandle) return;
    if (FExprFilter != 0) FHandle->DropFilter(FExprFilter);
    if (FFuncFilter != 0) FHandle->DropFilter(FFuncFilter);
    FExprFilter = 0;
    FFuncFilter = 0;
    db::TDataSet::SetFiltered(false);
    db::TDataSet::SetFilterText("");
    db::TDataSet::SetFilterOptions({});
    db::TDataSet::SetOnFilterRecord(nullptr);
    FHandle->ResetRange();
}

void TQuarryDataSet::RestoreDataSetState() {
    TSavedState& saved = FSavedState;
    FExprFilter = saved.ExprFilter;
    FFuncFilter = saved.FuncFilter;
    db::TDataSet::SetFilterText(saved.Filter);
    db::TDataSet::SetFilterOptions(saved.FilterOptions);
    db::TDataSet::SetOnFilterRecord(saved.OnFilterRecord);
    db::TDataSet::SetFiltered(saved.Filtered);
    if (saved.Filtered && FHandle) {
        if (FExprFilter != 0) FHandle->ActivateFilter(FExprFilter);
        if (FFuncFilter != 0) FHandle->ActivateFilter(FFuncFilter);
    }
    FKeyBuffers = saved.KeyBuffers;
    saved = TSavedState{};
}

void TQuarryDataSet::BeginCachedUpdates() {
    CheckActive();
    if (FCachingUpdates) return;
    CheckBrowseMode();
    UpdateCursorPos();
    TDataCursor* real = FHandle;
    // The copy takes the records the cursor's active filters let through (a
    // live result's own condition): the dataset's filters are set aside
    // first, so that the copy holds every record the cursor reaches.
    if (FExprFilter != 0) real->DeactivateFilter(FExprFilter);
    if (FFuncFilter != 0) real->DeactivateFilter(FFuncFilter);
    {
        rtl::TOnFailure undo{[&] {
            FHandle = real;
            FCachedHandle = nullptr;
            if (FCachingUpdates) {
                FCachingUpdates = false;
                RestoreDataSetState();
                CursorIndexChanged();
                FOldRecordBuffer.assign(FRecordSize, 0);
            } else if (Filtered()) {
                if (FExprFilter != 0) real->ActivateFilter(FExprFilter);
                if (FFuncFilter != 0) real->ActivateFilter(FFuncFilter);
            }
        }};
        TDataCursor* copy = real->GetCachedUpdatesCursor();
        // The copy is made once per cursor and keeps the order of its first
        // run: it takes the order the table shows now.
        const std::string& index = real->IndexName();
        if (real->IsPhysicalNavigation()) {
            if (!copy->IsPhysicalNavigation()) copy->SetIndexPos(PhysicalIndexPos);
        } else if (index.empty() ? copy->IndexPos() != 0
                                 : copy->IndexName() != index && copy->IndexExists(index)) {
            copy->SetIndexName(index);
        }
        FHandle = copy;
        FCachedHandle = real;
        FCachingUpdates = true;
        SaveDataSetState();
        // The copy may lay its records out apart from the table (no hidden
        // fields): the buffers follow it.
        CursorIndexChanged();
        FOldRecordBuffer.assign(FRecordSize, 0);
        for (TKeyBuffer& key : FKeyBuffers) ClearKeyBuffer(key);
        FHandle->SetToBegin();
    }
    Resync(db::TResyncMode{});
}

void TQuarryDataSet::EndCaching() {
    if (db::IsEditMode(State()) || State() == db::dsSetKey) Cancel();
    ClearDataSetState();
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    CursorIndexChanged();
    FOldRecordBuffer.assign(FRecordSize, 0);
    RestoreDataSetState();
    FHandle->ForceRefresh();
    FHandle->SetToBegin();
    Resync(db::TResyncMode{});
}

void TQuarryDataSet::CancelCachedUpdates() {
    if (!FCachingUpdates) return;
    EndCaching();
}

void TQuarryDataSet::ApplyCachedUpdates() {
    if (!FCachingUpdates) return;
    CheckBrowseMode();
    FApplyAborted = false;
    if (OnCachedUpdateError) FCachedHandle->SetCacheErrorCallback(this, &CacheErrorCallback);
    {
        rtl::TFinally uninstall{[&] {
            FCachedHandle->SetCacheErrorCallback(nullptr, nullptr);
            // The record showed buffers of this apply only.
            FCacheRecord.reset();
        }};
        // A failure leaves the table as it was and the cache as it is, so
        // that the program can mend a record and apply again, or cancel.
        FHandle->ApplyCachedUpdatesToCursor(*FCachedHandle, bool(OnCachedUpdateError));
    }
    if (FApplyAborted) {
        Resync(db::TResyncMode{});
        return;
    }
    EndCaching();
}

bool TQuarryDataSet::CacheErrorCallback(void* clientData, int32_t recordNumber, uint16_t,
                                        const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer,
                                        const std::exception& e, uint8_t operationType, bool retrying,
                                        uint8_t& response) {
    auto* self = static_cast<TQuarryDataSet*>(clientData);
    if (!self->FCacheRecord) self->FCacheRecord = std::make_unique<TQuarryRecord>();
    TQuarryRecord& record = *self->FCacheRecord;
    if (!retrying) {
        uint8_t* shown = const_cast<uint8_t*>(recordBuffer ? recordBuffer : oldRecordBuffer);
        record.Bind(self->FCachedHandle, recordNumber, shown, const_cast<uint8_t*>(oldRecordBuffer), true);
    }
    TUpdateAction action = TUpdateAction::uaFail;
    self->OnCachedUpdateError(self, record, e, static_cast<TUpdateKind>(operationType), action);
    switch (action) {
        case TUpdateAction::uaAbort: response = 1; break;
        case TUpdateAction::uaRetry: response = 2; break;
        case TUpdateAction::uaSkip:
        case TUpdateAction::uaApplied: response = 3; break;
        default: response = 0; break;
    }
    if (response == 1) self->FApplyAborted = true;
    return true;
}

}  // namespace quarry

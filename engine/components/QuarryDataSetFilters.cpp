// Record selection of an engine dataset: the filter properties as cursor
// filters, the Find operations, Locate and Lookup through the cursor's locate.
#include <array>
#include <cstring>

#include "engine/components/QuarryDataSet.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "platform/db/DBErrors.h"
#include "platform/db/FieldTypes.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {
constexpr const char* NoLocateFields = "No fields specified for locate";
constexpr const char* TooManyLocateFields = "Too many fields for locate";
constexpr const char* BlobInLocate = "Blob field '%s' not allowed in locate or lookup";
// The engine error that a resync raises when the record it wants is gone. FindRecord and Locate
// turn it into a plain "not found"; other codes go on to the caller.
constexpr uint16_t NoCurrentRecord = 8709;
// Must not exceed the size of the numbers array in PrepareAndLocate, which is filled without a
// further check.
constexpr size_t MaxLocateFields = 128;
}  // namespace

// ------------------------------------------------------------------ making filters

int32_t TQuarryDataSet::MakeExpressionFilter(const std::string& text, db::TFilterOptions options) {
    // A handle of 0 means no filter throughout this unit, so empty text simply yields nothing to
    // activate.
    if (text.empty() || !FHandle) return 0;
    int32_t handle = 0;
    FHandle->AddFilter(nullptr, os::Utf8ToAnsi(text), nullptr, true, nullptr, false, true,
                       options.Contains(db::foCaseInsensitive), options.Contains(db::foNoPartialCompare), handle);
    return handle;
}

int32_t TQuarryDataSet::MakeCallbackFilter() {
    if (!FHandle) return 0;
    int32_t handle = 0;
    // The dataset itself is the client data, and FilterRecordCallback casts it back. The filter
    // must therefore not outlive the dataset.
    FHandle->AddFilter(this, std::string(), nullptr, false, &FilterRecordCallback, true, true, false, false, handle);
    return handle;
}

void TQuarryDataSet::ReplaceFilter(int32_t& handle, int32_t newHandle) {
    // FindRecord activates filters while Filtered is still false, so its internal flag counts as
    // active too. When neither is set the new filter is stored but left inactive.
    const bool active = Filtered() || FInternalFiltered;
    if (active) CursorPosChanged();
    if (handle != 0) FHandle->DropFilter(handle);
    // The handle is stored before activation, so a filter that fails to activate can still be
    // reached and dropped later. Replacing 3 by 0 drops filter 3, stores 0 and activates nothing.
    handle = newHandle;
    if (active && handle != 0) FHandle->ActivateFilter(handle);
}

void TQuarryDataSet::ActivateFilters() {
    if (!FHandle) return;
    // The time is a sum: the expression filter's share is added first, then the callback filter's
    // if a handler is assigned.
    FFilterExecutionTime = 0;
    ReplaceFilter(FExprFilter, MakeExpressionFilter(Filter(), FilterOptions()));
    FFilterExecutionTime += FHandle->FilterExecutionTime();
    if (OnFilterRecord()) {
        ReplaceFilter(FFuncFilter, MakeCallbackFilter());
        FFilterExecutionTime += FHandle->FilterExecutionTime();
    }
}

void TQuarryDataSet::DeactivateFilters() {
    if (!FHandle) return;
    // The filters are switched off but not dropped, and their handles stay. The next
    // ActivateFilters builds new ones and drops these through ReplaceFilter.
    if (FExprFilter != 0) FHandle->DeactivateFilter(FExprFilter);
    if (FFuncFilter != 0) FHandle->DeactivateFilter(FFuncFilter);
}

bool TQuarryDataSet::FilterRecordCallback(void* clientData, uint16_t recordSize, const uint8_t* recordBuffer,
                                          int32_t) {
    auto* self = static_cast<TQuarryDataSet*>(clientData);
    // The engine calls this for each record it tests, possibly while another filter state is in
    // force, as during a Locate. The previous buffer and state are therefore kept and put back
    // rather than reset.
    const db::TRecordBuffer saved = self->FFilterBuffer;
    self->FFilterBuffer = db::TRecordBuffer(const_cast<uint8_t*>(recordBuffer), recordSize);
    // In this state GetActiveRecordBuffer returns FFilterBuffer, so the fields the handler reads
    // come from the record under test and not from the current one.
    const db::TDataSetState old = self->SetTempState(db::dsFilter);
    // A record is kept unless the handler says otherwise. If the handler throws, whatever it had
    // set in accept up to then is the answer.
    bool accept = true;
    try {
        if (self->OnFilterRecord()) self->OnFilterRecord()(self, accept);
    } catch (...) {
        // No exception may pass through the engine's scan, and the state must be restored below.
        // The inner try is needed because the exception report can throw as well.
        try {
            self->InternalHandleException(std::current_exception());
        } catch (...) {
            // Reported or not, the record keeps the answer it had.
        }
    }
    self->RestoreState(old);
    self->FFilterBuffer = saved;
    return accept;
}

// ------------------------------------------------------------------ property setters

void TQuarryDataSet::SetFilterData(const std::string& text, db::TFilterOptions options) {
    // The comparison is made before the base setters run, since afterwards the old and new values
    // would be equal.
    const bool changed = text != Filter() || !(options == FilterOptions());
    if (Active() && Filtered()) {
        CheckBrowseMode();
        if (changed) {
            FFilterExecutionTime = 0;
            // The new filter is made first: text that does not parse keeps the old one.
            ReplaceFilter(FExprFilter, MakeExpressionFilter(text, options));
            FFilterExecutionTime = FHandle->FilterExecutionTime();
        }
    }
    TQuarryBaseDataSet::SetFilterText(text);
    TQuarryBaseDataSet::SetFilterOptions(options);
    // A filtered dataset goes to its first record even when nothing changed. An unfiltered one
    // only stores the text, which is parsed when the filter is switched on.
    if (Active() && Filtered()) First();
}

void TQuarryDataSet::SetFiltered(bool value) {
    if (!Active()) {
        TQuarryBaseDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (value != Filtered()) {
        // The property is set before the filters are activated because ReplaceFilter asks
        // Filtered() whether to switch a new filter on. In the other order the filters would be
        // made but stay inactive.
        TQuarryBaseDataSet::SetFiltered(value);
        if (value) {
            // A filter that does not take leaves the dataset as it was: not
            // filtered, with no part of the new filter active.
            rtl::TOnFailure undo{[&] {
                DeactivateFilters();
                TQuarryBaseDataSet::SetFiltered(false);
            }};
            ActivateFilters();
        } else {
            DeactivateFilters();
        }
    }
    First();
}

void TQuarryDataSet::SetOnFilterRecord(db::TFilterRecordEvent handler) {
    if (!Active() || !Filtered()) {
        TQuarryBaseDataSet::SetOnFilterRecord(std::move(handler));
        return;
    }
    CheckBrowseMode();
    // Noted before the first use of std::move, after which the handler's content can no longer be
    // relied on.
    const bool assigned = static_cast<bool>(handler);
    TQuarryBaseDataSet::SetOnFilterRecord(std::move(handler));
    // The argument is evaluated before the call, so the new callback filter exists before the old
    // one is dropped. Removing the handler passes 0, which only drops.
    ReplaceFilter(FFuncFilter, assigned ? MakeCallbackFilter() : 0);
    FFilterExecutionTime = FHandle->FilterExecutionTime();
    First();
}

int TQuarryDataSet::FilterOptimizeLevel() {
    CheckActive();
    return FHandle ? int(FHandle->GetFilterOptimizeLevel()) : 0;
}

// ------------------------------------------------------------------ FindRecord

bool TQuarryDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    bool found = false;
    // The cursor is put on the current record before any filter goes on, so that a search without
    // restart goes on from where the dataset stands.
    UpdateCursorPos();
    // An unfiltered dataset borrows its own filter settings for this one search. A filtered one
    // already has them active and must keep them.
    const bool internal = !Filtered();
    if (internal) {
        // Has to be set before ActivateFilters, or ReplaceFilter would take the dataset as
        // unfiltered and leave the new filters off.
        FInternalFiltered = true;
        ActivateFilters();
    }
    {
        // The inner scope keeps the borrowed filters on through the resync and takes them off
        // before the AfterScroll event, which then sees an ordinary unfiltered dataset.
        rtl::TFinally restore{[&] {
            if (internal) {
                DeactivateFilters();
                FInternalFiltered = false;
            }
        }};
        uint16_t code = 0;
        if (goForward) {
            // SetToBegin stands before the first record, so the next record is the first match.
            // Going backward, SetToEnd and the prior record give the last one.
            if (restart) FHandle->SetToBegin();
            code = FHandle->GetNextRecord(nullptr);
        } else {
            if (restart) FHandle->SetToEnd();
            code = FHandle->GetPriorRecord(nullptr);
        }
        // A nonzero code, such as at the end of the table, leaves the buffers alone and gives
        // false.
        if (code == 0) {
            try {
                Resync(db::TResyncMode{db::rmExact, db::rmCenter});
                found = true;
            } catch (const EQuarryEngineError& e) {
                if (e.ErrorCode != NoCurrentRecord) throw;
            }
        }
    }
    if (found) DoAfterScroll();
    return found;
}

// ------------------------------------------------------------------ Locate and Lookup

bool TQuarryDataSet::PrepareAndLocate(const std::string& keyFields, const rtl::Variant& keyValues,
                                      db::TLocateOptions options) {
    CheckBrowseMode();
    // The engine's locate moves the cursor away from the current record. Marking the position as
    // changed makes the dataset put it back before it next relies on it, which matters most for
    // Lookup, where no resync follows.
    CursorPosChanged();
    std::vector<db::TField*> fields;
    GetFieldList(fields, keyFields);
    if (fields.empty()) db::DatabaseError(NoLocateFields);
    if (fields.size() > MaxLocateFields) db::DatabaseError(TooManyLocateFields);
    // One scratch record serves twice: it carries the search values in and receives the found
    // record. Lookup depends on the second use.
    const db::TRecordBuffer temp = TempBuffer();
    uint8_t* record = temp.At(0, FRecordSize);
    const db::TRecordBuffer saved = FFilterBuffer;
    FFilterBuffer = temp;
    // With this state and buffer, assigning a field goes through SetFieldData into the scratch
    // record, with no read-only check, no validation and no change event. The guard below puts
    // both back even when a value does not convert.
    const db::TDataSetState old = SetTempState(db::dsFilter);
    bool found = false;
    rtl::TFinally restore{[&] {
        RestoreState(old);
        FFilterBuffer = saved;
    }};
    // Every field is checked before a value is placed: a calculated or
    // lookup field has no column to search (nor room in the record).
    std::array<uint16_t, 128> numbers{};
    for (size_t i = 0; i < fields.size(); ++i) {
        db::TField* field = fields[i];
        if (field->IsBlob()) db::DatabaseErrorFmt(BlobInLocate, {field->DisplayName()});
        const TFieldDefinition* physical =
            field->FieldKind() == db::TFieldKind::fkData
                ? FHandle->GetPhysicalFieldDefinitionForFieldName(os::Utf8ToAnsi(field->FieldName()))
                : nullptr;
        if (!physical) db::DatabaseErrorFmt(db::texts::FieldNotFound, {field->FieldName()});
        // The numbers follow the order of keyFields, not the order of the table's columns.
        numbers[i] = physical->FieldNum;
    }
    // Clears what an earlier use left in the scratch record, so only the values placed below
    // remain.
    FHandle->ClearRecord(record);
    for (size_t i = 0; i < fields.size(); ++i) {
        db::TField* field = fields[i];
        // A value that is not an array belongs to the first field, and the rest are searched as
        // null: with the fields A and B and the value 5, A is 5 and B is null. An array must hold
        // one value per field.
        const rtl::Variant value = keyValues.IsArray() ? keyValues[int(i)] : (i == 0 ? keyValues : rtl::Null());
        if (rtl::VarIsClear(value)) field->Clear();
        else if (field->DataType() == db::ftLargeint) field->SetAsLargeInt(value.AsInt64());
        else field->SetValue(value);
    }
    uint16_t partialLength = 0;
    db::TField* last = fields.back();
    // A partial match applies only to the last field, and only if it is a string. The length is
    // counted in bytes of the engine's 8-bit text: in a Western code page "Mü" gives 2, while its
    // UTF-8 form has 3.
    if (options.Contains(db::loPartialKey) && dynamic_cast<db::TStringField*>(last))
        partialLength = uint16_t(os::Utf8ToAnsi(last->AsString()).size());
    found = FHandle->Locate(uint16_t(fields.size()), numbers, record, options.Contains(db::loCaseInsensitive),
                            partialLength, record);
    return found;
}

bool TQuarryDataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                            db::TLocateOptions options) {
    DoBeforeScroll();
    bool found = PrepareAndLocate(keyFields, keyValues, options);
    if (!found) return false;
    try {
        // The locate has moved only the cursor; this reads the dataset's buffers around the found
        // record. If that record has vanished in between, the result becomes false, but
        // AfterScroll still runs.
        Resync(db::TResyncMode{db::rmExact, db::rmCenter});
    } catch (const EQuarryEngineError& e) {
        if (e.ErrorCode != NoCurrentRecord) throw;
        found = false;
    }
    DoAfterScroll();
    return found;
}

rtl::Variant TQuarryDataSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                    const std::string& resultFields) {
    rtl::Variant result = rtl::Null();
    // No options are passed, so a lookup is case-sensitive and matches whole values. When nothing
    // is found the result is Null.
    if (!PrepareAndLocate(keyFields, keyValues, db::TLocateOptions{})) return result;
    // The found record is in the temporary buffer: its values are read there,
    // the current record and the state stay as they were.
    const db::TRecordBuffer temp = TempBuffer();
    // PrepareAndLocate has already restored the state on its way out, so the redirection to the
    // scratch record is set up again. Nothing may use the temporary buffer between the two calls.
    const db::TRecordBuffer saved = FFilterBuffer;
    FFilterBuffer = temp;
    const db::TDataSetState filterState = SetTempState(db::dsFilter);
    rtl::TFinally restore{[&] {
        RestoreState(filterState);
        FFilterBuffer = saved;
    }};
    result = FieldValues(resultFields);
    return result;
}

}  // namespace quarry

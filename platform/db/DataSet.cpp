/*
 * Keeps a window of record buffers over a cursor that a derived class supplies, and runs the
 * opening, closing, field binding and event delivery around it. Opening calls the class's
 * InternalOpen, sizes the window for the attached data links and fills it through GetRecord;
 * closing undoes this in reverse. FActiveRecord is the user's row in the window, while
 * FCurrentRecord is the row the class's cursor stands on, or -1 when that is unknown, so the
 * cursor is placed again before a read. State changes and field writes pass through DataEvent,
 * which tells the data sources unless controls are disabled, a temporary state is set or a block
 * read is running.
 */
#include "platform/db/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/db/DataSource.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/ScopeGuard.h"

namespace db {
namespace {

// A function-local static is built on first use, so a handler can be installed even during another
// file's static initialisation.
std::function<void(std::exception_ptr)>& ExceptionHandler() {
    static std::function<void(std::exception_ptr)> handler;
    return handler;
}

}  // namespace

void SetApplicationExceptionHandler(std::function<void(std::exception_ptr)> handler) {
    ExceptionHandler() = std::move(handler);
}

// Without a handler the exception is rethrown to the caller; with one, this returns normally and
// the caller carries on.
void HandleApplicationException(std::exception_ptr error) {
    if (ExceptionHandler()) ExceptionHandler()(error);
    else std::rethrow_exception(error);
}

TDataSet::TDataSet(rtl::TComponent* owner)
    : rtl::TComponent(owner), FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
    // The class's hooks are gone: close without them. Observers told of the
    // deletion see a closed dataset.
    FState = dsInactive;
    // Must come before the sources and fields are let go: RemoveDataSource and RemoveField test
    // IsDestroying and then skip the steps that could reach the class's hooks.
    Destroying();
    FBuffers.clear();
    FBufferMemory.clear();
    FBufferCount = 0;
    ClearBuffers();
    while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
    // The default fields are in the field list too: let go of the list
    // before they are freed.
    for (TField* f : FFields.FList) f->FDataSet = nullptr;
    FFields.FList.clear();
    for (TField* f : FDefaultFieldList) {
        f->FDataSet = nullptr;
        delete f;
    }
    FDefaultFieldList.clear();
}

// ------------------------------------------------------------------ states

void TDataSet::CheckActive() const {
    // Tests the state itself and not Active(), so it passes during dsOpening. CheckInactive passes
    // then too, because Active() is false until the open has finished.
    if (FState == dsInactive) DatabaseError(texts::DataSetClosed);
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError(texts::DataSetOpen);
}

// A real change of state drops the modified flag and tells the sources. Setting the same state
// again does neither, so FModified survives.
void TDataSet::SetState(TDataSetState value) {
    if (FState == value) return;
    FState = value;
    FModified = false;
    DataEvent(deUpdateState, 0);
}

// Switches state silently: no event is sent, and the raised depth keeps DataEvent from notifying
// sources until RestoreState. Each call pushes FModified, so calls may nest but must be paired
// with RestoreState in reverse order, handing back the returned state.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
    const TDataSetState old = FState;
    FState = value;
    ++FTempStateDepth;
    FSavedModified.push_back(FModified);
    FModified = false;
    return old;
}

void TDataSet::RestoreState(TDataSetState value) {
    FState = value;
    if (FTempStateDepth > 0) --FTempStateDepth;
    if (!FSavedModified.empty()) {
        // Brings back the flag saved by the matching SetTempState, so edits pending before a
        // calculation or a state read still count as modified.
        FModified = FSavedModified.back();
        FSavedModified.pop_back();
    }
}

// ------------------------------------------------------------------ events to sources

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
    switch (event) {
        case deFieldChange: {
            // For deFieldChange, info carries the TField pointer; a null one skips the
            // recalculation here and the Change call at the end.
            auto* field = reinterpret_cast<TField*>(info);
            if (field && (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc)) {
                if (IsEditMode(FState)) FModified = true;
                // Calculated fields are refreshed before the sources are told, so controls read
                // new values. CalculateFields sets a temporary state but restores it before notify
                // is computed below.
                if (FState != dsSetKey && AutoCalcFields && FCalcFieldsSize > 0 &&
                    (FState == dsEdit || FState == dsInsert))
                    CalculateFields(ActiveBuffer());
            }
            break;
        }
        default:
            break;
    }
    const bool notify = FDisableCount == 0 && FTempStateDepth == 0 && FState != dsBlockRead;
    if (notify) {
        if (event == deDataSetScroll || event == deDataSetChange || event == deLayoutChange ||
            event == deFieldChange || event == deRecordChange || event == deUpdateState ||
            event == deUpdateRecord || event == deCheckBrowseMode || event == deFocusControl) {
            // Works on a copy because a source's handler may attach or detach sources. The search
            // in the live list skips any source that was removed meanwhile.
            const std::vector<TDataSource*> sources = FDataSources;
            for (TDataSource* s : sources)
                if (std::find(FDataSources.begin(), FDataSources.end(), s) != FDataSources.end())
                    s->DataEvent(event, info);
        }
    } else if (FDisableCount > 0 &&
               ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange)) {
        // A close or layout change while controls are disabled is remembered, so EnableControls
        // later sends deLayoutChange in place of the milder deDataSetChange.
        FEnableEvent = deLayoutChange;
    }
    // The field's own change step runs last and does not depend on notify, so it happens even with
    // controls disabled.
    if (event == deFieldChange && info) reinterpret_cast<TField*>(info)->Change();
}

void TDataSet::DisableControls() {
    // Only the outermost call records the state and resets the pending event; nested calls just
    // count.
    if (FDisableCount == 0) {
        FDisableState = FState;
        FEnableEvent = deDataSetChange;
    }
    ++FDisableCount;
}

void TDataSet::EnableControls() {
    if (FDisableCount == 0) return;
    if (--FDisableCount > 0) return;
    // Whether the dataset was active when the outermost DisableControls ran, by the same test as
    // Active(). Comparing it with the present tells whether it was opened or closed in between.
    const bool wasActive = FDisableState != dsInactive && FDisableState != dsOpening;
    // A window that posts shrank to its current record is filled again
    // before the controls see it.
    if (FWindowShrunk && Active() && FState == dsBrowse && FRecordCount > 0) {
        ResyncRing(TResyncMode{});
    } else if (FWindowShrunk && Active() && FState == dsEdit && FRecordCount == 1) {
        // An edit begun since: its buffer stays as it is, the rows around it
        // are read, and the cursor goes back to the edited row.
        GetNextRecords();
        GetPriorRecords();
        // Reading the neighbours moved the class's cursor off the edited row, and a later post
        // needs it back there.
        UpdateCursorPos();
    } else if (FWindowShrunk && Active() && FState == dsInsert) {
        // An insert begun since holds the shrunk window's row and the new
        // buffer before it: the rows around both are read, and the cursor is
        // left unplaced, as Insert leaves it.
        GetNextRecords();
        GetPriorRecords();
        CursorPosChanged();
    }
    FWindowShrunk = false;
    if (wasActive != Active() || (FDisableState != FState)) DataEvent(deUpdateState, 0);
    // Sent only if the dataset was open at both ends; an open or close in between is reported by
    // deUpdateState alone.
    if (wasActive && Active()) DataEvent(FEnableEvent, 0);
}

void TDataSet::AddDataSource(TDataSource* source) {
    FDataSources.push_back(source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source), FDataSources.end());
    if (!IsDestroying()) UpdateBufferCount();
}

// ------------------------------------------------------------------ buffers

TRecordBuffer TDataSet::ActiveBuffer() const {
    return FBuffers.empty() ? TRecordBuffer() : FBuffers[static_cast<size_t>(FActiveRecord)];
}

// The spare buffer past the window, present whenever buffers are allocated; record reads land in
// the slot after the last record.
TRecordBuffer TDataSet::TempBuffer() const { return FBuffers.empty() ? TRecordBuffer() : FBuffers.back(); }

void TDataSet::SetBufListSize(int value) {
    if (value < 0) value = 0;
    while (static_cast<int>(FBuffers.size()) < value) {
        const size_t size = RecordBufferSize();
        // make_unique for an array zero-fills it, which gives the class the zeroed buffers it is
        // promised.
        FBufferMemory.push_back(std::make_unique<uint8_t[]>(size));
        FBuffers.emplace_back(FBufferMemory.back().get(), size);
    }
    while (static_cast<int>(FBuffers.size()) > value) {
        // MoveBuffer reorders FBuffers but not FBufferMemory, so the owning block is found by
        // address and not by position.
        const uint8_t* bytes = FBuffers.back().Data();
        FBuffers.pop_back();
        auto owner = std::find_if(FBufferMemory.begin(), FBufferMemory.end(),
                                  [bytes](const std::unique_ptr<uint8_t[]>& m) { return m.get() == bytes; });
        if (owner != FBufferMemory.end()) FBufferMemory.erase(owner);
    }
}

void TDataSet::UpdateBufferCount() {
    // With no cursor open there is nothing to size; DoInternalOpen works out the count from the
    // links itself.
    if (!IsCursorOpen() && !Active()) return;
    int count = 1;
    for (TDataSource* s : FDataSources)
        for (TDataLink* l : s->FDataLinks) count = std::max(count, l->FBufferCount);
    if (count != FBufferCount) SetBufferCount(count);
}

// Shrinking drops rows from the front only as far as needed to keep the active row. From 10
// buffers to 4 with 10 records and active row 6, delta is 3: three buffers rotate to the end, the
// active row becomes 3 and the record count min(7, 4) = 4. A cursor row outside the kept range
// becomes -1, and the links' first rows shift by the same delta.
void TDataSet::SetBufferCount(int value) {
    if (value == FBufferCount) return;
    if (value < FBufferCount && FRecordCount > 0) {
        // Keep the current record inside the smaller ring.
        const int delta = std::max(0, FActiveRecord - (value - 1));
        for (int i = 0; i < delta; ++i) MoveBuffer(0, static_cast<int>(FBuffers.size()) - 1);
        FActiveRecord -= delta;
        if (FCurrentRecord != -1) FCurrentRecord = FCurrentRecord >= delta ? FCurrentRecord - delta : -1;
        FRecordCount = std::min(FRecordCount - delta, value);
        if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
        for (TDataSource* s : FDataSources)
            for (TDataLink* l : s->FDataLinks) l->FFirstRecord = std::max(0, l->FFirstRecord - delta);
    }
    // Trims from the back, where the rotation above has put the dropped rows. The extra buffer is
    // the spare one.
    SetBufListSize(value + 1);
    FBufferCount = value;
    // A grown window is filled forwards first, then backwards if rows are still lacking. An insert
    // is left out, since its new row is not a record the cursor can be read around in the ordinary
    // way.
    if (FState != dsInactive && FState != dsOpening && FRecordCount > 0 && FState != dsInsert) {
        GetNextRecords();
        GetPriorRecords();
    }
}

// Moves the buffer's entry, not its bytes. The target index counts after the removal: moving 0 to
// 3 in a b c d gives b c d a.
void TDataSet::MoveBuffer(int from, int to) {
    if (from == to) return;
    TRecordBuffer b = FBuffers[static_cast<size_t>(from)];
    FBuffers.erase(FBuffers.begin() + from);
    FBuffers.insert(FBuffers.begin() + to, b);
}

// Leaves an empty window: at its start and end at once, with the cursor position unknown. The
// buffers themselves stay allocated.
void TDataSet::ClearBuffers() {
    FWindowShrunk = false;
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Puts the class's cursor on the record in the given window slot, using the slot's bookmark flag
// to choose how. FCurrentRecord is set only after the hook returns, so a throwing hook does not
// leave a false position recorded.
void TDataSet::SetCurrentRecord(int index) {
    if (FCurrentRecord == index) return;
    TRecordBuffer b = FBuffers[static_cast<size_t>(index)];
    switch (GetBookmarkFlag(b)) {
        case bfCurrent:
        case bfInserted: InternalSetToRecord(b); break;
        case bfBOF: InternalFirst(); break;
        case bfEOF: InternalLast(); break;
    }
    FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (FRecordCount > 0) {
        SetCurrentRecord(FRecordCount - 1);
        // When the last row is the one being inserted and is flagged bfCurrent, the cursor stands
        // on the record that follows it. That record must be read itself, as gmNext would skip it.
        if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    // Index FRecordCount always exists, because the ring holds one buffer more than the window. A
    // failed read therefore spoils no visible row.
    const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) == grOK;
    if (ok) {
        if (FRecordCount == 0) {
            ActivateBuffers();
        } else {
            // In a full window the oldest row becomes the spare: a b c with d just read turns into
            // b c d, with a behind. FActiveRecord is not adjusted, so the same index then names
            // the next row.
            if (FRecordCount < FBufferCount) ++FRecordCount;
            else MoveBuffer(0, FRecordCount);
        }
        FCurrentRecord = FRecordCount - 1;
    } else {
        // A failed read may have moved the class's cursor, so its position is forgotten and the
        // next SetCurrentRecord places it afresh.
        CursorPosChanged();
    }
    return ok;
}

bool TDataSet::GetPriorRecord() {
    if (FRecordCount > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
    if (ok) {
        if (FRecordCount == 0) {
            ActivateBuffers();
        } else {
            // The new row goes to the front and the others shift back by one. While the window is
            // growing, FActiveRecord moves with its row; once it is full, the last row falls into
            // the spare slot and the index stays.
            MoveBuffer(FRecordCount, 0);
            if (FRecordCount < FBufferCount) {
                ++FRecordCount;
                ++FActiveRecord;
            }
        }
        FCurrentRecord = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

int TDataSet::GetNextRecords() {
    int count = 0;
    while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
    return count;
}

int TDataSet::GetPriorRecords() {
    int count = 0;
    while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
    return count;
}

// ------------------------------------------------------------------ opening

void TDataSet::SetActive(bool value) {
    // The dsOpening test lets a close through while an open is under way, when Active() is still
    // false.
    if (value == Active() && FState != dsOpening) return;
    if (value) {
        DoBeforeOpen();
        FInternalOpenComplete = false;
        try {
            SetState(dsOpening);
            OpenCursor(false);
            // Covers an OpenCursor override that returns without having run DoInternalOpen.
            if (!FInternalOpenComplete) DoInternalOpen();
        } catch (...) {
            try {
                // An error from this cleanup is swallowed, so the caller gets the one that made
                // the open fail.
                CloseCursor();
            } catch (...) {
            }
            SetState(dsInactive);
            throw;
        }
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty()) DoAfterScroll();
    } else {
        if (FState == dsInactive) return;
        DoBeforeClose();
        // Sources learn of the close before the buffers and the class's cursor go away.
        SetState(dsInactive);
        CloseCursor();
        DoAfterClose();
    }
}

void TDataSet::OpenCursor(bool infoQuery) {
    if (infoQuery) InternalInitFieldDefs();
    else DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
    // Decided before InternalOpen so that the class can ask DefaultFields() there. Calculated and
    // lookup fields do not count: a dataset with only those still gets default fields.
    FDefaultFields = true;
    for (TField* f : FFields.FList)
        if (f->FieldKind() == TFieldKind::fkData) FDefaultFields = false;
    InternalOpen();
    FInternalOpenComplete = true;
    int count = 1;
    for (TDataSource* s : FDataSources)
        for (TDataLink* l : s->FDataLinks) count = std::max(count, l->FBufferCount);
    FBufferCount = count;
    // Allocated only after InternalOpen, since the class may settle its record buffer size while
    // opening.
    SetBufListSize(FBufferCount + 1);
    ClearBuffers();
    GetNextRecords();
}

void TDataSet::CloseCursor() {
    SetBufListSize(0);
    FBufferCount = 0;
    ClearBuffers();
    // The flag covers a class whose IsCursorOpen already says no although its InternalOpen had
    // completed.
    if (IsCursorOpen() || FInternalOpenComplete) InternalClose();
    FInternalOpenComplete = false;
    // A class whose open failed half-way may leave default fields behind.
    if (!FDefaultFieldList.empty()) DestroyFields();
    BindFields(false);
}

void TDataSet::CloseWithoutEvents() {
    if (FState == dsInactive) return;
    SetState(dsInactive);
    CloseCursor();
}

void TDataSet::InitFieldDefs() {
    FFieldDefs->BeginUpdate();
    {
        rtl::TFinally restore{[&] { FFieldDefs->EndUpdate(); }};
        InternalInitFieldDefs();
    }
    // Reached only on success; if the hook throws, the update is still ended but the definitions
    // are not marked as read.
    FFieldDefs->Updated = true;
}

// ------------------------------------------------------------------ fields

void TDataSet::AddField(TField* field) {
    FFields.FList.push_back(field);
    field->FDataSet = this;
    // The base DataEvent does not forward this event to the sources; it is there for classes that
    // override DataEvent.
    DataEvent(deFieldListChange, 0);
}

void TDataSet::RemoveField(TField* field) {
    auto& list = FFields.FList;
    list.erase(std::remove(list.begin(), list.end(), field), list.end());
    FDefaultFieldList.erase(std::remove(FDefaultFieldList.begin(), FDefaultFieldList.end(), field),
                            FDefaultFieldList.end());
    field->FDataSet = nullptr;
    if (!IsDestroying()) DataEvent(deFieldListChange, 0);
}

TFieldClass TDataSet::GetFieldClass(TFieldType type) { return DefaultFieldClass(type); }

void TDataSet::CreateFields() {
    // Default fields come first, in definition order, before persistent
    // calculated fields.
    std::vector<TField*> created;
    for (int i = 0; i < FFieldDefs->Count(); ++i) {
        TFieldDef* def = FFieldDefs->Items(i);
        if (def->DataType() == ftUnknown || def->Attributes().Contains(faHiddenCol)) continue;
        TField* field = def->CreateField(this);
        created.push_back(field);
        FDefaultFieldList.push_back(field);
    }
    auto& list = FFields.FList;
    // Takes the new fields out of wherever creation put them, then inserts them in front: a list
    // of Calc, A, B becomes A, B, Calc.
    for (TField* f : created) list.erase(std::remove(list.begin(), list.end(), f), list.end());
    list.insert(list.begin(), created.begin(), created.end());
}

void TDataSet::DestroyFields() {
    // Deletes from a copy with the member already cleared, so a RemoveField call during a delete
    // cannot upset the loop.
    const std::vector<TField*> fields = FDefaultFieldList;
    FDefaultFieldList.clear();
    for (TField* f : fields) delete f;
}

void TDataSet::BindFields(bool binding) {
    FCalcFieldsSize = 0;
    for (TField* field : FFields.FList) {
        if (!binding) {
            if (field->FieldKind() == TFieldKind::fkData) field->FFieldNo = 0;
            continue;
        }
        if (field->FieldKind() == TFieldKind::fkData) {
            TFieldDef* def = static_cast<TFieldDef*>(FFieldDefs->TDefCollection::Find(field->FieldName()));
            if (!def) DatabaseErrorFmt(texts::FieldNotFound, {field->DisplayName()});
            const TFieldClass expected = GetFieldClass(def->DataType());
            const TFieldClass actual = GetFieldClass(field->DataType());
            // Types may differ as long as both map to the same field class; otherwise the bind
            // fails with both type names.
            if (expected != actual && !(def->DataType() == field->DataType()))
                DatabaseErrorFmt(texts::FieldTypeMismatch,
                                 {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def->DataType())});
            field->FFieldNo = def->FieldNo;
        } else {
            field->FFieldNo = 0;
            // Each non-data field gets one has-value byte plus its data. Sizes 4 and 8 give
            // offsets 0 and 5 and a total of 14.
            field->FOffset = FCalcFieldsSize;
            FCalcFieldsSize += field->DataSize() + 1;
        }
    }
}

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& names) const {
    list.clear();
    for (const std::string& name : SplitFieldNames(names)) list.push_back(FieldByName(name));
}

void TDataSet::GetFieldNames(rtl::TStrings& list) {
    list.BeginUpdate();
    rtl::TFinally restore{[&] { list.EndUpdate(); }};
    list.Clear();
    if (FFields.Count() > 0) {
        for (TField* f : FFields.FList) list.Add(f->FieldName());
    } else {
        FFieldDefs->Update();
        for (int i = 0; i < FFieldDefs->Count(); ++i) list.Add(FFieldDefs->Items(i)->Name());
    }
}

// A single name gives the plain value, several give an array in the order named. An unknown name
// raises through FieldByName.
Variant TDataSet::FieldValues(const std::string& names) const {
    std::vector<TField*> fields;
    GetFieldList(fields, names);
    if (fields.size() == 1) return fields[0]->Value();
    std::vector<Variant> values;
    for (TField* f : fields) values.push_back(f->Value());
    return Variant(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const Variant& value) {
    std::vector<TField*> fields;
    GetFieldList(fields, names);
    if (fields.size() == 1) {
        fields[0]->SetValue(value);
        return;
    }
    // With several names, value must be an array with its elements in the same order as the names.
    for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(value[static_cast<int>(i)]);
}

void TDataSet::CheckFieldWrite(TField* field, const void* buffer) {
    const bool calculated = field->FieldKind() != TFieldKind::fkData;
    switch (FState) {
        case dsEdit:
        case dsInsert:
        case dsSetKey:
        case dsFilter:
        case dsNewValue:
        case dsInternalCalc:
            break;
        case dsCalcFields:
            // While calculating, only calculated and lookup fields may be written, so a handler
            // cannot change stored data.
            if (!calculated) DatabaseError(texts::NotEditing);
            break;
        default:
            DatabaseError(texts::NotEditing);
    }
    if (!calculated && field->ReadOnly && FState != dsSetKey && FState != dsFilter)
        DatabaseErrorFmt(texts::FieldReadOnly, {field->DisplayName()});
    // Key and filter values are search criteria and calculated ones are derived, so none of these
    // runs the field's validation.
    if (FState != dsSetKey && FState != dsFilter && FState != dsCalcFields) field->Validate(buffer);
}

void TDataSet::FieldWritten(TField* field) {
    if (FState != dsCalcFields && FState != dsFilter && FState != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

bool TDataSet::ReadCalcField(TRecordBuffer record, size_t calcOffset, const TField* field,
                             TValueBuffer buffer) const {
    const size_t size = static_cast<size_t>(field->DataSize());
    const uint8_t* p = record.At(calcOffset + static_cast<size_t>(field->Offset()), 1 + size);
    // The first byte says whether a value is present. Without a buffer the call serves as a null
    // test alone.
    if (!p[0]) return false;
    if (buffer) std::memcpy(buffer.At(0, size), p + 1, size);
    return true;
}

void TDataSet::WriteCalcField(TRecordBuffer record, size_t calcOffset, const TField* field,
                              TConstValueBuffer buffer) const {
    const size_t size = static_cast<size_t>(field->DataSize());
    uint8_t* p = record.At(calcOffset + static_cast<size_t>(field->Offset()), 1 + size);
    p[0] = buffer ? 1 : 0;
    // A write without a buffer stores null and zeroes the data bytes, so no old value remains
    // behind the flag.
    if (buffer) std::memcpy(p + 1, buffer.At(0, size), size);
    else std::memset(p + 1, 0, size);
}

bool TDataSet::CalcFieldsReadable() const {
    return FState == dsBrowse || FState == dsEdit || FState == dsInsert || FState == dsCalcFields ||
           FState == dsBlockRead;
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (FCalcFieldsSize > 0) CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
    // Saved because calculations can nest, for example when a handler causes another buffer to be
    // calculated; both values are restored even if a handler throws.
    TRecordBuffer savedBuffer = FCalcBuffer;
    FCalcBuffer = buffer;
    const TDataSetState old = SetTempState(dsCalcFields);
    rtl::TFinally restore{[this, old, savedBuffer] {
        RestoreState(old);
        FCalcBuffer = savedBuffer;
    }};
    // Starts from empty values, so a lookup that is skipped because its dataset is closed reads as
    // it was cleared and not as a leftover.
    ClearCalcFields(buffer);
    for (TField* f : FFields.FList) {
        if (f->FieldKind() != TFieldKind::fkLookup) continue;
        TDataSet* lookup = f->LookupDataSet;
        if (!lookup || !lookup->Active()) continue;
        if (f->KeyFields.empty() || f->LookupKeyFields.empty() || f->LookupResultField.empty())
            DatabaseErrorFmt(texts::LookupInfoError, {f->DisplayName()});
        f->SetValue(lookup->Lookup(f->LookupKeyFields, FieldValues(f->KeyFields), f->LookupResultField));
    }
    // Runs after the lookups, so the handler can use their results.
    DoOnCalcFields();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
    const TDataSetState old = SetTempState(state);
    Variant value;
    rtl::TFinally restore{[&] { RestoreState(old); }};
    // Field reads pick their record by the dataset's state, so switching it for one read yields
    // that state's value without any event.
    value = field->Value();
    return value;
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
    const TDataSetState old = SetTempState(state);
    rtl::TFinally restore{[&] { RestoreState(old); }};
    field->SetValue(value);
}

void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool) {
    std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
}

std::unique_ptr<rtl::TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

void TDataSet::SetBlockReadSize(int value) {
    if (value > 0) {
        CheckActive();
        // Settles a pending edit first, as block reading has to start from browsing. In
        // dsBlockRead, DataEvent no longer notifies the sources.
        CheckBrowseMode();
        FBlockReadSize = value;
        SetState(dsBlockRead);
    } else {
        FBlockReadSize = 0;
        if (FState == dsBlockRead) {
            // The state must change before the event below, which would otherwise still be held
            // back; the controls then reread the rows passed meanwhile.
            SetState(dsBrowse);
            DataEvent(deDataSetChange, 0);
        }
    }
}

}  // namespace db

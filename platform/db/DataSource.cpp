/*
 * Carries state and events from a dataset to the objects that watch it, and edit requests back. A
 * data source copies its dataset's state and passes events on to its links, which derive their
 * active and editing flags from that state. Each link also keeps a range of the dataset's loaded
 * rows, starting at FFirstRecord, and shifts it as the active row moves. The master link uses
 * these signals to drive a detail dataset, the field link to serve a single field. Sources and
 * links hold plain pointers to each other, so both detach in their destructors.
 */
#include "platform/db/DataSource.h"
#include "platform/rtl/ScopeGuard.h"

#include <algorithm>

namespace db {

// ------------------------------------------------------------------ TDataSource

TDataSource::TDataSource(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TDataSource::~TDataSource() {
    // Marked first, then the links let go one by one. Each SetDataSource(nullptr) takes its link
    // off the list, which is what ends the loop.
    Destroying();
    while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    // The dataset must not follow this source, directly or through masters.
    TDataSet* ds = dataSet;
    // Climbs from the new dataset through its master sources and throws if it meets this source,
    // before anything has changed. The limit of 1000 steps ends the walk on a chain that loops
    // without passing through here.
    for (int depth = 0; ds && depth < 1000; ++depth) {
        TDataSource* master = ds->GetDataSource();
        if (!master) break;
        if (master == this) DatabaseError(texts::CircularDataLink);
        ds = master->DataSet();
    }
    if (FDataSet) {
        FDataSet->RemoveDataSource(this);
        RemoveFreeNotification(FDataSet);
    }
    FDataSet = dataSet;
    if (FDataSet) {
        FDataSet->AddDataSource(this);
        // Asks to be told when the dataset is destroyed; Notification then clears the pointer.
        FreeNotification(FDataSet);
    }
    UpdateState();
}

void TDataSource::SetEnabled(bool value) {
    FEnabled = value;
    UpdateState();
}

void TDataSource::Edit() {
    // Acts only from dsBrowse, so a dataset already editing or inserting is left alone.
    if (AutoEdit && FState == dsBrowse && FDataSet) FDataSet->Edit();
}

// Follows source, dataset and master source upwards, so a detail's source also counts as linked to
// the datasets its master chain reaches.
bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
    const TDataSource* source = this;
    for (int guard = 0; source && guard < 1000; ++guard) {
        TDataSet* ds = source->DataSet();
        if (!ds) return false;
        if (ds == dataSet) return true;
        source = ds->GetDataSource();
    }
    return false;
}

void TDataSource::Notification(rtl::TComponent* component, rtl::TOperation operation) {
    rtl::TComponent::Notification(component, operation);
    if (operation == rtl::TOperation::opRemove && component == FDataSet) {
        FDataSet->RemoveDataSource(this);
        FDataSet = nullptr;
        UpdateState();
    }
}

void TDataSource::UpdateState() {
    TDataSetState state = dsInactive;
    // A dataset still opening counts as inactive, so links don't start before its opening is
    // complete.
    if (FEnabled && FDataSet && FDataSet->State() != dsInactive && FDataSet->State() != dsOpening)
        state = FDataSet->State();
    if (state == FState) return;
    // Stored before the links are called, because they read State() to work out their own flags.
    FState = state;
    // Handlers may attach or free links during the walk. It runs over a copy, and each link is
    // looked up in the live list before the call, so one already removed is not touched.
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* l : links)
        if (std::find(FDataLinks.begin(), FDataLinks.end(), l) != FDataLinks.end()) l->UpdateState();
    if (OnStateChange) OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    // State updates are handled above because they must get through while inactive; other events
    // stop here.
    if (FState == dsInactive) return;
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* l : links)
        if (std::find(FDataLinks.begin(), FDataLinks.end(), l) != FDataLinks.end()) l->DataEvent(event, info);
    switch (event) {
        case deFieldChange:
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            // The links have had the event before the source's own handler runs. info holds a
            // field just for field and record changes; for the others it may be a number, such as
            // a scroll distance, so the handler gets null.
            if (OnDataChange)
                OnDataChange(this, event == deFieldChange || event == deRecordChange ? reinterpret_cast<TField*>(info)
                                                                                   : nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(this);
            break;
        default:
            break;
    }
}

void TDataSource::AddDataLink(TDataLink* link) {
    FDataLinks.push_back(link);
    // The dataset may need more buffers to cover the new link's rows.
    if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
    FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
    if (FDataSet && !FDataSet->IsDestroying()) FDataSet->UpdateBufferCount();
}

// ------------------------------------------------------------------ TDataLink

TDataLink::~TDataLink() {
    if (FDataSource) {
        // Detaches directly, not through SetDataSource, whose UpdateState could call change
        // handlers of a derived class already destroyed.
        FDataSource->RemoveDataLink(this);
        FDataSource = nullptr;
    }
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    if (FDataSource) FDataSource->RemoveDataLink(this);
    FDataSource = source;
    if (FDataSource) FDataSource->AddDataLink(this);
    UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
    if (FReadOnly == value) return;
    FReadOnly = value;
    UpdateState();
}

void TDataLink::UpdateState() {
    // Activity goes first: a field link finds its field in ActiveChanged, and the editing step
    // then asks whether that field can be modified.
    SetActive(FDataSource && FDataSource->State() != dsInactive);
    SetEditing(FDataSource && IsEditMode(FDataSource->State()) && !FReadOnly);
}

void TDataLink::SetActive(bool value) {
    if (FActive == value) return;
    FActive = value;
    // The range is set before ActiveChanged, so that handlers there see valid row numbers.
    if (value) UpdateRange();
    else FFirstRecord = 0;
    ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
    if (FEditing == value) return;
    FEditing = value;
    EditingChanged();
}

// Shifts the range as little as needed to hold the active row, then keeps it within the loaded
// rows. With 5 link rows, first 0, active 7 and 10 loaded, first becomes 3; the upper limit is 5,
// so it stays there.
void TDataLink::UpdateRange() {
    TDataSet* ds = DataSet();
    if (!ds) return;
    const int active = ds->FActiveRecord;
    int first = FFirstRecord;
    if (active > first + FBufferCount - 1) first = active - FBufferCount + 1;
    if (active < first) first = active;
    const int maxFirst = std::max(0, ds->FRecordCount - FBufferCount);
    if (first > maxFirst) first = maxFirst;
    if (first < 0) first = 0;
    FFirstRecord = first;
}

int TDataLink::ActiveRecord() const {
    TDataSet* ds = DataSet();
    if (!FActive || !ds) return 0;
    // Counts from the link's first row: dataset row 7 with FFirstRecord 3 is link row 4.
    return ds->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int value) {
    TDataSet* ds = DataSet();
    if (FActive && ds) ds->FActiveRecord = value + FFirstRecord;
}

void TDataLink::SetBufferCount(int value) {
    if (value < 1) value = 1;
    if (FBufferCount == value) return;
    FBufferCount = value;
    TDataSet* ds = DataSet();
    if (ds) {
        // The dataset adjusts its window first, since UpdateRange works from its active row and
        // row count.
        ds->UpdateBufferCount();
        if (FActive) UpdateRange();
    }
}

int TDataLink::RecordCount() const {
    TDataSet* ds = DataSet();
    if (!FActive || !ds) return 0;
    // With 10 rows loaded, first 3 and 5 link rows, 7 remain and 5 are reported; with 3 loaded and
    // first 0, 3.
    return std::max(0, std::min(ds->FRecordCount - FFirstRecord, FBufferCount));
}

bool TDataLink::Edit() {
    if (!FReadOnly && FDataSource) FDataSource->Edit();
    // The request takes effect through the state change it causes, which updates FEditing; the
    // result tells whether editing really began.
    return FEditing;
}

void TDataLink::UpdateRecord() {
    // While the control writes its data, field and record changes coming back are ignored, so it
    // isn't reloaded halfway. The flag is reset even if UpdateData throws.
    FUpdating = true;
    rtl::TFinally restore{[&] { FUpdating = false; }};
    UpdateData();
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!FActive) return;
    switch (event) {
        case deFieldChange:
        case deRecordChange:
            if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
            break;
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange: {
            int count = 0;
            TDataSet* ds = DataSet();
            if (ds && FDataSource->State() != dsSetKey) {
                const int active = ds->FActiveRecord;
                // A scroll shifts the range along with its rows, then count brings the active row
                // back in. With 5 link rows, first 0, active 4 and info -3, before is -3 and last
                // is 1, so count is 3 and first returns to 0.
                const int before = FFirstRecord + (event == deDataSetScroll ? static_cast<int>(info) : 0);
                const int last = before + FBufferCount - 1;
                if (active > last) count = active - last;
                else if (active < before) count = active - before;
                FFirstRecord = before + count;
                const int maxFirst = std::max(0, ds->FRecordCount - FBufferCount);
                if (FFirstRecord > maxFirst) FFirstRecord = maxFirst;
                if (FFirstRecord < 0) FFirstRecord = 0;
            }
            if (event == deDataSetChange) DataSetChanged();
            else if (event == deDataSetScroll) DataSetScrolled(count);
            else LayoutChanged();
            break;
        }
        case deUpdateRecord:
            UpdateRecord();
            break;
        case deCheckBrowseMode:
            CheckBrowseMode();
            break;
        case deFocusControl:
            // info is the address of a field pointer, so that the link taking the focus can clear
            // it.
            FocusControl(*reinterpret_cast<TField**>(info));
            break;
        default:
            break;
    }
}

// ------------------------------------------------------------------ TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& names) {
    if (FFieldNames == names) return;
    FFieldNames = names;
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
    FFields.clear();
    if (Active()) {
        // If a field name can't be resolved, no partial list stays behind.
        rtl::TOnFailure undo{[&] { FFields.clear(); }};
        DataSet()->GetFieldList(FFields, FFieldNames);
    }
    if (FDetail && FDetail->Active() && !FDetail->IsDestroying()) {
        // A detail is driven only while the master is active and link fields are set; otherwise it
        // is told that the master is gone.
        if (Active() && !FFields.empty()) {
            if (OnMasterChange) OnMasterChange(this);
        } else if (OnMasterDisable) {
            OnMasterDisable(this);
        }
    }
}

void TMasterDataLink::CheckBrowseMode() {
    // Settles the detail's pending edit before the master leaves its row.
    if (FDetail && FDetail->Active()) FDetail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
    // A null field stands for the whole record; a single field matters only if it is one of the
    // link fields.
    if (DataSource()->State() != dsSetKey && FDetail && FDetail->Active() && !FFields.empty() &&
        (!field || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) && OnMasterChange)
        OnMasterChange(this);
}

// ------------------------------------------------------------------ TFieldDataLink

void TFieldDataLink::SetFieldName(const std::string& name) {
    if (FFieldName == name) return;
    FFieldName = name;
    UpdateField();
}

void TFieldDataLink::UpdateField() {
    if (Active() && !FFieldName.empty()) {
        // Cleared first so that SetField doesn't return early when the lookup gives the same
        // pointer; the control is then reloaded after a layout change too. A failed lookup leaves
        // no old field behind.
        SetField(nullptr);
        SetField(DataSet()->FieldByName(FFieldName));
    } else {
        SetField(nullptr);
    }
}

void TFieldDataLink::SetField(TField* field) {
    if (FField == field) return;
    FField = field;
    EditingChanged();
    RecordChanged(nullptr);
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && FField && FField->CanModify(); }

void TFieldDataLink::SetFieldEditing(bool value) {
    if (FFieldEditing == value) return;
    FFieldEditing = value;
    // Cleared on entering and on leaving editing, so a change mark doesn't pass from one edit to
    // the next.
    FModified = false;
    if (OnEditingChange) OnEditingChange();
}

bool TFieldDataLink::Edit() {
    if (CanModify()) TDataLink::Edit();
    return FFieldEditing;
}

// Reloads the control from the field and clears the change mark, so its unsaved input is dropped.
void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::ActiveChanged() {
    UpdateField();
    if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() { SetFieldEditing(TDataLink::Editing() && CanModify()); }

void TFieldDataLink::FocusControl(TField*& field) {
    if (field && field == FField && OnFocusControl) {
        // Cleared before the handler runs, so that further links on the same field see null and
        // don't take the focus too.
        field = nullptr;
        OnFocusControl();
    }
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
    if (!field || field == FField) {
        if (OnDataChange) OnDataChange();
        // Cleared after the handler, since loading the control may itself mark it as changed.
        FModified = false;
    }
}

void TFieldDataLink::UpdateData() {
    if (FModified) {
        if (FField && OnUpdateData) OnUpdateData();
        // Reached only if the handler succeeds; when it throws, the mark stays and the input is
        // offered again at the next update.
        FModified = false;
    }
}

}  // namespace db

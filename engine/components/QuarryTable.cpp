/*
 * Turns dataset calls into work on one engine cursor, which CreateHandle makes when the table
 * opens and FHandle points to. Search and range values are first written as field values into key
 * buffers, by StartKeyEdit for interactive entry or by SetKeyValues for a list. SeekLookupKey and
 * SetCursorRange then convert those buffers into index keys for the cursor. A master link takes
 * the same range path: PrepareCursor fills both bounds with the master's values. The buffers and
 * the range flag belong to the current index, so SetIndex drops them before it switches the
 * cursor.
 */
#include "engine/components/QuarryTable.h"

#include <cstring>

#include "engine/components/QuarryDatabase.h"
#include "platform/db/DBErrors.h"
#include "platform/db/FieldTypes.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {
// Numbers for SetDBFlag, whose result tells whether the flag was already set. A caller clears the
// flag only if it was the one to set it, so nested operations keep the outer hold.
constexpr int TableOperationFlag = 3;
constexpr int IndexDefinitionsFlag = 5;
// The engine error code that GotoKey turns into a plain "not found" result.
constexpr uint16_t NoCurrentRecord = 8709;
}  // namespace

TQuarryTable::TQuarryTable(rtl::TComponent* owner) : TQuarryDBDataSet(owner) {
    FMasterLink.OnMasterChange = [this](db::TMasterDataLink*) { MasterChanged(); };
    FMasterLink.OnMasterDisable = [this](db::TMasterDataLink*) { MasterDisabled(); };
}

TQuarryTable::~TQuarryTable() {
    Destroying();
    // Detached in the destructor body, while the members the link's callbacks use still exist.
    // FCursor is declared after FMasterLink, so it would already be gone when the link's own
    // destructor ran.
    FMasterLink.SetDataSource(nullptr);
}

// ------------------------------------------------------------------ naming and opening

void TQuarryTable::SetTableName(const std::string& value) {
    if (value == FTableName) return;
    CheckInactive();
    // The split is at the last slash: "data/2020/orders" sets the database name to "data/2020" and
    // the table name to "orders". Without a slash the database name stays as it is.
    const size_t slash = value.find_last_of('/');
    if (slash != std::string::npos) {
        SetDatabaseName(value.substr(0, slash));
        FTableName = value.substr(slash + 1);
    } else {
        FTableName = value;
    }
    DataEvent(db::dePropertyChange, 0);
}

void TQuarryTable::SetExclusive(bool value) {
    if (value == FExclusive) return;
    CheckInactive();
    FExclusive = value;
}

void TQuarryTable::SetReadOnly(bool value) {
    if (value == FReadOnly) return;
    CheckInactive();
    FReadOnly = value;
}

void TQuarryTable::DataEvent(db::TDataEvent event, intptr_t info) {
    if (event == db::dePropertyChange) {
        // A property change, such as a new table name, can mean another table, so both definition
        // lists are marked stale and not reused.
        FieldDefs().Updated = false;
        FIndexDefs.Updated = false;
    }
    TQuarryDBDataSet::DataEvent(event, info);
}

void TQuarryTable::AddFieldDefinition(const TFieldDefValues& values) {
    TQuarryDBDataSet::AddFieldDefinition(values);
    // A definition of unknown type goes to the base class but is kept out of TableFieldDefs.
    if (values.DataType != db::ftUnknown) FTableFieldDefs.Add(values);
}

void TQuarryTable::ClearFieldDefinitions() {
    TQuarryDBDataSet::ClearFieldDefinitions();
    FTableFieldDefs.Clear();
}

std::unique_ptr<TDataCursor> TQuarryTable::TemporaryCursor(bool open) { return TemporaryCursor(open, FExclusive); }

std::unique_ptr<TDataCursor> TQuarryTable::TemporaryCursor(bool open, bool exclusive) {
    // Builds a cursor the caller owns, separate from FCursor. With open false it is set up but not
    // opened, which is enough for reading the header. The table name is converted because the
    // component holds UTF-8 and the engine takes ANSI.
    if (FTableName.empty()) db::DatabaseError(tabletexts::MissingTableName);
    if (!DBHandle()) db::DatabaseError("Database is not open");
    auto cursor = std::make_unique<TDataCursor>(*DBHandle());
    cursor->SetTableName(os::Utf8ToAnsi(FTableName));
    cursor->SetReadOnly(FReadOnly);
    cursor->SetExclusive(exclusive);
    if (open) cursor->OpenCursor();
    return cursor;
}

TDataCursor* TQuarryTable::CreateHandle() {
    if (FTableName.empty()) db::DatabaseError(tabletexts::MissingTableName);
    // The definitions may date from an earlier opening, so they are marked stale before an index
    // is looked up in them.
    FIndexDefs.Updated = false;
    FCursor = TemporaryCursor(true);
    if (FCursor->ReadOnly()) FReadOnly = true;
    // FCursor owns the cursor and FHandle borrows it. FHandle is set before the index name is
    // resolved, so an UpdateIndexDefs in between reads this cursor and opens no second one.
    FHandle = FCursor.get();
    const std::string index = ResolvedIndexName();
    if (!index.empty()) FCursor->SetIndexName(os::Utf8ToAnsi(index));
    return FCursor.get();
}

void TQuarryTable::FreeHandle() {
    // A range lives in the cursor and ends with it; a flag left set would make SetCursorRange skip
    // an unchanged range on the next cursor.
    FRangeSet = false;
    FCursor.reset();
}

bool TQuarryTable::Exists() {
    if (Active()) return true;
    if (FTableName.empty()) return false;
    const bool held = SetDBFlag(TableOperationFlag, true);
    bool exists = false;
    rtl::TFinally restore{[&] { if (!held) SetDBFlag(TableOperationFlag, false); }};
    exists = DBHandle() && DBHandle()->DataTableExists(os::Utf8ToAnsi(FTableName), false, false);
    return exists;
}

void TQuarryTable::UpdateIndexDefs() {
    if (FIndexDefs.Updated) return;
    const bool held = SetDBFlag(IndexDefinitionsFlag, true);
    std::unique_ptr<TDataCursor> temporary;
    try {
        TDataCursor* cursor = FHandle;
        if (!cursor) {
            temporary = TemporaryCursor(true);
            cursor = temporary.get();
        }
        FIndexDefs.BeginUpdate();
        FIndexDefs.Clear();
        // RecordID and RecordHash have reserved numbers outside the physical field definitions, so
        // they are named here and not looked up.
        auto nameOf = [&](uint16_t number) {
            if (number == RecordIDFieldNum) return std::string("RecordID");
            if (number == RecordHashFieldNum) return std::string("RecordHash");
            return os::AnsiToUtf8(cursor->GetPhysicalFieldDefinitionByNumber(number).FieldName.Get());
        };
        // Position 0 is the primary index, hence the inclusive bound: with an IndexCount of 2,
        // positions 0, 1 and 2 are read. A definition without key fields is an unused slot and is
        // skipped.
        for (uint8_t pos = 0; pos <= cursor->IndexCount(); ++pos) {
            const TIndexDefinition& d = cursor->GetIndexDefinition(pos);
            if (d.KeyFieldCount == 0) continue;
            std::string fields, desc;
            for (size_t i = 0; i < d.KeyFieldCount && i < MaxIndexKeyFields; ++i) {
                const std::string name = nameOf(d.KeyFields[i]);
                fields += (fields.empty() ? "" : ";") + name;
                if (d.KeyDescendingFields[i]) desc += (desc.empty() ? "" : ";") + name;
            }
            db::TIndexOptions options;
            if (pos == 0) options.Include(db::ixPrimary);
            if (d.KeyUnique || pos == 0) options.Include(db::ixUnique);
            if (d.KeyCaseInsensitive) options.Include(db::ixCaseInsensitive);
            if (!desc.empty()) options.Include(db::ixDescending);
            FIndexDefs.AddIndexDef()->SetValues(os::AnsiToUtf8(d.IndexName.Get()), fields, options, desc,
                                                d.KeyCompressionType, d.NoKeyStatistics != 0);
        }
        FIndexDefs.EndUpdate();
    } catch (...) {
        // Closes the update only if it was begun, since opening the temporary cursor can fail
        // before that. Updated stays false, so the next call reads the definitions again.
        if (FIndexDefs.UpdateCount() > 0) FIndexDefs.EndUpdate();
        if (!held) SetDBFlag(IndexDefinitionsFlag, false);
        throw;
    }
    FIndexDefs.Updated = true;
    if (!held) SetDBFlag(IndexDefinitionsFlag, false);
}

void TQuarryTable::GetIndexNames(rtl::TStrings& list) {
    UpdateIndexDefs();
    FIndexDefs.GetItemNames(list);
}

std::string TQuarryTable::ResolvedIndexName() {
    // FIndexName holds either an index name or a field list such as "City;Name", and FFieldsIndex
    // tells which. A field list must be matched to an index, because the cursor takes index names.
    if (!FFieldsIndex || FIndexName.empty()) return FIndexName;
    return FIndexDefs.FindIndexForFields(FIndexName)->Name();
}

void TQuarryTable::SetIndex(const std::string& value, bool fieldsIndex) {
    if (Active()) CheckBrowseMode();
    if (value == FIndexName && fieldsIndex == FFieldsIndex) return;
    const std::string oldName = FIndexName;
    const bool oldKind = FFieldsIndex;
    FIndexName = value;
    FFieldsIndex = fieldsIndex;
    // On a closed table the choice is just stored; CreateHandle applies it when the table opens.
    if (!Active()) return;
    {
        rtl::TOnFailure undo{[&] {
            FIndexName = oldName;
            FFieldsIndex = oldKind;
        }};
        // Resolved before the range and the cursor are touched, so a field list without a matching
        // index fails while the old order is still in place.
        const std::string name = ResolvedIndexName();
        if (FRangeSet) {
            FHandle->ResetRange();
            FRangeSet = false;
        }
        ClearRanges();
        // Puts the cursor on the dataset's current record first, so that the switch to the new
        // index starts from the record the user sees.
        UpdateCursorPos();
        FHandle->SetIndexName(os::Utf8ToAnsi(name));
    }
    {
        // By now the cursor already uses the new index, so restoring the old names would no longer
        // match it. A failure here closes the table instead.
        rtl::TOnFailure undo{[&] { Close(); }};
        CursorIndexChanged();
    }
    if (FMasterLink.Active() && !FMasterLink.Fields().empty()) MasterChanged();
    else Resync(db::TResyncMode{});
}

// ------------------------------------------------------------------ keys

void TQuarryTable::StartKeyEdit(TKeyIndex index, bool clear) {
    CheckBrowseMode();
    FKeyBuffer = &KeyBuffer(index);
    // The copy in kiSave is what Cancel puts back. It is taken before clearing, so cancelling
    // SetKey also brings the earlier key back.
    KeyBuffer(kiSave) = *FKeyBuffer;
    if (clear) ClearKeyBuffer(*FKeyBuffer);
    SetState(db::dsSetKey);
    SetModified(FKeyBuffer->Modified);
    DataEvent(db::deDataSetChange, 0);
}

void TQuarryTable::Post() {
    if (State() != db::dsSetKey) {
        TQuarryDBDataSet::Post();
        return;
    }
    // In the key state Post ends the key entry and writes nothing to the table. The event goes out
    // before Modified is read, so values that listeners still write into the key count as well.
    DataEvent(db::deCheckBrowseMode, 0);
    FKeyBuffer->Modified = Modified();
    FKeyBuffer = nullptr;
    SetState(db::dsBrowse);
    DataEvent(db::deDataSetChange, 0);
}

void TQuarryTable::Cancel() {
    if (State() != db::dsSetKey) {
        TQuarryDBDataSet::Cancel();
        return;
    }
    *FKeyBuffer = KeyBuffer(kiSave);
    FKeyBuffer = nullptr;
    SetState(db::dsBrowse);
    DataEvent(db::deDataSetChange, 0);
}

int32_t TQuarryTable::KeyFieldCount() const {
    if (State() != db::dsSetKey || !FKeyBuffer) db::DatabaseError(db::texts::NotEditing);
    return FKeyBuffer->FieldCount;
}

void TQuarryTable::SetKeyFieldCount(int32_t value) {
    if (State() != db::dsSetKey || !FKeyBuffer) db::DatabaseError(db::texts::NotEditing);
    // Limits how many leading index fields take part: on a three-field index, 1 compares the first
    // field alone.
    FKeyBuffer->FieldCount = value;
}

db::TField* TQuarryTable::IndexFields(int index) const {
    if (index < 0 || index >= IndexFieldCount()) db::DatabaseError(tabletexts::FieldIndexOutOfRange);
    const uint16_t number = IndexFieldNo(index);
    // Matches data fields by their field number, so a calculated field never stands in for an
    // index field. An index field without a field component raises the error below.
    for (db::TField* field : Fields())
        if (field->FieldKind() == db::TFieldKind::fkData && field->FieldNo() == number) return field;
    std::string name = number == RecordIDFieldNum     ? "RecordID"
                       : number == RecordHashFieldNum ? "RecordHash"
                                                      : FHandle->GetFieldDefinition(number).FieldName.Get();
    db::DatabaseErrorFmt(tabletexts::CannotAccessIndexField, {name});
}

void TQuarryTable::SetKeyValues(TKeyIndex index, const std::vector<rtl::Variant>& values) {
    if (IndexFieldCount() == 0) db::DatabaseError(tabletexts::NoIndexFields);
    TKeyBuffer& key = KeyBuffer(index);
    TKeyBuffer* saved = FKeyBuffer;
    // Assigning a field value in the dsSetKey state writes into FKeyBuffer instead of the record,
    // so buffer and state are switched together. The guard restores both, even when an assignment
    // fails.
    FKeyBuffer = &key;
    const db::TDataSetState old = SetTempState(db::dsSetKey);
    rtl::TFinally restore{[&] {
        RestoreState(old);
        FKeyBuffer = saved;
    }};
    ClearKeyBuffer(key);
    for (size_t i = 0; i < values.size(); ++i) IndexFields(int(i))->SetValue(values[i]);
    // Fewer values than index fields give a partial key: {42} on an index over two fields sets
    // FieldCount to 1. More values than fields fail in IndexFields. Modified is read before the
    // guard restores the old state.
    key.FieldCount = int32_t(values.size());
    key.Modified = Modified();
}

bool TQuarryTable::SeekLookupKey(bool nearest) {
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    TKeyBuffer& key = KeyBuffer(kiLookup);
    // The buffer holds a record image, while Find needs key bytes in the index's form;
    // GetKeyValues converts one into the other.
    std::vector<uint8_t> bytes(MaxKeyBufferSize, 0);
    FHandle->GetKeyValues(key.Record.data(), bytes.data());
    return FHandle->Find(true, bytes.data(), key.FieldCount, nearest, 0, nullptr);
}

bool TQuarryTable::GotoKey() {
    if (!SeekLookupKey(false)) return false;
    try {
        Resync(db::TResyncMode{db::rmExact, db::rmCenter});
    } catch (const EQuarryEngineError& e) {
        // The key was found but the exact resync has no current record, which counts as not found.
        // Other engine errors go on to the caller.
        if (e.ErrorCode == NoCurrentRecord) return false;
        throw;
    }
    DoAfterScroll();
    return true;
}

void TQuarryTable::GotoNearest() {
    SeekLookupKey(true);
    // The result of the search is ignored because any landing place will do. For the same reason
    // the resync is not exact.
    FHandle->RefreshCurrentRecord(0);
    Resync(db::TResyncMode{db::rmCenter});
    DoAfterScroll();
}

bool TQuarryTable::FindKey(const std::vector<rtl::Variant>& keyValues) {
    CheckBrowseMode();
    SetKeyValues(kiLookup, keyValues);
    return GotoKey();
}

void TQuarryTable::FindNearest(const std::vector<rtl::Variant>& keyValues) {
    CheckBrowseMode();
    SetKeyValues(kiLookup, keyValues);
    GotoNearest();
}

// ------------------------------------------------------------------ ranges

void TQuarryTable::ClearRanges() {
    // A buffer with an empty Record has not been set up yet, so there is nothing to clear.
    for (TKeyIndex index : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
        if (!KeyBuffer(index).Record.empty()) ClearKeyBuffer(KeyBuffer(index));
}

bool TQuarryTable::SetCursorRange() {
    if (!FHandle) return false;
    const TKeyBuffer& start = KeyBuffer(kiRangeStart);
    const TKeyBuffer& end = KeyBuffer(kiRangeEnd);
    auto same = [](const TKeyBuffer& a, const TKeyBuffer& b) {
        return a.Modified == b.Modified && a.FieldCount == b.FieldCount && a.Record == b.Record;
    };
    // The kiCurRange buffers mirror the bounds the cursor has now. Equal bounds return false, and
    // ApplyRange then leaves the current position alone.
    if (FRangeSet && same(start, KeyBuffer(kiCurRangeStart)) && same(end, KeyBuffer(kiCurRangeEnd))) return false;
    std::vector<uint8_t> startKey(MaxKeyBufferSize, 0), endKey(MaxKeyBufferSize, 0);
    // An unmodified buffer is passed as a null key, which leaves that side of the range open.
    if (start.Modified) FHandle->GetKeyValues(start.Record.data(), startKey.data());
    if (end.Modified) FHandle->GetKeyValues(end.Record.data(), endKey.data());
    FHandle->SetRange(true, start.Modified ? startKey.data() : nullptr, start.FieldCount,
                      end.Modified ? endKey.data() : nullptr, end.FieldCount);
    KeyBuffer(kiCurRangeStart) = start;
    KeyBuffer(kiCurRangeEnd) = end;
    FRangeSet = true;
    return true;
}

void TQuarryTable::ApplyRange() {
    CheckBrowseMode();
    if (SetCursorRange()) First();
}

void TQuarryTable::CancelRange() {
    CheckBrowseMode();
    // Done before the range is lifted, so the table stays on its current record when the other
    // records come back.
    UpdateCursorPos();
    if (!FRangeSet) return;
    FHandle->ResetRange();
    FRangeSet = false;
    ClearRanges();
    Resync(db::TResyncMode{});
}

void TQuarryTable::SetRange(const std::vector<rtl::Variant>& startValues, const std::vector<rtl::Variant>& endValues) {
    CheckBrowseMode();
    SetKeyValues(kiRangeStart, startValues);
    SetKeyValues(kiRangeEnd, endValues);
    ApplyRange();
}

// ------------------------------------------------------------------ master/detail

void TQuarryTable::SetMasterSource(db::TDataSource* source) {
    if (source && source->IsLinkedTo(this)) db::DatabaseError(db::texts::CircularDataLink);
    FMasterLink.SetDataSource(source);
}

// The master's values into the leading index fields of the range start.
void TQuarryTable::PrepareCursor() {
    if (!FMasterLink.Active() || FMasterLink.Fields().empty()) return;
    std::vector<rtl::Variant> values;
    for (db::TField* field : FMasterLink.Fields()) values.push_back(field->Value());
    SetKeyValues(kiRangeStart, values);
    // Set by hand because SetCursorRange treats an unmodified bound as open, which would show
    // records of other masters. Using the same key as the end makes the range an equality: master
    // value 7 shows just the records with 7.
    KeyBuffer(kiRangeStart).Modified = true;
    KeyBuffer(kiRangeEnd) = KeyBuffer(kiRangeStart);
    SetCursorRange();
}

void TQuarryTable::MasterChanged() {
    if (!Active()) return;
    CheckBrowseMode();
    PrepareCursor();
    First();
}

void TQuarryTable::MasterDisabled() {
    if (Active()) CancelRange();
}

void TQuarryTable::DoOnNewRecord() {
    if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
        const std::vector<db::TField*>& master = FMasterLink.Fields();
        // Filled before the base class runs, so its new-record handling sees the link values. The
        // shorter list sets the limit: two master fields on a three-field index fill the first
        // two.
        for (size_t i = 0; i < master.size() && int(i) < IndexFieldCount(); ++i)
            IndexFields(int(i))->SetValue(master[i]->Value());
    }
    TQuarryDBDataSet::DoOnNewRecord();
}

void TQuarryTable::GetDetailLinkFields(std::vector<db::TField*>& masterFields,
                                       std::vector<db::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    db::TDataSet* master = FMasterLink.DataSet();
    if (!master || FMasterLink.FieldNames().empty()) return;
    master->GetFieldList(masterFields, FMasterLink.FieldNames());
    // The lists pair up by position. The detail side takes all fields of the index, so it can be
    // longer than the master side.
    for (int i = 0; i < IndexFieldCount(); ++i) detailFields.push_back(IndexFields(i));
}

// ------------------------------------------------------------------ locks

void TQuarryTable::LockTable() {
    CheckActive();
    if (FHandle) FHandle->LockTable();
}

void TQuarryTable::UnlockTable() {
    CheckActive();
    if (FHandle) FHandle->UnlockTable();
}

bool TQuarryTable::RecordIsLocked() {
    CheckActive();
    if (!FHandle) return false;
    // The question goes to the cursor's own record, which can differ from the dataset's current
    // one until the two are aligned.
    UpdateCursorPos();
    return FHandle->RecordIsLocked();
}

bool TQuarryTable::TableIsLocked() {
    CheckActive();
    return FHandle && FHandle->TableIsLocked();
}

bool TQuarryTable::LockSemaphore(int32_t value) {
    CheckActive();
    return FHandle && FHandle->LockSemaphore(value);
}

bool TQuarryTable::UnlockSemaphore(int32_t value) {
    CheckActive();
    return FHandle && FHandle->UnlockSemaphore(value);
}

int32_t TQuarryTable::PhysicalRecordCount() {
    CheckActive();
    return FHandle ? FHandle->TotalRecordCount() : 0;
}

}  // namespace quarry

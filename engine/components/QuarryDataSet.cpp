// Opening and closing, reading records into the buffer ring, navigation,
// editing and bookmarks of an engine dataset.
#include "engine/components/QuarryDataSet.h"

#include <algorithm>
#include <cstring>

#include "engine/components/FieldDefsTypeMap.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarryRecord.h"
#include "engine/core/engine/DataEngine.h"
#include "platform/db/DBErrors.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// Four bytes of record number followed by one byte of bookmark flag; GetBookmarkFlag and
// SetBookmarkFlag rely on this by reaching the flag at FRecInfoOfs + 4.
constexpr uint16_t RecordInfoSize = 5;  // record number, bookmark flag
constexpr uint16_t CodeBOF = 8705, CodeEOF = 8706;

// Without a component instance the setting counts as true, so GetRecordCount then reports the
// cursor's RecordCount and IsSequenced turns false under a filter.
bool FilterRecordCountsSetting() {
    TQuarryComponentInstance* instance = DefaultComponentInstance();
    return instance ? instance->Settings().FilterRecordCounts : true;
}

}  // namespace

// Needs an open cursor: the table and database names in the error context are read from FHandle
// without a check.
void TQuarryDataSet::RaiseCursorError(uint16_t code, const std::string& message) const {
    TErrorContext context;
    context.TableName = FHandle->ProperTableName();
    context.DatabaseName = FHandle->DataDirectory().Name();
    context.Message = message;
    FHandle->DataEngine().RaiseError(code, context);
}

// ------------------------------------------------------------------ opening and closing

void TQuarryDataSet::OpenCursor(bool infoQuery) {
    // The cursor has to exist before the base class goes on, because InternalOpen and the field
    // definitions read from FHandle. A null handle raises here, before the base class has opened
    // anything.
    FHandle = CreateHandle();
    if (!FHandle) db::DatabaseError(datasettexts::NoTableHandle);
    TQuarryBaseDataSet::OpenCursor(infoQuery);
}

TQuarryDataSet::TQuarryDataSet(rtl::TComponent* owner) : TQuarryBaseDataSet(owner) {}

TQuarryDataSet::~TQuarryDataSet() = default;

// The base class closes first, while FHandle is still set, since InternalClose needs the cursor to
// drop its filters. Only then is the cursor freed and the pointer cleared, which also makes
// IsCursorOpen false.
void TQuarryDataSet::CloseCursor() {
    TQuarryBaseDataSet::CloseCursor();
    // Closing while caching drops the cached changes; the copy stays with
    // the table's cursor for a later caching run.
    if (FCachingUpdates) {
        // During caching FHandle is the private copy. Putting the table's own cursor back first
        // makes FreeHandle work on the cursor that CreateHandle made.
        FHandle = FCachedHandle;
        FCachedHandle = nullptr;
        FCachingUpdates = false;
    }
    FCacheRecord.reset();
    if (FHandle) FreeHandle();
    FHandle = nullptr;
}

void TQuarryDataSet::InternalInitFieldDefs() {
    ClearFieldDefinitions();
    if (!FHandle) return;
    // Engine field positions start at 1. Hidden fields are left out, so the list can be shorter
    // than the cursor's field count; without a cursor it stays empty.
    for (uint16_t pos = 1; pos <= FHandle->FieldCount(); ++pos) {
        const TFieldDefinition& d = FHandle->FieldDefinition(pos);
        if (d.Hidden) continue;
        AddFieldDefinition(FieldDefinitionToFieldDef(d));
    }
}

// Sizes the key record to FRecordSize and lets the cursor write its own empty record into it, so
// FRecordSize must already be that of the open cursor.
void TQuarryDataSet::ClearKeyBuffer(TKeyBuffer& key) {
    key.Modified = false;
    key.FieldCount = 0;
    key.Record.assign(FRecordSize, 0);
    FHandle->ClearRecord(key.Record.data());
}

// The order matters: record and bookmark sizes come first, then field definitions and bound
// fields, and only then the buffer offsets, which depend on the size of the calculated fields. Key
// buffers are cleared before PrepareCursor, so what it puts there is kept, and filters are active
// before the cursor goes to the beginning.
void TQuarryDataSet::InternalOpen() {
    FRecordSize = uint16_t(FHandle->RecordSize());
    SetBookmarkSize(FHandle->BookmarkSize());
    FCanModify = !FHandle->ReadOnly();
    // Marking the definitions as outdated makes Update read them again from this cursor instead of
    // keeping those of an earlier open.
    FieldDefs().Updated = false;
    FieldDefs().Update();
    GetIndexInfo();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetDisplayLabels();
    SetFieldOrigins();
    // Each part starts where the one before it ends. With a record of 100 bytes, 20 bytes of
    // calculated fields and a bookmark of 12, FRecInfoOfs is 120, FBookmarkOfs 125 and FRecBufSize
    // 137.
    FRecInfoOfs = uint16_t(FRecordSize + CalcFieldsSize());
    FBookmarkOfs = uint16_t(FRecInfoOfs + RecordInfoSize);
    FRecBufSize = uint16_t(FBookmarkOfs + BookmarkSize());
    FOldRecordBuffer.assign(FRecordSize, 0);
    for (TKeyBuffer& key : FKeyBuffers) ClearKeyBuffer(key);
    for (TKeyBuffer& key : FSaveKeyBuffers) ClearKeyBuffer(key);
    FHandle->SetReadAheadRecords(FLocalReadSize);
    PrepareCursor();
    if (Filtered()) ActivateFilters();
    FHandle->SetToBegin();
}

void TQuarryDataSet::InternalClose() {
    // A query's result cursor outlives the open (its statement keeps it for
    // the next one), so this open's filters leave it here.
    if (FHandle) {
        // A filter handle of 0 means no filter, so just the filters that this open added are
        // dropped.
        if (FExprFilter != 0) FHandle->DropFilter(FExprFilter);
        if (FFuncFilter != 0) FHandle->DropFilter(FFuncFilter);
    }
    FExprFilter = 0;
    FFuncFilter = 0;
    for (TKeyBuffer& key : FKeyBuffers) key = TKeyBuffer{};
    for (TKeyBuffer& key : FSaveKeyBuffers) key = TKeyBuffer{};
    FKeyBuffer = nullptr;
    FOldRecordBuffer.clear();
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCanModify = false;
    FCaseInsIndex = false;
}

void TQuarryDataSet::SetDisplayLabels() {
    if (!AutoDisplayLabels || !FHandle) return;
    for (db::TField* field : Fields()) {
        // Calculated and lookup fields have no field in the cursor, so there is no definition to
        // ask for; they keep the label they have.
        if (field->FieldKind() != db::TFieldKind::fkData || field->FieldNo() <= 0) continue;
        const std::string description =
            FieldDefinitionToFieldDef(FHandle->GetFieldDefinition(uint16_t(field->FieldNo()))).Description;
        if (!description.empty()) field->SetDisplayLabel(description);
    }
}

void TQuarryDataSet::SetFieldOrigins() {
    if (!FHandle) return;
    for (db::TField* field : Fields()) {
        if (field->FieldKind() != db::TFieldKind::fkData || field->FieldNo() <= 0) continue;
        field->Origin = FHandle->GetFieldDefinition(uint16_t(field->FieldNo())).FieldOrigin.Get();
    }
}

// Leaves everything at zero when the cursor has no current index to describe: no cursor, a result
// set, or physical navigation. Callers then see an index without key fields.
void TQuarryDataSet::GetIndexInfo() {
    FCaseInsIndex = false;
    FIndexFieldCount = 0;
    FKeySize = 0;
    FIndexFieldMap.fill(0);
    if (!FHandle || FHandle->ResultSet() || FHandle->IsPhysicalNavigation()) return;
    const TIndexDefinition& index = FHandle->GetIndexDefinition(FHandle->IndexPos());
    FCaseInsIndex = index.KeyCaseInsensitive != 0;
    // The count is capped at MaxIndexKeyFields, the length of FIndexFieldMap, so a position below
    // FIndexFieldCount is always inside the map.
    FIndexFieldCount = std::min<int32_t>(index.KeyFieldCount, int32_t(MaxIndexKeyFields));
    for (size_t i = 0; i < MaxIndexKeyFields; ++i) FIndexFieldMap[i] = index.KeyFields[i];
    FKeySize = FHandle->KeySize();
}

// The existing buffers are laid out for the old bookmark size, so they are released before the
// offsets change and allocated again afterwards. The index details are read last, from the index
// now current.
void TQuarryDataSet::CursorIndexChanged() {
    SetBufListSize(0);
    ClearBuffers();
    FRecordSize = uint16_t(FHandle->RecordSize());
    SetBookmarkSize(FHandle->BookmarkSize());
    FRecInfoOfs = uint16_t(FRecordSize + CalcFieldsSize());
    FBookmarkOfs = uint16_t(FRecInfoOfs + RecordInfoSize);
    FRecBufSize = uint16_t(FBookmarkOfs + BookmarkSize());
    SetBufListSize(BufferCount() + 1);
    GetIndexInfo();
}

// ------------------------------------------------------------------ buffers

int32_t TQuarryDataSet::RecordNumberOf(db::TRecordBuffer buffer) const {
    // The number is copied bytewise because FRecInfoOfs follows a record of arbitrary length and
    // need not be aligned for an int32.
    int32_t number = 0;
    std::memcpy(&number, buffer.At(FRecInfoOfs, 4), 4);
    return number;
}

void TQuarryDataSet::SetRecordNumberOf(db::TRecordBuffer buffer, int32_t number) const {
    std::memcpy(buffer.At(FRecInfoOfs, 4), &number, 4);
}

db::TBookmarkFlag TQuarryDataSet::GetBookmarkFlag(db::TRecordBuffer buffer) {
    return static_cast<db::TBookmarkFlag>(*buffer.At(FRecInfoOfs + 4u, 1));
}

void TQuarryDataSet::SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) {
    *buffer.At(FRecInfoOfs + 4u, 1) = flag;
}

void TQuarryDataSet::GetBookmarkData(db::TRecordBuffer buffer, uint8_t* data) {
    std::memcpy(data, buffer.At(FBookmarkOfs, size_t(BookmarkSize())), size_t(BookmarkSize()));
}

void TQuarryDataSet::SetBookmarkData(db::TRecordBuffer buffer, const uint8_t* data) {
    std::memcpy(buffer.At(FBookmarkOfs, size_t(BookmarkSize())), data, size_t(BookmarkSize()));
}

void TQuarryDataSet::ClearCalcFields(db::TRecordBuffer buffer) {
    const size_t size = size_t(CalcFieldsSize());
    if (size > 0) std::memset(buffer.At(FRecordSize, size), 0, size);
}

// Reads one row into the buffer and turns the cursor's code into a framework result. Just a
// successful read sets the bookmark flag, calculated fields and bookmark; the other codes update
// the record number alone. Without a cursor the result is grError even when doCheck is set.
db::TGetResult TQuarryDataSet::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) {
    if (!FHandle) return db::grError;
    uint8_t* record = EnginePart(buffer);
    uint16_t code = 0;
    std::string message;
    try {
        switch (mode) {
            case db::gmCurrent: code = FHandle->GetCurrentRecord(record, false); break;
            case db::gmNext: code = FHandle->GetNextRecord(record); break;
            case db::gmPrior: code = FHandle->GetPriorRecord(record); break;
        }
    } catch (const rtl::Exception& e) {
        // Exceptions become codes too, so a beginning or end that the cursor raises is handled
        // below like one it returns. An engine error keeps its own message for RaiseCursorError.
        code = TDataEngine::ConvertExceptionToCode(e);
        const auto* engineError = dynamic_cast<const EQuarryEngineError*>(&e);
        message = engineError ? engineError->ErrorMessage : e.Message();
    }
    switch (code) {
        case 0:
            SetBookmarkFlag(buffer, db::bfCurrent);
            SetRecordNumberOf(buffer, FHandle->RecordNumber());
            GetCalcFields(buffer);
            FHandle->GetBookmark(buffer.At(FBookmarkOfs, size_t(BookmarkSize())));
            return db::grOK;
        case CodeBOF: SetRecordNumberOf(buffer, FHandle->RecordNumber()); return db::grBOF;
        case CodeEOF: SetRecordNumberOf(buffer, FHandle->RecordNumber()); return db::grEOF;
        default:
            SetRecordNumberOf(buffer, FHandle->RecordNumber());
            if (doCheck) RaiseCursorError(code, message);
            return db::grError;
    }
}

template <class F>
int TQuarryDataSet::WithReadAhead(F fill) {
    if (!FHandle) return fill();
    // While a block of rows is fetched, the cursor reads ahead at least one full set of buffers:
    // with FLocalReadSize 1 and 20 buffers it is 20. The guard restores FLocalReadSize on leaving,
    // also when the fill raises.
    FHandle->SetReadAheadRecords(std::max(FLocalReadSize, BufferCount()));
    rtl::TFinally back{[this] { FHandle->SetReadAheadRecords(FLocalReadSize); }};
    return fill();
}

int TQuarryDataSet::GetNextRecords() {
    return WithReadAhead([this] { return TQuarryBaseDataSet::GetNextRecords(); });
}

int TQuarryDataSet::GetPriorRecords() {
    return WithReadAhead([this] { return TQuarryBaseDataSet::GetPriorRecords(); });
}

bool TQuarryDataSet::GetCurrentRecord(db::TRecordBuffer buffer) {
    // The active buffer must show a stored record; a newly inserted row has none in the table and
    // gives false.
    if (!FHandle || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != db::bfCurrent) return false;
    // The cursor may stand on another buffered row, so it is first moved to the active one.
    UpdateCursorPos();
    return FHandle->GetCurrentRecord(buffer.At(0, FRecordSize), false) == 0;
}

// ------------------------------------------------------------------ navigation

void TQuarryDataSet::InternalFirst() { FHandle->SetToBegin(); }
void TQuarryDataSet::InternalLast() { FHandle->SetToEnd(); }

void TQuarryDataSet::InternalSetToRecord(db::TRecordBuffer buffer) {
    FHandle->SetToBookmark(buffer.At(FBookmarkOfs, size_t(BookmarkSize())), false, false);
}

void TQuarryDataSet::InternalGotoBookmark(const uint8_t* bookmark) { FHandle->SetToBookmark(bookmark, false, false); }

// An empty bookmark sorts after a filled one, and two empty ones are equal. Bookmarks whose size
// does not fit the current index cannot be compared and give 0, so 0 does not prove that both name
// the same record.
int TQuarryDataSet::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    if (!FHandle || a.size() != size_t(BookmarkSize()) || b.size() != a.size()) return 0;
    const int result = FHandle->CompareBookmarks(a.data(), b.data());
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool TQuarryDataSet::BookmarkValid(const db::TBookmark& bookmark) {
    if (bookmark.empty() || !FHandle || bookmark.size() != size_t(BookmarkSize())) return false;
    // The test really moves the cursor, so the base class is told that the cursor no longer
    // matches the active buffer.
    CursorPosChanged();
    return FHandle->SetToBookmark(bookmark.data(), false, false);
}

int TQuarryDataSet::GetRecordCount() {
    CheckActive();
    if (!FHandle) return 0;
    // With the setting on, the count is the cursor's RecordCount. With it off, a filtered dataset,
    // or a result set that has a source table, reports TotalRecordCount instead.
    if (FilterRecordCountsSetting()) return FHandle->RecordCount();
    if (Filtered() || (FHandle->ResultSet() && FHandle->SourceTable())) return FHandle->TotalRecordCount();
    return FHandle->RecordCount();
}

int32_t TQuarryDataSet::FilterRecordCount() const { return FHandle ? FHandle->RecordCount() : 0; }

// Follows the same setting as GetRecordCount: with it off, an open cursor is enough; with it on, a
// filter or a result set over a source table makes the dataset unsequenced.
bool TQuarryDataSet::IsSequenced() {
    if (!FilterRecordCountsSetting()) return FHandle != nullptr;
    return FHandle && !Filtered() && !(FHandle->ResultSet() && FHandle->SourceTable());
}

int TQuarryDataSet::GetRecNo() {
    // While fields are being calculated, the row in question is in the calculation buffer, not in
    // the active one.
    const db::TRecordBuffer buffer = State() == db::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (!buffer || IsEmpty()) return 0;
    return RecordNumberOf(buffer);
}

void TQuarryDataSet::SetRecNo(int value) {
    CheckBrowseMode();
    // Asking for the current number ends here, without scroll events or a new read.
    if (value == RecNo()) return;
    DoBeforeScroll();
    FHandle->SetToRecordNumber(value);
    FHandle->RefreshCurrentRecord(0);  // the move leaves the record image as it was
    Resync(db::TResyncMode{db::rmCenter});
    DoAfterScroll();
}

void TQuarryDataSet::InternalRefresh() {
    if (!FCachingUpdates) {
        FHandle->ForceRefresh();
        return;
    }
    // The table as it is now, into a fresh copy: pending changes go.
    FCachedHandle->ForceRefresh();
    // The table's cursor is refreshed first, because the copy is filled again from it.
    FCachedHandle->PopulateCachedUpdates();
}

void TQuarryDataSet::SetBlockReadSize(int value) {
    TQuarryBaseDataSet::SetBlockReadSize(value);
    SetRemoteReadSize(value);
}

void TQuarryDataSet::SetRemoteReadSize(int32_t value) {
    // Zero and negative sizes are ignored, so SetBlockReadSize(0) leaves the last remote size in
    // place.
    if (value <= 0 || value == FRemoteReadSize) return;
    FRemoteReadSize = value;
}

void TQuarryDataSet::SetLocalReadSize(int32_t value) {
    if (value <= 0 || value == FLocalReadSize) return;
    FLocalReadSize = value;
    // An open cursor takes the new size at once; otherwise InternalOpen passes it on.
    if (Active() && FHandle) FHandle->SetReadAheadRecords(value);
}

// ------------------------------------------------------------------ editing

void TQuarryDataSet::InternalInitRecord(db::TRecordBuffer buffer) { FHandle->InitRecord(EnginePart(buffer)); }

void TQuarryDataSet::InitRecord(db::TRecordBuffer buffer) {
    TQuarryBaseDataSet::InitRecord(buffer);
    // Number 0 and the flag bfInserted mark a row not yet in the table; GetCurrentRecord refuses
    // such a row for its flag.
    SetRecordNumberOf(buffer, 0);
    SetBookmarkFlag(buffer, db::bfInserted);
}

void TQuarryDataSet::InternalEdit() {
    uint8_t* record = EnginePart(ActiveBuffer());
    const uint16_t code = FHandle->GetCurrentRecord(record, true);
    // Keeps the record as it was before the edit, which OldRecordBuffer hands out.
    std::memcpy(FOldRecordBuffer.data(), record, FRecordSize);
    if (code != 0) RaiseCursorError(code);
}

void TQuarryDataSet::InternalPost() {
    uint8_t* record = EnginePart(ActiveBuffer());
    // Any state other than dsEdit counts as an insert and appends the record.
    if (State() == db::dsEdit)
        FHandle->ModifyRecord(record, {.UnlockIt = true, .RefreshFilter = true});
    else FHandle->AppendRecord(record, {.RefreshFilter = true, .SetRecordHash = true});
}

void TQuarryDataSet::InternalAddRecord(db::TRecordBuffer buffer, bool) {
    FHandle->AppendRecord(EnginePart(buffer), {.RefreshFilter = true, .SetRecordHash = true});
}

void TQuarryDataSet::InternalCancel() {
    // Only an edit has a stored record to release in the cursor; BLOB changes are dropped for
    // edits and inserts alike.
    if (State() == db::dsEdit) FHandle->CancelRecord();
    FHandle->CancelAllBlobs(EnginePart(ActiveBuffer()));
}

void TQuarryDataSet::InternalDelete() {
    uint8_t* record = EnginePart(ActiveBuffer());
    // BLOBs opened for this record are given up while the record still exists.
    FHandle->CancelAllBlobs(record);
    FHandle->DeleteRecord(record, true);
    // The cursor is left in the crack before the record that followed: seat
    // it on that record, so that the next step forward leaves it.
    std::vector<uint8_t> following(FRecordSize, 0);
    // No record can be read at this place, for instance when the last one was deleted, so there is
    // nothing to seat the cursor on.
    if (FHandle->GetCurrentRecord(following.data(), false) != 0) return;
    // At least 4 bytes, because under physical navigation an int32 record number is written here
    // as the bookmark, whatever BookmarkSize says.
    std::vector<uint8_t> bookmark(size_t(std::max(BookmarkSize(), 4)), 0);
    if (FHandle->IsPhysicalNavigation()) {
        const int32_t number = TDataCursor::GetRecordNo(following.data());
        std::memcpy(bookmark.data(), &number, 4);
    } else {
        FHandle->GetBookmark(bookmark.data());
    }
    FHandle->SetToBookmark(bookmark.data(), false, false);
}

void TQuarryDataSet::DoBeforeClose() {
    // A pending edit or insert is cancelled, not posted, when the dataset closes.
    if (db::IsEditMode(State())) Cancel();
    TQuarryBaseDataSet::DoBeforeClose();
}

void TQuarryDataSet::DoBeforeDelete() {
    // The record is copied before the base class runs, so its old values are at hand for the rest
    // of the delete.
    if (ActiveBuffer()) std::memcpy(FOldRecordBuffer.data(), EnginePart(ActiveBuffer()), FRecordSize);
    TQuarryBaseDataSet::DoBeforeDelete();
}

void TQuarryDataSet::DoBeforeInsert() {
    TQuarryBaseDataSet::DoBeforeInsert();
    // The record current now is the one a copy starts from: the ring may not
    // hold it once the new record has its place (a dataset without a data
    // link keeps a single buffer).
    FCopySource.clear();
    if (CopyOnAppend && !IsEmpty() && ActiveBuffer() && GetBookmarkFlag(ActiveBuffer()) == db::bfCurrent) {
        // The bookmark is copied out of the buffer, and DoOnNewRecord uses it to find the source
        // record again.
        const uint8_t* bookmark = ActiveBuffer().At(FBookmarkOfs, size_t(BookmarkSize()));
        FCopySource.assign(bookmark, bookmark + BookmarkSize());
    }
}

void TQuarryDataSet::DoOnNewRecord() {
    uint8_t* record = EnginePart(ActiveBuffer());
    if (CopyOnAppend && !FCopySource.empty()) {
        // The cursor is about to leave the active row for the copy source, so its known position
        // is given up first.
        CursorPosChanged();
        FHandle->SetToBookmark(FCopySource.data(), false, false);
        // After a successful clone the old record equals the new one, so the copied values are the
        // starting point; without a copy source it is an empty record.
        if (FHandle->CloneCurrentRecord(record) == 0) std::memcpy(FOldRecordBuffer.data(), record, FRecordSize);
    } else {
        FHandle->ClearRecord(FOldRecordBuffer.data());
    }
    // The bookmark serves one new record; the next insert takes its own in DoBeforeInsert.
    FCopySource.clear();
    TQuarryBaseDataSet::DoOnNewRecord();
}

}  // namespace quarry

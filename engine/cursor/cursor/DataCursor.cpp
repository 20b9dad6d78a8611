/*
 * Runs the life of one cursor on a shared table: open, follow others' changes, count and close.
 * OpenCursor attaches the table, copies its sizes, fields and update stamps into the cursor, then
 * picks an index and stands on the first record; CloseCursor undoes this and hands the table back.
 * In between, BeginRead takes the table's read lock and compares the stamps, and a difference
 * rebuilds range and filters and finds the position again, so reads belong between BeginRead and
 * EndRead. Once a remote path exists, counters, refresh, open and close branch to it instead of
 * working on local pages.
 */
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

TDataCursor::TDataCursor(TDataDirectory& owner) : FDataDirectory(owner) { FDataDirectory.AddDataCursor(this); }

// Leaves the database's cursor list first, so that the database no longer lists a cursor that is
// giving up its table. The call of Reset from here runs this class's own version, even for a
// derived cursor.
TDataCursor::~TDataCursor() {
    FDataDirectory.RemoveDataCursor(this);
    Reset();
}

void TDataCursor::SetCallbackRecordObject(std::unique_ptr<TCallbackObject> value) {
    FCallbackRecordObject = std::move(value);
}

// Must not throw, so a failure that CloseCursor raises on, such as full-text parameters that could
// not be written, ends here unreported. Code that needs to hear of it calls CloseCursor itself
// before the reset.
void TDataCursor::Reset() noexcept {
    try {
        CloseCursor(true);
    } catch (...) {
        // a reset gives everything back whatever the table says
        FDataTable = nullptr;
        FIsOpen = false;
    }
    FRemote.reset();  // frees the server's cursor
}

// Made at the first use and kept across a close; only Reset frees it. Other methods test FRemote
// itself rather than IsRemote, so creating it is what switches them to the server.
TRemotePath& TDataCursor::RemotePath() {
    if (!FRemote) FRemote = std::make_unique<TRemotePath>(*this);
    return *FRemote;
}

// Exchanges the client data only where a callback is set; without one the stored pointer stays as
// it is.
void TDataCursor::CheckCallbacks(void* newClientData) {
    if (FProgressCallback) FProgressClientData = newClientData;
    if (FDataLostCallback) FDataLostClientData = newClientData;
}

int32_t TDataCursor::GetReadAheadBlockCount(int32_t) { return 1; }

// True only when this call took the lock. With an exclusive or read-only cursor, or a lock already
// held, it gives false and the caller has nothing to release. Setting FReadLocked lets a later
// EndRead give the lock back.
bool TDataCursor::InternalReadLockTable() {
    if (!FDataTable || FExclusive || FReadOnly || FReadLocked) return false;
    FReadLocked = true;
    return FDataTable->ReadLockTable();
}

TDataSession& TDataCursor::DataSession() const { return FDataDirectory.DataSession(); }
TDataEngine& TDataCursor::DataEngine() const { return FDataDirectory.DataEngine(); }

void TDataCursor::RaiseError(uint16_t code, const std::string& indexName, const std::string& fieldName) const {
    TErrorContext context;
    context.TableName = ProperTableName();
    context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
    context.IndexName = indexName;
    context.FieldName = fieldName;
    DataEngine().RaiseError(code, context);
}

void TDataCursor::RaiseCorrupt() const { RaiseError(QUARRY_INDEXCORRUPT); }

namespace {
// Table name and error name both pass through here, so the two are cut alike, to at most 60
// characters.
std::string NormalTableName(TDataEngine& engine, const std::string& value) {
    return LeftChars(ExtractBaseFileName(value, engine.DataExtension()), 60);
}
}  // namespace

void TDataCursor::SetTableName(const std::string& value) {
    CheckNotOpen();
    const std::string name = NormalTableName(DataEngine(), value);
    if (name != FTableName) FTableName = name;
}

void TDataCursor::SetErrorTableName(const std::string& value) { FErrorTableName = NormalTableName(DataEngine(), value); }

// ---- open and close ----

void TDataCursor::OpenCursor(bool noRemoteCall, bool initializeOnly) {
    if (FIsOpen) return;
    ForgetPreparedFilters();
    FFieldDefinitions.clear();
    FCalcExpressions.clear();
    FIndexPos = NoIndexPos;
    // A table that is already attached is kept when only the cursor's own state is to be set up;
    // without one, initializeOnly still opens it.
    if (!initializeOnly || !FDataTable) {
        // A table whose files were being exchanged when its writer died is
        // made whole (old or new) before it is opened.
        if (!IsRemote()) RecoverAlterTable(FDataDirectory, FTableName);
        FDataTable = &FDataDirectory.OpenDataTable(FTableName, FErrorTableName,
                                                   {.IsExclusive = FExclusive,
                                                    .IsTemporary = FTemporary,
                                                    .IsResultSet = FResultSet,
                                                    .IsSourceTable = FSourceTable,
                                                    .DoHeaderChecks = !FRepairing});
    }
    FIsOpen = true;
    FTextParamsRead = false;
    FTextParamsDirty = false;
    // Armed only after FIsOpen is set, because CloseCursor returns at once on a cursor that is not
    // open, and a failure below would then leave the table attached.
    rtl::TOnFailure close{[this] { CloseCursor(true); }};
    if (IsRemote()) RemotePath().Open(noRemoteCall);  // the server's table information, read by the lines below
    // Read-only is only added here, never taken away: a caller who asked for a read-only cursor
    // keeps it on a writable table.
    if (FDataTable->ReadOnly()) FReadOnly = true;
    FMarkedReadOnly = FDataTable->MarkedReadOnly();
    if (FMarkedReadOnly) FReadOnly = true;
    FLocaleID = FDataTable->LocaleID();
    FFieldCount = FDataTable->FieldCount();
    FRecordSize = FDataTable->RecordSize();
    // Changes made up to this point count as seen; the first BeginRead reacts only to later ones.
    SynchLastUpdateStamps();
    LoadFieldDefinitions();
    LoadRecordSettings();
    FCurrentRecord.assign(size_t(FRecordSize), 0);
    FCurRecordNumber = 0;
    FCurrentPage = FDataTable->CreatePage(0);
    FCurKeyCounter = 1;
    FSequenceNumber = 1;
    FBeginSequenceNumber = 1;
    // Without a range the bounds span the whole table. An empty table gives 1 to 0, which
    // RecordCount reports as 0.
    FEndSequenceNumber = FDataTable->RecordCount();
    FRangeInEffect = false;
    std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
    std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
    FBOF = FEOF = false;
    // A remote open ends here: the index rebuild, collation check and positioning below work on
    // local files.
    if (FRemote) return FRemote->Opened();
    if (FDataTable->MissingIndex()) {
        RebuildMissingIndex();
        // The bounds set above date from before the rebuild, so they are taken again.
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = FDataTable->RecordCount();
    }
    // A repair chooses physical order itself and checks the indexes on
    // its own: no index is chosen for it.
    if (FRepairing) return;
    CheckCollationVersions();
    // A source table is read in physical order, any other starts on index position 0. The index
    // comes before the range and filters, and SetToBegin last, since the first record depends on
    // all of them.
    InternalSetIndexPos(FSourceTable ? PhysicalIndexPos : 0);
    RefreshRangeAndFilters();
    SetToBegin();
}

void TDataCursor::CloseCursor(bool freeIfTemporary) {
    if (!FIsOpen) return;
    // The private copy of cached updates, its database and its session live
    // only as long as the cursor they were made from is open.
    FreeCachedUpdates();
    if (FRemote) FRemote->Close();
    // Changed full-text parameters reach the file before the table goes; a
    // failure to write them still closes the cursor and is raised on.
    std::exception_ptr failure;
    // Has to run while FDataTable is still attached. The exception is kept rather than thrown, so
    // that the rest of the close always follows it.
    try {
        if (FTextParamsDirty && !FReadOnly) WriteTextIndexParams();
    } catch (...) {
        failure = std::current_exception();
    }
    FTextParamsDirty = false;
    FTextParamsRead = false;
    FreeAllBlobs(true, true);
    DropAllFilters();
    ForgetPreparedFilters();
    FRangeInEffect = false;
    std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
    std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
    FCurrentRecord.clear();
    FLastRecord.clear();
    FScratchRecord.clear();
    FCurRecordNumber = 0;
    FCurrentPage.reset();
    FCurrentPageNumber = 0;
    FCurKeyCounter = 0;
    FSequenceNumber = FBeginSequenceNumber = FEndSequenceNumber = 0;
    FBOF = FEOF = false;
    // EndRead unlocks through FDataTable, so it must come before the pointer is cleared below;
    // afterwards it would only drop the flag and leave the table locked.
    if (FReadLocked) EndRead();
    // The cursor is fully marked closed before the database gets the table back, so an error
    // raised there cannot leave a cursor that looks open without a table.
    TDataTable* table = FDataTable;
    FDataTable = nullptr;
    FLocaleID = 0;
    FFieldDefinitions.clear();
    FCalcExpressions.clear();
    FHasExpressionFields = false;
    FFieldCount = 0;
    FRecordSize = 0;
    FIndexPos = NoIndexPos;
    FProgressCallback = nullptr;
    FProgressClientData = nullptr;
    FDataLostCallback = nullptr;
    FDataLostClientData = nullptr;
    FSteppedProgressCallback = nullptr;
    FSteppedProgressClientData = nullptr;
    FLogCallback = nullptr;
    FLogClientData = nullptr;
    FIsOpen = false;
    if (table)
        FDataDirectory.CloseDataTable(
            *table, {.FreeIfTemporary = freeIfTemporary, .IsResultSet = FResultSet, .IsSourceTable = FSourceTable});
    if (failure) std::rethrow_exception(failure);
}

void TDataCursor::LoadFieldDefinitions() {
    FFieldDefinitions.clear();
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
        const TFieldDefinition* definition = FDataTable->GetFieldDefinitionByPos(pos);
        // RaiseError does not return, so the pointer is valid on the next line.
        if (!definition) RaiseError(QUARRY_HEADERCORRUPT);
        TFieldDefinition copy = *definition;
        // Origins depend on the cursor's role: a table's fields get theirs from SetFieldOrigin, a
        // result set's fields name their own number, and a result set opened as a source table
        // keeps the origins stored in its definitions.
        if (!FResultSet) SetFieldOrigin(copy);
        else if (!FSourceTable) copy.OriginFieldNum = copy.FieldNum;
        FFieldDefinitions.push_back(copy);
    }
}

// ---- change detection ----

void TDataCursor::SynchLastUpdateStamps() {
    FLastDataUpdateStamp = FDataTable->LastDataUpdateStamp();
    FLastIndexUpdateStamp = FDataTable->LastIndexUpdateStamp();
    FLastBlobUpdateStamp = FDataTable->LastBlobUpdateStamp();
}

// Nobody else can change a table held exclusively or marked read-only, so the stamps are not
// compared there. Otherwise any difference counts, not just a higher value.
bool TDataCursor::PerformChangeDetection() {
    if (FExclusive || FMarkedReadOnly) return false;
    return FDataTable->LastDataUpdateStamp() != FLastDataUpdateStamp ||
           FDataTable->LastIndexUpdateStamp() != FLastIndexUpdateStamp ||
           FDataTable->LastBlobUpdateStamp() != FLastBlobUpdateStamp;
}

void TDataCursor::CheckForChanges() {
    if (FNoCursorChangeDetection || !PerformChangeDetection()) return;
    // The stamps are taken over before the refresh, so that a change check reached from within it
    // finds nothing new and does not start over.
    SynchLastUpdateStamps();
    RefreshRangeAndFilters();
    ResynchPosition();
}

// FReadLocked is a flag, not a count: a second BeginRead takes no further lock, and the first
// EndRead releases it for both. An inner method that calls EndRead therefore ends its caller's
// lock too.
void TDataCursor::BeginRead() {
    if (!FExclusive && !FReadLocked) {
        FReadLocked = true;
        FDataTable->ReadLockTable();
    }
    CheckForChanges();
}

void TDataCursor::EndRead() {
    if (!FReadLocked) return;
    FReadLocked = false;
    if (FDataTable) FDataTable->ReadUnlockTable();
}

// Does the work of CheckForChanges whatever the stamps say, and even with change detection
// switched off.
void TDataCursor::ForceRefresh() {
    if (FRemote) return FRemote->Refresh();
    SynchLastUpdateStamps();
    RefreshRangeAndFilters();
    ResynchPosition();
}

// ---- counters ----

// A closed cursor has no table: the counters the data header keeps are read
// from the file, the index count is 0.
TDataHeader TDataCursor::ClosedDataHeader() const {
    // Each call reads the header again, so several counters asked of a closed cursor cost one read
    // apiece. The password that comes with it is dropped.
    TDataHeader header{};
    std::string password;
    const_cast<TDataCursor*>(this)->GetDataHeader(header, password);
    return header;
}

int32_t TDataCursor::LastRecordID() const {
    return FIsOpen ? FDataTable->DataFile().GetLastRecordID() : ClosedDataHeader().LastRecordID;
}
int32_t TDataCursor::LastAutoIncID() const {
    return FIsOpen ? FDataTable->DataFile().GetLastAutoIncID() : ClosedDataHeader().LastAutoIncID;
}
int32_t TDataCursor::NextFreeRecordNumber() const {
    return FIsOpen ? FDataTable->GetNextFreeRecordNumber() : ClosedDataHeader().NextFreeRecord;
}
int32_t TDataCursor::IndexPageSize() const {
    return FIsOpen ? FDataTable->IndexPageSize() : ClosedDataHeader().IndexPageSize;
}
int32_t TDataCursor::BlobBlockSize() const {
    return FIsOpen ? FDataTable->BlobBlockSize() : ClosedDataHeader().BlobBlockSize;
}
int32_t TDataCursor::TotalRecordCount() const {
    return FIsOpen ? FDataTable->RecordCount() : ClosedDataHeader().RecordCount;
}
uint8_t TDataCursor::IndexCount() const { return FIsOpen ? FDataTable->IndexCount() : 0; }
bool TDataCursor::AutoPrimaryIndex() const { return FIsOpen && FDataTable->AutoPrimaryIndex(); }

int32_t TDataCursor::RecordCount() const {
    if (!FIsOpen) return 0;
    if (FRemote) return FRemote->RecordCount();
    // With a filter active the count is the filtered one (the combined bitmap's).
    if (FFiltersInEffect &&
        std::any_of(FFilters.Items.begin(), FFilters.Items.end(), [](const TFilter* f) { return f->IsActive(); }))
        return FFilterRecordCount;
    // Physical order has no key range, so every record of the table counts.
    if (FIndexPos == PhysicalIndexPos) return FDataTable->RecordCount();
    if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
    // Both bounds are inclusive: 5 to 9 gives 5 records, while 5 to 4, an empty range, gives 0.
    return std::max(0, FEndSequenceNumber - FBeginSequenceNumber + 1);
}

int32_t TDataCursor::RecordNumber() const {
    if (FRemote && FIsOpen) return FRemote->RecordNumber();
    if (RecordCount() == 0 || FSequenceNumber == 0) return 0;
    // Counted from the start of the range: sequence number 7 in a range that begins at 5 is record
    // 3.
    return FSequenceNumber - FBeginSequenceNumber + 1;
}

int32_t TDataCursor::PhysicalRecordNumber() const {
    if (!FIsOpen) return 0;
    if (FRemote) return FRemote->PhysicalRecordNumber();
    if (FIndexPos == PhysicalIndexPos) return FCurRecordNumber;
    if (RecordCount() == 0 || !FCurrentPage || FCurrentPageNumber == 0) return 0;
    // Read from the cursor's own copy of the leaf page, so no index page is fetched.
    return FCurrentPage->Keys().GetRecordNumber(FCurKeyCounter);
}

// ---- callbacks ----

void TDataCursor::SetProgressCallback(void* clientData, pProgressCallback callback) {
    FProgressClientData = clientData;
    FProgressCallback = callback;
}

void TDataCursor::SetDataLostCallback(void* clientData, pDataLostCallback callback) {
    FDataLostClientData = clientData;
    FDataLostCallback = callback;
}

void TDataCursor::DoProgress(uint16_t percentDone) {
    if (!FProgressCallback) return;
    ResolvePendingReposition();  // the callback may read the position
    FProgressCallback(FProgressClientData, percentDone);
}

// Without a callback both flags stay as the caller set them, so their initial values decide
// whether the work goes on.
void TDataCursor::DoDataLost(uint8_t cause, const std::string& contextInfo, bool& doContinue, bool& stopAsking) {
    if (FDataLostCallback) FDataLostCallback(FDataLostClientData, cause, contextInfo, doContinue, stopAsking);
}

}  // namespace quarry

// What a table component tells about its table (header values, full-text
// settings, sizes), its exchange operations, the move to the record of
// another component on the same table, and what caching keeps aside.
#include <memory>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryDBFlagHold.h"
#include "engine/components/QuarryTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/locales/CharSet.h"
#include "platform/db/DBErrors.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

constexpr int TableOperationFlag = 3;
constexpr int FieldDefinitionsFlag = 4;
constexpr double LastUpdatedShift = 693594.0;  // the header's days are counted from year 1

std::string TableKey(const std::string& name) {
    std::string key = name;
    // Without a current engine the extension falls back to ".dat". With it, "orders.dat" and
    // "orders" give the same key, while a name that is nothing but the extension is kept whole.
    const std::string ext = CurrentDataEngine() ? CurrentDataEngine()->DataExtension() : std::string(".dat");
    if (key.size() > ext.size() && os::CompareNames(key.substr(key.size() - ext.size()), ext) == 0)
        key.resize(key.size() - ext.size());
    return key;
}

}  // namespace

// ------------------------------------------------------------------ header values

TDataHeader TQuarryTable::TableHeader(std::string* password) {
    // Declared first, so it is destroyed last: the flag is still held while a temporary cursor is
    // being freed.
    TDBFlagHold hold(*this, TableOperationFlag);
    TDataHeader header{};
    std::string known;
    if (TDataCursor* cursor = RealHandle()) {
        cursor->GetDataHeader(header, known);
    } else {
        // The cursor is left unopened, since GetDataHeader is all that is asked of it. It still
        // carries the table name and the open modes set by TemporaryCursor.
        std::unique_ptr<TDataCursor> temporary = TemporaryCursor(false);
        temporary->GetDataHeader(header, known);
    }
    if (password) *password = os::AnsiToUtf8(known);
    return header;
}

// Each of these getters reads the header anew, and on a closed table each call makes its own
// cursor. Two calls in a row can therefore show different states if the table changes between
// them; TableHeader gives several values from one reading.
int32_t TQuarryTable::IndexPageSize() { return TableHeader().IndexPageSize; }
int32_t TQuarryTable::BlobBlockSize() { return TableHeader().BlobBlockSize; }
int32_t TQuarryTable::LastAutoIncValue() { return TableHeader().LastAutoIncID; }
std::string TQuarryTable::VersionNum() { return VersionToStr(TableHeader().VersionNum); }
uint16_t TQuarryTable::UserMajorVersion() { return TableHeader().UserMajorVersion; }
uint16_t TQuarryTable::UserMinorVersion() { return TableHeader().UserMinorVersion; }
int32_t TQuarryTable::LocaleID() { return TableHeader().LocaleID; }
bool TQuarryTable::Encrypted() { return TableHeader().Encrypted != 0; }
std::string TQuarryTable::Description() { return os::AnsiToUtf8(TableHeader().Description.Get()); }
rtl::TDateTime TQuarryTable::LastUpdated() { return TableHeader().LastUpdated + LastUpdatedShift; }

std::string TQuarryTable::Password() {
    std::string password;
    TableHeader(&password);
    return password;
}

// ------------------------------------------------------------------ full-text settings

namespace {

// Runs read on the open table's cursor or on one opened for the call.
template <class F>
auto WithOpenCursor(TQuarryTable& table, TDataCursor* own, std::unique_ptr<TDataCursor> (TQuarryTable::*make)(bool),
                    F read) {
    // The plain auto return type hands the result back by value, so it outlives the temporary
    // cursor it was read from. The flag, taken first, is released after that cursor is gone.
    TDBFlagHold hold(table, TableOperationFlag);
    if (own) return read(*own);
    std::unique_ptr<TDataCursor> temporary = (table.*make)(true);
    return read(*temporary);
}

}  // namespace

std::string TQuarryTable::DecodeIndexFields(const TIndexDefinition& definition, TDataCursor& cursor) const {
    std::string fields;
    // The second limit keeps the loop inside the KeyFields array whatever count the definition
    // carries.
    for (size_t i = 0; i < definition.KeyFieldCount && i < MaxIndexKeyFields; ++i) {
        const uint16_t number = definition.KeyFields[i];
        std::string name;
        if (number == RecordIDFieldNum) name = "RecordID";
        else if (number == RecordHashFieldNum) name = "RecordHash";
        else if (number >= 1 && number <= cursor.GetPhysicalFieldCount())
            name = os::AnsiToUtf8(cursor.GetPhysicalFieldDefinitionByNumber(number).FieldName.Get());
        else continue;  // beyond the definitions
        // The separator goes before every name but the first, so a skipped number leaves no stray
        // ";". Numbers 2 and RecordIDFieldNum, with field 2 called "Name", give "Name;RecordID".
        fields += (fields.empty() ? "" : ";") + name;
    }
    return fields;
}

std::string TQuarryTable::TextIndexFields() {
    // TemporaryCursor has two overloads, and the cast picks the one with a single bool. It is
    // passed as a member pointer because it is private and WithOpenCursor is a free function.
    auto make = static_cast<std::unique_ptr<TDataCursor> (TQuarryTable::*)(bool)>(&TQuarryTable::TemporaryCursor);
    return WithOpenCursor(*this, RealHandle(), make, [this](TDataCursor& cursor) {
        // The full-text index has a fixed position among the definitions. If its definition has no
        // key fields, the result is an empty string.
        return DecodeIndexFields(cursor.GetIndexDefinition(FullTextIndexPos), cursor);
    });
}

const rtl::TStringList& TQuarryTable::TextIndexStopWords() {
    auto make = static_cast<std::unique_ptr<TDataCursor> (TQuarryTable::*)(bool)>(&TQuarryTable::TemporaryCursor);
    std::vector<std::string> words = WithOpenCursor(*this, RealHandle(), make, [](TDataCursor& cursor) {
        return cursor.TextStopWords();
    });
    // The list is a member so that a reference can be returned; the next call refills it. It is
    // cleared after the words have been read, so a failed read leaves the previous list intact.
    FTempStopWords.Clear();
    for (const std::string& word : words) FTempStopWords.Add(os::AnsiToUtf8(word));
    return FTempStopWords;
}

std::string TQuarryTable::TextIndexSpaceChars() {
    auto make = static_cast<std::unique_ptr<TDataCursor> (TQuarryTable::*)(bool)>(&TQuarryTable::TemporaryCursor);
    return WithOpenCursor(*this, RealHandle(), make,
                          [](TDataCursor& cursor) { return CharSetToStr(cursor.TextSpaceChars()); });
}

std::string TQuarryTable::TextIndexIncludeChars() {
    auto make = static_cast<std::unique_ptr<TDataCursor> (TQuarryTable::*)(bool)>(&TQuarryTable::TemporaryCursor);
    return WithOpenCursor(*this, RealHandle(), make,
                          [](TDataCursor& cursor) { return CharSetToStr(cursor.TextIncludeChars()); });
}

// ------------------------------------------------------------------ sizes and names

int64_t TQuarryTable::TableSize() {
    CheckActive();
    // RealHandle gives the table's own cursor, which differs from FHandle while the dataset is
    // caching.
    return RealHandle()->GetTableSize();
}

std::string TQuarryTable::FullTableName() {
    CheckActive();
    std::string folder = os::AnsiToUtf8(DBHandle()->Directory());
    // A folder "data" or "data/" with table "orders" gives "data/orders" either way. An empty
    // folder adds no slash, which would turn the name into a path from the root.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + FTableName;
}

// ------------------------------------------------------------------ another table's record

void TQuarryTable::GotoCurrent(TQuarryTable& table) {
    CheckBrowseMode();
    table.CheckBrowseMode();
    // The same database handle is enough. Two different handles match when both are on disk with
    // equal folders; in-memory databases are ruled out there because an equal folder text does not
    // mean shared tables.
    const bool sameFolder = DBHandle() == table.DBHandle() ||
                            (DBHandle() && table.DBHandle() && !DBHandle()->InMemory() &&
                             !table.DBHandle()->InMemory() && DBHandle()->Directory() == table.DBHandle()->Directory());
    if (!sameFolder || os::CompareNames(TableKey(FTableName), TableKey(table.FTableName)) != 0)
        db::DatabaseError(tabletexts::IncompatibleTables);
    // The other table's cursor may not stand on its current record, so it is aligned before its
    // position is copied to this one.
    table.UpdateCursorPos();
    FHandle->SetToDataCursor(*table.FHandle);
    DoBeforeScroll();
    Resync(db::TResyncMode{db::rmExact, db::rmCenter});
    DoAfterScroll();
}

// ------------------------------------------------------------------ field definitions of a closed table

void TQuarryTable::InternalInitFieldDefs() {
    // An open table already has the cursor the base class reads from. A closed one lends it a
    // temporary cursor through FHandle for the length of the call.
    if (FHandle) {
        TQuarryDBDataSet::InternalInitFieldDefs();
        return;
    }
    if (FTableName.empty()) db::DatabaseError(tabletexts::MissingTableName);
    TDBFlagHold hold(*this, FieldDefinitionsFlag);
    std::unique_ptr<TDataCursor> cursor = TemporaryCursor(true);
    FHandle = cursor.get();
    // Declared after the cursor, so it runs first: FHandle is cleared before the cursor it points
    // to is freed, also when the base class throws.
    rtl::TFinally forget{[this] { FHandle = nullptr; }};
    TQuarryDBDataSet::InternalInitFieldDefs();
}

// ------------------------------------------------------------------ exchange

void TQuarryTable::ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                               const std::vector<std::string>& fieldsToImport, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator) {
    TDBFlagHold hold(*this, TableOperationFlag);
    // An open table works on FHandle itself, so nothing is opened; otherwise the temporary cursor
    // lives until the import ends. Both branches of the choice below are references, so no cursor
    // is copied. The three operations after this one follow the same pattern.
    std::unique_ptr<TDataCursor> temporary = FHandle ? nullptr : TemporaryCursor(true);
    ImportIntoCursor(FHandle ? *FHandle : *temporary, fileToImport, delimiter, readHeaders, fieldsToImport,
                     dateFormat, timeFormat, decSeparator);
}

void TQuarryTable::ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                               const std::vector<std::string>& fieldsToExport, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator) {
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> temporary = FHandle ? nullptr : TemporaryCursor(true);
    ExportFromCursor(FHandle ? *FHandle : *temporary, exportToFile, delimiter, writeHeaders, fieldsToExport,
                     dateFormat, timeFormat, decSeparator);
}

void TQuarryTable::LoadFromStream(rtl::TStream& sourceStream) {
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> temporary = FHandle ? nullptr : TemporaryCursor(true);
    LoadCursorFromStream(FHandle ? *FHandle : *temporary, sourceStream);
}

void TQuarryTable::SaveToStream(rtl::TStream& destStream) {
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> temporary = FHandle ? nullptr : TemporaryCursor(true);
    SaveCursorToStream(FHandle ? *FHandle : *temporary, destStream);
}

// ------------------------------------------------------------------ caching

void TQuarryTable::SaveDataSetState() {
    TQuarryDBDataSet::SaveDataSetState();
    // The range stays on the table's own cursor, which is set aside. The flag is cleared so that
    // Ranged and SetCursorRange do not attribute it to the cursor used while caching.
    FSaveRangeSet = FRangeSet;
    FRangeSet = false;
    FSaveMasterSource = FMasterLink.DataSource();
    // Source and field names are both noted before the link is detached below.
    FSaveMasterFields = FMasterLink.FieldNames();
    // Detached without its events: the table's cursor keeps the master range.
    FMasterLink.OnMasterChange = nullptr;
    FMasterLink.OnMasterDisable = nullptr;
    FMasterLink.SetDataSource(nullptr);
}

void TQuarryTable::RestoreDataSetState() {
    TQuarryDBDataSet::RestoreDataSetState();
    // The base class has put the table's cursor back, and that cursor still has its range. The
    // flag must say so before the master is attached, because MasterChanged reaches
    // SetCursorRange, which compares the bounds only when the flag is set.
    FRangeSet = FSaveRangeSet;
    FSaveRangeSet = false;
    // Attached again with its events: the master's current record sets the range.
    FMasterLink.OnMasterChange = [this](db::TMasterDataLink*) { MasterChanged(); };
    FMasterLink.OnMasterDisable = [this](db::TMasterDataLink*) { MasterDisabled(); };
    // Names go in before the source, so that when attaching triggers MasterChanged the link
    // already knows which master fields to read.
    FMasterLink.SetFieldNames(FSaveMasterFields);
    FMasterLink.SetDataSource(FSaveMasterSource);
    // The saved pointer is not owned, so it is dropped once used and cannot outlast the data
    // source here.
    FSaveMasterSource = nullptr;
    FSaveMasterFields.clear();
}

}  // namespace quarry

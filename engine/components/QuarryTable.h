#pragma once
// TQuarryTable: the dataset over one table of a database. It opens its own
// cursor on the table through the database named DatabaseName, moves by an
// index chosen by name or by field names, finds records by key, limits itself
// to a range of keys, follows a master dataset as its detail, and locks the
// table, its records and its semaphores.
// Ownership: the table owns its cursor and its field and index definitions.
// Errors: rtl::EDatabaseError for misuse; EQuarryEngineError from the engine.
// Threads: main thread only.
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QuarryDBDataSet.h"
#include "engine/components/QuarryFieldDefs.h"
#include "engine/components/QuarryIndexDefs.h"
#include "engine/core/tables/TableHeaders.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/DateTime.h"

namespace quarry {

namespace tabletexts {
inline constexpr const char* MissingTableName = "Missing table name";
inline constexpr const char* FieldIndexOutOfRange = "Field index out of range";
inline constexpr const char* CannotAccessIndexField = "Cannot access index field '%s'";
inline constexpr const char* NoIndexFields = "No fields defined for the current index";
inline constexpr const char* IncompatibleTables = "Source and destination tables are incompatible";
inline constexpr const char* OnePrimaryIndex = "Only one primary index allowed per table";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
}  // namespace tabletexts

// The table settings of CreateTable and AlterTable. Full-text texts name the
// characters of a set (each character a member); an empty text or no stop
// word list leaves the engine's defaults (create) or the table's (alter).
struct TNewTableOptions {
    int32_t NewLocaleID = 0;
    uint16_t NewUserMajorVersion = 1;
    uint16_t NewUserMinorVersion = 0;
    bool NewEncrypted = false;
    std::string NewPassword;
    std::string NewDescription;
    int32_t NewIndexPageSize = 4096;
    int32_t NewBlobBlockSize = 512;
    int32_t NewLastAutoIncValue = -1;
    std::string NewTextIndexFields;  // ";"-separated
    const rtl::TStrings* NewTextIndexStopWords = nullptr;
    std::string NewTextIndexSpaceChars;
    std::string NewTextIndexIncludeChars;
};

class TQuarryTable : public TQuarryDBDataSet {
public:
    explicit TQuarryTable(rtl::TComponent* owner = nullptr);
    ~TQuarryTable() override;

    // --- naming and opening
    const std::string& TableName() const { return FTableName; }
    // A value with a folder puts the folder into DatabaseName.
    void SetTableName(const std::string& value);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
    void SetIndexName(const std::string& value) { SetIndex(value, false); }
    std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
    void SetIndexFieldNames(const std::string& value) { SetIndex(value, true); }
    void GetIndexNames(rtl::TStrings& list);
    // True while open; else whether the database folder holds the table.
    bool Exists();
    TQuarryFieldDefs& TableFieldDefs() { return FTableFieldDefs; }
    TQuarryIndexDefs& IndexDefs() { return FIndexDefs; }
    void UpdateIndexDefs() override;

    // --- keys
    void SetKey() { StartKeyEdit(kiLookup, true); }
    void EditKey() { StartKeyEdit(kiLookup, false); }
    bool GotoKey();
    void GotoNearest();
    bool FindKey(const std::vector<rtl::Variant>& keyValues);
    void FindNearest(const std::vector<rtl::Variant>& keyValues);
    int32_t KeyFieldCount() const;
    void SetKeyFieldCount(int32_t value);
    int IndexFieldCountOfIndex() const { return IndexFieldCount(); }
    db::TField* IndexFields(int index) const;
    void Post() override;
    void Cancel() override;

    // --- ranges; a range with only a start is open at its end
    void SetRangeStart() { StartKeyEdit(kiRangeStart, true); }
    void SetRangeEnd() { StartKeyEdit(kiRangeEnd, true); }
    void EditRangeStart() { StartKeyEdit(kiRangeStart, false); }
    void EditRangeEnd() { StartKeyEdit(kiRangeEnd, false); }
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<rtl::Variant>& startValues, const std::vector<rtl::Variant>& endValues);
    bool Ranged() const { return FHandle && FRangeSet; }

    // --- master/detail
    db::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
    void SetMasterSource(db::TDataSource* source);
    const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
    void SetMasterFields(const std::string& names) { FMasterLink.SetFieldNames(names); }
    db::TDataSource* GetDataSource() override { return FMasterLink.DataSource(); }
    void GetDetailLinkFields(std::vector<db::TField*>& masterFields, std::vector<db::TField*>& detailFields) override;

    // --- locks (an open table)
    void LockTable();
    void UnlockTable();
    bool RecordIsLocked();
    bool TableIsLocked();
    bool LockSemaphore(int32_t value);
    bool UnlockSemaphore(int32_t value);
    int32_t PhysicalRecordCount();

    // --- table information: an open table's cursor (while caching the
    // table's own), else the table's header read for the call
    int32_t IndexPageSize();
    int32_t BlobBlockSize();
    int32_t LastAutoIncValue();
    std::string VersionNum();
    uint16_t UserMajorVersion();
    uint16_t UserMinorVersion();
    int32_t LocaleID();
    bool Encrypted();
    std::string Password();
    std::string Description();
    rtl::TDateTime LastUpdated();
    // The full-text index's fields, ";"-separated.
    std::string TextIndexFields();
    // Valid until the next call.
    const rtl::TStringList& TextIndexStopWords();
    std::string TextIndexSpaceChars();
    std::string TextIndexIncludeChars();
    // An open table: the bytes of its files; its folder and name.
    int64_t TableSize();
    std::string FullTableName();
    // Moves to the record current in another table component on the same table.
    void GotoCurrent(TQuarryTable& table);
    // Copies the value into the index field.
    void SetIndexFields(int index, const db::TField& value) { IndexFields(index)->SetValue(value.Value()); }

    // --- exchange: the open table's cursor, else one opened for the call
    void ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                     const std::vector<std::string>& fieldsToImport, const std::string& dateFormat,
                     const std::string& timeFormat, char decSeparator) override;
    void ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                     const std::vector<std::string>& fieldsToExport, const std::string& dateFormat,
                     const std::string& timeFormat, char decSeparator) override;
    void LoadFromStream(rtl::TStream& sourceStream) override;
    void SaveToStream(rtl::TStream& destStream) override;

    // --- structure and maintenance (QuarryTableMaintenance.cpp). Those that
    // need a closed table say so with the framework's open-dataset error.
    // Create and alter take TableFieldDefs (else the persistent fields, else
    // FieldDefs) and IndexDefs, with a primary definition put first.
    void CreateTable(const TNewTableOptions& options = {});
    // Definitions keep their FieldNo (their values carry over); new ones
    // (FieldNo 0) are numbered after the highest. OnAlterProgress, OnDataLost.
    void AlterTable(const TNewTableOptions& options = {}, bool suppressBackups = false);
    // An open table builds on its cursor (browse mode), a closed one on an
    // exclusive cursor. OnIndexProgress, OnDataLost.
    void AddIndex(const std::string& name, const std::string& fields, db::TIndexOptions options,
                  const std::string& descFields = std::string(), uint8_t compression = icNone,
                  bool noKeyStatistics = false);
    void DeleteIndex(const std::string& name);
    // The primary index goes too: the automatic one takes its place.
    void DeleteAllIndexes();
    void EmptyTable();
    void DeleteTable();
    void RenameTable(const std::string& newTableName);
    void CopyTable(const std::string& newDatabaseName, const std::string& newTableName, bool copyData = true);
    void OptimizeTable(const std::string& optimizeIndexName = std::string(), bool suppressBackups = false);
    // True when no damage was found. OnVerifyProgress, OnVerifyLog.
    bool VerifyTable();
    // True when the table was found without damage. OnRepairProgress, OnRepairLog.
    bool RepairTable(bool forceIndexRebuild = false);
    void UpgradeTable();

protected:
    TDataCursor* CreateHandle() override;
    void FreeHandle() override;
    void PrepareCursor() override;
    bool GetCanModify() override { return TQuarryDBDataSet::GetCanModify() && !FReadOnly; }
    void DoOnNewRecord() override;
    void DataEvent(db::TDataEvent event, intptr_t info) override;
    // Definitions go into TableFieldDefs as well.
    void AddFieldDefinition(const TFieldDefValues& values) override;
    void ClearFieldDefinitions() override;
    // A closed table reads them from the table.
    void InternalInitFieldDefs() override;
    void SaveDataSetState() override;
    void RestoreDataSetState() override;

private:
    void SetIndex(const std::string& value, bool fieldsIndex);
    std::string ResolvedIndexName();
    void StartKeyEdit(TKeyIndex index, bool clear);
    // Browse mode, before-scroll, and the cursor's find of the search key.
    bool SeekLookupKey(bool nearest);
    void SetKeyValues(TKeyIndex index, const std::vector<rtl::Variant>& values);
    bool SetCursorRange();
    void ClearRanges();
    void MasterChanged();
    void MasterDisabled();
    // A cursor on the table for an operation of a closed dataset.
    std::unique_ptr<TDataCursor> TemporaryCursor(bool open);
    std::unique_ptr<TDataCursor> TemporaryCursor(bool open, bool exclusive);
    // The data header of the table (and its password when known).
    TDataHeader TableHeader(std::string* password = nullptr);
    // The definitions create and alter hand to the cursor.
    struct TEngineDefinitions;
    TEngineDefinitions BuildDefinitions(const TNewTableOptions& options, bool keepNumbers);
    void PutPrimaryIndexFirst();
    TIndexDefinition EngineIndexDefinition(const std::string& name, const std::string& fields,
                                           db::TIndexOptions options, const std::string& descFields,
                                           uint8_t compression, bool noKeyStatistics);
    std::string DecodeIndexFields(const TIndexDefinition& definition, TDataCursor& cursor) const;

    TQuarryFieldDefs FTableFieldDefs{this};
    TQuarryIndexDefs FIndexDefs{this};
    db::TMasterDataLink FMasterLink{this};
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FFieldsIndex = false;
    bool FRangeSet = false;
    std::string FTableName;
    std::string FIndexName;
    std::unique_ptr<TDataCursor> FCursor;
    rtl::TStringList FTempStopWords;
    // Kept aside while caching.
    db::TDataSource* FSaveMasterSource = nullptr;
    std::string FSaveMasterFields;
    bool FSaveRangeSet = false;
};

}  // namespace quarry

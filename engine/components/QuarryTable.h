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
#include "platform/db/DataSource.h"

namespace quarry {

namespace tabletexts {
inline constexpr const char* MissingTableName = "Missing table name";
inline constexpr const char* FieldIndexOutOfRange = "Field index out of range";
inline constexpr const char* CannotAccessIndexField = "Cannot access index field '%s'";
inline constexpr const char* NoIndexFields = "No fields defined for the current index";
}  // namespace tabletexts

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

private:
    void SetIndex(const std::string& value, bool fieldsIndex);
    std::string ResolvedIndexName();
    void StartKeyEdit(TKeyIndex index, bool clear);
    void SetKeyValues(TKeyIndex index, const std::vector<rtl::Variant>& values);
    bool SetCursorRange();
    void ClearRanges();
    void MasterChanged();
    void MasterDisabled();
    // A cursor on the table for an operation of a closed dataset.
    std::unique_ptr<TDataCursor> TemporaryCursor(bool open);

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
};

}  // namespace quarry

#pragma once
// The import's staging table: table "import" of the engine's in-memory
// database, which the wizard's selection grid shows and edits. Load() drops
// the table a read made before and creates it anew (with the description and
// note columns only for CSV files), every row ticked, the rows written in one
// transaction of the in-memory database (those staged before an error stay).
// Rows() reads the rows back in their order with their ticks.
//
// Ownership: owns its database component (the session's in-memory database
// "Memory"), the table and its data source; Drop()
// closes and deletes the table, as the destructor does. Errors: the engine's.
// Main thread.
#include <functional>
#include <string>
#include <vector>

#include "app/output/ImportRows.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"

namespace penwick {

class TImportStaging {
public:
    static constexpr const char* StagingDatabaseName = "Memory";
    static constexpr const char* TableName = "import";

    TImportStaging();
    ~TImportStaging();
    TImportStaging(const TImportStaging&) = delete;
    TImportStaging& operator=(const TImportStaging&) = delete;

    // progress: called after each staged row with the count so far and the total.
    void Load(const TImportFile& file, const std::function<void(size_t done, size_t total)>& progress = {});
    void Drop();
    bool Exists() const { return loaded_; }
    const TImportFile& Header() const { return header_; }  // kind and columns of the last load (no rows)

    std::vector<TImportRow> Rows();
    // Ticks (or unticks) every row, then stands on the row that was current.
    void SetAllSelected(bool selected);
    // Toggles the tick of the current row.
    void ToggleCurrent();
    size_t SelectedCount();

    // The grid's column entries ("field\twidth\ttitle\tF") for the last load.
    std::vector<std::string> GridColumns() const;

    quarry::TQuarryTable tblImport;
    db::TDataSource dsImport;

private:
    void UpdateSelect(const std::string& setClause, const std::string& where);

    quarry::TQuarryDatabase memory_;
    TImportFile header_;
    bool loaded_ = false;
};

}  // namespace penwick

/*
 * Steps through the table names the database's session reports, repairing each table through an
 * exclusive cursor and then optimising it once per index through fresh cursors. One table
 * component, bound to the same session and database, serves only to list the index names. An
 * engine exception leaves the loop at once, so the tables after the failing one are not touched.
 */
#include "app/rules/DatabaseRepair.h"

#include <cmath>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "engine/components/QuarryTable.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "platform/rtl/Strings.h"

namespace penwick {

int NextRepairPosition(int position, int tableCount) {
    if (tableCount <= 0) return position;
    // std::nearbyint rounds halves to even in the default rounding mode.
    const int next = static_cast<int>(std::nearbyint(position + 100.0 / tableCount));
    // With six tables the bar goes 17, 34, 51, 68, 85, and the sixth step's 102 is cut to 100.
    return next > 99 ? 100 : next;
}

void RepairTables(quarry::TQuarryDatabase& database, const std::function<void(int position)>& progress) {
    rtl::TStringList names;
    database.Session()->GetTableNames(database.DatabaseName(), names);
    quarry::TQuarryTable table;
    table.SetSessionName(database.Session()->SessionName());
    table.SetDatabaseName(database.DatabaseName());
    int position = 0;
    for (int i = 0; i < names.Count(); ++i) {
        const std::string name = names[i];
        {
            // Scoped so that the exclusive cursor is gone before the table is used again below.
            quarry::TDataCursor cursor(*database.Handle());
            cursor.SetTableName(name);
            cursor.SetExclusive(true);
            quarry::TDataCursor::TRepairOptions options;
            options.ForceIndexRebuild = true;
            cursor.RepairTable(options);
        }
        table.SetTableName(name);
        table.SetExclusive(true);
        rtl::TStringList indexes;
        table.GetIndexNames(indexes);
        for (int k = 0; k < indexes.Count(); ++k) {
            quarry::TDataCursor cursor(*database.Handle());
            cursor.SetTableName(name);
            cursor.SetExclusive(true);
            cursor.OptimizeTable(indexes[k], true, false);
        }
        position = NextRepairPosition(position, names.Count());
        if (progress) progress(position);
    }
}

}  // namespace penwick

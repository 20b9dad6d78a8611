#pragma once
// The repair of every table of a database, as the Repair command and the "-r"
// switch run it: each table is repaired with its indexes rebuilt, then
// optimised in the order of each of its indexes without backup copies. The
// tables must not be open anywhere (each is used exclusively); a table in use
// or beyond repair ends the run with the engine's error.
// Threads: the caller's. Errors: the engine's.
#include <functional>

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

// The progress bar's position after one more of tableCount tables: the
// previous position plus 100 / tableCount, rounded to the nearest integer
// (halves to even), and 100 once above 99.
int NextRepairPosition(int position, int tableCount);

// progress: the position after each table.
void RepairTables(quarry::TQuarryDatabase& database, const std::function<void(int position)>& progress = {});

}  // namespace penwick

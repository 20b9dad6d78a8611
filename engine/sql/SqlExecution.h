#pragma once
// Execution of a prepared statement: TDataQuery::ExecuteQuery times the run
// and dispatches by statement kind. CREATE TABLE and CREATE INDEX run here;
// every other kind is refused with 11950 naming the kind, so that a
// statement never seems to run while doing nothing.
#include <cstdint>
#include <string>

namespace quarry {

class TDataQuery;

// Whether statements of that kind can be executed.
bool StatementKindExecutable(uint8_t queryType);

}  // namespace quarry

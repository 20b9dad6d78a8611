#pragma once
// Execution of a prepared statement: TDataQuery::ExecuteQuery writes the
// plan's header, runs the sub-queries and merged queries first, dispatches by
// statement kind (SELECT: SelectExecution.cpp; INSERT, UPDATE, DELETE:
// DataChangeExecution.cpp; definition, maintenance and transaction
// statements: DefinitionExecution.cpp), times the run and writes the plan's
// footer. A kind without execution (none the parser makes today) is refused
// with 11950 naming the kind, so that a statement never seems to run while
// doing nothing.
#include <cstdint>
#include <string>

namespace quarry {

class TDataQuery;

// Whether statements of that kind can be executed.
bool StatementKindExecutable(uint8_t queryType);

}  // namespace quarry

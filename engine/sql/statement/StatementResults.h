#pragma once
// What a caller outside the engine reads of a prepared statement and of a
// SELECT's result: the tables the statement reads, and the values of the
// result cursor's records. The statement handle and the cursor are the
// caller's; nothing here keeps either. Threads: the statement's.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry {

// Every table a SELECT prepared here reads, as its text names them: its FROM
// tables, then those of its sub-queries, then those of the queries merged with
// it (UNION and the like), each in the order they stand. Empty before a
// preparation, for a statement that is not a SELECT, and for one with no
// DataQuery() (a remote one).
std::vector<std::string> SourceTableNames(const TSqlQueryStatement& statement);

// The value of field fieldNum (a number of the cursor's own field list) in a
// record read from a SELECT's result cursor, into value: NULL for a blank
// field, typed as the field, a BLOB's contents read whole through a copy of
// the record, so that the caller's record keeps its block number.
void ReadResultValue(const TDataCursor& resultSet, uint16_t fieldNum, const uint8_t* record, TExpToken& value);

}  // namespace quarry

/*
 * Gathers source table names by walking the parsed tree of a prepared SELECT, and passes the
 * reading of field values on to the query executor's own loader.
 */
#include "engine/sql/statement/StatementResults.h"

#include "engine/sql/execute/QueryExecution.h"
#include "engine/sql/parse/SqlTree.h"
#include "engine/sql/prepare/DataQuery.h"

namespace quarry {

namespace {

// Goes depth first: a sub-query adds its own nested and merged queries before the next one is
// visited. A table named twice is listed twice.
void CollectSourceTables(const TSqlStatement& tree, std::vector<std::string>& tables) {
    for (const auto& source : tree.FSourceTables) tables.push_back(source.FTableName);
    for (const auto& sub : tree.FSubQueries) CollectSourceTables(*sub, tables);
    for (const auto& merged : tree.FMergeQueries) CollectSourceTables(*merged, tables);
}

}  // namespace

std::vector<std::string> SourceTableNames(const TSqlQueryStatement& statement) {
    std::vector<std::string> tables;
    const TDataQuery* query = statement.DataQuery();
    if (query && statement.StatementType() == sqSelect) CollectSourceTables(query->Tree(), tables);
    return tables;
}

void ReadResultValue(const TDataCursor& resultSet, uint16_t fieldNum, const uint8_t* record, TExpToken& value) {
    sqlexec::LoadFieldToken(resultSet, fieldNum, record, value);
}

}  // namespace quarry

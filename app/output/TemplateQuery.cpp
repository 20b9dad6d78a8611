/*
 * Wraps one template query so that the report printer can edit its lines, prepare it and learn
 * what it reads. The lines live in sql_, a copy of the definition's, and reach query_ only when
 * Prepare joins them, so edits made through SQL() after that need another Prepare.
 */
#include "app/output/TemplateQuery.h"

#include "engine/sql/statement/SqlQueryStatement.h"
#include "engine/sql/statement/StatementResults.h"
#include "engine/sql/statement/SqlScript.h"

namespace penwick {

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    // Ending each line with a break keeps words apart: "SELECT *" and "FROM check" do not run
    // together.
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TQuarryTemplateQuery::TQuarryTemplateQuery(const report::TTemplateDataSet& definition, const std::string& sessionName,
                                           const std::string& databaseName, db::TDataSource* master)
    : sql_(definition.SQL) {
    query_.SetName(definition.Name);
    query_.SetSessionName(sessionName);
    query_.SetDatabaseName(databaseName);
    query_.SetRequestLive(true);
    if (master) query_.SetDataSource(master);
}

report::TStatementInfo TQuarryTemplateQuery::Prepare() {
    report::TStatementInfo info;
    const std::string text = Joined(sql_);
    query_.Close();
    query_.SetSQL(text);
    // One statement only: a script would run every statement it holds.
    if (quarry::SplitSqlScript(text).size() != 1) return info;
    query_.Prepare();
    quarry::TSqlQueryStatement* statement = query_.StmtHandle();
    // Anything but a select with a data query returns the untouched info, without SingleSelect or
    // table names set here.
    if (!statement || statement->StatementType() != quarry::sqSelect || !statement->DataQuery()) return info;
    info.SingleSelect = true;
    info.Tables = quarry::SourceTableNames(*statement);
    return info;
}

std::unique_ptr<report::TTemplateQuery> TQuarryTemplateQueryFactory::CreateQuery(
    const report::TTemplateDataSet& definition, const std::string& sessionName, const std::string& databaseName) {
    return std::make_unique<TQuarryTemplateQuery>(definition, sessionName, databaseName, master_);
}

}  // namespace penwick

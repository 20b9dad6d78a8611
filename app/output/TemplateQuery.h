#pragma once
// The report printer's query adapter for the register: a template's queries
// become TQuarryQuery components on the session and database the printer
// names, with live result sets, and the master data source given (the open
// file's data source feeds their :FileID parameter). Prepare parses the
// lines as the handlers left them and tells the printer's guard the
// statement's kind and every table it reads, its sub-queries and unions
// included. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QuarryQuery.h"
#include "platform/report/ReportPrinter.h"

namespace penwick {

class TQuarryTemplateQuery : public report::TTemplateQuery {
public:
    TQuarryTemplateQuery(const report::TTemplateDataSet& definition, const std::string& sessionName,
                         const std::string& databaseName, db::TDataSource* master);
    db::TDataSet& DataSet() override { return query_; }
    std::vector<std::string>& SQL() override { return sql_; }
    report::TStatementInfo Prepare() override;
    quarry::TQuarryQuery& Query() { return query_; }

private:
    quarry::TQuarryQuery query_;
    std::vector<std::string> sql_;
};

class TQuarryTemplateQueryFactory : public report::TTemplateQueryFactory {
public:
    explicit TQuarryTemplateQueryFactory(db::TDataSource* master = nullptr) : master_(master) {}
    std::unique_ptr<report::TTemplateQuery> CreateQuery(const report::TTemplateDataSet& definition,
                                                        const std::string& sessionName,
                                                        const std::string& databaseName) override;

private:
    db::TDataSource* master_;
};

}  // namespace penwick

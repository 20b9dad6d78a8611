#pragma once
// The report printer: loads a template afresh, builds its datasets through
// the query adapter, raises OnBeforeOpenDataset for each, refuses a query
// that is not one SELECT over the offered tables ("Template query is not
// allowed", before anything opens), opens them, generates the report,
// raises OnAfterPreview and shows the preview (returning when it closed).
// A generation error shows nothing and is not raised.
//
// The query adapter connects a template's query to the register's database.
// The database's SQL component is not part of this layer: a program (or a
// test) provides a TTemplateQueryFactory whose queries are framework
// datasets. The printer owns the queries it made until the next Preview or
// its end. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/report/DataSetAdapter.h"
#include "platform/report/ReportTemplate.h"

namespace report {

// What preparing a query's SQL tells the guard.
struct TStatementInfo {
    bool SingleSelect = false;        // the text is exactly one SELECT statement
    std::vector<std::string> Tables;  // every table it reads
};

class TTemplateQuery {
public:
    virtual ~TTemplateQuery() = default;
    // The framework dataset that runs the query (owned by the query).
    virtual db::TDataSet& DataSet() = 0;
    // The SQL, one item per line; handlers may insert lines by index.
    virtual std::vector<std::string>& SQL() = 0;
    // Parses the current SQL without running it; raises on a syntax error.
    virtual TStatementInfo Prepare() = 0;
};

class TTemplateQueryFactory {
public:
    virtual ~TTemplateQueryFactory() = default;
    // A closed query named definition.Name on the session and database given,
    // its SQL the template's lines.
    virtual std::unique_ptr<TTemplateQuery> CreateQuery(const TTemplateDataSet& definition, const std::string& sessionName,
                                                        const std::string& databaseName) = 0;
};

// The tables a template query may read.
const std::vector<std::string>& OfferedTemplateTables();

class TReportPrinterDialog {
public:
    explicit TReportPrinterDialog(TTemplateQueryFactory& factory) : factory_(factory) {}
    ~TReportPrinterDialog();

    std::string SessionName = "Default";
    std::string DatabaseName = "PW";
    bool PrintIfEmpty = true;
    bool ModalPreview = false;  // the preview is shown modal whatever this says
    int FirstLabel = 1;
    int LabelCount = 0;

    // Called with each query before it opens; the handler may change its SQL
    // lines (the guard checks the text as the handler left it).
    std::function<void(TTemplateQuery&)> OnBeforeOpenDataset;
    std::function<void(db::TDataSet&)> OnCalcFields;
    std::function<void()> OnAfterPreview;

    // Raises rtl::Exception for a stream that is not a template and for a
    // refused query; a generation error ends it silently.
    void Preview(const std::string& templateBytes);

    // The queries of the last Preview, by template name.
    TTemplateQuery* Query(const std::string& name) const;
    // The report of the last Preview (null before one).
    TQuickRep* Report() const { return template_ ? &template_->Report() : nullptr; }

private:
    void Clear();

    TTemplateQueryFactory& factory_;
    std::unique_ptr<TReportTemplate> template_;
    std::vector<std::pair<std::string, std::unique_ptr<TTemplateQuery>>> queries_;
    std::vector<std::unique_ptr<TDBDataSetAdapter>> adapters_;
};

// Creates the persistent fields of a template dataset on a closed dataset:
// its data fields, then its calculated fields.
void CreateTemplateFields(db::TDataSet& dataSet, const TTemplateDataSet& definition);

}  // namespace report

#pragma once
// A report template: the report of the band model together with what a
// template stream holds besides it, the definitions of its datasets (the
// queries the report printer builds) and the name of the master dataset.
// The template owns its report. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/report/ReportModel.h"

namespace report {

// A field of a template dataset. Type is one of "string", "integer",
// "number", "currency", "date", "boolean"; Size counts bytes for strings.
struct TTemplateField {
    std::string Name;
    std::string Type = "string";
    int Size = 0;
    bool operator==(const TTemplateField&) const = default;
};

struct TTemplateDataSet {
    std::string Name;
    std::string Database = "PW";
    std::vector<std::string> SQL;  // one item per line
    std::vector<TTemplateField> Fields;
    std::vector<TTemplateField> CalcFields;
    bool operator==(const TTemplateDataSet&) const = default;
};

class TReportTemplate {
public:
    TReportTemplate() : report_(std::make_unique<TQuickRep>()) {}

    TQuickRep& Report() const { return *report_; }
    std::vector<TTemplateDataSet> DataSets;
    std::string Master;

    // The dataset of that name, ignoring case (null when there is none).
    TTemplateDataSet* FindDataSet(const std::string& name);

    // Swaps the whole contents with another template (used to replace a
    // layout only after a complete load).
    void Swap(TReportTemplate& other) noexcept {
        report_.swap(other.report_);
        DataSets.swap(other.DataSets);
        Master.swap(other.Master);
    }

private:
    std::unique_ptr<TQuickRep> report_;
};

// The defaults of a new report page: Letter, portrait, one column, inches,
// first page header and last page footer on, not printed when empty; one
// detail band.
void NewReportTemplate(TReportTemplate& t);

}  // namespace report

#pragma once
// Binds a dataset of the framework (db::TDataSet) to the report layer: the
// dataset is found by its component name, its fields' values keep their kind
// (text, number, Boolean, date-time; null stays null) and data fields print
// the field's DisplayText. The adapter does not own the dataset; both must
// outlive the report's generation. Main thread only.
#include "platform/db/DataSet.h"
#include "platform/report/ReportDataSet.h"

namespace report {

class TDBDataSetAdapter : public TReportDataSet {
public:
    explicit TDBDataSetAdapter(db::TDataSet& dataSet) : dataSet_(dataSet) {}

    db::TDataSet& DataSet() const { return dataSet_; }

    std::string Name() const override { return dataSet_.Name(); }
    bool Active() const override { return dataSet_.Active(); }
    void Open() override { dataSet_.Open(); }
    void First() override { dataSet_.First(); }
    void Next() override { dataSet_.Next(); }
    void Prior() override { dataSet_.Prior(); }
    bool Eof() const override { return dataSet_.Eof(); }
    bool IsEmpty() const override { return dataSet_.IsEmpty(); }
    int RecordCount() const override { return dataSet_.RecordCount(); }
    bool HasField(const std::string& fieldName) const override { return dataSet_.FindField(fieldName) != nullptr; }
    // Raises the framework's error for an unknown field.
    TReportValue FieldValue(const std::string& fieldName) const override;
    std::string FieldDisplayText(const std::string& fieldName) const override;
    void DisableControls() override { dataSet_.DisableControls(); }
    void EnableControls() override { dataSet_.EnableControls(); }

private:
    db::TDataSet& dataSet_;
};

}  // namespace report

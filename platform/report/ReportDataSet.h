#pragma once
// What the report layer needs of a dataset: a name to be found by in
// expressions, opening, a forward walk with one step back (a group footer
// prints the fields of the last record of its group), field values and their
// display texts, and the switch that stops its controls from following the
// walk. The framework's datasets are bound through DataSetAdapter.h; tests
// bind their own rows.
// The report does not own the dataset. Main thread only.
#include <string>

#include "platform/report/ReportValue.h"

namespace report {

class TReportDataSet {
public:
    virtual ~TReportDataSet() = default;
    // The component name ("qryRegister").
    virtual std::string Name() const = 0;
    virtual bool Active() const = 0;
    virtual void Open() = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    // True after Next on the last record (the cursor stays on it) and on an
    // empty dataset.
    virtual bool Eof() const = 0;
    virtual bool IsEmpty() const = 0;
    virtual int RecordCount() const = 0;
    virtual bool HasField(const std::string& fieldName) const = 0;
    // Raise the dataset's error for an unknown field.
    virtual TReportValue FieldValue(const std::string& fieldName) const = 0;
    virtual std::string FieldDisplayText(const std::string& fieldName) const = 0;
    virtual void DisableControls() = 0;
    virtual void EnableControls() = 0;
};

}  // namespace report

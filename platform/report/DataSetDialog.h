#pragma once
// The dataset dialog of the designer: shows a template dataset's SQL
// read-only (the text cannot be changed here), lists its calculated fields
// and adds or removes them. Result is the dataset with the changes.
// Main thread only.
#include <QDialog>

#include "platform/report/ReportTemplate.h"

class QListWidget;
class QLineEdit;
class QComboBox;
class QSpinBox;
class QPlainTextEdit;

namespace report {

class TDataSetDialog : public QDialog {
public:
    TDataSetDialog(const TTemplateDataSet& dataSet, QWidget* parent = nullptr);

    // A calculated field of type "string", "number" or "date"; false (and
    // nothing added) for an empty or repeated name or another type.
    bool AddCalcField(const std::string& name, const std::string& type, int size);
    void RemoveCalcField(int index);
    const TTemplateDataSet& Result() const { return result_; }
    QPlainTextEdit* SqlView() const { return sql_; }

private:
    void Refill();
    TTemplateDataSet result_;
    QPlainTextEdit* sql_;
    QListWidget* calc_;
    QLineEdit* name_;
    QComboBox* type_;
    QSpinBox* size_;
};

}  // namespace report

#pragma once
// The report options of the designer: paper, orientation, margins, columns,
// title, the page header and footer options, printing when empty and the
// label settings. Apply writes them into a report. Main thread only.
#include <QDialog>

#include "platform/report/ReportModel.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace report {

class TReportOptionsDialog : public QDialog {
public:
    TReportOptionsDialog(const TQuickRep& report, QWidget* parent = nullptr);
    void Apply(TQuickRep& report) const;

    QComboBox* Paper() const { return paper_; }
    QComboBox* Orientation() const { return orientation_; }
    QDoubleSpinBox* Margin(int i) const { return margins_[i]; }  // left, top, right, bottom
    QSpinBox* Columns() const { return columns_; }
    QSpinBox* FirstLabel() const { return firstLabel_; }
    QLineEdit* Title() const { return title_; }

private:
    QLineEdit* title_;
    QComboBox *paper_, *orientation_;
    QDoubleSpinBox *width_, *length_, *columnSpace_;
    QDoubleSpinBox* margins_[4];
    QSpinBox *columns_, *firstLabel_, *labelCount_;
    QCheckBox *firstPageHeader_, *lastPageFooter_, *printIfEmpty_;
};

}  // namespace report

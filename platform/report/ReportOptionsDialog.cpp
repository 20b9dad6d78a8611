/*
 * Lets the user edit a report's title, page layout and a few print options in a form. The
 * constructor copies the report's values into the widgets, and Apply copies the widgets back into
 * a report. OK only closes the dialog as accepted, so nothing changes until the caller runs Apply.
 */
#include "platform/report/ReportOptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace report {

namespace {

QDoubleSpinBox* Mm(double value) {
    auto* box = new QDoubleSpinBox;
    // The range must precede the value: a new spin box stops at 99.99, which would cut a width of
    // 215.9 down to 99.99. Values are also rounded to two decimals, so 12.704 comes back from
    // Apply as 12.7.
    box->setRange(0, 10000);
    box->setDecimals(2);
    box->setSuffix(" mm");
    box->setValue(value);
    return box;
}

QSpinBox* Count(int value, int lo, int hi) {
    auto* box = new QSpinBox;
    // Clamps what the report holds: a column count of 0 shows as 1, and Apply then stores 1.
    box->setRange(lo, hi);
    box->setValue(value);
    return box;
}

QCheckBox* Check(const char* text, bool on) {
    auto* box = new QCheckBox(text);
    box->setChecked(on);
    return box;
}

}  // namespace

TReportOptionsDialog::TReportOptionsDialog(const TQuickRep& r, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Report options");
    // Created on the dialog, so the widgets added in rows become its children and are deleted with
    // it.
    auto* form = new QFormLayout(this);
    form->addRow("Title", title_ = new QLineEdit(QString::fromStdString(r.ReportTitle)));
    paper_ = new QComboBox;
    paper_->addItems({"Letter", "Legal", "A4", "A5", "Executive", "Custom"});  // the order of TQRPaperSize
    paper_->setCurrentIndex(static_cast<int>(r.Page.PaperSize));
    form->addRow("Paper", paper_);
    form->addRow("Custom width", width_ = Mm(r.Page.Width));
    form->addRow("Custom length", length_ = Mm(r.Page.Length));
    orientation_ = new QComboBox;
    orientation_->addItems({"Portrait", "Landscape"});
    // The index is the enum value, 0 for portrait and 1 for landscape; Apply casts it back, so the
    // items must keep the enum's order.
    orientation_->setCurrentIndex(static_cast<int>(r.Page.Orientation));
    form->addRow("Orientation", orientation_);
    const double margins[4] = {r.Page.LeftMargin, r.Page.TopMargin, r.Page.RightMargin, r.Page.BottomMargin};
    const char* names[4] = {"Left margin", "Top margin", "Right margin", "Bottom margin"};
    // Slots run left, top, right, bottom, unlike the field order in TQRPage; Apply reads them by
    // the same indexes.
    for (int i = 0; i < 4; ++i) form->addRow(names[i], margins_[i] = Mm(margins[i]));
    form->addRow("Columns", columns_ = Count(r.Page.Columns, 1, 100));
    form->addRow("Column space", columnSpace_ = Mm(r.Page.ColumnSpace));
    form->addRow("", firstPageHeader_ = Check("Page header on the first page", r.Options.FirstPageHeader));
    form->addRow("", lastPageFooter_ = Check("Page footer on the last page", r.Options.LastPageFooter));
    form->addRow("", printIfEmpty_ = Check("Print when empty", r.PrintIfEmpty));
    form->addRow("First label", firstLabel_ = Count(r.FirstLabel, 1, 1000));
    form->addRow("Label count", labelCount_ = Count(r.LabelCount, 0, 1000000));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void TReportOptionsDialog::Apply(TQuickRep& r) const {
    r.ReportTitle = title_->text().toStdString();
    r.Page.PaperSize = static_cast<TQRPaperSize>(paper_->currentIndex());
    // Stored whatever the paper, though the page size uses width and length only for Custom.
    r.Page.Width = width_->value();
    r.Page.Length = length_->value();
    r.Page.Orientation = static_cast<TPrinterOrientation>(orientation_->currentIndex());
    r.Page.LeftMargin = margins_[0]->value();
    r.Page.TopMargin = margins_[1]->value();
    r.Page.RightMargin = margins_[2]->value();
    r.Page.BottomMargin = margins_[3]->value();
    r.Page.Columns = columns_->value();
    r.Page.ColumnSpace = columnSpace_->value();
    r.Options.FirstPageHeader = firstPageHeader_->isChecked();
    r.Options.LastPageFooter = lastPageFooter_->isChecked();
    r.PrintIfEmpty = printIfEmpty_->isChecked();
    r.FirstLabel = firstLabel_->value();
    r.LabelCount = labelCount_->value();
}

}  // namespace report

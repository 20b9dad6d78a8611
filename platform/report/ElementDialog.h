#pragma once
// The property dialog of a designer element: name, text (caption, data
// field, expression or memo lines by kind), position and size in mm, font
// and alignment. Apply writes the edited values back. Main thread only.
#include <QDialog>

#include "platform/report/ReportModel.h"

class QLineEdit;
class QPlainTextEdit;
class QDoubleSpinBox;
class QComboBox;
class QCheckBox;

namespace report {

class TElementDialog : public QDialog {
public:
    TElementDialog(const TQRPrintable& element, QWidget* parent = nullptr);
    void Apply(TQRPrintable& element) const;

    QLineEdit* NameEdit() const { return name_; }
    QPlainTextEdit* TextEdit() const { return text_; }

private:
    QLineEdit* name_;
    QPlainTextEdit* text_;
    QDoubleSpinBox *left_, *top_, *width_, *height_, *fontSize_;
    QLineEdit* fontFamily_;
    QCheckBox *bold_, *italic_;
    QComboBox* alignment_;
};

}  // namespace report

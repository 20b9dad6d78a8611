/*
 * Shows one element's current values in a form and copies the edited state back on request. The
 * constructor only reads the element and keeps no reference to it, so nothing changes while the
 * dialog is open or when it is cancelled; the caller runs Apply once the dialog is accepted. Text
 * takes a path by element kind: TextOf on the way in, the switch in Apply on the way out. The two
 * switches must handle the same kinds, or an edit would be shown but lost.
 */
#include "platform/report/ElementDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace report {

namespace {

// The range goes in before the value because a spin box clamps what it is given: under Qt's
// default upper limit of 99.99, a width of 150 would arrive as 99.99.
QDoubleSpinBox* Length(double value, double lo) {
    auto* box = new QDoubleSpinBox;
    box->setRange(lo, 10000);
    box->setDecimals(2);
    box->setSuffix(" mm");
    box->setValue(value);
    return box;
}

// The casts rely on Kind() naming the element's real class. Kinds without text give an empty
// string.
QString TextOf(const TQRPrintable& e) {
    switch (e.Kind()) {
        case TElementKind::Label: return QString::fromStdString(static_cast<const TQRLabel&>(e).Caption);
        case TElementKind::DBText: return QString::fromStdString(static_cast<const TQRDBText&>(e).DataField);
        case TElementKind::Expr: return QString::fromStdString(static_cast<const TQRExpr&>(e).Expression);
        case TElementKind::SysData: return QString::fromStdString(static_cast<const TQRSysData&>(e).Text);
        case TElementKind::Memo: {
            QStringList lines;
            for (const auto& l : static_cast<const TQRMemo&>(e).Lines) lines << QString::fromStdString(l);
            return lines.join('\n');
        }
        default: return {};
    }
}

}  // namespace

TElementDialog::TElementDialog(const TQRPrintable& e, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Properties of " + QString::fromStdString(e.Name));
    auto* form = new QFormLayout(this);
    form->addRow("Name", name_ = new QLineEdit(QString::fromStdString(e.Name)));
    text_ = new QPlainTextEdit(TextOf(e));
    // Shapes and images still get the text box, so that text_ is a valid widget for Apply, but it
    // is disabled.
    const bool hasText = e.Kind() != TElementKind::Shape && e.Kind() != TElementKind::Image;
    text_->setEnabled(hasText);
    form->addRow(e.Kind() == TElementKind::DBText ? "Field" : e.Kind() == TElementKind::Expr ? "Expression" : "Text", text_);
    form->addRow("Left", left_ = Length(e.Left, -10000));
    form->addRow("Top", top_ = Length(e.Top, -10000));
    form->addRow("Width", width_ = Length(e.Width, 0));
    form->addRow("Height", height_ = Length(e.Height, 0));
    form->addRow("Font", fontFamily_ = new QLineEdit(QString::fromStdString(e.Font.Family)));
    fontSize_ = new QDoubleSpinBox;
    fontSize_->setRange(1, 1000);
    fontSize_->setValue(e.Font.PointSize());
    form->addRow("Size", fontSize_);
    form->addRow("", bold_ = new QCheckBox("Bold"));
    bold_->setChecked(e.Font.Bold);
    form->addRow("", italic_ = new QCheckBox("Italic"));
    italic_->setChecked(e.Font.Italic);
    alignment_ = new QComboBox;
    // The entries must stand in the order of TAlignment's values, since the index is cast from the
    // enumerator here and back to it in Apply.
    alignment_->addItems({"Left", "Right", "Center"});
    alignment_->setCurrentIndex(static_cast<int>(e.Alignment));
    form->addRow("Alignment", alignment_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void TElementDialog::Apply(TQRPrintable& e) const {
    // A blank name is ignored and the element keeps the one it had.
    if (!name_->text().trimmed().isEmpty()) e.Name = name_->text().trimmed().toStdString();
    const std::string text = text_->toPlainText().toStdString();
    switch (e.Kind()) {
        case TElementKind::Label: static_cast<TQRLabel&>(e).Caption = text; break;
        case TElementKind::DBText: static_cast<TQRDBText&>(e).DataField = text; break;
        case TElementKind::Expr: static_cast<TQRExpr&>(e).Expression = text; break;
        case TElementKind::SysData: static_cast<TQRSysData&>(e).Text = text; break;
        case TElementKind::Memo: {
            auto& lines = static_cast<TQRMemo&>(e).Lines;
            lines.clear();
            // split keeps empty parts: "a", a blank line and "b" give three lines, and an empty
            // box gives one empty line.
            for (const QString& l : text_->toPlainText().split('\n')) lines.push_back(l.toStdString());
            break;
        }
        default: break;
    }
    e.Left = left_->value();
    e.Top = top_->value();
    e.Width = width_->value();
    e.Height = height_->value();
    e.Font.Family = fontFamily_->text().toStdString();
    // The size is stored only when the box differs from the current point size. Height is then
    // zeroed, so that no earlier height stands beside the new Size.
    if (fontSize_->value() != e.Font.PointSize()) {
        e.Font.Size = fontSize_->value();
        e.Font.Height = 0;
    }
    e.Font.Bold = bold_->isChecked();
    e.Font.Italic = italic_->isChecked();
    e.Alignment = static_cast<TAlignment>(alignment_->currentIndex());
}

}  // namespace report

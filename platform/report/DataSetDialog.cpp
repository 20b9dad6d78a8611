/*
 * Shows a template dataset with its SQL, which is read-only, and its calculated fields, which can
 * be added and removed. Edits go to result_, a copy of the dataset passed in, so the caller's
 * object does not change. After each change Refill rebuilds the list from result_, which keeps
 * list rows equal to indexes into CalcFields; removal relies on that.
 */
#include "platform/report/DataSetDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

namespace report {

TDataSetDialog::TDataSetDialog(const TTemplateDataSet& dataSet, QWidget* parent) : QDialog(parent), result_(dataSet) {
    setWindowTitle("Dataset " + QString::fromStdString(dataSet.Name));
    auto* form = new QFormLayout(this);
    QStringList lines;
    for (const auto& l : dataSet.SQL) lines << QString::fromStdString(l);
    sql_ = new QPlainTextEdit(lines.join('\n'));
    sql_->setReadOnly(true);
    form->addRow("SQL", sql_);
    form->addRow("Calculated fields", calc_ = new QListWidget);
    auto* row = new QHBoxLayout;
    row->addWidget(name_ = new QLineEdit);
    row->addWidget(type_ = new QComboBox);
    type_->addItems({"string", "number", "date"});
    row->addWidget(size_ = new QSpinBox);
    size_->setRange(1, 8192);
    size_->setValue(255);
    auto* add = new QPushButton("Add");
    auto* remove = new QPushButton("Remove");
    row->addWidget(add);
    row->addWidget(remove);
    // The row's widgets get the dialog as parent when their layout joins the form, and are deleted
    // with it.
    form->addRow(row);
    connect(add, &QPushButton::clicked, this, [this] {
        // A refused name stays in the box so that the user can correct it.
        if (AddCalcField(name_->text().trimmed().toStdString(), type_->currentText().toStdString(), size_->value()))
            name_->clear();
    });
    // With no row selected currentRow is -1, which RemoveCalcField ignores.
    connect(remove, &QPushButton::clicked, this, [this] { RemoveCalcField(calc_->currentRow()); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    Refill();
}

bool TDataSetDialog::AddCalcField(const std::string& name, const std::string& type, int size) {
    if (name.empty() || (type != "string" && type != "number" && type != "date")) return false;
    // A new name must differ from dataset fields and calculated fields alike, ignoring case:
    // "amount" is refused beside "Amount".
    auto same = [&](const TTemplateField& f) { return QString::fromStdString(f.Name).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0; };
    if (std::any_of(result_.Fields.begin(), result_.Fields.end(), same) ||
        std::any_of(result_.CalcFields.begin(), result_.CalcFields.end(), same))
        return false;
    // Only strings keep a size; a number entered with 255 in the size box is stored with 0. The
    // clamp repeats the box's range for calls that do not come from it.
    result_.CalcFields.push_back({name, type, type == "string" ? std::clamp(size, 1, 8192) : 0});
    Refill();
    return true;
}

void TDataSetDialog::RemoveCalcField(int index) {
    if (index < 0 || index >= static_cast<int>(result_.CalcFields.size())) return;
    result_.CalcFields.erase(result_.CalcFields.begin() + index);
    Refill();
}

// A size of 0 is not shown, so entries read "Total (number)" or "Code (string, 20)".
void TDataSetDialog::Refill() {
    calc_->clear();
    for (const auto& f : result_.CalcFields)
        calc_->addItem(QString::fromStdString(f.Name + " (" + f.Type + (f.Size ? ", " + std::to_string(f.Size) : "") + ")"));
}

}  // namespace report

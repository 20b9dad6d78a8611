#pragma once
// The bound controls (FieldBinding.h holds the rules they share).
//   DBEdit      a line edit; MaxLength is the field's Size for string fields;
//               SetPasswordChar masks it.
//   DBSpinEdit  digits only (a leading minus only when MinValue < 0), up and
//               down buttons and keys step by Increment, an empty text is null,
//               a value outside the range is set to the nearer bound when the
//               control is left.
//   DBCheckBox  ticked when Field.AsString equals ValueChecked, unticked
//               otherwise (null included); a click writes the other value.
//   DBText      shows DisplayText, read-only; a calculated or lookup field
//               is shown again when any field of the record changes.
//   DBDateEdit  a date edit with a calendar pop-up, written through Field.Text;
//               Date() reads the date shown.
// Every control keeps a hint "short|long": the tooltip shows the short part,
// the application's hint gets the long part. Main thread only.
#include <memory>
#include <string>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "platform/ui/FieldBinding.h"
#include "platform/ui/PlainControls.h"

namespace ui {

// Sets the tooltip to the short part and reports the long part to the
// application when the mouse enters the control.
void SetControlHint(QWidget* control, const std::string& hint);

class DBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DBEdit(QWidget* parent = nullptr);
    db::TDataSource* DataSource() const { return binding_->DataSource(); }
    void SetDataSource(db::TDataSource* source) { binding_->SetDataSource(source); }
    const std::string& DataField() const { return binding_->DataField(); }
    void SetDataField(const std::string& name) { binding_->SetDataField(name); }
    db::TField* Field() const { return binding_->Field(); }
    void SetPasswordChar(bool masked) { setEchoMode(masked ? Password : Normal); }
    TFieldBinding& Binding() { return *binding_; }

private:
    TFieldBinding* binding_;
};

class DBSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit DBSpinEdit(QWidget* parent = nullptr);
    db::TDataSource* DataSource() const { return binding_->DataSource(); }
    void SetDataSource(db::TDataSource* source) { binding_->SetDataSource(source); }
    const std::string& DataField() const { return binding_->DataField(); }
    void SetDataField(const std::string& name) { binding_->SetDataField(name); }
    db::TField* Field() const { return binding_->Field(); }
    int64_t MinValue = 0, MaxValue = 0, Increment = 1;  // MinValue = MaxValue: no range
    int MaxLength = 0;                                  // 0: no limit
    std::string Text() const { return lineEdit()->text().toStdString(); }
    QLineEdit* Edit() const { return lineEdit(); }
    TFieldBinding& Binding() { return *binding_; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int64_t Clamp(int64_t v) const;
    TFieldBinding* binding_;
};

class DBCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit DBCheckBox(QWidget* parent = nullptr);
    db::TDataSource* DataSource() const { return binding_->DataSource(); }
    void SetDataSource(db::TDataSource* source) { binding_->SetDataSource(source); }
    const std::string& DataField() const { return binding_->DataField(); }
    void SetDataField(const std::string& name) { binding_->SetDataField(name); }
    std::string ValueChecked = "True", ValueUnchecked = "False";
    TFieldBinding& Binding() { return *binding_; }

protected:
    void nextCheckState() override;

private:
    TFieldBinding* binding_;
};

class DBText : public QLabel {
    Q_OBJECT
public:
    explicit DBText(QWidget* parent = nullptr);
    ~DBText() override;
    void SetDataSource(db::TDataSource* source);
    void SetDataField(const std::string& name) { binding_->SetDataField(name); }

private:
    class TRecordLink;
    TFieldBinding* binding_;
    // A calculated or lookup field changes with the data fields of the
    // record, which its own field link does not hear of.
    std::unique_ptr<TRecordLink> record_;
};

class DBDateEdit : public TDateEdit {
    Q_OBJECT
public:
    explicit DBDateEdit(QWidget* parent = nullptr);
    db::TDataSource* DataSource() const { return binding_->DataSource(); }
    void SetDataSource(db::TDataSource* source) { binding_->SetDataSource(source); }
    const std::string& DataField() const { return binding_->DataField(); }
    void SetDataField(const std::string& name) { binding_->SetDataField(name); }
    TFieldBinding& Binding() { return *binding_; }

private:
    TFieldBinding* binding_;
};

}  // namespace ui

#pragma once
// What every bound control shares: one TFieldDataLink to DataSource and
// DataField, the rule that the first keystroke that changes the text asks the
// link for an edit mode (refused when that fails), the modified mark, and the
// write of the control's text into Field.Text at UpdateRecord and when the
// control loses the focus. A write that fails (a conversion error) goes to the
// application's guard, the focus returns to the control and its text stays;
// until the control has the focus again or its text changes, a further write
// of that text is refused with rtl::EAbort (no second error box).
// The control shows Field.DisplayText without the focus and Field.Text with
// it, and nothing when the dataset is closed or there is no field. A control
// of a read-only field or dataset is read-only. Main thread only.
#include <functional>
#include <string>

#include <QObject>

#include "platform/db/DataSource.h"

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace ui {

class TFieldBinding : public QObject {
    Q_OBJECT
public:
    explicit TFieldBinding(QWidget* control);
    ~TFieldBinding() override;

    db::TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(db::TDataSource* source);
    const std::string& DataField() const { return link_.FieldName(); }
    void SetDataField(const std::string& name);
    db::TField* Field() const { return link_.Field(); }
    db::TFieldDataLink& Link() { return link_; }
    bool CanModify() const { return link_.CanModify(); }

    // Asks for an edit mode; false when the key must be refused.
    bool BeginEdit();
    void MarkModified() { link_.Modified(); }
    // Writes a pending change now (focus lost); false when it failed and the
    // error went to the guard (the focus returns to the control).
    bool Commit();
    // The focus handling of the attached line edit, for controls whose focus
    // events do not reach it (a spin box holds the focus itself). A focus
    // that came by the keyboard (Tab, Backtab, a shortcut) selects the whole
    // text once the field is shown again, so that typing replaces it.
    void FocusEntered(Qt::FocusReason reason = Qt::OtherFocusReason);
    void FocusLeft();
    // The text the control shows now (Text with the focus, else DisplayText).
    std::string ShownText() const;

    // Set by the control.
    std::function<void()> Load;               // show the field again
    std::function<void()> Store;              // write the control's value into the field
    std::function<void(bool)> ReadOnlyChanged;  // true: read-only

    // Attaches the key, focus and edit handling to a line edit (the control
    // itself or its inner edit).
    void AttachLineEdit(QLineEdit* edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();
    QWidget* control_;
    QLineEdit* edit_ = nullptr;
    db::TFieldDataLink link_;
    bool committing_ = false;
    bool reported_ = false;  // the text in hand was refused and told since the control had the focus
};

// Keys that change the text of a line edit.
bool IsEditingKey(const QKeyEvent* event);

}  // namespace ui

/*
 * Ties a control to a dataset field through link_, using the control's own Load, Store and
 * ReadOnlyChanged callbacks where they are set. An editing key first puts the dataset into edit
 * mode, the changed text marks the link modified, and losing the focus commits it, with
 * OnUpdateData calling Store. Events from the link run the other way and reload the control. Two
 * flags govern failures: reported_ keeps one refused text from being announced repeatedly, and
 * committing_ stops a commit from starting inside another.
 */
#include "platform/ui/FieldBinding.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "platform/db/Field.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"

namespace ui {

// The shortcuts are tested before the modifiers because Paste, Cut and the like normally carry
// Ctrl, which would otherwise rule them out. Shift is not in the mask, so capitals count as
// editing; Enter and Tab give unprintable text and do not.
bool IsEditingKey(const QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteStartOfWord)) {
        return true;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) return true;
    if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) return false;
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

TFieldBinding::TFieldBinding(QWidget* control) : QObject(control), control_(control) {
    link_.Control = control;
    link_.OnDataChange = [this] {
        if (Load) Load();
    };
    link_.OnEditingChange = [this] { Refresh(); };
    link_.OnActiveChange = [this] { Refresh(); };
    link_.OnUpdateData = [this] {
        {
            rtl::TOnFailure undo{[&] {
                // The error goes on to whoever posted; the focus comes back here.
                QWidget* target = edit_ != nullptr ? static_cast<QWidget*>(edit_) : control_;
                // The zero timer waits for the event loop, after the exception has left this call.
                // With target as context, the timer is dropped if the widget is destroyed first.
                QTimer::singleShot(0, target, [target] { target->setFocus(); });
            }};
            try {
                if (Store) Store();
            } catch (const rtl::EAbort&) {
                // An abort passes through without setting reported_, so it does not use up the one
                // announcement.
                throw;
            } catch (...) {
                // Told once: the writes of other controls that the error
                // box's focus moves set off refuse the same text silently.
                if (reported_) throw rtl::EAbort();
                reported_ = true;
                throw;
            }
        }
    };
    link_.OnFocusControl = [this] { control_->setFocus(); };
}

TFieldBinding::~TFieldBinding() {
    // The handlers go before the source is detached, so that the detaching cannot call back into
    // the control. As a child of the control, this object may be destroyed when the control's
    // derived part is already gone.
    link_.OnDataChange = nullptr;
    link_.OnEditingChange = nullptr;
    link_.OnActiveChange = nullptr;
    link_.OnUpdateData = nullptr;
    link_.SetDataSource(nullptr);
}

void TFieldBinding::SetDataSource(db::TDataSource* source) {
    link_.SetDataSource(source);
    Refresh();
}

void TFieldBinding::SetDataField(const std::string& name) {
    link_.SetFieldName(name);
    Refresh();
}

void TFieldBinding::Refresh() {
    if (ReadOnlyChanged) ReadOnlyChanged(!link_.CanModify());
    if (Load) Load();
}

bool TFieldBinding::BeginEdit() {
    if (Field() == nullptr) return false;
    // Stays false if Edit throws, because the assignment is then skipped.
    bool ok = false;
    Guard([&] { ok = link_.Edit(); });
    return ok;
}

bool TFieldBinding::Commit() {
    // Nothing typed counts as success, so FocusLeft may go on to reload.
    if (!link_.GetModified()) return true;
    // The error box of a failed write takes the focus from the control while
    // the write is still in hand: that focus loss writes nothing again.
    if (committing_) return false;
    committing_ = true;
    rtl::TFinally done{[this] { committing_ = false; }};
    bool ok = Guard([&] { link_.UpdateRecord(); });
    return ok;
}

void TFieldBinding::FocusEntered(Qt::FocusReason reason) {
    const bool byKeyboard =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    reported_ = false;  // back in the control: its next refusal is told again
    // Load waits until the focus change is over. Modified is tested when the timer runs, so text
    // typed meanwhile is not overwritten.
    QTimer::singleShot(0, this, [this, byKeyboard] {
        if (Load && !link_.GetModified()) Load();
        // Showing Text in place of DisplayText put the caret at the end.
        if (byKeyboard && edit_ != nullptr && edit_->hasFocus()) edit_->selectAll();
    });
}

void TFieldBinding::FocusLeft() {
    QWidget* target = edit_ != nullptr ? static_cast<QWidget*>(edit_) : control_;
    if (!Commit()) {
        QTimer::singleShot(0, target, [target] { target->setFocus(); });
        // Returns before the reload, so the refused text stays in the box for correction.
        return;
    }
    QTimer::singleShot(0, this, [this] {
        if (Load && !link_.GetModified()) Load();
    });
}

std::string TFieldBinding::ShownText() const {
    db::TField* f = Field();
    if (f == nullptr || f->DataSet() == nullptr || !f->DataSet()->Active()) return "";
    const bool focused = control_->hasFocus() || (edit_ != nullptr && edit_->hasFocus());
    return focused ? f->Text() : f->DisplayText();
}

void TFieldBinding::AttachLineEdit(QLineEdit* edit) {
    edit_ = edit;
    edit->installEventFilter(this);
    // textEdited is emitted for the user's changes and not for setText, so loading a value does
    // not mark the field modified.
    connect(edit, &QLineEdit::textEdited, this, [this] {
        reported_ = false;
        // A paste from the context menu bypasses the keys.
        if (!link_.Editing() && !BeginEdit()) {
            // The text has already changed when this signal arrives, so a refused edit is taken
            // back here, whereas eventFilter stops a key beforehand.
            link_.Reset();
            return;
        }
        MarkModified();
    });
}

bool TFieldBinding::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_) {
        switch (event->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                // Escape is consumed only when there is typing to undo; otherwise it travels on to
                // the control and its window.
                if (key->key() == Qt::Key_Escape && link_.GetModified()) {
                    link_.Reset();
                    edit_->selectAll();
                    return true;
                }
                // BeginEdit comes last, so it is tried only for an editing key in a writable box
                // that is not yet editing. If it fails, the key is swallowed and the text stays
                // unchanged.
                if (IsEditingKey(key) && !edit_->isReadOnly() && !link_.Editing() && !BeginEdit()) return true;
                break;
            }
            case QEvent::FocusIn: FocusEntered(static_cast<QFocusEvent*>(event)->reason()); break;
            case QEvent::FocusOut:
                // A popup such as the context menu takes the focus only for a while, so it does
                // not commit the text.
                if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) FocusLeft();
                break;
            default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ui

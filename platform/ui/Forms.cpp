/*
 * Runs a dialog's life from showing to closing and settles which modal result it ends with.
 * modalResult_ is the shared state: ShowModal clears it, and whichever closing path comes first
 * fills it, as done, Close and closeEvent write only while it is mrNone. Keys arrive through an
 * application-wide event filter or keyPressEvent, and both leave the decision to HandleKey.
 */
#include "platform/ui/Forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace ui {

TForm::TForm(QWidget* parent) : QDialog(parent) {
    // Keys reach the form before the control that has the focus.
    qApp->installEventFilter(this);
}

TModalResult TForm::ShowModal() {
    // A result left from an earlier run would otherwise survive, since the closing paths do not
    // replace one already set.
    modalResult_ = mrNone;
    exec();
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    TModalResult result = modalResult_;
    if (CloseAction == caFree) deleteLater();
    return result;
}

void TForm::SetModalResult(TModalResult result) {
    modalResult_ = result;
    // The result is stored before the dialog ends, so closing code that runs from here finds it
    // set and keeps it.
    if (result != mrNone) QDialog::done(result);
}

void TForm::Close() {
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    close();
}

void TForm::done(int result) {
    if (modalResult_ == mrNone) modalResult_ = result == QDialog::Accepted ? mrOk : mrCancel;
    QDialog::done(result);
}

void TForm::SetButtonModalResult(QAbstractButton* button, TModalResult result) {
    // With the form as context object, Qt drops the connection when either the form or the button
    // is destroyed.
    connect(button, &QAbstractButton::clicked, this, [this, result] { SetModalResult(result); });
}

void TForm::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    placed_ = true;
}

void TForm::SetFixedBorder(bool fixed) {
    if (fixed) {
        // Freezes the size the form has at this moment, so bounds have to be set before.
        setFixedSize(size());
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (Position == poDesigned) return;
    QRect area;
    QWidget* owner = Position == poMainFormCenter ? Screen().MainWindow : nullptr;
    if (owner != nullptr && owner != this && owner->isVisible()) {
        area = owner->frameGeometry();
    } else if (QScreen* s = screen()) {
        area = s->availableGeometry();
    }
    // For a 400x300 form over a frame at (100,100) sized 800x600, the centre is (499,399) and the
    // form moves to (299,249).
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

bool TForm::HandleKey(QKeyEvent* event, QWidget* target) {
    if (event->key() == Qt::Key_F1) {
        Guard([this] { Application().HelpContext(HelpContext); });
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter on a button presses it, whatever the Enter rule of the form.
        if (auto* button = qobject_cast<QPushButton*>(target); button != nullptr && button->isEnabled()) {
            // A held Enter key presses the button once; its repeats are swallowed without a click.
            if (!event->isAutoRepeat()) button->click();
            return true;
        }
        if (EnterMovesFocus) {
            focusNextChild();
            return true;
        }
    }
    return false;
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The filter sees events of the whole application, so keys for widgets in other windows
        // must pass untouched.
        if (widget != nullptr && widget->window() == this &&
            HandleKey(static_cast<QKeyEvent*>(event), widget)) {
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm::keyPressEvent(QKeyEvent* event) {
    if (HandleKey(event, focusWidget())) return;
    QDialog::keyPressEvent(event);
}

void TForm::closeEvent(QCloseEvent* event) {
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    QDialog::closeEvent(event);
    // A modal form is left to ShowModal, which schedules the deletion itself after exec returns.
    if (CloseAction == caFree && !isModal()) deleteLater();
}

}  // namespace ui

#pragma once
// The base of the programs' forms: a QDialog with a modal result, the Enter
// rule, the close actions, the placement rules and the help context.
// ShowModal() returns ModalResult; setting ModalResult to anything but mrNone
// closes the form; the close box gives mrCancel; a button given a modal result
// closes the form with it. The form sees keys first: Enter on a push button
// presses it; elsewhere, with EnterMovesFocus, Enter moves the focus to the
// next control in tab order and is swallowed. With caFree the form deletes itself once
// control returns to the event loop after it closed. F1 opens the form's help
// context (the contents when it has none). Main thread only.
#include <cstdint>

#include <QDialog>

#include "platform/ui/Dialogs.h"

class QAbstractButton;

namespace ui {

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };

class TForm : public QDialog {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    TModalResult ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult result);
    void Close();

    // A click on the button closes the form with result.
    void SetButtonModalResult(QAbstractButton* button, TModalResult result);

    bool EnterMovesFocus = false;
    TCloseAction CloseAction = caHide;
    TPosition Position = poMainFormCenter;
    int32_t HelpContext = 0;
    // Sizes and places given in pixels at 96 dpi.
    void SetBounds(int left, int top, int width, int height);
    // A dialog border: fixed size.
    void SetFixedBorder(bool fixed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    bool HandleKey(QKeyEvent* event, QWidget* target);
    TModalResult modalResult_ = mrNone;
    bool placed_ = false;
};

}  // namespace ui

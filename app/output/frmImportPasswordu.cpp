/*
 * Asks for the password of an import file in a small modal dialog with fixed positions.
 * AskImportPassword is the way through it: it builds the dialog, runs it and copies the text out
 * only when btnOkClick has set mrOk.
 */
#include "app/output/frmImportPasswordu.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/Application.h"
#include "platform/ui/QtText.h"

namespace penwick {

TfrmImportPassword::TfrmImportPassword(QWidget* parent) : ui::TForm(parent) {
    setObjectName("frmImportPassword");
    setWindowTitle("Enter Password");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    EnterMovesFocus = true;
    Position = ui::poMainFormCenter;
    // The field's hint as its label, so the dialog says what it asks for.
    lblPassword = new QLabel("Enter Import File &Password:", this);
    lblPassword->setObjectName("lblPassword");
    lblPassword->setGeometry(43, 6, 224, 20);
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setGeometry(43, 28, 224, 24);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet("QLineEdit { background: white; lineedit-password-character: 183; }");
    edtPassword->setToolTip("Enter Import File Password");
    edtPassword->setStatusTip("Enter Import File Password");
    lblPassword->setBuddy(edtPassword);
    btnOk = new QPushButton("&Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(117, 91, 75, 25);
    btnOk->setToolTip("OK");
    btnOk->setStatusTip("OK");
    btnOk->setDefault(true);
    // The controls have absolute positions, so the size is fixed to match. The button sits in the
    // middle: 117 on its left, 75 wide, and 309 - 192 = 117 on its right.
    setFixedSize(309, 136);
    connect(btnOk, &QPushButton::clicked, this, [this] { ui::Guard([this] { btnOkClick(); }); });
    edtPassword->setFocus();
}

// No check for an empty edit: OK with nothing typed hands back an empty password.
void TfrmImportPassword::btnOkClick() { SetModalResult(ui::mrOk); }

std::string TfrmImportPassword::Password() const { return edtPassword->text().toStdString(); }

bool AskImportPassword(QWidget* parent, std::string& password) {
    TfrmImportPassword dialog(parent);
    // Any other result leaves the caller's password string unchanged.
    if (dialog.ShowModal() != ui::mrOk) return false;
    password = dialog.Password();
    return true;
}

}  // namespace penwick

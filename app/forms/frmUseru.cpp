/*
 * Asks for a user name and a password typed twice, and either hands them to the caller or writes
 * them to the user's row. Whether tblUser is open decides which: EditUser opens it and leaves it
 * on the row, and btnOkClick then edits that row without looking it up again. With the table
 * closed, OK only tests the input and the caller reads UserName() and Password(). EditUser must
 * therefore run before the dialog is shown.
 */
#include "app/forms/frmUseru.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/forms/RegisterHost.h"
#include "app/forms/WriteFailure.h"
#include "app/rules/RegisterData.h"
#include "app/rules/TableFields.h"
#include "app/rules/UserAccounts.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtText.h"

namespace penwick {

namespace {

using ui::Q;
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

// The table is only named here, not opened: an open tblUser is what EditMode() reports, so opening
// it now would turn an add into an edit.
TfrmUser::TfrmUser(IRegisterHost& host, QWidget* parent) : ui::TForm(parent), host_(host) {
    tblUser.SetDatabaseName(TRegisterData::DatabaseName);
    tblUser.SetTableName("user");
    tblUser.SetIndexName("UserIdx");
    BuildControls();
    ConnectHandlers();
}

TfrmUser::~TfrmUser() { tblUser.Close(); }

void TfrmUser::BuildControls() {
    setObjectName("frmUser");
    setWindowTitle("User");
    HelpContext = 30;
    EnterMovesFocus = true;
    Position = ui::poMainFormCenter;

    edtUser = new QLineEdit(this);
    edtUser->setObjectName("edtUser");
    edtUser->setMaxLength(30);
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtRetype = new QLineEdit(this);
    edtRetype->setObjectName("edtRetype");
    edtRetype->setEchoMode(QLineEdit::Password);

    auto* fields = new QFormLayout;
    fields->addRow("User", edtUser);
    fields->addRow("Password", edtPassword);
    fields->addRow("Retype", edtRetype);

    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* main = new QVBoxLayout(this);
    main->addLayout(fields);
    main->addLayout(buttons);
    setTabOrder(edtUser, edtPassword);
    setTabOrder(edtPassword, edtRetype);
    setTabOrder(edtRetype, btnOk);
    setTabOrder(btnOk, btnCancel);
    resize(300, 150);
    SetFixedBorder(true);
    edtUser->setFocus();
}

void TfrmUser::ConnectHandlers() {
    // The inner lambda copies handler, because the helper's parameter is gone by the time the
    // button is clicked.
    auto on = [this](QPushButton* button, void (TfrmUser::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { ui::Guard([&] { (this->*handler)(); }); });
    };
    on(btnOk, &TfrmUser::btnOkClick);
    on(btnCancel, &TfrmUser::btnCancelClick);
}

// An empty or unknown key closes the table again, which puts the dialog back in add mode. The
// password boxes start empty because the stored value is not shown, and empty boxes at OK mean
// "keep it".
bool TfrmUser::EditUser(const std::string& userID) {
    tblUser.Open();
    if (userID.empty() || !tblUser.Locate(UserFields::UserID, rtl::Variant(userID), {})) {
        tblUser.Close();
        return false;
    }
    edtUser->setText(Q(tblUser.FieldByName(UserFields::User)->AsString()));
    edtPassword->clear();
    edtRetype->clear();
    return true;
}

std::string TfrmUser::UserName() const { return S(edtUser->text()); }

std::string TfrmUser::Password() const { return S(edtPassword->text()); }

void TfrmUser::btnOkClick() {
    const std::string name = S(edtUser->text().trimmed());
    if (name.empty()) {
        ui::MessageDlg(BlankUserMessage, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    if (edtPassword->text() != edtRetype->text()) {
        ui::MessageDlg(PasswordMismatchMessage, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    // The key of the row being edited goes into the name check so that a user who keeps the same
    // name can be told from another user holding it. In add mode it is empty.
    const std::string key = EditMode() ? tblUser.FieldByName(UserFields::UserID)->AsString() : std::string();
    if (UserNameTaken(host_.Data().PWDB, name, key)) {
        ui::MessageDlg(UserExistsMessage, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    if (EditMode()) {
        tblUser.Edit();
        tblUser.FieldByName(UserFields::User)->SetAsString(UserName());
        // Two empty boxes pass the equality test above, so this condition is what keeps an
        // unchanged password from being overwritten.
        if (!edtPassword->text().isEmpty())
            tblUser.FieldByName(UserFields::Password)->SetAsString(StoredPasswordFor(host_.Data().PWDB, Password()));
        if (!PostKeepingInput(tblUser, "The user")) {
            tblUser.Cancel();  // the dialog stays up with what was typed
            return;
        }
        // The main window has its own table on the same data, so it is reread to show the change
        // and then put back on the edited user by key. A closed table is left closed.
        quarry::TQuarryTable& users = host_.Data().tblUser;
        if (users.Active()) {
            users.Refresh();
            users.Locate(UserFields::UserID, rtl::Variant(key), {});
        }
    }
    SetModalResult(ui::mrOk);
}

void TfrmUser::btnCancelClick() {
    // Drops an edit still pending on the row. In add mode the table is closed and there is nothing
    // to undo.
    if (EditMode() && tblUser.State() != db::dsBrowse) tblUser.Cancel();
    SetModalResult(ui::mrCancel);
}

}  // namespace penwick

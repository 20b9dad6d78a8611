/*
 * Lets a user pick a name and prove the password before the program goes on, and maintains the
 * user table from the same window. The constructor sets up the table, builds and connects the
 * controls, then fills the list; each entry carries the user's key as hidden data. The handlers
 * start from that key and look the row up again, so a stale list leads to a refill, not to the
 * wrong user. They share one open table cursor, tblUser, which deletion closes and the refill
 * opens again. Only a login that passes its checks sets the resulting key and closes with OK.
 */
#include "app/forms/frmLoginu.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "app/forms/RegisterHost.h"
#include "app/forms/WriteFailure.h"
#include "app/forms/frmUseru.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/rules/SchemaUpgrade.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "app/rules/UserAccounts.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtText.h"

namespace penwick {

namespace {

using ui::Q;
std::string S(const QString& s) { return s.toStdString(); }

// FormCreate reads and btnOkClick writes the last user's name under this section and key, so both
// must use the same pair.
constexpr const char* kUserSection = "General";
constexpr const char* kUserKey = "User";

}  // namespace

// The order matters: the table needs its database, name and index before FormCreate opens it, and
// ConnectHandlers and FormCreate use widgets that BuildControls creates.
TfrmLogin::TfrmLogin(IRegisterHost& host, QWidget* parent) : ui::TForm(parent), host_(host) {
    tblUser.SetDatabaseName(TRegisterData::DatabaseName);
    tblUser.SetTableName("user");
    tblUser.SetIndexName("UserIdx");
    // Gives each inserted row its key, which is why btnAddUserClick sets only the name and the
    // password.
    tblUser.OnNewRecord = [](db::TDataSet* users) { users->FieldByName(UserFields::UserID)->SetAsString(NewID()); };
    BuildControls();
    ConnectHandlers();
    FormCreate();
}

TfrmLogin::~TfrmLogin() { tblUser.Close(); }

void TfrmLogin::BuildControls() {
    setObjectName("frmLogin");
    setWindowTitle(LoginCaption);
    EnterMovesFocus = true;
    Position = ui::poMainFormCenter;

    cboUser = new QComboBox(this);
    cboUser->setObjectName("cboUser");
    cboUser->setEditable(false);
    cboUser->setMinimumWidth(200);
    // Makes Qt emit customContextMenuRequested, which ConnectHandlers uses to open PopupMenu1.
    cboUser->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu1 = new QMenu(this);
    DeleteUser1 = PopupMenu1->addAction("Delete User");
    DeleteUser1->setObjectName("DeleteUser1");

    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);

    auto* fields = new QFormLayout;
    fields->addRow("User", cboUser);
    fields->addRow("Password", edtPassword);

    btnAddUser = new QPushButton("Add User", this);
    btnAddUser->setObjectName("btnAddUser");
    btnAddUser->setToolTip("Add User (F2)");
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAddUser);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* main = new QVBoxLayout(this);
    main->addLayout(fields);
    main->addLayout(buttons);
    setTabOrder(cboUser, edtPassword);
    setTabOrder(edtPassword, btnOk);
    setTabOrder(btnOk, btnCancel);
    setTabOrder(btnCancel, btnAddUser);
    resize(340, 130);
    SetFixedBorder(true);
}

void TfrmLogin::ConnectHandlers() {
    // Wraps a member handler so that it runs inside ui::Guard. The inner lambda copies the handler
    // pointer, because it outlives this call.
    auto guarded = [this](void (TfrmLogin::*handler)()) {
        return [this, handler] { ui::Guard([&] { (this->*handler)(); }); };
    };
    connect(btnOk, &QPushButton::clicked, this, guarded(&TfrmLogin::btnOkClick));
    connect(btnCancel, &QPushButton::clicked, this, guarded(&TfrmLogin::btnCancelClick));
    connect(btnAddUser, &QPushButton::clicked, this, guarded(&TfrmLogin::btnAddUserClick));
    connect(DeleteUser1, &QAction::triggered, this, guarded(&TfrmLogin::DeleteUser1Click));
    auto* f2 = new QShortcut(QKeySequence(Qt::Key_F2), this);
    connect(f2, &QShortcut::activated, this, guarded(&TfrmLogin::btnAddUserClick));
    // The signal's point is relative to the combo box, while popup expects screen coordinates.
    connect(cboUser, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(cboUser->mapToGlobal(at)); });
}

void TfrmLogin::FormCreate() {
    tblUser.Open();
    FillUsers();
    const std::string last = OpenSettingsStore()->ReadString(kUserSection, kUserKey, "");
    // When the remembered name is no longer in the list, findText returns -1 and nothing is
    // selected.
    if (!last.empty()) cboUser->setCurrentIndex(cboUser->findText(Q(last), Qt::MatchExactly));
    // A user chosen already: what is left to type is the password.
    if (cboUser->currentIndex() >= 0) edtPassword->setFocus();
}

void TfrmLogin::FillUsers() {
    // The table is closed here after DeleteUser1Click, which relies on this line to open it again.
    if (!tblUser.Active()) tblUser.Open();
    tblUser.Refresh();
    cboUser->clear();
    for (tblUser.First(); !tblUser.Eof(); tblUser.Next())
        cboUser->addItem(Q(tblUser.FieldByName(UserFields::User)->AsString()),
                         Q(tblUser.FieldByName(UserFields::UserID)->AsString()));
    // Qt selects the first entry added to an empty combo box; without this reset the first user
    // would seem chosen.
    cboUser->setCurrentIndex(-1);
}

std::string TfrmLogin::SelectedUserID() const {
    return cboUser->currentIndex() < 0 ? std::string() : S(cboUser->currentData().toString());
}

void TfrmLogin::btnOkClick() {
    const std::string key = SelectedUserID();
    // The entry's key, not its place in the list: another process may have
    // added or removed users since the list was filled.
    if (key.empty() || !tblUser.Locate(UserFields::UserID, rtl::Variant(key), {})) {
        // A key that is set but not found means the list is out of date. With no selection there
        // is nothing to refill for.
        if (!key.empty()) FillUsers();
        ui::MessageDlg(SelectUserMessage, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    db::TField* password = tblUser.FieldByName(UserFields::Password);
    // Keeps a NULL password apart from an empty string, since both go to PasswordMatches as
    // different values.
    const std::optional<std::string> stored =
        password->IsNull() ? std::nullopt : std::optional<std::string>(password->AsString());
    const std::string typed = S(edtPassword->text());
    if (!PasswordMatches(typed, stored)) {
        ui::MessageDlg(InvalidPasswordMessage, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    // Runs only after a match, when the typed text is known to be the password. If the hash does
    // not fit the table, the login goes on with the plain form kept.
    if (IsPlainStoredPassword(stored) && HashedPasswordFits(host_.Data().PWDB)) {
        tblUser.Edit();
        password->SetAsString(StoredPasswordOf(typed));
        if (!PostKeepingInput(tblUser, "The password's new stored form")) {
            // Drops the pending edit and leaves the dialog open; userID_ and the remembered name
            // stay as they were.
            tblUser.Cancel();
            return;
        }
    }
    // tblUser still stands on the row that Locate found, so this is the name of the user just
    // checked.
    OpenSettingsStore()->WriteString(kUserSection, kUserKey, tblUser.FieldByName(UserFields::User)->AsString());
    userID_ = key;
    SetModalResult(ui::mrOk);
}

void TfrmLogin::btnCancelClick() {
    // The caller ends the program when the login is cancelled.
    userID_.clear();
    SetModalResult(ui::mrCancel);
}

// The dialog object lives outside the loop, so a failed post shows it again with its input. Cancel
// returns at once and leaves the list and its selection alone.
void TfrmLogin::btnAddUserClick() {
    TfrmUser dialog(host_, this);
    dialog.edtUser->setFocus();
    // Must be queued before ShowModal, which blocks; the zero timer fires once the modal event
    // loop runs. It is set once, so a repeated showing does not call the hook again.
    if (OnShowUserDialog)
        QTimer::singleShot(0, &dialog, [this, &dialog] { ui::Guard([&] { OnShowUserDialog(dialog); }); });
    for (;;) {
        if (dialog.ShowModal() != ui::mrOk) return;
        if (!tblUser.Active()) tblUser.Open();
        quarry::TQuarryDatabase& database = host_.Data().PWDB;
        if (UserNameTaken(database, dialog.UserName(), "")) break;
        const std::string stored = StoredPasswordFor(database, dialog.Password());
        tblUser.Insert();
        tblUser.FieldByName(UserFields::User)->SetAsString(dialog.UserName());
        // An empty stored form is saved as NULL, which btnOkClick reads back as no value.
        if (stored.empty())
            tblUser.FieldByName(UserFields::Password)->Clear();
        else
            tblUser.FieldByName(UserFields::Password)->SetAsString(stored);
        if (PostKeepingInput(tblUser, "The user")) break;
        tblUser.Cancel();  // the user dialog keeps what was typed
    }
    FillUsers();
}

void TfrmLogin::DeleteUser1Click() {
    const std::string key = SelectedUserID();
    if (key.empty()) {
        ui::MessageDlg(NoUserSelectedMessage, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    quarry::TQuarryDatabase& database = host_.Data().PWDB;
    // Reads the row afresh from the database, so the password check uses current data and a user
    // already removed is noticed.
    const std::optional<TUserRow> user = FindUser(database, key);
    if (!user) {
        FillUsers();
        ui::MessageDlg(NoUserSelectedMessage, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    // No one is logged in yet: only who knows the user's password may delete it.
    if (user->Password && !user->Password->empty()) {
        std::string typed;
        // Dismissing the password prompt ends the deletion without a message.
        if (!ui::Dialogs().PasswordQuery("Delete User", "Password of " + user->User + ":", typed, 100)) return;
        if (!PasswordMatches(typed, user->Password)) {
            ui::MessageDlg(InvalidPasswordMessage, ui::mtError, ui::Btn(ui::mbOK));
            return;
        }
    }
    // Checked before the confirmation, so the question is asked only when the deletion can go
    // ahead.
    if (UserHasData(database, key)) {
        ui::MessageDlg(UserHasDataMessage, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    if (ui::MessageDlg(ConfirmDeleteUserMessage, ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    // DeleteUser works through the database, not this table, so the cursor is closed first;
    // FillUsers then opens it again and rebuilds the list.
    tblUser.Close();
    DeleteUser(database, key);
    FillUsers();
}

}  // namespace penwick

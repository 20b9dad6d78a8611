#pragma once
// The login dialog "Penwick User Login": the user list (in the order of the
// user table's UserIdx), the password box, "Add User" (also F2) and, on the
// list's pop-up menu, "Delete User".
//
// Usage (the main window's start):
//     TfrmLogin login(host, window);
//     if (login.ShowModal() == ui::mrOk) locate login.UserID() in the user table;
//     else terminate the start (Cancel: the caller ends the program).
// UserID() is the key of the user chosen and checked, taken from the list
// entry's key (never its position), "" before OK. A plain password of older
// data is replaced by its hash at a login that matched it; General\User of
// the settings store is read at creation and written at OK.
//
// Delete User asks for that user's password first (no one is logged in yet)
// and removes the user with all files only when none holds a transaction.
// Refusals are message boxes through ui::IDialogs; the dialog stays open.
// Handlers run inside the guard. Main thread only.
#include <functional>
#include <string>

#include "engine/components/QuarryTable.h"
#include "platform/ui/Forms.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace penwick {

class IRegisterHost;
class TfrmUser;

class TfrmLogin : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmLogin(IRegisterHost& host, QWidget* parent = nullptr);
    ~TfrmLogin() override;

    // The key of the user who logged in (after OK).
    const std::string& UserID() const { return userID_; }

    QComboBox* cboUser;
    QLineEdit* edtPassword;
    QPushButton *btnAddUser, *btnOk, *btnCancel;
    QMenu* PopupMenu1;
    QAction* DeleteUser1;
    quarry::TQuarryTable tblUser;  // "user" by UserIdx, database "PW"

    // Runs while the user dialog of Add User is open (tests drive it with it).
    std::function<void(TfrmUser& dialog)> OnShowUserDialog;

    void FormCreate();
    void btnOkClick();
    void btnCancelClick();
    void btnAddUserClick();
    void DeleteUser1Click();
    // Refills the list from the user table (nothing selected).
    void FillUsers();
    // The key of the selected entry; "" when none is selected.
    std::string SelectedUserID() const;

private:
    void BuildControls();
    void ConnectHandlers();

    IRegisterHost& host_;
    std::string userID_;
};

constexpr const char* LoginCaption = "Penwick User Login";
constexpr const char* SelectUserMessage = "Select or create a User to log in.";
constexpr const char* InvalidPasswordMessage = "Invalid password.";
constexpr const char* NoUserSelectedMessage = "Cannot Delete.  No User is Selected.";
constexpr const char* UserHasDataMessage = "Cannot Delete User.  Files with Data exist for this user.";
constexpr const char* ConfirmDeleteUserMessage = "Are you sure you want to delete this User?";

}  // namespace penwick

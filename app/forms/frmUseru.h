#pragma once
// The user dialog: a user name and a password typed twice.
//
// Add mode (the default): shown by the login dialog; after OK UserName()
// holds the trimmed name and Password() the new password, both tested (the
// name not blank and free, the two boxes equal); the caller inserts the row.
// Edit mode (EditUser before showing; the main window's "Password..."): the
// name box shows the user's name and the password boxes are empty; OK writes
// the row itself (both boxes empty keep the stored password) and refreshes
// the main window's user table on that row.
//
// Refusals are message boxes through ui::IDialogs and leave the dialog open.
// Handlers run inside the guard. Main thread only.
#include <string>

#include "engine/components/QuarryTable.h"
#include "platform/ui/Forms.h"

class QLineEdit;
class QPushButton;

namespace penwick {

class IRegisterHost;

class TfrmUser : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmUser(IRegisterHost& host, QWidget* parent = nullptr);
    ~TfrmUser() override;

    // Edit mode on the user of that key; false (add mode stays) when there is none.
    bool EditUser(const std::string& userID);
    bool EditMode() const { return tblUser.Active(); }

    // After OK in add mode: the name and the password as typed.
    std::string UserName() const;
    std::string Password() const;

    QLineEdit *edtUser, *edtPassword, *edtRetype;
    QPushButton *btnOk, *btnCancel;
    quarry::TQuarryTable tblUser;  // "user" by UserIdx; open only in edit mode

    void btnOkClick();
    void btnCancelClick();

private:
    void BuildControls();
    void ConnectHandlers();

    IRegisterHost& host_;
};

// The messages of the dialog.
constexpr const char* BlankUserMessage = "Sorry, 'User' cannot be blank.  Try again";
constexpr const char* PasswordMismatchMessage = "Sorry, passwords do not match.  Try again";
constexpr const char* UserExistsMessage = "Sorry, this user alread exists.  Try again";

}  // namespace penwick

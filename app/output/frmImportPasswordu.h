#pragma once
// The password dialog of an enciphered ".pwk" import file: "Enter Password",
// one masked edit and "&Ok" (the default button); no Cancel, the close box
// gives a result other than OK. Enter moves the focus on. The caller reads
// edtPassword after OK and frees the dialog; the text is never stored.
// Main thread only.
#include <string>

#include "platform/ui/Forms.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace penwick {

class TfrmImportPassword : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmImportPassword(QWidget* parent = nullptr);

    QLabel* lblPassword;
    QLineEdit* edtPassword;
    QPushButton* btnOk;

    void btnOkClick();
    std::string Password() const;
};

// Shows the dialog over parent; true with the typed password after OK.
bool AskImportPassword(QWidget* parent, std::string& password);

}  // namespace penwick

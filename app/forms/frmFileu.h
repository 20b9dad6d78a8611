#pragma once
// The file dialog "File": a register file's name, date and beginning balance,
// bound to its own table on "file" (index UserIDIdx, the detail of the main
// window's user: it sees only the current user's files, and a new row takes
// the user's key).
//
// The caller opens the row (InsertFile for a new file, EditFile for one of
// the user's files), shows the dialog and then posts (PostFile) or cancels
// (CancelFile) it. OK leaves no field empty: a blank name becomes "Untitled",
// an empty date today, an empty beginning balance 0. A new row gets its key
// from NewID, today's date, "Untitled" and 0.
//
// RunNewFile is the whole "new file" step of the main window (its New
// command, and the start of a user without files): the dialog on a new row;
// OK posts it; Cancel posts it as "Untitled" when postOnCancel, else drops it.
// A posted file becomes the main window's current file (caption and both
// totals updated) and its key is returned; "" when nothing was posted.
//
// Errors: the engine's, from opening and posting. Handlers run inside the
// guard. Main thread only.
#include <functional>
#include <string>

#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Forms.h"

class QPushButton;

namespace ui {
class DBEdit;
class DBDateEdit;
}  // namespace ui

namespace penwick {

class IRegisterHost;

class TfrmFile : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmFile(IRegisterHost& host, QWidget* parent = nullptr);
    ~TfrmFile() override;

    // Opens the table and puts a new row in insert state.
    void InsertFile();
    // Opens the table and puts the user's file of that key in edit state;
    // false when the user has no such file.
    bool EditFile(const std::string& fileID);
    // Fills what is empty (as OK does) and posts; returns the row's key.
    std::string PostFile();
    // The same, but a failed write is said in words and the row keeps what
    // was typed (the dialog can be shown again); false then. key: the row's key.
    bool PostFileKeepingInput(std::string& key);
    void CancelFile();
    // The key of the row being entered.
    std::string FileID() const;

    ui::DBEdit* edtFileName;
    ui::DBDateEdit* dtpFileDate;
    ui::DBEdit* edtBeginBal;
    QPushButton *btnOk, *btnCancel;
    quarry::TQuarryTable tblFile;  // "file" by UserIDIdx, detail of the main window's dsUser
    db::TDataSource dsFile;

    void tblFileNewRecord();
    void btnOkClick();
    void btnCancelClick();

protected:
    // The name comes up selected: typing replaces "Untitled".
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void FillEmptyFields();

    IRegisterHost& host_;
};

// Runs while a file dialog made by RunNewFile or the file list is open (tests).
using TFileDialogHook = std::function<void(TfrmFile& dialog)>;

std::string RunNewFile(IRegisterHost& host, QWidget* parent, bool postOnCancel, const TFileDialogHook& onShow = {});

}  // namespace penwick

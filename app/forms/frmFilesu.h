#pragma once
// The file list "Files for <user>": the current user's register files with
// their beginning balances and balances (each file's balance recomputed and
// stored in file.Balance whenever the list is shown, a file edited or
// deleted), both totalled in the grid's footer; Edit (button, Ctrl+E,
// double-click) and Delete (button, Del). OK and Cancel always leave the user
// with at least one file: OK on an empty list asks for a new file until there
// is one, Cancel on an empty list makes an "Untitled" one.
//
// Usage (the main window's Open command, and its start with several files):
//     TfrmFiles files(host, window);
//     files.LocateFile(remembered or current FileID);
//     if (files.ShowModal() == ui::mrOk) make files.FileID() current in the
//         main window's file table (caption, both totals).
// ChooseFile does all of that and returns whether the user chose a file.
//
// Deleting a file removes its transactions, due and recurring rows and the
// file in one transaction. The window's size lives in the settings section
// "Files" (600 x 425), the grid's columns in "Files Grid".
// Errors: the engine's. Handlers run inside the guard. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "app/forms/frmFileu.h"
#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Currency.h"
#include "platform/ui/Forms.h"

class QAction;
class QMenu;
class QPushButton;
class QToolButton;

namespace ui {
class DBGrid;
class TIniFile;
}  // namespace ui

namespace penwick {

class IRegisterHost;

class TfrmFiles : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmFiles(IRegisterHost& host, QWidget* parent = nullptr);
    ~TfrmFiles() override;

    // Positions the list on the user's file of that key; false when not there.
    bool LocateFile(const std::string& fileID);
    // The key of the file the list stands on ("" when the list is empty).
    std::string FileID() const;

    // The total of the beginning balances, written into its footer.
    rtl::Currency SumBeginBal();
    // Every listed file's balance, stored in its row; the total, written into
    // its footer. The list stays on the same file; 0 for an empty list.
    rtl::Currency GetBalance();

    ui::DBGrid* gridFiles;
    QToolButton *btnEdit, *btnDelete;
    QMenu* PopupMenu1;
    QAction *Edit1, *Delete1;
    QPushButton *btnOk, *btnCancel;
    quarry::TQuarryTable tblFiles;  // "file" by UserIDIdx, detail of the main window's dsUser
    db::TDataSource dsFiles;

    // Runs while a file dialog of this list is open (tests drive it with it).
    TFileDialogHook OnShowFileDialog;

    void FormCreate();
    void FormShow();
    void FormClose();
    void btnEditClick();
    void btnDeleteClick();
    void OkBtnClick();
    void CancelBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void UpdateFooters();
    TfrmFile* MakeFileDialog(std::unique_ptr<TfrmFile>& holder);

    IRegisterHost& host_;
    std::unique_ptr<ui::TIniFile> store_;
    bool closed_ = false;
};

// The file list over the main window, positioned on fileID; after OK the
// chosen file is the main window's current file (caption and totals updated).
bool ChooseFile(IRegisterHost& host, QWidget* parent, const std::string& fileID);

constexpr const char* ConfirmDeleteFileMessage = "Are you sure you want to Delete this Checkbook Register File?";

}  // namespace penwick

#pragma once
// The import wizard ("Import Wizard"): on its first page the user picks a
// file (and the order of day and month); Next reads it with the reader of
// its extension into the staging table, every row ticked; on the second page
// the user unticks what should stay out, and Finish posts the ticked rows
// into the open register file in one transaction (ImportPost.h).
//
// The path is kept as chosen; the label shows it in lower case. Window size,
// last folder and filter are kept in the settings section Import. Closing in
// any way stores the size, recomputes the host's balances and drops the
// staging table; the caller frees the window. While a read or Finish runs the
// buttons are disabled and user input waits.
//
// A file in which the reader finds no transaction is not staged: Next says
// so and stays on the first page. What a reader left out (another account,
// an investment statement) is said before the selection page shows; a file
// of several accounts asks which one to import.
//
// Entry point for the main window: ShowImportWizard(host) (Import on the
// toolbar, "Import Wizard..." in the menu). Main thread only; every handler
// runs inside the guard.
#include <functional>
#include <string>

#include "app/output/ImportReaders.h"
#include "app/output/ImportStaging.h"
#include "platform/ui/Forms.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace ui {
class DBGrid;
class TPathLabel;
}  // namespace ui

namespace penwick {

class IRegisterHost;

class TfrmImport : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmImport(IRegisterHost& host, QWidget* parent = nullptr);
    ~TfrmImport() override;

    QStackedWidget* PageControl1;
    QWidget *tabStart, *tabSelect;
    QLabel* imgStart;
    QPushButton* btnBrowse;
    ui::TPathLabel* lblPath;
    QComboBox* cboDateFormat;
    ui::DBGrid* gridSelect;
    QPushButton *btnCancel, *btnBack, *btnFinish, *btnNext;
    QMenu* mnuImport;
    QAction *SelectAll1, *UnselectAll1;

    TImportStaging Staging;
    // Asks for the password of an enciphered ".pwk" file (the password
    // dialog unless a test replaces it).
    std::function<bool(std::string& password)> PasswordPrompt;

    // The file chosen, as chosen.
    const std::string& FileName() const { return fileName_; }
    bool OnSelectPage() const;

    void FormCreate();
    void btnBrowseClick();
    void btnNextClick();
    void btnBackClick();
    void btnCancelClick();
    void btnFinishClick();
    void SelectAll1Click();
    void UnselectAll1Click();
    void gridSelectMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift);
    void FormClose();

protected:
    void done(int result) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void ShowPage(bool select);
    void SetBusy(bool busy);

    IRegisterHost& host_;
    std::string fileName_;
    int filterIndex_ = 0;
    bool closed_ = false;
    bool busy_ = false;  // a reading or posting runs
};

// The main window's import command: stops the host's timer, shows the wizard
// modally, frees it and starts the timer again.
void ShowImportWizard(IRegisterHost& host);

// Said by Next for a file without transactions, and when asking for one of
// several accounts.
inline constexpr const char* NoTransactionsText = "The file holds no transactions.";
inline constexpr const char* ChooseAccountText = "The file holds several accounts. Which one do you want to import?";

}  // namespace penwick

#pragma once
// TfrmMain: the register program's main window. It builds its menus, tool bar,
// status bar, the register grid and the footer in one place; FormCreate reads
// the command line and the settings and calls Load, which opens the data
// folder, upgrades its tables, opens the register and logs the user in and
// chooses the file; FormClose (the window's close) writes the settings back.
//
// Start failures: anything that fails before the user has logged in is shown
// and ends the program (Application().Terminate()); the window never comes up
// without a login. A cancelled login ends the program without writing the
// settings. Later failures go to the guard as every handler's do.
//
// The saved filter named in the settings is loaded once the register is
// open (status panel 2 "Filtered: <name>"); a damaged filter file is shown
// and the register starts unfiltered.
//
// The table password: when the data folder's tables do not open with the
// installation's, the window asks once for the folder's password (masked)
// and keeps it in the installation settings once the tables open with it.
//
// The commands: every item of the menus, the tool bar and the grid's pop-up
// menu runs its handler inside the guard. The handlers live in files by
// group: MainRowCommands.cpp (add, edit, delete, copy, cleared, select),
// MainFileCommands.cpp (new, open, save transactions as), MainFilterCommands.cpp
// (filter, saved filters), MainDialogCommands.cpp (the lists, find, sort, due,
// recurring, user, import, export, reports, checks, backup, restore, repair,
// settings, calculator, about, update, help) and MainLookCommands.cpp (grid
// colours and fonts). Every command that opens a dialog or changes rows stops
// the recurring timer first and starts it again on every way out (TTimerPause),
// except the pay type, payee and memo lists and the check printing dialog,
// which leave it running. Commands that need a current row do nothing on an
// empty register. Every key put into SQL goes through ui::QuotedSQLStr.
// Main thread only; handlers run inside the guard.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>

#include "app/rules/InstallSettings.h"
#include "app/rules/Places.h"
#include "app/rules/RegisterData.h"
#include "app/forms/RegisterHost.h"
#include "app/rules/ReoccurPosting.h"
#include "app/rules/Settings.h"
#include "app/forms/wwSaveFilter.h"
#include "app/main/CommandLine.h"
#include "app/main/RegisterView.h"
#include "app/main/StartDialogs.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/FilterDialog.h"
#include "platform/ui/ThreadedTimer.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;

namespace penwick {

// What the program hands the window: its parameters and the start's dialogs.
struct TMainOptions {
    std::vector<std::string> Arguments;  // after the program's name
    TStartDialogs Dialogs = ProgramStartDialogs();
};

// The names of the colour commands of the menus and the pop-up menu.
const std::vector<std::string>& ColorCommandNames();

class TfrmMain : public QMainWindow, public IRegisterHost {
    Q_OBJECT
public:
    explicit TfrmMain(TMainOptions options, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // IRegisterHost
    TRegisterData& Data() override { return data_; }
    QWidget* Window() override { return this; }
    rtl::Currency CalcActualBalance() override { return view_.CalcActualBalance(); }
    rtl::Currency CalcBankBalance() override { return view_.CalcBankBalance(); }
    void UpdateCaption() override;
    void StopTimer() override { ThreadedTimer1.SetEnabled(false); }
    void StartTimer() override { ThreadedTimer1.SetEnabled(true); }
    quarry::TQuarryQuery* RegisterQuery() override { return &view_.qryRegister; }
    void ApplySortOrder(const std::string& spec) override { view_.ApplySortOrder(spec); }
    std::optional<TGridLooks> GridLooks() override;

    TRegisterView& View() { return view_; }
    // After a command's change of one transaction (before: its facts before
    // the change): the register and the Actual and Bank totals brought up to
    // date, as the totals' reopen shows them, the last row current.
    void RegisterChanged(TRegisterView::TChangeKind kind, const std::string& registerID,
                         const TRegisterView::TRowFacts& before) {
        if (!view_.Patch(kind, registerID, before)) {
            CalcActualBalance();
            CalcBankBalance();
        }
    }

    // Controls (the names the commands and the tests use).
    ui::DBGrid* gridRegister;
    QWidget* pnlFooter;
    QLabel *pnlBeginning, *pnlActual, *pnlBank;
    QLabel *StatPanel0, *StatPanel1, *StatPanel2;
    QToolBar* ToolBar1;
    QMenu *mnuFile, *mnuTools, *mnuHelp, *GridMenu, *FooterMenu;
    QAction *btnMoveUp, *btnMoveDown, *miMoveUp, *miMoveDown, *miBold, *mnuExitPenwick;
    ui::TThreadedTimer ThreadedTimer1;
    ui::TwwFilterDialog wwFilterDialog1;
    // The saved filters, bound to the filter dialog and the filter file.
    TwwSaveFilter SavedFilters;

    // Every command by its name ("mnuNew", "btnAdd", ...).
    QAction* Command(const std::string& name) const;
    const std::map<std::string, QAction*>& Commands() const { return commands_; }

    // The recurring timer's tick, the repair of the command line's "-r", the
    // automatic backup at close; the window binds its own, tests may replace them.
    std::function<void()> OnTimerTick;
    std::function<void()> OnRepair;
    std::function<void()> OnAutomaticBackup;
    // The restore's reload of the data (Load); tests may replace it.
    std::function<void()> OnReload;
    // Runs before Save Transactions As copies its n-th row (from 0); tests
    // make the copy fail with it.
    std::function<void(int row)> OnSavingRow;

    // State read from the settings at start and written back at close.
    std::string DataDir;
    TGridColors Colors;
    bool ColorsLoaded = false;
    bool RepeatAdd = false, AutoBackup = false, AutoBackupPrompt = false, ResetColumns = false;
    std::string FilterName;
    std::string DefaultPrinterName;
    const TCommandLine& CommandLine() const { return commandLine_; }

    // The start went through the login and a file is current.
    bool Started() const { return started_; }
    // The start failed before the login (the error was shown).
    bool StartFailed() const { return failed_; }

    // Handlers.
    void FormCreate();
    void Load();
    void FormClose();
    void DisplayHint();
    void miExitClick();
    void miBoldClick();
    void btnMoveUpClick();
    void btnMoveDownClick();
    void pnlFooterResize();
    void gridRegisterTitleButtonClick(const std::string& fieldName);
    void gridRegisterCalcCellColors(db::TField* field, bool highlight, QBrush& brush, QColor& textColor);
    void gridRegisterCalcTitleImage(db::TField* field, ui::TTitleImageAttributes& attributes);
    void gridRegisterExportField(db::TField* field, bool& accept);
    void ThreadedTimer1Timer();

    // Rows (MainRowCommands.cpp). The add command's sender decides its date.
    enum class TAddDate { Today, CurrentRow };
    void btnAddClick(TAddDate date = TAddDate::Today);
    void miEditClick();
    void btnDeleteClick();
    void btnCopyClick();
    void miClearClick();
    void IncreaseClearedDate1Day1Click();
    void DecreaseClearedDate1Day1Click();
    void mnuSelectClick();
    void mnuSelectAllClick();
    void mnuUnselectAllClick();
    void GridMenuPopup();
    void mnuToolsClick();
    // Files (MainFileCommands.cpp).
    void mnuNewClick();
    void mnuOpenClick();
    void mnuSaveTransactionsAsClick();
    // Filters (MainFilterCommands.cpp).
    void btnFilterClick();
    void mnuLoadDeleteSavedFilterClick();
    void mnuCancelActiveFilterClick();
    void ShowFilterState();
    // Dialogs (MainDialogCommands.cpp).
    void btnFindClick();
    void btnSortClick();
    void miPayTypesClick();
    void miPayeesClick();
    void miMemosClick();
    void miDueClick();
    void btnReoccurClick();
    void btnUserClick();
    void btnWizardClick();
    void mnuExportClick();
    void btnPrintClick();
    void btnCheckClick();
    void mnuBackupDatabaseClick();
    void mnuRestoreDatabaseClick();
    void mnuRepairDatabaseClick();
    void mnuSettingsClick();
    void btnCalculatorClick();
    void miAboutClick();
    void miCheckForUpdateClick();
    void miContentsClick();
    void mnuEnglishClick() {}
    void mnuSpanishClick() {}
    // Colours and fonts (MainLookCommands.cpp).
    void ColorCommand(const std::string& name);
    void miGridFontClick();
    void miGridTitleFontClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    class TFilterQuery;
    void BuildControls();
    void BuildMenus();
    void BuildToolBar();
    void ConnectHandlers();
    QAction* AddCommand(QMenu* menu, const std::string& name, const std::string& caption, const std::string& hint = "",
                        bool enabled = false);
    void SetMoveCommands(bool enabled);
    void PlaceWindow(const TMainSettings& settings);
    void ConnectData();
    void ChooseFile();
    // Shows and paints the window as it stands, before a long step.
    void PaintBeforeWork();
    // False (told in words, the insert cancelled) when it cannot be written.
    bool PostUntitledFile();
    void InsertUntitledFile(const std::string& userID);
    void KeepAskedTablePassword();
    void BindCommands();
    void BindProgramHooks();
    // The row commands' common frame: the current row's key, the change, then
    // the view reopened on that row (also when the change failed).
    void ChangeCurrentRow(const std::function<void(quarry::TQuarryTable& row)>& change);
    void SetSelectOnFile(bool select);
    // Reads the register again when a failed read (a full disk) left its query
    // closed while a file is open, telling in words when that fails too; true
    // when it had to, so that a command on the current row stops there and
    // the user sees the rows first.
    bool ReadRegisterAgain();
    void SetClearDateCaptions(QAction* cleared, QAction* select);
    std::unique_ptr<quarry::TQuarryTable> OpenRegisterTable();

    TMainOptions options_;
    TCommandLine commandLine_;
    TPlaces places_;
    TInstallSettings install_;
    TInstallValues installValues_;
    TRegisterData data_;
    TRegisterView view_;
    std::unique_ptr<TFilterQuery> filterQuery_;
    std::unique_ptr<TReoccurPoster> poster_;
    bool recurringFiltersInstalled_ = false;
    TMainSettings settings_;
    std::map<std::string, QAction*> commands_;
    bool started_ = false;
    bool loggedIn_ = false;
    bool closed_ = false;
    bool starting_ = false;    // inside FormCreate: the start's work
    bool closeAsked_ = false;  // a close asked before the start had finished
    bool failed_ = false;
    // A start that failed on a damaged or missing table file offers the
    // repair (Yes: repair and Load again; after the login, repair and open
    // the chosen file's register). EndFailedStart tells the error being
    // handled (from inside its catch) and, before a login, ends the program.
    // A data folder this user cannot write is told in words and ends it.
    static bool RepairMends(uint16_t engineCode);
    bool RepairAtStart(const std::string& message);
    static std::string UnwritableFolderText(const std::string& folder);
    // The start after the file is chosen: the register, its totals, the timer.
    void OpenChosenFile();
    void EndFailedStart(bool tell);
    // No to the repair: the window without data, its data commands locked
    // until a later Load logs in.
    void ShowWithoutData();
    std::vector<QAction*> lockedCommands_;
    // The table password asked for this folder, kept once the tables open.
    std::optional<std::string> askedTablePassword_;
    bool tablePasswordAsked_ = false;
};

}  // namespace penwick

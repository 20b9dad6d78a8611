// The main window's commands that open a dialog of their own: find, sort,
// the pay type, payee and memo lists, due and recurring lists, the user's
// account, import, export, backup, restore, repair, settings, calculator,
// about, the update check and help; and the hooks the window binds for its
// timer, "-r" and the automatic backup.
#include <QLabel>

#include <optional>

#include "app/forms/DatabaseCommands.h"
#include "app/forms/RecurringTick.h"
#include "app/forms/frmAboutu.h"
#include "app/forms/frmDueu.h"
#include "app/forms/frmListu.h"
#include "app/forms/frmReoccuru.h"
#include "app/forms/frmSearchu.h"
#include "app/forms/frmSettingsu.h"
#include "app/forms/frmSortu.h"
#include "app/forms/frmUseru.h"
#include "app/main/TimerPause.h"
#include "app/main/frmMainu.h"
#include "app/output/PrintChecks.h"
#include "app/output/RegisterExport.h"
#include "app/output/RegisterReports.h"
#include "app/output/frmImportu.h"
#include "app/rules/ListRules.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "archive/ExtractAll.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/Calculator.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/Printers.h"
#include "platform/ui/WebUpdate.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

namespace {

constexpr const char* kNoCalculator =
    "No calculator was found. Install a desktop calculator, or name the command to run as Calculator in the "
    "General section of the settings file.";

}  // namespace

// ---------------------------------------------------------------- find and sort

void TfrmMain::btnFindClick() {
    TTimerPause pause(*this);
    TfrmSearch dialog(*this, this);
    dialog.Start(gridRegister->Selected);
    if (dialog.ShowModal() != ui::mrOk) return;
    const std::string id = dialog.ChosenRegisterID();
    if (!id.empty()) view_.LocateRegisterID(id);
}

void TfrmMain::btnSortClick() {
    const std::string id = view_.CurrentRegisterID();
    TTimerPause pause(*this);
    std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
    TfrmSort dialog(*this, view_.SortSpec, *store, this);
    if (dialog.ShowModal() != ui::mrOk) return;
    view_.SortSpec = dialog.SortSpec();
    if (!id.empty()) view_.LocateRegisterID(id);
}

// ---------------------------------------------------------------- lists (the timer keeps running)

namespace {

std::string CurrentKey(TRegisterView& view, const char* field) {
    quarry::TQuarryQuery& q = view.qryRegister;
    if (!q.Active() || q.IsEmpty()) return std::string();
    db::TField* key = q.FindField(field);
    return key == nullptr || key->IsNull() ? std::string() : key->AsString();
}

// The register shows the names of the lists: after a list was open it is
// read again, on the row that was current.
void ReopenOnSameRow(TRegisterView& view) {
    if (!view.qryRegister.Active()) return;
    const std::string id = view.CurrentRegisterID();
    view.Reopen();
    if (!id.empty()) view.LocateRegisterID(id);
}

}  // namespace

void TfrmMain::miPayTypesClick() {
    ShowListDialog(TListKind::PayType, data_, this, std::nullopt, CurrentKey(view_, RegisterFields::PayTypeID));
    ReopenOnSameRow(view_);
}

void TfrmMain::miPayeesClick() {
    ShowListDialog(TListKind::Payee, data_, this, true, CurrentKey(view_, RegisterFields::PayeeID));
    ReopenOnSameRow(view_);
}

void TfrmMain::miMemosClick() {
    ShowListDialog(TListKind::Memo, data_, this, true, CurrentKey(view_, RegisterFields::MemoID));
    ReopenOnSameRow(view_);
}

// ---------------------------------------------------------------- due, recurring, user

void TfrmMain::miDueClick() {
    TTimerPause pause(*this);
    std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
    ShowDueList(*this, *store);
}

void TfrmMain::btnReoccurClick() {
    TTimerPause pause(*this);
    std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
    ShowReoccurList(*this, *store);
}

void TfrmMain::btnUserClick() {
    TTimerPause pause(*this);
    TfrmUser dialog(*this, this);
    if (!dialog.EditUser(data_.UserID())) return;
    dialog.ShowModal();
    // A renamed user is shown by the new name.
    StatPanel1->setText(QString::fromStdString("User: " + data_.tblUser.FieldByName(UserFields::User)->AsString()));
}

// ---------------------------------------------------------------- exchange

void TfrmMain::btnWizardClick() {
    TTimerPause pause(*this);
    ShowImportWizard(*this);
}

void TfrmMain::mnuExportClick() { ExportRegister(*this); }

void TfrmMain::btnPrintClick() { PrintReports(*this, wwFilterDialog1.FieldInfo); }

// The check printing dialog leaves the timer running.
void TfrmMain::btnCheckClick() {
    TfrmPrintChecks dialog(*this, this);
    frmPrintChecks = &dialog;
    rtl::TFinally clear{[&]() noexcept { frmPrintChecks = nullptr; }};
    dialog.ShowModal();
}

// ---------------------------------------------------------------- data safety

void TfrmMain::mnuBackupDatabaseClick() {
    std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
    BackupDatabaseCommand(*this, *store, places_);
}

void TfrmMain::mnuRestoreDatabaseClick() {
    RestoreDatabaseCommand(*this, [this] {
        if (OnReload) OnReload();
    });
}

void TfrmMain::mnuRepairDatabaseClick() {
    // The repair needs every table to itself: a prepared register query still
    // holds the tables it reads, so it lets them go first.
    view_.qryRegister.Close();
    view_.qryRegister.UnPrepare();
    // A start that stopped before the login (the window without data) goes
    // on after the repair as the start would have: login, file, register.
    const bool withoutData = !loggedIn_;
    if (RepairDatabaseCommand(*this, {DataDir, installValues_.TablePassword, places_.PrivateFolder}) &&
        withoutData && OnReload)
        OnReload();
}

// ---------------------------------------------------------------- settings

void TfrmMain::mnuSettingsClick() {
    TTimerPause pause(*this);
    std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
    TSettingsState state;
    state.Colors = Colors;
    state.AutoBackup = AutoBackup;
    state.AutoBackupPrompt = AutoBackupPrompt;
    state.ResetColumns = ResetColumns;
    state.DefaultPrinterName = DefaultPrinterName;
    state.GridColumns = gridRegister->Selected;
    if (ShowSettingsDialog(state, *store, this, ui::Printers().Names()) != ui::mrOk) return;
    Colors = state.Colors;
    AutoBackup = state.AutoBackup;
    AutoBackupPrompt = state.AutoBackupPrompt;
    ResetColumns = state.ResetColumns;
    gridRegister->Color = Colors.Color;
    gridRegister->AlternatingRowColor = Colors.Alternate;
    if (!ResetColumns) {
        gridRegister->Selected = state.GridColumns;
        gridRegister->ApplySelected();
    }
    gridRegister->Invalidate();
}

// ---------------------------------------------------------------- calculator, about, update, help

void TfrmMain::btnCalculatorClick() {
    std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
    if (ui::CalculatorCommand(store.get()).empty()) {
        ui::MessageDlg(kNoCalculator, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    ui::StartCalculator(store.get());
}

void TfrmMain::miAboutClick() {
    TTimerPause pause(*this);
    ShowAbout(this, DataDir);
}

void TfrmMain::miCheckForUpdateClick() {
    TTimerPause pause(*this);
    ui::TWebUpdate update;
    update.Unpack = [](const std::string& archiveFile, const std::string& folder, std::string& reason) {
        return archive::ExtractAllInto(archiveFile, folder, reason);
    };
    update.Execute();
}

void TfrmMain::miContentsClick() { ui::Application().HelpContext(1); }

// ---------------------------------------------------------------- the window's own hooks

void TfrmMain::BindProgramHooks() {
    poster_ = std::make_unique<TReoccurPoster>(data_, ReportSkippedReoccurrence);
    OnTimerTick = [this] {
        std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
        RecurringTimerTick(*this, *poster_, *store, rtl::Date());
    };
    OnRepair = [this] {
        RepairDatabaseCommand(*this, {DataDir, install_.Load().TablePassword, places_.PrivateFolder});
    };
    OnAutomaticBackup = [this] {
        std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
        AutomaticBackup(*this, *store, places_);
    };
    OnReload = [this] { Load(); };
}

}  // namespace penwick

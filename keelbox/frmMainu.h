#pragma once
// The data maintenance dialog, keelbox's one window: five commands on the
// register's data folder (backup to a new ZIP archive, restore from one,
// restore of an older release's ".001"/".bak" backup, repair of every table,
// copy of table files from another folder), Exit and About, and a progress
// bar. Each command is one handler, reachable by tests; a click runs it inside
// the application's guard, which shows an exception that leaves it.
//
// Restores and copies never change the data folder in place: the new tables
// go into a fresh folder beside it and are swapped in by rename only when
// complete and verified (TableStaging.h); they are refused while the register
// program runs. Backups follow the register's own rules (DataBackup.h).
//
// Main thread only; boxes and file dialogs through ui::IDialogs.
#include <memory>
#include <string>

#include "archive/Satchel.h"
#include "keelbox/KeelboxPlaces.h"
#include "keelbox/backup.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

class QPushButton;
class QProgressBar;
class QTreeWidget;

namespace quarry {
class TQuarrySession;
}

namespace keelbox {

struct TMaintenanceSetup {
    TKeelboxPlaces Places;
    std::string TablePassword;
    // The installation settings file the table password came from (and where
    // one asked for is kept); "" when none.
    std::string InstallFile;
    // The program file name the running check looks for.
    std::string RegisterProgram = "penwick.exe";
};

class TfrmMain : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmMain(TMaintenanceSetup setup, QWidget* parent = nullptr);
    ~TfrmMain() override;

    QPushButton* btnBackup;
    QPushButton* btnRestore;
    QPushButton* btnRestore001;
    QPushButton* btnRepair;
    QPushButton* btnCopy;
    QProgressBar* ProgressBar1;
    QPushButton* btnExit;
    QPushButton* btnAbout;
    QTreeWidget* ListView;
    archive::TSatchel Archiver;
    ui::TFolderDialog FolderDialog1;
    TBackupFile BackupFile1;

    // The start: warns when the register program runs, makes the default
    // session active, registers the table password, and finishes or undoes a
    // restore or copy that was interrupted.
    void FormCreate();

    void btnBackupClick();
    void btnRestoreClick();
    void btnRestore001Click();
    void btnRepairClick();
    void btnCopyClick();
    void btnAboutClick();
    void btnExitClick();
    void ArchiverOverallProgress(double progress);
    void RefreshArchiveList();
    void ClearArchiveList();

    const std::string& DataFolder() const { return setup_.Places.DataFolder; }
    const std::string& AppFolder() const { return setup_.Places.AppFolder; }

private:
    void BuildControls();
    void ConnectSignals();
    ui::TIniFile& Ini() { return *ini_; }
    // The folder of keelbox.ini's Backup when it exists, else the register's backup folder.
    std::string BackupStartFolder();
    // False (after the box that ends the program) when the data folder holds no tables.
    bool CheckMissingTables();
    std::vector<std::string> DataTableNames();
    // False (after saying so) while the register program runs.
    // The register programs of this user that use the data folder (or whose
    // folder cannot be told), one line each; "" when there is none.
    std::string RegisterUse();
    // False, after saying which register runs, while one uses the data folder
    // (or while another keelbox holds the data folder).
    bool RegisterClosed();
    // Takes the data folder for this keelbox: false while another holds it.
    bool TakeDataFolder();
    std::string AnotherKeelboxText() const;
    void MakeDataFolder();
    // What the repair of one table found and kept: whether it found damage,
    // the records its header counted before (-1 when unread) and the records
    // it holds after, and the old files the repair kept beside it.
    struct TRepairReport {
        bool Damaged = false;
        int64_t Before = -1;
        int64_t After = 0;
        std::vector<std::string> OldFiles;
    };
    TRepairReport RepairOneTable(const std::string& name);

    TMaintenanceSetup setup_;
    std::unique_ptr<ui::TIniFile> ini_;
    std::unique_ptr<os::TOSFile> folderLock_;
    bool passwordAsked_ = false;
    std::string askedTablePassword_;  // given for another installation's tables, kept once they are restored
    void KeepAskedTablePassword();  // held while this keelbox looks after the data folder
    quarry::TQuarrySession* session_ = nullptr;
    // A command runs: the clicks that its progress lets through start no
    // second one inside it.
    bool running_ = false;
};

}  // namespace keelbox

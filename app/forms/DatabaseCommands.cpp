/*
 * Runs the backup, restore and repair commands around the register's open tables. The commands the
 * user starts shut the tables or the connection, do the file work while a callback feeds the
 * progress window, and then open the tables again or let the caller's reload do so. They share the
 * host's register data, so the order of closing and opening matters. Local guard objects undo
 * their step on the way out, in reverse order of declaration; TTablesAside has no destructor and
 * needs an explicit Reopen. The automatic backup leaves the tables closed.
 */
#include "app/forms/DatabaseCommands.h"

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>

#include "app/forms/RegisterHost.h"
#include "app/forms/frmProgressu.h"
#include "app/rules/AppSql.h"
#include "app/rules/DataBackup.h"
#include "app/rules/DatabaseRepair.h"
#include "app/rules/Places.h"
#include "app/rules/RegisterData.h"
#include "app/rules/SchemaScript.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "engine/components/QuarryQuery.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

namespace {

constexpr const char* kZipFilter = "Zip Archive Files (*.zip)|*.zip";

// The timer runs again when the command ends, however it ends.
class TTimerStopped {
public:
    explicit TTimerStopped(IRegisterHost& host) : host_(host) { host_.StopTimer(); }
    ~TTimerStopped() { host_.StartTimer(); }

private:
    IRegisterHost& host_;
};

// The user, file, recurring and due tables closed, and reopened on the same
// user and file when they were open (before Load, as for the "-r" repair, Load
// opens them).
class TTablesAside {
public:
    // The user, file and open state are read in the initialiser list, before the body closes the
    // tables. Read after CloseTables, wereOpen_ would be false and Reopen would do nothing.
    explicit TTablesAside(TRegisterData& data)
        : data_(data), user_(data.UserID()), file_(data.FileID()), wereOpen_(data.tblUser.Active()) {
        data_.CloseTables();
    }
    // Must be called on the failure path too, since nothing calls it on destruction. Does nothing
    // without a connection or when the tables were closed at the start. An empty key skips its
    // Locate, so that table stays on the row where Open left it.
    void Reopen() {
        if (!data_.Connected() || !wereOpen_) return;
        data_.tblUser.Open();
        if (!user_.empty()) data_.tblUser.Locate(UserFields::UserID, db::Variant(user_), {});
        data_.tblFile.Open();
        if (!file_.empty()) data_.tblFile.Locate(FileFields::FileID, db::Variant(file_), {});
        data_.tblDue.Open();
        data_.tblReoccur.Open();
    }
    bool WereOpen() const { return wereOpen_; }

private:
    TRegisterData& data_;
    std::string user_, file_;
    bool wereOpen_;
};

// The caller owns the window: resetting or destroying the pointer closes it. Callbacks made by
// ProgressOf point into it.
std::unique_ptr<TfrmProgress> ShowProgress(IRegisterHost& host, const std::string& status) {
    auto progress = std::make_unique<TfrmProgress>(host.Window());
    progress->show();
    progress->Advance(status, 0);
    return progress;
}

// The callback holds the window by reference and the text by copy, so it must not be called once
// the window is gone. The percentage is cut, not rounded: 99.9 shows as 99.
TPercentEvent ProgressOf(TfrmProgress& progress, const std::string& status) {
    return [&progress, status](double percent) { progress.Advance(status, static_cast<int>(percent)); };
}

// "/data/a.zip" gives "/data", "/a.zip" gives "/" and "a.zip" gives ".", so the result is never
// empty.
std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// The CREATE INDEX statements of the schema script.
std::vector<std::string> SchemaIndexStatements() {
    // The script is cut at each semicolon, with no regard for quotes, so an index statement must
    // not contain one inside a name or literal.
    std::vector<std::string> statements;
    const std::string script = SchemaScript("");
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find(';', start);
        // A last statement without a semicolon runs to the end of the script; start then passes
        // the size and the loop ends.
        if (end == std::string::npos) end = script.size();
        std::string statement = script.substr(start, end - start);
        start = end + 1;
        const size_t first = statement.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        // Leading blanks and line breaks go first because the prefixes are tested at position 0.
        // The test is exact in case and spacing, so an index statement written with another
        // beginning is left out of the repair.
        statement.erase(0, first);
        if (statement.rfind("CREATE INDEX ", 0) == 0 || statement.rfind("CREATE NOCASE INDEX ", 0) == 0)
            statements.push_back(statement);
    }
    return statements;
}

void WriteBackupFolder(ui::TIniFile& store, const std::string& archiveName) {
    store.WriteString("General", "Backup", FolderOf(archiveName));
}

}  // namespace

bool BackupDatabaseCommand(IRegisterHost& host, ui::TIniFile& store, const TPlaces& places) {
    TTimerStopped timer(host);
    TRegisterData& data = host.Data();
    const std::string folder = ReadBackupFolder(store, places);
    ui::TSaveDialog dialog;
    dialog.Title = "Backup Penwick Data To File";
    dialog.DefaultExt = "zip";
    dialog.Filter = kZipFilter;
    dialog.OverwritePrompt = true;
    dialog.PathMustExist = true;
    dialog.InitialDir = folder;
    dialog.FileName = BackupArchiveName(folder, rtl::Date());
    if (!dialog.Execute()) return false;

    auto progress = ShowProgress(host, "Backing Up Database");
    // Set aside only after the dialog was confirmed, so cancelling leaves the open tables
    // untouched.
    TTablesAside tables(data);
    try {
        WriteBackup(data.PWDB.Directory(), dialog.FileName, ProgressOf(*progress, "Backing Up Database"));
    } catch (const std::exception& e) {
        // The progress window goes and the tables come back before the new error leaves, so the
        // caller shows it over a working register.
        progress.reset();
        tables.Reopen();
        throw rtl::Exception("The database was not backed up to \"" + dialog.FileName + "\": " + e.what());
    }
    // The folder is remembered only after a successful backup; a failed one leaves the earlier
    // setting.
    WriteBackupFolder(store, dialog.FileName);
    tables.Reopen();
    progress.reset();
    ui::ShowMessage("The database was backed up to \"" + dialog.FileName + "\".");
    return true;
}

std::string AutomaticBackup(IRegisterHost& host, ui::TIniFile& store, const TPlaces& places) {
    TRegisterData& data = host.Data();
    const std::string folder = ReadBackupFolder(store, places);
    // No dialog has checked the folder here, so it is created when it does not exist yet.
    os::ForceFolders(folder);
    const std::string name = BackupArchiveName(folder, rtl::Date());
    auto progress = ShowProgress(host, "Automatic Database Backup");
    // Nothing here opens the tables again, neither on success nor when the error is raised.
    data.CloseTables();
    try {
        WriteBackup(data.PWDB.Directory(), name, ProgressOf(*progress, "Automatic Database Backup"));
    } catch (const std::exception& e) {
        throw rtl::Exception("The automatic backup to \"" + name + "\" was not made: " + e.what());
    }
    WriteBackupFolder(store, name);
    return name;
}

bool RestoreDatabaseCommand(IRegisterHost& host, const std::function<void()>& reload) {
    TTimerStopped timer(host);
    TRegisterData& data = host.Data();
    if (ui::MessageDlg(RestoreQuestion, ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return false;
    ui::TOpenDialog dialog;
    dialog.Title = "Restore Database From File";
    dialog.DefaultExt = "zip";
    dialog.FileName = "*.zip";
    dialog.Filter = kZipFilter;
    dialog.FileMustExist = true;
    if (!dialog.Execute()) return false;

    // Read while still connected, before Disconnect below.
    const std::string dataFolder = data.PWDB.Directory();
    auto progress = ShowProgress(host, "Restoring Database");
    TPreparedRestore prepared;
    try {
        // All that can be refused happens in this step, while the database is still connected and
        // its folder untouched. Returning false from the catch therefore needs no reload.
        prepared = PrepareRestore(dialog.FileName, dataFolder, *quarry::DefaultSession(), ProgressOf(*progress, "Restoring Database"),
                                  [](std::string& password, bool wrong) {
                                      return ui::Dialogs().PasswordQuery("Restore Database From File",
                                                                         RestorePasswordPrompt(wrong), password, 255);
                                  });
    } catch (const ERestoreRefused& e) {
        progress.reset();
        ui::MessageDlg("The database was not restored; it is as it was. " + e.Message(), ui::mtError, ui::Btn(ui::mbOK));
        return false;
    }

    QWidget* window = host.Window();
    // Hidden while there is no connection behind it. The guard shows it again after reload has
    // run, or when an error passes through, and before the timer restarts.
    if (window) window->hide();
    rtl::TFinally showAgain{[window] {
        if (window) window->show();
    }};
    data.Disconnect();
    // A failed swap is kept as text instead of leaving the function, because the connection is
    // already closed and reload must run in both cases.
    std::string failure;
    try {
        CompleteRestore(prepared);
    } catch (const ERestoreSwapFailed& e) {
        failure = e.Message();
    }
    progress.reset();
    if (failure.empty()) ui::ShowMessage(RestoreFinished);
    else ui::MessageDlg("The database was not restored. " + failure, ui::mtError, ui::Btn(ui::mbOK));
    reload();
    return failure.empty();
}

bool RepairDatabaseCommand(IRegisterHost& host, const TRepairPlace& place) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Declared first, so it runs last: the tables are put back, then the timer starts, and only
    // then the normal cursor returns.
    rtl::TFinally cursor{[] { QApplication::restoreOverrideCursor(); }};
    TTimerStopped timer(host);
    TRegisterData& data = host.Data();
    if (!data.Connected()) {
        if (!os::FolderExists(place.DataFolder)) {
            ui::MessageDlg(DatabaseMissing + place.DataFolder, ui::mtError, ui::Btn(ui::mbOK));
            return false;
        }
        // Connecting opens no tables, so on this path WereOpen is false and both the tables and
        // the register query stay closed for Load.
        data.Connect(place.DataFolder, place.TablePassword, place.PrivateFolder);
    }
    quarry::TQuarryQuery* query = host.RegisterQuery();
    // The host may have no register query yet. When there is one, it is closed before the tables,
    // and its controls stay disabled until putBack enables them.
    if (query) {
        query->Close();
        query->DisableControls();
    }
    TTablesAside tables(data);
    // Before Load (the "-r" switch) the file table that gives the register
    // its file is not open: the register opens with the tables, by Load.
    rtl::TFinally putBack{[&] {
        tables.Reopen();
        if (query) {
            query->EnableControls();
            if (tables.WereOpen()) query->Open();
        }
    }};
    {
        // The inner block closes the progress window before the statements below run.
        auto progress = ShowProgress(host, "Repairing Database");
        RepairTables(data.PWDB, [&progress](int position) {
            progress->Advance("Repairing " + std::to_string(position) + "%", position);
        });
    }
    for (const char* statement : {"ALTER TABLE \"file\"\nADD IF NOT EXISTS Balance MONEY",
                                  "ALTER TABLE \"user\"\nADD IF NOT EXISTS FileID VARCHAR(8)"}) {
        try {
            // Each statement has its own try, so one that fails does not keep the other from
            // running or make the repair fail.
            ExecSql(data.PWDB, statement);
        } catch (const std::exception&) {
        }
    }
    // A table whose index file was lost comes back with its primary index
    // only: the schema's secondary indexes are made again (an index that is
    // there refuses, and that is all).
    for (const std::string& statement : SchemaIndexStatements()) {
        try {
            ExecSql(data.PWDB, statement);
        } catch (const std::exception&) {
        }
    }
    return true;
}

}  // namespace penwick

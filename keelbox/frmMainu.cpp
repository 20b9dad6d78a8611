/*
 * Runs the maintenance commands of the window on one data folder: backup, restore from a zip file
 * or from an older volume set, repair and copy. FormCreate must run before any command: it opens
 * the session, takes the lock on the data folder and settles a restore that was interrupted.
 * Button clicks pass through one wrapper in ConnectSignals that keeps commands from overlapping
 * while events are processed. Restore and copy gather the new tables in a TTableStaging and change
 * the data folder's tables in its Complete, whereas repair works on the tables in place.
 * RegisterClosed stands before each of these changes and refuses while the register uses the
 * folder.
 */
#include "keelbox/frmMainu.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "app/rules/DataBackup.h"
#include "app/rules/Places.h"
#include "app/rules/TablePassword.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "engine/components/QuarryTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "keelbox/MaintenanceRules.h"
#include "keelbox/TableStaging.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Processes.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"
#include "platform/ui/Application.h"
#include "platform/ui/QtText.h"
#include "platform/ui/Screen.h"

namespace keelbox {

namespace {

constexpr int32_t kListAttributes = 47;  // read-only, hidden, system, volume, archive
constexpr uint16_t kReadMode = 64;       // read access, no sharing restriction

// The root "/" keeps its slash; "/data//" becomes "/data".
std::string WithoutDelimiter(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The slash stays on: "/b/x.zip" gives "/b/", and a bare file name gives "./".
std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return "./";
    return file.substr(0, slash + 1);
}

// The hourglass while a command runs; the cursor found is back afterwards.
class THourglass {
public:
    // The old cursor is read before the new one is set, so hourglasses inside each other unwind in
    // the right order.
    THourglass() : old_(ui::Screen().Cursor()) { ui::Screen().SetCursor(ui::crHourGlass); }
    ~THourglass() { ui::Screen().SetCursor(old_); }

private:
    ui::TCursor old_;
};

void ErrorBox(const std::string& text) {
    ui::MessageDlg(text, ui::mtError, ui::Btn(ui::mbOK));
}

std::string NotRestored(const std::string& reason) {
    return "The data was not restored; the data folder is as it was. " + reason;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(name);
    // 78 wide: the captions fit with a margin in the desktop's sans font too.
    button->setGeometry(left, top, 78, 25);
    // In a Qt dialog an auto-default button takes over the Enter key when it gets the focus.
    // Switched off here, it leaves btnExit as the one default button.
    button->setAutoDefault(false);
    return button;
}

// Unpacks the two 16-bit DOS fields: the year counts from 1980 and seconds are stored in steps of
// two. The time 0x6C85 gives hour 13, minute 36 and 5 * 2 = 10 seconds. A date that does not exist
// gives an empty text, a bad time gives midnight.
std::string DosStamp(uint16_t date, uint16_t time) {
    rtl::TDateTime day, clock;
    if (!rtl::TryEncodeDate(1980 + (date >> 9), (date >> 5) & 15, date & 31, day)) return "";
    if (!rtl::TryEncodeTime(time >> 11, (time >> 5) & 63, (time & 31) * 2, 0, clock)) clock = 0;
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    return rtl::DateToStr(day, settings) + " " + rtl::TimeToStr(clock, settings);
}

}  // namespace

// ini_ is made from setup_.Places and not from the parameter, which has been moved from by then;
// setup_ must therefore stay declared before ini_ in the class.
TfrmMain::TfrmMain(TMaintenanceSetup setup, QWidget* parent)
    : ui::TForm(parent), setup_(std::move(setup)), ini_(OpenKeelboxIni(setup_.Places)) {
    BuildControls();
    ConnectSignals();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::BuildControls() {
    setObjectName("frmMain");
    setWindowTitle("Keelbox");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    Position = ui::poScreenCenter;
    QFont font(QStringLiteral("MS Sans Serif"));
    // Set in pixels like the controls' geometry, so that the text does not outgrow the fixed
    // button sizes on a screen with another point size.
    font.setPixelSize(11);
    setFont(font);

    btnBackup = MakeButton(this, "btnBackup", "Backup Data", 8, 16);
    btnRestore = MakeButton(this, "btnRestore", "Restore Data", 90, 16);
    btnRestore001 = MakeButton(this, "btnRestore001", "Restore 001", 172, 16);
    btnRepair = MakeButton(this, "btnRepair", "Repair Data", 254, 16);
    btnCopy = MakeButton(this, "btnCopy", "Copy Data", 336, 16);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 56, 401, 25);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    QPalette bar = ProgressBar1->palette();
    bar.setColor(QPalette::Base, palette().color(QPalette::Base));
    ProgressBar1->setPalette(bar);

    btnExit = MakeButton(this, "btnExit", "Exit", 8, 96);
    btnExit->setDefault(true);
    btnAbout = MakeButton(this, "btnAbout", "About", 90, 96);

    // The archive listing is kept out of sight.
    ListView = new QTreeWidget(this);
    ListView->setObjectName("ListView");
    ListView->setGeometry(344, 56, 0, 0);
    ListView->setVisible(false);
    ListView->setRootIsDecorated(false);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(11);
    ListView->setFont(arial);
    ListView->setHeaderLabels({"Name", "Type", "Modified", "Size", "Ratio", "Packed", "Path"});
    // -1 leaves the Ratio column at its default width. Columns 3 to 5 hold numbers and are aligned
    // to the right.
    const int widths[] = {150, 100, 125, 80, -1, 60, 200};
    for (int column = 0; column < 7; ++column) {
        if (widths[column] > 0) ListView->setColumnWidth(column, widths[column]);
        if (column >= 3 && column <= 5) ListView->headerItem()->setTextAlignment(column, Qt::AlignRight);
    }
    ListView->setSortingEnabled(true);
    ListView->sortByColumn(0, Qt::AscendingOrder);

    setTabOrder(btnExit, btnBackup);
    setTabOrder(btnBackup, btnRestore);
    setTabOrder(btnRestore, btnRestore001);
    setTabOrder(btnRestore001, btnRepair);
    setTabOrder(btnRepair, btnCopy);
    setTabOrder(btnCopy, btnAbout);
    btnExit->setFocus();

    SetBounds(0, 0, 419, 140);
    SetFixedBorder(true);

    FolderDialog1.Title = "Browse For Folder";
    // The old backup is unpacked into a fresh staging folder, so there is nothing there to spare.
    // Without the stored paths the files land directly in that folder, where TakeTableFiles looks
    // for bare table files.
    BackupFile1.SetRestoreMode(rmAll);
    BackupFile1.SetRestoreFullPath(false);

    Archiver.SetCompressionLevel(archive::clFastest);
    Archiver.SetCompressionMode(1);
    Archiver.SetSpanningMode(archive::smNone);
    Archiver.Options.StorePath = archive::spNoPath;
    Archiver.Options.OverwriteMode = archive::omPrompt;
    Archiver.Options.FlushBuffers = true;
    Archiver.Options.OEMFileNames = true;
    Archiver.Zip64Mode = archive::zmAuto;
    Archiver.UnicodeFilenames = true;
    Archiver.EncryptionMethod = archive::caPkzipClassic;
    Archiver.ExtractCorruptedFiles = false;
}

void TfrmMain::ConnectSignals() {
    const auto bind = [this](QPushButton* button, void (TfrmMain::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            // The commands process events while they work, so a click can arrive in the middle of
            // one. The flag drops it; it covers About and Exit too, whose buttons stay enabled.
            if (running_) return;
            running_ = true;
            // The command buttons show that they wait while a command runs.
            QPushButton* commands[] = {btnBackup, btnRestore, btnRestore001, btnRepair, btnCopy};
            for (QPushButton* command : commands) command->setEnabled(false);
            // Runs on each way out of the handler, an exception included; without it the buttons
            // would stay disabled and later clicks would be dropped.
            rtl::TFinally done{[this, commands] {
                for (QPushButton* command : commands) command->setEnabled(true);
                running_ = false;
            }};
            ui::Guard([this, handler] { (this->*handler)(); });
        });
    };
    bind(btnBackup, &TfrmMain::btnBackupClick);
    bind(btnRestore, &TfrmMain::btnRestoreClick);
    bind(btnRestore001, &TfrmMain::btnRestore001Click);
    bind(btnRepair, &TfrmMain::btnRepairClick);
    bind(btnCopy, &TfrmMain::btnCopyClick);
    bind(btnAbout, &TfrmMain::btnAboutClick);
    bind(btnExit, &TfrmMain::btnExitClick);
    Archiver.OnOverallProgress = [this](archive::TSCBaseArchiver&, double progress, archive::TSCProcessOperation,
                                        archive::TSCProgressPhase, bool&) { ArchiverOverallProgress(progress); };
    // No OnError or OnNeedDisk handler is set here, so the reader's errors and its requests for
    // the next disk reach the user through these boxes. Without the second one each disk request
    // would count as cancelled.
    BackupFile1.SetUi(TBackupUi{ErrorBox,
                                [](const std::string& text) {
                                    return ui::MessageDlg(text, ui::mtInformation, ui::mbOK | ui::mbCancel) ==
                                           ui::mrOk;
                                },
                                [] { ui::Application().ProcessMessages(); }});
    // The Continue argument is left alone: progress does not stop a restore, but Cancel in the
    // disk box does.
    BackupFile1.OnProgress = [this](TBackupFile&, const std::string&, int percent, bool&) {
        ArchiverOverallProgress(percent);
    };
}

// Gives one line of text for each register process that counts as using the data folder, and an
// empty string when there is none. FormCreate shows it as a warning, RegisterClosed refuses on it.
std::string TfrmMain::RegisterUse() {
    // A register holds its data folder's lock file open: one that holds
    // another folder's is left alone; one whose folder cannot be told counts.
    os::TFileStat ours;
    const bool known = os::FileSystem().Stat(WithoutDelimiter(DataFolder()), ours, true);
    const std::string lockName = "/" + quarry::CurrentDataEngine()->LockFileName();
    std::string use;
    for (const os::TRunningProcess& process : os::UserProcessesRunning(setup_.RegisterProgram)) {
        std::string folder;
        for (const std::string& open : process.OpenFiles)
            if (open.size() > lockName.size() && open.ends_with(lockName)) {
                // The lock file's name is cut off but the slash before it is kept: with the lock
                // name "/x.lck", "/d/tables/x.lck" gives 15 - 6 + 1 = 10 characters, "/d/tables/".
                folder = open.substr(0, open.size() - lockName.size() + 1);
                break;
            }
        os::TFileStat theirs;
        // A process is passed over when both folders could be looked up and differ in device or
        // inode. Every doubt, such as a failed lookup, counts as use.
        if (!folder.empty() && known && os::FileSystem().Stat(WithoutDelimiter(folder), theirs, true) &&
            (theirs.Device != ours.Device || theirs.Inode != ours.Inode))
            continue;
        use += "\nProcess " + std::to_string(process.Pid) + ": " + process.Executable +
               (folder.empty() ? std::string() : ", data folder " + folder);
    }
    return use;
}

void TfrmMain::FormCreate() {
    session_ = quarry::DefaultSession();
    if (!setup_.Places.PrivateFolder.empty() && os::ForceFolders(WithoutDelimiter(setup_.Places.PrivateFolder)))
        session_->SetPrivateDir(setup_.Places.PrivateFolder);
    // The running check names the folders by the engine's lock file, which
    // the active session's engine knows.
    session_->Open();
    // Just a warning at this point; the check is made again before a command changes data, as the
    // register can be started or closed in between.
    const std::string use = RegisterUse();
    if (!use.empty()) ui::ShowMessage(RunningWarning() + "\n" + use);
    session_->AddPassword(setup_.TablePassword);
    // Tables of another installation (a backup brought from another machine)
    // do not open with this one's password: the user is asked for theirs, as
    // the register asks, once per command.
    session_->OnPassword = [this](quarry::TQuarrySession* sender, bool& continueOn) {
        // The answer is set to no first, so that each early return below ends the asking.
        continueOn = false;
        if (passwordAsked_) return;
        passwordAsked_ = true;
        std::string value;
        if (!ui::Dialogs().PasswordQuery("Table Password",
                                         "The tables of this backup do not open with this installation's "
                                         "password. Password of the tables:",
                                         value, 255) ||
            value.empty())
            return;
        // The session gets the password at once, so the tables can be tried with it.
        // askedTablePassword_ remembers it for KeepAskedTablePassword, which makes it the
        // installation's own after a restore has succeeded.
        sender->AddPassword(value);
        askedTablePassword_ = value;
        continueOn = true;
    };
    // Must come before the recovery below: another Keelbox that holds the folder may be in the
    // middle of exchanging tables, and recovering then would interfere with its run.
    if (!TakeDataFolder()) {
        ErrorBox(AnotherKeelboxText());
        ui::Application().Terminate();
        return;
    }
    // A restore or copy of an earlier run that was killed is finished or undone.
    penwick::RecoverInterruptedRestore(DataFolder());
}

std::string TfrmMain::AnotherKeelboxText() const {
    return "Keelbox is already running for the data folder " + DataFolder() +
           "; close it first. The command buttons of this one do nothing.";
}

// False means that another process holds the lock. True does not by itself mean that this one has
// it: folderLock_ is set only when the lock was taken, and RegisterClosed looks at that again.
bool TfrmMain::TakeDataFolder() {
    if (setup_.Places.PrivateFolder.empty()) return true;
    // One lock file per data folder, in this user's private folder: its lock
    // goes with the process that holds it.
    // A folder that exists is known by its device and inode, so that every
    // spelling of it (through a link, with "..") takes the same lock; one yet
    // to be made by its name.
    std::string key;
    // Two 64-bit numbers in hex with a dash and the closing zero need 16 + 1 + 16 + 1 = 34
    // characters.
    char hash[48];
    os::TFileStat folder;
    if (os::FileSystem().Stat(WithoutDelimiter(DataFolder()), folder, true) && folder.Kind == os::TFileKind::Folder) {
        key = "folder";
        // Device 0x801 and inode 0x1f give the file name "keelbox-folder-801-1f.lock".
        std::snprintf(hash, sizeof hash, "%llx-%llx", static_cast<unsigned long long>(folder.Device),
                      static_cast<unsigned long long>(folder.Inode));
    } else {
        // Characters that are not letters or digits become "_", and the last 80 characters are
        // kept. "/a b/" and "/a_b/" both end up as "_a_b_", so a hash of the unchanged name is
        // added to tell them apart.
        for (char c : DataFolder()) key += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        if (key.size() > 80) key = key.substr(key.size() - 80);
        std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(DataFolder()));
    }
    const std::string name = penwick::WithDelimiter(setup_.Places.PrivateFolder) + "keelbox-" + key + "-" + hash + ".lock";
    os::TOpenMode mode;
    mode.Access = os::TAccess::ReadWrite;
    mode.Disposition = os::TDisposition::CreateOrOpen;
    mode.NoFollow = true;
    mode.Mode = 0600;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(name, mode);
    if (!file) return true;  // no private folder to lock in: nothing to share either
    if (!file->Lock(os::TLockKind::Exclusive, 0, 1)) return false;
    // The open file moves into the form because the lock goes when the file is closed; left in the
    // local variable, it would be lost on return.
    folderLock_ = std::move(file);
    return true;
}

// Prefers the folder stored by the last backup or zip restore. If that folder is gone, for example
// on a medium no longer there, the installation's backup folder is made if need be and used.
std::string TfrmMain::BackupStartFolder() {
    const std::string stored = Ini().ReadString("General", "Backup", "");
    if (!stored.empty() && os::FolderExists(WithoutDelimiter(stored))) return stored;
    os::ForceFolders(WithoutDelimiter(setup_.Places.BackupFolder));
    return WithoutDelimiter(setup_.Places.BackupFolder);
}

// A data folder that does not exist gives an empty list before any database is opened. The names
// come sorted, which is also the order in which btnRepairClick works through them.
std::vector<std::string> TfrmMain::DataTableNames() {
    if (!os::FolderExists(WithoutDelimiter(DataFolder()))) return {};
    quarry::TQuarryDatabase database;
    database.SetSessionName(session_->SessionName());
    database.SetDatabaseName("KeelboxData");
    database.SetDirectory(DataFolder());
    rtl::TStringList names;
    names.SetSorted(true);
    database.Open();
    session_->GetTableNames(database.DatabaseName(), names);
    database.Close();
    std::vector<std::string> result;
    for (int i = 0; i < names.Count(); ++i) result.push_back(names[i]);
    return result;
}

// Does more than check: when there are no tables it shows the error and asks the application to
// end, so a caller must return at once on false.
bool TfrmMain::CheckMissingTables() {
    if (!DataTableNames().empty()) return true;
    ErrorBox(MissingTablesText(DataFolder()));
    ui::Application().Terminate();
    return false;
}

// To be called just before the data folder is worked on. The first test catches a Keelbox that has
// a private folder but holds no lock, the second a register that was started after FormCreate.
bool TfrmMain::RegisterClosed() {
    if (!folderLock_ && !setup_.Places.PrivateFolder.empty()) {
        ErrorBox(AnotherKeelboxText());
        return false;
    }
    const std::string use = RegisterUse();
    if (use.empty()) return true;
    ErrorBox("It appears that Penwick is also running.\n\nClose Penwick before restoring, repairing or copying "
             "data; the data folder was not changed.\n" + use);
    return false;
}

// A folder that is already there keeps its own permissions; a new one is made for its owner alone
// (0700).
void TfrmMain::MakeDataFolder() {
    const std::string folder = WithoutDelimiter(DataFolder());
    if (os::FolderExists(folder)) return;
    if (!os::FileSystem().MakeFolder(folder, 0700))
        throw rtl::Exception("The data folder \"" + DataFolder() + "\" cannot be made.");
}

void TfrmMain::btnBackupClick() {
    rtl::TFinally reset{[this] { ProgressBar1->setValue(0); }};
    {
        THourglass hourglass;
        if (!CheckMissingTables()) return;
    }
    FolderDialog1.Directory = BackupStartFolder();
    if (!FolderDialog1.Execute()) return;
    const std::string name = KeelboxBackupName(FolderDialog1.Directory, rtl::Date());

    THourglass hourglass;
    // Runs when the method is left, by an exception from WriteBackup too. The listing is then
    // refreshed if the file exists, and the chosen folder is remembered as the next start folder
    // either way.
    rtl::TFinally after{[this, &name] {
        ClearArchiveList();
        if (os::FileExists(name)) {
            Archiver.FileName = name;
            ui::Guard([this] { RefreshArchiveList(); });
        }
        Ini().WriteString("General", "Backup", FolderDialog1.Directory);
    }};
    penwick::WriteBackup(DataFolder(), name, [this](double percent) { ArchiverOverallProgress(percent); });
    ui::ShowMessage("Finished backing up " + name);
}

void TfrmMain::KeepAskedTablePassword() {
    // The restored tables carry the other installation's password: it is
    // this installation's from now on, for the register too.
    if (askedTablePassword_.empty()) return;
    // The install file is written first: if that throws, setup_ and the asked password stay as
    // they were. Called after Complete, so a restore that fails does not change the installation's
    // password.
    if (!setup_.InstallFile.empty()) penwick::KeepTablePassword(setup_.InstallFile, askedTablePassword_);
    setup_.TablePassword = askedTablePassword_;
    askedTablePassword_.clear();
}

void TfrmMain::btnRestoreClick() {
    rtl::TFinally reset{[this] {
        ProgressBar1->setValue(0);
        // Cleared on each way out, so that the next restore can ask for a password again and does
        // not inherit one typed for this backup.
        passwordAsked_ = false;
        askedTablePassword_.clear();
    }};
    if (ui::MessageDlg(RestoreQuestion, ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    ui::TOpenDialog dialog;
    dialog.InitialDir = BackupStartFolder();
    dialog.Filter = "Zip files|*.zip|All files|*.*";
    dialog.AllowMultiSelect = true;
    if (!dialog.Execute()) return;
    const std::string file = dialog.Files.empty() ? dialog.FileName : dialog.Files.front();
    if (!os::FileExists(file)) return;

    ui::Application().ProcessMessages();
    // Asked before the data folder is made, so that a refusal changes nothing on the disk.
    if (!RegisterClosed()) return;
    MakeDataFolder();
    std::unique_ptr<TTableStaging> staging;
    try {
        // PrepareRestore unpacks the backup and verifies its tables, so this command goes on
        // without the Verify call that the other two make. The object sits in a unique_ptr because
        // it is made inside the try block and used after it.
        staging = std::make_unique<TTableStaging>(penwick::PrepareRestore(
            file, DataFolder(), *session_, [this](double percent) { ArchiverOverallProgress(percent); },
            [](std::string& password, bool wrong) {
                return ui::Dialogs().PasswordQuery("Keelbox", penwick::RestorePasswordPrompt(wrong), password, 255);
            }));
    } catch (const penwick::ERestoreRefused& e) {
        ErrorBox(NotRestored(e.Message()));
        return;
    }

    // An existing table is replaced only as the user answers, all its files together.
    archive::TSCOverwriteMode mode = archive::omPrompt;
    // Goes through the tables already in the data folder; a table that exists in the backup alone
    // goes in without a question. The staged names are read anew each round, as DropTable changes
    // them.
    for (const TTableFiles& existing : TableFilesIn(DataFolder())) {
        const auto staged = staging->Tables();
        if (std::find(staged.begin(), staged.end(), existing.Table) == staged.end()) continue;
        if (mode == archive::omPrompt) {
            const std::string shown = existing.Files.front();
            const ui::TModalResult answer = ui::MessageDlg(
                "Overwrite file \"" + DataFolder() + shown + "\" with \"" + shown + "\" (with its index and BLOB files)",
                ui::mtConfirmation, ui::mbYes | ui::mbNo | ui::mbNoToAll | ui::mbYesToAll);
            // Yes to All settles this table and the later ones as replaced, No to All as kept. A
            // plain No, or a box closed without an answer, falls through to DropTable for this
            // table alone, and the next one is asked about.
            if (answer == ui::mrYesToAll) mode = archive::omAlways;
            if (answer == ui::mrNoToAll) mode = archive::omNever;
            if (answer == ui::mrYes || answer == ui::mrYesToAll) continue;
        } else if (mode == archive::omAlways) {
            continue;
        }
        staging->DropTable(existing.Table);
    }
    if (staging->Tables().empty()) {
        ui::ShowMessage("Nothing was restored: every table of the backup was kept as it is in " + DataFolder() + ".");
        return;
    }
    try {
        // Checked again directly before the swap, since the user's answers may have taken a long
        // time and another program can have opened a table meanwhile.
        staging->CheckDataFolderFree(*session_);
        staging->Complete();
    } catch (const penwick::ERestoreRefused& e) {
        ErrorBox(NotRestored(e.Message()));
        return;
    } catch (const penwick::ERestoreSwapFailed& e) {
        // Unlike NotRestored, this text makes no promise about the state of the data folder,
        // because the failure came during the swap.
        ErrorBox("The data was not restored. " + e.Message());
        return;
    }
    // The tables are in place: a listing or a settings file that fails is
    // told on its own and does not hide that the restore is done.
    ClearArchiveList();
    Archiver.FileName = file;
    ui::Guard([this] { RefreshArchiveList(); });
    ui::Guard([this, &file] { Ini().WriteString("General", "Backup", FolderOf(file)); });
    ui::Guard([this] { KeepAskedTablePassword(); });
    ui::ShowMessage("Finished restoring to " + DataFolder());
}

void TfrmMain::btnRestore001Click() {
    rtl::TFinally reset{[this] { ProgressBar1->setValue(0); }};
    if (ui::MessageDlg(RestoreQuestion, ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    MakeDataFolder();
    ui::TOpenDialog dialog;
    dialog.Title = "Restore Database From File";
    dialog.DefaultExt = ".001";
    dialog.FileName = "*.001";
    dialog.Filter = "Backup files (*.001)|*.001|Backup files (*.bak)|*.bak";
    dialog.FileMustExist = true;
    if (!dialog.Execute()) return;
    const std::string file = dialog.Files.empty() ? dialog.FileName : dialog.Files.front();
    if (!RegisterClosed()) return;

    // The reader writes into the staging folder, so a set of volumes that breaks off halfway does
    // not touch the data folder. The destructor removes the partial files on each early return and
    // when the reader throws.
    TTableStaging staging(DataFolder());
    if (!BackupFile1.RestoreBackup(file, staging.Folder())) {
        // The reader has said what went wrong, or the user cancelled a disk.
        ErrorBox(NotRestored(""));
        return;
    }
    try {
        // The order matters: TakeTableFiles turns the files the reader wrote into staged tables,
        // and Verify then checks those. An empty backup is thrown as a refusal so that it ends in
        // the same message as the others.
        if (staging.TakeTableFiles().empty()) throw penwick::ERestoreRefused("The backup holds no tables.");
        staging.Verify(*session_);
        staging.CheckDataFolderFree(*session_);
        staging.Complete();
    } catch (const penwick::ERestoreRefused& e) {
        ErrorBox(NotRestored(e.Message()));
        return;
    } catch (const penwick::ERestoreSwapFailed& e) {
        ErrorBox("The data was not restored. " + e.Message());
        return;
    }
    ui::ShowMessage("Finished restoring to " + DataFolder());
}

namespace {

// Changes ASCII letters alone, whatever the locale, so the bytes of longer UTF-8 characters stay
// whole.
std::string LowerText(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The files of the data folder whose names begin with the table's name and a
// dot, with their times of change.
std::map<std::string, int64_t> FilesOfTable(const std::string& folder, const std::string& table) {
    std::map<std::string, int64_t> files;
    std::vector<os::TFolderEntry> entries;
    if (!os::FileSystem().ListFolder(WithoutDelimiter(folder), entries)) return files;
    // The dot keeps a table apart from others that begin alike: "orders." does not match
    // "orders2.x".
    const std::string stem = LowerText(table) + ".";
    // The stamp joins the time and the size, seconds * 1000000000 + bytes, so that a file
    // rewritten within the same second still shows when its size changed. 10 bytes changed at
    // second 5 give 5000000010.
    for (const os::TFolderEntry& entry : entries)
        if (entry.Stat.Kind == os::TFileKind::Regular && LowerText(entry.Name).starts_with(stem))
            files[entry.Name] = entry.Stat.ModifiedSeconds * 1000000000 + entry.Stat.Size;
    return files;
}

}  // namespace

// Works in steps that each use their own cursor: read the old record count, repair with the
// indexes rebuilt, optimize the table by each index, and count again. Exceptions go to the caller,
// which reports the table as failed.
TfrmMain::TRepairReport TfrmMain::RepairOneTable(const std::string& name) {
    TRepairReport report;
    // Taken before the repair, since the list at the end shows by comparison which files the
    // repair added or changed.
    const std::map<std::string, int64_t> before = FilesOfTable(DataFolder(), name);
    quarry::TQuarryDatabase database;
    database.SetSessionName(session_->SessionName());
    database.SetDatabaseName("KeelboxRepair");
    database.SetDirectory(DataFolder());
    database.Open();
    {
        quarry::TDataCursor cursor(*database.Handle());
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        try {
            report.Before = cursor.ClosedDataHeader().RecordCount;
        } catch (const std::exception&) {
            // a header that does not read says nothing about the records
        }
        quarry::TDataCursor::TRepairOptions options;
        // Rebuilds the indexes even when the table itself shows no damage.
        options.ForceIndexRebuild = true;
        report.Damaged = !cursor.RepairTable(options);
    }
    quarry::TQuarryTable table;
    table.SetSessionName(session_->SessionName());
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName(name);
    table.SetExclusive(true);
    rtl::TStringList indexes;
    table.GetIndexNames(indexes);
    for (int k = 0; k < indexes.Count(); ++k) {
        quarry::TDataCursor cursor(*database.Handle());
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.OptimizeTable(indexes[k], true, false);
    }
    {
        quarry::TDataCursor cursor(*database.Handle());
        cursor.SetTableName(name);
        cursor.OpenCursor();
        report.After = cursor.TotalRecordCount();
        cursor.CloseCursor();
    }
    // What the repair kept of the old files, beside the table's own.
    for (const auto& [file, stamp] : FilesOfTable(DataFolder(), name)) {
        // A table file with a single dot in its name is the table's own and is not reported. Names
        // with a second dot, or of another kind, go on to the comparison.
        if (penwick::IsTableFileName(file) && LowerText(file).starts_with(LowerText(name) + ".") &&
            file.find('.') == file.rfind('.'))
            continue;
        // Only files that are new or differ from the first listing are reported; what an earlier
        // repair left behind is not told again.
        const auto earlier = before.find(file);
        if (earlier == before.end() || earlier->second != stamp) report.OldFiles.push_back(file);
    }
    return report;
}

void TfrmMain::btnRepairClick() {
    if (!RegisterClosed()) return;
    THourglass hourglass;
    rtl::TFinally reset{[this] { ProgressBar1->setValue(0); }};
    const std::vector<std::string> names = DataTableNames();
    // CheckMissingTables is called for its message and for ending the program. Returning here also
    // keeps the division below from a zero count.
    if (names.empty()) {
        CheckMissingTables();
        return;
    }
    // Kept as a fraction and rounded for display: with three tables the bar shows 33, 67 and 100.
    const double step = 100.0 / static_cast<double>(names.size());
    double done = 0;
    std::vector<std::string> failed;
    for (const std::string& name : names) {
        try {
            const TRepairReport report = RepairOneTable(name);
            // A table without damage, lost records or leftover files passes silently, so the user
            // sees a box just for the tables where something happened.
            if (report.Damaged || report.After < report.Before || !report.OldFiles.empty()) {
                // A table that needed mending is told with what it kept.
                std::string text = "The table \"" + name + "\" was repaired: " + std::to_string(report.After) +
                                   " records kept";
                if (report.Before > report.After)
                    text += ", " + std::to_string(report.Before - report.After) + " dropped";
                text += ".";
                if (!report.OldFiles.empty()) text += "\nIts old files are kept in " + DataFolder() + " as " +
                                                      QuotedList(report.OldFiles) + ".";
                ui::MessageDlg(text, ui::mtWarning, ui::Btn(ui::mbOK));
            }
            done += step;
            ProgressBar1->setValue(ProgressBar1->value() >= 100 ? 100 : static_cast<int>(std::lround(done)));
            ui::Application().ProcessMessages();
        } catch (const std::exception& e) {
            // Each table's failure is told, engine error or not, and the next one goes on.
            ui::ShowMessage(e.what());
            failed.push_back("\"" + name + "\"");
        }
    }
    // A table that failed did not add its step, so the bar is brought to its end here.
    ProgressBar1->setValue(100);
    // One failed table is enough to replace the closing success message by this list, though the
    // other tables have been repaired.
    if (!failed.empty()) {
        std::string list;
        for (const std::string& name : failed) list += (list.empty() ? "" : ", ") + name;
        const bool many = failed.size() > 1;
        ErrorBox("Repairing Data Files failed: the table" + std::string(many ? "s " : " ") + list +
                 " could not be repaired. Restore " + (many ? "them" : "it") + " from a backup.");
        return;
    }
    ui::MessageDlg(RepairFinished, ui::mtInformation, ui::Btn(ui::mbOK));
}

void TfrmMain::btnCopyClick() {
    rtl::TFinally reset{[this] { ProgressBar1->setValue(0); }};
    if (ui::MessageDlg(CopyQuestion(), ui::mtError, ui::mbOK | ui::mbCancel) != ui::mrOk) return;
    if (!FolderDialog1.Execute()) return;
    const std::string source = penwick::WithDelimiter(FolderDialog1.Directory);
    if (!RegisterClosed()) return;
    MakeDataFolder();

    os::TFileStat from, to;
    // Compared by device and inode, so the data folder is recognised when it was chosen through a
    // link or under another spelling.
    if (os::FileSystem().Stat(WithoutDelimiter(source), from, true) &&
        os::FileSystem().Stat(WithoutDelimiter(DataFolder()), to, true) && from.Device == to.Device &&
        from.Inode == to.Inode) {
        ErrorBox("The folder \"" + FolderDialog1.Directory + "\" is the data folder itself; nothing was copied.");
        return;
    }

    const std::vector<TTableFiles> tables = TableFilesIn(source);
    std::vector<std::string> existing;
    for (const TTableFiles& t : TableFilesIn(DataFolder())) existing.push_back(t.Table);
    size_t fileCount = 0, copied = 0;
    // Counts the files of all the source's tables, including those the user declines later, so the
    // bar can stop short of 100.
    for (const TTableFiles& t : tables) fileCount += t.Files.size();

    TTableStaging staging(DataFolder());
    bool replaceAll = false;
    for (const TTableFiles& table : tables) {
        if (!replaceAll && std::find(existing.begin(), existing.end(), table.Table) != existing.end()) {
            const ui::TModalResult answer = ui::MessageDlg("Replace " + QuotedList(table.Files) + "?",
                                                           ui::mtConfirmation,
                                                           ui::mbYes | ui::mbNo | ui::mbCancel | ui::mbYesToAll);
            // A declined table is not staged at all, so the data folder keeps its own;
            // btnRestoreClick has to drop it from the staging instead.
            if (answer == ui::mrNo) continue;
            if (answer == ui::mrYesToAll) replaceAll = true;
            // Cancel, or a closed box, gives up the whole copy. The tables already copied are in
            // the staging folder alone and go with its destructor.
            if (answer != ui::mrYes && answer != ui::mrYesToAll) {
                ErrorBox("Copying was cancelled; the data folder is as it was.");
                return;
            }
        }
        try {
            for (const std::string& file : table.Files) {
                staging.AddCopy(source + file, file);
                // The count goes up after each copied file: the third of 8 gives 300 / 8 = 37.
                ProgressBar1->setValue(static_cast<int>(++copied * 100 / std::max<size_t>(fileCount, 1)));
                ui::Application().ProcessMessages();
            }
        } catch (const penwick::ERestoreRefused& e) {
            ErrorBox("Nothing was copied; the data folder is as it was. " + e.Message());
            return;
        }
    }
    // Told apart from the next case: here the source had no tables, there the user declined each
    // of them.
    if (tables.empty()) {
        ErrorBox("The folder \"" + FolderDialog1.Directory + "\" holds no table files; nothing was copied.");
        return;
    }
    if (staging.Tables().empty()) {
        ui::ShowMessage("Nothing was copied: every table was kept as it is in " + DataFolder() + ".");
        return;
    }
    try {
        // The copies come straight from another folder, so they must open and verify before the
        // swap. A damaged source is refused here while the old tables are still in place.
        staging.Verify(*session_);
        staging.CheckDataFolderFree(*session_);
        staging.Complete();
    } catch (const penwick::ERestoreRefused& e) {
        ErrorBox("Nothing was copied; the data folder is as it was. " + e.Message());
        return;
    } catch (const penwick::ERestoreSwapFailed& e) {
        ErrorBox("The files were not copied. " + e.Message());
        return;
    }
    ui::ShowMessage(CopyFinished(FolderDialog1.Directory, DataFolder()));
}

void TfrmMain::btnAboutClick() {
    ui::MessageDlg(AboutText(), ui::mtInformation, ui::Btn(ui::mbOK));
}

void TfrmMain::btnExitClick() {
    Close();
}

// Shared by zip backup, zip restore and the volume reader. Events are processed first, which keeps
// the window alive during long work; button clicks that arrive are dropped by running_. A value of
// 100 empties the bar rather than filling it.
void TfrmMain::ArchiverOverallProgress(double progress) {
    ui::Application().ProcessMessages();
    ProgressBar1->setValue(progress >= 100 ? 0 : static_cast<int>(progress));
}

void TfrmMain::RefreshArchiveList() {
    ListView->setUpdatesEnabled(false);
    // With sorting on, Qt would move rows as their texts are set, so it is switched off until all
    // the rows are in.
    ListView->setSortingEnabled(false);
    ListView->clear();
    // Also runs when the archive does not open or a read throws; otherwise the list would stay
    // frozen and unsorted.
    rtl::TFinally endBatch{[this] {
        ListView->setSortingEnabled(true);
        ListView->setUpdatesEnabled(true);
    }};
    // Read access is enough for a listing, and works on read-only media.
    Archiver.OpenArchive(kReadMode);
    archive::TSCArchiveItem item;
    for (bool found = Archiver.FindFirst("*.*", item, kListAttributes); found; found = Archiver.FindNext(item)) {
        auto* row = new QTreeWidgetItem(ListView);
        row->setText(0, ui::Q(item.FileName));
        row->setText(2, ui::Q(DosStamp(item.LastModFileDate, item.LastModFileTime)));
        row->setText(3, ui::Q(GroupedNumber(item.UncompressedSize)));
        row->setText(4, ui::Q(std::to_string(std::lround(item.CompressionRate)) + "%"));
        row->setText(5, ui::Q(GroupedNumber(item.CompressedSize)));
        row->setText(6, ui::Q(item.StoredPath));
        for (int column = 3; column <= 5; ++column) row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        // Lets the window respond during a long listing; this too relies on running_ to keep other
        // commands out.
        ui::Application().ProcessMessages();
    }
    Archiver.CloseArchive();
    ListView->setFocus();
}

void TfrmMain::ClearArchiveList() {
    // A listing that broke off by an exception leaves the archive open, as it did not reach its
    // CloseArchive. It is closed here before the callers set a new file name.
    if (Archiver.Active()) Archiver.CloseArchive();
    ListView->clear();
}

}  // namespace keelbox

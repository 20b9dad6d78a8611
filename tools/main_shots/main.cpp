// main_shots <folder>: starts the register's main window on a scratch home in
// the folder with a register of 200 transactions of every kind (income,
// checks, voided checks, other expenses; cleared and not, selected, taxed)
// and writes main-1000x700.png and main-maximized.png, then one picture of
// each menu open (menu-*.png) and of each window a command opens
// (command-<name>.png; the window is cancelled after the picture), so that a
// person can look at what the window shows. Run under xvfb-run (or offscreen).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"
#include "app/main/frmMainu.h"
#include "platform/ui/Application.h"
#include "platform/ui/GuardedApplication.h"

namespace {

using namespace penwick;

// Handling one batch of events can post new ones, such as a layout that asks for a repaint, so a
// single pass may leave a window half drawn. The fixed count keeps the wait bounded even if
// something goes on posting events.
void Settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

// Does not show the widget itself: the caller must have it open. False means that the picture came
// out empty or the file could not be written, and main turns that into the exit code.
bool Save(QWidget& w, const std::string& file) {
    Settle();
    QPixmap shot = w.grab();
    return !shot.isNull() && shot.save(QString::fromStdString(file), "PNG");
}

// The key comes back already quoted as an SQL literal, so callers splice it into a statement
// without adding quotes.
std::string Id() { return SqlQuoted(NewID()); }

// Writes straight to the database with SQL and works on the current file of the data, so a file
// must be open. Tables and balances that are already loaded do not follow by themselves; main
// refreshes them after the call.
void FillRegister(TRegisterData& data) {
    quarry::TQuarryDatabase& db = data.PWDB;
    const std::string file = SqlQuoted(data.FileID());
    ExecSql(db, "UPDATE \"file\" SET FileName = 'Household Checking', BeginBal = 1250.00 WHERE FileID = " + file);
    // Returns the quoted key of the pay type, reusing a row of that name and inserting one only if
    // there is none. The name goes between quotes unescaped, so it must not contain an apostrophe.
    auto payType = [&](const char* name) {
        auto rows = SelectSql(db, std::string("SELECT PayTypeID FROM PayType WHERE PayType = '") + name + "'");
        if (!rows.empty()) return SqlQuoted(*rows[0][0]);
        const std::string id = Id();
        ExecSql(db, "INSERT INTO PayType (PayTypeID, PayType, \"Default\", Cleared) VALUES (" + id + ", '" + name +
                        "', FALSE, FALSE)");
        return id;
    };
    const std::string check = payType("Check"), voided = payType("Void"), atm = payType("ATM Withdraw"),
                      card = payType("Debit Card");
    const char* payees[] = {"Green Grocer", "City Power & Light", "Landlord Properties", "Employer Inc.",
                            "Corner Pharmacy", "Fuel Station 24", "Water Works", "Book Nook"};
    const char* memos[] = {"Groceries", "Electricity", "Rent", "Salary", "Prescriptions", "Fuel", "Water bill", "Books"};
    std::string payeeIds[8], memoIds[8];
    // Payee i and memo i belong together and share the index. Index 3, the employer and the
    // salary, is the one marked as not an expense, which has to agree with the income test in the
    // loop below.
    for (int i = 0; i < 8; ++i) {
        payeeIds[i] = Id();
        memoIds[i] = Id();
        ExecSql(db, "INSERT INTO Payee (PayeeID, Payee, Expense) VALUES (" + payeeIds[i] + ", " + SqlQuoted(payees[i]) +
                        ", " + (i == 3 ? "FALSE" : "TRUE") + ")");
        ExecSql(db, "INSERT INTO Memo (MemoID, Memo, Expense) VALUES (" + memoIds[i] + ", " + SqlQuoted(memos[i]) +
                        ", " + (i == 3 ? "FALSE" : "TRUE") + ")");
    }
    int checkNo = 1001;
    for (int i = 0; i < 200; ++i) {
        // The kind is also the index of the payee and the memo, so 200 rows give 25 of each pair.
        const int kind = i % 8;
        const bool income = kind == 3;
        const char* pt = "NULL";
        std::string payTypeId = "NULL";
        // Kinds 5 and 6 are tested before the void rule, so not every multiple of 23 is voided: 23
        // (kind 7) is, while 46 (kind 6) stays a card and 115 (kind 3) is income with no pay type.
        if (!income) payTypeId = kind == 5 ? atm : kind == 6 ? card : (i % 23 == 0 ? voided : check);
        (void)pt;
        // Both sides are quoted keys, so plain string comparison works. Voided checks count as
        // checks and use up a number, which keeps the check numbers without gaps.
        const bool isCheck = payTypeId == check || payTypeId == voided;
        // Two transactions fall on each day, and months are cut to 28 days so that every date is
        // valid. The last row, i = 199, has day 99 and gets 2024-04-16.
        const int day = i / 2;
        char date[16], cleared[16];
        std::snprintf(date, sizeof date, "'2024-%02d-%02d'", 1 + day / 28, 1 + day % 28);
        // Clearing is one day after the transaction, except on the 28th, where it stays on the
        // same day instead of running into a 29th.
        std::snprintf(cleared, sizeof cleared, "'2024-%02d-%02d'", 1 + day / 28, 1 + (day % 28 < 27 ? day % 28 + 1 : 27));
        // For i = 10 this is 12.5 + 370 + 0.75 = 383.25. All amounts are multiples of 0.25, which
        // a double holds exactly, so the text made from them carries no rounding error.
        const double amount = income ? 2150.00 : 12.5 + (i * 37 % 400) + (i % 7) * 0.25;
        // The first 170 rows are cleared and the last 30 are open. Every 17th row is selected,
        // kind 4 is taxed, and Print is set for checks, voided ones included.
        ExecSql(db, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, ClearDate, PayTypeID, PayeeID, "
                    "MemoID, Expense, Amount, \"Print\", \"Select\", Tax) VALUES (" +
                        Id() + ", " + file + ", " + date + ", " + (isCheck ? std::to_string(checkNo++) : "NULL") +
                        ", " + (i < 170 ? cleared : "NULL") + ", " + payTypeId + ", " + payeeIds[kind] + ", " +
                        memoIds[kind] + ", " + (income ? "FALSE" : "TRUE") + ", " + std::to_string(amount) + ", " +
                        (isCheck ? "TRUE" : "FALSE") + ", " + (i % 17 == 0 ? "TRUE" : "FALSE") + ", " +
                        (kind == 4 ? "TRUE" : "FALSE") + ")");
    }
}

// Under a display the whole screen is taken, so that open menus show over
// the window; offscreen, the widget itself.
bool SaveScreen(QWidget& w, const std::string& file) {
    Settle();
    QPixmap shot;
    if (std::getenv("DISPLAY") && QGuiApplication::primaryScreen()) {
        // The area is widened to the right and downwards because an open menu or submenu can reach
        // past the edge of the window.
        const QRect r = w.window()->frameGeometry().united(QRect(w.mapToGlobal(QPoint(0, 0)), w.size()));
        shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width() + 260, r.height() + 40);
    } else {
        shot = w.grab();
    }
    return !shot.isNull() && shot.save(QString::fromStdString(file), "PNG");
}

// Pictures of the menus open: the three of the menu bar, the Tools menu's
// Color submenu, and the grid's pop-up menu.
bool MenuShots(TfrmMain& w, const std::string& folder) {
    bool ok = true;
    const std::pair<QMenu*, const char*> menus[] = {{w.mnuFile, "file"}, {w.mnuTools, "tools"}, {w.mnuHelp, "help"}};
    for (const auto& [menu, name] : menus) {
        const QRect at = w.menuBar()->actionGeometry(menu->menuAction());
        // popup returns at once, unlike exec, so the menu is still open when the picture is taken.
        menu->popup(w.menuBar()->mapToGlobal(at.bottomLeft()));
        // The picture stands before "&& ok" so that an earlier failure does not skip the later
        // ones; the same order is used wherever results are gathered.
        ok = (std::getenv("DISPLAY") ? SaveScreen(w, folder + "/menu-" + name + ".png")
                                     : Save(*menu, folder + "/menu-" + name + ".png")) && ok;
        menu->hide();
    }
    for (QAction* a : w.mnuTools->actions()) {
        // The submenu is found by its exact text, so a changed caption needs the same change here.
        if (a->menu() == nullptr || a->text() != "Color") continue;
        // The loop above has hidden the Tools menu again. It must be open and settled before the
        // submenu can be placed beside its entry.
        w.mnuTools->popup(w.menuBar()->mapToGlobal(w.menuBar()->actionGeometry(w.mnuTools->menuAction()).bottomLeft()));
        Settle();
        w.mnuTools->setActiveAction(a);
        a->menu()->popup(w.mnuTools->mapToGlobal(w.mnuTools->actionGeometry(a).topRight()));
        ok = (std::getenv("DISPLAY") ? SaveScreen(w, folder + "/menu-tools-color.png")
                                     : Save(*a->menu(), folder + "/menu-tools-color.png")) && ok;
        a->menu()->hide();
        w.mnuTools->hide();
    }
    w.GridMenuPopup();
    w.GridMenu->popup(w.gridRegister->mapToGlobal(QPoint(200, 120)));
    ok = (std::getenv("DISPLAY") ? SaveScreen(w, folder + "/menu-grid.png") : Save(*w.GridMenu, folder + "/menu-grid.png")) &&
         ok;
    w.GridMenu->hide();
    return ok;
}

// Runs the command and takes a picture of every modal window it opens, each
// closed with Cancel (Escape) after its picture.
bool CommandShot(TfrmMain& w, const std::string& command, const std::string& folder) {
    // An unknown command name counts as a failure, and so does a command that opens no window.
    QAction* action = w.Command(command);
    if (action == nullptr) return false;
    int taken = 0;
    bool ok = true;
    // The handler holds references to taken and ok. The timer is declared after them and so is
    // destroyed before them.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal window can be registered before it is on the screen; the next tick tries again.
        if (modal == nullptr || !modal->isVisible()) return;
        // Save processes events, so a running timer would enter this handler again for the same
        // window. It is restarted once the window has been dismissed, to catch a further one,
        // whose file name ends in "-2".
        poll.stop();
        const std::string name = folder + "/command-" + command + (taken ? "-" + std::to_string(taken + 1) : "") + ".png";
        ok = Save(*modal, name) && ok;
        ++taken;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
        poll.start(100);
    });
    poll.start(100);
    // The command starts from within the loop below. If it runs a modal window, that call blocks
    // there, and the poll timer goes on firing in the window's own event loop and dismisses it.
    QTimer::singleShot(0, action, [action] { action->trigger(); });
    for (int i = 0; i < 40; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 25);
        Settle();
    }
    poll.stop();
    if (taken == 0) std::fprintf(stderr, "main_shots: %s opened no window\n", command.c_str());
    return ok && taken > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: main_shots <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    setenv("PENWICK_HOME", (folder + "/home").c_str(), 1);
    // Qt reads the platform when the application object is built, so this must come first. A
    // platform chosen by the caller is kept.
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::TGuardedApplication app(argc, argv);
    ui::Application().Initialize();
    ui::ApplySlateStyle();
    ui::Application().Title = "Penwick";
    bool failed = false;
    // A reported message does not stop the run, but it marks it as failed for good.
    ui::Application().OnException = [&](const std::string& m) {
        std::fprintf(stderr, "main_shots: %s\n", m.c_str());
        failed = true;
    };

    TMainOptions options;
    // Answers the login without a window: the first user found is taken, and one is added only if
    // the table is empty.
    options.Dialogs.Login = [](IRegisterHost& host) -> std::optional<std::string> {
        auto rows = SelectSql(host.Data().PWDB, "SELECT UserID FROM \"user\"");
        if (!rows.empty()) return *rows[0][0];
        const std::string id = NewID();
        ExecSql(host.Data().PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(id) + ", 'ann')");
        return id;
    };
    options.Dialogs.ChooseFile = [](IRegisterHost&, const std::string&) { return std::optional<std::string>(); };
    options.Dialogs.NewFile = [](IRegisterHost&) { return false; };
    TfrmMain w(std::move(options));
    w.FormCreate();
    if (failed || !w.Started()) return 1;
    // The home folder is kept between runs, so a second run on the same folder finds the rows and
    // does not add another 200.
    if (w.View().qryRegister.RecordCount() == 0) {
        FillRegister(w.Data());
        w.Data().tblFile.Refresh();
        w.CalcActualBalance();
        w.CalcBankBalance();
        w.UpdateCaption();
    }
    // A maximised state would get in the way of the fixed size.
    w.setWindowState(Qt::WindowNoState);
    w.resize(1000, 700);
    bool ok = Save(w, folder + "/main-1000x700.png");
    w.showMaximized();
    Settle();
    if (w.width() <= 1000) w.resize(1600, 1000);  // a platform without a window manager does not maximise
    ok = Save(w, folder + "/main-maximized.png") && ok;
    w.showNormal();
    w.resize(1000, 700);
    Settle();
    ok = MenuShots(w, folder) && ok;
    w.ThreadedTimer1.SetEnabled(false);
    // Each name is both the key that Command looks up and a part of the picture's file name.
    for (const char* command :
         {"btnAdd", "btnEdit", "btnDelete", "btnNew", "btnOpen", "mnuSaveTransactionsAs", "btnFilter",
          "mnuLoadDeleteSavedFilter", "btnFind", "btnSort", "mnuPassword", "btnWizard", "btnReoccur", "miDue",
          "mnuSettings", "miAbout", "btnPrint", "btnCheck", "miPayTypes", "miPayees", "miMemos", "mnuExport",
          "mnuBackupDatabase", "mnuRestoreDatabase", "FocusColor1", "miGridFont", "miGridTitleFont",
          "miCheckForUpdate"})
        ok = CommandShot(w, command, folder) && ok;
    std::printf("%s\n", ok ? "written" : "failed");
    // Exit code 0 needs both: every picture written and no message sent to OnException.
    return ok && !failed ? 0 : 1;
}

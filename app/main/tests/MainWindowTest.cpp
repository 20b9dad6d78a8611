// The main window under offscreen Qt on a fresh PENWICK_HOME: the first start
// (first user, login, "Untitled", the footers), a start with several users
// and files, a cancelled login, a failure before the login, the table
// password of another installation's folder, and the disabled commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QTableView>

#include <filesystem>
#include <map>
#include <memory>

#include "app/rules/AppSql.h"
#include "app/rules/DataFolder.h"
#include "app/rules/InstallSettings.h"
#include "app/rules/Places.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterFiles.h"
#include "app/main/frmMainu.h"
#include "app/tests/AppTestSupport.h"
#include "engine/components/QuarryEngineError.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/Screen.h"
#include "platform/ui/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

// Runs the main window's whole start inside the test process. A test builds start dialogs with
// Dialogs, hands them to Start, and then reads the window, the tables behind it and the counters
// that the dialogs raised. The home folder outlives each window, so a second Start in the same
// test finds the tables and settings the first one left. Exceptions are gathered as texts and
// questions are answered from a script, so nothing waits for a person. Start replaces only the
// window: a test that wants fresh counters or lists sets them back itself.
class MainWindowTest : public apptest::TEngineTest {
protected:
    // The Qt application has to exist before the first widget, and the scripted dialogs have to be
    // in place before a window can ask anything. The handler captures this, so it must not stay
    // set longer than the fixture lives.
    MainWindowTest() {
        uitest::App();
        ui::Application().Initialize();
        ui::Application().OnException = [this](const std::string& m) { errors.push_back(m); };
        dialogs = std::make_shared<ui::TScriptedDialogs>();
        previous = ui::SetDialogs(dialogs);
    }
    // The window goes first, while the handler and the dialogs it may still use are in place. Left
    // to the members' own destruction, which runs in reverse order of declaration, errors would be
    // gone before window, and a late message would be pushed into a dead vector.
    ~MainWindowTest() override {
        window.reset();
        ui::Application().OnException = nullptr;
        ui::SetDialogs(previous);
    }

    // Start dialogs that log in as the named user (adding it when it is not
    // there, as the login dialog's Add User does) and count their calls.
    TStartDialogs Dialogs(const std::string& login, std::optional<std::string> chooseFile = std::nullopt) {
        TStartDialogs d;
        d.Login = [this, login](IRegisterHost& host) -> std::optional<std::string> {
            ++logins;
            // An empty name plays the user who cancels: the call is counted, but no row is looked
            // up or added.
            if (login.empty()) return std::nullopt;
            // Looking first lets a second start with the same name get the UserID that is already
            // there, where a plain insert would add another row of that name.
            auto rows = SelectSql(host.Data().PWDB, "SELECT UserID FROM \"user\" WHERE \"User\" = " + SqlQuoted(login));
            if (!rows.empty()) return *rows[0][0];
            const std::string id = NewID();
            ExecSql(host.Data().PWDB,
                    "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(id) + ", " + SqlQuoted(login) + ")");
            return id;
        };
        // Gives back the choice fixed when the dialogs were built; nullopt, the default, is
        // Cancel. The remembered key is stored so that a test can see which file the window
        // offered.
        d.ChooseFile = [this, chooseFile](IRegisterHost&, const std::string& remembered) {
            ++fileLists;
            rememberedSeen = remembered;
            return chooseFile;
        };
        // Returns false and leaves the tables alone, so the file that a first start ends on comes
        // from the window itself.
        d.NewFile = [this](IRegisterHost&) {
            ++newFiles;
            return false;
        };
        return d;
    }
    // The old window is destroyed before the new one is built, so two windows never work on the
    // home folder at once. FormCreate runs the start to its end, so on return the login has been
    // asked, skipped or never reached. The reference is into window and dies with the next Start
    // or reset.
    TfrmMain& Start(TStartDialogs d, std::vector<std::string> args = {}) {
        window.reset();
        TMainOptions options;
        options.Arguments = std::move(args);
        options.Dialogs = std::move(d);
        window = std::make_unique<TfrmMain>(std::move(options));
        window->FormCreate();
        return *window;
    }
    std::string Text(QLabel* label) { return label->text().toStdString(); }

    // Declared before the members below, so it is built before them and destroyed after them.
    apptest::THomeFolder home;
    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::shared_ptr<ui::IDialogs> previous;
    // Stays alive after close(): several tests read labels, or run SQL through the database, of a
    // window that is already closed.
    std::unique_ptr<TfrmMain> window;
    std::vector<std::string> errors;
    // Raised by the dialogs that Dialogs builds, and running on over all starts of one test.
    int logins = 0, fileLists = 0, newFiles = 0;
    std::string rememberedSeen;
};

// The home is fresh, so there is no user row and no file row. The login adds ann, the new-file
// dialog is asked once and declined, and the start must still end with a file to show.
TEST_F(MainWindowTest, FirstStartLogsInTheFirstUserAndMakesUntitled) {
    TfrmMain& w = Start(Dialogs("ann"));
    // The text after the check is evaluated only when the check fails, so front() is not called on
    // an empty list.
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(w.Started());
    EXPECT_EQ(logins, 1) << "an empty user table asks for the login";
    EXPECT_EQ(newFiles, 1);
    EXPECT_EQ(w.windowTitle().toStdString(), "Penwick - Untitled");
    EXPECT_EQ(Text(w.StatPanel1), "User: ann");
    EXPECT_EQ(Text(w.StatPanel2), "No Filter");
    // The expected texts go through the formatter of the register view, so the checks do not
    // depend on how an amount is written.
    const std::string zero = TRegisterView::MoneyText(0);
    EXPECT_EQ(Text(w.pnlBeginning), "Beginning " + zero);
    EXPECT_EQ(Text(w.pnlActual), "Actual " + zero);
    EXPECT_EQ(Text(w.pnlBank), "Bank " + zero);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.ThreadedTimer1.Enabled());
    EXPECT_EQ(w.width(), 1000);
    EXPECT_EQ(w.height(), 700);
    // The title alone would not prove that a row was written; the table must hold exactly one
    // file.
    const auto files = SelectSql(w.Data().PWDB, "SELECT FileName, BeginBal FROM \"file\"");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(*files[0][0], "Untitled");
    // Every command is there; "Select Row Color" has no command.
    EXPECT_TRUE(w.mnuExitPenwick->isEnabled());
    EXPECT_TRUE(w.btnMoveUp->isEnabled());
    // The pointer is tested before it is used, so a name without a command fails with that name
    // printed and does not crash the run.
    for (const char* name : {"btnAdd", "mnuNew", "btnNew", "btnCalculator", "mnuSettings", "miAbout", "miDue",
                             "PopupSelect1", "FocusColor1", "miGridTitleFont"})
        EXPECT_TRUE(w.Command(name) && w.Command(name)->isEnabled()) << name;
    EXPECT_FALSE(w.Command("miSelectRowColor")->isEnabled());
    // Closing a started window leaves the settings file behind. The tests of a cancelled and of a
    // failed start close theirs too and expect no file.
    w.close();
    EXPECT_TRUE(os::FileExists(CurrentPlaces().SettingsFile));
}

// At the default size and font every default column lies left of the
// scroll bar and shows its longest usual text whole: a common pay type name,
// a seven-digit amount, a date.
TEST_F(MainWindowTest, TheDefaultColumnsFitTheDefaultWindowAndTheirTexts) {
    TfrmMain& w = Start(Dialogs("ann"));
    ASSERT_TRUE(errors.empty()) << errors.front();
    ui::DBGrid& grid = *w.gridRegister;
    QTableView* view = grid.View();
    // Measured in the grid's own font, since a width in another font would say nothing about these
    // cells.
    const QFontMetrics metrics(grid.Font);
    // Money is counted in units of 1/CurrencyScale, so the plain number is scaled up before it is
    // formatted. The minus sign belongs to the longest text.
    const std::string money = TRegisterView::MoneyText(-1234567 * rtl::CurrencyScale);
    const std::map<std::string, std::string> longest = {
        {"PayType", "ATM Withdraw"}, {"IncomeCalc", money}, {"ExpenseCalc", money}, {"Balance", money}};
    int right = 0;
    // Every column adds to right, whether its text is measured or not, so at the end right is the
    // right edge of the last column.
    for (size_t i = 0; i < grid.Columns().size(); ++i) {
        const std::string field = grid.Columns()[i].FieldName;
        const int width = view->columnWidth(static_cast<int>(i));
        right += width;
        const auto text = longest.find(field);
        if (text == longest.end()) continue;
        // Widths count digits; a name gets a digit to spare, for a stand-in
        // font whose letters are wider than here.
        const int spare = field == "PayType" ? grid.DigitWidth() : 0;
        // The cell's margins take part of the column, so a column as wide as the bare text would
        // still cut it.
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(text->second)) + spare + grid.CellMargins(),
                  width)
            << field << " cuts \"" << text->second << "\"";
    }
    // The viewport is the area left beside the scroll bar, which is why it is compared and not the
    // width of the whole table.
    EXPECT_LE(right, view->viewport()->width()) << "the last column lies behind the scroll bar";
}

// Three starts on one home: ann with no file yet, ann with two files, and then two users.
TEST_F(MainWindowTest, OneUserWithoutPasswordSkipsTheLoginAndSeveralFilesShowTheList) {
    Start(Dialogs("ann"));
    ASSERT_TRUE(errors.empty());
    TRegisterData& data = window->Data();
    const std::string userID = data.UserID();
    const std::string second = NewID();
    ExecSql(data.PWDB, "INSERT INTO \"file\" (FileID, FileName, FileDate, BeginBal, UserID) VALUES (" +
                           SqlQuoted(second) + ", 'Savings', '2024-02-01', 25, " + SqlQuoted(userID) + ")");
    // The row was added by SQL, past the table that is already open, so the table is read again
    // before Locate looks for it. The located row is the current file, and that is the one close()
    // remembers.
    data.tblFile.Refresh();
    ASSERT_TRUE(data.tblFile.Locate("FileID", rtl::Variant(second), {}));
    window->close();  // remembers Savings

    logins = newFiles = 0;
    TfrmMain& w = Start(Dialogs("ann"));
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(logins, 0) << "the only user has no password";
    // This counter was not set back above, so 1 also says that the first start showed no list.
    EXPECT_EQ(fileLists, 1);
    EXPECT_EQ(rememberedSeen, second);
    EXPECT_EQ(w.windowTitle().toStdString(), "Penwick - Savings") << "Cancel keeps the remembered file";
    // Savings begins at 25 and has no transactions, so its actual balance is the beginning
    // balance.
    EXPECT_EQ(Text(w.pnlActual), "Actual " + TRegisterView::MoneyText(25 * rtl::CurrencyScale));
    w.close();

    // A second user: the login is asked again.
    ExecSql(window->Data().PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(NewID()) + ", 'bob')");
    Start(Dialogs("bob"));
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(Text(window->StatPanel1), "User: bob");
    // Savings was remembered for ann, so bob's start does not take it over.
    EXPECT_EQ(window->windowTitle().toStdString(), "Penwick - Untitled");
}

// Cancel is a decision and not an error: the program ends, but StartFailed stays false, unlike in
// the failed starts further down.
TEST_F(MainWindowTest, CancelledLoginEndsWithoutWritingTheSettings) {
    TfrmMain& w = Start(Dialogs(""));
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(ui::Application().Terminated());
    EXPECT_FALSE(w.StartFailed());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.gridRegister->DataSource(), nullptr);
    // Closing is part of the check, because after a normal start it is at the close that the
    // settings file is there.
    w.close();
    EXPECT_FALSE(os::FileExists(CurrentPlaces().SettingsFile));
}

TEST_F(MainWindowTest, AFailureBeforeTheLoginIsShownAndEndsTheProgram) {
    // A data folder that holds some of the tables only is refused.
    testsupport::TempDir partial;
    // One table file makes the folder neither empty nor complete.
    testsupport::WriteFileBytes(partial.Path() + "/user.dat", std::vector<unsigned char>{1});
    // The folder is given as a command line would name it, and without a closing slash, so that a
    // slash added on the way would show in DataDir.
    TfrmMain& w = Start(Dialogs("ann"), {partial.Path()});
    EXPECT_EQ(w.DataDir, partial.Path()) << "a folder is taken as typed";
    // Exactly one: the failure is neither lost nor told twice.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(w.StartFailed());
    EXPECT_TRUE(ui::Application().Terminated());
    EXPECT_EQ(logins, 0);
    EXPECT_FALSE(w.isVisible());
    w.close();
    EXPECT_FALSE(os::FileExists(CurrentPlaces().SettingsFile));
}

// The data folder refuses this user's writes (the engine's access error at
// the start, here from the "-r" repair): the box names the folder and what to
// do, without the engine's number, and the program ends as for any failed start.
TEST_F(MainWindowTest, AFolderThatCannotBeWrittenIsToldInWordsAndEndsTheStart) {
    // This start makes a complete data folder, so in the next one only the repair is left to fail.
    Start(Dialogs("ann")).close();
    window.reset();
    logins = 0;
    // Start cannot be used here, because OnRepair has to be set after the constructor and before
    // FormCreate, which calls it.
    TMainOptions options;
    options.Arguments = {"-r"};
    options.Dialogs = Dialogs("ann");
    window = std::make_unique<TfrmMain>(std::move(options));
    // Throwing the engine's error from the handler takes the same way through the start without
    // changing the rights of a real folder.
    window->OnRepair = [] { throw quarry::EQuarryEngineError(11013); };
    window->FormCreate();
    TfrmMain& w = *window;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot write to its data folder \"" + w.DataDir + "\""), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("You need write access to this folder"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("11013"), std::string::npos) << errors[0];
    EXPECT_TRUE(w.StartFailed());
    EXPECT_TRUE(ui::Application().Terminated());
    EXPECT_EQ(logins, 0);
    EXPECT_FALSE(w.isVisible());
}

// A table file lost and the repair declined: the window comes up without a
// login, showing nothing and offering only what needs none; a later load
// (the restore's) logs in and gives the commands back.
TEST_F(MainWindowTest, NoToTheRepairAtTheStartLeavesTheWindowUpWithoutTheData) {
    Start(Dialogs("ann")).close();
    // A closed window still has its database, so it is destroyed before a file is taken away from
    // under it.
    window.reset();
    const std::string index = CurrentPlaces().DataFolder + "file.idx";
    // Kept so that the same bytes can be put back later in the test, as a restore would do.
    const std::vector<unsigned char> kept = testsupport::ReadFileBytes(index);
    ASSERT_TRUE(std::filesystem::remove(index));
    logins = 0;
    // The answer is queued before the start, because the question comes while FormCreate is still
    // running.
    dialogs->Answer(ui::mrNo);
    TfrmMain& w = Start(Dialogs("ann"));
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_NE(dialogs->Boxes[0].Text.find("Repair the data folder now?"), std::string::npos);
    EXPECT_TRUE(errors.empty()) << "the error was told in the question already: " << errors.front();
    EXPECT_FALSE(w.StartFailed());
    EXPECT_FALSE(ui::Application().Terminated());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(w.windowTitle().toStdString(), "Penwick - Untitled");
    EXPECT_EQ(w.gridRegister->DataSource(), nullptr);
    EXPECT_FALSE(w.Data().tblUser.Active());
    EXPECT_FALSE(w.ThreadedTimer1.Enabled());
    // Off is what needs the tables or a logged-in user. What can bring the data back, or needs
    // neither, stays on.
    for (const char* name : {"btnAdd", "mnuBackupDatabase", "mnuExport", "mnuPassword", "miPayees", "mnuSettings"})
        EXPECT_FALSE(w.Command(name)->isEnabled()) << name;
    for (const char* name : {"mnuRepairDatabase", "mnuRestoreDatabase", "mnuExitPenwick", "miAbout"})
        EXPECT_TRUE(w.Command(name)->isEnabled()) << name;
    EXPECT_FALSE(os::FileExists(index)) << "nothing was repaired";

    // With the file back, OnReload runs the load again in the same window: no new window is built,
    // and the grid gets the data source it did not have before.
    testsupport::WriteFileBytes(index, kept);
    w.OnReload();
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Text(w.StatPanel1), "User: ann") << "the only user has no password";
    EXPECT_TRUE(w.Started());
    EXPECT_EQ(w.gridRegister->DataSource(), &w.View().dsRegister);
    for (const char* name : {"btnAdd", "mnuBackupDatabase", "mnuSettings"})
        EXPECT_TRUE(w.Command(name)->isEnabled()) << name;
}

// The register's index lost: its query fails after the login. No leaves the
// window without the data and its commands locked, as before the login.
TEST_F(MainWindowTest, NoToTheRepairAfterTheLoginLocksTheDataCommands) {
    Start(Dialogs("ann")).close();
    window.reset();
    const std::string index = CurrentPlaces().DataFolder + "register.idx";
    // The user and file tables are whole, so the start gets past the login and fails only when it
    // reaches the register.
    ASSERT_TRUE(std::filesystem::remove(index));
    dialogs->Answer(ui::mrNo);
    TfrmMain& w = Start(Dialogs("ann"));
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_NE(dialogs->Boxes[0].Text.find("Repair the data folder now?"), std::string::npos);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_FALSE(ui::Application().Terminated());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.gridRegister->DataSource(), nullptr);
    // The login that had already succeeded is undone, so the footer names no user.
    EXPECT_EQ(Text(w.StatPanel1), "") << "nobody is logged in";
    for (const char* name : {"btnAdd", "mnuBackupDatabase", "mnuExport", "miPayees", "mnuSettings"})
        EXPECT_FALSE(w.Command(name)->isEnabled()) << name;
    EXPECT_TRUE(w.Command("mnuRepairDatabase")->isEnabled());
    EXPECT_FALSE(os::FileExists(index)) << "nothing was repaired";
}

TEST_F(MainWindowTest, AnotherInstallationsFolderAsksOnceForItsTablePassword) {
    // The folder of another installation, made with its own table password.
    testsupport::TempDir other;
    {
        TInstallSettings mine("", CurrentPlaces().UserInstallFile);
        mine.Load();  // this installation's values exist first
        PrepareDataFolder(*session, other.Path() + "/", "another-installation");
        // The session learned the password while it made the tables. It has to forget it here, or
        // the start could open them without asking.
        session->RemoveAllPasswords();
    }
    dialogs->AnswerText("another-installation");
    TfrmMain& w = Start(Dialogs("ann"), {other.Path() + "/"});
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(w.Started());
    int asked = 0;
    // rfind with position 0 tests whether the text begins with the word, and the result adds 1 or
    // 0.
    for (const std::string& call : dialogs->Calls) asked += call.rfind("PasswordQuery", 0) == 0;
    EXPECT_EQ(asked, 1);
    // A new settings object reads the file again, so the check sees what was written and not what
    // the window holds in memory.
    TInstallSettings reread("", CurrentPlaces().UserInstallFile);
    EXPECT_EQ(reread.Load().TablePassword, "another-installation") << "kept once the tables opened";
}

TEST_F(MainWindowTest, AWrongTablePasswordEndsTheStart) {
    testsupport::TempDir other;
    {
        TInstallSettings mine("", CurrentPlaces().UserInstallFile);
        mine.Load();
        PrepareDataFolder(*session, other.Path() + "/", "another-installation");
        session->RemoveAllPasswords();
    }
    // Read before the start, as the value that the wrong answer must not replace.
    const std::string before = TInstallSettings("", CurrentPlaces().UserInstallFile).Load().TablePassword;
    dialogs->AnswerText("wrong");
    TfrmMain& w = Start(Dialogs("ann"), {other.Path() + "/"});
    EXPECT_TRUE(w.StartFailed());
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(logins, 0);
    // A password is kept only once it has opened the tables, so this one leaves the settings as
    // they were.
    EXPECT_EQ(TInstallSettings("", CurrentPlaces().UserInstallFile).Load().TablePassword, before);
}

TEST_F(MainWindowTest, TheSavedFilterOfTheSettingsIsLoadedAtStart) {
    Start(Dialogs("ann"));
    ASSERT_TRUE(errors.empty()) << errors.front();
    TRegisterData& data = window->Data();
    const std::string fileID = data.FileID();
    // All four are income in a file that begins at 0, so the running balance goes 10, 70, 75, 145.
    for (const char* amount : {"10", "60", "5", "70"})
        ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, Expense, Amount) VALUES (" +
                               SqlQuoted(NewID()) + ", " + SqlQuoted(fileID) + ", '2024-01-01', FALSE, " + amount +
                               ")");
    // The settings keep the filter's name only. Its conditions are read from the filter file at
    // the next start, which lets each case below change them under the same name.
    window->FilterName = "Big";
    window->close();  // General\Filter := Big
    // The bounds 50 and 100 let the amounts 60 and 70 through, and those two rows carry the
    // balances 70 and 145.
    const std::string big = "Big\r\nAmount\tAmount\t3\t\t50\t100\tFalse\tFalse\r\n///\r\n";
    struct TCase {
        const char* what;
        std::string file;
        std::string panel;
        std::vector<double> balances;  // of the rows shown
        // True when the start must put up one message box. The errors list has to stay empty in
        // either case.
        bool error;
    };
    // A missing entry and a damaged one both fall back to the unfiltered register with all four
    // rows, but only the damaged one is told. In the last case the filter is active and matches no
    // row, so the OR parts in its field and value let nothing through.
    const TCase cases[] = {
        {"the entry", big, "Filtered: Big", {70, 145}, false},
        {"no such entry", "Small\r\nAmount\tAmount\t3\t\t0\t9\tFalse\tFalse\r\n///\r\n", "No Filter",
         {10, 70, 75, 145}, false},
        {"a damaged entry", "Big\r\nAmount\tAmount\tthree\t\t50\t100\tFalse\tFalse\r\n///\r\n", "No Filter",
         {10, 70, 75, 145}, true},
        {"SQL in the field and the value",
         "Big\r\nAmount) OR (1=1\tAmount\t2\t1\t\t\tFalse\tFalse\r\nPayee\tPayee\t2\tx' OR '1'='1\t\t\tFalse\tFalse\r\n"
         "///\r\n",
         "Filtered: Big", {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFileBytes(CurrentPlaces().FilterFile,
                                    std::vector<unsigned char>(c.file.begin(), c.file.end()));
        dialogs->Boxes.clear();
        errors.clear();
        TfrmMain& w = Start(Dialogs("ann"));
        ASSERT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(Text(w.StatPanel2), c.panel);
        EXPECT_EQ(dialogs->Boxes.size(), c.error ? 1u : 0u);
        // The balances are whole numbers, which a double holds exactly, so the lists can be
        // compared with plain equality.
        std::vector<double> balances;
        quarry::TQuarryQuery& q = w.View().qryRegister;
        for (q.First(); !q.Eof(); q.Next())
            balances.push_back(double(q.FieldByName("Balance")->AsCurrency()) / rtl::CurrencyScale);
        EXPECT_EQ(balances, c.balances) << "a filtered register shows the whole file's running balance";
        // The same 145 in every case, even where no row is shown: the footer counts the whole file
        // and not the filtered rows.
        EXPECT_EQ(Text(w.pnlActual), "Actual " + TRegisterView::MoneyText(145 * rtl::CurrencyScale));
        // The name must outlast a start that found no entry for it: the damaged case, which comes
        // right after that one, still expects "Big" to be looked up.
        w.close();
    }
}

TEST_F(MainWindowTest, AFileListCancelledAfterDeletingTheRememberedFileEndsOnAFileThatIsThere) {
    Start(Dialogs("ann"));
    ASSERT_TRUE(errors.empty()) << errors.front();
    TRegisterData& data = window->Data();
    const std::string first = data.FileID();
    const std::string second = NewID();
    ExecSql(data.PWDB, "INSERT INTO \"file\" (FileID, FileName, FileDate, BeginBal, UserID) VALUES (" +
                           SqlQuoted(second) + ", 'Savings', '2024-02-01', 25, " + SqlQuoted(data.UserID()) + ")");
    data.tblFile.Refresh();
    ASSERT_TRUE(data.tblFile.Locate("FileID", rtl::Variant(second), {}));
    window->close();  // remembers Savings

    // The list deletes the remembered file and is cancelled.
    TStartDialogs d = Dialogs("ann");
    // Takes the place of the function that Dialogs put in and raises the same counter. The file
    // disappears while the window still has it as its choice, so Cancel cannot simply keep it.
    d.ChooseFile = [this](IRegisterHost& host, const std::string& remembered) -> std::optional<std::string> {
        ++fileLists;
        DeleteRegisterFile(host.Data().PWDB, remembered);
        return std::nullopt;
    };
    TfrmMain& w = Start(std::move(d));
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(fileLists, 1);
    // Savings is gone, so the only file left to fall back on is the first.
    EXPECT_EQ(w.Data().FileID(), first);
    EXPECT_EQ(w.windowTitle().toStdString(), "Penwick - Untitled") << "the first file's name";
    EXPECT_EQ(Text(w.pnlBeginning), "Beginning " + TRegisterView::MoneyText(0));
    w.close();
    // The remembered file is kept in the user's row and not in the settings file. It is read after
    // close(), so the check covers what closing wrote.
    const auto remembered = SelectSql(w.Data().PWDB, "SELECT FileID FROM \"user\"");
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(*remembered[0][0], first) << "a deleted file is never remembered";
}

// Without a saved filter the register waits for the file chosen after the
// login: one run of its query for the whole start.
TEST_F(MainWindowTest, TheStartRunsTheRegisterQueryOnceAfterTheLogin) {
    Start(Dialogs("ann"));
    ASSERT_TRUE(errors.empty()) << errors.front();
    // A second user makes the next start ask for the login, so that there is a login for the query
    // to wait for.
    ExecSql(window->Data().PWDB, "INSERT INTO \"user\" (UserID, \"User\", Password) VALUES (" + SqlQuoted(NewID()) +
                                     ", 'bob', 'plain')");
    window->close();
    window.reset();
    logins = 0;
    // The event filter and the BeforeOpen handler have to be attached between the constructor and
    // FormCreate, so the window is built by hand.
    TMainOptions options;
    options.Dialogs = Dialogs("ann");
    window = std::make_unique<TfrmMain>(std::move(options));
    int opens = 0;
    // The window is up and painted before the query runs, with the hourglass.
    struct TPaints : QObject {
        int Count = 0;
        // Returning false passes the event on, so the window paints as usual and is only watched.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++Count;
            return false;
        }
    } paints;
    window->installEventFilter(&paints);
    bool shownFirst = false, paintedFirst = false, hourglass = false;
    // The state is taken at the first opening only; later ones are counted but cannot overwrite
    // it. The handler holds references to locals of this test, so it is good only while the test
    // body runs.
    window->View().qryRegister.BeforeOpen = [&](db::TDataSet*) {
        if (++opens > 1) return;
        shownFirst = window->isVisible();
        paintedFirst = paints.Count > 0;
        hourglass = ui::Screen().Cursor() == ui::crHourGlass;
    };
    window->FormCreate();
    window->removeEventFilter(&paints);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(window->Started());
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(opens, 1) << "nothing before the login, and the moves of the file choice do not run it again";
    EXPECT_TRUE(shownFirst && paintedFirst) << "shown " << shownFirst << ", painted " << paintedFirst;
    EXPECT_TRUE(hourglass);
    EXPECT_NE(ui::Screen().Cursor(), ui::crHourGlass) << "the cursor comes back after the start";
}

}  // namespace
}  // namespace penwick

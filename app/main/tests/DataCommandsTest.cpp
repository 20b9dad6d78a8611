// The main window's data-safety commands as wired to the window: backup and
// restore (which loads the window again), repair from the menu and by "-r"
// before the data opens, the automatic backup at close; and the keys and the
// grid's double-click that reach the commands.
#include <QAbstractItemView>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <filesystem>

#include "app/forms/DatabaseCommands.h"
#include "app/forms/frmTransactionu.h"
#include "app/main/tests/MainFixture.h"
#include "platform/os/FileSystem.h"
#include "tests/support/TestSupport.h"

namespace penwick::maintest {
namespace {

using apptest::OnModal;

// Runs the data commands against a live window from the fixture, with the archives written to a
// temporary folder. A test puts rows in by SQL, queues the answers to the boxes it expects, then
// triggers the command, which uses up those answers while it runs. Afterwards it compares three
// views of the same data: the tables, the register's query and the labels. The tests that end with
// a command also check that the timer and the register's updates are back on.
class DataCommandsTest : public TMainFixture {
protected:
    // Looks at the folder itself, not its subfolders, and counts by extension, so an archive is
    // counted whatever name the command gave it.
    int Zips() {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(backups.Path()))
            n += entry.path().extension() == ".zip";
        return n;
    }
    // Destroyed before the fixture's destructor resets the window, so nothing the window does
    // while it is being destroyed may count on this folder.
    testsupport::TempDir backups;
};

TEST_F(DataCommandsTest, ARestoreBringsBackTheBackupAndLoadsTheWindowAgain) {
    const std::string kept = Add({.Amount = "10"});
    Refresh();
    const std::string archive = backups.Path() + "/before.zip";
    dialogs->AnswerText(archive);
    Run("mnuBackupDatabase");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuBackupDatabase");
    ASSERT_TRUE(os::FileExists(archive));

    // Added after the archive was written, so a restore that did nothing would leave two rows
    // where one is expected.
    Add({.Amount = "20"});
    Refresh();
    ASSERT_EQ(Register().RecordCount(), 2);
    // Both answers must be queued before the command runs, the confirmation ahead of the archive's
    // path.
    dialogs->Answer(ui::mrYes);
    dialogs->AnswerText(archive);
    Run("mnuRestoreDatabase");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuRestoreDatabase");
    EXPECT_EQ(dialogs->Boxes.back().Text, RestoreFinished);
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Is(kept, "Amount = 10"));
    EXPECT_EQ(Register().RecordCount(), 1) << "the register shows the restored tables";
    EXPECT_EQ(Text(W().StatPanel1), "User: ann");
    // Add makes an expense unless told otherwise, so the one restored row of 10 counts as -10,
    // scaled to the currency's integer units.
    EXPECT_EQ(Text(W().pnlActual), "Actual " + TRegisterView::MoneyText(-10 * rtl::CurrencyScale));
}

TEST_F(DataCommandsTest, RepairKeepsTheRowsAndTheWindowUsable) {
    Add({.Amount = "10"});
    Add({.Amount = "20"});
    Refresh();
    Run("mnuRepairDatabase");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuRepairDatabase");
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Register().RecordCount(), 2);
    // Selecting all has to write to both rows, which shows that the repaired tables take changes
    // as well as reads.
    Run("mnuSelectAll");
    EXPECT_EQ(Count("\"Select\" = TRUE"), 2) << "the tables work after the repair";
}

TEST_F(DataCommandsTest, TheRepairSwitchRunsBeforeTheDataOpens) {
    // The fixture's window has already started on its own data, so it goes first. W(), DB() and
    // Register() must not be used until the new window is assigned.
    window.reset();
    testsupport::TempDir scratch;
    const std::string missing = scratch.Path() + "/not-yet/";
    TMainOptions options;
    options.Arguments = {missing, "-r"};
    options.Dialogs.Login = [](IRegisterHost& host) -> std::optional<std::string> {
        const std::string id = NewID();
        ExecSql(host.Data().PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(id) + ", 'bo')");
        return id;
    };
    options.Dialogs.ChooseFile = [](IRegisterHost&, const std::string&) { return std::optional<std::string>(); };
    options.Dialogs.NewFile = [](IRegisterHost&) { return false; };
    window = std::make_unique<TfrmMain>(std::move(options));
    // Queued before FormCreate because the box appears during the start.
    dialogs->Answer(ui::mrYes);  // make a new data folder there
    window->FormCreate();
    ASSERT_EQ(dialogs->Boxes.size(), 2u);
    EXPECT_NE(dialogs->Boxes[0].Text.find("holds no Penwick data"), std::string::npos) << dialogs->Boxes[0].Text;
    // A search that finds the text at position 0 is a prefix test, so the box may say more after
    // the expected words.
    EXPECT_EQ(dialogs->Boxes[1].Text.rfind(DatabaseMissing, 0), 0u) << "the repair looked before the folder was made";
    EXPECT_TRUE(window->Started()) << (errors.empty() ? "" : errors.front());
    EXPECT_TRUE(window->ThreadedTimer1.Enabled());
}

TEST_F(DataCommandsTest, TheAutomaticBackupRunsAtCloseIntoTheLastBackupsFolder) {
    Add({});
    dialogs->AnswerText(backups.Path() + "/first.zip");
    Run("mnuBackupDatabase");
    ASSERT_EQ(Zips(), 1);
    W().AutoBackup = true;
    W().AutoBackupPrompt = true;
    dialogs->Answer(ui::mrYes);
    W().close();
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(dialogs->Boxes.back().Text, "Do you want to run Automatic Backup?");
    // The manual backup left one archive. Two now means the automatic one went to the same folder
    // under another name, as overwriting first.zip would leave the count at one.
    EXPECT_EQ(Zips(), 2);
}

TEST_F(DataCommandsTest, KeysAndTheDoubleClickReachTheCommands) {
    const std::string row = Add({.Amount = "10"});
    Refresh();
    struct TCase {
        const char* What;
        std::function<void()> Do;
        const char* Title;
    };
    auto* view = W().gridRegister->findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    const TCase cases[] = {
        {"Insert", [&] { QTest::keyClick(&W(), Qt::Key_Insert); }, "Add Transaction"},
        {"Ctrl+E", [&] { QTest::keyClick(&W(), Qt::Key_E, Qt::ControlModifier); }, "Edit Transaction"},
        {"double-click",
         [&] {
             // The rectangle is in the viewport's coordinates, which is why the double-click goes
             // to the viewport and not to the view.
             const QRect cell = view->visualRect(view->model()->index(0, 1));
             QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
         },
         "Edit Transaction"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The previous case's dialog took the focus, so the window must be active again before
        // keys are sent.
        W().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
        std::string title;
        OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
            title = dlg.windowTitle().toStdString();
            dlg.btnCancel->click();
        });
        c.Do();
        // The command may open its dialog from the event loop: wait for it to come and go.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !title.empty() && QApplication::activeModalWidget() == nullptr; }, 30000));
        EXPECT_EQ(title, c.Title);
        ExpectSettled(c.What);
    }
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Is(row, "Amount = 10"));
}

}  // namespace
}  // namespace penwick::maintest

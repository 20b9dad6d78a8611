// The due list under offscreen Qt, driven by clicks and keys: ticking,
// views, Delete Selected, and posting into the register when it closes; and
// the timer's tick that brings it up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/forms/RecurringTick.h"
#include "app/rules/ReoccurPosting.h"
#include "app/rules/Settings.h"
#include "app/forms/frmDueu.h"
#include "app/tests/RegisterFixture.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"

namespace penwick {
namespace {

// Tests the due list through what it leaves in the tables. Apart from the timer's test, each one
// adds due rows by SQL, puts the file table on the fixture's file with OpenOnFile, builds the form
// and then ticks, deletes or closes as a user would. The register and due tables are then read
// back by SQL, so a tick on screen counts for nothing until closing has stored it. Answers to
// message boxes must be queued before the key that raises the box, and the host object counts the
// calls that reach it.
class DueListTest : public apptest::TRegisterTest {
protected:
    DueListTest() : dialogs(std::make_shared<ui::TScriptedDialogs>()), store(OpenSettingsStore()) {
        uitest::App();
        // One key sequence with the fixture's, as the program has.
        SetRecordKeyFolder(places.DataFolder);
        // The previous dialogs are kept because the setting outlives this fixture; the destructor
        // puts them back.
        old_ = ui::SetDialogs(dialogs);
        user = AddUser("Ann");
        file = AddFile(user, "Household", "100");
        payee = "PAYEE001";
        ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES ('PAYEE001', 'Power Co', TRUE)");
        InstallRecurringFilters(data);
    }
    ~DueListTest() override {
        ui::SetDialogs(old_);
        SetRecordKeyFolder("");
    }

    // Adds a due expense for the fixture's user, file and payee and returns its id. The amount
    // goes into the SQL unquoted, so it must be a plain number such as "12.5"; the date goes in as
    // quoted text.
    std::string AddDue(const std::string& date, const std::string& amount, bool reviewed, bool cleared = false,
                       const std::string& payType = "Check") {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB, "INSERT INTO due (DueID, UserID, FileID, DueDate, PayTypeID, PayeeID, MemoID, Amount, "
                           "Expense, Cleared, Reviewed) VALUES (" +
                               SqlQuoted(id) + ", " + SqlQuoted(user) + ", " + SqlQuoted(file) + ", " +
                               SqlQuoted(date) + ", " + SqlQuoted(PayTypeID(payType)) + ", " + SqlQuoted(payee) +
                               ", NULL, " + amount + ", TRUE, " + (cleared ? "TRUE" : "FALSE") + ", " +
                               (reviewed ? "TRUE" : "FALSE") + ")");
        return id;
    }
    // Must run before the form is built, since the tests expect the list to show the items of the
    // file the table stands on. A failed ASSERT here leaves this helper but not the calling test.
    void OpenOnFile() {
        data.OpenTables();
        ASSERT_TRUE(data.tblFile.Locate("FileID", db::Variant(file), {}));
    }
    // Toggles the tick of a row: the click lands in column 2, while the check mark that Ticked
    // reads is in column 0. The event goes to the viewport because visualItemRect gives viewport
    // coordinates.
    void CtrlClick(TfrmDue& form, int row) {
        const QRect cell = form.grdDue->visualItemRect(form.grdDue->item(row, 2));
        QTest::mouseClick(form.grdDue->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    }
    // Shows the form and gives the grid the focus, as a user has it before pressing keys. It also
    // gives a later check that the form is no longer visible its meaning.
    static void Activate(TfrmDue& form) {
        form.show();
        QApplication::setActiveWindow(&form);
        form.grdDue->setFocus();
    }
    bool Ticked(TfrmDue& form, int row) { return form.grdDue->item(row, 0)->checkState() == Qt::Checked; }
    // The transactions with the fixture's payee, in check number order. Tests use the column
    // positions: 0 is CheckNo, 1 Select, 2 Print, 3 ClearDate and 4 Amount.
    std::vector<TSqlRow> Posted() {
        return SelectSql(data.PWDB, "SELECT CheckNo, \"Select\", \"Print\", ClearDate, Amount, PayeeID, TransDate "
                                    "FROM \"register\" WHERE PayeeID = 'PAYEE001' ORDER BY CheckNo");
    }
    // The condition is put into the SQL as it stands, so ids must be quoted by the caller; the
    // default counts the whole table.
    std::string DueCount(const std::string& where = "TRUE") {
        return *SelectSql(data.PWDB, "SELECT COUNT(*) FROM due WHERE " + where)[0][0];
    }

    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::unique_ptr<ui::TIniFile> store;
    std::string user, file, payee;
    apptest::TTestHost host{data};

private:
    std::shared_ptr<ui::IDialogs> old_;
};

TEST_F(DueListTest, TickedChecksArePostedWithConsecutiveNumbersAndTheRestBecomesReviewed) {
    const std::string check = AddTransaction(file, "2026-01-02", "5", true, PayTypeID("Check"));
    // Gives the file a highest check number of 7, so that the two posted checks must get 8 and 9.
    ExecSql(data.PWDB, "UPDATE \"register\" SET CheckNo = 7 WHERE RegisterID = " + SqlQuoted(check));
    AddDue("2026-02-01", "40", false, true);
    AddDue("2026-02-02", "50", false);
    const std::string third = AddDue("2026-02-03", "60", false);
    const std::string reviewed = AddDue("2026-01-15", "70", true);
    OpenOnFile();
    TfrmDue form(host, *store);
    // Four items exist, but the list opens without the one already reviewed.
    ASSERT_EQ(form.grdDue->rowCount(), 3);
    EXPECT_EQ(form.grdDue->item(0, 3)->text(), "Power Co");
    CtrlClick(form, 0);
    CtrlClick(form, 1);
    CtrlClick(form, 2);
    // A second click on the same row takes its tick away again, so this item must stay in the due
    // table.
    CtrlClick(form, 2);
    EXPECT_TRUE(Ticked(form, 0) && Ticked(form, 1));
    EXPECT_FALSE(Ticked(form, 2));
    Activate(form);
    form.btnClose->click();
    EXPECT_FALSE(form.isVisible());

    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(*posted[0][0], "8");
    EXPECT_EQ(*posted[1][0], "9");
    EXPECT_EQ(*posted[0][1], "1");
    EXPECT_EQ(*posted[0][2], "0");
    // The item marked as cleared gets today as its clear date, not its due date of 2026-02-01.
    // DateDelta turns the engine's day count into the program's.
    EXPECT_EQ(std::stod(*posted[0][3]) - rtl::DateDelta, rtl::Date());
    // The second item was not marked as cleared, so its clear date stays null.
    EXPECT_FALSE(posted[1][3]);
    EXPECT_EQ(std::stod(*posted[0][4]), 40.0);
    // Of four due rows the two posted ones are gone; the unticked one and the one reviewed earlier
    // remain.
    EXPECT_EQ(DueCount(), "2");
    EXPECT_EQ(DueCount("DueID = " + SqlQuoted(third) + " AND Reviewed = TRUE"), "1");
    EXPECT_EQ(DueCount("DueID = " + SqlQuoted(reviewed) + " AND Reviewed = TRUE"), "1");
    // One call for the whole close, although two items were posted.
    EXPECT_EQ(host.ActualCalls, 1);
    EXPECT_EQ(host.BankCalls, 1);
}

TEST_F(DueListTest, EscapeClosesTheListAsCloseDoesPostingTheTickedItems) {
    AddDue("2026-02-01", "40", false);
    const std::string other = AddDue("2026-02-02", "50", false);
    OpenOnFile();
    TfrmDue form(host, *store);
    Activate(form);
    CtrlClick(form, 0);
    // The key is sent to the grid, which has the focus, so the form has to close even though a
    // child control receives Escape.
    QTest::keyClick(form.grdDue, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(DueCount("DueID = " + SqlQuoted(other) + " AND Reviewed = TRUE"), "1");
    EXPECT_EQ(host.ActualCalls, 1);
}

TEST_F(DueListTest, DeleteSelectedRemovesTheTickedRowsAndClosingThenPostsNothing) {
    AddDue("2026-02-01", "40", false);
    AddDue("2026-02-02", "50", false);
    const std::string kept = AddDue("2026-02-03", "60", false);
    OpenOnFile();
    TfrmDue form(host, *store);
    Activate(form);
    CtrlClick(form, 0);
    CtrlClick(form, 1);
    // Each answer serves one box. No must leave the three rows, and the second press must ask
    // again, hence two boxes in the end.
    dialogs->Answer(ui::mrNo);
    QTest::keyClick(form.grdDue, Qt::Key_Delete);
    EXPECT_EQ(form.grdDue->rowCount(), 3);
    dialogs->Answer(ui::mrYes);
    QTest::keyClick(form.grdDue, Qt::Key_Delete);
    ASSERT_EQ(dialogs->Boxes.size(), 2u);
    EXPECT_EQ(dialogs->Boxes[1].Text, "Delete selected due items?");
    EXPECT_EQ(form.grdDue->rowCount(), 1);
    EXPECT_EQ(DueCount(), "1");
    // The ticked rows were deleted, so nothing is left to post; closing still marks the remaining
    // unticked item as reviewed.
    form.close();
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(DueCount("DueID = " + SqlQuoted(kept) + " AND Reviewed = TRUE"), "1");
}

TEST_F(DueListTest, AnItemTickedInOneViewIsPostedFromAnotherAndSelectAllKeepsToTheView) {
    AddDue("2026-02-01", "40", false);
    const std::string reviewed = AddDue("2026-01-15", "70", true);
    AddDue("2026-01-16", "80", true);
    OpenOnFile();
    TfrmDue form(host, *store);
    Activate(form);
    CtrlClick(form, 0);
    QTest::mouseClick(form.rbReviewed, Qt::LeftButton);
    ASSERT_EQ(form.grdDue->rowCount(), 2);
    // Row 0 was ticked in the first view, but here row 0 is another item: ticks belong to the item
    // and not to the row number.
    EXPECT_FALSE(Ticked(form, 0));
    QTest::keyClick(form.grdDue, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(Ticked(form, 0) && Ticked(form, 1));
    // Clears the ticks of this view. The item ticked in the first view must keep its tick, which
    // the count of two posted items shows below.
    QTest::keyClick(form.grdDue, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(Ticked(form, 0));
    CtrlClick(form, 0);
    QTest::mouseClick(form.rbAll, Qt::LeftButton);
    EXPECT_EQ(form.grdDue->rowCount(), 3);
    form.close();
    // The items of 40 and 70 are posted; the one of 80, whose tick was cleared, stays as the
    // single reviewed row.
    EXPECT_EQ(Posted().size(), 2u);
    EXPECT_EQ(DueCount("DueID = " + SqlQuoted(reviewed)), "0");
    EXPECT_EQ(DueCount("Reviewed = TRUE"), "1");
}

TEST_F(DueListTest, AFailureWhilePostingLeavesTheDueRowsAndNoTransaction) {
    AddDue("2026-02-01", "40", false);
    OpenOnFile();
    TfrmDue form(host, *store);
    CtrlClick(form, 0);
    // The form's own table is closed first, because another session cannot hold it exclusively
    // while it is open here.
    data.tblDue.Close();
    quarry::TQuarrySession& other = OtherSession("Other");
    other.AddPassword(install.TablePassword);
    auto holder = HoldExclusively(TEngineTest::Open(places.DataFolder, other.SessionName()), "due");
    // The close handler is called directly so that its exception comes straight to the test.
    EXPECT_ANY_THROW(form.FormClose());
    // The lock has to go before the checks, which read the due table themselves.
    holder.reset();
    EXPECT_TRUE(Posted().empty());
    // The item is still there and was not marked as reviewed either.
    EXPECT_EQ(DueCount("Reviewed = FALSE"), "1");
    EXPECT_EQ(host.ActualCalls, 1);
}

TEST_F(DueListTest, TheTimersTickPostsAndShowsTheListWithTheTimerStopped) {
    ExecSql(data.PWDB, "INSERT INTO reoccur (ReoccurID, UserID, FileID, NextDate, \"Repeat\", PayTypeID, PayeeID, "
                       "Amount, Expense, DaysBefore, Cleared) VALUES ('R0000001', " +
                           SqlQuoted(user) + ", " + SqlQuoted(file) + ", '2026-03-10', 'Monthly', " +
                           SqlQuoted(PayTypeID("Check")) + ", 'PAYEE001', 12.5, TRUE, 0, FALSE)");
    OpenOnFile();
    TReoccurPoster poster(data, ReportSkippedReoccurrence);
    std::string caption;
    // The starting values are ones the checks reject, so the test fails if the steps below never
    // find the list.
    int rows = -1;
    bool timerWhileOpen = true;
    // Queued before the tick because the list is modal: the steps run inside its event loop, while
    // RecurringTimerTick has not yet returned.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TfrmDue*>(QApplication::activeModalWidget());
        if (!form) return;
        caption = form->windowTitle().toStdString();
        rows = form->grdDue->rowCount();
        timerWhileOpen = host.TimerRunning;
        form->close();
    });
    RecurringTimerTick(host, poster, *store, rtl::EncodeDate(2026, 5, 20));
    EXPECT_EQ(caption, "Due Transactions in file: Household");
    // Monthly from 2026-03-10 up to 2026-05-20 gives three items: 10 March, 10 April and 10 May.
    EXPECT_EQ(rows, 3);
    EXPECT_FALSE(timerWhileOpen);
    EXPECT_TRUE(host.TimerRunning);
    // The list was closed with nothing ticked, so its three items became reviewed.
    EXPECT_EQ(DueCount("Reviewed = TRUE"), "3");
    // Nothing unreviewed is left: the next tick shows nothing.
    RecurringTimerTick(host, poster, *store, rtl::EncodeDate(2026, 5, 20));
    EXPECT_TRUE(dialogs->Boxes.empty());
}

}  // namespace
}  // namespace penwick

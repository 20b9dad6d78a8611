// The recurring list and dialog under offscreen Qt: the dialog's OK rules,
// adding and editing through the list, deleting with its question, sorting
// by a title twice, and rows without a file listed.
#include <gtest/gtest.h>
#include <QDate>
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/DateTimeText.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "app/rules/Settings.h"
#include "app/rules/TransactionRules.h"
#include "app/forms/frmReoccurDlgu.h"
#include "app/forms/frmReoccuru.h"
#include "app/tests/RegisterFixture.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/PlainControls.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"

namespace penwick {
namespace {

class ReoccurFormsTest : public apptest::TRegisterTest {
protected:
    // The application object is made before any test creates a widget. The rows are inserted
    // before OpenTables so that the opened tables show them, and Ann, the only user, needs no
    // Locate to be current. The two payees are of opposite kinds and have fixed keys, so tests can
    // name them directly.
    ReoccurFormsTest() : dialogs(std::make_shared<ui::TScriptedDialogs>()), store(OpenSettingsStore()) {
        uitest::App();
        // One key sequence with the fixture's, as the program has.
        SetRecordKeyFolder(places.DataFolder);
        old_ = ui::SetDialogs(dialogs);
        user = AddUser("Ann");
        file = AddFile(user, "Household");
        ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES ('PAYEE001', 'Power Co', TRUE)");
        ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES ('PAYEE002', 'Employer', FALSE)");
        data.OpenTables();
    }
    // The dialogs and the key folder are shared beyond this fixture, so both are set back while
    // the base class's data folder still exists.
    ~ReoccurFormsTest() override {
        ui::SetDialogs(old_);
        SetRecordKeyFolder("");
    }

    int Count(const std::string& sql) { return std::stoi(*SelectSql(data.PWDB, sql)[0][0]); }
    // Tests use the columns by position: 0 is Repeat, 1 PayTypeID, 4 DaysBefore and 6 FileID. The
    // order by Amount puts the smallest amount first, whatever the order of adding.
    std::vector<TSqlRow> Rows() {
        return SelectSql(data.PWDB, "SELECT \"Repeat\", PayTypeID, PayeeID, Amount, DaysBefore, Expense, FileID, "
                                    "NextDate FROM reoccur ORDER BY Amount");
    }
    // Types over what the edit shows, as a user does.
    static void Type(QLineEdit* edit, const char* text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Picks an entry from the box's list as a click on it does.
    static void Choose(QComboBox* box, const char* text) {
        // findText gives -1 for a text that is not in the list. The assertion then leaves only
        // this helper, and the calling test goes on.
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text;
        box->setCurrentIndex(index);
        // Qt sends activated only for a user's choice, not for setCurrentIndex, so it is sent by
        // hand for handlers that wait for it.
        emit box->activated(index);
    }

    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::unique_ptr<ui::TIniFile> store;
    std::string user, file;
    // Holds a reference to the base class's data, which is constructed earlier and destroyed later
    // than this member.
    apptest::TTestHost host{data};

private:
    std::shared_ptr<ui::IDialogs> old_;
};

// The dialog is never shown. Its OK leaves ModalResult at mrNone when it refuses and sets mrOk
// when it accepts, which is what the test reads after each click.
TEST_F(ReoccurFormsTest, TheDialogRefusesWhatItMustAndNormalisesTheRest) {
    TfrmReoccurDlg dialog(data);
    db::TDataSet& row = dialog.tblReoccur;
    row.Insert();
    row.FieldByName("Repeat")->SetAsString("Monthly");
    dialog.rbExpense->setChecked(true);
    // Each case breaks one rule only, so the message tells which check refused. The last two also
    // show that today's date passes: with daysAgo 0 the complaint is about the payee or the file.
    const struct { int daysAgo; const char* payee; bool fileSet; const char* says; } refusals[] = {
        {1, "PAYEE001", true, "'Next Date' cannot be set to a past date."},
        {0, nullptr, true, "A Payee is required."},
        {0, "PAYEE001", false, "A File is required."}};
    for (const auto& c : refusals) {
        row.FieldByName("NextDate")->SetAsDateTime(rtl::Date() - c.daysAgo);
        if (c.payee) row.FieldByName("PayeeID")->SetAsString(c.payee);
        else row.FieldByName("PayeeID")->Clear();
        if (c.fileSet) row.FieldByName("FileID")->SetAsString(file);
        else row.FieldByName("FileID")->Clear();
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        ASSERT_FALSE(dialogs->Boxes.empty());
        EXPECT_EQ(dialogs->Boxes.back().Text, c.says);
        EXPECT_EQ(dialog.ModalResult(), ui::mrNone);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\""), 0) << "a refused row leaves no payee memory";
    // An amount the column cannot hold is refused, not stored as 0 or cut.
    row.FieldByName("FileID")->SetAsString(file);
    // The last refusal lacked only its file, so with that set again the amount is the one thing
    // left to refuse.
    row.FieldByName("NextDate")->SetAsDateTime(rtl::Date());
    // The first amount, counted in ten-thousandths, is the largest signed 64-bit integer,
    // 9223372036854775807. The second is above that limit even as a whole number.
    for (const char* amount : {"922337203685477.5807", "9999999999999999999"}) {
        SCOPED_TRACE(amount);
        Type(dialog.edtAmount, amount);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        ASSERT_FALSE(dialogs->Boxes.empty());
        EXPECT_EQ(dialogs->Boxes.back().Text, AmountTooLargeMessage);
        EXPECT_EQ(dialog.ModalResult(), ui::mrNone);
    }
    // Income today with a negative amount: accepted, no pay type, amount 0.
    QTest::mouseClick(dialog.rbIncome, Qt::LeftButton);
    EXPECT_FALSE(dialog.cboPayType->isEnabled());
    EXPECT_FALSE(dialog.btnPayType->isEnabled());
    row.FieldByName("PayeeID")->SetAsString("PAYEE002");
    // The pay type is set on the row itself because the box is disabled for income. This gives OK
    // a value to clear.
    row.FieldByName("PayTypeID")->SetAsString(PayTypeID("Check"));
    Type(dialog.edtAmount, "-5");
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.ModalResult(), ui::mrOk);
    EXPECT_TRUE(row.FieldByName("PayTypeID")->IsNull());
    EXPECT_EQ(row.FieldByName("Amount")->AsCurrency(), 0);
    EXPECT_FALSE(row.FieldByName("Expense")->AsBoolean());
    EXPECT_EQ(row.FieldByName("Repeat")->AsString(), "Monthly");
    // OK changes the row but does not post it, so the test posts it here as the dialog's caller
    // would.
    row.Post();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM reoccur WHERE PayeeID = 'PAYEE002' AND PayTypeID IS NULL AND Amount = 0"), 1);
    // OK itself writes the payee memory, for income too and even with the amount brought to 0.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" WHERE PayeeID = 'PAYEE002' AND UserID = " + SqlQuoted(user)), 1);
}

TEST_F(ReoccurFormsTest, TheNextDateShowsTheUsersShortDateLikeTheOtherDialogs) {
    TfrmReoccurDlg dialog(data);
    dialog.tblReoccur.Insert();
    dialog.tblReoccur.FieldByName("NextDate")->SetAsDateTime(rtl::EncodeDate(2026, 5, 31));
    // The expected text is built with the same format settings, so the check does not depend on
    // the machine's date format.
    EXPECT_EQ(dialog.dtpNextDate->Text(), rtl::DateToStr(rtl::EncodeDate(2026, 5, 31), rtl::GetFormatSettings()));
    dialog.tblReoccur.Cancel();
}

TEST_F(ReoccurFormsTest, TheListAddsEditsSortsAndDeletes) {
    TfrmReoccur list(host, *store);
    list.OpenQuery();
    EXPECT_EQ(list.gridReoccur->rowCount(), 0);
    std::vector<const char*> amounts = {"30", "10", "20"};
    size_t next = 0;
    // Stands in for showing the dialog and serves all three clicks on Add; next moves through the
    // amounts, one for each call. The first two checks cover what the list fills in before the
    // dialog opens. The returned result decides whether the list keeps the row.
    list.RunDialog = [&](TfrmReoccurDlg& dialog) {
        EXPECT_EQ(dialog.cboRepeat->currentText(), "Monthly");
        EXPECT_TRUE(dialog.rbExpense->isChecked());
        Choose(dialog.cboPayee, "Power Co");
        Type(dialog.edtAmount, amounts[next++]);
        Type(dialog.spnDaysBefore->Edit(), "3");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        return dialog.ModalResult();
    };
    for (int i = 0; i < 3; ++i) QTest::mouseClick(list.btnAdd, Qt::LeftButton);
    ASSERT_EQ(list.gridReoccur->rowCount(), 3);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(*rows[0][0], "Monthly");
    // The steps above chose neither a pay type nor a file, so both values come from the list's own
    // defaults for a new row.
    EXPECT_EQ(*rows[0][1], PayTypeID("Check"));
    EXPECT_EQ(*rows[0][4], "3");
    EXPECT_EQ(*rows[0][6], file);

    // Amount twice: ascending, then descending, with the title marks.
    const int amount = 7;
    // The click goes to the header's viewport, so the column's position is taken in viewport
    // coordinates, and 5 pixels further is inside the title.
    QTest::mouseClick(list.gridReoccur->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(list.gridReoccur->horizontalHeader()->sectionViewportPosition(amount) + 5, 5));
    EXPECT_EQ(list.QueryLines().back(), "ORDER BY Reoccur.Amount ASC");
    EXPECT_TRUE(list.gridReoccur->item(0, amount)->text().contains("10"));
    EXPECT_TRUE(list.gridReoccur->horizontalHeaderItem(amount)->text().endsWith(QString::fromUtf8("\u25B2")));
    // The second click is made through the handler itself. The same column again turns the order
    // round, so row 0 changes from 10 to 30.
    list.gridReoccurTitleButtonClick(amount);
    EXPECT_EQ(list.QueryLines().back(), "ORDER BY Reoccur.Amount DESC");
    EXPECT_TRUE(list.gridReoccur->item(0, amount)->text().contains("30"));

    // Edit the first (30) into 40; the list stands on it again.
    list.RunDialog = [&](TfrmReoccurDlg& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Edit Reoccurring Transaction");
        Type(dialog.edtAmount, "40");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        return dialog.ModalResult();
    };
    // The key is noted before the edit to show that the list finds the same row afterwards. Under
    // the descending order 40 is still the largest amount, so the row also stays at the top.
    const std::string edited = list.CurrentKey();
    QTest::mouseClick(list.btnEdit, Qt::LeftButton);
    EXPECT_EQ(list.CurrentKey(), edited);
    EXPECT_TRUE(list.gridReoccur->item(0, amount)->text().contains("40"));

    // The reply is queued before the click because the question comes up during it. No must leave
    // all three rows; Yes then removes the selected one from both the table and the grid.
    dialogs->Answer(ui::mrNo);
    QTest::mouseClick(list.btnDelete, Qt::LeftButton);
    EXPECT_EQ(Rows().size(), 3u);
    dialogs->Answer(ui::mrYes);
    QTest::mouseClick(list.btnDelete, Qt::LeftButton);
    EXPECT_EQ(dialogs->Boxes.back().Text, "Are you sure you want to delete selected reoccurring transaction?");
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(list.gridReoccur->rowCount(), 2);
}

TEST_F(ReoccurFormsTest, RowsWithoutAFileAreListed) {
    // Inserted by SQL with a null FileID and no pay type. The list must still show the row, so its
    // query may not depend on finding a matching file.
    ExecSql(data.PWDB, "INSERT INTO reoccur (ReoccurID, UserID, FileID, NextDate, \"Repeat\", PayeeID, Amount, "
                       "Expense, DaysBefore, Cleared) VALUES ('R0000001', " +
                           SqlQuoted(user) + ", NULL, '2026-03-10', 'Monthly', 'PAYEE001', 12.5, TRUE, 0, FALSE)");
    TfrmReoccur list(host, *store);
    list.OpenQuery();
    ASSERT_EQ(list.gridReoccur->rowCount(), 1);
    EXPECT_EQ(list.gridReoccur->item(0, 3)->text(), "");
    EXPECT_EQ(list.gridReoccur->item(0, 5)->text(), "Power Co");
}

}  // namespace
}  // namespace penwick

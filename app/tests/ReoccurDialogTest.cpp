// The recurring transaction dialog shown modally under the offscreen platform
// as the recurring list opens it: names typed into its boxes that are in no
// list, the Edit keys and buttons, the payee memory, and the prompts kept.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/rules/Settings.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "app/forms/frmListu.h"
#include "app/forms/frmReoccurDlgu.h"
#include "app/tests/DialogDriver.h"
#include "app/tests/RegisterFixture.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/IniFile.h"

namespace penwick {
namespace {

using Steps = std::function<void(TfrmReoccurDlg&)>;

// Drives the recurring transaction dialog by keys and clicks inside a real modal loop and then
// checks by SQL what reached the tables. A test hands its steps to RunAdd, which starts a row,
// lets the steps work the open dialog and posts or cancels the row by the result. Replies to
// message boxes must be queued in scope before the key that raises the question. The tests rely on
// Ann being the current user; Bob is there to show that one user's payee memory stays apart from
// another's.
class ReoccurDialogTest : public apptest::TRegisterTest {
protected:
    // Keys made by the dialog come from the same folder as the fixture's own, so the two cannot
    // collide. The rows go in before OpenTables, and the Locate then makes Ann current, because
    // the payee memory is kept by user.
    ReoccurDialogTest() {
        SetRecordKeyFolder(places.DataFolder);
        ann = AddUser("Ann");
        bob = AddUser("Bob");
        file = AddFile(ann, "Household");
        data.OpenTables();
        EXPECT_TRUE(data.tblUser.Locate("UserID", db::Variant(ann), {}));
    }
    // The key folder is set outside the fixture and would outlast it. This body runs before the
    // base class's members, the home folder among them, are destroyed.
    ~ReoccurDialogTest() override { SetRecordKeyFolder(""); }

    // Reads the first column of the first row as a number. The query must return a row with a
    // value there, which COUNT(*) does even when nothing matches.
    int Count(const std::string& sql) { return std::stoi(*SelectSql(data.PWDB, sql)[0][0]); }
    // A null comes back as "(null)", so an expectation can tell it from an empty string. The query
    // must return at least one row. Booleans arrive as "1" or "0".
    std::string One(const std::string& sql) { return SelectSql(data.PWDB, sql)[0][0].value_or("(null)"); }
    // The list's Add around the dialog: a new monthly expense row of the
    // open file; OK posts it.
    ui::TModalResult RunAdd(const Steps& steps) {
        TfrmReoccurDlg dlg(data);
        for (ui::DBLookupCombo* box : {dlg.cboPayType, dlg.cboPayee, dlg.cboMemo}) box->AutoDropDown = false;
        // The insert comes first because the fields set below belong to the new, still unposted
        // row.
        dlg.tblReoccur.Insert();
        dlg.tblReoccur.FieldByName("FileID")->SetAsString(file);
        dlg.tblReoccur.FieldByName("PayTypeID")->SetAsString(PayTypeID("Check"));
        dlg.tblReoccur.FieldByName("Repeat")->SetAsString("Monthly");
        dlg.rbExpense->setChecked(true);
        scope.Limit();
        // The steps are registered before ShowModal, which does not return until the dialog
        // closes. They must therefore end with a click on OK or Cancel.
        apptest::OnModal<TfrmReoccurDlg>(steps);
        const ui::TModalResult result = dlg.ShowModal();
        // The dialog's OK only sets the result; posting is left to the caller. Cancel drops the
        // row, but entries that were added to the payee, memo or pay type lists meanwhile stay.
        if (result == ui::mrOk) dlg.tblReoccur.Post();
        else dlg.tblReoccur.Cancel();
        return result;
    }
    // Selects the old text first so that the keys replace it instead of adding to it. A combo box
    // is selected through its inner line edit. The focus stays on the widget afterwards.
    static void Type(QWidget* w, const QString& text) {
        w->setFocus();
        if (auto* combo = qobject_cast<QComboBox*>(w)) combo->lineEdit()->selectAll();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
        QTest::keyClicks(w, text);
    }
    // Types a name and finishes it with Return, which is when the box looks the name up or offers
    // to add it. The popup is hidden first so that Return concerns the typed text and not an entry
    // of the open list.
    static void Enter(QWidget* w, const QString& text) {
        Type(w, text);
        if (auto* combo = qobject_cast<QComboBox*>(w)) combo->hidePopup();
        QTest::keyClick(w, Qt::Key_Return);
    }
    static void Ok(TfrmReoccurDlg& f) { QTest::mouseClick(f.btnOk, Qt::LeftButton); }

    // Its Dialogs take the replies to coming message boxes through Answer and record in Calls what
    // was asked.
    apptest::TDialogScope scope;
    std::string ann, bob, file;
};

// The recurring dialog asks before adding a payee or memo (its own default),
// adds a pay type at once, never adds a variant of "Check", and the row takes
// the new keys.
TEST_F(ReoccurDialogTest, TypedNamesBecomeEntriesOfTheListsAndTheRowTakesTheirKeys) {
    const auto result = RunAdd([&](TfrmReoccurDlg& f) {
        EXPECT_TRUE(f.mnuNewPayeePrompt->isChecked());
        EXPECT_TRUE(f.mnuNewMemoPrompt->isChecked());
        EXPECT_FALSE(f.mnuNewPayTypePrompt->isChecked());
        // Differs from the stock "Check" in case and by a trailing blank, yet must count as the
        // same pay type. The next entry then replaces it in the box.
        Enter(f.cboPayType, "check ");
        Enter(f.cboPayType, "Transfer");
        EXPECT_EQ(f.cboPayType->Text(), "Transfer");
        // One reply serves one question, so each is queued just before the name that raises it.
        // After No the box is emptied and the name is not kept.
        scope.Dialogs->Answer(ui::mrNo);
        Enter(f.cboPayee, "Stranger");
        EXPECT_EQ(f.cboPayee->Text(), "");
        scope.Dialogs->Answer(ui::mrYes);
        Enter(f.cboPayee, "Landlord");
        scope.Dialogs->Answer(ui::mrYes);
        Enter(f.cboMemo, "Rent");
        Type(f.edtAmount, "700");
        Ok(f);
    });
    ASSERT_EQ(result, ui::mrOk);
    // The whole list is compared, so it also shows that neither pay type entry raised a question.
    EXPECT_EQ(scope.Dialogs->Calls,
              (std::vector<std::string>{
                  "MessageBox Information|Stranger: Is not in your Payee List,\r\nClick Yes if you want to use it.|&Yes,&No",
                  "MessageBox Information|Landlord: Is not in your Payee List,\r\nClick Yes if you want to use it.|&Yes,&No",
                  "MessageBox Information|Rent: Is not in your Memo List,\r\nClick Yes if you want to use it.|&Yes,&No"}));
    // The pattern would match "check " as well, so a count of 1 means that only the stock entry
    // exists.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM paytype WHERE UPPER(PayType) LIKE 'CHECK%'"), 1);
    EXPECT_EQ(One("SELECT \"Default\" FROM paytype WHERE PayType = 'Transfer'"), "0");
    EXPECT_EQ(One("SELECT Cleared FROM paytype WHERE PayType = 'Transfer'"), "0");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee"), 1) << "the refused name is not added";
    // The new payee and memo take their kind from the row, which RunAdd made an expense.
    EXPECT_EQ(One("SELECT Expense FROM payee WHERE Payee = 'Landlord'"), "1");
    EXPECT_EQ(One("SELECT Expense FROM memo WHERE Memo = 'Rent'"), "1");
    // Joining by key and comparing by name gives 1 only if the row holds the keys of the entries
    // just made; a null key would drop out of the join.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM reoccur R, paytype T, payee P, memo M WHERE R.PayTypeID = T.PayTypeID "
                    "AND T.PayType = 'Transfer' AND R.PayeeID = P.PayeeID AND P.Payee = 'Landlord' "
                    "AND R.MemoID = M.MemoID AND M.Memo = 'Rent' AND R.Amount = 700"),
              1);
    // OK wrote Ann's memory of the payee.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" L, memo M WHERE L.MemoID = M.MemoID AND M.Memo = 'Rent' "
                    "AND L.Amount = 700 AND L.UserID = " + SqlQuoted(ann)),
              1);
}

// An income row adds an income payee without asking once the prompt is
// unticked; the unticked prompt is kept for the next dialog.
TEST_F(ReoccurDialogTest, ThePromptTogglesAreKeptAndAnIncomePayeeIsOfferedToIncomeOnly) {
    RunAdd([&](TfrmReoccurDlg& f) {
        QTest::mouseClick(f.rbIncome, Qt::LeftButton);
        // The prompt starts ticked, so one trigger unticks it, and the next name is added without
        // a question.
        f.mnuNewPayeePrompt->trigger();
        Enter(f.cboPayee, "Employer");
        EXPECT_EQ(f.cboPayee->Text(), "Employer");
        // Changing the row's kind filters the list again. Employer, the only payee, is income, so
        // nothing is left to offer.
        QTest::mouseClick(f.rbExpense, Qt::LeftButton);
        EXPECT_EQ(f.cboPayee->Entries(), std::vector<std::string>{}) << "an income payee is not offered to expenses";
        QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    });
    EXPECT_TRUE(scope.Dialogs->Calls.empty());
    EXPECT_EQ(One("SELECT Expense FROM payee WHERE Payee = 'Employer'"), "0");
    // The payee was stored when it was entered, so it outlives the cancelled row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM reoccur"), 0);
    auto store = OpenSettingsStore();
    // Each default is the opposite of the expected value, so both checks pass only if the dialog
    // really wrote the setting.
    EXPECT_FALSE(store->ReadBool("General", "New Payee", true));
    EXPECT_TRUE(store->ReadBool("General", "New Memo", false));
    RunAdd([&](TfrmReoccurDlg& f) {
        EXPECT_FALSE(f.mnuNewPayeePrompt->isChecked());
        QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    });
}

// F6 opens the payee list on the chosen payee and of the dialog's kind; what
// the list changed shows in the box afterwards. Leaving the payee box brings
// back the user's memory whatever the row held; OK updates that one row and
// takes Cleared from the pay type.
TEST_F(ReoccurDialogTest, TheEditKeysOpenTheListsAndThePayeeMemoryIsUsedAndKept) {
    const std::string card = keys.NewID();
    ExecSql(data.PWDB, "INSERT INTO paytype (PayTypeID, PayType, \"Default\", Cleared) VALUES (" + SqlQuoted(card) +
                           ", 'Card', FALSE, TRUE)");
    const std::string grocer = keys.NewID(), food = keys.NewID();
    ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES (" + SqlQuoted(grocer) + ", 'Grocer', TRUE)");
    ExecSql(data.PWDB, "INSERT INTO memo (MemoID, Memo, Expense) VALUES (" + SqlQuoted(food) + ", 'Food', TRUE)");
    // Both users remember the same payee and memo with different amounts, so a lookup that ignored
    // the user could be told by 99 in place of 42.
    for (const auto& [user, amount] : {std::pair{ann, "42"}, std::pair{bob, "99"}})
        ExecSql(data.PWDB, "INSERT INTO \"lookup\" (LookupID, UserID, PayeeID, MemoID, Amount) VALUES (" +
                               SqlQuoted(keys.NewID()) + ", " + SqlQuoted(user) + ", " + SqlQuoted(grocer) + ", " +
                               SqlQuoted(food) + ", " + amount + ")");
    const auto result = RunAdd([&](TfrmReoccurDlg& f) {
        // The date is typed in the format of the current settings, the one the edit shows and
        // reads.
        Type(f.dtpNextDate->Edit(), QString::fromStdString(rtl::DateToStr(rtl::Date() + 3, rtl::GetFormatSettings())));
        Type(f.edtAmount, "5");
        Enter(f.cboPayType, "Card");
        Enter(f.cboPayee, "Grocer");
        EXPECT_EQ(f.cboMemo->Text(), "Food");
        EXPECT_EQ(f.tblReoccur.FieldByName("Amount")->AsFloat(), 42) << "Ann's memory, over the typed amount";
        apptest::OnModal<TfrmList>([&](TfrmList& list) {
            EXPECT_EQ(list.windowTitle(), "Payees");
            EXPECT_TRUE(list.rbExpense->isChecked());
            EXPECT_EQ(list.CurrentKey(), grocer);
            // The name is changed while the list is open, so the box can show "Green Grocer" only
            // if the dialog reads the payee again after the list closes.
            ExecSql(data.PWDB, "UPDATE payee SET Payee = 'Green Grocer' WHERE PayeeID = " + SqlQuoted(grocer));
            QTest::mouseClick(list.btnClose, Qt::LeftButton);
        });
        QTest::keyClick(&f, Qt::Key_F6);
        EXPECT_EQ(f.cboPayee->Text(), "Green Grocer");
        apptest::OnModal<TfrmList>([&](TfrmList& list) {
            EXPECT_EQ(list.windowTitle(), "Memos");
            QTest::mouseClick(list.btnClose, Qt::LeftButton);
        });
        QTest::mouseClick(f.btnMemo, Qt::LeftButton);
        // Replaces the remembered 42, so OK has a changed amount to write back to Ann's row; Bob's
        // 99 must stay.
        Type(f.edtAmount, "45");
        Ok(f);
    });
    ASSERT_EQ(result, ui::mrOk);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\""), 2) << "one memory row per user and payee";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" WHERE Amount = 45 AND UserID = " + SqlQuoted(ann)), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" WHERE Amount = 99 AND UserID = " + SqlQuoted(bob)), 1);
    // Nothing in the steps sets Cleared; the value can only follow from the chosen pay type.
    EXPECT_EQ(One("SELECT Cleared FROM reoccur"), "1") << "the Card pay type clears what it posts";
    EXPECT_EQ(One("SELECT PayTypeID FROM reoccur"), card);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM reoccur WHERE NextDate = CURRENT_DATE + 3"), 1);
}

}  // namespace
}  // namespace penwick

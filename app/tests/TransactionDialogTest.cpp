// The transaction dialog driven under the offscreen platform as the main
// window's Add and Edit commands use it: keys typed into its boxes, its
// buttons clicked, the row posted by the test in the caller's place.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "app/rules/ListRules.h"
#include "app/rules/Settings.h"
#include "app/rules/TransactionRules.h"
#include "app/forms/frmListu.h"
#include "app/forms/frmTransactionu.h"
#include "app/tests/DialogDriver.h"
#include "app/tests/RegisterFixture.h"
#include "app/rules/utility.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/PlainControls.h"

namespace penwick {
namespace {

using Steps = std::function<void(TfrmTransaction&)>;

// Drives the transaction dialog against a real test register. The constructor creates the users
// Ann and Bob and a file of Ann's, then opens the tables with Ann as the current user. A test adds
// the lists it needs through SQL, then RunAdd, or the test itself, builds a dialog and puts its
// row into insert or edit state. Run shows the dialog modally, lets the test's steps act inside
// it, and afterwards posts or cancels that row. Assertions inside the steps look at the controls,
// while those after them read the stored rows back through SQL.
class TransactionDialogTest : public apptest::TRegisterTest {
protected:
    // The users and the file are inserted before OpenTables, so the opened tables already hold
    // them. Locate then puts tblUser on Ann, and the payee memory tests depend on that: what the
    // dialog remembers is expected under her key, not Bob's.
    TransactionDialogTest() {
        SetRecordKeyFolder(places.DataFolder);
        ann = AddUser("Ann");
        bob = AddUser("Bob");
        file = AddFile(ann, "Household");
        data.OpenTables();
        EXPECT_TRUE(data.tblUser.Locate("UserID", db::Variant(ann), {}));
    }

    // Inserts one list row under a fresh key and returns the key. Both more and moreValues are
    // pasted in as they are, so each must begin with a comma, and they must agree in count and
    // order. AddMemo("Food") gives the columns MemoID, Memo, Expense, Description1 and the values
    // id, 'Food', TRUE, 'Weekly'.
    std::string Add(const char* table, const char* key, const char* nameField, const std::string& name,
                    const std::string& more = "", const std::string& moreValues = "") {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB, std::string("INSERT INTO ") + table + " (" + key + ", " + nameField + more + ") VALUES (" +
                               SqlQuoted(id) + ", " + SqlQuoted(name) + moreValues + ")");
        return id;
    }
    // Payee2 gets a fixed address so that tests can tell from lblPayee2 whether the dialog has
    // picked up the chosen payee's row.
    std::string AddPayee(const std::string& name, bool expense = true) {
        return Add("payee", "PayeeID", "Payee", name, ", Expense, Payee2", std::string(", ") +
                                                                              (expense ? "TRUE" : "FALSE") +
                                                                              ", 'Main Street 4'");
    }
    std::string AddMemo(const std::string& name) {
        return Add("memo", "MemoID", "Memo", name, ", Expense, Description1", ", TRUE, 'Weekly'");
    }
    // Default is a reserved word in SQL and therefore stands in quotes. Cleared is the column that
    // makes the dialog tick its Cleared box when this pay type is left.
    std::string AddPayType(const std::string& name, bool cleared) {
        return Add("paytype", "PayTypeID", "PayType", name, ", \"Default\", Cleared",
                   std::string(", FALSE, ") + (cleared ? "TRUE" : "FALSE"));
    }
    // Writes a payee memory row directly, as if an earlier transaction had left it. The amount
    // goes into the statement without quotes, so it has to be a plain number such as 42.
    void Remember(const std::string& user, const std::string& payee, const std::string& memo, const char* amount) {
        ExecSql(data.PWDB, "INSERT INTO \"lookup\" (LookupID, UserID, PayeeID, MemoID, Amount) VALUES (" +
                               SqlQuoted(keys.NewID()) + ", " + SqlQuoted(user) + ", " + SqlQuoted(payee) + ", " +
                               SqlQuoted(memo) + ", " + amount + ")");
    }
    // Reads the register row a test expects to be the sole match. The where text is appended
    // straight after the table name and so must start with a space. No match or several fail the
    // test without stopping it, and no match returns an empty row.
    TSqlRow Row(const std::string& columns, const std::string& where = "") {
        const auto rows = SelectSql(data.PWDB, "SELECT " + columns + " FROM register" + where);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? TSqlRow() : rows[0];
    }
    // Takes the first column of the first row without a check, so the statement must yield a value
    // that is not NULL. COUNT(*) does so even when nothing matches.
    int Count(const std::string& sql) { return std::stoi(*SelectSql(data.PWDB, sql)[0][0]); }

    // The Add command's part around the dialog: a new row with the default
    // pay type and the next check number, Expense ticked; after OK the row
    // is completed as the main window does and posted.
    ui::TModalResult Run(TfrmTransaction& dlg, const Steps& steps) {
        scope.Limit();
        // The drop-down lists would take the typed keys on the offscreen platform.
        for (ui::DBLookupCombo* box : {dlg.cboPayType, dlg.cboPayee, dlg.cboMemo}) box->AutoDropDown = false;
        // The steps are handed over before ShowModal because that call does not return until the
        // dialog closes. They run inside it, and they have to end with a click that closes the
        // dialog.
        apptest::OnModal<TfrmTransaction>(steps);
        const ui::TModalResult result = dlg.ShowModal();
        if (result != ui::mrOk) {
            // Drops the pending insert or edit, so a cancelled dialog leaves the register table as
            // it was.
            dlg.tblRegister.Cancel();
            return result;
        }
        db::TDataSet& r = dlg.tblRegister;
        // A check number survives just for pay types that IsCheckPayType accepts. Void is among
        // them: the edit test keeps its number 7 through this line. For a pay type such as Card,
        // the number RunAdd suggested is removed here.
        if (!IsCheckPayType(dlg.SelectedPayTypeName())) r.FieldByName("CheckNo")->Clear();
        // RunAdd gives a deposit the default pay type and a check number too, and the default is
        // Check, which the test above lets through. Both fields must therefore be cleared again
        // for income before the row is posted.
        if (dlg.rbIncome->isChecked()) {
            r.FieldByName("PayTypeID")->Clear();
            r.FieldByName("CheckNo")->Clear();
        }
        // The Cleared box does not write to the row by itself. Its date is copied when it is
        // ticked, and otherwise the field becomes NULL, which also removes a date the row had
        // before.
        if (dlg.edtCleared->Checked()) r.FieldByName("ClearDate")->SetAsDateTime(dlg.edtCleared->Date());
        else r.FieldByName("ClearDate")->Clear();
        r.Post();
        return result;
    }
    // Insert comes first because fields can be set only while the dataset is in insert or edit
    // state. The Cleared box starts unticked but with a date ready. The dialog is local, so Run
    // has to post or cancel its row before this method returns.
    ui::TModalResult RunAdd(const Steps& steps, bool expense = true) {
        TfrmTransaction dlg(host);
        dlg.tblRegister.Insert();
        dlg.tblRegister.FieldByName("TransDate")->SetAsDateTime(rtl::EncodeDate(2026, 3, 5));
        dlg.tblRegister.FieldByName("PayTypeID")->SetAsString(DefaultPayTypeID(data.PWDB));
        (expense ? dlg.rbExpense : dlg.rbIncome)->setChecked(true);
        dlg.tblRegister.FieldByName("CheckNo")->SetAsInteger(NextCheckNo(data.PWDB, file));
        dlg.edtCleared->SetChecked(false);
        dlg.edtCleared->SetDate(rtl::EncodeDate(2026, 3, 5));
        return Run(dlg, steps);
    }

    // Types over what the edit or box shows.
    static void Type(QWidget* w, const QString& text) {
        // Selecting everything makes the first key replace the old text instead of adding to it.
        // For a combo box the selection is made in its inner line edit, so the box must be
        // editable, while the keys are sent to the box itself.
        w->setFocus();
        if (auto* combo = qobject_cast<QComboBox*>(w)) combo->lineEdit()->selectAll();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
        QTest::keyClicks(w, text);
    }
    // Types into a box and leaves it with Enter, as a user moves on.
    static void Enter(QWidget* w, const QString& text) {
        Type(w, text);
        // The drop-down list is closed first, so that Return acts on the typed text and not on an
        // entry in an open list.
        if (auto* combo = qobject_cast<QComboBox*>(w)) combo->hidePopup();
        QTest::keyClick(w, Qt::Key_Return);
    }
    static void Tick(QAbstractButton* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
    static void Ok(TfrmTransaction& f) { QTest::mouseClick(f.btnOk, Qt::LeftButton); }

    apptest::TDialogScope scope;
    apptest::TTestHost host{data};
    std::string ann, bob, file;
};

TEST_F(TransactionDialogTest, AddsACheckWithTheNextNumberAndANewPayee) {
    AddTransaction(file, "2026-01-10", "5", true, PayTypeID("Check"));
    // The register holds a single row here, so the update needs no WHERE. With 1042 as the one
    // number in use, NextCheckNo gives 1043, which the dialog must show and the new row must
    // carry.
    ExecSql(data.PWDB, "UPDATE register SET CheckNo = 1042");
    const ui::TModalResult result = RunAdd([&](TfrmTransaction& f) {
        EXPECT_EQ(f.windowTitle(), "Add Transaction");
        EXPECT_TRUE(f.chkRepeat->isVisible());
        EXPECT_EQ(f.cboPayType->Text(), "Check");
        EXPECT_TRUE(f.edtCheckNo->isEnabled());
        EXPECT_EQ(f.edtCheckNo->Text(), "1043");
        // The boxes take no more than their columns hold, so a new name is never cut.
        EXPECT_EQ(f.cboPayType->lineEdit()->maxLength(), 30);
        EXPECT_EQ(f.cboPayee->lineEdit()->maxLength(), 100);
        EXPECT_EQ(f.cboMemo->lineEdit()->maxLength(), 100);
        // The name is not in the list yet. Since Expense is ticked, it is stored as an expense
        // payee, which the count on the payee table confirms below.
        Enter(f.cboPayee, "Corner Grocer");
        Type(f.edtAmount, "12.50");
        for (ui::DBEdit* note : {f.edtNote1, f.edtNote2, f.edtNote3}) EXPECT_EQ(note->maxLength(), 50);
        Type(f.edtNote1, "for the party");
        Type(f.edtNote3, "receipt kept");
        Ok(f);
    });
    ASSERT_EQ(result, ui::mrOk);
    // The second note was not touched and must be stored as NULL, not as empty text.
    EXPECT_EQ(Row("Note1, Note2, Note3", " WHERE CheckNo = 1043"),
              (TSqlRow{"for the party", std::nullopt, "receipt kept"}));
    const TSqlRow row = Row("CheckNo, Expense, Amount, PayTypeID, \"Select\", \"Print\", TransDate, ClearDate",
                            " WHERE CheckNo = 1043");
    // Booleans read back as "1" and "0", and money with four decimals, so the typed 12.50 becomes
    // 12.5000. The date is compared with itself through row[6] and thus plays no part in this
    // check. ClearDate is NULL because the Cleared box stayed unticked.
    EXPECT_EQ(row, (TSqlRow{"1043", "1", "12.5000", PayTypeID("Check"), "0", "0", row[6], std::nullopt}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee WHERE Payee = 'Corner Grocer' AND Expense = TRUE"), 1);
    // OK also records the payee memory: the new payee now has a row of Ann's with the amount 12.5.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" l, payee p WHERE l.PayeeID = p.PayeeID AND "
                    "p.Payee = 'Corner Grocer' AND l.Amount = 12.5 AND l.UserID = " + SqlQuoted(ann)),
              1);
    EXPECT_TRUE(scope.Dialogs->Calls.empty()) << "no prompt: the setting is off";
}

TEST_F(TransactionDialogTest, ADepositHasNoPayTypeNorCheckNumberAndItsPayeeIsAnIncomePayee) {
    AddPayee("Grocer");  // an expense payee is not offered to a deposit
    // The false passed after the steps makes this a deposit: RunAdd ticks Income instead of
    // Expense before the dialog is shown.
    const ui::TModalResult result = RunAdd(
        [&](TfrmTransaction& f) {
            EXPECT_FALSE(f.cboPayType->isEnabled());
            EXPECT_FALSE(f.btnPayType->isEnabled());
            EXPECT_FALSE(f.lblPayType->isEnabled());
            EXPECT_FALSE(f.edtCheckNo->isEnabled());
            EXPECT_FALSE(f.lblCheckNo->isEnabled());
            EXPECT_EQ(f.cboPayee->Entries(), std::vector<std::string>{});
            Enter(f.cboPayee, "Employer");
            Enter(f.cboMemo, "Salary");
            Type(f.edtAmount, "1500");
            Ok(f);
        },
        false);
    ASSERT_EQ(result, ui::mrOk);
    // The row began with the default pay type and a suggested check number, so the two NULLs show
    // that both were taken out again before posting.
    EXPECT_EQ(Row("Expense, Amount, PayTypeID, CheckNo"), (TSqlRow{"0", "1500.0000", std::nullopt, std::nullopt}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee WHERE Payee = 'Employer' AND Expense = FALSE"), 1);
    // A memo typed for the first time takes the kind of the transaction it is typed in, hence
    // Expense = FALSE for a deposit.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM memo m, register r WHERE m.MemoID = r.MemoID AND m.Memo = 'Salary' AND "
                    "m.Expense = FALSE"),
              1);
}

TEST_F(TransactionDialogTest, AWithdrawalByATypedPayTypeAndAClearedDate) {
    const std::string card = AddPayType("Card", true);
    const std::string payee = AddPayee("Grocer");
    const ui::TModalResult result = RunAdd([&](TfrmTransaction& f) {
        // "check " is the stock pay type, never a new one.
        Enter(f.cboPayType, "check ");
        EXPECT_EQ(f.cboPayType->Text(), "Check");
        // A new name is added at once while its prompt is off.
        Enter(f.cboPayType, "ATM Withdraw");
        EXPECT_EQ(f.cboPayType->Text(), "ATM Withdraw");
        EXPECT_FALSE(f.edtCheckNo->isEnabled());
        // A pay type that defaults to cleared ticks the Cleared box when left.
        Enter(f.cboPayType, "Card");
        EXPECT_TRUE(f.edtCleared->Checked());
        // Ticking the box leaves its date open to change. A day other than the one RunAdd set
        // shows that the date stored is the one in the box.
        f.edtCleared->SetDate(rtl::EncodeDate(2026, 3, 9));
        Enter(f.cboPayee, "Grocer");
        Type(f.edtAmount, "40");
        Ok(f);
    });
    ASSERT_EQ(result, ui::mrOk);
    // The WHERE clause does double duty, since Row fails if no row was cleared on 9 March. CheckNo
    // is NULL because Card is not a check pay type, although the row started with a number.
    EXPECT_EQ(Row("PayTypeID, PayeeID, CheckNo, Expense", " WHERE ClearDate = '2026-03-09'"),
              (TSqlRow{card, payee, std::nullopt, "1"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM paytype WHERE PayType = 'ATM Withdraw' AND \"Default\" = FALSE AND "
                    "Cleared = FALSE"),
              1);
    // One match in any letter case shows that "check " with its trailing space was taken as the
    // existing pay type and not added beside it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM paytype WHERE UPPER(PayType) = 'CHECK'"), 1);
}

TEST_F(TransactionDialogTest, ThePayeeMemoryFillsMemoAndAmountOfThatUserOnly) {
    const std::string grocer = AddPayee("Grocer"), baker = AddPayee("Baker"), butcher = AddPayee("Butcher");
    const std::string food = AddMemo("Food"), bread = AddMemo("Bread");
    // Three memory rows exist before the loop and four after it. Ann's rows for Grocer and Butcher
    // are updated, while OK for Baker adds a row of her own beside Bob's.
    Remember(ann, grocer, food, "42");
    Remember(bob, baker, bread, "7");
    Remember(ann, butcher, food, "9");
    const struct {
        const char* payee;
        const char* typedAmount;  // "" types nothing
        std::optional<std::string> memo;
        const char* amount;
    } cases[] = {
        {"Grocer", "", food, "42.0000"},             // neither memo nor amount yet: both come back
        {"Butcher", "15", std::nullopt, "15.0000"},  // an amount typed first keeps the row as it is
        {"Baker", "", std::nullopt, "0.0000"},       // Bob's memory is not Ann's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payee);
        // Row expects exactly one register row, so the one from the previous case has to go.
        ExecSql(data.PWDB, "DELETE FROM register");
        RunAdd([&](TfrmTransaction& f) {
            if (*c.typedAmount) {
                Type(f.edtAmount, c.typedAmount);
                // Return leaves the edit, so the 15 is already entered when the payee is chosen.
                // The memory fills a row with neither memo nor amount, so Butcher's remembered
                // Food and 9 stay out.
                QTest::keyClick(f.edtAmount, Qt::Key_Return);
            }
            Enter(f.cboPayee, c.payee);
            if (!*c.typedAmount && c.memo) {
                EXPECT_EQ(f.cboMemo->Text(), "Food");
                EXPECT_EQ(f.lblDescription1->text(), "Weekly") << "the memo's description follows";
            }
            EXPECT_EQ(f.lblPayee2->text(), "Main Street 4");
            Ok(f);
        });
        EXPECT_EQ(Row("MemoID, Amount"), (TSqlRow{c.memo, c.amount}));
    }
    // OK updated Ann's rows; there is one row per user and payee.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\""), 4);
    // Butcher's memory held Food and 9. The transaction was saved with 15 and no memo, and the
    // memory takes over both, so the old memo is gone as well.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" WHERE UserID = " + SqlQuoted(ann) +
                    " AND PayeeID = " + SqlQuoted(butcher) + " AND Amount = 15 AND MemoID IS NULL"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" WHERE UserID = " + SqlQuoted(bob) + " AND Amount = 7"), 1);
}

// The payee memory read when the payee is left, on a full disk (the engine
// cannot write what it needs for the read): said in words, not as the
// engine's number, and the dialog goes on with what was typed.
TEST_F(TransactionDialogTest, ThePayeeMemoryUnreadableOnAFullDiskIsToldInWords) {
    const std::string grocer = AddPayee("Grocer");
    Remember(ann, grocer, AddMemo("Food"), "42");
    std::vector<std::string> said;
    RunAdd([&](TfrmTransaction& f) {
        // Type is used here instead of Enter because Return, which starts the memory read, must be
        // pressed while the disk is full.
        Type(f.cboPayee, "Grocer");
        f.cboPayee->hidePopup();
        {
            // The payee is chosen (its address shown); then the box is left.
            os::TFaultFileSystemScope fs;
            // The fault lasts until the inner block ends. The amount and OK come after it, so the
            // row is saved on a working disk.
            fs->SetDiskFull(true);
            QTest::keyClick(f.cboPayee, Qt::Key_Return);
        }
        // The texts are copied before OK is clicked, so the list holds just what was said while
        // the payee was being left.
        for (const auto& box : scope.Dialogs->Boxes) said.push_back(box.Text);
        Type(f.edtAmount, "5");
        Ok(f);
    });
    ASSERT_EQ(said.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with the sentence. What follows it is the cause, which has to mention the
    // disk.
    EXPECT_EQ(said[0].rfind("The payee's last memo and amount could not be read: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("disk"), std::string::npos) << said[0];
    EXPECT_EQ(Row("Amount"), (TSqlRow{"5.0000"}));
}

TEST_F(TransactionDialogTest, OkRefusesWhatTheRowCannotBe) {
    const std::string atm = AddPayType("ATM", false);
    AddPayee("Grocer");
    const struct {
        const char* name;
        std::string payType;
        bool income;
        const char* checkNo;  // "" clears it
        const char* amount;   // "" leaves it empty
        const char* payee;
        std::string refusal;  // "" accepted
        const char* stored;   // the amount stored when accepted
    } cases[] = {
        {"void without number", PayTypeID("Void"), false, "", "3", "Grocer", CheckNoRequiredMessage, ""},
        {"check without number", PayTypeID("Check"), false, "", "3", "Grocer", CheckNoRequiredMessage, ""},
        {"check number 0", PayTypeID("Check"), false, "0", "3", "Grocer", CheckNoRequiredMessage, ""},
        {"other pay type without number", atm, false, "", "3", "Grocer", "", "3.0000"},
        {"income never needs a number", PayTypeID("Check"), true, "", "3", "Grocer", "", "3.0000"},
        {"negative amount", atm, false, "", "-12.50", "Grocer", NegativeAmountMessage, ""},
        {"empty amount", atm, false, "", "", "Grocer", "", "0.0000"},
        {"amount beyond the column", atm, false, "", "922337203685477.5807", "Grocer", AmountTooLargeMessage, ""},
        {"amount beyond any money", atm, false, "", "9999999999999999999", "Grocer", AmountTooLargeMessage, ""},
        {"no payee", atm, false, "", "3", "", PayeeRequiredMessage, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExecSql(data.PWDB, "DELETE FROM register");
        // Messages pile up in the scope, which all cases share. Without this, a refusal from an
        // earlier case would be counted in the next one.
        scope.Dialogs->Calls.clear();
        // The row is prepared here and not by RunAdd, because RunAdd would fill in the next check
        // number and the cases without a number could not arise.
        TfrmTransaction dlg(host);
        dlg.tblRegister.Insert();
        dlg.tblRegister.FieldByName("PayTypeID")->SetAsString(c.payType);
        (c.income ? dlg.rbIncome : dlg.rbExpense)->setChecked(true);
        bool stayedOpen = false;
        const ui::TModalResult result = Run(dlg, [&](TfrmTransaction& f) {
            // The payee first: its memory may fill the amount, which is then typed over.
            if (*c.payee) Enter(f.cboPayee, c.payee);
            // For "" nothing is typed: this test gave the new row no number, so the edit is left
            // as it is.
            if (*c.checkNo) Type(f.edtCheckNo->Edit(), c.checkNo);
            f.edtAmount->setFocus();
            f.edtAmount->selectAll();
            // Grocer's memory outlives the register rows, so after an accepted 3 the edit may
            // already be filled when a later case starts. Emptying it with Backspace matters most
            // for the empty amount, where the next line types nothing at all.
            QTest::keyClick(f.edtAmount, Qt::Key_Backspace);
            QTest::keyClicks(f.edtAmount, c.amount);
            Ok(f);
            // An accepted OK closes the dialog, so one that is still visible has refused the
            // input.
            stayedOpen = f.isVisible();
            if (stayedOpen && c.refusal == AmountTooLargeMessage) {
                EXPECT_EQ(QApplication::focusWidget(), f.edtAmount);
            }
            if (stayedOpen) {
                // The input is kept as typed, not turned into 0.
                EXPECT_EQ(f.edtAmount->text().toStdString(), c.amount);
                // After a refusal the modal loop is still running, and without this click
                // ShowModal would not return. Run then cancels the row, which is why the register
                // is expected to be empty.
                QTest::mouseClick(f.btnCancel, Qt::LeftButton);
            }
        });
        if (c.refusal.empty()) {
            EXPECT_EQ(result, ui::mrOk);
            EXPECT_FALSE(stayedOpen);
            // The text after << is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(scope.Dialogs->Calls.empty()) << scope.Dialogs->Calls.front();
            EXPECT_EQ(Row("Amount")[0], std::optional<std::string>(c.stored));
        } else {
            EXPECT_TRUE(stayedOpen);
            // A recorded call joins the box's kind, its text and its buttons with bars. Comparing
            // the whole list also proves that one message appeared and not two.
            EXPECT_EQ(scope.Dialogs->Calls, std::vector<std::string>{"MessageBox Error|" + c.refusal + "|OK"});
            EXPECT_EQ(Count("SELECT COUNT(*) FROM register"), 0);
        }
    }
}

TEST_F(TransactionDialogTest, EditChangesTheRowAndKeepsOneMemoryRow) {
    const std::string grocer = AddPayee("Grocer");
    const std::string id = AddTransaction(file, "2026-02-01", "10", true, PayTypeID("Void"));
    ExecSql(data.PWDB, "UPDATE register SET CheckNo = 7, PayeeID = " + SqlQuoted(grocer));
    Remember(ann, grocer, "", "10");
    // Two edits in a row show that the memory row is reused: its amount goes from 10 to 11 to 12,
    // and the count stays at one.
    for (const char* amount : {"11", "12"}) {
        TfrmTransaction dlg(host);
        // Edit mode is set before the row is looked up and the dialog shown. It changes the title
        // and hides the Repeat box, both of which the steps check.
        dlg.SetEditMode();
        ASSERT_TRUE(dlg.tblRegister.Locate("RegisterID", db::Variant(id), {}));
        dlg.tblRegister.Edit();
        dlg.rbExpense->setChecked(true);
        const ui::TModalResult result = Run(dlg, [&](TfrmTransaction& f) {
            EXPECT_EQ(f.windowTitle(), "Edit Transaction");
            EXPECT_FALSE(f.chkRepeat->isVisible());
            EXPECT_EQ(f.cboPayee->Text(), "Grocer");
            EXPECT_EQ(f.cboPayType->Text(), "Void");
            // Void uses check numbers just as Check does, so the edit stays enabled and the stored
            // 7 is kept when the row is posted.
            EXPECT_TRUE(f.edtCheckNo->isEnabled());
            Type(f.edtAmount, amount);
            Ok(f);
        });
        ASSERT_EQ(result, ui::mrOk);
        EXPECT_EQ(Row("Amount, CheckNo"), (TSqlRow{std::string(amount) + ".0000", "7"}));
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" WHERE Amount = 12"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\""), 1);
}

TEST_F(TransactionDialogTest, PromptsAskBeforeAddingAndTheChoicesAreKept) {
    auto store = OpenSettingsStore();
    // The setting is written before the dialog is created, so the dialog finds the payee prompt
    // on. The memo prompt is not stored and shows as off.
    store->WriteBool("General", "New Payee", true);
    RunAdd([&](TfrmTransaction& f) {
        EXPECT_TRUE(f.mnuNewPayeePrompt->isChecked());
        EXPECT_FALSE(f.mnuNewMemoPrompt->isChecked());
        EXPECT_TRUE(f.mnuDate->isChecked());
        // The answer is set before the name is entered, because the prompt opens and is answered
        // while Enter is still running.
        scope.Dialogs->Answer(ui::mrNo);
        Enter(f.cboPayee, "Stranger");
        // Answering No empties the box, so the refused name can't stay behind as the row's payee.
        EXPECT_EQ(f.cboPayee->Text(), "");
        scope.Dialogs->Answer(ui::mrYes);
        Enter(f.cboPayee, "Friend");
        EXPECT_EQ(f.cboPayee->Text(), "Friend");
        f.mnuAmount->trigger();
        f.mnuNewMemoPrompt->trigger();
        // The dialog is cancelled on purpose: the menu choices must be kept even though the
        // transaction is dropped.
        QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(scope.Dialogs->Calls,
              (std::vector<std::string>{
                  "MessageBox Information|Stranger: Is not in your Payee List,\r\nClick Yes if you want to use it.|&Yes,&No",
                  "MessageBox Information|Friend: Is not in your Payee List,\r\nClick Yes if you want to use it.|&Yes,&No"}));
    // Friend was added the moment Yes was answered and stays in the list after Cancel, while
    // Stranger was not added.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM register"), 0) << "Cancel: the caller dropped the row";
    store = OpenSettingsStore();
    EXPECT_EQ(store->ReadString("General", "Active Control", ""), "Amount");
    EXPECT_TRUE(store->ReadBool("General", "New Memo", false));
    EXPECT_TRUE(store->ReadBool("General", "New Payee", false));
}

TEST_F(TransactionDialogTest, TheEditButtonsOpenTheListsAndTheBoxesFollowThem) {
    const std::string grocer = AddPayee("Grocer");
    RunAdd([&](TfrmTransaction& f) {
        Enter(f.cboPayee, "Grocer");
        // The handler is set up before F6 is pressed, because the key opens the list modally and
        // does not return until the list is closed.
        apptest::OnModal<TfrmList>([&](TfrmList& list) {
            EXPECT_EQ(list.windowTitle(), "Payees");
            EXPECT_TRUE(list.rbExpense->isChecked());
            EXPECT_EQ(list.CurrentKey(), grocer);
            // The address is changed through SQL and not through the list's own controls, so the
            // label can show it only if the dialog reads the payee again after the list closes.
            ExecSql(data.PWDB, "UPDATE payee SET Payee2 = 'Harbour Road 1' WHERE PayeeID = " + SqlQuoted(grocer));
            QTest::mouseClick(list.btnClose, Qt::LeftButton);
        });
        QTest::keyClick(&f, Qt::Key_F6);
        EXPECT_EQ(f.lblPayee2->text(), "Harbour Road 1");
        EXPECT_EQ(f.cboPayee->Entries(), std::vector<std::string>{"Grocer"}) << "the box reads its table again";
        EXPECT_EQ(f.cboPayee->Text(), "Grocer");
        QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    });
}

// The check number follows the pay type the box shows, however its name was
// typed; leaving the box with Enter or Tab is the same.
TEST_F(TransactionDialogTest, TheCheckNumberFollowsAPayTypeTypedInAnyCase) {
    AddPayType("Cash", false);
    const struct {
        const char* typed;
        const char* shown;
        bool checkNo;
    } cases[] = {
        {"Void", "Void", true}, {"void", "Void", true}, {"VOID", "Void", true},
        {"cash", "Cash", false}, {"check", "Check", true},
    };
    for (const auto& c : cases) {
        // Five typed names, each left once with Enter and once with Tab, make ten dialogs. All of
        // them are cancelled, so no transaction is stored between the runs.
        for (const bool tab : {false, true}) {
            SCOPED_TRACE(std::string(c.typed) + (tab ? " + Tab" : " + Enter"));
            RunAdd([&](TfrmTransaction& f) {
                // From another pay type, so that the choice is a change.
                Enter(f.cboPayType, std::string(c.typed) == "cash" ? "Check" : "Cash");
                if (tab) {
                    Type(f.cboPayType, c.typed);
                    f.cboPayType->hidePopup();
                    QTest::keyClick(f.cboPayType, Qt::Key_Tab);
                } else {
                    Enter(f.cboPayType, c.typed);
                }
                EXPECT_EQ(f.cboPayType->Text(), c.shown);
                EXPECT_EQ(f.edtCheckNo->isEnabled(), c.checkNo);
                EXPECT_EQ(f.lblCheckNo->isEnabled(), c.checkNo);
                QTest::mouseClick(f.btnCancel, Qt::LeftButton);
            });
        }
    }
    // Check and Void come with the register and Cash was added above. A fourth row would mean that
    // some spelling had been taken for a new name.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM paytype"), 3) << "no pay type was added";
}

// An entry chosen in the dialog and then deleted in its list (a new row does
// not use it yet) leaves the row without it, as the box shows: OK asks for a
// payee again instead of storing a key of no payee, memo or pay type.
TEST_F(TransactionDialogTest, AnEntryDeletedInItsListIsNoLongerTheRowsChoice) {
    AddPayee("Grocer");
    AddMemo("Food");
    AddPayType("Cash", false);
    bool stayedOpen = false;
    RunAdd([&](TfrmTransaction& f) {
        Enter(f.cboPayType, "Cash");
        Enter(f.cboPayee, "Grocer");
        Enter(f.cboMemo, "Food");
        Type(f.edtAmount, "4");
        // The three lists are opened in turn from the dialog that is still using their entries.
        // Each gets its own handler, and the Yes set there answers the question that Delete asks.
        for (QPushButton* edit : {f.btnPayType, f.btnPayee, f.btnMemo}) {
            apptest::OnModal<TfrmList>([&](TfrmList& list) {
                scope.Dialogs->Answer(ui::mrYes);
                QTest::mouseClick(list.btnDelete, Qt::LeftButton);
                QTest::mouseClick(list.btnClose, Qt::LeftButton);
            });
            QTest::mouseClick(edit, Qt::LeftButton);
        }
        EXPECT_EQ(f.cboPayType->Text(), "");
        EXPECT_EQ(f.cboPayee->Text(), "");
        EXPECT_EQ(f.cboMemo->Text(), "");
        EXPECT_EQ(f.lblDescription1->text(), "");
        // An empty box alone would not prove enough, since the row could still hold the deleted
        // key. The fields themselves must be NULL.
        EXPECT_TRUE(f.tblRegister.FieldByName("PayTypeID")->IsNull());
        EXPECT_TRUE(f.tblRegister.FieldByName("PayeeID")->IsNull());
        EXPECT_TRUE(f.tblRegister.FieldByName("MemoID")->IsNull());
        // Removes the three delete confirmations, so that the comparison after OK sees just the
        // refusal.
        scope.Dialogs->Calls.clear();
        Ok(f);
        stayedOpen = f.isVisible();
        EXPECT_EQ(scope.Dialogs->Calls, std::vector<std::string>{"MessageBox Error|" + std::string(PayeeRequiredMessage) + "|OK"});
        if (stayedOpen) QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    });
    EXPECT_TRUE(stayedOpen);
    // Counts can't be negative, so a sum of 0 means that both tables are empty and neither name
    // was added again.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee") + Count("SELECT COUNT(*) FROM memo"), 0);
    // The payee memory is written when OK succeeds, so a refused OK must leave no row behind.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\""), 0);
}

}  // namespace
}  // namespace penwick

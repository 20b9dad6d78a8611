// The main window's row commands driven through their menu items: add (with
// the default pay type, income, repeat, the first control), edit, delete,
// copy, the cleared date and its steps, the Select mark and the captions.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/rules/Settings.h"
#include "app/forms/frmTransactionu.h"
#include "platform/rtl/Currency.h"
#include "app/rules/Places.h"
#include "app/rules/InstallSettings.h"
#include "app/main/RowSql.h"
#include "app/main/tests/MainFixture.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/PlainControls.h"

namespace penwick::maintest {
namespace {

using apptest::OnModal;

// Drives the main window by running its commands by name and then compares the stored rows, the
// register shown and the footer. Rows written straight to the tables need a Refresh before a
// command can act on them, and a command works on the row the register stands on, so tests locate
// that row first where it matters. A handler for a transaction dialog is set with OnModal before
// the command that opens it, and it has to close the dialog itself. Message boxes are collected in
// dialogs and other failures in errors, so a test can tell a failure told to the user from one
// that escaped. ExpectSettled follows the commands as the common check.
TEST(RowSql, KeysAreQuoted) {
    EXPECT_EQ(DeleteTransactionSql("a'b"), "DELETE FROM REGISTER\nWHERE REGISTER.RegisterID = 'a''b'");
    // The apostrophe is doubled, so the whole text stays one string literal and the condition
    // compares FileID with it instead of gaining a second clause.
    EXPECT_EQ(SetSelectOnFileSql("f' OR 1=1 --", true),
              "UPDATE REGISTER\nSET REGISTER.Select = True\nWHERE REGISTER.FileID = 'f'' OR 1=1 --'");
    EXPECT_EQ(SetSelectOnFileSql("f", false),
              "UPDATE REGISTER\nSET REGISTER.Select = False\nWHERE REGISTER.FileID = 'f'");
}

// Adds a payee and two helpers to the main window fixture. Each test gets its own object, and so
// its own payee row, because gtest builds the fixture anew for every test.
class RowCommandsTest : public TMainFixture {
protected:
    // Fills what OK needs and presses OK.
    void Accept(TfrmTransaction& dlg, const std::string& amount = "12") {
        // The values go into the dialog's own table rather than through its controls, so the payee
        // is set by key and no typing or lookup is involved.
        dlg.tblRegister.FieldByName("PayeeID")->SetAsString(payee);
        dlg.tblRegister.FieldByName("Amount")->SetAsString(amount);
        // click() runs the connected handler before it returns, so the save has been tried by the
        // time Accept ends.
        dlg.btnOk->click();
    }
    // Takes the highest key as the newest row, which holds only while new keys sort after older
    // ones. It looks at the rows of every file and gives an empty text when the table has none.
    std::string NewestRow() {
        const auto rows = SelectSql(DB(), "SELECT RegisterID FROM \"register\" ORDER BY RegisterID DESC");
        return rows.empty() ? std::string() : *rows[0][0];
    }
    // Runs while the fixture object is built, after the base fixture, so the payee exists before
    // the test body starts.
    std::string payee = AddPayee("Grocer");
};

// Both cases are offered check number 6, one more than the 5 already there. Only the pay type that
// leaves the check number enabled stores it; for the other the number is dropped at OK and the
// column stays null.
TEST_F(RowCommandsTest, AddFillsTheDefaultPayTypeAndTheNextCheckNumber) {
    struct TCase {
        const char* DefaultPayType;
        bool CheckNoEnabled;
        const char* StoredCheckNo;  // after OK
    };
    for (const TCase c : {TCase{"Check", true, "6"}, TCase{"ATM Withdraw", false, nullptr}}) {
        SCOPED_TRACE(c.DefaultPayType);
        // A pay type that is not in the table yet is added as the default. The old default loses
        // its flag first, so that only one row carries it and the dialog has a single choice.
        if (PayTypeID(c.DefaultPayType).empty()) {
            ExecSql(DB(), "UPDATE PayType SET \"Default\" = FALSE");
            ExecSql(DB(), "INSERT INTO PayType (PayTypeID, PayType, \"Default\", Cleared) VALUES (" +
                              SqlQuoted(NewID()) + ", " + SqlQuoted(c.DefaultPayType) + ", TRUE, FALSE)");
        }
        // The second case must not see the rows of the first, or both the next check number and
        // the footer total would differ.
        ExecSql(DB(), "DELETE FROM \"register\"");
        Add({.CheckNo = "5"});
        Refresh();
        // Starts as true so that the check below also fails if the dialog never opened and the
        // handler did not run.
        bool timerDuring = true;
        OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
            timerDuring = W().ThreadedTimer1.Enabled();
            EXPECT_EQ(dlg.windowTitle().toStdString(), "Add Transaction");
            EXPECT_EQ(dlg.edtCheckNo->isEnabled(), c.CheckNoEnabled);
            // The number is filled in even when its control is disabled, so it is the save that
            // has to leave it out.
            EXPECT_EQ(dlg.tblRegister.FieldByName("CheckNo")->AsInteger(), 6);
            EXPECT_EQ(dlg.tblRegister.FieldByName("PayTypeID")->AsString(), PayTypeID(c.DefaultPayType));
            EXPECT_TRUE(dlg.rbExpense->isChecked());
            EXPECT_FALSE(dlg.edtCleared->Checked());
            Accept(dlg);
        });
        Run("btnAdd");
        // The message is built only when the assertion fails, so front() is not called on an empty
        // list.
        ASSERT_TRUE(errors.empty()) << errors.front();
        EXPECT_FALSE(timerDuring);
        ExpectSettled("btnAdd");
        const std::string added = NewestRow();
        EXPECT_EQ(Value(added, "CheckNo"),
                  c.StoredCheckNo ? std::optional<std::string>(c.StoredCheckNo) : std::nullopt);
        EXPECT_EQ(Value(added, "PayTypeID"), PayTypeID(c.DefaultPayType));
        EXPECT_TRUE(Is(added, "TransDate = CURRENT_DATE AND Expense = TRUE AND ClearDate IS NULL AND Amount = 12"));
        EXPECT_EQ(W().View().CurrentRegisterID(), added) << "the register stands on the new row";
        // Both rows are expenses on a beginning balance of 0: 10 from the row added before the
        // command and 12 from the dialog give -22.
        EXPECT_EQ(Text(W().pnlActual), "Actual " + TRegisterView::MoneyText(-22 * rtl::CurrencyScale));
    }
}

// Follows one income row through add, edit and cancel. Choosing income disables the pay type and
// check number controls, and the save writes null to both columns, whatever the dialog had filled
// in when it opened.
TEST_F(RowCommandsTest, AnIncomeRowKeepsNeitherPayTypeNorCheckNumber) {
    OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
        dlg.rbIncome->click();
        EXPECT_FALSE(dlg.cboPayType->isEnabled());
        EXPECT_FALSE(dlg.edtCheckNo->isEnabled());
        // Ticking cleared on a new row stores today's date, which the ClearDate condition below
        // relies on.
        dlg.edtCleared->SetChecked(true);
        Accept(dlg);
    });
    Run("mnuAddTransaction");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuAddTransaction");
    const std::string added = NewestRow();
    EXPECT_TRUE(Is(added, "PayTypeID IS NULL AND CheckNo IS NULL AND Expense = FALSE AND ClearDate = CURRENT_DATE"));

    // Edit shows it as income and keeps it so.
    OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Edit Transaction");
        EXPECT_FALSE(dlg.chkRepeat->isVisible());
        EXPECT_TRUE(dlg.rbIncome->isChecked());
        EXPECT_FALSE(dlg.cboPayType->isEnabled());
        EXPECT_FALSE(dlg.edtCheckNo->isEnabled());
        EXPECT_TRUE(dlg.edtCleared->Checked());
        Accept(dlg, "33");
    });
    // No row is located first: the add left the register standing on its new row, and the edit
    // opens that one.
    Run("mnuEditTransaction");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuEditTransaction");
    EXPECT_TRUE(Is(added, "PayTypeID IS NULL AND CheckNo IS NULL AND Expense = FALSE AND Amount = 33"));

    // Cancel leaves it as it is.
    OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
        // The amount is changed in the dialog's table but not posted, so cancelling has to drop it
        // and leave the 33 in the database.
        dlg.tblRegister.FieldByName("Amount")->SetAsString("99");
        dlg.btnCancel->click();
    });
    Run("btnEdit");
    ExpectSettled("btnEdit");
    EXPECT_TRUE(Is(added, "Amount = 33"));
    EXPECT_EQ(Count(), 1);
}

TEST_F(RowCommandsTest, AddUsingDateRepeatsWithTheDateOfTheRowJustAdded) {
    Add({.Date = "2024-03-01"});
    Refresh();
    OnModal<TfrmTransaction>([&](TfrmTransaction& first) {
        // The date comes from the row the register stands on, here the only one, and not from
        // today.
        EXPECT_EQ(first.tblRegister.FieldByName("TransDate")->AsDateTime(), rtl::EncodeDate(2024, 3, 1));
        first.chkRepeat->setChecked(true);
        // Set inside the first handler and before its OK, because that OK leads straight to the
        // second dialog and the handler must already be waiting.
        OnModal<TfrmTransaction>([&](TfrmTransaction& second) {
            EXPECT_TRUE(second.chkRepeat->isChecked());
            EXPECT_EQ(second.tblRegister.FieldByName("TransDate")->AsDateTime(), rtl::EncodeDate(2024, 3, 1));
            // The timer has to stay off across the repeat, not only during the first dialog.
            EXPECT_FALSE(W().ThreadedTimer1.Enabled());
            second.btnCancel->click();
        });
        Accept(first);
    });
    Run("mnuAddTransactionUsingDate");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuAddTransactionUsingDate");
    // The two rows are the one written at the start and the one the first dialog saved.
    EXPECT_EQ(Count(), 2) << "the second dialog was cancelled";
    // Cancelling the second dialog does not clear the repeat choice, since its box was still
    // ticked.
    EXPECT_TRUE(W().RepeatAdd);
}

TEST_F(RowCommandsTest, TheFirstControlFollowsTheSetting) {
    struct TCase {
        const char* Setting;
        const char* Focused;  // the control's object name, nullptr: none of the six
        const char* Kept;     // General\Active Control after the dialog
    };
    // The last case is a name that no control answers to: nothing is ticked in the menu, and the
    // setting is emptied rather than kept.
    const TCase cases[] = {{"Amount", "edtAmount", "Amount"},
                           {"Expense/Income", "rbExpense", "Expense/Income"},
                           {"Payee", "cboPayee", "Payee"},
                           {"Somewhere", nullptr, ""}};
    Add({});
    Refresh();
    for (const TCase& c : cases) {
        for (const char* command : {"btnAdd", "btnEdit"}) {
            SCOPED_TRACE(std::string(c.Setting) + " " + command);
            // Written anew for each command, because the dialog of the command before may have
            // changed it: after Somewhere the edit would otherwise start from an empty setting.
            OpenSettingsStore()->WriteString("General", "Active Control", c.Setting);
            OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
                QWidget* focus = dlg.focusWidget();
                if (c.Focused) {
                    ASSERT_NE(focus, nullptr);
                    QWidget* expected = dlg.findChild<QWidget*>(c.Focused);
                    // A control made of several widgets hands the focus to one of its children, so
                    // a focused descendant counts as well.
                    EXPECT_TRUE(focus == expected || expected->isAncestorOf(focus));
                }
                // Counting the ticks shows that the six menu items exclude each other; a tick left
                // on an earlier choice would make it 2.
                int ticked = 0;
                for (QAction* a :
                     {dlg.mnuDate, dlg.mnuPayType, dlg.mnuPayee, dlg.mnuMemo, dlg.mnuAmount, dlg.mnuExpenseIncome})
                    ticked += a->isChecked();
                EXPECT_EQ(ticked, c.Focused ? 1 : 0);
                dlg.btnCancel->click();
            });
            Run(command);
            ExpectSettled(command);
            // The question mark is the default for a missing key, which keeps a missing setting
            // apart from one stored as empty.
            EXPECT_EQ(OpenSettingsStore()->ReadString("General", "Active Control", "?"), c.Kept);
        }
    }
}

TEST_F(RowCommandsTest, AFailedSaveSaysWhyAndShowsTheDialogAgainWithWhatWasTyped) {
    Refresh();
    std::string id;
    bool shownAgain = false;
    OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
        // Another row takes the new row's key first: its post fails.
        id = dlg.tblRegister.FieldByName("RegisterID")->AsString();
        ExecSql(DB(), "INSERT INTO \"register\" (RegisterID, FileID, TransDate, Expense, Amount) VALUES (" +
                          SqlQuoted(id) + ", " + SqlQuoted(fileID) + ", '2024-03-01', TRUE, 1)");
        // Has to be set before OK is pressed, since the failed save shows the dialog again from
        // within that call.
        OnModal<TfrmTransaction>([&](TfrmTransaction& again) {
            shownAgain = true;
            EXPECT_EQ(again.tblRegister.FieldByName("Amount")->AsString(), "42") << "what was typed is kept";
            // Removing the row that holds the key lets the second OK post the same row under the
            // same key.
            ExecSql(DB(), "DELETE FROM \"register\" WHERE RegisterID = " + SqlQuoted(id));
            again.btnOk->click();
        });
        Accept(dlg, "42");
    });
    Run("btnAdd");
    ExpectSettled("btnAdd");
    EXPECT_TRUE(shownAgain);
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    // rfind with position 0 matches only at the start of the text, so this tests the opening words
    // and leaves the reason after them open.
    EXPECT_EQ(dialogs->Boxes[0].Text.rfind("The transaction was not saved: ", 0), 0u) << dialogs->Boxes[0].Text;
    // The blocking row was deleted, so the one row left is the saved one, and the next line can
    // read it without a condition.
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(*SelectSql(DB(), "SELECT Amount FROM \"register\"")[0][0], "42.0000");
}

// A write that is no dialog's, on a full disk: it says what was not saved
// and why in words (no engine number), and the row stays as it was.
TEST_F(RowCommandsTest, AChangeFromTheGridsMenuSaysInWordsWhyItFailed) {
    const std::string row = Add({.Amount = "10"});
    Refresh();
    // A change of the current row from the grid's menu.
    {
        // The disk is full only until the closing brace, so the checks after it read the tables
        // normally.
        os::TFaultFileSystemScope fs;
        fs->SetDiskFull(true);
        Run("mnuCleared");
    }
    // The failure must reach the user as a message box and not escape the command as an error.
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text.rfind("The change of the transaction was not saved: ", 0), 0u)
        << dialogs->Boxes[0].Text;
    // The reason has to name the disk in words, wherever it stands in the text.
    EXPECT_NE(dialogs->Boxes[0].Text.find("disk"), std::string::npos) << dialogs->Boxes[0].Text;
    ExpectSettled("mnuCleared");
    EXPECT_TRUE(Is(row, "ClearDate IS NULL"));
}

// Select All and Unselect All change every row of the file in one
// statement: on a full disk they say so, and no row changes.
TEST_F(RowCommandsTest, SelectingAllOnAFullDiskSaysSoAndChangesNoRow) {
    for (int i = 0; i < 40; ++i) Add({.Amount = std::to_string(i + 1)});
    Refresh();
    for (const char* command : {"mnuSelectAll", "mnuUnselectAll"}) {
        SCOPED_TRACE(command);
        const std::string before = *SelectSql(DB(), "SELECT COUNT(*) FROM \"register\" WHERE \"Select\" = TRUE")[0][0];
        dialogs->Boxes.clear();
        // While the box is up the grid paints: it must show the register
        // as it now is, not hold rows of the query the failure closed.
        bool paintedWhileTold = false;
        dialogs->WhileOpen = [&] {
            EXPECT_FALSE(Register().ControlsDisabled()) << "the grid still holds the old rows";
            // grab() renders the grid at once, so the painting really happens while the box is up.
            W().gridRegister->grab();
            // Without this flag the test would pass even if no box had appeared and the callback
            // had not run.
            paintedWhileTold = true;
        };
        {
            os::TFaultFileSystemScope fs;
            fs->SetDiskFull(true);
            Run(command);
        }
        // The callback refers to a variable of this round, so it must be gone before the round
        // ends. It also keeps the later run free of it.
        dialogs->WhileOpen = nullptr;
        EXPECT_TRUE(paintedWhileTold);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(dialogs->Boxes.size(), 1u) << "the failure was not told";
        EXPECT_EQ(dialogs->Boxes[0].Text.rfind("The selection was not saved: ", 0), 0u) << dialogs->Boxes[0].Text;
        EXPECT_EQ(*SelectSql(DB(), "SELECT COUNT(*) FROM \"register\" WHERE \"Select\" = TRUE")[0][0], before);
        ExpectSettled(command);
        // With room again the command goes through, though the failed one
        // could not read the register again afterwards.
        dialogs->Boxes.clear();
        Run(command);
        EXPECT_TRUE(dialogs->Boxes.empty());
        EXPECT_EQ(*SelectSql(DB(), "SELECT COUNT(*) FROM \"register\" WHERE \"Select\" = TRUE")[0][0],
                  std::string(command) == "mnuSelectAll" ? "40" : "0");
        // The successful command has opened the register again and shows all the rows, not only
        // changed the table.
        EXPECT_EQ(W().View().qryRegister.RecordCount(), 40);
    }
}

// A command on the current row after a failed write left the register
// unread (it needs room for its work files): the register is read again and
// shown, and the command stops there, acting on no row the user did not see.
TEST_F(RowCommandsTest, ARowCommandAfterAFailedReadShowsTheRowsFirst) {
    for (int i = 0; i < 3; ++i) Add({.Amount = std::to_string(i + 1)});
    Refresh();
    for (const char* command : {"btnEdit", "btnDelete", "btnCopy", "mnuCleared", "mnuSelect"}) {
        SCOPED_TRACE(command);
        {
            os::TFaultFileSystemScope fs;
            fs->SetDiskFull(true);
            Run("mnuSelectAll");
        }
        // If the failed command left the query open, the rest would test an ordinary command and
        // prove nothing, so the test stops here.
        ASSERT_FALSE(W().View().qryRegister.Active()) << "the fixture no longer leaves the register unread";
        dialogs->Boxes.clear();
        Run(command);
        EXPECT_TRUE(errors.empty()) << errors.front();
        // Not even the question of the delete may be asked, because the user has not yet seen
        // which row it would concern.
        EXPECT_TRUE(dialogs->Boxes.empty()) << dialogs->Boxes[0].Text;
        EXPECT_EQ(W().View().qryRegister.RecordCount(), 3);
        EXPECT_EQ(Count(), 3);
        // Covers the two commands that would change a row without asking: one would set ClearDate,
        // the other Select. The failed Select All must have marked nothing either.
        EXPECT_EQ(*SelectSql(DB(), "SELECT COUNT(*) FROM \"register\" WHERE \"Select\" = TRUE OR ClearDate IS NOT NULL")[0][0], "0");
        ExpectSettled(command);
    }
}

TEST_F(RowCommandsTest, DeleteAsksFirstAndRemovesOnlyTheCurrentRow) {
    const std::string keep = Add({.Amount = "5"});
    const std::string gone = Add({.Amount = "7"});
    Refresh();
    // Two rows are there so that a delete of the wrong one shows; the register is placed on the
    // one to go.
    ASSERT_TRUE(W().View().LocateRegisterID(gone));
    dialogs->Answer(ui::mrNo);
    Run("btnDelete");
    ExpectSettled("btnDelete");
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    // It names the row: its date, payee and amount.
    const std::string& asked = dialogs->Boxes[0].Text;
    EXPECT_EQ(asked.rfind("Are you sure you want to delete selected transaction?\n\n", 0), 0u) << asked;
    // The register still stands on the row after the refusal, so its own display text can be
    // compared with the question.
    EXPECT_NE(asked.find(W().View().qryRegister.FieldByName("TransDate")->DisplayText()), std::string::npos) << asked;
    EXPECT_NE(asked.find(TRegisterView::MoneyText(7 * rtl::CurrencyScale)), std::string::npos) << asked;
    // The row was added without a payee, and the question says so in words instead of leaving a
    // gap.
    EXPECT_NE(asked.find("(no payee)"), std::string::npos) << asked;
    EXPECT_EQ(Count(), 2);

    dialogs->Answer(ui::mrYes);
    // No row is located again: the refusal must have left the register on the same row, or the
    // wrong one would go now.
    Run("mnuDeleteTransaction");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuDeleteTransaction");
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Is(keep, "Amount = 5"));
    // Only the expense of 5 is left on a beginning balance of 0, so the footer was counted again
    // after the delete.
    EXPECT_EQ(Text(W().pnlActual), "Actual " + TRegisterView::MoneyText(-5 * rtl::CurrencyScale));
}

// Copies a printed, cleared check and a cleared deposit. Amount, direction, pay type and file are
// taken over, while the date becomes today's and the cleared date and print mark are reset.
TEST_F(RowCommandsTest, ACopyIsANewUnprintedUnclearedTransactionOfToday) {
    const std::string check =
        Add({.Date = "2024-01-02", .Amount = "40", .CheckNo = "7", .ClearDate = "2024-01-05", .Print = true});
    const std::string deposit =
        Add({.Date = "2024-01-03", .Amount = "90", .Expense = false, .PayType = "", .ClearDate = "2024-01-04"});
    Refresh();
    struct TCase {
        std::string Source;
        const char* Expected;
    };
    // The check's copy gets the next number, 7 + 1 = 8. The deposit has none, and its copy must
    // not be given one.
    for (const TCase& c : {TCase{check, "CheckNo = 8 AND Amount = 40 AND Expense = TRUE"},
                           TCase{deposit, "CheckNo IS NULL AND Amount = 90 AND Expense = FALSE"}}) {
        ASSERT_TRUE(W().View().LocateRegisterID(c.Source));
        Run("btnCopy");
        ASSERT_TRUE(errors.empty()) << errors.front();
        ExpectSettled("btnCopy");
        const std::string copy = NewestRow();
        EXPECT_NE(copy, c.Source);
        EXPECT_EQ(W().View().CurrentRegisterID(), copy);
        EXPECT_TRUE(Is(copy, std::string(c.Expected) +
                                 " AND TransDate = CURRENT_DATE AND ClearDate IS NULL AND \"Print\" = FALSE"));
        // Compared as stored values, so a deposit without a pay type needs a copy without one as
        // well.
        EXPECT_EQ(Value(copy, "PayTypeID"), Value(c.Source, "PayTypeID"));
        EXPECT_EQ(Value(copy, "FileID"), Value(c.Source, "FileID"));
    }
    EXPECT_TRUE(Is(check, "CheckNo = 7 AND \"Print\" = TRUE AND ClearDate = '2024-01-05'")) << "the source is kept";
}

TEST_F(RowCommandsTest, TheClearedDateTogglesAndSteps) {
    struct TCase {
        const char* ClearDate;  // before ("" none)
        const char* Command;
        const char* After;
    };
    // A step on an uncleared row sets today's date in either direction instead of counting from
    // nothing. One day back from 2024-03-01 is 2024-02-29, since 2024 is a leap year. The toggle
    // clears a date that is set and otherwise puts in today's.
    const TCase cases[] = {
        {"", "mnuCleared", "ClearDate = CURRENT_DATE"},
        {"2024-03-05", "Clear1", "ClearDate IS NULL"},
        {"", "IncreaseClearedDate1Day1", "ClearDate = CURRENT_DATE"},
        {"2024-03-05", "IncreaseClearedDate1Day1", "ClearDate = '2024-03-06'"},
        {"2024-03-01", "DecreaseClearedDate1Day1", "ClearDate = '2024-02-29'"},
        {"", "DecreaseClearedDate1Day1", "ClearDate = CURRENT_DATE"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Command) + " on " + c.ClearDate);
        ExecSql(DB(), "DELETE FROM \"register\"");
        const std::string first = Add({.Amount = "3", .ClearDate = c.ClearDate});
        // A second row gives the register somewhere else to stand, so the check that it stays on
        // the first one means something.
        Add({.Amount = "4"});
        Refresh();
        ASSERT_TRUE(W().View().LocateRegisterID(first));
        Run(c.Command);
        ASSERT_TRUE(errors.empty()) << errors.front();
        ExpectSettled(c.Command);
        EXPECT_TRUE(Is(first, c.After));
        EXPECT_EQ(W().View().CurrentRegisterID(), first) << "the register stays on the row";
    }
}

// Each command brings its own change into the register without opening it
// again; a change another program made to the register's tables in the
// meantime (a second session on the same folder) shows at the next command,
// which then opens it whole, and the footer counts it.
TEST_F(RowCommandsTest, CommandsBringTheirRowInAndShowAnotherProgramsChangeAtTheNext) {
    const std::string first = Add({.Amount = "10.25"});
    Add({.Amount = "20", .Expense = false, .PayType = ""});
    Refresh();
    int opens = 0;
    // The handler already in place is kept and called from the counting one, so that the work done
    // after an open still happens.
    const auto afterOpen = Register().AfterOpen;
    Register().AfterOpen = [&](db::TDataSet* ds) {
        ++opens;
        afterOpen(ds);
    };
    struct TStep {
        const char* Command;
        const char* Actual;  // the footer after it
    };
    dialogs->Answer(ui::mrYes);  // the delete's question
    // The footer starts at -10.25 + 20 = 9.75. Adding 12 gives -2.25, editing that row to 14 gives
    // -4.25, and its copy gives -18.25. Clearing and marking move no money, and deleting the copy
    // returns to -4.25. Each step acts on the row the one before left current, so their order
    // matters.
    const TStep own[] = {
        {"btnAdd", "-2.25"}, {"btnEdit", "-4.25"}, {"btnCopy", "-18.25"}, {"mnuCleared", "-18.25"},
        {"mnuSelect", "-18.25"}, {"btnDelete", "-4.25"},
    };
    for (const TStep& step : own) {
        SCOPED_TRACE(step.Command);
        const std::string command = step.Command;
        if (command == "btnAdd" || command == "btnEdit")
            OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) { Accept(dlg, command == "btnAdd" ? "12" : "14"); });
        Run(step.Command);
        ASSERT_TRUE(errors.empty()) << errors.front();
        ExpectSettled(step.Command);
        // Checked after every step, so a failure names the command that opened the register again.
        EXPECT_EQ(opens, 0) << "the register was opened again";
        EXPECT_EQ(Text(W().pnlActual), "Actual " + TRegisterView::MoneyText(rtl::StrToCurr(step.Actual)));
    }

    // The second session needs the table password before its database is used.
    OtherSession("Other").AddPassword(CurrentInstallSettings().Load().TablePassword);
    quarry::TQuarryDatabase& other = Open(CurrentPlaces().DataFolder, "Other");
    const std::string theirs = NewID();
    ExecSql(other, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, Expense, Amount) VALUES (" +
                       SqlQuoted(theirs) + ", " + SqlQuoted(fileID) + ", '2024-03-02', FALSE, 100)");
    ASSERT_TRUE(W().View().LocateRegisterID(first));
    Run("mnuCleared");
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(W().View().LocateRegisterID(theirs)) << "the other program's row is shown";
    // The other program's income of 100 on top of -4.25 gives 95.75; the cleared date set by this
    // command changes nothing in the sum.
    EXPECT_EQ(Text(W().pnlActual), "Actual " + TRegisterView::MoneyText(rtl::StrToCurr("95.75")));
    // From there on the commands bring their rows in again.
    Run("mnuCleared");
    // The count stays at 1: the open has taken in the other program's change, and the next command
    // must not see it as new again.
    EXPECT_EQ(opens, 1);

    // A change the other program makes while the edit dialog is shown counts
    // as one made before the edit.
    const std::string during = NewID();
    // The row is written after the dialog opened and before its OK, so the command has to notice a
    // change that was not there when it began.
    OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
        ExecSql(other, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, Expense, Amount) VALUES (" +
                           SqlQuoted(during) + ", " + SqlQuoted(fileID) + ", '2024-03-03', FALSE, 1)");
        // The amount is the one the row already has, so the footer moves only by the other
        // program's 1, from 95.75 to 96.75.
        Accept(dlg, "10.25");
    });
    ASSERT_TRUE(W().View().LocateRegisterID(first));
    Run("btnEdit");
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(opens, 2);
    EXPECT_TRUE(W().View().LocateRegisterID(during)) << "the row written while the dialog was shown is shown";
    EXPECT_EQ(Text(W().pnlActual), "Actual " + TRegisterView::MoneyText(rtl::StrToCurr("96.75")));
}

TEST_F(RowCommandsTest, SelectAllMarksEveryRowOfTheFileShownOrNot) {
    const std::string shown = Add({.Amount = "10"});
    const std::string hidden = Add({.Amount = "20"});
    // A row in another file of the same user shows that the command stops at the file's border.
    const std::string otherFileRow = [&] {
        const std::string other = NewID();
        ExecSql(DB(), "INSERT INTO \"file\" (FileID, FileName, FileDate, BeginBal, UserID) VALUES (" +
                          SqlQuoted(other) + ", 'Other', CURRENT_DATE, 0, " + SqlQuoted(W().Data().UserID()) + ")");
        return Add({.File = other});
    }();
    // The exact filter on Amount leaves only the row of 10 in view and hides the row of 20, which
    // Select All still has to mark.
    ui::TwwFieldInfo amount;
    amount.FieldName = "Amount";
    amount.MatchType = ui::mtExact;
    amount.FilterValue = "10";
    W().wwFilterDialog1.FieldInfo = {amount};
    W().wwFilterDialog1.ApplyFilter();
    Refresh();
    // Without a working filter both rows would be shown and the hidden case would not be tested.
    ASSERT_EQ(Register().RecordCount(), 1);

    Run("mnuSelectAll");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuSelectAll");
    EXPECT_TRUE(Is(shown, "\"Select\" = TRUE"));
    EXPECT_TRUE(Is(hidden, "\"Select\" = TRUE"));
    EXPECT_TRUE(Is(otherFileRow, "\"Select\" = FALSE"));
    EXPECT_EQ(Register().RecordCount(), 1) << "the filter stays";

    // The caption is brought up to date when the menu pops up, so this has to run before the text
    // is read, and again after each change of the mark.
    W().GridMenuPopup();
    EXPECT_EQ(W().Command("PopupSelect1")->text().toStdString(), "Unselect Transaction");
    Run("PopupSelect1");
    ExpectSettled("PopupSelect1");
    EXPECT_TRUE(Is(shown, "\"Select\" = FALSE"));
    W().GridMenuPopup();
    EXPECT_EQ(W().Command("PopupSelect1")->text().toStdString(), "Select Transaction");
    // The command toggles, and the row was just unmarked, so it is marked again here.
    Run("mnuSelect");
    EXPECT_TRUE(Is(shown, "\"Select\" = TRUE"));

    Run("mnuUnselectAll");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuUnselectAll");
    // Counts the marks left anywhere, so the row hidden by the filter must have been unmarked too.
    EXPECT_EQ(Count("\"Select\" = TRUE"), 0);
}

TEST_F(RowCommandsTest, TheCaptionsFollowTheCurrentRow) {
    const std::string cleared = Add({.ClearDate = "2024-03-02"});
    const std::string open = Add({});
    Refresh();
    struct TCase {
        std::string Row;
        const char* Caption;
    };
    // The cleared row is tried first and the uncleared one after it, so the caption has to change
    // back and cannot just stay as it was set.
    for (const TCase& c : {TCase{cleared, "Set Transaction Uncleared"}, TCase{open, "Set Transaction Cleared"}}) {
        ASSERT_TRUE(W().View().LocateRegisterID(c.Row));
        W().GridMenuPopup();
        EXPECT_EQ(W().Command("Clear1")->text().toStdString(), c.Caption);
        // The grid's menu and the Tools menu hold separate items for the same command, and each is
        // updated by its own handler.
        W().mnuToolsClick();
        EXPECT_EQ(W().Command("mnuCleared")->text().toStdString(), c.Caption);
    }
}

TEST_F(RowCommandsTest, RowCommandsDoNothingOnAnEmptyRegister) {
    // The add commands are left out, since they need no current row.
    for (const char* command : {"btnEdit", "btnDelete", "btnCopy", "mnuCleared", "IncreaseClearedDate1Day1",
                                "DecreaseClearedDate1Day1", "mnuSelect", "mnuSelectAll", "mnuUnselectAll"}) {
        Run(command);
        ExpectSettled(command);
    }
    // No dialog of any kind may appear, so the delete must find out that there is no row before it
    // asks its question.
    EXPECT_TRUE(dialogs->Calls.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace penwick::maintest

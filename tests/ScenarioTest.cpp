// The register as a user meets it, on a fresh PENWICK_HOME under offscreen Qt
// and through the program's own windows: the first start asks for a login,
// the first user is added from the login's Add User, the new-file dialog
// makes the first register with a beginning balance; after each step the
// tables and the main window's footers are checked against what was typed.
// Every dialog is answered by a timer that finds it as the active modal
// window, with a time limit; message boxes come from a script.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "app/rules/AppSql.h"
#include "app/rules/BalanceRule.h"
#include "app/rules/Places.h"
#include "app/forms/frmFileu.h"
#include "app/forms/frmLoginu.h"
#include "app/forms/frmTransactionu.h"
#include "app/forms/frmDueu.h"
#include "app/output/frmImportu.h"
#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/output/PrintChecks.h"
#include "app/output/ReportDialogs.h"
#include "app/output/QRStandardPreview.h"
#include "app/forms/frmSelectFilteru.h"
#include "app/forms/frmSortu.h"
#include "platform/ui/FilterDialog.h"

#include <QListWidget>
#include "app/forms/frmReoccurDlgu.h"
#include "app/forms/frmReoccuru.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/DBControls.h"
#include "app/forms/RecurringTick.h"
#include "app/rules/ReoccurPosting.h"
#include "app/rules/InstallSettings.h"
#include "app/rules/Settings.h"
#include "keelbox/KeelboxPlaces.h"
#include "keelbox/MaintenanceRules.h"
#include "keelbox/frmMainu.h"
#include "keelbox/tests/OldBackupWriter.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include "platform/ui/IniFile.h"

#include <QDateEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <chrono>
#include "app/forms/frmUseru.h"
#include "app/rules/utility.h"
#include "app/main/RegisterView.h"
#include "app/main/frmMainu.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/DialogDriver.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/PlainControls.h"

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"

namespace penwick {
namespace {

using apptest::OnModal;

// Replaces what a box holds with the text, typed key by key.
void Type(QLineEdit* box, const std::string& text) {
    // The keys go through the box's own key handling, as they would for a user; setting the text
    // by code would not send them. What the box held is selected first so that one Delete removes
    // it.
    box->setFocus();
    box->selectAll();
    // Delete is pressed on its own because an empty text sends no keys: without it, Type(box, "")
    // would leave the old content standing.
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, QString::fromStdString(text));
}

// Aims six pixels in from the left edge at half height, not at the centre. A check box or radio
// button in Qt reacts on its mark and label, and the centre of one stretched across a dialog can
// lie in the empty space beside them.
void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2)); }

// Types a name into a list box and leaves it with Enter, as a user moves on.
void Enter(ui::DBLookupCombo* box, const std::string& text) {
    // The old text is selected, so the first key typed replaces it. With an empty text nothing is
    // typed and the old text stays, which is why AddThroughTheDialog skips an empty pay type or
    // memo instead of entering it.
    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClicks(box, QString::fromStdString(text));
    // Typing can drop the list open; closing it first lets Return act on the box and the text in
    // it, not on a row of an open list.
    box->hidePopup();
    QTest::keyClick(box, Qt::Key_Return);
}

// What a user types into the transaction dialog for one transaction.
struct TEntry {
    // False means an expense. The tests fill this struct with designated initializers, which C++
    // accepts only in the order of declaration, so moving a field stops entries such as those of
    // kMonths from compiling.
    bool Income = false;
    std::string PayType = "";  // typed over the default; "" keeps it
    std::string Payee = "", Memo = "", Amount = "";
    bool Cleared = false, Tax = false;
};

// Drives one main window on a home folder of its own. FirstStart or StartAgain must come first,
// since they fill window, which AddThroughTheDialog and Field use unchecked. A modal dialog blocks
// the call that opens it, so its OnModal handler and the scripted answers are set up before that
// call. RegisterRows and StartMaintenance work on the data folder without the window, and the
// tests close and release it before using them.
class ScenarioTest : public apptest::TEngineTest {
protected:
    ScenarioTest() {
        scope.Limit(60000);
        RegisterStandardPreview();  // as the program does at its start
    }
    // Ends the window before the fixture's members and base go, so it never outlives the home
    // folder or the dialog script it runs on, whatever order the members are declared in.
    ~ScenarioTest() override { window.reset(); }

    std::string Text(QLabel* label) { return label->text().toStdString(); }
    // The cast cuts off what is left after scaling, so use it for amounts that a double holds
    // exactly, such as 12.50 or 2187.25. A sum of odd cents like 94.17 could come out one unit
    // short; the test with such amounts adds them as rtl::Currency through AmountOf instead.
    std::string Money(double amount) { return TRegisterView::MoneyText(static_cast<int64_t>(amount * rtl::CurrencyScale)); }

    // The first start: the login with Add User, then the new-file dialog.
    TfrmMain& FirstStart() {
        // Both dialogs run inside the start below, which does not return until they are answered,
        // so the login and new-file handlers are set up before the window is made.
        OnModal<TfrmLogin>([](TfrmLogin& login) {
            EXPECT_EQ(login.cboUser->count(), 0) << "a fresh folder has no user";
            // This handler has to be waiting before Add User is clicked: the click returns once
            // the user dialog has closed, and the lines after it already look for the new name in
            // the login's list.
            OnModal<TfrmUser>([](TfrmUser& user) {
                Type(user.edtUser, "Ann Example");
                Type(user.edtPassword, "tulip7");
                Type(user.edtRetype, "tulip7");
                Click(user.btnOk);
            });
            Click(login.btnAddUser);
            const int index = login.cboUser->findText("Ann Example");
            ASSERT_GE(index, 0) << "Add User puts the new user in the list";
            login.cboUser->setCurrentIndex(index);
            Type(login.edtPassword, "tulip7");
            Click(login.btnOk);
        });
        // A fresh folder has no register file, so the new-file dialog follows the login.
        // StartAgain has no such handler, because by then the file exists.
        OnModal<TfrmFile>([](TfrmFile& file) {
            Type(file.edtFileName, "Household Checking");
            Type(file.edtBeginBal, "1250.00");
            Click(file.btnOk);
        });
        window = std::make_unique<TfrmMain>(TMainOptions{});
        window->FormCreate();
        return *window;
    }

    // One transaction as a user enters it: Add on the tool bar, the dialog
    // filled key by key, OK.
    void AddThroughTheDialog(const TEntry& e) {
        // Set by the handler and read after the command returns. If the dialog never opened,
        // nothing else in this helper would notice that no transaction was entered.
        bool shown = false;
        OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
            shown = true;
            EXPECT_EQ(dlg.windowTitle().toStdString(), "Add Transaction");
            // The dialog is expected to open on an expense, so there is no click for that case;
            // the register's Expense column, read back later, shows whether it held.
            if (e.Income) Click(dlg.rbIncome);
            if (!e.PayType.empty()) Enter(dlg.cboPayType, e.PayType);
            // The payee is entered before the memo and the amount. The program remembers a memo
            // and an amount for each payee, so what the entry asks for is typed after the payee is
            // settled, and is what stands at OK.
            Enter(dlg.cboPayee, e.Payee);
            if (!e.Memo.empty()) Enter(dlg.cboMemo, e.Memo);
            Type(dlg.edtAmount, e.Amount);
            // The tick belongs to the date box itself and is set by code, not by a click. A ticked
            // box gives the row a ClearDate, and an unticked one leaves that column null.
            if (e.Cleared && !dlg.edtCleared->Checked()) dlg.edtCleared->SetChecked(true);
            if (e.Tax) Click(dlg.chkTax);
            Click(dlg.btnOk);
        });
        QAction* add = window->Command("btnAdd");
        ASSERT_NE(add, nullptr);
        // Runs the whole dialog: the call comes back after OK has closed it, so shown and the
        // active modal widget can be checked straight away.
        add->trigger();
        EXPECT_TRUE(shown) << e.Payee;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog closed at OK: " << e.Payee;
    }
    // Reads one column of the single register row of a payee. The payee is quoted, but the field
    // goes into the statement as it stands, so a name that is an SQL keyword must bring its own
    // quotes, as "\"Print\"" does. An empty result means a null column, or no row at all, which
    // also fails the count check. A payee with two transactions fails it too.
    std::optional<std::string> Field(const std::string& payee, const std::string& field) {
        const auto rows = SelectSql(window->Data().PWDB, "SELECT r." + field + " FROM register r, payee p WHERE "
                                                         "r.PayeeID = p.PayeeID AND p.Payee = " + SqlQuoted(payee));
        EXPECT_EQ(rows.size(), 1u) << payee;
        return rows.empty() ? std::nullopt : rows[0][0];
    }

    // A later start on a folder with its user: the login, then the register.
    TfrmMain& StartAgain() {
        // Needs a home folder where FirstStart has already made this user and password. Release
        // the previous window before calling: the assignment below makes the new window before it
        // would destroy an old one, so two would be alive at once.
        OnModal<TfrmLogin>([](TfrmLogin& login) {
            login.cboUser->setCurrentIndex(login.cboUser->findText("Ann Example"));
            Type(login.edtPassword, "tulip7");
            Click(login.btnOk);
        });
        window = std::make_unique<TfrmMain>(TMainOptions{});
        window->FormCreate();
        return *window;
    }
    // The maintenance program's window on the register's data folder.
    std::unique_ptr<keelbox::TfrmMain> StartMaintenance() {
        keelbox::TMaintenanceSetup setup;
        setup.Places = keelbox::CurrentKeelboxPlaces({});
        setup.TablePassword = CurrentInstallSettings().Load().TablePassword;
        // The process number makes a name that no running program is likely to have. With the
        // register's real name, a copy running on the same machine could bring up the maintenance
        // program's warning, and the tests that expect no box at its start would fail.
        setup.RegisterProgram = "penwick-scenario-" + std::to_string(getpid());
        // The maintenance program works out its folder by itself when given no argument. If it
        // differed from the register's, backup, repair and restore would act on tables the test
        // never looks at.
        EXPECT_EQ(setup.Places.DataFolder, CurrentPlaces().DataFolder);
        auto maintenance = std::make_unique<keelbox::TfrmMain>(setup);
        maintenance->FormCreate();
        maintenance->show();
        return maintenance;
    }
    // The texts of the boxes shown since the last call.
    std::vector<std::string> Boxes() {
        // Takes the texts in the order shown and empties the list, so each call reports just the
        // boxes since the one before. Calling it right after StartMaintenance also keeps start-up
        // boxes out of the later checks.
        std::vector<std::string> texts;
        for (const auto& box : scope.Dialogs->Boxes) texts.push_back(box.Text);
        scope.Dialogs->Boxes.clear();
        return texts;
    }
    // "payee amount expense" of every register row, read by a connection of its own.
    std::vector<std::string> RegisterRows() {
        // The tables are opened with the password from the install settings, which the session
        // must know before the query reads them.
        session->AddPassword(CurrentInstallSettings().Load().TablePassword);
        quarry::TQuarryDatabase& db = Open(CurrentPlaces().DataFolder);
        std::vector<std::string> rows;
        // A row comes out as "Corner Grocer 12.5000 1": the amount with four decimals, then 1 for
        // an expense or 0 for income. Sorting by payee makes lists from before and after a repair
        // or restore comparable whatever order the rows are stored in. The join leaves out a row
        // whose payee is missing, so such a loss shows as well.
        for (const auto& row : SelectSql(db, "SELECT p.Payee, r.Amount, r.Expense FROM register r, payee p WHERE "
                                             "r.PayeeID = p.PayeeID ORDER BY Payee"))
            rows.push_back(row[0].value_or("") + " " + row[1].value_or("") + " " + row[2].value_or(""));
        // Closed at once, so that this connection does not hold the tables while the maintenance
        // program replaces or mends them.
        db.Close();
        return rows;
    }

    // Declared first and so destroyed last of the three members: the dialog script and the window
    // both end while the folder is still there.
    apptest::THomeFolder home;
    // Holds the scripted answers, which are queued before the step that asks for them, the boxes
    // shown so far, and the exceptions caught on the way. The tests check Exceptions after their
    // steps.
    apptest::TDialogScope scope;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(ScenarioTest, FirstStartMakesTheFirstUserAndRegister) {
    TfrmMain& w = FirstStart();
    // FirstStart hands back a window even when a login step failed, so the tests check Started()
    // before they touch its data.
    ASSERT_TRUE(w.Started()) << "the start did not reach the register";
    EXPECT_TRUE(os::FileExists(CurrentPlaces().DataFolder + "register.dat")) << "the first start makes the data folder";

    quarry::TQuarryDatabase& db = w.Data().PWDB;
    // User is an SQL keyword, hence the quotes round both the table and the column; the check
    // table is quoted below for the same reason.
    const auto users = SelectSql(db, "SELECT UserID, \"User\", Password FROM \"user\"");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(*users[0][1], "Ann Example");
    ASSERT_TRUE(users[0][2].has_value());
    EXPECT_NE(*users[0][2], "tulip7") << "the password is kept as its hash";
    EXPECT_EQ(w.Data().UserID(), *users[0][0]);

    const auto files = SelectSql(db, "SELECT FileID, FileName, BeginBal, UserID FROM \"file\"");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(*files[0][1], "Household Checking");
    EXPECT_EQ(*files[0][3], *users[0][0]);
    EXPECT_EQ(w.Data().FileID(), *files[0][0]);
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM register")[0][0].value_or(""), "0");

    EXPECT_EQ(w.windowTitle().toStdString(), "Penwick - Household Checking");
    EXPECT_EQ(Text(w.StatPanel1), "User: Ann Example");
    // With no transaction yet, the beginning, actual and bank amounts must agree, so the three
    // footers show the 1250.00 typed in the new-file dialog.
    EXPECT_EQ(Text(w.pnlBeginning), "Beginning " + Money(1250));
    EXPECT_EQ(Text(w.pnlActual), "Actual " + Money(1250));
    EXPECT_EQ(Text(w.pnlBank), "Bank " + Money(1250));

    // The stock check templates and the fixed pay types are there for the new user.
    EXPECT_GE(std::stoi(SelectSql(db, "SELECT COUNT(*) FROM \"check\"")[0][0].value_or("0")), 3);
    // These two pay types exist before anything is entered. The next test counts on it when it
    // starts its expected set of pay types with the same two names.
    EXPECT_EQ(SelectSql(db, "SELECT PayType FROM PayType WHERE PayType = 'Check' OR PayType = 'Void'").size(), 2u);

    w.close();
    EXPECT_TRUE(os::FileExists(CurrentPlaces().SettingsFile));
    EXPECT_TRUE(scope.Exceptions.empty());
}

// Fifty transactions of every kind, as a month or two of a household's
// register: checks, deposits, cash withdrawals, transfers, voided checks,
// some cleared, some for the tax, payees and memos typed new or picked again.
const TEntry kMonths[] = {
    {.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "12.50"},
    {.Income = true, .Payee = "Employer Inc.", .Memo = "Salary", .Amount = "1500"},
    {.PayType = "ATM Withdraw", .Payee = "Cash", .Memo = "Pocket money", .Amount = "60", .Cleared = true},
    {.PayType = "Void", .Payee = "Spoiled Check", .Memo = "Misprint", .Amount = "25"},
    {.Payee = "City Clinic", .Memo = "Checkup", .Amount = "80", .Tax = true},
    {.PayType = "Transfer", .Payee = "Savings Account", .Memo = "Monthly saving", .Amount = "200", .Cleared = true},
    {.Payee = "Power & Light", .Memo = "Electricity", .Amount = "94.17", .Cleared = true},
    {.Payee = "Landlord", .Memo = "Rent", .Amount = "700", .Cleared = true},
    {.Income = true, .Payee = "Tax Office", .Memo = "Refund", .Amount = "312.40", .Cleared = true},
    {.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "41.03"},
    {.PayType = "ATM Withdraw", .Payee = "Cash", .Memo = "Pocket money", .Amount = "40"},
    {.Payee = "Water Works", .Memo = "Water", .Amount = "33.90", .Cleared = true},
    {.PayType = "Debit Card", .Payee = "Fuel Stop", .Memo = "Fuel", .Amount = "48.75", .Cleared = true},
    {.Income = true, .Payee = "Employer Inc.", .Memo = "Salary", .Amount = "1500", .Cleared = true},
    {.Payee = "City Clinic", .Memo = "Prescription", .Amount = "18.20", .Tax = true},
    {.PayType = "Void", .Payee = "Spoiled Check", .Memo = "Misprint", .Amount = "0"},
    {.Payee = "Book Nook", .Memo = "Birthday present", .Amount = "23.99"},
    {.PayType = "Transfer", .Payee = "Savings Account", .Memo = "Monthly saving", .Amount = "200"},
    {.Income = true, .Payee = "Savings Account In", .Memo = "Back from saving", .Amount = "150"},
    {.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "27.61", .Cleared = true},
    {.PayType = "Debit Card", .Payee = "Fuel Stop", .Memo = "Fuel", .Amount = "51.10"},
    {.Payee = "Phone Company", .Memo = "Phone", .Amount = "39.99", .Cleared = true},
    {.PayType = "ATM Withdraw", .Payee = "Cash", .Memo = "Market day", .Amount = "20", .Cleared = true},
    {.Payee = "School Office", .Memo = "Trip fee", .Amount = "15"},
    {.Income = true, .Payee = "Garage Sale", .Memo = "Old bicycle", .Amount = "35.50"},
    {.Payee = "Landlord", .Memo = "Rent", .Amount = "700"},
    {.PayType = "Void", .Payee = "Landlord", .Memo = "Rent", .Amount = "700"},
    {.Payee = "Hardware Barn", .Memo = "Paint", .Amount = "64.32", .Tax = true},
    {.PayType = "Transfer", .Payee = "Credit Card", .Memo = "Card payment", .Amount = "250.00", .Cleared = true},
    {.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "19.44"},
    {.Income = true, .Payee = "Employer Inc.", .Memo = "Bonus", .Amount = "250.25"},
    {.PayType = "ATM Withdraw", .Payee = "Cash", .Memo = "Pocket money", .Amount = "60"},
    {.Payee = "Power & Light", .Memo = "Electricity", .Amount = "88.02"},
    {.PayType = "Debit Card", .Payee = "Cafe Sol", .Memo = "Lunch", .Amount = "9.80", .Cleared = true},
    {.Payee = "City Clinic", .Memo = "Checkup", .Amount = "80", .Tax = true},
    {.PayType = "Transfer", .Payee = "Savings Account", .Memo = "Monthly saving", .Amount = "200"},
    {.Payee = "Charity Fund", .Memo = "Donation", .Amount = "50", .Cleared = true, .Tax = true},
    {.Income = true, .Payee = "Tutoring", .Memo = "Lessons", .Amount = "120", .Cleared = true},
    {.PayType = "Void", .Payee = "Spoiled Check", .Memo = "Torn", .Amount = "10"},
    {.Payee = "Water Works", .Memo = "Water", .Amount = "31.15"},
    {.PayType = "ATM Withdraw", .Payee = "Cash", .Memo = "Market day", .Amount = "20"},
    {.Payee = "Book Nook", .Memo = "Schoolbooks", .Amount = "72.60"},
    {.PayType = "Debit Card", .Payee = "Fuel Stop", .Memo = "Fuel", .Amount = "45"},
    {.Income = true, .Payee = "Employer Inc.", .Memo = "Salary", .Amount = "1500"},
    {.PayType = "Transfer", .Payee = "Credit Card", .Memo = "Card payment", .Amount = "180.5"},
    {.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "55.55", .Cleared = true},
    {.PayType = "Void", .Payee = "Hardware Barn", .Memo = "Paint", .Amount = "64.32"},
    {.Payee = "Phone Company", .Memo = "Phone", .Amount = "39.99"},
    {.PayType = "ATM Withdraw", .Payee = "Cash", .Memo = "Pocket money", .Amount = "100", .Cleared = true},
    {.Income = true, .Payee = "Garage Sale", .Memo = "Lamp", .Amount = "8"},
};

// Reads an amount as the exact scaled integer the program calculates with, always with '.' as the
// decimal sign whatever the user's settings are. Amounts can so be compared by value, "12.50" with
// "12.5000", and added up without rounding. Text that cannot be read fails the test.
rtl::Currency AmountOf(const std::string& text) {
    rtl::Currency value = 0;
    EXPECT_TRUE(rtl::TryStrToCurr(text, '.', value)) << text;
    return value;
}

TEST_F(ScenarioTest, TransactionsOfEveryKindThroughTheTransactionDialog) {
    // Ties the table to the record count of 50 checked at the end of this test: adding or removing
    // an entry stops the build here instead of failing after a long run.
    static_assert(std::size(kMonths) == 50);
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    quarry::TQuarryDatabase& db = w.Data().PWDB;
    // Read before the first entry, since each check or void entered afterwards moves the next
    // number on.
    const int firstCheck = NextCheckNo(db, w.Data().FileID());
    for (const TEntry& e : kMonths) {
        AddThroughTheDialog(e);
        // Checked after each entry, so that a failure names the transaction that caused it. The
        // message is built only on failure, so front() is not reached while the list is empty.
        ASSERT_TRUE(scope.Exceptions.empty()) << e.Payee << ": " << scope.Exceptions.front();
    }

    // Every row as it was typed, in the order of entry (keys grow with time).
    const auto rows = SelectSql(db, "SELECT p.Payee, m.Memo, t.PayType, r.Amount, r.Expense, r.CheckNo, r.ClearDate, r.Tax, "
                                    "r.RegisterID FROM register r LEFT OUTER JOIN payee p ON r.PayeeID = p.PayeeID "
                                    "LEFT OUTER JOIN memo m ON r.MemoID = m.MemoID "
                                    "LEFT OUTER JOIN paytype t ON r.PayTypeID = t.PayTypeID ORDER BY r.RegisterID");
    // The query uses outer joins because income rows have no pay type; an inner join would drop
    // them, and this count would come out short.
    ASSERT_EQ(rows.size(), std::size(kMonths));
    // Both run from the beginning balance; actual takes in every row and bank just the cleared
    // ones. Entry 1, a check of 12.50, gives actual 1237.50 and bank 1250. Entry 2, uncleared
    // income of 1500, gives actual 2737.50. Entry 3, a cleared withdrawal of 60, gives actual
    // 2677.50 and bank 1190.
    rtl::Currency actual = AmountOf("1250"), bank = actual;
    // The expected number moves on only for checks and voids. Entry 1 takes firstCheck, entries 2
    // and 3 (income and a withdrawal) take none, entry 4, a void, takes firstCheck + 1, and entry
    // 5 takes firstCheck + 2.
    int nextCheck = firstCheck;
    // The pay type set starts with the two the program makes itself. The entries add ATM Withdraw,
    // Transfer and Debit Card, so the table should end with five rows, however often each name was
    // typed.
    std::set<std::string> payees, memos, payTypes = {"Check", "Void"};
    for (size_t i = 0; i < rows.size(); ++i) {
        const TEntry& e = kMonths[i];
        const auto& r = rows[i];
        // Income has no pay type at all, while an expense with none given keeps the dialog's
        // default, which is Check.
        const std::string payType = e.Income ? "" : e.PayType.empty() ? "Check" : e.PayType;
        SCOPED_TRACE("entry " + std::to_string(i + 1) + ": " + e.Payee);
        EXPECT_EQ(r[0], e.Payee);
        EXPECT_EQ(r[1], e.Memo);
        EXPECT_EQ(r[2].value_or(""), payType);
        // Compared as amounts, not as text: the table gives back four decimals, where the entry
        // was typed as "12.50" or "1500".
        EXPECT_EQ(AmountOf(r[3].value_or("")), AmountOf(e.Amount));
        EXPECT_EQ(r[4], e.Income ? "0" : "1");
        // Checks and voids take the next numbers in turn; the others have none.
        if (payType == "Check" || payType == "Void") EXPECT_EQ(r[5], std::to_string(nextCheck++));
        else EXPECT_EQ(r[5], std::nullopt);
        EXPECT_EQ(r[6].has_value(), e.Cleared);
        EXPECT_EQ(r[7].value_or("0"), e.Tax ? "1" : "0");
        // The expected change comes from the program's own rule, whose first argument is true for
        // an expense. The test therefore shows that the dialog, the stored totals and the footers
        // agree with that rule, voids included; it does not work out the rule a second time.
        const rtl::Currency effect = BalanceEffect(!e.Income, AmountOf(e.Amount), payType);
        actual += effect;
        if (e.Cleared) bank += effect;
        // A name used for both income and an expense is expected as two rows, so the two uses are
        // kept apart here. No payee in kMonths is used both ways, but one added later would be
        // counted correctly.
        payees.insert(e.Payee + (e.Income ? " (income)" : ""));
        memos.insert(e.Memo + (e.Income ? " (income)" : ""));
        if (!payType.empty()) payTypes.insert(payType);
    }
    // Names typed again were picked from the lists, not added twice.
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM payee")[0][0], std::to_string(payees.size()));
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM memo")[0][0], std::to_string(memos.size()));
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM paytype")[0][0], std::to_string(payTypes.size()));
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM lookup")[0][0], std::to_string(payees.size()))
        << "one remembered memo and amount per payee";

    // The footers and the stored totals follow the one balance rule.
    EXPECT_EQ(FileBalance(db, w.Data().FileID(), false), actual);
    // With true, FileBalance counts cleared transactions only, which is the bank balance; the call
    // before it, with false, counts them all.
    EXPECT_EQ(FileBalance(db, w.Data().FileID(), true), bank);
    EXPECT_EQ(Text(w.pnlActual), "Actual " + TRegisterView::MoneyText(actual));
    EXPECT_EQ(Text(w.pnlBank), "Bank " + TRegisterView::MoneyText(bank));
    EXPECT_EQ(Text(w.pnlBeginning), "Beginning " + Money(1250));
    EXPECT_EQ(w.View().qryRegister.RecordCount(), 50);
    w.close();
}

// Follows one monthly check from the recurring list through the timer and the due list into the
// register. The rent entered by hand first is the other Landlord row, so the final checks expect
// two rows and 1250 - 700 - 700 = -150.
TEST_F(ScenarioTest, ARecurringCheckIsPostedByTheTimerAndReviewedInTheDueList) {
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    AddThroughTheDialog({.Payee = "Landlord", .Memo = "Rent", .Amount = "700"});

    // The recurring list's Add: a monthly check to the landlord, due in ten days, shown three days before.
    const QDate next = QDate::currentDate().addDays(10);
    // Three levels are at work here: the command opens the list, and the list's Add opens the
    // dialog. The inner handler is therefore set up inside the outer one, before Add is clicked.
    OnModal<TfrmReoccur>([&](TfrmReoccur& list) {
        OnModal<TfrmReoccurDlg>([&](TfrmReoccurDlg& dlg) {
            // Opened by a click inside the list's own steps, the dialog is not
            // made the active window on the offscreen platform by itself.
            QApplication::setActiveWindow(&dlg);
            // Keeps the two lists from dropping open while the names are typed, so no popup comes
            // between the dialog and the keys that follow.
            for (ui::DBLookupCombo* box : {dlg.cboPayType, dlg.cboPayee}) box->AutoDropDown = false;
            // Written in the program's own short date format, because the box reads what is typed
            // by those settings. It is the same day as next, which the checks at the end use.
            Type(dlg.dtpNextDate->Edit(), rtl::DateToStr(rtl::Date() + 10, rtl::GetFormatSettings()));
            Enter(dlg.cboPayType, "Check");
            Enter(dlg.cboPayee, "Landlord");
            Type(dlg.edtAmount, "700");
            // The interval is left at its default; the check on NextDate at the end depends on its
            // being one month.
            EXPECT_EQ(dlg.cboRepeat->currentText(), "Monthly");
            Type(dlg.spnDaysBefore->Edit(), "3");
            Click(dlg.btnOk);
        });
        Click(list.btnAdd);
        // Reached after the dialog has closed, since the click on Add waits for it. Closing the
        // list lets the command that opened it return.
        Click(list.btnClose);
    });
    w.Command("btnReoccur")->trigger();
    quarry::TQuarryDatabase& db = w.Data().PWDB;
    ASSERT_EQ(SelectSql(db, "SELECT COUNT(*) FROM reoccur")[0][0].value_or(""), "1");
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM due")[0][0].value_or(""), "0") << "not yet due today";

    // A clock eight days ahead; the window's own timer ticks on it, quickly.
    TReoccurPoster poster(w.Data(), ReportSkippedReoccurrence);
    // Due in ten days and shown three days before, the item comes up from day seven on. Today is
    // too early, as the empty due table has just shown; day eight lies inside the range while the
    // due date itself is still to come.
    const rtl::TDateTime fakeToday = rtl::Date() + 8;
    // The callback refers to the poster and the clock of this test, so the timer must not tick
    // once they are gone; it is switched off as soon as the wait is over.
    w.OnTimerTick = [&] {
        std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
        RecurringTimerTick(w, poster, *store, fakeToday);
    };
    // Starts at -1 so that a list never shown can be told from one shown with no rows.
    int dueRows = -1;
    bool listShown = false;
    OnModal<TfrmDue>([&](TfrmDue& due) {
        listShown = true;
        dueRows = due.grdDue->rowCount();
        // Ctrl+click ticks the item; closing posts it into the register.
        const QRect cell = due.grdDue->visualItemRect(due.grdDue->item(0, 1));
        QTest::mouseClick(due.grdDue->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
        Click(due.btnClose);
    });
    w.ThreadedTimer1.SetInterval(50);
    w.ThreadedTimer1.SetEnabled(true);
    // The wait runs the event loop, and that is where the timer ticks, the due list opens and its
    // handler answers it. A plain sleep would let none of this happen.
    const bool shownInTime = QTest::qWaitFor([&] { return listShown; }, 60000);
    // Stopped whether or not the list appeared, so that no further tick brings up another list
    // while the posting is awaited.
    w.ThreadedTimer1.SetEnabled(false);
    ASSERT_TRUE(shownInTime && listShown) << "the timer did not show the due list";
    EXPECT_EQ(dueRows, 1);
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    // Closing the list posts the ticked item once the list's modal loop has ended.
    const bool postedInTime = QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr &&
                                 SelectSql(db, "SELECT COUNT(*) FROM register r, payee p WHERE r.PayeeID = p.PayeeID "
                                               "AND p.Payee = 'Landlord'")[0][0].value_or("") == "2"; },
                    60000);
    EXPECT_TRUE(postedInTime) << "closing the due list did not post the ticked item";
    // The item was ticked and so counts as dealt with; had it stayed unreviewed, it would still be
    // waiting in the due list.
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM due WHERE Reviewed = FALSE")[0][0].value_or(""), "0");
    const auto posted = SelectSql(db, "SELECT r.TransDate, r.Amount, r.CheckNo FROM register r, payee p WHERE "
                                      "r.PayeeID = p.PayeeID AND p.Payee = 'Landlord' ORDER BY TransDate");
    ASSERT_EQ(posted.size(), 2u) << "the ticked due item is in the register";
    // The posted row must carry the item's own due date, today plus ten, and not the day of the
    // timer's clock, today plus eight.
    const std::string due = next.toString("yyyy-MM-dd").toStdString();
    EXPECT_EQ(posted[1][1], "700.0000");
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM register WHERE TransDate = '" + due + "' AND Amount = 700")[0][0],
              "1");
    // The next date moved on by a month.
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM reoccur WHERE NextDate = '" +
                                next.addMonths(1).toString("yyyy-MM-dd").toStdString() + "'")[0][0],
              "1");
    // The posted rent counts in the actual balance at once although its date lies ahead: 1250 -
    // 1400 = -150.
    EXPECT_EQ(Text(w.pnlActual), "Actual " + Money(1250 - 1400));
    w.close();
}

TEST_F(ScenarioTest, AFilterIsSavedAndLoadedAndTheRegisterSorted) {
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    AddThroughTheDialog({.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "12.50"});
    AddThroughTheDialog({.Payee = "City Clinic", .Memo = "Checkup", .Amount = "80"});
    AddThroughTheDialog({.Income = true, .Payee = "Employer Inc.", .Memo = "Salary", .Amount = "1500"});
    // A reference to the query behind the window's grid, so the counts below follow each filter
    // and sort without being fetched again.
    quarry::TQuarryQuery& shown = w.View().qryRegister;
    // Walks that query from first to last, so the list has the order the user sees. The field's
    // text drops trailing zeros: 12.50 reads "12.5" here, while SelectSql gives "12.5000".
    auto amounts = [&] {
        std::vector<std::string> list;
        for (shown.First(); !shown.Eof(); shown.Next()) list.push_back(shown.FieldByName("Amount")->AsString());
        return list;
    };
    ASSERT_EQ(shown.RecordCount(), 3);

    // A filter on the amount 80, named and saved.
    w.wwFilterDialog1.OnShowWindow = [](ui::TFilterDialogWindow& f) {
        f.SelectField("Amount");
        f.MatchButton(ui::mtExact)->setChecked(true);
        f.ValueEdit()->setText("80");
        // The window ends with OK only when it accepts the values; a refused value does not pass
        // as a filter set.
        if (f.TryAccept()) f.SetModalResult(ui::mrOk);
    };
    // The answer to the question for a name, queued before the command because filter and name are
    // both dealt with before trigger() returns.
    scope.Dialogs->AnswerText("clinic visits");
    w.Command("btnFilter")->trigger();
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    EXPECT_EQ(shown.RecordCount(), 1);
    EXPECT_EQ(Text(w.StatPanel2), "Filter is clinic visits");
    EXPECT_TRUE(os::FileExists(CurrentPlaces().FilterFile)) << "the saved filters are kept in a file";
    // Cancelling brings the three rows back but must leave the saved filter alone, because the
    // next step loads it again by name.
    w.Command("mnuCancelActiveFilter")->trigger();
    EXPECT_EQ(shown.RecordCount(), 3);
    EXPECT_EQ(Text(w.StatPanel2), "No Filter");

    // Loaded again from the saved filters.
    OnModal<TfrmSelectFilter>([](TfrmSelectFilter& dlg) {
        // The home folder is fresh, so the one filter saved above is the only one that can be
        // listed.
        ASSERT_EQ(dlg.FiltersBox->count(), 1);
        EXPECT_EQ(dlg.FiltersBox->item(0)->text().toStdString(), "clinic visits");
        dlg.FiltersBox->setCurrentRow(0);
        Click(dlg.btnOk);
    });
    w.Command("mnuLoadDeleteSavedFilter")->trigger();
    EXPECT_EQ(shown.RecordCount(), 1);
    EXPECT_EQ(Text(w.StatPanel2), "Filter is clinic visits");
    w.Command("mnuCancelActiveFilter")->trigger();
    ASSERT_EQ(shown.RecordCount(), 3);

    // Sorted by amount, largest first.
    OnModal<TfrmSort>([](TfrmSort& dlg) {
        dlg.lbAvailable->setCurrentItem(dlg.lbAvailable->findItems("Amount", Qt::MatchExactly).front());
        Click(dlg.rbDescending);
        Click(dlg.btnAdd);
        // Add must have moved the field to the sort order before OK; with an empty order the grid
        // would prove nothing about sorting.
        ASSERT_EQ(dlg.lbSortOrder->count(), 1);
        Click(dlg.btnOk);
    });
    w.Command("btnSort")->trigger();
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    EXPECT_EQ(amounts(), (std::vector<std::string>{"1500", "80", "12.5"}));
    // The totals do not depend on the order or the filter.
    EXPECT_EQ(Text(w.pnlActual), "Actual " + Money(1250 - 12.50 - 80 + 1500));
    w.close();
}

TEST_F(ScenarioTest, ABankQifAndAnOfxStatementAreImportedAndTheRegisterExported) {
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    AddThroughTheDialog({.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "12.50"});
    testsupport::TempDir downloads;
    // A bank's QIF file writes its dates as the user's short dates.
    auto shortDate = [](int y, int m, int d) { return rtl::DateToStr(rtl::EncodeDate(y, m, d), rtl::GetFormatSettings()); };
    // The bank gives signed amounts, the register an amount without sign and a flag: T-45.25 must
    // become Amount 45.2500 with Expense 1, and T1000.00 must become income. The second record has
    // no N line and so no check number.
    testsupport::WriteFileText(downloads.File("March.qif"),
                               "!Type:Bank\nD" + shortDate(2024, 3, 1) + "\nT-45.25\nN101\nPHardware Barn\n^\n"
                               "D" + shortDate(2024, 3, 2) + "\nT1000.00\nPEmployer Inc.\n^\n");
    // An OFX date is year, month and day without separators whatever the user's settings, so
    // 20240403 is 3 April 2024. It is written out here, not built with shortDate.
    testsupport::WriteFileText(downloads.File("april.ofx"),
                               "OFXHEADER:100\n<OFX>\n<STMTTRN>\n<DTPOSTED>20240403\n<TRNAMT>-5.00\n<NAME>Cafe Sol\n"
                               "</STMTTRN>\n</OFX>\n");
    // The import wizard: Browse, Next, every row ticked, Finish.
    auto import = [&](const std::string& file, size_t rows) {
        // Stays false if the handler leaves early at a failed check or the wizard is still visible
        // after Finish, so an import that stopped halfway is reported with its file name.
        bool finished = false;
        OnModal<TfrmImport>([&](TfrmImport& wizard) {
            scope.Dialogs->AnswerText(downloads.File(file));
            Click(wizard.btnBrowse);
            Click(wizard.btnNext);
            ASSERT_TRUE(wizard.OnSelectPage()) << file;
            // The rows read from the file wait in Staging until Finish, so their number can be
            // checked before the register is touched.
            EXPECT_EQ(wizard.Staging.Rows().size(), rows) << file;
            Click(wizard.btnFinish);
            finished = !wizard.isVisible();
        });
        w.Command("btnWizard")->trigger();
        EXPECT_TRUE(finished) << file;
        ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    };
    import("March.qif", 2);
    import("april.ofx", 1);
    quarry::TQuarryDatabase& db = w.Data().PWDB;
    // One transaction typed, two from the QIF file and one from the OFX file.
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM register")[0][0].value_or(""), "4");
    EXPECT_EQ(Field("Hardware Barn", "Amount"), "45.2500");
    EXPECT_EQ(Field("Hardware Barn", "Expense"), "1");
    EXPECT_EQ(Field("Hardware Barn", "CheckNo"), "101");
    EXPECT_EQ(Field("Employer Inc.", "Expense"), "0");
    EXPECT_EQ(Field("Cafe Sol", "Amount"), "5.0000");
    EXPECT_EQ(w.View().qryRegister.RecordCount(), 4) << "the register shows the imported rows";
    // The imported rows count like typed ones: 1250 - 12.50 - 45.25 + 1000 - 5 = 2187.25.
    EXPECT_EQ(Text(w.pnlActual), "Actual " + Money(1250 - 12.50 - 45.25 + 1000 - 5));

    // Export: the register as the program's own export file.
    const std::string exported = downloads.File("household.pw3");
    scope.Dialogs->AnswerText(exported);
    w.Command("mnuExport")->trigger();
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    ASSERT_TRUE(os::FileExists(exported));
    const auto bytes = testsupport::ReadFileBytes(exported);
    const std::string text(bytes.begin(), bytes.end());
    for (const char* payee : {"Corner Grocer", "Hardware Barn", "Employer Inc.", "Cafe Sol"})
        EXPECT_NE(text.find(payee), std::string::npos) << payee << " in\n" << text;

    // The same register as comma-separated values (the format the user chose
    // last), read back by the import's own reader.
    auto exportAs = [&](int format, const std::string& file) {
        // The export takes its format from this setting, 2 for comma-separated values and 3 for
        // the Mac register file, so it is written before the command runs. The store is a
        // temporary that is gone at the end of the statement, before the export starts.
        OpenSettingsStore()->WriteInteger("Export", "Filter", format);
        scope.Dialogs->AnswerText(downloads.File(file));
        w.Command("mnuExport")->trigger();
        EXPECT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
        const auto b = testsupport::ReadFileBytes(downloads.File(file));
        return std::string(b.begin(), b.end());
    };
    // The common form for the rows expected and those read back from either file. The defaulted
    // comparison covers each field, so a field added here is compared too.
    struct TShown {
        rtl::TDateTime Date = 0;
        std::string Payee, PayType;
        rtl::Currency Income = 0, Expense = 0;
        bool operator==(const TShown&) const = default;
    };
    // The exports put the check number in the pay type column when there is one: 101 for Hardware
    // Barn, and for Corner Grocer the number before the next free one. The income row has it
    // empty, and the imported expense without a number carries "Import". Amounts are whole-number
    // arithmetic, 4525 * scale / 100 for 45.25, so nothing is rounded.
    const std::vector<TShown> shown = {
        {rtl::Date(), "Corner Grocer", std::to_string(NextCheckNo(db, w.Data().FileID()) - 1), 0,
         1250 * rtl::CurrencyScale / 100},
        {rtl::EncodeDate(2024, 3, 1), "Hardware Barn", "101", 0, 4525 * rtl::CurrencyScale / 100},
        {rtl::EncodeDate(2024, 3, 2), "Employer Inc.", "", 1000 * rtl::CurrencyScale, 0},
        {rtl::EncodeDate(2024, 4, 3), "Cafe Sol", "Import", 0, 5 * rtl::CurrencyScale}};
    // Puts both sides in payee order, since the order of rows in a file is not what is tested. The
    // four payees differ, so the order is definite.
    auto sorted = [](std::vector<TShown> rows) {
        std::sort(rows.begin(), rows.end(), [](const TShown& a, const TShown& b) { return a.Payee < b.Payee; });
        return rows;
    };
    // The file must begin with the UTF-8 byte order mark, followed directly by the quoted column
    // names.
    ASSERT_TRUE(exportAs(2, "household.csv").starts_with("\xEF\xBB\xBF\"Date\",\"Pay Type\""));
    TImportContext context;
    context.FileName = downloads.File("household.csv");
    // The dates in the file follow the user's settings, so the reader gets the same ones.
    context.Formats = rtl::GetFormatSettings();
    std::vector<TShown> readBack;
    // A row fills just one of income and expense; the missing side counts as 0, as it does in the
    // expected rows.
    for (const TImportRow& row : ReadImportFile(context.FileName, TImportKind::Csv, context).Rows)
        readBack.push_back({row.Date.value_or(0), row.Payee, row.PayType, row.Income.value_or(0), row.Expense.value_or(0)});
    EXPECT_EQ(sorted(readBack), sorted(shown));

    // And as the register file of the edition for the Mac: the beginning
    // balance first, then one line of BEL-separated fields per transaction.
    const std::string mac = exportAs(3, "household.pwk");
    std::vector<std::vector<std::string>> lines;
    // Takes the text apart line by line and moves past each CR LF, so a file that ends with one
    // leaves no empty line at the end. Each field is ended by its BEL, not separated by it: a line
    // of "x", BEL, BEL holds two fields, "x" and an empty one.
    for (size_t at = 0; at < mac.size();) {
        const size_t end = mac.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        std::vector<std::string> fields;
        for (size_t f = at; f < end;) {
            const size_t bel = mac.find('\a', f);
            // The BEL has to lie before the end of this line; without that test a field lacking
            // one would run on into the next line.
            ASSERT_TRUE(bel != std::string::npos && bel < end) << "every field ends with a BEL";
            fields.push_back(mac.substr(f, bel - f));
            f = bel + 1;
        }
        lines.push_back(fields);
        at = end + 2;
    }
    // The beginning balance and the four transactions.
    ASSERT_EQ(lines.size(), 5u);
    ASSERT_EQ(lines[0].size(), 8u);
    // As read here, the fields are the date at 0, the pay type or number at 1, the payee at 2,
    // income at 4, expense at 5 and the cleared mark at 7. The beginning balance stands in the
    // income field.
    EXPECT_EQ(lines[0][2], "Beginning Balance");
    EXPECT_EQ(lines[0][4], "1250.00");
    readBack.clear();
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 8u);
        rtl::Currency income = 0, expense = 0;
        // An empty amount field leaves its 0. Otherwise the text is trimmed first and read with
        // '.' as the decimal sign, unlike the date below, which follows the user's settings.
        if (!lines[i][4].empty()) {
            EXPECT_TRUE(rtl::TryStrToCurr(TrimText(lines[i][4]), '.', income));
        }
        if (!lines[i][5].empty()) {
            EXPECT_TRUE(rtl::TryStrToCurr(TrimText(lines[i][5]), '.', expense));
        }
        rtl::TDateTime date = 0;
        EXPECT_TRUE(ReadUserDate(lines[i][0], context.Formats, date)) << lines[i][0];
        readBack.push_back({date, lines[i][2], lines[i][1], income, expense});
        EXPECT_EQ(lines[i][7], "o") << "nothing is cleared";
    }
    EXPECT_EQ(sorted(readBack), sorted(shown));
    w.close();
}

TEST_F(ScenarioTest, ACheckIsPrintedToPdfFromTheCheckPrintingDialog) {
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    AddThroughTheDialog({.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "12.50"});
    testsupport::TempDir out;
    const std::string pdf = out.File("checks.pdf");
    bool previewShown = false;
    OnModal<TfrmPrintChecks>([&](TfrmPrintChecks& dlg) {
        // The one check entered and not yet printed.
        ASSERT_EQ(dlg.PrintChecks.RecordCount(), 1);
        dlg.PrintChecks.First();
        dlg.PrintChecks.Edit();
        dlg.PrintChecks.FieldByName("Select")->SetAsBoolean(true);
        // The tick is set in the dialog's data, not by a click in its grid; Post stores it, so the
        // row counts as selected when printing starts.
        dlg.PrintChecks.Post();
        // Set up before Print is pressed, because the preview is modal and opens inside that call.
        OnModal<TQRStandardPreview>([&](TQRStandardPreview& preview) {
            previewShown = true;
            scope.Dialogs->AnswerText(pdf);
            preview.btnExportClick();
            preview.btnCloseClick();
        });
        dlg.btnPrintClick();
        // The preview has closed by now, and OK ends the dialog, which lets the command return.
        Click(dlg.btnOk);
    });
    w.Command("btnCheck")->trigger();
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    EXPECT_TRUE(previewShown);
    ASSERT_TRUE(os::FileExists(pdf));
    const auto bytes = testsupport::ReadFileBytes(pdf);
    // The smaller of five and the file's size keeps the range inside the buffer, so a file that is
    // too short fails the comparison instead of being read past its end.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(5, bytes.size())), "%PDF-");
    EXPECT_EQ(Field("Corner Grocer", "\"Print\""), "1") << "the exported check is marked printed";
    // Looking at the text needs a tool the machine may lack. Without it the test still stands on
    // the file's header and the printed mark.
    if (testsupport::HaveProgram("pdftotext")) {
        const auto text = testsupport::RunCommand("pdftotext -layout " + testsupport::ShellQuote(pdf) + " -");
        EXPECT_NE(text.output.find("Corner Grocer"), std::string::npos) << text.output;
        // The first word of 12.50 written out, as a check states its amount.
        EXPECT_NE(text.output.find("Twelve"), std::string::npos) << text.output;
    }
    w.close();
}

TEST_F(ScenarioTest, TheCheckbookRegisterReportIsExportedFromItsPreview) {
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    AddThroughTheDialog({.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "12.50"});
    AddThroughTheDialog({.Income = true, .Payee = "Employer Inc.", .Memo = "Salary", .Amount = "1500"});
    testsupport::TempDir out;
    const std::string pdf = out.File("register.pdf");
    bool previewShown = false;
    OnModal<TfrmReportList>([](TfrmReportList& list) {
        Click(list.rbCheckbookRegister);
        Click(list.btnOk);
    });
    // Set up beside the list's handler, not inside it: each handler waits for its own kind of
    // dialog, and the preview follows once the list has been answered.
    OnModal<TQRStandardPreview>([&](TQRStandardPreview& preview) {
        previewShown = true;
        scope.Dialogs->AnswerText(pdf);
        preview.btnExportClick();
        preview.btnCloseClick();
    });
    w.Command("btnPrint")->trigger();
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    ASSERT_TRUE(previewShown);
    ASSERT_TRUE(os::FileExists(pdf));
    if (testsupport::HaveProgram("pdftotext")) {
        const auto text = testsupport::RunCommand("pdftotext -layout " + testsupport::ShellQuote(pdf) + " -");
        // The last of these is the name of the register file, which the report must carry along
        // with its title and both payees.
        for (const char* shown : {"Checkbook Register Report", "Corner Grocer", "Employer Inc.", "Household Checking"})
            EXPECT_NE(text.output.find(shown), std::string::npos) << shown << "\n" << text.output;
    }
    w.close();
}

TEST_F(ScenarioTest, BackupDamageRepairAndRestoreThroughTheMaintenanceDialog) {
    namespace fs = std::filesystem;
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    AddThroughTheDialog({.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "12.50"});
    AddThroughTheDialog({.Income = true, .Payee = "Employer Inc.", .Memo = "Salary", .Amount = "1500"});
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    w.close();
    // Closing is not enough: the window is destroyed, so its connection is gone before the tables
    // are read, damaged and replaced from outside.
    window.reset();

    const TPlaces places = CurrentPlaces();
    const std::vector<std::string> entered = {"Corner Grocer 12.5000 1", "Employer Inc. 1500.0000 0"};
    ASSERT_EQ(RegisterRows(), entered);

    // The maintenance program on the same data folder.
    auto maintenance = StartMaintenance();
    EXPECT_TRUE(Boxes().empty()) << "the register is not running: no warning";

    // Backup Data into a folder of the user's choice.
    const std::string saved = home.Path() + "/saved";
    fs::create_directories(saved);
    scope.Dialogs->AnswerText(saved);
    Click(maintenance->btnBackup);
    std::vector<std::string> told = Boxes();
    ASSERT_EQ(told.size(), 1u);
    // The prefix must be there before the path is cut out after it, or the name taken below would
    // be nonsense.
    ASSERT_TRUE(told[0].starts_with("Finished backing up ")) << told[0];
    // The program chooses the name of the backup itself, so the test learns it from the message.
    const std::string backup = told[0].substr(std::string("Finished backing up ").size());
    ASSERT_TRUE(fs::exists(backup)) << backup;

    // The register's index is damaged; Repair Data mends it and the rows stay.
    const std::string index = places.DataFolder + "register.idx";
    ASSERT_TRUE(fs::exists(index));
    {
        // Opened for reading as well as writing, because writing alone would empty the file. The
        // junk overwrites 512 bytes from the middle on, and the end of the block closes the file,
        // so the damage is on disk before Repair starts.
        std::fstream damage(index, std::ios::in | std::ios::out | std::ios::binary);
        damage.seekp(static_cast<std::streamoff>(fs::file_size(index) / 2));
        const std::string junk(512, '\x5a');
        damage.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    Click(maintenance->btnRepair);
    EXPECT_EQ(Boxes(), std::vector<std::string>{keelbox::RepairFinished});
    EXPECT_EQ(RegisterRows(), entered) << "the repair keeps every row";

    // The register's rows are lost; Restore Data brings back the backup's tables.
    {
        // A connection of its own, closed again before the restore has to replace these tables.
        quarry::TQuarryDatabase& db = Open(places.DataFolder);
        ExecSql(db, "DELETE FROM register");
        db.Close();
    }
    // Makes sure the rows are really gone; otherwise finding them later would say nothing about
    // the restore.
    ASSERT_TRUE(RegisterRows().empty());
    // The answers are queued in the order they are asked for: yes to the restore, the backup file,
    // then Yes to All for the tables to be replaced.
    scope.Dialogs->Answer(ui::mrYes);
    scope.Dialogs->AnswerText(backup);
    scope.Dialogs->Answer(ui::mrYesToAll);
    Click(maintenance->btnRestore);
    told = Boxes();
    ASSERT_FALSE(told.empty());
    // Only the last box is compared, as the questions before it may vary in number.
    EXPECT_EQ(told.back(), "Finished restoring to " + places.DataFolder);
    EXPECT_EQ(RegisterRows(), entered) << "the backup's rows are back";
    maintenance->close();
    maintenance.reset();

    // The register starts on the restored folder: the login of the one user
    // with a password, and the totals of before.
    ASSERT_TRUE(StartAgain().Started());
    EXPECT_EQ(window->windowTitle().toStdString(), "Penwick - Household Checking");
    // 1250 - 12.50 + 1500 = 2737.50, the same as before the damage.
    EXPECT_EQ(Text(window->pnlActual), "Actual " + Money(1250 - 12.50 + 1500));
    window->close();
    EXPECT_TRUE(scope.Exceptions.empty());
}

TEST_F(ScenarioTest, AnOlderReleaseBackupIsRestoredAndTablesCopiedThroughTheMaintenanceDialog) {
    namespace fs = std::filesystem;
    TfrmMain& first = FirstStart();
    ASSERT_TRUE(first.Started());
    AddThroughTheDialog({.Payee = "Corner Grocer", .Memo = "Groceries", .Amount = "12.50"});
    AddThroughTheDialog({.Income = true, .Payee = "Employer Inc.", .Memo = "Salary", .Amount = "1500"});
    first.close();
    window.reset();
    const std::vector<std::string> before = {"Corner Grocer 12.5000 1", "Employer Inc. 1500.0000 0"};
    ASSERT_EQ(RegisterRows(), before);
    // The tables as an older release backed them up, in one ".001" volume.
    const std::string dataFolder = CurrentPlaces().DataFolder;
    // Made after the window is gone, from a snapshot in a folder of its own, so the volume holds
    // exactly the two rows above and nothing that is entered later.
    const std::string old = keelbox::test::OldBackup(keelbox::test::Snapshot(dataFolder, home.Path() + "/then"),
                                                     home.Path() + "/pw.001");

    // Later the user enters one more and keeps a copy of the tables elsewhere.
    ASSERT_TRUE(StartAgain().Started());
    // The third row makes the two states differ: the old backup holds two rows and the copy three,
    // so each step below visibly changes the register.
    AddThroughTheDialog({.PayType = "ATM Withdraw", .Payee = "Cash", .Memo = "Pocket money", .Amount = "60"});
    window->close();
    window.reset();
    const std::vector<std::string> after = {"Cash 60.0000 1", "Corner Grocer 12.5000 1", "Employer Inc. 1500.0000 0"};
    ASSERT_EQ(RegisterRows(), after);
    const std::string copy = keelbox::test::Snapshot(dataFolder, home.Path() + "/usb-stick");

    auto maintenance = StartMaintenance();
    EXPECT_TRUE(Boxes().empty());
    // Restore 001: the question, the backup file, and the tables of then.
    scope.Dialogs->Answer(ui::mrYes);
    scope.Dialogs->AnswerText(old);
    Click(maintenance->btnRestore001);
    // Exactly two boxes: the question and the result. Choosing the file uses a queued answer but
    // leaves no box in this list.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{keelbox::RestoreQuestion, "Finished restoring to " + dataFolder}));
    EXPECT_EQ(RegisterRows(), before) << "the older backup's rows, and only those";

    // Copy Data: the warning, the folder, Yes to All at the first table asked about.
    scope.Dialogs->Answer(ui::mrOk);
    scope.Dialogs->AnswerText(copy);
    scope.Dialogs->Answer(ui::mrYesToAll);
    Click(maintenance->btnCopy);
    const std::vector<std::string> told = Boxes();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], keelbox::CopyQuestion());
    // Which table is asked about first is left open, so only the start of the question is
    // compared. Three boxes in all show that Yes to All stopped further questions.
    EXPECT_TRUE(told[1].starts_with("Replace \"")) << told[1];
    EXPECT_EQ(told[2], keelbox::CopyFinished(copy, dataFolder));
    EXPECT_EQ(RegisterRows(), after) << "the copied tables' rows";
    maintenance->close();
    maintenance.reset();
    // The data folder's path ends with a separator, so the first parent_path() merely takes that
    // off: "/home/data/" becomes "/home/data". Its parent "/home" is then searched for names
    // beginning with "data.", the form a staging folder would have.
    const fs::path data = fs::path(dataFolder).parent_path();
    for (const auto& entry : fs::directory_iterator(data.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(data.filename().string() + "."))
            << "no staging folder stays behind: " << entry.path();

    // The register opens on the copied tables with their totals.
    ASSERT_TRUE(StartAgain().Started());
    // The withdrawal is back with the copied tables: 1250 - 12.50 + 1500 - 60 = 2677.50.
    EXPECT_EQ(Text(window->pnlActual), "Actual " + Money(1250 - 12.50 + 1500 - 60));
    window->close();
    EXPECT_TRUE(scope.Exceptions.empty());
}

}  // namespace
}  // namespace penwick

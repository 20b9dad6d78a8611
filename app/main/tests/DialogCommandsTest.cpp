// The main window's commands that open dialogs, driven through their items:
// which window each opens, the timer while it is open and after it, the
// file commands (new, save transactions as with its failure), the filter
// commands, the user, colours, fonts, calculator, help, update and the tick.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>

#include "app/rules/Settings.h"
#include "app/forms/frmFileu.h"
#include "app/forms/frmSearchu.h"
#include "app/forms/frmSelectFilteru.h"
#include "app/forms/frmSortu.h"
#include "app/forms/frmUseru.h"
#include "app/main/tests/MainFixture.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/FilterDialog.h"
#include "platform/ui/Help.h"
#include "platform/ui/IniFile.h"

namespace penwick::maintest {
namespace {

using apptest::OnModal;

// Drives the commands whose work passes through a dialog. A test first installs a handler for the
// coming modal window or queues answers for the scripted boxes, then triggers the command, which
// returns once the dialog is closed; a handler set up later would miss it. The handler acts as the
// user and may note what it sees while the window is open. The results are then read from the
// database, the register's query, the panels and the collected errors, and ExpectSettled checks
// that the timer and the register were put back.
class DialogCommandsTest : public TMainFixture {
protected:
    // The fixture starts with one file, so 1 means that no file was added or that a new one was
    // taken away again. COUNT returns a row even for an empty table, so the indexing holds.
    int Files() { return std::stoi(*SelectSql(DB(), "SELECT COUNT(*) FROM \"file\"")[0][0]); }
    std::string Caption() { return W().windowTitle().toStdString(); }
    // The filter dialog, when the filter command opens it, takes this condition and OK.
    void FilterOnAmount(const std::string& value) {
        // The value is captured by copy because the handler runs after this function has returned.
        // It stays installed for later openings of the filter window until another call replaces
        // it.
        W().wwFilterDialog1.OnShowWindow = [value](ui::TFilterDialogWindow& w) {
            w.SelectField("Amount");
            w.MatchButton(ui::mtExact)->setChecked(true);
            w.ValueEdit()->setText(QString::fromStdString(value));
            // The window closes with OK only if it accepts the condition, as a refused one sets no
            // result.
            if (w.TryAccept()) w.SetModalResult(ui::mrOk);
        };
    }
};

// Every command that opens a window: the window's class, the timer while it
// is open (stopped, except for the lists and the check printing), and
// nothing changed after Cancel.
TEST_F(DialogCommandsTest, EachCommandOpensItsWindowUnderTheTimerRule) {
    Add({.Amount = "8"});
    Refresh();
    struct TCase {
        const char* Command;
        const char* Window;
        bool TimerRuns;
    };
    // The names are compared as text with Qt's class names, namespace included, so renaming or
    // moving a form class means changing its entry here.
    const TCase cases[] = {
        {"btnNew", "penwick::TfrmFile", false},
        {"btnOpen", "penwick::TfrmFiles", false},
        {"mnuSaveTransactionsAs", "penwick::TfrmFile", false},
        {"btnFilter", "ui::TFilterDialogWindow", false},
        {"btnFind", "penwick::TfrmSearch", false},
        {"btnSort", "penwick::TfrmSort", false},
        {"mnuPassword", "penwick::TfrmUser", false},
        {"btnWizard", "penwick::TfrmImport", false},
        {"btnReoccur", "penwick::TfrmReoccur", false},
        {"miDue", "penwick::TfrmDue", false},
        {"mnuSettings", "penwick::TfrmSettings", false},
        {"miAbout", "penwick::TfrmAbout", false},
        {"btnPrint", "penwick::TfrmReportList", false},
        {"btnCheck", "penwick::TfrmPrintChecks", true},
        {"miPayTypes", "penwick::TfrmList", true},
        {"miPayees", "penwick::TfrmList", true},
        {"miMemos", "penwick::TfrmList", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        std::string shown;
        // Starts as the opposite of what is expected, so the check fails if no window opens and
        // the handler never runs.
        bool timer = !c.TimerRuns;
        // Asks for the base form class so that the handler takes whichever window opens, and a
        // wrong one is reported by its name.
        OnModal<ui::TForm>([&](ui::TForm& form) {
            shown = form.metaObject()->className();
            timer = W().ThreadedTimer1.Enabled();
            form.SetModalResult(ui::mrCancel);
        });
        Run(c.Command);
        EXPECT_EQ(shown, c.Window);
        EXPECT_EQ(timer, c.TimerRuns);
        ExpectSettled(c.Command);
        // One row and one file are what the test began with. This matters most for the new and
        // save-as commands, which create a file when accepted.
        EXPECT_EQ(Count(), 1);
        EXPECT_EQ(Files(), 1);
    }
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(DialogCommandsTest, TheStatusBarShowsTheHintsOfTheWindowOnly) {
    // The hint has a short and a long part divided by a bar. The panel shows the long part after
    // two spaces, so "Add|Add Transaction" gives "  Add Transaction".
    ui::Application().SetHint("Add|Add Transaction");
    EXPECT_EQ(W().StatPanel0->text().toStdString(), "  Add Transaction");
    OnModal<ui::TForm>([&](ui::TForm& form) {
        // The mouse over one of the dialog's controls.
        ui::Application().SetHint("Ok|Sort the register");
        form.SetModalResult(ui::mrCancel);
    });
    Run("btnSort");
    // The hint set while the sort window was open must not have replaced the window's own, neither
    // then nor after closing.
    EXPECT_EQ(W().StatPanel0->text().toStdString(), "  Add Transaction");
}

TEST_F(DialogCommandsTest, ANameChangedInItsListShowsInTheRegisterAtOnce) {
    const std::string grocer = AddPayee("Grocer");
    const std::string first = Add({.Date = "2024-01-01", .Amount = "5"});
    Add({.Date = "2024-01-02", .Amount = "6"});
    // Add has no payee column, so the payee is set by a separate update.
    ExecSql(DB(), "UPDATE \"register\" SET PayeeID = " + SqlQuoted(grocer) + " WHERE RegisterID = " + SqlQuoted(first));
    Refresh();
    // Puts the register on a known row before the command, so that the later check can tell a kept
    // position from a chance one.
    ASSERT_TRUE(W().View().LocateRegisterID(first));
    OnModal<ui::TForm>([&](ui::TForm& form) {
        // As the list's editor would: the name changes while the list is open.
        ExecSql(DB(), "UPDATE Payee SET Payee = 'Corner Grocer' WHERE PayeeID = " + SqlQuoted(grocer));
        form.SetModalResult(ui::mrOk);
    });
    Run("miPayees");
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(W().View().CurrentRegisterID(), first) << "the register stays on its row";
    // The test does not refresh after the command, so the new name can only come from the command
    // rereading the register's query.
    EXPECT_EQ(W().View().qryRegister.FieldByName("Payee")->AsString(), "Corner Grocer");
}

TEST_F(DialogCommandsTest, FindAndSortKeepTheRegisterOnTheirRow) {
    const std::string grocer = AddPayee("Grocer");
    const std::string small = Add({.Date = "2024-01-01", .Amount = "5"});
    const std::string big = Add({.Date = "2024-01-02", .Amount = "50"});
    ExecSql(DB(), "UPDATE \"register\" SET PayeeID = " + SqlQuoted(grocer) + " WHERE RegisterID = " + SqlQuoted(small));
    Refresh();
    // Starts on the other row, so that finding the payee has to move the register.
    ASSERT_TRUE(W().View().LocateRegisterID(big));
    OnModal<TfrmSearch>([](TfrmSearch& dlg) {
        // Part of the name in lower case must be enough to find "Grocer".
        dlg.edtSearch->setText("groc");
        dlg.btnOk->click();
    });
    Run("btnFind");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("btnFind");
    EXPECT_EQ(W().View().CurrentRegisterID(), small) << "the row found";

    // Amount descending puts the small row last; the register stays on it.
    OnModal<TfrmSort>([](TfrmSort& dlg) {
        // The list must offer a field named exactly "Amount", because front() needs at least one
        // match.
        dlg.lbAvailable->setCurrentItem(dlg.lbAvailable->findItems("Amount", Qt::MatchExactly).front());
        dlg.rbDescending->setChecked(true);
        dlg.btnAdd->click();
        dlg.btnOk->click();
    });
    Run("btnSort");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("btnSort");
    EXPECT_NE(W().View().SortSpec.find("Register.Amount"), std::string::npos) << W().View().SortSpec;
    EXPECT_EQ(W().View().CurrentRegisterID(), small);
    // In descending order the amounts are 50 and 5, so moving to the last row must leave the
    // register on the same transaction.
    Register().Last();
    EXPECT_EQ(W().View().CurrentRegisterID(), small);
}

TEST_F(DialogCommandsTest, NewFileBecomesTheOpenFile) {
    OnModal<TfrmFile>([&](TfrmFile& dlg) {
        // The name is set in the dialog's table field, not typed into a control, so OK saves it
        // from there.
        dlg.tblFile.FieldByName("FileName")->SetAsString("Savings");
        dlg.btnOk->click();
    });
    Run("mnuNew");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuNew");
    EXPECT_EQ(Files(), 2);
    EXPECT_EQ(Caption(), "Penwick - Savings");
    // The window has moved to the new file, but the fixture's fileID still names the first. An Add
    // without a File would therefore go into the old file from here on.
    EXPECT_NE(W().Data().FileID(), fileID);
}

// A filter stays on for a file made while it is on: the status panel keeps
// saying so, or the new file's first rows would vanish without a word.
TEST_F(DialogCommandsTest, ANewFileMadeUnderAFilterIsShownFilteredAndSaysSo) {
    Add({.Amount = "10"});
    Refresh();
    // The command needs two things prepared: the condition for the filter window and the name for
    // the question that follows it.
    FilterOnAmount("10");
    dialogs->AnswerText("tens");
    Run("btnFilter");
    ASSERT_EQ(Text(W().StatPanel2), "Filter is tens");
    OnModal<TfrmFile>([&](TfrmFile& dlg) {
        dlg.tblFile.FieldByName("FileName")->SetAsString("Savings");
        dlg.btnOk->click();
    });
    Run("mnuNew");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuNew");
    ASSERT_EQ(Caption(), "Penwick - Savings");
    EXPECT_EQ(Text(W().StatPanel2), "Filter is tens");
    // The conditions themselves must survive too, not just the label that names them.
    EXPECT_FALSE(W().wwFilterDialog1.FieldInfo.empty());
}

TEST_F(DialogCommandsTest, SaveTransactionsAsCopiesTheShownRowsIntoANewFile) {
    // This row fills the optional check number and clear date, so the copy can be checked for
    // carrying them over.
    const std::string a = Add({.Date = "2024-01-01", .Amount = "10", .CheckNo = "3", .ClearDate = "2024-01-02"});
    const std::string b = Add({.Date = "2024-01-02", .Amount = "20"});
    // Income, so the filter below hides it. Its amount equals the first row's, which means a copy
    // that ignored the filter would show up as a third row.
    Add({.Date = "2024-01-03", .Amount = "10", .Expense = false, .PayType = ""});
    // Add writes FALSE to both columns, so they are raised here to see which of them the copy
    // keeps.
    ExecSql(DB(), "UPDATE \"register\" SET Tax = TRUE, \"Select\" = TRUE WHERE RegisterID = " + SqlQuoted(a));
    ui::TwwFieldInfo expense;
    expense.FieldName = "Expense";
    expense.FilterValue = "True";
    // Sets the condition directly and applies it, which skips the filter window and the question
    // for a name.
    W().wwFilterDialog1.FieldInfo = {expense};
    W().wwFilterDialog1.ApplyFilter();
    Refresh();
    ASSERT_EQ(Register().RecordCount(), 2);

    std::string title;
    OnModal<TfrmFile>([&](TfrmFile& dlg) {
        // The same form serves the new-file command, so the title is what tells the two uses
        // apart.
        title = dlg.windowTitle().toStdString();
        dlg.tblFile.FieldByName("FileName")->SetAsString("Expenses");
        dlg.btnOk->click();
    });
    Run("mnuSaveTransactionsAs");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuSaveTransactionsAs");
    EXPECT_EQ(title, "Save Transactions As");
    EXPECT_EQ(Caption(), "Penwick - Expenses");
    const std::string copyFile = W().Data().FileID();
    ASSERT_NE(copyFile, fileID);
    const auto rows =
        SelectSql(DB(),
                  "SELECT RegisterID, Amount, CheckNo, ClearDate, Tax, \"Select\", TransDate FROM \"register\" "
                  "WHERE FileID = " +
                      SqlQuoted(copyFile) + " ORDER BY TransDate");
    // Ordered by date, the first result is the copy of the first row and the second the copy of
    // the other, which the indexed checks below rely on.
    ASSERT_EQ(rows.size(), 2u) << "only the shown rows";
    EXPECT_NE(*rows[0][0], a);
    EXPECT_NE(*rows[1][0], b);
    EXPECT_EQ(*rows[0][2], "3");
    // Compares optional texts, so a NULL on one side only counts as a difference and is not
    // dereferenced.
    EXPECT_EQ(rows[0][3], Value(a, "ClearDate"));
    // Either NULL or zero will do, since both mean that the raised flag was left behind.
    EXPECT_TRUE(!rows[0][4] || *rows[0][4] == "0") << "Tax is not copied";
    EXPECT_EQ(*rows[0][5], "1");
    EXPECT_EQ(Count("FileID = " + SqlQuoted(fileID)), 3) << "the source file keeps its rows";
    // The total is that of the new file: two expenses of 10 and 20 make -30, without the income
    // that was filtered out.
    EXPECT_EQ(Text(W().pnlActual), "Actual " + TRegisterView::MoneyText(-30 * rtl::CurrencyScale));
}

TEST_F(DialogCommandsTest, SaveTransactionsAsLeavesNothingBehindOnCancelOrFailure) {
    Add({.Amount = "10"});
    Add({.Amount = "20"});
    Refresh();
    OnModal<TfrmFile>([](TfrmFile& dlg) { dlg.btnCancel->click(); });
    Run("mnuSaveTransactionsAs");
    ExpectSettled("mnuSaveTransactionsAs (Cancel)");
    EXPECT_EQ(Files(), 1);

    // Throws from inside the copying, once the dialog has accepted the new file, so the command
    // has something to undo.
    W().OnSavingRow = [](int row) {
        if (row == 1) throw rtl::Exception("disk full");
    };
    OnModal<TfrmFile>([](TfrmFile& dlg) {
        dlg.tblFile.FieldByName("FileName")->SetAsString("Half");
        dlg.btnOk->click();
    });
    Run("mnuSaveTransactionsAs");
    // The exception ends up in the application's handler, which the fixture uses to collect
    // messages. Exactly one is expected, so the clean-up must not raise another.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "disk full");
    ExpectSettled("mnuSaveTransactionsAs (failure)");
    EXPECT_EQ(Files(), 1) << "the new file is removed";
    EXPECT_EQ(Count(), 2) << "and so is what was copied";
    EXPECT_EQ(Caption(), "Penwick - Untitled");
    // The window must still be on the first file, not on the identifier of the one that was
    // removed.
    EXPECT_EQ(W().Data().FileID(), fileID);
}

TEST_F(DialogCommandsTest, AFilterIsNamedAndSavedOrDroppedWithItsName) {
    Add({.Amount = "10"});
    Add({.Amount = "20"});
    Refresh();
    FilterOnAmount("10");
    dialogs->AnswerText("tens");
    Run("btnFilter");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("btnFilter");
    EXPECT_EQ(dialogs->Calls.back(), "InputQuery Filter Name|Name of Filter?|");
    EXPECT_EQ(Register().RecordCount(), 1);
    EXPECT_EQ(W().FilterName, "tens");
    EXPECT_EQ(Text(W().StatPanel2), "Filter is tens");
    std::vector<std::string> names;
    ASSERT_TRUE(W().SavedFilters.GetFilterNames(names));
    EXPECT_EQ(names, std::vector<std::string>{"tens"});

    // Cancelling the name, or giving none, drops the filter just made and saves nothing.
    for (const char* given : {"<cancel>", "", "   "}) {
        SCOPED_TRACE(given);
        FilterOnAmount("20");
        // The marker is this test's own and is never typed into the box. It stands for closing the
        // question, while the other two values are sent as typed names.
        if (std::string(given) == "<cancel>") dialogs->Answer(ui::mrCancel);
        else dialogs->AnswerText(given);
        Run("mnuCreateNewFilter");
        ExpectSettled("mnuCreateNewFilter");
        // The filter on 20 alone would show one row, so two rows mean it was taken off and not
        // just left unnamed.
        EXPECT_EQ(Register().RecordCount(), 2);
        EXPECT_EQ(W().FilterName, "");
        EXPECT_EQ(Text(W().StatPanel2), "No Filter");
        names.clear();
        ASSERT_TRUE(W().SavedFilters.GetFilterNames(names));
        // The filter saved first must still be there, so dropping the new one may not touch the
        // stored ones.
        EXPECT_EQ(names, std::vector<std::string>{"tens"});
    }

    // The saved one loads again.
    OnModal<TfrmSelectFilter>([](TfrmSelectFilter& dlg) {
        // Only one filter has been saved, so the first row of the list is "tens".
        dlg.FiltersBox->setCurrentRow(0);
        dlg.btnOk->click();
    });
    Run("mnuLoadDeleteSavedFilter");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuLoadDeleteSavedFilter");
    EXPECT_EQ(Register().RecordCount(), 1);
    EXPECT_EQ(Text(W().StatPanel2), "Filter is tens");

    Run("mnuCancelActiveFilter");
    ExpectSettled("mnuCancelActiveFilter");
    EXPECT_EQ(Register().RecordCount(), 2);
    EXPECT_EQ(W().FilterName, "");
    EXPECT_EQ(Text(W().StatPanel2), "No Filter");
}

TEST_F(DialogCommandsTest, EveryOfferedFilterFieldReachesItsColumn) {
    const std::string payee = AddPayee("Grocer");
    const std::string row = Add({.Amount = "10", .CheckNo = "5"});
    // Differs from the first row in amount and kind and has no pay type, payee or check number, so
    // most conditions below can match just one of the two.
    Add({.Amount = "20", .Expense = false, .PayType = ""});
    ExecSql(DB(), "UPDATE \"register\" SET PayeeID = " + SqlQuoted(payee) + " WHERE RegisterID = " + SqlQuoted(row));
    struct TCase {
        const char* Field;
        const char* Value;
        int Shown;
    };
    // The last column is the number of rows left. "ch" and "gro" match parts of Check and Grocer
    // regardless of case, and Print is false in both rows, hence 2. The quote in the Memo value
    // must be escaped, or the query would fail instead of finding 0 rows.
    const TCase cases[] = {{"PayType", "ch", 1},   {"Payee", "gro", 1},   {"CheckNo", "5", 1}, {"Amount", "20", 1},
                           {"Expense", "True", 1}, {"Print", "False", 2}, {"Memo", "o'x", 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Field);
        ui::TwwFieldInfo condition;
        condition.FieldName = c.Field;
        condition.FilterValue = c.Value;
        // Replaces the whole list, so a case is tested alone and not together with the conditions
        // before it.
        W().wwFilterDialog1.FieldInfo = {condition};
        W().wwFilterDialog1.ApplyFilter();
        Refresh();
        ASSERT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(Register().RecordCount(), c.Shown);
    }
}

TEST_F(DialogCommandsTest, TheNextStartLoadsTheFilterLastUsed) {
    Add({.Amount = "10"});
    Add({.Amount = "20"});
    Refresh();
    FilterOnAmount("10");
    dialogs->AnswerText("tens");
    Run("btnFilter");
    ASSERT_EQ(W().FilterName, "tens");
    // The window is closed and then destroyed before the next one is made on the same home folder,
    // so the new one can only know the filter from what was stored.
    W().close();
    window.reset();

    TMainOptions options;
    // Returns no user, unlike the fixture's login, so the start has to succeed with what the first
    // window left in the data.
    options.Dialogs.Login = [](IRegisterHost&) -> std::optional<std::string> { return std::nullopt; };
    options.Dialogs.ChooseFile = [](IRegisterHost&, const std::string&) { return std::optional<std::string>(); };
    options.Dialogs.NewFile = [](IRegisterHost&) { return false; };
    window = std::make_unique<TfrmMain>(std::move(options));
    window->FormCreate();
    ASSERT_TRUE(W().Started()) << (errors.empty() ? "" : errors.front());
    // A filter loaded at the start is announced in other words than one just made, which reads
    // "Filter is tens".
    EXPECT_EQ(Text(W().StatPanel2), "Filtered: tens");
    EXPECT_EQ(Register().RecordCount(), 1);
    // The register shows only the row of 10, yet the total is -30 because it counts both expenses.
    EXPECT_EQ(Text(W().pnlActual), "Actual " + TRegisterView::MoneyText(-30 * rtl::CurrencyScale))
        << "the totals are the whole file's";
}

TEST_F(DialogCommandsTest, NoSavedFiltersIsSaid) {
    Run("mnuLoadDeleteSavedFilter");
    ExpectSettled("mnuLoadDeleteSavedFilter");
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, "You do not have any saved filters.");
}

TEST_F(DialogCommandsTest, PasswordRenamesTheUser) {
    OnModal<TfrmUser>([](TfrmUser& dlg) {
        // The dialog must open with the current name filled in and the password left blank.
        EXPECT_EQ(dlg.edtUser->text().toStdString(), "ann");
        EXPECT_TRUE(dlg.edtPassword->text().isEmpty());
        dlg.edtUser->setText("anna");
        dlg.edtPassword->setText("secret");
        dlg.edtRetype->setText("secret");
        dlg.btnOk->click();
    });
    Run("mnuPassword");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ExpectSettled("mnuPassword");
    const auto rows = SelectSql(DB(), "SELECT \"User\", Password FROM \"user\"");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "anna");
    // The first half guards against a NULL password, which must fail the check and not be
    // dereferenced.
    EXPECT_TRUE(rows[0][1] && *rows[0][1] != "secret") << "kept as a hash";
    EXPECT_EQ(Text(W().StatPanel1), "User: anna");
}

TEST_F(DialogCommandsTest, ColoursAndFontsAreKeptOnOkOnly) {
    struct TCase {
        const char* Command;
        // A pointer to the member that the command should change, which lets one loop read a
        // different colour for each command.
        ui::TColor TGridColors::*Color;
    };
    const TCase cases[] = {
        {"FocusColor1", &TGridColors::Focus},          {"miGridIncomeColor", &TGridColors::Income},
        {"PopupExpenseColor", &TGridColors::Expense},  {"miGridNegativeColor", &TGridColors::Negative},
        {"miPopupSelectColor", &TGridColors::Select},  {"miAlternating", &TGridColors::Alternate},
        {"PopupBackgroundColor", &TGridColors::Color}, {"ColorUnclearedColor", &TGridColors::Uncleared}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        // A full copy of the colours, so a cancelled choice is checked for changes to any of them
        // and not just its own.
        const TGridColors before = W().Colors;
        // No answer queued: the colour dialog is closed, which changes nothing.
        dialogs->Answers.clear();
        Run(c.Command);
        EXPECT_EQ(W().Colors, before);
        ui::TScriptedDialogs::TAnswer ok;
        ok.Color = ui::clPurple;
        dialogs->Answers.push_back(ok);
        Run(c.Command);
        ExpectSettled(c.Command);
        EXPECT_EQ(W().Colors.*c.Color, ui::clPurple);
    }
    // By now the loop has turned the background and alternate colours purple; these checks show
    // that the grid itself received them.
    EXPECT_EQ(W().gridRegister->Color, ui::clPurple);
    EXPECT_EQ(W().gridRegister->AlternatingRowColor, ui::clPurple);

    ui::TScriptedDialogs::TAnswer font;
    // The answer edits the font it is given, so only the size changes and the rest stays as the
    // dialog was handed it.
    font.Font = [](ui::TFontValue& f) { f.SetSize(17); };
    dialogs->Answers.push_back(font);
    dialogs->Answers.push_back(font);
    // Cleared after the colour dialogs so that entries 0 and 1 are the two font dialogs.
    dialogs->Calls.clear();
    Run("miGridFont");
    Run("PopupGridTitleFont");
    ExpectSettled("fonts");
    ASSERT_EQ(dialogs->Calls.size(), 2u);
    EXPECT_NE(dialogs->Calls[0].find("|no effects"), std::string::npos);
    // The bar is part of the search, so "|no effects" does not pass for "|effects".
    EXPECT_NE(dialogs->Calls[1].find("|effects"), std::string::npos);
    EXPECT_EQ(ui::FromQFont(W().gridRegister->Font, ui::clBlack).Size(), 17);
    EXPECT_EQ(ui::FromQFont(W().gridRegister->TitleFont, ui::clBlack).Size(), 17);
    // The lists and the import wizard opened now take them, before the store has them.
    const std::optional<TGridLooks> looks = W().GridLooks();
    ASSERT_TRUE(looks.has_value());
    EXPECT_EQ(looks->Font.Size(), 17);
    EXPECT_EQ(looks->TitleFont.Size(), 17);
    EXPECT_EQ(looks->Colors.Alternate, ui::clPurple);
    W().close();
    // The default is empty, so a size that was never written fails the comparison.
    EXPECT_EQ(OpenSettingsStore()->ReadString("Main Grid Font", "Size", ""), "17") << "written at close";
}

TEST_F(DialogCommandsTest, TheCalculatorRunsTheConfiguredCommandOrSaysWhy) {
    struct TCase {
        const char* Setting;
        const char* Path;  // nullptr: the process's own
        const char* Box;   // nullptr: none
    };
    const TCase cases[] = {
        {"true", nullptr, nullptr},
        {"no-such-calculator-here --x", nullptr,
         "There is a problem executing Calculator.\rUse Add/Remove Programs in Control Panel to Install it."},
        {"", "/nonexistent", "No calculator was found."},
    };
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // calls below.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Setting);
        OpenSettingsStore()->WriteString("General", "Calculator", c.Setting);
        if (c.Path) setenv("PATH", c.Path, 1);
        dialogs->Boxes.clear();
        Run("btnCalculator");
        // Put back right after the command and ahead of the checks, since a failing ASSERT leaves
        // the test and would let the changed path reach later tests.
        setenv("PATH", path.c_str(), 1);
        ExpectSettled("btnCalculator");
        if (!c.Box) {
            EXPECT_TRUE(dialogs->Boxes.empty());
        } else {
            ASSERT_EQ(dialogs->Boxes.size(), 1u);
            // Only the beginning has to match, which leaves room for details after the expected
            // text.
            EXPECT_EQ(dialogs->Boxes[0].Text.rfind(c.Box, 0), 0u) << dialogs->Boxes[0].Text;
            EXPECT_EQ(dialogs->Boxes[0].Type, ui::mtError);
        }
    }
}

TEST_F(DialogCommandsTest, HelpOpensAPageForEveryContextInTheBrowser) {
    std::vector<std::string> opened;
    // Stands in for the browser by noting the address and reporting success. It refers to a local
    // list, so the previous opener must be put back before the test ends.
    ui::TUrlOpener previousOpener = ui::SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    Run("miContents");
    ui::SetUrlOpener(previousOpener);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("penwick.help/1.html"), std::string::npos) << opened[0];
    const std::string helpFile = ui::Application().HelpFile;
    for (int context : {1, 2, 6, 8, 10, 11, 12, 13, 14, 15, 19, 25, 28, 30, 31}) {
        const std::string page = ui::HelpPage(helpFile, context);
        // The slash in front makes the whole page name count: looking for "/1.html" does not match
        // a page named 11.html.
        EXPECT_NE(page.find("/" + std::to_string(context) + ".html"), std::string::npos) << context << ": " << page;
    }
    EXPECT_TRUE(os::FileExists(ui::HelpFolder(helpFile) + "/index.html"));
}

TEST_F(DialogCommandsTest, TheUpdateCheckAsksBeforeConnecting) {
    // The queued No turns down the connection, so the command ends after its question.
    dialogs->Answer(ui::mrNo);
    Run("miCheckForUpdate");
    ExpectSettled("miCheckForUpdate");
    ASSERT_FALSE(dialogs->Boxes.empty());
    EXPECT_EQ(dialogs->Boxes[0].Text, "Connect to the Internet to check for a newer version of Penwick?");
}

TEST_F(DialogCommandsTest, TheTickPostsTheDueRecurrenceAndShowsTheDueList) {
    // The next date is today and the days before are 0, so the recurrence is due at this very tick
    // and not earlier or later.
    ExecSql(DB(),
            "INSERT INTO reoccur (ReoccurID, UserID, FileID, NextDate, \"Repeat\", PayTypeID, PayeeID, Amount, "
            "Expense, DaysBefore, Cleared) VALUES (" +
                SqlQuoted(NewID()) + ", " + SqlQuoted(W().Data().UserID()) + ", " + SqlQuoted(fileID) +
                ", CURRENT_DATE, 'Monthly', " + SqlQuoted(PayTypeID("Check")) + ", " + SqlQuoted(AddPayee("Rent")) +
                ", 500, TRUE, 0, FALSE)");
    // The row went in by SQL, past the window's open table, which has to be reread to see it.
    W().Data().tblReoccur.Refresh();
    // Both start at the failing value, so the checks below also catch a tick that opens no window.
    bool listShown = false, timerDuring = true;
    OnModal<ui::TForm>([&](ui::TForm& form) {
        listShown = std::string(form.metaObject()->className()) == "penwick::TfrmDue";
        timerDuring = W().ThreadedTimer1.Enabled();
        form.SetModalResult(ui::mrCancel);
    });
    // Called directly, so the test does not wait for the timer's interval.
    W().ThreadedTimer1Timer();
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(listShown);
    EXPECT_FALSE(timerDuring);
    ExpectSettled("the tick");
    // The due entry is posted even though the list was cancelled, and one tick posts it once.
    EXPECT_EQ(std::stoi(*SelectSql(DB(), "SELECT COUNT(*) FROM due")[0][0]), 1);
}

}  // namespace
}  // namespace penwick::maintest

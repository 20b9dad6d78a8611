/*
 * Drives the filter dialog against an in-memory query with no user present. A handler set as
 * OnShowWindow fills in the window's controls and sets the modal result, Execute returns, and the
 * test then reads the SQL lines the dialog wrote. The fake query counts assignments and the
 * fixture counts openings, so one rewrite can be told from two. Message boxes and the exception
 * handler are process-wide settings, so whoever replaces them has to put the former ones back.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <memory>

#include "QtTestApp.h"
#include "platform/db/Field.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Application.h"
#include "platform/ui/FilterDialog.h"
#include "platform/ui/ScriptedDialogs.h"

using namespace ui;
using db::testing::TVectorDataSet;

namespace {

// Lines and Data are independent here: rewriting the SQL never changes the rows, so the tests
// judge a filter by its text alone.
class TTestQuery : public IFilterQuery {
public:
    std::vector<std::string> Lines;
    int Assignments = 0;
    TVectorDataSet Data;
    std::vector<std::string> SqlLines() const override { return Lines; }
    void SetSqlLines(const std::vector<std::string>& lines) override {
        Lines = lines;
        ++Assignments;
    }
    // The interface method is const but returns a mutable pointer, hence the cast. The query keeps
    // ownership, so the pointer is valid only as long as the query.
    db::TDataSet* DataSet() const override { return const_cast<TVectorDataSet*>(&Data); }
};

class FilterDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        previous = SetDialogs(dialogs);
        query.Data.FieldDefs().Add("Payee", db::ftString, 40);
        query.Data.FieldDefs().Add("Amount", db::ftCurrency);
        query.Data.Open();
        query.Data.AddRow({std::string("Acme"), 10.0});
        // Attached after Open, so the opening done here is not counted and a later count of 1 is
        // the dialog's own reopening.
        query.Data.AfterOpen = [this](db::TDataSet*) { ++opens; };
        query.Lines = {"SELECT * FROM Register", "ORDER BY Register.TransDate"};
        dialog.Query = &query;
        dialog.Caption = "Filter Register";
        // Left of "=" stands the data set's field name, right of it the column written into the
        // SQL. Memo has no field definition above, so it must not be offered.
        dialog.SelectedFields = {"Payee=Payee.Payee", "Amount=Register.Amount", "Memo=Memo.Memo"};
    }
    void TearDown() override { SetDialogs(previous); }

    std::shared_ptr<TScriptedDialogs> dialogs = std::make_shared<TScriptedDialogs>();
    std::shared_ptr<IDialogs> previous;
    TTestQuery query;
    TwwFilterDialog dialog;
    int opens = 0;
};

}  // namespace

TEST_F(FilterDialogTest, OkReadsTheValuesRewritesTheSqlAndReopens) {
    std::vector<std::string> offered;
    dialog.OnShowWindow = [&](TFilterDialogWindow& w) {
        for (int i = 0; i < w.FieldList()->count(); ++i) offered.push_back(w.FieldList()->item(i)->text().toStdString());
        w.SelectField("Payee");
        w.ValueEdit()->setText("O'Brien");
        // Qt emits textEdited only for typing, not for setText, so the signal is sent by hand to
        // reach the handlers that react to a user.
        emit w.ValueEdit()->textEdited(w.ValueEdit()->text());
        w.SelectField("Amount");
        w.MatchButton(mtRange)->setChecked(true);
        w.MinEdit()->setText("abc");
        emit w.MinEdit()->textEdited("abc");
        EXPECT_FALSE(w.TryAccept());  // the error is shown and the window stays
        w.MinEdit()->setText("5");
        emit w.MinEdit()->textEdited("5");
        ASSERT_TRUE(w.TryAccept());
        w.SetModalResult(mrOk);
    };
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(offered, (std::vector<std::string>{"Payee", "Amount"}));  // Memo is no field of the query
    // One call in all: the refused "abc" showed a box, and the accepted "5" added none.
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0], "MessageBox Error|'abc' is not a valid floating point value|OK");
    ASSERT_EQ(dialog.FieldInfo.size(), 2u);
    EXPECT_EQ(dialog.FieldInfo[0].MatchType, mtStart);  // the default match type
    // The quote in O'Brien is doubled, "%" is appended for a match at the start, and UPPER on both
    // sides ignores case. Amount has a minimum but no maximum, so just ">=" appears.
    EXPECT_EQ(query.Lines, (std::vector<std::string>{
                               "SELECT * FROM Register",
                               "WHERE (UPPER(Payee.Payee) LIKE UPPER('O''Brien%') ESCAPE '\\') AND "
                               "(Register.Amount >= 5)",
                               "ORDER BY Register.TransDate"}));
    EXPECT_EQ(query.Assignments, 1);
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(query.Data.Active());

    // Cancel changes nothing; ClearFilter and ApplyFilter take the line out again.
    dialog.OnShowWindow = [](TFilterDialogWindow& w) {
        // The window edits its own copy: both conditions are still in FieldInfo after a cancel,
        // although everything was cleared on screen.
        w.ClearAll();
        w.SetModalResult(mrCancel);
    };
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FieldInfo.size(), 2u);
    EXPECT_EQ(query.Lines.size(), 3u);
    // Clearing leaves the SQL as it is; the WHERE line goes when ApplyFilter runs next.
    dialog.ClearFilter();
    EXPECT_EQ(query.Lines.size(), 3u);
    query.Data.Close();
    dialog.ApplyFilter();
    EXPECT_EQ(query.Lines, (std::vector<std::string>{"SELECT * FROM Register", "ORDER BY Register.TransDate"}));
    EXPECT_FALSE(query.Data.Active());  // a closed query stays closed
}

TEST_F(FilterDialogTest, SavedConditionsNamingOtherFieldsAreDropped) {
    TwwFieldInfo hostile;
    hostile.FieldName = "Payee.Payee) OR (1=1";
    hostile.FilterValue = "x";
    TwwFieldInfo memo;
    memo.FieldName = "Memo";
    memo.FilterValue = "x";
    TwwFieldInfo amount;
    // Field names match without regard to case, so "amount" finds Amount and yields
    // Register.Amount.
    amount.FieldName = "amount";
    amount.MatchType = mtExact;
    amount.FilterValue = "12.5";
    dialog.FieldInfo = {hostile, memo, amount};
    dialog.ApplyFilter();
    ASSERT_EQ(dialog.FieldInfo.size(), 1u);
    EXPECT_EQ(query.Lines[1], "WHERE (Register.Amount = 12.5)");
}

// An exception from a handler of the window (here the date hook behind OK)
// ends in the application's guard: the error box, the window stays open and
// answers the next click. It never crosses Qt's event loop.
TEST(FilterDialogGuard, AnExceptionFromAHandlerIsShownAndTheWindowGoesOn) {
    uitest::App();
    auto dialogs = std::make_shared<TScriptedDialogs>();
    auto previous = SetDialogs(dialogs);
    std::vector<std::string> shown;
    auto previousHandler = Application().OnException;
    Application().OnException = [&](const std::string& message) { shown.push_back(message); };
    TTestQuery query;
    query.Data.FieldDefs().Add("TransDate", db::ftDate);
    query.Data.Open();
    query.Lines = {"SELECT * FROM Register"};
    TwwFilterDialog dialog;
    dialog.Query = &query;
    dialog.SelectedFields = {"TransDate=Register.TransDate"};
    int encodes = 0;
    dialog.OnEncodeDateTime = [&](TwwFilterDialog&, const std::string&, rtl::TDateTime, std::string& text) {
        // Fails on the first call only, so the first click on OK meets the exception and the
        // second gets a date.
        if (++encodes == 1) throw rtl::Exception("the date hook failed");
        text = "2026-01-05";
    };
    dialog.OnShowWindow = [&](TFilterDialogWindow& w) {
        w.SelectField("TransDate");
        w.MatchButton(mtExact)->setChecked(true);
        const rtl::TFormatSettings formats = rtl::GetFormatSettings();
        w.ValueEdit()->setText(QString::fromStdString(rtl::FormatDateTime(formats.ShortDateFormat, 46027, formats)));
        emit w.ValueEdit()->textEdited(w.ValueEdit()->text());
        QPushButton* ok = nullptr;
        for (QPushButton* b : w.findChildren<QPushButton*>())
            if (b->text() == "OK") ok = b;
        ASSERT_NE(ok, nullptr);
        // The clicks come from the event loop, as a user's do, outside any
        // guard of the test.
        QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
        // Runs while Execute is still waiting, after the first click. If the second click does not
        // close the window, the cancel does, so the test fails instead of hanging.
        QTimer::singleShot(20, &w, [&w, &shown, ok] {
            EXPECT_EQ(shown, std::vector<std::string>{"the date hook failed"});
            EXPECT_TRUE(w.isVisible());
            QTest::mouseClick(ok, Qt::LeftButton);
            if (w.isVisible()) w.SetModalResult(mrCancel);
        });
    };
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(query.Lines[1], "WHERE (Register.TransDate = '2026-01-05')");
    // The handler refers to the local list of messages, so it must not stay installed after the
    // test returns.
    Application().OnException = previousHandler;
    SetDialogs(previous);
}

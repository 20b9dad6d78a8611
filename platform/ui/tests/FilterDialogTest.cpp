#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <memory>

#include "QtTestApp.h"
#include "platform/db/Field.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/ui/FilterDialog.h"
#include "platform/ui/ScriptedDialogs.h"

using namespace ui;
using db::testing::TVectorDataSet;

namespace {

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
        query.Data.AfterOpen = [this](db::TDataSet*) { ++opens; };
        query.Lines = {"SELECT * FROM Register", "ORDER BY Register.TransDate"};
        dialog.Query = &query;
        dialog.Caption = "Filter Register";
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
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0], "MessageBox Error|'abc' is not a valid floating point value|OK");
    ASSERT_EQ(dialog.FieldInfo.size(), 2u);
    EXPECT_EQ(dialog.FieldInfo[0].MatchType, mtStart);  // the default match type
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
        w.ClearAll();
        w.SetModalResult(mrCancel);
    };
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FieldInfo.size(), 2u);
    EXPECT_EQ(query.Lines.size(), 3u);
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
    amount.FieldName = "amount";
    amount.MatchType = mtExact;
    amount.FilterValue = "12.5";
    dialog.FieldInfo = {hostile, memo, amount};
    dialog.ApplyFilter();
    ASSERT_EQ(dialog.FieldInfo.size(), 1u);
    EXPECT_EQ(query.Lines[1], "WHERE (Register.Amount = 12.5)");
}

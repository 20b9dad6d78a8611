// The register view on a fresh register: the running balance with the
// beginning balance, the footer totals by the one balance rule, a filtered
// register's balances, the title-click sort and moving a transaction.
#include <gtest/gtest.h>

#include <map>

#include "app/rules/BalanceRule.h"
#include "app/main/RegisterSql.h"
#include "app/main/RegisterView.h"
#include "app/tests/RegisterFixture.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Currency.h"

namespace penwick {
namespace {

class RegisterViewTest : public apptest::TRegisterTest {
protected:
    RegisterViewTest() {
        os::ForceFolders(places.PrivateFolder);
        user = AddUser("ann");
        file = AddFile(user, "Checking", "50");
        SetRecordKeyFolder(places.DataFolder);
    }
    void OpenView() {
        data.OpenTables();
        view.OnBeginning = [this](const std::string& t) { beginning = t; };
        view.OnActual = [this](const std::string& t) { actual = t; };
        view.OnBank = [this](const std::string& t) { bank = t; };
        view.ApplySortOrder(view.SortSpec);
    }
    // Balance of every row in the shown order.
    std::vector<double> Balances() {
        std::vector<double> result;
        auto& q = view.qryRegister;
        for (q.First(); !q.Eof(); q.Next()) result.push_back(double(q.FieldByName("Balance")->AsCurrency()) / rtl::CurrencyScale);
        return result;
    }
    std::vector<std::string> Keys() {
        std::vector<std::string> result;
        auto& q = view.qryRegister;
        for (q.First(); !q.Eof(); q.Next()) result.push_back(q.FieldByName("RegisterID")->AsString());
        return result;
    }
    std::string Money(double v) { return TRegisterView::MoneyText(rtl::Currency(v * rtl::CurrencyScale)); }

    std::string user, file;
    TRegisterView view{data};
    std::string beginning, actual, bank;
};

TEST_F(RegisterViewTest, RunningBalanceAndTotalsOfTheExample) {
    const std::string check = PayTypeID("Check"), voided = PayTypeID("Void");
    AddTransaction(file, "2024-01-01", "100", false, "", "2024-01-05");
    AddTransaction(file, "2024-01-02", "30", true, check, "2024-01-06");
    AddTransaction(file, "2024-01-03", "20", true, voided);
    OpenView();
    EXPECT_EQ(Balances(), (std::vector<double>{150, 120, 120}));
    EXPECT_TRUE(quarry::DefaultSession()->ForceBufferFlush()) << "the tables' writes are flushed again after the open";
    EXPECT_EQ(view.CalcActualBalance(), 120 * rtl::CurrencyScale);
    EXPECT_EQ(view.CalcBankBalance(), 120 * rtl::CurrencyScale);
    EXPECT_EQ(actual, "Actual " + Money(120));
    EXPECT_EQ(bank, "Bank " + Money(120));
    EXPECT_EQ(beginning, "Beginning " + Money(50));
    EXPECT_TRUE(view.qryRegister.Eof() || view.qryRegister.RecNo() == 3);

    // Calculated income and expense.
    auto& q = view.qryRegister;
    q.First();
    EXPECT_EQ(view.IncomeCalc()->AsCurrency(), 100 * rtl::CurrencyScale);
    EXPECT_TRUE(view.ExpenseCalc()->IsNull());
    q.Next();
    EXPECT_TRUE(view.IncomeCalc()->IsNull());
    EXPECT_EQ(view.ExpenseCalc()->AsCurrency(), 30 * rtl::CurrencyScale);
    EXPECT_EQ(q.FieldByName("TransDate")->DisplayLabel(), "Date");
}

TEST_F(RegisterViewTest, ARowWithNoExpenseFlagShowsUnderExpenseAsTheBalanceSubtractsIt) {
    const std::string id = AddTransaction(file, "2024-01-01", "40", false);
    ExecSql(data.PWDB, "UPDATE \"register\" SET Expense = NULL WHERE RegisterID = " + SqlQuoted(id));
    OpenView();
    EXPECT_EQ(Balances(), (std::vector<double>{10}));
    view.qryRegister.First();
    EXPECT_TRUE(view.IncomeCalc()->IsNull());
    EXPECT_EQ(view.ExpenseCalc()->AsCurrency(), 40 * rtl::CurrencyScale);
}

TEST_F(RegisterViewTest, AnEmptyFileShowsItsBeginningBalanceEverywhere) {
    OpenView();
    EXPECT_TRUE(view.qryRegister.IsEmpty());
    view.CalcActualBalance();
    view.CalcBankBalance();
    EXPECT_EQ(beginning, "Beginning " + Money(50));
    EXPECT_EQ(actual, "Actual " + Money(50));
    EXPECT_EQ(bank, "Bank " + Money(50));
}

TEST_F(RegisterViewTest, OddRowsCountTheSameInTheBalanceAndTheTotals) {
    // A null Expense and an expense whose pay type is gone: one rule for the
    // last running balance, the Actual total and the file's balance.
    AddTransaction(file, "2024-01-01", "10", false);
    const std::string odd = AddTransaction(file, "2024-01-02", "7", true, "zzzzzzzz");
    const std::string nullExpense = AddTransaction(file, "2024-01-03", "5", true);
    ExecSql(data.PWDB, "UPDATE Register SET Expense = NULL WHERE RegisterID = " + SqlQuoted(nullExpense));
    OpenView();
    const rtl::Currency actualTotal = view.CalcActualBalance();
    EXPECT_EQ(Balances().back(), 50 + 10 - 7 - 5);
    EXPECT_EQ(actualTotal, (50 + 10 - 7 - 5) * rtl::CurrencyScale);
    EXPECT_EQ(FileBalance(data.PWDB, file, false), actualTotal);
    (void)odd;
}

TEST_F(RegisterViewTest, AFilteredRegisterShowsTheWholeFilesBalance) {
    AddTransaction(file, "2024-01-01", "100", false);
    AddTransaction(file, "2024-01-02", "30", true, PayTypeID("Check"));
    AddTransaction(file, "2024-01-03", "40", false);
    bool filtered = true;
    view.FilterActive = [&] { return filtered; };
    OpenView();
    // The condition a filter dialog puts in before the grouping.
    std::vector<std::string> lines = view.QueryLines();
    lines.insert(lines.end() - 2, "AND Register.Amount > 35");
    view.SetQueryLines(lines);
    view.qryRegister.Open();
    EXPECT_EQ(Balances(), (std::vector<double>{150, 160}));
}

TEST_F(RegisterViewTest, ASortedRegisterShowsEachRowsBalanceInTheRegistersOrder) {
    AddTransaction(file, "2024-01-01", "100", false);
    AddTransaction(file, "2024-01-02", "30", true, PayTypeID("Check"));
    AddTransaction(file, "2024-01-03", "40", false);
    OpenView();
    ASSERT_EQ(Balances(), (std::vector<double>{150, 120, 160}));
    // Newest first, by amount, by amount again (descending): each row keeps
    // the balance after it in the register, whatever the order shown.
    for (const char* title : {"TransDate", "TransDate", "Amount", "Amount"}) {
        SCOPED_TRACE(title);
        view.TitleButtonClick(title);
        std::map<std::string, double> byAmount;
        auto& q = view.qryRegister;
        for (q.First(); !q.Eof(); q.Next())
            byAmount[q.FieldByName("Amount")->AsString()] = double(q.FieldByName("Balance")->AsCurrency()) / rtl::CurrencyScale;
        EXPECT_EQ(byAmount, (std::map<std::string, double>{{"100", 150}, {"30", 120}, {"40", 160}}));
    }
}

TEST_F(RegisterViewTest, TitleClickSortsAndDisablesMoving) {
    AddTransaction(file, "2024-01-02", "1", false);
    AddTransaction(file, "2024-01-01", "2", false);
    AddTransaction(file, "2024-01-03", "3", false);
    OpenView();
    EXPECT_TRUE(view.MoveCommandsEnabled());
    auto dates = [&] {
        std::vector<std::string> result;
        auto& q = view.qryRegister;
        for (q.First(); !q.Eof(); q.Next()) result.push_back(q.FieldByName("Amount")->AsString());
        return result;
    };
    view.TitleButtonClick("TransDate");
    EXPECT_EQ(view.SortSpec, "\"Register.TransDate= ASC\"");
    EXPECT_EQ(dates(), (std::vector<std::string>{"2", "1", "3"}));
    EXPECT_FALSE(view.MoveCommandsEnabled());
    EXPECT_EQ(view.TitleImage("TransDate"), 0);
    view.TitleButtonClick("TransDate");
    EXPECT_EQ(dates(), (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_EQ(view.TitleImage("TransDate"), 1);
    // Balance: no sort, the query is reopened on the same row.
    view.qryRegister.First();
    view.qryRegister.Next();
    const std::string id = view.CurrentRegisterID();
    view.TitleButtonClick("Balance");
    EXPECT_EQ(view.CurrentRegisterID(), id);
    EXPECT_EQ(view.SortSpec, "\"Register.TransDate= DESC\"");
    view.ApplySortOrder(DefaultSortSpec);
    EXPECT_TRUE(view.MoveCommandsEnabled());
    // A sort order text from the settings that is not a known order opens in the default one.
    view.ApplySortOrder("Register.Amount= ASC;1=1) --= ASC");
    EXPECT_EQ(view.QueryLines().back(), "ORDER BY Register.RegisterID ASC");
    EXPECT_EQ(view.SortSpec, DefaultSortSpec);
}

TEST_F(RegisterViewTest, MoveExchangesTheKeysOfTwoRows) {
    const std::string a = AddTransaction(file, "2024-01-01", "1", false);
    const std::string b = AddTransaction(file, "2024-01-01", "2", false);
    const std::string c = AddTransaction(file, "2024-01-01", "3", false);
    OpenView();
    ASSERT_EQ(Keys(), (std::vector<std::string>{a, b, c}));
    view.LocateRegisterID(c);
    view.MoveUp();
    auto amounts = [&] {
        std::vector<std::string> result;
        auto& q = view.qryRegister;
        for (q.First(); !q.Eof(); q.Next()) result.push_back(q.FieldByName("Amount")->AsString());
        return result;
    };
    EXPECT_EQ(view.CurrentRegisterID(), b) << "the moved row is current under its new key";
    EXPECT_EQ(Keys(), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(amounts(), (std::vector<std::string>{"1", "3", "2"}));

    // The first row up and the last row down do nothing.
    view.qryRegister.First();
    view.MoveUp();
    view.qryRegister.Last();
    view.MoveDown();
    EXPECT_EQ(amounts(), (std::vector<std::string>{"1", "3", "2"}));

    // Sorted: moving is off.
    view.TitleButtonClick("Amount");
    view.qryRegister.First();
    view.MoveDown();
    view.ApplySortOrder(DefaultSortSpec);
    EXPECT_EQ(amounts(), (std::vector<std::string>{"1", "3", "2"}));
}

TEST_F(RegisterViewTest, AFailedMoveLeavesBothRowsAsTheyWere) {
    const std::string a = AddTransaction(file, "2024-01-01", "1", false);
    const std::string b = AddTransaction(file, "2024-01-01", "2", false);
    OpenView();
    view.LocateRegisterID(b);
    // The row above goes while the register shows it: the second of the
    // three key changes fails after the first was made.
    ExecSql(data.PWDB, "DELETE FROM Register WHERE RegisterID = " + SqlQuoted(a));
    EXPECT_THROW(view.MoveUp(), std::exception);
    const auto rows = SelectSql(data.PWDB, "SELECT RegisterID FROM Register ORDER BY RegisterID");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], b) << "the first change was rolled back";
    EXPECT_FALSE(data.PWDB.InTransaction());
    EXPECT_EQ(Keys(), (std::vector<std::string>{b}));
}

TEST_F(RegisterViewTest, TheWindowOfRowsAfterOpenHoldsDistinctRows) {
    for (int i = 0; i < 40; ++i) AddTransaction(file, "2024-01-01", std::to_string(i + 1), false);
    // What a grid of 25 rows holds after the open: the last rows, each once.
    db::TDataLink link;
    link.SetBufferCount(25);
    link.SetDataSource(&view.dsRegister);
    OpenView();
    std::vector<std::string> amounts;
    for (int r = 0; r < link.RecordCount(); ++r) {
        link.SetActiveRecord(r);
        amounts.push_back(view.qryRegister.FieldByName("Amount")->AsString());
    }
    std::vector<std::string> expected;
    for (int i = 16; i <= 40; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(amounts, expected);
    // The after-open step wrote each row's own balance with the grid attached.
    std::vector<double> running;
    for (int i = 1; i <= 40; ++i) running.push_back(50 + i * (i + 1) / 2);
    EXPECT_EQ(Balances(), running);
    link.SetDataSource(nullptr);
}

// After an open, and again after a row in the middle is changed and another
// deleted, the rows a grid holds show their own income or expense and the
// running balance that a plain sum in key order gives.
TEST_F(RegisterViewTest, TheShownRowsAfterChangesInTheMiddle) {
    std::vector<std::string> ids;
    std::vector<std::pair<int, bool>> rows;  // amount, expense
    for (int i = 0; i < 30; ++i) {
        rows.emplace_back(i + 1, i % 3 == 1);
        ids.push_back(AddTransaction(file, "2024-01-01", std::to_string(i + 1), i % 3 == 1));
    }
    db::TDataLink link;
    link.SetBufferCount(12);
    link.SetDataSource(&view.dsRegister);
    OpenView();
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<double> expected;
        double running = 50;
        for (const auto& [amount, expense] : rows) expected.push_back(running += expense ? -amount : amount);
        // The open leaves the last rows in the grid, as they were read then.
        ASSERT_EQ(link.RecordCount(), 12);
        for (int r = 0; r < link.RecordCount(); ++r) {
            link.SetActiveRecord(r);
            const size_t row = rows.size() - 12 + size_t(r);
            auto& q = view.qryRegister;
            EXPECT_EQ(q.FieldByName("Amount")->AsInteger(), rows[row].first) << r;
            EXPECT_EQ(view.ExpenseCalc()->IsNull(), !rows[row].second) << r;
            EXPECT_EQ(view.IncomeCalc()->IsNull(), rows[row].second) << r;
            EXPECT_EQ(q.FieldByName("Balance")->AsFloat(), expected[row]) << r;
        }
        EXPECT_EQ(Balances(), expected);
    };
    check("opened");
    ExecSql(data.PWDB, "UPDATE Register SET Amount = 100, Expense = TRUE WHERE RegisterID = " + SqlQuoted(ids[10]));
    ExecSql(data.PWDB, "DELETE FROM Register WHERE RegisterID = " + SqlQuoted(ids[20]));
    rows[10] = {100, true};
    rows.erase(rows.begin() + 20);
    view.CalcActualBalance();
    check("changed and deleted");
    link.SetDataSource(nullptr);
}

}  // namespace
}  // namespace penwick

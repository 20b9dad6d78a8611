// The nine register reports on a fixture register of two files: income and
// expense, tax marks, cleared and uncleared rows, several pay types, payees
// and memos without rows. The display lists are compared with bands, texts
// and totals worked out here from the fixture's rows; every total equals the
// same sum done by SQL; each report is exported to PDF and CSV and read back
// by pdftotext and Python's csv.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QToolButton>
#include <QTimer>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <map>

#include "app/output/RegisterReports.h"
#include "app/output/ReportDialogs.h"
#include "app/output/tests/CheckFixture.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/TextLayout.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/PlainControls.h"

namespace penwick::outputtest {
namespace {

using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using K = TRegisterReportKind;

// Money as the reports print it, worked out here: thousands grouped, two decimals.
std::string Money(int64_t cents) {
    // The sign comes off first, so the grouping sees digits only and a % 100 cannot be negative.
    const bool negative = cents < 0;
    const int64_t a = negative ? -cents : cents;
    std::string whole = std::to_string(a / 100);
    // Commas go in from the right, so positions further left stay valid: "1234567" takes one at 4
    // and one at 1 and becomes "1,234,567", while "123" starts at 0 and takes none.
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<size_t>(at), ",");
    const int64_t c = a % 100;
    return (negative ? "-" : "") + whole + "." + (c < 10 ? "0" : "") + std::to_string(c);
}

// One register row, both inserted by the fixture and summed by the tests for the expected figures.
// Dates are yyyy-mm-dd text, so comparing them as strings is comparing them as dates. The amount
// is positive and expense gives its direction.
struct TRow {
    int file;  // 0 Checking (open), 1 Savings
    const char* date;
    int64_t cents;
    bool expense;
    const char* payType;  // "" for none
    const char* payee;    // "" for none
    const char* memo;     // "" for none
    bool tax;
    const char* cleared;  // "" for uncleared
    // 0 goes into the register as NULL.
    int checkNo;
};

// The rows hold the cases the reports must tell apart: a void, a payee in small letters, a row
// with neither pay type nor payee, two rows on one day, and rows of a second file. Over 2024 the
// open file's expenses are 125.50 for Gas Co, 70.75 for grocer and 1,000.00 for Landlord, the void
// of 99.99 left out.
const TRow kRows[] = {
    {0, "2024-01-05", 250000, false, "Deposit", "Employer", "Salary", true, "2024-01-06", 0},
    {0, "2024-01-10", 12550, true, "Check", "Gas Co", "Heating", true, "2024-01-20", 101},
    {0, "2024-01-15", 4000, true, "ATM", "grocer", "Food", false, "", 0},
    {0, "2024-02-01", 9999, true, "Void", "Gas Co", "Heating", false, "", 102},
    {0, "2024-02-03", 3075, true, "Check", "grocer", "Food", false, "2024-02-10", 103},
    {0, "2024-02-14", 1500, false, "", "", "Refund", false, "", 0},
    {0, "2024-03-01", 100000, true, "Check", "Landlord", "Rent", true, "", 104},
    {0, "2024-03-01", 2000, false, "Deposit", "Employer", "Bonus", true, "", 0},
    {1, "2024-01-07", 50000, false, "Deposit", "Employer", "Salary", false, "2024-01-08", 0},
    {1, "2024-02-20", 7525, true, "ATM", "Gas Co", "Heating", true, "", 0},
    {1, "2024-03-31", 1200, true, "Check", "Landlord", "Fees", false, "", 201},
};

// Fills the register from kRows and catches what a report prints. A test prepares a
// TRegisterReport and calls Preview; the OnShown hook copies the pages, from which Text and Texts
// pick items by element name for comparison with the expected figures.
class Reports : public TCheckTest {
protected:
    Reports() {
        savings = AddFile(user, "Savings", "500");
        for (const char* p : {"Deposit", "ATM"})
            ExecSql(data.PWDB, "INSERT INTO PayType (PayTypeID, PayType, \"Default\", Cleared) VALUES (" +
                                   SqlQuoted(keys.NewID()) + ", " + SqlQuoted(p) + ", FALSE, FALSE)");
        // "Nobody Paid" and "Unused Memo" get no register row; a summary that printed them would
        // have more groups than Expected.
        for (const char* p : {"Employer", "Gas Co", "grocer", "Landlord", "Nobody Paid"}) payees[p] = AddPayee(p);
        for (const char* m : {"Salary", "Heating", "Food", "Refund", "Rent", "Bonus", "Fees", "Unused Memo"}) memos[m] = AddMemo(m);
        for (const TRow& r : kRows) {
            const std::string payType = *r.payType ? PayTypeID(r.payType) : "";
            // Empty texts go in as NULL. The amount is put together from whole numbers, so no
            // rounding enters: 12550 gives 125, then 5 and 0, hence 125.50.
            ExecSql(data.PWDB,
                    "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, ClearDate, PayTypeID, PayeeID, "
                    "MemoID, Expense, Amount, \"Print\", \"Select\", Tax) VALUES (" +
                        SqlQuoted(keys.NewID()) + ", " + SqlQuoted(r.file ? savings : file) + ", " + SqlQuoted(r.date) +
                        ", " + (r.checkNo ? std::to_string(r.checkNo) : "NULL") + ", " +
                        (*r.cleared ? SqlQuoted(r.cleared) : "NULL") + ", " +
                        (payType.empty() ? "NULL" : SqlQuoted(payType)) + ", " +
                        (*r.payee ? SqlQuoted(payees[r.payee]) : "NULL") + ", " +
                        (*r.memo ? SqlQuoted(memos[r.memo]) : "NULL") + ", " + (r.expense ? "TRUE" : "FALSE") + ", " +
                        std::to_string(r.cents / 100) + "." + std::to_string(r.cents % 100 / 10) +
                        std::to_string(r.cents % 10) + ", FALSE, FALSE, " + (r.tax ? "TRUE" : "FALSE") + ")");
        }
        // Reopened so that the table shows the added file, then put on Checking, the file the
        // single-file reports take.
        data.tblFile.Close();
        data.tblFile.Open();
        data.tblFile.Locate("FileID", rtl::Variant(file), {});
        // The pages are copied while the preview window is there, because the tests look at them
        // after Preview has returned. Exports are done in the hook for the same reason.
        previews.OnShown = [this](TQRStandardPreview& w) {
            pages = w.FQRPrinter.Pages();
            title = w.FQRPrinter.Title;
            caption = w.windowTitle().toStdString();
            if (exportTo.empty()) return;
            // Each pair is a filter index and a path. Both are queued before the click, since the
            // save dialog takes its answer from the script.
            for (auto [index, path] : exportTo) {
                dialogs->AnswerText(path);
                dialogs->FilterIndexes.push_back(index);
                w.btnExportClick();
            }
        };
    }

    // The items of an element, in print order.
    std::vector<std::string> Texts(const std::string& element) const {
        std::vector<std::string> texts;
        for (const auto& page : pages)
            for (const auto& item : page.Items)
                if (item.ElementName == element) texts.push_back(item.Text);
        return texts;
    }
    std::string Text(const std::string& element) const {
        const auto t = Texts(element);
        return t.empty() ? "<none>" : t.front();
    }

    // What a summary must show, worked out from the rows: name -> cents.
    std::map<std::string, int64_t> Expected(K kind, const std::string& begin, const std::string& end, bool onlyTax) {
        const bool payee = kind == K::PayeeExpenseOpen || kind == K::PayeeExpenseAll || kind == K::PayeeIncomeOpen ||
                           kind == K::PayeeIncomeAll;
        const bool all = kind == K::PayeeExpenseAll || kind == K::PayeeIncomeAll || kind == K::MemoExpenseAll ||
                         kind == K::MemoIncomeAll;
        const bool expense = kind == K::PayeeExpenseOpen || kind == K::PayeeExpenseAll || kind == K::MemoExpenseOpen ||
                             kind == K::MemoExpenseAll;
        std::map<std::string, int64_t> sums;
        for (const TRow& r : kRows) {
            if (!all && r.file != 0) continue;
            if (r.expense != expense) continue;
            // A void is left out of the expenses only; the income side has no such test, as in the
            // SQL below.
            if (expense && std::string(r.payType) == "Void") continue;
            // Both ends belong to the range.
            if (std::string(r.date) < begin || std::string(r.date) > end) continue;
            if (onlyTax && !r.tax) continue;
            // Rows without a payee or memo gather under the empty name: the refund of 14 February
            // gives an entry "" of 1500 in the payee income.
            sums[payee ? r.payee : r.memo] += r.cents;
        }
        return sums;
    }

    // The same total by SQL, straight from the register.
    int64_t SqlTotal(K kind, const std::string& begin, const std::string& end, bool onlyTax) {
        const bool all = kind == K::PayeeExpenseAll || kind == K::PayeeIncomeAll || kind == K::MemoExpenseAll ||
                         kind == K::MemoIncomeAll;
        const bool expense = kind == K::PayeeExpenseOpen || kind == K::PayeeExpenseAll || kind == K::MemoExpenseOpen ||
                             kind == K::MemoExpenseAll;
        // Works on the register in the database and not on kRows, so a row inserted wrongly shows
        // up as a difference from Expected.
        std::string sql = "SELECT SUM(R.Amount) FROM Register R LEFT OUTER JOIN PayType PT ON (R.PayTypeID = "
                          "PT.PayTypeID) WHERE R.TransDate >= '" + begin + "' AND R.TransDate <= '" + end + "'";
        sql += all ? " AND (R.FileID = " + SqlQuoted(file) + " OR R.FileID = " + SqlQuoted(savings) + ")"
                   : " AND R.FileID = " + SqlQuoted(file);
        // For a row without pay type the comparison with 'Void' is NULL and drops the row, whereas
        // Expected would count it. The two agree as long as each expense in kRows has a pay type.
        sql += expense ? " AND R.Expense = TRUE AND PT.PayType <> 'Void'" : " AND R.Expense = FALSE";
        if (onlyTax) sql += " AND R.Tax = TRUE";
        const auto rows = SelectSql(data.PWDB, sql);
        // SUM over no rows is NULL, which counts as zero.
        if (rows.empty() || !rows[0][0]) return 0;
        // Rounded, not cut off: 1.15 times 100 comes out just under 115 in a double, and cutting
        // would lose a cent.
        return static_cast<int64_t>(std::llround(std::stod(*rows[0][0]) * 100));
    }

    // Takes the dates as yyyy-mm-dd and builds them from their parts, so the format settings in
    // force play no part.
    TReportRange Range(const char* begin, const char* end, bool tax = false) {
        TReportRange r;
        int y, m, d;
        std::sscanf(begin, "%d-%d-%d", &y, &m, &d);
        r.Begin = rtl::EncodeDate(y, m, d);
        std::sscanf(end, "%d-%d-%d", &y, &m, &d);
        r.End = rtl::EncodeDate(y, m, d);
        r.OnlyTax = tax;
        return r;
    }

    std::string savings;
    // Names as in kRows, each mapped to its record ID.
    std::map<std::string, std::string> payees, memos;
    // Filled only when a preview is shown, so a test that runs several reports clears it first;
    // otherwise a report without rows would leave the last one's pages to be read.
    std::vector<report::TQRPageList> pages;
    std::string title, caption;
    std::vector<std::pair<int, std::string>> exportTo;
};

// The checkbook register is left out, since it is prepared by PrepareCheckbook and has its own
// tests.
const K kSummaries[] = {K::PayeeExpenseOpen, K::PayeeExpenseAll, K::PayeeIncomeOpen, K::PayeeIncomeAll,
                        K::MemoExpenseOpen,  K::MemoExpenseAll,  K::MemoIncomeOpen,  K::MemoIncomeAll};

TEST_F(Reports, EachSummaryShowsItsGroupsAndTotal) {
    struct TCase { const char* begin; const char* end; bool tax; };
    // The second range begins and ends on days that have rows, 10 January and 20 February, so both
    // ends must be counted; the last is a single day, with Landlord's 1,000.00 as the only
    // expense.
    const TCase ranges[] = {{"2024-01-01", "2024-12-31", false}, {"2024-01-10", "2024-02-20", false},
                            {"2024-01-01", "2024-12-31", true},  {"2024-03-01", "2024-03-01", false}};
    for (K kind : kSummaries) {
        for (const TCase& c : ranges) {
            SCOPED_TRACE(TRegisterReport::Title(kind) + " " + c.begin + ".." + c.end + (c.tax ? " tax" : ""));
            pages.clear();
            TRegisterReport report(kind, host);
            report.PrepareSummary(Range(c.begin, c.end, c.tax));
            const auto expected = Expected(kind, c.begin, c.end, c.tax);
            int64_t total = 0;
            for (const auto& [name, cents] : expected) total += cents;
            // The two ways of working out the total are checked against each other before the
            // report is measured by them.
            EXPECT_EQ(total, SqlTotal(kind, c.begin, c.end, c.tax));
            EXPECT_EQ(report.Total(), total * 100);  // Currency counts ten-thousandths
            if (expected.empty()) {
                EXPECT_FALSE(report.Preview());
                ASSERT_FALSE(dialogs->Boxes.empty());
                EXPECT_EQ(dialogs->Boxes.back().Text, NoRecordsText);
                continue;
            }
            ASSERT_TRUE(report.Preview());
            EXPECT_EQ(title, TRegisterReport::Title(kind));
            EXPECT_EQ(caption, TRegisterReport::Title(kind));
            const auto names = Texts("QRDBText1"), amounts = Texts("QRDBText2");
            // The two size checks catch an extra group, which the lookup by name further down
            // would not, and keep amounts[i] in range.
            ASSERT_EQ(names.size(), expected.size());
            ASSERT_EQ(amounts.size(), expected.size());
            std::map<std::string, std::string> shown;
            for (size_t i = 0; i < names.size(); ++i) shown[names[i]] = amounts[i];
            for (const auto& [name, cents] : expected) EXPECT_EQ(shown[name], Money(cents)) << name;
            // Named groups in name order, letter case ignored.
            std::vector<std::string> named;
            // The group without a name is taken out, so its place in the order is left open.
            for (const auto& n : names)
                if (!n.empty()) named.push_back(n);
            // "grocer" belongs between "Gas Co" and "Landlord"; a comparison by bytes would want
            // it last, as small letters follow capitals.
            EXPECT_TRUE(std::is_sorted(named.begin(), named.end(), [](const std::string& a, const std::string& b) {
                return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
            }));
            EXPECT_EQ(Text("QRExpr1"), "Total:  " + Money(total));
            EXPECT_EQ(Text("lblUser"), "User: Ann");
            const bool all = kind == K::PayeeExpenseAll || kind == K::PayeeIncomeAll || kind == K::MemoExpenseAll ||
                             kind == K::MemoIncomeAll;
            EXPECT_EQ(Text("lblFile"), all ? "File: All Files" : "File: Checking");
            EXPECT_EQ(Text("lblDateRange"), std::string("Date Range: ") + c.begin + " to " + c.end);
            EXPECT_EQ(Text("QRLabel2"), ReportFooterProduct);
            EXPECT_EQ(Text("QRSysData1"), "1");
        }
    }
}

TEST_F(Reports, TheDateRangeGoesIntoTheSqlAsEngineDates) {
    // A 19xx date would come back as 20xx if it went through two-digit-year text.
    ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, PayeeID, Expense, Amount, Tax) VALUES (" +
                           SqlQuoted(keys.NewID()) + ", " + SqlQuoted(file) + ", '1931-06-15', " +
                           SqlQuoted(payees["Employer"]) + ", FALSE, 7.00, FALSE)");
    TRegisterReport report(K::PayeeIncomeOpen, host);
    report.PrepareSummary(Range("1931-01-01", "1931-12-31"));
    const std::string sql = report.Query.SQL().Text();
    EXPECT_NE(sql.find("AND (R.TransDate >= '1931-01-01' AND R.TransDate <= '1931-12-31')"), std::string::npos) << sql;
    // Conditions sit at fixed places in the SQL list, the dates at 5 and the tax mark at 10; a
    // line added ahead of them moves both.
    EXPECT_EQ(report.Query.SQL()[5], "AND (R.TransDate >= '1931-01-01' AND R.TransDate <= '1931-12-31')");
    // No row of kRows lies in 1931, so the inserted 7.00 is the whole total: 700 cents times 100
    // is 70000.
    EXPECT_EQ(report.Total(), 70000);
    TRegisterReport tax(K::MemoExpenseAll, host);
    tax.PrepareSummary(Range("2024-01-01", "2024-12-31", true));
    EXPECT_EQ(tax.Query.SQL()[10], "AND (R.Tax = True)");
}

TEST_F(Reports, CheckbookRegisterRunsTheBalanceFromTheBeginningBalance) {
    TRegisterReport report(K::CheckbookRegister, host);
    report.PrepareCheckbook({});
    ASSERT_TRUE(report.Preview());
    EXPECT_EQ(title, "Checkbook Register Report");
    // The open file's rows in date order (the form's own order without a register view).
    std::vector<const TRow*> rows;
    for (const TRow& r : kRows)
        if (r.file == 0) rows.push_back(&r);
    // Two rows fall on 2024-03-01. The stable sort leaves them as in kRows, the rent before the
    // bonus, and the balances below hold only if the report does the same.
    std::stable_sort(rows.begin(), rows.end(), [](const TRow* a, const TRow* b) { return std::string(a->date) < b->date; });
    const auto dates = Texts("QRDBTransDate"), balances = Texts("QRDBBalance"), payTypes = Texts("QRExprPayType"),
               incomes = Texts("QRDBIncomeCalc"), expenses = Texts("QRDBExpenseCalc"), cleared = Texts("QRDBClearDate");
    ASSERT_EQ(dates.size(), rows.size());
    // Both balances start at the file's 1,000.00. The book balance runs 3,500.00, 3,374.50,
    // 3,334.50, again 3,334.50 for the void, 3,303.75, 3,318.75, 2,318.75 and ends at 2,338.75.
    // The bank balance takes in just the three cleared rows and ends at 3,343.75.
    int64_t balance = 100000, income = 0, spent = 0, bank = 100000;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TRow& r = *rows[i];
        // A void leaves the balance alone, though its amount still prints under Expense.
        const int64_t effect = !r.expense ? r.cents : std::string(r.payType) == "Void" ? 0 : -r.cents;
        balance += effect;
        if (*r.cleared) bank += effect;
        (r.expense ? spent : income) += r.cents;
        EXPECT_EQ(dates[i], r.date);
        EXPECT_EQ(balances[i], Money(balance)) << i;
        // The column that does not apply is blank, not 0.00.
        EXPECT_EQ(incomes[i], r.expense ? "" : Money(r.cents));
        EXPECT_EQ(expenses[i], r.expense ? Money(r.cents) : "");
        EXPECT_EQ(cleared[i], r.cleared);
        const std::string payType = r.payType;
        // A check prints as its number alone, a void as "Void 102", and other pay types by name,
        // which is empty for the refund.
        EXPECT_EQ(payTypes[i], payType == "Check"  ? std::to_string(r.checkNo)
                               : payType == "Void" ? "Void " + std::to_string(r.checkNo)
                                                   : payType);
    }
    EXPECT_EQ(Text("lblBeginning"), Money(100000));
    EXPECT_EQ(Text("lblActual"), Money(balance));
    EXPECT_EQ(Text("lblBank"), Money(bank));
    EXPECT_EQ(Text("lblFile"), "File: Checking");
    // The report must ask the host once for each of the two balances, not once a row.
    EXPECT_EQ(host.ActualCalls, 1);
    EXPECT_EQ(host.BankCalls, 1);
}

// A filtered register shows the balances of the whole register for the rows
// that remain, in the main window's sort order; a filter value with a quote
// goes into the SQL quoted.
TEST_F(Reports, CheckbookRegisterFollowsTheFilterAndSortOrderOfTheMainWindow) {
    // The view is not opened here. The report takes the ORDER BY from its SQL text, where it
    // starts on a line of its own.
    quarry::TQuarryQuery view;
    view.SetSQL("SELECT * FROM Register\nORDER BY Register.Amount DESC");
    host.Query = &view;
    ui::TwwFieldInfo payee;
    payee.FieldName = "Payee";
    payee.MatchType = ui::mtStart;
    payee.FilterValue = "Gas";
    ui::TwwFieldInfo other;  // a field the report does not offer is dropped
    other.FieldName = "Print";
    other.FilterValue = "True";
    {
        TRegisterReport report(K::CheckbookRegister, host);
        report.PrepareCheckbook({payee, other});
        EXPECT_EQ(report.Query.SQL()[report.Query.SQL().Count() - 1], "ORDER BY Register.Amount DESC");
        ASSERT_TRUE(report.Preview());
        // Gas Co rows of the open file: 125.50 (Jan 10) and the void 99.99 (Feb 1), by amount descending.
        EXPECT_EQ(Texts("QRDBPayee"), (std::vector<std::string>{"Gas Co", "Gas Co"}));
        EXPECT_EQ(Texts("QRDBExpenseCalc"), (std::vector<std::string>{Money(12550), Money(9999)}));
    }
    std::map<std::string, std::string> whole;  // amount -> balance without the filter
    {
        pages.clear();
        TRegisterReport report(K::CheckbookRegister, host);
        report.PrepareCheckbook({});
        ASSERT_TRUE(report.Preview());
        const auto amounts = Texts("QRDBExpenseCalc"), balances = Texts("QRDBBalance");
        // Income rows have an empty expense and are skipped. The expense amounts of the open file
        // are all different, so an amount can stand for its row.
        for (size_t i = 0; i < amounts.size(); ++i)
            if (!amounts[i].empty()) whole[amounts[i]] = balances[i];
    }
    pages.clear();
    TRegisterReport report(K::CheckbookRegister, host);
    report.PrepareCheckbook({payee});
    ASSERT_TRUE(report.Preview());
    const auto amounts = Texts("QRDBExpenseCalc"), balances = Texts("QRDBBalance");
    ASSERT_EQ(amounts.size(), 2u);
    EXPECT_EQ(balances.size(), 2u);
    // The filter may hide rows but not change balances: the two Gas Co rows must show what they
    // showed among the whole register's rows.
    for (size_t i = 0; i < amounts.size(); ++i) EXPECT_EQ(balances[i], whole[amounts[i]]);
    // A quote in a filter value cannot leave its string.
    payee.FilterValue = "x' OR 'a' = 'a";
    pages.clear();
    TRegisterReport quoted(K::CheckbookRegister, host);
    quoted.PrepareCheckbook({payee});
    EXPECT_FALSE(quoted.Preview());
    EXPECT_EQ(dialogs->Boxes.back().Text, NoRecordsText);
}

TEST_F(Reports, EachReportExportsToPdfAndCsv) {
    if (!HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    testsupport::TempDir dir;
    const K all[] = {K::CheckbookRegister, K::PayeeExpenseOpen, K::PayeeExpenseAll, K::PayeeIncomeOpen, K::PayeeIncomeAll,
                     K::MemoExpenseOpen, K::MemoExpenseAll, K::MemoIncomeOpen, K::MemoIncomeAll};
    int n = 0;
    for (K kind : all) {
        SCOPED_TRACE(TRegisterReport::Title(kind));
        const std::string pdf = dir.File("r" + std::to_string(n) + ".pdf"), csv = dir.File("r" + std::to_string(n) + ".csv");
        ++n;
        // Filter index 1 goes with the PDF and 6 with the CSV; the hook set in the constructor
        // works through both during Preview.
        exportTo = {{1, pdf}, {6, csv}};
        TRegisterReport report(kind, host);
        if (kind == K::CheckbookRegister) report.PrepareCheckbook({});
        else report.PrepareSummary(Range("2024-01-01", "2024-12-31"));
        ASSERT_TRUE(report.Preview());
        const auto text = RunCommand("pdftotext -layout " + ShellQuote(pdf) + " -");
        ASSERT_EQ(text.exitCode, 0);
        const auto rows = RunCommand("/usr/bin/python3 -c " +
                                     ShellQuote("import sys, csv\nfor row in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):\n"
                                                "    print('|'.join(row))") + " " + ShellQuote(csv));
        ASSERT_EQ(rows.exitCode, 0) << rows.output;
        for (const std::string* out : {&text.output, &rows.output}) {
            EXPECT_NE(out->find(kind == K::CheckbookRegister ? "Checkbook Register Report" : "Report"), std::string::npos);
            EXPECT_NE(out->find(ReportFooterProduct), std::string::npos);
            if (kind != K::CheckbookRegister) {
                // pdftotext lays the two blanks after "Total:" out as one.
                const std::string total = Text("QRExpr1");
                // The amount follows the last blank: "Total:  1,196.25" gives "1,196.25".
                const std::string amount = total.substr(total.find_last_of(' ') + 1);
                const auto at = out->find("Total:");
                ASSERT_NE(at, std::string::npos) << *out;
                // The first character after "Total:" that is not a blank must be where the amount
                // starts, so the number of blanks is free but nothing else may stand between.
                EXPECT_EQ(out->substr(at + 6).find_first_not_of(' '), out->substr(at + 6).find(amount)) << *out;
                // The CSV keeps both blanks, so there the text is looked for as printed.
                if (out == &rows.output) {
                    EXPECT_NE(out->find(total), std::string::npos);
                }
            }
            else {
                EXPECT_NE(out->find("Beginning Balance:"), std::string::npos);
            }
        }
        if (kind == K::PayeeExpenseAll) {
            // One CSV line per payee: name and amount in their own cells.
            EXPECT_NE(rows.output.find("Gas Co|" + Money(12550 + 7525)), std::string::npos) << rows.output;
            // Landlord's rent from Checking and fees from Savings add up to 1,012.00, one group
            // over both files.
            EXPECT_NE(rows.output.find("Landlord|" + Money(100000 + 1200)), std::string::npos);
        }
    }
}

// Every caption of the report list shows whole, inside the form, and no two
// buttons overlap.
TEST_F(Reports, TheReportListShowsEveryCaptionWhole) {
    TfrmReportList list;
    const QList<QRadioButton*> radios = list.findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 9);
    for (QRadioButton* r : radios) {
        // sizeHint is the width Qt needs for the caption; a narrower button would cut it off.
        EXPECT_GE(r->width(), r->sizeHint().width()) << r->text().toStdString();
        // right() is the last column inside the rectangle, hence the - 1.
        EXPECT_LE(r->geometry().right(), list.width() - 1) << r->text().toStdString();
        EXPECT_TRUE(list.rect().contains(r->geometry())) << r->text().toStdString();
    }
    for (QPushButton* b : {list.btnOk, list.btnCancel}) EXPECT_TRUE(list.rect().contains(b->geometry()));
    EXPECT_FALSE(list.btnOk->geometry().intersects(list.btnCancel->geometry()));
}

TEST_F(Reports, TheCommandAsksAndRestartsTheTimerOnEveryWayOut) {
    // Cancel in the report list: no report.
    WhenModal<TfrmReportList>([](TfrmReportList& list) {
        EXPECT_TRUE(list.rbCheckbookRegister->isChecked());
        list.btnCancel->click();
    });
    // PrintReports blocks in the dialog it opens, so the handler must be set beforehand.
    PrintReports(host, {});
    EXPECT_TRUE(host.TimerRunning);
    EXPECT_EQ(previews.Shown, 0);
    // A summary, cancelled at its date range.
    WhenModal<TfrmReportList>([](TfrmReportList& list) {
        // The date range opens only after the list is accepted, so its handler is set before btnOk
        // is clicked.
        WhenModal<TfrmDateRange>([](TfrmDateRange& range) { range.btnCancel->click(); });
        list.rbMemoIncomeAll->setChecked(true);
        list.btnOk->click();
    });
    PrintReports(host, {});
    EXPECT_TRUE(host.TimerRunning);
    EXPECT_EQ(previews.Shown, 0);
    // A summary run to its preview; the range starts at the file's date.
    bool timerStopped = false;
    WhenModal<TfrmReportList>([&](TfrmReportList& list) {
        // Noted while the list is open, the time at which the timer has to stand still.
        timerStopped = !host.TimerRunning;
        WhenModal<TfrmDateRange>([](TfrmDateRange& range) {
            EXPECT_EQ(range.edtEndDate->Date(), rtl::Date());
            range.edtBeginDate->SetText("2024-01-01");
            range.edtEndDate->SetText("2024-12-31");
            range.chkTax->setChecked(true);
            range.btnOK->click();
        });
        list.rbPayeeExpenseAll->setChecked(true);
        list.btnOk->click();
    });
    PrintReports(host, {});
    EXPECT_TRUE(timerStopped);
    EXPECT_TRUE(host.TimerRunning);
    ASSERT_EQ(previews.Shown, 1);
    EXPECT_EQ(title, "Payee Expense Report All Files");
    // Only rows with the tax mark count: 125.50 and 75.25 for Gas Co and 1,000.00 for Landlord,
    // 1,200.75 together. The grocer rows and Landlord's 12.00 carry no mark.
    EXPECT_EQ(Text("QRExpr1"), "Total:  " + Money(12550 + 7525 + 100000));
}

TEST_F(Reports, TheDateRangeDialogRefusesATextThatIsNoDate) {
    TfrmDateRange range(rtl::EncodeDate(2024, 1, 5));
    EXPECT_EQ(range.edtBeginDate->Date(), rtl::EncodeDate(2024, 1, 5));
    range.show();
    // Keyboard focus exists only in the active window, so the dialog is activated and pending
    // events are worked off before the key is sent.
    QApplication::setActiveWindow(&range);
    range.edtBeginDate->Edit()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(range.edtBeginDate->Edit(), Qt::Key_Return);
    EXPECT_TRUE(range.edtEndDate->Edit()->hasFocus());  // Enter moves on, it does not close
    range.edtBeginDate->SetText("2024-13-45");
    // Called directly, with the dialog shown but not run modally, so that ModalResult tells
    // whether it would have closed.
    range.btnOKClick();
    ASSERT_FALSE(dialogs->Calls.empty());
    EXPECT_NE(dialogs->Calls.back().find(", try again!"), std::string::npos) << dialogs->Calls.back();
    // mrNone leaves the dialog open, and the same dialog must then accept the corrected date.
    EXPECT_EQ(range.ModalResult(), ui::mrNone);
    range.edtBeginDate->SetText("2024-02-01");
    range.btnOKClick();
    EXPECT_EQ(range.ModalResult(), ui::mrOk);
    EXPECT_EQ(range.BeginDate, rtl::EncodeDate(2024, 2, 1));
}


// Under a two-digit-year date format the dialog's dates are not read back
// from their text: a file dated 1931 keeps its century (the text "6/15/31"
// would read as 2031), and so does a day picked in the calendar. A date the
// user types is read as typed.
TEST_F(Reports, TheDateRangeDialogKeepsTheCenturyOfItsDates) {
    const rtl::TFormatSettings saved = rtl::GetFormatSettings();
    rtl::TFormatSettings twoDigits = saved;
    twoDigits.ShortDateFormat = "m/d/yy";
    twoDigits.DateSeparator = '/';
    rtl::SetFormatSettings(twoDigits);
    // Puts the format back when the test leaves, also by a failed ASSERT, since the settings are
    // shared with the tests that follow.
    struct TRestore {
        rtl::TFormatSettings settings;
        ~TRestore() { rtl::SetFormatSettings(settings); }
    } restore{saved};
    const rtl::TDateTime fileDate = rtl::EncodeDate(1931, 6, 15);
    {
        TfrmDateRange range(fileDate);
        EXPECT_EQ(range.edtBeginDate->Text(), "6/15/31");
        range.btnOKClick();
        ASSERT_EQ(range.ModalResult(), ui::mrOk);
        EXPECT_EQ(range.BeginDate, fileDate);
        EXPECT_EQ(range.EndDate, rtl::Date());
    }
    {
        TfrmDateRange range(fileDate);
        range.edtEndDate->SetText("12/31/31");  // typed: the format's own century window
        range.btnOKClick();
        EXPECT_EQ(range.BeginDate, fileDate);
        // The expected date is read with the same format, so the test does not itself fix the
        // century of a typed year.
        EXPECT_EQ(range.EndDate, rtl::StrToDate("12/31/31", twoDigits));
    }
    {
        // A day picked in the calendar is kept as picked.
        TfrmDateRange range(fileDate);
        range.show();
        // Queued before the click, because the text is checked right after click() returns: the
        // pick has to happen while the popup is open.
        QTimer::singleShot(0, [] {
            // Without a popup the pointer is null, and the ASSERT then leaves only the lambda.
            auto* calendar = QApplication::activePopupWidget()
                                 ? QApplication::activePopupWidget()->findChild<QCalendarWidget*>()
                                 : nullptr;
            ASSERT_NE(calendar, nullptr);
            EXPECT_EQ(calendar->selectedDate(), QDate(1931, 6, 15));
            calendar->setSelectedDate(QDate(1931, 7, 4));
            // setSelectedDate does not send clicked, so the signal is emitted by hand as a mouse
            // click would send it.
            emit calendar->clicked(QDate(1931, 7, 4));
        });
        range.edtBeginDate->CalendarButton()->click();
        EXPECT_EQ(range.edtBeginDate->Text(), "7/4/31");
        range.btnOKClick();
        EXPECT_EQ(range.BeginDate, rtl::EncodeDate(1931, 7, 4));
    }
    // Through the command: a file dated 1931, the range left as offered
    // (the file's date to today), counts the 1931 row and every later one.
    ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, PayeeID, Expense, Amount, Tax) VALUES (" +
                           SqlQuoted(keys.NewID()) + ", " + SqlQuoted(file) + ", '1931-06-20', " +
                           SqlQuoted(payees["Employer"]) + ", FALSE, 7.00, FALSE)");
    ExecSql(data.PWDB, "UPDATE \"file\" SET FileDate = '1931-06-15' WHERE FileID = " + SqlQuoted(file));
    // The UPDATE went past tblFile, so the table is reopened to see the new file date and put on
    // the file again.
    data.tblFile.Close();
    data.tblFile.Open();
    data.tblFile.Locate("FileID", rtl::Variant(file), {});
    WhenModal<TfrmReportList>([](TfrmReportList& list) {
        WhenModal<TfrmDateRange>([](TfrmDateRange& range) { range.btnOK->click(); });
        list.rbPayeeIncomeOpen->setChecked(true);
        list.btnOk->click();
    });
    PrintReports(host, {});
    ASSERT_EQ(previews.Shown, 1);
    EXPECT_EQ(Text("lblDateRange"), "Date Range: 6/15/31 to " + rtl::FormatDateTime("m/d/yy", rtl::Date(), twoDigits));
    // The 7.00 of the row just added, which Expected does not know because it works from kRows.
    // With 2,500.00, 20.00 and the refund of 15.00 the total is 2,542.00.
    int64_t total = 700;
    for (const auto& [name, cents] : Expected(K::PayeeIncomeOpen, "1931-06-15", "9999-12-31", false)) total += cents;
    EXPECT_EQ(Text("QRExpr1"), "Total:  " + Money(total));
}

// Amounts in the millions, and a balance in the minus millions, print whole in
// their columns: no money or date text is wider than its place, and no two
// columns of a line overlap.
TEST_F(Reports, CheckbookRegisterPrintsLargeAmountsWhole) {
    // 12,345,678.90 out, 9,999,999.99 in and 1,234,567.89 out take the book balance from 2,338.75
    // to -3,577,908.05. The rows are cleared, so the bank balance falls as far, to -3,576,903.05,
    // and lblBank is tried with a long number too.
    for (auto [amount, expense] : {std::pair{"12345678.90", true}, {"9999999.99", false}, {"1234567.89", true}})
        ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, PayTypeID, Expense, Amount, "
                           "ClearDate, Tax) VALUES (" + SqlQuoted(keys.NewID()) + ", " + SqlQuoted(file) +
                               ", '2024-04-01', " + SqlQuoted(checkID) + ", " + (expense ? "TRUE" : "FALSE") + ", " +
                               amount + ", '2024-04-30', FALSE)");
    TRegisterReport report(K::CheckbookRegister, host);
    report.PrepareCheckbook({});
    ASSERT_TRUE(report.Preview());
    const auto expenses = Texts("QRDBExpenseCalc");
    EXPECT_NE(std::find(expenses.begin(), expenses.end(), Money(1234567890)), expenses.end());
    // Elements that have to fit on one line; payees and memos may wrap and are not measured here.
    const std::vector<std::string> whole = {"QRDBTransDate", "QRDBIncomeCalc", "QRDBExpenseCalc", "QRDBBalance",
                                            "QRDBClearDate", "lblBeginning",   "lblActual",       "lblBank"};
    int checked = 0;
    for (const auto& page : pages) {
        std::map<int32_t, std::vector<const report::TDisplayItem*>> lines;  // detail items by their top
        for (const auto& item : page.Items) {
            if (item.Kind != report::TItemKind::Text) continue;
            if (item.BandName == "DetailBand1") lines[item.Rect.Top].push_back(&item);
            if (std::find(whole.begin(), whole.end(), item.ElementName) == whole.end()) continue;
            ++checked;
            EXPECT_LE(report::TextWidth(item.Text, item.Font), item.Rect.Width) << item.ElementName << " " << item.Text;
        }
        for (auto& [top, items] : lines) {
            // Sorted from left to right, so comparing each item with the one before it is enough
            // to find an overlap.
            std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->Rect.Left < b->Rect.Left; });
            for (size_t i = 1; i < items.size(); ++i)
                EXPECT_LE(items[i - 1]->Rect.Right(), items[i]->Rect.Left)
                    << items[i - 1]->ElementName << " overlaps " << items[i]->ElementName;
        }
    }
    // Guards against a pass with nothing measured, say after an element is renamed. Eleven rows
    // with five measured columns give 55 before the three balances.
    EXPECT_GT(checked, 30);
}

// Long payees, memos and notes print whole on further lines of their row,
// and the pay type keeps a blank between it and the date.
TEST_F(Reports, CheckbookRegisterWrapsLongTextsAndPartsDateFromPayType) {
    const std::string payee = "Northwestern Regional Water and Sewer Authority of the County";
    const std::string memo = "Quarterly service charge for the lake house, second meter";
    const std::string payeeID = AddPayee(payee), memoID = AddMemo(memo);
    ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, PayTypeID, CheckNo, PayeeID, MemoID, "
                       "Expense, Amount, Note1, Tax) VALUES (" + SqlQuoted(keys.NewID()) + ", " + SqlQuoted(file) +
                           ", '2024-04-01', " + SqlQuoted(PayTypeID("Void")) + ", 1234567890, " + SqlQuoted(payeeID) +
                           ", " + SqlQuoted(memoID) + ", TRUE, 12.00, 'A note of some length here', FALSE)");
    TRegisterReport report(K::CheckbookRegister, host);
    report.PrepareCheckbook({});
    ASSERT_TRUE(report.Preview());
    int found = 0;
    for (const auto& page : pages) {
        // The date is met before the pay type of its row, so the last one seen belongs to the same
        // row when the tops are equal.
        const report::TDisplayItem* date = nullptr;
        for (const auto& item : page.Items) {
            if (item.Kind != report::TItemKind::Text || item.BandName != "DetailBand1") continue;
            if (item.ElementName == "QRDBTransDate") date = &item;
            if (item.Text == payee || item.Text == memo || item.Text == "A note of some length here" ||
                item.Text == "Void 1234567890") {
                ++found;
                // Every character is printed (a word wider than the column breaks in it).
                std::string joined, text;
                // Blanks are left out on both sides, as a line break may swallow one.
                for (const auto& line : item.Lines) joined += line;
                for (char ch : item.Text)
                    if (ch != ' ') text += ch;
                joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
                EXPECT_EQ(joined, text);
                // Room for all lines, so that the last is not cut off or printed over the next
                // row.
                EXPECT_GE(item.Rect.Height, static_cast<int32_t>(item.Lines.size()) * item.LineHeight);
            }
            if (item.ElementName == "QRExprPayType" && date && date->Rect.Top == item.Rect.Top) {
                EXPECT_GE(item.Rect.Left - date->Rect.Right(), 200);
                for (const auto& line : item.Lines) EXPECT_LE(report::TextWidth(line, item.Font), item.Rect.Width) << line;
            }
        }
    }
    // Payee, memo, note and pay type, each found once.
    EXPECT_EQ(found, 4);
}

// A row with no Expense flag is an expense to the balance, and it prints
// under Expense.
TEST_F(Reports, CheckbookRegisterPrintsARowWithNoExpenseFlagUnderExpense) {
    ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, Expense, Amount, Tax) VALUES (" +
                           SqlQuoted(keys.NewID()) + ", " + SqlQuoted(file) + ", '2024-04-01', NULL, 777.77, FALSE)");
    TRegisterReport report(K::CheckbookRegister, host);
    report.PrepareCheckbook({});
    ASSERT_TRUE(report.Preview());
    const auto incomes = Texts("QRDBIncomeCalc"), expenses = Texts("QRDBExpenseCalc");
    // 777.77 occurs in no other row, so it marks this one in the two columns.
    EXPECT_NE(std::find(expenses.begin(), expenses.end(), Money(77777)), expenses.end());
    EXPECT_EQ(std::find(incomes.begin(), incomes.end(), Money(77777)), incomes.end());
}

// Filter values are matched as written: a quote, "%", "_" or "\" in a value
// is a character of the value, never SQL or a wildcard.
TEST_F(Reports, CheckbookRegisterFilterValuesAreTakenLiterally) {
    for (const char* name : {"O'Brien", "100% Co", "_under", "back\\slash"}) {
        const std::string payee = AddPayee(name);
        ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, PayeeID, Expense, Amount, Tax) "
                           "VALUES (" + SqlQuoted(keys.NewID()) + ", " + SqlQuoted(file) + ", '2024-06-01', " +
                               SqlQuoted(payee) + ", TRUE, 1.00, FALSE)");
    }
    struct TCase { ui::TwwFilterMatchType match; const char* value; std::vector<std::string> payees; };
    // As wildcards "%" and "_" would match each payee here; taken literally, "%" at the start
    // matches none, "%" anywhere only "100% Co" and "_" at the start only "_under". In "k\\s" the
    // C++ escape leaves one backslash.
    const TCase cases[] = {
        {ui::mtStart, "O'B", {"O'Brien"}},
        {ui::mtStart, "%", {}},
        {ui::mtAnywhere, "%", {"100% Co"}},
        {ui::mtStart, "_", {"_under"}},
        {ui::mtAnywhere, "k\\s", {"back\\slash"}},
        {ui::mtExact, "x' OR '1'='1", {}},
        {ui::mtAnywhere, "') OR (1=1", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        pages.clear();
        ui::TwwFieldInfo condition;
        condition.FieldName = "Payee";
        condition.MatchType = c.match;
        condition.FilterValue = c.value;
        TRegisterReport report(K::CheckbookRegister, host);
        report.PrepareCheckbook({condition});
        // With no payee expected, Preview must return false, and the pages cleared above stay
        // empty, which makes the next comparison hold.
        EXPECT_EQ(report.Preview(), !c.payees.empty());
        EXPECT_EQ(Texts("QRDBPayee"), c.payees);
    }
}

}  // namespace
}  // namespace penwick::outputtest

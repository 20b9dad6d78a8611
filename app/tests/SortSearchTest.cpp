// The sort dialog and the search window: the sort order text texts as tables,
// then both windows driven under the offscreen platform over a register of
// 10,000 rows (one transaction of inserts).
#include <gtest/gtest.h>
#include <QTableView>
#include <QHeaderView>

#include <chrono>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/rules/SortSearch.h"
#include "app/forms/frmSearchu.h"
#include "app/forms/frmSortu.h"
#include "app/tests/DialogDriver.h"
#include "app/tests/RegisterFixture.h"
#include "engine/components/QuarryQuery.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/IniFile.h"

namespace penwick {
namespace {

TEST(SortSpecText, RoundTripsThroughTheDialogsItems) {
    const struct {
        std::string spec;
        std::vector<std::string> items;
        std::string written;  // what the items give back
    } cases[] = {
        {NoSortSpec, {}, NoSortSpec},
        {"", {}, NoSortSpec},
        {"\"Register.TransDate= DESC\";\"Payee.Payee= ASC\"",
         {"Date= Descending", "Payee= Ascending"},
         "\"Register.TransDate= DESC\";\"Payee.Payee= ASC\""},
        // Written by hand without quotes; read alike, written back quoted.
        {"Register.Amount= ASC;Register.ClearDate= DESC;Paytype.PayType= ASC",
         {"Amount= Ascending", "Cleared= Descending", "Pay Type= Ascending"},
         "\"Register.Amount= ASC\";\"Register.ClearDate= DESC\";\"Paytype.PayType= ASC\""},
        {"\"Register.CheckNo= DESC\";\"Memo.Memo= ASC\"",
         {"Check No.= Descending", "Memo= Ascending"},
         "\"Register.CheckNo= DESC\";\"Memo.Memo= ASC\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(SortItemsOfSpec(c.spec), c.items);
        EXPECT_EQ(SpecOfSortItems(c.items), c.written);
    }
    EXPECT_EQ(SortItemName("Check No.= Descending"), "Check No.");
    EXPECT_EQ(SortItem("Pay Type", false), "Pay Type= Ascending");
}

TEST(SearchParamText, WordsDigitsAndDates) {
    rtl::TFormatSettings us;
    us.DateSeparator = '/';
    us.ShortDateFormat = "m/d/yyyy";
    const TSearchParams all{"%", "%", "%", "%", "%", "%", "%", "%"};
    EXPECT_EQ(SearchParamsFor("", us), all);
    EXPECT_EQ(SearchParamsFor("   ", us), all);
    const TSearchParams word = SearchParamsFor(" groc ", us);
    EXPECT_EQ(word, (TSearchParams{"%GROC%", "%GROC%", "%GROC%", "%GROC%", "%groc%", "%groc%", "%groc%", "%groc%"}));
    // Letters beyond ASCII are upper-cased as the engine's UPPER does.
    EXPECT_EQ(SearchParamsFor("caf\xc3\xa9 \xc3\xbcnal", us).sPayee, "%CAF\xc3\x89 \xc3\x9cNAL%");
    EXPECT_EQ(SearchParamsFor("caf\xc3\xa9", us).sAmount, "%caf\xc3\xa9%");
    const TSearchParams date = SearchParamsFor("3/5/2026", us);
    EXPECT_EQ(date.sDate, "2026-03-05");
    EXPECT_EQ(date.sCleared, "2026-03-05");
    EXPECT_EQ(date.sAmount, "%3/5/2026%");
    EXPECT_EQ(SearchParamsFor("3/5", us).sDate, "%3/5%") << "an incomplete date is text";
    EXPECT_EQ(SearchParamsFor("13/45/2026", us).sDate, "%13/45/2026%");
    // The pattern characters are typed text like any other.
    const TSearchParams literal = SearchParamsFor("50%_a\\b", us);
    EXPECT_EQ(literal.sPayee, "%50\\%\\_A\\\\B%");
    EXPECT_EQ(literal.sAmount, "%50\\%\\_a\\\\b%");
    EXPECT_EQ(literal.sDate, "%50\\%\\_a\\\\b%");
    EXPECT_EQ(SearchFilter("k'1", TSearchView::All), "FileID = 'k''1'");
    EXPECT_EQ(SearchFilter("k1", TSearchView::Uncleared), "(FileID = 'k1') AND (ClearDate = NULL)");
    EXPECT_EQ(SearchFilter("k1", TSearchView::Cleared), "(FileID = 'k1') AND (ClearDate <> NULL)");
}

// A number typed with a fraction is sought in the engine's text of amounts,
// so "0.00" finds an amount of 0 and "12.50" one of 12.5; the check number is
// still sought as typed, and a comma decides only where it is the separator.
TEST(SearchParamText, AmountsTypedWithAFraction) {
    rtl::TFormatSettings us;
    us.DecimalSeparator = '.';
    rtl::TFormatSettings de = us;
    de.DecimalSeparator = ',';
    const struct { const char* typed; const rtl::TFormatSettings* format; const char* amount; } cases[] = {
        {"0.00", &us, "%0%"},     {"12.50", &us, "%12.5%"}, {"12.05", &us, "%12.05%"},  {".50", &us, "%.5%"},
        {"7.", &us, "%7%"},       {"10", &us, "%10%"},      {"12,50", &de, "%12.5%"},   {"12,50", &us, "%12,50%"},
        {"1,234.56", &us, "%1,234.56%"}, {"1.2.3", &us, "%1.2.3%"}, {"-3.10", &us, "%-3.10%"}};
    for (const auto& c : cases) {
        const TSearchParams p = SearchParamsFor(c.typed, *c.format);
        EXPECT_EQ(p.sAmount, c.amount) << c.typed;
        EXPECT_EQ(p.sCheckNo, std::string("%") + c.typed + "%") << c.typed;
    }
}

class SearchAmounts : public apptest::TRegisterTest {};

TEST_F(SearchAmounts, TheEngineTextOfAStoredAmountMatchesTheTypedNumber) {
    const std::string user = AddUser("Ann");
    const std::string file = AddFile(user, "Household");
    const char* amounts[] = {"0", "12.5", "1234.56", "30"};
    for (size_t i = 0; i < std::size(amounts); ++i)
        ExecSql(data.PWDB, "INSERT INTO register (RegisterID, FileID, TransDate, Expense, Amount) VALUES ('r" +
                               std::to_string(i) + "', " + SqlQuoted(file) + ", '2026-03-05', TRUE, " + amounts[i] + ")");
    rtl::TFormatSettings us;
    us.DecimalSeparator = '.';
    const struct { const char* typed; std::vector<std::string> found; } cases[] = {
        {"0.00", {"r0", "r3"}}, {"12.50", {"r1"}}, {"1234.560", {"r2"}}, {"34.5", {"r2"}}};
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const TSqlRow& row :
             SelectSql(data.PWDB, "SELECT RegisterID FROM register WHERE CAST(Amount AS VARCHAR(10)) LIKE " +
                                      SqlQuoted(SearchParamsFor(c.typed, us).sAmount) + " ESCAPE '\\' ORDER BY RegisterID"))
            found.push_back(row[0].value_or(""));
        EXPECT_EQ(found, c.found) << c.typed;
    }
}

// A register of 10,000 rows in one file and a few in another. Row i is dated
// 2026-01-01 + i % 365 days, pays one of four payees, and is cleared when
// i % 3 == 0; check numbers run from 1.
class RegisterOf10000 : public apptest::TRegisterTest {
protected:
    static constexpr int Rows = 10000;

    RegisterOf10000() {
        SetRecordKeyFolder(places.DataFolder);
        const std::string user = AddUser("Ann");
        file = AddFile(user, "Household");
        otherFile = AddFile(user, "Club");
        const char* payees[] = {"Corner Grocer", "Baker", "Electric Company", "Employer"};
        for (int p = 0; p < 4; ++p) {
            payeeIDs[p] = keys.NewID();
            ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense, Payee2) VALUES (" + SqlQuoted(payeeIDs[p]) +
                                   ", " + SqlQuoted(payees[p]) + ", " + (p == 3 ? "FALSE" : "TRUE") + ", " +
                                   (p == 1 ? "'Groceries Lane 2'" : "NULL") + ")");
        }
        memoID = keys.NewID();
        ExecSql(data.PWDB, "INSERT INTO memo (MemoID, Memo, Expense) VALUES (" + SqlQuoted(memoID) + ", 'Food', TRUE)");
        const std::string check = PayTypeID("Check");
        // Test rows carry keys of their own ("r" and the row number) and are
        // written without a flush after each: the load takes a second, not minutes.
        session->SetForceBufferFlush(false);
        data.PWDB.StartTransaction();
        for (int i = 0; i < Rows; ++i) {
            const int32_t day = static_cast<int32_t>(rtl::EncodeDate(2026, 1, 1)) + i % 365;
            int y, m, d;
            rtl::DecodeDate(day, y, m, d);
            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
            const int p = i % 4;
            ExecSql(data.PWDB,
                    "INSERT INTO register (RegisterID, FileID, TransDate, CheckNo, ClearDate, PayTypeID, PayeeID, "
                    "MemoID, Expense, Amount, Note1) VALUES (" +
                        SqlQuoted(RowKey(i)) + ", " + SqlQuoted(file) + ", '" + date + "', " +
                        std::to_string(i + 1) + ", " + (i % 3 == 0 ? "'" + std::string(date) + "'" : "NULL") +
                        ", " + SqlQuoted(check) + ", " + SqlQuoted(payeeIDs[p]) + ", " +
                        (p == 0 ? SqlQuoted(memoID) : "NULL") + ", " + (p == 3 ? "FALSE" : "TRUE") + ", " +
                        std::to_string(10 + i % 90) + ".25, " + (i == 4321 ? "'Birthday present'" : "NULL") + ")");
        }
        data.PWDB.Commit();
        session->SetForceBufferFlush(true);
        AddTransaction(otherFile, "2026-03-05", "99", true);
        data.OpenTables();
        EXPECT_TRUE(data.tblFile.Locate("FileID", db::Variant(file), {}));
    }

    static std::string RowKey(int i) {
        char key[16];
        std::snprintf(key, sizeof key, "r%07d", i);
        return key;
    }
    int Count(const std::string& where) {
        return std::stoi(*SelectSql(data.PWDB, "SELECT COUNT(*) FROM register r LEFT OUTER JOIN payee p ON "
                                               "(r.PayeeID = p.PayeeID) WHERE r.FileID = " +
                                                   SqlQuoted(file) + " AND (" + where + ")")[0][0]);
    }

    std::string file, otherFile, memoID;
    std::string payeeIDs[4];
    apptest::TDialogScope scope;
};

// A host whose register query is a plain SELECT of the register with its
// joins and whose ApplySortOrder puts the sort order text in its ORDER BY.
class TSortingHost : public apptest::TTestHost {
public:
    explicit TSortingHost(TRegisterData& data) : TTestHost(data) {
        query.SetDatabaseName(TRegisterData::DatabaseName);
        Query = &query;
    }
    void ApplySortOrder(const std::string& spec) override {
        TTestHost::ApplySortOrder(spec);
        std::string order;
        for (const std::string& item : SortItemsOfSpec(spec)) {
            std::string column = item.substr(0, item.find('='));
            for (const TSortColumn& c : SortColumns())
                if (column == c.Shown) column = c.Column;
            order += (order.empty() ? "" : ", ") + column + (item.find("Descending") != std::string::npos ? " DESC" : " ASC");
        }
        query.Close();
        query.SetSQL("SELECT Register.RegisterID, Register.TransDate, Register.CheckNo, Payee.Payee, Register.Amount\n"
                     "FROM Register LEFT OUTER JOIN Payee ON (Register.PayeeID = Payee.PayeeID)\n"
                     "LEFT OUTER JOIN PayType ON (Register.PayTypeID = PayType.PayTypeID)\n"
                     "LEFT OUTER JOIN Memo ON (Register.MemoID = Memo.MemoID)\n"
                     "ORDER BY " + (order.empty() ? std::string("Register.RegisterID") : order));
        query.Open();
    }
    quarry::TQuarryQuery query;
};

TEST_F(RegisterOf10000, SortsBySeveralColumnsChosenInTheDialog) {
    TSortingHost host(data);
    ui::TIniFile store(places.SettingsFile);
    std::string spec = NoSortSpec;
    {
        TfrmSort dlg(host, spec, store);
        scope.Limit();
        apptest::OnModal<TfrmSort>([](TfrmSort& f) {
            EXPECT_EQ(f.windowTitle(), "Sort");
            EXPECT_TRUE(f.SortOrderItems().empty());
            EXPECT_EQ(f.AvailableItems(),
                      (std::vector<std::string>{"Amount", "Check No.", "Cleared", "Date", "Memo", "Pay Type", "Payee"}));
            auto add = [&](const char* name, bool descending) {
                f.lbAvailable->setCurrentItem(f.lbAvailable->findItems(name, Qt::MatchExactly).front());
                QTest::mouseClick(descending ? f.rbDescending : f.rbAscending, Qt::LeftButton, {},
                                  QPoint(6, f.rbAscending->height() / 2));
                QTest::mouseClick(f.btnAdd, Qt::LeftButton);
            };
            add("Payee", false);
            add("Date", true);
            add("Amount", false);
            // Date first: up one place; Amount dragged onto Payee goes before it.
            f.lbSortOrder->setCurrentRow(1);
            QTest::mouseClick(f.btnUp, Qt::LeftButton);
            EXPECT_EQ(f.lbSortOrder->currentRow(), 0) << "the moved item stays selected";
            QWidget* port = f.lbSortOrder->viewport();
            QTest::mousePress(port, Qt::LeftButton, {}, f.lbSortOrder->visualItemRect(f.lbSortOrder->item(2)).center());
            QTest::mouseRelease(port, Qt::LeftButton, {}, f.lbSortOrder->visualItemRect(f.lbSortOrder->item(1)).center());
            EXPECT_EQ(f.SortOrderItems(),
                      (std::vector<std::string>{"Date= Descending", "Amount= Ascending", "Payee= Ascending"}));
            // Amount goes back; nothing happens without a selection.
            f.lbSortOrder->setCurrentRow(1);
            QTest::mouseClick(f.btnRemove, Qt::LeftButton);
            f.lbAvailable->clearSelection();
            QTest::mouseClick(f.btnAdd, Qt::LeftButton);
            EXPECT_EQ(f.SortOrderItems(), (std::vector<std::string>{"Date= Descending", "Payee= Ascending"}));
            EXPECT_EQ(f.AvailableItems().size(), 5u);
            QTest::mouseClick(f.btnOk, Qt::LeftButton);
        });
        ASSERT_EQ(dlg.ShowModal(), ui::mrOk);
        spec = dlg.SortSpec();
    }
    EXPECT_EQ(spec, "\"Register.TransDate= DESC\";\"Payee.Payee= ASC\"");
    EXPECT_EQ(store.ReadString("General", "Sort", ""), spec);
    EXPECT_EQ(host.SortSpecs, std::vector<std::string>{spec});

    // The register comes in that order: the last day first, its payees by name.
    quarry::TQuarryQuery& q = host.query;
    EXPECT_EQ(q.RecordCount(), Rows + 1);
    q.First();
    EXPECT_EQ(q.FieldByName("TransDate")->AsDateTime(), rtl::EncodeDate(2026, 12, 31));
    std::vector<std::string> firstDay;
    while (!q.Eof() && q.FieldByName("TransDate")->AsDateTime() == rtl::EncodeDate(2026, 12, 31)) {
        firstDay.push_back(q.FieldByName("Payee")->AsString());
        q.Next();
    }
    EXPECT_TRUE(std::is_sorted(firstDay.begin(), firstDay.end())) << firstDay.size();
    EXPECT_EQ(firstDay.size(), 27u);

    // Reopened, the dialog shows the same order; Cancel changes nothing.
    TfrmSort again(host, spec, store);
    EXPECT_EQ(again.SortOrderItems(), (std::vector<std::string>{"Date= Descending", "Payee= Ascending"}));
    EXPECT_EQ(again.AvailableItems(),
              (std::vector<std::string>{"Amount", "Check No.", "Cleared", "Memo", "Pay Type"}));
    scope.Limit();
    apptest::OnModal<TfrmSort>([](TfrmSort& f) {
        f.lbSortOrder->setCurrentRow(0);
        QTest::mouseClick(f.btnRemove, Qt::LeftButton);
        QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(again.ShowModal(), ui::mrCancel);
    EXPECT_EQ(host.SortSpecs.size(), 1u);

    // An empty order is the register's default one.
    TfrmSort empty(host, spec, store);
    empty.lbSortOrder->setCurrentRow(0);
    empty.btnRemoveClick();
    empty.lbSortOrder->setCurrentRow(0);
    empty.btnRemoveClick();
    empty.OKBtnClick();
    EXPECT_EQ(empty.SortSpec(), NoSortSpec);
    EXPECT_EQ(store.ReadString("General", "Sort", ""), NoSortSpec);
}

TEST_F(RegisterOf10000, FindsAsTheUserTypes) {
    apptest::TTestHost host(data);
    // The search writes nothing to keep; its result sets need no flush to disk.
    session->SetForceBufferFlush(false);
    TfrmSearch dlg(host);
    dlg.Start({});
    scope.Limit(60000);
    apptest::OnModal<TfrmSearch>([&](TfrmSearch& f) {
        quarry::TQuarryQuery& q = f.qrySearch;
        EXPECT_EQ(f.windowTitle(), "Find");
        EXPECT_EQ(f.size(), QSize(900, 600));
        // An empty text: every row of the file in date order.
        EXPECT_EQ(q.RecordCount(), Rows);
        q.First();
        EXPECT_EQ(q.FieldByName("TransDate")->AsDateTime(), rtl::EncodeDate(2026, 1, 1));
        q.Last();
        EXPECT_EQ(q.FieldByName("TransDate")->AsDateTime(), rtl::EncodeDate(2026, 12, 31));

        // Typed over the whole text (the first key replaces it), or pasted:
        // every change runs the query over the whole file again.
        const auto typeOver = [&](const QString& text) {
            f.edtSearch->setFocus();
            f.edtSearch->selectAll();
            QTest::keyClicks(f.edtSearch, text);
        };
        const auto paste = [&](const QString& text) {
            QApplication::clipboard()->setText(text);
            f.edtSearch->setFocus();
            f.edtSearch->selectAll();
            QTest::keyClick(f.edtSearch, Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(f.edtSearch->text(), text);
        };
        // Any letter case; payee lines count (Baker lives on Groceries Lane).
        paste("gRoC");
        EXPECT_EQ(q.RecordCount(), Count("UPPER(p.Payee) LIKE '%GROC%' OR UPPER(p.Payee2) LIKE '%GROC%'"));
        EXPECT_EQ(q.RecordCount(), Rows / 2);
        // Notes.
        paste("birthday");
        EXPECT_EQ(q.RecordCount(), 1);
        EXPECT_EQ(q.FieldByName("CheckNo")->AsInteger(), 4322);
        // Digits: amounts and check numbers whose text holds them.
        paste("4321");
        EXPECT_EQ(q.RecordCount(), Count("CAST(r.CheckNo AS VARCHAR(10)) LIKE '%4321%' OR "
                                         "CAST(r.Amount AS VARCHAR(10)) LIKE '%4321%'"));
        EXPECT_GE(q.RecordCount(), 1);
        // A whole date: rows dated or cleared on that day; an incomplete one is text.
        paste(QString::fromStdString(rtl::DateToStr(rtl::EncodeDate(2026, 3, 5), rtl::GetFormatSettings())));
        EXPECT_EQ(q.RecordCount(), Count("r.TransDate = '2026-03-05' OR r.ClearDate = '2026-03-05'"));
        EXPECT_EQ(q.RecordCount(), 28);
        // The highlight is the typed text among the cells.
        typeOver("Baker");
        const int matches = q.RecordCount();
        EXPECT_EQ(matches, Rows / 4);
        QFont font;
        QBrush brush;
        QColor payeeText, memoText;
        f.gridFind->OnCalcCellColors(*f.gridFind, q.FieldByName("Payee"), false, font, brush, payeeText);
        f.gridFind->OnCalcCellColors(*f.gridFind, q.FieldByName("Memo"), false, font, brush, memoText);
        EXPECT_EQ(payeeText, QColor(Qt::blue));
        EXPECT_EQ(memoText, QColor(Qt::black));
        QTest::mouseClick(f.rbUncleared, Qt::LeftButton, {}, QPoint(6, f.rbUncleared->height() / 2));
        EXPECT_EQ(q.RecordCount(), Count("p.Payee = 'Baker' AND r.ClearDate IS NULL"));
        // Typing again searches the whole file; the view stays ticked.
        QTest::keyClicks(f.edtSearch, " ");
        EXPECT_EQ(q.RecordCount(), matches);
        EXPECT_TRUE(f.rbUncleared->isChecked());
        // Keys outside the grid move the list; Page Down goes 16 rows on.
        std::vector<std::string> order;
        for (q.First(); !q.Eof() && order.size() < 20; q.Next()) order.push_back(q.FieldByName("RegisterID")->AsString());
        q.First();
        f.edtSearch->setFocus();
        QTest::keyClick(f.edtSearch, Qt::Key_Down);
        QTest::keyClick(f.edtSearch, Qt::Key_PageDown);
        EXPECT_EQ(q.FieldByName("RegisterID")->AsString(), order[17]);
        QTest::keyClick(f.edtSearch, Qt::Key_Up);
        EXPECT_EQ(q.FieldByName("RegisterID")->AsString(), order[16]);
        EXPECT_EQ(f.edtSearch->text(), "Baker ") << "the keys moved the list, not the text";
        QTest::mouseClick(f.btnOk, Qt::LeftButton);
    });
    ASSERT_EQ(dlg.ShowModal(), ui::mrOk);
    const std::string chosen = dlg.ChosenRegisterID();
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT CheckNo FROM register WHERE RegisterID = " + SqlQuoted(chosen)).size(), 1u);
}

}  // namespace
}  // namespace penwick

namespace penwick {
namespace {

// The typed text meets the stored names in any letter case, quotes included,
// also for letters beyond ASCII.
class SearchLetterCase : public apptest::TRegisterTest {};

TEST_F(SearchLetterCase, FindsANameTypedInAnyCase) {
    SetRecordKeyFolder(places.DataFolder);
    const std::string file = AddFile(AddUser("Ann"), "Household");
    const char* payees[] = {"Caf\xc3\xa9 \xc3\x9cnal", "O'Brien", "Plain", "100% a_b a\\b"};
    for (int i = 0; i < 4; ++i) {
        const std::string payee = "p" + std::to_string(i);
        ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES (" + SqlQuoted(payee) + ", " +
                               SqlQuoted(payees[i]) + ", TRUE)");
        const std::string id = AddTransaction(file, "2026-03-0" + std::to_string(i + 1), "7", true);
        ExecSql(data.PWDB, "UPDATE register SET PayeeID = " + SqlQuoted(payee) + " WHERE RegisterID = " + SqlQuoted(id));
    }
    data.OpenTables();
    ASSERT_TRUE(data.tblFile.Locate("FileID", db::Variant(file), {}));
    apptest::TDialogScope scope;
    apptest::TTestHost host(data);
    TfrmSearch dlg(host);
    dlg.Start({});
    const struct {
        const char* typed;
        int rows;
    } cases[] = {{"caf\xc3\xa9", 1}, {"CAF\xc3\x89", 1}, {"\xc3\xbcnal \xc3\xbc", 0}, {"\xc3\xbcNAL", 1},
                 {"o'brien", 1}, {"'", 1}, {"\"", 0}, {"", 4},
                 // "%" and "_" find only names that hold them; so does the escape character.
                 {"%", 1}, {"_", 1}, {"100%", 1}, {"a_b", 1}, {"a\\b", 1}, {"\\", 1}, {"a%b", 0}};
    for (const auto& c : cases) {
        dlg.edtSearch->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(dlg.qrySearch.RecordCount(), c.rows) << c.typed;
    }

    // Shown at its size, the register's columns fit the grid: nothing to scroll sideways.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 30000));
    const QHeaderView* header = dlg.gridFind->View()->horizontalHeader();
    int total = 0, shown = 0;
    for (int i = 0; i < header->count(); ++i)
        if (!header->isSectionHidden(i)) {
            total += header->sectionSize(i);
            ++shown;
        }
    EXPECT_GE(shown, 8);
    EXPECT_LE(total, dlg.gridFind->View()->viewport()->width());
    dlg.close();
}

}  // namespace
}  // namespace penwick

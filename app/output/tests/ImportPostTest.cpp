// Posting staged rows into a fresh register: pay types, payees, memos, the
// sign of each row, and the one transaction of the whole import.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/output/ImportPost.h"
#include "app/output/ImportStaging.h"
#include "app/output/tests/ImportTestSupport.h"
#include "app/tests/RegisterFixture.h"
#include "platform/os/FileSystem.h"

namespace penwick {
namespace {

using namespace importtest;

// Gives each test a database with one user and one register file. The tests build rows with Row(),
// post them with PostImportRows and read the tables back with SQL, so they check what was stored
// and not what the posting code reports.
class ImportPostTest : public apptest::TRegisterTest {
protected:
    // The order matters: the register file is created for the user, so the user has to exist
    // first, and the private folder is made before either. Every posting below goes into this
    // file.
    ImportPostTest() {
        os::ForceFolders(places.PrivateFolder);
        user = AddUser("ann");
        file = AddFile(user, "Checking");
        SetRecordKeyFolder(places.DataFolder);
    }

    // Amounts are given in cents, and {} leaves that side of the row without a value, which
    // differs from zero. The side that is filled decides the sign: Row("", "Fee", {}, 300) is an
    // expense of 3.00. The memo defaults to one shared text, so rows that do not care about it use
    // the same memo.
    TImportRow Row(const std::string& payType, const std::string& payee, std::optional<int64_t> income,
                   std::optional<int64_t> expense, const std::string& memo = "m") {
        TImportRow r;
        r.Date = D(2024, 3, 1);
        r.PayType = payType;
        r.Payee = payee;
        r.Memo = memo;
        if (income) r.Income = Cents(*income);
        if (expense) r.Expense = Cents(*expense);
        return r;
    }

    // "payee|paytype|checkno|expense|amount|print|select" per row, by payee.
    std::vector<std::string> Register() {
        // The outer joins keep a register row that has no pay type or no payee; an inner join
        // would silently drop it from the listing. Sorting by payee makes the result independent
        // of the order in which the rows were stored.
        std::vector<std::string> out;
        for (const TSqlRow& row : SelectSql(
                 data.PWDB,
                 "SELECT p.Payee, t.PayType, r.CheckNo, r.Expense, r.Amount, r.\"Print\", r.\"Select\" FROM "
                 "\"register\" r LEFT OUTER JOIN payee p ON r.PayeeID = p.PayeeID LEFT OUTER JOIN paytype t ON "
                 "r.PayTypeID = t.PayTypeID ORDER BY p.Payee")) {
            std::string line;
            // A null shows as "-", so it can be told from an empty text or a zero.
            for (const auto& v : row) line += (line.empty() ? "" : "|") + v.value_or("-");
            out.push_back(line);
        }
        return out;
    }
    // The table name goes into the statement as given, so a reserved name has to arrive with its
    // own quotes, as in Count("\"register\""). COUNT returns one row with a value even for an
    // empty table, so the result can be taken without a check.
    size_t Count(const char* table) {
        return std::stoul(*SelectSql(data.PWDB, std::string("SELECT COUNT(*) FROM ") + table)[0][0]);
    }

    std::string user, file;
};

TEST_F(ImportPostTest, PayTypesChecksVoidsAndTheSignOfEachRow) {
    // This payee exists beforehand in another case than the row uses. A second "GROCER" would show
    // in the listing below under the row's own spelling.
    ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES ('zP000001', 'Grocer', TRUE)");
    std::vector<TImportRow> rows = {
        Row("", "Employer", 100000, {}),
        Row("123", "GROCER", {}, 1250),        // a case-different payee is reused
        Row("Void 124", "Bad 1", {}, 500),
        Row("Void125", "Bad 2", {}, 600),      // no blank after "Void"
        Row("Void", "Bad 3", {}, 700),
        Row("Transfer", "Savings", {}, 2000),  // a new pay type
        Row("", "Fee", {}, 300),               // an expense without a pay type stays one
        Row("4711", "Deposit slip", 5000, {}), // an income with a number stays an income
        Row("Import", "Unticked", {}, 1),
    };
    // The unticked row stays in the list, so nine rows go in and eight are posted. The total given
    // to the progress callback counts the ticked rows too, not the length of the list.
    rows.back().Select = false;
    const size_t payTypesBefore = Count("paytype");
    size_t progress = 0;
    TImportPostOptions options;
    options.FileID = file;
    // The callback runs during the posting and keeps the last count it was given, so the check
    // afterwards proves that the progress reached the total.
    options.Progress = [&](size_t done, size_t total) {
        EXPECT_EQ(total, 8u);
        progress = done;
    };
    EXPECT_EQ(PostImportRows(data.PWDB, rows, options), 8u);
    EXPECT_EQ(progress, 8u);
    // The pay type text is split on the way in. "123" becomes the pay type Check with number 123,
    // and both "Void 124" and "Void125" become Void with the number in its own column. On the
    // income from "Deposit slip" the number 4711 is dropped, since an income has neither pay type
    // nor check number. Amounts have four decimals, so 1250 cents reads as 12.5000.
    EXPECT_EQ(Register(), (std::vector<std::string>{
                              "Bad 1|Void|124|1|5.0000|0|1",
                              "Bad 2|Void|125|1|6.0000|0|1",
                              "Bad 3|Void|-|1|7.0000|0|1",
                              "Deposit slip|-|-|0|50.0000|0|1",
                              "Employer|-|-|0|1000.0000|0|1",
                              "Fee|-|-|1|3.0000|0|1",
                              "Grocer|Check|123|1|12.5000|0|1",
                              "Savings|Transfer|-|1|20.0000|0|1",
                          }));
    EXPECT_EQ(Count("paytype"), payTypesBefore + 1);  // only "Transfer"; no pay type without a name
    // A newly created payee takes its expense flag from the row that brought it in: the deposit
    // gives 0 and the fee gives 1.
    EXPECT_EQ(*SelectSql(data.PWDB, "SELECT Expense FROM payee WHERE Payee = 'Deposit slip'")[0][0], "0");
    EXPECT_EQ(*SelectSql(data.PWDB, "SELECT Expense FROM payee WHERE Payee = 'Fee'")[0][0], "1");
    EXPECT_EQ(Count("memo"), 1u);  // "m" once
    // The three voids are stored with their amounts but do not count in the balance: 1000.00 -
    // 12.50 - 20.00 - 3.00 + 50.00 = 1014.50.
    EXPECT_EQ(FileBalance(data.PWDB, file, false), Cents(100000 - 1250 - 2000 - 300 + 5000));
}

// The bad row stands third, after two good ones and before another, so the test shows that rows
// ahead of the failure are not kept either. The message counts rows from 1 and begins with the
// file name from the options.
TEST_F(ImportPostTest, AFailingRowPostsNothing) {
    const size_t payees = Count("payee");
    std::vector<TImportRow> rows = {Row("1", "A", {}, 1), Row("", "B", 2, {}), Row("Void x", "C", {}, 3),
                                    Row("2", "D", {}, 4)};
    TImportPostOptions options;
    options.FileID = file;
    options.FileName = "bank.qif";
    try {
        PostImportRows(data.PWDB, rows, options);
        FAIL();
    } catch (const EImportError& e) {
        EXPECT_STREQ(e.what(), "bank.qif: row 3: 'Void x' is not a check number after \"Void\"");
    }
    // Nothing may remain: no register rows, no payees created on the way, and no open transaction
    // that would take in the next statement on this connection.
    EXPECT_EQ(Count("\"register\""), 0u);
    EXPECT_EQ(Count("payee"), payees);
    EXPECT_FALSE(data.PWDB.InTransaction());
    // With the one bad text corrected the same list posts in full, which shows that the failed
    // attempt left the connection usable.
    rows[2].PayType = "Void 3";
    EXPECT_EQ(PostImportRows(data.PWDB, rows, options), 4u);
    EXPECT_EQ(Count("\"register\""), 4u);
}

TEST_F(ImportPostTest, DescriptionsAndNotesOnlyWhenShown) {
    ExecSql(data.PWDB, "INSERT INTO memo (MemoID, Memo, Description1) VALUES ('zM000001', 'Rent', 'old')");
    // "RENT" finds the stored memo "Rent" despite the case, so its descriptions are merged into
    // the existing record. The empty entries must leave what is there alone.
    TImportRow known = Row("Transfer", "Landlord", {}, 100, "RENT");
    known.Descriptions = {"", "second", ""};
    known.Notes = {"n1", "", "n3"};
    TImportRow fresh = Row("Transfer", "Shop", {}, 100, "Tools");
    fresh.Descriptions = {"d1", "", ""};
    TImportPostOptions options;
    options.FileID = file;
    PostImportRows(data.PWDB, {known}, options);
    // Without WithExtras the notes are not stored, even though the row carries them.
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT Note1 FROM \"register\"")[0][0], std::nullopt);
    options.WithExtras = true;
    PostImportRows(data.PWDB, {known, fresh}, options);
    // The empty first description keeps "old" and the second fills a blank column. Writing all
    // three as given would have erased the user's own text.
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT Description1, Description2 FROM memo WHERE MemoID = 'zM000001'")[0],
              (TSqlRow{"old", "second"}));
    EXPECT_EQ(*SelectSql(data.PWDB, "SELECT Description1 FROM memo WHERE Memo = 'Tools'")[0][0], "d1");
    // The condition picks the second posting of the known row, since the first one stored no notes
    // and the fresh row has none. An empty note is stored as null, not as an empty text.
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT Note1, Note2, Note3 FROM \"register\" WHERE Note1 IS NOT NULL")[0],
              (TSqlRow{"n1", std::nullopt, "n3"}));
}

// Texts reach the tables as the text they are: quotes, SQL, parameter marks
// and letters outside the code page; a value that an OFX file wraps over
// lines is posted on one line.
TEST_F(ImportPostTest, TextsArePostedAsText) {
    // Each pair holds the text given and the text expected in the tables. A line break of any
    // kind, together with the blanks after it, becomes one blank: "wrapped\n   value\rhere" gives
    // "wrapped value here", and "\r\n" counts as one break. A tab is not a line break and stays.
    const struct { std::string given, stored; } cases[] = {
        {"O'Brien \"x\"; DROP TABLE \"register\";--", "O'Brien \"x\"; DROP TABLE \"register\";--"},
        {"''", "''"},
        {":name ? \\'", ":name ? \\'"},
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"two\r\nlines", "two lines"},
        {"wrapped\n   value\rhere", "wrapped value here"},
        {"tab\tkept", "tab\tkept"},
    };
    std::vector<TImportRow> rows;
    for (const auto& c : cases) {
        // The same text goes into payee, memo and note, so one case covers three columns in three
        // tables. The payees differ between the cases, which lets each row be found again by its
        // payee.
        TImportRow r = Row("Transfer", c.given, {}, 100, c.given);
        r.Notes = {c.given, "", ""};
        rows.push_back(r);
    }
    // Here the wrapped value comes from the OFX reader itself, so the path from file text to table
    // is covered as a whole. It is expected in the payee table as "Long payee".
    const auto ofx = ReadOfxText("<OFX><STMTTRN><TRNAMT>-1.00<DTPOSTED>20240301<NAME>Long\r\n  payee\n</STMTTRN></OFX>",
                                 Context("bank.ofx"));
    ASSERT_EQ(ofx.Rows.size(), 1u);
    rows.push_back(ofx.Rows[0]);
    TImportPostOptions options;
    options.FileID = file;
    options.WithExtras = true;
    ASSERT_EQ(PostImportRows(data.PWDB, rows, options), rows.size());
    for (const auto& c : cases) {
        // The lookup itself writes the text as a quoted literal. It finds exactly one row only
        // when the stored text is equal, quotes and backslashes included.
        const auto found = SelectSql(data.PWDB, "SELECT p.Payee, m.Memo, r.Note1 FROM \"register\" r, payee p, memo m "
                                                "WHERE r.PayeeID = p.PayeeID AND r.MemoID = m.MemoID AND p.Payee = " +
                                                    SqlQuoted(c.stored));
        ASSERT_EQ(found.size(), 1u) << c.stored;
        EXPECT_EQ(found[0], (TSqlRow{c.stored, c.stored, c.stored})) << c.stored;
    }
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT Payee FROM payee WHERE Payee = 'Long payee'").size(), 1u);
}

// The rows go in through statements prepared once with parameters: what they
// store is what a statement with the values written out as literals stores,
// for empty, long and foreign texts, odd amounts and missing values (dates
// were parameters before too).
TEST_F(ImportPostTest, ParametersStoreWhatLiteralsStore) {
    const std::string longName(100, 'x');
    // The amounts are raw currency units of a ten-thousandth, and Cents(1) is 100 of them. So
    // 123456789 stands for 12345.6789 and 5 for 0.0005: values below a cent, which a conversion
    // through text or floating point could change. A negative and a zero expense are there as
    // well.
    struct TCase {
        std::string PayType, Payee, Memo;
        rtl::Currency Amount;
        bool Income;
    } cases[] = {
        {"", "", "", Cents(1), true},
        {"77", "Caf\xC3\xA9 \xE2\x82\xAC", "  padded  ", 123456789, false},
        {"Transfer", longName, longName + "y", 5, false},
        {"Void 9", "O'Brien", "''", -Cents(250), false},
        {"", "Fee", "m", 0, false},
    };
    std::vector<TImportRow> rows;
    for (const TCase& c : cases) {
        // Row() takes whole cents, so it is called without amounts and the raw value is set
        // afterwards on the side that the case names. The date is removed, which makes TransDate a
        // null on both sides.
        TImportRow r = Row(c.PayType, c.Payee, {}, {}, c.Memo);
        (c.Income ? r.Income : r.Expense) = c.Amount;
        r.Date.reset();
        rows.push_back(r);
    }
    TImportPostOptions options;
    options.FileID = file;
    ASSERT_EQ(PostImportRows(data.PWDB, rows, options), rows.size());
    const std::string columns = "p.Payee, m.Memo, r.Amount, r.Expense, r.CheckNo, r.TransDate, r.PayTypeID, r.Note1, r.\"Print\", r.\"Select\"";
    const std::string from = " FROM \"register\" r LEFT OUTER JOIN payee p ON r.PayeeID = p.PayeeID "
                             "LEFT OUTER JOIN memo m ON r.MemoID = m.MemoID WHERE r.RegisterID = ";
    int n = 0;
    // The posted rows are collected before the loop begins, so the copies inserted inside it are
    // not visited in turn. The count after the loop confirms that it ran once for each of the five
    // cases.
    for (const TSqlRow& posted : SelectSql(data.PWDB, "SELECT r.RegisterID, r.PayTypeID, r.CheckNo, r.ClearDate, "
                                                      "p.Payee, m.Memo, r.Amount, r.Expense FROM \"register\" r, "
                                                      "payee p, memo m WHERE r.PayeeID = p.PayeeID AND "
                                                      "r.MemoID = m.MemoID")) {
        // The same row once more, every value written out in the statement.
        const std::string k = "zT00000" + std::to_string(n++);
        // The rows come back in no fixed order, so the case is looked up by payee. An empty payee
        // may read back as null, and value_or makes both compare equal to the case's empty text.
        const TCase* found = std::find_if(std::begin(cases), std::end(cases), [&](const TCase& t) {
            return posted[4].value_or("") == t.Payee;  // the payees differ
        });
        ASSERT_NE(found, std::end(cases)) << posted[4].value_or("-") << "|" << posted[5].value_or("-");
        const TCase& c = *found;
        ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES ('" + k + "', " + SqlQuoted(c.Payee) +
                               ", TRUE)");
        ExecSql(data.PWDB, "INSERT INTO memo (MemoID, Memo, Expense) VALUES ('" + k + "', " + SqlQuoted(c.Memo) +
                               ", TRUE)");
        // Writes a value as SQL text: NULL without quotes for a null, a quoted literal for a text,
        // and the bare digits for a number.
        auto literal = [](const std::optional<std::string>& v, bool quoted) {
            return !v ? std::string("NULL") : quoted ? SqlQuoted(*v) : *v;
        };
        // Check number and pay type key are copied from the posted row, because posting derives
        // them from the pay type text. Payee, memo, amount and sign come from the case itself, so
        // those are the values really compared. The copy gets payee and memo records of its own
        // under the key k.
        ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, ClearDate, PayTypeID, "
                           "PayeeID, MemoID, Expense, Amount, \"Print\", \"Select\") VALUES ('" + k + "', " +
                               SqlQuoted(file) + ", NULL, " + literal(posted[2], false) + ", NULL, " + literal(posted[1], true) + ", '" + k + "', '" + k + "', " +
                               (c.Income ? "FALSE" : "TRUE") + ", " + rtl::CurrToStr(c.Amount, '.') +
                               ", FALSE, TRUE)");
        // Both rows are read through the same joins and columns, so a difference can come only
        // from the stored values. The record keys of payee and memo are left out of the columns
        // because they differ by design.
        EXPECT_EQ(SelectSql(data.PWDB, "SELECT " + columns + from + SqlQuoted(*posted[0])),
                  SelectSql(data.PWDB, "SELECT " + columns + from + "'" + k + "'"))
            << c.Payee;
    }
    EXPECT_EQ(n, 5);
}

class ImportStagingTest : public apptest::TEngineTest {};

// Follows the order of use: load a file, tick and untick rows, load another file over it, then
// drop the table. The rows are compared as a whole first, so accents, absent amounts and absent
// dates have to survive the trip through the staging table.
TEST_F(ImportStagingTest, HoldsTheRowsTheirTicksAndColumns) {
    TImportStaging staging;
    TImportFile file;
    file.Kind = TImportKind::Csv;
    file.ExtraColumns = true;
    TImportRow a;
    a.Date = D(2024, 3, 1);
    a.PayType = "101";
    a.Payee = "Caf\xC3\xA9";
    a.Expense = Cents(1250);
    a.Notes = {"n1", "", ""};
    TImportRow b;
    b.Payee = "Employer";
    b.Income = Cents(100);
    b.ClearDate = D(2024, 3, 2);
    file.Rows = {a, b};
    staging.Load(file);
    EXPECT_EQ(staging.Rows(), file.Rows);
    EXPECT_EQ(staging.GridColumns().size(), 8u);  // the extra columns hidden
    // With every tick removed, one toggle of the current row must give exactly one selected row.
    staging.SetAllSelected(false);
    EXPECT_EQ(staging.SelectedCount(), 0u);
    staging.ToggleCurrent();
    EXPECT_EQ(staging.SelectedCount(), 1u);
    // Another read replaces the rows and the columns.
    file.Kind = TImportKind::Qif;
    file.ExtraColumns = false;
    file.Rows = {b};
    staging.Load(file);
    ASSERT_EQ(staging.Rows().size(), 1u);
    EXPECT_EQ(staging.Rows()[0].Payee, "Employer");
    EXPECT_EQ(staging.GridColumns()[1], "ImportDate\t10\tDate\tF");
    // After the drop the rows can still be asked for, and the answer is an empty list, not an
    // error.
    staging.Drop();
    EXPECT_TRUE(staging.Rows().empty());
}

}  // namespace
}  // namespace penwick

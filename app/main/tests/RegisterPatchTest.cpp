// The register brought up to date after one change against the register
// opened afresh: random registers in two files, random adds (at any date),
// edits (amount, date, payee, pay type, expense flag, cleared date) and
// deletes, with and without a filter, in the register's own order and sorted
// by date, amount and payee. After every change both show the same rows in
// the same order with the same values and balances, the same current row and
// the same footer.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>

#include "app/rules/AppSql.h"
#include "app/main/RegisterView.h"
#include "app/tests/RegisterFixture.h"
#include "platform/os/FileSystem.h"

namespace penwick {
namespace {

using TKind = TRegisterView::TChangeKind;

// Compares two ways of bringing a register view up to date: Patch on one view, and closing and
// reopening on another. A step reads the row's facts, changes the table by SQL, calls Patch, and
// has the totals worked out anew when Patch returns false. Shown then reads each view into a
// TShown, and the two must be equal. The footer texts arrive in a TShown through the callbacks set
// by Wire, while rows and current key are read from the query. The random choices draw on one
// generator with a fixed seed.
struct TShown {
    std::vector<std::vector<std::string>> Rows;
    std::string Current, Beginning, Actual, Bank;
    bool operator==(const TShown&) const = default;
};

// GoogleTest finds this function by the type of its argument and uses it when a comparison fails;
// without it a TShown would be printed as raw bytes.
void PrintTo(const TShown& s, std::ostream* os) {
    *os << s.Rows.size() << " rows, current " << s.Current << ", " << s.Beginning << ", " << s.Actual << ", " << s.Bank;
    for (const auto& row : s.Rows) {
        *os << "\n ";
        for (const std::string& v : row) *os << " " << v;
    }
}

class RegisterPatchTest : public apptest::TRegisterTest {
protected:
    // One file begins above zero and one below, so the balances are tried from both sides.
    RegisterPatchTest() {
        os::ForceFolders(places.PrivateFolder);
        user = AddUser("ann");
        files = {AddFile(user, "Checking", "50"), AddFile(user, "Savings", "-12.5")};
        SetRecordKeyFolder(places.DataFolder);
        // The names run from "Payee D" to "Payee A" as i goes from 0 to 3, so sorting by payee
        // gives the reverse of the order in which they were added.
        for (int i = 0; i < 4; ++i) {
            payees.push_back(keys.NewID());
            ExecSql(data.PWDB, "INSERT INTO Payee (PayeeID, Payee, Expense) VALUES (" + SqlQuoted(payees.back()) +
                                   ", " + SqlQuoted("Payee " + std::string(1, char('D' - i))) + ", TRUE)");
        }
        // The empty entry means no payee; Quoted turns it into NULL when it is drawn.
        payees.push_back("");
        for (const char* name : {"Check", "Void", "ATM Withdraw", ""}) payTypes.push_back(PayTypeID(name));
    }

    // The callbacks hold a reference to shown, so it has to outlive the view; the tests declare it
    // first for that reason. FilterActive only says whether there is a filter. The condition
    // itself gets into the query in Open.
    void Wire(TRegisterView& view, TShown& shown, const std::string& filter) {
        view.OnBeginning = [&shown](const std::string& t) { shown.Beginning = t; };
        view.OnActual = [&shown](const std::string& t) { shown.Actual = t; };
        view.OnBank = [&shown](const std::string& t) { shown.Bank = t; };
        view.FilterActive = [filter] { return !filter.empty(); };
    }
    // The view as the window opens it: sort order, filter condition, totals.
    void Open(TRegisterView& view, const std::string& sort, const std::string& filter) {
        view.ApplySortOrder(sort);
        if (!filter.empty()) {
            std::vector<std::string> lines = view.QueryLines();
            // The condition goes in before the last two lines of the query, to join the conditions
            // already there, which is why each one begins with AND. The query must have at least
            // two lines.
            lines.insert(lines.end() - 2, filter);
            view.SetQueryLines(lines);
        }
        // The totals come last, so that they are worked out with the sort order and the condition
        // already in place.
        view.CalcActualBalance();
        view.CalcBankBalance();
    }
    // The walk leaves the query at its end, so the current key is read before it and located again
    // after it. Otherwise looking at a view would change its current row, and with it the row that
    // the next step picks.
    TShown Shown(TRegisterView& view, const TShown& footer) {
        TShown shown = footer;
        auto& q = view.qryRegister;
        shown.Current = view.CurrentRegisterID();
        for (q.First(); !q.Eof(); q.Next()) {
            std::vector<std::string> row;
            // NULL gets a text of its own, so that it does not pass for an empty string.
            for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.Fields()[i]->IsNull() ? "<null>" : q.Fields()[i]->AsString());
            shown.Rows.push_back(row);
        }
        view.LocateRegisterID(shown.Current);
        return shown;
    }

    // January to March, days 10 to 19: remainders 1 and 7 give 2024-02-17. With only 30 possible
    // dates many rows share one, so the order among equal dates is tested too.
    std::string Date() { return "2024-0" + std::to_string(1 + rnd() % 3) + "-1" + std::to_string(rnd() % 10); }
    // Between 0 and 90.01: remainders 1234 and 2 give 12.34 + 0.02, written as 12.360000.
    std::string Amount() { return std::to_string(rnd() % 9000 / 100.0 + 0.01 * (rnd() % 3)); }
    // The list must not be empty, since the remainder by a size of zero is undefined.
    std::string AnyOf(const std::vector<std::string>& v) { return v[rnd() % v.size()]; }
    std::string Quoted(const std::string& s) { return s.empty() ? "NULL" : SqlQuoted(s); }
    // Read from the table and not from a view, so rows that a filter hides can be picked as well.
    std::vector<std::string> Keys(const std::string& file) {
        std::vector<std::string> ids;
        for (const auto& row : SelectSql(data.PWDB, "SELECT RegisterID FROM Register WHERE FileID = " + SqlQuoted(file)))
            ids.push_back(*row[0]);
        return ids;
    }
    // Payee and the missing expense flag are set by updates after the insert. About one row in
    // eight gets NULL there, which a condition such as Expense = TRUE leaves out.
    std::string Add(const std::string& file) {
        const std::string type = AnyOf(payTypes);
        const std::string id = AddTransaction(file, Date(), Amount(), rnd() % 4 != 0, type, rnd() % 2 ? Date() : "");
        ExecSql(data.PWDB, "UPDATE Register SET PayeeID = " + Quoted(AnyOf(payees)) + " WHERE RegisterID = " + SqlQuoted(id));
        if (rnd() % 8 == 0) ExecSql(data.PWDB, "UPDATE Register SET Expense = NULL WHERE RegisterID = " + SqlQuoted(id));
        return id;
    }
    // Changes one column, with value already in SQL form: a bare number, a quoted text, TRUE,
    // FALSE or NULL. The new value can equal the old one, so an edit that changes nothing occurs
    // too.
    void Edit(const std::string& id) {
        static const char* columns[] = {"Amount", "TransDate", "PayeeID", "PayTypeID", "Expense", "ClearDate"};
        const std::string column = columns[rnd() % 6];
        std::string value;
        if (column == "Amount") value = Amount();
        else if (column == "TransDate") value = SqlQuoted(Date());
        else if (column == "PayeeID") value = Quoted(AnyOf(payees));
        else if (column == "PayTypeID") value = Quoted(AnyOf(payTypes));
        else if (column == "Expense") value = rnd() % 2 ? "TRUE" : "FALSE";
        else value = rnd() % 2 ? SqlQuoted(Date()) : "NULL";
        ExecSql(data.PWDB, "UPDATE Register SET " + column + " = " + value + " WHERE RegisterID = " + SqlQuoted(id));
    }

    std::mt19937 rnd{71};
    std::string user;
    // files[0] is the file the views show, files[1] the one beside it.
    std::vector<std::string> files, payees, payTypes;
};

// The balances after a change move every row from the changed key on in the
// order the register's query gives its keys: that of their bytes, capitals
// before small letters.
TEST_F(RegisterPatchTest, TheRegistersKeyOrderIsTheOrderOfTheKeysBytes) {
    // This list hides the fixture's key maker of the same name. In byte order digits come before
    // capitals and capitals before small letters, so zAZZZZZa is first, then the endings 0, A, Z,
    // a, z. An order that ignores case would not tell the endings Z and z apart.
    std::vector<std::string> keys = {"zaZZZZZa", "zaZZZZZZ", "zaZZZZZ0", "zaZZZZZz", "zaZZZZZA", "zAZZZZZa"};
    for (const std::string& key : keys)
        ExecSql(data.PWDB, "INSERT INTO Register (RegisterID, FileID, TransDate, Amount, Expense) VALUES (" +
                               SqlQuoted(key) + ", " + SqlQuoted(files[0]) + ", '2024-01-01', 1, FALSE)");
    data.OpenTables();
    TShown shown;
    TRegisterView view(data);
    Wire(view, shown, "");
    Open(view, "Register.RegisterID= ASC", "");
    std::vector<std::string> order;
    auto& q = view.qryRegister;
    for (q.First(); !q.Eof(); q.Next()) order.push_back(q.FieldByName("RegisterID")->AsString());
    // std::string compares byte by byte, so sorting the list gives the expected order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(order, keys);
}

TEST_F(RegisterPatchTest, APatchedRegisterShowsWhatAReopenShows) {
    struct TCase {
        const char* Sort;
        const char* Filter;
    };
    // The conditions use columns that Edit can change, so an edit can bring a row into the view or
    // take it out. Sorting by date, amount or payee lets an edit move a row as well.
    const TCase cases[] = {
        {"Register.RegisterID= ASC", ""},
        {"Register.RegisterID= ASC", "AND (Register.Amount > 30)"},
        {"\"Register.TransDate= ASC\"", ""},
        {"\"Register.Amount= DESC\"", "AND (Register.Expense = TRUE)"},
        {"\"Payee.Payee= ASC\"", ""},
        {"Register.TransDate= DESC;Register.RegisterID= ASC", "AND (Register.ClearDate IS NULL)"},
    };
    for (const std::string& file : files)
        for (int i = 0; i < 15; ++i) Add(file);
    data.OpenTables();
    ASSERT_TRUE(data.tblFile.Locate("FileID", rtl::Variant(files[0]), {}));
    int patched = 0, changes = 0, patchedInKeyOrder = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Sort) + " " + c.Filter);
        TShown ours, theirs;
        TRegisterView view(data), fresh(data);
        Wire(view, ours, c.Filter);
        Wire(fresh, theirs, c.Filter);
        Open(view, c.Sort, c.Filter);
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(step);
            // Mostly the open file; now and then the other one.
            const std::string& file = rnd() % 8 == 0 ? files[1] : files[0];
            std::vector<std::string> ids = Keys(file);
            // 0 to 3 adds, 4 to 7 edits, 8 and 9 delete. With fewer than three rows the step
            // always adds, so deletes cannot empty a file.
            const unsigned pick = rnd() % 10;
            TKind kind = pick < 4 ? TKind::Added : (pick < 8 ? TKind::Changed : TKind::Deleted);
            if (ids.size() < 3) kind = TKind::Added;
            // A command changes the current row; now and then a row elsewhere.
            std::string id = rnd() % 2 ? view.CurrentRegisterID() : AnyOf(ids);
            // The current row belongs to the open file, so it cannot serve for the other one, and
            // a filter may leave no current row at all. The list with one empty text keeps AnyOf
            // from getting an empty one.
            if (id.empty() || file != files[0]) id = AnyOf(ids.empty() ? std::vector<std::string>{""} : ids);
            // An added row was not there before.
            const TRegisterView::TRowFacts before = view.RowFacts(kind == TKind::Added ? std::string("-") : id);
            if (kind == TKind::Added) id = Add(file);
            else if (kind == TKind::Changed) Edit(id);
            else ExecSql(data.PWDB, "DELETE FROM Register WHERE RegisterID = " + SqlQuoted(id));
            ++changes;
            // False means that Patch did not bring the change in; the view then has to work out
            // its totals anew, as the window would.
            if (view.Patch(kind, id, before)) {
                ++patched;
                if (&c == &cases[0]) ++patchedInKeyOrder;
            } else {
                view.CalcActualBalance();
                view.CalcBankBalance();
            }
            // An added or edited row is made current in both views. After a delete nothing is
            // located, so both must arrive at the same current row by themselves.
            if (kind != TKind::Deleted) view.LocateRegisterID(id);

            // Closed first, so that the second view runs its query again and keeps nothing from
            // the step before.
            fresh.qryRegister.Close();
            Open(fresh, c.Sort, c.Filter);
            if (kind != TKind::Deleted) fresh.LocateRegisterID(id);
            const TShown a = Shown(view, ours), b = Shown(fresh, theirs);
            // The sizes are checked first, so that the loop can index both lists, and then row by
            // row, so that a failure names the row. The last comparison adds the current key and
            // the footers.
            ASSERT_EQ(a.Rows.size(), b.Rows.size());
            for (size_t r = 0; r < a.Rows.size(); ++r) ASSERT_EQ(a.Rows[r], b.Rows[r]) << "row " << r;
            ASSERT_EQ(a, b);
        }
    }
    // In the register's own order, unfiltered, nearly every change to the
    // open file is brought in without a reopen; in the others many are.
    EXPECT_GT(patchedInKeyOrder, 30);
    // Six cases of 40 steps make 240 changes, so more than 120 must have been brought in.
    EXPECT_GT(patched, changes / 2);
}

// Another program's change of the register's table between two of this
// view's own changes (a second session on the same folder writes): the
// view's next change shows it, as a reopen does, whatever the other program
// changed, and changes after that are brought in again.
TEST_F(RegisterPatchTest, AChangeByAnotherProgramShowsAtTheNextChange) {
    for (int i = 0; i < 12; ++i) Add(files[0]);
    data.OpenTables();
    ASSERT_TRUE(data.tblFile.Locate("FileID", rtl::Variant(files[0]), {}));
    // The second session has its own list of passwords and needs this one to open the same tables.
    OtherSession("Other").AddPassword(install.TablePassword);
    quarry::TQuarryDatabase& other = TEngineTest::Open(places.DataFolder, "Other");
    // Taken once, before any change. The delete below takes theirs[2], so the rows that ownEdit
    // uses, the first, the sixth and the last, are there to the end.
    const std::vector<std::string> theirs = Keys(files[0]);
    struct TCase {
        const char* Name;
        std::string Sql;
    };
    // The cases run in this order on the same tables, and each change stays in force for the ones
    // after it. Two of them write to tables other than Register, on which the balances depend as
    // well.
    const TCase cases[] = {
        {"an amount", "UPDATE Register SET Amount = Amount + 1000.25 WHERE RegisterID = " + SqlQuoted(theirs[1])},
        {"a clear date", "UPDATE Register SET ClearDate = '2024-02-02' WHERE RegisterID = " + SqlQuoted(theirs[3])},
        {"a payee", "UPDATE Register SET PayeeID = " + SqlQuoted(payees[0]) + " WHERE RegisterID = " + SqlQuoted(theirs[4])},
        {"a delete", "DELETE FROM Register WHERE RegisterID = " + SqlQuoted(theirs[2])},
        // Rows of a "Void" pay type add nothing: its name counts too.
        {"a pay type's name", "UPDATE PayType SET PayType = 'Voided' WHERE PayType = 'Void'"},
        {"a beginning balance", "UPDATE \"file\" SET BeginBal = 75.5 WHERE FileID = " + SqlQuoted(files[0])},
        {"an add", "INSERT INTO Register (RegisterID, FileID, TransDate, Amount, Expense) VALUES ('zzzzzzz0', " +
                       SqlQuoted(files[0]) + ", '2024-03-03', 77.77, FALSE)"},
    };
    TShown ours, fresh;
    TRegisterView view(data), reopened(data);
    Wire(view, ours, "");
    Wire(reopened, fresh, "");
    Open(view, "Register.RegisterID= ASC", "");
    // Adds 0.5 to one row as this view's own change, compares with a reopened view, and returns
    // whether Patch took the change in. After a refusal the totals are worked out anew, which lets
    // the next change be patched again.
    auto ownEdit = [&](const std::string& id) {
        const TRegisterView::TRowFacts before = view.RowFacts(id);
        ExecSql(data.PWDB, "UPDATE Register SET Amount = Amount + 0.5 WHERE RegisterID = " + SqlQuoted(id));
        const bool patched = view.Patch(TKind::Changed, id, before);
        if (!patched) {
            view.CalcActualBalance();
            view.CalcBankBalance();
        }
        view.LocateRegisterID(id);
        reopened.qryRegister.Close();
        Open(reopened, "Register.RegisterID= ASC", "");
        reopened.LocateRegisterID(id);
        EXPECT_EQ(Shown(view, ours), Shown(reopened, fresh));
        return patched;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Nothing foreign has happened since the last comparison, so this edit is patched. The
        // next one follows the other program's write and must be refused, and the third shows that
        // the view has caught up.
        EXPECT_TRUE(ownEdit(theirs[0]));
        ExecSql(other, c.Sql);
        EXPECT_FALSE(ownEdit(theirs.back()));
        EXPECT_TRUE(ownEdit(theirs[5]));
    }
}

// Random changes of this view's and, now and then before them, another
// program's (a second session) in three orders with and without a filter:
// a change after another program's is never brought in by itself, and the
// register always shows what a reopen shows.
TEST_F(RegisterPatchTest, RandomChangesOfTwoProgramsShowWhatAReopenShows) {
    for (int i = 0; i < 12; ++i) Add(files[0]);
    data.OpenTables();
    ASSERT_TRUE(data.tblFile.Locate("FileID", rtl::Variant(files[0]), {}));
    OtherSession("Other").AddPassword(install.TablePassword);
    quarry::TQuarryDatabase& other = TEngineTest::Open(places.DataFolder, "Other");
    struct TCase {
        const char* Sort;
        const char* Filter;
    };
    const TCase cases[] = {
        {"Register.RegisterID= ASC", ""},
        {"\"Register.TransDate= ASC\"", "AND (Register.Amount > 30)"},
        {"\"Payee.Payee= DESC\"", ""},
    };
    int theirs = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Sort) + " " + c.Filter);
        TShown ours, fresh;
        TRegisterView view(data), reopened(data);
        Wire(view, ours, c.Filter);
        Wire(reopened, fresh, c.Filter);
        Open(view, c.Sort, c.Filter);
        for (int step = 0; step < 30; ++step) {
            SCOPED_TRACE(step);
            const bool another = rnd() % 4 == 0;
            if (another) {
                ++theirs;
                // Either file can be hit: a write to the file that is not shown must make Patch
                // refuse as well, since it is the same table.
                const std::vector<std::string> ids = Keys(files[rnd() % 2]);
                const std::string id = ids.empty() ? std::string() : AnyOf(ids);
                const unsigned pick = rnd() % 3;
                // Without a row to edit or delete, an insert is all that is left.
                if (pick == 0 || id.empty())
                    ExecSql(other, "INSERT INTO Register (RegisterID, FileID, TransDate, Amount, Expense) VALUES (" +
                                       SqlQuoted(keys.NewID()) + ", " + SqlQuoted(files[0]) + ", " +
                                       SqlQuoted(Date()) + ", " + Amount() + ", TRUE)");
                else if (pick == 1)
                    ExecSql(other, "UPDATE Register SET Amount = " + Amount() + " WHERE RegisterID = " + SqlQuoted(id));
                else
                    ExecSql(other, "DELETE FROM Register WHERE RegisterID = " + SqlQuoted(id));
            }
            // Read after the other program's change, so that the step does not pick a row which
            // that change has just deleted.
            std::vector<std::string> ids = Keys(files[0]);
            const unsigned pick = rnd() % 10;
            TKind kind = pick < 4 ? TKind::Added : (pick < 8 ? TKind::Changed : TKind::Deleted);
            if (ids.size() < 3) kind = TKind::Added;
            std::string id = kind == TKind::Added ? std::string("-") : AnyOf(ids);
            const TRegisterView::TRowFacts before = view.RowFacts(id);
            if (kind == TKind::Added) id = Add(files[0]);
            else if (kind == TKind::Changed) Edit(id);
            else ExecSql(data.PWDB, "DELETE FROM Register WHERE RegisterID = " + SqlQuoted(id));
            const bool patched = view.Patch(kind, id, before);
            // Checked in this direction only: without a foreign change Patch may still refuse.
            if (another) {
                EXPECT_FALSE(patched) << "a change after another program's was brought in by itself";
            }
            if (!patched) {
                view.CalcActualBalance();
                view.CalcBankBalance();
            }
            if (kind != TKind::Deleted) view.LocateRegisterID(id);
            reopened.qryRegister.Close();
            Open(reopened, c.Sort, c.Filter);
            if (kind != TKind::Deleted) reopened.LocateRegisterID(id);
            // Stops at the first difference, since every later step would build on a view that is
            // already wrong.
            ASSERT_EQ(Shown(view, ours), Shown(reopened, fresh));
        }
    }
    // Of 90 steps about a quarter, some 22, have a foreign change; more than 10 shows that the
    // refusal was really put to the test.
    EXPECT_GT(theirs, 10);
}

}  // namespace
}  // namespace penwick

// Differential test: a few hundred generated SELECT statements over random
// register-shaped tables, run by this engine and by SQLite on the same rows,
// must give the same rows (in the same order where ORDER BY fixes it, as the
// same multiset otherwise).
//
// Where the dialect's rules differ from SQLite's, the SQLite text states the
// dialect's rule:
// - Comparisons are two-valued: a comparison with NULL is never unknown
//   (NULL = NULL is true). Generated comparisons therefore touch only columns
//   without NULLs, and the nullable text columns are tested with =, IS NULL
//   and IS NOT NULL, where both agree.
// - x NOT IN (sub-select) is true for a NULL x: SQLite's text reads
//   (x IS NULL OR x NOT IN (...)).
// - AVG of an integer column divides with truncation: SQLite's text reads
//   CAST(AVG(x) AS INTEGER).
// - TOP n after the statement is SQLite's LIMIT n.
// - Dates are day numbers in both (SQLite stores the number this engine
//   stores), so that ordering and grouping by dates compare the same values.
#include <sqlite3.h>

#include <algorithm>
#include <random>

#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

// One query in both dialects. Ordered means the row sequence is fixed, so the results are compared
// as they come; otherwise the test sorts both sides first. An empty Theirs stands for the same
// text as Ours.
struct TQueryPair {
    std::string Ours, Theirs;
    bool Ordered = false;
};

// Keeps an SQLite database beside the engine's own folder. MakeTables has to run first: it fills
// the engine's tables with random rows, copies them to SQLite and collects the day numbers that
// Condition needs. After that Generate hands out query pairs, and Rows and LiteRows give their
// results in the same text form. All random choices draw from one generator, so adding or moving a
// draw changes the data and queries that follow it.
class SqlDifferential : public TSqlExecutionTest {
protected:
    // The fixed seed repeats the same tables and queries on each run, so a failure can be
    // reproduced. Another standard library may map the same seed to other values, as the
    // distributions are not fixed by the C++ standard.
    SqlDifferential() : rng(20261217) {
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    }
    // sqlite3_close refuses a connection that still has open statements, so LiteRows has to
    // finalize the ones it prepares.
    ~SqlDifferential() override { sqlite3_close(db); }

    // A failing ASSERT returns from this method only; the caller carries on with the failure
    // recorded.
    void Lite(const std::string& text) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << text << ": " << error;
    }

    // Renders a row as Rows does: values joined by |, with NULL spelled out. The two forms must
    // stay in step, because results are compared as strings. A text that SQLite cannot prepare
    // records a failure and gives no rows.
    std::vector<std::string> LiteRows(const std::string& text) {
        sqlite3_stmt* st = nullptr;
        std::vector<std::string> rows;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << text << ": " << sqlite3_errmsg(db);
            return rows;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) row += "|";
                switch (sqlite3_column_type(st, i)) {
                    case SQLITE_NULL: row += "NULL"; break;
                    case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(st, i)); break;
                    case SQLITE_FLOAT: {
                        char text[64];
                        std::snprintf(text, sizeof(text), "%.4f", sqlite3_column_double(st, i));
                        // A tiny negative value such as -0.00001 prints as -0.0000; without the
                        // sign it equals a printed zero.
                        row += std::string(text) == "-0.0000" ? "0.0000" : text;
                        break;
                    }
                    default: row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                }
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }

    // Copies a table of this engine into SQLite, value by value.
    void CopyTable(const std::string& name, const std::string& columns) {
        Lite("CREATE TABLE " + name + " (" + columns + ")");
        TDataCursor cursor(*folder);
        cursor.SetTableName(name);
        cursor.OpenCursor();
        std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
        cursor.SetToBegin();
        // Zero means a record was read into the buffer; any other code ends the walk.
        while (cursor.GetNextRecord(record.data()) == 0) {
            std::string values;
            // Field positions count from 1. The field number is looked up from the position, not
            // assumed to equal it.
            for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
                TExpToken token;
                sqlexec::LoadFieldToken(cursor, cursor.FieldDefinition(pos).FieldNum, record.data(), token);
                if (pos > 1) values += ", ";
                std::string text = ValueText(token);
                // NULL is tested before the type, so a NULL text does not become a quoted string.
                // Only strings are quoted, which lets dates arrive as bare day numbers. Quotes
                // inside a text are not doubled, so the generated names must contain no
                // apostrophe.
                values += token.FIsNull ? "NULL" : token.FDataType == ftString ? "'" + text + "'" : text;
            }
            Lite("INSERT INTO " + name + " VALUES (" + values + ")");
        }
        cursor.CloseCursor(false);
    }

    // Both ends are included: Pick(0, 6) has seven outcomes.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    // The list must not be empty, or the upper bound would be -1. The result refers into the list,
    // so a caller that passes a temporary has to copy the value within the same expression, as
    // Generate does by storing it in a std::string.
    template <typename T>
    const T& OneOf(const std::vector<T>& items) { return items[size_t(Pick(0, int(items.size()) - 1))]; }

    // The order matters: the engine's tables are filled before CopyTable reads them, and the day
    // numbers are taken from stored rows at the end.
    void MakeTables() {
        Run("CREATE TABLE accounts (id INTEGER, name VARCHAR(20), kind VARCHAR(10), PRIMARY KEY (id))");
        Run("CREATE TABLE txns (id INTEGER, account INTEGER, payee VARCHAR(20), amount INTEGER, cleared BOOLEAN, "
            "posted DATE, category VARCHAR(12), PRIMARY KEY (id))");
        Run("CREATE TABLE categories (name VARCHAR(12), budget INTEGER)");
        const std::vector<std::string> kinds{"bank", "card", "cash"};
        for (int id = 1; id <= 6; ++id)
            Run("INSERT INTO accounts VALUES (" + std::to_string(id) + ", 'acct" + std::to_string(id) + "', '" +
                OneOf(kinds) + "')");
        // The member list categories also has misc, which gets no row here, so an outer join to
        // this table meets transactions with a category but no match.
        for (const char* c : {"food", "rent", "fuel", "fun"})
            Run(std::string("INSERT INTO categories VALUES ('") + c + "', " + std::to_string(Pick(50, 900)) + ")");
        for (int id = 1; id <= 60; ++id) {
            const int account = Pick(0, 7);  // 0: none, 7: an account that does not exist
            // About one payee in seven and one category in five are NULL, which gives the IS NULL
            // tests and the NULL groups something to find.
            const std::string payee = Pick(0, 6) == 0 ? "NULL" : "'" + OneOf(payees) + "'";
            const std::string category = Pick(0, 4) == 0 ? "NULL" : "'" + OneOf(categories) + "'";
            Run("INSERT INTO txns VALUES (" + std::to_string(id) + ", " +
                (account == 0 ? std::string("NULL") : std::to_string(account)) + ", " + payee + ", " +
                std::to_string(Pick(-300, 900)) + ", " + (Pick(0, 1) ? "TRUE" : "FALSE") + ", '" + OneOf(dates) +
                "', " + category + ")");
        }
        CopyTable("accounts", "id INTEGER, name TEXT, kind TEXT");
        CopyTable("txns", "id INTEGER, account INTEGER, payee TEXT, amount INTEGER, cleared INTEGER, posted INTEGER, "
                          "category TEXT");
        CopyTable("categories", "name TEXT, budget INTEGER");
        // The day number of each date literal, as this engine stores it.
        for (const std::string& d : dates) {
            auto rows = Rows("SELECT posted FROM txns WHERE posted = '" + d + "' TOP 1");
            // One entry is added per date, even for a date that no row has, so dayNumbers[i] keeps
            // belonging to dates[i].
            dayNumbers.push_back(rows.empty() ? std::string("0") : rows[0]);
        }
    }

    // A condition on txns (alias t) in both texts.
    std::pair<std::string, std::string> Condition(int depth = 0) {
        // At the top level 9 and 10 fall to the default branch and combine two conditions. Below
        // it the range ends at 8, so the recursion stops after one level.
        const int kind = Pick(0, depth > 0 ? 8 : 10);
        auto same = [](const std::string& s) { return std::make_pair(s, s); };
        switch (kind) {
            case 0: return same("t.amount > " + std::to_string(Pick(-200, 800)));
            case 1: {
                int a = Pick(-300, 600);
                // The upper bound is built from the lower one, so the range is never reversed:
                // -300 gives at most -300 to 100.
                return same("t.amount BETWEEN " + std::to_string(a) + " AND " + std::to_string(a + Pick(0, 400)));
            }
            case 2: return same("t.cleared");
            case 3: return same("NOT t.cleared");
            case 4: return same("t.payee = '" + OneOf(payees) + "'");
            case 5: return same(Pick(0, 1) ? "t.payee IS NULL" : "t.category IS NOT NULL");
            case 6: {
                const size_t i = size_t(Pick(0, int(dates.size()) - 1));
                // The same index picks the literal for this engine and the number for SQLite, so
                // both sides compare with the same day.
                return {"t.posted >= '" + dates[i] + "'", "t.posted >= " + dayNumbers[i]};
            }
            case 7: return same("t.id < " + std::to_string(Pick(1, 60)));
            // Only the first letter is used, so 'g%' finds both grocer and garage. SQLite's LIKE
            // ignores ASCII case by default, which makes no difference as the payees are all lower
            // case.
            case 8: return same("t.payee LIKE '" + OneOf(payees).substr(0, 1) + "%'");
            default: {
                auto l = Condition(depth + 1), r = Condition(depth + 1);
                const char* op = Pick(0, 1) ? " AND " : " OR ";
                // The parentheses keep the pair together where a caller puts the condition after
                // an AND. Without them a.id = t.account AND x OR y would let y through without the
                // join condition.
                return {"(" + l.first + op + r.first + ")", "(" + l.second + op + r.second + ")"};
            }
        }
    }

    // Draws one of twenty kinds of statement. Both conditions are drawn first, even for kinds that
    // use one or none. Within a pair both texts must carry the same random values, which is why
    // most kinds store them in variables before building the text.
    TQueryPair Generate() {
        auto [c1, c1s] = Condition();
        auto [c2, c2s] = Condition();
        auto same = [](const std::string& s, bool ordered) { return TQueryPair{s, s, ordered}; };
        const std::vector<std::string> groupColumns{"t.payee", "t.account", "t.cleared", "t.category", "t.posted"};
        switch (Pick(0, 19)) {
            case 0:
                // Amounts can repeat, so the unique id settles ties; without it the two engines
                // could order equal amounts differently and both be right.
                return {"SELECT t.id, t.payee, t.amount FROM txns t WHERE " + c1 + " ORDER BY t.amount DESC, t.id",
                        "SELECT t.id, t.payee, t.amount FROM txns t WHERE " + c1s + " ORDER BY t.amount DESC, t.id",
                        true};
            case 1:
                return {"SELECT DISTINCT t.payee, t.cleared FROM txns t WHERE " + c1,
                        "SELECT DISTINCT t.payee, t.cleared FROM txns t WHERE " + c1s, false};
            case 2: {
                const std::string g = OneOf(groupColumns);
                const std::string having = Pick(0, 1) ? " HAVING COUNT(*) > " + std::to_string(Pick(1, 4)) : "";
                // Ordering by the group column fixes the sequence, since each group value occurs
                // once. AVG needs the cast on SQLite's side: amounts 5 and 2 average 3.5 there,
                // but 3 here.
                return {"SELECT " + g + ", COUNT(*), SUM(t.amount), MIN(t.amount), MAX(t.payee), AVG(t.amount), "
                            "COUNT(t.payee) FROM txns t WHERE " + c1 + " GROUP BY " + g + having + " ORDER BY 1",
                        "SELECT " + g + ", COUNT(*), SUM(t.amount), MIN(t.amount), MAX(t.payee), "
                            "CAST(AVG(t.amount) AS INTEGER), COUNT(t.payee) FROM txns t WHERE " + c1s + " GROUP BY " +
                            g + having + " ORDER BY 1",
                        true};
            }
            case 3:
                // Without GROUP BY there is exactly one row, even when no transaction matches, so
                // no sorting is needed.
                return {"SELECT COUNT(*), SUM(t.amount), MIN(t.posted), MAX(t.amount) FROM txns t WHERE " + c1,
                        "SELECT COUNT(*), SUM(t.amount), MIN(t.posted), MAX(t.amount) FROM txns t WHERE " + c1s, true};
            case 4:
                // Column 2 is the transaction id. Account ids are unique, so a transaction joins
                // at most one account and its id appears at most once.
                return {"SELECT a.name, t.id, t.amount FROM accounts a INNER JOIN txns t ON a.id = t.account WHERE " +
                            c1 + " ORDER BY 2",
                        "SELECT a.name, t.id, t.amount FROM accounts a INNER JOIN txns t ON a.id = t.account WHERE " +
                            c1s + " ORDER BY 2",
                        true};
            case 5:
                return {"SELECT a.id, a.kind, t.id FROM accounts a, txns t WHERE a.id = t.account AND " + c1,
                        "SELECT a.id, a.kind, t.id FROM accounts a, txns t WHERE a.id = t.account AND " + c1s, false};
            case 6: {
                // The extra bound belongs to the ON clause, not to a WHERE: an account whose
                // transactions all miss it must still appear once, with NULLs.
                const std::string extra = Pick(0, 1) ? " AND t.amount > " + std::to_string(Pick(0, 500)) : "";
                return same("SELECT a.id, a.name, t.id, t.payee FROM accounts a LEFT OUTER JOIN txns t ON a.id = "
                            "t.account" + extra,
                            false);
            }
            case 7:
                // Accounts without transactions pass through the IS NULL test alone, so the drawn
                // condition cannot change the outcome for their NULL columns.
                return {"SELECT a.id, t.id, t.amount FROM accounts a LEFT OUTER JOIN txns t ON a.id = t.account "
                        "WHERE t.id IS NULL OR " + c1,
                        "SELECT a.id, t.id, t.amount FROM accounts a LEFT OUTER JOIN txns t ON a.id = t.account "
                        "WHERE t.id IS NULL OR " + c1s,
                        false};
            case 8:
                // Transactions with a NULL account or with account 7 have no match and must come
                // out with a NULL name.
                return same("SELECT t.id, a.name FROM accounts a RIGHT OUTER JOIN txns t ON a.id = t.account", false);
            case 9:
                return {"SELECT a.kind, c.name, t.id FROM accounts a INNER JOIN txns t ON a.id = t.account LEFT OUTER "
                        "JOIN categories c ON t.category = c.name WHERE " + c1,
                        "SELECT a.kind, c.name, t.id FROM accounts a INNER JOIN txns t ON a.id = t.account LEFT OUTER "
                        "JOIN categories c ON t.category = c.name WHERE " + c1s,
                        false};
            case 10: {
                const std::string op = OneOf(std::vector<std::string>{"UNION", "UNION ALL", "INTERSECT", "EXCEPT"});
                // Payee and cleared repeat across transactions, so UNION ALL yields duplicates
                // that the other operators remove. Sorting both results keeps the duplicates, so
                // their number is compared too.
                return {"SELECT t.payee, t.cleared FROM txns t WHERE " + c1 + " " + op +
                            " SELECT t.payee, t.cleared FROM txns t WHERE " + c2,
                        "SELECT t.payee, t.cleared FROM txns t WHERE " + c1s + " " + op +
                            " SELECT t.payee, t.cleared FROM txns t WHERE " + c2s,
                        false};
            }
            case 11: {
                const std::string in = "SELECT t.id, t.amount FROM txns t WHERE t.account IN (SELECT id FROM accounts "
                                       "WHERE kind = '" + OneOf(std::vector<std::string>{"bank", "card", "cash"}) +
                                       "') AND ";
                return {in + c1, in + c1s, false};
            }
            case 12: {
                const std::string kind = OneOf(std::vector<std::string>{"bank", "card", "cash"});
                return {"SELECT t.id FROM txns t WHERE t.account NOT IN (SELECT id FROM accounts WHERE kind = '" +
                            kind + "')",
                        "SELECT t.id FROM txns t WHERE (t.account IS NULL OR t.account NOT IN (SELECT id FROM accounts "
                        "WHERE kind = '" + kind + "'))",
                        false};
            }
            case 13: {
                // Zero is included and must give no rows. The order has to be total here, as a tie
                // at the cut would leave open which row is kept.
                const std::string n = std::to_string(Pick(0, 12));
                return {"SELECT t.id, t.amount FROM txns t WHERE " + c1 + " ORDER BY t.amount, t.id TOP " + n,
                        "SELECT t.id, t.amount FROM txns t WHERE " + c1s + " ORDER BY t.amount, t.id LIMIT " + n,
                        true};
            }
            case 14:
                return {"SELECT t.id, t.amount * 2 + t.id, UPPER(t.payee) FROM txns t WHERE " + c1,
                        "SELECT t.id, t.amount * 2 + t.id, UPPER(t.payee) FROM txns t WHERE " + c1s, false};
            case 15:
                // Each text draws its own bound here, so the two may differ as built. The test
                // finds HAVING SUM and replaces Theirs with Ours, which works because nothing else
                // in this statement needs another wording for SQLite.
                return {"SELECT t.account, t.cleared, SUM(t.amount), COUNT(*) FROM txns t GROUP BY t.account, "
                        "t.cleared HAVING SUM(t.amount) > " + std::to_string(Pick(-100, 700)) + " ORDER BY 1, 2",
                        "SELECT t.account, t.cleared, SUM(t.amount), COUNT(*) FROM txns t GROUP BY t.account, "
                        "t.cleared HAVING SUM(t.amount) > " + std::to_string(Pick(-100, 700)) + " ORDER BY 1, 2",
                        true};
            case 16:
                return same(std::string("SELECT t.id FROM txns t WHERE ") + (Pick(0, 1) ? "FALSE" : "TRUE"), false);
            case 17:
                return {"SELECT COUNT(*) FROM txns t WHERE " + c1, "SELECT COUNT(*) FROM txns t WHERE " + c1s, true};
            case 18:
                // Equal sums are settled by the category, which is unique per group, so the three
                // rows kept are the same on both sides.
                return {"SELECT t.category, SUM(t.amount), COUNT(*) FROM txns t WHERE " + c1 +
                            " GROUP BY t.category ORDER BY 2 DESC, 1 TOP 3",
                        "SELECT t.category, SUM(t.amount), COUNT(*) FROM txns t WHERE " + c1s +
                            " GROUP BY t.category ORDER BY 2 DESC, 1 LIMIT 3",
                        true};
            default:
                // COUNT(t.id) skips NULL, so an account without transactions counts 0, not 1, and
                // its sum is NULL.
                return {"SELECT a.name, COUNT(t.id), SUM(t.amount) FROM accounts a LEFT OUTER JOIN txns t ON a.id = "
                        "t.account GROUP BY a.name ORDER BY 1",
                        "", true};
        }
    }

    sqlite3* db = nullptr;
    std::mt19937 rng;
    const std::vector<std::string> payees{"rent", "grocer", "garage", "cinema", "pharmacy", "salary"};
    const std::vector<std::string> categories{"food", "rent", "fuel", "fun", "misc"};
    const std::vector<std::string> dates{"2024-01-05", "2024-01-31", "2024-02-14", "2024-03-01", "2024-03-17",
                                         "2024-12-31", "2023-07-04"};
    // Runs parallel to dates and is empty until MakeTables has filled it.
    std::vector<std::string> dayNumbers;
};

TEST_F(SqlDifferential, GeneratedSelectsGiveTheSameRowsAsSQLite) {
    MakeTables();
    int compared = 0, withRows = 0;
    for (int i = 0; i < 400; ++i) {
        TQueryPair q = Generate();
        if (q.Theirs.empty()) q.Theirs = q.Ours;
        // The same HAVING bound on both sides.
        if (q.Ours.find("HAVING SUM") != std::string::npos) q.Theirs = q.Ours;
        SCOPED_TRACE(q.Ours);
        std::vector<std::string> ours;
        try {
            ours = Rows(q.Ours);
        } catch (const EQuarryEngineError& e) {
            // One statement that raises is reported and skipped, so the rest still run; it is
            // missing from compared, which then falls short of 400.
            ADD_FAILURE() << "raised " << e.ErrorCode << ": " << e.ErrorMessage;
            continue;
        }
        std::vector<std::string> theirs = LiteRows(q.Theirs);
        // Without a fixed order either sequence is right, so both sides are sorted and compared as
        // multisets.
        if (!q.Ordered) {
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
        }
        EXPECT_EQ(ours, theirs) << q.Theirs;
        ++compared;
        if (!theirs.empty()) ++withRows;
    }
    EXPECT_EQ(compared, 400);
    // Most statements must find rows, or the comparison proves little.
    EXPECT_GT(withRows, 300) << withRows;
}

// WHERE chains over composite indexes (a register's file, date and number;
// a payee and amount): the equalities on the leading columns and the bound
// on the next one are read as one key range, the other conditions of the
// chain checked as before; the rows are SQLite's.
TEST_F(SqlDifferential, ConditionsOnACompositeIndexGiveTheSameRowsAsSQLite) {
    MakeTables();
    // The indexes are created after the copy and on this engine only, so SQLite answers the same
    // questions without them.
    Run("CREATE INDEX ByAccountPosted ON txns (account, posted, id)");
    Run("CREATE INDEX ByPayeeAmount ON txns (payee, amount)");
    // Gives one condition of a chain in both texts. Three kinds test no leading index column with
    // an equality but bound a later one (posted, id, amount), and cleared is in neither index, so
    // chains mix key conditions with others.
    auto atom = [&]() -> std::pair<std::string, std::string> {
        static const char* const ops[] = {"=", "<", "<=", ">", ">="};
        const std::string op = ops[Pick(0, 4)];
        const size_t d = size_t(Pick(0, int(dates.size()) - 1)), e = size_t(Pick(0, int(dates.size()) - 1));
        auto same = [](const std::string& s) { return std::make_pair(s, s); };
        switch (Pick(0, 7)) {
            // Two of the eight draws test the account for equality, so the leading column of
            // ByAccountPosted is met more often than the others.
            case 0: case 1: return same("t.account = " + std::to_string(Pick(0, 7)));
            case 2: return {"t.posted " + op + " '" + dates[d] + "'", "t.posted " + op + " " + dayNumbers[d]};
            case 3:
                // The two dates are drawn independently, so the first may be the later one. Such a
                // range is empty and must be so on both sides.
                return {"t.posted BETWEEN '" + dates[d] + "' AND '" + dates[e] + "'",
                        "t.posted BETWEEN " + dayNumbers[d] + " AND " + dayNumbers[e]};
            case 4: return same("t.id " + op + " " + std::to_string(Pick(1, 60)));
            case 5: return same("t.payee = '" + OneOf(payees) + "'");
            case 6: return same("t.amount " + op + " " + std::to_string(Pick(-300, 900)));
            default: return same("t.cleared");
        }
    };
    int withRows = 0;
    for (int i = 0; i < 300; ++i) {
        auto [ours, theirs] = atom();
        // One to three more conditions make chains of two to four. A column may come up twice,
        // even in contradiction, as in account = 3 AND account = 5, which must find nothing.
        for (int k = Pick(1, 3); k > 0; --k) {
            auto [o, t] = atom();
            ours += " AND " + o;
            theirs += " AND " + t;
        }
        const std::string select = "SELECT t.id, t.amount FROM txns t WHERE ";
        SCOPED_TRACE(ours);
        // The id is unique, so ordering by it fixes the sequence and the results can be compared
        // without sorting.
        std::vector<std::string> a = Rows(select + ours + " ORDER BY t.id");
        std::vector<std::string> b = LiteRows(select + theirs + " ORDER BY t.id");
        EXPECT_EQ(a, b) << theirs;
        if (!b.empty()) ++withRows;
        // Stops at the first failing chain, so that one fault does not repeat itself over the
        // remaining statements.
        if (HasFailure()) return;
    }
    // The bar is lower than in the test above, since chains of ANDed conditions often leave no
    // rows.
    EXPECT_GT(withRows, 60) << withRows;
}

}  // namespace

}  // namespace quarry::sqltest

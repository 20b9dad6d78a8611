// SELECT execution over a small register: joins, grouping, aggregates, set
// operations and the dialect's own rules.
#include <algorithm>
#include <map>
#include <tuple>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

// Runs statements over a register of three accounts and five transactions and compares the rows,
// plans, failure codes and progress reports with values worked out by hand or computed again in
// plain C++. gtest builds the fixture anew for each test, so a test starts from the constructor's
// rows and adds its own tables after them. Simple checks go through Rows, which prepares, executes
// and reads in one call; tests that run a statement twice, edit its result or read its plan keep
// the handle themselves and use the result cursor only while that handle lives.
class SelectExecution : public TSqlExecutionTest {
protected:
    SelectExecution() {
        Run("CREATE TABLE accounts (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
        Run("CREATE TABLE txns (id INTEGER, account INTEGER, payee VARCHAR(20), amount INTEGER, cleared BOOLEAN, "
            "PRIMARY KEY (id))");
        Run("INSERT INTO accounts VALUES (1, 'bank')");
        Run("INSERT INTO accounts VALUES (2, 'card')");
        Run("INSERT INTO accounts VALUES (3, 'cash')");
        // The gaps in these rows carry many expectations below: transaction 4 has no payee,
        // transaction 5 has no account, and account 3 has no transactions. The amounts 500, 20,
        // 30, 5 and 7 add up to 562.
        Run("INSERT INTO txns VALUES (1, 1, 'rent', 500, TRUE)");
        Run("INSERT INTO txns VALUES (2, 1, 'food', 20, FALSE)");
        Run("INSERT INTO txns VALUES (3, 2, 'food', 30, TRUE)");
        Run("INSERT INTO txns VALUES (4, 2, NULL, 5, FALSE)");
        Run("INSERT INTO txns VALUES (5, NULL, 'gift', 7, TRUE)");
    }
};

TEST_F(SelectExecution, SmokePlainAndOrdered) {
    EXPECT_EQ(Rows("SELECT id, payee FROM txns WHERE amount > 10 ORDER BY id"),
              (std::vector<std::string>{"1|rent", "2|food", "3|food"}));
    // The two food rows add up to 20 + 30 = 50, and the NULL payee forms a group of its own that
    // sorts before the texts.
    EXPECT_EQ(Rows("SELECT payee, COUNT(*), SUM(amount) FROM txns GROUP BY payee ORDER BY 1"),
              (std::vector<std::string>{"NULL|1|5", "food|2|50", "gift|1|7", "rent|1|500"}));
    // The account cash matches no transaction and is kept with a NULL id. Transaction 5 has a NULL
    // account, so it matches nothing, and being on the right side of the join it does not appear.
    EXPECT_EQ(Rows("SELECT a.name, t.id FROM accounts a LEFT OUTER JOIN txns t ON a.id = t.account ORDER BY 1, 2"),
              (std::vector<std::string>{"bank|1", "bank|2", "card|3", "card|4", "cash|NULL"}));
}

using Strings = std::vector<std::string>;

// A join whose equality names a field that leads an index of the other table
// seeks each match through that index: the records of that table read are
// those of the matches, not the whole table; the rows are those of a walk
// over every pair.
TEST_F(SelectExecution, AJoinOnTheOtherTablesKeySeeksItThroughItsIndex) {
    Run("CREATE TABLE payees (pid INTEGER, pname VARCHAR(20), PRIMARY KEY (pid))");
    Run("START TRANSACTION");
    for (int i = 1; i <= 400; ++i)
        Run("INSERT INTO payees VALUES (" + std::to_string(i) + ", 'payee " + std::to_string(i) + "')");
    Run("COMMIT");
    // Bill 4 has no pid and bill 5 names 999, past the last payee 400, so these two find no match:
    // the outer join shows them with NULL and the inner joins drop them.
    Run("CREATE TABLE bills (id INTEGER, pid INTEGER, amount INTEGER)");
    for (const char* row : {"(1, 7, 10)", "(2, 350, 20)", "(3, 7, 30)", "(4, NULL, 40)", "(5, 999, 50)"})
        Run(std::string("INSERT INTO bills VALUES ") + row);
    // The test's own cursor on payees gives access to the counters of the table's data file. It
    // has to stay open while the reference to that file is used.
    TDataCursor payees(*folder);
    payees.SetTableName("payees");
    payees.OpenCursor();
    const TDataFile& file = payees.DataTable()->DataFile();
    // A record read counts as a hit or as a miss, so the sum counts reads whether or not the cache
    // served them. Only the difference around a run means anything, since the total keeps growing.
    auto recordsRead = [&] { return int64_t(file.CacheHits()) + int64_t(file.CacheMisses()); };
    // The same equality is given in three forms: an outer join with the key on the left, an inner
    // join in parentheses with the key on the right, and a comma join whose equality stands in
    // WHERE. In the last one, b.amount > 15 also drops bill 1 with its amount of 10.
    struct Case {
        const char* Text;
        Strings Rows;
    } cases[] = {
        {"SELECT b.id, p.pname FROM bills b LEFT OUTER JOIN payees p ON p.pid = b.pid ORDER BY 1",
         {"1|payee 7", "2|payee 350", "3|payee 7", "4|NULL", "5|NULL"}},
        {"SELECT b.id, p.pname FROM bills b INNER JOIN payees p ON (b.pid = p.pid) ORDER BY 1 NOJOINOPTIMIZE",
         {"1|payee 7", "2|payee 350", "3|payee 7"}},
        {"SELECT b.id, p.pname FROM bills b, payees p WHERE p.pid = b.pid AND b.amount > 15 ORDER BY 1",
         {"2|payee 350", "3|payee 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const int64_t before = recordsRead();
        EXPECT_EQ(Rows(c.Text), c.Rows);
        // A walk over the pairs would read the 400 payees at least once; seeking a match for at
        // most five bills stays far below 40 reads.
        EXPECT_LT(recordsRead() - before, 40);
        // The walk leaves the table's cursor in its own order for the next run.
        EXPECT_EQ(Rows(c.Text), c.Rows);
    }
    // With a condition of its own the table is read through its filter as before.
    EXPECT_EQ(Rows("SELECT b.id, p.pname FROM bills b LEFT OUTER JOIN payees p ON p.pid = b.pid "
                   "WHERE b.id < 3 ORDER BY 1"),
              (Strings{"1|payee 7", "2|payee 350"}));
}

// With ALL the copies are counted. The table more holds food three times, rent once and tax once;
// txns holds food twice and rent once. INTERSECT ALL keeps the smaller count, min(3, 2) = 2 foods
// and one rent. EXCEPT ALL subtracts, leaving 3 - 2 = 1 food and the tax, while rent goes to 1 - 1
// = 0.
TEST_F(SelectExecution, SetOperationsAndTheirAllForms) {
    Run("CREATE TABLE more (payee VARCHAR(20))");
    for (const char* p : {"food", "food", "food", "rent", "tax"}) Run(std::string("INSERT INTO more VALUES ('") + p + "')");
    struct Case {
        const char* Text;
        Strings Rows;
    } cases[] = {
        // Without ALL the rows are distinct, also those of the left side alone.
        {"SELECT payee FROM txns WHERE payee = 'food' UNION SELECT payee FROM more WHERE payee = 'tax' ORDER BY 1",
         {"food", "tax"}},
        {"SELECT payee FROM txns WHERE payee = 'food' INTERSECT SELECT payee FROM more ORDER BY 1", {"food"}},
        {"SELECT payee FROM more EXCEPT SELECT payee FROM txns ORDER BY 1", {"tax"}},
        {"SELECT payee FROM more INTERSECT ALL SELECT payee FROM txns ORDER BY 1", {"food", "food", "rent"}},
        {"SELECT payee FROM more EXCEPT ALL SELECT payee FROM txns ORDER BY 1", {"food", "tax"}},
        {"SELECT payee FROM more UNION ALL SELECT payee FROM txns WHERE id = 1 ORDER BY 1",
         {"food", "food", "food", "rent", "rent", "tax"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Rows(c.Text), c.Rows);
    }
}

// Over no rows COUNT gives 0 and the other aggregates NULL. For the amounts 20 and 30 the mean is
// 25 and the squared deviations add up to 50; divided by N - 1 = 1, the root is 7.0711. Grouped by
// cleared, the false rows give 20 + 5 = 25 and the true rows add 537, so the running sum reaches
// 562.
TEST_F(SelectExecution, AggregatesOverEmptyAndDegenerateInput) {
    struct Case {
        const char* Text;
        Strings Rows;
    } cases[] = {
        {"SELECT COUNT(*), SUM(amount), MIN(amount), MAX(amount), AVG(amount) FROM txns WHERE id > 99",
         {"0|NULL|NULL|NULL|NULL"}},
        // Integer averages truncate; a single value deviates by 0; N - 1 divides.
        {"SELECT AVG(amount), STDDEV(amount) FROM txns WHERE id IN (2, 3)", {"25|7.0711"}},
        {"SELECT STDDEV(amount) FROM txns WHERE id = 1", {"0.0000"}},
        // Equal values: the one-pass variance may round below zero; never NaN.
        {"SELECT STDDEV(0.1 + 0.2 + amount * 0) FROM txns", {"0.0000"}},
        {"SELECT MAX(amount), MIN(payee) FROM txns", {"500|food"}},
        {"SELECT RUNSUM(amount) FROM txns", {"562"}},
        {"SELECT cleared, RUNSUM(amount) FROM txns GROUP BY cleared ORDER BY 1", {"0|25", "1|562"}},
        // A lone Boolean column or constant is a condition like any other.
        {"SELECT id FROM txns WHERE cleared ORDER BY 1", {"1", "3", "5"}},
        {"SELECT id FROM txns WHERE FALSE", {}},
        {"SELECT payee, SUM(amount) FROM txns GROUP BY payee HAVING SUM(amount) > 10 ORDER BY 1",
         {"food|50", "rent|500"}},
        // HAVING may use an aggregate that only an expression column computes.
        {"SELECT payee, SUM(amount) * 2 FROM txns GROUP BY payee HAVING SUM(amount) > 10 ORDER BY 1",
         {"food|100", "rent|1000"}},
        {"SELECT id, amount FROM txns ORDER BY amount DESC TOP 2", {"1|500", "3|30"}},
        {"SELECT DISTINCT payee FROM txns WHERE payee IS NOT NULL ORDER BY 1 TOP 2", {"food", "gift"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Rows(c.Text), c.Rows);
    }
}

// The register's balance: the beginning balance plus the running sum. The
// running sums are finished before the expressions over them, and HAVING
// leaves out groups before they are summed.
TEST_F(SelectExecution, RunningSumsComeBeforeTheirExpressionsAndCoverKeptGroupsOnly) {
    // Grouping by the unique id makes each row a group, so the running sum steps through 500, 520,
    // 550, 555 and 562 before 1500 is added to each.
    EXPECT_EQ(Rows("SELECT id, RUNSUM(amount) + 1500 FROM txns GROUP BY id ORDER BY id"),
              (Strings{"1|2000", "2|2020", "3|2050", "4|2055", "5|2062"}));
    // The sum runs in the order of the result, not of the table: with ids descending it starts at
    // transaction 5 and goes 7, 12, 42, 62, 562.
    EXPECT_EQ(Rows("SELECT id, RUNSUM(amount) * 2, RUNSUM(amount) FROM txns GROUP BY id ORDER BY id DESC"),
              (Strings{"5|14|7", "4|24|12", "3|84|42", "2|124|62", "1|1124|562"}));
    // The NULL group with 5 and the gift group with 7 fail the HAVING condition. If they still
    // took part in the running sum, food would show 55 instead of 50.
    EXPECT_EQ(Rows("SELECT payee, SUM(amount), RUNSUM(amount) FROM txns GROUP BY payee HAVING SUM(amount) > 10 "
                   "ORDER BY 1"),
              (Strings{"food|50|50", "rent|500|550"}));
    // A group of NULLs counts none of them.
    EXPECT_EQ(Rows("SELECT account, COUNT(payee) FROM txns WHERE id IN (4, 5) GROUP BY account ORDER BY 1"),
              (Strings{"NULL|1", "2|0"}));
}

TEST_F(SelectExecution, LastAutoIncReadsTheNamedTablesCounterAtEachExecution) {
    Run("CREATE TABLE seq (n AUTOINC, v INTEGER)");
    Run("INSERT INTO seq (v) VALUES (1)");
    Run("INSERT INTO seq (v) VALUES (2)");
    // The statement is prepared once, before the third insert, so the 3 expected below can only
    // come from reading the counter at execution. Writing the name once as seq and once as Seq
    // shows that its case does not matter.
    auto handle = Prepare("SELECT LASTAUTOINC('seq'), IDENT_CURRENT('Seq') FROM accounts WHERE id = 1", false);
    TDataCursor* result = nullptr;
    std::string plan;
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorRows(*result), (Strings{"2|2"}));
    Run("INSERT INTO seq (v) VALUES (3)");
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    EXPECT_EQ(CursorRows(*result), (Strings{"3|3"}));
    // The function also works as a value in WHERE: the counter now stands at 3, which picks
    // account 3.
    EXPECT_EQ(Rows("SELECT id FROM accounts WHERE id = LASTAUTOINC('seq')"), (Strings{"3"}));
    // A table that does not exist is reported by Prepare already, before anything is executed.
    auto missing = FailureOf([&] { Prepare("SELECT LASTAUTOINC('nowhere') FROM accounts"); });
    ASSERT_TRUE(missing.has_value());
}

// A trailing "*" is a character in SQL, also where the condition becomes an
// index range or a filter of a live result; only LIKE matches prefixes.
TEST_F(SelectExecution, AStarInAComparedTextIsNoWildcard) {
    Run("CREATE INDEX ByPayee ON txns (payee)");
    // The new row's payee is the three characters fo*, so an equality that took the star as a
    // wildcard would also find the food rows 2 and 3.
    Run("INSERT INTO txns VALUES (6, 3, 'fo*', 1, FALSE)");
    // Both kinds of result are asked for, as the condition can take a different path in each and
    // the rows have to be the same.
    for (bool live : {false, true}) {
        SCOPED_TRACE(live);
        EXPECT_EQ(Rows("SELECT id FROM txns WHERE payee = 'fo*'", live), (Strings{"6"}));
        EXPECT_EQ(Rows("SELECT id FROM txns WHERE payee = 'f*'", live), (Strings{}));
        // Transaction 4 is among the expected rows although its payee is NULL: in this dialect <>
        // holds for a NULL field.
        EXPECT_EQ(Rows("SELECT id FROM txns WHERE payee <> 'fo*' ORDER BY id", live),
                  (Strings{"1", "2", "3", "4", "5"}));
        // LIKE with fo% finds both food rows and also the row whose third character really is a
        // star.
        EXPECT_EQ(Rows("SELECT id FROM txns WHERE payee LIKE 'fo%' ORDER BY id", live), (Strings{"2", "3", "6"}));
    }
}

TEST_F(SelectExecution, IntegerSumsAccumulateInSixtyFourBitsAndRaiseInsteadOfWrapping) {
    Run("CREATE TABLE big (v INTEGER, w LARGEINT)");
    Run("INSERT INTO big VALUES (2147483647, 9223372036854775807)");
    Run("INSERT INTO big VALUES (2147483647, 1)");
    // The two values add up to 4294967294, twice the largest 32-bit integer. The average divides
    // this wide sum and fits the column's range again.
    EXPECT_EQ(Rows("SELECT SUM(v), AVG(v) FROM big"), (Strings{"4294967294|2147483647"}));
    // The first w is the largest signed 64-bit value, so adding 1 leaves no room even in the wide
    // accumulator. The statement has to fail here and not give a negative sum.
    auto failure = FailureOf([&] { Rows("SELECT SUM(w) FROM big"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11950);
}

TEST_F(SelectExecution, ACannedResultIsEditedInMemoryOnly) {
    // The register's running balance: a canned result in date order whose
    // balance column is written row by row; the base table never changes.
    auto handle = Prepare("SELECT id, amount, amount AS balance FROM txns ORDER BY id", false);
    TDataCursor* result = nullptr;
    std::string plan;
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(handle->IsLiveResult());
    std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
    int32_t balance = 0;
    result->SetToBegin();
    // The rows are changed during the walk. That works because the result is ordered by id and
    // only balance is written, so no row moves to another place ahead of or behind the cursor.
    while (result->GetNextRecord(record.data()) == 0) {
        int32_t amount = 0;
        bool blank = true;
        result->GetField(2, record.data(), reinterpret_cast<uint8_t*>(&amount), blank);
        balance += amount;
        // The row is read again with the flag set before it is changed, and ModifyRecord gets
        // UnlockIt in return; the two calls belong together.
        result->GetCurrentRecord(record.data(), true);
        result->PutField(3, record.data(), reinterpret_cast<const uint8_t*>(&balance));
        result->ModifyRecord(record.data(), {.UnlockIt = true});
    }
    EXPECT_EQ(CursorRows(*result), (Strings{"1|500|500", "2|20|520", "3|30|550", "4|5|555", "5|7|562"}));
    // The sum still being 562 shows that the written balances, which add up to 2687, did not reach
    // the base table.
    EXPECT_EQ(Rows("SELECT SUM(amount) FROM txns"), (Strings{"562"}));
}

// A result of many index pages: its trees are written after its rows, on the
// first execution and on a later one that empties the result first. The
// primary index gives the ORDER BY (ties in table order), the grouping index
// every group; an edit through the result finds its row again by its keys.
TEST_F(SelectExecution, ALargeResultIsOrderedAndIndexedOnEveryExecution) {
    // Rows that tie on both sort columns are needed to test the table's order. 13 and 97 have no
    // common factor, so a pair of grp and amount comes back after 13 * 97 = 1261 ids: ids 1 and
    // 1262 both have grp 7 and amount 31, and id 1 has to come first.
    Run("CREATE TABLE many (id INTEGER, grp INTEGER, amount INTEGER, PRIMARY KEY (id))");
    Run("START TRANSACTION");
    const int count = 3000;
    std::vector<std::tuple<int, int, int>> expected;  // grp, amount, id
    for (int i = 1; i <= count; ++i) {
        const int grp = (i * 7) % 13, amount = (i * 31) % 97;
        expected.emplace_back(grp, amount, i);
        Run("INSERT INTO many VALUES (" + std::to_string(i) + ", " + std::to_string(grp) + ", " +
            std::to_string(amount) + ")");
    }
    Run("COMMIT");
    // grp descending, then amount, then the table's order (its primary key).
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        // Only grp is compared the other way round for DESC; amount and id stay ascending, so the
        // id settles a tie.
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
        return std::make_pair(std::get<1>(a), std::get<2>(a)) < std::make_pair(std::get<1>(b), std::get<2>(b));
    });
    Strings ordered;
    for (const auto& [grp, amount, id] : expected)
        ordered.push_back(std::to_string(id) + "|" + std::to_string(grp) + "|" + std::to_string(amount));

    auto sorted = Prepare("SELECT id, grp, amount FROM many ORDER BY grp DESC, amount", false);
    auto grouped = Prepare("SELECT grp, COUNT(*) AS n, SUM(amount) AS total FROM many GROUP BY grp", false);
    // The map keeps its groups in ascending order, which is the order expected from the grouped
    // result although that statement has no ORDER BY.
    std::map<int, std::pair<int, int>> totals;
    for (const auto& [grp, amount, id] : expected) {
        ++totals[grp].first;
        totals[grp].second += amount;
    }
    // Both handles live outside the loop, so the second pass executes them again over results that
    // are already filled.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TDataCursor* result = nullptr;
        std::string plan;
        sorted->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->RecordCount(), count);
        // This compares the complete order with the sorted vector, so a tie written in the wrong
        // order fails as well as a missing or doubled row.
        EXPECT_EQ(CursorRows(*result), ordered);
        // Walked backwards through the same tree.
        std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
        // Counting back from the end checks the links between the index pages in the other
        // direction; the row contents were compared already.
        int backwards = 0;
        result->SetToEnd();
        while (result->GetPriorRecord(record.data()) == 0) ++backwards;
        EXPECT_EQ(backwards, count);

        grouped->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        ASSERT_NE(result, nullptr);
        Strings groups;
        for (const auto& [grp, t] : totals)
            groups.push_back(std::to_string(grp) + "|" + std::to_string(t.first) + "|" + std::to_string(t.second));
        EXPECT_EQ(CursorRows(*result), groups);
        // The same rows are read through the second index and must come out in the same order;
        // position 0 is chosen again before the handle's next run.
        result->SetIndexPos(1);  // the grouping index
        EXPECT_EQ(CursorRows(*result), groups);
        result->SetIndexPos(0);
    }
    // An edit of a sorted row moves it to its new place in the written tree.
    TDataCursor* result = nullptr;
    std::string plan;
    // A third run gives a result without edits, whose first row is the one changed below.
    sorted->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    // The groups run from 0 to 12, so in a descending order -1 belongs behind the last of them.
    const int32_t last = -1;
    // Here the field written is part of the sort key, unlike a plain data column, so the
    // modification has to take the old key out of the tree and put in the new one.
    result->GetCurrentRecord(record.data(), true);
    result->PutField(2, record.data(), reinterpret_cast<const uint8_t*>(&last));
    result->ModifyRecord(record.data(), {.UnlockIt = true});
    // The expected order is the old one without its first row, which is added again at the end
    // with the new grp. That row is 388|12|0, since 388 is the lowest id with grp 12 and amount 0,
    // and it becomes 388|-1|0. The id is cut off before the first bar and the amount taken after
    // the last.
    Strings moved(ordered.begin() + 1, ordered.end());
    moved.push_back(ordered.front().substr(0, ordered.front().find('|')) + "|-1|" +
                    ordered.front().substr(ordered.front().rfind('|') + 1));
    EXPECT_EQ(CursorRows(*result), moved);
}

TEST_F(SelectExecution, ALiveResultIsTheTableCursorRestrictedByTheWhereFilters) {
    auto handle = Prepare("SELECT id, amount FROM txns WHERE amount > 10", true);
    ASSERT_TRUE(handle->IsLiveResult());
    TDataCursor* result = nullptr;
    std::string plan;
    // The sixth argument asks for the plan; runs in these tests that pass false do not look at the
    // text.
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorRows(*result).size(), 3u);
    // For a live result the count of affected rows is that of the rows the filters let through, 3
    // of the table's 5.
    EXPECT_EQ(handle->RowsAffected(), 3);
    EXPECT_NE(plan.find("Result set will be live"), std::string::npos) << plan;
    EXPECT_NE(plan.find("WHERE Clause Execution"), std::string::npos) << plan;
    EXPECT_NE(plan.find(">>>>> 3 rows affected in "), std::string::npos) << plan;
    // A second run starts again from the table, not from the filtered rows.
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    EXPECT_EQ(CursorRows(*result).size(), 3u);
}

TEST_F(SelectExecution, ThePlanNamesTheTablesTheFiltersAndTheRowCount) {
    // With this index on amount, the two conditions on txns differ in the plan: the one on the
    // value of UPPER(t.payee) has to be listed as UN-OPTIMIZED.
    Run("CREATE INDEX ByAmount ON txns (amount)");
    auto handle = Prepare("SELECT t.id, a.name FROM txns t INNER JOIN accounts a ON a.id = t.account "
                          "WHERE t.amount >= 20 AND UPPER(t.payee) = 'FOOD'", false);
    TDataCursor* result = nullptr;
    std::string plan;
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
    ASSERT_NE(result, nullptr);
    // Only transactions 2 and 3 have an amount of at least 20 and the payee food; they belong to
    // bank and card.
    EXPECT_EQ(CursorRows(*result), (Strings{"2|bank", "3|card"}));
    // Undoes the wrapping so that a searched phrase may cross a line end. A line break is dropped
    // when text stands on both sides of it; in a blank line one break follows another, and both
    // are kept. The extra step skips the line feed, and the loop's own step moves past it.
    std::string joined;
    for (size_t at = 0; at < plan.size(); ++at)
        if (plan.compare(at, 2, "\r\n") == 0 && at + 2 < plan.size() && plan[at + 2] != '\r' && at > 0 &&
            plan[at - 1] != '\n')
            ++at;  // a wrapped line joins its continuation
        else
            joined += plan[at];
    // The plan names txns as the driver although it has 5 rows to the 3 of accounts; its own
    // conditions, applied before the join, leave only 2 of them.
    for (const char* text : {"SQL statement (Executed with ", "Tables Involved", "txns (t) table opened shared, has 5 rows",
                             "Result set will be canned", "WHERE Clause Execution",
                             "and will be applied to the txns table (t) before any joins",
                             "is UN-OPTIMIZED and will be applied to each candidate row in the txns table (t)",
                             "The driver table is the txns table (t)", "Join Execution",
                             ">>>>> 2 rows affected in "})
        EXPECT_NE(joined.find(text), std::string::npos) << text << "\n" << plan;
    // Lines wrap at 80 characters.
    size_t start = 0;
    // The limit is checked on the text as it was returned, not on the joined copy, where the
    // breaks are gone.
    while (start < plan.size()) {
        size_t end = plan.find("\r\n", start);
        if (end == std::string::npos) end = plan.size();
        EXPECT_LE(end - start, 80u) << plan.substr(start, end - start);
        start = end + 2;
    }
}

// The plan of a statement, split into its printed lines.
Strings PlanLines(TSqlQueryStatement& handle) {
    TDataCursor* result = nullptr;
    std::string plan;
    handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
    Strings lines;
    size_t start = 0;
    while (start <= plan.size()) {
        size_t end = plan.find("\r\n", start);
        if (end == std::string::npos) end = plan.size();
        lines.push_back(plan.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Compares whole lines, trailing blanks included, unlike a search for a part of the plan.
bool HasLine(const Strings& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_F(SelectExecution, PlanLinesWrapAtEightyCountedFromEachLineBreakOfTheirEntry) {
    // The join text is one entry with line breaks in it: each of its lines
    // fills up to 80 characters before it wraps.
    auto handle = Prepare("SELECT t.id, a.name FROM txns t INNER JOIN accounts a ON a.id = t.account NOJOINOPTIMIZE",
                          false);
    const Strings lines = PlanLines(*handle);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_TRUE(HasLine(lines, "The driver table is the txns table (t)"));
    // The line has 75 characters with its trailing blank; the word expression: would bring it to
    // 86, so it moves to the next line. Had the count started at the beginning of the entry
    // instead of at its last line break, the wrap would come earlier.
    EXPECT_TRUE(HasLine(lines, "The txns table (t) is joined to the accounts table (a) with the INNER JOIN "));
    EXPECT_TRUE(HasLine(lines, "expression:"));
}

// The cases run one after another on the same tables, so their order matters. The UPDATE keeps the
// row count and the two DELETE conditions match no row, which leaves 5 transactions and 3 accounts
// for the lines expected here. The INSERT adds an account and stands last.
TEST_F(SelectExecution, ChangingStatementsNameTheirTablesInThePlan) {
    struct Case {
        const char* Text;
        const char* TableLine;
    } cases[] = {
        {"UPDATE txns SET amount = amount + 1 WHERE id = 2", "txns (txns) table opened shared, has 5 rows"},
        {"DELETE FROM txns t WHERE t.amount < 0", "txns (t) table opened shared, has 5 rows"},
        {"DELETE FROM txns INNER JOIN accounts a ON a.id = txns.account WHERE a.id = 9",
         "accounts (a) table opened shared, has 3 rows"},
        {"INSERT INTO accounts SELECT id + 10, payee FROM txns WHERE id = 1",
         "accounts (accounts) table opened shared, has 3 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        auto handle = Prepare(c.Text, false);
        const Strings lines = PlanLines(*handle);
        // The statement's own section comes last, after an INSERT's sub-select.
        const auto tables = std::find(lines.rbegin(), lines.rend(), "Tables Involved");
        ASSERT_NE(tables, lines.rend());
        EXPECT_NE(std::find(lines.rbegin(), tables, c.TableLine), tables);
        // The section of a changing statement makes no result set; this heading may appear only
        // above it, for the sub-select.
        EXPECT_EQ(std::find(lines.rbegin(), tables, "Result Set Generation"), tables);
    }
}

// In the first case transaction 5 has amount 7 and so pairs with all three accounts, while the
// others pair only with their own. In the second its NULL account makes the equality false and the
// NOT true, so it again pairs with all three. In the last, amounts 20 and 5 pass, and transaction
// 5 drops out because its NULL account matches none.
TEST_F(SelectExecution, OnlyAComparisonBetweenTwoTablesJoinsThemOtherConditionsScanTheCombinedRows) {
    struct Case {
        const char* Where;
        Strings Rows;
        const char* Join;  // how the plan joins txns to accounts
        bool Scanned;      // the condition is in the Scan Expression section
    } cases[] = {
        {"a.id = t.account OR t.amount = 7", {"1|1", "2|1", "3|2", "4|2", "5|1", "5|2", "5|3"}, "with a CARTESIAN JOIN",
         true},
        {"NOT (a.id = t.account)", {"1|2", "1|3", "2|2", "2|3", "3|1", "3|3", "4|1", "4|3", "5|1", "5|2", "5|3"},
         "with a CARTESIAN JOIN", true},
        {"a.id + t.id = 3", {"1|2", "2|1"}, "with a CARTESIAN JOIN", true},
        {"a.id = t.account AND t.amount < 25", {"2|1", "4|2"}, "with the INNER JOIN expression:", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Where);
        // NOJOINOPTIMIZE keeps txns as the driver, so the join line reads from txns to accounts in
        // each case.
        auto handle = Prepare(std::string("SELECT t.id, a.id FROM txns t, accounts a WHERE ") + c.Where +
                                  " ORDER BY 1, 2 NOJOINOPTIMIZE",
                              false);
        TDataCursor* result = nullptr;
        std::string plan;
        handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(CursorRows(*result), c.Rows);
        // All line breaks are removed here, blank lines too, since only single phrases are
        // searched for and no structure is needed.
        std::string joined;  // wrapped lines joined again
        for (char ch : plan)
            if (ch != '\r' && ch != '\n') joined += ch;
        EXPECT_NE(joined.find(std::string("The txns table (t) is joined to the accounts table (a) ") + c.Join),
                  std::string::npos)
            << plan;
        const size_t scan = joined.find("Scan Expression Execution");
        // The section has to be there exactly when the condition was left for the combined rows; a
        // condition used up by the join or by a table's filter must not be checked a second time.
        EXPECT_EQ(scan != std::string::npos, c.Scanned) << plan;
        if (scan != std::string::npos) {
            // The search starts at the section's heading, so the same words in an earlier part of
            // the plan do not count.
            EXPECT_NE(joined.find("is UN-OPTIMIZED and will be applied to each candidate row in the result set", scan),
                      std::string::npos)
                << plan;
        }
    }
}

// Notes each percentage in the vector passed as client data and asks for the stop through the
// abort reference; the return value is true even then.
bool AbortAtForty(void* clientData, uint16_t percent, bool& abort) {
    static_cast<std::vector<uint16_t>*>(clientData)->push_back(percent);
    abort = percent >= 40;
    return true;
}

TEST_F(SelectExecution, AnAbortThroughTheProgressCallbackKeepsTheRowsMadeSoFar) {
    auto handle = Prepare("SELECT id FROM txns WHERE amount > 0 ORDER BY id", false);
    std::vector<uint16_t> reports;
    handle->SetAbortProgressCallback(&reports, AbortAtForty);
    TDataCursor* result = nullptr;
    // An aborted query returns false but still hands over its cursor, which is why the result is
    // read after the failure.
    ASSERT_FALSE(handle->DataQuery()->ExecuteQuery(result));
    ASSERT_NE(result, nullptr);
    // Each of the five rows is 20 percent of the work. The report of 40 stops the run before the
    // second row is added, so only the first is kept.
    EXPECT_EQ(CursorRows(*result), (Strings{"1"}));
    ASSERT_FALSE(reports.empty());
    // The last report is the one that asked for the abort: the callback is not called again after
    // it.
    EXPECT_EQ(reports.back(), 40);
    // Without the callback the same statement runs to its end.
    handle->SetAbortProgressCallback(nullptr, nullptr);
    EXPECT_TRUE(handle->DataQuery()->ExecuteQuery(result));
    EXPECT_EQ(CursorRows(*result).size(), 5u);
}

// Collects the percentages and leaves the abort flag as the caller set it, so a run goes to its
// end.
bool NeverAbort(void* clientData, uint16_t percent, bool&) {
    static_cast<std::vector<uint16_t>*>(clientData)->push_back(percent);
    return true;
}

// Reports are a step apart from the start: the first is never 0.
TEST_F(SelectExecution, ProgressRisesByStepsFromTheFirstReportToTheEnd) {
    // With 250 rows there are more rows than percentages, so reporting at each row would repeat
    // values; the checks below do not allow that.
    Run("CREATE TABLE many (n INTEGER)");
    for (int i = 0; i < 250; ++i) Run("INSERT INTO many VALUES (" + std::to_string(i) + ")");
    // The second text uses the rows of many to insert into txns. Its ids run from 10 to 259 and do
    // not collide with the keys 1 to 5 that are there already.
    const char* texts[] = {"SELECT n FROM many WHERE n >= 0 ORDER BY n DESC",
                           "INSERT INTO txns SELECT n + 10, 1, 'x', n, FALSE FROM many"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto handle = Prepare(text, false);
        std::vector<uint16_t> reports;
        handle->SetAbortProgressCallback(&reports, NeverAbort);
        TDataCursor* result = nullptr;
        EXPECT_TRUE(handle->DataQuery()->ExecuteQuery(result));
        ASSERT_FALSE(reports.empty());
        // The step is taken from the handle and is at least 1, so a setting of 0 still demands a
        // first report above 0.
        const int step = std::max<int>(handle->ProgressPercent(), 1);
        EXPECT_GE(reports.front(), step);
        EXPECT_EQ(reports.back(), 100);
        // Sorted order allows equal neighbours, so the two checks together demand strictly rising
        // values.
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end());
    }
}

// Saving needs a result to save: before the first execution it fails, and after it both a live and
// a canned result can be written to a table.
TEST_F(SelectExecution, AResultIsSavedAsATableOfItsOwn) {
    for (bool live : {false, true}) {
        SCOPED_TRACE(live);
        auto handle = Prepare("SELECT id, payee FROM txns WHERE amount > 10", live);
        auto early = FailureOf([&] { handle->SaveResultToTable("", "saved", false); });
        ASSERT_TRUE(early.has_value());
        EXPECT_EQ(early->Code, 11950);
        TDataCursor* result = nullptr;
        std::string plan;
        handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        EXPECT_EQ(handle->IsLiveResult(), live);
        std::vector<uint16_t> reports;
        // A lambda without captures converts to the plain function pointer that a callback needs;
        // the vector therefore travels as client data.
        handle->SetProgressCallback(&reports, [](void* clientData, uint16_t percent) {
            static_cast<std::vector<uint16_t>*>(clientData)->push_back(percent);
            return true;
        });
        handle->SaveResultToTable("", "saved", true);
        EXPECT_FALSE(reports.empty());
        // The saved table is read with a statement of its own, which shows that it exists apart
        // from the result.
        EXPECT_EQ(Rows("SELECT id, payee FROM saved ORDER BY id"), (Strings{"1|rent", "2|food", "3|food"}));
        // The handle is released before the table is dropped. The drop in turn lets the second
        // pass create saved again.
        handle.reset();
        Run("DROP TABLE saved");
    }
}

// In a right outer join the left table can be missing from a row, which leaves no record to
// delete; the statement is therefore refused when it is prepared. The same join is allowed in a
// SELECT, where cash appears without a transaction and transaction 5, having no account, drops
// out.
TEST_F(SelectExecution, AChangedTableCannotBeTheTargetOfARightOuterJoin) {
    auto failure = PrepareFailure("DELETE FROM txns RIGHT OUTER JOIN accounts a ON a.id = txns.account");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11949);
    EXPECT_NE(failure->Message.find("txns table cannot be the target of a RIGHT OUTER JOIN"), std::string::npos)
        << failure->Message;
    EXPECT_EQ(Rows("SELECT t.id, a.name FROM txns t RIGHT OUTER JOIN accounts a ON a.id = t.account ORDER BY 2, 1"),
              (Strings{"1|bank", "2|bank", "3|card", "4|card", "NULL|cash"}));
}

TEST_F(SelectExecution, MemoColumnsTakeTextsWithoutTheirZeroAndListJoinsTexts) {
    Run("CREATE TABLE notes (id INTEGER, body MEMO, PRIMARY KEY (id))");
    Run("INSERT INTO notes VALUES (1, 'first note')");
    Run("INSERT INTO notes VALUES (2, NULL)");
    // The memo starts as an empty text and is then given a value, while row 1 goes the other way
    // from a text to NULL.
    Run("INSERT INTO notes VALUES (3, '')");
    Run("UPDATE notes SET body = 'changed' WHERE id = 3");
    EXPECT_EQ(Rows("SELECT id, body FROM notes ORDER BY id"), (Strings{"1|first note", "2|NULL", "3|changed"}));
    Run("UPDATE notes SET body = NULL WHERE id = 1");
    EXPECT_EQ(Rows("SELECT id, body FROM notes WHERE id = 1"), (Strings{"1|NULL"}));
    // LIST leaves out NULLs: the uncleared transactions 2 and 4 give just food, with no comma for
    // the missing payee.
    EXPECT_EQ(Rows("SELECT cleared, LIST(payee) FROM txns GROUP BY cleared ORDER BY 1"),
              (Strings{"0|food", "1|rent,food,gift"}));
}

TEST_F(SelectExecution, EachGroupKeepsItsOwnAccumulatorsOverManyGroups) {
    // Thirteen groups of five aggregates each, plus a group of nothing but
    // NULLs: every group's values come out as its own rows give them.
    Run("CREATE TABLE spread (id INTEGER, g INTEGER, v INTEGER, name VARCHAR(8), PRIMARY KEY (id))");
    // Group 5 holds ids 5, 18, 31, 44 and 57. With v = n * 3 its sum is 155 * 3 = 465 and its
    // maximum 171, and its line is 5|5|465|n05|171|n05,n18,n31,n44,n57.
    std::map<int, std::vector<int>> groups;
    for (int n = 1; n <= 60; ++n) {
        // The leading zero makes the order of the texts agree with that of the numbers, so
        // MIN(name) belongs to the smallest id; without it n18 would sort before n5.
        const std::string name = (n < 10 ? "n0" : "n") + std::to_string(n);
        Run("INSERT INTO spread VALUES (" + std::to_string(n) + ", " + std::to_string(n % 13) + ", " +
            std::to_string(n * 3) + ", '" + name + "')");
        groups[n % 13].push_back(n);
    }
    // The row itself counts for COUNT(*), but the aggregates over its NULL columns give NULL, so
    // the line is 99|1|NULL|NULL|NULL|NULL.
    Run("INSERT INTO spread VALUES (100, 99, NULL, NULL)");
    Strings expected;
    for (const auto& [g, ids] : groups) {
        std::string list;
        for (int n : ids) list += (list.empty() ? "" : ",") + std::string(n < 10 ? "n0" : "n") + std::to_string(n);
        int sum = 0;
        for (int n : ids) sum += n * 3;
        // The ids were added in rising order, so the first and the last are the minimum and the
        // maximum of the group.
        const int first = ids.front(), last = ids.back();
        expected.push_back(std::to_string(g) + "|" + std::to_string(ids.size()) + "|" + std::to_string(sum) + "|" +
                           (first < 10 ? "n0" : "n") + std::to_string(first) + "|" + std::to_string(last * 3) + "|" +
                           list);
    }
    expected.push_back("99|1|NULL|NULL|NULL|NULL");
    EXPECT_EQ(Rows("SELECT g, COUNT(*), SUM(v), MIN(name), MAX(v), LIST(name) FROM spread GROUP BY g ORDER BY 1"),
              expected);
}

TEST_F(SelectExecution, ADriverTableOfManyRowsReadAgainAsTheWalkGoesGivesTheSameRows) {
    // About 33 MB of rows: more than the walk keeps whole, so the driving
    // table is read record by record as the walk goes.
    Run("CREATE TABLE wide (n INTEGER, g INTEGER, pad VARCHAR(500), pad2 VARCHAR(500), PRIMARY KEY (n))");
    Run("INSERT INTO wide VALUES (0, 0, 'x', 'y')");
    // The rows that doubling step k adds (n from 2^k up) are in group (k + 1) % 7.
    int count = 1, step = 1;
    for (; count < 32768; count *= 2, ++step)
        Run("INSERT INTO wide SELECT n + " + std::to_string(count) + ", " + std::to_string(step % 7) +
            ", pad, pad2 FROM wide");
    // Computes the group from n alone. Halving counts the power k of two at or below n: n = 5
    // gives k = 2 and group 3, the step that added ids 4 to 7. Zero has to be handled apart, as it
    // was inserted by hand with group 0 and would otherwise come out as group 1.
    auto group = [](int n) {
        int k = 0;
        while (n > 1) n /= 2, ++k;
        return n == 0 ? 0 : (k + 1) % 7;
    };
    // The list is indexed by the group; only groups 1 to 3 have an account of that id, so the
    // others appear with NULL through the outer join.
    const char* names[] = {"NULL", "bank", "card", "cash", "NULL", "NULL", "NULL"};
    Strings expected;
    for (int g = 0; g < 7; ++g) {
        int64_t rows = 0, sum = 0;
        // Starting at 7 mirrors the WHERE condition. Group 3 then keeps only n = 7 from ids 4 to
        // 7, plus 512 to 1023, which makes 3|cash|513|392967.
        for (int n = 7; n < count; ++n)
            if (group(n) == g) ++rows, sum += n;
        expected.push_back(std::to_string(g) + "|" + names[g] + "|" + std::to_string(rows) + "|" + std::to_string(sum));
    }
    EXPECT_EQ(Rows("SELECT w.g, a.name, COUNT(*), SUM(w.n) FROM wide w LEFT OUTER JOIN accounts a ON a.id = w.g "
                   "WHERE w.n >= 7 GROUP BY w.g, a.name ORDER BY 1"),
              expected);
    // An abort part way keeps the rows made so far.
    auto handle = Prepare("SELECT w.n FROM wide w LEFT OUTER JOIN accounts a ON a.id = w.g WHERE w.n >= 0", false);
    std::vector<uint16_t> reports;
    handle->SetAbortProgressCallback(&reports, AbortAtForty);
    TDataCursor* result = nullptr;
    ASSERT_FALSE(handle->DataQuery()->ExecuteQuery(result));
    ASSERT_NE(result, nullptr);
    const size_t kept = CursorRows(*result).size();
    // Each driving row gives exactly one result row, so a stop at 40 percent leaves about 13100 of
    // the 32768. The bounds of a quarter and a half allow for reports that do not fall exactly on
    // a row.
    EXPECT_GT(kept, size_t(count) / 4);
    EXPECT_LT(kept, size_t(count) / 2);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 40);
}

TEST_F(SelectExecution, SelectIntoWritesItsResultUnderTheTargetsName) {
    // The second run below selects one column where this one selects two, so the target is
    // replaced with its structure and not just emptied. Transactions 4 and 5, with amounts 5 and
    // 7, are then its only rows.
    Run("SELECT id, payee INTO big FROM txns WHERE amount > 10 ORDER BY id");
    EXPECT_EQ(Rows("SELECT id, payee FROM big ORDER BY id"), (Strings{"1|rent", "2|food", "3|food"}));
    // An existing target is replaced by the new result.
    Run("SELECT id INTO big FROM txns WHERE amount < 10");
    EXPECT_EQ(Rows("SELECT id FROM big ORDER BY id"), (Strings{"4", "5"}));
}

TEST_F(SelectExecution, InnerJoinsAreDrivenByTheSmallestTableUnlessNoJoinOptimizeIsGiven) {
    const std::string text = "SELECT t.id, a.name FROM txns t INNER JOIN accounts a ON a.id = t.account ORDER BY 1";
    // The rows are the same in both passes, because ORDER BY fixes their order whichever table
    // drives; the difference shows only in the plan.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        auto handle = Prepare(text + (keep ? " NOJOINOPTIMIZE" : ""), false);
        TDataCursor* result = nullptr;
        std::string plan;
        handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
        EXPECT_EQ(CursorRows(*result), (Strings{"1|bank", "2|bank", "3|card", "4|card"}));
        // Both sides are booleans: the heading must be present when the optimization is on and
        // absent when it is off. accounts with 3 rows then drives instead of txns with 5.
        EXPECT_EQ(plan.find("Optimized Join Ordering") != std::string::npos, !keep) << plan;
        EXPECT_EQ(plan.find("The driver table is the accounts table (a)") != std::string::npos, !keep) << plan;
        EXPECT_EQ(plan.find("have not been attempted to be optimized due to the inclusion") != std::string::npos, keep);
    }
}

// A missing match comes into being only through the join, so t.id IS NULL can be tested only on
// the combined row. It keeps cash, while t.amount > 25 keeps transactions 1 and 3 with 500 and 30.
TEST_F(SelectExecution, ConditionsOnAnOuterJoinsTargetAreCheckedOnEachCombinedRow) {
    auto handle = Prepare("SELECT a.name, t.id FROM accounts a LEFT OUTER JOIN txns t ON a.id = t.account "
                          "WHERE t.id IS NULL OR t.amount > 25 ORDER BY 1",
                          false);
    TDataCursor* result = nullptr;
    std::string plan;
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
    EXPECT_EQ(CursorRows(*result), (Strings{"bank|1", "card|3", "cash|NULL"}));
    std::string joined;
    for (char c : plan)
        if (c != '\r' && c != '\n') joined += c;
    // The plan has to give the reason why the condition was not applied to txns before the join.
    EXPECT_NE(joined.find("due to the txns table (t) being the target of an OUTER join"), std::string::npos) << plan;
    EXPECT_NE(joined.find("the LEFT OUTER JOIN expression:"), std::string::npos) << plan;
}

TEST_F(SelectExecution, ALiveResultShowsExactlyItsColumnsAsTheCannedResultDoes) {
    // The same statement, live and canned: the same columns, names and rows.
    const char* texts[] = {
        "SELECT id, payee AS who, amount FROM txns WHERE amount > 6 ORDER BY id",
        "SELECT payee, id FROM txns WHERE cleared",
        "SELECT id, amount * 2 + 1 AS calc, payee || '!' AS shout, amount AS amt FROM txns ORDER BY id",
        "SELECT id, UPPER(payee) FROM txns WHERE payee IS NULL OR id = 1",
        "SELECT * FROM txns WHERE id < 3",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto live = Prepare(text, true);
        // The check comes first because a request for a live result alone does not prove that one
        // is made; comparing two canned results would show nothing.
        ASSERT_TRUE(live->IsLiveResult());
        auto canned = Prepare(text, false);
        ASSERT_FALSE(canned->IsLiveResult());
        TDataCursor* liveResult = nullptr;
        TDataCursor* cannedResult = nullptr;
        std::string plan;
        live->ExecuteStatement(liveResult, 0, nullptr, nullptr, 0, false, plan);
        canned->ExecuteStatement(cannedResult, 0, nullptr, nullptr, 0, false, plan);
        ASSERT_TRUE(liveResult && cannedResult);
        // Equal counts are required before the loop, which uses one position for both cursors.
        ASSERT_EQ(liveResult->FieldCount(), cannedResult->FieldCount());
        for (uint16_t pos = 1; pos <= liveResult->FieldCount(); ++pos) {
            EXPECT_EQ(liveResult->FieldDefinition(pos).FieldName.Get(), cannedResult->FieldDefinition(pos).FieldName.Get());
            // The columns are numbered from 1 without gaps in the order of the SELECT list, also
            // when the table holds them in another order.
            EXPECT_EQ(liveResult->FieldDefinition(pos).FieldNum, pos);
        }
        EXPECT_EQ(CursorRows(*liveResult), CursorRows(*cannedResult));
    }
}

TEST_F(SelectExecution, AnEditThroughALiveResultChangesTheTableAndItsCalculatedColumns) {
    auto handle = Prepare("SELECT amount AS amt, amount * 2 AS twice, payee FROM txns WHERE amount > 10", true);
    ASSERT_TRUE(handle->IsLiveResult());
    TDataCursor* result = nullptr;
    std::string plan;
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->FieldCount(), 3);
    // The origin names the table's own field, although the column is called amt in the result.
    EXPECT_EQ(result->FieldDefinition(1).FieldOrigin.Get(), "txns.amount");
    EXPECT_TRUE(result->FieldDefinition(2).ExpressionField);
    EXPECT_EQ(CursorRows(*result), (Strings{"500|1000|rent", "20|40|food", "30|60|food"}));
    // The second row: its amount and payee change; the calculated column
    // takes no value of its own and follows the new amount.
    std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
    // The cursor stands before the first row after SetToBegin, so two reads bring it to the second
    // row, transaction 2.
    result->SetToBegin();
    result->GetNextRecord(record.data());
    result->GetNextRecord(record.data());
    result->GetCurrentRecord(record.data(), true);
    // Both amounts are written on purpose to different columns of one record: if the 7 were kept,
    // twice would show it instead of 25 * 2 = 50.
    const int32_t amount = 25, bogus = 7;
    result->PutField(1, record.data(), reinterpret_cast<const uint8_t*>(&amount));
    result->PutField(2, record.data(), reinterpret_cast<const uint8_t*>(&bogus));
    result->PutField(3, record.data(), reinterpret_cast<const uint8_t*>("fuel"));
    result->ModifyRecord(record.data(), {.UnlockIt = true, .RefreshFilter = true});
    EXPECT_EQ(CursorRows(*result), (Strings{"500|1000|rent", "25|50|fuel", "30|60|food"}));
    // The row is read from the table by its key; the account 1, which is not a column of the
    // result, has survived the edit.
    EXPECT_EQ(Rows("SELECT id, amount, payee, account FROM txns WHERE id = 2"), (Strings{"2|25|fuel|1"}));
    // An append through the result reaches the table with its keys.
    std::vector<uint8_t> fresh(size_t(result->RecordSize()), 0);
    // The new record supplies only amount and payee, as the other fields of txns are not in the
    // SELECT list.
    result->InitRecord(fresh.data());
    const int32_t more = 90;
    result->PutField(1, fresh.data(), reinterpret_cast<const uint8_t*>(&more));
    result->PutField(3, fresh.data(), reinterpret_cast<const uint8_t*>("bonus"));
    result->AppendRecord(fresh.data(), {.RefreshFilter = true, .SetRecordHash = true});
    EXPECT_EQ(Rows("SELECT payee, amount FROM txns WHERE amount = 90"), (Strings{"bonus|90"}));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM txns"), (Strings{"6"}));
    // The primary index holds 6 keys after the append, one for each row of the table, the row
    // added without an id included.
    result->SetIndexPos(0);
    EXPECT_EQ(result->VerifyIndexTree().Keys, 6);
}

// With 130 casts the last column would start at 64 + 130 * 502 + 237 = 65561, which is 25 past
// 65536. With 120 casts it starts at 60541. The canned form is refused with the same code as the
// live one.
TEST_F(SelectExecution, ALiveResultWhoseRecordWouldPassTheLargestSizeIsRefusedAndLeavesTheTableAlone) {
    // txns' record is 64 bytes: 130 casts of 502 bytes and a pad of 237 put
    // the last column 65536 bytes past the start of a field of the table.
    auto text = [](int casts) {
        std::string sql = "SELECT id, payee";
        for (int i = 0; i < casts; ++i) sql += ", CAST(payee AS VARCHAR(500)) AS w" + std::to_string(i);
        return sql + ", CAST(payee AS VARCHAR(235)) AS pad, id + 1000 AS z FROM txns";
    };
    for (bool live : {true, false}) {
        SCOPED_TRACE(live);
        auto failure = FailureOf([&] { Prepare(text(130), live); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Code, QUARRY_RECTOOBIG);
    }
    // One that fits is live and reads and writes the table's own bytes.
    auto handle = Prepare(text(120), true);
    ASSERT_TRUE(handle->IsLiveResult());
    TDataCursor* result = nullptr;
    std::string plan;
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    ASSERT_NE(result, nullptr);
    std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    // The first and the last column are read, so the calculated z = id + 1000 is checked at the
    // far end of the large record: 1 gives 1001.
    TExpToken id, z;
    sqlexec::LoadFieldToken(*result, 1, record.data(), id);
    sqlexec::LoadFieldToken(*result, result->FieldCount(), record.data(), z);
    EXPECT_EQ(ValueText(id) + "|" + ValueText(z), "1|1001");
    result->GetCurrentRecord(record.data(), true);
    result->PutField(2, record.data(), reinterpret_cast<const uint8_t*>("lease"));
    result->ModifyRecord(record.data(), {.UnlockIt = true, .RefreshFilter = true});
    // The handle goes before the table is read back and dropped, so that its cursor no longer has
    // the table open.
    handle.reset();
    EXPECT_EQ(Rows("SELECT id, payee, amount FROM txns WHERE id < 3"), (Strings{"1|lease|500", "2|food|20"}));
    // Nothing holds the table any more.
    Run("DROP TABLE txns");
}

// The value sought is the table's id, which three of the four cases do not select. In the third,
// transaction 4 is in the primary index but its amount of 5 fails the condition, so the search
// must not report it.
TEST_F(SelectExecution, LocateOnAnUnorderedLiveResultFindsTheRecordThroughTheTablesIndex) {
    struct Case {
        const char* Text;
        int32_t Id;
        std::string Row;  // empty: not found
    } cases[] = {
        {"SELECT * FROM txns", 3, "3|2|food|30|1"},
        {"SELECT payee, amount AS amt FROM txns WHERE amount > 10", 3, "food|30"},
        {"SELECT payee, amount AS amt FROM txns WHERE amount > 10", 4, ""},
        {"SELECT payee, amount * 2 AS twice FROM txns", 1, "rent|1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " id " + std::to_string(c.Id));
        auto handle = Prepare(c.Text, true);
        ASSERT_TRUE(handle->IsLiveResult());
        TDataCursor* result = nullptr;
        std::string plan;
        handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        ASSERT_NE(result, nullptr);
        std::vector<uint8_t> values(size_t(result->RecordSize()), 0), found(values.size(), 0);
        result->ClearRecord(values.data());
        // The id goes in by its physical field number in the table, since some of these results
        // have no column for it; the first PutField column there is payee.
        result->PutPhysicalField(1, values.data(), reinterpret_cast<const uint8_t*>(&c.Id));
        // Of the array only the first entry is used; the first argument of Locate says that one
        // field is given.
        std::array<uint16_t, 128> fields{};
        fields[0] = 1;
        const bool hit = result->Locate(1, fields, values.data(), false, 0, found.data());
        EXPECT_EQ(hit, !c.Row.empty());
        // Without a match there is no found record to compare, so the case ends here.
        if (!hit) continue;
        // The cursor stands on the record: its current record is the one found.
        std::vector<uint8_t> current(values.size(), 0);
        ASSERT_EQ(result->GetCurrentRecord(current.data()), 0);
        // The buffer filled by Locate and the record read from the cursor's position must show the
        // same row.
        for (const std::vector<uint8_t>* record : {&found, &current}) {
            std::string row;
            for (uint16_t pos = 1; pos <= result->FieldCount(); ++pos) {
                TExpToken token;
                sqlexec::LoadFieldToken(*result, result->FieldDefinition(pos).FieldNum, record->data(), token);
                row += (pos > 1 ? "|" : "") + ValueText(token);
            }
            EXPECT_EQ(row, c.Row);
        }
    }
}

TEST_F(SelectExecution, APlainColumnNamesItsSourceAsOriginLiveAndCannedAndAnExpressionNone) {
    struct Case {
        const char* Text;
        std::vector<std::string> Origins;  // per column; empty: none
        std::string FirstRow;
    } cases[] = {
        {"SELECT id, payee AS who, amount * 2 AS twice FROM txns ORDER BY id", {"txns.id", "txns.payee", ""},
         "1|rent|1000"},
        {"SELECT * FROM txns ORDER BY id",
         {"txns.id", "txns.account", "txns.payee", "txns.amount", "txns.cleared"},
         "1|1|rent|500|1"},
    };
    // The database origin is the folder, or in a server session its name.
    for (bool server : {false, true}) {
        // The mode belongs to the engine and not to a statement, so it is set before Prepare and
        // put back after the loops.
        instance.Engine().SetIsServer(server);
        const std::string database = server ? folder->Name() : folder->Directory();
        for (const Case& c : cases) {
            for (bool live : {true, false}) {
                SCOPED_TRACE(std::string(c.Text) + (server ? " server" : "") + (live ? " live" : " canned"));
                auto handle = Prepare(c.Text, live);
                ASSERT_EQ(handle->IsLiveResult(), live);
                TDataCursor* result = nullptr;
                std::string plan;
                handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
                ASSERT_NE(result, nullptr);
                ASSERT_EQ(result->FieldCount(), c.Origins.size());
                for (uint16_t pos = 1; pos <= result->FieldCount(); ++pos) {
                    const TFieldDefinition& f = result->FieldDefinition(pos);
                    // Fields count from 1 and the expected list from 0. An expression has neither
                    // a field origin nor a database origin.
                    const std::string& origin = c.Origins[pos - 1];
                    EXPECT_EQ(f.FieldOrigin.Get(), origin) << pos;
                    EXPECT_EQ(f.FieldDatabaseOrigin.Get(), origin.empty() ? "" : database) << pos;
                }
                EXPECT_EQ(CursorRows(*result).front(), c.FirstRow);
            }
        }
    }
    instance.Engine().SetIsServer(false);
}

// Plain columns of a canned result take their source fields' bytes as they
// are: the canned rows equal the live ones (the table's own records) and the
// rows of the same values passed through an expression, for every type, blank
// fields and empty or padded text included.
TEST_F(SelectExecution, CannedPlainColumnsCarryEveryTypeAsTheTableHoldsIt) {
    // The rows cover the edges of the types: a leap day and negative amounts in row 1, empty texts
    // in row 2, NULL in each column but the key in row 3, and in row 4 texts that fill their
    // declared lengths of 10 and 6 characters.
    Run("CREATE TABLE kinds (id INTEGER, s VARCHAR(10), f CHAR(6), b BOOLEAN, d DATE, m MONEY, x FLOAT, "
        "n SMALLINT, big LARGEINT, ts TIMESTAMP, PRIMARY KEY (id))");
    Run("INSERT INTO kinds VALUES (1, 'abc', 'ab', TRUE, '2024-02-29', -12.34, 1.5, -7, 9000000000, "
        "'2024-01-02 03:04:05')");
    // ValueText prints a negative zero as 0.0000, so the comparison does not depend on the sign of
    // this -0.0.
    Run("INSERT INTO kinds VALUES (2, '', '', FALSE, '1899-12-30', 0, -0.0, 0, -1, '2000-01-01 00:00:00')");
    Run("INSERT INTO kinds VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    Run("INSERT INTO kinds VALUES (4, 'ten chars!', 'six ch', TRUE, '9999-12-31', 99999999.99, 123456.789, "
        "32767, -9000000000000000000, '1900-01-01 23:59:59')");
    const std::string columns = "id, s, f, b, d, m, x, n, big, ts";
    // The live rows serve as the reference for the canned ones; the count is checked first,
    // because the slice of the first three further down relies on it.
    const Strings live = Rows("SELECT " + columns + " FROM kinds", true);
    ASSERT_EQ(live.size(), 4u);
    EXPECT_EQ(Rows("SELECT " + columns + " FROM kinds ORDER BY id"), live);
    EXPECT_EQ(Rows("SELECT " + columns + " FROM kinds WHERE id > 0 ORDER BY id"), live);
    // Through an expression: the general path of converting a value.
    EXPECT_EQ(Rows("SELECT id + 0, s, f, b, d, m, x, n, big, ts FROM kinds ORDER BY 1"), live);
    // From a joined table, where a row may have no match (blank fields).
    EXPECT_EQ(Rows("SELECT k.id, k.s, k.f, k.b, k.d, k.m, k.x, k.n, k.big, k.ts FROM accounts a INNER JOIN kinds k "
                   "ON k.id = a.id ORDER BY 1"),
              Strings(live.begin(), live.begin() + 3));
    // The two NULLs have different causes: account 1 matches row 3, whose text is NULL, while
    // account 3 looks for row 5, which does not exist. Account 2 finds row 4.
    EXPECT_EQ(Rows("SELECT a.id, k.s FROM accounts a LEFT OUTER JOIN kinds k ON k.id = a.id + 2 ORDER BY 1"),
              (Strings{"1|NULL", "2|ten chars!", "3|NULL"}));
}

// Many groups, a NULL group among them and keys that differ in one byte:
// every row lands in the group of its own value, as a plain count of the
// rows by value says.
TEST_F(SelectExecution, GroupsOfManyValuesMatchACountByValue) {
    // The codes repeat after 257 ids: ids 1, 258 and 515 all get c209, which gives c209|3|2322
    // from (1 + 258 + 515) * 3. The 54 multiples of 11 have no code and form the group
    // NULL|54|49005.
    Run("CREATE TABLE lines (id INTEGER, code CHAR(6), amount INTEGER)");
    std::map<std::string, std::pair<int, int64_t>> expected;
    for (int id = 1; id <= 600; ++id) {
        const bool blank = id % 11 == 0;
        const std::string code = "c" + std::to_string((id * 7919) % 257);
        Run("INSERT INTO lines VALUES (" + std::to_string(id) + ", " + (blank ? std::string("NULL") : "'" + code + "'") +
            ", " + std::to_string(id * 3) + ")");
        // The key NULL cannot meet a real code, since those begin with a small c.
        auto& group = expected[blank ? std::string("NULL") : code];
        ++group.first;
        group.second += id * 3;
    }
    std::vector<std::string> want;
    for (const auto& [code, group] : expected)
        want.push_back(code + "|" + std::to_string(group.first) + "|" + std::to_string(group.second));
    std::vector<std::string> got = Rows("SELECT code, COUNT(*), SUM(amount) FROM lines GROUP BY code");
    // The statement asks for no order, so both lists are sorted before they are compared. The
    // expected one needs it too: as whole lines c10| sorts before c1|, while the map has the bare
    // key c1 first.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

}  // namespace

}  // namespace quarry::sqltest

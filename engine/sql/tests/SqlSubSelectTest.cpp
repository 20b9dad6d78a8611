// IN and NOT IN sub-selects: the rows each outer value finds in the
// sub-select's result (live and canned sub-selects, indexed or not), the
// dialect's two-valued NULL rule, case-insensitive UPPER/LOWER pairs, values
// the sub-select's column cannot hold, and the plan section of the filter.
#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

using Strings = std::vector<std::string>;

class SubSelects : public TSqlExecutionTest {
protected:
    SubSelects() {
        // names: a secondary index (live sub-selects over it are indexed) and
        // a NULL; codes: no index, four characters at most.
        Run("CREATE TABLE names (id INTEGER, name VARCHAR(20), code VARCHAR(4), PRIMARY KEY (id))");
        Run("CREATE INDEX ByName ON names (name)");
        Run("INSERT INTO names VALUES (1, 'Bank', 'BANK')");
        Run("INSERT INTO names VALUES (2, 'card', 'card')");
        Run("INSERT INTO names VALUES (3, NULL, NULL)");
        Run("CREATE TABLE txns (id INTEGER, ref INTEGER, payee VARCHAR(20), rate FLOAT, PRIMARY KEY (id))");
        Run("INSERT INTO txns VALUES (1, 1, 'bank', 1.0)");
        Run("INSERT INTO txns VALUES (2, 2, 'card', 1.5)");
        Run("INSERT INTO txns VALUES (3, NULL, NULL, 3.0)");
        Run("INSERT INTO txns VALUES (4, 9, 'Bank', 2.0)");
        Run("INSERT INTO txns VALUES (5, 3, 'Banking', 9.0)");
    }

    // The ids of the statement's rows in order.
    Strings Ids(const std::string& where) { return Rows("SELECT id FROM txns WHERE " + where + " ORDER BY id"); }
};

TEST_F(SubSelects, EachOuterRowFindsItsOwnRows) {
    struct Case {
        const char* Where;
        Strings Ids;
    } cases[] = {
        // Live sub-selects (the names table's cursor), indexed and not.
        {"ref IN (SELECT id FROM names)", {"1", "2", "5"}},
        {"ref NOT IN (SELECT id FROM names)", {"3", "4"}},
        {"payee IN (SELECT name FROM names)", {"2", "3", "4"}},
        {"payee NOT IN (SELECT code FROM names)", {"1", "4", "5"}},
        {"ref IN (SELECT id FROM names WHERE name = 'card')", {"2"}},
        // Canned sub-selects (an expression column, DISTINCT).
        {"ref IN (SELECT id * 1 FROM names)", {"1", "2", "5"}},
        {"payee IN (SELECT DISTINCT name FROM names)", {"2", "3", "4"}},
        {"payee NOT IN (SELECT DISTINCT name FROM names)", {"1", "5"}},
        // Nothing in the sub-select: IN finds nothing, NOT IN keeps every row.
        {"ref IN (SELECT id FROM names WHERE id > 10)", {}},
        {"ref NOT IN (SELECT id FROM names WHERE id > 10)", {"1", "2", "3", "4", "5"}},
        {"payee NOT IN (SELECT DISTINCT name FROM names WHERE id > 10)", {"1", "2", "3", "4", "5"}},
        // A sub-select inside a sub-select.
        {"ref IN (SELECT id FROM names WHERE id IN (SELECT ref FROM txns WHERE rate > 1.2))", {"2", "5"}},
        // Combined with other conditions of the row.
        {"ref IN (SELECT id FROM names) AND payee NOT IN (SELECT name FROM names)", {"1", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Where);
        EXPECT_EQ(Ids(c.Where), c.Ids);
    }
}

TEST_F(SubSelects, NullsCompareTwoValued) {
    // NULL equals NULL: a NULL outer value is IN a sub-select that holds a
    // NULL and NOT IN one that holds none.
    struct Case {
        const char* Where;
        Strings Ids;
    } cases[] = {
        {"payee IN (SELECT name FROM names WHERE id = 3)", {"3"}},
        {"payee NOT IN (SELECT name FROM names WHERE id = 3)", {"1", "2", "4", "5"}},
        {"payee IN (SELECT DISTINCT name FROM names WHERE id = 3)", {"3"}},
        {"payee IN (SELECT name FROM names WHERE id < 3)", {"2", "4"}},
        {"payee NOT IN (SELECT name FROM names WHERE id < 3)", {"1", "3", "5"}},
        {"ref NOT IN (SELECT id * 1 FROM names)", {"3", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Where);
        EXPECT_EQ(Ids(c.Where), c.Ids);
    }
}

TEST_F(SubSelects, UpperAndLowerPairsCompareWithoutCase) {
    struct Case {
        const char* Where;
        Strings Ids;
    } cases[] = {
        {"payee IN (SELECT name FROM names WHERE id < 3)", {"2", "4"}},
        {"UPPER(payee) IN (SELECT UPPER(name) FROM names WHERE id < 3)", {"1", "2", "4"}},
        {"LOWER(payee) IN (SELECT LOWER(name) FROM names WHERE id < 3)", {"1", "2", "4"}},
        {"UPPER(payee) NOT IN (SELECT UPPER(name) FROM names WHERE id < 3)", {"3", "5"}},
        {"UPPER(payee) IN (SELECT UPPER(code) FROM names WHERE id < 3)", {"1", "2", "4"}},
        // Different functions keep their values apart.
        {"UPPER(payee) IN (SELECT LOWER(name) FROM names WHERE id < 3)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Where);
        EXPECT_EQ(Ids(c.Where), c.Ids);
    }
}

TEST_F(SubSelects, AValueTheColumnCannotHoldMatchesNothing) {
    // 1.5 is not the integer 1, and 'Banking' is not the four-character
    // 'BANK' cut short, whether the sub-select's column is indexed or not.
    Run("CREATE INDEX ByCode ON names (code)");
    struct Case {
        const char* Where;
        Strings Ids;
    } cases[] = {
        {"rate IN (SELECT id FROM names)", {"1", "3", "4"}},
        {"rate NOT IN (SELECT id FROM names)", {"2", "5"}},
        {"rate IN (SELECT id * 1 FROM names)", {"1", "3", "4"}},
        {"UPPER(payee) IN (SELECT code FROM names)", {"1", "3", "4"}},
        {"UPPER(payee) IN (SELECT DISTINCT code FROM names)", {"1", "3", "4"}},
        {"UPPER(payee) NOT IN (SELECT code FROM names)", {"2", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Where);
        EXPECT_EQ(Ids(c.Where), c.Ids);
    }
}

// The plan's lines, wrapped pieces joined again.
Strings PlanLines(const std::string& plan) {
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

// The lines of every Sub-Query Execution section, each up to the line
// before the next section's heading.
Strings SubQuerySections(const std::string& plan) {
    const Strings lines = PlanLines(plan);
    Strings found;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "Sub-Query Execution") continue;
        for (size_t k = i; k < lines.size() && k < i + 9; ++k) found.push_back(lines[k]);
    }
    return found;
}

TEST_F(SubSelects, ThePlanHasOneSectionPerSubSelectAndExecution) {
    auto handle = Prepare("SELECT id FROM txns WHERE ref IN (SELECT id FROM names) AND "
                          "UPPER(payee) NOT IN (SELECT DISTINCT code FROM names) ORDER BY id",
                          false);
    const Strings expected{
        "Sub-Query Execution",
        "-------------------",
        "",
        "The expression:",
        "",
        "ref IN SELECT id FROM names",
        "",
        "is OPTIMIZED and is estimated to cost 7 bytes per candidate row",
        "",
        "Sub-Query Execution",
        "-------------------",
        "",
        "The expression:",
        "",
        "UPPER(payee) NOT IN SELECT DISTINCT code FROM names",
        "",
        "is OPTIMIZED and is estimated to cost 14 bytes per candidate row",
        "",
    };
    TDataCursor* result = nullptr;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::string plan;
        handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(CursorRows(*result), (Strings{"2", "5"}));
        EXPECT_EQ(SubQuerySections(plan), expected) << plan;
        // The sections come while the rows are generated: after the outer
        // statement's own sections, before its footer.
        const size_t scan = plan.find("Scan Expression Execution");
        const size_t section = plan.find("Sub-Query Execution");
        const size_t footer = plan.find(">>>>> 2 rows affected in ");
        EXPECT_LT(scan, section);
        EXPECT_LT(section, footer);
    }
}

TEST_F(SubSelects, EachExecutionSeesTheSubSelectsCurrentRows) {
    for (const char* text : {"SELECT id FROM txns WHERE ref IN (SELECT id FROM names) ORDER BY id",
                             "SELECT id FROM txns WHERE ref IN (SELECT id * 1 FROM names) ORDER BY id"}) {
        SCOPED_TRACE(text);
        auto handle = Prepare(text, false);
        auto rows = [&] {
            TDataCursor* result = nullptr;
            std::string plan;
            handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
            return result ? CursorRows(*result) : Strings{};
        };
        EXPECT_EQ(rows(), (Strings{"1", "2", "5"}));
        Run("INSERT INTO names VALUES (9, 'nine', 'nine')");
        EXPECT_EQ(rows(), (Strings{"1", "2", "4", "5"}));
        Run("DELETE FROM names WHERE id = 9 OR id = 1");
        EXPECT_EQ(rows(), (Strings{"2", "5"}));
        Run("INSERT INTO names VALUES (1, 'Bank', 'BANK')");
    }
}

TEST_F(SubSelects, DataChangesUseTheSameTest) {
    EXPECT_EQ(Affected("UPDATE txns SET rate = 0 WHERE payee IN (SELECT UPPER(name) FROM names WHERE id < 3)"), 0);
    EXPECT_EQ(Affected("DELETE FROM txns WHERE UPPER(payee) IN (SELECT UPPER(name) FROM names WHERE id < 3)"), 3);
    EXPECT_EQ(Rows("SELECT id FROM txns ORDER BY id"), (Strings{"3", "5"}));
}

}  // namespace

}  // namespace quarry::sqltest

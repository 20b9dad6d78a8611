// SELECT execution over a small register: joins, grouping, aggregates, set
// operations and the dialect's own rules.
#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

class SelectExecution : public TSqlExecutionTest {
protected:
    SelectExecution() {
        Run("CREATE TABLE accounts (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
        Run("CREATE TABLE txns (id INTEGER, account INTEGER, payee VARCHAR(20), amount INTEGER, cleared BOOLEAN, "
            "PRIMARY KEY (id))");
        Run("INSERT INTO accounts VALUES (1, 'bank')");
        Run("INSERT INTO accounts VALUES (2, 'card')");
        Run("INSERT INTO accounts VALUES (3, 'cash')");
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
    EXPECT_EQ(Rows("SELECT payee, COUNT(*), SUM(amount) FROM txns GROUP BY payee ORDER BY 1"),
              (std::vector<std::string>{"NULL|1|5", "food|2|50", "gift|1|7", "rent|1|500"}));
    EXPECT_EQ(Rows("SELECT a.name, t.id FROM accounts a LEFT OUTER JOIN txns t ON a.id = t.account ORDER BY 1, 2"),
              (std::vector<std::string>{"bank|1", "bank|2", "card|3", "card|4", "cash|NULL"}));
}

}  // namespace

}  // namespace quarry::sqltest

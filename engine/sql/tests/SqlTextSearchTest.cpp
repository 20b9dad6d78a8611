// TEXTSEARCH and TEXTOCCURS in statements: a column's words are looked up
// through its table's cursor, and a WHERE condition over a column of the
// full-text index is answered from the index (the plan says so, without I/O
// costs) with the rows the record-by-record test gives.
#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

using Strings = std::vector<std::string>;

class TextSearches : public TSqlExecutionTest {
protected:
    TextSearches() {
        Run("CREATE TABLE notes (id INTEGER, memo MEMO, plain MEMO, TEXT INDEX (memo))");
        const char* memos[] = {"rent for march", "groceries and rent", "fuel", "rental car", "march groceries"};
        for (int i = 0; i < 5; ++i)
            Run("INSERT INTO notes VALUES (" + std::to_string(i + 1) + ", '" + memos[i] + "', '" + memos[i] + "')");
    }
};

TEST_F(TextSearches, TheIndexAnswersAWhereClauseWithTheRecordByRecordRows) {
    struct Case {
        const char* Words;
        Strings Ids;
    } cases[] = {
        {"rent", {"1", "2"}},
        {"rent*", {"1", "2", "4"}},
        {"MARCH groceries", {"5"}},
        {"absent", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Words);
        const std::string words = c.Words;
        // memo is in the full-text index, plain (the same texts) is not.
        for (const char* field : {"memo", "plain"}) {
            auto handle = Prepare("SELECT id FROM notes WHERE TEXTSEARCH('" + words + "' IN " + field +
                                      ") ORDER BY id",
                                  false);
            TDataCursor* result = nullptr;
            std::string plan;
            handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(CursorRows(*result), c.Ids) << field;
            const bool indexed = std::string(field) == "memo";
            EXPECT_EQ(plan.find("is OPTIMIZED, covers") != std::string::npos, indexed) << plan;
            if (indexed) {
                EXPECT_NE(plan.find("costs 0 bytes"), std::string::npos) << plan;
            }
        }
    }
}

TEST_F(TextSearches, ColumnsOfTheSelectListSearchTheirRowsWords) {
    EXPECT_EQ(Rows("SELECT id, TEXTSEARCH('rent' IN plain) FROM notes ORDER BY id"),
              (Strings{"1|1", "2|1", "3|0", "4|0", "5|0"}));
    EXPECT_EQ(Rows("SELECT id, TEXTOCCURS('march' IN memo) FROM notes ORDER BY id"),
              (Strings{"1|1", "2|0", "3|0", "4|0", "5|1"}));
}

}  // namespace
}  // namespace quarry::sqltest

/*
 * Parses short statements and checks what the tree or the error must hold: parameter order,
 * statement text, positions, quoted names, password hiding and nesting limits. Parse yields a tree
 * for good text, Failure an error that tests false when there is none, and Tree a printed form.
 * The last test feeds stored fuzz seeds through the same parser.
 */
#include "engine/sql/tests/SqlTestSupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quarry::test {

TEST_F(SqlParserTest, ParametersAreListedInTheOrderMetAcrossSubSelects) {
    // The outer query's list also holds the marker inside the sub-select, so three are expected,
    // not two.
    auto q = Parse("SELECT a FROM t JOIN u ON u.k = ? WHERE a = ? AND b IN (SELECT c FROM v WHERE d = ?)");
    ASSERT_EQ(q->FParameters.size(), 3u);
    // Columns count from 1, so 0 lies before any marker.
    int32_t previous = 0;
    for (TExpToken* marker : q->FParameters) {
        EXPECT_TRUE(marker->FIsNull);
        EXPECT_GT(marker->FColumn, previous);
        previous = marker->FColumn;
    }
}

TEST_F(SqlParserTest, StatementTextRunsFromFirstKeywordToLastToken) {
    // Outer blanks are cut, but the semicolon counts as the last token, so it and the two blanks
    // before it stay.
    auto q = Parse("  SELECT a FROM t WHERE a IN (SELECT b FROM u)  ;  ");
    EXPECT_EQ(q->FStatementText, "SELECT a FROM t WHERE a IN (SELECT b FROM u)  ;");
    ASSERT_EQ(q->FSubQueries.size(), 1u);
    EXPECT_EQ(q->FSubQueries[0]->FStatementText, "SELECT b FROM u");
    EXPECT_EQ(q->FSubQueries[0]->FParentQuery, q.get());
}

TEST_F(SqlParserTest, PositionsCountLinesAndColumnsAfterComments) {
    // CRLF ends one line, not two, and the break inside the comment counts too. The missing
    // expression is reported just past WHERE: after two blanks, FROM t WHERE fills columns 3 to
    // 14, giving 15.
    auto f = Failure("-- heading\r\nSELECT a /* note\n spanning */\n  FROM t WHERE");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Line, 4);
    EXPECT_EQ(f->Column, 15);
    auto q = Parse("SELECT a\nFROM\n   t");
    EXPECT_EQ(q->FSourceTables[0].FLine, 3);
    EXPECT_EQ(q->FSourceTables[0].FColumn, 4);
}

TEST_F(SqlParserTest, KeywordsInQuotesAreNames) {
    auto q = Parse("SELECT [from] FROM \"select\" AS [where] WHERE [from] > 1");
    EXPECT_EQ(q->FSourceTables[0].FTableName, "select");
    EXPECT_EQ(q->FSourceTables[0].FCorrelationName, "where");
    EXPECT_EQ(q->FResultFields[0].FFieldName, "from");
}

TEST_F(SqlParserTest, PasswordNeverAppearsInTheTreeText) {
    auto q = Parse("CREATE TABLE t (a INT, ENCRYPTED WITH 'hunter2')");
    EXPECT_EQ(q->FEncryptionPassword, "hunter2");
    EXPECT_TRUE(q->FEncrypted);
    EXPECT_EQ(StatementTreeToText(*q).find("hunter2"), std::string::npos);
}

TEST_F(SqlParserTest, HostileTextsGetAClearErrorNotACrash) {
    struct Case {
        std::string Text;
        const char* Fragment;
    };
    // None of the 201 sub-selects is closed, so the depth limit must be reported before the
    // missing parentheses.
    std::string deepSubSelects = "SELECT a FROM t WHERE a IN (";
    for (int i = 0; i < 200; ++i) deepSubSelects += "SELECT a FROM t WHERE a IN (";
    std::string deepParentheses = "SELECT a FROM t WHERE " + std::string(100000, '(') + "1";
    // Unclosed join parentheses are not reported as nesting; the error is about what is missing.
    std::string deepJoins = "SELECT a FROM " + std::string(100000, '(') + "t";
    const Case cases[] = {
        {deepSubSelects, "nested too deeply"},
        {deepParentheses, "nested too deeply"},
        {deepJoins, "Missing"},
        {std::string(MaxSqlTextLength + 1, ' '), "longer than"},
    };
    for (const auto& c : cases) {
        auto f = Failure(c.Text);
        ASSERT_TRUE(f) << c.Fragment;
        EXPECT_EQ(f->Code, SqlParseErrorCode);
        EXPECT_NE(f->Message.find(c.Fragment), std::string::npos) << f->Message;
    }
}

// The fuzz seeds are meant to reach deep into the grammar: each must parse.
TEST_F(SqlParserTest, FuzzSeedsAreValidStatements) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(TEST_SOURCE_DIR) / ".." / "fuzz" / "corpus" / "SqlParserFuzz";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // rfind from 0 matches only at the start, where Tree puts its error mark.
        EXPECT_EQ(Tree(text.str()).rfind("error:", 0), std::string::npos) << entry.path() << ": " << Tree(text.str());
        ++seen;
    }
    // An empty folder would otherwise pass without testing anything.
    EXPECT_GT(seen, 0);
}

}  // namespace quarry::test

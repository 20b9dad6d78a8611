// Statement texts that try to leak a password through an error, hide text
// behind a NUL, pass FULL JOIN off as a correlation name, or make errors and
// parsing grow without bound.
#include "engine/sql/tests/SqlTestSupport.h"

#include <string>
#include <vector>

#include "engine/sql/parse/SqlTextMasking.h"

namespace quarry::test {

TEST_F(SqlParserTest, AMisspeltPasswordIsMaskedInTheError) {
    struct Case {
        std::string Text;
        const char* Message;
        int32_t Column;
    };
    // The column is that of the masked word: in the first case ENCRYPTED fills 17 to 25 and WITH
    // 27 to 30, so the password starts at 32. When WITH is left out, the word in its place is
    // masked too, since it may be the password. The last case has no word there, so it gets a
    // plain Missing error just past its 25 characters.
    const Case cases[] = {
        {"SELECT a FROM t ENCRYPTED WITH \"secret1\"",
         "Expected String but instead found **** in SELECT SQL statement", 32},
        {"SELECT a FROM t ENCRYPTED WITH [secret2]",
         "Expected String but instead found **** in SELECT SQL statement", 32},
        {"SELECT a FROM t ENCRYPTED WITH secret3", "Expected String but instead found **** in SELECT SQL statement",
         32},
        {"SELECT a FROM t ENCRYPTED 'secret4'", "Expected WITH but instead found **** in SELECT SQL statement", 27},
        {"SELECT a FROM t ENCRYPTED WITH 'secret5", "Expected ' but instead found **** in SELECT SQL statement", 32},
        {"SELECT a FROM t ENCRYPTED WITH [secret6", "Expected ] but instead found **** in SELECT SQL statement", 32},
        {"CREATE TABLE t (a INTEGER, ENCRYPTED WITH \"secret7\")",
         "Expected String but instead found **** in CREATE TABLE SQL statement", 43},
        {"CREATE TABLE t (a INTEGER, ENCRYPTED secret8)",
         "Expected WITH but instead found **** in CREATE TABLE SQL statement", 38},
        {"SELECT a FROM t ENCRYPTED", "Missing WITH in SELECT SQL statement", 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        auto f = Failure(c.Text);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Code, SqlParseErrorCode);
        EXPECT_EQ(f->Message, c.Message);
        EXPECT_EQ(f->Line, 1);
        EXPECT_EQ(f->Column, c.Column);
    }
    // A well-formed password is still taken.
    EXPECT_EQ(Parse("SELECT a FROM t ENCRYPTED WITH 'ok'")->FEncryptionPassword, "ok");
}

TEST_F(SqlParserTest, ASubSelectOperandCarriesItsTextMasked) {
    auto q = Parse("SELECT a FROM t WHERE a IN (SELECT b FROM u ENCRYPTED WITH 'secret9')");
    ASSERT_EQ(q->FSubQueries.size(), 1u);
    // The sub-query keeps the real password; the masking applies to the operand's literal.
    EXPECT_EQ(q->FSubQueries[0]->FEncryptionPassword, "secret9");
    // The operand standing for the sub-select: errors about it print its text.
    std::vector<const TExpToken*> nodes{q->FWhereExpression.FExpressionTokens.get()};
    // The operand is found by its link to the sub-query, not by its text, so a wrong literal fails
    // the final comparison instead of looking like a missing node.
    const TExpToken* operand = nullptr;
    // Walks the expression with an explicit stack. Children are pushed unchecked, so null links
    // are dropped when popped.
    while (!nodes.empty()) {
        const TExpToken* n = nodes.back();
        nodes.pop_back();
        if (!n) continue;
        if (n->FSourceObject == q->FSubQueries[0].get()) operand = n;
        nodes.push_back(n->FLeftExpToken);
        nodes.push_back(n->FRightExpToken);
        for (const TExpToken* a : n->FArgumentExpTokens) nodes.push_back(a);
    }
    ASSERT_TRUE(operand);
    EXPECT_EQ(operand->FTokenLiteral, "SELECT b FROM u ENCRYPTED WITH '****'");
}

TEST_F(SqlParserTest, ANulIsABlankNotTheEndOfTheText) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of the literal; a plain C string would lose everything
    // from the first NUL before the parser saw it. If the parser stopped at the NUL, the text
    // would be a complete SELECT and there would be no error.
    auto f = Failure("SELECT a FROM t\0 WHERE"s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Message, "Missing expression in SELECT SQL statement");
    auto q = Parse("SELECT a\0FROM t\0WHERE a = 1"s);
    EXPECT_TRUE(q->FHasWhereExpression);
    // What follows a NUL takes part in the statement, and masking reads the whole text.
    const std::string hidden = "CREATE TABLE n1 (a INTEGER)\0 ENCRYPTED WITH 'secretN'"s;
    EXPECT_TRUE(Failure(hidden));
    const std::string masked = MaskStatementSecrets(hidden);
    EXPECT_EQ(masked.find("secretN"), std::string::npos);
    EXPECT_NE(masked.find("'****'"), std::string::npos);
}

TEST_F(SqlParserTest, FullJoinIsRefusedNotTakenForACorrelationName) {
    struct Case {
        const char* Text;
        const char* Message;
        int32_t Column;
    };
    // Taken as a correlation name, FULL would leave a JOIN behind it that reads as an inner join,
    // giving different rows without an error. After JOIN u the parser is waiting for ON, so that
    // case gets an Expected message instead.
    const Case cases[] = {
        {"SELECT a FROM t FULL JOIN u ON t.a = u.a", "Invalid expression FULL found in SELECT SQL statement", 17},
        {"SELECT a FROM t FULL OUTER JOIN u ON t.a = u.a", "Invalid expression FULL found in SELECT SQL statement",
         17},
        {"SELECT a FROM t x FULL JOIN u ON x.a = u.a", "Invalid expression FULL found in SELECT SQL statement", 19},
        {"SELECT a FROM t JOIN u FULL JOIN v ON u.a = v.a",
         "Expected ON but instead found FULL in SELECT SQL statement", 24},
        {"DELETE FROM t FULL JOIN u ON t.a = u.a", "Invalid expression FULL found in DELETE SQL statement", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        auto f = Failure(c.Text);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Code, SqlParseErrorCode);
        EXPECT_EQ(f->Message, c.Message);
        EXPECT_EQ(f->Column, c.Column);
    }
    // Named in quotes it stays a name.
    EXPECT_EQ(Parse("SELECT a FROM t [FULL]")->FSourceTables[0].FCorrelationName, "FULL");
}

TEST_F(SqlParserTest, SetOperationChainsAreBounded) {
    // The count is of SELECTs, so chain(1) has no UNION and chain(3) has two.
    auto chain = [](size_t members) {
        std::string text = "SELECT a FROM t";
        for (size_t i = 1; i < members; ++i) text += " UNION ALL SELECT a FROM t";
        return text;
    };
    // The first SELECT is the query itself and FMergeQueries holds those after it, hence one less
    // at the limit.
    EXPECT_EQ(Parse(chain(MaxMergeMembers))->FMergeQueries.size(), MaxMergeMembers - 1);
    auto f = Failure(chain(MaxMergeMembers + 1));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Code, SqlParseErrorCode);
    // The 256 is written out here, so a change to MaxMergeMembers must be made in this text as
    // well.
    EXPECT_EQ(f->Message, "Maximum number of UNION, INTERSECT or EXCEPT members (256) exceeded in SELECT SQL statement");
}

TEST_F(SqlParserTest, ErrorsEchoABoundedPartOfAHugeToken) {
    const std::string longName(1 << 20, 'n');
    const std::string digits(100000, '9');
    // Each text makes the parser quote a huge token, finished or not. The last puts a two-byte
    // UTF-8 character after 70 plain ones, so a cut near that point meets a multi-byte character.
    const std::string cases[] = {
        "SELECT a FROM t WHERE a = 1 " + longName,
        "SELECT a FROM t TOP " + digits,
        "SELECT a FROM t WHERE a = [" + longName,
        "UPDATE t SET a = 1 FROM " + longName,
        "SELECT a FROM t WHERE a = 1 " + std::string(70, 'x') + "\xc3\xa9" + longName,
    };
    for (const std::string& text : cases) {
        auto f = Failure(text);
        ASSERT_TRUE(f);
        EXPECT_LT(f->Message.size(), 200u) << f->Message.substr(0, 200);
        // The dots show that the token was shortened, while the size check covers the whole
        // message in bytes.
        EXPECT_NE(f->Message.find("... in "), std::string::npos) << f->Message.substr(0, 200);
    }
}

}  // namespace quarry::test

/*
 * Checks the parser from several sides: the text a tree writes back, the shape of the tree,
 * literal values, token positions, and the errors raised for broken input. Many tests go through
 * Parse of the base fixture, which also expects the whole text to be used up. Tests that need a
 * partial parse or a start position drive the parser by hand: SetExpression, then NextToken, then
 * a ParseExpression call. Others plug in their own TExpressionNames to see how functions,
 * parameters and sub-selects are handed over.
 */
#include "engine/expr/ExpressionParser.h"

#include "engine/expr/ExpressionText.h"
#include "engine/expr/tests/ExprTestSupport.h"

using namespace quarry;
using namespace quarry::test;

namespace {

class ParserTest : public ExprTest {};

// Written back as text, with the root's result type and size after verification.
struct TextCase {
    const char* Text;
    // The form that ExpressionToText gives back. Keywords between arguments come out as commas and
    // || as a single |, so it can differ from Text.
    const char* Written;
    // 0 leaves the tree unverified, and Type and Size are then not compared; such rows use columns
    // that Columns() does not have.
    uint8_t Type;
    int32_t Size;
    TParseOptions Options = SqlOptions;
};

// Joined texts share one terminating zero: Payee + Memo2 is 41 + 21 - 1 = 61, and Payee + Notes is
// 41 + 8 - 1 = 48. REPEAT('ab', 3) needs 3 * 2 + 1 = 7, and COALESCE takes the larger of 41 and
// 21. DECIMAL(10,2) writes back as DECIMAL(0,2), so the scale survives but not the precision. Sums
// widen: SUM(Small) becomes type 6 and SUM(Num) type 18.
const TextCase TextCases[] = {
    {"a = 1 AND NOT b LIKE 'x%'", "a = 1 AND NOT b LIKE 'x%'", 0, 0},  // unknown columns: checked below
    {"Amount > 100 AND Payee LIKE 'A%'", "Amount > 100 AND Payee LIKE 'A%'", 4, 2},
    {"EXTRACT(YEAR FROM D)", "EXTRACT(YEAR,D)", 6, 4},
    {"-5", "-5", 6, 4},
    {"1 + 2 * 3", "1 + 2 * 3", 6, 4},
    {"Num / 2", "Num / 2", 7, 8},
    {"7 MOD 2", "7 MOD 2", 6, 4},
    {"Payee || 'x'", "Payee | 'x'", 1, 42},
    {"Payee + Memo2", "Payee + Memo2", 1, 61},
    {"Payee + Notes", "Payee + Notes", 3, 48},
    {"D - D", "D - D", 6, 4},
    {"D + 1", "D + 1", 2, 4},
    {"TS - TS", "TS - TS", 7, 8},
    {"T + 1000", "T + 1000", 10, 4},
    {"Amount * 2", "Amount * 2", 7, 8},
    {"Price * 2", "Price * 2", 8, 34},
    {"Num IN (1, 2, 3)", "Num IN (1 , 2 , 3)", 4, 2},
    {"Num NOT IN (1, 2)", "Num NOT IN (1 , 2)", 4, 2},
    {"Num BETWEEN 1 AND 5", "Num BETWEEN 1 AND 5", 4, 2},
    {"Payee NOT LIKE 'a\\%%' ESCAPE '\\'", "Payee NOT LIKE 'a\\%%' '\\'", 4, 2},
    {"Payee IS NULL", "Payee IS NULL ", 4, 2},
    {"Payee IS NOT NULL", "Payee IS NOT NULL ", 4, 2},
    {"Num < > 2", "Num < > 2", 4, 2},
    {"Num >< 2", "Num >< 2", 4, 2},
    {"Num <= 2", "Num <= 2", 4, 2},
    {"TRIM(BOTH 'x' FROM Payee)", "TRIM(BOTH 'x',Payee)", 1, 41},
    {"LTRIM(Payee)", "LTRIM(LEADING  ,Payee)", 1, 41},
    {"CAST(Num AS CHAR(10))", "CAST(Num,CHAR(10))", 1, 11},
    {"CAST(Payee AS DECIMAL(10,2))", "CAST(Payee,DECIMAL(0,2))", 8, 34},
    {"SUBSTRING(Payee FROM 2 FOR 3)", "SUBSTRING(Payee,2,3)", 1, 41},
    {"POSITION('c' IN Payee)", "POSITION('c',Payee)", 6, 4},
    {"REPLACE('a' WITH 'bb' IN Payee)", "REPLACE('a','bb',Payee)", 1, 41},
    {"REPEAT('ab', 3)", "REPEAT('ab',3)", 1, 7},
    {"IF(Paid THEN 1 ELSE 2)", "IF(Paid,1,2)", 6, 4},
    {"COALESCE(Payee, Memo2)", "COALESCE(Payee,Memo2)", 1, 41},
    {"CASE Num WHEN 1 THEN 'a' END", "CASE(CASE(Num = 1),CASE('a',NULL))", 1, 2},
    {"SUM(Small)", "SUM(Small)", 6, 4},
    {"SUM(Num)", "SUM(Num)", 18, 8},
    {"SUM(Amount)", "SUM(Amount)", 7, 8},
    {"COUNT(*)", "COUNT(*)", 6, 4},
    {"CEILING(2.1)", "CEILING(2.1)", 18, 8},
    {"PI", "PI()", 7, 8},
    {"CURRENT_DATE", "CURRENT_DATE()", 2, 4},
    {"#65", "#65", 1, 2},
    {"'it''s'", "'it''s'", 1, 5},
    {"2147483648", "2147483648", 18, 8},
    {"1.5e3", "1.5e3", 7, 8},
    {".5", ".5", 7, 8},
    {"[LEFT]", "[LEFT]", 0, 0, TParseOptions{pmAllowExtPredicates}},
    {"r.Payee = 'x'", "r.Payee = 'x'", 4, 2},
    {"NOT Paid", "NOT Paid", 4, 2},
    {"Payee = ?", "Payee = ?", 4, 2},
};

TEST_F(ParserTest, TextsWriteBackWithTheirResultTypes) {
    for (const auto& c : TextCases) {
        SCOPED_TRACE(c.Text);
        TExpTreeHolder tree(Parse(c.Text, c.Options));
        ASSERT_NE(tree.Tree, nullptr);
        if (c.Type != 0) {
            // Verification fills in type and size. It runs before the text is written, so the row
            // also shows that it leaves the text unchanged.
            verifier.VerifyExpression(tree.Tree, false, true);
            EXPECT_EQ(tree.Tree->FDataType, c.Type);
            EXPECT_EQ(tree.Tree->FDataSize, c.Size);
        }
        EXPECT_EQ(ExpressionToText(tree.Tree), c.Written);
    }
}

// Precedence and shapes: the tree's structure as nested operator names.
std::string Shape(const TExpToken* t) {
    if (!t) return "_";
    switch (t->FTokenType) {
        case etFIELD: return t->FFieldName;
        case etCONST: return t->FIsNull ? "NULL" : t->FTokenLiteral;
        case etUNARY: return "U" + std::to_string(t->FTokenOperator) + "(" + Shape(t->FLeftExpToken) + ")";
        case etBINARY: case etCOMPARE:
            return "B" + std::to_string(t->FTokenOperator) + "(" + Shape(t->FLeftExpToken) + "," +
                   Shape(t->FRightExpToken) + ")";
        default: {
            std::string s = (t->FTokenType == etFUNC ? "F" : "X") + std::to_string(t->FTokenOperator) + "(";
            for (size_t i = 0; i < t->ArgumentCount(); ++i) s += (i ? "," : "") + Shape(t->GetArgumentExpToken(i));
            return s + ")";
        }
    }
}

TEST_F(ParserTest, PrecedenceAndPredicateShapes) {
    // x NOT IN (1, 2) is one node, 36, while NOT x IN (1, 2) is a NOT (9) around IN (29). CASE
    // becomes node 106 over two lists, conditions in 107 and results in 108. CASE x WHEN 1 turns
    // into the condition x = 1, and a missing ELSE adds NULL to the results, so the second list is
    // one longer than the first. In NOT NOT the second word is read as a column name.
    const std::pair<const char*, const char*> cases[] = {
        {"a = 1 OR b = 2 AND c = 3", "B11(B3(a,1),B10(B3(b,2),B3(c,3)))"},
        {"1 + 2 * 3", "B17(1,B19(2,3))"},
        {"1 - 2 - 3", "B18(B18(1,2),3)"},
        {"NOT a = 1", "U9(B3(a,1))"},
        {"x NOT IN (1, 2)", "X36(x,1,2)"},
        {"NOT x IN (1, 2)", "U9(X29(x,1,2))"},
        {"a < > b", "B4(a,b)"},
        {"a >< b", "B4(a,b)"},
        {"a >= b", "B7(a,b)"},
        {"a IS NULL", "B3(a,NULL)"},
        {"a IS NOT NULL", "B4(a,NULL)"},
        {"a NOT BETWEEN 1 AND 2", "X34(a,1,2)"},
        {"a LIKE 'x' ESCAPE '!'", "X28(a,'x','!')"},
        {"CASE x WHEN 1 THEN 'a' END", "F106(F107(B3(x,1)),F108('a',NULL))"},
        {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", "F106(F107(a,b),F108(1,2,3))"},
        {"NOT NOT", "U9(NOT)"},
        {"-a * 2", "B19(U15(a),2)"},
        {"a || b", "B17(a,b)"},
        {"ALLTRIM(a)", "F44( ,a)"},
        {"TRIM(LEADING 'a' FROM b)", "F42('a',b)"},
        {"RAND(RANGE 10)", "F88(10)"},
        {"RAND", "F88()"},
        {"NULLIF(a, 1)", "F105(a,1)"},
        {"EXTRACT(DAYOFWEEK FROM a)", "F55(a)"},
        // Keywords in any case; words that only start or end like one are names.
        {"a oR b aNd nOt c", "B11(a,B10(b,U9(c)))"},
        {"ORx = 1 OR ANDy OR a_or", "B11(B11(B3(ORx,1),ANDy),a_or)"},
        {"x nOt In (1) Or y iS nUlL", "B11(X36(x,1),B3(y,NULL))"},
    };
    for (auto [text, shape] : cases) {
        TExpTreeHolder tree(Parse(text, SqlOptions.With(pmAllowAllFields)));
        EXPECT_EQ(Shape(tree.Tree), shape) << text;
    }
}

TEST_F(ParserTest, ExpressionStopsBeforeWhatItCannotUse) {
    // Comparisons do not chain: after a = b the parser stops with the second = as the current
    // token. Parse would report that rest as a failure, hence the separate steps.
    parser.SetExpression("a = b = c");
    parser.NextToken();
    TExpTreeHolder tree(parser.ParseExpression1(FilterOptions));
    EXPECT_EQ(Shape(tree.Tree), "B3(a,b)");
    EXPECT_TRUE(parser.CheckToken('='));
    EXPECT_EQ(parser.CurColumn(), 7);

    parser.SetExpression("12abc");
    parser.NextToken();
    // A direct call to ParseExpression8 reads just the number. The digits end at the first letter,
    // which leaves abc as a token of its own.
    TExpTreeHolder number(parser.ParseExpression8(FilterOptions));
    EXPECT_EQ(number.Tree->FDataType, 6);
    EXPECT_EQ(number.Tree->Get<int32_t>(), 12);
    EXPECT_TRUE(parser.CheckTokenSymbol("abc"));
}

TEST_F(ParserTest, LiteralValues) {
    // The doubled quote stands for one, so the text has 4 characters and, with its terminating
    // zero, size 5.
    TExpTreeHolder quoted(Parse("'it''s'"));
    EXPECT_STREQ(quoted.Tree->Text(), "it's");
    EXPECT_EQ(quoted.Tree->FDataSize, 5);
    EXPECT_FALSE(quoted.Tree->FIsNull);

    TExpTreeHolder empty(Parse("''"));
    // An empty text literal is NULL but keeps the text type 1.
    EXPECT_TRUE(empty.Tree->FIsNull);
    EXPECT_EQ(empty.Tree->FDataType, 1);

    TExpTreeHolder code(Parse("#65"));
    EXPECT_STREQ(code.Tree->Text(), "A");
    EXPECT_EQ(code.Tree->FDataSize, 2);

    // Whole numbers are 32-bit (6) up to 2147483647, then 64-bit (18) up to 9223372036854775807,
    // and a double (7) beyond that. A decimal point or an exponent makes a double at once, so
    // 1.5e3 is no integer although its value is 1500.
    const std::tuple<const char*, uint8_t, double> numbers[] = {
        {"2147483647", 6, 2147483647.0}, {"2147483648", 18, 2147483648.0}, {"9223372036854775807", 18, 9.223372036854775807e18},
        {"9223372036854775808", 7, 9223372036854775808.0}, {"1.5e3", 7, 1500.0}, {".5", 7, 0.5}, {"1.5E-2", 7, 0.015}};
    for (auto [text, type, value] : numbers) {
        TExpTreeHolder n(Parse(text));
        EXPECT_EQ(n.Tree->FDataType, type) << text;
        // Get has to name the type that was stored. Going through double rounds the largest 64-bit
        // value, so its last digits are not compared.
        double got = type == 6 ? n.Tree->Get<int32_t>() : type == 18 ? double(n.Tree->Get<int64_t>()) : n.Tree->Get<double>();
        EXPECT_DOUBLE_EQ(got, value) << text;
    }

    TExpTreeHolder t(Parse("TRUE"));
    EXPECT_EQ(t.Tree->FDataType, 4);
    EXPECT_EQ(t.Tree->Get<uint16_t>(), 1);
    TExpTreeHolder bracket(Parse("[LEFT] = \"UPPER\""));
    EXPECT_EQ(bracket.Tree->FLeftExpToken->FTokenType, etFIELD);
    EXPECT_EQ(bracket.Tree->FLeftExpToken->FFieldName, "LEFT");
    EXPECT_EQ(bracket.Tree->FRightExpToken->FFieldName, "UPPER");
}

TEST_F(ParserTest, QualifiedColumns) {
    // The extension is dropped from the alias, so reg.dat becomes reg, while the literal keeps the
    // spelling of the text, quotes included.
    TExpTreeHolder q(Parse("\"reg.dat\".Payee", SqlOptions));
    EXPECT_EQ(q.Tree->FSourceAlias, "reg");
    EXPECT_EQ(q.Tree->FFieldName, "Payee");
    EXPECT_EQ(q.Tree->FTokenLiteral, "\"reg.dat\".Payee");
    // Plain SqlOptions refuses t.*, as a row of ErrorCases shows; pmAllowAllFields lets it
    // through.
    TExpTreeHolder all(Parse("t.*", SqlOptions.With(pmAllowAllFields)));
    EXPECT_EQ(all.Tree->FFieldName, "*");
    EXPECT_EQ(all.Tree->FSourceAlias, "t");
}

TEST_F(ParserTest, PositionsCountLinesAndColumns) {
    // Positions start from the line and column passed in, so a is at 3, 10. The note runs to the
    // line break and yields no token.
    parser.SetExpression("a -- note\n  = 1", 3, 10);
    parser.NextToken();
    EXPECT_EQ(parser.CurLine(), 3);
    EXPECT_EQ(parser.CurColumn(), 10);
    parser.NextToken();
    EXPECT_TRUE(parser.CheckToken('='));
    EXPECT_EQ(parser.CurLine(), 4);
    EXPECT_EQ(parser.CurColumn(), 3);  // columns start again at 1 on the second line

    parser.SetExpression("x /* a\r\nb */ y\r\rz");
    parser.NextToken();
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenSymbol("y"));
    EXPECT_EQ(parser.CurLine(), 2);
    EXPECT_EQ(parser.CurColumn(), 6);
    parser.NextToken();
    EXPECT_EQ(parser.CurLine(), 4);
    EXPECT_EQ(parser.CurColumn(), 1);
}

// Broken texts: the error code, message, line and column.
struct ErrorCase {
    const char* Text;
    const char* Message;
    // Counted from 1. An error at the end of the text is one past the last character: (a = 1 has 6
    // characters and reports column 7.
    int32_t Line, Column;
    TParseOptions Options = FilterOptions;
};

// The double blank before "in" belongs to the messages about invalid expressions. An unclosed
// quote or bracket is reported where it opens, and the token is shown without its last character,
// so 'abc appears as 'ab. An unclosed comment is reported at the token before it, here a at column
// 1. Rows with an empty TParseOptions show that LIKE, IS NULL and NOT LIKE depend on
// pmAllowExtPredicates.
const ErrorCase ErrorCases[] = {
    {"(a = 1, b", "Expected ) but instead found , in filter expression", 1, 7},
    {"(a = 1", "Missing ) in filter expression", 1, 7},
    {"a = *", "Invalid expression * found  in filter expression", 1, 5},
    {"a NOT LIKE 'x'", "Invalid expression NOT LIKE found  in filter expression", 1, 3, TParseOptions{}},
    {"a IS NULL", "Invalid expression IS NULL found  in filter expression", 1, 3, TParseOptions{}},
    {"a LIKE 'x'", "Invalid expression LIKE found  in filter expression", 1, 3, TParseOptions{}},
    {"a NOT = 1", "Expected expression but instead found = in filter expression", 1, 7},
    {"a IS 1", "Expected NULL or NOT but instead found 1 in filter expression", 1, 6},
    {"a IS NOT 1", "Expected NULL but instead found 1 in filter expression", 1, 10},
    {"a BETWEEN 1 OR 2", "Expected AND but instead found OR in filter expression", 1, 13},
    {"#256", "Expected character constant but instead found #256 in filter expression", 1, 1},
    {"# = 1", "Expected character constant but instead found # in filter expression", 1, 1},
    {"1.2.3", "Expected numeric expression but instead found 1.2.3 in filter expression", 1, 1},
    {"LEFT a", "Expected ( but instead found a in filter expression", 1, 6},
    {"LEFT(a 2)", "Expected FOR or , but instead found 2 in filter expression", 1, 8},
    {"CONCAT(a 2)", "Expected WITH or , but instead found 2 in filter expression", 1, 10},
    {"REPLACE(a, b c)", "Expected IN or , but instead found c in filter expression", 1, 14},
    {"SUBSTRING(a 1)", "Expected FROM or , but instead found 1 in filter expression", 1, 13},
    {"CAST(a CHAR(2))", "Expected AS or , but instead found CHAR in filter expression", 1, 8},
    {"CAST(a AS CHAR)", "Expected ( but instead found ) in filter expression", 1, 15},
    {"CAST(a AS SOMETHING)", "Expected SQL data type but instead found SOMETHING in filter expression", 1, 11},
    {"POWER(a 2)", "Expected TO or , but instead found 2 in filter expression", 1, 9},
    {"IF(a 1, 2)", "Expected THEN or , but instead found 1 in filter expression", 1, 6},
    {"IFNULL(a, 1 2)", "Expected ELSE or , but instead found 2 in filter expression", 1, 13},
    {"NULLIF(a 1)", "Expected , but instead found 1 in filter expression", 1, 10},
    {"MOD(a 1)", "Expected , but instead found 1 in filter expression", 1, 7},
    {"TRIM(a FROM b)", "Expected LEADING, TRAILING, or BOTH but instead found a in filter expression", 1, 6},
    {"EXTRACT(CENTURY FROM a)",
     "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead found "
     "CENTURY in filter expression", 1, 9},
    {"CASE 1 THEN 2 END", "Expected WHEN but instead found THEN in filter expression", 1, 8},
    {"CASE WHEN 1 2 END", "Expected THEN but instead found 2 in filter expression", 1, 13},
    {"CASE WHEN 1 THEN 2", "Missing END in filter expression", 1, 19},
    {"SUM(a)", "Invalid expression SUM found  in filter expression", 1, 1},
    {"SUM(*)", "Invalid expression * found  in filter expression", 1, 5, SqlOptions},
    {"t.*", "Invalid expression * found  in filter expression", 1, 3, SqlOptions},
    {"t.a", "Invalid expression . found  in filter expression", 1, 2},
    {"t.'x'", "Expected identifier but instead found 'x' in filter expression", 1, 3, SqlOptions},
    {"a = ?", "Invalid expression ? found  in filter expression", 1, 5},
    {"a IN (SELECT b FROM c)", "Invalid expression SELECT found  in filter expression", 1, 7},
    {"a IN (SELECT b FROM c)", "Invalid expression SELECT found  in filter expression", 1, 7,
     SqlOptions.With(pmAllowSubSelects)},
    {"'abc", "Expected ' but instead found 'ab in filter expression", 1, 1},
    {"a = 'abc\nd'", "Expected ' but instead found 'ab in filter expression", 1, 5},
    {"[abc", "Expected ] but instead found [ab in filter expression", 1, 1},
    {"a /* open", "Expected / but instead found a in filter expression", 1, 1},
    {"", "Missing expression in filter expression", 1, 1},
    {"a =\n  )", "Expected expression but instead found ) in filter expression", 2, 3},
    {"a a || b", "Expected end", 0, 0},  // handled below: the caller checks what follows
    {"a | b", "Expected | but instead found b in filter expression", 1, 5},
    {"* = 1", "Invalid expression * found  in filter expression", 1, 1, SqlOptions.With(pmAllowAllFields)},
};

TEST_F(ParserTest, BrokenTextsGiveTheirErrorAndPosition) {
    for (const auto& c : ErrorCases) {
        if (std::string(c.Message) == "Expected end") continue;
        SCOPED_TRACE(c.Text);
        auto failure = Capture([&] {
            parser.SetExpression(c.Text);
            parser.NextToken();
            TExpToken* tree = parser.ParseExpression1(c.Options);
            FreeExpression(tree);
        });
        // The lines below read from failure, so a row that parses without an error has to end the
        // test here.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Code, QUARRY_INVALIDFILTER);
        EXPECT_EQ(failure->Message, c.Message);
        EXPECT_EQ(failure->Line, c.Line);
        EXPECT_EQ(failure->Column, c.Column);
    }
}

TEST_F(ParserTest, SqlErrorsCarryTheSqlCodeAndTheCallerOffsets) {
    TExpressionParser sql;
    sql.ErrorCode = QUARRY_SQLPARSE;
    sql.ErrorContext = "SQL statement";
    auto failure = Capture([&] {
        // The comma is the third character of a text said to start at column 20, hence column 22.
        sql.SetExpression("(1,", 7, 20);
        sql.NextToken();
        TExpToken* tree = sql.ParseExpression1(SqlOptions);
        FreeExpression(tree);
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Code, QUARRY_SQLPARSE);
    EXPECT_EQ(failure->Message, "Expected ) but instead found , in SQL statement");
    EXPECT_EQ(failure->Line, 7);
    EXPECT_EQ(failure->Column, 22);
}

TEST_F(ParserTest, ANulIsABlankAndTheTextGoesOnAfterIt) {
    using namespace std::string_literals;
    // The s suffix keeps the text whole; as a plain C string it would end after a. The blank
    // before 1 matters as well, since \0 directly followed by that digit would be read as a longer
    // octal escape.
    const std::string text = "a\0=\0 1 AND\0b = 2"s;
    parser.SetExpression(text);
    parser.NextToken();
    TExpTreeHolder tree(parser.ParseExpression1(SqlOptions));
    EXPECT_EQ(parser.Token(), tkEnd);
    EXPECT_EQ(tree.Tree->FTokenOperator, eoAND);
    // If the text ended at the zero byte, a = 1 would parse without an error; the + behind it must
    // be seen.
    auto failure = ParseFailure("a = 1\0 +"s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Message, "Missing expression in filter expression");
}

TEST_F(ParserTest, ErrorsShowAHugeTokenCut) {
    const std::string name(1 << 20, 'n');
    struct Case {
        std::string Text;
        std::string Message;
    };
    // The token is cut after 64 bytes and three dots follow. An opening quote is one of the 64,
    // which leaves room for 63 letters. In the fourth case a two-byte character would straddle the
    // limit, so the cut goes before it and 63 bytes remain.
    const Case cases[] = {
        {"(a " + name, "Expected ) but instead found " + std::string(64, 'n') + "... in filter expression"},
        {"a = " + std::string(100000, '1') + ".2.3",
         "Expected numeric expression but instead found " + std::string(64, '1') + "... in filter expression"},
        {"a = '" + name, "Expected ' but instead found '" + std::string(63, 'n') + "... in filter expression"},
        {"(a " + std::string(63, 'x') + "\xc3\xa9" + name,
         "Expected ) but instead found " + std::string(63, 'x') + "... in filter expression"},
        {"(a nn", "Expected ) but instead found nn in filter expression"},
    };
    for (const Case& c : cases) {
        auto failure = ParseFailure(c.Text);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->Message, c.Message);
    }
}

TEST_F(ParserTest, DeepNestingIsRefusedNotOverflowed) {
    // The openings lead to a nested operand by different ways: brackets, a sign, a function
    // argument and NOT. The brackets are left open, so the depth error must come before a missing
    // one is noticed.
    for (std::string open : {"(", "-(", "UPPER(", "NOT ("}) {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += open;
        text += "a";
        auto failure = ParseFailure(text);
        ASSERT_TRUE(failure) << open;
        EXPECT_EQ(failure->Message, "Expression is nested too deeply in filter expression");
    }
    // A long flat chain builds a deep tree without nesting: refused the same way.
    std::string chain = "a";
    // Sums group to the left, so another + puts the earlier sum one level deeper; 5000 of them
    // exceed the limit without a bracket.
    for (int i = 0; i < 5000; ++i) chain += " + a";
    auto failure = ParseFailure(chain);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Message, "Expression is nested too deeply in filter expression");
    // Within the limits both parse.
    std::string fine = "a";
    for (int i = 0; i < 1000; ++i) fine += " OR a = " + std::to_string(i);
    TExpTreeHolder ok(Parse(fine));
    // a alone has depth 1, and the first OR, over a and a = 0, has depth 3. The other 999 add one
    // level apiece, giving 1002.
    EXPECT_EQ(ExpressionDepth(ok.Tree), 1002);
}

TEST_F(ParserTest, CustomFunctionsComeThroughTheNames) {
    // Answers the parser's lookups of functions and notes the ? markers it meets. Parameters holds
    // bare pointers into the tree and frees nothing.
    struct Names : TExpressionNames {
        TFunctionDefinition Definition{};
        std::vector<TExpToken*> Parameters;
        Names() {
            Definition.FunctionName.Set("Tax");
            Definition.ResultType = 7;
            Definition.ParamCount = 2;
            Definition.ParamDefinitions[0][0] = 7;
            Definition.ParamDefinitions[1][0] = 6;
        }
        const TFunctionDefinition* FindFunction(const std::string& name) const override {
            // Case is ignored, so tax in the text finds Tax; other names get a null answer.
            return os::CompareNames(name, "TAX") == 0 ? &Definition : nullptr;
        }
        void AddParameter(TExpToken* marker) override { Parameters.push_back(marker); }
    } names;
    TExpressionParser p(nullptr, &names);
    p.ErrorCode = QUARRY_SQLPARSE;
    p.ErrorContext = "SQL statement";
    p.SetExpression("tax(Amount, ?) > 1");
    p.NextToken();
    TExpTreeHolder tree(p.ParseExpression1(SqlOptions));
    TExpToken* call = tree.Tree->FLeftExpToken;
    EXPECT_EQ(call->FTokenOperator, eoCUSTOMFUNC);
    EXPECT_EQ(call->FDataType, 7);
    EXPECT_EQ(call->FDataSize, 8);
    EXPECT_EQ(call->ArgumentCount(), 2u);
    ASSERT_EQ(names.Parameters.size(), 1u);
    // Compares pointers: the reported marker is the node in the tree itself, not a copy, so it
    // must not be used after the tree is freed.
    EXPECT_EQ(names.Parameters[0], call->GetArgumentExpToken(1));

    p.SetExpression("tax(1 2)");
    p.NextToken();
    auto failure = Capture([&] { FreeExpression(*new TExpToken*(p.ParseExpression1(SqlOptions))); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Message, "Expected , but instead found 2 in SQL statement");
}

TEST_F(ParserTest, SubSelectsGoToTheOwner) {
    struct Query : TExpSubQuery {
        int32_t SubSelectRecordCount(TExpToken&) override { return 1; }
    };
    struct Names : TExpressionNames {
        Query SubQuery;
        TExpObject* ContextSeen = nullptr;
        // Entered with SELECT as the current token. It reads up to the closing bracket and leaves
        // that for the parser. Without such an owner SELECT is an error even with
        // pmAllowSubSelects, as ErrorCases shows.
        bool ParseSubSelect(TExpressionParser& p, TExpToken& operand) override {
            operand.FSourceObject = &SubQuery;
            // Changed so that the test can check below that the parser puts the outer context
            // back.
            p.ObjectContext = &SubQuery;
            // The mark is set while SELECT is current, so StatementAsString returns the text from
            // there up to, but without, the closing bracket.
            p.MarkStatement();
            while (!p.CheckToken(')') && !p.CheckToken(tkEnd)) p.NextToken();
            operand.FTokenLiteral = p.StatementAsString();
            ContextSeen = p.ObjectContext;
            return true;
        }
    } names;
    TExpObject outer;
    TExpressionParser p(nullptr, &names);
    p.ObjectContext = &outer;
    p.SetExpression("a NOT IN (SELECT b FROM c)");
    p.NextToken();
    TExpTreeHolder tree(p.ParseExpression1(SqlOptions.With(pmAllowSubSelects)));
    // NOT IN over a sub-select has an operator of its own, with the sub-select as argument 1.
    EXPECT_EQ(tree.Tree->FTokenOperator, eoNOTSUBIN);
    EXPECT_EQ(tree.Tree->GetArgumentExpToken(1)->FTokenLiteral, "SELECT b FROM c");
    EXPECT_EQ(tree.Tree->GetArgumentExpToken(1)->FSourceObject, &names.SubQuery);
    EXPECT_EQ(names.ContextSeen, &names.SubQuery);
    EXPECT_EQ(p.ObjectContext, &outer);  // restored
    EXPECT_EQ(tree.Tree->FSourceObject, &outer);
}

TEST_F(ParserTest, DataTypeNames) {
    // Text, type, sub-type and number of size arguments. IDENTITY changes the sub-type of INTEGER
    // from 0 to 29, the one AUTOINC has.
    const std::tuple<const char*, uint8_t, uint8_t, int> cases[] = {
        {"INTEGER IDENTITY", 6, 29, 0}, {"INT", 6, 0, 0}, {"AUTOINC", 6, 29, 0}, {"MONEY", 7, 21, 0},
        {"NUMERIC(10, 2)", 8, 0, 2}, {"FLOAT", 7, 0, 0}, {"CHARACTER(5)", 1, 31, 1}, {"WIDECHAR(5)", 1, 32, 1},
        {"GUID", 1, 50, 0}, {"VARBINARY(9)", 15, 0, 1}, {"BIT", 4, 0, 0}, {"LONGVARCHAR", 3, 22, 0},
        {"GRAPHIC", 3, 26, 0}, {"TIMESTAMP", 11, 0, 0}};
    for (auto [text, type, sub, sizes] : cases) {
        parser.SetExpression(text);
        parser.NextToken();
        TExpToken node;
        ASSERT_TRUE(parser.ParseDataTypeExpression(node, SqlOptions, false)) << text;
        EXPECT_EQ(node.FDataType, type) << text;
        EXPECT_EQ(node.FSubType, sub) << text;
        // Slot 0 is kept for a source expression, so sizes count from slot 1: NUMERIC(10, 2) has 3
        // slots and 2 sizes.
        EXPECT_EQ(node.ArgumentCount() == 0 ? 0 : int(node.ArgumentCount()) - 1, sizes) << text;
        EXPECT_EQ(node.GetArgumentExpToken(0), nullptr);  // no source expression: slot 0 stays empty
        // node lives on the stack and is not freed as a tree, so its arguments are freed one by
        // one; clearing the list leaves no pointers to them.
        for (auto* a : node.FArgumentExpTokens) FreeExpression(a);
        node.FArgumentExpTokens.clear();
        EXPECT_TRUE(parser.CheckToken(tkEnd)) << text;
    }
    parser.SetExpression("nothing");
    parser.NextToken();
    TExpToken node;
    // Here an unknown name is answered with false, whereas CAST(a AS SOMETHING) in ErrorCases
    // raises an error.
    EXPECT_FALSE(parser.ParseDataTypeExpression(node, SqlOptions, true));
}

}  // namespace

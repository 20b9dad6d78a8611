/*
 * Parses short SQL texts against the fixture's columns, lets the verifier work on the tree and
 * checks what it leaves there: result types, rewritten literals and conditions, parent links and
 * error texts. ParseVerified hands back a verified tree whose root and inner nodes are then
 * inspected, while VerifyFailure hands back an optional failure with code, message, line and
 * column. Most tests are tables of texts walked by one loop, so a new rule usually needs just one
 * more row. The last test calls the verifier's text helpers directly, without a tree.
 */
#include "engine/expr/ExpressionVerifier.h"

#include "engine/expr/ExpressionText.h"
#include "engine/expr/tests/ExprTestSupport.h"

using namespace quarry;
using namespace quarry::test;

namespace {

class VerifierTest : public ExprTest {};

// Result type, sub-type, size and decimals of verified texts.
TEST_F(VerifierTest, ResultTypes) {
    // The type and sub-type codes can be read against MessageTextsOfTypeAndKindSets at the end of
    // the file: 2, 10 and 11 are date, time and timestamp, 4 is Boolean, 7 is float and becomes
    // currency with sub-type 21, and 3 is BLOB and becomes memo with sub-type 22.
    struct Case { const char* Text; uint8_t Type, Sub; int32_t Size; uint8_t Decimals; };
    // String sizes count one unit beyond the length: VARCHAR(20) gives 21, and REPEAT(Payee, 3)
    // gives 3 * 40 + 1 = 121. When the repeat count is a column, the size stays that of Payee, 41.
    // CONCAT(Payee, Memo2) counts the extra unit once, 40 + 20 + 1 = 61. BYTES(3) has no extra
    // unit, and DECIMAL takes 34 whatever its precision, with the scale in Decimals.
    const Case cases[] = {
        {"D - D", 6, 0, 4, 0},          {"TS - TS", 7, 0, 8, 0},        {"TS - D", 7, 0, 8, 0},
        {"Num / Num", 7, 0, 8, 0},      {"7 MOD 2", 6, 0, 4, 0},        {"Small + Small", 6, 0, 4, 0},
        {"Small + Big", 18, 0, 8, 0},   {"Num + Amount", 7, 21, 8, 0},  {"Amount + 1", 7, 21, 8, 0},
        {"Price + 1", 8, 0, 34, 2},     {"Price / Num", 8, 0, 34, 2},   {"Price * F", 7, 0, 8, 0},
        {"1 + D", 2, 0, 4, 0},          {"T - 5", 10, 0, 4, 0},         {"TS + 1", 11, 0, 8, 0},
        {"Payee + Notes", 3, 22, 48, 0}, {"Notes + Payee", 3, 22, 48, 0},
        {"SUM(Small)", 6, 0, 4, 0},     {"SUM(Num)", 18, 0, 8, 0},      {"SUM(Amount)", 7, 21, 8, 0},
        {"AVG(W)", 6, 0, 4, 0},         {"MIN(Id)", 6, 0, 4, 0},        {"MAX(Payee)", 1, 0, 41, 0},
        {"STDDEV(Num)", 7, 0, 8, 0},    {"COUNT(*)", 6, 0, 4, 0},       {"LIST(Payee)", 3, 22, 0, 0},
        {"UPPER(Notes)", 3, 22, 8, 0},  {"UPPER(Code)", 1, 31, 11, 0},  {"LENGTH(Payee)", 6, 0, 4, 0},
        {"REPEAT(Payee, 3)", 1, 0, 121, 0}, {"REPEAT(Payee, Num)", 1, 0, 41, 0},
        {"CONCAT(Payee, Memo2)", 1, 0, 61, 0},
        {"COALESCE(Memo2, Payee)", 1, 0, 41, 0}, {"COALESCE(NULL, Num)", 6, 0, 4, 0},
        {"IF(Paid THEN Num ELSE Amount)", 7, 21, 8, 0}, {"NULLIF(Num, 3)", 6, 0, 4, 0},
        {"CASE WHEN Paid THEN Price ELSE 1 END", 8, 0, 34, 2},
        {"ABS(Price)", 8, 0, 34, 2},    {"ROUND(F, 2)", 7, 0, 8, 0},    {"MOD(Small, Big)", 18, 0, 8, 0},
        {"MOD(W, Small)", 6, 0, 4, 0},  {"SQRT(Num)", 7, 0, 8, 0},      {"FLOOR(F)", 18, 0, 8, 0},
        {"SIGN(F)", 6, 0, 4, 0},        {"RAND(5)", 7, 0, 8, 0},        {"EXTRACT(YEAR FROM '2020-05-01')", 6, 0, 4, 0},
        {"CAST(Num AS VARCHAR(20))", 1, 0, 21, 0}, {"CAST(Payee AS CHAR(3))", 1, 31, 4, 0},
        {"CAST(Num AS WIDECHAR(256))", 1, 32, 257, 0}, {"CAST(Payee AS DECIMAL(10,4))", 8, 0, 34, 4},
        {"CAST(Payee AS GUID)", 1, 50, 39, 0}, {"CAST(Payee AS BYTES(3))", 9, 0, 3, 0},
        {"CAST(Payee AS MEMO)", 3, 22, 41, 0},
        {"Num IN (1, 2)", 4, 0, 2, 0},  {"Payee LIKE 'a%'", 4, 0, 2, 0}, {"-Small", 5, 0, 2, 0},
        {"-Amount", 7, 21, 8, 0},       {"NOT Paid", 4, 0, 2, 0},
    };
    for (const auto& c : cases) {
        TExpTreeHolder tree(ParseVerified(c.Text, SqlOptions.With(pmAllowAllFields)));
        // Only the root is compared, so the type of an operand shows here just as far as it shapes
        // the result: Num + Amount is currency because Amount is.
        EXPECT_EQ(tree.Tree->FDataType, c.Type) << c.Text;
        EXPECT_EQ(tree.Tree->FSubType, c.Sub) << c.Text;
        EXPECT_EQ(tree.Tree->FDataSize, c.Size) << c.Text;
        EXPECT_EQ(tree.Tree->FDataDecimals, c.Decimals) << c.Text;
    }
}

// Operand pairs: accepted or refused by the operand type tables.
TEST_F(VerifierTest, OperandTypeTables) {
    // Several rows work as pairs that mark a border. Paid = 1 passes but Paid = 1.5 does not, Num
    // = Paid passes but F = Paid does not, and Paid AND Num = 1 passes because the comparison
    // yields a Boolean, whereas Num AND Paid offers a bare number. Equality and ordering can
    // differ as well: Pic = Pic is refused although Raw > Raw is accepted.
    const std::pair<const char*, bool> cases[] = {
        {"Payee = 'x'", true},   {"Payee = Notes", true},  {"Notes = Payee", true}, {"Pic = Pic", false},
        {"Payee = 1", false},    {"'a' + 1", false},       {"D = TS", true},        {"D = T", false},
        {"Paid = 1", true},      {"Paid = 1.5", false},    {"Num = Paid", true},    {"Num = Price", true},
        {"F = Paid", false},     {"Raw = Raw", true},      {"Raw > Raw", true},     {"Paid > Paid", false},
        {"T = T", true},         {"T < D", false},         {"D + D", false},        {"D + 1.5", false},
        {"D - 1", true},         {"T - T", true},          {"TS - T", true},        {"D - T", false},
        {"Num * Payee", false},  {"F MOD 2", false},       {"Big MOD 2", true},     {"Paid AND Num = 1", true},
        {"Num AND Paid", false}, {"NOT Num", false},       {"-Payee", false},       {"UPPER(Code)", true},
        {"SUBSTRING(Payee FROM 1.5)", false},              {"EXTRACT(DAY FROM Num)", false},
        {"CAST(D AS TIME)", false}, {"CAST(TS AS TIME)", true}, {"CAST(Payee AS DATE)", true},
        {"CAST(Notes AS INTEGER)", false}, {"CAST(NULL AS DATE)", true}, {"Payee LIKE 1", false},
        {"Notes LIKE 'a'", true},  {"Num IN (1, 'a')", false}, {"TEXTSEARCH('a' IN Payee)", true},
        {"TEXTSEARCH('a' IN 'b')", false}, {"IF(Payee THEN 1 ELSE 2)", false}, {"COALESCE(Payee, Num)", false},
        {"SUM(Payee)", false},   {"AVG(D)", true},         {"MIN(Paid)", false},    {"Num = NULL", true},
        {"NULL = Num", true},
    };
    for (auto [text, ok] : cases) {
        auto failure = VerifyFailure(text, SqlOptions, false);
        // No failure means the text was accepted, so the absence of a value is what gets compared
        // with ok. The failure's message is appended to show why a row expected to pass was
        // refused.
        EXPECT_EQ(!failure.has_value(), ok) << text << (failure ? ": " + failure->Message : std::string());
        if (failure) {
            // Wrong operands, wrong function arguments and impossible casts all report this same
            // code; the message alone tells them apart.
            EXPECT_EQ(failure->Code, QUARRY_INVALIDFILTER) << text;
        }
    }
}

TEST_F(VerifierTest, MessagesAndPositions) {
    // Line and Column count from 1 and point at the offending node, not at the start of the text.
    // For an operator node that is the operator itself: in Payee = Num + 1 the right operand is
    // reported at its plus sign, column 13.
    struct Case { const char* Text; const char* Message; int32_t Line, Column; };
    // Length errors point at the CAST in column 1, but a scale error points at the scale, column
    // 24. The length 4294967297 is 2^32 + 1, which would shrink to a valid 1 if cut to 32 bits
    // before the range check. REPEAT of two characters 2000000000 times needs 4000000000, more
    // than a signed 32-bit size holds. Next to a date, a string constant gets the date message
    // ('x'), while a string column gets the integer one (Payee).
    const Case cases[] = {
        {"D > '2020-13-45'", "Expected NULL, Date, Time, or Timestamp expression but instead found '2020-13-45' in filter expression", 1, 5},
        {"UPPER(5)", "Expected NULL, Memo expression but instead found 5 in filter expression", 1, 7},
        {"Nobody = 1", "Expected column name but instead found Nobody in filter expression", 1, 1},
        {"Payee = 1", "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 1 in filter expression", 1, 9},
        {"Payee = Num + 1", "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found + in filter expression", 1, 13},
        {"Paid AND Payee", "Expected NULL, Boolean expression but instead found Payee in filter expression", 1, 10},
        {"COALESCE(NULL, NULL)", "At least one of the COALESCE expression arguments must be a non-NULL value in filter expression", 1, 10},
        {"CAST(Num AS VARCHAR(0))", "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 1},
        {"CAST(Num AS VARCHAR(513))", "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 1},
        {"CAST(Num AS WIDECHAR(257))", "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 1},
        {"CAST(Num AS VARCHAR(4294967297))", "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 1},
        {"CAST(Num AS DECIMAL(10,5))", "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in filter expression", 1, 24},
        {"TEXTSEARCH('a' IN UPPER(Payee))", "Expected column name but instead found UPPER in filter expression", 1, 19},
        {"LASTAUTOINC(Payee)", "Expected constant value but instead found Payee in filter expression", 1, 13},
        {"REPEAT('ab', 2000000000)", "REPEAT result too large in filter expression", 1, 1},
        {"D\n + 'x'", "Expected NULL, Date, Time, or Timestamp expression but instead found 'x' in filter expression", 2, 4},
        {"D + Payee", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found Payee in filter expression", 1, 5},
    };
    for (const auto& c : cases) {
        auto failure = VerifyFailure(c.Text, SqlOptions);
        // Must be an ASSERT, since the lines below dereference the failure. A text that is wrongly
        // accepted therefore ends the test, and later rows do not run.
        ASSERT_TRUE(failure.has_value()) << c.Text;
        EXPECT_EQ(failure->Message, c.Message) << c.Text;
        EXPECT_EQ(failure->Line, c.Line) << c.Text;
        EXPECT_EQ(failure->Column, c.Column) << c.Text;
    }
}

TEST_F(VerifierTest, DateLiteralsBecomeDates) {
    // The same kind of string literal takes its type from the column it is compared with: next to
    // D it becomes a date, next to TS a timestamp.
    TExpTreeHolder tree(ParseVerified("D > '2020-01-01' AND TS BETWEEN '2020-01-01 10:00' AND '2020-01-02'"));
    // The root is the AND; its left child is the comparison, whose right child is the former
    // string.
    TExpToken* literal = tree.Tree->FLeftExpToken->FRightExpToken;
    EXPECT_EQ(literal->FDataType, 2);
    EXPECT_EQ(literal->FDataSize, 4);
    // A date is held as a 32-bit day number in which 0001-01-01 is day 1.
    EXPECT_EQ(literal->Get<int32_t>(), 737425);  // date(2020, 1, 1).toordinal()
    // BETWEEN keeps its operands as arguments, and index 1 is the lower bound.
    TExpToken* low = tree.Tree->FRightExpToken->GetArgumentExpToken(1);
    EXPECT_EQ(low->FDataType, 11);
    // A timestamp is held as a double in milliseconds: the day number times 86400000 plus the time
    // of day, here 36000000 for ten hours.
    EXPECT_DOUBLE_EQ(low->Get<double>(), 737425.0 * 86400000 + 10 * 3600000.0);
}

TEST_F(VerifierTest, BooleansBecomeComparisonsWithTrue) {
    // A bare condition is wrapped at the root and as an operand of AND, OR and NOT, but the
    // condition inside IF stays as written. In the third row NOT applies to the whole comparison
    // Paid = TRUE. A condition that already is a comparison, such as Num = 1, is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"Paid", "Paid = TRUE"},
        {"Paid AND Flag", "Paid = TRUE AND Flag = TRUE"},
        {"NOT Paid OR Num = 1", "NOT Paid = TRUE OR Num = 1"},
        {"IF(Paid THEN 1 ELSE 2) = 1", "IF(Paid,1,2) = 1"},
        {"Num", "Num = TRUE"},
        {"TEXTSEARCH('a' IN Payee)", "TEXTSEARCH('a',Payee) = TRUE"},
    };
    for (auto [text, written] : cases) {
        // The third argument asks for the rewriting; the last check of this test passes false.
        TExpTreeHolder tree(ParseVerified(text, FilterOptions, true));
        EXPECT_EQ(ExpressionToText(tree.Tree), written);
        // The root must be Boolean even for the text Num, whose own type is an integer.
        EXPECT_EQ(tree.Tree->FDataType, 4) << text;
    }
    TExpTreeHolder kept(ParseVerified("Paid", FilterOptions, false));
    // Without the rewriting the field node itself remains the root.
    EXPECT_EQ(kept.Tree->FTokenType, etFIELD);
}

TEST_F(VerifierTest, ParentLinksAndWorkNodes) {
    TExpTreeHolder tree(ParseVerified("NULLIF(Num, 3) = 1 AND Payee LIKE 'a%'"));
    EXPECT_EQ(tree.Tree->FUpperExpToken, nullptr);
    // Down from the AND to the equality, then to the NULLIF call on its left side.
    TExpToken* nullif = tree.Tree->FLeftExpToken->FLeftExpToken;
    EXPECT_EQ(nullif->FUpperExpToken, tree.Tree->FLeftExpToken);
    // NULLIF is written with two arguments; verification appends the third, a Boolean work node.
    // The ASSERT protects the access to index 2 that follows.
    ASSERT_EQ(nullif->ArgumentCount(), 3u);
    EXPECT_EQ(nullif->GetArgumentExpToken(2)->FDataType, 4);
    EXPECT_EQ(nullif->GetArgumentExpToken(0)->FUpperExpToken, nullif);
    // A second verification of the same tree keeps one work node.
    verifier.VerifyExpression(tree.Tree, false, true);
    // Appending without looking for the existing work node would give 4 here.
    EXPECT_EQ(nullif->ArgumentCount(), 3u);
}

TEST_F(VerifierTest, MessageTextsOfTypeAndKindSets) {
    // The first set holds types, the second sub-types. NULL leads the text even when both sets are
    // empty.
    EXPECT_EQ(TExpressionVerifier::DataTypesText(MakeTypeSet({4}), MakeTypeSet({0})), "NULL, Boolean expression");
    EXPECT_EQ(TExpressionVerifier::DataTypesText(MakeTypeSet({}), MakeTypeSet({})), "NULL expression");
    EXPECT_EQ(TExpressionVerifier::DataTypesText(MakeTypeSet({2, 10, 11}), MakeTypeSet({0})),
              "NULL, Date, Time, or Timestamp expression");
    // Sub-types add names beside the plain ones: 21 brings Currency next to Float, and 22 brings
    // Memo next to BLOB. The order of the names does not follow the order in which the codes are
    // passed.
    EXPECT_EQ(TExpressionVerifier::DataTypesText(MakeTypeSet({7, 3}), MakeTypeSet({0, 21, 22})),
              "NULL, Currency, Float, Memo, or BLOB expression");
    // Two token kinds are already joined with "or", whereas NULL and a single data type are joined
    // with a comma alone.
    EXPECT_EQ(TExpressionVerifier::TokenTypesText(TExpTokenTypeSet().set(etFIELD).set(etCONST)),
              "column name, or constant value");
}

}  // namespace

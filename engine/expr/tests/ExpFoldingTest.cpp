/*
 * Checks how constant folding rewrites filter trees, and that a rewritten tree accepts the same
 * rows as its source. A filter text is parsed and verified, folded with a sample record at hand,
 * and then inspected node by node or evaluated against a record. The fixture owns that record and
 * the fold reads it through a callback, so a test that changes the record also changes what trees
 * folded earlier evaluate to. The last two tests leave this path: one folds deliberately damaged
 * trees, the other covers general queries and edits on trees.
 */
#include "engine/expr/ExpFolding.h"

#include "engine/expr/ExpAnalysis.h"
#include "engine/expr/ExpressionText.h"
#include "engine/expr/tests/ExprRecord.h"

using namespace quarry;
using namespace quarry::test;

namespace {

class FoldingTest : public ExprTest {
protected:
    FoldingTest() { FillSampleRecord(record); }
    // The fold hands clientData back untouched, so it must be the address of a TestRecord, as Fold
    // passes it. The cast has no check of its own.
    static bool FieldCallback(void* clientData, const void*, TExpToken& field) {
        static_cast<TestRecord*>(clientData)->GetFieldValue(field);
        return true;
    }
    // Returns a tree the caller must own. The parsed source goes away with its holder on return,
    // so the folded tree has to stand alone and may not point into it.
    TExpToken* Fold(const std::string& text, bool caseInsensitive = false, bool noPartialMatch = false,
                    TParseOptions options = FilterOptions) {
        TExpTreeHolder tree(ParseVerified(text, options));
        return FoldConstantExpressions(tree.Tree, &record, FieldCallback, 0, caseInsensitive, noPartialMatch);
    }
    // Evaluation leaves its result in the root node's own value, read here as a 16-bit Boolean. A
    // comparison with a NULL column reads as 0 and so counts as no match.
    bool Matches(TExpToken* tree) {
        EvaluateExpression(tree, record, 0);
        return tree->Get<uint16_t>() != 0;
    }
    TestRecord record;
};

// Partial is the number of leading characters to compare: 'Sm*' gives the constant "Sm" and 2,
// while 0 means the whole text counts. NoPartialMatch switches off the star of "=" but not the "%"
// of LIKE, so LIKE 'Sm%' still gives 2 with it set. An escaped wildcard becomes plain text: 'a\%%'
// with escape '\' leaves "a%", also 2 characters.
TEST_F(FoldingTest, ShapesOfFoldedComparisons) {
    struct Case {
        const char* Text;
        bool CaseInsensitive, NoPartialMatch;
        TExpTokenType Type;
        int32_t Partial;
        const char* Constant;  // the right operand's text, when a string
    };
    const Case cases[] = {
        {"Payee = 'x'", false, true, etBINARY, 0, "x"},
        {"Payee = 'Sm*'", false, false, etCOMPARE, 2, "Sm"},
        {"Payee = 'Sm**'", false, false, etCOMPARE, 2, "Sm"},
        {"Payee = 'Sm*'", false, true, etCOMPARE, 0, "Sm*"},
        {"Payee = 'smith'", true, false, etCOMPARE, 0, "smith"},
        // A constant of stars only is an ordinary text, never TRUE.
        {"Payee = '*'", false, false, etBINARY, 0, "*"},
        {"Payee <> '**'", false, false, etBINARY, 0, "**"},
        {"Payee = '*abc'", false, false, etBINARY, 0, "*abc"},
        {"Payee LIKE 'Sm%'", false, true, etCOMPARE, 2, "Sm"},
        {"Payee NOT LIKE 'Sm%'", false, false, etCOMPARE, 2, "Sm"},
        {"Payee LIKE 'a\\%%' ESCAPE '\\'", false, false, etCOMPARE, 2, "a%"},
        // Kept as LIKE: "_", a leading "%", a run of "%", nothing before the "%".
        {"Payee LIKE 'S_m%'", false, false, etEXTBINARY, 0, nullptr},
        {"Payee LIKE '%m'", false, false, etEXTBINARY, 0, nullptr},
        {"Payee LIKE 'Sm%%'", false, false, etEXTBINARY, 0, nullptr},
        {"Payee LIKE '%'", false, false, etEXTBINARY, 0, nullptr},
        {"Payee LIKE 'a\\%' ESCAPE '\\'", false, false, etEXTBINARY, 0, nullptr},
    };
    for (const auto& c : cases) {
        TExpTreeHolder folded(Fold(c.Text, c.CaseInsensitive, c.NoPartialMatch));
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(folded.Tree->FTokenType, c.Type);
        EXPECT_EQ(folded.Tree->FPartialLength, c.Partial);
        // The case flag is compared just for etCOMPARE nodes, the kind that a case-insensitive or
        // partial comparison is turned into.
        if (c.Type == etCOMPARE) {
            EXPECT_EQ(folded.Tree->FCaseInsensitive, c.CaseInsensitive);
        }
        if (c.Constant) {
            EXPECT_STREQ(folded.Tree->FRightExpToken->Text(), c.Constant);
        }
    }
}

// Type 5 is read as a 16-bit integer and type 6 as a 32-bit one. The literal 5 fits Small and
// takes its type 5, but 100000 is above 32767 and stays type 6. Converting it anyway would change
// what the comparison means.
TEST_F(FoldingTest, ConstantsTakeTheColumnTypeOnlyWhenExact) {
    TExpTreeHolder sum(Fold("Num = 1 + 2"));
    EXPECT_EQ(sum.Tree->FRightExpToken->FTokenType, etCONST);
    EXPECT_EQ(sum.Tree->FRightExpToken->FDataType, 6);
    EXPECT_EQ(sum.Tree->FRightExpToken->Get<int32_t>(), 3);
    TExpTreeHolder smallint(Fold("Small = 5"));
    EXPECT_EQ(smallint.Tree->FRightExpToken->FDataType, 5);
    // Out of range or with a fraction: the constant keeps its own type.
    TExpTreeHolder big(Fold("Small < 100000"));
    EXPECT_EQ(big.Tree->FRightExpToken->FDataType, 6);
    TExpTreeHolder half(Fold("Num < 2.5"));
    EXPECT_EQ(half.Tree->FRightExpToken->FDataType, 7);

    // EvaluateToConstant itself saturates and marks the value.
    TExpTreeHolder column(ParseVerified("Small"));
    TExpTreeHolder wordColumn(ParseVerified("W"));
    // The model supplies the target type and its limits: 100000 is cut to 32767 for the signed
    // column, and -5 is raised to 0 for the unsigned one. FInvalidValue is the sole sign that the
    // stored number is not the written one, so a caller must look at it before using the constant
    // in a comparison.
    for (auto [model, text, value] : {std::tuple{column.Tree, "100000", 32767}, std::tuple{wordColumn.Tree, "-5", 0}}) {
        TExpTreeHolder e(ParseVerified(text));
        TExpTreeHolder constant(EvaluateToConstant(model, e.Tree, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(constant.Tree->FDataType, model->FDataType);
        EXPECT_TRUE(constant.Tree->FInvalidValue) << text;
        // The value must be read with the width and sign of the model's type; type 5 is signed,
        // the other model here unsigned.
        EXPECT_EQ(model->FDataType == 5 ? int(constant.Tree->Get<int16_t>()) : int(constant.Tree->Get<uint16_t>()),
                  value);
    }
}

// Folding never changes which rows match: each comparison against several
// rows, folded and unfolded.
TEST_F(FoldingTest, FoldedFiltersMatchTheSameRows) {
    // Many constants lie outside the column's range or between two of its values, where a careless
    // conversion changes the answer. With Small at 32767, "Small < 100000" is true, but against a
    // constant cut to 32767 it would be false. With W at 0, "W = -5" would wrongly match if -5
    // became 0.
    const char* filters[] = {
        "Small = 100000", "Small < 100000", "Small > -100000", "Small <> 100000", "Num = 2.5",
        "Num < 2.5",      "Num >= 2.5",     "Num IN (2.5, 7)", "W = -5",          "W > -5",
        "D = CAST('2020-01-01 12:00' AS TIMESTAMP)", "D < CAST('2020-01-01 12:00' AS TIMESTAMP)",
        "Num BETWEEN 1.5 AND 7.5", "Small BETWEEN -3.5 AND 0", "Price = 12.505", "Price < 12.505",
        "Amount = 150.25", "Big = 5000000000.5", "Payee = '*'", "Payee LIKE '%'", "Payee LIKE 'Acme%%'",
        "Payee LIKE 'Acme%'", "Memo2 LIKE '%'", "Memo2 = '*'", "UPPER(Payee) = UPPER('acme supply')",
        "Paid = 1", "Small = -3", "Num = 7 AND Payee LIKE 'A%' OR Small < 100000",
        // A number against a Boolean is "non-zero", never "equal to 1".
        "Num = TRUE", "Num <> TRUE", "Num = FALSE", "Small = TRUE", "W <> FALSE",
    };
    // Each entry edits a fresh sample row, and the first leaves it as it is. The values sit where
    // a wrong conversion shows: the two ends of the 16-bit range, and Num at 2 and 3, the
    // neighbours of 2.5. Num at 2 also separates "non-zero" from "equal to 1" in the comparisons
    // with TRUE.
    std::vector<std::function<void(TestRecord&)>> rows = {
        [](TestRecord&) {},
        [](TestRecord& r) { r.Set<int16_t>("Small", 32767); r.Set<int32_t>("Num", 2); r.Set<uint16_t>("W", 0); },
        [](TestRecord& r) { r.Set<int16_t>("Small", -32768); r.Set<int32_t>("Num", 3); r.SetNull("Payee"); },
        [](TestRecord& r) { r.SetBcd("Price", 125100, 2); r.Set<int64_t>("Big", 5000000001LL); r.SetText("Memo2", "*"); },
        [](TestRecord& r) { r.Set<int32_t>("D", DayNumber(2019, 12, 31)); r.SetText("Payee", "*"); },
    };
    for (const char* text : filters) {
        TExpTreeHolder tree(ParseVerified(text, FilterOptions, true));
        // Folding happens once per filter, with the fixture's record, while the rows below differ
        // from it. A fold that built a column's current value into the tree would therefore give
        // wrong answers on the edited rows. The source tree stays in use as the reference, so
        // folding must leave it fit for evaluation.
        TExpTreeHolder folded(FoldConstantExpressions(tree.Tree, &record, FieldCallback, 0, false, false));
        for (size_t i = 0; i < rows.size(); ++i) {
            // A new record for each pair keeps one row's edits, such as a NULL Payee, from leaking
            // into the next.
            TestRecord row;
            FillSampleRecord(row);
            rows[i](row);
            EvaluateExpression(tree.Tree, row, 0);
            bool plain = tree.Tree->Get<uint16_t>() != 0;
            EvaluateExpression(folded.Tree, row, 0);
            EXPECT_EQ(folded.Tree->Get<uint16_t>() != 0, plain) << text << " row " << i << " folded as "
                                                                 << ExpressionToText(folded.Tree);
        }
    }
}

TEST_F(FoldingTest, CaseInsensitiveMarksAndPartialMatches) {
    // The same case function on both sides can be replaced by a comparison that ignores case.
    // UPPER against LOWER cannot: an upper-case text equals a lower-case one just where no letters
    // differ, so the mark must stay off.
    TExpTreeHolder upper(Fold("UPPER(Payee) = UPPER('x')", false, true));
    EXPECT_TRUE(upper.Tree->FCaseInsensitive);
    TExpTreeHolder mixed(Fold("UPPER(Payee) = LOWER('x')", false, true));
    EXPECT_FALSE(mixed.Tree->FCaseInsensitive);
    TExpTreeHolder ci(Fold("Payee = 'acme SUPPLY'", true, false));
    EXPECT_TRUE(Matches(ci.Tree));
    TExpTreeHolder partial(Fold("Payee = 'Acm*'"));
    EXPECT_TRUE(Matches(partial.Tree));
    // The folded tree reads the column anew at each evaluation, so editing the record is enough to
    // test another row. "Ac" has 2 characters and the prefix "Acm" 3, so a value shorter than the
    // prefix must not match.
    record.SetText("Payee", "Ac");
    EXPECT_FALSE(Matches(partial.Tree));
    record.SetNull("Payee");
    EXPECT_FALSE(Matches(partial.Tree));
    TExpTreeHolder stars(Fold("Payee = '*'"));
    EXPECT_FALSE(Matches(stars.Tree));  // a NULL payee is not '*'
    record.SetText("Payee", "*");
    EXPECT_TRUE(Matches(stars.Tree));
}

// A pattern is partial when its unescaped wildcards form one run at the very end; an escape of 0
// means there is none. In 'a\%' the sole "%" is escaped, so no wildcard is left, while 'ab\%%'
// still has its last one. This test alone does not decide the fold: "*" passes here, yet "Payee =
// '*'" stays an ordinary comparison.
TEST_F(FoldingTest, PartialPatterns) {
    const std::tuple<const char*, char, char, bool> cases[] = {
        {"abc*", '*', 0, true},  {"abc**", '*', 0, true}, {"ab\\%%", '%', '\\', true}, {"*abc", '*', 0, false},
        {"a*b", '*', 0, false},  {"a*b*", '*', 0, false}, {"", '*', 0, false},         {"*", '*', 0, true},
        {"**", '*', 0, true},    {"abc", '*', 0, false},  {"a\\%", '%', '\\', false},  {"a%", '%', 0, true},
    };
    for (auto [text, wildcard, escape, expected] : cases)
        EXPECT_EQ(IsPartialPattern(text, wildcard, escape), expected) << text;
}

TEST_F(FoldingTest, ColumnFreeParts) {
    TExpTreeHolder n(Fold("NOT (1 = 2)"));
    EXPECT_EQ(n.Tree->FTokenType, etCONST);
    EXPECT_EQ(n.Tree->Get<uint16_t>(), 1);
    TExpTreeHolder minus(Fold("Num > -(2)"));
    EXPECT_EQ(minus.Tree->FRightExpToken->FTokenType, etCONST);
    EXPECT_EQ(minus.Tree->FRightExpToken->Get<int32_t>(), -2);
    // The call depends on Payee and must survive, but its argument 1 + 1 can become the constant
    // 2. Starting at the second character, "Acme Supply" yields 'cme Supply'.
    TExpTreeHolder call(Fold("SUBSTRING(Payee FROM 1 + 1) = 'cme Supply'"));
    EXPECT_EQ(call.Tree->FLeftExpToken->GetArgumentExpToken(1)->FTokenType, etCONST);
    EXPECT_TRUE(Matches(call.Tree));
}

// A tree that failed verification may hold nodes the fold makes nothing of
// (here a comparison node where a pattern, an escape or an operand belongs):
// the fold keeps its hands off them instead of reading through nothing.
TEST_F(FoldingTest, PartsThatFoldToNothingAreNeverRead) {
    // Makes a new node on each call because the tree it is put into takes ownership. Relabelling a
    // parsed comparison gives a node that still holds a column and so has no constant value.
    auto unfoldable = [&] {
        TExpToken* n = Parse("Payee = 'x'");
        n->FTokenType = etCOMPARE;
        return n;
    };
    struct Case {
        const char* Text;
        size_t Argument;  // the argument replaced; 99 the right operand
    } cases[] = {{"Payee LIKE 'x%'", 1}, {"Payee LIKE 'x%' ESCAPE '!'", 2}, {"Payee = 'x'", 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTreeHolder tree(Parse(c.Text));
        // A reference to the slot itself, so the assignment below changes the tree. The old child
        // is freed first, and the holder then frees the replacement with the rest.
        TExpToken*& slot = c.Argument == 99 ? tree.Tree->FRightExpToken : tree.Tree->FArgumentExpTokens[c.Argument];
        FreeExpression(slot);
        slot = unfoldable();
        // Nothing is asserted about the result: returning a tree or raising an engine error both
        // pass.
        try {
            TExpTreeHolder folded(FoldConstantExpressions(tree.Tree, &record, FieldCallback, 0, false, false));
        } catch (const rtl::Exception&) {
            // an error of the evaluation is an allowed answer
        }
    }
}

TEST_F(FoldingTest, TreeQueriesAndEdits) {
    // A field inside an aggregate is still a field, but not a non-aggregate one. SUM(a) therefore
    // answers no to the first query, and adding b outside the aggregate turns it to yes.
    TExpTreeHolder sum(Parse("SUM(a)", SqlOptions));
    TExpTreeHolder sumPlus(Parse("SUM(a) + b", SqlOptions));
    EXPECT_FALSE(ExpressionHasNonAggregateField(sum.Tree));
    EXPECT_TRUE(ExpressionHasNonAggregateField(sumPlus.Tree));
    EXPECT_TRUE(ExpressionHasField(sum.Tree));
    EXPECT_TRUE(ExpressionHasAggregate(sumPlus.Tree));
    TExpTreeHolder plain(Parse("a + 1"));
    EXPECT_FALSE(ExpressionHasAggregate(plain.Tree));
    EXPECT_TRUE(ExpressionHasConstant(plain.Tree));
    TExpTreeHolder nots(Parse("a = 1 AND NOT b = 2"));
    EXPECT_TRUE(ExpressionHasNot(nots.Tree));
    EXPECT_FALSE(ExpressionHasNot(plain.Tree));
    TExpTreeHolder search(Parse("x = 1 OR TEXTSEARCH('w' IN Payee)"));
    EXPECT_TRUE(ExpressionHasTextSearch(search.Tree));
    EXPECT_EQ(FindFirstFieldToken(search.Tree)->FFieldName, "x");
    EXPECT_EQ(FindFirstFieldToken(nullptr), nullptr);

    TExpTreeHolder ab(Parse("a + b"));
    EXPECT_EQ(LastPositionToken(ab.Tree)->FFieldName, "b");
    // Position means line first, then column: c stands on the second line, so it comes after a
    // whatever its column.
    TExpTreeHolder lines(Parse("a\n+ b + c\n"));
    EXPECT_EQ(LastPositionToken(lines.Tree)->FFieldName, "c");

    TExpTreeHolder comparison(Parse("5 < a"));
    // Exchanging the operands has to mirror the operator, since 5 < a means a > 5. The display
    // text keeps the sign as written, so FTokenOperator carries the meaning.
    SwapComparisonOperands(comparison.Tree);
    EXPECT_EQ(ExpressionToText(comparison.Tree), "a < 5");
    EXPECT_EQ(comparison.Tree->FTokenOperator, eoGT);
    // Starting from null, the first call makes the new expression the whole tree; the second joins
    // both under an AND. The parsed operands pass into the tree, so a single release of the root
    // is enough.
    TExpToken* tree = nullptr;
    AndExpressions(tree, Parse("a = 1"));
    EXPECT_EQ(ExpressionToText(tree), "a = 1");
    AndExpressions(tree, Parse("b = 2"));
    EXPECT_EQ(ExpressionToText(tree), "a = 1 AND b = 2");
    FreeExpression(tree);

    TExpTreeHolder chain(ParseVerified("Num = 1 AND Small = 2"));
    TExpToken* left = chain.Tree->FLeftExpToken;
    TExpToken* right = chain.Tree->FRightExpToken;
    ExchangeExpressionNodes(left, right);  // two children of one parent stay where they are
    EXPECT_EQ(chain.Tree->FLeftExpToken, left);
    EXPECT_EQ(AggregateNameToOperator("count"), eoCOUNT);
    EXPECT_EQ(AggregateNameToOperator("TOTAL"), eoNOTDEFINED);
}

}  // namespace

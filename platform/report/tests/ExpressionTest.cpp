// The report layer's expression language and number masks.
#include <gtest/gtest.h>

#include "platform/report/FormatFloat.h"
#include "platform/report/ReportExpr.h"
#include "platform/report/tests/MemoryDataSet.h"

using namespace report;
using reporttest::N;
using reporttest::S;
using reporttest::TMemoryDataSet;

namespace {

// Resolves data set names for compiled expressions from a plain list. The first entry acts as the
// master, and an empty list gives a null master.
class TScope : public TExprScope {
public:
    explicit TScope(std::vector<TReportDataSet*> sets) : sets_(std::move(sets)) {}
    TReportDataSet* Master() const override { return sets_.empty() ? nullptr : sets_[0]; }
    // Compares names exactly, case included, and returns null for an unknown one, such as Other in
    // the CompileErrors cases.
    TReportDataSet* FindDataSet(const std::string& name) const override {
        for (auto* ds : sets_)
            if (ds->Name() == name) return ds;
        return nullptr;
    }

private:
    // Borrowed pointers: the data sets must outlive the scope.
    std::vector<TReportDataSet*> sets_;
};

// The scope holds the address of qry, so a copied fixture would still read the rows of the
// original. Declared after qry, the scope is also destroyed before it.
struct TFixture {
    TMemoryDataSet qry{"qry", {"PayType", "CheckNo", "Amount", "Flag", "When"}};
    TScope scope{{&qry}};
    // Compiles and evaluates in one go, so a test that expects a throw from here accepts it from
    // either stage. The cursor is not moved: fields are read from the row it stands on. The 7 is
    // what PAGENUMBER prints.
    std::string Eval(const std::string& text) {
        TQRExpression e = TQRExpression::Compile(text, scope);
        return PrintedText(e.Evaluate(TExprContext{7}));
    }
};

TEST(Expression, PrintedTextOfOperatorsAndFunctions) {
    TFixture f;
    // Values follow the order of the field list. 45000 counts days and prints as 2023-03-15;
    // adding 1.5 gives 45001.5, noon of the next day, and only then does a time appear.
    f.qry.AddRow({S("Check"), N(1001), N(12.5), TReportValue::FromBool(true), TReportValue::FromDateTime(45000)});
    f.qry.Open();
    struct TCase { const char* text; const char* expected; };
    // Several cases pin edge rules. 0.1 + 0.2 must not show its binary rounding error, COPY counts
    // from 1 (g is the third letter of Register) and tolerates a start of 0 and a length past the
    // end, and the upper case of ß takes two letters.
    const TCase cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 / 4", "2.5"},
        {"-qry.Amount + 1", "-11.5"},
        {"qry.Amount * 3", "37.5"},
        {"0.1 + 0.2", "0.3"},
        {"'a' + 'b'", "ab"},
        {"'it''s'", "it's"},
        {"qry.PayType + ' ' + STR(qry.CheckNo)", "Check 1001"},
        {"1 = 1", "True"},
        {"1 <> 1", "False"},
        {"2 >= 3 OR 'b' > 'a'", "True"},
        {"NOT qry.Flag", "False"},
        {"qry.Flag AND 1 < 2", "True"},
        {"TRUE", "True"},
        {"UPPER('abc') + lower('DEF')", "ABCdef"},
        {"UPPER('café straße') + LOWER(' ÀÉÎÕÜ')", "CAFÉ STRASSE àéîõü"},
        {"'2' * 3", "6"},
        {"COPY('Register', 3, 4)", "gist"},
        {"COPY('abc', 0, 99)", "abc"},
        {"FORMATNUMERIC('#,##0.00', 1234.5)", "1,234.50"},
        {"FORMATDATETIME('yyyy-mm-dd', qry.When)", "2023-03-15"},
        {"PAGENUMBER", "7"},
        {"IF(qry.Amount > 100, 'big', 'small')", "small"},
        {"Amount", "12.5"},
        {"qry.When", "2023-03-15"},
        {"qry.When + 1.5", "2023-03-16 12:00:00"},
        {"1E20 + 0", "1E20"},
    };
    for (const TCase& c : cases) EXPECT_EQ(f.Eval(c.text), c.expected) << c.text;
}

TEST(Expression, PayTypeColumnOfTheRegisterReport) {
    const std::string payType =
        "IF(qry.PayType = 'Check', STR(qry.CheckNo), IF(qry.PayType = 'Void', qry.PayType + ' ' + STR(qry.CheckNo), qry.PayType))";
    struct TCase { const char* payType; double checkNo; const char* expected; };
    const TCase cases[] = {{"Check", 1001, "1001"}, {"Void", 1002, "Void 1002"}, {"Deposit", 0, "Deposit"}};
    for (const TCase& c : cases) {
        // AddRow appends and Open goes to the first row, so each case needs a fresh fixture to
        // have its own row read.
        TFixture f;
        f.qry.AddRow({S(c.payType), N(c.checkNo), N(0), TReportValue::FromBool(false), TReportValue::FromDateTime(0)});
        f.qry.Open();
        EXPECT_EQ(f.Eval(payType), c.expected);
    }
}

TEST(Expression, AggregatesAccumulateAndRestart) {
    TFixture f;
    for (double a : {5.0, -2.0, 10.25})
        f.qry.AddRow({S("x"), N(0), N(a), TReportValue::FromBool(false), TReportValue::FromDateTime(0)});
    // The Null row tells the aggregates apart: COUNT includes it and gives 4, while AVERAGE leaves
    // it out, 13.25 / 3 = 4.41666666666667.
    f.qry.AddRow({S("x"), N(0), TReportValue::Null(), TReportValue::FromBool(false), TReportValue::FromDateTime(0)});
    f.qry.Open();
    struct TCase { const char* text; const char* expected; };
    const TCase cases[] = {{"SUM(qry.Amount)", "13.25"}, {"COUNT", "4"}, {"MIN(qry.Amount)", "-2"},
                           {"MAX(qry.Amount)", "10.25"}, {"AVERAGE(qry.Amount)", "4.41666666666667"},
                           {"'Total ' + STR(SUM(qry.Amount) * 2)", "Total 26.5"}};
    for (const TCase& c : cases) {
        TQRExpression e = TQRExpression::Compile(c.text, f.scope);
        EXPECT_TRUE(e.HasAggregate());
        // The previous case left the cursor at the end, so without this rewind the loop would
        // accumulate nothing.
        f.qry.First();
        while (!f.qry.Eof()) { e.Accumulate({}); f.qry.Next(); }
        EXPECT_EQ(PrintedText(e.Evaluate({})), c.expected) << c.text;
        // After a reset, SUM, COUNT and AVERAGE print 0, but MIN and MAX have no value and print
        // empty text. The rfind calls with position 0 test how the expression text begins, to
        // choose between these results.
        e.Reset();
        EXPECT_EQ(PrintedText(e.Evaluate({})), std::string(c.text).rfind("MIN", 0) == 0 || std::string(c.text).rfind("MAX", 0) == 0 ? "" : std::string(c.text).rfind("'", 0) == 0 ? "Total 0" : "0") << c.text;
    }
}

TEST(Expression, CompileErrors) {
    TFixture f;
    // No rows are added and the set is not opened: unknown fields must be found from the field
    // names alone, at compile time.
    const char* bad[] = {"", "1 +", "(1", "'open", "qry.", "qry.Nope", "Other.PayType", "Nope", "FOO(1)",
                         "STR()", "COPY('a', 1)", "SUM(COUNT)", "1 2", "#", "IF(1,2,3,4)"};
    for (const char* text : bad) EXPECT_THROW(TQRExpression::Compile(text, f.scope), EQRExprError) << text;
    EXPECT_THROW(f.Eval("1 / 0"), EQRExprError);
    // Type errors raise instead of giving a silent 0 or False.
    for (const char* text : {"'a' * 2", "-'x'", "'a' - 1", "IF('maybe', 1, 2)", "NOT 'x'", "COPY('abc', 'one', 2)"})
        EXPECT_THROW(f.Eval(text), EQRExprError) << text;
    EXPECT_THROW(f.Eval("FORMATDATETIME('yyyy', 1E300)"), EQRExprError);
    // Hostile templates: deep nesting and huge texts are refused, not run.
    EXPECT_THROW(TQRExpression::Compile(std::string(5000, '(') + "1" + std::string(5000, ')'), f.scope), EQRExprError);
    // Prefix operators nest without any parentheses, so they need a depth limit as well; the NOT
    // chain below checks the same for the word operator.
    EXPECT_THROW(TQRExpression::Compile(std::string(5000, '-') + "1", f.scope), EQRExprError);
    std::string nots;
    for (int i = 0; i < 5000; ++i) nots += "NOT ";
    EXPECT_THROW(TQRExpression::Compile(nots + "TRUE", f.scope), EQRExprError);
    // Moderate nesting must stay legal, which puts the limit for parentheses somewhere from 50 up
    // to below 5,000.
    EXPECT_NO_THROW(TQRExpression::Compile(std::string(50, '(') + "1" + std::string(50, ')'), f.scope));
    // Chains of operators and calls build deep trees without deep parsing: the
    // tree's height is bounded too (5,000 additions are 10 KB of text).
    struct TChain { const char* link; const char* open; const char* close; };
    const TChain chains[] = {{"+", "", ""}, {"*", "", ""}, {" AND ", "", ""}, {" OR ", "", ""},
                             {" = ", "", ""}, {"-", "", ""}, {"", "UPPER(", ")"}};
    for (const TChain& c : chains) {
        std::string text = "1";
        // An empty link means wrapping instead of appending: two rounds give 1+1+1 for the plus
        // entry, but UPPER(UPPER(1)) for the last one.
        for (int i = 0; i < 5000; ++i) text = std::string(c.open) + (*c.link ? text + c.link + "1" : text) + c.close;
        EXPECT_THROW(TQRExpression::Compile(text, f.scope), EQRExprError) << c.link << c.open;
    }
    // 149 additions to the first 1 make 150. A sum of this length has to work, so the height limit
    // may not be lowered below what it needs.
    std::string sum150 = "1";
    for (int i = 0; i < 149; ++i) sum150 += "+1";
    EXPECT_EQ(f.Eval(sum150), "150");
    std::string longSum = "1";
    for (int i = 0; i < 40000; ++i) longSum += "+1";
    EXPECT_THROW(TQRExpression::Compile(longSum, f.scope), EQRExprError);
}

TEST(FormatFloat, Masks) {
    struct TCase { const char* mask; double value; const char* expected; };
    // Rounding comes before the choice of section and sign: 0.001 rounds to 0.00 and takes the
    // zero section, and -0.01 loses its minus. 2.5 gives 3, so halves do not go to the even digit.
    // A negative section supplies its own sign, and % is plain text that does not multiply by 100.
    const TCase cases[] = {
        {"0.00", 3.14159, "3.14"},      {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", -1234.5, "-1,234.50"}, {"0", 2.5, "3"},
        {"#.##", 0.5, ".5"},            {"000", 7, "007"},
        {"$#,##0.00;($#,##0.00)", -12.5, "($12.50)"},
        {"0.00;-0.00;'zero'", 0, "zero"}, {"0.00;-0.00;'zero'", 0.001, "zero"},
        {"0.0", -0.01, "0.0"},
        {"'No. '0", 42, "No. 42"},      {"", 1.5, "1.5"},
        {"0.00 %", 12, "12.00 %"},      {"#,##0", 999, "999"},
    };
    for (const TCase& c : cases) EXPECT_EQ(FormatFloat(c.mask, c.value), c.expected) << c.mask << " " << c.value;
}

}  // namespace

// The numeric, string and date functions against an outside reference:
// Python's decimal, math and datetime modules on the same inputs (python3
// runs with stdin from /dev/null and a time limit). Inputs come from a fixed
// seed, so a failure names its expression.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/tests/ExprRecord.h"

using namespace quarry;
using namespace quarry::test;

namespace {

// Both texts state the same calculation. A probe is matched to Python's answer by its position
// alone, so each Python text must print exactly one line.
struct Probe {
    std::string Sql;     // our expression
    std::string Python;  // the reference's expression
    char Kind;           // f float (relative 1e-12), s exact text
};

// Gives a plain decimal text without an exponent, so the same literal can stand in both languages:
// Fixed(-1234.5, 3) is "-1234.500".
std::string Fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// Every input comes from this one generator in draw order, so a draw added or removed in the
// middle changes all the inputs after it.
std::vector<Probe> Probes() {
    std::mt19937 random(20240601);
    std::vector<Probe> probes;
    // The range bounds the whole number before scaling, not the result: number(3, 2000000) lies
    // between -2000.000 and 2000.000, and number(4, 9999) between -0.9999 and 0.9999.
    auto number = [&](int decimals, double range) {
        std::uniform_int_distribution<int64_t> d(-int64_t(range), int64_t(range));
        int64_t scale = 1;
        for (int i = 0; i < decimals; ++i) scale *= 10;
        return Fixed(double(d(random)) / double(scale), decimals);
    };
    for (int i = 0; i < 40; ++i) {
        std::string x = number(3, 2000000), small = number(4, 9999);
        // Adding 0.001 keeps the value above zero even when x is 0.000, as the logarithms need.
        std::string positive = Fixed(std::fabs(std::stod(x)) + 0.001, 3);
        int d = int(random() % 3);
        // D takes the number as text, so Python rounds the exact decimal and not its nearest
        // double. For d = 2, scaleb makes the step 0.01, and ROUND_HALF_UP sends ties away from
        // zero: -2.345 becomes -2.35.
        probes.push_back({"ROUND(" + x + ", " + std::to_string(d) + ")",
                          "D('" + x + "').quantize(D(1).scaleb(-" + std::to_string(d) + "), ROUND_HALF_UP)", 'f'});
        probes.push_back({"TRUNCATE(" + x + ", " + std::to_string(d) + ")",
                          "D('" + x + "').quantize(D(1).scaleb(-" + std::to_string(d) + "), ROUND_DOWN)", 'f'});
        probes.push_back({"CEILING(" + x + ")", "math.ceil(" + x + ")", 'f'});
        probes.push_back({"FLOOR(" + x + ")", "math.floor(" + x + ")", 'f'});
        probes.push_back({"SQRT(" + positive + ")", "math.sqrt(" + positive + ")", 'f'});
        probes.push_back({"LOG(" + positive + ")", "math.log(" + positive + ")", 'f'});
        probes.push_back({"LOG10(" + positive + ")", "math.log10(" + positive + ")", 'f'});
        probes.push_back({"EXP(" + small + " / 1000)", "math.exp(" + small + " / 1000)", 'f'});
        probes.push_back({"SIN(" + small + ")", "math.sin(" + small + ")", 'f'});
        probes.push_back({"COS(" + small + ")", "math.cos(" + small + ")", 'f'});
        probes.push_back({"TAN(" + small + ")", "math.tan(" + small + ")", 'f'});
        probes.push_back({"ATAN(" + x + ")", "math.atan(" + x + ")", 'f'});
        probes.push_back({"ATAN2(" + small + ", " + x + ")", "math.atan2(" + small + ", " + x + ")", 'f'});
        // The quotient stays within 0.0001 of zero, well inside the -1 to 1 that arcsine and
        // arccosine accept.
        probes.push_back({"ASIN(" + small + " / 10000)", "math.asin(" + small + " / 10000)", 'f'});
        probes.push_back({"ACOS(" + small + " / 10000)", "math.acos(" + small + " / 10000)", 'f'});
        probes.push_back({"DEGREES(" + small + ")", "math.degrees(" + small + ")", 'f'});
        probes.push_back({"RADIANS(" + x + ")", "math.radians(" + x + ")", 'f'});
        probes.push_back({"POWER(" + positive + ", " + small + " / 5000)", "math.pow(" + positive + ", " + small + " / 5000)", 'f'});
        // The cast to a signed type comes before the subtraction; on the generator's unsigned
        // result the subtraction would wrap instead of going negative.
        int64_t a = int64_t(random() % 2000001) - 1000000, b = int64_t(random() % 199) - 99;
        if (b == 0) b = 7;
        // fmod keeps the sign of the dividend, while Python's % follows the divisor: for -7 and 3
        // the first gives -1 and the second 2.
        probes.push_back({std::to_string(a) + " MOD " + std::to_string(b), "int(math.fmod(" + std::to_string(a) + ", " + std::to_string(b) + "))", 'f'});
        probes.push_back({std::to_string(a) + " / " + std::to_string(b), std::to_string(a) + " / " + std::to_string(b), 'f'});
        // Decimal arithmetic: currency values of four decimals, results rounded half to even.
        std::string c1 = number(2, 100000000), c2 = number(2, 1000000);
        // c2 is also the divisor below, so a drawn 0.00 is replaced.
        if (std::stod(c2) == 0) c2 = "3.25";
        std::string cast1 = "CAST('" + c1 + "' AS DECIMAL(20,4))", cast2 = "CAST('" + c2 + "' AS DECIMAL(20,4))";
        // Two factors of two decimals give at most four, so quantize changes nothing here; the
        // quotient on the next line is where half-even rounding matters.
        probes.push_back({cast1 + " * " + cast2, "(D('" + c1 + "') * D('" + c2 + "')).quantize(D('0.0001'), ROUND_HALF_EVEN)", 'f'});
        probes.push_back({cast1 + " / " + cast2, "(D('" + c1 + "') / D('" + c2 + "')).quantize(D('0.0001'), ROUND_HALF_EVEN)", 'f'});
        probes.push_back({cast1 + " + " + cast2, "D('" + c1 + "') + D('" + c2 + "')", 'f'});
    }
    // Strings.
    const char* words[] = {"banana", "aaaa", "Acme Supply", "mississippi", "x", "abcabcab"};
    // "aa" in "aaaa" tests that matches do not overlap (Python counts 2), and "z" occurs in no
    // word, which covers the not-found results.
    const char* finds[] = {"a", "aa", "ss", "b", "Supply", "z"};
    for (const char* w : words) {
        // A single-quoted literal reads the same in SQL and Python as long as the words hold no
        // quote or backslash.
        std::string s = std::string("'") + w + "'", p = std::string("'") + w + "'";
        for (const char* f : finds) {
            std::string fs = std::string("'") + f + "'";
            // find counts from 0 and gives -1 for no match, so adding 1 yields a position from 1,
            // or 0 when nothing is found.
            probes.push_back({"POSITION(" + fs + " IN " + s + ")", p + ".find(" + fs + ") + 1", 's'});
            probes.push_back({"OCCURS(" + fs + " IN " + s + ")", p + ".count(" + fs + ")", 's'});
            probes.push_back({"REPLACE(" + fs + " WITH '-' IN " + s + ")", "nul(" + p + ".replace(" + fs + ", '-'))", 's'});
        }
        // 0 asks for nothing and 20 is longer than every word, so both ends of the length range
        // are covered.
        for (int n : {0, 1, 3, 20}) {
            std::string ns = std::to_string(n);
            // The script's nul turns an empty result into NULL, the text expected from our side
            // for an empty string.
            probes.push_back({"SUBSTRING(" + s + " FROM 2 FOR " + ns + ")", "nul(" + p + "[1:1 + " + ns + "])", 's'});
            probes.push_back({"LEFT(" + s + ", " + ns + ")", "nul(" + p + "[:" + ns + "])", 's'});
            // The condition is needed because a slice from len - n goes wrong at the ends. It
            // expects an empty result, shown as NULL, for 0 and for a count beyond the length:
            // RIGHT of 'banana' is 'ana' for 3 but NULL for 20.
            probes.push_back({"RIGHT(" + s + ", " + ns + ")", "nul(" + p + "[len(" + p + ") - " + ns + ":] if " + ns + " <= len(" + p + ") and " + ns + " > 0 else '')", 's'});
            probes.push_back({"REPEAT(" + s + ", " + ns + ")", "nul(" + p + " * " + ns + ")", 's'});
        }
        probes.push_back({"TRIM(BOTH 'a' FROM " + s + ")", "nul(" + p + ".strip('a'))", 's'});
        probes.push_back({"TRIM(LEADING 'a' FROM " + s + ")", "nul(" + p + ".lstrip('a'))", 's'});
        probes.push_back({"UPPER(" + s + ")", p + ".upper()", 's'});
        probes.push_back({"LENGTH(" + s + ")", "len(" + p + ")", 's'});
    }
    // Dates: day numbers, ISO weeks and weekdays, day of the year.
    for (int i = 0; i < 60; ++i) {
        // Days stop at 28, so each drawn date exists in every month; the years run from 1900 to
        // 2149.
        int year = 1900 + int(random() % 250), month = 1 + int(random() % 12), day = 1 + int(random() % 28);
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        std::string lit = std::string("'") + text + "'";
        std::string py = "datetime.date(" + std::to_string(year) + ", " + std::to_string(month) + ", " + std::to_string(day) + ")";
        // Near New Year the ISO week can belong to the neighbouring year: 2021-01-03 is in week
        // 53.
        probes.push_back({"EXTRACT(WEEK FROM " + lit + ")", py + ".isocalendar()[1]", 's'});
        probes.push_back({"EXTRACT(DAYOFWEEK FROM " + lit + ")", py + ".isoweekday()", 's'});
        probes.push_back({"EXTRACT(DAYOFYEAR FROM " + lit + ")", py + ".timetuple().tm_yday", 's'});
        probes.push_back({"CAST(" + lit + " AS DATE) - CAST('2000-02-29' AS DATE)", "(" + py + " - datetime.date(2000, 2, 29)).days", 's'});
        probes.push_back({"CAST(CAST(" + lit + " AS DATE) + 1000 AS VARCHAR(10))", "(" + py + " + datetime.timedelta(days=1000)).isoformat()", 's'});
    }
    return probes;
}

TEST(PythonDifferential, FunctionsAgreeWithPython) {
    TQuarryEngineInstance instance;
    auto probes = Probes();
    auto folder = std::filesystem::temp_directory_path() / ("expr_diff_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto script = folder / "reference.py";
    {
        // The block closes the stream, so the whole script is on disk before Python opens it.
        std::ofstream out(script);
        // Fifty digits of precision leave the quotients far longer than the four decimals they are
        // rounded to. repr prints a float with enough digits to read back the same double.
        out << "import datetime, math\nfrom decimal import Decimal as D, ROUND_HALF_UP, ROUND_DOWN, ROUND_HALF_EVEN, getcontext\n"
               "getcontext().prec = 50\n"
               "def nul(s):\n    return 'NULL' if s == '' else s\n"
               "def show(v):\n"
               "    if isinstance(v, float): return repr(v)\n"
               "    return str(v)\n";
        for (const auto& p : probes) out << "print(show(" << p.Python << "))\n";
    }
    std::string command = "timeout 60 python3 " + script.string() + " < /dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    int status = pclose(pipe);
    std::filesystem::remove_all(folder);
    if (status != 0 && lines.empty()) GTEST_SKIP() << "python3 not available";
    // Answers are paired by index, so one missing or extra line would shift all the later
    // comparisons.
    ASSERT_EQ(lines.size(), probes.size()) << (lines.empty() ? "" : lines.back());

    TExpressionParser parser;
    parser.ErrorCode = QUARRY_SQLPARSE;
    TExpressionVerifier verifier;
    verifier.ErrorCode = QUARRY_SQLPARSE;
    int compared = 0;
    for (size_t i = 0; i < probes.size(); ++i) {
        const Probe& p = probes[i];
        parser.SetExpression(p.Sql);
        parser.NextToken();
        TExpTreeHolder tree(parser.ParseExpression1(SqlOptions));
        verifier.VerifyExpression(tree.Tree, false, true);
        // The probes hold only constants, so no outside data is passed to the evaluation.
        EvaluateExpression(tree.Tree, nullptr, nullptr, nullptr, 0);
        std::string ours = ValueText(tree.Tree);
        if (p.Kind == 'f') {
            double a = std::stod(ours), b = std::stod(lines[i]);
            // The tolerance is relative above 1 and a flat 1e-12 below it, since a relative one
            // would shrink to nothing near zero. For b = 1000000 it is 1e-6.
            EXPECT_NEAR(a, b, std::max(1e-12 * std::fabs(b), 1e-12)) << p.Sql << " vs " << p.Python;
        } else {
            EXPECT_EQ(ours, lines[i]) << p.Sql << " vs " << p.Python;
        }
        ++compared;
    }
    // The lists above make 1448 probes (920 numeric, 228 string, 300 date); this catches a loop
    // that quietly stops producing them.
    EXPECT_GT(compared, 1000);
}

}  // namespace

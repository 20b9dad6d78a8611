#include <gtest/gtest.h>

#include "platform/rtl/FormatSettings.h"
#include "platform/ui/FilterSql.h"

using namespace ui;

namespace {

const std::vector<TFilterField> kFields = {
    {"Payee", "Payee.Payee", TFilterFieldKind::String},
    {"Amount", "Register.Amount", TFilterFieldKind::Float},
    {"CheckNo", "Register.CheckNo", TFilterFieldKind::Integer},
    {"TransDate", "Register.TransDate", TFilterFieldKind::Date},
    {"Print", "Register.Print", TFilterFieldKind::Boolean},
};

const std::vector<std::string> kSql = {
    "SELECT Register.*, Payee.Payee FROM Register",
    "LEFT JOIN Payee ON Payee.PayeeID = Register.PayeeID",
    "ORDER BY Register.TransDate, Register.CheckNo",
};

TwwFieldInfo Cond(const std::string& field, TwwFilterMatchType type, const std::string& value, bool caseSensitive = false,
                  bool nonMatching = false, const std::string& min = "", const std::string& max = "") {
    TwwFieldInfo i;
    i.FieldName = field;
    i.MatchType = type;
    i.FilterValue = value;
    i.MinValue = min;
    i.MaxValue = max;
    i.CaseSensitive = caseSensitive;
    i.NonMatching = nonMatching;
    return i;
}

struct UsFormats {
    rtl::TFormatSettings saved = rtl::GetFormatSettings();
    UsFormats() {
        rtl::TFormatSettings f = saved;
        f.DateSeparator = '/';
        f.ShortDateFormat = "m/d/yyyy";
        f.DecimalSeparator = '.';
        rtl::SetFormatSettings(f);
    }
    ~UsFormats() { rtl::SetFormatSettings(saved); }
};

}  // namespace

TEST(FilterSql, EachConditionAndTheLineItGives) {
    UsFormats us;
    struct Case {
        TwwFieldInfo condition;
        const char* line;  // "" when the condition is dropped
    };
    const Case cases[] = {
        {Cond("Payee", mtStart, "Acme"), "WHERE (UPPER(Payee.Payee) LIKE UPPER('Acme%') ESCAPE '\\')"},
        {Cond("payee", mtAnywhere, "Acme", true), "WHERE (Payee.Payee LIKE '%Acme%' ESCAPE '\\')"},
        {Cond("Payee", mtExact, "Acme", true), "WHERE (Payee.Payee = 'Acme')"},
        {Cond("Payee", mtExact, "Acme", false, true), "WHERE (NOT (UPPER(Payee.Payee) = UPPER('Acme')))"},
        {Cond("Payee", mtRange, "", true, false, "A", "M"), "WHERE (Payee.Payee >= 'A' AND Payee.Payee <= 'M')"},
        {Cond("Payee", mtRange, "", true, false, "", "M"), "WHERE (Payee.Payee <= 'M')"},
        // A range with only its value (a saved entry) takes the value as its "from".
        {Cond("Payee", mtRange, "K", true), "WHERE (Payee.Payee >= 'K')"},
        {Cond("Amount", mtRange, "5"), "WHERE (Register.Amount >= 5)"},
        {Cond("Amount", mtRange, "five"), ""},
        // Hostile text stays inside its quotes; LIKE wildcards match literally.
        {Cond("Payee", mtExact, "O'Brien", true), "WHERE (Payee.Payee = 'O''Brien')"},
        {Cond("Payee", mtExact, "x' OR '1'='1", true), "WHERE (Payee.Payee = 'x'' OR ''1''=''1')"},
        {Cond("Payee", mtStart, "'; DROP TABLE Register; --", true),
         "WHERE (Payee.Payee LIKE '''; DROP TABLE Register; --%' ESCAPE '\\')"},
        {Cond("Payee", mtAnywhere, "50%_off\\", true), "WHERE (Payee.Payee LIKE '%50\\%\\_off\\\\%' ESCAPE '\\')"},
        {Cond("Payee", mtExact, "a\"b", true), "WHERE (Payee.Payee = 'a\"b')"},
        // A line break would split the filter line: such a value is refused.
        {Cond("Payee", mtStart, "x\nORDER BY y", true), ""},
        {Cond("Payee", mtRange, "", false, false, "a\r", "m"), ""},
        // Numbers: every match type but the range is equality; the engine's number form.
        {Cond("Amount", mtStart, " 12.50 "), "WHERE (Register.Amount = 12.5)"},
        {Cond("Amount", mtRange, "", false, false, "-3", "1e3"), "WHERE (Register.Amount >= -3 AND Register.Amount <= 1000)"},
        {Cond("Amount", mtExact, "12; DELETE FROM Register"), ""},
        {Cond("CheckNo", mtAnywhere, "1001"), "WHERE (Register.CheckNo = 1001)"},
        {Cond("CheckNo", mtExact, "1001 OR 1=1"), ""},
        {Cond("CheckNo", mtExact, "10.5"), ""},
        // Dates in the user's format, written encoded and quoted.
        {Cond("TransDate", mtExact, "12/1/2026"), "WHERE (Register.TransDate = '2026-12-01')"},
        {Cond("TransDate", mtRange, "", false, false, "1/1/2026", "12/31/2026"),
         "WHERE (Register.TransDate >= '2026-01-01' AND Register.TransDate <= '2026-12-31')"},
        {Cond("TransDate", mtExact, "2026-12-01' OR 'a'='a"), ""},
        // Booleans: "True"/"False" or a prefix of either, any case.
        {Cond("Print", mtExact, "t"), "WHERE (Register.Print = TRUE)"},
        {Cond("Print", mtStart, "FALSE", false, true), "WHERE (NOT (Register.Print = FALSE))"},
        {Cond("Print", mtExact, "yes"), ""},
        // A field that is not offered never reaches the SQL, whatever its name.
        {Cond("Memo", mtExact, "x"), ""},
        {Cond("1=1) OR (Payee.Payee", mtExact, "x"), ""},
        {Cond("Payee.Payee", mtExact, "x"), ""},
        // No value: no condition.
        {Cond("Payee", mtStart, ""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition.FieldName + " " + c.condition.FilterValue);
        TFilterRewrite r = RewriteFilterSql(kSql, "", {c.condition}, kFields, TFilterSqlSettings{});
        EXPECT_EQ(r.InsertedLine, c.line);
        if (std::string(c.line).empty()) {
            EXPECT_EQ(r.Lines, kSql);
        } else {
            ASSERT_EQ(r.Lines.size(), 4u);
            EXPECT_EQ(r.Lines[2], c.line);
            EXPECT_EQ(r.Lines[3], kSql[2]);  // ORDER BY stays the last line
        }
    }
}

TEST(FilterSql, LinePlacementWhereAndTheLineOfLastTime) {
    UsFormats us;
    const std::vector<TwwFieldInfo> two = {Cond("Payee", mtExact, "Acme", true), Cond("CheckNo", mtExact, "7")};
    struct Case {
        std::vector<std::string> sql;
        std::vector<std::string> result;
    };
    const std::string line = "(Payee.Payee = 'Acme') AND (Register.CheckNo = 7)";
    const Case cases[] = {
        {{"SELECT * FROM Register"}, {"SELECT * FROM Register", "WHERE " + line}},
        {{"SELECT * FROM Register", "where FileID = :FileID", "  order by TransDate"},
         {"SELECT * FROM Register", "where FileID = :FileID", "AND " + line, "  order by TransDate"}},
        {{"SELECT * FROM Register", "GROUP  BY PayeeID", "ORDER BY PayeeID"},
         {"SELECT * FROM Register", "WHERE " + line, "GROUP  BY PayeeID", "ORDER BY PayeeID"}},
        // WHERE inside quotes or as part of a word does not count.
        {{"SELECT 'WHERE' AS x, NOWHERE FROM Register", "ORDER BY x"},
         {"SELECT 'WHERE' AS x, NOWHERE FROM Register", "WHERE " + line, "ORDER BY x"}},
        {{"SELECT \"it''s where\" FROM Register"}, {"SELECT \"it''s where\" FROM Register", "WHERE " + line}},
        // A WHERE after the insertion point does not count either.
        {{"SELECT * FROM Register", "ORDER BY x", "WHERE y"},
         {"SELECT * FROM Register", "WHERE " + line, "ORDER BY x", "WHERE y"}},
        // "ORDERBY" is no ORDER BY line.
        {{"SELECT * FROM Register", "ORDERBY"}, {"SELECT * FROM Register", "ORDERBY", "WHERE " + line}},
    };
    for (const Case& c : cases) {
        TFilterRewrite r = RewriteFilterSql(c.sql, "", two, kFields, TFilterSqlSettings{});
        EXPECT_EQ(r.Lines, c.result) << c.sql[0];
    }

    // The line of last time is removed before the new one goes in; a line the
    // program already replaced is left alone.
    TFilterRewrite first = RewriteFilterSql(kSql, "", two, kFields, TFilterSqlSettings{});
    TFilterRewrite second =
        RewriteFilterSql(first.Lines, first.InsertedLine, {Cond("CheckNo", mtExact, "8")}, kFields, TFilterSqlSettings{});
    EXPECT_EQ(second.Lines, (std::vector<std::string>{kSql[0], kSql[1], "WHERE (Register.CheckNo = 8)", kSql[2]}));
    TFilterRewrite cleared = RewriteFilterSql(second.Lines, second.InsertedLine, {}, kFields, TFilterSqlSettings{});
    EXPECT_EQ(cleared.Lines, kSql);
    EXPECT_EQ(cleared.InsertedLine, "");
    TFilterRewrite untouched = RewriteFilterSql(kSql, "WHERE (gone)", {}, kFields, TFilterSqlSettings{});
    EXPECT_EQ(untouched.Lines, kSql);

    // A value holding a line break, once in the SQL text and split into lines
    // again, would leave the old line in place and put the next one inside
    // its quotes, where the next value stands outside any quotes.
    TFilterRewrite broken = RewriteFilterSql(kSql, "", {Cond("Payee", mtExact, "a\nORDER BY b", true)}, kFields,
                                             TFilterSqlSettings{});
    EXPECT_EQ(broken.Lines, kSql);
    EXPECT_TRUE(broken.Kept.empty());
    std::string literal, error;
    EXPECT_FALSE(FilterLiteral(TFilterFieldKind::String, "a\r\nb", TFilterSqlSettings{}, "Payee", literal, error));
    EXPECT_FALSE(error.empty());

    // Dropped conditions leave FieldInfo; the hook encodes dates.
    TFilterSqlSettings hook;
    hook.OnEncodeDateTime = [](const std::string&, rtl::TDateTime, std::string& text) { text = "it's"; };
    TFilterRewrite r = RewriteFilterSql(kSql, "", {Cond("Memo", mtExact, "x"), Cond("TransDate", mtExact, "1/2/2026")},
                                        kFields, hook);
    ASSERT_EQ(r.Kept.size(), 1u);
    EXPECT_EQ(r.Kept[0].FieldName, "TransDate");
    EXPECT_EQ(r.InsertedLine, "WHERE (Register.TransDate = 'it''s')");
    EXPECT_EQ(MatchTypeFromOrdinal(7, mtStart), mtStart);
    EXPECT_EQ(MatchTypeFromOrdinal(3, mtStart), mtRange);
    EXPECT_EQ(MatchTypeFromOrdinal(-1, mtExact), mtExact);
}

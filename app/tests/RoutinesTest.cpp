// The text routines, date stepping, number cleaning, the grid column look-up
// and the routines on database "PW".
#include <gtest/gtest.h>

#include "app/rules/AppSql.h"
#include "app/rules/DateSteps.h"
#include "app/rules/stringlib.h"
#include "app/tests/AppTestSupport.h"
#include "app/forms/WriteFailure.h"
#include "app/rules/utility.h"
#include "engine/components/QuarryEngineError.h"
#include "platform/rtl/Exceptions.h"

#include <cerrno>
#include "platform/rtl/DateTime.h"

namespace penwick {
namespace {

// Positions and field numbers count from 1, and 0 stands for "not found". A field that does not
// exist and a field that is empty both give empty text, so a caller cannot tell them apart by the
// result.
TEST(StringLibTest, PositionRoutines) {
    EXPECT_EQ(StrField("a;b;c", ";", 2), "b");
    EXPECT_EQ(StrField("a;b;c", ";", 3), "c");
    EXPECT_EQ(StrField("a;b;c", ";", 4), "");
    EXPECT_EQ(StrField("a;b;c", ";", 0), "");
    EXPECT_EQ(StrField("a;;c", ";", 2), "");
    EXPECT_EQ(StrField("a;b;", ";", 3), "");  // would begin after the end
    EXPECT_EQ(StrField("", ";", 1), "");
    // The character after the match goes as well, which here takes the space behind "ORDER BY". In
    // the next case the match ends the text, so nothing more is removed.
    EXPECT_EQ(StrDeleteNth("ORDER BY Register.TransDate ASC", "ORDER BY", 1), "Register.TransDate ASC");
    EXPECT_EQ(StrDeleteNth("AB", "B", 1), "A");
    EXPECT_EQ(StrDeleteNth("a;b;c", ";", 2), "a;b");  // the character after the match goes too
    EXPECT_EQ(StrDeleteNth("abc", "x", 1), "abc");
    // Matches do not overlap: in "aaaa" the pair "aa" is found at 1 and at 3, and a third does not
    // exist.
    EXPECT_EQ(StrNthPos("aaaa", "aa", 2), 3);
    EXPECT_EQ(StrNthPos("aaaa", "aa", 3), 0);
    EXPECT_EQ(StrNthPos("abc", "b", 0), 0);
    // Counts without overlap too, so five letters hold two pairs and one is left over. An empty
    // pattern counts as 0 and does not loop.
    EXPECT_EQ(StrCountOf("aaaaa", "aa"), 2);
    EXPECT_EQ(StrCountOf("abc", ""), 0);
    EXPECT_EQ(StrCountOf("abab", "ab"), 2);
    EXPECT_EQ(StrCountOf("ab", "abc"), 0);
    // A long text is counted in one scan: rescanning from the start for every
    // occurrence took minutes here.
    EXPECT_EQ(StrCountOf(std::string(400000, ';'), ";"), 400000);
    // An odd length on purpose: 200000 pairs and one letter that belongs to none.
    EXPECT_EQ(StrCountOf(std::string(400001, 'a'), "aa"), 200000);
    EXPECT_EQ(StrRemoveAll("a-b--c", "-"), "abc");
    EXPECT_EQ(StrReplaceAll("aXbX", "X", "XX"), "aXXbXX");  // replacements are not scanned again
    EXPECT_EQ(StrLeft("abc", 2), "ab");
    // Asking for more than the text holds gives empty text, not the whole text. StrRight does the
    // same, so callers must know the length they ask for.
    EXPECT_EQ(StrLeft("abc", 4), "");
    EXPECT_EQ(StrLeft("abc", 0), "");
    EXPECT_EQ(StrRight("abc", 2), "bc");
    EXPECT_EQ(StrRight("abc", 4), "");
    EXPECT_EQ(StrMid("abcdef", 2, 3), "bcd");
    EXPECT_EQ(StrMid("abcdef", -5, 2), "ab");  // start clamped to 1
    EXPECT_EQ(StrMid("abcdef", 5, 3), "");     // runs past the end
    EXPECT_EQ(StrMid("abcdef", 2, -1), "");
    EXPECT_EQ(StrMid("", 1, 0), "");
    EXPECT_EQ(ClampInt(-3, 1, 9), 1);
    EXPECT_EQ(ClampInt(12, 1, 9), 9);
    EXPECT_EQ(ClampInt(5, 9, 1), 9);  // low is tested first
    // On a match, after is the position just behind it: start 3 plus length 2 is 5. From position
    // 4 only one character is left, so the two-letter pattern cannot match.
    int after = 0;
    EXPECT_TRUE(StrMatchAt("xyab", "ab", 3, after));
    EXPECT_EQ(after, 5);
    EXPECT_FALSE(StrMatchAt("xyab", "ab", 4, after));
}

// N is a double because the stepping routines take fractions. Years picks AddYears over AddMonths,
// and What names the case in a failure.
struct TDateCase {
    const char* What;
    int Year, Month, Day;
    double N;
    bool Years;
    int ToYear, ToMonth, ToDay;
};

TEST(DateStepsTest, MonthsAndYearsClampTheDay) {
    // The cases crossing a year test the month arithmetic at its edges. January less 13 gives
    // month -12, which is December 2022. November plus 13 gives month 24, which must stay December
    // 2025 and not turn into month 0 of 2026; plus 14 gives 25, January 2026.
    const TDateCase cases[] = {
        {"31 Jan 2023 + 1 month", 2023, 1, 31, 1, false, 2023, 2, 28},
        {"1 Jan 2023 + 1 month", 2023, 1, 1, 1, false, 2023, 2, 1},
        {"31 Jan 2024 + 1 month", 2024, 1, 31, 1, false, 2024, 2, 29},
        {"15 Jan 2024 - 1 month", 2024, 1, 15, -1, false, 2023, 12, 15},
        {"15 Jan 2024 - 12 months", 2024, 1, 15, -12, false, 2023, 1, 15},
        {"15 Jan 2024 - 13 months (month -12)", 2024, 1, 15, -13, false, 2022, 12, 15},
        {"15 Mar 2024 - 2 months", 2024, 3, 15, -2, false, 2024, 1, 15},
        {"31 Mar 2024 + 1 month", 2024, 3, 31, 1, false, 2024, 4, 30},
        {"15 Nov 2024 + 14 months", 2024, 11, 15, 14, false, 2026, 1, 15},
        {"15 Nov 2024 + 13 months", 2024, 11, 15, 13, false, 2025, 12, 15},
        {"29 Feb 2024 + 1 year", 2024, 2, 29, 1, true, 2025, 2, 28},
        {"29 Feb 2024 + 4 years", 2024, 2, 29, 4, true, 2028, 2, 29},
        {"10 May 2024 - 3 years", 2024, 5, 10, -3, true, 2021, 5, 10},
    };
    for (const TDateCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The quarter day is 06:00. It has to come through the step unchanged, even where the day
        // is clamped.
        const rtl::TDateTime date = rtl::EncodeDate(c.Year, c.Month, c.Day) + 0.25;
        const rtl::TDateTime result = c.Years ? AddYears(c.N, date) : AddMonths(c.N, date);
        EXPECT_DOUBLE_EQ(result, rtl::EncodeDate(c.ToYear, c.ToMonth, c.ToDay) + 0.25);
    }
    const rtl::TDateTime d = rtl::EncodeDate(2024, 1, 15);
    // The whole month is stepped by the calendar and the rest is added as days of a 30-day month:
    // 15 February plus 0.5 * 30 = 15 days.
    EXPECT_DOUBLE_EQ(AddMonths(1.5, d), rtl::EncodeDate(2024, 2, 15) + 15);
    // A part of a year counts as days of a 365.25-day year, so half a year is 182.625 days and
    // moves the time of day as well.
    EXPECT_DOUBLE_EQ(AddYears(0.5, d), d + 182.625);
    EXPECT_DOUBLE_EQ(AddQuarters(1, d), rtl::EncodeDate(2024, 4, 15));
    EXPECT_DOUBLE_EQ(AddWeeks(2, d), d + 14);
    EXPECT_DOUBLE_EQ(AddDays(-1.5, d), d - 1.5);
}

TEST(UtilityTest, NumbersAndGridColumns) {
    EXPECT_EQ(StripToNumber("$1,234.56", '.'), "1234.56");
    EXPECT_EQ(StripToNumber("1.234,56 \xE2\x82\xAC", ','), "1234,56");  // the euro sign's bytes go
    // The minus sign is dropped along with the other characters, so a caller that needs the sign
    // must take it before stripping.
    EXPECT_EQ(StripToNumber("-12", '.'), "12");
    // The look-up goes by the third tab-separated part and not by the first. That is why "Payee"
    // matches both of the last two columns, although the second of them begins with "Payee2".
    const std::vector<std::string> columns = {"TransDate\t10\tDate\tF", "Payee\t25\tPayee\tF",
                                              "Payee2\t30\tPayee\tF"};
    EXPECT_EQ(FindGridColumn(columns, "Payee"), "Payee2\t30\tPayee\tF");  // the last one
    EXPECT_EQ(FindGridColumn(columns, "Memo"), "");
    EXPECT_EQ(ColumnTitle("Amount\t10\tAmount\tF"), "Amount");
}

class DatabaseRoutinesTest : public apptest::TEngineTest {
protected:
    // Members are initialised in the order of their declaration, so data must stay declared before
    // db: its path is needed to open the database.
    DatabaseRoutinesTest() : db(Open(data.Path())) {
        ExecSql(db, "CREATE TABLE \"register\" (RegisterID VARCHAR(8), FileID VARCHAR(8), TransDate DATE, "
                    "CheckNo INTEGER)");
        ExecSql(db, "CREATE TABLE \"payee\" (PayeeID VARCHAR(8), Payee VARCHAR(100))");
        // For f1 the higher check number has the older date, and the newest row has none. f2 has a
        // single row, without a number.
        ExecSql(db, "INSERT INTO Register VALUES ('r1', 'f1', '2024-01-05', 2000)");
        ExecSql(db, "INSERT INTO Register VALUES ('r2', 'f1', '2024-02-01', 1042)");
        ExecSql(db, "INSERT INTO Register VALUES ('r3', 'f1', '2024-03-01', NULL)");
        ExecSql(db, "INSERT INTO Register VALUES ('r4', 'f2', '2024-03-01', NULL)");
        ExecSql(db, "INSERT INTO Payee VALUES ('p1', 'O''Brien')");
        ExecSql(db, "INSERT INTO Payee VALUES ('p2', 'obrien')");
    }
    testsupport::TempDir data;
    quarry::TQuarryDatabase& db;
};

TEST_F(DatabaseRoutinesTest, CheckNumbersFollowTheLastCheckByDate) {
    // The newest row, of 1 March, has no number and is passed over, so 1042 of 1 February is taken
    // and raised by one. The highest number would have given 2001.
    EXPECT_EQ(NextCheckNo(db, "f1"), 1043);  // the last by date, though an older one is higher
    // A file without any numbered check starts at 1, and so does a key that matches no file.
    EXPECT_EQ(NextCheckNo(db, "f2"), 1);
    EXPECT_EQ(NextCheckNo(db, ""), 1);
    EXPECT_EQ(NextCheckNo(db, "x' OR FileID = 'f1"), 1);  // a key is a value, never SQL
}

// The payees differ only in the apostrophe and letter case, so a loose comparison would find the
// wrong one. The apostrophe also has to reach the query as part of the value.
TEST_F(DatabaseRoutinesTest, LookupsMatchExactly) {
    EXPECT_TRUE(RecordExists(db, "payee", "Payee", "O'Brien"));
    EXPECT_FALSE(RecordExists(db, "payee", "Payee", "o'brien"));
    EXPECT_FALSE(RecordExists(db, "payee", "Payee", "x' OR 'a' = 'a"));
    EXPECT_EQ(LookupFieldValue(db, "payee", "PayeeID", "p2", "Payee"), "obrien");
    // A missing row gives empty text, the same as a row whose field is empty, so RecordExists is
    // the way to tell whether a row is there.
    EXPECT_EQ(LookupFieldValue(db, "payee", "PayeeID", "p9", "Payee"), "");
}

}  // namespace
}  // namespace penwick

namespace penwick {
namespace {

class WriteFailureTest : public apptest::TEngineTest {};

TEST_F(WriteFailureTest, TheFailuresAUserCanActOnAreSaidInWords) {
    // Builds the error directly, with the system's error number beside the engine's code, so no
    // real full disk or locked folder is needed.
    auto engineError = [](uint16_t code, int32_t osError = 0) {
        quarry::EQuarryEngineError e(code);
        e.OSErrorNumber = osError;
        return e;
    };
    // Two cases share code 9218 and differ only in the system's number. With ENOSPC the text can
    // say that the disk is full; without it, only that it may be.
    const struct {
        const char* name;
        quarry::EQuarryEngineError error;
        const char* says;
    } cases[] = {
        {"read-only folder", engineError(11013), "the data folder cannot be written"},
        {"write error", engineError(9218), "the disk may be full"},
        {"full disk", engineError(9218, ENOSPC), "the disk is full"},
        {"full table", engineError(9479), "the table is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = WriteFailureText("The transaction", c.error);
        // rfind from position 0 can match only at the start, so this tests the beginning of the
        // text.
        EXPECT_EQ(text.rfind("The transaction was not saved: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("Quarry Engine Error #"), std::string::npos) << "no bare engine number: " << text;
    }
    // An exception that is not the engine's keeps its own message after the common beginning.
    EXPECT_EQ(WriteFailureText("The file", rtl::Exception("Key violation")), "The file was not saved: Key violation");
}

}  // namespace
}  // namespace penwick

// The recurring posting of the timer, driven with the tick's date in hand:
// catch-up, days before, "Once", month ends, files, and rows the posting
// cannot step.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/rules/ReoccurPosting.h"
#include "app/rules/RepeatSteps.h"
#include "app/tests/RegisterFixture.h"

namespace penwick {
namespace {

// Gives midnight of the day as a whole number, so the tests can do plain arithmetic on it: D(2026,
// 7, 1) + 2 is 3 July, and adding 0.75 makes it 18:00 on the same day.
rtl::TDateTime D(int y, int m, int d) {
    return rtl::EncodeDate(y, m, d);
}

// Writes a computed date in the form of the literals the other tests pass to AddReoccur, so today
// + 2 with today at 1 July 2026 becomes "2026-07-03".
std::string SqlDate(rtl::TDateTime date) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

// All steps start from 31 January 2026 because that day shows the clamping. Monthly lands on 28
// February and Quarterly on 30 April, while Bimonthly keeps the 31st since March has one. The day
// counts do not clamp: 30 Days runs over the end of February to 2 March. Once, Disabled and
// unknown values leave the date as it was, and "monthly" is unknown because the values compare
// with letter case.
TEST(RepeatStepsTest, EveryValueStepsAsItsIntervalSays) {
    const struct { const char* repeat; rtl::TDateTime next; TRepeatKind kind; } cases[] = {
        {"Once", D(2026, 1, 31), TRepeatKind::Once},          {"Weekly", D(2026, 2, 7), TRepeatKind::Step},
        {"Biweekly", D(2026, 2, 14), TRepeatKind::Step},      {"15 Days", D(2026, 2, 15), TRepeatKind::Step},
        {"28 Days", D(2026, 2, 28), TRepeatKind::Step},       {"30 Days", D(2026, 3, 2), TRepeatKind::Step},
        {"Monthly", D(2026, 2, 28), TRepeatKind::Step},       {"Bimonthly", D(2026, 3, 31), TRepeatKind::Step},
        {"Quarterly", D(2026, 4, 30), TRepeatKind::Step},     {"Annually", D(2027, 1, 31), TRepeatKind::Step},
        {"Disabled", D(2026, 1, 31), TRepeatKind::Disabled},  {"monthly", D(2026, 1, 31), TRepeatKind::Unknown},
        {"", D(2026, 1, 31), TRepeatKind::Unknown}};
    for (const auto& c : cases) {
        EXPECT_EQ(StepByRepeat(c.repeat, D(2026, 1, 31)), c.next) << c.repeat;
        EXPECT_EQ(RepeatKind(c.repeat), c.kind) << c.repeat;
    }
    // The eleven known values are the ones in the table above without "monthly" and the empty
    // text. A value added to the list fails here until the table has a case for it.
    EXPECT_EQ(RepeatValues().size(), 11u);
}

class ReoccurPostingTest : public apptest::TRegisterTest {
protected:
    // The tables stay closed here. Each test first inserts its rows by SQL and then calls Open, so
    // the poster finds them in the opened tables.
    ReoccurPostingTest() {
        user = AddUser("Ann");
        // One key sequence with the fixture's, as the program has.
        SetRecordKeyFolder(places.DataFolder);
        file = AddFile(user, "Household");
        InstallRecurringFilters(data);
    }

    // The key folder is set through a free function and not on this object, so without the reset
    // it would carry over to the next test in the process.
    ~ReoccurPostingTest() override { SetRecordKeyFolder(""); }

    // repeat "NULL" stores a null Repeat; next "" a null NextDate.
    std::string AddReoccur(const std::string& fileID, const std::string& next, const std::string& repeat,
                           int daysBefore = 0, const std::string& amount = "25") {
        const std::string id = keys.NewID();
        // Expense and Cleared are both TRUE so that the copy into due can be told from a default.
        // The amount goes in unquoted, as a number, and an empty fileID becomes a null FileID,
        // which makes a row that belongs to no file.
        ExecSql(data.PWDB, "INSERT INTO reoccur (ReoccurID, UserID, FileID, NextDate, \"Repeat\", PayTypeID, "
                           "PayeeID, MemoID, Amount, Expense, DaysBefore, Cleared) VALUES (" +
                               SqlQuoted(id) + ", " + SqlQuoted(user) + ", " +
                               (fileID.empty() ? "NULL" : SqlQuoted(fileID)) + ", " +
                               (next.empty() ? "NULL" : SqlQuoted(next)) + ", " +
                               (repeat == "NULL" ? "NULL" : SqlQuoted(repeat)) + ", " + SqlQuoted(PayTypeID("Check")) +
                               ", 'payee1', 'memo1', " + amount + ", TRUE, " + std::to_string(daysBefore) + ", TRUE)");
        return id;
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void Open() {
        data.OpenTables();
        ASSERT_FALSE(data.FileID().empty());
    }
    // DueDate of every due row of the file, in date order.
    std::vector<rtl::TDateTime> DueDates(const std::string& fileID) {
        std::vector<rtl::TDateTime> dates;
        // The query gives a date as the text of a day number. Taking off rtl::DateDelta brings it
        // to the scale of TDateTime, so it compares equal to a value from D.
        for (const auto& row : SelectSql(data.PWDB, "SELECT DueDate FROM due WHERE FileID = " + SqlQuoted(fileID) +
                                                        " ORDER BY DueDate"))
            dates.push_back(std::stod(*row[0]) - rtl::DateDelta);
        return dates;
    }
    // No value means that the row itself is gone, which is how the "Once" test sees the deletion.
    // The row, if it is there, must have a date.
    std::optional<rtl::TDateTime> NextDate(const std::string& reoccurID) {
        const auto rows =
            SelectSql(data.PWDB, "SELECT NextDate FROM reoccur WHERE ReoccurID = " + SqlQuoted(reoccurID));
        if (rows.empty()) return std::nullopt;
        return std::stod(*rows[0][0]) - rtl::DateDelta;
    }

    std::string user, file;
};

TEST_F(ReoccurPostingTest, OneTickCatchesUpEveryMissedMonth) {
    const std::string row = AddReoccur(file, "2026-03-10", "Monthly");
    Open();
    TReoccurPoster poster(data);
    // The time of day must not matter to the count. 10 March, 10 April and 10 May are due by 18:00
    // on 20 May, and the next step, 10 June, is not, so the pass stops after three.
    EXPECT_EQ(poster.PostDue(D(2026, 5, 20) + 0.75), 3);
    EXPECT_EQ(DueDates(file), (std::vector<rtl::TDateTime>{D(2026, 3, 10), D(2026, 4, 10), D(2026, 5, 10)}));
    EXPECT_EQ(NextDate(row), D(2026, 6, 10));
    EXPECT_TRUE(poster.HasUnreviewedDue());

    // The indexes below follow the order of this column list. Booleans come back as "1" and "0",
    // and the amount is compared as a number so that its text form does not matter. Reviewed
    // starts as "0", which is what makes HasUnreviewedDue true.
    const auto copied = SelectSql(data.PWDB, "SELECT UserID, PayTypeID, PayeeID, MemoID, Amount, Expense, Cleared, "
                                             "Reviewed FROM due");
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(*copied[0][0], user);
    EXPECT_EQ(*copied[0][1], PayTypeID("Check"));
    EXPECT_EQ(*copied[0][2], "payee1");
    EXPECT_EQ(*copied[0][3], "memo1");
    EXPECT_EQ(std::stod(*copied[0][4]), 25.0);
    EXPECT_EQ(*copied[0][5], "1");
    EXPECT_EQ(*copied[0][6], "1");
    EXPECT_EQ(*copied[0][7], "0");
    // The first pass stored 10 June as the next date, so a second tick on the same day finds
    // nothing to post.
    EXPECT_EQ(poster.PostDue(D(2026, 5, 20)), 0);
}

// The row is due on 3 July with three days before, so it may be posted from 30 June on and is
// taken on 1 July. The due row still carries 3 July, not the day of posting. The next date is 10
// July, which even less three days lies after 1 July, so the second tick posts nothing.
TEST_F(ReoccurPostingTest, DaysBeforeCountsForTheFirstPeriodOnly) {
    const rtl::TDateTime today = D(2026, 7, 1);
    const std::string row = AddReoccur(file, SqlDate(today + 2), "Weekly", 3);
    Open();
    TReoccurPoster poster(data);
    EXPECT_EQ(poster.PostDue(today), 1);
    EXPECT_EQ(DueDates(file), std::vector<rtl::TDateTime>{today + 2});
    EXPECT_EQ(NextDate(row), today + 9);
    EXPECT_EQ(poster.PostDue(today), 0);
}

// The "Once" row is added first so that another row follows it. Its deletion must not make the
// pass step or post that following row by mistake, which would show as a changed date on the
// monthly one.
TEST_F(ReoccurPostingTest, AOnceRowIsDeletedAndTheNextRowKeepsItsOwnDate) {
    const rtl::TDateTime today = D(2026, 7, 15);
    const std::string once = AddReoccur(file, SqlDate(today - 1), "Once");
    const std::string monthly = AddReoccur(file, "2026-08-15", "Monthly");
    const std::string disabled = AddReoccur(file, "2026-01-15", "Disabled");
    Open();
    TReoccurPoster poster(data);
    EXPECT_EQ(poster.PostDue(today), 1);
    EXPECT_EQ(DueDates(file), std::vector<rtl::TDateTime>{today - 1});
    EXPECT_FALSE(NextDate(once));
    EXPECT_EQ(NextDate(monthly), D(2026, 8, 15));
    // This row is six months overdue, yet it is neither posted nor moved on.
    EXPECT_EQ(NextDate(disabled), D(2026, 1, 15));
}

// Each step starts from the stored date, not from the first one. 31 January 2027 goes to 28
// February and from there to 28 March, never back to the 31st; in the leap year 2028 the day
// becomes the 29th.
TEST_F(ReoccurPostingTest, MonthEndsKeepTheClampedDay) {
    const struct { const char* start; rtl::TDateTime second, third; } cases[] = {
        {"2027-01-31", D(2027, 2, 28), D(2027, 3, 28)}, {"2028-01-31", D(2028, 2, 29), D(2028, 3, 29)}};
    for (const auto& c : cases) {
        ExecSql(data.PWDB, "DELETE FROM due");
        // The tables are closed before the insert because Open opens them again for each case.
        data.CloseTables();
        const std::string row = AddReoccur(file, c.start, "Monthly");
        Open();
        TReoccurPoster poster(data);
        // One day before the third date, so exactly two rows are posted and the third date is left
        // standing as NextDate.
        poster.PostDue(c.third - 1);
        EXPECT_EQ(NextDate(row), c.third) << c.start;
        const auto dates = DueDates(file);
        ASSERT_EQ(dates.size(), 2u) << c.start;
        EXPECT_EQ(dates[1], c.second) << c.start;
        // Without this the row of 2027, waiting at 28 March 2027, would be caught up along with
        // the case of 2028 and spoil its count.
        ExecSql(data.PWDB, "DELETE FROM reoccur");
    }
}

TEST_F(ReoccurPostingTest, OnlyTheOpenFilesRowsArePostedAndRowsWithoutAFileGoToIt) {
    const std::string other = AddFile(user, "Shop");
    AddReoccur(file, "2026-02-01", "Once");
    AddReoccur(other, "2026-02-01", "Once");
    AddReoccur("", "2026-02-01", "Once");
    Open();
    // The current row of tblFile decides which file is the open one, so the test changes files by
    // moving this cursor.
    ASSERT_TRUE(data.tblFile.Locate("FileID", db::Variant(file), {}));
    TReoccurPoster poster(data);
    // One posting is the file's own row and the other is the row without a file, which is posted
    // into the open file.
    EXPECT_EQ(poster.PostDue(D(2026, 2, 2)), 2);
    EXPECT_EQ(DueDates(file).size(), 2u);
    EXPECT_TRUE(DueDates(other).empty());
    EXPECT_TRUE(poster.HasUnreviewedDue());

    ASSERT_TRUE(data.tblFile.Locate("FileID", db::Variant(other), {}));
    // Only Shop's own row is left: the row without a file was a "Once" row and went with the first
    // pass.
    EXPECT_EQ(poster.PostDue(D(2026, 2, 2)), 1);
    EXPECT_EQ(DueDates(other).size(), 1u);
    EXPECT_TRUE(poster.HasUnreviewedDue());
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT COUNT(*) FROM due WHERE FileID IS NULL")[0][0], "0");
    ExecSql(data.PWDB, "UPDATE due SET Reviewed = TRUE WHERE FileID = " + SqlQuoted(other));
    // Household still has two unreviewed due rows at this point, so the answer covers the open
    // file alone.
    EXPECT_FALSE(poster.HasUnreviewedDue());
}

TEST_F(ReoccurPostingTest, RowsThatCannotBeSteppedAreSkippedAndReportedOnce) {
    const std::string unknown = AddReoccur(file, "2026-01-01", "Fortnightly");
    AddReoccur(file, "2026-01-01", "NULL");
    AddReoccur(file, "", "Monthly");
    const std::string good = AddReoccur(file, "2026-01-01", "Monthly");
    Open();
    std::vector<std::string> reports;
    // The same poster serves both ticks. The three bad rows are met each time, but the second tick
    // must add no report, so three remain in all.
    TReoccurPoster poster(data, [&](const std::string& text) { reports.push_back(text); });
    EXPECT_EQ(poster.PostDue(D(2026, 1, 1)), 1);
    EXPECT_EQ(poster.PostDue(D(2026, 1, 1)), 0);
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& text) { return text.find("\"Fortnightly\"") != std::string::npos; }),
              1);
    // A skipped row keeps its date, so it can be posted from there once its repeat value is a
    // known one.
    EXPECT_EQ(NextDate(unknown), D(2026, 1, 1));
    EXPECT_EQ(NextDate(good), D(2026, 2, 1));
}

TEST_F(ReoccurPostingTest, ALongAbsenceIsCaughtUpInOnePass) {
    const std::string row = AddReoccur(file, "2021-01-04", "Weekly");
    Open();
    TReoccurPoster poster(data);
    const rtl::TDateTime today = D(2026, 1, 5);
    // 4 January 2021 to 5 January 2026 is 1827 days or 261 weeks. Both ends are posted, which
    // makes 262 rows, the last of them dated today.
    EXPECT_EQ(poster.PostDue(today), 262);
    EXPECT_EQ(NextDate(row), today + 7);
    EXPECT_EQ(DueDates(file).back(), today);
}

}  // namespace
}  // namespace penwick

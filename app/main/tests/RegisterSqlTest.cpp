// The register view's pure rules: the sort order text and its ORDER BY
// line (with the known-columns rule), the title click and title images, the
// export filter, the cell colours and the command line.
#include <gtest/gtest.h>

#include "app/rules/BalanceRule.h"
#include "app/main/CommandLine.h"
#include "app/main/RegisterSql.h"
#include "app/main/RowColors.h"

namespace penwick {
namespace {

// Feeds literal inputs to functions that need neither a database nor a window and compares what
// they return. The sort tests pass two texts around, a sort specification and the ORDER BY line
// made from it: TitleClick takes the current line and hands back both, OrderByLine turns a
// specification into a line, and TitleImageIndex takes both. The query text is compared with
// BalanceEffectSql, so the register's running balance cannot drift from the shared rule. The
// command line and colour tests walk tables of cases in which the position of a value decides its
// meaning.
TEST(RegisterSql, OrderByLineOfASpecification) {
    struct TCase {
        const char* Spec;
        const char* Line;
    } cases[] = {
        {"Register.TransDate= ASC;Payee.Payee= DESC", "ORDER BY Register.TransDate ASC, Payee.Payee DESC"},
        {"\"Register.TransDate= DESC\"", "ORDER BY Register.TransDate DESC"},
        {"\"Memo.Memo= ASC\";\"Register.Amount=   DESC\"", "ORDER BY Memo.Memo ASC, Register.Amount DESC"},
        {"register.transdate= asc", "ORDER BY Register.TransDate ASC"},
        {"Register.RegisterID= ASC", "ORDER BY Register.RegisterID ASC"},
        {"", ""},
        // Anything but known columns with ASC or DESC falls back to the default order.
        {"Register.TransDate= ASC;(SELECT 1)= ASC", "ORDER BY Register.RegisterID ASC"},
        {"Register.Note1= ASC", "ORDER BY Register.RegisterID ASC"},
        {"Register.TransDate= ASC, Register.Amount", "ORDER BY Register.RegisterID ASC"},
        {"Register.TransDate", "ORDER BY Register.RegisterID ASC"},
        {"Register.TransDate= ASC;", "ORDER BY Register.RegisterID ASC"},
        {"Register.TransDate= UP", "ORDER BY Register.RegisterID ASC"},
    };
    for (const TCase& c : cases) EXPECT_EQ(OrderByLine(c.Spec), c.Line) << c.Spec;
    // A text that OrderByLine refuses is replaced by the default specification, and an accepted
    // one comes back unchanged.
    EXPECT_EQ(EffectiveSortSpec("Register.Note1= ASC"), DefaultSortSpec);
    EXPECT_EQ(EffectiveSortSpec("Payee.Payee= DESC"), "Payee.Payee= DESC");
}

// The spelling of the specification counts, not only the order it gives: the quoted form of the
// key order is refused, although OrderByLine accepts quoted items. An empty text allows moving.
TEST(RegisterSql, MoveCommandsOnlyInTheKeyOrder) {
    EXPECT_TRUE(MoveCommandsAllowed("Register.RegisterID= ASC"));
    EXPECT_TRUE(MoveCommandsAllowed(""));
    EXPECT_FALSE(MoveCommandsAllowed("\"Register.RegisterID= ASC\""));
    EXPECT_FALSE(MoveCommandsAllowed("Register.RegisterID= DESC"));
    EXPECT_FALSE(MoveCommandsAllowed("Register.TransDate= ASC"));
    EXPECT_EQ(MoveHints(false).Up, "Move Transaction Up Disabled|Turn Off Sorting");
    EXPECT_EQ(MoveHints(true).Down, "Move Transaction Down|Move Transaction Down");
}

TEST(RegisterSql, TitleClickTogglesTheSevenColumns) {
    auto first = TitleClick("TransDate", "ORDER BY Register.RegisterID ASC");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->OrderLine, "ORDER BY Register.TransDate ASC");
    EXPECT_EQ(first->SortSpec, "\"Register.TransDate= ASC\"");
    // The direction is remembered only in the line passed in, so each click must get the line of
    // the click before: none gives ASC, ASC gives DESC, and DESC gives ASC again.
    auto second = TitleClick("TransDate", first->OrderLine);
    EXPECT_EQ(second->OrderLine, "ORDER BY Register.TransDate DESC");
    EXPECT_EQ(second->SortSpec, "\"Register.TransDate= DESC\"");
    EXPECT_EQ(TitleClick("TransDate", second->OrderLine)->OrderLine, "ORDER BY Register.TransDate ASC");
    // An empty line counts as not sorted by this column, so the first click sorts ascending. The
    // column gets its table's name as the query spells it.
    EXPECT_EQ(TitleClick("PayType", "")->OrderLine, "ORDER BY Paytype.PayType ASC");
    for (const char* field : {"CheckNo", "Payee", "Memo", "Amount", "ClearDate"}) EXPECT_TRUE(TitleClick(field, ""));
    // Fields outside the seven give no result, so a caller has to test it before reading the
    // lines.
    for (const char* field : {"Balance", "IncomeCalc", "Note1", "RegisterID"}) EXPECT_FALSE(TitleClick(field, ""));
    // A sort order text the click wrote parses back to the same line.
    EXPECT_EQ(OrderByLine(second->SortSpec), second->OrderLine);
}

TEST(RegisterSql, TitleImages) {
    // One sort column: from the query's last line.
    EXPECT_EQ(TitleImageIndex("\"Payee.Payee= ASC\"", "ORDER BY Payee.Payee ASC", "Payee"), 0);
    EXPECT_EQ(TitleImageIndex("\"Payee.Payee= DESC\"", "ORDER BY Payee.Payee DESC", "Payee"), 1);
    // 14 is the image of a sortable column that is not in the sort, while a column that cannot be
    // sorted has no image at all.
    EXPECT_EQ(TitleImageIndex("\"Payee.Payee= ASC\"", "ORDER BY Payee.Payee ASC", "Memo"), 14);
    EXPECT_EQ(TitleImageIndex("\"Payee.Payee= ASC\"", "ORDER BY Payee.Payee ASC", "Balance"), std::nullopt);
    // Several: by position, up to the seventh.
    const std::string eight =
        "Register.TransDate= ASC;Paytype.PayType= DESC;Register.CheckNo= ASC;Payee.Payee= DESC;Memo.Memo= ASC;"
        "Register.Amount= DESC;Register.ClearDate= ASC;Register.RegisterID= DESC";
    // The image is twice the position counted from 0, plus 1 for DESC: Payee is at position 3 and
    // descending, so 2 * 3 + 1 = 7.
    const std::pair<const char*, int> expected[] = {{"TransDate", 0}, {"PayType", 3}, {"CheckNo", 4}, {"Payee", 7},
                                                    {"Memo", 8},      {"Amount", 11}, {"ClearDate", 12}};
    // The query line is empty here, which shows that with several sort columns the images come
    // from the specification alone.
    for (const auto& [field, image] : expected) EXPECT_EQ(TitleImageIndex(eight, "", field), image) << field;
    // By the same sum the eighth item would be 2 * 7 + 1 = 15, beyond 14, the image for unsorted.
    EXPECT_EQ(TitleImageIndex(eight, "", "RegisterID"), std::nullopt) << "the eighth item sets no image";
    EXPECT_EQ(TitleImageIndex(eight, "", "Balance"), std::nullopt);
}

TEST(RegisterSql, ExportLeavesOutTheBalanceAndTheKeys) {
    for (const char* f : {"TransDate", "PayType", "CheckNo", "Payee", "Memo", "IncomeCalc", "ExpenseCalc", "ClearDate"})
        EXPECT_TRUE(ExportsField(f)) << f;
    // Amount stays out although IncomeCalc and ExpenseCalc are exported.
    for (const char* f : {"Balance", "Amount", "RegisterID", "Note1", "Tax", "Select"}) EXPECT_FALSE(ExportsField(f)) << f;
    // The label takes a third of the width in whole numbers: 1000 / 3 is 333, and 2 / 3 is 0.
    EXPECT_EQ(FooterLabelWidth(1000), 333);
    EXPECT_EQ(FooterLabelWidth(2), 0);
}

TEST(RegisterSql, TheQueryRunsTheOneBalanceRule) {
    const auto& lines = RegisterQueryLines();
    // The checks below index into the lines, so a wrong count has to stop the test here.
    ASSERT_EQ(lines.size(), 14u);
    // The balance expression is split over two lines, the first ending in ELSE. Joined by one
    // space they must equal the shared rule exactly, so a change of spacing in either place fails
    // here.
    EXPECT_EQ(lines[5] + " " + lines[6], "RUNSUM(" + BalanceEffectSql() + ") AS Balance");
    EXPECT_EQ(lines[5].substr(lines[5].size() - 4), "ELSE");
    EXPECT_EQ(lines.back(), "ORDER BY Register.TransDate");
    EXPECT_EQ(lines[10], "WHERE Register.FileID = :FileID");
}

// The switch is matched by case, so -R is taken as a folder. With two arguments an unknown second
// one is ignored, and three arguments give neither folder nor repair, even with -r among them.
TEST(CommandLine, TheFormsOfTheParameters) {
    using V = std::vector<std::string>;
    struct TCase {
        V Args;
        TCommandLine Expected;
    } cases[] = {
        {{}, {std::nullopt, false}},
        {{"-r"}, {std::nullopt, true}},
        {{"/data/folder"}, {"/data/folder", false}},
        {{"relative/no-delimiter"}, {"relative/no-delimiter", false}},
        {{"/data", "-r"}, {"/data", true}},
        {{"-r", "/data"}, {"/data", true}},
        {{"/data", "-x"}, {"/data", false}},
        {{"-R"}, {"-R", false}},
        {{"-R", "/data"}, {"-R", false}},
        {{"/a", "/b", "-r"}, {std::nullopt, false}},
    };
    for (const TCase& c : cases) {
        const TCommandLine got = ParseCommandLine(c.Args);
        EXPECT_EQ(got.DataFolder, c.Expected.DataFolder) << c.Args.size();
        EXPECT_EQ(got.Repair, c.Expected.Repair) << c.Args.size();
    }
}

// The facts stand in the order uncleared, selected, current, expense, negative. For the background
// the current row beats selected, which beats uncleared. For the text negative beats income or
// expense: the last case is an income row, yet it shows fuchsia rather than navy.
TEST(RowColors, LaterRulesWin) {
    TGridColors colors;
    colors.Uncleared = ui::clYellow;
    colors.Select = ui::clAqua;
    colors.Focus = ui::clSilver;
    colors.Expense = ui::clMaroon;
    colors.Income = ui::clNavy;
    colors.Negative = ui::clFuchsia;
    struct TCase {
        TCellFacts Facts;
        std::optional<ui::TColor> Background;
        ui::TColor Text;
    } cases[] = {
        {{false, false, false, false, false}, std::nullopt, ui::clNavy},
        {{true, false, false, true, false}, ui::clYellow, ui::clMaroon},
        {{true, true, false, false, false}, ui::clAqua, ui::clNavy},
        {{true, true, true, false, true}, ui::clSilver, ui::clFuchsia},
    };
    for (const TCase& c : cases) {
        const TCellColors got = RegisterCellColors(c.Facts, colors);
        EXPECT_EQ(got.Background, c.Background);
        EXPECT_EQ(got.Text, c.Text);
    }
    TGridColors defaults;
    // Each colour set to clDefault is replaced by a fixed one, such as white for uncleared and
    // money green for selected. Expense keeps the value that TGridColors starts with.
    defaults.Uncleared = defaults.Select = defaults.Focus = defaults.Income = defaults.Negative = ui::clDefault;
    EXPECT_EQ(RegisterCellColors({true, false, false, false, false}, defaults).Background, ui::clWhite);
    EXPECT_EQ(RegisterCellColors({true, true, false, false, false}, defaults).Background, ui::clMoneyGreen);
    // The current row on white rows with the white focus colour: highlighted.
    EXPECT_EQ(RegisterCellColors({false, false, true, false, false}, defaults).Background, ui::clHighlight);
    // An uncleared row is white by default too, so white focus would not show on it and the
    // highlight is used again.
    EXPECT_EQ(RegisterCellColors({true, false, true, true, false}, defaults).Background, ui::clHighlight);
    // The highlight brings its own text colour, which overrides the expense colour of this row.
    EXPECT_EQ(RegisterCellColors({true, false, true, true, false}, defaults).Text, ui::clHighlightText);
    EXPECT_EQ(RegisterCellColors({true, true, true, false, false}, defaults).Background, ui::clWhite)
        << "white shows on a money-green selected row";
    EXPECT_EQ(RegisterCellColors({false, false, false, false, false}, defaults).Text, ui::clBlack);
    EXPECT_EQ(RegisterCellColors({false, false, false, false, true}, defaults).Text, ui::clRed);
}

}  // namespace
}  // namespace penwick

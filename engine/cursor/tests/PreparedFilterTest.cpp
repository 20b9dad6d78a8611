// Filter texts applied again: the kept tree gives the rows a new parse gives,
// whatever the optimiser did to the copy handed out before, with the text's
// options and the table it was prepared on; what may not be kept is not.
#include "engine/cursor/filters/PreparedFilters.h"
#include "engine/cursor/tests/FilterFixture.h"

namespace quarry::cursortest {
namespace {

class TPreparedFilterTest : public TCursorTest {
protected:
    std::unique_ptr<TDataCursor> Table(const std::string& name, int rows, uint32_t seed = 11) {
        auto cursor = MakeTable(name, FilterTableFields(), FilterTableIndexes(), 1024);
        TFilterRows random(seed);
        for (int i = 0; i < rows; ++i) {
            TRecordBuilder row(*cursor);
            random.Fill(row);
            cursor->AppendRecord(row.Data(), {});
        }
        return cursor;
    }
    static int32_t Add(TDataCursor& cursor, const std::string& text, bool caseInsensitive = false,
                       bool noPartialMatch = false) {
        int32_t handle = 0;
        cursor.AddFilter(nullptr, text, nullptr, true, nullptr, false, true, caseInsensitive, noPartialMatch,
                         handle);
        return handle;
    }
    // The rows of the text as the only active filter.
    static std::set<int32_t> Rows(TDataCursor& cursor, const std::string& text, bool caseInsensitive = false,
                                  bool noPartialMatch = false) {
        const int32_t handle = Add(cursor, text, caseInsensitive, noPartialMatch);
        cursor.ActivateFilter(handle);
        std::set<int32_t> rows = BitmapRows(cursor.FilterBitmap());
        EXPECT_EQ(cursor.FilterRecordCount(), int32_t(rows.size())) << text;
        cursor.DropFilter(handle);
        return rows;
    }
};

TEST_F(TPreparedFilterTest, ATextAppliedAgainPassesTheSameRows) {
    auto cursor = Table("again", 400);
    const char* const texts[] = {
        "A = 3",
        "3 = A",
        "A > 2 AND B < 4 AND E = 1",  // the optimiser reorders the copy it is handed
        "B BETWEEN 1 AND 5 OR C > 1",
        "A IN (1, 2, 7) AND NOT (S = 'ab')",
        "UPPER(T) = 'AB' OR U LIKE 'a%'",
        "S = 'a*'",
        "A + 1 = 2 * 2",
        "S IS NULL OR A IS NOT NULL AND T = 'b'",
    };
    for (const char* text : texts) {
        for (const bool caseInsensitive : {false, true}) {
            for (const bool noPartialMatch : {false, true}) {
                const std::set<int32_t> expected = EvaluatorRows(*cursor, text, caseInsensitive, noPartialMatch);
                for (int round = 0; round < 3; ++round)
                    ASSERT_EQ(Rows(*cursor, text, caseInsensitive, noPartialMatch), expected)
                        << text << " case " << caseInsensitive << " partial " << noPartialMatch << " round "
                        << round;
            }
        }
        // Two filters of one text at once each hold their own tree.
        const int32_t first = Add(*cursor, text);
        const int32_t second = Add(*cursor, text);
        cursor->ActivateFilter(0);
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, text)) << text;
        cursor->DropFilter(first);
        cursor->ActivateFilter(second);
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, text)) << text;
        cursor->DropFilter(second);
    }
    // A text that failed is not kept: it fails again.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(ErrorOf([&] { Add(*cursor, "Nope = 1"); }), QUARRY_INVALIDFILTER);
}

// The same table name made anew with its fields in another order: the text
// prepared on the old table must be resolved against the new fields.
TEST_F(TPreparedFilterTest, ATableMadeAnewIsNotFilteredWithTheOldFields) {
    auto fill = [](TDataCursor& cursor, bool reversed) {
        for (int32_t i = 0; i < 20; ++i) {
            TRecordBuilder row(cursor);
            row.Set<int32_t>(1, reversed ? 19 - i : i).Set<int32_t>(2, reversed ? i : 100 + i);
            cursor.AppendRecord(row.Data(), {});
        }
    };
    auto cursor = MakeTable("remade", {Field(1, "A", ftInteger), Field(2, "B", ftInteger)});
    fill(*cursor, false);
    EXPECT_EQ(Rows(*cursor, "A = 5"), (std::set<int32_t>{6}));
    cursor->CloseCursor();
    cursor->DeleteTable();
    // The same cursor makes the table again, A now the second field.
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    TCreateTableParams params;
    params.LeaveOpen = true;
    cursor->CreateTable(params, {Field(1, "B", ftInteger), Field(2, "A", ftInteger)}, 0, indexes);
    fill(*cursor, true);
    EXPECT_EQ(Rows(*cursor, "A = 5"), (std::set<int32_t>{6}));
    EXPECT_EQ(Rows(*cursor, "B = 5"), (std::set<int32_t>{15}));
    // And closed and opened again on it.
    cursor->CloseCursor();
    cursor->OpenCursor();
    EXPECT_EQ(Rows(*cursor, "B = 5"), (std::set<int32_t>{15}));
}

TEST(PreparedFilters, WhatMayBeKept) {
    struct Case {
        TExpOperator op;
        TExpTokenType type;
        bool keepable;
    };
    const Case cases[] = {
        {eoUPPER, etFUNC, true},          {eoABS, etFUNC, true},         {eoCURDATE, etFUNC, false},
        {eoCURTIMESTAMP, etFUNC, false},  {eoRAND, etFUNC, false},       {eoCURGUID, etFUNC, false},
        {eoLASTAUTOINC, etFUNC, false},   {eoCUSTOMFUNC, etFUNC, false}, {eoTEXTSEARCH, etFUNC, false},
        {eoSUBIN, etEXTBINARY, false},    {eoIN, etEXTBINARY, true},
    };
    for (const Case& c : cases) {
        // The call sits deep on the right of an AND, as an argument.
        TExpTreeHolder tree(new TExpToken);
        tree.Tree->FTokenType = etBINARY;
        tree.Tree->FTokenOperator = eoAND;
        tree.Tree->FLeftExpToken = new TExpToken;
        tree.Tree->FRightExpToken = new TExpToken;
        TExpToken* compare = tree.Tree->FRightExpToken;
        compare->FTokenType = etBINARY;
        compare->FTokenOperator = eoEQ;
        compare->FLeftExpToken = new TExpToken;
        compare->FRightExpToken = new TExpToken;
        compare->FRightExpToken->FTokenType = c.type;
        compare->FRightExpToken->FTokenOperator = c.op;
        compare->FRightExpToken->FArgumentExpTokens.push_back(new TExpToken);
        EXPECT_EQ(TPreparedFilters::Keepable(tree.Tree), c.keepable) << int(c.op);
    }
    // A tree of more nodes than kept (a long IN list) stays out.
    for (const size_t count : {TPreparedFilters::MaxNodes - 2, TPreparedFilters::MaxNodes}) {
        TExpTreeHolder list(new TExpToken);
        list.Tree->FTokenType = etEXTBINARY;
        list.Tree->FTokenOperator = eoIN;
        for (size_t i = 0; i < count; ++i) list.Tree->FArgumentExpTokens.push_back(new TExpToken);
        EXPECT_EQ(TPreparedFilters::Keepable(list.Tree), count + 1 <= TPreparedFilters::MaxNodes) << count;
    }
    // A parameter expression anywhere keeps the tree out.
    TExpToken outer;
    TExpTreeHolder tree(new TExpToken);
    tree.Tree->FTokenType = etCOMPARE;
    tree.Tree->FLeftExpToken = new TExpToken;
    tree.Tree->FLeftExpToken->FParamExpToken = &outer;
    EXPECT_FALSE(TPreparedFilters::Keepable(tree.Tree));
}

TEST(PreparedFilters, ACopyIsWholeAndLinksToItsOwnNodes) {
    TExpTreeHolder tree(new TExpToken);
    tree.Tree->FTokenType = etEXTBINARY;
    tree.Tree->FTokenOperator = eoIN;
    tree.Tree->FLine = 3;
    tree.Tree->FColumn = 7;
    for (int i = 0; i < 3; ++i) {
        auto* argument = new TExpToken;
        argument->FTokenType = etCONST;
        argument->SetText("v" + std::to_string(i));
        argument->FUpperExpToken = tree.Tree;
        argument->FColumn = 10 + i;
        tree.Tree->FArgumentExpTokens.push_back(argument);
    }
    TExpTreeHolder copy(TPreparedFilters::CopyTree(tree.Tree));
    ASSERT_TRUE(SameExpression(tree.Tree, copy.Tree));
    EXPECT_EQ(copy.Tree->FLine, 3);
    EXPECT_EQ(copy.Tree->FColumn, 7);
    EXPECT_EQ(copy.Tree->FUpperExpToken, nullptr);
    for (size_t i = 0; i < 3; ++i) {
        const TExpToken* argument = copy.Tree->FArgumentExpTokens[i];
        EXPECT_NE(argument, tree.Tree->FArgumentExpTokens[i]);
        EXPECT_EQ(argument->FUpperExpToken, copy.Tree);
        EXPECT_EQ(argument->FColumn, int32_t(10 + i));
        EXPECT_STREQ(argument->Text(), tree.Tree->FArgumentExpTokens[i]->Text());
    }
    // The kept list hands out copies, most recently used last to go.
    TPreparedFilters kept;
    for (size_t i = 0; i < TPreparedFilters::MaxTrees; ++i)
        kept.Keep(TPreparedFilters::TKey{"t" + std::to_string(i)}, tree.Tree);
    TExpTreeHolder first(kept.Find(TPreparedFilters::TKey{"t0"}));
    ASSERT_NE(first.Tree, nullptr);
    kept.Keep(TPreparedFilters::TKey{"new"}, tree.Tree);
    EXPECT_EQ(kept.Count(), TPreparedFilters::MaxTrees);
    TExpTreeHolder again(kept.Find(TPreparedFilters::TKey{"t0"}));
    EXPECT_NE(again.Tree, nullptr);
    EXPECT_NE(again.Tree, first.Tree);
    EXPECT_EQ(kept.Find(TPreparedFilters::TKey{"t1"}), nullptr);
    TPreparedFilters::TKey other{"t0"};
    other.CaseInsensitive = true;
    EXPECT_EQ(kept.Find(other), nullptr);
    kept.Keep(TPreparedFilters::TKey{std::string(TPreparedFilters::MaxTextLength + 1, 'x')}, tree.Tree);
    EXPECT_EQ(kept.Find(TPreparedFilters::TKey{std::string(TPreparedFilters::MaxTextLength + 1, 'x')}), nullptr);
}

}  // namespace
}  // namespace quarry::cursortest

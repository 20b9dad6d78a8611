// The optimised filter path against the evaluator alone: random tables and
// random filter expressions (AND, OR, NOT, comparisons, LIKE, IS NULL, IN,
// BETWEEN, partial and case-insensitive strings, on indexed and unindexed
// columns) must pass the same records, also while another cursor inserts,
// changes and deletes records.
#include "engine/cursor/tests/FilterFixture.h"

namespace quarry::cursortest {
namespace {

class TExpressionMaker {
public:
    explicit TExpressionMaker(std::mt19937& random) : FRandom(random) {}

    std::string Make(int depth) {
        const unsigned pick = FRandom() % 10;
        if (depth > 0 && pick < 2) return "(" + Make(depth - 1) + ") AND (" + Make(depth - 1) + ")";
        if (depth > 0 && pick < 4) return "(" + Make(depth - 1) + ") OR (" + Make(depth - 1) + ")";
        if (depth > 0 && pick < 5) return "NOT (" + Make(depth - 1) + ")";
        return Atom();
    }

    std::string Atom() {
        static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
        static const char* const ints[] = {"A", "B", "E"};
        static const char* const strs[] = {"S", "T", "U"};
        static const char* const texts[] = {"''", "'a'", "'ab'", "'abc'", "'b'", "'B'", "'Ab'", "'zz'", "'abcdefgh'"};
        const std::string op = ops[FRandom() % 6];
        const std::string i = ints[FRandom() % 3];
        const std::string s = strs[FRandom() % 3];
        auto number = [&] { return FRandom() % 12 == 0 ? std::string("NULL") : std::to_string(int(FRandom() % 18) - 4); };
        auto text = [&] { return FRandom() % 12 == 0 ? std::string("NULL") : std::string(texts[FRandom() % 9]); };
        switch (FRandom() % 17) {
            case 0: case 1: case 2: return i + " " + op + " " + number();
            case 3: return number() + " " + op + " " + i;
            case 4: return i + " IS NULL";
            case 5: return i + " IS NOT NULL";
            case 6: return i + " IN (" + number() + ", " + number() + ", " + number() + ")";
            case 7: return i + " NOT IN (" + number() + ", " + number() + ")";
            case 8: return i + " BETWEEN " + number() + " AND " + number();
            case 9: return i + " NOT BETWEEN " + number() + " AND " + number();
            case 10: return "C " + op + " " + std::to_string(int(FRandom() % 7) - 2) + ".5";
            case 11: case 12: return s + " " + op + " " + text();
            case 13: return s + (FRandom() % 2 ? " = 'a*'" : " <> 'ab*'");
            case 14: return "UPPER(" + s + ") = " + (FRandom() % 2 ? "'AB'" : "'ab'");
            case 15: return s + (FRandom() % 2 ? " LIKE 'a%'" : " NOT LIKE '%b'");
            default: return s + (FRandom() % 2 ? " IN ('a', 'ab', NULL)" : " IS NULL");
        }
    }

private:
    std::mt19937& FRandom;
};

class TFilterDifferentialTest : public TCursorTest {
protected:
    void Fill(TDataCursor& cursor, TFilterRows& rows, int count) {
        for (int i = 0; i < count; ++i) {
            TRecordBuilder row(cursor);
            rows.Fill(row);
            cursor.AppendRecord(row.Data(), {});
        }
    }

    // Adds and activates the filter, compares and drops it; returns its level.
    TOptimizeLevel Check(TDataCursor& cursor, const std::string& text, bool caseInsensitive = false) {
        int32_t handle = 0;
        cursor.AddFilter(nullptr, text, nullptr, true, nullptr, false, FRandomCosts, caseInsensitive, false, handle);
        cursor.ActivateFilter(handle);
        const TOptimizeLevel level = cursor.FindFilter(handle)->OptimizeLevel();
        const std::set<int32_t> expected = EvaluatorRows(cursor, text, caseInsensitive);
        EXPECT_EQ(BitmapRows(cursor.FilterBitmap()), expected) << text;
        EXPECT_EQ(cursor.FilterRecordCount(), int32_t(expected.size())) << text;
        cursor.DropFilter(handle);
        return level;
    }

    bool FRandomCosts = false;
};

TEST_F(TFilterDifferentialTest, RandomExpressionsPassTheRowsTheEvaluatorPasses) {
    int optimised = 0, total = 0;
    // Small tables with many expressions, and one deeper tree.
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string name = "diff" + std::to_string(seed);
        auto cursor = MakeTable(name, FilterTableFields(), FilterTableIndexes(), 1024);
        TFilterRows rows(seed);
        const int count = seed == 4 ? 3000 : 150 + int(seed) * 40;
        Fill(*cursor, rows, count);
        // Free slots among the live ones.
        for (int32_t n = 5; n < 60; n += 7) {
            RemoveSlot(*cursor, n);
        }
        TExpressionMaker maker(rows.Random());
        for (int i = 0; i < (seed == 4 ? 60 : 200); ++i) {
            FRandomCosts = i % 2 == 0;
            const std::string text = maker.Make(2);
            if (Check(*cursor, text, i % 3 == 0) != olNone) ++optimised;
            ++total;
            if (HasFailure()) return;
        }
    }
    // The differential is worth something only if many filters met an index.
    EXPECT_GT(optimised, total / 3);
}

// A record whose bytes change behind the indexes' back shows which path
// answered: an indexed condition reads the keys, an unindexed one the record.
TEST_F(TFilterDifferentialTest, IndexedConditionsAreAnsweredFromTheIndex) {
    auto cursor = MakeTable("stale", FilterTableFields(), FilterTableIndexes(), 1024);
    for (int32_t i = 1; i <= 20; ++i) {
        TRecordBuilder row(*cursor);
        row.Set<int32_t>(fA, i).Set<int32_t>(fE, i);
        cursor->AppendRecord(row.Data(), {});
    }
    TRecord* record = nullptr;
    ASSERT_TRUE(cursor->DataTable()->GetRecord(nullptr, 3, false, 0, record));
    const int32_t changed = 100;
    std::memcpy(record->Buffer() + cursor->FieldDefinition(fA).Offset + 1, &changed, 4);
    std::memcpy(record->Buffer() + cursor->FieldDefinition(fE).Offset + 1, &changed, 4);
    record->SetIsDirty(true);
    cursor->DataTable()->PutRecord(record);
    auto rows = [&](const char* text) {
        int32_t handle = 0;
        cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, false, false, false, handle);
        cursor->ActivateFilter(handle);
        auto result = BitmapRows(cursor->FilterBitmap());
        cursor->DropFilter(handle);
        return result;
    };
    EXPECT_EQ(rows("A = 3"), std::set<int32_t>{3});
    EXPECT_EQ(rows("E = 3"), std::set<int32_t>{});
    EXPECT_EQ(rows("E = 100"), std::set<int32_t>{3});
    // Within an AND the unindexed side reads only the records the index left.
    EXPECT_EQ(rows("A = 3 AND E = 100"), std::set<int32_t>{3});
}

TEST_F(TFilterDifferentialTest, CaseInsensitiveFiltersAgree) {
    auto cursor = MakeTable("ci", FilterTableFields(), FilterTableIndexes(), 1024);
    TFilterRows rows(7);
    Fill(*cursor, rows, 200);
    for (const char* text : {"T = 'ab'", "T = 'AB'", "T <> 'ab'", "T = 'a*'", "T <> 'a*'", "S = 'ab'", "U = 'aB'",
                             "UPPER(T) = 'AB'", "T IN ('ab', 'B')", "T = 'ab' AND A > 2", "T = 'ab' OR B < 0"}) {
        Check(*cursor, text, true);
        Check(*cursor, text, false);
    }
    // An index that matches the case rule serves the comparison.
    int32_t handle = 0;
    cursor->AddFilter(nullptr, "T = 'ab'", nullptr, true, nullptr, false, false, true, false, handle);
    EXPECT_EQ(cursor->FindFilter(handle)->OptimizeLevel(), olFull);
    cursor->DropFilter(handle);
}

// A text constant is read up to its first zero byte, by the index path as by
// the evaluator: one that begins with a zero byte is the empty text (NULL),
// one with a zero byte inside compares as the text before it.
TEST_F(TFilterDifferentialTest, TextConstantsWithZeroBytesAgree) {
    auto cursor = MakeTable("zero", FilterTableFields(), FilterTableIndexes(), 1024);
    TFilterRows rows(11);
    Fill(*cursor, rows, 200);
    using namespace std::string_literals;
    for (const std::string& constant : {"'\0'"s, "'\0\0\0\0\0\0\0\0\0\x01\0'"s, "'a\0b'"s, "'\0zz'"s}) {
        for (const char* op : {" <> ", " = ", " < ", " >= "}) {
            for (const char* field : {"S", "T", "U"}) {
                const std::string text = std::string(field) + op + constant;
                Check(*cursor, text, false);
                Check(*cursor, "A <> 5 AND " + text, false);
                Check(*cursor, text, true);
            }
        }
    }
}

TEST_F(TFilterDifferentialTest, FiltersStayRightWhileAnotherCursorWrites) {
    {
        auto maker = MakeTable("shared", FilterTableFields(), FilterTableIndexes(), 1024);
        TFilterRows rows(11);
        Fill(*maker, rows, 200);
    }
    auto reader = NewCursor("shared", false);
    reader->OpenCursor();
    auto writer = NewCursor("shared", false);
    writer->OpenCursor();
    writer->SetIndexPos(PhysicalIndexPos);
    TFilterRows rows(12);
    TExpressionMaker maker(rows.Random());
    const std::vector<std::string> texts = {"A > 3", "A <> 5 AND S = 'ab'", "B BETWEEN 0 AND 6 OR U LIKE 'a%'",
                                            "NOT (A IN (1, 2, 3))", "T = 'a*' AND C > 0.5", maker.Make(2),
                                            maker.Make(2), maker.Make(2)};
    std::vector<int32_t> handles;
    for (const std::string& text : texts) {
        int32_t handle = 0;
        reader->AddFilter(nullptr, text, nullptr, true, nullptr, false, true, false, false, handle);
        handles.push_back(handle);
    }
    for (size_t round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t handle = handles[round % handles.size()];
        const std::string& text = texts[round % texts.size()];
        reader->DeactivateFilter(0);
        reader->ActivateFilter(handle);
        // The writer inserts, changes and deletes records; the reader keeps
        // its bitmap record by record.
        for (int step = 0; step < 30; ++step) {
            const unsigned kind = rows.Random()() % 3;
            const int32_t used = writer->DataTable()->PhysicalRecordsUsed();
            const int32_t slot = 1 + int32_t(rows.Random()() % uint32_t(used));
            std::vector<uint8_t> current(size_t(writer->RecordSize()), 0);
            const bool live = !SlotRecord(*writer, slot).empty() &&
                              writer->SetToBookmark(reinterpret_cast<const uint8_t*>(&slot)) &&
                              writer->GetCurrentRecord(current.data()) == 0;
            if (kind == 0 || !live) {
                TRecordBuilder row(*writer);
                rows.Fill(row);
                writer->AppendRecord(row.Data(), {});
                int32_t number = 0;
                std::memcpy(&number, row.Data() + 1, 4);
                reader->UpdateRecordInRangeAndFilters(number, SlotRecord(*writer, number).data());
            } else if (kind == 1) {
                TRecordBuilder row(*writer);
                rows.Fill(row);
                std::vector<uint8_t> changed(row.Data(), row.Data() + writer->RecordSize());
                std::memcpy(changed.data() + 1, current.data() + 1, 24);  // number, ID and hash
                writer->ModifyRecord(changed.data(), {});
                reader->UpdateRecordInRangeAndFilters(slot, SlotRecord(*writer, slot).data());
            } else {
                writer->DeleteRecord(current.data(), false);
                reader->DeleteRecordFromRangeAndFilters(slot);
            }
        }
        reader->CombineFilterBitmaps();
        EXPECT_EQ(BitmapRows(reader->FilterBitmap()), EvaluatorRows(*reader, text)) << "kept in step: " << text;
        // A refresh rebuilds the bitmaps from the indexes.
        reader->ForceRefresh();
        EXPECT_EQ(BitmapRows(reader->FilterBitmap()), EvaluatorRows(*reader, text)) << "rebuilt: " << text;
    }
}

// Under a locale's collation, characters that differ can compare equal and
// the order is not the order of the bytes.
TEST_F(TFilterDifferentialTest, StringsUnderALocaleAgree) {
    if (!os::IsLocaleInstalled(os::kLocaleGermanGermany)) GTEST_SKIP() << "no German locale";
    auto cursor = NewCursor("german");
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    const auto secondary = FilterTableIndexes();
    for (size_t i = 0; i < secondary.size(); ++i) indexes[i + 1] = secondary[i];
    indexes.back() = EmptyIndexDefinition();
    TCreateTableParams params;
    params.NewLocaleID = os::kLocaleGermanGermany;
    params.NewIndexPageSize = 1024;
    params.LeaveOpen = true;
    cursor->CreateTable(params, FilterTableFields(), uint8_t(secondary.size()), indexes);
    std::mt19937 random(31);
    const char* const texts[] = {"a", "A", "ab", "Ab", "\xC4pfel", "apfel", "\xD6l", "Ober", "zz", "b", "B", "", "abc"};
    for (int i = 0; i < 200; ++i) {
        TRecordBuilder row(*cursor);
        row.Set<int32_t>(fA, int32_t(random() % 10));
        for (uint16_t pos : {fS, fT, fU}) {
            if (random() % 8 == 0)
                row.SetNull(pos);
            else
                row.SetText(pos, texts[random() % std::size(texts)]);
        }
        cursor->AppendRecord(row.Data(), {});
    }
    for (const char* field : {"S", "T", "U"}) {
        for (const char* rest : {" = 'ab'", " > 'ab'", " < 'b'", " >= 'Ab'", " <= 'apfel'", " <> 'a'", " = 'a*'",
                                 " <> 'a*'", " BETWEEN 'a' AND 'b'", " NOT BETWEEN 'A' AND 'Ober'", " > NULL",
                                 " <= NULL", " IN ('a', 'zz')", " > 'zz'", " < ''"}) {
            const std::string text = std::string(field) + rest;
            Check(*cursor, text);
            Check(*cursor, text, true);
        }
    }
}

// Navigation walks exactly the records the filters pass, in index order and
// in physical order.
TEST_F(TFilterDifferentialTest, NavigationWalksTheFilteredRecords) {
    auto cursor = MakeTable("walk", FilterTableFields(), FilterTableIndexes(), 1024);
    TFilterRows rows(51);
    Fill(*cursor, rows, 400);
    for (int32_t n = 7; n < 400; n += 13) RemoveSlot(*cursor, n);
    for (const char* text : {"A > 3 AND S <> 'ab'", "E IS NULL OR T = 'b'", "A < 0"}) {
        int32_t handle = 0;
        cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, true, false, false, handle);
        cursor->ActivateFilter(handle);
        const std::set<int32_t> expected = EvaluatorRows(*cursor, text);
        for (uint8_t pos : {uint8_t(1), uint8_t(2), PhysicalIndexPos}) {
            cursor->SetIndexPos(pos);
            std::set<int32_t> walked;
            std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
            cursor->SetToBegin();
            while (cursor->GetNextRecord(buffer.data()) == 0) {
                int32_t number = 0;
                std::memcpy(&number, buffer.data() + 1, 4);
                EXPECT_TRUE(walked.insert(number).second) << text << " index " << int(pos);
                if (walked.size() > expected.size() + 5) break;
            }
            EXPECT_EQ(walked, expected) << text << " index " << int(pos);
            EXPECT_EQ(cursor->FilterRecordCount(), int32_t(expected.size())) << text << " index " << int(pos);
        }
        cursor->SetIndexPos(0);
        cursor->DropFilter(handle);
    }
}

TEST_F(TFilterDifferentialTest, RangeAndFilterTogether) {
    auto cursor = MakeTable("ranged", FilterTableFields(), FilterTableIndexes(), 1024);
    TFilterRows rows(21);
    Fill(*cursor, rows, 250);
    cursor->SetIndexName("ByA");
    TRecordBuilder low(*cursor), high(*cursor);
    low.Set<int32_t>(fA, 2);
    high.Set<int32_t>(fA, 7);
    cursor->SetRange(false, low.Data(), 1, high.Data(), 1);
    for (const char* text : {"S = 'ab' OR B > 3", "E IS NULL", "NOT (U LIKE 'a%')", "A <> 4"}) {
        int32_t handle = 0;
        cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, true, false, false, handle);
        cursor->ActivateFilter(handle);
        std::set<int32_t> expected = EvaluatorRows(*cursor, std::string("(") + text + ") AND A >= 2 AND A <= 7");
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), expected) << text;
        EXPECT_LE(cursor->FilterRecordCount(), cursor->TotalRecordCount());
        cursor->DropFilter(handle);
    }
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// Conditions on the second field of an index whose first field has few
// values (U then E, S then A) are answered from that index, one key range per
// value of the first field; past the limit of values, and for the forms it
// does not take, record by record. Either way the rows are the evaluator's.
TEST_F(TFilterDifferentialTest, TheSecondFieldOfAnIndexAnswersItsConditions) {
    std::vector<TIndexDefinition> indexes = FilterTableIndexes();
    indexes.push_back(Index("ByUE", {fU, fE}));
    indexes.push_back(Index("BySA", {fS, fA}));
    auto cursor = MakeTable("second", FilterTableFields(), indexes, 1024);
    TFilterRows rows(9);
    Fill(*cursor, rows, 400);
    for (int32_t n = 3; n < 90; n += 11) RemoveSlot(*cursor, n);
    struct TCase {
        const char* Text;
        bool FromIndex;
    };
    const TCase cases[] = {
        {"E = 3", true},           {"E >= 5", true},           {"E <= -1", true},
        {"E BETWEEN 0 AND 4", true}, {"E BETWEEN 4 AND 0", true}, {"(E BETWEEN 2 AND 9) AND (U = 'ab')", true},
        {"E > 3", false},          {"E = NULL", false},        {"E <> 2", false},
        {"E NOT BETWEEN 1 AND 3", false},
    };
    for (const TCase& c : cases) {
        const TOptimizeLevel level = Check(*cursor, c.Text);
        if (c.FromIndex) {
            EXPECT_EQ(level, olFull) << c.Text;
        }
        if (HasFailure()) return;
    }
    // A is also the first field of ByA: that index answers A's conditions.
    EXPECT_EQ(Check(*cursor, "A BETWEEN 2 AND 6"), olFull);
    TExpressionMaker maker(rows.Random());
    for (int i = 0; i < 150 && !HasFailure(); ++i) {
        FRandomCosts = i % 2 == 0;
        Check(*cursor, maker.Make(2));
    }
    // Writes after the filter was built keep its rows (the record's own test).
    int32_t handle = 0;
    cursor->AddFilter(nullptr, "E BETWEEN 1 AND 6", nullptr, true, nullptr, false, false, false, false, handle);
    cursor->ActivateFilter(handle);
    for (int i = 0; i < 30; ++i) {
        TRecordBuilder row(*cursor);
        rows.Fill(row);
        cursor->AppendRecord(row.Data(), {.RefreshFilter = true});
    }
    EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, "E BETWEEN 1 AND 6"));
    cursor->DropFilter(handle);
}

TEST_F(TFilterDifferentialTest, AFirstFieldOfManyValuesLeavesTheSecondToTheRecords) {
    std::vector<TIndexDefinition> indexes = FilterTableIndexes();
    indexes.push_back(Index("ByBE", {fB, fE}));
    auto cursor = MakeTable("manyfirst", FilterTableFields(), indexes, 1024);
    for (int32_t i = 1; i <= 300; ++i) {
        TRecordBuilder row(*cursor);
        row.Set<int32_t>(fB, i).Set<int32_t>(fE, i % 7);
        cursor->AppendRecord(row.Data(), {});
    }
    EXPECT_EQ(Check(*cursor, "E = 3"), olNone) << "300 values of B: each record is tested";
    EXPECT_EQ(Check(*cursor, "E BETWEEN 2 AND 4"), olNone);
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// AND chains whose leading equalities and next-field bound one key range of a
// composite index answers (U, E, B and A, E; S under a case-insensitive index
// that must not serve text equality) pass the evaluator's rows, with the other
// conditions of the chain, NULL constants, bounds that cross and the forms the
// range does not take mixed in.
TEST_F(TFilterDifferentialTest, CompositeIndexRangesAnswerAndChains) {
    std::vector<TIndexDefinition> indexes = FilterTableIndexes();
    indexes.push_back(Index("ByUEB", {fU, fE, fB}));
    indexes.push_back(Index("ByAE", {fA, fE}));
    indexes.push_back(Index("BySEci", {fS, fE}, false, false, true));
    auto cursor = MakeTable("composite", FilterTableFields(), indexes, 1024);
    TFilterRows rows(17);
    Fill(*cursor, rows, 700);
    for (int32_t n = 4; n < 120; n += 9) RemoveSlot(*cursor, n);
    std::mt19937& random = rows.Random();
    TExpressionMaker maker(random);
    auto number = [&] { return random() % 15 == 0 ? std::string("NULL") : std::to_string(int(random() % 18) - 4); };
    auto text = [&] {
        static const char* const texts[] = {"'ab'", "'a'", "'AB'", "''", "'zz'", "'abcdefgh'"};
        return random() % 15 == 0 ? std::string("NULL") : std::string(texts[random() % 6]);
    };
    auto atom = [&]() -> std::string {
        static const char* const ops[] = {"=", "<", "<=", ">", ">=", "<>"};
        const std::string op = ops[random() % 6];
        switch (random() % 9) {
            case 0: return "U = " + text();
            case 1: return "S = " + text();
            case 2: return "A = " + number();
            case 3: return "E " + op + " " + number();
            case 4: return "E BETWEEN " + number() + " AND " + number();
            case 5: return "B " + op + " " + number();
            case 6: return "B BETWEEN " + number() + " AND " + number();
            case 7: return "E = " + number();
            default: return maker.Atom();
        }
    };
    int composite = 0;
    for (int i = 0; i < 400 && !HasFailure(); ++i) {
        FRandomCosts = i % 2 == 0;
        std::string chain = "(" + atom() + ")";
        const int more = 1 + int(random() % 3);
        for (int k = 0; k < more; ++k) chain += " AND (" + atom() + ")";
        if (Check(*cursor, chain) == olFull) ++composite;
    }
    // Fixed chains that the range answers, each compared too.
    for (const char* c : {"U = 'ab' AND E BETWEEN 0 AND 6", "E > 2 AND U = 'a'", "U = 'ab' AND E = 3 AND B < 5",
                          "A = 2 AND E < 4", "A = 12 AND E >= 12", "U = 'ab' AND E BETWEEN 6 AND 0",
                          "(U = 'ab' AND E >= 0) AND (A = 1 OR B = 2)"})
        Check(*cursor, c);
    EXPECT_GT(composite, 40);
}

// The range is read from the index: a record whose bytes change behind the
// index's back still passes by its keys.
TEST_F(TFilterDifferentialTest, ACompositeRangeReadsTheKeys) {
    std::vector<TIndexDefinition> indexes = FilterTableIndexes();
    indexes.push_back(Index("ByUE", {fU, fE}));
    auto cursor = MakeTable("compositestale", FilterTableFields(), indexes, 1024);
    for (int32_t i = 1; i <= 40; ++i) {
        TRecordBuilder row(*cursor);
        row.SetText(fU, i % 2 ? "odd" : "even").Set<int32_t>(fE, i).Set<int32_t>(fB, i);
        cursor->AppendRecord(row.Data(), {});
    }
    TRecord* record = nullptr;
    ASSERT_TRUE(cursor->DataTable()->GetRecord(nullptr, 5, false, 0, record));
    const int32_t changed = 100;
    std::memcpy(record->Buffer() + cursor->FieldDefinition(fE).Offset + 1, &changed, 4);
    int32_t handle = 0;
    cursor->AddFilter(nullptr, "U = 'odd' AND E BETWEEN 3 AND 9", nullptr, true, nullptr, false, true, false, false,
                      handle);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->FindFilter(handle)->OptimizeLevel(), olFull);
    EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), (std::set<int32_t>{3, 5, 7, 9}));
    cursor->DropFilter(handle);
}

}  // namespace
}  // namespace quarry::cursortest

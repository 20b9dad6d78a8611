// Record scans of plain comparisons read their fields straight from the
// record images (CompiledFilter.h): they must pass exactly the records the
// evaluator passes, for every number, date and time type, both operand
// orders, NULL fields, free slots and records no longer in the cache.
#include "engine/cursor/filters/CompiledFilter.h"
#include "engine/cursor/tests/FilterFixture.h"

namespace quarry::cursortest {
namespace {

enum : uint16_t { fI = 1, fW = 2, fL = 3, fF = 4, fD = 5, fM = 6, fP = 7, fN = 8 };

std::vector<TFieldDefinition> TypedFields() {
    return {Field(fI, "I", ftSmallInt),  Field(fW, "W", ftWord),     Field(fL, "L", ftLargeInt),
            Field(fF, "F", ftFloat),     Field(fD, "D", ftDate),     Field(fM, "M", ftTime),
            Field(fP, "P", ftTimestamp), Field(fN, "N", ftString, 8)};
}

class TCompiledFilterTest : public TCursorTest {
protected:
    void Fill(TDataCursor& cursor, int count, uint32_t seed) {
        std::mt19937 random(seed);
        auto null = [&] { return random() % 6 == 0; };
        for (int i = 0; i < count; ++i) {
            TRecordBuilder row(cursor);
            const int v = int(random() % 9) - 4;
            auto put = [&](uint16_t pos, auto value) {
                if (null())
                    row.SetNull(pos);
                else
                    row.Set(pos, value);
            };
            put(fI, int16_t(v));
            put(fW, uint16_t(random() % 3 == 0 ? 65535 : v + 4));
            put(fL, int64_t(v) * 4000000000LL);
            put(fF, v / 2.0);
            put(fD, int32_t(738000 + v));
            put(fM, int32_t(3600000 * (v + 4)));
            put(fP, (738000.0 + v) * 86400000.0);
            row.SetText(fN, "n");
            cursor.AppendRecord(row.Data(), {});
        }
    }

    // Activates the filter; its rows must be the evaluator's. Returns whether
    // the record scan could take the compiled form.
    bool Check(TDataCursor& cursor, const std::string& text) {
        int32_t handle = 0;
        cursor.AddFilter(nullptr, text, nullptr, true, nullptr, false, false, false, false, handle);
        cursor.ActivateFilter(handle);
        EXPECT_EQ(BitmapRows(cursor.FilterBitmap()), EvaluatorRows(cursor, text)) << text;
        TCompiledFilter compiled;
        const bool plain = compiled.Compile(
            cursor.FindFilter(handle)->FilterTokens(),
            [&](uint16_t n) { return n <= cursor.FieldCount() ? &cursor.FieldDefinition(n) : nullptr; },
            size_t(cursor.RecordSize()));
        cursor.DropFilter(handle);
        return plain;
    }
};

TEST_F(TCompiledFilterTest, PlainComparisonsPassWhatTheEvaluatorPasses) {
    auto cursor = MakeTable("typed", TypedFields());
    Fill(*cursor, 400, 5);
    for (int32_t n = 3; n < 200; n += 11) RemoveSlot(*cursor, n);
    // Compiled: every type against the constants the evaluator compares it with.
    for (const char* text : {"I = 2",
                             "I <> 2",
                             "I < -1",
                             "I <= 0",
                             "I > 3",
                             "I >= 1",
                             "2 < I",
                             "-1 >= I",
                             "I > 1.5",
                             "I <= -0.5",
                             "W = 65535",
                             "W < 3",
                             "W >= 4",
                             "W > -1",
                             "L = 8000000000",
                             "L < -4000000000",
                             "L >= 0",
                             "0 < L",
                             "L > 1.5",
                             "F = 1",
                             "F = 1.5",
                             "F < 0",
                             "F >= -1.5",
                             "1 > F",
                             "F <> 0.5",
                             "I = 2 AND F > 0",
                             "I < 0 OR W = 65535",
                             "NOT (I = 2)",
                             "NOT (F < 0 AND L <> 0) OR I >= 3",
                             "(I > -2 AND I < 2) OR (W > 5 AND NOT (F = 0.5))",
                             "D > '2021-07-27'",
                             "D = '2021-07-28'",
                             "'2021-07-27' >= D",
                             "M < '03:00:00'",
                             "M = '02:00:00'",
                             "P >= '2021-07-27 00:00'",
                             "P < '2021-07-28'"})
        EXPECT_TRUE(Check(*cursor, text)) << text;
    // Left to the evaluator, with the same answers: texts, NULL constants,
    // mixed kinds, and the predicates outside the plain comparisons.
    for (const char* text : {"N = 'n'", "I = NULL", "I <> NULL", "I IS NULL", "I BETWEEN 0 AND 2", "I IN (1, 2)",
                             "I + 1 = 2", "I = 2 AND N = 'n'"})
        EXPECT_FALSE(Check(*cursor, text)) << text;
}

// A scan reads cached images directly and the rest from the file: with a
// cache far smaller than the table both kinds meet in one scan.
TEST_F(TCompiledFilterTest, RecordsOutsideTheCacheGiveTheSameAnswers) {
    instance.Engine().SetMaxDataBufferCount(16);
    auto cursor = MakeTable("small", TypedFields());
    Fill(*cursor, 1500, 9);
    cursor->FlushBuffers(false, true, true, false, false);
    ASSERT_LT(cursor->DataTable()->DataFile().BufferCount(), 1000);
    for (const char* text : {"I >= 1", "F < 0 OR W = 65535", "NOT (L = 0)"}) EXPECT_TRUE(Check(*cursor, text)) << text;
}

}  // namespace
}  // namespace quarry::cursortest

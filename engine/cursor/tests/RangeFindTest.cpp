// Ranges on the current index (missing, equal, open and partial bounds,
// descending and case-insensitive indexes), find by key, locate by field
// values through an index or a temporary filter, and the choice of an index
// for a set of fields.
#include <functional>
#include <optional>

#include "engine/cursor/tests/FilterFixture.h"

namespace quarry::cursortest {
namespace {

// Field numbers count from 1 and have to match the order in which RangeTable declares the fields.
enum : uint16_t { rA = 1, rS = 2, rU = 3 };

// An empty optional stands for NULL. U has no such state: Row sets it even when the text is empty.
struct TRow {
    std::optional<int32_t> A;
    std::optional<std::string> S;
    std::string U;
};

// The position here plus one is the record number the tests expect, so a row inserted in the
// middle shifts the numbers written out below. A 2 is held by records 3, 4 and 8, A 3 by 5 and 9,
// A 5 by 6 and 10; record 1 has a NULL A and record 9 a NULL S. Four spellings of "ab" separate
// the case-insensitive index from the others.
const TRow RangeRows[] = {
    {std::nullopt, "ab", "n1"}, {1, "a", "n2"},  {2, "Ab", "n3"},  {2, "b", "n4"},          {3, "abc", "n5"},
    {5, "AB", "n6"},            {8, "B", "n7"},  {2, "aB", "n8"},  {3, std::nullopt, "n9"}, {5, "c", "n10"},
};

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, so a plain char has to pass through
    // unsigned char first.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class TRangeFindTest : public TCursorTest {
protected:
    std::unique_ptr<TDataCursor> RangeTable() {
        // A and S each have an ascending and a descending index, S also a case-insensitive one,
        // and ByAS leads with A. No index leads with U, which is what forces Locate onto its scan
        // path in the tests below.
        auto cursor =
            MakeTable("ranges", {Field(rA, "A", ftInteger), Field(rS, "S", ftString, 6), Field(rU, "U", ftString, 6)},
                      {Index("ByA", {rA}), Index("ByADesc", {rA}, false, true), Index("BySci", {rS}, false, false, true),
                       Index("ByS", {rS}), Index("ByAS", {rA, rS}), Index("BySDesc", {rS}, false, true)},
                      1024);
        for (const TRow& r : RangeRows) cursor->AppendRecord(Row(*cursor, r).data(), {});
        return cursor;
    }
    // Makes the image of a stored row and also of a search key. A field left out of the TRow is
    // not set and so counts as NULL. The bytes are copied into the vector, so the image outlives
    // the builder.
    static std::vector<uint8_t> Row(TDataCursor& cursor, const TRow& r) {
        TRecordBuilder row(cursor);
        if (r.A) row.Set<int32_t>(rA, *r.A);
        if (r.S) row.SetText(rS, *r.S);
        row.SetText(rU, r.U);
        return {row.Data(), row.Data() + cursor.RecordSize()};
    }
    // The record numbers the cursor walks through in its range.
    static std::set<int32_t> Walk(TDataCursor& cursor) {
        // The number of steps is bounded by RecordCount, so a cursor that never reports its end
        // cannot hang the test. A set drops order and repeats: this compares which records are
        // seen, not their sequence.
        std::set<int32_t> seen;
        const int32_t count = cursor.RecordCount();
        if (count == 0 || !cursor.MoveToFirst()) return seen;
        for (int32_t i = 0; i < count; ++i) {
            seen.insert(cursor.PhysicalRecordNumber());
            if (!cursor.StepNext()) break;
        }
        return seen;
    }
    // Works out the expected records from RangeRows alone, without the cursor, and turns each
    // position into a record number by adding one.
    static std::set<int32_t> Where(const std::function<bool(const TRow&)>& keep) {
        std::set<int32_t> rows;
        for (size_t i = 0; i < std::size(RangeRows); ++i)
            if (keep(RangeRows[i])) rows.insert(int32_t(i) + 1);
        return rows;
    }
};

// A missing Begin or End is passed to SetRange as a null pointer, which leaves that side open.
// BeginFields and EndFields say how many leading fields of the index the key uses, so 1 on ByAS is
// a partial key. Keep states the same range as a plain condition on a row.
struct TRangeCase {
    const char* Name;
    const char* Index;
    std::optional<TRow> Begin;
    int32_t BeginFields;
    std::optional<TRow> End;
    int32_t EndFields;
    std::function<bool(const TRow&)> Keep;
};

// Each case is checked four ways: by the record count, by walking the range, by a filter laid over
// it, and by the full count coming back after the reset.
TEST_F(TRangeFindTest, RangesOfStartAndEndKeys) {
    auto cursor = RangeTable();
    auto a = [](int32_t v) { return TRow{v, std::nullopt, ""}; };
    auto s = [](const char* v) { return TRow{std::nullopt, std::string(v), ""}; };
    auto as = [](int32_t v, const char* t) { return TRow{v, std::string(t), ""}; };
    // A NULL S becomes an empty text here. That cannot equal "AB", but a comparison by order could
    // let it through, so the between case tests r.S as well.
    auto upperS = [](const TRow& r) { return r.S ? Upper(*r.S) : std::string(); };
    // NULL sorts below the values. An ascending range with no start therefore takes in record 1,
    // while on the descending index it is the range with no end that reaches it. Start and end
    // follow the order of the index: 5 to 2 holds seven records on ByADesc and none on ByA.
    const std::vector<TRangeCase> cases = {
        {"between", "ByA", a(2), 1, a(5), 1, [](const TRow& r) { return r.A && *r.A >= 2 && *r.A <= 5; }},
        {"equal bounds", "ByA", a(2), 1, a(2), 1, [](const TRow& r) { return r.A == 2; }},
        {"start only is open at its end", "ByA", a(3), 1, std::nullopt, 0,
         [](const TRow& r) { return r.A && *r.A >= 3; }},
        {"end only starts below every key", "ByA", std::nullopt, 0, a(2), 1,
         [](const TRow& r) { return !r.A || *r.A <= 2; }},
        {"no bounds", "ByA", std::nullopt, 0, std::nullopt, 0, [](const TRow&) { return true; }},
        {"start above end", "ByA", a(5), 1, a(2), 1, [](const TRow&) { return false; }},
        {"bounds between the values", "ByA", a(4), 1, a(7), 1, [](const TRow& r) { return r.A == 5; }},
        {"descending: start is the larger value", "ByADesc", a(5), 1, a(2), 1,
         [](const TRow& r) { return r.A && *r.A >= 2 && *r.A <= 5; }},
        {"descending: the smaller value first is empty", "ByADesc", a(2), 1, a(5), 1,
         [](const TRow&) { return false; }},
        {"descending: start only runs to the NULLs", "ByADesc", a(3), 1, std::nullopt, 0,
         [](const TRow& r) { return !r.A || *r.A <= 3; }},
        {"descending: end only", "ByADesc", std::nullopt, 0, a(3), 1,
         [](const TRow& r) { return r.A && *r.A >= 3; }},
        {"case-insensitive equal", "BySci", s("ab"), 1, s("AB"), 1,
         [&](const TRow& r) { return upperS(r) == "AB"; }},
        {"case-insensitive between", "BySci", s("a"), 1, s("ab"), 1,
         [&](const TRow& r) { return r.S && upperS(r) >= "A" && upperS(r) <= "AB"; }},
        {"case-sensitive equal", "ByS", s("ab"), 1, s("ab"), 1, [](const TRow& r) { return r.S == "ab"; }},
        {"descending strings", "BySDesc", s("b"), 1, s("ab"), 1,
         [](const TRow& r) { return r.S && *r.S >= "ab" && *r.S <= "b"; }},
        {"partial keys on the first field", "ByAS", a(2), 1, a(3), 1,
         [](const TRow& r) { return r.A && *r.A >= 2 && *r.A <= 3; }},
        {"whole start key, partial end key", "ByAS", as(2, "aB"), 2, a(3), 1,
         [](const TRow& r) { return r.A && ((*r.A == 2 && r.S && *r.S >= "aB") || *r.A == 3); }},
        {"whole keys", "ByAS", as(2, "Ab"), 2, as(2, "aB"), 2,
         [](const TRow& r) { return r.A == 2 && r.S && *r.S >= "Ab" && *r.S <= "aB"; }},
    };
    // Checks the expectation itself: A from 2 to 5 covers records 3, 4, 8, 5, 9, 6 and 10. If the
    // predicates kept nothing, the comparisons below would prove little.
    ASSERT_EQ(Where(cases[0].Keep).size(), 7u);
    for (const TRangeCase& c : cases) {
        cursor->SetIndexName(c.Index);
        // Both images have to stay alive until SetRange returns, as it is handed raw pointers into
        // them.
        std::vector<uint8_t> begin, end;
        if (c.Begin) begin = Row(*cursor, *c.Begin);
        if (c.End) end = Row(*cursor, *c.End);
        cursor->SetRange(false, c.Begin ? begin.data() : nullptr, c.BeginFields, c.End ? end.data() : nullptr,
                         c.EndFields);
        const std::set<int32_t> expected = Where(c.Keep);
        EXPECT_EQ(cursor->RecordCount(), int32_t(expected.size())) << c.Name;
        EXPECT_EQ(Walk(*cursor), expected) << c.Name;
        // The same range with a filter over it gives the range's records.
        int32_t handle = 0;
        // No row has U equal to 'zz', so the filter passes all rows and whatever is missing from
        // the bitmap was cut off by the range.
        cursor->AddFilter(nullptr, "U <> 'zz'", nullptr, true, nullptr, false, false, false, false, handle);
        cursor->ActivateFilter(handle);
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), expected) << c.Name << " (filtered)";
        cursor->DropFilter(handle);
        cursor->ResetRange();
        EXPECT_EQ(cursor->RecordCount(), int32_t(std::size(RangeRows))) << c.Name;
    }
}

// EvaluatorRows gives the reference result. The texts cover wildcards, negations and comparisons
// with NULL, where a descending or case-insensitive key order could easily give other rows than
// the plain comparison.
TEST_F(TRangeFindTest, DescendingStringIndexesAnswerFiltersLikeTheEvaluator) {
    auto cursor = RangeTable();
    for (const char* text : {"S = 'a*'", "S > 'ab'", "S < 'b'", "S >= 'Ab'", "S <= 'ab'", "S <> 'ab'", "S <> 'a*'",
                             "S BETWEEN 'a' AND 'b'", "S NOT BETWEEN 'a' AND 'b'", "S > NULL", "S <= NULL",
                             "S IN ('a', 'b', 'zz')", "A > 2", "A <> 3", "A NOT BETWEEN 2 AND 3"}) {
        int32_t handle = 0;
        cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, false, false, false, handle);
        cursor->ActivateFilter(handle);
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, text)) << text;
        cursor->DropFilter(handle);
    }
}

// Each change of the cursor's view leaves it on a record of the new view (or
// on none), with that record's image: the current record, a step from it and
// a delete all stay inside the view.
TEST_F(TRangeFindTest, TheCurrentRecordIsCheckedAgainstEachNewView) {
    auto cursor = RangeTable();
    cursor->SetIndexName("ByA");
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()), 0);
    // An empty result means there is no current record, not that A is NULL: the null byte is
    // skipped and the four bytes behind it are read as they are. Each call also overwrites the
    // shared buffer with the current image.
    auto currentA = [&]() -> std::optional<int32_t> {
        if (cursor->GetCurrentRecord(buffer.data()) != 0) return std::nullopt;
        int32_t v;
        std::memcpy(&v, buffer.data() + cursor->FieldDefinition(rA).Offset + 1, 4);
        return v;
    };
    // Searches the view from its start, so a range or filter still in force must contain the
    // value. FAIL leaves just this lambda; the test itself runs on.
    auto standOnA = [&](int32_t value) {
        cursor->SetToBegin();
        while (cursor->GetNextRecord(buffer.data()) == 0)
            if (currentA() == value) return;
        FAIL() << "no record with A " << value;
    };
    auto range = [&](int32_t low, int32_t high) {
        const std::vector<uint8_t> begin = Row(*cursor, {low, std::nullopt, ""});
        const std::vector<uint8_t> end = Row(*cursor, {high, std::nullopt, ""});
        cursor->SetRange(false, begin.data(), 1, end.data(), 1);
    };

    // A range that leaves the current record out: the cursor stands on the
    // range's nearest record (past the range's end here: on its last record
    // with the end's flag), and steps go on from there.
    standOnA(8);
    // A 8 lies behind the range in ByA, so the cursor ends up past the last record: reading
    // reports the end, and one step back gives A 3.
    range(2, 3);
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), QUARRY_EOF);
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(currentA(), 3);
    cursor->ResetRange();
    standOnA(1);
    // This time the old record, A 1, lies before the range, so the cursor moves forward to the
    // first A 2. Three records share that value, hence another 2 after the step.
    range(2, 3);
    ASSERT_TRUE(currentA().has_value());
    EXPECT_EQ(*currentA(), 2);
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(currentA(), 2);
    // An empty range: no current record, nothing to delete.
    range(6, 7);
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), QUARRY_NOCURRREC);
    // Taken before the first delete, so it is 10. It serves the refused delete here and the
    // successful one further down.
    const int32_t before = cursor->TotalRecordCount();
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteRecord(buffer.data(), false); }), QUARRY_NOCURRREC);
    EXPECT_EQ(cursor->TotalRecordCount(), before);
    // Back to the whole table: the cursor stands on a record again.
    cursor->ResetRange();
    EXPECT_TRUE(currentA().has_value() || cursor->GetCurrentRecord(buffer.data()) == QUARRY_NOCURRREC);

    // A filter that leaves the current record out, then one that leaves
    // nothing: the record under the cursor passes, or there is none.
    standOnA(1);
    int32_t handle = 0;
    cursor->AddFilter(nullptr, "A > 3", nullptr, true, nullptr, false, false, false, false, handle);
    // From A 1 the next record in ByA that passes is one with A 5; the 2s and 3s between them are
    // left out.
    cursor->ActivateFilter(handle);
    ASSERT_TRUE(currentA().has_value());
    EXPECT_EQ(*currentA(), 5);
    // A delete removes that record, which the filter keeps.
    const std::optional<int32_t> deleted = currentA();
    // Loads the image of the record about to go, since DeleteRecord is handed this buffer.
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
    cursor->DeleteRecord(buffer.data(), true);
    EXPECT_EQ(cursor->TotalRecordCount(), before - 1);
    // Turning the filter off brings the whole table back into view, so the loop can count the A 1
    // record the cursor stood on before the filter.
    cursor->DeactivateFilter(handle);
    {
        int32_t ones = 0;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(buffer.data()) == 0) ones += currentA() == 1;
        EXPECT_EQ(ones, 1) << "the record the filter left out is still there (deleted A " << *deleted << ")";
    }
    // Two records had A 5 and one was deleted, so there is still one to stand on.
    standOnA(5);
    cursor->DropFilter(handle);
    cursor->AddFilter(nullptr, "A > 100", nullptr, true, nullptr, false, false, false, false, handle);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), QUARRY_NOCURRREC);
    EXPECT_NE(cursor->GetNextRecord(buffer.data()), 0);
    cursor->DropFilter(handle);

    // An append with the filter refreshed that the filter leaves out.
    cursor->AddFilter(nullptr, "A < 3", nullptr, true, nullptr, false, false, false, false, handle);
    cursor->ActivateFilter(handle);
    std::vector<uint8_t> added = Row(*cursor, {50, std::string("zz"), "n11"});
    cursor->AppendRecord(added.data(), {.RefreshFilter = true});
    // Having no current record is accepted too. What must not happen is that the cursor shows the
    // new record with A 50, which fails the filter.
    if (currentA().has_value()) { EXPECT_LT(*currentA(), 3); }
    cursor->DropFilter(handle);

    // SetToRecordNumber stands on that record of the view, with its image,
    // in index order, in physical order and under a filter.
    cursor->SetToBegin();
    ASSERT_TRUE(cursor->SetToRecordNumber(3));
    std::vector<int32_t> order;
    // SetToRecordNumber counts from 1 within the view, so number 3 has to match order[2], the
    // third record this walk meets.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) order.push_back(*currentA());
    ASSERT_GE(order.size(), 4u);
    ASSERT_TRUE(cursor->SetToRecordNumber(3));
    EXPECT_EQ(currentA(), order[2]);
    cursor->AddFilter(nullptr, "A >= 3", nullptr, true, nullptr, false, false, false, false, handle);
    cursor->ActivateFilter(handle);
    // The numbers now count just the records the filter passes, so 2 means the second record with
    // A 3 or more, and one past RecordCount has to be refused.
    ASSERT_TRUE(cursor->SetToRecordNumber(2));
    ASSERT_TRUE(currentA().has_value());
    EXPECT_GE(*currentA(), 3);
    EXPECT_FALSE(cursor->SetToRecordNumber(cursor->RecordCount() + 1));
    cursor->DropFilter(handle);
    cursor->SetIndexPos(PhysicalIndexPos);
    // The delete above hit record 6 or 10, so the first three slots are untouched.
    std::vector<int32_t> slots;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) slots.push_back(cursor->PhysicalRecordNumber());
    ASSERT_GE(slots.size(), 3u);
    ASSERT_TRUE(cursor->SetToRecordNumber(3));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[2]);
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
    // Bytes 1 to 4 of an image hold its physical record number. Comparing them shows that the
    // image belongs to the slot the cursor reports.
    int32_t number;
    std::memcpy(&number, buffer.data() + 1, 4);
    EXPECT_EQ(number, slots[2]);
}

// A delete leaves the cursor on the record of the view that followed, not on
// the next key of the index when the filter or range leaves that one out: a
// second delete must never reach a record the view does not show.
TEST_F(TRangeFindTest, ADeleteLeavesTheCursorOnARecordOfTheView) {
    struct TCase {
        const char* Name;
        const char* Filter;  // else the range A 1..2
    };
    // Each case starts from a new table, because the deletes of one would spoil the data of the
    // next.
    for (const TCase& c : {TCase{"filter A <> 3", "A <> 3"}, TCase{"range A 1..2", nullptr}}) {
        SCOPED_TRACE(c.Name);
        auto cursor = RangeTable();
        cursor->SetIndexName("ByA");
        std::vector<uint8_t> buffer(size_t(cursor->RecordSize()), 0);
        int32_t handle = 0;
        if (c.Filter) {
            cursor->AddFilter(nullptr, c.Filter, nullptr, true, nullptr, false, false, false, false, handle);
            cursor->ActivateFilter(handle);
        } else {
            const std::vector<uint8_t> begin = Row(*cursor, {1, std::nullopt, ""});
            const std::vector<uint8_t> end = Row(*cursor, {2, std::nullopt, ""});
            cursor->SetRange(false, begin.data(), 1, end.data(), 1);
        }
        // Repeats the filter or range as a plain condition, to judge the record the cursor is left
        // on.
        const auto inView = [&](int32_t a) { return c.Filter ? a != 3 : (a >= 1 && a <= 2); };
        // Delete every record with A 2, each found afresh; the last of them
        // is followed in the index by the records with A 3.
        for (int deletes = 0; deletes < 3; ++deletes) {
            cursor->SetToBegin();
            bool found = false;
            while (cursor->GetNextRecord(buffer.data()) == 0) {
                int32_t a = 0;
                std::memcpy(&a, buffer.data() + cursor->FieldDefinition(rA).Offset + 1, 4);
                // The null byte is tested as well, so that bytes left in a NULL field cannot pass
                // for a 2.
                if (buffer[cursor->FieldDefinition(rA).Offset] != 0 && a == 2) {
                    found = true;
                    break;
                }
            }
            ASSERT_TRUE(found) << deletes;
            cursor->DeleteRecord(buffer.data(), true);
            // No current record is a valid outcome, as when the range has run out; a record that
            // is there must belong to the view.
            if (cursor->GetCurrentRecord(buffer.data()) == 0) {
                int32_t a = 0;
                std::memcpy(&a, buffer.data() + cursor->FieldDefinition(rA).Offset + 1, 4);
                EXPECT_TRUE(buffer[cursor->FieldDefinition(rA).Offset] != 0 && inView(a)) << "after delete " << deletes
                                                                                         << " the cursor stands on A " << a;
            }
        }
        if (c.Filter) cursor->DropFilter(handle);
        // RangeTable makes a table of the same name in the next round, so this one has to be
        // closed and then deleted.
        cursor->CloseCursor();
        cursor->DeleteTable();
    }
}

TEST_F(TRangeFindTest, FindByKey) {
    auto cursor = RangeTable();
    std::vector<uint8_t> found(size_t(cursor->RecordSize()));
    // A run of equal values in a non-unique index: the first of the run.
    cursor->SetIndexName("ByA");
    auto key = Row(*cursor, {2, std::nullopt, ""});
    // A field count of 0 uses the whole key. Records 3, 4 and 8 share A 2, and the first of them
    // in the run is expected.
    EXPECT_TRUE(cursor->Find(false, key.data(), 0, false, 0, found.data()));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 3);
    // One field of a two-field index, soft: the first record not below.
    cursor->SetIndexName("ByAS");
    key = Row(*cursor, {4, std::nullopt, ""});
    // A soft search reports false when the key is missing but still places the cursor and fills
    // the buffer: there is no A 4, so the record with A 5 comes back.
    EXPECT_FALSE(cursor->Find(false, key.data(), 1, true, 0, found.data()));
    int32_t a = 0;
    std::memcpy(&a, found.data() + cursor->FieldDefinition(rA).Offset + 1, 4);
    EXPECT_EQ(a, 5);
    // Two characters of a string key.
    cursor->SetIndexName("ByS");
    key = Row(*cursor, {std::nullopt, "abz", ""});
    // With a length of 2 just "ab" of "abz" counts, which "ab" and "abc" both match. On the
    // case-sensitive index "aC" has no match, although "aB" differs from it in one letter.
    EXPECT_TRUE(cursor->Find(false, key.data(), 0, false, 2, found.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.data() + cursor->FieldDefinition(rS).Offset + 1)).substr(0, 2),
              "ab");
    key = Row(*cursor, {std::nullopt, "aC", ""});
    EXPECT_FALSE(cursor->Find(false, key.data(), 0, false, 2, found.data()));
    // Above every key, soft: the last record, not found.
    cursor->SetIndexName("ByA");
    key = Row(*cursor, {99, std::nullopt, ""});
    EXPECT_FALSE(cursor->Find(false, key.data(), 0, true, 0, found.data()));
    // Record 7 has the largest A, 8, and is where a search for 99 comes to rest.
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 7);
    EXPECT_FALSE(cursor->Find(false, nullptr, 0, true, 0, found.data()));
}

TEST_F(TRangeFindTest, LocateThroughAnIndexOrAFilter) {
    auto cursor = RangeTable();
    std::vector<uint8_t> found(size_t(cursor->RecordSize()));
    std::array<uint16_t, 128> fields{};
    auto locate = [&](std::vector<uint16_t> which, const TRow& values, bool caseInsensitive, uint16_t partial = 0) {
        // The array is shared by all the calls, so field numbers left by a longer list are cleared
        // first.
        fields.fill(0);
        for (size_t i = 0; i < which.size(); ++i) fields[i] = which[i];
        auto buffer = Row(*cursor, values);
        return cursor->Locate(uint16_t(which.size()), fields, buffer.data(), caseInsensitive, partial, found.data());
    };
    cursor->SetIndexName("ByS");
    // Through another index: the current index stays, the cursor is on the record.
    ASSERT_TRUE(locate({rA}, {8, std::nullopt, ""}, false));
    EXPECT_EQ(cursor->IndexName(), "ByS");
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 7);
    // No index leads with U: the scan path; nothing found leaves the cursor.
    ASSERT_TRUE(locate({rU}, {std::nullopt, std::nullopt, "n5"}, false));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 5);
    // The temporary filter of the scan must be gone once Locate returns.
    EXPECT_EQ(cursor->FilterCount(), 0u);
    EXPECT_FALSE(locate({rU}, {std::nullopt, std::nullopt, "zz"}, false));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 5);
    // NULL values and case-insensitive values, by index and by scan alike.
    ASSERT_TRUE(locate({rA}, {std::nullopt, std::nullopt, ""}, false));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 1);
    // No index holds both A and U, so the same NULL is now looked up by the scan and must lead to
    // the same record.
    ASSERT_TRUE(locate({rA, rU}, {std::nullopt, std::nullopt, "n1"}, false));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 1);
    ASSERT_TRUE(locate({rS}, {std::nullopt, "AB", ""}, true));
    const int32_t byIndex = cursor->PhysicalRecordNumber();
    ASSERT_TRUE(locate({rS, rU}, {std::nullopt, "AB", "n6"}, true));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 6);
    // "ab", "Ab", "AB" and "aB" are equal without case, so each of these four records is a right
    // answer; adding U = "n6" to the search above leaves record 6 alone.
    EXPECT_TRUE(byIndex == 1 || byIndex == 3 || byIndex == 6 || byIndex == 8);
    // The scan path in physical order leaves the cursor on the record found.
    cursor->SetIndexPos(PhysicalIndexPos);
    ASSERT_TRUE(locate({rU}, {std::nullopt, std::nullopt, "n7"}, false));
    std::vector<uint8_t> current(size_t(cursor->RecordSize()));
    ASSERT_EQ(cursor->GetCurrentRecord(current.data()), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(current.data() + cursor->FieldDefinition(rU).Offset + 1), "n7");
    EXPECT_FALSE(locate({rU}, {std::nullopt, std::nullopt, "none"}, false));
    ASSERT_EQ(cursor->GetCurrentRecord(current.data()), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(current.data() + cursor->FieldDefinition(rU).Offset + 1), "n7");
    cursor->SetIndexName("ByS");
    // A partial last string.
    ASSERT_TRUE(locate({rU}, {std::nullopt, std::nullopt, "n1x"}, false, 2));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.data() + cursor->FieldDefinition(rU).Offset + 1)).substr(0, 2),
              "n1");
}

// Here the search runs through an index while the cursor is in physical order, so the place found
// in the index has to be carried back. A hit moves the cursor onto the record and a miss leaves it
// where it was.
TEST_F(TRangeFindTest, LocateThroughAnIndexInPhysicalOrderStandsOnTheRecordFound) {
    auto cursor = RangeTable();
    std::vector<uint8_t> found(size_t(cursor->RecordSize())), current(size_t(cursor->RecordSize()));
    std::array<uint16_t, 128> fields{};
    const auto text = [&](const std::vector<uint8_t>& record) {
        return std::string(reinterpret_cast<const char*>(record.data() + cursor->FieldDefinition(rU).Offset + 1));
    };
    struct Case {
        const char* Name;
        std::vector<uint16_t> Fields;
        TRow Values;
        bool Filtered;
        int32_t Record;  // 0: not found
    } cases[] = {
        {"the first index on A", {rA}, {8, std::nullopt, ""}, false, 7},
        {"two fields of ByAS", {rA, rS}, {2, "b", ""}, false, 4},
        {"a string index", {rS}, {std::nullopt, "abc", ""}, false, 5},
        {"no such value", {rA}, {99, std::nullopt, ""}, false, 0},
        {"found by the index but outside the filter", {rA}, {8, std::nullopt, ""}, true, 0},
        {"inside the filter", {rA, rS}, {5, "c", ""}, true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int32_t handle = 0;
        if (c.Filtered) {
            cursor->AddFilter(nullptr, "U <> 'n7'", nullptr, true, nullptr, false, false, false, false, handle);
            cursor->ActivateFilter(handle);
        }
        cursor->SetIndexPos(PhysicalIndexPos);
        // Two steps put the cursor on the second record, away from the start, so that a miss which
        // resets the position shows up as a changed U.
        cursor->SetToBegin();
        ASSERT_EQ(cursor->GetNextRecord(current.data()), 0);
        ASSERT_EQ(cursor->GetNextRecord(current.data()), 0);
        const std::string before = text(current);
        fields.fill(0);
        for (size_t i = 0; i < c.Fields.size(); ++i) fields[i] = c.Fields[i];
        auto buffer = Row(*cursor, c.Values);
        const bool hit = cursor->Locate(uint16_t(c.Fields.size()), fields, buffer.data(), false, 0, found.data());
        EXPECT_EQ(cursor->IndexPos(), PhysicalIndexPos);
        ASSERT_EQ(cursor->GetCurrentRecord(current.data()), 0);
        if (c.Record == 0) {
            EXPECT_FALSE(hit);
            EXPECT_EQ(text(current), before);
        } else {
            EXPECT_TRUE(hit);
            EXPECT_EQ(cursor->PhysicalRecordNumber(), c.Record);
            EXPECT_EQ(text(found), RangeRows[c.Record - 1].U);
            EXPECT_EQ(text(current), RangeRows[c.Record - 1].U);
            // Physical order goes on from there.
            if (c.Record < 10) {
                ASSERT_EQ(cursor->GetNextRecord(current.data()), 0);
                EXPECT_EQ(text(current), RangeRows[c.Record].U);
            }
        }
        if (c.Filtered) cursor->DropFilter(handle);
    }
}

TEST_F(TRangeFindTest, IndexForFields) {
    // The last argument is the primary index, at position 0; ByA and ByAS follow at 1 and 2.
    auto cursor = MakeTable("pick", {Field(rA, "A", ftInteger), Field(rS, "S", ftString, 6)},
                            {Index("ByA", {rA}), Index("ByAS", {rA, rS})}, 1024, Index("", {rA}, true));
    std::array<uint16_t, 128> fields{};
    fields[0] = rA;
    // Starts at a value no index here has, so the 0 expected below must have been written by the
    // call.
    uint8_t pos = 99;
    ASSERT_TRUE(cursor->IndexAvailableForFields(1, fields, false, false, pos));
    EXPECT_EQ(pos, 0);  // the primary index first
    fields[1] = rS;
    ASSERT_TRUE(cursor->IndexAvailableForFields(2, fields, false, false, pos));
    EXPECT_EQ(pos, 2);
    const TIndexDefinition one = Index("", {rA}), two = Index("", {rA, rS});
    // With the third argument true a definition also matches one that goes on with more fields: A
    // fits A, S. Without it the field lists must agree, and the longer list does not fit the
    // shorter one even when it is set.
    EXPECT_TRUE(cursor->CompareIndexDefinitions(one, two, true, false));
    EXPECT_FALSE(cursor->CompareIndexDefinitions(one, two, false, false));
    EXPECT_FALSE(cursor->CompareIndexDefinitions(two, one, true, false));
}

}  // namespace
}  // namespace quarry::cursortest

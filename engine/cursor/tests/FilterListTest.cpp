// The filter list and the optimiser: limits and handles, placement, errors
// of filter texts, levels of the node kinds with the mirrored comparison,
// the cost demotion inside an AND, the choice of index, filters without
// fields, callback filters, and the key list of very selective filters.
#include "engine/cursor/tests/FilterFixture.h"

namespace quarry::cursortest {
namespace {

// Tests here mostly add a filter, activate it and compare its bitmap with EvaluatorRows, which
// evaluates the same text on the live records without an index. A wrong key range or a wrongly
// combined bitmap then shows up as a difference between two sets of record numbers.
class TFilterListTest : public TCursorTest {
protected:
    // The generator starts from a fixed seed, so a test gets the same rows on each run.
    // TFilterRows draws A, B and E from -3 to 12 or NULL, and the constants in the tests are
    // chosen with that range in mind.
    std::unique_ptr<TDataCursor> Table(const std::string& name, int rows, uint32_t seed = 5) {
        auto cursor = MakeTable(name, FilterTableFields(), FilterTableIndexes(), 1024);
        TFilterRows random(seed);
        for (int i = 0; i < rows; ++i) {
            TRecordBuilder row(*cursor);
            random.Fill(row);
            cursor->AppendRecord(row.Data(), {});
        }
        return cursor;
    }
    // The handle comes back through AddFilter's last parameter. A rejected text ends in an
    // exception, so callers that expect an error wrap this call in ErrorOf. The fourth argument,
    // true here, gives the filter ownership of its expression tree.
    int32_t Add(TDataCursor& cursor, const std::string& text, bool useExisting = false, bool costs = false) {
        int32_t handle = 0;
        cursor.AddFilter(nullptr, text, nullptr, true, nullptr, useExisting, costs, false, false, handle);
        return handle;
    }
};

// Fills the list exactly to MaxFilters, so the next Add must fail without changing the count.
// Dropping the filters has to make room again, which the last Add proves.
TEST_F(TFilterListTest, SixtyFourFiltersAndNoMore) {
    auto cursor = Table("limit", 10);
    for (int i = 0; i < TDataCursor::MaxFilters; ++i) Add(*cursor, "A > " + std::to_string(i));
    EXPECT_EQ(ErrorOf([&] { Add(*cursor, "A > 0"); }), QUARRY_INTERNALLIMIT);
    EXPECT_EQ(cursor->FilterCount(), size_t(TDataCursor::MaxFilters));
    // Handle 0 addresses the whole list instead of one filter. That is why a handle given out by
    // Add must differ from 0.
    cursor->DropFilter(0);
    EXPECT_EQ(cursor->FilterCount(), 0u);
    EXPECT_NE(Add(*cursor, "A > 0"), 0);
}

TEST_F(TFilterListTest, HandlesAndErrors) {
    auto cursor = Table("handles", 10);
    const int32_t first = Add(*cursor, "A > 1");
    const int32_t second = Add(*cursor, "B > 1");
    EXPECT_NE(first, second);
    // The unary plus turns each captureless lambda into a plain function pointer, which gives the
    // braced list a single element type. Handle 99 belongs to neither filter, so all four calls
    // must report it.
    for (auto action : {+[](TDataCursor& c) { c.ActivateFilter(99); }, +[](TDataCursor& c) { c.DeactivateFilter(99); },
                        +[](TDataCursor& c) { c.DropFilter(99); }, +[](TDataCursor& c) { c.FindFilter(99); }})
        EXPECT_EQ(ErrorOf([&] { action(*cursor); }), QUARRY_NOSUCHFILTER);
    cursor->ActivateFilter(0);
    EXPECT_TRUE(cursor->FindFilter(first)->IsActive() && cursor->FindFilter(second)->IsActive());
    cursor->DeactivateFilter(0);
    EXPECT_FALSE(cursor->FindFilter(first)->IsActive() || cursor->FindFilter(second)->IsActive());
    // From here only the second filter is left. The count of 1 at the end of the test therefore
    // shows that none of the rejected filters stayed in the list.
    cursor->DropFilter(first);
    EXPECT_EQ(ErrorOf([&] { cursor->FindFilter(first); }), QUARRY_NOSUCHFILTER);
    // Errors of texts leave the list as it was.
    for (const char* text : {"A >", "A + 1", "Nope = 1", "A = 1 )"}) {
        // The four texts fail for different reasons: a missing operand, a result that is not
        // boolean, an unknown field and a parenthesis left over after a complete expression. They
        // all end in the same error code.
        EXPECT_EQ(ErrorOf([&] { Add(*cursor, text); }), QUARRY_INVALIDFILTER) << text;
    }
    // ErrorOf yields only the code, so the exception is caught here to look at its message, which
    // has to tell the user what was wrong with the expression.
    try {
        Add(*cursor, "A + 1");
    } catch (const EQuarryEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("filter expression must be a boolean expression"), std::string::npos)
            << e.what();
    }
    int32_t handle = 0;
    // With an empty text, no tree and no callback there is nothing to evaluate, and that counts as
    // an invalid filter rather than one that passes everything.
    EXPECT_EQ(ErrorOf([&] {
                  cursor->AddFilter(nullptr, "", nullptr, false, nullptr, false, false, false, false, handle);
              }),
              QUARRY_INVALIDFILTER);
    EXPECT_EQ(cursor->FilterCount(), 1u);
}

// A filter added with useExisting reads the bitmaps of the filters before it, so those must come
// first. Both groups keep their order of insertion: the list grows from a to b, a, then b, a, c,
// and finally b, d, a, c.
TEST_F(TFilterListTest, FiltersThatNarrowExistingBitmapsComeLast) {
    auto cursor = Table("order", 10);
    const int32_t a = Add(*cursor, "A > 1", true);
    const int32_t b = Add(*cursor, "A > 2", false);
    const int32_t c = Add(*cursor, "A > 3", true);
    const int32_t d = Add(*cursor, "A > 4", false);
    std::vector<int32_t> order;
    for (size_t i = 0; i < cursor->FilterCount(); ++i) order.push_back(cursor->FilterAt(i)->Handle());
    EXPECT_EQ(order, (std::vector<int32_t>{b, d, a, c}));
}

// A filter that uses existing bitmaps evaluates only the records that the
// active filters before it passed.
TEST_F(TFilterListTest, ExistingBitmapsNarrowTheRecordsEvaluated) {
    auto cursor = Table("narrow", 300);
    // The counter is static because the callback must convert to a plain function pointer, which
    // rules out captures.
    static int evaluated = 0;
    auto counting = +[](void*, uint16_t, const uint8_t*, int32_t n) {
        ++evaluated;
        return n % 2 == 0;
    };
    const int32_t first = Add(*cursor, "A > 6");
    const int32_t second = Add(*cursor, "E < 5 OR U = 'a'", true);
    int32_t third = 0;
    // The third filter is a callback that also uses existing bitmaps, so it runs last and its call
    // count reveals how many records the two filters before it let through.
    cursor->AddFilter(nullptr, "", nullptr, false, counting, true, false, false, false, third);
    cursor->ActivateFilter(0);
    // This set leaves out the callback's test for even numbers. It is thus the set of records the
    // callback should be asked about, while the combined bitmap should hold only the even ones
    // among them.
    const std::set<int32_t> expected = EvaluatorRows(*cursor, "A > 6 AND (E < 5 OR U = 'a')");
    std::set<int32_t> even;
    for (int32_t n : expected)
        if (n % 2 == 0) even.insert(n);
    EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), even);
    // The second filter's own bitmap is already narrowed by the first: a record with E < 5 but A =
    // 2 must not be in it.
    for (int32_t n : BitmapRows(cursor->FindFilter(second)->FilterBitmap())) EXPECT_TRUE(expected.count(n)) << n;
    // Activating all filters has already run the callback, so the counter is cleared before the
    // third filter is activated once more on its own.
    evaluated = 0;
    cursor->ActivateFilter(third);
    EXPECT_EQ(evaluated, int(expected.size()));
    EXPECT_NE(first, second);
}

TEST_F(TFilterListTest, LevelsOfTheNodeKinds) {
    auto cursor = Table("levels", 50);
    struct TLevelCase {
        const char* Text;
        TOptimizeLevel Level;
    };
    // The level tells how far indexes alone can answer a condition. olFull needs a usable index
    // and a constant that converts to a key, olPartial still leaves records to be tested, and
    // olNone means that no index helps. A, B, S and T are indexed; E and U are not.
    const TLevelCase cases[] = {
        {"A > 3", olFull},
        {"10 < A", olFull},                // mirrored: A > 10
        {"10 < A AND B = 1", olPartial},   // inside an AND the constant stays left
        {"E > 3", olNone},
        {"A > 3 AND B < 2", olFull},
        {"A > 3 OR E < 2", olNone},
        {"A > 3 OR B < 2", olFull},
        {"NOT (A > 3)", olPartial},
        {"A IN (1, 2, 3)", olFull},
        {"A IN (1, E)", olNone},
        {"A BETWEEN 1 AND 4", olFull},
        {"S LIKE 'a%'", olFull},            // folded into a prefix comparison
        {"S LIKE '%a'", olNone},
        {"S = 'ab*'", olFull},
        {"S <> 'ab*'", olPartial},
        {"A = 2.5", olNone},               // no exact key for the constant
        {"S = 'abcdefgh'", olNone},        // longer than the field
        {"1 = 1", olFull},
        {"A IS NULL", olFull},
        {"U = 'a'", olNone},
        {"T = 'a'", olNone},               // case-insensitive index, case-sensitive test
    };
    // Each filter is dropped before the next is added, so the list is empty again when the level
    // of the whole list is asked for below.
    for (const TLevelCase& c : cases) {
        const int32_t handle = Add(*cursor, c.Text);
        EXPECT_EQ(cursor->FindFilter(handle)->OptimizeLevel(), c.Level) << c.Text;
        cursor->DropFilter(handle);
    }
    // In an AND, one indexed side can narrow the records on which the other is tested, so olNone
    // with olFull gives olPartial. In an OR the weaker side decides, because a record that fails
    // the indexed side may still pass the other.
    EXPECT_EQ(TDataCursor::EvaluateAndOptimizeLevels(olNone, olFull), olPartial);
    EXPECT_EQ(TDataCursor::EvaluateAndOptimizeLevels(olNone, olNone), olNone);
    EXPECT_EQ(TDataCursor::EvaluateOrOptimizeLevels(olNone, olFull), olNone);
    EXPECT_EQ(TDataCursor::EvaluateOrOptimizeLevels(olPartial, olFull), olPartial);
    // An empty list has level olNone. Separate filters combine like the sides of an AND, so a full
    // and an unindexed one give olPartial.
    EXPECT_EQ(cursor->GetFilterOptimizeLevel(), olNone);
    Add(*cursor, "A > 3");
    Add(*cursor, "E > 3");
    EXPECT_EQ(cursor->GetFilterOptimizeLevel(), olPartial);
}

TEST_F(TFilterListTest, CostsDemoteTheDearerIndexScanAndReorderTheChain) {
    auto cursor = MakeTable("costs", FilterTableFields(), FilterTableIndexes(), 1024);
    // A repeats after 200 rows and B does not, so A = 7 meets the rows with i = 7 and i = 207,
    // while B > 10 meets 389 of the 400.
    for (int32_t i = 0; i < 400; ++i) {
        TRecordBuilder row(*cursor);
        row.Set<int32_t>(fA, i % 200).Set<int32_t>(fB, i).SetText(fS, i % 2 ? "ab" : "b");
        cursor->AppendRecord(row.Data(), {});
    }
    // B > 10 selects almost everything; A = 7 two records: the B scan costs
    // more than reading those two records, so it is demoted and B is tested
    // on them; the cheap condition moves to the front.
    int32_t handle = 0;
    cursor->AddFilter(nullptr, "B > 10 AND A = 7", nullptr, true, nullptr, false, true, false, false, handle);
    TFilter* filter = cursor->FindFilter(handle);
    EXPECT_EQ(filter->OptimizeLevel(), olPartial);
    EXPECT_TRUE(filter->Rewritten());
    // The text names B first, but after the rewrite the left child is A = 7, with its count of 2,
    // and the right child is B > 10 without an index scan.
    TExpToken* tree = filter->FilterTokens();
    EXPECT_EQ(tree->FLeftExpToken->FOptimizeLevel, olFull);
    EXPECT_EQ(tree->FRightExpToken->FOptimizeLevel, olNone);
    EXPECT_EQ(tree->FLeftExpToken->FOptimizeCount, 2);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, "B > 10 AND A = 7"));
    EXPECT_EQ(cursor->FilterRecordCount(), 1);  // A = 7 with B = 7 fails, with B = 207 passes
    // Without costs nothing is demoted.
    cursor->AddFilter(nullptr, "B > 10 AND A = 7", nullptr, true, nullptr, false, false, false, false, handle);
    EXPECT_EQ(cursor->FindFilter(handle)->OptimizeLevel(), olFull);
}

// The estimates come from the lower-key counts of the node pages; for a
// single indexed condition they are the exact number of its rows.
TEST_F(TFilterListTest, CountsOfIndexedConditionsMatchTheirRows) {
    auto cursor = Table("counts", 3000, 9);
    // Removing every eleventh record, 273 in all, makes the counts depend on node pages whose keys
    // have changed since they were built, not just on a freshly filled index.
    for (int32_t n = 3; n < 3000; n += 11) RemoveSlot(*cursor, n);
    for (const char* text : {"A = 4", "A > 4", "A >= 4", "A < 4", "A <= 4", "A <> 4", "A = NULL", "A > NULL",
                             "A >= NULL", "A <> NULL", "B = 4", "B > 4", "B <= -1", "B <> 0", "S = 'ab'", "S > 'ab'",
                             "S < 'b'", "S = 'a*'", "S LIKE 'ab%'", "A IN (1, 2, 9)", "A > 2147483647"}) {
        int32_t handle = 0;
        // The costs flag is set so that the conditions get their row estimates. The estimate in
        // the root token is then compared with the count of the bitmap that the index scan really
        // produced.
        cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, true, false, false, handle);
        TFilter* filter = cursor->FindFilter(handle);
        ASSERT_EQ(filter->OptimizeLevel(), olFull) << text;
        cursor->ActivateFilter(handle);
        EXPECT_EQ(filter->FilterTokens()->FOptimizeCount, cursor->FilterRecordCount()) << text;
        cursor->DropFilter(handle);
    }
}

// ByA wins over ByAS, whose keys also hold S and are longer, and over ByA2, which has equal keys
// but comes later in the list.
TEST_F(TFilterListTest, TheSmallestIndexLedByTheFieldIsChosen) {
    auto cursor = MakeTable("choice", FilterTableFields(),
                            {Index("ByAS", {fA, fS}), Index("ByA", {fA}), Index("ByA2", {fA}),
                             Index("BySci", {fS}, false, false, true), Index("ByAci", {fA}, false, false, true)});
    ASSERT_TRUE(cursor->ChangeToIndexForFields(fA, false, false));
    EXPECT_EQ(cursor->IndexName(), "ByA");
    // Case-insensitivity does not matter for a number field.
    ASSERT_TRUE(cursor->ChangeToIndexForFields(fA, true, false));
    EXPECT_EQ(cursor->IndexName(), "ByA");
    // Only BySci is led by S; ByAS has it in second place and does not qualify. With both flags
    // false the case-insensitive index is refused, and either flag alone lets it serve. No index
    // contains U, so the last call fails whatever its flags.
    EXPECT_FALSE(cursor->ChangeToIndexForFields(fS, false, false));
    EXPECT_TRUE(cursor->ChangeToIndexForFields(fS, false, true));
    EXPECT_TRUE(cursor->ChangeToIndexForFields(fS, true, false));
    EXPECT_FALSE(cursor->ChangeToIndexForFields(fU, false, true));
}

TEST_F(TFilterListTest, FiltersWithoutFieldsAndCallbacks) {
    auto cursor = Table("consts", 40);
    // The slots are freed before any filter exists, leaving 37 of 40 records live. A filter that
    // is constantly true must not simply set every bit, because the free slots have to stay clear.
    for (int32_t n : {4, 9, 13}) RemoveSlot(*cursor, n);
    const std::set<int32_t> live = EvaluatorRows(*cursor, "1 = 1");
    EXPECT_EQ(live.size(), 37u);
    int32_t handle = Add(*cursor, "1 = 1");
    EXPECT_EQ(cursor->FindFilter(handle)->OptimizeLevel(), olFull);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), live);
    cursor->DropFilter(handle);
    handle = Add(*cursor, "1 = 0");
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->FilterRecordCount(), 0);
    cursor->DropFilter(handle);

    // The callback rejects record 7 alone and would accept slot 4. If the bit for slot 4 is clear,
    // it is because the slot is free and not because of the callback's answer.
    auto notSeven = +[](void*, uint16_t, const uint8_t*, int32_t n) { return n != 7; };
    cursor->AddFilter(nullptr, "", nullptr, false, notSeven, false, false, false, false, handle);
    TFilter* filter = cursor->FindFilter(handle);
    EXPECT_TRUE(filter->IsCallbackFilter());
    EXPECT_EQ(filter->OptimizeLevel(), olNone);
    cursor->ActivateFilter(handle);
    EXPECT_TRUE(cursor->HasActiveCallbackFilter());
    EXPECT_FALSE(filter->FilterBitmap().BitSet(7));
    EXPECT_TRUE(filter->FilterBitmap().BitSet(8));
    // VerifyRecord tests a single record from its buffer, and must agree with the bit that the
    // scan left for the same record.
    EXPECT_FALSE(filter->VerifyRecord(7, SlotRecord(*cursor, 7).data()));
    EXPECT_FALSE(filter->FilterBitmap().BitSet(4));  // a free slot
}

// Candidates whose slots were freed since they were chosen drop out of a
// restricted scan without an error.
TEST_F(TFilterListTest, FreedCandidatesDropOutOfARecordScan) {
    auto cursor = Table("freed", 30);
    TDataBitmap candidates;
    // The candidates are marked while all 30 slots are in use, and two are freed only afterwards.
    // The order matters: it creates set bits that no longer have a record behind them.
    candidates.SetBitCount(cursor->DataTable()->PhysicalRecordsUsed());
    candidates.SetBits();
    for (int32_t n : {3, 17}) RemoveSlot(*cursor, n);
    auto all = +[](void*, uint16_t, const uint8_t*, int32_t) { return true; };
    // Under eoAND the scan only takes bits away from the candidates. The callback accepts
    // everything, so the fall from 30 to 28 comes from the freed slots alone.
    cursor->ScanRecordsForFilter(candidates, nullptr, all, nullptr, eoAND);
    EXPECT_EQ(candidates.TotalBitsSet(), 28);
    EXPECT_FALSE(candidates.BitSet(3) || candidates.BitSet(17));
}

TEST_F(TFilterListTest, AFilterWithoutOwnershipLeavesItsTreeAlive) {
    auto cursor = Table("owned", 10);
    // A lone boolean constant is a complete filter tree. Boolean results are stored as 16-bit
    // values, and 1 lets all ten records pass.
    auto* tree = new TExpToken();
    tree->FTokenType = etCONST;
    tree->FDataType = ftBoolean;
    tree->Set<uint16_t>(1);
    int32_t handle = 0;
    // The false after the tree leaves ownership with the test. The tree must still be readable
    // after DropFilter, and the test frees it itself; if the filter freed it too, it would be
    // released twice.
    cursor->AddFilter(nullptr, "", tree, false, nullptr, false, false, false, false, handle);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->FilterRecordCount(), 10);
    cursor->DropFilter(handle);
    EXPECT_EQ(tree->Get<uint16_t>(), 1);
    FreeExpression(tree);
}

// A join condition's constant takes the value of the next outer record.
TEST_F(TFilterListTest, ResetFilterReEvaluatesParameterConstants) {
    auto cursor = Table("reset", 120);
    auto field = [&](uint16_t pos) {
        auto* token = new TExpToken();
        token->FTokenType = etFIELD;
        token->FFieldName = cursor->FieldDefinition(pos).FieldName.Get();
        token->FFieldNumber = pos;
        token->FDataType = ftInteger;
        token->SetDataSize(4);
        return token;
    };
    TExpTreeHolder outer(field(fE));
    // Builds A = constant by hand, since a text has no way here to tie a constant to a field of
    // another record. FParamExpToken links the constant to the outer E token, from which
    // ResetFilter takes its new value.
    auto* tree = new TExpToken();
    tree->FTokenType = etBINARY;
    tree->FTokenOperator = eoEQ;
    tree->FDataType = ftBoolean;
    tree->SetDataSize(2);
    tree->FLeftExpToken = field(fA);
    tree->FRightExpToken = new TExpToken();
    tree->FRightExpToken->FTokenType = etCONST;
    tree->FRightExpToken->FDataType = ftInteger;
    tree->FRightExpToken->SetDataSize(4);
    // The random rows hold no A below -3, so the filter starts out matching nothing, and rows
    // found later can only come from a replaced constant.
    tree->FRightExpToken->Set<int32_t>(-100);
    tree->FRightExpToken->FParamExpToken = outer.Tree;
    int32_t handle = 0;
    cursor->AddFilter(nullptr, "", tree, true, nullptr, false, false, false, false, handle);
    EXPECT_EQ(cursor->FindFilter(handle)->OptimizeLevel(), olFull);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->FilterRecordCount(), 0);
    for (int32_t value : {3, 7, -2}) {
        TRecordBuilder row(*cursor);
        row.Set<int32_t>(fE, value);
        // The one cursor plays both parts: it describes the outer row that supplies E, and it owns
        // the filter being reset. For E = 3 the constant becomes 3 and the bitmap must equal that
        // of A = 3, without another ActivateFilter.
        cursor->ResetFilter(handle, row.Data(), cursor.get(), TDataCursor::GetFilterFieldValue, cursor->LocaleID());
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, "A = " + std::to_string(value)));
    }
    // Locals are destroyed in reverse order, so outer goes before the cursor. Dropping the filter
    // here ends its use of the outer token while that token still exists.
    cursor->DropFilter(handle);
}

TEST_F(TFilterListTest, VerySelectiveFiltersKeepASortedKeyList) {
    auto cursor = MakeTable("keys", FilterTableFields(), FilterTableIndexes(), 1024);
    // A runs from 0 to 999 and E from 1000 down to 1, so the number of rows in each condition can
    // be read off its constant.
    for (int32_t i = 0; i < 1000; ++i) {
        TRecordBuilder row(*cursor);
        row.Set<int32_t>(fA, i).Set<int32_t>(fE, 1000 - i);
        cursor->AppendRecord(row.Data(), {});
    }
    cursor->SetIndexName("ByA");
    // Ten rows out of a thousand still get a key list and eleven, tested next, do not; the two
    // filters sit on either side of the limit.
    int32_t handle = Add(*cursor, "A < 10");
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->FilterRecordCount(), 10);
    EXPECT_TRUE(cursor->FilterKeysInUse());
    EXPECT_EQ(cursor->FilterKeyCount(), 10u);
    cursor->DropFilter(handle);
    handle = Add(*cursor, "A < 11");
    cursor->ActivateFilter(handle);
    EXPECT_FALSE(cursor->FilterKeysInUse());
    cursor->DropFilter(handle);
    // The list follows single records.
    handle = Add(*cursor, "E > 995");
    cursor->ActivateFilter(handle);
    ASSERT_EQ(cursor->FilterKeyCount(), 5u);
    auto record = SlotRecord(*cursor, 1);  // A = 0, E = 1000
    cursor->DeleteFilterKey(record.data());
    EXPECT_EQ(cursor->FilterKeyCount(), 4u);
}

// A walk in physical order reads only the records that the combined bitmap
// holds: an indexed condition met by five of a thousand records evaluates
// the filters on those five, forwards, backwards and by steps.
TEST_F(TFilterListTest, APhysicalWalkReadsOnlyTheRecordsOfTheBitmap) {
    auto cursor = MakeTable("physwalk", FilterTableFields(), FilterTableIndexes(), 1024);
    for (int32_t i = 0; i < 1000; ++i) {
        TRecordBuilder row(*cursor);
        // 37 and 1000 share no factor, so A takes each value from 0 to 999 once, in scattered
        // order. The five values below 5 land in records 1, 893, 920, 947 and 974, which leaves
        // long gaps for the walk to skip.
        row.Set<int32_t>(fA, (i * 37) % 1000);
        cursor->AppendRecord(row.Data(), {});
    }
    static int evaluated = 0;
    auto counting = +[](void*, uint16_t, const uint8_t*, int32_t) {
        ++evaluated;
        return true;
    };
    const int32_t indexed = Add(*cursor, "A < 5");
    int32_t callback = 0;
    // The counting callback uses existing bitmaps, so even its activation sees only the records
    // that A < 5 passed.
    cursor->AddFilter(nullptr, "", nullptr, false, counting, true, false, false, false, callback);
    cursor->SetIndexPos(PhysicalIndexPos);
    cursor->ActivateFilter(0);
    ASSERT_EQ(cursor->FindFilter(indexed)->OptimizeLevel(), olFull);
    const std::set<int32_t> expected = EvaluatorRows(*cursor, "A < 5");
    ASSERT_EQ(expected.size(), 5u);
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
    // The record number is kept in the four bytes after the first byte of the buffer. It is copied
    // with memcpy because that position is not aligned for an int32_t.
    auto number = [&] {
        int32_t n = 0;
        std::memcpy(&n, buffer.data() + 1, 4);
        return n;
    };
    // Activation has already called the callback, so the counter restarts here and measures the
    // walks alone.
    evaluated = 0;
    std::set<int32_t> forwards, backwards;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) forwards.insert(number());
    EXPECT_EQ(forwards, expected);
    cursor->SetToEnd();
    while (cursor->GetPriorRecord(buffer.data()) == 0) backwards.insert(number());
    EXPECT_EQ(backwards, expected);
    cursor->SetToBegin();
    // Three steps from the beginning reach the third passing record, number 920, and not physical
    // record 3.
    cursor->MoveBy(3);
    cursor->GetCurrentRecord(buffer.data(), false);
    EXPECT_EQ(number(), *std::next(expected.begin(), 2));
    // Each record passing is checked when it is reached and when it is read.
    EXPECT_LE(evaluated, 6 * int(expected.size()));
    // The upper bound is 30 calls for all three walks together, whereas testing every record would
    // take a thousand for a single pass. The lower bound shows that the callback was consulted at
    // all.
    EXPECT_GT(evaluated, 0);
}

TEST_F(TFilterListTest, ComparisonsAtTheEdgesOfTheValues) {
    auto cursor = MakeTable("edges", FilterTableFields(), FilterTableIndexes(), 1024);
    // The smallest and largest int32_t have no neighbour on one side, so a key range that starts
    // after the largest or ends before the smallest must come out empty without wrapping around.
    for (int32_t v : {INT32_MIN, -1, 0, 5, INT32_MAX}) {
        TRecordBuilder row(*cursor);
        row.Set<int32_t>(fA, v).Set<int32_t>(fB, v).Set<int32_t>(fE, v);
        cursor->AppendRecord(row.Data(), {});
    }
    TRecordBuilder empty(*cursor);
    cursor->AppendRecord(empty.Data(), {});
    // A has an ascending and B a descending index over the same values, so each condition is
    // scanned in both key directions. NULL bounds, reversed bounds such as BETWEEN 5 AND -1, and
    // negated lists are the cases where a range is easily cut wrongly.
    for (const char* field : {"A", "B"}) {
        for (const char* rest : {" > 2147483647", " >= 2147483647", " < -2147483648", " <= -2147483648",
                                 " > -2147483648", " < 2147483647", " <> 5", " = NULL", " > NULL", " < NULL",
                                 " >= NULL", " <> NULL", " BETWEEN NULL AND 5", " NOT BETWEEN NULL AND 5",
                                 " NOT BETWEEN -1 AND 5", " BETWEEN 5 AND -1", " <> -2147483648",
                                 " <> 2147483647", " NOT IN (-2147483648, 5)", " NOT IN (2147483647, -1)"}) {
            const std::string text = std::string(field) + rest;
            const int32_t handle = Add(*cursor, text);
            cursor->ActivateFilter(handle);
            EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, text)) << text;
            cursor->DropFilter(handle);
        }
    }
}

// The cursor's own writes keep the combined bitmap that navigation walks and
// the filtered count that RecordCount gives, in every order.
TEST_F(TFilterListTest, OwnWritesKeepTheFilteredWalkAndCount) {
    auto cursor = Table("ownwrites", 40);
    const std::string text = "A > 6";
    const int32_t handle = Add(*cursor, text);
    cursor->ActivateFilter(handle);
    // Compares three things that a write must keep in step: the records met by walking, the
    // filter's count and RecordCount. The expected set is evaluated afresh from the table, so it
    // already reflects the write.
    auto check = [&](const char* step) {
        const std::set<int32_t> expected = EvaluatorRows(*cursor, text);
        // The order in effect first: switching the index rebuilds the bitmaps.
        for (uint8_t pos : {cursor->IndexPos(), uint8_t(0), uint8_t(1), PhysicalIndexPos}) {
            if (pos != cursor->IndexPos()) cursor->SetIndexPos(pos);
            std::set<int32_t> walked;
            std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
            cursor->SetToBegin();
            // The size limit ends a walk that delivers too many different records, so that it
            // shows up as a mismatch.
            while (cursor->GetNextRecord(buffer.data()) == 0 && walked.size() <= expected.size() + 5) {
                int32_t number = 0;
                std::memcpy(&number, buffer.data() + 1, 4);
                walked.insert(number);
            }
            EXPECT_EQ(walked, expected) << step << ", index " << int(pos);
            EXPECT_EQ(cursor->FilterRecordCount(), int32_t(expected.size())) << step << ", index " << int(pos);
            EXPECT_EQ(cursor->RecordCount(), int32_t(expected.size())) << step << ", index " << int(pos);
        }
    };
    check("before");
    // 20 and 21 pass A > 6 and 1 does not, so the appends must add exactly two records to the
    // filtered set.
    for (int32_t a : {20, 21, 1}) {
        TRecordBuilder row(*cursor);
        row.Set<int32_t>(fA, a);
        cursor->AppendRecord(row.Data(), {.RefreshFilter = true});
    }
    check("after appends");
    // Delete the first record that passes, then move one that does not pass
    // into the filter.
    cursor->SetIndexPos(PhysicalIndexPos);
    cursor->SetToBegin();
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    cursor->DeleteRecord(buffer.data(), true);
    check("after a delete");
    // With the filter active, the walk would never reach a record that fails it, so the filter is
    // switched off for the search.
    cursor->DeactivateFilter(handle);
    cursor->SetIndexPos(PhysicalIndexPos);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
        const TFieldDefinition& f = cursor->FieldDefinition(fA);
        int32_t a = 0;
        std::memcpy(&a, buffer.data() + f.Offset + 1, 4);
        // The byte at the field's offset is 0 for NULL and the value follows it. A NULL fails the
        // filter as well, but the search wants a real value of at most 6. Breaking out leaves the
        // cursor standing on that record.
        if (buffer[f.Offset] != 0 && a <= 6) break;
    }
    // The filter is active again before the change, while the cursor stands on a record it does
    // not pass. The write itself then has to bring the record into the bitmap and the count.
    cursor->ActivateFilter(handle);
    cursor->GetCurrentRecord(buffer.data(), true);
    const TFieldDefinition& f = cursor->FieldDefinition(fA);
    const int32_t fifty = 50;
    // The indicator byte is set along with the value, since a field marked NULL would not count as
    // 50. As 50 > 6, the record now passes and the filtered set grows by one.
    buffer[f.Offset] = 1;
    std::memcpy(buffer.data() + f.Offset + 1, &fifty, 4);
    cursor->ModifyRecord(buffer.data(), {.UnlockIt = true, .RefreshFilter = true});
    check("after a modify");
}

}  // namespace
}  // namespace quarry::cursortest

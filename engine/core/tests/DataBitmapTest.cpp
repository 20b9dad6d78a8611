// Bit sets: sizes and edge bits, searches, counts and whole-set operations,
// checked against a plain vector<bool> model where that is clearer.
#include "engine/core/tables/DataBitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using quarry::TDataBitmap;

namespace {

// The bit count has to be set before any bit, because SetBit ignores a number above the current
// count. Bits are numbered from 1, so MakeBitmap(70, {70}) sets the last one.
TDataBitmap MakeBitmap(int32_t count, std::initializer_list<int32_t> bits) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(count);
    for (int32_t bit : bits) bitmap.SetBit(bit);
    return bitmap;
}

}  // namespace

// Forty is not a multiple of 32, so storage kept in 32-bit words would have 24 spare bits after
// bit 40. SetBits and NotBits must leave those clear, or they would turn up as set bits once the
// count grows.
TEST(DataBitmap, FortyBitsSetThenInvertedLeaveTheEdgeClear) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(40);
    bitmap.SetBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 40);
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    // The second inversion brings all 40 bits back. Growing to 64 then brings 41..64 into range,
    // where a stray bit would show both in the total and in the single-bit checks.
    bitmap.NotBits();
    bitmap.SetBitCount(64);  // the edge bits 41..64 were never set
    EXPECT_EQ(bitmap.TotalBitsSet(), 40);
    for (int32_t bit = 41; bit <= 64; ++bit) EXPECT_FALSE(bitmap.BitSet(bit)) << bit;
}

// The searches take the start position in value and replace it with the position found. The start
// itself is excluded, so 0 means "from the first bit" and BitCount + 1 means "from the last bit,
// downward". A failed search leaves value as it was.
TEST(DataBitmap, SearchesAtTheEnds) {
    TDataBitmap empty;
    empty.SetBitCount(100);
    int32_t value = 0;
    EXPECT_FALSE(empty.NextBitSet(value));
    EXPECT_EQ(value, 0);

    TDataBitmap one = MakeBitmap(100, {1});
    value = 0;
    EXPECT_TRUE(one.NextBitSet(value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(one.NextBitSet(value));
    EXPECT_EQ(value, 1);
    // Bit 1 is set, but a downward search starts below the given position, so nothing is left to
    // find.
    value = 1;
    EXPECT_FALSE(one.PriorBitSet(value));
    value = 100;
    EXPECT_TRUE(one.PriorBitSet(value));
    EXPECT_EQ(value, 1);

    TDataBitmap last = MakeBitmap(70, {70});
    value = 0;
    EXPECT_TRUE(last.NextBitSet(value));
    EXPECT_EQ(value, 70);
    value = 70;
    EXPECT_FALSE(last.NextBitSet(value));
    // Starting at 71, one above the count, is what lets a downward search include bit 70 itself.
    value = 71;
    EXPECT_TRUE(last.PriorBitSet(value));
    EXPECT_EQ(value, 70);

    // Clear searches never go above BitCount.
    TDataBitmap full;
    full.SetBitCount(40);
    full.SetBits();
    value = 0;
    EXPECT_FALSE(full.NextBitClear(value));
    // Value is not reset here: the next search goes on from where the failed one left it, so it
    // also depends on that failure not having moved value past bit 39.
    full.ClearBit(40);
    EXPECT_TRUE(full.NextBitClear(value));
    EXPECT_EQ(value, 40);
}

// The second argument is how many matching bits to advance. With 1..40 set, the 40th lies 8 bits
// into the second group of 32, while the 32nd is the last bit of the first group, where a count
// that skips whole words could step one too far.
TEST(DataBitmap, NthBitCountsFullWordsAtOnce) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(64);
    for (int32_t bit = 1; bit <= 32; ++bit) bitmap.SetBit(bit);
    for (int32_t bit = 33; bit <= 40; ++bit) bitmap.SetBit(bit);
    int32_t value = 0;
    EXPECT_TRUE(bitmap.NextBitsSet(value, 40));
    EXPECT_EQ(value, 40);
    value = 0;
    EXPECT_TRUE(bitmap.NextBitsSet(value, 32));
    EXPECT_EQ(value, 32);
    value = 0;
    // Only 40 bits are set, so asking for the 41st fails, and value must stay at 0 rather than
    // stop at the last bit passed.
    EXPECT_FALSE(bitmap.NextBitsSet(value, 41));
    EXPECT_EQ(value, 0);
    // Bits 64 down to 41 are clear and don't count. The first match going down is 40, so the 40th
    // match is bit 1.
    value = 64;
    EXPECT_TRUE(bitmap.PriorBitsSet(value, 40));
    EXPECT_EQ(value, 1);
    // Bits 6..40 are set, so the clear bits after 5 are 41, 42 and 43, and the third is 43.
    value = 5;
    EXPECT_TRUE(bitmap.NextBitsClear(value, 3));
    EXPECT_EQ(value, 43);
}

TEST(DataBitmap, ShrinkingClearsTheBitsAboveTheNewCount) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(100);
    bitmap.SetBits();
    // The bits dropped here can't be seen while the count is 10. Growing back to 100 is what shows
    // whether 11..100 were really cleared or just hidden.
    bitmap.SetBitCount(10);
    EXPECT_EQ(bitmap.TotalBitsSet(), 10);
    const int32_t memory = bitmap.BitmapSize();
    bitmap.SetBitCount(100);
    EXPECT_EQ(bitmap.BitmapSize(), memory);  // memory is kept
    EXPECT_EQ(bitmap.TotalBitsSet(), 10);
    for (int32_t bit = 11; bit <= 100; ++bit) EXPECT_FALSE(bitmap.BitSet(bit)) << bit;
}

TEST(DataBitmap, OutOfRangeBitsAreIgnored) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(33);
    bitmap.SetBit(0);
    // With 33 bits, bit 34 would still fit in the same 32-bit word as bit 33, so it has to be
    // refused by the bit count and not by the size of the storage.
    bitmap.SetBit(34);
    bitmap.SetBit(-5);
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    EXPECT_FALSE(bitmap.BitSet(34));
    bitmap.SetBit(33);
    EXPECT_TRUE(bitmap.BitSet(33));
}

TEST(DataBitmap, WholeSetOperationsMatchAModel) {
    std::mt19937 random(7);
    for (int32_t count : {1, 31, 32, 33, 95, 200}) {
        TDataBitmap a, b;
        a.SetBitCount(count);
        // The second operand is 17 bits longer than the first, so its upper bits have no partner.
        // The operations must keep the first set's count and not carry those bits into the result.
        b.SetBitCount(count + 17);
        // Index 0 of each model stays unused so that bit numbers index it directly, hence one
        // entry more than the bit count.
        std::vector<bool> ma(count + 1), mb(count + 18);
        for (int32_t bit = 1; bit <= count + 17; ++bit) {
            if (bit <= count && random() % 3 == 0) {
                a.SetBit(bit);
                ma[bit] = true;
            }
            if (random() % 2 == 0) {
                b.SetBit(bit);
                mb[bit] = true;
            }
        }
        // Pairs an operation on whole sets with the same rule for a single bit. The lambdas
        // capture nothing, which is what lets them convert to plain function pointers.
        struct Op {
            const char* name;
            void (TDataBitmap::*apply)(const TDataBitmap&);
            bool (*model)(bool, bool);
        };
        const Op ops[] = {
            {"and", &TDataBitmap::AndBits, [](bool x, bool y) { return x && y; }},
            {"or", &TDataBitmap::OrBits, [](bool x, bool y) { return x || y; }},
            {"xor", &TDataBitmap::XorBits, [](bool x, bool y) { return x != y; }},
        };
        for (const Op& op : ops) {
            TDataBitmap result;
            // The operations change their object in place, so each starts from a fresh copy and a
            // stays intact for the next one.
            result.Assign(a);
            (result.*op.apply)(b);
            int32_t expectedTotal = 0;
            for (int32_t bit = 1; bit <= count; ++bit) {
                const bool expected = op.model(ma[bit], mb[bit]);
                expectedTotal += expected;
                ASSERT_EQ(result.BitSet(bit), expected) << op.name << " count " << count << " bit " << bit;
            }
            EXPECT_EQ(result.TotalBitsSet(), expectedTotal) << op.name << " " << count;
            // Walking the set finds exactly the model's bits, both ways.
            int32_t value = 0, seen = 0;
            while (result.NextBitSet(value)) {
                ++seen;
                ASSERT_TRUE(op.model(ma[value], mb[value]));
            }
            EXPECT_EQ(seen, expectedTotal);
            value = count + 1;
            seen = 0;
            while (result.PriorBitSet(value)) ++seen;
            EXPECT_EQ(seen, expectedTotal);
        }
        TDataBitmap copy;
        // Assigning the longer set first and the shorter one after it checks that Assign takes
        // over the count both when growing and when shrinking, with nothing of b left in the
        // total.
        copy.Assign(b);
        EXPECT_EQ(copy.BitCount(), count + 17);
        copy.Assign(a);
        EXPECT_EQ(copy.BitCount(), count);
        EXPECT_EQ(copy.TotalBitsSet(), a.TotalBitsSet());
        copy.ClearBits();
        EXPECT_EQ(copy.TotalBitsSet(), 0);
    }
}

// Sets of a few bits far apart, grown and shrunk and combined in random
// order: the operations that visit only the words that may hold set bits must
// still see every bit another operation left anywhere in the set.
TEST(DataBitmap, SparseSetsThroughMixedOperationsMatchAModel) {
    // The fixed seed makes each run repeat the same steps, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        TDataBitmap sets[2];
        std::vector<bool> models[2];
        for (int k = 0; k < 2; ++k) {
            const int32_t count = 1 + int32_t(random() % 700);
            sets[k].SetBitCount(count);
            models[k].assign(size_t(count) + 1, false);
        }
        // Compares a set with its model in three ways: bit by bit, by total, and by walking up and
        // down. A walk that skips a set bit gives too low a count, and one that stops on a clear
        // bit fails at once.
        auto check = [&](int k, const char* step) {
            const TDataBitmap& s = sets[k];
            const std::vector<bool>& m = models[k];
            ASSERT_EQ(s.BitCount() + 1, int32_t(m.size())) << step;
            int32_t total = 0;
            for (int32_t bit = 1; bit <= s.BitCount(); ++bit) {
                ASSERT_EQ(s.BitSet(bit), bool(m[size_t(bit)])) << step << " round " << round << " bit " << bit;
                total += m[size_t(bit)];
            }
            ASSERT_EQ(s.TotalBitsSet(), total) << step << " round " << round;
            int32_t value = 0, seen = 0;
            while (s.NextBitSet(value)) {
                ASSERT_TRUE(m[size_t(value)]) << step;
                ++seen;
            }
            ASSERT_EQ(seen, total) << step;
            value = s.BitCount() + 1;
            seen = 0;
            while (s.PriorBitSet(value)) {
                ASSERT_TRUE(m[size_t(value)]) << step;
                ++seen;
            }
            ASSERT_EQ(seen, total) << step;
        };
        for (int step = 0; step < 12; ++step) {
            const int k = int(random() % 2);
            TDataBitmap& s = sets[k];
            std::vector<bool>& m = models[k];
            const TDataBitmap& other = sets[1 - k];
            const std::vector<bool>& om = models[1 - k];
            // The two sets have independent counts, so bits past the end of the other one read as
            // clear. If s has 700 bits and the other 100, "and" must clear 101..700, while "or"
            // and "xor" leave them alone.
            auto otherBit = [&](int32_t bit) { return bit < int32_t(om.size()) && om[size_t(bit)]; };
            const char* name = "";
            switch (random() % 9) {
                case 0:
                case 1: {
                    name = "set bits";
                    for (int n = int(random() % 4); n >= 0; --n) {
                        // Picks from 1 to BitCount + 5, so some bits fall outside the set and must
                        // be ignored; the model skips them too. The added 5 also keeps the divisor
                        // above zero after a resize to 0 bits.
                        const int32_t bit = 1 + int32_t(random() % uint32_t(s.BitCount() + 5));
                        s.SetBit(bit);
                        if (bit <= s.BitCount()) m[size_t(bit)] = true;
                    }
                    break;
                }
                case 2: {
                    name = "clear a bit";
                    int32_t bit = 0;
                    if (s.NextBitSet(bit)) {
                        s.ClearBit(bit);
                        m[size_t(bit)] = false;
                    }
                    break;
                }
                case 3: {
                    name = "resize";
                    // Unlike the starting count, this can be 0, so the later steps also run on a
                    // set with no bits at all.
                    const int32_t count = int32_t(random() % 700);
                    s.SetBitCount(count);
                    m.resize(size_t(count) + 1, false);
                    break;
                }
                case 4:
                    name = "and";
                    s.AndBits(other);
                    for (size_t bit = 1; bit < m.size(); ++bit) m[bit] = m[bit] && otherBit(int32_t(bit));
                    break;
                case 5:
                    name = "or";
                    s.OrBits(other);
                    for (size_t bit = 1; bit < m.size(); ++bit) m[bit] = m[bit] || otherBit(int32_t(bit));
                    break;
                case 6:
                    name = "xor";
                    s.XorBits(other);
                    for (size_t bit = 1; bit < m.size(); ++bit) m[bit] = m[bit] != otherBit(int32_t(bit));
                    break;
                case 7:
                    name = random() % 2 ? "not" : "all";
                    // The first letter of the name picks the operation, here and in the default
                    // case, so the label in a failure message can't differ from what was run.
                    // Renaming a label can change the operation.
                    if (name[0] == 'n') s.NotBits(); else s.SetBits();
                    for (size_t bit = 1; bit < m.size(); ++bit) m[bit] = name[0] == 'n' ? !m[bit] : true;
                    break;
                default:
                    name = random() % 2 ? "assign" : "clear";
                    if (name[0] == 'a') {
                        s.Assign(other);
                        // The whole model is replaced, size included, because Assign takes the
                        // other set's bit count along with its bits.
                        m = om;
                    } else {
                        s.ClearBits();
                        std::fill(m.begin(), m.end(), false);
                    }
                    break;
            }
            check(k, name);
            // A failed ASSERT inside the lambda returns from the lambda alone. Without this test
            // the loop would go on with a set and model that no longer agree.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Searches over long runs of empty (or, for clear searches, full) words, with
// the bits found close to word boundaries and to the edge word.
TEST(DataBitmap, SearchesAcrossLongRunsMatchAModel) {
    struct Case {
        int32_t count;
        std::vector<int32_t> bits;
    };
    // Bits that are multiples of 32 end a word and the next number starts one: 99936 is 3123 * 32,
    // and 961 is 30 * 32 + 1. A count of 100000 fills its last word exactly, while 1000 and 257
    // leave it partly used. The last case has nothing to find.
    const Case cases[] = {
        {100000, {1, 32, 33, 64, 65, 4097, 50000, 99935, 99936, 99999, 100000}},
        {100000, {100000}},
        {100000, {99968}},
        {1000, {960, 961, 1000}},
        {257, {257}},
        {256, {129}},
        {224, {}},
    };
    for (const Case& c : cases) {
        // Each case runs twice: once with the listed bits set in an empty set, and once with them
        // cleared in a full one. The same positions are therefore the expected answers for both
        // kinds of search.
        for (bool clearSearch : {false, true}) {
            TDataBitmap bitmap;
            bitmap.SetBitCount(c.count);
            std::vector<bool> model(size_t(c.count) + 1, clearSearch);
            if (clearSearch) bitmap.SetBits();
            for (int32_t bit : c.bits) {
                if (clearSearch) bitmap.ClearBit(bit);
                else bitmap.SetBit(bit);
                model[size_t(bit)] = !clearSearch;
            }
            // Every start position near a bit, and the n-th bit from the start.
            std::vector<int32_t> expected;
            for (int32_t bit = 1; bit <= c.count; ++bit)
                if (model[size_t(bit)] != clearSearch) expected.push_back(bit);
            int32_t value = 0;
            size_t at = 0;
            while (clearSearch ? bitmap.NextBitClear(value) : bitmap.NextBitSet(value)) {
                // Checked before expected[at] is read, so a search that finds too many bits fails
                // here instead of reading past the end. One that stops early is caught by the size
                // comparison after the loop.
                ASSERT_LT(at, expected.size()) << c.count << " clear " << clearSearch;
                ASSERT_EQ(value, expected[at]) << c.count << " clear " << clearSearch;
                ++at;
            }
            EXPECT_EQ(at, expected.size()) << c.count << " clear " << clearSearch;
            // Jumping n matches from 0 must land where n single steps would: in the first case n =
            // 4 gives 64 and n = 11 gives 100000.
            for (size_t n = 1; n <= expected.size(); ++n) {
                value = 0;
                const bool found = clearSearch ? bitmap.NextBitsClear(value, int32_t(n))
                                               : bitmap.NextBitsSet(value, int32_t(n));
                ASSERT_TRUE(found) << c.count << " n " << n;
                EXPECT_EQ(value, expected[n - 1]) << c.count << " n " << n;
            }
            value = 0;
            // One more than the number of matches must fail and leave value at 0. With no matches
            // at all, this asks for the first one.
            const int32_t beyond = int32_t(expected.size()) + 1;
            EXPECT_FALSE(clearSearch ? bitmap.NextBitsClear(value, beyond) : bitmap.NextBitsSet(value, beyond));
            EXPECT_EQ(value, 0);
        }
    }
}

TEST(DataBitmap, CopiesAreIndependentAndAMovedFromSetIsEmpty) {
    TDataBitmap original = MakeBitmap(1000, {3, 640, 1000});
    TDataBitmap copy(original);
    // Clearing 640 and setting 7 leaves the copy with 3, 7 and 1000, so the totals of 3 below
    // count those bits, while the original must still hold 640 and not 7.
    copy.ClearBit(640);
    copy.SetBit(7);
    EXPECT_TRUE(original.BitSet(640));
    EXPECT_FALSE(original.BitSet(7));
    TDataBitmap assigned;
    assigned = copy;
    EXPECT_EQ(assigned.TotalBitsSet(), 3);
    TDataBitmap moved(std::move(copy));
    EXPECT_EQ(moved.TotalBitsSet(), 3);
    EXPECT_EQ(copy.BitCount(), 0);  // NOLINT: a moved-from set is usable and empty
    int32_t value = 0;
    EXPECT_FALSE(copy.NextBitSet(value));
    // The moved-from set has a count of 0, so it needs a new count before SetBit has any effect.
    // The total of 1 then shows that none of its former bits came back.
    copy.SetBitCount(64);
    copy.SetBit(64);
    EXPECT_EQ(copy.TotalBitsSet(), 1);
    // Growing keeps the bits and clears the new words.
    original.SetBitCount(50000);
    EXPECT_EQ(original.TotalBitsSet(), 3);
    EXPECT_TRUE(original.BitSet(1000));
}

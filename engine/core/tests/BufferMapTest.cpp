/*
 * Tests the map from block numbers to buffers, first with hand-picked numbers and then against a
 * std::map taken as the truth. Numbers start at 1, so 0 can mean "no neighbour" in the answers of
 * NextAbove and PrevBelow. The pointers are made from the numbers, which lets a test tell from a
 * pointer alone which entry it belongs to.
 */
#include "engine/core/files/BufferMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace quarry {
namespace {

// Distinct fake pointers: the map never looks behind them.
TBuffer* Fake(int32_t number) { return reinterpret_cast<TBuffer*>(uintptr_t(number) * 16); }

// What a sorted list answers, the model the map stands in for.
int32_t ModelNextAbove(const std::map<int32_t, TBuffer*>& model, int32_t number) {
    // upper_bound skips the number itself, so a neighbour is strictly above it; 0 stands for none.
    auto it = model.upper_bound(number);
    return it == model.end() ? 0 : it->first;
}
int32_t ModelPrevBelow(const std::map<int32_t, TBuffer*>& model, int32_t number) {
    // lower_bound finds the first entry not below the number, so the one before it is strictly
    // below.
    auto it = model.lower_bound(number);
    return it == model.begin() ? 0 : std::prev(it)->first;
}

TEST(BufferMapTest, NeighboursAcrossPageAndWordBoundaries) {
    TBufferMap map;
    EXPECT_EQ(map.NextAbove(0), 0);
    EXPECT_EQ(map.PrevBelow(100000), 0);
    // The numbers sit on both sides of multiples of 64 and 512, and 5000 leaves a wide gap to
    // search across.
    for (int32_t n : {1, 63, 64, 511, 512, 513, 5000}) ASSERT_TRUE(map.Insert(n, Fake(n)));
    // The probed number need not be in the map: from 300 the neighbours are 511 and 64. The last
    // row asks far beyond the highest entry.
    const struct {
        int32_t From, Next, Prev;
    } cases[] = {
        {0, 1, 0},       {1, 63, 0},    {62, 63, 1},     {63, 64, 1},       {64, 511, 63},
        {300, 511, 64},  {511, 512, 64}, {512, 513, 511}, {513, 5000, 512}, {4000, 5000, 513},
        {5000, 0, 513},  {9000, 0, 5000}, {1 << 30, 0, 5000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.NextAbove(c.From), c.Next) << c.From;
        EXPECT_EQ(map.PrevBelow(c.From), c.Prev) << c.From;
    }
    EXPECT_EQ(map.Find(512), Fake(512));
    EXPECT_EQ(map.Find(510), nullptr);
    EXPECT_EQ(map.Find(0), nullptr);
    EXPECT_EQ(map.Find(-3), nullptr);
    EXPECT_EQ(map.Find(1 << 30), nullptr);
}

TEST(BufferMapTest, RefusesTakenNumbersAndForeignErases) {
    TBufferMap map;
    // Zero is refused because it is the answer for "none".
    EXPECT_FALSE(map.Insert(0, Fake(1)));
    ASSERT_TRUE(map.Insert(7, Fake(7)));
    EXPECT_FALSE(map.Insert(7, Fake(8)));
    EXPECT_EQ(map.Find(7), Fake(7));
    EXPECT_FALSE(map.Erase(7, Fake(8)));  // another buffer under the number
    EXPECT_FALSE(map.Erase(9, Fake(9)));
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_TRUE(map.Erase(7, Fake(7)));
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.NextAbove(0), 0);
    EXPECT_EQ(map.PrevBelow(8), 0);
}

TEST(BufferMapTest, AgreesWithSortedListUnderRandomChanges) {
    std::mt19937 random(7);
    TBufferMap map;
    std::map<int32_t, TBuffer*> model;
    for (int round = 0; round < 20000; ++round) {
        // Mostly a dense band, sometimes far away pages that come and go.
        const int32_t n = random() % 8 == 0 ? int32_t(1 + random() % 200000) : int32_t(1 + random() % 3000);
        // About one round in three erases. The seed is fixed, so a failure repeats.
        if (random() % 3 == 0) {
            EXPECT_EQ(map.Erase(n, Fake(n)), model.erase(n) == 1) << n;
        } else {
            EXPECT_EQ(map.Insert(n, Fake(n)), model.emplace(n, Fake(n)).second) << n;
        }
        const int32_t probe = int32_t(random() % 210000);
        ASSERT_EQ(map.NextAbove(probe), ModelNextAbove(model, probe)) << probe;
        ASSERT_EQ(map.PrevBelow(probe), ModelPrevBelow(model, probe)) << probe;
        // The count is asked first because model[probe] would insert a null entry for a missing
        // number and spoil the model.
        ASSERT_EQ(map.Find(probe), model.count(probe) ? model[probe] : nullptr) << probe;
    }
    EXPECT_EQ(map.Size(), model.size());
    size_t seen = 0;
    map.ForEach([&](TBuffer* b) {
        ++seen;
        // Dividing by 16 undoes Fake and gives the number back; at() throws if the model does not
        // hold it.
        EXPECT_EQ(model.at(int32_t(reinterpret_cast<uintptr_t>(b) / 16)), b);
    });
    EXPECT_EQ(seen, model.size());
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.NextAbove(0), 0);
}

}  // namespace
}  // namespace quarry

/*
 * Checks the locale list that Initialize fills and the character map of each locale. A map lists
 * the 256 character codes in the locale's sort order, so an index is a rank and the value found
 * there a code. Lookups go through the engine by name or ID, and a map is built when it is first
 * asked for and then kept by its locale object. The fixture gives each of its tests a freshly
 * initialized engine; the concurrency test makes a locale without one.
 */
#include "engine/core/locales/DataLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "engine/core/engine/EngineInstance.h"
#include "platform/os/OSLocale.h"

namespace {

using quarry::TLocaleCharMap;
using quarry::TLocaleName;

class DataLocaleTest : public testing::Test {
protected:
    void SetUp() override { instance_.Engine().Initialize("quarry.lck"); }
    quarry::TDataEngine& Engine() { return instance_.Engine(); }

private:
    quarry::TQuarryEngineInstance instance_;
};

TEST_F(DataLocaleTest, ListStartsWithAnsiStandardThenSortedNames) {
    std::vector<TLocaleName> names;
    Engine().GetLocaleNames(names);
    ASSERT_GT(names.size(), 50u);
    EXPECT_EQ(names[0], (TLocaleName{"ANSI Standard", 0}));
    EXPECT_EQ(Engine().LocaleList().Locale(0)->ShortName(), "ANSI");
    // Entry 0 is pinned to the top outside the sort order, so the first pair compared is entries 1
    // and 2.
    for (size_t i = 2; i < names.size(); ++i)
        EXPECT_LE(os::CompareUserText(names[i - 1].Name, names[i].Name), 0) << names[i].Name;

    auto has = [&](const TLocaleName& wanted) { return std::find(names.begin(), names.end(), wanted) != names.end(); };
    EXPECT_TRUE(has({"English (United States)", 0x0409}));
    EXPECT_TRUE(has({"German (Germany)", 0x0407}));
    // The ID is 0x0407 with a sort number of 1 above the low 16 bits; cutting it to 16 bits would
    // turn it into plain German (Germany).
    EXPECT_TRUE(has({"German (German Phone Book)", 0x10407}));
    const quarry::TDataLocale* phoneBook = Engine().LocaleList().FindLocale(0x10407);
    ASSERT_NE(phoneBook, nullptr);
    EXPECT_EQ(phoneBook->ShortName(), "DEP");
    EXPECT_EQ(Engine().LocaleList().FindLocale(0x0409)->ShortName(), "ENU");
}

TEST_F(DataLocaleTest, LookupsByNameAndID) {
    EXPECT_EQ(Engine().ConvertLocaleConstantToID("ansi standard"), 0);
    EXPECT_TRUE(Engine().IsValidLocaleConstant("ansi standard"));
    // 0 is both the ID of ANSI Standard and the answer for an unknown name, so
    // IsValidLocaleConstant is needed to tell the two apart.
    EXPECT_EQ(Engine().ConvertLocaleConstantToID("No Such Locale"), 0);
    EXPECT_FALSE(Engine().IsValidLocaleConstant("No Such Locale"));
    EXPECT_EQ(Engine().ConvertLocaleConstantToID("german (german phone book)"), 0x10407);
    EXPECT_EQ(Engine().ConvertIDToLocaleConstant(0x0407), "German (Germany)");
    EXPECT_EQ(Engine().ConvertIDToLocaleConstant(0x1234), "");

    EXPECT_TRUE(Engine().IsValidLocale(0));
    EXPECT_TRUE(Engine().IsValidLocale(0x0409));
    EXPECT_TRUE(Engine().IsValidLocale(0x10407));
    EXPECT_FALSE(Engine().IsValidLocale(0x1234));
}

TEST_F(DataLocaleTest, CharMapsArePermutationsInLocaleOrder) {
    TLocaleCharMap identity;
    std::iota(identity.begin(), identity.end(), uint8_t(0));
    EXPECT_EQ(Engine().GetLocaleCharMap(0), identity);
    EXPECT_EQ(Engine().GetLocaleCharMap(0x1234), identity);  // no such locale: the map of entry 0

    for (int32_t id : {0x0409, 0x041D, 0x10407}) {
        SCOPED_TRACE(id);
        const TLocaleCharMap& map = Engine().GetLocaleCharMap(id);
        // Codes 0 to 31 keep their own places; only 32 to 255 are put in locale order.
        EXPECT_TRUE(std::equal(map.begin(), map.begin() + 32, identity.begin()));
        TLocaleCharMap sorted = map;
        // Sorting a copy back to 32..255 proves that each of these codes occurs exactly once,
        // since a duplicate would push another code out.
        std::sort(sorted.begin() + 32, sorted.end());
        EXPECT_TRUE(std::equal(sorted.begin() + 32, sorted.end(), identity.begin() + 32));
        for (int i = 33; i < 256; ++i) EXPECT_LE(os::LocaleCompareChar(id, char(map[i - 1]), char(map[i])), 0);
        EXPECT_TRUE(Engine().LocaleList().FindLocale(id)->CharMapBuilt());
    }
    // English puts letters in alphabetical order with lower case first;
    // Swedish ranks A ring after Z.
    const TLocaleCharMap& english = Engine().GetLocaleCharMap(0x0409);
    // A lower rank sorts earlier. The cast matters for '\xC5': where char is signed it is negative
    // and would never equal the stored 0xC5.
    auto rank = [](const TLocaleCharMap& map, char c) { return std::find(map.begin(), map.end(), uint8_t(c)) - map.begin(); };
    EXPECT_LT(rank(english, 'a'), rank(english, 'A'));
    EXPECT_LT(rank(english, 'A'), rank(english, 'b'));
    EXPECT_LT(rank(english, '\xC5'), rank(english, 'z'));
    const TLocaleCharMap& swedish = Engine().GetLocaleCharMap(0x041D);
    EXPECT_GT(rank(swedish, '\xC5'), rank(swedish, 'Z'));
}

TEST(DataLocaleMapTest, MapIsBuiltOnceUnderConcurrentFirstUse) {
    quarry::TDataLocale locale(nullptr, 0x0406, "Danish (Denmark)", "DAN");
    EXPECT_FALSE(locale.CharMapBuilt());
    std::vector<TLocaleCharMap> seen(4);
    std::vector<std::thread> threads;
    // The vector has its full size before a thread starts, so each thread writes to its own
    // element without moving the others. The index is captured by value because the loop goes on
    // changing it.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = locale.GetCharMap(); });
    for (auto& thread : threads) thread.join();
    for (const auto& map : seen) EXPECT_EQ(map, seen[0]);
    EXPECT_TRUE(locale.CharMapBuilt());
}

TEST_F(DataLocaleTest, ResetEmptiesTheListAndInitializeRefillsIt) {
    size_t count = Engine().LocaleList().Count();
    Engine().Reset();
    EXPECT_EQ(Engine().LocaleList().Count(), 0u);
    TLocaleCharMap identity;
    std::iota(identity.begin(), identity.end(), uint8_t(0));
    EXPECT_EQ(Engine().GetLocaleCharMap(0x0409), identity);  // empty list: no crash, the identity
    EXPECT_EQ(Engine().ConvertIDToLocaleConstant(0), "");
    Engine().Initialize("quarry.lck");
    EXPECT_EQ(Engine().LocaleList().Count(), count);
}

TEST_F(DataLocaleTest, CollationVersionIsRecordedPerLocale) {
    EXPECT_EQ(Engine().GetLocaleCollationVersion(0), 0u);
    EXPECT_EQ(Engine().LocaleList().FindLocale(0)->CollationVersion(), 0u);
    // Version 0 belongs to entry 0. A system locale reports a nonzero version, and its locale
    // object then holds the same number.
    uint32_t english = Engine().GetLocaleCollationVersion(0x0409);
    EXPECT_NE(english, 0u);
    EXPECT_EQ(Engine().LocaleList().FindLocale(0x0409)->CollationVersion(), english);
}

}  // namespace

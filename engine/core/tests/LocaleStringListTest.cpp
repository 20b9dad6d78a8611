/*
 * Checks a sorted string list whose order and equality follow a locale ID. The parameterised tests
 * run the same lookups under three locales with plain ASCII words, which sort alike in all of
 * them. The others use accented letters, where the locales differ, and a list that accepts
 * duplicates. Text is in single-byte characters, such as 0xD6 for O umlaut.
 */
#include "engine/core/locales/LocaleStringList.h"

#include <gtest/gtest.h>

namespace {

using quarry::TLocaleStringList;

std::vector<std::string> Entries(const TLocaleStringList& list) {
    std::vector<std::string> entries;
    for (int32_t i = 0; i < list.Count(); ++i) entries.push_back(list.Strings(i));
    return entries;
}

class LocaleStringListTest : public testing::TestWithParam<int32_t> {};

TEST_P(LocaleStringListTest, FindsIgnoringCaseAndIgnoresDuplicates) {
    TLocaleStringList list;
    list.SetLocaleID(GetParam());
    EXPECT_EQ(list.Add("BANANA"), 0);
    // APPLE sorts before BANANA, so it also lands at 0 and moves BANANA to 1.
    EXPECT_EQ(list.Add("APPLE"), 0);
    int32_t index = -1;
    EXPECT_TRUE(list.Find("apple", index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(list.Find("CHERRY", index));
    // A failed Find still sets index, to the place where the string would go: 2 is after both
    // entries, and 0 below is before them.
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("AARDVARK", index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(list.AddObject("Apple", 7), 0);  // equal to APPLE: nothing changes
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Strings(0), "APPLE");
    EXPECT_EQ(list.Objects(0), 0);
    EXPECT_EQ(list.IndexOf("banana"), 1);
    EXPECT_EQ(list.IndexOf("cherry"), -1);
}

TEST_P(LocaleStringListTest, FindsPartialEntries) {
    TLocaleStringList list;
    list.SetLocaleID(GetParam());
    for (const char* word : {"APP*", "BANANA", "ZEBRA"}) list.Add(word);
    int32_t index = -1;
    // The entry APP* stands for whatever begins with APP, so "application" and "APP" itself match
    // while "AP" is too short. Plain Find takes the star as an ordinary character.
    EXPECT_TRUE(list.FindUsingPartials("application", index));
    EXPECT_EQ(list.Strings(index), "APP*");
    EXPECT_TRUE(list.FindUsingPartials("APP", index));
    EXPECT_FALSE(list.FindUsingPartials("AP", index));
    EXPECT_FALSE(list.Find("application", index));
    EXPECT_TRUE(list.FindUsingPartials("banana", index));
    EXPECT_FALSE(list.FindUsingPartials("bananas", index));  // only entries ending in "*" are prefixes

    // The last argument is how many characters are compared: the first 6 of BANANAS equal BANANA,
    // but all 7 match no entry. The assignment inside the call sets the start and still passes
    // index itself, so the result can be written to it.
    EXPECT_TRUE(list.FindPartial("BANANAS", index = 0, 6));
    EXPECT_EQ(list.Strings(index), "BANANA");
    EXPECT_FALSE(list.FindPartial("BANANAS", index = 0, 7));
    EXPECT_FALSE(list.FindPartial("BANANAS", index = 2, 6));  // the search starts at Index
    EXPECT_EQ(index, 2);
    // A negative start is taken as the beginning of the list.
    EXPECT_TRUE(list.FindPartial("zebras", index = -5, 5));
    EXPECT_EQ(index, 2);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleStringListTest, testing::Values(0, 0x0409, 0x0407));

TEST(LocaleStringListOrderTest, OrdersByTheListsLocale) {
    TLocaleStringList list;
    for (const char* word : {"zebra", "\xD6l", "apple", "Ola"}) list.Add(word);
    // Locale 0: upper-cased bytes, so O umlaut (0xD6) comes after Z.
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"apple", "Ola", "zebra", "\xD6l"}));
    list.SetLocaleID(0x0409);  // English: O umlaut sorts as O
    // Changing the locale sorts the existing entries again. With O umlaut read as O, the
    // two-letter word comes before "Ola", which is one letter longer.
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"apple", "\xD6l", "Ola", "zebra"}));
    int32_t index = -1;
    EXPECT_TRUE(list.Find("ZEBRA", index));
    EXPECT_EQ(index, 3);
    list.SetLocaleID(0x041D);  // Swedish: after Z again
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"apple", "Ola", "zebra", "\xD6l"}));
}

TEST(LocaleStringListOrderTest, AccentsDoNotMakeNewEntriesUnderALocale) {
    TLocaleStringList bytes;
    bytes.Add("resume");
    bytes.Add("r\xE9sum\xE9");
    // Without a locale the bytes decide, and 0xE9 is not e. Under 0x0409 both case and accents are
    // ignored, so the second word counts as a duplicate and is dropped.
    EXPECT_EQ(bytes.Count(), 2);
    TLocaleStringList english;
    english.SetLocaleID(0x0409);
    english.Add("resume");
    english.Add("R\xC9SUM\xC9");
    EXPECT_EQ(english.Count(), 1);
}

TEST(LocaleStringListOrderTest, AcceptedDuplicatesAreFoundAtTheFirst) {
    TLocaleStringList list;
    list.SetDuplicates(quarry::TDuplicates::dupAccept);
    list.AddObject("b", 1);
    list.AddObject("a", 2);
    list.AddObject("B", 3);
    list.AddObject("c", 4);
    EXPECT_EQ(list.Count(), 4);
    int32_t index = -1;
    EXPECT_TRUE(list.Find("b", index));
    // The order is a, the two forms of b, then c, so the first match is at 1. Deleting it leaves
    // the other form, which the next Find reaches.
    EXPECT_EQ(index, 1);
    list.Delete(1);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.Find("B", index));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace

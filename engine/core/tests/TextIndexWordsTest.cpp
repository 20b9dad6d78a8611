/*
 * Checks how a text is cut into the words of a full-text index, and what the default stop words
 * and character sets are. Characters in the space set end a word, characters in the include set
 * build it, and those in neither set are dropped without ending it. The fixture runs BuildWordList
 * with the default sets and turns the resulting list into a map, which the tests compare with the
 * words they expect. Further tests cover the cap on counts, a filter callback that refuses words,
 * and a negative text size.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/locales/LocaleStringList.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/hooks/TextIndexWords.h"

using namespace quarry;

namespace {

struct TWordsCase {
    const char* name;
    std::string text;
    // True makes the value the number of occurrences; false makes it the zero-based byte offset of
    // the word's first occurrence.
    bool occurrences;
    // True keeps the asterisk as part of the word; false lets it end the word like a space
    // character.
    bool partialWords;
    std::map<std::string, intptr_t> words;  // word as listed -> value
};

// The map makes the comparison independent of the order in which the list holds its words.
std::map<std::string, intptr_t> ListOf(const TLocaleStringList& list) {
    std::map<std::string, intptr_t> words;
    for (int32_t i = 0; i < list.Count(); ++i) words[list.Strings(i)] = list.Objects(i);
    return words;
}

// Compares in upper case, so every spelling of the word is refused, and reports the decision
// through include.
bool RefuseThe(void*, const std::string&, const std::string&, const std::string& token, bool& include) {
    include = UpperCaseAscii(token) != "THE";
    return true;
}

class TextIndexWordsTest : public ::testing::Test {
protected:
    std::map<std::string, intptr_t> Build(const std::string& text, bool occurrences, bool partialWords) {
        TLocaleStringList list;
        // BuildWordList must empty the list first; otherwise this entry would turn up in every
        // result.
        list.AddObject("stale", 99);
        // The size is passed separately because the text may contain zero bytes.
        BuildWordList(instance.Engine().Hooks(), "t", "f", reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<int32_t>(text.size()), list, GetDefaultTextIndexSpaceChars(),
                      GetDefaultTextIndexIncludeChars(), occurrences, partialWords);
        return ListOf(list);
    }
    TQuarryEngineInstance instance;
};

}  // namespace

TEST_F(TextIndexWordsTest, TableOfTexts) {
    const std::string seventy(70, 'x');
    const std::string sixty(60, 'x');
    // Offsets count dropped characters too: in "(x) !yy" the y stands at 5, behind the dropped "!"
    // at 4. A word of 70 letters is cut to 60, and the other 10 are lost rather than listed as a
    // second word. "Hello" and "hello" count as one word, listed in its first spelling.
    const TWordsCase cases[] = {
        {"counts", "Hello, world! hello", true, false, {{"Hello", 2}, {"world", 1}}},
        {"positions", "Hello, world! hello", false, false, {{"Hello", 0}, {"world", 7}}},
        {"hyphen splits", "e-mail", true, false, {{"e", 1}, {"mail", 1}}},
        {"apostrophe skipped", "don't O'Brien", true, false, {{"dont", 1}, {"OBrien", 1}}},
        {"plus splits", "A+B", true, false, {{"A", 1}, {"B", 1}}},
        {"wildcard kept", "data*", true, true, {{"data*", 1}}},
        {"wildcard ends", "data*", true, false, {{"data", 1}}},
        {"long word cut", seventy + " y", true, false, {{sixty, 1}, {"y", 1}}},
        {"zero and 255 skipped", std::string("ab\0cd\xff" "ef", 8), false, false, {{"abcdef", 0}}},
        {"skipped leading char keeps position", "(x) !yy", false, false, {{"x", 1}, {"yy", 5}}},
        {"upper half letters", "caf\xe9 na\xefve", true, false, {{"caf\xe9", 1}, {"na\xefve", 1}}},
        {"empty", "", true, false, {}},
        {"only spaces", " ,.;", true, false, {}},
        {"digits and underscore", "x_1 2024", false, false, {{"x_1", 0}, {"2024", 4}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Build(c.text, c.occurrences, c.partialWords), c.words) << c.name;
}

TEST_F(TextIndexWordsTest, OccurrencesStopAt65535) {
    std::string text;
    // 70,000 occurrences go past the limit. The count must stay at 65535, whereas a 16-bit counter
    // that wrapped would show 4464.
    for (int i = 0; i < 70000; ++i) text += "word ";
    const auto words = Build(text, true, false);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words.at("word"), 65535);
}

TEST_F(TextIndexWordsTest, TokenFilterRefusesSingleOccurrences) {
    auto& hooks = instance.Engine().Hooks();
    hooks.SetTextIndexTokenFilterCallback(nullptr, RefuseThe);
    EXPECT_EQ(Build("the cat and THE dog", true, false),
              (std::map<std::string, intptr_t>{{"and", 1}, {"cat", 1}, {"dog", 1}}));
    // A null callback removes the filter, so "the" is listed again.
    hooks.SetTextIndexTokenFilterCallback(nullptr, nullptr);
    EXPECT_EQ(Build("the cat", true, false), (std::map<std::string, intptr_t>{{"cat", 1}, {"the", 1}}));
}

TEST_F(TextIndexWordsTest, NegativeSizeGivesAnEmptyList) {
    TLocaleStringList list;
    list.Add("old");
    // A negative size counts as no text, yet the old entry must still be cleared.
    BuildWordList(instance.Engine().Hooks(), "t", "f", reinterpret_cast<const uint8_t*>("abc"), -3, list,
                  GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars(), true, false);
    EXPECT_EQ(list.Count(), 0);
}

TEST(TextIndexDefaults, StopWordsAndCharacterSets) {
    std::vector<std::string> stopWords{"KEEP"};
    TCharSet space, include;
    GetDefaultTextIndexParams(stopWords, space, include);
    // The entry already there stays in front and 22 default words are appended, which makes 23.
    ASSERT_EQ(stopWords.size(), 23u);
    EXPECT_EQ(stopWords[0], "KEEP");
    EXPECT_EQ(stopWords[1], "A");
    EXPECT_EQ(stopWords[22], "WILL");

    std::string spaceText;
    // Starts at 33 because the control characters and the blank are checked one by one below.
    for (int c = 33; c < 256; ++c)
        if (space.Contains(static_cast<uint8_t>(c))) spaceText.push_back(static_cast<char>(c));
    EXPECT_EQ(spaceText, "*+,-./:;<=>\\`");
    for (int c = 1; c <= 32; ++c) EXPECT_TRUE(space.Contains(static_cast<uint8_t>(c))) << c;
    EXPECT_FALSE(space.Contains(uint8_t(0)));

    int members = 0;
    for (int c = 0; c < 256; ++c) members += include.Contains(static_cast<uint8_t>(c));
    // Capital letters, small letters, digits, the underscore, and the 127 characters from 128 to
    // 254.
    EXPECT_EQ(members, 26 + 26 + 10 + 1 + 127);
    EXPECT_TRUE(include.Contains(uint8_t(254)));
    EXPECT_FALSE(include.Contains(uint8_t(255)));
    // The characters in neither set are exactly those the defaults skip.
    std::string skipped;
    for (int c = 0; c < 256; ++c)
        if (!space.Contains(static_cast<uint8_t>(c)) && !include.Contains(static_cast<uint8_t>(c)))
            skipped += std::to_string(c) + " ";
    // These 21 characters, the 45 of the space set and the 190 of the include set add up to 256,
    // so the two sets do not overlap.
    EXPECT_EQ(skipped, "0 33 34 35 36 37 38 39 40 41 63 64 91 93 94 123 124 125 126 127 255 ");

    TLocaleStringList sorted;
    sorted.Add("Keep");
    // The string list overload keeps the existing entry as well. The search uses small letters
    // although the defaults checked above are capitals.
    GetDefaultTextIndexParams(sorted, space, include);
    EXPECT_EQ(sorted.Count(), 23);
    int32_t index = 0;
    EXPECT_TRUE(sorted.Find("which", index));
}

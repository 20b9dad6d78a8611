/*
 * Cuts a raw field buffer into words for a locale-sorted word list and supplies the default stop
 * words and character sets. One pass over the bytes grows a word until a space character or the
 * buffer's end, then hands it to the token filter and the list. The list's value slot holds either
 * a count or a position, so readers must know which mode filled it.
 */
#include "engine/core/hooks/TextIndexWords.h"

#include <algorithm>

#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/locales/LocaleStringList.h"
#include "engine/core/routines/StringRoutines.h"

namespace quarry {

void BuildWordList(TEngineHooks& hooks, const std::string& tableName, const std::string& fieldName,
                   const uint8_t* wordBuffer, int32_t wordBufferSize, TLocaleStringList& wordList,
                   const TCharSet& spaceChars, const TCharSet& includeChars, bool occurrences, bool partialWords) {
    wordList.Clear();
    std::string word;
    word.reserve(MaxTextIndexWordLength + 1);
    int32_t start = -1;

    auto emit = [&]() {
        if (!hooks.TextIndexTokenFilter(tableName, fieldName, word)) return;
        if (occurrences) {
            // Adding an equal word yields the existing entry's index with its value intact, so a
            // third occurrence reads 2 and stores 3; the count stops at 65535.
            const int32_t index = wordList.AddObject(word, 0);
            const intptr_t count = wordList.Objects(index);
            wordList.SetObject(index, std::min<intptr_t>(MaxWordOccurrences, count + 1));
        } else {
            wordList.AddObject(word, start);  // an existing equal word keeps its first position
        }
    };

    for (int32_t j = 0; j < wordBufferSize; ++j) {
        const uint8_t c = wordBuffer[j];
        // "*" is among the default space characters, so without this test it would end a partial
        // word.
        const bool wildcard = partialWords && c == '*';
        if (!spaceChars.Contains(c) || wildcard) {
            if (includeChars.Contains(c) || wildcard) {
                // Set only at the first include character: in "(cat", where "(" is in neither
                // default set, the position is 1.
                if (!occurrences && start < 0) start = j;
                if (word.size() < MaxTextIndexWordLength) word.push_back(static_cast<char>(c));
            }
        } else if (!word.empty()) {
            emit();
            word.clear();
            start = -1;
        } else {
            start = -1;
        }
    }
    // A word that runs to the end of the buffer has no space character to trigger its emit.
    if (!word.empty()) emit();
}

const std::vector<std::string>& DefaultTextIndexStopWords() {
    static const std::vector<std::string> words = {
        "A",  "AN", "AND",  "BE",  "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",  "ON",
        "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    return words;
}

TCharSet GetDefaultTextIndexSpaceChars() {
    TCharSet set;
    // Code 0 is left out, so a zero byte doesn't end a word.
    set.IncludeRange(1, 32);
    for (char c : std::string("*+,-./:;<=>\\`")) set.Include(c);
    return set;
}

TCharSet GetDefaultTextIndexIncludeChars() {
    TCharSet set;
    for (unsigned c = 33; c <= 255; ++c) {
        const char ch = static_cast<char>(c);
        if (IsIdentChar(ch)) set.Include(static_cast<uint8_t>(c));
    }
    return set;
}

void GetDefaultTextIndexParams(std::vector<std::string>& stopWordsList, TCharSet& textSpaceChars,
                               TCharSet& textIncludeChars) {
    // The words are appended while both sets are replaced, so a second call on the same vector
    // repeats the words.
    const auto& words = DefaultTextIndexStopWords();
    stopWordsList.insert(stopWordsList.end(), words.begin(), words.end());
    textSpaceChars = GetDefaultTextIndexSpaceChars();
    textIncludeChars = GetDefaultTextIndexIncludeChars();
}

void GetDefaultTextIndexParams(TLocaleStringList& stopWordsList, TCharSet& textSpaceChars,
                               TCharSet& textIncludeChars) {
    for (const auto& word : DefaultTextIndexStopWords()) stopWordsList.Add(word);
    textSpaceChars = GetDefaultTextIndexSpaceChars();
    textIncludeChars = GetDefaultTextIndexIncludeChars();
}

}  // namespace quarry

#pragma once
// Full-text word lists: the one way the index upkeep and the text search turn
// a field's text into words, and the default full-text parameters of a new
// table. A word is a run of include characters ended by a space character;
// characters in neither set are skipped (they neither end a word nor join it);
// a word keeps at most 60 characters (the rest is dropped, the word not split).
// With partialWords the wildcard "*" always counts as a word character.
// Every occurrence is offered to the engine's token filter hook, which may
// refuse it. Thread-safe on distinct lists; raises nothing of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/locales/CharSet.h"

namespace quarry {

class TEngineHooks;
class TLocaleStringList;

constexpr size_t MaxTextIndexWordLength = 60;
constexpr int32_t MaxWordOccurrences = 65535;

// wordList (sorted by its own locale, duplicates ignored) is cleared and filled
// with each word as first spelled, its value the number of occurrences (at
// most 65535) when occurrences is true, else the 0-based offset of its first
// occurrence in the buffer.
void BuildWordList(TEngineHooks& hooks, const std::string& tableName, const std::string& fieldName,
                   const uint8_t* wordBuffer, int32_t wordBufferSize, TLocaleStringList& wordList,
                   const TCharSet& spaceChars, const TCharSet& includeChars, bool occurrences, bool partialWords);

// The 22 default stop words, in their order.
const std::vector<std::string>& DefaultTextIndexStopWords();
// Codes 1-32 and * + , - . / : ; < = > \ `.
TCharSet GetDefaultTextIndexSpaceChars();
// A-Z, a-z, 0-9, "_" and codes 128-254.
TCharSet GetDefaultTextIndexIncludeChars();
// Appends the stop words to the list (not cleared first) and returns the two sets.
void GetDefaultTextIndexParams(std::vector<std::string>& stopWordsList, TCharSet& textSpaceChars,
                               TCharSet& textIncludeChars);
void GetDefaultTextIndexParams(TLocaleStringList& stopWordsList, TCharSet& textSpaceChars,
                               TCharSet& textIncludeChars);

}  // namespace quarry

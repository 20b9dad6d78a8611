// The engine component's full-text word operations: texts of characters are
// turned into the engine's character sets and back.
#include "engine/components/QuarryEngine.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/hooks/TextIndexWords.h"
#include "platform/os/AnsiCodePage.h"

namespace quarry {

namespace {

// The text is converted before its bytes are taken, so each ANSI byte becomes one member. Order
// and repeats are lost: "aab" and "ba" give the same set, and an empty text gives an empty one.
TCharSet CharSetOf(const std::string& text) {
    TCharSet set{};
    for (char c : os::Utf8ToAnsi(text)) set.Include(c);
    return set;
}

std::string TextOf(const TCharSet& set) {
    std::string text;
    // Starting at 1 keeps a zero byte out of the text even if the set holds it. Members come out
    // in ascending ANSI order, so "ba" sent through CharSetOf returns as "ab".
    for (unsigned c = 1; c < 256; ++c)
        if (set.Contains(uint8_t(c))) text += char(c);
    return os::AnsiToUtf8(text);
}

}  // namespace

void TQuarryEngine::BuildWordList(const std::string& tableName, const std::string& fieldName,
                                  const std::string& wordBuffer, TQuarryStringList& wordList,
                                  const std::string& spaceChars, const std::string& includeChars, bool occurrences,
                                  bool partialWords) const {
    // Kept in a local because the call below reads it through a raw pointer; its size counts ANSI
    // bytes, not UTF-8 bytes.
    const std::string text = os::Utf8ToAnsi(wordBuffer);
    quarry::BuildWordList(Handle().Hooks(), os::Utf8ToAnsi(tableName), os::Utf8ToAnsi(fieldName),
                          reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), wordList,
                          CharSetOf(spaceChars), CharSetOf(includeChars), occurrences, partialWords);
}

void TQuarryEngine::GetDefaultTextIndexParams(rtl::TStrings& stopWordsList, std::string& textSpaceChars,
                                              std::string& textIncludeChars) const {
    // Both texts are input as well as output, so they are read here before the last lines
    // overwrite them.
    TCharSet space = CharSetOf(textSpaceChars), include = CharSetOf(textIncludeChars);
    std::vector<std::string> words;
    quarry::GetDefaultTextIndexParams(words, space, include);
    stopWordsList.BeginUpdate();
    for (const std::string& word : words) stopWordsList.Add(os::AnsiToUtf8(word));
    stopWordsList.EndUpdate();
    textSpaceChars = TextOf(space);
    textIncludeChars = TextOf(include);
}

}  // namespace quarry

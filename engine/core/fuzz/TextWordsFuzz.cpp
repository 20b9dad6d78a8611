// The full-text word splitter on fuzzed text. The first byte picks counts or
// first positions, whole or partial words and default or fuzzed character sets
// (then the next 64 bytes are the space and include sets). Every word listed
// must be 1 to 60 include characters (or "*" with partial words); a count lies
// in 1..65535; a first position lies inside the text and holds the word's
// first character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/hooks/TextIndexWords.h"
#include "engine/core/locales/LocaleStringList.h"

namespace {

quarry::TDataEngine& Engine() {
    static quarry::TQuarryEngineInstance* instance = [] {
        auto* created = new quarry::TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    return instance->Engine();
}

[[noreturn]] void Broken(const char* what, const std::string& word) {
    std::fprintf(stderr, "word list broken: %s: '%s'\n", what, word.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarry;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool occurrences = mode & 1, partial = mode & 2;
    ++data;
    --size;
    TCharSet space = GetDefaultTextIndexSpaceChars(), include = GetDefaultTextIndexIncludeChars();
    if ((mode & 4) && size >= 64) {
        std::memcpy(space.Bits, data, 32);
        std::memcpy(include.Bits, data + 32, 32);
        data += 64;
        size -= 64;
    }
    if (size > 1 << 16) size = 1 << 16;
    TLocaleStringList list;
    BuildWordList(Engine().Hooks(), "t", "f", data, static_cast<int32_t>(size), list, space, include, occurrences,
                  partial);
    for (int32_t i = 0; i < list.Count(); ++i) {
        const std::string& word = list.Strings(i);
        const intptr_t value = list.Objects(i);
        if (word.empty() || word.size() > MaxTextIndexWordLength) Broken("length", word);
        for (char c : word)
            if (!include.Contains(c) && !(partial && c == '*')) Broken("character outside the include set", word);
        if (occurrences) {
            if (value < 1 || value > MaxWordOccurrences) Broken("count", word);
        } else if (value < 0 || static_cast<size_t>(value) >= size || data[value] != static_cast<uint8_t>(word[0])) {
            Broken("first position", word);
        }
    }
    return 0;
}

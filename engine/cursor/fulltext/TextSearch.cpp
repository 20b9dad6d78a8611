// TEXTSEARCH and TEXTOCCURS: a field value tested against search words with
// the same word rules as the full-text index. Search words come from the
// search text as typed (a word may end in the wildcard "*"); value words come
// from the value after the text-index filter. Words compare without regard to
// case in the table's locale.
#include <string>

#include "engine/core/locales/LocaleStringList.h"
#include "engine/cursor/records/BlobText.h"

namespace quarry {

namespace {

// The value words that begin with prefix: [first, last).
void PrefixRange(const TLocaleStringList& words, const std::string& prefix, int32_t& first, int32_t& last) {
    first = last = 0;
    const uint16_t length = uint16_t(std::min<size_t>(prefix.size(), 0xFFFF));
    int32_t at = 0;
    if (!words.FindPartial(prefix, at, length)) return;
    auto matches = [&](int32_t i) {
        const std::string& word = words.Strings(i);
        return LocaleStringListCompare(words.GetLocaleID(), word.substr(0, length), prefix) == 0;
    };
    while (at > 0 && matches(at - 1)) --at;
    first = last = at;
    while (last < words.Count() && matches(last)) ++last;
}

bool IsPartial(const std::string& word) { return !word.empty() && word.back() == '*'; }

}  // namespace

bool TDataCursor::TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchWordBuffer,
                             int32_t searchWordBufferSize, const char* valueWordBuffer, int32_t valueWordBufferSize) {
    TLocaleStringList search, value;
    BuildWordList(fieldName, reinterpret_cast<const uint8_t*>(searchWordBuffer), searchWordBufferSize, search, true,
                  false);
    if (search.Count() == 0) return true;
    FieldTextWords(fieldNum, fieldName, reinterpret_cast<const uint8_t*>(valueWordBuffer), valueWordBufferSize, value,
                   false);
    for (int32_t i = 0; i < search.Count(); ++i) {
        const std::string& word = search.Strings(i);
        if (IsPartial(word)) {
            int32_t first, last;
            PrefixRange(value, word.substr(0, word.size() - 1), first, last);
            // A stop word is never in the full-text index, so it matches no
            // prefix here either: the index and the records give one answer.
            while (first < last && IsStopWord(value.Strings(first))) ++first;
            if (first == last) return false;
        } else if (!IsStopWord(word)) {
            int32_t at = 0;
            if (!value.Find(word, at)) return false;
        }
    }
    return true;
}

int32_t TDataCursor::TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchWordBuffer,
                                int32_t searchWordBufferSize, const char* valueWordBuffer,
                                int32_t valueWordBufferSize) {
    TLocaleStringList search, value;
    BuildWordList(fieldName, reinterpret_cast<const uint8_t*>(searchWordBuffer), searchWordBufferSize, search, true,
                  false);
    if (search.Count() == 0) return 0;
    FieldTextWords(fieldNum, fieldName, reinterpret_cast<const uint8_t*>(valueWordBuffer), valueWordBufferSize, value,
                   true);
    int64_t total = 0;
    for (int32_t i = 0; i < search.Count(); ++i) {
        const std::string& word = search.Strings(i);
        if (IsPartial(word)) {
            int32_t first, last;
            PrefixRange(value, word.substr(0, word.size() - 1), first, last);
            for (int32_t k = first; k < last; ++k) total += value.Objects(k);
        } else if (!IsStopWord(word)) {
            int32_t at = 0;
            if (value.Find(word, at)) total += value.Objects(at);
        }
    }
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace quarry

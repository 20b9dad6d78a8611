// TEXTSEARCH from the full-text index: the words of a search text as key
// ranges of index 31, their counts and the AND of their records. The words
// are those the record-by-record test (TextSearch.cpp) checks, so both give
// the same records.
#include <algorithm>
#include <cstring>

#include "engine/core/hooks/TextIndexWords.h"
#include "engine/core/locales/LocaleStringList.h"
#include "engine/core/tables/DataBitmap.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/expr/ExpAnalysis.h"
#include "engine/expr/ExpValueAccess.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {
// The part of a full-text key before the record ID: has-value byte, field
// number (2 bytes), the word (60 bytes) and its end byte.
constexpr int32_t WordKeyPart = 64;
}  // namespace

bool TDataCursor::TextSearchCondition(TExpToken* comparison, uint16_t& fieldNum, std::string& fieldName,
                                      std::string& searchText) {
    if (!comparison || comparison->FTokenType != etBINARY ||
        (comparison->FTokenOperator != eoEQ && comparison->FTokenOperator != eoNE))
        return false;
    TExpToken* call = comparison->FLeftExpToken;
    const TExpToken* truth = comparison->FRightExpToken;
    if (!IsTextSearchCall(call) || !truth || truth->FTokenType != etCONST || truth->FIsNull ||
        truth->FDataType != ftBoolean)
        return false;
    // Only the test for the words being there is the index's to answer.
    const bool wanted = truth->Get<uint16_t>() != 0;
    if (wanted != (comparison->FTokenOperator == eoEQ)) return false;
    TExpToken* text = call->GetArgumentExpToken(0);
    const TExpToken* field = call->GetArgumentExpToken(1);
    if (!text || !field || field->FTokenType != etFIELD || ExpressionHasField(text) ||
        !IsTextIndexField(field->FFieldNumber))
        return false;
    EvaluateExpression(text, nullptr, this, GetFilterFieldValue, LocaleID());
    searchText.assign(detail::TextOf(text));
    fieldNum = field->FFieldNumber;
    fieldName = field->FFieldName;
    return true;
}

std::vector<std::vector<uint8_t>> TDataCursor::TextSearchKeyRanges(uint16_t fieldNum, const std::string& fieldName,
                                                                   const std::string& searchText) {
    std::vector<std::vector<uint8_t>> ranges;
    // The ranges are made in the full-text index's key form.
    InternalSetIndexPos(FullTextIndexPos);
    TLocaleStringList words;
    BuildWordList(fieldName, reinterpret_cast<const uint8_t*>(searchText.data()), int32_t(searchText.size()), words,
                  true, false);
    for (int32_t i = 0; i < words.Count(); ++i) {
        std::string word = words.Strings(i);
        const bool partial = !word.empty() && word.back() == '*';
        if (partial) word.pop_back();
        else if (IsStopWord(word)) continue;
        word = word.substr(0, MaxTextIndexWordLength);
        os::LocaleUpperCase(FLocaleID, word);
        word = word.substr(0, MaxTextIndexWordLength);
        std::vector<uint8_t> begin(MaxKeyBufferSize, 0), end(MaxKeyBufferSize, 0);
        begin[0] = 1;
        EncodeWordKey(fieldNum, begin.data() + 1);
        std::memcpy(begin.data() + 3, word.data(), word.size());
        // A prefix keeps its own bytes, a whole word also its end byte; the
        // rest runs from lowest to highest. (The fills of index 31 count
        // positions two short: behind the field number.)
        const int32_t from = (partial ? 3 + int32_t(word.size()) : WordKeyPart) - 2;
        end = begin;
        FillKeyLowFrom(begin.data(), from);
        FillKeyHighFrom(end.data(), from);
        ranges.push_back(std::move(begin));
        ranges.push_back(std::move(end));
    }
    return ranges;
}

int32_t TDataCursor::TextSearchCount(const std::vector<std::vector<uint8_t>>& ranges) {
    int32_t smallest = INT32_MAX;
    for (size_t i = 0; i + 1 < ranges.size(); i += 2)
        smallest = std::min(smallest, CountKeysInRange(ranges[i].data(), ranges[i + 1].data()));
    return ranges.empty() ? 0 : smallest;
}

bool TDataCursor::TextSearchToBitmap(const std::vector<std::vector<uint8_t>>& ranges, TDataBitmap& bitmap) {
    if (ranges.empty()) return false;
    int32_t outside = 0;
    SetBitsForKeyRange(ranges[0].data(), ranges[1].data(), bitmap, &outside);
    TDataBitmap word;
    for (size_t i = 2; i + 1 < ranges.size() && outside == 0; i += 2) {
        word.SetBitCount(bitmap.BitCount());
        word.ClearBits();
        SetBitsForKeyRange(ranges[i].data(), ranges[i + 1].data(), word, &outside);
        bitmap.AndBits(word);
    }
    return outside == 0;
}

}  // namespace quarry

// Upkeep of the full-text index (index position 31): one key per distinct
// non-stop word of each text-indexed field of each record, built from the
// field number, the word upper-cased by the table's locale and the record ID,
// and stored with the record's physical number.
#include <cstring>
#include <vector>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/hooks/TextIndexWords.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/records/BlobText.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

// Uses memcpy because the offsets read in this code, 1 for the record's physical number and 5 for
// its ID, aren't aligned for an int32_t.
int32_t RecordInt(const uint8_t* recordBuffer, int at) {
    int32_t value;
    std::memcpy(&value, recordBuffer + at, 4);
    return value;
}

// The text of a String field, empty when it is NULL.
void StringFieldText(const uint8_t* recordBuffer, const TFieldDefinition& field, const uint8_t*& text,
                     int32_t& size, bool& isNull) {
    // The byte at Offset is 0 for NULL and the text starts one byte later: with Offset 20, the
    // flag is byte 20 and the text begins at 21.
    isNull = recordBuffer[field.Offset] == 0;
    text = recordBuffer + field.Offset + 1;
    // strnlen stops at DataSize, so a text that fills the field needs no closing zero. For NULL,
    // text still points into the record but size is 0, which UpdateTextIndexWords relies on.
    size = isNull ? 0 : int32_t(strnlen(reinterpret_cast<const char*>(text), field.DataSize));
}

// Restores the cursor's index when a full-text operation that switched it ends.
template <typename F>
struct TOnExit {
    F Action;
    ~TOnExit() { Action(); }
};
template <typename F>
TOnExit(F) -> TOnExit<F>;

}  // namespace

// Unwraps the two character sets and calls the free BuildWordList that takes the hooks, not the
// cursor's method of that name.
void BuildTextWords(TEngineHooks& hooks, const std::string& tableName, const std::string& fieldName,
                    const uint8_t* text, int32_t textSize, TLocaleStringList& wordList,
                    const TTextSpaceChars& spaceChars, const TTextIncludeChars& includeChars, bool occurrences,
                    bool partialWords) {
    BuildWordList(hooks, tableName, fieldName, text, textSize, wordList, spaceChars.Chars, includeChars.Chars,
                  occurrences, partialWords);
}

// ---- parameters and words ----

void TDataCursor::BuildWordList(const std::string& fieldName, const uint8_t* text, int32_t textSize,
                                TLocaleStringList& wordList, bool allowWildcard, bool countOccurrences) {
    // Must come first: it loads the parameters on first use and fills the character sets in
    // BlobText() that are passed on below.
    GetTextIndexParams();
    TBlobTextState& state = BlobText();
    wordList.SetLocaleID(FLocaleID);
    // The two flags change places in this call: allowWildcard goes last, as partialWords.
    BuildTextWords(DataEngine().Hooks(), FTableName, fieldName, text, textSize, wordList, state.FTextSpaceChars,
                   state.FTextIncludeChars, countOccurrences, allowWildcard);
}

void TDataCursor::FieldTextWords(uint16_t, const std::string& fieldName, const uint8_t* text, int32_t textSize,
                                 TLocaleStringList& wordList, bool countOccurrences) {
    std::vector<uint8_t> storage;
    int32_t filteredSize = 0;
    const uint8_t* filtered =
        DataEngine().Hooks().TextIndexFilter(FTableName, fieldName, text, textSize, filteredSize, storage);
    BuildWordList(fieldName, filtered, filteredSize, wordList, false, countOccurrences);
}

bool TDataCursor::IsStopWord(const std::string& word) {
    GetTextIndexParams();
    int32_t index = 0;
    return BlobText().FTextStopWords.Find(word, index);
}

// Byte 0 is 1, the field number starts at byte 1, the word at 3 and the record ID at 64. With the
// ID in the key, records that share a word each have a key of their own.
void TDataCursor::MakeTextIndexKey(uint16_t fieldNum, const std::string& word, int32_t recordID, uint8_t* key) const {
    // Callers reuse one buffer for many words, so the old bytes must go: without this, CAT after
    // HOUSE would leave CATSE in the word area.
    std::memset(key, 0, FullTextKeySize);
    key[0] = 1;
    EncodeWordKey(fieldNum, key + 1);
    std::string upper = word.substr(0, MaxTextIndexWordLength);
    os::LocaleUpperCase(FLocaleID, upper);
    // Upper-casing may change the length, so the size is limited once more after the cut above.
    std::memcpy(key + 3, upper.data(), std::min<size_t>(upper.size(), MaxTextIndexWordLength));
    EncodeIntegerKey(recordID, key + 64);
}

bool TDataCursor::IsTextIndexField(uint16_t fieldNum) {
    if (!FDataTable || fieldNum == 0) return false;
    const TIndexDefinition* text = FDataTable->GetIndexDefinition(FullTextIndexPos);
    if (!text) return false;
    // A 0 ends the list and MaxIndexKeyFields bounds a full one: with key fields 3, 5, 0, field 5
    // is found and the search for 4 stops at the 0. This is also why fieldNum 0 is refused above.
    for (size_t i = 0; i < MaxIndexKeyFields && text->KeyFields[i] != 0; ++i)
        if (text->KeyFields[i] == fieldNum) return true;
    return false;
}

// ---- per field ----

namespace {
// A key buffer of the index's key size (at least the full-text key's).
std::vector<uint8_t> KeyBuffer(uint16_t keySize) {
    return std::vector<uint8_t>(std::max<size_t>(keySize, FullTextKeySize), 0);
}
}  // namespace

// InsertKey takes no index, so the cursor must already be on the full-text index, as it is inside
// ForEachTextIndexField. The same holds for the delete, update and verify methods below.
void TDataCursor::AddFieldTextWords(uint16_t fieldNum, const std::string& fieldName, int32_t recordNumber,
                                    int32_t recordID, const uint8_t* text, int32_t textSize) {
    TLocaleStringList words;
    FieldTextWords(fieldNum, fieldName, text, textSize, words, false);
    std::vector<uint8_t> key = KeyBuffer(FKeySize);
    for (int32_t i = 0; i < words.Count(); ++i) {
        if (IsStopWord(words.Strings(i))) continue;
        MakeTextIndexKey(fieldNum, words.Strings(i), recordID, key.data());
        InsertKey(key.data(), recordNumber);
    }
}

void TDataCursor::DeleteFieldTextWords(uint16_t fieldNum, const std::string& fieldName, int32_t recordID,
                                       const uint8_t* text, int32_t textSize) {
    TLocaleStringList words;
    FieldTextWords(fieldNum, fieldName, text, textSize, words, false);
    std::vector<uint8_t> key = KeyBuffer(FKeySize);
    for (int32_t i = 0; i < words.Count(); ++i) {
        MakeTextIndexKey(fieldNum, words.Strings(i), recordID, key.data());
        // There is no stop-word test here: a stop word without a key is passed over by the lookup,
        // and one that has a key loses it.
        if (FindKeyInIndex(key.data())) DeleteKey(key.data());
    }
}

// Touches only the keys that differ. With an unchanged record ID, "red car" becoming "red bus"
// leaves the key of red alone, deletes that of car, inserts that of bus and returns true. False
// means no key was deleted or inserted, as when only stop words differ.
bool TDataCursor::UpdateFieldTextWords(uint16_t fieldNum, const std::string& fieldName, int32_t recordNumber,
                                       int32_t oldRecordID, int32_t newRecordID, const uint8_t* oldText,
                                       int32_t oldTextSize, const uint8_t* newText, int32_t newTextSize) {
    TLocaleStringList oldWords, newWords;
    FieldTextWords(fieldNum, fieldName, newText, newTextSize, newWords, false);
    FieldTextWords(fieldNum, fieldName, oldText, oldTextSize, oldWords, false);
    // True means the word still needs work: its old key deleted or its new key inserted. A word
    // found in both lists is set to false in both.
    std::vector<bool> oldKept(size_t(oldWords.Count()), true), newKept(size_t(newWords.Count()), true);
    // The record ID is part of the key, so when it changes no old key can stay, and words common
    // to both texts are replaced as well.
    if (oldRecordID == newRecordID) {
        for (int32_t i = 0; i < newWords.Count(); ++i) {
            int32_t at = 0;
            if (oldWords.Find(newWords.Strings(i), at)) {
                newKept[size_t(i)] = false;
                oldKept[size_t(at)] = false;
            }
        }
    }
    bool changed = false;
    std::vector<uint8_t> key = KeyBuffer(FKeySize);
    for (int32_t i = 0; i < oldWords.Count(); ++i) {
        if (!oldKept[size_t(i)] || IsStopWord(oldWords.Strings(i))) continue;
        MakeTextIndexKey(fieldNum, oldWords.Strings(i), oldRecordID, key.data());
        DeleteKey(key.data());
        changed = true;
    }
    for (int32_t i = 0; i < newWords.Count(); ++i) {
        if (!newKept[size_t(i)] || IsStopWord(newWords.Strings(i))) continue;
        MakeTextIndexKey(fieldNum, newWords.Strings(i), newRecordID, key.data());
        InsertKey(key.data(), recordNumber);
        changed = true;
    }
    return changed;
}

// Checks only that each non-stop word has its key. Surplus keys and the record number stored with
// a key aren't looked at, so that parameter has no name.
bool TDataCursor::VerifyFieldTextWords(uint16_t fieldNum, const std::string& fieldName, int32_t,
                                       int32_t recordID, const uint8_t* text, int32_t textSize) {
    TLocaleStringList words;
    FieldTextWords(fieldNum, fieldName, text, textSize, words, false);
    std::vector<uint8_t> key = KeyBuffer(FKeySize);
    for (int32_t i = 0; i < words.Count(); ++i) {
        if (IsStopWord(words.Strings(i))) continue;
        MakeTextIndexKey(fieldNum, words.Strings(i), recordID, key.data());
        if (!FindKeyInIndex(key.data())) return false;
    }
    return true;
}

// ---- per record ----

template <typename F>
void TDataCursor::ForEachTextIndexField(F&& visit) {
    // Without a full-text index nothing is visited: the callers change nothing and
    // VerifyTextIndexWords answers true.
    const TIndexDefinition* text = FDataTable->GetIndexDefinition(FullTextIndexPos);
    if (!text || text->KeyFields[0] == 0) return;
    const uint8_t savedPos = FIndexPos;
    // Runs at the normal end, after a visitor's false and on an exception alike, so the cursor
    // gets back the index it was on.
    TOnExit restore{[&] { InternalSetIndexPos(savedPos); }};
    InternalSetIndexPos(FullTextIndexPos);
    // Copied after the switch, when the key fields are those of the full-text index. The loop then
    // doesn't depend on the cursor's own pointer while visitors work with the cursor.
    const std::vector<TFieldDefinition> fields(FKeyFieldDefinitions, FKeyFieldDefinitions + FKeyDefinitionCount);
    for (const TFieldDefinition& field : fields) {
        if (field.DataType == ftString) {
            if (!visit(field, false)) return;
        } else if (field.DataType == ftBlob && field.SubType == fstMemo) {
            if (!visit(field, true)) return;
        }
    }
}

void TDataCursor::AddTextIndexWords(const uint8_t* recordBuffer) {
    const int32_t number = RecordInt(recordBuffer, 1), id = RecordInt(recordBuffer, 5);
    ForEachTextIndexField([&](const TFieldDefinition& field, bool memo) {
        const std::string name = field.FieldName.Get();
        if (!memo) {
            const uint8_t* text;
            int32_t size;
            bool isNull;
            StringFieldText(recordBuffer, field, text, size, isNull);
            if (!isNull) AddFieldTextWords(field.FieldNum, name, number, id, text, size);
            return true;
        }
        // Memo text comes from the open buffers of this result set, and a memo whose buffer isn't
        // dirty adds no words here.
        for (TBlobBuffer* buffer : BlobText().Buffers())
            if (buffer->FIsDirty && buffer->BelongsToField(field, FResultSet))
                AddFieldTextWords(field.FieldNum, name, number, id, buffer->FBuffer.data(), buffer->Size());
        return true;
    });
}

void TDataCursor::DeleteTextIndexWords(const uint8_t* recordBuffer) {
    const int32_t id = RecordInt(recordBuffer, 5);
    ForEachTextIndexField([&](const TFieldDefinition& field, bool memo) {
        const std::string name = field.FieldName.Get();
        if (!memo) {
            const uint8_t* text;
            int32_t size;
            bool isNull;
            StringFieldText(recordBuffer, field, text, size, isNull);
            if (!isNull) DeleteFieldTextWords(field.FieldNum, name, id, text, size);
            return true;
        }
        // Takes FOldBuffer, the text before the change, because the keys to remove were made from
        // it; AddTextIndexWords takes FBuffer.
        for (TBlobBuffer* buffer : BlobText().Buffers())
            if (buffer->FIsDirty && buffer->BelongsToField(field, FResultSet))
                DeleteFieldTextWords(field.FieldNum, name, id, buffer->FOldBuffer.data(),
                                     int32_t(buffer->FOldBuffer.size()));
        return true;
    });
}

bool TDataCursor::UpdateTextIndexWords(const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer) {
    // Words found in both texts keep their keys and the physical number stored with them, so the
    // inserted keys must carry that same number.
    const int32_t number = RecordInt(oldRecordBuffer, 1);
    const int32_t oldID = RecordInt(oldRecordBuffer, 5), newID = RecordInt(newRecordBuffer, 5);
    bool changed = false;
    ForEachTextIndexField([&](const TFieldDefinition& field, bool memo) {
        const std::string name = field.FieldName.Get();
        if (!memo) {
            const uint8_t *oldText, *newText;
            int32_t oldSize, newSize;
            bool oldNull, newNull;
            StringFieldText(oldRecordBuffer, field, oldText, oldSize, oldNull);
            StringFieldText(newRecordBuffer, field, newText, newSize, newNull);
            // A NULL side comes in with size 0, so NULL to text only inserts keys and text to NULL
            // only deletes them. The |= still makes the call when changed is already true, so
            // later fields aren't skipped.
            if (!oldNull || !newNull)
                changed |= UpdateFieldTextWords(field.FieldNum, name, number, oldID, newID, oldText, oldSize, newText,
                                                newSize);
            return true;
        }
        for (TBlobBuffer* buffer : BlobText().Buffers())
            if (buffer->FIsDirty && buffer->BelongsToField(field, FResultSet))
                changed |= UpdateFieldTextWords(field.FieldNum, name, number, oldID, newID, buffer->FOldBuffer.data(),
                                                int32_t(buffer->FOldBuffer.size()), buffer->FBuffer.data(),
                                                buffer->Size());
        return true;
    });
    return changed;
}

namespace {
// The text of a memo field as the BLOB file holds it, through a system BLOB
// opened and freed again.
template <typename F>
bool WithMemoText(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* recordBuffer, F&& use) {
    int32_t size = 0;
    cursor.OpenBlob(field.FieldNum, recordBuffer, bmReadWrite, true, true, size);
    bool result = false;
    try {
        TBlobBuffer* buffer = cursor.FindBlobBuffer(cursor.CheckBlobHandle(field.FieldNum, recordBuffer, true));
        // The text lives in the BLOB's buffer, which is freed below, so use must not keep the
        // pointer.
        result = use(buffer->FBuffer.data(), buffer->Size());
    } catch (...) {
        cursor.FreeBlob(field.FieldNum, recordBuffer, true, true);
        throw;
    }
    cursor.FreeBlob(field.FieldNum, recordBuffer, true, true);
    return result;
}
}  // namespace

// Indexes a record from its stored data: unlike AddTextIndexWords, it reads memo text from the
// BLOB file and doesn't depend on dirty buffers.
void TDataCursor::BuildTextIndexWords(uint8_t* recordBuffer) {
    const int32_t number = RecordInt(recordBuffer, 1), id = RecordInt(recordBuffer, 5);
    ForEachTextIndexField([&](const TFieldDefinition& field, bool memo) {
        const std::string name = field.FieldName.Get();
        if (!memo) {
            const uint8_t* text;
            int32_t size;
            bool isNull;
            StringFieldText(recordBuffer, field, text, size, isNull);
            if (!isNull) AddFieldTextWords(field.FieldNum, name, number, id, text, size);
            return true;
        }
        WithMemoText(*this, field, recordBuffer, [&](const uint8_t* text, int32_t size) {
            AddFieldTextWords(field.FieldNum, name, number, id, text, size);
            return true;
        });
        return true;
    });
}

bool TDataCursor::VerifyTextIndexWords(uint8_t* recordBuffer) {
    const int32_t number = RecordInt(recordBuffer, 1), id = RecordInt(recordBuffer, 5);
    bool valid = true;
    ForEachTextIndexField([&](const TFieldDefinition& field, bool memo) {
        const std::string name = field.FieldName.Get();
        if (!memo) {
            const uint8_t* text;
            int32_t size;
            bool isNull;
            StringFieldText(recordBuffer, field, text, size, isNull);
            valid = isNull || VerifyFieldTextWords(field.FieldNum, name, number, id, text, size);
        } else {
            valid = WithMemoText(*this, field, recordBuffer, [&](const uint8_t* text, int32_t size) {
                return VerifyFieldTextWords(field.FieldNum, name, number, id, text, size);
            });
        }
        // Ends the walk at the first field with a missing key, so a later field can't overwrite
        // the false. A NULL String field counts as valid.
        return valid;
    });
    return valid;
}

}  // namespace quarry

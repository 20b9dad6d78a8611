// The full-text index over real tables, checked key by key in index 31: words
// of String and memo fields (compressed memos included) added, updated and
// deleted per record and field, stop words, long words, rebuild and
// verification; then TEXTSEARCH and TEXTOCCURS, directly and through the
// expression evaluator.
#include <functional>
#include <set>
#include <tuple>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/cursor/fulltext/CursorTextSource.h"
#include "engine/cursor/tests/BlobFixture.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"

namespace quarry::cursortest {
namespace {

// One key of the full-text index: field, word, record ID.
using TTextKey = std::tuple<uint16_t, std::string, int32_t>;

// Reads the whole full-text index into a set. It switches the cursor to that index and back, so
// callers keep their order but not their position.
std::set<TTextKey> TextKeys(TDataCursor& cursor) {
    std::set<TTextKey> keys;
    const uint8_t saved = cursor.IndexPos();
    cursor.SetIndexPos(FullTextIndexPos);
    EXPECT_EQ(cursor.KeySize(), FullTextKeySize);
    if (cursor.MoveToFirst()) {
        do {
            const uint8_t* k = cursor.GetCurrentKey();
            EXPECT_EQ(k[0], 1);
            // The field number is stored high byte first: bytes 0 and 2 give field 2. The word
            // follows from byte 3, padded with zeros.
            const uint16_t field = uint16_t(k[1] << 8 | k[2]);
            std::string word(reinterpret_cast<const char*>(k + 3), strnlen(reinterpret_cast<const char*>(k + 3), 61));
            EXPECT_EQ(k[63], 0);  // a word never fills the whole slot
            // The record ID is stored high byte first with its sign bit flipped, so that comparing
            // bytes sorts signed IDs correctly. ID 1 is stored as 80 00 00 01, and the XOR turns
            // it back into 1.
            const uint32_t raw = uint32_t(k[64]) << 24 | uint32_t(k[65]) << 16 | uint32_t(k[66]) << 8 | k[67];
            keys.emplace(field, word, int32_t(raw ^ 0x80000000u));
        } while (cursor.StepNext());
    }
    cursor.SetIndexPos(saved);
    return keys;
}

// The record ID is a four-byte integer at offset 5 of the record image; memcpy is used because
// that offset is not aligned.
int32_t IDOf(const uint8_t* record) {
    int32_t id;
    std::memcpy(&id, record + 5, 4);
    return id;
}

class TFullTextTest : public TBlobTest {
protected:
    // Builds the expected keys of a single record, all with the same ID. Words must be given in
    // upper case, as the index holds them.
    std::set<TTextKey> Keys(std::initializer_list<std::pair<uint16_t, const char*>> words, int32_t id) {
        std::set<TTextKey> keys;
        for (const auto& [field, word] : words) keys.emplace(field, word, id);
        return keys;
    }
};

TEST_F(TFullTextTest, WordsOfStringAndMemoFieldsBecomeKeys) {
    auto cursor = MakeBlobTable("words");
    TRecordBuilder record(*cursor);
    // "the" and "and" are stop words, and "cat" and "Cat" fold into one word, so this value yields
    // the single key CAT.
    record.Set(fCode, 1).SetText(fPayee, "the cat and the Cat");
    const int32_t slot = StoreNew(*cursor, record, {{fMemo, "Rent, for MARCH; rent!"},
                                                    {fNotes, "paid by cheque paid"},
                                                    {fPicture, "not indexed words"}});
    const int32_t id = IDOf(Slot(*cursor, slot).data());
    // The second "rent" and the second "paid" add no key, "for" is a stop word while "by" is not,
    // and nothing of fPicture appears.
    EXPECT_EQ(TextKeys(*cursor), Keys({{fPayee, "CAT"},
                                       {fMemo, "MARCH"},
                                       {fMemo, "RENT"},
                                       {fNotes, "BY"},
                                       {fNotes, "CHEQUE"},
                                       {fNotes, "PAID"}},
                                      id));
    EXPECT_TRUE(cursor->IsTextIndexField(fPayee));
    EXPECT_TRUE(cursor->IsTextIndexField(fNotes));
    EXPECT_FALSE(cursor->IsTextIndexField(fPicture));
    EXPECT_FALSE(cursor->IsTextIndexField(fCode));

    // A word of 70 letters keeps its first 60.
    TRecordBuilder other(*cursor);
    other.Set(fCode, 2);
    const int32_t second = StoreNew(*cursor, other, {{fMemo, std::string(35, 'a') + std::string(35, 'b')}});
    // The 35 a's all fit, which leaves room for 25 of the b's: 35 + 25 = 60.
    const std::string cut = std::string(35, 'A') + std::string(25, 'B');
    EXPECT_EQ(TextKeys(*cursor).count({fMemo, cut, IDOf(Slot(*cursor, second).data())}), 1u);
}

// Edits of the record through the cursor.
TEST_F(TFullTextTest, UpdatesTouchOnlyTheWordsThatChanged) {
    auto cursor = MakeBlobTable("update");
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1).SetText(fPayee, "red apple");
    const int32_t slot = StoreNew(*cursor, record, {{fMemo, "old memo words"}});
    const int32_t id = IDOf(Slot(*cursor, slot).data());
    // Edits the stored record in place: position on the slot, read the current image, change its
    // bytes, then write it back and unlock it.
    auto edit = [&](const std::function<void(uint8_t*)>& change) {
        std::vector<uint8_t> image = Position(*cursor, slot);
        cursor->GetCurrentRecord(image.data(), true);
        change(image.data());
        cursor->ModifyRecord(image.data(), {.UnlockIt = true});
    };
    const TFieldDefinition& payee = cursor->FieldDefinition(fPayee);
    edit([&](uint8_t* image) {
        // The data starts one byte after the field's offset, behind its flag byte. Zeroing it
        // first clears what is left of the old value, and the flag can stay because the field
        // already holds a value.
        std::memset(image + payee.Offset + 1, 0, payee.DataSize);
        std::memcpy(image + payee.Offset + 1, "green apple", 11);
    });
    // From "red apple" to "green apple", RED goes, GREEN comes and APPLE stays; the memo's words
    // are untouched.
    EXPECT_EQ(TextKeys(*cursor), Keys({{fPayee, "APPLE"}, {fPayee, "GREEN"}, {fMemo, "MEMO"}, {fMemo, "OLD"},
                                       {fMemo, "WORDS"}},
                                      id));
    std::vector<uint8_t> same = Position(*cursor, slot);
    EXPECT_FALSE(cursor->UpdateTextIndexWords(same.data(), same.data()));  // nothing differs
    // Clearing the flag byte along with the data makes the field NULL.
    edit([&](uint8_t* image) { std::memset(image + payee.Offset, 0, payee.DataSize + 1u); });  // NULL: no words
    EXPECT_EQ(TextKeys(*cursor), Keys({{fMemo, "MEMO"}, {fMemo, "OLD"}, {fMemo, "WORDS"}}, id));

    // The memo: an edited BLOB kept open over two writes; the second update
    // starts from what the first one stored.
    std::vector<uint8_t> image = Position(*cursor, slot);
    int32_t size = 0;
    cursor->OpenBlob(fMemo, image.data(), 2, false, false, size);
    for (const std::string& text : {std::string("new memo words"), std::string("final words")}) {
        cursor->TruncateBlob(fMemo, image.data(), 0, false);
        cursor->PutBlob(fMemo, image.data(), 0, text.data(), int32_t(text.size()), false);
        // The current record is read into a copy, because image belongs to the open BLOB and has
        // to go into ModifyRecord as the BLOB calls left it.
        std::vector<uint8_t> probe = image;
        cursor->GetCurrentRecord(probe.data(), true);
        cursor->ModifyRecord(image.data(), {.UnlockIt = true});
    }
    cursor->FreeBlob(fMemo, image.data(), false, false);
    // The first write swaps OLD for NEW, and the second swaps MEMO and NEW for FINAL. Had the
    // second started from the original text, it would have looked for OLD, which is already gone,
    // and left NEW behind.
    EXPECT_EQ(TextKeys(*cursor), Keys({{fMemo, "FINAL"}, {fMemo, "WORDS"}}, id));

    // A missing key while updating is a damaged index.
    cursor->SetIndexPos(FullTextIndexPos);
    // Payee is NULL by now, so no key for "absent" exists. The old text is given and the new one
    // is empty, which asks for a plain removal. The call works on the current index, hence the
    // switch before it.
    EXPECT_EQ(ErrorOf([&] {
                  cursor->UpdateFieldTextWords(fPayee, "Payee", slot, id, id,
                                               reinterpret_cast<const uint8_t*>("absent"), 6, nullptr, 0);
              }),
              QUARRY_INDEXCORRUPT);
    cursor->SetIndexPos(0);
}

TEST_F(TFullTextTest, DeletingARecordRemovesEveryKeyOfItsWords) {
    auto cursor = MakeBlobTable("delete");
    TRecordBuilder a(*cursor), b(*cursor);
    a.Set(fCode, 1).SetText(fPayee, "grocer");
    b.Set(fCode, 2).SetText(fPayee, "grocer");
    const int32_t first = StoreNew(*cursor, a, {{fMemo, "weekly shopping"}, {fNotes, "packed notes here"}});
    const int32_t second = StoreNew(*cursor, b, {{fMemo, "weekly"}});
    // Six keys come from the first record (one payee word, two memo words, three from the notes)
    // and two from the second.
    EXPECT_EQ(TextKeys(*cursor).size(), 8u);
    DeleteStored(*cursor, first);
    // Both records hold GROCER and WEEKLY, but the record ID is part of the key, so the second
    // record keeps its own.
    EXPECT_EQ(TextKeys(*cursor), Keys({{fPayee, "GROCER"}, {fMemo, "WEEKLY"}}, IDOf(Slot(*cursor, second).data())));
}

TEST_F(TFullTextTest, RebuildAndVerifyReadMemosFromTheFile) {
    auto cursor = MakeBlobTable("verify");
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1).SetText(fPayee, "utility");
    const int32_t slot = StoreNew(*cursor, record, {{fMemo, "gas bill"}, {fNotes, "water bill"}});
    std::vector<uint8_t> image = Slot(*cursor, slot);
    const std::set<TTextKey> built = TextKeys(*cursor);
    EXPECT_TRUE(cursor->VerifyTextIndexWords(image.data()));
    cursor->DeleteTextIndexWords(image.data());  // String words only: no memo is being changed
    EXPECT_FALSE(cursor->VerifyTextIndexWords(image.data()));
    cursor->SetIndexPos(FullTextIndexPos);
    const std::string gas = "gas bill";
    // The memo words have to be removed by hand, field by field, with the full-text index current.
    // The text passed must be the stored one, since its words decide which keys go.
    cursor->DeleteFieldTextWords(fMemo, "Memo", IDOf(image.data()), reinterpret_cast<const uint8_t*>(gas.data()), 8);
    const std::string water = "water bill";
    cursor->DeleteFieldTextWords(fNotes, "Notes", IDOf(image.data()), reinterpret_cast<const uint8_t*>(water.data()),
                                 10);
    cursor->SetIndexPos(0);
    EXPECT_TRUE(TextKeys(*cursor).empty());
    cursor->BuildTextIndexWords(image.data());
    EXPECT_EQ(TextKeys(*cursor), built);
    EXPECT_TRUE(cursor->VerifyTextIndexWords(image.data()));
    // Building and verifying open the memos themselves, so none may stay open, and the image must
    // still name the same first block as the stored record.
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
    EXPECT_EQ(FirstBlock(*cursor, image.data(), fMemo), FirstBlock(*cursor, Slot(*cursor, slot).data(), fMemo));
}

// ---- TEXTSEARCH and TEXTOCCURS ----

struct TSearchCase {
    const char* Search;
    const char* Value;
    // True when every search word that is not a stop word occurs in the value; with no such word
    // left, it is true for any value.
    bool Found;
    // Counts the matching words of the value over all search words, whatever Found says: "apple
    // pear" in "apple pie" is not found, yet counts 1.
    int32_t Occurs;
};

// A trailing star matches any word that begins with the prefix, the bare prefix included, so
// "APP*" counts apples, applets and app. A hyphen splits a word in two, while an apostrophe is
// dropped: "e-mail" counts 2 and "don't" matches "dont".
const TSearchCase SearchCases[] = {
    {"", "anything at all", true, 0},
    {"   ", "anything at all", true, 0},
    {"app*", "Apples and pears", true, 1},
    {"APP*", "apples, applets; an app", true, 3},
    {"zebra*", "Apples and pears", false, 0},
    {"the", "no such word here", true, 0},
    {"the apple", "an apple pie", true, 1},
    {"apple", "apple Apple pie APPLE", true, 3},
    {"apple pear", "apple pie", false, 1},
    {"pie apple", "apple pie", true, 2},
    {"ap* pi*", "apple pie pier", true, 3},
    {"e-mail", "send an e mail", true, 2},
    {"dont", "don't", true, 1},
    {"rent", "", false, 0},
    {"rent*", "rental rented", true, 2},
};

TEST_F(TFullTextTest, TextSearchAndTextOccurs) {
    auto cursor = MakeBlobTable("search");
    for (const TSearchCase& c : SearchCases) {
        SCOPED_TRACE(std::string(c.Search) + " in " + c.Value);
        const int32_t sl = int32_t(strlen(c.Search)), vl = int32_t(strlen(c.Value));
        EXPECT_EQ(cursor->TextSearch(fPayee, "Payee", c.Search, sl, c.Value, vl), c.Found);
        EXPECT_EQ(cursor->TextOccurs(fPayee, "Payee", c.Search, sl, c.Value, vl), c.Occurs);
    }
}

// The text-index filter applies to values and to what is indexed, not to the
// search text.
TEST_F(TFullTextTest, TheTextIndexFilterAppliesToValuesAndKeys) {
    auto cursor = MakeBlobTable("filtered");
    instance.Engine().Hooks().SetTextIndexFilterCallback(
        nullptr, [](void*, const std::string& table, const std::string& field, std::string& text) {
            // The callback rewrites the text in place and is limited to one field of one table, so
            // Memo serves as the counterexample below.
            if (table == "filtered" && field == "Payee") text = "filtered " + text;
            return true;
        });
    EXPECT_TRUE(cursor->TextSearch(fPayee, "Payee", "filtered", 8, "plain", 5));
    EXPECT_FALSE(cursor->TextSearch(fMemo, "Memo", "filtered", 8, "plain", 5));
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1).SetText(fPayee, "shop");
    const int32_t slot = StoreNew(*cursor, record, {});
    // The stored value is "shop", but the index is built from the filtered text "filtered shop",
    // hence two keys.
    EXPECT_EQ(TextKeys(*cursor), Keys({{fPayee, "FILTERED"}, {fPayee, "SHOP"}}, IDOf(Slot(*cursor, slot).data())));
    // The hook is set on the engine, not on the cursor, so it is taken out again here.
    instance.Engine().Hooks().SetTextIndexFilterCallback(nullptr, nullptr);
}

// The expression language asks the cursor through the column's table source,
// the search text first.
TEST_F(TFullTextTest, TheEvaluatorAsksTheCursor) {
    auto cursor = MakeBlobTable("evaluate");
    TCursorTextSource source(*cursor);
    struct TRecord final : TExpressionRecord {
        void GetFieldValue(TExpToken& field) override {
            const std::string text = "Corner Grocery Supplies";
            // One byte more than the text, for the terminating zero copied with it.
            field.SetDataSize(int32_t(text.size()) + 1);
            field.ZeroValue();
            std::memcpy(field.Value(), text.c_str(), text.size() + 1);
            field.FIsNull = false;
        }
    } record;
    TExpressionParser parser;
    TExpressionVerifier verifier;
    verifier.SetFieldCallback(&source, [](void* table, TExpToken& field) {
        if (field.FFieldName != "Payee") return false;
        field.FFieldNumber = fPayee;
        field.FDataType = ftString;
        field.SetDataSize(41);
        // Ties the column to the cursor: the evaluator reaches TextSearch and TextOccurs through
        // this source. The cast is valid because &source is the pointer registered with the
        // callback.
        field.FDataSource = static_cast<TCursorTextSource*>(table);
        return true;
    });
    // Both words of the first search match, GROC* through "Grocery"; the last case counts one hit
    // for each of its two words.
    const std::pair<const char*, int32_t> cases[] = {{"TEXTSEARCH('groc* supplies' IN Payee)", 1},
                                                     {"TEXTSEARCH('bakery' IN Payee)", 0},
                                                     {"TEXTOCCURS('corner supplies' IN Payee)", 2}};
    for (const auto& [text, expected] : cases) {
        parser.SetExpression(text, 1, 1);
        parser.NextToken();
        TExpToken* tree = parser.ParseExpression1(TParseOptions{pmAllowExtPredicates});
        verifier.VerifyExpression(tree, false, true);
        EvaluateExpression(tree, record, 0);
        // TEXTOCCURS gives an integer, while TEXTSEARCH gives a two-byte truth value, so the type
        // decides how the result is read.
        const int32_t value = tree->FDataType == ftInteger ? tree->Get<int32_t>() : tree->Get<uint16_t>();
        EXPECT_EQ(value, expected) << text;
        // The test owns the parsed tree, and each pass has to free its own.
        FreeExpression(tree);
    }
}

}  // namespace
}  // namespace quarry::cursortest

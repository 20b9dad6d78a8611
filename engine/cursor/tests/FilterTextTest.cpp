// Filters over memo BLOBs and full-text searches: the filter reads a BLOB's
// whole text record by record, and a search with no words keeps every row.
#include "engine/cursor/tests/BlobFixture.h"
#include "engine/cursor/tests/FilterFixture.h"

namespace quarry::cursortest {
namespace {

class TFilterTextTest : public TBlobTest {};

TEST_F(TFilterTextTest, MemosAndTextSearchesInFilters) {
    auto cursor = MakeBlobTable("texts");
    const char* payees[] = {"Grocery supplies", "Bakery", "City power", "grocer", "", "Fuel stop"};
    const char* memos[] = {"rent for march", "", "paid by cheque", "rent paid", "march groceries", "x"};
    for (int i = 0; i < 6; ++i) {
        TRecordBuilder record(*cursor);
        record.Set<int32_t>(fCode, i);
        if (payees[i][0]) record.SetText(fPayee, payees[i]);
        std::map<uint16_t, std::string> blobs;
        if (memos[i][0]) blobs[fMemo] = memos[i];
        StoreNew(*cursor, record, blobs);
    }
    struct TCase {
        const char* Text;
        std::set<int32_t> Rows;
    };
    const TCase cases[] = {
        {"Memo = 'rent for march'", {1}},
        {"Memo LIKE 'rent%'", {1, 4}},
        {"Memo IS NULL", {2}},
        {"TEXTSEARCH('rent' IN Memo)", {1, 4}},
        {"TEXTSEARCH('groc*' IN Payee)", {1, 4}},
        {"TEXTSEARCH('march rent' IN Memo)", {1}},
        {"TEXTSEARCH('' IN Memo)", {1, 2, 3, 4, 5, 6}},  // no words: every row
        {"TEXTSEARCH('rent' IN Memo) AND Code > 1", {4}},
    };
    for (const TCase& c : cases) {
        int32_t handle = 0;
        cursor->AddFilter(nullptr, c.Text, nullptr, true, nullptr, false, true, false, false, handle);
        cursor->ActivateFilter(handle);
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), c.Rows) << c.Text;
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, c.Text)) << c.Text;
        cursor->DropFilter(handle);
    }
}

}  // namespace
}  // namespace quarry::cursortest

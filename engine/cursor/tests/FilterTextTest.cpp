// Filters over memo BLOBs and full-text searches: the filter reads a BLOB's
// whole text record by record, a search with words is answered from the
// full-text index, and a search with no words keeps every row.
#include "engine/core/database/DataTable.h"
#include "engine/core/tables/BlobFile.h"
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
        // "for" is a stop word, so it is no value word a prefix can match.
        {"TEXTSEARCH('fo*' IN Memo)", {}},
        {"TEXTSEARCH('rent fo*' IN Memo)", {}},
        {"TEXTSEARCH('b*' IN Memo)", {3}},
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

// The words are looked up in the full-text index: only the memos of the rows
// that hold every word are read, and the rows are those the record-by-record
// test gives, also once rows are deleted and edited.
TEST_F(TFilterTextTest, TextSearchesReadOnlyTheMemosTheIndexNames) {
    auto cursor = MakeBlobTable("searched");
    const int32_t rows = 40;
    for (int32_t i = 1; i <= rows; ++i) {
        TRecordBuilder record(*cursor);
        record.Set<int32_t>(fCode, i);
        record.SetText(fPayee, i % 10 == 0 ? "Corner grocery" : "Fuel stop");
        std::string memo = "monthly payment number " + std::to_string(i);
        if (i == 7 || i == 23) memo += " overdue invoice";
        if (i == 23 || i == 31) memo += " invoiced twice";
        StoreNew(*cursor, record, {{fMemo, memo}});
    }
    TBlobFile& blobs = cursor->DataTable()->BlobFile();
    struct TCase {
        const char* Text;
        std::set<int32_t> Rows;
        int32_t MostMemosRead;
    };
    const TCase cases[] = {
        {"TEXTSEARCH('overdue' IN Memo)", {7, 23}, 2},
        {"TEXTSEARCH('invoice*' IN Memo)", {7, 23, 31}, 3},
        {"TEXTSEARCH('overdue twice' IN Memo)", {23}, 1},
        {"TEXTSEARCH('OVERDUE' IN Memo) = TRUE AND Code > 10", {23}, 2},
        {"TEXTSEARCH('groc*' IN Payee) OR TEXTSEARCH('overdue' IN Memo)", {7, 10, 20, 23, 30, 40}, 2},
        {"TEXTSEARCH('absent' IN Memo)", {}, 0},
    };
    for (const TCase& c : cases) {
        const int64_t before = int64_t(blobs.CacheHits()) + blobs.CacheMisses();
        int32_t handle = 0;
        cursor->AddFilter(nullptr, c.Text, nullptr, true, nullptr, false, true, false, false, handle);
        cursor->ActivateFilter(handle);
        const int64_t read = int64_t(blobs.CacheHits()) + blobs.CacheMisses() - before;
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), c.Rows) << c.Text;
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, c.Text)) << c.Text;
        EXPECT_LE(read, c.MostMemosRead) << c.Text;
        cursor->DropFilter(handle);
    }
    DeleteStored(*cursor, 7);
    Rewrite(*cursor, 31, fMemo, "now overdue");
    for (const char* text : {"TEXTSEARCH('overdue' IN Memo)", "TEXTSEARCH('invoice*' IN Memo)"}) {
        int32_t handle = 0;
        cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, true, false, false, handle);
        cursor->ActivateFilter(handle);
        EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), EvaluatorRows(*cursor, text)) << text;
        cursor->DropFilter(handle);
    }
    // The record-by-record test of the same words reads every memo.
    const int64_t before = int64_t(blobs.CacheHits()) + blobs.CacheMisses();
    int32_t handle = 0;
    cursor->AddFilter(nullptr, "TEXTSEARCH('overdue' IN Memo) = (Code > 0)", nullptr, true, nullptr, false, true,
                      false, false, handle);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(BitmapRows(cursor->FilterBitmap()), (std::set<int32_t>{23, 31}));
    EXPECT_GE(int64_t(blobs.CacheHits()) + blobs.CacheMisses() - before, rows);
    cursor->DropFilter(handle);
}

}  // namespace
}  // namespace quarry::cursortest

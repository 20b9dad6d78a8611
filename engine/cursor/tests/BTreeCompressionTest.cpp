// Compressed leaves written by random inserts and deletes, which recount only
// the keys next to each change, hold the same counts, sizes and packed bytes as
// the same leaves recounted whole.
#include <random>

#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

// Trims the buffer to the length PackKeys returns, so comparing two results checks the packed
// length as well as the bytes.
std::vector<uint8_t> Packed(const TIndexPageData& keys, size_t room) {
    std::vector<uint8_t> body(room, 0);
    body.resize(keys.PackKeys(body.data(), body.size()));
    return body;
}

class TCompressedLeaves : public TCursorTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(TCompressedLeaves, PackLikeAWholePageRecount) {
    auto cursor = MakeTable("Compressed", {Field(1, "Value", ftString, 40)},
                            {Index("ByValue", {1}, false, false, false, GetParam())}, 1024);
    cursor->SetIndexPos(1);
    TDataTable& table = *cursor->DataTable();
    const uint16_t keySize = cursor->KeySize();
    // The seed is fixed for each compression type, so a failing run repeats with the same keys.
    std::mt19937 rng(5150u + GetParam());
    std::vector<std::vector<uint8_t>> present;
    int32_t nextNumber = 1;
    for (int batch = 0; batch < 4; ++batch) {
        for (int i = 0; i < 700; ++i) {
            TRecordBuilder record(*cursor);
            record.SetID(nextNumber);
            // Shared prefixes and short texts: both counts have work to do.
            std::string text = std::string(rng() % 12, 'p');
            // At most 11 'p' and 7 letters, 18 characters in a field of 40; repeated texts are
            // likely, and the index is not unique.
            for (size_t n = rng() % 8; n > 0; --n) text += char('a' + rng() % 3);
            record.SetText(1, text);
            std::vector<uint8_t> key(MaxKeyBufferSize, 0);
            cursor->GetKeyValues(record.Data(), key.data());
            cursor->InsertKey(key.data(), nextNumber++);
            present.push_back(key);
        }
        // Shuffling spreads the deletes over keys of this and earlier batches. Each batch adds 700
        // and removes 250, so 450, 900, 1350 and 1800 keys remain.
        std::shuffle(present.begin(), present.end(), rng);
        for (int i = 0; i < 250; ++i) {
            cursor->DeleteKey(present.back().data());
            present.pop_back();
        }
        // The keys went into the index without any record being appended, so the table's count is
        // set by hand.
        table.SetRecordCount(int32_t(present.size()));
        cursor->RefreshRangeAndFilters();
        ASSERT_EQ(cursor->VerifyIndexTree().Keys, int32_t(present.size()));

        int leaves = 0;
        for (int32_t number = 1; number <= table.PhysicalPagesUsed(); ++number) {
            TPage* page = nullptr;
            ASSERT_TRUE(table.GetPage(nullptr, 1, number, page));
            // Taken by value, because the page goes back before the keys are examined.
            const TIndexPageData keys = page->Keys();
            table.PutPage(page);
            if (!keys.IsCompressedLeaf() || keys.NumberOfKeys() == 0) continue;
            ++leaves;
            TIndexPageData whole = keys;
            // Key numbers start at 1. The size is calculated after this loop, since it depends on
            // the new counts.
            for (uint16_t k = 1; k <= whole.NumberOfKeys(); ++k) whole.UpdateKeyCompression(k, true, true);
            whole.CalculateCompressedSize();
            ASSERT_EQ(keys.CompressedSize(), whole.CompressedSize()) << "page " << number;
            ASSERT_EQ(Packed(keys, 1024), Packed(whole, 1024)) << "page " << number;
        }
        // Without this the loop could pass having compared no leaves at all.
        EXPECT_GT(leaves, 5) << keySize;
    }
}

INSTANTIATE_TEST_SUITE_P(Compressions, TCompressedLeaves,
                         ::testing::Values(uint8_t(icDuplicateByte), uint8_t(icTrailingByte), uint8_t(icFull)));

}  // namespace
}  // namespace quarry::cursortest

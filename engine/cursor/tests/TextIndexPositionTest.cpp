// Positions on the full-text index, which keeps a key per word rather than per
// record and no key counts in its pages.
#include "engine/cursor/tests/BlobFixture.h"

namespace quarry::cursortest {

namespace {

using TTextIndexPositionTest = TBlobTest;

TEST_F(TTextIndexPositionTest, TheLastKeyIsNumberedByTheKeysOfTheIndex) {
    // From one leaf to several: the count runs along the whole leaf chain.
    for (int32_t records : {3, 400}) {
        SCOPED_TRACE(records);
        auto cursor = MakeBlobTable("words" + std::to_string(records));
        for (int32_t n = 1; n <= records; ++n) {
            TRecordBuilder r(*cursor);
            r.Set(fCode, n).SetText(fPayee, "payee" + std::to_string(n) + " shop" + std::to_string(n % 9));
            StoreNew(*cursor, r, {{fMemo, "memo" + std::to_string(n) + " rent item" + std::to_string(n % 13)}});
        }
        cursor->SetIndexPos(FullTextIndexPos);
        const int32_t keys = cursor->VerifyIndexTree().Keys;
        ASSERT_GT(keys, records);
        ASSERT_TRUE(cursor->MoveToLast());
        EXPECT_EQ(cursor->SequenceNumber(), keys);
        // The key it stands on is the one a walk from the front ends on.
        const std::vector<uint8_t> last(cursor->GetCurrentKey(), cursor->GetCurrentKey() + cursor->KeySize());
        ASSERT_TRUE(cursor->MoveToFirst());
        std::vector<uint8_t> walked;
        do walked.assign(cursor->GetCurrentKey(), cursor->GetCurrentKey() + cursor->KeySize());
        while (cursor->StepNext());
        EXPECT_EQ(walked, last);
    }
}

}  // namespace

}  // namespace quarry::cursortest

// Record blocks: reads from either end, from a record number and from a
// bookmark, refreshes, and adds, updates and deletes whose per-record failures
// land in the result slots instead of being raised.
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

class TBlockTest : public TCursorTest {
protected:
    void SetUp() override {
        cursor = MakeTable("Register", RegisterFields(), {Index("ByCheck", {rfCheckNo}, true)}, 1024, RegisterPrimary());
        std::vector<uint8_t> r(size_t(cursor->RecordSize()));
        for (uint32_t i = 0; i < Rows; ++i) {
            FillRegisterRecord(*cursor, r.data(), MakeRegisterRow(i));
            cursor->AppendRecord(r.data(), {.SetRecordHash = true});
        }
        cursor.reset();
        cursor = NewCursor("Register", false);
        cursor->OpenCursor();
        cursor->SetIndexName("ByCheck");
        recordSize = size_t(cursor->RecordSize());
        markSize = cursor->BookmarkSize();
        records.assign(recordSize * 10, 0xEE);
        marks.assign(markSize * 10, 0xEE);
    }
    int32_t CheckAt(int32_t slot) const {
        return ReadRegisterRecord(*cursor, records.data() + size_t(slot) * recordSize).CheckNo;
    }
    static uint8_t* Slot(std::vector<uint8_t>& block, size_t size, int32_t i) { return block.data() + size_t(i) * size; }
    static uint32_t CodeOf(const uint8_t* slot) {
        uint32_t code;
        std::memcpy(&code, slot + 1, 4);
        return code;
    }
    // The parameter record of the cursor's fields taken from a record buffer.
    std::vector<uint8_t> Params(const uint8_t* record) const {
        std::vector<uint8_t> out;
        for (uint16_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
            const TFieldDefinition& f = cursor->FieldDefinition(pos);
            out.insert(out.end(), record + f.Offset, record + f.Offset + 1 + f.DataSize);
        }
        return out;
    }

    static constexpr uint32_t Rows = 25;
    std::unique_ptr<TDataCursor> cursor;
    size_t recordSize = 0, markSize = 0;
    std::vector<uint8_t> records, marks;
};

TEST_F(TBlockTest, ReadsFromBothEndsAndCloseTheGap) {
    int32_t n = 10;
    EXPECT_EQ(cursor->ReadFirstRecordBlock(n, records.data(), marks.data()), 0);
    ASSERT_EQ(n, 10);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(CheckAt(i), 1000 + i);
    n = 10;
    EXPECT_EQ(cursor->ReadNextRecordBlock(n, records.data(), marks.data()), 0);
    EXPECT_EQ(CheckAt(0), 1010);
    // Asking for 10 with 5 left: 5, the end, and the sixth slot zeroed.
    n = 10;
    EXPECT_EQ(cursor->ReadNextRecordBlock(n, records.data(), marks.data()), QUARRY_EOF);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(CheckAt(4), 1024);
    EXPECT_TRUE(std::all_of(Slot(records, recordSize, 5), Slot(records, recordSize, 6), [](uint8_t b) { return b == 0; }));
    // From the end backwards: slots in ascending order.
    n = 10;
    EXPECT_EQ(cursor->ReadLastRecordBlock(n, records.data(), marks.data()), 0);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(CheckAt(0), 1015);
    EXPECT_EQ(CheckAt(9), 1024);
    // 4 records before the position: they go to slots 1 to 4.
    ASSERT_TRUE(cursor->SetToRecordNumber(5));
    n = 10;
    EXPECT_EQ(cursor->ReadPriorRecordBlock(n, records.data(), marks.data()), QUARRY_BOF);
    ASSERT_EQ(n, 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(CheckAt(i), 1000 + i);
    // From a record number, and from a bookmark with the position kept.
    n = 3;
    EXPECT_EQ(cursor->ReadAbsoluteRecordBlock(7, n, records.data(), marks.data()), 0);
    EXPECT_EQ(CheckAt(0), 1006);
    std::vector<uint8_t> mark(Slot(marks, markSize, 1), Slot(marks, markSize, 2));
    cursor->SetToEnd();
    n = 2;
    // The block begins with the record after the bookmark.
    EXPECT_EQ(cursor->ReadBookmarkRecordBlock(1, mark.data(), true, n, records.data(), marks.data()), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(CheckAt(0), 1008);
    EXPECT_EQ(CheckAt(1), 1009);
    std::vector<uint8_t> now(markSize);
    cursor->GetBookmark(now.data());
    EXPECT_EQ(cursor->CompareBookmarks(now.data(), mark.data()), 0) << "back on the bookmark";
}

TEST_F(TBlockTest, WritesReportEachRecordInItsSlot) {
    // Add: one record; a duplicate key fails in its slot without raising.
    std::vector<uint8_t> r(recordSize), mark(markSize);
    TRegisterRow row = MakeRegisterRow(100);
    row.CheckNo = 5000;
    FillRegisterRecord(*cursor, r.data(), row);
    std::vector<uint8_t> params = Params(r.data());
    int32_t added = -1;
    cursor->InitRecord(r.data());
    cursor->AddRecordBlock(added, params.data(), r.data(), mark.data());
    EXPECT_EQ(added, 1);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(ReadRegisterRecord(*cursor, r.data()).CheckNo, 5000);
    cursor->InitRecord(r.data());
    cursor->AddRecordBlock(added, params.data(), r.data(), mark.data());
    EXPECT_EQ(added, 0);
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(CodeOf(r.data()), QUARRY_KEYVIOL);
    EXPECT_EQ(cursor->TotalRecordCount(), int32_t(Rows) + 1);

    // Update through a bookmark.
    int32_t n = 3;
    cursor->ReadFirstRecordBlock(n, records.data(), marks.data());
    std::vector<uint8_t> first(records.begin(), records.begin() + long(recordSize));
    const int32_t newCheck = 7777;
    cursor->PutField(rfCheckNo, first.data(), reinterpret_cast<const uint8_t*>(&newCheck));
    params = Params(first.data());
    std::vector<uint8_t> firstMark(marks.begin(), marks.begin() + long(markSize));
    // The record buffer is the record as the client read it (its hash is checked).
    int32_t updated = -1;
    r = first;
    cursor->UpdateRecordBlock(updated, params.data(), r.data(), firstMark.data());
    EXPECT_EQ(updated, 1) << CodeOf(r.data());
    EXPECT_EQ(ReadRegisterRecord(*cursor, r.data()).CheckNo, 7777);

    // Delete three by bookmark, one of them already gone.
    n = 3;
    cursor->ReadFirstRecordBlock(n, records.data(), marks.data());
    ASSERT_EQ(n, 3);
    std::vector<uint8_t> gone(Slot(records, recordSize, 1), Slot(records, recordSize, 2));
    ASSERT_TRUE(cursor->SetToBookmark(Slot(marks, markSize, 1)));
    cursor->DeleteRecord(gone.data(), true);
    int32_t deleted = -1;
    cursor->DeleteRecordBlock(3, deleted, records.data(), marks.data());
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(Slot(records, recordSize, 1)[0], 1);
    EXPECT_EQ(CodeOf(Slot(records, recordSize, 1)), QUARRY_KEYORRECDELETED);
    EXPECT_EQ(cursor->TotalRecordCount(), int32_t(Rows) + 1 - 3);
    // A refresh finds the deleted ones gone.
    n = 3;
    cursor->RefreshRecordBlock(n, records.data(), marks.data());
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Slot(records, recordSize, i)[0], 1) << i;
    n = 2;
    cursor->ReadFirstRecordBlock(n, records.data(), marks.data());
    cursor->RefreshRecordBlock(n, records.data(), marks.data());
    EXPECT_EQ(records[0], 0);
    EXPECT_EQ(CheckAt(0), 1004);
}

}  // namespace
}  // namespace quarry::cursortest

// Record writes that fail outside a transaction, at every write of their
// flush and without any I/O failure: the table as the cursor sees it, every
// index including the full-text words, and every BLOB are as they were, also
// after the next good write and after the table is opened again.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cursor/tests/BlobFixture.h"
#include "platform/os/FaultFileSystem.h"

namespace quarry::cursortest {
namespace {

class TRecordFaultTest : public TBlobTest {
protected:
    struct TShape {
        std::vector<int32_t> Keys;
        std::map<int32_t, std::string> Memos;  // by code
        bool operator==(const TShape&) const = default;
        friend void PrintTo(const TShape& shape, std::ostream* out) {
            *out << "keys";
            for (int32_t k : shape.Keys) *out << ' ' << k;
            for (const auto& [code, memo] : shape.Memos) *out << "; " << code << ": \"" << memo << '"';
        }
    };

    // Record count, keys of every index and the full-text index, and each
    // record's memo, read through the cursor.
    static TShape ShapeOf(TDataCursor& cursor) {
        TShape shape;
        shape.Keys.push_back(cursor.TotalRecordCount());
        const uint8_t saved = cursor.IndexPos();
        for (uint8_t pos : {uint8_t(0), uint8_t(1), FullTextIndexPos}) {
            cursor.SetIndexPos(pos);
            shape.Keys.push_back(cursor.VerifyIndexTree().Keys);
        }
        cursor.SetIndexPos(0);
        std::vector<uint8_t> image(size_t(cursor.RecordSize()), 0);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(image.data()) == 0) {
            int32_t code = 0;
            std::memcpy(&code, image.data() + cursor.FieldDefinition(fCode).Offset + 1, 4);
            shape.Memos[code] = ReadFrom(cursor, image.data(), fMemo);
        }
        cursor.SetIndexPos(saved);
        return shape;
    }

    std::unique_ptr<TDataCursor> MakeFilled() {
        auto cursor = MakeBlobTable("Faults", false);
        for (int32_t code = 1; code <= 3; ++code) {
            TRecordBuilder record(*cursor);
            record.Set(fCode, code).SetText(fPayee, "alpha beta");
            StoreNew(*cursor, record, {{fMemo, "gamma delta " + std::to_string(code)}});
        }
        return cursor;
    }

    // Positions on the record with that code (physical order).
    static std::vector<uint8_t> Find(TDataCursor& cursor, int32_t code) {
        std::vector<uint8_t> image(size_t(cursor.RecordSize()), 0);
        cursor.SetIndexPos(0);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(image.data()) == 0) {
            int32_t got = 0;
            std::memcpy(&got, image.data() + cursor.FieldDefinition(fCode).Offset + 1, 4);
            if (got == code) return image;
        }
        ADD_FAILURE() << "no record " << code;
        return image;
    }
};

// Each write fails at its first, second, ... write until it goes through;
// every failure leaves the table exactly as before.
TEST_F(TRecordFaultTest, AFailedWriteLeavesRecordsIndexesWordsAndBlobsAsTheyWere) {
    os::TFaultFileSystemScope fs;
    auto cursor = MakeFilled();
    TShape before = ShapeOf(*cursor);
    ASSERT_EQ(before.Keys, (std::vector<int32_t>{3, 3, 3, 15}));  // five words a record
    enum { opAppend, opModify, opDelete };
    for (int op : {opAppend, opModify, opDelete}) {
        bool done = false;
        for (int nth = 1; nth <= 40 && !done; ++nth) {
            SCOPED_TRACE("operation " + std::to_string(op) + ", failing write " + std::to_string(nth));
            uint16_t error = 0;
            std::vector<uint8_t> image;
            if (op == opAppend) {
                TRecordBuilder record(*cursor);
                record.Set(fCode, int32_t(9)).SetText(fPayee, "omega zeta");
                image.assign(record.Data(), record.Data() + cursor->RecordSize());
                int32_t size = 0;
                cursor->OpenBlob(fMemo, image.data(), 2, false, false, size);
                cursor->PutBlob(fMemo, image.data(), 0, "kappa lambda", 12, false);
                fs->FailNth(os::TFaultOp::Write, nth);
                error = ErrorOf([&] { cursor->AppendRecord(image.data(), {.SetRecordHash = true}); });
                fs->FailNth(os::TFaultOp::Write, 0);
                cursor->FreeAllBlobs(true, false);
            } else if (op == opModify) {
                image = Find(*cursor, 2);
                ASSERT_EQ(cursor->GetCurrentRecord(image.data(), true), 0);
                const std::string payee = "epsilon";
                std::memset(image.data() + cursor->FieldDefinition(fPayee).Offset + 1, 0, payee.size() + 1);
                std::memcpy(image.data() + cursor->FieldDefinition(fPayee).Offset + 1, payee.data(), payee.size());
                fs->FailNth(os::TFaultOp::Write, nth);
                error = ErrorOf([&] { cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true}); });
                fs->FailNth(os::TFaultOp::Write, 0);
                if (error != 0) cursor->CancelRecord();
            } else {
                image = Find(*cursor, 3);
                fs->FailNth(os::TFaultOp::Write, nth);
                error = ErrorOf([&] { cursor->DeleteRecord(image.data(), true); });
                fs->FailNth(os::TFaultOp::Write, 0);
            }
            if (error == 0) {
                done = true;
                break;
            }
            EXPECT_EQ(error, QUARRY_WRITEERR);
            EXPECT_EQ(ShapeOf(*cursor), before);
        }
        ASSERT_TRUE(done);
        const TShape after = ShapeOf(*cursor);
        EXPECT_NE(after, before);
        before = after;
    }
    EXPECT_EQ(before.Keys, (std::vector<int32_t>{3, 3, 3, 13}));
    EXPECT_EQ(before.Memos, (std::map<int32_t, std::string>{
                                {1, "gamma delta 1"}, {2, "gamma delta 2"}, {9, "kappa lambda"}}));
    cursor.reset();
    cursor = NewCursor("Faults", false);
    cursor->OpenCursor();
    EXPECT_EQ(ShapeOf(*cursor), before);
}

// A modify that fails in the BLOB write itself (two dirty BLOB buffers of
// different records) adds no word to the full-text index.
TEST_F(TRecordFaultTest, AModifyFailingOnItsBlobsAddsNoWord) {
    auto cursor = MakeFilled();
    const TShape before = ShapeOf(*cursor);
    std::vector<uint8_t> other = Find(*cursor, 1);
    int32_t size = 0;
    cursor->OpenBlob(fMemo, other.data(), 2, false, false, size);
    cursor->PutBlob(fMemo, other.data(), 0, "stray", 5, false);
    std::vector<uint8_t> image = Find(*cursor, 2);
    ASSERT_EQ(cursor->GetCurrentRecord(image.data(), true), 0);
    cursor->OpenBlob(fMemo, image.data(), 2, false, false, size);
    cursor->PutBlob(fMemo, image.data(), 0, "fresh words", 11, false);
    const std::string payee = "epsilon";
    std::memcpy(image.data() + cursor->FieldDefinition(fPayee).Offset + 1, payee.data(), payee.size() + 1);
    const uint16_t error =
        ErrorOf([&] { cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true}); });
    cursor->CancelRecord();
    cursor->FreeAllBlobs(true, false);
    if (error == 0) GTEST_SKIP() << "the modify went through";
    EXPECT_EQ(ShapeOf(*cursor), before);
    TRecordBuilder record(*cursor);
    record.Set(fCode, int32_t(7)).SetText(fPayee, "next");
    StoreNew(*cursor, record, {{fMemo, "fine"}});
    cursor.reset();
    cursor = NewCursor("Faults", false);
    cursor->OpenCursor();
    TShape expected = before;
    expected.Keys = {4, 4, 4, 17};
    expected.Memos[7] = "fine";
    EXPECT_EQ(ShapeOf(*cursor), expected);
}

// Keys 10, 20, ... of one integer index, walked by the cursors of one session.
class TDeletedKeyTest : public TCursorTest {
protected:
    void MakeKeys(int32_t count) {
        auto maker = MakeTable("Keys", {Field(1, "K", ftInteger)}, {}, 4096, Index("", {1}, true));
        for (int32_t i = 1; i <= count; ++i) {
            TRecordBuilder record(*maker);
            record.Set(1, i * 10);
            maker->AppendRecord(record.Data(), {.SetRecordHash = true});
        }
    }
    std::unique_ptr<TDataCursor> Open() {
        auto cursor = NewCursor("Keys", false);
        cursor->OpenCursor();
        cursor->SetIndexPos(0);
        return cursor;
    }
    static int32_t KeyOf(TDataCursor& cursor, const std::vector<uint8_t>& image) {
        int32_t k = 0;
        std::memcpy(&k, image.data() + cursor.FieldDefinition(1).Offset + 1, 4);
        return k;
    }
    static bool GoTo(TDataCursor& cursor, int32_t k) {
        TRecordBuilder record(cursor);
        record.Set(1, k);
        std::vector<uint8_t> key(MaxKeyBufferSize, 0);
        cursor.GetKeyValues(record.Data(), key.data());
        return cursor.SetToBookmark(key.data());
    }
    static int32_t Step(TDataCursor& cursor, bool forward) {
        std::vector<uint8_t> image(size_t(cursor.RecordSize()), 0);
        const uint16_t error = forward ? cursor.GetNextRecord(image.data()) : cursor.GetPriorRecord(image.data());
        return error != 0 ? -int32_t(error) : KeyOf(cursor, image);
    }
};

// Another cursor's delete of the key a cursor stands on leaves that cursor in
// the crack: next gives the following key, prior the one before.
TEST_F(TDeletedKeyTest, AStepFromADeletedKeyGoesToItsNeighbour) {
    MakeKeys(5);
    auto a = Open();
    auto b = Open();
    struct TCase {
        int32_t Key;
        bool Forward;
        int32_t Expected;
    };
    for (const TCase& c : {TCase{20, true, 30}, TCase{40, true, 50}, TCase{30, false, 10}}) {
        SCOPED_TRACE("delete " + std::to_string(c.Key));
        ASSERT_TRUE(GoTo(*a, c.Key));
        ASSERT_TRUE(GoTo(*b, c.Key));
        std::vector<uint8_t> image(size_t(a->RecordSize()), 0);
        ASSERT_EQ(a->GetCurrentRecord(image.data()), 0);
        a->DeleteRecord(image.data(), true);
        EXPECT_EQ(Step(*b, c.Forward), c.Expected);
    }
    // Left: 10 and 50. A bookmark of a gone key is not found and stands on
    // the next key, which is the current record there.
    EXPECT_FALSE(GoTo(*b, 30));
    std::vector<uint8_t> image(size_t(b->RecordSize()), 0);
    ASSERT_EQ(b->GetCurrentRecord(image.data()), 0);
    EXPECT_EQ(KeyOf(*b, image), 50);
    EXPECT_EQ(Step(*b, true), -int32_t(QUARRY_EOF));
}

// A walk that deletes every other record visits every record.
TEST_F(TDeletedKeyTest, AWalkDeletingEveryOtherRecordVisitsThemAll) {
    MakeKeys(60);
    auto cursor = Open();
    std::vector<uint8_t> image(size_t(cursor->RecordSize()), 0);
    std::vector<int32_t> visited;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(image.data()) == 0) {
        visited.push_back(KeyOf(*cursor, image));
        if (visited.size() % 2 == 1) cursor->DeleteRecord(image.data(), true);
    }
    ASSERT_EQ(visited.size(), 60u);
    for (int32_t i = 0; i < 60; ++i) EXPECT_EQ(visited[size_t(i)], (i + 1) * 10);
    EXPECT_EQ(cursor->TotalRecordCount(), 30);
    std::vector<int32_t> left;
    cursor->SetToEnd();
    while (cursor->GetPriorRecord(image.data()) == 0) left.push_back(KeyOf(*cursor, image));
    ASSERT_EQ(left.size(), 30u);
    EXPECT_EQ(left.front(), 600);
    EXPECT_EQ(left.back(), 20);
}

// After MoveBy the record reached is the current one, also for an edit.
TEST_F(TDeletedKeyTest, MoveByMakesTheRecordReachedCurrent) {
    MakeKeys(5);
    auto cursor = Open();
    std::vector<uint8_t> image(size_t(cursor->RecordSize()), 0);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(image.data()), 0);
    for (const auto& [n, expected] : std::vector<std::pair<int32_t, int32_t>>{{2, 30}, {-1, 20}, {3, 50}}) {
        cursor->MoveBy(n);
        ASSERT_EQ(cursor->GetCurrentRecord(image.data()), 0);
        EXPECT_EQ(KeyOf(*cursor, image), expected);
    }
    EXPECT_EQ(ErrorOf([&] { cursor->GetCurrentRecord(image.data(), true); }), 0);
    cursor->CancelRecord();
}

}  // namespace
}  // namespace quarry::cursortest

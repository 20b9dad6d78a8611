// A second cursor taking over the first one's record (SetToDataCursor) and a
// clone of the current record: both must give the record the first cursor
// stands on, whatever index either cursor uses, also when the table changed
// in between and the cursors re-synchronise at their next read.
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

class TCursorHandOverTest : public TCursorTest {
protected:
    static constexpr uint32_t Rows = 40;

    void SetUp() override {
        MakeTable("Register", RegisterFields(), RegisterIndexes(), 1024, RegisterPrimary())->CloseCursor();
        source = Shared();
        std::vector<uint8_t> buffer(size_t(source->RecordSize()));
        for (uint32_t i = 1; i <= Rows; ++i) {
            FillRegisterRecord(*source, buffer.data(), MakeRegisterRow(i));
            source->AppendRecord(buffer.data(), {.RefreshFilter = true, .SetRecordHash = true});
        }
    }
    std::unique_ptr<TDataCursor> Shared() {
        auto cursor = NewCursor("Register", false);
        cursor->OpenCursor();
        return cursor;
    }
    static void Order(TDataCursor& cursor, const std::string& index) {
        if (index.empty())
            cursor.SetIndexPos(PhysicalIndexPos);
        else
            cursor.SetIndexName(index == "primary" ? "" : index);
    }
    // The ID of the record after the one with the given ID, in the cursor's order.
    static int32_t IdAfter(TDataCursor& cursor, int32_t id) {
        std::vector<uint8_t> buffer(size_t(cursor.RecordSize()));
        cursor.SetToBegin();
        bool seen = false;
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            int32_t now = 0;
            ReadRegisterRecord(cursor, buffer.data(), &now);
            if (seen) return now;
            seen = now == id;
        }
        return 0;
    }
    std::unique_ptr<TDataCursor> source;
};

struct THandOverCase {
    const char* SourceIndex;  // "" physical order
    const char* TargetIndex;
    int32_t Steps;            // records read forward on the source
    bool TableChangesFirst;   // a third cursor appends before the hand-over is read
};

const THandOverCase HandOverCases[] = {
    {"ByDate", "ByPayee", 3, false},  {"ByPayee", "ByAmount", 17, false}, {"primary", "ByDate", 1, false},
    {"", "ByPayee", 9, false},        {"ByAmount", "", 12, false},        {"ByDate", "ByDate", 40, false},
    {"ByDate", "ByPayee", 5, true},   {"", "ByAmount", 20, true},
};

TEST_F(TCursorHandOverTest, SecondCursorAndCloneGiveTheSourcesRecord) {
    for (const THandOverCase& c : HandOverCases) {
        SCOPED_TRACE(std::string(c.SourceIndex) + " -> " + c.TargetIndex + " after " + std::to_string(c.Steps));
        Order(*source, c.SourceIndex);
        auto other = Shared();
        Order(*other, c.TargetIndex);
        std::vector<uint8_t> wanted(size_t(source->RecordSize()));
        source->SetToBegin();
        for (int32_t i = 0; i < c.Steps; ++i) ASSERT_EQ(source->GetNextRecord(wanted.data()), 0);
        int32_t wantedId = 0;
        const TRegisterRow wantedRow = ReadRegisterRecord(*source, wanted.data(), &wantedId);

        other->SetToDataCursor(*source);
        if (c.TableChangesFirst) {
            auto writer = Shared();
            std::vector<uint8_t> extra(size_t(writer->RecordSize()));
            FillRegisterRecord(*writer, extra.data(), MakeRegisterRow(1000));
            writer->AppendRecord(extra.data(), {.RefreshFilter = true, .SetRecordHash = true});
        }
        std::vector<uint8_t> seen(wanted.size(), 0);
        ASSERT_EQ(other->GetCurrentRecord(seen.data(), false), 0);
        int32_t seenId = 0;
        EXPECT_TRUE(ReadRegisterRecord(*other, seen.data(), &seenId) == wantedRow);
        EXPECT_EQ(seenId, wantedId);

        std::vector<uint8_t> clone(wanted.size(), 0xEE);
        ASSERT_EQ(source->CloneCurrentRecord(clone.data()), 0);
        int32_t cloneId = -1;
        bool blank = false;
        source->GetField(rfID, clone.data(), reinterpret_cast<uint8_t*>(&cloneId), blank);
        EXPECT_TRUE(blank) << "the auto-increment ID is left for the append to number";
        EXPECT_TRUE(ReadRegisterRecord(*source, clone.data()) == wantedRow);

        // The second cursor stands on the record in its own order.
        std::vector<uint8_t> next(wanted.size(), 0);
        const uint16_t nextResult = other->GetNextRecord(next.data());
        int32_t nextId = 0;
        if (nextResult == 0) ReadRegisterRecord(*other, next.data(), &nextId);
        auto walker = Shared();
        Order(*walker, c.TargetIndex);
        EXPECT_EQ(nextId, IdAfter(*walker, wantedId));
    }
}

TEST_F(TCursorHandOverTest, ARecordGoneFromTheTableIsNotFound) {
    for (const char* index : {"ByPayee", ""}) {
        SCOPED_TRACE(index);
        source->SetIndexName("ByDate");
        source->SetToBegin();
        std::vector<uint8_t> record(size_t(source->RecordSize()));
        ASSERT_EQ(source->GetNextRecord(record.data()), 0);
        auto other = Shared();
        Order(*other, index);
        // Deleted through a third cursor: the source's image still holds it.
        auto writer = Shared();
        writer->SetToDataCursor(*source);
        ASSERT_EQ(writer->GetCurrentRecord(record.data(), true), 0);
        writer->DeleteRecord(record.data(), true);
        EXPECT_EQ(ErrorOf([&] { other->SetToDataCursor(*source); }), QUARRY_RECNOTFOUND);
    }
}

}  // namespace
}  // namespace quarry::cursortest

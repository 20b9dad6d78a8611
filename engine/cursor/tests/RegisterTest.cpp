// A register of 100,000 transactions written through the cursor, then read
// back through every index and in physical order, forward and backward, by
// counts, by bookmarks and through a second cursor; and the same table seen
// again after it was closed and opened.
#include <algorithm>
#include <map>
#include <tuple>

#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

// Load starts on an empty table and numbers rows from 0, so this is both the row count and the
// highest ID: row 0 gets ID 1 and row 99,999 gets ID 100,000.
constexpr int32_t RegisterRows = 100000;

// Folds case byte by byte for comparing payees. The cast to unsigned char is needed because
// toupper is undefined for a negative char, which a byte above 127 can be.
std::string Upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Fixture for tests on a register whose contents can be computed. Load builds row i from the
// number i alone, so a test can rebuild the expected row for a loaded ID as MakeRegisterRow(ID -
// 1) without keeping a copy. The two walks return the same list of pairs, one through single reads
// and the other through blocks, so a test can take either for an index and compare their results
// directly.
class TRegisterTest : public TCursorTest {
protected:
    TRegisterTest() : TCursorTest(64 << 20) {}
    void Load(TDataCursor& cursor, int32_t rows) {
        std::vector<uint8_t> buffer(size_t(cursor.RecordSize()));
        // The order of this loop fixes the IDs and the physical places that the tests count on;
        // loading in another order would break their ID = i + 1 checks.
        for (int32_t i = 0; i < rows; ++i) {
            FillRegisterRecord(cursor, buffer.data(), MakeRegisterRow(uint32_t(i)));
            cursor.AppendRecord(buffer.data(), {.SetRecordHash = true});
        }
    }

    // Every record in the cursor's order: (ID, row).
    std::vector<std::pair<int32_t, TRegisterRow>> WalkForward(TDataCursor& cursor) {
        std::vector<std::pair<int32_t, TRegisterRow>> out;
        std::vector<uint8_t> buffer(size_t(cursor.RecordSize()));
        // The position is before the first record, not on it, so the first GetNextRecord gives the
        // first record and none is skipped.
        cursor.SetToBegin();
        // A result other than 0 ends the walk, whether it is the end of the table or an error.
        // Callers therefore compare the size of the list with the expected row count.
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            int32_t id = 0;
            TRegisterRow row = ReadRegisterRecord(cursor, buffer.data(), &id);
            out.emplace_back(id, std::move(row));
        }
        return out;
    }

    // The same through blocks of records (one read bracket per block).
    std::vector<std::pair<int32_t, TRegisterRow>> WalkInBlocks(TDataCursor& cursor, int32_t blockSize) {
        std::vector<std::pair<int32_t, TRegisterRow>> out;
        std::vector<uint8_t> records(size_t(cursor.RecordSize()) * size_t(blockSize));
        std::vector<uint8_t> marks(size_t(cursor.BookmarkSize()) * size_t(blockSize));
        // The count goes both ways: in goes the room in the buffers, out comes the number of
        // records read. The buffers are sized for blockSize records, so a larger count must not be
        // passed.
        int32_t count = blockSize;
        uint16_t result = cursor.ReadFirstRecordBlock(count, records.data(), marks.data());
        // The records of a block are taken before its result is looked at, because the last block
        // can be short and carry the end result together with records. With 100,000 rows and
        // blocks of 777, 128 full blocks give 99,456 rows and 544 remain for the last.
        for (;;) {
            for (int32_t i = 0; i < count; ++i) {
                int32_t id = 0;
                TRegisterRow row = ReadRegisterRecord(cursor, records.data() + size_t(i) * size_t(cursor.RecordSize()), &id);
                out.emplace_back(id, std::move(row));
            }
            if (result != 0) break;
            // The previous call overwrote the count with what it delivered, so the full block size
            // is set again.
            count = blockSize;
            result = cursor.ReadNextRecordBlock(count, records.data(), marks.data());
        }
        // The loop stops on whatever is not 0; this check tells the regular end from a failed
        // read.
        EXPECT_EQ(result, QUARRY_EOF);
        return out;
    }
};

TEST_F(TRegisterTest, HundredThousandRowsReadBackThroughEveryOrder) {
    auto cursor = MakeTable("Register", RegisterFields(), RegisterIndexes(), 4096, RegisterPrimary());
    Load(*cursor, RegisterRows);
    ASSERT_EQ(cursor->TotalRecordCount(), RegisterRows);
    ASSERT_EQ(cursor->LastAutoIncID(), RegisterRows);
    // The cursor is closed and a new one opened, so that what follows reads the table as it was
    // left by the close and not through the cursor that wrote it.
    cursor->CloseCursor();
    cursor = NewCursor("Register", false);
    cursor->OpenCursor();

    // Physical order is the order of the appends, IDs 1..n.
    cursor->SetIndexPos(PhysicalIndexPos);
    auto physical = WalkForward(*cursor);
    ASSERT_EQ(physical.size(), size_t(RegisterRows));
    for (int32_t i = 0; i < RegisterRows; ++i) {
        ASSERT_EQ(physical[size_t(i)].first, i + 1);
        // The fatal form stops at the first wrong row, whose number is printed, instead of
        // reporting up to 100,000 failures.
        ASSERT_TRUE(physical[size_t(i)].second == MakeRegisterRow(uint32_t(i))) << i;
    }

    // Each index: every record once, in key order.
    for (uint8_t pos = 0; pos <= 3; ++pos) {
        cursor->SetIndexPos(pos);
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, RegisterRows) << int(pos);
        // The date index is walked record by record and the other three in blocks of 500, so both
        // ways of reading are held to the same order checks.
        auto rows = pos == 1 ? WalkForward(*cursor) : WalkInBlocks(*cursor, 500);
        ASSERT_EQ(rows.size(), size_t(RegisterRows)) << int(pos);
        std::vector<int32_t> ids;
        for (size_t k = 0; k < rows.size(); ++k) {
            ids.push_back(rows[k].first);
            if (k == 0) continue;
            const TRegisterRow& a = rows[k - 1].second;
            const TRegisterRow& b = rows[k].second;
            switch (pos) {
                case 0:
                    // IDs are unique, so the order must be strict here; the other indexes allow
                    // equal neighbours.
                    ASSERT_LT(rows[k - 1].first, rows[k].first);
                    break;
                case 1:
                    // The tuples compare the day first and the check number only within the same
                    // day.
                    ASSERT_LE(std::tie(a.Day, a.CheckNo), std::tie(b.Day, b.CheckNo));
                    break;
                case 2:
                    // The index ignores case, so the payees are folded before the comparison;
                    // comparing the raw text would put lower-case letters after upper-case ones.
                    ASSERT_LE(Upper(a.Payee), Upper(b.Payee)) << a.Payee << " " << b.Payee;
                    break;
                case 3:
                    // The amount index runs downward, hence the reversed comparison.
                    ASSERT_GE(a.Amount, b.Amount);
                    break;
            }
        }
        // Sorted, the IDs must start at 1, end at 100,000 and hold no equal neighbours. With
        // exactly 100,000 entries that leaves room for neither a gap nor a record seen twice.
        std::sort(ids.begin(), ids.end());
        ASSERT_EQ(ids.front(), 1);
        ASSERT_EQ(ids.back(), RegisterRows);
        ASSERT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    }

    // Backward through the date index is the forward walk reversed.
    cursor->SetIndexName("ByDate");
    auto forward = WalkInBlocks(*cursor, 777);
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
    cursor->SetToEnd();
    // Starts one past the last element and is lowered before use, so the first record read
    // backward is compared with the last one of the forward walk.
    size_t k = forward.size();
    while (cursor->GetPriorRecord(buffer.data()) == 0) {
        int32_t id = 0;
        ReadRegisterRecord(*cursor, buffer.data(), &id);
        // The index is unsigned; without this check one record too many would wrap it around and
        // read outside the list.
        ASSERT_GT(k, 0u);
        ASSERT_EQ(id, forward[--k].first);
    }
    // Reaching 0 shows that the backward walk was not shorter than the forward one.
    EXPECT_EQ(k, 0u);
    EXPECT_TRUE(cursor->Bof());
}

// Gives each test a freshly loaded table of 3,000 rows, with the cursor that wrote it still open.
// The cursor and the record buffer are shared by the test body and IdOfCurrent, so the helper
// changes what the test sees in the buffer.
class TSmallRegisterTest : public TRegisterTest {
protected:
    void SetUp() override {
        cursor = MakeTable("Register", RegisterFields(), RegisterIndexes(), 1024, RegisterPrimary());
        Load(*cursor, Rows);
        buffer.assign(size_t(cursor->RecordSize()), 0);
    }
    // Reads the current record into the shared buffer and returns its ID. Whatever the buffer held
    // before is lost, and some tests go on to use the record left there.
    int32_t IdOfCurrent() {
        // A non-fatal check, since the fatal form can't be used in a function that returns a
        // value.
        EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
        int32_t id = 0;
        ReadRegisterRecord(*cursor, buffer.data(), &id);
        return id;
    }
    static constexpr int32_t Rows = 3000;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> buffer;
};

TEST_F(TSmallRegisterTest, EndsAndCountsBehaveAtBothEnds) {
    for (uint8_t pos : {uint8_t(0), uint8_t(2), PhysicalIndexPos}) {
        cursor->SetIndexPos(pos);
        cursor->SetToBegin();
        EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), QUARRY_BOF) << int(pos);
        EXPECT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        const int32_t first = IdOfCurrent();
        // Past the last record the cursor stays on it with EOF set; the next
        // step back gives the last record again.
        cursor->SetToEnd();
        EXPECT_EQ(cursor->GetNextRecord(buffer.data()), QUARRY_EOF);
        // The buffer still held the first record before the failed read, so the zeros show that
        // the read at the end cleared it.
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
        const int32_t last = IdOfCurrent();
        EXPECT_EQ(cursor->GetNextRecord(buffer.data()), QUARRY_EOF);
        EXPECT_TRUE(cursor->Eof() && !cursor->Bof());
        EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(IdOfCurrent(), last);
        // By counts: from the first record, 999 on is the 1000th.
        cursor->SetToBegin();
        // A null buffer moves the cursor to the first record without copying it out.
        cursor->GetNextRecord(nullptr);
        EXPECT_EQ(IdOfCurrent(), first);
        cursor->MoveBy(999);
        cursor->RefreshCurrentRecord(0);
        const int32_t thousandth = IdOfCurrent();
        // Rows were appended in ID order, so the 1000th record has ID 1000 by ID and by physical
        // place. By payee it depends on the names, and only the way back to the first record is
        // checked.
        if (pos == 0 || pos == PhysicalIndexPos) {
            EXPECT_EQ(thousandth, 1000);
        }
        if (pos == 0) {
            EXPECT_EQ(cursor->RecordNumber(), 1000);
        }
        cursor->MoveBy(-999);
        cursor->RefreshCurrentRecord(0);
        EXPECT_EQ(IdOfCurrent(), first);
        // Moves 6,000 in a table of 3,000, so the move must stop at the end and set Eof; the same
        // count backward must stop at the beginning.
        cursor->MoveBy(Rows * 2);
        EXPECT_TRUE(cursor->Eof());
        cursor->RefreshCurrentRecord(0);
        cursor->Eof();
        cursor->MoveBy(-Rows * 2);
        EXPECT_TRUE(cursor->Bof());
    }
}

TEST_F(TSmallRegisterTest, BookmarksComeBackAndAGoneKeyLeadsToTheNext) {
    for (uint8_t pos : {uint8_t(1), PhysicalIndexPos}) {
        cursor->SetIndexPos(pos);
        std::vector<std::vector<uint8_t>> marks;
        std::vector<int32_t> ids;
        cursor->SetToBegin();
        for (int32_t n = 0; n < 50; ++n) {
            // The first move goes from before the table onto record 1, later ones go 37 on. Mark n
            // is thus record 1 + 37n, and the last, 1 + 49 * 37 = 1814, lies well inside the
            // table.
            cursor->MoveBy(n == 0 ? 1 : 37);
            cursor->RefreshCurrentRecord(0);
            // The size is asked for after the index is set, because it depends on the order in
            // use: the key size for an index, 4 bytes for physical order.
            std::vector<uint8_t> mark(cursor->BookmarkSize());
            cursor->GetBookmark(mark.data());
            marks.push_back(mark);
            ids.push_back(IdOfCurrent());
        }
        EXPECT_EQ(cursor->BookmarkSize(), pos == PhysicalIndexPos ? 4 : cursor->KeySize());
        for (size_t i = 0; i < marks.size(); ++i) {
            // Moves away first, so that a bookmark call that did nothing could not pass by leaving
            // the cursor where it was.
            cursor->SetToEnd();
            ASSERT_TRUE(cursor->SetToBookmark(marks[i].data())) << i;
            EXPECT_EQ(IdOfCurrent(), ids[i]);
            if (i > 0) {
                EXPECT_LT(cursor->CompareBookmarks(marks[i - 1].data(), marks[i].data()), 0);
            }
        }
        // Delete the record of mark 10: its bookmark no longer leads to it.
        ASSERT_TRUE(cursor->SetToBookmark(marks[10].data()));
        cursor->GetCurrentRecord(buffer.data());
        cursor->DeleteRecord(buffer.data(), true);
        cursor->SetToBegin();
        EXPECT_FALSE(cursor->SetToBookmark(marks[10].data()));
        // ... and leaves the cursor on the record after it.
        ASSERT_FALSE(cursor->Bof() || cursor->Eof());
        cursor->RefreshCurrentRecord(0);
        std::vector<uint8_t> now(cursor->BookmarkSize());
        cursor->GetBookmark(now.data());
        // The new place must lie after the deleted record but no further than mark 11, which is 37
        // records on from mark 10.
        EXPECT_GT(cursor->CompareBookmarks(now.data(), marks[10].data()), 0);
        EXPECT_LE(cursor->CompareBookmarks(now.data(), marks[11].data()), 0);
        EXPECT_TRUE(cursor->SetToBookmark(marks[10].data(), true));
    }
    // A physical bookmark beyond the last used slot goes to the last record.
    cursor->SetIndexPos(PhysicalIndexPos);
    // Slot 3500 in a table of 3,000. In physical order a bookmark is the record number as a 4-byte
    // integer, so the variable's own bytes serve as one.
    const int32_t far = Rows + 500;
    ASSERT_TRUE(cursor->SetToBookmark(reinterpret_cast<const uint8_t*>(&far), true));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), Rows);
}

// The files as another reader sees them: the table's own header checks on a
// fresh open, and the independent decoder of the table files.
TEST_F(TSmallRegisterTest, FilesPassTheHeaderChecksAndTheIndependentDecoder) {
    // Some deletes and a reuse of their slots first.
    cursor->SetIndexPos(PhysicalIndexPos);
    // The order matters: 700 is freed last, and the append below is expected to land there.
    for (int32_t number : {7, 70, 700}) {
        ASSERT_TRUE(cursor->SetToBookmark(reinterpret_cast<const uint8_t*>(&number)));
        cursor->GetCurrentRecord(buffer.data());
        cursor->DeleteRecord(buffer.data(), true);
    }
    FillRegisterRecord(*cursor, buffer.data(), MakeRegisterRow(Rows));
    cursor->AppendRecord(buffer.data(), {.RefreshFilter = true, .SetRecordHash = true});
    EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), 700) << "the last freed slot is reused first";
    cursor.reset();
    cursor = NewCursor("Register", false);
    ASSERT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), 0);
    // Three deletes and one append: 3000 - 3 + 1 = 2998.
    EXPECT_EQ(cursor->TotalRecordCount(), Rows - 2);
    cursor->CloseCursor();
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    auto result = testsupport::RunCommand("python3 " + std::string(PROJECT_ROOT_DIR) +
                                          "/engine/core/tests/decode_table.py " + dir.File("register"));
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 2000);
    const std::string& out = result.output;
    EXPECT_NE(out.find(" records=" + std::to_string(Rows - 2) + " "), std::string::npos);
    size_t active = 0, free = 0;
    for (size_t at = out.find("record n="); at != std::string::npos; at = out.find("record n=", at + 1)) {
        // Skips the 7 characters of "record ", finds the blank after the number and compares the 8
        // characters behind it. In "record n=1235 status=0" that is the status, however many
        // digits the number has.
        if (out.compare(out.find(' ', at + 7) + 1, 8, "status=0") == 0) ++active;
        if (out.compare(out.find(' ', at + 7) + 1, 8, "status=1") == 0) ++free;
    }
    EXPECT_EQ(active, size_t(Rows - 2));
    // Slots 7 and 70; slot 700 was taken again by the append.
    EXPECT_EQ(free, 2u);
    // Row 1234 (slot 1235) as the decoder reads it.
    const TRegisterRow row = MakeRegisterRow(1234);
    const size_t at = out.find("record n=1235 status=0 id=1235 ");
    ASSERT_NE(at, std::string::npos);
    // Cuts out the one line, so a field value found below can't come from another record.
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("CheckNo=" + std::to_string(row.CheckNo)), std::string::npos) << line;
    EXPECT_NE(line.find("Payee='" + row.Payee + "'"), std::string::npos) << line;
    EXPECT_NE(line.find("Date=" + std::to_string(row.Day)), std::string::npos) << line;
}

TEST_F(TSmallRegisterTest, ClonesAndSecondCursors) {
    cursor->SetIndexName("ByPayee");
    cursor->SetToBegin();
    cursor->MoveBy(100);
    cursor->RefreshCurrentRecord(0);
    // Also leaves the original record in the shared buffer, where the comparison with the clone
    // needs it.
    const int32_t id = IdOfCurrent();
    std::vector<uint8_t> clone(buffer.size());
    ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), 0);
    bool blank = false;
    int32_t cloneId = 0;
    cursor->GetField(rfID, clone.data(), reinterpret_cast<uint8_t*>(&cloneId), blank);
    EXPECT_TRUE(blank) << "an auto-increment field is numbered anew";
    // The rows compare equal although the clone has no ID yet, because the ID is read separately
    // from the row.
    EXPECT_TRUE(ReadRegisterRecord(*cursor, clone.data()) == ReadRegisterRecord(*cursor, buffer.data()));
    cursor->AppendRecord(clone.data(), {.RefreshFilter = true, .SetRecordHash = true});
    int32_t newId = 0;
    EXPECT_EQ(IdOfCurrent(), Rows + 1) << "the cursor stands on the new record";
    cursor->GetField(rfID, buffer.data(), reinterpret_cast<uint8_t*>(&newId), blank);
    EXPECT_EQ(newId, Rows + 1);

    // A second cursor takes over the position on another index.
    auto other = NewCursor("Register", false);
    cursor.reset();
    cursor = NewCursor("Register", false);
    cursor->OpenCursor();
    cursor->SetIndexName("ByAmount");
    cursor->SetToBegin();
    cursor->MoveBy(10);
    cursor->RefreshCurrentRecord(0);
    const int32_t wanted = IdOfCurrent();
    other->OpenCursor();
    other->SetIndexName("ByDate");
    // The two cursors stand in different orders, by date and by amount, so a position count would
    // lead to another record; the ID shows that the record itself was carried over.
    other->SetToDataCursor(*cursor);
    std::vector<uint8_t> seen(buffer.size());
    ASSERT_EQ(other->GetCurrentRecord(seen.data()), 0);
    int32_t seenId = 0;
    ReadRegisterRecord(*other, seen.data(), &seenId);
    EXPECT_EQ(seenId, wanted);
    (void)id;
}

}  // namespace
}  // namespace quarry::cursortest

// The combined bitmap kept up to date for a cursor's own writes while a
// second cursor on the same table appends, changes and deletes between them:
// the bits and the count stay those of a whole combine, and the records the
// cursor walks are those a cursor opened afresh with the same order, range
// and filters walks.
#include <functional>

#include "engine/cursor/tests/FilterFixture.h"

namespace quarry::cursortest {
namespace {

// Lets two cursors write to one table at random and checks the filter state of the first, ours,
// after each of its turns. A round gives the other cursor zero to three writes and ours one, saves
// our bitmap, count and walk, and only then recombines to get the values to compare with. Prepare
// sets up our cursor and a fresh one alike, so their walks can be compared too. Because every
// round ends in a whole combine, a mismatch points to the writes of that round.
class TFilterUpkeepSharedTest : public TCursorTest {};

struct TSharedCase {
    const char* Name;
    uint8_t IndexPos;
    bool Range;
    std::vector<const char*> Active;
};

void Prepare(TDataCursor& cursor, const TSharedCase& c) {
    cursor.SetIndexPos(c.IndexPos);
    if (c.Range) {
        // Only A is filled in, so a case with Range has to name an index ranged by A; both such
        // cases use index 0. The index is set first because the range belongs to the current
        // order.
        TRecordBuilder low(cursor), high(cursor);
        low.Set<int32_t>(fA, 0);
        high.Set<int32_t>(fA, 8);
        cursor.SetRange(false, low.Data(), 1, high.Data(), 1);
    }
    for (const char* text : c.Active) {
        int32_t handle = 0;
        cursor.AddFilter(nullptr, text, nullptr, true, nullptr, false, false, false, false, handle);
        cursor.ActivateFilter(handle);
    }
}

// Keeps the record numbers in the order visited, so comparing two walks checks their order as well
// as their members. The cursor's position is lost.
std::vector<int32_t> Walk(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(size_t(cursor.RecordSize()));
    std::vector<int32_t> ids;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) ids.push_back(cursor.PhysicalRecordNumber());
    return ids;
}

TEST_F(TFilterUpkeepSharedTest, WritesOfAnotherCursorBetweenOursLeaveTheBitsOfAWholeCombine) {
    const TSharedCase cases[] = {
        {"physical, one filter", PhysicalIndexPos, false, {"A > 6"}},
        {"physical, no filter", PhysicalIndexPos, false, {}},
        {"index with range", 0, true, {}},
        {"index with range and a filter", 0, true, {"S >= 'b'"}},
        {"other index, filter", 3, false, {"B < 4"}},
    };
    uint32_t seed = 31;
    for (const TSharedCase& c : cases) {
        const std::string table = std::string("shared") + std::to_string(seed);
        MakeTable(table, FilterTableFields(), FilterTableIndexes(), 1024).reset();
        auto ours = NewCursor(table, false);
        auto other = NewCursor(table, false);
        ours->OpenCursor();
        other->OpenCursor();
        TFilterRows rows(seed++);
        std::mt19937& random = rows.Random();
        for (int i = 0; i < 80; ++i) {
            TRecordBuilder row(*other);
            rows.Fill(row);
            other->AppendRecord(row.Data(), {});
        }
        Prepare(*ours, c);
        std::vector<uint8_t> buffer(size_t(ours->RecordSize()));
        // Reads k + 1 records unless the view ends first: k = 2 stops on the third. A shorter view
        // still counts as found, and an empty one gives false. Leaving at zero keeps the unsigned
        // k from wrapping.
        auto someRecord = [&](TDataCursor& cursor) {
            cursor.SetToBegin();
            bool found = false;
            for (unsigned k = random() % 30; cursor.GetNextRecord(buffer.data()) == 0; --k) {
                found = true;
                if (k == 0) break;
            }
            return found;
        };
        // Declared ahead of its body because change calls it by reference; it must be assigned
        // before change first runs.
        std::function<void(TDataCursor&)> changeOnce;
        auto change = [&](TDataCursor& cursor) {
            try {
                changeOnce(cursor);
            } catch (const std::exception& e) {
                // A record the cursor read may since have been changed by
                // the other one: the write is refused, nothing else.
                if (std::string(e.what()).find("8708") == std::string::npos) throw;
            }
        };
        changeOnce = [&](TDataCursor& cursor) {
            // Draws 0 and 1 append, 2 and 3 delete, 4 and 5 modify. When the cursor's view is
            // empty, the last four write nothing.
            const unsigned what = random() % 6;
            if (what < 2) {
                TRecordBuilder row(cursor);
                rows.Fill(row);
                cursor.AppendRecord(row.Data(), {.RefreshFilter = true});
            } else if (someRecord(cursor)) {
                if (what < 4) {
                    cursor.DeleteRecord(buffer.data(), true);
                } else {
                    cursor.GetCurrentRecord(buffer.data(), true);
                    TRecordBuilder row(cursor);
                    rows.Fill(row);
                    for (uint16_t pos = fA; pos <= fE; ++pos) {
                        const TFieldDefinition& f = cursor.FieldDefinition(pos);
                        std::memcpy(buffer.data() + f.Offset, row.Data() + f.Offset, f.DataSize + 1u);
                    }
                    cursor.ModifyRecord(buffer.data(), {.UnlockIt = true, .RefreshFilter = true});
                }
            }
        };
        for (int step = 0; step < 200; ++step) {
            for (unsigned k = random() % 4; k > 0; --k) change(*other);
            change(*ours);
            // Saved before the walk and the combine, as both work on the same cursor and the
            // combine rebuilds this bitmap.
            const std::set<int32_t> kept = BitmapRows(ours->FilterBitmap());
            const int32_t count = ours->FilterRecordCount();
            const std::vector<int32_t> walked = Walk(*ours);
            ours->CombineFilterBitmaps();
            ASSERT_EQ(kept, BitmapRows(ours->FilterBitmap())) << c.Name << ", step " << step;
            ASSERT_EQ(count, ours->FilterRecordCount()) << c.Name << ", step " << step;
            auto fresh = NewCursor(table, false);
            fresh->OpenCursor();
            Prepare(*fresh, c);
            ASSERT_EQ(Walk(*fresh), walked) << c.Name << ", step " << step;
        }
    }
}

}  // namespace
}  // namespace quarry::cursortest

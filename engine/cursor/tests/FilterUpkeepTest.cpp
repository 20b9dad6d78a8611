// The combined bitmap after the cursor's own writes is kept up to date for the
// records written only; it must hold the same bits and count as combining
// every filter's bitmap afresh, over random tables, orders, ranges, filters
// and random appends, changes, deletes and walks between them.
#include "engine/cursor/tests/FilterFixture.h"

namespace quarry::cursortest {
namespace {

// Runs random writes and walks on one cursor per case and compares its filter state with a combine
// made on the spot. The table is filled before the order, range and filters are set, so the steps
// start from a state built over existing rows. Each step does one thing, saves the rows, bit count
// and record count, then recombines and compares. That combine is also the starting point of the
// next step, so a failure belongs to the step named in its message.
class TFilterUpkeepTest : public TCursorTest {};

struct TUpkeepCase {
    const char* Name;
    uint8_t IndexPos;  // PhysicalIndexPos or an index of FilterTableIndexes
    bool Range;
    std::vector<const char*> Active;
    std::vector<const char*> Inactive;
};

TEST_F(TFilterUpkeepTest, OwnWritesLeaveTheBitsOfAWholeCombine) {
    const TUpkeepCase cases[] = {
        {"physical, no filter", PhysicalIndexPos, false, {}, {}},
        {"physical, one filter", PhysicalIndexPos, false, {"A > 6"}, {}},
        {"physical, two filters and an idle one", PhysicalIndexPos, false, {"A > 6", "S >= 'b'"}, {"E = 1"}},
        {"index, one filter", 0, false, {"B < 4"}, {}},
        {"index with range", 0, true, {}, {}},
        {"index with range and filters", 2, true, {"A <> 4", "C IS NOT NULL"}, {}},
        {"index, idle filter only", 1, false, {}, {"A = 3"}},
    };
    // Goes up by one per case, giving each case its own table name (upkeep7, upkeep8 and so on)
    // and its own rows.
    uint32_t seed = 7;
    for (const TUpkeepCase& c : cases) {
        auto cursor = MakeTable(std::string("upkeep") + std::to_string(seed), FilterTableFields(),
                                FilterTableIndexes(), 1024);
        TFilterRows rows(seed++);
        std::mt19937& random = rows.Random();
        for (int i = 0; i < 120; ++i) {
            TRecordBuilder row(*cursor);
            rows.Fill(row);
            cursor->AppendRecord(row.Data(), {});
        }
        cursor->SetIndexPos(c.IndexPos);
        if (c.Range) {
            TRecordBuilder low(*cursor), high(*cursor);
            // The bounds must fill the field the chosen index is ranged by: S from "a" to "b" for
            // index 2, A from 0 to 8 for the other ranged case.
            if (c.IndexPos == 2) {
                low.SetText(fS, "a");
                high.SetText(fS, "b");
            } else {
                low.Set<int32_t>(fA, 0);
                high.Set<int32_t>(fA, 8);
            }
            cursor->SetRange(false, low.Data(), 1, high.Data(), 1);
        }
        for (const char* text : c.Active) {
            int32_t handle = 0;
            cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, false, false, false, handle);
            cursor->ActivateFilter(handle);
        }
        // Added but not activated: such a filter must leave the combined bits alone.
        for (const char* text : c.Inactive) {
            int32_t handle = 0;
            cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, false, false, false, handle);
        }
        std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
        for (int step = 0; step < 300; ++step) {
            // Out of ten draws, 0 to 3 append, 4 and 5 delete, 6 and 7 modify, and 8 and 9 only
            // walk.
            const unsigned what = random() % 10;
            if (what < 4) {
                TRecordBuilder row(*cursor);
                rows.Fill(row);
                cursor->AppendRecord(row.Data(), {.RefreshFilter = true});
            } else if (what < 8) {
                // A record of the view, some steps in.
                cursor->SetToBegin();
                bool found = false;
                for (unsigned k = random() % 30; cursor->GetNextRecord(buffer.data()) == 0; --k) {
                    found = true;
                    if (k == 0) break;
                }
                // An empty view offers nothing to delete or modify, so the step ends without a
                // comparison.
                if (!found) continue;
                if (what < 6) {
                    cursor->DeleteRecord(buffer.data(), true);
                } else {
                    cursor->GetCurrentRecord(buffer.data(), true);
                    TRecordBuilder row(*cursor);
                    rows.Fill(row);
                    // Takes over the flag byte and the data of each field from fA to fE; the other
                    // bytes of the record stay as they were read.
                    for (uint16_t pos = fA; pos <= fE; ++pos) {
                        const TFieldDefinition& f = cursor->FieldDefinition(pos);
                        std::memcpy(buffer.data() + f.Offset, row.Data() + f.Offset, f.DataSize + 1u);
                    }
                    cursor->ModifyRecord(buffer.data(), {.UnlockIt = true, .RefreshFilter = true});
                }
            } else {
                // A walk verifies records against the filters on the way.
                cursor->SetToEnd();
                // Testing k first means a draw of 0 reads no record, and the loop also stops where
                // the view begins.
                for (unsigned k = random() % 50; k > 0 && cursor->GetPriorRecord(buffer.data()) == 0; --k) {
                }
            }
            // BitmapRows copies the rows out, which is needed because the combine below rebuilds
            // the bitmap they come from.
            const std::set<int32_t> kept = BitmapRows(cursor->FilterBitmap());
            const int32_t bits = cursor->FilterBitmap().BitCount();
            const int32_t count = cursor->FilterRecordCount();
            cursor->CombineFilterBitmaps();
            // The counts are compared apart from the rows, so a count that drifts while the bits
            // stay right fails as well.
            ASSERT_EQ(bits, cursor->FilterBitmap().BitCount()) << c.Name << ", step " << step;
            ASSERT_EQ(kept, BitmapRows(cursor->FilterBitmap())) << c.Name << ", step " << step;
            ASSERT_EQ(count, cursor->FilterRecordCount()) << c.Name << ", step " << step;
        }
    }
}

}  // namespace
}  // namespace quarry::cursortest

// A grid link's window over the buffer ring: the scroll distances it is told,
// and the scroll events it does not get during block reads.
#include <gtest/gtest.h>

#include "platform/db/tests/DataSetFixture.h"

using namespace db;
using namespace dbtest;

namespace {

TEST(LinkWindow, ScrollDistancesAndWindowPosition) {
    TVectorDataSet ds;
    DefineAndFill(ds, 10);
    TDataSource src;
    src.SetDataSet(&ds);
    std::string log;
    RecordingLink grid(&log);
    grid.SetBufferCount(3);
    grid.SetDataSource(&src);
    log.clear();
    struct Step {
        int move;             // MoveBy distance
        const char* event;    // the link's hook
        int activeRecord;     // in the window
        int id;               // the current row
    };
    const Step steps[] = {
        {1, "L.DataSetScrolled(0)", 1, 2},   // inside the window
        {1, "L.DataSetScrolled(0)", 2, 3},
        {1, "L.DataSetScrolled(1)", 2, 4},   // the window moves one row
        {3, "L.DataSetScrolled(3)", 2, 7},
        {-1, "L.DataSetScrolled(0)", 1, 6},
        {-2, "L.DataSetScrolled(-1)", 0, 4},
    };
    for (const Step& s : steps) {
        log.clear();
        ds.MoveBy(s.move);
        EXPECT_EQ(log, std::string("L.CheckBrowseMode,") + s.event) << s.move << " to " << s.id;
        EXPECT_EQ(grid.ActiveRecord(), s.activeRecord) << s.id;
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), s.id);
        EXPECT_EQ(grid.RecordCount(), 3);
    }
    // Reading the rows of the window by moving the link's active record.
    std::string rows;
    const int saved = grid.ActiveRecord();
    for (int i = 0; i < grid.RecordCount(); ++i) {
        grid.SetActiveRecord(i);
        rows += ds.FieldByName("ID")->AsString() + " ";
    }
    grid.SetActiveRecord(saved);
    EXPECT_EQ(rows, "4 5 6 ");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
}

TEST(LinkWindow, BlockReadsHoldScrollEventsBack) {
    TVectorDataSet ds;
    DefineAndFill(ds, 5);
    TDataSource src;
    src.SetDataSet(&ds);
    std::string log;
    RecordingLink grid(&log);
    grid.SetDataSource(&src);
    log.clear();
    ds.SetBlockReadSizeValue(10);
    EXPECT_EQ(ds.State(), dsBlockRead);
    EXPECT_EQ(log, "L.CheckBrowseMode") << "pending edits are settled first";
    log.clear();
    while (!ds.Eof()) ds.Next();
    EXPECT_EQ(log, "") << "no scroll events while reading in blocks";
    ds.SetBlockReadSizeValue(0);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(log, "L.DataSetChanged");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
}

// A dataset class reads and locks the row to edit at its cursor: the
// framework seats the cursor on the active row first, wherever the window's
// reads left it.
class TCursorAtEdit : public TVectorDataSet {
public:
    int RowAtEdit = -2;

protected:
    void InternalEdit() override {
        RowAtEdit = CursorRow();
        TVectorDataSet::InternalEdit();
    }
};

TEST(LinkWindow, EditSeatsTheCursorOnTheActiveRow) {
    TCursorAtEdit ds;
    DefineAndFill(ds, 10);
    TDataSource src;
    src.SetDataSet(&ds);
    std::string log;
    RecordingLink grid(&log);
    grid.SetBufferCount(4);
    grid.SetDataSource(&src);
    for (const int move : {0, 1, 2, 5, -3}) {
        ds.MoveBy(move);
        const int id = ds.FieldByName("ID")->AsInteger();
        ds.Edit();
        EXPECT_EQ(ds.RowAtEdit, id - 1) << "row " << id;
        ds.Cancel();
    }
}

// Counts the records the framework asks the dataset class for.
class TCountedReads : public TVectorDataSet {
public:
    int Reads = 0;

protected:
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
        ++Reads;
        return TVectorDataSet::GetRecord(buffer, mode, doCheck);
    }
};

// A walk that edits and posts every row with the controls disabled reads each
// row about once, not the whole window per post; the window the grid sees
// once the controls are enabled again is whole and holds the posted values,
// also when the walk stops inside the table.
TEST(LinkWindow, PostsWithControlsDisabledDoNotReadTheWindowAgain) {
    for (const int stopAt : {0, 25}) {
        TCountedReads ds;
        DefineAndFill(ds, 50);
        TDataSource src;
        src.SetDataSet(&ds);
        std::string log;
        RecordingLink grid(&log);
        grid.SetBufferCount(10);
        grid.SetDataSource(&src);
        ds.DisableControls();
        ds.Reads = 0;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            const int id = ds.FieldByName("ID")->AsInteger();
            ds.Edit();
            ds.FieldByName("Name")->SetAsString("x" + std::to_string(id));
            ds.Post();
            if (id == stopAt) break;
        }
        EXPECT_LE(ds.Reads, 3 * 50 / (stopAt ? 2 : 1)) << stopAt;
        log.clear();
        ds.EnableControls();
        EXPECT_NE(log.find("L.DataSetChanged"), std::string::npos) << log;
        EXPECT_EQ(grid.RecordCount(), 10) << stopAt;
        const int current = ds.FieldByName("ID")->AsInteger();
        EXPECT_EQ(current, stopAt ? stopAt : 50);
        std::string rows, want;
        const int saved = grid.ActiveRecord();
        for (int i = 0; i < grid.RecordCount(); ++i) {
            grid.SetActiveRecord(i);
            rows += ds.FieldByName("Name")->AsString() + " ";
        }
        grid.SetActiveRecord(saved);
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), current);
        const int first = current - saved;
        for (int id = first; id < first + 10; ++id) want += (id <= (stopAt ? stopAt : 50) ? "x" : "r") + std::to_string(id) + " ";
        EXPECT_EQ(rows, want) << stopAt;
    }
}

}  // namespace

// Posts made with the controls disabled, followed by other work before the
// controls are enabled again: the window the grid then sees is whole and
// holds the posted values, in whatever state the dataset was left.
#include <gtest/gtest.h>

#include <functional>

#include "platform/db/tests/DataSetFixture.h"

using namespace db;
using namespace dbtest;

namespace {

// Fifty rows in a ten-row grid; rows 1 to 25 edited and posted one by one with
// the controls disabled, the dataset left on row 25 and the controls still off.
struct TPostedWithControlsDisabled {
    TVectorDataSet DataSet;
    TDataSource Source;
    std::string Log;
    RecordingLink Grid{&Log};

    TPostedWithControlsDisabled() {
        DefineAndFill(DataSet, 50);
        Source.SetDataSet(&DataSet);
        Grid.SetBufferCount(10);
        Grid.SetDataSource(&Source);
        DataSet.DisableControls();
        for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
            const int id = DataSet.FieldByName("ID")->AsInteger();
            DataSet.Edit();
            DataSet.FieldByName("Name")->SetAsString("x" + std::to_string(id));
            DataSet.Post();
            if (id == 25) break;
        }
    }
};

TEST(DisabledPostWindow, TheWindowIsWholeWhateverFollowsThePosts) {
    struct TCase {
        const char* Name;
        std::function<void(TVectorDataSet&)> After;  // after the posts, controls still disabled
        int Rows;                                    // rows of the table at the end
    };
    const TCase cases[] = {
        {"left in browse", [](TVectorDataSet&) {}, 50},
        {"left in edit", [](TVectorDataSet& ds) { ds.Edit(); }, 50},
        {"edit cancelled", [](TVectorDataSet& ds) { ds.Edit(); ds.Cancel(); }, 50},
        {"a row deleted", [](TVectorDataSet& ds) { ds.Delete(); }, 49},
        {"moved back", [](TVectorDataSet& ds) { ds.MoveBy(-3); }, 50},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPostedWithControlsDisabled posted;
        TVectorDataSet& ds = posted.DataSet;
        RecordingLink& grid = posted.Grid;
        c.After(ds);
        ds.EnableControls();
        EXPECT_EQ(grid.RecordCount(), 10);
        const int current = ds.FieldByName("ID")->AsInteger();
        const int saved = grid.ActiveRecord();
        std::vector<int> ids;
        for (int i = 0; i < grid.RecordCount(); ++i) {
            grid.SetActiveRecord(i);
            ids.push_back(ds.FieldByName("ID")->AsInteger());
            const std::string name = ds.FieldByName("Name")->AsString();
            EXPECT_EQ(name.substr(1), std::to_string(ids.back())) << name;
        }
        grid.SetActiveRecord(saved);
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), current);
        ASSERT_FALSE(ids.empty());
        for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
        EXPECT_EQ(ids[size_t(saved)], current);
        if (ds.State() == dsEdit) {
            // The edit goes on and posts to the row it began on.
            ds.FieldByName("Name")->SetAsString("y" + std::to_string(current));
            ds.Post();
            int edited = 0;
            for (ds.First(); !ds.Eof(); ds.Next())
                if (ds.FieldByName("Name")->AsString()[0] == 'y') edited = ds.FieldByName("ID")->AsInteger();
            EXPECT_EQ(edited, current);
        }
        EXPECT_EQ(ds.RecordCount(), c.Rows);
    }
}

// An insert begun after such posts, before the controls are enabled again: the
// grid sees a whole window with the new row in place, and the row posts there.
TEST(DisabledPostWindow, AnInsertAfterThePostsShowsAWholeWindow) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "posted");
        TPostedWithControlsDisabled posted;
        TVectorDataSet& ds = posted.DataSet;
        RecordingLink& grid = posted.Grid;
        ds.Insert();
        ds.FieldByName("ID")->SetAsInteger(1000);
        ds.FieldByName("Name")->SetAsString("new");
        ds.EnableControls();
        ASSERT_EQ(grid.RecordCount(), 10);
        const int saved = grid.ActiveRecord();
        std::vector<int> ids;
        for (int i = 0; i < grid.RecordCount(); ++i) {
            grid.SetActiveRecord(i);
            ids.push_back(ds.FieldByName("ID")->AsInteger());
        }
        grid.SetActiveRecord(saved);
        EXPECT_EQ(ids[size_t(saved)], 1000);
        // The rows around the new one are the table's, in order: the new row
        // stands before row 25, where the insert began.
        for (int i = 0; i < grid.RecordCount(); ++i)
            if (i != saved) { EXPECT_EQ(ids[size_t(i)], 25 + i - saved - (i > saved ? 1 : 0)) << i; }
        if (cancel) ds.Cancel();
        else ds.Post();
        EXPECT_EQ(ds.RecordCount(), cancel ? 50 : 51);
        std::string names;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            const int id = ds.FieldByName("ID")->AsInteger();
            if ((id >= 24 && id <= 26) || id == 1000) names += ds.FieldByName("Name")->AsString() + " ";
        }
        EXPECT_EQ(names, cancel ? "x24 x25 r26 " : "x24 new x25 r26 ");
    }
}

}  // namespace

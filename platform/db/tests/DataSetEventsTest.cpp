// The order of a dataset's events and of its data links' hooks per operation,
// and the editing rules around them.
#include <gtest/gtest.h>

#include "platform/db/tests/DataSetFixture.h"

using namespace db;
using namespace dbtest;

namespace {

// Checks a small in-memory dataset against the editing rules and against the order in which it
// raises its events. The fixture lets the dataset's events and the link's hooks write into one
// string, so a single comparison shows how the two interleave. Take returns that string and
// empties it, so an expectation covers just what happened since the previous Take. The tests
// outside the fixture build their own datasets and look at states, row contents, error texts,
// bookmarks and fields of a closed dataset.
class EventOrder : public ::testing::Test {
protected:
    void SetUp() override {
        // Filling comes before RecordEvents, so the opening and the added rows raise nothing into
        // the log. Tests start in browse mode on row 1 of 3.
        DefineAndFill(ds, 3);
        source.SetDataSet(&ds);
        link.SetDataSource(&source);
        RecordEvents(ds, log);
        // Attaching the link can already have written hooks, and the first Take of a test must not
        // see them.
        log.clear();
    }
    std::string Take() {
        std::string s = log;
        log.clear();
        return s;
    }
    TVectorDataSet ds;
    TDataSource source;
    std::string log;
    // Declared last, so it is destroyed first, while the log it points to and the source it is
    // attached to still exist.
    RecordingLink link{&log};
};

TEST_F(EventOrder, OpenAndClose) {
    ds.Close();
    EXPECT_EQ(Take(), "BeforeClose,L.ActiveChanged,AfterClose");
    ds.Open();
    // The link hears of the opening before AfterOpen runs. AfterScroll follows because there is a
    // first row to stand on; the empty dataset in the next test gets none.
    EXPECT_EQ(Take(), "BeforeOpen,L.ActiveChanged,AfterOpen,AfterScroll");
    ds.Open();  // nothing when active
    EXPECT_EQ(Take(), "");
}

TEST_F(EventOrder, OpenOfAnEmptyDatasetHasNoScroll) {
    TVectorDataSet empty;
    std::string events;
    empty.FieldDefs().Add("ID", ftInteger);
    RecordEvents(empty, events);
    empty.Open();
    EXPECT_EQ(events, "BeforeOpen,AfterOpen");
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.Eof());
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(EventOrder, InsertSetPost) {
    // Standing on row 2 makes the insert position visible later: the new row must land between 1
    // and 2.
    ds.Next();
    Take();
    ds.Insert();
    // The browse-mode check comes first, so a pending edit is settled before BeforeInsert.
    // OnNewRecord runs after the link has learned of the editing state but before DataSetChanged,
    // so defaults set there are in place when the link is told to reread.
    EXPECT_EQ(Take(),
              "L.CheckBrowseMode,BeforeInsert,BeforeScroll,L.EditingChanged,OnNewRecord,L.DataSetChanged,"
              "AfterInsert,AfterScroll");
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_FALSE(ds.Modified());
    ds.FieldByName("ID")->SetAsInteger(10);
    EXPECT_EQ(Take(), "L.RecordChanged(ID)");
    EXPECT_TRUE(ds.Modified());
    ds.Post();
    // UpdateData reaches the link before BeforePost. There are no scroll events, since the posted
    // row is still the current one.
    EXPECT_EQ(Take(), "L.UpdateData,L.CheckBrowseMode,BeforePost,L.EditingChanged,L.DataSetChanged,AfterPost");
    EXPECT_EQ(ds.State(), dsBrowse);
    // The posted row stays current and stands before the row that was current.
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 10);
    // Ids walks to the end of the dataset, so the check of the current row has to come before it.
    EXPECT_EQ(Ids(ds), "1 10 2 3");
}

TEST_F(EventOrder, EditCancel) {
    ds.Edit();
    EXPECT_EQ(Take(), "L.CheckBrowseMode,BeforeEdit,L.EditingChanged,L.RecordChanged(),AfterEdit");
    ds.FieldByName("Name")->SetAsString("changed");
    Take();
    ds.Cancel();
    EXPECT_EQ(Take(), "L.CheckBrowseMode,BeforeCancel,L.EditingChanged,L.DataSetChanged,AfterCancel");
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "r1");
    ds.Cancel();  // nothing in browse mode
    EXPECT_EQ(Take(), "");
}

TEST_F(EventOrder, Delete) {
    ds.Delete();
    // The cursor is not moved by the caller, yet the scroll pair is raised, because row 2 takes
    // the place of the deleted row 1.
    EXPECT_EQ(Take(), "L.CheckBrowseMode,BeforeDelete,BeforeScroll,L.DataSetChanged,AfterDelete,AfterScroll");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    EXPECT_FALSE(ds.Eof());
}

TEST_F(EventOrder, FirstNextAndNextAtTheEnd) {
    ds.Next();
    // A step by one row tells the link the distance, while the jump by First below reports a
    // general DataSetChanged instead.
    EXPECT_EQ(Take(), "L.CheckBrowseMode,BeforeScroll,L.DataSetScrolled(1),AfterScroll");
    ds.First();
    EXPECT_EQ(Take(), "L.CheckBrowseMode,BeforeScroll,L.DataSetChanged,AfterScroll");
    EXPECT_TRUE(ds.Bof());
    ds.Last();
    Take();
    EXPECT_TRUE(ds.Eof());
    ds.Next();  // stays, no after-scroll
    // BeforeScroll is raised before the dataset finds that no row follows. A handler therefore
    // cannot count on an AfterScroll for each BeforeScroll.
    EXPECT_EQ(Take(), "L.CheckBrowseMode,BeforeScroll");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
}

TEST_F(EventOrder, InsertCancelReturnsToTheFormerRecord) {
    ds.Next();
    ds.Insert();
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(EventOrder, ExceptionInOnNewRecordDropsTheNewRecord) {
    ds.Next();
    // The exception leaves Insert when the dataset is already in its insert state. It must reach
    // the caller and also undo that state, with row 2 current again.
    ds.OnNewRecord = [](TDataSet*) { throw rtl::Exception("no"); };
    EXPECT_THROW(ds.Insert(), rtl::Exception);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST(CheckBrowseMode, PostsAProgramChangeAndCancelsWhatOnlyOnNewRecordSet) {
    TVectorDataSet ds;
    DefineAndFill(ds, 2);
    ds.OnNewRecord = [](TDataSet* d) { d->FieldByName("Name")->SetAsString("default"); };

    // A record touched by nothing but OnNewRecord does not count as modified, so the check drops
    // it and the count stays at 2.
    ds.Insert();
    ds.CheckBrowseMode();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecordCount(), 2) << "only OnNewRecord filled it: cancelled";

    ds.Insert();
    // One assignment from outside OnNewRecord is enough to have the record posted, and the default
    // name is posted along with it.
    ds.FieldByName("ID")->SetAsInteger(7);
    ds.CheckBrowseMode();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "default");

    // Moving is a browse-mode check too.
    ds.Edit();
    ds.FieldByName("Name")->SetAsString("moved");
    ds.Next();
    // Next has posted the edit and left row 7, so the value is looked up by key instead of being
    // read from the current record.
    EXPECT_EQ(ds.Lookup("ID", int32_t(7), "Name").AsString(), "moved");
}

TEST(CheckBrowseMode, EditOnAnEmptyDatasetInserts) {
    TVectorDataSet ds;
    DefineAndFill(ds, 0);
    // There is no record to edit, so Edit goes over to insert mode, and the Post below adds a row.
    ds.Edit();
    EXPECT_EQ(ds.State(), dsInsert);
    ds.FieldByName("ID")->SetAsInteger(1);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
}

// Deleting some rows of a walk: the walk sees every row once and ends after
// the last one, also when that one is deleted.
TEST(DeleteInWalk, EndsAfterTheLastRow) {
    struct Case {
        int rows;
        std::string kept;
        std::string visited;
    };
    const Case cases[] = {
        {5, "2 4", "1 2 3 4 5"},  // the last row is deleted
        {4, "2 4", "1 2 3 4"},    // the last row is kept
        {1, "", "1"},
        {3, "2", "1 2 3"},
    };
    for (const Case& c : cases) {
        TVectorDataSet ds;
        DefineAndFill(ds, c.rows);
        std::string visited;
        int steps = 0;
        // The step limit turns a walk that never reaches Eof into a failed comparison after 99
        // rounds instead of an endless loop.
        while (!ds.Eof() && ++steps < 100) {
            const int id = ds.FieldByName("ID")->AsInteger();
            visited += (visited.empty() ? "" : " ") + std::to_string(id);
            // Delete already brings the following row under the cursor, so a Next after it would
            // skip one. With 4 rows: 1 is deleted, 2 is passed, 3 is deleted, 4 is passed, and Eof
            // ends the walk.
            if (id % 2 == 1) ds.Delete();
            else ds.Next();
        }
        EXPECT_EQ(visited, c.visited) << c.rows;
        EXPECT_EQ(Ids(ds), c.kept) << c.rows;
    }
}

TEST(DeleteInWalk, DeletingTheLastRowLeavesTheNewLastOneCurrent) {
    TVectorDataSet ds;
    DefineAndFill(ds, 3);
    ds.Last();
    ds.Delete();
    // Eof stays set although a record is current: row 2 has become the last one. Prior then
    // reaches row 1, which shows that the cursor really stood on 2.
    EXPECT_TRUE(ds.Eof());
    EXPECT_FALSE(ds.IsEmpty());
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
}

TEST(Editing, ErrorTexts) {
    TVectorDataSet ds;
    DefineAndFill(ds, 0);
    // Returns the error text, or "no error" when nothing was thrown, so a missing exception shows
    // up as a text mismatch. Exceptions of other types pass through and fail the test.
    auto message = [](auto f) {
        try {
            f();
        } catch (const EDatabaseError& e) {
            return e.Message();
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { ds.Post(); }), "Dataset is not in edit or insert mode");
    EXPECT_EQ(message([&] { ds.Delete(); }), "Cannot perform this operation on an empty dataset");
    EXPECT_EQ(message([&] { ds.FieldByName("ID")->SetAsInteger(1); }), "Dataset is not in edit or insert mode");
    EXPECT_EQ(message([&] { ds.FieldByName("Nope"); }), "Field 'Nope' not found");
    EXPECT_EQ(message([&] {
                  TIntegerField* f = new TIntegerField(&ds);
                  f->SetFieldName("Late");
                  try {
                      f->SetDataSet(&ds);
                  } catch (...) {
                      // The field could not be attached, so it is deleted here; the rethrow then
                      // lets the helper read the message.
                      delete f;
                      throw;
                  }
              }),
              "Cannot perform this operation on an open dataset");
    ds.ReadOnly = true;
    EXPECT_EQ(message([&] { ds.Insert(); }), "Cannot modify a read-only dataset");
    ds.ReadOnly = false;

    ds.FieldByName("Name")->ReadOnly = true;
    ds.Insert();
    EXPECT_EQ(message([&] { ds.FieldByName("Name")->SetAsString("x"); }), "Field 'Name' cannot be modified");
    ds.FieldByName("Name")->ReadOnly = false;
    ds.FieldByName("Name")->Required = true;
    // With a display label set, the message names the field by the label and not by its field
    // name.
    ds.FieldByName("Name")->SetDisplayLabel("Payee");
    ds.FieldByName("ID")->SetAsInteger(1);
    EXPECT_EQ(message([&] { ds.Post(); }), "Field 'Payee' must have a value");
    // A refused post leaves the record in insert mode, so the missing value can be filled in and
    // Post called again.
    EXPECT_EQ(ds.State(), dsInsert);
    ds.FieldByName("Name")->SetAsString("ok");
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(Editing, PostErrorEventDecides) {
    // A dataset whose post fails once, then succeeds.
    class FailingOnce : public TVectorDataSet {
    public:
        int Failures = 1;

    protected:
        void InternalPost() override {
            // The first call sees 1 and throws; the second sees 0 and stores the row. A retry
            // therefore succeeds without any change to the record.
            if (Failures-- > 0) throw EDatabaseError("locked");
            TVectorDataSet::InternalPost();
        }
    };
    struct Case {
        TDataAction action;
        bool abort;      // EAbort raised
        bool database;   // the EDatabaseError raised
        int rows;
    };
    // Retry stores the row and raises nothing. Abort replaces the error by EAbort, fail lets the
    // original error through, and neither stores a row.
    const Case cases[] = {{daRetry, false, false, 1}, {daAbort, true, false, 0}, {daFail, false, true, 0}};
    for (const Case& c : cases) {
        FailingOnce ds;
        DefineAndFill(ds, 0);
        ds.OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
            EXPECT_EQ(e.Message(), "locked");
            action = c.action;
        };
        ds.Insert();
        ds.FieldByName("ID")->SetAsInteger(1);
        bool aborted = false, failed = false;
        try {
            ds.Post();
        } catch (const rtl::EAbort&) {
            aborted = true;
        } catch (const EDatabaseError&) {
            failed = true;
        }
        EXPECT_EQ(aborted, c.abort);
        EXPECT_EQ(failed, c.database);
        EXPECT_EQ(ds.RowCount(), c.rows);
    }
}

TEST(Bookmarks, SurviveOtherChangesAndCompareInOrder) {
    TVectorDataSet ds;
    DefineAndFill(ds, 4);
    ds.Next();
    ds.Next();
    const TBookmark third = ds.Bookmark();
    ds.First();
    const TBookmark first = ds.Bookmark();
    ds.Delete();
    // Row 3 is now second in order, but its bookmark still finds it: a bookmark follows the row,
    // not the position.
    ds.GotoBookmark(third);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
    EXPECT_FALSE(ds.BookmarkValid(first));
    EXPECT_TRUE(ds.BookmarkValid(third));
    ds.First();
    EXPECT_EQ(ds.CompareBookmarks(ds.Bookmark(), third), -1);
    EXPECT_EQ(ds.CompareBookmarks(TBookmark{}, TBookmark{}), 0);
    // An empty bookmark sorts after a real one, and two empty ones are equal.
    EXPECT_EQ(ds.CompareBookmarks(TBookmark{}, third), 1);
    EXPECT_EQ(ds.RecNo(), 1);
    // Record numbers start at 1 and count the remaining rows 2, 3 and 4, so number 3 is ID 4.
    ds.SetRecNo(3);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
}

TEST(Bookmarks, OneOfAnotherSizeIsRefusedWithoutMoving) {
    TVectorDataSet ds;
    DefineAndFill(ds, 4);
    ds.Next();
    std::string log;
    RecordEvents(ds, log);
    for (const TBookmark& wrong : {TBookmark{1}, TBookmark{1, 0, 0, 0, 0, 0, 0, 0}}) {
        try {
            ds.GotoBookmark(wrong);
            ADD_FAILURE() << "no error for a bookmark of " << wrong.size() << " bytes";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), "Record not found");
        }
    }
    // Not even BeforeScroll was raised, so the size is checked before the move begins.
    EXPECT_EQ(log, "");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
}

TEST(ClosedDataset, PersistentFieldsReadNullAndRefuseWrites) {
    TVectorDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    auto* id = new TIntegerField(&ds);
    id->SetFieldName("ID");
    // Attached while the dataset is closed, which makes the field persistent: Open binds it to the
    // definition of the same name and Close keeps it.
    id->SetDataSet(&ds);
    EXPECT_TRUE(id->IsNull());
    EXPECT_TRUE(id->Value().IsNull());
    EXPECT_EQ(id->AsString(), "");
    EXPECT_EQ(id->AsInteger(), 0);
    EXPECT_EQ(id->AsCurrency(), 0);
    try {
        id->SetAsInteger(1);
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Cannot perform this operation on a closed dataset");
    }
    ds.Open();
    ds.AddRow({int32_t(5)});
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 1) << "persistent fields stay";
    EXPECT_TRUE(id->IsNull());
    ds.Open();
    // The row added before the close is still stored, and the same field object reads it after
    // reopening.
    EXPECT_EQ(id->AsInteger(), 5);
}

TEST(ClosedDataset, FieldByNameWithoutPersistentFieldsRaises) {
    TVectorDataSet ds;
    DefineAndFill(ds, 1);
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 0) << "default fields go at close";
    EXPECT_THROW(ds.FieldByName("ID"), EDatabaseError);
}

TEST(ClosedDataset, PersistentFieldWithoutDefinitionFailsTheOpen) {
    TVectorDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    auto* f = new TStringField(&ds);
    f->SetFieldName("Missing");
    f->SetDataSet(&ds);
    try {
        ds.Open();
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'Missing' not found");
    }
    // The failed open must be rolled back completely, leaving the dataset closed and not half
    // open.
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.State(), dsInactive);
}

}  // namespace

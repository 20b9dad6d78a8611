// The table component: the shared dataset cases, keys, ranges, index choice,
// master/detail and locks.
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "platform/db/testing/DataSetEventCases.h"

namespace quarry::componenttest {
namespace {

using rtl::Variant;

// Fixture of the table tests. The database is a member and the tables are locals of the test
// bodies, so the tables are destroyed first, while the database they use still exists.
class TableTest : public ComponentsTest {
protected:
    // Opens the fixture's folder under the name "Work". Tables find the database by that name, so
    // it has to be set before a test opens one.
    TableTest() {
        database.SetDatabaseName("Work");
        database.SetDirectory(dir.Path());
        database.Open();
    }
    // Creates a new table with ids 1 to rows and names r1, r2 and so on, and returns it open on
    // its first record. The counter gives successive calls different names, rows1 then rows2, so
    // one test can call this more than once.
    std::unique_ptr<TQuarryTable> Rows(int rows) {
        const std::string table = "rows" + std::to_string(++FTables);
        database.Execute("CREATE TABLE " + table + " (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
        for (int i = 1; i <= rows; ++i)
            database.Execute("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'r" + std::to_string(i) +
                             "')");
        auto t = std::make_unique<TQuarryTable>();
        t->SetDatabaseName("Work");
        t->SetTableName(table);
        t->Open();
        t->First();
        return t;
    }
    // Payments of files: (file, day) keyed by id, an index by file and day.
    std::unique_ptr<TQuarryTable> Payments() {
        database.Execute("CREATE TABLE pay (id INTEGER, file INTEGER, day INTEGER, what VARCHAR(10), PRIMARY KEY (id))");
        database.Execute("CREATE INDEX ByFileDay ON pay (file, day)");
        // Columns are id, file, day, deliberately out of index order. Sorted by (file, day) they
        // run (1,2) (1,5) (1,8) (2,1) (2,7) (3,9), which is ids 3 1 6 2 5 4; the expected strings
        // below come from this.
        const int rows[][3] = {{1, 1, 5}, {2, 2, 1}, {3, 1, 2}, {4, 3, 9}, {5, 2, 7}, {6, 1, 8}};
        for (const auto& r : rows)
            database.Execute("INSERT INTO pay VALUES (" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " +
                             std::to_string(r[2]) + ", 'p" + std::to_string(r[0]) + "')");
        auto t = std::make_unique<TQuarryTable>();
        t->SetDatabaseName("Work");
        t->SetTableName("pay");
        // Returned closed, unlike Rows, so that a test can choose an index or a master link before
        // opening.
        return t;
    }
    // Joins one field's values with spaces, in the current order and within the current range. It
    // walks the dataset to its end, so a caller that needs a certain record must position again
    // afterwards.
    static std::string Column(db::TDataSet& ds, const char* name) {
        std::string out;
        ds.First();
        while (!ds.Eof()) {
            out += (out.empty() ? "" : " ") + ds.FieldByName(name)->AsString();
            ds.Next();
        }
        return out;
    }
    TQuarryDatabase database;
    int FTables = 0;
};

TEST_F(TableTest, TheSharedCasesGiveTheFrameworksEvents) {
    db::testing::TDataSetMaker make = [this](int rows) -> std::unique_ptr<db::TDataSet> { return Rows(rows); };
    EXPECT_EQ(db::testing::RunEventCases(make), "");
    EXPECT_EQ(db::testing::RunEditingRules(make), "");
}

TEST_F(TableTest, AnIndexChosenByNameOrFieldsOrdersTheRowsAndServesKeys) {
    auto pay = Payments();
    pay->SetIndexFieldNames("file;day");
    pay->Open();
    // Choosing the index by its fields leaves the index name blank, although ByFileDay is the
    // index that fits.
    EXPECT_EQ(pay->IndexName(), "");
    EXPECT_EQ(Column(*pay, "id"), "3 1 6 2 5 4");
    // Key values are given in the order of the index fields: file 2, day 7 is id 5.
    EXPECT_TRUE(pay->FindKey({Variant(int32_t(2)), Variant(int32_t(7))}));
    EXPECT_EQ(pay->FieldByName("id")->AsInteger(), 5);
    EXPECT_FALSE(pay->FindKey({Variant(int32_t(2)), Variant(int32_t(3))}));
    EXPECT_EQ(pay->FieldByName("id")->AsInteger(), 5) << "a failed find does not move";
    // No row has (2, 3), and the next key in index order is (2, 7), again id 5.
    pay->FindNearest({Variant(int32_t(2)), Variant(int32_t(3))});
    EXPECT_EQ(pay->FieldByName("id")->AsInteger(), 5);
    // From here until Post, field assignments fill the search key and not the record, which is why
    // a field outside the index is refused.
    pay->SetKey();
    pay->FieldByName("file")->SetAsInteger(3);
    EXPECT_EQ(DatabaseErrorOf([&] { pay->FieldByName("what")->SetAsString("x"); }),
              "Field 'what' is not in the current index");
    // Compares file alone, so the unset day plays no part and GotoKey finds file 3 at id 4.
    pay->SetKeyFieldCount(1);
    pay->Post();
    EXPECT_TRUE(pay->GotoKey());
    EXPECT_EQ(pay->FieldByName("id")->AsInteger(), 4);
    // Back to the primary index while open: the cursor starts again at the
    // first record of the new order.
    pay->SetIndexName("");
    EXPECT_EQ(pay->FieldByName("id")->AsInteger(), 1);
    EXPECT_EQ(Column(*pay, "id"), "1 2 3 4 5 6");
    rtl::TStringList names;
    pay->GetIndexNames(names);
    // The primary index is counted along with ByFileDay.
    EXPECT_EQ(names.Count(), 2);
    EXPECT_EQ(DatabaseErrorOf([&] { pay->SetIndexFieldNames("what"); }), "No index for fields 'what'");
}

TEST_F(TableTest, RangesSelectByLeadingKeyFieldsAndAStartAloneIsOpenAtItsEnd) {
    auto pay = Payments();
    pay->SetIndexName("ByFileDay");
    pay->Open();
    // One value for a two-field index bounds file and leaves day free, giving all three rows of
    // file 1 in day order.
    pay->SetRange({Variant(int32_t(1))}, {Variant(int32_t(1))});
    EXPECT_TRUE(pay->Ranged());
    EXPECT_EQ(Column(*pay, "id"), "3 1 6");
    EXPECT_EQ(pay->RecordCount(), 3);
    // Both ends are inclusive and compared as whole keys: from (1,5) to (2,1) takes (1,5), (1,8)
    // and (2,1), but not (1,2) or (2,7).
    pay->SetRange({Variant(int32_t(1)), Variant(int32_t(5))}, {Variant(int32_t(2)), Variant(int32_t(1))});
    EXPECT_EQ(Column(*pay, "id"), "1 6 2");
    // The start key is built anew as file 2 with one key field. With no end set, the range runs on
    // through file 3, hence ids 2 5 4.
    pay->SetRangeStart();
    pay->FieldByName("file")->SetAsInteger(2);
    pay->SetKeyFieldCount(1);
    pay->Post();
    pay->SetRangeEnd();
    pay->Post();  // nothing set: no end
    pay->ApplyRange();
    EXPECT_EQ(Column(*pay, "id"), "2 5 4");
    pay->CancelRange();
    EXPECT_FALSE(pay->Ranged());
    EXPECT_EQ(pay->RecordCount(), 6);
}

TEST_F(TableTest, ADetailFollowsItsMastersMovesAndDropsItsRangeWhenTheMasterCloses) {
    database.Execute("CREATE TABLE files (file INTEGER, title VARCHAR(10), PRIMARY KEY (file))");
    for (int f = 1; f <= 3; ++f)
        database.Execute("INSERT INTO files VALUES (" + std::to_string(f) + ", 'f" + std::to_string(f) + "')");
    TQuarryTable files;
    files.SetDatabaseName("Work");
    files.SetTableName("files");
    files.Open();
    // Declared after the master and before the detail, so the detail goes first on destruction,
    // then the source, then the master.
    db::TDataSource source;
    source.SetDataSet(&files);
    auto pay = Payments();
    pay->SetIndexName("ByFileDay");
    // The link is set while the detail is closed, so opening it already limits it to the master's
    // current record, file 1.
    pay->SetMasterSource(&source);
    pay->SetMasterFields("file");
    pay->Open();
    EXPECT_EQ(Column(*pay, "id"), "3 1 6");
    files.Next();
    EXPECT_EQ(Column(*pay, "id"), "2 5");
    files.Last();
    EXPECT_EQ(Column(*pay, "id"), "4");
    pay->Append();
    EXPECT_EQ(pay->FieldByName("file")->AsInteger(), 3) << "a new detail row takes the master's key";
    pay->FieldByName("id")->SetAsInteger(7);
    pay->FieldByName("day")->SetAsInteger(1);
    // The row is stored as (3, 1), which sorts ahead of (3, 9), so id 7 is listed before id 4.
    pay->Post();
    EXPECT_EQ(Column(*pay, "id"), "7 4");
    std::vector<db::TField*> masterFields, detailFields;
    pay->GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    EXPECT_EQ(masterFields[0]->FieldName(), "file");
    files.Close();
    EXPECT_FALSE(pay->Ranged());
    // The six original payments plus the appended one, now that no range limits them.
    EXPECT_EQ(pay->RecordCount(), 7);
    db::TDataSource back;
    back.SetDataSet(pay.get());
    // The detail already follows files, so making files follow the detail would close a loop.
    EXPECT_EQ(DatabaseErrorOf([&] { files.SetMasterSource(&back); }), "Circular data links are not allowed");
}

// Two tables of one session on the same row: the one that edits holds the
// row's lock, and the other's delete is refused as its edit would be, so the
// editor's post keeps its change. A table deletes the row it edits itself.
TEST_F(TableTest, ADeleteRefusesARowAnotherTableOfTheSessionEdits) {
    auto editor = Rows(3);
    TQuarryTable other;
    other.SetDatabaseName("Work");
    other.SetTableName(editor->TableName());
    other.Open();
    editor->Edit();
    editor->FieldByName("Name")->SetAsString("changed");
    EXPECT_EQ(DatabaseErrorOf([&] { other.Edit(); }), "engine error 10258");
    EXPECT_EQ(DatabaseErrorOf([&] { other.Delete(); }), "engine error 10258");
    // The refused calls leave the second table browsing, not half way into an edit.
    EXPECT_EQ(other.State(), db::dsBrowse);
    editor->Post();
    // Reads the posted name into the second table before its rows are compared.
    other.Refresh();
    EXPECT_EQ(Column(other, "Name"), "changed r2 r3");
    // Once the edit is posted the row is free; the table that edits a row deletes it.
    other.First();
    // Removes id 1, so the editor's First below lands on id 2; deleting that from within its edit
    // leaves id 3.
    other.Delete();
    editor->First();
    editor->Edit();
    editor->Delete();
    EXPECT_EQ(Column(*editor, "ID"), "3");
}

// With CopyOnAppend a new record starts as a copy of the record current when
// it was begun, also on a table without a data link (one record buffer).
TEST_F(TableTest, CopyOnAppendCopiesTheCurrentRecordWithoutADataLink) {
    // The memo column makes the test cover long text as well as plain fields.
    database.Execute("CREATE TABLE notes (id INTEGER, Name VARCHAR(20), body MEMO, PRIMARY KEY (id))");
    database.Execute("INSERT INTO notes VALUES (1, 'one', 'first body')");
    database.Execute("INSERT INTO notes VALUES (2, 'two', 'second body')");
    database.Execute("INSERT INTO notes VALUES (3, 'three', 'third body')");
    TQuarryTable notes;
    notes.SetDatabaseName("Work");
    notes.SetTableName("notes");
    notes.Open();
    notes.SetCopyOnAppend(true);
    int next = 10;
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "insert");
        // Post leaves the table on another record, so each round returns to row 2 as the one to
        // copy.
        ASSERT_TRUE(notes.Locate("id", Variant(int32_t(2)), {}));
        if (append) notes.Append(); else notes.Insert();
        EXPECT_EQ(notes.FieldByName("Name")->AsString(), "two");
        EXPECT_EQ(notes.FieldByName("body")->AsString(), "second body");
        // The copy includes the primary key, so a new id is needed before posting: 11 for the
        // insert, 12 for the append.
        notes.FieldByName("id")->SetAsInteger(++next);
        notes.Post();
    }
    notes.SetCopyOnAppend(false);
    notes.Append();
    EXPECT_TRUE(notes.FieldByName("Name")->IsNull()) << "without the option a new record starts empty";
    notes.Cancel();
    EXPECT_EQ(Column(notes, "Name"), "one two three two two");
    // Finds the inserted copy again, so that its memo is read from the stored row and not from the
    // edit buffer.
    ASSERT_TRUE(notes.Locate("id", Variant(int32_t(11)), {}));
    EXPECT_EQ(notes.FieldByName("body")->AsString(), "second body");
}

TEST_F(TableTest, NamesPathsAndLocks) {
    TQuarryTable table;
    EXPECT_EQ(DatabaseErrorOf([&] { table.Open(); }), "Missing table name");
    // A path given as table name is split: the folder becomes the database name and the last part
    // the table name.
    table.SetTableName(dir.Path() + "/ledger");
    EXPECT_EQ(table.DatabaseName(), dir.Path());
    EXPECT_EQ(table.TableName(), "ledger");
    EXPECT_EQ(DatabaseErrorOf([&] { table.LockSemaphore(1); }), "Cannot perform this operation on a closed dataset");
    // The first call of Rows in this test, so the table is rows1, the name used again further
    // down.
    auto rows = Rows(2);
    EXPECT_TRUE(rows->Exists());
    EXPECT_EQ(DatabaseErrorOf([&] { rows->SetTableName("other"); }),
              "Cannot perform this operation on an open dataset");
    rows->LockTable();
    EXPECT_TRUE(rows->TableIsLocked());
    rows->UnlockTable();
    EXPECT_TRUE(rows->LockSemaphore(4));
    EXPECT_TRUE(rows->UnlockSemaphore(4));
    rows->Close();
    // Exists works on a closed table too, and follows the table name set at the time.
    EXPECT_TRUE(rows->Exists());
    rows->SetTableName("missing");
    EXPECT_FALSE(rows->Exists());
    // Set while the table is closed, before the reopening that the refused Edit and Delete rely
    // on.
    rows->SetReadOnly(true);
    rows->SetTableName("rows1");
    rows->Open();
    EXPECT_EQ(DatabaseErrorOf([&] { rows->Edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(DatabaseErrorOf([&] { rows->Delete(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(rows->RecordCount(), 2);
}

// A table freed while open closes itself and frees its default fields, also
// after the database it uses was closed and opened again under it (a fault
// here is a use after free that the sanitizer build reports).
TEST_F(TableTest, ATableFreedWhileOpenLetsGoOfItsFields) {
    auto rows = Rows(2);
    db::TField* id = rows->FieldByName("ID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->AsInteger(), 1);
    // Frees the table while it is open; id points into it and must not be used after this.
    rows.reset();
    rows = Rows(3);
    // Closing the database closes the table with it, but the table object lives on and can be
    // opened again.
    database.Close();
    EXPECT_FALSE(rows->Active());
    rows->Open();
    EXPECT_EQ(rows->RecordCount(), 3);
    rows.reset();
    // The table's own Open brought the database back, and freeing the table leaves it connected
    // with no dataset registered.
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(database.DataSetCount(), 0);
}

}  // namespace
}  // namespace quarry::componenttest

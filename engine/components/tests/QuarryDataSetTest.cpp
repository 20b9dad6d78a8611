// The engine's dataset core over a table cursor: the framework's shared
// table of cases with the same expected events as the vector dataset, and
// what the engine adds (record numbers, bookmarks, counts, field forms,
// record identity, locks on edit).
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/QuarryDataSet.h"
#include "engine/components/tests/TableCursorDataSet.h"
#include "engine/sql/tests/SqlStatementFixture.h"
#include "platform/db/FieldTypes.h"
#include "platform/db/testing/DataSetEventCases.h"

namespace quarry {
namespace {

class QuarryDataSetTest : public sqltest::TSqlStatementTest {
protected:
    // A new table of ID and Name with rows 1..n, opened in a dataset.
    std::unique_ptr<db::TDataSet> Make(int rows, const std::string& extraColumns = std::string()) {
        const std::string table = "rows" + std::to_string(++FTables);
        Run("CREATE TABLE " + table + " (ID INTEGER, Name VARCHAR(20)" + extraColumns + ", PRIMARY KEY (ID))");
        for (int i = 1; i <= rows; ++i)
            Run("INSERT INTO " + table + " (ID, Name) VALUES (" + std::to_string(i) + ", 'r" + std::to_string(i) +
                "')");
        auto ds = std::make_unique<TTableCursorDataSet>(*folder, table);
        ds->Open();
        ds->First();
        return ds;
    }
    db::testing::TDataSetMaker Maker() {
        return [this](int rows) { return Make(rows); };
    }
    int FTables = 0;
};

TEST_F(QuarryDataSetTest, TheSharedCasesGiveTheFrameworksEvents) {
    EXPECT_EQ(db::testing::RunEventCases(Maker()), "");
    EXPECT_EQ(db::testing::RunEditingRules(Maker()), "");
}

TEST_F(QuarryDataSetTest, RecordNumbersCountsAndBookmarks) {
    auto empty = Make(0);
    auto& e = static_cast<TQuarryDataSet&>(*empty);
    EXPECT_TRUE(e.Eof());
    EXPECT_EQ(e.RecNo(), 0);
    EXPECT_EQ(e.RecordCount(), 0);
    e.Insert();
    EXPECT_EQ(e.RecNo(), 0);
    std::vector<uint8_t> record(size_t(e.Handle()->RecordSize()));
    EXPECT_FALSE(e.GetCurrentRecord(db::TRecordBuffer(record.data(), record.size())));
    e.Cancel();

    auto ds = Make(4);
    ds->Next();
    ds->Next();
    EXPECT_EQ(ds->RecNo(), 3);
    EXPECT_EQ(ds->RecordCount(), 4);
    const db::TBookmark third = ds->Bookmark();
    ds->First();
    EXPECT_EQ(ds->CompareBookmarks(ds->Bookmark(), third), -1);
    EXPECT_EQ(ds->CompareBookmarks(db::TBookmark{}, db::TBookmark{}), 0);
    EXPECT_EQ(ds->CompareBookmarks(db::TBookmark{}, third), 1);
    EXPECT_EQ(ds->CompareBookmarks(third, db::TBookmark{}), -1);
    ds->GotoBookmark(third);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    EXPECT_FALSE(ds->BookmarkValid(db::TBookmark{1, 2}));
    ds->SetRecNo(2);
    EXPECT_EQ(ds->FieldByName("Name")->AsString(), "r2");
    EXPECT_TRUE(ds->GetCurrentRecord(db::TRecordBuffer(record.data(), record.size())));
}

TEST_F(QuarryDataSetTest, FieldsReadAndWriteTheEnginesStoredForms) {
    auto ds = Make(1, ", Amount MONEY, Paid BOOLEAN, Day DATE, Price DECIMAL(0,2), Note MEMO");
    auto& q = static_cast<TQuarryDataSet&>(*ds);
    EXPECT_EQ(q.FieldByName("Amount")->DataType(), db::ftCurrency);
    EXPECT_EQ(q.FieldDefs().Find("Price")->Size(), 2);
    q.Edit();
    q.FieldByName("Amount")->SetAsFloat(12.5);
    q.FieldByName("Paid")->SetAsBoolean(true);
    q.FieldByName("Day")->SetAsDateTime(rtl::EncodeDate(2026, 12, 17));
    q.FieldByName("Price")->SetAsCurrency(19900);
    q.FieldByName("Name")->SetAsString("   ");
    q.Post();
    q.Close();
    q.Open();
    EXPECT_EQ(q.FieldByName("Amount")->AsFloat(), 12.5);
    EXPECT_TRUE(q.FieldByName("Paid")->AsBoolean());
    EXPECT_EQ(q.FieldByName("Day")->AsDateTime(), rtl::EncodeDate(2026, 12, 17));
    EXPECT_EQ(q.FieldByName("Price")->AsCurrency(), 19900);
    EXPECT_TRUE(q.FieldByName("Name")->IsNull()) << "an all-blank text is stored as null";
    EXPECT_TRUE(q.FieldByName("Note")->IsNull());
    std::vector<uint8_t> blob;
    EXPECT_EQ(q.GetBlobFieldData(q.FieldByName("Note")->FieldNo(), blob), 0);
    const std::string hash = q.RecordHash();
    EXPECT_EQ(hash.size(), 32u);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hash;
    EXPECT_GT(q.RecordID(), 0);
    // Writes outside an edit mode, and old values.
    EXPECT_THROW(q.FieldByName("ID")->SetAsInteger(2), rtl::EDatabaseError);
    q.Edit();
    q.FieldByName("ID")->SetAsInteger(5);
    EXPECT_EQ(q.FieldByName("ID")->OldValue().AsInteger(), 1);
    q.Cancel();
    EXPECT_EQ(q.FieldByName("ID")->AsInteger(), 1);
}

TEST_F(QuarryDataSetTest, ClosingWhileEditingCancelsAndReleasesTheLock) {
    auto first = Make(1);
    const std::string table = "rows" + std::to_string(FTables);
    TTableCursorDataSet second(*folder, table);
    second.Open();
    first->Edit();
    first->FieldByName("Name")->SetAsString("pending");
    // The other dataset cannot lock the record meanwhile.
    EXPECT_THROW(second.Edit(), EQuarryEngineError);
    EXPECT_EQ(second.State(), db::dsBrowse);
    first->Close();
    second.Edit();
    EXPECT_EQ(second.FieldByName("Name")->AsString(), "r1") << "the pending change was cancelled";
    second.Cancel();
}

// A wide-string column keeps twice its length in the record, more than its
// field's buffer holds: the field reads and writes its own size, never past it.
TEST_F(QuarryDataSetTest, AWideStringColumnIsReadAndWrittenThroughItsFieldsSize) {
    auto ds = Make(1, ", Wide WIDECHAR(5)");
    db::TField* wide = ds->FieldByName("Wide");
    EXPECT_EQ(wide->DataType(), db::ftString);
    EXPECT_EQ(wide->Size(), 5);
    EXPECT_TRUE(wide->IsNull());
    EXPECT_EQ(wide->AsString(), "");
    for (const char* text : {"abcde", "abcdefgh", "x"}) {
        ds->Edit();
        wide->SetAsString(text);
        ds->Post();
        ds->Close();
        ds->Open();
        wide = ds->FieldByName("Wide");
        EXPECT_EQ(wide->AsString(), std::string(text).substr(0, 5)) << text;
        EXPECT_EQ(ds->FieldByName("Name")->AsString(), "r1") << "the neighbouring column is untouched";
    }
    ds->Edit();
    wide->Clear();
    ds->Post();
    EXPECT_TRUE(wide->IsNull());
}

// An edit refused because another cursor deleted the record (the cursor then
// stands on the next key) releases the lock it took on that record.
TEST_F(QuarryDataSetTest, AnEditRefusedForADeletedRecordReleasesItsLock) {
    auto first = Make(3);
    const std::string table = "rows" + std::to_string(FTables);
    TTableCursorDataSet second(*folder, table);
    second.Open();
    second.First();
    second.Delete();
    try {
        first->Edit();
        ADD_FAILURE() << "the edit of a deleted record went through";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 8708);
    }
    EXPECT_EQ(first->State(), db::dsBrowse);
    // No lock of the first dataset is left: the other locks the whole table,
    // and its new record takes the freed record's place.
    auto& other = static_cast<TQuarryDataSet&>(second);
    EXPECT_NO_THROW(other.Handle()->LockTable());
    other.Handle()->UnlockTable();
    second.Append();
    second.FieldByName("ID")->SetAsInteger(7);
    EXPECT_NO_THROW(second.Post());
    first->Refresh();
    first->Last();
    first->Edit();
    first->FieldByName("Name")->SetAsString("mine");
    first->Post();
    EXPECT_EQ(first->FieldByName("ID")->AsInteger(), 7);
}

TEST_F(QuarryDataSetTest, NoCursorFailsTheOpenAndLeavesItClosed) {
    class TNoCursor : public TQuarryDataSet {};
    TNoCursor ds;
    try {
        ds.Open();
        FAIL();
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Error creating table handle");
    }
    EXPECT_FALSE(ds.Active());
}

TEST_F(QuarryDataSetTest, ADataSetDestroyedWhileOpenReleasesItsCursor) {
    auto ds = Make(2);
    const std::string table = "rows" + std::to_string(FTables);
    ds->Edit();
    ds.reset();
    // Nothing of the first dataset holds the record or the table any more.
    TTableCursorDataSet other(*folder, table);
    other.Open();
    other.Edit();
    other.FieldByName("Name")->SetAsString("free");
    other.Post();
    EXPECT_EQ(other.FieldByName("Name")->AsString(), "free");
}

}  // namespace
}  // namespace quarry

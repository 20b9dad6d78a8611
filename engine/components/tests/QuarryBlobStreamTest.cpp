/*
 * Tests the BLOB stream through a real table: what a stream reads and writes, when it marks its
 * field as modified, and who releases the BLOB. A stream works on the field of a dataset, and its
 * writes stay within the current edit until Post stores them or Cancel drops them. Most checks
 * therefore let the stream go out of scope first and then look at the field, the cursor's count of
 * open BLOBs or a newly opened stream. The later tests reverse that order and keep a stream beyond
 * its edit or its dataset.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/components/QuarryBlobStream.h"
#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/tests/TableCursorDataSet.h"

namespace quarry::componenttest {

namespace {
std::string ReadAllText(rtl::TStream& stream) {
    const std::vector<uint8_t> bytes = stream.ReadAll();
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

class BlobStreamTest : public ComponentsTest {
protected:
    void SetUp() override {
        ledger.SetDatabaseName("Ledger");
        ledger.SetDirectory(dir.Path());
        ledger.Execute("CREATE TABLE note (id INTEGER, body MEMO, picture BLOB, PRIMARY KEY (id))");
        ledger.Execute("INSERT INTO note VALUES (1, 'first body', NULL)");
        // The dataset works directly on the database's handle, which is why it is created after
        // the first Execute and freed in TearDown, before the database goes.
        notes = std::make_unique<TTableCursorDataSet>(*ledger.Handle(), "note");
        notes->Open();
    }
    void TearDown() override { notes.reset(); }

    // Looks the field up on each call, so it stays valid when a test closes and reopens the
    // dataset.
    db::TBlobField* Body() { return dynamic_cast<db::TBlobField*>(notes->FieldByName("body")); }
    // Opens a stream of its own and frees it on return, so a check of the text leaves no reader
    // behind.
    std::string BodyText() {
        TQuarryBlobStream stream(Body(), db::bmRead);
        return ReadAllText(stream);
    }

    TQuarryDatabase ledger;
    std::unique_ptr<TTableCursorDataSet> notes;
};

TEST_F(BlobStreamTest, WritesInOneEditAreSeenAndPosted) {
    notes->Edit();
    {
        // The braces end the stream before the Modified flag is checked and before the next stream
        // opens on the same field.
        TQuarryBlobStream writer(Body(), db::bmWrite);
        EXPECT_EQ(writer.GetSize(), 0) << "a write stream empties the BLOB at once";
        EXPECT_EQ(writer.Write("new", 3), 3);
    }
    EXPECT_TRUE(Body()->Modified);
    {
        // Unlike bmWrite, bmReadWrite keeps the content, so the text written by the first stream
        // in this edit is still there.
        TQuarryBlobStream second(Body(), db::bmReadWrite);
        EXPECT_EQ(ReadAllText(second), "new");
        // Past the end: the gap is filled and the BLOB grows to the new end.
        EXPECT_EQ(second.Seek(6, rtl::TSeekOrigin::soBeginning), 6);
        // The BLOB holds 3 bytes and the position is 6, so one byte written there makes the size
        // 7. Setting the size back to 3 cuts off the gap and the "!" and leaves "new".
        second.Write("!", 1);
        EXPECT_EQ(second.GetSize(), 7);
        EXPECT_EQ(second.Seek(-1, rtl::TSeekOrigin::soEnd), 6);
        second.SetSize(3);
        EXPECT_EQ(second.GetSize(), 3);
    }
    notes->Post();
    EXPECT_EQ(BodyText(), "new");
    // Reopening makes the second check read the stored value and not something the dataset still
    // held from the edit.
    notes->Close();
    notes->Open();
    EXPECT_EQ(BodyText(), "new");
}

TEST_F(BlobStreamTest, ACancelledEditKeepsTheStoredValue) {
    notes->Edit();
    {
        TQuarryBlobStream writer(Body(), db::bmReadWrite);
        writer.Seek(0, rtl::TSeekOrigin::soEnd);
        writer.Write(" and more", 9);
        // The text has grown from 10 to 19 bytes; truncating at position 5 leaves 5. Cancel must
        // undo both the growth and the cut.
        writer.Seek(5, rtl::TSeekOrigin::soBeginning);
        writer.Truncate();
        EXPECT_EQ(writer.GetSize(), 5);
    }
    notes->Cancel();
    EXPECT_EQ(BodyText(), "first body");
}

TEST_F(BlobStreamTest, AReadStreamNeverMarksTheFieldAndFreesItsBlob) {
    {
        TQuarryBlobStream reader(Body(), db::bmRead);
        EXPECT_EQ(reader.GetSize(), 10);
        // One byte longer than the read, so the zero left at the end terminates the text.
        char text[4] = {};
        EXPECT_EQ(reader.Read(text, 3), 3);
        EXPECT_EQ(std::string(text), "fir");
    }
    EXPECT_FALSE(Body()->Modified);
    db::TRecordBuffer record;
    ASSERT_TRUE(notes->GetActiveRecordBuffer(record));
    // Asks the cursor directly: once the reader is gone, the active record must no longer carry a
    // valid BLOB handle.
    EXPECT_FALSE(notes->Handle()->ValidBlobHandle(uint16_t(Body()->FieldNo()), record.Data(), false));
}

TEST_F(BlobStreamTest, RefusalsAndAnEmptyDataSet) {
    EXPECT_EQ(DatabaseErrorOf([&] { TQuarryBlobStream writer(Body(), db::bmWrite); }),
              "Dataset is not in edit or insert mode");
    // The dataset must be in edit mode here, or the refusal for the missing edit would hide the
    // one for the read-only field.
    notes->Edit();
    Body()->ReadOnly = true;
    EXPECT_EQ(DatabaseErrorOf([&] { TQuarryBlobStream writer(Body(), db::bmWrite); }),
              "Field 'body' cannot be modified");
    Body()->ReadOnly = false;
    notes->Cancel();

    ledger.Execute("DELETE FROM note");
    notes->Close();
    notes->Open();
    // With no current row a read stream still opens and behaves as an empty BLOB, giving 0 bytes
    // without raising.
    TQuarryBlobStream reader(Body(), db::bmRead);
    char byte = 0;
    EXPECT_EQ(reader.Read(&byte, 1), 0);
    EXPECT_EQ(reader.GetSize(), 0);
}

TEST_F(BlobStreamTest, TheFieldsOwnAccessorsGoThroughTheStream) {
    notes->Edit();
    auto* picture = dynamic_cast<db::TBlobField*>(notes->FieldByName("picture"));
    // Zero bytes at the start and in the middle show that the length is carried along and not
    // taken from a terminator.
    const std::vector<uint8_t> bytes = {0, 1, 2, 0, 255};
    picture->SetAsBytes(bytes);
    Body()->SetAsString("replaced");
    notes->Post();
    EXPECT_EQ(picture->AsBytes(), bytes);
    EXPECT_EQ(Body()->AsString(), "replaced");
}

// A BLOB changed in an edit is held open until the edit ends; the post, the
// cancel of an edit or of an insert, and a delete release it, and reading
// BLOBs while browsing afterwards holds none.
TEST_F(BlobStreamTest, TheEndOfAnEditReleasesTheBlobsItChanged) {
    ledger.Execute("INSERT INTO note VALUES (2, 'second body', NULL)");
    notes->Close();
    notes->Open();
    TDataCursor& cursor = *notes->Handle();
    // Walks all rows and reads each body through the field, so a read that kept its BLOB open
    // would add to the cursor's count.
    auto browseAll = [&] {
        std::string bodies;
        notes->First();
        while (!notes->Eof()) {
            bodies += Body()->AsString() + ";";
            notes->Next();
        }
        return bodies;
    };
    // The cases run in this order on one table, and only the first may leave a lasting change. The
    // final comparison relies on the other three leaving no trace.
    struct Case {
        const char* Name;
        std::function<void()> Edit;
    } cases[] = {
        {"posted edit",
         [&] {
             notes->First();
             notes->Edit();
             Body()->SetAsString("changed body");
             notes->Post();
         }},
        {"cancelled edit",
         [&] {
             notes->Last();
             notes->Edit();
             Body()->SetAsString("dropped");
             notes->Cancel();
         }},
        {"cancelled insert",
         [&] {
             notes->Append();
             notes->FieldByName("id")->SetAsInteger(9);
             Body()->SetAsString("never stored");
             notes->Cancel();
         }},
        {"posted insert, then deleted",
         [&] {
             notes->Append();
             notes->FieldByName("id")->SetAsInteger(3);
             Body()->SetAsString("short-lived");
             notes->Post();
             // The cursor is still on the row just posted, so this removes row 3 and not one of
             // the two original rows.
             notes->Delete();
         }},
    };
    for (const Case& c : cases) {
        c.Edit();
        EXPECT_FALSE(Body()->Modified) << c.Name;
        EXPECT_EQ(cursor.OpenBlobCount(), 0) << c.Name;
        // Several rounds, so that a handle left behind by each read would pile up and be seen.
        for (int round = 0; round < 3; ++round) browseAll();
        EXPECT_EQ(cursor.OpenBlobCount(), 0) << c.Name << ": reads after the edit hold their BLOBs";
    }
    EXPECT_EQ(browseAll(), "changed body;second body;");
}

// A stream still open when its edit is posted or cancelled: the end of the
// edit writes or drops the BLOB and releases it, the stream writes nothing
// more, and the table's next BLOB edits post whole.
TEST_F(BlobStreamTest, AStreamOutlivingItsEditLeavesNoBlobOpenAndWritesNoMore) {
    // The posting round comes first and stores "kept"; the cancelling round then drops its own
    // text and must find "kept" still there. Both edit row 1.
    for (bool post : {true, false}) {
        notes->First();
        notes->Edit();
        auto stream = std::make_unique<TQuarryBlobStream>(Body(), db::bmWrite);
        stream->Write(post ? "kept" : "dropped", post ? 4 : 7);
        if (post) notes->Post(); else notes->Cancel();
        EXPECT_EQ(notes->Handle()->OpenBlobCount(), 0) << "the end of the edit released the BLOB";
        EXPECT_EQ(DatabaseErrorOf([&] { stream->Write("late", 4); }), "Dataset is not in edit or insert mode");
        EXPECT_EQ(DatabaseErrorOf([&] { stream->SetSize(1); }), "Dataset is not in edit or insert mode");
        EXPECT_EQ(DatabaseErrorOf([&] { stream->Truncate(); }), "Dataset is not in edit or insert mode");
        // Freeing the late stream must not mark the field as modified, since no edit is open to
        // take the change.
        stream.reset();
        EXPECT_FALSE(Body()->Modified);
        EXPECT_EQ(BodyText(), "kept");
        // The table's next insert with a BLOB posts and reads back.
        notes->Append();
        // Each round needs its own key, as the row added by the first round stays in the table.
        notes->FieldByName("id")->SetAsInteger(post ? 2 : 3);
        {
            TQuarryBlobStream writer(Body(), db::bmWrite);
            writer.Write("new row", 7);
        }
        notes->Post();
        EXPECT_EQ(BodyText(), "new row");
    }
    notes->Close();
    notes->Open();
    EXPECT_EQ(BodyText(), "kept");
}

// A stream kept past the end of its dataset's open (the dataset closed, the
// database disconnected, or the dataset freed) lets go of the cursor: a read
// raises, freeing the stream is harmless, and the table reopens whole.
TEST_F(BlobStreamTest, AStreamOutlivingItsDataSetRaisesAndFreesSafely) {
    // The fixture's dataset depends on the database handle, which the Disconnect round closes, so
    // each round uses a table of its own.
    notes.reset();
    enum End { CloseDataSet, Disconnect, FreeDataSet, CloseInEdit };
    for (End end : {CloseDataSet, Disconnect, FreeDataSet, CloseInEdit}) {
        SCOPED_TRACE(int(end));
        auto table = std::make_unique<TQuarryTable>();
        table->SetDatabaseName("Ledger");
        table->SetTableName("note");
        table->Open();
        if (end == CloseInEdit) table->Edit();
        auto* body = dynamic_cast<db::TBlobField*>(table->FieldByName("body"));
        // Only the round that closes during an edit may open a writable stream; outside an edit
        // the constructor would refuse it.
        auto stream = std::make_unique<TQuarryBlobStream>(body, end == CloseInEdit ? db::bmReadWrite : db::bmRead);
        char first[5] = {};
        // Stops halfway through the 10 bytes of "first body", so the later read fails because of
        // the closed dataset and not because the text has run out.
        EXPECT_EQ(stream->Read(first, 5), 5);
        switch (end) {
            case CloseDataSet:
            case CloseInEdit: table->Close(); break;
            case Disconnect: ledger.Close(); break;
            case FreeDataSet: table.reset(); break;
        }
        char more[4] = {};
        const std::string closed = "Cannot perform this operation on a closed dataset";
        EXPECT_EQ(DatabaseErrorOf([&] { stream->Read(more, 4); }), closed);
        EXPECT_EQ(DatabaseErrorOf([&] { stream->GetSize(); }), closed);
        // Even the streams opened for reading report the closed dataset here, so that check comes
        // ahead of the one for the edit mode.
        EXPECT_EQ(DatabaseErrorOf([&] { stream->Write("x", 1); }), closed);
        stream.reset();
        table.reset();
        // Needed after the Disconnect round, so that the next table and the final check find the
        // database open.
        ledger.Open();
    }
    TTableCursorDataSet again(*ledger.Handle(), "note");
    again.Open();
    TQuarryBlobStream stream(dynamic_cast<db::TBlobField*>(again.FieldByName("body")), db::bmRead);
    EXPECT_EQ(ReadAllText(stream), "first body");
}

}  // namespace quarry::componenttest

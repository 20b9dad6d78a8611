// Trigger and write-error events with the current record, raised by SQL
// statements and by a table's writes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/components/QuarryRecord.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/tests/TableCursorDataSet.h"
#include "platform/db/FieldTypes.h"

namespace quarry::componenttest {
namespace {

// Gives each test a fresh table with one row (1, 'Grocer', 10). The event handlers, in contrast,
// sit on the default engine and are not part of the fixture's own state.
class RecordEventsTest : public ComponentsTest {
protected:
    RecordEventsTest() {
        database.SetDatabaseName("Work");
        database.SetDirectory(dir.Path());
        database.Open();
        database.Execute("CREATE TABLE payee (id INTEGER, name VARCHAR(20), amount MONEY, PRIMARY KEY (id))");
        database.Execute("INSERT INTO payee VALUES (1, 'Grocer', 10)");
    }
    // The handlers capture locals of the test by reference and the engine outlives the test, so
    // they must be cleared here. Otherwise a write in a later test would call into variables that
    // are gone. The body runs before the members are destroyed, so the database goes without
    // handlers.
    ~RecordEventsTest() override { Events() = TQuarryEngineEvents{}; }
    // Returns a reference, so an assignment through it sets the handler on the engine itself.
    static TQuarryEngineEvents& Events() { return DefaultEngine()->Instance().Events(); }
    // Reads through a cursor of its own, so it shows what is stored and not what a test's open
    // dataset holds. It walks the rows until the id matches and gives "none" if it runs off the
    // end.
    std::string NameOfRow(int id) {
        TTableCursorDataSet table(*database.Handle(), "payee");
        table.Open();
        while (!table.Eof() && table.FieldByName("id")->AsInteger() != id) table.Next();
        return table.Eof() ? "none" : table.FieldByName("name")->AsString();
    }

    TQuarryDatabase database;
};

// Upper-cases the name of every row written, and refuses negative amounts.
void GuardPayees(std::string& log) {
    auto& events = DefaultEngine()->Instance().Events();
    // The handler keeps a reference to the caller's log, which must live as long as the handler
    // can be called.
    events.BeforeUpdateTrigger = [&log](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase* db,
                                        const std::string& table, TQuarryRecord* record) {
        // Logged before the amount is checked, so a refused write leaves its entry too.
        log += table + "@" + db->DatabaseName() + " ";
        if (record->FieldByName("amount")->AsFloat() < 0) throw rtl::Exception("amounts are never negative");
        db::TField* name = record->FieldByName("name");
        std::string upper = name->AsString();
        // The cast matters: toupper is undefined for a negative char, which a non-ASCII byte can
        // be.
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        name->SetAsString(upper);
    };
}

TEST_F(RecordEventsTest, ABeforeUpdateTriggerEditsTheRecordWrittenFromSqlAndFromATable) {
    std::string log;
    GuardPayees(log);
    EXPECT_EQ(database.Execute("UPDATE payee SET amount = 20 WHERE id = 1"), 1);
    // The statement set just the amount; the changed name comes from the handler and was stored
    // along with it.
    EXPECT_EQ(NameOfRow(1), "GROCER");

    database.Execute("INSERT INTO payee VALUES (2, 'baker', 5)");
    TTableCursorDataSet table(*database.Handle(), "payee");
    table.Open();
    // Row 2 has the highest key and is the last one. The edit touches its amount, so an upper-case
    // name can only come from the trigger.
    table.Last();
    table.Edit();
    table.FieldByName("amount")->SetAsFloat(7);
    table.Post();
    EXPECT_EQ(table.FieldByName("name")->AsString(), "BAKER") << "the posted record shows the trigger's change";
    table.Close();
    EXPECT_EQ(NameOfRow(2), "BAKER");
    EXPECT_NE(log.find("payee@Work"), std::string::npos) << log;
}

TEST_F(RecordEventsTest, ATriggerThatRaisesFailsTheWriteWithAnErrorNamingTheTable) {
    std::string log;
    GuardPayees(log);
    // The same error is expected from an SQL statement and from a table's post: the handler's
    // exception comes back as an engine error that carries its text and the table name.
    auto check = [](const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 11314);
        EXPECT_EQ(e.ErrorTableName, "payee");
        EXPECT_NE(e.ErrorMessage.find("amounts are never negative"), std::string::npos) << e.ErrorMessage;
    };
    try {
        database.Execute("UPDATE payee SET amount = -1 WHERE id = 1");
        ADD_FAILURE() << "the statement went through";
    } catch (const EQuarryEngineError& e) {
        check(e);
    }
    TTableCursorDataSet table(*database.Handle(), "payee");
    table.Open();
    table.Edit();
    table.FieldByName("amount")->SetAsFloat(-3);
    try {
        table.Post();
        ADD_FAILURE() << "the post went through";
    } catch (const EQuarryEngineError& e) {
        check(e);
    }
    // A failed post leaves the dataset in its edit, so the caller may correct the record or
    // cancel. Cancel brings back the amount of 10.
    EXPECT_EQ(table.State(), db::dsEdit);
    table.Cancel();
    EXPECT_EQ(table.FieldByName("amount")->AsFloat(), 10) << "nothing was written";
    // The next write finds the record out of its edit and binds it afresh.
    table.Edit();
    table.FieldByName("amount")->SetAsFloat(4);
    table.Post();
    // This write passes the amount check, so the handler goes on to the name as usual.
    EXPECT_EQ(table.FieldByName("name")->AsString(), "GROCER");
}

TEST_F(RecordEventsTest, AnAfterInsertTriggerAloneSeesTheNewRecordOnceWithoutEditing) {
    int calls = 0;
    int32_t recNo = 0;
    // The starting values are the opposite of what is expected, so the checks below fail if the
    // handler does not run.
    bool editing = true;
    std::string name;
    Events().AfterInsertTrigger = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*,
                                      const std::string&, TQuarryRecord* record) {
        ++calls;
        recNo = record->RecNo();
        editing = record->IsRecordEditing();
        name = record->FieldByName("name")->AsString();
        // After the insert the record is out of its edit and refuses a change. EXPECT_THROW
        // catches the exception inside the handler, so it does not reach the engine and the insert
        // still succeeds.
        EXPECT_THROW(record->FieldByName("name")->SetAsString("late"), rtl::EDatabaseError);
    };
    database.Execute("INSERT INTO payee VALUES (3, 'Tailor', 1)");
    EXPECT_EQ(calls, 1);
    EXPECT_GT(recNo, 0);
    EXPECT_FALSE(editing);
    EXPECT_EQ(name, "Tailor");
    EXPECT_EQ(NameOfRow(3), "Tailor");
}

TEST_F(RecordEventsTest, AnUpdateErrorHandlerRetriesWithAMendedValueOrAbortsSilently) {
    database.Execute("INSERT INTO payee VALUES (2, 'Baker', 5)");
    // What a caller of Post sees for each answer: a retry that works raises nothing, an abort
    // raises EAbort, and a fail raises the engine error.
    struct Case {
        TDataAction Answer;
        bool Raises;  // the engine error
        bool Aborts;  // the silent abort, no message
    } cases[] = {{TDataAction::daRetry, false, false}, {TDataAction::daAbort, false, true},
                 {TDataAction::daFail, true, false}};
    for (const Case& c : cases) {
        int calls = 0;
        // Set anew in each round, because it captures that round's counter and case by reference.
        Events().OnUpdateError = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*,
                                     const std::string& table, TQuarryRecord* record, const std::exception&,
                                     TDataAction& action) {
            EXPECT_EQ(table, "payee");
            ++calls;
            action = c.Answer;
            // The key clashed with row 1: a retry writes another one.
            if (c.Answer == TDataAction::daRetry) record->FieldByName("id")->SetAsInteger(20 + calls);
        };
        TTableCursorDataSet table(*database.Handle(), "payee");
        table.Open();
        // The last row is Baker, with id 2 in the first round. The retry moves it to 20 + 1 = 21,
        // and it stays last; the abort and fail rounds then start from 21 and must leave it there.
        table.Last();
        table.Edit();
        table.FieldByName("id")->SetAsInteger(1);
        bool raised = false, aborted = false;
        try {
            table.Post();
        } catch (const EQuarryEngineError&) {
            raised = true;
        } catch (const rtl::EAbort&) {
            aborted = true;
        }
        EXPECT_EQ(raised, c.Raises) << int(c.Answer);
        EXPECT_EQ(aborted, c.Aborts) << int(c.Answer);
        // One call in each round: the retry with key 21 succeeds and raises no second error.
        EXPECT_EQ(calls, 1) << int(c.Answer);
        // After an abort or a fail the record may still be in its edit, which is dropped before
        // the table closes. After the retry it has been posted.
        if (table.State() == db::dsEdit) table.Cancel();
        table.Close();
    }
    EXPECT_EQ(NameOfRow(21), "Baker") << "the retry wrote the mended key";
}

// A write that fails after its before-event (here a duplicate key, with no
// error event to end the record's edit) leaves nothing behind: the next
// write's handler sees and changes its own record.
TEST_F(RecordEventsTest, AWriteThatFailedDoesNotLeaveItsRecordToTheNextTrigger) {
    // Inserted before the handler is set, so it is not logged and keeps its amount of 5.
    database.Execute("INSERT INTO payee VALUES (2, 'baker', 5)");
    std::string seen;
    Events().BeforeUpdateTrigger = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*,
                                       const std::string&, TQuarryRecord* record) {
        // Logs the values about to be written, not the stored ones: row 1 on its way to id 2
        // appears as "2:Grocer".
        seen += record->FieldByName("id")->AsString() + ":" + record->FieldByName("name")->AsString() + " ";
        record->FieldByName("amount")->SetAsFloat(record->FieldByName("amount")->AsFloat() + 100);
    };
    {
        TTableCursorDataSet table(*database.Handle(), "payee");
        table.Open();
        table.Edit();
        table.FieldByName("id")->SetAsInteger(2);
        // The handler has already run and added 100 to this record when the duplicate key stops
        // the write.
        EXPECT_THROW(table.Post(), EQuarryEngineError);
        table.Cancel();
        table.Last();
        table.Edit();
        table.FieldByName("name")->SetAsString("Baker");
        table.Post();
        // 5 + 100: the handler worked on row 2, not on the record of the failed post.
        EXPECT_EQ(table.FieldByName("amount")->AsFloat(), 105);
    }
    EXPECT_THROW(database.Execute("UPDATE payee SET id = 2 WHERE id = 1"), EQuarryEngineError);
    EXPECT_EQ(database.Execute("UPDATE payee SET name = 'Grocer!' WHERE id = 1"), 1);
    // One entry for each write in order: the failed post, the good post, the failed statement and
    // the good statement. A stale record would show up as a wrong id or name.
    EXPECT_EQ(seen, "2:Grocer 2:Baker 2:Grocer 1:Grocer! ");
    EXPECT_EQ(NameOfRow(1), "Grocer!");
    // 10 + 100, added once. The two failed writes of row 1 had added 100 each to a record that was
    // not stored; had either stuck, the amount would be higher.
    EXPECT_EQ(database.Execute("SELECT * FROM payee WHERE id = 1 AND amount = 110"), 1);
}

// The record of a trigger event reads and writes BLOB fields like any other:
// the new and the old memo, and a binary value with zero bytes that the
// handler puts into the record being written, from SQL and from a table.
TEST_F(RecordEventsTest, ATriggersRecordReadsAndWritesBlobFields) {
    database.Execute("CREATE TABLE note (id INTEGER, body MEMO, stamp BLOB, PRIMARY KEY (id))");
    database.Execute("INSERT INTO note VALUES (1, 'first', NULL)");
    // Zero bytes at the start, middle and end: a value handled as zero-terminated text would lose
    // bytes and fail the comparison.
    const std::vector<uint8_t> stamp = {0, 's', 0, 0xFF, 0};
    std::string seen;
    Events().BeforeUpdateTrigger = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*,
                                       const std::string&, TQuarryRecord* record) {
        db::TField* body = record->FieldByName("body");
        // OldValue gives the stored memo and AsString the new one, so one entry shows both sides
        // of the change.
        seen += body->OldValue().AsString() + ">" + body->AsString() + " ";
        static_cast<db::TBlobField*>(record->FieldByName("stamp"))->SetAsBytes(stamp);
    };
    Events().AfterUpdateTrigger = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*,
                                      const std::string&, TQuarryRecord* record) {
        seen += "after " + record->FieldByName("body")->AsString() + " ";
        // The after-event sees the bytes the before-event put in, although the statement itself
        // did not name the column.
        EXPECT_EQ(static_cast<db::TBlobField*>(record->FieldByName("stamp"))->AsBytes(), stamp);
    };
    EXPECT_EQ(database.Execute("UPDATE note SET body = 'second' WHERE id = 1"), 1);
    TTableCursorDataSet table(*database.Handle(), "note");
    table.Open();
    auto* stored = static_cast<db::TBlobField*>(table.FieldByName("stamp"));
    EXPECT_EQ(stored->AsBytes(), stamp);
    table.Edit();
    table.FieldByName("body")->SetAsString("third");
    // Empties the column in the table's own edit, so the stamp found after the post can only be
    // the one the handler put back.
    stored->Clear();
    table.Post();
    EXPECT_EQ(stored->AsBytes(), stamp) << "the handler's value was written with the table's post";
    // The first half comes from the SQL update, the second from the table's post: each runs the
    // before-event and then the after-event.
    EXPECT_EQ(seen, "first>second after second second>third after third ");
    // Every BLOB buffer opened by the reads, the edit and the handler has been released by now.
    EXPECT_EQ(table.Handle()->OpenBlobCount(), 0);
}

}  // namespace
}  // namespace quarry::componenttest

// The query component on a remote session: every kind of SELECT opens on the
// server's result and shows what the same query shows on a local session over
// the same files; it navigates, runs again with new parameters, closes and
// opens again, writes through a live result and goes quietly when its session
// ends under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QuarryQuery.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/tests/LoopbackServer.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/server/DatabaseServer.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry::componenttest {
namespace {

using TParamsSetter = std::function<void(TQuarryQuery&)>;

// Sets up a local and a remote view of the same files, so a test can run one text on both sides
// and compare, or write on one side and look from the other.
class RemoteQueryTest : public ComponentsTest {
protected:
    RemoteQueryTest() {
        DefaultEngine()->SetActive(true);
        std::filesystem::create_directories(dir.File("main"));
        // The server is built on the default engine's handle, which is why the engine is made
        // active first.
        server = StartLoopbackServer(DefaultEngine()->Handle(), dir.File("main"), dir.File("vaultd"));

        // The local side reads the very files the server's database holds.
        near.SetDatabaseName("Near");
        near.SetDirectory(dir.File("main"));
        near.Execute("CREATE TABLE entry (id INTEGER, fileid INTEGER, amount INTEGER, note VARCHAR(20), "
                     "PRIMARY KEY (id))");
        near.Execute("CREATE TABLE file (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
        near.Execute("INSERT INTO file VALUES (0, 'even')");
        near.Execute("INSERT INTO file VALUES (1, 'odd')");
        // Row i is (i, i % 2, 10 * i, 'n' + i). Even ids belong to file 0 and odd ones to file 1.
        for (int i = 1; i <= 6; ++i)
            near.Execute("INSERT INTO entry VALUES (" + std::to_string(i) + ", " + std::to_string(i % 2) + ", " +
                         std::to_string(10 * i) + ", 'n" + std::to_string(i) + "')");

        session = LoopbackSession(*server, "Far", true);
        session->Open();
        far = OpenServerMain("Far", "Books");
    }
    // The database goes before its session and the session before the server, each while what it
    // uses still exists.
    ~RemoteQueryTest() override {
        far.reset();
        session.reset();
        server.reset();
    }

    // A query of either side.
    static std::unique_ptr<TQuarryQuery> Query(const std::string& database, const std::string& sessionName,
                                               const std::string& text, bool live) {
        auto query = std::make_unique<TQuarryQuery>();
        query->SetSessionName(sessionName);
        query->SetDatabaseName(database);
        // Set before any open, because the kind of result is decided when the query opens.
        query->SetRequestLive(live);
        query->SetSQL(text);
        return query;
    }
    std::unique_ptr<TQuarryQuery> Local(const std::string& text, bool live = false) {
        // Differs from the remote side in just the session and database names, so a difference in
        // the rows comes from the path and not from the setup.
        return Query("Near", DefaultSession()->SessionName(), text, live);
    }
    std::unique_ptr<TQuarryQuery> Remote(const std::string& text, bool live = false) {
        return Query("Books", "Far", text, live);
    }

    // Every row from first to last, fields joined by "|", rows by ";".
    static std::string Rows(db::TDataSet& ds) {
        std::string text;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            if (!text.empty()) text += ";";
            // A NULL field adds no text but keeps its separator, so a row whose last field is NULL
            // ends in "|".
            for (int i = 0; i < ds.FieldCount(); ++i) text += (i ? "|" : "") + ds.Fields().Fields(i)->AsString();
        }
        return text;
    }
    // The same rows from last to first.
    static std::string RowsBackwards(db::TDataSet& ds) {
        std::string text;
        // Goes through Last and Prior, which a forward walk leaves untested. The rows are
        // reversed, but the fields within a row keep their order: "2|20;1|10".
        for (ds.Last(); !ds.Bof(); ds.Prior()) {
            if (!text.empty()) text += ";";
            for (int i = 0; i < ds.FieldCount(); ++i) text += (i ? "|" : "") + ds.Fields().Fields(i)->AsString();
        }
        return text;
    }

    std::unique_ptr<server::TDataServer> server;
    TQuarryDatabase near;
    std::unique_ptr<TQuarrySession> session;
    std::unique_ptr<TQuarryDatabase> far;
};

TEST_F(RemoteQueryTest, EveryKindOfSelectShowsTheLocalRows) {
    // Live is both what the query asks for and what the result must turn out to be. Params may be
    // null for a statement without parameters.
    struct TCase {
        const char* Name;
        const char* Text;
        bool Live;
        TParamsSetter Params;
        const char* Rows;  // as the local side shows them
    };
    // Of the rows of file 1, with amounts 10, 30 and 50, the bound of 20 leaves ids 3 and 5.
    const auto fileAndLeast = [](TQuarryQuery& q) {
        q.ParamByName("fileid")->SetAsInteger(1);
        q.ParamByName("least")->SetAsInteger(20);
    };
    // The totals follow from the fixture's rows: file 0 has 20 + 40 + 60 = 120 and file 1 has 10 +
    // 30 + 50 = 90, three entries each.
    const std::vector<TCase> cases = {
        {"plain", "SELECT id, amount FROM entry", false, nullptr, "1|10;2|20;3|30;4|40;5|50;6|60"},
        {"where with parameters", "SELECT id, amount FROM entry WHERE fileid = :fileid AND amount >= :least", false,
         fileAndLeast, "3|30;5|50"},
        {"order by", "SELECT id, note, amount FROM entry ORDER BY amount DESC", false, nullptr,
         "6|n6|60;5|n5|50;4|n4|40;3|n3|30;2|n2|20;1|n1|10"},
        {"group by", "SELECT fileid, COUNT(*) AS entries, SUM(amount) AS total FROM entry GROUP BY fileid", false, nullptr,
         "0|3|120;1|3|90"},
        {"join", "SELECT e.id, f.name FROM entry e INNER JOIN file f ON e.fileid = f.id WHERE e.id < 4 ORDER BY e.id",
         false, nullptr, "1|odd;2|even;3|odd"},
        {"live select all", "SELECT * FROM entry WHERE id > 4", true, nullptr, "5|1|50|n5;6|0|60|n6"},
        {"live with some columns", "SELECT id, note FROM entry WHERE fileid = 0", true, nullptr, "2|n2;4|n4;6|n6"},
        {"live with a calculated column", "SELECT id, amount * 2 AS twice FROM entry WHERE id < 3", true, nullptr,
         "1|20;2|40"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto local = Local(c.Text, c.Live);
        auto remote = Remote(c.Text, c.Live);
        // Both queries get the same values before they open.
        if (c.Params) {
            c.Params(*local);
            c.Params(*remote);
        }
        local->Open();
        ASSERT_NO_THROW(remote->Open());
        ASSERT_TRUE(remote->Active());
        // The local rows are held against the literal first and the remote rows against the local
        // ones next. A mistake common to both sides would still be noticed.
        EXPECT_EQ(Rows(*local), c.Rows);
        EXPECT_EQ(Rows(*remote), Rows(*local));
        EXPECT_EQ(RowsBackwards(*remote), RowsBackwards(*local));
        EXPECT_EQ(remote->RecordCount(), local->RecordCount());
        EXPECT_EQ(remote->ResultIsLive(), local->ResultIsLive());
        // The line above is content if neither side is live, so the kind of result is checked on
        // its own as well.
        EXPECT_EQ(remote->ResultIsLive(), c.Live);
        ASSERT_EQ(remote->FieldCount(), local->FieldCount());
        for (int i = 0; i < local->FieldCount(); ++i)
            EXPECT_EQ(remote->Fields().Fields(i)->FieldName(), local->Fields().Fields(i)->FieldName());
        remote->Close();
        EXPECT_FALSE(remote->Active());
    }
}

TEST_F(RemoteQueryTest, RunsAgainWithNewParametersAndReopens) {
    const char* text = "SELECT id, amount FROM entry WHERE fileid = :fileid ORDER BY id";
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "canned");
        auto remote = Remote(text, live);
        // Prepared before the parameter has a value: the later opens supply values to a statement
        // that is already prepared.
        remote->Prepare();
        remote->ParamByName("fileid")->SetAsInteger(1);
        remote->Open();
        EXPECT_EQ(Rows(*remote), "1|10;3|30;5|50");
        remote->Close();
        // The value is changed between close and open, and the next open uses it without a new
        // text or another Prepare.
        remote->ParamByName("fileid")->SetAsInteger(0);
        remote->Open();
        EXPECT_EQ(Rows(*remote), "2|20;4|40;6|60") << "the same statement with another value";
        EXPECT_TRUE(remote->Prepared());
        // A row added meanwhile shows in the next open, also after an unprepare.
        near.Execute(std::string("INSERT INTO entry VALUES (") + (live ? "8" : "10") + ", 0, 1, 'x')");
        // The added row is looked for after a reopen, when the statement has run again.
        remote->Close();
        remote->Open();
        // The row added locally belongs to file 0 and has the highest id, 10 in the canned round
        // and 8 in the live one, so it comes last. Its amount is 1.
        EXPECT_EQ(Rows(*remote), std::string("2|20;4|40;6|60;") + (live ? "8" : "10") + "|1");
        remote->Close();
        remote->UnPrepare();
        remote->Open();
        // Rows 2, 4 and 6 and the added one; the parameter's value of 0 has outlived the
        // unprepare.
        EXPECT_EQ(remote->RecordCount(), 4);
        remote->Close();
        // No other row has an amount of 1, so this removes just the added one and the next round
        // starts from the six original rows.
        near.Execute("DELETE FROM entry WHERE amount = 1");
    }
    // A run through ExecSQL opens on the last SELECT as well.
    auto remote = Remote("UPDATE entry SET amount = amount + 1 WHERE id = 1;\nSELECT amount FROM entry WHERE id = 1");
    remote->ExecSQL();
    ASSERT_TRUE(remote->Active());
    // 10 + 1: the update ran before the SELECT, and ran once.
    EXPECT_EQ(Rows(*remote), "11");
}

TEST_F(RemoteQueryTest, AFilteredQueryReopensWithItsRows) {
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "canned");
        auto remote = Remote("SELECT id, fileid FROM entry ORDER BY id", live);
        // Holds the query by reference and starts from First each time, so it can be called again
        // after every change of filter or reopen.
        auto ids = [&] {
            std::string text;
            for (remote->First(); !remote->Eof(); remote->Next())
                text += (text.empty() ? "" : ",") + remote->FieldByName("id")->AsString();
            return text;
        };
        remote->Open();
        remote->SetFilter("fileid = 1");
        remote->SetFilteredValue(true);
        EXPECT_EQ(ids(), "1,3,5");
        remote->Close();
        remote->Open();
        EXPECT_EQ(ids(), "1,3,5") << "reopened with the filter on";
        // Changed on an open result: the rows follow at once, with no close in between.
        remote->SetFilter("fileid = 0");
        EXPECT_EQ(ids(), "2,4,6") << "another filter on the reopened result";
        remote->Close();
        // The filter text remains; just its use is switched off, and the next open must show the
        // whole table again.
        remote->SetFilteredValue(false);
        remote->Open();
        EXPECT_EQ(ids(), "1,2,3,4,5,6") << "reopened without the filter";
        remote->Close();
    }
}

TEST_F(RemoteQueryTest, ResultsOpenSideBySide) {
    // Each result stands on its own cursor and table description, also when
    // another result or a table cursor of the session reads the same table.
    auto amounts = Remote("SELECT amount FROM entry WHERE id <= 2");
    auto notes = Remote("SELECT note, id FROM entry WHERE id >= 5");
    auto live = Remote("SELECT * FROM entry WHERE id = 1", true);
    auto liveAgain = Remote("SELECT id FROM entry WHERE id = 2", true);
    // All four are open at the same time before the first row is compared, so a cursor or field
    // list shared by mistake would show wrong columns or rows.
    amounts->Open();
    notes->Open();
    live->Open();
    liveAgain->Open();
    EXPECT_EQ(Rows(*amounts), "10;20");
    EXPECT_EQ(Rows(*notes), "n5|5;n6|6");
    EXPECT_EQ(Rows(*live), "1|1|10|n1");
    EXPECT_EQ(Rows(*liveAgain), "2");
    // Closing one live result must not take the table away from the other live result on it.
    live->Close();
    EXPECT_EQ(Rows(*liveAgain), "2");
    notes->Close();
    // A canned result, too, reads on after its neighbour has closed.
    EXPECT_EQ(Rows(*amounts), "10;20");
}

TEST_F(RemoteQueryTest, ALiveResultWritesThroughTheServer) {
    auto remote = Remote("SELECT * FROM entry WHERE fileid = 1", true);
    remote->Open();
    ASSERT_TRUE(remote->ResultIsLive());
    ASSERT_TRUE(remote->CanModify());
    remote->First();
    remote->Next();
    // Guards the edit below: the rows of file 1 are 1, 3 and 5, and the second must be the current
    // one.
    ASSERT_EQ(remote->FieldByName("id")->AsInteger(), 3);
    remote->Edit();
    remote->FieldByName("amount")->SetAsInteger(333);
    remote->Post();
    // After the post the query still stands on the row and shows the new value.
    EXPECT_EQ(remote->FieldByName("amount")->AsInteger(), 333);
    remote->Append();
    remote->FieldByName("id")->SetAsInteger(7);
    // The new row must belong to file 1 to meet the query's own WHERE and appear when it is opened
    // again.
    remote->FieldByName("fileid")->SetAsInteger(1);
    remote->FieldByName("amount")->SetAsInteger(70);
    remote->Post();
    remote->Close();
    // Both writes are looked up on the local side, which shows that they reached the files.
    EXPECT_EQ(near.Execute("SELECT * FROM entry WHERE id = 3 AND amount = 333"), 1);
    EXPECT_EQ(near.Execute("SELECT * FROM entry WHERE id = 7 AND amount = 70"), 1);
    remote->Open();
    // Row 7 was appended without a note, so its text ends in a bare separator.
    EXPECT_EQ(Rows(*remote), "1|1|10|n1;3|1|333|n3;5|1|50|n5;7|1|70|");

    // A canned result keeps its edits to itself.
    auto canned = Remote("SELECT id, amount FROM entry WHERE id = 5");
    canned->Open();
    // This result did not ask to be live, so 555 stays in the query and the table keeps 50.
    ASSERT_FALSE(canned->ResultIsLive());
    canned->Edit();
    canned->FieldByName("amount")->SetAsInteger(555);
    canned->Post();
    EXPECT_EQ(canned->FieldByName("amount")->AsInteger(), 555);
    EXPECT_EQ(near.Execute("SELECT * FROM entry WHERE amount = 555"), 0);
}

TEST_F(RemoteQueryTest, AnOpenQueryGoesQuietlyWithItsSession) {
    auto canned = Remote("SELECT id FROM entry ORDER BY id");
    auto live = Remote("SELECT * FROM entry", true);
    canned->Open();
    live->Open();
    ASSERT_TRUE(canned->Active());
    // Closing the session closes the queries that are open on it, with no exception for the
    // caller.
    session->Close();
    EXPECT_FALSE(canned->Active());
    EXPECT_FALSE(live->Active());
    // Started again, the same queries open on a new connection.
    session->Open();
    // The query keeps its text and names over the lost session, so nothing has to be set again.
    canned->Open();
    EXPECT_EQ(canned->RecordCount(), 6);
    // Both queries are freed while the session is open, in contrast to the one below.
    canned.reset();
    live.reset();
    // The session ends with a query still open that is freed only afterwards.
    auto last = Remote("SELECT id FROM entry WHERE id = 2");
    last->Open();
    // Here the session object itself goes, not just its connection. The query must be closed by
    // then, because it is still there and is asked for its state next.
    session.reset();
    EXPECT_FALSE(last->Active());
    // Freed after its session: the destructor must manage without it. The fixture's own reset of
    // the session then finds an empty pointer and does nothing.
    last.reset();
}

}  // namespace
}  // namespace quarry::componenttest

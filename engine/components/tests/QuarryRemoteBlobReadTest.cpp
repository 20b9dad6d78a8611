// A BLOB of a remote result reads as often as the caller asks: each read opens
// the server's buffer and frees it again, and the record still names its BLOB
// afterwards, on a canned result, a live one and a table alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/QuarryQuery.h"
#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/tests/LoopbackServer.h"
#include "engine/server/DatabaseServer.h"
#include "platform/db/FieldTypes.h"

namespace quarry::componenttest {
namespace {

// One folder seen from two sides: "Near" opens it locally, while "Far" is a session to a server in
// the same process that serves it as "Books". Tests read through the server and use the local side
// to prepare and check.
class RemoteBlobReadTest : public ComponentsTest {
protected:
    RemoteBlobReadTest() {
        DefaultEngine()->SetActive(true);
        std::filesystem::create_directories(dir.File("main"));
        server = StartLoopbackServer(DefaultEngine()->Handle(), dir.File("main"), dir.File("vaultd"));

        near.SetDatabaseName("Near");
        near.SetDirectory(dir.File("main"));
        near.Execute("CREATE TABLE note (id INTEGER, body MEMO, PRIMARY KEY (id))");
        // Three kinds of body: a short one, a longer one and NULL.
        near.Execute("INSERT INTO note VALUES (1, 'first')");
        near.Execute("INSERT INTO note VALUES (2, 'a second, longer body')");
        near.Execute("INSERT INTO note VALUES (3, NULL)");

        session = LoopbackSession(*server, "Far", true);
        session->Open();
        // Comes after the session is open, since the database is reached through it by name.
        far = OpenServerMain("Far", "Books");
    }
    // Taken down against the order of creation: the database uses the session, and the session
    // uses the server.
    ~RemoteBlobReadTest() override {
        far.reset();
        session.reset();
        server.reset();
    }

    // Every row's body read three ways, twice over: "id=size:text" joined by ";".
    static std::string Bodies(db::TDataSet& ds) {
        std::string text;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            auto* body = dynamic_cast<db::TBlobField*>(ds.FieldByName("body"));
            EXPECT_NE(body, nullptr);
            // An ASSERT macro needs a function that returns void, so the null case is reported
            // above and left by hand here.
            if (!body) return text;
            const std::string once = body->AsString();
            const int64_t size = body->BlobSize();
            const std::vector<uint8_t> bytes = body->AsBytes();
            EXPECT_EQ(body->AsString(), once) << "read again on the same record";
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), once);
            if (!text.empty()) text += ";";
            text += ds.FieldByName("id")->AsString() + "=" + std::to_string(size) + ":" + once;
        }
        return text;
    }

    std::unique_ptr<server::TDataServer> server;
    TQuarryDatabase near;
    std::unique_ptr<TQuarrySession> session;
    std::unique_ptr<TQuarryDatabase> far;
};

TEST_F(RemoteBlobReadTest, ABlobReadsAgainOnTheSameRecord) {
    // The sizes are byte counts: "first" has 5 and the second body 21. The NULL body reads as size
    // 0 with empty text.
    const std::string expected = "1=5:first;2=21:a second, longer body;3=0:";
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "canned");
        TQuarryQuery query;
        query.SetSessionName("Far");
        query.SetDatabaseName("Books");
        query.SetRequestLive(live);
        query.SetSQL("SELECT id, body FROM note ORDER BY id");
        query.Open();
        // Keeps the two rounds apart: without it, both could run on the same kind of result
        // unnoticed.
        ASSERT_EQ(query.ResultIsLive(), live);
        EXPECT_EQ(Bodies(query), expected);
        EXPECT_EQ(Bodies(query), expected) << "a second pass over the same rows";
    }
    TQuarryTable table;
    table.SetSessionName("Far");
    table.SetDatabaseName("Books");
    table.SetTableName("note");
    table.Open();
    EXPECT_EQ(Bodies(table), expected);
}

TEST_F(RemoteBlobReadTest, AnEditAfterReadsWritesTheNewBody) {
    TQuarryQuery query;
    query.SetSessionName("Far");
    query.SetDatabaseName("Books");
    query.SetRequestLive(true);
    query.SetSQL("SELECT id, body FROM note WHERE id = 2");
    query.Open();
    EXPECT_EQ(query.FieldByName("body")->AsString(), "a second, longer body");
    // The second read is on purpose: the server's buffer has been opened and freed twice before
    // the edit begins.
    EXPECT_EQ(query.FieldByName("body")->AsString(), "a second, longer body");
    query.Edit();
    query.FieldByName("body")->SetAsString("rewritten");
    query.Post();
    EXPECT_EQ(query.FieldByName("body")->AsString(), "rewritten");
    query.Close();
    // Asked on the local side, so this shows the file's content and not a value kept by the remote
    // query.
    EXPECT_EQ(near.Execute("SELECT * FROM note WHERE id = 2 AND body = 'rewritten'"), 1);
    // Runs the same text again; the body now comes fresh from the server.
    query.Open();
    EXPECT_EQ(query.FieldByName("body")->AsString(), "rewritten");
    EXPECT_EQ(query.FieldByName("body")->AsString(), "rewritten");
}

}  // namespace
}  // namespace quarry::componenttest

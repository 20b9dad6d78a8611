// A session component of the remote kind against a database server of this
// process on loopback: it connects and logs in when it starts, its database
// component opens the server's database by name, and SQL runs there.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/tests/LoopbackServer.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/server/DatabaseServer.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry::componenttest {
namespace {

class RemoteSessionTest : public ComponentsTest {
protected:
    RemoteSessionTest() {
        DefaultEngine()->SetActive(true);
        std::filesystem::create_directories(dir.File("main"));
        server = StartLoopbackServer(DefaultEngine()->Handle(), dir.File("main"), dir.File("vaultd"));
    }
    ~RemoteSessionTest() override {
        session.reset();
        server.reset();
    }
    TQuarrySession& Remote() {
        session = LoopbackSession(*server, "Far", false);
        return *session;
    }
    std::unique_ptr<server::TDataServer> server;
    std::unique_ptr<TQuarrySession> session;
};

TEST_F(RemoteSessionTest, StartsLogsInAndOpensTheServersDatabase) {
    TQuarrySession& far = Remote();
    far.SetRemoteUser("bob");
    far.SetRemotePassword("bob-pw");
    far.Open();
    ASSERT_TRUE(far.Active());
    EXPECT_TRUE(far.Handle().IsRemote());
    EXPECT_TRUE(far.Handle().Remote().LoggedIn());
    TQuarryDatabase database;
    database.SetSessionName("Far");
    database.SetDatabaseName("Books");
    database.SetRemoteDatabase("Main");
    database.Open();
    ASSERT_TRUE(database.Handle()->IsRemote());
    EXPECT_NE(database.Handle()->RemoteID(), 0u);
    auto* statement = new TSqlQueryStatement(*database.Handle());  // the database frees it
    statement->PrepareStatement("CREATE TABLE ledger (id INTEGER)");
    TDataCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    EXPECT_TRUE(std::filesystem::exists(dir.File("main/ledger.dat")));
    database.Close();
    far.Close();
    EXPECT_FALSE(far.Active());
}

TEST_F(RemoteSessionTest, AskedForTheLoginWhenItHasNoUserAndStaysInactiveWhenRefused) {
    TQuarrySession& far = Remote();
    int asked = 0;
    bool knowsPassword = false;
    far.OnRemoteLogin = [&](TQuarrySession*, std::string& user, std::string& password, bool& continueOn) {
        // Asked again after a refused login; gives up after the second try.
        ++asked;
        user = "bob";
        password = knowsPassword ? "bob-pw" : "wrong";
        continueOn = knowsPassword || asked < 2;
    };
    EXPECT_NE(DatabaseErrorOf([&] { far.Open(); }), "");
    EXPECT_FALSE(far.Active());
    EXPECT_EQ(asked, 2);
    knowsPassword = true;
    far.Open();
    EXPECT_TRUE(far.Active());
    EXPECT_TRUE(far.Handle().Remote().LoggedIn());
}

}  // namespace
}  // namespace quarry::componenttest

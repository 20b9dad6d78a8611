// The engine object's door to its server: forwarding, refusals as engine
// errors with their context, the settings rule, and a local engine that does
// nothing.
#include <gtest/gtest.h>

#include <map>

#include "engine/core/engine/DataServer.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/engine/ServerInterface.h"

namespace quarry {
namespace {

// A configuration in memory that records what it was asked.
class TFakeConfiguration : public TConfiguration {
public:
    // Users maps a name to its password and Procedures a name to its description. The other
    // arguments of the add calls are dropped.
    std::map<std::string, std::string> Users, Procedures;
    // Counts the calls to GetUser, AddUser, GetDatabase, AddDatabase and GetDatabaseUser. A test
    // compares it before and after a refusal to show that the configuration was not reached.
    int Asked = 0;
    TServerSettings Stored;

    // Appends without clearing, as GetAllProcedureList does, so a stale entry can only be removed
    // by the interface under test.
    void GetUserList(TNameList& list) override { for (auto& [name, _] : Users) list.push_back(name); }
    void GetAllDatabaseList(TNameList&) override {}
    void GetAllProcedureList(TNameList& list) override { for (auto& [name, _] : Procedures) list.push_back(name); }
    void GetEventList(TNameList&) override {}
    bool GetDatabaseUserList(const std::string&, TNameList&) override { return false; }
    bool GetProcedureUserList(const std::string&, TNameList&) override { return false; }
    // Fills in the password alone; the description, admin flag and connection limit keep whatever
    // the caller passed in.
    bool GetUser(const std::string& n, std::string& p, std::string&, bool&, uint16_t&) override {
        ++Asked;
        auto it = Users.find(n);
        if (it == Users.end()) return false;
        p = it->second;
        return true;
    }
    // emplace leaves an existing entry untouched and reports false, which is how a duplicate user
    // is signalled. An empty name would be accepted here.
    bool AddUser(const std::string& n, const std::string& p, const std::string&, bool, uint16_t) override {
        ++Asked;
        return Users.emplace(n, p).second;
    }
    bool ModifyUser(const std::string&, const std::string&, const std::string&, bool, uint16_t) override { return false; }
    bool ModifyUserPassword(const std::string&, const std::string&) override { return false; }
    bool DeleteUser(const std::string& n) override { return Users.erase(n) > 0; }
    bool GetDatabase(const std::string&, std::string&, std::string&) override { ++Asked; return false; }
    // Only the path "/nowhere" fails, with directoryError set. Any other path succeeds but nothing
    // is stored, so GetDatabase still reports the database as unknown afterwards.
    bool AddDatabase(const std::string&, const std::string&, const std::string& path, bool& directoryError) override {
        ++Asked;
        directoryError = path == "/nowhere";
        return !directoryError;
    }
    bool ModifyDatabase(const std::string&, const std::string&, const std::string&, bool&) override { return false; }
    bool DeleteDatabase(const std::string&) override { return false; }
    bool GetDatabaseUser(const std::string&, const std::string&, int32_t&) override { ++Asked; return false; }
    bool AddDatabaseUser(const std::string&, const std::string&, int32_t) override { return false; }
    bool ModifyDatabaseUser(const std::string&, const std::string&, int32_t) override { return false; }
    bool DeleteDatabaseUser(const std::string&, const std::string&) override { return false; }
    bool GetProcedure(const std::string& n, std::string&) override { return Procedures.count(n) > 0; }
    bool AddProcedure(const std::string& n, const std::string& d) override { return Procedures.emplace(n, d).second; }
    bool ModifyProcedure(const std::string&, const std::string&) override { return false; }
    bool DeleteProcedure(const std::string&) override { return false; }
    bool GetProcedureUser(const std::string&, const std::string&, int32_t&) override { return false; }
    bool AddProcedureUser(const std::string&, const std::string&, int32_t) override { return false; }
    bool ModifyProcedureUser(const std::string&, const std::string&, int32_t) override { return false; }
    bool DeleteProcedureUser(const std::string&, const std::string&) override { return false; }
    bool GetEvent(const std::string&, TServerEvent&) override { return false; }
    bool AddEvent(const std::string&, const TServerEvent&) override { return false; }
    bool ModifyEvent(const std::string&, const TServerEvent&) override { return false; }
    bool DeleteEvent(const std::string&) override { return false; }
    void GetServer(TServerSettings& s) override { s = Stored; }
    void ModifyServer(const TServerSettings& s) override { Stored = s; }
};

class TFakeServer : public TDataServer {
public:
    TFakeConfiguration Config;
    // Holds the last interval handed over, in milliseconds, so that a test can check the
    // conversion from the setting.
    int32_t TimerInterval = 0;
    std::string FName = "VAULTD";
    const std::string& Name() const override { return FName; }
    TConfiguration& Configuration() override { return Config; }
    void StartMainServer() override {}
    void StopMainServer() override {}
    void StartAdminServer() override {}
    void StopAdminServer() override {}
    double GetUTCDateTime() override { return 1.5; }
    int64_t GetUpTime() override { return 99; }
    double GetMemoryUsage() override { return 0; }
    int32_t GetServerSessionCount() override { return 3; }
    int32_t GetConnectedServerSessionCount() override { return 2; }
    bool GetServerSessionInfo(int32_t, TServerSessionInfo&) override { return false; }
    bool DisconnectServerSession(uint32_t) override { return true; }
    bool RemoveServerSession(uint32_t) override { return true; }
    void SetDeadSessionTimerInterval(int32_t ms) override { TimerInterval = ms; }
};

// Points at the server made last without owning it; the unique_ptr returned by the factory does.
// It is valid only while that owner lives, and each server test gets a fresh one through the
// fixture.
TFakeServer* gServer = nullptr;

std::unique_ptr<TDataServer> MakeFakeServer(TDataEngine&, const TEngineInitParams&) {
    auto server = std::make_unique<TFakeServer>();
    gServer = server.get();
    return server;
}

// Turns a thrown engine error into its code, with 0 for a call that returned normally. The context
// is written only when an engine error is caught, as server/user/database, so after a successful
// call it still holds the older text. Exceptions of other types pass through.
uint16_t CodeOf(const std::function<void()>& call, std::string* context = nullptr) {
    try {
        call();
    } catch (const EQuarryEngineError& e) {
        if (context) *context = e.ErrorRemoteName + "/" + e.ErrorUserName + "/" + e.ErrorDatabaseName;
        return e.ErrorCode;
    }
    return 0;
}

TEST(ServerInterfaceTest, ALocalEngineDoesNothing) {
    TQuarryEngineInstance instance;
    // The factory is set but SetIsServer is not called, so Initialize is expected to leave the
    // engine without a server.
    instance.Engine().SetServerFactory(MakeFakeServer);
    instance.Engine().Initialize("quarry.lck");
    EXPECT_EQ(nullptr, instance.Engine().Server());
    TServerInterface& server = instance.Engine().ServerInterface();
    // The old entry shows that the list is emptied even though there is no server to fill it.
    TNameList names{"stale"};
    server.GetServerUserNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(0, server.GetServerSessionCount());
    // The empty user name and the database name "Memory" would be refused on a server engine; here
    // both calls must return without an error.
    EXPECT_EQ(0, CodeOf([&] { server.AddServerUser("", "", "", false, 0); }));
    EXPECT_EQ(0, CodeOf([&] { server.AddServerDatabase("Memory", "", ""); }));
}

class ServerEngineTest : public ::testing::Test {
protected:
    ServerEngineTest() {
        // The server flag and the factory are both set before Initialize, after which the tests
        // expect Server() to be the fake.
        instance.Engine().SetIsServer(true);
        instance.Engine().SetServerFactory(MakeFakeServer);
        instance.Engine().Initialize("quarry.lck");
    }
    TServerInterface& Server() { return instance.Engine().ServerInterface(); }
    TQuarryEngineInstance instance;
};

TEST_F(ServerEngineTest, RefusalsBecomeEngineErrorsNamingTheServerAndTheObject) {
    ASSERT_EQ(gServer, instance.Engine().Server());
    std::string context;
    // The fake would have stored the empty name, so this refusal has to come from the interface
    // itself.
    EXPECT_EQ(QUARRY_REMOTEINVUSER, CodeOf([&] { Server().AddServerUser("", "pw", "", false, 5); }));
    Server().AddServerUser("gina", "pw", "", false, 5);
    // The second add of gina makes emplace return false, which becomes the duplicate code. The
    // database part of the context stays empty, hence the closing slash in "VAULTD/gina/".
    EXPECT_EQ(QUARRY_REMOTEDUPUSER, CodeOf([&] { Server().AddServerUser("gina", "pw", "", false, 5); }, &context));
    EXPECT_EQ("VAULTD/gina/", context);
    std::string password, description;
    bool isAdmin = false;
    uint16_t maxConnections = 0;
    EXPECT_EQ(QUARRY_REMOTENOUSER,
              CodeOf([&] { Server().GetServerUser("hal", password, description, isAdmin, maxConnections); }));

    // The reserved database names are refused before the configuration is asked.
    const int asked = gServer->Config.Asked;
    // With the path "/srv" the fake would accept these names and raise Asked, so an unchanged
    // count proves the refusal came first.
    for (const char* name : {"memory", "REMOTE_QUERY", ""})
        EXPECT_EQ(QUARRY_REMOTEINVDB, CodeOf([&] { Server().AddServerDatabase(name, "", "/srv"); }, &context));
    EXPECT_EQ(asked, gServer->Config.Asked);
    // Here the configuration is asked and sets directoryError; the caller sees the same code as
    // for a reserved name.
    EXPECT_EQ(QUARRY_REMOTEINVDB, CodeOf([&] { Server().AddServerDatabase("Books", "", "/nowhere"); }));
    // A right of an unknown database names the database first.
    int32_t rights = 0;
    // The fake answers false both for the right and for the database, and the missing database
    // must win. The user part of the context is empty although gina was passed, which gives the
    // two slashes in "VAULTD//Books".
    EXPECT_EQ(QUARRY_REMOTENODB, CodeOf([&] { Server().GetServerDatabaseUser("Books", "gina", rights); }, &context));
    EXPECT_EQ("VAULTD//Books", context);
}

TEST_F(ServerEngineTest, SettingsKeepAConnectTimeoutOfAtLeastAMinute) {
    TServerSettings settings;
    settings.ConnectTimeout = 30;
    // The setting is in seconds and the server's timer in milliseconds: 45 becomes 45000. The
    // connect timeout of 30 is below the minimum and is stored as 60.
    settings.DeadSessionInterval = 45;
    Server().ModifyServerConfig(settings);
    TServerSettings stored;
    Server().GetServerConfig(stored);
    EXPECT_EQ(60, stored.ConnectTimeout);
    EXPECT_EQ(45000, gServer->TimerInterval);
}

TEST_F(ServerEngineTest, NameListsAreClearedFirst) {
    Server().AddServerProcedure("Reindex", "");
    TNameList names{"stale"};
    Server().GetServerProcedureNames(names);
    EXPECT_EQ(TNameList{"Reindex"}, names);
    // The same list is filled again: without clearing, the appending fake would leave "Reindex" in
    // it twice.
    Server().GetServerProcedureNames(names);
    EXPECT_EQ(TNameList{"Reindex"}, names);
}

TEST_F(ServerEngineTest, AProcedureRunsInsideTheEngineWithEmptyOutputs) {
    TDataSession* session = instance.Engine().StartDataSession();
    // The starting value 99 can't be mistaken for an empty list, so a 0 later proves that the
    // callback ran and saw no buffers.
    struct TSeen { bool inside = false; size_t outBlobs = 99; } seen;
    // The lambda captures nothing, so its results travel through the untyped pointer registered
    // with it; seen must outlive the call below.
    Server().SetServerProcedureCallback(&seen, [](void* c, TDataSession* s, const std::string&,
                                                  const TProcedureParams&, TProcedureParams& out) {
        static_cast<TSeen*>(c)->inside = s->InsideEngine();
        static_cast<TSeen*>(c)->outBlobs = out.BlobBuffers.size();
        out.RecordBuffer = {1, 2};
        return true;
    });
    TProcedureParams in, out;
    // Three leftover buffers go in, and the callback must find none of them.
    out.BlobBuffers.resize(3);
    Server().ServerProcedure(*session, "Reindex", in, out);
    EXPECT_TRUE(seen.inside);
    EXPECT_EQ(0u, seen.outBlobs);
    // The session counts as inside the engine only during the callback, and the mark must be gone
    // once the call returns.
    EXPECT_FALSE(session->InsideEngine());
    EXPECT_EQ((std::vector<uint8_t>{1, 2}), out.RecordBuffer);
}

}  // namespace
}  // namespace quarry

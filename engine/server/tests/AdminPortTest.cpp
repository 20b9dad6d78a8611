// The administration port on loopback against the project's own client and a
// raw client: who may log in, every administration request with its answers
// and refusals, what is written to the configuration file, the main listener
// and the main port's sessions seen from here, reconnect and logout.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/server/tests/ServerFixture.h"
#include "platform/rtl/DateTime.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

// Tests run a real server with both listeners and drive it over loopback, either through the
// engine's own remote calls on a session from Admin or frame by frame with TRawClient. Effects are
// then checked from another side: in the running server's configuration, in the file as Stored
// reads it back, or in the log. StartBoth has to come first in a test, because Admin and the raw
// clients take the administration port from the running server.
class AdminPortTest : public TServerTest {
protected:
    // The adjust function is handed to Start, so it can change the server settings before the
    // administration port opens. The ASSERT here only leaves this helper: when it fails, the
    // failure is recorded but the calling test carries on.
    void StartBoth(const std::function<void(TConfigServerSettings&)>& adjust = {}) {
        Start(adjust);
        server->StartAdminServer();
        ASSERT_NE(server->AdminPort(), 0u);
    }
    // A remote session on the administration port, encrypted with the server's key.
    TDataSession& Admin(const std::string& user = "Admin", const std::string& password = "admin-pw",
                        bool login = true) {
        // The port, the encryption flag and the key are set before Login, because the login is
        // what uses them. Passing login as false leaves the session ready but not logged in, so
        // that a test can catch the error of the login itself.
        TDataSession& s = Client(user, password);
        s.Remote().SetPort(server->AdminPort());
        s.Remote().SetIsEncrypted(true);
        s.Remote().SetEncryptPassword("installation-default");
        if (login) s.Remote().Login();
        return s;
    }
    // The configuration as the file holds it now.
    TConfigurationData Stored() {
        // A second configuration object is filled from the file alone, so a change that the server
        // made only in memory does not show up here. The result is returned by value: a pointer
        // found in it lasts only as long as the caller keeps that result.
        TConfigurationSettings settings;
        settings.FilePath = ConfigFileNameFor(params.ConfigFileName);
        settings.FilePassword = "file-pw";
        TConfiguration copy(settings);
        copy.ReadFromFile();
        return copy.Snapshot();
    }
};

TEST_F(AdminPortTest, OnlyAnAdministratorLogsInAndNothingIsServedBefore) {
    StartBoth();
    TRawClient raw(Engine(), server->AdminPort());
    ASSERT_NE(raw.Connect(43700, true), 0u);
    raw.Send(850, {});
    EXPECT_EQ(raw.Receive().Header.Code, QUARRY_REMOTEINVREQUEST) << "before a login";
    // The two refusals have different causes: alice's password is right but she is no
    // administrator, while Admin exists but the password is wrong. Both happen on one connection,
    // which must then still take the correct login below.
    EXPECT_EQ(raw.Login("alice", "alice-pw"), QUARRY_REMOTENOTADMIN);
    EXPECT_EQ(raw.Login("Admin", "wrong"), QUARRY_REMOTEINVLOGIN);
    raw.Send(850, {});
    EXPECT_EQ(raw.Receive().Header.Code, QUARRY_REMOTEINVREQUEST) << "still nobody logged in";
    EXPECT_EQ(raw.Login("Admin", "admin-pw"), 0) << "the connection stayed open for another try";
    raw.Send(850, {});
    const TRawClient::TReply users = raw.Receive();
    EXPECT_EQ(users.Header.Code, 0);
    EXPECT_TRUE(Logged("Invalid admin login"));
    EXPECT_TRUE(Logged("Admin login"));

    // Through the project's client: a non-administrator is refused at its login.
    TDataSession& alice = Admin("alice", "alice-pw", false);
    // Admin is called without its login so that CodeOf wraps only the login call. CodeOf gives the
    // code of the engine error that the call raises, or 0 when it raises none.
    EXPECT_EQ(QUARRY_REMOTENOTADMIN, CodeOf([&] { alice.Remote().Login(); }));
    EXPECT_FALSE(alice.Remote().LoggedIn());
}

// An administrator demoted or removed while logged in here administers no
// more from the next request on, and a reconnect does not bring it back.
TEST_F(AdminPortTest, AnAdministratorDemotedOrRemovedIsRefusedAtTheNextRequest) {
    StartBoth();
    TConfiguration& c = server->ServerConfiguration();
    ASSERT_TRUE(c.AddUser("boss", "boss-pw", "", true, 5));
    ASSERT_TRUE(c.AddUser("chief", "chief-pw", "", true, 5));
    // Both sessions log in while their users are still administrators. The changes below go
    // straight to the server's configuration, so nothing tells the sessions about them, and only a
    // check made at each request can refuse the calls.
    TDataSession& boss = Admin("boss", "boss-pw");
    TDataSession& chief = Admin("chief", "chief-pw");
    TRemoteAdministration bossCalls(boss), chiefCalls(chief);
    TNameList users;
    EXPECT_EQ(0, CodeOf([&] { bossCalls.GetRemoteUserNames(users); }));
    // The empty password leaves boss's stored one alone and only the administrator flag changes,
    // so the refusal that follows comes from the lost right and not from a changed password.
    ASSERT_TRUE(c.ModifyUser("boss", "", "", false, 5));
    ASSERT_TRUE(c.DeleteUser("chief"));
    EXPECT_EQ(QUARRY_REMOTENOTADMIN, CodeOf([&] { bossCalls.AddRemoteUser("mole", "mole-pw", "", true, 3); }));
    EXPECT_EQ(QUARRY_REMOTENOTADMIN, CodeOf([&] { chiefCalls.GetRemoteUserNames(users); }));
    // The refused AddRemoteUser must not have had its effect before the refusal: if mole had been
    // added, this login would succeed.
    EXPECT_FALSE(c.LoginUser("mole", "mole-pw"));
    // Given the right back, the same session goes on.
    ASSERT_TRUE(c.ModifyUser("boss", "", "", true, 5));
    EXPECT_EQ(0, CodeOf([&] { bossCalls.GetRemoteUserNames(users); }));
}

TEST_F(AdminPortTest, ConnectRefusalsCloseTheConnection) {
    // Both limits are set to their strictest, so the accepted case in the table shows that this
    // port ignores them.
    StartBoth([](TConfigServerSettings& s) { s.MaxConnections = 0; s.DenyLogins = true; });
    struct Case { int64_t version; bool encrypted; uint16_t code; };
    // Each refused case has one thing wrong, so its code can have only one cause. Read with the
    // division vaultd uses for --version, 43700 is 4.37 (43700 / 10000 = 4, 43700 / 100 % 100 =
    // 37), while 39999 is 3.99 and 50000 is 5.00, the nearest values on either side of major
    // version 4.
    const Case cases[] = {
        {39999, true, QUARRY_REMOTEVERSION},
        {50000, true, QUARRY_REMOTEVERSION},
        {43700, false, QUARRY_REMOTEENCRYPTREQ},
        // neither the server's maximum nor deny-new-logins holds the administration port back
        {43700, true, 0},
    };
    for (const Case& c : cases) {
        // Every case needs a connection of its own, since a refused connect ends the one it came
        // on.
        TRawClient raw(Engine(), server->AdminPort());
        const uint32_t id = raw.Connect(c.version, c.encrypted);
        EXPECT_EQ(raw.LastCode, c.code) << c.version << " " << c.encrypted;
        if (c.code) {
            EXPECT_EQ(id, 0u);
            EXPECT_TRUE(raw.Closed());
        } else {
            EXPECT_EQ(raw.Login("Admin", "admin-pw"), 0);
        }
    }
    EXPECT_TRUE(Logged("Admin connection rejected, incorrect client version"));
    EXPECT_TRUE(Logged("Admin connection rejected, encrypted connection required"));
    // The settings are read in full before the one change, because ModifyServer takes the whole
    // set and would otherwise overwrite the other values with defaults. The pattern 127.* covers
    // the loopback address the tests connect from, and it is applied to a connection made after
    // the change.
    TConfiguration& c = server->ServerConfiguration();
    TConfigServerSettings settings;
    c.GetServer(settings);
    settings.BlockedAddresses = {"127.*"};
    c.ModifyServer(settings);
    TRawClient blocked(Engine(), server->AdminPort());
    EXPECT_EQ(blocked.Connect(43700, true), 0u);
    EXPECT_EQ(blocked.LastCode, QUARRY_REMOTEADDRESSBLOCK);
    EXPECT_TRUE(blocked.Closed());
}

TEST_F(AdminPortTest, UsersDatabasesAndProceduresAreAdministeredAndWrittenAtOnce) {
    StartBoth();
    TDataSession& admin = Admin();
    TRemoteAdministration calls(admin);

    // The list starts with a name that no user has, so the comparison below also proves that the
    // call replaces the contents instead of adding to them.
    TNameList users{"stale"};
    calls.GetRemoteUserNames(users);
    EXPECT_EQ(users, (TNameList{"Admin", "alice"}));
    calls.AddRemoteUser("bob", "bob-pw", "Bob", false, 3);
    EXPECT_TRUE(server->ServerConfiguration().LoginUser("bob", "bob-pw"));
    // The outputs start with values the answer must change: a password text that has to become
    // empty and an administrator flag that has to become false. Left at their defaults, they would
    // pass even if the call never filled them. The lookup by BOB also shows that user names are
    // matched without regard to case.
    std::string password = "untouched", description;
    bool isAdministrator = true;
    uint16_t maxConnections = 0;
    calls.GetRemoteUser("BOB", password, description, isAdministrator, maxConnections);
    EXPECT_EQ(password, "") << "no stored password is given out";
    EXPECT_EQ(description, "Bob");
    EXPECT_FALSE(isAdministrator);
    EXPECT_EQ(maxConnections, 3);
    calls.ModifyRemoteUser("bob", "", "Robert", true, 7);
    EXPECT_TRUE(server->ServerConfiguration().LoginUser("bob", "bob-pw")) << "an empty password keeps the stored one";
    // The assertion guards the dereference on the next line. Each call of Stored reads the file
    // again and its result ends with the statement, so the found pointer is used at once and not
    // kept.
    ASSERT_NE(Stored().Users.Find("bob"), nullptr);
    EXPECT_EQ(Stored().Users.Find("bob")->Description, "Robert");
    // 840 is the main port's (one's own password)
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf([&] { calls.ModifyRemoteUserPassword("Admin", "x"); }));

    const std::string folder = dir.File("sales");
    calls.AddRemoteDatabase("Sales", "Sales data", folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << "a missing folder is made";
    std::string path;
    calls.GetRemoteDatabase("sales", description, path);
    EXPECT_EQ(description, "Sales data");
    calls.ModifyRemoteDatabase("Sales", "Sales", folder);
    TNameList databases;
    calls.GetRemoteDatabaseNames(databases);
    EXPECT_EQ(databases, (TNameList{"Main", "Sales"}));
    // 0x401 sets bits 0 and 10 (1 + 1024 = 1025), so the comparison would fail if the rights were
    // cut to a byte on the way, which would leave only 1.
    calls.AddRemoteDatabaseUser("Sales", "bob", 0x401);
    uint32_t rights = 0;
    calls.GetRemoteDatabaseUser("Sales", "bob", rights);
    EXPECT_EQ(rights, 0x401u);
    calls.ModifyRemoteDatabaseUser("Sales", "bob", 0x1);
    TNameList dbUsers;
    calls.GetRemoteDatabaseUserNames("Sales", dbUsers);
    EXPECT_EQ(dbUsers, TNameList{"bob"});
    // The count is still one after an add and a modify for the same user, so modifying replaced
    // the entry and did not append a second.
    EXPECT_EQ(Stored().Databases.Find("Sales")->AuthorizedUsers.Count(), 1u);
    calls.DeleteRemoteDatabaseUser("Sales", "bob");

    calls.AddRemoteProcedure("Recalc", "Recalculate");
    calls.GetRemoteProcedure("RECALC", description);
    EXPECT_EQ(description, "Recalculate");
    calls.ModifyRemoteProcedure("Recalc", "Again");
    calls.AddRemoteProcedureUser("Recalc", "alice", 1);
    calls.GetRemoteProcedureUser("Recalc", "alice", rights);
    EXPECT_EQ(rights, 1u);
    calls.ModifyRemoteProcedureUser("Recalc", "alice", 1);
    TNameList procedures, procUsers;
    calls.GetRemoteProcedureNames(procedures);
    EXPECT_EQ(procedures, TNameList{"Recalc"}) << "an administrator sees every procedure";
    calls.GetRemoteProcedureUserNames("Recalc", procUsers);
    EXPECT_EQ(procUsers, TNameList{"alice"});
    calls.DeleteRemoteProcedureUser("Recalc", "alice");
    calls.DeleteRemoteProcedure("Recalc");
    calls.DeleteRemoteDatabase("Sales");
    calls.DeleteRemoteUser("bob");
    // The file is read once after all the deletions, and the three lookups share that copy. They
    // prove that the deletions reached the file and not just the running server.
    const TConfigurationData stored = Stored();
    EXPECT_EQ(stored.Users.Find("bob"), nullptr);
    EXPECT_EQ(stored.Databases.Find("Sales"), nullptr);
    EXPECT_EQ(stored.Procedures.Find("Recalc"), nullptr);
}

TEST_F(AdminPortTest, RefusalsNameWhatTheyConcernAndChangeNothing) {
    StartBoth();
    TDataSession& admin = Admin();
    TRemoteAdministration calls(admin);
    // The procedure gives the duplicate-name case something to collide with and the missing-user
    // case a procedure without users. It has to exist before the snapshot below, or adding it
    // would count as a change.
    calls.AddRemoteProcedure("Recalc", "");
    std::string text, text2;
    bool flag = false;
    uint16_t max = 0;
    uint32_t rights = 0;
    // The calls are stored as functions and run only in the loop. They capture the local variables
    // by reference; those only receive outputs that a refused call has no need to give.
    struct Case { const char* what; uint16_t code; std::function<void()> call; };
    const Case cases[] = {
        {"blank user", QUARRY_REMOTEINVUSER, [&] { calls.AddRemoteUser("", "p", "", false, 1); }},
        {"existing user", QUARRY_REMOTEDUPUSER, [&] { calls.AddRemoteUser("ALICE", "p", "", false, 1); }},
        {"modify unknown user", QUARRY_REMOTENOUSER, [&] { calls.ModifyRemoteUser("nobody", "", "", false, 1); }},
        {"get unknown user", QUARRY_REMOTENOUSER, [&] { calls.GetRemoteUser("nobody", text, text2, flag, max); }},
        {"delete unknown user", QUARRY_REMOTENOUSER, [&] { calls.DeleteRemoteUser("nobody"); }},
        {"blank database", QUARRY_REMOTEINVDB, [&] { calls.AddRemoteDatabase("", "", dir.File("x")); }},
        {"Memory", QUARRY_REMOTEINVDB, [&] { calls.AddRemoteDatabase("memory", "", dir.File("x")); }},
        {"Remote_Query", QUARRY_REMOTEINVDB, [&] { calls.AddRemoteDatabase("REMOTE_QUERY", "", dir.File("x")); }},
        {"existing database", QUARRY_REMOTEDUPDB, [&] { calls.AddRemoteDatabase("main", "", dir.File("main")); }},
        {"modify unknown database", QUARRY_REMOTENODB, [&] { calls.ModifyRemoteDatabase("Nowhere", "", dir.File("main")); }},
        {"unknown database", QUARRY_REMOTENODB, [&] { calls.GetRemoteDatabase("Nowhere", text, text2); }},
        {"blank database user", QUARRY_REMOTEINVDBUSER, [&] { calls.AddRemoteDatabaseUser("Main", "", 1); }},
        {"database user exists", QUARRY_REMOTEDUPDBUSER, [&] { calls.AddRemoteDatabaseUser("Main", "alice", 1); }},
        {"database user missing", QUARRY_REMOTENODBUSER, [&] { calls.GetRemoteDatabaseUser("Main", "Admin", rights); }},
        {"database of a user missing", QUARRY_REMOTENODB, [&] { calls.DeleteRemoteDatabaseUser("Nowhere", "alice"); }},
        {"blank procedure", QUARRY_ERR_11299, [&] { calls.AddRemoteProcedure("", ""); }},
        {"existing procedure", QUARRY_ERR_11301, [&] { calls.AddRemoteProcedure("recalc", ""); }},
        {"unknown procedure", QUARRY_ERR_11300, [&] { calls.GetRemoteProcedure("Other", text); }},
        {"blank procedure user", QUARRY_ERR_11302, [&] { calls.AddRemoteProcedureUser("Recalc", "", 1); }},
        {"procedure user missing", QUARRY_ERR_11303, [&] { calls.DeleteRemoteProcedureUser("Recalc", "alice"); }},
        {"procedure of a user missing", QUARRY_ERR_11300, [&] { calls.AddRemoteProcedureUser("Other", "alice", 1); }},
        {"thread cache size", QUARRY_REMOTEINVREQUEST, [&] { calls.GetRemoteMainThreadCacheSize(); }},
        {"admin thread cache size", QUARRY_REMOTEINVREQUEST, [&] { calls.GetRemoteAdminThreadCacheSize(); }},
    };
    // The snapshot is taken after the setup and compared once after the whole table, so a single
    // refused request that changed the configuration fails the test. The event checks come later
    // because they add an event on purpose.
    const TConfigurationData before = server->ServerConfiguration().Snapshot();
    for (const Case& c : cases) EXPECT_EQ(c.code, CodeOf(c.call)) << c.what;
    EXPECT_TRUE(server->ServerConfiguration().Snapshot() == before);
    // CodeOf keeps only the code, so the exception is caught here to read the names it carries.
    // FAIL ends the test if the call returns without an error.
    try {
        calls.GetRemoteDatabaseUser("Main", "Admin", rights);
        FAIL();
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorDatabaseName, "Main");
        EXPECT_EQ(e.ErrorUserName, "Admin");
    }
    TRemoteEvent event;
    calls.AddRemoteEvent("Nightly", event);
    try {
        calls.AddRemoteEvent("NIGHTLY", event);
        FAIL();
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_ERR_11307);
        // The error repeats the name as the request spelled it, not the stored spelling Nightly.
        EXPECT_EQ(e.ErrorEventName, "NIGHTLY");
    }
    EXPECT_EQ(QUARRY_ERR_11305, CodeOf([&] { calls.AddRemoteEvent("", event); }));
    EXPECT_EQ(QUARRY_ERR_11306, CodeOf([&] { calls.ModifyRemoteEvent("Other", event); }));
    EXPECT_EQ(QUARRY_ERR_11306, CodeOf([&] { calls.DeleteRemoteEvent("Other"); }));
    EXPECT_EQ(QUARRY_ERR_11306, CodeOf([&] { calls.GetRemoteEvent("Other", event); }));
    EXPECT_EQ(calls.GetRemoteServerName(), "VAULTD") << "the connection stays open after refusals";
}

TEST_F(AdminPortTest, ABlankOrReservedNameIsRefusedBeforeTheRestIsRead) {
    StartBoth();
    TRawClient raw(Engine(), server->AdminPort());
    ASSERT_NE(raw.Connect(43700, true), 0u);
    ASSERT_EQ(raw.Login("Admin", "admin-pw"), 0);
    struct Case { uint16_t code; std::string name; uint16_t expected; };
    // only the name: the refusal comes before any other item would be missed (15002)
    const Case cases[] = {{860, "", QUARRY_REMOTEINVUSER}, {910, "Memory", QUARRY_REMOTEINVDB},
                          {911, "", QUARRY_ERR_11299}, {1010, "", QUARRY_ERR_11305},
                          {870, "alice", QUARRY_UNCOMPRESS}};
    for (const Case& c : cases) {
        TBytes items;
        TRawClient::Text(items, c.name);
        raw.Send(c.code, items);
        EXPECT_EQ(raw.Receive().Header.Code, c.expected) << c.code;
    }
    // Both names are present but the rights are left out. The blank user name must be refused
    // first; reading on would give the missing-item error instead.
    TBytes dbUser;
    TRawClient::Text(dbUser, "Main");
    TRawClient::Text(dbUser, "");
    raw.Send(960, dbUser);
    EXPECT_EQ(raw.Receive().Header.Code, QUARRY_REMOTEINVDBUSER) << "before the rights";
}

TEST_F(AdminPortTest, EventsTravelInTheEngineFormAndKeepTheirLastRun) {
    StartBoth();
    TDataSession& admin = Admin();
    TRemoteAdministration calls(admin);
    TRemoteEvent event;
    event.Description = "Last Saturday";
    event.RunType = rtMonthly;
    event.StartDate = rtl::EncodeDate(2026, 1, 1);
    event.EndDate = rtl::EncodeDate(2030, 12, 31);
    event.StartTime = rtl::EncodeTime(2, 0, 0, 0);
    event.EndTime = rtl::EncodeTime(2, 30, 0, 0);
    event.Interval = 4;
    // Days and Months count from zero, so index 6 is the seventh day, and the two months set are
    // the first and the last. An array that was shifted or cut short on the way would lose one of
    // them.
    event.Days[6] = true;
    event.DayOfMonth = 36;
    event.DayOfWeek = 7;
    event.Months[0] = event.Months[11] = true;
    calls.AddRemoteEvent("Tidy", event);
    TNameList names;
    calls.GetRemoteEventNames(names);
    EXPECT_EQ(names, TNameList{"Tidy"});
    const TConfigurationData data = Stored();  // the event lives in it: keep it while reading the event
    const TConfigEvent* stored = data.Events.Find("Tidy");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->DayOfMonth, 36);
    EXPECT_EQ(stored->DayOfWeek, 7);
    EXPECT_TRUE(stored->Months[11]);
    TRemoteEvent got;
    calls.GetRemoteEvent("tidy", got);
    EXPECT_EQ(got.Description, event.Description);
    EXPECT_EQ(got.RunType, rtMonthly);
    EXPECT_EQ(got.StartTime, event.StartTime);
    EXPECT_EQ(got.EndDate, event.EndDate);
    EXPECT_EQ(got.Interval, 4);
    EXPECT_EQ(got.Days, event.Days);
    EXPECT_EQ(got.DayOfMonth, 36);
    EXPECT_EQ(got.DayOfWeek, 7);
    EXPECT_EQ(got.Months, event.Months);
    EXPECT_EQ(got.LastRun, 0.0);

    // a completed run's last run survives a modification
    ASSERT_TRUE(server->ServerConfiguration().ModifyEventInProgress("Tidy", true));
    ASSERT_TRUE(server->ServerConfiguration().ModifyEventLastRun("Tidy"));
    server->ServerConfiguration().ModifyEventInProgress("Tidy", false);
    event.DayOfMonth = 1;
    // The local event still has a last run of 0.0, because nothing here ever set it. The non-zero
    // value read back therefore comes from the server, which kept its own and did not take the one
    // sent.
    calls.ModifyRemoteEvent("Tidy", event);
    calls.GetRemoteEvent("Tidy", got);
    EXPECT_EQ(got.DayOfMonth, 1);
    EXPECT_NE(got.LastRun, 0.0);
    calls.DeleteRemoteEvent("Tidy");
    calls.GetRemoteEventNames(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(AdminPortTest, ServerSettingsLogAndFigures) {
    int32_t asked = -1;
    StartBoth();
    // This sink replaces the one in use so that the log can also be read back by count and number.
    // All three functions take the same lock, because the server's connection threads write
    // records while the test reads them.
    server->Log().SetSink([this](const TDataLogRecord& r) {
        std::lock_guard<std::mutex> hold(logLock);
        log.push_back(r);
    },
    [this] { std::lock_guard<std::mutex> hold(logLock); return int32_t(log.size()); },
    [this, &asked](int32_t number, TDataLogRecord& record) {
        std::lock_guard<std::mutex> hold(logLock);
        asked = number;
        // Records are numbered from 1. Testing for less than 1 first matters for 0, which would
        // pass the size test and then index the vector at 0 - 1, a huge unsigned number.
        if (number < 1 || size_t(number) > log.size()) return false;
        record = log[size_t(number) - 1];
        return true;
    });
    TDataSession& admin = Admin();
    TRemoteAdministration calls(admin);

    TRemoteConfig config;
    TNameList authorized{"kept"}, blocked;
    calls.GetRemoteConfig(config, authorized, blocked);
    EXPECT_EQ(config.ConnectTimeout, 10);
    EXPECT_EQ(config.MaxConnections, 5);
    // The settings travel as one set: they are read, changed in a few places and sent back whole,
    // so the fields left alone keep their values. The zero is there to be raised, and it comes
    // back as 60 from both the file and the second read.
    config.ConnectTimeout = 0;
    config.DeadSessionInterval = 45;
    config.MaxDeadSessions = 9;
    config.TempDirectory = dir.File("temp");
    calls.ModifyRemoteConfig(config, {"127.0.0.*", "10.*"}, {"10.0.0.9"});
    const TConfigurationData stored = Stored();
    EXPECT_EQ(stored.Timeout, 60) << "a time-out below a minute is stored as one";
    EXPECT_EQ(stored.DeadSessionInterval, 45);
    EXPECT_EQ(stored.MaxDeadSessions, 9);
    EXPECT_EQ(stored.BlockedAddresses, TNameList{"10.0.0.9"});
    TRemoteConfig again;
    TNameList authorized2, blocked2;
    calls.GetRemoteConfig(again, authorized2, blocked2);
    EXPECT_EQ(again.ConnectTimeout, 60);
    EXPECT_EQ(again.TempDirectory, dir.File("temp"));
    EXPECT_EQ(authorized2, (TNameList{"127.0.0.*", "10.*"}));
    EXPECT_EQ(blocked2, TNameList{"10.0.0.9"});

    const uint32_t count = calls.GetRemoteLogCount();
    EXPECT_GT(count, 0u);
    // Record 1 is the oldest, so it stays the same even when requests add records between the
    // calls. For the same reason the unknown number lies 100 past the count and not just one, so
    // that a growing log cannot reach it.
    const TDataLogRecord first = calls.GetRemoteLogRecord(1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(std::string(first.Text.Get()), LogTexts().front());
    const TDataLogRecord none = calls.GetRemoteLogRecord(count + 100);
    EXPECT_EQ(std::string(none.Text.Get()), "");

    EXPECT_EQ(calls.GetRemoteServerName(), "VAULTD");
    EXPECT_EQ(calls.GetRemoteServerDescription(), "Quarry Database Server");
    EXPECT_EQ(calls.GetRemoteMainPort(), server->MainPort());
    EXPECT_EQ(calls.GetRemoteAdminPort(), server->AdminPort());
    EXPECT_EQ(calls.GetRemoteMainAddress(), "127.0.0.1");
    EXPECT_EQ(calls.GetRemoteAdminAddress(), "127.0.0.1");
    EXPECT_GE(calls.GetRemoteUpTime(), 0);
    EXPECT_EQ(calls.GetRemoteMemoryUsage(), 0.0);
    // Times are counted in days, so 5.0 / 86400 allows five seconds between the two clock
    // readings.
    EXPECT_NEAR(calls.GetRemoteUTCDateTime(), server->GetUTCDateTime(), 5.0 / 86400);
    EXPECT_NEAR(calls.GetRemoteDateTime(), rtl::Now(), 5.0 / 86400);
    EXPECT_EQ(calls.GetRemoteEngineVersion(), "4.37 Build 3");
}

TEST_F(AdminPortTest, TheMainListenerStopsAndStartsWhileThisPortStaysOpen) {
    StartBoth();
    TDataSession& admin = Admin();
    TRemoteAdministration calls(admin);
    calls.StartRemoteServer();  // already running: nothing changes
    EXPECT_FALSE(server->Stopped());
    calls.StopRemoteServer();
    EXPECT_TRUE(server->Stopped());
    EXPECT_EQ(calls.GetRemoteUpTime(), -1);
    calls.StopRemoteServer();  // already stopped
    EXPECT_EQ(calls.GetRemoteServerName(), "VAULTD") << "this port stays open";
    calls.StartRemoteServer();
    EXPECT_FALSE(server->Stopped());
    TDataSession& alice = Client();
    // The port is read again after the restart, because the new listener may be bound to a
    // different one. The login then proves that the main port really serves clients again.
    alice.Remote().SetPort(server->MainPort());
    alice.Remote().Login();
    EXPECT_TRUE(alice.Remote().LoggedIn());
}

TEST_F(AdminPortTest, MainPortSessionsAreListedDisconnectedAndRemovedButNeverThisPorts) {
    StartBoth();
    TDataSession& admin = Admin();
    TRemoteAdministration calls(admin);
    EXPECT_EQ(calls.GetRemoteSessionCount(), 0u) << "administration sessions are not counted";
    TDataSession& alice = Client();
    alice.Remote().Login();
    EXPECT_EQ(calls.GetRemoteSessionCount(), 1u);
    EXPECT_EQ(calls.GetRemoteConnectedSessionCount(), 1u);
    TRemoteSessionInfo info;
    // Sessions are numbered from 1, so with one session both 0 and 2 are out of range and must be
    // answered with false, not with an error.
    EXPECT_FALSE(calls.GetRemoteSessionInfo(0, info));
    EXPECT_FALSE(calls.GetRemoteSessionInfo(2, info));
    ASSERT_TRUE(calls.GetRemoteSessionInfo(1, info));
    EXPECT_EQ(info.SessionID, alice.Remote().RemoteID());
    EXPECT_EQ(info.UserName, "alice");
    EXPECT_EQ(info.UserAddress, "127.0.0.1");
    EXPECT_GT(info.CreatedOn, 40000.0);
    // the engine session serving alice knows whom it serves (the components read it in server procedures)
    auto served = std::dynamic_pointer_cast<TServerSession>(server->Sessions().Find(info.SessionID, false, 0, 0, false));
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->DataSession().ServerUser(), "alice");
    EXPECT_EQ(served->DataSession().ServerUserAddress(), "127.0.0.1");
    EXPECT_FALSE(calls.DisconnectRemoteSession(admin.Remote().RemoteID())) << "this port's sessions are not addressed";
    EXPECT_FALSE(calls.RemoveRemoteSession(admin.Remote().RemoteID()));
    EXPECT_TRUE(calls.DisconnectRemoteSession(info.SessionID));
    // The disconnect only asks the connection to end, and its thread finishes later, so the
    // connected count is polled. The session itself stays listed until it is removed, and removing
    // it a second time finds nothing.
    ASSERT_TRUE(WaitFor([&] { return calls.GetRemoteConnectedSessionCount() == 0; }));
    EXPECT_EQ(calls.GetRemoteSessionCount(), 1u) << "a logged-in session stays for a reconnect";
    EXPECT_TRUE(calls.RemoveRemoteSession(info.SessionID));
    EXPECT_EQ(calls.GetRemoteSessionCount(), 0u);
    EXPECT_FALSE(calls.RemoveRemoteSession(info.SessionID));
}

TEST_F(AdminPortTest, ReconnectResumesTheLoginAndLogoutEndsTheSession) {
    StartBoth();
    TRawClient first(Engine(), server->AdminPort());
    // The session number, the process name and the thread are what a reconnect must present again,
    // so they are chosen here and reused below.
    const uint32_t id = first.Connect(43700, true, "desk-1", 11);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(first.Login("Admin", "admin-pw"), 0);
    first.Drop();
    // Dropping the connection is not a logout, so the session remains. The wait lets the server
    // notice the loss first; a reconnect sent earlier could meet a session still attached to the
    // old connection.
    ASSERT_TRUE(WaitFor([&] { return Logged("Admin connection closed"); }));

    // The items are read by position, so their order is part of the request: version, session
    // number, encryption flag, process name, thread.
    auto reconnect = [&](TRawClient& raw, const std::string& process, uint32_t thread, bool encrypted) {
        TBytes items;
        TRawClient::Value<int64_t>(items, 43700);
        TRawClient::Value<uint32_t>(items, id);
        TRawClient::Value<uint8_t>(items, encrypted ? 1 : 0);
        TRawClient::Text(items, process);
        TRawClient::Value<uint32_t>(items, thread);
        raw.Send(10, items);
        return raw.Receive(15000).Header.Code;
    };
    TRawClient plain(Engine(), server->AdminPort());
    // This attempt has the right process and thread and lacks only encryption; the next is
    // encrypted but names another process. Neither may use up the session, since the third attempt
    // resumes it with the same number.
    EXPECT_EQ(reconnect(plain, "desk-1", 11, false), QUARRY_REMOTEENCRYPTREQ);
    EXPECT_TRUE(plain.Closed());
    TRawClient stranger(Engine(), server->AdminPort());
    EXPECT_EQ(reconnect(stranger, "desk-2", 11, true), QUARRY_REMOTECONNECT);
    EXPECT_TRUE(stranger.Closed());
    TRawClient again(Engine(), server->AdminPort());
    ASSERT_EQ(reconnect(again, "desk-1", 11, true), 0);
    // The reconnect request itself goes out unencrypted, so the flag is set only after it was
    // accepted. From here on the frames must be enciphered or the server could not read them.
    again.Encrypted = true;
    EXPECT_TRUE(Logged("Admin re-connection accepted"));
    again.Send(1090, {});
    const TRawClient::TReply name = again.Receive();
    EXPECT_EQ(name.Header.Code, 0) << "logged in again without a new login";
    EXPECT_EQ(FirstText(name.Items), "VAULTD");

    again.Send(30, {});
    EXPECT_TRUE(again.Closed()) << "no reply to a logout";
    EXPECT_TRUE(WaitFor([&] { return Logged("Admin logout"); }));
    // The log line and the removal of the session happen on the server's side after the connection
    // has closed, so both are waited for and not checked at once.
    EXPECT_TRUE(WaitFor([&] { return server->Sessions().Count() == 0; }));
    // the administrator's connection was given back
    EXPECT_TRUE(server->ServerConfiguration().CheckUserMaxConnections("Admin"));
}

}  // namespace
}  // namespace quarry::server

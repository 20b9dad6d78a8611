// A server engine in the process: its administration through the engine
// component, its events, and the session component's remote administration
// of it over loopback (the administration port for an administrator, the
// main port for everyone else).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/components/QuarryProcedureParams.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/ServerInterface.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/server/DatabaseServer.h"
#include "platform/os/Sockets.h"
#include "platform/rtl/DateTime.h"

namespace quarry::componenttest {
namespace {

// Runs the call and hands back the code of the engine error it throws, so a refusal can be checked
// in one expression. A call that throws nothing gives 0, which is why the success side compares
// with 0. An exception of another type isn't caught here and ends the calling test as a failure.
uint16_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Polls the condition every 10 ms until it holds or the limit, 30 seconds by default, has passed.
// The tests need it for server events, which may be noted after the client call that caused them
// has returned. The condition runs on the calling thread, so it has to take its own lock on shared
// data.
bool WaitFor(const std::function<bool()>& condition, int timeLimitMs = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    while (!condition()) {
        // One last look after the deadline, so a condition that came true during the final sleep
        // still counts.
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Listening on port 0 makes the system pick an unused port. The probe closes when the function
// returns, so that the server can bind the number afterwards; the number is free at that moment
// but not reserved. The result is 0 when no listener could be opened.
uint32_t FreePort() {
    const std::unique_ptr<os::TListener> probe = os::Listen("127.0.0.1", 0);
    return probe ? probe->Port() : 0;
}

// Fixture for a server engine and its clients in one process. StartServer comes first in a test
// that uses Core or Remote, because both read the engine's ports at the moment they are called.
// Core gives a session that is set up but not connected, Remote one that is logged in and wrapped
// in a component.
class ServerComponentsTest : public ComponentsTest {
protected:
    ~ServerComponentsTest() override {
        // The components go before the core sessions they are attached to. Left to member
        // destruction they would outlive them, since members are destroyed only after this body
        // has closed the cores.
        remoteComponents.clear();
        for (TDataSession* s : cores) DefaultEngine()->Handle().CloseDataSession(s);
    }

    // The configuration the server reads: Admin (an administrator) and alice.
    void WriteConfiguration() {
        server::TConfigurationSettings settings;
        settings.FilePath = dir.File("vaultd.scf");
        settings.FilePassword = "file-pw";
        settings.InitialAdminPassword = "admin-pw";
        settings.PasswordIterations = 10;
        server::TConfiguration configuration(settings);
        // Only alice is added by hand. Admin comes from the settings' initial password when the
        // configuration is read, and that is why the tests find two users after a fresh start.
        configuration.ReadFromFile();
        configuration.AddUser("alice", "alice-pw", "", false, 4);
        configuration.WriteToFile();
    }

    void StartServer() {
        // The configuration must be on disk before the engine becomes active, because the starting
        // server reads its users from it. The factory, the type, the addresses and the passwords
        // are likewise all set while the engine is still inactive, and SetActive comes last.
        WriteConfiguration();
        TQuarryEngine& engine = *DefaultEngine();
        engine.Handle().SetServerFactory(server::MakeDataServer);
        engine.SetEngineType(TEngineType::etServer);
        engine.SetServerMainAddress("127.0.0.1");
        engine.SetServerMainPort(int32_t(FreePort()));
        engine.SetServerAdminAddress("127.0.0.1");
        engine.SetServerAdminPort(int32_t(FreePort()));
        // Given without an extension, although the file written above is vaultd.scf. The password
        // on the next line has to equal the one the file was written with.
        engine.SetServerConfigFileName(dir.File("vaultd"));
        engine.SetServerConfigPassword("file-pw");
        engine.SetServerEncryptionPassword("wire-pw");
        engine.SetActive(true);
    }

    // A core remote session of this process aimed at one of the ports.
    TDataSession& Core(bool adminPort, const std::string& user, const std::string& password) {
        TQuarryEngine& engine = *DefaultEngine();
        // The engine hands out the session and takes it back through CloseDataSession. It is
        // recorded at once, so that the fixture closes it even when a later login throws.
        TDataSession* s = engine.Handle().StartDataSession();
        cores.push_back(s);
        s->SetIsRemote(true);
        s->Remote().SetAddress("127.0.0.1");
        s->Remote().SetPort(uint32_t(adminPort ? engine.ServerAdminPort() : engine.ServerMainPort()));
        s->Remote().SetTimeOut(10);
        // Only sessions for the administration port are encrypted here. The encryption password
        // has to equal the one StartServer gave the engine.
        s->Remote().SetIsEncrypted(adminPort);
        s->Remote().SetEncryptPassword("wire-pw");
        // The credentials are only stored. Nothing is sent until the caller uses Connect or Login,
        // which lets a test watch a login fail or connect without logging in.
        s->Remote().SetUserName(user);
        s->Remote().SetPassword(password);
        return *s;
    }
    // A session component over a logged-in core session.
    TQuarrySession& Remote(bool adminPort, const std::string& user, const std::string& password) {
        TDataSession& core = Core(adminPort, user, password);
        // The login comes before the component is made, so a refused login throws out of here and
        // leaves no half-attached component behind.
        core.Remote().Login();
        remoteComponents.push_back(std::make_unique<TQuarrySession>());
        // The reference stays valid when later calls grow the vector, because only the pointers
        // move and not the sessions they own.
        TQuarrySession& session = *remoteComponents.back();
        session.AttachHandle(core);
        return session;
    }

    // Plain pointers from the engine, closed one by one in the destructor and not deleted here.
    std::vector<TDataSession*> cores;
    std::vector<std::unique_ptr<TQuarrySession>> remoteComponents;
};

TEST_F(ServerComponentsTest, AnInactiveEngineRefusesAndAClientEngineDoesNothing) {
    TQuarryEngine& engine = *DefaultEngine();
    rtl::TStringList list;
    // Both the component's own methods and those reached through Instance() are in the list, as
    // both routes have to refuse with the same message.
    const std::function<void()> calls[] = {
        [&] { engine.GetServerUserNames(list); },
        [&] { engine.AddServerUser("bob", "pw", "", false, 1); },
        [&] { engine.GetServerUpTime(); },
        [&] { engine.Instance().StartMainServer(); },
        [&] { engine.Instance().GetServerLogCount(); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(DatabaseErrorOf(call), "Cannot perform this operation when the engine is not active");

    engine.SetActive(true);  // a client engine
    // A leftover entry shows that the list is emptied even when there is no server to ask, so a
    // caller can't mistake old names for an answer.
    list.Add("stale");
    engine.GetServerUserNames(list);
    EXPECT_EQ(list.Count(), 0);
    engine.AddServerUser("bob", "pw", "", false, 1);
    EXPECT_EQ(engine.GetServerUpTime(), 0);
    EXPECT_EQ(engine.GetServerLogCount(), 0);
    // An unlikely start value: after the call returns false it must still be -5, which shows that
    // this output isn't written when there is no session to report.
    int32_t id = -5;
    double created = 0, last = 0;
    std::string user, address, lastAddress;
    bool encrypted = false;
    EXPECT_FALSE(engine.GetServerSessionInfo(1, id, created, last, user, address, encrypted, lastAddress));
    EXPECT_EQ(id, -5);
}

TEST_F(ServerComponentsTest, TheEngineAdministersItsServerInTheComponentForms) {
    StartServer();
    TQuarryEngine& engine = *DefaultEngine();
    TServerInterface& core = engine.Handle().ServerInterface();
    rtl::TStringList users;
    engine.GetServerUserNames(users);
    ASSERT_EQ(users.Count(), 2);
    EXPECT_EQ(users.Get(0), "Admin");

    engine.AddServerUser("bob", "bob-pw", "Bob", false, 3);
    std::string password = "kept?", description;
    bool administrator = true;
    uint16_t maxConnections = 0;
    engine.GetServerUser("bob", password, description, administrator, maxConnections);
    EXPECT_EQ(password, "") << "no stored password is given out";
    EXPECT_EQ(description, "Bob");
    EXPECT_EQ(maxConnections, 3);

    // These names are refused as invalid, while the unknown but well-formed name after the loop
    // gets a different code. The stream of the name tells which of the three failed, the empty one
    // included.
    for (const std::string name : {"memory", "REMOTE_QUERY", ""})
        EXPECT_EQ(CodeOf([&] { engine.AddServerDatabase(name, "", dir.File("x")); }), QUARRY_REMOTEINVDB) << name;
    EXPECT_EQ(CodeOf([&] { engine.ModifyServerDatabase("Nowhere", "", dir.Path()); }), QUARRY_REMOTENODB);
    engine.AddServerDatabase("Main", "The books", dir.File("main"));
    engine.AddServerDatabaseUser("Main", "bob", {TDatabaseRight::drRead, TDatabaseRight::drRestore});
    // The engine component speaks in sets of rights, the core in a bit word. Two rights give two
    // bits: 0x401 is 0x001 + 0x400, bits 0 and 10. Reading the word from the core and then the set
    // from the component checks both directions of the conversion.
    int32_t word = 0;
    core.GetServerDatabaseUser("Main", "bob", word);
    EXPECT_EQ(word, 0x401);
    TDatabaseRights rights;
    engine.GetServerDatabaseUser("Main", "bob", rights);
    EXPECT_EQ(rights, (TDatabaseRights{TDatabaseRight::drRead, TDatabaseRight::drRestore}));
    // Written out instead of using CodeOf because the names carried by the error are checked too.
    // The second entry for bob is refused as a duplicate although its set of rights is empty; FAIL
    // covers the case where nothing is thrown.
    try {
        engine.AddServerDatabaseUser("Main", "bob", {});
        FAIL();
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_REMOTEDUPDBUSER);
        EXPECT_EQ(e.ErrorRemoteName, "VAULTD");
        EXPECT_EQ(e.ErrorDatabaseName, "Main");
    }

    engine.AddServerProcedure("Recalc", "");
    engine.AddServerProcedureUser("Recalc", "bob", {TProcedureRight::prExecute});
    TProcedureRights executes;
    engine.GetServerProcedureUser("Recalc", "bob", executes);
    EXPECT_EQ(executes, TProcedureRights{TProcedureRight::prExecute});

    TEventDays days{};
    TEventMonths months{};
    months.fill(true);
    // A monthly event for the last Saturday of every month, between 02:00 and 03:00. The core
    // keeps the two choices as plain numbers: the last-weekday choice is stored as 36, beyond the
    // 31 days of a month, and Saturday as 7.
    engine.AddServerEvent("Tidy", "Month end", rtMonthly, rtl::EncodeDate(2026, 1, 1), rtl::EncodeDate(2030, 1, 1),
                          rtl::EncodeTime(2, 0, 0, 0), rtl::EncodeTime(3, 0, 0, 0), 1, days,
                          TEventDayOfMonth::mdLastDayOfWeek, TEventDayOfWeek::wdSaturday, months);
    TServerEvent stored;
    core.GetServerEvent("Tidy", stored);
    EXPECT_EQ(stored.DayOfMonth, 36);
    EXPECT_EQ(stored.DayOfWeek, 7);
    std::string eventDescription;
    // The outputs start with values other than the expected ones, so a field the call failed to
    // fill would show up. For lastRun, -1 must turn into 0, the value of an event that has not
    // run.
    TEventRunType runType = rtOnce;
    double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
    uint16_t interval = 0;
    TEventDayOfMonth dayOfMonth = TEventDayOfMonth::md1st;
    TEventDayOfWeek dayOfWeek = TEventDayOfWeek::wdSunday;
    // Asked for in lower case although it was added as "Tidy": event names are found regardless of
    // case.
    engine.GetServerEvent("tidy", eventDescription, runType, startDate, endDate, startTime, endTime, interval, days,
                          dayOfMonth, dayOfWeek, months, lastRun);
    EXPECT_EQ(dayOfMonth, TEventDayOfMonth::mdLastDayOfWeek);
    EXPECT_EQ(dayOfWeek, TEventDayOfWeek::wdSaturday);
    EXPECT_EQ(runType, rtMonthly);
    EXPECT_EQ(lastRun, 0.0);

    rtl::TStringList authorized, blocked;
    authorized.Add("127.0.0.*");
    // The numbers stand in the order in which GetServerConfig returns them: 9 for the connections,
    // 30 for the connect time-out, 45 for the check interval. Of these three only the 30 comes
    // back changed.
    engine.ModifyServerConfig(false, 9, 30, 45, 600, 3, dir.Path(), authorized, blocked);
    bool deny = true;
    uint16_t max = 0, timeout = 0, check = 0, expires = 0, dead = 0;
    std::string temp;
    rtl::TStringList authorizedBack, blockedBack;
    // The stored blocked list is empty, so a count of 0 afterwards proves that the caller's list
    // is cleared and not just added to.
    blockedBack.Add("stale");
    engine.GetServerConfig(deny, max, timeout, check, expires, dead, temp, authorizedBack, blockedBack);
    EXPECT_EQ(timeout, 60) << "a connect time-out below 60 is stored as 60";
    EXPECT_EQ(check, 45);
    EXPECT_EQ(max, 9);
    EXPECT_EQ(authorizedBack.Count(), 1);
    EXPECT_EQ(blockedBack.Count(), 0);

    EXPECT_EQ(engine.GetServerLogCount(), 0) << "no handler keeps a log";
    const TLogRecord record = engine.GetServerLogRecord(1);
    const TLogRecord zero{};
    // Comparing the raw bytes covers the whole record at once: without a log handler, a record
    // that is asked for comes back filled with zeros.
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
    EXPECT_GE(engine.GetServerUpTime(), 0);
    engine.StopMainServer();
    // -1 marks a server that is stopped, which keeps it apart from the 0 that a client engine
    // gives and from a server that has only just started.
    EXPECT_EQ(engine.GetServerUpTime(), -1);
    engine.StartMainServer();
    EXPECT_EQ(engine.GetServerSessionCount(), 0);
}

TEST_F(ServerComponentsTest, ServerEventsFireForMainPortSessionsOnlyAndInOrder) {
    // Guards both seen and log. The server may call the handlers from its own threads while the
    // test reads, so every access to the two vectors goes through this lock.
    std::mutex lock;
    std::vector<std::string> seen;
    std::vector<std::string> log;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(what);
    };
    TQuarryServerEvents& events = DefaultEngine()->Events().Server;
    // Only the address matters. The connect handler hands it out as user data, and the login and
    // logout handlers add " +data" only when the same pointer comes back, which proves that the
    // server carries it along with the session.
    static int tag = 0;
    events.OnServerStart = [&](void*) { note("start"); };
    events.OnServerStop = [&](void*) { note("stop"); };
    events.OnServerConnect = [&](TQuarryComponentInstance*, bool, const std::string& address, void*& userData) {
        note("connect " + address);
        userData = &tag;
    };
    events.OnServerLogin = [&](TQuarryComponentInstance*, const std::string& user, void* userData) {
        note("login " + user + (userData == &tag ? " +data" : ""));
    };
    events.OnServerLogout = [&](TQuarryComponentInstance*, void*& userData) {
        note(std::string("logout") + (userData == &tag ? " +data" : ""));
        userData = nullptr;
    };
    events.OnServerDisconnect = [&](TQuarryComponentInstance*, void*, const std::string&) { note("disconnect"); };
    events.OnServerReconnect = [&](TQuarryComponentInstance*, bool, const std::string&, void*) { note("reconnect"); };
    events.OnServerLogEvent = [&](TQuarryComponentInstance*, const TLogRecord& r) {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back(r.Text.Get());
    };
    // The three log handlers together are the log store: one appends, this one gives the size, the
    // next one reads an entry.
    events.OnServerLogCount = [&](TQuarryComponentInstance*, int32_t& count) {
        std::lock_guard<std::mutex> hold(lock);
        count = int32_t(log.size());
    };
    events.OnServerLogRecord = [&](TQuarryComponentInstance*, int32_t number, TLogRecord& record) {
        std::lock_guard<std::mutex> hold(lock);
        // Log records are numbered from 1, so record 1 is log[0] and with four entries the last
        // valid number is 4. A number outside that range leaves the record as it was passed in.
        if (number >= 1 && size_t(number) <= log.size()) record.Text.Set(log[size_t(number) - 1]);
    };
    // Started only after the handlers are in place; otherwise the "start" event and the first log
    // lines would be missed.
    StartServer();
    // Returns a copy made under the lock, so the comparisons below work on a list that can't
    // change under them.
    auto seenNow = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    };
    EXPECT_EQ(seenNow(), std::vector<std::string>{"start"});

    // an administrator on the administration port raises no connection event
    TQuarrySession& admin = Remote(true, "Admin", "admin-pw");
    EXPECT_EQ(seenNow(), std::vector<std::string>{"start"});

    TDataSession& idle = Core(false, "alice", "alice-pw");
    idle.Remote().Connect();
    idle.Remote().Disconnect();
    // Three entries are start, connect and logout. The connection was given up before a login, and
    // no "disconnect" is noted for it.
    ASSERT_TRUE(WaitFor([&] { return seenNow().size() == 3; }));
    EXPECT_EQ(seenNow()[1], "connect 127.0.0.1");
    EXPECT_EQ(seenNow()[2], "logout +data") << "a session that never logged in ends with its logout";

    TDataSession& alice = Core(false, "alice", "alice-pw");
    alice.Remote().Login();
    // Alice's connect and login bring the list from three entries to five, so index 4 is the
    // login.
    ASSERT_TRUE(WaitFor([&] { return seenNow().size() == 5; }));
    EXPECT_EQ(seenNow()[4], "login alice +data");
    // Disconnecting and removing are separate steps. The first ends the connection and raises only
    // "disconnect"; the session itself remains, so its ID can still be used for the removal below,
    // and only that raises the logout.
    EXPECT_TRUE(admin.DisconnectRemoteSession(int32_t(alice.Remote().RemoteID())));
    ASSERT_TRUE(WaitFor([&] { return seenNow().size() == 6; }));
    EXPECT_EQ(seenNow()[5], "disconnect");
    EXPECT_TRUE(admin.RemoveRemoteSession(int32_t(alice.Remote().RemoteID())));
    ASSERT_TRUE(WaitFor([&] { return seenNow().size() == 7; }));
    EXPECT_EQ(seenNow()[6], "logout +data");

    // the log the handlers keep is what the administration port reads back
    const int32_t count = admin.GetRemoteLogCount();
    EXPECT_GT(count, 3);
    // Record 1 is the first line the handler stored. It names the administration port, so that
    // listener is logged before anything else.
    EXPECT_EQ(std::string(admin.GetRemoteLogRecord(1).Text.Get()), "Starting admin server on address 127.0.0.1 and port " +
                                                                         std::to_string(DefaultEngine()->ServerAdminPort()));
    // This stops the main server only. The request travels over the administration port, which
    // stays open until it is stopped separately below.
    admin.StopRemoteServer();
    EXPECT_TRUE(WaitFor([&] { return seenNow().back() == "stop"; }));
    // the handlers use this test's locals: the listeners end before they go
    DefaultEngine()->StopAdminServer();
    // The variable is a reference to the engine's own events, so this assignment removes the
    // handlers from the engine, which is still used when the fixture is torn down.
    events = TQuarryServerEvents{};
}

TEST_F(ServerComponentsTest, TheSessionComponentAdministersTheServerOverTheAdministrationPort) {
    StartServer();
    TQuarrySession& admin = Remote(true, "Admin", "admin-pw");
    EXPECT_EQ(admin.CurrentRemoteUser(), "Admin");
    EXPECT_NE(admin.CurrentRemoteID(), 0);
    EXPECT_EQ(admin.GetRemoteEngineVersion(), "4.37 Build 3");
    rtl::TStringList names;
    names.Add("stale");
    admin.GetRemoteUserNames(names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names.Get(1), "alice");

    admin.AddRemoteUser("bob", "bob-pw", "Bob", false, 2);
    admin.AddRemoteDatabase("Main", "", dir.File("main"));
    admin.AddRemoteDatabaseUser("Main", "bob", {TDatabaseRight::drRead, TDatabaseRight::drRestore});
    TDatabaseRights rights;
    admin.GetRemoteDatabaseUser("Main", "bob", rights);
    EXPECT_EQ(rights, (TDatabaseRights{TDatabaseRight::drRead, TDatabaseRight::drRestore}));
    admin.AddRemoteProcedure("Recalc", "Again");
    admin.AddRemoteProcedureUser("Recalc", "bob", {TProcedureRight::prExecute});
    rtl::TStringList procUsers;
    admin.GetRemoteProcedureUserNames("Recalc", procUsers);
    EXPECT_EQ(procUsers.Count(), 1);

    TEventDays days{};
    // A single flag in each array, at different positions, so that an array shifted or swapped on
    // its way over the connection would not compare equal when read back.
    days[1] = true;
    TEventMonths months{};
    months[0] = true;
    // Dates and times are day numbers with fractions: the event may run from 0, midnight, to 0.5,
    // noon.
    admin.AddRemoteEvent("First", "", rtMonthly, 0, 50000, 0, 0.5, 1, days, TEventDayOfMonth::md1st,
                         TEventDayOfWeek::wdMonday, months);
    TServerEvent stored;
    // Read straight from the server's core in the same process, to see what arrived there without
    // relying on the remote read that is tested next.
    DefaultEngine()->Handle().ServerInterface().GetServerEvent("First", stored);
    EXPECT_EQ(stored.DayOfMonth, 1) << "md1st travels as 1";
    EXPECT_EQ(stored.DayOfWeek, 2);
    std::string description;
    TEventRunType runType = rtOnce;
    double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
    uint16_t interval = 0;
    TEventDayOfMonth dayOfMonth = TEventDayOfMonth::md31st;
    TEventDayOfWeek dayOfWeek = TEventDayOfWeek::wdSunday;
    TEventDays daysBack{};
    TEventMonths monthsBack{};
    admin.GetRemoteEvent("first", description, runType, startDate, endDate, startTime, endTime, interval, daysBack,
                         dayOfMonth, dayOfWeek, monthsBack, lastRun);
    EXPECT_EQ(dayOfMonth, TEventDayOfMonth::md1st);
    EXPECT_EQ(dayOfWeek, TEventDayOfWeek::wdMonday);
    EXPECT_EQ(daysBack, days);
    EXPECT_EQ(monthsBack, months);
    EXPECT_EQ(endDate, 50000.0);

    rtl::TStringList authorized, blocked;
    authorized.Add("*");
    blocked.Add("10.9.9.9");
    // A connect time-out of 0 is raised to 60 just as the 30 was through the engine; it doesn't
    // mean "no limit".
    admin.ModifyRemoteConfig(false, 8, 0, 30, 600, 2, dir.Path(), authorized, blocked);
    bool deny = true;
    uint16_t max = 0, timeout = 0, check = 0, expires = 0, dead = 0;
    std::string temp;
    rtl::TStringList authorizedBack, blockedBack;
    authorizedBack.Add("stale");
    admin.GetRemoteConfig(deny, max, timeout, check, expires, dead, temp, authorizedBack, blockedBack);
    EXPECT_EQ(timeout, 60);
    EXPECT_EQ(max, 8);
    ASSERT_EQ(authorizedBack.Count(), 1) << "the list is replaced, not added to";
    EXPECT_EQ(authorizedBack.Get(0), "*");
    ASSERT_EQ(blockedBack.Count(), 1);
    EXPECT_EQ(blockedBack.Get(0), "10.9.9.9");

    EXPECT_EQ(admin.GetRemoteServerName(), "VAULTD");
    EXPECT_EQ(admin.GetRemoteMainPort(), DefaultEngine()->ServerMainPort());
    EXPECT_EQ(admin.GetRemoteAdminPort(), DefaultEngine()->ServerAdminPort());
    // The administrator's own session isn't counted. At the end of the test the same call gives 1,
    // when bob is logged in on the main port.
    EXPECT_EQ(admin.GetRemoteSessionCount(), 0);
    // Being an administrator isn't enough for every request: this one and the change of Admin's
    // password are refused as invalid. The third refusal shows that user names ignore case, as
    // "ALICE" collides with alice.
    EXPECT_EQ(CodeOf([&] { admin.GetRemoteMainThreadCacheSize(); }), QUARRY_REMOTEINVREQUEST);
    EXPECT_EQ(CodeOf([&] { admin.ModifyRemoteUserPassword("Admin", "x"); }), QUARRY_REMOTEINVREQUEST);
    EXPECT_EQ(CodeOf([&] { admin.AddRemoteUser("ALICE", "p", "", false, 1); }), QUARRY_REMOTEDUPUSER);

    // bob, no administrator: refused at the administration port's login, and
    // the main port serves no administration request
    TDataSession& bobAdmin = Core(true, "bob", "bob-pw");
    // Uses Core and not Remote, because Remote would log in by itself and the refusal has to be
    // caught around the login.
    EXPECT_EQ(CodeOf([&] { bobAdmin.Remote().Login(); }), QUARRY_REMOTENOTADMIN);
    TQuarrySession& bob = Remote(false, "bob", "bob-pw");
    rtl::TStringList bobNames;
    EXPECT_EQ(CodeOf([&] { bob.GetRemoteUserNames(bobNames); }), QUARRY_REMOTEINVREQUEST);
    EXPECT_EQ(CodeOf([&] { bob.AddRemoteUser("eve", "p", "", true, 1); }), QUARRY_REMOTEINVREQUEST);
    EXPECT_EQ(CodeOf([&] { bob.GetRemoteSessionCount(); }), QUARRY_REMOTEINVREQUEST);
    rtl::TStringList databases;
    bob.GetRemoteDatabaseNames(databases);
    EXPECT_EQ(databases.Count(), 1) << "the main port lists the databases bob may read";
    EXPECT_EQ(admin.GetRemoteSessionCount(), 1);
}

// Names the engine's code page cannot hold would each become "??" there: two
// different names would address one entry. They are refused as invalid, in
// process and over the administration port, and nothing else is touched.
TEST_F(ServerComponentsTest, NamesTheCodePageCannotHoldAreRefusedAndHitNoOtherEntry) {
    StartServer();
    TQuarryEngine& engine = *DefaultEngine();
    TQuarrySession& admin = Remote(true, "Admin", "admin-pw");
    engine.AddServerUser("??", "pw", "", false, 1);  // an entry that a lossy conversion would name
    engine.AddServerDatabase("??", "", dir.File("qq"));
    // The first name is two characters of three bytes each, which a lossy conversion would turn
    // into exactly the two question marks of the entries above. The second consists of bytes that
    // never occur in UTF-8.
    const std::string cjk = "\xe4\xb8\xad\xe5\x9b\xbd", bad = "\xff\xfe";
    TEventDays days{};
    TEventMonths months{};
    struct Case {
        const char* what;
        uint16_t code;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"engine delete user", QUARRY_REMOTEINVUSER, [&] { engine.DeleteServerUser(cjk); }},
        {"engine add user", QUARRY_REMOTEINVUSER, [&] { engine.AddServerUser(bad, "pw", "", false, 1); }},
        {"engine delete database", QUARRY_REMOTEINVDB, [&] { engine.DeleteServerDatabase(cjk); }},
        {"engine database user", QUARRY_REMOTEINVDBUSER,
         [&] { engine.AddServerDatabaseUser("??", cjk, {TDatabaseRight::drRead}); }},
        {"remote delete user", QUARRY_REMOTEINVUSER, [&] { admin.DeleteRemoteUser(cjk); }},
        {"remote modify user", QUARRY_REMOTEINVUSER, [&] { admin.ModifyRemoteUser(cjk, "", "changed", true, 9); }},
        {"remote delete database", QUARRY_REMOTEINVDB, [&] { admin.DeleteRemoteDatabase(cjk); }},
        {"remote procedure", 11299, [&] { admin.AddRemoteProcedure(cjk, ""); }},
        {"remote procedure user", 11302,
         [&] { admin.AddRemoteProcedureUser("P", cjk, {TProcedureRight::prExecute}); }},
        {"remote event", 11305,
         [&] {
             admin.AddRemoteEvent(cjk, "", TEventRunType::rtDaily, 0, 0, 0, 0, 1, days, TEventDayOfMonth::md1st,
                                  TEventDayOfWeek::wdSunday, months);
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
    std::string password, description;
    bool isAdministrator = true;
    uint16_t maxConnections = 0;
    // The read itself is part of the check: had one of the deletes hit this entry, the lookup
    // would not find it. A misdirected change would show as the description "changed" and as
    // administrator rights.
    engine.GetServerUser("??", password, description, isAdministrator, maxConnections);
    EXPECT_EQ(description, "") << "the entry named ?? is untouched";
    EXPECT_FALSE(isAdministrator);
    std::string path;
    engine.GetServerDatabase("??", description, path);
    rtl::TStringList events;
    admin.GetRemoteEventNames(events);
    EXPECT_EQ(events.Count(), 0);
    // A name the code page holds still works through both.
    admin.AddRemoteUser("K\xc3\xb6nig", "pw", "", false, 1);
    // Added over the connection and deleted through the engine, so both routes must turn the name
    // into the same stored entry.
    engine.DeleteServerUser("K\xc3\xb6nig");
}

TEST_F(ServerComponentsTest, RemoteCallsNeedAnActiveSessionAndSendNothingOnALocalOne) {
    TQuarrySession session;
    session.SetSessionName("Plain");
    rtl::TStringList names;
    EXPECT_EQ(DatabaseErrorOf([&] { session.GetRemoteUserNames(names); }),
              "Cannot perform this operation on an inactive session");
    // An active session without a remote server answers from nothing: lists come back empty,
    // numbers as 0 and texts as empty strings, without an error.
    session.SetActive(true);
    names.Add("stale");
    session.GetRemoteUserNames(names);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(session.GetRemoteSessionCount(), 0);
    EXPECT_EQ(session.GetRemoteServerName(), "");
    EXPECT_EQ(session.CurrentRemoteID(), 0);
}

TEST_F(ServerComponentsTest, TheLoginBridgeAsksTheHandlerAndGivesUpWithoutOne) {
    StartServer();
    // With no user name and password stored, the login has to ask for them through the callbacks.
    TDataSession& core = Core(true, "", "");
    TQuarrySession session;
    session.SetSessionName("Asked");
    session.AttachHandle(core);
    // The callbacks tie the core session to this component, so the handle is attached first. They
    // are removed and the handle detached before the component goes out of scope, because the core
    // session lives on until the fixture closes it.
    session.InstallRemoteCallbacks();
    int asked = 0;
    session.OnRemoteLogin = [&](TQuarrySession*, std::string& user, std::string& password, bool& continueOn) {
        ++asked;
        user = "Admin";
        password = asked == 1 ? "wrong" : "admin-pw";
        continueOn = true;
    };
    core.Remote().Login();
    EXPECT_TRUE(core.Remote().LoggedIn());
    EXPECT_EQ(asked, 2) << "asked again after the refused password";
    session.RemoveRemoteCallbacks(true);
    session.DetachHandle();

    TDataSession& unasked = Core(true, "", "");
    TQuarrySession quiet;
    quiet.SetSessionName("Quiet");
    quiet.AttachHandle(unasked);
    quiet.InstallRemoteCallbacks();
    // No OnRemoteLogin handler is set, so there is nobody to supply a user. The login ends with an
    // error instead of asking again without end.
    EXPECT_EQ(CodeOf([&] { unasked.Remote().Login(); }), QUARRY_REMOTEINVLOGIN);
    quiet.RemoveRemoteCallbacks(false);
    quiet.DetachHandle();
}

TEST_F(ServerComponentsTest, AServerProcedureGetsItsInputsAndGivesItsOutputsThroughTheSessionsParameters) {
    StartServer();
    std::vector<TQuarrySession*> sessions;
    std::vector<std::string> inputs;
    // Set after the start, as it is needed only once a procedure is called. It captures the test's
    // locals by reference and is therefore taken out again at the end of the test.
    DefaultEngine()->Events().Server.OnServerProcedure = [&](TQuarryComponentInstance*, TQuarrySession* session,
                                                             const std::string& name) {
        sessions.push_back(session);
        EXPECT_EQ(session->CurrentServerUser(), "bob");
        EXPECT_EQ(session->CurrentServerUserAddress(), "10.1.2.3");
        inputs.push_back(name + " " + std::to_string(session->RemoteParamByName("Count").AsInteger()) + " " +
                         session->RemoteParamByName("Data").AsString());
        bool abort = false;
        session->SendProcedureProgress("half", 50, abort);  // the local caller has no progress to ask
        EXPECT_FALSE(abort);
        // Inputs and outputs share one parameter list. Without this, Count and Data would go back
        // along with the three results, and the caller would load five parameters instead of
        // three.
        session->RemoteParams().Clear();
        session->RemoteParams().CreateParam(db::ftInteger, "Doubled")->SetAsInteger(6);
        // The zero byte in the middle shows that a BLOB travels by its length: cut at the zero,
        // only "z" would return.
        session->RemoteParams().CreateParam(db::ftBlob, "Back")->SetAsBlob(std::string("z\0y", 3));
        // Created but given no value, so it must arrive as null and not as an empty string.
        session->RemoteParams().CreateParam(db::ftString, "Nothing");
    };
    TQuarryParams given;
    given.CreateParam(db::ftInteger, "Count")->SetAsInteger(3);
    given.CreateParam(db::ftBlob, "Data")->SetAsBlob("xyz");
    TProcedureParams in, out;
    // Packs the parameters into the form the core passes around: definitions, one record buffer,
    // and a separate buffer for each BLOB. Data is the only BLOB, hence one buffer.
    SaveProcedureParams(given, in.Definitions, in.RecordBuffer, in.BlobBuffers);
    ASSERT_EQ(in.BlobBuffers.size(), 1u);
    TDataSession& caller = *DefaultEngine()->Handle().StartDataSession();
    cores.push_back(&caller);
    caller.SetServerClient("bob", "10.1.2.3");  // as the server marks the session of a logged-in client
    TServerInterface& server = DefaultEngine()->Handle().ServerInterface();
    server.ServerProcedure(caller, "Recalc", in, out);
    // The second call uses the same inputs and the same output object. It must reach the same
    // session component, and out must hold three parameters afterwards, not six.
    server.ServerProcedure(caller, "Recalc", in, out);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0], sessions[1]) << "one session component per calling session";
    EXPECT_EQ(inputs[0], "Recalc 3 xyz");
    TQuarryParams back;
    LoadProcedureParams(back, out.Definitions, out.RecordBuffer, out.BlobBuffers);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.ParamByName("Doubled")->AsInteger(), 6);
    EXPECT_EQ(back.ParamByName("Back")->AsString(), std::string("z\0y", 3));
    EXPECT_TRUE(back.ParamByName("Nothing")->IsNull());

    // a BLOB slot naming a buffer that is not there is refused
    in.BlobBuffers.clear();
    TQuarryParams refused;
    EXPECT_NE(DatabaseErrorOf([&] { LoadProcedureParams(refused, in.Definitions, in.RecordBuffer, in.BlobBuffers); }),
              "");
    EXPECT_EQ(sessions[0]->CurrentServerUser(), "") << "outside the call the session is not the process's own";
    DefaultEngine()->Events().Server.OnServerProcedure = {};
}

TEST_F(ServerComponentsTest, AFailedRemoteProcedureCallKeepsTheInputs) {
    StartServer();
    TQuarrySession& alice = Remote(false, "alice", "alice-pw");
    alice.RemoteParams().CreateParam(db::ftInteger, "Count")->SetAsInteger(3);
    // The parameter list is replaced by results only when a call succeeds. After this failure it
    // still holds the one input, so the caller could correct the problem and call again.
    EXPECT_NE(CodeOf([&] { alice.CallRemoteProcedure("Recalc"); }), 0) << "no such procedure for alice";
    ASSERT_EQ(alice.RemoteParams().Count(), 1);
    EXPECT_EQ(alice.RemoteParamByName("Count").AsInteger(), 3);
    bool abort = false;
    alice.SendProcedureProgress("x", 1, abort);
    EXPECT_FALSE(abort) << "a client's session has no caller to tell";
    EXPECT_EQ(DatabaseErrorOf([&] { alice.RemoteParamByName("Other"); }), "Parameter 'Other' not found");
    TQuarrySession local;
    local.SetSessionName("Local");
    EXPECT_EQ(DatabaseErrorOf([&] { local.CallRemoteProcedure("Recalc"); }),
              "Cannot perform this operation on an inactive session");
}

}  // namespace
}  // namespace quarry::componenttest

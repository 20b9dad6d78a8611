// What the server refuses and what it keeps whole: backup files a client may
// name only in the database's folder or the exchange folder, saved results
// only in configured databases, rights tested before a request touches
// anything, statements freed with their result cursors, and the tables of a
// client killed inside its transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/ServerInterface.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/core/remote/RemoteParameters.h"
#include "engine/server/tests/RemoteSqlFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;
namespace fs = std::filesystem;
using RemoteSqlSafetyTest = TRemoteSqlTest;

// An unset variable comes back as an empty string, because building a std::string from the null
// that getenv returns is undefined behaviour. In the child below, std::stoul or std::stoi then
// throws on the empty text.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs one table of file names through Backup, BackupInfo and Restore, so writing, inspecting and
// reading back are all held to the same folders. The names are sent by a remote client, and the
// results are checked directly on the disk.
TEST_F(RemoteSqlSafetyTest, BackupFilesStayInTheDatabaseOrTheExchangeFolder) {
    fs::create_directories(dir.File("main"));
    fs::create_directories(dir.File("exchange"));
    fs::create_directories(dir.File("elsewhere"));
    // Through this link a name such as link/through.bkp reads as if it lay under main while the
    // file would land in elsewhere, so comparing the text of the path is not enough to pass.
    fs::create_symlink(dir.File("elsewhere"), dir.File("main/link"));
    // Links to files that do not exist yet: a file written through one lands outside.
    fs::create_symlink(dir.File("elsewhere/dangling.bkp"), dir.File("main/dangling.bkp"));
    fs::create_symlink(dir.File("elsewhere/dangling.txt"), dir.File("main/dangling.txt"));
    // Here the link takes the place of a folder, and its target does not exist either:
    // deadlink/under.bkp would resolve to elsewhere/nothing/under.bkp.
    fs::create_symlink(dir.File("elsewhere/nothing"), dir.File("main/deadlink"));
    params.ExchangeDirectory = dir.File("exchange");
    StartWithBob();
    TSqlSide remote(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(remote.Run("CREATE TABLE t (id INTEGER)"), "affected=0");
    TDataDirectory& main = remote.Database();
    // Lands is the place the file would reach if the name were simply followed, with relative
    // names starting in main. For an allowed name the file must be there; for a refused one it
    // shows where to look for a file that should not have appeared.
    const struct {
        std::string Name;
        bool Allowed;
        std::string Lands;
    } cases[] = {
        {"plain.bkp", true, dir.File("main/plain.bkp")},
        {dir.File("main/absolute.bkp"), true, dir.File("main/absolute.bkp")},
        {dir.File("exchange/shared.bkp"), true, dir.File("exchange/shared.bkp")},
        {"../elsewhere/up.bkp", false, dir.File("elsewhere/up.bkp")},
        {dir.File("elsewhere/out.bkp"), false, dir.File("elsewhere/out.bkp")},
        {"link/through.bkp", false, dir.File("elsewhere/through.bkp")},
        {"dangling.bkp", false, dir.File("elsewhere/dangling.bkp")},
        {"deadlink/under.bkp", false, dir.File("elsewhere/nothing/under.bkp")},
        {dir.File("main"), false, dir.File("main")},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Backup's own return value is dropped here. An allowed name is proved by code 0 together
        // with a regular file at Lands.
        const uint16_t code = CodeOf([&] { main.Backup(c.Name, "d", 0, {"t"}, false, false); });
        if (c.Allowed) {
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(fs::is_regular_file(c.Lands));
            std::string description;
            double when = 0;
            std::vector<std::string> tables;
            EXPECT_TRUE(main.BackupInfo(c.Name, description, when, tables));
            EXPECT_TRUE(main.Restore(c.Name, {"t"}, false, false));
        } else {
            EXPECT_EQ(code, QUARRY_OSEACCES);
            // Two refused names are left out of the disk check: the empty one has no landing
            // place, and main itself is a folder that exists from the start.
            if (!c.Lands.empty() && c.Lands != dir.File("main")) { EXPECT_FALSE(fs::exists(c.Lands)); }
            std::string description;
            double when = 0;
            std::vector<std::string> tables;
            // No backup was written at these places, so expecting the access error rather than
            // some other failure shows that the place is judged, not the presence of a file.
            EXPECT_EQ(CodeOf([&] { main.BackupInfo(c.Name, description, when, tables); }), QUARRY_OSEACCES);
            EXPECT_EQ(CodeOf([&] { main.Restore(c.Name, {"t"}, false, false); }), QUARRY_OSEACCES);
        }
    }
    // A statement's export file is held to the same folders.
    EXPECT_EQ(remote.Run("EXPORT TABLE t TO \"plain.txt\""), "affected=0");
    // A bare name in the statement is taken relative to the database's folder, as it is for
    // plain.bkp above.
    EXPECT_TRUE(fs::is_regular_file(dir.File("main/plain.txt")));
    EXPECT_EQ(remote.Run("EXPORT TABLE t TO \"dangling.txt\""), "error=11013");
    EXPECT_FALSE(fs::exists(dir.File("elsewhere/dangling.txt")));
}

// The owner first builds real data and a real backup, then alice tries each request. Where a
// request could leave a trace, the test also looks for that trace, since an error code alone would
// not show that the work had not begun.
TEST_F(RemoteSqlSafetyTest, RightsAreTestedBeforeTheRequestActs) {
    StartWithBob();
    TSqlSide owner(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(owner.Run("CREATE TABLE t (id INTEGER)"), "affected=0");
    ASSERT_EQ(owner.Run("INSERT INTO t (id) VALUES (1)"), "affected=1");
    // With this file in place, alice's Restore and BackupInfo name a backup that exists, so their
    // refusal has to come from her rights.
    ASSERT_TRUE(owner.Database().Backup("kept.bkp", "", 0, {"t"}, false, false));
    // alice reads and inserts on Main, nothing more.
    TDataDirectory& alice = RemoteMain("alice", "alice-pw");
    EXPECT_EQ(CodeOf([&] { alice.Backup("fresh.bkp", "", 0, {"t"}, false, false); }), QUARRY_REMOTENOTAUTH);
    EXPECT_FALSE(fs::exists(dir.File("main/fresh.bkp")));
    EXPECT_EQ(CodeOf([&] { alice.Restore("kept.bkp", {"t"}, false, false); }), QUARRY_REMOTENOTAUTH);
    std::string description;
    double when = 0;
    std::vector<std::string> tables;
    EXPECT_EQ(CodeOf([&] { alice.BackupInfo("kept.bkp", description, when, tables); }), QUARRY_REMOTENOTAUTH);
    TSqlSide asAlice(Engine(), alice, dir.File("main"), "Main");
    EXPECT_EQ(asAlice.Run("DELETE FROM t"), "error=11288");
    EXPECT_EQ(asAlice.Run("CREATE TABLE u (id INTEGER)"), "error=11288");
    EXPECT_FALSE(fs::exists(dir.File("main/u.dat")));
    // A saved result needs drCreate, and goes to a database of the configuration only.
    EXPECT_EQ(OutcomeOf([&] {
                  // alice may read t, so preparing and executing the SELECT are within her rights
                  // and the save is the step that needs more. The text "saved" comes back only if
                  // nothing throws.
                  TSqlQueryStatement statement(alice);
                  statement.PrepareStatement("SELECT id FROM t");
                  TDataCursor* result = nullptr;
                  std::string plan;
                  statement.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
                  statement.SaveResultToTable("Main", "saved", false);
                  return std::string("saved");
              }),
              "error=11288");
    {
        // The same query runs for the owner, who created t and backed it up, so what is tested now
        // is the target: two folder paths and a name that is not configured, each answered with
        // the no-database code.
        TSqlQueryStatement statement(owner.Database());
        statement.PrepareStatement("SELECT id FROM t");
        TDataCursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        for (const std::string& target : {dir.File("elsewhere"), std::string("/tmp"), std::string("Nowhere")})
            EXPECT_EQ(CodeOf([&] { statement.SaveResultToTable(target, "leaked", false); }), QUARRY_REMOTENODB)
                << target;
        EXPECT_FALSE(fs::exists(dir.File("elsewhere/leaked.dat")));
        EXPECT_FALSE(fs::exists("/tmp/leaked.dat"));
    }
    // The row from the start is still the only one, so neither alice's DELETE nor her Restore
    // changed the table before being refused.
    EXPECT_EQ(owner.TableRows("t"), std::vector<std::string>{"1"});
}

// Looks up handles directly in the server's session object while a client creates and frees
// statements. It covers both ways a statement ends: its own destructor, and the closing of its
// database.
TEST_F(RemoteSqlSafetyTest, AFreedStatementTakesItsResultCursorHandleWithIt) {
    StartWithBob();
    TSqlSide remote(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(remote.Run("CREATE TABLE t (id INTEGER)"), "affected=0");
    // The shared pointer from the snapshot is gone after this statement, so session is a plain
    // reference that does not keep the object alive. It is valid only while the server holds the
    // session, and the cast itself is unchecked.
    auto& session = *std::static_pointer_cast<TServerSession>(server->Sessions().Snapshot().front());
    int32_t handle = 0;
    {
        TSqlQueryStatement statement(remote.Database());
        statement.PrepareStatement("SELECT id FROM t");
        // The cursor's handle is read after PrepareStatement with no ExecuteStatement call:
        // preparing a SELECT is already enough for the server to hold a result cursor. The number
        // is copied because it is needed after the statement is destroyed.
        handle = int32_t(statement.RemoteResult().Cursor.RemoteID);
        ASSERT_NE(handle, 0);
        EXPECT_NE(session.FindDataCursor(handle), nullptr);
        ASSERT_NE(statement.RemoteID(), 0u);
        EXPECT_NE(session.FindQueryStatement(int32_t(statement.RemoteID())), nullptr);
    }
    // Polled rather than checked once, so the test does not rely on the server having dropped the
    // handle by the moment the destructor returns.
    EXPECT_TRUE(WaitFor([&] { return session.FindDataCursor(handle) == nullptr; }, 30000));
    // Closing the database frees its statements and takes their handles too.
    auto* kept = new TSqlQueryStatement(remote.Database());  // the database frees it
    kept->PrepareStatement("SELECT id FROM t");
    // Both handles are copied out before the database is closed, because closing it frees the
    // statement and kept must not be used after that.
    const int32_t statementHandle = int32_t(kept->RemoteID());
    const int32_t cursorHandle = int32_t(kept->RemoteResult().Cursor.RemoteID);
    remote.Database().DataSession().CloseDataDirectory(remote.Database());
    EXPECT_TRUE(WaitFor([&] {
        return session.FindQueryStatement(statementHandle) == nullptr && session.FindDataCursor(cursorHandle) == nullptr;
    }, 2000));
}

// The server drops the connection while the client sits idle: the next
// change goes out on a new connection of the same session, once.
TEST_F(RemoteSqlSafetyTest, AChangeAfterTheServerDroppedTheConnectionIsWrittenOnce) {
    StartWithBob();
    TDataDirectory& main = RemoteMain();
    TSqlSide side(Engine(), main, dir.File("main"), "Main");
    ASSERT_EQ(side.Run("CREATE TABLE t (id INTEGER)"), "affected=0");
    ASSERT_EQ(side.Run("INSERT INTO t VALUES (1)"), "affected=1");
    // The session's number is noted now and compared after the next change. An equal number shows
    // that the client came back to its old session instead of logging in to a new one.
    const uint32_t id = main.DataSession().Remote().RemoteID();
    // This cuts the connection but leaves the session in place for a reconnect, unlike
    // RemoveServerSession, which the killed-client test uses to clear sessions away.
    ASSERT_TRUE(server->DisconnectServerSession(id));
    // Without this wait the next INSERT could still go out on the old connection, and the
    // reconnect would not be tested.
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }));

    EXPECT_EQ(side.Run("INSERT INTO t VALUES (2)"), "affected=1");
    EXPECT_EQ(main.DataSession().Remote().RemoteID(), id);
    // The table has no primary key, so a change sent twice would not be rejected as a duplicate.
    // It would show here as a third row, 1;2;2 instead of 1;2.
    EXPECT_EQ(side.Select("SELECT id FROM t ORDER BY id", false), "canned count=2 rows=1;2");
}

// Tries the three ways a statement can name a table by path: creating it, selecting into it and
// reading from it.
TEST_F(RemoteSqlSafetyTest, TablesNamedByPathStayInTheSessionsDatabases) {
    // The folder has to exist, since fs::is_empty at the end throws for a missing path, and an
    // existing folder also leaves the location as the thing being refused.
    fs::create_directories(dir.File("elsewhere"));
    StartWithBob();
    TSqlSide remote(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(remote.Run("CREATE TABLE t (id INTEGER)"), "affected=0");
    const std::string outside = dir.File("elsewhere");
    for (const std::string& text :
         {"CREATE TABLE \"" + outside + "/made\" (id INTEGER)", "SELECT id INTO \"" + outside + "/copied\" FROM t",
          "SELECT * FROM \"" + outside + "/other\""}) {
        SCOPED_TRACE(text);
        // rfind with position 0 tests whether the text begins with "SELECT *". The SELECT id INTO
        // statement does not, so it goes through Run like the CREATE, and only the plain query
        // goes through Select.
        const std::string outcome = text.rfind("SELECT *", 0) == 0 ? remote.Select(text, false) : remote.Run(text);
        EXPECT_EQ(outcome, "error=11013");
    }
    EXPECT_TRUE(fs::is_empty(outside));
}

// ---- a client killed inside its transactions -----------------------------------

// The child: a remote client that moves transfers, each one row in two
// tables inside one transaction, and notes each committed one.
TEST(RemoteSqlChild, DISABLED_Transfers) {
    TQuarryEngineInstance instance;
    instance.Engine().SetDefaultPassword("installation-default");
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    session->SetIsRemote(true);
    session->Remote().SetAddress("127.0.0.1");
    session->Remote().SetPort(uint32_t(std::stoul(Env("RS_PORT"))));
    session->Remote().SetTimeOut(10);
    session->Remote().SetUserName("bob");
    session->Remote().SetPassword("bob-pw");
    session->Remote().Login();
    TDataDirectory& main = session->OpenDataDirectory("Main", "", false);
    TSqlSide side(instance.Engine(), main, "", "Main");
    // Each run numbers its transfers upwards from RS_START, so the id both identifies the transfer
    // and serves as its amount: transfer 100005 puts -100005 in outgo and 100005 in income.
    const int first = std::stoi(Env("RS_START"));
    for (int n = first; n < first + 100000; ++n) {
        const std::string id = std::to_string(n);
        if (side.Run("START TRANSACTION WITH outgo, income") != "affected=0") return;
        // The outcomes of the two inserts are not examined here. A row that went missing is found
        // by the parent, which compares both tables with each other and with the progress file.
        side.Run("INSERT INTO outgo (id, amount) VALUES (" + id + ", -" + id + ")");
        side.Run("INSERT INTO income (id, amount) VALUES (" + id + ", " + id + ")");
        if (side.Run("COMMIT") != "affected=0") return;
        // The id is noted only after COMMIT has reported success, so every noted transfer must be
        // found later. The temporary stream closes at the end of the statement, which hands the
        // line to the operating system before the next transfer; killing the process does not lose
        // it.
        std::ofstream(Env("RS_PROGRESS"), std::ios::app) << n << "\n";
    }
}

// Kills a working child three times and reads the tables after each kill. Tables and progress file
// carry over from round to round, so later rounds also check that earlier transfers survived.
TEST_F(RemoteSqlSafetyTest, AClientKilledInsideItsTransactionLeavesOnlyWholeTransfers) {
    StartWithBob();
    {
        TSqlSide setup(Engine(), RemoteMain(), dir.File("main"), "Main");
        ASSERT_EQ(setup.Run("CREATE TABLE outgo (id INTEGER, amount INTEGER, PRIMARY KEY (id))"), "affected=0");
        ASSERT_EQ(setup.Run("CREATE TABLE income (id INTEGER, amount INTEGER, PRIMARY KEY (id))"), "affected=0");
        // Later the test waits for the server's connection count to reach 0, which it could not do
        // while this setup session stayed connected.
        setup.Database().DataSession().Remote().Logout();
    }
    // The fixed seed gives the same sequence of delays on each run, though the point in the
    // child's work where the kill lands still varies with timing.
    std::mt19937 rng(5309);
    const std::string progress = dir.File("progress.txt");
    // Reads the file afresh on each call because the child keeps appending to it. A file that does
    // not exist yet gives an empty set, which is the state before the first child starts.
    auto committed = [&] {
        std::set<std::string> ids;
        std::ifstream in(progress);
        for (std::string v; in >> v;) ids.insert(v);
        return ids;
    };
    // The round sets the child's first id, round * 100000. Round 1 uses 100000 to 199999 and round
    // 2 starts at 200000, so a new child never collides with the primary keys left by an earlier
    // one.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t before = committed().size();
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("RemoteSqlChild.DISABLED_Transfers",
                                {{"RS_PORT", std::to_string(server->MainPort())},
                                 {"RS_PROGRESS", progress},
                                 {"RS_START", std::to_string(round * 100000)}}));
        // Three new commits show that the child is connected and in the middle of its loop, so the
        // kill hits running work and not its start-up.
        ASSERT_TRUE(WaitFor([&] { return committed().size() >= before + 3; }, 20000)) << child.Output();
        // A delay of 0 to 39 milliseconds moves the kill to different points of a transfer: before
        // the first insert, between the two, or around the commit.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        child.Kill();
        // The server sees the connection go: a session left inside its
        // transaction goes with it; one killed between two transfers stays
        // for a reconnect, and the test removes it.
        ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }, 10000));
        for (auto& s : server->Sessions().Snapshot())
            if (s->IncludeInScans()) server->RemoveServerSession(s->ID());
        // The tables are opened locally from the folder, not through the server, so the check sees
        // what is stored there. It comes after the sessions were removed, when no transaction of
        // the child is left open.
        TSqlSide books(Engine(), LocalOn(dir.File("main")), dir.File("main"), dir.File("main"));
        const std::vector<std::string> out = books.TableRows("outgo"), in = books.TableRows("income");
        ASSERT_EQ(out.size(), in.size());
        std::set<std::string> outIds, inIds;
        for (const std::string& row : out) {
            const std::string id = row.substr(0, row.find('|'));
            // Rows come as fields joined by a bar, so transfer 100005 must read 100005|-100005 in
            // outgo.
            EXPECT_EQ(row, id + "|-" + id);
            outIds.insert(id);
        }
        for (const std::string& row : in) inIds.insert(row.substr(0, row.find('|')));
        EXPECT_EQ(outIds, inIds);
        // Every transfer the child saw committed is there; at most the one in flight more.
        for (const std::string& id : committed()) EXPECT_EQ(outIds.count(id), 1u) << id;
        // The commit in flight when the child died may have finished on the server.
        EXPECT_LE(outIds.size(), committed().size() + round);
    }
}

}  // namespace
}  // namespace quarry::server

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

// A failed open must not spoil the session: the same login goes on to open Main. A second session
// then does so with encryption and compression switched on.
TEST_F(RemoteSqlSafetyTest, AnUnknownDatabaseIsAnErrorAndTheNextSessionOpensMain) {
    Engine().SetIsServer(true);  // as in the server program
    Start();
    TDataSession& alice = Client();
    alice.Remote().Login();
    EXPECT_EQ(CodeOf([&] { alice.OpenDataDirectory("Nowhere", "", false); }), QUARRY_REMOTENODB);
    TDataDirectory& main = alice.OpenDataDirectory("Main", "", false);
    EXPECT_TRUE(main.IsRemote());
    EXPECT_NE(main.RemoteID(), 0u);
    alice.Remote().Logout();
    TDataSession& again = Client();
    // Both settings are made before Login, so the whole exchange from the login onwards runs with
    // them.
    again.Remote().SetIsEncrypted(true);
    again.Remote().SetCompression(6);
    again.Remote().Login();
    EXPECT_NE(again.OpenDataDirectory("Main", "", false).RemoteID(), 0u);
}

}  // namespace
}  // namespace quarry::server

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

// Four clients log in, open Main and log out over and over from their own threads, so opening and
// leaving the same database overlap on the server. A fresh session at the end shows that it still
// answers.
TEST_F(RemoteSqlSafetyTest, ClientsOpeningAndLeavingOneDatabaseAtOnceKeepTheServerUp) {
    StartWithBob();
    TConfigServerSettings settings;
    // The settings are read first and written back with one field changed, so the other server
    // settings keep their values.
    server->ServerConfiguration().GetServer(settings);
    settings.MaxConnections = 16;
    server->ServerConfiguration().ModifyServer(settings);
    std::vector<TDataSession*> sessions;
    // The sessions are made here on one thread before the others start. After that each thread
    // works with its own session, and only the two atomic counters are shared.
    for (int i = 0; i < 4; ++i) sessions.push_back(&Client("bob", "bob-pw"));
    std::vector<std::thread> threads;
    std::atomic<int> opened{0}, unexpected{0};
    for (TDataSession* s : sessions)
        threads.emplace_back([s, &opened, &unexpected] {
            for (int round = 0; round < 15; ++round) {
                try {
                    s->Remote().Login();
                    s->OpenDataDirectory("Main", "", false);
                    // Counted as soon as the database is open, so a failure in the Logout that
                    // follows does not take away the opening already achieved.
                    ++opened;
                    s->Remote().Logout();
                } catch (const EQuarryEngineError& e) {
                    // bob's four connections: a login may come before the server has
                    // taken back the connection a logout just gave up
                    if (e.ErrorCode != QUARRY_REMOTEMAXCONNECT) ++unexpected;
                    // Gives up whatever connection the failed round left, so the next Login starts
                    // from a disconnected state.
                    s->Remote().Disconnect();
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    // There are 4 * 15 = 60 rounds. Rounds lost to the connection limit are accepted, but more
    // than half must open the database, otherwise the test would pass with hardly any overlap.
    EXPECT_GT(opened.load(), 30);
    TDataSession& last = Client("bob", "bob-pw");
    last.Remote().Login();
    EXPECT_NE(last.OpenDataDirectory("Main", "", false).RemoteID(), 0u);
}

}  // namespace
}  // namespace quarry::server

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

// The host's procedure: the integer doubled, the bytes given back reversed.
bool DoubleProcedure(void*, TDataSession*, const std::string&, const TProcedureParams& in, TProcedureParams& out) {
    // Starting from a copy keeps the definitions, the null flags and the buffer sizes of the
    // request; only the values are then changed in place.
    out = in;
    int32_t value = 0;
    // Byte 0 of the record is the flag that says a value is present, so the integer begins at byte
    // 1. That address need not be aligned for an int32_t, hence memcpy in both directions.
    std::memcpy(&value, out.RecordBuffer.data() + 1, 4);
    value *= 2;
    std::memcpy(out.RecordBuffer.data() + 1, &value, 4);
    if (!out.BlobBuffers.empty()) std::reverse(out.BlobBuffers[0].begin(), out.BlobBuffers[0].end());
    return true;
}

// Sends an integer and a blob to the callback and checks that both come back changed, then checks
// that a user who was not added to the procedure is refused.
TEST_F(RemoteSqlSafetyTest, AServerProcedureRunsForItsUsersWithParametersBothWays) {
    Engine().SetIsServer(true);
    StartWithBob();
    Engine().ServerInterface().SetServerProcedureCallback(nullptr, DoubleProcedure);
    TConfiguration& c = server->ServerConfiguration();
    c.AddProcedure("Double", "");
    c.AddProcedureUser("Double", "bob", 1);
    TRemoteParameters in;
    TFieldDefinition number = EmptyFieldDefinition(), bytes = EmptyFieldDefinition();
    number.DataType = ftInteger;
    number.DataSize = 4;
    number.Offset = 0;
    bytes.DataType = ftBlob;
    bytes.DataSize = 8;
    bytes.Offset = 5;
    in.Definitions = {number, bytes};
    // Each field takes a flag byte plus its data: the integer fills bytes 0 to 4, so the blob
    // field starts at offset 5 and takes 1 + 8 bytes, 14 in all.
    in.RecordBuffer.assign(14, 0);
    in.RecordBuffer[0] = 1;
    const int32_t value = 21;
    std::memcpy(in.RecordBuffer.data() + 1, &value, 4);
    in.RecordBuffer[5] = 1;
    // The blob's 8 bytes in the record hold its length, 3, and then the number 1 for the first
    // buffer. The bytes themselves travel in BlobBuffers, so the length must agree with the buffer
    // filled below.
    const uint32_t length = 3, first = 1;
    std::memcpy(in.RecordBuffer.data() + 6, &length, 4);
    std::memcpy(in.RecordBuffer.data() + 10, &first, 4);
    in.BlobBuffers = {{'a', 'b', 'c'}};

    TDataSession& bob = Client("bob", "bob-pw");
    bob.Remote().Login();
    TRemoteParameters out;
    TRemoteAdministration(bob).CallRemoteProcedure("Double", in, out);
    ASSERT_EQ(out.Definitions.size(), 2u);
    int32_t doubled = 0;
    std::memcpy(&doubled, out.RecordBuffer.data() + 1, 4);
    EXPECT_EQ(doubled, 42);
    ASSERT_EQ(out.BlobBuffers.size(), 1u);
    EXPECT_EQ(out.BlobBuffers[0], (std::vector<uint8_t>{'c', 'b', 'a'}));

    TDataSession& alice = Client();
    alice.Remote().Login();
    // A procedure alice may not run and one that does not exist give the same code, so the answer
    // does not tell her which case she met.
    for (const char* name : {"Double", "Nowhere"})
        EXPECT_EQ(CodeOf([&] { TRemoteAdministration(alice).CallRemoteProcedure(name, in, out); }), QUARRY_ERR_11300)
            << name;
}

}  // namespace
}  // namespace quarry::server

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

TEST_F(RemoteSqlSafetyTest, AClientRemovesOnlyItsOwnComputersMemoryTables) {
    StartWithBob();
    TDataSession& bob = Client("bob", "bob-pw");
    bob.Remote().Login();
    // The ordinary client call succeeds, which sets the refusals below apart from a general ban on
    // the request.
    EXPECT_EQ(CodeOf([&] { bob.Remote().RemoveAllRemoteMemoryTables(); }), 0);
    // A client of the computer "raw" (process text raw-1) names other computers.
    TRawClient raw(Engine(), server->MainPort());
    ASSERT_NE(raw.Connect(43700, false, "raw-1"), 0u);
    ASSERT_EQ(raw.Login("bob", "bob-pw"), 0);
    // The refused names include "ra" and "raw", both beginnings of the caller's own name, as well
    // as the empty text. Only the complete name counts, so matching by prefix would fail here.
    for (const std::string& computer : {std::string(""), std::string("pc"), std::string("ra"), std::string("raw")}) {
        TBytes items;
        TRawClient::Text(items, computer);
        ASSERT_TRUE(raw.Send(41, items));
        EXPECT_EQ(raw.Receive().Header.Code, QUARRY_REMOTENOTAUTH) << "'" << computer << "'";
    }
    // Its own computer's name is the process text without the process number.
    TBytes own;
    // From raw-1 only the digit is dropped and the dash stays, which is why "raw" was refused
    // above and "raw-" is accepted.
    TRawClient::Text(own, "raw-");
    ASSERT_TRUE(raw.Send(41, own));
    EXPECT_EQ(raw.Receive().Header.Code, 0);
}

// A parameter definition whose data size is shorter than its type, as a
// hostile client may send it.
std::string RunWithShortParameter(quarry::TDataDirectory& database, const std::string& text, uint8_t type,
                                  uint16_t claimedSize, bool hasValue) {
    TFieldDefinition d = EmptyFieldDefinition();
    d.DataType = type;
    d.DataSize = claimedSize;
    d.Offset = 0;
    // The record is exactly as long as the claimed size allows. An integer claimed as 2 bytes
    // gives a record of 3, while its value would need 4 bytes after the flag, so reading by type
    // would run past the end.
    std::vector<uint8_t> record(1u + claimedSize, 0);
    record[0] = hasValue ? 1 : 0;
    // The call takes an array of pointers to definitions, so d and record must outlive it; both
    // are locals of the enclosing function.
    const TFieldDefinition* pointers[] = {&d};
    return OutcomeOf([&] {
        TSqlQueryStatement statement(database);
        statement.SetMaxNumOfRows(-1);
        statement.PrepareStatement(text);
        TDataCursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 1, pointers, record.data(), record.size(), false, plan);
        return "affected=" + std::to_string(statement.RowsAffected());
    });
}

TEST_F(RemoteSqlSafetyTest, AParameterShorterThanItsTypeIsRefusedAndTheServerStaysUp) {
    StartWithBob();
    TSqlSide remote(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(remote.Run("CREATE TABLE t (id INTEGER, amount FLOAT)"), "affected=0");
    ASSERT_EQ(remote.Run("INSERT INTO t (id, amount) VALUES (1, 2.5)"), "affected=1");
    // The sizes cover nothing at all as well as part of a value, and the statements include one
    // that writes, so the size has to be refused for queries and changes alike.
    const struct {
        uint8_t Type;
        uint16_t Size;
        const char* Text;
    } cases[] = {
        {ftFloat, 0, "SELECT * FROM t WHERE amount = ?"},
        {ftFloat, 4, "SELECT * FROM t WHERE amount = ?"},
        {ftInteger, 0, "SELECT * FROM t WHERE id = ?"},
        {ftInteger, 2, "UPDATE t SET id = ?"},
        {ftLargeInt, 0, "SELECT * FROM t WHERE id = ?"},
        {ftTimestamp, 0, "SELECT * FROM t WHERE amount = ?"},
        {ftBCD, 8, "SELECT * FROM t WHERE amount = ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.Size) + " " + c.Text);
        EXPECT_EQ(RunWithShortParameter(remote.Database(), c.Text, c.Type, c.Size, true), "error=15002");
    }
    // A null value reads nothing: its size does not matter.
    EXPECT_EQ(RunWithShortParameter(remote.Database(), "UPDATE t SET amount = ?", ftFloat, 0, false), "affected=1");
    EXPECT_EQ(remote.Run("UPDATE t SET amount = 3.5"), "affected=1");
    // The id is still 1, so the refused UPDATE of id wrote nothing, and the amount is the one set
    // by the last ordinary statement, which shows that the same connection still works.
    EXPECT_EQ(remote.TableRows("t"), std::vector<std::string>{"1|3.5000"});
}

}  // namespace
}  // namespace quarry::server

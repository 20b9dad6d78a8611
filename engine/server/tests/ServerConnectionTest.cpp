// The server on a loopback port against the project's own client and a raw
// client: connect, login, the connection requests, logout, reconnect, the
// refusals in their order, and the limits on connections that never log in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/BaseFile.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/server/tests/ServerFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;
using ServerConnectionTest = TServerTest;

TEST_F(ServerConnectionTest, OwnClientConnectsLogsInAsksAndLogsOut) {
    Start();
    TDataSession& alice = Client();
    alice.Remote().Login();
    ASSERT_TRUE(alice.Remote().LoggedIn());
    EXPECT_NE(alice.Remote().RemoteID(), 0u);
    EXPECT_EQ(alice.Remote().RemoteEngineVersion(), 43700);
    EXPECT_EQ(alice.Remote().RemoteEngineBuildNumber(), 3u);

    TRemoteAdministration calls(alice);
    EXPECT_EQ(calls.GetRemoteServerName(), "VAULTD");
    EXPECT_EQ(calls.GetRemoteServerDescription(), "Quarry Database Server");
    const double utc = calls.GetRemoteUTCDateTime();
    EXPECT_NEAR(utc, server->GetUTCDateTime(), 1.0 / 86400 * 5);
    EXPECT_GT(calls.GetRemoteDateTime(), 40000.0);
    TNameList databases{"stale"};
    calls.GetRemoteDatabaseNames(databases);
    EXPECT_EQ(databases, TNameList{"Main"});
    uint32_t rights = 0;
    calls.GetRemoteDatabaseUser("Main", "ALICE", rights);
    EXPECT_EQ(rights, 0x3u);
    EXPECT_EQ(QUARRY_REMOTENODB, CodeOf([&] { calls.GetRemoteDatabaseUser("Other", "alice", rights); }));
    EXPECT_EQ(QUARRY_REMOTENODBUSER, CodeOf([&] { calls.GetRemoteDatabaseUser("Main", "Admin", rights); }));
    alice.Remote().SetSessionParams();
    // Not served yet: the database and administration requests answer 11308.
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf([&] { calls.GetRemoteSessionCount(); }));

    EXPECT_EQ(server->GetServerSessionCount(), 1);
    EXPECT_EQ(server->GetConnectedServerSessionCount(), 1);
    TServerSessionInfo info;
    ASSERT_TRUE(server->GetServerSessionInfo(1, info));
    EXPECT_EQ(info.SessionID, alice.Remote().RemoteID());
    EXPECT_EQ(info.UserName, "alice");
    EXPECT_EQ(info.UserAddress, "127.0.0.1");
    EXPECT_FALSE(server->GetServerSessionInfo(0, info));
    EXPECT_FALSE(server->GetServerSessionInfo(2, info));

    alice.Remote().Logout();
    ASSERT_TRUE(WaitFor([&] { return server->GetServerSessionCount() == 0; }));
    EXPECT_TRUE(Logged("Connection accepted"));
    EXPECT_TRUE(Logged("Login"));
    EXPECT_TRUE(Logged("Logout"));
    EXPECT_TRUE(Logged("Connection closed"));
}

TEST_F(ServerConnectionTest, OwnPasswordChangesOnlyForTheSessionsUser) {
    Start();
    TDataSession& admin = Client("Admin", "admin-pw");
    admin.Remote().SetIsEncrypted(true);
    admin.Remote().Login();
    TRemoteAdministration calls(admin);
    EXPECT_EQ(QUARRY_REMOTENOUSER, CodeOf([&] { calls.ModifyRemoteUserPassword("alice", "x"); }));
    EXPECT_TRUE(server->ServerConfiguration().LoginUser("alice", "alice-pw"));
    calls.ModifyRemoteUserPassword("ADMIN", "new-admin-pw");
    EXPECT_TRUE(server->ServerConfiguration().LoginUser("Admin", "new-admin-pw"));
}

// A new password or a table password is not taken over a plain connection
// (its bytes would cross the network readable) unless the server allows it.
TEST_F(ServerConnectionTest, SecretsAreRefusedOnAPlainConnection) {
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        params.AllowPlainSecrets = allowed;
        server.reset();
        Start();
        TDataSession& alice = Client();
        alice.Remote().Login();
        const uint16_t expected = allowed ? 0 : QUARRY_REMOTEENCRYPTREQ;
        EXPECT_EQ(expected, CodeOf([&] { TRemoteAdministration(alice).ModifyRemoteUserPassword("alice", "next-pw"); }));
        EXPECT_EQ(allowed, server->ServerConfiguration().LoginUser("alice", "next-pw"));
        EXPECT_EQ(expected, CodeOf([&] { alice.AddPassword("table-pw"); }));
        alice.Remote().Logout();
    }
}

TEST_F(ServerConnectionTest, ConnectRefusalsByVersionAndTheBuildNumberGate) {
    Start();
    struct Case { int64_t version; uint16_t code; bool buildNumber; };
    const Case cases[] = {{39999, QUARRY_REMOTEVERSION, false}, {40000, 0, false}, {40800, 0, false},
                          {40900, 0, false},                   {42299, 0, false},
                          {42300, 0, true},                    {49999, 0, true},  {50000, QUARRY_REMOTEVERSION, false},
                          {30500, QUARRY_REMOTEVERSION, false}};
    for (const Case& c : cases) {
        TRawClient raw(Engine(), server->MainPort());
        ASSERT_TRUE(raw.Send(0, raw.ConnectItems(c.version)));
        const TRawClient::TReply reply = raw.Receive();
        ASSERT_TRUE(reply.Arrived) << c.version;
        EXPECT_EQ(reply.Header.Code, c.code) << c.version;
        if (c.code != 0) {
            EXPECT_TRUE(reply.Items.empty());
            EXPECT_TRUE(raw.Closed()) << "a refused connect is closed: " << c.version;
            continue;
        }
        // handle (4+4), version (4+8), build (4+4) when 4.23 or later, edition text
        const size_t fixed = 8 + 12 + (c.buildNumber ? 8 : 0);
        EXPECT_EQ(FirstText(TBytes(reply.Items.begin() + long(fixed), reply.Items.end())), "Server") << c.version;
        // error contexts: eight texts, and line and column for clients of 4.09 and later
        ASSERT_TRUE(raw.Send(1090, {}));
        const TRawClient::TReply error = raw.Receive();
        EXPECT_EQ(error.Header.Code, QUARRY_REMOTEINVREQUEST);
        EXPECT_EQ(error.Items.size(), c.version >= 40900 ? 8u * 4 + 2 * 8 : 8u * 4) << c.version;
    }
}

TEST_F(ServerConnectionTest, ConnectRefusalsComeInTheirOrder) {
    params.EncryptedOnly = true;
    Start([](TConfigServerSettings& s) {
        s.MaxConnections = 1;
        s.BlockedAddresses = {"127.0.0.*"};
    });
    {
        TRawClient raw(Engine(), server->MainPort());
        EXPECT_EQ(raw.Connect(43700, false), 0u);
        EXPECT_EQ(raw.LastCode, QUARRY_REMOTEENCRYPTREQ) << "encryption is tested before the address";
    }
    {
        TRawClient raw(Engine(), server->MainPort());
        EXPECT_EQ(raw.Connect(43700, true), 0u);
        EXPECT_EQ(raw.LastCode, QUARRY_REMOTEADDRESSBLOCK);
        EXPECT_TRUE(raw.Closed());
    }
    EXPECT_TRUE(Logged("Connection rejected, encrypted connection required"));
    EXPECT_TRUE(Logged("Connection rejected, address is blocked"));
}

TEST_F(ServerConnectionTest, MaxConnectionsCountsLoggedInSessionsOnly) {
    Start([](TConfigServerSettings& s) { s.MaxConnections = 1; });
    TRawClient idle1(Engine(), server->MainPort()), idle2(Engine(), server->MainPort());
    ASSERT_NE(idle1.Connect(), 0u);
    ASSERT_NE(idle2.Connect(43700, false, "raw-2"), 0u) << "connections that never log in do not fill the maximum";
    TDataSession& alice = Client();
    alice.Remote().Login();
    TRawClient late(Engine(), server->MainPort());
    EXPECT_EQ(late.Connect(), 0u);
    EXPECT_EQ(late.LastCode, QUARRY_REMOTEMAXCONNECT);
    EXPECT_EQ(idle1.Login("alice", "alice-pw"), QUARRY_REMOTEMAXCONNECT) << "a login past the maximum is refused";
}

TEST_F(ServerConnectionTest, RefusedLoginsKeepTheConnectionAndAreSlowedPerPeer) {
    params.LoginGuard.FreeFailures = 2;
    params.LoginGuard.FirstDelayMs = 300;
    Start();
    TRawClient raw(Engine(), server->MainPort());
    ASSERT_NE(raw.Connect(), 0u);
    EXPECT_EQ(raw.Login("alice", "wrong"), QUARRY_REMOTEINVLOGIN);
    EXPECT_EQ(raw.Login("nobody", "wrong"), QUARRY_REMOTEINVLOGIN);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(raw.Login("alice", "wrong"), QUARRY_REMOTEINVLOGIN);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(280));
    // another connection from the same address meets the same pause
    TRawClient other(Engine(), server->MainPort());
    ASSERT_NE(other.Connect(43700, false, "raw-2"), 0u);
    const auto second = std::chrono::steady_clock::now();
    EXPECT_EQ(other.Login("alice", "wrong"), QUARRY_REMOTEINVLOGIN);
    EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(550));
    EXPECT_EQ(raw.Login("alice", "alice-pw"), 0) << "the connection stayed open through the refusals";
    EXPECT_EQ(server->LoginGuard().Failures("127.0.0.1", "alice"), 0u) << "a success forgets its own name's failures";
    EXPECT_EQ(server->LoginGuard().Failures("127.0.0.1"), 1u) << "but not the failure counted against another name";
    EXPECT_TRUE(Logged("Invalid login"));
}

TEST_F(ServerConnectionTest, OwnGoodLoginsDoNotClearGuessesAtAnotherAccount) {
    params.LoginGuard.FreeFailures = 2;
    params.LoginGuard.FirstDelayMs = 300;
    Start();
    server->ServerConfiguration().AddUser("bob", "bob-pw", "", false, 2);
    server->ServerConfiguration().AddUser("carol", "carol-pw", "", false, 10);
    TRawClient guesser(Engine(), server->MainPort());
    ASSERT_NE(guesser.Connect(), 0u);
    std::chrono::steady_clock::duration lastPause{};
    for (int round = 0; round < 3; ++round) {
        const auto before = std::chrono::steady_clock::now();
        // the name's case does not make a fresh count
        EXPECT_EQ(guesser.Login(round % 2 ? "BOB" : "bob", "guess-" + std::to_string(round)), QUARRY_REMOTEINVLOGIN);
        lastPause = std::chrono::steady_clock::now() - before;
        TRawClient own(Engine(), server->MainPort());
        ASSERT_NE(own.Connect(43700, false, "own-" + std::to_string(round)), 0u);
        EXPECT_EQ(own.Login("carol", "carol-pw"), 0);
    }
    EXPECT_GE(lastPause, std::chrono::milliseconds(280)) << "the third guess at bob is slowed";
    EXPECT_EQ(server->LoginGuard().Failures("127.0.0.1", "bob"), 3u);
    EXPECT_EQ(server->LoginGuard().Failures("127.0.0.1"), 3u);
}

TEST_F(ServerConnectionTest, AnIPv4PeerOfADualStackListenerIsLoggedAndCountedInItsIPv4Form) {
    // The v4-mapped loopback address: an IPv6 listener that IPv4 peers reach.
    params.MainAddress = "::ffff:127.0.0.1";
    params.LoginGuard.FreeFailures = 100;
    Start([](TConfigServerSettings& s) { s.AuthorizedAddresses = {"127.0.0.1"}; });
    TRawClient raw(Engine(), server->MainPort());
    ASSERT_NE(raw.Connect(), 0u) << "the address check sees the IPv4 form";
    EXPECT_EQ(raw.Login("alice", "wrong"), QUARRY_REMOTEINVLOGIN);
    EXPECT_EQ(server->LoginGuard().Failures("127.0.0.1"), 1u);
    EXPECT_EQ(server->LoginGuard().Failures("::ffff:127.0.0.1"), 0u);
    std::lock_guard<std::mutex> hold(logLock);
    bool any = false;
    for (const TDataLogRecord& r : log) {
        if (r.ClientAddress.Length == 0) continue;
        any = true;
        EXPECT_EQ(r.ClientAddress.Get(), "127.0.0.1") << r.Text.Get();
    }
    EXPECT_TRUE(any);
}

TEST_F(ServerConnectionTest, LoginRefusalsAndMalformedBlocks) {
    Start();
    TRawClient raw(Engine(), server->MainPort());
    ASSERT_NE(raw.Connect(), 0u);
    // a length byte that points past the block
    TBytes block(8, 0);
    block[0] = 200;
    TBytes items;
    TRawClient::Value<uint32_t>(items, 8);
    TRawClient::Item(items, block.data(), 8);
    ASSERT_TRUE(raw.Send(20, items));
    EXPECT_EQ(raw.Receive().Header.Code, QUARRY_REMOTEINVLOGIN);
    // a size word that disagrees with the block
    items.clear();
    TRawClient::Value<uint32_t>(items, 16);
    TRawClient::Item(items, block.data(), 8);
    ASSERT_TRUE(raw.Send(20, items));
    EXPECT_EQ(raw.Receive().Header.Code, QUARRY_REMOTEINVLOGIN);
    // requests before a login are invalid
    ASSERT_TRUE(raw.Send(1090, {}));
    EXPECT_EQ(raw.Receive().Header.Code, QUARRY_REMOTEINVREQUEST);
    EXPECT_EQ(raw.Login("alice", "alice-pw"), 0);
    EXPECT_EQ(raw.Login("Admin", "admin-pw"), QUARRY_REMOTEINVREQUEST) << "one user per session";
    ASSERT_TRUE(raw.Send(1090, {}));
    const TRawClient::TReply name = raw.Receive();
    EXPECT_EQ(name.Header.Code, 0);
    EXPECT_EQ(FirstText(name.Items), "VAULTD");
    EXPECT_EQ(server->ServerConfiguration().CheckUserMaxConnections("alice"), true);

    server->ServerConfiguration().ModifyServer([&] {
        TConfigServerSettings s;
        server->ServerConfiguration().GetServer(s);
        s.DenyLogins = true;
        return s;
    }());
    TRawClient denied(Engine(), server->MainPort());
    ASSERT_NE(denied.Connect(43700, false, "raw-3"), 0u);
    EXPECT_EQ(denied.Login("alice", "alice-pw"), QUARRY_REMOTENOLOGIN);
}

TEST_F(ServerConnectionTest, ASecondConnectOnAConnectionIsRefused) {
    Start();
    TRawClient raw(Engine(), server->MainPort());
    ASSERT_NE(raw.Connect(), 0u);
    ASSERT_TRUE(raw.Send(0, raw.ConnectItems()));
    EXPECT_EQ(raw.Receive().Header.Code, QUARRY_REMOTEINVREQUEST);
    EXPECT_TRUE(raw.Closed());
    EXPECT_TRUE(WaitFor([&] { return server->GetServerSessionCount() == 0; })) << "no session is left behind";
}

TEST_F(ServerConnectionTest, RequestsBeforeAConnectAndLogoutsWithoutASession) {
    Start();
    TRawClient raw(Engine(), server->MainPort());
    ASSERT_TRUE(raw.Send(1090, {}));
    const TRawClient::TReply reply = raw.Receive();
    EXPECT_EQ(reply.Header.Code, QUARRY_REMOTEINVREQUEST);
    // eight empty texts; without a connect the client's version is unknown, so no line and column
    EXPECT_EQ(reply.Items.size(), 8u * 4);
    ASSERT_TRUE(raw.Send(30, {}));
    EXPECT_FALSE(raw.Receive(300).Arrived) << "a logout is never answered";
    ASSERT_TRUE(raw.Send(1, {}));
    EXPECT_FALSE(raw.Receive(300).Arrived) << "nor a ping";
    EXPECT_NE(raw.Connect(), 0u) << "the connection is still open";
}

TEST_F(ServerConnectionTest, FramesThatArriveInOneWriteAreEachAnsweredInOrder) {
    // A client that does not wait for each reply: requests glued together in
    // one segment, a ping between them and a large one cut across reads.
    Start();
    TRawClient raw(Engine(), server->MainPort());
    ASSERT_NE(raw.Connect(), 0u);
    ASSERT_EQ(raw.Login("alice", "alice-pw"), 0);
    TBytes glued;
    auto add = [&](const TBytes& frame) { glued.insert(glued.end(), frame.begin(), frame.end()); };
    add(raw.Frame(1090, {}));
    add(raw.Frame(1, {}));
    add(raw.Frame(1100, {}));
    TBytes big;
    TRawClient::Item(big, std::string(200000, 'x').data(), 200000);
    add(raw.Frame(1090, big));  // items the request does not read
    add(raw.Frame(1090, {}));
    ASSERT_TRUE(raw.SendBytes(glued));
    const char* const expected[] = {"VAULTD", "Quarry Database Server", "VAULTD", "VAULTD"};
    for (const char* text : expected) {
        const TRawClient::TReply reply = raw.Receive(15000);
        ASSERT_TRUE(reply.Arrived) << text;
        EXPECT_EQ(reply.Header.Code, 0);
        EXPECT_EQ(FirstText(reply.Items), text);
    }
    EXPECT_FALSE(raw.Receive(300).Arrived) << "the ping is not answered";
}

TEST_F(ServerConnectionTest, EntriesMadeFromASessionNameTheRequestBeingServedOrNone) {
    Start();
    TRawClient leaving(Engine(), server->MainPort()), dropped(Engine(), server->MainPort());
    const uint32_t leavingID = leaving.Connect();
    const uint32_t droppedID = dropped.Connect(43700, false, "raw-2");
    ASSERT_NE(leavingID, 0u);
    ASSERT_NE(droppedID, 0u);
    ASSERT_EQ(leaving.Login("alice", "alice-pw"), 0);
    ASSERT_TRUE(leaving.Send(30, {}));
    dropped.Drop();
    ASSERT_TRUE(WaitFor([&] { return server->GetServerSessionCount() == 0; }));
    struct TCase {
        const char* Text;
        uint32_t Session;
        const char* RequestName;  // "" for none
    };
    const TCase cases[] = {
        {"Connection accepted", leavingID, "REQUEST_CONNECTPARAMS"},
        {"Login", leavingID, "REQUEST_LOGIN"},
        {"Connection closed", leavingID, "REQUEST_LOGOUT"},
        {"Logout", leavingID, "REQUEST_LOGOUT"},
        {"Connection closed", droppedID, ""},  // the peer left between requests
    };
    std::lock_guard<std::mutex> hold(logLock);
    for (const TCase& c : cases) {
        const TDataLogRecord* found = nullptr;
        for (const TDataLogRecord& r : log)
            if (r.Text.Get() == c.Text && r.ClientSession == c.Session) found = &r;
        ASSERT_NE(found, nullptr) << c.Text;
        EXPECT_EQ(found->ClientRequestName.Get(), c.RequestName) << c.Text;
        if (!*c.RequestName) {
            EXPECT_EQ(found->ClientRequest, 0) << c.Text;
        }
    }
}

TEST_F(ServerConnectionTest, EncryptedClientsGetAPlainConnectReplyThenCipheredFrames) {
    Start();
    TDataSession& alice = Client();
    alice.Remote().SetIsEncrypted(true);
    alice.Remote().SetCompression(6);
    alice.Remote().Login();
    TRemoteAdministration calls(alice);
    EXPECT_EQ(calls.GetRemoteServerName(), "VAULTD");

    TRawClient raw(Engine(), server->MainPort());
    ASSERT_TRUE(raw.Send(0, raw.ConnectItems(43700, true)));
    const TRawClient::TReply connect = raw.Receive();
    ASSERT_EQ(connect.Header.Code, 0) << "the connect reply is read without the cipher";
    raw.Encrypted = true;
    EXPECT_EQ(raw.Login("alice", "alice-pw"), 0);
    ASSERT_TRUE(raw.Send(1100, {}));
    const TRawClient::TReply reply = raw.Receive();
    EXPECT_EQ(FirstText(reply.Items), "Quarry Database Server");
    EXPECT_EQ(reply.Raw.size() % 8, 0u);
    TReplyHeader plainHeader = ReadFrameHeader(reply.Raw.data());
    EXPECT_EQ(int32_t(plainHeader.TotalSize), int32_t(reply.Raw.size())) << "the size stays plain";
    const std::string wire(reply.Raw.begin(), reply.Raw.end());
    EXPECT_EQ(wire.find("Quarry"), std::string::npos) << "the reply travels enciphered";
}

TEST_F(ServerConnectionTest, AWrongEncryptionKeyCannotLogIn) {
    Start();
    TDataSession& alice = Client();
    alice.Remote().SetEncryptPassword("another key");
    EXPECT_EQ(QUARRY_REMOTEINVLOGIN, CodeOf([&] { alice.Remote().Login(); }));
}

TEST_F(ServerConnectionTest, ReconnectResumesTheSessionAfterADroppedConnection) {
    Start();
    TDataSession& alice = Client();
    alice.Remote().Login();
    const uint32_t id = alice.Remote().RemoteID();
    // The server drops the connection: the logged-in session waits.
    ASSERT_TRUE(server->DisconnectServerSession(id));
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }));
    EXPECT_EQ(server->GetServerSessionCount(), 1);
    TRemoteAdministration calls(alice);
    EXPECT_EQ(calls.GetRemoteServerName(), "VAULTD") << "the client reconnects on its own";
    EXPECT_EQ(alice.Remote().RemoteID(), id);
    EXPECT_EQ(server->GetConnectedServerSessionCount(), 1);
    EXPECT_TRUE(Logged("Re-connection accepted"));
}

// A session resumes as the client that connected it, whichever of the
// client's threads notices the drop: its ping thread, or another thread of
// the program. A resume that the server could not match would be counted
// as a guessed session ID against the client's address.
TEST_F(ServerConnectionTest, AnyThreadOfTheClientResumesItsSession) {
    Start();
    TDataSession& alice = Client();
    alice.Remote().Login();
    const uint32_t id = alice.Remote().RemoteID();
    auto drop = [&] {
        ASSERT_TRUE(server->DisconnectServerSession(id));
        ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }));
    };

    drop();
    std::string name;
    std::thread([&] {
        try {
            name = TRemoteAdministration(alice).GetRemoteServerName();
        } catch (const EQuarryEngineError& e) {
            name = "error " + std::to_string(e.ErrorCode);
        }
    }).join();
    EXPECT_EQ(name, "VAULTD") << "a request from another thread";

    drop();
    alice.Remote().SetPingInterval(1);
    alice.Remote().SetPing(true);
    EXPECT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 1; }, 30000))
        << "the ping resumes the session";
    alice.Remote().SetPing(false);
    EXPECT_EQ(alice.Remote().RemoteID(), id);
    EXPECT_EQ(server->LoginGuard().Failures("127.0.0.1"), 0u);
    EXPECT_FALSE(Logged("Re-connection rejected, session not found"));
}

TEST_F(ServerConnectionTest, ReconnectNeedsTheSessionsIdAndItsOwnClient) {
    Start();
    TRawClient owner(Engine(), server->MainPort());
    const uint32_t id = owner.Connect(43700, false, "host-1", 11);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(owner.Login("alice", "alice-pw"), 0);
    auto reconnect = [&](uint32_t wanted, const std::string& process, uint32_t thread) {
        TRawClient raw(Engine(), server->MainPort());
        TBytes items;
        TRawClient::Value<int64_t>(items, 43700);
        TRawClient::Value<uint32_t>(items, wanted);
        TRawClient::Value<uint8_t>(items, 0);
        TRawClient::Text(items, process);
        TRawClient::Value<uint32_t>(items, thread);
        raw.Send(10, items);
        const uint16_t code = raw.Receive(15000).Header.Code;
        if (code != 0) {
            EXPECT_TRUE(raw.Closed());
        }
        return code;
    };
    EXPECT_EQ(reconnect(id, "host-2", 11), QUARRY_REMOTECONNECT) << "another process";
    EXPECT_EQ(reconnect(id, "host-1", 12), QUARRY_REMOTECONNECT) << "another thread";
    EXPECT_EQ(reconnect(id ^ 1, "host-1", 11), QUARRY_REMOTECONNECT) << "another ID";
    EXPECT_EQ(reconnect(0, "host-1", 11), QUARRY_REMOTECONNECT);
    EXPECT_TRUE(Logged("Re-connection rejected, session not found"));
    // The same client takes its session over; its old connection is let go.
    EXPECT_EQ(reconnect(id, "HOST-1", 11), 0);
    EXPECT_TRUE(owner.Closed());
    EXPECT_EQ(server->GetServerSessionCount(), 1);
}

TEST_F(ServerConnectionTest, AReconnectPastTheUsersMaximumIsRefusedAndTakesNoOnesCount) {
    Start();
    server->ServerConfiguration().ModifyUser("alice", "", "", false, 1);
    uint32_t id = 0;
    {
        TRawClient first(Engine(), server->MainPort());
        id = first.Connect(43700, false, "host-a", 1);
        ASSERT_EQ(first.Login("alice", "alice-pw"), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }));
    TRawClient second(Engine(), server->MainPort());
    ASSERT_NE(second.Connect(43700, false, "host-b", 1), 0u);
    ASSERT_EQ(second.Login("alice", "alice-pw"), 0) << "the dropped connection gave its count back";
    {
        TRawClient again(Engine(), server->MainPort());
        TBytes items;
        TRawClient::Value<int64_t>(items, 43700);
        TRawClient::Value<uint32_t>(items, id);
        TRawClient::Value<uint8_t>(items, 0);
        TRawClient::Text(items, "host-a");
        TRawClient::Value<uint32_t>(items, 1);
        ASSERT_TRUE(again.Send(10, items));
        EXPECT_EQ(again.Receive().Header.Code, QUARRY_REMOTEMAXCONNECT);
        EXPECT_TRUE(again.Closed());
    }
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 1; }));
    EXPECT_EQ(server->GetServerSessionCount(), 2) << "the refused session waits again";
    TRawClient third(Engine(), server->MainPort());
    ASSERT_NE(third.Connect(43700, false, "host-c", 1), 0u);
    EXPECT_EQ(third.Login("alice", "alice-pw"), QUARRY_REMOTEMAXCONNECT) << "the second connection still counts";
}

TEST_F(ServerConnectionTest, AKilledClientsSessionIsRemovedAsDead) {
    Start([](TConfigServerSettings& s) { s.MaxDeadSessions = 0; });
    {
        TRawClient raw(Engine(), server->MainPort());
        ASSERT_NE(raw.Connect(), 0u);
        ASSERT_EQ(raw.Login("alice", "alice-pw"), 0);
    }  // the socket goes without a logout
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }));
    EXPECT_EQ(server->GetServerSessionCount(), 1) << "it waits for a reconnect";
    server->CheckDeadSessions();
    EXPECT_EQ(server->GetServerSessionCount(), 0);
    EXPECT_TRUE(Logged("Dead session removed"));
    EXPECT_TRUE(server->ServerConfiguration().CheckUserMaxConnections("alice"));
    EXPECT_TRUE(server->ServerConfiguration().CheckUserMaxConnections("alice")) << "its connection was given back";
}

TEST_F(ServerConnectionTest, TheLastSessionsEndDiscardsEveryInMemoryTable) {
    Start();
    TFileRegistry& files = Engine().FileRegistry();
    for (const char* name : {"host-1/t.dat", "host-2/u.idx"}) {
        TBaseFile* file = nullptr;
        const int32_t handle = files.CreateFile(name, true, file, false, false);
        ASSERT_GT(handle, 0);
        files.CloseFile(file, true, handle);
    }
    TRawClient raw(Engine(), server->MainPort());
    ASSERT_NE(raw.Connect(), 0u);
    server->CheckDeadSessions();
    EXPECT_TRUE(files.FileExists("host-1/t.dat", true, false)) << "a session is left";
    ASSERT_TRUE(raw.Send(30, {}));
    ASSERT_TRUE(WaitFor([&] { return server->GetServerSessionCount() == 0; }));
    server->CheckDeadSessions();
    EXPECT_FALSE(files.FileExists("host-1/t.dat", true, false));
    EXPECT_FALSE(files.FileExists("host-2/u.idx", true, false));
}

TEST_F(ServerConnectionTest, DeadSessionsBeyondTheMaximumGoFirstInOrder) {
    Start([](TConfigServerSettings& s) {
        s.MaxDeadSessions = 2;
        s.DeadSessionExpires = 0;
    });
    server->ServerConfiguration().ModifyUser("alice", "", "", false, 10);
    for (int i = 0; i < 4; ++i) {
        TRawClient raw(Engine(), server->MainPort());
        ASSERT_NE(raw.Connect(43700, false, "p" + std::to_string(i)), 0u);
        ASSERT_EQ(raw.Login("alice", "alice-pw"), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }));
    ASSERT_EQ(server->GetServerSessionCount(), 4);
    server->CheckDeadSessions();
    EXPECT_EQ(server->GetServerSessionCount(), 2);
    server->CheckDeadSessions();
    EXPECT_EQ(server->GetServerSessionCount(), 2) << "without an expiry the rest stay";
}

TEST_F(ServerConnectionTest, ConnectionsThatNeverLogInAreLimitedInTimeAndNumber) {
    params.LoginTimeLimitMs = 400;
    params.MaxWaitingLogin = 3;
    params.MaxWaitingLoginPerAddress = 2;
    Start();
    TRawClient a(Engine(), server->MainPort()), b(Engine(), server->MainPort());
    ASSERT_NE(a.Connect(), 0u);
    ASSERT_TRUE(WaitFor([&] { return server->WaitingLogin().load() == 2; }));
    // The port has room for one more, but not from this peer: the third is
    // answered with the maximum's code, then closed.
    TRawClient c(Engine(), server->MainPort());
    const TRawClient::TReply refused = c.Receive(2000);
    ASSERT_TRUE(refused.Arrived) << "a refused connection is answered before it is closed";
    EXPECT_EQ(refused.Header.Code, QUARRY_REMOTEMAXCONNECT);
    EXPECT_EQ(server->WaitingLogin().load(), 2u);
    EXPECT_TRUE(c.Closed(3000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.Closed(3000));
    EXPECT_TRUE(b.Closed(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    ASSERT_TRUE(WaitFor([&] { return server->WaitingLogin().load() == 0 && server->GetServerSessionCount() == 0; }));
    // pings do not keep an unauthenticated connection alive
    TRawClient pinger(Engine(), server->MainPort());
    ASSERT_NE(pinger.Connect(), 0u);
    bool closed = false;
    for (int i = 0; i < 20 && !closed; ++i) {
        pinger.Send(1, {});
        closed = pinger.Closed(100);
    }
    EXPECT_TRUE(closed);
    // a logged-in connection is not limited
    TDataSession& alice = Client();
    alice.Remote().Login();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    TRemoteAdministration calls(alice);
    EXPECT_EQ(calls.GetRemoteServerName(), "VAULTD");
}

// Connections of the main port that never log in fill its waiting room only:
// the project's client is told the maximum (not a lost connection), and an
// administrator still connects and logs in on the administration port.
TEST_F(ServerConnectionTest, AFullMainPortLeavesRoomOnTheAdministrationPort) {
    params.MaxWaitingLogin = 4;
    params.MaxWaitingLoginPerAddress = 4;
    Start();
    server->StartAdminServer();
    std::vector<std::unique_ptr<TRawClient>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<TRawClient>(Engine(), server->MainPort()));
    ASSERT_TRUE(WaitFor([&] { return server->WaitingLogin().load() == 4; }));
    TDataSession& alice = Client();
    EXPECT_EQ(CodeOf([&] { alice.Remote().Login(); }), QUARRY_REMOTEMAXCONNECT);
    TRawClient admin(Engine(), server->AdminPort());
    ASSERT_NE(admin.Connect(43700, true), 0u);
    EXPECT_EQ(admin.Login("Admin", "admin-pw"), 0);
    silent.clear();
    ASSERT_TRUE(WaitFor([&] { return server->WaitingLogin().load() == 0; }));
    alice.Remote().Disconnect();
    EXPECT_EQ(CodeOf([&] { alice.Remote().Login(); }), 0);
}

// Fifty clients of one peer arriving at once at a small waiting room: each
// logs in or is told the maximum; none sees its connection simply lost.
TEST_F(ServerConnectionTest, ABurstOfClientsIsAnsweredWithLoginsOrTheMaximum) {
    params.MaxWaitingLogin = 4;
    Start([](TConfigServerSettings& s) { s.MaxConnections = 100; });
    constexpr int Clients = 50;
    std::vector<TDataSession*> sessions;
    for (int i = 0; i < Clients; ++i) sessions.push_back(&Client("Admin", "admin-pw"));
    std::vector<uint16_t> codes(Clients, 0xFFFF);
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i)
        threads.emplace_back([&, i] { codes[size_t(i)] = CodeOf([&] { sessions[size_t(i)]->Remote().Login(); }); });
    for (auto& t : threads) t.join();
    int loggedIn = 0;
    for (uint16_t code : codes) {
        EXPECT_TRUE(code == 0 || code == QUARRY_REMOTEMAXCONNECT) << code;
        loggedIn += code == 0;
    }
    EXPECT_GT(loggedIn, 0);
    for (TDataSession* s : sessions)
        if (s->Remote().LoggedIn()) s->Remote().Logout();
}

TEST_F(ServerConnectionTest, SessionIdsAreNotSequential) {
    Start();
    std::vector<uint32_t> ids;
    std::vector<std::unique_ptr<TRawClient>> raws;
    for (int i = 0; i < 8; ++i) {
        raws.push_back(std::make_unique<TRawClient>(Engine(), server->MainPort()));
        ids.push_back(raws.back()->Connect(43700, false, "p" + std::to_string(i)));
        ASSERT_NE(ids.back(), 0u);
    }
    int consecutive = 0;
    for (size_t i = 1; i < ids.size(); ++i) consecutive += ids[i] == ids[i - 1] + 1;
    EXPECT_LT(consecutive, 2);
}

TEST_F(ServerConnectionTest, APortThatCannotBeBoundIsLoggedAndRaised) {
    Start();
    params.MainPort = server->MainPort();
    params.ConfigFileName = dir.File("second");
    TDataServer second(Engine(), params);
    std::vector<std::string> texts;
    second.Log().SetSink([&](const TDataLogRecord& r) { texts.push_back(r.Text.Get()); });
    EXPECT_EQ(QUARRY_REMOTECONNECT, CodeOf([&] { second.StartMainServer(); }));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].rfind("Internal error starting server [", 0), 0u) << texts[1];
    EXPECT_EQ(second.GetUpTime(), -1);
    second.StopMainServer();
    EXPECT_EQ(texts.size(), 2u) << "stopping a stopped server writes nothing";
}

TEST_F(ServerConnectionTest, StartTwiceStartsOnceAndStopEndsOpenConnections) {
    const size_t fdsBefore = OpenDescriptorCount();
    const size_t threadsBefore = ThreadCount();
    Start();
    server->StartMainServer();
    int starts = 0;
    for (const std::string& t : LogTexts()) starts += t.rfind("Starting server on", 0) == 0;
    EXPECT_EQ(starts, 1);
    EXPECT_GE(server->GetUpTime(), 0);
    server->StartAdminServer();
    ASSERT_NE(server->AdminPort(), 0u);
    {
        TDataSession& alice = Client();
        alice.Remote().Login();
        std::vector<std::unique_ptr<TRawClient>> raws;
        for (int i = 0; i < 5; ++i) {
            raws.push_back(std::make_unique<TRawClient>(Engine(), server->MainPort()));
            raws.back()->Connect(43700, false, "p" + std::to_string(i));
        }
        TRawClient admin(Engine(), server->AdminPort());
        ASSERT_NE(admin.Connect(43700, true), 0u);
        const auto start = std::chrono::steady_clock::now();
        server->StopMainServer();
        server->StopAdminServer();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(server->GetUpTime(), -1);
        for (auto& raw : raws) EXPECT_TRUE(raw->Closed(1000));
        EXPECT_TRUE(admin.Closed(1000));
        server->StopMainServer();
        alice.Remote().Disconnect();
    }
    server.reset();
    for (TDataSession* s : clients) Engine().CloseDataSession(s);
    clients.clear();
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; })) << ThreadCount() << " " << threadsBefore;
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore);
}

}  // namespace
}  // namespace quarry::server

namespace quarry::server {
namespace {

TEST(ServerFactoryTest, AServerEngineMakesItsServerFromItsSettings) {
    testsupport::TempDir dir;
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    engine.SetDefaultPassword("installation-default");
    engine.SetIsServer(true);
    engine.SetServerFactory(MakeDataServer);
    TEngineInitParams params;
    params.ServerName = "NAMED";
    params.ServerMainAddress = "127.0.0.1";
    params.ServerConfigFileName = dir.File("made.SCF");
    engine.Initialize(params);
    ASSERT_NE(engine.Server(), nullptr);
    EXPECT_EQ(engine.Server()->Name(), "NAMED");
    TNameList users;
    engine.Server()->Configuration().GetUserList(users);
    EXPECT_TRUE(users.empty()) << "no built-in administrator";
    bool directoryError = false;
    EXPECT_TRUE(engine.Server()->Configuration().AddDatabase("Books", "", dir.File("books"), directoryError));
    EXPECT_EQ(engine.Server()->GetUpTime(), -1);
    engine.Reset();
    EXPECT_EQ(engine.Server(), nullptr);
}

TEST(ServerFactoryTest, ConfigurationFileNames) {
    EXPECT_EQ(ConfigFileNameFor(""), "vaultd.scf");
    EXPECT_EQ(ConfigFileNameFor("  /srv/vault  "), "/srv/vault.scf");
    EXPECT_EQ(ConfigFileNameFor("/srv/vault.SCF"), "/srv/vault.scf");
    EXPECT_EQ(ConfigFileNameFor("/srv/vault.cfg"), "/srv/vault.cfg.scf");
    EXPECT_EQ(ConfigFileNameFor("/srv/v.d/vault"), "/srv/v.d/vault.scf");
}

}  // namespace
}  // namespace quarry::server

namespace quarry::server {
namespace {

using namespace quarry::server::testing;
using ServerSessionTest = TServerTest;

class TNamed final : public THandleObject {};

TEST_F(ServerSessionTest, ASessionFindsOnlyItsOwnCursorsAndStatements) {
    Start();
    TNamed cursor, other, statement;
    {
        TServerSession mine(*server), theirs(*server);
        const int32_t handle = mine.AddDataCursor(cursor);
        EXPECT_EQ(handle, 1);
        EXPECT_EQ(theirs.AddDataCursor(other), 1) << "handles are per session";
        EXPECT_EQ(mine.FindDataCursor(handle), &cursor);
        EXPECT_EQ(theirs.FindDataCursor(handle), &other);
        EXPECT_EQ(mine.FindDataCursor(2), nullptr);
        EXPECT_EQ(mine.FindDataCursor(-1), nullptr);
        EXPECT_EQ(mine.AddQueryStatement(statement), 1);
        EXPECT_EQ(mine.FindQueryStatement(1), &statement);
        mine.RemoveDataCursor(cursor);
        EXPECT_EQ(mine.FindDataCursor(handle), nullptr) << "a freed handle names nothing";
        mine.AddDataCursor(cursor);
    }  // the sessions go without deleting what they named (they live on this stack)
}

TEST_F(ServerSessionTest, RightsComeFromTheDatabasesWordAndTheConfiguration) {
    Start();
    TServerSession session(*server);
    session.FUserName = "alice";
    session.FUserProcess = "host-7";
    std::string path;
    ASSERT_TRUE(TServerSession::GetPathCallback(&session, "MEMORY", path));
    EXPECT_EQ(path, session.MemoryFolder()) << "the in-memory database of the session";
    EXPECT_EQ(path.find("host-7"), std::string::npos) << "the client's own text names nothing of it";
    ASSERT_TRUE(TServerSession::GetPathCallback(&session, "main", path));
    EXPECT_EQ(path.find(dir.File("main")), 0u) << path;
    EXPECT_EQ(QUARRY_REMOTENODB, CodeOf([&] { TServerSession::GetPathCallback(&session, "Other", path); }));
    uint32_t rights = 0;
    TServerSession::GetRightsCallback(&session, "Memory", rights);
    EXPECT_EQ(rights, AllDatabaseRights);
    TServerSession::GetRightsCallback(&session, "Main", rights);
    EXPECT_EQ(rights, 0x3u);
    TServerSession::GetRightsCallback(&session, "Other", rights);
    EXPECT_EQ(rights, 0u);

    TDataDirectory& database = session.DataSession().OpenDataDirectory("Main", dir.File("main"), false, true);
    database.SetServerRights(0x3);
    for (uint8_t right = 0; right <= 12; ++right) {
        const uint16_t expected = right >= 2 && right <= 10 ? QUARRY_REMOTENOTAUTH : 0;
        EXPECT_EQ(expected, CodeOf([&] { TServerSession::CheckRightsCallback(&session, &database, right); }))
            << int(right);
    }
}

TEST_F(ServerSessionTest, ScheduledEventsAreCheckedOnTheServersTimer) {
    params.ScheduledEventIntervalMs = 50;
    std::atomic<int> runs{0};
    Start();
    server->Events().OnRunEvent = [&](const std::string& name) {
        if (name == "Tick") ++runs;
        return true;
    };
    TConfigEvent event;
    event.Name = "Tick";
    event.RunType = TEventRunType::rtMinute;
    event.Interval = 1;
    event.StartDate = 0;
    event.EndDate = 100000;
    event.StartTime = 0;
    event.EndTime = 0.99999;
    event.Days.fill(true);
    event.Months.fill(true);
    ASSERT_TRUE(server->ServerConfiguration().AddEvent(event));
    EXPECT_TRUE(WaitFor([&] { return runs.load() >= 1; }, 5000));
}

// A change of the dead-session interval (what every settings change of the
// administration port does) restarts that timer only: a due event is not run
// again before its own timer's tick.
TEST_F(ServerSessionTest, ASettingsChangeDoesNotRunTheScheduledEventsAgain) {
    params.ScheduledEventIntervalMs = 60000;
    std::atomic<int> runs{0};
    Start();
    server->Events().OnRunEvent = [&](const std::string&) {
        ++runs;
        return true;
    };
    TConfigEvent event;
    event.Name = "Tick";
    event.RunType = TEventRunType::rtMinute;
    event.Interval = 1;
    event.StartDate = 0;
    event.EndDate = 100000;
    event.StartTime = 0;
    event.EndTime = 0.99999;
    event.Days.fill(true);
    event.Months.fill(true);
    ASSERT_TRUE(server->ServerConfiguration().AddEvent(event));
    for (int i = 0; i < 5; ++i) server->SetDeadSessionTimerInterval(30000);
    EXPECT_FALSE(WaitFor([&] { return runs.load() > 0; }, 500)) << runs.load() << " runs";
}

}  // namespace
}  // namespace quarry::server

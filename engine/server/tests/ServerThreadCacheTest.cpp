// The listeners' thread caches: a connection thread that ended its connection
// stays idle for the next one while its port's cache has room, and a stop
// ends the idle ones with the rest.
#include <gtest/gtest.h>

#include "engine/server/tests/ServerFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;
using ServerThreadCacheTest = TServerTest;

// Connects to the main port and drops the connection; true when the server
// answered the connect and the connection's run has ended.
bool ConnectAndDrop(TDataEngine& engine, TDataServer& server) {
    TRawClient client(engine, server.MainPort());
    if (client.Connect() == 0) return false;
    client.Drop();
    return WaitFor([&] { return server.LiveConnectionCount() == 0; });
}

TEST_F(ServerThreadCacheTest, ConnectionsOneAfterAnotherShareOneCachedThread) {
    params.MainThreadCacheSize = 1;
    Start();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ConnectAndDrop(Engine(), *server)) << i;
        ASSERT_TRUE(WaitFor([&] { return server->IdleConnectionThreads(false) == 1; })) << i;
    }
    EXPECT_EQ(server->ConnectionThreadsStarted(false), 1u);

    // Two at once need two threads; only one stays once both ended.
    {
        TRawClient a(Engine(), server->MainPort()), b(Engine(), server->MainPort());
        ASSERT_NE(a.Connect(), 0u);
        ASSERT_NE(b.Connect(), 0u);
        EXPECT_EQ(server->ConnectionThreadsStarted(false), 2u);
        a.Drop();
        b.Drop();
    }
    EXPECT_TRUE(WaitFor([&] { return server->LiveConnectionCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return server->IdleConnectionThreads(false) == 1; }));
    // The admin port's cache is its own.
    EXPECT_EQ(server->ConnectionThreadsStarted(true), 0u);

    // A stop ends the idle thread; a new start serves again.
    server->StopMainServer();
    EXPECT_EQ(server->IdleConnectionThreads(false), 0u);
    server->StartMainServer();
    EXPECT_TRUE(ConnectAndDrop(Engine(), *server));
}

TEST_F(ServerThreadCacheTest, WithoutACacheEveryConnectionHasAThreadOfItsOwn) {
    params.MainThreadCacheSize = 0;
    Start();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ConnectAndDrop(Engine(), *server)) << i;
    EXPECT_EQ(server->ConnectionThreadsStarted(false), 3u);
    EXPECT_EQ(server->IdleConnectionThreads(false), 0u);
}

}  // namespace
}  // namespace quarry::server

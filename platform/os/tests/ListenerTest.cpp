// The listening socket: accepts on an ephemeral loopback port, names the
// peer, and a shutdown from another thread wakes a waiting accept or read at
// once without closing the descriptor under its owner.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/os/Sockets.h"

namespace os {
namespace {

using TClock = std::chrono::steady_clock;

// Port 0 leaves the choice of port to the system, so the number actually bound has to be read back
// through Port(); the client's connect and the second Listen both use it.
TEST(ListenerTest, AcceptsOnAnEphemeralPortAndNamesThePeer) {
    std::unique_ptr<os::TListener> listener = Listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    ASSERT_NE(listener->Port(), 0u);
    EXPECT_EQ(listener->Accept(50), nullptr) << "nobody connected: the wait ends empty";
    TSocketAddress address;
    address.Port = listener->Port();
    // One thread can play both ends because the kernel completes a loopback connect from the
    // listen queue, before Accept is called.
    std::unique_ptr<TSocket> client = Sockets().Connect(address);
    ASSERT_TRUE(client);
    std::unique_ptr<TSocket> served = listener->Accept(2000);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(client->Send("hi", 2), 2);
    char got[2] = {};
    ASSERT_TRUE(served->WaitForData(30000));
    EXPECT_EQ(served->Receive(got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "hi");
    EXPECT_EQ(Listen("127.0.0.1", listener->Port()), nullptr) << "a port in use";
    EXPECT_NE(GetSocketError(), 0);
}

TEST(ListenerTest, ShutdownFromAnotherThreadWakesAcceptAndReads) {
    std::unique_ptr<os::TListener> listener = Listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    TSocketAddress address;
    address.Port = listener->Port();
    std::unique_ptr<TSocket> client = Sockets().Connect(address);
    std::unique_ptr<TSocket> served = listener->Accept(2000);
    ASSERT_TRUE(client && served);

    const auto start = TClock::now();
    // The delay normally lets the main thread enter WaitForData first. The lambda borrows the
    // sockets by reference, so they must outlive the thread, which the join below ensures.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        served->Shutdown();
        listener->Shutdown();
    });
    char byte;
    const bool woke = served->WaitForData(10000);
    EXPECT_TRUE(woke);
    EXPECT_LE(served->Receive(&byte, 1), 0) << "a shut-down socket reads its end";
    EXPECT_TRUE(served->Connected()) << "the descriptor stays its owner's to close";
    EXPECT_EQ(listener->Accept(10000), nullptr);
    // Each wait above may last 10 seconds, so a total under 5 proves that neither ran to its
    // timeout.
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(5));
    stopper.join();
    EXPECT_TRUE(client->WaitForData(30000));
    // Zero means an orderly end of stream, where a failed read would give a negative result.
    EXPECT_EQ(client->Receive(&byte, 1), 0) << "the peer sees the end";
}

}  // namespace
}  // namespace os

// The socket layer over loopback and socket pairs: connect, whole sends and
// receives, the readability wait, a closed peer and a refused connect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/os/Sockets.h"

namespace os {
namespace {

// A loopback listener on a free port, closed with the object.
struct TListener {
    int Fd = -1;
    uint16_t Port = 0;
    TListener() {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(Fd, 4);
        socklen_t n = sizeof a;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
        Port = ntohs(a.sin_port);
    }
    ~TListener() { ::close(Fd); }
};

TEST(SocketsTest, ConnectsOverLoopbackAndCarriesBytesBothWays) {
    TListener listener;
    TSocketAddress address;
    address.Address = "127.0.0.1";
    address.Port = listener.Port;
    std::unique_ptr<TSocket> client = Sockets().Connect(address);
    ASSERT_TRUE(client);
    int served = ::accept(listener.Fd, nullptr, nullptr);
    ASSERT_GE(served, 0);

    EXPECT_FALSE(client->WaitForData(20));  // nothing yet: the wait times out
    ASSERT_EQ(5, ::send(served, "hello", 5, 0));
    ASSERT_TRUE(client->WaitForData(30000));
    char got[8] = {};
    EXPECT_EQ(5, client->Receive(got, sizeof got));
    EXPECT_STREQ("hello", got);
    EXPECT_EQ(3, client->Send("abc", 3));
    char back[4] = {};
    EXPECT_EQ(3, ::recv(served, back, 3, MSG_WAITALL));
    EXPECT_STREQ("abc", back);

    ::close(served);  // the peer goes: a read gives 0, a send fails without a signal
    ASSERT_TRUE(client->WaitForData(30000));
    EXPECT_EQ(0, client->Receive(got, sizeof got));
    int64_t sent = 0;
    for (int i = 0; i < 100 && sent >= 0; ++i) sent = client->Send("x", 1);
    EXPECT_EQ(-1, sent);
    EXPECT_NE(0, GetSocketError());
}

TEST(SocketsTest, ARefusedConnectAndAnUnknownAddressGiveNothing) {
    int port;
    {
        TListener closed;  // a port that was free a moment ago and has no listener now
        port = closed.Port;
    }
    TSocketAddress address;
    address.Port = uint32_t(port);
    EXPECT_FALSE(Sockets().Connect(address));
    EXPECT_NE(0, GetSocketError());
    address.Address = "not an address";
    EXPECT_FALSE(Sockets().Connect(address));
}

// Telling a dropped connection before sending: at once, without taking a
// byte, and never for a connection that still holds unread data.
TEST(SocketsTest, APeersCloseOrResetIsToldWithoutWaiting) {
    TListener listener;
    TSocketAddress address;
    address.Port = listener.Port;
    auto connected = [&](int& served) {
        std::unique_ptr<TSocket> client = Sockets().Connect(address);
        served = ::accept(listener.Fd, nullptr, nullptr);
        return client;
    };
    int served = -1;
    std::unique_ptr<TSocket> client = connected(served);
    ASSERT_TRUE(client && served >= 0);
    EXPECT_FALSE(client->PeerClosed()) << "an idle open connection";
    ASSERT_EQ(2, ::send(served, "ok", 2, 0));
    ASSERT_TRUE(client->WaitForData(30000));
    EXPECT_FALSE(client->PeerClosed()) << "data waits";
    ::close(served);
    EXPECT_FALSE(client->PeerClosed()) << "closed, but its last data is still to be read";
    char got[2];
    ASSERT_EQ(2, client->Receive(got, 2));
    ASSERT_TRUE(client->WaitForData(30000));
    EXPECT_TRUE(client->PeerClosed()) << "closed and drained";
    EXPECT_TRUE(client->PeerClosed()) << "asking takes nothing away";

    client = connected(served);
    ASSERT_TRUE(client && served >= 0);
    linger reset{1, 0};  // closing with a zero linger resets the connection
    ::setsockopt(served, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(served);
    ASSERT_TRUE(client->WaitForData(30000));
    EXPECT_TRUE(client->PeerClosed()) << "reset";

    auto [a, b] = MakeSocketPair();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->PeerClosed());
    b.reset();
    EXPECT_TRUE(a->PeerClosed()) << "a socket pair's other end gone";
    a->Close();
    EXPECT_TRUE(a->PeerClosed()) << "a closed socket carries nothing";
}

TEST(SocketsTest, ASocketPairIsConnectedBothWays) {
    auto [a, b] = MakeSocketPair();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(2, a->Send("ok", 2));
    ASSERT_TRUE(b->WaitForData(30000));
    char got[3] = {};
    EXPECT_EQ(2, b->Receive(got, 2));
    EXPECT_STREQ("ok", got);
    b->Close();
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(-1, b->Receive(got, 2));
}

}  // namespace
}  // namespace os

// Peers that misbehave below the request level: one that sends requests but
// never reads the replies, before and after a login. The server must not let
// such a connection hold its thread (or a place among the connections waiting
// to log in) beyond the limits that bound reading.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/server/tests/ServerFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;
using ServerPeerLimitsTest = TServerTest;

// A loopback connection with a tiny receive buffer, driven by hand.
class TNonReadingPeer {
public:
    explicit TNonReadingPeer(uint32_t port) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~TNonReadingPeer() {
        if (FFd >= 0) ::close(FFd);
    }
    bool Open() const { return FFd >= 0; }
    // A request and its reply, read in full (for the connect and the login).
    uint16_t Ask(const TBytes& frame) {
        if (!SendAll(frame)) return 0xFFFF;
        uint8_t head[27];
        if (!ReadAll(head, 27)) return 0xFFFF;
        int32_t total;
        uint16_t code;
        std::memcpy(&total, head + 16, 4);
        std::memcpy(&code, head + 21, 2);
        TBytes rest(size_t(std::max(total - 27, 0)));
        return ReadAll(rest.data(), rest.size()) ? code : 0xFFFF;
    }
    // Sends the frame again and again without reading, until the server stops
    // taking bytes for a while (its replies fill both buffers) or the
    // connection breaks; false when it broke.
    bool FloodUntilStalled(const TBytes& frame, int timeLimitMs = 5000) {
        TBytes burst;
        for (int i = 0; i < 64; ++i) burst.insert(burst.end(), frame.begin(), frame.end());
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
        auto lastProgress = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < until) {
            const ssize_t n = ::send(FFd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                lastProgress = std::chrono::steady_clock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(300)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    bool SendAll(const TBytes& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }
    bool ReadAll(uint8_t* into, size_t count) {
        size_t done = 0;
        while (done < count) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::recv(FFd, into + done, count - done, 0);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    int FFd = -1;
};

TEST_F(ServerPeerLimitsTest, APeerThatNeverReadsIsClosedWithinTheLimitsOfReading) {
    params.LoginTimeLimitMs = 600;
    params.MaxWaitingLogin = 2;
    params.MaxWaitingLoginPerAddress = 2;
    Start([](TConfigServerSettings& s) { s.Timeout = 1; });
    auto [mine, unused] = os::MakeSocketPair();
    TRawClient frames(Engine(), std::move(mine));  // builds frames only
    const TBytes invalid = frames.Frame(5, {});    // answered with 11308 before any connect

    // Before a login: the login time limit also bounds the replies, so the
    // waiting places come back and others can connect.
    {
        TNonReadingPeer a(server->MainPort()), b(server->MainPort());
        ASSERT_TRUE(a.Open() && b.Open());
        a.FloodUntilStalled(invalid);
        b.FloodUntilStalled(invalid);
        EXPECT_TRUE(WaitFor([&] { return server->WaitingLogin().load() == 0; }, 30000))
            << "connections stuck in a send keep their waiting places";
        EXPECT_TRUE(WaitFor([&] { return server->LiveConnectionCount() == 0; }, 30000));
        TRawClient next(Engine(), server->MainPort());
        EXPECT_NE(next.Connect(), 0u);
    }

    // After a login: the connection time-out bounds a reply that is not taken.
    {
        TNonReadingPeer alice(server->MainPort());
        ASSERT_TRUE(alice.Open());
        ASSERT_EQ(alice.Ask(frames.Frame(0, frames.ConnectItems())), 0);
        ASSERT_EQ(alice.Ask(frames.Frame(20, frames.LoginItems("alice", "alice-pw"))), 0);
        alice.FloodUntilStalled(frames.Frame(1090, {}));
        EXPECT_TRUE(WaitFor([&] { return server->LiveConnectionCount() == 0; }, 30000))
            << "a logged-in connection stuck in a send is never closed";
        EXPECT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }, 30000));
    }
}

size_t ResidentMegabytes() {
    const std::vector<uint8_t> status = testsupport::ReadFileBytes("/proc/self/status");
    const std::string text(status.begin(), status.end());
    const size_t at = text.find("VmRSS:");
    return at == std::string::npos ? 0 : size_t(std::strtoull(text.c_str() + at + 6, nullptr, 10)) / 1024;
}

TEST_F(ServerPeerLimitsTest, ASizeHeaderAloneDoesNotMakeTheServerHoldTheWholeRequest) {
    Start();
    ASSERT_GE(params.MaxRequestSize, 16 * 1024 * 1024);
    std::vector<std::unique_ptr<TRawClient>> peers;
    for (int i = 0; i < 8; ++i) peers.push_back(std::make_unique<TRawClient>(Engine(), server->MainPort()));
    // the connections' threads are there before the measure starts
    ASSERT_TRUE(WaitFor([&] { return server->WaitingLogin().load() == 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t before = ResidentMegabytes();
    TBytes head(20 + 8, 0);
    const TMD5Digest& digest = Engine().SignatureDigest();
    std::memcpy(head.data(), &digest, 16);
    const int32_t total = params.MaxRequestSize / 8 * 8;
    std::memcpy(head.data() + 16, &total, 4);
    for (auto& peer : peers) ASSERT_TRUE(peer->SendBytes(head));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(ResidentMegabytes(), before + 48) << "28 bytes from each peer made the server hold a whole request";
    peers.clear();
    EXPECT_TRUE(WaitFor([&] { return server->LiveConnectionCount() == 0; }));
}

}  // namespace
}  // namespace quarry::server

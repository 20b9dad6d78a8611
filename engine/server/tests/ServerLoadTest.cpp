// Many clients at once for a bounded time: 200 connections doing mixed
// requests while others send hostile frames. Every request is answered
// correctly, and afterwards no session, connection thread, descriptor or
// memory is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "engine/core/engine/EngineErrors.h"
#include "engine/server/tests/ServerFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;
using ServerLoadTest = TServerTest;

// Drives one server inside the test process through two rounds of load and compares process-wide
// measures around them. A round runs 200 RunClient threads, which count into one shared TTally,
// and 4 RunHostile threads, which count nothing, all against the same deadline; the tally is read
// only after they are joined. Thread and descriptor counts are taken before Start and compared
// after the server is destroyed. Resident memory, the second field of statm in pages times the
// page size, is compared between the ends of the two rounds.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

// Shared by the client threads of one round, hence the atomics. A client that fails to log in
// counts in Lost and not in LoggedIn; a request whose reply never arrives counts in both Requests
// and Lost.
struct TTally {
    std::atomic<int> Requests{0}, Wrong{0}, Lost{0}, LoggedIn{0};
};

// One client: connect, login, mixed requests until the deadline, logout.
void RunClient(TDataEngine& engine, uint32_t port, int number, std::chrono::steady_clock::time_point until,
               TTally& tally) {
    TRawClient raw(engine, port);
    // The order matters: || stops at the first failure, so no login is tried on a connection that
    // was not made. Clients 0, 4, 8 and so on, 50 of the 200, pass true as the second argument of
    // Connect.
    if (!raw.Connected() || raw.Connect(43700, number % 4 == 0, "load-" + std::to_string(number)) == 0 ||
        raw.Login("alice", "alice-pw") != 0) {
        ++tally.Lost;
        return;
    }
    ++tally.LoggedIn;
    std::mt19937 rng{uint32_t(number)};
    const uint8_t level = number % 3 == 0 ? 6 : 0;
    while (std::chrono::steady_clock::now() < until) {
        // The draw is 0 to 6, so one of the cases is always taken and code is set before Send is
        // reached.
        const int kind = int(rng() % 7);
        TBytes items;
        uint16_t code = 0;
        switch (kind) {
            case 0: code = 1090; break;
            case 1: code = 1100; break;
            case 2: code = 900; break;
            case 3:
                code = 990;
                TRawClient::Text(items, "Main");
                TRawClient::Text(items, "alice");
                TRawClient::Text(items, std::string(2000, 'x'));  // more than is read: compressible filler
                break;
            case 4: code = 1250; break;
            case 5: code = 770; break;  // never served on the main port
            case 6:
                raw.Send(1, {});  // a ping: nothing comes back
                // This continues the while loop, not the switch: waiting for a reply here would
                // run into the time limit and count a healthy connection as lost.
                continue;
        }
        if (!raw.Send(code, items, level)) {
            ++tally.Lost;
            return;
        }
        const TRawClient::TReply reply = raw.Receive(10000);
        ++tally.Requests;
        if (!reply.Arrived) {
            ++tally.Lost;
            return;
        }
        bool right = true;
        switch (kind) {
            case 0: right = reply.Header.Code == 0 && FirstText(reply.Items) == "VAULTD"; break;
            case 1: right = reply.Header.Code == 0 && FirstText(reply.Items) == "Quarry Database Server"; break;
            case 2: right = reply.Header.Code == 0 && reply.Items.size() == 8 + 4 + 4; break;
            case 3: {
                uint32_t rights = 0;
                // The value follows the first 4 bytes. With any size but 8, rights stays 0 and the
                // comparison with 3 fails instead of reading past the end.
                if (reply.Items.size() == 8) std::memcpy(&rights, reply.Items.data() + 4, 4);
                right = reply.Header.Code == 0 && rights == 3;
                break;
            }
            case 4: right = reply.Header.Code == 0 && reply.Items.size() == 12; break;
            case 5: right = reply.Header.Code == QUARRY_REMOTEINVREQUEST; break;
        }
        if (!right) ++tally.Wrong;
    }
    raw.Send(30, {});
}

// A peer that sends rubbish and goes.
void RunHostile(TDataEngine& engine, uint32_t port, int number, std::chrono::steady_clock::time_point until) {
    std::mt19937 rng{uint32_t(1000 + number)};
    while (std::chrono::steady_clock::now() < until) {
        TRawClient raw(engine, port);
        if (!raw.Connected()) continue;
        // 1 to 300 random bytes, used as they are in about half of the passes.
        TBytes junk(size_t(rng() % 300 + 1));
        for (uint8_t& b : junk) b = uint8_t(rng());
        if (rng() % 2) {
            // The other half sends the beginning of a valid connect frame. The remainder is at
            // most the size minus one, so the frame is never whole, and it may be empty.
            TBytes frame = raw.Frame(0, raw.ConnectItems());
            junk.assign(frame.begin(), frame.begin() + long(rng() % frame.size()));  // cut short
            const int32_t size = int32_t(rng());
            // Bytes 16 to 19 of a frame hold its total size. A random one may be huge or negative;
            // the length check keeps the copy inside junk.
            if (rng() % 2 && junk.size() >= 20) std::memcpy(junk.data() + 16, &size, 4);
        }
        raw.SendBytes(junk);
        raw.Closed(300);
    }
}

TEST_F(ServerLoadTest, TwoHundredClientsAtOnceLoseAndLeakNothing) {
    // All 204 peers of a round may be connected and not yet logged in at the same moment, so the
    // limit must lie above that number.
    params.MaxWaitingLogin = 400;
    params.LoginTimeLimitMs = 10000;
    // A thread's runtime (a sanitizer's) may start a thread of its own with
    // the process's first one: it is there before the count.
    std::thread([] {}).join();
    const size_t fdsBefore = OpenDescriptorCount();
    const size_t threadsBefore = ThreadCount();
    Start([](TConfigServerSettings& s) { s.MaxConnections = 400; });
    // The 200 clients all log in as alice, so her own limit has to be raised as well as the
    // server's.
    server->ServerConfiguration().ModifyUser("alice", "", "", false, 400);

    size_t residentAfterFirst = 0;
    for (int round = 0; round < 2; ++round) {
        TTally tally;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(round == 0 ? 1500 : 2500);
        std::vector<std::thread> threads;
        for (int i = 0; i < 200; ++i)
            threads.emplace_back([&, i] { RunClient(Engine(), server->MainPort(), i, until, tally); });
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { RunHostile(Engine(), server->MainPort(), i, until); });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(tally.LoggedIn.load(), 200);
        EXPECT_EQ(tally.Lost.load(), 0);
        EXPECT_EQ(tally.Wrong.load(), 0);
        EXPECT_GT(tally.Requests.load(), 2000);
        // Clients send their logout without waiting for an answer, so the server may still be
        // ending sessions after the joins. The next round must start from zero.
        ASSERT_TRUE(WaitFor([&] {
            return server->GetServerSessionCount() == 0 && server->LiveConnectionCount() == 0 &&
                   server->WaitingLogin().load() == 0;
        }, 10000)) << server->GetServerSessionCount() << " sessions, " << server->LiveConnectionCount()
                   << " connections";
        EXPECT_TRUE(server->ServerConfiguration().CheckUserMaxConnections("alice"));
        server->ServerConfiguration().DisconnectUser("alice");
        // Taken after a full round, so that memory kept from first use belongs to the baseline and
        // only further growth counts.
        if (round == 0) residentAfterFirst = ResidentBytes();
    }
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // (a sanitizer's shadow memory grows with every new thread stack: no measure there)
    EXPECT_LT(ResidentBytes(), residentAfterFirst + 32u * 1024 * 1024) << "a second round does not grow memory";
#endif
    // The server's own threads and descriptors must be gone before the counts can equal those
    // taken before Start.
    server.reset();
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; })) << ThreadCount() << " " << threadsBefore;
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore);
}

}  // namespace
}  // namespace quarry::server

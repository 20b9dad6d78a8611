// Server callbacks in the middle of a request: the callback message, the
// requests a client sends while the server waits (served when harmless,
// refused otherwise, a ping never answered), the answer, the interrupted
// reply put back, and the default answer when the client goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/engine/EngineErrors.h"
#include "engine/server/ConnectionThread.h"
#include "engine/server/tests/ServerFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

// A connection whose request 5000 asks the client for a table password.
class TAskingThread final : public TBaseThread {
public:
    using TBaseThread::TBaseThread;
    std::atomic<int> Answers{-1};

protected:
    void HandleReceive(uint16_t code, bool callback) override {
        if (code == 0) {
            FClientVersion = 43700;
            BeginPack();
            EndPack();
        } else if (code == 5000 && !callback) {
            BeginPack();
            PackString("before the callback");  // a reply in progress survives the callback
            const bool retry = ServerPasswordCallback(this);
            Answers = retry ? 1 : 0;
            PackValue<uint8_t>(retry ? 1 : 0);
            EndPack();
        } else if (code == 6000) {
            BeginPack();
            PackString(callback ? "served inside the wait" : "served");
            EndPack();
        } else {
            SendInvalidRequest();
        }
    }
    bool ServedDuringCallback(uint16_t code) const override { return code == 1 || code == 6000; }
};

class ServerCallbackTest : public TServerTest {
protected:
    void SetUp() override {
        Start();
        auto [ours, theirs] = os::MakeSocketPair();
        ASSERT_TRUE(ours && theirs);
        thread = std::make_shared<TAskingThread>(*server, std::move(theirs));
        runner = std::thread([this] { thread->Run(); });
        client = std::make_unique<TRawClient>(Engine(), std::move(ours));
        ASSERT_TRUE(client->Send(0, {}));
        ASSERT_TRUE(client->Receive().Arrived);
    }
    void TearDown() override {
        if (thread) thread->Terminate();
        if (runner.joinable()) runner.join();
    }
    std::shared_ptr<TAskingThread> thread;
    std::thread runner;
    std::unique_ptr<TRawClient> client;
};

TEST_F(ServerCallbackTest, RequestsDuringTheWaitAreServedOrRefusedThenTheAnswerCompletesTheRequest) {
    ASSERT_TRUE(client->Send(5000, {}));
    const TRawClient::TReply callback = client->Receive();
    ASSERT_TRUE(callback.Arrived);
    EXPECT_EQ(callback.Header.Code, QUARRY_REMOTECALLBACK);
    ASSERT_EQ(callback.Items.size(), 4u + 2);
    uint16_t type = 0xFFFF;
    std::memcpy(&type, callback.Items.data() + 4, 2);
    EXPECT_EQ(type, 0) << "a password callback";

    ASSERT_TRUE(client->Send(6000, {}));
    EXPECT_EQ(FirstText(client->Receive().Items), "served inside the wait");
    ASSERT_TRUE(client->Send(1, {}));
    ASSERT_TRUE(client->Send(170, {}));  // freeing a cursor under a waiting operation: refused
    const TRawClient::TReply refused = client->Receive();
    EXPECT_EQ(refused.Header.Code, QUARRY_REMOTEINVREQUEST) << "the ping got no reply, the free was refused";

    TBytes answer;
    TRawClient::Value<uint8_t>(answer, 1);
    ASSERT_TRUE(client->Send(780, answer));
    const TRawClient::TReply done = client->Receive();
    ASSERT_TRUE(done.Arrived);
    EXPECT_EQ(done.Header.Code, 0);
    EXPECT_EQ(FirstText(done.Items), "before the callback");
    EXPECT_EQ(thread->Answers.load(), 1);
    // and the connection goes on as before
    ASSERT_TRUE(client->Send(6000, {}));
    EXPECT_EQ(FirstText(client->Receive().Items), "served");
}

TEST_F(ServerCallbackTest, AClientThatGoesAwayGetsTheDefaultAnswer) {
    ASSERT_TRUE(client->Send(5000, {}));
    ASSERT_EQ(client->Receive().Header.Code, QUARRY_REMOTECALLBACK);
    client->Drop();
    ASSERT_TRUE(WaitFor([&] { return thread->Answers.load() != -1; }));
    EXPECT_EQ(thread->Answers.load(), 0) << "no answer: no retry";
}

}  // namespace
}  // namespace quarry::server

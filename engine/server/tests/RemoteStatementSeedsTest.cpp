// On request only: what a database server answers a remote SELECT, reply by
// reply as its client reads them, written into QUARRY_SEED_DIR for the seed
// corpus of the remote statement's fuzz target (scripts/make_seed_corpora.py
// runs it). The client makes the calls that target makes, in its order; the
// login it needs and the target skips is left out of what is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/core/engine/EngineErrors.h"
#include "engine/server/tests/RemoteSqlFixture.h"

namespace quarry::server::testing {
namespace {

// Whole frames out of a byte stream, as they complete.
class TFrameSplitter {
public:
    template <typename F>
    void Add(const uint8_t* bytes, size_t count, F&& onFrame) {
        FBytes.insert(FBytes.end(), bytes, bytes + count);
        for (;;) {
            if (FBytes.size() < 20) return;
            int32_t total = 0;
            std::memcpy(&total, FBytes.data() + 16, 4);
            if (total < int32_t(FrameHeaderSize) || FBytes.size() < size_t(total)) return;
            onFrame(TBytes(FBytes.begin(), FBytes.begin() + total));
            FBytes.erase(FBytes.begin(), FBytes.begin() + total);
        }
    }

private:
    TBytes FBytes;
};

// Each reply the client read, with the code of the request it answers.
struct TRecordedReply {
    uint16_t RequestCode = 0;
    TBytes Frame;
};

class TRecordingSocket final : public os::TSocket {
public:
    TRecordingSocket(std::unique_ptr<os::TSocket> inner, std::vector<TRecordedReply>& replies)
        : FInner(std::move(inner)), FReplies(replies) {}
    int64_t Send(const void* buffer, int64_t count) override {
        const int64_t sent = FInner->Send(buffer, count);
        if (sent > 0)
            FOut.Add(static_cast<const uint8_t*>(buffer), size_t(sent), [this](const TBytes& frame) {
                FCodes.push_back(ReadFrameHeader(frame.data()).Code);  // plain: the session is not enciphered
            });
        return sent;
    }
    int64_t Receive(void* buffer, int64_t count) override {
        const int64_t got = FInner->Receive(buffer, count);
        if (got > 0)
            FIn.Add(static_cast<const uint8_t*>(buffer), size_t(got), [this](const TBytes& frame) {
                const uint16_t code = FCodes.empty() ? 0 : FCodes.front();
                if (!FCodes.empty() && ReadFrameHeader(frame.data()).Code != QUARRY_REMOTECALLBACK)
                    FCodes.erase(FCodes.begin());
                FReplies.push_back({code, frame});
            });
        return got;
    }
    bool WaitForData(int32_t timeoutMs) override { return FInner->WaitForData(timeoutMs); }
    void Close() override { FInner->Close(); }
    bool Connected() const override { return FInner->Connected(); }
    bool PeerClosed() override { return FInner->PeerClosed(); }
    void Shutdown() override { FInner->Shutdown(); }
    void SetSendTimeout(int32_t timeoutMs) override { FInner->SetSendTimeout(timeoutMs); }
    std::string RemoteAddress() const override { return FInner->RemoteAddress(); }

private:
    std::unique_ptr<os::TSocket> FInner;
    std::vector<TRecordedReply>& FReplies;
    TFrameSplitter FOut, FIn;
    std::vector<uint16_t> FCodes;
};

// Installed while it lives; every socket opened through it must go first.
class TRecordingSockets final : public os::TSockets {
public:
    TRecordingSockets() { FPrevious = os::SetSockets(this); }
    ~TRecordingSockets() override { os::SetSockets(FPrevious); }
    std::unique_ptr<os::TSocket> Connect(const os::TSocketAddress& address) override {
        std::unique_ptr<os::TSocket> inner = os::PosixSockets().Connect(address);
        if (!inner) return nullptr;
        return std::make_unique<TRecordingSocket>(std::move(inner), Replies);
    }
    std::vector<TRecordedReply> Replies;

private:
    os::TSockets* FPrevious = nullptr;
};

class RemoteStatementSeeds : public TRemoteSqlTest {};

TEST_F(RemoteStatementSeeds, DISABLED_WriteSeedReplies) {
    const char* out = std::getenv("QUARRY_SEED_DIR");
    if (out == nullptr) GTEST_SKIP() << "QUARRY_SEED_DIR names no folder";
    StartWithBob();
    {
        TSqlSide side(Engine(), RemoteMain(), dir.File("main"), "Main");
        ASSERT_EQ(side.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), note MEMO)"), "affected=0");
        for (const char* row : {"1, 'one', 'a note'", "2, 'two', NULL", "3, NULL, 'x'", "4, 'four', NULL"})
            ASSERT_EQ(side.Run(std::string("INSERT INTO t VALUES (") + row + ")"), "affected=1");
    }
    // The fuzz target's first byte: bit 0 a live result, bit 1 a plan.
    for (uint8_t flags = 0; flags < 4; ++flags) {
        TBytes seed{flags};
        {
            TRecordingSockets sockets;
            TDataSession* session = Engine().StartDataSession();
            session->SetIsRemote(true);
            session->Remote().SetAddress("127.0.0.1");
            session->Remote().SetPort(server->MainPort());
            session->Remote().SetTimeOut(10);
            session->Remote().SetMaxReplySize(1 << 20);
            session->Remote().SetUserName("bob");
            session->Remote().SetPassword("bob-pw");
            session->Remote().Connect();
            session->Remote().Login();
            TDataDirectory& database = session->OpenDataDirectory("Main", "", false);
            auto* statement = new TSqlQueryStatement(database);  // the database frees it
            statement->SetWantLiveResult((flags & 1) != 0);
            statement->SetMaxNumOfRows(-1);  // rows to read (the target's client reads the replies alike)
            statement->PrepareStatement("SELECT id FROM t");
            TDataCursor* result = nullptr;
            std::string plan;
            statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, (flags & 2) != 0, plan);
            if (TRemoteCursor* cursor = statement->RemoteResultCursor()) {
                const TRemoteCursorInfo& at = statement->RemoteResult().State;
                cursor->GetRecords(true, at.Bookmark, at.Bof, at.Eof, 3);
            }
            ASSERT_NE(result, nullptr);
            std::vector<uint8_t> record(size_t(std::max(result->RecordSize(), 1)), 0);
            result->SetToBegin();
            ASSERT_EQ(result->GetNextRecord(record.data()), 0);
            for (const TRecordedReply& reply : sockets.Replies)
                if (reply.RequestCode != 20 && reply.RequestCode != 40)
                    seed.insert(seed.end(), reply.Frame.begin(), reply.Frame.end());
            session->Remote().Disconnect();
            Engine().CloseDataSession(session);
        }
        std::ofstream file(std::string(out) + "/statement-" + std::to_string(flags) + ".bin", std::ios::binary);
        file.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
        ASSERT_TRUE(file.good());
    }
}

}  // namespace
}  // namespace quarry::server::testing

// Replies of a database server to a remote cursor's requests, from arbitrary
// bytes: the connect reply, then the replies (and callbacks inside them) to
// one request. Input: a byte choosing the request, then the bytes the server
// sends. Engine errors are the allowed outcome; nothing may read past a frame
// or an item, and nothing is allocated for a count or size the client did not
// ask for.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/cursor/remote/RemoteCursor.h"
#include "platform/os/Sockets.h"
#include "platform/rtl/Exceptions.h"

namespace {

using namespace quarry;

// A server that has already said everything.
class TRecordedSocket final : public os::TSocket {
public:
    TRecordedSocket(const uint8_t* data, size_t size) : FData(data, data + size) {}
    int64_t Send(const void*, int64_t count) override { return count; }
    int64_t Receive(void* buffer, int64_t count) override {
        const size_t n = std::min(size_t(count), FData.size() - FPos);
        std::memcpy(buffer, FData.data() + FPos, n);
        FPos += n;
        return int64_t(n);
    }
    bool WaitForData(int32_t) override { return FPos < FData.size(); }
    void Close() override {}
    bool Connected() const override { return true; }

private:
    std::vector<uint8_t> FData;
    size_t FPos = 0;
};

class TRecordedSockets final : public os::TSockets {
public:
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    std::unique_ptr<os::TSocket> Connect(const os::TSocketAddress&) override {
        auto socket = std::make_unique<TRecordedSocket>(Data, Size);
        Size = 0;
        return socket;
    }
};

TDataSession& Session() {
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    static TDataSession* session = [] {
        TDataSession* s = instance->Engine().StartDataSession();
        s->SetIsRemote(true);
        s->Remote().SetMaxReplySize(1 << 20);
        return s;
    }();
    return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static TRecordedSockets sockets;
    os::SetSockets(&sockets);
    TDataSession& session = Session();
    TRemoteConnection& remote = session.Remote();
    remote.Disconnect();
    sockets.Data = data + 1;
    sockets.Size = size - 1;
    TRemoteCursorCallbacks callbacks;
    TRemoteCursor cursor(remote, callbacks, 40, 6);
    cursor.SetRemoteID(1);
    const std::vector<uint8_t> record(40, 0), bookmark(6, 0);
    try {
        remote.Connect();
        switch (data[0] % 12) {
            case 0: cursor.GetRecords(true, bookmark, false, false, 5); break;
            case 1: cursor.ReadRecordBlock(1290, 4); break;
            case 2: cursor.RefreshRecordBlock(2, std::vector<uint8_t>(80), std::vector<uint8_t>(12)); break;
            case 3: cursor.Find(bookmark, false, false, record.data(), 6, 1, true, 0, true); break;
            case 4: cursor.GetBlob(2, record, 0, 100, false); break;
            case 5: cursor.OpenBlob(2, record, 1, false, false); break;
            case 6: {
                TRemoteCursorInfo info;
                cursor.SaveToStream(bookmark, false, false, 0, false, info);
                break;
            }
            case 7: cursor.CloneCurrentRecord(bookmark, false, false, {8, 20}); break;
            case 8: cursor.GetTextIndexParams(); break;
            case 9: cursor.WriteRecordBlock(false, record, bookmark, {{0}, {0}}); break;
            case 10: cursor.DeleteRecordBlock(1, record, bookmark); break;
            default: {
                double time = 0;
                cursor.ActivateFilter(bookmark, false, false, 1, time);
                break;
            }
        }
    } catch (const rtl::Exception&) {
        // engine errors and silent aborts are the expected outcomes
    }
    remote.Disconnect();
    os::SetSockets(nullptr);
    return 0;
}

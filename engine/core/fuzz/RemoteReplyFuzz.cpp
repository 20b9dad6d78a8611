// Replies of a database server from arbitrary bytes, as a remote session reads
// them: the connect reply, then the reply to one administration call. Input:
// a flags byte (bit 0 an enciphered session, bits 1-3 the call), then the
// bytes the server sends. Engine errors are the allowed outcome; nothing may
// read past a frame or allocate beyond the reply limit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/core/remote/RemoteConnection.h"
#include "platform/os/Sockets.h"
#include "platform/rtl/Exceptions.h"

namespace {

using namespace quarry;

// A server that has already said everything: reads come from the input,
// sends go nowhere, and the end of the input is a server that says no more.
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
        Size = 0;  // a reconnect finds a server with nothing to say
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
    remote.SetIsEncrypted((data[0] & 1) != 0);
    sockets.Data = data + 1;
    sockets.Size = size - 1;
    try {
        remote.Connect();
        TRemoteAdministration admin(session);
        TNameList names;
        switch ((data[0] >> 1) & 7) {
            case 0: admin.GetRemoteUserNames(names); break;
            case 1: {
                TRemoteEvent event;
                admin.GetRemoteEvent("e", event);
                break;
            }
            case 2: {
                TRemoteSessionInfo info;
                admin.GetRemoteSessionInfo(1, info);
                break;
            }
            case 3: {
                TRemoteConfig config;
                admin.GetRemoteConfig(config, names, names);
                break;
            }
            case 4: admin.GetRemoteLogRecord(1); break;
            default: admin.DeleteRemoteUser("u"); break;
        }
    } catch (const rtl::Exception&) {
        // engine errors and silent aborts are the expected outcomes
    }
    remote.Disconnect();
    os::SetSockets(nullptr);
    return 0;
}

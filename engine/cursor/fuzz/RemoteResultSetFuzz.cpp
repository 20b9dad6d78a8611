// A result set a database server made, from arbitrary bytes: the connect
// reply, then one reply holding the result-set information, the table's
// structure, the result's field list and its position, read by a cursor of a
// remote database as a remote query's result is. Engine errors are the
// allowed outcome; nothing may read past a frame or an item, and nothing is
// allocated or read for a structure that does not hold together.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/cursor/cursor/DataCursor.h"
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

TDataDirectory& Folder() {
    static TDataDirectory* folder = [] {
        auto* instance = new TQuarryEngineInstance;
        instance->Engine().Initialize("quarry.lck");
        TDataSession* s = instance->Engine().StartDataSession();
        s->SetIsRemote(true);
        s->Remote().SetMaxReplySize(1 << 20);
        TDataDirectory& opened = s->OpenDataDirectory("Main", "", false, true);
        opened.SetRemote(9, false);
        return &opened;
    }();
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TRecordedSockets sockets;
    os::SetSockets(&sockets);
    TDataDirectory& folder = Folder();
    TRemoteConnection& remote = folder.DataSession().Remote();
    remote.Disconnect();
    sockets.Data = data;
    sockets.Size = size;
    TRemoteCursorCallbacks callbacks;
    try {
        remote.Connect();
        {
            TRemoteCursor raw(remote, callbacks, 0, 4);
            TRemoteRequest request(remote);
            raw.Begin(900);
            raw.Finish();
        }
        TDataCursor result(folder);
        result.UnpackResultSetInfo();
        result.OpenCursor(true);
        result.UnpackResultSetFields();
        result.UnpackResultSetCursorInfo();
        std::vector<uint8_t> record(size_t(result.RecordSize()), 0);
        result.CalculateFields(record.data());
    } catch (const rtl::Exception&) {
        // engine errors and silent aborts are the expected outcomes
    }
    remote.Disconnect();
    os::SetSockets(nullptr);
    return 0;
}

// The byte stream an unknown peer sends to the server's administration port,
// from arbitrary bytes: frames are read, checked, deciphered and dispatched by
// a real administration connection of a real server (without listeners).
// Input: a flags byte (bit 0: a valid enciphered connect goes first, so the
// rest is deciphered), then the stream. The administrator's password is
// random, so the stream stays before a login: connect, reconnect, login,
// logout and ping, and the refusals of everything else. Whatever comes, the
// connection ends, nothing reads past a frame, and no session without a user
// is left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/routines/MD5.h"
#include "engine/server/AdminThread.h"
#include "engine/server/DatabaseServer.h"
#include "platform/os/RandomBytes.h"
#include "engine/server/fuzz/RecordedClient.h"
#include "platform/os/Sockets.h"

namespace {

using namespace quarry;
using namespace quarry::server;

struct THarness {
    TQuarryEngineInstance Instance;
    std::unique_ptr<quarry::server::TDataServer> Server;

    THarness() {
        Instance.Engine().SetDefaultPassword("fuzz-default");
        Instance.Engine().Initialize("quarry.lck");
        char folder[] = "/tmp/admin-fuzz-XXXXXX";
        const std::string dir = ::mkdtemp(folder) ? folder : "/tmp";
        uint8_t secret[16] = {};
        os::RandomBytes(secret, sizeof secret);
        std::string password;
        for (uint8_t b : secret) password += char('a' + b % 26);
        TDataServerParams params;
        params.ConfigFileName = dir + "/vaultd";
        params.ConfigPassword = "file-pw";
        params.InitialAdminPassword = password;
        params.PasswordIterations = 1;
        params.LoginGuard.FreeFailures = 1u << 30;  // no pauses while fuzzing
        Server = std::make_unique<quarry::server::TDataServer>(Instance.Engine(), params);
    }

    static void Item(std::vector<uint8_t>& items, const void* data, uint32_t size) {
        const size_t at = items.size();
        items.resize(at + 4 + size);
        std::memcpy(items.data() + at, &size, 4);
        if (size) std::memcpy(items.data() + at + 4, data, size);
    }
    void Connect(std::vector<uint8_t>& out) {
        std::vector<uint8_t> items;
        const int64_t version = 43700;
        const uint8_t encrypted = 1;
        const uint32_t thread = 1;
        Item(items, &version, 8);
        Item(items, &encrypted, 1);
        Item(items, "fuzz-host1", 10);
        Item(items, &thread, 4);
        TRequestHeader header{};
        header.Signature = Instance.Engine().SignatureDigest();
        header.Code = 0;
        header.ParamSize = int32_t(items.size());
        header.TotalSize = FrameTotalSize(header.ParamSize);
        std::vector<uint8_t> frame(size_t(header.TotalSize), 0);
        WriteFrameHeader(frame.data(), header);
        std::memcpy(frame.data() + FrameHeaderSize, items.data(), items.size());
        out.insert(out.end(), frame.begin(), frame.end());
    }
};

THarness& Harness() {
    static THarness* harness = new THarness;
    return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    THarness& h = Harness();
    std::vector<uint8_t> stream;
    if (data[0] & 1) h.Connect(stream);
    stream.insert(stream.end(), data + 1, data + size);
    {
        auto connection = std::make_shared<TAdminThread>(*h.Server, std::make_unique<fuzzing::TRecordedClient>(stream));
        connection->Run();
        if (connection->SessionHandle() != 0) std::abort();  // the connection's end detached its session
    }
    // Nobody logged in, so the end of the connection freed its session.
    if (h.Server->Sessions().Count() != 0) std::abort();
    if (h.Server->WaitingLogin().load() != 0) std::abort();
    return 0;
}

// The byte stream a client sends to the server's main port, from arbitrary
// bytes: frames are read, checked, deciphered, inflated and dispatched by a
// real connection of a real server (without listeners). Input: a flags byte
// (bit 0: a valid connect and login go first, bit 1: that connect asks for
// encryption, so the rest is deciphered), then the stream. Whatever comes, the
// connection ends, nothing reads past a frame, and no session stays attached
// to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/routines/MD5.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerThread.h"
#include "engine/server/fuzz/RecordedClient.h"
#include "platform/os/Sockets.h"

namespace {

using namespace quarry;
using namespace quarry::server;

struct THarness {
    TQuarryEngineInstance Instance;
    std::unique_ptr<quarry::server::TDataServer> Server;
    void* Cipher = nullptr;
    int32_t CipherSize = 0;

    THarness() {
        Instance.Engine().SetDefaultPassword("fuzz-default");
        Instance.Engine().Initialize("quarry.lck");
        char folder[] = "/tmp/server-fuzz-XXXXXX";
        const std::string dir = ::mkdtemp(folder) ? folder : "/tmp";
        TDataServerParams params;
        params.ConfigFileName = dir + "/vaultd";
        params.ConfigPassword = "file-pw";
        params.InitialAdminPassword = "admin-pw";
        params.PasswordIterations = 1;
        params.LoginGuard.FreeFailures = 1u << 30;  // no pauses while fuzzing
        Server = std::make_unique<quarry::server::TDataServer>(Instance.Engine(), params);
        bool directoryError = false;
        Server->ServerConfiguration().AddDatabase("Main", "", dir + "/main", directoryError);
        TMD5Digest digest;
        MD5String("fuzz-default", digest);
        Instance.Engine().Hooks().CryptoInit(&digest, 16, Cipher, CipherSize);
    }

    static void Item(std::vector<uint8_t>& items, const void* data, uint32_t size) {
        const size_t at = items.size();
        items.resize(at + 4 + size);
        std::memcpy(items.data() + at, &size, 4);
        if (size) std::memcpy(items.data() + at + 4, data, size);
    }
    void Frame(std::vector<uint8_t>& out, uint16_t code, const std::vector<uint8_t>& items, bool encrypt) {
        TRequestHeader header{};
        header.Signature = Instance.Engine().SignatureDigest();
        header.Code = code;
        header.ParamSize = int32_t(items.size());
        header.TotalSize = FrameTotalSize(header.ParamSize);
        std::vector<uint8_t> frame(size_t(header.TotalSize), 0);
        WriteFrameHeader(frame.data(), header);
        if (!items.empty()) std::memcpy(frame.data() + FrameHeaderSize, items.data(), items.size());
        if (encrypt)
            Instance.Engine().Hooks().Encrypt(Cipher, frame.data() + FrameEncryptOffset,
                                              header.TotalSize - FrameEncryptOffset);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    // A connect and a login as Admin.
    void Greeting(std::vector<uint8_t>& out, bool encrypted) {
        std::vector<uint8_t> items;
        const int64_t version = 43700;
        const uint8_t flag = encrypted ? 1 : 0;
        const uint32_t thread = 1;
        Item(items, &version, 8);
        Item(items, &flag, 1);
        Item(items, "fuzz-host1", 10);
        Item(items, &thread, 4);
        Frame(out, 0, items, false);
        std::vector<uint8_t> block(16, 0);
        block[0] = 5;
        std::memcpy(block.data() + 1, "Admin", 5);
        block[6] = 8;
        std::memcpy(block.data() + 7, "admin-pw", 8);
        Instance.Engine().Hooks().Encrypt(Cipher, block.data(), 16);
        items.clear();
        const uint32_t size = 16;
        Item(items, &size, 4);
        Item(items, block.data(), 16);
        Frame(out, 20, items, encrypted);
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
    if (data[0] & 1) h.Greeting(stream, (data[0] & 2) != 0);
    stream.insert(stream.end(), data + 1, data + size);
    {
        auto connection = std::make_shared<TServerThread>(*h.Server, std::make_unique<fuzzing::TRecordedClient>(stream));
        connection->Run();
        if (connection->SessionHandle() != 0) std::abort();  // the connection's end detached its session
    }
    for (int i = h.Server->GetServerSessionCount(); i > 0; --i) {
        TServerSessionInfo info;
        if (!h.Server->GetServerSessionInfo(1, info)) break;
        if (!info.UserAddress.empty()) std::abort();  // a session left attached to an ended connection
        h.Server->RemoveServerSession(info.SessionID);
    }
    if (h.Server->WaitingLogin().load() != 0) std::abort();
    return 0;
}

// The cursor requests of a logged-in client, from arbitrary item blocks: a
// real connection of a real server (without listeners) serves a connect, a
// login and the opening of a cursor on a small table (a BLOB field, two
// indexes, a few records), then one request per record of the input: a
// request code (2 bytes), a length (2 bytes) and that many bytes of items.
// Whatever the items say, every handler answers or refuses, nothing reads
// past an item, and the connection's end leaves no session attached.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerThread.h"
#include "platform/os/Sockets.h"

namespace {

using namespace quarry;
using namespace quarry::server;

struct THarness;

// A client that has already said everything. Once the login has been read,
// the harness opens the table's database in the session, as the open request
// of the database requests would.
class TRecordedSocket final : public os::TSocket {
public:
    TRecordedSocket(std::vector<uint8_t> data, size_t greeting, THarness& harness)
        : FData(std::move(data)), FGreeting(greeting), FHarness(harness) {}
    int64_t Send(const void* data, int64_t count) override {
        if (!FOpen) return -1;
        Sent.insert(Sent.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
        return count;
    }
    // The result codes of the replies, in order.
    std::vector<uint16_t> ReplyCodes() const {
        std::vector<uint16_t> codes;
        for (size_t at = 0; at + FrameHeaderSize <= Sent.size();) {
            const TReplyHeader header = ReadFrameHeader(Sent.data() + at);
            // By value: the header is packed, and push_back takes a reference.
            const uint16_t code = header.Code;
            codes.push_back(code);
            if (header.TotalSize < int32_t(FrameHeaderSize)) break;
            at += size_t(header.TotalSize);
        }
        return codes;
    }
    std::vector<uint8_t> Sent;
    int64_t Receive(void* buffer, int64_t count) override;
    bool WaitForData(int32_t) override { return FOpen && FPos < FData.size(); }
    void Close() override { FOpen = false; }
    bool Connected() const override { return FOpen; }
    void Shutdown() override { FOpen = false; }
    std::string RemoteAddress() const override { return "10.9.8.7"; }

private:
    std::vector<uint8_t> FData;
    size_t FPos = 0, FGreeting;
    bool FOpen = true, FOpened = false;
    THarness& FHarness;
};

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    return f;
}

struct THarness {
    TQuarryEngineInstance Instance;
    std::unique_ptr<quarry::server::TDataServer> Server;
    std::string Folder;

    THarness() {
        Instance.Engine().SetDefaultPassword("fuzz-default");
        Instance.Engine().Initialize("quarry.lck");
        char folder[] = "/tmp/cursor-fuzz-XXXXXX";
        const std::string dir = ::mkdtemp(folder) ? folder : "/tmp";
        Folder = dir + "/main";
        TDataServerParams params;
        params.ConfigFileName = dir + "/vaultd";
        params.ConfigPassword = "file-pw";
        params.InitialAdminPassword = "admin-pw";
        params.PasswordIterations = 1;
        params.LoginGuard.FreeFailures = 1u << 30;
        Server = std::make_unique<quarry::server::TDataServer>(Instance.Engine(), params);
        bool directoryError = false;
        Server->ServerConfiguration().AddDatabase("Main", "", Folder, directoryError);
        MakeTable();
    }

    // The table "t": ID (auto-increment, primary), Name (string, indexed), Note (memo).
    void MakeTable() {
        TDataSession* session = Instance.Engine().StartDataSession();
        TDataDirectory& folder = session->OpenDataDirectory("Main", Folder, false);
        {
            TDataCursor cursor(folder);
            cursor.SetTableName("t");
            cursor.SetExclusive(true);
            std::array<TIndexDefinition, 32> indexes{};
            for (auto& d : indexes) d = EmptyIndexDefinition();
            indexes[0].IndexName.Set("");
            indexes[0].KeyUnique = 1;
            indexes[0].KeyFieldCount = 1;
            indexes[0].KeyFields[0] = 1;
            indexes[1].IndexName.Set("ByName");
            indexes[1].KeyFieldCount = 1;
            indexes[1].KeyFields[0] = 2;
            TCreateTableParams params;
            params.LeaveOpen = true;
            cursor.CreateTable(params, {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Name", ftString, 20),
                                        Field(3, "Note", ftBlob, 0, fstMemo)},
                               1, indexes);
            std::vector<uint8_t> record(size_t(cursor.RecordSize()));
            for (const char* name : {"alpha", "beta", "gamma"}) {
                cursor.InitRecord(record.data());
                cursor.PutField(2, record.data(), reinterpret_cast<const uint8_t*>(name));
                cursor.AppendRecord(record.data(), {.SetRecordHash = true});
            }
        }
        Instance.Engine().CloseDataSession(session);
    }

    // Main opened in the only session, with every right.
    void OpenMain() {
        for (const auto& session : Server->Sessions().Snapshot())
            if (auto* s = dynamic_cast<TServerSession*>(session.get())) {
                TDataDirectory& main = s->DataSession().OpenDataDirectory("Main", Folder, false, false, true);
                main.SetServerRights(AllDatabaseRights);
            }
    }

    static void Item(std::vector<uint8_t>& items, const void* data, uint32_t size) {
        const size_t at = items.size();
        items.resize(at + 4 + size);
        std::memcpy(items.data() + at, &size, 4);
        if (size) std::memcpy(items.data() + at + 4, data, size);
    }
    void Frame(std::vector<uint8_t>& out, uint16_t code, const std::vector<uint8_t>& items) {
        TRequestHeader header{};
        header.Signature = Instance.Engine().SignatureDigest();
        header.Code = code;
        header.ParamSize = int32_t(items.size());
        header.TotalSize = FrameTotalSize(header.ParamSize);
        std::vector<uint8_t> frame(size_t(header.TotalSize), 0);
        WriteFrameHeader(frame.data(), header);
        if (!items.empty()) std::memcpy(frame.data() + FrameHeaderSize, items.data(), items.size());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    // A connect and a login as Admin, plain.
    void Greeting(std::vector<uint8_t>& out) {
        std::vector<uint8_t> items;
        const int64_t version = 43700;
        const uint8_t flag = 0;
        const uint32_t thread = 1;
        Item(items, &version, 8);
        Item(items, &flag, 1);
        Item(items, "fuzz-host1", 10);
        Item(items, &thread, 4);
        Frame(out, 0, items);
        void* cipher = nullptr;
        int32_t cipherSize = 0;
        TMD5Digest digest;
        MD5String("fuzz-default", digest);
        Instance.Engine().Hooks().CryptoInit(&digest, 16, cipher, cipherSize);
        std::vector<uint8_t> block(16, 0);
        block[0] = 5;
        std::memcpy(block.data() + 1, "Admin", 5);
        block[6] = 8;
        std::memcpy(block.data() + 7, "admin-pw", 8);
        Instance.Engine().Hooks().Encrypt(cipher, block.data(), 16);
        std::free(cipher);
        items.clear();
        const uint32_t size = 16;
        Item(items, &size, 4);
        Item(items, block.data(), 16);
        Frame(out, 20, items);
    }
    // Cursor 1 on database 1, opened on "t".
    void OpenCursor(std::vector<uint8_t>& out) {
        std::vector<uint8_t> items;
        const int32_t database = 1, cursor = 1;
        const uint8_t no = 0;
        Item(items, &database, 4);
        Frame(out, 140, items);
        items.clear();
        Item(items, &cursor, 4);
        Item(items, "t", 1);
        Item(items, &no, 1);
        Item(items, &no, 1);
        Frame(out, 150, items);
    }
};

int64_t TRecordedSocket::Receive(void* buffer, int64_t count) {
    if (!FOpen) return 0;
    if (!FOpened && FPos >= FGreeting) {
        FOpened = true;
        FHarness.OpenMain();
    }
    // Never past the greeting in one read, so the database is open before the cursor requests.
    const size_t end = FPos < FGreeting ? FGreeting : FData.size();
    const size_t n = std::min(size_t(count), end - FPos);
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return int64_t(n);
}

THarness& Harness() {
    static THarness* harness = new THarness;
    return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    THarness& h = Harness();
    std::vector<uint8_t> stream;
    h.Greeting(stream);
    const size_t greeting = stream.size();
    h.OpenCursor(stream);
    for (size_t at = 0; at + 4 <= size;) {
        uint16_t code = 0, length = 0;
        std::memcpy(&code, data + at, 2);
        std::memcpy(&length, data + at + 2, 2);
        at += 4;
        const size_t n = std::min<size_t>(length, size - at);
        h.Frame(stream, code, std::vector<uint8_t>(data + at, data + at + n));
        at += n;
    }
    {
        auto socket = std::make_unique<TRecordedSocket>(stream, greeting, h);
        TRecordedSocket& recorded = *socket;
        auto connection = std::make_shared<TServerThread>(*h.Server, std::move(socket));
        connection->Run();
        if (connection->SessionHandle() != 0) std::abort();
        // The connect, the login, the cursor and its opening went through (while the table is there).
        const std::vector<uint16_t> codes = recorded.ReplyCodes();
        if (codes.size() < 3 || codes[0] != 0 || codes[1] != 0 || codes[2] != 0) std::abort();
    }
    for (int i = h.Server->GetServerSessionCount(); i > 0; --i) {
        TServerSessionInfo info;
        if (!h.Server->GetServerSessionInfo(1, info)) break;
        h.Server->RemoveServerSession(info.SessionID);
    }
    return 0;
}

/*
 * Tests derive from a gtest fixture that prepares one engine and the server parameters in its
 * constructor; nothing listens until Start runs, and clients need the port it yields. Server and
 * remote sessions share that engine, while the server's log lines are gathered under a lock for
 * the test to search. The raw client packs length-prefixed items into a frame, compresses and
 * enciphers it on request, and undoes both on the reply. A successful Connect decides whether its
 * later frames are enciphered in both directions.
 */
#pragma once
// A database server on an ephemeral loopback port for the tests, the
// project's own remote client pointed at it, and a raw client that writes
// frames byte by byte (for refusals and hostile frames).
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/server/DatabaseServer.h"
#include "platform/os/Sockets.h"
#include "platform/os/SystemInfo.h"
#include "tests/support/TestSupport.h"

namespace quarry::server::testing {

using TBytes = std::vector<uint8_t>;

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so 5 open
// descriptors give 8. Compare two calls rather than trusting one value; 0 means the directory
// could not be opened.
inline size_t OpenDescriptorCount() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// As "." and ".." are counted too, a process with a single thread gives 3; only differences
// between calls are meaningful.
inline size_t ThreadCount() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// Waits until the condition holds, at most timeLimitMs; its last answer.
inline bool WaitFor(const std::function<bool()>& condition, int timeLimitMs = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    while (!condition()) {
        // The condition gets one more try after the deadline, so a change made during the last
        // sleep still counts.
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Returns 0 when the call throws nothing. Exceptions of other types pass through to the test.
inline uint16_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

class TServerTest : public ::testing::Test {
protected:
    TServerTest() {
        // Keep this text equal to the default encryptionPassword of TRawClient, which derives its
        // cipher key from it.
        instance.Engine().SetDefaultPassword("installation-default");
        instance.Engine().Initialize("quarry.lck");
        params.MainAddress = "127.0.0.1";
        // Port 0 lets the system pick a free port, so the real number must be read from MainPort()
        // after the start.
        params.MainPort = 0;
        params.AdminAddress = "127.0.0.1";
        params.AdminPort = 0;
        params.ConfigFileName = dir.File("vaultd");
        params.ConfigPassword = "file-pw";
        params.InitialAdminPassword = "admin-pw";
        params.PasswordIterations = 10;
    }
    ~TServerTest() override {
        // Sessions close while the server still exists. The server is then reset by hand because
        // its log sink uses log and logLock, which are declared after it and would otherwise be
        // destroyed first.
        for (TDataSession* s : clients) Engine().CloseDataSession(s);
        server.reset();
    }

    TDataEngine& Engine() { return instance.Engine(); }

    // The server with alice (password "alice-pw", drRead and drInsert on Main).
    void Start(const std::function<void(TConfigServerSettings&)>& adjust = {}) {
        server = std::make_unique<TDataServer>(Engine(), params);
        // The sink is set before anything is configured or started, and it appends under logLock
        // because LogTexts reads the same vector.
        server->Log().SetSink([this](const TDataLogRecord& r) {
            std::lock_guard<std::mutex> hold(logLock);
            log.push_back(r);
        });
        TConfiguration& c = server->ServerConfiguration();
        c.AddUser("alice", "alice-pw", "", false, 2);
        bool directoryError = false;
        c.AddDatabase("Main", "", dir.File("main"), directoryError);
        c.AddDatabaseUser("Main", "alice", 0x3);
        TConfigServerSettings settings;
        c.GetServer(settings);
        settings.Timeout = 10;
        // The hook runs after the default timeout is set, so it can override it, and before
        // ModifyServer, so its changes are in place when the server starts.
        if (adjust) adjust(settings);
        c.ModifyServer(settings);
        server->StartMainServer();
        // A failed ASSERT leaves only this function; the calling test goes on unless it checks
        // HasFatalFailure.
        ASSERT_NE(server->MainPort(), 0u);
    }

    // A remote session of this process's engine, aimed at the server.
    TDataSession& Client(const std::string& user = "alice", const std::string& password = "alice-pw") {
        TDataSession* s = Engine().StartDataSession();
        // The session is recorded before it is set up, so the destructor closes it even if a later
        // step throws. Start must have run, since the port is taken from the server.
        clients.push_back(s);
        s->SetIsRemote(true);
        s->Remote().SetAddress("127.0.0.1");
        s->Remote().SetPort(server->MainPort());
        s->Remote().SetTimeOut(10);
        s->Remote().SetUserName(user);
        s->Remote().SetPassword(password);
        return *s;
    }

    // Returns a copy, so the caller can walk the texts without holding the lock while the sink
    // goes on appending.
    std::vector<std::string> LogTexts() {
        std::lock_guard<std::mutex> hold(logLock);
        std::vector<std::string> texts;
        for (const TDataLogRecord& r : log) texts.push_back(r.Text.Get());
        return texts;
    }
    // Matches the whole text, not a part of it. Don't call it while holding logLock: LogTexts
    // takes that mutex, which is not recursive.
    bool Logged(const std::string& text) {
        for (const std::string& t : LogTexts())
            if (t == text) return true;
        return false;
    }

    // Declared first and so destroyed last, after the engine and server whose files lie in it.
    testsupport::TempDir dir;
    TQuarryEngineInstance instance;
    TDataServerParams params;
    std::unique_ptr<TDataServer> server;
    std::vector<TDataSession*> clients;
    std::mutex logLock;
    std::vector<TDataLogRecord> log;
};

// A client that speaks frames directly: requests built here, replies read
// and unpacked without the project's client.
class TRawClient {
public:
    TRawClient(TDataEngine& engine, uint32_t port, const std::string& encryptionPassword = "installation-default")
        : FEngine(engine) {
        os::TSocketAddress address;
        address.Address = "127.0.0.1";
        address.Port = port;
        FSocket = os::Sockets().Connect(address);
        TMD5Digest digest;
        MD5String(encryptionPassword, digest);
        engine.Hooks().CryptoInit(&digest, int32_t(sizeof digest), FCipher, FCipherSize);
    }
    // Over a socket of the test's own (one end of a socket pair).
    TRawClient(TDataEngine& engine, std::unique_ptr<os::TSocket> socket,
               const std::string& encryptionPassword = "installation-default")
        : FEngine(engine), FSocket(std::move(socket)) {
        TMD5Digest digest;
        MD5String(encryptionPassword, digest);
        engine.Hooks().CryptoInit(&digest, int32_t(sizeof digest), FCipher, FCipherSize);
    }
    // The socket object stays, so Connected() still returns true after this.
    void Drop() { FSocket->Close(); }
    ~TRawClient() {
        if (FCipher) std::free(FCipher);
    }
    bool Connected() const { return FSocket != nullptr; }

    // Items of a request.
    static void Item(TBytes& items, const void* data, uint32_t size) {
        // Each item is a 4-byte length in host byte order followed by its bytes: 5 bytes of data
        // add 9. An empty item is just the length, and data may then be null.
        const size_t at = items.size();
        items.resize(at + 4 + size);
        std::memcpy(items.data() + at, &size, 4);
        if (size) std::memcpy(items.data() + at + 4, data, size);
    }
    // The type fixes the size on the wire, so name it explicitly: Value<uint8_t>(items, 1) adds 5
    // bytes, while a deduced int would add 8.
    template <typename T>
    static void Value(TBytes& items, T value) { Item(items, &value, sizeof value); }
    static void Text(TBytes& items, const std::string& text) { Item(items, text.data(), uint32_t(text.size())); }

    TBytes Frame(uint16_t code, const TBytes& items, uint8_t level = 0) {
        TBytes body = items;
        if (level) {
            body.clear();
            FEngine.Hooks().Compress(items.data(), int32_t(items.size()), level, body);
        }
        TRequestHeader header{};
        header.Signature = FEngine.SignatureDigest();
        header.Code = code;
        header.Compression = level;
        // ParamSize is the size after compression, since that is what follows the header.
        header.ParamSize = int32_t(body.size());
        header.TotalSize = FrameTotalSize(header.ParamSize);
        TBytes frame(size_t(header.TotalSize), 0);
        WriteFrameHeader(frame.data(), header);
        if (!body.empty()) std::memcpy(frame.data() + FrameHeaderSize, body.data(), body.size());
        // The bytes before FrameEncryptOffset stay in clear; Receive relies on this to read a
        // frame's total size before deciphering.
        if (Encrypted)
            FEngine.Hooks().Encrypt(FCipher, frame.data() + FrameEncryptOffset, header.TotalSize - FrameEncryptOffset);
        return frame;
    }
    // Send may take only part of the bytes: if it takes 60 of 100, the next call starts at 60 with
    // 40 left. The bytes need not form a valid frame.
    bool SendBytes(const TBytes& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const int64_t n = FSocket->Send(bytes.data() + sent, int64_t(bytes.size() - sent));
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }
    bool Send(uint16_t code, const TBytes& items, uint8_t level = 0) { return SendBytes(Frame(code, items, level)); }

    // The header's fields unpacked (the wire header is a packed struct).
    struct THeaderFields {
        uint8_t Compression = 0;
        uint16_t Code = 0;
        int32_t ParamSize = 0, TotalSize = 0;
    };
    struct TReply {
        // Set last, so a reply cut off midway leaves it false even though Raw already has its full
        // size.
        bool Arrived = false;
        THeaderFields Header{};
        TBytes Raw;    // the frame as it came
        TBytes Items;  // deciphered and inflated
    };
    // The next reply, or Arrived false when none comes within timeLimitMs or the server closed.
    TReply Receive(int timeLimitMs = 3000) {
        TReply reply;
        TBytes head(20);
        if (!ReadExactly(head.data(), 20, timeLimitMs)) return reply;
        int32_t total;
        std::memcpy(&total, head.data() + 16, 4);
        // The total size sits at offset 16 of the first 20 bytes. Items start at 27, so a smaller
        // total is rejected, as is one above 1 << 26 (67108864), before memory is reserved for it.
        if (total < 27 || total > (1 << 26)) return reply;
        reply.Raw = head;
        reply.Raw.resize(size_t(total));
        if (!ReadExactly(reply.Raw.data() + 20, total - 20, timeLimitMs)) return reply;
        // Deciphering works on a copy, so Raw keeps the bytes as received.
        TBytes frame = reply.Raw;
        if (Encrypted) FEngine.Hooks().Decrypt(FCipher, frame.data() + FrameEncryptOffset, total - FrameEncryptOffset);
        const TReplyHeader header = ReadFrameHeader(frame.data());
        reply.Header.Compression = header.Compression;
        reply.Header.Code = header.Code;
        reply.Header.ParamSize = header.ParamSize;
        reply.Header.TotalSize = header.TotalSize;
        if (CompressionLevelOf(reply.Header.Compression))
            FEngine.Hooks().Decompress(frame.data() + 27, reply.Header.ParamSize, 1 << 26, reply.Items);
        else
            reply.Items.assign(frame.begin() + 27, frame.begin() + 27 + reply.Header.ParamSize);
        reply.Arrived = true;
        return reply;
    }
    // True when the server closed the connection within timeLimitMs.
    bool Closed(int timeLimitMs = 3000) {
        uint8_t byte;
        if (!FSocket->WaitForData(timeLimitMs)) return false;
        // A closed connection also ends the wait, and Receive then yields 0 or less. If data was
        // pending instead, one byte of it is consumed and a later Receive would be out of step.
        return FSocket->Receive(&byte, 1) <= 0;
    }

    TBytes ConnectItems(int64_t version = 43700, bool encrypted = false, const std::string& process = "raw-1",
                        uint32_t thread = 7) {
        TBytes items;
        Value<int64_t>(items, version);
        Value<uint8_t>(items, encrypted ? 1 : 0);
        Text(items, process);
        Value<uint32_t>(items, thread);
        return items;
    }
    // Connect; the session ID, 0 when refused (the code in LastCode).
    uint32_t Connect(int64_t version = 43700, bool encrypted = false, const std::string& process = "raw-1",
                     uint32_t thread = 7) {
        if (!Send(0, ConnectItems(version, encrypted, process, thread))) return 0;
        const TReply reply = Receive();
        // 0xFFFF marks a missing reply. If the send itself fails, LastCode keeps its earlier
        // value.
        LastCode = reply.Arrived ? reply.Header.Code : 0xFFFF;
        // The ID needs 8 bytes, 4 of length and 4 of value.
        if (!reply.Arrived || reply.Header.Code != 0 || reply.Items.size() < 8) return 0;
        uint32_t id;
        std::memcpy(&id, reply.Items.data() + 4, 4);
        // Switched only after the reply is read, so on a fresh client the connect exchange itself
        // is in clear.
        Encrypted = encrypted;
        return id;
    }
    TBytes LoginItems(const std::string& user, const std::string& password) {
        // Two length bytes plus both texts, rounded up to a multiple of 8: alice with alice-pw
        // needs 15 and gets 16. Each length is one byte, so neither text may exceed 255 bytes.
        TBytes block((user.size() + password.size() + 2 + 7) / 8 * 8, 0);
        block[0] = uint8_t(user.size());
        std::memcpy(block.data() + 1, user.data(), user.size());
        block[1 + user.size()] = uint8_t(password.size());
        std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
        // The block is enciphered even when Encrypted is false, so the password does not depend on
        // frame encryption.
        FEngine.Hooks().Encrypt(FCipher, block.data(), int32_t(block.size()));
        TBytes items;
        Value<uint32_t>(items, uint32_t(block.size()));
        Item(items, block.data(), uint32_t(block.size()));
        return items;
    }
    uint16_t Login(const std::string& user, const std::string& password) {
        if (!Send(20, LoginItems(user, password))) return 0xFFFF;
        const TReply reply = Receive(15000);
        return reply.Arrived ? reply.Header.Code : 0xFFFF;
    }

    bool Encrypted = false;
    uint16_t LastCode = 0;

private:
    bool ReadExactly(uint8_t* into, int32_t count, int timeLimitMs) {
        int32_t done = 0;
        while (done < count) {
            // The limit restarts with each wait, so a peer sending in small pieces can take longer
            // than timeLimitMs overall.
            if (!FSocket->WaitForData(timeLimitMs)) return false;
            const int64_t n = FSocket->Receive(into + done, count - done);
            if (n <= 0) return false;
            done += int32_t(n);
        }
        return true;
    }
    TDataEngine& FEngine;
    std::unique_ptr<os::TSocket> FSocket;
    // Obtained through CryptoInit and released with std::free in the destructor.
    void* FCipher = nullptr;
    int32_t FCipherSize = 0;
};

// The first text item of a reply.
inline std::string FirstText(const TBytes& items) {
    if (items.size() < 4) return {};
    uint32_t n;
    std::memcpy(&n, items.data(), 4);
    // The subtraction cannot wrap, as shorter input has already returned. With 9 bytes, a length
    // of 5 gives the text and 6 gives an empty string, the same result as a truly empty text.
    if (n > items.size() - 4) return {};
    return std::string(reinterpret_cast<const char*>(items.data() + 4), n);
}

}  // namespace quarry::server::testing

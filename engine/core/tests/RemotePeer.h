#pragma once
// A scripted database server for the remote client's tests: each connection
// the client opens is one end of a socket pair whose other end the test holds.
// Replies are written to the peer's end before the client asks (the pair's
// buffer keeps them), then the requests the client sent are read back and
// checked byte for byte. Every read waits at most five seconds.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RemoteFrame.h"
#include "engine/core/remote/RemoteItems.h"
#include "engine/core/routines/MD5.h"
#include "platform/os/Sockets.h"

namespace quarry::remotetest {

using TBytes = std::vector<uint8_t>;

// Items built in order, as a request or reply carries them.
class TItems {
public:
    TItems& Bytes(const void* data, uint32_t size) {
        TItemWriter(FBytes, FBytes.size()).Pack(data, size);
        return *this;
    }
    TItems& Text(const std::string& text) { return Bytes(text.data(), uint32_t(text.size())); }
    template <typename T>
    TItems& Value(T value) { return Bytes(&value, sizeof value); }
    TItems& Bool(bool value) { return Value<uint8_t>(value ? 1 : 0); }
    const TBytes& Get() const { return FBytes; }

private:
    TBytes FBytes;
};

// A whole frame: header, items (compressed when compressionByte names a level),
// filler; enciphered from offset 20 when a cipher context is given.
inline TBytes MakeFrame(TDataEngine& engine, uint16_t code, const TBytes& items, uint8_t compressionByte = 0,
                        void* cipher = nullptr) {
    TBytes block = items;
    if (CompressionLevelOf(compressionByte) > 0) {
        block.clear();
        engine.Hooks().Compress(items.data(), int32_t(items.size()), CompressionLevelOf(compressionByte), block);
    }
    TFrameHeader header;
    header.Signature = engine.SignatureDigest();
    header.TotalSize = FrameTotalSize(int32_t(block.size()));
    header.Compression = compressionByte;
    header.Code = code;
    header.ParamSize = int32_t(block.size());
    TBytes frame(size_t(header.TotalSize), 0);
    WriteFrameHeader(frame.data(), header);
    std::memcpy(frame.data() + FrameHeaderSize, block.data(), block.size());
    if (cipher) engine.Hooks().Encrypt(cipher, frame.data() + 20, header.TotalSize - 20);
    return frame;
}

inline TBytes Reply(TDataEngine& engine, const TItems& items = {}, uint16_t code = 0) {
    return MakeFrame(engine, code, items.Get());
}

// The connect reply of a server of the given version.
inline TBytes ConnectReply(TDataEngine& engine, int64_t version = 43700, uint32_t remoteID = 77) {
    TItems items;
    items.Value<uint32_t>(remoteID).Value<int64_t>(version);
    if (version >= 42300) items.Value<uint32_t>(5);
    items.Text("Test Edition");
    return Reply(engine, items);
}

// An error reply: the eight context texts, then line and column.
inline TBytes ErrorReply(TDataEngine& engine, uint16_t code, const std::string& tableName = "",
                         bool lineAndColumn = true) {
    TItems items;
    items.Text("alice").Text("Ledger").Text(tableName).Text("").Text("").Text("refused").Text("").Text("");
    if (lineAndColumn) items.Value<uint32_t>(3).Value<uint32_t>(9);
    return Reply(engine, items, code);
}

class TScriptedSockets : public os::TSockets {
public:
    TScriptedSockets() { FPrevious = os::SetSockets(this); }
    ~TScriptedSockets() override { os::SetSockets(FPrevious); }

    // Bytes written to the peer's end of the next connection as soon as it opens.
    void Script(const std::vector<TBytes>& frames) { FScripts.push_back(frames); }
    // The next connect fails.
    void RefuseNext() { FRefuse = true; }

    std::unique_ptr<os::TSocket> Connect(const os::TSocketAddress& address) override {
        LastAddress = address;
        if (FRefuse) {
            FRefuse = false;
            return nullptr;
        }
        auto [client, peer] = os::MakeSocketPair();
        if (!FScripts.empty()) {
            for (const TBytes& frame : FScripts.front()) Write(*peer, frame);
            FScripts.pop_front();
        }
        Peers.push_back(std::move(peer));
        return std::move(client);
    }

    static void Write(os::TSocket& socket, const TBytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int64_t n = socket.Send(bytes.data() + done, int64_t(bytes.size() - done));
            ASSERT_GT(n, 0);
            done += size_t(n);
        }
    }

    // The next whole frame the client sent on connection i (empty when none
    // arrives within five seconds or the frame is cut).
    TBytes ReadFrame(size_t i) {
        os::TSocket& peer = *Peers.at(i);
        TBytes frame(20);
        if (!ReadExactly(peer, frame.data(), 20)) return {};
        int32_t total;
        std::memcpy(&total, frame.data() + 16, 4);
        if (total < 27 || total > 64 * 1024 * 1024) return {};
        frame.resize(size_t(total));
        if (!ReadExactly(peer, frame.data() + 20, size_t(total) - 20)) return {};
        return frame;
    }
    // Whether connection i has anything more to read within a short wait.
    bool HasMore(size_t i, int32_t waitMs = 50) { return Peers.at(i)->WaitForData(waitMs); }

    std::vector<std::unique_ptr<os::TSocket>> Peers;
    os::TSocketAddress LastAddress;

private:
    static bool ReadExactly(os::TSocket& socket, uint8_t* into, size_t count) {
        size_t done = 0;
        while (done < count) {
            if (!socket.WaitForData(5000)) return false;
            const int64_t n = socket.Receive(into + done, int64_t(count - done));
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    os::TSockets* FPrevious = nullptr;
    std::deque<std::vector<TBytes>> FScripts;
    bool FRefuse = false;
};

// The items of a received request frame (plain, uncompressed).
inline std::vector<TBytes> ItemsOf(const TBytes& frame) {
    std::vector<TBytes> items;
    if (frame.size() < 27) return items;
    const TFrameHeader header = ReadFrameHeader(frame.data());
    TItemReader reader(frame.data() + 27, size_t(header.ParamSize));
    const uint8_t* item;
    uint32_t length;
    while (reader.Next(item, length)) items.emplace_back(item, item + length);
    return items;
}

inline std::string AsText(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
template <typename T>
T AsValue(const TBytes& bytes) {
    T value{};
    EXPECT_EQ(bytes.size(), sizeof value);
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
}

// A remote session of an initialised engine, its connections scripted.
class TRemoteTest : public ::testing::Test {
protected:
    TRemoteTest() {
        instance.Engine().Initialize("quarry.lck");
        session = instance.Engine().StartDataSession();
        session->SetIsRemote(true);
        Remote().SetTimeOut(5);
    }
    TDataEngine& Engine() { return instance.Engine(); }
    TRemoteConnection& Remote() { return session->Remote(); }
    // Connects (anew) to a scripted server of the version, with the replies that follow the connect one.
    void ConnectTo(int64_t version, const std::vector<TBytes>& replies = {}) {
        std::vector<TBytes> frames{ConnectReply(Engine(), version)};
        frames.insert(frames.end(), replies.begin(), replies.end());
        sockets.Script(frames);
        Remote().Disconnect();
        Remote().Connect();
        ASSERT_FALSE(sockets.ReadFrame(sockets.Peers.size() - 1).empty());  // the connect request
    }
    uint16_t CodeOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const EQuarryEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    TQuarryEngineInstance instance;
    TScriptedSockets sockets;
    TDataSession* session = nullptr;
};

}  // namespace quarry::remotetest

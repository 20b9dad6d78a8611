#pragma once
// TRemoteConnection: the remote half of a TDataSession, the client of a
// database server. It connects a socket (platform/os Sockets.h), identifies
// itself, logs in, and turns each request into a frame (RemoteFrame.h) of
// items (RemoteItems.h), optionally compressed and encrypted, and waits for
// the reply frame, serving the server's callbacks that arrive inside it.
//
// Every caller follows one pattern (TRemoteRequest does the bracket):
//   StartRemoteRequest; CheckForConnection(true); SetRequestCode; BeginPack;
//   Pack...; EndPack; SendReceive; CheckForException; Unpack...; EndRemoteRequest.
//
// Replies: every size read off the wire is checked before anything is
// allocated for it (the frame's total size, the item block, the decompressed
// size, each item's length; at most MaxReplySize bytes). A reply that breaks
// a bound, a wrong signature, a cut frame or a stall past the time-out ends
// the connection with 11276; an item that does not fit the reply or the
// caller's destination raises 15002.
//
// Repeats after a lost connection: SendReceive reconnects once and sends the
// request again only when the request only reads (RequestOnlyReads) or when
// not one byte of it had left; a request that may change data and may have
// reached the server is never sent twice: the caller gets 11276 and the next
// request reconnects. A reply that broke a bound is never asked for again.
// A connection the server is already known to have closed (an idle one it
// dropped) is replaced by CheckForConnection before the request is sent.
//
// Threads: the session's request lock (a recursive critical section) is held
// from StartRemoteRequest to EndRemoteRequest; the ping thread takes it too,
// so frames never interleave on the one socket. Everything else is used by the
// session's thread. Ownership: the connection owns its socket, buffers,
// cipher context and ping thread; it is owned by its session.
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/remote/RemoteFrame.h"
#include "engine/core/remote/RemoteItems.h"
#include "platform/os/Sockets.h"
#include "platform/os/Sync.h"

namespace quarry {

class TDataSession;
class TDataEngine;
class TThreadTimer;
struct TErrorContext;

// The engine version this client sends: 4.37.
constexpr int64_t ClientEngineVersion = 43700;

// Server callback types that arrive in a reply with result code 11284.
enum : uint16_t {
    cbPassword = 0, cbFilter = 1, cbProgress = 2, cbStatus = 3, cbSteppedProgress = 4, cbLog = 5,
    cbDataLost = 6, cbProcedureProgress = 7, cbCachedUpdateError = 8
};

// True for requests whose repeat changes nothing and answers the same.
bool RequestOnlyReads(uint16_t requestCode);
// True also for the moves and the record-block reads that go on from the
// position: none of them changes a table.
bool RequestLeavesDataAsItIs(uint16_t requestCode);

class TRemoteConnection {
public:
    explicit TRemoteConnection(TDataSession& session);
    ~TRemoteConnection();  // stops pinging and disconnects
    TRemoteConnection(const TRemoteConnection&) = delete;
    TRemoteConnection& operator=(const TRemoteConnection&) = delete;

    TDataSession& Session() const { return FSession; }

    // Settings (defaults of the session: address 127.0.0.1, port 12005,
    // time-out 300 seconds, ping every 60 seconds when on).
    const std::string& Host() const { return FAddress.Host; }
    void SetHost(const std::string& value) { FAddress.Host = value; }
    const std::string& Address() const { return FAddress.Address; }
    void SetAddress(const std::string& value) { FAddress.Address = value; }
    uint32_t Port() const { return FAddress.Port; }
    void SetPort(uint32_t value) { FAddress.Port = value; }
    const std::string& Service() const { return FAddress.Service; }
    void SetService(const std::string& value) { FAddress.Service = value; }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& value) { FUserName = value; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& value) { FPassword = value; }
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetIsEncrypted(bool value) { if (!FConnected) FIsEncrypted = value; }
    // Empty means the engine's default password (an installation setting).
    const std::string& EncryptPassword() const { return FEncryptPassword; }
    void SetEncryptPassword(const std::string& value) { if (!FConnected) FEncryptPassword = value; }
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t value) { FCompression = value > 9 ? 9 : value; }
    uint16_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(uint16_t value) { FTimeOut = value; }
    bool Ping() const { return FPing; }
    void SetPing(bool value);
    uint16_t PingInterval() const { return FPingInterval; }
    void SetPingInterval(uint16_t value);
    bool Pinging() const { return FPinging.load(); }
    bool Tracing() const { return FTracing; }
    void SetTracing(bool value) { FTracing = value; }
    int32_t MaxReplySize() const { return FMaxReplySize; }
    void SetMaxReplySize(int32_t value) { FMaxReplySize = value; }

    // State.
    bool Connected() const { return FConnected; }
    bool LoggedIn() const { return FLoggedIn; }
    uint32_t RemoteID() const { return FRemoteID; }
    int64_t RemoteEngineVersion() const { return FRemoteEngineVersion; }
    uint32_t RemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
    // The host when set, else the address: the server's name in error texts.
    std::string GetRemoteLocation() const { return FAddress.Host.empty() ? FAddress.Address : FAddress.Host; }
    uint32_t SendBufferSize() const { return uint32_t(FSendBuffer.size()); }
    uint32_t ReceiveBufferSize() const { return uint32_t(FReceiveBuffer.size()); }

    // Connection.
    void Connect();
    void Reconnect();
    void Disconnect();
    void Login();
    void Logout();
    void HandleReconnect();
    bool CheckReconnect(bool& continueOn, bool& stopAsking);
    void CheckForConnection(bool interactive);
    void SetSessionParams();
    void RemoveAllRemoteMemoryTables();
    void StartPinging();
    void StopPinging();

    // Requests.
    void StartRemoteRequest();
    void EndRemoteRequest();
    void SetRequestCode(uint16_t code) {
        FRequestHeader.Code = code;
        if (!RequestLeavesDataAsItIs(code)) ++FChangeCount;
    }
    // Requests set so far that may change what the server's tables hold
    // (anything but reads and moves): records read ahead before the last
    // such request may be out of date.
    uint64_t ChangeCount() const { return FChangeCount; }
    uint16_t GetRequestCode() const { return FRequestHeader.Code; }
    uint16_t GetResultCode() const { return FReplyHeader.Code; }
    void BeginPack();
    void Pack(const void* buffer, uint32_t bufferSize);
    void PackString(const std::string& text);
    template <typename T>
    void PackValue(T value) { Pack(&value, sizeof value); }
    void PackBool(bool value) { PackValue<uint8_t>(value ? 1 : 0); }
    // A message's items (RemoteMessages.h) into the request.
    template <typename TMessage, typename... TArgs>
    void PackMessage(const TMessage& message, TArgs... args) {
        FMessageItems.clear();  // keeps its room: no allocation per message
        TItemWriter writer(FMessageItems, 0);
        message.Encode(writer, args...);
        PackEncoded(FMessageItems);
    }
    void PackEncoded(const std::vector<uint8_t>& items);
    void EndPack();
    void Send();
    void Receive(uint16_t& callbackType);
    // Send, then receive (Receive, or the caller's receiving step that
    // serves the callbacks it knows); the repeat rule above applies.
    void SendReceive(const std::function<void()>& receive = nullptr);
    // The request without waiting for a reply (ping, logout, callback answers
    // that need none); false when the send failed (the connection is then closed).
    bool SendOnly();
    // Answers a server callback with request 780 carrying the items given;
    // the interrupted request stays in the send buffer. 11276 when it cannot be sent.
    void SendCallbackResponse(const std::vector<std::vector<uint8_t>>& items);
    void CheckForException();
    [[noreturn]] void UnpackException();

    // Requests sent without waiting for their replies. A caller that needs
    // nothing of a reply before its next step (a prepared INSERT run again
    // inside a transaction) sends the packed request with SendWithoutWaiting;
    // its reply is read later, in the order sent, and handed to unpack (only
    // a reply without an error; owner names the caller for CollectRepliesOf
    // and ForgetOwner). At most MaxRepliesOutstanding are out: the oldest is
    // read before another goes. Every request that waits for its reply
    // (SendReceive) reads the outstanding ones first. Such requests leave in
    // batches (up to MaxUnsentFrames or MaxUnsentBytes, one write each; any
    // other frame, and any wait for a reply, sends the batch first).
    // The first failure among them (an error reply, or the connection lost
    // while replies were out: their requests may or may not have been served)
    // is kept and raised
    //  - by the next request that waits for its reply, once, before that
    //    request is sent (not by the making, preparing, closing or freeing of
    //    a statement or cursor: those only read the replies);
    //  - by every commit (request 120, or RaiseDeferredFailure(true) before an
    //    SQL COMMIT), which is then not sent, until a rollback (request 130, or
    //    DropDeferredFailure before an SQL ROLLBACK) clears it: a transaction
    //    in which a request failed unseen is never committed. The requests
    //    sent after the failing one were served in that transaction.
    static constexpr size_t MaxRepliesOutstanding = 32;
    static constexpr size_t MaxUnsentFrames = 16, MaxUnsentBytes = 16384;
    void SendWithoutWaiting(const void* owner, std::function<void(TRemoteConnection&)> unpack);
    size_t RepliesOutstanding() const { return FOutstanding.size(); }
    // Reads every outstanding reply (up to the owner's last one); failures
    // are kept, not raised.
    void CollectReplies();
    void CollectRepliesOf(const void* owner);
    // The owner goes: its outstanding replies are still read, but handed to nobody.
    void ForgetOwner(const void* owner) noexcept;
    bool HasDeferredFailure() const { return bool(FDeferredFailure); }
    void RaiseDeferredFailure(bool commit);
    void DropDeferredFailure();
    // Whether the server may have ended the transaction this side started:
    // a statement on a table's definition run inside it can commit it there
    // first. Requests then wait for their replies until the next start,
    // commit or rollback (of any database of the session), so that a failure
    // outside a transaction is raised by its own request.
    bool TransactionInDoubt() const { return FTransactionInDoubt; }
    void SetTransactionInDoubt(bool value) { FTransactionInDoubt = value; }

    // Items of the reply; 15002 when an item passes the reply's end or is
    // longer than the destination (capacity bytes; a shorter item leaves the
    // rest zero).
    uint32_t Unpack(void* buffer, uint32_t capacity);
    std::string UnpackString();
    uint32_t SkipUnpack();
    template <typename T>
    T UnpackValue() {
        T value{};
        Unpack(&value, sizeof value);
        return value;
    }
    bool UnpackBool() { return UnpackValue<uint8_t>() != 0; }
    // A message of the reply (RemoteMessages.h); 15002 when its items do not fit.
    template <typename TMessage, typename... TArgs>
    void UnpackMessage(TMessage& message, TArgs... args) {
        if (!message.Decode(FReader, args...)) RaiseItemDoesNotFit();
    }
    int32_t RemainingReplySize() const { return int32_t(FReader.Remaining()); }
    // The length of the reply's next item; -1 at its end.
    int64_t NextReplyItemLength() const {
        uint32_t length = 0;
        return FReader.PeekLength(length) ? int64_t(length) : -1;
    }

    const TRequestHeader& LastRequestHeader() const { return FLastRequestHeader; }
    const TReplyHeader& ReplyHeader() const { return FReplyHeader; }
    // The whole reply after unpacking (header and decompressed items).
    const uint8_t* ReceiveBuffer() const { return FReceiveBuffer.data(); }
    const uint8_t* SendBuffer() const { return FSendBuffer.data(); }

    // Engine error with the remote location as the server's name.
    [[noreturn]] void RaiseRemoteError(uint16_t code);
    [[noreturn]] void RaiseItemDoesNotFit();  // 15002

private:
    enum class TReceiveOutcome { Complete, TimedOut, Lost };
    TDataEngine& Engine() const;
    void OpenSocket(bool reconnecting);
    void MakeCipher();
    bool SendFrame();
    bool ReadExactly(uint8_t* into, int32_t count, int32_t& done, bool reportProgress, int32_t total,
                     uint16_t& lastPercent);
    TReceiveOutcome ReceiveFrame();
    void BeginUnpack();
    void ServeSessionCallback(uint16_t callbackType);
    // The connect (0) or reconnect (10) exchange, plain; the server's refusal
    // disconnects and is raised.
    void ExchangeHello(uint16_t code);
    void Trace(uint8_t eventType, uint32_t elapsed);
    void ShrinkBuffers();
    void CollectOneReply();
    bool SendUnsent();
    void KeepFailure(std::exception_ptr failure);
    void LoseOutstanding() noexcept;
    void PingLoop();
    void DoPing();
    uint8_t SessionCompressionForHeader() const { return FCompression; }

    TDataSession& FSession;
    os::TSocketAddress FAddress;
    std::string FUserName, FPassword;
    bool FIsEncrypted = false;
    std::string FEncryptPassword;
    uint8_t FCompression = 0;
    uint16_t FTimeOut = 300;
    bool FPing = false;
    uint16_t FPingInterval = 60;
    bool FTracing = false;
    int32_t FMaxReplySize = DefaultMaxReplySize;

    std::unique_ptr<os::TSocket> FSocket;
    bool FConnected = false;
    bool FLoggedIn = false;
    bool FInitializingConnection = false;
    bool FReconnectStopAsking = false;
    uint32_t FRemoteID = 0;
    uint32_t FConnectThreadID = 0;  // the thread that sent the connect request
    int64_t FRemoteEngineVersion = 0;
    uint32_t FRemoteEngineBuildNumber = 0;
    void* FEncryptData = nullptr;
    int32_t FEncryptDataSize = 0;

    std::vector<uint8_t> FSendBuffer;
    std::vector<uint8_t> FReceiveBuffer;
    // Bytes read past the reply in progress: [FInboxAt, FInboxEnd) belong to the next.
    // What one read takes at most: 8 KB, doubled up to 64 KB each time a read
    // fills it (a peer that sends without waiting); the rest of a larger
    // frame is read straight into its place.
    static constexpr size_t ReadAheadSize = 8192, MaxReadAheadSize = 65536;
    size_t FReadAhead = ReadAheadSize;
    std::vector<uint8_t> FInbox;
    size_t FInboxAt = 0, FInboxEnd = 0;
    bool FReadable = false;  // a wait said the socket can be read: the next read does not block
    size_t FPackPos = FrameHeaderSize;
    TRequestHeader FRequestHeader{};
    TRequestHeader FLastRequestHeader{};
    TReplyHeader FReplyHeader{};
    TItemReader FReader;
    std::vector<uint8_t> FMessageItems;  // PackMessage's scratch
    int32_t FBytesSentOfFrame = 0;
    int32_t FRequestDepth = 0;
    bool FReplyRefused = false;  // the last reply broke a bound, was not cut or late  // changed only under the request lock
    uint32_t FRequestStartTicks = 0;

    std::atomic<bool> FPinging{false};
    std::unique_ptr<TThreadTimer> FPingTimer;
    std::thread FPingThread;
    os::TEventHandle FPingEvent = nullptr;
    std::atomic<bool> FPingTerminated{false};
    uint64_t FChangeCount = 0;

    struct TOutstanding {
        const void* Owner;
        std::function<void(TRemoteConnection&)> Unpack;
    };
    std::deque<TOutstanding> FOutstanding;
    std::vector<uint8_t> FUnsent;  // whole frames sent without waiting, not yet written
    size_t FUnsentFrames = 0;
    std::exception_ptr FDeferredFailure;
    bool FDeferredFailureRaised = false;
    bool FTransactionInDoubt = false;
};

// Holds a session's request bracket: StartRemoteRequest now, EndRemoteRequest
// when it goes (also on an exception).
class TRemoteRequest {
public:
    explicit TRemoteRequest(TRemoteConnection& connection) : FConnection(connection) {
        FConnection.StartRemoteRequest();
    }
    ~TRemoteRequest() { FConnection.EndRemoteRequest(); }
    TRemoteRequest(const TRemoteRequest&) = delete;
    TRemoteRequest& operator=(const TRemoteRequest&) = delete;

private:
    TRemoteConnection& FConnection;
};

}  // namespace quarry

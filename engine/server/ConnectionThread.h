#pragma once
// TBaseThread: serves one accepted connection on a thread of its own: reads
// each request (signature, size, the rest in pieces of at most 64 KB, every
// wait bounded), unpacks it (RequestFrame.h), hands it to HandleReceive and
// sends the reply it built. TServerThread (main port) and TAdminThread
// (administration port) add the request handlers.
//
// A broken request (wrong signature, cut, oversized, items outside the frame,
// a block that does not inflate) closes this connection only. A connection
// that has not logged in is closed when the server's login time limit runs out.
//
// Threads: Run is the connection's own thread; CloseConnection and Terminate
// may come from any thread and only shut the socket down (the descriptor is
// closed by the connection's own thread when it ends). The reply and request
// state is the own thread's alone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote/RemoteItems.h"
#include "engine/server/RequestFrame.h"
#include "engine/server/ServerLog.h"
#include "platform/os/Sockets.h"

namespace quarry::server {

class TDataServer;
class TBaseSession;

class TBaseThread : public std::enable_shared_from_this<TBaseThread> {
public:
    // admin: a connection of the administration port (its own waiting room).
    TBaseThread(TDataServer& server, std::unique_ptr<os::TSocket> socket, bool admin = false);
    virtual ~TBaseThread();
    TBaseThread(const TBaseThread&) = delete;
    TBaseThread& operator=(const TBaseThread&) = delete;

    // The connection loop, from Initialize to Reset.
    void Run();
    // Shuts the socket down: the connection's reads and writes end at once.
    void CloseConnection();
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // True when the loop ended because no request came within the time-out
    // (the server closed a connection that sat idle; its client may come
    // back), false when the peer closed it or broke a frame.
    bool EndedIdle() const { return FEndedIdle.load(); }

    TDataServer& Server() const { return FDataServer; }
    uint32_t SessionHandle() const { return FSessionHandle.load(); }
    void SetSessionHandle(uint32_t value) { FSessionHandle = value; }
    const std::string& ClientAddress() const { return FClientAddress; }
    const std::string& ClientProcess() const { return FClientProcess; }
    uint32_t ClientThread() const { return FClientThread; }
    // The code of the request the connection is serving, -1 between requests
    // (readable from any thread, for entries made from a session's state).
    int32_t ServingRequest() const { return FServingRequest.load(); }
    int64_t ClientVersion() const { return FClientVersion; }
    bool ClientEncrypted() const { return FClientEncrypted; }
    uint32_t ThreadID() const { return FThreadID.load(); }
    // Set once a user logged in on this connection (or it resumed a logged-in
    // session): the login time limit and the waiting count no longer apply.
    void MarkAuthenticated();
    bool Authenticated() const { return FAuthenticated; }
    // Leaves the waiting room while the connection is served, not idle: a
    // login's password check runs under the server's login gate instead.
    void LeaveWaitingRoom();
    // Back in the room after a refused login (the connection is idle again).
    void BackToWaitingRoom();
    bool AdminPort() const { return FAdmin; }
    // Set while this connection counts against its user's connection maximum
    // (a login or reconnect took the count); only such a connection gives it back.
    bool HoldsUserConnection() const { return FHoldsUserConnection.load(); }
    void SetHoldsUserConnection(bool value) { FHoldsUserConnection = value; }

    // The log's view of this connection.
    TLogClient LogClient(const std::string& user = {}, uint32_t session = 0) const;

    // The core session's callbacks that ask the client (client data: the
    // connection): a table password (callback type 0, the retry flag back,
    // false without an answer) and a server procedure's progress (type 7, the
    // abort flag back, abort without an answer). They return what the engine
    // expects of them.
    static bool ServerPasswordCallback(void* clientData);
    static bool ServerProcedureProgressCallback(void* clientData, const std::string& status, uint16_t percentDone,
                                                bool& abort);

protected:
    virtual void Initialize();
    virtual void Reset();
    // Must leave a complete reply unless the request is a ping or it closed
    // the connection. The base answers every request with 11308.
    virtual void HandleReceive(uint16_t requestCode, bool callback);

    // The entry both ports' HandleReceive share: connect, ping, reconnect and
    // logout come first; any other request takes the connection's session,
    // locked for the request's length unless it arrived during a callback
    // wait (the lock is held then); without a session: 11308. A login goes to
    // Login; other requests of a session without a user get 11308; the rest
    // go to Serve. The steps below are the port's; the base answers 11308.
    void ServeRequest(uint16_t requestCode, bool callback);
    virtual void Connect() { SendInvalidRequest(); }
    virtual void Reconnect() { SendInvalidRequest(); }
    virtual void Logout() {}
    virtual std::shared_ptr<TBaseSession> FindSession(bool acquireLock) {
        (void)acquireLock;
        return nullptr;
    }
    virtual void Login(TBaseSession& session) {
        (void)session;
        SendInvalidRequest();
    }
    virtual void Serve(uint16_t requestCode, TBaseSession& session) {
        (void)requestCode;
        (void)session;
        SendInvalidRequest();
    }

    // Reply building.
    void BeginPack(uint16_t resultCode = 0);
    void SetResultCode(uint16_t code) { FResultCode = code; }
    void Pack(const void* data, uint32_t size);
    void PackString(const std::string& text) { Pack(text.data(), uint32_t(text.size())); }
    template <typename T>
    void PackValue(T value) { Pack(&value, sizeof value); }
    void PackBool(bool value) { PackValue<uint8_t>(value ? 1 : 0); }
    // A message's items (RemoteMessages.h) into the reply.
    template <typename TMessage, typename... TArgs>
    void PackMessage(const TMessage& message, TArgs... args) {
        TItemWriter writer(FReplyItems, FReplyItems.size());
        message.Encode(writer, args...);
    }
    void EndPack();
    // The error reply of an exception (logged unless an everyday engine error).
    void SendException(std::exception_ptr error, const std::string& user, const std::string& info = {});
    void SendInvalidRequest();
    void LogException(std::exception_ptr error, const std::string& user, const std::string& info);
    // A server callback in the middle of the request being handled: sends
    // result 11284 with the callback type and what packValues packs; with
    // unpackAnswer, waits for the client's answer (request 780) and hands its
    // items over. Requests that arrive during the wait are served only when
    // ServedDuringCallback allows them (the others get 11308), so nothing the
    // interrupted operation uses can be freed under it. The reply and request
    // in progress are put back afterwards. False when no answer came (the
    // connection is then closed or lost): the caller gives its default.
    bool ServerCallback(uint16_t type, const std::function<void()>& packValues,
                        const std::function<void(TRequestItems&)>& unpackAnswer);
    virtual bool ServedDuringCallback(uint16_t requestCode) const { return requestCode == 1; }

    // An empty reply with the code, and a log entry.
    void Refuse(uint16_t code, TLogEventType eventType, const std::string& text, const std::string& user = {},
                uint32_t session = 0);

    // The connect and reconnect requests. A connection keeps the one session
    // it has: a second hello is answered as invalid, logged with the text and
    // the connection closed after the reply (true); false when it has none.
    bool RefuseSecondHello(const std::string& text);
    // The hello's items into the client fields: version, the session to
    // resume (a reconnect's, returned; else 0), encryption, process, thread.
    uint32_t UnpackHello(bool reconnect);
    // The connect reply: the new session's ID, the server's version, its
    // build number (to clients of 4.23 on) and its edition text.
    void PackConnectReply(uint32_t sessionID);
    static constexpr uint32_t MaxClientProcessLength = 255;
    // The login request's credentials block (its size, then the block),
    // deciphered and split into user and password; the block is wiped. False
    // when the block is not of the size it names or not whole cipher blocks;
    // fits false when a length inside it passes its end (the user may be set).
    bool UnpackCredentials(std::string& user, std::string& password, bool& fits);

    TRequestItems& Items() { return *FItems; }
    // The connection's cipher state (the login block is deciphered with it).
    void* Cipher() const { return FCipher; }
    const TRequestHeader& RequestHeader() const { return FRequest.Header; }

    TDataServer& FDataServer;
    std::atomic<uint32_t> FSessionHandle{0};
    bool FInitializingConnection = false;
    bool FCloseAfterSend = false;
    std::atomic<bool> FEndedIdle{false};
    int64_t FClientVersion = 0;
    bool FClientEncrypted = false;
    uint8_t FClientCompression = 0;
    // The peer as logged and counted for login slowing (an IPv4 peer of a
    // dual-stack listener in its IPv4 form), and as the socket shows it (for
    // the address patterns, which may be written in either form).
    std::string FClientAddress, FSocketAddress, FClientProcess;
    uint32_t FClientThread = 0;

private:
    enum TReceiveResult { rrNothing = 0, rrComplete = 1, rrBroken = 2 };
    TReceiveResult Receive();
    void ProcessReceive();
    // The reply in the send buffer, after any held ones.
    bool Send();
    bool SendAll(const std::vector<uint8_t>& bytes);
    // A whole request is in what was read ahead.
    bool NextFrameWaiting() const;
    void SendHeldReplies();
    // The wait for the next bytes: the connection time-out, cut to what is
    // left of the login time limit while nobody logged in.
    int32_t WaitMs();
    bool ReadSome(uint8_t* into, int32_t count, int32_t& done, std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<os::TSocket> FSocket;
    std::atomic<bool> FTerminated{false};
    std::atomic<uint32_t> FThreadID{0};
    std::atomic<int32_t> FServingRequest{-1};
    bool FAuthenticated = false;
    std::atomic<bool> FHoldsUserConnection{false};
    bool FCountedWaiting = false;
    bool FAdmin = false;
    std::string FWaitingAddress;
    std::chrono::steady_clock::time_point FAcceptedAt;
    void* FCipher = nullptr;
    int32_t FCipherSize = 0;

    std::vector<uint8_t> FReceiveBuffer;
    // Bytes read past the frame in progress: [FInboxAt, FInboxEnd) belong to the next.
    // What one read takes at most: 8 KB, doubled up to 64 KB each time a read
    // fills it (a peer that sends without waiting); the rest of a larger
    // frame is read straight into its place.
    static constexpr size_t ReadAheadSize = 8192, MaxReadAheadSize = 65536;
    size_t FReadAhead = ReadAheadSize;
    std::vector<uint8_t> FInbox;
    size_t FInboxAt = 0, FInboxEnd = 0;
    bool FReadable = false;  // a wait said the socket can be read: the next read does not block
    int32_t FSendTimeoutSet = -1;
    // Replies built while the client's next request was already here: sent
    // with the next reply that goes, or before the next wait for a request.
    std::vector<uint8_t> FHeldReplies;  // the send limit last given to the socket, ms
    TRequest FRequest;
    std::unique_ptr<TRequestItems> FItems;
    uint16_t FResultCode = 0;
    std::vector<uint8_t> FReplyItems;
    std::vector<uint8_t> FSendBuffer;
};

}  // namespace quarry::server

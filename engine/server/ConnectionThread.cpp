/*
 * Serves one client connection: it waits for a request frame, decodes it, lets a handler build a
 * reply and sends that, until the peer leaves, a wait runs out or the thread is told to stop. Run
 * calls Initialize, then Receive and ProcessReceive in turn, then Reset; handlers build replies
 * with BeginPack, Pack and EndPack, which leave an encoded frame in FSendBuffer. Bytes read ahead
 * wait in FInbox and replies to requests sent without waiting in FHeldReplies, both in order.
 * Until MarkAuthenticated is called, the connection counts in the server's waiting room and its
 * waits end with the login time limit.
 */
#include "engine/server/ConnectionThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RemoteMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerSessions.h"
#include "platform/os/SystemInfo.h"

namespace quarry::server {

namespace {

using TClock = std::chrono::steady_clock;

// Rethrows the error to learn its type, so error must not be null. The engine's own type is tried
// first, so that its Message is preferred to what().
std::string MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EQuarryEngineError& e) {
        return e.Message;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Engine errors clients meet in ordinary work, never logged.
bool IsEverydayError(uint16_t code) { return code == 8708 || code == 8709 || code == 8710 || code == 9729; }

}  // namespace

// Counts the connection as waiting from the moment it exists. FAcceptedAt also starts the login
// time limit that WaitMs applies.
TBaseThread::TBaseThread(TDataServer& server, std::unique_ptr<os::TSocket> socket, bool admin)
    : FDataServer(server), FSocket(std::move(socket)), FAdmin(admin), FAcceptedAt(TClock::now()) {
    // Kept for the whole life of the object, so that leaving the waiting room names the same
    // address as entering did.
    FWaitingAddress = FSocket ? NormalizedAddress(FSocket->RemoteAddress()) : std::string();
    FDataServer.EnterWaitingRoom(FAdmin, FWaitingAddress);
    FCountedWaiting = true;
}

// Covers a thread whose Run never got as far as Reset. Both steps do nothing when already done:
// the flag guards the first, a null pointer the second.
TBaseThread::~TBaseThread() {
    LeaveWaitingRoom();
    if (FCipher) std::free(FCipher);
}

// May be called repeatedly: the flag makes each entry count for one leave, whether a login or the
// destructor comes first. It is cleared before the call, so a failure there cannot lead to a
// second leave.
void TBaseThread::LeaveWaitingRoom() {
    if (!FCountedWaiting) return;
    FCountedWaiting = false;
    FDataServer.LeaveWaitingRoom(FAdmin, FWaitingAddress);
}

// Does nothing for a connection that is already counted or has logged in. The flag is set only
// after the server accepted the entry, so a failed entry is not taken back later.
void TBaseThread::BackToWaitingRoom() {
    if (FCountedWaiting || FAuthenticated) return;
    FDataServer.EnterWaitingRoom(FAdmin, FWaitingAddress);
    FCountedWaiting = true;
}

// From here on WaitMs no longer applies the login limit, and BackToWaitingRoom has no effect.
void TBaseThread::MarkAuthenticated() {
    FAuthenticated = true;
    LeaveWaitingRoom();
}

// Only shuts the stream down; Close is left to the end of Run, so the socket object is not closed
// while the serving thread may still be using it.
void TBaseThread::CloseConnection() {
    if (FSocket) FSocket->Shutdown();
}

void TBaseThread::Terminate() {
    // Set before the shutdown, so that a wait ended by it finds the flag already up.
    FTerminated = true;
    CloseConnection();
}

TLogClient TBaseThread::LogClient(const std::string& user, uint32_t session) const {
    TLogClient client;
    client.Version = FClientVersion;
    client.Address = FClientAddress;
    client.Encrypted = FClientEncrypted;
    client.User = user;
    client.Request = FRequest.Header.Code;
    client.Serving = true;
    client.Thread = FThreadID.load();
    // A session of 0 means the one this connection holds.
    client.Session = session ? session : FSessionHandle.load();
    return client;
}

// Errors while receiving and while processing are logged with different texts, and both end the
// loop, because the place in the byte stream or the reply still owed is then unknown.
void TBaseThread::Run() {
    FThreadID = os::GetThreadID();
    try {
        if (!FTerminated && FSocket && FSocket->Connected()) {
            Initialize();
            while (!FTerminated && FSocket->Connected()) {
                TReceiveResult result;
                try {
                    result = Receive();
                } catch (...) {
                    FDataServer.Write(lcError, leNone,
                                      "Internal error receiving request [" + MessageOf(std::current_exception()) + "]",
                                      LogClient());
                    break;
                }
                if (result != rrComplete) {
                    // True only when nothing arrived while the connection was still up, which
                    // tells an idle client from one that left or a thread that was stopped. It
                    // must be worked out before CloseConnection.
                    FEndedIdle = result == rrNothing && !FTerminated && FSocket->Connected();
                    break;
                }
                try {
                    ProcessReceive();
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    // Skips everyday errors, while the line after it is written for every error
                    // that gets this far.
                    LogException(error, {}, {});
                    FDataServer.Write(lcError, leNone, "Internal error processing request [" + MessageOf(error) + "]",
                                      LogClient());
                    break;
                }
            }
        }
    } catch (...) {
        FDataServer.Write(lcError, leNone, "Internal error [" + MessageOf(std::current_exception()) + "]", LogClient());
    }
    // A try of its own, so that a failure during clean-up is logged and the socket is still closed
    // below.
    try {
        CloseConnection();
        Reset();
    } catch (...) {
        FDataServer.Write(lcError, leNone, "Internal error [" + MessageOf(std::current_exception()) + "]", LogClient());
    }
    if (FSocket) FSocket->Close();
}

void TBaseThread::Initialize() {
    // Keeps the first request and its reply out of the cipher; ProcessReceive clears it after that
    // exchange.
    FInitializingConnection = true;
    FEndedIdle = false;
    FSessionHandle = 0;
    FCloseAfterSend = false;
    FSocketAddress = FSocket->RemoteAddress();
    FClientAddress = NormalizedAddress(FSocketAddress);
    FClientProcess.clear();
    FClientThread = 0;
    FClientEncrypted = false;
    // Made before it is known whether the client encrypts, which only its hello tells.
    FCipher = FDataServer.NewCipher(FCipherSize);
    FClientCompression = 0;
    FReceiveBuffer.assign(FramePieceSize, 0);
    FInboxAt = FInboxEnd = 0;
    FReadAhead = ReadAheadSize;
    FReadable = false;
    // -1 means no limit was set yet, so the first SendAll sets one.
    FSendTimeoutSet = -1;
}

void TBaseThread::Reset() {
    if (FCipher) std::free(FCipher);
    // Nulled so that the destructor does not free it again.
    FCipher = nullptr;
    FReceiveBuffer.clear();
    // clear() alone keeps the capacity; the request to shrink is what can give the memory back.
    FReceiveBuffer.shrink_to_fit();
    FInbox.clear();
    FInbox.shrink_to_fit();
    FInboxAt = FInboxEnd = 0;
    FReadAhead = ReadAheadSize;
    FHeldReplies.clear();
    FHeldReplies.shrink_to_fit();
    FSendBuffer.clear();
    FSendBuffer.shrink_to_fit();
    FReplyItems.clear();
    FReplyItems.shrink_to_fit();
    FInitializingConnection = false;
    FCloseAfterSend = false;
}

void TBaseThread::HandleReceive(uint16_t, bool) { SendInvalidRequest(); }

// Sorts requests by what they need: the first four run without a session being looked up here, a
// login needs a session, all others a session with a user. callback is true for requests served
// while ServerCallback waits for an answer.
void TBaseThread::ServeRequest(uint16_t requestCode, bool callback) {
    switch (requestCode) {
        case REQUEST_CONNECTPARAMS: Connect(); return;
        // Packs nothing, so FSendBuffer stays empty and the client gets no reply.
        case REQUEST_PING: return;
        case REQUEST_RECONNECT: Reconnect(); return;
        case REQUEST_LOGOUT: Logout(); return;
        default: break;
    }
    // 10243 (the session stayed locked through every try) escapes: the loop logs it and closes.
    const std::shared_ptr<TBaseSession> session = FindSession(!callback);
    if (!session) {
        SendInvalidRequest();
        return;
    }
    // Gives the lock back on every return and on exceptions. During a callback the session is
    // neither locked nor unlocked here; that stays with the request that is waiting. Declared
    // after session, so it is destroyed while the session is still held.
    struct TUnlock {
        TBaseSession& Session;
        bool Locked;
        ~TUnlock() {
            if (Locked) Session.Unlock();
        }
    } unlock{*session, !callback};
    if (requestCode == REQUEST_LOGIN) {
        Login(*session);
        return;
    }
    // An empty user name marks a session nobody has logged in to yet.
    if (session->FUserName.empty()) {
        SendInvalidRequest();
        return;
    }
    Serve(requestCode, *session);
}

// Before a login the wait is cut to what remains of the login limit, counted from the accept, so
// further requests do not extend it. With a time-out of 300000 ms, a limit of 30000 and 28000
// gone, the result is 2000; past the limit it is 0.
int32_t TBaseThread::WaitMs() {
    int64_t wait = FDataServer.TimeoutMs();
    if (!FAuthenticated) {
        const auto limit = FAcceptedAt + std::chrono::milliseconds(FDataServer.Params().LoginTimeLimitMs);
        const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - TClock::now()).count();
        wait = std::min<int64_t>(wait, std::max<int64_t>(left, 0));
    }
    return int32_t(wait);
}

// Fills into up to position count, starting at done: count is a target, not an amount, so Receive
// can ask for 16 bytes and then for more in the same buffer. False means the peer ended, the
// deadline passed or the thread was stopped; done then shows how much came.
bool TBaseThread::ReadSome(uint8_t* into, int32_t count, int32_t& done, TClock::time_point deadline) {
    while (done < count) {
        // Bytes in the inbox came before whatever the socket still holds, so they are used up
        // first.
        if (FInboxAt < FInboxEnd) {
            const size_t taken = std::min(FInboxEnd - FInboxAt, size_t(count - done));
            std::memcpy(into + done, FInbox.data() + FInboxAt, taken);
            FInboxAt += taken;
            done += int32_t(taken);
            continue;
        }
        if (FTerminated) return false;
        if (!FReadable) {
            // Worked out anew for each wait, so many small arrivals together still have to meet
            // the one deadline.
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0 || !FSocket->WaitForData(int32_t(std::min<int64_t>(left, WaitMs())))) return false;
        }
        // One report of waiting data covers one receive; another might block.
        FReadable = false;
        // What is missing of a large frame goes straight to its place; a
        // small one is read with whatever follows it (the next frame of a
        // client that did not wait for the reply), kept for the next read.
        if (count - done >= int32_t(FReadAhead)) {
            // The inbox is empty at this point, so bypassing it cannot put bytes out of order.
            const int64_t got = FSocket->Receive(into + done, std::min<int64_t>(FramePieceSize, count - done));
            if (got <= 0) return false;
            done += int32_t(got);
            continue;
        }
        if (FInbox.size() < FReadAhead) FInbox.resize(FReadAhead);
        const int64_t got = FSocket->Receive(FInbox.data(), int64_t(FReadAhead));
        // An error or a closed peer leaves an empty inbox, not a negative end.
        FInboxEnd = got > 0 ? size_t(got) : 0;
        if (FInboxEnd == FReadAhead && FReadAhead < MaxReadAheadSize) FReadAhead *= 2;  // a busy peer
        FInboxAt = 0;
        if (got <= 0) return false;
    }
    return true;
}

// Leaves one whole frame, still encoded, in FReceiveBuffer. rrNothing means the wait ended before
// a first byte, rrBroken that a frame was begun but was cut short, late or not acceptable.
TBaseThread::TReceiveResult TBaseThread::Receive() {
    // One frame's bytes must all arrive within the connection time-out (a
    // trickle of single bytes does not hold the connection open).
    if (!NextFrameWaiting()) SendHeldReplies();
    // Held replies have been sent by now unless a whole frame is in the inbox, so the thread never
    // waits for a client that is itself waiting for them.
    if (FInboxAt >= FInboxEnd) {
        if (!FSocket->WaitForData(WaitMs())) return rrNothing;
        // Lets ReadSome do its first receive without waiting a second time.
        FReadable = true;
    }
    // Starts with the first bytes of the frame, so time spent idle before it does not count
    // against it.
    const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(WaitMs(), 1));
    uint8_t start[FrameEncryptOffset];
    int32_t done = 0;
    // The signature is checked before more is awaited, so a peer speaking another protocol is
    // dropped after 16 bytes.
    if (!ReadSome(start, 16, done, deadline)) return rrBroken;
    TMD5Digest signature;
    std::memcpy(&signature, start, 16);
    if (!FDataServer.Engine().AcceptsSignatureDigest(signature)) return rrBroken;
    if (!ReadSome(start, FrameEncryptOffset, done, deadline)) return rrBroken;
    int32_t total;
    std::memcpy(&total, start + 16, 4);
    // The lines below need total to be at least FrameEncryptOffset, because they copy that many
    // bytes into a buffer sized by it.
    if (CheckRequestTotalSize(total, FDataServer.Params().MaxRequestSize) != TRequestFault::None) return rrBroken;
    // The buffer grows with the bytes that came, a piece at a time: a size
    // alone (sent before any login) does not make the server hold that much.
    FReceiveBuffer.resize(size_t(std::min(total, FramePieceSize)));
    std::memcpy(FReceiveBuffer.data(), start, FrameEncryptOffset);
    while (done < total) {
        // Added in 64 bits, since a total near the int32_t maximum would overflow the sum.
        const int32_t upTo = int32_t(std::min<int64_t>(total, int64_t(done) + FramePieceSize));
        if (FReceiveBuffer.size() < size_t(upTo)) FReceiveBuffer.resize(size_t(upTo));
        if (!ReadSome(FReceiveBuffer.data(), upTo, done, deadline)) return rrBroken;
    }
    FReceiveBuffer.resize(size_t(total));
    return rrComplete;
}

void TBaseThread::ProcessReceive() {
    // Runs however the request ends, so one large request does not leave the thread holding its
    // memory. The send buffer may go, because its reply has by then been sent or copied to
    // FHeldReplies.
    struct TShrink {
        TBaseThread& Self;
        ~TShrink() {
            if (Self.FReceiveBuffer.size() > size_t(FramePieceSize)) {
                Self.FReceiveBuffer.resize(FramePieceSize);
                Self.FReceiveBuffer.shrink_to_fit();
            }
            if (Self.FSendBuffer.capacity() > size_t(FramePieceSize)) {
                Self.FSendBuffer.clear();
                Self.FSendBuffer.shrink_to_fit();
            }
            if (Self.FReplyItems.capacity() > size_t(FramePieceSize)) {
                Self.FReplyItems.clear();
                Self.FReplyItems.shrink_to_fit();
            }
            if (Self.FRequest.Items.capacity() > size_t(FramePieceSize)) {
                Self.FRequest.Items.clear();
                Self.FRequest.Items.shrink_to_fit();
            }
        }
    } shrink{*this};
    int32_t total;
    std::memcpy(&total, FReceiveBuffer.data() + 16, 4);
    // The request that announces encryption is itself plain, and so is its reply; the cipher
    // applies from the second request on.
    void* cipher = !FInitializingConnection && FClientEncrypted ? FCipher : nullptr;
    const TRequestFault fault =
        DecodeRequest(FDataServer.Engine(), FReceiveBuffer.data(), total, cipher, FDataServer.Params().MaxRequestSize,
                      FRequest);
    if (fault != TRequestFault::None) {
        TErrorContext context;
        context.Message = RequestFaultText(fault);
        // The error leaves this method, and Run logs it and closes: a frame that does not decode
        // gets no reply.
        FDataServer.Engine().RaiseError(QUARRY_UNCOMPRESS, context);
    }
    FClientCompression = FRequest.ClientCompression;
    FItems = std::make_unique<TRequestItems>(FDataServer.Engine(), FRequest.Items);
    FSendBuffer.clear();
    const uint16_t code = FRequest.Header.Code;
    // Sets the code back to -1 when no request is being served, also after an exception.
    struct TServing {
        std::atomic<int32_t>& Code;
        ~TServing() { Code = -1; }
    } serving{FServingRequest};
    FServingRequest = code;
    HandleReceive(code, false);
    // Request code 1 gets no reply, even if a handler filled FSendBuffer.
    if (!FTerminated && FSocket->Connected() && code != 1 && !FSendBuffer.empty()) {
        // A client that sent its next request without waiting gets the
        // replies together, in order, once no whole request is waiting.
        if (!FCloseAfterSend && NextFrameWaiting() && FHeldReplies.size() + FSendBuffer.size() <= FramePieceSize)
            FHeldReplies.insert(FHeldReplies.end(), FSendBuffer.begin(), FSendBuffer.end());
        else if (!Send() || FCloseAfterSend)
            CloseConnection();
    } else if (FCloseAfterSend) {
        // Nothing is to be sent, but the close that was asked for still has to happen.
        CloseConnection();
    }
    // Cleared only now, because EndPack looks at it while encoding the first reply.
    FInitializingConnection = false;
}

// Starts a reply and drops items packed so far. The code is only stored until EndPack, so
// SendException can still replace it in between.
void TBaseThread::BeginPack(uint16_t resultCode) {
    FResultCode = resultCode;
    FReplyItems.clear();
}

// Adds a 4-byte length and then the bytes: a 2-byte value takes 6 bytes, an empty item only its
// zero length. data may be null when size is 0.
void TBaseThread::Pack(const void* data, uint32_t size) {
    const size_t at = FReplyItems.size();
    FReplyItems.resize(at + 4 + size);
    std::memcpy(FReplyItems.data() + at, &size, 4);
    if (size) std::memcpy(FReplyItems.data() + at + 4, data, size);
}

// Encodes the reply into FSendBuffer but does not send it; ProcessReceive or ServerCallback does
// that later.
void TBaseThread::EndPack() {
    void* cipher = !FInitializingConnection && FClientEncrypted ? FCipher : nullptr;
    EncodeReply(FDataServer.Engine(), FResultCode, FReplyItems, FClientVersion, FClientCompression, cipher, FSendBuffer);
}

// Puts the current reply behind the held ones and sends them as one block, which keeps the order
// of the requests. The held ones are dropped even on failure, so none goes out twice.
bool TBaseThread::Send() {
    if (FHeldReplies.empty()) return SendAll(FSendBuffer);
    FHeldReplies.insert(FHeldReplies.end(), FSendBuffer.begin(), FSendBuffer.end());
    const bool sent = SendAll(FHeldReplies);
    FHeldReplies.clear();
    return sent;
}

// Looks at the next frame's size, at offset 16, without consuming anything. With 500 bytes in the
// inbox and a total of 600 the answer is false. The total is only compared here; Receive checks
// the frame properly when it reads it.
bool TBaseThread::NextFrameWaiting() const {
    if (FInboxEnd - FInboxAt < size_t(FrameEncryptOffset)) return false;
    int32_t total;
    std::memcpy(&total, FInbox.data() + FInboxAt + 16, 4);
    return total >= FrameEncryptOffset && size_t(total) <= FInboxEnd - FInboxAt;
}

void TBaseThread::SendHeldReplies() {
    if (FHeldReplies.empty()) return;
    const bool sent = SendAll(FHeldReplies);
    FHeldReplies.clear();
    if (!sent) CloseConnection();
}

// False can mean that part of the bytes went out, after which the peer cannot find the start of
// the next frame. An empty buffer counts as sent if nothing throws.
bool TBaseThread::SendAll(const std::vector<uint8_t>& bytes) {
    try {
        // A reply must be taken within the connection time-out (the login time
        // limit before a login): a peer that stops reading does not hold the
        // connection, nor a place among those waiting to log in, for ever.
        const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(WaitMs(), 1));
        size_t sent = 0;
        while (!FTerminated && FSocket->Connected() && sent < bytes.size()) {
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0) return false;
            // The limit is set again only when it moved by more than a
            // twentieth: replies of a busy connection cost no extra call.
            if (FSendTimeoutSet < 0 || std::llabs(left - FSendTimeoutSet) > std::max<int64_t>(50, left / 20)) {
                // With 300000 ms set and 290000 left, the gap of 10000 is below a twentieth,
                // 14500, and the old limit stays; with 280000 left the gap of 20000 is above 14000
                // and it is set anew.
                FSocket->SetSendTimeout(int32_t(left));
                FSendTimeoutSet = int32_t(left);
            }
            const int64_t n = FSocket->Send(bytes.data() + sent,
                                            std::min<int64_t>(FramePieceSize, int64_t(bytes.size() - sent)));
            if (n <= 0) return false;
            sent += size_t(n);
        }
        // The loop also ends on a stop or a lost connection, so the count decides whether
        // everything went out.
        return sent == bytes.size();
    } catch (...) {
        return false;
    }
}

// The rethrow serves only to pick out the everyday codes; any other error falls through the empty
// catch and is logged below.
void TBaseThread::LogException(std::exception_ptr error, const std::string& user, const std::string& info) {
    try {
        std::rethrow_exception(error);
    } catch (const EQuarryEngineError& e) {
        if (IsEverydayError(e.ErrorCode)) return;
    } catch (...) {
    }
    std::string text = "Engine error [" + MessageOf(error) + "]";
    if (!info.empty()) text += " Additional info [" + info + "]";
    FDataServer.Write(lcError, leNone, text, LogClient(user));
}

// Logs the error and builds the reply for it, replacing whatever the handler had packed. It does
// not send: the frame waits in FSendBuffer like any other reply.
void TBaseThread::SendException(std::exception_ptr error, const std::string& user, const std::string& info) {
    LogException(error, user, info);
    BeginPack(QUARRY_REMOTEUNKNOWN);
    TErrorReply reply;
    try {
        std::rethrow_exception(error);
    } catch (const EQuarryEngineError& e) {
        // Replaces the general code given to BeginPack, which remains for errors that are not the
        // engine's.
        FResultCode = e.ErrorCode;
        // Reduced to the bare table name, without folder and data extension: with the extension
        // ".dat", "data/orders.dat" becomes "orders".
        std::string table = e.ErrorTableName;
        if (const size_t slash = table.find_last_of('/'); slash != std::string::npos) table = table.substr(slash + 1);
        const std::string& extension = FDataServer.Engine().DataExtension();
        if (table.size() >= extension.size() &&
            table.compare(table.size() - extension.size(), extension.size(), extension) == 0)
            table.resize(table.size() - extension.size());
        reply.UserName = e.ErrorUserName;
        reply.DatabaseName = e.ErrorDatabaseName;
        reply.TableName = table;
        reply.FieldName = e.ErrorFieldName;
        reply.IndexName = e.ErrorIndexName;
        reply.Message = e.ErrorMessage;
        reply.ProcedureName = e.ErrorProcedureName;
        reply.EventName = e.ErrorEventName;
        reply.Line = e.ErrorLine;
        reply.Column = e.ErrorColumn;
    } catch (...) {
        reply.Message = MessageOf(error);
    }
    PackMessage(reply, FClientVersion);
    EndPack();
}

void TBaseThread::SendInvalidRequest() {
    BeginPack(QUARRY_REMOTEINVREQUEST);
    PackMessage(TErrorReply{}, FClientVersion);
    EndPack();
}

// Sends a question to the client in the middle of a request. With unpackAnswer set it then reads
// frames until the answer comes, serving permitted requests in between. True only when an answer
// was unpacked; without unpackAnswer the result is false even after a good send.
bool TBaseThread::ServerCallback(uint16_t type, const std::function<void()>& packValues,
                                 const std::function<void(TRequestItems&)>& unpackAnswer) {
    const bool wantAnswer = bool(unpackAnswer);
    // Save the reply and the request in progress.
    uint16_t savedCode = FResultCode;
    // Requests served during the wait use these same members, so the outer request's state is
    // moved aside and TRestore puts it back on every way out. FReceiveBuffer is not saved: it
    // holds the latest frame afterwards.
    std::vector<uint8_t> savedItems = std::move(FReplyItems);
    std::vector<uint8_t> savedSend = std::move(FSendBuffer);
    TRequest savedRequest = std::move(FRequest);
    std::unique_ptr<TRequestItems> savedReader = std::move(FItems);
    struct TRestore {
        TBaseThread& Self;
        uint16_t& Code;
        std::vector<uint8_t>& Items;
        std::vector<uint8_t>& Send;
        TRequest& Request;
        std::unique_ptr<TRequestItems>& Reader;
        ~TRestore() {
            Self.FResultCode = Code;
            Self.FReplyItems = std::move(Items);
            Self.FSendBuffer = std::move(Send);
            Self.FRequest = std::move(Request);
            Self.FItems = std::move(Reader);
        }
    } restore{*this, savedCode, savedItems, savedSend, savedRequest, savedReader};

    BeginPack(QUARRY_REMOTECALLBACK);
    PackValue<uint16_t>(type);
    if (packValues) packValues();
    EndPack();
    if (!Send()) {
        // A client that did not get the question cannot answer it. Without an answer to wait for,
        // the failure is only reported through the result.
        if (wantAnswer) CloseConnection();
        return false;
    }
    if (!wantAnswer) return false;
    for (;;) {
        if (FTerminated || !FSocket->Connected()) return false;
        if (Receive() != rrComplete) return false;
        int32_t total;
        std::memcpy(&total, FReceiveBuffer.data() + 16, 4);
        void* cipher = FClientEncrypted ? FCipher : nullptr;
        if (DecodeRequest(FDataServer.Engine(), FReceiveBuffer.data(), total, cipher,
                          FDataServer.Params().MaxRequestSize, FRequest) != TRequestFault::None) {
            CloseConnection();
            return false;
        }
        FClientCompression = FRequest.ClientCompression;
        FItems = std::make_unique<TRequestItems>(FDataServer.Engine(), FRequest.Items);
        const uint16_t code = FRequest.Header.Code;
        // Code 780 carries the answer; anything else is a request of its own, replied to before
        // the wait goes on.
        if (code == 780) {
            try {
                unpackAnswer(*FItems);
            } catch (...) {
                return false;  // an answer that does not fit: the default applies
            }
            return true;
        }
        // Still holds the callback frame on the first round; without this, a handler that packs
        // nothing would cause it to be sent again.
        FSendBuffer.clear();
        if (ServedDuringCallback(code))
            HandleReceive(code, true);
        else
            SendInvalidRequest();
        if (FTerminated || !FSocket->Connected()) return false;
        if (code != 1 && !FSendBuffer.empty() && !Send()) {
            CloseConnection();
            return false;
        }
    }
}

// Asks the client whether to try again. No thread, no connection or an unreadable answer leaves
// retry false, so the engine is not told to repeat without a client's word.
bool TBaseThread::ServerPasswordCallback(void* clientData) {
    auto* self = static_cast<TBaseThread*>(clientData);
    bool retry = false;
    if (!self) return false;
    self->ServerCallback(0, {}, [&](TRequestItems& answer) { retry = answer.Bool(); });
    return retry;
}

// abort goes both ways: on entry the engine's own wish, which is passed to the client, on return
// the client's decision. A client that cannot be asked or gives no usable answer counts as wanting
// to abort. The return value is false in every case.
bool TBaseThread::ServerProcedureProgressCallback(void* clientData, const std::string& status, uint16_t percentDone,
                                                  bool& abort) {
    auto* self = static_cast<TBaseThread*>(clientData);
    if (!self || self->Terminated()) {
        abort = true;
        return false;
    }
    const bool asked = abort;
    bool answer = true;
    if (!self->ServerCallback(
            7,
            [&] {
                self->PackString(status);
                self->PackValue<uint16_t>(percentDone);
                self->PackBool(asked);
            },
            [&](TRequestItems& items) { answer = items.Bool(); }))
        answer = true;
    abort = answer;
    return false;
}

// Builds a reply of a code without items and logs a warning. Sending it, and closing if wanted, is
// left to the caller and ProcessReceive.
void TBaseThread::Refuse(uint16_t code, TLogEventType eventType, const std::string& text, const std::string& user,
                         uint32_t session) {
    BeginPack(code);
    EndPack();
    FDataServer.Write(lcWarning, eventType, text, LogClient(user, session));
}

// A connection that already has a session may not introduce itself again. True tells the caller to
// stop: the refusal is packed, and ProcessReceive closes the connection after sending it.
bool TBaseThread::RefuseSecondHello(const std::string& text) {
    if (SessionHandle() == 0) return false;
    FDataServer.Write(lcWarning, leNone, text, LogClient());
    SendInvalidRequest();
    FCloseAfterSend = true;
    return true;
}

// Takes over what the client says of itself; the version and the encryption flag shape the replies
// that follow. Returns the session number named in the hello.
uint32_t TBaseThread::UnpackHello(bool reconnect) {
    THelloRequest hello;
    const bool read = Items().TryRead(hello, reconnect, MaxClientProcessLength);
    // What came before a bad item stands (the error reply's form follows the version).
    FClientVersion = hello.Version;
    FClientEncrypted = hello.Encrypted;
    FClientProcess = hello.Process;
    FClientThread = hello.Thread;
    if (!read) FDataServer.Engine().RaiseError(QUARRY_UNCOMPRESS);
    return hello.SessionID;
}

// False means the block is malformed and nothing was decrypted. Whether user and password fit is
// reported apart, through fits, so the caller has to look at both.
bool TBaseThread::UnpackCredentials(std::string& user, std::string& password, bool& fits) {
    TLoginRequest login;
    Items().Read(login, 8 + 2 * 256);
    std::vector<uint8_t>& block = login.Block;
    // The block must have the announced size and consist of whole 8-byte units: 16 bytes pass, 20
    // or none are refused before Decrypt sees them.
    if (block.size() != login.BlockSize || block.size() % 8 != 0 || block.empty()) return false;
    FDataServer.Engine().Hooks().Decrypt(Cipher(), block.data(), int32_t(block.size()));
    TLoginRequest::SplitBlock(block, user, password, fits);
    // Must follow SplitBlock, which reads the decrypted user and password from this same block.
    std::fill(block.begin(), block.end(), 0);
    return true;
}

// The form of the reply follows FClientVersion, so UnpackHello has to run first.
void TBaseThread::PackConnectReply(uint32_t sessionID) {
    BeginPack();
    TConnectReply reply;
    reply.SessionID = sessionID;
    reply.Version = ServerEngineVersion;
    reply.BuildNumber = 3;
    reply.Edition = "Server";
    PackMessage(reply, FClientVersion);
    EndPack();
}

}  // namespace quarry::server

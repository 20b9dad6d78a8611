// The connection, the frames and the request exchange of a remote session.
#include "engine/core/remote/RemoteConnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/engine/ThreadTimer.h"
#include "engine/core/remote/RemoteMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/core/remote/TraceRecord.h"
#include "engine/core/routines/MD5.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

namespace quarry {

namespace {

// Sizes go up to whole pieces: with a piece of P bytes, 1 and P both give P, P + 1 gives 2P, and 0
// stays 0.
size_t RoundUpToPiece(size_t size) { return (size + FramePieceSize - 1) / FramePieceSize * FramePieceSize; }

// Only ever enlarges, and fills the new bytes with zero. A resize can move the storage, so a
// pointer into the buffer has to be taken again after this call, as BeginUnpack does.
void GrowTo(std::vector<uint8_t>& buffer, size_t size) {
    if (buffer.size() < size) buffer.resize(RoundUpToPiece(size), 0);
}

const char* FaultText(TReplyFault fault) {
    switch (fault) {
        case TReplyFault::TooSmall: return "reply shorter than its header";
        case TReplyFault::NotWholeBlocks: return "reply size not a multiple of 8";
        case TReplyFault::TooLarge: return "reply larger than the client accepts";
        case TReplyFault::BadResultSize: return "reply items outside the frame";
        case TReplyFault::None: break;
    }
    return "";
}

// Clears the connect exchange's mark however the exchange ends.
struct TInitializingMark {
    // A reference to the connection's own flag, so the destructor also clears it when the exchange
    // leaves by an exception.
    bool& Flag;
    explicit TInitializingMark(bool& flag) : Flag(flag) { Flag = true; }
    ~TInitializingMark() { Flag = false; }
};

}  // namespace

// A code that is not in the request table counts as one that may change data, so SendReceive will
// not repeat it once bytes of it have been sent.
bool RequestOnlyReads(uint16_t code) {
    const TRequestInfo* request = FindRemoteRequest(code);
    return request && request->Effect == rfReads;
}

// Wider than RequestOnlyReads: it also accepts effects that are neither rfReads nor rfChanges. An
// unknown code gives false here too.
bool RequestLeavesDataAsItIs(uint16_t code) {
    const TRequestInfo* request = FindRemoteRequest(code);
    return request && request->Effect != rfChanges;
}

// Both frame buffers start at one piece, the size ShrinkBuffers takes them back to after a large
// request.
TRemoteConnection::TRemoteConnection(TDataSession& session)
    : FSession(session), FPingTimer(std::make_unique<TThreadTimer>()) {
    FAddress.Port = 12005;
    FSendBuffer.resize(FramePieceSize, 0);
    FReceiveBuffer.resize(FramePieceSize, 0);
}

// The order matters. The ping thread uses the socket and the cipher, so it is joined before either
// goes. StopPinging still reaches for the timer, so the timer is released after it. The cipher
// state is released with std::free, so the CryptoInit hook has to allocate it to match.
TRemoteConnection::~TRemoteConnection() {
    FOutstanding.clear();  // nobody is left to be told
    StopPinging();
    FPingTimer.reset();
    Disconnect();
    if (FEncryptData && FEncryptDataSize > 0) std::free(FEncryptData);
}

TDataEngine& TRemoteConnection::Engine() const { return FSession.Engine(); }

void TRemoteConnection::RaiseItemDoesNotFit() { RaiseRemoteError(QUARRY_UNCOMPRESS); }

void TRemoteConnection::RaiseRemoteError(uint16_t code) {
    TErrorContext context;
    context.RemoteName = GetRemoteLocation();
    Engine().RaiseError(code, context);
}

namespace {
// Raises the error and leaves the connection as it is; a caller that wants the socket closed calls
// Disconnect first.
[[noreturn]] void RaiseLost(TRemoteConnection& connection, TDataEngine& engine, const std::string& why) {
    TErrorContext context;
    context.RemoteName = connection.GetRemoteLocation();
    context.Message = why;
    engine.RaiseError(QUARRY_REMOTECOMMLOST, context);
}
}  // namespace

// ---- connection ------------------------------------------------------------

void TRemoteConnection::OpenSocket(bool reconnecting) {
    const uint32_t start = os::CurrentTicks();
    FSocket = os::Sockets().Connect(FAddress);
    if (!FSocket) {
        // The socket error is recorded before Disconnect runs, so that closing cannot replace the
        // reason the connect failed.
        Engine().SetPendingSocketError(os::GetSocketError());
        Disconnect();
        RaiseRemoteError(QUARRY_REMOTECONNECT);
    }
    FConnected = true;
    Trace(reconnecting ? teReconnect : teConnect, os::TicksBetween(start, os::CurrentTicks()));
}

// Derives the cipher state from the MD5 digest of the session's password, or of the engine's
// default when none is set. The old state is freed and the pointer and size reset before the hook
// runs, so if the hook throws, the destructor does not free the same block twice.
void TRemoteConnection::MakeCipher() {
    const std::string& password = FEncryptPassword.empty() ? Engine().DefaultPassword() : FEncryptPassword;
    TMD5Digest digest;
    MD5String(password, digest);
    if (FEncryptData && FEncryptDataSize > 0) std::free(FEncryptData);
    FEncryptData = nullptr;
    FEncryptDataSize = 0;
    Engine().Hooks().CryptoInit(&digest, int32_t(sizeof digest), FEncryptData, FEncryptDataSize);
}

// Introduces the client on a fresh socket. While the mark is set, EndPack and BeginUnpack leave
// the frames unenciphered in both directions. Send and Receive are called directly because
// SendReceive would answer a loss with HandleReconnect, which leads back here. A refusal by the
// server closes the socket before it is raised, so FConnected does not stay true without a
// session.
void TRemoteConnection::ExchangeHello(uint16_t code) {
    TInitializingMark mark(FInitializingConnection);
    SetRequestCode(code);
    BeginPack();
    // The server resumes a session only for the client thread that connected
    // it: a reconnect names that thread, whichever thread (the ping's, or
    // another of the program's) noticed the lost connection.
    if (code != REQUEST_RECONNECT) FConnectThreadID = os::GetThreadID();
    THelloRequest hello;
    hello.Version = ClientEngineVersion;
    hello.SessionID = FRemoteID;  // the session to resume
    hello.Encrypted = FIsEncrypted;
    hello.Process = os::GetLocalComputerName() + std::to_string(os::GetProcessID());
    hello.Thread = FConnectThreadID;
    PackMessage(hello, code == REQUEST_RECONNECT);
    EndPack();
    Send();
    uint16_t callbackType = 0;
    Receive(callbackType);
    if (const uint16_t result = GetResultCode(); result != 0) {
        Disconnect();
        RaiseRemoteError(result);
    }
}

// Opens a new server session and forgets what belonged to the last one: deferred failure,
// transaction doubt, the wish not to be asked, and session number. With FRemoteID at 0 the hello
// names no earlier session. The cipher is made here even when the session is not enciphered,
// because Login needs it for the credentials.
void TRemoteConnection::Connect() {
    if (FConnected) return;
    FDeferredFailure = nullptr;  // a new session has no transaction
    FDeferredFailureRaised = false;
    FTransactionInDoubt = false;
    FReconnectStopAsking = false;
    FRemoteID = 0;
    OpenSocket(false);
    try {
        MakeCipher();
    } catch (...) {
        Disconnect();
        RaiseRemoteError(QUARRY_REMOTECONNECT);
    }
    TRemoteRequest request(*this);
    ExchangeHello(REQUEST_CONNECTPARAMS);
    // Without a readable reply there is no session number that a later reconnect could name, so
    // the connection is given up.
    try {
        TConnectReply reply;
        UnpackMessage(reply);
        FRemoteID = reply.SessionID;
        FRemoteEngineVersion = reply.Version;
        FRemoteEngineBuildNumber = reply.BuildNumber;
    } catch (...) {
        Disconnect();
        throw;
    }
}

// Resumes the server session on a new socket. The hello is packed into the same send buffer as any
// interrupted request, so buffer, position and headers are copied first and put back whether the
// exchange succeeds or fails. SendReceive relies on this: it sends the finished frame again
// without packing it. The cipher state is kept, so a frame already enciphered stays valid.
void TRemoteConnection::Reconnect() {
    if (FConnected) return;
    OpenSocket(true);
    TRemoteRequest request(*this);
    const std::vector<uint8_t> savedBuffer = FSendBuffer;
    const size_t savedPackPos = FPackPos;
    const TRequestHeader savedHeader = FRequestHeader;
    const TRequestHeader savedLastHeader = FLastRequestHeader;
    auto restore = [&] {
        FSendBuffer = savedBuffer;
        FPackPos = savedPackPos;
        FRequestHeader = savedHeader;
        FLastRequestHeader = savedLastHeader;
    };
    try {
        ExchangeHello(REQUEST_RECONNECT);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// Can be called again on a closed connection. It leaves FRemoteID, FLoggedIn and the cipher alone,
// so Reconnect can resume the same session. It does not stop the pinging either, since the ping
// thread itself can get here and cannot join itself.
void TRemoteConnection::Disconnect() {
    LoseOutstanding();
    if (FConnected) {
        const uint32_t start = os::CurrentTicks();
        if (FSocket) FSocket->Close();
        FConnected = false;
        Trace(teDisconnect, os::TicksBetween(start, os::CurrentTicks()));
    }
    FSocket.reset();
    // Bytes read ahead belong to the closed socket; left in place, they would be taken for the
    // start of the next connection's first reply.
    FInboxAt = FInboxEnd = 0;
    FReadAhead = ReadAheadSize;
    FReadable = false;
}

// Returns false with both arguments untouched when the session has no handler; HandleReconnect
// then reconnects without asking.
bool TRemoteConnection::CheckReconnect(bool& continueOn, bool& stopAsking) {
    if (!FSession.FReconnect) return false;
    FSession.FReconnect.Callback(FSession.FReconnect.ClientData, continueOn, stopAsking);
    return true;
}

// Asks the session's handler, then reconnects or throws EAbort. If the handler answers continueOn
// false and stopAsking true, this call throws and later calls throw at the first line without
// asking, until Connect clears the flag. An answer to continue clears it at once.
void TRemoteConnection::HandleReconnect() {
    if (FReconnectStopAsking) throw rtl::EAbort();
    bool continueOn = true;
    bool stopAsking = FReconnectStopAsking;
    if (CheckReconnect(continueOn, stopAsking)) FReconnectStopAsking = stopAsking;
    if (!continueOn) throw rtl::EAbort();
    FReconnectStopAsking = false;
    Reconnect();
}

void TRemoteConnection::CheckForConnection(bool interactive) {
    // A connection the server dropped while it sat idle is replaced before
    // the next request goes into it: a change sent there would be lost, and
    // could not be sent again once it may have left.
    // Not while replies are out: the connection is in use, and a close is
    // noticed when they are read.
    if (FConnected && FSocket && FOutstanding.empty() && FInboxAt >= FInboxEnd && FSocket->PeerClosed()) Disconnect();
    if (FConnected) return;
    // The ping passes false, so the reconnect handler is not called from the ping thread.
    if (interactive)
        HandleReconnect();
    else
        Reconnect();
}

// Makes up to three attempts. Credentials already set are tried first without asking, and a
// refused pair is cleared so that the next round asks the handler. With a wrong preset password,
// attempt 0 uses it and attempts 1 and 2 ask, so the user sees at most two prompts. No handler, or
// one that declines, ends in the invalid login error.
void TRemoteConnection::Login() {
    Connect();  // nothing when connected; the credentials need the connection's cipher
    TErrorContext context;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (FUserName.empty() || FPassword.empty()) {
            std::string user = FUserName, password = FPassword;
            const bool given = FSession.FLogin &&
                               FSession.FLogin.Callback(FSession.FLogin.ClientData, user, password);
            if (!given) break;
            FUserName = user;
            FPassword = password;
        }
        // The lengths travel in one byte each: longer credentials cannot be carried.
        TLoginRequest login;
        login.Block = TLoginRequest::MakeBlock(FUserName, FPassword);
        if (login.Block.empty()) break;
        login.BlockSize = uint32_t(login.Block.size());
        // The credential block is enciphered by itself, whether or not the session's frames are.
        // BlockSize was taken before this and the block is enciphered in place, so the length
        // still fits.
        Engine().Hooks().Encrypt(FEncryptData, login.Block.data(), int32_t(login.Block.size()));
        // Declared outside the block so that the request can end before StartPinging, which may
        // have to join a ping thread that needs a request of its own.
        uint16_t result;
        {
            TRemoteRequest request(*this);
            SetRequestCode(REQUEST_LOGIN);
            BeginPack();
            PackMessage(login);
            EndPack();
            Send();
            uint16_t callbackType = 0;
            Receive(callbackType);
            result = GetResultCode();
        }
        if (result == 0) {
            FLoggedIn = true;
            StartPinging();
            return;
        }
        // Only a refused name or password is worth another attempt; every other result closes the
        // connection and is raised as it came.
        if (result != QUARRY_REMOTEINVLOGIN) {
            context.UserName = FUserName;
            context.RemoteName = GetRemoteLocation();
            Disconnect();
            Engine().RaiseError(result, context);
        }
        FUserName.clear();
        FPassword.clear();
    }
    Disconnect();
    RaiseRemoteError(QUARRY_REMOTEINVLOGIN);
}

// Pinging stops before the request begins, because the join would otherwise wait for a ping that
// is itself waiting for the session lock. The logout frame is sent without reading a reply, and
// once more after a reconnect if the first send fails. FLoggedIn is cleared in either case, so a
// second call does nothing.
void TRemoteConnection::Logout() {
    if (!FLoggedIn) return;
    StopPinging();
    try {
        TRemoteRequest request(*this);
        CheckForConnection(true);
        SetRequestCode(REQUEST_LOGOUT);
        BeginPack();
        EndPack();
        if (!SendOnly()) {
            HandleReconnect();
            SendOnly();
        }
    } catch (...) {
        // a logout that cannot reach the server ends quietly; the session is closed below
    }
    FLoggedIn = false;
    Disconnect();
    FDeferredFailure = nullptr;
    FDeferredFailureRaised = false;
}

// Sends the whole set of parameters in one request, so a change to one of them sends the others
// again. SendReceive only ensures that a reply arrived; a refusal by the server is in its result
// code, which CheckForException raises.
void TRemoteConnection::SetSessionParams() {
    TRemoteRequest request(*this);
    SetRequestCode(REQUEST_SESSIONPARAMS);
    BeginPack();
    TSessionParams params;
    params.ForceBufferFlush = FSession.ForceBufferFlush();
    params.StrictChangeDetection = FSession.StrictChangeDetection();
    params.LockRetries = FSession.LockRetries();
    params.LockWait = FSession.LockWait();
    params.LockProtocol = FSession.LockProtocol();
    params.Progress = FSession.Progress();
    PackMessage(params);
    EndPack();
    SendReceive();
    CheckForException();
}

void TRemoteConnection::RemoveAllRemoteMemoryTables() {
    // A server that reported a version below 42000 at connect is not sent this request, and the
    // caller gets no error.
    if (FRemoteEngineVersion < 42000) return;
    TRemoteRequest request(*this);
    CheckForConnection(true);
    SetRequestCode(REQUEST_DELALLMEMTABLES);
    BeginPack();
    PackString(os::GetLocalComputerName());
    EndPack();
    SendReceive();
    CheckForException();
}

// ---- requests --------------------------------------------------------------

void TRemoteConnection::StartRemoteRequest() {
    // The lock comes first because it guards the depth count and the shared frame buffers.
    FSession.SessionLock().Enter();
    ++FRequestDepth;
}

void TRemoteConnection::EndRemoteRequest() {
    // Only the outermost request shrinks the buffers. A reconnect inside SendReceive begins and
    // ends a nested request, and shrinking there could cut the frame that is waiting to be sent
    // again.
    if (--FRequestDepth == 0) ShrinkBuffers();
    FSession.SessionLock().Leave();
}

// Gives back the memory of a large request or reply. FReader points into the receive buffer, so it
// is reset when that buffer is cut; a reply's items must therefore be unpacked before the
// outermost request ends.
void TRemoteConnection::ShrinkBuffers() {
    if (FSendBuffer.size() > size_t(FramePieceSize)) {
        FSendBuffer.resize(FramePieceSize);
        FSendBuffer.shrink_to_fit();
    }
    if (FReceiveBuffer.size() > size_t(FramePieceSize)) {
        FReceiveBuffer.resize(FramePieceSize);
        FReceiveBuffer.shrink_to_fit();
        FReader = TItemReader();
    }
}

// Packing starts behind the space of the header, which EndPack fills in once the sizes are known.
void TRemoteConnection::BeginPack() {
    FPackPos = FrameHeaderSize;
    GrowTo(FSendBuffer, FrameHeaderSize);
    FRequestHeader.ParamSize = 0;
}

void TRemoteConnection::Pack(const void* buffer, uint32_t bufferSize) {
    // Each item needs 4 bytes besides its data: a 10-byte item packed first needs FrameHeaderSize
    // + 14 bytes. The buffer grows before the writer is made, since growing may move it.
    GrowTo(FSendBuffer, FPackPos + 4 + size_t(bufferSize));
    TItemWriter writer(FSendBuffer, FPackPos);
    writer.Pack(buffer, bufferSize);
    FPackPos = writer.Position();
    FRequestHeader.ParamSize = int32_t(FPackPos - FrameHeaderSize);
}

// An empty text is still packed as an item of length 0, so the items after it keep their place in
// the list.
void TRemoteConnection::PackString(const std::string& text) { Pack(text.data(), uint32_t(text.size())); }

// Appends items that already carry their encoding, so no length is added. They count towards
// ParamSize just like packed ones.
void TRemoteConnection::PackEncoded(const std::vector<uint8_t>& items) {
    GrowTo(FSendBuffer, FPackPos + items.size());
    if (!items.empty()) std::memcpy(FSendBuffer.data() + FPackPos, items.data(), items.size());
    FPackPos += items.size();
    FRequestHeader.ParamSize = int32_t(FPackPos - FrameHeaderSize);
}

// Finishes the frame in a fixed order: compress the items, pad, write the header, encipher. Call
// it once for each packed request; a repeat sends the finished bytes as they are. The compressed
// size replaces ParamSize, so the header describes what is really sent.
void TRemoteConnection::EndPack() {
    int32_t paramSize = int32_t(FPackPos - FrameHeaderSize);
    const uint8_t level = ChooseRequestLevel(FRemoteEngineVersion, FCompression, paramSize);
    if (level > 0) {
        std::vector<uint8_t> packed;
        Engine().Hooks().Compress(FSendBuffer.data() + FrameHeaderSize, paramSize, level, packed);
        paramSize = int32_t(packed.size());
        GrowTo(FSendBuffer, size_t(FrameTotalSize(paramSize)));
        std::memcpy(FSendBuffer.data() + FrameHeaderSize, packed.data(), packed.size());
    }
    const int32_t total = FrameTotalSize(paramSize);
    GrowTo(FSendBuffer, size_t(total));
    // The buffer is reused, so the padding is cleared to keep bytes of an earlier request out of
    // this frame.
    std::fill(FSendBuffer.begin() + FrameHeaderSize + paramSize, FSendBuffer.begin() + total, 0);
    FRequestHeader.Signature = Engine().SignatureDigest();
    FRequestHeader.TotalSize = total;
    FRequestHeader.Compression = CompressionByte(level, FCompression);
    FRequestHeader.ParamSize = paramSize;
    WriteFrameHeader(FSendBuffer.data(), FRequestHeader);
    FLastRequestHeader = FRequestHeader;
    // The bytes before FrameEncryptOffset, with the signature and the total size, stay readable: a
    // receiver must know the frame's length before it can decipher the rest.
    if (FIsEncrypted && !FInitializingConnection)
        Engine().Hooks().Encrypt(FEncryptData, FSendBuffer.data() + FrameEncryptOffset, total - FrameEncryptOffset);
}

// Reports failure by returning false, also when a progress handler throws, and leaves closing the
// connection to the caller. FBytesSentOfFrame is reset before the waiting batch goes, so a failure
// in the batch counts as nothing sent of this frame; SendReceive uses that count to decide on a
// repeat.
bool TRemoteConnection::SendFrame() {
    FBytesSentOfFrame = 0;
    if (!FUnsent.empty() && !SendUnsent()) return false;  // the batch goes first
    const bool report = !FPinging.load() && FSession.FSend;
    const uint32_t start = os::CurrentTicks();
    try {
        if (report) FSession.FSend.Callback(FSession.FSend.ClientData, 0, 0);
        const int32_t total = FRequestHeader.TotalSize;
        uint16_t lastPercent = 0;
        while (FConnected && FSocket && FBytesSentOfFrame < total) {
            const int64_t piece = std::min<int64_t>(FramePieceSize, total - FBytesSentOfFrame);
            const int64_t sent = FSocket->Send(FSendBuffer.data() + FBytesSentOfFrame, piece);
            if (sent <= 0) {
                Engine().SetPendingSocketError(os::GetSocketError());
                return false;
            }
            FBytesSentOfFrame += int32_t(sent);
            // Multiplied as 64 bits, since bytes times 100 would overflow 32 bits beyond about 21
            // MB. With ProgressPercent at 10, a report at 13 is followed by the next at 23 or
            // later; 100 is reported after the loop.
            const uint16_t percent = uint16_t(int64_t(FBytesSentOfFrame) * 100 / total);
            if (report && percent >= lastPercent + FSession.ProgressPercent() && FBytesSentOfFrame < total) {
                FSession.FSend.Callback(FSession.FSend.ClientData, FBytesSentOfFrame, percent);
                lastPercent = percent;
            }
        }
        if (FBytesSentOfFrame < total) return false;
        if (report) FSession.FSend.Callback(FSession.FSend.ClientData, FBytesSentOfFrame, 100);
    } catch (...) {
        return false;
    }
    // Kept for the reply's trace, whose elapsed time thus includes sending the request.
    FRequestStartTicks = start;
    Trace(teRequest, os::TicksBetween(start, os::CurrentTicks()));
    return true;
}

void TRemoteConnection::Send() {
    if (!SendFrame()) {
        Disconnect();
        RaiseLost(*this, Engine(), "the request could not be sent");
    }
}

// For logout and ping, which handle a failed send themselves: the connection is closed, but
// nothing is raised.
bool TRemoteConnection::SendOnly() {
    if (SendFrame()) return true;
    Disconnect();
    return false;
}

// Reads until done reaches count. Count is a position in the frame and not an amount: ReceiveFrame
// calls with 16, then FrameEncryptOffset, then the total, and done runs on through all three.
// Bytes kept from an earlier read are used before the socket is touched.
bool TRemoteConnection::ReadExactly(uint8_t* into, int32_t count, int32_t& done, bool reportProgress, int32_t total,
                                    uint16_t& lastPercent) {
    const int32_t waitMs = int32_t(FTimeOut) * 1000;
    while (done < count) {
        if (FInboxAt < FInboxEnd) {
            const size_t taken = std::min(FInboxEnd - FInboxAt, size_t(count - done));
            std::memcpy(into + done, FInbox.data() + FInboxAt, taken);
            FInboxAt += taken;
            done += int32_t(taken);
            continue;
        }
        if (!FSocket) return false;
        // ReceiveFrame has already waited for the first bytes and says so in FReadable, which
        // saves one wait. The time-out applies to each wait and not to the whole frame.
        if (!FReadable && !FSocket->WaitForData(waitMs)) return false;
        FReadable = false;
        int64_t got;
        // A large rest is received straight into its destination, which avoids copying it through
        // the inbox.
        if (count - done >= int32_t(FReadAhead)) {
            got = FSocket->Receive(into + done, std::min<int64_t>(FramePieceSize, count - done));
            if (got > 0) done += int32_t(got);
        } else {
            // A small rest is read with what follows it (the next reply of
            // requests sent without waiting), kept for the next frame.
            if (FInbox.size() < FReadAhead) FInbox.resize(FReadAhead);
            got = FSocket->Receive(FInbox.data(), int64_t(FReadAhead));
            FInboxEnd = got > 0 ? size_t(got) : 0;
            // A read that fills the inbox suggests more is waiting, so the next read ahead may be
            // twice as long, up to MaxReadAheadSize. Disconnect sets it back to ReadAheadSize.
            if (FInboxEnd == FReadAhead && FReadAhead < MaxReadAheadSize) FReadAhead *= 2;  // a busy peer
            FInboxAt = 0;
        }
        // Zero bytes means the peer closed the connection, which in the middle of a frame is as
        // much a loss as an error.
        if (got <= 0) {
            Engine().SetPendingSocketError(os::GetSocketError());
            return false;
        }
        if (reportProgress && total > 0) {
            const uint16_t percent = uint16_t(int64_t(done) * 100 / total);
            if (percent >= lastPercent + FSession.ProgressPercent() && done < total) {
                FSession.FReceive.Callback(FSession.FReceive.ClientData, done, percent);
                lastPercent = percent;
            }
        }
    }
    return true;
}

// Only the wait before the first byte can end as TimedOut, because waiting again is then still
// possible. Once part of a frame has been read, a stall counts as Lost.
TRemoteConnection::TReceiveOutcome TRemoteConnection::ReceiveFrame() {
    if (!FSocket) return TReceiveOutcome::Lost;
    if (FInboxAt >= FInboxEnd) {
        if (!FSocket->WaitForData(int32_t(FTimeOut) * 1000)) return TReceiveOutcome::TimedOut;
        FReadable = true;
    }
    const bool report = !FPinging.load() && FSession.FReceive;
    if (report) FSession.FReceive.Callback(FSession.FReceive.ClientData, 0, 0);
    uint8_t start[FrameEncryptOffset];
    int32_t done = 0;
    uint16_t lastPercent = 0;
    if (!ReadExactly(start, 16, done, false, 0, lastPercent)) return TReceiveOutcome::Lost;
    TMD5Digest signature;
    std::memcpy(&signature, start, 16);
    // The signature is checked before anything else is read. FReplyRefused tells SendReceive that
    // the reply was turned down, so the request is not sent again.
    if (!Engine().AcceptsSignatureDigest(signature)) return FReplyRefused = true, TReceiveOutcome::Lost;
    if (!ReadExactly(start, FrameEncryptOffset, done, false, 0, lastPercent)) return TReceiveOutcome::Lost;
    int32_t total;
    std::memcpy(&total, start + 16, 4);
    // The size is checked before the buffer grows to it, so a wrong number cannot lead to a huge
    // allocation.
    if (CheckReplyTotalSize(total, FMaxReplySize) != TReplyFault::None) return FReplyRefused = true, TReceiveOutcome::Lost;
    GrowTo(FReceiveBuffer, size_t(total));
    std::memcpy(FReceiveBuffer.data(), start, FrameEncryptOffset);
    if (!ReadExactly(FReceiveBuffer.data(), total, done, report, total, lastPercent)) return TReceiveOutcome::Lost;
    if (report) FSession.FReceive.Callback(FSession.FReceive.ClientData, done, 100);
    BeginUnpack();
    return TReceiveOutcome::Complete;
}

// Turns the received frame into a plain one in place: decipher, check the header, expand the
// items, rewrite the header. FReader then points into the receive buffer and is valid only until
// that buffer is refilled, grown or shrunk.
void TRemoteConnection::BeginUnpack() {
    uint8_t* frame = FReceiveBuffer.data();
    int32_t total;
    std::memcpy(&total, frame + 16, 4);
    if (FIsEncrypted && !FInitializingConnection)
        Engine().Hooks().Decrypt(FEncryptData, frame + FrameEncryptOffset, total - FrameEncryptOffset);
    TReplyHeader header = ReadFrameHeader(frame);
    if (const TReplyFault fault = CheckReplyHeader(header, FMaxReplySize); fault != TReplyFault::None) {
        FReplyRefused = true;
        Disconnect();
        RaiseLost(*this, Engine(), FaultText(fault));
    }
    if (CompressionLevelOf(header.Compression) > 0) {
        std::vector<uint8_t> items;
        try {
            // The limit holds the expanded items to the same maximum reply size as a reply that
            // came uncompressed.
            Engine().Hooks().Decompress(frame + FrameHeaderSize, header.ParamSize, FMaxReplySize - FrameHeaderSize,
                                        items);
        } catch (...) {
            FReplyRefused = true;
            Disconnect();
            throw;
        }
        header.ParamSize = int32_t(items.size());
        GrowTo(FReceiveBuffer, FrameHeaderSize + items.size());
        // GrowTo may have moved the buffer, so the frame pointer is taken again.
        frame = FReceiveBuffer.data();
        std::memcpy(frame + FrameHeaderSize, items.data(), items.size());
    }
    // The size now leaves out padding and compression: items that expand to 1000 bytes give
    // ParamSize 1000 and TotalSize 1000 + FrameHeaderSize. The reply trace reads this rewritten
    // header.
    header.TotalSize = header.ParamSize + FrameHeaderSize;
    WriteFrameHeader(frame, header);
    FReplyHeader = header;
    FReader = TItemReader(frame + FrameHeaderSize, size_t(header.ParamSize));
    Trace(teReply, os::TicksBetween(FRequestStartTicks, os::CurrentTicks()));
}

void TRemoteConnection::SendCallbackResponse(const std::vector<std::vector<uint8_t>>& items) {
    // The answer has a frame of its own, so the interrupted request stays in
    // the send buffer for a repeat.
    std::vector<uint8_t> savedBuffer;
    savedBuffer.swap(FSendBuffer);
    const size_t savedPackPos = FPackPos;
    const TRequestHeader savedHeader = FRequestHeader;
    FSendBuffer.assign(FramePieceSize, 0);
    bool sent = false;
    try {
        SetRequestCode(REQUEST_CALLBACKRESPONSE);
        BeginPack();
        for (const auto& item : items) Pack(item.data(), uint32_t(item.size()));
        // EndPack records each frame as the last request; the copy keeps the interrupted request
        // there instead of this answer.
        const TRequestHeader lastHeader = FLastRequestHeader;
        EndPack();
        FLastRequestHeader = lastHeader;
        sent = SendFrame();
    } catch (...) {
    }
    // Exceptions were held back above so that the interrupted request is put back on failure too,
    // before the loss is raised.
    FSendBuffer.swap(savedBuffer);
    FPackPos = savedPackPos;
    FRequestHeader = savedHeader;
    if (!sent) {
        Disconnect();
        RaiseLost(*this, Engine(), "the answer to a server callback could not be sent");
    }
}

// Receive has already taken the callback type, so the reader stands at the first argument. Status,
// percent and abort must be unpacked in this order. The answer is a single byte: 1 for a password
// found or a wish to abort, otherwise 0.
void TRemoteConnection::ServeSessionCallback(uint16_t callbackType) {
    if (callbackType == cbPassword) {
        const bool found = FSession.AskForPassword();
        SendCallbackResponse({{uint8_t(found ? 1 : 0)}});
    } else {
        const std::string status = UnpackString();
        const uint16_t percent = UnpackValue<uint16_t>();
        bool abort = UnpackBool();
        FSession.DoProcedureProgress(status, percent, abort);
        SendCallbackResponse({{uint8_t(abort ? 1 : 0)}});
    }
}

// Reads frames until one is meant for the caller. Password and progress callbacks are answered
// here and the wait goes on; any other callback type is returned with its arguments still unread.
// For an ordinary reply callbackType is left unchanged. On a time-out the session's handler may
// choose to keep waiting; without a handler the connection counts as lost.
void TRemoteConnection::Receive(uint16_t& callbackType) {
    for (;;) {
        const TReceiveOutcome outcome = ReceiveFrame();
        if (outcome == TReceiveOutcome::Complete) {
            if (GetResultCode() != QUARRY_REMOTECALLBACK) return;
            callbackType = UnpackValue<uint16_t>();
            if (callbackType != cbPassword && callbackType != cbProcedureProgress) return;
            ServeSessionCallback(callbackType);
            continue;
        }
        if (outcome == TReceiveOutcome::Lost) {
            Disconnect();
            RaiseLost(*this, Engine(), "the reply was cut, refused or did not come");
        }
        bool stayConnected = false;
        if (!FSession.FTimeout) {
            Disconnect();
            RaiseLost(*this, Engine(), "no reply within the time-out");
        }
        FSession.FTimeout.Callback(FSession.FTimeout.ClientData, stayConnected);
        if (!stayConnected) {
            Disconnect();
            throw rtl::EAbort();
        }
    }
}

// Sends the packed request and waits for its reply, repeating it at most once after a reconnect. A
// caller with its own way of reading passes it as receive. On return the reply is ready to unpack,
// but its result code has not been checked.
void TRemoteConnection::SendReceive(const std::function<void()>& receive) {
    // The replies of requests that did not wait come first; a failure among
    // them is raised before this request goes (a commit's is raised until a
    // rollback clears it).
    CollectReplies();
    if (FRequestHeader.Code == REQUEST_STARTTRANS || FRequestHeader.Code == REQUEST_COMMITTRANS ||
        FRequestHeader.Code == REQUEST_ROLLBACKTRANS)
        FTransactionInDoubt = false;
    switch (FRequestHeader.Code) {
        case REQUEST_ROLLBACKTRANS: DropDeferredFailure(); break;
        // Making, preparing, closing and freeing do not report it: a close
        // or free swallows what it raises, and what was prepared may be the
        // rollback.
        case REQUEST_CREATESTMT:
        case REQUEST_PREPARESTMT:
        case REQUEST_FREESTMT:
        case REQUEST_CLOSECURSOR:
        case REQUEST_FREECURSOR: break;
        default: RaiseDeferredFailure(FRequestHeader.Code == REQUEST_COMMITTRANS); break;
    }
    bool retried = false;
    for (;;) {
        FReplyRefused = false;
        try {
            Send();
            if (receive) {
                receive();
            } else {
                uint16_t callbackType = 0;
                Receive(callbackType);
            }
            return;
        } catch (const rtl::EAbort&) {
            // Giving up is not a lost connection to be repaired, so it becomes an error at once
            // and the request is not repeated.
            RaiseLost(*this, Engine(), "the session gave up waiting");
        } catch (...) {
            // A reply that broke the protocol's bounds is not asked for again.
            if (retried || FReplyRefused) throw;
        }
        // A read that fails once goes round again; a second failure is thrown by the test above. A
        // request that may change data is repeated only if none of its bytes were sent.
        // HandleReconnect stands outside the try, so its EAbort reaches the caller unchanged.
        retried = true;
        // The session is disconnected now. A request that may change data and
        // may have reached the server is not sent twice; the next request
        // reconnects.
        if (!RequestOnlyReads(FRequestHeader.Code) && FBytesSentOfFrame > 0)
            RaiseLost(*this, Engine(), "a request that may change data is not sent twice");
        HandleReconnect();  // keeps the request as it was sent, enciphered where the session is
    }
}

void TRemoteConnection::CheckForException() {
    if (GetResultCode() != 0) UnpackException();
}

// The error code comes from the reply's header and the names and position from its items. The
// remote location is added from this connection, so the message shows which server refused.
void TRemoteConnection::UnpackException() {
    TErrorReply error;
    UnpackMessage(error, FRemoteEngineVersion);
    TErrorContext context;
    context.UserName = error.UserName;
    context.DatabaseName = error.DatabaseName;
    context.TableName = error.TableName;
    context.FieldName = error.FieldName;
    context.IndexName = error.IndexName;
    context.Message = error.Message;
    context.ProcedureName = error.ProcedureName;
    context.EventName = error.EventName;
    context.Line = error.Line;
    context.Column = error.Column;
    context.RemoteName = GetRemoteLocation();
    Engine().RaiseError(GetResultCode(), context);
}

// Copies the next item into the caller's buffer and returns the item's length. Items come strictly
// in the order they were packed, so a skipped or extra call shifts all later ones.
uint32_t TRemoteConnection::Unpack(void* buffer, uint32_t capacity) {
    uint32_t length = 0;
    if (!FReader.NextInto(buffer, capacity, length)) RaiseRemoteError(QUARRY_UNCOMPRESS);
    return length;
}

std::string TRemoteConnection::UnpackString() {
    std::string text;
    if (!FReader.NextString(text)) RaiseRemoteError(QUARRY_UNCOMPRESS);
    return text;
}

// Moves past one item without copying it, which keeps the reader in step when a value is not
// needed.
uint32_t TRemoteConnection::SkipUnpack() {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    if (!FReader.Next(item, length)) RaiseRemoteError(QUARRY_UNCOMPRESS);
    return length;
}

// ---- trace and ping --------------------------------------------------------

void TRemoteConnection::Trace(uint8_t eventType, uint32_t elapsed) {
    // Leaves before the record is filled, so a session without tracing pays almost nothing for
    // these calls.
    if (!FTracing || !FSession.FTrace) return;
    TDataTraceRecord record;
    // Connect and disconnect records set no request or reply fields; clearing the record makes
    // those read as zero. The record lives on the stack, so the handler may use the pointer only
    // during the call.
    std::memset(&record, 0, sizeof record);
    record.DateTime = rtl::Now();
    record.EventType = eventType;
    record.ElapsedTime = elapsed;
    record.RemoteEncryption = FIsEncrypted ? 1 : 0;
    record.RemoteCompression = FCompression;
    record.RemoteHost.Set(FAddress.Host);
    record.RemoteAddress.Set(FAddress.Address);
    record.RemotePort = int32_t(FAddress.Port);
    record.RemoteService.Set(FAddress.Service);
    record.RemoteUser.Set(FUserName);
    if (eventType == teRequest) {
        record.RemoteRequestID = FRequestHeader.Code;
        record.RemoteRequestName.Set(TranslateRequestConstant(FRequestHeader.Code));
        record.RemoteRequestSize = uint32_t(FRequestHeader.TotalSize);
    } else if (eventType == teReply) {
        // Taken from the header that BeginUnpack rewrote, so the reply's size is the expanded one,
        // while a request's size is the one sent.
        TReplyHeader header = ReadFrameHeader(FReceiveBuffer.data());
        record.RemoteReplyResultID = header.Code;
        record.RemoteReplyResultName.Set(TranslateErrorConstant(header.Code));
        record.RemoteReplySize = uint32_t(header.TotalSize);
    }
    try {
        FSession.FTrace.Callback(FSession.FTrace.ClientData, &record);
    } catch (...) {
        // a failing trace never fails the request
    }
}

void TRemoteConnection::SetPing(bool value) {
    if (value == FPing) return;
    // Set before the call because StartPinging tests it and does nothing when it is false.
    FPing = value;
    if (value)
        StartPinging();
    else
        StopPinging();
}

void TRemoteConnection::SetPingInterval(uint16_t value) {
    if (value == FPingInterval) return;
    FPingInterval = value;
    // Restarts a running timer with the new interval. When not logged in or with pinging off this
    // does nothing, and the interval takes effect at the next start.
    StartPinging();
}

void TRemoteConnection::StartPinging() {
    if (!FLoggedIn || !FPing) return;
    // Ends an earlier thread first, so there is never more than one. The event and the cleared
    // stop flag must be in place before the new thread starts, since it looks at both.
    StopPinging();
    FPingEvent = os::NewEvent();
    FPingTerminated = false;
    FPingThread = std::thread([this] { PingLoop(); });
    FPingTimer->SetInterval(int32_t(FPingInterval) * 1000);
    FPingTimer->SetOnTimer([this](TThreadTimer*) {
        // A tick is dropped while the last ping is still under way: with an interval of 5 seconds
        // and a ping that hangs for 12, the two ticks in between signal nothing.
        if (FPinging.exchange(true)) return;
        os::SignalEvent(FPingEvent);
    });
    FPingTimer->SetEnabled(true);
}

// The timer is switched off first, then the flag is set before the signal, so the woken loop sees
// it and ends. The event is freed only after the join. Do not call this from the ping thread or
// while holding the session lock: the join would wait for a thread that cannot finish.
void TRemoteConnection::StopPinging() {
    if (FPingTimer) FPingTimer->SetEnabled(false);
    if (FPingThread.joinable()) {
        FPingTerminated = true;
        os::SignalEvent(FPingEvent);
        FPingThread.join();
    }
    if (FPingEvent) os::FreeEvent(FPingEvent);
    FPinging = false;
}

void TRemoteConnection::PingLoop() {
    for (;;) {
        if (os::WaitForEvent(FPingEvent, os::INFINITE_WAIT) != os::WAIT_EVENT_SIGNALLED) break;
        // Ticks and the stop request share one event, so the flag is what tells them apart after
        // waking.
        if (FPingTerminated) break;
        DoPing();
        // Cleared only when the ping is over; until then further ticks are dropped and progress
        // reports are held back.
        FPinging = false;
    }
}

void TRemoteConnection::DoPing() {
    TRemoteRequest request(*this);
    try {
        CheckForConnection(false);
        SetRequestCode(REQUEST_PING);
        BeginPack();
        EndPack();
        if (!SendOnly()) {
            // Reconnects directly, without asking the session's handler. Reconnect puts the ping's
            // frame back into the send buffer, so it can be sent again without packing.
            Reconnect();
            SendOnly();
        }
    } catch (...) {
        // a failed ping is noticed by the next request
    }
}

}  // namespace quarry

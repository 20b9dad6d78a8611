// Requests sent without waiting for their replies, the replies read in the
// order sent, and the first failure among them kept until it is raised.
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"
#include "platform/os/Sockets.h"

namespace quarry {

void TRemoteConnection::KeepFailure(std::exception_ptr failure) {
    if (FDeferredFailure) return;  // the first one is the one that counts
    FDeferredFailure = std::move(failure);
    FDeferredFailureRaised = false;
}

bool TRemoteConnection::SendUnsent() {
    size_t sent = 0;
    while (FConnected && FSocket && sent < FUnsent.size()) {
        const int64_t n = FSocket->Send(FUnsent.data() + sent, int64_t(FUnsent.size() - sent));
        if (n <= 0) break;
        sent += size_t(n);
    }
    const bool whole = sent == FUnsent.size();
    if (!whole) Engine().SetPendingSocketError(os::GetSocketError());
    FUnsent.clear();
    FUnsentFrames = 0;
    return whole;
}

void TRemoteConnection::LoseOutstanding() noexcept {
    FUnsent.clear();
    FUnsentFrames = 0;
    if (FOutstanding.empty()) return;
    FOutstanding.clear();
    // Whether the server served them before the connection went is unknown.
    try {
        TErrorContext context;
        context.RemoteName = GetRemoteLocation();
        context.Message = "the connection was lost while replies were outstanding";
        Engine().RaiseError(QUARRY_REMOTECOMMLOST, context);
    } catch (...) {
        KeepFailure(std::current_exception());
    }
}

void TRemoteConnection::CollectOneReply() {
    if (!FUnsent.empty() && !SendUnsent()) {
        Disconnect();  // keeps the failure
        return;
    }
    TOutstanding next = std::move(FOutstanding.front());
    FOutstanding.pop_front();
    try {
        for (;;) {
            uint16_t callbackType = 0;
            Receive(callbackType);
            if (GetResultCode() != QUARRY_REMOTECALLBACK) break;
            // Callbacks the request did not ask for are answered as left unchanged.
            if (callbackType == cbStatus) {
                UnpackValue<uint16_t>();
                const bool abort = UnpackBool();
                SendCallbackResponse({{uint8_t(abort ? 1 : 0)}});
            } else if (callbackType == cbDataLost) {
                UnpackValue<uint8_t>();
                UnpackString();
                const bool doContinue = UnpackBool();
                const bool stopAsking = UnpackBool();
                SendCallbackResponse({{uint8_t(doContinue ? 1 : 0)}, {uint8_t(stopAsking ? 1 : 0)}});
            }
        }
        CheckForException();
        if (next.Unpack) next.Unpack(*this);
    } catch (...) {
        KeepFailure(std::current_exception());
    }
}

void TRemoteConnection::SendWithoutWaiting(const void* owner, std::function<void(TRemoteConnection&)> unpack) {
    while (FOutstanding.size() >= MaxRepliesOutstanding) CollectOneReply();
    // A failure already read is raised here, before more is sent after it.
    RaiseDeferredFailure(false);
    FReplyRefused = false;
    if (!FSession.FSend && !FTracing) {
        // Batched: the frame as packed, written with the others later.
        const size_t total = size_t(FRequestHeader.TotalSize);
        FUnsent.insert(FUnsent.end(), FSendBuffer.begin(), FSendBuffer.begin() + total);
        FOutstanding.push_back({owner, std::move(unpack)});
        if (++FUnsentFrames >= MaxUnsentFrames || FUnsent.size() >= MaxUnsentBytes) {
            if (!SendUnsent()) {
                Disconnect();  // keeps the failure
                RaiseDeferredFailure(false);
            }
        }
        return;
    }
    try {
        Send();
    } catch (...) {
        KeepFailure(std::current_exception());
        FDeferredFailureRaised = true;  // raised by this call
        throw;
    }
    FOutstanding.push_back({owner, std::move(unpack)});
}

void TRemoteConnection::CollectReplies() {
    if (FOutstanding.empty()) return;
    TRemoteRequest request(*this);
    while (!FOutstanding.empty()) CollectOneReply();
}

void TRemoteConnection::CollectRepliesOf(const void* owner) {
    if (FOutstanding.empty()) return;
    TRemoteRequest request(*this);
    size_t count = 0;
    for (size_t i = 0; i < FOutstanding.size(); ++i)
        if (FOutstanding[i].Owner == owner) count = i + 1;
    while (count-- > 0 && !FOutstanding.empty()) CollectOneReply();
}

void TRemoteConnection::ForgetOwner(const void* owner) noexcept {
    for (TOutstanding& entry : FOutstanding)
        if (entry.Owner == owner) entry.Unpack = nullptr;
}

void TRemoteConnection::RaiseDeferredFailure(bool commit) {
    if (!FDeferredFailure || (!commit && FDeferredFailureRaised)) return;
    FDeferredFailureRaised = true;
    std::rethrow_exception(FDeferredFailure);
}

void TRemoteConnection::DropDeferredFailure() {
    CollectReplies();
    FDeferredFailure = nullptr;
    FDeferredFailureRaised = false;
}

}  // namespace quarry

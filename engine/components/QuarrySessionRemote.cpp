// The remote start of the session component: the engine session takes the
// component's remote settings, connects, logs in (asking OnRemoteLogin when
// it has no user) and sends the session's settings; the component's remote
// events answer the engine session's callbacks.
#include "engine/components/QuarrySession.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/remote/RemoteConnection.h"
#include "platform/os/AnsiCodePage.h"

#include <algorithm>

namespace quarry {

namespace {

TQuarrySession& Self(void* clientData) { return *static_cast<TQuarrySession*>(clientData); }

bool LoginCallback(void* clientData, std::string& userName, std::string& password) {
    TQuarrySession& self = Self(clientData);
    if (!self.OnRemoteLogin) return false;
    std::string user = os::AnsiToUtf8(userName), secret = os::AnsiToUtf8(password);
    bool continueOn = true;
    self.OnRemoteLogin(&self, user, secret, continueOn);
    userName = os::Utf8ToAnsi(user);
    password = os::Utf8ToAnsi(secret);
    std::fill(secret.begin(), secret.end(), '\0');
    return continueOn;
}

bool TimeoutCallback(void* clientData, bool& stayConnected) {
    TQuarrySession& self = Self(clientData);
    if (self.OnRemoteTimeout) self.OnRemoteTimeout(&self, stayConnected);
    return false;
}

bool SendCallback(void* clientData, int32_t numBytes, uint16_t percentDone) {
    TQuarrySession& self = Self(clientData);
    if (self.OnRemoteSendProgress) self.OnRemoteSendProgress(&self, numBytes, percentDone);
    return false;
}

bool ReceiveCallback(void* clientData, int32_t numBytes, uint16_t percentDone) {
    TQuarrySession& self = Self(clientData);
    if (self.OnRemoteReceiveProgress) self.OnRemoteReceiveProgress(&self, numBytes, percentDone);
    return false;
}

bool TraceCallback(void* clientData, const void* traceRecord) {
    TQuarrySession& self = Self(clientData);
    if (self.OnRemoteTrace) self.OnRemoteTrace(&self, traceRecord);
    return false;
}

bool ReconnectCallback(void* clientData, bool& continueOn, bool& stopAsking) {
    TQuarrySession& self = Self(clientData);
    if (self.OnRemoteReconnect) self.OnRemoteReconnect(&self, continueOn, stopAsking);
    return false;
}

bool ProcedureProgressCallback(void* clientData, const std::string& status, uint16_t percentDone, bool& abort) {
    TQuarrySession& self = Self(clientData);
    if (self.OnRemoteProcedureProgress) self.OnRemoteProcedureProgress(&self, status, percentDone, abort);
    return false;
}

}  // namespace

void TQuarrySession::StartRemoteSession() {
    TDataSession& session = *FHandle;
    TRemoteConnection& remote = session.Remote();
    remote.SetIsEncrypted(FRemoteEncryption);
    remote.SetEncryptPassword(os::Utf8ToAnsi(FRemoteEncryptionPassword));
    remote.SetCompression(FRemoteCompression);
    remote.SetHost(FRemoteHost);
    remote.SetAddress(FRemoteAddress);
    remote.SetPort(uint32_t(FRemotePort));
    remote.SetService(FRemoteService);
    remote.SetTracing(FRemoteTrace);
    remote.SetUserName(os::Utf8ToAnsi(FRemoteUser));
    remote.SetPassword(os::Utf8ToAnsi(FRemotePassword));
    remote.SetTimeOut(FRemoteTimeout);
    remote.SetPing(FRemotePing);
    remote.SetPingInterval(FRemotePingInterval);
    session.SetIsRemote(true);
    remote.Connect();
    session.SetSendCallback(this, SendCallback);
    session.SetReceiveCallback(this, ReceiveCallback);
    session.SetTraceCallback(this, TraceCallback);
    session.SetTimeoutCallback(this, TimeoutCallback);
    session.SetReconnectCallback(this, ReconnectCallback);
    session.SetProcedureProgressCallback(this, ProcedureProgressCallback);
    session.SetLoginCallback(this, LoginCallback);
    try {
        remote.Login();
    } catch (...) {
        session.SetLoginCallback(nullptr, nullptr);
        throw;
    }
    session.SetLoginCallback(nullptr, nullptr);
    remote.SetSessionParams();
}

}  // namespace quarry

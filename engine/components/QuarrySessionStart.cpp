// The remote start of the session component: the engine session takes the
// component's remote settings, connects, logs in (asking OnRemoteLogin when
// it has no user) and sends the session's settings; the bridges of
// QuarrySessionRemote.cpp answer the engine session's callbacks.
#include "engine/components/QuarrySession.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/remote/RemoteConnection.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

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
    // The bridges answer the core session's questions with the component's
    // events; the login question is asked only while the login is decided.
    InstallRemoteCallbacks();
    {
        // A failed login leaves no bridge behind.
        rtl::TOnFailure removeAll{[this] { RemoveRemoteCallbacks(false); }};
        remote.Login();
    }
    RemoveRemoteCallbacks(true);
    remote.SetSessionParams();
}

}  // namespace quarry

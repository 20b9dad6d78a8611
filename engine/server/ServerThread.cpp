/*
 * Serves the requests that open, name and end a client's session, and passes the others on to
 * their handlers. Connect or Reconnect ties the connection to a session, Login gives that session
 * its user, and Dispatch then finds the handler for a request code. The session's FUserName is the
 * state they share: it is empty until Login succeeds, and the password, list and rights requests
 * work for that user. Errors thrown while a request is served are caught and sent to the client as
 * its reply.
 */
#include "engine/server/ServerThread.h"

#include <chrono>
#include <thread>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteMessages.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerCursorRequests.h"
#include "platform/rtl/DateTime.h"

namespace quarry::server {

namespace {

// Compares names by the configuration's own rule, so a match here agrees with its lookups.
bool SameText(const std::string& a, const std::string& b) { return CompareConfigNames(a, b) == 0; }

}  // namespace

void TServerThread::Reset() {
    // Read before the base class resets, so the disconnect does not depend on what the reset
    // leaves behind.
    const uint32_t handle = SessionHandle();
    TBaseThread::Reset();
    if (handle) FDataServer.DisconnectSessionOf(handle, this);
}

// Sleeps in steps of 20 ms so that a terminated thread stops waiting after about one step. A pause
// of 50 takes three steps, about 60 ms, and a pause of 0 returns at once. The steady clock keeps a
// change of the system time from stretching the wait.
void TServerThread::SlowDown(uint32_t pauseMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
    while (!Terminated() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void TServerThread::HandleReceive(uint16_t requestCode, bool callback) { ServeRequest(requestCode, callback); }

std::shared_ptr<TBaseSession> TServerThread::FindSession(bool acquireLock) {
    return FDataServer.AcquireServerSession(SessionHandle(), acquireLock);
}

void TServerThread::Login(TBaseSession& session) { Login(static_cast<TServerSession&>(session)); }

void TServerThread::Serve(uint16_t requestCode, TBaseSession& session) {
    // The cast relies on FindSession, which hands out sessions of the data server, and these are
    // TServerSession objects.
    Dispatch(requestCode, static_cast<TServerSession&>(session));
}

// An unknown code gets the invalid-request reply. A cursor handler runs through TCursorRequests,
// whose Begin must come first and learns whether the cursor has to be open; other handlers get the
// thread and the session directly.
void TServerThread::Dispatch(uint16_t requestCode, TServerSession& session) {
    try {
        const THandler* handler = FindHandler(requestCode);
        if (!handler) {
            SendInvalidRequest();
        } else if (handler->OnCursor) {
            TCursorRequests requests(*this, session);
            requests.Begin(requestCode, handler->NeedsOpen);
            handler->OnCursor(requests);
        } else {
            handler->Serve(*this, session);
        }
    } catch (...) {
        SendException(std::current_exception(), session.FUserName);
    }
}

void TServerThread::PackText(const std::string& text) {
    BeginPack();
    PackString(text);
    EndPack();
}

void TServerThread::PackDateTime(double value) {
    BeginPack();
    PackValue<double>(value);
    EndPack();
}

// The tests run in order and the first that fails gives the reply, so a client sees one reason
// even if several apply. Success is the only branch that returns; refusals and exceptions both
// reach the last line, which closes the connection once the reply has gone out.
void TServerThread::Connect() {
    // A second session would be left attached to nobody and counted for ever.
    if (RefuseSecondHello("Connection rejected, the connection already has a session")) return;
    try {
        UnpackHello(false);
        // Whole division: 40000 to 49999 give 4 and pass, 50000 gives 5 and is refused.
        if (FClientVersion / 10000 != 4) {
            Refuse(QUARRY_REMOTEVERSION, leVersionMismatch, "Connection rejected, incorrect client version");
        } else if (FDataServer.Params().EncryptedOnly && !FClientEncrypted) {
            Refuse(QUARRY_REMOTEENCRYPTREQ, leEncryptionMismatch, "Connection rejected, encrypted connection required");
        } else if (!FDataServer.CheckMaxConnections()) {
            Refuse(QUARRY_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached");
        } else if (!FDataServer.ServerConfiguration().CheckIPAddress(FSocketAddress)) {
            Refuse(QUARRY_REMOTEADDRESSBLOCK, leAddressBlock, "Connection rejected, address is blocked");
        } else {
            std::shared_ptr<TServerSession> session = FDataServer.ConnectServerSession(shared_from_this());
            PackConnectReply(session->ID());
            FDataServer.Write(lcInformation, leConnect, "Connection accepted", LogClient({}, session->ID()));
            // The session comes back locked and is released only after its ID has been packed and
            // logged.
            session->Unlock();
            return;
        }
    } catch (...) {
        SendException(std::current_exception(), {});
    }
    FCloseAfterSend = true;
}

void TServerThread::Reconnect() {
    if (RefuseSecondHello("Re-connection rejected, the connection already has a session")) return;
    try {
        // The session ID the client claims to own. It is unproven until ReconnectServerSession
        // finds it, but the refusals log it as well.
        const uint32_t wanted = UnpackHello(true);
        std::shared_ptr<TServerSession> session;
        if (FDataServer.Params().EncryptedOnly && !FClientEncrypted) {
            Refuse(QUARRY_REMOTEENCRYPTREQ, leEncryptionMismatch,
                   "Re-connection rejected, encrypted connection required", {}, wanted);
        } else if (!FDataServer.CheckMaxConnections()) {
            Refuse(QUARRY_REMOTEMAXCONNECT, leMaxConnect, "Re-connection rejected, max connections reached", {},
                   wanted);
        } else if (!FDataServer.ServerConfiguration().CheckIPAddress(FSocketAddress)) {
            Refuse(QUARRY_REMOTEADDRESSBLOCK, leAddressBlock, "Re-connection rejected, address is blocked", {},
                   wanted);
        } else if (!FDataServer.ReconnectServerSession(shared_from_this(), wanted, session)) {
            // A session ID is a secret of its client: guesses are slowed like failed logins.
            SlowDown(FDataServer.LoginGuard().Failed(FClientAddress));
            // Sent after the pause, so the client learns that the ID was wrong only when the wait
            // is over.
            Refuse(QUARRY_REMOTECONNECT, leNoSession, "Re-connection rejected, session not found", {}, wanted);
        } else if (!session->FUserName.empty() &&
                   !FDataServer.ServerConfiguration().CheckUserMaxConnections(session->FUserName)) {
            Refuse(QUARRY_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached",
                   session->FUserName, wanted);
        } else {
            // A session that had a user takes up its login again without a password, so the thread
            // needs the same two marks that Login sets. A session without a user still has to log
            // in.
            if (!session->FUserName.empty()) {
                MarkAuthenticated();
                SetHoldsUserConnection(true);
            }
            BeginPack();
            EndPack();
            FDataServer.Write(lcInformation, leReconnect, "Re-connection accepted",
                              LogClient(session->FUserName, wanted));
            return;
        }
    } catch (...) {
        SendException(std::current_exception(), {});
    }
    FCloseAfterSend = true;
}

void TServerThread::Logout() {
    // Removes the session, whereas Reset asks for a disconnect, so a logout and a lost connection
    // take different paths.
    const uint32_t handle = SessionHandle();
    if (handle) FDataServer.RemoveServerSession(handle);
}

void TServerThread::Login(TServerSession& session) {
    // Declared outside the try block so that the handler at the end can log the name, as far as it
    // was read.
    std::string user;
    try {
        if (!session.FUserName.empty()) {
            // One user per session: a second login would switch the user under
            // databases opened with the first one's rights.
            FDataServer.Write(lcWarning, leInvalidLogin, "Login rejected, the session has a user",
                              LogClient(session.FUserName));
            SendInvalidRequest();
            return;
        }
        std::string password;
        bool fits = false;
        if (!UnpackCredentials(user, password, fits)) {
            Refuse(QUARRY_REMOTEINVLOGIN, leInvalidLogin, "Invalid login");
            SlowDown(FDataServer.LoginGuard().Failed(FClientAddress));
            return;
        }
        TConfiguration& configuration = FDataServer.ServerConfiguration();
        TConfigServerSettings settings;
        configuration.GetServer(settings);
        // The password check is slow by design: it runs under the login gate,
        // outside the waiting room, so that logins in progress do not lock
        // new connections out.
        TDataServer::TLoginGate gate(FDataServer, *this);
        // A login that did not get through the gate keeps its place in the waiting room and is
        // refused below.
        if (gate.Entered()) LeaveWaitingRoom();
        // Declared after the gate and so destroyed before it: a failed login is back in the
        // waiting room by the time its gate place is given up.
        struct TBack {
            TBaseThread& Self;
            ~TBack() { Self.BackToWaitingRoom(); }  // nothing once logged in
        } back{*this};
        // Tested before the password, so while logins are denied the reply says nothing about
        // whether it was right.
        if (settings.DenyLogins) {
            Refuse(QUARRY_REMOTENOLOGIN, leLoginDenied, "Login denied", user);
        } else if (!gate.Entered()) {
            // The gate comes before the password check, so a surplus login does not cost that slow
            // work.
            Refuse(QUARRY_REMOTEMAXCONNECT, leMaxConnect, "Login rejected, too many logins at once", user);
        } else if (!fits || !configuration.LoginUser(user, password)) {
            // Credentials that do not fit are counted, slowed and answered just like a wrong
            // password. The pause comes before the reply.
            const uint32_t pause = FDataServer.LoginGuard().Failed(FClientAddress, user);
            SlowDown(pause);
            Refuse(QUARRY_REMOTEINVLOGIN, leInvalidLogin, "Invalid login", user);
        } else if (!FDataServer.CheckMaxConnections()) {
            Refuse(QUARRY_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached", user);
        } else if (!configuration.CheckUserMaxConnections(user)) {
            Refuse(QUARRY_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached", user);
        } else {
            FDataServer.LoginGuard().Succeeded(FClientAddress, user);
            SetHoldsUserConnection(true);
            FDataServer.LoginServerSession(session, user);
            // Comes after the session has its user: if LoginServerSession throws, the thread stays
            // unauthenticated and returns to the waiting room.
            MarkAuthenticated();
            BeginPack();
            EndPack();
            FDataServer.Write(lcInformation, leLogin, "Login", LogClient(user));
        }
        std::fill(password.begin(), password.end(), 0);
    } catch (...) {
        SendException(std::current_exception(), user);
    }
}

void TServerThread::SessionParams(TServerSession& session) {
    TSessionParams params;
    // The whole message is read before the first setting changes, so a failed read leaves the
    // session as it was.
    Items().Read(params);
    TDataSession& core = session.DataSession();
    core.SetForceBufferFlush(params.ForceBufferFlush);
    core.SetStrictChangeDetection(params.StrictChangeDetection);
    core.SetLockRetries(params.LockRetries);
    core.SetLockWait(params.LockWait);
    // Any value other than lpOptimistic becomes lpPessimistic, so an unknown number from the
    // client never reaches the session.
    core.SetLockProtocol(params.LockProtocol == lpOptimistic ? lpOptimistic : lpPessimistic);
    core.SetProgress(params.Progress);
    BeginPack();
    EndPack();
}

void TServerThread::RequireEncryptedForSecret() {
    // Passes if the connection is encrypted or the settings allow plain secrets; otherwise the
    // raised error ends the calling request.
    if (FClientEncrypted || FDataServer.Params().AllowPlainSecrets) return;
    TErrorContext context;
    context.RemoteName = FDataServer.Name();
    FDataServer.Engine().RaiseError(QUARRY_REMOTEENCRYPTREQ, context);
}

void TServerThread::OwnPassword(TServerSession& session) {
    RequireEncryptedForSecret();
    const std::string name = Items().UnpackString(255);
    std::string password = Items().UnpackString(255);
    // The name must be the session's own user; for another name the && keeps ModifyUserPassword
    // from being called. Both failures give the same error below.
    const bool changed =
        SameText(name, session.FUserName) && FDataServer.ServerConfiguration().ModifyUserPassword(name, password);
    std::fill(password.begin(), password.end(), 0);
    if (!changed) {
        TErrorContext context;
        context.UserName = name;
        context.RemoteName = FDataServer.Name();
        FDataServer.Engine().RaiseError(QUARRY_REMOTENOUSER, context);
    }
    BeginPack();
    EndPack();
}

void TServerThread::NameList(TServerSession& session, bool procedures) {
    std::vector<std::string> list;
    if (procedures)
        FDataServer.ServerConfiguration().GetProcedureList(session.FUserName, true, list);
    else
        FDataServer.ServerConfiguration().GetDatabaseList(session.FUserName, true, list);
    BeginPack();
    // The count goes first, so an empty list is a reply of just 0.
    PackValue<int32_t>(int32_t(list.size()));
    for (const std::string& name : list) PackString(name);
    EndPack();
}

void TServerThread::OwnRights(TServerSession& session) {
    const std::string database = Items().UnpackString(255);
    const std::string user = Items().UnpackString(255);
    TErrorContext context;
    context.UserName = user;
    context.DatabaseName = database;
    context.RemoteName = FDataServer.Name();
    // Users may ask only about themselves, and this is settled before the database is looked up.
    if (!SameText(user, session.FUserName)) FDataServer.Engine().RaiseError(QUARRY_REMOTENODBUSER, context);
    TConfiguration& configuration = FDataServer.ServerConfiguration();
    // GetDatabase needs both strings, but they stay here: the reply carries the rights alone,
    // never the path.
    std::string description, path;
    if (!configuration.GetDatabase(database, description, path))
        FDataServer.Engine().RaiseError(QUARRY_REMOTENODB, context);
    const uint32_t rights = configuration.GetDatabaseRights(user, database);
    // No rights at all is answered with the same error as another user's name. Otherwise the
    // client gets the rights word, where bit 4, value 16, is the right to create.
    if (rights == 0) FDataServer.Engine().RaiseError(QUARRY_REMOTENODBUSER, context);
    BeginPack();
    PackValue<uint32_t>(rights);
    EndPack();
}

}  // namespace quarry::server

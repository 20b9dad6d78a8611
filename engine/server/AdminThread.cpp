/*
 * Serves one connection to the administration port, from opening or resuming a session through
 * login to the requests that read and change the server's configuration, events, sessions and log.
 * Serve checks the user's right again for each request, and Dispatch finds the handler by code and
 * turns whatever it throws into an error reply. A handler reads its arguments from Items() in the
 * order the client wrote them, calls the server, and writes its answer between BeginPack and
 * EndPack. Sessions outlive connections and are shared between threads, so code that looks one up
 * with its lock must unlock or remove it.
 */
#include "engine/server/AdminThread.h"
#include "engine/core/remote/RequestCodes.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/server/DatabaseServer.h"
#include "platform/rtl/DateTime.h"

namespace quarry::server {

namespace {

// Limits passed to UnpackString: the short one for names, passwords and address patterns, the long
// one for descriptions and paths.
constexpr uint32_t MaxNameLength = 255;
constexpr uint32_t MaxTextLength = 4096;
// Address patterns of one list; each takes an item of its own.
constexpr uint32_t MaxAddressCount = 65536;
// Clients from 4.09 send and receive a user's maximum connections.
constexpr int64_t MaxConnectionsVersion = 40900;
// Stands in for the maximum when the client is too old to send one.
constexpr uint16_t DefaultUserMaxConnections = 100;

// Compares by the configuration's own rule for names, so a reserved name is recognised in the same
// way as a stored one.
bool SameText(const std::string& a, const std::string& b) { return CompareConfigNames(a, b) == 0; }

// Detaches the session from its connection: "Admin connection closed", the
// user's connection given back, the socket shut down.
void DetachAdminSession(TDataServer& server, TAdminSession& session) {
    // The log entry and the returned user connection both need the attached thread, so they come
    // before Disconnect. Holding the shared pointer keeps that thread object alive meanwhile. A
    // session without a connection skips both.
    if (const std::shared_ptr<TBaseThread> thread = session.Thread()) {
        server.Write(lcInformation, leDisconnect, "Admin connection closed", server.SessionClient(session, true));
        server.GiveBackUserConnection(session, *thread);
    }
    session.Disconnect();
}

// Returns nullptr for ID 0, for an unknown ID and for a session of another kind. With acquireLock
// the session comes back locked, and the caller has to end that with Unlock or Remove. The process
// and thread are given only by a reconnect, to narrow the search to the same client.
std::shared_ptr<TAdminSession> FindAdminSession(TDataServer& server, uint32_t id, bool acquireLock,
                                                bool cancelStuck, const std::string* process = nullptr,
                                                uint32_t thread = 0) {
    if (id == 0) return nullptr;
    std::shared_ptr<TBaseSession> found =
        server.Sessions().Find(id, acquireLock, SessionLockTries, SessionLockWaitMs, cancelStuck, process, thread);
    auto session = std::dynamic_pointer_cast<TAdminSession>(found);
    // The caller sees nullptr here and cannot release the lock, so a session of the wrong kind is
    // unlocked on the spot.
    if (!session && found && acquireLock) found->Unlock();
    return session;
}

// The end of a connection: its session is detached while it is still this
// connection's (a reconnect may have taken it over); one without a user goes.
void DisconnectAdminSessionOf(TDataServer& server, uint32_t id, const TBaseThread* owner) {
    // A first look without the lock avoids waiting for a session that already belongs to another
    // connection.
    std::shared_ptr<TAdminSession> peek = FindAdminSession(server, id, false, false);
    if (!peek || peek->Thread().get() != owner) return;
    std::shared_ptr<TAdminSession> session = FindAdminSession(server, id, true, false);
    if (!session) return;
    // The owner is compared again because a reconnect may have taken the session between the first
    // look and getting the lock.
    if (session->Thread().get() != owner) {
        session->Unlock();
        return;
    }
    DetachAdminSession(server, *session);
    // Without a user nobody has logged in, so the session is dropped. One with a user stays,
    // detached, for a later Reconnect.
    if (session->FUserName.empty())
        server.Sessions().Remove(session, true);
    else
        session->Unlock();
}

}  // namespace

// The handle is read before the base class resets, so the detach does not depend on what that
// leaves behind. A handle of 0 means there is no session to let go, which is also how Reconnect
// keeps a replaced connection from detaching its successor.
void TAdminThread::Reset() {
    const uint32_t handle = SessionHandle();
    TBaseThread::Reset();
    if (handle) DisconnectAdminSessionOf(FDataServer, handle, this);
}

// Sleeps in steps of 20 ms so that a terminating thread is held up for about one step and not the
// whole pause. The steady clock keeps a change of the system time from stretching or cutting it.
void TAdminThread::SlowDown(uint32_t pauseMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
    while (!Terminated() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void TAdminThread::HandleReceive(uint16_t requestCode, bool callback) { ServeRequest(requestCode, callback); }

// With acquireLock the caller receives the session locked and has to release it.
std::shared_ptr<TBaseSession> TAdminThread::FindSession(bool acquireLock) {
    return FindAdminSession(FDataServer, SessionHandle(), acquireLock, false);
}

// The cast relies on FindSession, which gives out only TAdminSession objects.
void TAdminThread::Login(TBaseSession& session) { Login(static_cast<TAdminSession&>(session)); }

void TAdminThread::Serve(uint16_t requestCode, TBaseSession& base) {
    auto& session = static_cast<TAdminSession&>(base);
    // Only an administrator of the configuration as it is now administers:
    // a user demoted or removed since the login is refused from here on.
    if (!FDataServer.ServerConfiguration().CheckForAdministrator(session.FUserName)) {
        try {
            // Raise throws, and the catch beside it sends the error at once, so this refusal
            // reaches the client in the same form as a failed request.
            Raise(QUARRY_REMOTENOTADMIN, TNamed::User, session.FUserName);
        } catch (...) {
            SendException(std::current_exception(), session.FUserName);
        }
        return;
    }
    Dispatch(requestCode, session);
}

// ---- connection requests --------------------------------------------------------

void TAdminThread::Connect() {
    // Only the accepted path returns early. Each refusal in the chain, and any exception, falls
    // through to the end, where the connection is marked for closing.
    if (RefuseSecondHello("Admin connection rejected, the connection already has a session")) return;
    try {
        UnpackHello(false);
        // The version is a whole number with the major part in front: 40900 / 10000 is 4 and
        // passes, 50000 gives 5 and is refused.
        if (FClientVersion / 10000 != 4) {
            Refuse(QUARRY_REMOTEVERSION, leVersionMismatch, "Admin connection rejected, incorrect client version");
        } else if (!FClientEncrypted) {
            Refuse(QUARRY_REMOTEENCRYPTREQ, leEncryptionMismatch,
                   "Admin connection rejected, encrypted connection required");
        } else if (!FDataServer.ServerConfiguration().CheckIPAddress(FSocketAddress)) {
            Refuse(QUARRY_REMOTEADDRESSBLOCK, leAddressBlock, "Admin connection rejected, address is blocked");
        } else {
            // The new session has no user yet; Login fills that in. It is attached to this
            // connection before its ID goes into the reply, so the ID the client receives already
            // names a connected session.
            auto session = std::make_shared<TAdminSession>(FDataServer);
            FDataServer.Sessions().Add(session, true);
            session->Connect(shared_from_this());
            PackConnectReply(session->ID());
            FDataServer.Write(lcInformation, leConnect, "Admin connection accepted", LogClient({}, session->ID()));
            session->Unlock();
            return;
        }
    } catch (...) {
        SendException(std::current_exception(), {});
    }
    FCloseAfterSend = true;
}

// Resumes a session that lost its connection, without asking for the password again: the client
// shows the session ID, and its process and thread go into the lookup as well.
void TAdminThread::Reconnect() {
    if (RefuseSecondHello("Admin re-connection rejected, the connection already has a session")) return;
    try {
        const uint32_t wanted = UnpackHello(true);
        // Declared ahead of the chain because the third condition assigns it. The lookup thus runs
        // only after encryption and address have passed, and the last branch holds the session
        // locked.
        std::shared_ptr<TAdminSession> session;
        if (!FClientEncrypted) {
            Refuse(QUARRY_REMOTEENCRYPTREQ, leEncryptionMismatch,
                   "Admin re-connection rejected, encrypted connection required", {}, wanted);
        } else if (!FDataServer.ServerConfiguration().CheckIPAddress(FSocketAddress)) {
            Refuse(QUARRY_REMOTEADDRESSBLOCK, leAddressBlock, "Admin re-connection rejected, address is blocked", {},
                   wanted);
        } else if (!(session = FindAdminSession(FDataServer, wanted, true, true, &FClientProcess, FClientThread))) {
            // A session ID is a secret of its client: guesses are slowed like failed logins.
            SlowDown(FDataServer.LoginGuard().Failed(FClientAddress));
            Refuse(QUARRY_REMOTECONNECT, leNoSession, "Admin re-connection rejected, session not found", {}, wanted);
        } else {
            // Releases the session on each way out of this branch: the accepted return, the
            // refusal and an exception. It is destroyed before the shared pointer, so the session
            // still exists when it is unlocked.
            struct TUnlock {
                TAdminSession& Session;
                ~TUnlock() { Session.Unlock(); }
            } unlock{*session};
            // An older connection still attached lets go first, so that its end
            // cannot detach the new one.
            if (const std::shared_ptr<TBaseThread> old = session->Thread()) {
                DetachAdminSession(FDataServer, *session);
                // With its handle at 0 the old connection's Reset finds nothing to detach.
                old->SetSessionHandle(0);
            }
            session->Connect(shared_from_this());
            // The older connection gave its place back in DetachAdminSession, so a user at the
            // limit is not turned away because of the very connection being replaced.
            if (!FDataServer.ServerConfiguration().CheckUserMaxConnections(session->FUserName)) {
                Refuse(QUARRY_REMOTEMAXCONNECT, leMaxConnect,
                       "Admin re-connection rejected, max user connections reached", session->FUserName, wanted);
            } else {
                MarkAuthenticated();
                // Marks this connection as holding one of the user's places, to be given back when
                // the session is detached.
                SetHoldsUserConnection(true);
                BeginPack();
                EndPack();
                FDataServer.Write(lcInformation, leReconnect, "Admin re-connection accepted",
                                  LogClient(session->FUserName, wanted));
                return;
            }
        }
    } catch (...) {
        SendException(std::current_exception(), {});
    }
    FCloseAfterSend = true;
}

// Ends the session for good, unlike a lost connection, which leaves a logged-in session to be
// resumed.
void TAdminThread::Logout() {
    std::shared_ptr<TAdminSession> session = FindAdminSession(FDataServer, SessionHandle(), true, false);
    if (!session) return;
    // The name and the log details are copied first, because detaching and clearing the user below
    // would leave nothing to write in the logout entry.
    const std::string user = session->FUserName;
    TLogClient client = FDataServer.SessionClient(*session, true);
    DetachAdminSession(FDataServer, *session);
    if (!user.empty()) FDataServer.Write(lcInformation, leLogout, "Admin logout", client);
    session->SetUserName({});
    // The session is still locked from the lookup; removing it takes the place of an Unlock.
    FDataServer.Sessions().Remove(session, true);
}

void TAdminThread::Login(TAdminSession& session) {
    // Declared outside the try block so that the error reply can name the user; it is still empty
    // if the failure came before the name was read.
    std::string user;
    try {
        // One login per session: a second attempt is answered as an invalid request and leaves the
        // present user in place.
        if (!session.FUserName.empty()) {
            FDataServer.Write(lcWarning, leInvalidLogin, "Admin login rejected, the session has a user",
                              LogClient(session.FUserName));
            SendInvalidRequest();
            return;
        }
        std::string password;
        bool fits = false;
        if (!UnpackCredentials(user, password, fits)) {
            // Credentials that cannot be unpacked give no dependable name, so the failure is
            // counted against the address alone.
            SlowDown(FDataServer.LoginGuard().Failed(FClientAddress));
            Refuse(QUARRY_REMOTEINVLOGIN, leInvalidLogin, "Invalid admin login");
            return;
        }
        TConfiguration& configuration = FDataServer.ServerConfiguration();
        // The order matters. Input that does not fit never reaches LoginUser yet gets the same
        // answer as a wrong password, and the administrator check follows the password check, so
        // only someone who knows the password learns that the user is no administrator.
        if (!fits || !configuration.LoginUser(user, password)) {
            SlowDown(FDataServer.LoginGuard().Failed(FClientAddress, user));
            Refuse(QUARRY_REMOTEINVLOGIN, leInvalidLogin, "Invalid admin login", user);
        } else if (!configuration.CheckForAdministrator(user)) {
            // The right password of a user who may not administer: slowed like a wrong one.
            SlowDown(FDataServer.LoginGuard().Failed(FClientAddress, user));
            Refuse(QUARRY_REMOTENOTADMIN, leInvalidLogin, "Invalid admin login", user);
        } else if (!configuration.CheckUserMaxConnections(user)) {
            // The credentials were right, so this refusal is counted neither as a failure nor as a
            // success.
            Refuse(QUARRY_REMOTEMAXCONNECT, leMaxConnect, "Admin connection rejected, max user connections reached",
                   user);
        } else {
            FDataServer.LoginGuard().Succeeded(FClientAddress, user);
            SetHoldsUserConnection(true);
            session.SetUserName(user);
            MarkAuthenticated();
            BeginPack();
            EndPack();
            FDataServer.Write(lcInformation, leLogin, "Admin login", LogClient(user));
        }
        // Zeros go over the plain password before its memory is released, whichever branch of the
        // chain was taken.
        std::fill(password.begin(), password.end(), 0);
    } catch (...) {
        SendException(std::current_exception(), user);
    }
}

// ---- administration requests ------------------------------------------------------

void TAdminThread::Raise(uint16_t code, TNamed named, const std::string& name, const std::string& user) {
    // Builds the context for an error and throws through the engine, so callers need no return
    // after it. The kind of object decides which field takes the name.
    TErrorContext context;
    context.RemoteName = FDataServer.Name();
    switch (named) {
        case TNamed::User: context.UserName = name; break;
        case TNamed::Database: context.DatabaseName = name; break;
        case TNamed::Procedure: context.ProcedureName = name; break;
        case TNamed::Event: context.EventName = name; break;
    }
    // A separate user is added beside the main name: an error about a database user carries both
    // the database and the user.
    if (!user.empty()) context.UserName = user;
    FDataServer.Engine().RaiseError(code, context);
}

void TAdminThread::PackList(const std::vector<std::string>& list) {
    // The count goes ahead of the names so that the reader knows where the list ends; an empty
    // list is just a 0.
    PackValue<int32_t>(int32_t(list.size()));
    for (const std::string& name : list) PackString(name);
}

std::vector<std::string> TAdminThread::UnpackList() {
    const uint32_t count = Items().Value<uint32_t>();
    // Checked before the loop, so a huge count cannot drive it. A count of 65536 is still
    // accepted, 65537 is not, and a negative number read as unsigned is far above the limit.
    if (count > MaxAddressCount) FDataServer.Engine().RaiseError(QUARRY_UNCOMPRESS);  // as an item past the end
    std::vector<std::string> list;
    for (uint32_t i = 0; i < count; ++i) list.push_back(Items().UnpackString(MaxNameLength));
    return list;
}

// The handlers call the configuration before they begin a reply wherever that call can end in
// Raise, so the error sent from here does not follow half an answer.
void TAdminThread::Dispatch(uint16_t requestCode, TAdminSession& session) {
    try {
        if (const THandler* handler = FindHandler(requestCode))
            handler->Serve(*this, session, requestCode);
        else
            SendInvalidRequest();
    } catch (...) {
        SendException(std::current_exception(), session.FUserName);
    }
}

void TAdminThread::EmptyReply() {
    // session settings: nothing to set for an administration session
    BeginPack();
    EndPack();
}

void TAdminThread::Users(uint16_t requestCode) {
    TConfiguration& c = FDataServer.ServerConfiguration();
    // Decides both whether the field is read on add and modify and whether it is written on get.
    // The two must agree with the client's version, or the values would no longer line up: version
    // 40800 has no such field, 40900 has.
    const bool withMax = FClientVersion >= MaxConnectionsVersion;
    if (requestCode == REQUEST_GETUSERNAMES) {
        std::vector<std::string> list;
        c.GetUserList(list);
        BeginPack();
        PackList(list);
        EndPack();
        return;
    }
    const std::string name = Items().UnpackString(MaxNameLength);
    switch (requestCode) {
        case REQUEST_ADDUSER:
        case REQUEST_MODIFYUSER: {
            // Only adding refuses an empty name here; when modifying, it goes to ModifyUser like
            // any other name.
            if (requestCode == REQUEST_ADDUSER && name.empty()) Raise(QUARRY_REMOTEINVUSER, TNamed::User, name);
            std::string password = Items().UnpackString(MaxNameLength);
            const std::string description = Items().UnpackString(MaxTextLength);
            const bool administrator = Items().Bool();
            const uint16_t maxConnections = withMax ? Items().Value<uint16_t>() : DefaultUserMaxConnections;
            const bool done = requestCode == REQUEST_ADDUSER
                                  ? c.AddUser(name, password, description, administrator, maxConnections)
                                  : c.ModifyUser(name, password, description, administrator, maxConnections);
            // Done before the result is checked, because Raise would leave the function with the
            // password still in memory.
            std::fill(password.begin(), password.end(), 0);
            if (!done)
                Raise(requestCode == REQUEST_ADDUSER ? QUARRY_REMOTEDUPUSER : QUARRY_REMOTENOUSER, TNamed::User, name);
            break;
        }
        case REQUEST_DELETEUSER:
            if (!c.DeleteUser(name)) Raise(QUARRY_REMOTENOUSER, TNamed::User, name);
            break;
        case REQUEST_GETUSER: {
            std::string password, description;
            bool administrator = false;
            uint16_t maxConnections = 0;
            if (!c.GetUser(name, password, description, administrator, maxConnections))
                Raise(QUARRY_REMOTENOUSER, TNamed::User, name);
            BeginPack();
            // The empty text keeps the password's place in the layout, so the client still finds
            // the description second.
            PackString({});  // stored passwords are never given out
            PackString(description);
            PackBool(administrator);
            if (withMax) PackValue<uint16_t>(maxConnections);
            EndPack();
            return;
        }
    }
    // Reached after a successful add, modify or delete: an empty reply means success. The read
    // requests have already returned with their own.
    BeginPack();
    EndPack();
}

void TAdminThread::Databases(uint16_t requestCode) {
    TConfiguration& c = FDataServer.ServerConfiguration();
    if (requestCode == REQUEST_GETDBNAMES) {
        std::vector<std::string> list;
        c.GetAllDatabaseList(list);
        BeginPack();
        PackList(list);
        EndPack();
        return;
    }
    const std::string name = Items().UnpackString(MaxNameLength);
    // Asks for the database only to learn whether it exists; the values are thrown away. The user
    // calls below report plain failure, so without this check a missing database would be reported
    // as a missing or duplicate user.
    auto requireDatabase = [&] {
        std::string description, path;
        if (!c.GetDatabase(name, description, path)) Raise(QUARRY_REMOTENODB, TNamed::Database, name);
    };
    switch (requestCode) {
        case REQUEST_ADDDB:
        case REQUEST_MODIFYDB: {
            // Two names are reserved and refused along with an empty one, but only when adding.
            if (requestCode == REQUEST_ADDDB &&
                (name.empty() || SameText(name, "Memory") || SameText(name, "Remote_Query")))
                Raise(QUARRY_REMOTEINVDB, TNamed::Database, name);
            const std::string description = Items().UnpackString(MaxTextLength);
            const std::string path = Items().UnpackString(MaxTextLength);
            bool directoryError = false;
            const bool done = requestCode == REQUEST_ADDDB ? c.AddDatabase(name, description, path, directoryError)
                                                           : c.ModifyDatabase(name, description, path, directoryError);
            // One false result covers several causes. A directory error takes precedence;
            // otherwise a failed add means the name is taken and a failed modify means it does not
            // exist. A bad path for a new database thus gives QUARRY_REMOTEINVDB, not the
            // duplicate error.
            if (!done)
                Raise(directoryError ? QUARRY_REMOTEINVDB
                                     : (requestCode == REQUEST_ADDDB ? QUARRY_REMOTEDUPDB : QUARRY_REMOTENODB),
                      TNamed::Database, name);
            break;
        }
        case REQUEST_DELETEDB:
            if (!c.DeleteDatabase(name)) Raise(QUARRY_REMOTENODB, TNamed::Database, name);
            break;
        case REQUEST_GETDB: {
            std::string description, path;
            if (!c.GetDatabase(name, description, path)) Raise(QUARRY_REMOTENODB, TNamed::Database, name);
            BeginPack();
            PackString(description);
            PackString(path);
            EndPack();
            return;
        }
        case REQUEST_GETDBUSERNAMES: {
            std::vector<std::string> list;
            if (!c.GetDatabaseUserList(name, list)) Raise(QUARRY_REMOTENODB, TNamed::Database, name);
            BeginPack();
            PackList(list);
            EndPack();
            return;
        }
        case REQUEST_ADDDBUSER:
        case REQUEST_MODIFYDBUSER: {
            const std::string user = Items().UnpackString(MaxNameLength);
            if (requestCode == REQUEST_ADDDBUSER && user.empty()) Raise(QUARRY_REMOTEINVDBUSER, TNamed::Database, name);
            const uint32_t rights = Items().Value<uint32_t>();
            // Comes after the user and rights are read but before the change, so a failure below
            // can only concern the user.
            requireDatabase();
            const bool done = requestCode == REQUEST_ADDDBUSER ? c.AddDatabaseUser(name, user, rights)
                                                               : c.ModifyDatabaseUser(name, user, rights);
            if (!done)
                Raise(requestCode == REQUEST_ADDDBUSER ? QUARRY_REMOTEDUPDBUSER : QUARRY_REMOTENODBUSER,
                      TNamed::Database, name, user);
            break;
        }
        case REQUEST_DELETEDBUSER: {
            const std::string user = Items().UnpackString(MaxNameLength);
            requireDatabase();
            if (!c.DeleteDatabaseUser(name, user)) Raise(QUARRY_REMOTENODBUSER, TNamed::Database, name, user);
            break;
        }
        case REQUEST_GETDBUSER: {
            const std::string user = Items().UnpackString(MaxNameLength);
            requireDatabase();
            uint32_t rights = 0;
            if (!c.GetDatabaseUser(name, user, rights)) Raise(QUARRY_REMOTENODBUSER, TNamed::Database, name, user);
            BeginPack();
            PackValue<uint32_t>(rights);
            EndPack();
            return;
        }
    }
    BeginPack();
    EndPack();
}

// Follows the same pattern as Databases. The session's user matters only for the list of names,
// which is requested on that user's behalf.
void TAdminThread::Procedures(uint16_t requestCode, const std::string& sessionUser) {
    TConfiguration& c = FDataServer.ServerConfiguration();
    if (requestCode == REQUEST_GETPROCNAMES) {
        std::vector<std::string> list;
        c.GetProcedureList(sessionUser, true, list);
        BeginPack();
        PackList(list);
        EndPack();
        return;
    }
    const std::string name = Items().UnpackString(MaxNameLength);
    // Like requireDatabase, this separates a missing procedure from a missing or duplicate user of
    // it.
    auto requireProcedure = [&] {
        std::string description;
        if (!c.GetProcedure(name, description)) Raise(QUARRY_ERR_11300, TNamed::Procedure, name);
    };
    switch (requestCode) {
        case REQUEST_ADDPROC:
        case REQUEST_MODIFYPROC: {
            if (requestCode == REQUEST_ADDPROC && name.empty()) Raise(QUARRY_ERR_11299, TNamed::Procedure, name);
            const std::string description = Items().UnpackString(MaxTextLength);
            const bool done = requestCode == REQUEST_ADDPROC ? c.AddProcedure(name, description)
                                                             : c.ModifyProcedure(name, description);
            if (!done)
                Raise(requestCode == REQUEST_ADDPROC ? QUARRY_ERR_11301 : QUARRY_ERR_11300, TNamed::Procedure, name);
            break;
        }
        case REQUEST_DELETEPROC:
            if (!c.DeleteProcedure(name)) Raise(QUARRY_ERR_11300, TNamed::Procedure, name);
            break;
        case REQUEST_GETPROC: {
            std::string description;
            if (!c.GetProcedure(name, description)) Raise(QUARRY_ERR_11300, TNamed::Procedure, name);
            BeginPack();
            PackString(description);
            EndPack();
            return;
        }
        case REQUEST_GETPROCUSERNAMES: {
            std::vector<std::string> list;
            if (!c.GetProcedureUserList(name, list)) Raise(QUARRY_ERR_11300, TNamed::Procedure, name);
            BeginPack();
            PackList(list);
            EndPack();
            return;
        }
        case REQUEST_ADDPROCUSER:
        case REQUEST_MODIFYPROCUSER: {
            const std::string user = Items().UnpackString(MaxNameLength);
            if (requestCode == REQUEST_ADDPROCUSER && user.empty()) Raise(QUARRY_ERR_11302, TNamed::Procedure, name);
            const uint32_t rights = Items().Value<uint32_t>();
            requireProcedure();
            const bool done = requestCode == REQUEST_ADDPROCUSER ? c.AddProcedureUser(name, user, rights)
                                                                 : c.ModifyProcedureUser(name, user, rights);
            if (!done)
                Raise(requestCode == REQUEST_ADDPROCUSER ? QUARRY_ERR_11304 : QUARRY_ERR_11303, TNamed::Procedure, name,
                      user);
            break;
        }
        case REQUEST_DELETEPROCUSER: {
            const std::string user = Items().UnpackString(MaxNameLength);
            requireProcedure();
            if (!c.DeleteProcedureUser(name, user)) Raise(QUARRY_ERR_11303, TNamed::Procedure, name, user);
            break;
        }
        case REQUEST_GETPROCUSER: {
            const std::string user = Items().UnpackString(MaxNameLength);
            requireProcedure();
            uint32_t rights = 0;
            if (!c.GetProcedureUser(name, user, rights)) Raise(QUARRY_ERR_11303, TNamed::Procedure, name, user);
            BeginPack();
            PackValue<uint32_t>(rights);
            EndPack();
            return;
        }
    }
    BeginPack();
    EndPack();
}

// The order of the reads is the wire layout of an event, and the get branch writes the same fields
// in the same order. A field added to one side has to be added at the same place in the other and
// in the client.
void TAdminThread::Events(uint16_t requestCode) {
    TConfiguration& c = FDataServer.ServerConfiguration();
    if (requestCode == REQUEST_GETEVENTNAMES) {
        std::vector<std::string> list;
        c.GetEventList(list);
        BeginPack();
        PackList(list);
        EndPack();
        return;
    }
    const std::string name = Items().UnpackString(MaxNameLength);
    switch (requestCode) {
        case REQUEST_ADDEVENT:
        case REQUEST_MODIFYEVENT: {
            if (requestCode == REQUEST_ADDEVENT && name.empty()) Raise(QUARRY_ERR_11305, TNamed::Event, name);
            TConfigEvent event;
            event.Name = name;
            event.Description = Items().UnpackString(MaxTextLength);
            event.RunType = static_cast<TEventRunType>(Items().Value<uint8_t>());
            event.StartDate = Items().Value<double>();
            event.EndDate = Items().Value<double>();
            event.StartTime = Items().Value<double>();
            event.EndTime = Items().Value<double>();
            event.Interval = Items().Value<uint16_t>();
            // Each weekday travels as a byte, and any value other than 0 counts as set:
            // 1,0,0,0,0,1,0 sets Days[0] and Days[5]. The twelve months below work the same way.
            uint8_t days[7] = {};
            Items().Unpack(days, sizeof days);
            for (size_t i = 0; i < 7; ++i) event.Days[i] = days[i] != 0;
            event.DayOfMonth = Items().Value<uint8_t>();
            event.DayOfWeek = Items().Value<uint8_t>();
            uint8_t months[12] = {};
            Items().Unpack(months, sizeof months);
            for (size_t i = 0; i < 12; ++i) event.Months[i] = months[i] != 0;
            const bool done = requestCode == REQUEST_ADDEVENT ? c.AddEvent(event) : c.ModifyEvent(event);
            if (!done)
                Raise(requestCode == REQUEST_ADDEVENT ? QUARRY_ERR_11307 : QUARRY_ERR_11306, TNamed::Event, name);
            break;
        }
        case REQUEST_DELETEEVENT:
            if (!c.DeleteEvent(name)) Raise(QUARRY_ERR_11306, TNamed::Event, name);
            break;
        case REQUEST_GETEVENT: {
            TConfigEvent event;
            // GetEvent needs somewhere to put this, but the reply does not include it.
            bool inProgress = false;
            if (!c.GetEvent(name, event, inProgress)) Raise(QUARRY_ERR_11306, TNamed::Event, name);
            BeginPack();
            PackString(event.Description);
            PackValue<uint8_t>(uint8_t(event.RunType));
            PackValue<double>(event.StartDate);
            PackValue<double>(event.EndDate);
            PackValue<double>(event.StartTime);
            PackValue<double>(event.EndTime);
            PackValue<uint16_t>(event.Interval);
            uint8_t days[7];
            for (size_t i = 0; i < 7; ++i) days[i] = event.Days[i] ? 1 : 0;
            Pack(days, sizeof days);
            PackValue<uint8_t>(event.DayOfMonth);
            PackValue<uint8_t>(event.DayOfWeek);
            uint8_t months[12];
            for (size_t i = 0; i < 12; ++i) months[i] = event.Months[i] ? 1 : 0;
            Pack(months, sizeof months);
            // The last run is only reported. Add and modify do not read one from the client, so it
            // comes at the end, after the shared fields.
            PackValue<double>(event.LastRun);
            EndPack();
            return;
        }
    }
    BeginPack();
    EndPack();
}

// The settings are replaced as a set, so a client has to send every field, including those it
// leaves unchanged. GetConfig writes them in the same order.
void TAdminThread::ModifyConfig() {
    TConfigServerSettings settings;
    settings.DenyLogins = Items().Bool();
    settings.MaxConnections = Items().Value<uint16_t>();
    // Anything below 60 is raised to 60: 30 becomes 60, while 90 stays.
    settings.Timeout = std::max<uint16_t>(Items().Value<uint16_t>(), 60);
    settings.DeadSessionInterval = Items().Value<uint16_t>();
    settings.DeadSessionExpires = Items().Value<uint16_t>();
    settings.MaxDeadSessions = Items().Value<uint16_t>();
    settings.TemporaryDirectory = Items().UnpackString(MaxTextLength);
    settings.AuthorizedAddresses = UnpackList();
    settings.BlockedAddresses = UnpackList();
    FDataServer.ServerConfiguration().ModifyServer(settings);
    // Passes the new interval to the running timer as well, since ModifyServer is given only the
    // settings. The value is multiplied by 1000, so 30 becomes 30000, and the largest possible
    // 65535 gives 65535000, which still fits in 32 bits.
    FDataServer.SetDeadSessionTimerInterval(int32_t(settings.DeadSessionInterval) * 1000);
    BeginPack();
    EndPack();
}

void TAdminThread::GetConfig() {
    TConfigServerSettings settings;
    FDataServer.ServerConfiguration().GetServer(settings);
    BeginPack();
    PackBool(settings.DenyLogins);
    PackValue<uint16_t>(settings.MaxConnections);
    PackValue<uint16_t>(settings.Timeout);
    PackValue<uint16_t>(settings.DeadSessionInterval);
    PackValue<uint16_t>(settings.DeadSessionExpires);
    PackValue<uint16_t>(settings.MaxDeadSessions);
    PackString(settings.TemporaryDirectory);
    PackList(settings.AuthorizedAddresses);
    PackList(settings.BlockedAddresses);
    EndPack();
}

void TAdminThread::SessionRequests(uint16_t requestCode) {
    switch (requestCode) {
        case REQUEST_GETSESSIONS:
            BeginPack();
            PackValue<int32_t>(FDataServer.GetServerSessionCount());
            EndPack();
            return;
        case REQUEST_GETCONNECTEDSESSIONS:
            BeginPack();
            PackValue<int32_t>(FDataServer.GetConnectedServerSessionCount());
            EndPack();
            return;
        case REQUEST_GETSESSIONINFO: {
            // This is a number within the server's list, not a session ID as in the disconnect and
            // remove requests.
            const int32_t number = Items().Value<int32_t>();
            TServerSessionInfo info;
            const bool found = FDataServer.GetServerSessionInfo(number, info);
            BeginPack();
            // The flag goes first because the fields follow only when it is true. A session can
            // disappear between the count and this request, so a missing one is an ordinary answer
            // and not an error.
            PackBool(found);
            if (found) {
                PackValue<uint32_t>(info.SessionID);
                PackValue<double>(info.CreatedOn);
                PackValue<double>(info.LastConnectedOn);
                PackString(info.UserName);
                PackString(info.UserAddress);
                PackBool(info.IsEncryptedSession);
                PackString(info.LastUserAddress);
            }
            EndPack();
            return;
        }
        case REQUEST_DISCONNECTSESSION:
        case REQUEST_REMOVESESSION: {
            const uint32_t id = Items().Value<uint32_t>();
            const bool done = requestCode == REQUEST_DISCONNECTSESSION ? FDataServer.DisconnectServerSession(id)
                                                                       : FDataServer.RemoveServerSession(id);
            BeginPack();
            // Failure comes back as a false flag and is not raised, so the client has to look at
            // the value.
            PackBool(done);
            EndPack();
            return;
        }
    }
}

void TAdminThread::ServerRequests(uint16_t requestCode) {
    const TDataServerParams& params = FDataServer.Params();
    switch (requestCode) {
        case REQUEST_GETLOGCOUNT: {
            const int32_t count = FDataServer.Log().Count();
            BeginPack();
            PackValue<int32_t>(count);
            EndPack();
            return;
        }
        case REQUEST_GETLOGRECORD: {
            const int32_t number = Items().Value<int32_t>();
            // Fetched before BeginPack, so an exception here leaves no started reply behind.
            const TDataLogRecord record = FDataServer.Log().Record(number);
            BeginPack();
            // The record is sent as raw bytes, so its field order, sizes and padding are part of
            // the protocol and cannot change without the clients.
            Pack(&record, sizeof record);
            EndPack();
            return;
        }
        case REQUEST_GETSERVERNAME:
            BeginPack();
            PackString(FDataServer.Name());
            EndPack();
            return;
        case REQUEST_GETSERVERDESC:
            BeginPack();
            PackString(FDataServer.Description());
            EndPack();
            return;
        case REQUEST_STARTSERVER:
        case REQUEST_STOPSERVER:
            // Both act on the main server only, and the empty reply goes out over this
            // administration connection once the call has returned.
            if (requestCode == REQUEST_STARTSERVER)
                FDataServer.StartMainServer();
            else
                FDataServer.StopMainServer();
            BeginPack();
            EndPack();
            return;
        case REQUEST_GETUPTIME:
            BeginPack();
            PackValue<int64_t>(FDataServer.GetUpTime());
            EndPack();
            return;
        case REQUEST_GETMEMORYUSAGE:
            BeginPack();
            PackValue<double>(FDataServer.GetMemoryUsage());
            EndPack();
            return;
        case REQUEST_GETMAINPORT:
        case REQUEST_GETADMINPORT: {
            // The bound port while listening (the system's choice when 0 was asked for), else the setting.
            const uint32_t bound =
                requestCode == REQUEST_GETMAINPORT ? FDataServer.MainPort() : FDataServer.AdminPort();
            BeginPack();
            // With a setting of 0 and a system choice of 50123, a listening server reports 50123;
            // when it is not listening, bound is 0 and the setting itself is reported.
            PackValue<uint32_t>(bound ? bound
                                      : (requestCode == REQUEST_GETMAINPORT ? params.MainPort : params.AdminPort));
            EndPack();
            return;
        }
        case REQUEST_GETMAINADDRESS:
            BeginPack();
            PackString(params.MainAddress);
            EndPack();
            return;
        case REQUEST_GETADMINADDRESS:
            BeginPack();
            PackString(params.AdminAddress);
            EndPack();
            return;
        case REQUEST_GETDATETIME:
            BeginPack();
            PackValue<double>(rtl::Now());
            EndPack();
            return;
        case REQUEST_GETUTCDATETIME:
            BeginPack();
            PackValue<double>(FDataServer.GetUTCDateTime());
            EndPack();
            return;
    }
}

}  // namespace quarry::server

// Forwarding of the administration operations to the server of a server
// engine, with the refusals of its configuration raised as engine errors.
#include "engine/core/engine/ServerInterface.h"

#include <cctype>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {
// Compares two names without regard to case. Lengths are compared first, so the loop can index
// both strings by the same position: "MEMORY" matches "Memory", while "Memory " with its trailing
// space has 7 characters against 6 and fails at once.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts to unsigned char matter: std::tolower is undefined for a negative char, which a
    // byte above 127 becomes where char is signed.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

// Null means there is nothing to administer, either because the engine is local or because it has
// no server object. The pointer is looked up again on each call and not cached here.
TDataServer* TServerInterface::Server() const { return FEngine.IsServer() ? FEngine.Server() : nullptr; }

// Gives the address of the configuration inside the server object, so callers must not delete it
// or keep it beyond the server's life. A null result is what turns the operations below into quiet
// no-ops.
TConfiguration* TServerInterface::Config() const {
    TDataServer* server = Server();
    return server ? &server->Configuration() : nullptr;
}

// Starts from a fresh context, so names from an earlier error cannot leak into this one. Server()
// is dereferenced without a test: call this only after Config() or Server() has returned non-null.
// It does not return, which is why callers have no return statement after it.
void TServerInterface::Refuse(uint16_t code, TNamed named, const std::string& name, const std::string& userName) {
    TErrorContext context;
    context.RemoteName = Server()->Name();
    switch (named) {
        case TNamed::User: context.UserName = name; break;
        case TNamed::Database: context.DatabaseName = name; break;
        case TNamed::Procedure: context.ProcedureName = name; break;
        case TNamed::Event: context.EventName = name; break;
    }
    // Runs after the switch so that a refused right carries both names: database "Sales" with user
    // "Ann" sets DatabaseName to "Sales" and UserName to "Ann". The empty default leaves alone
    // what the switch stored for TNamed::User.
    if (!userName.empty()) context.UserName = userName;
    FEngine.RaiseError(code, context);
}

// ---- users -----------------------------------------------------------------

void TServerInterface::GetServerUserNames(TNameList& list) {
    // Clearing comes before the configuration test, so a caller's old entries do not survive when
    // there is no configuration.
    list.clear();
    if (TConfiguration* c = Config()) c->GetUserList(list);
}

void TServerInterface::GetServerUser(const std::string& userName, std::string& userPassword,
                                     std::string& userDescription, bool& isAdministrator, uint16_t& maxConnections) {
    // With no configuration the output arguments keep whatever the caller had in them, and no
    // error tells the caller so.
    TConfiguration* c = Config();
    if (c && !c->GetUser(userName, userPassword, userDescription, isAdministrator, maxConnections))
        Refuse(QUARRY_REMOTENOUSER, TNamed::User, userName);
}

void TServerInterface::AddServerUser(const std::string& userName, const std::string& userPassword,
                                     const std::string& userDescription, bool isAdministrator,
                                     uint16_t maxConnections) {
    TConfiguration* c = Config();
    // This return must precede the name test: without a server even an empty name is ignored, and
    // Refuse would have no server whose name it could read.
    if (!c) return;
    // The empty name is caught here with its own code, because a false from AddUser below is
    // reported as a duplicate user.
    if (userName.empty()) Refuse(QUARRY_REMOTEINVUSER, TNamed::User, userName);
    if (!c->AddUser(userName, userPassword, userDescription, isAdministrator, maxConnections))
        Refuse(QUARRY_REMOTEDUPUSER, TNamed::User, userName);
}

void TServerInterface::ModifyServerUser(const std::string& userName, const std::string& userPassword,
                                        const std::string& userDescription, bool isAdministrator,
                                        uint16_t maxConnections) {
    // There is no separate test for an empty name here; a false from the configuration, whatever
    // the name, is reported as an unknown user.
    TConfiguration* c = Config();
    if (c && !c->ModifyUser(userName, userPassword, userDescription, isAdministrator, maxConnections))
        Refuse(QUARRY_REMOTENOUSER, TNamed::User, userName);
}

void TServerInterface::ModifyServerUserPassword(const std::string& userName, const std::string& userPassword) {
    // Passes on just the name and the new password, so a caller need not know the description,
    // administrator flag or connection limit as ModifyServerUser requires.
    TConfiguration* c = Config();
    if (c && !c->ModifyUserPassword(userName, userPassword)) Refuse(QUARRY_REMOTENOUSER, TNamed::User, userName);
}

void TServerInterface::DeleteServerUser(const std::string& userName) {
    TConfiguration* c = Config();
    if (c && !c->DeleteUser(userName)) Refuse(QUARRY_REMOTENOUSER, TNamed::User, userName);
}

// ---- databases -------------------------------------------------------------

void TServerInterface::GetServerDatabaseNames(TNameList& list) {
    list.clear();
    if (TConfiguration* c = Config()) c->GetAllDatabaseList(list);
}

void TServerInterface::GetServerDatabase(const std::string& databaseName, std::string& databaseDescription,
                                         std::string& serverPath) {
    // As with users, the description and path are left untouched when there is no configuration.
    TConfiguration* c = Config();
    if (c && !c->GetDatabase(databaseName, databaseDescription, serverPath))
        Refuse(QUARRY_REMOTENODB, TNamed::Database, databaseName);
}

void TServerInterface::AddServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                         const std::string& serverPath) {
    TConfiguration* c = Config();
    if (!c) return;
    // "Memory" and "Remote_Query" are reserved in any casing, so "memory" is refused with the same
    // code as an empty name. The test stands before AddDatabase, so a refused name never reaches
    // the configuration.
    if (databaseName.empty() || SameText(databaseName, "Memory") || SameText(databaseName, "Remote_Query"))
        Refuse(QUARRY_REMOTEINVDB, TNamed::Database, databaseName);
    // AddDatabase has one false for two failures, and this flag tells them apart: set means the
    // database is invalid because of its directory, clear means the name is already taken. It
    // starts false so that an untouched flag reads as a duplicate.
    bool directoryError = false;
    if (!c->AddDatabase(databaseName, databaseDescription, serverPath, directoryError))
        Refuse(directoryError ? QUARRY_REMOTEINVDB : QUARRY_REMOTEDUPDB, TNamed::Database, databaseName);
}

void TServerInterface::ModifyServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                            const std::string& serverPath) {
    TConfiguration* c = Config();
    if (!c) return;
    // The same flag as in AddServerDatabase, but a clear flag here means that the database to
    // modify was not found. Reserved names are not tested, since this call takes the name of an
    // existing entry.
    bool directoryError = false;
    if (!c->ModifyDatabase(databaseName, databaseDescription, serverPath, directoryError))
        Refuse(directoryError ? QUARRY_REMOTEINVDB : QUARRY_REMOTENODB, TNamed::Database, databaseName);
}

void TServerInterface::DeleteServerDatabase(const std::string& databaseName) {
    TConfiguration* c = Config();
    if (c && !c->DeleteDatabase(databaseName)) Refuse(QUARRY_REMOTENODB, TNamed::Database, databaseName);
}

void TServerInterface::GetServerDatabaseUserNames(const std::string& databaseName, TNameList& list) {
    list.clear();
    // Unlike the list of all databases, this one can be refused: an unknown database raises an
    // error, while a known one without users returns normally.
    TConfiguration* c = Config();
    if (c && !c->GetDatabaseUserList(databaseName, list)) Refuse(QUARRY_REMOTENODB, TNamed::Database, databaseName);
}

void TServerInterface::GetServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                             int32_t& userRights) {
    TConfiguration* c = Config();
    if (!c) return;
    // GetDatabase serves here as an existence test, and both strings are thrown away. Asking for
    // the database first lets a missing database be reported as such; the user lookup alone has a
    // single false and would blame the user.
    std::string description, path;
    if (!c->GetDatabase(databaseName, description, path)) Refuse(QUARRY_REMOTENODB, TNamed::Database, databaseName);
    if (!c->GetDatabaseUser(databaseName, authorizedUser, userRights))
        Refuse(QUARRY_REMOTENODBUSER, TNamed::Database, databaseName, authorizedUser);
}

void TServerInterface::AddServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                             int32_t rightsToAssign) {
    TConfiguration* c = Config();
    if (!c) return;
    std::string description, path;
    if (!c->GetDatabase(databaseName, description, path)) Refuse(QUARRY_REMOTENODB, TNamed::Database, databaseName);
    // The database is known to exist by now, so a false is read as the user already having an
    // entry in it. The error names both database and user.
    if (!c->AddDatabaseUser(databaseName, authorizedUser, rightsToAssign))
        Refuse(QUARRY_REMOTEDUPDBUSER, TNamed::Database, databaseName, authorizedUser);
}

void TServerInterface::ModifyServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                                int32_t rightsToAssign) {
    TConfiguration* c = Config();
    if (!c) return;
    std::string description, path;
    if (!c->GetDatabase(databaseName, description, path)) Refuse(QUARRY_REMOTENODB, TNamed::Database, databaseName);
    // After the existence test a false means the user has no entry to modify; this call does not
    // add one.
    if (!c->ModifyDatabaseUser(databaseName, authorizedUser, rightsToAssign))
        Refuse(QUARRY_REMOTENODBUSER, TNamed::Database, databaseName, authorizedUser);
}

void TServerInterface::DeleteServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) {
    TConfiguration* c = Config();
    if (!c) return;
    std::string description, path;
    // The database test comes before the deletion for the same reason as in GetServerDatabaseUser:
    // it decides which of the two names the error blames.
    if (!c->GetDatabase(databaseName, description, path)) Refuse(QUARRY_REMOTENODB, TNamed::Database, databaseName);
    if (!c->DeleteDatabaseUser(databaseName, authorizedUser))
        Refuse(QUARRY_REMOTENODBUSER, TNamed::Database, databaseName, authorizedUser);
}

// ---- procedures ------------------------------------------------------------

void TServerInterface::GetServerProcedureNames(TNameList& list) {
    list.clear();
    if (TConfiguration* c = Config()) c->GetAllProcedureList(list);
}

void TServerInterface::GetServerProcedure(const std::string& procedureName, std::string& procedureDescription) {
    TConfiguration* c = Config();
    // Code 11300 is this group's answer to an unknown procedure, used alike by reading, modifying,
    // deleting and the user operations.
    if (c && !c->GetProcedure(procedureName, procedureDescription))
        Refuse(QUARRY_ERR_11300, TNamed::Procedure, procedureName);
}

void TServerInterface::AddServerProcedure(const std::string& procedureName, const std::string& procedureDescription) {
    TConfiguration* c = Config();
    if (!c) return;
    // Separates the empty name, 11299, from a name that AddProcedure turns down, 11301. Procedures
    // have no reserved names.
    if (procedureName.empty()) Refuse(QUARRY_ERR_11299, TNamed::Procedure, procedureName);
    if (!c->AddProcedure(procedureName, procedureDescription))
        Refuse(QUARRY_ERR_11301, TNamed::Procedure, procedureName);
}

void TServerInterface::ModifyServerProcedure(const std::string& procedureName,
                                             const std::string& procedureDescription) {
    TConfiguration* c = Config();
    if (c && !c->ModifyProcedure(procedureName, procedureDescription))
        Refuse(QUARRY_ERR_11300, TNamed::Procedure, procedureName);
}

void TServerInterface::DeleteServerProcedure(const std::string& procedureName) {
    TConfiguration* c = Config();
    if (c && !c->DeleteProcedure(procedureName)) Refuse(QUARRY_ERR_11300, TNamed::Procedure, procedureName);
}

void TServerInterface::GetServerProcedureUserNames(const std::string& procedureName, TNameList& list) {
    list.clear();
    TConfiguration* c = Config();
    // An unknown procedure raises the error; an empty list without one means that the procedure
    // has no users or that there is no configuration.
    if (c && !c->GetProcedureUserList(procedureName, list))
        Refuse(QUARRY_ERR_11300, TNamed::Procedure, procedureName);
}

void TServerInterface::GetServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                              int32_t& userRights) {
    TConfiguration* c = Config();
    if (!c) return;
    std::string description;
    // The procedure counterpart of the database test: the description is discarded, and the call
    // only settles whether the procedure exists. For an unknown procedure the error is 11300 and
    // names no user; for a known one without this user it is 11303 and names both.
    if (!c->GetProcedure(procedureName, description)) Refuse(QUARRY_ERR_11300, TNamed::Procedure, procedureName);
    if (!c->GetProcedureUser(procedureName, authorizedUser, userRights))
        Refuse(QUARRY_ERR_11303, TNamed::Procedure, procedureName, authorizedUser);
}

void TServerInterface::AddServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                              int32_t rightsToAssign) {
    TConfiguration* c = Config();
    if (!c) return;
    std::string description;
    if (!c->GetProcedure(procedureName, description)) Refuse(QUARRY_ERR_11300, TNamed::Procedure, procedureName);
    // With the procedure found, a false is reported as a duplicate entry, 11304, where the other
    // user operations report a missing one, 11303.
    if (!c->AddProcedureUser(procedureName, authorizedUser, rightsToAssign))
        Refuse(QUARRY_ERR_11304, TNamed::Procedure, procedureName, authorizedUser);
}

void TServerInterface::ModifyServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                                 int32_t rightsToAssign) {
    TConfiguration* c = Config();
    if (!c) return;
    std::string description;
    if (!c->GetProcedure(procedureName, description)) Refuse(QUARRY_ERR_11300, TNamed::Procedure, procedureName);
    // Changes the rights of an entry already there; a user without one gets 11303 and has to be
    // added first.
    if (!c->ModifyProcedureUser(procedureName, authorizedUser, rightsToAssign))
        Refuse(QUARRY_ERR_11303, TNamed::Procedure, procedureName, authorizedUser);
}

void TServerInterface::DeleteServerProcedureUser(const std::string& procedureName,
                                                 const std::string& authorizedUser) {
    TConfiguration* c = Config();
    if (!c) return;
    std::string description;
    if (!c->GetProcedure(procedureName, description)) Refuse(QUARRY_ERR_11300, TNamed::Procedure, procedureName);
    // Removing a user who has no entry is an error, not a silent success, so a repeated deletion
    // raises 11303.
    if (!c->DeleteProcedureUser(procedureName, authorizedUser))
        Refuse(QUARRY_ERR_11303, TNamed::Procedure, procedureName, authorizedUser);
}

// ---- events ----------------------------------------------------------------

void TServerInterface::GetServerEventNames(TNameList& list) {
    list.clear();
    if (TConfiguration* c = Config()) c->GetEventList(list);
}

void TServerInterface::GetServerEvent(const std::string& eventName, TServerEvent& event) {
    TConfiguration* c = Config();
    // The event is filled by the configuration; with no configuration the caller's structure stays
    // as it was.
    if (c && !c->GetEvent(eventName, event)) Refuse(QUARRY_ERR_11306, TNamed::Event, eventName);
}

void TServerInterface::AddServerEvent(const std::string& eventName, const TServerEvent& event) {
    TConfiguration* c = Config();
    if (!c) return;
    // Events follow the pattern of procedures: 11305 for an empty name, 11307 when AddEvent
    // refuses, and 11306 elsewhere for an unknown event.
    if (eventName.empty()) Refuse(QUARRY_ERR_11305, TNamed::Event, eventName);
    if (!c->AddEvent(eventName, event)) Refuse(QUARRY_ERR_11307, TNamed::Event, eventName);
}

void TServerInterface::ModifyServerEvent(const std::string& eventName, const TServerEvent& event) {
    TConfiguration* c = Config();
    if (c && !c->ModifyEvent(eventName, event)) Refuse(QUARRY_ERR_11306, TNamed::Event, eventName);
}

void TServerInterface::DeleteServerEvent(const std::string& eventName) {
    TConfiguration* c = Config();
    if (c && !c->DeleteEvent(eventName)) Refuse(QUARRY_ERR_11306, TNamed::Event, eventName);
}

// ---- settings, listeners, figures, sessions --------------------------------

void TServerInterface::GetServerConfig(TServerSettings& settings) {
    // The settings are not reset first, so without a configuration the caller still holds its own
    // values.
    if (TConfiguration* c = Config()) c->GetServer(settings);
}

void TServerInterface::ModifyServerConfig(const TServerSettings& settings) {
    TConfiguration* c = Config();
    if (!c) return;
    // The minimum is applied to a copy, so the caller's structure does not show it: a
    // ConnectTimeout of 15 is stored as 60, while 60 and 300 are stored unchanged. Read the
    // settings back to see what was kept.
    TServerSettings stored = settings;
    if (stored.ConnectTimeout < 60) stored.ConnectTimeout = 60;
    c->ModifyServer(stored);
    // The stored settings alone do not move the running timer, so it is set here as well. The
    // factor turns seconds into milliseconds: 30 becomes 30000. Server() needs no test, because a
    // configuration was obtained from it above.
    Server()->SetDeadSessionTimerInterval(int32_t(settings.DeadSessionInterval) * 1000);
}

// Each of these four reads the pointer once and uses that same pointer for test and call. Without
// a server they return silently, so a caller cannot tell from them whether a listener was started
// or stopped.
void TServerInterface::StartMainServer() { if (TDataServer* s = Server()) s->StartMainServer(); }
void TServerInterface::StopMainServer() { if (TDataServer* s = Server()) s->StopMainServer(); }
void TServerInterface::StartAdminServer() { if (TDataServer* s = Server()) s->StartAdminServer(); }
void TServerInterface::StopAdminServer() { if (TDataServer* s = Server()) s->StopAdminServer(); }

// In this and the next two, 0 also stands for "no server", so it should not be taken as a measured
// figure.
double TServerInterface::GetServerUTCDateTime() { TDataServer* s = Server(); return s ? s->GetUTCDateTime() : 0; }
int64_t TServerInterface::GetServerUpTime() { TDataServer* s = Server(); return s ? s->GetUpTime() : 0; }
double TServerInterface::GetServerMemoryUsage() { TDataServer* s = Server(); return s ? s->GetMemoryUsage() : 0; }

int32_t TServerInterface::GetServerSessionCount() {
    TDataServer* s = Server();
    return s ? s->GetServerSessionCount() : 0;
}

int32_t TServerInterface::GetServerConnectedSessionCount() {
    TDataServer* s = Server();
    return s ? s->GetConnectedServerSessionCount() : 0;
}

bool TServerInterface::GetServerSessionInfo(int32_t sessionNum, TServerSessionInfo& info) {
    TDataServer* s = Server();
    // False covers both a missing server and a server that reports no such session; in the first
    // case info is not touched.
    return s && s->GetServerSessionInfo(sessionNum, info);
}

bool TServerInterface::DisconnectServerSession(uint32_t sessionID) {
    TDataServer* s = Server();
    // Takes the session's ID, not the position number that GetServerSessionInfo takes. False can
    // again mean that there is no server.
    return s && s->DisconnectServerSession(sessionID);
}

bool TServerInterface::RemoveServerSession(uint32_t sessionID) {
    TDataServer* s = Server();
    return s && s->RemoveServerSession(sessionID);
}

// ---- events fired by the server ----------------------------------------------

void TServerInterface::ServerStart() {
    // The firing operations test IsServer and the callback, not the server object. The callback's
    // bool result is dropped here and in the operations below, so a callback cannot veto anything
    // through it.
    if (FEngine.IsServer() && FStart.Callback) FStart.Callback(FStart.ClientData);
}

void TServerInterface::ServerStop() {
    if (FEngine.IsServer() && FStop.Callback) FStop.Callback(FStop.ClientData);
}

void TServerInterface::LogServerEvent(const TDataLogRecord& logRecord) {
    if (!FEngine.IsServer() || !FLogEvent.Callback) return;
    // The callback gets a record of its own, made after the tests so that nothing is copied when
    // no callback is installed.
    const TDataLogRecord copy = logRecord;
    FLogEvent.Callback(FLogEvent.ClientData, copy);
}

int32_t TServerInterface::GetServerLogCount() {
    // The count comes back through the reference argument; starting at 0 gives a defined answer if
    // the callback is absent or leaves it alone.
    int32_t count = 0;
    if (FEngine.IsServer() && FLogCount.Callback) FLogCount.Callback(FLogCount.ClientData, count);
    return count;
}

TDataLogRecord TServerInterface::GetServerLogRecord(int32_t number) {
    TDataLogRecord record;
    // Zeroes the record so that a missing callback, or one that fills just some fields, yields
    // zeros and not stack contents. This relies on TDataLogRecord being plain data; a member such
    // as std::string would be corrupted by memset.
    std::memset(&record, 0, sizeof record);
    if (FEngine.IsServer() && FLogRecord.Callback) FLogRecord.Callback(FLogRecord.ClientData, number, record);
    return record;
}

void* TServerInterface::ServerConnect(bool isEncrypted, const std::string& connectAddress) {
    // The callback may put its own pointer here. This class does not store it: the caller receives
    // it and passes it in again to the later connection operations. Null means that nothing was
    // attached.
    void* userData = nullptr;
    if (FEngine.IsServer() && FConnect.Callback)
        FConnect.Callback(FConnect.ClientData, isEncrypted, connectAddress, userData);
    return userData;
}

void TServerInterface::ServerReconnect(bool isEncrypted, const std::string& connectAddress, void* userData) {
    // The pointer goes by value here, as in login and disconnect, so the callback can use what it
    // points to but cannot replace it.
    if (FEngine.IsServer() && FReconnect.Callback)
        FReconnect.Callback(FReconnect.ClientData, isEncrypted, connectAddress, userData);
}

void TServerInterface::ServerLogin(const std::string& userName, void* userData) {
    if (FEngine.IsServer() && FLogin.Callback) FLogin.Callback(FLogin.ClientData, userName, userData);
}

void TServerInterface::ServerLogout(void*& userData) {
    // Logout passes the pointer by reference, so the callback can replace or clear it and the
    // caller sees the change.
    if (FEngine.IsServer() && FLogout.Callback) FLogout.Callback(FLogout.ClientData, userData);
}

void TServerInterface::ServerDisconnect(void* userData, const std::string& lastConnectAddress) {
    if (FEngine.IsServer() && FDisconnect.Callback)
        FDisconnect.Callback(FDisconnect.ClientData, userData, lastConnectAddress);
}

void TServerInterface::ServerScheduledEvent(const std::string& eventName, bool& completed) {
    // Without a callback, completed keeps the value the caller gave it, so the caller must set it
    // beforehand.
    if (FEngine.IsServer() && FScheduledEvent.Callback)
        FScheduledEvent.Callback(FScheduledEvent.ClientData, eventName, completed);
}

void TServerInterface::ServerProcedure(TDataSession& dataSession, const std::string& procedureName,
                                       const TProcedureParams& in, TProcedureParams& out) {
    // Emptied before the tests, so results of an earlier call cannot pass for new ones when no
    // callback runs. The arguments in and out must be different objects, or this line would wipe
    // the inputs.
    out = TProcedureParams{};
    if (!FEngine.IsServer() || !FProcedure.Callback) return;
    // The old mark is saved and not assumed false: in a nested call it is already true and must
    // stay true when the inner call ends.
    const bool wasInside = dataSession.InsideEngine();
    dataSession.SetInsideEngine(true);
    // The guard is set up before the callback runs, so the mark is put back on leaving the scope,
    // even if the callback throws.
    rtl::TFinally restore{[&] { dataSession.SetInsideEngine(wasInside); }};
    FProcedure.Callback(FProcedure.ClientData, &dataSession, procedureName, in, out);
}

}  // namespace quarry

// The session component's remote administration: the active check, the
// conversions, and one request of the core session's connection per call
// (TRemoteAdministration); and the bridges of the core session's remote
// questions and reports to the component's events.
#include "engine/components/QuarrySession.h"

#include <cstring>

#include "engine/components/QuarryProcedureParams.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/core/remote/RemoteConnection.h"
#include "platform/db/DBErrors.h"
#include "engine/components/AdministrationConversions.h"

namespace quarry {

namespace {

using administration::A;
using administration::U;

// These three names bind the shared conversion helpers to the list and event types of the remote
// connection, so the methods below need not spell out a template argument.
void FillList(rtl::TStrings& list, const TNameList& names) { administration::FillList(list, names); }
TNameList ListOf(const rtl::TStrings& list) { return administration::ListOf<TNameList>(list); }
constexpr auto EventOf = administration::EventOf<TRemoteEvent>;

// The calls of an active session; the core session does nothing when it is local.
TRemoteAdministration Calls(const TQuarrySession& session) {
    // The check has to come first: HandleOrNull may give a null pointer, and the next line
    // dereferences it without a test. Methods that use FHandle directly call Calls beforehand for
    // the same reason.
    session.CheckActive();
    return TRemoteAdministration(*session.HandleOrNull());
}

// CurrentRemoteUser returns a reference, so its empty answer needs an object that outlives the
// call; a temporary string would leave the caller with a dangling reference.
const std::string kNoUser;

// A name with a character the engine's code page cannot hold would reach the
// server as another name (each such character a "?"), and a change or a
// delete would hit that other entry: it is refused as an invalid name.
std::string NameOf(const TQuarrySession& session, const std::string& name, uint16_t invalidCode) {
    std::string ansi = A(name);
    // The handle is tested for null because NameOf is evaluated as an argument of a call on
    // Calls(...), and before C++17 the language does not fix which of the two runs first. Without
    // a handle, or with a local session, the name is returned unchecked, as nothing is sent to a
    // server.
    TDataSession* handle = session.HandleOrNull();
    if (handle && handle->IsRemote() && U(ansi) != name) handle->Engine().RaiseError(invalidCode);
    return ansi;
}

}  // namespace

// ---- who is connected -------------------------------------------------------

const std::string& TQuarrySession::CurrentRemoteUser() const {
    // The order of the conditions matters: FHandle is touched only once Active() has answered
    // true. An inactive session and a local one both give the empty name instead of an error.
    if (!Active() || !FHandle->IsRemote()) return kNoUser;
    return FHandle->Remote().UserName();
}

int32_t TQuarrySession::CurrentRemoteID() const {
    // Zero stands for "no remote session" here, for an inactive session as well as for a local
    // one; unlike the administration calls, this query does not raise an error when the session is
    // inactive.
    if (!Active() || !FHandle->IsRemote()) return 0;
    return int32_t(FHandle->Remote().RemoteID());
}

std::string TQuarrySession::CurrentServerUser() const {
    // A handle that was handed over to this component is asked only while it is inside the engine;
    // otherwise the answer is empty. A handle that was not acquired skips the InsideEngine test,
    // because the && stops at FAcquiredHandle.
    if (!Active() || (FAcquiredHandle && !FHandle->InsideEngine())) return {};
    return U(FHandle->ServerUser());
}

std::string TQuarrySession::CurrentServerUserAddress() const {
    if (!Active() || (FAcquiredHandle && !FHandle->InsideEngine())) return {};
    return U(FHandle->ServerUserAddress());
}

// ---- users -----------------------------------------------------------------

void TQuarrySession::GetRemoteUserNames(rtl::TStrings& list) {
    // The names are collected in a local list first, so a request that raises an error leaves the
    // caller's list as it was. The other name lists without an owner argument work the same way.
    TNameList names;
    Calls(*this).GetRemoteUserNames(names);
    FillList(list, names);
}

void TQuarrySession::GetRemoteUser(const std::string& userName, std::string& userPassword,
                                   std::string& userDescription, bool& isAdministrator, uint16_t& maxConnections) {
    // The two texts arrive in the engine's code page, so they go into locals and are converted
    // only after the request has succeeded. The two plain values need no conversion and are handed
    // to the request directly.
    std::string password, description;
    TRemoteAdministration calls = Calls(*this);
    // On a local session the call would do nothing, and the assignments below would then overwrite
    // the caller's strings with empty ones. Returning here leaves all output arguments untouched;
    // the other Get methods with output arguments use the same test.
    if (!FHandle->IsRemote()) return;
    calls.GetRemoteUser(NameOf(*this, userName, QUARRY_REMOTEINVUSER), password, description, isAdministrator, maxConnections);
    userPassword = U(password);
    userDescription = U(description);
}

void TQuarrySession::AddRemoteUser(const std::string& userName, const std::string& userPassword,
                                   const std::string& userDescription, bool isAdministrator,
                                   uint16_t maxConnections) {
    // Only the name goes through NameOf, because it is the key that selects an entry on the
    // server. The other texts are converted by A without the round trip.
    Calls(*this).AddRemoteUser(NameOf(*this, userName, QUARRY_REMOTEINVUSER), A(userPassword), A(userDescription), isAdministrator, maxConnections);
}

void TQuarrySession::ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                                      const std::string& userDescription, bool isAdministrator,
                                      uint16_t maxConnections) {
    // The name serves as the key of the entry to change, and there is no argument for a new name,
    // so this call cannot rename a user.
    Calls(*this).ModifyRemoteUser(NameOf(*this, userName, QUARRY_REMOTEINVUSER), A(userPassword), A(userDescription), isAdministrator,
                                  maxConnections);
}

void TQuarrySession::ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword) {
    Calls(*this).ModifyRemoteUserPassword(NameOf(*this, userName, QUARRY_REMOTEINVUSER), A(userPassword));
}

void TQuarrySession::DeleteRemoteUser(const std::string& userName) { Calls(*this).DeleteRemoteUser(NameOf(*this, userName, QUARRY_REMOTEINVUSER)); }

// ---- databases -------------------------------------------------------------

void TQuarrySession::GetRemoteDatabaseNames(rtl::TStrings& list) {
    TNameList names;
    Calls(*this).GetRemoteDatabaseNames(names);
    FillList(list, names);
}

void TQuarrySession::GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription,
                                       std::string& serverPath) {
    TRemoteAdministration calls = Calls(*this);
    if (!FHandle->IsRemote()) return;
    // Locals again, so that description and path change together: both are assigned after the
    // request returned, or neither is when it raises an error.
    std::string description, path;
    calls.GetRemoteDatabase(NameOf(*this, databaseName, QUARRY_REMOTEINVDB), description, path);
    databaseDescription = U(description);
    serverPath = U(path);
}

void TQuarrySession::AddRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                       const std::string& serverPath) {
    Calls(*this).AddRemoteDatabase(NameOf(*this, databaseName, QUARRY_REMOTEINVDB), A(databaseDescription), A(serverPath));
}

void TQuarrySession::ModifyRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                          const std::string& serverPath) {
    Calls(*this).ModifyRemoteDatabase(NameOf(*this, databaseName, QUARRY_REMOTEINVDB), A(databaseDescription), A(serverPath));
}

void TQuarrySession::DeleteRemoteDatabase(const std::string& databaseName) {
    Calls(*this).DeleteRemoteDatabase(NameOf(*this, databaseName, QUARRY_REMOTEINVDB));
}

void TQuarrySession::GetRemoteDatabaseUserNames(const std::string& databaseName, rtl::TStrings& list) {
    // Clearing comes before the active check, so the caller's list is empty even when the check or
    // the request raises an error. Names of a previously asked database therefore cannot be
    // mistaken for those of this one.
    list.Clear();
    TNameList names;
    Calls(*this).GetRemoteDatabaseUserNames(NameOf(*this, databaseName, QUARRY_REMOTEINVDB), names);
    FillList(list, names);
}

void TQuarrySession::GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                           TDatabaseRights& userRights) {
    TRemoteAdministration calls = Calls(*this);
    if (!FHandle->IsRemote()) return;
    // Rights travel as a 32-bit mask, of which the conversion takes the low 16 bits: 0x00010003
    // would be read as 0x0003. Starting from zero means that a call which sets nothing yields an
    // empty mask.
    uint32_t rights = 0;
    // Each name has its own error code, so the caller can tell a bad database name from a bad user
    // name. If both are bad, either code may be raised, since C++ does not fix the order in which
    // arguments are evaluated.
    calls.GetRemoteDatabaseUser(NameOf(*this, databaseName, QUARRY_REMOTEINVDB), NameOf(*this, authorizedUser, QUARRY_REMOTEINVDBUSER), rights);
    userRights = EngineToDatabaseRights(uint16_t(rights));
}

void TQuarrySession::AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                           const TDatabaseRights& rightsToAssign) {
    // The set of rights is turned into the engine's mask by the counterpart of the conversion in
    // GetRemoteDatabaseUser; the two have to agree on the meaning of each bit, or rights read and
    // written back would change.
    Calls(*this).AddRemoteDatabaseUser(NameOf(*this, databaseName, QUARRY_REMOTEINVDB), NameOf(*this, authorizedUser, QUARRY_REMOTEINVDBUSER), DatabaseToEngineRights(rightsToAssign));
}

void TQuarrySession::ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                              const TDatabaseRights& rightsToAssign) {
    Calls(*this).ModifyRemoteDatabaseUser(NameOf(*this, databaseName, QUARRY_REMOTEINVDB), NameOf(*this, authorizedUser, QUARRY_REMOTEINVDBUSER),
                                          DatabaseToEngineRights(rightsToAssign));
}

void TQuarrySession::DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) {
    Calls(*this).DeleteRemoteDatabaseUser(NameOf(*this, databaseName, QUARRY_REMOTEINVDB), NameOf(*this, authorizedUser, QUARRY_REMOTEINVDBUSER));
}

// ---- procedures ------------------------------------------------------------

void TQuarrySession::GetRemoteProcedureNames(rtl::TStrings& list) {
    TNameList names;
    Calls(*this).GetRemoteProcedureNames(names);
    FillList(list, names);
}

void TQuarrySession::GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription) {
    TRemoteAdministration calls = Calls(*this);
    if (!FHandle->IsRemote()) return;
    std::string description;
    calls.GetRemoteProcedure(NameOf(*this, procedureName, QUARRY_ERR_11299), description);
    procedureDescription = U(description);
}

void TQuarrySession::AddRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription) {
    Calls(*this).AddRemoteProcedure(NameOf(*this, procedureName, QUARRY_ERR_11299), A(procedureDescription));
}

void TQuarrySession::ModifyRemoteProcedure(const std::string& procedureName,
                                           const std::string& procedureDescription) {
    Calls(*this).ModifyRemoteProcedure(NameOf(*this, procedureName, QUARRY_ERR_11299), A(procedureDescription));
}

void TQuarrySession::DeleteRemoteProcedure(const std::string& procedureName) {
    Calls(*this).DeleteRemoteProcedure(NameOf(*this, procedureName, QUARRY_ERR_11299));
}

void TQuarrySession::GetRemoteProcedureUserNames(const std::string& procedureName, rtl::TStrings& list) {
    // As with the users of a database, the list is emptied before anything can fail, so it never
    // keeps the users of another procedure.
    list.Clear();
    TNameList names;
    Calls(*this).GetRemoteProcedureUserNames(NameOf(*this, procedureName, QUARRY_ERR_11299), names);
    FillList(list, names);
}

void TQuarrySession::GetRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                            TProcedureRights& userRights) {
    TRemoteAdministration calls = Calls(*this);
    if (!FHandle->IsRemote()) return;
    uint32_t rights = 0;
    calls.GetRemoteProcedureUser(NameOf(*this, procedureName, QUARRY_ERR_11299), NameOf(*this, authorizedUser, QUARRY_ERR_11302), rights);
    // The low 16 bits are converted with the procedure mapping, not the database one: the two
    // kinds of rights are separate types, and each needs its own pair of conversions.
    userRights = EngineToProcedureRights(uint16_t(rights));
}

void TQuarrySession::AddRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                            const TProcedureRights& rightsToAssign) {
    Calls(*this).AddRemoteProcedureUser(NameOf(*this, procedureName, QUARRY_ERR_11299), NameOf(*this, authorizedUser, QUARRY_ERR_11302), ProcedureToEngineRights(rightsToAssign));
}

void TQuarrySession::ModifyRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                               const TProcedureRights& rightsToAssign) {
    Calls(*this).ModifyRemoteProcedureUser(NameOf(*this, procedureName, QUARRY_ERR_11299), NameOf(*this, authorizedUser, QUARRY_ERR_11302),
                                           ProcedureToEngineRights(rightsToAssign));
}

void TQuarrySession::DeleteRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser) {
    Calls(*this).DeleteRemoteProcedureUser(NameOf(*this, procedureName, QUARRY_ERR_11299), NameOf(*this, authorizedUser, QUARRY_ERR_11302));
}

// ---- events ----------------------------------------------------------------

void TQuarrySession::GetRemoteEventNames(rtl::TStrings& list) {
    TNameList names;
    Calls(*this).GetRemoteEventNames(names);
    FillList(list, names);
}

void TQuarrySession::GetRemoteEvent(const std::string& eventName, std::string& eventDescription,
                                    TEventRunType& eventRunType, double& eventStartDate, double& eventEndDate,
                                    double& eventStartTime, double& eventEndTime, uint16_t& eventInterval,
                                    TEventDays& eventDays, TEventDayOfMonth& eventDayOfMonth,
                                    TEventDayOfWeek& eventDayOfWeek, TEventMonths& eventMonths,
                                    double& eventLastRun) {
    TRemoteAdministration calls = Calls(*this);
    if (!FHandle->IsRemote()) return;
    // The event arrives as one record and is spread over the output arguments only after the
    // request has succeeded, so a failure leaves every one of them unchanged.
    TRemoteEvent e;
    calls.GetRemoteEvent(NameOf(*this, eventName, QUARRY_ERR_11305), e);
    eventDescription = U(e.Description);
    // The run type is carried over by its number, so both enumerations must keep the same
    // numbering. The day of the month and the day of the week go through conversion functions
    // instead, while the sets of days and months are copied as they are.
    eventRunType = TEventRunType(e.RunType);
    eventStartDate = e.StartDate;
    eventEndDate = e.EndDate;
    eventStartTime = e.StartTime;
    eventEndTime = e.EndTime;
    eventInterval = e.Interval;
    eventDays = e.Days;
    eventDayOfMonth = EngineToDayOfMonth(e.DayOfMonth);
    eventDayOfWeek = EngineToDayOfWeek(e.DayOfWeek);
    eventMonths = e.Months;
    // The last run is only read: neither AddRemoteEvent nor ModifyRemoteEvent has an argument for
    // it.
    eventLastRun = e.LastRun;
}

void TQuarrySession::AddRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                                    TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                                    double eventStartTime, double eventEndTime, uint16_t eventInterval,
                                    const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                                    TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths) {
    // The name is passed beside the record, not in it. The four doubles go to EventOf by position,
    // start date, end date, start time, end time; exchanging two of them would compile without a
    // complaint.
    Calls(*this).AddRemoteEvent(NameOf(*this, eventName, QUARRY_ERR_11305),
                                EventOf(eventDescription, eventRunType, eventStartDate, eventEndDate,
                                        eventStartTime, eventEndTime, eventInterval, eventDays, eventDayOfMonth,
                                        eventDayOfWeek, eventMonths));
}

void TQuarrySession::ModifyRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                                       TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                                       double eventStartTime, double eventEndTime, uint16_t eventInterval,
                                       const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                                       TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths) {
    // The whole schedule is passed each time, so a caller who wants to change one value first
    // reads the others with GetRemoteEvent and hands them back.
    Calls(*this).ModifyRemoteEvent(NameOf(*this, eventName, QUARRY_ERR_11305),
                                   EventOf(eventDescription, eventRunType, eventStartDate, eventEndDate,
                                           eventStartTime, eventEndTime, eventInterval, eventDays, eventDayOfMonth,
                                           eventDayOfWeek, eventMonths));
}

void TQuarrySession::DeleteRemoteEvent(const std::string& eventName) { Calls(*this).DeleteRemoteEvent(NameOf(*this, eventName, QUARRY_ERR_11305)); }

// ---- settings, log, listener, figures, sessions --------------------------------

void TQuarrySession::GetRemoteConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                                     uint16_t& deadSessionInterval, uint16_t& deadSessionExpires,
                                     uint16_t& maxDeadSessions, std::string& tempDirectory,
                                     rtl::TStrings& authorizedAddresses, rtl::TStrings& blockedAddresses) {
    TRemoteAdministration calls = Calls(*this);
    // The lists are cleared after the active check, so an inactive session leaves them alone, but
    // before the local test, so a local session gets two empty lists while the other output
    // arguments keep their values. If the request itself fails, the lists are likewise already
    // empty.
    authorizedAddresses.Clear();
    blockedAddresses.Clear();
    if (!FHandle->IsRemote()) return;
    TRemoteConfig config;
    TNameList authorized, blocked;
    calls.GetRemoteConfig(config, authorized, blocked);
    denyLogins = config.DenyLogins;
    maxConnections = config.MaxConnections;
    connectTimeout = config.ConnectTimeout;
    deadSessionInterval = config.DeadSessionInterval;
    deadSessionExpires = config.DeadSessionExpires;
    maxDeadSessions = config.MaxDeadSessions;
    tempDirectory = U(config.TempDirectory);
    FillList(authorizedAddresses, authorized);
    FillList(blockedAddresses, blocked);
}

void TQuarrySession::ModifyRemoteConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                                        uint16_t deadSessionInterval, uint16_t deadSessionExpires,
                                        uint16_t maxDeadSessions, const std::string& tempDirectory,
                                        const rtl::TStrings& authorizedAddresses,
                                        const rtl::TStrings& blockedAddresses) {
    // All settings and both address lists go out in one request, and no argument can say "leave
    // this as it is". To change a single setting, read the rest with GetRemoteConfig and pass them
    // again.
    TRemoteConfig config;
    config.DenyLogins = denyLogins;
    config.MaxConnections = maxConnections;
    config.ConnectTimeout = connectTimeout;
    config.DeadSessionInterval = deadSessionInterval;
    config.DeadSessionExpires = deadSessionExpires;
    config.MaxDeadSessions = maxDeadSessions;
    config.TempDirectory = A(tempDirectory);
    Calls(*this).ModifyRemoteConfig(config, ListOf(authorizedAddresses), ListOf(blockedAddresses));
}

// Count and record are separate requests, so the log may have changed between them; a count read
// earlier is no guarantee for a later GetRemoteLogRecord. The same holds for the session counts
// and GetRemoteSessionInfo.
int32_t TQuarrySession::GetRemoteLogCount() { return int32_t(Calls(*this).GetRemoteLogCount()); }
TLogRecord TQuarrySession::GetRemoteLogRecord(int32_t number) {
    return Calls(*this).GetRemoteLogRecord(uint32_t(number));
}
void TQuarrySession::StartRemoteServer() { Calls(*this).StartRemoteServer(); }
void TQuarrySession::StopRemoteServer() { Calls(*this).StopRemoteServer(); }
std::string TQuarrySession::GetRemoteEngineVersion() { return Calls(*this).GetRemoteEngineVersion(); }
double TQuarrySession::GetRemoteDateTime() { return Calls(*this).GetRemoteDateTime(); }
double TQuarrySession::GetRemoteUTCDateTime() { return Calls(*this).GetRemoteUTCDateTime(); }
int64_t TQuarrySession::GetRemoteUpTime() { return Calls(*this).GetRemoteUpTime(); }
double TQuarrySession::GetRemoteMemoryUsage() { return Calls(*this).GetRemoteMemoryUsage(); }
// Names, descriptions and addresses come in the engine's code page and are converted with U, while
// the figures around them only change their integer type.
std::string TQuarrySession::GetRemoteServerName() { return U(Calls(*this).GetRemoteServerName()); }
std::string TQuarrySession::GetRemoteServerDescription() { return U(Calls(*this).GetRemoteServerDescription()); }
std::string TQuarrySession::GetRemoteMainAddress() { return U(Calls(*this).GetRemoteMainAddress()); }
int32_t TQuarrySession::GetRemoteMainPort() { return int32_t(Calls(*this).GetRemoteMainPort()); }
int32_t TQuarrySession::GetRemoteMainThreadCacheSize() {
    return int32_t(Calls(*this).GetRemoteMainThreadCacheSize());
}
std::string TQuarrySession::GetRemoteAdminAddress() { return U(Calls(*this).GetRemoteAdminAddress()); }
int32_t TQuarrySession::GetRemoteAdminPort() { return int32_t(Calls(*this).GetRemoteAdminPort()); }
int32_t TQuarrySession::GetRemoteAdminThreadCacheSize() {
    return int32_t(Calls(*this).GetRemoteAdminThreadCacheSize());
}
int32_t TQuarrySession::GetRemoteSessionCount() { return int32_t(Calls(*this).GetRemoteSessionCount()); }
int32_t TQuarrySession::GetRemoteConnectedSessionCount() {
    return int32_t(Calls(*this).GetRemoteConnectedSessionCount());
}

bool TQuarrySession::GetRemoteSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn,
                                          double& lastConnectedOn, std::string& userName, std::string& userAddress,
                                          bool& encrypted, std::string& lastUserAddress) {
    TRemoteSessionInfo info;
    // The negative test comes first because the cast to unsigned would turn -1 into 4294967295. It
    // also means that a negative number returns false without the active check, whereas any other
    // number on an inactive session reaches that check. When the result is false, no output
    // argument has been changed.
    if (sessionNum < 0 || !Calls(*this).GetRemoteSessionInfo(uint32_t(sessionNum), info)) return false;
    sessionID = int32_t(info.SessionID);
    createdOn = info.CreatedOn;
    lastConnectedOn = info.LastConnectedOn;
    userName = U(info.UserName);
    userAddress = U(info.UserAddress);
    encrypted = info.IsEncryptedSession;
    lastUserAddress = U(info.LastAddress);
    return true;
}

bool TQuarrySession::DisconnectRemoteSession(int32_t sessionID) {
    // The cast undoes the one in GetRemoteSessionInfo. A session ID of 3000000000 is shown to the
    // caller as -1294967296 and becomes 3000000000 again here, so a negative ID is valid and must
    // not be rejected.
    return Calls(*this).DisconnectRemoteSession(uint32_t(sessionID));
}

bool TQuarrySession::RemoveRemoteSession(int32_t sessionID) {
    return Calls(*this).RemoveRemoteSession(uint32_t(sessionID));
}

// ---- server procedures ---------------------------------------------------------

TQuarryParams& TQuarrySession::RemoteParams() {
    // The parameter list is created on first use and owned by the session. Later calls return the
    // same object, so values set before CallRemoteProcedure are still there when it runs.
    if (!FRemoteParams) FRemoteParams = std::make_unique<TQuarryParams>(this);
    return *FRemoteParams;
}

TQuarryParam& TQuarrySession::RemoteParamByName(const std::string& name) {
    TQuarryParam* param = RemoteParams().ParamByName(name);
    // An unknown name ends here with an error that quotes it; the dereference below relies on
    // DatabaseErrorFmt not returning. Callers can thus use the reference without a test.
    if (param == nullptr) db::DatabaseErrorFmt(paramtexts::ParameterNotFound, {name});
    return *param;
}

void TQuarrySession::CallRemoteProcedure(const std::string& procedureName) {
    TRemoteAdministration calls = Calls(*this);
    if (!FHandle->IsRemote()) return;
    // Input and output are kept in two separate records, so the reply is not mixed with what was
    // sent. Each holds the definitions, one buffer for the values and the blob buffers.
    TRemoteParameters in, out;
    SaveProcedureParams(RemoteParams(), in.Definitions, in.RecordBuffer, in.BlobBuffers);
    calls.CallRemoteProcedure(NameOf(*this, procedureName, QUARRY_ERR_11299), in, out);
    // The reply is loaded into the same RemoteParams the input was taken from, so a second call
    // starts from what the first one left there. If the request raises an error, this line is not
    // reached and nothing is loaded.
    LoadProcedureParams(RemoteParams(), out.Definitions, out.RecordBuffer, out.BlobBuffers);
}

// The report is dropped silently unless the session works on an acquired handle of a server
// engine, so a procedure can call this anywhere without an error. In that case abort keeps the
// value the caller gave it.
void TQuarrySession::SendProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
    // (the session handed over is marked inside the engine, so the engine's own flag is asked)
    if (!FHandle || !FAcquiredHandle || !FHandle->Engine().IsServer()) return;
    FHandle->DoProcedureProgress(A(status), percentDone, abort);
}

// ---- bridges -----------------------------------------------------------------

void TQuarrySession::InstallRemoteCallbacks() {
    // Without a handle nothing is registered and nothing is remembered, so this has to run again
    // once a handle exists.
    if (!FHandle) return;
    // The session passes itself as client data, and the static functions below cast it back. The
    // core session therefore holds a bare pointer to this object, and RemoveRemoteCallbacks must
    // run before the object goes away while the handle lives on. Event handlers are looked up when
    // a callback fires, so they may be assigned or changed after this.
    FHandle->SetLoginCallback(this, &DoRemoteLogin);
    FHandle->SetTimeoutCallback(this, &DoRemoteTimeout);
    FHandle->SetSendCallback(this, &DoRemoteSendProgress);
    FHandle->SetReceiveCallback(this, &DoRemoteReceiveProgress);
    FHandle->SetTraceCallback(this, &DoRemoteTrace);
    FHandle->SetReconnectCallback(this, &DoRemoteReconnect);
    FHandle->SetProcedureProgressCallback(this, &DoRemoteProcedureProgress);
}

void TQuarrySession::RemoveRemoteCallbacks(bool loginOnly) {
    if (!FHandle) return;
    // Function and client data are cleared together, so no pointer to this object stays behind for
    // the login. With loginOnly the other six callbacks remain registered and still need the
    // object alive.
    FHandle->SetLoginCallback(nullptr, nullptr);
    if (loginOnly) return;
    // This list mirrors the one in InstallRemoteCallbacks; a callback added there has to be
    // cleared here too, or the handle would keep a pointer to this session.
    FHandle->SetTimeoutCallback(nullptr, nullptr);
    FHandle->SetSendCallback(nullptr, nullptr);
    FHandle->SetReceiveCallback(nullptr, nullptr);
    FHandle->SetTraceCallback(nullptr, nullptr);
    FHandle->SetReconnectCallback(nullptr, nullptr);
    FHandle->SetProcedureProgressCallback(nullptr, nullptr);
}

// The login: the handler's answer; without one no credentials are given (the
// programs have no login dialog), so the core session gives up at once.
bool TQuarrySession::DoRemoteLogin(void* clientData, std::string& userName, std::string& password) {
    auto* self = static_cast<TQuarrySession*>(clientData);
    if (!self->OnRemoteLogin) return false;
    // The handler works on converted copies and sees the name and password the core session
    // proposes, so it can keep or replace them.
    std::string user = U(userName), pass = U(password);
    bool continueOn = true;
    self->OnRemoteLogin(self, user, pass, continueOn);
    // The answers are written back even when the handler refuses to continue; the return value
    // alone tells the core session whether to use them.
    userName = A(user);
    password = A(pass);
    // The converted copy of the password is overwritten before its memory is released. This must
    // follow the assignment to password, which would otherwise receive zeros; that string stays
    // filled, because the core session needs it for the login.
    std::fill(pass.begin(), pass.end(), 0);
    return continueOn;
}

bool TQuarrySession::DoRemoteTimeout(void* clientData, bool& stayConnected) {
    auto* self = static_cast<TQuarrySession*>(clientData);
    // The answer travels in stayConnected, not in the return value, which is true in either case.
    // Without a handler the flag keeps the value the core session set before asking.
    if (self->OnRemoteTimeout) self->OnRemoteTimeout(self, stayConnected);
    return true;
}

bool TQuarrySession::DoRemoteSendProgress(void* clientData, int32_t numBytes, uint16_t percentDone) {
    auto* self = static_cast<TQuarrySession*>(clientData);
    // A pure report: the handler has no argument through which it could stop the transfer, and the
    // result is true with or without a handler.
    if (self->OnRemoteSendProgress) self->OnRemoteSendProgress(self, numBytes, percentDone);
    return true;
}

bool TQuarrySession::DoRemoteReceiveProgress(void* clientData, int32_t numBytes, uint16_t percentDone) {
    auto* self = static_cast<TQuarrySession*>(clientData);
    if (self->OnRemoteReceiveProgress) self->OnRemoteReceiveProgress(self, numBytes, percentDone);
    return true;
}

bool TQuarrySession::DoRemoteTrace(void* clientData, const void* traceRecord) {
    auto* self = static_cast<TQuarrySession*>(clientData);
    // The record is passed on as an untyped pointer, so the handler must know its layout and cast
    // it itself.
    if (self->OnRemoteTrace) self->OnRemoteTrace(self, traceRecord);
    return true;
}

bool TQuarrySession::DoRemoteReconnect(void* clientData, bool& continueOn, bool& stopAsking) {
    auto* self = static_cast<TQuarrySession*>(clientData);
    // Two answers go back by reference: continueOn and stopAsking. Without a handler both keep the
    // core session's own values.
    if (self->OnRemoteReconnect) self->OnRemoteReconnect(self, continueOn, stopAsking);
    return true;
}

bool TQuarrySession::DoRemoteProcedureProgress(void* clientData, const std::string& status, uint16_t percentDone,
                                               bool& abort) {
    auto* self = static_cast<TQuarrySession*>(clientData);
    // The status is converted from the engine's code page, the reverse of what
    // SendProcedureProgress does before it reports. A handler that sets abort changes the core
    // session's variable directly, which is how the request to stop gets back.
    if (self->OnRemoteProcedureProgress) self->OnRemoteProcedureProgress(self, U(status), percentDone, abort);
    return true;
}

}  // namespace quarry

// The in-process administration: the active check, the conversions of texts,
// rights and calendar values, and the engine's server interface.
#include "engine/components/QuarryServerAdministration.h"

#include "engine/components/QuarryEngine.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/ServerInterface.h"
#include "engine/components/AdministrationConversions.h"

namespace quarry {

namespace {

using administration::A;
using administration::U;

// The wrapper fixes the name-list type, so each getter below hands over a plain TNameList that the
// engine has filled and leaves the copying into the caller's list to the shared helper.
void FillList(rtl::TStrings& list, const TNameList& names) { administration::FillList(list, names); }
// The way back, used for the two address lists of ModifyServerConfig. The template argument has to
// be written out because the result type cannot be deduced from a TStrings argument.
TNameList ListOf(const rtl::TStrings& list) { return administration::ListOf<TNameList>(list); }
// Binds the shared event builder to the engine's event type, so AddServerEvent and
// ModifyServerEvent assemble their event by the same rules and cannot drift apart.
constexpr auto EventOf = administration::EventOf<TServerEvent>;

}  // namespace

// Each operation reaches the engine through this method, which is where the active check sits. The
// reference is fetched anew on each call and should not be kept beyond the operation, since a
// later call has to check again.
TServerInterface& TQuarryServerAdministration::Server() const {
    TQuarryComponentInstance& instance = AdministeredInstance();
    // Must come before Handle() is used: an inactive engine ends the operation here with an
    // exception, before the server interface is touched.
    instance.CheckActive();
    return instance.Handle().ServerInterface();
}

// A name with a character the engine's code page cannot hold would reach the
// configuration as another name (each such character a "?"), and a change or
// a delete would hit that other entry: it is refused as an invalid name.
std::string TQuarryServerAdministration::NameOf(const std::string& name, uint16_t invalidCode) const {
    // A converts UTF-8 to the engine's code page and U converts back. The check below compares the
    // round trip with the original text instead of looking for "?", so a name that really contains
    // a question mark, such as "a?b", comes back equal and is accepted.
    std::string ansi = A(name);
    // This handle is taken without an active check of its own, so NameOf relies on Server() having
    // run first. In calls of the form Server().X(NameOf(...)) the language guarantees that order
    // from C++17 on.
    TDataEngine& engine = AdministeredInstance().Handle();
    // On a code page without Cyrillic letters, "Ж1" becomes "?1", which differs from the original,
    // so the caller's invalidCode is raised. The code tells which kind of name was refused. With a
    // client engine the test is skipped, as there is no configuration entry to confuse and the
    // operation is to pass quietly.
    if (engine.IsServer() && U(ansi) != name) engine.RaiseError(invalidCode);
    return ansi;
}

// ---- users -----------------------------------------------------------------

void TQuarryServerAdministration::GetServerUserNames(rtl::TStrings& list) {
    TNameList names;
    // The names go into a local list first. If the active check or the engine raises, FillList is
    // not reached and the caller's list still holds its earlier content.
    Server().GetServerUserNames(names);
    FillList(list, names);
}

// The two texts travel through locals because they need converting to UTF-8, so a refusal leaves
// the caller's strings as they were. isAdministrator and maxConnections are handed to the engine
// directly, and what they hold after a refusal is up to the engine call.
void TQuarryServerAdministration::GetServerUser(const std::string& userName, std::string& userPassword,
                                                std::string& userDescription, bool& isAdministrator,
                                                uint16_t& maxConnections) {
    std::string password, description;
    Server().GetServerUser(NameOf(userName, QUARRY_REMOTEINVUSER), password, description, isAdministrator, maxConnections);
    userPassword = U(password);
    userDescription = U(description);
}

void TQuarryServerAdministration::AddServerUser(const std::string& userName, const std::string& userPassword,
                                                const std::string& userDescription, bool isAdministrator,
                                                uint16_t maxConnections) {
    // Only the name selects the entry, so only the name goes through the round-trip check of
    // NameOf; the other texts are converted by A alone.
    Server().AddServerUser(NameOf(userName, QUARRY_REMOTEINVUSER), A(userPassword), A(userDescription), isAdministrator, maxConnections);
}

void TQuarryServerAdministration::ModifyServerUser(const std::string& userName, const std::string& userPassword,
                                                   const std::string& userDescription, bool isAdministrator,
                                                   uint16_t maxConnections) {
    // The name is the key of the entry to change and there is no parameter for a new one, so this
    // call cannot rename a user. The description, the administrator flag and the connection limit
    // are handed over together; a caller who wants to change one passes the current values of the
    // others.
    Server().ModifyServerUser(NameOf(userName, QUARRY_REMOTEINVUSER), A(userPassword), A(userDescription), isAdministrator, maxConnections);
}

void TQuarryServerAdministration::ModifyServerUserPassword(const std::string& userName,
                                                           const std::string& userPassword) {
    // Passes on just the name and the password, so a caller need not know the user's description,
    // administrator flag or connection limit as ModifyServerUser requires.
    Server().ModifyServerUserPassword(NameOf(userName, QUARRY_REMOTEINVUSER), A(userPassword));
}

void TQuarryServerAdministration::DeleteServerUser(const std::string& userName) {
    Server().DeleteServerUser(NameOf(userName, QUARRY_REMOTEINVUSER));
}

// ---- databases -------------------------------------------------------------

void TQuarryServerAdministration::GetServerDatabaseNames(rtl::TStrings& list) {
    TNameList names;
    Server().GetServerDatabaseNames(names);
    FillList(list, names);
}

void TQuarryServerAdministration::GetServerDatabase(const std::string& databaseName,
                                                    std::string& databaseDescription, std::string& serverPath) {
    std::string description, path;
    // Both outputs are assigned only after this call has returned, so an unknown or invalid
    // database name leaves the caller's two strings unchanged.
    Server().GetServerDatabase(NameOf(databaseName, QUARRY_REMOTEINVDB), description, path);
    databaseDescription = U(description);
    serverPath = U(path);
}

void TQuarryServerAdministration::AddServerDatabase(const std::string& databaseName,
                                                    const std::string& databaseDescription,
                                                    const std::string& serverPath) {
    Server().AddServerDatabase(NameOf(databaseName, QUARRY_REMOTEINVDB), A(databaseDescription), A(serverPath));
}

void TQuarryServerAdministration::ModifyServerDatabase(const std::string& databaseName,
                                                       const std::string& databaseDescription,
                                                       const std::string& serverPath) {
    // Description and path are both sent, whichever of them changed. Read them with
    // GetServerDatabase first if one is to stay as it is.
    Server().ModifyServerDatabase(NameOf(databaseName, QUARRY_REMOTEINVDB), A(databaseDescription), A(serverPath));
}

void TQuarryServerAdministration::DeleteServerDatabase(const std::string& databaseName) {
    Server().DeleteServerDatabase(NameOf(databaseName, QUARRY_REMOTEINVDB));
}

void TQuarryServerAdministration::GetServerDatabaseUserNames(const std::string& databaseName,
                                                             rtl::TStrings& list) {
    // Cleared before the active check and the name check, so the list is empty even when one of
    // them raises. GetServerDatabaseNames differs: there a failure leaves the list alone.
    list.Clear();
    TNameList names;
    Server().GetServerDatabaseUserNames(NameOf(databaseName, QUARRY_REMOTEINVDB), names);
    FillList(list, names);
}

void TQuarryServerAdministration::GetServerDatabaseUser(const std::string& databaseName,
                                                        const std::string& authorizedUser,
                                                        TDatabaseRights& userRights) {
    // Fetched before the client test below, so that an inactive engine raises whether it is a
    // client or a server.
    TServerInterface& server = Server();
    // A client engine returns before the conversion, so userRights keeps the value the caller
    // passed in. Without this exit the initial 0 below would be converted and would overwrite it.
    if (!AdministeredInstance().Handle().IsServer()) return;
    int32_t rights = 0;
    server.GetServerDatabaseUser(NameOf(databaseName, QUARRY_REMOTEINVDB), NameOf(authorizedUser, QUARRY_REMOTEINVDBUSER), rights);
    // The engine reports rights as a 32-bit value while the conversion takes a 16-bit word, so
    // only the low 16 bits count: 0x10003 would be read as 0x0003.
    userRights = EngineToDatabaseRights(uint16_t(rights));
}

void TQuarryServerAdministration::AddServerDatabaseUser(const std::string& databaseName,
                                                        const std::string& authorizedUser,
                                                        const TDatabaseRights& rightsToAssign) {
    // Database and user name carry different error codes, so the caller can tell which one was
    // refused. The language does not fix the order in which the two arguments are evaluated, so if
    // both names are invalid either code may be the one raised.
    Server().AddServerDatabaseUser(NameOf(databaseName, QUARRY_REMOTEINVDB), NameOf(authorizedUser, QUARRY_REMOTEINVDBUSER), DatabaseToEngineRights(rightsToAssign));
}

void TQuarryServerAdministration::ModifyServerDatabaseUser(const std::string& databaseName,
                                                           const std::string& authorizedUser,
                                                           const TDatabaseRights& rightsToAssign) {
    // The rights given become one complete word and are not merged here with those the user
    // already has. To add a single right, read the set with GetServerDatabaseUser, extend it and
    // pass the whole set.
    Server().ModifyServerDatabaseUser(NameOf(databaseName, QUARRY_REMOTEINVDB), NameOf(authorizedUser, QUARRY_REMOTEINVDBUSER), DatabaseToEngineRights(rightsToAssign));
}

void TQuarryServerAdministration::DeleteServerDatabaseUser(const std::string& databaseName,
                                                           const std::string& authorizedUser) {
    Server().DeleteServerDatabaseUser(NameOf(databaseName, QUARRY_REMOTEINVDB), NameOf(authorizedUser, QUARRY_REMOTEINVDBUSER));
}

// ---- procedures ------------------------------------------------------------

void TQuarryServerAdministration::GetServerProcedureNames(rtl::TStrings& list) {
    TNameList names;
    Server().GetServerProcedureNames(names);
    FillList(list, names);
}

void TQuarryServerAdministration::GetServerProcedure(const std::string& procedureName,
                                                     std::string& procedureDescription) {
    std::string description;
    // Procedure names use code 11299 throughout this group, and the users of a procedure use
    // 11302. These are separate from the codes for server users and database users, so an error
    // shows which kind of name was refused.
    Server().GetServerProcedure(NameOf(procedureName, QUARRY_ERR_11299), description);
    procedureDescription = U(description);
}

void TQuarryServerAdministration::AddServerProcedure(const std::string& procedureName,
                                                     const std::string& procedureDescription) {
    Server().AddServerProcedure(NameOf(procedureName, QUARRY_ERR_11299), A(procedureDescription));
}

void TQuarryServerAdministration::ModifyServerProcedure(const std::string& procedureName,
                                                        const std::string& procedureDescription) {
    Server().ModifyServerProcedure(NameOf(procedureName, QUARRY_ERR_11299), A(procedureDescription));
}

void TQuarryServerAdministration::DeleteServerProcedure(const std::string& procedureName) {
    Server().DeleteServerProcedure(NameOf(procedureName, QUARRY_ERR_11299));
}

void TQuarryServerAdministration::GetServerProcedureUserNames(const std::string& procedureName,
                                                              rtl::TStrings& list) {
    // As with the users of a database, the list is emptied first and stays empty if the active
    // check, the name check or the engine raises.
    list.Clear();
    TNameList names;
    Server().GetServerProcedureUserNames(NameOf(procedureName, QUARRY_ERR_11299), names);
    FillList(list, names);
}

void TQuarryServerAdministration::GetServerProcedureUser(const std::string& procedureName,
                                                         const std::string& authorizedUser,
                                                         TProcedureRights& userRights) {
    TServerInterface& server = Server();
    // Same rule as for database users: after the active check a client engine leaves userRights
    // untouched.
    if (!AdministeredInstance().Handle().IsServer()) return;
    int32_t rights = 0;
    server.GetServerProcedureUser(NameOf(procedureName, QUARRY_ERR_11299), NameOf(authorizedUser, QUARRY_ERR_11302), rights);
    // Procedure rights have their own set type and their own conversion. The word must not go
    // through the database conversion, though both take the same 16-bit type.
    userRights = EngineToProcedureRights(uint16_t(rights));
}

void TQuarryServerAdministration::AddServerProcedureUser(const std::string& procedureName,
                                                         const std::string& authorizedUser,
                                                         const TProcedureRights& rightsToAssign) {
    Server().AddServerProcedureUser(NameOf(procedureName, QUARRY_ERR_11299), NameOf(authorizedUser, QUARRY_ERR_11302), ProcedureToEngineRights(rightsToAssign));
}

void TQuarryServerAdministration::ModifyServerProcedureUser(const std::string& procedureName,
                                                            const std::string& authorizedUser,
                                                            const TProcedureRights& rightsToAssign) {
    // The set replaces what is passed for this user as a whole; it is converted without looking at
    // the rights now stored.
    Server().ModifyServerProcedureUser(NameOf(procedureName, QUARRY_ERR_11299), NameOf(authorizedUser, QUARRY_ERR_11302),
                                       ProcedureToEngineRights(rightsToAssign));
}

void TQuarryServerAdministration::DeleteServerProcedureUser(const std::string& procedureName,
                                                            const std::string& authorizedUser) {
    Server().DeleteServerProcedureUser(NameOf(procedureName, QUARRY_ERR_11299), NameOf(authorizedUser, QUARRY_ERR_11302));
}

// ---- events ----------------------------------------------------------------

void TQuarryServerAdministration::GetServerEventNames(rtl::TStrings& list) {
    TNameList names;
    Server().GetServerEventNames(names);
    FillList(list, names);
}

void TQuarryServerAdministration::GetServerEvent(const std::string& eventName, std::string& eventDescription,
                                                 TEventRunType& eventRunType, double& eventStartDate,
                                                 double& eventEndDate, double& eventStartTime, double& eventEndTime,
                                                 uint16_t& eventInterval, TEventDays& eventDays,
                                                 TEventDayOfMonth& eventDayOfMonth, TEventDayOfWeek& eventDayOfWeek,
                                                 TEventMonths& eventMonths, double& eventLastRun) {
    TServerInterface& server = Server();
    // For a client engine only the description is reset. The run type, dates, times, interval,
    // days, months and last run keep whatever the caller's variables held, so initialise them
    // before the call if they are read afterwards.
    if (!AdministeredInstance().Handle().IsServer()) {
        eventDescription.clear();
        return;
    }
    // The engine fills this local event and the outputs are copied from it afterwards. If the name
    // is refused or the event is unknown, the exception leaves all the caller's variables
    // unchanged.
    TServerEvent e;
    server.GetServerEvent(NameOf(eventName, QUARRY_ERR_11305), e);
    eventDescription = U(e.Description);
    // A plain cast with no range check: the engine's run-type numbers and the enumerators of
    // TEventRunType have to keep the same values. Reordering the enumeration would change the
    // meaning of stored events.
    eventRunType = TEventRunType(e.RunType);
    eventStartDate = e.StartDate;
    eventEndDate = e.EndDate;
    eventStartTime = e.StartTime;
    eventEndTime = e.EndTime;
    eventInterval = e.Interval;
    // Copied whole, so index 0 is Sunday on both sides; the months below likewise start with
    // January at index 0. Unlike the two day values that follow, they need no shift.
    eventDays = e.Days;
    // The engine counts one higher than the component's enumeration, so an engine value of 1
    // becomes the enumerator with value 0. A plain cast here would report the following day; the
    // day of the week needs the same care.
    eventDayOfMonth = EngineToDayOfMonth(e.DayOfMonth);
    eventDayOfWeek = EngineToDayOfWeek(e.DayOfWeek);
    eventMonths = e.Months;
    eventLastRun = e.LastRun;
}

void TQuarryServerAdministration::AddServerEvent(const std::string& eventName, const std::string& eventDescription,
                                                 TEventRunType eventRunType, double eventStartDate,
                                                 double eventEndDate, double eventStartTime, double eventEndTime,
                                                 uint16_t eventInterval, const TEventDays& eventDays,
                                                 TEventDayOfMonth eventDayOfMonth, TEventDayOfWeek eventDayOfWeek,
                                                 const TEventMonths& eventMonths) {
    // The last run is not among the arguments of EventOf, so a caller can read it through
    // GetServerEvent but cannot set it here.
    Server().AddServerEvent(NameOf(eventName, QUARRY_ERR_11305),
                            EventOf(eventDescription, eventRunType, eventStartDate, eventEndDate, eventStartTime,
                                    eventEndTime, eventInterval, eventDays, eventDayOfMonth, eventDayOfWeek,
                                    eventMonths));
}

void TQuarryServerAdministration::ModifyServerEvent(const std::string& eventName,
                                                    const std::string& eventDescription, TEventRunType eventRunType,
                                                    double eventStartDate, double eventEndDate,
                                                    double eventStartTime, double eventEndTime,
                                                    uint16_t eventInterval, const TEventDays& eventDays,
                                                    TEventDayOfMonth eventDayOfMonth,
                                                    TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths) {
    // Sends a complete event, not a set of differences. To move only the start time, for example,
    // read the event with GetServerEvent, change that value and pass back all the others, or they
    // are overwritten.
    Server().ModifyServerEvent(NameOf(eventName, QUARRY_ERR_11305),
                               EventOf(eventDescription, eventRunType, eventStartDate, eventEndDate, eventStartTime,
                                       eventEndTime, eventInterval, eventDays, eventDayOfMonth, eventDayOfWeek,
                                       eventMonths));
}

void TQuarryServerAdministration::DeleteServerEvent(const std::string& eventName) {
    Server().DeleteServerEvent(NameOf(eventName, QUARRY_ERR_11305));
}

// ---- settings, log, listeners, figures, sessions ------------------------------

void TQuarryServerAdministration::GetServerConfig(bool& denyLogins, uint16_t& maxConnections,
                                                  uint16_t& connectTimeout, uint16_t& deadSessionInterval,
                                                  uint16_t& deadSessionExpires, uint16_t& maxDeadSessions,
                                                  std::string& tempDirectory, rtl::TStrings& authorizedAddresses,
                                                  rtl::TStrings& blockedAddresses) {
    // The active check comes before the lists are cleared, so with an inactive engine both lists
    // keep their content.
    TServerInterface& server = Server();
    authorizedAddresses.Clear();
    blockedAddresses.Clear();
    // With a client engine the lists and the directory come back empty, while denyLogins and the
    // five numbers keep the caller's values.
    if (!AdministeredInstance().Handle().IsServer()) {
        tempDirectory.clear();
        return;
    }
    TServerSettings settings;
    // If this call raises, the two lists are already empty but the directory, the flag and the
    // numbers are still the caller's.
    server.GetServerConfig(settings);
    denyLogins = settings.DenyLogins;
    maxConnections = settings.MaxConnections;
    connectTimeout = settings.ConnectTimeout;
    deadSessionInterval = settings.DeadSessionInterval;
    deadSessionExpires = settings.DeadSessionExpires;
    maxDeadSessions = settings.MaxDeadSessions;
    tempDirectory = U(settings.TempDirectory);
    FillList(authorizedAddresses, settings.AuthorizedAddresses);
    FillList(blockedAddresses, settings.BlockedAddresses);
}

void TQuarryServerAdministration::ModifyServerConfig(bool denyLogins, uint16_t maxConnections,
                                                     uint16_t connectTimeout, uint16_t deadSessionInterval,
                                                     uint16_t deadSessionExpires, uint16_t maxDeadSessions,
                                                     const std::string& tempDirectory,
                                                     const rtl::TStrings& authorizedAddresses,
                                                     const rtl::TStrings& blockedAddresses) {
    // A complete settings record is built from the arguments, so each field has to be given. Start
    // from the result of GetServerConfig when only one setting is to change.
    TServerSettings settings;
    settings.DenyLogins = denyLogins;
    settings.MaxConnections = maxConnections;
    // Passed on as given; the lower limit of 60 is not applied here. A caller's 30 leaves this
    // method as 30, so read the settings back to learn what was stored.
    settings.ConnectTimeout = connectTimeout;
    settings.DeadSessionInterval = deadSessionInterval;
    settings.DeadSessionExpires = deadSessionExpires;
    settings.MaxDeadSessions = maxDeadSessions;
    settings.TempDirectory = A(tempDirectory);
    settings.AuthorizedAddresses = ListOf(authorizedAddresses);
    settings.BlockedAddresses = ListOf(blockedAddresses);
    // The active check happens only now, after the record has been built. That is harmless to the
    // configuration, because the lines above touch nothing but the local record.
    Server().ModifyServerConfig(settings);
}

// This and the short forwarders below make the active check through Server() and have no client
// test of their own; what a client engine answers is decided behind the server interface.
int32_t TQuarryServerAdministration::GetServerLogCount() { return Server().GetServerLogCount(); }
TLogRecord TQuarryServerAdministration::GetServerLogRecord(int32_t number) {
    // The number is not checked against GetServerLogCount here but passed on as it is.
    return Server().GetServerLogRecord(number);
}
void TQuarryServerAdministration::StartAdminServer() { Server().StartAdminServer(); }
void TQuarryServerAdministration::StopAdminServer() { Server().StopAdminServer(); }
void TQuarryServerAdministration::StartMainServer() { Server().StartMainServer(); }
void TQuarryServerAdministration::StopMainServer() { Server().StopMainServer(); }
double TQuarryServerAdministration::GetServerUTCDateTime() { return Server().GetServerUTCDateTime(); }
int64_t TQuarryServerAdministration::GetServerUpTime() { return Server().GetServerUpTime(); }
double TQuarryServerAdministration::GetServerMemoryUsage() { return Server().GetServerMemoryUsage(); }
int32_t TQuarryServerAdministration::GetServerSessionCount() { return Server().GetServerSessionCount(); }
int32_t TQuarryServerAdministration::GetServerConnectedSessionCount() {
    return Server().GetServerConnectedSessionCount();
}

// sessionNum is a position in the session list, whereas the sessionID given back is the key that
// DisconnectServerSession and RemoveServerSession expect. The two must not be interchanged.
bool TQuarryServerAdministration::GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn,
                                                       double& lastConnectedOn, std::string& userName,
                                                       std::string& userAddress, bool& encrypted,
                                                       std::string& lastUserAddress) {
    TServerSessionInfo info;
    // The engine fills a local record and the outputs are written only on success, which is what
    // keeps them untouched on false. A caller can therefore test the result of each call instead
    // of relying on an earlier count, which may be out of date by then.
    if (!Server().GetServerSessionInfo(sessionNum, info)) return false;
    // The signed type cannot show IDs above 2147483647 as they are: 4294967295 comes out as -1.
    // Treat the value as an opaque key and do not reject negative ones.
    sessionID = int32_t(info.SessionID);
    createdOn = info.CreatedOn;
    lastConnectedOn = info.LastConnectedOn;
    userName = U(info.UserName);
    userAddress = U(info.UserAddress);
    encrypted = info.IsEncryptedSession;
    lastUserAddress = U(info.LastUserAddress);
    return true;
}

bool TQuarryServerAdministration::DisconnectServerSession(int32_t sessionID) {
    // Undoes the signed conversion of GetServerSessionInfo: -1 turns back into 4294967295, so an
    // ID obtained there finds its session again.
    return Server().DisconnectServerSession(uint32_t(sessionID));
}

bool TQuarryServerAdministration::RemoveServerSession(int32_t sessionID) {
    // Needs the same cast back to unsigned as the disconnect above, and likewise takes the ID and
    // not the position in the list.
    return Server().RemoveServerSession(uint32_t(sessionID));
}

}  // namespace quarry

// The administration requests: each packs its items, sends, checks the reply
// for the server's error and unpacks its reply items, under the request lock.
#include "engine/core/remote/RemoteAdministration.h"

#include <cstring>

#include "engine/core/engine/DataSession.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RequestCodes.h"

namespace quarry {

namespace {
// Versions are counted in ten-thousandths, so 4.09 is 40900. Reading and writing a user must both
// test this limit, because the field changes the layout of the request and of the reply.
constexpr int64_t MaxConnectionsVersion = 40900;  // servers from 4.09 carry MaxConnections
// Reported for a user when the server is too old to send the value.
constexpr uint16_t DefaultMaxConnections = 100;
}  // namespace

// The public requests test this before they touch the connection. In a session that is not remote
// they send nothing and raise no error: value results are 0, false or empty, and most output
// arguments keep what the caller had in them.
bool TRemoteAdministration::Remote() const { return FSession.IsRemote(); }
TRemoteConnection& TRemoteAdministration::Connection() const { return FSession.Remote(); }

// Begin enters the request lock and packs the code; Finish sends, receives and
// raises the server's error. The caller's TRemoteRequest leaves the lock.
void TRemoteAdministration::Begin(uint16_t code) {
    // The caller must have tested Remote() and must hold a TRemoteRequest. Whatever it packs
    // between Begin and Finish follows the code in that order, which is the order the server
    // reads.
    TRemoteConnection& c = Connection();
    c.CheckForConnection(true);
    c.SetRequestCode(code);
    c.BeginPack();
}

// Closes the packed request and waits for the reply. The error check comes last and before any
// unpacking, so callers read reply items only after the server's error, if there was one, has been
// raised.
void TRemoteAdministration::Finish() {
    TRemoteConnection& c = Connection();
    c.EndPack();
    c.SendReceive();
    c.CheckForException();
}

void TRemoteAdministration::UnpackList(TNameList& list, bool clearFirst) {
    TRemoteConnection& c = Connection();
    // Without clearFirst the names are added after those already in the list. They go in one at a
    // time, so a failure partway leaves the names read up to then.
    if (clearFirst) list.clear();
    // The count is checked against the bytes left: with 40 bytes remaining, at most 10 names can
    // follow, since even an empty name takes its 4-byte length.
    const uint32_t count = c.UnpackValue<uint32_t>();
    // Each name takes at least its 4-byte length: a count beyond what the
    // reply can hold is refused before anything is reserved.
    if (count > uint32_t(c.RemainingReplySize()) / 4) c.RaiseRemoteError(15002);
    for (uint32_t i = 0; i < count; ++i) list.push_back(c.UnpackString());
}

// The counterpart of UnpackList: a 4-byte count, then the names in list order. An empty list still
// sends its count of 0, which the reader needs to find the next item.
void TRemoteAdministration::PackList(const TNameList& list) {
    TRemoteConnection& c = Connection();
    c.PackValue<uint32_t>(uint32_t(list.size()));
    for (const std::string& name : list) c.PackString(name);
}

// For requests that send nothing but texts and expect no reply items. The texts go out in the
// order of the vector, so the order in each caller's braces is part of the protocol. An empty
// vector sends the code alone.
void TRemoteAdministration::Simple(uint16_t code, const std::vector<std::string>& texts) {
    if (!Remote()) return;
    // Holds the request lock until the end of the scope, also when Finish raises an error, so that
    // no other request can mix its items with this one.
    TRemoteRequest request(Connection());
    Begin(code);
    for (const std::string& text : texts) Connection().PackString(text);
    Finish();
}

// Serves both the lists that need no argument (name is null) and those that belong to one database
// or procedure, whose name is then the only request item.
void TRemoteAdministration::NamesRequest(uint16_t code, const std::string* name, TNameList& list) {
    // Cleared before anything else, so a session that is not remote or a failed request leaves an
    // empty list and not the names of an earlier call.
    list.clear();
    if (!Remote()) return;
    TRemoteRequest request(Connection());
    Begin(code);
    if (name) Connection().PackString(*name);
    Finish();
    UnpackList(list, true);
}

// Adding and modifying a user's rights, for databases and procedures alike, share this layout:
// object name, user name, then the rights as 4 bytes. Only the code tells the four requests apart.
void TRemoteAdministration::RightsRequest(uint16_t code, const std::string& name, const std::string& user,
                                          uint32_t rights) {
    if (!Remote()) return;
    TRemoteRequest request(Connection());
    Begin(code);
    Connection().PackString(name);
    Connection().PackString(user);
    Connection().PackValue<uint32_t>(rights);
    Finish();
}

// For requests without items whose reply is one 4-byte number. A 0 can come from the server or
// mean that the session is not remote.
uint32_t TRemoteAdministration::GetU32(uint16_t code) {
    if (!Remote()) return 0;
    TRemoteRequest request(Connection());
    Begin(code);
    Finish();
    // The value is unpacked before `request` is destroyed, so the reply is still read under the
    // lock.
    return Connection().UnpackValue<uint32_t>();
}

// As GetU32, for a reply of one 8-byte floating-point value; the dates and the memory figure come
// this way.
double TRemoteAdministration::GetF64(uint16_t code) {
    if (!Remote()) return 0;
    TRemoteRequest request(Connection());
    Begin(code);
    Finish();
    return Connection().UnpackValue<double>();
}

// As GetU32, for a reply of one text; it is empty when the session is not remote.
std::string TRemoteAdministration::GetText(uint16_t code) {
    if (!Remote()) return {};
    TRemoteRequest request(Connection());
    Begin(code);
    Finish();
    return Connection().UnpackString();
}

// Sends one session ID and hands back the server's yes or no. False can also mean that the session
// is not remote, while a server error is raised by Finish and not returned.
bool TRemoteAdministration::SessionRequest(uint16_t code, uint32_t sessionID) {
    if (!Remote()) return false;
    TRemoteRequest request(Connection());
    Begin(code);
    Connection().PackValue<uint32_t>(sessionID);
    Finish();
    return Connection().UnpackBool();
}

// ---- users -----------------------------------------------------------------

void TRemoteAdministration::GetRemoteUserNames(TNameList& list) { NamesRequest(REQUEST_GETUSERNAMES, nullptr, list); }

void TRemoteAdministration::GetRemoteUser(const std::string& userName, std::string& userPassword,
                                          std::string& userDescription, bool& isAdministrator,
                                          uint16_t& maxConnections) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETUSER);
    c.PackString(userName);
    Finish();
    // The reply items must be read in the order they were packed. They go straight into the
    // caller's variables, so an error partway leaves the earlier ones changed.
    userPassword = c.UnpackString();
    userDescription = c.UnpackString();
    isAdministrator = c.UnpackBool();
    // An older server's reply is taken to end at the administrator flag, so no further item may be
    // read from it. Version 43700 reads the 2-byte value; version 40800 gives 100.
    maxConnections = c.RemoteEngineVersion() >= MaxConnectionsVersion ? c.UnpackValue<uint16_t>()
                                                                      : DefaultMaxConnections;
}

// Adding and modifying a user send the same items under different codes. Both send the whole user,
// so a modify call must supply the fields that stay the same as well.
void TRemoteAdministration::PackUser(uint16_t code, const std::string& userName, const std::string& userPassword,
                                     const std::string& userDescription, bool isAdministrator,
                                     uint16_t maxConnections) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(code);
    c.PackString(userName);
    c.PackString(userPassword);
    c.PackString(userDescription);
    c.PackBool(isAdministrator);
    // The item is left out for servers before 4.09, so for them the caller's maxConnections has no
    // effect and no error tells of it.
    if (c.RemoteEngineVersion() >= MaxConnectionsVersion) c.PackValue<uint16_t>(maxConnections);
    Finish();
}

void TRemoteAdministration::AddRemoteUser(const std::string& userName, const std::string& userPassword,
                                          const std::string& userDescription, bool isAdministrator,
                                          uint16_t maxConnections) {
    PackUser(REQUEST_ADDUSER, userName, userPassword, userDescription, isAdministrator, maxConnections);
}

void TRemoteAdministration::ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                                             const std::string& userDescription, bool isAdministrator,
                                             uint16_t maxConnections) {
    PackUser(REQUEST_MODIFYUSER, userName, userPassword, userDescription, isAdministrator, maxConnections);
}

// Has a code of its own and sends only the name and the password, so the description, the
// administrator flag and the connection limit need not be known.
void TRemoteAdministration::ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword) {
    Simple(REQUEST_MODIFYOWNPASSWORD, {userName, userPassword});
}

void TRemoteAdministration::DeleteRemoteUser(const std::string& userName) { Simple(REQUEST_DELETEUSER, {userName}); }

// ---- databases -------------------------------------------------------------

void TRemoteAdministration::GetRemoteDatabaseNames(TNameList& list) { NamesRequest(REQUEST_GETDBNAMES, nullptr, list); }

// The reply holds the description first and the server path second. Both arguments stay as they
// were when the session is not remote.
void TRemoteAdministration::GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription,
                                              std::string& serverPath) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETDB);
    c.PackString(databaseName);
    Finish();
    databaseDescription = c.UnpackString();
    serverPath = c.UnpackString();
}

void TRemoteAdministration::AddRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                              const std::string& serverPath) {
    // Name, description, path: ModifyRemoteDatabase sends the same three in the same order.
    Simple(REQUEST_ADDDB, {databaseName, databaseDescription, serverPath});
}

void TRemoteAdministration::ModifyRemoteDatabase(const std::string& databaseName,
                                                 const std::string& databaseDescription,
                                                 const std::string& serverPath) {
    Simple(REQUEST_MODIFYDB, {databaseName, databaseDescription, serverPath});
}

void TRemoteAdministration::DeleteRemoteDatabase(const std::string& databaseName) {
    Simple(REQUEST_DELETEDB, {databaseName});
}

void TRemoteAdministration::GetRemoteDatabaseUserNames(const std::string& databaseName, TNameList& list) {
    // Passing the address of the name makes NamesRequest pack it; GetRemoteDatabaseNames passes
    // null and so sends the code alone.
    NamesRequest(REQUEST_GETDBUSERNAMES, &databaseName, list);
}

// Packs the database before the user, as RightsRequest does, and reads back the rights as the same
// 4-byte value that the add and modify calls send.
void TRemoteAdministration::GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                                  uint32_t& userRights) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETDBUSER);
    c.PackString(databaseName);
    c.PackString(authorizedUser);
    Finish();
    userRights = c.UnpackValue<uint32_t>();
}

void TRemoteAdministration::AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                                  uint32_t rightsToAssign) {
    RightsRequest(REQUEST_ADDDBUSER, databaseName, authorizedUser, rightsToAssign);
}

void TRemoteAdministration::ModifyRemoteDatabaseUser(const std::string& databaseName,
                                                     const std::string& authorizedUser, uint32_t rightsToAssign) {
    RightsRequest(REQUEST_MODIFYDBUSER, databaseName, authorizedUser, rightsToAssign);
}

void TRemoteAdministration::DeleteRemoteDatabaseUser(const std::string& databaseName,
                                                     const std::string& authorizedUser) {
    // Removing a user needs no rights value, so the two names go through Simple and not through
    // RightsRequest.
    Simple(REQUEST_DELETEDBUSER, {databaseName, authorizedUser});
}

// ---- procedures ------------------------------------------------------------

void TRemoteAdministration::GetRemoteProcedureNames(TNameList& list) {
    NamesRequest(REQUEST_GETPROCNAMES, nullptr, list);
}

// A procedure has only a description to read back. The argument is left alone when the session is
// not remote.
void TRemoteAdministration::GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETPROC);
    c.PackString(procedureName);
    Finish();
    procedureDescription = c.UnpackString();
}

void TRemoteAdministration::AddRemoteProcedure(const std::string& procedureName,
                                               const std::string& procedureDescription) {
    Simple(REQUEST_ADDPROC, {procedureName, procedureDescription});
}

void TRemoteAdministration::ModifyRemoteProcedure(const std::string& procedureName,
                                                  const std::string& procedureDescription) {
    Simple(REQUEST_MODIFYPROC, {procedureName, procedureDescription});
}

void TRemoteAdministration::DeleteRemoteProcedure(const std::string& procedureName) {
    Simple(REQUEST_DELETEPROC, {procedureName});
}

void TRemoteAdministration::GetRemoteProcedureUserNames(const std::string& procedureName, TNameList& list) {
    NamesRequest(REQUEST_GETPROCUSERNAMES, &procedureName, list);
}

// Same exchange as GetRemoteDatabaseUser, with the procedure's name as the first item and its own
// code.
void TRemoteAdministration::GetRemoteProcedureUser(const std::string& procedureName,
                                                   const std::string& authorizedUser, uint32_t& userRights) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETPROCUSER);
    c.PackString(procedureName);
    c.PackString(authorizedUser);
    Finish();
    userRights = c.UnpackValue<uint32_t>();
}

void TRemoteAdministration::AddRemoteProcedureUser(const std::string& procedureName,
                                                   const std::string& authorizedUser, uint32_t rightsToAssign) {
    RightsRequest(REQUEST_ADDPROCUSER, procedureName, authorizedUser, rightsToAssign);
}

void TRemoteAdministration::ModifyRemoteProcedureUser(const std::string& procedureName,
                                                      const std::string& authorizedUser, uint32_t rightsToAssign) {
    RightsRequest(REQUEST_MODIFYPROCUSER, procedureName, authorizedUser, rightsToAssign);
}

void TRemoteAdministration::DeleteRemoteProcedureUser(const std::string& procedureName,
                                                      const std::string& authorizedUser) {
    Simple(REQUEST_DELETEPROCUSER, {procedureName, authorizedUser});
}

// ---- events ----------------------------------------------------------------

void TRemoteAdministration::GetRemoteEventNames(TNameList& list) { NamesRequest(REQUEST_GETEVENTNAMES, nullptr, list); }

namespace {
// Sends one byte for each flag, so {true, false, true} goes out as 1, 0, 1. No count is sent: N
// comes from the array's type, and resizing an event's Days or Months would change the layout that
// the server reads.
template <size_t N>
void PackFlags(TRemoteConnection& c, const std::array<bool, N>& flags) {
    uint8_t bytes[N];
    for (size_t i = 0; i < N; ++i) bytes[i] = flags[i] ? 1 : 0;
    c.Pack(bytes, N);
}
// Reads exactly N bytes and takes any value but 0 as true. The bytes pass through a uint8_t buffer
// because a bool must not hold anything but 0 or 1.
template <size_t N>
void UnpackFlags(TRemoteConnection& c, std::array<bool, N>& flags) {
    uint8_t bytes[N];
    c.Unpack(bytes, N);
    for (size_t i = 0; i < N; ++i) flags[i] = bytes[i] != 0;
}
}  // namespace

void TRemoteAdministration::GetRemoteEvent(const std::string& eventName, TRemoteEvent& event) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETEVENT);
    c.PackString(eventName);
    Finish();
    // The reply is collected in a local event and handed over after the last item, so an error
    // partway leaves the caller's event as it was.
    TRemoteEvent got;
    got.Description = c.UnpackString();
    got.RunType = c.UnpackValue<uint8_t>();
    got.StartDate = c.UnpackValue<double>();
    got.EndDate = c.UnpackValue<double>();
    got.StartTime = c.UnpackValue<double>();
    got.EndTime = c.UnpackValue<double>();
    got.Interval = c.UnpackValue<uint16_t>();
    UnpackFlags(c, got.Days);
    got.DayOfMonth = c.UnpackValue<uint8_t>();
    got.DayOfWeek = c.UnpackValue<uint8_t>();
    UnpackFlags(c, got.Months);
    // Comes last and only in the reply; PackEvent does not send it.
    got.LastRun = c.UnpackValue<double>();
    event = got;
}

// Packs only the items, so the caller must have called Begin and must call Finish afterwards.
// Fields, widths and order match what GetRemoteEvent reads, up to Months; a change to one side
// needs the same change to the other.
void TRemoteAdministration::PackEvent(const std::string& eventName, const TRemoteEvent& event) {
    TRemoteConnection& c = Connection();
    c.PackString(eventName);
    c.PackString(event.Description);
    c.PackValue<uint8_t>(event.RunType);
    c.PackValue<double>(event.StartDate);
    c.PackValue<double>(event.EndDate);
    c.PackValue<double>(event.StartTime);
    c.PackValue<double>(event.EndTime);
    c.PackValue<uint16_t>(event.Interval);
    PackFlags(c, event.Days);
    c.PackValue<uint8_t>(event.DayOfMonth);
    c.PackValue<uint8_t>(event.DayOfWeek);
    PackFlags(c, event.Months);
}

void TRemoteAdministration::AddRemoteEvent(const std::string& eventName, const TRemoteEvent& event) {
    if (!Remote()) return;
    // Simple cannot serve here because the items are not all texts, so the steps are written out:
    // lock, Begin, items, Finish.
    TRemoteRequest request(Connection());
    Begin(REQUEST_ADDEVENT);
    PackEvent(eventName, event);
    Finish();
}

// Sends the complete event, as adding does; there is no way to send only the changed fields.
void TRemoteAdministration::ModifyRemoteEvent(const std::string& eventName, const TRemoteEvent& event) {
    if (!Remote()) return;
    TRemoteRequest request(Connection());
    Begin(REQUEST_MODIFYEVENT);
    PackEvent(eventName, event);
    Finish();
}

void TRemoteAdministration::DeleteRemoteEvent(const std::string& eventName) {
    Simple(REQUEST_DELETEEVENT, {eventName});
}

// ---- settings, log and control ----------------------------------------------

void TRemoteAdministration::GetRemoteConfig(TRemoteConfig& config, TNameList& authorizedAddresses,
                                            TNameList& blockedAddresses) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETCONFIG);
    Finish();
    // Collected locally so that the caller's settings change only once all the fixed fields have
    // been read.
    TRemoteConfig got;
    got.DenyLogins = c.UnpackBool();
    got.MaxConnections = c.UnpackValue<uint16_t>();
    got.ConnectTimeout = c.UnpackValue<uint16_t>();
    got.DeadSessionInterval = c.UnpackValue<uint16_t>();
    got.DeadSessionExpires = c.UnpackValue<uint16_t>();
    got.MaxDeadSessions = c.UnpackValue<uint16_t>();
    got.TempDirectory = c.UnpackString();
    config = got;
    // Both lists are appended to, so a caller who wants only the server's addresses passes empty
    // lists. The authorized addresses come first in the reply. By now config has been replaced,
    // and it stays so if reading a list fails.
    UnpackList(authorizedAddresses, false);
    UnpackList(blockedAddresses, false);
}

// Sends the same fields in the same order and widths as GetRemoteConfig reads them, followed by
// both lists in full, the authorized addresses first.
void TRemoteAdministration::ModifyRemoteConfig(const TRemoteConfig& config, const TNameList& authorizedAddresses,
                                               const TNameList& blockedAddresses) {
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_MODIFYCONFIG);
    c.PackBool(config.DenyLogins);
    c.PackValue<uint16_t>(config.MaxConnections);
    c.PackValue<uint16_t>(config.ConnectTimeout);
    c.PackValue<uint16_t>(config.DeadSessionInterval);
    c.PackValue<uint16_t>(config.DeadSessionExpires);
    c.PackValue<uint16_t>(config.MaxDeadSessions);
    c.PackString(config.TempDirectory);
    PackList(authorizedAddresses);
    PackList(blockedAddresses);
    Finish();
}

uint32_t TRemoteAdministration::GetRemoteLogCount() { return GetU32(REQUEST_GETLOGCOUNT); }

TDataLogRecord TRemoteAdministration::GetRemoteLogRecord(uint32_t number) {
    TDataLogRecord record;
    // Clears the whole record, so that a session that is not remote returns all zeros and not
    // undefined bytes.
    std::memset(&record, 0, sizeof record);
    if (!Remote()) return record;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETLOGRECORD);
    c.PackValue<uint32_t>(number);
    Finish();
    // The record is copied as raw bytes and not item by item, so its packed layout is the wire
    // format. The static assertions in LogRecord.h hold it to 416 bytes and fix the main offsets.
    c.Unpack(&record, sizeof record);
    return record;
}

// The empty vector sends the code with no items; the only result is that Finish returns without
// raising an error.
void TRemoteAdministration::StartRemoteServer() { Simple(REQUEST_STARTSERVER, {}); }
void TRemoteAdministration::StopRemoteServer() { Simple(REQUEST_STOPSERVER, {}); }
double TRemoteAdministration::GetRemoteDateTime() { return GetF64(REQUEST_GETDATETIME); }
double TRemoteAdministration::GetRemoteUTCDateTime() { return GetF64(REQUEST_GETUTCDATETIME); }

// Written out because the helpers above cover only 4-byte numbers, doubles and texts, while this
// reply is a 64-bit integer.
int64_t TRemoteAdministration::GetRemoteUpTime() {
    if (!Remote()) return 0;
    TRemoteRequest request(Connection());
    Begin(REQUEST_GETUPTIME);
    Finish();
    return Connection().UnpackValue<int64_t>();
}

double TRemoteAdministration::GetRemoteMemoryUsage() { return GetF64(REQUEST_GETMEMORYUSAGE); }
std::string TRemoteAdministration::GetRemoteServerName() { return GetText(REQUEST_GETSERVERNAME); }
std::string TRemoteAdministration::GetRemoteServerDescription() { return GetText(REQUEST_GETSERVERDESC); }
std::string TRemoteAdministration::GetRemoteMainAddress() { return GetText(REQUEST_GETMAINADDRESS); }
std::string TRemoteAdministration::GetRemoteAdminAddress() { return GetText(REQUEST_GETADMINADDRESS); }
uint32_t TRemoteAdministration::GetRemoteMainPort() { return GetU32(REQUEST_GETMAINPORT); }
uint32_t TRemoteAdministration::GetRemoteAdminPort() { return GetU32(REQUEST_GETADMINPORT); }
uint32_t TRemoteAdministration::GetRemoteMainThreadCacheSize() { return GetU32(REQUEST_GETMAINTHREADCACHESIZE); }
uint32_t TRemoteAdministration::GetRemoteAdminThreadCacheSize() { return GetU32(REQUEST_GETADMINTHREADCACHESIZE); }
uint32_t TRemoteAdministration::GetRemoteSessionCount() { return GetU32(REQUEST_GETSESSIONS); }
uint32_t TRemoteAdministration::GetRemoteConnectedSessionCount() { return GetU32(REQUEST_GETCONNECTEDSESSIONS); }

bool TRemoteAdministration::GetRemoteSessionInfo(uint32_t sessionNum, TRemoteSessionInfo& info) {
    if (!Remote()) return false;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_GETSESSIONINFO);
    c.PackValue<uint32_t>(sessionNum);
    Finish();
    // The reply starts with a flag that tells whether session details follow. On false nothing
    // more is read and info keeps its old contents.
    if (!c.UnpackBool()) return false;
    TRemoteSessionInfo got;
    got.SessionID = c.UnpackValue<uint32_t>();
    got.CreatedOn = c.UnpackValue<double>();
    got.LastConnectedOn = c.UnpackValue<double>();
    got.UserName = c.UnpackString();
    got.UserAddress = c.UnpackString();
    got.IsEncryptedSession = c.UnpackBool();
    got.LastAddress = c.UnpackString();
    // Assigned only after all the items have been read, so info holds either the complete new
    // details or its old ones.
    info = got;
    return true;
}

// Takes the ID of a session, as found in TRemoteSessionInfo::SessionID, and not the number that
// GetRemoteSessionInfo is called with.
bool TRemoteAdministration::DisconnectRemoteSession(uint32_t sessionID) {
    return SessionRequest(REQUEST_DISCONNECTSESSION, sessionID);
}
bool TRemoteAdministration::RemoveRemoteSession(uint32_t sessionID) {
    return SessionRequest(REQUEST_REMOVESESSION, sessionID);
}

void TRemoteAdministration::CallRemoteProcedure(const std::string& procedureName, const TRemoteParameters& in,
                                                TRemoteParameters& out) {
    // Emptied first, so results of an earlier call do not survive a failed request or a session
    // that is not remote. For the same reason in and out must be different objects: in is packed
    // only after this line.
    out = TRemoteParameters{};
    if (!Remote()) return;
    TRemoteConnection& c = Connection();
    TRemoteRequest request(c);
    Begin(REQUEST_PROCEDURE);
    c.PackString(procedureName);
    // The parameters follow the procedure's name in the request; the reply consists of the output
    // parameters alone.
    PackParameters(c, in);
    Finish();
    UnpackParameters(c, out);
}

// Sends no request and takes no lock: it only formats the version and build number that the
// connection object holds.
std::string TRemoteAdministration::GetRemoteEngineVersion() const {
    if (!Remote()) return {};
    const TRemoteConnection& c = Connection();
    const int64_t version = c.RemoteEngineVersion();
    // Whole part and point first: 43700 / 10000 gives "4.".
    std::string text = std::to_string(version / 10000) + ".";
    std::string fraction = std::to_string(version % 10000);
    // Restores the leading zeros lost by the remainder: 40900 leaves 900, which becomes "0900".
    // Without this step 4.09 would read as 4.9. The zeros at the end are then dropped, giving
    // "09", or "37" for 43700.
    fraction.insert(0, 4 - std::min<size_t>(4, fraction.size()), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // A short fraction is then filled up to four characters in all: 43000 gives "4.3" and then
    // "4.30", and 40000, whose fraction has become empty, gives "4.00". A longer one stays, as in
    // "4.3725" for 43725.
    text += fraction;
    while (text.size() < 4) text += '0';
    return text + " Build " + std::to_string(c.RemoteEngineBuildNumber());
}

}  // namespace quarry

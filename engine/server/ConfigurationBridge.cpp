/*
 * Forwards the engine's configuration requests to the server's own configuration object and
 * converts the values that differ between the two sides. Names, descriptions, passwords and flags
 * go through as they are, while name lists, rights words, events and server settings are rebuilt
 * in the other side's type. Lookups run into locals first, so lists and events reach the caller's
 * object only once the configuration has answered. Nothing is cached or checked here: a result of
 * false is the configuration's own, and the next call asks it again.
 */
#include "engine/server/ConfigurationBridge.h"

namespace quarry::server {

namespace {

// Adds behind what the list already holds and clears nothing: a list of "a" given "b" and "c" ends
// as "a", "b", "c". An empty source leaves it as it was. The two must be different objects, since
// inserting a vector's own range into itself is undefined; the callers here pass a local as the
// source.
void Append(TNameList& to, const std::vector<std::string>& from) { to.insert(to.end(), from.begin(), from.end()); }

// Builds the configuration's form of an event for AddEvent and ModifyEvent. The name comes as a
// separate argument because the engine passes it beside the event, whereas the configuration keeps
// it inside. GetEvent copies the same fields the other way, so a field added to one must be added
// to the other; the compiler won't report a forgotten one.
TConfigEvent ToConfig(const std::string& name, const TServerEvent& e) {
    TConfigEvent c;
    c.Name = name;
    c.Description = e.Description;
    // The cast checks no range: a number that matches no run type reaches the configuration
    // unchanged.
    c.RunType = TEventRunType(e.RunType);
    c.StartDate = e.StartDate;
    c.EndDate = e.EndDate;
    c.StartTime = e.StartTime;
    c.EndTime = e.EndTime;
    c.Interval = e.Interval;
    c.Days = e.Days;
    c.DayOfMonth = e.DayOfMonth;
    c.DayOfWeek = e.DayOfWeek;
    c.Months = e.Months;
    // The caller's last run goes along too, so an event built from scratch for a modification
    // hands over its own value here, not the stored one.
    c.LastRun = e.LastRun;
    return c;
}

}  // namespace

// Like the other list getters, appends to the caller's list; a caller that wants only these names
// passes an empty one.
void TConfigurationBridge::GetUserList(TNameList& list) {
    std::vector<std::string> names;
    FConfiguration.GetUserList(names);
    Append(list, names);
}
void TConfigurationBridge::GetAllDatabaseList(TNameList& list) {
    std::vector<std::string> names;
    FConfiguration.GetAllDatabaseList(names);
    Append(list, names);
}
void TConfigurationBridge::GetAllProcedureList(TNameList& list) {
    std::vector<std::string> names;
    FConfiguration.GetAllProcedureList(names);
    Append(list, names);
}
void TConfigurationBridge::GetEventList(TNameList& list) {
    std::vector<std::string> names;
    FConfiguration.GetEventList(names);
    Append(list, names);
}
// On false the caller's list stays untouched, since names are appended only after the
// configuration has answered true. True with no names added means that the call succeeded with an
// empty list.
bool TConfigurationBridge::GetDatabaseUserList(const std::string& databaseName, TNameList& list) {
    std::vector<std::string> names;
    if (!FConfiguration.GetDatabaseUserList(databaseName, names)) return false;
    Append(list, names);
    return true;
}
bool TConfigurationBridge::GetProcedureUserList(const std::string& procedureName, TNameList& list) {
    std::vector<std::string> names;
    if (!FConfiguration.GetProcedureUserList(procedureName, names)) return false;
    Append(list, names);
    return true;
}
// The output arguments are handed straight to the configuration, so what they hold after a false
// is its doing, and the password arrives in whatever form it supplies.
bool TConfigurationBridge::GetUser(const std::string& userName, std::string& userPassword,
                                   std::string& userDescription, bool& isAdministrator, uint16_t& maxConnections) {
    return FConfiguration.GetUser(userName, userPassword, userDescription, isAdministrator, maxConnections);
}
bool TConfigurationBridge::AddUser(const std::string& userName, const std::string& userPassword,
                                   const std::string& userDescription, bool isAdministrator, uint16_t maxConnections) {
    return FConfiguration.AddUser(userName, userPassword, userDescription, isAdministrator, maxConnections);
}
bool TConfigurationBridge::ModifyUser(const std::string& userName, const std::string& userPassword,
                                      const std::string& userDescription, bool isAdministrator,
                                      uint16_t maxConnections) {
    return FConfiguration.ModifyUser(userName, userPassword, userDescription, isAdministrator, maxConnections);
}
bool TConfigurationBridge::ModifyUserPassword(const std::string& userName, const std::string& userPassword) {
    return FConfiguration.ModifyUserPassword(userName, userPassword);
}
bool TConfigurationBridge::DeleteUser(const std::string& userName) { return FConfiguration.DeleteUser(userName); }
bool TConfigurationBridge::GetDatabase(const std::string& databaseName, std::string& databaseDescription,
                                       std::string& dataPath) {
    return FConfiguration.GetDatabase(databaseName, databaseDescription, dataPath);
}
// directoryError is neither set nor read here. It carries the configuration's answer beside the
// result, so a caller that looks at it after a failure relies on the configuration having written
// it.
bool TConfigurationBridge::AddDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                       const std::string& dataPath, bool& directoryError) {
    return FConfiguration.AddDatabase(databaseName, databaseDescription, dataPath, directoryError);
}
bool TConfigurationBridge::ModifyDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                          const std::string& dataPath, bool& directoryError) {
    return FConfiguration.ModifyDatabase(databaseName, databaseDescription, dataPath, directoryError);
}
bool TConfigurationBridge::DeleteDatabase(const std::string& databaseName) {
    return FConfiguration.DeleteDatabase(databaseName);
}
// The engine holds rights as a signed number, the configuration as an unsigned word. The cast
// keeps the bits: 0xFFFFFFFF comes back as -1, and AddDatabaseUser turns -1 into 0xFFFFFFFF again.
bool TConfigurationBridge::GetDatabaseUser(const std::string& databaseName, const std::string& userName,
                                           int32_t& rights) {
    // Starts at 0 because rights is assigned even when the lookup fails; if the configuration then
    // leaves the word alone, the caller gets no rights instead of a stray value.
    uint32_t word = 0;
    const bool found = FConfiguration.GetDatabaseUser(databaseName, userName, word);
    rights = int32_t(word);
    return found;
}
bool TConfigurationBridge::AddDatabaseUser(const std::string& databaseName, const std::string& userName,
                                           int32_t rights) {
    return FConfiguration.AddDatabaseUser(databaseName, userName, uint32_t(rights));
}
bool TConfigurationBridge::ModifyDatabaseUser(const std::string& databaseName, const std::string& userName,
                                              int32_t rights) {
    return FConfiguration.ModifyDatabaseUser(databaseName, userName, uint32_t(rights));
}
bool TConfigurationBridge::DeleteDatabaseUser(const std::string& databaseName, const std::string& userName) {
    return FConfiguration.DeleteDatabaseUser(databaseName, userName);
}
bool TConfigurationBridge::GetProcedure(const std::string& procedureName, std::string& procedureDescription) {
    return FConfiguration.GetProcedure(procedureName, procedureDescription);
}
bool TConfigurationBridge::AddProcedure(const std::string& procedureName, const std::string& procedureDescription) {
    return FConfiguration.AddProcedure(procedureName, procedureDescription);
}
bool TConfigurationBridge::ModifyProcedure(const std::string& procedureName,
                                           const std::string& procedureDescription) {
    return FConfiguration.ModifyProcedure(procedureName, procedureDescription);
}
bool TConfigurationBridge::DeleteProcedure(const std::string& procedureName) {
    return FConfiguration.DeleteProcedure(procedureName);
}
// Same conversion as in GetDatabaseUser: rights is overwritten whatever the result, so the caller
// must test the result to tell a missing entry from one with rights of 0.
bool TConfigurationBridge::GetProcedureUser(const std::string& procedureName, const std::string& userName,
                                            int32_t& rights) {
    uint32_t word = 0;
    const bool found = FConfiguration.GetProcedureUser(procedureName, userName, word);
    rights = int32_t(word);
    return found;
}
bool TConfigurationBridge::AddProcedureUser(const std::string& procedureName, const std::string& userName,
                                            int32_t rights) {
    return FConfiguration.AddProcedureUser(procedureName, userName, uint32_t(rights));
}
bool TConfigurationBridge::ModifyProcedureUser(const std::string& procedureName, const std::string& userName,
                                               int32_t rights) {
    return FConfiguration.ModifyProcedureUser(procedureName, userName, uint32_t(rights));
}
bool TConfigurationBridge::DeleteProcedureUser(const std::string& procedureName, const std::string& userName) {
    return FConfiguration.DeleteProcedureUser(procedureName, userName);
}
// Fills the event only when the configuration finds it; on false the caller's event keeps its
// former content. The name isn't copied back, as the caller already has it.
bool TConfigurationBridge::GetEvent(const std::string& eventName, TServerEvent& event) {
    TConfigEvent c;
    // The configuration reports whether the event is running, but the engine's event has no place
    // for it here, so the value is dropped.
    bool inProgress = false;
    if (!FConfiguration.GetEvent(eventName, c, inProgress)) return false;
    event.Description = c.Description;
    event.RunType = uint8_t(c.RunType);
    event.StartDate = c.StartDate;
    event.EndDate = c.EndDate;
    event.StartTime = c.StartTime;
    event.EndTime = c.EndTime;
    event.Interval = c.Interval;
    event.Days = c.Days;
    event.DayOfMonth = c.DayOfMonth;
    event.DayOfWeek = c.DayOfWeek;
    event.Months = c.Months;
    event.LastRun = c.LastRun;
    return true;
}
bool TConfigurationBridge::AddEvent(const std::string& eventName, const TServerEvent& event) {
    return FConfiguration.AddEvent(ToConfig(eventName, event));
}
bool TConfigurationBridge::ModifyEvent(const std::string& eventName, const TServerEvent& event) {
    return FConfiguration.ModifyEvent(ToConfig(eventName, event));
}
bool TConfigurationBridge::DeleteEvent(const std::string& eventName) { return FConfiguration.DeleteEvent(eventName); }
// Overwrites the single values but appends the two address lists. Settings that already hold
// addresses keep them in front of the stored ones, so pass a fresh object to get the stored lists
// alone.
void TConfigurationBridge::GetServer(TServerSettings& settings) {
    TConfigServerSettings s;
    FConfiguration.GetServer(s);
    settings.DenyLogins = s.DenyLogins;
    settings.MaxConnections = s.MaxConnections;
    settings.ConnectTimeout = s.Timeout;
    settings.DeadSessionInterval = s.DeadSessionInterval;
    settings.DeadSessionExpires = s.DeadSessionExpires;
    settings.MaxDeadSessions = s.MaxDeadSessions;
    settings.TempDirectory = s.TemporaryDirectory;
    Append(settings.AuthorizedAddresses, s.AuthorizedAddresses);
    Append(settings.BlockedAddresses, s.BlockedAddresses);
}
// Hands over a complete set of settings, not a difference: a field the caller left at its default
// is sent as that default. To change one value, read the settings with GetServer, alter it and
// pass the whole object back.
void TConfigurationBridge::ModifyServer(const TServerSettings& settings) {
    TConfigServerSettings s;
    s.DenyLogins = settings.DenyLogins;
    s.MaxConnections = settings.MaxConnections;
    s.Timeout = settings.ConnectTimeout;
    s.DeadSessionInterval = settings.DeadSessionInterval;
    s.DeadSessionExpires = settings.DeadSessionExpires;
    s.MaxDeadSessions = settings.MaxDeadSessions;
    s.TemporaryDirectory = settings.TempDirectory;
    // Plain assignment is enough here, as the target is a new local whose lists have nothing to
    // keep.
    s.AuthorizedAddresses = settings.AuthorizedAddresses;
    s.BlockedAddresses = settings.BlockedAddresses;
    FConfiguration.ModifyServer(s);
}

}  // namespace quarry::server

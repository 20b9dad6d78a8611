#pragma once
// TRemoteAdministration: the administration calls a remote session makes on
// its database server (users, databases and their users, procedures and their
// users, scheduled events, settings, log, listeners, sessions, figures) and
// the call of a server procedure. Each is one request of the session's
// connection with a fixed list of items; the server checks the caller's
// administration right and answers with an engine error when it refuses.
//
// On a local session nothing is sent: list arguments are cleared, results are
// 0, false or empty, a log record is zero, var arguments stay as they are.
// List replies clear the caller's list first, except GetRemoteConfig's two
// address lists, which are added to.
//
// Threads and errors: as the connection (RemoteConnection.h); the object only
// refers to its session and holds nothing of its own.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/LogRecord.h"
#include "engine/core/remote/RemoteParameters.h"

namespace quarry {

class TDataSession;
class TRemoteConnection;

// Rights travel as words (bit n: database right n, drRead 0 to drRestore 10;
// bit 0: execute); the component layer names the bits.
enum TEventRunType : uint8_t { rtOnce = 0, rtHourly = 1, rtDaily = 2, rtWeekly = 3, rtMonthly = 4, rtMinute = 5 };
using TConfigDays = std::array<bool, 7>;
using TConfigMonths = std::array<bool, 12>;

// One scheduled event as the server keeps it.
struct TRemoteEvent {
    std::string Description;
    uint8_t RunType = rtOnce;
    double StartDate = 0, EndDate = 0, StartTime = 0, EndTime = 0;
    uint16_t Interval = 0;
    TConfigDays Days{};
    uint8_t DayOfMonth = 0;
    uint8_t DayOfWeek = 0;
    TConfigMonths Months{};
    double LastRun = 0;  // read only
};

// The server's settings.
struct TRemoteConfig {
    bool DenyLogins = false;
    uint16_t MaxConnections = 0, ConnectTimeout = 0, DeadSessionInterval = 0, DeadSessionExpires = 0,
             MaxDeadSessions = 0;
    std::string TempDirectory;
};

// One session connected to the server.
struct TRemoteSessionInfo {
    uint32_t SessionID = 0;
    double CreatedOn = 0, LastConnectedOn = 0;
    std::string UserName, UserAddress;
    bool IsEncryptedSession = false;
    std::string LastAddress;
};

using TNameList = std::vector<std::string>;

class TRemoteAdministration {
public:
    explicit TRemoteAdministration(TDataSession& session) : FSession(session) {}

    // Users.
    void GetRemoteUserNames(TNameList& userNamesList);
    void GetRemoteUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                       bool& isAdministrator, uint16_t& maxConnections);
    void AddRemoteUser(const std::string& userName, const std::string& userPassword,
                       const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                          const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword);
    void DeleteRemoteUser(const std::string& userName);

    // Databases and their users.
    void GetRemoteDatabaseNames(TNameList& databaseNamesList);
    void GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription,
                           std::string& serverPath);
    void AddRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                           const std::string& serverPath);
    void ModifyRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                              const std::string& serverPath);
    void DeleteRemoteDatabase(const std::string& databaseName);
    void GetRemoteDatabaseUserNames(const std::string& databaseName, TNameList& databaseUserNamesList);
    void GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               uint32_t& userRights);
    void AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               uint32_t rightsToAssign);
    void ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                  uint32_t rightsToAssign);
    void DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);

    // Server procedures and their users.
    void GetRemoteProcedureNames(TNameList& procedureNamesList);
    void GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription);
    void AddRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
    void ModifyRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
    void DeleteRemoteProcedure(const std::string& procedureName);
    void GetRemoteProcedureUserNames(const std::string& procedureName, TNameList& procedureUserNamesList);
    void GetRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                uint32_t& userRights);
    void AddRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                uint32_t rightsToAssign);
    void ModifyRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                   uint32_t rightsToAssign);
    void DeleteRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser);

    // Scheduled events.
    void GetRemoteEventNames(TNameList& eventNamesList);
    void GetRemoteEvent(const std::string& eventName, TRemoteEvent& event);
    void AddRemoteEvent(const std::string& eventName, const TRemoteEvent& event);
    void ModifyRemoteEvent(const std::string& eventName, const TRemoteEvent& event);
    void DeleteRemoteEvent(const std::string& eventName);

    // Settings, log and control.
    void GetRemoteConfig(TRemoteConfig& config, TNameList& authorizedAddresses, TNameList& blockedAddresses);
    void ModifyRemoteConfig(const TRemoteConfig& config, const TNameList& authorizedAddresses,
                            const TNameList& blockedAddresses);
    uint32_t GetRemoteLogCount();
    TDataLogRecord GetRemoteLogRecord(uint32_t number);
    void StartRemoteServer();
    void StopRemoteServer();
    double GetRemoteDateTime();
    double GetRemoteUTCDateTime();
    int64_t GetRemoteUpTime();
    double GetRemoteMemoryUsage();
    std::string GetRemoteServerName();
    std::string GetRemoteServerDescription();
    std::string GetRemoteMainAddress();
    std::string GetRemoteAdminAddress();
    uint32_t GetRemoteMainPort();
    uint32_t GetRemoteAdminPort();
    uint32_t GetRemoteMainThreadCacheSize();
    uint32_t GetRemoteAdminThreadCacheSize();
    uint32_t GetRemoteSessionCount();
    uint32_t GetRemoteConnectedSessionCount();
    // False, and info unchanged, when the server knows no such session.
    bool GetRemoteSessionInfo(uint32_t sessionNum, TRemoteSessionInfo& info);
    bool DisconnectRemoteSession(uint32_t sessionID);
    bool RemoveRemoteSession(uint32_t sessionID);
    // Runs a server procedure with the input parameters; the outputs replace
    // out (emptied first, also on a local session).
    void CallRemoteProcedure(const std::string& procedureName, const TRemoteParameters& in, TRemoteParameters& out);
    // The version the connect exchange delivered: "4.30 Build 1"; empty for a local session.
    std::string GetRemoteEngineVersion() const;

private:
    bool Remote() const;
    TRemoteConnection& Connection() const;
    void Begin(uint16_t code);
    void Finish();
    void UnpackList(TNameList& list, bool clearFirst);
    void PackList(const TNameList& list);
    void PackEvent(const std::string& eventName, const TRemoteEvent& event);
    void PackUser(uint16_t code, const std::string& userName, const std::string& userPassword,
                  const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void Simple(uint16_t code, const std::vector<std::string>& texts);
    void NamesRequest(uint16_t code, const std::string* name, TNameList& list);
    void RightsRequest(uint16_t code, const std::string& name, const std::string& user, uint32_t rights);
    uint32_t GetU32(uint16_t code);
    double GetF64(uint16_t code);
    std::string GetText(uint16_t code);
    bool SessionRequest(uint16_t code, uint32_t sessionID);

    TDataSession& FSession;
};

}  // namespace quarry

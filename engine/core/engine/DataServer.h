#pragma once
// What the engine object needs of a database server: the server object of a
// server engine (TDataServer) with its configuration of users, databases,
// procedures and scheduled events (TConfiguration). The server itself lives
// above the core (engine/server) and registers a factory with the engine
// object, which creates the server in Initialize and frees it in Reset.
//
// Contract of the configuration: every operation runs under the
// configuration's own lock and is safe from any thread; the list operations
// append; get, modify and delete return false for a missing name, add for a
// name already present; a change is stored in the configuration file at once.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarry {

using TNameList = std::vector<std::string>;

// One scheduled event of the configuration.
struct TServerEvent {
    std::string Description;
    uint8_t RunType = 0;  // TEventRunType
    double StartDate = 0, EndDate = 0, StartTime = 0, EndTime = 0;
    uint16_t Interval = 0;
    std::array<bool, 7> Days{};
    uint8_t DayOfMonth = 0;
    uint8_t DayOfWeek = 0;
    std::array<bool, 12> Months{};
    double LastRun = 0;
};

// The server's settings.
struct TServerSettings {
    bool DenyLogins = false;
    uint16_t MaxConnections = 0, ConnectTimeout = 0, DeadSessionInterval = 0, DeadSessionExpires = 0,
             MaxDeadSessions = 0;
    std::string TempDirectory;
    TNameList AuthorizedAddresses, BlockedAddresses;
};

// One session of the server.
struct TServerSessionInfo {
    uint32_t SessionID = 0;
    double CreatedOn = 0, LastConnectedOn = 0;
    std::string UserName, UserAddress;
    bool IsEncryptedSession = false;
    std::string LastUserAddress;
};

class TConfiguration {
public:
    virtual ~TConfiguration() = default;
    virtual void GetUserList(TNameList& list) = 0;
    virtual void GetAllDatabaseList(TNameList& list) = 0;
    virtual void GetAllProcedureList(TNameList& list) = 0;
    virtual void GetEventList(TNameList& list) = 0;
    virtual bool GetDatabaseUserList(const std::string& databaseName, TNameList& list) = 0;
    virtual bool GetProcedureUserList(const std::string& procedureName, TNameList& list) = 0;

    virtual bool GetUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                         bool& isAdministrator, uint16_t& maxConnections) = 0;
    virtual bool AddUser(const std::string& userName, const std::string& userPassword,
                         const std::string& userDescription, bool isAdministrator, uint16_t maxConnections) = 0;
    virtual bool ModifyUser(const std::string& userName, const std::string& userPassword,
                            const std::string& userDescription, bool isAdministrator, uint16_t maxConnections) = 0;
    virtual bool ModifyUserPassword(const std::string& userName, const std::string& userPassword) = 0;
    virtual bool DeleteUser(const std::string& userName) = 0;

    virtual bool GetDatabase(const std::string& databaseName, std::string& databaseDescription,
                             std::string& dataPath) = 0;
    // directoryError: the folder neither exists nor can be made.
    virtual bool AddDatabase(const std::string& databaseName, const std::string& databaseDescription,
                             const std::string& dataPath, bool& directoryError) = 0;
    virtual bool ModifyDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                const std::string& dataPath, bool& directoryError) = 0;
    virtual bool DeleteDatabase(const std::string& databaseName) = 0;
    virtual bool GetDatabaseUser(const std::string& databaseName, const std::string& userName, int32_t& rights) = 0;
    virtual bool AddDatabaseUser(const std::string& databaseName, const std::string& userName, int32_t rights) = 0;
    virtual bool ModifyDatabaseUser(const std::string& databaseName, const std::string& userName,
                                    int32_t rights) = 0;
    virtual bool DeleteDatabaseUser(const std::string& databaseName, const std::string& userName) = 0;

    virtual bool GetProcedure(const std::string& procedureName, std::string& procedureDescription) = 0;
    virtual bool AddProcedure(const std::string& procedureName, const std::string& procedureDescription) = 0;
    virtual bool ModifyProcedure(const std::string& procedureName, const std::string& procedureDescription) = 0;
    virtual bool DeleteProcedure(const std::string& procedureName) = 0;
    virtual bool GetProcedureUser(const std::string& procedureName, const std::string& userName,
                                  int32_t& rights) = 0;
    virtual bool AddProcedureUser(const std::string& procedureName, const std::string& userName,
                                  int32_t rights) = 0;
    virtual bool ModifyProcedureUser(const std::string& procedureName, const std::string& userName,
                                     int32_t rights) = 0;
    virtual bool DeleteProcedureUser(const std::string& procedureName, const std::string& userName) = 0;

    virtual bool GetEvent(const std::string& eventName, TServerEvent& event) = 0;
    virtual bool AddEvent(const std::string& eventName, const TServerEvent& event) = 0;
    virtual bool ModifyEvent(const std::string& eventName, const TServerEvent& event) = 0;
    virtual bool DeleteEvent(const std::string& eventName) = 0;

    virtual void GetServer(TServerSettings& settings) = 0;
    virtual void ModifyServer(const TServerSettings& settings) = 0;
};

class TDataServer {
public:
    virtual ~TDataServer() = default;
    virtual const std::string& Name() const = 0;
    virtual TConfiguration& Configuration() = 0;
    virtual void StartMainServer() = 0;
    virtual void StopMainServer() = 0;
    virtual void StartAdminServer() = 0;
    virtual void StopAdminServer() = 0;
    virtual double GetUTCDateTime() = 0;
    virtual int64_t GetUpTime() = 0;
    virtual double GetMemoryUsage() = 0;
    virtual int32_t GetServerSessionCount() = 0;
    virtual int32_t GetConnectedServerSessionCount() = 0;
    // False when sessionNum is out of range.
    virtual bool GetServerSessionInfo(int32_t sessionNum, TServerSessionInfo& info) = 0;
    virtual bool DisconnectServerSession(uint32_t sessionID) = 0;
    virtual bool RemoveServerSession(uint32_t sessionID) = 0;
    // The dead-session timer's interval in milliseconds.
    virtual void SetDeadSessionTimerInterval(int32_t milliseconds) = 0;
};

}  // namespace quarry

#pragma once
// TServerInterface: the engine object's door to its database server. It
// forwards the administration operations to the server object and its
// configuration (DataServer.h), turns a refusal into an engine error whose
// server name is the server's, and passes the server's events to the
// callbacks the component layer installed.
//
// On a local engine (IsServer false, or no server object) every operation
// does nothing: lists come back empty, figures 0, Booleans false. Name lists
// are cleared before they are filled, the procedure and event names included.
//
// Threads: the server's threads call the firing operations; callbacks are
// installed while no server runs. Owned by the engine object (TDataEngine::
// ServerInterface()); it holds no server state of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine/DataServer.h"
#include "engine/core/remote/LogRecord.h"
#include "engine/core/tables/FieldDefinition.h"

namespace quarry {

class TDataEngine;
class TDataSession;

using pServerNotifyCallback = bool (*)(void* clientData);
using pServerLogEventCallback = bool (*)(void* clientData, const TDataLogRecord& logRecord);
using pServerLogCountCallback = bool (*)(void* clientData, int32_t& logCount);
using pServerLogRecordCallback = bool (*)(void* clientData, int32_t number, TDataLogRecord& logRecord);
using pServerConnectCallback = bool (*)(void* clientData, bool isEncrypted, const std::string& connectAddress,
                                        void*& userData);
using pServerReconnectCallback = bool (*)(void* clientData, bool isEncrypted, const std::string& connectAddress,
                                          void* userData);
using pServerLoginCallback = bool (*)(void* clientData, const std::string& userName, void* userData);
using pServerLogoutCallback = bool (*)(void* clientData, void*& userData);
using pServerDisconnectCallback = bool (*)(void* clientData, void* userData, const std::string& lastConnectAddress);
using pServerScheduledEventCallback = bool (*)(void* clientData, const std::string& eventName, bool& completed);
// The outputs arrive empty; the callback fills them.
struct TProcedureParams {
    std::vector<TFieldDefinition> Definitions;
    std::vector<uint8_t> RecordBuffer;
    std::vector<std::vector<uint8_t>> BlobBuffers;
};
using pServerProcedureCallback = bool (*)(void* clientData, TDataSession* dataSession,
                                          const std::string& procedureName, const TProcedureParams& in,
                                          TProcedureParams& out);

template <typename F>
struct TServerCallback {
    void* ClientData = nullptr;
    F Callback = nullptr;
    void Set(void* clientData, F callback) {
        ClientData = callback ? clientData : nullptr;
        Callback = callback;
    }
};

class TServerInterface {
public:
    explicit TServerInterface(TDataEngine& engine) : FEngine(engine) {}

    // Users.
    void GetServerUserNames(TNameList& list);
    void GetServerUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                       bool& isAdministrator, uint16_t& maxConnections);
    void AddServerUser(const std::string& userName, const std::string& userPassword,
                       const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void ModifyServerUser(const std::string& userName, const std::string& userPassword,
                          const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void ModifyServerUserPassword(const std::string& userName, const std::string& userPassword);
    void DeleteServerUser(const std::string& userName);
    // Databases and their users.
    void GetServerDatabaseNames(TNameList& list);
    void GetServerDatabase(const std::string& databaseName, std::string& databaseDescription,
                           std::string& serverPath);
    void AddServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                           const std::string& serverPath);
    void ModifyServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                              const std::string& serverPath);
    void DeleteServerDatabase(const std::string& databaseName);
    void GetServerDatabaseUserNames(const std::string& databaseName, TNameList& list);
    void GetServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               int32_t& userRights);
    void AddServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               int32_t rightsToAssign);
    void ModifyServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                  int32_t rightsToAssign);
    void DeleteServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);
    // Procedures and their users.
    void GetServerProcedureNames(TNameList& list);
    void GetServerProcedure(const std::string& procedureName, std::string& procedureDescription);
    void AddServerProcedure(const std::string& procedureName, const std::string& procedureDescription);
    void ModifyServerProcedure(const std::string& procedureName, const std::string& procedureDescription);
    void DeleteServerProcedure(const std::string& procedureName);
    void GetServerProcedureUserNames(const std::string& procedureName, TNameList& list);
    void GetServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                int32_t& userRights);
    void AddServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                int32_t rightsToAssign);
    void ModifyServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                   int32_t rightsToAssign);
    void DeleteServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser);
    // Scheduled events.
    void GetServerEventNames(TNameList& list);
    void GetServerEvent(const std::string& eventName, TServerEvent& event);
    void AddServerEvent(const std::string& eventName, const TServerEvent& event);
    void ModifyServerEvent(const std::string& eventName, const TServerEvent& event);
    void DeleteServerEvent(const std::string& eventName);
    // Settings: ModifyServerConfig stores a ConnectTimeout of at least 60
    // seconds and sets the dead-session timer to DeadSessionInterval seconds.
    void GetServerConfig(TServerSettings& settings);
    void ModifyServerConfig(const TServerSettings& settings);
    // Listeners and figures.
    void StartMainServer();
    void StopMainServer();
    void StartAdminServer();
    void StopAdminServer();
    double GetServerUTCDateTime();
    int64_t GetServerUpTime();
    double GetServerMemoryUsage();
    int32_t GetServerSessionCount();
    int32_t GetServerConnectedSessionCount();
    bool GetServerSessionInfo(int32_t sessionNum, TServerSessionInfo& info);
    bool DisconnectServerSession(uint32_t sessionID);
    bool RemoveServerSession(uint32_t sessionID);

    // Event callbacks (nil removes) and the operations the server fires them through.
    void SetServerStartCallback(void* c, pServerNotifyCallback f) { FStart.Set(c, f); }
    void SetServerStopCallback(void* c, pServerNotifyCallback f) { FStop.Set(c, f); }
    void SetServerLogEventCallback(void* c, pServerLogEventCallback f) { FLogEvent.Set(c, f); }
    void SetServerLogCountCallback(void* c, pServerLogCountCallback f) { FLogCount.Set(c, f); }
    void SetServerLogRecordCallback(void* c, pServerLogRecordCallback f) { FLogRecord.Set(c, f); }
    void SetServerConnectCallback(void* c, pServerConnectCallback f) { FConnect.Set(c, f); }
    void SetServerReconnectCallback(void* c, pServerReconnectCallback f) { FReconnect.Set(c, f); }
    void SetServerLoginCallback(void* c, pServerLoginCallback f) { FLogin.Set(c, f); }
    void SetServerLogoutCallback(void* c, pServerLogoutCallback f) { FLogout.Set(c, f); }
    void SetServerDisconnectCallback(void* c, pServerDisconnectCallback f) { FDisconnect.Set(c, f); }
    void SetServerScheduledEventCallback(void* c, pServerScheduledEventCallback f) { FScheduledEvent.Set(c, f); }
    void SetServerProcedureCallback(void* c, pServerProcedureCallback f) { FProcedure.Set(c, f); }

    void ServerStart();
    void ServerStop();
    void LogServerEvent(const TDataLogRecord& logRecord);
    int32_t GetServerLogCount();
    TDataLogRecord GetServerLogRecord(int32_t number);
    void* ServerConnect(bool isEncrypted, const std::string& connectAddress);
    void ServerReconnect(bool isEncrypted, const std::string& connectAddress, void* userData);
    void ServerLogin(const std::string& userName, void* userData);
    void ServerLogout(void*& userData);
    void ServerDisconnect(void* userData, const std::string& lastConnectAddress);
    void ServerScheduledEvent(const std::string& eventName, bool& completed);
    // The outputs are emptied first; the session is marked inside the engine
    // for the call, and its previous mark put back afterwards.
    void ServerProcedure(TDataSession& dataSession, const std::string& procedureName, const TProcedureParams& in,
                         TProcedureParams& out);

private:
    TDataServer* Server() const;
    TConfiguration* Config() const;
    enum class TNamed : uint8_t { User, Database, Procedure, Event };
    // The refusal as an engine error: the server's name, the named object and,
    // for a right, the user it names.
    [[noreturn]] void Refuse(uint16_t code, TNamed named, const std::string& name,
                             const std::string& userName = "");

    TDataEngine& FEngine;
    TServerCallback<pServerNotifyCallback> FStart, FStop;
    TServerCallback<pServerLogEventCallback> FLogEvent;
    TServerCallback<pServerLogCountCallback> FLogCount;
    TServerCallback<pServerLogRecordCallback> FLogRecord;
    TServerCallback<pServerConnectCallback> FConnect;
    TServerCallback<pServerReconnectCallback> FReconnect;
    TServerCallback<pServerLoginCallback> FLogin;
    TServerCallback<pServerLogoutCallback> FLogout;
    TServerCallback<pServerDisconnectCallback> FDisconnect;
    TServerCallback<pServerScheduledEventCallback> FScheduledEvent;
    TServerCallback<pServerProcedureCallback> FProcedure;
};

}  // namespace quarry

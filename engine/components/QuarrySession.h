#pragma once
// TQuarrySession: a session component; while active it holds one engine
// session (TDataSession) with the private folder, lock, flush and change
// detection settings of every table opened through it, its table passwords,
// and the database components that belong to it.
//
// Settings are "live" (stored, and handed to the engine session at once
// while active) or "locked" (a different value needs an inactive session:
// "Cannot perform this operation on an active session"). Texts are UTF-8 and
// reach the engine in the ANSI code page.
//
// Remote sessions: a session whose SessionType is stRemote connects to the
// database server of its remote settings when it starts and logs in (asking
// OnRemoteLogin when it has no user); its databases are the server's,
// named by RemoteDatabase. A failed connect or login leaves it inactive.
//
// Ownership: the session owns the temporary databases it makes (OpenDatabase)
// and not the others; it is registered with the engine instance, which frees
// the sessions still alive when it goes. Threads: the thread that uses it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarryParams.h"
#include "engine/core/engine/DataSession.h"

namespace quarry {

enum class TSessionType : uint8_t { stLocal, stRemote };

class TQuarrySession : public rtl::TComponent {
public:
    explicit TQuarrySession(rtl::TComponent* owner = nullptr);
    ~TQuarrySession() override;

    // The engine session; reading it activates the session first.
    TDataSession& Handle();
    TDataSession* HandleOrNull() const { return FHandle; }
    bool AcquiredHandle() const { return FAcquiredHandle; }
    bool IsDefault() const { return FDefault; }

    bool Active() const { return FHandle != nullptr; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    void CheckActive() const;    // "Cannot perform this operation on an inactive session"
    void CheckInactive() const;  // "Cannot perform this operation on an active session"

    static std::string EngineVersion();
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& value);
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool value);
    int32_t SessionNumber() const { return FSessionNumber; }
    void SetName(const std::string& name) override;

    // Live settings.
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool value);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool value);
    uint8_t LockRetryCount() const { return FLockRetryCount; }
    void SetLockRetryCount(uint8_t value);
    uint16_t LockWaitTime() const { return FLockWaitTime; }
    void SetLockWaitTime(uint16_t value);
    TLockProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TLockProtocol value);
    const std::string& PrivateDir() const { return FPrivateDir; }
    void SetPrivateDir(const std::string& value);
    uint16_t ProgressSteps() const { return FProgressSteps; }
    void SetProgressSteps(uint16_t value);  // above 100 ignored
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool value) { FKeepConnections = value; }

    // Remote settings (locked unless marked live).
    TSessionType SessionType() const { return FSessionType; }
    void SetSessionType(TSessionType value);
    bool RemoteEncryption() const { return FRemoteEncryption; }
    void SetRemoteEncryption(bool value);
    const std::string& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
    void SetRemoteEncryptionPassword(const std::string& value);
    uint8_t RemoteCompression() const { return FRemoteCompression; }
    void SetRemoteCompression(uint8_t value);  // live
    const std::string& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const std::string& value);
    const std::string& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const std::string& value);
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t value);
    const std::string& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const std::string& value);
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool value);  // live
    const std::string& RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const std::string& value);
    const std::string& RemotePassword() const { return FRemotePassword; }
    void SetRemotePassword(const std::string& value);
    uint16_t RemoteTimeout() const { return FRemoteTimeout; }
    void SetRemoteTimeout(uint16_t value);  // live; below 60 becomes 60
    bool RemotePing() const { return FRemotePing; }
    void SetRemotePing(bool value);  // live
    uint16_t RemotePingInterval() const { return FRemotePingInterval; }
    void SetRemotePingInterval(uint16_t value);  // live; below 30 becomes 30

    // Events. OnPassword: the engine asks when no registered password opens
    // an encrypted table; set Continue after AddPassword to try again.
    std::function<void(TQuarrySession* sender, bool& continueOn)> OnPassword;
    TNotifyEvent OnStartup, OnShutdown;
    std::function<void(TQuarrySession* sender, std::string& userName, std::string& password, bool& continueOn)>
        OnRemoteLogin;
    std::function<void(TQuarrySession* sender, bool& stayConnected)> OnRemoteTimeout;
    std::function<void(TQuarrySession* sender, int32_t numBytes, uint16_t percentDone)> OnRemoteSendProgress,
        OnRemoteReceiveProgress;
    std::function<void(TQuarrySession* sender, const void* traceRecord)> OnRemoteTrace;
    std::function<void(TQuarrySession* sender, bool& continueOn, bool& stopAsking)> OnRemoteReconnect;
    std::function<void(TQuarrySession* sender, const std::string& status, uint16_t percentDone, bool& abort)>
        OnRemoteProcedureProgress;

    // Table passwords (active session only).
    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();
    // The answer to the engine's password request.
    bool GetPassword();

    // Databases of the session.
    int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
    TQuarryDatabase* GetDatabase(int index) const;
    TQuarryDatabase* OpenDatabase(const std::string& databaseName);
    void CloseDatabase(TQuarryDatabase* database);
    TQuarryDatabase* FindDatabase(const std::string& databaseName) const;
    TQuarryDatabase* FindDatabaseForOpen(const std::string& databaseName) const;
    void DropConnections();
    void GetDatabaseNames(rtl::TStrings& list) const;
    void GetTableNames(const std::string& databaseName, rtl::TStrings& list);

    // Used by the database component and the callbacks.
    void AddDatabase(TQuarryDatabase* database);
    void RemoveDatabase(TQuarryDatabase* database);
    // Binds the component to an engine session that a callback hands over.
    void AttachHandle(TDataSession& session);
    // Lets go of an attached engine session that is being freed.
    void DetachHandle();

    // ---- remote administration (QuarrySessionRemote.cpp) ----
    // The server at the other end of a remote session, over the port it is
    // connected to: the administration port serves all of these but 840 (one's
    // own password, main port only); the main port serves the database and
    // procedure lists, one's own rights, the server's name, description and
    // clock. A request the port does not serve raises 11308; the server's
    // refusals raise EQuarryEngineError with its code and context. Every call
    // needs an active session ("Cannot perform this operation on an inactive
    // session"); on a local one it sends nothing (lists empty, texts empty,
    // numbers 0, Booleans false). Lists are cleared first. Texts, rights and
    // the calendar values convert as the engine's administration does
    // (QuarryServerAdministration.h); no call returns a stored password.
    const std::string& CurrentRemoteUser() const;
    int32_t CurrentRemoteID() const;
    // While the session is the process's own (started by a component, or
    // handed over while a trigger or server procedure runs on it): the user
    // and address of the client its engine session serves on a server (the
    // calling client's for the session of OnServerProcedure); else empty.
    std::string CurrentServerUser() const;
    std::string CurrentServerUserAddress() const;
    void GetRemoteUserNames(rtl::TStrings& list);
    void GetRemoteUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                       bool& isAdministrator, uint16_t& maxConnections);
    void AddRemoteUser(const std::string& userName, const std::string& userPassword,
                       const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                          const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword);
    void DeleteRemoteUser(const std::string& userName);
    void GetRemoteDatabaseNames(rtl::TStrings& list);
    void GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription,
                           std::string& serverPath);
    void AddRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                           const std::string& serverPath);
    void ModifyRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                              const std::string& serverPath);
    void DeleteRemoteDatabase(const std::string& databaseName);
    void GetRemoteDatabaseUserNames(const std::string& databaseName, rtl::TStrings& list);
    void GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               TDatabaseRights& userRights);
    void AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               const TDatabaseRights& rightsToAssign);
    void ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                  const TDatabaseRights& rightsToAssign);
    void DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);
    void GetRemoteProcedureNames(rtl::TStrings& list);
    void GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription);
    void AddRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
    void ModifyRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
    void DeleteRemoteProcedure(const std::string& procedureName);
    void GetRemoteProcedureUserNames(const std::string& procedureName, rtl::TStrings& list);
    void GetRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                TProcedureRights& userRights);
    void AddRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                const TProcedureRights& rightsToAssign);
    void ModifyRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                   const TProcedureRights& rightsToAssign);
    void DeleteRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser);
    void GetRemoteEventNames(rtl::TStrings& list);
    void GetRemoteEvent(const std::string& eventName, std::string& eventDescription, TEventRunType& eventRunType,
                        double& eventStartDate, double& eventEndDate, double& eventStartTime, double& eventEndTime,
                        uint16_t& eventInterval, TEventDays& eventDays, TEventDayOfMonth& eventDayOfMonth,
                        TEventDayOfWeek& eventDayOfWeek, TEventMonths& eventMonths, double& eventLastRun);
    void AddRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                        TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                        double eventStartTime, double eventEndTime, uint16_t eventInterval,
                        const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                        TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths);
    void ModifyRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                           TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                           double eventStartTime, double eventEndTime, uint16_t eventInterval,
                           const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                           TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths);
    void DeleteRemoteEvent(const std::string& eventName);
    void GetRemoteConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                         uint16_t& deadSessionInterval, uint16_t& deadSessionExpires, uint16_t& maxDeadSessions,
                         std::string& tempDirectory, rtl::TStrings& authorizedAddresses,
                         rtl::TStrings& blockedAddresses);
    void ModifyRemoteConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                            uint16_t deadSessionInterval, uint16_t deadSessionExpires, uint16_t maxDeadSessions,
                            const std::string& tempDirectory, const rtl::TStrings& authorizedAddresses,
                            const rtl::TStrings& blockedAddresses);
    int32_t GetRemoteLogCount();
    TLogRecord GetRemoteLogRecord(int32_t number);  // zero-filled before the call
    void StartRemoteServer();
    void StopRemoteServer();
    std::string GetRemoteEngineVersion();
    double GetRemoteDateTime();
    double GetRemoteUTCDateTime();
    int64_t GetRemoteUpTime();
    double GetRemoteMemoryUsage();
    std::string GetRemoteServerName();
    std::string GetRemoteServerDescription();
    std::string GetRemoteMainAddress();
    int32_t GetRemoteMainPort();
    int32_t GetRemoteMainThreadCacheSize();
    std::string GetRemoteAdminAddress();
    int32_t GetRemoteAdminPort();
    int32_t GetRemoteAdminThreadCacheSize();
    int32_t GetRemoteSessionCount();
    int32_t GetRemoteConnectedSessionCount();
    bool GetRemoteSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn, double& lastConnectedOn,
                              std::string& userName, std::string& userAddress, bool& encrypted,
                              std::string& lastUserAddress);
    bool DisconnectRemoteSession(int32_t sessionID);
    bool RemoveRemoteSession(int32_t sessionID);
    // A server procedure's parameters: the inputs before CallRemoteProcedure,
    // its outputs after it (the inputs still, when the call fails); on the
    // server, the inputs and outputs of OnServerProcedure.
    TQuarryParams& RemoteParams();
    TQuarryParam& RemoteParamByName(const std::string& name);  // "Parameter '%s' not found"
    // Runs the server procedure (main port; 11300 when it does not exist or
    // this user may not execute it); nothing on a local session.
    void CallRemoteProcedure(const std::string& procedureName);
    // On the session a server engine hands to OnServerProcedure: the calling
    // client's progress event answers, and its Abort comes back. Anywhere
    // else nothing happens and abort stays as it is.
    void SendProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort);
    // The seven bridges of the core session's questions and reports to the
    // events above (OnRemoteLogin ...); a remote start installs them before
    // its login and removes the login bridge once the login is decided, the
    // others when the session stops.
    void InstallRemoteCallbacks();
    void RemoveRemoteCallbacks(bool loginOnly);

    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;
    // The session of the owner whose name is automatic, or nullptr.
    static TQuarrySession* AutoSessionOf(rtl::TComponent* owner);

private:
    void StartSession();
    // Connects and logs in the engine session of a remote session (QuarrySessionRemote.cpp).
    void StartRemoteSession();
    void StopSession();
    void UpdateAutoSessionName();
    static bool PasswordCallback(void* clientData);
    static bool DoRemoteLogin(void* clientData, std::string& userName, std::string& password);
    static bool DoRemoteTimeout(void* clientData, bool& stayConnected);
    static bool DoRemoteSendProgress(void* clientData, int32_t numBytes, uint16_t percentDone);
    static bool DoRemoteReceiveProgress(void* clientData, int32_t numBytes, uint16_t percentDone);
    static bool DoRemoteTrace(void* clientData, const void* traceRecord);
    static bool DoRemoteReconnect(void* clientData, bool& continueOn, bool& stopAsking);
    static bool DoRemoteProcedureProgress(void* clientData, const std::string& status, uint16_t percentDone,
                                          bool& abort);
    template <typename T>
    void Lock(T& field, const T& value);

    TDataSession* FHandle = nullptr;
    bool FAcquiredHandle = false;
    std::vector<TQuarryDatabase*> FDatabases;
    bool FKeepConnections = true;
    bool FDefault = false;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    std::string FSessionName;
    int32_t FSessionNumber = -1;
    std::string FPrivateDir;
    uint16_t FProgressSteps = 20;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetryCount = 15;
    uint16_t FLockWaitTime = 100;
    TLockProtocol FLockProtocol = lpPessimistic;
    TSessionType FSessionType = TSessionType::stLocal;
    bool FRemoteEncryption = false;
    std::string FRemoteEncryptionPassword;
    uint8_t FRemoteCompression = 0;
    std::string FRemoteHost;
    std::string FRemoteAddress = "127.0.0.1";
    int32_t FRemotePort = 12005;
    std::string FRemoteService;
    bool FRemoteTrace = false;
    std::string FRemoteUser, FRemotePassword;
    uint16_t FRemoteTimeout = 300;
    bool FRemotePing = false;
    uint16_t FRemotePingInterval = 60;
    std::unique_ptr<TQuarryParams> FRemoteParams;  // made at the first use
};

}  // namespace quarry

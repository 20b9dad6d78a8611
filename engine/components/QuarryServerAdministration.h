#pragma once
// The in-process administration of the database server of a server engine:
// users, databases and their users, server procedures and their users,
// scheduled events, the server's settings, its log, its listeners, its clock
// and figures, and the main port's sessions. The engine instance and the
// engine component both have these operations (the component's reach the
// one instance of the process).
//
// Every operation first needs an active engine ("Cannot perform this
// operation when the engine is not active"). With a client engine it does
// nothing: lists come back empty, texts empty, figures 0, Booleans false,
// and changes change nothing. A refusal of the server raises EQuarryEngineError
// (codes 11290 to 11307) naming the user, database, procedure or event and,
// as the remote name, the server's name; the configuration stays as it was.
//
// Texts are UTF-8 here and reach the engine in the ANSI code page; rights are
// sets here and words there; the day of month and day of week of an event are
// one higher there. Lists are cleared before they are filled. No stored
// password is ever given out: GetServerUser leaves the password empty.
//
// Threads: any thread; the configuration guards itself.
#include <array>
#include <cstdint>
#include <string>

#include "engine/components/QuarryEngineTypes.h"
#include "engine/core/remote/LogRecord.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "platform/rtl/Strings.h"

namespace quarry {

class TQuarryComponentInstance;
class TServerInterface;

using TEventDays = std::array<bool, 7>;     // Sunday first
using TEventMonths = std::array<bool, 12>;  // January first
using TLogRecord = TDataLogRecord;

class TQuarryServerAdministration {
public:
    virtual ~TQuarryServerAdministration() = default;

    // Users.
    void GetServerUserNames(rtl::TStrings& list);
    void GetServerUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                       bool& isAdministrator, uint16_t& maxConnections);
    void AddServerUser(const std::string& userName, const std::string& userPassword,
                       const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void ModifyServerUser(const std::string& userName, const std::string& userPassword,
                          const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
    void ModifyServerUserPassword(const std::string& userName, const std::string& userPassword);
    void DeleteServerUser(const std::string& userName);

    // Databases and their users.
    void GetServerDatabaseNames(rtl::TStrings& list);
    void GetServerDatabase(const std::string& databaseName, std::string& databaseDescription,
                           std::string& serverPath);
    void AddServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                           const std::string& serverPath);
    void ModifyServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                              const std::string& serverPath);
    void DeleteServerDatabase(const std::string& databaseName);
    void GetServerDatabaseUserNames(const std::string& databaseName, rtl::TStrings& list);
    void GetServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               TDatabaseRights& userRights);
    void AddServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               const TDatabaseRights& rightsToAssign);
    void ModifyServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                  const TDatabaseRights& rightsToAssign);
    void DeleteServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);

    // Server procedures and their users.
    void GetServerProcedureNames(rtl::TStrings& list);
    void GetServerProcedure(const std::string& procedureName, std::string& procedureDescription);
    void AddServerProcedure(const std::string& procedureName, const std::string& procedureDescription);
    void ModifyServerProcedure(const std::string& procedureName, const std::string& procedureDescription);
    void DeleteServerProcedure(const std::string& procedureName);
    void GetServerProcedureUserNames(const std::string& procedureName, rtl::TStrings& list);
    void GetServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                TProcedureRights& userRights);
    void AddServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                const TProcedureRights& rightsToAssign);
    void ModifyServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                   const TProcedureRights& rightsToAssign);
    void DeleteServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser);

    // Scheduled events.
    void GetServerEventNames(rtl::TStrings& list);
    void GetServerEvent(const std::string& eventName, std::string& eventDescription, TEventRunType& eventRunType,
                        double& eventStartDate, double& eventEndDate, double& eventStartTime, double& eventEndTime,
                        uint16_t& eventInterval, TEventDays& eventDays, TEventDayOfMonth& eventDayOfMonth,
                        TEventDayOfWeek& eventDayOfWeek, TEventMonths& eventMonths, double& eventLastRun);
    void AddServerEvent(const std::string& eventName, const std::string& eventDescription,
                        TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                        double eventStartTime, double eventEndTime, uint16_t eventInterval,
                        const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                        TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths);
    void ModifyServerEvent(const std::string& eventName, const std::string& eventDescription,
                           TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                           double eventStartTime, double eventEndTime, uint16_t eventInterval,
                           const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                           TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths);
    void DeleteServerEvent(const std::string& eventName);

    // Settings (a connect time-out below 60 is stored as 60; the dead-session
    // timer follows DeadSessionInterval), log, listeners, clock and figures.
    void GetServerConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                         uint16_t& deadSessionInterval, uint16_t& deadSessionExpires, uint16_t& maxDeadSessions,
                         std::string& tempDirectory, rtl::TStrings& authorizedAddresses,
                         rtl::TStrings& blockedAddresses);
    void ModifyServerConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                            uint16_t deadSessionInterval, uint16_t deadSessionExpires, uint16_t maxDeadSessions,
                            const std::string& tempDirectory, const rtl::TStrings& authorizedAddresses,
                            const rtl::TStrings& blockedAddresses);
    // Asked of OnServerLogCount and OnServerLogRecord: 0 and a zero record without them.
    int32_t GetServerLogCount();
    TLogRecord GetServerLogRecord(int32_t number);
    void StartAdminServer();
    void StopAdminServer();
    void StartMainServer();
    void StopMainServer();
    double GetServerUTCDateTime();
    int64_t GetServerUpTime();  // seconds since the main listener started, -1 while it is stopped
    double GetServerMemoryUsage();

    // The main port's sessions (administration sessions are never listed).
    int32_t GetServerSessionCount();
    int32_t GetServerConnectedSessionCount();
    // False, and the outputs untouched, past the last session.
    bool GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn, double& lastConnectedOn,
                              std::string& userName, std::string& userAddress, bool& encrypted,
                              std::string& lastUserAddress);
    bool DisconnectServerSession(int32_t sessionID);
    bool RemoveServerSession(int32_t sessionID);

protected:
    // The engine instance the operations work on.
    virtual TQuarryComponentInstance& AdministeredInstance() const = 0;

private:
    TServerInterface& Server() const;  // after the active check
    // The name in the engine's code page; refused (invalidCode) when it cannot be held there.
    std::string NameOf(const std::string& name, uint16_t invalidCode) const;
};

}  // namespace quarry

#pragma once
// TDataServer: the database server object of a server engine. It owns the
// two listeners (the main port, where clients open remote sessions, and the
// administration port), one thread per accepted connection, the session table
// both ports share, the server log's entry point, the configuration and the
// connection cipher, and the dead-session check.
//
// Limits beyond the connection maximum of the configuration: a request is at
// most MaxRequestSize bytes; connections that have not logged in (the waiting
// room) are at most MaxWaitingLogin at a time on each port (the administration
// port has a room of its own, so clients of the main port cannot lock an
// administrator out) and at most MaxWaitingLoginPerAddress of one peer
// address on a port; each is closed LoginTimeLimitMs after it was accepted
// unless it logged in. A connection past those limits is answered 11282 and
// closed. A login's password check leaves the room and runs under the login
// gate, at most MaxConcurrentLogins at a time. MaxConnections counts logged-in
// sessions, so connections that never log in cannot fill it; failed logins
// and reconnects are slowed per peer address (LoginGuard.h).
//
// Threads: the owner starts, stops and destroys; connection threads, the
// dead-session thread and the owner meet in the session table, the log and
// the configuration, each under its own lock. Sockets of other threads are
// only ever shut down, never closed; a stop shuts every connection down and
// joins its thread, so it ends within about one poll interval plus the
// running requests.
//
// Errors: starting a listener that cannot bind logs the error entry and raises
// engine error 11280 with the reason; the configuration file's errors
// (EConfigurationFileError) pass out of the constructor.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/engine/DataServer.h"
#include "engine/core/routines/MD5.h"
#include "engine/server/LoginGuard.h"
#include "engine/server/RequestFrame.h"
#include "engine/server/ScheduledEvents.h"
#include "engine/server/ServerConfiguration.h"
#include "engine/server/ServerLog.h"
#include "engine/server/ServerSessions.h"
#include "platform/os/Sockets.h"

namespace quarry {
class TDataEngine;
struct TEngineInitParams;
}

namespace quarry::server {

class TConfigurationBridge;

struct TDataServerParams {
    std::string Name = "VAULTD";
    std::string Description = "Quarry Database Server";
    std::string MainAddress;  // empty: every address
    uint32_t MainPort = 12005;
    int32_t MainThreadCacheSize = 10;  // idle connection threads each listener keeps
    std::string AdminAddress;
    uint32_t AdminPort = 12006;
    int32_t AdminThreadCacheSize = 1;
    bool EncryptedOnly = false;
    // Plain connections may carry a new user password (request 840) or a
    // table password (80); off, those requests need an encrypted connection.
    bool AllowPlainSecrets = false;
    std::string EncryptionPassword;  // empty: the engine's default password
    std::string ConfigFileName;      // ".scf" given or added; empty: "vaultd.scf"
    std::string ConfigPassword;      // empty: the engine's default password
    std::string InitialAdminPassword;
    uint32_t PasswordIterations = rtl::DefaultPasswordIterations;
    // Besides a database's own folder, the one folder where clients may name
    // backup, import and export files (ServerPaths.h); empty: none.
    std::string ExchangeDirectory;

    int32_t MaxRequestSize = DefaultMaxRequestSize;
    uint32_t MaxWaitingLogin = 32;
    uint32_t MaxWaitingLoginPerAddress = 0;  // 0: half of MaxWaitingLogin (at least 1)
    uint32_t MaxConcurrentLogins = 0;        // 0: the processor count (at least 2)
    uint32_t LoginTimeLimitMs = 30000;
    uint32_t ScheduledEventIntervalMs = 60000;
    TLoginGuardSettings LoginGuard;
};

// The host's answers to the server events; each may be empty. The user data
// is the host's, kept with a main-port session from its connect (whatever
// OnConnect returns) to its logout (which may clear it).
struct TServerEvents {
    std::function<void()> OnStart, OnStop;  // the main listener, after it started or stopped
    std::function<void*(bool encrypted, const std::string& address)> OnConnect;
    std::function<void(bool encrypted, const std::string& address, void* userData)> OnReconnect;
    std::function<void(const std::string& user, void* userData)> OnLogin;
    std::function<void(void*& userData)> OnLogout;
    std::function<void(void* userData, const std::string& lastAddress)> OnDisconnect;
    // Runs a scheduled event by name; true when it completed.
    std::function<bool(const std::string& eventName)> OnRunEvent;
};

// The server of a server engine, from the engine's settings (register it
// with TDataEngine::SetServerFactory before Initialize). An engine-made server
// reads its users from an existing configuration file: there is no initial
// administrator password among the engine's settings. Its log and its events
// go to the engine's server callbacks (ServerInterface.h).
std::unique_ptr<quarry::TDataServer> MakeDataServer(TDataEngine& engine, const TEngineInitParams& params);

// "<name>.scf": a ".scf" of any case replaced, another name given it.
std::string ConfigFileNameFor(const std::string& given);

class TDataServer final : public quarry::TDataServer {
public:
    TDataServer(TDataEngine& engine, TDataServerParams params);
    ~TDataServer() override;

    // The host's log sink and events: set before the listeners start.
    TServerLog& Log() { return FLog; }
    TServerEvents& Events() { return FEvents; }

    // quarry::TDataServer
    const std::string& Name() const override { return FParams.Name; }
    quarry::TConfiguration& Configuration() override;
    void StartMainServer() override;
    void StopMainServer() override;
    void StartAdminServer() override;
    void StopAdminServer() override;
    double GetUTCDateTime() override;
    int64_t GetUpTime() override;
    double GetMemoryUsage() override { return 0; }
    int32_t GetServerSessionCount() override;
    int32_t GetConnectedServerSessionCount() override;
    bool GetServerSessionInfo(int32_t sessionNum, TServerSessionInfo& info) override;
    bool DisconnectServerSession(uint32_t sessionID) override;
    bool RemoveServerSession(uint32_t sessionID) override;
    void SetDeadSessionTimerInterval(int32_t milliseconds) override;

    const std::string& Description() const { return FParams.Description; }
    const TDataServerParams& Params() const { return FParams; }
    TDataEngine& Engine() const { return FEngine; }
    TConfiguration& ServerConfiguration() { return *FConfiguration; }
    TSessionTable& Sessions() { return FSessions; }
    TLoginGuard& LoginGuard() { return FLoginGuard; }
    bool Stopped() const { return FStopped.load(); }
    // The bound ports (the system's choice when 0 was asked for); 0 while stopped.
    uint32_t MainPort() const { return FMain.Port; }
    uint32_t AdminPort() const { return FAdmin.Port; }
    // The connection time-out of the configuration in ms, read afresh.
    int32_t TimeoutMs();
    // A fresh copy of the connection cipher for one connection (std::free it).
    void* NewCipher(int32_t& size) const;
    // Connections of the main port that have not logged in.
    std::atomic<uint32_t>& WaitingLogin() { return FWaitingLogin; }
    uint32_t AdminWaitingLogin() const { return FAdminWaiting.load(); }
    // The waiting room of a port: HasWaitingPlace says whether one more
    // connection of that peer fits; the connection threads enter and leave.
    bool HasWaitingPlace(bool admin, const std::string& address);
    void EnterWaitingRoom(bool admin, const std::string& address);
    void LeaveWaitingRoom(bool admin, const std::string& address);
    // The login gate: a password check waits for a place (false when the
    // connection ended first); the place is given back by the guard's end.
    class TLoginGate {
    public:
        TLoginGate(TDataServer& server, const TBaseThread& thread);
        ~TLoginGate();
        bool Entered() const { return FEntered; }
    private:
        TDataServer& FServer;
        bool FEntered = false;
    };
    size_t LiveConnectionCount();
    // The connection threads of a port started so far, and those idle now in
    // its thread cache.
    uint64_t ConnectionThreadsStarted(bool admin);
    uint32_t IdleConnectionThreads(bool admin);
    void Write(TLogCategory category, TLogEventType eventType, const std::string& text, const TLogClient& client = {}) {
        FLog.Write(category, eventType, text, client);
    }

    // Session operations of the main port (the connection threads call them).
    bool CheckMaxConnections();
    std::shared_ptr<TServerSession> ConnectServerSession(const std::shared_ptr<TBaseThread>& thread);
    std::shared_ptr<TServerSession> AcquireServerSession(uint32_t id, bool acquireLock);
    bool ReconnectServerSession(const std::shared_ptr<TBaseThread>& thread, uint32_t id,
                                std::shared_ptr<TServerSession>& session);
    void LoginServerSession(TServerSession& session, const std::string& user);
    // DisconnectServerSession for the end of a connection: only while the
    // session is still attached to that connection (a reconnect may have
    // taken it over).
    bool DisconnectSessionOf(uint32_t sessionID, const TBaseThread* owner);
    // The dead-session check, also called by tests.
    void CheckDeadSessions();
    // The log's view of a session; withThread adds its connection's (or,
    // without one, its last address).
    TLogClient SessionClient(const TBaseSession& session, bool withThread) const;
    // The user's connection count given back, when this connection holds one.
    void GiveBackUserConnection(TBaseSession& session, TBaseThread& thread);

private:
    struct TLiveConnection {
        std::shared_ptr<TBaseThread> Connection;
        std::shared_ptr<std::atomic<bool>> Done;  // set when its run ended
    };
    struct TPort {
        bool Admin = false;
        std::unique_ptr<os::TListener> Listener;
        std::thread AcceptThread;
        // Read by any thread (MainPort, AdminPort) while a stop clears it.
        std::atomic<uint32_t> Port{0};
        std::atomic<bool> Stopping{false};
        // The thread cache: connection threads that ended their connection
        // stay, ThreadCacheSize of them at most, idle for the next one. Under
        // CacheLock; a stop wakes and joins them.
        struct TConnectionThread {
            std::thread Thread;
            std::shared_ptr<std::atomic<bool>> Done;
        };
        int32_t ThreadCacheSize = 0;
        std::mutex CacheLock;
        std::condition_variable CacheWake;
        std::deque<TLiveConnection> Handed;  // accepted, for an idle thread
        uint32_t Idle = 0;
        uint64_t ThreadsStarted = 0;
        std::list<TConnectionThread> Threads;
    };
    void StartPort(TPort& port, const std::string& address, uint32_t portNumber, int32_t threadCacheSize,
                   const std::string& what);
    void StopPort(TPort& port);
    void AcceptLoop(TPort& port);
    // An idle connection thread of the port takes the connection, else a new
    // thread is started for it.
    void HandToThread(TPort& port, const TLiveConnection& live);
    // A connection thread: serves its first connection, then, while the
    // port's cache has room, waits idle for the next one.
    void ServeConnections(TPort& port, TLiveConnection live);
    void JoinEndedConnections();
    void DeadSessionLoop();
    void ScheduledEventLoop();
    void FreeSession(const std::shared_ptr<TBaseSession>& session, const char* errorText, TLogEventType eventType);
    bool IsMainPortSession(uint32_t sessionID);

    TDataEngine& FEngine;
    TDataServerParams FParams;
    TServerLog FLog;
    TServerEvents FEvents;
    std::unique_ptr<TConfiguration> FConfiguration;
    std::unique_ptr<TConfigurationBridge> FBridge;
    TSessionTable FSessions;
    TLoginGuard FLoginGuard;
    void* FCipher = nullptr;
    int32_t FCipherSize = 0;

    std::mutex FPortLock;  // start and stop of the listeners
    TPort FMain, FAdmin;
    std::atomic<bool> FStopped{true};
    double FStartTime = 0;
    std::atomic<uint32_t> FWaitingLogin{0}, FAdminWaiting{0};
    std::mutex FWaitingLock;
    std::map<std::pair<bool, std::string>, uint32_t> FWaitingByAddress;
    std::mutex FGateLock;
    std::condition_variable FGateFree;
    uint32_t FGateUsed = 0;
    // Refused connections: the answer went out; each is closed when its peer
    // has read it and closed, or after a second (a bounded number at a time).
    struct TRefused {
        std::unique_ptr<os::TSocket> Socket;
        std::chrono::steady_clock::time_point CloseBy;
    };
    std::list<TRefused> FRefused;  // the accept threads' own, under FWaitingLock
    void RefuseConnection(std::unique_ptr<os::TSocket> socket);
    void CloseRefused(bool all);

    std::mutex FConnectionsLock;
    std::list<TLiveConnection> FConnections;

    std::mutex FDeadLock;
    std::condition_variable FDeadWake, FScheduledWake;
    bool FDeadStop = false, FDeadRestart = false;
    int32_t FDeadIntervalMs = 30000;
    std::thread FDeadThread;
    std::unique_ptr<TScheduledEvents> FScheduledEvents;
    std::thread FScheduledThread;
};

}  // namespace quarry::server

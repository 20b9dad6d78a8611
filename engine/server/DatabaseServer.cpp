/*
 * Opens and closes the two listening ports of a data server, gives each accepted connection a
 * thread, and keeps the sessions those connections work on. An accept loop per port wraps a socket
 * in a connection object and passes it to an idle or new thread, which runs it and then may wait
 * for another. Sessions are kept in FSessions apart from connections, so one with a user can
 * outlast its connection until a reconnect, a removal or the dead-session check. FPortLock
 * serializes starts and stops; CacheLock, FConnectionsLock, FWaitingLock and FDeadLock each cover
 * one smaller piece of shared state. Construction starts the two timer loops but opens no port.
 */
#include "engine/server/DatabaseServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/ServerInterface.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/server/AdminThread.h"
#include "engine/server/ConfigurationBridge.h"
#include "engine/server/ServerThread.h"
#include "platform/rtl/DateTime.h"

namespace quarry::server {

namespace {

// Text made only of blanks comes back empty, which ConfigFileNameFor takes as no name given.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// An empty address means listening on all of them: "" with 5000 reads "all addresses and port
// 5000".
std::string Where(const std::string& address, uint32_t port) {
    return (address.empty() ? std::string("all addresses") : "address " + address) + " and port " +
           std::to_string(port);
}

}  // namespace

// Empty names and descriptions and ports of 0 or less keep the defaults of TDataServerParams; the
// other parameters are copied as they are, empty ones included.
std::unique_ptr<quarry::TDataServer> MakeDataServer(TDataEngine& engine, const TEngineInitParams& params) {
    TDataServerParams p;
    if (!params.ServerName.empty()) p.Name = params.ServerName;
    if (!params.ServerDescription.empty()) p.Description = params.ServerDescription;
    p.MainAddress = params.ServerMainAddress;
    if (params.ServerMainPort > 0) p.MainPort = uint32_t(params.ServerMainPort);
    p.MainThreadCacheSize = params.ServerMainThreadCacheSize;
    p.AdminAddress = params.ServerAdminAddress;
    if (params.ServerAdminPort > 0) p.AdminPort = uint32_t(params.ServerAdminPort);
    p.AdminThreadCacheSize = params.ServerAdminThreadCacheSize;
    p.EncryptedOnly = params.ServerEncryptedOnly;
    p.EncryptionPassword = params.ServerEncryptionPassword;
    p.ConfigFileName = params.ServerConfigFileName;
    p.ConfigPassword = params.ServerConfigPassword;
    auto server = std::make_unique<TDataServer>(engine, std::move(p));
    // The log sink and the event handlers below capture this interface by reference, so the engine
    // has to outlive the server made here.
    TServerInterface& host = engine.ServerInterface();
    server->Log().SetSink([&host](const TDataLogRecord& record) { host.LogServerEvent(record); },
                          [&host] { return host.GetServerLogCount(); },
                          [&host](int32_t number, TDataLogRecord& record) {
                              record = host.GetServerLogRecord(number);
                              return true;
                          });
    TServerEvents& events = server->Events();
    events.OnStart = [&host] { host.ServerStart(); };
    events.OnStop = [&host] { host.ServerStop(); };
    events.OnConnect = [&host](bool encrypted, const std::string& address) {
        return host.ServerConnect(encrypted, address);
    };
    events.OnReconnect = [&host](bool encrypted, const std::string& address, void* userData) {
        host.ServerReconnect(encrypted, address, userData);
    };
    events.OnLogin = [&host](const std::string& user, void* userData) { host.ServerLogin(user, userData); };
    events.OnLogout = [&host](void*& userData) { host.ServerLogout(userData); };
    events.OnDisconnect = [&host](void* userData, const std::string& lastAddress) {
        host.ServerDisconnect(userData, lastAddress);
    };
    events.OnRunEvent = [&host](const std::string& eventName) {
        // Starts as false, so a host that does not touch it has the event reported as not
        // completed.
        bool completed = false;
        host.ServerScheduledEvent(eventName, completed);
        return completed;
    };
    return server;
}

// The result ends in ".scf" whatever was given: "data.scf" stays "data.scf", "data.ini" becomes
// "data.ini.scf".
std::string ConfigFileNameFor(const std::string& given) {
    std::string name = Trim(given);
    if (name.empty()) return "vaultd.scf";
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot counts as the start of an extension only after the last slash: in "conf.d/server" it
    // belongs to the directory, and the result is "conf.d/server.scf".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        CompareConfigNames(name.substr(dot), ".scf") == 0)
        name.resize(dot);
    return name + ".scf";
}

TDataServer::TDataServer(TDataEngine& engine, TDataServerParams params)
    : FEngine(engine), FParams(std::move(params)), FLoginGuard(FParams.LoginGuard) {
    // The flag tells StopPort and AcceptLoop which kind of connection belongs to the port.
    FMain.Admin = false;
    FAdmin.Admin = true;
    const std::string& encryptionPassword =
        FParams.EncryptionPassword.empty() ? engine.DefaultPassword() : FParams.EncryptionPassword;
    // The cipher is keyed with the password's MD5 digest, not its text. The state made here is the
    // master that NewCipher copies; the destructor releases it with std::free, so the hook must
    // allocate it with malloc.
    TMD5Digest digest;
    MD5String(encryptionPassword, digest);
    engine.Hooks().CryptoInit(&digest, int32_t(sizeof digest), FCipher, FCipherSize);

    TConfigurationSettings settings;
    settings.FilePath = ConfigFileNameFor(FParams.ConfigFileName);
    settings.FilePassword = FParams.ConfigPassword.empty() ? engine.DefaultPassword() : FParams.ConfigPassword;
    settings.InitialAdminPassword = FParams.InitialAdminPassword;
    settings.PasswordIterations = FParams.PasswordIterations;
    FConfiguration = std::make_unique<TConfiguration>(
        settings, [this](const std::string& message) { FLog.Write(lcError, leConfiguration, message); });
    FConfiguration->ReadFromFile();
    FConfiguration->CheckTemporaryDirectory();
    // The bridge refers to the configuration object, which therefore has to exist first and stay
    // in place.
    FBridge = std::make_unique<TConfigurationBridge>(*FConfiguration);

    TConfigServerSettings server;
    FConfiguration->GetServer(server);
    // An interval of 0 would make the check spin: at least a second.
    FDeadIntervalMs = std::max<int32_t>(int32_t(server.DeadSessionInterval) * 1000, 1000);
    FDeadThread = std::thread([this] { DeadSessionLoop(); });
    FScheduledEvents = std::make_unique<TScheduledEvents>(
        *FConfiguration,
        [this](const std::string& name) { return FEvents.OnRunEvent ? FEvents.OnRunEvent(name) : false; },
        [this](TScheduledLogKind kind, const std::string& message) {
            const TLogCategory category = kind == TScheduledLogKind::Error     ? lcError
                                          : kind == TScheduledLogKind::Warning ? lcWarning
                                                                               : lcInformation;
            FLog.Write(category, leScheduledEvent, message);
        });
    // Started after FScheduledEvents is built, because the loop uses that pointer without a null
    // check.
    FScheduledThread = std::thread([this] { ScheduledEventLoop(); });
}

// The order matters: the timer loops end before the objects they check go, the ports stop before
// the sessions are removed so that no connection thread is still working on one, and the
// configuration is written once nothing here can change it any more.
TDataServer::~TDataServer() {
    {
        // The flag is set under the lock the loops wait with; otherwise a loop could test it, miss
        // the notify and sleep for a whole tick while the join below waits.
        std::lock_guard<std::mutex> hold(FDeadLock);
        FDeadStop = true;
    }
    FDeadWake.notify_all();
    FScheduledWake.notify_all();
    if (FDeadThread.joinable()) FDeadThread.join();
    if (FScheduledThread.joinable()) FScheduledThread.join();
    FScheduledEvents.reset();  // waits for the runs under way
    // The stop also calls the host's OnStop handler. An exception leaving a destructor would end
    // the process, so it is dropped and the rest of the teardown goes on.
    try {
        StopMainServer();
    } catch (...) {
    }
    try {
        StopAdminServer();
    } catch (...) {
    }
    CloseRefused(true);
    // The walk goes over a snapshot, so removing sessions from FSessions does not disturb it.
    for (const std::shared_ptr<TBaseSession>& session : FSessions.Snapshot()) FSessions.Remove(session, true);
    try {
        // Changes not yet saved are written here; a failing write is dropped for the same reason
        // as a failing stop.
        if (FConfiguration->IsDirty()) FConfiguration->WriteToFile();
    } catch (...) {
    }
    if (FCipher) std::free(FCipher);
}

quarry::TConfiguration& TDataServer::Configuration() { return *FBridge; }

// ---- listeners ---------------------------------------------------------------

void TDataServer::StartPort(TPort& port, const std::string& address, uint32_t portNumber, int32_t threadCacheSize,
                            const std::string& what) {
    // Both callers hold FPortLock, so a port cannot be started and stopped at the same time.
    port.Listener = os::Listen(address, portNumber);
    // Read before anything else runs, since the log write below could overwrite the system's last
    // error.
    const int error = port.Listener ? 0 : os::GetSocketError();
    // The entry names the port bound (the system's choice when 0 was asked for).
    FLog.Write(lcInformation, leServerStart,
               "Starting " + what + " on " + Where(address, port.Listener ? port.Listener->Port() : portNumber));
    if (!port.Listener) {
        const std::string reason = std::strerror(error);
        FLog.Write(lcError, leServerStart, "Internal error starting " + what + " [" + reason + "]");
        TErrorContext context;
        context.RemoteName = FParams.Name;
        context.Message = reason;
        // This has to throw: the lines after it use the listener, which is null here. Callers then
        // see the port as not started and may try again.
        FEngine.RaiseError(QUARRY_REMOTECONNECT, context);
    }
    port.Port = port.Listener->Port();
    // Must be cleared before the accept thread starts, because AcceptLoop ends as soon as it sees
    // it set, and an earlier StopPort leaves it set.
    port.Stopping = false;
    // A negative size counts as 0, and with 0 no thread is kept: each one ends after its first
    // connection.
    port.ThreadCacheSize = std::max(threadCacheSize, 0);
    port.AcceptThread = std::thread([this, &port] { AcceptLoop(port); });
}

// Works from the outside in: first no new connections, then the live ones are terminated, then
// their threads are joined. It must not be called from a thread of the same port, which would be
// joining itself.
void TDataServer::StopPort(TPort& port) {
    if (!port.Listener) return;
    // Set before the shutdown, so that the accept loop finds it when its Accept call returns. The
    // join then guarantees that FConnections gains no further connection of this port.
    port.Stopping = true;
    port.Listener->Shutdown();
    if (port.AcceptThread.joinable()) port.AcceptThread.join();
    port.Listener.reset();
    port.Port = 0;
    {
        // FConnections holds the connections of both ports. The object's type tells them apart, so
        // stopping one port leaves the other's clients connected.
        std::lock_guard<std::mutex> hold(FConnectionsLock);
        for (const TLiveConnection& live : FConnections)
            if ((dynamic_cast<TAdminThread*>(live.Connection.get()) != nullptr) == port.Admin)
                live.Connection->Terminate();
    }
    // The connections end their runs; the idle threads wake to the stop.
    std::list<TPort::TConnectionThread> threads;
    {
        // The threads are taken out under the lock but joined without it, since an ending thread
        // needs CacheLock to leave ServeConnections. Once out of the list they also cannot be
        // joined a second time by JoinEndedConnections in the other port's accept loop.
        std::lock_guard<std::mutex> hold(port.CacheLock);
        threads.splice(threads.end(), port.Threads);
    }
    // CacheLock was taken after Stopping was set, so an idle thread has either seen the flag or is
    // already waiting and gets this wake-up.
    port.CacheWake.notify_all();
    for (TPort::TConnectionThread& thread : threads)
        if (thread.Thread.joinable()) thread.Thread.join();
    {
        // Accepted but never taken by a thread: closed unserved.
        std::lock_guard<std::mutex> hold(port.CacheLock);
        // No thread will run these, so their flag is set here; without it JoinEndedConnections
        // would keep them in FConnections for good.
        for (TLiveConnection& live : port.Handed) *live.Done = true;
        port.Handed.clear();
        port.Idle = 0;
    }
    JoinEndedConnections();
}

void TDataServer::StartMainServer() {
    {
        std::lock_guard<std::mutex> hold(FPortLock);
        // A second start does nothing. FStopped is cleared only after StartPort succeeds, so a
        // failed start can be repeated.
        if (!FStopped) return;
        StartPort(FMain, FParams.MainAddress, FParams.MainPort, FParams.MainThreadCacheSize, "server");
        // Set before FStopped is cleared, because GetUpTime reads the start time as soon as it
        // sees the server running.
        FStartTime = rtl::Now();
        FStopped = false;
    }
    // Called after FPortLock is released: the mutex is not recursive, and a handler that starts or
    // stops a port would block on itself.
    if (FEvents.OnStart) FEvents.OnStart();
}

void TDataServer::StopMainServer() {
    {
        std::lock_guard<std::mutex> hold(FPortLock);
        if (FStopped) return;
        // Logged before StopPort, which resets the port number that the entry names.
        FLog.Write(lcInformation, leServerStop, "Stopping server on " + Where(FParams.MainAddress, FMain.Port));
        FStopped = true;
        StopPort(FMain);
    }
    // By now the main port's connection threads have been joined, so the handler runs with none of
    // them left.
    if (FEvents.OnStop) FEvents.OnStop();
}

void TDataServer::StartAdminServer() {
    std::lock_guard<std::mutex> hold(FPortLock);
    // The admin port has no flag of its own: having a listener is what marks it as running. A
    // failed start leaves the listener null.
    if (FAdmin.Listener) return;  // one listener per port
    StartPort(FAdmin, FParams.AdminAddress, FParams.AdminPort, FParams.AdminThreadCacheSize, "admin server");
}

void TDataServer::StopAdminServer() {
    std::lock_guard<std::mutex> hold(FPortLock);
    if (!FAdmin.Listener) return;
    FLog.Write(lcInformation, leServerStop, "Stopping admin server on " + Where(FParams.AdminAddress, FAdmin.Port));
    StopPort(FAdmin);
}

void TDataServer::AcceptLoop(TPort& port) {
    while (!port.Stopping) {
        // The wait is bounded to 250 ms, so ended threads are joined, refused sockets closed and a
        // stop noticed even when no client connects.
        std::unique_ptr<os::TSocket> socket = port.Listener->Accept(250);
        JoinEndedConnections();
        CloseRefused(false);
        if (!socket) {
            // a time-out, a stop, or a peer that left before it was accepted;
            // out of descriptors: wait a little instead of spinning
            if (os::GetSocketError() == EMFILE || os::GetSocketError() == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // One form of the address is used for the limit and the log, so a peer is not counted
        // apart because of how its address was written.
        const std::string address = NormalizedAddress(socket->RemoteAddress());
        if (!HasWaitingPlace(port.Admin, address)) {
            TLogClient client;
            client.Address = address;
            FLog.Write(lcWarning, leMaxConnect, "Connection rejected, too many connections waiting to log in", client);
            RefuseConnection(std::move(socket));
            continue;
        }
        std::shared_ptr<TBaseThread> connection;
        if (port.Admin)
            connection = std::make_shared<TAdminThread>(*this, std::move(socket));
        else
            connection = std::make_shared<TServerThread>(*this, std::move(socket));
        // The list entry and the copy given to the thread share one Done flag. The serving thread
        // sets it when the run ends, and JoinEndedConnections then drops the list entry.
        TLiveConnection live{connection, std::make_shared<std::atomic<bool>>(false)};
        {
            std::lock_guard<std::mutex> hold(FConnectionsLock);
            FConnections.push_back(live);
        }
        HandToThread(port, live);
    }
}

void TDataServer::HandToThread(TPort& port, const TLiveConnection& live) {
    std::lock_guard<std::mutex> hold(port.CacheLock);
    // Idle also counts waiting threads that a queued connection will use up, so only a surplus is
    // free. With 2 idle and 1 queued, this connection is queued too; with 2 idle and 2 queued, a
    // new thread starts.
    if (port.Idle > port.Handed.size()) {
        port.Handed.push_back(live);
        port.CacheWake.notify_one();
        return;
    }
    // CacheLock is held until the std::thread is stored. A connection may end at once, and
    // JoinEndedConnections, which takes the same lock, must not find Done set on an entry whose
    // thread is not assigned yet.
    TPort::TConnectionThread& thread = port.Threads.emplace_back();
    thread.Done = std::make_shared<std::atomic<bool>>(false);
    ++port.ThreadsStarted;
    // The thread holds the connection only while it serves it (the
    // connection's end frees it: its socket, its place in the waiting room).
    thread.Thread = std::thread([this, &port, owned = TLiveConnection(live), done = thread.Done]() mutable {
        ServeConnections(port, std::move(owned));
        *done = true;
    });
}

// The body of a connection thread: it serves one connection after another until the port stops or
// enough other threads are idle. Run is called without CacheLock, so a long connection does not
// hold up the hand-over of others.
void TDataServer::ServeConnections(TPort& port, TLiveConnection live) {
    for (;;) {
        live.Connection->Run();
        *live.Done = true;
        live = TLiveConnection{};  // the connection's socket and state go now
        std::unique_lock<std::mutex> hold(port.CacheLock);
        // With a cache size of 5, a thread that finishes while five others are idle ends here, and
        // the sixth idle thread never comes about.
        if (port.Stopping || port.Idle >= uint32_t(port.ThreadCacheSize)) return;
        ++port.Idle;
        // Whichever idle thread wakes takes the front of the queue; connections are not tied to a
        // particular thread. The count changes under the same lock HandToThread compares it with.
        port.CacheWake.wait(hold, [&port] { return port.Stopping || !port.Handed.empty(); });
        --port.Idle;
        // A stop wins over a queued connection: it stays in Handed, where StopPort marks it done.
        if (port.Stopping || port.Handed.empty()) return;
        live = std::move(port.Handed.front());
        port.Handed.pop_front();
    }
}

// ---- waiting room, refusals and the login gate ---------------------------------

namespace {

// Bounds the descriptors held by refused peers. Beyond this many, a socket is closed right after
// its reply.
constexpr size_t MaxRefusedKept = 64;
constexpr auto RefusedLinger = std::chrono::seconds(1);

// A setting of 0 gives one address half of the waiting room, so it cannot fill it alone: 100
// places allow 50. The lower bound of 1 is for a room of 1, where half would round to 0 and shut
// everyone out.
uint32_t PerAddressLimit(const TDataServerParams& params) {
    return params.MaxWaitingLoginPerAddress ? params.MaxWaitingLoginPerAddress
                                            : std::max<uint32_t>(1, params.MaxWaitingLogin / 2);
}

// A setting of 0 allows one login per processor thread, but at least 2; hardware_concurrency may
// return 0 when the number is unknown.
uint32_t LoginGateSize(const TDataServerParams& params) {
    return params.MaxConcurrentLogins ? params.MaxConcurrentLogins
                                      : std::max<uint32_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

// Only looks; the counts rise in EnterWaitingRoom. Each port has its own total and its own
// per-address entries, so a crowded main port does not keep administrators out.
bool TDataServer::HasWaitingPlace(bool admin, const std::string& address) {
    if ((admin ? FAdminWaiting : FWaitingLogin).load() >= FParams.MaxWaitingLogin) return false;
    std::lock_guard<std::mutex> hold(FWaitingLock);
    const auto it = FWaitingByAddress.find({admin, address});
    return it == FWaitingByAddress.end() || it->second < PerAddressLimit(FParams);
}

// Each call needs exactly one LeaveWaitingRoom with the same port and address, because the total
// is lowered there without a check.
void TDataServer::EnterWaitingRoom(bool admin, const std::string& address) {
    ++(admin ? FAdminWaiting : FWaitingLogin);
    std::lock_guard<std::mutex> hold(FWaitingLock);
    ++FWaitingByAddress[{admin, address}];
}

void TDataServer::LeaveWaitingRoom(bool admin, const std::string& address) {
    --(admin ? FAdminWaiting : FWaitingLogin);
    std::lock_guard<std::mutex> hold(FWaitingLock);
    const auto it = FWaitingByAddress.find({admin, address});
    // An entry is erased when it reaches 0, so the map holds only addresses that have a connection
    // waiting.
    if (it != FWaitingByAddress.end() && --it->second == 0) FWaitingByAddress.erase(it);
}

// The refusal is the reply a connect would get (a plain frame, no items), sent
// before the request is read: the peer reads it after sending its own. The
// socket stays open until the peer closes (its request drained) so that the
// close does not reset the connection under the answer.
void TDataServer::RefuseConnection(std::unique_ptr<os::TSocket> socket) {
    std::vector<uint8_t> frame;
    EncodeReply(FEngine, QUARRY_REMOTEMAXCONNECT, {}, 0, 0, nullptr, frame);
    // This runs on the accept thread: a peer that does not read may hold up new connections for
    // only a short time.
    socket->SetSendTimeout(100);
    // After a partial send the peer cannot get a whole reply, so there is no point in keeping the
    // socket.
    if (socket->Send(frame.data(), int64_t(frame.size())) != int64_t(frame.size())) {
        socket->Close();
        return;
    }
    // FRefused is shared by both ports' accept loops and guarded by the waiting room's lock.
    std::lock_guard<std::mutex> hold(FWaitingLock);
    if (FRefused.size() >= MaxRefusedKept) {
        socket->Close();
        return;
    }
    FRefused.push_back({std::move(socket), std::chrono::steady_clock::now() + RefusedLinger});
}

// Called on each turn of an accept loop, where a socket goes once its peer has closed or its time
// is up, and with all set by the destructor, where every one goes at once.
void TDataServer::CloseRefused(bool all) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(FWaitingLock);
    for (auto it = FRefused.begin(); it != FRefused.end();) {
        bool done = all || now >= it->CloseBy;
        uint8_t drain[512];
        // A wait of 0 only polls, so a silent peer does not delay the accept loop. A receive
        // result of 0 or less means that the peer closed or the socket failed.
        while (!done && it->Socket->WaitForData(0)) {
            if (it->Socket->Receive(drain, sizeof drain) <= 0) done = true;
        }
        if (done) {
            it->Socket->Close();
            it = FRefused.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes one of a limited number of login places for the object's lifetime. The constructor may
// also return without one, when the connection is terminated or the login time limit passes;
// FEntered tells the two apart.
TDataServer::TLoginGate::TLoginGate(TDataServer& server, const TBaseThread& thread) : FServer(server) {
    const uint32_t size = LoginGateSize(server.FParams);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(server.FParams.LoginTimeLimitMs);
    std::unique_lock<std::mutex> hold(server.FGateLock);
    while (server.FGateUsed >= size) {
        if (thread.Terminated() || std::chrono::steady_clock::now() >= until) return;
        // Waits in short steps, because terminating the connection does not signal FGateFree and
        // would otherwise go unnoticed until the next place is freed.
        server.FGateFree.wait_for(hold, std::chrono::milliseconds(50));
    }
    ++server.FGateUsed;
    FEntered = true;
}

TDataServer::TLoginGate::~TLoginGate() {
    // Without a place taken there is none to give back; lowering the count here would let too many
    // logins in later.
    if (!FEntered) return;
    {
        std::lock_guard<std::mutex> hold(FServer.FGateLock);
        --FServer.FGateUsed;
    }
    FServer.FGateFree.notify_one();
}

void TDataServer::JoinEndedConnections() {
    // Ended entries are moved here under the lock and destroyed when the function returns, so a
    // connection's destructor does not run with FConnectionsLock held.
    std::list<TLiveConnection> ended;
    {
        std::lock_guard<std::mutex> hold(FConnectionsLock);
        for (auto it = FConnections.begin(); it != FConnections.end();) {
            if (it->Done->load())
                ended.splice(ended.end(), FConnections, it++);
            else
                ++it;
        }
    }
    for (TPort* port : {&FMain, &FAdmin}) {
        std::list<TPort::TConnectionThread> threads;
        {
            std::lock_guard<std::mutex> hold(port->CacheLock);
            for (auto it = port->Threads.begin(); it != port->Threads.end();) {
                // This flag is the thread's, not the connection's: an idle thread waiting for its
                // next connection is not done. A thread that is done has left ServeConnections, so
                // the join below hardly waits.
                if (it->Done->load())
                    threads.splice(threads.end(), port->Threads, it++);
                else
                    ++it;
            }
        }
        for (TPort::TConnectionThread& thread : threads)
            if (thread.Thread.joinable()) thread.Thread.join();
    }
}

uint64_t TDataServer::ConnectionThreadsStarted(bool admin) {
    TPort& port = admin ? FAdmin : FMain;
    std::lock_guard<std::mutex> hold(port.CacheLock);
    // Counts starts, so threads that have since ended are included.
    return port.ThreadsStarted;
}

uint32_t TDataServer::IdleConnectionThreads(bool admin) {
    TPort& port = admin ? FAdmin : FMain;
    std::lock_guard<std::mutex> hold(port.CacheLock);
    // Includes threads that were woken for a queued connection but have not picked it up yet.
    return port.Idle;
}

size_t TDataServer::LiveConnectionCount() {
    // Done first, so connections that have already ended are not counted.
    JoinEndedConnections();
    std::lock_guard<std::mutex> hold(FConnectionsLock);
    return FConnections.size();
}

// ---- clock, settings, cipher ----------------------------------------------------

double TDataServer::GetUTCDateTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = double(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) / 1000.0;
    // The result is in days since 30 December 1899, and 25569 is that count for 1 January 1970.
    // Noon on that day, 43200 seconds in, gives 25569.5.
    return 25569.0 + seconds / 86400.0;
}

int64_t TDataServer::GetUpTime() {
    if (FStopped) return -1;
    // The difference is in days. The small addition keeps rounding from losing a second: 4.9999999
    // would be cut to 4, but becomes 5.
    return int64_t((rtl::Now() - FStartTime) * 86400.0 + 1e-6);
}

// Read from the configuration on each call, so a changed time-out holds from the next call on. The
// setting is in seconds.
int32_t TDataServer::TimeoutMs() {
    TConfigServerSettings settings;
    FConfiguration->GetServer(settings);
    return int32_t(settings.Timeout) * 1000;
}

// Each caller gets a copy of its own, so using it does not advance the master state, and has to
// release it with std::free. The result is null without a cipher or without memory, while size is
// set in either case.
void* TDataServer::NewCipher(int32_t& size) const {
    size = FCipherSize;
    if (!FCipher || FCipherSize <= 0) return nullptr;
    void* copy = std::malloc(size_t(FCipherSize));
    if (!copy) return nullptr;
    std::memcpy(copy, FCipher, size_t(FCipherSize));
    return copy;
}

void TDataServer::SetDeadSessionTimerInterval(int32_t milliseconds) {
    {
        std::lock_guard<std::mutex> hold(FDeadLock);
        FDeadIntervalMs = std::max<int32_t>(milliseconds, 1000);
        // Makes DeadSessionLoop begin its wait again; without it the new interval would apply only
        // after the old one had run out.
        FDeadRestart = true;
    }
    FDeadWake.notify_all();
}

// ---- sessions ------------------------------------------------------------------

TLogClient TDataServer::SessionClient(const TBaseSession& session, bool withThread) const {
    TLogClient client;
    client.User = session.FUserName;
    client.Session = session.ID();
    // An attached session is described by its connection, a detached one only by its last address.
    // Without withThread neither is filled in, and callers that want an address set it themselves.
    if (const std::shared_ptr<TBaseThread> thread = withThread ? session.Thread() : nullptr) {
        client.Version = thread->ClientVersion();
        client.Address = thread->ClientAddress();
        client.Encrypted = thread->ClientEncrypted();
        client.Thread = thread->ThreadID();
        if (const int32_t request = thread->ServingRequest(); request >= 0) {
            client.Request = uint16_t(request);
            client.Serving = true;
        }
    } else if (withThread) {
        client.Address = session.FLastAddress;
    }
    return client;
}

int32_t TDataServer::GetServerSessionCount() {
    int32_t count = 0;
    for (const auto& session : FSessions.Snapshot()) count += session->IncludeInScans() ? 1 : 0;
    return count;
}

int32_t TDataServer::GetConnectedServerSessionCount() {
    int32_t count = 0;
    for (const auto& session : FSessions.Snapshot()) count += session->IncludeInScans() && session->Connected();
    return count;
}

// Numbers start at 1 and follow the current snapshot, so the same number can mean another session
// once one has come or gone.
bool TDataServer::GetServerSessionInfo(int32_t sessionNum, TServerSessionInfo& info) {
    if (sessionNum < 1) return false;
    int32_t n = 0;
    for (const auto& session : FSessions.Snapshot()) {
        // The counter is raised only for sessions that take part in scans; the others are passed
        // over without using up a number.
        if (!session->IncludeInScans() || ++n != sessionNum) continue;
        const TBaseSession::TInfo fields = session->Info();
        info.SessionID = session->ID();
        info.CreatedOn = fields.Created;
        info.LastConnectedOn = fields.LastConnected;
        info.UserName = fields.UserName;
        info.UserAddress = fields.UserAddress;
        info.IsEncryptedSession = fields.IsEncrypted;
        info.LastUserAddress = fields.LastAddress;
        return true;
    }
    return false;
}

bool TDataServer::CheckMaxConnections() {
    TConfigServerSettings settings;
    FConfiguration->GetServer(settings);
    int32_t loggedIn = 0;
    for (const auto& session : FSessions.Snapshot()) {
        if (!session->IncludeInScans()) continue;
        const TBaseSession::TInfo fields = session->Info();
        // Only connected sessions with a user count. Those still logging in and those waiting for
        // a reconnect take no place; with a maximum of 10, the tenth login passes and the next
        // does not.
        loggedIn += fields.Connected && !fields.UserName.empty();
    }
    return loggedIn < int32_t(settings.MaxConnections);
}

std::shared_ptr<TServerSession> TDataServer::ConnectServerSession(const std::shared_ptr<TBaseThread>& thread) {
    auto session = std::make_shared<TServerSession>(*this);
    FSessions.Add(session, true);
    try {
        // The callbacks receive a plain pointer, which does not keep the connection alive.
        session->DataSession().SetPasswordCallback(thread.get(), TBaseThread::ServerPasswordCallback);
        session->DataSession().SetProcedureProgressCallback(thread.get(), TBaseThread::ServerProcedureProgressCallback);
        session->Connect(thread);
        session->DisplayConnect();
    } catch (...) {
        // A failed connect leaves nothing behind: the connection stops naming the session, the
        // session is removed, and the caller gets the exception.
        thread->SetSessionHandle(0);
        FSessions.Remove(session, true);
        throw;
    }
    return session;
}

// With acquireLock the caller has to unlock the session it gets. Null stands for ID 0, for a
// session not found and for one of another kind.
std::shared_ptr<TServerSession> TDataServer::AcquireServerSession(uint32_t id, bool acquireLock) {
    if (id == 0) return nullptr;
    std::shared_ptr<TBaseSession> found = FSessions.Find(id, acquireLock, SessionLockTries, SessionLockWaitMs, false);
    auto session = std::dynamic_pointer_cast<TServerSession>(found);
    // The session found is of another kind and was locked by the search. The caller gets null and
    // could not unlock it.
    if (!session && found && acquireLock) found->Unlock();
    return session;
}

// Moves an existing session to a new connection. On true it is attached and already unlocked
// again; on false nothing was attached, and with ID 0 the session argument is left untouched.
bool TDataServer::ReconnectServerSession(const std::shared_ptr<TBaseThread>& thread, uint32_t id,
                                         std::shared_ptr<TServerSession>& session) {
    if (id == 0) return false;
    const std::string process = thread->ClientProcess();
    std::shared_ptr<TBaseSession> found =
        FSessions.Find(id, true, SessionLockTries, SessionLockWaitMs, true, &process, thread->ClientThread());
    session = std::dynamic_pointer_cast<TServerSession>(found);
    if (!session) {
        if (found) found->Unlock();
        return false;
    }
    // An older connection still attached is detached first, so that its end
    // cannot detach the new one, and its user's connection is given back.
    if (const std::shared_ptr<TBaseThread> old = session->Thread()) {
        // The entry and the give-back both need the old connection, so they come before the
        // session is detached from it.
        FLog.Write(lcInformation, leDisconnect, "Connection closed", SessionClient(*session, true));
        GiveBackUserConnection(*session, *old);
        old->SetSessionHandle(0);
        old->CloseConnection();
        // Named with its class, so the base version runs and not an override in TServerSession.
        session->TBaseSession::Disconnect();
    }
    session->DataSession().CheckCallbacks(thread.get());
    session->Connect(thread);
    session->DisplayReconnect();
    session->Unlock();
    return true;
}

void TDataServer::LoginServerSession(TServerSession& session, const std::string& user) {
    session.SetUserName(user);
    // The ID keeps the names of one user's sessions apart: user "sales" in session 12 gives
    // "sales_12".
    session.DataSession().SetName(user + "_" + std::to_string(session.ID()));
    session.DataSession().SetServerClient(user, session.FUserAddress);
    session.DisplayLogin();
}

void TDataServer::GiveBackUserConnection(TBaseSession& session, TBaseThread& thread) {
    // A connection whose reconnect was refused for the user's maximum never
    // took a count: it must not give back another connection's.
    if (!session.FUserName.empty() && thread.HoldsUserConnection()) FConfiguration->DisconnectUser(session.FUserName);
    // Cleared afterwards, so a second call for the same connection takes nothing off. The
    // session's user name must still be set when this is called.
    thread.SetHoldsUserConnection(false);
}

// Callers come with the session locked and do not unlock it afterwards. A standard exception from
// the removal is logged and goes no further, so the caller's own work can finish.
void TDataServer::FreeSession(const std::shared_ptr<TBaseSession>& session, const char* errorText,
                              TLogEventType eventType) {
    try {
        FSessions.Remove(session, true);
    } catch (const std::exception& e) {
        TLogClient client = SessionClient(*session, false);
        client.Address = session->FLastAddress;
        FLog.Write(lcError, eventType, std::string(errorText) + " [" + e.what() + "]", client);
    }
}

// Looked at before any lock is tried: an administration session (perhaps the
// caller's own, locked by the request asking) is never waited for or broken.
bool TDataServer::IsMainPortSession(uint32_t sessionID) {
    // No lock is held, so the answer can be out of date at once; callers that go on to lock the
    // session check its kind again.
    return std::dynamic_pointer_cast<TServerSession>(FSessions.Find(sessionID, false, 0, 0, false)) != nullptr;
}

bool TDataServer::DisconnectServerSession(uint32_t sessionID) { return DisconnectSessionOf(sessionID, nullptr); }

// With an owner, lets go of the session only while it is attached to that connection; without one,
// whichever connection has it. False means that nothing was detached.
bool TDataServer::DisconnectSessionOf(uint32_t sessionID, const TBaseThread* owner) {
    if (sessionID == 0 || !IsMainPortSession(sessionID)) return false;
    if (owner) {
        // A session a reconnect took over belongs to its new connection: the
        // old one's end must neither wait for it nor break it.
        std::shared_ptr<TBaseSession> peek = FSessions.Find(sessionID, false, 0, 0, false);
        if (!peek || peek->Thread().get() != owner) return false;
    }
    std::shared_ptr<TBaseSession> found =
        FSessions.Find(sessionID, true, SessionLockTries, SessionLockWaitMs, owner == nullptr);
    auto session = std::dynamic_pointer_cast<TServerSession>(found);
    // Checked again under the lock, because a reconnect may have taken the session over since the
    // look above.
    if (!session || (owner && session->Thread().get() != owner)) {
        if (found) found->Unlock();
        return false;
    }
    if (const std::shared_ptr<TBaseThread> thread = session->Thread()) {
        FLog.Write(lcInformation, leDisconnect, "Connection closed", SessionClient(*session, true));
        GiveBackUserConnection(*session, *thread);
    }
    session->Disconnect();
    // Nobody has logged in, so there is nothing to come back to and the session goes with its
    // connection.
    if (session->FUserName.empty()) {
        FreeSession(session, "Internal error removing session", leDisconnect);
    } else if (owner && !owner->EndedIdle() && session->HoldsTransactionOrLocks()) {
        // The peer closed the connection inside a transaction or holding
        // locks: a killed client never comes back for them, and every other
        // writer of those tables would wait for the dead-session expiry. The
        // session goes now, which rolls the transaction back and gives the
        // locks up. A connection the server closed because it sat idle is
        // not that: its client reconnects and finds its session as it was.
        session->DisplayLogout();
        TLogClient client = SessionClient(*session, false);
        client.Address = session->FLastAddress;
        FLog.Write(lcWarning, leDeadSession, "Session removed, its connection closed holding locks", client);
        FreeSession(session, "Internal error removing session", leDisconnect);
    } else {
        // The user may reconnect: the session stays, detached, until then or until
        // CheckDeadSessions removes it.
        session->Unlock();
    }
    return true;
}

// Unlike DisconnectServerSession, this frees the session even when it has a user, so no reconnect
// can find it again.
bool TDataServer::RemoveServerSession(uint32_t sessionID) {
    if (sessionID == 0 || !IsMainPortSession(sessionID)) return false;
    std::shared_ptr<TBaseSession> found =
        FSessions.Find(sessionID, true, SessionLockTries, SessionLockWaitMs, true);
    auto session = std::dynamic_pointer_cast<TServerSession>(found);
    if (!session) {
        if (found) found->Unlock();
        return false;
    }
    if (const std::shared_ptr<TBaseThread> thread = session->Thread()) {
        FLog.Write(lcInformation, leDisconnect, "Connection closed", SessionClient(*session, true));
        if (!session->FUserName.empty()) {
            GiveBackUserConnection(*session, *thread);
            FLog.Write(lcInformation, leLogout, "Logout", SessionClient(*session, true));
        }
    } else if (!session->FUserName.empty()) {
        FLog.Write(lcInformation, leLogout, "Logout", SessionClient(*session, false));
    }
    // Cleared only now, because the give-back and the logout entries above need the name.
    session->SetUserName({});
    session->Disconnect();
    FreeSession(session, "Internal error removing session", leDisconnect);
    return true;
}

// A dead session is one without a connection. It is removed when it has been detached for too long
// or when more of them are kept than the settings allow.
void TDataServer::CheckDeadSessions() {
    std::vector<std::shared_ptr<TBaseSession>> sessions;
    auto mainPort = [&] {
        sessions.clear();
        for (auto& s : FSessions.Snapshot())
            if (s->IncludeInScans()) sessions.push_back(s);
    };
    mainPort();
    if (sessions.empty()) {
        // No client is left: every in-memory table goes with the last one.
        std::vector<std::string> names;
        FEngine.FileRegistry().GetFileNames(true, "*", names, true, true);
        for (const std::string& name : names) {
            // One table that cannot be deleted does not keep the others from being tried.
            try {
                FEngine.FileRegistry().DeleteFile(name, true);
            } catch (...) {
            }
        }
        return;
    }
    TConfigServerSettings settings;
    FConfiguration->GetServer(settings);
    const double now = rtl::Now();
    bool again = true;
    // Each removal ends the pass, and the next one starts from a fresh list with the count at 0.
    // With a maximum of 2 and four unexpired dead sessions, two passes remove the third in line
    // each time, and the last pass finds two and stops.
    while (again) {
        again = false;
        mainPort();
        uint32_t dead = 0;
        for (const auto& session : sessions) {
            if (!session->TryLock(100, 10)) return;  // held throughout: the next tick tries again
            if (session->Connected()) {
                session->Unlock();
                continue;
            }
            ++dead;
            const double idleSeconds = (now - session->FLastConnected) * 86400.0;
            // An expiry of 0 switches the age limit off, leaving only the maximum. With an expiry
            // of 300, a session detached for 0.005 days, which is 432 seconds, is expired.
            const bool expired = settings.DeadSessionExpires != 0 && idleSeconds > double(settings.DeadSessionExpires);
            if (dead <= settings.MaxDeadSessions && !expired) {
                session->Unlock();
                continue;
            }
            session->DisplayLogout();
            TLogClient client = SessionClient(*session, false);
            client.Address = session->FLastAddress;
            FLog.Write(lcWarning, leDeadSession, "Dead session removed", client);
            if (!session->FUserName.empty()) {
                // A dead session holds no connection: nothing to give back.
            }
            FreeSession(session, "Internal error removing dead session", leDeadSession);
            again = true;
            break;
        }
    }
}

// Each loop keeps its own tick: only a stop wakes the scheduled-event loop
// early, and a wake-up before the tick (another loop's, or a spurious one)
// waits on for the rest of it.
void TDataServer::ScheduledEventLoop() {
    std::unique_lock<std::mutex> hold(FDeadLock);
    while (!FDeadStop) {
        // Counted from the end of the previous check, so a slow check delays the next one and runs
        // never overlap.
        const auto tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(FParams.ScheduledEventIntervalMs);
        FScheduledWake.wait_until(hold, tick, [&] { return FDeadStop; });
        if (FDeadStop) break;
        // The lock is shared with the other loop, the destructor and SetDeadSessionTimerInterval,
        // which would all wait for as long as the check takes.
        hold.unlock();
        try {
            FScheduledEvents->CheckScheduledEvents();
        } catch (...) {
            // an event that cannot be started is logged by the check; the next tick tries again
        }
        hold.lock();
    }
}

void TDataServer::DeadSessionLoop() {
    std::unique_lock<std::mutex> hold(FDeadLock);
    while (!FDeadStop) {
        // A new interval (FDeadRestart) starts the wait again with it.
        FDeadRestart = false;
        const auto tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(FDeadIntervalMs);
        // True means the wait ended before the tick: a new interval starts it over, a stop falls
        // through to the break. Only a wait that ran its full length reaches the check.
        if (FDeadWake.wait_until(hold, tick, [&] { return FDeadStop || FDeadRestart; }) && !FDeadStop) continue;
        if (FDeadStop) break;
        hold.unlock();
        try {
            CheckDeadSessions();
        } catch (...) {
            // a session that stays locked ends this run; the next tick tries again
        }
        hold.lock();
    }
}

}  // namespace quarry::server

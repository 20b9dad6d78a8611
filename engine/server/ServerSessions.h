#pragma once
// Server sessions and the session table they live in.
//
// TBaseSession: a client's session on the server, attached to at most one
// connection (TBaseThread) at a time. Its ID is a random non-zero 32-bit
// token, unique in the table, given to the client at connect: a reconnect
// names its session by it, so IDs cannot be guessed from one another.
// TServerSession (main port) owns a core session (TDataSession) of the
// engine and answers the core session's path and rights questions.
//
// TSessionTable: at most 4096 sessions of both ports, a reader/writer lock
// held only for a lookup or a scan, one lock word per session taken by
// whoever works on it (a request, a disconnect, a reconnect, the dead-session
// check). Sessions are shared (std::shared_ptr): one removed while another
// thread still looks at it stays alive until that thread lets it go.
//
// Threads: a session's fields are changed only by the holder of its lock
// word, or under the table's write lock while it is added.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/core/engine/HandleObjects.h"

namespace quarry {
class TDataSession;
class TDataDirectory;
}  // namespace quarry

namespace quarry::server {

class TBaseThread;
class TDataServer;

constexpr size_t MaxSessions = 4096;
// Tries and pause of the lock word for requests and the server's operations.
constexpr uint32_t SessionLockTries = 3000;
constexpr uint32_t SessionLockWaitMs = 10;

class TBaseSession {
public:
    explicit TBaseSession(TDataServer& server);
    virtual ~TBaseSession();
    TBaseSession(const TBaseSession&) = delete;
    TBaseSession& operator=(const TBaseSession&) = delete;

    uint32_t ID() const { return FID; }
    TDataServer& Server() const { return FServer; }

    // The lock word: one compare-and-swap per try.
    bool TryLockOnce();
    void Unlock();
    // waitCount tries waitTime ms apart; Lock raises 10243 naming the session.
    bool TryLock(uint32_t waitCount, uint32_t waitTime);
    void Lock(uint32_t waitCount, uint32_t waitTime);

    virtual void Connect(const std::shared_ptr<TBaseThread>& thread);
    // Detaches the attached connection (closing it); logs nothing itself.
    virtual void Disconnect();
    // Closes the attached connection's socket, which ends its request.
    void CancelProgress();
    // Main-port sessions count in scans; administration sessions do not.
    virtual bool IncludeInScans() const { return false; }
    virtual void DisplayConnect() {}
    virtual void DisplayReconnect() {}
    virtual void DisplayLogin() {}
    virtual void DisplayLogout() {}
    virtual void DisplayDisconnect() {}

    bool Connected() const { return Thread() != nullptr; }
    std::shared_ptr<TBaseThread> Thread() const;

    // What scans read without the session's lock word: a copy taken under
    // the session's field lock, which every change of these fields holds.
    struct TInfo {
        std::string UserName, UserAddress, LastAddress;
        bool IsEncrypted = false, Connected = false;
        double Created = 0, LastConnected = 0;
    };
    TInfo Info() const;
    void SetUserName(const std::string& value);

    double FCreated = 0, FLastConnected = 0;
    std::string FUserName, FUserAddress, FLastAddress, FUserProcess;
    uint32_t FUserThread = 0;
    bool FIsEncrypted = false;

private:
    friend class TSessionTable;
    TDataServer& FServer;
    uint32_t FID = 0;
    std::atomic<bool> FLocked{false};
    // CancelProgress and the scans read these from other threads.
    mutable std::mutex FThreadLock;
    std::shared_ptr<TBaseThread> FThread;
};

class TServerSession final : public TBaseSession {
public:
    explicit TServerSession(TDataServer& server);
    ~TServerSession() override;

    TDataSession& DataSession() const { return *FDataSession; }
    void Connect(const std::shared_ptr<TBaseThread>& thread) override;
    void Disconnect() override;
    bool IncludeInScans() const override { return true; }
    void DisplayConnect() override;
    void DisplayReconnect() override;
    void DisplayLogin() override;
    void DisplayLogout() override;
    void DisplayDisconnect() override;

    // The session's cursors and SQL statements by the handles the client
    // names them with (4096 and 2048 of them). The tables do not own them:
    // the core session's databases do. A full table raises its capacity
    // error; a handle of another session or a freed one finds nothing.
    int32_t AddDataCursor(THandleObject& cursor) { return FDataCursors.AddObject(&cursor); }
    void RemoveDataCursor(THandleObject& cursor) { FDataCursors.RemoveObject(&cursor); }
    THandleObject* FindDataCursor(int32_t handle) const { return FDataCursors.FindObject(handle); }
    int32_t AddQueryStatement(THandleObject& statement) { return FQueryStatements.AddObject(&statement); }
    void RemoveQueryStatement(THandleObject& statement) { FQueryStatements.RemoveObject(&statement); }
    THandleObject* FindQueryStatement(int32_t handle) const { return FQueryStatements.FindObject(handle); }

    // True while one of its databases is inside a transaction or one of its
    // tables holds a table, record or semaphore lock: what others wait for.
    bool HoldsTransactionOrLocks() const;

    // The folder of the session's in-memory database: the session's own,
    // whatever the client says of its computer or process.
    std::string MemoryFolder() const;
    // Deletes the tables of that database that nobody holds open.
    void DeleteMemoryTables();
    // The database's rights word as the configuration gives it now.
    uint32_t CurrentRights(const TDataDirectory& database) const;
    uint32_t ReadCurrentRights(const TDataDirectory& database) const;

    // The rights checks: returns when bit right (0 drRead .. 10 drRestore) of
    // the database's rights word is set, else raises 11288.
    void CheckRight(const TDataDirectory& database, uint8_t right) const;

    // The core session's questions (installed on it with this session as client data).
    static bool GetPathCallback(void* clientData, const std::string& dataDirectoryName, std::string& path);
    static bool GetRightsCallback(void* clientData, const std::string& dataDirectoryName, uint32_t& rights);
    static bool CheckRightsCallback(void* clientData, TDataDirectory* dataDirectory, uint8_t rightToCheck);

private:
    TDataSession* FDataSession = nullptr;  // the engine's; closed with this session
    void* FUserData = nullptr;             // the host's, from the connect event on
    THandleObjects FQueryStatements{2048, false};
    THandleObjects FDataCursors{4096, false};
    // The last answer of CurrentRights, good while the configuration's
    // generation and the database (and the rights its open granted) stay.
    struct TRightsMemo {
        uint64_t Generation = 0;
        const TDataDirectory* Database = nullptr;
        std::string Name, User;
        uint32_t Granted = 0, Rights = 0;
        bool Valid = false;
    };
    mutable std::mutex FRightsMemoLock;
    mutable TRightsMemo FRightsMemo;
};

class TAdminSession final : public TBaseSession {
public:
    using TBaseSession::TBaseSession;
};

class TSessionTable {
public:
    // Adds the session under a fresh random ID; locked at once when asked.
    // Raises 10243-free capacity error (11282) when the table is full.
    void Add(const std::shared_ptr<TBaseSession>& session, bool acquireLock);
    // True when the ID was in use; releases the lock word when asked.
    bool Remove(const std::shared_ptr<TBaseSession>& session, bool releaseLock);
    // The lookup behind acquire, reconnect, disconnect and remove: with
    // acquireLock, tries the lock word waitCount times (the table's lock is
    // never held while sleeping); a session whose holder does not let go is
    // broken with CancelProgress when cancelStuck and it belongs to the
    // client named (or no client is named). A clientProcess (case ignored)
    // and clientThread must match, else nullptr. Raises 10243 after the tries.
    std::shared_ptr<TBaseSession> Find(uint32_t id, bool acquireLock, uint32_t waitCount, uint32_t waitTime,
                                       bool cancelStuck, const std::string* clientProcess = nullptr,
                                       uint32_t clientThread = 0);
    // Every session in ID order (a copy, taken under the read lock).
    std::vector<std::shared_ptr<TBaseSession>> Snapshot() const;
    size_t Count() const;

private:
    mutable std::shared_mutex FLock;
    std::map<uint32_t, std::shared_ptr<TBaseSession>> FSessions;
};

}  // namespace quarry::server

#pragma once
// TAdminThread: a connection of the administration port. Its dispatch serves
// connect, ping, reconnect, login and logout, locks the connection's
// administration session for every other request and, once an administrator
// has logged in, answers the administration requests: users, databases and
// their users, server procedures and their users, scheduled events, the
// server's settings, its log, the main listener, its figures and the main
// port's sessions. Requests of the main port get 11308 here.
//
// Only administrators log in here (11289 for other users); connections must
// be encrypted; no maximum of the server and no deny-new-logins applies, only
// the administrator's own maximum of connections. Administration sessions
// fire no server event and are never counted with the main port's sessions.
//
// Refused here beyond the protocol's own tests, as on the main port: a second
// connect or reconnect on a connection that has a session (11308, closed) and
// a second login on a session that has a user (11308). Failed logins and
// reconnects are slowed per peer address (LoginGuard.h).
//
// Every change to the configuration is written to the configuration file as
// it is made (ServerConfiguration.h: beside the file, then renamed over it).
// No reply carries a stored password: a user's password comes back empty.
//
// Threads: the connection's own thread; the session's lock word is held from
// the acquisition until the reply is built.
#include "engine/server/ConnectionThread.h"

namespace quarry::server {

class TAdminSession;

class TAdminThread final : public TBaseThread {
public:
    TAdminThread(TDataServer& server, std::unique_ptr<os::TSocket> socket)
        : TBaseThread(server, std::move(socket), true) {}

protected:
    void Reset() override;
    void HandleReceive(uint16_t requestCode, bool callback) override;

private:
    // The steps of the shared entry (TBaseThread::ServeRequest); every
    // request past the login is refused with 11289 unless the session's user
    // is an administrator of the configuration as it is now.
    void Connect() override;
    void Reconnect() override;
    void Logout() override;
    std::shared_ptr<TBaseSession> FindSession(bool acquireLock) override;
    void Login(TBaseSession& session) override;
    void Serve(uint16_t requestCode, TBaseSession& session) override;
    void Login(TAdminSession& session);
    void Dispatch(uint16_t requestCode, TAdminSession& session);
    // One entry of the handler table (AdminHandlers.cpp); the group handlers
    // below take the code of the request they serve.
    struct THandler {
        uint16_t Code;
        void (*Serve)(TAdminThread&, TAdminSession&, uint16_t);
    };
    static const THandler* FindHandler(uint16_t requestCode);
    void EmptyReply();

    void Users(uint16_t requestCode);
    void Databases(uint16_t requestCode);
    void Procedures(uint16_t requestCode, const std::string& sessionUser);
    void Events(uint16_t requestCode);
    void ModifyConfig();
    void GetConfig();
    void SessionRequests(uint16_t requestCode);
    void ServerRequests(uint16_t requestCode);

    void PackList(const std::vector<std::string>& list);
    std::vector<std::string> UnpackList();
    // Raises the configuration's refusal as an engine error naming what it concerns.
    enum class TNamed : uint8_t { User, Database, Procedure, Event };
    [[noreturn]] void Raise(uint16_t code, TNamed named, const std::string& name, const std::string& user = {});
    void SlowDown(uint32_t pauseMs);
};

}  // namespace quarry::server

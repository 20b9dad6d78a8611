#pragma once
// TServerThread: the main port's connection. Its dispatch serves connect,
// ping, reconnect, login and logout, locks the connection's session for every
// other request and sends it to its handler; this file's handlers are the
// connection requests (session settings, one's own password, the database and
// procedure lists, one's own rights, the server's name, description and
// clock). The cursor requests go to TCursorRequests (ServerCursorRequests.h);
// the database, SQL and administration requests are answered with 11308 until
// their handlers exist.
//
// Refused here beyond the protocol's own tests: a second connect or
// reconnect on a connection that already has a session, and a second login
// on a session that has a user (both 11308, the connection closed after a
// second connect); a login block whose length bytes point past its end (11287).
#include "engine/server/ConnectionThread.h"

namespace quarry::server {

class TServerSession;

class TServerThread final : public TBaseThread {
public:
    using TBaseThread::TBaseThread;

protected:
    void Reset() override;
    void HandleReceive(uint16_t requestCode, bool callback) override;
    // During a callback wait: pings and the table-password requests, with
    // which a client's password handler answers a password callback.
    bool ServedDuringCallback(uint16_t requestCode) const override {
        return requestCode == 1 || requestCode == 80 || requestCode == 90 || requestCode == 100;
    }

private:
    friend class TCursorRequests;
    void Connect();
    void Reconnect();
    void Logout();
    void Dispatch(uint16_t requestCode, TServerSession& session);
    void Login(TServerSession& session);
    void SessionParams(TServerSession& session);
    void OwnPassword(TServerSession& session);
    void NameList(TServerSession& session, bool procedures);
    void OwnRights(TServerSession& session);
    // Waits the login guard's pause for this peer (in slices, ending early
    // when the connection is terminated).
    void SlowDown(uint32_t pauseMs);
};

}  // namespace quarry::server

#pragma once
// TServerThread: the main port's connection. Its dispatch serves connect,
// ping, reconnect, login and logout, locks the connection's session for every
// other request and sends it to its handler in the port's handler table
// (ServerHandlers.cpp: one entry per request code); this file's handlers are
// the connection requests (session settings, one's own password, the database
// and procedure lists, one's own rights, the server's name, description and
// clock). The cursor requests are served on a TCursorRequests
// (ServerCursorRequests.h), the database requests are in
// ServerDatabaseRequests.cpp and the SQL statement and procedure requests in
// ServerSqlRequests.cpp; requests without a handler are answered with 11308.
//
// Refused here beyond the protocol's own tests: a second connect or
// reconnect on a connection that already has a session, and a second login
// on a session that has a user (both 11308, the connection closed after a
// second connect); a login block whose length bytes point past its end (11287).
#include "engine/core/remote/RequestCodes.h"
#include "engine/server/ConnectionThread.h"

namespace quarry {
struct TCursorState;
class TDataCursor;
class TDataDirectory;
class TSqlQueryStatement;
}  // namespace quarry

namespace quarry::server {

class TServerSession;
class TCursorRequests;

class TServerThread final : public TBaseThread {
public:
    using TBaseThread::TBaseThread;

protected:
    void Reset() override;
    void HandleReceive(uint16_t requestCode, bool callback) override;
    // During a callback wait: pings and the table-password requests, with
    // which a client's password handler answers a password callback.
    bool ServedDuringCallback(uint16_t requestCode) const override {
        return requestCode == REQUEST_PING || requestCode == REQUEST_ADDPASSWORD || requestCode == REQUEST_DELPASSWORD ||
               requestCode == REQUEST_DELALLPASSWORDS;
    }

private:
    friend class TCursorRequests;
    // The steps of the shared entry (TBaseThread::ServeRequest).
    void Connect() override;
    void Reconnect() override;
    void Logout() override;
    std::shared_ptr<TBaseSession> FindSession(bool acquireLock) override;
    void Login(TBaseSession& session) override;
    void Serve(uint16_t requestCode, TBaseSession& session) override;
    // One entry of the handler table: a handler of the thread, or one of
    // TCursorRequests with whether it needs the cursor's table open.
    struct THandler {
        uint16_t Code;
        void (*Serve)(TServerThread&, TServerSession&);
        void (*OnCursor)(TCursorRequests&) = nullptr;
        bool NeedsOpen = true;
    };
    // The handler of a logged-in session's request; nullptr when there is none.
    static const THandler* FindHandler(uint16_t requestCode);
    void Dispatch(uint16_t requestCode, TServerSession& session);
    void Login(TServerSession& session);
    void SessionParams(TServerSession& session);
    void OwnPassword(TServerSession& session);
    // A request that carries a new secret (a user's new password, a table
    // password) is refused with 11277 on a plain connection, unless the
    // server's AllowPlainSecrets setting lets it through.
    void RequireEncryptedForSecret();
    void NameList(TServerSession& session, bool procedures);
    void OwnRights(TServerSession& session);
    void PackText(const std::string& text);
    void PackDateTime(double value);
    // The database, password, transaction and backup requests.
    TDataDirectory& GetDataDirectory(TServerSession& session);
    void TableNames(TServerSession& session);
    void TablePassword(TServerSession& session, bool add);
    void DeleteAllPasswords(TServerSession& session);
    void CommitTransaction(TServerSession& session);
    void RollbackTransaction(TServerSession& session);
    void TableExists(TServerSession& session);
    void OpenDatabase(TServerSession& session);
    void CloseDatabase(TServerSession& session);
    void StartTransaction(TServerSession& session);
    void Backup(TServerSession& session, uint16_t requestCode);
    void DeleteMemoryTables(TServerSession& session);
    // Takes the session's statement entries of a database that is closing.
    void ForgetHandlesOn(TServerSession& session, TDataDirectory& database);
    static bool ServerSteppedProgressCallback(void* clientData, const std::string& step, uint16_t percentDone);
    static bool ServerLogCallback(void* clientData, const std::string& line);
    static bool ServerProgressCallback(void* clientData, uint16_t percentDone);
    static bool ServerAbortProgressCallback(void* clientData, uint16_t percentDone, bool& abort);
    static bool ServerDataLostCallback(void* clientData, uint8_t cause, const std::string& contextInfo,
                                       bool& doContinue, bool& stopAsking);
    // The SQL statement and server procedure requests.
    void CreateStatement(TServerSession& session);
    // Prepare, execute or save the result (the request's code says which).
    void StatementStep(TServerSession& session);
    void FreeStatement(TServerSession& session);
    TSqlQueryStatement& GetQueryStatement(TServerSession& session);
    void PrepareStatement(TServerSession& session, TSqlQueryStatement& statement);
    void ExecuteStatement(TServerSession& session, TSqlQueryStatement& statement);
    void ServerProcedure(TServerSession& session);
    // The reply blocks that describe a cursor (ServerCursorBlocks.cpp): its
    // state and its table's information, for table and result cursors alike.
    void PackCursorState(TDataCursor& cursor);
    TCursorState CursorState(TDataCursor& cursor);
    void PackTableInfo(TDataCursor& cursor);
    // The blocks only a statement's result cursor has.
    void PackResultCursorInfo(int32_t handle, TDataCursor& cursor);
    void PackResultFields(TDataCursor& cursor);
    uint32_t ResultRights(TServerSession& session, TSqlQueryStatement& statement) const;
    // The folder of the database a saved result goes to (checked in the configuration).
    std::string SaveTargetFolder(TServerSession& session, TSqlQueryStatement& statement, const std::string& database);
    // Waits the login guard's pause for this peer (in slices, ending early
    // when the connection is terminated).
    void SlowDown(uint32_t pauseMs);
};

}  // namespace quarry::server

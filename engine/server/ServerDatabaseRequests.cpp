// The main port's database requests: open and close, the table list and
// test, the session's table passwords, transactions, backup and restore, and
// the removal of a client computer's in-memory tables.
#include <cctype>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerPaths.h"
#include "engine/server/ServerSessions.h"
#include "engine/server/ServerThread.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry::server {

namespace {

// Serves a logged-in session's requests that concern a whole database or the session itself rather
// than one cursor. A handler that works on an open database first resolves the handle through
// GetDataDirectory, then takes the remaining items in the order they were sent, since the request
// is read front to back. The engine's work is done before BeginPack, so an error raised by it
// leaves no half-built reply behind. A long backup or restore talks to the client in between: the
// static callbacks at the end get the serving thread as client data and send their messages
// through its ServerCallback.
constexpr uint8_t RightBackup = 9, RightRestore = 10;
// Clients of this version and newer send a table list with a transaction start.
// Table lists that travel with a request: no database holds more open tables.
constexpr uint32_t MaxListedTables = 4096;

bool IsMemory(const std::string& name) { return CompareConfigNames(name, "Memory") == 0; }

// Reads a count followed by that many names. The count comes from the client, so it is tested
// before reserve turns it into an allocation: 4096 names are accepted, 4097 raise the error with
// no name read. A count of 0 gives an empty list.
std::vector<std::string> UnpackNames(TRequestItems& items, TDataEngine& engine) {
    const uint32_t count = items.Value<uint32_t>();
    if (count > MaxListedTables) engine.RaiseError(QUARRY_UNCOMPRESS);
    std::vector<std::string> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) names.push_back(items.UnpackString(255));
    return names;
}

}  // namespace

// Takes the next item of the request as a handle, so it must run before a handler reads its other
// items. The lookup goes through this session's own directories, which keeps one session from
// reaching a database by another's handle.
TDataDirectory& TServerThread::GetDataDirectory(TServerSession& session) {
    const uint32_t handle = Items().Value<uint32_t>();
    // The table is searched by a signed number. A handle such as 0x80000000 would turn negative in
    // the cast, so it counts as not found without a search.
    THandleObject* object = handle > 0x7FFFFFFFu ? nullptr
                                                 : session.DataSession().DataDirectories().FindObject(int32_t(handle));
    if (!object) FDataServer.Engine().RaiseError(QUARRY_REMOTEINVREQUEST);
    return static_cast<TDataDirectory&>(*object);
}

void TServerThread::TableNames(TServerSession& session) {
    TDataDirectory& database = GetDataDirectory(session);
    std::vector<std::string> names;
    // The names are collected before the reply is begun, because the reply starts with their
    // number.
    database.ListTableNames(names, false);
    BeginPack();
    PackValue<uint32_t>(uint32_t(names.size()));
    for (const std::string& name : names) PackString(name);
    EndPack();
}

void TServerThread::TablePassword(TServerSession& session, bool add) {
    // Only adding asks for this, and it does so before the password is unpacked.
    if (add) RequireEncryptedForSecret();
    std::string password = Items().UnpackString(255);
    if (add)
        session.DataSession().AddPassword(password);
    else
        session.DataSession().DeletePassword(password);
    // Overwrites this function's own copy, which must wait until the session has been given the
    // password.
    std::fill(password.begin(), password.end(), 0);
    BeginPack();
    EndPack();
}

void TServerThread::DeleteAllPasswords(TServerSession& session) {
    session.DataSession().DeleteAllPasswords();
    BeginPack();
    EndPack();
}

void TServerThread::CommitTransaction(TServerSession& session) {
    TDataDirectory& database = GetDataDirectory(session);
    TCommitRequest commit;
    // The two commit options follow the database handle in the request, so this read cannot move
    // above GetDataDirectory.
    Items().Read(commit);
    database.CommitTransaction(commit.ForceFlush, commit.ReleaseLocks);
    // Written after the commit has returned: a commit that raises an error leaves no line in the
    // log saying it was done.
    FDataServer.Write(lcInformation, leNone, "Transaction committed", LogClient(session.FUserName));
    BeginPack();
    EndPack();
}

void TServerThread::RollbackTransaction(TServerSession& session) {
    TDataDirectory& database = GetDataDirectory(session);
    database.RollbackTransaction();
    FDataServer.Write(lcInformation, leNone, "Transaction rolled back", LogClient(session.FUserName));
    BeginPack();
    EndPack();
}

void TServerThread::TableExists(TServerSession& session) {
    TDataDirectory& database = GetDataDirectory(session);
    const std::string name = Items().UnpackString(255);
    const bool exists = database.DataTableExists(name, false, false);
    BeginPack();
    PackBool(exists);
    EndPack();
}

void TServerThread::OpenDatabase(TServerSession& session) {
    TOpenDatabaseRequest open;
    Items().Read(open, FClientVersion, 255);
    const std::string& name = open.Name;
    const bool keepTablesOpen = open.KeepTablesOpen;
    TDataSession& core = session.DataSession();
    TConfiguration& configuration = FDataServer.ServerConfiguration();
    std::string folder;
    uint32_t rights = 0;
    bool memory = IsMemory(name);
    // The in-memory database is not looked up in the configuration: its folder comes from the
    // session, and the session gets the administrator's rights on it. Other names must pass
    // CheckForDatabase, which also fills in the folder.
    if (memory) {
        folder = session.MemoryFolder();
        rights = configuration.GetAdminRights();
    } else {
        if (!configuration.CheckForDatabase(session.FUserName, name, folder)) {
            TErrorContext context;
            context.DatabaseName = name;
            context.RemoteName = FDataServer.Name();
            FDataServer.Engine().RaiseError(QUARRY_REMOTENODB, context);
        }
        rights = configuration.GetDatabaseRights(session.FUserName, name);
    }
    TDataDirectory& database = core.OpenDataDirectory(name, folder, keepTablesOpen, false, !memory);
    // From here on the database is open but the client does not know its handle yet. If setting
    // the rights or packing the reply fails, the client could never close it, so the open is
    // undone before the error goes on.
    try {
        database.SetServerRights(rights);
        BeginPack();
        TOpenDatabaseReply reply;
        reply.Handle = uint32_t(database.Handle());
        reply.ReadOnly = database.ReadOnly();
        PackMessage(reply);
        EndPack();
    } catch (...) {
        core.CloseDataDirectory(database);
        throw;
    }
}

void TServerThread::CloseDatabase(TServerSession& session) {
    TDataDirectory& database = GetDataDirectory(session);
    // The last close frees the database and every statement and cursor on it:
    // the session's handles of them go first.
    if (database.UseCount() <= 1) ForgetHandlesOn(session, database);
    session.DataSession().CloseDataDirectory(database);
    BeginPack();
    EndPack();
}

void TServerThread::StartTransaction(TServerSession& session) {
    TDataDirectory& database = GetDataDirectory(session);
    std::vector<std::string> tables;
    // Older clients send nothing after the handle, so reading a list from them would run past
    // their request. Their transaction starts with no table list and without a log line.
    const bool listed = FClientVersion >= TStartTransactionRequest::TableListVersion;
    if (listed) {
        TStartTransactionRequest start;
        Items().Read(start, FClientVersion, MaxListedTables, 255);
        tables = std::move(start.Tables);
    }
    // An empty list is passed as a null pointer, the same as no list at all. A newer client that
    // names 0 tables therefore starts an ordinary transaction, and one that names 2 starts a
    // restricted one.
    database.StartTransaction(false, tables.empty() ? nullptr : &tables);
    if (listed)
        FDataServer.Write(lcInformation, leNone,
                          tables.empty() ? "Transaction started" : "Restricted transaction started",
                          LogClient(session.FUserName));
    BeginPack();
    EndPack();
}

void TServerThread::Backup(TServerSession& session, uint16_t requestCode) {
    TDataDirectory& database = GetDataDirectory(session);
    // The right is tested before anything of the file is read or written.
    session.CheckRight(database, requestCode == REQUEST_BACKUP ? RightBackup : RightRestore);
    const std::string fileName = ConfineClientPath(FDataServer, database, Items().UnpackString(1024));
    // An information request ends with the file name. It is answered here, before the reads below
    // look for items it does not carry, and it needs the restore right, as the test above treats
    // everything but a backup alike.
    if (requestCode == REQUEST_BACKUPINFO) {
        std::string description;
        double dateTime = 0;
        std::vector<std::string> tables;
        const bool done = database.BackupInfo(fileName, description, dateTime, tables);
        BeginPack();
        PackBool(done);
        PackString(description);
        PackValue<double>(dateTime);
        PackValue<uint32_t>(uint32_t(tables.size()));
        for (const std::string& table : tables) PackString(table);
        EndPack();
        return;
    }
    std::string description;
    uint8_t compression = 0;
    // Only a backup carries a description and a compression. Reading them for a restore would
    // consume the table count and shift every item after it.
    if (requestCode == REQUEST_BACKUP) {
        description = Items().UnpackString(1024);
        compression = Items().Value<uint8_t>();
    }
    const std::vector<std::string> tables = UnpackNames(Items(), FDataServer.Engine());
    const bool sendProgress = Items().Bool();
    const bool sendLog = Items().Bool();
    // Takes both callbacks off when the function is left, by return or by exception. The database
    // stays open after this request, and without this it would keep a pointer to this thread and
    // call it in a later operation.
    struct TCallbacks {
        TDataDirectory& Database;
        ~TCallbacks() {
            Database.SetSteppedProgressCallback(nullptr, nullptr);
            Database.SetLogCallback(nullptr, nullptr);
        }
    } callbacks{database};
    database.SetSteppedProgressCallback(this, sendProgress ? ServerSteppedProgressCallback : nullptr);
    database.SetLogCallback(this, sendLog ? ServerLogCallback : nullptr);
    const bool done = requestCode == REQUEST_BACKUP ? database.Backup(fileName, description, compression, tables, false, false)
                                         : database.Restore(fileName, tables, false, false);
    BeginPack();
    PackBool(done);
    EndPack();
}

void TServerThread::DeleteMemoryTables(TServerSession& session) {
    std::string computer = Items().UnpackString(255);
    while (!computer.empty() && computer.back() == ' ') computer.pop_back();
    while (!computer.empty() && computer.front() == ' ') computer.erase(computer.begin());
    // A computer other than the one the session's process text names is refused.
    const std::string& own = session.FUserProcess;
    // The session's process text must be the computer name followed by digits, with at least one
    // of them. For "DESK7", "DESK" is accepted; for "DESKTOP7" it is refused at the "T". A name
    // that was only blanks is empty by now and is refused too.
    bool ownComputer = !computer.empty() && own.size() > computer.size() &&
                       CompareConfigNames(own.substr(0, computer.size()), computer) == 0;
    for (size_t i = computer.size(); ownComputer && i < own.size(); ++i)
        ownComputer = std::isdigit(static_cast<unsigned char>(own[i])) != 0;
    if (!ownComputer) {
        TErrorContext context;
        context.UserName = session.FUserName;
        context.RemoteName = FDataServer.Name();
        FDataServer.Engine().RaiseError(QUARRY_REMOTENOTAUTH, context);
    }
    // The client's text only says whose computer it claims; what goes is the
    // asking session's own in-memory database, never another client's.
    session.DeleteMemoryTables();
    BeginPack();
    EndPack();
}

// ---- callbacks of long operations --------------------------------------------

bool TServerThread::ServerSteppedProgressCallback(void* clientData, const std::string& step, uint16_t percentDone) {
    auto* self = static_cast<TServerThread*>(clientData);
    // With no reader passed as the last argument, the message only informs the client and nothing
    // is taken from an answer. A thread that is ending sends nothing.
    if (self && !self->Terminated())
        self->ServerCallback(4, [&] {
            self->PackString(step);
            self->PackValue<uint16_t>(percentDone);
        }, nullptr);
    return false;
}

bool TServerThread::ServerLogCallback(void* clientData, const std::string& line) {
    auto* self = static_cast<TServerThread*>(clientData);
    if (self && !self->Terminated()) self->ServerCallback(5, [&] { self->PackString(line); }, nullptr);
    return false;
}

bool TServerThread::ServerProgressCallback(void* clientData, uint16_t percentDone) {
    auto* self = static_cast<TServerThread*>(clientData);
    if (self && !self->Terminated()) self->ServerCallback(2, [&] { self->PackValue<uint16_t>(percentDone); }, nullptr);
    return false;
}

// The decision travels in abort, not in the return value. It arrives holding the engine's present
// value, which is sent to the client, and leaves holding the client's answer. With no thread to
// ask, or one that is ending, it is set to true so that the operation does not run on for nobody.
bool TServerThread::ServerAbortProgressCallback(void* clientData, uint16_t percentDone, bool& abort) {
    auto* self = static_cast<TServerThread*>(clientData);
    if (!self || self->Terminated()) {
        abort = true;
        return false;
    }
    const bool asked = abort;
    bool answer = asked;
    // A client that does not answer has gone: the statement stops.
    if (!self->ServerCallback(3, [&] {
            self->PackValue<uint16_t>(percentDone);
            self->PackBool(asked);
        }, [&](TRequestItems& items) { answer = items.Bool(); }))
        answer = true;
    abort = answer;
    return false;
}

bool TServerThread::ServerDataLostCallback(void* clientData, uint8_t cause, const std::string& contextInfo,
                                           bool& doContinue, bool& stopAsking) {
    auto* self = static_cast<TServerThread*>(clientData);
    if (!self || self->Terminated()) {
        doContinue = false;
        return false;
    }
    // The answers go into locals that start from the present values, and the parameters are set
    // only after the exchange. The client must answer in the order packed, continue first and then
    // stop asking. Without an answer the operation does not continue.
    bool answerContinue = doContinue, answerStop = stopAsking;
    if (!self->ServerCallback(6, [&] {
            self->PackValue<uint8_t>(cause);
            self->PackString(contextInfo);
            self->PackBool(doContinue);
            self->PackBool(stopAsking);
        }, [&](TRequestItems& items) {
            answerContinue = items.Bool();
            answerStop = items.Bool();
        }))
        answerContinue = false;
    doContinue = answerContinue;
    stopAsking = answerStop;
    return false;
}

}  // namespace quarry::server

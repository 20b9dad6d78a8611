// The requests of a database that lives on a database server: its table list
// and test, its transaction and its backups. Each is one request of the
// session's connection; the server's callbacks of a backup or restore reach
// this database's stepped-progress and log callbacks while the request runs.
#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RemoteMessages.h"
#include "engine/core/remote/RequestCodes.h"

namespace quarry {

// Every operation here goes through RemoteCall, which packs FRemoteID and the caller's arguments,
// sends them, serves callbacks until the final reply arrives, raises any error that reply carries
// and then runs the caller's unpack. The wrappers supply a request code and up to two lambdas,
// either of which may be null. The order of calls inside a lambda is the order of the fields in
// the message, so it cannot be changed on one side alone. Results leave the lambdas through
// variables captured by reference.
void TDataDirectory::RemoteCall(uint16_t code, const std::function<void(TRemoteConnection&)>& pack,
                                const std::function<void(TRemoteConnection&)>& unpack) const {
    TRemoteConnection& c = FDataSession.Remote();
    // A named local, so it lives until unpack has finished reading the reply, not just until the
    // send is done.
    TRemoteRequest request(c);
    c.CheckForConnection(true);
    c.SetRequestCode(code);
    c.BeginPack();
    c.PackValue<uint32_t>(FRemoteID);
    if (pack) pack(c);
    c.EndPack();
    // One request can bring several messages: with two progress steps before the result, the loop
    // receives three times and returns on the third.
    c.SendReceive([&] {
        for (;;) {
            uint16_t callbackType = 0;
            c.Receive(callbackType);
            if (c.GetResultCode() != QUARRY_REMOTECALLBACK) return;
            if (callbackType == cbSteppedProgress) {
                // The step and percent are taken off the message before the callback is tested, so
                // they are consumed even when none is set.
                const std::string step = c.UnpackString();
                const uint16_t percent = c.UnpackValue<uint16_t>();
                if (FSteppedProgressCallback) FSteppedProgressCallback(FSteppedProgressClientData, step, percent);
            } else if (callbackType == cbLog) {
                LogMessage(c.UnpackString());
            } else {
                return;  // CheckForException below deals with it
            }
        }
    });
    // Has to come before unpack: an error reply would otherwise be read as results. When it
    // raises, the caller's output arguments are still untouched.
    c.CheckForException();
    if (unpack) unpack(c);
}

void TDataDirectory::RemoteListTableNames(std::vector<std::string>& tableNameList) const {
    RemoteCall(REQUEST_GETTABLENAMES, nullptr, [&](TRemoteConnection& c) {
        // The count is checked before the loop trusts it: with 43 bytes left, 43 / 4 admits at
        // most 10 names, and 11 raises.
        const uint32_t count = c.UnpackValue<uint32_t>();
        // Each name is an item of at least its length word.
        if (count > uint32_t(c.RemainingReplySize() / 4)) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        // Names are appended; entries already in the caller's list stay.
        for (uint32_t i = 0; i < count; ++i) tableNameList.push_back(c.UnpackString());
    });
}

bool TDataDirectory::RemoteTableExists(const std::string& searchTableName) const {
    bool exists = false;
    RemoteCall(REQUEST_TABLEEXISTS, [&](TRemoteConnection& c) { c.PackString(searchTableName); },
               [&](TRemoteConnection& c) { exists = c.UnpackBool(); });
    return exists;
}

void TDataDirectory::RemoteStartTransaction(const std::vector<std::string>* tablesList) {
    TStartTransactionRequest start;
    // A null list leaves Tables as the request's constructor set it.
    if (tablesList) start.Tables = *tablesList;
    RemoteCall(REQUEST_STARTTRANS, [&](TRemoteConnection& c) { c.PackMessage(start, c.RemoteEngineVersion()); },
               nullptr);
}

void TDataDirectory::RemoteCommitTransaction(bool forceFlush, bool releaseLocks) {
    TCommitRequest commit;
    // Set by field name because the parameters are two adjacent bools in the opposite order.
    commit.ReleaseLocks = releaseLocks;
    commit.ForceFlush = forceFlush;
    RemoteCall(REQUEST_COMMITTRANS, [&](TRemoteConnection& c) { c.PackMessage(commit); }, nullptr);
}

void TDataDirectory::RemoteRollbackTransaction() { RemoteCall(REQUEST_ROLLBACKTRANS, nullptr, nullptr); }

bool TDataDirectory::RemoteBackup(const std::string& backupName, const std::string& backupDescription,
                                  uint8_t compression, const std::vector<std::string>& backupTables,
                                  bool sendProgress, bool sendLog) {
    // Runs before anything is packed, so if it raises, no request is sent.
    CheckTransaction();
    bool done = false;
    RemoteCall(REQUEST_BACKUP, [&](TRemoteConnection& c) {
        c.PackString(backupName);
        c.PackString(backupDescription);
        c.PackValue<uint8_t>(compression);
        // The count precedes the names so the reader knows where the list ends; an empty list
        // sends 0 and no names.
        c.PackValue<uint32_t>(uint32_t(backupTables.size()));
        for (const std::string& table : backupTables) c.PackString(table);
        c.PackBool(sendProgress);
        c.PackBool(sendLog);
    }, [&](TRemoteConnection& c) { done = c.UnpackBool(); });
    return done;
}

bool TDataDirectory::RemoteBackupInfo(const std::string& backupName, std::string& backupDescription,
                                      double& backupDateTime, std::vector<std::string>& backupTables) {
    bool done = false;
    RemoteCall(REQUEST_BACKUPINFO, [&](TRemoteConnection& c) { c.PackString(backupName); }, [&](TRemoteConnection& c) {
        done = c.UnpackBool();
        // Unpacked whatever done says, so the reply must carry every field even when the answer is
        // false.
        backupDescription = c.UnpackString();
        backupDateTime = c.UnpackValue<double>();
        const uint32_t count = c.UnpackValue<uint32_t>();
        // Raising here leaves the description and date already assigned, with no table name added.
        if (count > uint32_t(c.RemainingReplySize() / 4)) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        for (uint32_t i = 0; i < count; ++i) backupTables.push_back(c.UnpackString());
    });
    return done;
}

bool TDataDirectory::RemoteRestore(const std::string& backupName, const std::vector<std::string>& backupTables,
                                   bool sendProgress, bool sendLog) {
    CheckTransaction();
    bool done = false;
    // Same layout as the backup request, less the description and compression.
    RemoteCall(REQUEST_RESTORE, [&](TRemoteConnection& c) {
        c.PackString(backupName);
        c.PackValue<uint32_t>(uint32_t(backupTables.size()));
        for (const std::string& table : backupTables) c.PackString(table);
        c.PackBool(sendProgress);
        c.PackBool(sendLog);
    }, [&](TRemoteConnection& c) { done = c.UnpackBool(); });
    return done;
}

}  // namespace quarry

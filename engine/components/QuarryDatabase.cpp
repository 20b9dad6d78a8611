/*
 * Ties a database component to a session and to the engine's open database directory, and runs
 * transactions, SQL, backup and restore on it. FHandle is the shared state: null means closed, and
 * FAcquiredHandle tells whether the directory was lent by AttachHandle or opened here. Connecting
 * first settles the session and the name, then opens the directory; disconnecting closes the
 * datasets before it gives the directory up. If the session goes away, the component closes and
 * moves to the default session where there is one.
 */
#include "engine/components/QuarryDatabase.h"

#include <memory>

#include "engine/components/ComponentObjects.h"
#include "engine/components/QuarryParams.h"
#include "engine/components/QuarryQuery.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/routines/PathRoutines.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {
[[noreturn]] void Fail(const std::string& message) { throw rtl::EDatabaseError(message); }

std::vector<std::string> AnsiNames(const rtl::TStrings* list) {
    std::vector<std::string> names;
    // A null list gives no names, the same as an empty one.
    if (list != nullptr)
        for (int i = 0; i < list->Count(); ++i) names.push_back(os::Utf8ToAnsi(list->Get(i)));
    return names;
}
}  // namespace

TQuarryDatabase::TQuarryDatabase(rtl::TComponent* owner) : db::TCustomConnection(owner) {
    // An owner that is itself a session wins, then the automatic session of the owner, then the
    // default one. After this FSession is set, and it becomes null only when the session is
    // removed.
    auto* session = dynamic_cast<TQuarrySession*>(owner);
    if (session == nullptr) session = TQuarrySession::AutoSessionOf(owner);
    FSession = session != nullptr ? session : DefaultSession();
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(this);
    // The session may be freed before this component. This request makes Notification run in that
    // case, which clears the pointer.
    FreeNotification(FSession);
}

TQuarryDatabase::~TQuarryDatabase() {
    // Set first because Notification and BindSession test IsDestroying and must not attach a dying
    // component to a session again.
    Destroying();
    try {
        Close();
    } catch (...) {
        // A disconnect that fails while the component goes has no one to report to.
    }
    // Only reached with a handle if the close above failed part way. The cached link from the
    // directory to this component has to go, or it would point at freed memory.
    if (FHandle != nullptr) ForgetOwnDatabase(*FHandle, *this);
    if (FSession != nullptr) FSession->RemoveDatabase(this);
}

std::string TQuarryDatabase::EngineVersion() { return TQuarryEngine::EngineVersion(); }

bool TQuarryDatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

void TQuarryDatabase::CheckConnected() const {
    if (FHandle == nullptr) Fail("Cannot perform this operation on a closed database");
}

void TQuarryDatabase::CheckDisconnected() const {
    if (FHandle != nullptr) Fail("Cannot perform this operation on an open database");
}

void TQuarryDatabase::SetDatabaseName(const std::string& value) {
    // The slashes are converted before the comparison, so assigning the same name in the other
    // spelling counts as no change and is allowed while connected.
    const std::string name = SlashesToBackslashes(value);
    if (name == FDatabaseName) return;
    CheckDisconnected();
    // A folder path is accepted as a name only for a temporary database; a lasting one gives its
    // folder through the directory property.
    if (!FTemporary && IsPathName(name)) Fail("Database name '" + name + "' is not valid");
    // This throws if the name is taken, so it runs before the field is changed. It can also delete
    // an idle temporary database that holds the name.
    ValidateName(name);
    FDatabaseName = name;
}

void TQuarryDatabase::SetDirectory(const std::string& value) {
    // The stored form has backslashes and none at the end: C:/Data/ becomes C:\Data, and both
    // spellings compare equal.
    const std::string folder = RemoveTrailingBackslashes(SlashesToBackslashes(value));
    if (folder == FDirectory) return;
    CheckDisconnected();
    FDirectory = folder;
}

void TQuarryDatabase::SetRemoteDatabase(const std::string& value) {
    const std::string name = TrimBackslashes(SlashesToBackslashes(value));
    if (name == FRemoteDatabase) return;
    CheckDisconnected();
    FRemoteDatabase = name;
}

void TQuarryDatabase::SetKeepConnection(bool value) {
    if (value == FKeepConnection) return;
    FKeepConnection = value;
    // With no user left the connection has no reason to stay open and is closed at once. With a
    // count above 0 it stays.
    if (!value && FRefCount == 0) Close();
}

void TQuarryDatabase::SetKeepTablesOpen(bool value) {
    if (value == FKeepTablesOpen) return;
    CheckDisconnected();
    FKeepTablesOpen = value;
}

void TQuarryDatabase::SetSessionName(const std::string& value) {
    if (value == FSessionName) return;
    CheckDisconnected();
    FSessionName = value;
    // Here an existing session is only looked up, not started. If there is none by that name the
    // old session stays for now, and DoConnect binds again with activation.
    BindSession(false);
}

void TQuarryDatabase::ValidateName(const std::string& name) {
    if (name.empty() || FSession == nullptr) return;
    // Names are unique within a session. A holder that is temporary and has a count of 0 gives way
    // and is deleted, and its destructor takes it off the session's list; any other holder makes
    // the call fail.
    TQuarryDatabase* other = FSession->FindDatabase(name);
    if (other == nullptr || other == this) return;
    if (!other->Temporary() || other->RefCount() > 0) Fail("Database name '" + name + "' already exists");
    delete other;
}

void TQuarryDatabase::BindSession(bool activate) {
    if (IsDestroying()) return;
    TQuarryComponentInstance& instance = DefaultEngine()->Instance();
    // Connecting goes through GetSessionByName, while a mere property change uses FindSession and
    // accepts that nothing is found.
    TQuarrySession* found = activate ? instance.GetSessionByName(FSessionName) : instance.FindSession(FSessionName);
    if (found != nullptr && found != FSession) {
        if (FSession != nullptr) {
            // The old session has to be left before FSession is overwritten, or its list would
            // keep a pointer to this database and its removal would still be notified here.
            FSession->RemoveDatabase(this);
            RemoveFreeNotification(FSession);
        }
        FSession = found;
        FreeNotification(FSession);
        FSession->AddDatabase(this);
    }
    {
        // The new session may already have a database of this name. The name is then cleared
        // before the exception goes on, so two databases never share it there.
        rtl::TOnFailure undo{[&] { FDatabaseName.clear(); }};
        ValidateName(FDatabaseName);
    }
    if (activate && FSession != nullptr) FSession->SetActive(true);
}

void TQuarryDatabase::DoConnect() {
    // Makes a second connect harmless, and keeps a handle lent through AttachHandle from being
    // replaced.
    if (FHandle != nullptr) return;
    if (FDatabaseName.empty() && !FTemporary) Fail("Database name is missing");
    BindSession(true);
    TDataSession& session = FSession->Handle();
    if (session.IsRemote()) {
        // The server names the database's folder; the client names only the database.
        FHandle = &session.OpenDataDirectory(os::Utf8ToAnsi(FRemoteDatabase), "", FKeepTablesOpen, false, false);
    } else if (IsMemoryDatabaseName(FDatabaseName)) {
        // A memory database takes its folder from the session, so FDirectory plays no part here.
        // The other local case below passes FDirectory on.
        const std::string name = TrimBackslashes(FDatabaseName);
        std::string folder;
        session.DoGetPath(os::Utf8ToAnsi(name), folder);
        FHandle = &session.OpenDataDirectory(os::Utf8ToAnsi(name), folder, FKeepTablesOpen, false, false);
    } else {
        FHandle = &session.OpenDataDirectory(os::Utf8ToAnsi(TrimBackslashes(FDatabaseName)), FDirectory,
                                             FKeepTablesOpen, false, false);
    }
    // The directory was opened here, so DoDisconnect must close it. The cache entry made next is
    // taken back by ForgetOwnDatabase.
    FAcquiredHandle = false;
    CacheOwnDatabase(*FHandle, *this);
}

void TQuarryDatabase::DoDisconnect() {
    if (FHandle != nullptr) {
        // The datasets hold cursors in this directory, so they must be closed while it is still
        // open.
        CloseDataSets();
        TDataDirectory* handle = FHandle;
        // A lent directory belongs to whoever attached it: it is let go without being closed. It
        // was not entered in the cache by AttachHandle either, so there is nothing to forget.
        if (FAcquiredHandle) {
            FAcquiredHandle = false;
        } else {
            ForgetOwnDatabase(*handle, *this);
            // Closing goes through the engine session and is done only while that session is
            // active.
            if (FSession != nullptr && FSession->Active()) FSession->HandleOrNull()->CloseDataDirectory(*handle);
        }
    }
    FHandle = nullptr;
    FRefCount = 0;
}

void TQuarryDatabase::AttachHandle(TDataDirectory& directory) {
    // The fields are set directly because the property setters refuse changes while a handle is
    // present. The name and folder are taken from the directory, so they describe what is really
    // open.
    FHandle = &directory;
    FAcquiredHandle = true;
    FDatabaseName = os::AnsiToUtf8(directory.Name());
    FDirectory = RemoveTrailingBackslashes(directory.Directory());
}

void TQuarryDatabase::DetachHandle() {
    // Nothing is closed here, neither the directory nor the datasets; the caller keeps the
    // directory.
    FHandle = nullptr;
    FAcquiredHandle = false;
}

void TQuarryDatabase::RegisterClient(db::TDataSet* dataSet) {
    // Refusing other datasets here is what lets GetDataSet and CloseDataSets rely on their casts
    // to the client interface.
    if (dynamic_cast<IQuarryDatabaseClient*>(dataSet) == nullptr)
        Fail("Only the engine's datasets can use a database component");
    db::TCustomConnection::RegisterClient(dataSet);
}

IQuarryDatabaseClient* TQuarryDatabase::GetDataSet(int index) const {
    return dynamic_cast<IQuarryDatabaseClient*>(DataSets(index));
}

void TQuarryDatabase::CloseDataSets() {
    // The count is read again on every round because closing a dataset may unregister it, and
    // others with it. Taking the last one avoids indexes that shift.
    while (DataSetCount() > 0) {
        db::TDataSet* dataSet = DataSets(DataSetCount() - 1);
        if (auto* client = dynamic_cast<IQuarryDatabaseClient*>(dataSet)) client->CloseDataSet();
        // A dataset that stays registered would keep this loop going.
        UnRegisterClient(dataSet);
    }
}

void TQuarryDatabase::Notification(rtl::TComponent* component, rtl::TOperation operation) {
    db::TCustomConnection::Notification(component, operation);
    if (operation != rtl::TOperation::opRemove || component != FSession) return;
    // The session tells its databases before it stops: close the datasets and
    // the engine database now, while its engine session still lives.
    try {
        Close();
    } catch (...) {
        // The session is going; its stop frees what is left of the engine database.
    }
    // Close can have failed part way, so the fields are reset by hand. None of them may go on
    // pointing into the session that is being removed.
    FSession = nullptr;
    FHandle = nullptr;
    FAcquiredHandle = false;
    FRefCount = 0;
    TQuarrySession* defaultSession = DefaultSessionIfAny();
    // There is no new home if the default session is the one going, if none exists, or if this
    // component is being destroyed. FSession then stays null.
    if (component == defaultSession || defaultSession == nullptr || IsDestroying()) return;
    // An empty name goes with the default session, replacing the name of the one that is gone.
    FSessionName.clear();
    FSession = defaultSession;
    FSession->AddDatabase(this);
    FreeNotification(FSession);
}

// Transactions.
void TQuarryDatabase::StartTransaction(const rtl::TStrings* tables) {
    CheckConnected();
    if (FHandle->InTransaction()) Fail("Database '" + FDatabaseName + "' already has an active transaction");
    // This event runs before the transaction begins, so a handler that throws prevents it. The
    // commit and rollback events run only after the engine has succeeded.
    if (OnStartTransaction) OnStartTransaction(this);
    const std::vector<std::string> names = AnsiNames(tables);
    // A missing list and an empty one both reach the engine as a null pointer, so no table list is
    // given at all.
    FHandle->StartTransaction(false, names.empty() ? nullptr : &names);
}

void TQuarryDatabase::Commit(bool forceFlush) {
    CheckConnected();
    if (!FHandle->InTransaction()) Fail("Database '" + FDatabaseName + "' has no active transaction");
    FHandle->CommitTransaction(forceFlush, true, false);
    if (OnCommit) OnCommit(this);
}

void TQuarryDatabase::Rollback() {
    CheckConnected();
    if (!FHandle->InTransaction()) Fail("Database '" + FDatabaseName + "' has no active transaction");
    FHandle->RollbackTransaction(false);
    if (OnRollback) OnRollback(this);
}

void TQuarryDatabase::EndTransaction(bool commit, bool forceFlush) {
    if (commit) {
        Commit(forceFlush);
    } else {
        Rollback();
    }
}

// SQL without a dataset.
int32_t TQuarryDatabase::Execute(const std::string& sql, TQuarryParams* params, TQuarryQuery* query) {
    // The connection is opened first if it is not open yet, so no separate connect is needed
    // before running SQL.
    Open();
    std::unique_ptr<TQuarryQuery> own;
    if (query == nullptr) {
        // Without a caller's query a private one does the work and is freed on return, also after
        // an exception. A caller's query is closed, gets the new text and database, and keeps them
        // afterwards.
        own = std::make_unique<TQuarryQuery>(nullptr);
        query = own.get();
    }
    query->Close();
    query->SetSessionName(FSessionName);
    query->SetDatabaseName(FDatabaseName);
    query->SetSQL(sql);
    if (params != nullptr) query->Params().Assign(*params);
    query->ExecSQL();
    return query->RowsAffected();
}

// Backup and restore.
bool TQuarryDatabase::ProgressCallback(void* clientData, const std::string& step, uint16_t percentDone) {
    auto* self = static_cast<TQuarryDatabase*>(clientData);
    // Backup and restore share the callbacks, and FRestoring picks the event. The event is tested
    // again here, and the true that is returned lets the engine go on.
    auto& event = self->FRestoring ? self->OnRestoreProgress : self->OnBackupProgress;
    if (event) event(self, os::AnsiToUtf8(step), percentDone);
    return true;
}

bool TQuarryDatabase::LogCallback(void* clientData, const std::string& logMessage) {
    auto* self = static_cast<TQuarryDatabase*>(clientData);
    auto& event = self->FRestoring ? self->OnRestoreLog : self->OnBackupLog;
    if (event) event(self, os::AnsiToUtf8(logMessage));
    return true;
}

namespace {
// Installs the backup callbacks of a database for one call and removes them after it.
class TBackupCallbacks {
public:
    TBackupCallbacks(TDataDirectory& directory, void* clientData, pSteppedProgressCallback progress,
                     pLogCallback log)
        : FDirectory(directory) {
        // The client data must be a TQuarryDatabase, since the static callbacks cast it back. A
        // null callback leaves that kind of message off.
        FDirectory.SetSteppedProgressCallback(clientData, progress);
        FDirectory.SetLogCallback(clientData, log);
    }
    ~TBackupCallbacks() {
        // Removing both here covers exceptions too, so the directory never keeps a pointer to this
        // database beyond the call.
        FDirectory.SetSteppedProgressCallback(nullptr, nullptr);
        FDirectory.SetLogCallback(nullptr, nullptr);
    }

private:
    TDataDirectory& FDirectory;
};
}  // namespace

bool TQuarryDatabase::Backup(const std::string& backupName, const std::string& backupDescription,
                             uint8_t compression, const rtl::TStrings& backupTables) {
    CheckConnected();
    // Set before the callbacks are installed, so even the first message goes to the backup events.
    FRestoring = false;
    TBackupCallbacks callbacks(*FHandle, this, OnBackupProgress ? &ProgressCallback : nullptr,
                               OnBackupLog ? &LogCallback : nullptr);
    return FHandle->Backup(backupName, os::Utf8ToAnsi(backupDescription), compression, AnsiNames(&backupTables),
                           bool(OnBackupProgress), bool(OnBackupLog));
}

bool TQuarryDatabase::BackupInfo(const std::string& backupName, std::string& backupDescription,
                                 rtl::TDateTime& backupDateTime, rtl::TStrings& backupTables) {
    CheckConnected();
    // The engine fills local 8-bit texts, which are widened afterwards. If the engine throws, the
    // caller's variables are unchanged; if it returns false, they are still overwritten with what
    // it gave.
    std::string description;
    double dateTime = 0;
    std::vector<std::string> tables;
    const bool result = FHandle->BackupInfo(backupName, description, dateTime, tables);
    backupDescription = os::AnsiToUtf8(description);
    backupDateTime = dateTime;
    backupTables.BeginUpdate();
    backupTables.Clear();
    for (const std::string& table : tables) backupTables.Add(os::AnsiToUtf8(table));
    backupTables.EndUpdate();
    return result;
}

bool TQuarryDatabase::Restore(const std::string& backupName, const rtl::TStrings& backupTables) {
    CheckConnected();
    FRestoring = true;
    TBackupCallbacks callbacks(*FHandle, this, OnRestoreProgress ? &ProgressCallback : nullptr,
                               OnRestoreLog ? &LogCallback : nullptr);
    // The flags tell the engine whether progress and log have a listener, matching the callbacks
    // installed above, which stay in place until this returns.
    return FHandle->Restore(backupName, AnsiNames(&backupTables), bool(OnRestoreProgress), bool(OnRestoreLog));
}

}  // namespace quarry

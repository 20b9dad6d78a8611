/*
 * Keeps client sessions alive independently of the connections that carry them. TSessionTable
 * assigns IDs and finds sessions again; a caller takes the session's lock word, works and releases
 * it, while a separate mutex covers the attached thread and the fields that scans copy.
 * TServerSession adds a core engine session whose callbacks come back here for paths and rights,
 * which are worked out from the configuration and remembered until something they depend on
 * changes. Add must come before Connect, because Connect passes on the ID that Add assigns.
 */
#include "engine/server/ServerSessions.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/server/ConnectionThread.h"
#include "engine/server/DatabaseServer.h"
#include "platform/os/RandomBytes.h"
#include "platform/rtl/DateTime.h"

namespace quarry::server {

namespace {

// The path callback and both rights lookups go through this one test, so they agree on which name
// means the in-memory database.
bool IsMemory(const std::string& name) { return CompareConfigNames(name, "Memory") == 0; }

// Callers rely on this not coming back: Lock has no result with which to report a failure, and
// Find would otherwise go on trying.
[[noreturn]] void RaiseSessionLock(TDataEngine& engine, uint32_t id) {
    TErrorContext context;
    context.SessionID = int32_t(id);
    engine.RaiseError(QUARRY_ERR_10243, context);
}

}  // namespace

// ---- TBaseSession ------------------------------------------------------------

TBaseSession::TBaseSession(TDataServer& server) : FServer(server) {
    FCreated = FLastConnected = rtl::Now();
}

TBaseSession::~TBaseSession() = default;

// Not re-entrant: the word says that somebody holds it, not who, so a second try by the same
// thread fails too. A failed exchange overwrites expected, which is why it is a fresh local on
// each call.
bool TBaseSession::TryLockOnce() {
    bool expected = false;
    return FLocked.compare_exchange_strong(expected, true);
}

// There is no check of who calls, so only the holder may do so; otherwise two threads could work
// on the session at once.
void TBaseSession::Unlock() { FLocked = false; }

// Sleeps after each failed try, the last included: 3000 tries with pauses of 10 ms give up after
// about 30 seconds. A waitCount of 0 returns false without a single try.
bool TBaseSession::TryLock(uint32_t waitCount, uint32_t waitTime) {
    for (uint32_t i = 0; i < waitCount; ++i) {
        if (TryLockOnce()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitTime));
    }
    return false;
}

void TBaseSession::Lock(uint32_t waitCount, uint32_t waitTime) {
    if (!TryLock(waitCount, waitTime)) RaiseSessionLock(FServer.Engine(), FID);
}

// Hands out a shared copy, so the caller can go on using the thread object after the mutex is
// released, even if Disconnect resets FThread meanwhile.
std::shared_ptr<TBaseThread> TBaseSession::Thread() const {
    std::lock_guard<std::mutex> hold(FThreadLock);
    return FThread;
}

TBaseSession::TInfo TBaseSession::Info() const {
    std::lock_guard<std::mutex> hold(FThreadLock);
    TInfo info;
    info.UserName = FUserName;
    info.UserAddress = FUserAddress;
    info.LastAddress = FLastAddress;
    info.IsEncrypted = FIsEncrypted;
    // Looks at FThread directly because Connected() goes through Thread(), which locks the same
    // mutex; std::mutex is not recursive, so that would deadlock.
    info.Connected = FThread != nullptr;
    info.Created = FCreated;
    info.LastConnected = FLastConnected;
    return info;
}

void TBaseSession::SetUserName(const std::string& value) {
    std::lock_guard<std::mutex> hold(FThreadLock);
    FUserName = value;
}

void TBaseSession::Connect(const std::shared_ptr<TBaseThread>& thread) {
    thread->SetSessionHandle(FID);
    std::lock_guard<std::mutex> hold(FThreadLock);
    FThread = thread;
    // Both addresses start out equal. Disconnect clears only FUserAddress, so FLastAddress still
    // tells where the client last came from.
    FUserAddress = FLastAddress = thread->ClientAddress();
    FUserProcess = thread->ClientProcess();
    FUserThread = thread->ClientThread();
    FIsEncrypted = thread->ClientEncrypted();
    FLastConnected = rtl::Now();
}

void TBaseSession::Disconnect() {
    const std::shared_ptr<TBaseThread> thread = Thread();
    if (FUserName.empty())
        DisplayLogout();
    else if (thread)
        DisplayDisconnect();
    if (!thread) return;
    // Done without FThreadLock, so Info and CancelProgress need not wait for the close. The local
    // shared_ptr keeps the thread object alive past the reset of FThread below.
    thread->CloseConnection();
    thread->SetSessionHandle(0);
    std::lock_guard<std::mutex> hold(FThreadLock);
    FLastConnected = rtl::Now();
    FUserAddress.clear();
    FIsEncrypted = false;
    FThread.reset();
}

// Leaves FThread and the lock word as they are: whoever holds the session still has to let go of
// it, and Find keeps trying in the meantime.
void TBaseSession::CancelProgress() {
    if (const std::shared_ptr<TBaseThread> thread = Thread()) thread->CloseConnection();
}

// ---- TServerSession ------------------------------------------------------------

TServerSession::TServerSession(TDataServer& server) : TBaseSession(server) {
    FDataSession = server.Engine().StartDataSession();
    TConfigServerSettings settings;
    server.ServerConfiguration().GetServer(settings);
    if (!settings.TemporaryDirectory.empty()) {
        std::error_code error;
        // Made absolute so that a later change of the process's working directory does not move
        // the folder. If that fails, the configured text is used as it stands.
        const std::filesystem::path folder = std::filesystem::absolute(settings.TemporaryDirectory, error);
        FDataSession->SetPrivateDirectory(error ? settings.TemporaryDirectory : folder.string());
    }
    // The callbacks get this object as a raw pointer, so the core session must not outlive it; the
    // destructor closes that session.
    FDataSession->SetGetPathCallback(this, GetPathCallback);
    FDataSession->SetGetRightsCallback(this, GetRightsCallback);
    FDataSession->SetCheckRightsCallback(this, CheckRightsCallback);
}

TServerSession::~TServerSession() {
    // The tables only name the objects; closing the core session frees them, once.
    FDataCursors.ClearObjects();
    FQueryStatements.ClearObjects();
    try {
        if (FDataSession) Server().Engine().CloseDataSession(FDataSession);
    } catch (...) {
        // a database that fails to close is the engine's to report; the session goes regardless
    }
    // Its in-memory tables go with it: no other session can name them.
    try {
        // Comes after the core session is closed, so that this session's own tables are no longer
        // open when their files are deleted. An ID of 0 means the session was never added to the
        // table.
        if (ID() != 0) DeleteMemoryTables();
    } catch (...) {
    }
}

void TServerSession::Connect(const std::shared_ptr<TBaseThread>& thread) {
    // The base call goes first because it sets FUserAddress, which the next line passes to the
    // core session.
    TBaseSession::Connect(thread);
    FDataSession->SetServerClient(FUserName, FUserAddress);
}

void TServerSession::Disconnect() { TBaseSession::Disconnect(); }

// Walks the core session's databases from handle 0 and stops at the first transaction or lock it
// meets. Record lock bits count from 1 up to and including RecordLockBitCount, so a count of 8
// tests 1 to 8.
bool TServerSession::HoldsTransactionOrLocks() const {
    int32_t handle = 0;
    THandleObject* object = nullptr;
    while (FDataSession->DataDirectories().NextObject(handle, object)) {
        const auto* database = dynamic_cast<const TDataDirectory*>(object);
        if (!database) continue;
        if (database->InTransaction()) return true;
        for (size_t i = 0; i < database->DataTableCount(); ++i) {
            const TDataTable& table = database->DataTable(i);
            if (table.TableIsLocked() || table.HoldsSemaphores()) return true;
            for (int32_t record = 1; record <= table.RecordLockBitCount(); ++record)
                if (table.RecordIsLocked(record)) return true;
        }
    }
    return false;
}

void TServerSession::DisplayConnect() {
    // The handler's return value is kept and given back to the host with the later events, so this
    // has to run before them for the host to recognise the session.
    if (auto& event = Server().Events().OnConnect) FUserData = event(FIsEncrypted, FUserAddress);
}
void TServerSession::DisplayReconnect() {
    if (auto& event = Server().Events().OnReconnect) event(FIsEncrypted, FUserAddress, FUserData);
}
void TServerSession::DisplayLogin() {
    if (auto& event = Server().Events().OnLogin) event(FUserName, FUserData);
}
void TServerSession::DisplayLogout() {
    if (auto& event = Server().Events().OnLogout) event(FUserData);
}
void TServerSession::DisplayDisconnect() {
    if (auto& event = Server().Events().OnDisconnect) event(FUserData, FLastAddress);
}

std::string TServerSession::MemoryFolder() const { return "session-" + std::to_string(ID()); }

void TServerSession::DeleteMemoryTables() {
    TDataEngine& engine = Server().Engine();
    const std::string extensions[] = {
        engine.DataExtension(),        engine.IndexExtension(),        engine.BlobExtension(),
        engine.DataTempExtension(),    engine.IndexTempExtension(),    engine.BlobTempExtension(),
        engine.DataUpgradeExtension(), engine.IndexUpgradeExtension(), engine.BlobUpgradeExtension(),
        engine.DataBackupExtension(),  engine.IndexBackupExtension(),  engine.BlobBackupExtension()};
    // The trailing separator ends the folder name, so the pattern for session-1 does not also
    // match the files of session-12.
    const std::string folder = AddTrailingBackslash(MemoryFolder());
    for (const std::string& extension : extensions) {
        std::vector<std::string> files;
        engine.FileRegistry().GetFileNames(true, folder + "*" + extension, files, true, true);
        for (const std::string& file : files) {
            // Each file has its own try, so one that cannot be deleted does not keep the rest from
            // going.
            try {
                engine.FileRegistry().DeleteFile(file, true);  // a table still in use is skipped
            } catch (...) {
            }
        }
    }
}

// Answers from the memo while everything the answer was built from is unchanged, and otherwise
// works it out again. The mutex is held throughout, so a caller never sees a half-written memo.
uint32_t TServerSession::CurrentRights(const TDataDirectory& database) const {
    const uint64_t generation = Server().ServerConfiguration().Generation();
    std::lock_guard<std::mutex> hold(FRightsMemoLock);
    TRightsMemo& memo = FRightsMemo;
    // The pointer alone does not identify a database, since the address of a freed one can be used
    // again; the name and the granted rights are compared as well.
    if (memo.Valid && memo.Generation == generation && memo.Database == &database &&
        memo.Granted == database.ServerRights() && memo.Name == database.Name() && memo.User == FUserName)
        return memo.Rights;
    // Nothing in the memo has been touched yet, so if this throws, the previous entry stays whole.
    memo.Rights = ReadCurrentRights(database);
    memo.Generation = generation;  // read before: a change meanwhile reads again next time
    memo.Database = &database;
    memo.Name = database.Name();
    memo.User = FUserName;
    memo.Granted = database.ServerRights();
    memo.Valid = true;
    return memo.Rights;
}

uint32_t TServerSession::ReadCurrentRights(const TDataDirectory& database) const {
    TConfiguration& configuration = Server().ServerConfiguration();
    const std::string& name = database.Name();
    // A user removed since the database was opened has no rights left; rights
    // lowered count at once; never more than the open granted.
    std::string password, description;
    bool administrator = false;
    uint16_t maxConnections = 0;
    const bool exists = configuration.GetUser(FUserName, password, description, administrator, maxConnections);
    // Only the user's existence matters below, so the password copy is overwritten before either
    // way out.
    std::fill(password.begin(), password.end(), '\0');
    if (!exists) return 0;
    if (IsMemory(name)) return configuration.GetAdminRights();
    // The session's private folder (results, temporary tables) is no
    // configured database: the rights given at its open stand.
    std::string path;
    if (!configuration.GetDatabase(name, description, path)) return database.ServerRights();
    // The result has only bits found in both words. If the open granted 7 (binary 0111) and the
    // configuration now gives 13 (1101), the result is 5 (0101): the right withdrawn since is
    // gone, and the one added since does not count.
    return database.ServerRights() & configuration.GetDatabaseRights(FUserName, name);
}

// Each right is one bit of the word, so right 0 tests 1 and right 10 tests 1024. The word comes
// from CurrentRights on each call, so a change in the configuration also reaches databases that
// are already open.
void TServerSession::CheckRight(const TDataDirectory& database, uint8_t right) const {
    if (right > 10 || (CurrentRights(database) & (1u << right))) return;
    TErrorContext context;
    context.UserName = FUserName;
    context.DatabaseName = database.Name();
    context.RemoteName = Server().Name();
    Server().Engine().RaiseError(QUARRY_REMOTENOTAUTH, context);
}

// The in-memory name leads to a folder built from the session's ID, so two sessions using that
// name get different tables. For other names CheckForDatabase, asked with the session's user,
// fills in path; a refusal is raised as an error and not returned as false.
bool TServerSession::GetPathCallback(void* clientData, const std::string& dataDirectoryName, std::string& path) {
    auto& self = *static_cast<TServerSession*>(clientData);
    if (IsMemory(dataDirectoryName)) {
        path = self.MemoryFolder();
        return true;
    }
    if (!self.Server().ServerConfiguration().CheckForDatabase(self.FUserName, dataDirectoryName, path)) {
        TErrorContext context;
        context.DatabaseName = dataDirectoryName;
        context.RemoteName = self.Server().Name();
        self.Server().Engine().RaiseError(QUARRY_REMOTENODB, context);
    }
    return true;
}

bool TServerSession::GetRightsCallback(void* clientData, const std::string& dataDirectoryName, uint32_t& rights) {
    auto& self = *static_cast<TServerSession*>(clientData);
    TConfiguration& configuration = self.Server().ServerConfiguration();
    // The in-memory database belongs to this session alone and gets the full administrator rights,
    // the same answer ReadCurrentRights gives for it.
    rights = IsMemory(dataDirectoryName) ? configuration.GetAdminRights()
                                         : configuration.GetDatabaseRights(self.FUserName, dataDirectoryName);
    return true;
}

bool TServerSession::CheckRightsCallback(void* clientData, TDataDirectory* dataDirectory, uint8_t rightToCheck) {
    auto& self = *static_cast<TServerSession*>(clientData);
    // A refusal leaves as the error raised by CheckRight, not through the return value.
    if (dataDirectory) self.CheckRight(*dataDirectory, rightToCheck);
    return true;
}

// ---- TSessionTable ------------------------------------------------------------

void TSessionTable::Add(const std::shared_ptr<TBaseSession>& session, bool acquireLock) {
    // Held from the size check to the insert, so two additions cannot both take the last place or
    // settle on the same ID.
    std::unique_lock<std::shared_mutex> hold(FLock);
    if (FSessions.size() >= MaxSessions) {
        TErrorContext context;
        context.RemoteName = session->Server().Name();
        session->Server().Engine().RaiseError(QUARRY_REMOTEMAXCONNECT, context);
    }
    uint32_t id = 0;
    // Draws again on 0, which stands for no session, and on an ID already in the table.
    while (id == 0 || FSessions.count(id)) {
        if (!os::RandomBytes(&id, sizeof id)) session->Server().Engine().RaiseError(QUARRY_REMOTEUNKNOWN);
    }
    session->FID = id;
    // Done before the table's lock is released, so no lookup can find the session and take the
    // word first.
    if (acquireLock) session->TryLockOnce();
    FSessions.emplace(id, session);
}

bool TSessionTable::Remove(const std::shared_ptr<TBaseSession>& session, bool releaseLock) {
    std::unique_lock<std::shared_mutex> hold(FLock);
    auto it = FSessions.find(session->FID);
    // The pointer is compared as well as the ID, so a session that is not the one stored under its
    // ID removes nothing. In that case the lock word is left alone too.
    if (it == FSessions.end() || it->second != session) return false;
    FSessions.erase(it);
    if (releaseLock) session->Unlock();
    return true;
}

std::shared_ptr<TBaseSession> TSessionTable::Find(uint32_t id, bool acquireLock, uint32_t waitCount,
                                                  uint32_t waitTime, bool cancelStuck,
                                                  const std::string* clientProcess, uint32_t clientThread) {
    auto belongs = [&](const TBaseSession& s) {
        return !clientProcess ||
               (CompareConfigNames(s.FUserProcess, *clientProcess) == 0 && s.FUserThread == clientThread);
    };
    // The ID is looked up afresh on each try, so a session removed during the wait gives nullptr.
    // With a waitCount of 3 there are three tries and two pauses; a waitCount of 0 still tries
    // once.
    for (uint32_t tries = 0;; ++tries) {
        std::shared_ptr<TBaseSession> session;
        {
            // The scope ends before any waiting, and the shared_ptr copy keeps the session alive
            // after the table's lock is gone.
            std::shared_lock<std::shared_mutex> hold(FLock);
            auto it = FSessions.find(id);
            if (it == FSessions.end()) return nullptr;
            session = it->second;
        }
        if (!acquireLock) return session;
        if (session->TryLockOnce()) {
            // Tested with the lock word held, so the client fields cannot be changed by another
            // holder meanwhile. A session of another client is released again and reported as not
            // found.
            if (belongs(*session)) return session;
            session->Unlock();
            return nullptr;
        }
        // Another holder: a stuck request of the same client is broken, not waited for.
        if (cancelStuck && belongs(*session)) session->CancelProgress();
        if (tries + 1 >= waitCount) RaiseSessionLock(session->Server().Engine(), id);
        std::this_thread::sleep_for(std::chrono::milliseconds(waitTime));
    }
}

// The copied pointers let the caller go through the sessions without the table's lock. A session
// in the list may have been removed from the table by then, but its object still exists.
std::vector<std::shared_ptr<TBaseSession>> TSessionTable::Snapshot() const {
    std::shared_lock<std::shared_mutex> hold(FLock);
    std::vector<std::shared_ptr<TBaseSession>> list;
    list.reserve(FSessions.size());
    for (const auto& entry : FSessions) list.push_back(entry.second);
    return list;
}

size_t TSessionTable::Count() const {
    std::shared_lock<std::shared_mutex> hold(FLock);
    return FSessions.size();
}

}  // namespace quarry::server

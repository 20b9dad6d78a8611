/*
 * Wraps the process's one data engine as a component: it keeps the settings, raises the engine's
 * callbacks as events, and lists the sessions. TQuarryEngine objects are thin and counted; the
 * first creates the shared TQuarryComponentInstance and the last destroys it along with the
 * sessions still listed. A setter stores its value through Change(), which refuses changes while
 * the engine is active, and then pushes it to the engine or leaves it for the next
 * SetActive(true). Engine callbacks come back through static functions whose client data is the
 * instance. The default engine and session are made on first request and torn down at process
 * exit.
 */
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarryRecordEvents.h"

#include <algorithm>
#include <mutex>

#include "engine/components/ComponentObjects.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryFunctions.h"
#include "engine/components/QuarrySession.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataServer.h"
#include "engine/core/engine/EngineConstants.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// Guards gDefaultEnginePassword alone; both accessors below copy the string while holding it, so
// no caller keeps a reference to the shared text.
std::mutex gPasswordMutex;
std::string gDefaultEnginePassword;

// The unit's globals: the component instance, the number of engine
// components alive, and the default engine and session.
TQuarryComponentInstance* gInstance = nullptr;
// Counts the living TQuarryEngine objects; gInstance exists from the moment this goes from 0 to 1
// until it returns to 0.
int gEngineCount = 0;
TQuarryEngine* gDefaultEngine = nullptr;
// Not deleted by the finalizer: the default session is a registered session like the others and
// goes when the component instance deletes its list.
TQuarrySession* gDefaultSession = nullptr;
// Stays true after finalization, so defaults that are created a second time do not register the
// exit handler again.
bool gFinalizerRegistered = false;

// Holds a critical section for a scope, so that it is left on early returns and exceptions too. It
// serves both FSection (activation) and FSessionSection (the session list and numbers).
class TActiveLock {
public:
    explicit TActiveLock(os::TCriticalSection& section) : FSection(section) { FSection.Enter(); }
    ~TActiveLock() { FSection.Leave(); }

private:
    os::TCriticalSection& FSection;
};

// A handler's failure other than an engine error becomes the engine error of
// that kind of callback, naming the database.
template <typename F>
void RaiseAsDatabaseError(TDataEngine& engine, uint16_t code, TDataDirectory* database, F&& handler) {
    try {
        handler();
    } catch (const EQuarryEngineError&) {
        // An engine error already carries its own code and context, so it passes through unchanged
        // instead of being wrapped in the callback's code.
        throw;
    } catch (const std::exception& e) {
        // The original exception's type is lost here; only its text survives, in the context's
        // Message. The database name is added only when the callback came with a database.
        TErrorContext context;
        if (database != nullptr) context.DatabaseName = database->ProperDataDirectoryName();
        context.Message = e.what();
        engine.RaiseError(code, context);
    }
}

}  // namespace

// Takes effect when SetDefaults() next reads it. An instance that already exists keeps the
// passwords in its settings until then.
void SetDefaultEnginePassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(gPasswordMutex);
    gDefaultEnginePassword = password;
}

std::string DefaultEnginePassword() {
    std::lock_guard<std::mutex> lock(gPasswordMutex);
    return gDefaultEnginePassword;
}

// Null while no TQuarryEngine is alive; unlike DefaultEngine(), this creates nothing.
TQuarryComponentInstance* DefaultComponentInstance() { return gInstance; }

// ---------------------------------------------------------------------------
// TQuarryComponentInstance

TQuarryComponentInstance::TQuarryComponentInstance() : FFunctions(std::make_unique<TQuarryFunctions>()) {
    // FFunctions is made in the initializer list because SetDefaults() clears it. SetDefaults()
    // also pushes the default settings to the engine, so engine and component agree from the
    // start.
    FRecordEvents = &RecordEventsBridge();
    InstallCallbacks();
    SetDefaults();
}

TQuarryComponentInstance::~TQuarryComponentInstance() {
    // Deactivation comes before the sessions are deleted, because StopSessions() works from the
    // list. If it fails, the loop below still deletes what is registered.
    try {
        SetActive(false);
    } catch (...) {
        // Deactivation failures have no one to reach at the end of the process.
    }
    // Sessions still registered, last to first; each removes itself.
    while (true) {
        // Only the look at the list is done under the lock; the delete runs outside it, since the
        // session takes itself off the list through RemoveSession(). The loop ends because of that
        // removal: a session that stayed listed would be picked again.
        TQuarrySession* session = nullptr;
        FSessionSection.Enter();
        if (!FSessions.empty()) session = FSessions.back();
        FSessionSection.Leave();
        if (session == nullptr) break;
        // Cleared before the delete, so that DefaultSessionIfAny() does not hand out the session
        // while it is being destroyed.
        if (session == gDefaultSession) gDefaultSession = nullptr;
        delete session;
    }
    // DoGetFunctions was registered with this object as its client data, so it is withdrawn before
    // the object and its function list are gone.
    Engine().Hooks().SetGetCustomFunctionsCallback(nullptr, nullptr);
}

// The component keeps no active flag of its own; the engine's Initialized() is the only truth.
// Because of FSection, a call from another thread waits until a running SetActive() has finished.
bool TQuarryComponentInstance::Active() {
    TActiveLock lock(FSection);
    return Engine().Initialized();
}

void TQuarryComponentInstance::CheckActive() {
    if (!Active()) throw rtl::EDatabaseError("Cannot perform this operation when the engine is not active");
}

void TQuarryComponentInstance::CheckInactive() {
    if (Active()) throw rtl::EDatabaseError("Cannot perform this operation when the engine is active");
}

void TQuarryComponentInstance::SetActive(bool value) {
    // Held for the whole start or stop, events included. Asking for the state the engine already
    // has returns without raising any event.
    TActiveLock lock(FSection);
    if (value == Engine().Initialized()) return;
    if (value) {
        // Runs before the parameters are filled, so they carry the settings as the handler left
        // them. An exception from the handler leaves the engine inactive.
        if (FEvents.OnStartup) FEvents.OnStartup(this);
        TEngineInitParams params;
        params.LockFile = FSettings.LockFileName;
        params.ServerName = FSettings.ServerName;
        params.ServerDescription = FSettings.ServerDescription;
        params.ServerMainAddress = FSettings.ServerMainAddress;
        params.ServerMainPort = FSettings.ServerMainPort;
        params.ServerMainThreadCacheSize = FSettings.ServerMainThreadCacheSize;
        params.ServerAdminAddress = FSettings.ServerAdminAddress;
        params.ServerAdminPort = FSettings.ServerAdminPort;
        params.ServerAdminThreadCacheSize = FSettings.ServerAdminThreadCacheSize;
        params.ServerEncryptedOnly = FSettings.ServerEncryptedOnly;
        params.ServerEncryptionPassword = FSettings.ServerEncryptionPassword;
        params.ServerConfigFileName = FSettings.ServerConfigFileName;
        params.ServerConfigPassword = FSettings.ServerConfigPassword;
        Engine().Initialize(params);
        // A server engine's server (made by the factory its host registered)
        // opens the administration port first, then the main port.
        if (TDataServer* server = Engine().IsServer() ? Engine().Server() : nullptr) {
            try {
                server->StartAdminServer();
                server->StartMainServer();
            } catch (...) {
                // Without this, a port that fails to open would leave the engine initialized and
                // Active() true although the start failed. The caller still gets the original
                // exception.
                Engine().Reset();
                throw;
            }
        }
    } else {
        // Sessions are stopped while the engine still works, then the engine is reset, and
        // OnShutdown comes last, when the engine is already inactive. If stopping a session
        // throws, neither the reset nor the event happens and the engine stays active.
        StopSessions();
        Engine().Reset();
        if (FEvents.OnShutdown) FEvents.OnShutdown(this);
    }
}

void TQuarryComponentInstance::StopSessions() {
    FSessionSection.Enter();
    // Works on a copy so that FSessionSection is not held while sessions deactivate, and so that a
    // change to the list meanwhile cannot upset the iteration. The order is last registered first;
    // sessions with an acquired handle are left as they are.
    std::vector<TQuarrySession*> sessions = FSessions;
    FSessionSection.Leave();
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
        if (!(*it)->AcquiredHandle()) (*it)->SetActive(false);
}

// Throws while the engine is active, before anything is changed. Otherwise it drops the
// application's events, hook handlers and custom functions as well as the settings, so handlers
// must be assigned after this call, not before it.
void TQuarryComponentInstance::SetDefaults() {
    CheckInactive();
    FSettings = TQuarryEngineSettings{};
    FSettings.EngineSignature = DefaultSignatureText;
    FSettings.ServerEncryptionPassword = DefaultEnginePassword();
    FSettings.ServerConfigPassword = DefaultEnginePassword();
    FFunctions->Clear();
    FEvents = TQuarryEngineEvents{};
    // An empty handler also sets the engine's callback to null, so these calls undo the
    // registration and not just the stored event.
    SetOnCryptoInit({});
    SetOnEncryptBlock({});
    SetOnDecryptBlock({});
    SetOnCryptoReset({});
    SetOnCompress({});
    SetOnDecompress({});
    SetOnTextIndexFilter({});
    SetOnTextIndexTokenFilter({});
    SetOnCustomFunction({});
    ApplyToEngine();
}

// Pushes the settings that the engine holds itself. The lock file name and the server's names,
// addresses, ports and passwords are absent here because SetActive() hands them over in
// TEngineInitParams; FilterRecordCounts stays in the settings only.
void TQuarryComponentInstance::ApplyToEngine() {
    TDataEngine& e = Engine();
    const TQuarryEngineSettings& s = FSettings;
    e.SetIsServer(s.EngineType == TEngineType::etServer);
    e.SetSignature(s.EngineSignature);
    e.SetLargeFileSupport(s.LargeFileSupport);
    e.SetMaxDataBufferSize(s.MaxTableDataBufferSize);
    e.SetMaxDataBufferCount(s.MaxTableDataBufferCount);
    e.SetMaxIndexBufferSize(s.MaxTableIndexBufferSize);
    e.SetMaxIndexBufferCount(s.MaxTableIndexBufferCount);
    e.SetMaxBlobBufferSize(s.MaxTableBlobBufferSize);
    e.SetMaxBlobBufferCount(s.MaxTableBlobBufferCount);
    ApplyExtensionsToEngine();
    e.SetTempTablesInDataDirectory(s.CreateTempTablesInDatabase);
    e.SetFilterIndexThreshhold(s.TableFilterIndexThreshhold);
    e.SetReadLockWaitTime(s.TableReadLockWaitTime);
    e.SetReadLockRetries(s.TableReadLockRetryCount);
    e.SetWriteLockWaitTime(s.TableWriteLockWaitTime);
    e.SetWriteLockRetries(s.TableWriteLockRetryCount);
    e.SetTransLockWaitTime(s.TableTransLockWaitTime);
    e.SetTransLockRetries(s.TableTransLockRetryCount);
    e.SetMaxReadLockCount(s.TableMaxReadLockCount);
}

// Sends the whole set of extensions at once, so ChangeExtension() needs only a pointer to the
// changed field and no matching engine setter for it.
void TQuarryComponentInstance::ApplyExtensionsToEngine() {
    TDataEngine& e = Engine();
    const TQuarryEngineSettings& s = FSettings;
    e.SetDataExtension(s.TableDataExtension);
    e.SetIndexExtension(s.TableIndexExtension);
    e.SetBlobExtension(s.TableBlobExtension);
    e.SetDataBackupExtension(s.TableDataBackupExtension);
    e.SetIndexBackupExtension(s.TableIndexBackupExtension);
    e.SetBlobBackupExtension(s.TableBlobBackupExtension);
    e.SetDataUpgradeExtension(s.TableDataUpgradeExtension);
    e.SetIndexUpgradeExtension(s.TableIndexUpgradeExtension);
    e.SetBlobUpgradeExtension(s.TableBlobUpgradeExtension);
    e.SetDataTempExtension(s.TableDataTempExtension);
    e.SetIndexTempExtension(s.TableIndexTempExtension);
    e.SetBlobTempExtension(s.TableBlobTempExtension);
}

template <typename T>
bool TQuarryComponentInstance::Change(T TQuarryEngineSettings::*field, const T& value) {
    // The comparison comes before the active check, so assigning the present value is allowed
    // while the engine runs; a different value then raises the error and stores nothing. The
    // result is true only when a new value was stored, which tells the setter to pass it on to the
    // engine.
    if (FSettings.*field == value) return false;
    CheckInactive();
    FSettings.*field = value;
    return true;
}

// Hook events: the bridge raises the event with the engine's arguments.
template <auto Event, typename... Args>
bool TQuarryComponentInstance::RaiseHook(void* clientData, Args... args) {
    // Event is a template argument, so each event gets a plain function that fits the engine's
    // callback pointer, and the object arrives through clientData. Args must match the engine's
    // signature: reference types in it let the handler write straight into the engine's variables.
    // The result is true whether or not a handler ran.
    auto* self = static_cast<TQuarryComponentInstance*>(clientData);
    if (self->*Event) (self->*Event)(self, args...);
    return true;
}

// Stores the handler, then registers the bridge, or null when the handler is empty, so that the
// engine sees a missing callback rather than one that does nothing and reports success. The
// setters that follow work the same way. None of them calls CheckInactive(), so a handler can also
// be replaced while the engine is active.
void TQuarryComponentInstance::SetOnCryptoInit(TCryptoInitEvent handler) {
    FOnCryptoInit = std::move(handler);
    Engine().Hooks().SetCryptoInitCallback(
        this, FOnCryptoInit ? &RaiseHook<&TQuarryComponentInstance::FOnCryptoInit, const void*, int32_t, void*&,
                                         int32_t&>
                            : nullptr);
}

void TQuarryComponentInstance::SetOnEncryptBlock(TEncryptBlockEvent handler) {
    FOnEncryptBlock = std::move(handler);
    Engine().Hooks().SetEncryptBlockCallback(
        this, FOnEncryptBlock ? &RaiseHook<&TQuarryComponentInstance::FOnEncryptBlock, void*, void*> : nullptr);
}

void TQuarryComponentInstance::SetOnDecryptBlock(TDecryptBlockEvent handler) {
    FOnDecryptBlock = std::move(handler);
    Engine().Hooks().SetDecryptBlockCallback(
        this, FOnDecryptBlock ? &RaiseHook<&TQuarryComponentInstance::FOnDecryptBlock, void*, void*> : nullptr);
}

void TQuarryComponentInstance::SetOnCryptoReset(TCryptoResetEvent handler) {
    FOnCryptoReset = std::move(handler);
    Engine().Hooks().SetCryptoResetCallback(
        this, FOnCryptoReset ? &RaiseHook<&TQuarryComponentInstance::FOnCryptoReset, void*> : nullptr);
}

void TQuarryComponentInstance::SetOnCompress(TCompressEvent handler) {
    FOnCompress = std::move(handler);
    Engine().Hooks().SetCompressCallback(
        this, FOnCompress ? &RaiseHook<&TQuarryComponentInstance::FOnCompress, const void*, int32_t, uint8_t,
                                       std::vector<uint8_t>&>
                          : nullptr);
}

void TQuarryComponentInstance::SetOnDecompress(TDecompressEvent handler) {
    FOnDecompress = std::move(handler);
    // RaiseHook does not fit here because the engine passes a fourth argument that the event does
    // not take. The unary plus turns the lambda, which captures nothing, into a function pointer,
    // so that it can share the conditional with nullptr.
    Engine().Hooks().SetDecompressCallback(
        // The engine refuses a handler's output beyond its limit itself.
        this, FOnDecompress ? +[](void* data, const void* in, int32_t inBytes, int32_t, std::vector<uint8_t>& out) {
            auto* self = static_cast<TQuarryComponentInstance*>(data);
            if (self->FOnDecompress) self->FOnDecompress(self, in, inBytes, out);
            return true;
        } : nullptr);
}

void TQuarryComponentInstance::SetOnTextIndexFilter(TTextIndexFilterEvent handler) {
    FOnTextIndexFilter = std::move(handler);
    Engine().Hooks().SetTextIndexFilterCallback(
        this, FOnTextIndexFilter ? &RaiseHook<&TQuarryComponentInstance::FOnTextIndexFilter, const std::string&,
                                              const std::string&, std::string&>
                                 : nullptr);
}

// The last argument is a bool reference, so the handler's answer about a token goes back to the
// engine through it and not through the return value, which is true in either case.
void TQuarryComponentInstance::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler) {
    FOnTextIndexTokenFilter = std::move(handler);
    Engine().Hooks().SetTextIndexTokenFilterCallback(
        this, FOnTextIndexTokenFilter ? &RaiseHook<&TQuarryComponentInstance::FOnTextIndexTokenFilter,
                                                   const std::string&, const std::string&, const std::string&, bool&>
                                      : nullptr);
}

// These callbacks stay registered whether or not the application has set events; the trigger and
// error functions look at FEvents on each call, so events can be assigned later without
// registering anything again.
void TQuarryComponentInstance::InstallCallbacks() {
    TEngineHooks& hooks = Engine().Hooks();
    hooks.SetGetCustomFunctionsCallback(this, &DoGetFunctions);
    hooks.SetTriggerCallback(this, &DoTrigger);
    hooks.SetErrorCallback(this, &DoError);
    hooks.SetTransactionTriggerCallback(this, &DoTransactionTrigger);
    hooks.SetSQLTriggerCallback(this, &DoSQLTrigger);
    InstallServerCallbacks();
}

bool TQuarryComponentInstance::DoTrigger(void* clientData, uint8_t triggerType, TDataSession* session,
                                         TDataDirectory* database, TDataCursor* cursor, int32_t recordNumber,
                                         const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer) {
    auto* self = static_cast<TQuarryComponentInstance*>(clientData);
    const TQuarryEngineEvents& ev = self->FEvents;
    // Leaves at once when no record trigger is set, which spares the record events bridge for each
    // changed record in applications that do not use triggers.
    if (!ev.BeforeInsertTrigger && !ev.AfterInsertTrigger && !ev.BeforeUpdateTrigger && !ev.AfterUpdateTrigger &&
        !ev.BeforeDeleteTrigger && !ev.AfterDeleteTrigger)
        return true;
    if (self->FRecordEvents != nullptr)
        self->FRecordEvents->Trigger(*self, triggerType, session, database, cursor, recordNumber, recordBuffer,
                                     oldRecordBuffer);
    return true;
}

bool TQuarryComponentInstance::DoError(void* clientData, uint8_t errorType, TDataSession* session,
                                       TDataDirectory* database, TDataCursor* cursor, int32_t recordNumber,
                                       const uint8_t* recordBuffer, const std::exception& e, uint8_t& response) {
    auto* self = static_cast<TQuarryComponentInstance*>(clientData);
    // Failing is the answer unless a handler chooses otherwise: with no error event set, or no
    // bridge, action is still daFail when it is written to response.
    TDataAction action = TDataAction::daFail;
    const TQuarryEngineEvents& ev = self->FEvents;
    if ((ev.OnInsertError || ev.OnUpdateError || ev.OnDeleteError) && self->FRecordEvents != nullptr)
        self->FRecordEvents->Error(*self, errorType, session, database, cursor, recordNumber, recordBuffer, e, action);
    response = static_cast<uint8_t>(action);
    return true;
}

bool TQuarryComponentInstance::DoTransactionTrigger(void* clientData, uint8_t triggerType, TDataSession* session,
                                                    TDataDirectory* database,
                                                    const std::vector<std::string>* tables) {
    auto* self = static_cast<TQuarryComponentInstance*>(clientData);
    const TQuarryEngineEvents& ev = self->FEvents;
    if (!ev.StartTransactionTrigger && !ev.CommitTrigger && !ev.RollbackTrigger) return true;
    // The component lookups are inside the handler passed here, so a failure in them is reported
    // as the same engine error as a failure in the event itself.
    RaiseAsDatabaseError(self->Engine(), 11315, database, [&] {
        TQuarrySession* sessionComponent = session ? &SessionComponentFor(*session) : nullptr;
        // A database component is looked up through its session's component, so without a session
        // the event gets null for both, even if the engine named a database.
        TQuarryDatabase* databaseComponent =
            (database && sessionComponent) ? &DatabaseComponentFor(*sessionComponent, *database) : nullptr;
        switch (triggerType) {
            case ttStartTransaction:
                // An empty table list is passed on as null, so the handler has a single form to
                // test for a transaction over the whole database.
                if (ev.StartTransactionTrigger)
                    ev.StartTransactionTrigger(self, sessionComponent, databaseComponent,
                                               (tables && !tables->empty()) ? tables : nullptr);
                break;
            case ttCommitTransaction:
                if (ev.CommitTrigger) ev.CommitTrigger(self, sessionComponent, databaseComponent);
                break;
            case ttRollbackTransaction:
                if (ev.RollbackTrigger) ev.RollbackTrigger(self, sessionComponent, databaseComponent);
                break;
        }
    });
    return true;
}

bool TQuarryComponentInstance::DoSQLTrigger(void* clientData, TDataSession* session, TDataDirectory* database,
                                            uint8_t statementType, const std::string& sql, double executionTime,
                                            int32_t rowsAffected) {
    auto* self = static_cast<TQuarryComponentInstance*>(clientData);
    // Checked first so that, without a handler, no components are looked up and the SQL text is
    // not converted from the engine's ANSI text to UTF-8.
    if (!self->FEvents.SQLTrigger) return true;
    RaiseAsDatabaseError(self->Engine(), 11316, database, [&] {
        TQuarrySession* sessionComponent = session ? &SessionComponentFor(*session) : nullptr;
        TQuarryDatabase* databaseComponent =
            (database && sessionComponent) ? &DatabaseComponentFor(*sessionComponent, *database) : nullptr;
        self->FEvents.SQLTrigger(self, sessionComponent, databaseComponent, EngineToSQLStatementType(statementType),
                                 os::AnsiToUtf8(sql), executionTime, rowsAffected);
    });
    return true;
}

// Session registry.
void TQuarryComponentInstance::AddSession(TQuarrySession* session) {
    TActiveLock lock(FSessionSection);
    FSessions.push_back(session);
}

// Removes every entry for this session; a session that is not listed is no error.
void TQuarryComponentInstance::RemoveSession(TQuarrySession* session) {
    TActiveLock lock(FSessionSection);
    FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
}

int TQuarryComponentInstance::SessionCount() {
    TActiveLock lock(FSessionSection);
    return static_cast<int>(FSessions.size());
}

// The lock covers the list, not the session: the pointer is returned after the lock is released,
// so the caller must make sure the session lives on.
TQuarrySession* TQuarryComponentInstance::GetSession(int index) {
    TActiveLock lock(FSessionSection);
    if (index < 0 || size_t(index) >= FSessions.size()) throw rtl::EListError::IndexOutOfBounds(index);
    return FSessions[size_t(index)];
}

TQuarrySession* TQuarryComponentInstance::FindSession(const std::string& sessionName) {
    // An empty name means the default session. It is answered before the lock is taken because
    // DefaultSession() may first have to create the default engine and session.
    if (sessionName.empty()) return DefaultSession();
    TActiveLock lock(FSessionSection);
    for (TQuarrySession* session : FSessions)
        if (os::CompareNames(session->SessionName(), sessionName) == 0) return session;
    return nullptr;
}

TQuarrySession* TQuarryComponentInstance::GetSessionByName(const std::string& sessionName) {
    TQuarrySession* session = FindSession(sessionName);
    if (session == nullptr) throw rtl::EDatabaseError("Session name '" + sessionName + "' is not valid");
    return session;
}

void TQuarryComponentInstance::GetSessionNames(rtl::TStrings& list) {
    list.BeginUpdate();
    // Runs EndUpdate() on an exception as well, so the list is never left in its updating state.
    rtl::TFinally restore{[&] { list.EndUpdate(); }};
    list.Clear();
    TActiveLock lock(FSessionSection);
    for (TQuarrySession* session : FSessions) list.Add(session->SessionName());
}

// Reuses a session of that name or creates one without an owner, which then lives until someone
// deletes it or the component instance goes.
TQuarrySession* TQuarryComponentInstance::OpenSession(const std::string& sessionName) {
    TQuarrySession* session = FindSession(sessionName);
    if (session == nullptr) {
        session = new TQuarrySession(nullptr);
        // Covers only the naming: if SetSessionName() throws, the new session is deleted. The
        // guard ends with this block, so when the activation below fails the session remains,
        // inactive, under its name.
        rtl::TOnFailure undo{[&] { delete session; }};
        session->SetSessionName(sessionName);
    }
    session->SetActive(true);
    return session;
}

int32_t TQuarryComponentInstance::AllocateSessionNumber() {
    TActiveLock lock(FSessionSection);
    // Takes the lowest free number, counting from 0. With 0, 1 and 2 in use and 1 released, the
    // next call returns 1 and the one after it finds no gap, grows the list and returns 3.
    size_t number = 0;
    while (number < FSessionNumbers.size() && FSessionNumbers[number]) ++number;
    if (number == FSessionNumbers.size()) FSessionNumbers.push_back(false);
    FSessionNumbers[number] = true;
    return static_cast<int32_t>(number);
}

void TQuarryComponentInstance::ReleaseSessionNumber(int32_t number) {
    TActiveLock lock(FSessionSection);
    // Numbers outside the list are ignored. The list does not shrink; a released number is just
    // marked free for the next allocation.
    if (number >= 0 && size_t(number) < FSessionNumbers.size()) FSessionNumbers[size_t(number)] = false;
}

// ---------------------------------------------------------------------------
// TQuarryEngine

TQuarryEngine::TQuarryEngine(rtl::TComponent* owner) : rtl::TComponent(owner) {
    // The old count is compared, so only the component that finds 0 creates the instance; later
    // ones share it and its settings.
    if (gEngineCount++ == 0) gInstance = new TQuarryComponentInstance;
}

TQuarryEngine::~TQuarryEngine() {
    Destroying();
    if (--gEngineCount == 0) {
        TQuarryComponentInstance* instance = gInstance;
        // gInstance is cleared only after the delete, so code that runs while the sessions are
        // being destroyed can still reach the instance through DefaultComponentInstance().
        delete instance;
        gInstance = nullptr;
        gDefaultSession = nullptr;
    }
    if (gDefaultEngine == this) gDefaultEngine = nullptr;
}

// Needs no null check: this component is itself counted, so the instance lives at least as long as
// it does.
TQuarryComponentInstance& TQuarryEngine::Instance() const { return *gInstance; }

// The namespace is spelled out because inside the class the plain name means this function and not
// the engine's version constant.
std::string TQuarryEngine::EngineVersion() { return EngineVersionToStr(quarry::EngineVersion); }

void TQuarryEngine::SetEngineType(TEngineType value) {
    if (Instance().Change(&TQuarryEngineSettings::EngineType, value))
        Handle().SetIsServer(value == TEngineType::etServer);
}

void TQuarryEngine::SetEngineSignature(const std::string& value) {
    if (Instance().Change(&TQuarryEngineSettings::EngineSignature, value)) Handle().SetSignature(value);
}

void TQuarryEngine::SetFunctions(const TQuarryFunctions& value) {
    // Assigning the list to itself returns before the active check, so it is harmless while the
    // engine runs.
    if (&value == &Functions()) return;
    Instance().CheckInactive();
    Functions().Assign(value);
}

void TQuarryEngine::SetLargeFileSupport(bool value) {
    if (Instance().Change(&TQuarryEngineSettings::LargeFileSupport, value)) Handle().SetLargeFileSupport(value);
}

// Bypasses Change(), so unlike the neighbouring settings it can be switched while the engine is
// active, and nothing is pushed to the engine.
void TQuarryEngine::SetFilterRecordCounts(bool value) { Instance().FSettings.FilterRecordCounts = value; }

void TQuarryEngine::SetLockFileName(const std::string& value) {
    Instance().Change(&TQuarryEngineSettings::LockFileName, value);
}

// The value is raised to the minimum before it is compared and stored. A data buffer size of 1000
// becomes 8192; if 8192 is already set, that counts as no change and raises no error even while
// the engine is active. Property names both the setter and the settings field, so the two must be
// spelled alike.
#define QUARRY_BUFFER_SETTING(Property, Minimum, EngineSetter)                         \
    void TQuarryEngine::Set##Property(int32_t value) {                                 \
        value = std::max<int32_t>(value, Minimum);                                     \
        if (Instance().Change(&TQuarryEngineSettings::Property, value)) Handle().EngineSetter(value); \
    }
QUARRY_BUFFER_SETTING(MaxTableDataBufferSize, 8192, SetMaxDataBufferSize)
QUARRY_BUFFER_SETTING(MaxTableDataBufferCount, 16, SetMaxDataBufferCount)
QUARRY_BUFFER_SETTING(MaxTableIndexBufferSize, 32768, SetMaxIndexBufferSize)
QUARRY_BUFFER_SETTING(MaxTableIndexBufferCount, 8, SetMaxIndexBufferCount)
QUARRY_BUFFER_SETTING(MaxTableBlobBufferSize, 8192, SetMaxBlobBufferSize)
QUARRY_BUFFER_SETTING(MaxTableBlobBufferCount, 32, SetMaxBlobBufferCount)
#undef QUARRY_BUFFER_SETTING

void TQuarryEngine::ChangeExtension(std::string TQuarryEngineSettings::*field, const std::string& value) {
    // The dot is added before the comparison in Change(), so "dat" and ".dat" are the same
    // setting: with ".dat" stored, assigning "dat" changes nothing. An empty value becomes a lone
    // ".".
    std::string text = value;
    if (text.empty() || text[0] != '.') text.insert(text.begin(), '.');
    if (Instance().Change(field, text)) Instance().ApplyExtensionsToEngine();
}

#define QUARRY_EXTENSION_SETTING(Property) \
    void TQuarryEngine::Set##Property(const std::string& value) { ChangeExtension(&TQuarryEngineSettings::Property, value); }
QUARRY_EXTENSION_SETTING(TableDataExtension)
QUARRY_EXTENSION_SETTING(TableIndexExtension)
QUARRY_EXTENSION_SETTING(TableBlobExtension)
QUARRY_EXTENSION_SETTING(TableDataBackupExtension)
QUARRY_EXTENSION_SETTING(TableIndexBackupExtension)
QUARRY_EXTENSION_SETTING(TableBlobBackupExtension)
QUARRY_EXTENSION_SETTING(TableDataUpgradeExtension)
QUARRY_EXTENSION_SETTING(TableIndexUpgradeExtension)
QUARRY_EXTENSION_SETTING(TableBlobUpgradeExtension)
QUARRY_EXTENSION_SETTING(TableDataTempExtension)
QUARRY_EXTENSION_SETTING(TableIndexTempExtension)
QUARRY_EXTENSION_SETTING(TableBlobTempExtension)
#undef QUARRY_EXTENSION_SETTING

void TQuarryEngine::SetCreateTempTablesInDatabase(bool value) {
    if (Instance().Change(&TQuarryEngineSettings::CreateTempTablesInDatabase, value))
        Handle().SetTempTablesInDataDirectory(value);
}

void TQuarryEngine::SetTableFilterIndexThreshhold(uint8_t value) {
    // Values above 100 are dropped without an error: 100 is stored, 101 leaves the old setting.
    // The engine is then given the stored value, not the argument, so an out-of-range value never
    // reaches it.
    if (value <= 100) Instance().Change(&TQuarryEngineSettings::TableFilterIndexThreshhold, value);
    Handle().SetFilterIndexThreshhold(Instance().Settings().TableFilterIndexThreshhold);
}

// Unlike the buffer settings these have no lower limit, so 0 is stored and passed on as given.
#define QUARRY_LOCK_SETTING(Property, EngineSetter)                                     \
    void TQuarryEngine::Set##Property(uint16_t value) {                                 \
        if (Instance().Change(&TQuarryEngineSettings::Property, value)) Handle().EngineSetter(value); \
    }
QUARRY_LOCK_SETTING(TableReadLockWaitTime, SetReadLockWaitTime)
QUARRY_LOCK_SETTING(TableReadLockRetryCount, SetReadLockRetries)
QUARRY_LOCK_SETTING(TableWriteLockWaitTime, SetWriteLockWaitTime)
QUARRY_LOCK_SETTING(TableWriteLockRetryCount, SetWriteLockRetries)
QUARRY_LOCK_SETTING(TableTransLockWaitTime, SetTransLockWaitTime)
QUARRY_LOCK_SETTING(TableTransLockRetryCount, SetTransLockRetries)
#undef QUARRY_LOCK_SETTING

void TQuarryEngine::SetTableMaxReadLockCount(uint16_t value) {
    // Zero is ignored without an error, and since this comes before Change() that holds while the
    // engine is active too.
    if (value == 0) return;
    if (Instance().Change(&TQuarryEngineSettings::TableMaxReadLockCount, value)) Handle().SetMaxReadLockCount(value);
}

// These are only stored; SetActive(true) copies them into TEngineInitParams, so a new value counts
// from the next start.
#define QUARRY_ACTIVATION_SETTING(Property, Type) \
    void TQuarryEngine::Set##Property(Type value) { Instance().Change(&TQuarryEngineSettings::Property, value); }
QUARRY_ACTIVATION_SETTING(ServerName, const std::string&)
QUARRY_ACTIVATION_SETTING(ServerDescription, const std::string&)
QUARRY_ACTIVATION_SETTING(ServerMainAddress, const std::string&)
QUARRY_ACTIVATION_SETTING(ServerMainPort, int32_t)
QUARRY_ACTIVATION_SETTING(ServerMainThreadCacheSize, int32_t)
QUARRY_ACTIVATION_SETTING(ServerAdminAddress, const std::string&)
QUARRY_ACTIVATION_SETTING(ServerAdminPort, int32_t)
QUARRY_ACTIVATION_SETTING(ServerAdminThreadCacheSize, int32_t)
QUARRY_ACTIVATION_SETTING(ServerEncryptedOnly, bool)
QUARRY_ACTIVATION_SETTING(ServerEncryptionPassword, const std::string&)
QUARRY_ACTIVATION_SETTING(ServerConfigFileName, const std::string&)
QUARRY_ACTIVATION_SETTING(ServerConfigPassword, const std::string&)
#undef QUARRY_ACTIVATION_SETTING

bool TQuarryEngine::IsValidLocale(int32_t localeID) const { return Handle().IsValidLocale(localeID); }
bool TQuarryEngine::IsValidLocaleConstant(const std::string& localeConstant) const {
    // The engine's locale functions work with ANSI text while the component's strings are UTF-8,
    // so names are converted on the way in and on the way out.
    return Handle().IsValidLocaleConstant(os::Utf8ToAnsi(localeConstant));
}
int32_t TQuarryEngine::ConvertLocaleConstantToID(const std::string& localeConstant) const {
    return Handle().ConvertLocaleConstantToID(os::Utf8ToAnsi(localeConstant));
}
std::string TQuarryEngine::ConvertIDToLocaleConstant(int32_t localeID) const {
    return os::AnsiToUtf8(Handle().ConvertIDToLocaleConstant(localeID));
}
void TQuarryEngine::GetLocaleNames(rtl::TStrings& list) const {
    std::vector<TLocaleName> names;
    // The names are fetched before the list is touched, so if the engine fails here the caller's
    // list keeps its contents.
    Handle().GetLocaleNames(names);
    list.BeginUpdate();
    list.Clear();
    for (const TLocaleName& name : names) list.Add(os::AnsiToUtf8(name.Name));
    list.EndUpdate();
}

// ---------------------------------------------------------------------------
// The unit's start and end.

namespace {
void EnsureDefaults() {
    if (gDefaultEngine != nullptr) return;
    // The file system outlives the components it serves at exit.
    (void)os::FileSystem();
    // The engine comes first because its constructor creates the component instance that sessions
    // belong to. As gDefaultEngine is already set when the session is built, a nested call to
    // EnsureDefaults() returns at once instead of starting over.
    gDefaultEngine = new TQuarryEngine(nullptr);
    gDefaultSession = new TQuarrySession(nullptr);
    gDefaultSession->SetSessionName("Default");
    if (!gFinalizerRegistered) {
        gFinalizerRegistered = true;
        // Exit handlers run in reverse order, interleaved with the destruction of statics: what
        // was set up before this registration is destroyed after the handler has run. That is why
        // the FileSystem() call stands above.
        std::atexit(&FinalizeQuarryComponents);
    }
}
}  // namespace

TQuarryEngine* DefaultEngine() {
    EnsureDefaults();
    return gDefaultEngine;
}

TQuarrySession* DefaultSession() {
    EnsureDefaults();
    return gDefaultSession;
}

// Returns null when there is no default session, for callers that must not bring the defaults into
// being just by asking.
TQuarrySession* DefaultSessionIfAny() { return gDefaultSession; }

// Deleting the default engine takes the component instance and the sessions with it only if no
// other TQuarryEngine is alive; otherwise they stay until the last one goes. A second call finds
// null and does nothing.
void FinalizeQuarryComponents() {
    TQuarryEngine* engine = gDefaultEngine;
    gDefaultEngine = nullptr;
    delete engine;
}

}  // namespace quarry

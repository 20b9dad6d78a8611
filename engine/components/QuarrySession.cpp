/*
 * Starts and stops engine sessions for a component and keeps the list of databases opened through
 * it. A non-null FHandle is what makes a session active: SetActive leads to StartSession, which
 * obtains the handle and copies the stored settings into it, or to StopSession, which closes the
 * databases before letting the handle go. AttachHandle is the second way in: it borrows a running
 * engine session and reads the settings from it instead. OpenDatabase and CloseDatabase count
 * references, and each successful open needs its own close. Automatic names tie a session to its
 * owner, whose databases and data sets are given the session's name.
 */
#include "engine/components/QuarrySession.h"

#include <algorithm>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/ComponentObjects.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/routines/PathRoutines.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/OSLocale.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {
[[noreturn]] void Fail(const std::string& message) { throw rtl::EDatabaseError(message); }

TQuarryComponentInstance& Instance() {
    // Called for its effect: it makes sure the default instance exists before the pointer below is
    // dereferenced.
    DefaultEngine();
    return *DefaultComponentInstance();
}

// Leaving out one session lets the constructor search its owner without counting the object being
// built. A null owner has no auto-session.
TQuarrySession* AutoSessionOfExcept(rtl::TComponent* owner, const TQuarrySession* except) {
    if (owner == nullptr) return nullptr;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* session = dynamic_cast<TQuarrySession*>(owner->Components(i));
        if (session != nullptr && session != except && session->AutoSessionName()) return session;
    }
    return nullptr;
}
}  // namespace

TQuarrySession::TQuarrySession(rtl::TComponent* owner) : rtl::TComponent(owner) {
    if (AutoSessionOfExcept(owner, this) != nullptr) {
        // Leave the owner before the base destructor runs, as if never made.
        Destroying();
        Fail("This auto-session already exists");
    }
    TQuarryComponentInstance& instance = Instance();
    // Must be read before AddSession, which would count this session too; only the session
    // registered while there are no others becomes the default.
    FDefault = instance.SessionCount() == 0;
    instance.AddSession(this);
    FPrivateDir = os::GetTempDirectory();
    FRemoteEncryptionPassword = DefaultEnginePassword();
}

TQuarrySession::~TQuarrySession() {
    Destroying();
    try {
        // Stopping runs event handlers and engine calls that may throw, and an exception leaving a
        // destructor would end the program.
        SetActive(false);
    } catch (...) {
        // A stop that fails while the component goes has no one to report to.
    }
    // Temporary databases are owned; the others only leave the list.
    while (!FDatabases.empty()) {
        // The last entry is read afresh on each pass, so every pass must shorten the list.
        // RemoveDatabase does that here; a deleted database has to take itself off.
        TQuarryDatabase* database = FDatabases.back();
        if (database->Temporary() && database->Owner() == this) {
            delete database;
        } else {
            RemoveDatabase(database);
        }
    }
    // The instance may be going itself: never make a new one here.
    if (TQuarryComponentInstance* instance = DefaultComponentInstance()) {
        if (FAutoSessionName) instance->ReleaseSessionNumber(FSessionNumber);
        instance->RemoveSession(this);
    }
}

TQuarrySession* TQuarrySession::AutoSessionOf(rtl::TComponent* owner) { return AutoSessionOfExcept(owner, nullptr); }

TDataSession& TQuarrySession::Handle() {
    // Either the session is active after this or an exception has left the method, so the handle
    // below is not null.
    SetActive(true);
    return *FHandle;
}

std::string TQuarrySession::EngineVersion() { return TQuarryEngine::EngineVersion(); }

void TQuarrySession::CheckActive() const {
    if (FHandle == nullptr) Fail("Cannot perform this operation on an inactive session");
}

void TQuarrySession::CheckInactive() const {
    if (FHandle != nullptr) Fail("Cannot perform this operation on an active session");
}

// Equality is tested before activity, so assigning the current value is harmless at any time. On
// an active session with port 12005, setting 12005 returns quietly and setting 12006 raises.
template <typename T>
void TQuarrySession::Lock(T& field, const T& value) {
    if (field == value) return;
    CheckInactive();
    field = value;
}

void TQuarrySession::SetActive(bool value) {
    // Repeated calls do nothing, so OnStartup and OnShutdown are not raised again for a state
    // already reached.
    if (value == Active()) return;
    if (value) {
        StartSession();
    } else {
        StopSession();
    }
}

void TQuarrySession::StartSession() {
    TQuarryComponentInstance& instance = Instance();
    // Checked before the undo guard exists, so this refusal changes nothing and raises no
    // OnShutdown.
    if (FSessionType == TSessionType::stRemote && instance.EngineType() == TEngineType::etServer)
        Fail("Cannot activate a remote session with the server engine");
    DefaultEngine()->SetActive(true);
    // From here on any exception runs StopSession, which accepts a handle that is still null.
    // OnShutdown is therefore raised after a failed start as well.
    rtl::TOnFailure undo{[&] { StopSession(); }};
    // Runs while FHandle is still null, so the handler can still change locked settings and supply
    // the session name that the next line demands.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) Fail("Session name is missing");
    // The default session is started before any other one; the comparison keeps it from starting
    // itself again.
    if (this != DefaultSession()) DefaultSession()->SetActive(true);
    FHandle = instance.Handle().StartDataSession();
    // The engine session's name carries the number as well. An automatic name "Session1_1" with
    // number 0 gives "Session1_1_0"; a session without an automatic name has number -1, so "Main"
    // gives "Main_-1".
    FHandle->SetName(os::Utf8ToAnsi(FSessionName) + "_" + std::to_string(FSessionNumber));
    FHandle->SetPrivateDirectory(FPrivateDir);
    FHandle->SetStrictChangeDetection(FStrictChangeDetection);
    FHandle->SetForceBufferFlush(FForceBufferFlush);
    FHandle->SetLockRetries(FLockRetryCount);
    FHandle->SetLockWait(FLockWaitTime);
    FHandle->SetLockProtocol(FLockProtocol);
    FHandle->SetProgress(FProgressSteps);
    FHandle->SetPasswordCallback(this, &PasswordCallback);
    // Connecting comes after the settings and the password callback are in place. A failure here
    // still reaches the undo guard, which closes the new engine session.
    if (FSessionType == TSessionType::stRemote) StartRemoteSession();
    // Last on purpose: only a session that has started completely is cached as the component of
    // its engine session.
    CacheOwnSession(*FHandle, *this);
}

void TQuarrySession::StopSession() {
    // Walks from the end because deleting or closing a database can shorten the list; the test
    // below skips an index that has fallen off the end.
    for (size_t i = FDatabases.size(); i-- > 0;) {
        if (i >= FDatabases.size()) continue;
        TQuarryDatabase* database = FDatabases[i];
        // A database working on an acquired handle is left alone, since that handle is not this
        // session's to close.
        if (database->AcquiredHandle()) continue;
        if (database->Temporary() && database->Owner() == this) {
            delete database;
        } else {
            database->Close();
        }
    }
    if (FHandle != nullptr) {
        TDataSession* handle = FHandle;
        if (FAcquiredHandle) {
            // The engine owns the session and this component stays its cached one.
            FAcquiredHandle = false;
        } else {
            // Cleared before closing so that the engine session keeps no pointer to this
            // component.
            handle->SetPasswordCallback(nullptr, nullptr);
            // A remote session's bridges stay until the engine session is
            // closed, so its logout still reaches the component's events.
            ForgetOwnSession(*handle, *this);
            if (TQuarryComponentInstance* instance = DefaultComponentInstance())
                instance->Handle().CloseDataSession(handle);
        }
    }
    // Reset only after the close, so Active still answers true while the engine session is
    // closing. OnShutdown, raised next, sees an inactive session.
    FHandle = nullptr;
    if (OnShutdown) OnShutdown(this);
}

// The reverse of StartSession: the fields take their values from the engine session. The name is
// stored directly, without the checks of SetSessionName, and no OnStartup is raised. The acquired
// flag makes StopSession leave the engine session open.
void TQuarrySession::AttachHandle(TDataSession& session) {
    FHandle = &session;
    FAcquiredHandle = true;
    FSessionName = os::AnsiToUtf8(session.Name());
    FPrivateDir = session.PrivateDirectory();
    FStrictChangeDetection = session.StrictChangeDetection();
    FForceBufferFlush = session.ForceBufferFlush();
    FLockRetryCount = session.LockRetries();
    FLockWaitTime = session.LockWait();
    FLockProtocol = session.LockProtocol();
    FProgressSteps = session.Progress();
    session.SetPasswordCallback(this, &PasswordCallback);
}

// Makes no call on the engine session, which is on its way out, and neither closes databases nor
// raises OnShutdown.
void TQuarrySession::DetachHandle() {
    FHandle = nullptr;
    FAcquiredHandle = false;
}

void TQuarrySession::SetSessionName(const std::string& value) {
    if (value == FSessionName) return;
    // While the name is automatic only UpdateAutoSessionName may change it, and it raises the flag
    // tested here to get through.
    if (FAutoSessionName && !FUpdatingAutoSessionName) Fail("Cannot perform this operation on the active auto-session");
    CheckInactive();
    // An empty name is accepted and not checked for duplicates; StartSession is what refuses to
    // run without one. Finding this same session under the new name is no conflict.
    if (!value.empty()) {
        TQuarrySession* other = Instance().FindSession(value);
        if (other != nullptr && other != this) Fail("Session name '" + value + "' already exists");
    }
    FSessionName = value;
}

void TQuarrySession::SetAutoSessionName(bool value) {
    if (value == FAutoSessionName) return;
    if (value) {
        CheckInactive();
        // Any other session of the same owner blocks the switch, active or not, because the
        // owner's databases and data sets can follow only one automatic name.
        if (Owner() != nullptr)
            for (int i = 0; i < Owner()->ComponentCount(); ++i) {
                auto* other = dynamic_cast<TQuarrySession*>(Owner()->Components(i));
                if (other != nullptr && other != this) Fail("The active auto-session can be the only active session");
            }
        // The number comes first because the generated name is built from it.
        FSessionNumber = Instance().AllocateSessionNumber();
        FAutoSessionName = true;
        UpdateAutoSessionName();
    } else {
        // The last generated name stays in place, but from now on SetSessionName accepts changes.
        // The number goes back to the instance, and -1 marks the session as having none.
        FAutoSessionName = false;
        Instance().ReleaseSessionNumber(FSessionNumber);
        FSessionNumber = -1;
    }
}

void TQuarrySession::SetName(const std::string& name) {
    rtl::TComponent::SetName(name);
    // The automatic name starts with the component's name, so a rename has to be carried on to the
    // session name and to the owner's components.
    if (FAutoSessionName) UpdateAutoSessionName();
}

void TQuarrySession::UpdateAutoSessionName() {
    FUpdatingAutoSessionName = true;
    {
        rtl::TFinally restore{[&] { FUpdatingAutoSessionName = false; }};
        // The number is shown counting from one: component "Session1" with number 0 becomes
        // "Session1_1". The guard lowers the flag even when SetSessionName throws.
        SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
    }
    if (Owner() == nullptr) return;
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        rtl::TComponent* component = Owner()->Components(i);
        if (auto* database = dynamic_cast<TQuarryDatabase*>(component)) {
            // Setting the name only where it differs spares components that already follow this
            // session a needless change.
            if (os::CompareNames(database->SessionName(), FSessionName) != 0) database->SetSessionName(FSessionName);
        } else if (auto* dataSet = dynamic_cast<IQuarryDatabaseClient*>(component)) {
            if (os::CompareNames(dataSet->SessionName(), FSessionName) != 0) dataSet->SetSessionName(FSessionName);
        }
    }
}

void TQuarrySession::Notification(rtl::TComponent* component, rtl::TOperation operation) {
    rtl::TComponent::Notification(component, operation);
    // Covers components added to the owner after the name was made, which UpdateAutoSessionName
    // could not reach. Removals and components of other owners are ignored.
    if (operation != rtl::TOperation::opInsert || !FAutoSessionName || component->Owner() != Owner()) return;
    if (auto* database = dynamic_cast<TQuarryDatabase*>(component)) {
        database->SetSessionName(FSessionName);
    } else if (auto* dataSet = dynamic_cast<IQuarryDatabaseClient*>(component)) {
        dataSet->SetSessionName(FSessionName);
    }
}

// Live settings.
void TQuarrySession::SetForceBufferFlush(bool value) {
    // The field is written even when inactive, since StartSession copies it into the next engine
    // session. The other live setters follow the same pattern.
    FForceBufferFlush = value;
    if (FHandle) FHandle->SetForceBufferFlush(value);
}
void TQuarrySession::SetStrictChangeDetection(bool value) {
    FStrictChangeDetection = value;
    if (FHandle) FHandle->SetStrictChangeDetection(value);
}
void TQuarrySession::SetLockRetryCount(uint8_t value) {
    FLockRetryCount = value;
    if (FHandle) FHandle->SetLockRetries(value);
}
void TQuarrySession::SetLockWaitTime(uint16_t value) {
    FLockWaitTime = value;
    if (FHandle) FHandle->SetLockWait(value);
}
void TQuarrySession::SetLockProtocol(TLockProtocol value) {
    FLockProtocol = value;
    if (FHandle) FHandle->SetLockProtocol(value);
}
void TQuarrySession::SetPrivateDir(const std::string& value) {
    FPrivateDir = value;
    if (FHandle) FHandle->SetPrivateDirectory(value);
}
void TQuarrySession::SetProgressSteps(uint16_t value) {
    // Ignored rather than clamped: 150 leaves the default 20 as it is, whereas the remote timeout
    // and ping interval are raised to their minimum.
    if (value > 100) return;
    FProgressSteps = value;
    if (FHandle) FHandle->SetProgress(value);
}

// Remote settings: kept for the remote client.
void TQuarrySession::SetSessionType(TSessionType value) { Lock(FSessionType, value); }
void TQuarrySession::SetRemoteEncryption(bool value) { Lock(FRemoteEncryption, value); }
void TQuarrySession::SetRemoteEncryptionPassword(const std::string& value) { Lock(FRemoteEncryptionPassword, value); }
void TQuarrySession::SetRemoteCompression(uint8_t value) { FRemoteCompression = value; }
void TQuarrySession::SetRemoteHost(const std::string& value) { Lock(FRemoteHost, value); }
void TQuarrySession::SetRemoteAddress(const std::string& value) { Lock(FRemoteAddress, value); }
void TQuarrySession::SetRemotePort(int32_t value) { Lock(FRemotePort, value); }
void TQuarrySession::SetRemoteService(const std::string& value) { Lock(FRemoteService, value); }
void TQuarrySession::SetRemoteTrace(bool value) { FRemoteTrace = value; }
void TQuarrySession::SetRemoteUser(const std::string& value) { Lock(FRemoteUser, value); }
void TQuarrySession::SetRemotePassword(const std::string& value) { Lock(FRemotePassword, value); }
// The template argument is spelled out because the literal is an int and std::max needs both
// values of one type.
void TQuarrySession::SetRemoteTimeout(uint16_t value) { FRemoteTimeout = std::max<uint16_t>(value, 60); }
void TQuarrySession::SetRemotePing(bool value) { FRemotePing = value; }
void TQuarrySession::SetRemotePingInterval(uint16_t value) { FRemotePingInterval = std::max<uint16_t>(value, 30); }

// Passwords.
void TQuarrySession::AddPassword(const std::string& password) {
    // The component keeps no copy of table passwords and StartSession adds none back, so they have
    // to be registered again after each start.
    CheckActive();
    FHandle->AddPassword(os::Utf8ToAnsi(password));
}
void TQuarrySession::RemovePassword(const std::string& password) {
    CheckActive();
    FHandle->DeletePassword(os::Utf8ToAnsi(password));
}
void TQuarrySession::RemoveAllPasswords() {
    CheckActive();
    FHandle->DeleteAllPasswords();
}

bool TQuarrySession::GetPassword() {
    if (OnPassword) {
        // The answer starts as no, so a handler that merely returns ends the engine's attempts.
        bool continueOn = false;
        OnPassword(this, continueOn);
        return continueOn;
    }
    // No password dialog in the engine's build: without a handler the answer is no.
    return false;
}

bool TQuarrySession::PasswordCallback(void* clientData) { return static_cast<TQuarrySession*>(clientData)->GetPassword(); }

// Databases.
TQuarryDatabase* TQuarrySession::GetDatabase(int index) const {
    // The negative test comes first because the cast would turn -1 into a huge unsigned number.
    if (index < 0 || size_t(index) >= FDatabases.size()) throw rtl::EListError::IndexOutOfBounds(index);
    return FDatabases[size_t(index)];
}

void TQuarrySession::AddDatabase(TQuarryDatabase* database) {
    // Adding a database twice keeps one entry; removing one that is not listed does nothing.
    if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end()) FDatabases.push_back(database);
}

void TQuarrySession::RemoveDatabase(TQuarryDatabase* database) {
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
}

TQuarryDatabase* TQuarrySession::FindDatabase(const std::string& databaseName) const {
    const std::string name = SlashesToBackslashes(databaseName);
    for (TQuarryDatabase* database : FDatabases) {
        // Skips unnamed databases that are not temporary, so that looking up an empty name does
        // not pick an unfinished component.
        if (database->DatabaseName().empty() && !database->Temporary()) continue;
        if (os::CompareNames(database->DatabaseName(), name) == 0) return database;
    }
    return nullptr;
}

// Unlike FindDatabase, this also considers permanent databases without a name, so an empty name
// can reach one. Slashes are turned round first, so "data/sales" is looked up as "data\sales".
TQuarryDatabase* TQuarrySession::FindDatabaseForOpen(const std::string& databaseName) const {
    const std::string name = SlashesToBackslashes(databaseName);
    for (TQuarryDatabase* database : FDatabases)
        if (os::CompareNames(database->DatabaseName(), name) == 0) return database;
    return FindDatabase(databaseName);
}

TQuarryDatabase* TQuarrySession::OpenDatabase(const std::string& databaseName) {
    SetActive(true);
    TQuarryDatabase* database = FindDatabaseForOpen(databaseName);
    bool created = false;
    if (database == nullptr) {
        database = new TQuarryDatabase(this);
        created = true;
        // Guards the setup only and ends with this block; the guard around Open takes over from
        // there, so the new database is deleted once at most.
        rtl::TOnFailure undo{[&] { delete database; }};
        database->SetTemporary(true);
        database->SetDatabaseName(databaseName);
        // On a remote session the name stands for a database of the server. Locally a path that is
        // not a memory database name also becomes the directory; any other name is left without
        // one.
        if (FSessionType == TSessionType::stRemote)
            database->SetRemoteDatabase(databaseName);
        else if (IsPathName(SlashesToBackslashes(databaseName)) && !IsMemoryDatabaseName(databaseName))
            database->SetDirectory(databaseName);
        database->SetKeepConnection(FKeepConnections);
    }
    {
        // A failed open deletes only a database made by this call; one found in the list stays
        // with its owner.
        rtl::TOnFailure undo{[&] { if (created) delete database; }};
        database->Open();
    }
    // Counted only after a successful open, so a failure leaves nothing for the caller to release.
    database->AddRef();
    return database;
}

void TQuarrySession::CloseDatabase(TQuarryDatabase* database) {
    if (database == nullptr) return;
    if (database->RefCount() > 0) database->Release();
    // Two opens give a count of 2; the first close leaves 1 and the database stays open, the
    // second reaches 0. Even then it stays open when KeepConnection is set, until DropConnections
    // or a stop ends it.
    if (database->RefCount() == 0 && !database->KeepConnection()) {
        // A temporary database that is already being destroyed must not be deleted a second time,
        // so it is just closed.
        if (database->Temporary() && !database->IsDestroying()) {
            delete database;
        } else {
            database->Close();
        }
    }
}

void TQuarrySession::DropConnections() {
    for (size_t i = FDatabases.size(); i-- > 0;) {
        if (i >= FDatabases.size()) continue;
        TQuarryDatabase* database = FDatabases[i];
        // Only temporary databases that no one holds are deleted, and KeepConnection does not
        // protect them. The bounds test above allows for the list shrinking meanwhile.
        if (database->Temporary() && database->RefCount() == 0) delete database;
    }
}

void TQuarrySession::GetDatabaseNames(rtl::TStrings& list) const {
    // Names are gathered in a sorted list of their own, so the result is in order even if the
    // caller's list does not sort.
    rtl::TStringList names;
    names.SetSorted(true);
    for (TQuarryDatabase* database : FDatabases)
        if (!database->Temporary()) names.Add(database->DatabaseName());
    list.BeginUpdate();
    list.Clear();
    list.AddStrings(names);
    list.EndUpdate();
}

void TQuarrySession::GetTableNames(const std::string& databaseName, rtl::TStrings& list) {
    list.BeginUpdate();
    // Ends the update even when opening or listing fails; the caller's list has then already been
    // cleared.
    rtl::TFinally restore{[&] { list.EndUpdate(); }};
    list.Clear();
    TQuarryDatabase* database = OpenDatabase(databaseName);
    {
        // Gives back the reference taken by OpenDatabase, also when listing throws. It runs before
        // the outer guard, so a temporary database may be gone before the list's update ends.
        rtl::TFinally restore{[&] { CloseDatabase(database); }};
        std::vector<std::string> names;
        database->Handle()->ListTableNames(names);
        for (const std::string& name : names) list.Add(os::AnsiToUtf8(name));
    }
}

}  // namespace quarry

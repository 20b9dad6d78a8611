/*
 * Keeps the open databases of one session as use-counted objects in a handle list, along with its
 * passwords and the callbacks of its host. Opening, closing and the password operations branch on
 * FIsRemote: a local session works on its own lists, while a remote one packs a request, sends it
 * through FRemote and checks for the server's exception. Passwords move between FPasswordList,
 * which lookups search, and FPasswordStack, which holds those set aside. Each successful open adds
 * one use and needs one close; the last close flushes, unlists and frees the database.
 */
#include "engine/core/engine/DataSession.h"

#include <algorithm>
#include <cctype>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataPassword.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/ThreadTimer.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RemoteMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "platform/os/OSLocale.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// Strips spaces only, not tabs or line ends. For "  ab " first is 2 and the last non-space is at
// 3, so 3 - 2 + 1 = 2 characters remain. Text of nothing but spaces gives an empty string.
std::string TrimText(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// matter since tolower is undefined for negative char values.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename F>
void ReplaceClientData(TSessionCallback<F>& callback, void* newClientData) {
    // A callback that is not set stays untouched.
    if (callback) callback.ClientData = newClientData;
}

}  // namespace

TDataSession::TDataSession(TDataEngine& engine)
    : FEngine(engine), FPrivateDirectory(AddTrailingBackslash(os::GetTempDirectory())),
      FPingTimer(std::make_unique<TThreadTimer>()), FRemote(std::make_unique<TRemoteConnection>(*this)) {}

// The order matters: databases are reset while the connection still exists, then the connection
// and the timer go, and only then are the database objects freed.
TDataSession::~TDataSession() {
    int32_t handle = 0;
    THandleObject* object = nullptr;
    while (FDataDirectories.NextObject(handle, object)) {
        try {
            static_cast<TDataDirectory*>(object)->Reset();
        } catch (...) {
            // a session that ends frees its databases whatever their reset says
        }
    }
    FCallbackSessionObject.reset();
    // The connection goes first (it stops pinging and disconnects); a remote
    // session's passwords live on the server.
    FRemote.reset();
    // Does locally what DeleteAllPasswords does. That method can't be called here, as for a remote
    // session it would use the connection that was just freed.
    while (!FPasswordList.empty()) {
        FPasswordStack.push_back(std::move(FPasswordList.back()));
        FPasswordList.pop_back();
    }
    // The ping timer goes while the session holds none of its locks.
    FPingTimer.reset();
    FDataDirectories.FreeObjects();
    FPasswordStack.clear();
    FPasswordList.clear();
}

// A server's session answers false for as long as it is marked as inside the engine.
bool TDataSession::IsServer() const { return FEngine.IsServer() && !FInsideEngine; }

// Entering saves the password hook and leaving puts it back, so a hook set in between is dropped.
// The early return protects the saved copy: a second true would overwrite it, and a second false
// would restore an empty hook. Calls do not nest, so the first false ends the state.
void TDataSession::SetInsideEngine(bool value) {
    if (value == FInsideEngine) return;
    FInsideEngine = value;
    if (value) {
        FSavedPasswordHook = FPasswordHook;
    } else {
        FPasswordHook = FSavedPasswordHook;
        FSavedPasswordHook = {};
    }
}

// An empty setting means the current directory, looked up at each call, so the result follows a
// later change of that directory.
std::string TDataSession::PrivateDirectory() const {
    if (FPrivateDirectory.empty()) return AddTrailingBackslash(TrimText(os::GetCurrentDirectoryName()));
    return FPrivateDirectory;
}

void TDataSession::SetPrivateDirectory(const std::string& value) {
    const std::string trimmed = TrimText(value);
    if (trimmed.empty()) {
        FPrivateDirectory.clear();
        return;
    }
    const std::string folder = AddTrailingBackslash(trimmed);
    if (folder != FPrivateDirectory) FPrivateDirectory = folder;
}

// ---- passwords ----

void TDataSession::SetIsRemote(bool value) {
    // While connected the call is ignored without an error, so the mode can't change under a live
    // connection.
    if (!FRemote->Connected()) FIsRemote = value;
}

// Nothing is sent before login or for a local session.
void TDataSession::SettingsChanged() {
    if (FIsRemote && FRemote->LoggedIn()) FRemote->SetSessionParams();
}

// Runs one complete exchange; value is null for a request without a text. An error reported by the
// server surfaces in CheckForException, so the password methods pass it on to their caller.
void TDataSession::SendPasswordRequest(uint16_t code, const std::string* value) {
    TRemoteConnection& remote = *FRemote;
    TRemoteRequest request(remote);
    remote.CheckForConnection(true);
    remote.SetRequestCode(code);
    remote.BeginPack();
    if (value) remote.PackString(*value);
    remote.EndPack();
    remote.SendReceive();
    remote.CheckForException();
}

void TDataSession::AddPassword(const std::string& value) {
    if (FIsRemote) return SendPasswordRequest(REQUEST_ADDPASSWORD, &value);
    if (value.empty() || CheckForPassword(value)) return;
    // A password set aside earlier is taken back instead of being built again. It is the same
    // object, so a pointer obtained before its deletion still points to it.
    auto kept = std::find_if(FPasswordStack.begin(), FPasswordStack.end(),
                             [&](const auto& p) { return p->ComparePassword(value); });
    if (kept != FPasswordStack.end()) {
        FPasswordList.push_back(std::move(*kept));
        // The move left a null pointer in this slot; it must go, because the next search calls
        // ComparePassword on each entry.
        FPasswordStack.erase(kept);
        return;
    }
    auto password = std::make_unique<TDataPassword>(FEngine);
    password->Initialize(value);  // a failure leaves the list as it was
    FPasswordList.push_back(std::move(password));
}

// Moves the password to FPasswordStack instead of destroying it, so pointers to it stay valid
// until the session ends. An unknown value is no error.
void TDataSession::DeletePassword(const std::string& value) {
    if (FIsRemote) return SendPasswordRequest(REQUEST_DELPASSWORD, &value);
    auto it = std::find_if(FPasswordList.begin(), FPasswordList.end(),
                           [&](const auto& p) { return p->ComparePassword(value); });
    if (it == FPasswordList.end()) return;
    FPasswordStack.push_back(std::move(*it));
    FPasswordList.erase(it);
}

void TDataSession::DeleteAllPasswords() {
    if (FIsRemote) return SendPasswordRequest(REQUEST_DELALLPASSWORDS, nullptr);
    // Taking from the back reverses the order: a list of A, B is appended to the stack as B, A.
    while (!FPasswordList.empty()) {
        FPasswordStack.push_back(std::move(FPasswordList.back()));
        FPasswordList.pop_back();
    }
}

// The session keeps ownership of the result. Only passwords in the local list are found, not those
// set aside or sent to a server.
TDataPassword* TDataSession::GetDataPassword(const std::string& value) const {
    for (const auto& p : FPasswordList)
        if (p->ComparePassword(value)) return p.get();
    return nullptr;
}

TDataPassword* TDataSession::CheckForDigest(const TMD5Digest& value) const {
    for (const auto& p : FPasswordList)
        if (p->CompareDigest(value)) return p.get();
    return nullptr;
}

// Without a hook the answer is false, as if nobody supplied a password.
bool TDataSession::AskForPassword() {
    return FPasswordHook ? FPasswordHook.Callback(FPasswordHook.ClientData) : false;
}

// ---- databases ----

int32_t TDataSession::CountDirectories() const {
    int32_t count = 0, handle = 0;
    THandleObject* object = nullptr;
    while (FDataDirectories.NextObject(handle, object)) ++count;
    return count;
}

TDataDirectory& TDataSession::OpenDataDirectory(const std::string& dataDirectoryName,
                                                const std::string& dataDirectoryPath, bool keepSharedTablesOpen,
                                                bool noRemoteCall, bool compareNames) {
    // A remote session drops the path and compareNames: the server is given the name alone.
    if (FIsRemote) return OpenRemoteDataDirectory(dataDirectoryName, keepSharedTablesOpen, noRemoteCall);
    const std::string givenPath = TrimText(dataDirectoryPath);
    std::string path;
    // A disk database without a path uses the current directory, while an in-memory one keeps an
    // empty path.
    if (!IsMemoryDatabaseName(dataDirectoryName))
        path = AddTrailingBackslash(givenPath.empty() ? TrimText(os::GetCurrentDirectoryName()) : givenPath);
    else if (!givenPath.empty())
        path = AddTrailingBackslash(givenPath);
    int32_t handle = 0;
    THandleObject* object = nullptr;
    // An open database with the same path is shared. Unless compareNames is set, its name is not
    // compared, so two names for one folder yield one object. The first open's
    // keepSharedTablesOpen stays in force.
    while (FDataDirectories.NextObject(handle, object)) {
        auto* directory = static_cast<TDataDirectory*>(object);
        if (os::CompareNames(TrimText(directory->Directory()), path) != 0) continue;
        if (compareNames && os::CompareNames(TrimText(directory->Name()), TrimText(dataDirectoryName)) != 0)
            continue;
        directory->IncUseCount();
        return *directory;
    }
    // A session whose databases its host names (a server's session) opens only
    // the folders the host gives for their names, its private folder and its
    // in-memory database: a path taken from a client's text never reaches
    // another place on the host's disks.
    if (FGetPath && !IsMemoryDatabaseName(dataDirectoryName) && os::CompareNames(path, PrivateDirectory()) != 0) {
        bool known = false;
        // Both the name and the folder must agree: if the host maps a name to one folder and the
        // caller passes another, known stays false. An exception from the callback counts as an
        // unknown name.
        try {
            std::string hostPath;
            const std::string name = TrimText(dataDirectoryName);
            known = !name.empty() && DoGetPath(name, hostPath) &&
                    os::CompareNames(AddTrailingBackslash(TrimText(hostPath)), path) == 0;
        } catch (...) {
            // a name the host does not know
        }
        if (!known) {
            TErrorContext context;
            // The error carries the path as the caller gave it, trimmed but not completed.
            context.TableName = givenPath;
            FEngine.RaiseError(QUARRY_OSEACCES, context);
        }
    }
    auto directory = std::make_unique<TDataDirectory>(*this, dataDirectoryName, path);
    TDataDirectory* opened = directory.get();
    FDataDirectories.AddObject(opened);  // throws when 512 are open, before taking it
    // Released only once the list has taken the object; if AddObject throws, the unique_ptr still
    // frees it.
    directory.release();
    opened->IncUseCount();
    opened->SetKeepTablesOpen(keepSharedTablesOpen);
    return *opened;
}

TDataDirectory& TDataSession::OpenRemoteDataDirectory(const std::string& dataDirectoryName, bool keepSharedTablesOpen,
                                                      bool noRemoteCall) {
    TRemoteConnection& remote = *FRemote;
    TRemoteRequest request(remote);
    if (!noRemoteCall) {
        remote.CheckForConnection(true);
        remote.SetRequestCode(REQUEST_OPENDATADIR);
        remote.BeginPack();
        TOpenDatabaseRequest open;
        open.Name = dataDirectoryName;
        open.KeepTablesOpen = keepSharedTablesOpen;
        remote.PackMessage(open, remote.RemoteEngineVersion());
        remote.EndPack();
        remote.SendReceive();
        remote.CheckForException();
    }
    // Only names are compared, ignoring case, since remote databases are created here with an
    // empty path.
    const std::string name = TrimText(dataDirectoryName);
    int32_t handle = 0;
    THandleObject* object = nullptr;
    while (FDataDirectories.NextObject(handle, object)) {
        auto* directory = static_cast<TDataDirectory*>(object);
        if (!SameTextIgnoringCase(TrimText(directory->Name()), name)) continue;
        directory->IncUseCount();
        return *directory;
    }
    auto directory = std::make_unique<TDataDirectory>(*this, dataDirectoryName, "");
    if (!noRemoteCall) {
        // The reply is read before the object joins the list, so a failure here leaves no
        // half-open database behind. With noRemoteCall there is no reply and no server handle is
        // set.
        TOpenDatabaseReply reply;
        remote.UnpackMessage(reply);
        directory->SetRemote(reply.Handle, reply.ReadOnly);
    }
    TDataDirectory* opened = directory.get();
    FDataDirectories.AddObject(opened);
    directory.release();
    opened->IncUseCount();
    opened->SetKeepTablesOpen(keepSharedTablesOpen);
    return *opened;
}

void TDataSession::CloseDataDirectory(TDataDirectory& existingDataDirectory, bool noRemoteCall) {
    // A database that has no handle, is not in this session's list or has no uses left is ignored,
    // so a surplus close does no harm to the count.
    if (existingDataDirectory.Handle() == 0 ||
        FDataDirectories.FindObject(existingDataDirectory.Handle()) != &existingDataDirectory ||
        existingDataDirectory.UseCount() == 0)
        return;
    existingDataDirectory.DecUseCount();
    // With two uses the first close only lowers the count to 1. A database in the middle of its
    // Reset is not freed here either, as that would destroy it under the running call.
    if (existingDataDirectory.UseCount() > 0 || existingDataDirectory.Resetting()) return;
    {
        // Still open: the caller may try again.
        rtl::TOnFailure stillOpen{[&] { existingDataDirectory.IncUseCount(); }};
        existingDataDirectory.FlushExclusiveTables();
    }
    // From here the close can't be undone. The object leaves the list first and closing then owns
    // it, so it is freed even if the final Reset throws.
    FDataDirectories.RemoveObject(&existingDataDirectory);
    std::unique_ptr<TDataDirectory> closing(&existingDataDirectory);
    if (FIsRemote && !noRemoteCall) {
        try {
            TRemoteRequest request(*FRemote);
            FRemote->CheckForConnection(true);
            FRemote->SetRequestCode(REQUEST_CLOSEDATADIR);
            FRemote->BeginPack();
            FRemote->PackValue<uint32_t>(closing->RemoteID());
            FRemote->EndPack();
            FRemote->SendReceive();
            FRemote->CheckForException();
        } catch (...) {
            // the database closes here whatever the server says
        }
    }
    closing->Reset();
}

void TDataSession::CheckCallbacks(void* newClientData) {
    ReplaceClientData(FLogin, newClientData);
    ReplaceClientData(FSend, newClientData);
    ReplaceClientData(FReceive, newClientData);
    ReplaceClientData(FTrace, newClientData);
    ReplaceClientData(FReconnect, newClientData);
    ReplaceClientData(FProcedureProgress, newClientData);
    // Inside the engine the host's hook sits in FSavedPasswordHook. Updating FPasswordHook instead
    // would bring the old client data back on leaving.
    ReplaceClientData(FInsideEngine ? FSavedPasswordHook : FPasswordHook, newClientData);
    int32_t handle = 0;
    THandleObject* object = nullptr;
    while (FDataDirectories.NextObject(handle, object)) static_cast<TDataDirectory*>(object)->CheckCallbacks(newClientData);
}

// Without a callback this returns false and leaves path alone; OpenDataDirectory then treats the
// name as unknown.
bool TDataSession::DoGetPath(const std::string& dataDirectoryName, std::string& path) {
    return FGetPath ? FGetPath.Callback(FGetPath.ClientData, dataDirectoryName, path) : false;
}

bool TDataSession::DoGetRights(const std::string& dataDirectoryName, uint32_t& rights) {
    return FGetRights ? FGetRights.Callback(FGetRights.ClientData, dataDirectoryName, rights) : false;
}

bool TDataSession::DoCheckRights(TDataDirectory* dataDirectory, uint8_t rightToCheck) {
    return FCheckRights ? FCheckRights.Callback(FCheckRights.ClientData, dataDirectory, rightToCheck) : false;
}

// When no callback is set, abort keeps the value the caller gave it.
bool TDataSession::DoProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
    return FProcedureProgress ? FProcedureProgress.Callback(FProcedureProgress.ClientData, status, percentDone, abort)
                              : false;
}

}  // namespace quarry

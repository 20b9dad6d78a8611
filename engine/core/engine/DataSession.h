#pragma once
// TDataSession: one engine session, created and owned by the engine object:
// the settings its tables and cursors obey (lock retries and wait, lock
// protocol, buffer flushing, change detection, progress steps, private
// folder), the table passwords it knows and the databases it has open.
//
// Local: databases are folders or the in-memory database "Memory", opened in
// this process. Remote (IsRemote): the session is the client of a database
// server; its connection, requests and ping are the TRemoteConnection that
// Remote() gives (engine/core/remote), and the password and setting changes
// below become requests.
//
// Ownership: the session owns its databases (a handle table of at most 512)
// and every TDataPassword it ever made. A password taken off the list moves to
// a stack and is freed only with the session, because open tables refer to its
// cipher context; registering the same text again takes it back.
//
// Errors: OpenDataDirectory passes on the errors of opening a database (its lock file
// among them) and fails with the handle table's capacity error when 512
// databases are open; AddPassword passes on the crypto hook's failure.
//
// Threads: a session and everything it owns are used by one thread at a time;
// its local operations take no lock. The ping timer (remote half) is changed
// and destroyed only while the session holds no lock that its handler takes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine/HandleObjects.h"
#include "engine/core/routines/MD5.h"
#include "platform/os/CriticalSection.h"

namespace quarry {

class TDataDirectory;
class TDataEngine;
class TDataPassword;
class TRemoteConnection;
class TThreadTimer;

// An object the component layer attaches to a session or a database; freed
// with it.
class TCallbackObject {
public:
    virtual ~TCallbackObject() = default;
};

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// Callbacks: the client data first; the result is used where the comment says.
using pLoginCallback = bool (*)(void* clientData, std::string& userName, std::string& password);  // true: given
using pTimeoutCallback = bool (*)(void* clientData, bool& stayConnected);
using pSendReceiveCallback = bool (*)(void* clientData, int32_t numBytes, uint16_t percentDone);
using pTraceCallback = bool (*)(void* clientData, const void* traceRecord);
using pReconnectCallback = bool (*)(void* clientData, bool& continueOn, bool& stopAsking);
using pGetPathCallback = bool (*)(void* clientData, const std::string& dataDirectoryName, std::string& path);
using pGetRightsCallback = bool (*)(void* clientData, const std::string& dataDirectoryName, uint32_t& rights);
using pCheckRightsCallback = bool (*)(void* clientData, TDataDirectory* dataDirectory, uint8_t rightToCheck);
using pPasswordCallback = bool (*)(void* clientData);  // true: look for a password again
using pProcedureProgressCallback = bool (*)(void* clientData, const std::string& status, uint16_t percentDone,
                                            bool& abort);

template <typename F>
struct TSessionCallback {
    void* ClientData = nullptr;
    F Callback = nullptr;
    void Set(void* clientData, F callback) {
        ClientData = callback ? clientData : nullptr;
        Callback = callback;
    }
    explicit operator bool() const { return Callback != nullptr; }
};

class TDataSession {
public:
    static constexpr int32_t MaxDataDirectories = 512;

    explicit TDataSession(TDataEngine& engine);
    virtual ~TDataSession();
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    TDataEngine& Engine() const { return FEngine; }
    TDataEngine& DataEngine() const { return FEngine; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& value) { FName = value; }
    // On a server: the user and address of the client this session serves.
    const std::string& ServerUser() const { return FServerUser; }
    const std::string& ServerUserAddress() const { return FServerUserAddress; }
    void SetServerClient(const std::string& user, const std::string& address) {
        FServerUser = user;
        FServerUserAddress = address;
    }

    // Settings. The setters store a value that differs.
    // The stored folder, or the current folder when empty, with a trailing
    // delimiter; an empty value clears it.
    std::string PrivateDirectory() const;
    void SetPrivateDirectory(const std::string& value);
    uint16_t Progress() const { return FProgress; }
    void SetProgress(uint16_t value) { if (FProgress != value) { FProgress = value; SettingsChanged(); } }
    // The percent step between two progress reports: 100 div Progress, 100 for 0.
    uint16_t ProgressPercent() const { return FProgress == 0 ? 100 : uint16_t(100 / FProgress); }
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool value) { if (FForceBufferFlush != value) { FForceBufferFlush = value; SettingsChanged(); } }
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool value) { if (FStrictChangeDetection != value) { FStrictChangeDetection = value; SettingsChanged(); } }
    uint8_t LockRetries() const { return FLockRetries; }
    void SetLockRetries(uint8_t value) { if (FLockRetries != value) { FLockRetries = value; SettingsChanged(); } }
    uint16_t LockWait() const { return FLockWait; }
    void SetLockWait(uint16_t value) { if (FLockWait != value) { FLockWait = value; SettingsChanged(); } }
    TLockProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TLockProtocol value) { if (FLockProtocol != value) { FLockProtocol = value; SettingsChanged(); } }
    bool IsRemote() const { return FIsRemote; }
    // Ignored while connected.
    void SetIsRemote(bool value);
    // The remote half; it exists for every session and is used when IsRemote.
    TRemoteConnection& Remote() const { return *FRemote; }
    bool IsServer() const;
    // Set while an engine callback (trigger, error hook) runs for the session;
    // setting it saves the password callback, clearing it puts it back.
    bool InsideEngine() const { return FInsideEngine; }
    void SetInsideEngine(bool value);
    TCallbackObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
    void SetCallbackSessionObject(std::unique_ptr<TCallbackObject> value) { FCallbackSessionObject = std::move(value); }
    uint32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
    void SetSessionLastAutoInc(uint32_t value) { FSessionLastAutoInc = value; }
    os::TCriticalSection& SessionLock() { return FSessionLock; }

    // Passwords.
    void AddPassword(const std::string& value);
    void DeletePassword(const std::string& value);
    void DeleteAllPasswords();
    bool CheckForPassword(const std::string& value) const { return GetDataPassword(value) != nullptr; }
    TDataPassword* GetDataPassword(const std::string& value) const;
    TDataPassword* CheckForDigest(const TMD5Digest& value) const;
    bool AskForPassword();
    size_t PasswordCount() const { return FPasswordList.size(); }

    // Databases. CompareNames: the name must match as well as the folder.
    TDataDirectory& OpenDataDirectory(const std::string& dataDirectoryName, const std::string& dataDirectoryPath,
                                      bool keepSharedTablesOpen, bool noRemoteCall = false, bool compareNames = false);
    void CloseDataDirectory(TDataDirectory& existingDataDirectory, bool noRemoteCall = false);
    bool HasOpenDirectories() const { return CountDirectories() > 0; }
    const THandleObjects& DataDirectories() const { return FDataDirectories; }
    int32_t CountDirectories() const;
    void CheckCallbacks(void* newClientData);

    // Callbacks.
    void SetLoginCallback(void* clientData, pLoginCallback callback) { FLogin.Set(clientData, callback); }
    void SetTimeoutCallback(void* clientData, pTimeoutCallback callback) { FTimeout.Set(clientData, callback); }
    void SetSendCallback(void* clientData, pSendReceiveCallback callback) { FSend.Set(clientData, callback); }
    void SetReceiveCallback(void* clientData, pSendReceiveCallback callback) { FReceive.Set(clientData, callback); }
    void SetTraceCallback(void* clientData, pTraceCallback callback) { FTrace.Set(clientData, callback); }
    void SetReconnectCallback(void* clientData, pReconnectCallback callback) { FReconnect.Set(clientData, callback); }
    void SetGetPathCallback(void* clientData, pGetPathCallback callback) { FGetPath.Set(clientData, callback); }
    void SetGetRightsCallback(void* clientData, pGetRightsCallback callback) { FGetRights.Set(clientData, callback); }
    void SetCheckRightsCallback(void* clientData, pCheckRightsCallback callback) {
        FCheckRights.Set(clientData, callback);
    }
    void SetPasswordCallback(void* clientData, pPasswordCallback callback) { FPasswordHook.Set(clientData, callback); }
    void SetProcedureProgressCallback(void* clientData, pProcedureProgressCallback callback) {
        FProcedureProgress.Set(clientData, callback);
    }
    bool DoGetPath(const std::string& dataDirectoryName, std::string& path);
    bool DoGetRights(const std::string& dataDirectoryName, uint32_t& rights);
    bool DoCheckRights(TDataDirectory* dataDirectory, uint8_t rightToCheck);
    bool DoProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort);
    void* PasswordClientData() const { return FPasswordHook.ClientData; }

private:
    friend class TRemoteConnection;
    // A remote session that is logged in sends its changed settings.
    void SettingsChanged();
    void SendPasswordRequest(uint16_t code, const std::string* value);
    TDataDirectory& OpenRemoteDataDirectory(const std::string& dataDirectoryName, bool keepSharedTablesOpen,
                                            bool noRemoteCall);

    TDataEngine& FEngine;
    std::string FName;
    std::string FServerUser, FServerUserAddress;
    THandleObjects FDataDirectories{MaxDataDirectories, false};
    std::string FPrivateDirectory;
    uint16_t FProgress = 20;
    std::vector<std::unique_ptr<TDataPassword>> FPasswordList;
    std::vector<std::unique_ptr<TDataPassword>> FPasswordStack;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetries = 15;
    uint16_t FLockWait = 100;
    TLockProtocol FLockProtocol = lpPessimistic;
    bool FIsRemote = false;
    bool FInsideEngine = false;
    os::TCriticalSection FSessionLock;
    std::unique_ptr<TThreadTimer> FPingTimer;
    TSessionCallback<pLoginCallback> FLogin;
    TSessionCallback<pTimeoutCallback> FTimeout;
    TSessionCallback<pSendReceiveCallback> FSend;
    TSessionCallback<pSendReceiveCallback> FReceive;
    TSessionCallback<pTraceCallback> FTrace;
    TSessionCallback<pReconnectCallback> FReconnect;
    TSessionCallback<pGetPathCallback> FGetPath;
    TSessionCallback<pGetRightsCallback> FGetRights;
    TSessionCallback<pCheckRightsCallback> FCheckRights;
    TSessionCallback<pPasswordCallback> FPasswordHook;
    TSessionCallback<pPasswordCallback> FSavedPasswordHook;
    TSessionCallback<pProcedureProgressCallback> FProcedureProgress;
    std::unique_ptr<TCallbackObject> FCallbackSessionObject;
    uint32_t FSessionLastAutoInc = 0;
    std::unique_ptr<TRemoteConnection> FRemote;  // last: it disconnects before the rest goes
};

}  // namespace quarry

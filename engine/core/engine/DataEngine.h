#pragma once
// TDataEngine: the one engine object of the process. Every engine part reaches it
// through CurrentDataEngine() and reads its settings there; it owns the sessions,
// the last-error context and the process-wide shared state of the engine.
//
// Threads: any thread may use it. The session list, the file registries, the
// error context and the switching of the format settings each have a critical
// section of their own, and no operation here holds two of them at once.
// Initialize, Reset and the setters take no lock: they are called while no
// session works. Errors: RaiseError throws EQuarryEngineError; nothing else here
// fails.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/locales/DataLocale.h"
#include "engine/core/locales/LocaleSettings.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/routines/MD5.h"
#include "platform/os/CriticalSection.h"

namespace quarry {

class TDataServer;
class TDataSession;
class TFileRegistry;
class TServerInterface;

// What a failing operation knows about its failure; empty texts and zeros where
// it knows nothing.
struct TErrorContext {
    std::string RemoteName, UserName, DatabaseName, TableName, FieldName, IndexName, Message,
        ProcedureName, EventName;
    int32_t Line = 0;
    int32_t Column = 0;
    int32_t SessionID = 0;
};

// Parameters of Initialize; the server ones matter only for a server engine.
struct TEngineInitParams {
    std::string LockFile = "quarry.lck";
    std::string ServerName, ServerDescription, ServerMainAddress;
    int32_t ServerMainPort = 0;
    int32_t ServerMainThreadCacheSize = 0;
    std::string ServerAdminAddress;
    int32_t ServerAdminPort = 0;
    int32_t ServerAdminThreadCacheSize = 0;
    bool ServerEncryptedOnly = false;
    std::string ServerEncryptionPassword, ServerConfigFileName, ServerConfigPassword;
};

#define QUARRY_SETTING(type, name, initial)                  \
public:                                                      \
    type name() const { return F##name; }                    \
    void Set##name(type value) { F##name = std::move(value); } \
                                                             \
private:                                                     \
    type F##name = initial;

class TDataEngine {
public:
    TDataEngine();
    ~TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;

    // Life cycle. Initialize is called only on an inactive engine.
    void Initialize(const TEngineInitParams& params);
    void Initialize(const std::string& lockFile) {
        TEngineInitParams params;
        params.LockFile = lockFile;
        Initialize(params);
    }
    void Reset();
    bool Initialized() const { return FInitialized; }

    // Sessions, owned by the engine, in creation order.
    TDataSession* StartDataSession();
    void CloseDataSession(TDataSession* session);  // a session not in the list is left alone
    size_t DataSessionCount() const;
    TDataSession* DataSession(size_t index) const;
    void LockDataSessionList() { FDataSessionSection.Enter(); }
    void UnlockDataSessionList() { FDataSessionSection.Leave(); }

    // The signature text and its digest, which marks files, streams and messages.
    const std::string& Signature() const { return FSignature; }
    void SetSignature(const std::string& text);
    const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }
    // True for the digest of the configured signature or of the built-in text.
    bool AcceptsSignatureDigest(const TMD5Digest& digest) const;

    QUARRY_SETTING(bool, IsServer, false)
    QUARRY_SETTING(bool, IsWindows95, false)
    QUARRY_SETTING(std::string, DataExtension, ".dat")
    QUARRY_SETTING(std::string, IndexExtension, ".idx")
    QUARRY_SETTING(std::string, BlobExtension, ".blb")
    QUARRY_SETTING(std::string, DataBackupExtension, ".dbk")
    QUARRY_SETTING(std::string, IndexBackupExtension, ".ibk")
    QUARRY_SETTING(std::string, BlobBackupExtension, ".bbk")
    QUARRY_SETTING(std::string, DataUpgradeExtension, ".dup")
    QUARRY_SETTING(std::string, IndexUpgradeExtension, ".iup")
    QUARRY_SETTING(std::string, BlobUpgradeExtension, ".bup")
    QUARRY_SETTING(std::string, DataTempExtension, ".dat")
    QUARRY_SETTING(std::string, IndexTempExtension, ".idx")
    QUARRY_SETTING(std::string, BlobTempExtension, ".blb")
    QUARRY_SETTING(bool, TempTablesInDataDirectory, false)
    QUARRY_SETTING(int32_t, MaxDataBufferSize, 32768)
    QUARRY_SETTING(int32_t, MaxDataBufferCount, 8192)
    QUARRY_SETTING(int32_t, MaxIndexBufferSize, 65536)
    QUARRY_SETTING(int32_t, MaxIndexBufferCount, 8192)
    QUARRY_SETTING(int32_t, MaxBlobBufferSize, 32768)
    QUARRY_SETTING(int32_t, MaxBlobBufferCount, 8192)
    QUARRY_SETTING(uint8_t, FilterIndexThreshhold, 1)
    QUARRY_SETTING(uint16_t, ReadLockWaitTime, 3)
    QUARRY_SETTING(uint16_t, ReadLockRetries, 32768)
    QUARRY_SETTING(uint16_t, WriteLockWaitTime, 3)
    QUARRY_SETTING(uint16_t, WriteLockRetries, 32768)
    QUARRY_SETTING(uint16_t, TransLockWaitTime, 3)
    QUARRY_SETTING(uint16_t, TransLockRetries, 32768)
    QUARRY_SETTING(uint16_t, MaxReadLockCount, 100)
    QUARRY_SETTING(bool, LargeFileSupport, false)
    // The installation's default engine password: the key of remote sessions
    // that set none of their own. Empty until the installation sets it.
    QUARRY_SETTING(std::string, DefaultPassword, "")

public:
    // Replaced by the name given to Initialize.
    const std::string& LockFileName() const { return FLockFileName; }

    // Limits and lock byte map: 0 until Initialize computes them.
    int64_t MaximumFileSize() const { return FMaximumFileSize; }
    int32_t MaximumNumRecords() const { return FMaximumNumRecords; }
    int64_t FileLockByte() const { return FFileLockByte; }
    int64_t RecordLockByte() const { return FRecordLockByte; }
    int64_t FileLockRange() const { return FFileLockRange; }
    int64_t TransLockRange() const { return FTransLockRange; }
    int64_t ReadLockRange() const { return FReadLockRange; }
    int64_t WriteLockRange() const { return FWriteLockRange; }
    int64_t TransWriteLockRange() const { return FTransWriteLockRange; }
    int64_t RecordLockRange() const { return FRecordLockRange; }
    int64_t TransLockByte() const { return FTransLockByte; }
    int64_t ReadLockByte() const { return FReadLockByte; }
    int64_t WriteLockByte() const { return FWriteLockByte; }
    int64_t TransWriteLockByte() const { return FTransWriteLockByte; }
    int64_t SemaphoreLockByte() const { return FSemaphoreLockByte; }
    int64_t SemaphoreLockRange() const { return FSemaphoreLockRange; }

    // Errors. RaiseError stores the context (with the calling thread's pending
    // OS and socket numbers, which it clears) and throws EQuarryEngineError,
    // whose copy of the context is taken while the error section is held.
    [[noreturn]] void RaiseError(uint16_t errorCode, const TErrorContext& context = {});
    // The message of the code filled from the current context, at most 254 characters.
    std::string GetErrorString(uint16_t errorCode) const;
    // The engine code of the calling thread's last OS error; keeps the OS number
    // pending for that thread's next RaiseError (each thread has its own).
    uint16_t OSError();
    // Keeps a failed socket call's number pending for the calling thread's next RaiseError.
    void SetPendingSocketError(int32_t number);
    // The code of an EQuarryEngineError, 11047 for any other exception.
    static uint16_t ConvertExceptionToCode(const std::exception& e);
    static uint16_t ConvertExceptionToCode(std::exception_ptr e);

    // The last-error context as one copy, taken under the error section.
    struct TLastError {
        uint16_t Number = 0;
        int32_t OSErrorNumber = 0;
        int32_t SocketErrorNumber = 0;
        TErrorContext Context;
    };
    TLastError LastError() const;
    // Each accessor returns a copy taken under the error section, so a reader
    // never holds a string that another thread's RaiseError replaces.
    uint16_t LastErrorNumber() const;
    int32_t LastOSErrorNumber() const;
    int32_t LastSocketErrorNumber() const;
    std::string LastErrorRemoteName() const { return LastError().Context.RemoteName; }
    std::string LastErrorUserName() const { return LastError().Context.UserName; }
    std::string LastErrorDatabaseName() const { return LastError().Context.DatabaseName; }
    std::string LastErrorTableName() const { return LastError().Context.TableName; }
    std::string LastErrorFieldName() const { return LastError().Context.FieldName; }
    std::string LastErrorIndexName() const { return LastError().Context.IndexName; }
    std::string LastErrorMessage() const { return LastError().Context.Message; }
    std::string LastErrorProcedureName() const { return LastError().Context.ProcedureName; }
    std::string LastErrorEventName() const { return LastError().Context.EventName; }
    int32_t LastErrorLine() const { return LastError().Context.Line; }
    int32_t LastErrorColumn() const { return LastError().Context.Column; }
    int32_t LastErrorSessionID() const { return LastError().Context.SessionID; }

    // Critical sections of the shared state (the file registry takes the
    // file-list sections; the locale code the locale section).
    void LockPhysicalFileList() { FPhysicalFileListSection.Enter(); }
    void UnlockPhysicalFileList() { FPhysicalFileListSection.Leave(); }
    void LockMemoryFileList() { FMemoryFileListSection.Enter(); }
    void UnlockMemoryFileList() { FMemoryFileListSection.Leave(); }
    // The registry of base files on disk and in memory (FileRegistry.h).
    TFileRegistry& FileRegistry() { return *FFileRegistry; }
    // Extension points with their defaults (EngineHooks.h).
    TEngineHooks& Hooks() { return FHooks; }
    // The server of a server engine (DataServer.h): made in Initialize by the
    // factory the server layer registers, freed in Reset; nullptr otherwise.
    using TServerFactory = std::unique_ptr<TDataServer> (*)(TDataEngine& engine, const TEngineInitParams& params);
    void SetServerFactory(TServerFactory factory) { FServerFactory = factory; }
    TDataServer* Server() const { return FServer.get(); }
    // The administration operations and server events (ServerInterface.h).
    TServerInterface& ServerInterface() { return *FServerInterface; }
    os::TCriticalSection& LocaleSection() { return FLocaleSection; }

    // Locales (DataEngineLocales.cpp). The list is filled by Initialize and
    // emptied by Reset; the format settings switch only under LockLocaleSettings.
    const TDataLocaleList& LocaleList() const { return FLocaleList; }
    void PopulateLocales();
    void FreeLocales();
    bool IsValidLocale(int32_t localeID) const;
    bool IsValidLocaleConstant(const std::string& localeConstant) const;
    int32_t ConvertLocaleConstantToID(const std::string& localeConstant) const;
    std::string ConvertIDToLocaleConstant(int32_t localeID) const;
    void GetLocaleNames(std::vector<TLocaleName>& list) const;
    const TLocaleCharMap& GetLocaleCharMap(int32_t localeID) const;
    // The collation version that index keys of the locale are built with.
    uint32_t GetLocaleCollationVersion(int32_t localeID) const;
    void LockLocaleSettings() { FLocaleSection.Enter(); }
    void UnlockLocaleSettings() { FLocaleSection.Leave(); }
    void GetDefaultLocaleSettings(int32_t localeID, TLocaleSettings& localeSettings) const;
    void GetLocaleSettings(TLocaleSettings& localeSettings) const;
    void SetLocaleSettings(const TLocaleSettings& newLocaleSettings);

private:
    void ComputeLimits();
    void FreeDataSessions();

    bool FInitialized = false;
    std::string FSignature;
    TMD5Digest FSignatureDigest;
    std::string FLockFileName = "quarry.lck";

    int64_t FMaximumFileSize = 0;
    int32_t FMaximumNumRecords = 0;
    int64_t FFileLockByte = 0, FRecordLockByte = 0, FFileLockRange = 0, FTransLockRange = 0,
            FReadLockRange = 0, FWriteLockRange = 0, FTransWriteLockRange = 0, FRecordLockRange = 0,
            FTransLockByte = 0, FReadLockByte = 0, FWriteLockByte = 0, FTransWriteLockByte = 0,
            FSemaphoreLockByte = 0, FSemaphoreLockRange = 0;

    TLastError FLastError;  // under FErrorSection; the pending numbers are per thread

    os::TCriticalSection FLocaleSection;
    mutable os::TCriticalSection FErrorSection;
    os::TCriticalSection FPhysicalFileListSection;
    os::TCriticalSection FMemoryFileListSection;
    mutable os::TCriticalSection FDataSessionSection;

    std::vector<std::unique_ptr<TDataSession>> FDataSessions;
    TDataLocaleList FLocaleList;
    TEngineHooks FHooks{*this};
    TServerFactory FServerFactory = nullptr;
    std::unique_ptr<TDataServer> FServer;
    std::unique_ptr<TServerInterface> FServerInterface;
    std::unique_ptr<TFileRegistry> FFileRegistry;  // last: freed before the sections it takes
};

#undef QUARRY_SETTING

// The engine object of the process: the one held by the engine instance that is
// current (TQuarryEngineInstance). Engine code runs only while one exists.
TDataEngine* CurrentDataEngine();

}  // namespace quarry

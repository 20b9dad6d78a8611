#pragma once
// The engine component and the one engine instance of the process behind it.
//
// TQuarryComponentInstance is the component layer's engine instance: it is
// the process's TQuarryEngineInstance (engine/core), which owns the
// TDataEngine that CurrentDataEngine returns, and adds what the components
// keep beside it: the engine settings, the list of every session component
// with the numbers of automatic session names, the custom SQL functions, and
// the events into which it turns the engine's callbacks. It is created with
// the first TQuarryEngine and freed with the last; freeing it deactivates the
// engine and frees every session component still registered.
//
// TQuarryEngine is a component whose properties and events all forward to
// that one instance. A setting marked "locked" below changes only while the
// engine is inactive ("Cannot perform this operation when the engine is
// active"); writing the value it already has always succeeds.
//
// The unit's start: DefaultEngine() and DefaultSession() (the session named
// "Default") are made at the first use of either; nothing is activated then.
// The engine becomes active when a session starts or Active is set.
// FinalizeQuarryComponents() frees them again (it also runs at exit).
//
// Threads: the programs use the components on their main thread. The instance
// guards activation with one section and its session list with another; the
// first may be held while the second is taken, never the other way round.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QuarryEngineError.h"
#include "engine/components/QuarryEngineTypes.h"
#include "engine/components/QuarryServerAdministration.h"
#include "engine/components/QuarryStringList.h"
#include "engine/core/engine/EngineInstance.h"
#include "platform/os/CriticalSection.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variant.h"

namespace quarry {

class TDataCursor;
class TDataDirectory;
class TDataSession;
struct TProcedureParams;
class TQuarryDatabase;
class TQuarryEngine;
class TQuarryFunctions;
class TQuarryParams;
class TQuarryRecord;
class TQuarrySession;
class TQuarryComponentInstance;
struct TFunctionDefinition;

// The engine password of an installation: the default of the server's
// encryption and configuration passwords and of a session's remote
// encryption password. No value is built in; the program hands in its
// installation setting before it makes its first component.
void SetDefaultEnginePassword(const std::string& password);
std::string DefaultEnginePassword();

// The engine's settings with their defaults.
struct TQuarryEngineSettings {
    TEngineType EngineType = TEngineType::etClient;
    std::string EngineSignature;  // set to the built-in text by SetDefaults
    bool LargeFileSupport = false;
    bool FilterRecordCounts = true;
    std::string LockFileName = "quarry.lck";
    int32_t MaxTableDataBufferSize = 32768, MaxTableDataBufferCount = 8192;
    int32_t MaxTableIndexBufferSize = 65536, MaxTableIndexBufferCount = 8192;
    int32_t MaxTableBlobBufferSize = 32768, MaxTableBlobBufferCount = 8192;
    std::string TableDataExtension = ".dat", TableIndexExtension = ".idx", TableBlobExtension = ".blb";
    std::string TableDataBackupExtension = ".dbk", TableIndexBackupExtension = ".ibk",
                TableBlobBackupExtension = ".bbk";
    std::string TableDataUpgradeExtension = ".dup", TableIndexUpgradeExtension = ".iup",
                TableBlobUpgradeExtension = ".bup";
    std::string TableDataTempExtension = ".dat", TableIndexTempExtension = ".idx",
                TableBlobTempExtension = ".blb";
    bool CreateTempTablesInDatabase = false;
    uint8_t TableFilterIndexThreshhold = 1;
    uint16_t TableReadLockWaitTime = 3, TableReadLockRetryCount = 32768;
    uint16_t TableWriteLockWaitTime = 3, TableWriteLockRetryCount = 32768;
    uint16_t TableTransLockWaitTime = 3, TableTransLockRetryCount = 32768;
    uint16_t TableMaxReadLockCount = 100;
    std::string ServerName = "VAULTD", ServerDescription = "Quarry Database Server", ServerMainAddress;
    int32_t ServerMainPort = 12005, ServerMainThreadCacheSize = 10;
    std::string ServerAdminAddress;
    int32_t ServerAdminPort = 12006, ServerAdminThreadCacheSize = 1;
    bool ServerEncryptedOnly = false;
    std::string ServerEncryptionPassword;  // the installation's engine password
    std::string ServerConfigFileName = "vaultd.scf";
    std::string ServerConfigPassword;      // the installation's engine password
};

using TNotifyEvent = std::function<void(void* sender)>;

// Hook events: assigning one installs the engine callback that replaces the
// engine's built-in behaviour; clearing it restores the built-in one.
using TCryptoInitEvent = std::function<void(TQuarryComponentInstance* sender, const void* key, int32_t keyLen,
                                            void*& outData, int32_t& outDataBytes)>;
using TEncryptBlockEvent = std::function<void(TQuarryComponentInstance* sender, void* data, void* blockBuffer)>;
using TDecryptBlockEvent = std::function<void(TQuarryComponentInstance* sender, void* data, void* blockBuffer)>;
using TCryptoResetEvent = std::function<void(TQuarryComponentInstance* sender, void* data)>;
using TCompressEvent = std::function<void(TQuarryComponentInstance* sender, const void* inBuffer, int32_t inBytes,
                                          uint8_t level, std::vector<uint8_t>& outBuffer)>;
using TDecompressEvent = std::function<void(TQuarryComponentInstance* sender, const void* inBuffer,
                                            int32_t inBytes, std::vector<uint8_t>& outBuffer)>;
using TTextIndexFilterEvent = std::function<void(TQuarryComponentInstance* sender, const std::string& tableName,
                                                 const std::string& fieldName, std::string& textToIndex)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TQuarryComponentInstance* sender, const std::string& tableName, const std::string& fieldName,
                       const std::string& textIndexToken, bool& include)>;
using TCustomFunctionEvent = std::function<void(TQuarryComponentInstance* sender, const std::string& functionName,
                                                TQuarryParams& functionParams, rtl::Variant& result)>;

// Events of the callbacks that are always installed.
using TTriggerEvent = std::function<void(TQuarryComponentInstance* sender, TQuarrySession* triggerSession,
                                         TQuarryDatabase* triggerDatabase, const std::string& tableName,
                                         TQuarryRecord* currentRecord)>;
using TErrorEvent = std::function<void(TQuarryComponentInstance* sender, TQuarrySession* errorSession,
                                       TQuarryDatabase* errorDatabase, const std::string& tableName,
                                       TQuarryRecord* currentRecord, const std::exception& e, TDataAction& action)>;
using TStartTransactionTriggerEvent =
    std::function<void(TQuarryComponentInstance* sender, TQuarrySession* triggerSession,
                       TQuarryDatabase* triggerDatabase, const std::vector<std::string>* tables)>;
using TEndTransactionTriggerEvent = std::function<void(TQuarryComponentInstance* sender,
                                                       TQuarrySession* triggerSession,
                                                       TQuarryDatabase* triggerDatabase)>;
using TSQLTriggerEvent = std::function<void(TQuarryComponentInstance* sender, TQuarrySession* triggerSession,
                                            TQuarryDatabase* triggerDatabase, TSQLStatementType statementType,
                                            const std::string& sql, double executionTime, int32_t rowsAffected)>;

// The server's events; raised by the database server of a server engine, on
// its threads (several at a time: handlers must be safe to run concurrently
// and are set while the engine is inactive). The sender is the instance.
// Only main-port sessions raise the connection events: connect, login, then
// (disconnect, reconnect) pairs, then logout; the user data is the handler's,
// kept with the session from its connect to its logout.
struct TQuarryServerEvents {
    TNotifyEvent OnServerStart, OnServerStop;
    std::function<void(TQuarryComponentInstance* sender, const TLogRecord& logRecord)> OnServerLogEvent;
    std::function<void(TQuarryComponentInstance* sender, int32_t& logCount)> OnServerLogCount;
    std::function<void(TQuarryComponentInstance* sender, int32_t number, TLogRecord& logRecord)> OnServerLogRecord;
    std::function<void(TQuarryComponentInstance* sender, bool isEncrypted, const std::string& connectAddress,
                       void*& userData)> OnServerConnect;
    std::function<void(TQuarryComponentInstance* sender, bool isEncrypted, const std::string& connectAddress,
                       void* userData)> OnServerReconnect;
    std::function<void(TQuarryComponentInstance* sender, const std::string& userName, void* userData)>
        OnServerLogin;
    std::function<void(TQuarryComponentInstance* sender, void*& userData)> OnServerLogout;
    std::function<void(TQuarryComponentInstance* sender, void* userData, const std::string& lastConnectAddress)>
        OnServerDisconnect;
    std::function<void(TQuarryComponentInstance* sender, const std::string& eventName, bool& completed)>
        OnServerScheduledEvent;
    std::function<void(TQuarryComponentInstance* sender, TQuarrySession* serverSession,
                       const std::string& procedureName)> OnServerProcedure;
};

// Every event of the engine component that needs no installing.
struct TQuarryEngineEvents {
    TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger, AfterUpdateTrigger,
        BeforeDeleteTrigger, AfterDeleteTrigger;
    TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;
    TStartTransactionTriggerEvent StartTransactionTrigger;
    TEndTransactionTriggerEvent CommitTrigger, RollbackTrigger;
    TSQLTriggerEvent SQLTrigger;
    TQuarryServerEvents Server;
    TNotifyEvent OnStartup, OnShutdown;
};

// What the record events need beyond this layer: the bridges of the record
// trigger and write-error callbacks hand the engine's arguments to it. The
// dataset layer registers one (SetRecordEvents); without it those events are
// not raised and a write error is left to fail.
class IQuarryRecordEvents {
public:
    virtual ~IQuarryRecordEvents() = default;
    virtual void Trigger(TQuarryComponentInstance& instance, uint8_t triggerType, TDataSession* session,
                         TDataDirectory* database, TDataCursor* cursor, int32_t recordNumber,
                         const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer) = 0;
    virtual void Error(TQuarryComponentInstance& instance, uint8_t errorType, TDataSession* session,
                       TDataDirectory* database, TDataCursor* cursor, int32_t recordNumber,
                       const uint8_t* recordBuffer, const std::exception& e, TDataAction& action) = 0;
};

class TQuarryComponentInstance : public TQuarryEngineInstance, public TQuarryServerAdministration {
public:
    TQuarryComponentInstance();
    ~TQuarryComponentInstance();

    TDataEngine& Handle() { return Engine(); }

    // Activation (under the activation section). On: OnStartup, then the
    // engine's Initialize with the lock file and server settings, then the
    // server's listeners (nothing for a client engine). Off: every session
    // that does not wrap an engine session handed over by a callback is
    // stopped, last to first; then the engine's Reset; then OnShutdown.
    bool Active();
    void SetActive(bool value);
    void CheckActive();    // "Cannot perform this operation when the engine is not active"
    void CheckInactive();  // "Cannot perform this operation when the engine is active"
    // Every setting to its default, every event cleared, the functions emptied.
    void SetDefaults();

    const TQuarryEngineSettings& Settings() const { return FSettings; }
    TQuarryEngineEvents& Events() { return FEvents; }
    TEngineType EngineType() const { return FSettings.EngineType; }

    // Hook events (see TCryptoInitEvent).
    void SetOnCryptoInit(TCryptoInitEvent handler);
    void SetOnEncryptBlock(TEncryptBlockEvent handler);
    void SetOnDecryptBlock(TDecryptBlockEvent handler);
    void SetOnCryptoReset(TCryptoResetEvent handler);
    void SetOnCompress(TCompressEvent handler);
    void SetOnDecompress(TDecompressEvent handler);
    void SetOnTextIndexFilter(TTextIndexFilterEvent handler);
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler);
    void SetOnCustomFunction(TCustomFunctionEvent handler);
    const TCustomFunctionEvent& OnCustomFunction() const { return FOnCustomFunction; }

    // The record events of the dataset layer (not owned; nullptr removes).
    void SetRecordEvents(IQuarryRecordEvents* recordEvents) { FRecordEvents = recordEvents; }

    // Custom SQL functions (owned); read by the engine at activation.
    TQuarryFunctions& Functions() { return *FFunctions; }

    // Session registry (under the session section). The first session added
    // becomes the default session.
    void AddSession(TQuarrySession* session);
    void RemoveSession(TQuarrySession* session);
    int SessionCount();
    TQuarrySession* GetSession(int index);
    // An empty name gives DefaultSession(); names compare without regard to case.
    TQuarrySession* FindSession(const std::string& sessionName);
    TQuarrySession* GetSessionByName(const std::string& sessionName);  // "Session name '%s' is not valid"
    void GetSessionNames(rtl::TStrings& list);
    TQuarrySession* OpenSession(const std::string& sessionName);
    int32_t AllocateSessionNumber();
    void ReleaseSessionNumber(int32_t number);

protected:
    TQuarryComponentInstance& AdministeredInstance() const override {
        return const_cast<TQuarryComponentInstance&>(*this);
    }

private:
    friend class TQuarryEngine;
    // Stores a changed setting after the inactive check; true when it changed.
    template <typename T>
    bool Change(T TQuarryEngineSettings::*field, const T& value);
    void ApplyToEngine();
    void ApplyExtensionsToEngine();
    void InstallCallbacks();
    void StopSessions();

    template <auto Event, typename... Args>
    static bool RaiseHook(void* clientData, Args... args);
    static bool DoGetFunctions(void* clientData, uint16_t& functionCount, TFunctionDefinition** definitions,
                               uint16_t highestIndex);
    static bool DoTrigger(void* clientData, uint8_t triggerType, TDataSession* session, TDataDirectory* database,
                          TDataCursor* cursor, int32_t recordNumber, const uint8_t* recordBuffer,
                          const uint8_t* oldRecordBuffer);
    static bool DoError(void* clientData, uint8_t errorType, TDataSession* session, TDataDirectory* database,
                        TDataCursor* cursor, int32_t recordNumber, const uint8_t* recordBuffer,
                        const std::exception& e, uint8_t& response);
    static bool DoTransactionTrigger(void* clientData, uint8_t triggerType, TDataSession* session,
                                     TDataDirectory* database, const std::vector<std::string>* tables);
    static bool DoSQLTrigger(void* clientData, TDataSession* session, TDataDirectory* database,
                             uint8_t statementType, const std::string& sql, double executionTime,
                             int32_t rowsAffected);
    // The server's events (QuarryServerEvents.cpp).
    void InstallServerCallbacks();
    static bool DoServerStart(void* clientData);
    static bool DoServerStop(void* clientData);
    static bool DoServerLogEvent(void* clientData, const TDataLogRecord& logRecord);
    static bool DoServerLogCount(void* clientData, int32_t& logCount);
    static bool DoServerLogRecord(void* clientData, int32_t number, TDataLogRecord& logRecord);
    static bool DoServerConnect(void* clientData, bool isEncrypted, const std::string& connectAddress,
                                void*& userData);
    static bool DoServerReconnect(void* clientData, bool isEncrypted, const std::string& connectAddress,
                                  void* userData);
    static bool DoServerLogin(void* clientData, const std::string& userName, void* userData);
    static bool DoServerLogout(void* clientData, void*& userData);
    static bool DoServerDisconnect(void* clientData, void* userData, const std::string& lastConnectAddress);
    static bool DoServerScheduledEvent(void* clientData, const std::string& eventName, bool& completed);
    static bool DoServerProcedure(void* clientData, TDataSession* dataSession, const std::string& procedureName,
                                  const TProcedureParams& in, TProcedureParams& out);

    os::TCriticalSection FSection;
    os::TCriticalSection FSessionSection;
    TQuarryEngineSettings FSettings;
    std::vector<TQuarrySession*> FSessions;
    std::vector<bool> FSessionNumbers;
    std::unique_ptr<TQuarryFunctions> FFunctions;
    TQuarryEngineEvents FEvents;
    TCryptoInitEvent FOnCryptoInit;
    TEncryptBlockEvent FOnEncryptBlock;
    TDecryptBlockEvent FOnDecryptBlock;
    TCryptoResetEvent FOnCryptoReset;
    TCompressEvent FOnCompress;
    TDecompressEvent FOnDecompress;
    TTextIndexFilterEvent FOnTextIndexFilter;
    TTextIndexTokenFilterEvent FOnTextIndexTokenFilter;
    TCustomFunctionEvent FOnCustomFunction;
    IQuarryRecordEvents* FRecordEvents = nullptr;
};

// The component instance of the process; nullptr while no engine component lives.
TQuarryComponentInstance* DefaultComponentInstance();

// The engine component. Every property reads and writes the one instance;
// the server administration operations work on it.
class TQuarryEngine : public rtl::TComponent, public TQuarryServerAdministration {
public:
    explicit TQuarryEngine(rtl::TComponent* owner = nullptr);
    ~TQuarryEngine() override;

    TQuarryComponentInstance& Instance() const;
    TDataEngine& Handle() const { return Instance().Handle(); }

    bool Active() const { return Instance().Active(); }
    void SetActive(bool value) { Instance().SetActive(value); }
    static std::string EngineVersion();
    void SetEngineVersion(const std::string&) {}  // ignored
    TEngineType EngineType() const { return Instance().EngineType(); }
    TEngineType GetEngineType() const { return EngineType(); }
    void SetEngineType(TEngineType value);
    const std::string& EngineSignature() const { return Instance().Settings().EngineSignature; }
    void SetEngineSignature(const std::string& value);
    TQuarryFunctions& Functions() const { return Instance().Functions(); }
    void SetFunctions(const TQuarryFunctions& value);  // a copy; inactive engine
    bool LargeFileSupport() const { return Instance().Settings().LargeFileSupport; }
    void SetLargeFileSupport(bool value);
    bool FilterRecordCounts() const { return Instance().Settings().FilterRecordCounts; }
    void SetFilterRecordCounts(bool value);  // at any time
    const std::string& LockFileName() const { return Instance().Settings().LockFileName; }
    void SetLockFileName(const std::string& value);
    // Values below the minimum (8192, 16, 32768, 8, 8192, 32) become the minimum.
    int32_t MaxTableDataBufferSize() const { return Instance().Settings().MaxTableDataBufferSize; }
    void SetMaxTableDataBufferSize(int32_t value);
    int32_t MaxTableDataBufferCount() const { return Instance().Settings().MaxTableDataBufferCount; }
    void SetMaxTableDataBufferCount(int32_t value);
    int32_t MaxTableIndexBufferSize() const { return Instance().Settings().MaxTableIndexBufferSize; }
    void SetMaxTableIndexBufferSize(int32_t value);
    int32_t MaxTableIndexBufferCount() const { return Instance().Settings().MaxTableIndexBufferCount; }
    void SetMaxTableIndexBufferCount(int32_t value);
    int32_t MaxTableBlobBufferSize() const { return Instance().Settings().MaxTableBlobBufferSize; }
    void SetMaxTableBlobBufferSize(int32_t value);
    int32_t MaxTableBlobBufferCount() const { return Instance().Settings().MaxTableBlobBufferCount; }
    void SetMaxTableBlobBufferCount(int32_t value);
    // Extensions: a text that does not start with "." gets one in front.
    const std::string& TableDataExtension() const { return Instance().Settings().TableDataExtension; }
    void SetTableDataExtension(const std::string& value);
    const std::string& TableIndexExtension() const { return Instance().Settings().TableIndexExtension; }
    void SetTableIndexExtension(const std::string& value);
    const std::string& TableBlobExtension() const { return Instance().Settings().TableBlobExtension; }
    void SetTableBlobExtension(const std::string& value);
    const std::string& TableDataBackupExtension() const { return Instance().Settings().TableDataBackupExtension; }
    void SetTableDataBackupExtension(const std::string& value);
    const std::string& TableIndexBackupExtension() const { return Instance().Settings().TableIndexBackupExtension; }
    void SetTableIndexBackupExtension(const std::string& value);
    const std::string& TableBlobBackupExtension() const { return Instance().Settings().TableBlobBackupExtension; }
    void SetTableBlobBackupExtension(const std::string& value);
    const std::string& TableDataUpgradeExtension() const { return Instance().Settings().TableDataUpgradeExtension; }
    void SetTableDataUpgradeExtension(const std::string& value);
    const std::string& TableIndexUpgradeExtension() const {
        return Instance().Settings().TableIndexUpgradeExtension;
    }
    void SetTableIndexUpgradeExtension(const std::string& value);
    const std::string& TableBlobUpgradeExtension() const { return Instance().Settings().TableBlobUpgradeExtension; }
    void SetTableBlobUpgradeExtension(const std::string& value);
    const std::string& TableDataTempExtension() const { return Instance().Settings().TableDataTempExtension; }
    void SetTableDataTempExtension(const std::string& value);
    const std::string& TableIndexTempExtension() const { return Instance().Settings().TableIndexTempExtension; }
    void SetTableIndexTempExtension(const std::string& value);
    const std::string& TableBlobTempExtension() const { return Instance().Settings().TableBlobTempExtension; }
    void SetTableBlobTempExtension(const std::string& value);
    bool CreateTempTablesInDatabase() const { return Instance().Settings().CreateTempTablesInDatabase; }
    void SetCreateTempTablesInDatabase(bool value);
    // Above 100 is not stored.
    uint8_t TableFilterIndexThreshhold() const { return Instance().Settings().TableFilterIndexThreshhold; }
    void SetTableFilterIndexThreshhold(uint8_t value);
    uint16_t TableReadLockWaitTime() const { return Instance().Settings().TableReadLockWaitTime; }
    void SetTableReadLockWaitTime(uint16_t value);
    uint16_t TableReadLockRetryCount() const { return Instance().Settings().TableReadLockRetryCount; }
    void SetTableReadLockRetryCount(uint16_t value);
    uint16_t TableWriteLockWaitTime() const { return Instance().Settings().TableWriteLockWaitTime; }
    void SetTableWriteLockWaitTime(uint16_t value);
    uint16_t TableWriteLockRetryCount() const { return Instance().Settings().TableWriteLockRetryCount; }
    void SetTableWriteLockRetryCount(uint16_t value);
    uint16_t TableTransLockWaitTime() const { return Instance().Settings().TableTransLockWaitTime; }
    void SetTableTransLockWaitTime(uint16_t value);
    uint16_t TableTransLockRetryCount() const { return Instance().Settings().TableTransLockRetryCount; }
    void SetTableTransLockRetryCount(uint16_t value);
    // 0 is not stored.
    uint16_t TableMaxReadLockCount() const { return Instance().Settings().TableMaxReadLockCount; }
    void SetTableMaxReadLockCount(uint16_t value);
    const std::string& ServerName() const { return Instance().Settings().ServerName; }
    void SetServerName(const std::string& value);
    const std::string& ServerDescription() const { return Instance().Settings().ServerDescription; }
    void SetServerDescription(const std::string& value);
    const std::string& ServerMainAddress() const { return Instance().Settings().ServerMainAddress; }
    void SetServerMainAddress(const std::string& value);
    int32_t ServerMainPort() const { return Instance().Settings().ServerMainPort; }
    void SetServerMainPort(int32_t value);
    int32_t ServerMainThreadCacheSize() const { return Instance().Settings().ServerMainThreadCacheSize; }
    void SetServerMainThreadCacheSize(int32_t value);
    const std::string& ServerAdminAddress() const { return Instance().Settings().ServerAdminAddress; }
    void SetServerAdminAddress(const std::string& value);
    int32_t ServerAdminPort() const { return Instance().Settings().ServerAdminPort; }
    void SetServerAdminPort(int32_t value);
    int32_t ServerAdminThreadCacheSize() const { return Instance().Settings().ServerAdminThreadCacheSize; }
    void SetServerAdminThreadCacheSize(int32_t value);
    bool ServerEncryptedOnly() const { return Instance().Settings().ServerEncryptedOnly; }
    void SetServerEncryptedOnly(bool value);
    const std::string& ServerEncryptionPassword() const { return Instance().Settings().ServerEncryptionPassword; }
    void SetServerEncryptionPassword(const std::string& value);
    const std::string& ServerConfigFileName() const { return Instance().Settings().ServerConfigFileName; }
    void SetServerConfigFileName(const std::string& value);
    const std::string& ServerConfigPassword() const { return Instance().Settings().ServerConfigPassword; }
    void SetServerConfigPassword(const std::string& value);

    // Events.
    TQuarryEngineEvents& Events() const { return Instance().Events(); }
    void SetOnCryptoInit(TCryptoInitEvent handler) { Instance().SetOnCryptoInit(std::move(handler)); }
    void SetOnEncryptBlock(TEncryptBlockEvent handler) { Instance().SetOnEncryptBlock(std::move(handler)); }
    void SetOnDecryptBlock(TDecryptBlockEvent handler) { Instance().SetOnDecryptBlock(std::move(handler)); }
    void SetOnCryptoReset(TCryptoResetEvent handler) { Instance().SetOnCryptoReset(std::move(handler)); }
    void SetOnCompress(TCompressEvent handler) { Instance().SetOnCompress(std::move(handler)); }
    void SetOnDecompress(TDecompressEvent handler) { Instance().SetOnDecompress(std::move(handler)); }
    void SetOnTextIndexFilter(TTextIndexFilterEvent handler) { Instance().SetOnTextIndexFilter(std::move(handler)); }
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler) {
        Instance().SetOnTextIndexTokenFilter(std::move(handler));
    }
    void SetOnCustomFunction(TCustomFunctionEvent handler) { Instance().SetOnCustomFunction(std::move(handler)); }

    // Sessions.
    int SessionCount() const { return Instance().SessionCount(); }
    TQuarrySession* GetSession(int index) const { return Instance().GetSession(index); }
    TQuarrySession* GetSessionByName(const std::string& name) const { return Instance().GetSessionByName(name); }
    TQuarrySession* FindSession(const std::string& name) const { return Instance().FindSession(name); }
    void GetSessionNames(rtl::TStrings& list) const { Instance().GetSessionNames(list); }
    TQuarrySession* OpenSession(const std::string& name) const { return Instance().OpenSession(name); }

    // The engine's locale-independent text forms of values (SQL text, filters).
    static std::string QuotedSQLStr(const std::string& value);
    static std::string DateToAnsiStr(rtl::TDateTime value);
    static std::string TimeToAnsiStr(rtl::TDateTime value, bool militaryTime);
    static std::string DateTimeToAnsiStr(rtl::TDateTime value, bool militaryTime);
    static rtl::TDateTime AnsiStrToDate(const std::string& value);
    static rtl::TDateTime AnsiStrToTime(const std::string& value);
    static rtl::TDateTime AnsiStrToDateTime(const std::string& value);
    static std::string BooleanToAnsiStr(bool value);
    static bool AnsiStrToBoolean(const std::string& value);
    static std::string FloatToAnsiStr(double value);
    static double AnsiStrToFloat(const std::string& value);
    static std::string CurrToAnsiStr(rtl::Currency value);
    static rtl::Currency AnsiStrToCurr(const std::string& value);

    // Full-text words (QuarryTextWords.cpp). BuildWordList clears wordList and
    // fills it with the words of wordBuffer as the full-text index of that
    // table's field takes them (the engine's token filter may drop some):
    // spaceChars and includeChars name the characters of the two sets, the
    // wildcard "*" joins words with partialWords, and each word's object is its
    // count of occurrences (occurrences) or the offset of its first one. The
    // words are the engine's 8-bit text.
    void BuildWordList(const std::string& tableName, const std::string& fieldName, const std::string& wordBuffer,
                       TQuarryStringList& wordList, const std::string& spaceChars, const std::string& includeChars,
                       bool occurrences, bool partialWords) const;
    // The engine's defaults of a new table's full-text index: the stop words
    // are added to stopWordsList, and the space and include characters are
    // returned as texts of their members in ascending order (never code 0).
    void GetDefaultTextIndexParams(rtl::TStrings& stopWordsList, std::string& textSpaceChars,
                                   std::string& textIncludeChars) const;

    // Locales, forwarded to the engine.
    bool IsValidLocale(int32_t localeID) const;
    bool IsValidLocaleConstant(const std::string& localeConstant) const;
    int32_t ConvertLocaleConstantToID(const std::string& localeConstant) const;
    std::string ConvertIDToLocaleConstant(int32_t localeID) const;
    void GetLocaleNames(rtl::TStrings& list) const;

protected:
    TQuarryComponentInstance& AdministeredInstance() const override { return Instance(); }

private:
    void ChangeExtension(std::string TQuarryEngineSettings::*field, const std::string& value);
};

// The unit's default engine component and the session "Default".
TQuarryEngine* DefaultEngine();
TQuarrySession* DefaultSession();
// The default session while the unit has one, without making it.
TQuarrySession* DefaultSessionIfAny();
// Frees DefaultEngine and with it the instance and every session component.
void FinalizeQuarryComponents();

}  // namespace quarry

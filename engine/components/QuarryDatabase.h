#pragma once
// TQuarryDatabase: names a database for the datasets of a session and, while
// connected, holds it open: one engine database (TDataDirectory) of the
// session's engine session: a folder of tables, or the in-memory database
// "Memory" (any case, also between path delimiters). It offers transactions,
// SQL without a dataset component, and the engine's backup file (backup,
// backup information, restore) with progress and log events.
//
// Names: path delimiters "\" become "/". DatabaseName names the component
// (never a folder path unless the session made it temporarily for one);
// Directory is the folder, kept without trailing delimiters; an empty folder
// is the process's current folder.
//
// Ownership: the database belongs to one session's list (the session owns it
// only when it is temporary); its datasets are not owned (IQuarryDatabaseClient).
// Errors: misuse raises the platform's database error with the texts below;
// engine failures (a folder that cannot be opened, locks, transactions,
// backup) arrive as EQuarryEngineError, and a failed connect leaves the
// database disconnected. Threads: its session's thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/QuarryDatabaseClient.h"
#include "engine/components/QuarrySession.h"
#include "platform/db/Connection.h"

namespace quarry {

class TQuarryQuery;

class TQuarryDatabase : public db::TCustomConnection {
public:
    explicit TQuarryDatabase(rtl::TComponent* owner = nullptr);
    ~TQuarryDatabase() override;

    static std::string EngineVersion();
    TDataDirectory* Handle() const { return FHandle; }
    TQuarrySession* Session() const { return FSession; }
    bool InTransaction() const;
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }
    int32_t RefCount() const { return FRefCount; }
    void AddRef() { ++FRefCount; }
    void Release() { if (FRefCount > 0) --FRefCount; }
    bool AcquiredHandle() const { return FAcquiredHandle; }

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& value);
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(const std::string& value);
    const std::string& RemoteDatabase() const { return FRemoteDatabase; }
    void SetRemoteDatabase(const std::string& value);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool value);
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& value);

    // Events (Sender is this component).
    std::function<void(TQuarryDatabase* sender, const std::string& step, uint16_t percentDone)> OnBackupProgress,
        OnRestoreProgress;
    std::function<void(TQuarryDatabase* sender, const std::string& logMessage)> OnBackupLog, OnRestoreLog;
    std::function<void(TQuarryDatabase* sender)> OnStartTransaction, OnCommit, OnRollback;

    // Transactions. tables: nullptr (or empty) for every table of the database.
    virtual void StartTransaction(const rtl::TStrings* tables = nullptr);
    virtual void Commit(bool forceFlush = true);
    virtual void Rollback();
    // Commit or rollback of the transaction a dataset's cached updates opened.
    void EndTransaction(bool commit, bool forceFlush);

    // Runs one SQL statement and returns the rows it affected (for a SELECT
    // the rows of its result). Named markers (":name") take the values of
    // params in their order. A query component is not taken yet by this build.
    int32_t Execute(const std::string& sql, TQuarryParams* params = nullptr, TQuarryQuery* query = nullptr);

    // The engine's backup file of the listed tables.
    bool Backup(const std::string& backupName, const std::string& backupDescription, uint8_t compression,
                const rtl::TStrings& backupTables);
    bool BackupInfo(const std::string& backupName, std::string& backupDescription, rtl::TDateTime& backupDateTime,
                    rtl::TStrings& backupTables);
    bool Restore(const std::string& backupName, const rtl::TStrings& backupTables);

    void CloseDataSets();
    void ValidateName(const std::string& name);
    IQuarryDatabaseClient* GetDataSet(int index) const;

    // Finds (and with activate, starts) the session named SessionName and
    // makes this database one of its list.
    void BindSession(bool activate);
    // Binds the component to an engine database that a callback hands over.
    void AttachHandle(TDataDirectory& directory);
    // Lets go of an attached engine database that is being freed.
    void DetachHandle();

    void RegisterClient(db::TDataSet* dataSet) override;
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() override { return FHandle != nullptr; }

private:
    void CheckConnected() const;     // "Cannot perform this operation on a closed database"
    void CheckDisconnected() const;  // "Cannot perform this operation on an open database"
    static bool ProgressCallback(void* clientData, const std::string& step, uint16_t percentDone);
    static bool LogCallback(void* clientData, const std::string& logMessage);

    bool FKeepConnection = true;
    bool FKeepTablesOpen = false;
    bool FTemporary = false;
    int32_t FRefCount = 0;
    bool FAcquiredHandle = false;
    TDataDirectory* FHandle = nullptr;
    TQuarrySession* FSession = nullptr;
    std::string FSessionName, FDatabaseName, FDirectory, FRemoteDatabase;
    bool FRestoring = false;  // which of the backup or restore events the callbacks raise
};

}  // namespace quarry

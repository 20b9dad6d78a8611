#pragma once
// TDataDirectory: one open database of one session: a folder of table files,
// or the in-memory database "Memory" (any case). It owns the folder's lock file
// (TDataDirectoryLocks), one shared TDataTable per table in use (kept sorted by
// name), references to the cursors and SQL statements opened on it, and the
// database transaction: which tables take part and the locks around it.
// Every table-level operation that creates, opens, closes, renames or deletes
// a table goes through it.
//
// Table names: a name that holds a path delimiter ("/" or "\"), ":" is allowed,
// a zero byte or "..", or that is blank, is refused with 11013 before any file
// is touched: a table name never reaches a file outside the folder.
//
// Transactions: unrestricted (every open table, under the database transaction
// lock) or restricted to listed tables (each under its own transaction lock,
// taken in table-ID order). Inside a transaction no change reaches the files.
// A commit writes every table and only then finishes them: when any write
// fails, every table already written puts its bytes back, the transaction
// stays open with all its changes pending, and the error reaches the caller,
// who may commit again or roll back. No table is left half committed.
//
// Errors: 11013 (a read-only database, a table in use, an exclusive conflict,
// a refused name, deleting or renaming a table another process has open),
// 11010 (closing a table that is not in the list), the lock file's and the
// tables' errors. The constructor opens the lock file of a local database and
// raises its errors (a folder that is missing, a lock file that cannot be made
// or opened, a damaged list).
//
// Threads: a database belongs to one session and is used on its thread; it
// takes no lock of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine/HandleObjects.h"

namespace quarry {

class IDirectoryCursor;
class TCallbackObject;
class TDataDirectoryLocks;
class TDataEngine;
class TDataSession;
class TDataTable;
class TQueryStatement;
class TRemoteConnection;
struct TNewTableParams;

// How OpenDataTable opens a table.
struct TOpenTableOptions {
    // No other open of the table is allowed while this one lasts.
    bool IsExclusive = false;
    bool IsTemporary = false;
    // The open is a query's result set or one of its source tables; a client's
    // open (neither) counts as a use by the client.
    bool IsResultSet = false;
    bool IsSourceTable = false;
    // The engine's own open: counts no client use and takes a table already open as it is.
    bool IsSystemOpen = false;
    // Checks the table's headers as they are read.
    bool DoHeaderChecks = true;
};

// How CloseDataTable closes a table; the kind of open must match the one it ends.
struct TCloseTableOptions {
    // A temporary table's cached changes are dropped at its last close, not written.
    bool FreeIfTemporary = false;
    bool IsResultSet = false;
    bool IsSourceTable = false;
    bool IsSystemOpen = false;
};

using pSteppedProgressCallback = bool (*)(void* clientData, const std::string& step, uint16_t percentDone);
using pLogCallback = bool (*)(void* clientData, const std::string& logMessage);

class TDataDirectory : public THandleObject {
public:
    static constexpr size_t MaxNameLength = 60;

    TDataDirectory(TDataSession& owner, const std::string& newName, const std::string& newDirectory);
    ~TDataDirectory() override;

    TDataSession& DataSession() const { return FDataSession; }
    TDataEngine& DataEngine() const;
    const std::string& Name() const { return FName; }
    const std::string& Directory() const { return FDirectory; }
    bool InMemory() const;
    // A database of a remote session: it lives on the server, which named it
    // by RemoteID; no lock file is opened here.
    bool IsRemote() const;
    uint32_t RemoteID() const { return FRemoteID; }
    void SetRemote(uint32_t remoteID, bool readOnly) { FRemoteID = remoteID; FReadOnly = readOnly; }
    bool ReadOnly() const { return FReadOnly; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool value) { FKeepTablesOpen = value; }
    int16_t UseCount() const { return FUseCount; }
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() { if (FUseCount > 0) --FUseCount; }
    bool Resetting() const { return FResetting; }
    TDataDirectoryLocks* Locks() const { return FLocks.get(); }
    bool InTransaction() const { return FInTransaction; }
    bool RestrictedTransaction() const { return FRestrictedTransaction; }
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }
    uint32_t ServerRights() const { return FServerRights; }
    void SetServerRights(uint32_t value) { FServerRights = value; }
    uint16_t ProgressPercent() const;
    // The name of a remote database or in a server engine, else the folder
    // without its trailing delimiter.
    std::string ProperDataDirectoryName() const;
    bool HasOpenTables() const { return !FDataTableList.empty(); }
    // Closed shared tables kept with their cached blocks for their next open
    // (TDataTable::SetKeepBuffersAtClose): they hold no file, gate or lock,
    // and are not tables of the database for anything but that open. At most
    // MaxKeptTables, the least recently closed goes first; creating, renaming,
    // deleting or opening a table exclusively forgets its kept one.
    static constexpr size_t MaxKeptTables = 8;
    size_t KeptTableCount() const { return FKeptTables.size(); }
    size_t DataTableCount() const { return FDataTableList.size(); }
    TDataTable& DataTable(size_t index) const { return *FDataTableList[index]; }
    const std::vector<TDataTable*>& TransactionDataTableList() const { return FTransactionDataTableList; }
    TCallbackObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
    void SetCallbackDatabaseObject(std::unique_ptr<TCallbackObject> value);

    // Table names (no path, no extension) of the folder, sorted without regard to case.
    void ListTableNames(std::vector<std::string>& tableNameList, bool partialDirectory = false) const;
    // Refuses (11013) a name that could leave the folder.
    void CheckTableName(const std::string& tableName) const;

    TDataTable& CreateDataTable(const std::string& newTableName, const TNewTableParams& params, bool isTemporary);
    TDataTable& OpenDataTable(const std::string& existingTableName, const std::string& existingErrorTableName,
                              const TOpenTableOptions& options);
    void CloseDataTable(TDataTable& existingDataTable, const TCloseTableOptions& options);
    void RenameDataTable(const std::string& existingTableName, TDataDirectory& newDataDirectory,
                         const std::string& newTableName, bool backupExtensions);
    void DeleteDataTable(const std::string& existingTableName);
    // A temporary table (isTemporary) is looked for by its name as written:
    // its names are the engine's own.
    bool DataTableExists(const std::string& searchTableName, bool openOnly, bool isTemporary) const;
    std::string GetTempDataTableName() const;
    void CheckNotReadOnly(const std::string& tableName) const;
    void CheckTransaction();

    // tablesList: nullptr or empty for a transaction over every table.
    void StartTransaction(bool noRemoteCall, const std::vector<std::string>* tablesList);
    void CommitTransaction(bool forceFlush, bool releaseLocks, bool noRemoteCall = false);
    void RollbackTransaction(bool noRemoteCall = false);

    void AddDataCursor(IDirectoryCursor* cursor);
    void RemoveDataCursor(IDirectoryCursor* cursor);
    void AddQueryStatement(TQueryStatement* statement);
    void RemoveQueryStatement(TQueryStatement* statement);
    size_t QueryStatementCount() const { return FQueryStatementList.size(); }
    size_t DataCursorCount() const { return FDataCursorList.size(); }
    void CheckCallbacks(void* newClientData);
    void Reset();
    // Writes what exclusive tables hold back (outside a transaction), so that
    // a failure reaches the caller of a close instead of being lost with the
    // object; the files stay as they are when it fails.
    void FlushExclusiveTables();

    void SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback);
    void SetLogCallback(void* clientData, pLogCallback callback);
    // A line for the database's log callback (backup, restore, journals found
    // damaged); nothing without a callback.
    void LogMessage(const std::string& message) const {
        if (FLogCallback) FLogCallback(FLogClientData, message);
    }

    // Backup and restore of listed tables through one backup file (BackupFile.h),
    // under the database's transaction lock (restore also under its transaction
    // write lock). They never raise: a failure is logged through the log
    // callback ("Error during backup of database ..." / "... restore ...") and
    // gives false. A failed backup deletes its file. A restore replaces no table
    // unless the whole backup was read and every listed table restored
    // completely (RestoredTables.h); a restore killed at any point leaves each
    // table whole, as it was or as restored, once its next open finished the
    // exchange (TableSwap.h). Names are taken from the backup only as bare
    // table names. Table names are used without path and data extension.
    // sendProgress and sendLog matter only for a remote database.
    bool Backup(const std::string& backupName, const std::string& backupDescription, uint8_t compression,
                const std::vector<std::string>& backupTables, bool sendProgress, bool sendLog);
    // False (nothing raised) for any problem; the out values may be partly filled.
    bool BackupInfo(const std::string& backupName, std::string& backupDescription, double& backupDateTime,
                    std::vector<std::string>& backupTables);
    bool Restore(const std::string& backupName, const std::vector<std::string>& backupTables, bool sendProgress,
                 bool sendLog);
    // Puts the tables of table files kept elsewhere (full paths of bare table
    // files: name, then the engine's data, index or BLOB extension) in place
    // of this local database's tables of those names, under the same locks
    // and with the same all-or-nothing exchange as Restore; the folder's
    // other files are not touched. A source file is moved when it is on the
    // same file system, else copied (the source then stays). A table whose
    // files lack the index or BLOB file loses its own. Raises the engine's
    // errors (10229 while another has a table of the database open); no table
    // changes then.
    void ReplaceTablesFrom(const std::vector<std::string>& files);

private:
    // A database of a remote session (DataDirectoryRemote.cpp): one request
    // naming the database, the server's error raised; a backup's or restore's
    // progress and log callbacks reach this database's.
    void RemoteCall(uint16_t code, const std::function<void(TRemoteConnection&)>& pack,
                    const std::function<void(TRemoteConnection&)>& unpack) const;
    void RemoteListTableNames(std::vector<std::string>& tableNameList) const;
    bool RemoteTableExists(const std::string& searchTableName) const;
    void RemoteStartTransaction(const std::vector<std::string>* tablesList);
    void RemoteCommitTransaction(bool forceFlush, bool releaseLocks);
    void RemoteRollbackTransaction();
    bool RemoteBackup(const std::string& backupName, const std::string& backupDescription, uint8_t compression,
                      const std::vector<std::string>& backupTables, bool sendProgress, bool sendLog);
    bool RemoteBackupInfo(const std::string& backupName, std::string& backupDescription, double& backupDateTime,
                          std::vector<std::string>& backupTables);
    bool RemoteRestore(const std::string& backupName, const std::vector<std::string>& backupTables, bool sendProgress,
                       bool sendLog);

    static bool BackupCopyProgress(void* clientData, const std::string& fileName, uint16_t percentDone);
    void BackupLog(const std::string& message) const;
    void BackupStep(const std::string& fileName, uint16_t percentDone) const;

    bool FindDataTableIndex(const std::string& name, size_t& index) const;
    void InsertDataTable(std::unique_ptr<TDataTable> table);
    std::unique_ptr<TDataTable> TakeDataTable(TDataTable& table);
    void CloseUnusedTables();
    std::unique_ptr<TDataTable> TakeKeptTable(const std::string& name);
    void ForgetKeptTable(const std::string& name);
    void KeepClosedTable(std::unique_ptr<TDataTable> table);
    void CommitTables(const std::vector<TDataTable*>& tables, bool forceFlush, bool releaseLocks);
    void FireTransactionTrigger(uint8_t kind, const std::vector<std::string>* tables);
    [[noreturn]] void RaiseTableError(uint16_t code, const std::string& tableName) const;

    TDataSession& FDataSession;
    std::string FName;
    std::string FDirectory;
    bool FReadOnly = false;
    bool FKeepTablesOpen = false;
    std::unique_ptr<TDataDirectoryLocks> FLocks;
    bool FFreeing = false;
    std::vector<std::unique_ptr<TDataTable>> FDataTableList;
    std::vector<TDataTable*> FTransactionDataTableList;
    std::vector<std::unique_ptr<TDataTable>> FKeptTables;  // the most recently closed last
    std::vector<IDirectoryCursor*> FDataCursorList;
    std::vector<TQueryStatement*> FQueryStatementList;
    int16_t FUseCount = 0;
    bool FResetting = false;
    bool FInTransaction = false;
    bool FRestrictedTransaction = false;
    bool FSuppressTriggers = false;
    uint32_t FServerRights = 0;
    uint32_t FRemoteID = 0;
    void* FSteppedProgressClientData = nullptr;
    pSteppedProgressCallback FSteppedProgressCallback = nullptr;
    void* FLogClientData = nullptr;
    pLogCallback FLogCallback = nullptr;
    std::unique_ptr<TCallbackObject> FCallbackDatabaseObject;
};

}  // namespace quarry

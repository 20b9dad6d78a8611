/*
 * Manages the tables of one database for a session: opening, closing, creating, renaming and
 * deleting them, and running transactions over them. FDataTableList owns the listed tables, sorted
 * by name; a shared table whose last use ends may move to FKeptTables with its cached blocks until
 * the next open takes it back. FTransactionDataTableList holds plain pointers into the first list,
 * so a table must leave both together. Transactions lock through FLocks or the tables, commit
 * through CommitTables and finish by closing tables nobody uses. For a remote session the server
 * holds tables and locks, and this object mirrors the transaction state.
 */
#include "engine/core/database/DataDirectory.h"

#include <algorithm>
#include <cstdlib>

#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/database/CommitJournal.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/database/QueryStatement.h"
#include "engine/core/database/TableSwap.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/routines/PathRoutines.h"
#include "platform/os/OSLocale.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// Removes spaces alone, not tabs or line ends. For ' ab ' the first kept position is 1 and the
// last is 2, so two characters are taken; a blank text gives an empty one.
std::string TrimText(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The key a listed or searched table name is compared by: the file name part
// without the given data extension, cut to 60 characters.
std::string TableKey(const std::string& name, const std::string& extension) {
    return RemoveFileExt(ExtractFileName(TrimText(name)), extension).substr(0, TDataDirectory::MaxNameLength);
}

// The file part of a table file name as table files are made: in lower case.
std::string LowerFilePart(const std::string& name) {
    std::string lower = name;
    // Changes the ASCII letters A to Z and leaves other bytes as they are, so the result does not
    // depend on the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

}  // namespace

// The lock object is made for a remote session too, but opened just for a local one. Read-only is
// known only after that open, so the clearing of set marks, which needs a writable database, comes
// last.
TDataDirectory::TDataDirectory(TDataSession& owner, const std::string& newName, const std::string& newDirectory)
    : FDataSession(owner), FName(newName.substr(0, MaxNameLength)), FDirectory(newDirectory) {
    FLocks = std::make_unique<TDataDirectoryLocks>(*this);
    if (owner.IsRemote()) return;  // the server keeps the lock file
    FLocks->Open();
    FReadOnly = FLocks->ReadOnly();
    if (!FReadOnly) ClearSettledSetMarks(*this);
}

bool TDataDirectory::IsRemote() const { return FDataSession.IsRemote(); }

// Frees in order of dependence: statements may free their result cursors, cursors may use tables,
// and the locks go after the tables.
TDataDirectory::~TDataDirectory() {
    try {
        Reset();
    } catch (...) {
        // a database that goes frees what it holds whatever its reset says
    }
    // From here RemoveQueryStatement does nothing, because the loop below takes each statement off
    // the list before deleting it.
    FFreeing = true;
    while (!FQueryStatementList.empty()) {
        TQueryStatement* statement = FQueryStatementList.back();
        FQueryStatementList.pop_back();
        delete statement;
    }
    while (!FDataCursorList.empty()) {
        IDirectoryCursor* cursor = FDataCursorList.back();
        FDataCursorList.pop_back();
        delete cursor;
    }
    // These are plain pointers to tables owned by FDataTableList, so they are dropped before the
    // tables are freed.
    FTransactionDataTableList.clear();
    FKeptTables.clear();
    while (!FDataTableList.empty()) FDataTableList.pop_back();
    FLocks.reset();
}

TDataEngine& TDataDirectory::DataEngine() const { return FDataSession.DataEngine(); }

bool TDataDirectory::InMemory() const { return IsMemoryDatabaseName(FName); }

uint16_t TDataDirectory::ProgressPercent() const { return FDataSession.ProgressPercent(); }

// The name shown in errors: the database name for remote and server sessions, otherwise the folder
// without outer spaces or its trailing delimiter.
std::string TDataDirectory::ProperDataDirectoryName() const {
    if (IsRemote() || FDataSession.IsServer()) return FName;
    return RemoveTrailingBackslash(TrimText(FDirectory));
}

void TDataDirectory::SetCallbackDatabaseObject(std::unique_ptr<TCallbackObject> value) {
    FCallbackDatabaseObject = std::move(value);
}

void TDataDirectory::RaiseTableError(uint16_t code, const std::string& tableName) const {
    TErrorContext context;
    context.TableName = tableName;
    context.DatabaseName = ProperDataDirectoryName();
    DataEngine().RaiseError(code, context);
}

// Checks a trimmed copy, while the error carries the name as it was given. Names that could lead
// out of the database folder, through a delimiter or '..', are refused.
void TDataDirectory::CheckTableName(const std::string& tableName) const {
    const std::string trimmed = TrimText(tableName);
    // The explicit length 3 keeps the zero byte in the set of refused characters.
    const bool refused = trimmed.empty() || trimmed.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
                         trimmed.find("..") != std::string::npos;
    if (refused) RaiseTableError(QUARRY_OSEACCES, tableName);
}

void TDataDirectory::CheckNotReadOnly(const std::string& tableName) const {
    if (FReadOnly) RaiseTableError(QUARRY_OSEACCES, tableName);
}

void TDataDirectory::ListTableNames(std::vector<std::string>& tableNameList, bool partialDirectory) const {
    tableNameList.clear();
    if (IsRemote()) return RemoteListTableNames(tableNameList);
    std::string mask = FDirectory + "*" + DataEngine().DataExtension();
    if (partialDirectory) mask = RemoveTrailingBackslash(FDirectory) + "*/*" + DataEngine().DataExtension();
    DataEngine().FileRegistry().GetFileNames(InMemory(), mask, tableNameList, false, false);
    // Sorted with the same comparison as the open table list. A remote list has returned above and
    // keeps the order it came in.
    std::stable_sort(tableNameList.begin(), tableNameList.end(),
                     [](const std::string& a, const std::string& b) { return os::CompareNames(a, b) < 0; });
}

// ---- the sorted table list ----

bool TDataDirectory::FindDataTableIndex(const std::string& name, size_t& index) const {
    // A binary search, which relies on the list being sorted by trimmed name under CompareNames.
    // When nothing matches, index receives the place where the name belongs: for D in A, C, E the
    // search looks at C, then E, and ends with index 2.
    const std::string key = TrimText(name);
    size_t low = 0, high = FDataTableList.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        const int c = os::CompareNames(TrimText(FDataTableList[mid]->TableName()), key);
        if (c == 0) {
            index = mid;
            return true;
        }
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    index = low;
    return false;
}

// Inserts at the place the search reports, which keeps the list sorted. Callers make sure
// beforehand that the name is not listed, since a second entry of the same name could hide the
// first from the search.
void TDataDirectory::InsertDataTable(std::unique_ptr<TDataTable> table) {
    size_t index = 0;
    FindDataTableIndex(table->TableName(), index);
    FDataTableList.insert(FDataTableList.begin() + ptrdiff_t(index), std::move(table));
}

// A plain scan, because kept tables stand in the order they were closed, not by name. The caller
// becomes the owner; null means none was kept.
std::unique_ptr<TDataTable> TDataDirectory::TakeKeptTable(const std::string& name) {
    const std::string key = TrimText(name);
    for (auto it = FKeptTables.begin(); it != FKeptTables.end(); ++it) {
        if (os::CompareNames(TrimText((*it)->TableName()), key) != 0) continue;
        std::unique_ptr<TDataTable> taken = std::move(*it);
        FKeptTables.erase(it);
        return taken;
    }
    return nullptr;
}

// The returned owner is dropped at once, which frees the table together with its cached blocks.
void TDataDirectory::ForgetKeptTable(const std::string& name) { TakeKeptTable(name); }

void TDataDirectory::KeepClosedTable(std::unique_ptr<TDataTable> table) {
    table->ClearClientUseCount();  // as a table opened afresh
    // Removing an older entry first leaves at most one kept table per name, and means that a
    // replacement does not push out another table when the list is full.
    ForgetKeptTable(table->TableName());
    // New entries go to the back, so the front one has been kept longest and makes room.
    if (FKeptTables.size() >= MaxKeptTables) FKeptTables.erase(FKeptTables.begin());
    FKeptTables.push_back(std::move(table));
}

// Finds the table by address, not by name, and hands its ownership to the caller. A caller that
// ignores the result frees the table, and references to it are then dead.
std::unique_ptr<TDataTable> TDataDirectory::TakeDataTable(TDataTable& table) {
    for (auto it = FDataTableList.begin(); it != FDataTableList.end(); ++it) {
        if (it->get() != &table) continue;
        std::unique_ptr<TDataTable> taken = std::move(*it);
        FDataTableList.erase(it);
        // Without this a restricted transaction would keep a pointer to a table that may be freed
        // next.
        FTransactionDataTableList.erase(
            std::remove(FTransactionDataTableList.begin(), FTransactionDataTableList.end(), &table),
            FTransactionDataTableList.end());
        return taken;
    }
    return nullptr;
}

// ---- opening and closing tables ----

TDataTable& TDataDirectory::OpenDataTable(const std::string& existingTableName,
                                          const std::string& existingErrorTableName, const TOpenTableOptions& options) {
    const bool isExclusive = options.IsExclusive, isTemporary = options.IsTemporary;
    const bool isResultSet = options.IsResultSet, isSourceTable = options.IsSourceTable;
    const bool isSystemOpen = options.IsSystemOpen, doHeaderChecks = options.DoHeaderChecks;
    CheckTableName(existingTableName);
    // True when both flags are set or neither is. CloseDataTable tests the same pair of flags, so
    // an open and its close must be given the same values or the client count drifts.
    const bool clientUse = isResultSet == isSourceTable;
    size_t index = 0;
    if (FindDataTableIndex(existingTableName, index)) {
        TDataTable& table = *FDataTableList[index];
        // A system open of a listed table takes it as it stands and counts no use.
        if (isSystemOpen) return table;
        if (table.UseCount() > 0 || table.InTransaction() || FKeepTablesOpen) {
            // Exclusive use on either side refuses the open, with one exception: a table with no
            // uses left that is listed because of a transaction may be opened again. The existing
            // mode then stays as it was.
            if ((table.Exclusive() || isExclusive) && (table.UseCount() > 0 || !table.InTransaction()))
                RaiseTableError(QUARRY_OSEACCES, existingTableName);
            table.OpenTable(false, doHeaderChecks);
            if (clientUse) table.IncClientUseCount();
            return table;
        }
        // Nobody uses this table and no transaction holds it, so it can take on the mode of the
        // new open.
        table.SetExclusive(isExclusive);
        table.SetTemporary(isTemporary);
        table.OpenTable(false, doHeaderChecks);
        if (clientUse) table.IncClientUseCount();
        // A table opened during a transaction over the whole database must join it, or its changes
        // would escape the commit and rollback. A restricted transaction keeps to its listed
        // tables, and result sets stay outside.
        if (FInTransaction && !FRestrictedTransaction && !isResultSet) table.StartTransaction(false);
        return table;
    }
    // A kept table serves a plain shared open of the same name only; any
    // other open starts from nothing, and the kept one is forgotten.
    std::unique_ptr<TDataTable> table = TakeKeptTable(existingTableName);
    if (table && (isExclusive || isTemporary || isResultSet || isSystemOpen || !doHeaderChecks ||
                  table->TableName() != existingTableName || table->ErrorTableNameAsGiven() != existingErrorTableName))
        table.reset();
    if (!table)
        table = std::make_unique<TDataTable>(*this, existingTableName, existingErrorTableName, isExclusive,
                                             isTemporary, FReadOnly);
    // Done before the table enters the list, so when the open or the start of its transaction
    // raises, the local owner frees it and the list stays unchanged.
    table->OpenTable(isSystemOpen, doHeaderChecks);
    if (!isSystemOpen && clientUse) table->IncClientUseCount();
    if (FInTransaction && !FRestrictedTransaction && !isResultSet) table->StartTransaction(false);
    // Taken before the owner is moved away. The reference stays valid because the list stores
    // pointers, so the table itself does not change its address.
    TDataTable& opened = *table;
    InsertDataTable(std::move(table));
    return opened;
}

void TDataDirectory::CloseDataTable(TDataTable& existingDataTable, const TCloseTableOptions& options) {
    const bool freeIfTemporary = options.FreeIfTemporary, isResultSet = options.IsResultSet;
    const bool isSourceTable = options.IsSourceTable, isSystemOpen = options.IsSystemOpen;
    size_t index = 0;
    // The name must lead to this very object; another table listed under the same name does not
    // count.
    if (!FindDataTableIndex(existingDataTable.TableName(), index) || FDataTableList[index].get() != &existingDataTable)
        RaiseTableError(QUARRY_OSENOENT, existingDataTable.ProperTableName());
    TDataTable& table = existingDataTable;
    if (isSystemOpen) {
        table.CloseTable(freeIfTemporary, true);
        // A system open counts no use, so a table that nobody else uses and no transaction holds
        // is freed here. The reference must not be used after this line.
        if (table.UseCount() == 0 && !table.InTransaction()) TakeDataTable(table);
        return;
    }
    if (table.UseCount() > 0) {
        // The last close of a shared table keeps its cached blocks for the
        // next open, which proves them current or drops them.
        table.SetKeepBuffersAtClose(table.UseCount() == 1 && !FKeepTablesOpen && !isResultSet);
        // Resets the flag when the block is left, also by an error, so a later close does not keep
        // blocks by mistake.
        rtl::TFinally noKeep{[&table] { table.SetKeepBuffersAtClose(false); }};
        table.CloseTable(freeIfTemporary, false);
    }
    // A table in a transaction stays listed after its last use, because commit and rollback still
    // need it. FKeepTablesOpen holds shared tables in the list as well, but not exclusive ones.
    if (table.UseCount() == 0 && !table.InTransaction() && (!FKeepTablesOpen || table.Exclusive())) {
        // Ownership is now local: the table either moves to the kept list or is freed when this
        // block ends.
        std::unique_ptr<TDataTable> taken = TakeDataTable(table);
        if (taken && taken->HoldsKeptBuffers() && !taken->IsOpen()) KeepClosedTable(std::move(taken));
        // The table may be gone by now, so the client count below must not be touched.
        return;
    }
    if (isResultSet == isSourceTable) table.DecClientUseCount();
}

// Makes a table in exclusive mode. An unused entry already listed under the name is reused, while
// one in use or in a transaction refuses the create. A new object is listed after its files are
// made, so a failed create leaves no entry for it.
TDataTable& TDataDirectory::CreateDataTable(const std::string& newTableName, const TNewTableParams& params,
                                            bool isTemporary) {
    CheckTableName(newTableName);
    CheckNotReadOnly(newTableName);
    ForgetKeptTable(newTableName);
    size_t index = 0;
    if (FindDataTableIndex(newTableName, index)) {
        TDataTable& table = *FDataTableList[index];
        if (table.UseCount() > 0 || table.InTransaction()) RaiseTableError(QUARRY_OSEACCES, newTableName);
        table.SetExclusive(true);
        table.SetTemporary(isTemporary);
        table.CreateTable(params);
        return table;
    }
    auto table = std::make_unique<TDataTable>(*this, newTableName, std::string(), true, isTemporary, FReadOnly);
    table->CreateTable(params);
    TDataTable& created = *table;
    InsertDataTable(std::move(table));
    return created;
}

// Works on the listed object if there is one, provided it has no uses; otherwise a temporary
// object does the rename and never enters the list.
void TDataDirectory::RenameDataTable(const std::string& existingTableName, TDataDirectory& newDataDirectory,
                                     const std::string& newTableName, bool backupExtensions) {
    CheckTableName(existingTableName);
    CheckTableName(newTableName);
    CheckNotReadOnly(existingTableName);
    // Kept copies under the old and the new name are dropped first, so a later open cannot pick up
    // cached blocks from before the rename.
    ForgetKeptTable(existingTableName);
    newDataDirectory.ForgetKeptTable(newTableName);
    size_t index = 0;
    if (FindDataTableIndex(existingTableName, index)) {
        TDataTable& table = *FDataTableList[index];
        if (table.UseCount() > 0) RaiseTableError(QUARRY_OSEACCES, existingTableName);
        if (FKeepTablesOpen) {
            // Lowered for this close and raised again when the block ends, also when the close
            // raises.
            FKeepTablesOpen = false;
            rtl::TFinally keepOpen{[this] { FKeepTablesOpen = true; }};
            table.CloseTable(true, false);
        }
        table.RenameTable(newDataDirectory, newTableName, backupExtensions);
        // Taken off the list before its name changes, because the list is sorted by name: a change
        // in place would put the entry where the binary search does not look.
        std::unique_ptr<TDataTable> moved = TakeDataTable(table);
        moved->SetTableName(newTableName);
        InsertDataTable(std::move(moved));
        return;
    }
    TDataTable table(*this, existingTableName, std::string(), false, false, FReadOnly);
    table.RenameTable(newDataDirectory, newTableName, backupExtensions);
}

// Follows the same path as a rename: kept copy dropped, a table in use refused, and a listed but
// idle one closed before its files go.
void TDataDirectory::DeleteDataTable(const std::string& existingTableName) {
    CheckTableName(existingTableName);
    CheckNotReadOnly(existingTableName);
    ForgetKeptTable(existingTableName);
    size_t index = 0;
    if (FindDataTableIndex(existingTableName, index)) {
        TDataTable& table = *FDataTableList[index];
        if (table.UseCount() > 0) RaiseTableError(QUARRY_OSEACCES, existingTableName);
        if (FKeepTablesOpen) {
            FKeepTablesOpen = false;
            rtl::TFinally keepOpen{[this] { FKeepTablesOpen = true; }};
            table.CloseTable(true, false);
        }
        table.DeleteTable();
        // The unused result frees the table object. When DeleteTable raises, this line is not
        // reached and the entry stays listed.
        TakeDataTable(table);
        return;
    }
    TDataTable table(*this, existingTableName, std::string(), false, false, FReadOnly);
    table.DeleteTable();
}

// Goes from cheap to costly: a binary search of the open tables, a full pass over them, and then
// the server or the disk. With openOnly the answer comes from the open tables alone.
bool TDataDirectory::DataTableExists(const std::string& searchTableName, bool openOnly, bool isTemporary) const {
    const std::string& extension = isTemporary ? DataEngine().DataTempExtension() : DataEngine().DataExtension();
    const std::string key = TableKey(searchTableName, extension);
    size_t index = 0;
    if (!key.empty() && FindDataTableIndex(key, index)) return true;
    // The list is sorted by full names, while the key has lost its extension and anything past 60
    // characters. If the data extension is .dat, a table listed as orders.dat is missed by the
    // search for orders but found here.
    for (const auto& table : FDataTableList)
        if (os::CompareNames(TableKey(table->TableName(), DataEngine().DataExtension()), key) == 0) return true;
    if (openOnly || key.empty()) return false;
    if (IsRemote()) return RemoteTableExists(searchTableName);
    const std::string bare = ExtractFileName(TrimText(searchTableName));
    // Temporary tables carry names the engine made, spelt one way only: the
    // lower-case one their files are made with.
    if (isTemporary && !InMemory())
        return DataEngine().FileRegistry().FileExistsAsWritten(
            FDirectory + LowerFilePart(ReplaceFileExt(bare, DataEngine().DataExtension(), extension)));
    const std::string fileName = FDirectory + ReplaceFileExt(bare, DataEngine().DataExtension(), extension);
    return DataEngine().FileRegistry().FileExists(fileName, InMemory(), false);
}

// Joins up to five digits of the thread ID and a counter: thread 1234567 tries 123450, then 123451
// and so on, each with the temporary extension. No file is created here.
std::string TDataDirectory::GetTempDataTableName() const {
    // Widened to 64 bits before the sign is removed, since the absolute value of the smallest
    // 32-bit number does not fit in 32 bits.
    const std::string prefix = std::to_string(std::llabs(static_cast<long long>(int32_t(os::GetThreadID())))).substr(0, 5);
    for (uint32_t counter = 0;; ++counter) {
        const std::string candidate = prefix + std::to_string(counter) + DataEngine().DataTempExtension();
        if (DataTableExists(candidate, false, true)) continue;
        // An index or blob file left under the name (by a process that ended
        // before its table's last close) would refuse the table's create.
        if (!InMemory()) {
            TFileRegistry& registry = DataEngine().FileRegistry();
            const std::string stem = FDirectory + LowerFilePart(prefix + std::to_string(counter));
            if (registry.FileExistsAsWritten(stem + LowerFilePart(DataEngine().IndexTempExtension())) ||
                registry.FileExistsAsWritten(stem + LowerFilePart(DataEngine().BlobTempExtension())))
                continue;
        }
        return candidate;
    }
}

// ---- transactions ----

void TDataDirectory::CheckTransaction() {
    // Commits with a forced flush and releases the locks, so the transaction is over when this
    // returns without an error.
    if (FInTransaction) CommitTransaction(true, true);
}

void TDataDirectory::FireTransactionTrigger(uint8_t kind, const std::vector<std::string>* tables) {
    if (!FSuppressTriggers) DataEngine().Hooks().TransactionTrigger(kind, &FDataSession, this, tables);
}

// Starts a transaction over the listed tables, or over the whole database when the list is null or
// empty. In a read-only database, or with a transaction already running, the call does nothing and
// reports nothing.
void TDataDirectory::StartTransaction(bool noRemoteCall, const std::vector<std::string>* tablesList) {
    if (FReadOnly || FInTransaction) return;
    if (IsRemote()) {
        // The server holds the tables and their transaction; this side mirrors its state.
        if (!noRemoteCall) RemoteStartTransaction(tablesList);
        // Set even when noRemoteCall skips the call to the server, so that this side knows the
        // kind of transaction in both cases.
        FRestrictedTransaction = tablesList && !tablesList->empty();
        FInTransaction = true;
        FireTransactionTrigger(ttStartTransaction, FRestrictedTransaction ? tablesList : nullptr);
        return;
    }
    const bool restricted = tablesList && !tablesList->empty();
    std::vector<TDataTable*> started;
    // Becomes true after the lock is really taken, so the undo step below does not release a lock
    // that was never held.
    bool databaseLocked = false;
    // A start that fails leaves no table in a transaction and no lock taken.
    rtl::TOnFailure undoStart{[&] {
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            try {
                (*it)->RollbackTransaction(restricted);
            } catch (...) {
                // the error that stopped the start is the one to report
            }
        }
        if (databaseLocked) {
            try {
                FLocks->TransUnlockDataDirectory();
            } catch (...) {
            }
        }
        // Needed because the trigger at the end runs with this flag already set; if it raises, the
        // whole start is undone.
        FInTransaction = false;
        FTransactionDataTableList.clear();
        try {
            CloseUnusedTables();
        } catch (...) {
        }
    }};
    if (restricted) {
        FRestrictedTransaction = true;
        std::vector<std::string> keys;
        for (const std::string& name : *tablesList) {
            // A listed table that is not open yet is opened without counting a use. It stays
            // listed for the transaction, and CloseUnusedTables lets it go afterwards.
            if (!DataTableExists(name, true, false)) OpenDataTable(name, name, {.IsSystemOpen = true});
            keys.push_back(TableKey(name, DataEngine().DataExtension()));
        }
        FTransactionDataTableList.clear();
        // Walks the open tables rather than the given names, so a table named twice in the list is
        // still entered once.
        for (const auto& table : FDataTableList) {
            const std::string key = TableKey(table->TableName(), DataEngine().DataExtension());
            for (const std::string& listed : keys)
                if (os::CompareNames(key, listed) == 0) {
                    FTransactionDataTableList.push_back(table.get());
                    break;
                }
        }
        // Ordering by TableID makes sessions that start on the same tables take them in the same
        // order, so that neither holds one table while waiting for another the other has. A table
        // without a lock object counts as 0 and goes first.
        std::stable_sort(FTransactionDataTableList.begin(), FTransactionDataTableList.end(),
                         [](const TDataTable* a, const TDataTable* b) {
                             const int32_t idA = a->DataTableLocks() ? a->DataTableLocks()->TableID() : 0;
                             const int32_t idB = b->DataTableLocks() ? b->DataTableLocks()->TableID() : 0;
                             return idA < idB;
                         });
        for (TDataTable* table : FTransactionDataTableList) {
            table->StartTransaction(true);
            // Added after its start succeeded, so the undo step rolls back exactly the tables that
            // were started.
            started.push_back(table);
        }
    } else {
        FRestrictedTransaction = false;
        // The database lock comes before any table starts, and the undo step releases it after the
        // tables are rolled back.
        FLocks->TransLockDataDirectory();
        databaseLocked = true;
        for (const auto& table : FDataTableList) {
            table->StartTransaction(false);
            started.push_back(table.get());
        }
    }
    FInTransaction = true;
    FireTransactionTrigger(ttStartTransaction, restricted ? tablesList : nullptr);
}

// Every table takes its write lock and keeps its old bytes, then writes,
// last to first; only when all have written does any finish. When more than
// one table writes blocks, one commit record of all their old bytes is on
// disk (synced with forced flushes) before the first of them is written, and
// goes after the last: a process killed in between leaves every table to be
// rolled back by whoever next opens or locks one of them. A failing write
// puts the failing table's bytes back itself; the tables written before it
// put theirs back here, in the reverse order.
void TDataDirectory::CommitTables(const std::vector<TDataTable*>& tables, bool forceFlush, bool releaseLocks) {
    // These two lists record how far the commit came. With tables A, B and C, prepared becomes C,
    // B, A. If writing A fails, written holds C and B: B is undone, then C, and all three are
    // abandoned.
    std::vector<TDataTable*> prepared, written;
    TCommitJournal journal;
    const bool sync = forceFlush || FDataSession.ForceBufferFlush();
    try {
        for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
            (*it)->PrepareCommit(FRestrictedTransaction);
            prepared.push_back(*it);
        }
        std::vector<TDataTable*> writers;
        // Tables with no blocks to write still go through every commit step, but they need no old
        // bytes in the record.
        for (TDataTable* table : prepared)
            if (table->CommitWritesBlocks()) writers.push_back(table);
        // With a single writer no record is made, and the false from Written tells WriteCommit
        // that no shared record covers the table.
        if (writers.size() > 1) {
            std::vector<TCommitJournal::TMember> members;
            for (TDataTable* table : writers)
                members.push_back({table->DataFile().FileName(), table->JournalPath(), table->CommitJournalBytes()});
            journal.Write(members, sync);
        }
        for (TDataTable* table : prepared) {
            table->WriteCommit(forceFlush, FRestrictedTransaction, journal.Written());
            written.push_back(table);
        }
        // This call is still inside the try block, so an error while the record is being removed
        // undoes all the tables.
        journal.Remove(sync);
    } catch (...) {
        // Stays true only if every written table got its old bytes back. A single table that needs
        // repair must keep the record on disk, because its old bytes are stored there.
        bool putBack = true;
        for (auto it = written.rbegin(); it != written.rend(); ++it) {
            (*it)->UndoCommit();
            putBack &= !(*it)->NeedsRepair();
        }
        // Covers all prepared tables, written or not. A table whose PrepareCommit raised is not
        // among them.
        for (TDataTable* table : prepared) table->AbandonCommit(FRestrictedTransaction);
        // What could not be put back here is put back from the record by the
        // next process that opens one of the tables.
        if (putBack) journal.Discard();
        throw;
    }
    // Reached once the journal is gone and no table can need undoing, so the tables may now give
    // up their old bytes and, with releaseLocks, their locks.
    for (TDataTable* table : written) table->FinishCommit(releaseLocks, FRestrictedTransaction);
}

// Commits on the server, over the restricted list or over all open tables. When the commit raises,
// FInTransaction is still true, so the caller can roll back.
void TDataDirectory::CommitTransaction(bool forceFlush, bool releaseLocks, bool noRemoteCall) {
    if (FReadOnly || !FInTransaction) return;
    std::vector<TDataTable*> tables;
    if (IsRemote()) {
        if (!noRemoteCall) RemoteCommitTransaction(forceFlush, releaseLocks);
    } else if (FRestrictedTransaction) {
        tables = FTransactionDataTableList;
        CommitTables(tables, forceFlush, releaseLocks);
    } else {
        for (const auto& table : FDataTableList) tables.push_back(table.get());
        // Held just while the tables are written; the block below releases it on success and on
        // error alike.
        FLocks->TransWriteLockDataDirectory();
        {
            rtl::TFinally writeUnlock{[this] { FLocks->TransWriteUnlockDataDirectory(); }};
            CommitTables(tables, forceFlush, releaseLocks);
        }
        // The transaction lock goes last, after the tables are committed and the write lock is
        // released.
        if (releaseLocks) FLocks->TransUnlockDataDirectory();
    }
    // Without releaseLocks the data is committed but the transaction goes on: its state and table
    // list stay, and no trigger fires.
    if (!releaseLocks) return;
    FInTransaction = false;
    FTransactionDataTableList.clear();
    FireTransactionTrigger(ttCommitTransaction, nullptr);
    // Tables that were listed only for the transaction can go now that it has ended.
    CloseUnusedTables();
}

// Carries on past errors so that the transaction is over on this side whatever happens. The first
// error is kept and raised at the end, after tables, lock, state and trigger have been dealt with.
void TDataDirectory::RollbackTransaction(bool noRemoteCall) {
    if (FReadOnly || !FInTransaction) return;
    std::exception_ptr failure;
    std::vector<TDataTable*> tables;
    if (IsRemote()) {
        try {
            // A database being closed is rolled back by the server's close.
            if (!noRemoteCall && !FResetting) RemoteRollbackTransaction();
        } catch (...) {
            failure = std::current_exception();  // this side still ends its transaction
        }
    } else if (FRestrictedTransaction) {
        tables = FTransactionDataTableList;
    } else {
        for (const auto& table : FDataTableList) tables.push_back(table.get());
    }
    // For a remote session the list is empty and this loop does nothing; local tables are rolled
    // back last to first.
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        try {
            (*it)->RollbackTransaction(FRestrictedTransaction);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    // A restricted transaction never took the database lock, and a remote one holds none on this
    // side.
    if (!FRestrictedTransaction && !IsRemote()) {
        try {
            FLocks->TransUnlockDataDirectory();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    FInTransaction = false;
    FTransactionDataTableList.clear();
    FireTransactionTrigger(ttRollbackTransaction, nullptr);
    CloseUnusedTables();
    if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::CloseUnusedTables() {
    // Runs from the back because closing removes entries: those still to be visited keep their
    // index. With three tables, i takes the values 2, 1 and 0.
    for (size_t i = FDataTableList.size(); i-- > 0;) {
        // Covers a close that shortens the list by more than the one entry.
        if (i >= FDataTableList.size()) continue;
        TDataTable& table = *FDataTableList[i];
        if (table.UseCount() == 0) CloseDataTable(table, {.FreeIfTemporary = true});
    }
}

// ---- cursors, statements, reset ----

void TDataDirectory::AddDataCursor(IDirectoryCursor* cursor) { FDataCursorList.push_back(cursor); }

// Also while the database goes: a statement freed then frees its result cursor,
// which must leave the list (each entry is taken off before it is freed).
void TDataDirectory::RemoveDataCursor(IDirectoryCursor* cursor) {
    FDataCursorList.erase(std::remove(FDataCursorList.begin(), FDataCursorList.end(), cursor), FDataCursorList.end());
}

void TDataDirectory::AddQueryStatement(TQueryStatement* statement) { FQueryStatementList.push_back(statement); }

void TDataDirectory::RemoveQueryStatement(TQueryStatement* statement) {
    // The destructor has already taken the statement off the list, so there is nothing to remove.
    if (FFreeing) return;
    FQueryStatementList.erase(std::remove(FQueryStatementList.begin(), FQueryStatementList.end(), statement),
                              FQueryStatementList.end());
}

// Client data is replaced only where a callback is set, so it stays null beside a null callback;
// cursors and statements decide for themselves.
void TDataDirectory::CheckCallbacks(void* newClientData) {
    if (FSteppedProgressCallback) FSteppedProgressClientData = newClientData;
    if (FLogCallback) FLogClientData = newClientData;
    for (IDirectoryCursor* cursor : FDataCursorList) cursor->CheckCallbacks(newClientData);
    for (TQueryStatement* statement : FQueryStatementList) statement->CheckCallbacks(newClientData);
}

// A null callback also drops its client data, so no pointer to the caller's object is left behind.
void TDataDirectory::SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback) {
    FSteppedProgressClientData = callback ? clientData : nullptr;
    FSteppedProgressCallback = callback;
}

void TDataDirectory::SetLogCallback(void* clientData, pLogCallback callback) {
    FLogClientData = callback ? clientData : nullptr;
    FLogCallback = callback;
}

// Tables in a transaction are left out, because their changes must reach the files through the
// commit, which can still undo them. Read-only and temporary tables are skipped as well.
void TDataDirectory::FlushExclusiveTables() {
    for (const auto& table : FDataTableList)
        if (table->IsOpen() && table->Exclusive() && !table->ReadOnly() && !table->Temporary() &&
            !table->InTransaction())
            table->FlushBuffers(true, false, false, false, false);
}

// Rolls back first and then resets statements, cursors and tables, in that order. While FResetting
// is set, a remote rollback makes no call to the server.
void TDataDirectory::Reset() {
    FResetting = true;
    try {
        FCallbackDatabaseObject.reset();
        RollbackTransaction();
    } catch (...) {
        // The rollback has done its work by the time it raises, so statements and cursors are
        // reset here too before the error goes on. Tables and kept tables are left as they are on
        // this path.
        for (TQueryStatement* statement : FQueryStatementList) statement->Reset();
        for (IDirectoryCursor* cursor : FDataCursorList) cursor->Reset();
        FResetting = false;
        throw;
    }
    for (TQueryStatement* statement : FQueryStatementList) statement->Reset();
    for (IDirectoryCursor* cursor : FDataCursorList) cursor->Reset();
    for (const auto& table : FDataTableList) table->Reset();
    // Kept tables are idle, so they are freed with their cached blocks rather than reset.
    FKeptTables.clear();
    FResetting = false;
}

}  // namespace quarry

#include "engine/core/database/RestoredTables.h"

#include <array>
#include <exception>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/engine/EngineErrors.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

std::string LowerName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

}  // namespace

TRestoredTables::TRestoredTables(TDataDirectory& dataDirectory) : FDataDirectory(dataDirectory) {}

TRestoredTables::~TRestoredTables() {
    try {
        Discard();
    } catch (...) {
        // what cannot go stays under its journal, which the next open clears;
        // no table changes
    }
}

std::string TRestoredTables::TableFileName(const std::string& tableName, const std::string& extension) const {
    return FDataDirectory.Directory() + LowerName(tableName + extension);
}

TRestoredTables::TTable& TRestoredTables::Table(const std::string& tableName) {
    for (TTable& table : FTables)
        if (os::CompareNames(table.Name, tableName) == 0) return table;
    TTable table;
    table.Name = tableName;
    table.Swap = std::make_unique<TTableSwap>(FDataDirectory, tableName);
    TTableSwap& swap = *table.Swap;
    // An exchange of this table that a dead writer left is finished first,
    // so that its files are not mistaken for the table's.
    if (swap.Pending() && !FDataDirectory.DataTableExists(tableName, true, false)) {
        TSwapJournal earlier;
        if (swap.ReadJournal(earlier)) swap.Recover(earlier);
    }
    table.Journal.State = TSwapState::Building;
    table.Journal.NewBase = swap.UnusedNewBase();
    // The old files go once the restore is complete: the table's backup
    // files (of an optimise or restructure) are not touched.
    table.Journal.KeepBackups = false;
    table.Journal.OldHas = swap.FilesOf(tableName);
    FTables.push_back(std::move(table));
    TTable& added = FTables.back();
    added.Swap->WriteJournal(added.Journal);
    return added;
}

std::string TRestoredTables::StageFile(const std::string& tableName, const std::string& extension) {
    const TDataEngine& engine = FDataDirectory.DataEngine();
    const int kind = os::CompareNames(extension, engine.DataExtension()) == 0    ? 0
                     : os::CompareNames(extension, engine.IndexExtension()) == 0 ? 1
                                                                                 : 2;
    TTable& table = Table(tableName);
    return table.Swap->FileName(table.Journal.NewBase, kind, false);
}

std::string TRestoredTables::StagedTableName(const std::string& tableName) { return Table(tableName).Journal.NewBase; }

void TRestoredTables::SyncStagedFiles(const TTable& table) {
    if (FDataDirectory.InMemory()) return;
    const std::array<bool, 3> staged = table.Swap->FilesOf(table.Journal.NewBase);
    for (int kind = 0; kind < 3; ++kind) {
        if (!staged[kind]) continue;
        const std::string name = table.Swap->FileName(table.Journal.NewBase, kind, false);
        os::TOpenMode mode;
        mode.Access = os::TAccess::ReadWrite;
        mode.NoFollow = true;
        std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(name, mode);
        if (!file || !file->Sync()) {
            TErrorContext context;
            context.TableName = name;
            FDataDirectory.DataEngine().RaiseError(QUARRY_WRITEERR, context);
        }
    }
}

void TRestoredTables::ReplaceAll() {
    // Tables restored together move together: their journals name one commit
    // mark, and only the mark's making decides that they all roll forward.
    if (FTables.size() > 1 && FTables.front().Swap->Journaled()) FSet = FTables.front().Swap->UnusedSetName();
    if (FTables.empty()) return;
    // Every table is in the one folder: one sync of it makes every name
    // change before it durable, for all the tables at once.
    TTableSwap& folder = *FTables.front().Swap;
    {
        rtl::TOnFailure undo{[this] { Undo(); }};
        // The staged files were written without a sync each: all of them
        // reach the disk here, before any journal says they are complete.
        for (const TTable& table : FTables) SyncStagedFiles(table);
        for (TTable& table : FTables) {
            table.Journal.NewHas = table.Swap->FilesOf(table.Journal.NewBase);
            table.Journal.State = TSwapState::Swapping;
            table.Journal.Set = FSet;
            table.Stage = TStage::Swapping;
            table.Swap->WriteJournal(table.Journal, false);
        }
        folder.SyncFolder();
        // Every table is complete and on the disk: from here on a kill leaves
        // every table to be finished by its next open.
        if (!FSet.empty()) folder.WriteSetMark(FSet);
        // Every old file leaves (durably) before any new one arrives.
        for (TTable& table : FTables) table.Swap->Retire(table.Journal);
        folder.SyncFolder();
        for (TTable& table : FTables) {
            table.Swap->Arrive(table.Journal);
            table.Stage = TStage::Exchanged;
        }
        folder.SyncFolder();
    }
    // Every table has its restored files in place and a journal that would
    // keep them there after a kill: the restore is complete. What cannot be
    // cleared now stays under its journal, which the table's next open clears
    // (the mark then stays too, for it to roll forward). The journals' removal
    // is durable before the mark's: a mark never goes while a journal that
    // names it could come back.
    bool cleared = true;
    for (TTable& table : FTables) {
        try {
            table.Swap->DeleteRetired(table.Journal);
            table.Swap->RemoveJournal(false);
        } catch (...) {
        }
        try {
            DeleteLeftovers(table);
        } catch (...) {
        }
    }
    try {
        folder.SyncFolder();
    } catch (...) {
        // the removals are made durable by the mark's removal below, or by
        // the next sync of the folder
    }
    for (TTable& table : FTables) {
        cleared = cleared && !table.Swap->Pending();
        table.Stage = TStage::Finished;
    }
    if (cleared && !FSet.empty()) {
        try {
            folder.RemoveSetMark(FSet);
        } catch (...) {
        }
    }
    FTables.clear();
    FSet.clear();
}

void TRestoredTables::Undo() noexcept {
    // The mark goes first: a kill while the tables are put back then leaves
    // the rest of them to be put back by their next open, never rolled forward.
    if (!FSet.empty() && !FTables.empty()) {
        try {
            FTables.front().Swap->RemoveSetMark(FSet);
        } catch (...) {
        }
    }
    for (auto it = FTables.rbegin(); it != FTables.rend(); ++it) {
        TTable& table = *it;
        try {
            if (table.Stage == TStage::Building) {
                table.Swap->DeleteTableFiles(table.Journal.NewBase);
                table.Swap->RemoveJournal();
                continue;
            }
        } catch (...) {
            // the first error is the one the caller learns of
        }
        // When the old files cannot be put back, the journal stays and the
        // next open settles the table as its set's mark says.
        table.Swap->RollBack(table.Journal);
    }
    FTables.clear();
    FSet.clear();
}

void TRestoredTables::Discard() {
    std::exception_ptr failure;
    for (TTable& table : FTables) {
        if (table.Stage != TStage::Building) continue;
        try {
            table.Swap->DeleteTableFiles(table.Journal.NewBase);
            table.Swap->RemoveJournal();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    FTables.clear();
    if (failure) std::rethrow_exception(failure);
}

void TRestoredTables::DeleteLeftovers(const TTable& table) {
    const TDataEngine& engine = FDataDirectory.DataEngine();
    for (const std::string& extension : {engine.DataExtension(), engine.IndexExtension(), engine.BlobExtension()})
        for (const char* suffix : {StagingSuffix, ReplacedSuffix}) {
            const std::string name = TableFileName(table.Name, extension) + suffix;
            if (!FDataDirectory.DataEngine().FileRegistry().FileExists(name, FDataDirectory.InMemory(), false)) continue;
            TEngineFile file;
            file.SetInMemory(FDataDirectory.InMemory());
            file.SetFileName(name);
            file.DeleteFile();
        }
}

}  // namespace quarry

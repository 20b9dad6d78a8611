// Whole-table rewrites: optimise (the table written again in the order of one
// index into fresh files that take its place), copy (structure, indexes and
// records under another name) and empty; and the file moves they rest on.
//
// Optimise never gives up the old files before the new ones are complete and
// flushed to the device: the new table is written under a temporary name of
// the folder and exchanged for the old one by renames under the table's swap
// journal (TableSwap.h), the old files leaving for the backup names (or, when
// no backups are kept, names of their own that go at the end). A failure in
// any move puts the old files back; a failure before the moves leaves the old
// table untouched and removes the partly written one; a process that dies
// anywhere leaves a journal from which the next open of the table finishes
// or undoes the exchange.
#include <algorithm>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/records/PhysicalSweep.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/core/database/TableSwap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// The percent rule of optimise and copy.
class TRewriteProgress {
public:
    TRewriteProgress(TDataCursor& cursor, bool send, int32_t total, uint16_t step)
        : FCursor(cursor), FSend(send), FTotal(total), FStep(std::max<uint16_t>(step, 1)) {}
    void Record(int64_t n) {
        if (!FSend || FTotal <= 0) return;
        const int32_t percent = int32_t(std::min<int64_t>(100, n * 100 / FTotal));
        if (percent >= FLast + FStep) {
            FLast = percent;
            FCursor.DoProgress(uint16_t(percent));
        }
    }
    void Finish() {
        if (FSend && FLast != 100) FCursor.DoProgress(100);
        FLast = 100;
    }

private:
    TDataCursor& FCursor;
    bool FSend;
    int32_t FTotal;
    uint16_t FStep;
    int32_t FLast = 0;
};

// The settings a copy of a table is created with: the table's own, with its
// counter, replacing a table of the copy's name, left closed.
TCreateTableParams CopyTableParams(const TDataTable& table, int32_t lastAutoIncID) {
    TCreateTableParams params;
    params.NewLocaleID = table.LocaleID();
    params.NewUserMajorVersion = table.UserMajorVersion();
    params.NewUserMinorVersion = table.UserMinorVersion();
    params.NewEncrypted = table.Encrypted();
    params.NewPassword = table.Password();
    params.NewDescription = table.Description();
    params.NewIndexPageSize = table.IndexPageSize();
    params.NewBlobBlockSize = table.BlobBlockSize();
    params.NewLastAutoIncID = lastAutoIncID;
    params.OverwriteExisting = true;
    params.LeaveOpen = false;
    return params;
}

}  // namespace

// ---- file moves ----

void TDataCursor::InternalBackupTable() {
    FDataDirectory.RenameDataTable(FTableName, FDataDirectory, FTableName, true);
}

void TDataCursor::InternalRestoreTable(TDataDirectory& actualDataDirectory, const std::string& actualTableName) {
    FDataDirectory.RenameDataTable(FTableName, actualDataDirectory, actualTableName, false);
}

void TDataCursor::InternalBackupIndex(TDataDirectory& tempDataDirectory) {
    FDataTable->InternalBackupIndex(tempDataDirectory);
}

void TDataCursor::InternalRestoreIndex(TDataDirectory& tempDataDirectory, bool removeOnly, bool removeBackup) {
    FDataTable->InternalRestoreIndex(tempDataDirectory, removeOnly, removeBackup);
}

void TDataCursor::EmptyIndex() {
    FDataTable->EmptyIndex();
    FCurrentPageNumber = 0;
    FCurKeyCounter = 0;
}

// ---- records and BLOBs copied as they are ----

// Copies the source (this cursor) into target in the source's current order,
// field k of the target taking fieldMap[k-1] of the source. The target appends
// in physical order without triggers, record IDs of its own, auto-increment
// values or key checks: the record ID and hash go with each record, and the
// source's indexes already held its keys. A BLOB is read whole from a buffer
// of the source and written whole into a new buffer of the target.
void TDataCursor::MaintenanceCopyRecords(TDataCursor& target, bool sendProgress, bool skipFree,
                                         const std::vector<uint16_t>& fieldMap) {
    TDataTable& table = *FDataTable;
    TRewriteProgress progress(*this, sendProgress, RecordCount(), DataSession().ProgressPercent());
    std::vector<uint8_t> source(static_cast<size_t>(FRecordSize));
    std::vector<uint8_t> copy(static_cast<size_t>(target.FRecordSize));
    std::vector<uint8_t> bytes;
    target.InternalSetIndexPos(PhysicalIndexPos);
    target.SetSuppressRecordIDs(true);
    target.SetSuppressTriggers(true);
    int64_t n = 0;
    auto copyBlob = [&](uint16_t fromNum, uint16_t toNum) {
        int32_t size = 0;
        OpenBlob(fromNum, source.data(), bmReadOnly, false, false, size);
        try {
            bytes.resize(size_t(std::max(size, 0)));
            int32_t read = 0;
            if (size > 0) GetBlob(fromNum, source.data(), 0, bytes.data(), size, read, false);
            bytes.resize(size_t(read));
        } catch (...) {
            FreeBlob(fromNum, source.data(), false, false);
            throw;
        }
        FreeBlob(fromNum, source.data(), false, false);
        if (bytes.empty()) return;
        int32_t none = 0;
        target.OpenBlob(toNum, copy.data(), bmReadWrite, false, true, none);
        target.PutBlob(toNum, copy.data(), 0, bytes.data(), int32_t(bytes.size()), false);
    };
    auto copyOne = [&](int32_t number) {
        if (skipFree && source[0] == rsDeleted) return;
        PutRecordNo(source.data(), number);
        std::fill(copy.begin(), copy.end(), 0);
        std::memcpy(copy.data() + RecordIDOffset, source.data() + RecordIDOffset, 20);  // record ID and hash
        try {
            for (size_t k = 0; k < fieldMap.size() && k < target.FFieldDefinitions.size(); ++k) {
                const TFieldDefinition& to = target.FFieldDefinitions[k];
                const TFieldDefinition& from = FFieldDefinitions[fieldMap[k] - 1];
                if (source[from.Offset] == 0) continue;
                if (from.DataType == ftBlob) {
                    copyBlob(fieldMap[k], uint16_t(k + 1));
                    continue;
                }
                std::memcpy(copy.data() + to.Offset, source.data() + from.Offset,
                            std::min<size_t>(from.DataSize, to.DataSize) + 1u);
            }
            target.AppendRecord(copy.data(), {.SkipKeyChecks = true, .SkipAutoInc = true});
        } catch (...) {
            target.FreeAllBlobs(true, true);
            throw;
        }
        progress.Record(++n);
    };
    if (FIndexPos == PhysicalIndexPos && !FFiltersInEffect) {  // a filtered view copies what it shows
        TPhysicalSweep sweep(table.PhysicalRecordsUsed());
        for (int32_t number = 1; number <= table.PhysicalRecordsUsed(); ++number) {
            TRecord* record = nullptr;
            sweep.At(number);
            if (!table.GetRecord(&sweep, number, true, READ_DIRECTION_FORWARD, record)) RaiseError(QUARRY_FILECORRUPT);
            std::memcpy(source.data(), record->Buffer(), SlotImageSize());
            table.PutRecord(record);
            if (source[0] == rsDeleted) continue;
            CalculateFields(source.data());
            copyOne(number);
        }
    } else {
        SetToBegin();
        while (GetNextRecord(source.data()) == 0) copyOne(GetRecordNo(source.data()));
    }
    progress.Finish();
}

// ---- optimise's copy in runs ----

namespace {
// The largest data file optimise reads whole instead of through its cache.
constexpr int64_t WholeReadLimit = int64_t(64) << 20;
// Bytes of records written to the new data file in one call.
constexpr size_t WriteRunBytes = size_t(1) << 20;

// count bytes at position of file, in one section; the bytes transferred.
int64_t TransferAt(TEngineFile& file, int64_t position, uint8_t* bytes, int64_t count, bool write) {
    int64_t done = 0;
    file.LockFile();
    try {
        file.Seek(position, SEEK_ORIGIN_START);
        while (done < count) {
            const int32_t piece = int32_t(std::min<int64_t>(count - done, int64_t(1) << 30));
            const int32_t moved = write ? file.Write(bytes + done, piece) : file.Read(bytes + done, piece, true);
            if (moved <= 0) break;
            done += moved;
            if (moved < piece) break;
        }
    } catch (...) {
        file.UnlockFile();
        throw;
    }
    file.UnlockFile();
    return done;
}
}  // namespace

// The general copy takes every record through both tables' caches, one cache
// buffer per record on each side. A table that fits in memory is read here in
// one pass instead, the order taken from the index's leaves, and the new
// table's records are written in runs of whole records behind its header, the
// keys of each run going to the deferred builds. The records written are byte
// for byte those the general copy appends.
bool TDataCursor::OptimizeCopyRecords(TDataCursor& target, bool sendProgress) {
    TDataTable& table = *FDataTable;
    TDataTable& out = *target.FDataTable;
    TDataFile& in = table.DataFile();
    TDataFile& file = out.DataFile();
    const int32_t used = table.PhysicalRecordsUsed();
    const int32_t block = in.IOBlockSize();
    if (FFiltersInEffect || FRangeInEffect || FHasExpressionFields || target.FHasExpressionFields ||
        table.HasBlobFields() || out.HasBlobFields() || in.InMemory() || file.InMemory() || in.BufferAll() ||
        file.BufferAll() || in.WriteQueueLength() > 0 || file.IOBlocksUsed() != 0 || file.WriteQueueLength() > 0 ||
        file.IOBlockSize() != block || block <= 0 || FRecordSize > block || target.FRecordSize > block ||
        SlotImageSize() > size_t(block) || target.SlotImageSize() > size_t(block) ||
        int64_t(used) * block > WholeReadLimit || target.FFieldDefinitions.size() != FFieldDefinitions.size())
        return false;
    for (TDataTable* t : {&table, &out}) {
        const TIndexDefinition* text = t->GetIndexDefinition(FullTextIndexPos);
        if (text && text->KeyFields[0] != 0) return false;
    }

    // ---- the source, whole ----
    std::vector<uint8_t> all(size_t(used) * size_t(block));
    if (!all.empty() && TransferAt(in, in.BlockPosition(1), all.data(), int64_t(all.size()), false) !=
                            int64_t(all.size()))
        return false;  // a file cut short: the general copy reports it
    if (ITableCipher* cipher = in.UnitCipher())
        for (int32_t n = 0; n < used; ++n) cipher->DecryptBuffer(all.data() + size_t(n) * size_t(block), size_t(block));
    auto recordAt = [&](int32_t number) { return all.data() + size_t(number - 1) * size_t(block); };
    std::vector<int32_t> order;
    order.reserve(size_t(std::max(0, RecordCount())));
    if (FIndexPos == PhysicalIndexPos || FIndexPos == NoIndexPos) {
        for (int32_t n = 1; n <= used; ++n)
            if (recordAt(n)[0] != rsDeleted) order.push_back(n);
    } else if (MoveToFirst()) {
        do {
            const int32_t n = FCurrentPage->Keys().GetRecordNumber(FCurKeyCounter);
            // A key of no live record: the general copy meets it and says so.
            if (n < 1 || n > used || recordAt(n)[0] == rsDeleted) return false;
            order.push_back(n);
        } while (StepNext());
    }

    // ---- the copy, a run at a time ----
    TRewriteProgress progress(*this, sendProgress, RecordCount(), DataSession().ProgressPercent());
    target.SetSuppressRecordIDs(true);
    target.SetSuppressTriggers(true);
    const uint8_t savedPos = target.FIndexPos;
    const uint8_t indexCount = out.IndexCount();
    ITableCipher* cipher = file.UnitCipher();
    const size_t perRun = std::max<size_t>(1, WriteRunBytes / size_t(block));
    std::vector<uint8_t> run(perRun * size_t(block));
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> key(MaxKeyBufferSize);
    target.ReserveDeferredKeys(int64_t(order.size()));
    // The keys go in through InsertKey alone, never through a duplicate check.
    target.DropDeferredDuplicateChecks();
    int64_t copied = 0;
    rtl::TFinally restore{[&] { target.InternalSetIndexPos(savedPos); }};
    for (size_t start = 0; start < order.size(); start += perRun) {
        const size_t count = std::min(perRun, order.size() - start);
        const int32_t first = file.IOBlocksUsed() + 1;
        std::fill(run.begin(), run.begin() + ptrdiff_t(count * size_t(block)), 0);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* from = recordAt(order[start + i]);
            uint8_t* to = run.data() + i * size_t(block);
            to[0] = rsActive;
            std::memcpy(to + 5, from + 5, 20);  // record ID and hash
            for (size_t k = 0; k < target.FFieldDefinitions.size(); ++k) {
                const TFieldDefinition& t = target.FFieldDefinitions[k];
                const TFieldDefinition& f = FFieldDefinitions[k];
                if (from[f.Offset] == 0) continue;
                std::memcpy(to + t.Offset, from + f.Offset, std::min<size_t>(f.DataSize, t.DataSize) + 1u);
            }
            if (target.FHasValidityChecks) target.CheckRecordValidity(to);
        }
        for (uint8_t pos = 0; pos <= indexCount; ++pos) {
            target.InternalSetIndexPos(pos);
            for (size_t i = 0; i < count; ++i) {
                std::memset(key.data(), 0, target.FKeySize);
                target.GetKeyValues(run.data() + i * size_t(block), key.data());
                target.InsertKey(key.data(), first + int32_t(i));
            }
        }
        for (size_t i = 0; i < count; ++i) {
            file.CheckFileFull();
            file.IncIOBlocksUsed();
            out.IncRecordCount();
            target.SetRecordID(run.data() + i * size_t(block), true);
        }
        uint8_t* disk = run.data();
        if (cipher) {
            bytes.assign(run.begin(), run.begin() + ptrdiff_t(count * size_t(block)));
            for (size_t i = 0; i < count; ++i) cipher->EncryptBuffer(bytes.data() + i * size_t(block), size_t(block));
            disk = bytes.data();
        }
        const int64_t size = int64_t(count) * block;
        if (TransferAt(file, file.BlockPosition(first), disk, size, true) != size) RaiseError(QUARRY_WRITEERR);
        out.SetWrittenTo();
        copied += int64_t(count);
        progress.Record(copied);
    }
    progress.Finish();
    return true;
}

// ---- optimise ----

int32_t TDataCursor::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups, bool sendProgress) {
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    if (IsRemote()) return RemotePath().Remote().OptimizeTable(FTableName, optimizeIndexName, suppressBackups, sendProgress);
    // The journal below is written and removed under the table's lock; an
    // exchange of this table cut short earlier is finished first.
    TTableSwapLock lock(FDataDirectory, FTableName);
    RecoverAlterTable(FDataDirectory, FTableName);
    OpenCursor();
    int32_t written = 0;
    TTableSwap swap(FDataDirectory, FTableName);
    swap.SetWaitForOpeners(true);
    TSwapJournal journal;
    journal.NewBase = swap.UnusedNewBase();
    journal.KeepBackups = !suppressBackups && !FDataDirectory.InMemory();
    journal.State = TSwapState::Building;
    std::unique_ptr<TDataCursor> target;
    bool bulkSource = false;
    // A failure before the exchange removes the partly written table.
    auto discard = [&] {
        try {
            if (target) target->Reset();
            swap.DeleteTableFiles(journal.NewBase);
            swap.RemoveJournal();
        } catch (...) {
            // the journal stays: the next open removes what is left
        }
    };
    {
        rtl::TOnFailure undo{[&] {
            try {
                CloseCursor(true);
            } catch (...) {
            }
            discard();
        }};
        journal.OldHas = swap.FilesOf(FTableName);
        swap.WriteJournal(journal);
        if (optimizeIndexName.empty())
            SetIndexPos(0);
        else
            SetIndexName(optimizeIndexName);
        TDataTable& table = *FDataTable;
        GetTextIndexParams();
        std::vector<TFieldDefinition> fields = FFieldDefinitions;
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        const uint8_t count = table.IndexCount();
        for (uint8_t pos = 0; pos <= count; ++pos) indexes[pos] = *table.GetIndexDefinition(pos);
        indexes[FullTextIndexPos] = *table.GetIndexDefinition(FullTextIndexPos);
        TCreateTableParams params = CopyTableParams(table, LastAutoIncID());

        target = std::make_unique<TDataCursor>(FDataDirectory);
        target->SetTableName(journal.NewBase);
        target->SetErrorTableName(FTableName);
        target->SetExclusive(true);
        target->CreateTable(params, fields, count, indexes);
        target->OpenCursor();
        TDataTable& out = *target->FDataTable;
        out.SetBulkCaches(true);
        std::vector<uint16_t> map(fields.size());
        for (size_t k = 0; k < map.size(); ++k) map[k] = uint16_t(k + 1);
        // The parameters first: the appends index words by them.
        target->SetTextIndexParams(&FTextStopWords, FTextSpaceChars, FTextIncludeChars);
        // The keys are gathered during the copy and the trees written bottom-up after it.
        target->DeferIndexKeys();
        if (!OptimizeCopyRecords(*target, sendProgress)) {
            // The general copy walks the table in index order: a table that
            // fits the bulk cache is read into it front to back first.
            table.SetBulkCaches(true);
            bulkSource = true;
            if (int64_t(table.PhysicalRecordsUsed()) * int64_t(SlotImageSize()) <= TDataTable::BulkCacheBytes / 2) {
                TPhysicalSweep sweep(table.PhysicalRecordsUsed());
                for (int32_t number = 1; number <= table.PhysicalRecordsUsed(); ++number) {
                    TRecord* record = nullptr;
                    sweep.At(number);
                    if (!table.GetRecord(&sweep, number, true, READ_DIRECTION_FORWARD, record))
                        RaiseError(QUARRY_FILECORRUPT);
                    table.PutRecord(record);
                }
            }
            MaintenanceCopyRecords(*target, sendProgress, true, map);
        }
        target->BuildDeferredIndexes();
        written = out.RecordCount();
        out.DataFile().SetLastAutoIncID(LastAutoIncID());
        out.DataFile().SetLastRecordID(LastRecordID());
        out.DataFile().SetLastBlobSignature(
            std::max(out.DataFile().GetLastBlobSignature(), table.DataFile().GetLastBlobSignature()));
        // Complete and on the device before the old files are touched.
        out.FlushBuffers(false, true, true, out.HasBlobFields(), true);
        target->CloseCursor(true);
        target.reset();
        // The journal says the files are being exchanged before the old table
        // is let go, so that an opener meanwhile waits for the exchange.
        journal.NewHas = swap.FilesOf(journal.NewBase);
        journal.State = TSwapState::Swapping;
        swap.WriteJournal(journal);
        if (bulkSource) table.SetBulkCaches(false);
        CloseCursor(true);
    }
    try {
        swap.Exchange(journal);
    } catch (...) {
        // When the old files cannot be put back either, the journal stays and
        // the next open finishes the exchange.
        swap.RollBack(journal);
        throw;
    }
    // The new table is in place: what is left to tidy never undoes it.
    swap.FinishExchange(journal);
    return written;
}

// ---- copy ----

void TDataCursor::CopyTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                            bool copyIndexes, bool sendProgress, bool copyData) {
    CheckTransaction();
    if (!FIsOpen) RaiseError(QUARRY_TABLEOPEN);
    if (FRemote) return FRemote->CopyTable(newDataDirectoryName, newTableName, copyIndexes, sendProgress, copyData);
    TDataTable& table = *FDataTable;
    const bool readLocked = !FExclusive && table.ReadLockTable();
    TDataDirectory* folder = &FDataDirectory;
    bool opened = false;
    auto finish = [&]() {
        if (readLocked) table.ReadUnlockTable();
        if (opened) DataSession().CloseDataDirectory(*folder);
    };
    try {
        std::string name = newDataDirectoryName;
        while (!name.empty() && (name.back() == '\\' || name.back() == '/') && name.size() > 1) name.pop_back();
        if (!name.empty() && name != FDataDirectory.Directory() && name + "/" != FDataDirectory.Directory() &&
            !(IsMemoryDatabaseName(name) && FDataDirectory.InMemory())) {
            folder = IsMemoryDatabaseName(name) ? &DataSession().OpenDataDirectory(name, "", false)
                                                : &DataSession().OpenDataDirectory("", name, false);
            opened = true;
        }
        std::vector<TFieldDefinition> fields;
        std::vector<uint16_t> map;
        for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
            if (FFieldDefinitions[i].Hidden) continue;
            TFieldDefinition f = FFieldDefinitions[i];
            f.ExpressionField = 0;
            f.ExpressionTokens = 0;
            fields.push_back(f);
            map.push_back(uint16_t(i + 1));
        }
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        uint8_t taken = 0;
        if (copyIndexes) {
            for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
                const TIndexDefinition& d = *table.GetIndexDefinition(pos);
                bool fits = true;
                for (size_t k = 0; k < d.KeyFieldCount && k < MaxIndexKeyFields; ++k)
                    if (d.KeyFields[k] != RecordIDFieldNum && d.KeyFields[k] != RecordHashFieldNum &&
                        d.KeyFields[k] > FFieldCount)
                        fits = false;
                if (fits && taken < FullTextIndexPos) indexes[taken++] = d;
            }
            indexes[FullTextIndexPos] = *table.GetIndexDefinition(FullTextIndexPos);
        } else {
            indexes[FullTextIndexPos] = EmptyFullTextIndexDefinition();
        }
        const uint8_t secondary = taken > 0 ? uint8_t(taken - 1) : 0;
        GetTextIndexParams();
        TCreateTableParams params = CopyTableParams(table, LastAutoIncID());
        // A copy onto an existing table is built beside it and exchanged with
        // it under the table's swap journal, as an optimise is: a kill leaves
        // the old table or the copy, whole.
        const bool replacing = !folder->InMemory() && folder->DataTableExists(newTableName, false, false);
        std::unique_ptr<TTableSwapLock> swapLock;
        std::unique_ptr<TTableSwap> swap;
        TSwapJournal journal;
        if (replacing) {
            swapLock = std::make_unique<TTableSwapLock>(*folder, newTableName);
            RecoverAlterTable(*folder, newTableName);
            swap = std::make_unique<TTableSwap>(*folder, newTableName);
            swap->SetWaitForOpeners(true);
            journal.NewBase = swap->UnusedNewBase();
            journal.KeepBackups = false;
            journal.State = TSwapState::Building;
            journal.OldHas = swap->FilesOf(newTableName);
            swap->WriteJournal(journal);
        }
        auto discard = [&] {
            if (!replacing) return;
            try {
                swap->DeleteTableFiles(journal.NewBase);
                swap->RemoveJournal();
            } catch (...) {
                // the journal stays: the next open removes what is left
            }
        };
        TDataCursor target(*folder);
        target.SetTableName(replacing ? journal.NewBase : newTableName);
        target.SetErrorTableName(FTableName);
        target.SetExclusive(true);
        try {
            target.CreateTable(params, fields, secondary, indexes);
            target.OpenCursor();
            if (replacing) target.FDataTable->SetBulkCaches(true);
            // The parameters first: the appends index words by them.
            if (copyIndexes) target.SetTextIndexParams(&FTextStopWords, FTextSpaceChars, FTextIncludeChars);
            if (copyData) {
                // The source's indexes held these keys already: no duplicate
                // to find, so the copy's trees are written bottom-up after it.
                target.DeferIndexKeys();
                MaintenanceCopyRecords(target, sendProgress, true, map);
                target.BuildDeferredIndexes();
            }
            TDataTable& out = *target.FDataTable;
            out.DataFile().SetLastAutoIncID(LastAutoIncID());
            out.DataFile().SetLastRecordID(LastRecordID());
            out.DataFile().SetLastBlobSignature(
                std::max(out.DataFile().GetLastBlobSignature(), table.DataFile().GetLastBlobSignature()));
            // Before an exchange the copy is complete and on the device.
            out.FlushBuffers(false, true, true, out.HasBlobFields(), replacing);
            target.CloseCursor(true);
            if (replacing) {
                journal.NewHas = swap->FilesOf(journal.NewBase);
                journal.State = TSwapState::Swapping;
                swap->WriteJournal(journal);
            }
        } catch (...) {
            target.Reset();
            discard();
            throw;
        }
        if (replacing) {
            try {
                swap->Exchange(journal);
            } catch (...) {
                swap->RollBack(journal);
                throw;
            }
            swap->FinishExchange(journal);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// ---- empty ----

void TDataCursor::EmptyTable() {
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    if (!FIsOpen) RaiseError(QUARRY_TABLEOPEN);
    if (FRemote) return FRemote->EmptyTable();
    GetTextIndexParams();
    const std::vector<std::string> words = FTextStopWords;
    const TCharSet space = FTextSpaceChars, include = FTextIncludeChars;
    FDataTable->EmptyTable();
    FCurrentPageNumber = 0;
    FCurKeyCounter = 0;
    FTextStopWords = words;
    FTextSpaceChars = space;
    FTextIncludeChars = include;
    FTextParamsDirty = true;
    WriteTextIndexParams();
    FDataTable->FlushBuffers(false, true, true, FDataTable->HasBlobFields(), false);
    SynchLastUpdateStamps();
    RefreshRangeAndFilters();
    SetToBegin();
}

}  // namespace quarry

// Which index the cursor follows, building and removing indexes, the rebuild
// of a missing index file, the collator version kept beside each index, and
// the tree check.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/trees/IndexKeySort.h"
#include "engine/cursor/records/PhysicalSweep.h"
#include "engine/cursor/remote/RemotePath.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

constexpr uint8_t CollationMark[4] = {'C', 'O', 'L', 'V'};

TFieldDefinition MakePseudoField(uint16_t number) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    if (number == RecordIDFieldNum) {
        f.DataType = ftInteger;
        f.DataSize = 4;
    } else {
        f.DataType = ftBytes;
        f.DataSize = 16;
    }
    return f;
}

// Made once: the settings of an index are loaded at every change of the
// current index, several times for each record written.
const TFieldDefinition& PseudoField(uint16_t number) {
    static const TFieldDefinition recordID = MakePseudoField(RecordIDFieldNum);
    static const TFieldDefinition recordHash = MakePseudoField(RecordHashFieldNum);
    return number == RecordIDFieldNum ? recordID : recordHash;
}

bool HasStringKey(const TIndexDefinition& definition, TDataTable& table) {
    for (size_t i = 0; i < MaxIndexKeyFields && definition.KeyFields[i] != 0; ++i) {
        const uint16_t n = definition.KeyFields[i];
        if (n == RecordIDFieldNum || n == RecordHashFieldNum) continue;
        const TFieldDefinition* f = table.GetFieldDefinitionByPos(n);
        if (f && f->DataType == ftString) return true;
    }
    return false;
}

}  // namespace

bool TDataCursor::StoredCollationVersion(const TIndexDefinition& definition, uint32_t& version) {
    version = 0;
    if (std::memcmp(definition.EmptySpace, CollationMark, 4) != 0) return false;
    std::memcpy(&version, definition.EmptySpace + 4, 4);
    return true;
}

void TDataCursor::StoreCollationVersion(TIndexDefinition& definition, uint32_t version) {
    std::memcpy(definition.EmptySpace, CollationMark, 4);
    std::memcpy(definition.EmptySpace + 4, &version, 4);
}

const TDataCursor::TIndexSettings TDataCursor::NoIndexSettings{};

void TDataCursor::ForgetIndexSettings() {
    for (TIndexSettings& entry : FIndexSettings) entry.Loaded = false;
}

void TDataCursor::LoadIndexSettings() {
    if (FIndexPos == PhysicalIndexPos || FIndexPos == NoIndexPos) {
        FIndexName = &NoIndexSettings.IndexName;
        FKeySize = 0;
        FKeyFieldCount = 0;
        FKeyDefinitionCount = 0;
        FKeyFieldDefinitions = nullptr;
        FKeyDescendingFields = NoIndexSettings.KeyDescendingFields.data();
        FKeyUnique = FKeyCaseInsensitive = FNoKeyStatistics = false;
        FKeyCompressionType = 0;
        return;
    }
    // Every change of the table's field or index definitions (this cursor's,
    // another cursor's, a reload after another process changed the files, a
    // repair or restructure) gives the files new stamps.
    const uint64_t fieldStamp = FDataTable->DataFile().DefinitionsStamp();
    const uint64_t indexStamp = FDataTable->IndexFile().DefinitionsStamp();
    if (fieldStamp != FIndexSettingsFieldStamp || indexStamp != FIndexSettingsIndexStamp) {
        ForgetIndexSettings();
        FIndexSettingsFieldStamp = fieldStamp;
        FIndexSettingsIndexStamp = indexStamp;
    }
    // Entries up to the slot in use only: most cursors use one or two of the
    // slots, and an entry is not cheap to make. The room for every slot is
    // taken at once, so that a later entry never moves the earlier ones (the
    // current index's fields point into its entry).
    const size_t slot = size_t(FIndexPos & 31);
    if (FIndexSettings.capacity() < IndexSlotCount) FIndexSettings.reserve(IndexSlotCount);
    if (FIndexSettings.size() <= slot) FIndexSettings.resize(slot + 1);
    TIndexSettings& entry = FIndexSettings[slot];
    if (!entry.Loaded) {
        const TIndexDefinition& d = *FDataTable->GetIndexDefinition(FIndexPos);
        if (d.KeySize > MaxKeyBufferSize) RaiseError(QUARRY_HEADERCORRUPT);
        TIndexSettings made;
        made.IndexName = d.IndexName.Get();
        made.KeySize = d.KeySize;
        made.KeyUnique = d.KeyUnique != 0;
        made.KeyCaseInsensitive = d.KeyCaseInsensitive != 0;
        made.KeyCompressionType = d.KeyCompressionType;
        made.NoKeyStatistics = d.NoKeyStatistics != 0;
        for (size_t i = 0; i < MaxIndexKeyFields && d.KeyFields[i] != 0; ++i) {
            const uint16_t n = d.KeyFields[i];
            made.KeyDescendingFields[i] = d.KeyDescendingFields[i];
            if (n == RecordIDFieldNum || n == RecordHashFieldNum) {
                made.KeyFieldDefinitions.push_back(PseudoField(n));
            } else {
                // Key fields name field positions; a definition that names none is
                // refused rather than read past the record.
                // (The table's definitions: a result set's own field list does
                // not change what its keys hold.)
                const TFieldDefinition* field =
                    n > FDataTable->FieldCount() ? nullptr : FDataTable->GetFieldDefinitionByPos(n);
                if (!field) RaiseError(QUARRY_HEADERCORRUPT, made.IndexName);
                made.KeyFieldDefinitions.push_back(*field);
            }
        }
        made.DefinitionCount = uint8_t(made.KeyFieldDefinitions.size());
        made.Loaded = true;
        entry = std::move(made);
    }
    FIndexName = &entry.IndexName;
    FKeySize = entry.KeySize;
    FKeyUnique = entry.KeyUnique;
    FKeyCaseInsensitive = entry.KeyCaseInsensitive;
    FKeyCompressionType = entry.KeyCompressionType;
    FNoKeyStatistics = entry.NoKeyStatistics;
    FKeyDescendingFields = entry.KeyDescendingFields.data();
    FKeyFieldDefinitions = entry.KeyFieldDefinitions.data();
    FKeyDefinitionCount = entry.DefinitionCount;
    FKeyFieldCount = FIndexPos == FullTextIndexPos ? 0 : entry.DefinitionCount;
}

void TDataCursor::InternalSetIndexPos(uint8_t pos) {
    if (pos == FIndexPos) return;
    // Leaving for no index is how the index changes of this cursor ask for the
    // definitions to be read again.
    if (pos == NoIndexPos) ForgetIndexSettings();
    FIndexPos = pos;
    LoadIndexSettings();
    if (FCurrentPage && pos != PhysicalIndexPos && pos != NoIndexPos) FCurrentPage->Initialize(pos);
    FCurrentPageNumber = 0;
    FCurKeyCounter = 0;
}

void TDataCursor::SetIndexPos(uint8_t value) {
    // The open chooses the index of a closed cursor.
    if (value == FIndexPos || !FIsOpen) return;
    if (value != PhysicalIndexPos && value != FullTextIndexPos && value > FDataTable->IndexCount())
        RaiseError(QUARRY_INVALIDINDEXNAME, std::to_string(value));
    if (FRemote) return FRemote->SetIndexPos(value);
    BeginRead();
    try {
        ClearRange();
        InternalSetIndexPos(value);
        RefreshRangeAndFilters();
        SetToBegin();
    } catch (...) {
        EndRead();
        throw;
    }
    EndRead();
}

void TDataCursor::SetIndexName(const std::string& value) {
    if (FIndexPos != PhysicalIndexPos && os::CompareNames(value, *FIndexName) == 0) return;
    for (uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        if (os::CompareNames(TrimStr(FDataTable->GetIndexDefinition(pos)->IndexName.Get()), TrimStr(value)) == 0) {
            SetIndexPos(pos);
            return;
        }
    }
    RaiseError(QUARRY_INVALIDINDEXNAME, value);
}

bool TDataCursor::IndexExists(const std::string& name) const { return FDataTable->IndexExists(name); }

// ---- building ----

namespace {
uint16_t ComputeKeySize(const TIndexDefinition& d, TDataTable& table, uint8_t& fieldCount, bool& bad) {
    uint32_t size = 0;
    fieldCount = 0;
    bad = false;
    for (size_t i = 0; i < MaxIndexKeyFields && d.KeyFields[i] != 0; ++i) {
        const uint16_t n = d.KeyFields[i];
        if (n == RecordIDFieldNum)
            size += 5;
        else if (n == RecordHashFieldNum)
            size += 17;
        else {
            const TFieldDefinition* f = table.GetFieldDefinitionByPos(n);
            if (!f || f->DataType == ftBlob) {
                bad = true;
                return 0;
            }
            size += GetFieldKeySize(*f) + 1u;
        }
        ++fieldCount;
    }
    return uint16_t(std::min<uint32_t>(size, 0xFFFF));
}
}  // namespace

void TDataCursor::AddPrimaryIndex(TIndexDefinition definition, bool suppressKeyViolation, bool sendProgress,
                                  bool sendDataLost) {
    (void)sendProgress;
    (void)sendDataLost;
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    uint8_t count = 0;
    bool bad = false;
    const uint16_t size = ComputeKeySize(definition, *FDataTable, count, bad);
    if (bad) RaiseError(QUARRY_INVALIDIDXDESC, "Primary");
    if (!KeyFitsIndexPage(size, IndexPageSize())) RaiseError(QUARRY_INVALIDKEY, "Primary");
    definition.KeySize = size;
    definition.KeyFieldCount = count;
    definition.KeyUnique = 1;
    if (FRemote) return FRemote->AddIndex(true, definition, sendProgress, sendDataLost);
    FDataTable->InternalBackupIndex(FDataDirectory);
    // The cursor stays on the index it was on (the new primary index for
    // the primary position), not on none.
    const uint8_t entryPos = FIndexPos == NoIndexPos ? 0 : FIndexPos;
    try {
        // The automatic primary index gives way: its pages go back to the free list.
        if (FDataTable->AutoPrimaryIndex() && FDataTable->GetRootPageNumber(0) != 0) {
            InternalSetIndexPos(NoIndexPos);
            InternalSetIndexPos(0);
            FreeIndexPages(FDataTable->GetRootPageNumber(0), 1);
            FDataTable->SetRootPageNumber(0, 0);
            InternalSetIndexPos(NoIndexPos);
            InternalSetIndexPos(entryPos);
        }
        // A defined primary index refuses a second one (the index file raises).
        FDataTable->IndexFile().AddPrimaryIndex(definition);
    } catch (...) {
        FDataTable->FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
        FDataTable->InternalRestoreIndex(FDataDirectory, false, true);
        FDataTable->FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
        throw;
    }
    BuildIndex(0, true, suppressKeyViolation);
}

void TDataCursor::AddSecondaryIndex(TIndexDefinition definition, bool suppressKeyViolation, bool sendProgress,
                                    bool sendDataLost) {
    (void)sendProgress;
    (void)sendDataLost;
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    uint8_t count = 0;
    bool bad = false;
    const std::string name = definition.IndexName.Get();
    const uint16_t size = ComputeKeySize(definition, *FDataTable, count, bad);
    if (bad) RaiseError(QUARRY_INVALIDIDXDESC, name);
    const uint32_t stored = size + (definition.KeyUnique ? 0u : 4u);
    if (size == 0 || !KeyFitsIndexPage(stored, IndexPageSize())) RaiseError(QUARRY_INVALIDKEY, name);
    definition.KeySize = uint16_t(stored);
    definition.KeyFieldCount = count;
    if (FRemote) return FRemote->AddIndex(false, definition, sendProgress, sendDataLost);
    FDataTable->InternalBackupIndex(FDataDirectory);
    try {
        FDataTable->IndexFile().AddSecondaryIndex(definition);
    } catch (...) {
        FDataTable->InternalRestoreIndex(FDataDirectory, true, true);
        throw;
    }
    BuildIndex(FDataTable->IndexCount(), false, suppressKeyViolation);
}

// One pass over the records into the new index at indexPos. A duplicate key of
// a unique index goes to the data-lost callback (or is dropped silently with
// suppressKeyViolation); without a callback the build stops with 9729. Records
// are dropped only at the end, once every answer was "go on", so a stop (or an
// error) puts the index file back from its copy and leaves every record as it
// was.
void TDataCursor::BuildIndex(uint8_t indexPos, bool primary, bool suppressKeyViolation) {
    TDataTable& table = *FDataTable;
    const uint8_t savedPos = FIndexPos;
    std::vector<int32_t> dropped;
    bool doContinue = true;
    bool stopAsking = false;
    uint16_t lastPercent = 0;
    const int32_t used = table.PhysicalRecordsUsed();
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    std::vector<uint8_t> buffer(SlotImageSize(), 0);
    // The copy taken before the definition was stored brings back the index
    // file as it was, definitions and keys.
    auto restoreIndex = [&] {
        table.FreeBuffers({});
        table.InternalRestoreIndex(FDataDirectory, false, true);
        table.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
    };
    try {
        InternalSetIndexPos(NoIndexPos);
        InternalSetIndexPos(indexPos);
        const bool unique = primary || FKeyUnique;
        // The keys of every record, sorted, then written bottom-up. Of equal
        // keys of a unique index the record with the lowest number goes in and
        // the others are duplicates, answered afterwards in record order (as
        // a build key by key meets them); a stop puts the index file back.
        std::unique_ptr<TIndexKeySort> sort = NewIndexKeySort();
        TPhysicalSweep sweep(used);
        for (int32_t number = 1; number <= used; ++number) {
            TRecord* record = nullptr;
            sweep.At(number);
            if (!table.GetRecord(&sweep, number, true, READ_DIRECTION_FORWARD, record)) RaiseError(QUARRY_FILECORRUPT);
            const bool active = record->Status() != rsDeleted;
            if (active) std::memcpy(buffer.data(), record->Buffer(), buffer.size());
            table.PutRecord(record);
            if (active) {
                std::fill(key.begin(), key.end(), 0);
                GetKeyValues(buffer.data(), key.data());
                sort->Add(key.data(), number);
            }
            const uint16_t percent = uint16_t(int64_t(number) * 100 / used);
            if (percent >= lastPercent + DataSession().ProgressPercent()) {
                lastPercent = percent;
                DoProgress(percent);
            }
        }
        sort->Finish();
        std::vector<int32_t> duplicates;
        std::vector<uint8_t> previous(FKeySize, 0);
        bool any = false;
        WriteSortedTree([&](const uint8_t*& k, int32_t& n) {
            while (sort->Next(k, n)) {
                if (unique && any && CompareKeys(previous.data(), k, FKeySize) == 0) {
                    duplicates.push_back(n);
                    continue;
                }
                if (unique) std::memcpy(previous.data(), k, FKeySize);
                any = true;
                return true;
            }
            return false;
        });
        std::sort(duplicates.begin(), duplicates.end());
        for (const int32_t number : duplicates) {
            if (suppressKeyViolation || stopAsking) {
                dropped.push_back(number);
            } else if (FDataLostCallback) {
                TErrorContext context;
                context.TableName = ProperTableName();
                context.IndexName = FIndexName->empty() ? "Primary" : *FIndexName;
                const std::string message = FormatErrorString(QUARRY_KEYVIOL, context, 0);
                DoDataLost(dlKeyViolation, message, doContinue, stopAsking);
                if (!doContinue) break;
                dropped.push_back(number);
            } else {
                RaiseKeyViolation();
            }
        }
        if (lastPercent < 100) DoProgress(100);
    } catch (...) {
        InternalSetIndexPos(NoIndexPos);
        restoreIndex();
        InternalSetIndexPos(savedPos == indexPos ? 0 : savedPos);
        throw;
    }
    if (!doContinue) {
        InternalSetIndexPos(NoIndexPos);
        restoreIndex();
        InternalSetIndexPos(savedPos == indexPos ? 0 : savedPos);
        ClearRange();
        RefreshRangeAndFilters();
        SetToBegin();
        return;
    }
    // Drop the records the answers gave up: their keys leave every other index.
    for (const int32_t number : dropped) {
        TRecord* record = nullptr;
        if (!table.GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_FILECORRUPT);
        std::memcpy(buffer.data(), record->Buffer(), buffer.size());
        table.PutRecord(record);
        for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
            if (pos == indexPos) continue;
            InternalSetIndexPos(pos);
            std::fill(key.begin(), key.end(), 0);
            GetKeyValues(buffer.data(), key.data());
            if (FindKeyInIndex(key.data())) DeleteKeyFromTree(key.data());
        }
        if (!table.GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_FILECORRUPT);
        ReleaseRecord(record);
        table.PutRecord(record);
        table.DecRecordCount();
    }
    TIndexDefinition* stored = table.GetIndexDefinition(indexPos);
    StoreCollationVersion(*stored, DataEngine().GetLocaleCollationVersion(FLocaleID));
    table.IndexFile().UpdateIndexDefinition(indexPos, *stored);
    table.FlushBuffers(false, true, true, false, false);
    table.InternalRestoreIndex(FDataDirectory, true, true);
    InternalSetIndexPos(NoIndexPos);
    InternalSetIndexPos(savedPos);
    ClearRange();
    RefreshRangeAndFilters();
    SetToBegin();
}

// ---- removing ----

// Every page of the tree is found first and only then released: a page
// reached twice (a loop, or two parents naming one child) is corruption, and
// nothing is freed, so the free list never holds a page twice.
void TDataCursor::FreeIndexPages(int32_t pageNum, int depth) {
    std::vector<int32_t> pages;
    std::unordered_set<int32_t> met;
    std::vector<std::pair<int32_t, int>> pending{{pageNum, depth}};
    while (!pending.empty()) {
        const auto [number, level] = pending.back();
        pending.pop_back();
        if (level > MaxIndexLevels || !met.insert(number).second) RaiseCorrupt();
        pages.push_back(number);
        TPage* page = nullptr;
        GetPage(number, page, false);
        if (page->Keys().IsNode())
            for (uint16_t k = 1; k <= page->NumberOfKeys(); ++k)
                pending.emplace_back(page->Keys().GetRecordNumber(k), level + 1);
        PutPage(page);
    }
    for (const int32_t number : pages) {
        TPage* page = nullptr;
        GetPage(number, page, false);
        ReleasePage(page);
        PutPage(page);
    }
}

void TDataCursor::DeleteIndexByPos(uint8_t pos, bool addPrimaryIfNeeded, bool adjustIndexDefinitions) {
    TDataTable& table = *FDataTable;
    const bool wasAuto = table.AutoPrimaryIndex();
    const uint8_t saved = FIndexPos;
    if (!(pos == 0 && wasAuto)) {
        InternalSetIndexPos(pos);
        const int32_t root = table.GetRootPageNumber(pos);
        if (root != 0) FreeIndexPages(root, 1);
        table.SetRootPageNumber(pos, 0);
    }
    InternalSetIndexPos(NoIndexPos);
    table.IndexFile().DeleteIndex(pos, adjustIndexDefinitions);
    if (pos == 0 && !wasAuto && addPrimaryIfNeeded) RebuildPrimaryIndex();
    (void)saved;
}

void TDataCursor::DeleteIndex(const std::string& name) {
    CheckExclusive();
    CheckNotReadOnly();
    if (FRemote) return FRemote->DeleteIndex(name);
    for (uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        if (os::CompareNames(TrimStr(FDataTable->GetIndexDefinition(pos)->IndexName.Get()), TrimStr(name)) == 0) {
            ClearRange();
            DeleteIndexByPos(pos, true, true);
            FDataTable->FlushBuffers(false, true, true, false, false);
            InternalSetIndexPos(0);
            RefreshRangeAndFilters();
            SetToBegin();
            return;
        }
    }
    RaiseError(QUARRY_INVALIDINDEXNAME, name);
}

void TDataCursor::DeleteAllIndexes() {
    CheckExclusive();
    CheckNotReadOnly();
    if (FRemote) return FRemote->DeleteAllIndexes();
    ClearRange();
    for (int pos = FDataTable->IndexCount(); pos >= 0; --pos) DeleteIndexByPos(uint8_t(pos), true, true);
    FDataTable->FlushBuffers(false, true, true, false, false);
    InternalSetIndexPos(0);
    RefreshRangeAndFilters();
    SetToBegin();
}

// The keys of every record into the automatic primary index, counting the
// records again.
void TDataCursor::RebuildPrimaryIndex() {
    TDataTable& table = *FDataTable;
    InternalSetIndexPos(NoIndexPos);
    InternalSetIndexPos(0);
    table.SetRecordCount(0);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    std::vector<uint8_t> buffer(SlotImageSize(), 0);
    const int32_t used = table.PhysicalRecordsUsed();
    std::unique_ptr<TIndexKeySort> sort = NewIndexKeySort();
    TPhysicalSweep sweep(used);
    for (int32_t number = 1; number <= used; ++number) {
        TRecord* record = nullptr;
        sweep.At(number);
        if (!table.GetRecord(&sweep, number, true, READ_DIRECTION_FORWARD, record)) RaiseError(QUARRY_FILECORRUPT);
        const bool active = record->Status() != rsDeleted;
        if (active) std::memcpy(buffer.data(), record->Buffer(), buffer.size());
        table.PutRecord(record);
        if (!active) continue;
        table.IncRecordCount();
        std::fill(key.begin(), key.end(), 0);
        GetKeyValues(buffer.data(), key.data());
        sort->Add(key.data(), number);
    }
    sort->Finish();
    WriteSortedTree([&sort](const uint8_t*& k, int32_t& n) { return sort->Next(k, n); });
}

void TDataCursor::RebuildIndex(uint8_t indexPos) {
    TDataTable& table = *FDataTable;
    InternalSetIndexPos(indexPos);
    const int32_t root = table.GetRootPageNumber(indexPos);
    if (root != 0) FreeIndexPages(root, 1);
    table.SetRootPageNumber(indexPos, 0);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    std::vector<uint8_t> buffer(SlotImageSize(), 0);
    const int32_t used = table.PhysicalRecordsUsed();
    std::unique_ptr<TIndexKeySort> sort = NewIndexKeySort();
    TPhysicalSweep sweep(used);
    for (int32_t number = 1; number <= used; ++number) {
        TRecord* record = nullptr;
        sweep.At(number);
        if (!table.GetRecord(&sweep, number, true, READ_DIRECTION_FORWARD, record)) RaiseError(QUARRY_FILECORRUPT);
        const bool active = record->Status() != rsDeleted;
        if (active) std::memcpy(buffer.data(), record->Buffer(), buffer.size());
        table.PutRecord(record);
        if (!active) continue;
        std::fill(key.begin(), key.end(), 0);
        GetKeyValues(buffer.data(), key.data());
        sort->Add(key.data(), number);
    }
    sort->Finish();
    WriteSortedTree([&sort](const uint8_t*& k, int32_t& n) { return sort->Next(k, n); });
    TIndexDefinition* stored = table.GetIndexDefinition(indexPos);
    StoreCollationVersion(*stored, DataEngine().GetLocaleCollationVersion(FLocaleID));
    table.IndexFile().UpdateIndexDefinition(indexPos, *stored);
}

// The data file holds no index definitions: without the index file the
// table's secondary indexes and full-text parameters are unknown. An ordinary
// open is refused (and the empty index file the table object made for it is
// removed again, so that the next open is refused too); a repair rebuilds the
// file with the automatic primary index and an empty full-text index and says
// what was lost.
void TDataCursor::RebuildMissingIndex() {
    TDataTable& table = *FDataTable;
    if (!FRepairing) {
        const std::string path = table.IndexFile().FileName();
        const bool inMemory = table.IndexFile().InMemory();
        TErrorContext context;
        context.TableName = ExtractFileName(path);
        context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
        CloseCursor(true);
        TEngineFile made;
        made.SetInMemory(inMemory);
        made.SetFileName(path);
        if (made.Exists()) made.DeleteFile();
        DataEngine().RaiseError(QUARRY_OSENOENT, context);
    }
    DoLog("The index file of the table " + ProperTableName() +
          " was missing and has been rebuilt with the automatic primary index and an empty text index; "
          "the table's other index definitions were lost");
    const bool locked = table.WriteLockTable();
    (void)locked;
    try {
        table.IndexFile().SetIndexDefinition(0, AutoPrimaryIndexDefinition());
        RebuildPrimaryIndex();
        table.IndexFile().SetIndexDefinition(FullTextIndexPos, EmptyFullTextIndexDefinition());
        TIndexDefinition* primary = table.GetIndexDefinition(0);
        StoreCollationVersion(*primary, DataEngine().GetLocaleCollationVersion(FLocaleID));
        table.IndexFile().UpdateIndexDefinition(0, *primary);
        table.IndexFile().WriteIndexDefinitions(true);
        table.FlushBuffers(false, true, true, false, false);
    } catch (...) {
        table.WriteUnlockTable();
        throw;
    }
    table.WriteUnlockTable();
    InternalSetIndexPos(NoIndexPos);
}

// An index over strings sorted by another collator version than the engine's
// now is rebuilt (a read-only table cannot be, and its open is refused).
void TDataCursor::CheckCollationVersions() {
    if (FLocaleID == 0) return;
    TDataTable& table = *FDataTable;
    const uint32_t current = DataEngine().GetLocaleCollationVersion(FLocaleID);
    for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
        const TIndexDefinition& d = *table.GetIndexDefinition(pos);
        uint32_t stored = 0;
        if (!StoredCollationVersion(d, stored) || stored == current || !HasStringKey(d, table)) continue;
        if (FReadOnly) {
            const std::string name = pos == 0 ? "Primary" : d.IndexName.Get();
            RaiseError(QUARRY_CANNOTLOADLDDRV, name);
        }
        const uint8_t saved = FIndexPos;
        table.WriteLockTable();
        try {
            RebuildIndex(pos);
            table.IndexFile().WriteIndexDefinitions(true);
            table.FlushBuffers(false, true, true, false, false);
        } catch (...) {
            table.WriteUnlockTable();
            InternalSetIndexPos(saved);
            throw;
        }
        table.WriteUnlockTable();
        InternalSetIndexPos(saved);
    }
}

// ---- the tree check ----

bool TDataCursor::VisitTree(int32_t pageNum, int level, const uint8_t* lowBound, int32_t& expectedLeft,
                            TIndexTreeStats& stats, std::vector<int32_t>& leafChain, int32_t& count,
                            std::unordered_set<int32_t>& visited) {
    if (level > MaxIndexLevels) RaiseCorrupt();
    CheckPageNumber(pageNum);
    if (!visited.insert(pageNum).second) RaiseCorrupt();
    TPage* page = nullptr;
    GetPage(pageNum, page, false);
    std::unique_ptr<TPage> copy = FDataTable->CreatePage(FIndexPos);
    copy->Copy(*page);
    copy->SetNumber(pageNum);
    PutPage(page);
    const TIndexPageData& keys = copy->Keys();
    const uint16_t n = keys.NumberOfKeys();
    const uint8_t type = copy->PageType();
    if (n == 0) RaiseCorrupt();
    if (level == 1 ? (type != ptRoot && type != ptRootLeaf) : (type != ptNode && type != ptLeaf)) RaiseCorrupt();
    if (keys.PageDataOverflowed(uint32_t(IndexPageBufferSize()))) RaiseCorrupt();
    if (lowBound && CompareKeys(keys.GetKey(1), lowBound, FKeySize) != 0) RaiseCorrupt();
    for (uint16_t k = 2; k <= n; ++k)
        if (CompareKeys(keys.GetKey(uint16_t(k - 1)), keys.GetKey(k), FKeySize) >= 0) RaiseCorrupt();
    stats.Pages++;
    stats.Levels = std::max(stats.Levels, level);
    if (copy->Keys().IsLeaf()) {
        if (level != 1 && copy->LeftNumber() != expectedLeft) RaiseCorrupt();
        expectedLeft = pageNum;
        leafChain.push_back(pageNum);
        count = n;
        stats.Keys += n;
        return true;
    }
    int32_t total = 0;
    for (uint16_t k = 1; k <= n; ++k) {
        int32_t below = 0;
        VisitTree(keys.GetRecordNumber(k), level + 1, keys.GetKey(k), expectedLeft, stats, leafChain, below, visited);
        if (!FNoKeyStatistics && keys.GetLowerKeyCount(k) != below) RaiseCorrupt();
        total += below;
    }
    count = total;
    return true;
}

TIndexTreeStats TDataCursor::VerifyIndexTree() {
    TIndexTreeStats stats;
    const int32_t root = GetRootPageNumber();
    if (root == 0) return stats;
    std::unordered_set<int32_t> visited;
    std::vector<int32_t> chain;
    int32_t expectedLeft = 0, count = 0;
    VisitTree(root, 1, nullptr, expectedLeft, stats, chain, count, visited);
    // The leaf chain runs left to right through exactly the leaves met.
    for (size_t i = 0; i < chain.size(); ++i) {
        TPage* page = nullptr;
        GetPage(chain[i], page, false);
        const int32_t right = page->RightNumber();
        PutPage(page);
        if (right != (i + 1 < chain.size() ? chain[i + 1] : 0)) RaiseCorrupt();
    }
    return stats;
}

}  // namespace quarry

/*
 * Runs one table as a group of files: data, index and, when the data header counts BLOB fields,
 * BLOB. Opening names and opens the files, recovers from a dead writer and reads the headers under
 * a read lock. Records, pages and blocks then pass through each file's cache, and FlushBuffers
 * writes them out behind a journal of the old bytes. The use count, FIsOpen and FInTransaction
 * decide whether a close does its work or returns early. A remote table opens no local file and
 * takes its headers from the server's reply. FDataPassword has to be filled by one of the digest
 * methods before blocks are enciphered or deciphered.
 */
#include "engine/core/database/DataTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/database/TableCommitUndo.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/BaseFile.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/HeaderChecks.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tables/TableHeaders.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

constexpr int32_t InitialRecordLockBits = 8192;

// Table files are made with lower-case names and found without regard to case.
std::string LowerFileName(const std::string& name) {
    // Folds just A to Z, byte by byte, so the result does not depend on the process's locale and
    // other bytes stay as they are: "Orders_2.DAT" becomes "orders_2.dat".
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

// Makes the file with an exclusive create (it must not exist yet), keeping the
// temporary flag only when the file is to go with its last close.
void CreateExclusively(TBufferedFile& file, bool temporary) {
    TDataEngine& engine = file.DataEngine();
    if (file.InMemory()) {
        // The list stays locked from the existence check to the create, so that no one else who
        // takes this lock can make the same name in between. The catch gives the lock back before
        // the error goes on.
        engine.LockMemoryFileList();
        try {
            if (file.Exists()) {
                TErrorContext context;
                context.TableName = file.ProperFileName();
                engine.RaiseError(QUARRY_OSEACCES, context);
            }
            file.SetTemporary(temporary);
            file.CreateFile();
        } catch (...) {
            engine.UnlockMemoryFileList();
            throw;
        }
        engine.UnlockMemoryFileList();
        return;
    }
    // A temporary table's names are the engine's own: the exclusive create of
    // the name as written is the whole check, no other spelling is looked for.
    file.SetOwnName(true);
    // The flag is on during the create whatever the caller asked for. Afterwards the buffered file
    // and the base file under it both get the caller's value; otherwise a file made with temporary
    // false would still count as one that goes with its last close.
    file.SetTemporary(true);  // O_EXCL on disk
    file.CreateFile();
    file.SetTemporary(temporary);
    if (file.BaseFile()) file.BaseFile()->SetTemporary(temporary);
}

}  // namespace

// All slots are zeroed, then the two are filled that CreateTable reads whatever NumberOfIndexes
// says: slot 0 for the primary index and the slot of the full text index. A caller that sets
// neither still passes usable definitions.
TNewTableParams::TNewTableParams() {
    ZeroIndexDefinitions(IndexDefinitions.data(), IndexDefinitions.size());
    IndexDefinitions[0] = AutoPrimaryIndexDefinition();
    IndexDefinitions[FullTextIndexPos] = EmptyFullTextIndexDefinition();
}

// Opens nothing. The caller's read-only wish is kept twice, because OpenTable overwrites FReadOnly
// with what it finds in the files, while FInitialReadOnly stays as the starting point of the next
// open.
TDataTable::TDataTable(TDataDirectory& owner, const std::string& tableName, const std::string& errorTableName,
                       bool exclusive, bool temporary, bool readOnly)
    : FDataDirectory(owner),
      FTableName(tableName),
      FErrorTableName(errorTableName),
      FExclusive(exclusive),
      FReadOnly(readOnly),
      FInitialReadOnly(readOnly),
      FTemporary(temporary),
      FDataPassword(owner.DataEngine()) {
    FRecordLocks.SetBitCount(InitialRecordLockBits);
    FTransactionRecordLocks.SetBitCount(InitialRecordLockBits);
    FSemaphoreLocks.SetBitCount(int32_t(owner.DataEngine().SemaphoreLockRange()));
    // The data file has to be made first: the index and BLOB files are handed its raw pointer.
    FDataFile = std::make_unique<TDataFile>(this, this);
    FIndexFile = std::make_unique<TIndexFile>(this, FDataFile.get());
    FBlobFile = std::make_unique<TBlobFile>(this, FDataFile.get());
}

// CloseTable follows the use count and the transaction flag and may therefore leave the table
// open. The block after it gives the locks back by hand in that case, and CloseFiles ends the work
// on every path.
TDataTable::~TDataTable() {
    try {
        CloseTable(true, false);
    } catch (...) {
        // The files close below without their unwritten buffers; nothing is
        // deleted or cut.
    }
    if (FIsOpen) {
        // Still open (a transaction, a failed write): its locks go all the
        // same, since other sessions of the process keep the files' handles.
        FInTransaction = false;
        // Each step has a catch of its own, so that one lock that cannot be released does not keep
        // the others held, and no exception leaves the destructor, which would end the process.
        auto release = [](auto&& step) {
            try {
                step();
            } catch (...) {
            }
        };
        release([&] { UnlockAll(true); });
        release([&] { UnlockAll(false); });
        release([&] { UnlockAllSemaphores(); });
        release([&] { ReadUnlockTable(); });
        release([&] { WriteUnlockTable(); });
        release([&] {
            if (FDataTableLocks) FDataTableLocks->TransUnlock();
        });
    }
    CloseFiles();
}

TDataSession& TDataTable::DataSession() const { return FDataDirectory.DataSession(); }
TDataEngine& TDataTable::DataEngine() const { return FDataDirectory.DataEngine(); }
bool TDataTable::StrictChangeDetection() const { return DataSession().StrictChangeDetection(); }
bool TDataTable::ForceBufferFlush() const { return DataSession().ForceBufferFlush(); }
std::string TDataTable::ProperDataDirectoryName() const { return FDataDirectory.ProperDataDirectoryName(); }
bool TDataTable::HasBlobFields() const { return FDataFile->BlobFieldCount() > 0; }
int32_t TDataTable::RecordCount() const { return FDataFile->RecordCount(); }
void TDataTable::SetRecordCount(int32_t value) { FDataFile->SetRecordCount(value); }
uint32_t TDataTable::LastDataUpdateStamp() const { return FDataFile->LastUpdateStamp(); }
uint32_t TDataTable::LastIndexUpdateStamp() const { return FIndexFile->LastUpdateStamp(); }
// A table without BLOB fields answers 0 here instead of asking a file that need not be open;
// PhysicalBlocksUsed and BlobFileSize do the same.
uint32_t TDataTable::LastBlobUpdateStamp() const { return HasBlobFields() ? FBlobFile->LastUpdateStamp() : 0; }
std::string TDataTable::Description() const { return FDataFile->Description(); }
bool TDataTable::Encrypted() const { return FDataFile->Encrypted(); }
uint16_t TDataTable::FieldCount() const { return FDataFile->FieldCount(); }
uint16_t TDataTable::BlobFieldCount() const { return FDataFile->BlobFieldCount(); }
int32_t TDataTable::RecordSize() const { return FDataFile->BufferSize(); }
int32_t TDataTable::BlobBlockSize() const { return FDataFile->BlobBlockSize(); }
int32_t TDataTable::IndexPageSize() const { return FDataFile->IndexPageSize(); }
int32_t TDataTable::LocaleID() const { return FDataFile->LocaleID(); }
uint16_t TDataTable::UserMajorVersion() const { return FDataFile->UserMajorVersion(); }
uint16_t TDataTable::UserMinorVersion() const { return FDataFile->UserMinorVersion(); }
uint8_t TDataTable::VersionNum() const { return FDataFile->VersionNum(); }
uint8_t TDataTable::IndexCount() const { return FIndexFile->IndexCount(); }
bool TDataTable::AutoPrimaryIndex() const { return FIndexFile->AutoPrimaryIndex(); }
int32_t TDataTable::PhysicalRecordsUsed() const { return FDataFile->IOBlocksUsed(); }
int32_t TDataTable::PhysicalPagesUsed() const { return FIndexFile->IOBlocksUsed(); }
int32_t TDataTable::PhysicalBlocksUsed() const { return HasBlobFields() ? FBlobFile->IOBlocksUsed() : 0; }
int64_t TDataTable::DataFileSize() const { return FDataFile->FileSize(); }
int64_t TDataTable::IndexFileSize() const { return FIndexFile->FileSize(); }
int64_t TDataTable::BlobFileSize() const { return HasBlobFields() ? FBlobFile->FileSize() : 0; }

TFieldDefinition* TDataTable::GetFieldDefinitionByPos(int32_t fieldIndex) { return FDataFile->GetFieldDefinitionByPos(fieldIndex); }
TFieldDefinition* TDataTable::GetFieldDefinitionByNumber(int32_t fieldNum) { return FDataFile->GetFieldDefinitionByNumber(fieldNum); }
TFieldDefinition* TDataTable::GetFieldDefinitionByName(const std::string& nameOfField) {
    return FDataFile->GetFieldDefinitionByName(nameOfField);
}
int32_t TDataTable::GetFieldNumber(const std::string& nameOfField) { return FDataFile->GetFieldNumber(nameOfField); }
TIndexDefinition* TDataTable::GetIndexDefinition(uint8_t indexPos) { return FIndexFile->GetIndexDefinition(indexPos); }
bool TDataTable::IndexExists(const std::string& newName) const { return FIndexFile->IndexExists(newName); }
void TDataTable::IncRecordCount() { FDataFile->IncRecordCount(); }
void TDataTable::DecRecordCount() { FDataFile->DecRecordCount(); }
int32_t TDataTable::GetNextRecordID() { return FDataFile->GetNextRecordID(); }
int32_t TDataTable::GetNextFreeRecordNumber() const { return FDataFile->GetNextFreeRecordNumber(); }
void TDataTable::SetNextFreeRecordNumber(int32_t value) { FDataFile->SetNextFreeRecordNumber(value); }
int32_t TDataTable::GetRootPageNumber(uint8_t indexPos) const { return FIndexFile->GetRootPageNumber(indexPos); }
void TDataTable::SetRootPageNumber(uint8_t indexPos, int32_t value) { FIndexFile->SetRootPageNumber(indexPos, value); }
int32_t TDataTable::GetNextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
void TDataTable::SetNextFreePageNumber(int32_t value) { FIndexFile->SetNextFreePageNumber(value); }
int32_t TDataTable::GetNextFreeBlockNumber() const { return FBlobFile->GetNextFreeBlockNumber(); }
void TDataTable::SetNextFreeBlockNumber(int32_t value) { FBlobFile->SetNextFreeBlockNumber(value); }

std::unique_ptr<TRecord> TDataTable::CreateRecord() {
    auto record = std::make_unique<TRecord>(FDataFile.get());
    record->Initialize(0);
    record->SetSize(FDataFile->BufferSize());
    return record;
}

std::unique_ptr<TPage> TDataTable::CreatePage(uint8_t indexPos) {
    auto page = std::make_unique<TPage>(FIndexFile.get());
    page->Initialize(indexPos);
    return page;
}

// Adds the table and database names to the error, so callers pass just the code.
void TDataTable::RaiseTableError(uint16_t code) const {
    TErrorContext context;
    context.TableName = ProperTableName();
    context.DatabaseName = ProperDataDirectoryName();
    DataEngine().RaiseError(code, context);
}

// A table marked as needing repair is refused with a write error. CanKeepBuffersAtClose looks at
// the same flag and does not keep such a table's cached blocks.
void TDataTable::CheckNotNeedingRepair() const {
    if (FNeedsRepair) RaiseTableError(QUARRY_WRITEERR);
}

// ---- names and opening ----

void TDataTable::AssignTableParams(bool useTemporaryFlag, bool isResultSet) {
    // Derives the file names from the one table name: the data extension is exchanged for the
    // part's own, the result is lower-cased and set behind the directory, which keeps its case.
    // With extensions .dat and .idx, "Orders.dat" gives "orders.idx" for the index file.
    TDataEngine& engine = DataEngine();
    const bool temporary = FTemporary;
    struct TPart {
        TBufferedFile* File;
        const std::string& Extension;
        const std::string& TempExtension;
    } parts[] = {{FDataFile.get(), engine.DataExtension(), engine.DataTempExtension()},
                 {FIndexFile.get(), engine.IndexExtension(), engine.IndexTempExtension()},
                 {FBlobFile.get(), engine.BlobExtension(), engine.BlobTempExtension()}};
    for (const TPart& part : parts) {
        const std::string& extension = temporary ? part.TempExtension : part.Extension;
        part.File->SetFileName(FDataDirectory.Directory() +
                               LowerFileName(ReplaceFileExt(FTableName, engine.DataExtension(), extension)));
        part.File->SetExclusive(FExclusive);
        part.File->SetReadOnly(FReadOnly);
        part.File->SetInMemory(FDataDirectory.InMemory());
        // A temporary table gets the temporary extensions in any case; useTemporaryFlag decides
        // only whether its files are also flagged as temporary. CreateTable can thus make a table
        // under temporary names that does not carry the flag.
        part.File->SetTemporary(useTemporaryFlag && temporary);
    }
    if (isResultSet && !FDataDirectory.InMemory()) {
        // FlushIfOverBudget passes over a file with this setting, so the index pages of a result
        // set do not bring on a flush by themselves.
        FIndexFile->SetBufferAll(true);
        // A result set is written once, row after row, by its statement:
        // its records wait in the cache as its index pages do, up to the
        // bulk budget, instead of being flushed every few rows.
        FDataFile->SetMinimumBudgetBytes(BulkCacheBytes);
        FBlobFile->SetMinimumBudgetBytes(BulkCacheBytes);
    }
}

bool TDataTable::IsRemote() const { return FDataDirectory.IsRemote(); }

// The reply is a stream, so the reads have to stay in this order: two flags, data header,
// password, field definitions, index header, index definitions, BLOB header. A short read raises
// an error, and nothing of the table changes before TakeStaticTableInfo is reached at the end.
void TDataTable::UnpackStaticTableInfo(TRemoteConnection& c) {
    const bool readOnly = c.UnpackBool();
    const bool markedReadOnly = c.UnpackBool();
    TDataHeader header{};
    if (c.Unpack(&header, sizeof header) != sizeof header) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    // The string is read although its value is dropped; otherwise the field definitions behind it
    // would be read from the wrong place in the stream.
    if (c.RemoteEngineVersion() >= 41600) c.UnpackString();  // the server keeps the password
    // Checked before the vector is sized by it, so a broken count is refused before memory is
    // taken and the reads begin.
    if (header.FieldCount > MaxFieldCount) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    std::vector<TFieldDefinition> fields(header.FieldCount);
    for (TFieldDefinition& f : fields)
        if (c.Unpack(&f, sizeof f) != sizeof f) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    TIndexHeader indexHeader{};
    if (c.Unpack(&indexHeader, sizeof indexHeader) != sizeof indexHeader || indexHeader.IndexCount > MaxSecondaryIndexes)
        c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    TIndexDefinition indexes[IndexSlotCount]{};
    // IndexCount leaves out the primary index in slot 0, hence the <=: a count of 2 reads slots 0,
    // 1 and 2. The check against MaxSecondaryIndexes above bounds the loop. The full text
    // definition comes after these and goes to its fixed slot.
    for (uint8_t pos = 0; pos <= indexHeader.IndexCount; ++pos)
        if (c.Unpack(&indexes[pos], sizeof indexes[pos]) != sizeof indexes[pos])
            c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    if (c.Unpack(&indexes[FullTextIndexPos], sizeof indexes[0]) != sizeof indexes[0])
        c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    TBlobHeader blobHeader{};
    if (c.Unpack(&blobHeader, sizeof blobHeader) != sizeof blobHeader) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    TakeStaticTableInfo(c, readOnly, markedReadOnly, header, std::move(fields), indexHeader, indexes, blobHeader);
}

void TDataTable::TakeStaticTableInfo(TRemoteConnection& c, bool readOnly, bool markedReadOnly,
                                     const TDataHeader& header, std::vector<TFieldDefinition> fields,
                                     const TIndexHeader& indexHeader, const TIndexDefinition (&indexes)[IndexSlotCount],
                                     const TBlobHeader& blobHeader) {
    // Everything is checked before anything is stored: a reply that fails leaves the table's
    // earlier headers, fields and read-only flags as they were.
    if (header.FieldCount > MaxFieldCount || fields.size() != header.FieldCount ||
        indexHeader.IndexCount > MaxSecondaryIndexes)
        c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    for (TFieldDefinition& f : fields) f.ExpressionTokens = 0;  // a pointer of the server's
    // The same checks as a local open's (the cursor sizes its buffers and
    // reads its fields by these values), against the file the header describes;
    // what fails is a broken reply, a locale missing here is the open's error.
    const THeaderRaiser raise = [&](uint16_t code) {
        c.RaiseRemoteError(code == QUARRY_CANNOTLOADLDDRV ? code : QUARRY_UNCOMPRESS);
    };
    if (!TDataFile::HeaderSizesUsable(header)) raise(QUARRY_HEADERCORRUPT);
    // The file itself is with the server, so its size is worked out: the header, one descriptor
    // for each field and the records before NextEndingRecord. With 3 fields, NextEndingRecord 11
    // and RecordLength 100 that is the header, 3 descriptors and 10 * 100 = 1000 bytes.
    // HeaderSizesUsable must have passed first, since these values feed the sum; the casts keep
    // the products in 64 bits.
    const int64_t fileSize = int64_t(TableHeaderSize) + int64_t(FieldDescriptorSize) * header.FieldCount +
                             int64_t(header.NextEndingRecord - 1) * header.RecordLength;
    CheckDataHeader(header, fields, fileSize, raise);
    CheckIndexHeader(indexHeader, indexes, header, fields, raise);
    if (header.BlobFieldCount > 0) CheckBlobHeader(blobHeader, header.BlobBlockSize, raise);
    FReadOnly = readOnly || markedReadOnly;
    FMarkedReadOnly = markedReadOnly;
    FDataFile->TakeRemoteState(header, std::move(fields));
    FIndexFile->TakeRemoteState(indexHeader, indexes);
    FBlobFile->TakeRemoteHeader(blobHeader);
}

void TDataTable::UnpackVariableTableInfo(int32_t recordsUsed, int32_t lastAutoIncID, double lastUpdated,
                                         int32_t recordCount) {
    // The server's value counts days from another base, so the difference is taken off and the
    // fraction of the day stays: 738000.5 becomes 44406.5.
    FDataFile->TakeRemoteValues(recordsUsed, lastAutoIncID, lastUpdated - 693594.0 /* the date-time base */, recordCount);
}

// Opening a table that is already open only raises the use count. A system open leaves the count
// alone, so it has to be paired with a CloseTable that also passes systemOpen as true; otherwise
// the count would drift.
void TDataTable::OpenTable(bool systemOpen, bool doHeaderChecks) {
    if (!systemOpen) IncUseCount();
    if (FIsOpen) return;
    if (IsRemote()) {
        FIsOpen = true;
        return;
    }
    {
        // A failed open leaves the table closed, its files given back.
        rtl::TOnFailure close{[&] {
            try {
                CloseTable(true, systemOpen);
            } catch (...) {
            }
            CloseFiles();
        }};
        FMissingIndex = false;
        // Set before the first file is opened: the failure path above calls CloseTable, which
        // returns at once for a table that is not open and would then leave the use count raised.
        FIsOpen = true;
        // The last open may have switched this on because of the files it found, so each open
        // starts again from the caller's wish. It has to happen before AssignTableParams, which
        // hands the flag to the files.
        FReadOnly = FInitialReadOnly;
        AssignTableParams(true, false);
        // Without header checks the table is opened for its repair or
        // verification: damage that the header repair mends does not refuse it.
        FDataFile->SetRepairOpen(!doHeaderChecks);
        FBlobFile->SetRepairOpen(!doHeaderChecks);
        FDataFile->OpenFile();
        try {
            FIndexFile->OpenFile();
        } catch (const EQuarryEngineError& e) {
            // Only a missing index file is made anew. An index file that cannot
            // be read keeps its definitions on disk for the repair: its error
            // reaches the caller.
            if (e.ErrorCode != QUARRY_OSENOENT) throw;
            // Stays set until CloseFiles. While it is set, CheckHeaders passes over the index file
            // and CanKeepBuffersAtClose refuses to keep the cached blocks.
            FMissingIndex = true;
            FIndexFile->CloseFile();
            FIndexFile->CreateFile();
            FIndexFile->WriteHeader(true);
            FIndexFile->WriteIndexDefinitions(true);
            FIndexFile->CloseFile();
            FIndexFile->OpenFile();
        }
        // A repair opens the BLOB file also when the header's BLOB field
        // count is damaged to 0 while BLOB fields are defined: their values
        // are read from it once the count is mended.
        const auto& fields = FDataFile->FieldDefinitions();
        // Looks at the field definitions themselves and not at the header's count, so the two can
        // disagree: a count of 0 with one ftBlob field defined still opens the BLOB file when
        // header checks are off.
        const bool blobFieldsDefined = std::any_of(fields.begin(), fields.end(), [](const TFieldDefinition& f) {
            return f.DataType == ftBlob;
        });
        if (HasBlobFields() || (!doHeaderChecks && blobFieldsDefined)) {
            try {
                FBlobFile->OpenFile();
            } catch (const EQuarryEngineError& e) {
                // A repair makes a missing BLOB file anew (a verification
                // reports it before it opens): the records' BLOB fields then
                // point past its end and are blanked.
                if (e.ErrorCode != QUARRY_OSENOENT || doHeaderChecks) throw;
                FBlobFile->CloseFile();
                FBlobFile->CreateFile();
                FBlobFile->WriteHeader(true);
                FBlobFile->CloseFile();
                FBlobFile->OpenFile();
            }
        }
        // One read-only file makes the whole table read-only, since a single change can touch
        // several of the files. The BLOB file has a say only when the table has BLOB fields.
        FReadOnly = FDataFile->ReadOnly() || FIndexFile->ReadOnly() || (HasBlobFields() && FBlobFile->ReadOnly());
        FMarkedReadOnly = FDataFile->MarkedReadOnly() || FIndexFile->MarkedReadOnly() ||
                          (HasBlobFields() && FBlobFile->MarkedReadOnly());
        if (FMarkedReadOnly) FReadOnly = true;
        FDataTableLocks = nullptr;
        // FDataTableLocks stays null for an exclusive table, one marked read-only, or a directory
        // without lock support; code that uses it tests for null first. The entry is found by the
        // table name without its extension.
        if (!FExclusive && !FMarkedReadOnly && FDataDirectory.Locks())
            FDataTableLocks = &FDataDirectory.Locks()->AddDataTable(RemoveFileExt(FTableName, DataEngine().DataExtension()));
        // Kept blocks of files that were replaced or changed go before a
        // recovery or a header check could meet them; those that pass are
        // proved current once more under the read lock.
        if (FKept) CheckKeptBuffers(false);
        // Comes before the read lock and ReadHeaders, so that the headers read below are those the
        // recovery leaves behind.
        RecoverDeadWriter();
        // The lock spans the reading and checking of the headers, so that they belong to one state
        // of the files. The result is remembered because the unlock, on the normal way out and in
        // the catch, may follow only a lock that was really given.
        const bool readLocked = FDataTableLocks && FDataTableLocks->ReadLock();
        try {
            ReadHeaders();
            if (FKept) CheckKeptBuffers(true);
            if (doHeaderChecks) CheckHeaders();
        } catch (...) {
            if (readLocked) FDataTableLocks->ReadUnlock();
            throw;
        }
        if (readLocked) FDataTableLocks->ReadUnlock();
    }
}

// Writes nothing: whatever is still unwritten in the caches is lost, so a caller that wants it
// must flush first. No exception gets out, which lets the destructor and the failure path of
// OpenTable rely on it. It also works on a table that is already closed, and it resets the state
// that belongs to one open.
void TDataTable::CloseFiles() {
    FKept.reset();
    // Blocks still held go back: other sessions keep the data file's handle.
    try {
        // The release needs the data file open, so it comes before the loop that closes the files.
        // The list is cleared afterwards even when the release failed, because its entries mean
        // nothing once the handle is gone.
        if (!FLocksAhead.empty() && FDataFile->IsOpen()) ReleaseLocksAhead();
    } catch (...) {
    }
    FLocksAhead.clear();
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(FIndexFile.get()), static_cast<TBufferedFile*>(FBlobFile.get()),
                                static_cast<TBufferedFile*>(FDataFile.get())}) {
        try {
            if (file->IsOpen()) file->CloseFile();
        } catch (...) {
            // closing gives the handle back whatever happens
        }
    }
    FMissingIndex = false;
    FWrittenTo = false;
    FIsOpen = false;
    FDataTableLocks = nullptr;
}

// Undoes one open; only the last one does the work. For a table opened twice the first close takes
// the count from 2 to 1 and returns with files and locks untouched, and the second reaches 0 and
// goes on. A running transaction holds the table open in the same way.
void TDataTable::CloseTable(bool freeIfTemporary, bool systemOpen) {
    if (!FIsOpen) return;
    if (!systemOpen) DecUseCount();
    if (FInTransaction || FUseCount > 0) return;
    if (IsRemote()) {  // the server holds the locks and the files
        FIsOpen = false;
        return;
    }
    // Only an exclusive, writable table is flushed here. When it is temporary and the caller lets
    // it go, its cached changes are dropped instead, as writing them to files about to vanish
    // would be wasted work.
    if (FExclusive && !FReadOnly) {
        try {
            if (freeIfTemporary && FTemporary)
                FreeBuffers({.AdjustBuffers = true});
            else
                FlushBuffers(true, false, false, false, false);
        } catch (...) {
            // The table stays open with its changes: the caller learns of the
            // failure and the files stay as they are.
            if (!systemOpen) IncUseCount();
            throw;
        }
    }
    // The locks go after the flush: if that throws, the table is still open and still holds them.
    UnlockAll(false);
    UnlockAllSemaphores();
    ReadUnlockTable();
    WriteUnlockTable();
    // With this setting the files stay open and FIsOpen stays true, so the next OpenTable merely
    // counts. An exclusive table is closed all the same, and so is one closed by a system call.
    if (FDataDirectory.KeepTablesOpen() && !systemOpen && !FExclusive) return;
    if (FKeepBuffersAtClose && !systemOpen && CanKeepBuffersAtClose())
        CloseFilesKeepingBuffers();
    else
        CloseFiles();
}

// ---- cached blocks across a close ----

namespace {

// Takes both headers by value, so that IsDirty can be blanked without touching the files' own
// copies; the flag says nothing about the content. All other bytes are compared, so any moved
// stamp or count makes the headers differ.
template <typename THeader>
bool SameHeader(THeader a, THeader b) {
    a.IsDirty = 0;
    b.IsDirty = 0;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// True only when the cached blocks can stand for what is on disk: no commit in any stage, no dirty
// header and nothing waiting to be written. The table must also be shared and have table locks.
bool TDataTable::CanKeepBuffersAtClose() const {
    if (IsRemote() || FDataDirectory.InMemory() || FExclusive || FTemporary || FNeedsRepair || FInTransaction ||
        FMissingIndex || !FDataTableLocks || FCommitUndo || FCommitWritten || FCommitPrepared || FCommitUnderRecord)
        return false;
    if (!FDataFile->IsOpen() || !FIndexFile->IsOpen() || (HasBlobFields() && !FBlobFile->IsOpen())) return false;
    if (FDataFile->Header().IsDirty || FIndexFile->Header().IsDirty || (HasBlobFields() && FBlobFile->Header().IsDirty))
        return false;
    return FDataFile->WriteQueueLength() == 0 && FIndexFile->WriteQueueLength() == 0 &&
           FBlobFile->WriteQueueLength() == 0;
}

void TDataTable::CloseFilesKeepingBuffers() {
    TFileRegistry& registry = DataEngine().FileRegistry();
    TKeptFiles kept;
    // Headers and file identities are taken while the files are still open; after CloseFiles there
    // is no base file left to ask.
    kept.DataHeader = FDataFile->Header();
    kept.IndexHeader = FIndexFile->Header();
    kept.HasBlobFile = HasBlobFields();
    kept.DataFile = registry.IdentityOf(FDataFile->BaseFile());
    kept.IndexFile = registry.IdentityOf(FIndexFile->BaseFile());
    if (kept.HasBlobFile) {
        kept.BlobHeader = FBlobFile->Header();
        kept.BlobFile = registry.IdentityOf(FBlobFile->BaseFile());
    }
    // Without a known identity a later open could not tell the same file from another one put
    // under its name, so the table closes in the ordinary way and keeps no blocks.
    if (!kept.DataFile.Known || !kept.IndexFile.Known || (kept.HasBlobFile && !kept.BlobFile.Known)) {
        CloseFiles();
        return;
    }
    FDataFile->KeepBuffersAtNextClose();
    FIndexFile->KeepBuffersAtNextClose();
    if (kept.HasBlobFile) FBlobFile->KeepBuffersAtNextClose();
    CloseFiles();
    // Set last, because CloseFiles resets FKept.
    FKept = kept;
}

// Needs FKept to be set. OpenTable calls it twice: before the recovery with forget false, and
// after the headers are read under the read lock with forget true. A replaced file shows by its
// identity, a changed one by its header. One mismatch drops the blocks of all the files, since
// records, pages and BLOB blocks refer to each other.
void TDataTable::CheckKeptBuffers(bool forget) {
    TFileRegistry& registry = DataEngine().FileRegistry();
    const TKeptFiles& kept = *FKept;
    bool current = kept.HasBlobFile == HasBlobFields() && FDataFile->IsOpen() && FIndexFile->IsOpen() &&
                   registry.IdentityOf(FDataFile->BaseFile()) == kept.DataFile &&
                   registry.IdentityOf(FIndexFile->BaseFile()) == kept.IndexFile &&
                   SameHeader(FDataFile->Header(), kept.DataHeader) &&
                   SameHeader(FIndexFile->Header(), kept.IndexHeader);
    if (current && kept.HasBlobFile)
        current = FBlobFile->IsOpen() && registry.IdentityOf(FBlobFile->BaseFile()) == kept.BlobFile &&
                  SameHeader(FBlobFile->Header(), kept.BlobHeader);
    if (!current) {
        FDataFile->FreeBuffers();
        FIndexFile->FreeBuffers();
        FBlobFile->FreeBuffers();
        // The reference kept points into FKept, so nothing may read it after this.
        FKept.reset();
        return;
    }
    // Only the note is dropped here: the blocks have passed the check and stay in the caches for
    // use.
    if (forget) FKept.reset();
}

int32_t TDataTable::CachedBlockCount() const {
    return FDataFile->CachedBufferCount() + FIndexFile->CachedBufferCount() + FBlobFile->CachedBufferCount();
}

// On success the table is left open with its use count raised, so the creator owes it a
// CloseTable. The data file is completed first, because the other files depend on its header and
// fields, and the BLOB file is made only when there are BLOB fields.
void TDataTable::CreateTable(const TNewTableParams& params) {
    IncUseCount();
    FIsOpen = true;
    FReadOnly = FInitialReadOnly;
    AssignTableParams(params.UseTemporaryFlag, params.IsResultSet);
    std::vector<TBufferedFile*> created;
    auto create = [&](TBufferedFile& file) {
        if (FTemporary)
            CreateExclusively(file, params.UseTemporaryFlag);
        else
            file.CreateFile();
        // Entered only after the create has come back, which keeps the cleanup below away from a
        // file whose create was refused.
        created.push_back(&file);
    };
    try {
        create(*FDataFile);
        TMD5Digest digest{};
        if (params.NewEncrypted) {
            // The session has to know the password before GetDigestForPassword looks it up;
            // without this step the lookup would find nothing and the session would be asked for
            // it.
            DataSession().AddPassword(params.NewPassword);
            GetDigestForPassword(params.NewPassword, digest);
        }
        // A NewLastAutoIncID of -1 is stored as 0 in a new table, and any other value as given, so
        // 41 stays 41. UpdateDataHeader makes no such exchange.
        FDataFile->UpdateHeader(params.NewLocaleID, params.NewUserMajorVersion, params.NewUserMinorVersion,
                                params.NewEncrypted, digest, params.NewDescription, params.NewIndexPageSize,
                                params.NewBlobBlockSize, params.NewLastAutoIncID == -1 ? 0 : params.NewLastAutoIncID);
        // Has to come before HasBlobFields is asked below, as the answer is taken from the data
        // file's count of BLOB fields.
        FDataFile->SetFieldDefinitions(uint16_t(params.FieldDefinitions.size()), params.FieldDefinitions.data());
        FDataFile->WriteHeader(true);
        FDataFile->WriteFieldDefinitions();
        FDataFile->InitializeBuffers();

        create(*FIndexFile);
        FIndexFile->AddPrimaryIndex(params.IndexDefinitions[0]);
        // Slot 0 went in as the primary index, so the secondary ones start at 1: with
        // NumberOfIndexes 3 slots 1, 2 and 3 are added. The second bound keeps the loop off the
        // full text slot, which is set on its own.
        for (uint8_t i = 1; i <= params.NumberOfIndexes && i < FullTextIndexPos; ++i)
            FIndexFile->AddSecondaryIndex(params.IndexDefinitions[i]);
        FIndexFile->SetIndexDefinition(FullTextIndexPos, params.IndexDefinitions[FullTextIndexPos]);
        // The spare bytes are copied into the slots after the definitions are in place and before
        // WriteIndexDefinitions, so that they reach the disk with them.
        if (params.KeepIndexSpareBytes)
            for (uint8_t i = 0; i <= params.NumberOfIndexes && i < FullTextIndexPos; ++i)
                std::memcpy(FIndexFile->GetIndexDefinition(i)->EmptySpace, params.IndexDefinitions[i].EmptySpace,
                            sizeof(TIndexDefinition::EmptySpace));
        FIndexFile->WriteHeader(true);
        FIndexFile->WriteIndexDefinitions(true);
        FIndexFile->InitializeBuffers();

        if (HasBlobFields()) {
            create(*FBlobFile);
            FBlobFile->WriteHeader(true);
            FBlobFile->InitializeBuffers();
        }
    } catch (...) {
        // Only the files this call made go; a name another table already
        // uses is left alone.
        for (TBufferedFile* file : created) {
            try {
                file->CloseFile();
                // A file flagged as temporary goes with its close, so only the others are deleted
                // by hand.
                if (!file->Temporary()) file->DeleteFile();
            } catch (...) {
            }
        }
        // No CloseTable runs on this path, so the open flag and the use count are put back
        // directly.
        FIsOpen = false;
        DecUseCount();
        throw;
    }
}

void TDataTable::DeleteTable() {
    // The names are worked out afresh, since the table need not have been opened. For the same
    // reason the BLOB file is looked for on disk: the header that would tell whether there is one
    // has not been read.
    AssignTableParams(true, false);
    FDataFile->DeleteFile();
    FIndexFile->DeleteFile();
    if (FBlobFile->Exists()) FBlobFile->DeleteFile();
}

void TDataTable::RenameTable(TDataDirectory& newDataDirectory, const std::string& newTableName, bool backupExtensions) {
    AssignTableParams(true, false);
    TDataEngine& engine = DataEngine();
    // Only the file name part of newTableName counts, without extension and in lower case:
    // "Sales.dat" gives "sales" behind the new directory. The new extensions are the plain or the
    // backup ones even if the table's present files carry temporary ones.
    const std::string base = newDataDirectory.Directory() +
                             LowerFileName(RemoveFileExt(ExtractFileName(newTableName), engine.DataExtension()));
    struct TPart {
        TBufferedFile* File;
        std::string NewName;
    } parts[] = {{FDataFile.get(), base + (backupExtensions ? engine.DataBackupExtension() : engine.DataExtension())},
                 {FIndexFile.get(), base + (backupExtensions ? engine.IndexBackupExtension() : engine.IndexExtension())},
                 {FBlobFile.get(), base + (backupExtensions ? engine.BlobBackupExtension() : engine.BlobExtension())}};
    std::vector<std::pair<TBufferedFile*, std::string>> renamed;  // file and its old name
    // Undoes the finished renames, last one first. Each has its own catch, so a file that cannot
    // be renamed back does not stop the rest.
    rtl::TOnFailure renameBack{[&] {
        // A table is renamed whole or not at all.
        for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
            try {
                it->first->RenameFile(it->second);
            } catch (...) {
            }
        }
    }};
    for (TPart& part : parts) {
        if (!part.File->Exists()) continue;
        // An older backup of that name is deleted to make room. For a rename with plain extensions
        // nothing is cleared away first.
        if (backupExtensions) {
            TEngineFile old;
            old.SetInMemory(part.File->InMemory());
            old.SetFileName(part.NewName);
            if (old.Exists()) old.DeleteFile();
        }
        // Read before the rename, because it is the name that renameBack returns to.
        const std::string oldName = part.File->FileName();
        part.File->RenameFile(part.NewName);
        // Noted only after the rename succeeded, so the failed file itself is not renamed back.
        renamed.emplace_back(part.File, oldName);
    }
}

void TDataTable::EmptyTable() {
    // The headers are cleared in memory and the cached blocks dropped without being written.
    // FreeBuffers is called without ReadHeaders on purpose: reading the headers back from disk
    // would undo the clearing.
    ClearHeaders();
    FreeBuffers({.AdjustBuffers = true});
}

void TDataTable::EmptyIndex() {
    FIndexFile->ClearHeader();
    FIndexFile->FreeBuffers();
}

void TDataTable::InternalBackupIndex(TDataDirectory& tempDataDirectory) {
    // The copy is made from the file, so changes that are still in the cache have to be written
    // first.
    FlushBuffers(false, false, false, false, false);
    TDataEngine& engine = DataEngine();
    FIndexFile->CopyToFile(tempDataDirectory.Directory() +
                               LowerFileName(ReplaceFileExt(FTableName, engine.DataExtension(), engine.IndexBackupExtension())),
                           0, nullptr, nullptr, DataSession().ProgressPercent());
}

void TDataTable::InternalRestoreIndex(TDataDirectory& tempDataDirectory, bool removeOnly, bool removeBackup) {
    TDataEngine& engine = DataEngine();
    const std::string backupName =
        LowerFileName(ReplaceFileExt(FTableName, engine.DataExtension(), engine.IndexBackupExtension()));
    TEngineFile backup;
    backup.SetInMemory(tempDataDirectory.InMemory());
    backup.SetFileName(tempDataDirectory.Directory() + backupName);
    // With removeOnly the index file is left as it is and only the backup is dealt with below.
    if (!removeOnly) FIndexFile->CopyFromFile(backup.FileName(), nullptr, nullptr, DataSession().ProgressPercent());
    if (removeBackup) {
        if (backup.Exists()) backup.DeleteFile();
        return;
    }
    // A backup that is to stay is moved into the table's own directory. When it already lies
    // there, or there is none, nothing is left to do.
    if (&tempDataDirectory == &FDataDirectory || !backup.Exists()) return;
    // The move is a copy followed by a delete. The delete comes last, after a complete copy, so a
    // copy that fails leaves the backup in the temporary directory.
    backup.OpenFile();
    try {
        backup.CopyToFile(FDataDirectory.Directory() + backupName, 0, nullptr, nullptr, DataSession().ProgressPercent());
    } catch (...) {
        backup.CloseFile();
        throw;
    }
    backup.CloseFile();
    backup.DeleteFile();
}

// ---- headers ----

void TDataTable::RepairHeaders(ICacheCursor* dataCursor, bool verifyOnly, bool& dataValid, bool& indexValid,
                               bool& blobValid) {
    // The data header goes first: HasBlobFields asks its count, which decides whether the BLOB
    // header is looked at. A table without BLOB fields reports its BLOB part as valid.
    dataValid = FDataFile->RepairHeader(dataCursor, verifyOnly);
    indexValid = FIndexFile->RepairHeader(dataCursor, verifyOnly);
    blobValid = HasBlobFields() ? FBlobFile->RepairHeader(dataCursor, verifyOnly) : true;
}

void TDataTable::ReadHeaders() {
    // The data header comes first here too, so that HasBlobFields answers from the header just
    // read.
    FDataFile->ReadHeader();
    FIndexFile->ReadHeader();
    if (HasBlobFields()) FBlobFile->ReadHeader();
}

void TDataTable::CheckHeaders() {
    FDataFile->CheckHeader();
    if (!FMissingIndex) FIndexFile->CheckHeader();
    if (HasBlobFields()) FBlobFile->CheckHeader();
}

void TDataTable::ClearHeaders() {
    if (FDataFile->IsOpen()) FDataFile->ClearHeader();
    if (FIndexFile->IsOpen()) FIndexFile->ClearHeader();
    if (HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->ClearHeader();
}

void TDataTable::UpdateHeaderStamps(bool updateDataHeader, bool updateIndexHeader, bool updateBlobHeader) {
    if (updateDataHeader && FDataFile->IsOpen()) FDataFile->UpdateHeaderStamp();
    if (updateIndexHeader && FIndexFile->IsOpen()) FIndexFile->UpdateHeaderStamp();
    if (updateBlobHeader && HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->UpdateHeaderStamp();
}

void TDataTable::UpdateDataHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                                  bool newEncrypted, const std::string& newPassword,
                                  const std::string& newDescription, int32_t newIndexPageSize,
                                  int32_t newBlobBlockSize, int32_t newLastAutoIncID) {
    // The password is settled before the header is touched: if it cannot be had,
    // GetDigestForPassword raises and the header stays as it was. On success FDataPassword also
    // holds the context that Encrypt and Decrypt use. For an unencrypted table the digest stays
    // all zero.
    TMD5Digest digest{};
    if (newEncrypted) GetDigestForPassword(newPassword, digest);
    FDataFile->UpdateHeader(newLocaleID, newUserMajorVersion, newUserMinorVersion, newEncrypted, digest,
                            newDescription, newIndexPageSize, newBlobBlockSize, newLastAutoIncID);
}

// ---- buffers ----

bool TDataTable::GetRecord(ICacheCursor* dataCursor, int32_t recordNum, bool readAhead, int32_t direction,
                           TRecord*& recordToGet) {
    // The cache deals in TBuffer, so the result comes through a base pointer and is cast to the
    // type this file holds. The pointer starts as null, and the caller must go by the returned
    // flag. GetPage and GetBlock follow the same pattern with their own files.
    TBuffer* buffer = nullptr;
    const bool got = FDataFile->GetBuffer(dataCursor, 0, recordNum, readAhead, direction, buffer);
    recordToGet = static_cast<TRecord*>(buffer);
    return got;
}

bool TDataTable::GetPage(ICacheCursor* dataCursor, int32_t definitionPos, int32_t pageNum, TPage*& pageToGet) {
    TBuffer* buffer = nullptr;
    const bool got = FIndexFile->GetBuffer(dataCursor, definitionPos, pageNum, false, 0, buffer);
    pageToGet = static_cast<TPage*>(buffer);
    return got;
}

bool TDataTable::GetBlock(ICacheCursor* dataCursor, int32_t blockNum, bool readAhead, int32_t direction,
                          TBlock*& blockToGet) {
    TBuffer* buffer = nullptr;
    const bool got = FBlobFile->GetBuffer(dataCursor, 0, blockNum, readAhead, direction, buffer);
    blockToGet = static_cast<TBlock*>(buffer);
    return got;
}

void TDataTable::PutRecord(TRecord* record) { FDataFile->PutBuffer(record); }
void TDataTable::PutPage(TPage* page) { FIndexFile->PutBuffer(page); }
void TDataTable::PutBlock(TBlock* block) { FBlobFile->PutBuffer(block); }

void TDataTable::FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                              bool forceOSFlush) {
    if (FReadOnly) return;
    // Inside a transaction no block is written: only the stamps of the headers the caller names
    // are updated, and the changed blocks stay in the caches.
    if (FInTransaction) {
        UpdateHeaderStamps(forceDataHeader, forceIndexHeader, forceBlobHeader);
        return;
    }
    // A temporary table (a canned result, a cached-updates copy) lives under a
    // name of its own process, made exclusively and deleted on close: after a
    // crash no one opens it again, so a half-written flush of it can never be
    // read, and neither a journal nor a sync protects anything.
    const bool osFlush = !FTemporary && (forceOSFlush || ForceBufferFlush());
    // A flush writes several blocks into up to three files; the old bytes go
    // to a journal first, so that a process that dies half-way leaves files
    // that the next open puts back as they were.
    std::unique_ptr<TTableCommitUndo> journal;
    if (!FDataDirectory.InMemory() && !FTemporary && FDataFile->IsOpen() && !FCommitUnderRecord) {
        journal = std::make_unique<TTableCommitUndo>();
        journal->Capture(*FDataFile);
        if (FIndexFile->IsOpen()) journal->Capture(*FIndexFile);
        if (HasBlobFields() && FBlobFile->IsOpen()) journal->Capture(*FBlobFile);
        // The journal must be saved before WriteBuffers overwrites the first block, since it holds
        // the bytes that would be lost. With nothing queued there is nothing to put back, so no
        // journal is written.
        if (journal->AnythingQueued())
            journal->SaveJournal(JournalPath(), osFlush);
        else
            journal.reset();
    }
    try {
        // The caches shrink only once every file is written: a failure puts
        // the queued buffers back, so none of them may have been freed.
        WriteBuffers(false, forceDataHeader, forceIndexHeader, forceBlobHeader, osFlush);
    } catch (...) {
        if (journal) {
            // The journal file is removed only after Restore has succeeded. If Restore throws, the
            // file stays for the next open to work from, and the caller still gets the first
            // error.
            try {
                journal->Restore();
                TTableCommitUndo::RemoveJournal(JournalPath());
            } catch (...) {
            }
        }
        throw;
    }
    // This ends the flush: as long as the journal exists, the next open would take the files for
    // half written and put the old bytes back.
    if (journal) TTableCommitUndo::RemoveWrittenJournal(JournalPath(), osFlush);
    if (adjustBuffers) {
        if (FDataFile->IsOpen()) FDataFile->AdjustBuffers();
        if (FIndexFile->IsOpen()) FIndexFile->AdjustBuffers();
        if (HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->AdjustBuffers();
    }
}

// The journal lies beside the data file: "orders.dat" has "orders.dat-journal". The name is built
// from FileName, so AssignTableParams must have run.
std::string TDataTable::JournalPath() const { return FDataFile->FileName() + "-journal"; }

void TDataTable::WriteBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                              bool osFlush) {
    // Does nothing unless osFlush is set. A sync that fails is raised as a write error, which
    // sends FlushBuffers to its restore path.
    auto flushToDevice = [&](TBufferedFile& file) {
        if (osFlush && !file.Flush()) RaiseTableError(QUARRY_WRITEERR);
    };
    bool dataHeaderWritten = false, otherHeaderWritten = false;
    if (FDataFile->IsOpen()) {
        const bool wrote = FDataFile->FlushBuffers();
        // Written blocks force the header out as well, so that the header on disk moves together
        // with the blocks it describes. The index and BLOB files below follow the same rule.
        dataHeaderWritten = FDataFile->WriteHeader(forceDataHeader || wrote);
        const bool definitions = FDataFile->WriteFieldDefinitions();
        if (wrote || dataHeaderWritten || definitions) flushToDevice(*FDataFile);
        if (adjustBuffers) FDataFile->AdjustBuffers();
    }
    if (FIndexFile->IsOpen()) {
        const bool wrote = FIndexFile->FlushBuffers();
        const bool header = FIndexFile->WriteHeader(forceIndexHeader || wrote);
        const bool definitions = FIndexFile->WriteIndexDefinitions(false);
        if (wrote || header || definitions) flushToDevice(*FIndexFile);
        otherHeaderWritten |= header;
        if (adjustBuffers) FIndexFile->AdjustBuffers();
    }
    if (HasBlobFields() && FBlobFile->IsOpen()) {
        const bool wrote = FBlobFile->FlushBuffers();
        const bool header = FBlobFile->WriteHeader(forceBlobHeader || wrote);
        if (wrote || header) flushToDevice(*FBlobFile);
        otherHeaderWritten |= header;
        if (adjustBuffers) FBlobFile->AdjustBuffers();
    }
    // Every change of the table moves the data header's stamp, the one that
    // other sessions compare.
    if (!dataHeaderWritten && otherHeaderWritten && FDataFile->IsOpen()) {
        // When only index pages changed, for example, the index header is written and the data
        // header is not; this second step then writes it, so that the change can be noticed.
        FDataFile->WriteHeader(true);
        flushToDevice(*FDataFile);
    }
}

void TDataTable::FreeBuffers(const TFreeBuffersOptions& options) {
    const bool adjustBuffers = options.AdjustBuffers, readHeaders = options.ReadHeaders;
    const bool readIndexes = options.ReadIndexes;
    // Drops cached blocks without writing them, so unwritten changes are lost. The header is read
    // again only on request, which lets EmptyTable keep its cleared one.
    auto drop = [&](TBufferedFile& file) {
        file.FreeBuffers();
        if (adjustBuffers) file.AdjustBuffers();
        if (readHeaders) file.ReadHeader();
    };
    if (FDataFile->IsOpen()) drop(*FDataFile);
    if (FIndexFile->IsOpen()) {
        drop(*FIndexFile);
        if (readIndexes) FIndexFile->ReadIndexDefinitions();
    }
    // Asked after the data file's header may have been read again, so a changed BLOB field count
    // already applies here.
    if (HasBlobFields() && FBlobFile->IsOpen()) drop(*FBlobFile);
}

void TDataTable::FlushOSBuffers() {
    // With ForceBufferFlush on, FlushBuffers already syncs what it writes for a table that is not
    // temporary, so there is no separate sync to make.
    if (FReadOnly || ForceBufferFlush()) return;
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(FDataFile.get()), static_cast<TBufferedFile*>(FIndexFile.get()),
                                static_cast<TBufferedFile*>(FBlobFile.get())})
        if (file->IsOpen() && !file->Flush()) RaiseTableError(QUARRY_WRITEERR);
}

bool TDataTable::ExclusiveEarlyWrites() const { return FDataDirectory.InMemory(); }

void TDataTable::SetBulkCaches(bool value, int32_t bytes) {
    // Switching off sets the minimum to 0 whatever bytes says, and AdjustBuffers then applies the
    // new limit to an open file at once.
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(FDataFile.get()), static_cast<TBufferedFile*>(FIndexFile.get()),
                                static_cast<TBufferedFile*>(FBlobFile.get())}) {
        file->SetMinimumBudgetBytes(value ? bytes : 0);
        if (file->IsOpen()) file->AdjustBuffers();
    }
}

// The data file speaks for all of them, since SetBulkCaches sets them together. AssignTableParams
// raises the same minimum for a result set on disk, so the answer is true there as well.
bool TDataTable::BulkCaches() const { return FDataFile->MinimumBudgetBytes() > 0; }

void TDataTable::FlushIfOverBudget() {
    // Only an exclusive table outside a transaction flushes here; in a transaction the changes
    // have to wait for its end.
    if (FReadOnly || FInTransaction || !FExclusive) return;
    bool over = false;
    // The limit is twice the budget, so that a cache just over its size does not flush for every
    // row. With CalcMaxBuffers at 50, 100 buffers are still accepted and 101 bring on the flush; a
    // result of 0 counts as 1, so the flush starts at 3.
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(FDataFile.get()), static_cast<TBufferedFile*>(FIndexFile.get()),
                                static_cast<TBufferedFile*>(FBlobFile.get())})
        if (file->IsOpen() && !file->BufferAll() && file->BufferCount() > 2 * std::max(1, file->CalcMaxBuffers()))
            over = true;
    // The database's kind is a comparison of its name: asked only when it matters.
    if (over && !FDataDirectory.InMemory()) FlushBuffers(true, false, false, false, false);
}

bool TDataTable::PerformChangeDetection() {
    // Asking the data file is enough, because WriteBuffers writes its header even when only
    // another file's header went out. On a change the caches of all the files are dropped
    // unwritten, so the caller must have no unwritten changes of its own.
    if (!FDataFile->IsOpen() || !FDataFile->CheckForChanges()) return false;
    FDataFile->FreeBuffers();
    if (FIndexFile->IsOpen()) {
        FIndexFile->ReadHeader();
        FIndexFile->FreeBuffers();
    }
    if (HasBlobFields() && FBlobFile->IsOpen()) {
        FBlobFile->ReadHeader();
        FBlobFile->FreeBuffers();
    }
    return true;
}

// ---- passwords ----

bool TDataTable::VerifyDigest(const TMD5Digest& value) {
    // Tries the passwords the session knows, then asks for another and tries again, until one fits
    // or AskForPassword gives up. The table only borrows the context of the one that fits, so the
    // session must keep that password while the table uses it.
    for (;;) {
        if (TDataPassword* password = DataSession().CheckForDigest(value)) {
            FDataPassword.Copy(*password);
            return true;
        }
        if (!DataSession().AskForPassword()) return false;
    }
}

void TDataTable::GetDigestForPassword(const std::string& value, TMD5Digest& result) {
    for (;;) {
        // Looks the password up by its text, unlike VerifyDigest, which goes by a stored digest,
        // and ends in an error instead of false. The result is the digest enciphered with its own
        // key, the form that CompareDigest deciphers again, and not the plain MD5.
        if (TDataPassword* password = DataSession().GetDataPassword(value)) {
            FDataPassword.Copy(*password);
            result = password->EncipheredDigest();
            return;
        }
        if (!DataSession().AskForPassword()) RaiseTableError(QUARRY_NOTSUFFTABLERIGHTS);
    }
}

void TDataTable::Encrypt(uint8_t* buffer, size_t bufferSize) {
    // Works with the context borrowed by VerifyDigest or GetDigestForPassword, so one of them must
    // have succeeded before. The size is passed on as 32 bits and has to fit.
    DataEngine().Hooks().Encrypt(FDataPassword.Data(), buffer, int32_t(bufferSize));
}

void TDataTable::EncryptBuffers(uint8_t* const* buffers, size_t count, size_t length) {
    // Hands all count buffers to the hook in one call; length is the size of each single buffer,
    // not their sum.
    DataEngine().Hooks().EncryptBuffers(FDataPassword.Data(), buffers, count, int32_t(length));
}

void TDataTable::Decrypt(uint8_t* buffer, size_t bufferSize) {
    DataEngine().Hooks().Decrypt(FDataPassword.Data(), buffer, int32_t(bufferSize));
}

}  // namespace quarry

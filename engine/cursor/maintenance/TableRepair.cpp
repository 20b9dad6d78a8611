// Verification and repair of a whole table: the file headers, the full-text
// parameters, every physical record (record ID, hash, BLOB references and
// chains, the free-record chain), every index against the records, and the
// table's counters. Each finding is one line of the log callback.
//
// A verification writes nothing: records are checked in copies, and a table
// whose index file is missing or cut inside its header and definitions is
// reported without opening it (the open would make the file, or cannot read
// it). A repair builds such an index file again from the records, keeping the
// definitions that are still whole in a cut one and the cut file itself
// under the index backup name. A repair drops a record when the record's key duplicates
// another's in a unique index during the index rebuild, when its status byte
// is invalid and its data does not agree with its hash, or when the header
// repair cuts it from the end of the data file; each is logged with its
// number. A data-lost callback that declines stops the repair with the data,
// BLOB and index files as they were before the record pass.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/database/DataPassword.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/hooks/TextIndexWords.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tables/TableFileIO.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/records/PhysicalSweep.h"
#include "engine/cursor/records/ReadBracket.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/maintenance/SteppedProgress.h"
#include "engine/core/database/TableSwap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

std::string NowText() { return rtl::DateTimeToStr(rtl::Now(), rtl::GetFormatSettings()); }

std::string LowerName(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

int32_t ReadInt(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

void WriteInt(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }


// Slots and blocks the files really hold: a verification leaves a header that
// promises more as it found it, and must not read past the end. A count below
// zero (the header check reports it) is no bound: the file's own count is.
int32_t RecordsInFile(TDataTable& table) {
    const int64_t header = int64_t(TableHeaderSize) + int64_t(FieldDescriptorSize) * table.FieldCount();
    const int64_t length = table.RecordSize();
    const int64_t inFile = length > 0 && table.DataFile().GetSize() > header ? (table.DataFile().GetSize() - header) / length : 0;
    const int64_t used = table.PhysicalRecordsUsed();
    return int32_t(used < 0 ? inFile : std::min<int64_t>(used, inFile));
}

int32_t BlocksInFile(TDataTable& table) {
    if (!table.HasBlobFields()) return 0;
    const int64_t size = table.BlobBlockSize();
    const int64_t fileSize = table.BlobFile().GetSize();
    const int64_t inFile = size > 0 && fileSize > int64_t(TableHeaderSize)
                               ? (fileSize - int64_t(TableHeaderSize)) / size
                               : 0;
    const int64_t used = table.PhysicalBlocksUsed();
    return int32_t(used < 0 ? inFile : std::min<int64_t>(used, inFile));
}

// The bytes of an index file that ends inside its header and definitions
// (shorter than IndexFileHeaderSize), or nothing when the file is whole or
// missing. Such a file cannot be opened: its pages are gone and what remains
// of the definitions is read from these bytes.
bool ReadCutIndexFile(const std::string& path, std::string& bytes) {
    os::TFileStat stat;
    if (!os::FileSystem().Stat(path, stat, false) || stat.Kind != os::TFileKind::Regular ||
        stat.Size >= int64_t(IndexFileHeaderSize))
        return false;
    bytes.assign(size_t(stat.Size), '\0');
    os::TOpenMode mode;
    mode.NoFollow = true;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(path, mode);
    const int64_t got = file ? file->ReadAt(0, bytes.data(), int64_t(bytes.size())) : -1;
    bytes.resize(size_t(std::max<int64_t>(got, 0)));
    return true;
}

// The bytes of a whole index file whose header the open refuses before it
// reads a definition (a version or signature it does not accept, an index
// count beyond the slots, no pages counted), or nothing. Such a file is rebuilt like a cut one: what its definitions still
// say is kept. decipher reads the header of an encrypted table's file (the
// bytes are kept as the file holds them).
bool ReadDamagedIndexFile(const TDataEngine& engine, const std::string& path, std::string& bytes,
                          const std::function<void(uint8_t*, size_t)>& decipher) {
    os::TFileStat stat;
    if (!os::FileSystem().Stat(path, stat, false) || stat.Kind != os::TFileKind::Regular ||
        stat.Size < int64_t(IndexFileHeaderSize))
        return false;
    os::TOpenMode mode;
    mode.NoFollow = true;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(path, mode);
    TIndexHeader header;
    if (!file || file->ReadAt(0, &header, int64_t(sizeof header)) != int64_t(sizeof header)) return false;
    if (decipher) decipher(reinterpret_cast<uint8_t*>(&header), sizeof header);
    if (header.IndexCount <= MaxSecondaryIndexes && header.NextEndingPage >= 1 &&
        TableHeaderError(engine, header.VersionNum, header.FileSignature) == 0)
        return false;
    bytes.assign(size_t(stat.Size), '\0');
    const int64_t got = file->ReadAt(0, bytes.data(), int64_t(bytes.size()));
    bytes.resize(size_t(std::max<int64_t>(got, 0)));
    return true;
}

// Whether every whole block of a BLOB file's bytes has, under a block size (a
// multiple of 8, as the engine makes them), a header it could have been
// written with, one first block of a value among them.
bool BlocksFitSize(const std::string& bytes, int32_t size) {
    const int64_t body = int64_t(bytes.size()) - int64_t(TableHeaderSize);
    if (size <= int32_t(BlockHeaderSize) || body < size) return false;
    const int64_t blocks = body / size;
    const int64_t room = size - int64_t(BlockHeaderSize);
    bool firstSeen = false;
    for (int64_t n = 0; n < blocks; ++n) {
        TBlockHeader h;
        std::memcpy(&h, bytes.data() + TableHeaderSize + n * size, sizeof h);
        if (h.PrevNumber < 0 || h.PrevNumber > blocks || h.NextNumber < 0 || h.NextNumber > blocks ||
            h.Length > room || h.TotalLength < 0)
            return false;
        if (h.PrevNumber == 0 && h.TotalLength > 0) {
            if (h.Length != std::min<int64_t>(room, h.TotalLength)) return false;
            firstSeen = true;
        }
    }
    return firstSeen;
}

// Zeroed space at the end of blocks can pass for headers under a smaller size:
// a size the file holds a whole number of blocks of goes first.
int32_t BlockSizeTheBlocksShow(const std::string& bytes) {
    const int64_t body = int64_t(bytes.size()) - int64_t(TableHeaderSize);
    int32_t fitting = 0;
    for (int32_t size = 24; size <= 65536 && int64_t(size) <= body; size += 8) {
        if (!BlocksFitSize(bytes, size)) continue;
        if (body % size == 0) return size;
        if (fitting == 0) fitting = size;
    }
    return fitting;
}

// The data header as the file holds it, or false when the file does not hold
// a whole one (the open then says what is wrong).
bool ReadDataHeader(const std::string& path, TDataHeader& header) {
    os::TOpenMode mode;
    mode.NoFollow = true;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(path, mode);
    return file && file->ReadAt(0, &header, int64_t(sizeof header)) == int64_t(sizeof header);
}

// Writes bytes as the whole file at path and syncs it; false on any failure.
bool WriteSyncedFile(const std::string& path, const std::string& bytes) {
    os::TOpenMode mode;
    mode.Access = os::TAccess::Write;
    mode.Disposition = os::TDisposition::CreateOrTruncate;
    mode.NoFollow = true;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(path, mode);
    return file && file->WriteAt(0, bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size()) && file->Sync();
}

// Syncs the file at path to the device; false when it cannot be opened or synced.
bool SyncFileAt(const std::string& path) {
    os::TOpenMode mode;
    mode.Access = os::TAccess::ReadWrite;
    mode.NoFollow = true;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(path, mode);
    return file && file->Sync();
}

// Copies of the open table's data and BLOB files under a temporary name of
// its folder, taken when made (active) and removed when destroyed; Restore
// puts them back in place of the open files and re-reads the headers.
class TRepairDataBackup {
public:
    TRepairDataBackup(TDataTable& table, TDataDirectory& folder, TDataEngine& engine, uint16_t step, bool active)
        : FTable(table), FInMemory(folder.InMemory()), FStep(step) {
        if (!active) return;
        const std::string base = folder.Directory() + RemoveFileExt(folder.GetTempDataTableName(), engine.DataExtension());
        table.FlushBuffers(false, true, true, table.HasBlobFields(), false);
        FNames.push_back(base + engine.DataExtension());
        table.DataFile().CopyToFile(FNames.back(), 0, nullptr, nullptr, step);
        if (table.HasBlobFields()) {
            FNames.push_back(base + engine.BlobExtension());
            table.BlobFile().CopyToFile(FNames.back(), 0, nullptr, nullptr, step);
        }
    }
    ~TRepairDataBackup() {
        for (const std::string& name : FNames) {
            try {
                TEngineFile file;
                file.SetInMemory(FInMemory);
                file.SetFileName(name);
                if (file.Exists()) file.DeleteFile();
            } catch (...) {
            }
        }
    }
    TRepairDataBackup(const TRepairDataBackup&) = delete;
    TRepairDataBackup& operator=(const TRepairDataBackup&) = delete;

    void Restore() {
        if (FNames.empty()) return;
        FTable.FreeBuffers({});
        FTable.DataFile().CopyFromFile(FNames[0], nullptr, nullptr, FStep);
        if (FNames.size() > 1) FTable.BlobFile().CopyFromFile(FNames[1], nullptr, nullptr, FStep);
        FTable.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
    }

private:
    TDataTable& FTable;
    bool FInMemory;
    uint16_t FStep;
    std::vector<std::string> FNames;
};

}  // namespace

// ---- callbacks ----

void TDataCursor::SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback) {
    FSteppedProgressClientData = clientData;
    FSteppedProgressCallback = callback;
}

void TDataCursor::SetLogCallback(void* clientData, pLogCallback callback) {
    FLogClientData = clientData;
    FLogCallback = callback;
}

void TDataCursor::DoSteppedProgress(const std::string& step, uint16_t percentDone) {
    if (FSteppedProgressCallback) FSteppedProgressCallback(FSteppedProgressClientData, step, percentDone);
}

void TDataCursor::DoLog(const std::string& line) {
    if (FLogCallback) FLogCallback(FLogClientData, line);
}

// ---- pieces of the check ----

std::vector<uint16_t> TDataCursor::BlobFieldPositions() const {
    std::vector<uint16_t> positions;
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
        if (FFieldDefinitions[i].DataType == ftBlob) positions.push_back(uint16_t(i + 1));
    return positions;
}

bool TDataCursor::FindRecordID(int32_t recordID, size_t& index) const {
    const auto it = std::lower_bound(FRecordIDList.begin(), FRecordIDList.end(), recordID);
    index = size_t(it - FRecordIDList.begin());
    return it != FRecordIDList.end() && *it == recordID;
}

bool TDataCursor::FindBlockNumber(int32_t blockNumber, size_t& index) const {
    const auto it = std::lower_bound(FBlockOffsetList.begin(), FBlockOffsetList.end(), blockNumber);
    index = size_t(it - FBlockOffsetList.begin());
    return it != FBlockOffsetList.end() && *it == blockNumber;
}

bool TDataCursor::FreeChainIsSound(int32_t head, int32_t physical, std::vector<bool>& seen) {
    TDataTable& table = *FDataTable;
    seen.assign(size_t(physical) + 1, false);
    for (int32_t link = head; link != 0;) {
        if (link < 1 || link > physical || seen[size_t(link)]) return false;
        TRecord* r = nullptr;
        if (!table.GetRecord(nullptr, link, false, 0, r)) RaiseError(QUARRY_FILECORRUPT);
        const bool free = r->Status() == rsDeleted;
        const int32_t next = r->NextFreeNumber();
        table.PutRecord(r);
        if (!free) return false;
        seen[size_t(link)] = true;
        link = next;
    }
    return true;
}

// One descent to the leaf that holds key, with the checks of every reader's
// descent (a damaged tree raises): the key must be there and name the record.
// An index whose table counts no record answers whether the key is there.
bool TDataCursor::MaintenanceVerifyKey(const uint8_t* key, int32_t recordNumber) {
    if (RecordCount() == 0 && !FRangeInEffect && TotalRecordCount() == 0) return FindKeyInIndex(key);
    int32_t named = 0;
    return DescendToKey(key, named) && named == recordNumber;
}

// The BLOB block size is the data header's alone: a damaged one would make the
// header repair cut the BLOB file to its idea of whole blocks and every chain
// break. It is trusted when it is a multiple of 8 and, for a table that is not
// encrypted, the blocks look right under it. Otherwise the size the blocks
// show, when they show one, takes its place. Before a repair cuts the BLOB file
// to whole blocks, the file is kept aside as the table's BLOB backup.
bool TDataCursor::CheckBlobBlockSize(bool verifyOnly) {
    TDataTable& table = *FDataTable;
    const int32_t size = table.DataFile().StoredBlobBlockSize();
    int64_t fileSize = table.BlobFile().IsOpen() ? table.BlobFile().GetSize() : 0;
    const std::string base = FDataDirectory.Directory() + LowerName(FTableName);
    const bool onDisk = !FDataDirectory.InMemory();
    std::string bytes;
    if (onDisk) {
        os::TOpenMode mode;
        mode.NoFollow = true;
        std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(base + DataEngine().BlobExtension(), mode);
        // A table whose header counted no BLOB field has not opened its BLOB
        // file: the file on disk is measured.
        if (file && !table.BlobFile().IsOpen()) fileSize = std::max<int64_t>(file->Size(), 0);
        if (file && fileSize > 0) {
            bytes.assign(size_t(fileSize), '\0');
            bytes.resize(size_t(std::max<int64_t>(file->ReadAt(0, bytes.data(), fileSize), 0)));
        }
    }
    int32_t sound = size;
    if (onDisk && !table.Encrypted()) {
        if (size % 8 != 0 || !BlocksFitSize(bytes, size)) {
            const int32_t shown = BlockSizeTheBlocksShow(bytes);
            if (shown != 0) sound = shown;
        }
    } else if (size % 8 != 0) {
        sound = 0;
    }
    const bool cut = sound <= int32_t(BlockHeaderSize) ||
                     (fileSize > int64_t(TableHeaderSize) && (fileSize - int64_t(TableHeaderSize)) % sound != 0);
    if (sound != size)
        DoLog("Invalid BLOB block size of " + std::to_string(size) + " in table header" +
              (sound > 0 ? (verifyOnly ? "" : ", error fixed") + std::string(" (the BLOB blocks show ") +
                               std::to_string(sound) + ")"
                         : std::string()));
    const bool headerDamaged = table.BlobFile().HeaderDamaged();
    if (verifyOnly || (sound == size && !cut && !headerDamaged)) return sound == size;
    const std::string backup = base + DataEngine().BlobBackupExtension();
    if (onDisk) {
        if (!WriteSyncedFile(backup, bytes)) RaiseError(QUARRY_WRITEERR);
    } else {
        table.BlobFile().CopyToFile(backup, 0, nullptr, nullptr, 0);
    }
    DoLog("BLOB file kept as " + backup + " before its repair");
    if (sound > 0 && sound != size) {
        const TDataHeader& h = table.DataFile().Header();
        table.BlobFile().FreeBuffers();
        table.DataFile().UpdateHeader(h.LocaleID, h.UserMajorVersion, h.UserMinorVersion, h.Encrypted != 0, h.Digest,
                                      h.Description.Get(), h.IndexPageSize, sound, h.LastAutoIncID);
    }
    return sound == size;
}

void TDataCursor::RepairHeaders(bool verifyOnly, bool& dataValid, bool& indexValid, bool& blobValid) {
    TDataTable& table = *FDataTable;
    auto log = [this](const std::string& line) { DoLog(line); };
    table.DataFile().SetRepairLog(log);
    table.IndexFile().SetRepairLog(log);
    table.BlobFile().SetRepairLog(log);
    // The data file's repair may keep copies of all three files before it
    // changes the layout; the other two are open here.
    table.DataFile().SetCompanionFiles(&table.IndexFile(), &table.BlobFile());
    // The slots as the header was found: a repair that shortens the data file
    // to whole records names each slot it cut away.
    const int64_t headerBefore = int64_t(TableHeaderSize) + int64_t(FieldDescriptorSize) * table.FieldCount();
    const int64_t lengthBefore = table.RecordSize();
    const int64_t sizeBefore = table.DataFile().GetSize();
    try {
        const bool blobsCounted = table.HasBlobFields();
        bool sizeSound = !blobsCounted || CheckBlobBlockSize(verifyOnly);
        dataValid = table.DataFile().RepairHeader(this, verifyOnly);
        // A BLOB field count that the data header's repair gave back: the
        // block size is measured now, before the BLOB file is read by it.
        if (!blobsCounted && table.HasBlobFields()) sizeSound = CheckBlobBlockSize(verifyOnly);
        indexValid = table.IndexFile().RepairHeader(this, verifyOnly);
        blobValid = table.HasBlobFields() ? table.BlobFile().RepairHeader(this, verifyOnly) : true;
        if (!sizeSound) dataValid = false;
        const int64_t sizeAfter = table.DataFile().GetSize();
        if (!verifyOnly && lengthBefore > 0 && sizeAfter < sizeBefore && sizeBefore > headerBefore) {
            const int64_t first = std::max<int64_t>(0, sizeAfter - headerBefore) / lengthBefore + 1;
            const int64_t last = (sizeBefore - headerBefore + lengthBefore - 1) / lengthBefore;
            for (int64_t n = first; n <= last; ++n)
                DoLog("Physical record # " + std::to_string(n) +
                      ((n - 1) * lengthBefore + lengthBefore > sizeBefore - headerBefore ? " (partial)" : "") +
                      " cut from the data file");
        }
    } catch (...) {
        table.DataFile().SetRepairLog(nullptr);
        table.IndexFile().SetRepairLog(nullptr);
        table.BlobFile().SetRepairLog(nullptr);
        throw;
    }
    table.DataFile().SetRepairLog(nullptr);
    table.IndexFile().SetRepairLog(nullptr);
    table.BlobFile().SetRepairLog(nullptr);
}

bool TDataCursor::VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, bool fixBlobSignatures, int32_t recordID,
                                  int32_t physicalRecordNumber, int32_t blobSignature) {
    TDataTable& table = *FDataTable;
    const std::string where = " for physical record # " + std::to_string(physicalRecordNumber) +
                              " (logical record ID of " + std::to_string(recordID) +
                              (verifyOnly ? ")" : "), error fixed");
    const int32_t blocks = BlocksInFile(table);
    const int32_t room = table.BlobBlockBufferSize();
    bool result = true;
    // Each block belongs to one chain: a reference into a chain met already
    // (another record's, or an earlier field's) is dropped like one of
    // another signature, so that a write to it cannot destroy that BLOB.
    if (FBlocksInChains.size() <= size_t(blocks)) FBlocksInChains.resize(size_t(blocks) + 1, false);
    if (FBlocksInChains[size_t(firstBlock)]) {
        DoLog("Invalid BLOB offset in BLOB file" + where);
        if (!verifyOnly) firstBlock = 0;
        return false;
    }
    TBlock* block = nullptr;
    if (!table.GetBlock(nullptr, firstBlock, false, 1, block)) RaiseError(QUARRY_MEMOCORRUPT);
    if (block->Signature() != blobSignature) {
        if (!fixBlobSignatures) {
            table.PutBlock(block);
            DoLog("Invalid BLOB offset in BLOB file" + where);
            if (!verifyOnly) firstBlock = 0;
            return false;
        }
        if (!verifyOnly) {
            block->SetSignature(blobSignature);
            block->SetIsDirty(true);
        }
    }
    const int32_t total = block->TotalLength();
    int64_t seen = 0;
    if (!verifyOnly && block->PrevNumber() != 0) {
        block->SetPrevNumber(0);
        block->SetIsDirty(true);
    }
    const int32_t first = firstBlock;
    FBlockOffsetList.assign(1, firstBlock);
    while (total > 0) {
        if (seen < total) {
            const uint16_t expected = uint16_t(std::min<int64_t>(room, total - seen));
            if (block->Length() != expected) {
                DoLog("Invalid block size in BLOB file" + where);
                result = false;
                if (!verifyOnly) {
                    block->SetLength(expected);
                    block->SetIsDirty(true);
                }
            }
        }
        const int32_t next = block->NextNumber();
        if (next == 0) break;
        size_t at = 0;
        if (next > blocks || next <= 0) {
            DoLog("Invalid intra-block pointer in BLOB file" + where);
            result = false;
            if (!verifyOnly) {
                block->SetNextNumber(0);
                block->SetIsDirty(true);
            }
            break;
        }
        if (FindBlockNumber(next, at) || FBlocksInChains[size_t(next)]) {
            DoLog("Recursive intra-block pointer in BLOB file" + where);
            result = false;
            if (!verifyOnly) {
                block->SetNextNumber(0);
                block->SetIsDirty(true);
            }
            break;
        }
        FBlockOffsetList.insert(FBlockOffsetList.begin() + ptrdiff_t(at), next);
        if (seen < total) seen += block->Length();
        const int32_t current = block->Number();
        table.PutBlock(block);
        block = nullptr;
        if (!table.GetBlock(nullptr, next, true, 1, block)) RaiseError(QUARRY_MEMOCORRUPT);
        if (!verifyOnly && block->PrevNumber() != current) {
            block->SetPrevNumber(current);
            block->SetIsDirty(true);
        }
    }
    if (seen < total) seen += block->Length();
    table.PutBlock(block);
    for (int32_t number : FBlockOffsetList) FBlocksInChains[size_t(number)] = true;
    if (seen != total) {
        DoLog("BLOB size mismatch in BLOB file" + where);
        result = false;
        if (!verifyOnly) {
            TBlock* head = nullptr;
            if (!table.GetBlock(nullptr, first, false, 1, head)) RaiseError(QUARRY_MEMOCORRUPT);
            head->SetTotalLength(int32_t(seen));
            head->SetIsDirty(true);
            table.PutBlock(head);
        }
    }
    return result;
}

// The index rebuild of a repair: every index emptied and every active record's
// keys inserted. A unique key met twice drops the later record (after the
// caller's data-lost callback, when one is set, agreed). false when a record
// could not be indexed for another reason: the indexes are not whole then.
bool TDataCursor::MaintenanceRebuildIndexes(const TRepairOptions& options, int32_t& active) {
    TDataTable& table = *FDataTable;
    const bool canStop = FDataLostCallback != nullptr;
    // The index journal of a repair of a cut index file is in place: its copy
    // is the cut file, and a stop brings that back (the caller does). Any
    // other journal was finished before the table was opened.
    const bool cutCopyKept = TTableSwap(FDataDirectory, FTableName).Pending();
    // A rebuild killed half-way must not leave an index that opens and holds
    // part of the records: the index file is copied first (synced), and the
    // rebuild runs under the table's index journal, from which the next open
    // puts the copy back. The journal goes once the new index is on the
    // device. (A memory database outlives no kill: its copy only serves a stop.)
    const std::string indexPath =
        FDataDirectory.Directory() + LowerName(FTableName) + DataEngine().IndexExtension();
    const std::string copyPath =
        FDataDirectory.Directory() + LowerName(FTableName) + DataEngine().IndexBackupExtension();
    const bool journaled = !cutCopyKept && TTableSwap(FDataDirectory, FTableName).Journaled();
    const bool ownCopy = !cutCopyKept && (canStop || journaled);
    std::optional<TTableSwapLock> swapLock;
    std::optional<TTableSwap> swap;
    auto raiseWrite = [&](const std::string& path) {
        TErrorContext context;
        context.TableName = ExtractFileName(path);
        context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
        DataEngine().RaiseError(QUARRY_WRITEERR, context);
    };
    if (ownCopy) {
        InternalBackupIndex(FDataDirectory);
        if (journaled) {
            if (!SyncFileAt(copyPath)) raiseWrite(copyPath);
            swapLock.emplace(FDataDirectory, FTableName);
            swap.emplace(FDataDirectory, FTableName);
            TSwapJournal journal;
            journal.State = TSwapState::Index;
            journal.KeepBackups = true;
            swap->WriteJournal(journal);
        }
    }
    FTextParamsDirty = true;
    EmptyIndex();
    // The trees are written bottom-up once every record was read; a unique
    // index answers each record's duplicate check from the keys gathered so
    // far, as its growing tree would, so the same records are dropped.
    DeferIndexKeys();
    rtl::TFinally discardKeys{[&] { DiscardDeferredKeys(); }};
    const int32_t physical = table.PhysicalRecordsUsed();
    const uint8_t indexCount = table.IndexCount();
    std::vector<uint8_t> record(static_cast<size_t>(FRecordSize));
    std::vector<std::vector<uint8_t>> keys(size_t(indexCount) + 1, std::vector<uint8_t>(MaxKeyBufferSize, 0));
    std::vector<int32_t> dropped;
    bool whole = true;
    bool stopAsking = false;
    TSteppedProgress progress(*this, options.ForceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes",
                           DataSession().ProgressPercent());
    for (int32_t n = 1; n <= physical; ++n) {
        TRecord* r = nullptr;
        if (!table.GetRecord(nullptr, n, true, 1, r)) RaiseError(QUARRY_FILECORRUPT);
        std::memcpy(record.data(), r->Buffer(), record.size());
        table.PutRecord(r);
        if (record[0] == rsDeleted) continue;
        const int32_t id = ReadInt(record.data() + RecordIDOffset);
        const std::string where = " for physical record # " + std::to_string(n) + " (logical record ID of " +
                                  std::to_string(id) + "), ";
        uint8_t inserted = 0;
        bool duplicate = false;
        try {
            for (uint8_t pos = 0; pos <= indexCount; ++pos) {
                InternalSetIndexPos(pos);
                std::fill(keys[pos].begin(), keys[pos].end(), 0);
                GetKeyValues(record.data(), keys[pos].data());
                if (FKeyUnique && KeyExists(keys[pos].data())) duplicate = true;
            }
            if (!duplicate) {
                for (uint8_t pos = 0; pos <= indexCount; ++pos) {
                    InternalSetIndexPos(pos);
                    InsertKey(keys[pos].data(), n);
                    inserted = uint8_t(pos + 1);
                }
                // The words go with the record's number in place of the
                // free-chain link the slot may hold there.
                WriteInt(record.data() + RecordNumberOffset, n);
                BuildTextIndexWords(record.data());
                InternalSetIndexPos(PhysicalIndexPos);
            }
        } catch (const EQuarryEngineError& e) {
            // Keys already in some indexes come out again, so that no index
            // holds a record that another lacks.
            for (uint8_t pos = 0; pos < inserted; ++pos) {
                try {
                    InternalSetIndexPos(pos);
                    DeleteKey(keys[pos].data());
                } catch (...) {
                }
            }
            DoLog("Unexpected error '" + e.Message + "'" + " during rebuild of index keys" + where +
                  "continuing with repair");
            whole = false;
            duplicate = false;
        }
        if (duplicate) {
            bool doContinue = true;
            if (canStop && !stopAsking)
                DoDataLost(dlKeyViolation, "Record # " + std::to_string(n) + " of the table " + ProperTableName(),
                           doContinue, stopAsking);
            if (!doContinue) {
                // The records stay as they are; the index file goes back to
                // what it was before the rebuild.
                DiscardDeferredKeys();
                InternalSetIndexPos(PhysicalIndexPos);
                table.FreeBuffers({});
                if (ownCopy) {
                    InternalRestoreIndex(FDataDirectory, false, true);
                    table.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
                    if (swap) swap->RemoveJournal();
                }
                FTextParamsDirty = false;
                RaiseKeyViolation();
            }
            dropped.push_back(n);
            DoLog("Error rebuilding index keys" + where + "error fixed but physical record deleted");
        }
        progress.Report(n, physical);
    }
    progress.Finish();
    BuildDeferredIndexes();
    InternalSetIndexPos(PhysicalIndexPos);
    const std::vector<uint16_t> blobFields = BlobFieldPositions();
    for (int32_t n : dropped) {
        TRecord* r = nullptr;
        if (!table.GetRecord(nullptr, n, true, 1, r)) RaiseError(QUARRY_FILECORRUPT);
        std::memcpy(record.data(), r->Buffer(), record.size());
        table.PutRecord(r);
        if (table.HasBlobFields()) {
            // The record's BLOBs are emptied in the file; the free slot keeps
            // references that agree with the emptied chains.
            WriteInt(record.data() + RecordNumberOffset, n);
            DeleteAllBlobs(record.data());
            UpdateBlobSignatures(record.data(), true);
            WriteAllBlobs();
            UpdateBlobBlocks(record.data(), false, true);
            FreeAllBlobs(true, true);
        }
        r = nullptr;
        if (!table.GetRecord(nullptr, n, false, 0, r)) RaiseError(QUARRY_FILECORRUPT);
        for (uint16_t pos : blobFields) {
            const TFieldDefinition& f = FFieldDefinitions[pos - 1];
            std::memcpy(r->Buffer() + f.Offset, record.data() + f.Offset, f.DataSize + 1u);
        }
        ReleaseRecord(r);
        table.PutRecord(r);
        --active;
    }
    if (swap) {
        // The rebuilt text-index parameters belong to the new index file too.
        WriteTextIndexParams();
        FTextParamsDirty = false;
        table.FlushBuffers(false, true, true, table.HasBlobFields(), true);
        if (!SyncFileAt(indexPath)) raiseWrite(indexPath);
        swap->RemoveJournal();
    }
    if (ownCopy) InternalRestoreIndex(FDataDirectory, true, true);
    return whole;
}

// The definitions still whole in the bytes of a cut index file go into the
// new one the open made (the automatic primary index, an empty text index):
// the header's index count, the primary, the secondary indexes up to the
// first one cut and the text index; the trees are built by the repair. The
// definitions cut away are named.
void TDataCursor::TakeOverIndexDefinitions(const std::string& bytes) {
    TDataTable& table = *FDataTable;
    TIndexFile& index = table.IndexFile();
    ITableCipher* cipher = table.DataFile().UnitCipher();
    if (bytes.size() < TableHeaderSize) {
        DoLog("The index definitions of the table " + ProperTableName() +
              " were lost with the header of its index file; the table has the automatic primary index and an "
              "empty text index");
        return;
    }
    TIndexHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (cipher) cipher->DecryptBuffer(reinterpret_cast<uint8_t*>(&header), sizeof header);
    // The area is enciphered as one run of 8-byte blocks: its whole blocks
    // read alike from the start of the run.
    std::vector<uint8_t> area(bytes.begin() + TableHeaderSize, bytes.end());
    if (cipher) cipher->DecryptBuffer(area.data(), area.size() / 8 * 8);
    auto whole = [&](uint8_t slot) { return (size_t(slot) + 1) * sizeof(TIndexDefinition) <= area.size(); };
    auto definition = [&](uint8_t slot) {
        TIndexDefinition d;
        std::memcpy(&d, area.data() + size_t(slot) * sizeof d, sizeof d);
        return d;
    };
    // A count beyond the slots is damaged, and so is any count of a header
    // the open refused: the secondary definitions are then the leading slots
    // that name key fields (a deleted index leaves its slot empty).
    const bool countDamaged = header.IndexCount > MaxSecondaryIndexes ||
                              (bytes.size() >= IndexFileHeaderSize &&
                               (header.NextEndingPage < 1 ||
                                TableHeaderError(DataEngine(), header.VersionNum, header.FileSignature) != 0));
    const uint8_t count = countDamaged ? MaxSecondaryIndexes : header.IndexCount;
    uint8_t kept = 0;
    while (kept < count && whole(uint8_t(kept + 1))) {
        if (countDamaged) {
            const TIndexDefinition d = definition(uint8_t(kept + 1));
            if (d.KeyFieldCount == 0 || d.KeyFieldCount > MaxIndexKeyFields || d.KeyFields[0] == 0) break;
        }
        ++kept;
    }
    if (whole(0)) index.SetIndexDefinition(0, definition(0));
    for (uint8_t slot = 1; slot <= kept; ++slot) index.SetIndexDefinition(slot, definition(slot));
    index.SetIndexCount(kept);
    if (whole(FullTextIndexPos)) index.SetIndexDefinition(FullTextIndexPos, definition(FullTextIndexPos));
    std::string lost;
    if (!whole(0)) lost = "the primary index";
    if (kept < count && !countDamaged)
        lost += std::string(lost.empty() ? "" : ", ") + std::to_string(count - kept) + " secondary index" +
                (count - kept == 1 ? "" : "es");
    if (!whole(FullTextIndexPos)) lost += std::string(lost.empty() ? "" : ", ") + "the text index";
    if (!lost.empty())
        DoLog("Index definitions of the table " + ProperTableName() + " lost with the end of its index file: " + lost);
}

// ---- the whole check ----

// What the passes of one verification or repair share: what was found
// before the open, and the counts and findings of the record pass that the
// later passes finish.
struct TDataCursor::TRepairRun {
    TRepairOptions Options;
    bool Verify = false;
    std::string Name;
    std::string IndexName;
    TDataHeader DataHeader;
    bool DataHeaderRead = false;
    // The index file cut short or with a damaged header, as read.
    std::string CutIndex;
    bool IndexCut = false;
    std::string CutState;
    std::optional<TTableSwapLock> SwapLock;
    std::optional<TTableSwap> Swap;

    bool Result = true;
    bool IndexOK = true;
    uint16_t Step = 0;
    int32_t FreeHead = 0;
    int32_t Physical = 0;
    std::vector<bool> OnFreeChain;
    int32_t StartLastID = 0;
    int32_t NextID = 0;
    int32_t MaxID = 0, MaxAutoInc = 0, Active = 0;
    std::unordered_set<int32_t> SeenIDs;
    std::vector<uint16_t> BlobFields;
    std::vector<uint16_t> AutoIncFields;
    std::vector<uint8_t> Record;
    std::vector<uint8_t> Key;
    size_t KeyBytesUsed = 0;  // beyond these the key buffer holds zeros
    std::string Fixed;
    std::optional<TSteppedProgress> RecordProgress;
    // The data and BLOB files as the header repair left them, while kept.
    TRepairDataBackup* DataBackup = nullptr;
};

namespace {

// A verification keeps damaged definitions as found: a field that reaches
// past the record cannot be read, so no key is built from the records and
// such a field's BLOB reference is not followed.
bool FieldFits(const TFieldDefinition& f, int32_t recordSize) {
    return int64_t(f.Offset) + int64_t(f.DataSize) + 1 <= int64_t(recordSize);
}

// The close clears the cursor's callbacks; the caller's own stay set for
// what it does next (an upgrade logs its last line after the repair).
struct TSavedCallbacks {
    void* ProgressData;
    pProgressCallback Progress;
    void* LossData;
    pDataLostCallback Loss;
    void* StepData;
    pSteppedProgressCallback Step;
    void* LogData;
    pLogCallback Log;
};

}  // namespace

// What the open would refuse first is refused before anything is looked at
// or moved, whatever the index file is like; a verification that finds the
// index or BLOB file missing, or the index file cut, ends here (false).
bool TDataCursor::RepairCheckBeforeOpen(TRepairRun& run) {
    const bool verify = run.Verify;
    const std::string& name = run.Name;
    const std::string& indexName = run.IndexName;
    // A data file whose locale cannot be loaded (the locale decides the order
    // of every index over text, and another would give the records another
    // order than the one they were written in), or an encrypted one whose
    // password the session lacks.
    TDataHeader& dataHeader = run.DataHeader;
    run.DataHeaderRead =
        !FDataDirectory.InMemory() &&
        ReadDataHeader(FDataDirectory.Directory() + LowerName(name) + DataEngine().DataExtension(), dataHeader);
    const bool dataHeaderRead = run.DataHeaderRead;
    if (dataHeaderRead) {
        if (dataHeader.LocaleID != 0 && !os::IsLocaleInstalled(dataHeader.LocaleID)) RaiseError(QUARRY_CANNOTLOADLDDRV);
        if (dataHeader.Encrypted != 0)
            while (!DataSession().CheckForDigest(dataHeader.Digest))
                if (!DataSession().AskForPassword()) RaiseError(QUARRY_NOTSUFFTABLERIGHTS);
    }
    if (verify) {
        TEngineFile indexFile;
        indexFile.SetInMemory(FDataDirectory.InMemory());
        indexFile.SetFileName(FDataDirectory.Directory() + indexName);
        if (!indexFile.Exists()) {
            DoLog("The index file " + indexName + " of the table " + name + " is missing");
            DoLog("Verification of table " + name + " " + "completed at " + NowText());
            return false;
        }
    }
    // A missing BLOB file: a verification reports it without opening the
    // table (the open of a repair makes it anew); a repair says so, and the
    // record pass blanks the BLOB fields that pointed into it.
    if (dataHeaderRead && dataHeader.BlobFieldCount > 0) {
        const std::string blobName = LowerName(name) + DataEngine().BlobExtension();
        TEngineFile blobFile;
        blobFile.SetInMemory(FDataDirectory.InMemory());
        blobFile.SetFileName(FDataDirectory.Directory() + blobName);
        if (!blobFile.Exists()) {
            DoLog("The BLOB file " + blobName + " of the table " + name + " is missing" +
                  (verify ? "" : ", made anew with the table's BLOB fields blank"));
            if (verify) {
                DoLog("Verification of table " + name + " " + "completed at " + NowText());
                return false;
            }
        }
    }
    // An index file cut inside its header and definitions: a verification
    // reports it without opening the table (the open cannot read it); a
    // repair keeps it under the index backup name, builds a new one from the
    // records and takes over the definitions that are still whole in it.
    const std::string indexPath = FDataDirectory.Directory() + indexName;
    const bool indexShort = !FDataDirectory.InMemory() && ReadCutIndexFile(indexPath, run.CutIndex);
    // An encrypted table's index header is read with the session's password
    // for the table (checked above).
    std::function<void(uint8_t*, size_t)> decipher;
    if (dataHeaderRead && dataHeader.Encrypted != 0) {
        TDataPassword* password = DataSession().CheckForDigest(dataHeader.Digest);
        if (password != nullptr)
            decipher = [this, password](uint8_t* buffer, size_t length) {
                DataEngine().Hooks().Decrypt(password->Data(), buffer, int32_t(length));
            };
    }
    const bool indexDamaged = !FDataDirectory.InMemory() && !indexShort && dataHeaderRead &&
                              (dataHeader.Encrypted == 0 || decipher) &&
                              ReadDamagedIndexFile(DataEngine(), indexPath, run.CutIndex, decipher);
    run.IndexCut = indexShort || indexDamaged;
    run.CutState = indexDamaged ? " has a damaged header" : " is cut short";
    if (run.IndexCut && verify) {
        DoLog("The index file " + indexName + " of the table " + name + run.CutState);
        DoLog("Indexes do not match record data and are invalid");
        DoLog("Verification of table " + name + " " + "completed at " + NowText());
        return false;
    }
    return true;
}

// The cut file is copied to the index backup name and synced, and only then,
// under the table's index journal, is the index file taken away for the open
// to make anew: a repair that fails from here on puts the copy back, and one
// killed leaves the journal, from which the next open of the table puts it
// back. The journal goes when the new index file is complete and on the
// device. Its lock is held throughout, so that no other process recovers the
// journal of this repair while it works.
void TDataCursor::RepairSetCutIndexAside(TRepairRun& run) {
    const std::string& name = run.Name;
    const std::string& indexName = run.IndexName;
    run.SwapLock.emplace(FDataDirectory, FTableName);
    run.Swap.emplace(FDataDirectory, FTableName);
    const std::string backupName = LowerName(name) + DataEngine().IndexBackupExtension();
    const std::string backupPath = FDataDirectory.Directory() + backupName;
    os::TFileStat stat;
    if (os::FileSystem().Stat(backupPath, stat, false) && stat.Kind != os::TFileKind::Missing)
        DoLog("The index backup " + backupName + " of the table " + name +
              " of an earlier change is replaced by the cut index file");
    if (!WriteSyncedFile(backupPath, run.CutIndex)) {
        TErrorContext context;
        context.TableName = backupName;
        context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
        DataEngine().RaiseError(QUARRY_WRITEERR, context);
    }
    TSwapJournal journal;
    journal.State = TSwapState::Index;
    journal.KeepBackups = true;
    run.Swap->WriteJournal(journal);
    TEngineFile indexFile;
    indexFile.SetFileName(FDataDirectory.Directory() + indexName);
    try {
        indexFile.DeleteFile();
    } catch (...) {
        run.Swap->RemoveJournal();
        throw;
    }
    DoLog("The index file " + indexName + " of the table " + name + run.CutState + ", kept as " + backupName +
          " and built again from the records");
}

void TDataCursor::RepairOpenTable(TRepairRun& run) {
    if (!run.IndexCut) {
        OpenCursor();
        return;
    }
    // The open makes the index file anew; what it would say of a missing file
    // is said above for the cut one.
    const pLogCallback log = FLogCallback;
    FLogCallback = nullptr;
    {
        rtl::TFinally restoreLog{[&] { FLogCallback = log; }};
        // The table is opened past the open's own recovery of a journal: the
        // journal in place is this repair's.
        FDataTable = &FDataDirectory.OpenDataTable(FTableName, FErrorTableName,
                                                   {.IsExclusive = FExclusive,
                                                    .IsTemporary = FTemporary,
                                                    .IsResultSet = FResultSet,
                                                    .IsSourceTable = FSourceTable,
                                                    .DoHeaderChecks = false});
        OpenCursor(false, true);
    }
    TakeOverIndexDefinitions(run.CutIndex);
}

// The headers, the field definitions they give and the full-text parameters.
void TDataCursor::RepairHeaderPass(TRepairRun& run) {
    const bool verify = run.Verify;
    TDataTable& table = *FDataTable;
    // The locale once more, for a table whose data header was not read
    // above (in memory, or not whole): a table whose locale this system cannot load is
    // neither checked nor repaired, as the open refuses it.
    if (table.LocaleID() != 0 && !os::IsLocaleInstalled(table.LocaleID())) RaiseError(QUARRY_CANNOTLOADLDDRV);
    InternalSetIndexPos(PhysicalIndexPos);
    run.Step = DataSession().ProgressPercent();
    const std::string headerStep = verify ? "Verifying headers" : "Repairing headers";
    DoSteppedProgress(headerStep, 0);
    bool dataValid = true, indexValid = true, blobValid = true;
    // The free-record chain as found: the header repair clears its head.
    TDataHeader foundHeader;
    table.DataFile().GetHeader(foundHeader);
    run.FreeHead = foundHeader.NextFreeRecord;
    RepairHeaders(verify, dataValid, indexValid, blobValid);
    run.Result = dataValid && indexValid && blobValid && !table.MissingIndex() && !run.IndexCut;
    run.IndexOK = indexValid && !run.IndexCut;
    // The header repair may have changed the field definitions.
    FFieldCount = table.FieldCount();
    FRecordSize = table.RecordSize();
    LoadFieldDefinitions();
    FCurrentRecord.assign(size_t(FRecordSize), 0);
    FCurrentPage = table.CreatePage(0);
    FIndexPos = NoIndexPos;
    InternalSetIndexPos(PhysicalIndexPos);
    const int32_t recordSize = FRecordSize;
    if (!std::all_of(FFieldDefinitions.begin(), FFieldDefinitions.end(),
                     [recordSize](const TFieldDefinition& f) { return FieldFits(f, recordSize); }))
        run.IndexOK = false;

    try {
        ReadTextIndexParams();
        FTextParamsRead = true;
    } catch (const EQuarryEngineError&) {
        DoLog(verify ? "Invalid or corrupt text indexing parameters in index"
                     : "Invalid or corrupt text indexing parameters in index, error fixed");
        if (!verify) {
            std::vector<std::string> words;
            TCharSet space, include;
            GetDefaultTextIndexParams(words, space, include);
            SetTextIndexParams(&words, space, include);
        }
        run.IndexOK = false;
        run.Result = false;
    }
    DoSteppedProgress(headerStep, 100);
}

// What the record pass starts from: the free-record chain checked, the
// counters as found, the positions of the fields it looks into.
void TDataCursor::RepairPrepareRecordPass(TRepairRun& run) {
    const bool verify = run.Verify;
    TDataTable& table = *FDataTable;
    const int32_t physical = RecordsInFile(table);
    run.Physical = physical;
    // Every slot on the free-record chain must be a deleted one, each met
    // once: a link to a live record would give that record to the next
    // append. A head outside the file is the header check's finding.
    if (run.FreeHead >= 1 && run.FreeHead <= physical && !FreeChainIsSound(run.FreeHead, physical, run.OnFreeChain)) {
        DoLog(verify ? "Invalid next free record pointer" : "Invalid next free record pointer, error fixed");
        run.Result = false;
    }
    run.StartLastID = LastRecordID();
    run.NextID = run.StartLastID;
    // The IDs met so far, to find one met twice. Records come in physical
    // order, which after a rewrite in another index's order is no order of
    // their IDs: a sorted list would move half its entries for each one.
    FRecordIDList.clear();
    FBlocksInChains.assign(size_t(BlocksInFile(table)) + 1, false);
    run.SeenIDs.reserve(size_t(std::max(physical, 0)));
    if (!verify && !run.Options.RecoverDeletedRecords) table.SetNextFreeRecordNumber(0);
    run.BlobFields = BlobFieldPositions();
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
        if (FFieldDefinitions[i].DataType == ftInteger && FFieldDefinitions[i].SubType == fstAutoInc)
            run.AutoIncFields.push_back(uint16_t(i + 1));
    run.Record.assign(static_cast<size_t>(FRecordSize), 0);
    run.Key.assign(MaxKeyBufferSize, 0);
    const std::string recordStep =
        verify ? "Verifying record, index, and BLOB data" : "Repairing record, index, and BLOB data";
    run.RecordProgress.emplace(*this, recordStep, run.Step);
    run.Fixed = verify ? "" : ", error fixed";
}

// One pass over every record slot.
void TDataCursor::RepairRecordPass(TRepairRun& run) {
    TDataTable& table = *FDataTable;
    const int32_t physical = run.Physical;
    std::vector<uint8_t>& record = run.Record;
    TPhysicalSweep sweep(physical);
    for (int32_t n = 1; n <= physical; ++n) {
        TRecord* r = nullptr;
        sweep.At(n);
        if (!table.GetRecord(&sweep, n, true, READ_DIRECTION_FORWARD, r)) RaiseError(QUARRY_FILECORRUPT);
        std::memcpy(record.data(), r->Buffer(), record.size());
        const bool dirty = RepairRecordSlot(run, n);
        if (dirty && !run.Verify) {
            std::memcpy(r->Buffer(), record.data(), record.size());
            r->SetIsDirty(true);
        }
        table.PutRecord(r);
        run.RecordProgress->Report(n, physical);
    }
    run.RecordProgress->Finish();
}

// A status byte that is neither state (record n, named by where): only a
// slot known to be live stays active. A deleted record keeps its data and its
// hash, so these alone do not tell: the primary index holds the live ones
// (and the free chain the deleted ones, when the indexes cannot be read).
// Each is named. dirty is set once the image is changed.
void TDataCursor::RepairRecordStatus(TRepairRun& run, int32_t n, const std::string& where, bool& dirty) {
    const bool verify = run.Verify;
    const TRepairOptions& options = run.Options;
    const std::string& fixed = run.Fixed;
    std::vector<uint8_t>& record = run.Record;
    std::vector<uint8_t>& key = run.Key;
    size_t& keyBytesUsed = run.KeyBytesUsed;
    run.Result = false;
    const TMD5Digest hash = CalcRecordHash(record.data());
    const bool hashAgrees = std::memcmp(&hash, record.data() + RecordHashOffset, 16) == 0;
    bool live = false;
    if (hashAgrees && run.IndexOK) {
        try {
            InternalSetIndexPos(0);
            std::fill_n(key.begin(), keyBytesUsed, 0);
            GetKeyValues(record.data(), key.data());
            keyBytesUsed = std::min<size_t>(FKeySize, key.size());
            live = MaintenanceVerifyKey(key.data(), n);
        } catch (const EQuarryEngineError&) {
        }
        InternalSetIndexPos(PhysicalIndexPos);
    } else if (hashAgrees) {
        live = size_t(n) >= run.OnFreeChain.size() || !run.OnFreeChain[size_t(n)];
    }
    if (live) {
        DoLog("Invalid record status" + where + ")" + fixed);
        record[0] = rsActive;
        dirty = true;
    } else if (hashAgrees && !options.RecoverDeletedRecords) {
        DoLog("Invalid record status" + where + ") of a deleted record" +
              (verify ? "" : ", physical record kept deleted"));
    } else if (!options.RecoverDeletedRecords) {
        DoLog("Invalid record status" + where + ") and the data is most likely corrupted" +
              (verify ? "" : ", physical record deleted"));
    }
}

// The slot of record n as its status says: a deleted one recovered or put
// on the free chain, an active one checked against its hash, its keys and
// its auto-increment values. dirty is set once the image is changed (and
// stays set should a later check raise); checkBlobs is cleared when its BLOB
// references are not to be followed.
void TDataCursor::RepairRecordState(TRepairRun& run, int32_t n, const std::string& where, bool& dirty,
                                    bool& checkBlobs) {
    const bool verify = run.Verify;
    const TRepairOptions& options = run.Options;
    const std::string& fixed = run.Fixed;
    TDataTable& table = *FDataTable;
    std::vector<uint8_t>& record = run.Record;
    std::vector<uint8_t>& key = run.Key;
    size_t& keyBytesUsed = run.KeyBytesUsed;
    bool& result = run.Result;
    bool& indexOK = run.IndexOK;
    if (record[0] != rsActive) {
        if (options.RecoverDeletedRecords) {
            record[0] = rsActive;
            WriteInt(record.data() + RecordNumberOffset, n);
            ++run.Active;
            dirty = true;
            checkBlobs = false;
        } else if (!verify) {
            const int32_t head = table.GetNextFreeRecordNumber();
            record[0] = rsDeleted;
            WriteInt(record.data() + RecordNumberOffset, head == run.Physical + 1 ? 0 : head);
            table.SetNextFreeRecordNumber(n);
            dirty = true;
        }
    } else {
        const TMD5Digest hash = CalcRecordHash(record.data());
        if (std::memcmp(&hash, record.data() + RecordHashOffset, 16) != 0) {
            DoLog("Checksum" + where + ") is invalid and " + "the data is most likely corrupted" + fixed);
            result = false;
            if (!verify) {
                std::memcpy(record.data() + RecordHashOffset, &hash, 16);
                dirty = true;
            }
        }
        ++run.Active;
        if (!options.ForceIndexRebuild && indexOK) {
            try {
                for (uint8_t pos = 0; pos <= table.IndexCount() && indexOK; ++pos) {
                    InternalSetIndexPos(pos);
                    // The whole buffer zero again: only the bytes of an
                    // earlier key can be other than zero.
                    std::fill_n(key.begin(), keyBytesUsed, 0);
                    GetKeyValues(record.data(), key.data());
                    keyBytesUsed = std::min<size_t>(FKeySize, key.size());
                    if (!MaintenanceVerifyKey(key.data(), n)) indexOK = false;
                }
            } catch (const EQuarryEngineError&) {
                indexOK = false;
            }
            InternalSetIndexPos(PhysicalIndexPos);
        }
        for (uint16_t pos : run.AutoIncFields) {
            const TFieldDefinition& f = FFieldDefinitions[pos - 1];
            if (!FieldFits(f, FRecordSize) || record[f.Offset] == 0) continue;
            const int32_t value = ReadInt(record.data() + f.Offset + 1);
            if (value != 0) run.MaxAutoInc = std::max(run.MaxAutoInc, value);
        }
    }
}

// The checks of physical record n, whose image is in run.Record; true when
// the image was changed and is to be written back.
bool TDataCursor::RepairRecordSlot(TRepairRun& run, int32_t n) {
    const bool verify = run.Verify;
    const TRepairOptions& options = run.Options;
    const std::string& fixed = run.Fixed;
    TDataTable& table = *FDataTable;
    std::vector<uint8_t>& record = run.Record;
    bool& result = run.Result;
    bool& indexOK = run.IndexOK;
    bool dirty = false;
    int32_t id = ReadInt(record.data() + RecordIDOffset);
    try {
        if (id == 0 || run.SeenIDs.count(id) != 0) {
            DoLog("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) + " is invalid" +
                  fixed);
            result = false;
            if (verify) {
                run.NextID = IncrementID(run.NextID);
                id = run.NextID;
            } else {
                id = table.GetNextRecordID();
                dirty = true;
            }
            WriteInt(record.data() + RecordIDOffset, id);
        }
        run.SeenIDs.insert(id);
        run.MaxID = std::max(run.MaxID, id);
        const std::string where =
            " for physical record # " + std::to_string(n) + " (logical record ID of " + std::to_string(id);
        bool checkBlobs = true;
        if (record[0] != rsActive && record[0] != rsDeleted) RepairRecordStatus(run, n, where, dirty);
        RepairRecordState(run, n, where, dirty, checkBlobs);
        if (checkBlobs && table.HasBlobFields()) RepairRecordBlobs(run, n, id, where, dirty);
        if (record[0] == rsActive && !options.ForceIndexRebuild && indexOK) {
            try {
                // A copy: the look-up opens the record's memo BLOBs in it.
                std::vector<uint8_t> probe = record;
                WriteInt(probe.data() + 1, n);
                if (!VerifyTextIndexWords(probe.data())) indexOK = false;
            } catch (const EQuarryEngineError&) {
                indexOK = false;
            }
            InternalSetIndexPos(PhysicalIndexPos);
        }
    } catch (const EQuarryEngineError& e) {
        DoLog("Unexpected error '" + e.Message + "'" +
              (verify ? " during verification for physical record # " : " during repair for physical record # ") +
              std::to_string(n) + " (logical record ID of " + std::to_string(id) + "), " +
              (verify ? "continuing with verification" : "continuing with repair"));
        result = false;
    }
    return dirty;
}

// The BLOB references of record n (record ID id): each leads to a sound
// chain of blocks or, in a repair, is blanked; dirty is set once the image
// is changed.
void TDataCursor::RepairRecordBlobs(TRepairRun& run, int32_t n, int32_t id, const std::string& where, bool& dirty) {
    const bool verify = run.Verify;
    TDataTable& table = *FDataTable;
    for (uint16_t pos : run.BlobFields) {
        const TFieldDefinition& f = FFieldDefinitions[pos - 1];
        if (!FieldFits(f, FRecordSize)) continue;
        uint8_t* field = run.Record.data() + f.Offset;
        int32_t block = ReadInt(field + 1);
        const int32_t signature = ReadInt(field + 5);
        if (block != 0) {
            if (block < 0 || block > BlocksInFile(table)) {
                DoLog(verify ? "Invalid BLOB offset into BLOB file" + where + ")"
                             : "Invalid BLOB offset into BLOB file for physical record # " + std::to_string(n) +
                                   "(logical record ID of " + std::to_string(id) + "), " + "error fixed");
                run.Result = false;
                if (!verify) block = 0;
            } else if (!VerifyBlobChain(verify, block, run.Options.FixBlobSignatures, id, n, signature)) {
                run.Result = false;
            }
            if (!verify && block != ReadInt(field + 1)) {
                WriteInt(field + 1, block);
                if (block == 0) std::memset(field, 0, f.DataSize + 1u);
                dirty = true;
            }
        } else if (field[0] != 0) {
            DoLog(verify ? "Invalid BLOB offset into BLOB file" + where + ")"
                         : "Invalid BLOB offset into BLOB file for physical record # " + std::to_string(n) +
                               "(logical record ID of " + std::to_string(id) + "), " + "error fixed");
            run.Result = false;
            if (!verify) {
                std::memset(field, 0, f.DataSize + 1u);
                dirty = true;
            }
        }
    }
}

// The trees themselves: order, links and one key per active record.
void TDataCursor::RepairIndexTreePass(TRepairRun& run) {
    TDataTable& table = *FDataTable;
    const std::string indexStep = run.Verify ? "Verifying index data" : "Repairing index data";
    const uint8_t count = table.IndexCount();
    for (uint8_t pos = 0; pos <= count && run.IndexOK; ++pos) {
        try {
            InternalSetIndexPos(pos);
            if (VerifyIndexTree().Keys != run.Active) run.IndexOK = false;
        } catch (const EQuarryEngineError&) {
            run.IndexOK = false;
        }
        if (count > 0) DoSteppedProgress(indexStep, uint16_t(std::min(100, (pos + 1) * 100 / (count + 1))));
    }
    InternalSetIndexPos(PhysicalIndexPos);
    DoSteppedProgress(indexStep, 100);
}

// Indexes found not to match the records (or all of them, when asked) are
// built again; a verification only says so. Should a data-lost callback stop
// the rebuild, the records go back with the index file. A record whose keys
// cannot be built ends the repair with an error.
void TDataCursor::RepairIndexRebuildPass(TRepairRun& run) {
    const TRepairOptions& options = run.Options;
    if (run.Verify) {
        DoLog("Indexes do not match record data and are invalid");
        run.Result = false;
        return;
    }
    if (!options.ForceIndexRebuild) DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
    const int32_t before = run.Active;
    bool whole = false;
    try {
        whole = MaintenanceRebuildIndexes(options, run.Active);
    } catch (const EQuarryEngineError& e) {
        // The rebuild was stopped (the index file is back as it was): the
        // records go back with it.
        if (e.ErrorCode == QUARRY_KEYVIOL) run.DataBackup->Restore();
        throw;
    }
    if (run.Active != before) run.Result = false;
    // Records whose keys could not be built stay in the table without them:
    // the indexes do not hold every record, which no check passes. The repair
    // says so and ends with an error instead of as completed.
    if (!whole) {
        DoLog("Index keys of the records named above cannot be built, error cannot be fixed");
        RaiseError(QUARRY_FILECORRUPT);
    }
    if (!options.ForceIndexRebuild) {
        DoLog("Invalid indexes fixed");
        run.Result = false;
    }
}

// The counters of the data header.
void TDataCursor::RepairCounterPass(TRepairRun& run) {
    const bool verify = run.Verify;
    const TRepairOptions& options = run.Options;
    TDataTable& table = *FDataTable;
    if (verify) {
        if (run.NextID < run.MaxID || run.NextID == INT_MAX) {
            DoLog("Invalid next available record ID of " + std::to_string(run.NextID));
            run.Result = false;
        }
    } else if (LastRecordID() < run.MaxID || run.StartLastID == INT_MAX) {
        DoLog("Invalid next available record ID of " + std::to_string(LastRecordID()) + ", error fixed");
        table.DataFile().SetLastRecordID(run.MaxID);
        run.Result = false;
    }
    if (LastAutoIncID() < run.MaxAutoInc || LastAutoIncID() == INT_MAX) {
        DoLog("Invalid next available auto-increment value of " + std::to_string(LastAutoIncID()) + run.Fixed);
        if (!verify) table.DataFile().SetLastAutoIncID(run.MaxAutoInc);
        run.Result = false;
    }
    if (TotalRecordCount() != run.Active) {
        if (options.RecoverDeletedRecords) {
            DoLog("Record count adjusted to reflect undeleted records");
        } else {
            DoLog("Invalid total record count of " + std::to_string(TotalRecordCount()) + run.Fixed);
        }
        if (!verify) table.SetRecordCount(run.Active);
        run.Result = false;
    }
    if (options.RecoverDeletedRecords) table.SetNextFreeRecordNumber(0);
}

// The passes over the opened table, closed at the end.
void TDataCursor::RepairOpenedTable(TRepairRun& run) {
    const bool verify = run.Verify;
    RepairOpenTable(run);
    TDataTable& table = *FDataTable;
    RepairHeaderPass(run);

    // A data-lost callback may stop the index rebuild: the record pass's
    // writes must then go back with the index file, so the data and BLOB
    // files as the header repair left them are kept aside until the end.
    TRepairDataBackup dataBackup(table, FDataDirectory, DataEngine(), run.Step, !verify && FDataLostCallback != nullptr);
    run.DataBackup = &dataBackup;

    RepairPrepareRecordPass(run);
    // A verification looks up every key of every record in its index: the
    // pages stay in the cache for the whole check instead of being read again
    // for nearly every key, and the records come in whole windows.
    if (verify) table.SetBulkCaches(true);
    rtl::TFinally normalCaches{[&] {
        if (verify) table.SetBulkCaches(false);
    }};
    RepairRecordPass(run);
    if (run.IndexOK && !run.Options.ForceIndexRebuild) RepairIndexTreePass(run);
    if (run.Options.ForceIndexRebuild || !run.IndexOK) RepairIndexRebuildPass(run);
    RepairCounterPass(run);

    DoLog((verify ? "Verification of table " : "Repair of table ") + run.Name + " " + "completed at " + NowText());
    if (!verify) table.FlushBuffers(false, true, true, table.HasBlobFields(), true);
    // The caches go back to normal while the table is still there: the close
    // below may free it.
    normalCaches.Dismiss();
    if (verify) table.SetBulkCaches(false);
    CloseCursor(true);
}

bool TDataCursor::RepairTable(const TRepairOptions& requested) {
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    if (!requested.VerifyOnly) CheckNotReadOnly();
    TRepairRun run;
    run.Options = requested;
    TRepairOptions& options = run.Options;
    // A verification stays one: recovering deleted records would write.
    if (options.VerifyOnly) options.RecoverDeletedRecords = false;
    if (options.RecoverDeletedRecords) options.ForceIndexRebuild = true;
    if (IsRemote())  // the server decides about deleted records itself
        return RemotePath().RepairTable(options.VerifyOnly, options.FixBlobSignatures, options.SendProgress,
                                        options.SendLog, options.ForceIndexRebuild);
    const bool verify = options.VerifyOnly;
    run.Verify = verify;
    run.Name = FTableName;
    // An exchange of the table's files cut short is finished (or undone)
    // first: until then the files under the table's name are not the table.
    RecoverAlterTable(FDataDirectory, FTableName);
    DoLog((verify ? "Verification of table " : "Repair of table ") + run.Name + " " + "started at " + NowText());

    run.IndexName = LowerName(run.Name) + DataEngine().IndexExtension();
    if (!RepairCheckBeforeOpen(run)) return false;
    if (run.IndexCut) RepairSetCutIndexAside(run);

    const TSavedCallbacks callbacks{FProgressClientData,        FProgressCallback, FDataLostClientData,
                                    FDataLostCallback,          FSteppedProgressClientData,
                                    FSteppedProgressCallback,   FLogClientData,    FLogCallback};
    auto restoreCallbacks = [&] {
        FProgressClientData = callbacks.ProgressData;
        FProgressCallback = callbacks.Progress;
        FDataLostClientData = callbacks.LossData;
        FDataLostCallback = callbacks.Loss;
        FSteppedProgressClientData = callbacks.StepData;
        FSteppedProgressCallback = callbacks.Step;
        FLogClientData = callbacks.LogData;
        FLogCallback = callbacks.Log;
    };

    FRepairing = true;
    {
        rtl::TFinally done{[&] {
            FRepairing = false;
            restoreCallbacks();
        }};
        rtl::TOnFailure undo{[&] {
            try {
                if (FIsOpen && verify) FDataTable->FreeBuffers({});
                CloseCursor(true);
            } catch (...) {
            }
            // The cut file back in place of a repair that did not finish; when
            // that fails too the journal stays and the next open puts it back.
            if (run.Swap) {
                try {
                    run.Swap->RestoreIndex(true);
                } catch (...) {
                }
            }
        }};
        RepairOpenedTable(run);
    }
    // The new index file is complete: it is never undone. What the close
    // wrote reaches the device before the journal goes; a sync that fails is
    // raised with the journal left, and the next open puts the cut file back
    // for another repair (so it does, should the removal not survive a power
    // cut).
    if (run.Swap) {
        if (!SyncFileAt(FDataDirectory.Directory() + run.IndexName)) {
            TErrorContext context;
            context.TableName = run.IndexName;
            context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
            DataEngine().RaiseError(QUARRY_WRITEERR, context);
        }
        run.Swap->RemoveJournal();
    }
    return run.Result;
}

}  // namespace quarry

// The upgrade of a table of an older format (version bytes 0 to 5): new data,
// index and BLOB files of the current format are written under a temporary
// table name beside the old ones, the old files then take the upgrade
// extensions and the new ones the table's name, and a repair rebuilds every
// index and sets the counters right.
//
// The old files are read through the bounded decoders of OldTableFormat.h: a
// count or an offset that does not fit the file is refused with 12036 before
// anything is written. The new files are complete before any old file is
// renamed, so a failure leaves the old table as it was.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/BufferRoutines.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tables/TableFileIO.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/maintenance/OldTableFormat.h"
#include "engine/cursor/maintenance/SteppedProgress.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

std::string ConvertOldValueTextFor(const std::string& text, uint8_t dataType);

// Forwards to the free function, which does the conversion without any state of the cursor.
std::string TDataCursor::ConvertOldValueText(const std::string& text, uint8_t dataType) {
    return ConvertOldValueTextFor(text, dataType);
}

namespace {

std::string NowText() { return rtl::DateTimeToStr(rtl::Now(), rtl::GetFormatSettings()); }

// Has to fold names just as GetDataHeader does, or the upgrade would look for the table's files
// under another name.
std::string LowerName(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

template <typename T>
T Get(const uint8_t* bytes) {
    // memcpy lets the value start at any address; values in old records and blocks follow a flag
    // byte or a two-byte length, so they are often not aligned.
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// An old file opened for reading, closed on the way out.
class TOldFile {
public:
    // Sets the file up without opening it, so that Exists can be asked first.
    TOldFile(bool inMemory, const std::string& path) {
        FFile.SetInMemory(inMemory);
        FFile.SetFileName(path);
        FFile.SetExclusive(true);
        FFile.SetReadOnly(true);
    }
    // An error in the close is dropped, because a destructor that throws would end the program;
    // Close lets it through to the caller.
    ~TOldFile() {
        try {
            if (FOpen) FFile.CloseFile();
        } catch (...) {
        }
    }
    bool Exists() { return FFile.Exists(); }
    // FOpen is set before the size is taken, so that the destructor still closes the file when
    // GetSize throws. The size is taken once and bounds the later reads.
    void Open() {
        FFile.OpenFile();
        FOpen = true;
        FSize = FFile.GetSize();
    }
    void Close() {
        if (FOpen) FFile.CloseFile();
        FOpen = false;
    }
    int64_t Size() const { return FSize; }
    // false when the file holds fewer bytes there.
    bool ReadAt(int64_t position, void* buffer, size_t length) {
        // FSize is 0 until Open has run, so before that a read of one byte or more returns false.
        if (position < 0 || position + int64_t(length) > FSize) return false;
        quarry::ReadAt(FFile, position, buffer, int32_t(length));
        return true;
    }

private:
    TEngineFile FFile;
    bool FOpen = false;
    int64_t FSize = 0;
};

// The length has to be that of the run as it was scrambled, which is why callers pass headers,
// descriptors, records and pages one at a time. Without encryption the bytes stay as they are.
void Unscramble(bool encrypted, uint8_t* bytes, size_t length) {
    if (encrypted && length > 0) ScrambleBuffer(bytes, length, OldBlockScrambleSeed, OldBlockScrambleAddend);
}

// The texts of the old header use the password seed and addend, not those for blocks. The result
// is a copy, so the decoded header keeps the scrambled text.
std::string UnscrambleText(const std::string& text) {
    std::string out = text;
    if (!out.empty()) ScrambleBuffer(out.data(), out.size(), OldTablePasswordScrambleSeed, OldTablePasswordScrambleAddend);
    return out;
}

}  // namespace

// What the passes of one upgrade share: the old files and what was read from
// them before anything is written.
struct TDataCursor::TUpgradeRun {
    std::string Name;
    std::string Version;
    bool InMemory = false;
    // Directory and lower-case table name; adding an extension gives the path of one of the
    // table's files.
    std::string Base;
    uint16_t Step = 0;
    // Optional because TOldFile has no default constructor; UpgradeTable fills it before the first
    // pass.
    std::optional<TOldFile> Data;
    TOldDataHeader Old;
    // The old version number, by which the later passes choose sizes and layouts.
    uint8_t V = 0;
    // The password in plain form; it stays empty when the old table is not encrypted.
    std::string Password;
    std::string Description;
    std::vector<TOldFieldDescriptor> OldFields;
    std::vector<TFieldDefinition> Fields;
    // Byte position of record 1, just behind the header and the field descriptors.
    int64_t RecordsAt = 0;
    // Record slots, deleted ones included: a NextEndingRecord of 11 means 10 slots.
    int64_t RecordCount = 0;
    bool HasIndex = false;
    TOldIndexHeader IndexHeader;
    // The old index file as a whole, kept for its full-text parameters. It stays empty unless a
    // version 5 file names a parameter page and is no larger than 64 MiB.
    std::vector<uint8_t> IndexImage;
    std::optional<TOldFile> OldBlob;
    TOldBlobHeader BlobHeader;
    // Blocks to copy, bounded both by the BLOB header and by the size of the file.
    int32_t OldBlocks = 0;
    int32_t OldBlockSize = 0;
    std::array<TIndexDefinition, 32> Indexes{};
    // Number of secondary indexes; they stand in positions 1 up to this one, behind the primary.
    uint8_t Secondary = 0;
    std::string TempName;

    // An old file that does not hold what its header says.
    void Invalid(TDataEngine& engine, const std::string& databaseName) const {
        TErrorContext context;
        context.TableName = Name;
        context.DatabaseName = databaseName;
        engine.RaiseError(QUARRY_BADSIGNATURE, context);
    }
};

// The old data header; false (logged) when the table is of this version or a
// later one already.
bool TDataCursor::UpgradeReadDataHeader(TUpgradeRun& run) {
    TDataEngine& engine = DataEngine();
    const std::string& name = run.Name;
    auto invalid = [&]() { run.Invalid(engine, FDataDirectory.ProperDataDirectoryName()); };
    TOldFile& data = *run.Data;
    data.Open();
    uint8_t head[OldDataHeaderSize] = {};
    // Nine bytes reach the version in byte 8. The rest is read once the version is known to be
    // old, because OldDataHeaderSize describes the old layout alone.
    if (!data.ReadAt(0, head, 9)) invalid();
    if (head[8] == CurrentTableVersion) {
        DoLog(name + " is already at the highest " + "table version of " + run.Version + ", upgrade aborted");
        return false;
    }
    if (head[8] > CurrentTableVersion) {
        DoLog(name + " is already at a higher " + "table version then the current engine version" +
              ", upgrade aborted");
        return false;
    }
    if (!data.ReadAt(0, head, OldDataHeaderSize)) invalid();
    if (!DecodeOldDataHeader(head, sizeof head, run.Old)) invalid();
    run.V = run.Old.VersionNum;
    DoLog("Upgrade of table " + name + " to version " + run.Version + " started at " + NowText());

    run.Description = run.Old.Description;
    if (run.Old.Encrypted) {
        // The old header holds the password itself, scrambled. Reading it is not enough to go on:
        // the session must hold the same password, and it is asked again until it does or
        // AskForPassword returns false.
        run.Password = UnscrambleText(run.Old.Password);
        run.Description = UnscrambleText(run.Old.Description);
        while (!DataSession().CheckForPassword(run.Password)) {
            if (!DataSession().AskForPassword()) {
                TErrorContext context;
                context.TableName = name;
                context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
                engine.RaiseError(QUARRY_NOTSUFFTABLERIGHTS, context);
            }
        }
    }
    return true;
}

// The field descriptors, converted to field definitions, and where the
// records start.
void TDataCursor::UpgradeReadFields(TUpgradeRun& run) {
    auto invalid = [&]() { run.Invalid(DataEngine(), FDataDirectory.ProperDataDirectoryName()); };
    const TOldDataHeader& old = run.Old;
    TOldFile& data = *run.Data;
    // The size of a descriptor depends on the old version, and so does the place where the records
    // start.
    const size_t descriptorSize = OldFieldDescriptorSize(run.V);
    run.OldFields.resize(old.FieldCount);
    std::vector<uint8_t> descriptor(descriptorSize);
    TSteppedProgress fieldProgress(*this, "Upgrading field definitions for " + run.Name, run.Step);
    uint16_t blobFields = 0;
    for (uint16_t i = 0; i < old.FieldCount; ++i) {
        // Descriptor i starts at OldDataHeaderSize + i * descriptorSize and is unscrambled as a
        // run of its own.
        if (!data.ReadAt(int64_t(OldDataHeaderSize) + int64_t(i) * int64_t(descriptorSize), descriptor.data(),
                         descriptorSize))
            invalid();
        Unscramble(old.Encrypted, descriptor.data(), descriptorSize);
        if (!DecodeOldFieldDescriptor(descriptor.data(), descriptorSize, run.V, old.RecordLength, run.OldFields[i]))
            invalid();
        bool renamed = false;
        TFieldDefinition f = ConvertOldField(run.OldFields[i], run.V, renamed);
        if (renamed)
            DoLog("Field name '" + run.OldFields[i].Name + "'" + " is a reserved field name and has been changed to " +
                  "'" + "_" + run.OldFields[i].Name + "'");
        if (f.DataType == ftBlob) ++blobFields;
        run.Fields.push_back(f);
        fieldProgress.Report(i + 1, old.FieldCount);
    }
    fieldProgress.Finish();
    // The header's count has to agree with the descriptors, because it decides whether the BLOB
    // file is read and goes into the signatures worked out for versions up to 3.
    if (blobFields != old.BlobFieldCount) invalid();
    run.RecordsAt = int64_t(OldDataHeaderSize) + int64_t(old.FieldCount) * int64_t(descriptorSize);
    run.RecordCount = int64_t(old.NextEndingRecord) - 1;
    // Once this holds, each record read in UpgradeCopyRecords lies inside the file, so the result
    // of ReadAt is not looked at there.
    if (run.RecordsAt + run.RecordCount * old.RecordLength > data.Size()) invalid();
}

// The old index and BLOB files' headers, read before anything is written.
void TDataCursor::UpgradeReadIndexAndBlobHeaders(TUpgradeRun& run) {
    TDataEngine& engine = DataEngine();
    auto invalid = [&]() { run.Invalid(engine, FDataDirectory.ProperDataDirectoryName()); };
    const TOldDataHeader& old = run.Old;
    const uint8_t v = run.V;
    // An old table may lack an index file; it then gets the automatic primary index and no
    // secondary ones.
    TOldFile oldIndex(run.InMemory, run.Base + engine.IndexExtension());
    run.HasIndex = oldIndex.Exists();
    if (run.HasIndex) {
        oldIndex.Open();
        const size_t headerSize = OldIndexHeaderSize(v);
        std::vector<uint8_t> block(headerSize);
        if (!oldIndex.ReadAt(0, block.data(), headerSize)) invalid();
        Unscramble(old.Encrypted, block.data(), headerSize);
        if (!DecodeOldIndexHeader(block.data(), headerSize, v, old.FieldCount, run.IndexHeader)) invalid();
        // 64 << 20 is 67108864 bytes. For a larger file the image stays empty, and the upgrade
        // goes on without the old full-text parameters.
        if (v == 5 && run.IndexHeader.TextParamPage > 0 && oldIndex.Size() <= int64_t(64) << 20) {
            std::vector<uint8_t>& image = run.IndexImage;
            image.resize(size_t(oldIndex.Size()));
            oldIndex.ReadAt(0, image.data(), image.size());
            // Starts with the second page: the header was already decoded from a buffer of its
            // own, and the first page of the image stays as it was read.
            for (size_t page = OldIndexPageSize; page + OldIndexPageSize <= image.size(); page += OldIndexPageSize)
                Unscramble(old.Encrypted, image.data() + page, OldIndexPageSize);
        }
        oldIndex.Close();
    }
    // Made even for a table without BLOB fields, where it stays unopened, because UpgradeTable
    // later calls Close on it in either case.
    run.OldBlob.emplace(run.InMemory, run.Base + engine.BlobExtension());
    run.OldBlockSize = old.BlobBlockSize;
    if (old.BlobFieldCount > 0) {
        TOldFile& oldBlob = *run.OldBlob;
        oldBlob.Open();
        uint8_t block[OldBlobHeaderSize];
        if (!oldBlob.ReadAt(0, block, sizeof block)) invalid();
        Unscramble(old.Encrypted, block, sizeof block);
        DecodeOldBlobHeader(block, sizeof block, run.BlobHeader);
        const int64_t inFile = (oldBlob.Size() - int64_t(OldBlobHeaderSize)) / run.OldBlockSize;
        // Up to version 4 the header gives the end as a byte position, after that as a block
        // number. With blocks of 512, a position 1024 bytes past the header gives 1024 / 512 + 1 =
        // 3, so blocks 1 and 2 are in use.
        int64_t ending = v <= 4 ? (run.BlobHeader.NextEndingBlock - int64_t(OldBlobHeaderSize)) / run.OldBlockSize + 1
                                : run.BlobHeader.NextEndingBlock;
        if (ending < 1) ending = 1;
        // The smaller of the header's count and the whole blocks present, so that
        // UpgradeCopyBlobBlocks does not read past the end of the file.
        run.OldBlocks = int32_t(std::min<int64_t>(ending - 1, inFile));
    }
}

// The index definitions of the new table.
void TDataCursor::UpgradeIndexDefinitions(TUpgradeRun& run) {
    std::array<TIndexDefinition, 32>& indexes = run.Indexes;
    const TOldIndexHeader& indexHeader = run.IndexHeader;
    for (auto& d : indexes) d = EmptyIndexDefinition();
    if (run.HasIndex) {
        for (size_t i = 0; i < indexHeader.Indexes.size(); ++i) {
            const TOldIndexDefinition& x = indexHeader.Indexes[i];
            TIndexDefinition d = EmptyIndexDefinition();
            d.IndexName.Set(LeftChars(x.Name, 60));
            d.KeyDescending = x.Descending;
            d.KeyCaseInsensitive = x.CaseInsensitive;
            d.KeyUnique = x.Unique;
            d.KeyCompressionType = x.Compression;
            d.KeyFieldCount = x.KeyFieldCount;
            // Places past KeyFieldCount are set to 0, because CheckIndexDefinitions takes the
            // first 0 as the end of the key.
            for (size_t k = 0; k < 16; ++k) d.KeyFields[k] = k < x.KeyFieldCount ? x.KeyFields[k] : 0;
            // The old definition has one direction for the whole index, the new one a flag for
            // each key field, so the one value is spread over them all.
            for (auto& flag : d.KeyDescendingFields) flag = x.Descending;
            indexes[i] = d;
        }
        run.Secondary = indexHeader.IndexCount;
        // The automatic primary index is used when the old header says so, and also when its
        // primary definition lists no fields.
        if (indexHeader.AutoPrimary || indexes[0].KeyFieldCount == 0) indexes[0] = AutoPrimaryIndexDefinition();
        // The second of four indexes reports 2 * 100 / 4 = 50. Without secondary indexes the body
        // does not run, so there is no division by 0.
        for (uint8_t i = 1; i <= run.Secondary; ++i)
            DoSteppedProgress("Upgrading index definitions for " + run.Name, uint16_t(i * 100 / run.Secondary));
    } else {
        indexes[0] = AutoPrimaryIndexDefinition();
    }
    // Tables older than version 5 keep this empty definition; a version 5 table gets its old text
    // fields put in below.
    indexes[FullTextIndexPos] = EmptyFullTextIndexDefinition();
    if (run.V == 5)
        for (size_t k = 0; k < indexHeader.TextKeyFieldCount; ++k) {
            indexes[FullTextIndexPos].KeyFields[k] = indexHeader.TextKeyFields[k];
            indexes[FullTextIndexPos].KeyFieldCount = indexHeader.TextKeyFieldCount;
        }
}

// The new table, empty, under a temporary name.
void TDataCursor::UpgradeCreateTarget(TUpgradeRun& run, TDataCursor& target) {
    const TOldDataHeader& old = run.Old;
    TCreateTableParams params;
    params.NewLocaleID = int32_t(os::MakeLCID(old.LanguageID, old.SortID));
    params.NewUserMajorVersion = old.UserMajorVersion;
    params.NewUserMinorVersion = old.UserMinorVersion;
    params.NewEncrypted = old.Encrypted;
    params.NewPassword = run.Password;
    params.NewDescription = run.Description;
    params.NewIndexPageSize = 4096;
    // CreateTable refuses a block size below 64 even for a table without BLOB fields, so such a
    // table gets 512. Otherwise the old size is rounded up, 100 to 104, and a new block is never
    // smaller than an old one.
    params.NewBlobBlockSize = old.BlobFieldCount > 0 ? int32_t((run.OldBlockSize + 7) / 8 * 8) : 512;
    params.NewLastAutoIncID = old.LastRecordID;
    params.OverwriteExisting = true;
    target.SetTableName(run.TempName);
    // Errors about the target then carry the name of the table being upgraded and not the
    // temporary one.
    target.SetErrorTableName(run.Name);
    // CreateTable refuses a cursor that is not exclusive.
    target.SetExclusive(true);
    target.CreateTable(params, run.Fields, run.Secondary, run.Indexes);
}

// Records, slot by slot, deleted ones included.
void TDataCursor::UpgradeCopyRecords(TUpgradeRun& run, TDataCursor& target) {
    const TOldDataHeader& old = run.Old;
    TDataTable& out = *target.FDataTable;
    const size_t newLength = size_t(target.FRecordSize);
    // The buffers serve all records in turn; UpgradeConvertRecord clears record and hash before it
    // fills them.
    std::vector<uint8_t> oldRecord(old.RecordLength), record(newLength), hash(newLength);
    TSteppedProgress recordProgress(*this, "Upgrading records for " + run.Name, run.Step);
    for (int64_t n = 1; n <= run.RecordCount; ++n) {
        run.Data->ReadAt(run.RecordsAt + (n - 1) * old.RecordLength, oldRecord.data(), oldRecord.size());
        Unscramble(old.Encrypted, oldRecord.data(), oldRecord.size());
        UpgradeConvertRecord(run, target, n, oldRecord, record, hash);
        // The digest is taken over hash and not over record, so what the conversion leaves out of
        // hash has no part in it. It goes into record afterwards.
        const TMD5Digest digest = MD5Digest(hash.data() + RecordHeaderSize, newLength - RecordHeaderSize);
        std::memcpy(record.data() + RecordHashOffset, &digest, 16);
        TRecord* slot = nullptr;
        // Slots are appended in the old order, so record n stays record n. The old NextFreeRecord
        // is a slot number and keeps its meaning only because of this.
        if (!out.GetRecord(nullptr, out.PhysicalRecordsUsed() + 1, false, 0, slot)) RaiseError(QUARRY_FILECORRUPT);
        std::memcpy(slot->Buffer(), record.data(), newLength);
        // Marked while the slot is still held; after PutRecord it must not be touched.
        slot->SetIsDirty(true);
        out.PutRecord(slot);
        recordProgress.Report(n, run.RecordCount);
    }
    recordProgress.Finish();
}

// Old record n, field by field, into the new layout (record) and the bytes
// its hash is taken over (hash).
void TDataCursor::UpgradeConvertRecord(const TUpgradeRun& run, const TDataCursor& target, int64_t n,
                                       const std::vector<uint8_t>& oldRecord, std::vector<uint8_t>& record,
                                       std::vector<uint8_t>& hash) {
    const TOldDataHeader& old = run.Old;
    const uint8_t v = run.V;
    std::fill(record.begin(), record.end(), 0);
    std::fill(hash.begin(), hash.end(), 0);
    // The first nine bytes of a record go over unchanged; they are not fields.
    std::memcpy(record.data(), oldRecord.data(), 9);
    std::memcpy(hash.data(), oldRecord.data(), 9);
    // Place of the current BLOB field among those of the record, counted from 1, for the
    // signatures worked out below.
    int32_t blobRank = 0;
    for (size_t i = 0; i < run.OldFields.size(); ++i) {
        const TOldFieldDescriptor& of = run.OldFields[i];
        // Old and new fields are paired by position, so the target's definitions must stand in the
        // order in which UpgradeReadFields added them.
        const TFieldDefinition& nf = target.FFieldDefinitions[i];
        const uint8_t* src = oldRecord.data() + of.Offset;
        uint8_t* dst = record.data() + nf.Offset;
        uint8_t* hashed = hash.data() + nf.Offset;
        // The old autoinc value has no flag byte and starts at src itself. It gets a flag of 1 and
        // moves on by one: with offset 25 and DataSize 4, byte 25 holds 1 and bytes 26 to 29 the
        // value.
        if (of.DataType == ftInteger && of.SubType == fstAutoInc) {
            dst[0] = 1;
            std::memcpy(dst + 1, src, nf.DataSize);
            std::memcpy(hashed, dst, nf.DataSize + 1u);
        } else if (of.DataType == ftBCD && v <= 4) {
            dst[0] = src[0];
            try {
                const rtl::Currency value = RoundCurrency(nf.Decimals, LegacyBcdToCurr(Get<int64_t>(src + 1)));
                const rtl::TBcd bcd = CurrToBcdValue(nf.Decimals, value);
                std::memcpy(dst + 1, &bcd, sizeof bcd);
            } catch (...) {
                // A value that cannot be converted becomes a field of zeros, flag included, and
                // the upgrade goes on with the next field.
                std::memset(dst, 0, nf.DataSize + 1u);
            }
            std::memcpy(hashed, dst, nf.DataSize + 1u);
        } else if (of.DataType == ftBlob) {
            // This branch writes nothing through hashed, so the field's bytes there stay 0, and
            // block numbers and signatures do not affect the record's hash.
            ++blobRank;
            dst[0] = src[0];
            const int32_t reference = Get<int32_t>(src + 1);
            // Up to version 3 the signature follows from the position: record 3, with 2 BLOB
            // fields and rank 1, gets 2 * 2 + 1 = 5. The last BLOB field of the last record gets
            // BlobFieldCount * RecordCount, which UpgradeWriteTarget stores as the last signature.
            const int32_t signature =
                v <= 3 ? int32_t((n - 1) * old.BlobFieldCount + blobRank) : Get<int32_t>(src + 5);
            // A reference outside the old file is left for the repair to
            // report: it becomes no block.
            const int32_t block = OldBlobReferenceToBlock(reference, v, run.OldBlockSize, run.OldBlocks);
            const int32_t stored = block < 0 ? 0 : block;
            std::memcpy(dst + 1, &stored, 4);
            std::memcpy(dst + 5, &signature, 4);
        } else {
            // The remaining types are laid out alike in both formats, a flag byte and then the
            // data, hence DataSize + 1 bytes.
            std::memcpy(dst, src, nf.DataSize + 1u);
            std::memcpy(hashed, dst, nf.DataSize + 1u);
        }
    }
}

// BLOB blocks, each with its references as block numbers.
void TDataCursor::UpgradeCopyBlobBlocks(TUpgradeRun& run, TDataCursor& target) {
    const TOldDataHeader& old = run.Old;
    const uint8_t v = run.V;
    const int32_t oldBlockSize = run.OldBlockSize;
    const int32_t oldBlocks = run.OldBlocks;
    TDataTable& out = *target.FDataTable;
    DoLog("BLOB header of " + run.Name + " upgraded to " + "latest table version " + run.Version);
    // An old block starts with 18 bytes of its own: previous reference at 0, next at 4, length at
    // 8, signature at 10 and total length at 14. The data follows.
    std::vector<uint8_t> block(static_cast<size_t>(oldBlockSize));
    TSteppedProgress blockProgress(*this, "Upgrading BLOB blocks for " + run.Name, run.Step);
    const int32_t room = out.BlobBlockBufferSize();
    for (int32_t n = 1; n <= oldBlocks; ++n) {
        run.OldBlob->ReadAt(int64_t(OldBlobHeaderSize) + int64_t(n - 1) * oldBlockSize, block.data(), block.size());
        // The 18 leading bytes and the data are two separately scrambled runs, so each is
        // unscrambled by its own call.
        Unscramble(old.Encrypted, block.data(), std::min<size_t>(18, block.size()));
        if (block.size() > 18) Unscramble(old.Encrypted, block.data() + 18, block.size() - 18);
        const int32_t prev = OldBlobReferenceToBlock(Get<int32_t>(block.data()), v, oldBlockSize, oldBlocks);
        const int32_t next = OldBlobReferenceToBlock(Get<int32_t>(block.data() + 4), v, oldBlockSize, oldBlocks);
        TBlock* b = nullptr;
        // Blocks are appended in the old order, so block n keeps its number, and the references
        // converted to block numbers lead to the same blocks as before.
        if (!out.GetBlock(nullptr, out.PhysicalBlocksUsed() + 1, false, 0, b)) RaiseError(QUARRY_MEMOCORRUPT);
        // A previous reference that cannot be resolved becomes 0, but such a next reference
        // becomes -1, which keeps a broken chain apart from one that ends with 0.
        b->SetPrevNumber(std::max(prev, 0));
        b->SetNextNumber(next < 0 ? -1 : next);
        const uint16_t length = std::min<uint16_t>(Get<uint16_t>(block.data() + 8), uint16_t(room));
        b->SetSignature(Get<int32_t>(block.data() + 10));
        b->SetTotalLength(Get<int32_t>(block.data() + 14));
        // No more is copied than the old block can hold: one of 512 bytes gives at most 494,
        // whatever length it states.
        const uint16_t stored = uint16_t(std::min<size_t>(length, block.size() - 18));
        if (stored > 0) b->PutBlockData(0, stored, block.data() + 18);
        b->SetLength(Get<uint16_t>(block.data() + 8));
        b->SetIsDirty(true);
        out.PutBlock(b);
        blockProgress.Report(n, oldBlocks);
    }
    blockProgress.Finish();
    const int32_t freeBlock = OldBlobReferenceToBlock(run.BlobHeader.NextFreeBlock, v, oldBlockSize, oldBlocks);
    // A start of the free chain that cannot be resolved becomes 0, and the new table begins with
    // no free blocks.
    out.SetNextFreeBlockNumber(freeBlock > 0 ? freeBlock : 0);
    DoLog(std::to_string(oldBlocks) + " BLOB blocks of " + run.Name + " upgraded to " + "latest table version " +
          run.Version);
}

// Everything of the old table written into the new one, which is closed
// complete.
void TDataCursor::UpgradeWriteTarget(TUpgradeRun& run, TDataCursor& target) {
    const TOldDataHeader& old = run.Old;
    const std::string& name = run.Name;
    const std::string& version = run.Version;
    target.OpenCursor();
    TDataTable& out = *target.FDataTable;
    DoLog("Field definitions of " + name + " upgraded to " + "latest table version " + version);
    UpgradeCopyRecords(run, target);
    DoLog(std::to_string(run.RecordCount) + " records of " + name + " upgraded to " + "latest table version " + version);
    const int32_t nextFree = old.NextFreeRecord;
    // A number outside the copied records becomes 0: with 10 records, 10 is kept and 11 is not.
    out.SetNextFreeRecordNumber(nextFree >= 1 && nextFree <= run.RecordCount ? nextFree : 0);
    out.DataFile().SetLastRecordID(old.LastRecordID);
    // The old LastRecordID feeds both counters, the record IDs and the autoinc values.
    out.DataFile().SetLastAutoIncID(old.LastRecordID);
    out.DataFile().SetLastBlobSignature(run.V <= 3 ? int32_t(old.BlobFieldCount * run.RecordCount)
                                                   : old.LastBlobSignature);
    // The records are not counted while they are copied; the repair at the end sets the number.
    out.SetRecordCount(0);
    if (run.HasIndex) DoLog("Index definitions of " + name + " upgraded to " + "latest table version " + version);

    // The full-text parameters of a version 5 index file.
    if (!run.IndexImage.empty()) {
        TOldTextParams textParams;
        // When the parameters cannot be decoded, the target keeps those it was created with and
        // the upgrade goes on.
        if (DecodeOldTextParams(run.IndexImage.data(), run.IndexImage.size(), run.IndexHeader.TextParamPage,
                                textParams))
            target.SetTextIndexParams(&textParams.StopWords, textParams.SpaceChars, textParams.IncludeChars);
    }

    if (old.BlobFieldCount > 0) UpgradeCopyBlobBlocks(run, target);
    // Everything is written out and the cursor closed here, because UpgradeSwapFiles goes on to
    // rename the target's files.
    out.FlushBuffers(false, true, true, out.HasBlobFields(), true);
    target.CloseCursor(true);
}

// Old files to the upgrade extensions, then the new ones into place; a
// failing move puts back what was moved.
void TDataCursor::UpgradeSwapFiles(TUpgradeRun& run) {
    TDataEngine& engine = DataEngine();
    const std::string& base = run.Base;
    const bool inMemory = run.InMemory;
    struct TMove {
        std::string From, To;
    };
    // The list holds the files that belong to this table: data in any case, the index file if it
    // was found, and the BLOB file if the header counts BLOB fields.
    std::vector<TMove> moves = {{base + engine.DataExtension(), base + engine.DataUpgradeExtension()}};
    if (run.HasIndex) moves.push_back({base + engine.IndexExtension(), base + engine.IndexUpgradeExtension()});
    if (run.Old.BlobFieldCount > 0)
        moves.push_back({base + engine.BlobExtension(), base + engine.BlobUpgradeExtension()});
    std::vector<TMove> done;
    // Declared after done, so it is destroyed first and can still read the list. The moves are
    // undone last to first, and one that fails does not keep the others from being tried.
    rtl::TOnFailure moveBack{[&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            try {
                TEngineFile file;
                file.SetInMemory(inMemory);
                file.SetFileName(it->To);
                file.RenameFile(it->From);
            } catch (...) {
            }
        }
    }};
    for (const TMove& move : moves) {
        TEngineFile earlier;
        earlier.SetInMemory(inMemory);
        earlier.SetFileName(move.To);
        // A file left by an earlier upgrade would stand in the way of the rename. It goes just
        // before its own move, and moveBack does not restore it.
        if (earlier.Exists()) earlier.DeleteFile();
        TEngineFile file;
        file.SetInMemory(inMemory);
        file.SetFileName(move.From);
        file.RenameFile(move.To);
        // Noted after the rename has succeeded, so moveBack deals with completed moves alone.
        done.push_back(move);
    }
    // Still covered by moveBack: when the new table cannot take the name, the old files get theirs
    // back.
    FDataDirectory.RenameDataTable(run.TempName, FDataDirectory, run.Name, false);
}

// The repair that rebuilds every index and sets the counters right, then the
// engine's own verification, which the upgraded table must pass before the
// upgrade says it completed; the old files stay under the upgrade extensions
// either way.
void TDataCursor::UpgradeRepairAndVerify(TUpgradeRun& run, bool sendProgress, bool sendLog) {
    const std::string& name = run.Name;
    const std::string& version = run.Version;
    TRepairOptions repair;
    repair.VerifyOnly = false;
    repair.FixBlobSignatures = true;
    repair.SendProgress = sendProgress;
    repair.SendLog = sendLog;
    // After this the caller hears nothing more, so on each path it is called behind the last
    // DoLog.
    auto endCallbacks = [&] {
        FSteppedProgressCallback = nullptr;
        FSteppedProgressClientData = nullptr;
        FLogCallback = nullptr;
        FLogClientData = nullptr;
    };
    RepairTable(repair);
    // Its lines reach the log only when it finds something.
    TRepairOptions verify;
    verify.VerifyOnly = true;
    std::vector<std::string> findings;
    // The verification borrows the cursor's callbacks, so the caller's are kept here to be put
    // back.
    const pLogCallback log = FLogCallback;
    void* const logData = FLogClientData;
    const pSteppedProgressCallback progress = FSteppedProgressCallback;
    // The lambda captures nothing, as it must to convert to a plain function pointer. The list
    // reaches it through the client data, so findings has to outlive the call to RepairTable.
    FLogCallback = [](void* lines, const std::string& line) {
        static_cast<std::vector<std::string>*>(lines)->push_back(line);
        return true;
    };
    FLogClientData = &findings;
    FSteppedProgressCallback = nullptr;
    bool sound = false;
    {
        // The caller's callbacks back first; a failed verification then ends them.
        rtl::TOnFailure end{endCallbacks};
        rtl::TFinally restore{[&] {
            FLogCallback = log;
            FLogClientData = logData;
            FSteppedProgressCallback = progress;
        }};
        sound = RepairTable(verify);
    }
    // By now DoLog reaches the caller's callback again, so the collected lines go there ahead of
    // the error. The upgraded files stay under the table's name.
    if (!sound) {
        for (const std::string& line : findings) DoLog(line);
        DoLog("Upgrade of table " + name + " to version " + version + " failed: the upgraded table does not verify");
        endCallbacks();
        RaiseError(QUARRY_HEADERCORRUPT);
    }
    DoLog("Upgrade of table " + name + " to version " + version + " completed at " + NowText());
    endCallbacks();
}

// Runs the passes in a fixed order, since each fills parts of run that later ones use: the old
// files are read and checked, the temporary table is written, the files change places, and the
// repair comes last, under the table's own name.
void TDataCursor::UpgradeTable(bool sendProgress, bool sendLog) {
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    if (IsRemote()) return RemotePath().Remote().UpgradeTable(FTableName, sendProgress, sendLog);
    TDataEngine& engine = DataEngine();
    TUpgradeRun run;
    run.Name = FTableName;
    run.Version = VersionToStr(CurrentTableVersion);
    run.InMemory = FDataDirectory.InMemory();
    run.Base = FDataDirectory.Directory() + LowerName(run.Name);
    run.Step = DataSession().ProgressPercent();

    run.Data.emplace(run.InMemory, run.Base + engine.DataExtension());
    // false means there is nothing to upgrade; the old data file closes itself as run goes out of
    // scope.
    if (!UpgradeReadDataHeader(run)) return;
    UpgradeReadFields(run);
    UpgradeReadIndexAndBlobHeaders(run);
    UpgradeIndexDefinitions(run);

    run.TempName = FDataDirectory.GetTempDataTableName();
    TDataCursor target(FDataDirectory);
    UpgradeCreateTarget(run, target);
    try {
        UpgradeWriteTarget(run, target);
    } catch (...) {
        // The half-written table goes; the old files were not touched.
        target.Reset();
        // An error in the deletion is dropped, so that the caller gets the one that stopped the
        // upgrade.
        try {
            FDataDirectory.DeleteDataTable(run.TempName);
        } catch (...) {
        }
        throw;
    }
    // The old files have to be closed before they are renamed; the index file was closed as soon
    // as it had been read.
    run.Data->Close();
    run.OldBlob->Close();

    UpgradeSwapFiles(run);
    UpgradeRepairAndVerify(run, sendProgress, sendLog);
}

}  // namespace quarry

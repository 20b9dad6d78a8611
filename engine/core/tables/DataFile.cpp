/*
 * Moves one table's header, field descriptors and records between memory and the file, deciphering
 * on the way in and enciphering on the way out. Opening runs in a fixed order (header, size and
 * digest checks, descriptors, field layout, buffers), because each step relies on values the step
 * before has checked. Changes to counters and definitions stay in memory under two separate dirty
 * flags until WriteHeader and WriteFieldDefinitions store them. A header write also advances the
 * update stamp, which CheckForChanges and StampOnDiskUnchanged compare. An open for repair puts
 * usable values in place of some damaged ones and remembers what was stored, so that ReadHeader
 * can repeat the exchange and RepairHeader can report a wrong field count.
 */
#include "engine/core/tables/DataFile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <tuple>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/files/CacheCursor.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/TableFileIO.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/DateTime.h"

namespace quarry {

// Largest index page or BLOB block a header may name: the structure checks
// allow pages up to 16384 and blocks up to 65536 bytes.
constexpr int32_t MaxStoredBlockSize = 65536;
// Smallest index page that holds the smallest key (the automatic primary
// index's 5 bytes) three times behind its header.
constexpr int32_t MinIndexPageSize = int32_t(PageHeaderSize) + 3 * 5;

// The file header keeps the date-time of its last write shifted by this many days.
constexpr double LastUpdatedShift = 693594.0;

TRecord::TRecord(TDataFile* owner) : TBuffer(owner), FDataFile(owner) {}

// A buffer that is in use, dirty or has its read flag set keeps its contents: the incoming bytes
// are dropped and only the flag is cleared. Otherwise a block read from the file would overwrite
// changes not yet written, or a record someone is working on.
void TRecord::Read(const void* readBuffer) {
    if (UseCount() > 0 || IsDirty() || ReadFlag()) {
        SetReadFlag(false);
        return;
    }
    // The buffer takes its size before the copy, since BufferSize follows the record length in
    // force. Deciphering then works on the cached copy, so the caller's read buffer stays as it
    // was.
    SetSize(FDataFile->BufferSize());
    std::memcpy(Buffer(), readBuffer, size_t(FDataFile->BufferSize()));
    if (ITableCipher* cipher = FDataFile->UnitCipher()) cipher->DecryptBuffer(Buffer(), size_t(FDataFile->IOBlockSize()));
    SetIsDirty(false);
}

// The record is copied out first and enciphered in the output buffer, so the cached copy stays in
// plain form and usable. While CipherDeferred holds, the bytes leave here unenciphered.
void TRecord::Write(void* writeBuffer) {
    auto* out = static_cast<uint8_t*>(writeBuffer);
    std::memcpy(out, Buffer(), size_t(FDataFile->BufferSize()));
    if (ITableCipher* cipher = FDataFile->UnitCipher(); cipher && !FDataFile->CipherDeferred())
        cipher->EncryptBuffer(out, size_t(FDataFile->IOBlockSize()));
    SetWriteFlag(false);
    SetIsDirty(false);
}

// Copies the bytes instead of casting the pointer, because the record's integers lie at odd
// offsets such as 1 and 5, where a direct 32-bit access would be misaligned.
int32_t TRecord::Int(size_t at) const {
    int32_t v;
    std::memcpy(&v, Buffer() + at, 4);
    return v;
}

// Does not mark the record dirty. The setters that need it do so themselves, and SetOriginalNumber
// relies on its absence.
void TRecord::SetInt(size_t at, int32_t value) { std::memcpy(Buffer() + at, &value, 4); }

void TRecord::SetStatus(uint8_t value) {
    Buffer()[0] = value;
    SetIsDirty(true);
}

// NextFreeNumber answers 0 unless the status is rsDeleted, so a number set here shows as a
// free-list link only on a deleted record.
void TRecord::SetNextFreeNumber(int32_t value) {
    SetInt(RecordNumberOffset, value);
    SetIsDirty(true);
}

void TRecord::SetID(int32_t value) {
    SetInt(RecordIDOffset, value);
    SetIsDirty(true);
}

TMD5Digest TRecord::Hash() const {
    TMD5Digest d;
    std::memcpy(d.Bytes, Buffer() + RecordHashOffset, 16);
    return d;
}

void TRecord::SetHash(const TMD5Digest& value) {
    std::memcpy(Buffer() + RecordHashOffset, value.Bytes, 16);
    SetIsDirty(true);
}

namespace {
// Starts from an empty definition so that the members not given here hold the empty values and not
// stray bytes.
TFieldDefinition PseudoField(uint16_t number, const char* name, uint8_t type, uint8_t subType, uint16_t length,
                             uint16_t size, uint16_t offset) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    f.DataSize = size;
    f.Offset = offset;
    return f;
}
}  // namespace

// The two pseudo-fields describe parts of the record header: the ID takes 4 bytes from offset 5
// and ends at 9, where the 16 bytes of the hash begin. They stay outside FFieldDefinitions and so
// do not count in FieldCount. The cipher is held as a plain pointer that this class does not
// delete.
TDataFile::TDataFile(ICacheTable* table, ITableCipher* cipher)
    : TBufferedFile(table),
      FCipher(cipher),
      FRecordIDField(PseudoField(RecordIDFieldNum, "RecordID", ftInteger, fstNone, 0, 4, 5)),
      FRecordHashField(PseudoField(RecordHashFieldNum, "RecordHash", ftBytes, fstRecordHash, 16, 16, 9)) {}

TDataFile::~TDataFile() = default;

// The new header starts with no field definitions; SetFieldDefinitions has to supply them and the
// record length that follows from them.
void TDataFile::CreateFile() {
    TBufferedFile::CreateFile();
    FHeader = NewDataHeader(DataEngine().SignatureDigest());
    FFieldDefinitions.clear();
    NoteDefinitionsChanged();
}

void TDataFile::OpenFile() {
    TBufferedFile::OpenFile();
    // All that an earlier open left behind is reset before the first read. ReadHeader exchanges
    // values according to FFieldCountFound and FBlobBlockSizeDamaged, so leftovers would alter the
    // header of the file opened now.
    FHeader = TDataHeader{};
    FReadRecordLength = 0;
    FFieldCountFound = -1;
    FBlobBlockSizeDamaged = false;
    FFieldDefinitions.clear();
    NoteDefinitionsChanged();
    try {
        ReadHeader();
        CheckOpenedHeader();
        // The digest is checked before the descriptors are read, because in an encrypted table
        // they are enciphered too and a wrong cipher would yield meaningless definitions.
        if (Encrypted() && (FCipher == nullptr || !FCipher->VerifyDigest(FHeader.Digest)))
            RaiseCode(QUARRY_NOTSUFFTABLERIGHTS);
        // A damaged field count would lay every record out wrongly: a repair
        // trusts the descriptors the file holds when the count contradicts it.
        if (FRepairOpen) {
            const uint16_t shown = FieldCountTheFileShows();
            if (shown != FHeader.FieldCount) {
                FFieldCountFound = FHeader.FieldCount;
                FFieldCountShown = shown;
                FHeader.FieldCount = shown;
            }
        }
        // ReadFieldDefinitions reads as many descriptors as the list has entries, so the list must
        // have its full length first.
        FFieldDefinitions.assign(FHeader.FieldCount, EmptyFieldDefinition());
        ReadFieldDefinitions();
        // Each field needs its data size plus one byte inside the record and must start behind the
        // record header. With a record length of 32, a field of 4 bytes at offset 28 needs 28 + 4
        // + 1 = 33 bytes and is refused; one of 3 bytes just fits.
        for (const TFieldDefinition& f : FFieldDefinitions)
            if (size_t(f.Offset) + f.DataSize + 1 > FHeader.RecordLength || f.Offset < RecordHeaderSize)
                RaiseCode(QUARRY_HEADERCORRUPT);
        // Comes last because the buffers are sized by the record length, which has passed its
        // checks only now.
        InitializeBuffers();
    } catch (...) {
        // Any failure after the base class opened the file ends here: the definitions are dropped
        // and the file is closed before the error goes on, so a refused open leaves no file open.
        FFieldDefinitions.clear();
        NoteDefinitionsChanged();
        TBufferedFile::CloseFile();
        throw;
    }
}

namespace {
// The size a repair goes on with while the header's is unusable (that of new
// tables); the repair replaces it by the size the BLOB blocks show.
constexpr int32_t StandInBlobBlockSize = 512;
// A block must be larger than its own header, so that at least one byte of data fits.
bool BlobBlockSizeUsable(int32_t size) { return size > int32_t(BlockHeaderSize) && size <= MaxStoredBlockSize; }
}  // namespace

// The BLOB block size counts only when the table has BLOB fields. NextEndingRecord must be at
// least 1 because IOBlocksUsed is that number less one and would otherwise turn negative.
bool TDataFile::HeaderSizesUsable(const TDataHeader& header, bool repairOpen) {
    return header.FieldCount <= MaxFieldCount && header.BlobFieldCount <= MaxBlobFieldCount &&
           header.RecordLength >= RecordHeaderSize && (header.RecordLength % 8 == 0 || repairOpen) &&
           header.NextEndingRecord >= 1 && (header.BlobFieldCount == 0 || BlobBlockSizeUsable(header.BlobBlockSize)) &&
           header.IndexPageSize >= MinIndexPageSize && header.IndexPageSize <= MaxStoredBlockSize;
}

void TDataFile::CheckOpenedHeader() {
    if (uint16_t code = TableHeaderError(DataEngine(), FHeader.VersionNum, FHeader.FileSignature)) RaiseCode(code);
    if (FRepairOpen && !BlobBlockSizeUsable(FHeader.BlobBlockSize)) {
        FBlobBlockSizeDamaged = true;
        FBlobBlockSizeFound = FHeader.BlobBlockSize;
        FHeader.BlobBlockSize = StandInBlobBlockSize;
    }
    if (!HeaderSizesUsable(FHeader, FRepairOpen)) RaiseCode(QUARRY_HEADERCORRUPT);
}

void TDataFile::CloseFile() {
    FFieldCountFound = -1;
    FBlobBlockSizeDamaged = false;
    FreeFieldDefinitions();
    TBufferedFile::CloseFile();
    // Cleared only after the base class has closed, so that IOBlockSize and BufferSize do not
    // change while it still works with the buffers.
    FReadRecordLength = 0;
}

void TDataFile::ReadHeader() {
    ReadAt(*this, 0, &FHeader, sizeof FHeader);
    // WriteHeader stores the header with this flag still set, so the byte in the file says nothing
    // about unsaved changes here.
    FHeader.IsDirty = 0;
    // The exchange applies only while the file still holds the value found at the open. If 9 was
    // stored and the descriptors show 7, a 9 read again becomes 7; once a repair has written the
    // 7, nothing matches and the header is taken as read.
    if (FFieldCountFound >= 0 && FHeader.FieldCount == FFieldCountFound) FHeader.FieldCount = FFieldCountShown;
    if (FBlobBlockSizeDamaged && FHeader.BlobBlockSize == FBlobBlockSizeFound)
        FHeader.BlobBlockSize = StandInBlobBlockSize;
}

// Returns whether anything was written. The stamp advances before the write so that the file
// carries the new one, and the dirty flag falls only afterwards, so a write that raises leaves the
// header due for another attempt.
bool TDataFile::WriteHeader(bool forceHeader) {
    if (!forceHeader && !FHeader.IsDirty) return false;
    FHeader.UpdateStamp = NextUpdateStamp(FHeader.UpdateStamp);
    FHeader.LastUpdated = rtl::Now() - LastUpdatedShift;
    WriteAt(*this, 0, &FHeader, sizeof FHeader);
    DataTable()->SetWrittenTo();
    FHeader.IsDirty = 0;
    return true;
}

// Changes the stamp in memory only. The header is left dirty, and the WriteHeader that stores it
// advances the stamp once more.
void TDataFile::UpdateHeaderStamp() {
    FHeader.UpdateStamp = NextUpdateStamp(FHeader.UpdateStamp);
    MarkDirty();
    DataTable()->SetWrittenTo();
}

// Empties the counters but keeps the field layout, the settings and LastBlobSignature.
// NextEndingRecord is 1, not 0, which makes IOBlocksUsed 0.
void TDataFile::ClearHeader() {
    TBufferedFile::ClearHeader();
    FHeader.UpdateStamp = 0;
    FHeader.NextFreeRecord = 0;
    FHeader.NextEndingRecord = 1;
    FHeader.LastRecordID = 0;
    FHeader.LastAutoIncID = 0;
    FHeader.RecordCount = 0;
    MarkDirty();
}

bool TDataFile::StampOnDiskUnchanged() {
    int32_t stamp = 0;
    // Where the file system allows, the stamp comes from a view of the header
    // shared with the file (no system call); else one read.
    if (TBaseFile* base = BaseFile();
        base && base->ReadHead(TableHeaderSize, int64_t(offsetof(TDataHeader, UpdateStamp)), &stamp, sizeof stamp))
        return stamp == FHeader.UpdateStamp;
    try {
        ReadAt(*this, int64_t(offsetof(TDataHeader, UpdateStamp)), &stamp, int32_t(sizeof stamp));
    } catch (...) {
        return false;
    }
    return stamp == FHeader.UpdateStamp;
}

// The old stamp is saved first because ReadHeader replaces the whole header in memory. Header
// changes not yet written are lost with it, unlike in StampOnDiskUnchanged, which leaves FHeader
// alone.
bool TDataFile::CheckForChanges() {
    const int32_t stamp = FHeader.UpdateStamp;
    ReadHeader();
    return FHeader.UpdateStamp != stamp;
}

// Counts the descriptors that follow each other without a gap, then accepts that count only if
// record length and file size confirm it. In every doubtful case the header's own count comes
// back, which OpenFile treats as no damage found.
uint16_t TDataFile::FieldCountTheFileShows() {
    const int64_t size = GetSize();
    const int64_t length = FHeader.RecordLength;
    // The number of whole descriptors the file has room for, so that the read below cannot run
    // past its end; MaxFieldCount caps it further.
    const int64_t room = size > int64_t(TableHeaderSize) ? (size - int64_t(TableHeaderSize)) / FieldDescriptorSize : 0;
    const size_t most = size_t(std::min<int64_t>(room, MaxFieldCount));
    if (length <= 0 || most == 0) return FHeader.FieldCount;
    std::vector<TFieldDefinition> images(most, EmptyFieldDefinition());
    ReadUnitAt(*this, TableHeaderSize, images.data(), int32_t(most * FieldDescriptorSize), UnitCipher());
    // The run of descriptors numbered 1, 2, ...: it ends at the first one with
    // another number (the first record's bytes). A descriptor of the run at
    // an offset the fields before it do not give is damage the header repair
    // mends: the run then proves nothing and the header's count stands.
    int64_t running = RecordHeaderSize;
    size_t run = 0;
    for (; run < most; ++run) {
        TFieldDefinition f = StoredFieldImage(images[run]);
        if (f.FieldNum != run + 1) break;
        if (f.Offset != running) return FHeader.FieldCount;
        SetFieldDataSize(f);
        // Each field takes its data size plus one byte: fields of 4 and 10 bytes move the expected
        // offset on by 5 and 11. The sum is kept in 64 bits and checked against the record limit
        // at every step.
        running += int64_t(f.DataSize) + 1;
        if (running > int64_t(MaxRecordLength)) return FHeader.FieldCount;
    }
    const int64_t header = int64_t(TableHeaderSize) + int64_t(FieldDescriptorSize) * int64_t(run);
    // Three things must agree. Fields ending at byte 41 give (41 + 7) / 8 * 8 = 48, which must be
    // the header's record length. With 7 descriptors the header part is 512 + 7 * 768 = 5888
    // bytes, so a file of 6368 bytes leaves 480, exactly 10 records; one byte more and the count
    // is rejected.
    const bool agrees = run > 0 && (running + 7) / 8 * 8 == length && size >= header && (size - header) % length == 0;
    return agrees ? uint16_t(run) : FHeader.FieldCount;
}

void TDataFile::CheckHeader() {
    // RaiseCode does not return, so the first error CheckDataHeader reports goes straight out as
    // an exception.
    CheckDataHeader(FHeader, FFieldDefinitions, GetSize(), [this](uint16_t code) { RaiseCode(code); });
}

namespace {

// Where each field's bytes lie: the record layout that a repair may change.
struct TRecordLayout {
    int64_t RecordLength = 0;
    std::vector<std::tuple<uint16_t, uint16_t, uint8_t>> Fields;  // offset, size, type

    // The definitions come by value because SetFieldDataSize changes them; the caller's list keeps
    // the sizes it has.
    TRecordLayout(int64_t recordLength, std::vector<TFieldDefinition> fields) : RecordLength(recordLength) {
        for (TFieldDefinition& f : fields) {
            SetFieldDataSize(f);
            // The packed record's fields by value, never by reference.
            const uint16_t offset = f.Offset, size = f.DataSize;
            const uint8_t type = f.DataType;
            Fields.emplace_back(offset, size, type);
        }
    }
    // Compares the record length and every field's offset, size and type in order. Names,
    // descriptions and other attributes do not count as a layout change.
    bool operator==(const TRecordLayout&) const = default;
};

// An incomplete record at the end is not counted: 512 bytes behind the header at a record length
// of 48 give 10. A zero length or a file no longer than its header gives 0.
int64_t WholeRecords(int64_t fileSize, int64_t headerSize, int64_t recordLength) {
    return recordLength > 0 && fileSize > headerSize ? (fileSize - headerSize) / recordLength : 0;
}

// Gives "a", "a and b" or "a, b and c"; an empty list gives an empty text.
std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

bool TDataFile::RepairHeader(ICacheCursor*, bool verifyOnly) {
    auto log = [this](const std::string& line) {
        if (FRepairLog) FRepairLog(line);
    };
    // An earlier verification may have set another record length for reading. Buffers of that size
    // must go before the length falls back to the header's, or they would no longer match
    // IOBlockSize.
    if (FReadRecordLength > 0) {
        FreeBuffers();
        FReadRecordLength = 0;
    }
    // Length and layout are noted before FHeader is replaced. They decide later whether copies are
    // needed and how many records the cut costs.
    const int64_t storedRecordLength = FHeader.RecordLength;
    const TRecordLayout before(storedRecordLength, FFieldDefinitions);
    const int64_t size = GetSize();
    bool countSound = true;
    // OpenFile has already put the shown count into the header, so RepairDataHeader no longer sees
    // this damage. It is logged here and later makes the result unclean.
    if (FFieldCountFound >= 0) {
        countSound = false;
        log("Invalid field count of " + std::to_string(FFieldCountFound) + " in table header" +
            (verifyOnly ? "" : ", error fixed") + " (the field descriptors show " + std::to_string(FFieldCountShown) +
            ")");
    }
    // The header is mended on copies: damage the repair cannot mend leaves the
    // table as it was found and raises, so that no record is rewritten by a
    // layout that the check then refuses.
    TDataHeader mendedHeader = FHeader;
    std::vector<TFieldDefinition> mendedFields = FFieldDefinitions;
    TRepairResult result = RepairDataHeader(mendedHeader, mendedFields, size, verifyOnly, log);
    if (result.Unfixable) RaiseCode(QUARRY_HEADERCORRUPT);
    FHeader = mendedHeader;
    FFieldDefinitions = std::move(mendedFields);
    if (!countSound) result.Clean = false;
    NoteDefinitionsChanged();
    // A verification reads the records as the repair lays them, the header
    // left unwritten.
    if (verifyOnly && result.ReadRecordLength > 0) {
        // Buffers sized by the stored length are dropped before IOBlockSize switches to the length
        // the fields give.
        FreeBuffers();
        FReadRecordLength = int32_t(result.ReadRecordLength);
    }
    if (!verifyOnly) {
        // So far only memory has changed, so the copies still show the files as found. They must
        // be made before the cut below and before the mended header or definitions are written.
        const bool layoutChanged = !(TRecordLayout(FHeader.RecordLength, FFieldDefinitions) == before);
        if (layoutChanged || result.TruncateTo >= 0) {
            const std::vector<std::string> copies = KeepOriginalFiles();
            log("Original table files kept as " + JoinNames(copies) +
                " before the repair changes the record layout or the length of the data file");
        }
        // A negative TruncateTo means that nothing is cut. A record that is cut through counts as
        // lost: if 10 whole records were there and the new end falls in the middle of the ninth, 8
        // are kept and the log says 2 of 10.
        if (result.TruncateTo >= 0) {
            // Whole records of the length the header was found with that lose bytes.
            const int64_t records = WholeRecords(size, HeaderSize(), storedRecordLength);
            const int64_t kept = WholeRecords(result.TruncateTo, HeaderSize(), storedRecordLength);
            log("Physical records cut from the data file: " + std::to_string(records - kept) + " of " +
                std::to_string(records));
        }
    }
    if (result.TruncateTo >= 0) {
        TruncateAt(*this, result.TruncateTo);
        if (DataTable()->ForceBufferFlush()) Flush();
    }
    // Makes the next WriteFieldDefinitions store the mended descriptors, which otherwise would
    // exist in memory only.
    if (!verifyOnly) FFieldsAreDirty = true;
    return result.Clean;
}

// Chooses one free stem for all copies first, then copies each file through the table's own handle
// where that is open, else through a temporary one. Returns the names of the copies made, without
// their paths.
std::vector<std::string> TDataFile::KeepOriginalFiles() {
    TDataEngine& engine = DataEngine();
    const std::string base = RemoveFileExt(FileName());
    struct TOriginal {
        TEngineFile* Open;  // the file as the table holds it, or nullptr
        std::string Name;
        std::string BackupExtension;
    } originals[] = {
        {this, FileName(), engine.DataBackupExtension()},
        {FIndexCompanion, base + engine.IndexExtension(), engine.IndexBackupExtension()},
        {FBlobCompanion, base + engine.BlobExtension(), engine.BlobBackupExtension()},
    };
    // The first set of names of which no file exists: an earlier copy stays.
    std::string stem;
    // A number is taken as soon as one of the three names exists, so the copies of one repair
    // share a stem. If only the index copy of "orders.repair" is there, all go to
    // "orders.repair2".
    for (uint32_t number = 1;; ++number) {
        stem = base + ".repair" + (number == 1 ? std::string() : std::to_string(number));
        bool taken = false;
        for (const TOriginal& o : originals)
            taken = taken || engine.FileRegistry().FileExists(stem + o.BackupExtension, InMemory(), Hidden());
        if (!taken) break;
    }
    std::vector<std::string> copies;
    for (const TOriginal& o : originals) {
        const std::string copy = stem + o.BackupExtension;
        if (o.Open && o.Open->IsOpen()) {
            o.Open->CopyToFile(copy, 0, nullptr, nullptr, 0);
        } else {
            TEngineFile file;
            // Name and the in-memory and hidden settings must be in place before Exists, which
            // looks for the file by them. A file that is not there, such as the BLOB file of a
            // table without one, is passed over and gets no entry in the list.
            file.SetFileName(o.Name);
            file.SetInMemory(InMemory());
            file.SetHidden(Hidden());
            file.SetReadOnly(true);
            if (!file.Exists()) continue;
            file.OpenFile();
            file.CopyToFile(copy, 0, nullptr, nullptr, 0);
            file.CloseFile();
        }
        copies.push_back(ExtractFileName(copy));
    }
    return copies;
}

// Changes only the header in memory; WriteHeader stores it. The encryption flag takes effect at
// once, though: UnitCipher follows it, so units read or written after this call are treated by the
// new setting.
void TDataFile::UpdateHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                             bool newEncrypted, const TMD5Digest& newDigest, const std::string& newDescription,
                             int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID) {
    FHeader.LocaleID = newLocaleID;
    FHeader.UserMajorVersion = newUserMajorVersion;
    FHeader.UserMinorVersion = newUserMinorVersion;
    FHeader.Encrypted = newEncrypted ? 1 : 0;
    FHeader.Digest = newDigest;
    FHeader.Description.Set(newDescription);
    FHeader.IndexPageSize = newIndexPageSize;
    FHeader.BlobBlockSize = newBlobBlockSize;
    FHeader.LastAutoIncID = newLastAutoIncID;
    MarkDirty();
}

// Every limit is checked on local copies, so a refused list raises with the previous definitions
// and header still in place.
void TDataFile::SetFieldDefinitions(uint16_t numberOfFields, const TFieldDefinition* fieldDefinitions) {
    if (numberOfFields > MaxFieldCount) RaiseCode(QUARRY_FLDLIMIT);
    std::vector<TFieldDefinition> fields(fieldDefinitions, fieldDefinitions + numberOfFields);
    uint16_t blobFields = 0;
    int64_t length = RecordHeaderSize;
    for (const TFieldDefinition& f : fields) {
        if (f.DataType == ftBlob && ++blobFields > MaxBlobFieldCount) RaiseCode(QUARRY_BLOBLIMIT);
        // An expression field takes no room in the record; any other takes its data size plus one
        // byte.
        if (!f.ExpressionField) length += f.DataSize + 1;
    }
    // Rounds up to the multiple of 8 that HeaderSizesUsable demands at an ordinary open: 41
    // becomes 48, and 48 stays 48.
    length = (length + 7) / 8 * 8;
    if (length > MaxRecordLength) RaiseCode(QUARRY_RECTOOBIG);
    FFieldDefinitions = std::move(fields);
    NoteDefinitionsChanged();
    FHeader.FieldCount = numberOfFields;
    FHeader.BlobFieldCount = blobFields;
    FHeader.RecordLength = uint16_t(length);
    // Both flags are needed, because header and descriptors are stored by separate methods that
    // each look at their own flag.
    MarkDirty();
    FFieldsAreDirty = true;
}

// The length of FFieldDefinitions decides how many descriptors are read, so the caller sizes the
// list first. Unsaved changes to the definitions are overwritten and their dirty flag is cleared.
void TDataFile::ReadFieldDefinitions() {
    const size_t count = FFieldDefinitions.size();
    std::vector<TFieldDefinition> images(count, EmptyFieldDefinition());
    if (count > 0) {
        ReadUnitAt(*this, TableHeaderSize, images.data(), int32_t(count * FieldDescriptorSize), UnitCipher());
    }
    for (size_t i = 0; i < count; ++i) FFieldDefinitions[i] = StoredFieldImage(images[i]);
    NoteDefinitionsChanged();
    FFieldsAreDirty = false;
}

// Returns whether anything was written. All descriptors go out together even if one changed, since
// they form a single enciphered run. The flag falls only after the write and the flush, so an
// error on the way leaves them due.
bool TDataFile::WriteFieldDefinitions() {
    if (!FFieldsAreDirty) return false;
    const size_t count = FFieldDefinitions.size();
    std::vector<TFieldDefinition> images;
    images.reserve(count);
    for (const TFieldDefinition& f : FFieldDefinitions) images.push_back(StoredFieldImage(f));
    if (count > 0) {
        WriteUnitAt(*this, TableHeaderSize, images.data(), int32_t(count * FieldDescriptorSize), UnitCipher());
        if (DataTable()->ForceBufferFlush()) Flush();
    }
    FFieldsAreDirty = false;
    return true;
}

// Empties the list only; FHeader.FieldCount, and with it HeaderSize, stays as it is.
void TDataFile::FreeFieldDefinitions() {
    FFieldDefinitions.clear();
    NoteDefinitionsChanged();
}

// Position 0 and those beyond the last field give nullptr. The pointer leads into the list itself,
// so it must not be kept once the definitions are replaced or freed; DefinitionsStamp shows when
// that may have happened.
TFieldDefinition* TDataFile::GetFieldDefinitionByPos(int32_t fieldIndex) {
    if (fieldIndex == -1) return &FRecordIDField;
    if (fieldIndex == -2) return &FRecordHashField;
    if (fieldIndex < 1 || size_t(fieldIndex) > FFieldDefinitions.size()) return nullptr;
    return &FFieldDefinitions[size_t(fieldIndex) - 1];
}

// Searches the list because a field's number need not equal its position. A match at index 2 also
// gets FieldPos 3, so the caller can go on by position.
TFieldDefinition* TDataFile::GetFieldDefinitionByNumber(int32_t fieldNum) {
    if (fieldNum == -1 || fieldNum == RecordIDFieldNum) return &FRecordIDField;
    if (fieldNum == -2 || fieldNum == RecordHashFieldNum) return &FRecordHashField;
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        if (FFieldDefinitions[i].FieldNum == fieldNum) {
            FFieldDefinitions[i].FieldPos = uint16_t(i + 1);
            return &FFieldDefinitions[i];
        }
    }
    return nullptr;
}

// The pseudo-field names are compared first, so they win over a table field of the same name.
TFieldDefinition* TDataFile::GetFieldDefinitionByName(const std::string& nameOfField) {
    if (os::CompareNames(nameOfField, "RecordID") == 0) return &FRecordIDField;
    if (os::CompareNames(nameOfField, "RecordHash") == 0) return &FRecordHashField;
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        if (os::CompareNames(FFieldDefinitions[i].FieldName.Get(), nameOfField) == 0) {
            FFieldDefinitions[i].FieldPos = uint16_t(i + 1);
            return &FFieldDefinitions[i];
        }
    }
    return nullptr;
}

// Returns a position, not the FieldNum of the definition. The result suits
// GetFieldDefinitionByPos: -1 and -2 lead to the pseudo-fields, and 0 for an unknown name gives
// nullptr there.
int32_t TDataFile::GetFieldNumber(const std::string& nameOfField) {
    if (os::CompareNames(nameOfField, "RecordID") == 0) return -1;
    if (os::CompareNames(nameOfField, "RecordHash") == 0) return -2;
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
        if (os::CompareNames(FFieldDefinitions[i].FieldName.Get(), nameOfField) == 0) return int32_t(i + 1);
    return 0;
}

// Copies only part of the definition. DataType, Length, DataSize and Offset keep their values, so
// the records already stored still fit the layout. Pseudo-fields and unknown positions are
// ignored.
void TDataFile::UpdateFieldDefinitionByPos(int32_t fieldIndex, const TFieldDefinition& buffer) {
    TFieldDefinition* f = GetFieldDefinitionByPos(fieldIndex);
    if (f == nullptr || fieldIndex < 1) return;
    f->FieldNum = buffer.FieldNum;
    f->FieldName = buffer.FieldName;
    f->SubType = buffer.SubType;
    f->Description = buffer.Description;
    f->Required = buffer.Required;
    f->Minimum = buffer.Minimum;
    f->Maximum = buffer.Maximum;
    f->Default = buffer.Default;
    FFieldsAreDirty = true;
}

void TDataFile::IncRecordCount() {
    ++FHeader.RecordCount;
    MarkDirty();
}

void TDataFile::DecRecordCount() {
    --FHeader.RecordCount;
    MarkDirty();
}

// An unchanged value leaves the header clean, which spares a header write and a new update stamp.
// The other value setters below do the same.
void TDataFile::SetRecordCount(int32_t value) {
    if (FHeader.RecordCount == value) return;
    FHeader.RecordCount = value;
    MarkDirty();
}

void TDataFile::SetLastRecordID(int32_t value) {
    if (FHeader.LastRecordID == value) return;
    FHeader.LastRecordID = value;
    MarkDirty();
}

// The header keeps the last ID given out, so it is advanced first and then returned. The new value
// reaches the file only with the next header write.
int32_t TDataFile::GetNextRecordID() {
    FHeader.LastRecordID = IncrementID(FHeader.LastRecordID);
    MarkDirty();
    return FHeader.LastRecordID;
}

void TDataFile::SetLastAutoIncID(int32_t value) {
    if (FHeader.LastAutoIncID == value) return;
    FHeader.LastAutoIncID = value;
    MarkDirty();
}

void TDataFile::SetLastBlobSignature(int32_t value) {
    if (FHeader.LastBlobSignature == value) return;
    FHeader.LastBlobSignature = value;
    MarkDirty();
}

int32_t TDataFile::GetNextBlobSignature() {
    FHeader.LastBlobSignature = IncrementID(FHeader.LastBlobSignature);
    MarkDirty();
    return FHeader.LastBlobSignature;
}

// A NextFreeRecord of 0 means that no deleted record waits for reuse, and the next record goes
// behind the last: with 10 records in the file that is 11. This only looks the number up; taking
// it is done through SetNextFreeRecordNumber or IncIOBlocksUsed.
int32_t TDataFile::GetNextFreeRecordNumber() const {
    return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

void TDataFile::SetNextFreeRecordNumber(int32_t value) {
    if (FHeader.NextFreeRecord == value) return;
    FHeader.NextFreeRecord = value;
    MarkDirty();
}

TBuffer* TDataFile::CreateBuffer() { return new TRecord(this); }

void TDataFile::RaiseBuffersCorrupt() { RaiseCode(QUARRY_FILECORRUPT); }

// With an engine limit of 100 the check raises once 100 records are in use, deleted ones included.
// A limit of 0 or less sets no bound here, and the base class still applies its own check.
void TDataFile::CheckFileFull() {
    if (IOBlocksUsed() >= DataEngine().MaximumNumRecords() && DataEngine().MaximumNumRecords() > 0)
        RaiseCode(QUARRY_TABLEFULL);
    TBufferedFile::CheckFileFull();
}

// The number of blocks is not stored by itself: IOBlocksUsed derives it from NextEndingRecord, so
// that is what moves on.
void TDataFile::IncIOBlocksUsed() {
    ++FHeader.NextEndingRecord;
    MarkDirty();
}

// A minimum budget of 67108864 bytes, if above the engine's size limit, allows up to 1048576
// buffers, one for each 64 bytes.
int32_t TDataFile::CalcMaxBuffers() {
    // A bulk budget is one of bytes: the engine's count limit is for caches
    // of the default size (one buffer of 64 bytes or more each).
    if (MinimumBudgetBytes() > DataEngine().MaxDataBufferSize())
        return BufferBudget(MinimumBudgetBytes(), MinimumBudgetBytes() / 64, BufferSize());
    return BufferBudget(DataEngine().MaxDataBufferSize(), DataEngine().MaxDataBufferCount(), BufferSize());
}

// A quarter of the cache: 64 buffers give 16, while 3 would give 0 and are raised to 1.
int32_t TDataFile::CalcReadAheadBuffers() { return std::max(1, BufferCapacity() / 4); }

int32_t TDataFile::GetCursorReadAhead(ICacheCursor* dataCursor, int32_t direction) {
    if (!dataCursor) return 1;
    // The inner bound keeps the cursor from being asked about fewer than one record; the outer one
    // makes sure that at least one is read even if the cursor answers 0.
    return std::max(1, dataCursor->GetReadAheadRecordCount(std::max(1, ReadAheadBuffers()), direction));
}

}  // namespace quarry

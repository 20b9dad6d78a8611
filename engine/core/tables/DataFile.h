#pragma once
// TDataFile: the data file of one open table: its 512-byte header (never
// enciphered), the 768-byte field descriptors behind it (one enciphered run when
// the table is encrypted) and the fixed-length records behind those, cached as
// TRecord buffers. Owned by the table's shared table object; used on that
// table's thread. Errors are raised through the engine with the table's name.
//
// Open refuses, besides a wrong version (12035 for an older valid one, 12036
// else) or signature (12036), every header whose sizes cannot be used safely
// (8961): more than 1024 fields, a record length that is no multiple of 8 or
// does not hold the record header, a field that runs past the record, a BLOB
// block or index page that cannot hold its own header.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/files/Buffer.h"
#include "engine/core/files/BufferedFile.h"
#include "engine/core/tables/DefinitionStamp.h"
#include "engine/core/tables/HeaderChecks.h"
#include "engine/core/tables/TableCipher.h"
#include "engine/core/tables/TableHeaders.h"

namespace quarry {

class TDataFile;

// One physical record in the cache.
class TRecord : public TBuffer {
public:
    explicit TRecord(TDataFile* owner);

    void Read(const void* readBuffer) override;
    void Write(void* writeBuffer) override;

    uint8_t Status() const { return Buffer()[0]; }
    void SetStatus(uint8_t value);
    int32_t NextFreeNumber() const { return Status() == rsDeleted ? Int(1) : 0; }
    void SetNextFreeNumber(int32_t value);
    int32_t OriginalNumber() const { return Int(1); }
    void SetOriginalNumber(int32_t value) { SetInt(1, value); }  // not marked dirty
    int32_t ID() const { return Int(5); }
    void SetID(int32_t value);
    TMD5Digest Hash() const;
    void SetHash(const TMD5Digest& value);

private:
    int32_t Int(size_t at) const;
    void SetInt(size_t at, int32_t value);
    TDataFile* FDataFile;
};

class TDataFile : public TBufferedFile {
public:
    TDataFile(ICacheTable* table, ITableCipher* cipher);
    ~TDataFile() override;

    void CreateFile() override;
    void OpenFile() override;
    void CloseFile() override;

    void ReadHeader() override;
    bool WriteHeader(bool forceHeader) override;
    void UpdateHeaderStamp() override;
    void ClearHeader() override;
    bool CheckForChanges() override;
    // True when the update stamp in the file's header is the one this object
    // last read or wrote. Reads only the stamp and changes nothing here; a
    // failed read answers false.
    bool StampOnDiskUnchanged();
    void CheckHeader() override;
    // Before a repair (not a verification) changes the record layout (record
    // length, a field's offset, size or type) or cuts the file, it keeps copies
    // of the table's original files beside them, under names no other operation
    // writes: <table>.repair<n> with the backup extensions (DataBackupExtension
    // and so on; n empty, then 2, 3 ... so that no earlier copy is replaced),
    // logs their names and, when it cuts the file, how many of the file's whole
    // records (of the record length it was found with) lose bytes. Only the
    // user removes the copies. A failed copy raises before anything changed.
    bool RepairHeader(ICacheCursor* dataCursor, bool verifyOnly) override;
    // Where RepairHeader writes its findings (the table repair sets the cursor's log).
    void SetRepairLog(THeaderLog log) { FRepairLog = std::move(log); }
    // The table's index and BLOB files as the table holds them open (nullptr
    // for none): the copies of a repair are read through them. A companion not
    // given is copied through a handle of its own, which fails while the table
    // holds that file exclusively. REQUIRES: they live while RepairHeader runs.
    // An open for a repair or verification (set before OpenFile): a record
    // length that is not a multiple of 8 is left for the header repair, which
    // takes the length the fields give, instead of refusing the open.
    void SetRepairOpen(bool value) { FRepairOpen = value; }
    void SetCompanionFiles(TEngineFile* indexFile, TEngineFile* blobFile) {
        FIndexCompanion = indexFile;
        FBlobCompanion = blobFile;
    }

    const TDataHeader& Header() const { return FHeader; }
    // A table of a remote session opens no file: the server's header and
    // definitions are taken as they come, and its changing values after each reply.
    // The counts and sizes a header gives lie within what an open handles: the
    // field counts, the record length, the BLOB block and the index page size
    // (a repair's open also takes a record length that is no multiple of 8).
    static bool HeaderSizesUsable(const TDataHeader& header, bool repairOpen = false);
    void TakeRemoteState(const TDataHeader& header, std::vector<TFieldDefinition> fields) {
        FHeader = header;
        FFieldDefinitions = std::move(fields);
        NoteDefinitionsChanged();
    }
    void TakeRemoteValues(int32_t recordsUsed, int32_t lastAutoIncID, double lastUpdated, int32_t recordCount) {
        FHeader.NextEndingRecord = recordsUsed + 1;
        FHeader.LastAutoIncID = lastAutoIncID;
        FHeader.LastUpdated = lastUpdated;
        FHeader.RecordCount = recordCount;
    }
    void GetHeader(TDataHeader& header) const { header = FHeader; }
    void UpdateHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                      bool newEncrypted, const TMD5Digest& newDigest, const std::string& newDescription,
                      int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID);

    // Field definitions (positions 1..FieldCount; -1 and -2 the pseudo-fields).
    void SetFieldDefinitions(uint16_t numberOfFields, const TFieldDefinition* fieldDefinitions);
    void ReadFieldDefinitions();
    bool WriteFieldDefinitions();
    void FreeFieldDefinitions();
    TFieldDefinition* GetFieldDefinitionByPos(int32_t fieldIndex);
    TFieldDefinition* GetFieldDefinitionByNumber(int32_t fieldNum);
    TFieldDefinition* GetFieldDefinitionByName(const std::string& nameOfField);
    int32_t GetFieldNumber(const std::string& nameOfField);
    void UpdateFieldDefinitionByPos(int32_t fieldIndex, const TFieldDefinition& buffer);
    const std::vector<TFieldDefinition>& FieldDefinitions() const { return FFieldDefinitions; }
    // Changes whenever the field definitions in memory may have changed (read,
    // set, repaired, freed).
    uint64_t DefinitionsStamp() const { return FDefinitionsStamp; }
    bool FieldsAreDirty() const { return FFieldsAreDirty; }

    // Counters; every change marks the header dirty.
    void IncRecordCount();
    void DecRecordCount();
    int32_t RecordCount() const { return FHeader.RecordCount; }
    void SetRecordCount(int32_t value);
    int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
    void SetLastRecordID(int32_t value);
    int32_t GetNextRecordID();
    int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
    void SetLastAutoIncID(int32_t value);
    int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
    void SetLastBlobSignature(int32_t value);
    int32_t GetNextBlobSignature();
    int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(int32_t value);

    std::string Description() const { return FHeader.Description.Get(); }
    bool Encrypted() const { return FHeader.Encrypted != 0; }
    uint16_t FieldCount() const { return FHeader.FieldCount; }
    uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount; }
    int32_t BlobBlockSize() const { return FHeader.BlobBlockSize; }
    // The BLOB block size the header holds on disk.
    int32_t StoredBlobBlockSize() const {
        return FBlobBlockSizeDamaged ? FBlobBlockSizeFound : FHeader.BlobBlockSize;
    }
    int32_t IndexPageSize() const { return FHeader.IndexPageSize; }
    int32_t LocaleID() const { return FHeader.LocaleID; }
    uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion; }
    uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion; }
    uint8_t VersionNum() const { return FHeader.VersionNum; }
    ITableCipher* Cipher() const { return FCipher; }
    // The cipher of the table's units, nullptr when the table is not encrypted.
    ITableCipher* UnitCipher() const { return Encrypted() ? FCipher : nullptr; }
    ITableCipher* BlockCipher() const override { return UnitCipher(); }

    // The cache's part.
    TBuffer* CreateBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    void CheckFileFull() override;
    void IncIOBlocksUsed() override;
    int32_t CalcMaxBuffers() override;
    int32_t CalcReadAheadBuffers() override;
    // The run of records the cursor visits next, at most the file's read-ahead
    // allowance; one record without a cursor.
    int32_t GetCursorReadAhead(ICacheCursor* dataCursor, int32_t direction) override;
    int32_t IOBlockSize() const override { return FReadRecordLength > 0 ? FReadRecordLength : FHeader.RecordLength; }
    int32_t BufferSize() const override { return IOBlockSize(); }
    int64_t HeaderSize() const override { return TableHeaderSize + int64_t(FieldDescriptorSize) * FHeader.FieldCount; }
    // The field definitions follow the fixed header and are written only when changed.
    int64_t HeaderBytesToWrite() const override { return FFieldsAreDirty ? HeaderSize() : TableHeaderSize; }
    int32_t IOBlocksUsed() const override { return FHeader.NextEndingRecord - 1; }
    uint32_t LastUpdateStamp() const override { return uint32_t(FHeader.UpdateStamp); }
    int32_t MRUBuffers() const override { return 4; }
    int32_t BufferExpand() const override { return 64; }

private:
    [[noreturn]] void RaiseCode(uint16_t code) const { RaiseTableError(code); }
    void MarkDirty() { FHeader.IsDirty = 1; }
    void CheckOpenedHeader();
    // For a repair or verification open: the number of field descriptors the
    // file holds in sequence (descriptor i numbers field i and lies at the
    // offset the fields before it give) whose layout has the header's record
    // length and divides the rest of the file into whole records; the
    // header's count when that count already divides the file, or when no
    // count of the descriptors does.
    uint16_t FieldCountTheFileShows();
    // Copies the data, index and BLOB files (those that exist) beside them;
    // the names of the copies.
    std::vector<std::string> KeepOriginalFiles();

    ITableCipher* FCipher;
    TDataHeader FHeader{};
    bool FFieldsAreDirty = false;
    std::vector<TFieldDefinition> FFieldDefinitions;
    uint64_t FDefinitionsStamp = NextDefinitionStamp();
    void NoteDefinitionsChanged() { FDefinitionsStamp = NextDefinitionStamp(); }
    TFieldDefinition FRecordIDField;
    TFieldDefinition FRecordHashField;
    THeaderLog FRepairLog;
    TEngineFile* FIndexCompanion = nullptr;
    TEngineFile* FBlobCompanion = nullptr;
    bool FRepairOpen = false;
    // Set by a verification that found a wrong record length: the records are
    // read by the length the fields give while the header keeps the stored one.
    int32_t FReadRecordLength = 0;
    // The header's field count as stored, when a repair or verification open
    // took the count the descriptors show instead (-1: none); the header
    // repair reports it and a repair writes the shown one. Every read of the
    // header while the file still holds the stored count takes the shown one.
    int32_t FFieldCountFound = -1;
    uint16_t FFieldCountShown = 0;
    // The BLOB block size as stored, when a repair or verification open found
    // one no BLOB file can have and went on with the default size (the repair
    // puts the size the BLOB blocks show in its place).
    bool FBlobBlockSizeDamaged = false;
    int32_t FBlobBlockSizeFound = 0;
};

}  // namespace quarry

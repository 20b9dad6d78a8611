#pragma once
// TBlobFile: the BLOB file of a table with BLOB fields: its header (one
// enciphered run when the table is encrypted) and the fixed-size blocks of the
// BLOB chains, cached as TBlock buffers (an 18-byte block header and
// BlobBlockSize - 18 data bytes). The block size is the data file's
// BlobBlockSize. Owned by the table's shared table object; used on that table's
// thread; errors raised through the engine with the table's name.
#include <cstdint>

#include "engine/core/files/Buffer.h"
#include "engine/core/files/BufferedFile.h"
#include "engine/core/tables/HeaderChecks.h"
#include "engine/core/tables/TableHeaders.h"

namespace quarry {

class TBlobFile;
class TDataFile;

class TBlock : public TBuffer {
public:
    explicit TBlock(TBlobFile* owner);

    void Initialize(int32_t definitionPos) override;
    void Copy(const TBuffer& toCopy) override;
    void Read(const void* readBuffer) override;
    void Write(void* writeBuffer) override;

    const TBlockHeader& Header() const { return FHeader; }
    uint16_t Length() const { return FHeader.Length; }
    void SetLength(uint16_t value);
    int32_t TotalLength() const { return FHeader.TotalLength; }
    void SetTotalLength(int32_t value);
    int32_t Signature() const { return FHeader.Signature; }
    void SetSignature(int32_t value);
    int32_t PrevNumber() const { return FHeader.PrevNumber; }
    void SetPrevNumber(int32_t value);
    int32_t NextNumber() const { return FHeader.NextNumber; }
    void SetNextNumber(int32_t value);

    // 10029 when the length asked exceeds the block's data room; copies
    // min(lengthToGet, Length) bytes from offset, bounded by the room.
    uint16_t GetBlockData(uint16_t offset, uint16_t lengthToGet, void* blobBuffer) const;
    // 10029 when the data do not fit the block's room from offset.
    uint16_t PutBlockData(uint16_t offset, uint16_t lengthToSet, const void* blobBuffer);
    // 10029 when offset is not inside the room; zeroes the data from offset.
    void TruncateBlockData(uint16_t offset);

private:
    TBlobFile* FBlobFile;
    TBlockHeader FHeader{};
};

class TBlobFile : public TBufferedFile {
public:
    TBlobFile(ICacheTable* table, TDataFile* dataFile);
    ~TBlobFile() override;

    void CreateFile() override;
    void OpenFile() override;

    void ReadHeader() override;
    bool WriteHeader(bool forceHeader) override;
    void UpdateHeaderStamp() override;
    void ClearHeader() override;
    bool CheckForChanges() override;
    void CheckHeader() override;
    bool RepairHeader(ICacheCursor* dataCursor, bool verifyOnly) override;
    void SetRepairLog(THeaderLog log) { FRepairLog = std::move(log); }
    // An open for a repair or verification (set before OpenFile): a header cut
    // short or of another signature or version does not refuse the open; the
    // file reads as one with a new header, HeaderDamaged tells, and
    // RepairHeader reports it and (repairing) writes a sound header. The BLOB
    // chains are then checked block by block against their records.
    void SetRepairOpen(bool value) { FRepairOpen = value; }
    bool HeaderDamaged() const { return FHeaderDamaged; }

    const TBlobHeader& Header() const { return FHeader; }
    void TakeRemoteHeader(const TBlobHeader& header) { FHeader = header; }  // a table of a remote session
    void GetHeader(TBlobHeader& header) const { header = FHeader; }
    int32_t GetNextFreeBlockNumber() const;
    void SetNextFreeBlockNumber(int32_t value);
    TDataFile& DataFile() const { return *FDataFile; }
    [[noreturn]] void RaiseBlobLength() const;

    TBuffer* CreateBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    void IncIOBlocksUsed() override;
    int32_t CalcMaxBuffers() override;
    int32_t CalcReadAheadBuffers() override { return 1; }
    int32_t IOBlockSize() const override;
    ITableCipher* BlockCipher() const override;  // the data file's unit cipher
    int32_t BufferSize() const override { return IOBlockSize() - int32_t(BlockHeaderSize); }
    int64_t HeaderSize() const override { return TableHeaderSize; }
    int32_t IOBlocksUsed() const override { return FHeader.NextEndingBlock - 1; }
    uint32_t LastUpdateStamp() const override { return uint32_t(FHeader.UpdateStamp); }
    int32_t MRUBuffers() const override { return 4; }
    int32_t BufferExpand() const override { return 32; }

private:
    void MarkDirty() { FHeader.IsDirty = 1; }

    TDataFile* FDataFile;
    TBlobHeader FHeader{};
    THeaderLog FRepairLog;
    bool FRepairOpen = false;
    bool FHeaderDamaged = false;
    bool FHeaderCut = false;
};

}  // namespace quarry

/*
 * Moves BLOB blocks between their cached form and their bytes on disk, and keeps the header that
 * tells how far the file is used and where its free blocks begin. TBlock splits a raw block into
 * FHeader and buffer on Read and joins them again on Write. TBlobFile changes its header in memory
 * and marks it dirty; WriteHeader stores it later under a new update stamp, which CheckForChanges
 * compares. Block size and cipher come from the data file, so that must be ready before OpenFile.
 * In a repair open, ReadHeader replaces what it cannot accept and sets flags that RepairHeader
 * reports and, when repairing, clears.
 */
#include "engine/core/tables/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/TableFileIO.h"

namespace quarry {

TBlock::TBlock(TBlobFile* owner) : TBuffer(owner), FBlobFile(owner) {}

// A buffer set up for another position starts with a zeroed header, so no length or chain link of
// an earlier block stays behind.
void TBlock::Initialize(int32_t definitionPos) {
    TBuffer::Initialize(definitionPos);
    FHeader = TBlockHeader{};
}

void TBlock::Copy(const TBuffer& toCopy) {
    TBuffer::Copy(toCopy);
    if (const auto* other = dynamic_cast<const TBlock*>(&toCopy)) FHeader = other->FHeader;
}

void TBlock::Read(const void* readBuffer) {
    // A buffer that is in use, changed or flagged keeps its contents: the bytes from disk are
    // dropped, and the flag is used up by this one call.
    if (UseCount() > 0 || IsDirty() || ReadFlag()) {
        SetReadFlag(false);
        return;
    }
    const size_t blockSize = size_t(FBlobFile->IOBlockSize());
    const auto* block = static_cast<const uint8_t*>(readBuffer);
    std::vector<uint8_t> deciphered;
    // Header and data are enciphered as one run, so the whole block is deciphered before it is
    // split, in a copy because the caller's bytes are const.
    if (ITableCipher* cipher = FBlobFile->DataFile().UnitCipher()) {
        deciphered.assign(block, block + blockSize);
        cipher->DecryptBuffer(deciphered.data(), blockSize);
        block = deciphered.data();
    }
    std::memcpy(&FHeader, block, sizeof FHeader);
    SetSize(FBlobFile->BufferSize());
    std::memcpy(Buffer(), block + BlockHeaderSize, blockSize - BlockHeaderSize);
    SetIsDirty(false);
}

void TBlock::Write(void* writeBuffer) {
    const size_t blockSize = size_t(FBlobFile->IOBlockSize());
    auto* out = static_cast<uint8_t*>(writeBuffer);
    std::memcpy(out, &FHeader, sizeof FHeader);
    std::memset(out + BlockHeaderSize, 0, blockSize - BlockHeaderSize);
    std::memcpy(out + BlockHeaderSize, Buffer(), std::min<size_t>(size_t(Size()), blockSize - BlockHeaderSize));
    // Enciphering comes last because it covers the block header too; while CipherDeferred() holds,
    // the bytes leave here plain.
    if (ITableCipher* cipher = FBlobFile->DataFile().UnitCipher(); cipher && !FBlobFile->CipherDeferred())
        cipher->EncryptBuffer(out, blockSize);
    SetWriteFlag(false);
    SetIsDirty(false);
}

void TBlock::SetLength(uint16_t value) {
    // The buffer can only grow here, and does so before the early return, so that it covers Length
    // even when the value is unchanged.
    SetSize(std::max<int32_t>(value, Size()));
    if (FHeader.Length == value) return;
    FHeader.Length = value;
    SetIsDirty(true);
}

void TBlock::SetTotalLength(int32_t value) {
    if (FHeader.TotalLength == value) return;
    FHeader.TotalLength = value;
    SetIsDirty(true);
}

void TBlock::SetSignature(int32_t value) {
    if (FHeader.Signature == value) return;
    FHeader.Signature = value;
    SetIsDirty(true);
}

void TBlock::SetPrevNumber(int32_t value) {
    if (FHeader.PrevNumber == value) return;
    FHeader.PrevNumber = value;
    SetIsDirty(true);
}

void TBlock::SetNextNumber(int32_t value) {
    if (FHeader.NextNumber == value) return;
    FHeader.NextNumber = value;
    SetIsDirty(true);
}

// With room, Size() and Length all 494, asking for 100 bytes at offset 490 gives 4; an offset at
// or past the end gives 0 and leaves blobBuffer untouched. Callers must go by the returned count.
uint16_t TBlock::GetBlockData(uint16_t offset, uint16_t lengthToGet, void* blobBuffer) const {
    const int32_t room = FBlobFile->BufferSize();
    if (lengthToGet > room) FBlobFile->RaiseBlobLength();
    int32_t n = std::min<int32_t>(lengthToGet, FHeader.Length);
    // A damaged Length never lets the copy leave the block's data.
    n = std::min(n, std::max(0, std::min(room, Size()) - int32_t(offset)));
    if (n > 0) std::memcpy(blobBuffer, Buffer() + offset, size_t(n));
    return uint16_t(n);
}

uint16_t TBlock::PutBlockData(uint16_t offset, uint16_t lengthToSet, const void* blobBuffer) {
    const int32_t room = FBlobFile->BufferSize();
    // The sum is computed as int, so two large uint16_t values cannot wrap round and pass the
    // check.
    if (lengthToSet > room || offset + lengthToSet > room) FBlobFile->RaiseBlobLength();
    SetSize(room);
    // A write sets the end of the block's data: 10 bytes put at offset 0 of a block with Length
    // 100 leave Length 10. Pieces of one block therefore go in by rising offset.
    FHeader.Length = uint16_t(offset + lengthToSet);
    std::memcpy(Buffer() + offset, blobBuffer, lengthToSet);
    SetIsDirty(true);
    return lengthToSet;
}

void TBlock::TruncateBlockData(uint16_t offset) {
    const int32_t room = FBlobFile->BufferSize();
    if (offset >= room) FBlobFile->RaiseBlobLength();
    SetSize(room);
    FHeader.Length = offset;
    std::memset(Buffer() + offset, 0, size_t(room - offset));
    SetIsDirty(true);
}

TBlobFile::TBlobFile(ICacheTable* table, TDataFile* dataFile) : TBufferedFile(table), FDataFile(dataFile) {}

TBlobFile::~TBlobFile() = default;

int32_t TBlobFile::IOBlockSize() const { return FDataFile->BlobBlockSize(); }

void TBlobFile::RaiseBlobLength() const { RaiseTableError(QUARRY_INVALIDBLOBLEN); }

void TBlobFile::CreateFile() {
    TBufferedFile::CreateFile();
    FHeader = NewBlobHeader(DataEngine().SignatureDigest());
}

void TBlobFile::OpenFile() {
    TBufferedFile::OpenFile();
    FHeader = TBlobHeader{};
    // The base class has opened the file by now, so a refused header must close it again before
    // the error goes on.
    try {
        ReadHeader();
        if (uint16_t code = TableHeaderError(DataEngine(), FHeader.VersionNum, FHeader.FileSignature))
            RaiseTableError(code);
        // A repair open lets a bad NextEndingBlock through for RepairHeader to see, but not a
        // block size without data room, since BufferSize() would be zero or less.
        if ((FHeader.NextEndingBlock < 1 && !FRepairOpen) || IOBlockSize() <= int32_t(BlockHeaderSize))
            RaiseTableError(QUARRY_HEADERCORRUPT);
        InitializeBuffers();
    } catch (...) {
        TBufferedFile::CloseFile();
        throw;
    }
}

void TBlobFile::ReadHeader() {
    FHeaderDamaged = FHeaderCut = false;
    if (FRepairOpen && GetSize() < int64_t(sizeof FHeader)) {
        FHeader = NewBlobHeader(DataEngine().SignatureDigest());
        FHeader.IsDirty = 0;  // written only by a repair
        FHeaderDamaged = FHeaderCut = true;
        return;
    }
    ReadUnitAt(*this, 0, &FHeader, sizeof FHeader, FDataFile->UnitCipher());
    // WriteHeader clears the flag only after writing, so the stored copy may hold 1; a header just
    // read has no pending change.
    FHeader.IsDirty = 0;
    // Only version and signature are replaced; the other fields stay as read.
    if (FRepairOpen && TableHeaderError(DataEngine(), FHeader.VersionNum, FHeader.FileSignature) != 0) {
        FHeader.VersionNum = CurrentTableVersion;
        FHeader.FileSignature = NewBlobHeader(DataEngine().SignatureDigest()).FileSignature;
        FHeaderDamaged = true;
    }
}

bool TBlobFile::WriteHeader(bool forceHeader) {
    if (!forceHeader && !FHeader.IsDirty) return false;
    // The stamp advances before the write so that the stored header carries it. IsDirty is cleared
    // afterwards, so a write that raises leaves the header still to be written.
    FHeader.UpdateStamp = NextUpdateStamp(FHeader.UpdateStamp);
    WriteUnitAt(*this, 0, &FHeader, sizeof FHeader, FDataFile->UnitCipher());
    DataTable()->SetWrittenTo();
    FHeader.IsDirty = 0;
    return true;
}

void TBlobFile::UpdateHeaderStamp() {
    FHeader.UpdateStamp = NextUpdateStamp(FHeader.UpdateStamp);
    MarkDirty();
    DataTable()->SetWrittenTo();
}

void TBlobFile::ClearHeader() {
    TBufferedFile::ClearHeader();
    FHeader.VersionNum = CurrentTableVersion;
    FHeader.UpdateStamp = 0;
    // NextEndingBlock is one past the last used block, so 1 means an empty file; NextFreeBlock 0
    // means there is no free block to reuse.
    FHeader.NextEndingBlock = 1;
    FHeader.NextFreeBlock = 0;
    MarkDirty();
}

// Reading replaces the header in memory, unwritten changes included, so those must be written
// before this call.
bool TBlobFile::CheckForChanges() {
    const int32_t stamp = FHeader.UpdateStamp;
    ReadHeader();
    return FHeader.UpdateStamp != stamp;
}

void TBlobFile::CheckHeader() {
    CheckBlobHeader(FHeader, IOBlockSize(), [this](uint16_t code) { RaiseTableError(code); });
}

bool TBlobFile::RepairHeader(ICacheCursor*, bool verifyOnly) {
    // Taken first because a repair clears the flags below; a verification leaves them set, so the
    // damage is reported again next time.
    const bool damaged = FHeaderDamaged;
    if (damaged && FRepairLog)
        FRepairLog(std::string("Invalid BLOB file header (") + (FHeaderCut ? "cut short" : "signature or version") +
                   (verifyOnly ? ")" : "), error fixed"));
    if (damaged && !verifyOnly) {
        MarkDirty();
        FHeaderDamaged = FHeaderCut = false;
    }
    TRepairResult result = RepairBlobHeader(FHeader, IOBlockSize(), GetSize(), verifyOnly,
                                            [this](const std::string& line) {
                                                if (FRepairLog) FRepairLog(line);
                                            });
    if (result.TruncateTo >= 0) {
        TruncateAt(*this, result.TruncateTo);
        if (DataTable()->ForceBufferFlush()) Flush();
    }
    // Damage noted by ReadHeader gives false even when it has just been repaired.
    return result.Clean && !damaged;
}

int32_t TBlobFile::GetNextFreeBlockNumber() const {
    // With NextFreeBlock 0 and NextEndingBlock 8 the answer is 8, the block just past the 7 in
    // use; IncIOBlocksUsed then counts it in.
    return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TBlobFile::SetNextFreeBlockNumber(int32_t value) {
    if (FHeader.NextFreeBlock == value) return;
    FHeader.NextFreeBlock = value;
    MarkDirty();
}

TBuffer* TBlobFile::CreateBuffer() { return new TBlock(this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseTableError(QUARRY_MEMOCORRUPT); }

void TBlobFile::IncIOBlocksUsed() {
    ++FHeader.NextEndingBlock;
    MarkDirty();
}

int32_t TBlobFile::CalcMaxBuffers() {
    // A bulk budget is one of bytes: the engine's count limit is for caches
    // of the default size (one buffer of 64 bytes or more each).
    if (MinimumBudgetBytes() > DataEngine().MaxBlobBufferSize())
        return BufferBudget(MinimumBudgetBytes(), MinimumBudgetBytes() / 64, BufferSize());
    return BufferBudget(DataEngine().MaxBlobBufferSize(), DataEngine().MaxBlobBufferCount(), BufferSize());
}

ITableCipher* TBlobFile::BlockCipher() const { return FDataFile->UnitCipher(); }

}  // namespace quarry

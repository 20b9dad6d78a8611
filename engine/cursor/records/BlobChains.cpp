// BLOB block chains: a BLOB's stored bytes cut into the data room of
// fixed-size blocks of the BLOB file, the first block carrying the BLOB's
// signature and stored length. A rewritten BLOB reuses its own chain and grows
// it only when it outgrows it; a shorter one leaves the rest linked behind.
//
// Every walk along a chain is bounded: a next number outside the file, a
// block met twice in one walk or a block held by another request is a damaged
// chain (8963), so a chain that points back into itself can neither hang a
// read nor make a write overwrite the BLOB's own earlier blocks.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/CacheCursor.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/cursor/records/BlobText.h"

namespace quarry {

namespace {

// Holds a block of the cache and gives it back on every way out.
class TBlockHold {
public:
    explicit TBlockHold(TDataTable& table) : FTable(table) {}
    ~TBlockHold() { Release(); }
    TBlockHold(const TBlockHold&) = delete;
    TBlockHold& operator=(const TBlockHold&) = delete;
    TBlock*& Slot() { return FBlock; }
    TBlock* operator->() const { return FBlock; }
    TBlock* Get() const { return FBlock; }
    void Release() {
        if (FBlock) FTable.PutBlock(FBlock);
        FBlock = nullptr;
    }
    void Reset(TBlock* block) {
        Release();
        FBlock = block;
    }

private:
    TDataTable& FTable;
    TBlock* FBlock = nullptr;
};

// The blocks met in one walk along a chain (as many as the walk meets, not as
// many as the file holds, so that short BLOBs of a large file stay cheap).
class TChainVisits {
public:
    explicit TChainVisits(int32_t expectedBlocks) { FSeen.reserve(size_t(std::clamp(expectedBlocks, 1, 1 << 16))); }
    // False when the block was met before.
    bool Visit(int32_t blockNum) { return FSeen.insert(blockNum).second; }

private:
    std::unordered_set<int32_t> FSeen;
};

}  // namespace

int32_t TDataCursor::GetBlobBlockCount(int32_t totalLength, int32_t offset) const {
    if (totalLength <= 0 || offset >= totalLength) return 1;
    const int64_t room = std::max(1, BlobBlockBufferSize());
    return int32_t((int64_t(totalLength) - std::max(offset, 0) + room - 1) / room);
}

void TDataCursor::CheckBlockNumber(int32_t blockNum) const {
    if (blockNum <= 0 || blockNum > FDataTable->PhysicalBlocksUsed()) RaiseError(QUARRY_MEMOCORRUPT);
}

// The head of the free block chain, or a new block at the end of the file;
// header and data zeroed.
void TDataCursor::AllocateBlock(TBlock*& block) {
    block = nullptr;
    const int32_t ending = FDataTable->PhysicalBlocksUsed() + 1;
    const int32_t number = FDataTable->GetNextFreeBlockNumber();
    if (number != ending) CheckBlockNumber(number);
    if (!FDataTable->GetBlock(nullptr, number, false, READ_DIRECTION_NONE, block)) RaiseError(QUARRY_MEMOCORRUPT);
    int32_t next = 0;
    if (number != ending) {
        next = block->NextNumber();
        if (next == number || next < 0 || next > FDataTable->PhysicalBlocksUsed()) {
            FDataTable->PutBlock(block);
            block = nullptr;
            RaiseError(QUARRY_MEMOCORRUPT);
        }
    }
    FDataTable->SetNextFreeBlockNumber(next);
    block->Initialize(0);
    block->SetNumber(number);
    block->SetSize(BlobBlockBufferSize());
    block->SetIsDirty(true);
}

void TDataCursor::ReadBlobBlocks(TBlobBuffer& blobBuffer, bool& changed) {
    changed = false;
    TBlobTextState& state = BlobText();
    if (blobBuffer.FBlockNumber == 0) {
        std::vector<uint8_t>().swap(blobBuffer.FBuffer);
        blobBuffer.FIsDirty = false;
        return;
    }
    CheckBlockNumber(blobBuffer.FBlockNumber);
    TBlockHold block(*FDataTable);
    state.FReadAheadBlocks = 1;
    if (!FDataTable->GetBlock(this, blobBuffer.FBlockNumber, true, READ_DIRECTION_FORWARD, block.Slot())) {
        changed = true;
        return;
    }
    if (block->Signature() != blobBuffer.FSignature) {
        // Another user rewrote the BLOB: give the block back before the table
        // is re-read under the read lock (which drops every cached block).
        block.Release();
        InternalReadLockTable();
        changed = true;
        return;
    }
    const int32_t room = BlobBlockBufferSize();
    const int32_t total = block->TotalLength();
    // A stored length that the file's blocks cannot hold is a damaged chain,
    // refused before anything that large is allocated.
    if (total < 0 || room <= 0 || int64_t(total) > int64_t(FDataTable->PhysicalBlocksUsed()) * room)
        RaiseError(QUARRY_MEMOCORRUPT);
    std::vector<uint8_t> stored(static_cast<size_t>(total));
    TChainVisits visits(GetBlobBlockCount(total, 0));
    visits.Visit(blobBuffer.FBlockNumber);
    int32_t read = 0;
    while (true) {
        if (block->UseCount() > 1) RaiseError(QUARRY_MEMOCORRUPT);  // held by another request
        const int32_t want = std::min(room, total - read);
        if (want > 0) read += block->GetBlockData(0, uint16_t(want), stored.data() + read);
        if (read >= total) break;
        const int32_t next = block->NextNumber();
        block.Release();
        if (next == 0) break;
        if (next < 0 || next > FDataTable->PhysicalBlocksUsed() || !visits.Visit(next)) RaiseError(QUARRY_MEMOCORRUPT);
        state.FReadAheadBlocks = GetBlobBlockCount(total, read);
        if (!FDataTable->GetBlock(this, next, true, READ_DIRECTION_FORWARD, block.Slot())) {
            state.FReadAheadBlocks = 1;
            changed = true;
            return;
        }
    }
    block.Release();
    state.FReadAheadBlocks = 1;
    if (read < total) RaiseError(QUARRY_ENDOFBLOB);
    blobBuffer.FBuffer.swap(stored);
    blobBuffer.FIsDirty = false;
    blobBuffer.DecompressBuffer();
}

void TDataCursor::WriteBlobBlocks(TBlobBuffer& blobBuffer) {
    std::vector<uint8_t> compressed;
    int32_t size = 0;
    const uint8_t* data = blobBuffer.CompressBuffer(compressed, size);
    const int32_t room = BlobBlockBufferSize();
    if (room <= 0) RaiseError(QUARRY_MEMOCORRUPT);
    TBlockHold block(*FDataTable);
    TChainVisits visits(GetBlobBlockCount(size, 0));
    int32_t oldTotal = 0;
    if (blobBuffer.FBlockNumber != 0) {
        CheckBlockNumber(blobBuffer.FBlockNumber);
        if (!FDataTable->GetBlock(nullptr, blobBuffer.FBlockNumber, false, READ_DIRECTION_NONE, block.Slot()))
            RaiseError(QUARRY_MEMOCORRUPT);
        oldTotal = block->TotalLength();
        block->SetPrevNumber(0);
    } else {
        AllocateBlock(block.Slot());
        blobBuffer.FBlockNumber = block->Number();
    }
    visits.Visit(block->Number());
    block->SetSignature(blobBuffer.FSignature);
    block->SetTotalLength(size);
    int32_t written = 0;
    while (true) {
        if (block->UseCount() > 1) RaiseError(QUARRY_MEMOCORRUPT);
        const int32_t piece = std::min(room, size - written);
        written += block->PutBlockData(0, uint16_t(piece), data + written);
        if (written >= size) break;
        const int32_t next = block->NextNumber();
        TBlock* following = nullptr;
        if (next != 0) {
            if (next < 0 || next > FDataTable->PhysicalBlocksUsed() || !visits.Visit(next))
                RaiseError(QUARRY_MEMOCORRUPT);
            BlobText().FReadAheadBlocks = GetBlobBlockCount(oldTotal, written);
            if (!FDataTable->GetBlock(nullptr, next, false, READ_DIRECTION_NONE, following))
                RaiseError(QUARRY_MEMOCORRUPT);
        } else {
            AllocateBlock(following);
            if (!visits.Visit(following->Number())) {  // a free chain that leads into this chain
                FDataTable->PutBlock(following);
                RaiseError(QUARRY_MEMOCORRUPT);
            }
            block->SetNextNumber(following->Number());
        }
        const int32_t current = block->Number();
        block.Reset(following);
        block->SetPrevNumber(current);
        block->SetSignature(0);
        block->SetTotalLength(0);
    }
    block.Release();
    BlobText().FReadAheadBlocks = 1;
    if (written < size) RaiseError(QUARRY_ENDOFBLOB);
    blobBuffer.FIsDirty = false;
}

void TDataCursor::WriteEmptyBlob(TBlobBuffer& blobBuffer) {
    if (blobBuffer.FBlockNumber != 0) {
        CheckBlockNumber(blobBuffer.FBlockNumber);
        TBlockHold block(*FDataTable);
        if (!FDataTable->GetBlock(nullptr, blobBuffer.FBlockNumber, false, READ_DIRECTION_NONE, block.Slot()))
            RaiseError(QUARRY_MEMOCORRUPT);
        block->SetTotalLength(0);
        block->SetSignature(blobBuffer.FSignature);
    }
    blobBuffer.FIsDirty = false;
}

}  // namespace quarry

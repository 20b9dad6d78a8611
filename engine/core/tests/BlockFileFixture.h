#pragma once
// A small buffered file for the cache's tests: a 512-byte header holding the
// update stamp and the block count, then blocks of a fixed size; a fake owning
// table and a fake cursor whose change detection drops the file's buffers as
// the table's would.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/files/Buffer.h"
#include "engine/core/files/BufferedFile.h"
#include "engine/core/files/CacheCursor.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/TableCipher.h"
#include "tests/support/CacheTableDouble.h"

namespace quarry::testing_cache {

// The fake owning table: the shared double, named "blocks" in "testdb".
struct TFakeTable : testsupport::TCacheTableDouble {
    TFakeTable() : TCacheTableDouble("blocks", "testdb", false) {}
};

// A cipher that is its own inverse: each byte XORed with its place in the
// block, so a block written plain or enciphered twice reads back wrong.
struct TXorCipher : ITableCipher {
    void EncryptBuffer(uint8_t* buffer, size_t length) override { Code(buffer, length); }
    void DecryptBuffer(uint8_t* buffer, size_t length) override { Code(buffer, length); }
    bool VerifyDigest(const TMD5Digest&) override { return true; }
    static void Code(uint8_t* buffer, size_t length) {
        for (size_t i = 0; i < length; ++i) buffer[i] ^= uint8_t(0x5A + i);
    }
};

class TBlockFile : public TBufferedFile {
public:
    TBlockFile(ICacheTable* table, const std::string& name, bool inMemory, bool exclusive, int32_t maxBuffers,
               int32_t blockSize = 64)
        : TBufferedFile(table), FMaxBuffers(maxBuffers), FBlockSize(blockSize) {
        SetFileName(name);
        SetInMemory(inMemory);
        SetExclusive(exclusive);
    }
    ~TBlockFile() override { CloseFile(); }

    void Create() {
        CreateFile();
        FStamp = 0;
        FBlocks = 0;
        WriteHeader(true);
        InitializeBuffers();
    }
    void Open() {
        OpenFile();
        ReadHeader();
        InitializeBuffers();
    }

    // With a cipher the blocks are enciphered on the file, as a table's are.
    void SetCipher(ITableCipher* cipher) { FCipher = cipher; }
    ITableCipher* BlockCipher() const override { return FCipher; }
    TBuffer* CreateBuffer() override { return FCipher ? new TCipheredBuffer(this) : new TBuffer(this); }
    [[noreturn]] void RaiseBuffersCorrupt() override { RaiseTableError(QUARRY_FILECORRUPT); }
    void IncIOBlocksUsed() override {
        ++FBlocks;
        FHeaderDirty = true;
    }
    int32_t CalcMaxBuffers() override { return FMaxBuffers; }
    int32_t CalcReadAheadBuffers() override { return FMaxBuffers / 4 > 1 ? FMaxBuffers / 4 : 1; }
    int32_t IOBlockSize() const override { return FBlockSize; }
    int32_t BufferSize() const override { return FBlockSize; }
    int64_t HeaderSize() const override { return 512; }
    int32_t IOBlocksUsed() const override { return FBlocks; }
    uint32_t LastUpdateStamp() const override { return FStamp; }
    int32_t MRUBuffers() const override { return 4; }
    int32_t BufferExpand() const override { return 2; }
    int32_t GetCursorReadAhead(ICacheCursor* cursor, int32_t direction) override {
        return cursor ? cursor->GetReadAheadRecordCount(ReadAheadBuffers(), direction) : 1;
    }
    void ReadHeader() override {
        uint8_t header[8] = {};
        LockFile();
        Seek(0, 0);
        Read(header, 8);
        UnlockFile();
        std::memcpy(&FStamp, header, 4);
        std::memcpy(&FBlocks, header + 4, 4);
        FHeaderDirty = false;
    }
    bool WriteHeader(bool forceHeader) override {
        if (!forceHeader && !FHeaderDirty) return false;
        ++FStamp;
        uint8_t header[512] = {};
        std::memcpy(header, &FStamp, 4);
        std::memcpy(header + 4, &FBlocks, 4);
        LockFile();
        Seek(0, 0);
        Write(header, 512);
        UnlockFile();
        if (DataTable()) DataTable()->SetWrittenTo();
        FHeaderDirty = false;
        return true;
    }
    void UpdateHeaderStamp() override {
        ++FStamp;
        FHeaderDirty = true;
    }
    void CheckHeader() override {}
    bool RepairHeader(ICacheCursor*, bool) override { return true; }
    bool CheckForChanges() override {
        uint32_t held = FStamp;
        ReadHeader();
        return FStamp != held;
    }

    // Helpers: block bytes through the cache.
    void Fill(int32_t number, uint8_t tag) {
        TBuffer* buffer = nullptr;
        GetBuffer(nullptr, 0, number, false, 0, buffer);
        std::memset(buffer->Buffer(), tag, size_t(FBlockSize));
        std::memcpy(buffer->Buffer(), &number, 4);
        buffer->SetIsDirty(true);
        PutBuffer(buffer);
    }
    // The block's tag byte as the cache holds it (read when not cached).
    uint8_t TagOf(int32_t number, ICacheCursor* cursor = nullptr) {
        TBuffer* buffer = nullptr;
        while (!GetBuffer(cursor, 0, number, false, 0, buffer)) {
        }
        int32_t stored = 0;
        std::memcpy(&stored, buffer->Buffer(), 4);
        uint8_t tag = stored == number ? buffer->Buffer()[FBlockSize - 1] : 0;
        PutBuffer(buffer);
        return tag;
    }

private:
    class TCipheredBuffer : public TBuffer {
    public:
        explicit TCipheredBuffer(TBlockFile* file) : TBuffer(file), FFile(file) {}
        void Write(void* writeBuffer) override {
            TBuffer::Write(writeBuffer);
            if (!FFile->CipherDeferred())
                FFile->FCipher->EncryptBuffer(static_cast<uint8_t*>(writeBuffer), size_t(FFile->FBlockSize));
        }
        void Read(const void* readBuffer) override {
            std::string plain(static_cast<const char*>(readBuffer), size_t(FFile->FBlockSize));
            FFile->FCipher->DecryptBuffer(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
            TBuffer::Read(plain.data());
        }

    private:
        TBlockFile* FFile;
    };
    ITableCipher* FCipher = nullptr;
    int32_t FMaxBuffers;
    int32_t FBlockSize;
    uint32_t FStamp = 0;
    int32_t FBlocks = 0;
    bool FHeaderDirty = false;
};

// Change detection as the table cursor runs it: a changed stamp drops the buffers.
struct TFakeCursor : ICacheCursor {
    explicit TFakeCursor(TBlockFile& f) : file(f) {}
    int32_t GetReadAheadRecordCount(int32_t, int32_t) override { return readAhead; }
    int32_t GetReadAheadBlockCount(int32_t maximum) override { return maximum < readAhead ? maximum : readAhead; }
    bool InternalReadLockTable() override {
        ++lockCalls;
        if (!file.CheckForChanges()) return false;
        file.FreeBuffers();
        return true;
    }
    TBlockFile& file;
    int32_t readAhead = 1;
    int lockCalls = 0;
};

}  // namespace quarry::testing_cache

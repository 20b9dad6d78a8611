#pragma once
// TBuffer: one cached block of a buffered file (a record, an index page, a BLOB
// block; the file classes derive their buffers from it).
//
// The buffered file owns its buffers: it makes them (CreateBuffer), recycles and
// frees them. Callers hold one between TBufferedFile::GetBuffer and PutBuffer
// (UseCount > 0), change its bytes, set IsDirty, and never delete it. States:
// free (unused, clean), held (UseCount > 0), dirty (changed; WriteFlag once
// queued for writing), marked (ReadFlag: skips one refresh from disk). Only
// free, clean buffers are recycled or freed by the cache.
//
// Read and Write convert between the buffer and the block's bytes on disk
// (IOBlockSize bytes at the block's place); the base copies the file's
// BufferSize bytes as they are. Single-threaded: the owning table's thread.
#include <cstdint>
#include <vector>

namespace quarry {

class TBufferedFile;

class TBuffer {
public:
    explicit TBuffer(TBufferedFile* owner);
    virtual ~TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    // Takes IsDirty, Number and the first min(Size, toCopy.Size) bytes.
    virtual void Copy(const TBuffer& toCopy);
    // Size bytes in; the buffer becomes dirty.
    virtual void CopyBuffer(const void* bufferToCopy);
    // Size bytes out.
    virtual void CopyToBuffer(void* bufferToCopyTo) const;
    // Zero-fills the memory and clears WriteFlag, ReadFlag and IsDirty.
    virtual void Initialize(int32_t definitionPos);
    // A refresh from the block's bytes: a held, dirty or marked buffer keeps its
    // contents (and loses ReadFlag); otherwise the bytes are taken and it is clean.
    virtual void Read(const void* readBuffer);
    // The block's bytes out; clears WriteFlag and IsDirty.
    virtual void Write(void* writeBuffer);
    virtual bool IsEqualTo(const TBuffer& toCompare) const;
    virtual bool IsEqualToBuffer(const void* bufferToCompare) const;

    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0) --FUseCount;
    }
    void ClearUseCount() { FUseCount = 0; }

    TBufferedFile* BufferedFile() const { return FBufferedFile; }
    uint8_t* Buffer() {
        FZeroed = false;  // the caller may write through it
        return FBuffer.data();
    }
    const uint8_t* Buffer() const { return FBuffer.data(); }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool value) { FIsDirty = value; }
    // WriteFlag belongs to the cache: PutBuffer sets it as it queues the buffer.
    bool WriteFlag() const { return FWriteFlag; }
    void SetWriteFlag(bool value) { FWriteFlag = value; }
    bool ReadFlag() const { return FReadFlag; }
    void SetReadFlag(bool value) { FReadFlag = value; }
    uint16_t UseCount() const { return FUseCount; }
    TBuffer* NextBuffer() const { return FNextBuffer; }
    TBuffer* PrevBuffer() const { return FPrevBuffer; }
    int32_t Number() const { return FNumber; }
    void SetNumber(int32_t value) { FNumber = value; }
    int32_t Size() const { return FSize; }
    // Grows the memory, zero-filled, when larger; it never shrinks.
    void SetSize(int32_t value);

private:
    friend class TBufferedFile;  // links the LRU chain

    TBufferedFile* FBufferedFile;
    bool FIsDirty = false;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    uint16_t FUseCount = 0;
    int32_t FNumber = 0;
    std::vector<uint8_t> FBuffer;  // FBufferSize is its size
    // The memory is known to be all zero (nothing was written since it was
    // made or cleared), so clearing and copying it again can be skipped. Index
    // pages keep their keys apart and never write this memory, and the cursor
    // re-initialises its page on every change of index.
    bool FZeroed = true;
    int32_t FSize = 0;
    TBuffer* FNextBuffer = nullptr;  // towards the least recently used end
    TBuffer* FPrevBuffer = nullptr;  // towards the most recently used end
    bool FParked = false;  // on the file's chain of changed buffers, not the recency chain
};

}  // namespace quarry

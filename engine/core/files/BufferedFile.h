#pragma once
// TBufferedFile: a table file with its own cache of numbered fixed-size blocks
// (records, index pages, BLOB blocks). The data, index and BLOB files derive
// from it and fill the abstract operations (block and header sizes, the header,
// the buffer class, the corruption error).
//
// Blocks: numbered from 1; block N lies at HeaderSize() + (N - 1) * IOBlockSize().
// IOBlocksUsed() counts the blocks of the file, FileSize() is the logical size
// (it runs ahead of the size on disk while appended blocks wait in the cache).
//
// Buffers: the file owns every TBuffer. GetBuffer hands one out with its use
// count raised; the caller changes it, sets IsDirty and gives it back with
// PutBuffer, which queues a dirty buffer for writing. GetBuffer(IOBlocksUsed()+1)
// appends a zeroed block without reading. FlushBuffers and nothing else writes
// dirty buffers, in runs of consecutive blocks, one write per run; an exclusive
// file also flushes when no clean buffer can be recycled (unless its table
// refuses early writes, ICacheTable::ExclusiveEarlyWrites), a shared one grows
// its cache instead (AdjustBuffers brings it back to the budget). A read never
// recycles a buffer inside its own window (the cache grows instead), so a block
// flushed during a read-ahead is never refilled from the bytes read before the
// flush. FreeBuffers drops every buffer, dirty ones included (change detection,
// closing).
//
// Writes: a buffer becomes clean only when its run has reached the file. When a
// run's write fails, FlushBuffers raises 9218 naming the file, and that run's
// buffers and every run not yet written stay dirty and queued for the next
// flush. Errors: 9217 for a short read outside the tolerated case, the file's
// corruption error (RaiseBuffersCorrupt: block number 0, a block not found after
// its read, an in-use buffer in the write queue), 9479 when the file is full.
//
// Change detection: on a cache miss, unless the session detects changes
// strictly, GetBuffer asks the cursor (ICacheCursor::InternalReadLockTable);
// when the table changed the cursor has dropped every buffer and GetBuffer
// returns false: the caller starts over.
//
// Threads: a buffered file belongs to one shared table and runs under that
// table's locking; the cache takes no lock of its own. Each read and write of
// blocks holds the base file's file section around seek and transfer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/BufferMap.h"
#include "engine/core/files/EngineFile.h"

namespace quarry {

class TBuffer;
class ICacheCursor;
class ITableCipher;

// The owning shared table as its files see it.
class ICacheTable {
public:
    virtual bool IsRemote() const = 0;  // a remote table's files keep no cache
    virtual bool InTransaction() const = 0;
    virtual bool WrittenTo() const = 0;
    virtual void SetWrittenTo() = 0;  // some header or block of the table was written
    virtual bool StrictChangeDetection() const = 0;  // the session's setting
    virtual bool ForceBufferFlush() const = 0;       // the session's setting
    virtual std::string ErrorTableName() const = 0;
    virtual std::string ProperDataDirectoryName() const = 0;
    // Whether an exclusive file may write its dirty buffers out on its own
    // when no clean buffer can be recycled. A table whose writes must stay
    // recoverable answers false: its caches grow instead, and it flushes them
    // under its journal between operations.
    virtual bool ExclusiveEarlyWrites() const { return true; }

protected:
    ~ICacheTable() = default;
};

class TBufferedFile : public TEngineFile {
public:
    explicit TBufferedFile(ICacheTable* dataTable);
    ~TBufferedFile() override;

    void OpenFile() override;   // unless already open
    void CloseFile() override;  // FreeBuffers (unless kept, below), then closes
    // The next CloseFile keeps the cached buffers for a later open of the same
    // file; that open must prove them current or drop them (FreeBuffers).
    // REQUIRES: no buffer is waiting to be written.
    void KeepBuffersAtNextClose() { FKeepBuffersAtClose = true; }
    int32_t CachedBufferCount() const { return int32_t(FBuffers.Size()); }
    void CreateFile() override;

    // Hands out block bufferNum (use count raised) in bufferToGet. Direction:
    // READ_DIRECTION_*. False, with no buffer, when change detection found the
    // table changed (every buffer was dropped): start over.
    bool GetBuffer(ICacheCursor* dataCursor, int32_t definitionPos, int32_t bufferNum, bool readAhead,
                   int32_t direction, TBuffer*& bufferToGet);
    // Gives a buffer back (nullptr is ignored); a dirty one joins the write queue once.
    void PutBuffer(TBuffer* bufferToRelease);
    // Writes the queued buffers; true when anything was written.
    bool FlushBuffers();
    void FreeBuffers();
    // Frees the least recently used clean, unused buffer (an exclusive file
    // flushes first when there is none); false when none can go.
    bool FreeOneBuffer();
    // Frees buffers down to the budget (CalcMaxBuffers) where it can.
    void AdjustBuffers();

    // The file classes' part.
    virtual TBuffer* CreateBuffer() = 0;
    [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
    // Before a block is added at the end: 9479 when FileSize() exceeds the
    // engine's maximum file size (the file classes add their own limits).
    virtual void CheckFileFull();
    virtual void IncIOBlocksUsed() = 0;
    virtual int32_t CalcMaxBuffers() = 0;
    virtual int32_t CalcReadAheadBuffers() = 0;
    virtual int32_t IOBlockSize() const = 0;
    virtual int32_t BufferSize() const = 0;
    virtual int64_t HeaderSize() const = 0;
    // The leading bytes of the header area that a flush may write now: all of
    // it unless the file class knows that only its fixed part is pending.
    virtual int64_t HeaderBytesToWrite() const { return HeaderSize(); }
    virtual int32_t IOBlocksUsed() const = 0;
    virtual uint32_t LastUpdateStamp() const = 0;
    virtual int32_t MRUBuffers() const = 0;
    virtual int32_t BufferExpand() const = 0;
    // The cipher of the file's blocks (nullptr: they are written plain). A
    // buffer's Write leaves the enciphering to the file while CipherDeferred():
    // a flush enciphers the blocks it writes together, several side by side.
    virtual ITableCipher* BlockCipher() const { return nullptr; }
    bool CipherDeferred() const { return FCipherDeferred; }
    // Blocks to read in one go for the cursor; the base reads one.
    virtual int32_t GetCursorReadAhead(ICacheCursor* dataCursor, int32_t direction);
    virtual void InitializeBuffers();
    virtual void ReadHeader() = 0;
    virtual bool WriteHeader(bool forceHeader) = 0;
    virtual void UpdateHeaderStamp() = 0;
    // Empties the file after the header (a zero-length write at HeaderSize()).
    virtual void ClearHeader();
    virtual void CheckHeader() = 0;
    virtual bool RepairHeader(ICacheCursor* dataCursor, bool verifyOnly) = 0;
    // Re-reads the header under the file section; true when the stamp changed.
    virtual bool CheckForChanges() = 0;

    ICacheTable* DataTable() const { return FDataTable; }
    std::string TableName() const;
    std::string ProperDataDirectoryName() const;
    int64_t FileSize() const { return HeaderSize() + int64_t(IOBlocksUsed()) * IOBlockSize(); }
    int64_t BlockPosition(int32_t number) const { return HeaderSize() + int64_t(number - 1) * IOBlockSize(); }
    int32_t CacheHits() const { return FCacheHits; }
    int32_t CacheMisses() const { return FCacheMisses; }
    int32_t Reads() const { return FReads; }
    int64_t TotalReads() const { return FTotalReads; }
    int32_t Writes() const { return FWrites; }
    int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
    // A floor under the engine's per-file cache budget (0: none), for files
    // that are written in bulk.
    void SetMinimumBudgetBytes(int32_t bytes) { FMinimumBudgetBytes = bytes; }
    int32_t MinimumBudgetBytes() const { return FMinimumBudgetBytes; }
    bool BufferAll() const { return FBufferAll; }
    void SetBufferAll(bool value) { FBufferAll = value; }
    // The cache as it stands (for the table's statistics and for tests).
    int32_t BufferCount() const { return int32_t(FBuffers.Size()); }
    int32_t BufferCapacity() const { return FBufferCapacity; }
    int32_t WriteQueueLength() const { return int32_t(FWriteBuffers.size()); }
    // The buffers queued for writing, in queue order.
    const std::vector<TBuffer*>& WriteQueue() const { return FWriteBuffers; }
    // The cached buffer of a block, or nullptr; nothing is read or counted.
    TBuffer* FindCachedBuffer(int32_t number) const;
    // The cached buffer of a block for a sweep that copies it at once and
    // keeps no hold on it: counted as a hit, left where it stands in the
    // recency order (a sweep over the file does not push out what the
    // cursors use), its use count untouched. nullptr when not cached.
    const TBuffer* PeekCachedBuffer(int32_t number) {
        const TBuffer* buffer = FindCachedBuffer(number);
        if (buffer) ++FCacheHits;
        return buffer;
    }

protected:
    // The buffer budget of one kind of file: min(maxCount, maxSize / (bufferSize
    // + size of a buffer object)), at least 1; maxCount when bufferSize is 0.
    static int32_t BufferBudget(int32_t maxSize, int32_t maxCount, int32_t bufferSize);
    // Raises code with the table and database names.
    [[noreturn]] void RaiseTableError(uint16_t code) const;

private:
    void InsertBuffer(TBuffer* buffer);
    void RemoveFromList(TBuffer* buffer);
    void LinkFirst(TBuffer* buffer);
    void Unlink(TBuffer* buffer);
    void MoveToFirst(TBuffer* buffer);
    void Park(TBuffer* buffer);
    void UnparkWritten();
    TBuffer* ObtainBuffer(int32_t definitionPos, int32_t number);
    TBuffer* FindVictim();
    bool EarlyWrites() const;
    bool InsideReadWindow(const TBuffer* buffer) const;
    TBuffer* ReadBlocks(int32_t definitionPos, int32_t bufferNum, int32_t count, int32_t direction);
    // Writes runs of consecutive blocks: one run of any length, or several
    // whose blocks together fit one piece of the working buffer; written
    // counts the buffers of the runs that reached the file.
    void WriteRuns(const std::vector<std::vector<TBuffer*>>& runs, size_t& written);
    void EncipherBlocks(ITableCipher* cipher, size_t count);
    void DeleteBuffer(TBuffer* buffer);
    void ReleaseWorkingMemory(std::vector<uint8_t>& memory);

    ICacheTable* FDataTable;
    std::vector<uint8_t> FReadBuffer;
    int32_t FReadSize = 0;
    int64_t FReadFilePos = 0;
    std::vector<uint8_t> FWriteBuffer;
    TBuffer* FFirstBuffer = nullptr;  // most recently used
    TBuffer* FLastBuffer = nullptr;   // least recently used
    // Changed buffers that a victim search passed: kept off the recency chain
    // until a flush has written them, so that no search walks them again.
    TBuffer* FParkedFirst = nullptr;
    TBufferMap FBuffers;  // owned; by number
    bool FKeepBuffersAtClose = false;
    int32_t FBufferCapacity = 1;      // the cache's current budget
    std::vector<TBuffer*> FWriteBuffers;
    int32_t FCacheHits = 0;
    int32_t FCacheMisses = 0;
    int32_t FReads = 0;
    int64_t FTotalReads = 0;
    int32_t FWrites = 0;
    int32_t FReadAheadBuffers = 1;
    bool FBufferAll = false;
    int32_t FMinimumBudgetBytes = 0;
    bool FCipherDeferred = false;
};

}  // namespace quarry

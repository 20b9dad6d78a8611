#include "engine/core/files/BufferedFile.h"

#include <algorithm>
#include <cstring>

#include "engine/core/files/BaseFile.h"
#include "engine/core/files/Buffer.h"
#include "engine/core/files/CacheCursor.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/TableCipher.h"

namespace quarry {

namespace {
constexpr size_t MaxWritePiece = 65536;
}  // namespace

TBufferedFile::TBufferedFile(ICacheTable* dataTable) : FDataTable(dataTable) {}

TBufferedFile::~TBufferedFile() {
    try {
        CloseFile();
    } catch (...) {
        // never from a destructor; the buffers are freed below all the same
    }
    FreeBuffers();
}

std::string TBufferedFile::TableName() const { return FDataTable ? FDataTable->ErrorTableName() : ProperFileName(); }

std::string TBufferedFile::ProperDataDirectoryName() const {
    return FDataTable ? FDataTable->ProperDataDirectoryName() : std::string();
}

void TBufferedFile::RaiseTableError(uint16_t code) const {
    TErrorContext context;
    context.TableName = TableName();
    context.DatabaseName = ProperDataDirectoryName();
    DataEngine().RaiseError(code, context);
}

int32_t TBufferedFile::BufferBudget(int32_t maxSize, int32_t maxCount, int32_t bufferSize) {
    if (bufferSize <= 0) return std::max(1, maxCount);
    int64_t bySize = int64_t(maxSize) / (int64_t(bufferSize) + int64_t(sizeof(TBuffer)));
    return int32_t(std::max<int64_t>(1, std::min<int64_t>(maxCount, bySize)));
}

void TBufferedFile::OpenFile() {
    if (!IsOpen()) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
    if (IsOpen() && !FKeepBuffersAtClose) FreeBuffers();
    FKeepBuffersAtClose = false;
    TEngineFile::CloseFile();
}

void TBufferedFile::CreateFile() { TEngineFile::CreateFile(); }

void TBufferedFile::CheckFileFull() {
    if (FileSize() > DataEngine().MaximumFileSize()) RaiseTableError(QUARRY_TABLEFULL);
}

int32_t TBufferedFile::GetCursorReadAhead(ICacheCursor*, int32_t) { return 1; }

void TBufferedFile::InitializeBuffers() {
    FCacheHits = 0;
    FCacheMisses = 0;
    FReads = 0;
    FWrites = 0;
    FBufferCapacity = std::max(1, CalcMaxBuffers());
    FWriteBuffers.reserve(size_t(FBufferCapacity));
    FReadAheadBuffers = CalcReadAheadBuffers();
}

void TBufferedFile::ClearHeader() {
    LockFile();
    try {
        Seek(HeaderSize(), SEEK_ORIGIN_START);
        Write(nullptr, 0);
        if (FDataTable && FDataTable->ForceBufferFlush()) Flush();
    } catch (...) {
        UnlockFile();
        throw;
    }
    UnlockFile();
    if (FDataTable) FDataTable->SetWrittenTo();
}

// ---- the sorted list and the LRU chain ----

TBuffer* TBufferedFile::FindCachedBuffer(int32_t number) const { return FBuffers.Find(number); }

void TBufferedFile::InsertBuffer(TBuffer* buffer) {
    if (!FBuffers.Insert(buffer->Number(), buffer)) RaiseBuffersCorrupt();
}

void TBufferedFile::RemoveFromList(TBuffer* buffer) {
    if (!FBuffers.Erase(buffer->Number(), buffer)) RaiseBuffersCorrupt();
}

// Working memory up to one copy block stays for the next transfer; more is freed.
void TBufferedFile::ReleaseWorkingMemory(std::vector<uint8_t>& memory) {
    if (memory.capacity() > 65536) std::vector<uint8_t>().swap(memory);
}

void TBufferedFile::LinkFirst(TBuffer* buffer) {
    buffer->FPrevBuffer = nullptr;
    buffer->FNextBuffer = FFirstBuffer;
    if (FFirstBuffer) FFirstBuffer->FPrevBuffer = buffer;
    FFirstBuffer = buffer;
    if (!FLastBuffer) FLastBuffer = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
    if (buffer->FParked) {
        if (buffer->FPrevBuffer)
            buffer->FPrevBuffer->FNextBuffer = buffer->FNextBuffer;
        else
            FParkedFirst = buffer->FNextBuffer;
        if (buffer->FNextBuffer) buffer->FNextBuffer->FPrevBuffer = buffer->FPrevBuffer;
        buffer->FPrevBuffer = buffer->FNextBuffer = nullptr;
        buffer->FParked = false;
        return;
    }
    if (buffer->FPrevBuffer)
        buffer->FPrevBuffer->FNextBuffer = buffer->FNextBuffer;
    else
        FFirstBuffer = buffer->FNextBuffer;
    if (buffer->FNextBuffer)
        buffer->FNextBuffer->FPrevBuffer = buffer->FPrevBuffer;
    else
        FLastBuffer = buffer->FPrevBuffer;
    buffer->FPrevBuffer = buffer->FNextBuffer = nullptr;
}

void TBufferedFile::MoveToFirst(TBuffer* buffer) {
    if (FFirstBuffer == buffer) return;
    Unlink(buffer);
    LinkFirst(buffer);
}

void TBufferedFile::Park(TBuffer* buffer) {
    Unlink(buffer);
    buffer->FParked = true;
    buffer->FPrevBuffer = nullptr;
    buffer->FNextBuffer = FParkedFirst;
    if (FParkedFirst) FParkedFirst->FPrevBuffer = buffer;
    FParkedFirst = buffer;
}

// The parked buffers that are clean again (written by a flush) rejoin the
// recency chain at its recent end, as the search had moved them there.
void TBufferedFile::UnparkWritten() {
    for (TBuffer* b = FParkedFirst; b;) {
        TBuffer* next = b->FNextBuffer;
        if (!b->IsDirty() && !b->WriteFlag()) {
            Unlink(b);
            LinkFirst(b);
        }
        b = next;
    }
}

void TBufferedFile::DeleteBuffer(TBuffer* buffer) {
    Unlink(buffer);
    FWriteBuffers.erase(std::remove(FWriteBuffers.begin(), FWriteBuffers.end(), buffer), FWriteBuffers.end());
    delete buffer;
}

// ---- getting and releasing buffers ----

bool TBufferedFile::GetBuffer(ICacheCursor* dataCursor, int32_t definitionPos, int32_t bufferNum, bool readAhead,
                              int32_t direction, TBuffer*& bufferToGet) {
    bufferToGet = nullptr;
    if (bufferNum <= 0) RaiseBuffersCorrupt();

    if (bufferNum == IOBlocksUsed() + 1) {
        CheckFileFull();
        TBuffer* buffer = FindCachedBuffer(bufferNum);
        if (buffer) {  // left over from before a truncation: a new, empty block all the same
            if (buffer->UseCount() > 0 || buffer->WriteFlag()) RaiseBuffersCorrupt();
            buffer->Initialize(definitionPos);
            MoveToFirst(buffer);
        } else {
            buffer = ObtainBuffer(definitionPos, bufferNum);
            InsertBuffer(buffer);
        }
        buffer->IncUseCount();
        ++FCacheHits;
        IncIOBlocksUsed();
        bufferToGet = buffer;
        return true;
    }

    int32_t checked = 0;
    for (TBuffer* b = FFirstBuffer; b && checked < MRUBuffers(); b = b->FNextBuffer, ++checked) {
        if (b->Number() == bufferNum) {
            MoveToFirst(b);
            ++FCacheHits;
            b->IncUseCount();
            bufferToGet = b;
            return true;
        }
    }
    if (TBuffer* b = FindCachedBuffer(bufferNum)) {
        MoveToFirst(b);
        ++FCacheHits;
        b->IncUseCount();
        bufferToGet = b;
        return true;
    }

    if (dataCursor && !(FDataTable && FDataTable->StrictChangeDetection())) {
        if (dataCursor->InternalReadLockTable()) return false;  // the cursor dropped every buffer
    }

    int32_t count = 1;
    if (readAhead && direction != READ_DIRECTION_NONE) {
        count = std::max(1, GetCursorReadAhead(dataCursor, direction));
        // The cached neighbours limit the window, as long as bufferNum falls
        // between two cached buffers (its index I in the list: 1 <= I < count).
        const int32_t next = FBuffers.NextAbove(bufferNum - 1);  // the first at or above
        const int32_t prior = FBuffers.PrevBelow(bufferNum);
        const bool between = next != 0 && prior != 0;
        if (direction == READ_DIRECTION_FORWARD) {
            if (between)
                count = std::min(count, next - bufferNum);
            else
                count = std::min(count, IOBlocksUsed() - bufferNum + 1);
        } else if (direction == READ_DIRECTION_BACKWARD) {
            if (between)
                count = std::min(count, bufferNum - prior);
            else
                count = std::min(count, bufferNum);
        }
        count = std::max(1, count);
    }

    TBuffer* buffer = ReadBlocks(definitionPos, bufferNum, count, direction);
    if (!buffer || buffer->Number() != bufferNum) RaiseBuffersCorrupt();
    buffer->IncUseCount();
    bufferToGet = buffer;
    return true;
}

void TBufferedFile::PutBuffer(TBuffer* bufferToRelease) {
    if (!bufferToRelease) return;
    bufferToRelease->DecUseCount();
    if (bufferToRelease->IsDirty() && !bufferToRelease->WriteFlag()) {
        bufferToRelease->SetWriteFlag(true);
        FWriteBuffers.push_back(bufferToRelease);
    }
}

bool TBufferedFile::InsideReadWindow(const TBuffer* buffer) const {
    if (FReadSize <= 0) return false;
    int64_t pos = BlockPosition(buffer->Number());
    return pos >= FReadFilePos && pos < FReadFilePos + FReadSize;
}

// A buffer inside the window of a read in progress is never a victim: the read
// still has to visit its block, and a flush during the read may just have
// written it, so the bytes read before that flush are older than the file.
bool TBufferedFile::EarlyWrites() const { return !FDataTable || FDataTable->ExclusiveEarlyWrites(); }

TBuffer* TBufferedFile::FindVictim() {
    // Changed buffers (queued for writing) cannot be evicted before the next
    // flush. When every buffer is queued there is nothing to walk; otherwise
    // the changed ones the walk passes leave the recency chain until a flush
    // has written them, so that a cache whose oldest end fills with changes (a
    // table written row by row) is never walked past them again: a search
    // passes each changed buffer once, and otherwise only the held ones.
    if (FWriteBuffers.size() >= FBuffers.Size()) return nullptr;
    for (TBuffer* b = FLastBuffer; b;) {
        TBuffer* prior = b->FPrevBuffer;
        if (b->UseCount() == 0) {
            if (!b->IsDirty() && !b->WriteFlag()) {
                if (!InsideReadWindow(b)) return b;
            } else {
                Park(b);
            }
        }
        b = prior;
    }
    return nullptr;
}

TBuffer* TBufferedFile::ObtainBuffer(int32_t definitionPos, int32_t number) {
    if (int32_t(FBuffers.Size()) < FBufferCapacity) {
        TBuffer* buffer = CreateBuffer();
        buffer->Initialize(definitionPos);
        buffer->SetNumber(number);
        LinkFirst(buffer);
        return buffer;
    }
    TBuffer* victim = nullptr;
    if (Exclusive()) {
        if (!FBufferAll) {
            victim = FindVictim();
            if (!victim && EarlyWrites() && FlushBuffers()) victim = FindVictim();
        }
    } else if (FBuffers.Size() > FWriteBuffers.size() + size_t(std::max(0, FReadAheadBuffers))) {
        victim = FindVictim();
    }
    if (victim) {
        RemoveFromList(victim);
        MoveToFirst(victim);
        victim->Initialize(definitionPos);
        victim->SetNumber(number);
        return victim;
    }
    FBufferCapacity += std::max(1, BufferExpand());
    TBuffer* buffer = CreateBuffer();
    buffer->Initialize(definitionPos);
    buffer->SetNumber(number);
    LinkFirst(buffer);
    return buffer;
}

TBuffer* TBufferedFile::ReadBlocks(int32_t definitionPos, int32_t bufferNum, int32_t count, int32_t direction) {
    ++FCacheMisses;
    int32_t first = direction == READ_DIRECTION_BACKWARD ? bufferNum - count + 1 : bufferNum;
    int32_t blockSize = IOBlockSize();
    FReadSize = count * blockSize;
    FReadFilePos = BlockPosition(first);
    FReadBuffer.resize(size_t(FReadSize));
    TBuffer* bufferToGet = nullptr;
    try {
        int32_t bytesRead = 0;
        LockFile();
        try {
            Seek(FReadFilePos, SEEK_ORIGIN_START);
            bytesRead = Read(FReadBuffer.data(), FReadSize, true);
        } catch (...) {
            UnlockFile();
            throw;
        }
        UnlockFile();
        if (bytesRead < FReadSize) {
            bool tolerated = (Exclusive() || (FDataTable && FDataTable->InTransaction())) && FDataTable &&
                             FDataTable->WrittenTo();
            if (!tolerated) RaiseFileError(QUARRY_READERR);
        }
        ++FReads;
        FTotalReads += bytesRead;

        int32_t whole = std::max(0, bytesRead) / blockSize;
        auto visit = [&](int32_t number) {
            const uint8_t* bytes = FReadBuffer.data() + size_t(number - first) * size_t(blockSize);
            if (TBuffer* cached = FindCachedBuffer(number)) {
                cached->Read(bytes);
                return;
            }
            TBuffer* buffer = ObtainBuffer(definitionPos, number);
            InsertBuffer(buffer);
            buffer->Read(bytes);
            bufferToGet = buffer;
        };
        if (direction == READ_DIRECTION_BACKWARD) {
            for (int32_t n = first; n < first + whole; ++n) visit(n);
        } else {
            for (int32_t n = first + whole - 1; n >= first; --n) visit(n);
        }
    } catch (...) {
        FReadSize = 0;
        FReadFilePos = 0;
        ReleaseWorkingMemory(FReadBuffer);
        throw;
    }
    FReadSize = 0;
    FReadFilePos = 0;
    ReleaseWorkingMemory(FReadBuffer);
    return bufferToGet;
}

// ---- writing ----

void TBufferedFile::EncipherBlocks(ITableCipher* cipher, size_t count) {
    const size_t blockSize = size_t(IOBlockSize());
    std::vector<uint8_t*> blocks(count);
    for (size_t i = 0; i < count; ++i) blocks[i] = FWriteBuffer.data() + i * blockSize;
    cipher->EncryptBuffers(blocks.data(), count, blockSize);
}

void TBufferedFile::WriteRuns(const std::vector<std::vector<TBuffer*>>& runs, size_t& written) {
    // In pieces of at most MaxWritePiece bytes (or one block), through one
    // working buffer of that size: the system's page cache keeps a file's
    // bytes in units as large as the writes that made them, and every later
    // small rewrite inside a large unit costs in proportion to its size
    // (several times a block's write for a file appended in megabytes); and a
    // run of megabytes is never staged whole in fresh memory. Each block is
    // serialized plain, then the piece's blocks are enciphered together.
    const int32_t blockSize = IOBlockSize();
    const size_t perPiece = std::max<size_t>(1, MaxWritePiece / size_t(blockSize));
    ITableCipher* cipher = BlockCipher();
    size_t done = 0;  // runs on the file
    auto serialize = [&](TBuffer* buffer, size_t slot, int64_t pos) {
        buffer->Write(FWriteBuffer.data() + slot * size_t(blockSize));
        if (FReadSize > 0 && pos >= FReadFilePos && pos < FReadFilePos + FReadSize) buffer->SetReadFlag(true);
    };
    auto ranRun = [&](size_t r) {
        written += runs[r].size();
        done = r + 1;
        if (FDataTable) FDataTable->SetWrittenTo();
        ++FWrites;
    };
    try {
        struct TDeferCipher {
            bool& Flag;
            ~TDeferCipher() { Flag = false; }
        } defer{FCipherDeferred};
        FCipherDeferred = cipher != nullptr;
        LockFile();
        try {
            if (runs.size() == 1) {
                const std::vector<TBuffer*>& run = runs.front();
                const int64_t runPos = BlockPosition(run.front()->Number());
                FWriteBuffer.resize(std::min(run.size(), perPiece) * size_t(blockSize));
                for (size_t first = 0; first < run.size(); first += perPiece) {
                    const size_t count = std::min(perPiece, run.size() - first);
                    const size_t bytes = count * size_t(blockSize);
                    std::memset(FWriteBuffer.data(), 0, bytes);
                    for (size_t i = 0; i < count; ++i)
                        serialize(run[first + i], i, runPos + int64_t(first + i) * blockSize);
                    if (cipher) EncipherBlocks(cipher, count);
                    Seek(runPos + int64_t(first) * blockSize, SEEK_ORIGIN_START);
                    Write(FWriteBuffer.data(), int32_t(bytes));
                }
                ranRun(0);
            } else {
                size_t total = 0;
                for (const auto& run : runs) total += run.size();
                FWriteBuffer.assign(total * size_t(blockSize), 0);
                size_t slot = 0;
                for (const auto& run : runs) {
                    const int64_t runPos = BlockPosition(run.front()->Number());
                    for (size_t i = 0; i < run.size(); ++i, ++slot) serialize(run[i], slot, runPos + int64_t(i) * blockSize);
                }
                if (cipher) EncipherBlocks(cipher, total);
                slot = 0;
                for (size_t r = 0; r < runs.size(); ++r) {
                    Seek(BlockPosition(runs[r].front()->Number()), SEEK_ORIGIN_START);
                    Write(FWriteBuffer.data() + slot * size_t(blockSize), int32_t(runs[r].size()) * blockSize);
                    slot += runs[r].size();
                    ranRun(r);
                }
            }
        } catch (...) {
            UnlockFile();
            throw;
        }
        UnlockFile();
    } catch (...) {
        // Not on the file: these runs stay dirty and queued for the next flush.
        for (size_t r = done; r < runs.size(); ++r)
            for (TBuffer* buffer : runs[r]) {
                buffer->SetIsDirty(true);
                buffer->SetWriteFlag(true);
            }
        throw;
    }
}

bool TBufferedFile::FlushBuffers() {
    // Every buffer with WriteFlag is in the queue (PutBuffer queues it once), so
    // an exclusive file's queue of "every released buffer with WriteFlag, in
    // block order" is the queue sorted; buffers held again wait for a later flush.
    std::vector<TBuffer*> held;
    if (Exclusive()) {
        std::vector<TBuffer*> queue;
        for (TBuffer* b : FWriteBuffers)
            if (b->WriteFlag()) (b->UseCount() == 0 ? queue : held).push_back(b);
        auto byNumber = [](const TBuffer* a, const TBuffer* b) { return a->Number() < b->Number(); };
        std::sort(queue.begin(), queue.end(), byNumber);
        queue.erase(std::unique(queue.begin(), queue.end()), queue.end());
        std::sort(held.begin(), held.end(), byNumber);
        held.erase(std::unique(held.begin(), held.end()), held.end());
        FWriteBuffers.swap(queue);
    }
    if (FWriteBuffers.empty()) {
        FWriteBuffers.swap(held);
        return false;
    }
    for (TBuffer* b : FWriteBuffers)
        if (b->UseCount() > 0) RaiseBuffersCorrupt();

    size_t written = 0;  // entries of the queue that reached the file
    // Enciphered blocks of short runs (the scattered pages of a commit) go
    // together, so that they are enciphered side by side.
    const size_t perPiece = std::max<size_t>(1, MaxWritePiece / size_t(IOBlockSize()));
    const bool gather = BlockCipher() != nullptr;
    std::vector<std::vector<TBuffer*>> runs;
    try {
        while (written < FWriteBuffers.size()) {
            runs.clear();
            size_t next = written, total = 0;
            while (next < FWriteBuffers.size()) {
                std::vector<TBuffer*> run{FWriteBuffers[next]};
                while (next + run.size() < FWriteBuffers.size() &&
                       FWriteBuffers[next + run.size()]->Number() == run.back()->Number() + 1)
                    run.push_back(FWriteBuffers[next + run.size()]);
                if (!runs.empty() && total + run.size() > perPiece) break;
                next += run.size();
                total += run.size();
                runs.push_back(std::move(run));
                if (!gather || total >= perPiece) break;
            }
            WriteRuns(runs, written);
        }
    } catch (...) {
        FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + ptrdiff_t(written));
        FWriteBuffers.insert(FWriteBuffers.end(), held.begin(), held.end());
        ReleaseWorkingMemory(FWriteBuffer);
        UnparkWritten();
        throw;
    }
    FWriteBuffers.swap(held);
    ReleaseWorkingMemory(FWriteBuffer);
    UnparkWritten();
    return true;
}

void TBufferedFile::FreeBuffers() {
    FBuffers.ForEach([](TBuffer* b) { delete b; });
    FBuffers.Clear();
    FWriteBuffers.clear();
    FFirstBuffer = FLastBuffer = FParkedFirst = nullptr;
}

bool TBufferedFile::FreeOneBuffer() {
    TBuffer* victim = FindVictim();
    if (!victim && Exclusive() && EarlyWrites() && FlushBuffers()) victim = FindVictim();
    if (!victim) return false;
    RemoveFromList(victim);
    DeleteBuffer(victim);
    return true;
}

void TBufferedFile::AdjustBuffers() {
    int32_t budget = std::max(1, CalcMaxBuffers());
    while (int32_t(FBuffers.Size()) > budget && FreeOneBuffer()) {
    }
    FBufferCapacity = std::max(int32_t(FBuffers.Size()), budget);
    FWriteBuffers.reserve(size_t(FBufferCapacity));
}

}  // namespace quarry

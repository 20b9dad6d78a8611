// bench-libs: engine_core platform_os
// Block reads and writes through the buffer cache of a table file against plain
// pread/pwrite of the same blocks on the same file, in one run:
//   sequential append, sequential read (cold cache; with and without read-ahead),
//   random reads with a cache of a quarter of the file, random rewrites flushed
//   after every change (a table outside a transaction) and after every 1,000.
// The file sits in the operating system's page cache throughout, so the figures
// compare the engine's path, not the disk.
//   bench_BufferCache [blocks] [block size] [scratch folder]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/files/Buffer.h"
#include "engine/core/files/BufferedFile.h"
#include "engine/core/files/CacheCursor.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "tests/support/CacheTableDouble.h"

namespace {

using namespace quarry;

struct TBenchTable : testsupport::TCacheTableDouble {
    TBenchTable() : TCacheTableDouble("bench", "bench", true) {}
};

// The smallest file class the cache can work with: a 512-byte header followed by equal blocks, one
// buffer per block. The limits are public members, so that main can change them between phases,
// and the checks for changes by others are stubbed out.
class TBenchFile : public TBufferedFile {
public:
    TBenchFile(ICacheTable* table, int32_t blockSize) : TBufferedFile(table), FBlockSize(blockSize) {}
    // Closing has to happen here. Once the base class destructor runs, the overrides of this class
    // can no longer be reached through virtual calls.
    ~TBenchFile() override { CloseFile(); }
    int32_t MaxBuffers = 8192;
    int32_t ReadAhead = 1;

    TBuffer* CreateBuffer() override { return new TBuffer(this); }
    [[noreturn]] void RaiseBuffersCorrupt() override { RaiseTableError(QUARRY_FILECORRUPT); }
    void IncIOBlocksUsed() override { ++FBlocks; }
    int32_t CalcMaxBuffers() override { return MaxBuffers; }
    // A quarter of the buffer limit but at least 1: 8192 gives 2048, while a limit of 3 would
    // otherwise give 0.
    int32_t CalcReadAheadBuffers() override { return MaxBuffers / 4 > 1 ? MaxBuffers / 4 : 1; }
    int32_t IOBlockSize() const override { return FBlockSize; }
    int32_t BufferSize() const override { return FBlockSize; }
    // Has to agree with the 512 bytes that WriteHeader puts at the start of the file, or the
    // header and the first block would overlap or leave a gap.
    int64_t HeaderSize() const override { return 512; }
    int32_t IOBlocksUsed() const override { return FBlocks; }
    // The constant stamp here and the fixed false from CheckForChanges fit a file that main opens
    // exclusively, where no other user can alter the blocks behind the cache.
    uint32_t LastUpdateStamp() const override { return 0; }
    int32_t MRUBuffers() const override { return 4; }
    int32_t BufferExpand() const override { return 64; }
    // Returns the value main has set, without asking the cursor, so that the phases with and
    // without read-ahead differ in this number.
    int32_t GetCursorReadAhead(ICacheCursor*, int32_t) override { return ReadAhead; }
    void ReadHeader() override {}
    // Writes zeros with the block count in the first four bytes. The count is a snapshot, so main
    // calls this again after the append. Seek and write share the file position and therefore stay
    // together under the lock.
    bool WriteHeader(bool) override {
        uint8_t header[512] = {};
        std::memcpy(header, &FBlocks, 4);
        LockFile();
        Seek(0, SEEK_ORIGIN_START);
        Write(header, 512);
        UnlockFile();
        return true;
    }
    void UpdateHeaderStamp() override {}
    void CheckHeader() override {}
    bool RepairHeader(ICacheCursor*, bool) override { return true; }
    bool CheckForChanges() override { return false; }

private:
    int32_t FBlockSize;
    int32_t FBlocks = 0;
};

// A cursor that sets no limits: it agrees to whatever read-ahead count it is offered and reports
// no read lock on the table.
struct TNoCursor : ICacheCursor {
    int32_t GetReadAheadRecordCount(int32_t count, int32_t) override { return count; }
    int32_t GetReadAheadBlockCount(int32_t maximum) override { return maximum; }
    bool InternalReadLockTable() override { return false; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Report(const char* what, int64_t blocks, int32_t blockSize, double cacheSeconds, double plainSeconds,
            const std::string& extra = {}) {
    // Megabytes are counted as 1,000,000 bytes. 40,000 blocks of 512 bytes are 20.48 MB, so 0.1
    // seconds gives 204.8 MB/s and 400,000 blocks/s.
    double mb = double(blocks) * blockSize / 1e6;
    // The ratio is plain time over cache time, so above 1 the cache is faster: 0.4 seconds for the
    // cache against 0.2 plain prints 0.50.
    std::printf("%-34s cache %8.1f MB/s %9.0f blocks/s | pread/pwrite %8.1f MB/s %9.0f blocks/s | ratio %.2f %s\n",
                what, mb / cacheSeconds, double(blocks) / cacheSeconds, mb / plainSeconds,
                double(blocks) / plainSeconds, plainSeconds / cacheSeconds, extra.c_str());
}

uint64_t gSink = 0;  // printed at the end, so the reads are not optimised away

}  // namespace

int main(int argc, char** argv) {
    const int32_t blocks = argc > 1 ? std::atoi(argv[1]) : 40000;
    const int32_t blockSize = argc > 2 ? std::atoi(argv[2]) : 512;
    const std::string folder = argc > 3 ? argv[3] : "/tmp";
    // The process id keeps two runs in the same folder from writing over each other's files.
    const std::string cacheName = folder + "/bench_cache_" + std::to_string(::getpid()) + ".dat";
    const std::string plainName = folder + "/bench_plain_" + std::to_string(::getpid()) + ".dat";
    // The random phases do as many operations as there are blocks, so their figures cover the same
    // volume as the sequential ones.
    const int32_t randomOps = blocks;

    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TBenchTable table;
    // Declared after the engine instance and the table, so it is destroyed before them. The file
    // keeps using the table it was given, which must outlive it.
    TBenchFile file(&table, blockSize);
    file.SetFileName(cacheName);
    file.SetExclusive(true);
    file.CreateFile();
    file.WriteHeader(true);
    file.InitializeBuffers();
    int fd = ::open(plainName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror("open");
        return 1;
    }
    std::vector<uint8_t> block(size_t(blockSize), 0);
    TNoCursor cursor;
    std::printf("%d blocks of %d bytes (%.1f MB), scratch %s\n", blocks, blockSize,
                double(blocks) * blockSize / 1e6, folder.c_str());

    // Sequential append.
    auto t = std::chrono::steady_clock::now();
    for (int32_t n = 1; n <= blocks; ++n) {
        TBuffer* buffer = nullptr;
        // Blocks are numbered from 1, and each n here is one past the last block so far. Every
        // GetBuffer is paired with a PutBuffer, and the block is filled and marked dirty in
        // between, while it is held.
        file.GetBuffer(nullptr, 0, n, false, 0, buffer);
        std::memset(buffer->Buffer(), uint8_t(n), size_t(blockSize));
        buffer->SetIsDirty(true);
        file.PutBuffer(buffer);
    }
    // The flush and the header write are inside the timed section. Otherwise the cache would be
    // credited for blocks that were still only in memory.
    file.FlushBuffers();
    file.WriteHeader(true);
    double cacheSeconds = Seconds(t);
    t = std::chrono::steady_clock::now();
    for (int32_t n = 1; n <= blocks; ++n) {
        std::memset(block.data(), uint8_t(n), block.size());
        // Block n starts at 512 + (n - 1) * blockSize: with 512-byte blocks, block 1 is at 512 and
        // block 3 at 1536. A short transfer ends the benchmark, as its timing would be worthless.
        if (::pwrite(fd, block.data(), block.size(), 512 + off_t(n - 1) * blockSize) != ssize_t(blockSize)) return 1;
    }
    double plainSeconds = Seconds(t);
    Report("sequential append", blocks, blockSize, cacheSeconds, plainSeconds,
           "(cache writes " + std::to_string(file.Writes()) + ")");

    // Sequential reads from a cold cache.
    for (int32_t readAhead : {1, 64}) {
        // Drops the blocks left by the previous phase, so each round starts with an empty cache
        // and has to read the file.
        file.FreeBuffers();
        file.ReadAhead = readAhead;
        // The counters run on for the life of the file, so each phase notes the value at its start
        // and reports the difference.
        int32_t reads = file.Reads();
        t = std::chrono::steady_clock::now();
        for (int32_t n = 1; n <= blocks; ++n) {
            TBuffer* buffer = nullptr;
            // The fourth argument asks for read-ahead and is true only in the round with 64, so
            // the first round fetches block by block.
            file.GetBuffer(&cursor, 0, n, readAhead > 1, READ_DIRECTION_FORWARD, buffer);
            gSink += buffer->Buffer()[0];
            file.PutBuffer(buffer);
        }
        cacheSeconds = Seconds(t);
        t = std::chrono::steady_clock::now();
        for (int32_t n = 1; n <= blocks; ++n) {
            if (::pread(fd, block.data(), block.size(), 512 + off_t(n - 1) * blockSize) != ssize_t(blockSize))
                return 1;
            gSink += block[0];
        }
        plainSeconds = Seconds(t);
        Report(readAhead > 1 ? "sequential read, read-ahead 64" : "sequential read, no read-ahead", blocks,
               blockSize, cacheSeconds, plainSeconds, "(cache reads " + std::to_string(file.Reads() - reads) + ")");
    }

    // Random reads with a cache of a quarter of the file.
    file.FreeBuffers();
    // The new limit is set before AdjustBuffers so that the cache can be resized to it. With the
    // default 40,000 blocks it becomes 10,000, more than the 8192 used until now.
    file.MaxBuffers = blocks / 4;
    file.AdjustBuffers();
    file.ReadAhead = 1;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int32_t> pick(1, blocks);
    std::vector<int32_t> order(static_cast<size_t>(randomOps));
    // The order is drawn before the clock starts, so the generator costs neither side time and
    // both visit the same blocks. The fixed seed repeats it in every run, and a block may come up
    // more than once.
    for (auto& n : order) n = pick(random);
    int32_t hits = file.CacheHits(), misses = file.CacheMisses();
    t = std::chrono::steady_clock::now();
    for (int32_t n : order) {
        TBuffer* buffer = nullptr;
        file.GetBuffer(&cursor, 0, n, false, 0, buffer);
        gSink += buffer->Buffer()[0];
        file.PutBuffer(buffer);
    }
    cacheSeconds = Seconds(t);
    t = std::chrono::steady_clock::now();
    for (int32_t n : order) {
        if (::pread(fd, block.data(), block.size(), 512 + off_t(n - 1) * blockSize) != ssize_t(blockSize)) return 1;
        gSink += block[0];
    }
    plainSeconds = Seconds(t);
    char extra[96];
    // Hits over hits plus misses, both counted from the start of this phase: 2,000 hits and 8,000
    // misses print as 20%.
    std::snprintf(extra, sizeof extra, "(hit rate %.0f%%)",
                  100.0 * (file.CacheHits() - hits) / double(file.CacheHits() - hits + file.CacheMisses() - misses));
    Report("random read, cache 1/4 of file", randomOps, blockSize, cacheSeconds, plainSeconds, extra);

    // Random rewrites, flushed after every change and after every 1,000.
    for (int32_t flushEvery : {1, 1000}) {
        int32_t writes = file.Writes();
        t = std::chrono::steady_clock::now();
        int32_t i = 0;
        for (int32_t n : order) {
            TBuffer* buffer = nullptr;
            file.GetBuffer(&cursor, 0, n, false, 0, buffer);
            buffer->Buffer()[1] = uint8_t(i);
            buffer->SetIsDirty(true);
            file.PutBuffer(buffer);
            // The count is raised before the test, so a flush follows the 1,000th change and not
            // the first. With 40,000 changes that makes 40 flushes in the loop.
            if (++i % flushEvery == 0) file.FlushBuffers();
        }
        // Writes the changes left over when the count is not a multiple of the interval. It is
        // timed for the same reason as in the append.
        file.FlushBuffers();
        cacheSeconds = Seconds(t);
        t = std::chrono::steady_clock::now();
        i = 0;
        for (int32_t n : order) {
            off_t pos = 512 + off_t(n - 1) * blockSize;
            // The plain side reads and writes the block at every change in both rounds, so it
            // serves as a steady yardstick while the cache's flush interval varies.
            if (::pread(fd, block.data(), block.size(), pos) != ssize_t(blockSize)) return 1;
            block[1] = uint8_t(i++);
            if (::pwrite(fd, block.data(), block.size(), pos) != ssize_t(blockSize)) return 1;
        }
        plainSeconds = Seconds(t);
        Report(flushEvery == 1 ? "random rewrite, flush each" : "random rewrite, flush per 1000", randomOps,
               blockSize, cacheSeconds, plainSeconds, "(cache writes " + std::to_string(file.Writes() - writes) + ")");
    }

    ::close(fd);
    // The file object lives until main returns, after its file has been unlinked below, so it is
    // closed here and not left to the destructor.
    file.CloseFile();
    ::unlink(cacheName.c_str());
    ::unlink(plainName.c_str());
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(gSink));
    return 0;
}

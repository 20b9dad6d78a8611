#pragma once
// Compresses a batch of copy-stream blocks at once on a few threads, each
// block on its own with DeflateBlock (EngineHooks.h): the chunks are the
// same bytes the engine's default compression gives one block at a time, so
// a stream written this way reads and compares like one written serially.
//
// The caller fills the input slots, calls Compress, then takes the outputs in
// slot order. The worker threads live as long as the object and touch only
// the slots; the caller's thread works on the batch too. Only the default
// compression is safe here: a compression hook set by the application may not
// be called from other threads (use it through TEngineHooks::Compress).
//
// Memory: Capacity() input blocks of CopyBlockSize and their outputs. One
// object belongs to one thread (the one calling Compress).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quarry {

class TBlockCompressor {
public:
    // threads: how many blocks are compressed at the same time (at least 1;
    // the caller's thread is one of them).
    TBlockCompressor(uint8_t level, unsigned threads);
    ~TBlockCompressor();
    TBlockCompressor(const TBlockCompressor&) = delete;
    TBlockCompressor& operator=(const TBlockCompressor&) = delete;

    // The thread count that suits this machine for a copy: at most 4.
    static unsigned SuitableThreads();

    size_t Capacity() const { return FInputs.size(); }
    // A slot's input buffer of CopyBlockSize bytes and the bytes it holds.
    uint8_t* Input(size_t slot) { return FInputs[slot].data(); }
    void SetInputSize(size_t slot, int32_t bytes) { FInputSizes[slot] = bytes; }
    int32_t InputSize(size_t slot) const { return FInputSizes[slot]; }
    // Compresses slots [0, count); false when zlib failed on any of them.
    bool Compress(size_t count);
    const std::vector<uint8_t>& Output(size_t slot) const { return FOutputs[slot]; }

private:
    void WorkerLoop();
    void CompressSlots();

    uint8_t FLevel;
    std::vector<std::vector<uint8_t>> FInputs;
    std::vector<int32_t> FInputSizes;
    std::vector<std::vector<uint8_t>> FOutputs;

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FFinished;
    uint64_t FGeneration = 0;
    size_t FWorkersDone = 0;
    bool FStop = false;
    size_t FCount = 0;
    std::atomic<size_t> FNext{0};
    std::atomic<bool> FFailed{false};
    std::vector<std::thread> FWorkers;
};

}  // namespace quarry

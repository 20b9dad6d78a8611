#pragma once
// Deflates or inflates a batch of copy-stream blocks at once on a few
// threads, each block on its own with DeflateBlock / InflateBlock
// (EngineHooks.h): the same bytes and the same checks as the engine's default
// compression one block at a time, so a stream written or read this way is
// the stream a serial copy writes or reads.
//
// The caller fills the input slots, runs the batch, then takes the outputs in
// slot order. The worker threads live as long as the object and touch only
// the slots; the caller's thread works on the batch too. Only the default
// compression is safe here: a hook set by the application may not be called
// from other threads (use it through TEngineHooks).
//
// Memory: Capacity() input slots of MaxCompressedChunkSize bytes and their
// outputs. One object belongs to one thread (the one running the batches).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quarry {

class TBlockCoder {
public:
    // threads: how many blocks are coded at the same time (at least 1; the
    // caller's thread is one of them). blocks: how many blocks the whole copy
    // holds, when known: no more slots or threads are made than it needs, so
    // that a copy of a few blocks does not pay for a full batch.
    explicit TBlockCoder(unsigned threads, int64_t blocks = INT64_MAX);
    ~TBlockCoder();
    TBlockCoder(const TBlockCoder&) = delete;
    TBlockCoder& operator=(const TBlockCoder&) = delete;

    // The thread count that suits this machine for a copy: at most 4.
    static unsigned SuitableThreads();

    size_t Capacity() const { return FInputs.size(); }
    // A slot's input buffer of MaxCompressedChunkSize bytes and the bytes it holds.
    uint8_t* Input(size_t slot) { return FInputs[slot].data(); }
    void SetInputSize(size_t slot, int32_t bytes) { FInputSizes[slot] = bytes; }
    int32_t InputSize(size_t slot) const { return FInputSizes[slot]; }
    // The most a slot may inflate to (Inflate).
    void SetOutputLimit(size_t slot, int32_t bytes) { FOutputLimits[slot] = bytes; }

    // Codes slots [0, count); false when zlib failed on any of them.
    bool Deflate(size_t count, uint8_t level);
    bool Inflate(size_t count);
    // Whether zlib coded the slot in the last batch, and what it gave.
    bool Succeeded(size_t slot) const { return FSucceeded[slot] != 0; }
    const std::vector<uint8_t>& Output(size_t slot) const { return FOutputs[slot]; }

private:
    bool Run(size_t count);
    void WorkerLoop();
    void CodeSlots();

    bool FInflating = false;
    uint8_t FLevel = 0;
    std::vector<std::vector<uint8_t>> FInputs;
    std::vector<int32_t> FInputSizes;
    std::vector<int32_t> FOutputLimits;
    std::vector<std::vector<uint8_t>> FOutputs;
    std::vector<char> FSucceeded;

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

/*
 * Runs a batch of independent blocks through zlib on the caller's thread and a set of waiting
 * workers. Run publishes the batch under FMutex and raises FGeneration to wake the workers; the
 * threads then draw slot numbers from FNext until the batch is used up. Run returns after every
 * worker has checked in, so between batches the caller may touch slots and settings without a
 * lock.
 */
#include "engine/core/tables/BlockCoder.h"

#include <algorithm>

#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/tables/CopyStream.h"

namespace quarry {

namespace {

// Blocks per thread in one batch: enough that a thread seldom waits for the
// slowest block of the batch.
constexpr size_t BlocksPerThread = 8;

}  // namespace

TBlockCoder::TBlockCoder(unsigned threads, int64_t blocks) {
    threads = std::max(1u, threads);
    // With 4 threads, 100 blocks give 32 slots and 3 workers, while 3 blocks give 3 slots and 2
    // workers.
    const size_t slots = size_t(std::clamp<int64_t>(blocks, 1, int64_t(threads) * int64_t(BlocksPerThread)));
    threads = unsigned(std::min<size_t>(threads, slots));
    FInputs.assign(slots, std::vector<uint8_t>(size_t(MaxCompressedChunkSize)));
    FInputSizes.assign(slots, 0);
    FOutputLimits.assign(slots, CopyBlockSize);
    FOutputs.resize(slots);
    FSucceeded.assign(slots, 0);
    FWorkers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
}

TBlockCoder::~TBlockCoder() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
}

unsigned TBlockCoder::SuitableThreads() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 4u);
}

void TBlockCoder::CodeSlots() {
    // The atomic increment hands a slot to a single thread, so its output needs no lock. A failed
    // slot does not stop the others, which keeps Succeeded meaningful for the whole batch.
    for (size_t slot; (slot = FNext.fetch_add(1)) < FCount;) {
        const bool ok = FInflating
                            ? InflateBlock(FInputs[slot].data(), FInputSizes[slot], FOutputLimits[slot], FOutputs[slot])
                            : DeflateBlock(FInputs[slot].data(), FInputSizes[slot], FLevel, FOutputs[slot]);
        FSucceeded[slot] = ok ? 1 : 0;
        if (!ok) FFailed = true;
    }
}

void TBlockCoder::WorkerLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FMutex);
            // Comparing generations ignores spurious wake-ups and lets a worker that starts late
            // still join the batch already published.
            FWake.wait(lock, [&] { return FStop || FGeneration != seen; });
            if (FStop) return;
            seen = FGeneration;
        }
        CodeSlots();
        {
            std::lock_guard<std::mutex> lock(FMutex);
            ++FWorkersDone;
        }
        FFinished.notify_one();
    }
}

bool TBlockCoder::Deflate(size_t count, uint8_t level) {
    FInflating = false;
    FLevel = level;
    return Run(count);
}

bool TBlockCoder::Inflate(size_t count) {
    FInflating = true;
    return Run(count);
}

bool TBlockCoder::Run(size_t count) {
    count = std::min(count, Capacity());
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FCount = count;
        FNext = 0;
        FFailed = false;
        FWorkersDone = 0;
        ++FGeneration;
    }
    FWake.notify_all();
    CodeSlots();
    std::unique_lock<std::mutex> lock(FMutex);
    // Workers that coded nothing are awaited too; a straggler could otherwise draw slots after
    // FNext is reset for the next batch.
    FFinished.wait(lock, [&] { return FWorkersDone == FWorkers.size(); });
    return !FFailed;
}

}  // namespace quarry

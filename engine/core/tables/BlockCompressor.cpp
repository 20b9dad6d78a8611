/*
 * Deflates a batch of blocks at one fixed level, shared between the calling thread and waiting
 * workers. Compress publishes the slot count under FMutex and raises FGeneration; the threads take
 * slot numbers from FNext, and Compress returns once every worker has reported back. Inputs and
 * outputs may therefore be touched without a lock between calls, but not during one.
 */
#include "engine/core/tables/BlockCompressor.h"

#include <algorithm>

#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/tables/CopyStream.h"

namespace quarry {

namespace {

// Blocks per thread in one batch: enough that a thread seldom waits for the
// slowest block of the batch.
constexpr size_t BlocksPerThread = 4;

}  // namespace

TBlockCompressor::TBlockCompressor(uint8_t level, unsigned threads) : FLevel(level) {
    threads = std::max(1u, threads);
    // The calling thread counts as one, so 4 threads mean 16 slots and 3 workers.
    const size_t slots = size_t(threads) * BlocksPerThread;
    FInputs.assign(slots, std::vector<uint8_t>(size_t(CopyBlockSize)));
    FInputSizes.assign(slots, 0);
    FOutputs.resize(slots);
    FWorkers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
}

TBlockCompressor::~TBlockCompressor() {
    {
        // FStop is set under the mutex so that a worker about to wait cannot miss it; joining then
        // keeps the members alive until the last worker has left.
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
}

unsigned TBlockCompressor::SuitableThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 4u);
}

void TBlockCompressor::CompressSlots() {
    // FNext runs past FCount as threads find nothing left; Compress resets it. A failure is kept
    // for the batch as a whole, not by slot.
    for (size_t slot; (slot = FNext.fetch_add(1)) < FCount;)
        if (!DeflateBlock(FInputs[slot].data(), FInputSizes[slot], FLevel, FOutputs[slot])) FFailed = true;
}

void TBlockCompressor::WorkerLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FMutex);
            FWake.wait(lock, [&] { return FStop || FGeneration != seen; });
            if (FStop) return;
            seen = FGeneration;
        }
        CompressSlots();
        {
            std::lock_guard<std::mutex> lock(FMutex);
            ++FWorkersDone;
        }
        FFinished.notify_one();
    }
}

bool TBlockCompressor::Compress(size_t count) {
    // A count above Capacity() is cut without notice, so larger input must be split by the caller.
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
    CompressSlots();
    std::unique_lock<std::mutex> lock(FMutex);
    FFinished.wait(lock, [&] { return FWorkersDone == FWorkers.size(); });
    return !FFailed;
}

}  // namespace quarry

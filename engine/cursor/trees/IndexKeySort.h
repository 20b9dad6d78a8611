#pragma once
// The keys of one index gathered in any order and given back sorted, for an
// index written bottom-up. Each entry is a key of fixed size with its record
// number; entries come back in key order, equal keys by ascending record
// number. Up to the memory budget the entries are sorted in memory; beyond it
// each full batch is sorted and written to a temporary file of the user's
// temporary folder (removed from its folder at once, so nothing outlives the
// process), and the batches are merged when read back.
// One object belongs to one thread. A temporary file that cannot be written
// or read calls the failure handler, which must throw.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace os {
class TOSFile;
}

namespace quarry {

class TIndexKeySort {
public:
    // Compares two keys of keySize bytes: negative, 0 or positive. An empty
    // one stands for the plain byte order of the keys.
    using TCompare = std::function<int(const uint8_t*, const uint8_t*)>;
    using TFailure = std::function<void()>;
    static constexpr size_t DefaultMemoryBudget = size_t(64) << 20;

    TIndexKeySort(uint16_t keySize, TCompare compare, TFailure failure, size_t memoryBudget = DefaultMemoryBudget);
    ~TIndexKeySort();
    TIndexKeySort(const TIndexKeySort&) = delete;
    TIndexKeySort& operator=(const TIndexKeySort&) = delete;

    void Add(const uint8_t* key, int32_t recordNumber);
    // Room for entries more (within the memory budget), when the count is known.
    void Reserve(int64_t entries);
    // Takes back the entry added last when its key is key (before Finish);
    // false otherwise.
    bool TakeBackLast(const uint8_t* key);
    // Ends the gathering; Next then gives the entries in order.
    void Finish();
    // The next entry; false after the last. key stays valid until the next call.
    bool Next(const uint8_t*& key, int32_t& recordNumber);
    int64_t Count() const { return FCount; }
    // Batches written to the temporary file so far.
    size_t SpilledRuns() const { return FRuns.size(); }

private:
    struct TRun {
        int64_t Offset = 0;      // first entry in the file
        int64_t Entries = 0;     // entries not yet read into the buffer
        std::vector<uint8_t> Buffer;
        size_t Position = 0;     // next entry in Buffer
        size_t Filled = 0;       // bytes of Buffer that hold entries
    };
    size_t EntrySize() const { return size_t(FKeySize) + 4; }
    bool Less(const uint8_t* a, const uint8_t* b) const;
    void SortMemory();
    void Spill();
    bool Refill(TRun& run);
    const uint8_t* Current(size_t source) const;
    bool Advance(size_t source);

    uint16_t FKeySize;
    TCompare FCompare;
    TFailure FFailure;
    size_t FBudget;
    int64_t FCount = 0;
    bool FFinished = false;
    bool FInOrder = true;                   // the current batch came in key order
    std::vector<uint8_t> FMemory;           // unsorted entries of the current batch
    std::vector<const uint8_t*> FOrder;     // the batch in order once sorted
    size_t FMemoryNext = 0;
    std::unique_ptr<os::TOSFile> FFile;
    int64_t FFileSize = 0;
    std::vector<TRun> FRuns;
    // Merge state: sources 0..runs-1 are the runs, source runs is the memory batch.
    std::vector<size_t> FHeap;
    std::vector<uint8_t> FLast;
};

}  // namespace quarry

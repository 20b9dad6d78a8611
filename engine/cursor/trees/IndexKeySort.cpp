/*
 * Sorts fixed-size entries, each a key followed by a 4-byte record number, and spills to disk when
 * they outgrow the budget. Add appends to one flat buffer, and Spill turns a full buffer into a
 * sorted run in the file. Finish sorts what is left in memory and sets up a heap over the runs and
 * that last batch, from which Next draws the smallest entry. Adding must be over before Finish,
 * because the sorted order is a list of pointers into the flat buffer.
 */
#include "engine/cursor/trees/IndexKeySort.h"

#include <algorithm>
#include <cstring>

#include "platform/os/FileSystem.h"
#include "platform/os/SystemInfo.h"

namespace quarry {

namespace {
// Bytes of one run read back at a time during the merge (at least).
constexpr size_t MinReadBuffer = size_t(64) << 10;

// Copied byte by byte since the number follows a key of arbitrary length and may be unaligned.
int32_t NumberOf(const uint8_t* entry, uint16_t keySize) {
    int32_t n = 0;
    std::memcpy(&n, entry + keySize, 4);
    return n;
}
}  // namespace

// The budget is raised to hold at least four entries, so one entry always fits: with 20-byte keys
// the minimum is 4 * 24 = 96 bytes.
TIndexKeySort::TIndexKeySort(uint16_t keySize, TCompare compare, TFailure failure, size_t memoryBudget)
    : FKeySize(keySize),
      FCompare(std::move(compare)),
      FFailure(std::move(failure)),
      FBudget(std::max(memoryBudget, size_t(keySize + 4) * 4)),
      FLast(size_t(keySize) + 4, 0) {}

TIndexKeySort::~TIndexKeySort() = default;

// Record numbers break ties, so entries with equal keys still have a definite order across
// batches.
bool TIndexKeySort::Less(const uint8_t* a, const uint8_t* b) const {
    const int r = FCompare ? FCompare(a, b) : std::memcmp(a, b, FKeySize);
    if (r != 0) return r < 0;
    return NumberOf(a, FKeySize) < NumberOf(b, FKeySize);
}

void TIndexKeySort::Add(const uint8_t* key, int32_t recordNumber) {
    // With 24-byte entries and a budget of 100, four entries take 96 bytes and the fifth would
    // reach 120, so the four are spilled first.
    if (FMemory.size() + EntrySize() > FBudget && !FMemory.empty()) Spill();
    const size_t at = FMemory.size();
    // Growth doubles but is capped at the budget, which a vector growing by itself would
    // overshoot.
    if (FMemory.capacity() < at + EntrySize())
        FMemory.reserve(std::min(FBudget, std::max(at + EntrySize(), 2 * FMemory.capacity())));
    FMemory.resize(at + EntrySize());
    uint8_t* entry = FMemory.data() + at;
    std::memcpy(entry, key, FKeySize);
    std::memcpy(entry + FKeySize, &recordNumber, 4);
    // Keys that arrive in order (the index a table is rewritten by) need no sort.
    if (FInOrder && at > 0 && Less(entry, entry - EntrySize())) FInOrder = false;
    ++FCount;
}

void TIndexKeySort::Reserve(int64_t entries) {
    if (entries <= 0) return;
    FMemory.reserve(std::min(FBudget, size_t(entries) * EntrySize()));
}

// Compares raw bytes, not through FCompare, so a key that merely collates as equal is not taken
// back. FInOrder may stay as it is: an ordered batch remains ordered without its last entry.
bool TIndexKeySort::TakeBackLast(const uint8_t* key) {
    // Add spills before it adds, so the entry added last is always in memory.
    if (FFinished || FMemory.size() < EntrySize()) return false;
    const uint8_t* last = FMemory.data() + FMemory.size() - EntrySize();
    if (std::memcmp(last, key, FKeySize) != 0) return false;
    FMemory.resize(FMemory.size() - EntrySize());
    --FCount;
    return true;
}

// Sorts pointers and leaves the entries in place, so FMemory must not reallocate or change while
// FOrder is in use.
void TIndexKeySort::SortMemory() {
    const size_t size = EntrySize();
    FOrder.clear();
    FOrder.reserve(FMemory.size() / size);
    for (size_t at = 0; at < FMemory.size(); at += size) FOrder.push_back(FMemory.data() + at);
    if (!FInOrder && FCompare) {
        std::sort(FOrder.begin(), FOrder.end(), [this](const uint8_t* a, const uint8_t* b) { return Less(a, b); });
    } else if (!FInOrder) {
        // Same order as Less, without the FCompare test on each comparison. The two must stay in
        // step, because the merge compares with Less.
        const uint16_t keySize = FKeySize;
        std::sort(FOrder.begin(), FOrder.end(), [keySize](const uint8_t* a, const uint8_t* b) {
            const int r = std::memcmp(a, b, keySize);
            return r != 0 ? r < 0 : NumberOf(a, keySize) < NumberOf(b, keySize);
        });
    }
    FInOrder = true;  // the next batch starts empty
    FMemoryNext = 0;
}

// The batch in memory, sorted, to the end of the temporary file.
void TIndexKeySort::Spill() {
    if (!FFile) {
        std::string name;
        FFile = os::CreateTempFile(os::GetTempDirectory(), "keysort", name);
        if (!FFile) FFailure();
        os::FileSystem().Remove(name);
    }
    SortMemory();
    TRun run;
    run.Offset = FFileSize;
    run.Entries = int64_t(FOrder.size());
    const size_t size = EntrySize();
    std::vector<uint8_t> out;
    out.reserve(std::min(FMemory.size(), size_t(1) << 20) + size);
    auto write = [&] {
        if (out.empty()) return;
        if (FFile->WriteAt(FFileSize, out.data(), int64_t(out.size())) != int64_t(out.size())) FFailure();
        FFileSize += int64_t(out.size());
        out.clear();
    };
    for (const uint8_t* entry : FOrder) {
        out.insert(out.end(), entry, entry + size);
        if (out.size() >= (size_t(1) << 20)) write();
    }
    write();
    FRuns.push_back(std::move(run));
    FMemory.clear();
    FOrder.clear();
}

// Loads the next part of a run, overwriting its buffer. A run of 250 entries with room for 100 is
// read as 100, 100 and 50, and the call after that returns false.
bool TIndexKeySort::Refill(TRun& run) {
    run.Position = 0;
    run.Filled = 0;
    if (run.Entries == 0) return false;
    const size_t size = EntrySize();
    const int64_t take = std::min<int64_t>(run.Entries, int64_t(run.Buffer.size() / size));
    const int64_t bytes = take * int64_t(size);
    if (FFile->ReadAt(run.Offset, run.Buffer.data(), bytes) != bytes) FFailure();
    run.Offset += bytes;
    run.Entries -= take;
    run.Filled = size_t(bytes);
    return true;
}

// The source must still have an entry; nothing is checked here.
const uint8_t* TIndexKeySort::Current(size_t source) const {
    if (source == FRuns.size()) return FOrder[FMemoryNext];
    const TRun& run = FRuns[source];
    return run.Buffer.data() + run.Position;
}

// Moves a source past its current entry; false when it has none left.
bool TIndexKeySort::Advance(size_t source) {
    if (source == FRuns.size()) return ++FMemoryNext < FOrder.size();
    TRun& run = FRuns[source];
    run.Position += EntrySize();
    if (run.Position < run.Filled) return true;
    return Refill(run);
}

void TIndexKeySort::Finish() {
    if (FFinished) return;
    FFinished = true;
    SortMemory();
    if (FRuns.empty()) return;
    // Each run gets an equal share of the budget to read through.
    const size_t size = EntrySize();
    // With 64 MiB and 3 runs each share is 16 MiB; with 2047 runs it would be 32 KiB, so the 64
    // KiB minimum applies.
    const size_t share = std::max(MinReadBuffer, FBudget / (FRuns.size() + 1));
    // Whole entries only, so none is split between two reads. A 65535-byte key makes an entry
    // larger than the minimum share, hence at least one.
    const size_t entries = std::max<size_t>(1, share / size);
    FHeap.clear();
    for (size_t r = 0; r < FRuns.size(); ++r) {
        FRuns[r].Buffer.assign(entries * size, 0);
        if (Refill(FRuns[r])) FHeap.push_back(r);
    }
    if (!FOrder.empty()) FHeap.push_back(FRuns.size());
    // The standard heap keeps its largest element in front, so the comparison is reversed to bring
    // up the smallest entry. Next must use the same one.
    auto greater = [this](size_t a, size_t b) { return Less(Current(b), Current(a)); };
    std::make_heap(FHeap.begin(), FHeap.end(), greater);
}

bool TIndexKeySort::Next(const uint8_t*& key, int32_t& recordNumber) {
    if (!FFinished) Finish();
    if (FRuns.empty()) {
        if (FMemoryNext >= FOrder.size()) return false;
        const uint8_t* entry = FOrder[FMemoryNext++];
        key = entry;
        recordNumber = NumberOf(entry, FKeySize);
        return true;
    }
    if (FHeap.empty()) return false;
    auto greater = [this](size_t a, size_t b) { return Less(Current(b), Current(a)); };
    // The source leaves the heap before it advances, since changing its current entry while inside
    // would break the heap order. It is pushed back only if it has another entry.
    std::pop_heap(FHeap.begin(), FHeap.end(), greater);
    const size_t source = FHeap.back();
    // The entry is copied out: advancing may refill the run's buffer.
    std::memcpy(FLast.data(), Current(source), FLast.size());
    if (Advance(source))
        std::push_heap(FHeap.begin(), FHeap.end(), greater);
    else
        FHeap.pop_back();
    key = FLast.data();
    recordNumber = NumberOf(FLast.data(), FKeySize);
    return true;
}

}  // namespace quarry

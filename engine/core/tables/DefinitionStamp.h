// A stamp that names one state of a table file's field or index definitions.
#pragma once

#include <atomic>
#include <cstdint>

namespace quarry {

// Every change of definitions in memory takes a new stamp from one counter
// shared by all files of the process, so that two states never share a stamp,
// not even the states of a file and of another one made later at the same
// address. Readers that keep what they derived from the definitions compare
// stamps to know whether it still holds.
inline uint64_t NextDefinitionStamp() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace quarry

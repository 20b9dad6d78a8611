#pragma once
// Counts the bytes the test program holds through operator new, so that tests
// can bound the memory an operation needs and count its large buffers. The
// program's operator new and delete are replaced for this (AllocationCounter.cpp).
#include <cstddef>
#include <cstdint>

namespace archivetest {

class AllocationWatch {
public:
    AllocationWatch();  // starts watching from the bytes held now
    // Most bytes held at once since the watch started, beyond those held then.
    int64_t PeakGrowth() const;
    // Allocations of at least minBytes since the watch started.
    int64_t LargeAllocations() const;
    static constexpr size_t kLargeBytes = 512 * 1024;
};

}  // namespace archivetest

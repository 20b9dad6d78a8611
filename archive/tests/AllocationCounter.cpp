/*
 * Replaces the program's operator new and delete with versions over malloc that track the bytes
 * held, their peak and the number of large requests. These totals are shared by the whole program,
 * so creating an AllocationWatch restarts the figures of an earlier one.
 */
#include "AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};
std::atomic<int64_t> gLarge{0};
std::atomic<int64_t> gBase{0};

void* Allocate(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    // The usable size is counted, not n, because Release has only the pointer and must subtract
    // the same amount.
    int64_t size = static_cast<int64_t>(malloc_usable_size(p));
    int64_t now = gLive.fetch_add(size) + size;
    int64_t peak = gPeak.load();
    // A failed exchange reloads peak, so a higher value from another thread ends the loop.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    if (n >= archivetest::AllocationWatch::kLargeBytes) gLarge.fetch_add(1);
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    gLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace archivetest {

AllocationWatch::AllocationWatch() {
    gBase = gLive.load();
    gPeak = gBase.load();
    gLarge = 0;
}

int64_t AllocationWatch::PeakGrowth() const { return gPeak.load() - gBase.load(); }
int64_t AllocationWatch::LargeAllocations() const { return gLarge.load(); }

}  // namespace archivetest

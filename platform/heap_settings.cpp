// The heap thresholds set once at start-up (glibc's mallopt): large arrays
// from the heap, freed memory kept.
#include "platform/heap_settings.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int kLargestHeapArray = 32 * 1024 * 1024;
constexpr int kKeptFreeMemory = 256 * 1024 * 1024;

std::atomic<bool> applied{false};

}  // namespace

bool keepFreedHeapMemory()
{
#if defined(__GLIBC__)
    if (applied.load(std::memory_order_acquire)) return true;
    // Setting either threshold also stops the library's own adjustment of
    // both, so the two are fixed together.
    const bool ok =
        mallopt(M_MMAP_THRESHOLD, kLargestHeapArray) == 1 && mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory) == 1;
    if (ok) applied.store(true, std::memory_order_release);
    return ok;
#else
    return false;
#endif
}

bool freedHeapMemoryKept() { return applied.load(std::memory_order_acquire); }

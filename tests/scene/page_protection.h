// Storage tests' page protection: a table whose pages are made read-only
// around a call proves the call stores nothing into it (a store faults).
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>

// Makes the pages lying wholly inside [begin, end) read-only (or writable
// again); false when none lies inside.
inline bool protectPagesInside(const void* begin, const void* end, int protection)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(begin) + page - 1) / page * page;
    const uintptr_t last = uintptr_t(end) / page * page;
    return last > first && mprotect(reinterpret_cast<void*>(first), last - first, protection) == 0;
}

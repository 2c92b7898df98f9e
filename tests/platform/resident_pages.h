// How many pages of a block the process holds resident, for the tests of
// storage that is left untouched until it is used.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Resident pages among those lying wholly inside [begin, end), read with
// mincore; -1 when no page lies wholly inside or the query fails.
inline int residentPagesInside(const void* begin, const void* end)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(begin) + page - 1) / page * page;
    const uintptr_t last = uintptr_t(end) / page * page;
    if (last <= first) return -1;
    std::vector<unsigned char> marks((last - first) / page);
    if (mincore(reinterpret_cast<void*>(first), last - first, marks.data()) != 0) return -1;
    int resident = 0;
    for (unsigned char mark : marks) resident += mark & 1;
    return resident;
}

}  // namespace

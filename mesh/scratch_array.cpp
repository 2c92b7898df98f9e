// Storage of the scratch arrays.
#include "mesh/scratch_array.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Hands out raw blocks with a header in front: allocateScratchStorage stores the address to free
// there and returns the memory just past it, and freeScratchStorage steps back one header to find
// it.
constexpr size_t kHugePage = size_t{2} << 20;

// Every block starts with the address to free.
struct alignas(64) ScratchHeader {
    void* base;
};

}  // namespace

void* allocateScratchStorage(size_t bytes)
{
    const size_t total = bytes + sizeof(ScratchHeader);
    void* base = nullptr;
    if (total >= kHugePage) {
        // aligned_alloc takes a multiple of the alignment: 2 MB asked plus 64 header bytes becomes
        // 4 MB.
        const size_t rounded = (total + kHugePage - 1) / kHugePage * kHugePage;
        base = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__)
        if (base) madvise(base, rounded, MADV_HUGEPAGE);
#endif
    }
    if (!base) base = std::malloc(total);
    if (!base) throw std::bad_alloc();
    ScratchHeader* header = static_cast<ScratchHeader*>(base);
    header->base = base;
    return header + 1;
}

void freeScratchStorage(void* storage)
{
    if (!storage) return;
    ScratchHeader* header = static_cast<ScratchHeader*>(storage) - 1;
    std::free(header->base);
}

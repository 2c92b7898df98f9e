// Zeroed blocks as anonymous private mappings.
#include "platform/zeroed_blocks.h"

#include <sys/mman.h>

uint8_t* takeZeroedBlock(size_t bytes)
{
    if (bytes == 0) return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

void releaseZeroedBlock(uint8_t* block, size_t bytes)
{
    if (block) munmap(block, bytes);
}

// Large zeroed blocks taken straight from the system (anonymous mappings):
// a released block hands its pages back at once, whichever thread made or
// releases it, where a freed heap block may stay resident in the heap (or
// in the arena of the thread that made it); and an untouched part of a
// block costs nothing. For the font pages and the rasterizer's work images.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// A zeroed block of `bytes` (null for 0 bytes or when the system refuses).
inline uint8_t* takeZeroedBlock(size_t bytes)
{
    if (bytes == 0) return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

// Hands back a block of takeZeroedBlock(bytes); nothing for null.
inline void releaseZeroedBlock(uint8_t* block, size_t bytes)
{
    if (block) munmap(block, bytes);
}

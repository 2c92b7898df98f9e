// Large zeroed blocks taken straight from the system (anonymous mappings):
// a released block hands its pages back at once, whichever thread made or
// releases it, where a freed heap block may stay resident in the heap (or
// in the arena of the thread that made it); and an untouched part of a
// block costs nothing. For the font pages and the rasterizer's work images.
#pragma once

#include <cstddef>
#include <cstdint>

// A zeroed block of `bytes` (null for 0 bytes or when the system refuses).
uint8_t* takeZeroedBlock(size_t bytes);
// Hands back a block of takeZeroedBlock(bytes); nothing for null.
void releaseZeroedBlock(uint8_t* block, size_t bytes);

// The built-in texts and tables of the placement and test natives
// (natives/placement_tests.cpp), for the code that checks them.
#pragma once

#include <cstdint>

// The heightmap effect's shader-script text: each pixel the world y of the
// surface, mapped by (y - H.x) / H.y and encoded as a 16-bit colour.
extern const char* const kHeightmapEffectText;
// The 256-entry permutation randomShake applies to the noise's red bytes.
extern const uint8_t kPerlinPermutation[256];

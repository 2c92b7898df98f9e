// The LightBsp, the per-light set of shadow trees that tells whether a point
// is lit, as far as its construction: the record is a set of list headers.
#pragma once

#include <cstdint>

#include "base/linked_list.h"

constexpr int kLightBspLists = 7;

struct LightBsp {
    int64_t lead;                     // 0
    LinkedList lists[kLightBspLists]; // [0] the tree nodes (its count is the number of shadow trees),
                                      // the others the working lists of the shadow cut
    float scale;                      // 1.0
    unsigned char shared;             // 0: the tree owns its nodes and clearing frees them
};

// Empties every list header (nothing is freed) and sets the defaults.
LightBsp* LightBsp_construct(LightBsp* tree);

// The first-match search the window welds share: vertex k, a candidate, is
// compared with vertices l = k - reach .. k - 1 in turn, and the first whose
// squared position distance is below `a` and whose squared uv distance is
// below `b` takes it (its representative when it has one). The answers come
// from a grid of cells 32 times `positionTolerance` wide (the square root
// of `a`); a tolerance or coordinates too large for the cells
// read the window vertex by vertex. A position that is not finite matches
// nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

struct WeldKey {
    Vector3 pos;
    Vector2 uv;
};

// representative[k] (-1 on entry) becomes the representative of each
// candidate k that finds a match; the others stay as they are. With a group
// array, only vertices of the same group match.
void findWeldRepresentatives(const std::vector<WeldKey>& keys, const std::vector<uint8_t>& candidate, int64_t reach,
                             float positionTolerance, float a, float b, std::vector<int32_t>& representative,
                             const int16_t* group = nullptr);

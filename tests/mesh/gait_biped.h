// The biped skeleton of the gait tests: root 0 (the pelvis, holding both
// hips), spine 1, left leg 2-3-4 (hip, knee, foot), right leg 5-6-7, left
// arm 8-9-10 (shoulder, elbow, forearm) and right arm 11-12-13 on the spine.
#pragma once

#include <utility>
#include <vector>

#include "tests/mesh/bone_fixtures.h"

namespace gaittest {

inline const std::vector<int> kParents = {-1, 0, 0, 2, 3, 0, 5, 6, 1, 8, 9, 1, 11, 12};
inline const std::vector<Vector3> kPivots = {{0, 10, 0},    {0, 6, 0},  {-1, 10, 0}, {-1, 14, 0},   {-1, 18, 0},
                                             {1, 10, 0},    {1, 14, 0}, {1, 18, 0},  {-2, 4, 0.5f}, {-3, 6, 0.5f},
                                             {-3, 8, 0.5f}, {2, 4, 0},  {3, 6, 0},   {3, 8, 0}};
constexpr int kEL = 9, kER = 12, kKL = 3, kKR = 6;

// The biped, its x and z swapped when asked.
inline bonetest::TreePtr biped(bool swapXZ = false)
{
    bonetest::TreePtr tree = bonetest::buildTree(kParents);
    for (size_t i = 0; i < kPivots.size(); i++) {
        Vector3 p = kPivots[i];
        if (swapXZ) std::swap(p.x, p.z);
        bonetest::nodeById(tree.get(), int(i))->pivot = p;
    }
    return tree;
}

}  // namespace gaittest

// The plant of the tests and the benchmark: the first species of the package
// fixture plants_3 (4 levels, 3 of wood, leaves of half size 0.4).
#pragma once

#include "procgen/vegetation.h"

namespace planttest {

inline PlantParams fixturePlant(float density = 0.5f)
{
    PlantParams p{};
    p.levels = 4;
    p.compared = 1.0f;
    p.lengthRatio = 0.6f;
    p.radiusRatio = 0.08f;
    p.density = density;
    p.leafSize = 0.4f;
    p.sides = 8;
    p.spread = 40;
    p.branchStart = 0.3f;
    p.random = &plantRandomTable;
    p.tubeLevels = 3;
    return p;
}

}  // namespace planttest

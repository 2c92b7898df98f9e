// Small point-in-box tests of collision on an object's world box (min x,
// max x, min y, max y, min z, max z).
#pragma once

#include "base/math3d.h"

// True when p lies strictly inside the box widened by margin on all three
// axes (a point on a widened face is outside).
bool isInsideObjectBounds(Vector3 p, const float box[6], float margin);

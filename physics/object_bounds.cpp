// Point-in-box tests.
#include "physics/object_bounds.h"

// Six strict comparisons joined by "and", so a NaN coordinate is never inside.
bool isInsideObjectBounds(Vector3 p, const float box[6], float margin)
{
    return p.x > box[0] - margin && p.x < box[1] + margin && p.y > box[2] - margin && p.y < box[3] + margin &&
           p.z > box[4] - margin && p.z < box[5] + margin;
}

// The GL perspective the shadow-map tests and their bench project with.
#pragma once

#include <cmath>

#include "base/matrix4.h"

// A GL perspective (row vectors, the eye looking down -z after the GL view):
// a vertical angle of `degrees`, near n and far f.
inline Matrix4 glPerspective(float degrees, float n, float f)
{
    const float t = 1.0f / std::tan(degrees * 3.14159265f / 360.0f);
    Matrix4 p{};
    p[0] = t;
    p[5] = t;
    p[10] = (f + n) / (n - f);
    p[11] = -1;
    p[14] = 2 * f * n / (n - f);
    return p;
}

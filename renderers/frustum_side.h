// The side test of a view volume: on which side of one of its four side
// planes a point lies (the box-visibility tests run it over a box's corners).
#pragma once

#include "base/math3d.h"

// volume: the apex followed by the four corners in order around it. Side i
// (0..3) is the plane through the apex and corners i + 1 and (i + 1) mod 4 + 1;
// a side outside 0..3 answers false.
// True when the point lies on the plane or away from the side its normal
// points to; degenerate corners give a zero normal and so true.
bool isPointInsideFrustumSide(int side, const Vector3& point, const Vector3 volume[5]);

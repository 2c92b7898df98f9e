// Small geometry routines of the math natives that are worth testing on
// their own: the circumcentre of a triangle, the greedy triangulation of a
// point set, the crossing of two 2D segments and the heading turns about the
// vertical axis.
#pragma once

#include <cstdint>

#include "base/math3d.h"

// Centre of the circle through A, B and C (in the plane of the triangle),
// from the plane of the triangle and the two planes bisecting AB and AC
// solved by Cramer's rule; `radiusSquared` receives |A - centre|^2. False
// (outputs unchanged) for collinear or coincident points.
bool triangleCircumcentre(const Vector3& a, const Vector3& b, const Vector3& c, Vector3* centre, float* radiusSquared);

// 0.5 x |(B - A) x (C - A)|.
float triangleArea(const Vector3& a, const Vector3& b, const Vector3& c);

// Greedy triangulation of `count` points: each pass appends the smallest
// triangle (area at least 0.01, below 100,000) that reuses no directed edge
// of a triangle already made, is not thin with the wrong winding and has no
// point well inside its circumcircle. Writes three indexes per triangle into
// `indices` (room for `indexRoom` ints) and stops when they are full.
// Returns the number of triangles made. Each pass tries every triple of
// points against every point, so only the first kGreedyTriangulationMaxPoints
// points take part: more would hold the frame for minutes.
constexpr int32_t kGreedyTriangulationMaxPoints = 48;
int32_t greedyTriangulation(const Vector3* points, int32_t count, int32_t* indices, int64_t indexRoom);

// Crossing of the 2D segments (ax1, ay1)-(ax2, ay2) and (bx1, by1)-(bx2, by2),
// ends included. True with the point in x, y when they cross; false (x, y
// unchanged) otherwise, parallel and zero-length segments included.
bool segmentCrossing(float ax1, float ay1, float ax2, float ay2, float bx1, float by1, float bx2, float by2, float* x,
                     float* y);

// Heading turns about the vertical axis, in degrees (see math.cpp).
float headingTowards(const Vector3& v, float angle, float weightOfHeading, float weightOfV, bool normalise);
float headingOf(const Vector3& v);

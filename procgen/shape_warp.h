// WARP: bends the current world object along the shape path, read as a
// closed path (the last point joins back to the first). Each vertex takes a
// parameter from one coordinate over the object's widened range, and is
// moved into the frame of the path segment at that parameter, relative to
// the mean of the shape points.
#pragma once

#include "base/math3d.h"

struct SceneContext;

// Length of the closed shape path: every segment, the closing one included.
float shapeLength();
// The first segment whose running length (itself included) exceeds
// shapeLength() * t: its start, its end, and the running length before it
// over shapeLength(). (0, 0, 0) / 0 when no segment qualifies.
Vector3 shapeSegmentStartAt(float t);
Vector3 shapeSegmentEndAt(float t);
float shapeFractionAtSegmentStart(float t);

// The parameter from local x, y or z. A shape of fewer than two points, a
// current object outside the world table or without vertices changes nothing.
void warpAlongShapeX(SceneContext* scene);
void warpAlongShapeY(SceneContext* scene);
void warpAlongShapeZ(SceneContext* scene);

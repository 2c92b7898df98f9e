// The ADD shapes' limits and the current target's position in the main scene.
#pragma once

#include "base/math3d.h"

// Segment and step counts the ADD shapes accept from a line; a larger count
// builds nothing. A sphere of 256 segments has 65,537 vertices, and the STYLE2
// bevel makes room for 16 times the counts it is given.
constexpr int kAddShapeMaxSegments = 256;
constexpr int kAddShapeMaxGridCells = 128;

// The position of the current object of the table duzAzedovAddedMode names,
// in the main scene; on the way its world vertices and world box are brought
// up to date. (0, 0, 0) when currentObject names no object there.
Vector3 currentTargetPosition();
Vector3 currentWorldTargetPosition();
Vector3 currentAddedTargetPosition();
// Where the ADD shapes are placed: currentTargetPosition.
Vector3 getInsertionPoint();

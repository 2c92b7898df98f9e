// The joint Jacobian of the 2D step, for the step and its tests.
#pragma once

#include "base/matrix_nm.h"
#include "physics/world_2d.h"

// Resizes g to the joint's block from the bodies' current angles: 2 x 3 over
// A's (angle, x, y) for a fixed joint, 2 x 6 (A's block, then B's) otherwise.
void build2DJointJacobian(const Joint2D& joint, MatrixNM* g);

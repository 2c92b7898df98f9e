// The four directions of a point light's tetrahedral shadow maps: one per
// face of a regular tetrahedron around the light, so that the four maps
// together see every direction. The orientation turns the tetrahedron (the
// scene renderers pass the four-map orientation, identity by default).
#pragma once

#include "base/math3d.h"

// Face i's unit direction (i = 0 to 3). The corners A = (0, -1, 0),
// B = (-1, 0.5, 0), C = (0.5, 0.5, s), D = (0.5, 0.5, -s), s = sqrt(3/4),
// are turned as points (row vector x orientation) and centred on their
// mean; face 0 looks at the mean of B, A, C, face 1 of B, A, D, face 2 of
// D, A, C and face 3 of C, B, D. The identity gives (-0.4682, -0.3511,
// 0.8109), (-0.4682, -0.3511, -0.8109), (0.9363, -0.3511, 0) and (0, 1, 0).
void fourtyFaceDirections(const Matrix4& orientation, Vector3 directions[4]);
// The centre of the turned tetrahedron, the mean of its four corners: (0,
// 0.125, 0) for the identity.
Vector3 fourtyCentre(const Matrix4& orientation);

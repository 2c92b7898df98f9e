// Principal axes of a symmetric 3 x 3 matrix by Jacobi rotations: the
// orientation of box trees and of fitted planes.
#pragma once

#include "base/math3d.h"

// At most this many rotations are made.
inline constexpr int kPrincipalAxesMaxRotations = 500;

// Writes to out, and returns it, a rotation whose rows 0-2 are the unit
// eigenvectors of the symmetric upper 3 x 3 of input (its other elements are
// those of the identity). The rotations stop once the squared off-diagonal
// sum falls below 1e-8, or after 500; the last rotation is kept either way.
// Each rotation zeroes its pivot, the largest off-diagonal element; equal
// diagonal elements take the quarter turn (45 degrees toward the pivot's sign).
// Eigenvectors come in the order the rotations leave them, not sorted.
Matrix4* computePrincipalAxes(Matrix4* out, const Matrix4* input);
// The same rotation under the name the user-interface drawing calls: out
// holds the accumulated Jacobi rotation of the symmetric A (A is not changed).
Matrix4* symmetricEigenvectors(Matrix4* out, const Matrix4* a);

// MatrixNM: the dynamic dense float matrix of the link solvers and the bone
// dynamics, with products, block copies, inversion, a linear solve and the
// constraint Jacobian blocks of one body.
#pragma once

#include "base/math3d.h"

// Elements in row-major order: (r, c) at data[r * cols + c]. An empty matrix
// has no data and rows = cols = 0. The elements are owned (array new).
struct MatrixNM {
    float* data;
    int rows;
    int cols;
};

// Lifetime and shape.
MatrixNM* MatrixNM_construct(MatrixNM* m);  // empty; returns m
void MatrixNM_destruct(MatrixNM* m);        // frees the elements, leaves m empty
void matNMFree(MatrixNM* m);                // the same, for local matrices
// Shape (rows, cols), every element 0. The array is reallocated only when the
// element count changes; a non-positive dimension leaves no elements.
void matNMResize(MatrixNM* m, int rows, int cols);
void matNMZero(MatrixNM* m);
void matNMCopy(MatrixNM* m, const MatrixNM* src);  // resized to src's shape

// Products and rearrangements.
// m := a x b; nothing happens when b.rows differs from a.cols. m must be a
// different matrix from a and b.
void matNMMultiply(MatrixNM* m, const MatrixNM* a, const MatrixNM* b);
MatrixNM* matNMNewTranspose(const MatrixNM* m);         // new heap matrix, caller deletes
MatrixNM* matNMNewNegatedTranspose(const MatrixNM* m);  // the same, negated
// Copies the whole of src into m with src(0, 0) at m(row, col). The block
// must fit; nothing happens for an empty m or a src without rows.
void matNMSetBlock(MatrixNM* m, int row, int col, const MatrixNM* src);
// Copies the nRows x nCols block of src at (srcRow, srcCol) into m at
// (row, col). The blocks must fit; nothing happens for an empty m.
void matNMCopyBlock(MatrixNM* m, int row, int col, const MatrixNM* src, int srcRow, int srcCol, int nRows, int nCols);

// Inversion and solving.
// A new heap inverse of the square matrix m, or null when m is not square.
// No singularity test: a singular m gives non-finite elements.
MatrixNM* matNMNewInverse(const MatrixNM* m);
// m := inverse of src; a non-square src leaves m unchanged.
void matNMSetInverse(MatrixNM* m, const MatrixNM* src);
// A new heap column x with a x = b, by elimination without row exchanges; a
// zero pivot column is skipped and divided by toleranceSmall at the back
// substitution. Null when a is not square or b is not an a.rows x 1 column.
MatrixNM* matNMSolve(const MatrixNM* a, const MatrixNM* b);

// Constraint Jacobian blocks of one body: each resizes m to its shape and
// zeroes it first. s is the body's sign (+1 first body of a link, -1 second).
// With K(p) the block of rows (0, pz, -py), (-pz, 0, px), (py, -px, 0), rows
// 0-2 of the 3D blocks map (angular w, linear v) to s x (w x p + v).
void matNMSetPointJacobian2D(MatrixNM* m, float px, float py, float s);                         // 2 x 3
void matNMSetTranslationJacobian2D(MatrixNM* m, float px, float py, float s);                   // 2 x 3
void matNMSetPointJacobian2DScaled(MatrixNM* m, float px, float py, float s, float k);          // 2 x 3
void matNMSetBallJacobian(MatrixNM* m, const Vector3* p, float s);                              // 3 x 6
void matNMSetPointJacobian(MatrixNM* m, const Vector3* p, float s);                             // 4 x 6
void matNMSetSpringJacobian(MatrixNM* m, const Vector3* p, float s, float k);                   // 4 x 6
void matNMSetPivotJacobian(MatrixNM* m, const Vector3* p, const Vector3* axis, float s);        // 6 x 6
void matNMSetStaticPivotJacobian(MatrixNM* m, const Vector3* p, const Vector3* axis, float s);  // 5 x 6

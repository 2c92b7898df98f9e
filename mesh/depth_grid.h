// A small software rasterizer of triangles into a square grid of depths, and
// the two operations built on it: BORDER SMOOTH (the object as a height field
// over its x-z extent, 512 x 512, whose edge vertices are pulled towards the
// grid blurred with wrap-around, so that opposite edges of a tile meet) and
// the hidden-face removal of QUICK UNSEEN (4,096 x 4,096 along a view).
//
// Grid point: x = column, y = row, z = depth. The winding sign w: when
// |w| > toleranceSmall, a triangle whose integer winding times w is positive
// is culled (neither drawn nor tested, and kept by the hidden-face removal).
#pragma once

#include "mesh/mesh_object.h"

// Mode 0 draws (a cell takes a smaller depth); mode 1 tests: true when every
// covered cell holds something strictly in front, or no cell is covered.
// Culled triangles give true. Cells outside the grid are skipped and
// non-finite points cover nothing.
bool rasterizeDepthTriangle(const Vector3& p1, const Vector3& p2, const Vector3& p3, float* grid, int size, int mode,
                            float w);
// The integer winding of three grid points (columns and rows truncated).
long long depthGridWinding(const Vector3& p1, const Vector3& p2, const Vector3& p3);

// BORDER SMOOTH: the selected faces' vertices (all faces' when none or all
// are selected) within 24 cells of the grid's edge are pulled towards the
// blurred heights; modified set. False, with the object unchanged, for no
// face, a non-finite coordinate or an x or z extent below toleranceSmall.
bool smoothTileBorders(MeshObject* object, float w);
// Deletes, in place, the faces hidden everywhere behind others along the
// transform's y axis (p' = p x T) and those covering no cell, keeping culled
// ones; the transformed positions are left in the vertices' world fields.
// False, with the object unchanged, for no face, a non-finite coordinate, an
// extent below toleranceSmall or no face kept.
bool removeHiddenFaces(MeshObject* object, const Matrix4& transform, float w);
// The transform of a view from eye towards target: the inverse of the frame
// whose y axis is the view direction.
Matrix4 viewDepthTransform(const Vector3& eye, const Vector3& target);

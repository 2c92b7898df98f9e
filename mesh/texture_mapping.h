// Texture coordinate edits and the cylindrical mappers of a MeshObject: the
// mapper selection every mapper starts with, the two mirrorings and the two
// wraps around a cylinder.
#pragma once

#include "mesh/mesh_object.h"

// The mapper selection: every face tag becomes 1, or its select when any face
// has a nonzero select; every vertex mark becomes 0, then 1 on the corners of
// the faces whose tag is nonzero. Returns the number of marked vertices.
int applyMapperSelection(MeshObject* object);

// The selection, then u := 1 - u (v := 1 - v) on every marked vertex. Tags
// and marks are left set. Return the number of vertices edited.
int mapperInvertX(MeshObject* object);
int mapperInvertY(MeshObject* object);

// Wraps the texture around the object's y axis (mapCylindrical) or around
// the longest side of its box (mapCylindricalOrtho, ties to x): u follows the
// angle about the axis in [0, 1), a face straddling the seam (some u above
// 0.85) lifts its corners below 0.15 by 1; v runs from 0 to 1 along the axis,
// and is 0 when the axis has no extent. Only the selected faces are mapped
// (all faces when none is selected). Every face tag, vertex mark and flag
// ends 0.
void mapCylindrical(MeshObject* object);
void mapCylindricalOrtho(MeshObject* object);

// The angle of (p, q) about the axis in [0, 2 pi): atan2(p, q) taken
// positive, with p = q = 0 giving 3 pi / 2.
float cylinderAngle(float p, float q);

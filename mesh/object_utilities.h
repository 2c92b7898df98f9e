// Whole-object utilities: baking the rotation and position into the
// geometry (APPLY ROTATION), the touch test of two world objects, dropping
// the vertices no face uses, and pushing the vertices onto the object's
// bounding sphere (NORMALIZE).
#pragma once

#include "mesh/mesh_object.h"

// Distance below which two world objects touch.
constexpr float kWorldTouchDistance = 0.1f;

// Sets modified; then, unless a position component is a NaN, transforms
// every vertex and key position by R(rotation) + position and every vertex,
// key and face normal by R alone (not renormalised). Position, rotation and
// the world fields stay as they are.
void applyObjectRotation(MeshObject* object);

// True when some world position of a lies closer than 0.1 to some world
// position of b. worldBox of both must be current: it is a prefilter (no
// vertex is compared when on no axis one box's minimum lies within 0.1 of
// the other box's extent).
bool worldObjectsTouch(const MeshObject* a, const MeshObject* b);

// Keeps only the vertices some face uses, renumbered in index order (the
// morph keys follow); every face tag becomes 0. Sets modified.
void dropUnusedVertices(MeshObject* object);

// A new object, copy of this one with every vertex pushed along its own
// direction to the largest vertex distance from the origin (a vertex at the
// origin stays there); normals, faces, name and settings carried over.
MeshObject* normalizeObjectToSphere(const MeshObject* object);

// Whole-object fitting edits and queries: grounding on the largest or
// smallest local y, the local and world bounding boxes, making the heights
// of opposite borders of a tile agree, and the random per-group scaling and
// offsets of ALTER. The random groups draw from the scene's random table,
// so a run from the same table position repeats.
#pragma once

#include "base/math3d.h"
#include "mesh/mesh_object.h"

// Shifts the geometry (and the positions of every morph key) so that the
// largest local y becomes 0, and raises position y by the same amount.
void alignToGround(MeshObject* object);
// The same with the smallest local y.
void alignToTop(MeshObject* object);

// Per-axis bounds of the local (or world, recomputed first) positions. An
// object without vertices gives min 10,000,000 and max -10,000,000. A
// swapped-out object is brought back first.
void computeLocalBoundingBox(MeshObject* object, Vector3* min, Vector3* max);
void computeWorldBoundingBox(MeshObject* object, Vector3* min, Vector3* max);

// Averages every vertex on a border band (0.15) of the local box in x or z
// with up to four nearest vertices of the opposite border, so that the tile
// joins its copies seamlessly. Changes local y only.
void fitBorderHeights(MeshObject* object);

// Gives `label` to the start face and every face connected to it (through
// the neighbour table) whose tag is 0. A start outside the face array does
// nothing.
void floodFillFaceGroup(MeshObject* object, int start, int label);

// Numbers the connected face groups 1..G over the welded neighbour table and
// scales each along `direction` (through the local origin, not normalised)
// by its own factor ((r mod 20) - 10) * step + 1. Non-finite input does nothing.
void scaleFaceGroupsRandomly(MeshObject* object, float step, Vector3 direction);
// The same groups, each moved by ((r mod 20) - 10) * step * direction.
void offsetFaceGroupsRandomly(MeshObject* object, float step, Vector3 direction);

// Scattering over the current world object (the ground): FUR, copies of a
// strand standing on the surface and merged into one added object, and the
// blocking boxes of the added objects that the scatterers test samples against.
#pragma once

#include "base/math3d.h"

struct SceneContext;
struct MeshObject;

// Every added object's world box (worldBox: min x, max x, min y, max y,
// min z, max z): a duplicate of another added object (sourceIndex in the
// table) is its source's local box placed by its own rotation (degrees) and
// position; any other object the box of its world positions.
void computeAddedBlockingBoxes(SceneContext* scene);

// Covers the ground (world object at currentObject) with copies of the
// strand: one per unit of the running sum of face areas x 0.15 x density /
// 100, each with its second axis on the interpolated normal (negated for a
// ground of a kind other than 0), its third along the direction (the x axis
// when the two are parallel) and a random tilt. Appends one added object
// "FUR" (kind 2, option bits 2, every face with the texture), even without
// faces. Draws on from the random table where it stands. A negative density,
// a non-finite direction, a strand that is null or a missing ground adds
// nothing; so does a full added table.
void scatterMeshOverObjects(SceneContext* scene, const MeshObject* strand, Vector3 direction, int density, int texture);

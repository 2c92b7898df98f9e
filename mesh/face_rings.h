// Face ordering and ring mapping from the selected faces: ring numbers (1
// on a selected face, k + 1 next to ring k, 0 where no selected face
// reaches), the face array reordered by ring or by distance from the
// selection, and the ring written into the texture v.
#pragma once

#include <cstdint>

#include "mesh/mesh_object.h"

struct KeyIndexPair {
    float key;
    int32_t index;
};

// Hoare partition sort with the first element as pivot, by descending key,
// between lo and hi inclusive. Not stable: equal keys come out in the order
// the partitioning leaves them, which callers rely on.
void sortKeyIndexPairsDescending(KeyIndexPair* pairs, int lo, int hi);

// Expects tag 1 on the start faces and 0 elsewhere, and the neighbour table
// built; writes the ring numbers into the tags and returns the largest + 1.
int numberFaceRings(MeshObject* object);

// Farthest ring first, then the selected faces, then the faces no selected
// face reaches. Nothing when no face is selected.
void sortFacesByRing(MeshObject* object);
// Nearest to the selection's mean centroid first.
void sortFacesByDistance(MeshObject* object);
// The same with a wave term along x and z (dropped for a box flat in x or z).
void sortFacesByDistanceWithWaves(MeshObject* object);
// Every vertex's v becomes the largest ring of its faces / L; selects end 0.
void mapFaceRingsToTextureV(MeshObject* object);

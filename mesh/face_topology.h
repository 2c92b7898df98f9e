// Face topology of a MeshObject: the face vertex pointers, the neighbour
// table across each face edge, the oriented edge searches, the tag reset,
// and the smoothing group spread over the neighbour table.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/mesh_object.h"

// Fills every face's three neighbour words (faces across edges a-b, b-c,
// c-a; -1 none) and sets neighboursReady. Two faces are neighbours across an
// edge when both hold its two vertex indices, in either order: the neighbour
// is the lowest-numbered other such face. Overwrites the first three words
// of every face's cornerUV. An object without faces is left untouched.
void computeFaceNeighbours(MeshObject* object);

// The same table with vertices at one position (within toleranceSmall)
// counted as one vertex, built on a welded copy. Every face's tag becomes 0
// and its group word its own index; modified is set. Without faces nothing
// changes.
void computeFaceNeighboursWelded(MeshObject* object);
// The same, handing back the welded copy it builds on (the caller's; null
// without faces or memory): MeshObject_duplicate of the object as it was
// once the tags were cleared and the group words numbered, reordered by
// sortVerticesAlongLongestAxis (from 256 vertices), every vertex as copied.
// Its faces' neighbour words are those of the object before the build.
MeshObject* computeFaceNeighboursWeldedWithCopy(MeshObject* object);
// computeFaceNeighboursWelded's neighbours for the faces flagged in
// `wanted` (one flag per face; faces past its end are not wanted): each such
// face's three words as the whole build writes them; the other faces'
// neighbour words are left as they were, and so are every face's tag. The
// group words are numbered and the flags set as the whole build sets them.
void computeFaceNeighboursWeldedFor(MeshObject* object, const std::vector<uint8_t>& wanted);

// The lowest other face that holds the face's edge a-b (b-c, c-a) reversed,
// as one of its own directed edges; -1 when none or for a face outside the
// face array.
int findFaceAcrossEdge01(const MeshObject* object, int face);
int findFaceAcrossEdge12(const MeshObject* object, int face);
int findFaceAcrossEdge20(const MeshObject* object, int face);

// Every vertex's mark 0; every face's ref, tag, select, texture, texture2,
// group and aux 0. Normals, corner data and neighbour words stay.
void clearMeshTags(MeshObject* object);

// Gives tag = value to face f and to every face reachable from it through
// the neighbour table whose normal stays within toleranceMedium of seed face
// s's normal; faces already tagged are not entered. Visits depth first in the
// order neighbour 0, 1, 2 with a work list of its own, so a group may hold
// every face of the mesh. Does nothing for f or s outside the face array, or
// for value 0 (it could never mark a face as entered).
void spreadSmoothingGroup(MeshObject* object, int f, int s, int value);

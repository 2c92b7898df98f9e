// Vertex welds: new objects in which coincident vertices are merged into one
// representative and the faces point at the representatives. All four sort
// the source along its longest axis first (sortVerticesAlongLongestAxis) and
// compare each vertex with the 2 W vertices before it, W being the largest
// slice population; the earliest matching candidate wins and chains always
// end at a representative. The source survives (reordered when it has 256
// vertices or more, its vertex work fields overwritten); the caller owns
// both objects.
#pragma once

#include "mesh/mesh_object.h"

// Merges vertices of one group (the tag of the last face using them), within
// a squared distance of x geometryEpsilon in position and geometryTolerance
// in uv; drops collapsed faces. No keys, the text stays with the source.
MeshObject* mergeCoincidentVertices(MeshObject* source, float x);
// The same merge for a caller that reads its face normals only: the same
// object but for the vertex normals, which keep the representatives' values
// as copied from the source. A `sortedWindow` of 0 or more is for a source
// already sorted, sortVerticesAlongLongestAxis's value for it (as
// sortedCopyAlongLongestAxis gives both): the sort, which would move
// nothing, is not run again.
MeshObject* mergeCoincidentVerticesFaceNormals(MeshObject* source, float x, int sortedWindow = -1);
// The same object for a caller that deletes the source next without reading
// its records: the result takes the source's vertex and face arrays (the
// kept records moved down in place) instead of copies, and the source is left
// without them; its other arrays and settings stay.
MeshObject* mergeCoincidentVerticesFaceNormalsTaking(MeshObject* source, float x, int sortedWindow = -1);
// The same, and uv2 must also match within geometryTolerance.
MeshObject* mergeCoincidentVerticesBothUv(MeshObject* source, float x);

// Merges the vertices of tagged faces (all vertices when no face is tagged)
// that lie within a of a vertex before them in position and b in texture
// coordinates (any texture coordinates when b < 0); keeps every face and its
// order, and carries the morph keys and the text (the source's text pointer
// is cleared). Null for a source without faces.
MeshObject* weldTaggedVertices(MeshObject* source, float a, float b);
// weldTaggedVertices' faces for a caller that reads only the topology: the
// same faces in the same order with the same corners and group words, and
// the same vertex count, but no vertex array and no other face field
// written (the text stays with the source). Null for a source without faces.
MeshObject* weldTaggedCorners(MeshObject* source, float a, float b);

// Merges each vertex into a representative within a in position and b in uv;
// drops collapsed faces and clears the corner coordinates; carries the morph
// keys with per-key normals and leaves the vertices at key 0's positions; the
// text moves when the source has keys.
MeshObject* weldVerticesWithKeys(MeshObject* source, float a, float b);

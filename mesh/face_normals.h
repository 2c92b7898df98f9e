// Per-face normal steps of the vertex-normal routines, and the plain local
// and world face normals. A face normal is the unit vector along
// (c - a) x (b - a) of its corners a, b, c.
#pragma once

#include "mesh/mesh_object.h"

// The robust face normal: taken at the first corner whose two edges are
// longer than toleranceSmall and not parallel (corner a, then b, then c; all
// give the orientation (c - a) x (b - a)); (0, 0, 0) when no corner
// qualifies. Stored in the face's normal. True when a normal was found.
bool computeRobustFaceNormal(const MeshObject* object, MeshFace* face);

// computeRobustFaceNormal for the four faces f[0] to f[3], every corner of
// which must lie in the object's vertex array; bit l of the result is set
// when face l's normal was found. Four at a time where SSE2 is available.
int computeRobustFaceNormalsOfFour(const MeshObject* object, MeshFace* f);

// computeRobustFaceNormal for the faces [first, last) in turn (the range
// clamped to the object's faces), with the same normals bit for bit. Four
// faces at a time where SSE2 is available.
void computeRobustFaceNormals(MeshObject* object, int first, int last);

// The robust face normal, stored in the face and added to the normal of each
// of its three vertices.
bool computeFaceNormalAccumulate(MeshFace* face, MeshObject* object);
// computeFaceNormalAccumulate for the faces [first, last) in turn (the range
// clamped to the object's faces): the same face normals and the same sums
// bit for bit, the normals found four faces at a time where SSE2 is
// available.
void accumulateRobustFaceNormals(MeshObject* object, int first, int last);

// The marked form: the robust face normal, stored in the face and added to
// the normal of each corner vertex whose mark is 0 (a vertex named twice
// receives it twice).
bool computeFaceNormalAndAccumulate(MeshFace* face, MeshObject* object);

// normal := normalise((c - a) x (b - a)) of the local positions, worldNormal
// the same of the world positions. A degenerate face gets (0, 0, 0).
bool computeFaceLocalNormal(MeshFace* face, MeshObject* object);
bool computeFaceWorldNormal(MeshFace* face, MeshObject* object);

// The shared-position steps: the face normal normalise((c - a) x (b - a))
// (zero for a degenerate face) is stored in the face and added once to every
// candidate vertex whose flag is set and which sits at one of the corners:
// equal posKey and a squared distance below toleranceSmall (corners tried in
// order a, b, c). Each addition adds 1 to the vertex's mark. The candidates:
// - accumulateFaceNormalShared: every vertex, or, when the object has a
//   coincidentVertices table, each corner and the vertices listed for it;
// - accumulateFaceNormalSharedWindow: the vertex indices from
//   max(0, smallest corner - sortWindow) to min(vertexCount, largest corner
//   + sortWindow), every vertex when sortWindow is -1;
// - accumulateFaceNormalSharedGrid: the vertices listed in the vertexGrid
//   cell holding the face's centroid (also within the window while
//   sortWindow >= 0).
void accumulateFaceNormalShared(MeshFace* face, MeshObject* object);
void accumulateFaceNormalSharedWindow(MeshFace* face, MeshObject* object);
void accumulateFaceNormalSharedGrid(MeshFace* face, MeshObject* object);

// Removing degenerate and folded faces from a mesh: the repair of DEGEN and
// of the boolean results' clean-up.
#pragma once

struct MeshObject;

// The tag and mark of every face cleared; clearWorkMarks also the vertex
// work words.
void clearFaceMarks(MeshObject* object);
void clearWorkMarks(MeshObject* object);

// Whether face f has no area, lies on a line (V1 on the segment V0-V2), has
// no usable normal, is folded against a neighbour or has bad indices.
bool isDegenerateFace(const MeshObject* object, int f);
// The same with the neighbours found through an edge index of the object.
struct OrientedEdgeIndex;
bool isDegenerateFace(const MeshObject* object, int f, const OrientedEdgeIndex* index);

// A new object without the degenerate faces: the source welded with `weld`
// (toleranceSmall, toleranceMedium) and re-meshed, the degenerate faces
// dropped, welded and re-meshed again. Null when a weld or re-mesh leaves
// nothing. The source stays the caller's.
using DegenerateWeld = MeshObject* (*)(MeshObject* source, float positionTolerance, float uvTolerance);
MeshObject* removeDegenerateFaces(MeshObject* source, DegenerateWeld weld);
// The same object but for its vertex normals, which are left zero, for a
// caller that simplifies it next (simplifyMeshOnce computes every normal
// again and reads none of the source's).
MeshObject* removeDegenerateFacesToSimplify(MeshObject* source, DegenerateWeld weld);

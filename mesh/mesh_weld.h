// The weld that ends nearly every modelling operation: a new object in which
// vertices at the same place with the same texture coordinates (each within
// a tolerance) are one vertex, collapsed faces dropped and vertex normals
// computed anew.
//
// Near vertices are found by the longest-axis sort (objects of 256 vertices
// or more are reordered into 512 slices) and a backward window of twice the
// fullest slice's population: vertex k is compared with the vertices from
// k - 2 W to k - 1, and the first whose squared position distance is below
// the squared position tolerance and whose squared uv distance is below the
// squared uv tolerance takes it (its representative when it has one).
// Smaller objects are not sorted, so each vertex meets every earlier one.
// The matches are looked up in a grid of cells a little wider than the
// position tolerance, which gives the window's answers without reading the
// whole window; a tolerance or coordinates too large for the grid's cells
// read the window vertex by vertex.
//
// Tolerances the callers pass (position, uv): weldMeshDefault (toleranceSmall,
// 0.001); the degenerate clean-up, the level-of-detail commands and the
// booleans (toleranceSmall, toleranceMedium); LINEAR (toleranceSmall,
// toleranceMedium times the command's factor); LINEARMESH and the decimation
// (toleranceSmall, 100: uv takes no part); meshLinear (toleranceSmall,
// 0.1 toleranceMedium); the in-place weld (toleranceSmall, 0.5 toleranceMedium).
//
// The weld holds no state and writes nothing process-wide, so several threads
// may weld their own objects at once.
#pragma once

#include "mesh/mesh_object.h"

// Returns the welded object (the caller owns it), or null when no face is
// left. A negative uvTolerance lets any texture coordinates match. When some
// face has a non-zero select, only the vertices of selected faces are merged
// away (into any earlier vertex). The source is reordered (256 vertices or
// more), its NaN texture coordinates become 0 and its vertex work words are
// overwritten; the result keeps the source's NaN values.
MeshObject* weldMesh(MeshObject* source, float positionTolerance, float uvTolerance);
// weldMesh for a caller whose next step welds the result again (weldMesh or
// a vertex weld): that step reads positions, texture coordinates and corners
// only and recomputes every normal, so the vertex and face normals are left
// as copied from the source instead of computed (they are computed as by
// weldMesh when the source has morph keys).
MeshObject* weldMeshForReweld(MeshObject* source, float positionTolerance, float uvTolerance);
// weldMeshForReweld for a caller that deletes the source next: the same
// object, read from the source in the sort's order instead of reordering it
// first (without morph keys or other per-vertex arrays), so the source's
// records are not moved; the source is left in its order, with its NaN
// texture coordinates 0 and its faces' size words written.
MeshObject* weldMeshForReweldBeforeDeleting(MeshObject* source, float positionTolerance, float uvTolerance);
// weldMeshForReweldBeforeDeleting, with *apart set to what
// weldLeavesVerticesApart(source, positionTolerance) gives for the source as
// it is on entry, found in the weld's own passes over it (its sort's box
// among them) instead of a pass of its own; false when the weld gives null.
MeshObject* weldMeshForReweldBeforeDeletingApart(MeshObject* source, float positionTolerance, float uvTolerance,
                                                 bool* apart);
// Whether weldMesh (or weldMeshForReweld) of this source, as it is now,
// leaves no two vertices within its position and uv tolerances of each other
// (nor within any smaller ones): every vertex is a candidate (no face
// selected), and every pair that matches lies within the window, because the
// source has fewer than 256 vertices, or every position is finite and the
// longest side of the vertices' box is at least 1,024 position tolerances.
// False when it cannot tell.
bool weldLeavesVerticesApart(const MeshObject* source, float positionTolerance);
// weldMesh of a source no two of whose vertices match within the tolerances:
// a weld's result that weldLeavesVerticesApart admitted, welded again with
// tolerances no larger than that weld's. The same object weldMesh gives (the
// same sort, every vertex kept, the same faces and normals) without the search.
MeshObject* weldMeshOfVerticesApart(MeshObject* source, float positionTolerance, float uvTolerance);
// weldMesh for a caller that re-meshes the result by tag and then drops it
// (the re-mesh reads the face normals, not the vertex normals): the face
// normals are computed as weldMesh computes them, the vertex normals are
// left as copied from the source (all are computed when it has morph keys).
MeshObject* weldMeshForRemesh(MeshObject* source, float positionTolerance, float uvTolerance);
// weldMeshForRemesh for a caller that deletes the source next, reading it in
// place as weldMeshForReweldBeforeDeleting does: the same object.
MeshObject* weldMeshForRemeshBeforeDeleting(MeshObject* source, float positionTolerance, float uvTolerance);
// weldMeshOfVerticesApart with the normals of weldMeshForRemesh, for a caller
// that deletes the source next: without morph keys the result takes the
// source's vertex and face arrays (the same bytes weldMeshOfVerticesApart
// would copy) and the source is left without vertices or faces.
MeshObject* weldMeshOfVerticesApartTakingForRemesh(MeshObject* source, float positionTolerance, float uvTolerance);
// The same operation under the name the commands and natives call.
MeshObject* weldMeshTolerance(MeshObject* source, float positionTolerance, float uvTolerance);
// weldMesh with toleranceSmall and 0.001.
MeshObject* weldMeshDefault(MeshObject* source);

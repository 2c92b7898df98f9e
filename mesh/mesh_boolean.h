// Cutting one MeshObject A by a cutter B with the split engine:
// splitMeshByMesh gives the faces of A on either side of B's surface (the
// faces B crosses cut along it), booleanMeshByMesh the faces of A kept on
// one side. Neither changes A or B: both work on copies. When B has a
// boolean proxy (childA) the proxy is the cutter.
//
// mode 1: the first (or only) output keeps the faces inside B; any other
// value the faces outside. s turns the cutter's planes (-1 inside out, for
// cutters of a non-zero kind). t is the tolerance factor of the splitter and
// the inside test. The context is the caller's (initMeshSplitContext); the
// operation leaves its tree for the caller to clear, frees its working arrays
// and keeps coplanarPatches as the boolean sets it (1).
//
// Results are new heap objects the caller owns, with A's position, rotation
// and settings. The working arrays grow on demand; when memory runs out the
// operation frees its copies and returns null.
#pragma once

#include "mesh/mesh_object.h"
#include "mesh/mesh_split.h"

// Both outputs null first; null both when no cutter face is crossed, the
// cutter yields no tree or the first output would have no faces (the second
// may have none). Vertex normals of the outputs are zero.
void splitMeshByMesh(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                     MeshObject** first, MeshObject** second);

// exact non-zero selects the faces with the triangle test, zero with the
// boxes enlarged twice (then one gap-filling pass over the cutter). Null when
// no cutter face is touched or no face is kept. Vertex normals computed.
MeshObject* booleanMeshByMesh(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                              int exact);
// The same faces and vertices for a caller that welds the result first (the
// boolean command's clean-up): the welds read positions, texture coordinates
// and corners and recompute every normal, so the normals are left zero, and
// the cut's own object is returned instead of a copy.
MeshObject* booleanMeshByMeshToWeld(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s,
                                    float t, int exact);

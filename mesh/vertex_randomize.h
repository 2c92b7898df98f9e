// Vertex randomisation and dispatch: moving vertices along their normals by
// random amounts (coincident copies together, so surfaces stay closed),
// giving each face its own copy of the marked vertices, and shifting the
// uv of connected groups of marked faces by random whole tiles of a 2 x 2
// atlas. Randomness comes from the engine's random table, which none of
// these rewinds.
#pragma once

#include <cstdint>

#include "mesh/mesh_object.h"

// The place key of a local position for the largest vertex distance r:
// (q(z) 512 + q(y)) 512 + q(x) with q(s) = (int)(256 / r s + 256).
int32_t vertexPlaceKey(const Vector3& p, float r);

// Moves every vertex along its normal by (draw mod 10000) / 10000 x the
// amplitude (2 smallest + largest extent) / 3 x 0.05 x factor; the first of
// a set of coincident vertices moves them all. Vertex marks end holding the
// place keys. A non-finite factor changes nothing.
void randomizeVerticesAlongNormals(MeshObject* object, float factor);

// A new object in which every face has its own copies of the marked
// vertices (nonzero mark) it uses; unmarked vertices stay shared. Null when
// no vertex is marked.
MeshObject* dispatchVertices(const MeshObject* object);

// A new object whose connected groups of selected faces each move their uv
// by 1 in u (and in v) when a draw mod 1000 exceeds the chance (per mille,
// clamped to 0..1,000); the selected faces come after the others. A plain
// duplicate when no face is selected. Tags, selects, marks and flags end 0.
MeshObject* dispatchMap(MeshObject* object, int chance);

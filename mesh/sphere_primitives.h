// UV spheres of radius r and n segments: the ringed sphere of newSphere and
// fxDrawBubble, the plain sphere of ADD SPHERE and the seamless physics proxy
// (the environment sphere is in mesh/environment_sphere.h). Each fills a
// freshly constructed object (old arrays are not freed), names it "OBJ",
// gives every face tag 0, sets the face vertex pointers and the normals.
//
// Vertex 0 is the south pole (0, 0, -r), vertex 1 the north pole (0, 0, r);
// the rings follow, ring k at polar angle (k + 1) pi / n.
#pragma once

#include "mesh/mesh_object.h"

// Segment counts come from scripts: spheres take 2 to 4,096 (clamped), and
// are built only within the object limits (mesh_object.h): from 1,449
// segments on, 2n(n - 1) passes kMeshMaxFaces, and the builders refuse
// before allocating (false, the object left empty).
constexpr int kSphereMinSegments = 2;
constexpr int kSphereMaxSegments = 4096;
int clampSphereSegments(int n);

// n^2 + 1 vertices (rings of n + 1, the last repeating the first at the
// seam), 2n(n - 1) faces; odd rings turned by half a segment so that the
// bands are near-equilateral. u runs along the axis (z / 2r + 0.5), v round
// it; the colour darkens as u^3 towards the south pole; the poles get uv
// (-1.5, 0) and (2.5, 0). The faces face the centre: newSphere and
// fxDrawBubble turn the object inside out afterwards.
// byteLimit bounds the records on top of the object limits.
bool buildSphereMesh(MeshObject* object, float r, int n, int64_t byteLimit = kMeshNoByteLimit);
// The same sphere without the half-segment turn: every band is cut the way
// the even bands of buildSphereMesh are.
bool buildPlainSphereMesh(MeshObject* object, float r, int n);
// n(n - 1) + 2 vertices (no seam copies, ring neighbours wrap round) and
// 2n(n - 1) faces wound the other way, facing out.
bool buildSeamlessSphereMesh(MeshObject* object, float r, int n);

// Names the object (at most 127 characters, NUL-terminated): the builders'
// "OBJ" and "QUAD".
void setPrimitiveName(MeshObject* object, const char* name);

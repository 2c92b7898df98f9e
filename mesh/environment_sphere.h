// The environment sphere of the engine set-up's sky dome and of the ADD
// ENVIRO command: a UV sphere of radius r and n segments whose first and last
// rings lie on the poles, every vertex white.
#pragma once

#include "mesh/mesh_object.h"

// The environment sphere takes 3 to 4,096 segments (its rings divide by n - 2).
constexpr int kEnvironmentSphereMinSegments = 3;

// Fills a freshly constructed object (old arrays are not freed) with n^2 + 1
// vertices and 2n(n - 1) faces, named "OBJ", every face tag 0: rings k = 0
// .. n - 2 at polar angle k pi / (n - 2), odd vertices of a ring turned by a
// quarter segment; u = m / n round the axis, or with mirrorU folded back at
// the half turn, v = k / (n - 2) along it; both poles uv (0, 0). Normals are
// shared between vertices at one position.
void buildEnvironmentSphereMesh(MeshObject* object, float r, int n, int mirrorU);
// The same sphere without its normals: vertex normals zero, face normals and
// tags as the allocation left them, face vertex pointers set. For a caller
// that computes its own normals next (the shared normals compare every face
// with every vertex, which costs as much as the rest of the sky dome's set-up).
void buildEnvironmentSphereGeometry(MeshObject* object, float r, int n, int mirrorU);
// ADD ENVIRO's form: mirrorU 0.
void buildEnvironmentSphere(MeshObject* object, float r, int n);

// Relaxing a mesh like a net of springs: sweeps over the faces that shorten
// every edge longer than its target length, towards a fixed length or
// towards the rest lengths recorded earlier on each face.
//
// A sweep visits the faces in index order and each face's edges a-b, b-c,
// c-a in that order, every step seeing the positions the previous steps
// left, so an edge shared by two faces is treated twice. Only the local
// positions move: normals, world positions and the modified flag are left
// to the caller. An edge of length 0 has no direction and is skipped, and a
// face naming a vertex outside the array takes no part.
#pragma once

#include "mesh/mesh_object.h"

// How an edge longer than its target is brought back: both rules end with
// the edge exactly at the target length along its old direction.
enum class RelaxRule {
    Averaging,  // the first end moves half way towards its place on the target-length edge
    Centring,   // the edge is set to the target length about its old midpoint
};

// The rest lengths live in the first three floats of each face's corner
// work area (shared with the neighbour table and the collision data):
// edge a-b, b-c, c-a.
void recordRestLengths(MeshObject* object);
float faceRestLength(const MeshFace& face, int edge);

// `sweeps` sweeps with every edge's target `length`.
void relaxToLength(MeshObject* object, int sweeps, float length, RelaxRule rule);
// `sweeps` sweeps with every edge's recorded rest length as its target.
void relaxToRestLengths(MeshObject* object, int sweeps, RelaxRule rule);

// The static collision mesh of a physics environment (its collision
// instance): the mesh, its placement at the start and end of a step, its face
// partition tree, the surface's response and friction, and the bounds the
// broad phase tests. Also the preparation of a mesh's faces for collision.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "physics/collision_tree.h"

struct MeshObject;

struct EnvMeshEntry {
    MeshObject* mesh;             // held, not owned
    Vector3 previousPosition;     // placement at the start of the running step
    Vector3 previousRotation;     // degrees
    Vector3 position;             // placement to reach at its end
    Vector3 rotation;             // degrees
    CollisionTree partitionTree;  // face partition of the mesh, built with the entry's depth
    Matrix4 placement;            // rotation then translation of the mesh
    float response;               // restitution; negative marks water, minus its viscosity
    float friction;
    unsigned char enabled;    // 1 once initialised
    unsigned char keyed;      // 1 when placement was given directly (setCollisionInstanceMatrix)
    unsigned char heldStill;  // 1: the step leaves the mesh where it is
    Vector3 boundsMin;        // world box of the faces' vertices (updateCollisionInstance)
    Vector3 boundsMax;
    Vector3 halfExtents;      // largest absolute local coordinate per axis, at least toleranceMedium
    float radius;             // length of the half extents before that lower limit
    unsigned char refreshed;  // 1 after the first refresh
};

// The same record serves every static-mesh instance.
using CollisionInstance = EnvMeshEntry;

// Stores mesh, response and friction, sets enabled, builds the partition
// tree over all faces to depth (0..24; a tree the entry held is freed first,
// so the header must have been initialised), computes the mesh's world
// vertices and sets the placement to the mesh's rotation (degrees) then
// position. The positions and rotations are the caller's.
void initCollisionInstance(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, int depth);
// The environment's name for the same routine.
void initEnvMeshEntry(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, int depth);
// The same with the grouped partition tree (buildGroupCollisionTree) in
// place of the face tree.
void initCollisionInstanceGrouped(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, int depth);
void initEnvMeshEntryGrouped(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, int depth);

// The per-step refresh: world vertices from the mesh's placement (or the
// given one when keyed), following morph keys blended from keyFrom to keyTo
// by keyBlend; every face's centre and half extents; the world bounds; the
// local half extents and radius; refreshed = 1.
void updateCollisionInstance(EnvMeshEntry* entry);

// Gives the instance this placement and marks it as given (keyed = 1).
void setCollisionInstanceMatrix(EnvMeshEntry* entry, const Matrix4* matrix);

// Per-face radius (size, about the local centroid) and world half extents
// (the last three words of cornerUV); the mesh's welded edge set, each edge
// once in the direction of the first face that adds it; and per face, in the
// first three words of cornerUV, the int flags of its edges (a, b), (b, c),
// (c, a): 1 when the welded edge is stored in this face's direction.
void prepareCollisionFaces(MeshObject* mesh);

// Readers of the six collision words of a face (cornerUV's storage).
float faceCollisionFloat(const struct MeshFace* face, int word);
int32_t faceCollisionInt(const struct MeshFace* face, int word);

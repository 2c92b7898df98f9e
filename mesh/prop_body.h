// The PropBody, the rigid-body record of the physics that every MeshObject
// embeds, and its sphere grid: a coarse grid of at most 4 x 4 x 4 spheres
// that stands for the body's mesh in collisions.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "physics/box_tree.h"  // BoxTreeNode, IntBuffer and their frees

struct MeshObject;

// Cells are indexed x + 4y + 16z; those outside nx x ny x nz stay unused.
struct PropSphereCell {
    Vector3 centre;
    float radius;
    unsigned char used;
};

struct PropSphereGrid {
    int nx, ny, nz;  // 1 to 4 cells along each axis
    PropSphereCell cells[64];
};

// The fields construction, destruction and body set-up fix, in record order.
// Those the physics step alone gives a meaning (motion, the step scalars and
// switch bytes) carry neutral names; the physics owns their behaviour.
struct PropBody {
    int32_t bodyIndex;            // 0: the body's place in its environment's body array
    unsigned char envFlag;        // 0: the environment's clean-up destroys bodies where it is set
    unsigned char stepBytes[2];   // 0, 0
    float stepScalar;             // 0
    Vector3 position;             // world position
    Vector3 velocity;             // motion: zeroed by resetPropMotion
    Vector3 angularVelocity;
    Vector3 force;
    Vector3 torque;
    Vector3 displacement;         // accumulated motion
    Quaternion orientation;       // (s, x, y, z)
    Quaternion previousOrientation[2];
    float damping;                // 0: the link solver keeps 1 - damping
    Vector3 dampingVector;        // 0
    Matrix4 inertiaMatrices[8];   // identity; [0] the diagonal inertia tensor, [1] its inverse
    Matrix4 stepMatrix;           // identity
    float restitution;
    float friction;               // 0.3; body set-up takes the environment's setting
    float motionScalar;           // zeroed by resetPropMotion
    PropBody* overlapBody;        // null: the largest earlier body this one overlaps
    float mass;
    float inverseMass;            // 1 / mass
    int16_t shapeKind;            // 0; 1 box, 2 sphere, 5 cylinder, 6 mesh
    int16_t shapeFlags;           // 0
    Vector3 boxHalfSize;
    float radius;
    float height;                 // cylinder height
    BoxTreeNode* boxTree;         // owned; null when none
    IntBuffer* contactBuffer;     // owned count-and-buffer pair of contacts; null when none
    PropSphereGrid* sphereGrid;   // owned (new); null when none
    MeshObject* mesh;             // null: the mesh copy the body was built from (not freed here)
    float meshScalar;             // 0
    unsigned char switches[6];    // 0, 0, 1, 0, 0, 1
    unsigned char meshSphere;     // 1: a mesh body counts as a sphere for its inertia
    int32_t meshSphereWord;       // 0
    Matrix4 propMatrix;           // identity: world matrix of the body
    Matrix4 propRotationMatrix;   // identity: its rotation alone
};

// Cells along the longest axis of the sphere grids body set-up builds: -1
// automatic (3 for a source of at most 32 faces, else 4), 0 no grid, any
// positive value as given. -1 at start; "int setSpherePartitionDegree(int
// level)" sets it.
extern int spherePartitionDegree;

// The cell count body set-up passes to buildPropSphereGrid for a source of
// faceCount faces under the current degree; 0 means the body gets no grid.
int propSphereGridCells(int faceCount);

// Gives the body its construction values (see the record) and returns it.
PropBody* PropBody_construct(PropBody* body);

// Frees the body's box tree, contact buffer and sphere grid, each when
// present, and nulls the three pointers. The mesh copy is not freed and
// nothing else of the body changes.
void PropBody_destroy(PropBody* body);

// A new grid of at most a cells (a is at most 4 in effect) along the longest
// axis of the object's local vertex box. Also writes every vertex's `work`
// (its cell) and every face's `cell`.
PropSphereGrid* buildPropSphereGrid(MeshObject* object, int a);

// The PropBody, the rigid-body record of the physics that every MeshObject
// embeds, and its sphere grid: a coarse grid of at most 4 x 4 x 4 spheres
// that stands for the body's mesh in collisions.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "mesh/box_tree.h"  // BoxTreeNode, IntBuffer and their frees

struct MeshObject;

// Every collision query takes a contact slot (0 to 3): it selects the result
// list of a partition tree, the contact list of an environment and one mark
// byte of each face and sphere-grid cell, so that queries on different slots
// never overwrite each other's marks.
inline constexpr int kContactSlots = 4;
inline constexpr bool validContactSlot(int slot) { return slot >= 0 && slot < kContactSlots; }

// Cells are indexed x + 4y + 16z; those outside nx x ny x nz stay unused.
struct PropSphereCell {
    Vector3 centre;
    float radius;
    unsigned char marks[kContactSlots];  // per contact slot: 1 while the cell is near the other shape
    unsigned char used;
    Vector3 worldCentre;  // centre placed by the body's step world matrix (updatePropWorldData)
};

struct PropSphereGrid {
    int nx, ny, nz;  // 1 to 4 cells along each axis
    PropSphereCell cells[64];
};

// The rigid body, in record order. Construction gives the values after each
// field (unlisted ones start at 0); the physics owns the behaviour of the
// motion and step fields.
struct PropBody {
    int32_t bodyIndex;          // 0: the body's place in its environment's body array
    unsigned char envFlag;      // 0: the environment's clean-up destroys bodies where it is set
    unsigned char linked;       // 0: 1 once a link joins the body (the link solver moves it)
    unsigned char isStatic;     // 0: 1 for a body that never moves in the link solver
    float stepMargin;           // 0: the step's margin of the swept tests
    Vector3 position;           // world position; for a cylinder the middle of its axis
    Vector3 predictedPosition;  // expected at the end of the step, then after each integration: the swept tests' end
    Vector3 savedPosition;      // at the start of the sub-iteration's integration: the swept tests' start
    Vector3 velocity;           // motion: zeroed by resetPropMotion
    Vector3 angularVelocity;    // world axes, radians per time unit
    Vector3 force;              // acting during the current sub-iteration
    Vector3 torque;
    Vector3 displacement;        // accumulated motion
    Vector3 appliedImpulse;      // given by the script, applied once by the next step
    Vector3 impulsePoint;        // world point where it acts
    Quaternion orientation;      // (s, x, y, z)
    Quaternion lastOrientation;  // copies of orientation after resetPropMotion
    Quaternion savedOrientation;
    float damping;                // 0: fraction of spin the link solver removes per sub-step
    Vector3 spinAxis;             // 0: unit axis of the angular velocity (link solver)
    Matrix4 inertia;              // identity: body-space inertia tensor (diagonal)
    Matrix4 inverseInertia;       // identity: its inverse
    Matrix4 worldInertia;         // identity
    Matrix4 worldInverseInertia;  // identity
    Matrix4 stepWorldMatrix;      // identity: world matrix of the running sub-iteration
    Matrix4 stepRotationMatrix;   // identity: its rotation alone
    Matrix4 shapeMatrix;          // identity: reset by every shape setter
    float restitution;
    float friction;         // 0.3; body set-up takes the environment's setting
    float contactScore;     // 0
    PropBody* supportBody;  // null: the largest earlier body this one overlaps
    float mass;
    float inverseMass;                // 1 / mass
    int16_t shapeKind;                // 0: 1 box, 2 sphere, 3 box tree, 4 multi-part, 5 cylinder, 6 mesh
    int16_t noCollision;              // 0
    Vector3 boxAxes[3];               // 0: the local unit axes of a box shape
    Vector3 boxHalfExtents;           // half extents of a box shape
    float radius;                     // bounding radius; a sphere's radius; a cylinder's cross-section
    Vector3 cylinderAxis;             // local unit axis of a cylinder
    float cylinderLength;             // whole length between the cylinder's cap discs
    BoxTreeNode* boxTree;             // owned; null when none
    IntBuffer* sphereTree;            // owned multi-part record {node count, nodes}; null when none
    PropSphereGrid* sphereGrid;       // owned (new); null when none
    MeshObject* mesh;                 // null: the mesh copy the body was built from (not freed here)
    float bodyViscosity;              // 0
    int32_t restCounter;              // 0
    unsigned char restTouched;        // 0
    unsigned char resting;            // 0: 1 while the body sleeps (the step sets and clears it)
    unsigned char contactCount;       // 0: raised by the collision phase, cleared by the link solver
    unsigned char worldCollision;     // 1
    unsigned char faceTestFlag;       // 0: the exact-mesh flag of flagged mesh bodies
    unsigned char accumulateImpulse;  // 0
    unsigned char scriptForceSet;     // 0: 1 once the script gave `force`, until the next step acts on it
    unsigned char stepSwitch;         // 1
    unsigned char sphereInertiaFlag;  // 0: a mesh body takes the inertia of a solid sphere
    int32_t movingFlag;               // 0
    // Step and link-solver state.
    int32_t linkGroup;      // 0: a linked body is not tested against linked bodies of its own group
    Vector3 savedVelocity;  // at the start of the sub-iteration's integration
    Vector3 savedAngularVelocity;
    Vector3 lastVelocity;  // at its end
    Vector3 lastAngularVelocity;
    Vector3 angularAcceleration;  // torque through the world inverse inertia
    int32_t touchedByMover;       // 0: a moving body hit this linked body in the collision phase
    int32_t listColumn;           // the body's entry in the body table of the link list last collected
    Vector3 linkDirections[32];   // unit direction of each anchor a link gave the body (zero for a zero anchor)
    int32_t linkDirectionCount;   // 0; stops at 32
    unsigned char fluid;          // 0: a fluid body (propFluid)
    float temperature;            // fluid bodies
    Matrix4 propWorldMatrix;      // identity: rotation by orientation, then translation by position
    Matrix4 propRotationMatrix;   // identity: its rotation alone
    // Body set-up from scene objects.
    MeshObject*
        treeMesh;  // null: owned copy the box tree was built over when it is not `mesh` (freed by PropBody_destroy)
    float deformableFriction;     // 0: friction the link texts give the bodies they join
    unsigned char linkCollision;  // 0: a deformable's piece made while setDeformableCollision was on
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

// Frees the body's box tree, multi-part record, sphere grid and tree mesh,
// each when present, and nulls the four pointers. The mesh copy is not freed
// and nothing else of the body changes.
void PropBody_destroy(PropBody* body);

// A new grid of at most a cells (a is at most 4 in effect) along the longest
// axis of the object's local vertex box. Also writes every vertex's `work`
// (its cell) and every face's `cell`.
PropSphereGrid* buildPropSphereGrid(MeshObject* object, int a);

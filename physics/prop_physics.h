// The physical rules of a rigid body: its shape kind, mass, radius and
// restitution, its inertia by shape, the reset of its motion, and its world
// and rotation matrices.
#pragma once

#include "base/math3d.h"
#include "mesh/prop_body.h"

// Shape kinds (PropBody::shapeKind).
inline constexpr int16_t kShapeNone = 0;
inline constexpr int16_t kShapeBox = 1;
inline constexpr int16_t kShapeSphere = 2;
inline constexpr int16_t kShapeBoxTree = 3;
inline constexpr int16_t kShapeMultiPart = 4;
inline constexpr int16_t kShapeCylinder = 5;
inline constexpr int16_t kShapeMesh = 6;

// Shape setters: each sets the kind and resets shapeMatrix to identity.
// Sphere and tree clear faceTestFlag and forget the mesh copy (not freed);
// mesh clears faceTestFlag and sphereInertiaFlag; the flagged mesh sets
// faceTestFlag (the face-level test between two such bodies).
void setPropShapeSphere(PropBody* body);
void setPropShapeTree(PropBody* body);
void setPropShapeMesh(PropBody* body);
void setPropShapeMeshFlagged(PropBody* body);

// radius = r; a non-finite or negative r is refused (false, nothing changed).
bool setPropRadius(PropBody* body, float r);
// mass = m and inverseMass = 1 / m; m <= 0 or non-finite is refused (false,
// nothing changed), so no body gets an infinite or negative inverse mass.
bool setPropMass(PropBody* body, float m);
void setPropRestitution(PropBody* body, float r);

// inertia and inverseInertia from shapeKind, mass and the shape's sizes:
// box (1) from boxHalfExtents, box tree (3), multi-part (4) and mesh (6)
// from the box tree's root half extents (no tree: zero sizes), sphere (2)
// and a mesh with sphereInertiaFlag as a solid sphere of radius, cylinder (5)
// along z of radius and cylinderLength. Other kinds keep inertia as it is.
// inverseInertia is the diagonal of reciprocals (elements 0, 5, 10; 15 is 1).
void computePropInertia(PropBody* body);

// Velocity, angular velocity, force, torque and spinAxis to 0; the last and
// saved orientations become copies of orientation.
void resetPropMotion(PropBody* body);

// Identity rotated by the orientation, then translated by the position.
Matrix4 buildPropMatrix(const PropBody* body);
// The same without the translation.
Matrix4 buildPropRotationMatrix(const PropBody* body);
// propWorldMatrix and propRotationMatrix from the two builders.
void updatePropMatrices(PropBody* body);

// Moving an added object with collision response ("int
// movePhysicCollision(int add,vector dep)"): the object is pushed by a
// displacement against the world and added objects around it, so that it
// stops in front of them, slides along them and turns on them.
//
// Each call builds a temporary environment whose one static mesh merges the
// objects whose boxes meet the mover's enlarged box; the mover is a rigid
// body kept between calls for the same object (its velocities carry over).
// When the moved body touches nothing the plain move is taken; otherwise 50
// steps of 0.02 push the body by the displacement.
#pragma once

#include "base/math3d.h"

struct SceneContext;
struct EnvPhysic;
struct MeshObject;
struct PropBody;

// The kept body and the added object it was made for (-1: none).
extern PropBody* moveBody;
extern int moveBodyObject;

// Moves added object a of the scene by dep (position and rotation). 1 when
// moved; 0, nothing changed, for a number outside the added table, an empty
// slot or a displacement that is not finite.
int moveAddedWithCollision(SceneContext* scene, int a, Vector3 dep);

// A new body for the object (flagged mesh with the object's box tree and a
// collision copy, mass 1, restitution 0), placed at its pose and added to
// env. Also gives the object its radius and the volume of that sphere.
PropBody* makeMoveBody(EnvPhysic* env, MeshObject* object);

// Frees the kept body (scene close, or its object deleted).
void releaseMoveBody();
// Added object a of the scene is deleted and the later ones move down one
// place: a body kept for a is released, one kept for a later object of that
// scene follows its object down.
void forgetMoveBodyObject(const SceneContext* scene, int a);

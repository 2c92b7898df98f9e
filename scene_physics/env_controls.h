// What scripts do to an environment's bodies and static copies between
// steps: taking bodies out again (their last pose becomes the object's
// placement), driving the body of a clone, moving the static copies of the
// environment's own mesh, of world and of added objects, feeding the voxel
// object's new geometry to its copy. Numbers come from scripts and are
// range-checked; a bad one, a slot without an environment or an object
// without a body or copy changes nothing and gives 0 (the float reader
// 0.0).
#pragma once

#include "base/math3d.h"

struct SceneContext;
struct PropBody;

// The body of added object n leaves the environment of slot env (after its
// step); unless the object's placement mode is 0, the body's pose becomes
// its position and rotation and the mode 0. The body stays in props[n].
int delProp(SceneContext* scene, int env, int n);
// The body of clone n leaves slot env; the clone takes its pose and the
// body is freed.
int delPropClone(SceneContext* scene, int env, int n);
// The body of impostor record n leaves slot wo; the record takes its pose
// and keeps its place, the body is freed.
int delPropImpostor(SceneContext* scene, int wo, int n);

// The body of clone n, null when it has none.
PropBody* cloneBody(SceneContext* scene, int n);
// The body drivers on any body (a clone's, a prop's, an impostor's); a null
// body or a non-finite vector changes nothing. "Dynamic" wakes the body
// with gravity's force, its force point at its position and its motion
// zeroed; "push" takes d x 9.81 x mass as the force with the force point at
// position - radius x d (d normalised); "set force" takes mass x force;
// mass m becomes m x the mass factor with the default restitution.
void bodyDynamicNoGravity(PropBody* b);
void bodyDynamic(PropBody* b);
void bodyDynamicPush(PropBody* b, Vector3 push);
void bodySetForce(PropBody* b, Vector3 force);
void bodySetVelocity(PropBody* b, Vector3 v);
void bodySetOmega(PropBody* b, Vector3 w);
void bodyStatique(PropBody* b);
void bodySetMass(PropBody* b, float m);
void bodySetRestitution(PropBody* b, float r);
// The body's position and Euler angles (degrees); 1 when it rests, else 0
// (also for a null body, which writes nothing).
int bodyPose(const PropBody* b, Vector3* p, Vector3* r);
// Clone body drivers (restCounter := the static-rest setting where the body
// wakes).
int cloneDynamicNoGravity(SceneContext* scene, int n);
int cloneDynamic(SceneContext* scene, int n);
int cloneDynamicPush(SceneContext* scene, int n, Vector3 push);
int cloneSetForce(SceneContext* scene, int n, Vector3 force);
int cloneSetVelocity(SceneContext* scene, int n, Vector3 v);
int cloneSetOmega(SceneContext* scene, int n, Vector3 w);
int cloneStatique(SceneContext* scene, int n);
// Mass m x the mass factor, with the body restitution setting.
int cloneSetMass(SceneContext* scene, int n, float m);
int cloneSetRestitution(SceneContext* scene, int n, float r);
float cloneGetMass(SceneContext* scene, int n);
// The body's position and Euler angles (degrees); 1 when it rests, else 0.
int propCloneGet(SceneContext* scene, int n, Vector3* p, Vector3* r);

// The slot's own static mesh: position, rotation, or a world object's
// placement (which then moves it); marked moved (kind 1).
int setEnvPosition(SceneContext* scene, int env, Vector3 p);
int setEnvRotation(SceneContext* scene, int env, Vector3 r);
int setEnvTransformationWO(SceneContext* scene, int env, int wo);
// World object wo (added object add) and its static copy moved or turned;
// the slot follows that object (666 for an added object).
int setEnvWOPosition(SceneContext* scene, int env, int wo, Vector3 p);
int setEnvWORotation(SceneContext* scene, int env, int wo, Vector3 r);
int setEnvAddPosition(SceneContext* scene, int env, int add, Vector3 p);
int setEnvAddRotation(SceneContext* scene, int env, int add, Vector3 r);
// Added object add's static copy placed (its kind untouched), or its morph
// keys set.
int setPositionRotationAddedEnvPhysic(SceneContext* scene, int add, Vector3 p, Vector3 r);
int setKeysAddedEnvPhysic(SceneContext* scene, int add, int key1, int key2, float t);
// The static entry number of added object add's copy; 0 without one.
int getAddedIndexCollisionMesh(const SceneContext* scene, int add);
// The voxel object's vertices and faces copied into its collision copy when
// their counts match.
int updateVoxelObjectPhysic(SceneContext* scene);
// Added object add drawn with environment mapping.
int setAddedEnvMapping(SceneContext* scene, int add);

// Rigid bodies made from a scene's objects: the body of an added object (its
// shape from the object's prop tag), of a clone of an added object and of an
// impostor record (their shapes from a flag), each added to the environment
// of a world-object slot. Also the highest local y of an object, which the
// placement routines use.
//
// Every builder waits for a running step of the environment first, and
// refuses (-1, nothing changed) when the slot has no environment, when a
// number lies outside its table, when the source object has no vertex, or
// when the body would be new to an environment that already holds 1,024
// bodies. A body made again for the same slot reuses the record: the
// environment and the links that hold it keep a valid body, and an
// environment of the scene other than the new one lets it go.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct SceneContext;
struct CloneSlot;
struct MeshObject;

// Clone and impostor flags: 0 box tree, 1 sphere, 2 mesh, 3 flagged mesh,
// any other value no shape (and no mesh copy).
// restCounter of a new body: the steps a slow body keeps moving before it
// may rest.
inline constexpr int32_t kAddedBodyRestCountdown = 0;
inline constexpr int32_t kCloneBodyRestCountdown = 10;

// The body of added object n (scene->props[n]) in environment env; the prop
// tag (scene->package.addedTags[n]) gives the shape, the body's mesh comes
// from the object's navigation object ("NAVADD<n>"), its duplicate source
// or the object itself (level-of-detail copies while physicsLevelOfDetail
// is on). Records env in addedPropNumber[n]. Returns the body's index in
// the environment, or -1.
int addPropFromAdded(SceneContext* scene, int env, int n);
// The body of clone slot n (its source kind must be 2: a clone of an added
// object), stored in the slot.
int addPropFromClone(SceneContext* scene, int env, int n, int flag);
// The body of an impostor record (the layout of a clone slot; its object
// names the added object it shows), stored in the record.
int addPropFromImpostor(SceneContext* scene, int env, CloneSlot* record, int flags);
// The record of impostor n (scene->impostorBodies[n], made when missing):
// source added object add, kind 2, position p and rotation r
// (degrees); then its body as addPropFromImpostor.
int addPropImpostor(SceneContext* scene, int env, int n, int add, Vector3 p, Vector3 r, int flags);

// The largest local y of the object's vertices, never below -100,000 (also
// without vertices).
float getObjectMaxLocalY(const MeshObject* object);

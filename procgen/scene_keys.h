// The keyframe positions a scene keeps per object, scaled by the commands
// that scale objects or the whole scene.
#pragma once

#include "base/math3d.h"

struct SceneContext;

// The number of key entries every existing per-object table of the scene's
// store holds (keys 0 to the last key, within what the tables were made
// for); 0 without a store or tables.
int sceneKeyEntries(const SceneContext* scene);
// Multiplies each key position of world object n (or added object n) by f
// component-wise; an object without a key table or outside the store is left.
void scaleWorldKeyPositions(SceneContext* scene, int n, const Vector3& f);
void scaleAddedKeyPositions(SceneContext* scene, int n, const Vector3& f);

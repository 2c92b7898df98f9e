// What every clone pass shares: the source lookup, the actual-clone record
// around a clone's hook, the end of a pass and the light choice of an
// added-object clone in the shadow passes.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct CloneSlot;
struct MeshObject;
struct SceneContext;
struct ScriptFunction;

namespace clonepass {

// The clone's source table entry `index` (world table for kinds 0 and 1,
// added table for 2 and 3); null for a number outside the table or an
// empty entry.
MeshObject* sourceObject(const SceneContext* scene, const CloneSlot& c, int32_t index);
// actualClone := i with the clone's position, rotation and parameters.
void publishActualClone(SceneContext* scene, int i, const CloneSlot& c);
// temporaryCloneWO := the source, the draw flag 1, culling 0, then the hook
// (when set); a negative temporaryCloneWO becomes the source again. True
// when the hook left the draw flag set.
bool runCloneHook(SceneContext* scene, const CloneSlot& c, ScriptFunction* hook);
// currentScene := callingScene; actualClone -1 and the draw flag 0.
void endClonePass(SceneContext* scene, SceneContext* callingScene);
// The first three lights of an added-object clone at P: the nearest lights
// when the calling scene searches them, else the stored lights of the
// clone's holder, or of the added source when it has none.
void firstThreeLights(const CloneSlot& c, MeshObject* added, Vector3 P, SceneContext* callingScene, int32_t* l1,
                      int32_t* l2, int32_t* l3);

// The draw of clone i's world source (kind 0, posed first; with
// liftOnlyShadows the only-shadows switch is 0 during the draw and 1 after
// it) or morph source (kinds 1 and 3, with the clone's keys) S at P for
// the pass's light and pass kind; the drawer's result, 0 for an added
// source (kind 2) or a world number that names no object.
int drawCloneWorldOrMorph(SceneContext* scene, int i, const CloneSlot& c, int32_t light, int32_t S, Vector3 P,
                          int32_t passKind, bool liftOnlyShadows, SceneContext* lightScene);

}  // namespace clonepass

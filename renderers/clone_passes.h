// The clone passes: every pass of a frame draws the clones of a scene's
// 16,384 clone slots through them. The base pass decides once per frame
// which clones are visible (by forceDraw, the distance limit and the camera
// tests), builds each clone's world matrix, finds the world object that
// holds it and draws it; every later pass (the pass of one light, the
// additive pass of a dynamic light, the shadow-map depth and receive passes
// and the two shadow-volume passes) reads what the base pass left.
//
// Before each clone is drawn the pass publishes it as the scene's actual
// clone (actualClone, its position, rotation and parameters) and runs its
// pre-shader script, which may skip the draw (actualCloneDoNotDraw, the draw
// flag, cleared), choose the culling (actualCloneCull) or draw another
// object in its place (temporaryCloneWO). Objects are looked up again from
// their tables after each script, so a script that deletes objects leaves
// no freed object in use. Each pass makes the clones' scene the process-wide
// currentScene while it runs and puts the light scene (the calling scene)
// back at its end, with actualClone -1 and the draw flag 0.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct CloneSlot;
struct SceneContext;

// Slot count the passes walk: NBClones clamped to 0..16,384.
int cloneWalkCount(const SceneContext* scene);

// Poses the bone tree of world object w from clone's keys (the two-
// animation blend when the slot asks for it); keys are clamped to the
// tree's 1,024 keys.
void applyCloneAnimation(SceneContext* scene, int clone, int w);
// The pose of world object w before a clone draws it: its keys (hasPivots
// 0), or the clone's own node matrices copied over the tree's (hasPivots 1
// and 2; with 1 the device world matrix becomes the identity).
void poseCloneSource(SceneContext* scene, int clone, int w);
// The camera test of a clone at point x with size t: the offset box of the
// optimized occlusion when the slot has one and no body, else the cube of
// half size t; noFar leaves the far limit out.
bool cloneCameraTest(const SceneContext* scene, const CloneSlot& slot, Vector3 x, float t, bool noFar);

// The base pass's visibility of clone i: worldMatrix (for the clones that
// are drawn or candidates), visible and shadowVisible. base is the scene's
// base matrix. True when the clone asks for the depth test off (forceDraw
// 888 and 666).
bool updateCloneVisibility(SceneContext* scene, int i, const Matrix4& base);
// The scene's base matrix: its base rotation and translation x its base matrix.
Matrix4 cloneBaseMatrix(const SceneContext* scene);

// The base pass and the pass of one light (a device light, or kDayLight for the
// daylight; stencilTest draws only where the stencil is 0).
void drawClonesPass(SceneContext* scene, SceneContext* lightScene);
void drawClonesLightPass(SceneContext* scene, int32_t light, uint8_t stencilTest, SceneContext* lightScene);

// The loops of the light, shadow-map and shadow-volume passes.
void drawClonesForLight(SceneContext* scene, int32_t light, float range, SceneContext* callingScene);
bool drawClonesShadowDepth(SceneContext* scene, int32_t light, SceneContext* callingScene);
bool drawClonesShadowMapped(SceneContext* scene, int32_t light, SceneContext* callingScene);
bool drawCloneShadowVolumes(SceneContext* scene, int32_t lightSlot, SceneContext* callingScene);
bool drawCloneShadowVolumesForLight(SceneContext* scene, int32_t light, float reach, SceneContext* callingScene);
// Reach of the clone shadow volumes of one dynamic light.
constexpr float kCloneVolumeReach = 12.0f;

// Each loop for the scene and then for every secondary scene registered in
// it (unless the scene holds a secondary scene itself), the scene being the
// calling scene of all of them; the results are or'ed.
void drawClonesForLightInScenes(SceneContext* scene, int32_t light, float range);
bool drawClonesShadowDepthInScenes(SceneContext* scene, int32_t light);
bool drawClonesShadowMappedInScenes(SceneContext* scene, int32_t light);
bool drawCloneShadowVolumesInScenes(SceneContext* scene, int32_t lightSlot);
bool drawCloneShadowVolumesForLightInScenes(SceneContext* scene, int32_t light, float reach);

// The frame render driver: one scene drawn from a camera into the current
// target. It prepares what every pass of the frame reads (the visible lights
// nearest first, the point-cloud flag, the far corners of the shadow view,
// the exterior MULTI, the device's texture managers, the plain-scene flag),
// binds the daylight, ambient and environment constants of the built-in
// effects and hands the frame to the renderer of the scene's render mode.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct Matrix4;
struct SceneContext;

// The frame render driver: the scene through the renderer of its render
// mode (renderModeOverride when set), with six renderer options passed on
// unchanged, and the degrade switch (shadow-map sets 0 and 1 become set 2
// for the frame). The render mode, shadow-map set, MULTI.y and the device's
// light count are put back afterwards.
void renderSceneFrame(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t option1,
                      uint8_t option2, uint8_t option3, uint8_t option4, uint8_t option5, int32_t option6,
                      uint8_t degrade);
// Each light of the scene whose sphere (range x 1.1) passes the occlusion
// cube test, with its position and 1.2 x range x range, nearest to the
// camera eye first (an exchange sort with a strict comparison, so that two
// entries at the same distance are never exchanged with each other).
void calculateVisibleLights(SceneContext* scene);
// hasPointClouds: 1 when a world object has no faces, here or (unless the
// scene is itself a secondary one) in a registered secondary scene, which
// gets its own flag too.
void updatePointCloudFlag(SceneContext* scene);

// The end of the reflection image: the six subset draw hooks made again
// with their filters, and after a script reflection plane drawn without the
// water effect the depth function LESSEQUAL, the RENDER pass, the stencil
// test off and the depth and stencil cleared. With the water effect on, the
// water image is first blurred in count rings of step (the reflector's first
// reflection parameter, setReflectionParameter) through SECONDARY7, then the
// frame's target and view are made current again.
void drawReflectionBlurPass(SceneContext* scene);

// The renderers of the four render modes, called with the frame's eye,
// target, target size and the six options the driver forwards.
void renderSceneMode0(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t option1,
                      uint8_t option2, uint8_t option3, uint8_t option4, uint8_t option5, int32_t option6);
void renderSceneMode1(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t option1,
                      uint8_t option2, uint8_t option3, uint8_t option4, uint8_t option5, int32_t option6);
void renderSceneMode2(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t option1,
                      uint8_t option2, uint8_t option3, uint8_t option4, uint8_t option5, int32_t option6);
void renderSceneMode3(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t option1,
                      uint8_t option2, uint8_t option3, uint8_t option4, uint8_t option5, int32_t option6);

// The fixed lights of the scene's registered secondary scenes drawn into
// the scene, with the light count and view matrix the frame started with.
void drawClassSceneFixedLights(SceneContext* scene, int32_t savedLightCount, const Matrix4* savedView);

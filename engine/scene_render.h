// The scene render: the main scene drawn into whatever target, viewport and
// projection the caller set. Around the objects it draws the sky and the
// volumetric fog; the objects go either through the frame render driver of
// the render mode with the mirrored pass and the script's pre- and
// post-render hooks (the super-render state 1, the full path), or, on the
// simple path, one by one with the simple-path passes, farthest first.
#pragma once

#include <cstdint>

#include "base/marker_values.h"
#include "scene/light_selection.h"

constexpr int kSceneRenderTable = 8192;

// renderSkipDraw: 1 leaves out the sky, the fog, the objects and the overlays around them.
extern uint8_t skipSceneDraw;
extern int32_t shadowsSwitch;         // setShadows: 0
extern uint8_t shadowMappingDegrade;  // setShadowMappingDegrade: 0
extern int32_t softShadowsInGlow;     // setSoftShadowsInGlow: 0
extern float glowZFar;                // zfarGlow: 10000.0
// The added-object count at the last reset of the added objects' state
// (simple path); -1 at start, so the first simple-path render resets.
extern int32_t lastAddedCount;
// The simple path's draw order: (distance from the eye + radius, object),
// largest first.
extern KeyedPair worldDistanceTable[kSceneRenderTable];
extern KeyedPair addedDistanceTable[kSceneRenderTable];
// Per object: 1 when the passes draw it this frame.
extern uint8_t worldDrawFlags[kSceneRenderTable];
extern uint8_t addedDrawFlags[kSceneRenderTable];
// Per added object: the world object it stands inside (-1 none).
extern int32_t addedInsiders[kSceneRenderTable];
// Per added object: the attachment (kNoAttachment none); per world object the
// environment index (-1) and state (0), reset with the added objects.
constexpr int32_t kNoAttachment = kNotSet;
extern int32_t addedAttachments[kSceneRenderTable];
extern int32_t worldEnvIndices[kSceneRenderTable];
extern int32_t worldEnvStates[kSceneRenderTable];
// Per added object: its "NAVADD<n>" partner (-1 none).
extern int32_t addedNavPartners[kSceneRenderTable];

// fullPass 1: the frame's picture (mirror, overlays, sky texture 1100);
// 0: a glow or render-to-texture pass (sky 1101, objects within glowZFar,
// the primary ambient halved for the call).
void renderScene(uint8_t fullPass);
// The back fog of a picture: the fog slices from the far distance down to
// just past the near one, farthest first, blending left at endBlend.
struct RenderDevice;
struct SceneContext;
void drawSceneBackFog(RenderDevice* d, float width, float height, int endBlend);
// The petals sets switched on for drawing (while the scene plays): the
// alpha-blended ones, then unless alphaOnly the additive ones.
void drawScenePetals(RenderDevice* d, SceneContext& s, float width, float height, bool alphaOnly);
// The draw flags after a full-path draw of the scene: while it plays, world
// objects without a node graph, bones or keys that are visible, and each
// added object as the world object it stands in; while stopped all 1.
void updateDrawFlagsAfterRender(SceneContext& s);

// Every world object of the scene marked for the next frame render: the
// frame's visibility pass only clears the marks of the objects out of view,
// so each render of a scene (the frame, a capture view, a script's draw of a
// secondary scene) starts from this.
void markWorldObjectsForFrame(const SceneContext* s);
// After the objects of a scene render: the viewport of the target (the
// whole device for the screen), the projection and view back, world
// identity, and the blend, depth and cull states the overlays expect.
void restoreSceneViewAfterObjects(RenderDevice* d, float width, float height);
// The sky dome turned half a turn about z, with the day sky (1100) on the
// full pass and the glow sky (1101) otherwise.
void drawSkyDome(RenderDevice* d, uint8_t fullPass);
// The renderer's switches back to their start values (lastAddedCount -1).
void resetSceneRenderState();

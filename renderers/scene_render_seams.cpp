// Interim bodies of the full path's passes: an empty scene's outcome.
#include "renderers/scene_render_seams.h"

void renderSceneFrame(SceneContext*, Vector3, Vector3, float, float, int32_t, uint8_t, uint8_t, uint8_t, uint8_t,
                      int32_t, uint8_t)
{
}

void drawReflectionBlurPass(SceneContext*) {}

bool prepareWaterReflection(SceneContext*) { return false; }

void drawDynamicLights(SceneContext*, bool) {}


// Interim bodies of the full path's passes: an empty scene's outcome.
#include "renderers/scene_render_seams.h"

bool prepareWaterReflection(SceneContext*) { return false; }

void drawDynamicLights(SceneContext*, bool) {}


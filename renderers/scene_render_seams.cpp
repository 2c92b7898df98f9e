// Interim bodies of the full path's passes: an empty scene's outcome.
#include "renderers/scene_render_seams.h"

void drawReflectionBlurPass(SceneContext*) {}

bool prepareWaterReflection(SceneContext*) { return false; }

void drawDynamicLights(SceneContext*, bool) {}

void drawVegetationShadows(SceneContext*) {}

void drawWorldLightmaps(SceneContext*) {}

void drawPetalsSet(PetalsSet*, float, float, Vector3, float, const Matrix4*) {}

int32_t petalsSetStaticFlag(const PetalsSet*) { return 0; }

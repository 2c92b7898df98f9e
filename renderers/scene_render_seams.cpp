// Interim bodies of the full path's passes: an empty scene's outcome.
#include "renderers/scene_render_seams.h"

void renderSceneFrame(SceneContext*, Vector3, Vector3, float, float, int32_t, uint8_t, uint8_t, uint8_t, uint8_t,
                      int32_t, uint8_t)
{
}

void drawReflectionBlurPass(SceneContext*) {}

bool prepareWaterReflection(SceneContext*) { return false; }

void drawDynamicLights(SceneContext*, bool) {}

int drawMorphObject(SceneContext*, int32_t, int32_t, int32_t, Vector3, int32_t, int32_t, float, int32_t, VertexBuffer*,
                    VertexBuffer*, MeshObject*, SceneContext*)
{
    return 0;
}

void drawPetalsSet(PetalsSet*, float, float, Vector3, float, const Matrix4*) {}

int32_t petalsSetStaticFlag(const PetalsSet*) { return 0; }

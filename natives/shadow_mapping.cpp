// Natives of the render modes: the scene's shadow-mapping method (shared by
// setShadersMethod), and its interior and dynamic-light methods. Each acts on
// the current scene and returns 0; mode values go on as they are.
#include "engine/render_mode.h"
#include "scene/scene_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

int32_t renderDrawShadowMapping(ScriptVariable* p)
{
    setRenderMode(currentScene, p[0].intValue);
    return 0;
}

int32_t renderDrawShadowMappingInterior(ScriptVariable* p)
{
    setRenderModeInterior(currentScene, p[0].intValue);
    return 0;
}

int32_t renderDrawShadowMappingDynamic(ScriptVariable* p)
{
    setRenderModeDynamic(currentScene, p[0].intValue);
    return 0;
}

const NativeBody kShadowMappingBodies[] = {
    {"int renderDrawShadowMapping(int value)", renderDrawShadowMapping, nullptr, nullptr},
    {"int renderDrawShadowMappingInterior(int value)", renderDrawShadowMappingInterior, nullptr, nullptr},
    {"int renderDrawShadowMappingDynamic(int value)", renderDrawShadowMappingDynamic, nullptr, nullptr},
};

}  // namespace

const NativeFamily shadowMappingNativeFamily = {
    "natives/shadow_mapping.cpp", kShadowMappingBodies,
    (int)(sizeof(kShadowMappingBodies) / sizeof(kShadowMappingBodies[0])), nullptr};

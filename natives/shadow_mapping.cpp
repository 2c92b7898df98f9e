// Natives of the render modes: the scene's shadow-mapping method (shared by
// setShadersMethod), and its interior and dynamic-light methods; and the
// objects' casts-shadows switches. Each acts on the current scene and
// returns 0; mode values go on as they are.
#include "engine/render_mode.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "scene/scene_context.h"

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

// The casts-shadows switch of added object p[0] (world object p[0]): any
// non-zero value casts. A number outside the table changes nothing; the
// result is 0 either way.
int32_t setAddedShadow(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (currentScene && n >= 0 && n < kSceneAddedObjects) currentScene->addedCastsShadows[n] = p[1].intValue != 0;
    return 0;
}

int32_t setWorldShadowed(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (currentScene && isWorldObjectNumber(n)) currentScene->worldCastsShadows[n] = p[1].intValue != 0;
    return 0;
}

const NativeBody kShadowMappingBodies[] = {
    {"int renderDrawShadowMapping(int value)", renderDrawShadowMapping, nullptr, nullptr},
    {"int renderDrawShadowMappingInterior(int value)", renderDrawShadowMappingInterior, nullptr, nullptr},
    {"int renderDrawShadowMappingDynamic(int value)", renderDrawShadowMappingDynamic, nullptr, nullptr},
    {"int setAddedShadow(int add,int on)", setAddedShadow, nullptr, nullptr},
    {"int setWorldShadowed(int wo,int on)", setWorldShadowed, nullptr, nullptr},
};

}  // namespace

const NativeFamily shadowMappingNativeFamily = {"natives/shadow_mapping.cpp", kShadowMappingBodies,
                                                (int)(sizeof(kShadowMappingBodies) / sizeof(kShadowMappingBodies[0]))};

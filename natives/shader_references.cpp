// Natives of the built-in effects: the shader references through which a
// script puts its own effects in their place, the making of every mode's
// set, their rebuild, and the shadow penumbra they share. Each returns 0.
#include <cmath>

#include "engine/render_mode.h"
#include "engine/secondary_scenes.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "renderers/builtin_effects.h"
#include "renderers/shader_references.h"
#include "scene/scene_context.h"

namespace {

int32_t setShaderReferenceNative(ScriptVariable* p)
{
    setShaderReference(currentOrMainScene(), p[0].intValue, p[1].intValue);
    return 0;
}

int32_t restoreShaderReferenceNative(ScriptVariable* p)
{
    restoreShaderReference(currentOrMainScene(), p[0].intValue);
    return 0;
}

int32_t renderDrawInitializeShaders(ScriptVariable*)
{
    createAllBuiltInEffects(&mainScene, registeredSceneContext);
    return 0;
}

// The main scene's set made anew; every secondary scene that took effects
// from it takes the new ones, so that none keeps a released effect.
void resetMainShaders(SceneContext* scene, int32_t onoff)
{
    if (!resetBuiltInEffects(scene, onoff)) return;
    for (SecondaryScene* s : secondaryScenes)
        if (s && s->scene && s->scene != scene) reshareBuiltInEffects(s->scene, scene);
}

int32_t resetShaders(ScriptVariable* p)
{
    if (!deferWhileDrawing(resetMainShaders, &mainScene, p[0].intValue)) resetMainShaders(&mainScene, p[0].intValue);
    return 0;
}

int32_t setShadowsPenumbra(ScriptVariable* p)
{
    const float len = p[0].floatValue;
    if (!std::isfinite(len)) return 0;
    shadowDepthMulti.y = len / 2.5f;
    createBuiltInEffects(&mainScene);  // creates nothing new: it pushes MULTI
    return 0;
}

const NativeBody kShaderReferenceBodies[] = {
    {"int setShaderReference(int ref,int shd)", setShaderReferenceNative, nullptr, nullptr},
    {"int restoreShaderReference(int ref)", restoreShaderReferenceNative, nullptr, nullptr},
    {"int renderDrawInitializeShaders()", renderDrawInitializeShaders, nullptr, nullptr},
    {"int resetShaders(int onoff)", resetShaders, nullptr, nullptr},
    {"int setShadowsPenumbra(float len)", setShadowsPenumbra, nullptr, nullptr},
};

}  // namespace

const NativeFamily shaderReferencesNativeFamily = {
    "natives/shader_references.cpp", kShaderReferenceBodies,
    (int)(sizeof(kShaderReferenceBodies) / sizeof(kShaderReferenceBodies[0]))};

// Natives of the frame renderer's light stages: the eight script hooks the
// light passes run (set by the name of a function of the calling program),
// the four values a hook reads about the pass, and the shadow settings of
// the four light maps (their orientation, angle, probe target and the soft
// falloff of each light).
#include <cmath>

#include "base/matrix4.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/render_device.h"
#include "renderers/frame_light_passes.h"
#include "renderers/render_settings.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/scene_context.h"

namespace {

// The hook of that slot set to the calling program's function of the name
// given; a name that names none clears it. 1 when set, else 0.
int32_t setHook(int hook, ScriptVariable* p)
{
    ScriptFunction* running = nativeRunningFunction();
    ScriptFunction* f = running ? nativeFindFunction(running, nativeCellText(running, &p[0]).c_str()) : nullptr;
    if (currentScene) currentScene->preShaders[hook] = f;
    return f && currentScene ? 1 : 0;
}

int32_t setPreShaderExterior(ScriptVariable* p) { return setHook(kPreShaderExterior, p); }
int32_t setPreShaderLighting(ScriptVariable* p) { return setHook(kPreShaderLighting, p); }
int32_t setPreShaderDynamic(ScriptVariable* p) { return setHook(kPreShaderDynamic, p); }
int32_t setAfterShaderExterior(ScriptVariable* p) { return setHook(kAfterShaderExterior, p); }
int32_t setAfterShaderLighting(ScriptVariable* p) { return setHook(kAfterShaderLighting, p); }
int32_t setAfterShaderDynamic(ScriptVariable* p) { return setHook(kAfterShaderDynamic, p); }
int32_t setPreShaderAfterTime(ScriptVariable* p) { return setHook(kPreShaderAfterTime, p); }
int32_t setPreShaderAfterClones(ScriptVariable* p) { return setHook(kPreShaderAfterClones, p); }

int32_t resetPreShader(ScriptVariable*)
{
    if (currentScene)
        for (ScriptFunction*& hook : currentScene->preShaders) hook = nullptr;
    return 0;
}

int32_t resetAfterShader(ScriptVariable*)
{
    if (currentScene)
        for (int hook : {kAfterShaderExterior, kAfterShaderLighting, kAfterShaderDynamic})
            currentScene->preShaders[hook] = nullptr;
    return 0;
}

int32_t preShaderValue(int i) { return currentScene ? currentScene->preShaderState[i] : 0; }
int32_t getPreShaderLightIndex(ScriptVariable*) { return preShaderValue(kPreShaderLightIndex); }
int32_t getPreShaderShadowing(ScriptVariable*) { return preShaderValue(kPreShaderShadowing); }
int32_t getPreShaderDetails(ScriptVariable*) { return preShaderValue(kPreShaderDetails); }
int32_t getPreShaderLightType(ScriptVariable*) { return preShaderValue(kPreShaderLightType); }

// The four maps turned by ang degrees about the vertical axis.
int32_t shadowsFourtyVerticalAngulus(ScriptVariable* p)
{
    const float ang = p[0].floatValue;
    if (!std::isfinite(ang)) return 0;
    mat4Identity(&fourtyShadowViewMatrix);
    mat4MulEulersDegrees(&fourtyShadowViewMatrix, 0.0f, ang, 0.0f);
    return 1;
}

// The probe target: one of SECONDARY1 to SECONDARY21, or 0 for none.
int32_t activateFourtyProbe(ScriptVariable* p)
{
    const int32_t snd = p[0].intValue;
    const bool secondary = snd >= kSecondary1 && snd <= kSecondary1 + 20;
    if (!currentScene || !(secondary || snd == 0)) return 0;
    currentScene->fourtyProbe = snd;
    return 1;
}

int32_t setShadowsInteriorPenumbra(ScriptVariable* p)
{
    const int32_t nl = p[0].intValue;
    const float coef = p[1].floatValue;
    if (!currentScene || nl < 0 || nl >= kSceneLights || !std::isfinite(coef)) return 0;
    currentScene->interiorPenumbra[nl] = coef;
    return 1;
}

// The four-map angle; a negative one puts back the recorded angle.
int32_t setFourtyAngle(ScriptVariable* p)
{
    const float ang = p[0].floatValue;
    if (!std::isfinite(ang)) return 0;
    fourMapAngle = ang < 0.0f ? fourtyAngle : ang;
    return 1;
}

const NativeBody kFrameLightHookBodies[] = {
    {"int setPreShaderExterior(char *_sfn)", setPreShaderExterior, nullptr, nullptr},
    {"int setPreShaderLighting(char *_sfn)", setPreShaderLighting, nullptr, nullptr},
    {"int setPreShaderDynamic(char *_sfn)", setPreShaderDynamic, nullptr, nullptr},
    {"int setAfterShaderExterior(char *_sfn)", setAfterShaderExterior, nullptr, nullptr},
    {"int setAfterShaderLighting(char *_sfn)", setAfterShaderLighting, nullptr, nullptr},
    {"int setAfterShaderDynamic(char *_sfn)", setAfterShaderDynamic, nullptr, nullptr},
    {"int setPreShaderAfterTime(char *_sfn)", setPreShaderAfterTime, nullptr, nullptr},
    {"int setPreShaderAfterClones(char *_sfn)", setPreShaderAfterClones, nullptr, nullptr},
    {"int resetPreShader()", resetPreShader, nullptr, nullptr},
    {"int resetAfterShader()", resetAfterShader, nullptr, nullptr},
    {"int getPreShaderLightIndex()", getPreShaderLightIndex, nullptr, nullptr},
    {"int getPreShaderShadowing()", getPreShaderShadowing, nullptr, nullptr},
    {"int getPreShaderDetails()", getPreShaderDetails, nullptr, nullptr},
    {"int getPreShaderLightType()", getPreShaderLightType, nullptr, nullptr},
    {"int shadowsFourtyVerticalAngulus(float ang)", shadowsFourtyVerticalAngulus, nullptr, nullptr},
    {"int activateFourtyProbe(int snd)", activateFourtyProbe, nullptr, nullptr},
    {"int setShadowsInteriorPenumbra(int nl,float coef)", setShadowsInteriorPenumbra, nullptr, nullptr},
    {"int setFourtyAngle(float ang)", setFourtyAngle, nullptr, nullptr},
};

}  // namespace

const NativeFamily frameLightHooksNativeFamily = {
    "natives/frame_light_hooks.cpp", kFrameLightHookBodies,
    (int)(sizeof(kFrameLightHookBodies) / sizeof(kFrameLightHookBodies[0]))};

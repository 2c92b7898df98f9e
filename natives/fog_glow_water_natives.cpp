// Fog, glow and water-effect natives: the volumetric fog the scene render
// draws (its mode, texture, distances, colour, slice count and alpha), the
// frame's glow pass (its strength, focus, aspect and divisor, and whether
// it draws shadows), and the water effect's values that the render modes
// hand to the water effects each frame (aspect point, reflection surface,
// level of detail, level, move, wave, speeds and hypnosis of both layers).
// Each stores its values and returns 0.
#include "engine/engine_core.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/render_device.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"

namespace {

// The fog modes: none, fog slices, fog slices that leave the depth alone.
constexpr int32_t kFogNone = 0, kFogVolumetric = 1, kFogNoErase = 2;

// The water effect's values in the scene's table.
constexpr int kMove = 0, kWave = 2, kSpeed = 4, kHypnosis = 7, kSpeedSecond = 8;

// Reflection surfaces of the water effect: texture number and render target.
constexpr int32_t kWaterSurfaceFine = -6, kWaterTargetFine = kSecondary1 + 5;      // SECONDARY6
constexpr int32_t kWaterSurfaceCoarse = -8, kWaterTargetCoarse = kSecondary1 + 7;  // SECONDARY8

// ---- fog ----

int32_t setFog(ScriptVariable* p, int32_t mode)
{
    volumetricFogOn = mode;
    fogOn = 1;
    fogTexture = p[0].intValue;
    fogNear = p[1].floatValue;
    fogFar = p[2].floatValue;
    return 0;
}

int32_t setVolumetricFog(ScriptVariable* p) { return setFog(p, kFogVolumetric); }
int32_t setVolumetricFogNoErase(ScriptVariable* p) { return setFog(p, kFogNoErase); }

int32_t unsetFog(ScriptVariable*)
{
    volumetricFogOn = kFogNone;
    fogOn = 0;
    return 0;
}

int32_t setColorFog(ScriptVariable* p)
{
    fogColour[0] = p[0].intValue;
    fogColour[1] = p[1].intValue;
    fogColour[2] = p[2].intValue;
    return 0;
}

int32_t setDetailFog(ScriptVariable* p)
{
    fogSliceCount = p[0].intValue;
    return 0;
}

int32_t setFogAlpha(ScriptVariable* p)
{
    fogAlpha = p[0].floatValue;
    return 0;
}

// ---- glow ----

int32_t setGlow(ScriptVariable* p)
{
    glowStrength = p[0].intValue;
    glowFocus = p[1].intValue;
    return 0;
}

int32_t setGlowMisc(ScriptVariable* p)
{
    glowAspect = p[0].floatValue;
    glowDivisor = p[1].floatValue;
    return 0;
}

int32_t setShadowsGlow(ScriptVariable* p)
{
    shadowsGlow = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

// ---- water effect ----

void setWater(const ScriptVariable* p, int first, int count)
{
    if (!currentScene) return;
    for (int i = 0; i < count; i++) currentScene->waterEffect[first + i] = p[i].floatValue;
}

// The aspect's third value carries the water phase as it is now.
int32_t setWaterEffectAspect(ScriptVariable* p)
{
    if (currentScene) currentScene->waterEffectAspect = {p[0].floatValue, -p[1].floatValue, effectTime};
    return 0;
}

int32_t setWaterEffectDetails(ScriptVariable* p)
{
    if (!currentScene) return 0;
    const bool fine = p[0].intValue == 1;
    currentScene->waterEffectSurface = fine ? kWaterSurfaceFine : kWaterSurfaceCoarse;
    currentScene->waterEffectSurfaceConstant = fine ? kWaterTargetFine : kWaterTargetCoarse;
    return 0;
}

int32_t setWaterEffectLOD(ScriptVariable* p)
{
    if (currentScene) currentScene->waterEffectLODSwitch = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t setWaterEffectLevel(ScriptVariable* p)
{
    if (currentScene) currentScene->waterEffectLevel = p[0].floatValue;
    return 0;
}

int32_t setWaterEffectMove(ScriptVariable* p)
{
    setWater(p, kMove, 2);
    return 0;
}

int32_t setWaterEffectWave(ScriptVariable* p)
{
    setWater(p, kWave, 2);
    return 0;
}

int32_t setWaterEffectSpeed(ScriptVariable* p)
{
    setWater(p, kSpeed, 3);
    return 0;
}

int32_t setWaterEffectSpeedSecond(ScriptVariable* p)
{
    setWater(p, kSpeedSecond, 3);
    return 0;
}

int32_t setWaterEffectHypnosis(ScriptVariable* p)
{
    setWater(p, kHypnosis, 1);
    return 0;
}

int32_t setWaterEffectHypnosisSecond(ScriptVariable* p)
{
    if (currentScene) currentScene->waterEffectHypnosisSecond = p[0].floatValue;
    return 0;
}

// Move, wave, speed and hypnosis of the first layer back to their start
// values; the second layer keeps its own.
int32_t setWaterEffectReset(ScriptVariable*)
{
    if (!currentScene) return 0;
    static constexpr float kReset[8] = {0.05f, 0.01f, 0.03f, 0.015f, 8.0f, 1.0f, 5.0f, 5.0f};
    for (int i = 0; i < 8; i++) currentScene->waterEffect[i] = kReset[i];
    return 0;
}

const NativeBody kFogGlowWaterBodies[] = {
    {"int setVolumetricFog(int nt,float zf1,float zf2)", setVolumetricFog, nullptr, nullptr},
    {"int setVolumetricFogNoErase(int nt,float zf1,float zf2)", setVolumetricFogNoErase, nullptr, nullptr},
    {"int unsetFog()", unsetFog, nullptr, nullptr},
    {"int setColorFog(int R,int G,int B)", setColorFog, nullptr, nullptr},
    {"int setDetailFog(int nb)", setDetailFog, nullptr, nullptr},
    {"int setFogAlpha(float al)", setFogAlpha, nullptr, nullptr},
    {"int setGlow(int glow,int focus)", setGlow, nullptr, nullptr},
    {"int setGlowMisc(float aspect,float div)", setGlowMisc, nullptr, nullptr},
    {"int setShadowsGlow(int onoff)", setShadowsGlow, nullptr, nullptr},
    {"int setWaterEffectAspect(float scx,float scy)", setWaterEffectAspect, nullptr, nullptr},
    {"int setWaterEffectDetails(int level)", setWaterEffectDetails, nullptr, nullptr},
    {"int setWaterEffectLOD(int onoff)", setWaterEffectLOD, nullptr, nullptr},
    {"int setWaterEffectLevel(float s)", setWaterEffectLevel, nullptr, nullptr},
    {"int setWaterEffectMove(float x,float y)", setWaterEffectMove, nullptr, nullptr},
    {"int setWaterEffectWave(float x,float y)", setWaterEffectWave, nullptr, nullptr},
    {"int setWaterEffectSpeed(float x,float y,float z)", setWaterEffectSpeed, nullptr, nullptr},
    {"int setWaterEffectSpeedSecond(float x,float y,float z)", setWaterEffectSpeedSecond, nullptr, nullptr},
    {"int setWaterEffectHypnosis(float acc)", setWaterEffectHypnosis, nullptr, nullptr},
    {"int setWaterEffectHypnosisSecond(float acc)", setWaterEffectHypnosisSecond, nullptr, nullptr},
    {"int setWaterEffectReset()", setWaterEffectReset, nullptr, nullptr},
};

}  // namespace

const NativeFamily fogGlowWaterNativeFamily = {"natives/fog_glow_water_natives.cpp", kFogGlowWaterBodies,
                                               (int)(sizeof(kFogGlowWaterBodies) / sizeof(kFogGlowWaterBodies[0]))};

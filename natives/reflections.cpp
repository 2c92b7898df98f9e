// Natives of the scene's reflections: the script's reflection drawn into a
// secondary surface, the switches of what reflections show, the world
// objects' reflection parameters, the interior function the reflection pass
// runs, and the environment view drawn into the scene's environment target.
#include <cmath>

#include "base/matrix4.h"
#include "engine/builtin_resources.h"
#include "engine/engine_core.h"
#include "engine/scene_render.h"
#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/render_state_values.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/pass_target.h"
#include "renderers/reflection_passes.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"

using namespace effect_slot;

namespace {

constexpr int kReflectionSlots = 6;
constexpr int kEnviroDepthMax = 5;
constexpr int kEnviroProjectionSize = 1024;

RenderDevice* sceneDevice() { return currentScene && currentScene->device ? currentScene->device : &renderDevice; }

MeshObject* worldObject(int32_t wo)
{
    if (!currentScene || wo < 0 || wo >= currentScene->worldCount || wo >= kSceneWorldObjects) return nullptr;
    return currentScene->worldObjects[wo];
}

// ---- The script's reflection ----

int32_t renderReflectionSurface(ScriptVariable* p)
{
    if (!currentScene) return 0;
    const Vector4 plane = {p[3].floatValue, p[4].floatValue, p[5].floatValue, p[6].floatValue};
    renderReflectionIntoSurface(currentScene, p[0].intValue, p[1].floatValue, p[2].floatValue, plane, p[7].floatValue);
    return 0;
}

// ---- What reflections show ----

int32_t setupDrawReflectionsDynamicLights(ScriptVariable* p)
{
    if (currentScene) currentScene->reflectDynamicLights = p[0].intValue;
    return 0;
}

int32_t setupDrawReflectionsSecondaries(ScriptVariable* p)
{
    if (currentScene) currentScene->reflectSecondaries = p[0].intValue;
    return 0;
}

int32_t setupDrawReflectionsClones(ScriptVariable* p)
{
    if (currentScene) currentScene->reflectClones = p[0].intValue;
    return 0;
}

// ---- Reflection parameters of world objects ----

// Reflection surface p (0 to 5) of world object wo: its sample count and
// step (the rings of the reflection's blur). Other objects or surfaces
// change nothing.
int32_t setReflectionParameter(ScriptVariable* p)
{
    MeshObject* o = worldObject(p[0].intValue);
    const int32_t surface = p[1].intValue;
    if (!o || surface < 0 || surface >= kReflectionSlots) return 0;
    o->planeNb[surface] = p[2].intValue;
    o->planeStep[surface] = p[3].floatValue;
    return 0;
}

// Every reflection surface the object has (its plane count, at most six).
int32_t setReflectionParameterAll(ScriptVariable* p)
{
    MeshObject* o = worldObject(p[0].intValue);
    if (!o) return 0;
    const int count = o->planeCount < kReflectionSlots ? o->planeCount : kReflectionSlots;
    for (int i = 0; i < count; i++) {
        o->planeNb[i] = p[1].intValue;
        o->planeStep[i] = p[2].floatValue;
    }
    return 0;
}

// The function of the calling program that the reflection pass runs while
// it draws; a name that names none changes nothing.
int32_t setFuncDrawReflectionInterior(ScriptVariable* p)
{
    ScriptFunction* running = nativeRunningFunction();
    if (!running || !currentScene) return 0;
    if (ScriptFunction* f = nativeFindFunction(running, nativeCellText(running, &p[0]).c_str()))
        currentScene->drawFunctions = f;
    return 0;
}

// ---- The environment view ----

// The scene seen from pos toward the camera into the environment target
// (depth link levels, clamped to 0 to 5), with the environment image over
// it; the caller's target, view and sizes back afterwards. Returns the
// environment texture number the added objects now bind; 0 (nothing drawn)
// for a position that is not finite.
int32_t drawEnviro(ScriptVariable* p)
{
    ScriptFunction* running = nativeRunningFunction();
    const float* pos = nativeCellFloats(running, &p[1], 3);
    SceneContext* s = currentScene;
    if (!s || !pos || !std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[2])) return 0;
    const int32_t depth = p[0].intValue < 0 ? 0 : (p[0].intValue > kEnviroDepthMax ? kEnviroDepthMax : p[0].intValue);
    RenderDevice* d = sceneDevice();
    setSceneEnviroPrecalcNT(s, secondarySurfaceTexture(s->enviroSurface));
    const int32_t previous = currentRenderTargetCode(d);
    const int32_t savedWidth = d->primaryTargetWidth, savedHeight = d->primaryTargetHeight;

    setRenderState(d, kTargetPassState, s->enviroSurface);
    clearColorDepth(d);
    setRenderState(d, kSecondarySurfaceState, kSurfaceWhole);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    applyProjectionWithSize(d, kEnviroProjectionSize, kEnviroProjectionSize);
    drawEnviroView(s, s->cameraEye, {pos[0], pos[1], pos[2]}, depth);
    if (drawEnvironmentSwitch != 0 && skyDome) drawSkyDome(d, 1);

    d->primaryTargetWidth = savedWidth;
    d->primaryTargetHeight = savedHeight;
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, kAlphaReference);
    setRenderState(d, kAlphaTestState, kGreater);
    setRenderState(d, kTargetPassState, previous);
    setRenderState(d, kSecondarySurfaceState, kSurfaceWhole);
    setRenderTargetAndViewport(s, previous);
    setViewMatrix(d, &s->sceneView);
    for (int slot : {EFFECT_SCRIPT_AMBIENT, activeWorldLightEffect, activeWorldDaylightEffect}) {
        VertexBuffer* e = slot >= 0 && slot < kSceneBuiltInEffects ? s->builtInEffects[slot] : nullptr;
        if (!e) continue;
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "REFLEC", &d->matrices[kReflectionMatrix]);
    }
    return s->enviroPrecalcNT;
}

const NativeBody kReflectionBodies[] = {
    {"int renderReflectionSurface(int surf,float sx,float sy,float a,float b,float c,float d,float rad)",
     renderReflectionSurface, nullptr, nullptr},
    {"int setupDrawReflectionsDynamicLights(int onoff)", setupDrawReflectionsDynamicLights, nullptr, nullptr},
    {"int setupDrawReflectionsSecondaries(int onoff)", setupDrawReflectionsSecondaries, nullptr, nullptr},
    {"int setupDrawReflectionsClones(int onoff)", setupDrawReflectionsClones, nullptr, nullptr},
    {"int setReflectionParameter(int wo,int p,int nb,float step)", setReflectionParameter, nullptr, nullptr},
    {"int setReflectionParameterAll(int wo,int nb,float step)", setReflectionParameterAll, nullptr, nullptr},
    {"int setFuncDrawReflectionInterior(char *_fn_name)", setFuncDrawReflectionInterior, nullptr, nullptr},
    {"int drawEnviro(int depth,vector pos)", drawEnviro, nullptr, nullptr},
};

}  // namespace

const NativeFamily reflectionsNativeFamily = {"natives/reflections.cpp", kReflectionBodies,
                                              (int)(sizeof(kReflectionBodies) / sizeof(kReflectionBodies[0]))};

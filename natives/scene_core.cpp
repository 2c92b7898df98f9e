// Natives of the scene core: sleep, pack and wake of world and added
// objects, the water-effect and day-light-spot switches, and the world
// object that holds (or is nearest to) a point, and the super-render toggle.
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "renderers/super_render.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/scene_switches.h"

namespace {

// The vector argument in cell 0: its three floats, (0, 0, 0) when the cell
// carries no vector storage.
Vector3 vectorArgument(ScriptVariable* params)
{
    int64_t bytes = 0;
    const uint8_t* storage = nativeVariableStorage(nativeRunningFunction(), &params[0], &bytes);
    if (!storage || bytes < static_cast<int64_t>(sizeof(Vector3))) return {0.0f, 0.0f, 0.0f};
    const float* f = reinterpret_cast<const float*>(storage);
    return {f[0], f[1], f[2]};
}

int32_t sleepState(ScriptVariable* params, int32_t op)
{
    setObjectSleepState(currentScene, params[0].intValue, op);
    return 0;
}

int32_t AddedAwake(ScriptVariable* params) { return sleepState(params, kAddedAwake); }
int32_t AddedSleep(ScriptVariable* params) { return sleepState(params, kAddedSleep); }
int32_t AddedPack(ScriptVariable* params) { return sleepState(params, kAddedPack); }
int32_t WorldAwake(ScriptVariable* params) { return sleepState(params, kWorldAwake); }
int32_t WorldSleep(ScriptVariable* params) { return sleepState(params, kWorldSleep); }
int32_t WorldPack(ScriptVariable* params) { return sleepState(params, kWorldPack); }

int32_t setWaterEffect(ScriptVariable* params)
{
    setSceneSwitch(currentScene, waterEffectSwitchCode(params[0].intValue));
    return 0;
}

int32_t setDayLightSpot(ScriptVariable* params)
{
    setSceneSwitch(currentScene, dayLightSpotSwitchCode(params[0].intValue));
    return 0;
}

int32_t getWOInsider(ScriptVariable* params) { return findWOInsider(currentScene, vectorArgument(params)); }

int32_t worldCloser(ScriptVariable* params) { return findWOCloser(currentScene, vectorArgument(params)); }

// -1 when the state already is the argument. A change first puts the scene's
// three render modes back to the default one (the main scene's, which the
// package set), then a change from 0 builds super render.
int32_t ToggleSuperRendu(ScriptVariable* params)
{
    SceneContext* scene = currentScene;
    const int32_t toggle = params[0].intValue;
    if (scene && scene->superRendu != toggle)
        scene->renderMode = scene->renderModeInterior = scene->renderModeDynamic = mainScene.renderMode;
    return toggleSuperRender(scene, toggle);
}

const NativeBody kSceneCoreBodies[] = {
    {"int AddedAwake(int n)", AddedAwake, nullptr, nullptr},
    {"int AddedSleep(int n)", AddedSleep, nullptr, nullptr},
    {"int AddedPack(int n)", AddedPack, nullptr, nullptr},
    {"int WorldAwake(int n)", WorldAwake, nullptr, nullptr},
    {"int WorldSleep(int n)", WorldSleep, nullptr, nullptr},
    {"int WorldPack(int n)", WorldPack, nullptr, nullptr},
    {"int setWaterEffect(int onoff)", setWaterEffect, nullptr, nullptr},
    {"int setDayLightSpot(int onoff)", setDayLightSpot, nullptr, nullptr},
    {"int getWOInsider(vector v)", getWOInsider, nullptr, nullptr},
    {"int worldCloser(vector v)", worldCloser, nullptr, nullptr},
    {"int ToggleSuperRendu(int toggle)", ToggleSuperRendu, nullptr, nullptr},
};

}  // namespace

const NativeFamily sceneCoreNativeFamily = {"natives/scene_core.cpp", kSceneCoreBodies,
                                            (int)(sizeof(kSceneCoreBodies) / sizeof(kSceneCoreBodies[0]))};

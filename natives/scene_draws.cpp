// The scripts' own scene draws: the scene currentScene points to drawn into
// the target, viewport and projection the script set, as a full pass or as a
// glow pass, optionally with a shadows switch of its own for the call.
#include "engine/current_scene_draw.h"
#include "engine/scene_render.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

int32_t renderDrawScene(ScriptVariable* p)
{
    drawCurrentScene(p[0].intValue == 1 ? 1 : 0);
    return 0;
}

int32_t renderDrawSceneShadows(ScriptVariable* p)
{
    const int32_t saved = shadowsSwitch;
    shadowsSwitch = p[1].intValue;
    drawCurrentScene(p[0].intValue == 1 ? 1 : 0);
    shadowsSwitch = saved;
    return 0;
}

const NativeBody kSceneDrawBodies[] = {
    {"int renderDrawScene(int on)", renderDrawScene, nullptr, nullptr},
    {"int renderDrawSceneShadows(int on,int shd)", renderDrawSceneShadows, nullptr, nullptr},
};

}  // namespace

const NativeFamily sceneDrawsNativeFamily = {"natives/scene_draws.cpp", kSceneDrawBodies,
                                             (int)(sizeof(kSceneDrawBodies) / sizeof(kSceneDrawBodies[0]))};

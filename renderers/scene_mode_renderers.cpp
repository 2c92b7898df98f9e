// The four render-mode renderers: the entry they share (the frame values
// their stages read), then the stages. The stages' passes are not built
// yet: after the entry each renderer draws what an empty scene would
// (docs/seams.md). Also the interim body of the registered scenes' fixed
// lights.
#include "renderers/scene_mode_renderers.h"

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "scene/scene_context.h"

uint8_t daylightSeparateFor(const SceneContext* scene, int32_t mode, bool shadowsOn)
{
    if (!shadowsOn) return scene->renderDrawDaylight ? 0 : 1;
    if (mode < 2) return 1;
    // Modes 2 and 3 draw the daylight in its own shadowed pass unless every
    // added object carries the shadow tag.
    if (scene->addedCount <= 0) return 1;
    for (int i = 0; i < scene->addedCount && i < kSceneAddedObjects; i++) {
        const MeshObject* o = scene->addedObjects[i];
        if (o && !(o->drawFlags & kShadowTagBit)) return 1;
    }
    return 0;
}

int32_t currentRenderTargetCode(const RenderDevice* device)
{
    const int i = device->currentTargetIndex;
    if (i < 0 || i == kScreenTargetIndex || i >= kSecondarySurfaceCount) return kRenderTargetPrimary;
    return kRenderTargetSecondary1 + i;
}

FrameEntry enterSceneRenderer(SceneContext* scene, int32_t mode, uint8_t shadowsOn, int32_t shadowLevel)
{
    FrameEntry entry{};
    entry.entryTarget = kRenderTargetPrimary;
    if (mode >= 1 && scene->device) {
        entry.entryTarget = currentRenderTargetCode(scene->device);
        entry.entryView = scene->device->matrices[kViewMatrix];
        scene->daylightMapClearPending = 1;
        for (int32_t& pending : scene->lightPassState.mapHoldsContent) pending = 1;
    }
    entry.shadowLevel = shadowLevel < 0 ? 0 : shadowLevel;
    entry.shadowsOn = shadowsOn != 0;
    scene->drawSwitches.daylightSeparate = daylightSeparateFor(scene, mode, entry.shadowsOn);
    scene->drawSwitches.passLight = -1;
    return entry;
}

namespace {

// One renderer: the entry, then the stages (not built yet). While it draws,
// effect rebuilds that a hook asks for wait until it returns.
void renderSceneMode(SceneContext* scene, int32_t mode, uint8_t shadowsOn, int32_t shadowLevel)
{
    if (!scene) return;
    BuiltInEffectUse drawing;
    enterSceneRenderer(scene, mode, shadowsOn, shadowLevel);
}

}  // namespace

// The reserved sixth and seventh arguments are not read; the mirror switches
// (collectMirrors, drawMirrors) belong to stage passes not built yet.
void renderSceneMode0(SceneContext* scene, Vector3, Vector3, float, float, int32_t, uint8_t, uint8_t, uint8_t shadowsOn,
                      uint8_t, int32_t shadowLevel)
{
    renderSceneMode(scene, 0, shadowsOn, shadowLevel);
}

void renderSceneMode1(SceneContext* scene, Vector3, Vector3, float, float, int32_t, uint8_t, uint8_t, uint8_t shadowsOn,
                      uint8_t, int32_t shadowLevel)
{
    renderSceneMode(scene, 1, shadowsOn, shadowLevel);
}

void renderSceneMode2(SceneContext* scene, Vector3, Vector3, float, float, int32_t, uint8_t, uint8_t, uint8_t shadowsOn,
                      uint8_t, int32_t shadowLevel)
{
    renderSceneMode(scene, 2, shadowsOn, shadowLevel);
}

void renderSceneMode3(SceneContext* scene, Vector3, Vector3, float, float, int32_t, uint8_t, uint8_t, uint8_t shadowsOn,
                      uint8_t, int32_t shadowLevel)
{
    renderSceneMode(scene, 3, shadowsOn, shadowLevel);
}

void drawClassSceneFixedLights(SceneContext*, int32_t, const Matrix4*) {}

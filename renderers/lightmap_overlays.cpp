// The two baked overlays of super render, laid over the world objects after
// the plants: the world lightmaps (the emittance layer) and the plants'
// daylight shadows, each one extra buffer per world object drawn over the
// depth already there, pulled toward the viewer by a polygon offset.
#include <algorithm>

#include "base/matrix4.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/object_draw_common.h"
#include "renderers/scene_render_seams.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

namespace {

using objectdraw::drawWith;

constexpr int kExtraTextureBase = 2944;
constexpr float kVegetationShadowShift = -0.05f;

int worldTableCount(const SceneContext* scene) { return std::clamp(scene->worldCount, 0, kSceneWorldObjects); }

bool drawnThisFrame(const SceneContext* scene, int i)
{
    const MeshObject* o = scene->worldObjects[i];
    return o && objectFrameVisible(o) != 0;
}

void overlayStates(RenderDevice* d)
{
    setRenderState(d, kDepthState, kDepthOn);        // depth test on
    setRenderState(d, kDepthState, kDepthWriteOff);  // depth writes off
    setRenderState(d, kCullState, kFrontClockwise);  // clockwise front faces
    setRenderState(d, kBlendState, kBlendOff);       // no blending
}

void drawOverlay(RenderDevice* d, VertexBuffer* effect, VertexBuffer* buffer)
{
    if (effect) {
        setEffectViewProj(effect, "VIEWPROJ");
        setEffectMatrix(effect, "WORLD", &d->matrices[kWorldReflectionMatrix]);
    }
    drawWith(d, buffer, effect);
}

}  // namespace

void drawWorldLightmaps(SceneContext* scene)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) return;
    Matrix4 world;
    mat4Identity(&world);
    setDeviceWorldMatrix(d, &world);
    overlayStates(d);
    d->textureBase = 0;
    setRenderState(d, kPolygonOffsetState, 12);  // polygon offset -2.4
    VertexBuffer* effect = scene->builtInEffects[effect_slot::EFFECT_SCRIPT_LIGHTMAPS];
    for (int i = 0; i < worldTableCount(scene); i++)
        if (scene->emittanceBuffers[i] && drawnThisFrame(scene, i)) drawOverlay(d, effect, scene->emittanceBuffers[i]);
    setDrawEffect(d, nullptr);
    setRenderState(d, kPolygonOffsetState, 0);
    d->textureBase = 0;
}

void drawVegetationShadows(SceneContext* scene)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d || scene->plantCount <= 0) return;
    const Vector3 v = scene->dayLightVector;
    Matrix4 world;
    mat4Identity(&world);
    mat4AddTranslation(&world, v.x * kVegetationShadowShift, v.y * kVegetationShadowShift,
                       v.z * kVegetationShadowShift);
    setDeviceWorldMatrix(d, &world);
    overlayStates(d);
    setRenderState(d, kAlphaTestState, kSwitchEnable);  // alpha test on
    setRenderState(d, kAlphaTestState, 128);            // alpha reference 128 / 255
    if (scene->extraTextureCopies != 0) d->textureBase = kExtraTextureBase;
    setRenderState(d, kPolygonOffsetState, 8);  // polygon offset -1.6
    VertexBuffer* effect = scene->builtInEffects[effect_slot::EFFECT_SCRIPT_SHADOWVEGETALS];
    for (int i = 0; i < worldTableCount(scene); i++) {
        VertexBuffer* buffer = scene->plantShadowBuffers[i];
        if (!buffer || !drawnThisFrame(scene, i)) continue;
        if (scene->vegetationShadowEffect != 0) {
            setSubsetDrawHook(d, &scene->drawHooks[0]);
            drawOverlay(d, effect, buffer);
            setDrawEffect(d, nullptr);
            setSubsetDrawHook(d, nullptr);
        } else {
            drawWith(d, buffer, nullptr);
        }
    }
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kAlphaTestState, kSwitchDisable);  // alpha test off
    d->textureBase = 0;
}

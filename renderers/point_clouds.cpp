// Point clouds in the shadow maps and the colour passes.
#include "renderers/point_clouds.h"

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/view_utilities.h"
#include "renderers/light_pass_constants.h"
#include "renderers/render_settings.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

namespace {

using namespace effect_slot;

// The shader contexts of the passes, by their place in passEffects.
constexpr int kAmbientContext = 0, kLightContext = 1, kDaylightContext = 3;

// World object w when it is a point cloud with its buffer (built on first
// use); null otherwise.
MeshObject* pointCloudObject(SceneContext* scene, int w, VertexBuffer** buffer)
{
    // A null scene, a scene without a device and an object with faces all end in null, so callers
    // may use the scene and its device once they have an object.
    MeshObject* object = scene && scene->device ? sceneWorldObject(scene, w) : nullptr;
    if (!object || object->faceCount != 0) return nullptr;
    // A reference to the scene's entry, so a buffer built here is kept for later draws. If the
    // build yields null, the object is still returned and the next call tries again; callers
    // therefore test the buffer separately.
    VertexBuffer*& vb = scene->worldPointClouds[w];
    if (!vb) vb = buildPointCloudBuffer(scene->device, object);
    *buffer = vb;
    return object;
}

VertexBuffer* chosen(VertexBuffer* own, const SceneContext* scene, int slot)
{
    return own ? own : scene->builtInEffects[slot];
}

// The effect is set only for this one draw and cleared afterwards, so it does not carry over to
// whatever is drawn next. Its constants must be set before the call.
void drawWith(RenderDevice* d, VertexBuffer* effect, VertexBuffer* buffer)
{
    setDrawEffect(d, effect);
    setCurrentVertexBuffer(d, buffer);
    drawCurrentVertexBuffer(d);
    setDrawEffect(d, nullptr);
}

// The scene's size is a percentage: 100 gives 1.0 and 50 gives 0.5.
float pointCloudScale(const SceneContext* scene) { return (float)scene->pointCloudSize / 100.0f; }

}  // namespace

Vector3 pointCloudShadowSize(const SceneContext* scene)
{
    // A size of 200 gives 2 * 0.011 = 0.022 on both axes.
    const float s = pointCloudScale(scene) * 0.011f;
    return {s, s, 0.0f};
}

Vector3 pointCloudLitSize(const SceneContext* scene)
{
    const RenderDevice* d = scene->device;
    const float b = pointCloudScale(scene) * 0.03f * (0.0036f * 768.0f);
    // Scaling x by height over width evens out a wide window. At size 100, b is about 0.0829; in a
    // 1920 by 1080 window the factor is 0.5625 and x about 0.0467. Without a device or a width,
    // the factor is 1.
    const float aspect = d && d->deviceWidth > 0 ? (float)d->deviceHeight / (float)d->deviceWidth : 1.0f;
    return {b * aspect, b, 0.0f};
}

void drawWorldPointCloud(SceneContext* scene, int w)
{
    VertexBuffer* buffer = nullptr;
    MeshObject* object = pointCloudObject(scene, w, &buffer);
    if (!object) return;
    RenderDevice* d = scene->device;
    // Set on the device first, because setEffectWorld and setEffectWorldViewProj below are given
    // no matrix of their own.
    setDeviceWorldMatrix(d, &object->worldMatrix);
    setRenderState(d, kDepthState, kSwitchEnable);
    setRenderState(d, kCullState, kCullOn);
    // The same state takes two kinds of value: the call above switches culling on, this one picks
    // the front face.
    setRenderState(d, kCullState, kFrontClockwise);
    VertexBuffer* e = chosen(object->zBufferEffect, scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS);
    if (!e || !buffer) return;
    const Vector3 size = pointCloudShadowSize(scene);
    setEffectViewProj(e, "VIEWPROJ");
    setEffectVector(e, "PSIZE", &size);
    setEffectWorld(e, "WORLD");
    setEffectWorldViewProj(e, "MODEL");
    setEffectTexture(e, "Tex", scene->pointCloudTexture);
    drawWith(d, e, buffer);
}

void drawWorldPointCloudLit(SceneContext* scene, int w, int light, bool shadowed)
{
    // Checked before lights[light] is indexed below. The ambient number is accepted only without
    // shadows, and a refused number returns before any render state has changed.
    const bool deviceLight = light >= 0 && light < kDeviceLightCount;
    if (!deviceLight && light != kPointCloudDaylight && !(light == kPointCloudAmbientLight && !shadowed)) return;
    VertexBuffer* buffer = nullptr;
    MeshObject* object = pointCloudObject(scene, w, &buffer);
    if (!object) return;
    RenderDevice* d = scene->device;
    setRenderState(d, kDepthState, kSwitchEnable);
    setRenderState(d, kCullState, kCullOff);
    const Vector3 size = pointCloudLitSize(scene);

    // Each branch picks an effect and sets the constants special to it; the common ones and the
    // draw follow after the branches. If e stays null, nothing is drawn, but the culling is still
    // restored.
    VertexBuffer* e = nullptr;
    if (!shadowed) {
        e = chosen(object->passEffects[kAmbientContext], scene, EFFECT_SCRIPT_SHADER_POINTCLOUD);
        if (e) {
            setEffectViewProj(e, "VIEWPROJ");
            setEffectMatrix(e, "REFLEC", &d->matrices[kReflectionMatrix]);
            if (light == kPointCloudAmbientLight) {
                // An object lit by no light of its own takes the doubled ambient.
                const Vector4& a = scene->ambient;
                // The factor applies when the first light link is negative and daylight drawing is
                // on: an ambient of 0.2 is sent as 0.52. Otherwise the scene's second ambient
                // colour is used unchanged.
                if (object->lightLinks[0] < 0 && scene->renderDrawDaylight)
                    setEffectVectorXYZW(e, "Color", a.x * 2.6f, a.y * 2.6f, a.z * 2.6f, a.w * 2.6f);
                else setEffectVector4(e, "Color", &scene->ambientSecond);
            } else if (light == kPointCloudDaylight) {
                setEffectVector4(e, "Color", &scene->dayLightColor);
            } else {
                // Without shadows the light's colour goes in at full strength; the shadowed
                // branches scale it by 0.7.
                const float* c = d->lights[light].colour;
                setEffectColor(e, "Color", c[0], c[1], c[2]);
            }
        }
    } else if (light == kPointCloudDaylight) {
        e = chosen(object->passEffects[kDaylightContext], scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1);
        if (e) {
            // Daylight has a direction but no place, so a position is made up by stepping back
            // from the object against that direction. With direction (0, 1, 0), D = 1000 and the
            // object at y 50, the light stands at y -950. The range of 2 * D puts the object
            // halfway along it.
            const float D = daylightDistance;
            const Vector4& c = scene->dayLightColor;
            const Vector3& dir = scene->dayLightVector;
            const Vector3 at = {object->position.x - dir.x * D, object->position.y - dir.y * D,
                                object->position.z - dir.z * D};
            const Vector3 range = lightRangeConstant(2.0f * D);
            setEffectViewProj(e, "VIEWPROJ");
            setEffectMatrix(e, "REFLEC", &d->matrices[kReflectionMatrix]);
            setEffectColor(e, "Color", c.x * 0.7f, c.y * 0.7f, c.z * 0.7f);
            setEffectPoint(e, "Light", &at);
            setEffectFloat(e, "Attenuation", D * 100.0f);
            setEffectVector(e, "Range", &range);
        }
    } else {
        e = chosen(object->passEffects[kLightContext], scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4);
        if (e) {
            const LightRecord& l = d->lights[light];
            const Vector3 range = lightRangeConstant(l.range);
            setEffectViewProj(e, "VIEWPROJ");
            setEffectMatrix(e, "REFLEC", &d->matrices[kReflectionMatrix]);
            setEffectPoint(e, "Light", &l.position);
            // The shader receives the inverse of the stored attenuation, whereas the daylight
            // branch passes its value directly.
            setEffectFloat(e, "Attenuation", safeInverse(l.attenuation));
            setEffectVector(e, "Range", &range);
            setEffectColor(e, "Color", l.colour[0] * 0.7f, l.colour[1] * 0.7f, l.colour[2] * 0.7f);
        }
    }
    if (e && buffer) {
        Matrix4 worldView;
        // The world-reflection matrix comes first and the view second; swapping them would give a
        // different transform.
        mat4Multiply(&worldView, &d->matrices[kWorldReflectionMatrix], &d->matrices[kViewMatrix]);
        setEffectVector(e, "PSIZE", &size);
        setEffectTexture(e, "Tex", scene->pointCloudTexture);
        setEffectMatrix(e, "WORLDVIEW", &worldView);
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "WORLD", &object->worldMatrix);
        drawWith(d, e, buffer);
    }
    // Reached whether or not anything was drawn, so the culling switched off above does not leak
    // into later draws. A reflection mirrors the scene and reverses the winding, hence the
    // opposite front face while one is drawn.
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, scene->reflectionDrawing ? kFrontCounterClockwise : kFrontClockwise);
}

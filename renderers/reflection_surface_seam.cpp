// Interim body of the reflection surface pass: the static world objects that
// the link-depth walk reached and whose upper part lies in front of the
// plane, drawn mirrored (faceted ones with their own effect, smooth ones with
// the ambient effect and the second ambient colour). No added objects,
// skinned objects, lights or flares yet.
#include "renderers/reflection_surface_seam.h"

#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

void drawReflectionSurfacePass(SceneContext* scene, Vector4 plane, MeshObject*, Matrix4 mirror, float, float)
{
    RenderDevice* d = scene->device;
    VertexBuffer* ambient = scene->builtInEffects[effect_slot::EFFECT_SCRIPT_AMBIENT];
    const int worlds = scene->worldCount < 0 ? 0 : scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
    for (int j = 0; j < worlds; j++) {
        MeshObject* w = scene->worldObjects[j];
        setRenderState(d, 6, 0);
        if (!w || w->linkDepth == 0 || w->kind >= kMeshKindExterior || scene->worldBoneTrees[j] || w->boneTree) continue;
        const Matrix4& m = w->worldMatrix;
        const float ty = (3.0f * w->worldBox[3] + w->worldBox[2]) / 4.0f;
        if (plane.x * m[12] + plane.y * ty + plane.z * m[14] + plane.w <= 0.0f) continue;
        setDeviceWorldMatrix(d, &m);
        setRenderState(d, 10, 0);
        setRenderState(d, 1, 1);
        setRenderState(d, 18, 65);
        if (scene->package.smoothing[j] == 0 || !ambient) {
            setRenderState(d, 4, w->kind != 0 ? 5 : 4);
            setCurrentVertexBuffer(d, scene->worldVertexBuffers[j]);
            drawCurrentVertexBuffer(d);
            continue;
        }
        setDrawEffect(d, ambient);
        setSubsetDrawHook(d, &scene->drawHooks[kAmbientTexBumpHook]);
        setRenderState(d, 4, 4);
        setEffectMatrix(ambient, "REFLEC", &mirror);
        setEffectMatrix(ambient, "WORLD", &m);
        const bool own = scene->scriptParamsIndex < 0;
        setEffectVector4(ambient, "VSParams", own ? &w->VSParams : &scene->scriptParams[0]);
        setEffectVector4(ambient, "PSParams", own ? &w->PSParams : &scene->scriptParams[1]);
        setEffectColor(ambient, "Ambient", scene->ambientSecond.x, scene->ambientSecond.y, scene->ambientSecond.z);
        setCurrentVertexBuffer(d, scene->worldVertexBuffers[j]);
        drawCurrentVertexBuffer(d);
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
    }
    setRenderState(d, 11, 0);
    setReflectionMatrix(d, &mirror);
    // The states the pass ends with: clockwise culling, additive blending,
    // depth tested without writes, no alpha test.
    setRenderState(d, 4, 5);
    setRenderState(d, 6, 18);
    setRenderState(d, 1, 1);
    setRenderState(d, 1, 17);
    setRenderState(d, 21, 265);
}

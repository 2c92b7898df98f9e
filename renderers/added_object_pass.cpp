// Added objects on the simple path: kind-88 cards and kind-99 noise cuts
// with their own effects, every other kind with its prepared buffer under
// alpha test, and the editing aids of an added focus: marked faces of a
// card object and the vertex markers of the focused and second object.
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/simple_path_effects.h"
#include "renderers/simple_path_internal.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"

using simplepath::throughMatrix;

int lightTextureHook(int, int, int, int, int) { return kTextureLight; }

namespace {

// The marked faces of a focused card object: a face-marker square on the
// first vertex of each marked face (vertex 3f of the card's vertex array).
void drawMarkedFaces(RenderDevice* d, MeshObject* object)
{
    setRenderState(d, kBlendState, kBlendHigh);
    setRenderState(d, kPolygonOffsetState, 16);
    computeObjectWorldVertices(object);
    const float s = float(d->deviceHeight) * 5.0f / 900.0f * 4.0f;
    for (int f = 0; f < object->faceCount && object->faces && object->vertices; f++) {
        if (object->faces[f].select == 0) continue;
        const long long k = 3LL * f;
        if (k >= object->vertexCount) break;
        Vector3 view = throughMatrix(object->vertices[k].world, d->matrices[kViewMatrix]);
        simplepath::ScreenPoint p = simplepath::projectPulled(d, view, 0.1f);
        if (!p.inFront) continue;
        setTextureStage0(d, kTextureFaceMarker);
        addScreenQuadZ(d, p.z, 1.0f, p.x - s, p.y - s, 2 * s, 2 * s, 0, 0, 1, 1, 0.05f, 0.05f, 0.0f, 0.6f);
    }
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kBlendState, kBlendOn);
}

}  // namespace

void drawAddedObjectPass(int n, float, float, float)
{
    // Script hooks may run while this draws: effect and mode requests wait.
    const BuiltInEffectUse drawing;
    RenderDevice* d = simplePathDevice();
    MeshObject* object = sceneAddedObject(&mainScene, n);
    if (!d || !object) return;
    const SceneEditing& e = mainScene.editing;
    if (!layerShown(&mainScene, object)) return;
    if (mainScene.superRendu == 1 && mainScene.addedVisible[n] == 0) return;
    setRenderState(d, kTransparencyClassState, 65);
    const Matrix4 pose = placementFromPose(object->position, object->rotation);
    // Bodies of a physics environment place the object only while it plays.
    const Matrix4& m = animationPlaying != 0 && object->options == 512 ? object->worldMatrix : pose;
    setDeviceWorldMatrix(d, &m);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kBlendState, kBlendOn);
    setRenderState(d, kCullState, kFrontClockwise);
    VertexBuffer* vb = mainScene.addedVertexBuffers[n];
    const bool focused = n == e.focusIndex && focusIsAdded != 0;
    const Vector4& day = mainScene.dayLightColor;
    const Vector4& ambient = mainScene.ambient;
    if (object->kind == kMeshKindPoints) {
        VertexBuffer* effect = spriteCardEffect();
        setCurrentVertexBuffer(d, vb);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, 258);
        setEffectTexture(effect, "Noise", kTextureNoise);
        setEffectViewProj(effect, "VIEWPROJ");
        setEffectMatrix(effect, "WORLD", &pose);
        setEffectMatrix(effect, "VIEW", &d->matrices[kViewMatrix]);
        setEffectColor(effect, "Color", day.x, day.y, day.z);
        setEffectColor(effect, "Ambient", ambient.x, ambient.y, ambient.z);
        setRenderState(d, kCullState, kCullOff);
        setDrawEffect(d, effect);
        drawCurrentVertexBuffer(d);
        setDrawEffect(d, nullptr);
        setRenderState(d, kDepthState, kDepthLessEqual);
        setRenderState(d, kDepthState, kDepthOff);
        setRenderState(d, kBlendState, kBlendOn);
        setRenderState(d, kCullState, kCullOn);
        setRenderState(d, kCullState, kFrontClockwise);
        if (focused && e.faceSelectMode != 0) drawMarkedFaces(d, object);
        setRenderState(d, kDepthState, kDepthOn);
        if (focused && e.vertexSelectMode != 0) {
            computeObjectWorldVertices(object);
            drawSelectedVertexMarkers(d, object, 0, 0, 1);
        }
        return;
    }
    if (object->kind == kMeshKindFlatBatch) {
        VertexBuffer* effect = noiseCutEffect();
        setCurrentVertexBuffer(d, vb);
        setRenderState(d, kDepthState, kDepthOn);
        setEffectTexture(effect, "Noise", kTextureNoise);
        setEffectViewProj(effect, "VIEWPROJ");
        setEffectMatrix(effect, "WORLD", &pose);
        setDrawEffect(d, effect);
        setRenderState(d, kCullState, kFrontClockwise);
        drawCurrentVertexBuffer(d);
        setRenderState(d, kCullState, kFrontCounterClockwise);
        drawCurrentVertexBuffer(d);
        setRenderState(d, kCullState, kFrontClockwise);
        setDrawEffect(d, nullptr);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kBlendState, kBlendOn);
        if (focused && e.vertexSelectMode != 0) drawSelectedVertexMarkers(d, object, 0, 0, 1);
        return;
    }
    if (n == e.focusIndex && focusIsAdded == 1) {
        setRenderState(d, kTextureUnit0State, kTextureUnitOff);
        if (e.vertexSelectMode != 0) drawSelectedVertexMarkers(d, object, 0, 0, 1);
        setRenderState(d, kTextureUnit0State, kTextureUnitOn);
    }
    if (n == e.secondObjectIndex && n != e.focusIndex && focusIsAdded == 1 && e.vertexSelectMode != 0)
        drawSelectedVertexMarkers(d, object, 1, 0, 1);
    setCurrentVertexBuffer(d, vb);
    if (!vb) return;
    if (object->useLightTexture) {
        // The ambient colour stays black after such an object until
        // something sets it again, as the lit passes expect.
        setAmbientColor(d, 0, 0, 0);
        setSubsetTextureHook(d, kLightmapHook, lightTextureHook);
    }
    setRenderState(d, kAlphaTestState, object->bumpAlpha ? kSwitchDisable : kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kPolygonOffsetState, 0);
    drawCurrentVertexBuffer(d);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setSubsetTextureHook(d, kLightmapHook, nullptr);
}

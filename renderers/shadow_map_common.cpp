// What the shadow-map depth and receive passes share.
#include <algorithm>
#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/point_clouds.h"
#include "renderers/shadow_map_internal.h"
#include "scene/light_pass_state.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"

using namespace objectdraw;

namespace shadowmap {

// An index below zero means the value names no secondary surface, and a null device also gives 0.
// drawBody stores the result as the scene's map size.
int surfaceWidth(const RenderDevice* d, int32_t surface)
{
    const int i = secondarySurfaceIndex(surface);
    return d && i >= 0 ? d->surfaceWidth[i] : 0;
}

bool validMapSet(const SceneContext* scene)
{
    const LightPassState& st = scene->lightPassState;
    for (int k = 0; k < kShadowMapSets; ++k)
        if (st.shadowSurfaceBase == kShadowMapSetSurfaces[k] && st.shadowTextureBase == kShadowMapSetTextures[k])
            return true;
    return false;
}

void beginMapTarget(RenderDevice* d, int32_t surface, bool viewport)
{
    setRenderState(d, kTargetPassState, surface);
    setRenderState(d, kTargetPassState, kPassRender);
    // The viewport size is read back from the current render target, so the surface has to be
    // selected first.
    if (viewport) setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    setRenderState(d, kDepthState, kDepthOn);
}

void setFrontFaces(const SceneContext* scene, RenderDevice* d)
{
    setRenderState(d, kCullState, scene->drawSwitches.reflectionPlaneActive ? kFrontCounterClockwise : kFrontClockwise);
}

Matrix4 viewProjection(const RenderDevice* d)
{
    Matrix4 m;
    // Built from whatever the device holds now, so drawBody sets the map camera's view and
    // projection before it binds constants.
    mat4Multiply(&m, &d->matrices[kGLViewMatrix], &d->projectionCopy);
    return m;
}

Vector3 worldCentre(const MeshObject* o)
{
    const float* b = o->worldBox;
    // The box is stored as low and high pairs for x, y and z. A high below its low on one axis
    // means empty, while equal values still count as a flat box.
    if (b[1] < b[0] || b[3] < b[2] || b[5] < b[4]) return translationOf(o->worldMatrix);
    return {(b[0] + b[1]) / 2, (b[2] + b[3]) / 2, (b[4] + b[5]) / 2};
}

float worldRadius(const MeshObject* o)
{
    const float* b = o->worldBox;
    if (b[1] < b[0] || b[3] < b[2] || b[5] < b[4]) return o->drawRadius;
    const float x = b[1] - b[0], y = b[3] - b[2], z = b[5] - b[4];
    // A box of 6 by 8 by 0 has a diagonal of 10, so the radius is 5, or 7 when drawRadius is 7.
    return std::max(o->drawRadius, 0.5f * std::sqrt(x * x + y * y + z * z));
}

bool reflective(const MeshObject* o) { return o->kind == kMeshKindExterior && o->reflective > 0; }

bool reflectiveSkipped(const SceneContext* scene, const MeshObject* o)
{
    // With exteriorReflections at zero, reflective objects are no longer held back from the maps.
    return scene->exteriorReflections != 0 && reflective(o);
}

MeshObject* containerOf(const SceneContext* scene, const MeshObject* o)
{
    return sceneWorldObject(scene, o->containerIndex);
}

bool smoothShaded(const SceneContext* scene, int w)
{
    return w >= 0 && w < kSceneSmoothingEntries && scene->package.smoothing[w] == 1;
}

VertexBuffer* worldPassBuffer(const SceneContext* scene, int w)
{
    if (w < 0 || w >= kSceneWorldObjects) return nullptr;
    if (smoothShaded(scene, w) || !scene->worldExtraBuffers[w]) return scene->worldVertexBuffers[w];
    return scene->worldExtraBuffers[w];
}

void nearestLights(const SceneContext* lightScene, const MeshObject* o, int w, Vector3 p, int32_t* l1, int32_t* l2,
                   int32_t* l3)
{
    // A world object is passed as null, yet its containerIndex is still read, so o must be valid
    // either way.
    selectNearestLights(lightScene, w >= 0 ? nullptr : o, p, o->containerIndex, l1, l2, l3, lightScene);
}

void markReceiver(SceneContext* scene, int32_t holder)
{
    // The bounds test matters because an object without a holder carries a negative
    // containerIndex.
    if (holder >= 0 && holder < kSceneWorldObjects) scene->worldShadowMapReceiver[holder] = 1;
}

int32_t slotLight(const SceneContext* scene, const MeshObject* o, int, Vector3 centre, int32_t slot, bool fixedLight)
{
    if (scene->drawSwitches.usePrecomputedLights) {
        if (slot < 0 || slot > 2) return kNoLight;
        const MeshObject* holder = containerOf(scene, o);
        const int32_t* links = holder ? holder->lightLinks : o->lightLinks;
        // The flags tested are the object's own, even when the links come from its holder. Flags
        // of 6 pass, since 6 & 3 is 2, but 7 gives 3 and falls through to the stored link.
        if (slot == 0 && (o->drawFlags & 3) == 2 && o->daylightDrawn) return kDayLight;
        return links[slot];
    }
    // From here on the slot is not consulted; both searches yield a first light.
    if (!fixedLight) return selectNearestFirstLight(scene, o, centre, o->containerIndex, scene);
    int32_t l1, l2, l3;
    selectFixedLight(scene, o, centre, o->containerIndex, &l1, &l2, &l3, scene);
    return l1;
}

namespace {

void prepareAdded(SceneContext* own, int n, MeshObject* o, RenderDevice* d)
{
    own->addedShadowMapped[n] = 1;
    setDeviceWorldMatrix(d, &o->worldMatrix);
    applyAddedMorphKeys(own, n);
}

}  // namespace

void drawAddedDepth(SceneContext* drawScene, SceneContext* own, int n, int32_t light)
{
    MeshObject* o = sceneAddedObject(own, n);
    RenderDevice* d = deviceOf(drawScene);
    if (!o || !d) return;
    // Object, morph keys and vertex buffer belong to own, while drawScene supplies the device.
    // Keys are applied before the draw that uses them.
    prepareAdded(own, n, o, d);
    if (getAddedMorphKeyCount(own, n) > 0) drawMorphDepth(drawScene, own->addedVertexBuffers[n], o, light);
    else drawDepth(drawScene, own->addedVertexBuffers[n], o, light);
}

void drawAddedReceive(SceneContext* drawScene, SceneContext* own, int n)
{
    MeshObject* o = sceneAddedObject(own, n);
    RenderDevice* d = deviceOf(drawScene);
    if (!o || !d) return;
    prepareAdded(own, n, o, d);
    if (getAddedMorphKeyCount(own, n) > 0) drawMorphReceive(drawScene, own->addedVertexBuffers[n], o);
    else drawReceive(drawScene, own->addedVertexBuffers[n], o);
}

void drawWorldWith(SceneContext* scene, int w, VertexBuffer* E, int offset)
{
    RenderDevice* d = deviceOf(scene);
    MeshObject* o = sceneWorldObject(scene, w);
    if (!d || !o || !E) return;
    // Same condition as in worldPassBuffer, so the offset goes only with a draw from the extra
    // buffer.
    const bool smooth = smoothShaded(scene, w) || !scene->worldExtraBuffers[w];
    VertexBuffer* vb = worldPassBuffer(scene, w);
    if (!vb) return;
    setEffectMatrix(E, "WORLD", &o->worldMatrix);
    bindObjectParams(scene, E, o);
    setDrawEffect(d, E);
    setSubsetDrawHook(d, nullptr);
    if (!smooth && offset) setRenderState(d, kPolygonOffsetState, offset);
    drawWith(d, vb, E);
    // Back to zero, or the offset would carry over into later draws.
    if (!smooth && offset) setRenderState(d, kPolygonOffsetState, 0);
    setDrawEffect(d, nullptr);
}

bool drawPointCloudCasters(SceneContext* scene)
{
    if (!scene->hasPointClouds) return false;
    bool drawn = false;
    for (int w = 0; w < std::min(scene->worldCount, kSceneWorldObjects); ++w) {
        const MeshObject* o = scene->worldObjects[w];
        // No faces is what marks a world object as a point cloud here.
        if (!o || o->faceCount != 0 || !testSphereInLightView(scene, worldCentre(o), worldRadius(o))) continue;
        drawWorldPointCloud(scene, w);
        scene->lightPassState.depthCasterDrawn = 1;
        drawn = true;
    }
    return drawn;
}

void setMulti(VertexBuffer* e)
{
    // Depth and receive effects both get this one shared value, which keeps what is written and
    // what is compared on the same scale.
    setEffectVectorXYZ(e, "MULTI", shadowDepthMulti.x, shadowDepthMulti.y, shadowDepthMulti.z);
}

}  // namespace shadowmap

// The shadow stage of the light passes without their lit draws, for the
// scripts' own lighting.
#include "renderers/script_shadows.h"

#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/dynamic_light_internal.h"
#include "renderers/fourty_directions.h"
#include "renderers/frame_light_passes.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/render_settings.h"
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_map_passes.h"
#include "renderers/shadow_volumes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;
using namespace dynlight;
using objectdraw::translationOf;

namespace {

// Casts the shadows of one light and leaves the device set for lit draws that a caller makes
// itself. The light is either a device record or a direction turned into a distant point light;
// both entry points fill this struct and pass it to castShadows. That picks shadow maps or stencil
// volumes by the scene's renderModeDynamic, or, when no stencil is asked for, only marks the added
// objects in reach. The stages share the struct and set result once a shadow is reported. Besides
// that result, reachMark on the scene's added objects carries information out.
struct Shadows {
    SceneContext* scene;
    RenderDevice* d;
    int32_t a;
    Vector3 P;
    float r;
    bool directional;
    Vector3 direction;
    int32_t details;
    int32_t result = 0;
};

// All conditions must hold, and draw flag 8 excludes an object outright. Callers pass false for
// registered scenes' objects, which drops only the objectShadowVisible condition.
bool casts(const SceneContext* s, int i, const MeshObject* o, bool shadowVisibleTest)
{
    return objectFrameVisible(o) && (!shadowVisibleTest || objectShadowVisible(o)) && s->addedCastsShadows[i] &&
           !(o->drawFlags & 8) && s->addedVisible[i];
}

// The reach is the larger of radius + 4 and r: with r = 6, an object of radius 1 counts below
// distance 6, one of radius 3 below 7.
bool near(float d, float radius, float r) { return d < radius + 4.0f || d < r; }

// Here s is the scene that owns the object, while z.scene is the one being lit, and the two differ
// for registered scenes. An object with morph keys is drawn from its interpolated buffer and draws
// nothing when that buffer is null.
void drawVolume(Shadows& z, SceneContext* s, int i, MeshObject* o)
{
    if (getAddedMorphKeyCount(s, i) < 1) {
        drawAddedShadowVolume(s, i, z.a, o, o->worldMatrix, z.scene);
        return;
    }
    if (VertexBuffer* vb = s->addedMorphBuffers[i]) {
        setDeviceWorldMatrix(z.d, &o->worldMatrix);
        drawShadowVolumeInterpolated(s, vb, o, z.P, z.scene->shadowVolumeExtra + o->drawRadius);
    }
}

void castMaps(Shadows& z, int32_t mode)
{
    SceneContext* scene = z.scene;
    RenderDevice* d = z.d;
    const int32_t T = getDeviceOption(d, 74);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    const Matrix4 V = cameraViewOf(scene);
    LightPassState& st = scene->lightPassState;
    Vector3 last = z.direction;
    if (!z.directional) {
        // The address of last goes in so that the receive pass below gets whatever direction the
        // map drawing leaves there; for a point light it starts as zero.
        if (drawFourLightMaps(scene, V, z.a, mode, z.details, &last)) z.result = 1;
    } else {
        writeReceiveSlots(scene, SHADOWMAPPING1, SHADOWMAPPING1_MORPH, SHADOWMAPPING1_TREE);
        z.result = drawDirectionalShadowMap(scene, V, z.a, z.direction, T, z.details) != 0;
        setProjectionFromScene(d);
    }
    // Target, viewport and view are set again after the map passes, using the option value read
    // before them.
    setRenderTargetAndViewport(scene, T);
    setViewMatrix(d, &V);
    if (mode == 1) {
        setRenderState(d, kCullState, kCullOn);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kDepthState, kDepthOn);
        // The directional map resolves itself into the stencil.
        if (!z.directional && z.result) drawShadowReceivePass(scene, V, z.a, last);
    } else {
        // Modes 2 and 3 leave the maps bound for the lit draws instead of resolving them into the
        // stencil. A point light takes four consecutive numbers downwards: a base of 40 binds 40,
        // 39, 38 and 37 to stages 0 to 3. A directional light binds the base alone.
        setSubsetDrawHook(d, nullptr);
        setTextureStage0(d, st.shadowTextureBase);
        if (!z.directional) {
            setTextureStage1(d, st.shadowTextureBase - 1);
            setTextureStage2(d, st.shadowTextureBase - 2);
            setTextureStage3(d, st.shadowTextureBase - 3);
        }
    }
}

void skinnedVolumes(Shadows& z, SceneContext* s)
{
    const int n = countOf(s->worldCount, kSceneWorldObjects);
    for (int i = 0; i < n; i++) {
        MeshObject* w = s->worldObjects[i];
        if (!w || !s->worldBoneTrees[i] || !s->worldVisible[i]) continue;
        // A negative containerIndex means no holder and passes; otherwise a missing or invisible
        // holder drops the object too.
        const MeshObject* holder = w->containerIndex >= 0 ? sceneWorldObject(s, w->containerIndex) : nullptr;
        if (w->containerIndex >= 0 && !(holder && objectFrameVisible(holder))) continue;
        const Vector3 pos = translationOf(w->worldMatrix);
        if (!near(distanceTo(pos, z.P), w->drawRadius, 6.0f)) continue;
        setDeviceWorldMatrix(z.d, &w->worldMatrix);
        drawWorldObject(s, z.a, i, w->containerIndex, pos, 2, 0, z.scene);
    }
}

// All volumes, from this scene, the registered scenes, the clones and the boned world objects, go
// into one stencil buffer, so it is cleared once here and not between groups. The polygon offset
// set for them is returned to 0 at the end.
void castVolumes(Shadows& z)
{
    SceneContext* scene = z.scene;
    RenderDevice* d = z.d;
    setDrawEffect(d, nullptr);
    clearStencilBuffer(d);
    scene->lightPassState.stencilCleared = 1;
    setRenderState(d, kPolygonOffsetState, -1);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kCullState, kFrontClockwise);
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < added; i++) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        // Cleared before the tests, so an object rejected by any of them keeps no mark from an
        // earlier light.
        o->reachMark = 0;
        if (!casts(scene, i, o, true)) continue;
        applyAddedMorphKeys(scene, i);
        // The slot is read again because the distance must use the object and matrix it holds
        // after the morph keys are applied; a slot found empty is skipped.
        o = scene->addedObjects[i];
        if (!o || !near(distanceTo(translationOf(o->worldMatrix), z.P), o->drawRadius, z.r)) continue;
        o->reachMark = 1;
        z.result = 1;
        drawVolume(z, scene, i, o);
    }
    // Registered scenes' objects are measured with a fixed 6 instead of the light's range, and
    // their reachMark is not touched.
    forEachRegisteredSceneEntered(scene, [&](SceneContext* cs) {
        const int n = countOf(cs->addedCount, kSceneAddedObjects);
        for (int j = 0; j < n; j++) {
            MeshObject* o = cs->addedObjects[j];
            if (!o || !casts(cs, j, o, false)) continue;
            applyAddedMorphKeys(cs, j);
            o = cs->addedObjects[j];
            if (!o || !near(distanceTo(translationOf(o->worldMatrix), z.P), o->drawRadius, 6.0f)) continue;
            z.result = 1;
            drawVolume(z, cs, j, o);
        }
    });
    if (drawCloneShadowVolumesForLight(scene, z.a, 12.0f, scene)) z.result = 1;
    skinnedVolumes(z, scene);
    forEachRegisteredSceneEntered(scene, [&](SceneContext* cs) {
        if (drawCloneShadowVolumesForLight(cs, z.a, 12.0f, scene)) z.result = 1;
        skinnedVolumes(z, cs);
    });
    if (z.result) scene->lightPassState.stencilCleared = 0;
    setRenderState(d, kPolygonOffsetState, 0);
}

// With stencil set, mode 0 draws volumes and modes 1 to 3 draw maps; any other mode casts nothing.
// The marking loop and the closing device state run in every case, so callers can rely on them
// even when 0 is returned.
int32_t castShadows(Shadows& z, bool stencil)
{
    SceneContext* scene = z.scene;
    RenderDevice* d = z.d;
    scene->savedDeviceTextures = {d->sceneManager, d->lightmapManager, &d->lightmapAtlas, d->lightmapAtlas.tiles};
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    setViewMatrix(d, &scene->sceneView);
    setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);
    markLightRooms(scene, z.P);
    const int32_t mode = scene->renderModeDynamic;
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    if (stencil && mode >= 1 && mode <= 3) {
        castMaps(z, mode);
    } else if (stencil && mode == 0) {
        castVolumes(z);
    } else if (!stencil) {
        // Without stencil nothing is drawn and result stays 0; the marks are assigned outright, so
        // objects out of reach lose theirs.
        for (int i = 0; i < added; i++)
            if (MeshObject* o = scene->addedObjects[i])
                o->reachMark = casts(scene, i, o, true) &&
                               near(distanceTo(translationOf(o->worldMatrix), z.P), o->drawRadius, 6.0f);
    }
    // Adds marks for objects deep inside the light's range, without the visibility or casting
    // tests, and never removes one. With range 10 and radius 2 the sum is 12, so objects nearer
    // than 6 are marked.
    for (int i = 0; i < added; i++)
        if (MeshObject* o = scene->addedObjects[i])
            if (z.r + o->drawRadius > 2.0f * distanceTo(translationOf(o->worldMatrix), z.P)) o->reachMark = 1;
    setViewMatrix(d, &scene->sceneView);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    if (z.directional) setRenderState(d, kPolygonOffsetState, 0);
    if (z.result) {
        scene->lightPassState.stencilCleared = 0;
        // Modes above 1 have their shadows in maps, so the lit draws need the shadow size
        // constant; modes 0 and 1 have them in the stencil, so the stencil state is set instead.
        if (mode > 1) {
            setRenderState(d, kTargetPassState, kPassRender);
            setShadowSizeConstant(scene, z.directional ? kDayLight : z.a);
        } else {
            setRenderState(d, kTargetPassState, kPassBoth);
            setRenderState(d, kStencilState, 25);
        }
    } else {
        setRenderState(d, kTargetPassState, kPassRender);
    }
    return z.result;
}

}  // namespace

// The record check comes before the index into the device's lights; a null scene, a missing device
// or a bad index returns 0, the same as no shadow cast.
int32_t drawRenderShadowsForLight(SceneContext* scene, int32_t light, bool stencil, int32_t details)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d || !objectdraw::isLightRecord(light)) return 0;
    const LightRecord& L = d->lights[light];
    Shadows z{scene, d, light, L.position, L.range, false, {0, 0, 0}, details};
    return castShadows(z, stencil);
}

// The light is placed daylightDistance back from the camera target against the direction: for a
// distance of 100, direction (0, -1, 0) and a target at the origin, it stands at (0, 100, 0).
int32_t drawRenderShadowsDirectional(SceneContext* scene, Vector3 direction, Vector3 colour, bool stencil,
                                     int32_t details)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) return 0;
    // Borrows the record just past the counted lights, and gives up with 0 when that index is not
    // a valid record.
    const int32_t a = d->lightCount;
    if (!objectdraw::isLightRecord(a)) return 0;
    const Vector3 t = scene->cameraTarget;
    const Vector3 P = {t.x - daylightDistance * direction.x, t.y - daylightDistance * direction.y,
                       t.z - daylightDistance * direction.z};
    setPointLight(d, a, P, colour.x, colour.y, colour.z, 0.0f, 1000.0f);
    // Writing the old count back keeps the borrowed record out of the counted lights, so the next
    // call reuses the same slot.
    d->lightCount = a;
    Shadows z{scene, d, a, P, 1000.0f, true, direction, details};
    return castShadows(z, stencil);
}

// An eye inside the range counts as in view without any further test, for example 8 units away
// from a light of range 10. A null scene gives false.
bool renderShadowsLightInView(SceneContext* scene, Vector3 position, float range)
{
    if (!scene) return false;
    if (range > distanceTo(position, scene->cameraEye)) return true;
    // The view test with the shadow distance as its far limit.
    const float far = scene->occlusionRange;
    scene->occlusionRange = scene->occlusionRangeSecond;
    const bool seen = testOcclusionCube(scene, position, range / 2.0f);
    // The limit is a field of the scene, not an argument, so it must be put back before returning
    // or later tests would use the shadow distance.
    scene->occlusionRange = far;
    return seen;
}

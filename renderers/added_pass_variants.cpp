// The narrower added-object passes: flat (unlit) objects before or after the
// lit scene, one dynamic light added onto an object, and the depth and
// receive drawers of the shadow maps for one buffer of a world or added
// object.
#include <cmath>
#include <cstring>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effect_value_hold.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/added_draw_internal.h"
#include "renderers/frame_visibility.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/scene_render_seams.h"
#include "renderers/simple_path_effects.h"
#include "scene/light_selection.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

using namespace objectdraw;
using namespace addeddraw;
using namespace effect_slot;

namespace {

float distanceBetween(Vector3 a, Vector3 b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Level of detail by distance, unless the object asks never to switch it.
bool lodByDistance(const SceneContext* s, const MeshObject* o, Vector3 at)
{
    // A negative lodDistance turns the switch off for the scene, and a noLodDraw of zero or more
    // turns it off for the object. The comparison is strict: with a lodDistance of 50, an object
    // exactly 50 from the eye keeps its full detail.
    return s->lodDistance >= 0.0f && o->noLodDraw < 0.0f && distanceBetween(at, s->cameraEye) > s->lodDistance;
}

// Picks the copy of drawShadowBuffer. The Morph kinds blend with the keys already stored on the
// buffer, while the Keys kinds first store the keys their caller passes.
enum class ShadowDrawer { Depth, MorphDepth, MorphDepthKeys, Receive, MorphReceive, MorphReceiveKeys };

// The records the shadow drawers set for every caster and receiver: held,
// so that the names are looked up once for an effect rather than draw after
// draw (each thread draws with its own).
struct ShadowDrawerHolds {
    EffectValueHold world, vsParams, psParams, interpolant, viewProj;
    // The camera's view-projection the receivers take, with the view and
    // projection it was made from: a receive pass draws every object under
    // one camera, so the product is made once for the pass rather than
    // looked up again under its name at each draw.
    bool viewProjMade = false;
    // Index 0 holds the view and index 1 the projection. Neither means anything until viewProjMade
    // is set.
    Matrix4 viewProjFrom[2]{};
    Matrix4 viewProjProduct{};
};
// It outlives a pass, so the cached product cannot be trusted by age; setHeldViewProj compares the
// source matrices before it reuses it.
thread_local ShadowDrawerHolds shadowDrawerHolds;

// setEffectViewProj(e, "VIEWPROJ") through the holds: the same product of
// the effect's device's GL view and projection, stored into the same record.
void setHeldViewProj(VertexBuffer* e, ShadowDrawerHolds& h)
{
    // An effect without a device of its own falls back to the process device. A null effect gives
    // no device, and the function returns without storing anything.
    RenderDevice* d = e ? (e->device ? e->device : processDevice) : nullptr;
    if (!d) return;
    const Matrix4& view = d->matrices[kGLViewMatrix];
    const Matrix4& projection = d->projectionCopy;
    // The comparison is by bytes, so 0.0 and -0.0 count as different. That costs one extra
    // multiplication and can never keep a stale product.
    if (!h.viewProjMade || std::memcmp(&h.viewProjFrom[0], &view, sizeof(Matrix4)) != 0 ||
        std::memcmp(&h.viewProjFrom[1], &projection, sizeof(Matrix4)) != 0) {
        h.viewProjFrom[0] = view;
        h.viewProjFrom[1] = projection;
        mat4Multiply(&h.viewProjProduct, &view, &projection);
        h.viewProjMade = true;
    }
    // The store runs even when the product was reused, because this effect may not be the one that
    // received it at the last draw.
    storeHeldFloats<16>(e, "VIEWPROJ", h.viewProjProduct.m, &h.viewProj);
}

// bindObjectParams through the holds.
void bindHeldObjectParams(const SceneContext* s, VertexBuffer* e, const MeshObject* o, ShadowDrawerHolds& h)
{
    Vector4 vs, ps;
    // When there are no parameter vectors for this object, the effect keeps whatever VSParams and
    // PSParams it held before.
    if (!objectParamVectors(s, o, &vs, &ps)) return;
    storeHeldVector(e, "VSParams", vs.x, vs.y, vs.z, vs.w, &h.vsParams);
    storeHeldVector(e, "PSParams", ps.x, ps.y, ps.z, ps.w, &h.psParams);
}

// One copy for each drawer, its kind known where it is made: the depth
// and receive drawers of the maps run once for each caster and receiver,
// and a copy that tests no kind at run time spans fewer instructions and
// code lines at each draw.
template <ShadowDrawer kind>
void drawShadowBuffer(SceneContext* s, VertexBuffer* vb, MeshObject* o, [[maybe_unused]] int32_t light,
                      [[maybe_unused]] int32_t keyA, [[maybe_unused]] int32_t keyB, [[maybe_unused]] float interpolant)
{
    RenderDevice* d = deviceOf(s);
    if (!s || !d || !vb || !o) return;
    constexpr bool depth =
        kind == ShadowDrawer::Depth || kind == ShadowDrawer::MorphDepth || kind == ShadowDrawer::MorphDepthKeys;
    constexpr bool keys = kind == ShadowDrawer::MorphDepthKeys || kind == ShadowDrawer::MorphReceiveKeys;
    constexpr bool morph = kind != ShadowDrawer::Depth && kind != ShadowDrawer::Receive;
    constexpr bool viewProj = kind == ShadowDrawer::Receive || kind == ShadowDrawer::MorphReceive;
    // Only the two depth drawers without explicit keys may switch the level of detail. The others
    // draw with the setting the device already has.
    constexpr bool lod = kind == ShadowDrawer::Depth || kind == ShadowDrawer::MorphDepth;
    // Read after the early return and before the switch below, so the restore at the end puts back
    // the caller's setting on every path that could change it.
    [[maybe_unused]] const uint8_t savedLod = d->lodOn;
    if constexpr (lod) {
        const ObjectDrawSwitches& sw = s->drawSwitches;
        // The distance is measured from the translation of the device's world matrix, not from the
        // object's position, so the caller must have set that matrix first. The two switches force
        // the lower detail at any distance, one for the daylight and one for other lights.
        if (lodByDistance(s, o, translationOf(d->matrices[kWorldReflectionMatrix])) ||
            (sw.shadowLodDaylight && light == kDayLight) || (sw.shadowLodInterior && light != kDayLight))
            setLodEnabled(d, 1);
    }
    // The order of the tests matters: plain Depth is taken first, so the second test catches both
    // morphing depth kinds. Receivers use whichever shadow mapping effect is active.
    VertexBuffer* fallback = slotEffect(s, kind == ShadowDrawer::Depth     ? SHADOWZBUFFER
                                           : depth                         ? SHADOWZBUFFER_MORPH
                                           : kind == ShadowDrawer::Receive ? activeShadowMappingEffect
                                                                           : activeShadowMappingMorphEffect);
    if constexpr (keys) {
        // The keys go onto the buffer first because the morph step in the loop copies them from
        // there to the effect. They remain on the buffer after the draw.
        vb->drawKeyA = keyA;
        vb->drawKeyB = keyB;
        vb->interpolant = interpolant;
    }
    int items[kMaterialBatchItems];
    // A keyed draw makes a single pass with the object itself, so the items array is neither
    // filled nor read.
    const int count = keys ? 1 : listItems(s, vb, items);
    for (int k = 0; k < count; k++) {
        MeshObject* C = keys ? o : itemContext(s, o, items, k);
        if (!C) continue;
        // The first item uses -1, the same value the filter is reset to after the loop, and later
        // items use their index: three items give -1, 1, 2.
        if (!keys) setSubsetObjectFilter(d, k == 0 ? -1 : k);
        // The item's object can bring its own effect, and the slot effect stands in when it has
        // none. With neither, the item is skipped.
        VertexBuffer* E = orElse(depth ? C->zBufferEffect : C->zBufferMappingEffect, fallback);
        if (!E) continue;
        ShadowDrawerHolds& h = shadowDrawerHolds;
        setHeldEffectWorld(E, "WORLD", &h.world);
        // The parameters come from the drawn object o, not from C, which supplies just the effect.
        bindHeldObjectParams(s, E, o, h);
        if constexpr (viewProj) setHeldViewProj(E, h);
        if constexpr (morph) {
            // The effect carries its own copy of the keys and interpolant, so they are refreshed
            // for each item, whose effect may differ from the previous one.
            E->drawKeyA = vb->drawKeyA;
            E->drawKeyB = vb->drawKeyB;
            E->interpolant = vb->interpolant;
            const float f = vb->interpolant;
            storeHeldVector(E, "Interpolant", f, f, f, 0.0f, &h.interpolant);
        }
        drawWith(d, vb, E);
        setDrawEffect(d, nullptr);
        // Set only once a draw has been issued; a caster whose items all lack an effect leaves the
        // mark as it was.
        if constexpr (depth) s->lightPassState.depthCasterDrawn = 1;
    }
    setSubsetObjectFilter(d, -1);
    invalidateVertexBufferBatches(s, vb);
    if constexpr (lod) setLodEnabled(d, savedLod);
}

}  // namespace

// The return value is 0 whether or not anything was drawn, so it tells the caller nothing about
// the outcome.
int drawAddedFlat(SceneContext* scene, int32_t n, int32_t after)
{
    MeshObject* o = scene ? sceneAddedObject(scene, n) : nullptr;
    RenderDevice* d = deviceOf(scene);
    if (!o || !d || scene->addedVisible[n] == 0) return 0;
    const uint8_t savedLod = d->lodOn;
    // This point serves both the distance test and the frustum test. The world matrix supplies it
    // when options equals exactly 512, not merely when that bit is set.
    const Vector3 P = o->options == 512 ? translationOf(o->worldMatrix) : o->position;
    if (lodByDistance(scene, o, P)) setLodEnabled(d, 1);
    VertexBuffer* vb = scene->addedVertexBuffers[n];
    // An object belongs to exactly one of the two groups: drawOrder 1 is drawn when after is
    // nonzero, any other value when it is zero.
    const bool group = after ? o->drawOrder == 1 : o->drawOrder != 1;
    if (vb && group && testSphereInFrustum(scene, P, o->drawRadius)) {
        if (o->kind == kMeshKindFlatBatch) {
            VertexBuffer* E = noiseCutEffect();
            setViewMatrix(d, &scene->sceneView);
            setCurrentVertexBuffer(d, vb);
            setRenderState(d, kDepthState, kDepthOn);
            setEffectTexture(E, "Noise", 999);
            setEffectViewProj(E, "VIEWPROJ");
            setEffectMatrix(E, "WORLD", &o->worldMatrix);
            // The buffer is drawn twice with opposite winding so that both sides of its faces
            // appear, and the usual winding is put back afterwards.
            setRenderState(d, kCullState, kFrontClockwise);
            drawWith(d, vb, E);
            setRenderState(d, kCullState, kFrontCounterClockwise);
            drawWith(d, vb, E);
            setRenderState(d, kCullState, kFrontClockwise);
            setDrawEffect(d, nullptr);
        } else {
            const bool morph = getAddedMorphKeyCount(scene, n) > 0;
            VertexBuffer* E = slotEffect(scene, morph ? EFFECT_SCRIPT_FLAT_MORPH : EFFECT_SCRIPT_FLAT);
            // Depth is turned fully on before the write-off is applied, so a write-off left by an
            // earlier object does not carry over to one that writes depth.
            setRenderState(d, kDepthState, kDepthOn);
            if (o->noWriteZ == 1) setRenderState(d, kDepthState, kDepthWriteOff);
            if (E) {
                bindWorldAndParams(scene, E, o->worldMatrix, o);
                setEffectMatrix(E, "REFLEC", &d->matrices[kReflectionMatrix]);
                if (morph) setEffectFloat(E, "Interpolant", vb->interpolant);
                setRenderState(d, kBlendState, kBlendOn);
                setRenderState(d, kPolygonOffsetState, 0);
                drawWith(d, vb, E);
                setSubsetTextureHook(d, kLightmapHook, nullptr);
                setDrawEffect(d, nullptr);
                setRenderState(d, kPolygonOffsetState, 0);
            }
        }
    }
    setLodEnabled(d, savedLod);
    return 0;
}

void drawFlatAfterObjects(SceneContext* scene)
{
    if (!scene) return;
    // The count is also capped by the table size. Flat objects whose drawOrder is not 1 still
    // reach drawAddedFlat, which passes over them because after is 1.
    for (int i = 0; i < scene->addedCount && i < kSceneAddedObjects; i++) {
        const MeshObject* o = scene->addedObjects[i];
        if (o && o->drawFlat) drawAddedFlat(scene, i, 1);
    }
}

void drawAddedForLight(SceneContext* scene, int32_t n, const Matrix4& world, int32_t light)
{
    Entry x(scene, n, scene);
    // The device, object and buffer in x are used without further checks, so this test has to come
    // first.
    if (!x.drawable()) return;
    RenderDevice* d = x.d;
    MeshObject* o = x.o;
    const uint8_t savedLod = d->lodOn;
    if (lodByDistance(scene, o, translationOf(world))) setLodEnabled(d, 1);
    setRenderState(d, kDepthState, kDepthOn);
    // The light is added onto the object, so depth is tested but not written.
    setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    // Only the low three bits of the kind are compared, so kinds 5 and 13 test alike. Bump objects
    // also need envMappingInLight, and an index that is no light record draws nothing.
    const bool skip =
        (o->kind & 7) == kMeshKindGlass || (o->bump && !scene->envMappingInLight) || !isLightRecord(light);
    if (!skip) {
        const bool morph = x.morph();
        Matrix4 identity;
        mat4Identity(&identity);
        forEachMaterialItem(x, [&](MeshObject* C) {
            setRenderState(d, kPolygonOffsetState, 0);
            VertexBuffer* O = slotEffect(scene, morph ? activeWorldLightMorphEffect : activeWorldLightEffect);
            // Has to be decided before the switch, which may replace O with the item's own effect
            // and so lose the comparison.
            const bool basic =
                O == slotEffect(scene, morph ? EFFECT_SCRIPT_BUMPWO_MORPH_BASIC : EFFECT_SCRIPT_BUMPWO_BASIC);
            switch (scene->drawSwitches.lightPassKind) {
            // Here and in the next cases an effect from the item's own context wins and the active
            // world light effect is the fallback. Any other lightPassKind keeps that fallback.
            case 0: O = orElse(passContext(C, basic ? kLightContext : kLightShadowFourtyContext), O); break;
            case 1: O = orElse(passContext(C, basic ? kLightContext : kLightShadowSpotlightContext), O); break;
            case 2: O = orElse(passContext(C, basic ? kLightSpotMappingContext : kLightShadowSpotContext), O); break;
            default: break;
            }
            // Leaves the lambda only, so the remaining items are still drawn.
            if (!O) return;
            if (morph) setEffectFloat(O, "Interpolant", x.vb->interpolant);
            setDrawEffect(d, O);
            setSubsetDrawHook(d, nullptr);
            bindWorldAndParams(scene, O, world, o);
            setEffectMatrix(O, "REFLEC", &identity);
            bindLightConstants(d, O, light);
            drawWith(d, x.vb, O);
            setRenderState(d, kPolygonOffsetState, 0);
        });
        setSubsetObjectFilter(d, -1);
        invalidateVertexBufferBatches(scene, x.vb);
    }
    // Skipped objects come through here too, since the alpha test and perhaps the level of detail
    // were already changed above.
    endObjectDraw(d);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setLodEnabled(d, savedLod);
}

void drawDepth(SceneContext* scene, VertexBuffer* buffer, MeshObject* object, int32_t light)
{
    // The light is used only to choose the level of detail; it does not select the effect. The
    // zero keys are ignored by this kind.
    drawShadowBuffer<ShadowDrawer::Depth>(scene, buffer, object, light, 0, 0, 0.0f);
}

void drawMorphDepth(SceneContext* scene, VertexBuffer* buffer, MeshObject* object, int32_t light)
{
    // The keys and interpolant must already be on the buffer, because the zeros passed here are
    // not stored.
    drawShadowBuffer<ShadowDrawer::MorphDepth>(scene, buffer, object, light, 0, 0, 0.0f);
}

int drawMorphDepthKeys(SceneContext* scene, VertexBuffer* buffer, MeshObject* object, int32_t keyA, int32_t keyB,
                       float interpolant)
{
    drawShadowBuffer<ShadowDrawer::MorphDepthKeys>(scene, buffer, object, kNoLight, keyA, keyB, interpolant);
    // Returned even when the drawer left early or found no effect.
    return 1;
}

void drawReceive(SceneContext* scene, VertexBuffer* buffer, MeshObject* object)
{
    drawShadowBuffer<ShadowDrawer::Receive>(scene, buffer, object, kNoLight, 0, 0, 0.0f);
}

void drawMorphReceive(SceneContext* scene, VertexBuffer* buffer, MeshObject* object)
{
    drawShadowBuffer<ShadowDrawer::MorphReceive>(scene, buffer, object, kNoLight, 0, 0, 0.0f);
}

int drawMorphReceiveKeys(SceneContext* scene, VertexBuffer* buffer, MeshObject* object, int32_t keyA, int32_t keyB,
                         float interpolant)
{
    // kNoLight is a filler, as this kind never reads the light. Unlike drawMorphReceive, this kind
    // stores no VIEWPROJ on the effect.
    drawShadowBuffer<ShadowDrawer::MorphReceiveKeys>(scene, buffer, object, kNoLight, keyA, keyB, interpolant);
    return 1;
}

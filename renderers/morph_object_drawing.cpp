// Objects with vertex-animation keys drawn with an explicit key pair and
// interpolant (clones and the stopped scene's key-animated objects): their
// shadow volume for a light, their additive draw for one dynamic light, the
// envmap draw, or the colour draws (ambient and up to three lights) with the
// morph effects. The two entries choose the buffers and the morph effect of
// a world or an added object and put the device light count back.
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/added_draw_internal.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/shadow_volumes.h"
#include "scene/light_selection.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

using namespace objectdraw;
using namespace effect_slot;

namespace {

// Matches by pointer against what the four slots hold now, so the answer changes when the slots
// do. The test on T keeps a null effect from matching an empty slot. drawMorphObject uses the
// answer to pick which pass context may replace the effect.
bool isOneVariant(const SceneContext* s, const VertexBuffer* T)
{
    for (int slot : {EFFECT_SCRIPT_MORPH_EMPTY_ONE, EFFECT_SCRIPT_MORPH_PLAIN_ONE, EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT,
                     EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT})
        if (T && T == slotEffect(s, slot)) return true;
    return false;
}

// Works like isOneVariant with the other four slots. drawMorphObject asks it second, so an effect
// found in both sets is treated as a One variant.
bool isFourtyVariant(const SceneContext* s, const VertexBuffer* T)
{
    for (int slot : {EFFECT_SCRIPT_MORPH_EMPTY_FOURTY, EFFECT_SCRIPT_MORPH_PLAIN_FOURTY,
                     EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT, EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT})
        if (T && T == slotEffect(s, slot)) return true;
    return false;
}

const Vector3 kDaylightRange = {kDaylightRangeVector[0], kDaylightRangeVector[1], kDaylightRangeVector[2]};

// What stays the same for every item of one drawMorphObject call, so that each draw only has to
// name the effect, the item's context object and the light.
struct MorphDraw {
    SceneContext* scene;
    SceneContext* light;
    RenderDevice* d;
    MeshObject* o;
    VertexBuffer* vb;
    // A copy of the device's world matrix taken at construction. Later changes to the device's
    // matrix don't reach the effects, whereas the reflection matrix is read from the device at
    // each bind.
    Matrix4 W;
    float interpolant;

    // "VIEWPROJ", "WORLD", "VSParams", "PSParams", "REFLEC", "Interpolant".
    void bindObject(VertexBuffer* e, const MeshObject* C) const
    {
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "WORLD", &W);
        // The parameters come from the item's context object C, while the matrices and the
        // interpolant belong to the object being drawn. Items of one buffer can therefore differ
        // in parameters but not in pose.
        bindObjectParams(scene, e, C);
        setEffectMatrix(e, "REFLEC", &d->matrices[kReflectionMatrix]);
        setEffectFloat(e, "Interpolant", interpolant);
    }
    // Draws e lit by device light L (the daylight range vector when daylight);
    // nothing for a number that names no record.
    void drawLit(VertexBuffer* e, const MeshObject* C, int32_t L, bool daylight) const
    {
        // Callers rely on this test: they pass kNoLight, or a null effect, without checking first.
        if (!e || !isLightRecord(L)) return;
        bindObject(e, C);
        // Daylight passes false for the last argument and binds the fixed range vector itself on
        // the next line; for other lights the flag is true and no range vector is bound here.
        bindLightConstants(d, e, L, !daylight);
        if (daylight) bindRangeVector(e, kDaylightRange);
        drawWith(d, vb, e);
    }
};

// The entries' end: the device light count as they found it.
int drawMorphAndRestore(RenderDevice* d, int result, int32_t lightCount)
{
    // The temporary daylight record sits at the index equal to the saved count, so writing that
    // count back leaves the record outside the lights that later draws count.
    d->lightCount = lightCount;
    return result;
}

}  // namespace

// Draws one keyed object for one light and pass kind. The caller must already have set the
// device's world matrix, the cull state and the currentMorphEffect slot, and must restore the
// device light count afterwards. Returns 1 only when a shadow volume was drawn; colour draws leave
// the result at 0. Without a shadow buffer, pass kinds 1 and 2 go on to the colour branches.
int drawMorphObject(SceneContext* scene, int32_t light, int32_t n, int32_t containing, Vector3 position, int32_t keyA,
                    int32_t keyB, float interpolant, int32_t passKind, VertexBuffer* drawBuffer,
                    VertexBuffer* shadowBuffer, MeshObject* object, SceneContext* lightScene)
{
    (void)n;
    RenderDevice* d = deviceOf(scene);
    if (!scene || !d || !drawBuffer || !object) return 0;
    if (!lightScene) lightScene = scene;
    MorphDraw x{scene, lightScene, d, object, drawBuffer, d->matrices[kWorldMatrix], interpolant};

    // The key pair, only when both keys name keys of the object.
    const int32_t keys = object->keyCount;
    // With 5 keys, the pair 3 and 4 is stored but 4 and 5 is refused as a whole, and the buffers
    // keep their earlier keys and interpolant. An object without keys never passes. The
    // interpolant itself is not range checked.
    if (keyA >= 0 && keyA < keys && keyB >= 0 && keyB < keys) {
        // The shadow buffer gets the same pair, so that the volume is cast from the pose that is
        // drawn.
        for (VertexBuffer* b : {drawBuffer, shadowBuffer}) {
            if (!b) continue;
            b->drawKeyA = keyA;
            b->drawKeyB = keyB;
            b->interpolant = interpolant;
        }
    }
    // Read back from the buffer because the pair may have been refused; the effects then get the
    // interpolant that belongs to the keys still stored there, not the argument.
    x.interpolant = drawBuffer->interpolant;
    const ObjectDrawSwitches& ls = lightScene->drawSwitches;

    // Ambient colour and the three lights.
    const Vector4 A = light >= 0 ? lightScene->ambientSecond : lightScene->ambient;
    int32_t L1 = kNoLight, L2 = kNoLight, L3 = kNoLight;
    // The containing object is a world object of the lighting scene.
    selectNearestLights(lightScene, nullptr, position, containing, &L1, &L2, &L3, lightScene);

    // The daylight as a temporary point light at the light count.
    const int32_t D = d->lightCount;
    // D is the first index past the counted lights, so no counted record is overwritten. The &&
    // means a record is defined only in the daylight pass; in other passes daylightDefined is
    // false and the daylight draws below are skipped.
    const bool daylightDefined =
        light == kDayLight && defineDaylightSubstitute(d, D, position, lightScene->dayLightVector,
                                                       lightScene->dayLightColor, 0.0001f, 100.0f);

    int result = 0;
    int items[kMaterialBatchItems];
    const int count = addeddraw::listItems(scene, drawBuffer, items);
    for (int k = 0; k < count; k++) {
        // The context object supplies this item's effects and parameters; geometry, keys and
        // bounds still come from the object and its buffer.
        MeshObject* C = addeddraw::itemContext(scene, object, items, k);
        if (!C) continue;
        addeddraw::setItemFilter(d, k);

        // The colour effect T and the ambient effect U.
        VertexBuffer* T = slotEffect(scene, currentMorphEffect);
        // Replaces the slot's effect with the item's own where it has one. In the daylight pass
        // the order is the daylight context, the light context, then the slot's effect; One and
        // Fourty variants look only at their own context, even in daylight.
        if (isOneVariant(scene, T)) T = orElse(passContext(C, kLightShadowOneContext), T);
        else if (isFourtyVariant(scene, T)) T = orElse(passContext(C, kLightShadowFourtyContext), T);
        else if (light == kDayLight)
            T = orElse(passContext(C, kDaylightContext), orElse(passContext(C, kLightContext), T));
        else T = orElse(passContext(C, kLightContext), T);
        VertexBuffer* U = orElse(passContext(C, kAmbientContext), slotEffect(scene, EFFECT_SCRIPT_MORPH_AMB));

        // Shadow volumes.
        if ((passKind == 1 || passKind == 2) && shadowBuffer) {
            // Pass kind 2 takes the light as given. Pass kind 1 asks whether the light was
            // selected for this object: with light 4, L1 = 2 and L2 = 4, a volume is drawn if
            // usePrecomputedLights is set, and none otherwise, since then only L1 counts.
            int32_t S = kNoLight;
            if (passKind == 2) S = light;
            else if (light == kDayLight) S = L1 == kDayLight && daylightDefined ? D : kNoLight;
            else if (light >= 0 && ls.usePrecomputedLights)
                S = light == L1 || light == L2 || light == L3 ? light : kNoLight;
            else if (light >= 0) S = light == L1 ? light : kNoLight;
            // Set before the light is checked, so pass kind 1 leaves depth on even when no volume
            // follows.
            if (passKind == 1) setRenderState(d, kDepthState, kDepthOn);
            // A light that names no record (the daylight of pass kind 2) has no volume.
            if (!isLightRecord(S)) continue;
            const Vector3 lp = d->lights[S].position;
            if (lightScene->lightPassSwitch) {
                // The vector from the light to the object's bounds centre, which the camera test
                // takes by address.
                Vector3 axis = {position.x + object->boundsCentre.x - lp.x, position.y + object->boundsCentre.y - lp.y,
                                position.z + object->boundsCentre.z - lp.z};
                // When the test returns false, only the leading triangles are drawn, at three
                // indices each: 40 edge triangles give 120 indices.
                if (!testShadowVolumeCamera(lp, &axis, scene->cameraEye, object->cullRadius))
                    shadowBuffer->drawIndexCount = 3 * shadowBuffer->shadowEdgeTriangles;
            }
            setDeviceWorldMatrix(d, &x.W);
            drawShadowVolumeInterpolated(scene, shadowBuffer, object, lp,
                                         scene->shadowVolumeExtra + object->drawRadius);
            // The shortened count lives in the shared buffer, so it must go back to the full count
            // before the next item or a later pass draws with it.
            shadowBuffer->drawIndexCount = shadowBuffer->indexCount;
            result = 1;
            continue;
        }

        setSubsetDrawHook(d, nullptr);
        if (passKind == -1) {
            // One dynamic light.
            VertexBuffer* H = slotEffect(scene, activeWorldLightMorphEffect);
            // The basic effect takes its replacement from the plain light or spot mapping context,
            // the others from the shadow contexts. A lightPassKind outside 0 to 2 keeps the slot's
            // effect.
            const bool basic = H == slotEffect(scene, EFFECT_SCRIPT_BUMPWO_MORPH_BASIC);
            switch (ls.lightPassKind) {
            case 0: H = orElse(passContext(C, basic ? kLightContext : kLightShadowFourtyContext), H); break;
            case 1: H = orElse(passContext(C, basic ? kLightContext : kLightShadowSpotlightContext), H); break;
            case 2: H = orElse(passContext(C, basic ? kLightSpotMappingContext : kLightShadowSpotContext), H); break;
            default: break;
            }
            x.drawLit(H, C, light, false);
        } else if (object->bump && (object->drawFlags & 3) == 2 && light < 0) {
            // Daylight envmap.
            const bool morph = keys > 0;
            // Objects without keys use the envmap effect that has no morphing, although they come
            // through the same path.
            VertexBuffer* E = slotEffect(scene, morph ? activeEnvmapMorphLightEffect : activeEnvmapLightEffect);
            E = orElse(
                passContext(C, E == slotEffect(scene, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC) ? kLightContext
                                                                                             : kLightAndAmbientContext),
                E);
            if (E) {
                x.bindObject(E, C);
                const Vector3 e = scene->cameraEye, v = lightScene->dayLightVector;
                setEffectVectorXYZ(E, "CAMERA", e.x, e.y, e.z);
                // The daylight vector is handed over reversed: (0, -1, 0) reaches the effect as
                // (0, 1, 0).
                setEffectVectorXYZ(E, "VECLIGHT", -v.x, -v.y, -v.z);
                const Vector4 c = lightScene->dayLightColor, a = lightScene->ambient;
                setEffectVectorXYZW(E, "Color", c.x, c.y, c.z, c.w);
                setEffectVectorXYZW(E, "Ambient", a.x, a.y, a.z, a.w);
                drawWith(d, drawBuffer, E);
            }
        } else if (object->bump) {
            // Envmapped, lit by the pass light (only a light of the table).
            x.drawLit(T, C, light, false);
        } else {
            // By the light scene's pass selector.
            const int32_t passLight = ls.passLight;
            // Shared by selectors -1 and 0. The suppression test is made on the item's context
            // object, so one item can lose its ambient draw while others keep theirs.
            auto ambientDraw = [&]() {
                if (!U || ambientSuppressed(C)) return;
                x.bindObject(U, C);
                setEffectVectorXYZW(U, "Ambient", A.x, A.y, A.z, A.w);
                drawWith(d, drawBuffer, U);
            };
            // Selector -1 draws everything in one call, 0 only the ambient part, and 1 to 3 one
            // selected light each; other values draw nothing.
            if (passLight == -1) {
                ambientDraw();
                // The daylight as first light has its record only in the daylight pass.
                if (L1 == kDayLight) {
                    if (daylightDefined) x.drawLit(T, C, D, true);
                } else {
                    x.drawLit(T, C, L1, false);
                }
                // No check is needed here, since drawLit drops a number that names no record.
                for (int32_t Lk : {L2, L3}) x.drawLit(T, C, Lk, false);
            } else if (passLight == 0) {
                ambientDraw();
            } else if (passLight == 1) {
                if (light == kDayLight) {
                    if (daylightDefined) x.drawLit(T, C, D, true);
                } else if (L1 >= 0 && light == L1) {
                    // Drawn only if the pass's light is the one selected for this rank. With light
                    // 5, L1 = 3 and L2 = 5, selector 1 draws nothing and selector 2 draws light 5.
                    x.drawLit(T, C, L1, false);
                }
            } else if (passLight == 2 || passLight == 3) {
                const int32_t Lk = passLight == 2 ? L2 : L3;
                if (Lk >= 0 && light == Lk) x.drawLit(T, C, Lk, false);
            }
        }
        endObjectDraw(d);
    }
    // The subset filter off and the buffer's batches dropped.
    setSubsetObjectFilter(d, -1);
    invalidateVertexBufferBatches(scene, drawBuffer);
    // Needed besides the call inside the loop, because shadow volume items and items without a
    // context leave the loop body early and skip that one.
    endObjectDraw(d);
    return result;
}

// Prepares what drawMorphObject expects for a world object: the winding and the morph effect slot.
// The world matrix must already be on the device.
int drawWorldMorphObject(SceneContext* scene, int32_t light, int32_t n, int32_t containing, Vector3 position,
                         int32_t keyA, int32_t keyB, float interpolant, int32_t passKind, SceneContext* lightScene)
{
    MeshObject* o = scene ? sceneWorldObject(scene, n) : nullptr;
    RenderDevice* d = deviceOf(scene);
    if (!o || !d) return 0;
    if (!lightScene) lightScene = scene;
    // Must be read before the draw, which may define the daylight record at this very index.
    const int32_t N = d->lightCount;
    const bool mirrored = scene->drawSwitches.reflectionPlaneActive != 0;
    // Kind 0 is drawn with clockwise front faces and other kinds with counter-clockwise ones. An
    // active reflection plane swaps the two, because mirroring reverses the winding of every
    // triangle.
    setRenderState(d, kCullState, (o->kind != 0) == mirrored ? kFrontClockwise : kFrontCounterClockwise);
    const bool renderModeSet = lightScene->renderMode != 0;
    const int slot = o->kind == 0 ? (renderModeSet ? activeMorphEmptyLightEffect : EFFECT_SCRIPT_MORPH_EMPTY_BASIC)
                                  : (renderModeSet ? activeMorphPlainLightEffect : EFFECT_SCRIPT_MORPH_PLAIN_BASIC);
    // This slot is how the choice reaches drawMorphObject. It is not put back, so the effect stays
    // there after the return.
    scene->builtInEffects[currentMorphEffect] = slotEffect(scene, slot);
    // Daylight without a containing object skips kinds below kMeshKindExterior. The cull state and
    // the effect slot have already changed by then, but the light count has not, so it needs no
    // restoring.
    if (light == kDayLight && containing == -1 && o->kind < kMeshKindExterior) return 0;
    return drawMorphAndRestore(
        d,
        drawMorphObject(scene, light, n, containing, position, keyA, keyB, interpolant, passKind,
                        scene->worldVertexBuffers[n], scene->worldShadowBuffers[n], o, lightScene),
        N);
}

int drawAddedMorphObject(SceneContext* scene, int32_t light, int32_t n, int32_t containing, Vector3 position,
                         int32_t keyA, int32_t keyB, float interpolant, int32_t passKind, SceneContext* lightScene)
{
    MeshObject* o = scene ? sceneAddedObject(scene, n) : nullptr;
    RenderDevice* d = deviceOf(scene);
    if (!o || !d) return 0;
    if (!lightScene) lightScene = scene;
    const int32_t N = d->lightCount;
    // The same winding as a world object of kind 0, swapped under a reflection plane; the kind of
    // an added object plays no part.
    setRenderState(d, kCullState, scene->drawSwitches.reflectionPlaneActive ? kFrontCounterClockwise : kFrontClockwise);
    scene->builtInEffects[currentMorphEffect] =
        slotEffect(scene, lightScene->renderMode != 0 ? activeMorphEmptyLightEffect : EFFECT_SCRIPT_MORPH_EMPTY_BASIC);
    // Here drawFlags takes the place of the kind test for world objects: values below 2 are not
    // drawn in daylight without a containing object.
    if (light == kDayLight && containing == -1 && o->drawFlags < 2) return 0;
    return drawMorphAndRestore(
        d,
        drawMorphObject(scene, light, n, containing, position, keyA, keyB, interpolant, passKind,
                        scene->addedVertexBuffers[n], scene->addedMorphBuffers[n], o, lightScene),
        N);
}

// The dynamic lights of added objects drawn into a reflection. The lights
// near the camera are gathered into the device table after the defined
// lights (the dispatch's record of a carried light, CarriedLight), then each
// is drawn additively over the mirrored image: points and spots as point
// lights, spot maps with their projected texture. These are the lit stages
// of the light passes without shadows, with the mirror bound as "REFLEC" on
// every lit draw and the front faces turned (culling (4, 4)).
#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/dynamic_light_dispatch.h"
#include "renderers/dynamic_light_internal.h"
#include "renderers/dynamic_light_passes.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/reflection_passes.h"
#include "renderers/secondary_scene_drawing.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;
using dynlight::distanceTo;
using objectdraw::orElse;
using objectdraw::passContext;
using objectdraw::slotEffect;
using objectdraw::translationOf;

namespace {

// Transforms a point from the carrier's local space to the world, treating it as a row vector with
// the translation in elements 12 to 14. With an unrotated, unscaled matrix translated by (10, 0,
// 5), the point (1, 2, 3) becomes (11, 2, 8).
Vector3 carriedPosition(const MeshObject* o, Vector3 p)
{
    const Matrix4& m = o->worldMatrix;
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// The scene's own carried lights that reach a reflection: carriers within
// focalLength / 30 of the eye, each light culled as the dispatch culls it,
// with "reached" read from the carrier's world object (every object counts
// as reached without a container). The table's end stops the gathering.
void gatherReflectionLights(SceneContext* scene, RenderDevice* d, bool noContainer, CarriedLightList* out)
{
    // Carried lights are written from the current end of the light table. The caller sets
    // d->lightCount back to this value once they are drawn, so their records count only during the
    // reflection pass.
    out->firstSlot = d->lightCount;
    out->count = 0;
    int32_t next = d->lightCount;
    // A distanceToScreen of 600 gives a limit of 20 units, measured from the eye to the carrier's
    // origin and not to the light itself.
    const float nearLimit = d->distanceToScreen / 30.0f;
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < added; i++) {
        MeshObject* o = scene->addedObjects[i];
        // The negated comparison also drops a carrier whose distance is not a number.
        if (!o || !(distanceTo(scene->cameraEye, translationOf(o->worldMatrix)) < nearLimit)) continue;
        const MeshObject* holder = o->containerIndex >= 0 ? sceneWorldObject(scene, o->containerIndex) : nullptr;
        // A nonzero linkDepth on the containing world object is the reached mark. Without
        // noContainer, a carrier in no world object is not reached, and only the distant case
        // below can still let its light in.
        const bool reached = noContainer || (holder && holder->linkDepth);
        for (int which = 0; which < 2; which++) {
            const MeshObjectLight& l = o->lights[which];
            if (!(l.state > 0.0f)) continue;
            // Only the carrier's second light depends on the carrier's own visibility; the first
            // is kept even when objectShadowVisible fails.
            if (which == 1 && !objectShadowVisible(o)) continue;
            // Leaves the whole gathering instead of skipping one light, because the slot number
            // only grows. The lights already listed stay valid and are still drawn.
            if (!objectdraw::isLightRecord(next)) return;
            const Vector3 P = carriedPosition(o, l.position);
            const bool inView = testOcclusionCube(scene, P, l.range);
            const bool near = distanceTo(scene->cameraEye, P) < 2.0f * scene->occlusionRange && reached;
            // Bit 8 of detail on the first light bypasses all three tests: view, distance and
            // reached. The condition below therefore amounts to: distant, or in view and near.
            const bool distant = which == 0 && (l.detail & 8);
            if (!((inView || distant) && (near || distant))) continue;
            setPointLight(d, next, P, l.colour[0], l.colour[1], l.colour[2], l.state, l.range);
            CarriedLight& c = out->lights[out->count++];
            c = CarriedLight{};
            // The slot advances only for an accepted light, so entry k of the list sits in slot
            // firstSlot + k with no gaps.
            c.slot = next++;
            c.carrier = o;
            // The sign of the mode does not affect the kind: both signs of kSpotMapLightMode give
            // a spot map, any other nonzero mode a plain spot, and zero a point light.
            c.kind = l.mode == kSpotMapLightMode || l.mode == -kSpotMapLightMode ? kSpotMapPass
                     : l.mode != 0                                               ? kSpotLightPass
                                                                                 : kPointLightPass;
            // Packs the carrier's index and the sign of the mode into one number, with 0 kept for
            // point lights. Carrier 3 gives 4 for a positive mode and -4 for a negative one, and
            // carrier 0 gives 1 or -1, so the sign survives for index 0 too. The draw reads that
            // sign to choose the spot's direction.
            c.spotCode = l.mode == 0 ? 0 : l.mode > 0 ? i + 1 : ~i;
            c.detail = l.detail;
            c.falloff = l.penumbra;
            c.scale = l.scale;
            c.spotTexture = scene->addedSpotMapTexture[i][which];
        }
    }
}

// The values of one light that every draw helper below needs. It lives only for one
// drawReflectedLight call: mirror is a reference to the caller's matrix, while position and range
// are copied from the light record. The scene here is the main one, even when a helper draws
// objects of a registered scene.
struct ReflectedLight {
    SceneContext* scene;
    RenderDevice* d;
    // Index of the light in the device's light table.
    int32_t a;
    const Matrix4& mirror;
    bool spotMap;
    // Projected texture, put on stage 1 only when spotMap is set; point lights pass 0.
    int32_t texture;
    Vector3 P;
    float r;
};

// Gives one effect the light's constants and its fade range. The vector holds the range, the inner
// radius at 70 percent of it, and the reciprocal of the band between them: a range of 12 gives
// (12, 8.4, 1 / 3.6). An empty effect slot is accepted and ignored.
void bindLitEffect(const ReflectedLight& p, VertexBuffer* e)
{
    if (!e) return;
    objectdraw::bindLightConstants(p.d, e, p.a, false);
    const float r = p.r, inner = r * 8.4f / 12.0f;
    objectdraw::bindRangeVector(e, {r, inner, 1.0f / (r - inner)});
}

// The light's effects: "VIEWPROJ" and the device's reflection matrix on the
// lit world slots, the light on the plain and morph ones.
void bindLitSlots(const ReflectedLight& p)
{
    SceneContext* scene = p.scene;
    const Matrix4& reflection = p.d->matrices[kReflectionMatrix];
    const int slots[] = {activeWorldLightEffect,      activeWorldLightAEffect,      activeWorldDaylightEffect,
                         activeWorldLightMorphEffect, activeWorldLightAMorphEffect, activeWorldDaylightMorphEffect};
    for (int slot : slots) {
        // A spot map leaves the two LightA slots untouched, so they keep whatever constants they
        // had.
        if (p.spotMap && (slot == activeWorldLightAEffect || slot == activeWorldLightAMorphEffect)) continue;
        if (VertexBuffer* e = scene->builtInEffects[slot]) {
            setEffectViewProj(e, "VIEWPROJ");
            // This is the starting value for the slot. The world and added draws set "REFLEC"
            // again to the passed mirror just before drawing, so for point lights the device's
            // matrix holds only for draws that do not rebind it.
            setEffectMatrix(e, "REFLEC", p.spotMap ? &p.mirror : &reflection);
        }
    }
    bindLitEffect(p, scene->builtInEffects[activeWorldLightEffect]);
    bindLitEffect(p, scene->builtInEffects[activeWorldLightMorphEffect]);
    setLightPassShaderConstants(scene, p.a);
}

// The spot map's constants on the shader slots its world and added objects
// use as spot-map contexts.
void bindSpotMapContexts(const ReflectedLight& p)
{
    SceneContext* scene = p.scene;
    // Works in two steps: first mark the shader contexts that some object uses, then bind each
    // marked one once, however many objects share it.
    bool marked[kSceneShaderContexts] = {};
    auto mark = [&](const MeshObject* o) {
        if (!o) return;
        for (int k : {objectdraw::kLightSpotMappingContext, objectdraw::kLightShadowSpotContext}) {
            VertexBuffer* e = passContext(o, k);
            if (!e) continue;
            // An effect that matches no entry of shaderContexts receives only this matrix here.
            // For a matching one, the second loop replaces it with the device's reflection matrix.
            setEffectMatrix(e, "REFLEC", &p.mirror);
            for (int s = 0; s < kSceneShaderContexts; s++)
                if (scene->shaderContexts[s] == e) marked[s] = true;
        }
    };
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); i++) mark(scene->worldObjects[i]);
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); i++) mark(scene->addedObjects[i]);
    for (int s = 0; s < kSceneShaderContexts; s++) {
        VertexBuffer* e = scene->shaderContexts[s];
        if (!e || !marked[s]) continue;
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "REFLEC", &p.d->matrices[kReflectionMatrix]);
        setEffectVector(e, "MULTI", &shadowDepthMulti);
        bindLitEffect(p, e);
    }
}

// The lit class of an added object: 2 when environment-mapped, plus 1 with
// morph keys; -1 (never drawn) for an only-shadows object.
int litClass(const SceneContext* s, int n, const MeshObject* o, bool onlyShadowsTest)
{
    // The class loops run from 0 to 3, so -1 matches none of them and the object drops out.
    // Callers that pass false for onlyShadowsTest never get -1.
    if (onlyShadowsTest && s->drawSwitches.onlyShadowsSwitch && s->addedOnlyShadows[n] == 1) return -1;
    // An environment-mapped object with morph keys is class 3, one without is class 2, and a plain
    // object is class 0.
    return (o->bump ? 2 : 0) + (getAddedMorphKeyCount(s, n) > 0 ? 1 : 0);
}

// The effect of a lit added object: its light context (for a spot map the
// spot-mapping one while the world slot holds the plain spot-map effect,
// else the shadowed one), else the slot's.
VertexBuffer* addedEffect(const ReflectedLight& p, SceneContext* s, const MeshObject* o, bool morph)
{
    VertexBuffer* slot = s->builtInEffects[morph ? activeWorldLightMorphEffect : activeWorldLightEffect];
    if (!p.spotMap) return orElse(passContext(o, objectdraw::kLightContext), slot);
    // The test reads the non-morph world slot even for a morphing object, since that slot tells
    // which kind of spot-map set is in place. It depends on the light set having been written
    // before any added object is drawn.
    const bool plain = s->builtInEffects[activeWorldLightEffect] == slotEffect(s, EFFECT_SCRIPT_BUMPWO_SPM);
    return orElse(passContext(o, plain ? objectdraw::kLightSpotMappingContext : objectdraw::kLightShadowSpotContext),
                  slot);
}

// Draws one added object of s with the light's effect. Here s may be a registered scene, in which
// case its own buffers and effect slots are used while the light, mirror and device come from p.
// An object without a mesh, buffer or effect is skipped.
void drawLitAdded(const ReflectedLight& p, SceneContext* s, int n)
{
    RenderDevice* d = p.d;
    // Runs before the vertex buffer and its interpolant are read below, so whatever it changes in
    // them is picked up by this draw.
    applyAddedMorphKeys(s, n);
    MeshObject* o = s->addedObjects[n];
    VertexBuffer* vb = s->addedVertexBuffers[n];
    if (!o || !vb) return;
    const bool morph = getAddedMorphKeyCount(s, n) > 0;
    VertexBuffer* e = addedEffect(p, s, o, morph);
    if (!e) return;
    setDrawEffect(d, e);
    objectdraw::bindWorldAndParams(s, e, o->worldMatrix, o);
    // Must precede the draw: the effect may be a shared slot effect that still carries the matrix
    // from bindLitSlots, or an object's own context that was never given one.
    setEffectMatrix(e, "REFLEC", &p.mirror);
    if (morph) setEffectFloat(e, "Interpolant", vb->interpolant);
    if (p.spotMap) setTextureStage1(d, p.texture);
    setDeviceWorldMatrix(d, &o->worldMatrix);
    setCurrentVertexBuffer(d, vb);
    drawCurrentVertexBuffer(d);
    // Leaves the plain lit effect current, so a morph effect does not stay set for whatever is
    // drawn next.
    if (morph) setDrawEffect(d, s->builtInEffects[activeWorldLightEffect]);
}

// The world objects the light reaches (their reached marks), mirrored.
void drawLitWorld(const ReflectedLight& p)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    const int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    for (int i = 0; i < worlds; i++) {
        MeshObject* w = scene->worldObjects[i];
        // Objects with a bone tree are left to drawLitSkinned; drawing them here as well would add
        // the light twice.
        if (!w || scene->worldBoneTrees[i] || !w->linkDepth) continue;
        VertexBuffer* e =
            orElse(passContext(w, objectdraw::kLightContext), scene->builtInEffects[activeWorldLightEffect]);
        // The extra buffer is used only when it exists and the object's smoothing setting is not
        // 1; otherwise the ordinary buffer is drawn.
        VertexBuffer* vb = scene->package.smoothing[i] == 1 || !scene->worldExtraBuffers[i]
                               ? scene->worldVertexBuffers[i]
                               : scene->worldExtraBuffers[i];
        if (!e || !vb) continue;
        setDrawEffect(d, e);
        // The point light setup ends with clockwise fronts, so the turned culling has to be set
        // here. The spot-map setup already ends with counter-clockwise fronts.
        if (!p.spotMap) setRenderState(d, kCullState, kFrontCounterClockwise);
        objectdraw::bindWorldAndParams(scene, e, w->worldMatrix, w);
        setEffectMatrix(e, "REFLEC", &p.mirror);
        setDeviceWorldMatrix(d, &w->worldMatrix);
        setCurrentVertexBuffer(d, vb);
        if (p.spotMap) setTextureStage1(d, p.texture);
        drawCurrentVertexBuffer(d);
    }
}

// The scene's added objects the light reaches, in the draw order: first
// placed, farthest first, last placed; by class.
void drawLitAddedObjects(const ReflectedLight& p)
{
    SceneContext* scene = p.scene;
    // Fills scene->addedDrawOrder, whose values are indices of added objects, and returns how many
    // entries are in use.
    const int count = dynlight::buildLitAddedOrder(scene);
    const KeyedPair* table = scene->addedDrawOrder;
    // Undoes the offset of 4 that drawReflectedLight sets for the world objects in render mode 0.
    if (scene->renderMode == 0) setRenderState(p.d, kPolygonOffsetState, 0);
    // Each class walks the complete table, so the sorted order holds within a class only: every
    // class 0 object is drawn before the first of class 1, whatever their distances.
    for (int k = 0; k < 4; k++)
        for (int t = 0; t < count; t++) {
            const int n = table[t].value;
            MeshObject* o = sceneAddedObject(scene, n);
            // reachMark was written for this very light in drawReflectedLight, so that loop must
            // have run before this one.
            if (!o || !objectShadowVisible(o) || !o->reachMark || (o->kind & 4)) continue;
            if (p.spotMap && o->drawFlat == 1) continue;
            if (litClass(scene, n, o, true) != k) continue;
            drawLitAdded(p, scene, n);
        }
}

// The added objects of the registered scenes; entering a scene puts its
// placed matrices and containers into its objects before they are bound.
void drawLitClassScenes(const ReflectedLight& p)
{
    // Unlike the main scene's objects, these are drawn in table order and with no test of distance
    // to the light: each visible shadow caster is drawn. The only-shadows setting is not consulted
    // either.
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    forEachRegisteredSceneEntered(scene, [&](SceneContext* cs) {
        setDrawEffect(d, cs->builtInEffects[activeWorldLightEffect]);
        const int n = countOf(cs->addedCount, kSceneAddedObjects);
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < n; j++) {
                MeshObject* o = cs->addedObjects[j];
                if (!o || !objectShadowVisible(o) || !cs->addedCastsShadows[j] || (o->kind & 4) ||
                    cs->addedVisible[j] != 1)
                    continue;
                if (litClass(cs, j, o, false) != k) continue;
                drawLitAdded(p, cs, j);
            }
        // The entered scene made its own lit effect current, so the main scene's is put back
        // before the next scene or the caller continues.
        setDrawEffect(d, scene->builtInEffects[activeWorldLightEffect]);
    });
}

void drawLitClones(const ReflectedLight& p, SceneContext* s)
{
    // The kind is passed to the clone drawing through the scene's switches, not as an argument,
    // and must be cleared afterwards so that later passes do not see a spot map.
    if (p.spotMap) s->drawSwitches.lightPassKind = kSpotMapPass;
    drawClonesForLight(s, p.a, p.r, p.scene);
    if (p.spotMap) s->drawSwitches.lightPassKind = 0;
}

// Skinned world objects of s: shown, in no world object or in one in view
// this frame, and near the light.
void drawLitSkinned(const ReflectedLight& p, SceneContext* s, bool onlyShadowsTest)
{
    const int n = countOf(s->worldCount, kSceneWorldObjects);
    for (int i = 0; i < n; i++) {
        MeshObject* w = s->worldObjects[i];
        if (!w || !s->worldBoneTrees[i] || !s->worldVisible[i]) continue;
        if (onlyShadowsTest && s->drawSwitches.onlyShadowsSwitch && s->worldOnlyShadows[i] == 1) continue;
        const MeshObject* holder = w->containerIndex >= 0 ? sceneWorldObject(s, w->containerIndex) : nullptr;
        // An index that resolves to no world object hides the mesh, just like a holder out of
        // view. Only a negative index means no container is needed.
        if (w->containerIndex >= 0 && !(holder && objectFrameVisible(holder))) continue;
        const Vector3 pos = translationOf(w->worldMatrix);
        const float dd = distanceTo(pos, p.P);
        // The two limits are alternatives, not a sum. With a draw radius of 2 and a light range of
        // 5, a mesh 5.5 units away is drawn because 5.5 is below 6, but one at 6.5 is not.
        if (!(dd < w->drawRadius + 4.0f || dd < p.r)) continue;
        setDeviceWorldMatrix(p.d, &w->worldMatrix);
        if (p.spotMap) setTextureStage1(p.d, p.texture);
        drawWorldObject(s, p.a, i, w->containerIndex, pos, -1, 0, p.scene);
    }
}

// Writes the mode to the main scene and its registered secondaries together, so that objects of
// either are drawn under the same mode.
void setMode(SceneContext* scene, int32_t mode)
{
    scene->renderModeDynamic = mode;
    forRegisteredSecondaryScenes(scene, [&](SceneContext* s) { s->renderModeDynamic = mode; });
}

// One reflected light: a point (spot lights too) or a spot map along direction.
void drawReflectedLight(SceneContext* scene, int32_t a, const Matrix4& mirror, const Vector3* direction,
                        int32_t texture, int32_t secondaries, int32_t clones)
{
    RenderDevice* d = scene->device;
    const LightRecord& L = d->lights[a];
    const bool spotMap = direction != nullptr;
    ReflectedLight p{scene, d, a, mirror, spotMap, texture, L.position, L.range};

    scene->savedDeviceTextures = {d->sceneManager, d->lightmapManager, &d->lightmapAtlas, d->lightmapAtlas.tiles};
    const int32_t savedMode = scene->renderModeDynamic;
    // A negative override means none. Otherwise it holds for this light only, and the last line of
    // the function puts the main scene's saved mode back.
    if (scene->dynamicLightModeOverride >= 0) setMode(scene, scene->dynamicLightModeOverride);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    setViewMatrix(d, &scene->sceneView);
    setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    if (spotMap) {
        // The camera's view is taken before the device's view is replaced by the light's, and is
        // restored once the projector constants and the target are set.
        const Matrix4 V = dynlight::cameraViewOf(scene);
        const int32_t T = getDeviceOption(d, 74);
        Matrix4 lightView;
        mat4Identity(&lightView);
        mat4ViewFromDirection(&lightView, &p.P, direction, 0.0f);
        setProjectionFromScene(d);
        // The light's view is current only around the projector constants. Moving the restoring
        // call ahead of them would have them set under the camera's view.
        setViewMatrix(d, &lightView);
        setSpotMapProjectorConstants(scene, p.P);
        setRenderTargetAndViewport(scene, T);
        setViewMatrix(d, &V);
        setSubsetDrawHook(d, nullptr);
        setRenderState(d, kTransparencyClassState, 65);
        setRenderState(d, kAlphaTestState, kSwitchDisable);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kCullState, kFrontClockwise);
        // The marks are rewritten for each light, so none survives from the previous one. A spot
        // map reaches only 80 percent of its range plus the object's radius: range 10 and radius 1
        // give a limit of 9.
        for (int i = 0; i < added; i++)
            if (MeshObject* o = scene->addedObjects[i])
                o->reachMark = objectFrameVisible(o) &&
                               distanceTo(translationOf(o->worldMatrix), p.P) < 0.8f * p.r + o->drawRadius;
        dynlight::writeLightSet(scene, dynlight::kSpotMappingSet);
        setViewMatrix(d, &scene->sceneView);
        setRenderState(d, kCullState, kCullOn);
        setRenderState(d, kCullState, kFrontCounterClockwise);
        setRenderState(d, kDepthState, kDepthOn);
    } else {
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, kDepthLessEqual);
        setRenderState(d, kCullState, kFrontClockwise);
        // Point lights use the full range, so range 10 and radius 1 reach 11 units, but they also
        // demand a visible shadow caster without draw flag 8.
        for (int i = 0; i < added; i++)
            if (MeshObject* o = scene->addedObjects[i])
                o->reachMark = objectFrameVisible(o) && objectShadowVisible(o) && scene->addedCastsShadows[i] &&
                               !(o->drawFlags & 8) && scene->addedVisible[i] &&
                               distanceTo(translationOf(o->worldMatrix), p.P) < o->drawRadius + p.r;
        dynlight::writeLightSet(scene, dynlight::kBasicSet);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kDepthState, kDepthOn);
    }
    // Has to follow writeLightSet, because the constants go to whichever effects the built-in
    // slots hold at this moment.
    bindLitSlots(p);
    if (spotMap) bindSpotMapContexts(p);
    setRenderState(d, kTransparencyClassState, spotMap ? 65 : 66);
    if (scene->renderMode == 0) setRenderState(d, kPolygonOffsetState, 4);

    drawLitWorld(p);
    setDrawEffect(d, scene->builtInEffects[activeWorldLightEffect]);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    setRenderState(d, kAlphaTestState, 257);
    setRenderState(d, kCullState, kFrontCounterClockwise);
    // Depth testing is on but writing is off for the added objects, so their additive light does
    // not change the stored depth. The pair is set again further down because depth is fully
    // switched on after this group.
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    drawLitAddedObjects(p);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kCullState, kFrontCounterClockwise);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    setRenderState(d, kAlphaTestState, 257);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    if (secondaries) drawLitClassScenes(p);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kTransparencyClassState, 65);
    setDrawEffect(d, nullptr);
    setSubsetDrawHook(d, nullptr);
    // Clones and skinned objects are drawn with no effect or subset hook left over from the passes
    // above. The only-shadows setting is honoured for the main scene's skinned objects and ignored
    // for those of registered scenes.
    if (clones) {
        drawLitClones(p, scene);
        drawLitSkinned(p, scene, true);
        forEachRegisteredSceneEntered(scene, [&](SceneContext* cs) {
            drawLitClones(p, cs);
            drawLitSkinned(p, cs, false);
        });
    }

    // A spot map replaced the light set and several device states, so the basic set, offset,
    // culling and depth comparison are put back for the next light.
    if (spotMap) {
        dynlight::writeLightSet(scene, dynlight::kBasicSet);
        setRenderState(d, kPolygonOffsetState, 0);
        setRenderState(d, kTargetPassState, kPassRender);
        setRenderState(d, kCullState, kCullOn);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kTextureUnit1State, kTextureUnitOff);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, kDepthLessEqual);
    } else if (scene->renderModeDynamic == 2) {
        dynlight::writeLightSet(scene, dynlight::kBasicSet);
    }
    setMode(scene, savedMode);
}

// Shared by all calls and refilled at the start of each, so a call must finish with the list
// before another one begins.
CarriedLightList reflectionLights;

}  // namespace

// Gathers the carried lights, draws them one at a time, then withdraws them from the device table.
// The result is the light count as it was with them included; the two unnamed floats are ignored.
int32_t drawReflectionDynamicLights(SceneContext* scene, const Matrix4& mirror, int32_t secondaries, int32_t clones,
                                    float, float, bool noContainer)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    // Without a scene or its device nothing is drawn, and the result is the light count of
    // whatever device can be found, or 0.
    if (!d) {
        const RenderDevice* any = objectdraw::deviceOf(scene);
        return any ? any->lightCount : 0;
    }
    CarriedLightList& list = reflectionLights;
    gatherReflectionLights(scene, d, noContainer, &list);
    const int32_t first = list.firstSlot;
    for (int k = 0; k < list.count; k++) {
        const CarriedLight& c = list.lights[k];
        // Each light starts from the basic set, so its falloff is applied to the same effects
        // whatever kind of light came before.
        dynlight::writeLightSet(scene, dynlight::kBasicSet);
        // Read before drawReflectedLight applies a mode override, so falloff and radius are set
        // for the scene's own mode.
        const int32_t mode = scene->renderModeDynamic;
        setLightKindFalloff(scene, c.kind, mode, {c.falloff, c.falloff, c.falloff});
        if (c.kind == kSpotMapPass) {
            setSpotMapRadiusForMode(scene, c.scale, mode);
            const Vector3 dir = objectSpotDirection(c.carrier, c.spotCode < 0 ? -1 : 1);
            drawReflectedLight(scene, c.slot, mirror, &dir, c.spotTexture, secondaries, clones);
        } else {
            drawReflectedLight(scene, c.slot, mirror, nullptr, 0, secondaries, clones);
        }
    }
    // With 5 defined lights and 3 carried ones, slots 5 to 7 were used: the device count goes back
    // to 5 while the function returns 8.
    d->lightCount = first;
    return first + list.count;
}

// The point, spot and spot-map light passes. The three share one body: the
// spot passes replace the four tetrahedral maps with one map along their
// direction and draw with their own effect families and shader contexts;
// the spot map also sets its projector's constants first and binds the
// projected texture on stage 1 before every lit draw.
#include "renderers/dynamic_light_passes.h"
#include "renderers/dynamic_light_internal.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/checked_size.h"
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/added_draw_internal.h"
#include "renderers/clone_passes.h"
#include "renderers/drawing_phase.h"
#include "renderers/fourty_directions.h"
#include "renderers/frame_light_passes.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/render_settings.h"
#include "renderers/scene_object_passes.h"
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_map_internal.h"
#include "renderers/shadow_map_passes.h"
#include "renderers/shadow_volumes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;
using objectdraw::orElse;
using objectdraw::passContext;
using objectdraw::slotEffect;
using objectdraw::translationOf;

// Set at the start of each light pass, to 4 when renderMode is 0 and else to 0, and applied by
// openLitPass before the lit draws. The pass ends by putting the device state back to 0 but leaves
// this variable as it is.
int32_t lightPolygonOffset = 0;

namespace dynlight {

// A slot written in the scene and in every registered scene, with the
// drawing scene's effect.
void writeSlot(SceneContext* scene, int slot, VertexBuffer* effect)
{
    // The registered scenes receive the same effect pointer, not a copy. Constants that a pass
    // sets on the drawing scene's effect therefore also hold when a class scene draws through its
    // own slot. A null effect empties the slot everywhere.
    scene->builtInEffects[slot] = effect;
    forRegisteredSecondaryScenes(scene, [&](SceneContext* s) { s->builtInEffects[slot] = effect; });
}

void writeReceiveSlots(SceneContext* scene, int plain, int morph, int tree)
{
    writeSlot(scene, activeShadowMappingEffect, slotEffect(scene, plain));
    writeSlot(scene, activeShadowMappingMorphEffect, slotEffect(scene, morph));
    writeSlot(scene, activeShadowMappingTreeEffect, slotEffect(scene, tree));
}

float distanceTo(Vector3 a, Vector3 b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

Matrix4 cameraViewOf(const SceneContext* scene)
{
    const Vector3 e = scene->cameraEye, t = scene->cameraTarget;
    const Vector3 dir = {t.x - e.x, t.y - e.y, t.z - e.z};
    Matrix4 v;
    mat4Identity(&v);
    mat4ViewFromDirection(&v, &e, &dir, 0.0f);
    // The adjustment is multiplied onto the view in place, after the view is built; a matrix
    // product depends on its order, so the two can't be swapped.
    mat4Mul(&v, &scene->effectBaseMatrix);
    return v;
}

void markLightRooms(SceneContext* scene, Vector3 P)
{
    const int n = countOf(scene->worldCount, kSceneWorldObjects);
    // Cleared in a loop of its own: a room may mark a neighbour with a higher index, and clearing
    // inside the loop below would wipe that mark when its turn came.
    for (int i = 0; i < n; i++)
        if (MeshObject* w = scene->worldObjects[i]) w->reachMark = 0;
    for (int i = 0; i < n; i++) {
        MeshObject* w = scene->worldObjects[i];
        // Objects with a bone tree are skinned figures, not rooms, and hidden objects can't hold
        // the light.
        if (!w || scene->worldBoneTrees[i] || !objectFrameVisible(w) || !scene->worldVisible[i]) continue;
        const float* b = w->worldBox;
        // There is no lower bound on y, so a light beneath the floor of a box still counts as
        // inside it.
        if (!(b[0] < P.x && P.x < b[1] && b[4] < P.z && P.z < b[5] && P.y < b[3])) continue;
        w->reachMark = 1;
        if (w->kind == kMeshKindExterior) continue;
        const WorldNeighbours& nb = scene->worldNeighbours[i];
        // Bounded by the table's capacity as well as by the stored count, so a count that is too
        // large can't read past the neighbours.
        for (int k = 0; k < nb.count && k < kSceneNeighbours; k++) {
            MeshObject* m = sceneWorldObject(scene, nb.neighbour[k]);
            if (m && objectFrameVisible(m) && scene->worldVisible[nb.neighbour[k]]) m->reachMark = 1;
        }
    }
}

bool hasFourMapAtlas(const SceneContext* scene)
{
    return scene->fourtyProbe != 0 && scene->fourtyAtlasEffect && scene->fourtyAtlasQuads[0];
}

void drawFourMapAtlas(SceneContext* scene)
{
    RenderDevice* d = scene->device;
    if (!d || !hasFourMapAtlas(scene)) return;
    setRenderState(d, kTargetPassState, scene->fourtyProbe);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kCullState, kCullOff);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kDepthState, kDepthOff);
    VertexBuffer* e = scene->fourtyAtlasEffect;
    const int w = getRenderTargetWidth(d), h = getRenderTargetHeight(d);
    const Vector3 map = {1, 1, 0}, base = {0, 0, 0};
    // Minus half the target size and the full size, in pixels. A 1024 by 512 target gives DECAL
    // (-512, -256) and SCALE (1024, 512); the halving is an integer division, so a width of 1023
    // gives -511.
    const Vector3 decal = {-float(w / 2), -float(h / 2), 0}, scale = {float(w), float(h), 0};
    setEffectVector(e, "MAP", &map);
    setEffectVector(e, "MAPBASE", &base);
    setEffectVector(e, "DECAL", &decal);
    setEffectVector(e, "SCALE", &scale);
    setEffectMatrix(e, "PROJ", &d->matrices[kScreenMatrix]);
    for (int k = 0; k < 4; k++) {
        // The four maps lie at descending texture numbers from the base: with base 50 they are 50,
        // 49, 48 and 47. castMaps counts the same way when it binds them one per stage.
        const int t = scene->lightPassState.shadowTextureBase - k;
        setTextureStage0(d, t);
        setEffectTexture(e, "Tex", t);
        setDrawEffect(d, e);
        setCurrentVertexBuffer(d, scene->fourtyAtlasQuads[k]);
        drawCurrentVertexBuffer(d);
    }
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setDrawEffect(d, nullptr);
}

// Points the receive slots at the four-map effects, draws one map per tetrahedral direction under
// a projection of its own, then puts the camera's projection back. The active receive slots are
// left on the four-map family; castMaps sets them back when it is done with them.
bool drawFourLightMaps(SceneContext* scene, const Matrix4& V, int32_t a, int32_t mode, int32_t setChoice,
                       Vector3* lastDirection)
{
    RenderDevice* d = scene->device;
    writeReceiveSlots(scene, SHADOWMAPPING4, SHADOWMAPPING4_MORPH, SHADOWMAPPING4_TREE);
    Vector3 directions[4];
    fourtyFaceDirections(fourtyShadowViewMatrix, directions);
    const bool atlas = scene->fourtyProbe != 0 && mode > 1;
    if (atlas) {
        scene->shadowMapScale[0] = 120.0f;
        scene->shadowMapScale[1] = 0.8f;
    }
    // The maps' projection follows the two parameters; the camera's comes
    // back after them.
    Matrix4 camera;
    // Hands back the camera's projection in the last argument, which is the only copy kept while
    // the maps are drawn.
    loadFourMapProjection(d, scene->shadowMapScale[0], scene->shadowMapScale[1], &camera);
    bool drawn = false;
    for (int k = 0; k < 4; k++) {
        const int r = setChoice == kPointPassMaps ? drawPointShadowMap(scene, k, V, a, directions[k])
                                                  : drawRenderShadowMap(scene, k, V, a, directions[k], setChoice);
        if (r) drawn = true;
    }
    // The matrix has to be restored before setProjectionFromScene, or the camera draws that follow
    // would keep the maps' projection.
    d->matrices[kSceneProjectionMatrix] = camera;
    setProjectionFromScene(d);
    // Back to the standard four-map angle and 1, whether or not the panorama values 120 and 0.8
    // were put in above; earlier contents are not kept.
    scene->shadowMapScale[0] = fourMapAngle;
    scene->shadowMapScale[1] = 1.0f;
    // The panorama copy of the four maps needs the panorama meshes: it is
    // drawn only when they exist.
    if (atlas) drawFourMapAtlas(scene);
    *lastDirection = directions[3];
    return drawn;
}

// The sets run parallel to this table: entry k of a set goes into slot k. A slot added or moved
// here needs the same change in each set, or objects would be drawn with another slot's effect.
const int kCurrentLightEffects[kLightSlots] = {
    activeBump2LightEffect,       activeWorldLightEffect,      activeWorldLightMorphEffect,    activeWorldLightAEffect,
    activeWorldLightAMorphEffect, activeWorldDaylightEffect,   activeWorldDaylightMorphEffect, activeEnvmapLightEffect,
    activeEnvmapMorphLightEffect, activeMorphEmptyLightEffect, activeMorphPlainLightEffect,
};
// The one set without a gap, so writing it at the end of a pass refills the slots that another set
// emptied.
const int kBasicSet[kLightSlots] = {
    EFFECT_SCRIPT_BUMP2_BASIC,          EFFECT_SCRIPT_BUMPWO_BASIC,         EFFECT_SCRIPT_BUMPWO_MORPH_BASIC,
    EFFECT_SCRIPT_BUMPWO_A_BASIC,       EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC, EFFECT_SCRIPT_BUMPWO_D_BASIC,
    EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC, EFFECT_SCRIPT_BUMP_ENVMAP_BASIC,    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC,
    EFFECT_SCRIPT_MORPH_EMPTY_BASIC,    EFFECT_SCRIPT_MORPH_PLAIN_BASIC,
};
const int kSpotMappingSet[kLightSlots] = {
    EFFECT_SCRIPT_BUMP2_SPM,
    EFFECT_SCRIPT_BUMPWO_SPM,
    EFFECT_SCRIPT_BUMPWO_MORPH_SPM,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    EFFECT_SCRIPT_MORPH_EMPTY_SPM,
    EFFECT_SCRIPT_MORPH_PLAIN_SPM,
};

// An entry of -1 writes null where skipping it would leave the previous set's effect in the slot.
void writeLightSet(SceneContext* scene, const int* set)
{
    for (int k = 0; k < kLightSlots; k++)
        writeSlot(scene, kCurrentLightEffects[k], set[k] >= 0 ? slotEffect(scene, set[k]) : nullptr);
}

// Fills the table in three runs: drawOrder -1 by index, drawOrder 0 by distance, drawOrder 1 by
// index. An object with any other drawOrder is left out and so isn't drawn by the loop over this
// table.
int buildLitAddedOrder(SceneContext* scene)
{
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    KeyedPair* table = scene->addedDrawOrder;
    int count = 0;
    for (int i = 0; i < added; i++)
        if (scene->addedObjects[i] && scene->addedObjects[i]->drawOrder == -1) table[count++] = {0.0f, i};
    // First and last entry of the sorted run, both inclusive. With two objects placed first and
    // three to sort, they are 2 and 4; with none to sort, the last is one below the first and the
    // run length below becomes 0.
    const int sortedFrom = count;
    for (int i = 0; i < added; i++)
        if (scene->addedObjects[i] && scene->addedObjects[i]->drawOrder == 0)
            table[count++] = {distanceTo(scene->cameraEye, translationOf(scene->addedObjects[i]->worldMatrix)), i};
    const int sortedTo = count - 1;
    for (int i = 0; i < added; i++)
        if (scene->addedObjects[i] && scene->addedObjects[i]->drawOrder == 1) table[count++] = {0.0f, i};
    scene->addedDrawOrderCount = count;
    // Every light of a frame sorts the same distances from the same eye: a
    // run equal to the last one sorted (bit for bit) takes the order that
    // sort gave, which the sort, depending only on its input, gives again.
    static std::vector<KeyedPair> lastInput, lastOrder;  // the main thread's
    const size_t run = sortedTo >= sortedFrom ? size_t(sortedTo - sortedFrom + 1) : 0;
    // The compared pairs hold the object index as well as the distance, so a match means the same
    // objects in the same input order. Runs of none or one have nothing to reorder and skip the
    // comparison.
    if (run > 1 && lastInput.size() == run &&
        std::memcmp(lastInput.data(), table + sortedFrom, run * sizeof(KeyedPair)) == 0) {
        std::memcpy(table + sortedFrom, lastOrder.data(), run * sizeof(KeyedPair));
        return count;
    }
    // Kept before the sort, which works in place and would otherwise overwrite the input that the
    // next call has to compare with.
    lastInput.assign(table + sortedFrom, table + sortedFrom + run);
    sortKeyedPairsDescending(table, sortedFrom, sortedTo);
    lastOrder.assign(table + sortedFrom, table + sortedFrom + run);
    return count;
}

}  // namespace dynlight

namespace {

using namespace dynlight;

// Shadowed point lights in mode 2; the soft set below is for mode 3. Both leave the two daylight
// slots empty.
const int kFourMapSet[kLightSlots] = {
    EFFECT_SCRIPT_BUMP2_FOURTY,
    EFFECT_SCRIPT_BUMPWO_FOURTY,
    EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY,
    EFFECT_SCRIPT_BUMPWO_A_FOURTY,
    EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY,
    -1,
    -1,
    EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY,
    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY,
    EFFECT_SCRIPT_MORPH_EMPTY_FOURTY,
    EFFECT_SCRIPT_MORPH_PLAIN_FOURTY,
};
const int kSoftFourMapSet[kLightSlots] = {
    EFFECT_SCRIPT_BUMP2_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT,
    -1,
    -1,
    EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT,
    EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT,
    EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT,
};
// Shadowed spots in mode 2, with the soft set below for mode 3. The gaps are those of
// kSpotMappingSet: slots 3 to 8 stay empty.
const int kSpotSet[kLightSlots] = {
    EFFECT_SCRIPT_BUMP2_SPOT,
    EFFECT_SCRIPT_BUMPWO_SPOT,
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOT,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    EFFECT_SCRIPT_MORPH_EMPTY_SPOT,
    EFFECT_SCRIPT_MORPH_PLAIN_SPOT,
};
const int kSoftSpotSet[kLightSlots] = {
    EFFECT_SCRIPT_BUMP2_SPOT_SOFT,
    EFFECT_SCRIPT_BUMPWO_SPOT_SOFT,
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT,
    EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT,
};
// Shadowed spot maps in mode 2, with the soft set below for mode 3. The gaps have to match those
// of kSpotMappingSet, because setSpotMapRadiusForMode tests only that set for -1 before it uses
// the entries of all three.
const int kShadowSpotMapSet[kLightSlots] = {
    EFFECT_SCRIPT_BUMP2_SPOTM,
    EFFECT_SCRIPT_BUMPWO_SPOTM,
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    EFFECT_SCRIPT_MORPH_EMPTY_SPOTM,
    EFFECT_SCRIPT_MORPH_PLAIN_SPOTM,
};
const int kSoftSpotMapSet[kLightSlots] = {
    EFFECT_SCRIPT_BUMP2_SPOTM_SOFT,
    EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT,
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT,
    EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT,
};

// What one light pass carries from stage to stage. drawLightPass fills the members up to the
// attenuation by position, so their order must match its initialiser. The position, range and
// attenuation are copies of the light's record.
struct Pass {
    SceneContext* scene;
    RenderDevice* d;
    int32_t a;
    int32_t kind;
    Vector3 dir;
    int32_t texture;
    int32_t shadows;
    Vector3 P;
    float r;
    float att;
    // Written by stage 3: whether a caster was drawn. openLitPass picks the stencil and target
    // states by it.
    bool shadowed = false;
    // Filled only by castMaps; in a pass with volumes or without shadows it keeps its initial
    // value.
    Matrix4 V{};  // the camera view times the view adjustment
};

// The shader context of a lit draw: the unshadowed context while the
// world slot holds the unshadowed effect of the kind, else the shadowed one.
VertexBuffer* contextEffect(const Pass& p, const MeshObject* c, VertexBuffer* slot)
{
    // The world slot serves as the flag for the effect family, so the light set has to be written
    // before any lit draw. A spot map with shadows in mode 2 holds the SPOTM effect there, which
    // differs from the SPM one, so the shadowed context is chosen; after castNothing the slot
    // holds SPM and the plain context is.
    const bool plain =
        p.scene->builtInEffects[activeWorldLightEffect] ==
        slotEffect(p.scene, p.kind == kSpotMapPass ? EFFECT_SCRIPT_BUMPWO_SPM : EFFECT_SCRIPT_BUMPWO_BASIC);
    int k;
    if (p.kind == kSpotMapPass) k = plain ? objectdraw::kLightSpotMappingContext : objectdraw::kLightShadowSpotContext;
    else if (p.kind == kSpotLightPass) k = plain ? objectdraw::kLightContext : objectdraw::kLightShadowSpotlightContext;
    else k = plain ? objectdraw::kLightContext : objectdraw::kLightShadowFourtyContext;
    // An object without a shader of its own for this context is drawn with the slot's effect.
    return orElse(passContext(c, k), slot);
}

// Shared by the volume pass and the reach marks, so an added object counts as a caster by the same
// rule in each. Bit 8 of drawFlags takes an object out, as it does for the shadowRef of a carried
// light.
bool addedCasts(SceneContext* s, int i, const MeshObject* o)
{
    return objectFrameVisible(o) && objectShadowVisible(o) && s->addedCastsShadows[i] && !(o->drawFlags & 8) &&
           s->addedVisible[i];
}

// Stage 2: the rooms that hold the light.
void markRooms(Pass& p) { markLightRooms(p.scene, p.P); }

// Stage 3 with maps: four around a point light, one along a spot.
void castMaps(Pass& p, int32_t mode)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    const int32_t T = getDeviceOption(d, 74);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    p.V = cameraViewOf(scene);
    const Matrix4& V = p.V;
    bool drawn = false;
    // For a spot this stays the light's own direction; the four-map call replaces it with the
    // direction of its last map. The receive pass below takes whichever it is.
    Vector3 last = p.dir;
    if (p.kind == kPointLightPass) {
        drawn = drawFourLightMaps(scene, V, p.a, mode, kPointPassMaps, &last);
    } else {
        writeReceiveSlots(scene, SHADOWMAPPINGS, SHADOWMAPPINGS_MORPH, SHADOWMAPPINGS_TREE);
        // The spot map is drawn with a projection of its own, so the camera's is kept here and
        // reloaded afterwards, as drawFourLightMaps does for its maps.
        Matrix4 camera = d->matrices[kSceneProjectionMatrix];
        drawn = drawSpotShadowMap(scene, V, p.a, p.dir, p.kind == kSpotMapPass ? 1 : 0) != 0;
        d->matrices[kSceneProjectionMatrix] = camera;
        setProjectionFromScene(d);
    }
    setRenderTargetAndViewport(scene, T);
    setViewMatrix(d, &V);
    LightPassState& st = scene->lightPassState;
    // In mode 1 the shadow goes into the stencil through the receive pass, so the lit effects stay
    // the unshadowed ones. Only the spot map has to write its set; the other kinds use the basic
    // set that each pass leaves in the slots.
    if (mode == 1) {
        if (!st.stencilCleared) clearStencilBuffer(d);
        st.stencilCleared = 1;
        if (drawn) drawShadowReceivePass(scene, V, p.a, last);
        if (p.kind == kSpotMapPass) writeLightSet(scene, kSpotMappingSet);
    } else {
        setSubsetDrawHook(d, nullptr);
        if (p.kind == kPointLightPass) {
            // With the panorama copy one texture holds the four maps and stage 0 is enough;
            // without it each map takes a stage, 0 to 3.
            if (hasFourMapAtlas(scene)) {
                setTextureStage0(d, secondarySurfaceTexture(scene->fourtyProbe));
            } else {
                for (int k = 0; k < 4; k++) {
                    const int t = st.shadowTextureBase - k;
                    if (k == 0) setTextureStage0(d, t);
                    if (k == 1) setTextureStage1(d, t);
                    if (k == 2) setTextureStage2(d, t);
                    if (k == 3) setTextureStage3(d, t);
                }
            }
            writeLightSet(scene, mode == 2 ? kFourMapSet : kSoftFourMapSet);
        } else {
            setTextureStage0(d, st.shadowTextureBase);
            if (p.kind == kSpotLightPass) writeLightSet(scene, mode == 2 ? kSpotSet : kSoftSpotSet);
            else writeLightSet(scene, mode == 2 ? kShadowSpotMapSet : kSoftSpotMapSet);
        }
    }
    // The receive slots were pointed at the four-map or spot family above and go back to the
    // SHADOWMAPPING1 family, whichever kind was drawn.
    writeReceiveSlots(scene, SHADOWMAPPING1, SHADOWMAPPING1_MORPH, SHADOWMAPPING1_TREE);
    // With no caster in reach the lit pass opens with its unshadowed states, although in modes 2
    // and 3 the slots keep the map-sampling effects written above.
    p.shadowed = drawn;
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
}

// The volume of an added object with morph keys.
void drawMorphVolume(Pass& p, SceneContext* s, int i, MeshObject* o)
{
    VertexBuffer* vb = s->addedMorphBuffers[i];
    if (!vb) return;
    setDeviceWorldMatrix(p.d, &o->worldMatrix);
    // The buffer and object come from the owning scene, but the extra length comes from the
    // drawing scene, also for an object of a class scene.
    drawShadowVolumeInterpolated(s, vb, o, p.P, p.scene->shadowVolumeExtra + o->drawRadius);
}

// Stage 3 with stencil volumes (mode 0).
void castVolumes(Pass& p)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    LightPassState& st = scene->lightPassState;
    bool shadowed = false;
    setDrawEffect(d, nullptr);
    // The flag saves a second clear when an earlier light left the stencil untouched.
    if (!st.stencilCleared) clearStencilBuffer(d);
    st.stencilCleared = 1;
    setRenderState(d, kPolygonOffsetState, 1);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kCullState, kFrontClockwise);
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < added; i++) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        o->reachMark = 0;
        // A singleCaster of 0 or more restricts the shadows to that one added object, and also
        // skips the class scenes, clones and skinned objects below.
        if (!addedCasts(scene, i, o) || (st.singleCaster >= 0 && st.singleCaster != i)) continue;
        applyAddedMorphKeys(scene, i);
        // Fetched again after the morph keys are applied, so the lines below work on the pointer
        // the scene holds now.
        o = scene->addedObjects[i];
        if (!o) continue;
        const float dd = distanceTo(translationOf(o->worldMatrix), p.P);
        // The object's bounding radius extends the light's range: with range 10 and radius 2, an
        // object 11.5 away still casts, since 11.5 < 12.
        if (!(dd < p.r + o->drawRadius || dd < p.r)) continue;
        shadowed = true;
        o->reachMark = 1;
        // Without morph keys the ordinary volume is drawn; with them the volume has to be built
        // from the interpolated shape.
        if (getAddedMorphKeyCount(scene, i) < 1) drawAddedShadowVolume(scene, i, p.a, o, o->worldMatrix, scene);
        else drawMorphVolume(p, scene, i, o);
    }
    if (st.singleCaster < 0) {
        forEachRegisteredSceneEntered(scene, [&](SceneContext* cs) {
            const int n = countOf(cs->addedCount, kSceneAddedObjects);
            for (int j = 0; j < n; j++) {
                MeshObject* o = cs->addedObjects[j];
                if (!o || !objectFrameVisible(o) || !cs->addedCastsShadows[j] || (o->drawFlags & 8) ||
                    !cs->addedVisible[j])
                    continue;
                applyAddedMorphKeys(cs, j);
                o = cs->addedObjects[j];
                if (!o) continue;
                const float dd = distanceTo(translationOf(o->worldMatrix), p.P);
                // Class-scene casters use a fixed margin instead of the light's range: within the
                // radius plus 4, or within 6. With radius 1 at distance 5.5 the first test fails
                // (5.5 < 5) and the second passes. The skinned objects below use the same rule.
                if (!(dd < o->drawRadius + 4.0f || dd < 6.0f)) continue;
                shadowed = true;
                if (getAddedMorphKeyCount(cs, j) < 1) drawAddedShadowVolume(cs, j, p.a, o, o->worldMatrix, scene);
                else drawMorphVolume(p, cs, j, o);
            }
        });
        auto skinned = [&](SceneContext* s) {
            if (drawCloneShadowVolumesForLight(s, p.a, 12.0f, scene)) shadowed = true;
            const int n = countOf(s->worldCount, kSceneWorldObjects);
            for (int i = 0; i < n; i++) {
                MeshObject* w = s->worldObjects[i];
                if (!w || !s->worldBoneTrees[i] || !s->worldVisible[i]) continue;
                const MeshObject* holder = w->containerIndex >= 0 ? sceneWorldObject(s, w->containerIndex) : nullptr;
                // A skinned object inside a container casts only while that container exists and
                // is shadow-visible; one outside any container needs neither.
                if (w->containerIndex >= 0 && !(holder && objectShadowVisible(holder))) continue;
                const Vector3 pos = translationOf(w->worldMatrix);
                const float dd = distanceTo(pos, p.P);
                if (!(dd < w->drawRadius + 4.0f || dd < 6.0f)) continue;
                setDeviceWorldMatrix(d, &w->worldMatrix);
                drawWorldObject(s, p.a, i, w->containerIndex, pos, 2, 0, scene);
            }
        };
        skinned(scene);
        forEachRegisteredSceneEntered(scene, skinned);
    }
    // The volumes have marked the stencil, so the next pass that needs it has to clear it first.
    if (shadowed) st.stencilCleared = 0;
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    p.shadowed = shadowed;
}

// Stage 3 without shadows.
void castNothing(Pass& p, int32_t mode)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    LightPassState& st = scene->lightPassState;
    if (p.kind == kSpotMapPass) {
        setSubsetDrawHook(d, nullptr);
        setRenderState(d, kTransparencyClassState, 65);
        setRenderState(d, kAlphaTestState, kSwitchDisable);
        setRenderState(d, kPolygonOffsetState, 1);
        setRenderState(d, kDepthState, kDepthOn);
    }
    // Only mode 0 clears here, and only when an earlier light left marks behind.
    if (mode == 0 && !st.stencilCleared) {
        clearStencilBuffer(d);
        st.stencilCleared = 1;
    }
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kCullState, kFrontClockwise);
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < added; i++) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        const float dd = distanceTo(translationOf(o->worldMatrix), p.P);
        o->reachMark = addedCasts(scene, i, o) && (dd < p.r + o->drawRadius || dd < p.r);
    }
    // Puts the unshadowed effects into the slots, which also makes contextEffect choose the
    // unshadowed shader contexts.
    writeLightSet(scene, p.kind == kSpotMapPass ? kSpotMappingSet : kBasicSet);
    p.shadowed = false;
}

// Stages 4 and 5: what the light reaches.
void markReach(Pass& p)
{
    SceneContext* scene = p.scene;
    forRegisteredSecondaryScenes(scene, [&](SceneContext* cs) {
        const int n = countOf(cs->addedCount, kSceneAddedObjects);
        for (int j = 0; j < n; j++) {
            MeshObject* o = cs->addedObjects[j];
            if (!o) continue;
            const float dd = distanceTo(translationOf(o->worldMatrix), p.P);
            o->reachMark = addedCasts(cs, j, o) && (dd < p.r + o->drawRadius || dd < p.r);
        }
    });
    const int n = countOf(scene->worldCount, kSceneWorldObjects);
    for (int i = 0; i < n; i++) {
        MeshObject* w = scene->worldObjects[i];
        if (!w) continue;
        // While the water effect is on, reflective world objects are left out of the lit draws.
        const bool mirror = scene->waterEffectOn != 0 && w->reflective >= 1;
        // World objects are taken within half the range plus their own radius: range 40 and radius
        // 10 reach a centre closer than 30.
        w->reachMark = !mirror && distanceTo(shadowmap::worldCentre(w), p.P) < 0.5f * p.r + shadowmap::worldRadius(w);
    }
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < added; i++) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        // Added objects are taken within 0.8 of the range plus their radius: range 40 and radius 3
        // give 35. The lit draw then applies its own cut-off on top of this.
        o->reachMark = objectFrameVisible(o) && scene->addedVisible[i] == 1 &&
                       distanceTo(translationOf(o->worldMatrix), p.P) < 0.8f * p.r + o->drawRadius;
    }
}

void bindLight(const Pass& p, VertexBuffer* e)
{
    if (e) objectdraw::bindLightConstants(p.d, e, p.a);
}

// The spot map's per-light constants on the shader slots its world and
// added objects use as spot-map contexts (the scene's own slots only).
void bindSpotMapSlots(const Pass& p)
{
    SceneContext* scene = p.scene;
    bool marked[kSceneShaderContexts] = {};
    auto mark = [&](const MeshObject* o) {
        if (!o) return;
        for (int k : {objectdraw::kLightSpotMappingContext, objectdraw::kLightShadowSpotContext}) {
            VertexBuffer* e = passContext(o, k);
            if (!e) continue;
            // The search goes on after a match, so a shader held in several slots marks each of
            // them.
            for (int s = 0; s < kSceneShaderContexts; s++)
                if (scene->shaderContexts[s] == e) marked[s] = true;
        }
    };
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); i++) mark(scene->worldObjects[i]);
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); i++) mark(scene->addedObjects[i]);
    Matrix4 identity;
    mat4Identity(&identity);
    for (int s = 0; s < kSceneShaderContexts; s++) {
        VertexBuffer* e = scene->shaderContexts[s];
        if (!e || !marked[s]) continue;
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "REFLEC", &identity);
        setEffectVector(e, "MULTI", &shadowDepthMulti);
        bindLight(p, e);
    }
}

// Stage 6.
void openLitPass(Pass& p, int32_t mode)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    // Stage 3 may have left the light's or the adjusted camera view on the device.
    setViewMatrix(d, &scene->sceneView);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    // In modes 2 and 3 the shadow is read from the maps by the effect, so only the map size has to
    // be given. Mode 1 and the volumes left it in the stencil, so a stencil state is set instead.
    if (p.shadowed) {
        scene->lightPassState.stencilCleared = 0;
        if (mode > 1) {
            setRenderState(d, kTargetPassState, kPassRender);
            setShadowSizeConstant(scene, p.a);
        } else {
            setRenderState(d, kTargetPassState, kPassBoth);
            setRenderState(d, kStencilState, 25);
        }
    } else {
        setRenderState(d, kTargetPassState, kPassRender);
    }
    setRenderState(d, kPolygonOffsetState, lightPolygonOffset);
    Matrix4 identity;
    mat4Identity(&identity);
    const bool point = p.kind == kPointLightPass;
    for (int slot : {activeWorldLightEffect, activeWorldLightAEffect, activeWorldDaylightEffect,
                     activeWorldLightMorphEffect, activeWorldLightAMorphEffect, activeWorldDaylightMorphEffect}) {
        // The spot kinds skip the two A slots, which their own sets leave empty.
        if (!point && (slot == activeWorldLightAEffect || slot == activeWorldLightAMorphEffect)) continue;
        VertexBuffer* e = scene->builtInEffects[slot];
        if (!e) continue;
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "REFLEC", &identity);
    }
    // These two slots are the ones the lit draws fall back on when an object has no shader of its
    // own, so both need the light's constants.
    bindLight(p, scene->builtInEffects[activeWorldLightEffect]);
    bindLight(p, scene->builtInEffects[activeWorldLightMorphEffect]);
    setLightPassShaderConstants(scene, p.a);
    if (p.kind == kSpotMapPass) bindSpotMapSlots(p);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kPolygonOffsetState, lightPolygonOffset);
}

// The lit class of an added object: 2 when environment-mapped, plus 1 with
// morph keys; -1 never drawn (only-shadows).
int litClass(const SceneContext* s, int n, const MeshObject* o, bool onlyShadowsTest)
{
    if (onlyShadowsTest && s->drawSwitches.onlyShadowsSwitch && s->addedOnlyShadows[n] == 1) return -1;
    return (o->bump ? 2 : 0) + (getAddedMorphKeyCount(s, n) > 0 ? 1 : 0);
}

// One lit added object, material group by group.
void drawLitAdded(Pass& p, SceneContext* s, int n)
{
    RenderDevice* d = p.d;
    MeshObject* o = s->addedObjects[n];
    VertexBuffer* vb = s->addedVertexBuffers[n];
    if (!o || !vb) return;
    int items[kMaterialBatchItems];
    const int m = addeddraw::listItems(s, vb, items);
    for (int g = 0; g < m; g++) {
        MeshObject* c = addeddraw::itemContext(s, o, items, g);
        // A group without a context of its own is drawn with the object's.
        if (!c) c = o;
        addeddraw::setItemFilter(d, g);
        applyAddedMorphKeys(s, n);
        const bool morph = getAddedMorphKeyCount(s, n) > 0;
        // The slot follows the morph state of this object, since the morph effect also needs the
        // Interpolant set below; the plain effect doesn't get it.
        VertexBuffer* e =
            contextEffect(p, c, s->builtInEffects[morph ? activeWorldLightMorphEffect : activeWorldLightEffect]);
        if (!e) continue;
        setDrawEffect(d, e);
        objectdraw::bindWorldAndParams(s, e, o->worldMatrix, o);
        if (morph) setEffectFloat(e, "Interpolant", vb->interpolant);
        if (p.kind == kSpotMapPass) setTextureStage1(d, p.texture);
        setDeviceWorldMatrix(d, &o->worldMatrix);
        setCurrentVertexBuffer(d, vb);
        drawCurrentVertexBuffer(d);
        // Puts the plain effect back after a morph draw, so a later draw doesn't start with the
        // morph effect current.
        if (morph) setDrawEffect(d, s->builtInEffects[activeWorldLightEffect]);
    }
    // Takes the group filter off again; left on, later draws would show only the last group
    // selected here.
    setSubsetObjectFilter(d, -1);
    invalidateVertexBufferBatches(s, vb);
}

// The object's radius is added to the cut-off: with a cut of 50 and a radius of 3, an object 52
// away is still drawn.
bool litReach(const Pass& p, float cut, const MeshObject* o)
{
    return distanceTo(translationOf(o->worldMatrix), p.P) < cut + o->drawRadius;
}

// Stage 7: the scene's lit draws.
void drawSceneLit(Pass& p)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    const int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    for (int i = 0; i < worlds; i++) {
        MeshObject* w = scene->worldObjects[i];
        // Objects with a bone tree are left to drawSkinnedLit.
        if (!w || scene->worldBoneTrees[i] || !w->reachMark) continue;
        VertexBuffer* e = contextEffect(p, w, scene->builtInEffects[activeWorldLightEffect]);
        if (!e) continue;
        setDrawEffect(d, e);
        setRenderState(d, kCullState, kFrontClockwise);
        objectdraw::bindWorldAndParams(scene, e, w->worldMatrix, w);
        // The extra buffer is used only when it exists and the smoothing entry isn't 1; otherwise
        // the ordinary buffer is drawn.
        VertexBuffer* vb = scene->package.smoothing[i] == 1 || !scene->worldExtraBuffers[i]
                               ? scene->worldVertexBuffers[i]
                               : scene->worldExtraBuffers[i];
        if (!vb) continue;
        setDeviceWorldMatrix(d, &w->worldMatrix);
        setCurrentVertexBuffer(d, vb);
        if (p.kind == kSpotMapPass) setTextureStage1(d, p.texture);
        drawCurrentVertexBuffer(d);
    }
    setDrawEffect(d, scene->builtInEffects[activeWorldLightEffect]);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    // Depth writes go off for the added objects, which are still tested against the depth already
    // there.
    setRenderState(d, kDepthState, kDepthWriteOff);

    const int count = buildLitAddedOrder(scene);
    const KeyedPair* table = scene->addedDrawOrder;

    const float threshold = scene->lightDrawThreshold * safeInverse(p.att);
    // The attenuation can shorten the reach: a threshold of 100 with attenuation 2 gives 100 * 0.5
    // = 50, which replaces a range of 80. Spot maps keep the full range. drawLightPass works out
    // the same value for the class scenes, so the two have to change together.
    const float cut = p.kind == kSpotMapPass ? p.r : std::fmin(p.r, threshold);
    // The table is walked once per lit class, which keeps objects of one class together. The
    // far-to-near order therefore holds within a class, not across the four.
    for (int k = 0; k < 4; k++)
        for (int t = 0; t < count; t++) {
            const int n = table[t].value;
            MeshObject* o = sceneAddedObject(scene, n);
            if (!o || !objectShadowVisible(o) || !o->reachMark || (o->kind & 4)) continue;
            if (litClass(scene, n, o, true) != k || !litReach(p, cut, o)) continue;
            drawLitAdded(p, scene, n);
        }
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
}

void drawSkinnedLit(Pass& p, SceneContext* s, bool onlyShadowsTest)
{
    const int n = countOf(s->worldCount, kSceneWorldObjects);
    for (int i = 0; i < n; i++) {
        MeshObject* w = s->worldObjects[i];
        if (!w || !s->worldBoneTrees[i] || !s->worldVisible[i]) continue;
        // The drawing scene leaves out objects that are marked to show only their shadows; the
        // call for the class scenes passes false and skips this test.
        if (onlyShadowsTest && s->drawSwitches.onlyShadowsSwitch && s->worldOnlyShadows[i] == 1) continue;
        const MeshObject* holder = w->containerIndex >= 0 ? sceneWorldObject(s, w->containerIndex) : nullptr;
        if (w->containerIndex >= 0 && !(holder && objectShadowVisible(holder))) continue;
        const Vector3 pos = translationOf(w->worldMatrix);
        const float dd = distanceTo(pos, p.P);
        // Within the radius plus 4 or within the light's range. With radius 1 and range 20, an
        // object 15 away fails the first test (15 < 5) but is drawn by the second.
        if (!(dd < w->drawRadius + 4.0f || dd < p.r)) continue;
        setDeviceWorldMatrix(p.d, &w->worldMatrix);
        if (p.kind == kSpotMapPass) setTextureStage1(p.d, p.texture);
        drawWorldObject(s, p.a, i, w->containerIndex, pos, -1, 0, p.scene);
    }
}

void drawClones(Pass& p, SceneContext* s)
{
    // The clone drawing takes its kind from this switch on the scene being drawn. It is set just
    // around the call and goes back to 0, the value a point light also draws with.
    if (p.kind != kPointLightPass) s->drawSwitches.lightPassKind = p.kind;
    drawClonesForLight(s, p.a, p.r, p.scene);
    if (p.kind != kPointLightPass) s->drawSwitches.lightPassKind = 0;
}

// Stage 8: the class scenes, then clones and skinned objects.
void drawClassScenesAndClones(Pass& p, float cut)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    forEachRegisteredSceneEntered(scene, [&](SceneContext* cs) {
        setDrawEffect(d, cs->builtInEffects[activeWorldLightEffect]);
        const int n = countOf(cs->addedCount, kSceneAddedObjects);
        Pass q = p;
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < n; j++) {
                MeshObject* o = cs->addedObjects[j];
                // Class objects are taken in index order, without the distance sort of the scene's
                // own, and only when addedVisible is exactly 1.
                if (!o || !objectShadowVisible(o) || !o->reachMark || (o->kind & 4) || cs->addedVisible[j] != 1)
                    continue;
                if (litClass(cs, j, o, false) != k || !litReach(q, cut, o)) continue;
                drawLitAdded(q, cs, j);
            }
        // Each class scene made its own effect current, so the drawing scene's is put back before
        // the next one.
        setDrawEffect(d, scene->builtInEffects[activeWorldLightEffect]);
    });
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kTransparencyClassState, 65);
    setDrawEffect(d, nullptr);
    setSubsetDrawHook(d, nullptr);
    drawClones(p, scene);
    drawSkinnedLit(p, scene, true);
    forEachRegisteredSceneEntered(scene, [&](SceneContext* cs) {
        drawClones(p, cs);
        drawSkinnedLit(p, cs, false);
    });
}

// Runs one light through its stages: set-up, light rooms, shadows, reach marks, lit draws, then
// the states put back. The order is fixed: stage 3 writes the light set and the shadowed flag that
// openLitPass and contextEffect read, and markReach reuses the marks that stage 3 has finished
// with. A missing device or a light index outside the table draws nothing.
void drawLightPass(SceneContext* scene, int32_t a, int32_t kind, Vector3 dir, int32_t shadows, int32_t texture)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d || !objectdraw::isLightRecord(a)) return;
    const LightRecord& L = d->lights[a];
    Pass p{scene, d, a, kind, dir, texture, shadows, L.position, L.range, L.attenuation};
    if (kind == kSpotLightPass) drawingPhase = kPhaseSpot;
    if (kind == kSpotMapPass) drawingPhase = kPhaseSpotMap;

    // Stage 1.
    lightPolygonOffset = scene->renderMode == 0 ? 4 : 0;
    scene->savedDeviceTextures = {d->sceneManager, d->lightmapManager, &d->lightmapAtlas, d->lightmapAtlas.tiles};
    // The override holds for this pass only, so the scene's own mode is kept here and written back
    // at the end.
    const int32_t savedMode = scene->renderModeDynamic;
    if (scene->dynamicLightModeOverride >= 0) {
        scene->renderModeDynamic = scene->dynamicLightModeOverride;
        forRegisteredSecondaryScenes(scene,
                                     [&](SceneContext* s) { s->renderModeDynamic = scene->dynamicLightModeOverride; });
    }
    const int32_t mode = scene->renderModeDynamic;
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    setViewMatrix(d, &scene->sceneView);
    setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);

    // Stage 2.
    markRooms(p);

    // The spot map's projector, whatever the shadows.
    if (kind == kSpotMapPass) {
        const Matrix4 V = cameraViewOf(scene);
        const int32_t T = getDeviceOption(d, 74);
        Matrix4 Vp;
        mat4Identity(&Vp);
        mat4ViewFromDirection(&Vp, &p.P, &p.dir, 0.0f);
        setProjectionFromScene(d);
        // The projector constants are set while the device looks from the light along its
        // direction. Only after that do the render target and the camera view return, so the call
        // can't be moved past them.
        setViewMatrix(d, &Vp);
        setSpotMapProjectorConstants(scene, p.P);
        setRenderTargetAndViewport(scene, T);
        setViewMatrix(d, &V);
    }

    // Stage 3.
    if (shadows) {
        // Modes 1 to 3 use shadow maps; any other value falls to the stencil volumes.
        if (mode >= 1 && mode <= 3) castMaps(p, mode);
        else {
            castVolumes(p);
            // The volumes leave the light slots alone, so the spot map still has to put its own
            // set there. castMaps and castNothing write theirs themselves.
            if (kind == kSpotMapPass) writeLightSet(scene, kSpotMappingSet);
        }
    } else {
        castNothing(p, mode);
    }

    // Stages 4 to 8.
    markReach(p);
    openLitPass(p, mode);
    drawSceneLit(p);
    const float cut = kind == kSpotMapPass ? p.r : std::fmin(p.r, scene->lightDrawThreshold * safeInverse(p.att));
    drawClassScenesAndClones(p, cut);

    // Stage 9.
    setRenderState(d, kPolygonOffsetState, 0);
    // Leaves the basic effects in the slots. The next point or spot pass with volumes or in mode 1
    // writes no set of its own and depends on finding them here.
    writeLightSet(scene, kBasicSet);
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);
    scene->renderModeDynamic = savedMode;
    // The registered scenes get the drawing scene's mode too, so they leave the pass agreeing with
    // it.
    forRegisteredSecondaryScenes(scene, [&](SceneContext* s) { s->renderModeDynamic = savedMode; });
}

}  // namespace

void drawPointLightPass(SceneContext* scene, int32_t light, int32_t shadows)
{
    // A point light has no axis: the zero direction is replaced by that of the last map before the
    // receive pass uses it.
    drawLightPass(scene, light, kPointLightPass, {0, 0, 0}, shadows, 0);
}

void drawSpotLightPass(SceneContext* scene, int32_t light, const Vector3* direction, int32_t shadows)
{
    // Without a direction the spot points straight down, as the spot map does below.
    drawLightPass(scene, light, kSpotLightPass, direction ? *direction : Vector3{0, -1, 0}, shadows, 0);
}

void drawSpotMapPass(SceneContext* scene, int32_t light, const Vector3* direction, int32_t shadows, int32_t texture)
{
    drawLightPass(scene, light, kSpotMapPass, direction ? *direction : Vector3{0, -1, 0}, shadows, texture);
}

// The second row of the world matrix, the object's own Y axis in the world, turned round for a
// negative sign; zero counts as positive. It isn't normalised, so its length follows the object's
// scale. Without an object the world's Y axis stands in: sign -1 gives (0, -1, 0).
Vector3 objectSpotDirection(const MeshObject* object, int32_t sign)
{
    const float s = sign < 0 ? -1.0f : 1.0f;
    if (!object) return {0.0f, s, 0.0f};
    const Matrix4& m = object->worldMatrix;
    return {s * m[4], s * m[5], s * m[6]};
}

void drawObjectSpotLightPass(SceneContext* scene, int32_t light, const MeshObject* object, int32_t sign,
                             int32_t shadows)
{
    const Vector3 dir = objectSpotDirection(object, sign);
    drawSpotLightPass(scene, light, &dir, shadows);
}

void drawObjectSpotMapPass(SceneContext* scene, int32_t light, const MeshObject* object, int32_t sign, int32_t shadows,
                           int32_t texture)
{
    const Vector3 dir = objectSpotDirection(object, sign);
    drawSpotMapPass(scene, light, &dir, shadows, texture);
}

bool setSpotMapEffectsRadius(SceneContext* scene, float range)
{
    return scene && setSpotMapRadiusForMode(scene, range, scene->renderMode);
}

bool setSpotMapRadiusForMode(SceneContext* scene, float range, int32_t mode)
{
    // Range is divided by below, so zero is refused along with non-finite values, and no effect is
    // touched.
    if (!scene || !std::isfinite(range) || range == 0.0f) return false;
    // The reciprocal with both signs: a range of 4 gives (0.25, -0.25, 0).
    const Vector3 v = {1.0f / range, -1.0f / range, 0.0f};
    for (int k = 0; k < kLightSlots; k++) {
        const int plain = kSpotMappingSet[k], shadowed = kShadowSpotMapSet[k], soft = kSoftSpotMapSet[k];
        if (plain < 0) continue;
        if (VertexBuffer* e = slotEffect(scene, plain)) setEffectVector(e, "Radius", &v);
        // Each higher mode adds a family: up to 1 only the plain effects are set, 2 adds the
        // shadowed ones and 3 the soft ones as well.
        if (mode > 1)
            if (VertexBuffer* e = slotEffect(scene, shadowed)) setEffectVector(e, "Radius", &v);
        if (mode > 2)
            if (VertexBuffer* e = slotEffect(scene, soft)) setEffectVector(e, "Radius", &v);
    }
    return true;
}

// Draws one light at once through a temporary device record just past the defined ones. Returns 1
// when the pass was run, and 0 without a device, with a non-finite value or with a full light
// table.
int32_t drawScriptLight(SceneContext* scene, const ScriptLight& l, bool resetPassState)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) return 0;
    const float values[] = {l.position.x,  l.position.y, l.position.z,  l.colour.x,    l.colour.y,   l.colour.z,
                            l.attenuation, l.range,      l.direction.x, l.direction.y, l.direction.z};
    // The whole light is checked before any record is written, so a rejected one leaves the device
    // as it was.
    for (float v : values)
        if (!std::isfinite(v)) return 0;
    // The record after the defined lights exists only below the table's end.
    const int32_t slot = d->lightCount;
    if (!objectdraw::isLightRecord(slot)) return 0;
    setPointLight(d, slot, l.position, l.colour.x, l.colour.y, l.colour.z, l.attenuation, l.range);
    // The light stays outside the defined ones: the count is held at its old value here and again
    // after the pass, so the next script light reuses the same record.
    d->lightCount = slot;
    // Needs the record written above, since it works from the light in that slot.
    updateShadowDepthParams(scene, slot);
    if (resetPassState) resetLightPassState(scene);
    const int32_t shadows = l.shadows ? 1 : 0;
    // The maps of a new light are cleared before they are drawn into, as the
    // dispatch and the frame do: a surface never cleared (the first light of
    // a run) holds a depth that no caster passes, and its map stays empty.
    if (shadows)
        for (int32_t& held : scene->lightPassState.mapHoldsContent) held = 1;
    // Any kind other than the two spots is drawn as a point light, without a direction or texture.
    if (l.kind == kSpotLightPass) drawSpotLightPass(scene, slot, &l.direction, shadows);
    else if (l.kind == kSpotMapPass) drawSpotMapPass(scene, slot, &l.direction, shadows, l.texture);
    else drawPointLightPass(scene, slot, shadows);
    d->lightCount = slot;
    return 1;
}

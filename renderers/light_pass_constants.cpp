// The per-pass constants of the light and shadow passes.
#include "renderers/light_pass_constants.h"

#include <algorithm>
#include <initializer_list>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/draw_prefetch.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"

using namespace effect_slot;

// Pushes the constants shared by a light or shadow pass into the effects that will draw it.
// resetSceneLightPassState decides which shader contexts count as used, and the routines that
// follow reach the contexts through those marks, so it has to run before them. Matrices are read
// from the scene's device at the moment of the call, so the light camera must be in place before a
// projector routine runs. The routines without "Scene" in their name run the single-scene work
// again on secondary scenes through withSecondaries. The sphere tests at the end bind nothing;
// they only read the scene's light pass state, eyes and shadow frustum corners.
SceneContext* (*lightPassSceneOf)(const SceneListNode* node) = nullptr;

namespace {

// The pass-effect entries of a MeshObject's shader contexts.
enum PassContext { kAmbient = 0, kLight, kLightSpotMapping, kDaylight, kLightAndAmbient, kLightShadowOne };

constexpr int32_t kUnusedReference = 77;  // a user shader number that never marks a context by itself

// The scene must not be null here; a scene without a device of its own shares the global one, and
// with it that device's matrices and lights.
RenderDevice* deviceOf(const SceneContext* scene) { return scene->device ? scene->device : &renderDevice; }

// f on the scene, then on each registered secondary scene unless the scene
// holds one itself.
template <typename F>
void withSecondaries(SceneContext* scene, F f)
{
    // A null scene stops here, so f may use its argument without testing it.
    if (!scene) return;
    f(scene);
    forRegisteredSecondaryScenes(scene, f);
}

// Calls f on the slots that are both filled and marked. The marks are those of the last reset: a
// context put into an unmarked slot since then is passed over until the next one.
template <typename F>
void forUsedSlots(SceneContext* scene, F f)
{
    for (int i = 0; i < kSceneShaderContexts; ++i)
        if (scene->shaderContexts[i] && scene->shaderContextUsed[i]) f(scene->shaderContexts[i]);
}

// The device's view x projection, as setEffectViewProj binds it.
Matrix4 viewProjection(const RenderDevice* d)
{
    // The result is a snapshot: a later change of the device's view or projection does not reach
    // it. The view comes from kGLViewMatrix, not from the kViewMatrix entry that lightCameraView
    // returns.
    Matrix4 m;
    mat4Multiply(&m, &d->matrices[kGLViewMatrix], &d->projectionCopy);
    return m;
}

// The value comes from the global shadowDepthMulti, so it is the same for every scene. The effect
// is not tested here; callers pass one they have already checked.
void setMulti(VertexBuffer* e)
{
    setEffectVectorXYZ(e, "MULTI", shadowDepthMulti.x, shadowDepthMulti.y, shadowDepthMulti.z);
}

// The number is checked as a context number before it indexes the slots. Comparing the pointers as
// well keeps an out-of-date number from marking a slot that now holds another effect. Marks are
// only added here, so the flags must have been rewritten beforehand.
void markContexts(SceneContext* scene, const MeshObject* o)
{
    for (int k = 0; k < kMeshPassEffects; ++k) {
        const int n = o->passEffectNumbers[k];
        if (o->passEffects[k] && isShaderContextNumber(n) && scene->shaderContexts[n] == o->passEffects[k])
            scene->shaderContextUsed[n] = 1;
    }
}

// Takes a null effect, so callers can pass pass-effect entries without looking at them first.
void setAmbient(VertexBuffer* e, const Vector4& ambient)
{
    if (e) setEffectVector4(e, "Ambient", &ambient);
}

// "Ambient" on the contexts of an added object or a material.
void addedAmbient(const MeshObject* o, const Vector4& ambient)
{
    setAmbient(o->passEffects[kAmbient], ambient);
    // Only the low two bits count, and they must be exactly 2: flags 6 (binary 110) pass, flags 3
    // do not. Other objects get the colour on their kAmbient effect alone.
    if ((o->drawFlags & 3) == 2) {
        setAmbient(o->passEffects[kLightAndAmbient], ambient);
        setAmbient(o->passEffects[kLightShadowOne], ambient);
    }
}

// A light's constants: its position, colour, 1 / attenuation and range
// vector. The daylight (kDayLight) is a light 100 units from the eye against the
// daylight direction with attenuation 0.01 and the fixed daylight range;
// other negative or unknown numbers give false.
struct LightValues {
    Vector3 position;
    Vector3 colour;
    // Already the reciprocal, ready to be bound as "Attenuation".
    float inverseAttenuation;
    Vector3 range;
};

// On false nothing has been written to v, so the caller must not read it.
bool lightValues(const SceneContext* scene, int32_t light, LightValues* v)
{
    // Tested ahead of the range check, so the daylight number never becomes an index into the
    // device's lights.
    if (light == kDayLight) {
        const Vector3 d = scene->dayLightVector, e = scene->cameraEye;
        // With the eye at (10, 0, 5) and a daylight direction of (0, -1, 0) the light stands at
        // (10, 100, 5), so it moves along with the eye.
        v->position = {e.x - 100.0f * d.x, e.y - 100.0f * d.y, e.z - 100.0f * d.z};
        v->colour = {scene->dayLightColor.x, scene->dayLightColor.y, scene->dayLightColor.z};
        v->inverseAttenuation = 100.0f;
        // Set directly rather than through lightRangeConstant, which would turn a range of 1000
        // into (1000, 700, 1/300).
        v->range = {1000.0f, 992.4f, 0.277777f};
        return true;
    }
    // Keeps the index inside the device's light array.
    if (light < 0 || light >= kDeviceLightCount) return false;
    const LightRecord& l = deviceOf(scene)->lights[light];
    v->position = l.position;
    v->colour = {l.colour[0], l.colour[1], l.colour[2]};
    // An attenuation of 0 gives 1000000 here instead of infinity.
    v->inverseAttenuation = safeInverse(l.attenuation);
    v->range = lightRangeConstant(l.range);
    return true;
}

// name and "LIGHTPOS" on each listed built-in effect, in order; the bound
// matrix goes into the light pass record's refMatrices[entry].
void bindProjector(SceneContext* scene, std::initializer_list<int> slots, const char* name, Vector3 lightPosition,
                   int entry)
{
    // Worked out once, so the effects and the stored copy hold the same matrix. Empty built-in
    // slots are skipped.
    const Matrix4 m = viewProjection(deviceOf(scene));
    for (int slot : slots)
        if (VertexBuffer* e = scene->builtInEffects[slot]) setEffectMatrix(e, name, &m);
    for (int slot : slots)
        if (VertexBuffer* e = scene->builtInEffects[slot]) setEffectPoint(e, "LIGHTPOS", &lightPosition);
    // Stored even when none of the listed slots holds an effect. Entry 0 belongs to the single
    // map, 1 to 4 to the four point maps; the spot routines also write entry 1, so the later
    // binding wins there.
    scene->lightPassState.refMatrices[entry] = m;
}

// Four-map effects for render mode 2.
constexpr std::initializer_list<int> kFourty2 = {
    EFFECT_SCRIPT_AMBIENT_FOURTY,        EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY, EFFECT_SCRIPT_BUMP2_FOURTY,
    EFFECT_SCRIPT_BUMPWO_FOURTY,         EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY,  EFFECT_SCRIPT_BUMPWO_A_FOURTY,
    EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY, EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY,   EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY,
    EFFECT_SCRIPT_MORPH_EMPTY_FOURTY,    EFFECT_SCRIPT_MORPH_PLAIN_FOURTY};
// The mode 3 counterpart of kFourty2: the two ambient effects stay the same and the others are
// replaced by their SOFT slots.
constexpr std::initializer_list<int> kFourty3 = {EFFECT_SCRIPT_AMBIENT_FOURTY,
                                                 EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY,
                                                 EFFECT_SCRIPT_BUMP2_FOURTY_SOFT,
                                                 EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT,
                                                 EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT,
                                                 EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT,
                                                 EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT,
                                                 EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT,
                                                 EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT,
                                                 EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT,
                                                 EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT};
// Single-map effects for render mode 2.
constexpr std::initializer_list<int> kOne2 = {
    EFFECT_SCRIPT_WATER_ONE_BASIC,        EFFECT_SCRIPT_WATER_ONE_BUMP,     EFFECT_SCRIPT_AMBIENT_ONE,
    EFFECT_SCRIPT_AMBIENT_MORPH_ONE,      EFFECT_SCRIPT_BUMP2_ONE,          EFFECT_SCRIPT_BUMPWO_ONE,
    EFFECT_SCRIPT_BUMPWO_MORPH_ONE,       EFFECT_SCRIPT_BUMPWO_A_ONE,       EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE,
    EFFECT_SCRIPT_BUMPWO_D_ONE,           EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE, EFFECT_SCRIPT_BUMPWO_D_MIX_ONE,
    EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE, EFFECT_SCRIPT_BUMP_ENVMAP_ONE,    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE,
    EFFECT_SCRIPT_MORPH_EMPTY_ONE,        EFFECT_SCRIPT_MORPH_PLAIN_ONE};
// The mode 3 counterpart of kOne2, again with the ambient pair kept and the rest replaced by SOFT
// slots.
constexpr std::initializer_list<int> kOne3 = {EFFECT_SCRIPT_AMBIENT_ONE,
                                              EFFECT_SCRIPT_AMBIENT_MORPH_ONE,
                                              EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC,
                                              EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP,
                                              EFFECT_SCRIPT_BUMP2_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT,
                                              EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT,
                                              EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT,
                                              EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT};
constexpr std::initializer_list<int> kSpot2 = {EFFECT_SCRIPT_MORPH_EMPTY_SPOT, EFFECT_SCRIPT_MORPH_PLAIN_SPOT,
                                               EFFECT_SCRIPT_BUMP2_SPOT, EFFECT_SCRIPT_BUMPWO_SPOT,
                                               EFFECT_SCRIPT_BUMPWO_MORPH_SPOT};
// Unlike the four-map and single-map lists, this one keeps the kSpot2 slots and adds the SOFT
// ones, so both sets are bound in mode 3.
constexpr std::initializer_list<int> kSpot3 = {
    EFFECT_SCRIPT_MORPH_EMPTY_SPOT,      EFFECT_SCRIPT_MORPH_PLAIN_SPOT,  EFFECT_SCRIPT_BUMP2_SPOT,
    EFFECT_SCRIPT_BUMPWO_SPOT,           EFFECT_SCRIPT_BUMPWO_MORPH_SPOT, EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT,
    EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT, EFFECT_SCRIPT_BUMP2_SPOT_SOFT,   EFFECT_SCRIPT_BUMPWO_SPOT_SOFT,
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT};
// The three spot-map lists grow: kSpm2 is kSpm plus the SPOTM slots, and kSpm3 is kSpm2 plus the
// SPOTM_SOFT slots. A slot added to a smaller list belongs in the larger ones too.
constexpr std::initializer_list<int> kSpm = {EFFECT_SCRIPT_MORPH_EMPTY_SPM, EFFECT_SCRIPT_MORPH_PLAIN_SPM,
                                             EFFECT_SCRIPT_BUMP2_SPM, EFFECT_SCRIPT_BUMPWO_SPM,
                                             EFFECT_SCRIPT_BUMPWO_MORPH_SPM};
constexpr std::initializer_list<int> kSpm2 = {EFFECT_SCRIPT_MORPH_EMPTY_SPM,   EFFECT_SCRIPT_MORPH_PLAIN_SPM,
                                              EFFECT_SCRIPT_BUMP2_SPM,         EFFECT_SCRIPT_BUMPWO_SPM,
                                              EFFECT_SCRIPT_BUMPWO_MORPH_SPM,  EFFECT_SCRIPT_MORPH_EMPTY_SPOTM,
                                              EFFECT_SCRIPT_MORPH_PLAIN_SPOTM, EFFECT_SCRIPT_BUMP2_SPOTM,
                                              EFFECT_SCRIPT_BUMPWO_SPOTM,      EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM};
constexpr std::initializer_list<int> kSpm3 = {EFFECT_SCRIPT_MORPH_EMPTY_SPM,
                                              EFFECT_SCRIPT_MORPH_PLAIN_SPM,
                                              EFFECT_SCRIPT_BUMP2_SPM,
                                              EFFECT_SCRIPT_BUMPWO_SPM,
                                              EFFECT_SCRIPT_BUMPWO_MORPH_SPM,
                                              EFFECT_SCRIPT_MORPH_EMPTY_SPOTM,
                                              EFFECT_SCRIPT_MORPH_PLAIN_SPOTM,
                                              EFFECT_SCRIPT_BUMP2_SPOTM,
                                              EFFECT_SCRIPT_BUMPWO_SPOTM,
                                              EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM,
                                              EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT,
                                              EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT,
                                              EFFECT_SCRIPT_BUMP2_SPOTM_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT,
                                              EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT};

// Indexed from 0, so map 0 is "REF1"; users must check the range first.
const char* const kRefNames[4] = {"REF1", "REF2", "REF3", "REF4"};

float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// Only an exact zero is replaced. A tiny x such as 1e-20 still gives 1e20, and the sign of a
// nonzero x is kept.
float safeInverse(float x) { return 1.0f / (x == 0.0f ? 1e-6f : x); }

Vector3 lightRangeConstant(float r)
{
    // For r = 12 the inner range is 8.4 and the result (12, 8.4, 1 / 3.6 = 0.278). For r = 0 it is
    // (0, 0, 1000000).
    const float inner = r * 8.4f / 12.0f;
    return {r, inner, safeInverse(r - inner)};
}

// The order matters: the flags are rewritten first, then the objects and materials add their
// marks, and only then can forUsedSlots bind the frame constants to the right contexts.
void resetSceneLightPassState(SceneContext* scene)
{
    if (!scene) return;
    // Slots marked by their reference number.
    for (int i = 0; i < kSceneShaderContexts; ++i) {
        const VertexBuffer* e = scene->shaderContexts[i];
        // Assigns 0 as well as 1, which clears the marks of the previous reset. A reference of 0
        // marks the slot; -1 and 77 do not, though an object pointing at the slot can still mark
        // it below.
        scene->shaderContextUsed[i] = e && e->shaderRef >= 0 && e->shaderRef != kUnusedReference;
    }
    // Slots an added object's or a material's contexts point at.
    for (int j = 0; j < scene->addedCount && j < kSceneAddedObjects; ++j) {
        drawprefetch::addedWalkAhead(scene, j, &MeshObject::passEffects, &MeshObject::passEffectNumbers);
        if (const MeshObject* o = scene->addedObjects[j]) markContexts(scene, o);
    }
    // The materials are scanned as a whole table without a count, so empty entries have to be
    // skipped.
    for (const MeshObject* m : scene->materials)
        if (m) markContexts(scene, m);
    // The frame constants; the pass-light caches forgotten.
    RenderDevice* d = deviceOf(scene);
    forUsedSlots(scene, [&](VertexBuffer* e) {
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "REFLEC", &d->matrices[kReflectionMatrix]);
        // At render modes 0 and 1 "MULTI" is left alone here; the light and projector routines set
        // it whatever the mode.
        if (scene->renderMode > 1) setMulti(e);
    });
    // Covers filled slots whether marked or not, so it does not go through forUsedSlots.
    for (int i = 0; i < kSceneShaderContexts; ++i)
        if (scene->shaderContexts[i]) scene->shaderContextPassLight[i] = kPassLightCacheReset;
    // The ambient colour on the ambient contexts.
    const Vector4 ambient = scene->ambient;
    for (int j = 0; j < scene->worldCount && j < kSceneWorldObjects; ++j) {
        drawprefetch::worldWalkAhead(scene, j, &MeshObject::passEffects, &MeshObject::kind);
        const MeshObject* w = scene->worldObjects[j];
        if (!w) continue;
        // The ambient colour goes straight to the objects' own pass effects, independent of the
        // used marks.
        setAmbient(w->passEffects[kAmbient], ambient);
        if (w->kind == kMeshKindExterior) setAmbient(w->passEffects[kLightAndAmbient], ambient);
    }
    for (int j = 0; j < scene->addedCount && j < kSceneAddedObjects; ++j) {
        drawprefetch::addedWalkAhead(scene, j, &MeshObject::passEffects, &MeshObject::drawFlags);
        if (const MeshObject* o = scene->addedObjects[j]) addedAmbient(o, ambient);
    }
    for (const MeshObject* m : scene->materials)
        if (m) addedAmbient(m, ambient);
}

void resetLightPassState(SceneContext* scene) { withSecondaries(scene, resetSceneLightPassState); }

void setSceneLightPassShaderConstants(SceneContext* scene, int32_t light)
{
    LightValues v;
    // An unknown light number leaves the constants of the previous light in place.
    if (!scene || !lightValues(scene, light, &v)) return;
    RenderDevice* d = deviceOf(scene);
    forUsedSlots(scene, [&](VertexBuffer* e) {
        // Bound again although the reset did so too, so that the contexts follow the device's
        // matrices as they stand for this pass.
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "REFLEC", &d->matrices[kReflectionMatrix]);
        setMulti(e);
        setEffectPoint(e, "Light", &v.position);
        setEffectColor(e, "Color", v.colour.x, v.colour.y, v.colour.z);
        setEffectFloat(e, "Attenuation", v.inverseAttenuation);
        setEffectVector(e, "Range", &v.range);
    });
}

void setLightPassShaderConstants(SceneContext* scene, int32_t light)
{
    // Only the number is handed on. Each scene looks it up itself, so a secondary scene uses its
    // own device's light, or its own daylight direction, colour and eye.
    withSecondaries(scene, [light](SceneContext* s) { setSceneLightPassShaderConstants(s, light); });
}

void setShadersFallOff(SceneContext* scene, Vector3 falloff)
{
    withSecondaries(scene, [&](SceneContext* s) {
        forUsedSlots(s, [&](VertexBuffer* e) { setEffectVector(e, "FALLOFF", &falloff); });
    });
}

void setSceneShadowSizeConstant(SceneContext* scene, int32_t kind)
{
    // Without a constant name there is nothing to bind to.
    if (!scene || !scene->shadowMapSizeVarName[0]) return;
    const int32_t size = kind < 0 ? scene->shadowMapOne : scene->shadowMapFourty;
    // Keeps 1 / size from dividing by zero; the constant then stays as it was.
    if (size <= 0) return;
    forUsedSlots(scene, [&](VertexBuffer* e) {
        // A 1024 map gives (1024, 0.0009765625, 0).
        setEffectVectorXYZ(e, scene->shadowMapSizeVarName, (float)size, 1.0f / (float)size, 0.0f);
    });
}

void setShadowSizeConstant(SceneContext* scene, int32_t kind)
{
    // Leaving before the loop also keeps an empty name from overwriting the names of the secondary
    // scenes.
    if (!scene || !scene->shadowMapSizeVarName[0]) return;
    withSecondaries(scene, [&](SceneContext* s) {
        // The scene itself comes through this callback too, and std::copy must not be given its
        // own source as destination.
        if (s != scene) {
            std::copy(scene->shadowMapSizeVarName, scene->shadowMapSizeVarName + kSceneNameSize,
                      s->shadowMapSizeVarName);
            // The name and both sizes stay in the secondary scene after the call, replacing
            // whatever it held.
            s->shadowMapOne = scene->shadowMapOne;
            s->shadowMapFourty = scene->shadowMapFourty;
        }
        setSceneShadowSizeConstant(s, kind);
    });
}

void setSceneShaderSlotsProjector(SceneContext* scene, const char* name, Vector3 lightPosition)
{
    if (!scene || !name) return;
    // Taken once outside the loop, so all contexts of the scene get the same matrix.
    const Matrix4 m = viewProjection(deviceOf(scene));
    forUsedSlots(scene, [&](VertexBuffer* e) {
        setEffectMatrix(e, name, &m);
        setEffectPoint(e, "LIGHTPOS", &lightPosition);
        setMulti(e);
    });
}

void setShaderSlotsProjector(SceneContext* scene, const char* name, Vector3 lightPosition)
{
    // The name and light position are shared, but each scene multiplies the matrices of its own
    // device.
    withSecondaries(scene, [&](SceneContext* s) { setSceneShaderSlotsProjector(s, name, lightPosition); });
}

namespace {

const char* depthContextRef(int32_t mapType)
{
    // Negative numbers and 666 are sorted out first, so the table is indexed with 0 to 3 only: 2
    // gives "REF3", 4 gives null.
    return mapType < 0 || mapType == 666 ? "REF" : mapType <= 3 ? kRefNames[mapType] : nullptr;
}

// The two effects take the matrix differently: the first gets the current view-projection as
// "VIEWPROJ", the second gets m under the name of the map. Either effect may be missing.
void bindDepthContext(const MeshObject* o, const char* ref, const Matrix4& m, Vector3 lightPosition)
{
    if (VertexBuffer* e = o->zBufferEffect) {
        setEffectViewProj(e, "VIEWPROJ");
        setEffectPoint(e, "LIGHTPOS", &lightPosition);
        setMulti(e);
    }
    if (VertexBuffer* e = o->zBufferMappingEffect) {
        setMulti(e);
        setEffectPoint(e, "LIGHTPOS", &lightPosition);
        // With no name the effect keeps its earlier projector matrix, while "MULTI" and "LIGHTPOS"
        // are still renewed.
        if (ref) setEffectMatrix(e, ref, &m);
    }
}

// Accepts null, since the tables may have empty entries.
bool hasDepthContext(const MeshObject* o) { return o && (o->zBufferEffect || o->zBufferMappingEffect); }

// f(o) for the materials, world objects and added objects of the scene
// with a depth effect, in that order. Called for every shadow map of every
// light, over tables where most objects have neither effect: the counts are
// read once (binding does not change the tables) and an object without
// either is passed over with one test.
template <typename F>
void forDepthContexts(const SceneContext* scene, F f)
{
    // The count is clamped to the table's size, so a larger count cannot lead the walk past the
    // array.
    auto table = [&](MeshObject* const* objects, int32_t count, int32_t limit) {
        const int32_t n = count < limit ? count : limit;
        for (int32_t j = 0; j < n; ++j) {
            // The records lie far apart and the walk tests each by two
            // pointers only: asking ahead overlaps their misses.
            if (j + drawprefetch::kWalkAhead < n)
                if (const MeshObject* ahead = objects[j + drawprefetch::kWalkAhead])
                    drawprefetch::fieldLines(ahead, &MeshObject::zBufferEffect, &MeshObject::zBufferMappingEffect);
            if (hasDepthContext(objects[j])) f(objects[j]);
        }
    };
    for (const MeshObject* o : scene->materials)
        if (hasDepthContext(o)) f(o);
    table(scene->worldObjects, scene->worldCount, kSceneWorldObjects);
    table(scene->addedObjects, scene->addedCount, kSceneAddedObjects);
}

}  // namespace

void setSceneContextShadowConstants(SceneContext* scene, int32_t mapType, Vector3 lightPosition)
{
    if (!scene) return;
    const char* ref = depthContextRef(mapType);
    const Matrix4 m = viewProjection(deviceOf(scene));
    forDepthContexts(scene, [&](const MeshObject* o) { bindDepthContext(o, ref, m, lightPosition); });
}

void listDepthContexts(const SceneContext* scene, std::vector<const MeshObject*>* out)
{
    // Cleared before the scene is tested, so a null scene gives an empty list rather than the old
    // one. The pointers are borrowed: the list must be built anew once objects are removed or
    // freed.
    out->clear();
    if (scene) forDepthContexts(scene, [&](const MeshObject* o) { out->push_back(o); });
}

void setListedContextShadowConstants(SceneContext* scene, const std::vector<const MeshObject*>& objects,
                                     int32_t mapType, Vector3 lightPosition)
{
    if (!scene) return;
    const char* ref = depthContextRef(mapType);
    const Matrix4 m = viewProjection(deviceOf(scene));
    // Entries must not be null. Their effects are tested again while binding, so an object that
    // has lost one since the listing does no harm. The scene supplies only the device here.
    for (const MeshObject* o : objects) bindDepthContext(o, ref, m, lightPosition);
}

void setContextShadowConstants(SceneContext* scene, int32_t mapType, Vector3 lightPosition)
{
    withSecondaries(scene, [&](SceneContext* s) { setSceneContextShadowConstants(s, mapType, lightPosition); });
}

void setPointMapProjectorConstants(SceneContext* scene, int32_t mapIndex, Vector3 lightPosition)
{
    if (!scene || mapIndex < 0 || mapIndex > 3) return;
    // The kind of light pass picks which render mode counts: 2 the interior one, 1 the dynamic
    // one, anything else the general one.
    const int32_t m = scene->classLightPass == 2   ? scene->renderModeInterior
                      : scene->classLightPass == 1 ? scene->renderModeDynamic
                                                   : scene->renderMode;
    const char* name = kRefNames[mapIndex];
    // Map 0 is bound as "REF1" and stored in entry 1, map 3 as "REF4" in entry 4. In modes other
    // than 2 and 3 no built-in effect is bound and the stored matrix stays as it was.
    if (m == 2) bindProjector(scene, kFourty2, name, lightPosition, mapIndex + 1);
    if (m == 3) bindProjector(scene, kFourty3, name, lightPosition, mapIndex + 1);
    // Runs in every mode and reaches the secondary scenes, whereas bindProjector touches only the
    // built-in effects of this scene.
    setShaderSlotsProjector(scene, name, lightPosition);
}

void setOneMapProjectorConstants(SceneContext* scene, Vector3 lightPosition)
{
    if (!scene) return;
    if (scene->renderMode == 2) bindProjector(scene, kOne2, "REF", lightPosition, 0);
    if (scene->renderMode == 3) bindProjector(scene, kOne3, "REF", lightPosition, 0);
    setShaderSlotsProjector(scene, "REF", lightPosition);
}

void setSpotProjectorConstants(SceneContext* scene, Vector3 lightPosition)
{
    if (!scene) return;
    // Uses entry 1, which the first point map writes as well.
    if (scene->renderMode == 2) bindProjector(scene, kSpot2, "REF", lightPosition, 1);
    if (scene->renderMode == 3) bindProjector(scene, kSpot3, "REF", lightPosition, 1);
    setShaderSlotsProjector(scene, "REF", lightPosition);
}

void setSpotMapProjectorConstants(SceneContext* scene, Vector3 lightPosition)
{
    if (!scene) return;
    const int32_t m = scene->renderMode;
    // There is a list for every mode, with kSpm for those other than 2 and 3, so the stored matrix
    // is renewed on each call.
    bindProjector(scene, m == 2 ? kSpm2 : m == 3 ? kSpm3 : kSpm, "REF", lightPosition, 1);
    setShaderSlotsProjector(scene, "REF", lightPosition);
}

// Returns a reference into the device, not a copy, so it shows any later change of the view
// matrix.
const Matrix4& lightCameraView(const SceneContext* scene) { return deviceOf(scene)->matrices[kViewMatrix]; }

bool testSphereInLightView(const SceneContext* scene, Vector3 c, float r)
{
    // The margin widens with the sphere: at view depth 10 with radius 1, r / z is 0.1, so the
    // sphere is dropped once x / z exceeds 1.3, that is x above 13.
    return sphereInLightView(scene->lightPassState, lightCameraView(scene), c, r);
}

DaylightCasterView prepareDaylightCasterView(const SceneContext* scene, Vector3 direction)
{
    DaylightCasterView w{};
    w.axis = scene->lightPassState.passAxis;
    // Measured from cameraEye, while the plane dots below use frameEye; the two fields are not
    // interchangeable.
    w.eyeAlong = dot(w.axis, scene->cameraEye);
    Vector3 u, v;
    vec3Base(&u, &direction, 0);
    vec3Base(&v, &direction, 1);
    // Two base vectors of the direction and their negatives give the four sides, so one one-sided
    // comparison per plane covers both ends of each axis.
    w.planes[0] = u;
    w.planes[1] = {-u.x, -u.y, -u.z};
    w.planes[2] = v;
    w.planes[3] = {-v.x, -v.y, -v.z};
    for (int k = 0; k < 4; k++) {
        w.eyeDots[k] = dot(w.planes[k], scene->frameEye);
        for (int i = 0; i < 4; i++) w.cornerDots[k][i] = dot(w.planes[k], scene->shadowFrustumCorners[i]);
    }
    return w;
}

bool daylightCasterInView(const DaylightCasterView& w, Vector3 c, float r)
{
    // A caster whose centre lies behind the eye along the pass axis is kept without looking at the
    // side planes; its radius plays no part in this test.
    if (dot(w.axis, c) - w.eyeAlong < 0) return true;
    for (int k = 0; k < 4; k++) {
        // The far end of the sphere along this plane's normal. The radius is added unscaled, so
        // the normals have to be of unit length.
        const float limit = dot(w.planes[k], c) + r;
        // Counts how many of five points, the eye and the four frustum corners, lie strictly past
        // the sphere. A point that just touches it is not counted.
        int beyond = w.eyeDots[k] - limit > 0;
        for (int i = 0; i < 4; i++) beyond += w.cornerDots[k][i] - limit > 0;
        // All five must be past the same plane. With a limit of 2, dots of 3, 4, 5, 6 and 7 reject
        // the caster, but if one of them is 2 the count is 4 and it stays.
        if (beyond == 5) return false;
    }
    // No single plane separates the caster from the view. This leans towards keeping: a caster may
    // pass and still throw no visible shadow.
    return true;
}

bool testDaylightCasterInView(const SceneContext* scene, Vector3 direction, Vector3 c, float r)
{
    // Builds the whole view for one sphere. A walk over many casters should prepare it once and
    // reuse it while the direction, pass axis, eyes and frustum corners stay unchanged.
    return daylightCasterInView(prepareDaylightCasterView(scene, direction), c, r);
}

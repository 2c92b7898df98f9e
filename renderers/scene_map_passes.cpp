// The scene renderers' own shadow maps: the frame's daylight map, fitted to
// the casters around the camera, and the four maps of a shadowed point
// light, with the render-mode-1 stencil marks of the daylight map.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/point_clouds.h"
#include "renderers/render_settings.h"
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_map_internal.h"
#include "renderers/shadow_map_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_pass_state.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

using namespace objectdraw;
using namespace shadowmap;
using namespace effect_slot;

namespace {

constexpr int32_t kDaylightMapSurface[2] = {kSecondary1 + 8, kSecondary1 + 13};  // SECONDARY9, SECONDARY14
constexpr int32_t kDaylightMapTexture[2] = {-9, -14};
constexpr float kAlwaysDaylitRadius = 32.0f;

const char* const kRefNames[4] = {"REF1", "REF2", "REF3", "REF4"};
const char* const kShdNames[4] = {"Shd1", "Shd2", "Shd3", "Shd4"};

struct ScenePass {
    SceneContext* scene;
    RenderDevice* d;
    bool daylight;  // the daylight map, else a point light's map
    int32_t slot;
    int32_t light;
    int result = 0;
    // The daylight casters' side planes, made at the first caster of one
    // walk that asks (nothing a walk draws moves what they are made of: only
    // a script could, and none runs inside a walk of the added casters).
    bool dayViewMade = false;
    DaylightCasterView dayView{};
};

void setDepth(VertexBuffer* e, const char* ref, Vector3 pos)
{
    setMulti(e);
    setEffectViewProj(e, ref);
    setEffectPoint(e, "LIGHTPOS", &pos);
}

// The tests of addedCasts before the light's view: the light's range (its
// mark written for a point light), the switches and the holder.
bool castsBeforeView(ScenePass& p, SceneContext* s, int n, MeshObject* o, bool classScene)
{
    SceneContext* scene = p.scene;
    const LightPassState& st = scene->lightPassState;
    const Vector3 c = addedCentre(o);
    const float r = addedRadius(o);
    if (!p.daylight && !classScene) {
        s->addedInLightRange[n] = distance(c, st.passPosition) < st.passRange - r || r > st.passRange;
        if (!s->addedInLightRange[n]) return false;
    }
    const bool shown = s->addedVisible[n] || (p.daylight && !classScene && o->onlyShadow);
    if (!shown || !castsShadows(s, n, o)) return false;
    if (p.daylight && !classScene && !objectShadowVisible(o)) return false;
    // The holder and the light slots are the drawing scene's, also for a
    // registered scene's object (its placement found the holder there).
    const MeshObject* holder = containerOf(scene, o);
    if (holder && !objectFrameVisible(holder)) {
        // Under the daylight a reflective holder lets the object cast, and so
        // does a size above 32 units for an object without morph keys.
        const bool big = !classScene && r > kAlwaysDaylitRadius && getAddedMorphKeyCount(s, n) < 1;
        if (!p.daylight || !(reflective(holder) || big)) return false;
    }
    return true;
}

// The tests after the light's view: the light slot, the far plane and the
// daylight caster's reach into the frame.
bool castsAfterView(ScenePass& p, const MeshObject* o)
{
    SceneContext* scene = p.scene;
    const LightPassState& st = scene->lightPassState;
    const Vector3 c = addedCentre(o);
    const float r = addedRadius(o);
    if (slotLight(scene, o, -1, c, p.slot, p.daylight && p.light < 0) != p.light) return false;
    if (!isPointWithinZFar(scene, c, st.cameraView)) return false;
    if (p.daylight && (o->drawFlags & 3) == 2 && p.light == kDayLight) {
        if (!p.dayViewMade) {
            p.dayView = prepareDaylightCasterView(scene, st.passDirection);
            p.dayViewMade = true;
        }
        if (!daylightCasterInView(p.dayView, c, r)) return false;
    }
    return true;
}

// May added object n of scene s (the scene or a class scene) cast into the map?
bool addedCasts(ScenePass& p, SceneContext* s, int n, MeshObject* o, bool classScene)
{
    return castsBeforeView(p, s, n, o, classScene) && testSphereInLightView(p.scene, addedCentre(o), addedRadius(o)) &&
           castsAfterView(p, o);
}

// The four maps of one point light. Every test of the scene's own added
// casters but the light's view reads only what the maps leave as it is (the
// light, the switches, the holders' marks and light slots, the camera view,
// positions and radii: the map draws write none of them), so the first map
// works them out for all four and keeps the objects that pass, and the
// depth effects' objects, in table order. A script could change them
// between two maps: the only scripts a map runs are clone functions, so a
// scene with a clone that has one, or with registered scenes drawn into its
// maps, keeps nothing.
struct FourMapStretch {
    struct Caster {
        int32_t n;
        Vector3 centre;
        float radius;
        bool morph;
    };
    SceneContext* scene = nullptr;
    int32_t slot = 0, light = 0;
    // What the kept tests read from the pass: rebuilt when it differs.
    Vector3 position{};
    float range = 0.0f, farRange = 0.0f;
    Matrix4 cameraView{};
    int32_t addedCount = -1;
    bool built = false;
    std::vector<Caster> casters;
    bool contextsListed = false;
    std::vector<const MeshObject*> contexts;
    MapCasterList* kept = nullptr;  // the owner's list across lights, or none
    std::vector<uint8_t> inRange;   // the kept list's range marks, by place
    std::vector<uint8_t> inGroups;  // and by four places (bit b for place 4 g + b)
};

thread_local FourMapStretch fourMapStretch;

bool cloneRunsScript(const CloneSlot& c)
{
    return c.shaderFunction || c.shadowShaderFunction || c.preShader || c.preShaderShadows || c.generateFunction ||
           c.method;
}

bool mapsRunNoScript(SceneContext* scene)
{
    bool registered = false;
    forRegisteredSecondaryScenes(scene, [&](SceneContext*) { registered = true; });
    if (registered) return false;
    for (int i = 0; i < cloneWalkCount(scene); ++i)
        if (cloneRunsScript(scene->clones[i])) return false;
    return true;
}

// The stretch open for this pass: the scene's own added casters of a point
// light's map.
FourMapStretch* stretchOf(const ScenePass& p)
{
    FourMapStretch& k = fourMapStretch;
    if (p.daylight || !k.scene || k.scene != p.scene || k.slot != p.slot || k.light != p.light) return nullptr;
    return &k;
}

// Whether the first light of added object o's slot reads what the passes
// between two lights may change: with stored lights the daylight mark of a
// daylit object's first slot, else the position of a record past the
// device's defined lights that its holder names.
bool slotLightMoves(const SceneContext* s, const MeshObject* o, const MeshObject* holder, int32_t slot)
{
    if (s->drawSwitches.usePrecomputedLights) return slot == 0 && (o->drawFlags & 3) == 2;
    if (!holder) return false;
    const int32_t defined = deviceOf(s)->lightCount;
    for (int l = 0; l < 3; ++l)
        if (holder->lightLinks[l] >= defined) return true;
    return false;
}

// The owner's list for the scene's own objects of slot p.slot, listed again
// when it is out of date. Only the stored lights differ from slot to slot:
// a list of lights chosen by distance serves every slot.
const MapCasterList& keptCasters(MapCasterList& l, const ScenePass& p)
{
    SceneContext* s = p.scene;
    const bool stored = s->drawSwitches.usePrecomputedLights != 0;
    if (l.valid && l.scene == s && l.storedLights == stored && (l.slot == p.slot || !stored) &&
        l.addedCount == s->addedCount && l.worldCount == s->worldCount)
        return l;
    l.added.clear();
    l.trees.clear();
    const int count = s->addedCount < kSceneAddedObjects ? s->addedCount : kSceneAddedObjects;
    for (int n = 0; n < count; ++n) {
        const MeshObject* o = s->addedObjects[n];
        if (!o) continue;
        const MeshObject* holder = containerOf(s, o);
        MapCasterList::Added e{n, addedCentre(o), addedRadius(o), kNoLight, false, false};
        // castsBeforeView's tests past the light's range.
        e.casts = s->addedVisible[n] && castsShadows(s, n, o) && !(holder && !objectFrameVisible(holder));
        e.live = e.casts && slotLightMoves(s, o, holder, p.slot);
        if (e.casts && !e.live) e.light = slotLight(s, o, -1, e.centre, p.slot, false);
        l.added.push_back(e);
    }
    const size_t listed = l.added.size(), padded = (listed + 3) / 4 * 4;
    l.xs.assign(padded, 0.0f);
    l.ys.assign(padded, 0.0f);
    l.zs.assign(padded, 0.0f);
    l.radii.assign(padded, 0.0f);
    l.castGroups.assign(padded / 4, 0);
    l.tableOrder = true;
    for (size_t i = 0; i < listed; ++i) {
        const MapCasterList::Added& e = l.added[i];
        l.xs[i] = e.centre.x;
        l.ys[i] = e.centre.y;
        l.zs[i] = e.centre.z;
        l.radii[i] = e.radius;
        if (e.casts) l.castGroups[i / 4] = uint8_t(l.castGroups[i / 4] | 1u << (i % 4));
        if (e.n != int32_t(i)) l.tableOrder = false;
    }
    for (int w = 0; w < s->worldCount && w < kSceneWorldObjects; ++w)
        if (s->worldObjects[w] && s->worldBoneTrees[w] && s->worldVisible[w]) l.trees.push_back(w);
    listDepthContexts(s, &l.contexts);
    l.valid = true;
    l.scene = s;
    l.storedLights = stored;
    l.slot = p.slot;
    l.addedCount = s->addedCount;
    l.worldCount = s->worldCount;
    return l;
}

// The marks of four places by the bits of a group: byte b is bit b.
constexpr uint8_t kGroupMarks[16][4] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 0},
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};

// The range mark of every sphere of list l (the test castsBeforeView makes
// of an object, distance < range - radius or radius > range, with the same
// single-precision operations in the same order), into out by place and
// into groups by four places (bit b for place 4 g + b); four at a time
// where the processor has the vector unit.
void markInRange(const MapCasterList& l, Vector3 at, float range, uint8_t* out, uint8_t* groups)
{
    const size_t n = l.xs.size();  // a multiple of four
#if defined(__SSE2__)
    const __m128 px = _mm_set1_ps(at.x), py = _mm_set1_ps(at.y), pz = _mm_set1_ps(at.z);
    const __m128 limit = _mm_set1_ps(range);
    for (size_t i = 0; i < n; i += 4) {
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(&l.xs[i]), px);
        const __m128 dy = _mm_sub_ps(_mm_loadu_ps(&l.ys[i]), py);
        const __m128 dz = _mm_sub_ps(_mm_loadu_ps(&l.zs[i]), pz);
        const __m128 r = _mm_loadu_ps(&l.radii[i]);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        const __m128 inside = _mm_cmplt_ps(_mm_sqrt_ps(sum), _mm_sub_ps(limit, r));
        const int bits = _mm_movemask_ps(_mm_or_ps(inside, _mm_cmpgt_ps(r, limit)));
        std::memcpy(out + i, kGroupMarks[bits], 4);
        groups[i / 4] = uint8_t(bits);
    }
#else
    for (size_t i = 0; i < n; i += 4) {
        int bits = 0;
        for (size_t b = 0; b < 4; ++b) {
            const Vector3 c = {l.xs[i + b], l.ys[i + b], l.zs[i + b]};
            const float r = l.radii[i + b];
            if (distance(c, at) < range - r || r > range) bits |= 1 << b;
        }
        std::memcpy(out + i, kGroupMarks[bits], 4);
        groups[i / 4] = uint8_t(bits);
    }
#endif
}

void keepStretchCasters(FourMapStretch& k, ScenePass& p)
{
    SceneContext* s = p.scene;
    const LightPassState& st = s->lightPassState;
    const bool same = k.built && k.addedCount == s->addedCount && k.range == st.passRange &&
                      k.farRange == s->occlusionRangeSecond && k.position.x == st.passPosition.x &&
                      k.position.y == st.passPosition.y && k.position.z == st.passPosition.z &&
                      std::memcmp(&k.cameraView, &st.cameraView, sizeof(Matrix4)) == 0;
    if (same) return;
    k.casters.clear();
    if (k.kept) {
        // The same tests as below, in their order, from the kept spheres:
        // every object's range mark, then the light-independent tests, the
        // slot's light and the far plane.
        const MapCasterList& l = keptCasters(*k.kept, p);
        std::vector<uint8_t>& in = k.inRange;
        std::vector<uint8_t>& groups = k.inGroups;
        in.resize(l.xs.size());
        groups.resize(l.castGroups.size());
        markInRange(l, st.passPosition, st.passRange, in.data(), groups.data());
        if (l.tableOrder) {
            if (!l.added.empty()) std::memcpy(s->addedInLightRange, in.data(), l.added.size());
        } else {
            for (size_t i = 0; i < l.added.size(); ++i) s->addedInLightRange[l.added[i].n] = in[i];
        }
        // The casting objects in range, in place order.
        for (size_t g = 0; g < groups.size(); ++g) {
            for (unsigned bits = groups[g] & l.castGroups[g]; bits; bits &= bits - 1) {
                const MapCasterList::Added& e = l.added[g * 4 + size_t(__builtin_ctz(bits))];
                const MeshObject* o = e.live ? s->addedObjects[e.n] : nullptr;
                if (e.live && !o) continue;
                const int32_t light = e.live ? slotLight(s, o, -1, e.centre, p.slot, false) : e.light;
                if (light != p.light || !isPointWithinZFar(s, e.centre, st.cameraView)) continue;
                k.casters.push_back({e.n, e.centre, e.radius, getAddedMorphKeyCount(s, e.n) > 0});
            }
        }
    } else {
        const int count = s->addedCount < kSceneAddedObjects ? s->addedCount : kSceneAddedObjects;
        for (int n = 0; n < count; ++n) {
            MeshObject* o = s->addedObjects[n];
            if (!o || !castsBeforeView(p, s, n, o, false) || !castsAfterView(p, o)) continue;
            k.casters.push_back({n, addedCentre(o), addedRadius(o), getAddedMorphKeyCount(s, n) > 0});
        }
    }
    k.built = true;
    k.addedCount = s->addedCount;
    k.range = st.passRange;
    k.farRange = s->occlusionRangeSecond;
    k.position = st.passPosition;
    k.cameraView = st.cameraView;
}

void drawAddedCasters(ScenePass& p, SceneContext* s, bool classScene)
{
    FourMapStretch* k = classScene || s != p.scene ? nullptr : stretchOf(p);
    if (k) {
        // The kept casters in the light's view, the morphed ones after the
        // others, as forAddedCasters draws them.
        keepStretchCasters(*k, p);
        std::vector<int> morphed;
        const LightPassState& state = p.scene->lightPassState;
        const Matrix4& view = lightCameraView(p.scene);
        for (const FourMapStretch::Caster& c : k->casters) {
            if (!sphereInLightView(state, view, c.centre, c.radius)) continue;
            if (c.morph) {
                morphed.push_back(c.n);
                continue;
            }
            drawAddedDepth(p.scene, s, c.n, p.light);
            p.result = 1;
        }
        for (const int n : morphed) {
            drawAddedDepth(p.scene, s, n, p.light);
            p.result = 1;
        }
        return;
    }
    p.dayViewMade = false;
    forAddedCasters(
        s, false, [&](int n, MeshObject* o) { return addedCasts(p, s, n, o, classScene); },
        [&](int n, MeshObject*) {
            drawAddedDepth(p.scene, s, n, p.light);
            p.result = 1;
        });
    p.dayViewMade = false;
}

// The depth effects' constants of a point light's map.
void bindMapDepthContexts(SceneContext* scene, int32_t lightSlot, int32_t light, int32_t mapType, Vector3 pos)
{
    FourMapStretch& k = fourMapStretch;
    if (k.scene != scene || k.slot != lightSlot || k.light != light) {
        setContextShadowConstants(scene, mapType, pos);
        return;
    }
    if (k.kept) {
        ScenePass p{scene, deviceOf(scene), false, lightSlot, light};
        setListedContextShadowConstants(scene, keptCasters(*k.kept, p).contexts, mapType, pos);
        return;
    }
    if (!k.contextsListed) {
        listDepthContexts(scene, &k.contexts);
        k.contextsListed = true;
    }
    setListedContextShadowConstants(scene, k.contexts, mapType, pos);
}

// forBoneTreeObjects over the scene's own objects, from the kept list of the
// stretch open for the pass when there is one.
template <typename F>
void forStretchBoneTreeObjects(const ScenePass& p, SceneContext* s, bool classScene, F f)
{
    FourMapStretch* k = classScene || s != p.scene ? nullptr : stretchOf(p);
    if (!k || !k->kept) {
        forBoneTreeObjects(s, classScene, f);
        return;
    }
    for (const int32_t w : keptCasters(*k->kept, p).trees) {
        MeshObject* o = s->worldObjects[w];
        if (o && o->daylightDrawn) f(w, o, Vector3{o->worldMatrix[12], o->worldMatrix[13], o->worldMatrix[14]});
    }
}

void drawBoneTreeCasters(ScenePass& p, SceneContext* s, bool classScene)
{
    forStretchBoneTreeObjects(p, s, classScene, [&](int w, MeshObject* o, Vector3 c) {
        // The holder is a world object of the drawing scene.
        int32_t l1 = kDayLight, l2 = kNoLight, l3 = kNoLight;
        if (classScene && p.light < 0) selectFixedLight(p.scene, o, c, o->containerIndex, &l1, &l2, &l3, p.scene);
        else nearestLights(p.scene, o, w, c, &l1, &l2, &l3);
        setDeviceWorldMatrix(p.d, &o->worldMatrix);
        bool draw;
        if (o->containerIndex >= 0) draw = l1 == p.light;
        else
            draw = !classScene && (p.daylight ? p.light == kDayLight : p.light == l1 || p.light == l2 || p.light == l3);
        if (draw && drawSkinnedDepth(s, w, 0)) p.result = 1;
    });
}

void drawCasters(ScenePass& p)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    LightPassState& st = scene->lightPassState;
    // Point clouds.
    if (drawPointCloudCasters(scene)) p.result = 1;
    // A point light's other casters give the result alone.
    const int32_t casterMark = st.depthCasterDrawn;
    drawAddedCasters(p, scene, false);
    setRenderState(d, kTransparencyClassState, 65);
    const bool clones = p.daylight ? scene->drawClonesInShadows : scene->drawClonesInShadowsFourty;
    if (clones && drawClonesShadowDepth(scene, p.light, scene)) p.result = 1;
    drawBoneTreeCasters(p, scene, false);
    forEachRegisteredSceneEntered(scene, [&](SceneContext* s) {
        s->lightPassState.passDirection = st.passDirection;
        const bool own = p.daylight ? s->drawClonesInShadows : s->drawClonesInShadowsFourty;
        if (own && drawClonesShadowDepth(s, p.light, scene)) p.result = 1;
        drawBoneTreeCasters(p, s, true);
        drawAddedCasters(p, s, true);
    });
    if (!p.daylight) st.depthCasterDrawn = casterMark;
    else if (p.result) st.depthCasterDrawn = 1;
}

// The world objects of the light's list, once some caster reached the map.
void drawListedWorldObjects(ScenePass& p, const SceneList* list)
{
    SceneContext* scene = p.scene;
    forListedWorldObjects(list, [&](int32_t w) {
        MeshObject* o = sceneWorldObject(scene, w);
        if (!o || !scene->worldVisible[w] || !objectFrameVisible(o)) return;
        if (p.daylight && reflectiveSkipped(scene, o)) return;
        if (p.daylight) scene->lightPassState.depthCasterDrawn = 1;
        drawWorldWith(scene, w, orElse(o->zBufferEffect, slotEffect(scene, SHADOWZBUFFER)), 0);
    });
}

// The map width of the daylight: from the added and world objects, clones
// and class scenes around the camera.
float fitDaylightWidth(SceneContext* scene)
{
    float nearest = 0.0f, far = daylightMinDistance;
    const Vector3 eye = scene->cameraEye;
    auto take = [&](Vector3 c, float r) {
        const Vector3 rel = {c.x - eye.x, c.y - eye.y, c.z - eye.z};
        const float e = projectedSphereExtent(scene, rel, r);
        nearest = std::max(nearest, e);
        far = std::max(far, e + vec3Length(&rel));
    };
    auto takeClones = [&](SceneContext* s) {
        for (int i = 0; i < cloneWalkCount(s); ++i) {
            const CloneSlot& c = s->clones[i];
            if (!c.visible || c.object < 0) continue;
            nearest = std::max(nearest, 1.0f);
            far = std::max(far, distance(c.position, eye) + 1.0f);
        }
    };
    for (int n = 0; n < std::min(scene->addedCount, kSceneAddedObjects); ++n) {
        const MeshObject* o = scene->addedObjects[n];
        if (o && (scene->addedVisible[n] || o->onlyShadow) && castsShadows(scene, n, o))
            take(addedCentre(o), addedRadius(o));
    }
    for (int w = 0; w < std::min(scene->worldCount, kSceneWorldObjects); ++w) {
        const MeshObject* o = scene->worldObjects[w];
        if (o && scene->worldVisible[w]) take(worldCentre(o), worldRadius(o));
    }
    takeClones(scene);
    forRegisteredSecondaryScenes(scene, [&](SceneContext* s) {
        nearest = std::max(nearest, 1.0f);
        far = std::max(far, distance(s->secondaryBaseTranslation, eye) + 1.0f);
        takeClones(s);
    });
    return daylightShadowMapWidth(scene->forcedShadowMapDistance, scene->occlusionRangeSecond, nearest, far);
}

// The daylight map's orthographic projection, width x width, with the
// camera's near and far planes for its depth range, the far plane moved out
// when it would fall short of the casters: the map's eye stands the daylight
// distance back from the camera target along `dir`, and the casters lie
// within about the map's width of that target. A camera far plane nearer
// than that (a small scene's) would clip every caster out of the map.
void buildDaylightMapProjection(RenderDevice* d, float width, Vector3 dir)
{
    const float cameraFar = d->farPlane;
    const float reach = daylightDistance * vec3Length(&dir) + width;
    if (std::isfinite(reach) && reach > cameraFar) d->farPlane = reach;
    buildOrthoProjection(d, width, width);
    d->farPlane = cameraFar;
}

}  // namespace

int drawDaylightShadowMapPass(SceneContext* scene, int32_t lightSlot, const Matrix4& cameraView,
                              const SceneList* worldList, int32_t light, Vector3 direction, int32_t restoreTarget)
{
    RenderDevice* d = scene ? deviceOf(scene) : nullptr;
    if (!d) return 0;
    LightPassState& st = scene->lightPassState;
    // The map: SECONDARY14 while a map set other than the first is in use.
    st.passDirection = direction;
    const int which = scene->shadowMapPrecision != 0 ? 1 : 0;
    st.shadowSurfaceBase = kDaylightMapSurface[which];
    st.shadowTextureBase = kDaylightMapTexture[which];
    scene->shadowMapOne = surfaceWidth(d, st.shadowSurfaceBase);
    setSubsetDrawHook(d, nullptr);

    // The frozen map: its constants again from the stored view.
    if (scene->exteriorShadows) {
        scene->occlusionRangeSecond = scene->daylightMapShadowDistance;
        beginMapTarget(d, st.shadowSurfaceBase, true);
        buildDaylightMapProjection(d, st.passOrthoSize, scene->dayLightVector);
        setViewMatrix(d, &scene->daylightMapView);
        setContextShadowConstants(scene, -1, st.passPosition);
        setOneMapProjectorConstants(scene, st.passPosition);
        setRenderTargetAndViewport(scene, restoreTarget);
        setViewMatrix(d, &cameraView);
        setTextureStage0(d, st.shadowTextureBase);
        setRenderState(d, kPolygonOffsetState, 0);
        return scene->daylightMapResult;
    }

    // The target, cleared only when it holds casters.
    st.cameraView = cameraView;
    beginMapTarget(d, st.shadowSurfaceBase, true);
    if (st.depthCasterDrawn || scene->daylightMapClearPending) clearColorDepthRGBA(d, 1, 1, 1, 1);
    st.depthCasterDrawn = 0;
    scene->daylightMapClearPending = 0;
    setRenderState(d, kPolygonOffsetState, 0);
    setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    setFrontFaces(scene, d);

    // The daylight camera, the map width and the view.
    scene->daylightMapShadowDistance = scene->occlusionRangeSecond;
    const Vector3 dir = scene->dayLightVector;
    const Vector3 t = scene->cameraTarget;
    const Vector3 eye = {t.x - daylightDistance * dir.x, t.y - daylightDistance * dir.y,
                         t.z - daylightDistance * dir.z};
    Matrix4 view;
    mat4ViewFromDirection(&view, &eye, &dir, 0.0f);
    scene->daylightMapView = view;
    st.refPosition = eye;
    const float W = fitDaylightWidth(scene);
    buildDaylightMapProjection(d, W, dir);
    st.passPosition = eye;
    st.passAxis = unit(dir);
    st.passOrthoSize = W;
    st.passRange = 1000.0f;
    setViewMatrix(d, &view);

    // Constants.
    const Vector3 pos = st.passPosition;
    if (scene->hasPointClouds) {
        if (VertexBuffer* e = slotEffect(scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS)) setDepth(e, "VIEWPROJ", pos);
        if (VertexBuffer* e = slotEffect(scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1)) {
            setDepth(e, "REF", pos);
            setEffectTexture(e, "Shd", st.shadowTextureBase);
        }
    }
    for (int slot : {SHADOWZBUFFER, SHADOWZBUFFER_MORPH, SHADOWZBUFFER_TREE})
        if (VertexBuffer* e = slotEffect(scene, slot)) setDepth(e, "VIEWPROJ", pos);
    if (scene->renderMode == 1) {
        for (int slot : {activeShadowMappingEffect, activeShadowMappingMorphEffect, activeShadowMappingTreeEffect})
            if (VertexBuffer* e = slotEffect(scene, slot)) setDepth(e, "REF", pos);
        st.refMatrices[0] = viewProjection(d);
    }
    setContextShadowConstants(scene, -1, pos);
    if (scene->renderMode != 1) setOneMapProjectorConstants(scene, pos);

    // Casters.
    ScenePass p{scene, d, true, lightSlot, light};
    drawCasters(p);

    // The listed world objects.
    if (light == kDayLight) setFrontFaces(scene, d);
    if (p.result) drawListedWorldObjects(p, worldList);

    // Back to the target and view, then the receive form of render mode 1.
    setRenderTargetAndViewport(scene, restoreTarget);
    setViewMatrix(d, &cameraView);
    if (scene->renderMode == 1 && p.result)
        drawReceiveForm(scene, ReceiveForm::Daylight, cameraView, worldList, lightSlot, light, direction);
    scene->daylightMapResult = p.result;
    return p.result;
}

int drawShadowMappedPass(SceneContext* scene, int32_t mapIndex, int32_t lightSlot, const Matrix4& cameraView,
                         const SceneList* worldList, int32_t light, Vector3 direction)
{
    RenderDevice* d = scene ? deviceOf(scene) : nullptr;
    if (!d || mapIndex < 0 || mapIndex > 3 || !isLightRecord(light)) return 0;
    LightPassState& st = scene->lightPassState;
    // The set of the light's maps.
    const int32_t lightSet = isSceneLightNumber(light) ? scene->lightMapSets[light] : -1;
    const int set = shadowMappedPassSet(scene->shadowMapPrecision, lightSet);
    if (set >= 0) useShadowMapSet(&st, set);
    if (!validMapSet(scene)) return 0;
    scene->shadowMapFourty = surfaceWidth(d, st.shadowSurfaceBase);
    st.passDirection = direction;
    setSubsetDrawHook(d, nullptr);

    // The target, cleared only when it holds casters.
    st.cameraView = cameraView;
    beginMapTarget(d, st.shadowSurfaceBase + mapIndex, true);
    if (st.mapHoldsContent[mapIndex] == 1) clearColorDepthRGBA(d, 1, 1, 1, 1);
    st.mapHoldsContent[mapIndex] = 0;
    setRenderState(d, kPolygonOffsetState, 0);
    setFrontFaces(scene, d);

    // The light's camera with the scene projection.
    st.passPosition = d->lights[light].position;
    Matrix4 view;
    mat4ViewFromDirection(&view, &st.passPosition, &direction, 0.0f);
    setViewMatrix(d, &view);
    setProjectionFromScene(d);
    st.passOrthoSize = 0.0f;
    st.passAxis = unit(direction);
    st.passRange = d->lights[light].range;

    // Constants.
    const Vector3 pos = st.passPosition;
    const char* ref = kRefNames[mapIndex];
    if (scene->hasPointClouds) {
        if (VertexBuffer* e = slotEffect(scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS)) setDepth(e, "VIEWPROJ", pos);
        if (VertexBuffer* e = slotEffect(scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4)) {
            setDepth(e, ref, pos);
            setEffectTexture(e, kShdNames[mapIndex], st.shadowTextureBase - mapIndex);
        }
    }
    for (int slot : {SHADOWZBUFFER, SHADOWZBUFFER_MORPH, SHADOWZBUFFER_TREE})
        if (VertexBuffer* e = slotEffect(scene, slot)) setDepth(e, "VIEWPROJ", pos);
    if (scene->renderMode == 1) {
        for (int slot : {activeShadowMappingEffect, activeShadowMappingMorphEffect, activeShadowMappingTreeEffect})
            if (VertexBuffer* e = slotEffect(scene, slot)) setDepth(e, ref, pos);
        st.refMatrices[mapIndex + 1] = viewProjection(d);
        bindMapDepthContexts(scene, lightSlot, light, mapIndex, pos);
    } else {
        bindMapDepthContexts(scene, lightSlot, light, -1, pos);
        setPointMapProjectorConstants(scene, mapIndex, pos);
    }

    // Casters.
    ScenePass p{scene, d, false, lightSlot, light};
    drawCasters(p);

    // The map holds content: the listed world objects.
    if (p.result) {
        st.mapHoldsContent[mapIndex] = 1;
        drawListedWorldObjects(p, worldList);
    }
    return p.result;
}

void openFourMapStretch(SceneContext* scene, int32_t lightSlot, int32_t light, MapCasterList* kept)
{
    closeFourMapStretch();
    if (!scene || !mapsRunNoScript(scene)) return;
    FourMapStretch& k = fourMapStretch;
    k.scene = scene;
    k.slot = lightSlot;
    k.light = light;
    k.kept = kept;
}

void closeFourMapStretch()
{
    FourMapStretch& k = fourMapStretch;
    k.scene = nullptr;
    k.built = false;
    k.addedCount = -1;
    k.casters.clear();
    k.contextsListed = false;
    k.contexts.clear();
    k.kept = nullptr;
}

// The gathering and culling of carried lights, and the fall-off of the soft
// light effects.
#include "renderers/dynamic_light_dispatch.h"

#include <cmath>
#include <vector>

#include "base/checked_size.h"
#include "mesh/mesh_object.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "renderers/dynamic_light_passes.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/secondary_scene_drawing.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;
using objectdraw::slotEffect;

namespace {

bool overlaps(const float* a, const float* b)
{
    return a[1] > b[0] && b[1] > a[0] && a[3] > b[2] && b[3] > a[2] && a[5] > b[4] && b[5] > a[4];
}

// Row-vector transform of a point given in the object's own space: the rotation rows are weighted
// by x, y and z, and the translation comes from elements 12 to 14.
Vector3 carriedPosition(const MeshObject* o, Vector3 p)
{
    const Matrix4& m = o->worldMatrix;
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

float distanceTo(Vector3 a, Vector3 b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

struct Gathering {
    SceneContext* scene;  // the drawing scene: its camera and limits
    RenderDevice* d;
    CarriedLightList* out;
    // The device record the next accepted light goes into. It starts at the device's light count
    // and advances only on acceptance, in step with the list's count.
    int32_t next;
};

// Light `which` of added object n of scene s; false once the table is full.
bool gatherOne(Gathering& g, SceneContext* s, int n, MeshObject* o, int which, bool classScene, bool sectorPassed)
{
    const MeshObjectLight& l = o->lights[which];
    // A light that is off is skipped, not treated as the end of the table, so the result stays
    // true. The negated test drops a NaN state as well.
    if (!(l.state > 0.0f)) return true;
    // Tested before the culls, so a full table ends the gathering even when this light would have
    // been culled.
    if (!objectdraw::isLightRecord(g.next)) return false;
    SceneContext* scene = g.scene;
    const Vector3 P = carriedPosition(o, l.position);
    const bool inView = testOcclusionCube(scene, P, l.range);
    const float d = distanceTo(scene->cameraEye, P);
    const bool distant = which == 0 && (l.detail & 8);
    const bool near = d < 2.0f * scene->occlusionRange && sectorPassed;
    // A distant first light satisfies both halves by itself, so neither the view cube, the
    // distance nor the room can drop it. Any other light needs to be in view, near enough and in a
    // reached room.
    if (!((inView || distant) && (near || distant))) return true;
    setPointLight(g.d, g.next, P, l.colour[0], l.colour[1], l.colour[2], l.state, l.range);
    CarriedLight& c = g.out->lights[g.out->count++];
    c.slot = g.next++;
    c.carrier = o;
    c.classScene = classScene;
    const int32_t mode = l.mode;
    // The size of the mode picks the kind and its sign the direction, so both signs of
    // kSpotMapLightMode are spot maps, any other non-zero value is a plain spot, and zero is a
    // point light.
    c.kind = mode == kSpotMapLightMode || mode == -kSpotMapLightMode ? kSpotMapPass
             : mode != 0                                             ? kSpotLightPass
                                                                     : kPointLightPass;
    // Offset by one so that object 0 stays distinct from a point light: carrier 3 gives 4 along
    // its axis and ~3 = -4 against it, carrier 0 gives 1 and -1.
    c.spotCode = mode == 0 ? 0 : mode > 0 ? n + 1 : ~n;
    c.shadowRef = l.spotmap == 0 ? n : (o->drawFlags & 8) ? kNoShadowVolume : -1;
    c.shadowValue = d < 2.0f * scene->occlusionRangeSecond ? l.shadow : 0;
    // The mask takes the distant bit (8) off a first light, leaving its low two bits; a second
    // light's detail is passed on whole.
    c.detail = which == 0 ? (l.detail & 3) : l.detail;
    c.falloff = l.penumbra;
    c.scale = l.scale;
    // Read from the scene that owns the object, not the drawing scene, because n indexes the
    // owner's added objects.
    c.spotTexture = s->addedSpotMapTexture[n][which];
    return true;
}

const int kSoftSpotMapFalloff[] = {EFFECT_SCRIPT_BUMP2_SPOTM_SOFT, EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT,
                                   EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT, EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT,
                                   EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT};
const int kSoftSpotFalloff[] = {EFFECT_SCRIPT_BUMP2_SPOT_SOFT, EFFECT_SCRIPT_BUMPWO_SPOT_SOFT,
                                EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT, EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT,
                                EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT};
// Longer than the two spot lists because the four-map family also has the two A variants.
const int kSoftFourMapFalloff[] = {EFFECT_SCRIPT_BUMP2_FOURTY_SOFT,          EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT,
                                   EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT,   EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT,
                                   EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT, EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT,
                                   EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT};

// The length is deduced from the array, so the lists may differ in size. A slot without an effect
// is skipped.
template <size_t N>
void setFalloffOn(SceneContext* scene, const int (&slots)[N], const Vector3& f)
{
    for (int slot : slots)
        if (VertexBuffer* e = slotEffect(scene, slot)) setEffectVector(e, "FALLOFF", &f);
}

}  // namespace

// "FALLOFF" on the soft family of a light kind (the four-map family for
// point lights and for every kind below mode 3).
void setLightKindFalloff(SceneContext* scene, int32_t kind, int32_t mode, Vector3 f)
{
    if (kind == kSpotMapPass && mode == 3) setFalloffOn(scene, kSoftSpotMapFalloff, f);
    else if (kind == kSpotLightPass && mode == 3) setFalloffOn(scene, kSoftSpotFalloff, f);
    else setFalloffOn(scene, kSoftFourMapFalloff, f);
}

void setFourMapSoftFalloff(SceneContext* scene, Vector3 f) { setFalloffOn(scene, kSoftFourMapFalloff, f); }

bool markDynamicLightReach(SceneContext* scene)
{
    const int n = countOf(scene->worldCount, kSceneWorldObjects);
    auto all = [&]() {
        for (int i = 0; i < n; i++)
            if (MeshObject* w = scene->worldObjects[i]) w->linkDepth = 1;
        return true;
    };
    if (n == 0) return true;
    const int32_t eye = findWOInsider(scene, scene->cameraEye);
    const int32_t target = findWOInsider(scene, scene->cameraTarget);
    const MeshObject* E = sceneWorldObject(scene, eye);
    const MeshObject* T = sceneWorldObject(scene, target);
    if ((E && E->kind == kMeshKindExterior) || (T && T->kind == kMeshKindExterior)) return all();
    // Cleared before the propagation, since any depth left from an earlier call would count as
    // reached.
    for (int i = 0; i < n; i++)
        if (MeshObject* w = scene->worldObjects[i]) w->linkDepth = 0;
    const int32_t depth = scene->niterRecursDynamicLight;
    for (int32_t from : {eye, target}) {
        if (from >= 0 && from < n) {
            propagateWOLinkDepth(scene, -1, from, 0, depth);
        } else {
            // The eye or the target lies in no world object, so there is no room to start from and
            // every object is marked. The list of unreached objects is then shorter or empty and
            // the growth below has less to do.
            for (int i = 0; i < n; i++)
                if (MeshObject* w = scene->worldObjects[i]) w->linkDepth = 1;
        }
    }
    if (E) scene->worldObjects[eye]->linkDepth = 1;
    if (T) scene->worldObjects[target]->linkDepth = 1;
    // The growth walks the objects in index order, each reached one (those
    // it reaches itself included) marking every unreached one its box
    // overlaps. Only the unreached ones are compared, kept in a list that
    // loses each as it is marked: the same marks as comparing every pair,
    // and none at all once everything is reached.
    static std::vector<int32_t> unreached;  // the main thread's; kept for its capacity
    unreached.clear();
    for (int l = 0; l < n; l++)
        if (const MeshObject* b = scene->worldObjects[l]; b && !b->linkDepth) unreached.push_back(l);
    // Index order matters. If object 5 is reached and overlaps 2 and 7, both are marked, but only
    // 7 still gets its turn to spread the mark; 2 has already been passed.
    for (int k = 0; k < n && !unreached.empty(); k++) {
        const MeshObject* a = scene->worldObjects[k];
        if (!a || !a->linkDepth) continue;
        // The list is compacted in place: the write position can't pass the read position, so no
        // entry is overwritten before it has been compared.
        size_t kept = 0;
        for (const int32_t l : unreached) {
            MeshObject* b = scene->worldObjects[l];
            if (overlaps(a->worldBox, b->worldBox)) b->linkDepth = 1;
            else unreached[kept++] = l;
        }
        unreached.resize(kept);
    }
    return false;
}

int32_t gatherCarriedLights(SceneContext* scene, bool fullDraw, CarriedLightList* out)
{
    // Set before the device test, so a caller without a scene or device still gets an empty list.
    out->count = 0;
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) {
        out->firstSlot = 0;
        return 0;
    }
    out->firstSlot = d->lightCount;
    Gathering g{scene, d, out, d->lightCount};
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < added; i++) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        const MeshObject* holder = o->containerIndex >= 0 ? sceneWorldObject(scene, o->containerIndex) : nullptr;
        // Reads the linkDepth that markDynamicLightReach leaves on the world objects, so that has
        // to run first unless fullDraw is set. An object in no container passes.
        const bool sector = fullDraw || o->containerIndex < 0 || (holder && holder->linkDepth);
        for (int which = 0; which < 2; which++)
            if (!gatherOne(g, scene, i, o, which, false, sector)) return out->count;
    }
    // The callback can't end the walk over the registered scenes, so this flag turns the remaining
    // calls into no-ops once the table is full.
    bool full = false;
    forEachRegisteredScene(scene, [&](const RegisteredScene& s) {
        if (full || !s.lightsOn) return;
        SceneContext* c = s.scene;
        c->lightPassState.passDirection = scene->lightPassState.passDirection;
        // The registration's placement and state are put into the class scene before its objects'
        // matrices are read below.
        c->secondaryBaseRotation = s.rotation;
        c->secondaryBaseTranslation = s.translation;
        c->secondaryBaseMatrix = s.matrix;
        restoreRegisteredState(s);
        const int n = countOf(c->addedCount, kSceneAddedObjects);
        for (int j = 0; j < n && !full; j++) {
            MeshObject* o = c->addedObjects[j];
            if (!o || (!c->addedVisible[j] && !s.forceDynamicLights)) continue;
            for (int which = 0; which < 2 && !full; which++)
                if (!gatherOne(g, c, j, o, which, true, true)) full = true;
        }
    });
    return out->count;
}

void setDynamicLightsFallOff(SceneContext* scene, float fall)
{
    // Only mode 3 draws with the soft effects, so in other modes the call changes nothing.
    if (!scene || !std::isfinite(fall) || scene->renderModeDynamic != 3) return;
    const Vector3 f = {fall, fall, fall};
    setFalloffOn(scene, kSoftSpotMapFalloff, f);
    setFalloffOn(scene, kSoftSpotFalloff, f);
    setFalloffOn(scene, kSoftFourMapFalloff, f);
    setShadersFallOff(scene, f);
}

// The frame visibility pass and its tests.
#include "renderers/frame_visibility.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/draw_prefetch.h"
#include "renderers/scene_object_passes.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/scene_package_state.h"
#include "scene/visibility_tests.h"

namespace {

const RenderDevice* deviceOf(const SceneContext* scene) { return scene->device ? scene->device : &renderDevice; }

// The recorded primary target's aspect, at least 1 (a height of 0 divides
// by 1e-6 instead).
float targetAspect(const RenderDevice* d)
{
    const float h = (float)d->primaryTargetHeight;
    const float a = (float)d->primaryTargetWidth / (h == 0.0f ? 1e-6f : h);
    return a > 1.0f ? a : 1.0f;
}

float distanceSquared(Vector3 a, Vector3 b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

Vector3 translationOf(const Matrix4& m) { return {m[12], m[13], m[14]}; }

// A point in the device's view space.
Vector3 viewPoint(const RenderDevice* d, Vector3 c)
{
    const Matrix4& v = d->matrices[kViewMatrix];
    return {c.x * v[0] + c.y * v[4] + c.z * v[8] + v[12], c.x * v[1] + c.y * v[5] + c.z * v[9] + v[13],
            c.x * v[2] + c.y * v[6] + c.z * v[10] + v[14]};
}

// The sphere test of testSphereInFrustum on a centre c already in view
// space, a the target's aspect. The added objects test one centre with two
// radii: the centre's screen slopes are divided out once for both.
struct ViewSphere {
    Vector3 c;
    float a;
    bool divided = false;
    float sx = 0, sy = 0;
    bool inFrustum(float r)
    {
        const float rr = 2.0f * r;
        if (c.z < -rr) return false;
        if (c.z <= rr) return true;
        if (!divided) {
            sx = c.x / c.z;
            sy = c.y / c.z;
            divided = true;
        }
        const float s = rr / c.z;
        return !(sx + s < -a || sx - s > a || sy + s < -1.0f || sy - s > 1.0f);
    }
};

// Where an added object stands: the translation row of its world matrix
// when it is placed by that matrix, else its position.
Vector3 placement(const MeshObject* o) { return o->options == 512 ? translationOf(o->worldMatrix) : o->position; }

bool mayBeDaylit(const MeshObject* o) { return (o->drawFlags & 3) == 2; }
bool isExterior(const MeshObject* o) { return o->kind == kMeshKindExterior; }
bool carriesLight(const MeshObject* o) { return o->lights[0].state >= 0.0f || o->lights[1].state >= 0.0f; }

void setSlots(MeshObject* o, int32_t a, int32_t b, int32_t c)
{
    o->lightLinks[0] = a;
    o->lightLinks[1] = b;
    o->lightLinks[2] = c;
}

void copySectorSlots(const SceneContext* scene, MeshObject* o)
{
    const MeshObject* sector = sceneWorldObject(scene, o->containerIndex);
    if (sector) setSlots(o, sector->lightLinks[0], sector->lightLinks[1], sector->lightLinks[2]);
}

// The frame's NAV mask of the scene's current scene ID (15 outside 0..3).
int32_t navMask(const SceneContext* scene)
{
    return scene->sceneId >= 0 && scene->sceneId < 4 ? scene->visibilityLimits[scene->sceneId] : 15;
}

// What the added objects' tests of one pass share: the device, its target's
// aspect and the prepared box tests (nothing the pass changes).
struct AddedTests {
    const RenderDevice* device;
    float aspect;
    BoxTestView boxes;
};

AddedTests addedTestsOf(const SceneContext* scene)
{
    const RenderDevice* d = deviceOf(scene);
    return {d, targetAspect(d), prepareAddedObjectTests(scene)};
}

void addedVisibility(SceneContext* scene, int32_t j, MeshObject* o, const AddedTests& tests)
{
    setObjectFrameVisible(o, 0);
    setObjectShadowVisible(o, 0);
    if (scene->addedVisible[j] == 1 || o->onlyShadow) {
        const Vector3 p = placement(o);
        const float r = o->drawRadius;
        const float limit = 2.0f * scene->occlusionRange + 1.5f * r;
        if (distanceSquared(p, scene->cameraEye) <= limit * limit) {
            setObjectShadowVisible(o, 1);
            if (std::strncmp(o->name, "NAV", 3) == 0) {
                setObjectFrameVisible(o, 1);
                if (o->layer >= 0 && o->layer < 4 && (navMask(scene) & (1 << o->layer)) == 0)
                    setObjectFrameVisible(o, 0);
                setObjectShadowVisible(o, 0);
                if (objectFrameVisible(o) && !testOcclusionAddedObject(tests.boxes, o)) setObjectFrameVisible(o, 0);
            } else {
                ViewSphere sphere{viewPoint(tests.device, p), tests.aspect};
                const bool inFrustum = sphere.inFrustum(r);
                const bool inView = inFrustum && testOcclusionAddedObject(tests.boxes, o);
                setObjectFrameVisible(o, inView);
                if (inFrustum && !inView) setObjectShadowVisible(o, 0);
                if (!sphere.inFrustum(2.0f * r)) setObjectShadowVisible(o, 0);
            }
        }
        // A light carrier is drawn as soon as the camera is within its light's reach.
        if (carriesLight(o)) {
            const float reach = 1.1f * o->lights[0].range;
            if (distanceSquared(translationOf(o->worldMatrix), scene->cameraEye) < reach * reach) {
                setObjectFrameVisible(o, 1);
                setObjectShadowVisible(o, 1);
            }
        }
    }
    if (o->drawFlat) {
        setObjectFrameVisible(o, 0);
        setObjectShadowVisible(o, 0);
    }
}

// The daylight rule: a first light that is the daylight is dropped and the
// other two move up; any other first light keeps the slots and asks for the
// daylight pass.
void applyDaylightRule(SceneContext* scene, MeshObject* o, int32_t l0, int32_t l1, int32_t l2)
{
    if (l0 == kDayLight) {
        setSlots(o, l1, l2, kNoLight);
    } else {
        setSlots(o, l0, l1, l2);
        scene->daylightLightingNeeded = 1;
    }
}

// The nearest added object whose sphere of 1.1 x its draw radius holds p
// (the first found wins ties); -1 none. The objects tried are those the grid
// of the pass's carrier spheres offers, in number order.
int32_t nearestHoldingAdded(const SceneContext* scene, Vector3 p, const AreaGrid& spheres)
{
    int32_t best = -1;
    float bestDistance = 1000000.0f;
    spheres.visit(p.x, p.z, [&](int32_t i) {
        const MeshObject* a = scene->addedObjects[i];
        if (!a) return false;
        const float d = std::sqrt(distanceSquared(placement(a), p));
        if (d < 1.1f * a->drawRadius && d < bestDistance) {
            bestDistance = d;
            best = i;
        }
        return false;
    });
    return best;
}

bool sameBits(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

// The world matrix one entry of the pass built last: its inputs and what it
// wrote.
struct PlacedMatrix {
    Vector3 rotation, position;
    Matrix4 result;
    bool known;
};

// The scene's placement the remembered matrices were built with.
struct Placement {
    Vector3 rotation, translation;
    Matrix4 matrix;
    bool known = false;
};

// buildWorldMatrix, left out when the object's rotation and position are bit
// for bit those the entry last built from and its matrix still holds what
// that build wrote (the placement is checked once per pass): the matrix is
// then already what the build would write.
void placeByMatrix(const SceneContext* scene, MeshObject* o, std::vector<PlacedMatrix>& memo, size_t k)
{
    if (k >= memo.size()) memo.resize(k + 1, PlacedMatrix{{0, 0, 0}, {0, 0, 0}, {}, false});
    PlacedMatrix& m = memo[k];
    if (m.known && sameBits(&m.rotation, &o->rotation, sizeof m.rotation) &&
        sameBits(&m.position, &o->position, sizeof m.position) && sameBits(&m.result, &o->worldMatrix, sizeof m.result))
        return;
    buildWorldMatrix(scene, o);
    m = {o->rotation, o->position, o->worldMatrix, true};
}

// What the visibility pass gathers in its first steps for the later ones.
struct PassLists {
    std::vector<int32_t> animated;     // world objects with a bone tree
    std::vector<int32_t> drawn;        // added objects drawn this frame
    std::vector<int32_t> daylit;       // of those, the ones the daylight may light
    std::vector<int32_t> placed;       // added objects that get a world matrix
    std::vector<int32_t> staticDrawn;  // static world objects drawn this frame
    WorldObjectIndex index;
    // Every added object's sphere of 1.1 x its draw radius, gathered and
    // sorted into cells the first time an animated world object looks for a
    // carrier.
    AreaGrid carrierSpheres;
    bool carrierSpheresReady = false;
    // The world matrices the pass built, by added and by world object number,
    // kept from frame to frame with the placement they were built with.
    std::vector<PlacedMatrix> addedMatrices, worldMatrices;
    Placement placement;
    // Forgets the remembered matrices when the scene's placement is not the
    // one they were built with.
    void checkPlacement(const SceneContext* scene)
    {
        Placement now;
        now.rotation = scene->secondaryBaseRotation;
        now.translation = scene->secondaryBaseTranslation;
        now.matrix = scene->secondaryBaseMatrix;
        now.known = true;
        if (placement.known && sameBits(&now.rotation, &placement.rotation, sizeof now.rotation) &&
            sameBits(&now.translation, &placement.translation, sizeof now.translation) &&
            sameBits(&now.matrix, &placement.matrix, sizeof now.matrix))
            return;
        addedMatrices.clear();
        worldMatrices.clear();
        placement = now;
    }
    void clear()
    {
        carrierSpheres.clear();
        carrierSpheresReady = false;
        placed.clear();
        staticDrawn.clear();
        animated.clear();
        drawn.clear();
        daylit.clear();
    }
};

}  // namespace

void buildWorldMatrix(const SceneContext* scene, MeshObject* o)
{
    Matrix4& m = o->worldMatrix;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, o->rotation.x, o->rotation.y, o->rotation.z);
    mat4AddTranslation(&m, o->position.x, o->position.y, o->position.z);
    const Vector3 r = scene->secondaryBaseRotation, t = scene->secondaryBaseTranslation;
    mat4MulEulersDegrees(&m, r.x, r.y, r.z);
    mat4AddTranslation(&m, t.x, t.y, t.z);
    mat4Mul(&m, &scene->secondaryBaseMatrix);
}

bool testSphereInFrustum(const SceneContext* scene, Vector3 c, float r)
{
    const RenderDevice* d = deviceOf(scene);
    ViewSphere sphere{viewPoint(d, c), targetAspect(d)};
    return sphere.inFrustum(r);
}

SceneListNode* findOrAddFrameLight(SceneList* list, int32_t k)
{
    for (SceneListNode* n = list->first; n; n = n->next)
        if (n->value == k) return n;
    SceneListNode* node = new SceneListNode{nullptr, list->last, nullptr, k};
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    ++list->count;
    return node;
}

void setVarsLights(SceneContext* scene, int32_t onoff, float x, float z)
{
    if (!std::isfinite(x) || !std::isfinite(z)) return;
    if (onoff == 1) {
        scene->varsLights.x = x;
        scene->varsLights.z = z;
        scene->varsLights.on = 1;
    } else {
        scene->varsLights.on = 0;
    }
}

void updateShadowDepthParams(SceneContext* scene, int32_t)
{
    if (!scene) return;
    shadowDepthMulti.x = kShadowDepthMultiX;
    shadowDepthMulti.z = kShadowDepthMultiZ;
    if (scene->varsLights.on) {
        shadowDepthMulti.x = scene->varsLights.x;
        shadowDepthMulti.z = scene->varsLights.z;
    }
    bindBuiltInEffectConstants(scene);
}

void updateVisibleObjectsAndLights(SceneContext* scene)
{
    if (!scene) return;
    // The pass's lists and index keep their storage from frame to frame.
    static thread_local PassLists lists;
    lists.clear();
    // World objects: a mark set by the link-depth walk stays only in view.
    // Static world objects: how many, and whether one is exterior (read in
    // the same walk: neither step changes what the other reads).
    int32_t staticCount = 0;
    bool staticExterior = false;
    // Nothing the pass does changes the device's matrices or the limits the
    // box tests read: their shared part is made once.
    const BoxTestView worldTests = prepareWorldObjectTests(scene, 0);
    for (int32_t j = 0; j < scene->worldCount; ++j) {
        drawprefetch::worldWalkAhead(scene, j, &MeshObject::worldBox, &MeshObject::renderMarks, &MeshObject::kind);
        MeshObject* w = scene->worldObjects[j];
        if (!w) continue;
        // The view test of selectors 1 and 0 is one test (only 666 differs).
        const bool inView = testOcclusionWorldObject(worldTests, j);
        if (objectFrameVisible(w)) setObjectFrameVisible(w, scene->worldVisible[j] != 0 && inView);
        setObjectShadowVisible(w, inView);
        if (scene->worldBoneTrees[j]) {
            lists.animated.push_back(j);
        } else {
            ++staticCount;
            staticExterior = staticExterior || isExterior(w);
            if (objectFrameVisible(w)) lists.staticDrawn.push_back(j);
        }
    }
    // Added objects; the drawn ones are the only ones the light walks read.
    const AddedTests addedTests = addedTestsOf(scene);
    for (int32_t j = 0; j < scene->addedCount; ++j) {
        drawprefetch::addedWalkAhead(scene, j, &MeshObject::options, &MeshObject::worldMatrix, &MeshObject::radius,
                                     &MeshObject::lights, &MeshObject::renderMarks, &MeshObject::drawFlat);
        MeshObject* o = scene->addedObjects[j];
        if (!o) continue;
        addedVisibility(scene, j, o, addedTests);
        if (objectFrameVisible(o)) lists.drawn.push_back(j);
        if (o->options != 512 && (objectFrameVisible(o) || o->lights[0].state > 0.0f || o->drawFlat || o->onlyShadow))
            lists.placed.push_back(j);
    }
    bool exterior = staticExterior;
    scene->daylightLightingNeeded = 0;
    // The light walks look up a world object for each visible added object and
    // each animated world object: the index keeps that from testing every
    // world object each time (the world boxes do not change in this pass).
    // It is built again only when a world object changed what it reads, and
    // an object that asks at the point of the last frame gets its last
    // answer while the index stands.
    WorldObjectIndex& index = lists.index;
    refreshWorldObjectIndex(&index, scene);
    // Lights of the visible added objects.
    for (const int32_t j : lists.drawn) {
        MeshObject* o = scene->addedObjects[j];
        if (mayBeDaylit(o)) lists.daylit.push_back(j);
        const Vector3 p = placement(o);
        o->containerIndex = findWOInsiderRemembered(scene, p, index, j);
        if (o->containerIndex >= 0) {
            copySectorSlots(scene, o);
        } else {
            int32_t l0, l1, l2;
            selectNearestLights(scene, nullptr, p, -1, &l0, &l1, &l2, scene);
            if (mayBeDaylit(o)) {
                setSlots(o, l0, l1, l2);
                o->currentContainer = findContainingWorldObject(scene, p, index);
                const MeshObject* holder = sceneWorldObject(scene, o->currentContainer);
                if (!holder || isExterior(holder)) exterior = true;
            } else if (l0 == kDayLight) {
                setSlots(o, l1, l2, kNoLight);
            } else {
                setSlots(o, l0, l1, l2);
            }
        }
        if (staticCount == 0 && mayBeDaylit(o)) scene->daylightLightingNeeded = 1;
    }
    // Daylit added objects outside every sector: the daylight leaves an
    // object inside an interior object when no exterior object is in play.
    for (const int32_t j : lists.daylit) {
        MeshObject* o = scene->addedObjects[j];
        if (o->containerIndex < 0) {
            const MeshObject* holder = sceneWorldObject(scene, o->currentContainer);
            const bool interior = holder && !isExterior(holder);
            if (o->lightLinks[0] == kDayLight && interior && !exterior)
                setSlots(o, o->lightLinks[1], o->lightLinks[2], kNoLight);
            else if (o->currentContainer >= 0) scene->daylightLightingNeeded = 1;
        }
        if (staticCount == 0) scene->daylightLightingNeeded = 1;
    }
    // Static world objects and no exterior one in play: no daylight pass.
    if (staticCount > 0 && !exterior) scene->daylightLightingNeeded = 0;
    // World objects: exterior static ones need the daylight; animated
    // ones get their visibility and lights (this step only ever turns the
    // daylight on, so the static ones' part comes first).
    if (staticExterior) scene->daylightLightingNeeded = 1;
    for (const int32_t j : lists.animated) {
        MeshObject* w = scene->worldObjects[j];
        const Vector3 p = w->position;
        w->containerIndex = findWOInsiderRemembered(scene, p, index, kSceneAddedObjects + j);
        setObjectFrameVisible(w, scene->worldVisible[j] != 0 && testOcclusionCube(scene, p, w->drawRadius));
        if (w->containerIndex >= 0) {
            copySectorSlots(scene, w);
            continue;
        }
        int32_t l0, l1, l2;
        selectNearestLights(scene, nullptr, p, -1, &l0, &l1, &l2, scene);
        const MeshObject* holder = sceneWorldObject(scene, findContainingWorldObject(scene, p, index));
        if (holder && !isExterior(holder)) {
            applyDaylightRule(scene, w, l0, l1, l2);
            continue;
        }
        if (!lists.carrierSpheresReady) {
            // Gathered the first time a carrier is looked for: what the
            // spheres are made of (the table, placements and draw radii of
            // the added objects) does not change after the added objects' walk.
            for (int32_t k = 0; k < scene->addedCount; ++k)
                if (const MeshObject* a = scene->addedObjects[k]) {
                    const Vector3 at = placement(a);
                    lists.carrierSpheres.addReach(k, at.x, at.z, 1.1f * a->drawRadius);
                }
            lists.carrierSpheres.finish();
            lists.carrierSpheresReady = true;
        }
        const MeshObject* carrier = sceneAddedObject(scene, nearestHoldingAdded(scene, p, lists.carrierSpheres));
        if (carrier && !mayBeDaylit(carrier)) {
            applyDaylightRule(scene, w, l0, l1, l2);
        } else {
            setSlots(w, l0, l1, l2);
            scene->daylightLightingNeeded = 1;
        }
    }
    // World matrices: the added objects their walk listed (what it read does
    // not change after it), then the drawn world objects in number order;
    // a matrix whose inputs did not change since the last frame is kept.
    lists.checkPlacement(scene);
    for (const int32_t j : lists.placed) placeByMatrix(scene, scene->addedObjects[j], lists.addedMatrices, size_t(j));
    const std::vector<int32_t>& still = lists.staticDrawn;
    const std::vector<int32_t>& moving = lists.animated;
    for (size_t a = 0, b = 0; a < still.size() || b < moving.size();) {
        const bool takeStill = b == moving.size() || (a < still.size() && still[a] < moving[b]);
        const int32_t j = takeStill ? still[a++] : moving[b++];
        MeshObject* w = scene->worldObjects[j];
        if (objectFrameVisible(w)) placeByMatrix(scene, w, lists.worldMatrices, size_t(j));
    }
}

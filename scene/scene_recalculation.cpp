// The scene recalculation: radii and bounds, world vertices and boxes,
// duplicates following their source, and the light links of every object.
#include "scene/scene_recalculation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/scene_passes.h"

namespace {

constexpr float kEmptyBox = 10000000.0f;
constexpr float kNoDistance = 10000000.0f;
constexpr int kLinkDepthLimit = 5;
constexpr int kLitMarkDepth = 4;
constexpr int kUnknownKeyRank = 100;  // a key of -1 sorts after every known link depth

enum { kMinX, kMaxX, kMinY, kMaxY, kMinZ, kMaxZ };

// One object's light work list. The lists of one call live on its stack:
// nothing outside the recalculation reads them.
struct LightWork {
    int8_t count;
    int16_t light[kObjectLightWork];
    int16_t key[kObjectLightWork];
};

int worldLimit(const SceneContext* scene)
{
    return scene->worldCount < 0 ? 0 : scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
}

int addedLimit(const SceneContext* scene)
{
    return scene->addedCount < 0 ? 0 : scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects;
}

// The light table the links index: the device's when there is one, else
// the scene's own copies (a load without a device fills only those).
const LightRecord* lightTable(const SceneContext* scene, int* count)
{
    if (scene->device) {
        const int n = scene->device->lightCount;
        *count = n < 0 ? 0 : n < kDeviceLightCount ? n : kDeviceLightCount;
        return scene->device->lights;
    }
    const int n = scene->lightCount;
    *count = n < 0 ? 0 : n < kSceneLights ? n : kSceneLights;
    return scene->lights;
}

// The added object's duplicate source, when it names an existing added
// object other than itself.
MeshObject* duplicateSource(const SceneContext* scene, const MeshObject* object, int self)
{
    const int s = object->sourceIndex;
    if (s < 0 || s == self || s >= addedLimit(scene)) return nullptr;
    return scene->addedObjects[s];
}

void refreshBounds(MeshObject* object)
{
    object->radius = getObjectRadius(object);
    object->cullRadius = computeObjectBounds(object);
}

void worldBoxOf(MeshObject* object)
{
    float* b = object->worldBox;
    b[kMinX] = b[kMinY] = b[kMinZ] = kEmptyBox;
    b[kMaxX] = b[kMaxY] = b[kMaxZ] = -kEmptyBox;
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].world;
        if (p.x < b[kMinX]) b[kMinX] = p.x;
        if (p.x > b[kMaxX]) b[kMaxX] = p.x;
        if (p.y < b[kMinY]) b[kMinY] = p.y;
        if (p.y > b[kMaxY]) b[kMaxY] = p.y;
        if (p.z < b[kMinZ]) b[kMinZ] = p.z;
        if (p.z > b[kMaxZ]) b[kMaxZ] = p.z;
    }
}

bool holdsStrictly(const float* b, Vector3 p)
{
    return b[kMinX] < p.x && p.x < b[kMaxX] && b[kMinY] < p.y && p.y < b[kMaxY] && b[kMinZ] < p.z && p.z < b[kMaxZ];
}

bool boxesOverlap(const float* a, const float* b)
{
    return a[kMinX] <= b[kMaxX] && b[kMinX] <= a[kMaxX] && a[kMinY] <= b[kMaxY] && b[kMinY] <= a[kMaxY] &&
           a[kMinZ] <= b[kMaxZ] && b[kMinZ] <= a[kMaxZ];
}

float distanceBetween(Vector3 a, Vector3 b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// True when any face uses a texture slot in use whose alpha mode is 2.
bool usesAlphaModeTwo(const SceneContext* scene, const MeshObject* object)
{
    for (int f = 0; f < object->faceCount; f++) {
        const int t = object->faces[f].texture;
        if (t < 0 || t >= kSceneTextureCount) continue;
        const TextureSlot& slot = scene->textureTables.textures[size_t(t)];
        if (slot.inUse && slot.kind == 2) return true;
    }
    return false;
}

void setAllLinks(MeshObject* object, int value)
{
    for (int k = 0; k < kObjectLightLinks; k++) object->lightLinks[k] = object->lightLinks2[k] = value;
}

void append(LightWork* work, int light, int key)
{
    if (work->count >= kObjectLightWork) return;  // the later lights are dropped
    work->light[work->count] = int16_t(light);
    work->key[work->count] = int16_t(key);
    work->count++;
}

int rank(int key) { return key == -1 ? kUnknownKeyRank : key; }

// Sorts the list by key (-1 ranking as 100) with the exchange sort, then
// writes the lights into links: after -666 when marked, else from entry 0.
void writeSortedLinks(LightWork* work, int32_t* links, bool marker)
{
    for (int i = 0; i < work->count; i++)
        for (int j = i + 1; j < work->count; j++)
            if (rank(work->key[j]) < rank(work->key[i])) {
                std::swap(work->key[i], work->key[j]);
                std::swap(work->light[i], work->light[j]);
            }
    int sorted[kObjectLightLinks];
    for (int& s : sorted) s = -1;
    for (int i = 0; i < work->count; i++) sorted[i] = work->light[i];
    for (int k = 0; k < kObjectLightLinks; k++) links[k] = -1;
    if (marker) {
        links[0] = kNoFixedLight;
        for (int k = 0; k < 5; k++) links[k + 1] = sorted[k];
    } else {
        for (int k = 0; k < 6; k++) links[k] = sorted[k];
    }
}

// The light's home: a kind-0 box holding it, else a kind-2 box next to an
// unanimated kind-0 neighbour, else the nearest world object; -1 for none.
int lightHome(const SceneContext* scene, Vector3 p)
{
    const int count = worldLimit(scene);
    for (int n = 0; n < count; n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (o && o->faceCount > 0 && o->kind == 0 && !scene->worldBoneTrees[n] && holdsStrictly(o->worldBox, p))
            return n;
    }
    for (int n = 0; n < count; n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (!o || o->faceCount <= 0 || o->kind != 2 || scene->worldBoneTrees[n]) continue;
        const WorldNeighbours& list = scene->worldNeighbours[n];
        bool roomNext = false;
        for (int k = 0; k < list.count && k < kSceneNeighbours; k++) {
            const int m = list.neighbour[k];
            if (!isWorldObjectNumber(m) || m >= count || !scene->worldObjects[m]) continue;
            const MeshObject* q = scene->worldObjects[m];
            if (q->kind == 0 && q->keyCount == 0) roomNext = true;
        }
        if (list.count > 0 && roomNext && holdsStrictly(o->worldBox, p)) return n;
    }
    int best = -1;
    float bestDistance = kNoDistance;
    for (int n = 0; n < count; n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (!o) continue;
        const float d = distanceBetween(o->position, p);
        if (d < bestDistance) {
            bestDistance = d;
            best = n;
        }
    }
    return best;
}

// Marks the kind-2 world objects whose box overlaps object n's (n of kind 2).
void markOverlappingExteriors(SceneContext* scene, int n)
{
    const MeshObject* o = scene->worldObjects[n];
    if (!o || o->kind != 2) return;
    const int count = worldLimit(scene);
    for (int m = 0; m < count; m++) {
        MeshObject* q = scene->worldObjects[m];
        if (!q || q->reachMark || q->kind != 2) continue;
        if (boxesOverlap(o->worldBox, q->worldBox)) q->reachMark = 1;
    }
}

void markNeighbours(SceneContext* scene, int from, int walkedFrom, int level, int depthLimit)
{
    const WorldNeighbours& list = scene->worldNeighbours[from];
    const int count = worldLimit(scene);
    for (int k = 0; k < list.count && k < kSceneNeighbours; k++) {
        const int m = list.neighbour[k];
        if (m == walkedFrom || !isWorldObjectNumber(m) || m >= count || !scene->worldObjects[m]) continue;
        MeshObject* q = scene->worldObjects[m];
        if (q->reachMark) continue;
        q->reachMark = 1;
        markOverlappingExteriors(scene, m);
        if (level < depthLimit) markNeighbours(scene, m, from, level + 1, depthLimit);
    }
}

// The walk's result depends only on (previous, start, depth) for one target,
// so each state is computed once: a dense neighbour graph would otherwise
// cost up to 64^5 steps per call.
using DepthMemo = std::unordered_map<uint64_t, int>;

int linkDepth(const SceneContext* scene, int previous, int start, int target, int depth, DepthMemo& memo)
{
    if (depth > kLinkDepthLimit) return -1;
    if (start == target) return depth;
    if (!isWorldObjectNumber(start)) return -1;
    const uint64_t key = (uint64_t(uint32_t(previous + 1)) << 32) | (uint64_t(uint32_t(start)) << 3) | uint64_t(depth);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
    const WorldNeighbours& list = scene->worldNeighbours[start];
    int result = -1;
    for (int k = 0; k < list.count && k < kSceneNeighbours; k++) {
        const int n = list.neighbour[k];
        if (n == previous || !isWorldObjectNumber(n)) continue;
        const int d = linkDepth(scene, start, n, target, depth + 1, memo);
        if (d != -1) result = d;
    }
    memo.emplace(key, result);
    return result;
}

// The light passes over the world objects: each one's lights and links.
void linkWorldObjects(SceneContext* scene, LightWork* work)
{
    const int count = worldLimit(scene);
    int lights = 0;
    const LightRecord* table = lightTable(scene, &lights);
    for (int n = 0; n < count; n++) work[n].count = 0;
    for (int l = 0; l < lights; l++) {
        const Vector3 p = table[l].position;
        const int home = lightHome(scene, p);
        for (int n = 0; n < count; n++)
            if (scene->worldObjects[n]) scene->worldObjects[n]->containerIndex = 0;
        if (home >= 0) markLitWorldObjects(scene, home, p, 0.0f, kLitMarkDepth);
        DepthMemo memo;  // the walks of one light share its home as target
        for (int k = 0; k < count; k++) {
            MeshObject* o = scene->worldObjects[k];
            if (!o || o->faceCount <= 0 || o->containerIndex == 0 || work[k].count >= kObjectLightWork) continue;
            int key = -1;
            if (k == home) {
                key = 0;
            } else {
                const WorldNeighbours& list = scene->worldNeighbours[k];
                for (int j = 0; j < list.count && j < kSceneNeighbours; j++) {
                    const int m = list.neighbour[j];
                    if (m == -1) continue;
                    const int depth = linkDepth(scene, k, m, home, 1, memo);
                    if (depth != -1) key = depth;
                }
            }
            append(&work[k], l, key);
        }
    }
    for (int k = 0; k < count; k++) {
        MeshObject* o = scene->worldObjects[k];
        if (!o) continue;
        writeSortedLinks(&work[k], o->lightLinks, o->kind == 2 || o->faceCount <= 0);
        o->containerIndex = 0;
    }
}

// An object's bounds as a duplicate copies them.
struct CopiedBounds {
    float radius, cullRadius;
    Vector3 boundsCentre;
};

CopiedBounds copiedBounds(const MeshObject* o) { return {o->radius, o->cullRadius, o->boundsCentre}; }

// The refresh of the duplicate n: its source's values (with the bounds given)
// and buffers.
void followSource(SceneContext* scene, int n, MeshObject* o, const MeshObject* source, const CopiedBounds& bounds)
{
    o->radius = bounds.radius;
    o->cullRadius = bounds.cullRadius;
    o->boundsCentre = bounds.boundsCentre;
    o->lights[0].shadow = source->lights[0].shadow;
    o->drawFlags = source->drawFlags;
    scene->addedVertexBuffers[n] = scene->addedVertexBuffers[o->sourceIndex];
    scene->addedMorphBuffers[n] = scene->addedMorphBuffers[o->sourceIndex];
}

// The refresh of one added object: its bounds, or its source's values and buffers.
void refreshAddedBounds(SceneContext* scene, int n)
{
    MeshObject* o = scene->addedObjects[n];
    if (!o) return;
    MeshObject* source = duplicateSource(scene, o, n);
    if (!source) {
        refreshBounds(o);
        return;
    }
    followSource(scene, n, o, source, copiedBounds(source));
}

// The moved source boxes of the duplicates first..count-1 (after the world
// boxes of addedWorldBoxes).
void duplicateWorldBoxes(SceneContext* scene, int first)
{
    const int count = addedLimit(scene);
    for (int n = first; n < count; n++) {
        MeshObject* o = scene->addedObjects[n];
        const MeshObject* source = o ? duplicateSource(scene, o, n) : nullptr;
        if (!source) continue;
        const float d[3] = {o->position.x - source->position.x, o->position.y - source->position.y,
                            o->position.z - source->position.z};
        for (int axis = 0; axis < 3; axis++) {
            o->worldBox[2 * axis] = source->worldBox[2 * axis] + d[axis];
            o->worldBox[2 * axis + 1] = source->worldBox[2 * axis + 1] + d[axis];
        }
        scene->addedDrawModes[n] = scene->addedDrawModes[o->sourceIndex];
    }
}

// The added objects first..count-1: world boxes, then the moved
// source boxes of the duplicates.
void addedWorldBoxes(SceneContext* scene, int first)
{
    const int count = addedLimit(scene);
    for (int n = first; n < count; n++) {
        MeshObject* o = scene->addedObjects[n];
        if (!o || duplicateSource(scene, o, n)) continue;
        computeObjectWorldVertices(o);
        worldBoxOf(o);
    }
    duplicateWorldBoxes(scene, first);
}

// The world object holding the added object, whose first three links it takes.
void linkToHolder(SceneContext* scene, MeshObject* o)
{
    o->containerIndex = findWOInsider(scene, o->position);
    const MeshObject* holder = sceneWorldObject(scene, o->containerIndex);
    if (holder)
        for (int k = 0; k < 3; k++) o->lightLinks[k] = holder->lightLinks[k];
}

// The object's light list: every light of the table in order, keyed by its
// distance, until the list is full.
void collectLights(LightWork* work, const MeshObject* o, const LightRecord* table, int lights)
{
    work->count = 0;
    if (!o) return;
    for (int l = 0; l < lights && work->count < kObjectLightWork; l++) {
        const float d = distanceBetween(table[l].position, o->position);
        append(work, l, d < 32767.0f ? int(d) : 32767);  // truncated toward zero, kept in 16 bits
    }
}

void appendAddedLights(SceneContext* scene, LightWork* work, int first)
{
    int lights = 0;
    const LightRecord* table = lightTable(scene, &lights);
    const int count = addedLimit(scene);
    for (int n = first; n < count; n++) collectLights(&work[n], scene->addedObjects[n], table, lights);
}

// For the full and the partial recalculation: the sorted links and
// the world object holding each added object, whose first three links it takes.
void linkAddedObjects(SceneContext* scene, LightWork* work, int first, bool marker)
{
    const int count = addedLimit(scene);
    for (int n = first; n < count; n++) {
        MeshObject* o = scene->addedObjects[n];
        if (o) writeSortedLinks(&work[n], o->lightLinks2, marker);
    }
    for (int n = first; n < count; n++)
        if (MeshObject* o = scene->addedObjects[n]) linkToHolder(scene, o);
}

// The marker rule of the sorted links, given whether an added object is of
// draw class 2 and whether one has a radius over 32.
bool addedMarkerRule(const SceneContext* scene, bool classTwo, bool large)
{
    const int worlds = worldLimit(scene);
    bool exterior = false;
    for (int n = 0; n < worlds; n++)
        if (scene->worldObjects[n] && scene->worldObjects[n]->kind == 2) exterior = true;
    return (worlds == 0 && classTwo) || exterior || (classTwo && large);
}

}  // namespace

int countNeighbourHops(SceneContext* scene, int from, int current, int goal, int depth)
{
    if (depth > kLinkDepthLimit) return -1;
    if (current == goal) return depth;
    if (!scene) return -1;
    DepthMemo memo;
    return linkDepth(scene, from, current, goal, depth, memo);
}

void markLitWorldObjects(SceneContext* scene, int home, Vector3, float, int depthLimit)
{
    if (!scene) return;
    const int count = worldLimit(scene);
    if (count == 0 || home < 0 || home >= count || !scene->worldObjects[home]) return;
    for (int n = 0; n < count; n++) {
        if (!scene->worldObjects[n]) continue;
        scene->worldObjects[n]->containerIndex = 0;
        scene->worldObjects[n]->reachMark = 0;
    }
    scene->worldObjects[home]->reachMark = 1;
    markOverlappingExteriors(scene, home);
    markNeighbours(scene, home, -1, 1, depthLimit);
    for (int n = 0; n < count; n++)
        if (scene->worldObjects[n] && scene->worldObjects[n]->reachMark) scene->worldObjects[n]->containerIndex = 1;
}

namespace {

std::atomic<LightWorkBuilderRelease> lightWorkBuilderRelease{nullptr};

}  // namespace

void setLightWorkBuilderRelease(LightWorkBuilderRelease routine) { lightWorkBuilderRelease.store(routine); }

void releaseLightWorkBuilder(SceneContext* scene)
{
    if (LightWorkBuilderRelease release = lightWorkBuilderRelease.load()) release(scene);
}

namespace {

std::atomic<ObjectRangeRunner> objectRangeRunner{nullptr};

// Runs the body over 0..count-1 through the installed runner, or here.
template <class Body>
void forObjectRanges(int count, Body& body)
{
    if (count <= 0) return;
    auto call = [](void* context, int first, int last) { (*static_cast<Body*>(context))(first, last); };
    if (ObjectRangeRunner runner = objectRangeRunner.load()) runner(count, call, &body);
    else call(&body, 0, count);
}

// What the per-object steps of the added objects found, for the serial
// steps after them.
struct AddedStepFindings {
    std::atomic<bool> derived{false};    // an object holds a derived mesh
    std::atomic<bool> duplicate{false};  // an object follows a source
    std::atomic<bool> classTwo{false};   // of addedMarkerRule, over the objects that are no duplicate
    std::atomic<bool> large{false};
};

}  // namespace

void setObjectRangeRunner(ObjectRangeRunner runner) { objectRangeRunner.store(runner); }

// The added objects' steps that touch only the object (the link reset, the
// bounds, world vertices and box of an object that is no duplicate, its
// light list, sorted links and holder) run per object through the range
// runner; the steps that read other added objects (the duplicates, the
// marker rule's any-of) run after them in table order, with the values the
// walk in table order would have seen.
void recalculateObjects(SceneContext* scene, int)
{
    if (!scene) return;
    const int worlds = worldLimit(scene), added = addedLimit(scene);
    for (int n = 0; n < worlds; n++)
        if (scene->worldObjects[n]) setAllLinks(scene->worldObjects[n], -1);
    AddedStepFindings found;
    // One pass per object: the link reset, then (for an object that is no
    // duplicate) the bounds, world vertices and world box. The derived
    // meshes, the light work builder and the world bounds, which the
    // placement does not read, are released and refreshed after it.
    // The bounds before the refresh: what a duplicate listed before its
    // source copies (the walk in table order reached the duplicate first).
    std::unique_ptr<CopiedBounds[]> before(new CopiedBounds[size_t(std::max(added, 1))]);
    auto resetAndPlaceObjects = [&](int first, int last) {
        bool derived = false, duplicate = false, classTwo = false, large = false;
        for (int n = first; n < last; n++) {
            MeshObject* o = scene->addedObjects[n];
            if (!o) continue;
            setAllLinks(o, -1);
            derived = derived || o->derived;
            if (duplicateSource(scene, o, n)) {
                duplicate = true;
                continue;
            }
            before[size_t(n)] = copiedBounds(o);
            refreshBounds(o);
            computeObjectWorldVertices(o);
            worldBoxOf(o);
            classTwo = classTwo || (o->drawFlags & 3) == 2;
            large = large || o->radius > 32.0f;
        }
        if (derived) found.derived.store(true);
        if (duplicate) found.duplicate.store(true);
        if (classTwo) found.classTwo.store(true);
        if (large) found.large.store(true);
    };
    forObjectRanges(added, resetAndPlaceObjects);
    if (found.derived.load())
        for (int n = 0; n < added; n++) {
            MeshObject* o = scene->addedObjects[n];
            if (!o || !o->derived) continue;
            deleteMeshObject(o->derived);
            o->derived = nullptr;
        }
    releaseLightWorkBuilder(scene);
    for (int n = 0; n < worlds; n++)
        if (scene->worldObjects[n]) refreshBounds(scene->worldObjects[n]);
    bool classTwo = found.classTwo.load(), large = found.large.load();
    if (found.duplicate.load()) {
        // The duplicates refreshed again in table order: a source further down the
        // table had not been refreshed yet when the walk reached its duplicate.
        for (int n = 0; n < added; n++) {
            MeshObject* o = scene->addedObjects[n];
            MeshObject* source = o ? duplicateSource(scene, o, n) : nullptr;
            if (!source) continue;
            const int s = o->sourceIndex;
            const bool refreshedLater = s > n && !duplicateSource(scene, source, s);
            followSource(scene, n, o, source, refreshedLater ? before[size_t(s)] : copiedBounds(source));
        }
        for (int n = 0; n < added; n++) {
            const MeshObject* o = scene->addedObjects[n];
            if (!o || !duplicateSource(scene, o, n)) continue;
            classTwo = classTwo || (o->drawFlags & 3) == 2;
            large = large || o->radius > 32.0f;
        }
    }

    // The three work tables: one list per object slot, world objects first,
    // then the same storage again for the added objects.
    static_assert(kSceneWorldObjects == kSceneAddedObjects, "one work table serves both object tables");
    auto* work = new LightWork[kSceneWorldObjects];
    for (int n = 0; n < worlds; n++) {
        MeshObject* o = scene->worldObjects[n];
        if (!o) continue;
        computeObjectWorldVertices(o);
        worldBoxOf(o);
        o->noStaticShadow = usesAlphaModeTwo(scene, o) ? 1 : 0;
    }
    linkWorldObjects(scene, work);

    if (found.duplicate.load()) duplicateWorldBoxes(scene, 0);
    const bool marker = addedMarkerRule(scene, classTwo, large);
    int lights = 0;
    const LightRecord* table = lightTable(scene, &lights);
    // Per object: its light list (lights in table order),
    // its sorted links and the world object holding it.
    auto linkObjects = [&](int first, int last) {
        for (int n = first; n < last; n++) {
            MeshObject* o = scene->addedObjects[n];
            collectLights(&work[n], o, table, lights);
            if (!o) continue;
            writeSortedLinks(&work[n], o->lightLinks2, marker);
            linkToHolder(scene, o);
        }
    };
    forObjectRanges(added, linkObjects);
    delete[] work;

    for (int n = 0; n < worlds; n++) {
        MeshObject* o = scene->worldObjects[n];
        if (!o || !scene->worldBoneTrees[n]) continue;
        o->containerIndex = findWOInsider(scene, o->position);
        const MeshObject* holder = sceneWorldObject(scene, o->containerIndex);
        if (holder)
            for (int k = 0; k < 3; k++) o->lightLinks[k] = holder->lightLinks[k];
    }
}

void recalculateAllObjects(SceneContext* scene) { recalculateObjects(scene, -1); }

void recalculateAddedObjects(SceneContext* scene, int index)
{
    if (!scene) return;
    const int added = addedLimit(scene);
    if (index < 0 || index >= added) return;
    for (int n = index; n < added; n++) refreshAddedBounds(scene, n);
    auto* work = new LightWork[kSceneAddedObjects];
    addedWorldBoxes(scene, index);
    appendAddedLights(scene, work, index);
    linkAddedObjects(scene, work, index, worldLimit(scene) == 0);
    delete[] work;
}

// Light choice, pair sort, link depth and the covered-path test.
#include "scene/light_selection.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/segment_queries.h"
#include "scene/scene_context.h"

namespace {

constexpr double kMissingLightDistance = 1e14;  // 10,000,000 squared: a missing light sorts last
constexpr float kSearchLimit = 10000000.0f;     // a squared distance

const LightRecord* lightTable(const SceneContext* scene)
{
    return scene->device ? scene->device->lights : scene->lights;
}

// The squared distances from one point to the records of one light table:
// the table and the point in double precision taken once for the few
// records a choice compares.
struct LightDistances {
    const LightRecord* table;
    double px, py, pz;

    LightDistances(const SceneContext* l, Vector3 p) : table(lightTable(l)), px(p.x), py(p.y), pz(p.z) {}

    double operator()(int32_t n) const
    {
        if (n < 0 || n >= kSceneLights) return kMissingLightDistance;
        const Vector3& q = table[n].position;
        const double dx = double(q.x) - px, dy = double(q.y) - py, dz = double(q.z) - pz;
        return dx * dx + dy * dy + dz * dz;
    }
};

// The nearest visible light within its reach, skipping a and b; -1 for none.
int32_t searchLight(const SceneContext* l, Vector3 p, int32_t a, int32_t b)
{
    const VisibleLights& v = l->visibleLights;
    const int count = v.count < 0 ? 0 : (v.count > kSceneLights ? kSceneLights : v.count);
    float best = kSearchLimit;
    int32_t found = kNoLight;
    for (int k = 0; k < count; ++k) {
        const int32_t n = v.lightNumbers[k];
        if (n == a || n == b) continue;
        const VisibleLightSphere& s = v.spheres[k];
        const float dx = s.x - p.x, dy = s.y - p.y, dz = s.z - p.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (s.reach2 > d2 && best > d2) {
            best = d2;
            found = n;
        }
    }
    return found;
}

// The two searches searchLight(p, a, a) and searchLight(p, a, first found)
// in one walk: the nearest visible light within its reach other than a, and
// the nearest of the lights that are neither a nor that one (earliest entry
// on equal distances, as searchLight). An entry of the number that is the
// nearest so far never becomes the second: when a nearer entry of another
// number takes the first place, the old first (nearer than every entry seen
// but the new one) becomes the second; when it is of the same number, the
// second stays.
void searchTwoLights(const SceneContext* l, Vector3 p, int32_t a, int32_t* first, int32_t* second)
{
    const VisibleLights& v = l->visibleLights;
    const int count = v.count < 0 ? 0 : (v.count > kSceneLights ? kSceneLights : v.count);
    float best = kSearchLimit, next = kSearchLimit;
    int32_t found = kNoLight, runnerUp = kNoLight;
    for (int k = 0; k < count; ++k) {
        const int32_t n = v.lightNumbers[k];
        if (n == a) continue;
        const VisibleLightSphere& s = v.spheres[k];
        const float dx = s.x - p.x, dy = s.y - p.y, dz = s.z - p.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (!(s.reach2 > d2)) continue;
        if (best > d2) {
            if (n != found) {
                next = best;
                runnerUp = found;
            }
            best = d2;
            found = n;
        } else if (n != found && next > d2) {
            next = d2;
            runnerUp = n;
        }
    }
    *first = found;
    *second = runnerUp;
}

const MeshObject* storedLightsOf(const MeshObject* object, int32_t wo, const SceneContext* s)
{
    if (wo >= 0) return s ? sceneWorldObject(s, wo) : nullptr;
    return object;
}

float footprint(const MeshObject* o) { return (o->worldBox[1] - o->worldBox[0]) * (o->worldBox[5] - o->worldBox[4]); }

Vector3 basePoint(const MeshObject* o)
{
    return {(o->worldBox[0] + o->worldBox[1]) / 2, o->worldBox[2] - 1.0f, (o->worldBox[4] + o->worldBox[5]) / 2};
}

bool verticalHit(MeshObject* o, Vector3 q, float h) { return intersectSegmentObject(o, q, {q.x, q.y + h, q.z}, q); }

// The three stored lights of selectNearestLights before the gaps are
// filled: the first is final (the searches fill the second and third only).
void storedLightOrder(const SceneContext* l, const MeshObject* object, Vector3 p, int32_t wo, int32_t* first,
                      int32_t* second, int32_t* third, const SceneContext* s)
{
    int32_t f = kDayLight, g = kNoLight, t = kNoLight;
    const MeshObject* stored = storedLightsOf(object, wo, s);
    if (wo >= 0 && stored) {
        const int32_t l0 = stored->lightLinks[0], l1 = stored->lightLinks[1], l2 = stored->lightLinks[2];
        const LightDistances lightDistance(l, p);
        const double d1 = lightDistance(l1), d2 = lightDistance(l2);
        if (l0 == kDayLight) {
            f = kDayLight;
            g = d1 <= d2 ? l1 : l2;
            t = d1 <= d2 ? l2 : l1;
        } else {
            const double d0 = lightDistance(l0);
            // The distances of a and b are those of l0 and l1 (no record
            // changes between): taken, not worked out again.
            const int32_t a = d0 <= d1 ? l0 : l1, b = d0 <= d1 ? l1 : l0;
            const double da = d0 <= d1 ? d0 : d1, db = d0 <= d1 ? d1 : d0;
            f = da <= d2 ? a : l2;
            const int32_t x = da <= d2 ? l2 : a;
            if (db > std::fmax(da, d2)) {
                g = x;
                t = b;
            } else {
                g = b;
                t = x;
            }
        }
    } else if (wo < 0 && object) {
        f = object->lightLinks[0];
        g = object->lightLinks[1];
        t = object->lightLinks[2];
    }
    *first = f;
    *second = g;
    *third = t;
}

}  // namespace

void selectNearestLights(const SceneContext* l, const MeshObject* object, Vector3 p, int32_t wo, int32_t* first,
                         int32_t* second, int32_t* third, const SceneContext* s)
{
    int32_t f, g, t;
    storedLightOrder(l, object, p, wo, &f, &g, &t, s);
    // A world-object number outside the table keeps the day-light answer.
    if (l) {
        if (g == kNoLight) {
            int32_t second = kNoLight;
            searchTwoLights(l, p, f, &g, &second);
            if (g != kNoLight && t == kNoLight) t = second;
        } else if (t == kNoLight) {
            t = searchLight(l, p, f, g);
        }
    }
    *first = f;
    *second = g;
    *third = t;
}

int32_t selectNearestFirstLight(const SceneContext* l, const MeshObject* object, Vector3 p, int32_t wo,
                                const SceneContext* s)
{
    int32_t f, g, t;
    storedLightOrder(l, object, p, wo, &f, &g, &t, s);
    return f;
}

void selectFixedLight(const SceneContext*, const MeshObject* object, Vector3, int32_t wo, int32_t* first,
                      int32_t* second, int32_t* third, const SceneContext* s)
{
    const MeshObject* stored = storedLightsOf(object, wo, s);
    *first = stored ? stored->lightLinks[0] : kDayLight;
    *second = kNoLight;
    *third = kNoLight;
}

namespace {

// The Hoare passes themselves; the pivot is the range's first key, so a range
// already in order costs one level per pair.
void hoareDescending(KeyedPair* pairs, int32_t lo, int32_t hi)
{
    while (lo < hi) {
        const float pivot = pairs[lo].key;
        int32_t i = lo - 1, j = hi + 1;
        for (;;) {
            do --j;
            while (pairs[j].key < pivot && j > lo);
            do ++i;
            while (pairs[i].key > pivot && i < hi);
            if (i >= j) break;
            std::swap(pairs[i], pairs[j]);
        }
        hoareDescending(pairs, lo, j);
        lo = j + 1;
    }
}

// With every key distinct there is one largest-first order, whatever sort makes
// it: the keys already in it, in the reverse of it, or sorted by the library.
// Equal keys come out in the order the Hoare passes leave them, which draw
// lists rely on, so a range with a tie (-0 and +0 count as one) answers false
// and is left to them.
bool sortDistinctKeys(KeyedPair* pairs, int32_t lo, int32_t hi)
{
    bool down = true, up = true;
    for (int32_t i = lo; i < hi && (down || up); ++i) {
        down = down && pairs[i].key > pairs[i + 1].key;
        up = up && pairs[i].key < pairs[i + 1].key;
    }
    if (down) return true;
    if (up) {
        std::reverse(pairs + lo, pairs + hi + 1);
        return true;
    }
    thread_local std::vector<KeyedPair> sorted;
    sorted.assign(pairs + lo, pairs + hi + 1);
    std::sort(sorted.begin(), sorted.end(), [](const KeyedPair& a, const KeyedPair& b) { return a.key > b.key; });
    for (size_t k = 1; k < sorted.size(); ++k)
        if (sorted[k - 1].key == sorted[k].key) return false;
    std::copy(sorted.begin(), sorted.end(), pairs + lo);
    return true;
}

}  // namespace

void sortKeyedPairsDescending(KeyedPair* pairs, int32_t lo, int32_t hi)
{
    if (!pairs || lo < 0 || lo >= hi) return;  // a negative start names no pair
    for (int32_t i = 0; i <= hi; ++i)
        if (std::isnan(pairs[i].key)) pairs[i].key = 0.0f;
    if (sortDistinctKeys(pairs, lo, hi)) return;
    hoareDescending(pairs, lo, hi);
}

void propagateWOLinkDepth(SceneContext* scene, int32_t from, int32_t a, int32_t depth, int32_t maxDepth)
{
    if (depth > maxDepth || scene->worldCount <= 0) return;
    MeshObject* o = sceneWorldObject(scene, a);
    if (!o || o->linkDepth != 0) return;
    o->linkDepth = depth + 1;
    const WorldNeighbours& nb = scene->worldNeighbours[a];
    const int count = nb.count < 0 ? 0 : (nb.count > kSceneNeighbours ? kSceneNeighbours : nb.count);
    for (int k = 0; k < count; ++k) {
        const int32_t n = nb.neighbour[k];
        if (n == from) continue;
        const MeshObject* m = sceneWorldObject(scene, n);
        if (!m) continue;
        const int32_t d = footprint(o) < 18.0f && footprint(m) < 18.0f ? depth : depth + 1;
        propagateWOLinkDepth(scene, a, n, d, maxDepth);
    }
    const int worlds = scene->worldCount > kSceneWorldObjects ? kSceneWorldObjects : scene->worldCount;
    for (int i = 0; i < worlds; ++i) {
        const MeshObject* m = scene->worldObjects[i];
        if (!m || m == o) continue;
        const Vector3 q = m->position;
        if (q.x > o->worldBox[0] - 0.3f && q.x < o->worldBox[1] + 0.3f && q.z > o->worldBox[4] - 0.3f &&
            q.z < o->worldBox[5] + 0.3f)
            propagateWOLinkDepth(scene, a, i, depth, maxDepth);
    }
}

bool testCoveredPath(SceneContext* scene, int32_t a, int32_t b)
{
    MeshObject* oa = sceneWorldObject(scene, a);
    MeshObject* ob = sceneWorldObject(scene, b);
    if (!oa || !ob) return true;
    if (oa->kind != kMeshKindExterior || ob->kind != kMeshKindExterior) return true;
    const Vector3 pa = basePoint(oa), pb = basePoint(ob);
    const float h = std::fmax(oa->worldBox[3] - oa->worldBox[2], ob->worldBox[3] - ob->worldBox[2]);
    if (!verticalHit(oa, pa, h) || !verticalHit(ob, pb, h)) return true;
    bool covered = true;
    for (int i = 0; i < 16; ++i) {
        const float t = static_cast<float>(i) / 16.0f;
        const Vector3 q = {pa.x + (pb.x - pa.x) * t, pa.y + (pb.y - pa.y) * t, pa.z + (pb.z - pa.z) * t};
        if (!verticalHit(oa, q, h) && !verticalHit(ob, q, h)) covered = false;
    }
    return covered;
}

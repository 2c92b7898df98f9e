// The world-object lookups by position.
#include "scene/scene_lookup.h"

#include <cmath>

#include "mesh/segment_queries.h"
#include "scene/scene_context.h"
#include "mesh/mesh_object.h"

namespace {

constexpr float kNoHitDistance = 10000.0f;
constexpr float kSegmentDecisionLimit = 1000.0f;
constexpr float kLowestMaxY = -10000000.0f;
constexpr float kExteriorMargin = 2.5f;
constexpr float kFallbackMargin = 6.0f;
constexpr float kCloserFloorMargin = 4.0f;
constexpr float kFarthestCloser = 10000000.0f;

// World box fields: min x, max x, min y, max y, min z, max z.
enum { kMinX, kMaxX, kMinY, kMaxY, kMinZ, kMaxZ };

float distance(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

const MeshObject* worldAt(const SceneContext* scene, int n) { return scene->worldObjects[n]; }

int worldLimit(const SceneContext* scene)
{
    return scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
}

bool eligible(const SceneContext* scene, int n)
{
    const MeshObject* o = worldAt(scene, n);
    return o && o->keyCount == 0 && o->faceCount >= 1 && !scene->worldBoneTrees[n];
}

// Distance from p to where the segment p-e first hits the object; 10,000 when it misses.
float hitDistance(MeshObject* object, Vector3 p, Vector3 e)
{
    if (!intersectSegmentObject(object, p, e, p)) return kNoHitDistance;
    return distance(object->hitPoint, p);
}

int searchRooms(const SceneContext* scene, Vector3 p)
{
    int best = -1;
    float bestMaxY = kLowestMaxY;
    for (int n = 0; n < worldLimit(scene); n++) {
        if (!eligible(scene, n)) continue;
        const MeshObject* o = worldAt(scene, n);
        if (o->kind == kMeshKindExterior) continue;
        const float* b = o->worldBox;
        const float shift = (b[kMaxY] - b[kMinY]) / 20.0f;
        if (!(b[kMinX] < p.x && p.x < b[kMaxX] && b[kMinZ] < p.z && p.z < b[kMaxZ])) continue;
        if (!(b[kMinY] + shift < p.y && p.y < b[kMaxY] + shift)) continue;
        if (b[kMaxY] > bestMaxY) {
            bestMaxY = b[kMaxY];
            best = n;
        }
    }
    return best;
}

int searchExteriors(const SceneContext* scene, Vector3 p)
{
    int best = -1;
    float bestDistance = 0.0f;
    for (int n = 0; n < worldLimit(scene); n++) {
        if (!eligible(scene, n)) continue;
        const MeshObject* o = worldAt(scene, n);
        if (o->kind != kMeshKindExterior) continue;
        const float* b = o->worldBox;
        const float m = kExteriorMargin;
        if (!(b[kMinX] - m < p.x && p.x < b[kMaxX] + m && b[kMinY] - m < p.y && p.y < b[kMaxY] + m &&
              b[kMinZ] - m < p.z && p.z < b[kMaxZ] + m))
            continue;
        const float d = distance(o->position, p);
        if (best < 0 || d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    return best;
}

// Both a room A and an exterior object B hold the point: the segment towards
// the nearer one's position (or points towards its box bounds) tells whether
// B's faces come first.
int decideBySegments(SceneContext* scene, int a, int b, Vector3 p)
{
    MeshObject* objectA = scene->worldObjects[a];
    MeshObject* objectB = scene->worldObjects[b];
    MeshObject* m = distance(objectA->position, p) < distance(objectB->position, p) ? objectA : objectB;
    const Vector3 centre = m->position;
    float dA = hitDistance(objectA, p, centre);
    float dB = hitDistance(objectB, p, centre);
    if (dA <= kSegmentDecisionLimit && dB <= kSegmentDecisionLimit) return dA > dB ? b : a;

    const float* box = m->worldBox;
    auto towards = [](float bound, float from) { return 0.85f * bound + 0.15f * from; };
    const float xs[8] = {box[kMinX], box[kMaxX], box[kMinX], box[kMaxX], box[kMinX], box[kMaxX], NAN, NAN};
    const float zs[8] = {box[kMinZ], box[kMinZ], box[kMaxZ], box[kMaxZ], NAN, NAN, box[kMinZ], box[kMaxZ]};
    for (int i = 0; i < 8; i++) {
        Vector3 end = centre;
        if (!std::isnan(xs[i])) end.x = towards(xs[i], centre.x);
        if (!std::isnan(zs[i])) end.z = towards(zs[i], centre.z);
        dA = hitDistance(objectA, p, end);
        dB = hitDistance(objectB, p, end);
        if (dA <= kSegmentDecisionLimit && dB <= kSegmentDecisionLimit && dA > dB) return b;
    }
    return a;
}

int fallbackExterior(const SceneContext* scene, Vector3 p)
{
    for (int n = 0; n < worldLimit(scene); n++) {
        if (!eligible(scene, n)) continue;
        const MeshObject* o = worldAt(scene, n);
        if (o->kind != kMeshKindExterior) continue;
        const float* b = o->worldBox;
        const float m = kFallbackMargin;
        if (b[kMinX] - m < p.x && p.x < b[kMaxX] + m && b[kMinZ] - m < p.z && p.z < b[kMaxZ] + m) return n;
    }
    return -1;
}

}  // namespace

int32_t findWOInsider(SceneContext* scene, Vector3 p)
{
    if (!scene || scene->worldCount <= 0) return -1;
    const int a = searchRooms(scene, p);
    const int b = searchExteriors(scene, p);
    if (a >= 0 && b >= 0) return decideBySegments(scene, a, b, p);
    if (a >= 0) return a;
    if (b >= 0) return b;
    return fallbackExterior(scene, p);
}

int32_t findWOCloser(const SceneContext* scene, Vector3 p)
{
    if (!scene || scene->worldCount <= 0) return -1;
    const int limit = worldLimit(scene);
    auto inXZ = [&](const float* b) { return b[kMinX] < p.x && p.x < b[kMaxX] && b[kMinZ] < p.z && p.z < b[kMaxZ]; };
    for (int n = 0; n < limit; n++) {
        const MeshObject* o = worldAt(scene, n);
        if (o && o->kind != kMeshKindExterior && inXZ(o->worldBox) && o->worldBox[kMinY] < p.y &&
            p.y < o->worldBox[kMaxY])
            return n;
    }
    for (int n = 0; n < limit; n++) {
        const MeshObject* o = worldAt(scene, n);
        if (o && o->kind == kMeshKindExterior && inXZ(o->worldBox) && o->worldBox[kMinY] - kCloserFloorMargin < p.y &&
            p.y < o->worldBox[kMaxY])
            return n;
    }
    for (int n = 0; n < limit; n++) {
        const MeshObject* o = worldAt(scene, n);
        if (o && o->kind != kMeshKindExterior && inXZ(o->worldBox) && o->worldBox[kMinY] < p.y) return n;
    }
    int best = -1;
    float bestDistance = kFarthestCloser;
    for (int n = 0; n < limit; n++) {
        const MeshObject* o = worldAt(scene, n);
        if (!o) continue;
        const float d = distance(o->position, p);
        if (d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    return best;
}

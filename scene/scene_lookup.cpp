// The world-object lookups by position.
#include "scene/scene_lookup.h"

#include <cmath>
#include <cstring>

#include "mesh/mesh_object.h"
#include "mesh/segment_queries.h"
#include "scene/scene_context.h"

namespace {

// Finds the world object a point belongs to, either by walking the whole table or by asking area
// grids for candidates. The searches are templates over a candidate source, so the linear and the
// indexed lookups run the same tests and differ just in which objects they are offered. The
// insider lookup runs a room search and an exterior search, settles a double hit with segment
// tests and falls back to a wider exterior box. An index must be refreshed after world objects
// change and before it is asked, because the lookups themselves check no more than its scene and
// count.
constexpr float kNoHitDistance = 10000.0f;
// A miss counts as 10,000, above this limit, so a segment that misses one of the two objects
// decides nothing.
constexpr float kSegmentDecisionLimit = 1000.0f;
constexpr float kLowestMaxY = -10000000.0f;
constexpr float kExteriorMargin = 2.5f;
constexpr float kFallbackMargin = 6.0f;
constexpr float kCloserFloorMargin = 4.0f;
constexpr float kFarthestCloser = 10000000.0f;
// Asking slots whose answers are remembered: an added object's number, or a
// world object's after the added objects'.
constexpr int32_t kRememberedSlots = kSceneAddedObjects + kSceneWorldObjects;

// World box fields: min x, max x, min y, max y, min z, max z.
enum { kMinX, kMaxX, kMinY, kMaxY, kMinZ, kMaxZ };

float distance(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

const MeshObject* worldAt(const SceneContext* scene, int n) { return scene->worldObjects[n]; }

// worldCount may exceed the table's capacity; loops over the table stop at this limit instead.
int worldLimit(const SceneContext* scene)
{
    return scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
}

// Stricter than isStatic: morph keys or a lack of faces rule an object out here, though it may
// still be a holder.
bool eligible(const SceneContext* scene, int n)
{
    const MeshObject* o = worldAt(scene, n);
    return o && o->keyCount == 0 && o->faceCount >= 1 && !scene->worldBoneTrees[n];
}

// Distance from p to where the segment p-e first hits the object; 10,000 when it misses.
float hitDistance(MeshObject* object, Vector3 p, Vector3 e)
{
    // The hit is read back from the object's own hitPoint, which is why the segment test needs
    // objects that are not const.
    if (!intersectSegmentObject(object, p, e, p)) return kNoHitDistance;
    return distance(object->hitPoint, p);
}

// The objects a search tries, in increasing number, until the visitor
// returns true: every object of the table, or those an area grid offers.
struct EveryWorldObject {
    const SceneContext* scene;
    template <class F>
    void visit(Vector3, F&& f) const
    {
        for (int n = 0; n < worldLimit(scene); n++)
            if (f(n)) return;
    }
};

struct GridCandidates {
    const AreaGrid& grid;
    int limit;
    template <class F>
    void visit(Vector3 p, F&& f) const
    {
        // Numbers at or past the limit are declined with false, so the walk goes on to the next
        // candidate.
        grid.visit(p.x, p.z, [&](int32_t n) { return n < limit && f(n); });
    }
};

// The visitor returns false even after a match, since a later room may have a higher box top. On
// equal tops the lower number stays, as the comparison is strict.
template <class Candidates>
int searchRooms(const SceneContext* scene, Vector3 p, const Candidates& candidates)
{
    int best = -1;
    float bestMaxY = kLowestMaxY;
    candidates.visit(p, [&](int n) {
        if (!eligible(scene, n)) return false;
        const MeshObject* o = worldAt(scene, n);
        if (o->kind == kMeshKindExterior) return false;
        const float* b = o->worldBox;
        // A box from y 0 to 20 gives a shift of 1 and so holds heights between 1 and 21: a point
        // just above the floor is outside, one just above the top is inside.
        const float shift = (b[kMaxY] - b[kMinY]) / 20.0f;
        if (!(b[kMinX] < p.x && p.x < b[kMaxX] && b[kMinZ] < p.z && p.z < b[kMaxZ])) return false;
        if (!(b[kMinY] + shift < p.y && p.y < b[kMaxY] + shift)) return false;
        if (b[kMaxY] > bestMaxY) {
            bestMaxY = b[kMaxY];
            best = n;
        }
        return false;
    });
    return best;
}

template <class Candidates>
int searchExteriors(const SceneContext* scene, Vector3 p, const Candidates& candidates)
{
    int best = -1;
    // The starting value is not compared with: best < 0 lets the first match in whatever its
    // distance.
    float bestDistance = 0.0f;
    candidates.visit(p, [&](int n) {
        if (!eligible(scene, n)) return false;
        const MeshObject* o = worldAt(scene, n);
        if (o->kind != kMeshKindExterior) return false;
        const float* b = o->worldBox;
        // The margin applies on all three axes: a box from 0 to 10 holds values between -2.5 and
        // 12.5.
        const float m = kExteriorMargin;
        if (!(b[kMinX] - m < p.x && p.x < b[kMaxX] + m && b[kMinY] - m < p.y && p.y < b[kMaxY] + m &&
              b[kMinZ] - m < p.z && p.z < b[kMaxZ] + m))
            return false;
        // Measured to the object's position, which need not be the centre of its box.
        const float d = distance(o->position, p);
        if (best < 0 || d < bestDistance) {
            best = n;
            bestDistance = d;
        }
        return false;
    });
    return best;
}

// Both a room A and an exterior object B hold the point: the segment towards
// the nearer one's position (or points towards its box bounds) tells whether
// B's faces come first.
int decideBySegments(SceneContext* scene, int a, int b, Vector3 p)
{
    MeshObject* objectA = scene->worldObjects[a];
    MeshObject* objectB = scene->worldObjects[b];
    // On equal distances the exterior object B supplies the end point.
    MeshObject* m = distance(objectA->position, p) < distance(objectB->position, p) ? objectA : objectB;
    const Vector3 centre = m->position;
    float dA = hitDistance(objectA, p, centre);
    float dB = hitDistance(objectB, p, centre);
    // The object hit first wins, and a tie goes to the room. With dA = 5 and dB = 3 the answer is
    // b; if either is missed, the probes below go on.
    if (dA <= kSegmentDecisionLimit && dB <= kSegmentDecisionLimit) return dA > dB ? b : a;

    const float* box = m->worldBox;
    // Ends the probe 85% of the way from the position to the bound, short of the box face: from 0
    // towards 10 it stops at 8.5.
    auto towards = [](float bound, float from) { return 0.85f * bound + 0.15f * from; };
    // NAN leaves that axis at the position's own value. The eight ends are the four x-z corners,
    // then the two x sides, then the two z sides; y stays at the position's height throughout.
    const float xs[8] = {box[kMinX], box[kMaxX], box[kMinX], box[kMaxX], box[kMinX], box[kMaxX], NAN, NAN};
    const float zs[8] = {box[kMinZ], box[kMinZ], box[kMaxZ], box[kMaxZ], NAN, NAN, box[kMinZ], box[kMaxZ]};
    for (int i = 0; i < 8; i++) {
        Vector3 end = centre;
        if (!std::isnan(xs[i])) end.x = towards(xs[i], centre.x);
        if (!std::isnan(zs[i])) end.z = towards(zs[i], centre.z);
        dA = hitDistance(objectA, p, end);
        dB = hitDistance(objectB, p, end);
        // A probe can only speak for B. One that hits A first, ties or misses an object is passed
        // over, and the room is the answer once all eight are used up.
        if (dA <= kSegmentDecisionLimit && dB <= kSegmentDecisionLimit && dA > dB) return b;
    }
    return a;
}

// Height is not tested, so a point far above or below still matches. Returning true ends the walk
// at the first match, which makes the candidates' order part of the result.
template <class Candidates>
int fallbackExterior(const SceneContext* scene, Vector3 p, const Candidates& candidates)
{
    int found = -1;
    candidates.visit(p, [&](int n) {
        if (!eligible(scene, n)) return false;
        const MeshObject* o = worldAt(scene, n);
        if (o->kind != kMeshKindExterior) return false;
        const float* b = o->worldBox;
        const float m = kFallbackMargin;
        if (!(b[kMinX] - m < p.x && p.x < b[kMaxX] + m && b[kMinZ] - m < p.z && p.z < b[kMaxZ] + m)) return false;
        found = n;
        return true;
    });
    return found;
}

// nearExteriors offers the exterior objects whose grown box may hold the
// point, fallbackExteriors those within the fallback's reach.
// bySegments, when given, tells whether the segment test decided.
template <class Rooms, class NearExteriors, class FallbackExteriors>
int32_t searchInsider(SceneContext* scene, Vector3 p, const Rooms& rooms, const NearExteriors& nearExteriors,
                      const FallbackExteriors& fallbackExteriors, bool* bySegments = nullptr)
{
    const int a = searchRooms(scene, p, rooms);
    const int b = searchExteriors(scene, p, nearExteriors);
    // Tells the caller that the answer rests on the objects' faces, which the index does not
    // watch.
    if (bySegments) *bySegments = a >= 0 && b >= 0;
    if (a >= 0 && b >= 0) return decideBySegments(scene, a, b, p);
    if (a >= 0) return a;
    if (b >= 0) return b;
    return fallbackExterior(scene, p, fallbackExteriors);
}

// Keyed, faceless and exterior objects all pass; an empty entry or a bone tree does not.
bool isStatic(const SceneContext* scene, int n) { return worldAt(scene, n) && !scene->worldBoneTrees[n]; }

Vector3 boxCentre(const MeshObject* w)
{
    return {(w->worldBox[0] + w->worldBox[1]) * 0.5f, (w->worldBox[2] + w->worldBox[3]) * 0.5f,
            (w->worldBox[4] + w->worldBox[5]) * 0.5f};
}

template <class Candidates>
int32_t searchContaining(const SceneContext* scene, Vector3 p, const Candidates& candidates)
{
    int32_t best = -1;
    // Also a cap on the reach: a centre 1,000,000 or more away is not accepted, however large the
    // draw radius.
    float bestDistance = 1000000.0f;
    candidates.visit(p, [&](int n) {
        if (!isStatic(scene, n)) return false;
        const MeshObject* w = worldAt(scene, n);
        const float d = distance(boxCentre(w), p);
        // A draw radius of 10 holds points nearer than 11 to the box centre. The strict second
        // test keeps the lower number on a tie.
        if (d < 1.1f * w->drawRadius && d < bestDistance) {
            bestDistance = d;
            best = n;
        }
        return false;
    });
    return best;
}

// Compares the scene pointer and count alone; moved or changed objects go unnoticed here and are
// left to refreshWorldObjectIndex.
bool indexFits(const WorldObjectIndex& index, const SceneContext* scene)
{
    return index.scene == scene && index.worldCount == scene->worldCount;
}

// The twelve are flags, kind, six box values, three position values and the radius. Padding bytes
// could differ between equal shapes and force needless builds.
static_assert(sizeof(WorldObjectIndex::Shape) == 12 * sizeof(float), "a shape has no padding: it is compared whole");

WorldObjectIndex::Shape shapeOf(const SceneContext* scene, int n)
{
    // Zeroed first, so fields that are not filled in compare equal between two calls.
    WorldObjectIndex::Shape s{};
    const MeshObject* o = worldAt(scene, n);
    if (!isStatic(scene, n)) return s;
    s.flags = WorldObjectIndex::kShapeStatic;
    std::memcpy(s.worldBox, o->worldBox, sizeof s.worldBox);
    s.drawRadius = o->drawRadius;
    // Kind and position stay zero from here on, so changing them on a static but ineligible object
    // causes no rebuild.
    if (!eligible(scene, n)) return s;
    s.flags |= WorldObjectIndex::kShapeEligible;
    s.kind = o->kind;
    s.position = o->position;
    return s;
}

// Stricter than comparing values: 0.0 and -0.0 count as different points, which costs a search but
// cannot return an answer for another point.
bool sameBits(const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

int32_t findWOInsider(SceneContext* scene, Vector3 p)
{
    if (!scene || scene->worldCount <= 0) return -1;
    const EveryWorldObject every{scene};
    return searchInsider(scene, p, every, every, every);
}

int32_t findWOInsider(SceneContext* scene, Vector3 p, const WorldObjectIndex& index)
{
    if (!scene || scene->worldCount <= 0) return -1;
    // An index for another scene or count could offer wrong candidates, so the linear search
    // answers instead.
    if (!indexFits(index, scene)) return findWOInsider(scene, p);
    const int limit = worldLimit(scene);
    return searchInsider(scene, p, GridCandidates{index.rooms, limit}, GridCandidates{index.nearExteriors, limit},
                         GridCandidates{index.exteriors, limit});
}

int32_t findContainingWorldObject(const SceneContext* scene, Vector3 p)
{
    if (!scene) return -1;
    return searchContaining(scene, p, EveryWorldObject{scene});
}

int32_t findContainingWorldObject(const SceneContext* scene, Vector3 p, const WorldObjectIndex& index)
{
    if (!scene) return -1;
    if (!indexFits(index, scene)) return findContainingWorldObject(scene, p);
    return searchContaining(scene, p, GridCandidates{index.holders, worldLimit(scene)});
}

// Works for a null scene too: the index is then left empty, with a count of 0.
void buildWorldObjectIndex(WorldObjectIndex* index, const SceneContext* scene)
{
    ++index->builds;
    // Remembered answers came from the old boxes and must not outlive them.
    index->answers.clear();
    index->shapes.clear();
    if (scene)
        for (int n = 0; n < worldLimit(scene); n++) index->shapes.push_back(shapeOf(scene, n));
    index->rooms.clear();
    index->exteriors.clear();
    index->nearExteriors.clear();
    index->holders.clear();
    index->scene = scene;
    index->worldCount = scene ? scene->worldCount : 0;
    const int limit = scene ? worldLimit(scene) : 0;
    for (int n = 0; n < limit; n++) {
        const MeshObject* o = worldAt(scene, n);
        if (!o) continue;
        const float* b = o->worldBox;
        // A search's box tests are strict, so its closed box holds every point it accepts.
        if (eligible(scene, n) && o->kind != kMeshKindExterior)
            index->rooms.add(n, b[kMinX], b[kMaxX], b[kMinZ], b[kMaxZ]);
        // The fallback margin holds the exterior margin (the float sums round the same way).
        if (eligible(scene, n) && o->kind == kMeshKindExterior) {
            index->exteriors.add(n, b[kMinX] - kFallbackMargin, b[kMaxX] + kFallbackMargin, b[kMinZ] - kFallbackMargin,
                                 b[kMaxZ] + kFallbackMargin);
            // The grown box of the exterior search, in the float sums its test makes.
            index->nearExteriors.add(n, b[kMinX] - kExteriorMargin, b[kMaxX] + kExteriorMargin,
                                     b[kMinZ] - kExteriorMargin, b[kMaxZ] + kExteriorMargin);
        }
        // Tested apart from the two cases above, so one object can be in holders as well as in
        // rooms or the exterior grids.
        if (isStatic(scene, n)) {
            const Vector3 c = boxCentre(o);
            // The grid works in x and z alone. Distance in that plane cannot exceed the full
            // distance, so an object the search would accept is not lost by ignoring height.
            index->holders.addReach(n, c.x, c.z, 1.1f * o->drawRadius);
        }
    }
    index->rooms.finish();
    index->exteriors.finish();
    index->nearExteriors.finish();
    index->holders.finish();
}

bool refreshWorldObjectIndex(WorldObjectIndex* index, const SceneContext* scene)
{
    // The size check comes before the loop because the loop indexes shapes by object number. A
    // null scene is never the same, so it leads to a build.
    bool same = scene && indexFits(*index, scene) && index->shapes.size() == size_t(worldLimit(scene));
    // Stops at the first shape that differs, since one change is enough to rebuild.
    for (int n = 0; same && n < worldLimit(scene); n++) {
        const WorldObjectIndex::Shape s = shapeOf(scene, n);
        same = std::memcmp(&s, &index->shapes[size_t(n)], sizeof s) == 0;
    }
    if (same) return false;
    buildWorldObjectIndex(index, scene);
    return true;
}

int32_t findWOInsiderRemembered(SceneContext* scene, Vector3 p, WorldObjectIndex& index, int32_t slot)
{
    if (!scene || scene->worldCount <= 0) return -1;
    // These cases neither read nor store a remembered answer.
    if (slot < 0 || slot >= kRememberedSlots || !indexFits(index, scene)) return findWOInsider(scene, p, index);
    const size_t k = size_t(slot);
    // An answer of -1 is remembered like any other; known, not the number, tells whether the entry
    // can be used.
    if (k < index.answers.size() && index.answers[k].known && sameBits(index.answers[k].point, p))
        return index.answers[k].insider;
    const int limit = worldLimit(scene);
    bool bySegments = false;
    const int32_t insider =
        searchInsider(scene, p, GridCandidates{index.rooms, limit}, GridCandidates{index.nearExteriors, limit},
                      GridCandidates{index.exteriors, limit}, &bySegments);
    // Grows to the slot asked for: slot 5 on an empty table makes six entries, and the five before
    // it stay unknown.
    if (k >= index.answers.size()) index.answers.resize(k + 1, WorldObjectIndex::Answer{{0, 0, 0}, -1, false});
    // An answer settled by segments is stored with known false, which also drops the slot's
    // earlier answer, so the next call searches again.
    index.answers[k] = {p, insider, !bySegments};
    return insider;
}

// Four passes run from the strictest test to the loosest, and a later one is reached only when
// those before it find nothing. Unlike findWOInsider, keys, missing faces and bone trees do not
// rule an object out.
int32_t findWOCloser(const SceneContext* scene, Vector3 p)
{
    if (!scene || scene->worldCount <= 0) return -1;
    const int limit = worldLimit(scene);
    auto inXZ = [&](const float* b) { return b[kMinX] < p.x && p.x < b[kMaxX] && b[kMinZ] < p.z && p.z < b[kMaxZ]; };
    // Rooms and solid objects come first, by their unshifted box; the lowest number wins where
    // several hold the point.
    for (int n = 0; n < limit; n++) {
        const MeshObject* o = worldAt(scene, n);
        if (o && o->kind != kMeshKindExterior && inXZ(o->worldBox) && o->worldBox[kMinY] < p.y &&
            p.y < o->worldBox[kMaxY])
            return n;
    }
    // Exterior objects have their floor lowered by 4 and nothing else grown: a box from y 0 to 10
    // holds heights between -4 and 10.
    for (int n = 0; n < limit; n++) {
        const MeshObject* o = worldAt(scene, n);
        if (o && o->kind == kMeshKindExterior && inXZ(o->worldBox) && o->worldBox[kMinY] - kCloserFloorMargin < p.y &&
            p.y < o->worldBox[kMaxY])
            return n;
    }
    // Drops the ceiling test, so a point above a room's box still belongs to the first room
    // beneath it.
    for (int n = 0; n < limit; n++) {
        const MeshObject* o = worldAt(scene, n);
        if (o && o->kind != kMeshKindExterior && inXZ(o->worldBox) && o->worldBox[kMinY] < p.y) return n;
    }
    // The last resort takes any kind of object and ignores boxes. Equal distances keep the lower
    // number.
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

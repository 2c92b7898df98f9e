// The collision natives: probes from a point along a direction against one
// world or added object, the tagged objects, a clone or a box; the storey
// (stage) and quarter-grid probes of a placed copy of an object; probes of
// an object at a trial placement; ball contacts; squares laid on the ground
// under a probe; and where an added object would rest on a support.
//
// Every probe but the ground squares runs from O - TEST_UP x d to O +
// TEST_DOWN x d (d the direction normalised) and writes its hit to the
// intersection registers (pointI, normalI, faceI, addedI, worldI, resultI).
// Which hit a routine keeps is part of what it promises: the last accepted
// face in face order, the lowest, or the nearest along the probe, as each
// routine says. A miss leaves the registers as they were. Object, clone and
// nav numbers outside their tables or naming empty slots give result 0
// (-666.0 for the ground squares).
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/marker_values.h"
#include "base/math3d.h"
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_store.h"
#include "mesh/segment_queries.h"
#include "natives/collision_probes.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/result_registers.h"
#include "physics/collision_queries.h"
#include "physics/pair_tests.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"

namespace collisionnatives {

float collideMargin = 3.0f;

Probe probeFrom(Vector3 origin, Vector3 dir)
{
    vec3Normalize(&dir);
    return {{origin.x - testUpLength * dir.x, origin.y - testUpLength * dir.y, origin.z - testUpLength * dir.z},
            {origin.x + testDownLength * dir.x, origin.y + testDownLength * dir.y, origin.z + testDownLength * dir.z},
            dir};
}

bool textureTested(const SceneContext* scene, const MeshFace& face)
{
    const int t = face.texture;
    if (scene == nullptr || t < 0 || t >= kSceneTextureTests) return true;
    return scene->texturesTest[t] != 0;
}

bool faceCorners(MeshObject* object, int f, MeshVertex* corners[3])
{
    if (object == nullptr || object->faces == nullptr || object->vertices == nullptr || f < 0 || f >= object->faceCount)
        return false;
    const MeshFace& face = object->faces[f];
    for (int k = 0; k < 3; k++) {
        const int v = face.v[k];
        if (v < 0 || v >= object->vertexCount) return false;
        corners[k] = &object->vertices[v];
    }
    return true;
}

void setIntersection(Vector3 point, Vector3 normal, int face, int added, int world, Vector3 result)
{
    nativeResults.intersectionPoint = point;
    nativeResults.intersectionNormal = normal;
    nativeResults.intersectionFace = face;
    nativeResults.intersectionAdded = added;
    nativeResults.intersectionWorldObject = world;
    nativeResults.intersectionResult = result;
}

void recordHit(const MeshObject* tested, int face, int added, int world)
{
    setIntersection(tested->hitPoint, tested->hitNormal, face, added, world, {0.0f, 0.0f, 0.0f});
}

}  // namespace collisionnatives

namespace {

using namespace objectnatives;
using namespace collisionnatives;

constexpr int kStageCrossings = 128;
constexpr float kNearThird = 0.333333f;      // the centroid factor of the stage, quarter and clone filters
constexpr float kPlacedThird = 0.33333334f;  // the centroid factor of placed impostor geometry

float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vector3 unit(Vector3 v)
{
    vec3Normalize(&v);
    return v;
}
float length(Vector3 v) { return std::sqrt(dot(v, v)); }

// A vector argument; (0, 0, 0) for a cell without three floats.

// A direction carried by the rotation part of m (translation left out).
Vector3 turn(Vector3 v, const Matrix4& m)
{
    return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
            v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

// identity x Euler(rot, degrees) + coo.
Matrix4 placementOf(Vector3 rot, Vector3 coo)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &rot);
    mat4AddTranslationVec(&m, &coo);
    return m;
}
Matrix4 rotationOf(Vector3 rot)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &rot);
    return m;
}

// ---- the per-face filters ----
//
// Which tests each walk makes of a face before its segment test, one row per
// walk: the facing test (both sides; turned against the probe; by the
// object's kind: a plain object, kind 0, takes faces turned against the
// probe, any other kind those turned along it; edge-on faces never), the
// texture switch, the near test (a cube of the face radius + collideMargin,
// or + the ball radius, around the probe origin or ball centre; or the face
// radius in x and z alone) and, for the wall storeys, steep faces only
// (|n.y| < 0.3 of the unit normal).
enum class Facing : uint8_t { BothSides, Against, ByKind };
enum class Near : uint8_t { None, CubeWithMargin, CubeWithBallRadius, SquareOfFaceRadius };
struct FaceFilters {
    Facing facing;
    bool texture;
    Near near;
    bool steepOnly;
};

enum FaceWalk : uint8_t {
    kWorldRay,          // collideWorld, collideTagged's world objects
    kAddedRay,          // collideAdded(Up), collideTagged's added objects, on their own faces
    kNavRay,            // ... through the nav object
    kImpostorRay,       // ... an impostor, on its source's faces placed by its matrices
    kImpostorNavRay,    // ... an impostor, on its source's nav object
    kCloneRay,          // collideClone
    kWorldPlaced,       // collideWorldPlaced*
    kAddedPlaced,       // collideAddedPlaced*, collideAddedLODPlaced*
    kBall,              // ballWorld, ballAdded, the tagged balls, on the object's own faces
    kNavBall,           // ... through the nav object
    kImpostorBall,      // ballTaggedAdded's impostor, on its source's faces
    kImpostorNavBall,   // ... on its source's nav object
    kStage,             // collide*Stage, collideAddedQuarterStage
    kWallStage,         // collide*WallStage, collideAddedQuarterWallStage
    kQuarter,           // collideAddedQuarter*, placed and Position forms
    kQuarterNoTest,     // collideAddedQuarterPositionSinNoTest
    kGroundUnderPoint,  // heightWorlds
    kFaceWalks
};

constexpr FaceFilters kFaceFilters[kFaceWalks] = {
    /* kWorldRay         */ {Facing::ByKind, true, Near::CubeWithMargin, false},
    /* kAddedRay         */ {Facing::Against, true, Near::CubeWithMargin, false},
    /* kNavRay           */ {Facing::Against, false, Near::None, false},
    /* kImpostorRay      */ {Facing::Against, true, Near::CubeWithMargin, false},
    /* kImpostorNavRay   */ {Facing::Against, false, Near::CubeWithMargin, false},
    /* kCloneRay         */ {Facing::Against, true, Near::SquareOfFaceRadius, false},
    /* kWorldPlaced      */ {Facing::ByKind, false, Near::None, false},
    /* kAddedPlaced      */ {Facing::Against, false, Near::None, false},
    /* kBall             */ {Facing::BothSides, true, Near::CubeWithBallRadius, false},
    /* kNavBall          */ {Facing::BothSides, false, Near::None, false},
    /* kImpostorBall     */ {Facing::BothSides, true, Near::CubeWithBallRadius, false},
    /* kImpostorNavBall  */ {Facing::BothSides, false, Near::None, false},
    /* kStage            */ {Facing::BothSides, true, Near::SquareOfFaceRadius, false},
    /* kWallStage        */ {Facing::BothSides, true, Near::SquareOfFaceRadius, true},
    /* kQuarter          */ {Facing::Against, true, Near::SquareOfFaceRadius, false},
    /* kQuarterNoTest    */ {Facing::BothSides, true, Near::None, false},
    /* kGroundUnderPoint */ {Facing::ByKind, true, Near::CubeWithMargin, false},
};

// What a face is measured with: its normal, its centre for the near test,
// and the probe's direction and origin (or the ball's centre and radius).
struct FaceProbe {
    Vector3 normal;
    Vector3 centre;
    Vector3 dir;
    Vector3 origin;
    float ballRadius;
};

// The walk's texture and near tests.
bool faceIsNear(FaceWalk walk, const MeshFace& face, const FaceProbe& m)
{
    const FaceFilters& f = kFaceFilters[walk];
    if (f.texture && !textureTested(currentScene, face)) return false;
    switch (f.near) {
    case Near::None: return true;
    case Near::CubeWithMargin: return withinCube(m.centre, m.origin, face.size + collideMargin);
    case Near::CubeWithBallRadius: return withinCube(m.centre, m.origin, face.size + m.ballRadius);
    case Near::SquareOfFaceRadius:
        return std::fabs(m.centre.x - m.origin.x) <= face.size && std::fabs(m.centre.z - m.origin.z) <= face.size;
    }
    return false;
}
// The walk's facing and steepness tests.
bool faceIsTurned(FaceWalk walk, const MeshObject* t, const FaceProbe& m)
{
    const FaceFilters& f = kFaceFilters[walk];
    const float k = dot(m.normal, m.dir);
    if (f.facing == Facing::Against && !(k < 0.0f)) return false;
    if (f.facing == Facing::ByKind && !(t->kind == 0 ? k < 0.0f : k > 0.0f)) return false;
    return !f.steepOnly || std::fabs(m.normal.y) < 0.3f;
}
bool facePasses(FaceWalk walk, const MeshObject* t, const MeshFace& face, const FaceProbe& m)
{
    return faceIsNear(walk, face, m) && faceIsTurned(walk, t, m);
}

// The centre of a face's three working positions, with the factor the walk
// uses (0.333333 in the storey, quarter and clone walks, 0.33333334 for
// placed impostor geometry).
Vector3 workCentre(MeshVertex* const c[3], float third)
{
    return vecScale(vecAdd(vecAdd(c[0]->pos2, c[1]->pos2), c[2]->pos2), third);
}

// The added object that stands for added object n in collisions, "NAVADD<n>";
// null when none.
MeshObject* navObjectOfAdded(int n)
{
    const int nav = findAddedByNavAddNumber(n);
    MeshObject* o = nav >= 0 ? addedObjectAt(nav) : nullptr;
    return hasArrays(o) ? o : nullptr;
}
// The added object an impostor shows; null when none or not in use.
MeshObject* impostorSourceOf(int n, int* source)
{
    const SceneContext* s = currentScene;
    if (s == nullptr || n < 0 || n >= kSceneAddedObjects) return nullptr;
    const int src = s->addedImpostorIndex[n];
    if (src < 0 || src == n) return nullptr;
    MeshObject* o = addedObjectAt(src);
    if (!hasArrays(o)) return nullptr;
    *source = src;
    return o;
}

// ---- the kept hit ----

// Which of the accepted hits the registers end with: every one recorded at
// once (the last in the walk stays), the lowest by the y the registers
// already hold, or the lowest below a running best.
struct HitKeeper {
    enum Mode { Last, LowestInRegisters, LowestBelowBest } mode;
    float best;
    int32_t result;

    void offer(const MeshObject* tested, int face, int added, int world)
    {
        const float y = tested->hitPoint.y;
        if (mode == LowestInRegisters && !(nativeResults.intersectionPoint.y > y)) return;
        if (mode == LowestBelowBest) {
            if (!(best > y)) return;
            best = y;
        }
        recordHit(tested, face, added, world);
        result = 1;
    }
};

// ---- ray collisions ----

// A walk over the faces of t in its own place (world normals and centroids),
// every face that passes the walk's filters tested against the probe.
void probeFacesInPlace(FaceWalk walk, MeshObject* t, int added, int world, const Probe& probe, Vector3 origin,
                       HitKeeper& keeper)
{
    for (int f = 0; f < t->faceCount; f++) {
        const MeshFace& face = t->faces[f];
        if (!facePasses(walk, t, face, {face.worldNormal, faceCentroid(face), probe.dir, origin, 0.0f})) continue;
        if (intersectSegmentFace(t, probe.start, probe.end, f)) keeper.offer(t, f, added, world);
    }
}

void probeWorldFaces(MeshObject* t, int n, const Probe& probe, Vector3 origin, HitKeeper& keeper)
{
    probeFacesInPlace(kWorldRay, t, -1, n, probe, origin, keeper);
}

// Added object n's faces: through its nav object, else for an impostor on
// its source's geometry (or the source's nav object) placed by the
// impostor's own matrices, else its own faces.
void probeAddedFaces(MeshObject* q, int n, const Probe& probe, Vector3 origin, HitKeeper& keeper)
{
    if (MeshObject* nav = navObjectOfAdded(n)) {
        probeFacesInPlace(kNavRay, nav, n, -1, probe, origin, keeper);
        return;
    }
    int srcNumber = -1;
    if (MeshObject* src = impostorSourceOf(n, &srcNumber)) {
        MeshObject* srcNav = navObjectOfAdded(srcNumber);
        MeshObject* t = srcNav ? srcNav : src;
        for (int i = 0; i < t->vertexCount; i++) t->vertices[i].pos2 = placePoint(t->vertices[i].pos, q->worldMatrix);
        const FaceWalk walk = t == src ? kImpostorRay : kImpostorNavRay;
        MeshVertex* c[3];
        for (int f = 0; f < t->faceCount; f++) {
            const MeshFace& face = t->faces[f];
            if (!faceCorners(t, f, c)) continue;
            const Vector3 normal = placePoint(face.normal, q->normalMatrix);
            if (!facePasses(walk, t, face, {normal, workCentre(c, kPlacedThird), probe.dir, origin, 0.0f})) continue;
            if (intersectSegmentFaceWithNormal(t, probe.start, probe.end, f, normal)) keeper.offer(t, f, n, -1);
        }
        return;
    }
    probeFacesInPlace(kAddedRay, q, n, -1, probe, origin, keeper);
}

// "int collideWorld(int n,vector v,vector dir)": the last accepted face.
int32_t collideWorld(ScriptVariable* p)
{
    MeshObject* t = worldObjectAt(p[0].intValue);
    if (!hasArrays(t)) return 0;
    const Vector3 v = vectorArg(p, 1);
    const Probe probe = probeFrom(v, vectorArg(p, 2));
    HitKeeper keeper = {HitKeeper::Last, 0.0f, 0};
    probeWorldFaces(t, p[0].intValue, probe, v, keeper);
    return keeper.result;
}

// collideAdded (the last accepted face) and collideAddedUp (the lowest; the
// y of intersectionPoint becomes 10,000 first, hit or not).
int32_t addedCollision(ScriptVariable* p, bool lowest)
{
    const int n = p[0].intValue;
    MeshObject* q = addedObjectAt(n);
    if (q == nullptr) return 0;
    awakeObject(q);
    if (!hasArrays(q)) return 0;
    const Vector3 v = vectorArg(p, 1);
    const Probe probe = probeFrom(v, vectorArg(p, 2));
    HitKeeper keeper = {lowest ? HitKeeper::LowestInRegisters : HitKeeper::Last, 0.0f, 0};
    if (lowest) nativeResults.intersectionPoint.y = 10000.0f;
    probeAddedFaces(q, n, probe, v, keeper);
    return keeper.result;
}
int32_t collideAdded(ScriptVariable* p) { return addedCollision(p, false); }
int32_t collideAddedUp(ScriptVariable* p) { return addedCollision(p, true); }

// "int collideTagged(vector v,vector dir)": the lowest hit over the tagged
// world objects, then the tagged added objects not marked "NO COLLIDE".
int32_t collideTagged(ScriptVariable* p)
{
    const SceneContext* s = currentScene;
    if (s == nullptr) return 0;
    const Vector3 v = vectorArg(p, 0);
    const Probe probe = probeFrom(v, vectorArg(p, 1));
    HitKeeper keeper = {HitKeeper::LowestBelowBest, 100000.0f, 0};
    for (int i = 0; i < worldCountOf(); i++) {
        MeshObject* t = worldObjectAt(i);
        if (s->tagWorld[i] != 0 && hasArrays(t)) probeWorldFaces(t, i, probe, v, keeper);
    }
    for (int j = 0; j < addedCountOf(); j++) {
        MeshObject* q = addedObjectAt(j);
        if (s->tagAdded[j] != 0 && hasArrays(q) && q->noCollide == 0) probeAddedFaces(q, j, probe, v, keeper);
    }
    return keeper.result;
}

// Clone kinds: 1 a world object shown as a morph, 2 an added object, 3 an
// added object shown as a morph; 0 (a plain world-object clone) is not
// probed.
constexpr int kCloneWorldMorph = 1;
constexpr int kCloneAdded = 2;
constexpr int kCloneAddedMorph = 3;

// "int collideClone(int clone,vector v,vector dir)": the clone's source
// geometry as the clone was drawn (its world matrix, its key blend), the
// last accepted face turned against the probe.
int32_t collideClone(ScriptVariable* p)
{
    const CloneSlot* c = sceneClone(currentScene, p[0].intValue);
    if (c == nullptr || c->object < 0) return 0;
    const int kind = c->sourceKind;
    MeshObject* t = nullptr;
    if (kind == kCloneAdded || kind == kCloneAddedMorph) t = addedObjectAt(c->object);
    else if (kind == kCloneWorldMorph) t = worldObjectAt(c->object);
    if (!hasArrays(t)) return 0;
    const Matrix4& m = c->worldMatrix;
    if (kind == kCloneAdded) {
        for (int i = 0; i < t->vertexCount; i++) t->vertices[i].pos2 = placePoint(t->vertices[i].pos, m);
    } else {
        if (!isKeyOf(t, c->key1) || !isKeyOf(t, c->key2)) return 0;
        const KeyVertex* a = t->keys[c->key1];
        const KeyVertex* b = t->keys[c->key2];
        for (int i = 0; i < t->vertexCount; i++) {
            const Vector3 blend = vecAdd(a[i].pos, vecScale(vecSub(b[i].pos, a[i].pos), c->t));
            t->vertices[i].pos2 = placePoint(blend, m);
        }
    }
    const Vector3 v = vectorArg(p, 1);
    const float r = t->radius;
    if (!(std::fabs(v.x - m.m[12]) <= r && std::fabs(v.z - m.m[14]) <= r)) return 0;
    const Probe probe = probeFrom(v, vectorArg(p, 2));
    const int added = kind == kCloneWorldMorph ? -1 : c->object;
    int32_t result = 0;
    MeshVertex* w[3];
    for (int f = 0; f < t->faceCount; f++) {
        const MeshFace& face = t->faces[f];
        if (!faceCorners(t, f, w)) continue;
        const Vector3 normal = unit(cross(vecSub(w[2]->pos2, w[0]->pos2), vecSub(w[1]->pos2, w[0]->pos2)));
        if (!facePasses(kCloneRay, t, face, {normal, workCentre(w, kNearThird), probe.dir, v, 0.0f})) continue;
        if (!intersectSegmentFaceSecond(t, probe.start, probe.end, f, normal)) continue;
        recordHit(t, f, added, -1);
        result = 1;
    }
    return result;
}

// "int collideBounds(vector v,vector dir,vector mini,vector maxi)": 1 when
// the probe meets the box (only the first straddled face plane decides);
// writes no register.
int32_t collideBounds(ScriptVariable* p)
{
    const Probe probe = probeFrom(vectorArg(p, 0), vectorArg(p, 1));
    return segmentHitsBox(vectorArg(p, 2), vectorArg(p, 3), probe.start, probe.end) ? 1 : 0;
}

// "int setCollisionEnveloppe(float coef)": the narrow phase's distance
// margin, until the next physics step resets it.
int32_t setCollisionEnveloppe(ScriptVariable* p)
{
    collisionEnvelope = p[0].floatValue;
    return 0;
}

// "int minimalCollide(float r)": the candidate margin of the ray probes; a
// negative r restores 3.0.
int32_t minimalCollide(ScriptVariable* p)
{
    collideMargin = p[0].floatValue < 0.0f ? 3.0f : p[0].floatValue;
    return 0;
}

// ---- stages and quarter grids ----

// The grid height of a local point: plain or sine-shaped with keof; 0 for
// a box without width or depth (the grid coordinate would be 0 / 0).
float quarterHeightAt(Vector3 pos, Vector3 mini, Vector3 bound, bool sine, float keof)
{
    if (bound.x == 0.0f || bound.z == 0.0f) return 0.0f;
    return sine ? computeQuarterHeightSin(pos, keof, mini, bound, quarterRows)
                : computeQuarterHeight(pos, mini, bound, quarterRows);
}
Vector3 displaced(Vector3 pos, Vector3 dec, Vector3 mini, Vector3 bound, bool sine, float keof)
{
    return vecAdd(pos, vecScale(dec, quarterHeightAt(pos, mini, bound, sine, keof)));
}

// The quick bounds square: O within r of coo in x and z, borders included.
bool insideSquare(Vector3 o, Vector3 coo, float r)
{
    return !(coo.x - r > o.x || coo.z - r > o.z || o.x > coo.x + r || o.z > coo.z + r);
}

// The centre of the local positions of a face's corners (times 0.333333).
Vector3 localCentre(MeshVertex* const c[3])
{
    return vecScale(vecAdd(vecAdd(c[0]->pos, c[1]->pos), c[2]->pos), kNearThird);
}

void recordStage(Vector3 point, Vector3 normal, int face, int n, bool added)
{
    setIntersection(point, normal, face, added ? n : -1, added ? -1 : n, {0.0f, 0.0f, 0.0f});
}

// The storey probes: every face crossed (from either side) by the probe
// through the object placed at coo turned by rot (and bent by the quarter
// grid), sorted by height; the highest pair of crossings with O behind the
// lower one's plane and in front of the upper one's gives the floor O
// stands on. faceI and the object registers keep the last crossing in face
// order.
int32_t stageCollision(ScriptVariable* p, bool added, bool walls, bool quarter)
{
    const int n = p[0].intValue;
    MeshObject* t = added ? addedObjectAt(n) : worldObjectAt(n);
    if (!hasArrays(t)) return 0;
    const Vector3 o = vectorArg(p, 1);
    const Probe probe = probeFrom(o, vectorArg(p, 2));
    const Vector3 dec = quarter ? vectorArg(p, 3) : Vector3{0, 0, 0};
    const Vector3 mini = quarter ? vectorArg(p, 4) : Vector3{0, 0, 0};
    const Vector3 bound = quarter ? vectorArg(p, 6) : Vector3{0, 0, 0};
    const Vector3 coo = vectorArg(p, quarter ? 7 : 3);
    const Matrix4 placement = placementOf(vectorArg(p, quarter ? 8 : 4), coo);
    const float r = quarter ? length(bound) / 2.0f : t->radius;
    if (!insideSquare(o, coo, r)) return 0;
    for (int i = 0; i < t->vertexCount; i++) {
        MeshVertex& v = t->vertices[i];
        v.pos2 = placePoint(quarter ? displaced(v.pos, dec, mini, bound, false, 0.0f) : v.pos, placement);
    }
    Vector3 points[kStageCrossings];
    Vector3 normals[kStageCrossings];
    int count = 0;
    int32_t result = 0;
    MeshVertex* c[3];
    const FaceWalk walk = walls ? kWallStage : kStage;
    for (int f = 0; f < t->faceCount; f++) {
        const MeshFace& face = t->faces[f];
        if (!faceCorners(t, f, c)) continue;
        const Vector3 normal = unit(cross(vecSub(c[2]->pos2, c[0]->pos2), vecSub(c[1]->pos2, c[0]->pos2)));
        if (!facePasses(walk, t, face, {normal, workCentre(c, kNearThird), probe.dir, o, 0.0f})) continue;
        if (!intersectSegmentFaceSecond(t, probe.start, probe.end, f, normal)) continue;
        if (count < kStageCrossings) {  // later crossings are not kept for the stage choice
            points[count] = t->hitPoint;
            normals[count] = normal;
            count++;
        }
        recordStage(t->hitPoint, normal, f, n, added);
        result = 1;
    }
    // Exchange sort by ascending y.
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            if (points[j].y < points[i].y) {
                std::swap(points[i], points[j]);
                std::swap(normals[i], normals[j]);
            }
        }
    }
    for (int i = 0; i + 1 < count; i++) {
        const float si = dot(normals[i], o) - dot(normals[i], points[i]);
        const float sj = dot(normals[i + 1], o) - dot(normals[i + 1], points[i + 1]);
        if (si <= 0.0f && sj > 0.0f) {
            nativeResults.intersectionPoint = points[i + 1];
            nativeResults.intersectionNormal = normals[i + 1];
        }
    }
    return result;
}
int32_t collideAddedStage(ScriptVariable* p) { return stageCollision(p, true, false, false); }
int32_t collideWorldStage(ScriptVariable* p) { return stageCollision(p, false, false, false); }
int32_t collideAddedWallStage(ScriptVariable* p) { return stageCollision(p, true, true, false); }
int32_t collideWorldWallStage(ScriptVariable* p) { return stageCollision(p, false, true, false); }
int32_t collideAddedQuarterStage(ScriptVariable* p) { return stageCollision(p, true, false, true); }
int32_t collideAddedQuarterWallStage(ScriptVariable* p) { return stageCollision(p, true, true, true); }

// The quarter probes: the last accepted crossing in face order of the added
// object (or its lower-detail mesh) bent by the quarter grid.
enum class QuarterForm {
    Placed,         // placed by coo and rot, every vertex bent and placed
    Position,       // placed by coo alone: the probe moves into the object's frame
    PositionNoTest  // no bounds, near or facing test; every vertex bent and moved by coo
};

int32_t quarterCollision(ScriptVariable* p, QuarterForm form, bool lod, bool sine)
{
    const int n = p[0].intValue;
    MeshObject* q = addedObjectAt(n);
    if (q == nullptr) return 0;
    if (form != QuarterForm::Placed) awakeObject(q);
    MeshObject* t = lod && q->lod ? q->lod : q;
    if (!hasArrays(t)) return 0;
    const Vector3 o = vectorArg(p, 1);
    const Probe probe = probeFrom(o, vectorArg(p, 2));
    const Vector3 dec = vectorArg(p, 3), mini = vectorArg(p, 4), bound = vectorArg(p, 6), coo = vectorArg(p, 7);
    const float keof = sine ? p[8].floatValue : 0.0f;
    const float r = length(bound) / 2.0f;
    if (form != QuarterForm::PositionNoTest && !insideSquare(o, coo, r)) return 0;
    int32_t result = 0;
    MeshVertex* c[3];
    auto record = [&](int f, Vector3 normal, Vector3 offset) {
        t->hitNormal = normal;
        setIntersection(vecAdd(t->hitPoint, offset), normal, f, n, -1, {0.0f, 0.0f, 0.0f});
        result = 1;
    };
    if (form == QuarterForm::Placed) {
        const Matrix4 placement = placementOf(vectorArg(p, 8), coo);
        for (int i = 0; i < t->vertexCount; i++) {
            MeshVertex& v = t->vertices[i];
            v.pos2 = placePoint(displaced(v.pos, dec, mini, bound, false, 0.0f), placement);
        }
        for (int f = 0; f < t->faceCount; f++) {
            const MeshFace& face = t->faces[f];
            if (!faceCorners(t, f, c)) continue;
            const Vector3 normal = cross(vecSub(c[2]->pos2, c[0]->pos2), vecSub(c[1]->pos2, c[0]->pos2));
            if (!facePasses(kQuarter, t, face, {normal, workCentre(c, kNearThird), probe.dir, o, 0.0f})) continue;
            if (intersectSegmentFaceSecond(t, probe.start, probe.end, f, normal)) record(f, unit(normal), {0, 0, 0});
        }
        return result;
    }
    if (form == QuarterForm::Position) {
        const Vector3 start = vecSub(probe.start, coo), end = vecSub(probe.end, coo), local = vecSub(o, coo);
        for (int f = 0; f < t->faceCount; f++) {
            const MeshFace& face = t->faces[f];
            if (!faceCorners(t, f, c)) continue;
            FaceProbe m = {{0, 0, 0}, localCentre(c), probe.dir, local, 0.0f};
            if (!faceIsNear(kQuarter, face, m)) continue;  // on the undisplaced local positions
            for (MeshVertex* v : c) v->pos2 = displaced(v->pos, dec, mini, bound, sine, keof);
            m.normal = cross(vecSub(c[2]->pos2, c[0]->pos2), vecSub(c[1]->pos2, c[0]->pos2));
            if (!faceIsTurned(kQuarter, t, m)) continue;
            const Vector3 normal = m.normal;
            if (intersectSegmentFaceSecond(t, start, end, f, normal)) record(f, unit(normal), coo);
        }
        return result;
    }
    for (int i = 0; i < t->vertexCount; i++) {
        MeshVertex& v = t->vertices[i];
        v.pos2 = vecAdd(displaced(v.pos, dec, mini, bound, true, keof), coo);
    }
    for (int f = 0; f < t->faceCount; f++) {
        const MeshFace& face = t->faces[f];
        if (!faceCorners(t, f, c)) continue;
        const Vector3 normal = unit(cross(vecSub(c[2]->pos2, c[0]->pos2), vecSub(c[1]->pos2, c[0]->pos2)));
        if (!facePasses(kQuarterNoTest, t, face, {normal, {0, 0, 0}, probe.dir, o, 0.0f})) continue;
        if (intersectSegmentFaceSecond(t, probe.start, probe.end, f, normal)) record(f, normal, {0, 0, 0});
    }
    return result;
}
int32_t collideAddedQuarter(ScriptVariable* p) { return quarterCollision(p, QuarterForm::Placed, false, false); }
int32_t collideAddedQuarterLOD(ScriptVariable* p) { return quarterCollision(p, QuarterForm::Placed, true, false); }
int32_t collideAddedQuarterPosition(ScriptVariable* p)
{
    return quarterCollision(p, QuarterForm::Position, false, false);
}
int32_t collideAddedQuarterLODPosition(ScriptVariable* p)
{
    return quarterCollision(p, QuarterForm::Position, true, false);
}
int32_t collideAddedQuarterPositionSin(ScriptVariable* p)
{
    return quarterCollision(p, QuarterForm::Position, false, true);
}
int32_t collideAddedQuarterLODPositionSin(ScriptVariable* p)
{
    return quarterCollision(p, QuarterForm::Position, true, true);
}
int32_t collideAddedQuarterPositionSinNoTest(ScriptVariable* p)
{
    return quarterCollision(p, QuarterForm::PositionNoTest, false, true);
}

// ---- probes of an object at a trial placement ----

enum class TrialScale { None, PerAxisBeforeTurn, UniformAfterTurn };

// The object (or its lower-detail mesh) placed at p turned by r (and
// scaled), every face turned against the probe (world objects: by kind)
// tested without filters; the last hit in face order or the nearest from
// base. The object's own world geometry is rebuilt afterwards. Every hit is
// reported as world object wo, added -1.
int32_t placedCollision(ScriptVariable* p, bool world, bool lod, TrialScale scale, bool closest)
{
    const int wo = p[0].intValue;
    MeshObject* q = world ? worldObjectAt(wo) : addedObjectAt(wo);
    if (q == nullptr) return 0;
    awakeObject(q);
    MeshObject* t = lod && q->lod ? q->lod : q;
    if (!hasArrays(t)) return 0;
    const Vector3 pos = vectorArg(p, 1), rot = vectorArg(p, 2);
    const int probeCell = scale == TrialScale::PerAxisBeforeTurn ? 4 : 3;
    Matrix4 m;
    mat4Identity(&m);
    if (scale == TrialScale::PerAxisBeforeTurn) {
        const Vector3 s = vectorArg(p, 3);
        mat4MulScaleVec(&m, &s);
    }
    mat4MulEulersDegreesVec(&m, &rot);
    if (scale == TrialScale::UniformAfterTurn) mat4MulScale(&m, p[5].floatValue, p[5].floatValue, p[5].floatValue);
    mat4AddTranslationVec(&m, &pos);
    const Matrix4 rn = rotationOf(rot);
    for (int i = 0; i < t->vertexCount; i++) t->vertices[i].world = placePoint(t->vertices[i].pos, m);
    for (int f = 0; f < t->faceCount; f++) t->faces[f].worldNormal = turn(t->faces[f].normal, rn);
    const Vector3 base = vectorArg(p, probeCell);
    const Probe probe = probeFrom(base, vectorArg(p, probeCell + 1));
    int32_t result = 0;
    float best = 1000000.0f;
    for (int f = 0; f < t->faceCount; f++) {
        const Vector3 normal = t->faces[f].worldNormal;
        if (!facePasses(world ? kWorldPlaced : kAddedPlaced, t, t->faces[f],
                        {normal, {0, 0, 0}, probe.dir, base, 0.0f}))
            continue;
        if (!intersectSegmentFace(t, probe.start, probe.end, f)) continue;
        if (closest) {
            const float k = dot(vecSub(t->hitPoint, base), probe.dir);
            if (!(best > k)) continue;
            best = k;
        }
        recordHit(t, f, -1, wo);
        result = 1;
    }
    computeObjectWorldVertices(t);
    return result;
}
int32_t collideWorldPlaced(ScriptVariable* p) { return placedCollision(p, true, false, TrialScale::None, false); }
int32_t collideWorldPlacedClosest(ScriptVariable* p) { return placedCollision(p, true, false, TrialScale::None, true); }
int32_t collideWorldPlacedScale(ScriptVariable* p)
{
    return placedCollision(p, true, false, TrialScale::UniformAfterTurn, false);
}
int32_t collideWorldPlacedScaleClosest(ScriptVariable* p)
{
    return placedCollision(p, true, false, TrialScale::UniformAfterTurn, true);
}
int32_t collideAddedPlaced(ScriptVariable* p) { return placedCollision(p, false, false, TrialScale::None, false); }
int32_t collideAddedPlacedClosest(ScriptVariable* p)
{
    return placedCollision(p, false, false, TrialScale::None, true);
}
int32_t collideAddedPlacedScale(ScriptVariable* p)
{
    return placedCollision(p, false, false, TrialScale::PerAxisBeforeTurn, false);
}
int32_t collideAddedLODPlaced(ScriptVariable* p) { return placedCollision(p, false, true, TrialScale::None, false); }
int32_t collideAddedLODPlacedScale(ScriptVariable* p)
{
    return placedCollision(p, false, true, TrialScale::PerAxisBeforeTurn, false);
}

// ---- ball contacts ----

struct Ball {
    Vector3 centre;
    float radius;
};

// The face probed along n through the ball's centre: a contact when the hit
// lies strictly within the radius and strictly ahead of the probe's start.
bool ballTouches(MeshObject* t, int f, Vector3 n, const Ball& ball, bool givenNormal)
{
    const Vector3 s = vecSub(ball.centre, vecScale(n, testUpLength));
    const Vector3 e = vecAdd(ball.centre, vecScale(n, testDownLength));
    const bool hit = givenNormal ? intersectSegmentFaceWithNormal(t, s, e, f, n) : intersectSegmentFace(t, s, e, f);
    return hit && length(vecSub(t->hitPoint, ball.centre)) < ball.radius && t->hitFraction > 0.0f;
}

// An object's faces in their own place (an object's own, kBall, or its nav
// object's, kNavBall), each probed along its world normal; every contact
// recorded.
int32_t ballFacesInPlace(FaceWalk walk, MeshObject* t, int number, const Ball& ball)
{
    int32_t result = 0;
    for (int f = 0; f < t->faceCount; f++) {
        const MeshFace& face = t->faces[f];
        if (!facePasses(walk, t, face, {face.worldNormal, faceCentroid(face), {0, 0, 0}, ball.centre, ball.radius}))
            continue;
        if (!ballTouches(t, f, face.worldNormal, ball, false)) continue;
        recordHit(t, f, -1, number);
        result = 1;
    }
    return result;
}
int32_t ballOwnFaces(MeshObject* t, int number, const Ball& ball) { return ballFacesInPlace(kBall, t, number, ball); }
int32_t ballNavFaces(MeshObject* nav, int number, const Ball& ball)
{
    return ballFacesInPlace(kNavBall, nav, number, ball);
}
// An impostor: its source's geometry (or the source's nav object) placed by
// the impostor's own position and rotation.
int32_t ballImpostorFaces(MeshObject* q, MeshObject* src, int srcNumber, int number, const Ball& ball)
{
    MeshObject* srcNav = navObjectOfAdded(srcNumber);
    MeshObject* t = srcNav ? srcNav : src;
    const Matrix4 m = placementOf(q->rotation, q->position);
    const Matrix4 rn = rotationOf(q->rotation);
    for (int i = 0; i < t->vertexCount; i++) t->vertices[i].pos2 = placePoint(t->vertices[i].pos, m);
    const FaceWalk walk = t == src ? kImpostorBall : kImpostorNavBall;
    int32_t result = 0;
    MeshVertex* c[3];
    for (int f = 0; f < t->faceCount; f++) {
        const MeshFace& face = t->faces[f];
        if (!faceCorners(t, f, c)) continue;
        const Vector3 normal = turn(face.normal, rn);
        if (!facePasses(walk, t, face, {normal, workCentre(c, kPlacedThird), {0, 0, 0}, ball.centre, ball.radius}))
            continue;
        if (!ballTouches(t, f, normal, ball, true)) continue;
        recordHit(t, f, -1, number);
        result = 1;
    }
    return result;
}

Ball ballArgs(ScriptVariable* p, int first)
{
    return {{p[first].floatValue, p[first + 1].floatValue, p[first + 2].floatValue}, p[first + 3].floatValue};
}

// "int ballWorld(int n,float x,float y,float z,float r)".
int32_t ballWorld(ScriptVariable* p)
{
    MeshObject* t = worldObjectAt(p[0].intValue);
    return hasArrays(t) ? ballOwnFaces(t, p[0].intValue, ballArgs(p, 1)) : 0;
}
// "int ballTaggedWorld(float x,float y,float z,float r)".
int32_t ballTaggedWorld(ScriptVariable* p)
{
    const Ball ball = ballArgs(p, 0);
    int32_t result = 0;
    for (int i = 0; i < worldCountOf(); i++) {
        MeshObject* t = worldObjectAt(i);
        if (currentScene->tagWorld[i] != 0 && hasArrays(t)) result |= ballOwnFaces(t, i, ball);
    }
    return result;
}
// "int ballAdded(int n,float x,float y,float z,float r)": its nav object's
// faces or its own; reported through worldI.
int32_t ballAdded(ScriptVariable* p)
{
    const int n = p[0].intValue;
    MeshObject* q = addedObjectAt(n);
    if (!hasArrays(q)) return 0;
    const Ball ball = ballArgs(p, 1);
    if (MeshObject* nav = navObjectOfAdded(n)) return ballNavFaces(nav, n, ball);
    return ballOwnFaces(q, n, ball);
}
// "int ballTaggedAdded(float x,float y,float z,float r)": the tagged added
// objects not marked "NO COLLIDE", through their nav object or impostor
// source.
int32_t ballTaggedAdded(ScriptVariable* p)
{
    const Ball ball = ballArgs(p, 0);
    int32_t result = 0;
    for (int j = 0; j < addedCountOf(); j++) {
        MeshObject* q = addedObjectAt(j);
        if (currentScene->tagAdded[j] == 0 || !hasArrays(q) || q->noCollide != 0) continue;
        int srcNumber = -1;
        if (MeshObject* nav = navObjectOfAdded(j)) result |= ballNavFaces(nav, j, ball);
        else if (MeshObject* src = impostorSourceOf(j, &srcNumber))
            result |= ballImpostorFaces(q, src, srcNumber, j, ball);
        else result |= ballOwnFaces(q, j, ball);
    }
    return result;
}

// ---- ground squares ----

constexpr float kNoGround = float(kNotSet);

// The corners of the square of half-size r around c with edge directions u
// and v, written to cells first .. first + 3.
void writeSquare(ScriptVariable* p, int first, Vector3 c, Vector3 u, Vector3 v, float r)
{
    const Vector3 ur = vecScale(u, r), vr = vecScale(v, r);
    writeVector(p, first, vecSub(vecAdd(c, ur), vr));
    writeVector(p, first + 1, vecAdd(vecAdd(c, ur), vr));
    writeVector(p, first + 2, vecAdd(vecSub(c, ur), vr));
    writeVector(p, first + 3, vecSub(vecSub(c, ur), vr));
}

// "int calcPatchQuad(vector P,vector N,float R,vector A,vector B,vector C,vector D)".
int32_t calcPatchQuad(ScriptVariable* p)
{
    const Vector3 n = vectorArg(p, 1);
    Vector3 u, v;
    vec3Base(&u, &n, 0);
    vec3Base(&v, &n, 1);
    writeSquare(p, 3, vectorArg(p, 0), u, v, p[2].floatValue);
    return 0;
}

// The square on face quadHitFace of the object that just improved the
// ground search, turned by ang degrees about the face normal.
void layGroundSquare(ScriptVariable* p, int first, const MeshObject* o, float r, float ang)
{
    const int f = quad3DQuery.quadHitFace;
    if (o->faces == nullptr || f < 0 || f >= o->faceCount) return;
    Vector3 normal = o->faces[f].worldNormal;
    const Vector3 down = vecScale(normal, -1.0f);
    Vector3 u, v;
    vec3Base(&u, &down, 0);
    vec3Base(&v, &down, 1);
    Matrix4 t;
    mat4Identity(&t);
    mat4MulAxisAngleDegrees(&t, &normal, ang);
    u = turn(u, t);
    v = turn(v, t);
    nativeResults.quadPoint = quad3DQuery.quadHitPoint;
    nativeResults.quadNormal = down;
    nativeResults.quadTangent = u;
    nativeResults.quadCotangent = v;
    writeSquare(p, first, quad3DQuery.quadHitPoint, u, v, r);
}

// The calc*3DQuad searches: the nearest face crossed within 100 of base
// along dir, over one object or a run of objects.
enum class QuadObjects { One, All, Tagged };

float groundQuad(ScriptVariable* p, bool world, QuadObjects which)
{
    const int shift = which == QuadObjects::One ? 1 : 0;
    const float r = p[shift].floatValue, ang = p[shift + 1].floatValue;
    const Vector3 base = vectorArg(p, shift + 2), dir = vectorArg(p, shift + 3);
    const int corners = shift + 4;
    quad3DQuery.quadHitDistanceSq = 10000.0f;
    auto search = [&](MeshObject* o) {
        if (!hasArrays(o)) return false;
        const float sign = world && o->kind != 0 ? -1.0f : 1.0f;
        if (!calc3DQuadOnObject(o, base, dir, sign)) return false;
        layGroundSquare(p, corners, o, r, ang);
        return true;
    };
    if (which == QuadObjects::One) {
        MeshObject* o = world ? worldObjectAt(p[0].intValue) : addedObjectAt(p[0].intValue);
        return search(o) ? quad3DQuery.quadHitDistanceSq : kNoGround;
    }
    const int count = world ? worldCountOf() : addedCountOf();
    bool found = false;
    for (int i = 0; i < count; i++) {
        if (which == QuadObjects::Tagged && (world ? currentScene->tagWorld[i] : currentScene->tagAdded[i]) == 0)
            continue;
        if (search(world ? worldObjectAt(i) : addedObjectAt(i))) found = true;
    }
    return found ? quad3DQuery.quadHitDistanceSq : kNoGround;
}
float calcAdded3DQuad(ScriptVariable* p) { return groundQuad(p, false, QuadObjects::One); }
float calcAllAdded3DQuad(ScriptVariable* p) { return groundQuad(p, false, QuadObjects::All); }
float calcTaggedAdded3DQuad(ScriptVariable* p) { return groundQuad(p, false, QuadObjects::Tagged); }
float calcWorld3DQuad(ScriptVariable* p) { return groundQuad(p, true, QuadObjects::One); }
float calcAllWorld3DQuad(ScriptVariable* p) { return groundQuad(p, true, QuadObjects::All); }
float calcTaggedWorld3DQuad(ScriptVariable* p) { return groundQuad(p, true, QuadObjects::Tagged); }

// ---- placement on ground ----

enum class Support { World, Added, Clone };

// Where added object add, placed at coo turned by rot, would rest on the
// support: a vertical segment through its highest placed vertex against
// the support's faces turned down, the lowest hit kept. resultI is the
// displacement that puts that vertex on the surface; the objects' world
// geometry is rebuilt from their own transforms afterwards.
int32_t placementOnGround(ScriptVariable* p, Support kind)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (!hasArrays(o)) return 0;
    MeshObject* support = nullptr;
    int supportNumber = -1;
    bool flip = false;
    bool placedSupport = false;
    Matrix4 supportMatrix, supportRotation;
    if (kind == Support::World) {
        supportNumber = p[1].intValue;
        support = worldObjectAt(supportNumber);
        if (support) flip = support->kind != 0;
    } else if (kind == Support::Added) {
        supportNumber = p[1].intValue;
        support = addedObjectAt(supportNumber);
        supportMatrix = placementOf(vectorArg(p, 5), vectorArg(p, 4));
        supportRotation = rotationOf(vectorArg(p, 5));
        placedSupport = true;
    } else {
        const CloneSlot* c = sceneClone(currentScene, p[1].intValue);
        if (c == nullptr || c->object < 0 || c->sourceKind != kCloneAdded) return 0;
        supportNumber = c->object;
        support = addedObjectAt(supportNumber);
        supportMatrix = placementOf(c->rotation, c->position);
        supportRotation = rotationOf(c->rotation);
        placedSupport = true;
    }
    if (!hasArrays(support)) return 0;
    const Matrix4 m = placementOf(vectorArg(p, 3), vectorArg(p, 2));
    Vector3 top = {0.0f, -1000000.0f, 0.0f};
    for (int i = 0; i < o->vertexCount; i++) {
        MeshVertex& v = o->vertices[i];
        v.world = placePoint(v.pos, m);
        if (v.world.y > top.y) top = v.world;
    }
    if (placedSupport) computeWorldVerticesWithMatrix(support, &supportMatrix, &supportRotation);
    const float reach = support->radius;
    const Vector3 a = {top.x, top.y - reach, top.z}, b = {top.x, top.y + reach, top.z};
    float best = 1000000.0f;
    int bestFace = -1;
    Vector3 bestPoint = {0, 0, 0}, bestNormal = {0, 0, 0};
    MeshVertex* c[3];
    for (int f = 0; f < support->faceCount; f++) {
        const MeshFace& face = support->faces[f];
        const float ny = flip ? -face.worldNormal.y : face.worldNormal.y;
        if (!(ny < -0.3f) || !faceCorners(support, f, c)) continue;
        const float r = face.size + o->radius;
        const float mx = (c[0]->world.x + c[1]->world.x + c[2]->world.x) / 3.0f;
        const float mz = (c[0]->world.z + c[1]->world.z + c[2]->world.z) / 3.0f;
        if (std::fabs(top.x - mx) > r || std::fabs(top.z - mz) > r) continue;
        if (!intersectSegmentFace(support, a, b, f) || !(support->hitPoint.y < best)) continue;
        best = support->hitPoint.y;
        bestFace = f;
        bestPoint = support->hitPoint;
        bestNormal = support->hitNormal;
    }
    computeObjectWorldVertices(o);
    if (placedSupport) computeObjectWorldVertices(support);
    if (bestFace < 0) return 0;
    setIntersection(bestPoint, bestNormal, bestFace, -1, supportNumber, vecSub(bestPoint, top));
    return 1;
}
int32_t addedOnWorldPlacementGround(ScriptVariable* p) { return placementOnGround(p, Support::World); }
int32_t addedOnAddedPlacementGround(ScriptVariable* p) { return placementOnGround(p, Support::Added); }
int32_t addedOnClonePlacementGround(ScriptVariable* p) { return placementOnGround(p, Support::Clone); }

// "int textureBetween(int wo,float x,float y,float z,float dx,float dy,float dz)"
// (also "isColliding"): the texture number of the nearest face of world
// object wo the ray from (x, y, z) along (dx, dy, dz) meets; -1 for none.
int32_t textureBetween(ScriptVariable* p)
{
    MeshObject* t = worldObjectAt(p[0].intValue);
    if (!hasArrays(t)) return -1;
    const Vector3 a = {p[1].floatValue, p[2].floatValue, p[3].floatValue};
    const Vector3 b = vecAdd(a, {p[4].floatValue, p[5].floatValue, p[6].floatValue});
    if (!intersectSegmentObjectNearest(t, a, b) || !(t->hitFraction < 100000.0f) || t->hitFace < 0 ||
        t->hitFace >= t->faceCount)
        return -1;
    return t->faces[t->hitFace].texture;
}

// "int heightWorlds(vector v)": the ground under v, the lowest face hit by
// the vertical probe among the world objects whose box holds v in x and z
// and reaches below it; -1 when none.
int32_t heightWorlds(ScriptVariable* p)
{
    const Vector3 v = vectorArg(p, 0);
    const Vector3 a = {v.x, v.y - testUpLength, v.z}, b = {v.x, v.y + testDownLength, v.z};
    const Vector3 down = {0.0f, 1.0f, 0.0f};
    float best = 10000.0f;
    int found = -1, foundFace = -1;
    Vector3 point = {0, 0, 0}, normal = {0, 0, 0};
    for (int i = 0; i < worldCountOf(); i++) {
        MeshObject* t = worldObjectAt(i);
        if (!hasArrays(t)) continue;
        const float* box = t->worldBox;
        if (!(box[0] < v.x && v.x < box[1] && box[4] < v.z && v.z < box[5] && v.y < box[3])) continue;
        for (int f = 0; f < t->faceCount; f++) {
            const MeshFace& face = t->faces[f];
            if (!facePasses(kGroundUnderPoint, t, face, {face.worldNormal, faceCentroid(face), down, v, 0.0f}))
                continue;
            if (!intersectSegmentFace(t, a, b, f) || !(t->hitPoint.y < best)) continue;
            best = t->hitPoint.y;
            found = i;
            foundFace = f;
            point = t->hitPoint;
            normal = t->hitNormal;
        }
    }
    if (found < 0) return -1;
    setIntersection(point, normal, foundFace, -1, found, {0.0f, 0.0f, 0.0f});
    return found;
}

const NativeBody kCollisionBodies[] = {
    // Storeys and quarter grids.
    {"int collideAddedStage(int add,vector O,vector dir,vector coo,vector rot)", collideAddedStage, nullptr, nullptr},
    {"int collideWorldStage(int add,vector O,vector dir,vector coo,vector rot)", collideWorldStage, nullptr, nullptr},
    {"int collideAddedWallStage(int add,vector O,vector dir,vector coo,vector rot)", collideAddedWallStage, nullptr,
     nullptr},
    {"int collideWorldWallStage(int add,vector O,vector dir,vector coo,vector rot)", collideWorldWallStage, nullptr,
     nullptr},
    {"int collideAddedQuarterStage(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector bound,vector "
     "coo,vector rot)",
     collideAddedQuarterStage, nullptr, nullptr},
    {"int collideAddedQuarterWallStage(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector "
     "bound,vector coo,vector rot)",
     collideAddedQuarterWallStage, nullptr, nullptr},
    {"int collideAddedQuarter(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector bound,vector "
     "coo,vector rot)",
     collideAddedQuarter, nullptr, nullptr},
    {"int collideAddedQuarterLOD(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector bound,vector "
     "coo,vector rot)",
     collideAddedQuarterLOD, nullptr, nullptr},
    {"int collideAddedQuarterPosition(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector "
     "bound,vector coo)",
     collideAddedQuarterPosition, nullptr, nullptr},
    {"int collideAddedQuarterLODPosition(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector "
     "bound,vector coo)",
     collideAddedQuarterLODPosition, nullptr, nullptr},
    {"int collideAddedQuarterPositionSin(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector "
     "bound,vector coo,float keof)",
     collideAddedQuarterPositionSin, nullptr, nullptr},
    {"int collideAddedQuarterLODPositionSin(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector "
     "bound,vector coo,float keof)",
     collideAddedQuarterLODPositionSin, nullptr, nullptr},
    {"int collideAddedQuarterPositionSinNoTest(int add,vector O,vector dir,vector dec,vector mini,vector maxi,vector "
     "bound,vector coo,float keof)",
     collideAddedQuarterPositionSinNoTest, nullptr, nullptr},
    // Ray probes.
    {"int collideWorld(int n,vector v,vector dir)", collideWorld, nullptr, nullptr},
    {"int collideAdded(int n,vector v,vector dir)", collideAdded, nullptr, nullptr},
    {"int collideAddedUp(int n,vector v,vector dir)", collideAddedUp, nullptr, nullptr},
    {"int collideTagged(vector v,vector dir)", collideTagged, nullptr, nullptr},
    {"int collideClone(int clone,vector v,vector dir)", collideClone, nullptr, nullptr},
    {"int collideBounds(vector v,vector dir,vector mini,vector maxi)", collideBounds, nullptr, nullptr},
    {"int setCollisionEnveloppe(float coef)", setCollisionEnveloppe, nullptr, nullptr},
    {"int minimalCollide(float r)", minimalCollide, nullptr, nullptr},
    // Trial placements.
    {"int collideWorldPlaced(int wo,vector p,vector r,vector base,vector dir)", collideWorldPlaced, nullptr, nullptr},
    {"int collideWorldPlacedClosest(int wo,vector p,vector r,vector base,vector dir)", collideWorldPlacedClosest,
     nullptr, nullptr},
    {"int collideWorldPlacedScale(int wo,vector p,vector r,vector base,vector dir,float scale)",
     collideWorldPlacedScale, nullptr, nullptr},
    {"int collideWorldPlacedScaleClosest(int wo,vector p,vector r,vector base,vector dir,float scale)",
     collideWorldPlacedScaleClosest, nullptr, nullptr},
    {"int collideAddedPlaced(int wo,vector p,vector r,vector base,vector dir)", collideAddedPlaced, nullptr, nullptr},
    {"int collideAddedPlacedClosest(int wo,vector p,vector r,vector base,vector dir)", collideAddedPlacedClosest,
     nullptr, nullptr},
    {"int collideAddedPlacedScale(int wo,vector p,vector r,vector s,vector base,vector dir)", collideAddedPlacedScale,
     nullptr, nullptr},
    {"int collideAddedLODPlaced(int wo,vector p,vector r,vector base,vector dir)", collideAddedLODPlaced, nullptr,
     nullptr},
    {"int collideAddedLODPlacedScale(int wo,vector p,vector r,vector s,vector base,vector dir)",
     collideAddedLODPlacedScale, nullptr, nullptr},
    // Balls.
    {"int ballWorld(int n,float x,float y,float z,float r)", ballWorld, nullptr, nullptr},
    {"int ballTaggedWorld(float x,float y,float z,float r)", ballTaggedWorld, nullptr, nullptr},
    {"int ballAdded(int n,float x,float y,float z,float r)", ballAdded, nullptr, nullptr},
    {"int ballTaggedAdded(float x,float y,float z,float r)", ballTaggedAdded, nullptr, nullptr},
    // Ground squares.
    {"int calcPatchQuad(vector P,vector N,float R,vector A,vector B,vector C,vector D)", calcPatchQuad, nullptr,
     nullptr},
    {"float calcAdded3DQuad(int wo,float R,float ang,vector base,vector dir,vector A,vector B,vector C,vector D)",
     nullptr, calcAdded3DQuad, nullptr},
    {"float calcAllAdded3DQuad(float R,float ang,vector base,vector dir,vector A,vector B,vector C,vector D)", nullptr,
     calcAllAdded3DQuad, nullptr},
    {"float calcTaggedAdded3DQuad(float R,float ang,vector base,vector dir,vector A,vector B,vector C,vector D)",
     nullptr, calcTaggedAdded3DQuad, nullptr},
    {"float calcWorld3DQuad(int wo,float R,float ang,vector base,vector dir,vector A,vector B,vector C,vector D)",
     nullptr, calcWorld3DQuad, nullptr},
    {"float calcAllWorld3DQuad(float R,float ang,vector base,vector dir,vector A,vector B,vector C,vector D)", nullptr,
     calcAllWorld3DQuad, nullptr},
    {"float calcTaggedWorld3DQuad(float R,float ang,vector base,vector dir,vector A,vector B,vector C,vector D)",
     nullptr, calcTaggedWorld3DQuad, nullptr},
    // Placement on ground, segment texture, ground height.
    {"int addedOnWorldPlacementGround(int add,int wld,vector coo,vector rot)", addedOnWorldPlacementGround, nullptr,
     nullptr},
    {"int addedOnAddedPlacementGround(int add,int addon,vector coo,vector rot,vector cooto,vector rotto)",
     addedOnAddedPlacementGround, nullptr, nullptr},
    {"int addedOnClonePlacementGround(int add,int clone,vector coo,vector rot)", addedOnClonePlacementGround, nullptr,
     nullptr},
    {"int textureBetween(int wo,float x,float y,float z,float dx,float dy,float dz)", textureBetween, nullptr, nullptr},
    {"int heightWorlds(vector v)", heightWorlds, nullptr, nullptr},
};

}  // namespace

const NativeFamily collisionsNativeFamily = {"natives/collisions.cpp", kCollisionBodies,
                                             static_cast<int>(sizeof(kCollisionBodies) / sizeof(kCollisionBodies[0]))};

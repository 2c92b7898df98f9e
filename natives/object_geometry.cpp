// Object geometry natives: the vertex, normal and face readers of world and
// added objects (one table of cells: which table, which value, which space,
// which axis), face indices, counts, the selected object's vertices and
// tags, vertex keys; the recalculation of world-space copies, bounds, the
// radius cache and the octant cells; the nearest vertex, the farthest
// neighbour along the face adjacency and the box content; projections
// through the device's matrices and the animated vertex positions.
//
// World-space copies (world positions, world normals, world face normals
// and face centres) are what the last recalculation wrote: moving an object
// does not refresh them. An added object with a duplicate source reads the
// source's arrays; its component readers test the index against its own
// count and, so that no read leaves an array, against the source's too.
#include <cmath>
#include <cstdint>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/bone_animation.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_store.h"
#include "natives/acting_context.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "scene/selected_object.h"

using namespace objectnatives;

namespace {

// ---- the vertex, normal and face readers ----

enum Table { kWorld, kAdded };
enum Value { kPosition, kNormal, kFaceNormal };
enum Space { kLocal, kWorldSpace };

MeshObject* objectOf(int table, int n) { return table == kWorld ? worldObjectAt(n) : addedObjectAt(n); }
// The arrays the readers read: a world object's own, an added object's
// duplicate source's.
MeshObject* arraysAt(int table, int n) { return table == kWorld ? worldObjectAt(n) : arraysOf(addedObjectAt(n)); }

bool holds(const MeshObject* o, int value, int index)
{
    return value == kFaceNormal ? isFaceOf(o, index) : isVertexOf(o, index);
}

Vector3 valueAt(const MeshObject* o, int value, int space, int index)
{
    if (value == kFaceNormal) return space == kLocal ? o->faces[index].normal : o->faces[index].worldNormal;
    const MeshVertex& v = o->vertices[index];
    if (value == kNormal) return space == kLocal ? v.normal : v.worldNormal;
    return space == kLocal ? v.pos : v.world;
}

// The vector form: all three components into the vector; -1 (v unchanged)
// for an object, vertex or face that does not exist.
template <int T, int V, int S>
int32_t vectorCell(ScriptVariable* p)
{
    const MeshObject* o = arraysAt(T, p[0].intValue);
    const int index = p[1].intValue;
    if (!holds(o, V, index)) return -1;
    return writeVector(p, 2, valueAt(o, V, S, index)) ? 0 : -1;
}

// One component; 0.0 for an index outside the object's own count.
template <int T, int V, int S, int A>
float componentCell(ScriptVariable* p)
{
    const MeshObject* own = objectOf(T, p[0].intValue);
    const MeshObject* o = arraysAt(T, p[0].intValue);
    const int index = p[1].intValue;
    if (!own || !o) return 0.0f;
    const int ownCount = V == kFaceNormal ? own->faceCount : own->vertexCount;
    if (index < 0 || index >= ownCount || !holds(o, V, index)) return 0.0f;
    const Vector3 v = valueAt(o, V, S, index);
    return A == 0 ? v.x : A == 1 ? v.y : v.z;
}

// Vertex k of face nf; 0 for a face outside the object's own face count.
template <int T, int K>
int32_t faceIndexCell(ScriptVariable* p)
{
    const MeshObject* own = objectOf(T, p[0].intValue);
    const MeshObject* o = arraysAt(T, p[0].intValue);
    const int nf = p[1].intValue;
    if (!own || nf < 0 || nf >= own->faceCount || !isFaceOf(o, nf)) return 0;
    return o->faces[nf].v[K];
}

// Counts of the arrays read; 0 for an empty slot.
int32_t getWorldnv(ScriptVariable* p)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    return o ? o->vertexCount : 0;
}
int32_t getWorldnf(ScriptVariable* p)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    return o ? o->faceCount : 0;
}
int32_t getAddednv(ScriptVariable* p)
{
    const MeshObject* o = arraysOf(addedObjectAt(p[0].intValue));
    return o ? o->vertexCount : 0;
}
int32_t getAddednf(ScriptVariable* p)
{
    const MeshObject* o = arraysOf(addedObjectAt(p[0].intValue));
    return o ? o->faceCount : 0;
}

// ---- the selected object ----

int32_t getnbVertices(ScriptVariable*) { return selectedObject ? selectedObject->vertexCount : -1; }
int32_t getnbFaces(ScriptVariable*) { return selectedObject ? selectedObject->faceCount : -1; }
int32_t getVertex(ScriptVariable* p)
{
    if (!isVertexOf(selectedObject, p[0].intValue)) return -1;
    return writeVector(p, 1, selectedObject->vertices[p[0].intValue].pos) ? 0 : -1;
}
int32_t getNormal(ScriptVariable* p)
{
    if (!isVertexOf(selectedObject, p[0].intValue)) return -1;
    return writeVector(p, 1, selectedObject->vertices[p[0].intValue].normal) ? 0 : -1;
}
// The colour or bone-weight float i (0 to 3) of vertex nv; -1.0 otherwise.
float getWeight(ScriptVariable* p)
{
    const int nv = p[0].intValue, i = p[1].intValue;
    if (!isVertexOf(selectedObject, nv) || i < 0 || i > 3) return -1.0f;
    return selectedObject->vertices[nv].colour[i];
}
int32_t getTag(ScriptVariable* p)
{
    if (!isFaceOf(selectedObject, p[0].intValue)) return -1;
    return selectedObject->faces[p[0].intValue].tag;
}

// ---- vertex keys ----

template <int T, bool Normal>
int32_t morphCell(ScriptVariable* p)
{
    const MeshObject* o = arraysAt(T, p[0].intValue);
    const int key = p[1].intValue, nv = p[2].intValue;
    if (!isKeyOf(o, key) || !isVertexOf(o, nv)) return -1;
    const KeyVertex& k = o->keys[key][nv];
    return writeVector(p, 3, Normal ? k.normal : k.pos) ? 0 : -1;
}

// ---- recalculation ----

Matrix4 placementOf(const MeshObject* o, bool translate)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &o->rotation);
    if (translate) mat4AddTranslationVec(&m, &o->position);
    return m;
}

int32_t worldCalculate(ScriptVariable* p)
{
    MeshObject* o = worldObjectAt(p[0].intValue);
    if (!hasArrays(o)) return -1;
    computeObjectWorldVertices(o);
    computeFaceCentres(o);
    return 0;
}

// A duplicate writes its source's world vertices with its own placement
// (one matrix for positions and normals); the face centres stay.
int32_t addedCalculate(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    MeshObject* source = arraysOf(o);
    if (!hasArrays(o) || !hasArrays(source)) return -1;
    if (source == o) {
        computeObjectWorldVertices(o);
        computeFaceCentres(o);
        return 0;
    }
    const Matrix4 m = placementOf(o, true);
    computeWorldVerticesWithMatrix(source, &m, &m);
    return 0;
}

// mini, maxi and bound = maxi - mini of the local box, or of the world box
// after the world vertices are recomputed; a sleeping object wakes first.
int32_t boundings(MeshObject* o, ScriptVariable* p, bool world)
{
    if (!o) return -1;
    float* mini = cellFloats(p, 1, 3);
    float* maxi = cellFloats(p, 2, 3);
    float* bound = cellFloats(p, 3, 3);
    if (!mini || !maxi || !bound) return -1;
    awakeObject(o);
    if (!hasArrays(o)) return -1;
    Vector3 lo, hi;
    localVertexBox(o, &lo, &hi);
    if (world) {
        computeObjectWorldVertices(o);
        if (o->vertices && o->vertexCount > 0) {
            lo = hi = o->vertices[0].world;
            for (int i = 1; i < o->vertexCount; i++) {
                const Vector3& v = o->vertices[i].world;
                lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z)};
                hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z)};
            }
        }
    }
    storeVector(mini, lo);
    storeVector(maxi, hi);
    storeVector(bound, vecSub(hi, lo));
    return 0;
}
int32_t boundingsAdded(ScriptVariable* p) { return boundings(addedObjectAt(p[0].intValue), p, false); }
int32_t boundingsWorld(ScriptVariable* p) { return boundings(worldObjectAt(p[0].intValue), p, false); }
int32_t boundingsAddedCalc(ScriptVariable* p) { return boundings(addedObjectAt(p[0].intValue), p, true); }
int32_t boundingsWorldCalc(ScriptVariable* p) { return boundings(worldObjectAt(p[0].intValue), p, true); }

// The radius cache: computed once (negative = not computed), or again.
float radiusOf(MeshObject* o, bool recompute)
{
    if (!hasArrays(o)) return -1.0f;
    if (recompute || o->radius < 0.0f) o->radius = getObjectRadius(o);
    return o->radius;
}
float radiusAdded(ScriptVariable* p) { return radiusOf(addedObjectAt(p[0].intValue), false); }
float radius(ScriptVariable* p) { return radiusOf(worldObjectAt(p[0].intValue), false); }
float radiusAddedCalc(ScriptVariable* p) { return radiusOf(addedObjectAt(p[0].intValue), true); }
float radiusCalc(ScriptVariable* p) { return radiusOf(worldObjectAt(p[0].intValue), true); }

// int(x) truncated toward zero, held within the 16-bit cell word: values
// beyond it (and a non-number) become its largest value, never an octant.
int64_t truncatedTerm(float x)
{
    if (!(std::fabs(x) < 1.0e9f)) return INT16_MAX;
    return static_cast<int64_t>(x);
}
// The octant cell of p for the scale c = 1 / (1.5 x radius): 0 to 7 within
// 1.5 radii of the origin (x the low bit, y the middle, z the high bit).
int16_t cellOf(const Vector3& p, float c)
{
    const int64_t cell =
        truncatedTerm(p.x * c + 1.0f) + 2 * truncatedTerm(p.y * c + 1.0f) + 4 * truncatedTerm(p.z * c + 1.0f);
    if (cell > INT16_MAX || cell < INT16_MIN) return INT16_MAX;
    return static_cast<int16_t>(cell);
}
// The scale from the radius cache as it stands (scripts compute the radius
// first; a cache of -1 gives c = -1 / 1.5 and mirrored cells).
float cellScale(const MeshObject* o) { return 1.0f / (o->radius * 1.5f); }

int32_t precalc(MeshObject* o, bool world)
{
    if (!o) return -1;
    const float c = cellScale(o);
    if (o->vertices)
        for (int i = 0; i < o->vertexCount; i++) {
            MeshVertex& v = o->vertices[i];
            v.work = cellOf(world ? vecSub(v.world, o->position) : v.pos, c);
        }
    o->cellsReady = 1;
    return 0;
}
int32_t setAddedPrecalc(ScriptVariable* p) { return precalc(addedObjectAt(p[0].intValue), false); }
int32_t setWorldPrecalc(ScriptVariable* p) { return precalc(worldObjectAt(p[0].intValue), false); }
int32_t setAddedPrecalcCalc(ScriptVariable* p) { return precalc(addedObjectAt(p[0].intValue), true); }
int32_t setWorldPrecalcCalc(ScriptVariable* p) { return precalc(worldObjectAt(p[0].intValue), true); }

// Mean position and normalised summed normal of the vertices whose (u, v)
// lies strictly inside the rectangle: 1, or 0 (G and N unchanged) for none.
int32_t localArea(const MeshObject* o, ScriptVariable* p, bool world)
{
    if (!o || !o->vertices) return 0;
    const float x1 = p[1].floatValue, y1 = p[2].floatValue, x2 = p[3].floatValue, y2 = p[4].floatValue;
    float* g = cellFloats(p, 5, 3);
    float* n = cellFloats(p, 6, 3);
    if (!g || !n) return -1;
    Vector3 sum{0, 0, 0}, normal{0, 0, 0};
    int count = 0;
    for (int i = 0; i < o->vertexCount; i++) {
        const MeshVertex& v = o->vertices[i];
        if (!(x1 < v.uv.x && v.uv.x < x2 && y1 < v.uv.y && v.uv.y < y2)) continue;
        sum = vecAdd(sum, world ? v.world : v.pos);
        normal = vecAdd(normal, world ? v.worldNormal : v.normal);
        count++;
    }
    if (count == 0) return 0;
    vec3Normalize(&normal);
    storeVector(g, vecScale(sum, 1.0f / static_cast<float>(count)));
    storeVector(n, normal);
    return 1;
}
int32_t getLocalWorld(ScriptVariable* p) { return localArea(worldObjectAt(p[0].intValue), p, false); }
int32_t getLocalAdded(ScriptVariable* p) { return localArea(addedObjectAt(p[0].intValue), p, false); }
int32_t getLocalWorldCalc(ScriptVariable* p) { return localArea(worldObjectAt(p[0].intValue), p, true); }
int32_t getLocalAddedCalc(ScriptVariable* p) { return localArea(addedObjectAt(p[0].intValue), p, true); }

// ---- nearest vertex ----

constexpr float kCloserStart = 10000000.0f;  // squared: nothing 3,162.3 or more away is taken

// The vertex nearest to p (strictly nearer wins, so the lower index wins a
// tie): first among the vertices of p's octant cell when the cells are
// ready and p lies within 1.5 radii of the centre, else (or when that cell
// holds none) over all vertices; -1 for none.
int32_t closerVertex(const MeshObject* o, const Vector3& p, bool world)
{
    if (!o || !o->vertices || o->vertexCount <= 0) return -1;
    const Vector3 centre = world ? o->position : Vector3{0, 0, 0};
    auto scan = [&](bool cellOnly, int16_t cell) {
        int32_t best = -1;
        float bestDistance = kCloserStart;
        for (int i = 0; i < o->vertexCount; i++) {
            const MeshVertex& v = o->vertices[i];
            if (cellOnly && v.work != cell) continue;
            const float d = vecDistanceSquared(p, world ? v.world : v.pos);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return best;
    };
    const float g = 1.5f * o->radius;
    if (o->cellsReady && std::sqrt(vecDistanceSquared(p, centre)) < g) {
        const int32_t found = scan(true, cellOf(vecSub(p, centre), cellScale(o)));
        if (found >= 0) return found;
    }
    return scan(false, 0);
}
int32_t closerVertexNative(ScriptVariable* p, MeshObject* o, bool world)
{
    Vector3 v;
    if (!readVector(p, 1, &v)) return -1;
    return closerVertex(o, v, world);
}
int32_t getCloserVertex(ScriptVariable* p) { return closerVertexNative(p, worldObjectAt(p[0].intValue), false); }
int32_t getCloserVertexCalc(ScriptVariable* p) { return closerVertexNative(p, worldObjectAt(p[0].intValue), true); }
int32_t getCloserVertexAdded(ScriptVariable* p) { return closerVertexNative(p, addedObjectAt(p[0].intValue), false); }
int32_t getCloserVertexAddedCalc(ScriptVariable* p)
{
    return closerVertexNative(p, addedObjectAt(p[0].intValue), true);
}

// ---- farthest neighbour ----

// Over the faces holding nv, in face order, their two other vertices in
// face order: the best score strictly above the best so far (from 0) wins.
// The score is the squared distance, or with a direction the projection on
// it normalised. result = best - nv, (0, 0, 0) when none scores.
bool longerDirection(const MeshObject* o, int nv, const Vector3* dir, bool world, Vector3* result)
{
    *result = {0, 0, 0};
    if (!isVertexOf(o, nv) || !o->faces) return false;
    auto at = [&](int i) { return world ? o->vertices[i].world : o->vertices[i].pos; };
    Vector3 unit{0, 0, 0};
    if (dir) {
        unit = *dir;
        vec3Normalize(&unit);
    }
    const Vector3 from = at(nv);
    float bestScore = 0.0f;
    int best = -1;
    for (int f = 0; f < o->faceCount; f++) {
        const int32_t* v = o->faces[f].v;
        if (v[0] != nv && v[1] != nv && v[2] != nv) continue;
        for (int k = 0; k < 3; k++) {
            if (v[k] == nv || v[k] < 0 || v[k] >= o->vertexCount) continue;
            const Vector3 d = vecSub(at(v[k]), from);
            const float score = dir ? vec3Dot(&d, &unit) : d.x * d.x + d.y * d.y + d.z * d.z;
            if (score > bestScore) {
                bestScore = score;
                best = v[k];
            }
        }
    }
    if (best >= 0) *result = vecSub(at(best), from);
    return true;
}
template <int T, bool World, bool From>
int32_t longerDirectionCell(ScriptVariable* p)
{
    const MeshObject* o = objectOf(T, p[0].intValue);
    Vector3 dir{0, 0, 0};
    if (From && !readVector(p, 2, &dir)) return -1;
    float* out = cellFloats(p, From ? 3 : 2, 3);
    if (!out) return -1;
    Vector3 result;
    const bool ok = longerDirection(o, p[1].intValue, From ? &dir : nullptr, World, &result);
    storeVector(out, result);
    return ok ? 0 : -1;
}

// ---- box content ----

// Added object wo placed with rot and pos: 1 as soon as more than pc x the
// vertex count of its vertices lie strictly inside the box.
int32_t isInABox(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o || !o->vertices || o->vertexCount <= 0) return 0;
    Vector3 rot, pos, lo, hi;
    if (!readVector(p, 1, &rot) || !readVector(p, 2, &pos) || !readVector(p, 3, &lo) || !readVector(p, 4, &hi))
        return 0;
    const float share = p[5].floatValue * static_cast<float>(o->vertexCount);
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &rot);
    mat4AddTranslationVec(&m, &pos);
    int inside = 0;
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3 q = placePoint(o->vertices[i].pos, m);
        if (lo.x < q.x && q.x < hi.x && lo.y < q.y && q.y < hi.y && lo.z < q.z && q.z < hi.z) {
            inside++;
            if (static_cast<float>(inside) > share) return 1;
        }
    }
    return 0;
}

// ---- projections ----

// (x, y, z, 1) x M, the first three divided by the fourth; false for a
// point on the camera plane (fourth component 0).
bool throughMatrix(const Vector3& p, const Matrix4& m, Vector3* out)
{
    const Vector3 q = placePoint(p, m);
    const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    if (w == 0.0f || !std::isfinite(w)) return false;
    *out = {q.x / w, q.y / w, q.z / w};
    return true;
}
// Through the view, and for the screen forms the projection and the
// viewport too; (0, 0, 0) when a step divides by zero.
Vector3 project(const Vector3& p, bool screen)
{
    const RenderDevice* d = currentSceneDevice();
    Vector3 v;
    if (!throughMatrix(p, d->matrices[kViewMatrix], &v)) return {0, 0, 0};
    if (!screen) return v;
    if (!throughMatrix(v, d->matrices[kProjectionMatrix], &v)) return {0, 0, 0};
    if (!throughMatrix(v, d->matrices[kScreenMatrix], &v)) return {0, 0, 0};
    return v;
}
int32_t projectObject(ScriptVariable* p, bool screen)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    if (!o) return -1;
    return writeVector(p, 1, project(o->position, screen)) ? 0 : -1;
}
int32_t getObject(ScriptVariable* p) { return projectObject(p, false); }
int32_t getObject2d(ScriptVariable* p) { return projectObject(p, true); }
// The local position: the object's own placement is not applied.
int32_t projectVertex(ScriptVariable* p, bool screen)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    if (!isVertexOf(o, p[1].intValue)) return -1;
    return writeVector(p, 2, project(o->vertices[p[1].intValue].pos, screen)) ? 0 : -1;
}
int32_t getVectorObject(ScriptVariable* p) { return projectVertex(p, false); }
int32_t getVectorObject2d(ScriptVariable* p) { return projectVertex(p, true); }
int32_t getVectorObjectFace(ScriptVariable* p)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    if (!isFaceOf(o, p[1].intValue)) return -1;
    const int32_t* v = o->faces[p[1].intValue].v;
    for (int k = 0; k < 3; k++)
        if (!isVertexOf(o, v[k])) return -1;
    const Vector3 c =
        vecScale(vecAdd(vecAdd(o->vertices[v[0]].pos, o->vertices[v[1]].pos), o->vertices[v[2]].pos), 1.0f / 3.0f);
    return writeVector(p, 2, project(c, false)) ? 0 : -1;
}

// ---- animated vertex positions ----

BoneTree* treeOf(int wo, MeshObject* o)
{
    BoneTree* scene = currentScene && wo >= 0 && wo < kSceneWorldObjects ? currentScene->worldBoneTrees[wo] : nullptr;
    return scene ? scene : o->boneTree;
}
bool hasMatrix(const BoneTree* tree, int id) { return tree->matrices && id >= 0 && id < tree->matrixCount; }

// Posed by the skeleton (which stays posed), else blended between vertex
// keys, else (0, 0, 0).
int32_t getAnimWorldVertexCoo(ScriptVariable* p)
{
    const int wo = p[0].intValue, nv = p[1].intValue, k1 = p[2].intValue, k2 = p[3].intValue;
    const float t = p[4].floatValue;
    MeshObject* o = worldObjectAt(wo);
    float* out = cellFloats(p, 5, 3);
    if (!out) return -1;
    if (!isVertexOf(o, nv)) {
        storeVector(out, {0, 0, 0});
        return -1;
    }
    if (BoneTree* tree = treeOf(wo, o)) {
        interpolateTreeKeys(tree, k1, k2, t);
        updateTreeMatrices(tree);
        const int bone = o->vertices[nv].boneIndices[0];
        storeVector(out,
                    hasMatrix(tree, bone) ? placePoint(o->vertices[nv].pos, tree->matrices[bone]) : Vector3{0, 0, 0});
        return 0;
    }
    if (o->keyCount > 0) {
        if (!isKeyOf(o, k1) || !isKeyOf(o, k2)) {
            storeVector(out, {0, 0, 0});
            return -1;
        }
        const Vector3 a = o->keys[k1][nv].pos, b = o->keys[k2][nv].pos;
        storeVector(out, vecAdd(a, vecScale(vecSub(b, a), t)));
        return 0;
    }
    storeVector(out, {0, 0, 0});
    return 0;
}

// A random point of the posed skeleton: a drawn node's pivot when it has no
// children, else a point on the bone to one of its children. A drawn id
// that names no node (a tree with gaps in its ids) gives (0, 0, 0).
int32_t getAnimWorldVertexRandomHomogeneCoo(ScriptVariable* p)
{
    const int wo = p[0].intValue;
    MeshObject* o = worldObjectAt(wo);
    float* out = cellFloats(p, 4, 3);
    if (!out) return -1;
    storeVector(out, {0, 0, 0});
    if (!o) return -1;
    BoneTree* tree = treeOf(wo, o);
    if (!tree || !tree->root) return 0;
    interpolateTreeKeys(tree, p[1].intValue, p[2].intValue, p[3].floatValue);
    updateTreeMatrices(tree);
    int count = 0;
    countTreeNodes(tree, tree->root, &count);
    if (count <= 0) return 0;
    BoneNode* node = nullptr;
    findTreeNode(tree, tree->root, &node, crtRand() % count);
    if (!node) return 0;
    if (node->childCount <= 0) {
        storeVector(out, node->pivot);
        return 0;
    }
    const int children = std::min(node->childCount, kBoneChildSlots);
    const BoneNode* child = node->children[crtRand() % children];
    const float s = static_cast<float>(crtRand() % 1000) / 1000.0f;
    if (!child || !hasMatrix(tree, node->id)) return 0;
    const Matrix4& m = tree->matrices[node->id];
    const Vector3 a = placePoint(node->pivot, m), b = placePoint(child->pivot, m);
    storeVector(out, vecAdd(a, vecScale(vecSub(b, a), s)));
    return 0;
}

// clang-format off
#define VECTOR_CELL(sig, T, V, S) {sig, vectorCell<T, V, S>, nullptr, nullptr}
#define AXIS_CELLS(name, T, V, S)                                                   \
    {"float " name "X(int n,int nv)", nullptr, componentCell<T, V, S, 0>, nullptr}, \
    {"float " name "Y(int n,int nv)", nullptr, componentCell<T, V, S, 1>, nullptr}, \
    {"float " name "Z(int n,int nv)", nullptr, componentCell<T, V, S, 2>, nullptr}
// clang-format on

const NativeBody kObjectGeometryBodies[] = {
    // The readers: (table, value, space) cells, vector and axis forms.
    VECTOR_CELL("int getWorldVertex(int n,int nv,vector v)", kWorld, kPosition, kLocal),
    VECTOR_CELL("int getWorldVertexCalc(int n,int nv,vector v)", kWorld, kPosition, kWorldSpace),
    VECTOR_CELL("int getWorldNormal(int n,int nv,vector v)", kWorld, kNormal, kLocal),
    VECTOR_CELL("int getWorldNormalCalc(int n,int nv,vector v)", kWorld, kNormal, kWorldSpace),
    VECTOR_CELL("int getWorldFaceNormal(int n,int nv,vector v)", kWorld, kFaceNormal, kLocal),
    VECTOR_CELL("int getWorldFaceNormalCalc(int n,int nv,vector v)", kWorld, kFaceNormal, kWorldSpace),
    VECTOR_CELL("int getAddedVertex(int n,int nv,vector v)", kAdded, kPosition, kLocal),
    VECTOR_CELL("int getAddedVertexCalc(int n,int nv,vector v)", kAdded, kPosition, kWorldSpace),
    VECTOR_CELL("int getAddedNormal(int n,int nv,vector v)", kAdded, kNormal, kLocal),
    VECTOR_CELL("int getAddedNormalCalc(int n,int nv,vector v)", kAdded, kNormal, kWorldSpace),
    VECTOR_CELL("int getAddedFaceNormal(int n,int nv,vector v)", kAdded, kFaceNormal, kLocal),
    VECTOR_CELL("int getAddedFaceNormalCalc(int n,int nv,vector v)", kAdded, kFaceNormal, kWorldSpace),
    AXIS_CELLS("getObjectWn", kWorld, kPosition, kLocal),
    AXIS_CELLS("getObjectCalcWn", kWorld, kPosition, kWorldSpace),
    AXIS_CELLS("getObjectNormalWn", kWorld, kNormal, kLocal),
    AXIS_CELLS("getObjectNormalCalcWn", kWorld, kNormal, kWorldSpace),
    AXIS_CELLS("getObjectFaceNormalWn", kWorld, kFaceNormal, kLocal),
    AXIS_CELLS("getObjectFaceNormalCalcWn", kWorld, kFaceNormal, kWorldSpace),
    AXIS_CELLS("getObjectWAddn", kAdded, kPosition, kLocal),
    AXIS_CELLS("getObjectCalcWAddn", kAdded, kPosition, kWorldSpace),
    AXIS_CELLS("getObjectNormalWAddn", kAdded, kNormal, kLocal),
    AXIS_CELLS("getObjectNormalCalcWAddn", kAdded, kNormal, kWorldSpace),
    AXIS_CELLS("getObjectFaceNormalWAddn", kAdded, kFaceNormal, kLocal),
    AXIS_CELLS("getObjectFaceNormalCalcWAddn", kAdded, kFaceNormal, kWorldSpace),
    // Face indices and counts.
    {"int getWFaceIndices0(int n,int nf)", faceIndexCell<kWorld, 0>, nullptr, nullptr},
    {"int getWFaceIndices1(int n,int nf)", faceIndexCell<kWorld, 1>, nullptr, nullptr},
    {"int getWFaceIndices2(int n,int nf)", faceIndexCell<kWorld, 2>, nullptr, nullptr},
    {"int getWAddFaceIndices0(int n,int nf)", faceIndexCell<kAdded, 0>, nullptr, nullptr},
    {"int getWAddFaceIndices1(int n,int nf)", faceIndexCell<kAdded, 1>, nullptr, nullptr},
    {"int getWAddFaceIndices2(int n,int nf)", faceIndexCell<kAdded, 2>, nullptr, nullptr},
    {"int getWorldnv(int n)", getWorldnv, nullptr, nullptr},
    {"int getWorldnf(int n)", getWorldnf, nullptr, nullptr},
    {"int getAddednv(int n)", getAddednv, nullptr, nullptr},
    {"int getAddednf(int n)", getAddednf, nullptr, nullptr},
    // The selected object.
    {"int getnbVertices()", getnbVertices, nullptr, nullptr},
    {"int getnbFaces()", getnbFaces, nullptr, nullptr},
    {"int getVertex(int n,vector v)", getVertex, nullptr, nullptr},
    {"int getNormal(int n,vector n)", getNormal, nullptr, nullptr},
    {"float getWeight(int nv,int i)", nullptr, getWeight, nullptr},
    {"int getTag(int n)", getTag, nullptr, nullptr},
    // Vertex keys.
    {"int getWorldMorphVertex(int n,int key,int nv,vector v)", morphCell<kWorld, false>, nullptr, nullptr},
    {"int getWorldMorphNormal(int n,int key,int nv,vector v)", morphCell<kWorld, true>, nullptr, nullptr},
    {"int getAddedMorphVertex(int n,int key,int nv,vector v)", morphCell<kAdded, false>, nullptr, nullptr},
    {"int getAddedMorphNormal(int n,int key,int nv,vector v)", morphCell<kAdded, true>, nullptr, nullptr},
    // Recalculation, bounds, radius and cells.
    {"int worldCalculate(int n)", worldCalculate, nullptr, nullptr},
    {"int addedCalculate(int n)", addedCalculate, nullptr, nullptr},
    {"int boundingsAdded(int wo,vector mini,vector maxi,vector bound)", boundingsAdded, nullptr, nullptr},
    {"int boundingsWorld(int wo,vector mini,vector maxi,vector bound)", boundingsWorld, nullptr, nullptr},
    {"int boundingsAddedCalc(int wo,vector mini,vector maxi,vector bound)", boundingsAddedCalc, nullptr, nullptr},
    {"int boundingsWorldCalc(int wo,vector mini,vector maxi,vector bound)", boundingsWorldCalc, nullptr, nullptr},
    {"float radiusAdded(int n)", nullptr, radiusAdded, nullptr},
    {"float radius(int n)", nullptr, radius, nullptr},
    {"float radiusAddedCalc(int n)", nullptr, radiusAddedCalc, nullptr},
    {"float radiusCalc(int n)", nullptr, radiusCalc, nullptr},
    {"int setAddedPrecalc(int wo)", setAddedPrecalc, nullptr, nullptr},
    {"int setWorldPrecalc(int wo)", setWorldPrecalc, nullptr, nullptr},
    {"int setAddedPrecalcCalc(int wo)", setAddedPrecalcCalc, nullptr, nullptr},
    {"int setWorldPrecalcCalc(int wo)", setWorldPrecalcCalc, nullptr, nullptr},
    {"int getLocalWorld(int wo,float x1,float y1,float x2,float y2,vector G,vector N)", getLocalWorld, nullptr,
     nullptr},
    {"int getLocalAdded(int add,float x1,float y1,float x2,float y2,vector G,vector N)", getLocalAdded, nullptr,
     nullptr},
    {"int getLocalWorldCalc(int wo,float x1,float y1,float x2,float y2,vector G,vector N)", getLocalWorldCalc, nullptr,
     nullptr},
    {"int getLocalAddedCalc(int add,float x1,float y1,float x2,float y2,vector G,vector N)", getLocalAddedCalc, nullptr,
     nullptr},
    // Nearest vertex, farthest neighbour, box content.
    {"int getCloserVertex(int wo,vector p)", getCloserVertex, nullptr, nullptr},
    {"int getCloserVertexCalc(int wo,vector p)", getCloserVertexCalc, nullptr, nullptr},
    {"int getCloserVertexAdded(int wo,vector p)", getCloserVertexAdded, nullptr, nullptr},
    {"int getCloserVertexAddedCalc(int wo,vector p)", getCloserVertexAddedCalc, nullptr, nullptr},
    {"int getLongerDirection(int wo,int nv,vector result)", longerDirectionCell<kWorld, false, false>, nullptr,
     nullptr},
    {"int getLongerDirectionCalc(int wo,int nv,vector result)", longerDirectionCell<kWorld, true, false>, nullptr,
     nullptr},
    {"int getLongerDirectionAdd(int wo,int nv,vector result)", longerDirectionCell<kAdded, false, false>, nullptr,
     nullptr},
    {"int getLongerDirectionAddCalc(int wo,int nv,vector result)", longerDirectionCell<kAdded, true, false>, nullptr,
     nullptr},
    {"int getLongerDirectionFrom(int wo,int nv,vector dir,vector result)", longerDirectionCell<kWorld, false, true>,
     nullptr, nullptr},
    {"int getLongerDirectionFromCalc(int wo,int nv,vector dir,vector result)", longerDirectionCell<kWorld, true, true>,
     nullptr, nullptr},
    {"int getLongerDirectionFromAdd(int wo,int nv,vector dir,vector result)", longerDirectionCell<kAdded, false, true>,
     nullptr, nullptr},
    {"int getLongerDirectionFromAddCalc(int wo,int nv,vector dir,vector result)",
     longerDirectionCell<kAdded, true, true>, nullptr, nullptr},
    {"int isInABox(int wo,vector rot,vector pos,vector mini,vector maxi,float pc)", isInABox, nullptr, nullptr},
    // Projections and animated vertex positions.
    {"int getObject(int nobj,vector v)", getObject, nullptr, nullptr},
    {"int getObject2d(int nobj,vector v)", getObject2d, nullptr, nullptr},
    {"int getVectorObject(int nobj,int nv,vector v)", getVectorObject, nullptr, nullptr},
    {"int getVectorObject2d(int nobj,int nv,vector v)", getVectorObject2d, nullptr, nullptr},
    {"int getVectorObjectFace(int nobj,int nf,vector v)", getVectorObjectFace, nullptr, nullptr},
    {"int getAnimWorldVertexCoo(int wo,int nv,int k1,int k2,float t,vector res)", getAnimWorldVertexCoo, nullptr,
     nullptr},
    {"int getAnimWorldVertexRandomHomogeneCoo(int wo,int k1,int k2,float t,vector res)",
     getAnimWorldVertexRandomHomogeneCoo, nullptr, nullptr},
};

#undef VECTOR_CELL
#undef AXIS_CELLS

}  // namespace

const NativeFamily objectGeometryNativeFamily = {
    "natives/object_geometry.cpp", kObjectGeometryBodies,
    (int)(sizeof(kObjectGeometryBodies) / sizeof(kObjectGeometryBodies[0]))};

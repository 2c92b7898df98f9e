// Navigation-mesh natives: a world or added object whose faces are walkable
// cells. The face under (or nearest to) a position, whether the last query
// found its face by a hit, the added objects named as navigation meshes, and
// the next point to walk toward: a greedy choice among the face's edge
// midpoints, or the first step of the bounded searches over the face
// neighbours (procgen/navigation.h), optionally with an int array of faces
// to avoid. Every position is a world position; the objects' world vertex
// positions are read as they are.
//
// Object numbers are checked against their tables and face numbers against
// the object (a bad one: -1 from the face queries, 0 with res untouched from
// the next-point queries); an avoid array is read no further than its length.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh/segment_queries.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "procgen/navigation.h"

using namespace objectnatives;

namespace {

// The greedy choice skips an edge whose midpoint lies this near the walker;
// a walker this near (horizontally) to its point is sent on to the next face.
constexpr float kNavEdgeTolerance = 0.01f;
constexpr float kNavArrivedDistance = 0.1f;
constexpr float kNavGreedyStart = 1000000.0f;

uint8_t intersectedFlag = 0;

MeshObject* navObject(bool world, int n)
{
    MeshObject* o = world ? worldObjectAt(n) : addedObjectAt(n);
    return o && o->faces && o->vertices && o->faceCount > 0 ? o : nullptr;
}

bool faceOk(const MeshObject* o, int f)
{
    if (!isFaceOf(o, f)) return false;
    const MeshFace& face = o->faces[f];
    for (int k = 0; k < 3; k++)
        if (!isVertexOf(o, face.v[k])) return false;
    return true;
}

Vector3 add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float distanceOf(Vector3 a, Vector3 b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vector3 worldOf(const MeshObject* o, int f, int corner) { return o->vertices[o->faces[f].v[corner]].world; }

Vector3 centroidOf(const MeshObject* o, int f)
{
    const Vector3 a = worldOf(o, f, 0), b = worldOf(o, f, 1), c = worldOf(o, f, 2);
    return {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
}

// Slot 0 is edge A-B, 1 B-C, 2 C-A.
Vector3 edgeMidpoint(const MeshObject* o, int f, int slot)
{
    const Vector3 a = worldOf(o, f, slot), b = worldOf(o, f, (slot + 1) % 3);
    return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
}

int neighbourOf(const MeshObject* o, int f, int slot)
{
    const int n = o->faces[f].neighbour[slot];
    return faceOk(o, n) ? n : -1;
}

void ensureNeighbours(MeshObject* o)
{
    if (!o->neighboursReady) computeFaceNeighbours(o);
}

// The face holding pos by the given test, the first in index order (the
// intersected flag set); else the face whose centroid is nearest pos.
template <typename Holds>
int findFace(MeshObject* o, Vector3 pos, Holds holds)
{
    intersectedFlag = 0;
    if (!o) return -1;
    for (int f = 0; f < o->faceCount; f++) {
        if (!faceOk(o, f)) continue;
        if (holds(f)) {
            intersectedFlag = 1;
            return f;
        }
    }
    int best = -1;
    float bestDistance = 0.0f;
    for (int f = 0; f < o->faceCount; f++) {
        if (!faceOk(o, f)) continue;
        const float d = distanceOf(centroidOf(o, f), pos);
        if (best < 0 || d < bestDistance) {
            best = f;
            bestDistance = d;
        }
    }
    return best;
}

int faceOver(bool world, ScriptVariable* p)
{
    Vector3 pos;
    MeshObject* o = navObject(world, p[0].intValue);
    if (!readVector(p, 1, &pos)) return -1;
    return findFace(o, pos, [&](int f) { return isPointOverFace(o, f, pos); });
}

int faceAlong(bool world, ScriptVariable* p, Vector3 pos, Vector3 along)
{
    MeshObject* o = navObject(world, p[0].intValue);
    const Vector3 end = add(pos, along);
    return findFace(o, pos, [&](int f) { return intersectSegmentFaceTolerant(o, pos, end, f); });
}

int faceVertical(bool world, ScriptVariable* p)
{
    Vector3 pos;
    if (!readVector(p, 1, &pos)) return -1;
    return faceAlong(world, p, pos, Vector3{0.0f, p[2].floatValue, 0.0f});
}

int faceVector(bool world, ScriptVariable* p)
{
    Vector3 pos, n;
    if (!readVector(p, 1, &pos) || !readVector(p, 2, &n)) return -1;
    return faceAlong(world, p, pos, n);
}

int32_t getWorldNavMeshFace(ScriptVariable* p) { return faceOver(true, p); }
int32_t getAddedNavMeshFace(ScriptVariable* p) { return faceOver(false, p); }
int32_t getWorldNavMeshFace3D(ScriptVariable* p) { return faceVertical(true, p); }
int32_t getAddedNavMeshFace3D(ScriptVariable* p) { return faceVertical(false, p); }
int32_t getWorldNavMeshFace3DVector(ScriptVariable* p) { return faceVector(true, p); }
int32_t getAddedNavMeshFace3DVector(ScriptVariable* p) { return faceVector(false, p); }

int32_t intersectedNavMeshFace(ScriptVariable*) { return intersectedFlag; }

int32_t isNavMesh(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    return o && std::strncmp(o->name, "NAVADD", 6) == 0 ? 1 : 0;
}

// The midpoint of the neighbour edge nearest dest that the walker is not
// standing on; the face's centroid when there is none.
Vector3 greedyPoint(const MeshObject* o, int f, Vector3 pos, Vector3 dest)
{
    float best = kNavGreedyStart;
    int chosen = -1;
    for (int s = 0; s < 3; s++) {
        if (neighbourOf(o, f, s) < 0) continue;
        const Vector3 m = edgeMidpoint(o, f, s);
        const float d = distanceOf(m, dest);
        if (d < best && distanceOf(m, pos) > kNavEdgeTolerance) {
            best = d;
            chosen = s;
        }
    }
    return chosen >= 0 ? edgeMidpoint(o, f, chosen) : centroidOf(o, f);
}

int nextGreedy(bool world, ScriptVariable* p)
{
    MeshObject* o = navObject(world, p[0].intValue);
    const int f = p[1].intValue;
    Vector3 pos, dest;
    if (!o || !faceOk(o, f) || !readVector(p, 2, &pos) || !readVector(p, 3, &dest)) return 0;
    ensureNeighbours(o);
    writeVector(p, 4, greedyPoint(o, f, pos, dest));
    return 0;
}

int32_t getWorldNavMeshNextFromVector(ScriptVariable* p) { return nextGreedy(true, p); }
int32_t getAddedNavMeshNextFromVector(ScriptVariable* p) { return nextGreedy(false, p); }

// The visited marks before a search: all clear, or the avoid array's
// entries (faces past its end are free), the start face always free.
void setMarks(MeshObject* o, int start, const std::vector<int32_t>* avoid)
{
    for (int f = 0; f < o->faceCount; f++)
        o->faces[f].tag = avoid && size_t(f) < avoid->size() ? ((*avoid)[size_t(f)] != 0 ? 1 : 0) : 0;
    if (avoid) o->faces[start].tag = 0;
}

// The recursive next point: the exact search, then (with the best distance
// kept) the search toward the face nearest the target; the edge of the
// first step, else the greedy choice; a walker already at its edge is sent
// on to the next face's centroid, and one already at the greedy point to
// the start face's centroid.
int nextRecursive(MeshObject* o, ScriptVariable* p, int resCell, const std::vector<int32_t>* avoid)
{
    const int start = p[1].intValue, end = p[2].intValue, max = p[5].intValue;
    Vector3 pos, dest;
    if (!o || !faceOk(o, start) || !faceOk(o, end) || !readVector(p, 3, &pos) || !readVector(p, 4, &dest)) return 0;
    ensureNeighbours(o);
    setMarks(o, start, avoid);
    navSearch = NavSearchResult{-1, 0, kNavStartDistance};
    navMeshFindStepToFace(0, max, start, end, o);
    setMarks(o, start, avoid);
    if (navSearch.firstStep < 0) navMeshFindStepTowardFace(0, max, start, end, o);
    const int step = navSearch.firstStep;
    const bool stepped = step >= 0 && step < 3;
    Vector3 point = stepped ? edgeMidpoint(o, start, step) : greedyPoint(o, start, pos, dest);
    const float dx = point.x - pos.x, dz = point.z - pos.z;
    if (std::sqrt(dx * dx + dz * dz) < kNavArrivedDistance) {
        if (stepped) {
            const int next = neighbourOf(o, start, step);
            if (next >= 0) point = centroidOf(o, next);
        } else {
            point = centroidOf(o, start);
        }
    }
    writeVector(p, resCell, point);
    return navSearch.foundAtStart ? 1 : 0;
}

int nextRec(bool world, ScriptVariable* p) { return nextRecursive(navObject(world, p[0].intValue), p, 6, nullptr); }

// The avoid array: an int array of the running program named by cell 6.
int nextRecAvoid(bool world, ScriptVariable* p)
{
    ScriptFunction* f = nativeRunningFunction();
    const std::string name = nativeCellText(f, &p[6]);
    ScriptVariable* v = name.empty() ? nullptr : nativeFindVariable(f, name.c_str());
    if (!v || v->type != kVarIntArray) return 1;
    int64_t bytes = 0;
    const uint8_t* data = nativeVariableStorage(f, v, &bytes);
    const int64_t count = data ? std::min<int64_t>(nativeElementCount(f, v), bytes / 4) : 0;
    std::vector<int32_t> avoid(size_t(std::max<int64_t>(count, 0)));
    if (count > 0) std::memcpy(avoid.data(), data, size_t(count) * 4);
    return nextRecursive(navObject(world, p[0].intValue), p, 7, &avoid);
}

int32_t getWorldRecNavMeshNextFromVector(ScriptVariable* p) { return nextRec(true, p); }
int32_t getAddedRecNavMeshNextFromVector(ScriptVariable* p) { return nextRec(false, p); }
int32_t getWorldRecNavMeshNextFromVectorAvoid(ScriptVariable* p) { return nextRecAvoid(true, p); }
int32_t getAddedRecNavMeshNextFromVectorAvoid(ScriptVariable* p) { return nextRecAvoid(false, p); }

const NativeBody kNavMeshBodies[] = {
    {"int getWorldNavMeshFace(int wo,vector pos)", getWorldNavMeshFace, nullptr, nullptr},
    {"int getAddedNavMeshFace(int wo,vector pos)", getAddedNavMeshFace, nullptr, nullptr},
    {"int getWorldNavMeshFace3D(int wo,vector pos,float h)", getWorldNavMeshFace3D, nullptr, nullptr},
    {"int getAddedNavMeshFace3D(int wo,vector pos,float h)", getAddedNavMeshFace3D, nullptr, nullptr},
    {"int getWorldNavMeshFace3DVector(int wo,vector pos,vector N)", getWorldNavMeshFace3DVector, nullptr, nullptr},
    {"int getAddedNavMeshFace3DVector(int wo,vector pos,vector N)", getAddedNavMeshFace3DVector, nullptr, nullptr},
    {"int intersectedNavMeshFace()", intersectedNavMeshFace, nullptr, nullptr},
    {"int isNavMesh(int n)", isNavMesh, nullptr, nullptr},
    {"int getWorldNavMeshNextFromVector(int wo,int nf,vector pos,vector dest,vector res)",
     getWorldNavMeshNextFromVector, nullptr, nullptr},
    {"int getAddedNavMeshNextFromVector(int wo,int nf,vector pos,vector dest,vector res)",
     getAddedNavMeshNextFromVector, nullptr, nullptr},
    {"int getWorldRecNavMeshNextFromVector(int wo,int start,int end,vector pos,vector dest,int max,vector res)",
     getWorldRecNavMeshNextFromVector, nullptr, nullptr},
    {"int getAddedRecNavMeshNextFromVector(int wo,int start,int end,vector pos,vector dest,int max,vector res)",
     getAddedRecNavMeshNextFromVector, nullptr, nullptr},
    {"int getWorldRecNavMeshNextFromVectorAvoid(int wo,int start,int end,vector pos,vector dest,int max,char * "
     "evict,vector res)",
     getWorldRecNavMeshNextFromVectorAvoid, nullptr, nullptr},
    {"int getAddedRecNavMeshNextFromVectorAvoid(int wo,int start,int end,vector pos,vector dest,int max,char * "
     "evict,vector res)",
     getAddedRecNavMeshNextFromVectorAvoid, nullptr, nullptr},
};

}  // namespace

const NativeFamily navMeshNativeFamily = {"natives/nav_meshes.cpp", kNavMeshBodies,
                                          (int)(sizeof(kNavMeshBodies) / sizeof(kNavMeshBodies[0]))};

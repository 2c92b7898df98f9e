// Face vertex pointers, neighbour tables, oriented edge searches, the tag
// reset and the smoothing-group spread.
#include "mesh/face_topology.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh/vertex_weld.h"

namespace {

// One use of a vertex by a face: the face and its other two vertex indices.
struct VertexUse {
    int face;
    int other1, other2;
};

// The neighbour build's working arrays, kept from call to call on each thread
// (the boolean workers build tables on their own threads at once).
struct NeighbourScratch {
    std::vector<int> start;
    std::vector<VertexUse> uses;

    // After a very large object the arrays are given back.
    void release(std::size_t vertices, std::size_t useCount)
    {
        if (vertices > kKept || useCount > 3 * kKept) *this = NeighbourScratch{};
    }
    static constexpr std::size_t kKept = 1u << 16;  // about 2.6 MB kept per thread
};

thread_local NeighbourScratch neighbourScratch;

}  // namespace

void computeFaceNeighbours(MeshObject* object) {
    int faceCount = object->faceCount;
    if (faceCount <= 0) return;
    object->neighboursReady = 1;

    // Per vertex, its uses by faces in ascending face order (a face that
    // names a vertex twice is listed twice), stored as one array with an
    // offset per vertex: the uses of v are start[v] to start[v + 1] - 1.
    int vertexCount = object->vertexCount > 0 ? object->vertexCount : 0;
    NeighbourScratch& w = neighbourScratch;
    w.start.resize(static_cast<std::size_t>(vertexCount) + 2);
    int* const start = w.start.data();  // plain pointers: the stores below may not alias them
    std::fill(start, start + vertexCount + 2, 0);
    const MeshFace* faces = object->faces;
    const uint32_t count = static_cast<uint32_t>(vertexCount);  // a negative index reads as one above it
    auto inRange = [count](int v) { return static_cast<uint32_t>(v) < count; };
    for (int i = 0; i < faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            const int v = faces[i].v[k];
            if (inRange(v)) start[v + 2]++;
        }
    }
    for (int v = 0; v < vertexCount; v++) start[v + 2] += start[v + 1];
    const std::size_t useCount = static_cast<std::size_t>(start[vertexCount + 1]);
    if (w.uses.size() < useCount) w.uses.resize(useCount);
    VertexUse* const uses = w.uses.data();
    // Filled through start[v + 1], which ends as the end of v's uses and so
    // leaves start[v] as their beginning.
    for (int i = 0; i < faceCount; i++) {
        const int a = faces[i].v[0], b = faces[i].v[1], c = faces[i].v[2];
        if (inRange(a)) uses[start[a + 1]++] = VertexUse{i, b, c};
        if (inRange(b)) uses[start[b + 1]++] = VertexUse{i, c, a};
        if (inRange(c)) uses[start[c + 1]++] = VertexUse{i, a, b};
    }

    // The lowest face other than j that uses both a and b: the first use of
    // a, in ascending face order, by another face that also names b (for
    // a = b, by any other face).
    auto across = [uses, start, inRange](int j, int a, int b) -> int {
        if (!inRange(a) || !inRange(b)) return -1;
        const VertexUse* u = uses + start[a];
        const VertexUse* const end = uses + start[a + 1];
        if (a == b) {
            for (; u < end; ++u)
                if (u->face != j) return u->face;
            return -1;
        }
        for (; u < end; ++u)
            if ((u->other1 == b || u->other2 == b) && u->face != j) return u->face;
        return -1;
    };
    MeshFace* const out = object->faces;
    for (int j = 0; j < faceCount; j++) {
        const int a = out[j].v[0], b = out[j].v[1], c = out[j].v[2];
        const int n0 = across(j, a, b);
        const int n1 = across(j, b, c);
        const int n2 = across(j, c, a);
        out[j].neighbour[0] = n0;
        out[j].neighbour[1] = n1;
        out[j].neighbour[2] = n2;
    }
    w.release(static_cast<std::size_t>(vertexCount), useCount);
}

namespace {

// The welded neighbour build; with `keepCopy` its copy of the object comes
// back (its vertices as copied), else it is freed.
MeshObject* buildWeldedNeighbours(MeshObject* object, bool keepCopy) {
    if (object->faceCount <= 0) return nullptr;
    object->neighboursReady = 1;
    for (int i = 0; i < object->faceCount; i++) {
        object->faces[i].tag = 0;
        object->faces[i].group = i;  // the weld may reorder faces: the group word keeps the source index
    }
    MeshObject* copy = MeshObject_duplicate(object);
    if (!copy) return nullptr;
    // A kept copy's vertices carry their source index through the weld's
    // reordering in the working position, which neither the sort nor the
    // weld reads, so that what the weld writes can be put back.
    if (keepCopy)
        for (int32_t j = 0; j < copy->vertexCount; j++) std::memcpy(&copy->vertices[j].pos2.x, &j, sizeof j);
    MeshObject* welded = weldTaggedCorners(copy, toleranceSmall, 100.0f);  // only corners and groups are read
    if (welded) {
        computeFaceNeighbours(welded);
        auto sourceFace = [&](int k) -> int {
            int i = welded->faces[k].group;
            return (i >= 0 && i < object->faceCount) ? i : -1;
        };
        for (int k = 0; k < welded->faceCount; k++) {
            int i = sourceFace(k);
            if (i < 0) continue;
            for (int e = 0; e < 3; e++) {
                int n = welded->faces[k].neighbour[e];
                object->faces[i].neighbour[e] = (n >= 0 && n < welded->faceCount) ? sourceFace(n) : -1;
            }
        }
    }
    deleteMeshObject(welded);
    object->modified = 1;
    if (!keepCopy) {
        deleteMeshObject(copy);
        return nullptr;
    }
    for (int j = 0; j < copy->vertexCount; j++) {
        int32_t from;
        std::memcpy(&from, &copy->vertices[j].pos2.x, sizeof from);
        if (from >= 0 && from < object->vertexCount)
            copy->vertices[j] = object->vertices[from];  // the source's vertices are only read meanwhile
    }
    return copy;
}

}  // namespace

void computeFaceNeighboursWelded(MeshObject* object) { buildWeldedNeighbours(object, false); }

MeshObject* computeFaceNeighboursWeldedWithCopy(MeshObject* object) { return buildWeldedNeighbours(object, true); }

namespace {

// The lowest face other than `face` holding the directed edge (q, p).
int findReversedEdge(const MeshObject* object, int face, int p, int q) {
    for (int i = 0; i < object->faceCount; i++) {
        if (i == face) continue;
        const int32_t* v = object->faces[i].v;
        if ((v[0] == q && v[1] == p) || (v[1] == q && v[2] == p) || (v[2] == q && v[0] == p)) return i;
    }
    return -1;
}

}  // namespace

int findFaceAcrossEdge01(const MeshObject* object, int face) {
    if (face < 0 || face >= object->faceCount) return -1;
    const int32_t* v = object->faces[face].v;
    return findReversedEdge(object, face, v[0], v[1]);
}

int findFaceAcrossEdge12(const MeshObject* object, int face) {
    if (face < 0 || face >= object->faceCount) return -1;
    const int32_t* v = object->faces[face].v;
    return findReversedEdge(object, face, v[1], v[2]);
}

int findFaceAcrossEdge20(const MeshObject* object, int face) {
    if (face < 0 || face >= object->faceCount) return -1;
    const int32_t* v = object->faces[face].v;
    return findReversedEdge(object, face, v[2], v[0]);
}

void clearMeshTags(MeshObject* object) {
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        face.ref = 0;
        face.tag = 0;
        face.select = 0;
        face.texture = 0;
        face.texture2 = 0;
        face.group = 0;
        face.aux = 0;
    }
}

void spreadSmoothingGroup(MeshObject* object, int f, int s, int value) {
    int faceCount = object->faceCount;
    if (f < 0 || f >= faceCount || s < 0 || s >= faceCount || value == 0) return;
    Vector3 seed = object->faces[s].normal;
    float limit = 1.0f - toleranceMedium;
    // Depth first, neighbour 0 before 1 before 2: each entered face pushes
    // its neighbours in reverse so that neighbour 0 is taken next.
    std::vector<int> work{f};
    while (!work.empty()) {
        int k = work.back();
        work.pop_back();
        MeshFace& face = object->faces[k];
        if (face.tag != 0) continue;
        if (!(vec3Dot(&face.normal, &seed) > limit)) continue;
        face.tag = value;
        for (int e = 2; e >= 0; e--) {
            int n = face.neighbour[e];
            if (n >= 0 && n < faceCount) work.push_back(n);
        }
    }
}

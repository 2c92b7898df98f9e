// Face vertex pointers, neighbour tables, oriented edge searches, the tag
// reset and the smoothing-group spread.
#include "mesh/face_topology.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh/vertex_weld.h"

void computeFaceNeighbours(MeshObject* object) {
    int faceCount = object->faceCount;
    if (faceCount <= 0) return;
    object->neighboursReady = 1;

    // Per vertex, the faces that use it in ascending face order (a face that
    // names a vertex twice is listed twice), stored as one array with an
    // offset per vertex.
    int vertexCount = object->vertexCount > 0 ? object->vertexCount : 0;
    std::vector<int> start(static_cast<std::size_t>(vertexCount) + 1, 0);
    for (int i = 0; i < faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            int v = object->faces[i].v[k];
            if (v >= 0 && v < vertexCount) start[v + 1]++;
        }
    }
    for (int v = 0; v < vertexCount; v++) start[v + 1] += start[v];
    std::vector<int> fill(start.begin(), start.end() - 1);
    std::vector<int> incident(static_cast<std::size_t>(start[vertexCount]));
    for (int i = 0; i < faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            int v = object->faces[i].v[k];
            if (v >= 0 && v < vertexCount) incident[fill[v]++] = i;
        }
    }

    // The lowest face other than j that uses both a and b: the first common
    // entry of the two ascending lists, found by walking them side by side.
    auto across = [&](int j, int a, int b) -> int {
        if (a < 0 || a >= vertexCount || b < 0 || b >= vertexCount) return -1;
        int s = start[a], t = start[b];
        const int sEnd = start[a + 1], tEnd = start[b + 1];
        while (s < sEnd && t < tEnd) {
            const int p = incident[s], q = incident[t];
            if (p == j || p < q) {
                ++s;
            } else if (q < p) {
                ++t;
            } else {
                return p;
            }
        }
        return -1;
    };
    for (int j = 0; j < faceCount; j++) {
        MeshFace& face = object->faces[j];
        int a = face.v[0], b = face.v[1], c = face.v[2];
        int n0 = across(j, a, b);
        int n1 = across(j, b, c);
        int n2 = across(j, c, a);
        face.neighbour[0] = n0;
        face.neighbour[1] = n1;
        face.neighbour[2] = n2;
    }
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

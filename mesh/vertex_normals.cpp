// The vertex-normal routines, the position key and the vertex grid.
#include "mesh/vertex_normals.h"

#include "mesh/mesh_placement.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/face_normals.h"
#include "mesh/mesh_sort.h"

namespace {

// vec3Normalize of the vertex normal, with its operations in its order, in
// line: the normals pass makes one call a vertex otherwise.
void normaliseVertex(MeshVertex* v) {
    Vector3& n = v->normal;
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(length > 0.0f)) return;
    const float inverse = 1.0f / length;
    n.x *= inverse;
    n.y *= inverse;
    n.z *= inverse;
}

// The distinct face tags in order of first appearance.
std::vector<int> distinctTags(const MeshObject* object) {
    std::vector<int> tags;
    for (int i = 0; i < object->faceCount; i++) {
        int tag = object->faces[i].tag;
        bool known = false;
        for (int t : tags) known = known || t == tag;
        if (!known) tags.push_back(tag);
    }
    return tags;
}

bool cornerInRange(const MeshObject* object, const MeshFace& face) {
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return false;
    }
    return true;
}

// Every vertex's mark -1, then 0 on the vertices of the faces with the tag.
void markTagVertices(MeshObject* object, int tag) {
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = -1;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        if (face.tag != tag || !cornerInRange(object, face)) continue;
        for (int k = 0; k < 3; k++) object->vertices[face.v[k]].mark = 0;
    }
}

// For each key: the vertices take the key's positions, `compute` runs, and
// the vertex normals are stored into the key.
template <class Compute>
void perKeyNormals(MeshObject* object, Compute compute) {
    if (!object->keys) return;
    for (int k = 0; k < object->keyCount; k++) {
        KeyVertex* key = object->keys[k];
        if (!key) continue;
        for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos = key[i].pos;
        compute(object);
        for (int i = 0; i < object->vertexCount; i++) key[i].normal = object->vertices[i].normal;
    }
}

// One axis of the position key: int(1024 / extent x (p - min)), 0 on a flat
// axis or for a non-finite value, within 0..1024.
uint32_t keyAxis(float p, float lo, float extent) {
    if (!(extent > 0.0f)) return 0;
    float q = 1024.0f / extent * (p - lo);
    if (!(q >= 0.0f)) return 0;
    if (q > 1024.0f) return 1024;
    return static_cast<uint32_t>(q);
}

}  // namespace

void computePositionKeys(MeshObject* object) {
    Vector3 lo, hi;
    localVertexBox(object, &lo, &hi);
    Vector3 e = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        uint32_t key = keyAxis(v.pos.x, lo.x, e.x) + 1024u * keyAxis(v.pos.y, lo.y, e.y) +
                       1048576u * keyAxis(v.pos.z, lo.z, e.z);
        v.posKey = static_cast<int32_t>(key);
    }
}

void computeVertexNormalsAllFaces(MeshObject* object) {
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        v.mark = 0;
        v.normal = {0.0f, 0.0f, 0.0f};
        v.flag = 1;
    }
    accumulateRobustFaceNormals(object, 0, object->faceCount);
    for (int i = 0; i < object->vertexCount; i++) normaliseVertex(&object->vertices[i]);
}

void computeVertexNormals(MeshObject* object, int tag) {
    if (object->faceCount == 0 || object->kind == kMeshKindPoints) return;
    if (object->keyCount > 0 && object->keys) {
        // world and worldNormal keep the base positions and normals meanwhile.
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            v.world = v.pos;
            v.worldNormal = v.normal;
        }
        perKeyNormals(object, computeVertexNormalsAllFaces);
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            v.pos = v.world;
            v.normal = v.worldNormal;
        }
    }
    if (tag == -1) {
        for (int i = 0; i < object->vertexCount; i++) object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
        accumulateRobustFaceNormals(object, 0, object->faceCount);
        for (int i = 0; i < object->vertexCount; i++) normaliseVertex(&object->vertices[i]);
        return;
    }
    markTagVertices(object, tag);
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark == 0) object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
    }
    for (int i = 0; i < object->faceCount; i++) {
        if (object->faces[i].tag == tag) computeFaceNormalAndAccumulate(&object->faces[i], object);
    }
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark == 0) normaliseVertex(&object->vertices[i]);
    }
}

void computeVertexNormalsWeighted(MeshObject* object) {
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        if (!cornerInRange(object, face)) {
            face.normal = {0.0f, 0.0f, 0.0f};
            continue;
        }
        const Vector3& a = object->vertices[face.v[0]].pos;
        const Vector3& b = object->vertices[face.v[1]].pos;
        const Vector3& c = object->vertices[face.v[2]].pos;
        Vector3 p = {c.x - a.x, c.y - a.y, c.z - a.z};
        Vector3 q = {b.x - a.x, b.y - a.y, b.z - a.z};
        Vector3 n;
        vec3Cross(&n, &p, &q);
        face.normal = n;
        for (int k = 0; k < 3; k++) {
            Vector3& sum = object->vertices[face.v[k]].normal;
            sum.x += n.x;
            sum.y += n.y;
            sum.z += n.z;
        }
    }
    for (int i = 0; i < object->vertexCount; i++) normaliseVertex(&object->vertices[i]);
}

void computeSharedNormalsCore(MeshObject* object, int tag) {
    (void)tag;  // every caller asks for the whole object
    for (int i = 0; i < object->vertexCount; i++) {
        object->vertices[i].mark = 0;
        object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
    }
    computePositionKeys(object);
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 1;
    for (int i = 0; i < object->faceCount; i++) accumulateFaceNormalShared(&object->faces[i], object);
    for (int i = 0; i < object->vertexCount; i++) normaliseVertex(&object->vertices[i]);
}

void computeVertexNormalsShared(MeshObject* object, int tag) {
    if (object->kind == kMeshKindPoints) return;
    if (object->keyCount > 0) {
        perKeyNormals(object, [tag](MeshObject* o) { computeSharedNormalsCore(o, tag); });
    }
    computeSharedNormalsCore(object, tag);
}

void computeTagNormalsMerged(MeshObject* object, int tag) {
    markTagVertices(object, tag);
    computePositionKeys(object);
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark == 0) object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
    }
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 0;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        if (face.tag != tag || !cornerInRange(object, face)) continue;
        for (int k = 0; k < 3; k++) object->vertices[face.v[k]].flag = 1;
    }
    if (object->faceCount > kVertexGridFaceLimit) {
        VertexGrid grid;
        buildVertexGrid(&grid, object, 0);
        object->vertexGrid = &grid;
        for (int i = 0; i < object->faceCount; i++) {
            if (object->faces[i].tag == tag) accumulateFaceNormalSharedGrid(&object->faces[i], object);
        }
        freeVertexGrid(&grid);
        object->vertexGrid = nullptr;
    } else {
        for (int i = 0; i < object->faceCount; i++) {
            if (object->faces[i].tag == tag) accumulateFaceNormalSharedWindow(&object->faces[i], object);
        }
    }
    for (int i = 0; i < object->vertexCount; i++) normaliseVertex(&object->vertices[i]);
}

void computeVertexNormalsByTag(MeshObject* object) {
    if (object->kind == kMeshKindPoints) return;
    object->sortWindow = sortVerticesAlongLongestAxis(object);
    if (object->keyCount > 0) {
        perKeyNormals(object, [](MeshObject* o) { computeSharedNormalsCore(o, -1); });
    }
    for (int tag : distinctTags(object)) computeTagNormalsMerged(object, tag);
}

void computeVertexNormalsEachTag(MeshObject* object) {
    if (object->keyCount > 0) {
        perKeyNormals(object, [](MeshObject* o) { computeSharedNormalsCore(o, -1); });
    }
    for (int tag : distinctTags(object)) computeVertexNormals(object, tag);
}

void buildVertexGrid(VertexGrid* grid, MeshObject* object, int mode) {
    Vector3 lo = {100000.0f, 100000.0f, 100000.0f};
    Vector3 hi = {-100000.0f, -100000.0f, -100000.0f};
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        if (p.x < lo.x) lo.x = p.x;
        if (p.y < lo.y) lo.y = p.y;
        if (p.z < lo.z) lo.z = p.z;
        if (p.x > hi.x) hi.x = p.x;
        if (p.y > hi.y) hi.y = p.y;
        if (p.z > hi.z) hi.z = p.z;
    }
    float pad = toleranceLarge;
    lo = {lo.x - pad, lo.y - pad, lo.z - pad};
    hi = {hi.x + pad, hi.y + pad, hi.z + pad};
    Vector3 e = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};

    // Cells along the longest axis: 64, or scaled to the mean edge length.
    int c = kVertexGridMaxCells;
    if (object->faceCount > 0 && mode != kVertexGridNoScale) {
        double sum = 0.0;
        int edges = 0;
        for (int i = 0; i < object->faceCount; i++) {
            const MeshFace& face = object->faces[i];
            if (!cornerInRange(object, face)) continue;
            const Vector3& a = object->vertices[face.v[0]].pos;
            const Vector3& b = object->vertices[face.v[1]].pos;
            const Vector3& cc = object->vertices[face.v[2]].pos;
            Vector3 ab = {b.x - a.x, b.y - a.y, b.z - a.z};
            Vector3 ac = {cc.x - a.x, cc.y - a.y, cc.z - a.z};
            sum += vec3Length(&ab) + vec3Length(&ac);
            edges += 2;
        }
        float mean = edges > 0 ? static_cast<float>(sum / edges) : 0.0f;
        float cells = vec3Length(&e) / mean / 4.0f;
        if (cells < static_cast<float>(kVertexGridMaxCells)) c = cells >= 1.0f ? static_cast<int>(cells) : 1;
    }
    int axis = 0;  // ties go to x, then y
    float largest = e.x;
    if (e.y > largest) {
        axis = 1;
        largest = e.y;
    }
    if (e.z > largest) {
        axis = 2;
        largest = e.z;
    }
    auto countFor = [&](int a, float extent) -> int {
        if (a == axis) return c;
        float q = static_cast<float>(c) * extent / largest;
        return q >= 1.0f ? static_cast<int>(q) : 1;
    };
    grid->nx = countFor(0, e.x);
    grid->ny = countFor(1, e.y);
    grid->nz = countFor(2, e.z);
    grid->min = lo;
    grid->size = e;
    grid->cells = new LinkedList[static_cast<size_t>(grid->nx) * grid->ny * grid->nz];
    for (int i = 0; i < grid->nx * grid->ny * grid->nz; i++) LinkedList_construct(&grid->cells[i]);

    int n[3] = {grid->nx, grid->ny, grid->nz};
    float mins[3] = {lo.x, lo.y, lo.z};
    float sizes[3] = {e.x, e.y, e.z};
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        float coord[3] = {p.x, p.y, p.z};
        int index[3];
        float frac[3];
        for (int a = 0; a < 3; a++) {
            float q = static_cast<float>(n[a] - 1) * (coord[a] - mins[a]) / sizes[a];
            if (!(q >= 0.0f)) q = 0.0f;
            if (q > static_cast<float>(n[a] - 1)) q = static_cast<float>(n[a] - 1);
            index[a] = static_cast<int>(q);
            frac[a] = q - static_cast<float>(index[a]);
        }
        auto add = [&](int ix, int iy, int iz) { intListAppend(&grid->cells[ix + n[0] * (iy + n[1] * iz)], i); };
        add(index[0], index[1], index[2]);
        if (mode != 0) continue;
        for (int a = 0; a < 3; a++) {
            int shifted[3] = {index[0], index[1], index[2]};
            if (frac[a] < 0.05f && index[a] > 0) {
                shifted[a]--;
            } else if (frac[a] > 0.95f && index[a] < n[a] - 1) {
                shifted[a]++;
            } else {
                continue;
            }
            add(shifted[0], shifted[1], shifted[2]);
        }
    }
}

void freeVertexGrid(VertexGrid* grid) {
    if (!grid->cells) return;
    for (int i = 0; i < grid->nx * grid->ny * grid->nz; i++) listClear(&grid->cells[i]);
    delete[] grid->cells;
    grid->cells = nullptr;
}

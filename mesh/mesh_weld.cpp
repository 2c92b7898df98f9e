// The window weld over the longest-axis sort.
#include "mesh/mesh_weld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/mesh_sort.h"
#include "mesh/vertex_normals.h"

namespace {

float squaredDistance(const Vector3& a, const Vector3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

float squaredDistance(const Vector2& a, const Vector2& b)
{
    const float x = a.x - b.x, y = a.y - b.y;
    return x * x + y * y;
}

bool cornersInRange(const MeshFace& f, int32_t n)
{
    return f.v[0] >= 0 && f.v[0] < n && f.v[1] >= 0 && f.v[1] < n && f.v[2] >= 0 && f.v[2] < n;
}

}  // namespace

MeshObject* weldMesh(MeshObject* source, float positionTolerance, float uvTolerance)
{
    if (!source || source->faceCount <= 0 || !source->faces || source->vertexCount <= 0 || !source->vertices)
        return nullptr;

    // 1. Ordering: the window is the fullest slice's population.
    const int32_t window = std::min(sortVerticesAlongLongestAxis(source), source->vertexCount);
    const int32_t n = source->vertexCount;
    const int32_t m = source->faceCount;
    const std::size_t vn = static_cast<std::size_t>(n);

    // 2. Snapshot of the vertices as they are on entry.
    std::vector<MeshVertex> snapshot(source->vertices, source->vertices + vn);

    // 3. NaN texture coordinates compare as 0.
    for (int32_t i = 0; i < n; ++i) {
        Vector2& uv = source->vertices[i].uv;
        if (std::isnan(uv.x)) uv.x = 0.0f;
        if (std::isnan(uv.y)) uv.y = 0.0f;
    }

    // 4. Candidates: the vertices of selected faces, else every vertex.
    std::vector<uint8_t> candidate(vn, 0);
    bool anySelected = false;
    for (int32_t f = 0; f < m; ++f) {
        const MeshFace& face = source->faces[f];
        if (face.select == 0 || !cornersInRange(face, n)) continue;
        anySelected = true;
        for (int c = 0; c < 3; ++c) candidate[static_cast<std::size_t>(face.v[c])] = 1;
    }
    if (!anySelected) std::fill(candidate.begin(), candidate.end(), uint8_t{1});

    // 5, 6. Merging: representatives (-1 none) found in the backward window.
    std::vector<int32_t> representative(vn, -1);
    const float a = positionTolerance * positionTolerance;
    const float b = uvTolerance < 0.0f ? 1000000.0f : uvTolerance * uvTolerance;
    const int64_t reach = 2 * static_cast<int64_t>(window);
    // Positions and texture coordinates side by side: the window scan reads
    // only these.
    struct Key {
        Vector3 pos;
        Vector2 uv;
    };
    std::vector<Key> keys(vn);
    for (int32_t i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = Key{source->vertices[i].pos, source->vertices[i].uv};
    for (int32_t k = 0; k < n; ++k) {
        if (!candidate[static_cast<std::size_t>(k)]) continue;
        const Key& vk = keys[static_cast<std::size_t>(k)];
        const int32_t first = static_cast<int32_t>(std::max<int64_t>(0, k - reach));
        for (int32_t l = first; l < k; ++l) {
            const Key& vl = keys[static_cast<std::size_t>(l)];
            if (squaredDistance(vk.pos, vl.pos) < a && squaredDistance(vk.uv, vl.uv) < b) {
                const int32_t r = representative[static_cast<std::size_t>(l)];
                representative[static_cast<std::size_t>(k)] = r >= 0 ? r : l;
                break;
            }
        }
    }

    // 7. Survivors in source order, whole from the snapshot.
    std::vector<int32_t> newIndex(vn, -1);
    int32_t survivors = 0;
    for (int32_t i = 0; i < n; ++i)
        if (representative[static_cast<std::size_t>(i)] < 0) newIndex[static_cast<std::size_t>(i)] = survivors++;

    MeshObject* result = newMeshObject();
    MeshObject_allocate(result, survivors, m);
    result->faceCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = newIndex[static_cast<std::size_t>(i)];
        if (j >= 0) result->vertices[j] = snapshot[static_cast<std::size_t>(i)];
    }

    // 8. Keys: the survivors' entries in the result's order.
    if (source->keyCount > 0 && source->keys) {
        MeshObject_allocateKeys(result, source->keyCount);
        for (int32_t key = 0; key < result->keyCount; ++key) {
            const KeyVertex* from = source->keys[key];
            if (!from) continue;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t j = newIndex[static_cast<std::size_t>(i)];
                if (j >= 0) result->keys[key][j] = from[i];
            }
        }
    }

    // 9. Faces whose three corners stay apart; a corner outside the vertex
    // array drops its face.
    for (int32_t f = 0; f < m; ++f) {
        const MeshFace& face = source->faces[f];
        if (!cornersInRange(face, n)) continue;
        int32_t corner[3];
        for (int c = 0; c < 3; ++c) {
            const std::size_t v = static_cast<std::size_t>(face.v[c]);
            const int32_t r = representative[v];
            corner[c] = newIndex[r >= 0 ? static_cast<std::size_t>(r) : v];
        }
        if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2]) continue;
        MeshFace& out = result->faces[result->faceCount++];
        out = face;
        for (int c = 0; c < 3; ++c) out.v[c] = corner[c];
        out.worldNormal = Vector3{0.0f, 0.0f, 0.0f};  // the next world update computes it
        out.select2 = 0;
    }

    // 10. Nothing left.
    if (result->faceCount == 0) {
        deleteMeshObject(result);
        return nullptr;
    }

    // 11. Finish.
    refreshFaceVertexPointers(result);
    computeVertexNormals(result, -1);
    copyObjectName(result, source);
    copyObjectSettings(result, source);
    if (source->text) copyObjectText(result, source);
    return result;
}

MeshObject* weldMeshTolerance(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMesh(source, positionTolerance, uvTolerance);
}

MeshObject* weldMeshDefault(MeshObject* source)
{
    return weldMesh(source, toleranceSmall, 0.001f);
}

// The tag-aware weld over sphere-grid keys and the simplify-until-stable loop.
#include "mesh/tag_weld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "mesh/coplanar_remesh.h"
#include "mesh/mesh_weld.h"
#include "mesh/record_storage.h"
#include "mesh/vertex_normals.h"

namespace {

float squaredDistance(const Vector3& a, const Vector3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// The grid step of one coordinate: trunc(256 / R x + 256), or -1 for a value
// that is not finite (such vertices share one key and index nothing).
int64_t gridStep(float scale, float v)
{
    const float p = scale * v + 256.0f;
    if (!std::isfinite(p)) return -1;
    return static_cast<int64_t>(p);
}

}  // namespace

namespace {

MeshObject* weldByTag(MeshObject* object, float posTol, float uvTol, bool freshNormals)
{
    if (!object) return nullptr;
    const int n = object->vertices ? object->vertexCount : 0;
    const int m = object->faces ? object->faceCount : 0;
    const std::size_t vn = static_cast<std::size_t>(n > 0 ? n : 0);

    // 1. The tag of the last face using each vertex.
    std::vector<int32_t> tagOf(vn, 0);
    for (int f = 0; f < m; ++f) {
        const MeshFace& face = object->faces[f];
        for (int c = 0; c < 3; ++c)
            if (face.v[c] >= 0 && face.v[c] < n) tagOf[static_cast<std::size_t>(face.v[c])] = face.tag;
    }

    // 3, 4. Cell keys over the sphere of radius R.
    float R = 0.0f;
    for (int i = 0; i < n; ++i) {
        const Vector3& p = object->vertices[i].pos;
        const float d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        if (d > R && std::isfinite(d)) R = d;
    }
    std::vector<int64_t> key(vn, 0);
    if (R > 0.0f) {
        const float scale = 256.0f / R;
        for (int i = 0; i < n; ++i) {
            const Vector3& p = object->vertices[i].pos;
            const int64_t x = gridStep(scale, p.x), y = gridStep(scale, p.y), z = gridStep(scale, p.z);
            key[static_cast<std::size_t>(i)] = (x < 0 || y < 0 || z < 0) ? -1 : (z * 512 + y) * 512 + x;
        }
    }

    // 5. Merge within a tag, snap across tags, exact keys only.
    std::vector<Vector3> pos(vn);
    for (int i = 0; i < n; ++i) pos[static_cast<std::size_t>(i)] = object->vertices[i].pos;
    // A vertex meets only the earlier vertices of its own key, and what it
    // reads and writes belongs to that key's vertices alone: each key's
    // vertices are taken in index order, one key after another (the same
    // answers as one pass in index order over per-key lists).
    std::vector<int32_t> mark = tagOf;
    std::vector<int32_t> mappedTo(vn, -1);
    std::vector<std::pair<int64_t, int32_t>> byKey(vn);
    for (int i = 0; i < n; ++i) byKey[static_cast<std::size_t>(i)] = {key[static_cast<std::size_t>(i)], i};
    std::sort(byKey.begin(), byKey.end());
    const float a = posTol * posTol, b = uvTol * uvTol;
    for (std::size_t begin = 0; begin < vn;) {
        std::size_t end = begin + 1;
        while (end < vn && byKey[end].first == byKey[begin].first) ++end;
        for (std::size_t p = begin + 1; p < end; ++p) {
            const int32_t j = byKey[p].second;
            const std::size_t sj = static_cast<std::size_t>(j);
            const int32_t T = mark[sj];
            if (T < 0) continue;
            for (std::size_t q = begin; q < p; ++q) {
                const int32_t l = byKey[q].second;
                const std::size_t sl = static_cast<std::size_t>(l);
                if (!(squaredDistance(pos[sj], pos[sl]) < a)) continue;
                const Vector2 &uj = object->vertices[j].uv, &ul = object->vertices[l].uv;
                const float du = uj.x - ul.x, dv = uj.y - ul.y;
                if (!(du * du + dv * dv < b)) continue;
                mark[sj] = -1;
                if (mark[sl] == T) {
                    mappedTo[sj] = l;
                    break;
                }
                pos[sj] = pos[sl];  // snapped, kept apart
            }
        }
        begin = end;
    }

    // 2, 6. The unmapped vertices in index order.
    std::vector<int32_t> newIndex(vn, -1);
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (mappedTo[static_cast<std::size_t>(i)] < 0) newIndex[static_cast<std::size_t>(i)] = kept++;
    MeshObject* result = newMeshObject();
    allocateUnclearedRecords(result, kept, m);
    const int faceRoom = result->faceCount;
    result->faceCount = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t k = newIndex[static_cast<std::size_t>(i)];
        if (k < 0) continue;
        const MeshVertex& from = object->vertices[i];
        MeshVertex& to = clearedRecord(result->vertices[k]);
        to.pos = pos[static_cast<std::size_t>(i)];
        to.normal = from.normal;
        to.uv = from.uv;
        for (int c = 0; c < 4; ++c) to.colour[c] = from.colour[c];
        to.uv2 = from.uv2;
        to.flag = k;
    }

    // 7. Faces with three distinct corners.
    for (int f = 0; f < m; ++f) {
        const MeshFace& face = object->faces[f];
        int32_t c[3];
        bool inRange = true;
        for (int k = 0; k < 3 && inRange; ++k) {
            if (face.v[k] < 0 || face.v[k] >= n) {
                inRange = false;
                break;
            }
            const std::size_t v = static_cast<std::size_t>(face.v[k]);
            const int32_t target = mappedTo[v];
            c[k] = newIndex[target >= 0 ? static_cast<std::size_t>(target) : v];
        }
        if (!inRange || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
        MeshFace& out = clearedRecord(result->faces[result->faceCount++]);
        setIntTriple(out.v, c[0], c[1], c[2]);
        out.normal = face.normal;
        out.tag = face.tag;
        out.ref = face.ref;
        out.extra = face.extra;
        out.texture = face.texture;
        out.texture2 = face.texture2;
        out.group = face.group;
        out.select = 0;
        for (Vector2& uv : out.cornerUV) uv = Vector2{0.0f, 0.0f};
    }

    // The room left by collapsed faces stays zero, as allocated storage is.
    if (faceRoom > result->faceCount)
        std::memset(static_cast<void*>(result->faces + result->faceCount), 0,
                    sizeof(MeshFace) * static_cast<std::size_t>(faceRoom - result->faceCount));

    // 8, 9.
    refreshFaceVertexPointers(result);
    if (freshNormals) computeVertexNormals(result, -1);
    copyObjectName(result, object);
    result->rotation = object->rotation;
    result->position = object->position;
    for (int i = 0; i < 6; ++i) result->planes[i] = object->planes[i];
    result->planeCount = object->planeCount;
    for (int i = 0; i < 16; ++i) result->lightLinks[i] = object->lightLinks[i];
    result->kind = object->kind;
    result->reflective = object->reflective;
    result->containerIndex = object->containerIndex;
    result->bump = object->bump;
    result->blendMode = object->blendMode;
    result->text = object->text;
    result->textSize = object->textSize;
    object->text = nullptr;
    object->textSize = 0;
    return result;
}

}  // namespace

MeshObject* weldVerticesByTag(MeshObject* object, float posTol, float uvTol)
{
    return weldByTag(object, posTol, uvTol, true);
}

MeshObject* weldVerticesByTagForReweld(MeshObject* object, float posTol, float uvTol)
{
    return weldByTag(object, posTol, uvTol, false);
}

namespace {

void clearTagsAndSelects(MeshObject* object)
{
    for (int f = 0; f < object->faceCount; ++f) {
        object->faces[f].tag = 0;
        object->faces[f].select = 0;
    }
}

}  // namespace

MeshObject* simplifyMeshUntilStable(MeshObject* object, int* passes)
{
    if (passes) *passes = 0;
    if (!object) return nullptr;
    MeshObject* r = MeshObject_duplicate(object);
    int previous = 0;
    int current = r->faceCount;
    bool first = true;
    while (first || current < previous) {
        clearTagsAndSelects(r);
        MeshObject* w = weldMeshTolerance(r, toleranceSmall, toleranceMedium);
        if (!w) break;  // nothing left to weld: r stays the result
        deleteMeshObject(r);
        if (passes) ++*passes;
        clearTagsAndSelects(w);
        MeshObject* s = remeshCoplanarByTag(w, 1, 0);
        int n = 0;
        if (s) {
            n = s->faceCount;
            if (n > current) {
                deleteMeshObject(s);
                s = MeshObject_duplicate(w);
            }
        } else {
            s = MeshObject_duplicate(w);
            n = s->faceCount;
        }
        deleteMeshObject(w);
        previous = current;
        current = n;
        r = s;
        first = false;
    }
    r->blendMode = object->blendMode;
    return r;
}

MeshObject* simplifyMeshUntilStableKeepMaps(MeshObject* object)
{
    if (!object) return nullptr;
    MeshObject* r = simplifyMeshUntilStable(object);
    for (int f = 0; f < r->faceCount; ++f) {
        r->faces[f].tag = r->faces[f].group;
        r->faces[f].select = 0;
    }
    MeshObject* result = weldVerticesByTag(r, toleranceSmall, toleranceMedium);
    deleteMeshObject(r);
    result->blendMode = object->blendMode;
    return result;
}

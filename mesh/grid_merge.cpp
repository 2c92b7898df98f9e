// The grid-cell merge. Vertices meet the first earlier vertex of their cell
// through a hash of the cells, which gives the same result as comparing each
// vertex with every earlier one.
#include "mesh/grid_merge.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

struct Cell {
    int64_t x, y, z;
    bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct CellHash {
    std::size_t operator()(const Cell& c) const
    {
        uint64_t h = static_cast<uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(c.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(c.z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

// trunc(s v) as a 64-bit cell; values beyond the 64-bit range clamp to its
// ends and NaN gets a cell of its own.
int64_t cellOf(float s, float v)
{
    const float p = s * v;
    if (std::isnan(p)) return INT64_MIN;
    if (p >= 9.2e18f) return INT64_MAX;
    if (p <= -9.2e18f) return INT64_MIN + 1;
    return static_cast<int64_t>(p);  // truncation toward zero
}

}  // namespace

MeshObject* mergeVerticesOnGrid(MeshObject* source, float tolerance)
{
    if (!source) return nullptr;
    if (!(tolerance > 0.0f)) return MeshObject_duplicate(source);

    MeshObject* result = newMeshObject();
    copyObjectName(result, source);

    // New indices: the first vertex of each cell is kept.
    const float s = std::trunc(1.0f / tolerance);
    const int32_t n = source->vertices ? source->vertexCount : 0;
    std::unordered_map<Cell, int32_t, CellHash> firstOfCell;
    firstOfCell.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        MeshVertex& v = source->vertices[i];
        const Cell cell{cellOf(s, v.pos.x), cellOf(s, v.pos.y), cellOf(s, v.pos.z)};
        auto [it, inserted] = firstOfCell.try_emplace(cell, i);
        if (inserted) {
            v.mark = 1;
            v.flag = kept++;
        } else {
            v.mark = 0;
            v.flag = source->vertices[it->second].flag;
        }
    }

    const int32_t m = source->faces ? source->faceCount : 0;
    MeshObject_allocate(result, kept, m);

    // Kept vertices and their key entries.
    if (source->keyCount > 0 && source->keys && kept > 0) MeshObject_allocateKeys(result, source->keyCount);
    for (int32_t i = 0; i < n; ++i) {
        const MeshVertex& v = source->vertices[i];
        if (v.mark != 1) continue;
        MeshVertex& out = result->vertices[v.flag];
        out.pos = v.pos;
        out.normal = v.normal;
        out.uv = v.uv;
        out.uv2 = v.uv2;
        for (int c = 0; c < 4; ++c) out.colour[c] = v.colour[c];
        for (int32_t key = 0; key < result->keyCount; ++key)
            if (source->keys[key]) result->keys[key][v.flag] = source->keys[key][i];
    }

    // Faces not collapsed into one vertex; a corner outside the vertex
    // array drops its face.
    int32_t written = 0;
    for (int32_t f = 0; f < m; ++f) {
        const MeshFace& face = source->faces[f];
        bool inRange = true;
        int32_t c[3];
        for (int k = 0; k < 3; ++k) {
            if (face.v[k] < 0 || face.v[k] >= n) {
                inRange = false;
                break;
            }
            c[k] = source->vertices[face.v[k]].flag;
        }
        if (!inRange || (c[0] == c[1] && c[1] == c[2])) continue;
        MeshFace& out = result->faces[written++];
        for (int k = 0; k < 3; ++k) out.v[k] = c[k];
        out.normal = face.normal;
        out.tag = face.tag;
        out.texture = face.texture;
        out.texture2 = face.texture2;
        out.ref = face.ref;
        for (int k = 0; k < 3; ++k) out.cornerUV[k] = face.cornerUV[k];
        out.select = static_cast<int16_t>(f);
    }
    result->faceCount = written;

    // The settings are the source's but for the draw flags, which stay the
    // new object's.
    refreshFaceVertexPointers(result);
    const int32_t drawFlags = result->drawFlags;
    copyObjectSettings(result, source);
    result->drawFlags = drawFlags;
    return result;
}

MeshObject* mergeVerticesDefault(MeshObject* source) { return mergeVerticesOnGrid(source, toleranceMedium); }

// The tag-aware weld over sphere-grid keys and the simplify-until-stable loop.
#include "mesh/tag_weld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/math3d.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_weld.h"
#include "mesh/record_storage.h"
#include "mesh/record_zeroing.h"
#include "mesh/vertex_normals.h"

namespace {

// The grid step of one coordinate: trunc(256 / R x + 256), or -1 for a value
// that is not finite (such vertices share one key and index nothing).
int64_t gridStep(float scale, float v)
{
    const float p = scale * v + 256.0f;
    if (!std::isfinite(p)) return -1;
    return static_cast<int64_t>(p);
}

// The weld's working arrays, kept from call to call on each thread (the
// boolean workers weld on their own threads at once). The vertices of one
// cell key are chained in index order through an open-addressed table of
// keys, emptied for the next call by a new generation number.
struct WeldScratch {
    std::vector<int32_t> mark, mappedTo, newIndex;
    std::vector<Vector3> pos;
    std::vector<int32_t> firstOfKey, nextOfKey;  // per vertex: its key's first vertex, the next of its key
    std::vector<int64_t> slotKey;
    std::vector<int32_t> slotLast;  // the last vertex chained under the slot's key
    std::vector<uint32_t> slotStamp;
    uint32_t generation = 0;

    void prepare(std::size_t n)
    {
        mark.resize(n);
        mappedTo.resize(n);
        newIndex.resize(n);
        pos.resize(n);
        firstOfKey.resize(n);
        nextOfKey.resize(n);
        std::size_t capacity = 16;
        while (capacity < 2 * n) capacity *= 2;
        if (capacity > slotKey.size()) {
            slotKey.assign(capacity, 0);
            slotLast.assign(capacity, 0);
            slotStamp.assign(capacity, 0u);
            generation = 0;
        }
        if (++generation == 0) {  // wrapped: every stamp is stale again
            std::fill(slotStamp.begin(), slotStamp.end(), 0u);
            generation = 1;
        }
    }

    // The key table's arrays and generation as plain values, for the loop
    // that chains every vertex (read through the thread-local object they
    // would be fetched again for each vertex).
    struct Chains {
        int64_t* slotKey;
        int32_t* slotLast;
        uint32_t* slotStamp;
        int32_t* firstOfKey;
        int32_t* nextOfKey;
        std::size_t mask;
        uint32_t generation;

        // Appends vertex i to the chain of its key (vertices come in index order).
        void chain(int64_t key, int32_t i) const
        {
            const std::size_t si = static_cast<std::size_t>(i);
            nextOfKey[si] = -1;
            for (std::size_t s = (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull >> 20) & mask;;
                 s = (s + 1) & mask) {
                if (slotStamp[s] != generation) {
                    slotStamp[s] = generation;
                    slotKey[s] = key;
                    slotLast[s] = i;
                    firstOfKey[si] = i;
                    return;
                }
                if (slotKey[s] == key) {
                    const std::size_t last = static_cast<std::size_t>(slotLast[s]);
                    nextOfKey[last] = i;
                    firstOfKey[si] = firstOfKey[last];
                    slotLast[s] = i;
                    return;
                }
            }
        }
    };
    Chains chains()
    {
        return {slotKey.data(),   slotLast.data(),    slotStamp.data(), firstOfKey.data(),
                nextOfKey.data(), slotKey.size() - 1, generation};
    }

    // After a very large object the arrays are given back.
    void release(std::size_t n)
    {
        if (n > kKeptVertices) *this = WeldScratch{};
    }
    static constexpr std::size_t kKeptVertices = 1u << 16;  // about 4 MB kept per thread
};
thread_local WeldScratch weldScratch;

}  // namespace

namespace {

// Which normals the weld computes for its result.
enum class WeldNormals { All, Faces, None };

// The weld's input read from an object's first n vertices and m faces; a
// face's tag loses removedBit (none for 0).
struct ObjectWeldInput {
    const MeshObject* object;
    int n, m;  // the vertices and faces read
    int removedBit;

    int vertexCount() const { return n; }
    int faceCount() const { return m; }
    const Vector3& pos(int i) const { return object->vertices[i].pos; }
    const Vector2& uv(int i) const { return object->vertices[i].uv; }
    // The values of vertex i a kept vertex carries but its position.
    void copyValues(MeshVertex& to, int i) const
    {
        const MeshVertex& from = object->vertices[i];
        to.normal = from.normal;
        to.uv = from.uv;
        for (int c = 0; c < 4; ++c) to.colour[c] = from.colour[c];
        to.uv2 = from.uv2;
    }
    // visit(corners, tag, record) for each face in turn.
    template <typename Visit>
    void eachFace(Visit visit) const
    {
        const MeshFace* const faces = object->faces;
        for (int f = 0; f < m; ++f) {
            const int32_t t = faces[f].tag;
            visit(faces[f].v, (t & removedBit) ? t - removedBit : t, &faces[f]);
        }
    }
};

// The weld's input read from a cut's arrays when both its lists hold faces:
// its faces are the kept pieces, then the lit ones; the vertex fields the
// cut does not hold are cleared in its object, so a kept vertex gets no
// normal and no colour.
struct CutWeldInput {
    // The cut's arrays as plain values: read through the cut they would be
    // fetched again after every store.
    const TagWeldCutVertex* vertices;
    int n;
    const TagWeldCutFace *kept, *lit;
    std::size_t keptCount, litCount;
    const MeshFace* faces;

    explicit CutWeldInput(const TagWeldCut& cut)
        : vertices(cut.vertices),
          n(static_cast<int>(cut.vertexCount)),
          kept(cut.kept),
          lit(cut.lit),
          keptCount(cut.keptCount),
          litCount(cut.litCount),
          faces(cut.source->faces)
    {
    }
    int vertexCount() const { return n; }
    int faceCount() const { return static_cast<int>(keptCount + litCount); }
    const Vector3& pos(int i) const { return vertices[i].pos; }
    const Vector2& uv(int i) const { return vertices[i].uv; }
    void copyValues(MeshVertex& to, int i) const
    {
        to.uv = vertices[i].uv;
        to.uv2 = vertices[i].uv2;
    }
    template <typename Visit>
    void eachFace(Visit visit) const
    {
        for (std::size_t k = 0; k < keptCount; ++k) visit(kept[k].corners, kept[k].tag, &faces[kept[k].sourceFace]);
        for (std::size_t k = 0; k < litCount; ++k) visit(lit[k].corners, lit[k].tag, &faces[lit[k].sourceFace]);
    }
};

// The weld of the input's vertices and faces into a new object (its
// settings, name and text are the caller's to set).
template <typename Input>
MeshObject* weldRecordsByTag(const Input& in, float posTol, float uvTol, WeldNormals normals)
{
    const int n = in.vertexCount();
    const int m = in.faceCount();
    const std::size_t vn = static_cast<std::size_t>(n > 0 ? n : 0);

    WeldScratch& w = weldScratch;
    w.prepare(vn);
    std::vector<int32_t>& mark = w.mark;
    std::vector<int32_t>& mappedTo = w.mappedTo;
    std::vector<int32_t>& newIndex = w.newIndex;
    std::vector<Vector3>& pos = w.pos;

    // The tag of the last face using each vertex (its mark from here on).
    std::fill(mark.begin(), mark.end(), 0);
    const uint32_t un = static_cast<uint32_t>(vn);  // a negative index reads as one above it as unsigned
    // The corners and the tag are read before the marks are stored: a mark
    // could otherwise be one of them, for all the compiler knows.
    int32_t* const marks = mark.data();
    in.eachFace([marks, un](const int32_t* v, int32_t tag, const MeshFace*) {
        const uint32_t a = static_cast<uint32_t>(v[0]), b = static_cast<uint32_t>(v[1]),
                       c = static_cast<uint32_t>(v[2]);
        if (a < un) marks[a] = tag;
        if (b < un) marks[b] = tag;
        if (c < un) marks[c] = tag;
    });

    // Cell keys over the sphere of radius R; the vertices of each key
    // are chained in index order.
    // The largest finite distance, as the square root of the largest finite
    // squared distance: the rounded root keeps the order of its arguments,
    // so it is the largest root of the squares, bit for bit.
    float R2 = 0.0f;
    for (int i = 0; i < n; ++i) {
        const Vector3& p = in.pos(i);
        const float d2 = p.x * p.x + p.y * p.y + p.z * p.z;
        if (d2 > R2 && std::isfinite(d2)) R2 = d2;
    }
    const float R = std::sqrt(R2);
    const float scale = R > 0.0f ? 256.0f / R : 0.0f;
    const WeldScratch::Chains chains = w.chains();
    // Merge within a tag, snap across tags, exact keys only. A vertex
    // meets only the earlier vertices of its own key, and what it reads and
    // writes belongs to that key's vertices alone, so one pass in index order
    // over the chains gives the answers of a pass over per-key lists; and as
    // a vertex reads only the vertices chained before it, it is merged as
    // soon as it is chained.
    const float a = posTol * posTol, b = uvTol * uvTol;
    int kept = 0;
    for (int j = 0; j < n; ++j) {
        const std::size_t sj = static_cast<std::size_t>(j);
        const Vector3& p = in.pos(j);
        int64_t key = 0;
        if (R > 0.0f) {
            const int64_t x = gridStep(scale, p.x), y = gridStep(scale, p.y), z = gridStep(scale, p.z);
            key = (x < 0 || y < 0 || z < 0) ? -1 : (z * 512 + y) * 512 + x;
        }
        chains.chain(key, j);
        pos[sj] = p;
        mappedTo[sj] = -1;
        const int32_t T = mark[sj];
        if (T >= 0) {
            for (int32_t l = chains.firstOfKey[sj]; l != j; l = chains.nextOfKey[static_cast<std::size_t>(l)]) {
                const std::size_t sl = static_cast<std::size_t>(l);
                if (!(squaredDistance(pos[sj], pos[sl]) < a)) continue;
                const Vector2 &uj = in.uv(j), &ul = in.uv(l);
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
        // The unmapped vertices in index order; a merged vertex's
        // number is its representative's (an earlier vertex, never merged
        // itself: its mark still held a tag).
        newIndex[sj] = mappedTo[sj] < 0 ? kept++ : newIndex[static_cast<std::size_t>(mappedTo[sj])];
    }

    MeshObject* result = newMeshObject();
    allocateUnclearedRecords(result, kept, m);
    const int faceRoom = result->faceCount;
    // The arrays as plain pointers: read through the object and the
    // thread's scratch they would be fetched again after every store.
    MeshVertex* const outVertices = result->vertices;
    MeshFace* const outFaces = result->faces;
    const int32_t* const mapped = mappedTo.data();
    const int32_t* const numbered = newIndex.data();
    const Vector3* const snapped = pos.data();
    for (int i = 0; i < n; ++i) {
        if (mapped[static_cast<std::size_t>(i)] >= 0) continue;
        const int32_t k = numbered[static_cast<std::size_t>(i)];
        MeshVertex& to = zeroedRecord(outVertices[k]);
        to.pos = snapped[static_cast<std::size_t>(i)];
        in.copyValues(to, i);
        to.flag = k;
    }

    // Faces with three distinct corners.
    int faceCount = 0;
    in.eachFace([&faceCount, un, numbered, outVertices, outFaces](const int32_t* v, int32_t tag, const MeshFace* face) {
        const uint32_t a0 = static_cast<uint32_t>(v[0]), a1 = static_cast<uint32_t>(v[1]),
                       a2 = static_cast<uint32_t>(v[2]);
        if ((a0 >= un) | (a1 >= un) | (a2 >= un)) return;
        const int32_t c[3] = {numbered[a0], numbered[a1], numbered[a2]};
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return;
        // The fields not written here (the selection and the corner
        // coordinates among them) stay as the cleared record holds them: 0.
        MeshFace& out = zeroedRecord(outFaces[faceCount++]);
        for (int k = 0; k < 3; ++k) {
            out.v[k] = c[k];
            out.vp[k] = &outVertices[c[k]];  // every corner is below kept
        }
        out.normal = face->normal;
        out.tag = tag;
        out.ref = face->ref;
        out.extra = face->extra;
        out.texture = face->texture;
        out.texture2 = face->texture2;
        out.group = face->group;
    });

    result->faceCount = faceCount;
    // The room left by collapsed faces stays zero, as allocated storage is.
    if (faceRoom > result->faceCount)
        std::memset(static_cast<void*>(result->faces + result->faceCount), 0,
                    sizeof(MeshFace) * static_cast<std::size_t>(faceRoom - result->faceCount));

    // 8 (the corner pointers were set with the faces), 9.
    if (normals == WeldNormals::All) {
        computeVertexNormals(result, -1);
    } else if (normals == WeldNormals::Faces && result->faceCount > 0 && result->kind != kMeshKindPoints) {
        // computeRobustFaceNormals over every face without its corner range
        // tests: every corner was numbered below kept.
        int t = 0;
        for (; t + 4 <= faceCount; t += 4) computeRobustFaceNormalsOfFour(result, outFaces + t);
        for (; t < faceCount; t++) computeRobustFaceNormal(result, &outFaces[t]);
    }
    w.release(vn);
    return result;
}

// The settings the weld's result takes from the object it welds.
void copyWeldSettings(MeshObject* result, const MeshObject* object)
{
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
}

MeshObject* weldByTag(MeshObject* object, float posTol, float uvTol, WeldNormals normals)
{
    if (!object) return nullptr;
    const ObjectWeldInput in{object, object->vertices ? object->vertexCount : 0, object->faces ? object->faceCount : 0,
                             0};
    MeshObject* result = weldRecordsByTag(in, posTol, uvTol, normals);
    copyObjectName(result, object);
    copyWeldSettings(result, object);
    result->text = object->text;
    result->textSize = object->textSize;
    object->text = nullptr;
    object->textSize = 0;
    return result;
}

}  // namespace

MeshObject* weldCutByTagFaceNormals(const TagWeldCut& cut, float posTol, float uvTol)
{
    const MeshObject* source = cut.source;
    if (!source) return nullptr;
    MeshObject* result;
    if (cut.keptCount == 0 || cut.litCount == 0) {
        // The copy: the source's records, which a copy holds only when the
        // source has vertices and no negative face count.
        const bool records = source->vertices && source->vertexCount > 0 && source->faceCount >= 0;
        const ObjectWeldInput in{source, records ? source->vertexCount : 0,
                                 records && source->faces ? source->faceCount : 0,
                                 cut.litCount == 0 ? cut.removedBit : 0};
        result = weldRecordsByTag(in, posTol, uvTol, WeldNormals::Faces);
        copyObjectName(result, source);
        copyObjectText(result, source);
    } else {
        result = weldRecordsByTag(CutWeldInput(cut), posTol, uvTol, WeldNormals::Faces);
    }
    copyWeldSettings(result, source);
    return result;
}

MeshObject* weldVerticesByTag(MeshObject* object, float posTol, float uvTol)
{
    return weldByTag(object, posTol, uvTol, WeldNormals::All);
}

MeshObject* weldVerticesByTagForReweld(MeshObject* object, float posTol, float uvTol)
{
    return weldByTag(object, posTol, uvTol, WeldNormals::None);
}

MeshObject* weldVerticesByTagFaceNormals(MeshObject* object, float posTol, float uvTol)
{
    return weldByTag(object, posTol, uvTol, WeldNormals::Faces);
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

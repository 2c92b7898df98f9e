// The split of one mesh by another and the one-sided boolean.
#include "mesh/mesh_boolean.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/matrix4.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/face_normals.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_sort.h"
#include "mesh/record_storage.h"
#include "mesh/record_zeroing.h"
#include "mesh/triangle_tests.h"
#include "mesh/vertex_normals.h"

namespace {

struct ObjectDeleter {
    void operator()(MeshObject* o) const { deleteMeshObject(o); }
};
using ObjectPtr = std::unique_ptr<MeshObject, ObjectDeleter>;

// The copy of an operand with its normals and world vertices.
void prepareOperand(MeshObject* copy)
{
    computeVertexNormals(copy, -1);
    computeObjectWorldVertices(copy);
}

// The re-meshed cutter of the one-sided boolean: its face normals and
// world positions and normals as prepareOperand gives them, without its
// vertex normals, which nothing after reads (the results are made of A's
// vertices). With morph keys, or of the kind whose normals stay, the plain
// preparation. With `faceNormalsMade` the cutter's face normals are already
// those (the face-normal re-mesh computes them as this does, for the same
// kinds) and are not computed again. With `positionsOnly` its world
// normals are left as they are: the box selection reads the world
// positions alone, and the cutter tree places the cutter again.
void prepareCutter(MeshObject* cutter, bool faceNormalsMade = false, bool positionsOnly = false)
{
    if (cutter->keyCount > 0 || cutter->kind == kMeshKindPoints) {
        prepareOperand(cutter);
        return;
    }
    if (!faceNormalsMade) computeRobustFaceNormals(cutter, 0, cutter->faceCount);
    if (!positionsOnly) {
        computeObjectWorldVertices(cutter);
        return;
    }
    computeObjectWorldPositions(cutter);
}

// What the cut reads of its operand A: A's records, the world position of
// each vertex and the tag of each face (0 to cut, -1 to keep whole), held
// beside A so that A itself is only read.
struct CutSource {
    const MeshObject* object = nullptr;
    std::vector<Vector3> world;
    std::vector<int8_t> tags;
};

// out[i] = whenClear where flags[i] is 0, else 0, for n bytes: a face's tag
// (0 or -1) or flag from the selection's touched flags, sixteen at a time.
void bytesWhereClear(const uint8_t* flags, std::size_t n, uint8_t whenClear, uint8_t* out)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), value = _mm_set1_epi8(static_cast<char>(whenClear));
    for (; i + 16 <= n; i += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_cmpeq_epi8(f, zero), value));
    }
#endif
    for (; i < n; i++) out[i] = flags[i] == 0 ? whenClear : 0;
}

// A prepared copy's own world positions and tags.
void takeCopyState(CutSource& source, const MeshObject* copy)
{
    source.object = copy;
    source.world.resize(static_cast<std::size_t>(copy->vertexCount));
    for (int i = 0; i < copy->vertexCount; i++) source.world[static_cast<std::size_t>(i)] = copy->vertices[i].world;
    source.tags.resize(static_cast<std::size_t>(copy->faceCount));
    for (int i = 0; i < copy->faceCount; i++)
        source.tags[static_cast<std::size_t>(i)] = copy->faces[i].tag == 0 ? 0 : -1;
}

// The world positions computeObjectWorldVertices would give a copy of a.
void placeSourceVertices(CutSource& source, const MeshObject* a)
{
    source.object = a;
    source.world.resize(static_cast<std::size_t>(a->vertexCount));
    placeObjectWorldPositions(a, source.world.data());
    source.tags.assign(static_cast<std::size_t>(a->faceCount), -1);
}

// Calls visit(i) for each i below n whose byte is 0, in order, and returns
// how many there were; sixteen bytes are tested at once (most faces of A are
// kept whole, at tag -1, and most faces of the cutter are touched).
template <class Visit>
std::size_t forEachZeroByte(const uint8_t* bytes, std::size_t n, Visit visit)
{
    std::size_t i = 0, visited = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), zero)));
        for (; mask != 0; mask &= mask - 1, visited++) visit(i + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; i < n; i++)
        if (bytes[i] == 0) {
            visit(i);
            visited++;
        }
    return visited;
}

// The working vertices of A's vertices in order, as the forward range the
// working array is filled from in one step (its room checked once, each
// vertex built in place rather than pushed).
struct WorkingVertexIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = SplitVertex;
    using difference_type = std::ptrdiff_t;
    using pointer = const SplitVertex*;
    using reference = SplitVertex;
    const MeshVertex* vertices;
    const Vector3* world;
    int32_t i;
    SplitVertex operator*() const { return SplitVertex{vertices[i].pos, world[i], vertices[i].uv, i}; }
    WorkingVertexIterator& operator++()
    {
        ++i;
        return *this;
    }
    WorkingVertexIterator operator++(int)
    {
        WorkingVertexIterator was = *this;
        ++i;
        return was;
    }
    bool operator==(const WorkingVertexIterator& o) const { return i == o.i; }
};

// Working vertices: every vertex of A'; working faces: its faces of tag 0.
void fillWorkingArrays(MeshSplitContext* c, const CutSource& source)
{
    const MeshObject* a = source.object;
    c->splitVertices.clear();
    c->splitFaces.clear();
    // The room the splitter reserves for what its cuts make (six vertices
    // and six faces for each face to cut), taken now: reserved after the
    // fill, it would copy both arrays to new room, and the faces would
    // have grown there by doubling.
    const uint8_t* const tags = reinterpret_cast<const uint8_t*>(source.tags.data());
    const size_t toCut = forEachZeroByte(tags, source.tags.size(), [](std::size_t) {});
    c->splitVertices.reserve(static_cast<size_t>(a->vertexCount) + toCut * 6);
    c->splitFaces.reserve(toCut * 7);
    if (a->vertexCount > 0) {
        const WorkingVertexIterator first{a->vertices, source.world.data(), 0};
        const WorkingVertexIterator last{first.vertices, first.world, a->vertexCount};
        c->splitVertices.insert(c->splitVertices.end(), first, last);
    }
    const MeshFace* const faces = a->faces;
    const std::size_t faceCount = std::min(source.tags.size(), static_cast<size_t>(std::max(a->faceCount, 0)));
    forEachZeroByte(tags, faceCount, [c, faces](std::size_t i) {
        const MeshFace& f = faces[i];
        SplitFace w{};
        for (int k = 0; k < 3; k++) w.vertexIndex[k] = f.v[k];
        w.texture = f.texture;
        w.secondTexture = f.texture2;
        w.lightmapIndex = f.group;
        w.lightmapIndex2 = f.aux;
        w.mode = f.ref;
        w.extra = f.extra;
        w.extra2 = f.extra2;
        w.code = 0;
        c->splitFaces.push_back(w);
    });
}

// An object of every working vertex and no faces yet (see giveFaceRoom).
MeshObject* newOutput(const MeshSplitContext* c, const CutSource& source)
{
    const MeshObject* a = source.object;
    const size_t vertices = c->splitVertices.size();
    if (vertices > 0x7fffffff) throw std::bad_alloc();
    MeshObject* o = newMeshObject();
    std::strcpy(o->name, "OBJ");
    // Each vertex is written whole, as a zeroed one with its fields set.
    allocateUnclearedRecords(o, static_cast<int>(vertices), 0);
    if (vertices > 0 && !o->vertices) {
        deleteMeshObject(o);
        throw std::bad_alloc();
    }
    const SplitVertex* const from = c->splitVertices.data();
    const MeshVertex* const sources = a->vertices;
    const uint32_t sourceCount = a->vertexCount > 0 ? static_cast<uint32_t>(a->vertexCount) : 0u;
    MeshVertex* const out = o->vertices;
    size_t i = 0;
#if defined(__SSE2__)
    // Each vertex's seven sixteen-byte rows made in registers and stored
    // once: its position, world position and uv in place, the source's
    // colour and bone indices (the words after its uv.y up to its mark), and
    // zeros in every other byte.
    static_assert(sizeof(MeshVertex) == 112 && offsetof(MeshVertex, pos) == 0 && offsetof(MeshVertex, world) == 24 &&
                      offsetof(MeshVertex, uv) == 60 && offsetof(MeshVertex, colour) == 68 &&
                      offsetof(MeshVertex, boneIndices) == 84 && offsetof(MeshVertex, mark) == 92,
                  "the rows of a vertex record");
    static_assert(sizeof(SplitVertex) == 36 && offsetof(SplitVertex, position) == 0 &&
                      offsetof(SplitVertex, worldPosition) == 12 && offsetof(SplitVertex, uv) == 24,
                  "a working vertex is read as two sixteen-byte runs");
    const __m128 zero = _mm_setzero_ps();
    const __m128 firstThree = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    for (; i < vertices; i++) {
        const SplitVertex& w = from[i];
        const float* const f = &w.position.x;
        const __m128 low = _mm_loadu_ps(f);       // pos.x, pos.y, pos.z, world.x
        const __m128 high = _mm_loadu_ps(f + 4);  // world.y, world.z, uv.x, uv.y
        const __m128 worldXY = _mm_shuffle_ps(low, high, _MM_SHUFFLE(0, 0, 3, 3));
        __m128 colours = _mm_load_ss(&w.uv.y), tail = zero;
        if (static_cast<uint32_t>(w.sourceVertex) < sourceCount) {
            const float* const src = reinterpret_cast<const float*>(&sources[w.sourceVertex]);
            colours = _mm_move_ss(_mm_loadu_ps(src + 16), colours);
            tail = _mm_and_ps(_mm_loadu_ps(src + 20), firstThree);
        }
        float* const v = reinterpret_cast<float*>(&out[i]);
        _mm_storeu_ps(v, _mm_and_ps(low, firstThree));
        _mm_storeu_ps(v + 4, _mm_shuffle_ps(zero, worldXY, _MM_SHUFFLE(2, 0, 0, 0)));
        _mm_storeu_ps(v + 8, _mm_load_ss(&w.worldPosition.z));
        _mm_storeu_ps(v + 12, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(_mm_load_ss(&w.uv.x)), 12)));
        _mm_storeu_ps(v + 16, colours);
        _mm_storeu_ps(v + 20, tail);
        _mm_storeu_ps(v + 24, zero);
    }
#endif
    for (; i < vertices; i++) {
        const SplitVertex& w = from[i];
        MeshVertex& v = zeroedRecord(out[i]);
        v.pos = w.position;
        v.world = w.worldPosition;
        v.uv = w.uv;
        if (static_cast<uint32_t>(w.sourceVertex) < sourceCount) {
            const MeshVertex& src = sources[w.sourceVertex];
            std::memcpy(v.boneIndices, src.boneIndices, sizeof v.boneIndices);
            std::memcpy(v.colour, src.colour, sizeof v.colour);
        }
    }
    o->faceCount = 0;
    return o;
}

// Room for exactly `faces` faces (count 0), not cleared: each is written whole.
void giveFaceRoom(MeshObject* o, size_t faces)
{
    if (faces > 0x7fffffff) throw std::bad_alloc();
    delete[] o->faces;
    o->faces = faces > 0 ? new MeshFace[faces] : nullptr;
    o->faceCount = 0;
}

// The face built on an object's `count` vertices at `vertices`, made in
// place at *place (every other field zero). The corners are read before the
// record is written (its byte stores could otherwise name them); a face
// whose corners all lie in the array (a negative index reads as one above
// it as unsigned) takes its vertex pointers in one step.
__attribute__((always_inline)) inline void buildOutputFaceOn(MeshFace* place, MeshVertex* vertices, int32_t count,
                                                             const int32_t v[3], int16_t texture, int16_t texture2,
                                                             int32_t group, int32_t aux, uint8_t ref, uint8_t extra,
                                                             uint8_t extra2)
{
    const int32_t a = v[0], b = v[1], c = v[2];
    MeshFace& f = zeroedRecord(*place);
    f.v[0] = a;
    f.v[1] = b;
    f.v[2] = c;
    const uint32_t room = static_cast<uint32_t>(count > 0 ? count : 0);
    if (static_cast<uint32_t>(a) < room && static_cast<uint32_t>(b) < room && static_cast<uint32_t>(c) < room) {
        f.vp[0] = &vertices[a];
        f.vp[1] = &vertices[b];
        f.vp[2] = &vertices[c];
    } else {
        for (int k = 0; k < 3; k++) f.vp[k] = (f.v[k] >= 0 && f.v[k] < count) ? &vertices[f.v[k]] : nullptr;
    }
    f.texture = texture;
    f.texture2 = texture2;
    f.group = group;
    f.aux = aux;
    f.ref = ref;
    f.extra = extra;
    f.extra2 = extra2;
    f.tag = 0;
}

MeshFace outputFace(MeshObject* o, const int32_t v[3], int16_t texture, int16_t texture2, int32_t group, int32_t aux,
                    uint8_t ref, uint8_t extra, uint8_t extra2)
{
    MeshFace f;
    buildOutputFaceOn(&f, o->vertices, o->vertexCount, v, texture, texture2, group, aux, ref, extra, extra2);
    return f;
}

// Calls visit(face) for each working face in order, then each face of A'
// with tag -1, the face built on object o's vertices.
template <typename Visit>
void forEachResultFace(const MeshSplitContext* c, const CutSource& source, MeshObject* o, Visit visit)
{
    const MeshObject* a = source.object;
    for (const SplitFace& w : c->splitFaces)
        visit(outputFace(o, w.vertexIndex, w.texture, w.secondTexture, w.lightmapIndex, w.lightmapIndex2, w.mode,
                         w.extra, w.extra2));
    for (int i = 0; i < a->faceCount; i++) {
        const MeshFace& f = a->faces[i];
        if (source.tags[static_cast<size_t>(i)] != -1) continue;
        visit(outputFace(o, f.v, f.texture, f.texture2, f.group, f.aux, f.ref, f.extra, f.extra2));
    }
}

// The faces of forEachResultFace whose kept flag (in the same order) is
// set, built in place after o's faces (its face room holds them); the others
// are not built.
void appendKeptResultFaces(const MeshSplitContext* c, const CutSource& source, MeshObject* o,
                           const std::vector<uint8_t>& kept)
{
    // Everything the loops read held in locals: the faces' byte stores could
    // name any of it.
    const MeshFace* const facesOfA = source.object->faces;
    const int faceCountOfA = source.object->faceCount;
    const int8_t* const tags = source.tags.data();
    const uint8_t* const flags = kept.data();
    MeshVertex* const vertices = o->vertices;
    const int32_t count = o->vertexCount;
    MeshFace* const start = o->faces + o->faceCount;
    MeshFace* out = start;
    std::size_t k = 0;
    const SplitFace* const splitEnd = c->splitFaces.data() + c->splitFaces.size();
    for (const SplitFace* w = c->splitFaces.data(); w != splitEnd; ++w)
        if (flags[k++])
            buildOutputFaceOn(out++, vertices, count, w->vertexIndex, w->texture, w->secondTexture, w->lightmapIndex,
                              w->lightmapIndex2, w->mode, w->extra, w->extra2);
    for (int i = 0; i < faceCountOfA; i++) {
        const MeshFace& f = facesOfA[i];
        if (tags[i] != -1) continue;
        if (flags[k++])
            buildOutputFaceOn(out++, vertices, count, f.v, f.texture, f.texture2, f.group, f.aux, f.ref, f.extra,
                              f.extra2);
    }
    o->faceCount += static_cast<int>(out - start);
}

// Whether every corner lies within n vertices (an object's count, or 0 when
// that is negative), as outputFace finds them for its corner pointers.
// Inlined into the inside tests' face walk, whose every face it is made for.
__attribute__((always_inline)) inline bool cornersWithin(uint32_t n, const int32_t v[3])
{
    return static_cast<uint32_t>(v[0]) < n && static_cast<uint32_t>(v[1]) < n && static_cast<uint32_t>(v[2]) < n;
}

// splitFaceCentroid of the face outputFace builds from these corners (every
// one within the vertices) on an output of the working vertices (newOutput:
// each vertex's world position is its working vertex's), in the lanes of an
// inside test's point. The working vertices are read: a third of the output
// vertices' size, so fewer of the lines the corners fall in.
__attribute__((always_inline)) inline InsidePoint resultFaceCentroidLanes(const SplitVertex* vertices,
                                                                          const int32_t v[3])
{
    InsidePoint p;
#if defined(__SSE2__)
    // The three axes lane by lane, the same sums and division; the fourth
    // lane is the next field's, not read.
    static_assert(offsetof(SplitVertex, worldPosition) + 4 * sizeof(float) <= sizeof(SplitVertex),
                  "a world position and one more float");
    const __m128 a = _mm_loadu_ps(&vertices[v[0]].worldPosition.x), b = _mm_loadu_ps(&vertices[v[1]].worldPosition.x),
                 c = _mm_loadu_ps(&vertices[v[2]].worldPosition.x);
    _mm_store_ps(&p.x, _mm_div_ps(_mm_add_ps(_mm_add_ps(a, b), c), _mm_set1_ps(3.0f)));
#else
    const Vector3 a = vertices[v[0]].worldPosition, b = vertices[v[1]].worldPosition, c = vertices[v[2]].worldPosition;
    p = {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f, 0.0f};
#endif
    return p;
}

__attribute__((always_inline)) inline Vector3 resultFaceCentroid(const SplitVertex* vertices, const int32_t v[3])
{
    const InsidePoint p = resultFaceCentroidLanes(vertices, v);
    return {p.x, p.y, p.z};
}

void takeSettings(MeshObject* o, const MeshObject* a)
{
    copyObjectSettings(o, a);
    o->kind = a->kind;
}

// What MeshObject_duplicate(o) gives, for an object of exactly sized arrays
// without keys that is thrown away next: the copy takes o's arrays (its face
// pointers already point into them) instead of copies of them.
MeshObject* duplicateTakingArrays(MeshObject* o)
{
    if (o->keyCount > 0 || o->vertexCount <= 0 || o->faceCount < 0) return MeshObject_duplicate(o);
    MeshObject* copy = newMeshObject();
    copyObjectName(copy, o);
    copyObjectText(copy, o);
    copyObjectSettings(copy, o);
    copy->vertices = o->vertices;
    copy->faces = o->faceCount > 0 ? o->faces : nullptr;
    if (o->faceCount == 0) delete[] o->faces;
    copy->vertexCount = o->vertexCount;
    copy->faceCount = o->faceCount;
    o->vertices = nullptr;
    o->faces = nullptr;
    o->vertexCount = 0;
    o->faceCount = 0;
    return copy;
}

MeshObject* cutterSource(MeshObject* b) { return b->childA ? b->childA : b; }

bool usable(const MeshObject* o) { return o && o->vertices && o->faces && o->vertexCount > 0 && o->faceCount > 0; }

// A margin for float rounding around boxes of values near x (the SSE path
// below makes it lane by lane; the other calls it).
[[maybe_unused]] float roundingMargin(float lo, float hi) { return 1e-5f * (std::fabs(lo) + std::fabs(hi)) + 1e-30f; }

// The regions of the cutter that can matter, as a re-meshing filter. Every
// re-meshed face lies inside its region, and its scaled box (scale 2 about
// the centre) inside the region's scaled box; a face whose box meets no box
// of A's faces is never selected, so only regions whose scaled box meets one
// (the near regions) and, for the gap fill, the regions touching those
// (boxes a little enlarged: the neighbour table welds within toleranceSmall)
// are re-meshed. The faces of the others would only be left out of the tree.
// The exact selection (no gap fill) against an A of a few faces also needs
// the region to reach the plane of a face whose box it meets: a triangle
// meeting a face has a point on that face's plane, or an edge that ends
// within the crossing test's tolerance of it. Boxes that are not finite keep
// everything.
// The least and greatest world coordinate of the faces' corners on each
// axis, from +-10,000 (lo = min(lo, v), hi = max(hi, v) for each corner in
// turn), and whether every coordinate is finite. With SSE2 the three axes
// come in lanes, the fourth repeating the third.
#if defined(__SSE2__)
bool regionCornerBounds(const MeshObject* source, std::span<const int> faces, __m128& lo, __m128& hi)
{
    // The world position and the float after it in one register; the fourth
    // lane is not read. minps and maxps give the second operand when the
    // first is not below (above) it, as std::min and std::max give theirs,
    // so the bounds are the same for every input; p - p is not a number
    // exactly when p is not finite.
    static_assert(offsetof(MeshVertex, world) + 4 * sizeof(float) <= sizeof(MeshVertex),
                  "the float after a vertex's world position is its own");
    __m128 low = _mm_set1_ps(10000.0f), high = _mm_set1_ps(-10000.0f), spread = _mm_setzero_ps();
    for (int f : faces) {
        const MeshFace& face = source->faces[f];
        for (int c = 0; c < 3; c++) {
            const __m128 p = _mm_loadu_ps(&source->vertices[face.v[c]].world.x);
            low = _mm_min_ps(p, low);
            high = _mm_max_ps(p, high);
            spread = _mm_or_ps(spread, _mm_sub_ps(p, p));
        }
    }
    lo = _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 2, 1, 0));
    hi = _mm_shuffle_ps(high, high, _MM_SHUFFLE(2, 2, 1, 0));
    return (_mm_movemask_ps(_mm_cmpunord_ps(spread, spread)) & 7) == 0;
}
#else
bool regionCornerBounds(const MeshObject* source, std::span<const int> faces, float lo[3], float hi[3])
{
    for (int k = 0; k < 3; k++) {
        lo[k] = 10000.0f;
        hi[k] = -10000.0f;
    }
    bool finite = true;
    for (int f : faces) {
        const MeshFace& face = source->faces[f];
        for (int c = 0; c < 3; c++) {
            const Vector3 p = source->vertices[face.v[c]].world;
            const float v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; k++) {
                finite = finite && std::isfinite(v[k]);
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
        }
    }
    return finite;
}
#endif

class NearRegions {
public:
    NearRegions(const CutSource& source, bool exact) : withNeighbours_(!exact)
    {
        const MeshObject* a = source.object;
        if (exact && a->faceCount <= kPlaneTestFaces) {
            for (int i = 0; i < a->faceCount; i++) {
                const MeshFace& f = a->faces[i];
                if (!f.vp[0] || !f.vp[1] || !f.vp[2]) continue;
                const Vector3 p = f.vp[0]->world, q = f.vp[1]->world, r = f.vp[2]->world;
                const double e1[3] = {double(q.x) - p.x, double(q.y) - p.y, double(q.z) - p.z};
                const double e2[3] = {double(r.x) - p.x, double(r.y) - p.y, double(r.z) - p.z};
                const double g[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                     e1[0] * e2[1] - e1[1] * e2[0]};
                Plane geometric{{g[0], g[1], g[2]}, p, i},
                    stored{{f.worldNormal.x, f.worldNormal.y, f.worldNormal.z}, p, i};
                planes_.push_back(geometric);
                planes_.push_back(stored);
            }
            usePlanes_ = true;
        }
        // Appended one by one rather than sized first: every element is
        // written here, so the arrays are not cleared beforehand. A valid
        // box not finite or reversed keeps everything.
        keepAll_ = !appendWidenedTriangleBoxesOfCorners({a->faces, static_cast<std::size_t>(a->faceCount)},
                                                        source.world, 2.0f, faceBoxes_, boxesA_);
    }

    // The scaled boxes (scale 2) of A's faces, as triangleBox gives them.
    const std::vector<TriangleBox>& faceBoxes() const { return faceBoxes_; }
    // Whether every valid one has finite bounds in order (or the filter
    // keeps everything).
    bool faceBoxesOrdinary() const { return !keepAll_; }
    // The grid over A's widened face boxes, made on first use: the filter's
    // pair search and the box selection both search it (each widened box
    // holds the face box of the same number). Made by the filter, it sets
    // aside the boxes that meet none of the cutter's regions' scaled boxes
    // (every face the selection searches with lies inside one); the searches
    // test those against any box outside the bound.
    const TriangleBoxCells& cellsOfA(const TriangleBox* bound = nullptr) const
    {
        if (!cellsMade_) {
            if (bound) indexTriangleBoxesNear(boxesA_, *bound, cellsA_);
            else indexTriangleBoxes(boxesA_, cellsA_);
            cellsMade_ = true;
        }
        return cellsA_;
    }

    std::vector<uint8_t> operator()(const MeshObject* source, const CoplanarRegionSpans& regions) const
    {
        const std::size_t n = regions.size();
        if (keepAll_) return std::vector<uint8_t>(n, 1);
        // Every box is written whole below: reserved, not cleared.
        std::vector<TriangleBox> scaledBoxes, plainBoxes;
        scaledBoxes.reserve(n);
        plainBoxes.reserve(n);
        std::vector<uint8_t> keep(n, 0);
        // The bound of the regions' valid scaled boxes, taken in their order.
        TriangleBox bound;  // not valid until a box is taken
        // The boxes are made in blocks on the stack and each block appended
        // whole: the loop over a block makes no call, so its constants are
        // made once.
        constexpr std::size_t kBlock = 64;
        TriangleBox scaledBlock[kBlock], plainBlock[kBlock];
        bool finiteBlock[kBlock];
#if defined(__SSE2__)
        const __m128 weldMargin = _mm_set1_ps(8.0f * toleranceSmall);
        const __m128 sign = _mm_set1_ps(-0.0f), relative = _mm_set1_ps(1e-5f), least = _mm_set1_ps(1e-30f);
        __m128 boundLo = _mm_setzero_ps(), boundHi = _mm_setzero_ps();
#endif
        for (std::size_t r0 = 0; r0 < n; r0 += kBlock) {
            const std::size_t count = std::min(kBlock, n - r0);
            for (std::size_t i = 0; i < count; i++) {
                const std::span<const int> faces = regions[r0 + i];
                TriangleBox& scaled = scaledBlock[i];
                TriangleBox& plain = plainBlock[i];
                // As the face boxes: bounds start at +-10,000.
#if defined(__SSE2__)
                // The three axes at once, lane by lane with the loop's
                // operations below in its order (the scaled ends in double);
                // the fourth lane repeats the third and is not stored.
                __m128 low, high;
                const bool finite = regionCornerBounds(source, faces, low, high);
                const __m128 m = _mm_add_ps(
                    _mm_mul_ps(relative, _mm_add_ps(_mm_andnot_ps(sign, low), _mm_andnot_ps(sign, high))), least);
                const __m128 scaledLo = _mm_sub_ps(scaledEnds(low, high), m),
                             scaledHi = _mm_add_ps(scaledEnds(high, low), m);
                const __m128 weld = _mm_add_ps(m, weldMargin);
                storeAxes(scaled, scaledLo, scaledHi);
                storeAxes(plain, _mm_sub_ps(low, weld), _mm_add_ps(high, weld));
                // minps (maxps) gives the bound's end unless the box's is
                // below (above) it, as std::min (std::max) does.
                const bool valid = finite && !faces.empty();
                if (valid) {
                    boundLo = bound.valid ? _mm_min_ps(scaledLo, boundLo) : scaledLo;
                    boundHi = bound.valid ? _mm_max_ps(scaledHi, boundHi) : scaledHi;
                    bound.valid = true;
                }
#else
                float lo[3], hi[3];
                const bool finite = regionCornerBounds(source, faces, lo, hi);
                for (int k = 0; k < 3; k++) {
                    const double l = lo[k], h = hi[k];
                    const float m = roundingMargin(lo[k], hi[k]);
                    scaled.axis[k] = {static_cast<float>(1.5 * l - 0.5 * h) - m,
                                      static_cast<float>(1.5 * h - 0.5 * l) + m};
                    const float weld = m + 8.0f * toleranceSmall;
                    plain.axis[k] = {lo[k] - weld, hi[k] + weld};
                }
                const bool valid = finite && !faces.empty();
                if (valid) {
                    for (int k = 0; k < 3; k++) {
                        TriangleBox::Interval& x = bound.axis[k];
                        x = bound.valid ? TriangleBox::Interval{std::min(x.lo, scaled.axis[k].lo),
                                                                std::max(x.hi, scaled.axis[k].hi)}
                                        : scaled.axis[k];
                    }
                    bound.valid = true;
                }
#endif
                scaled.valid = plain.valid = valid;
                finiteBlock[i] = finite;
            }
            scaledBoxes.insert(scaledBoxes.end(), scaledBlock, scaledBlock + count);
            plainBoxes.insert(plainBoxes.end(), plainBlock, plainBlock + count);
            for (std::size_t i = 0; i < count; i++)
                if (!finiteBlock[i]) keep[r0 + i] = 1;
        }
#if defined(__SSE2__)
        if (bound.valid) storeAxes(bound, boundLo, boundHi);
#endif
        std::vector<uint8_t> nearRegion;
        if (usePlanes_) {
            nearRegion.assign(n, 0);
            for (std::size_t r = 0; r < n; r++)
                for (const Plane& plane : planes_)
                    if (triangleBoxesOverlap(scaledBoxes[r], boxesA_[static_cast<std::size_t>(plane.face)]) &&
                        reachesPlane(source, regions[r], plane)) {
                        nearRegion[r] = 1;
                        break;
                    }
        } else {
            markBoxesMeetingAnyIndexed(scaledBoxes, boxesA_, cellsOfA(&bound), nearRegion);
        }
        std::vector<TriangleBox> nearBoxes;
        for (std::size_t r = 0; r < n; r++)
            if (nearRegion[r]) {
                keep[r] = 1;
                nearBoxes.push_back(plainBoxes[r]);
            }
        // So far kept: the near regions and those not finite, whose faces'
        // boxes may meet any box.
        mayMeet_ = keep;
        if (withNeighbours_ && !nearBoxes.empty()) {
            // Only the regions not kept yet are searched for: the others'
            // boxes (not read after) are made to meet nothing.
            for (std::size_t r = 0; r < n; r++)
                if (keep[r]) plainBoxes[r].valid = false;
            std::vector<uint8_t> touching;
            markBoxesMeetingAny(plainBoxes, nearBoxes, touching);
            for (std::size_t r = 0; r < n; r++)
                if (touching[r]) keep[r] = 1;
        }
        kept_ = keep;
        return keep;
    }

    // Per face of the re-meshed cutter, given the faces each kept region
    // gave in turn: 0 when the face's scaled box can meet no face box of A.
    // Such a face lies in a region kept only for touching a near one: its
    // box lies inside the region's scaled box, which meets none of A's
    // widened boxes. All 1 when the filter kept every region unseen or the
    // runs do not add up to the faces.
    // With regionOfFace, each face's region (-1 for every face when the
    // runs do not add up).
    std::vector<uint8_t> facesThatMayMeet(const std::vector<uint32_t>& emitted, int faceCount,
                                          std::vector<int32_t>* regionOfFace = nullptr) const
    {
        const std::size_t faces = static_cast<std::size_t>(std::max(faceCount, 0));
        std::vector<uint8_t> may(faces, 1);
        if (regionOfFace) regionOfFace->assign(faces, -1);
        if (mayMeet_.size() != kept_.size()) return may;
        const auto unknown = [&]() {
            if (regionOfFace) regionOfFace->assign(faces, -1);
            return std::vector<uint8_t>(faces, 1);
        };
        std::size_t run = 0, face = 0;
        for (std::size_t r = 0; r < kept_.size(); r++) {
            if (!kept_[r]) continue;
            if (run >= emitted.size() || emitted[run] > faces - face) return unknown();
            const std::size_t end = face + emitted[run++];
            if (!mayMeet_[r])
                std::fill(may.begin() + static_cast<std::ptrdiff_t>(face),
                          may.begin() + static_cast<std::ptrdiff_t>(end), 0);
            if (regionOfFace)
                std::fill(regionOfFace->begin() + static_cast<std::ptrdiff_t>(face),
                          regionOfFace->begin() + static_cast<std::ptrdiff_t>(end), static_cast<int32_t>(r));
            face = end;
        }
        if (run != emitted.size() || face != faces) return unknown();
        return may;
    }

private:
    static constexpr int kPlaneTestFaces = 16;
#if defined(__SSE2__)
    // float(1.5 * a - 0.5 * b) lane by lane, in double as the scalar code.
    static __m128 scaledEnds(__m128 a, __m128 b)
    {
        const __m128d a01 = _mm_cvtps_pd(a), a23 = _mm_cvtps_pd(_mm_movehl_ps(a, a));
        const __m128d b01 = _mm_cvtps_pd(b), b23 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
        const __m128d wide = _mm_set1_pd(1.5), narrow = _mm_set1_pd(0.5);
        const __m128d e01 = _mm_sub_pd(_mm_mul_pd(wide, a01), _mm_mul_pd(narrow, b01));
        const __m128d e23 = _mm_sub_pd(_mm_mul_pd(wide, a23), _mm_mul_pd(narrow, b23));
        return _mm_movelh_ps(_mm_cvtpd_ps(e01), _mm_cvtpd_ps(e23));
    }
    // The low and high ends of three axes into the box's intervals.
    static void storeAxes(TriangleBox& box, __m128 lo, __m128 hi)
    {
        static_assert(sizeof(TriangleBox::Interval) == 2 * sizeof(float), "an interval is two floats");
        float* const p = &box.axis[0].lo;
        _mm_storeu_ps(p, _mm_unpacklo_ps(lo, hi));
        _mm_storel_pi(reinterpret_cast<__m64*>(p + 4), _mm_unpackhi_ps(lo, hi));
    }
#endif
    struct Plane {
        double n[3];
        Vector3 point;
        int face;
    };

    // Whether the region's corners lie on both sides of the plane or within
    // twice the crossing tolerance (toleranceMedium of an edge) of it; a
    // plane without a normal or a value that is not finite counts as reached.
    static bool reachesPlane(const MeshObject* source, std::span<const int> faces, const Plane& plane)
    {
        const double len = std::sqrt(plane.n[0] * plane.n[0] + plane.n[1] * plane.n[1] + plane.n[2] * plane.n[2]);
        if (!(len > 0.0) || !std::isfinite(len)) return true;
        double lo = HUGE_VAL, hi = -HUGE_VAL,
               magnitude = std::fabs(plane.point.x) + std::fabs(plane.point.y) + std::fabs(plane.point.z);
        for (int f : faces)
            for (int c = 0; c < 3; c++) {
                const Vector3 v = source->vertices[source->faces[f].v[c]].world;
                const double d =
                    (plane.n[0] * (double(v.x) - plane.point.x) + plane.n[1] * (double(v.y) - plane.point.y) +
                     plane.n[2] * (double(v.z) - plane.point.z)) /
                    len;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
                magnitude =
                    std::max(magnitude, std::fabs(double(v.x)) + std::fabs(double(v.y)) + std::fabs(double(v.z)));
            }
        if (!std::isfinite(lo) || !std::isfinite(hi)) return true;
        const double margin = 2.0 * toleranceMedium * (hi - lo) + 1e-5 * magnitude;
        return lo <= margin && hi >= -margin;
    }

    std::vector<TriangleBox> boxesA_;  // faceBoxes_ widened by their rounding margin
    std::vector<TriangleBox> faceBoxes_;
    mutable TriangleBoxCells cellsA_;  // of boxesA_, when cellsMade_
    mutable bool cellsMade_ = false;
    // The filter's last flags per region: kept, and kept as near or not
    // finite (empty when every region was kept unseen).
    mutable std::vector<uint8_t> kept_, mayMeet_;
    std::vector<Plane> planes_;
    bool withNeighbours_;
    bool usePlanes_ = false;
    bool keepAll_ = false;
};

}  // namespace

namespace {

// The inside tests of one cut's result faces, in chunks: result face i is
// working face i, then the faces of A' of tag -1 in order (the order of
// forEachResultFace). kept[i] becomes 1 for a face the cut keeps. A working
// face whose leaf the split already knows for its centroid (the split ran
// down the same tree with the same t) takes that leaf; the others' centroids
// go down the tree in batches. The centroids to walk and the flat tree are
// made before the chunks run; the chunks only read them and write their own
// faces' flags.
struct InsideTests {
    static constexpr std::size_t kChunk = 512;

    FlatSplitTree tree;
    // The points to walk and the result face of each: room for every
    // result face, the first walkCount written.
    std::unique_ptr<InsidePoint[]> walkPoints;
    std::unique_ptr<uint32_t[]> walkFaces;
    std::size_t walkCount = 0;
    float t = 1.0f;
    bool keepInside = false;
    uint8_t* kept = nullptr;
    bool anyCentroid = false;
    Vector3 lastCentroid{0.0f, 0.0f, 0.0f};  // of the last result face with every corner

    InsideTests(MeshSplitContext* context, const CutSource& source, MeshObject* q, float t, bool keepInside,
                bool splitLeaves, std::vector<uint8_t>& keptFlags)
        : t(t), keepInside(keepInside)
    {
        const MeshObject* a = source.object;
        flattenSplitTree(context->root, &tree);
        const std::size_t split = context->splitFaces.size();
        const bool leaves = splitLeaves && context->recordPath.size() >= split;
        // Room for every result face (at most the working faces and all of
        // A's), written by position and cut to the count after.
        keptFlags.assign(split + static_cast<std::size_t>(a->faceCount), 0);
        uint8_t* const flags = keptFlags.data();
        walkPoints.reset(new InsidePoint[split + static_cast<std::size_t>(a->faceCount)]);
        walkFaces.reset(new uint32_t[split + static_cast<std::size_t>(a->faceCount)]);
        // Held in locals: the flags' byte stores may alias any field.
        InsidePoint* const points = walkPoints.get();
        uint32_t* const pointFaces = walkFaces.get();
        std::size_t walked = 0;
        // A result face's number is written in 32 bits.
        if (split + static_cast<std::size_t>(a->faceCount) > 0x100000000u) throw std::bad_alloc();
        const auto walk = [&](std::size_t i, const InsidePoint& p) {
            points[walked] = p;
            pointFaces[walked++] = static_cast<uint32_t>(i);
        };
        // q holds the working vertices (newOutput), whose world positions
        // the centroids read from the working array itself.
        const SplitVertex* const vertices = context->splitVertices.data();
        const uint32_t vertexCount = q->vertexCount > 0
                                         ? static_cast<uint32_t>(std::min<std::size_t>(
                                               static_cast<std::size_t>(q->vertexCount), context->splitVertices.size()))
                                         : 0;
        // A face with a corner outside q's vertices is not inside; nor is a
        // face to walk until its chunk runs.
        const uint8_t notInside = keepInside ? 0 : 1;
        const int32_t* lastCorners = nullptr;  // of the last face with every corner
        const SplitFace* const faces = context->splitFaces.data();
        const int32_t* const paths = context->recordPath.data();
        const SplitPathCheck* const checks = context->pathChecks.data();
        const std::size_t checkCount = context->pathChecks.size();
        const float threshold = t * toleranceSmall;
        for (std::size_t i = 0; i < split; i++) {
            const int32_t* const corners = faces[i].vertexIndex;
            flags[i] = notInside;
            if (!cornersWithin(vertexCount, corners)) continue;
            lastCorners = corners;
            // The leaf splitLeafOfCentroid knows: a record whose every node
            // had it surely on one side needs no centroid.
            const int16_t code = faces[i].code;
            const bool atLeaf = leaves && (code == kSplitCodeInside || code == kSplitCodeOutside);
            const int32_t path = atLeaf ? paths[i] : kSplitPathUnknown;
            if (path == kSplitPathUnknown) {
                walk(i, resultFaceCentroidLanes(vertices, corners));
                continue;
            }
            if (path >= 0) {
                const InsidePoint p = resultFaceCentroidLanes(vertices, corners);
                if (!centroidFollowsPath(checks, checkCount, path, {p.x, p.y, p.z}, threshold)) {
                    walk(i, p);
                    continue;
                }
            }
            if (code == kSplitCodeInside) flags[i] = 1 - notInside;
        }
        std::size_t i = split;
        const int8_t* const tags = source.tags.data();
        const MeshFace* const faceOfA = a->faces;
        const int faceCountOfA = a->faceCount;
        for (int f = 0; f < faceCountOfA; f++) {
            if (tags[f] != -1) continue;
            const int32_t* const corners = faceOfA[f].v;
            flags[i] = notInside;
            if (cornersWithin(vertexCount, corners)) {
                lastCorners = corners;
                walk(i, resultFaceCentroidLanes(vertices, corners));
            }
            i++;
        }
        walkCount = walked;
        if (lastCorners) {
            anyCentroid = true;
            lastCentroid = resultFaceCentroid(vertices, lastCorners);
        }
        keptFlags.resize(i);
        kept = keptFlags.data();
    }

    std::size_t chunks() const { return (walkCount + kChunk - 1) / kChunk; }

    static void run(const void* job, std::size_t chunk)
    {
        const InsideTests& tests = *static_cast<const InsideTests*>(job);
        const std::size_t begin = chunk * kChunk, end = std::min(tests.walkCount, begin + kChunk);
        if (begin >= end) return;
        uint8_t inside[kChunk];
        insideSplitTree(tests.tree, tests.walkPoints.get() + begin, end - begin, tests.t, inside);
        // Held in locals: the flags' byte stores may alias any field.
        uint8_t* const kept = tests.kept;
        const uint32_t* const faces = tests.walkFaces.get() + begin;
        const bool keepInside = tests.keepInside;
        for (std::size_t j = 0; j < end - begin; j++) kept[faces[j]] = (inside[j] != 0) == keepInside ? 1 : 0;
    }
};

// The sum of the flags' bytes (the number set, for flags of 0 or 1), 16
// bytes at a time.
std::size_t flagSum(const std::vector<uint8_t>& flags)
{
    const uint8_t* const p = flags.data();
    const std::size_t n = flags.size();
    std::size_t i = 0, sum = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        sums = _mm_add_epi64(
            sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), _mm_setzero_si128()));
    sum = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
          static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; i < n; i++) sum += p[i];
    return sum;
}

// The kept flags of every result face against the context's tree (not null),
// through the exchange when there is one (the context's centroid then stays
// as it was, otherwise it is the one the walk from the root leaves); the
// number kept. splitLeaves: the working faces were split by this tree with
// this t. q is the output newOutput made of the context's working vertices.
std::size_t resultInsideTests(MeshSplitContext* context, const CutSource& source, MeshObject* q, bool keepInside,
                              float t, bool splitLeaves, BooleanTestExchange* exchange, int self,
                              std::vector<uint8_t>& kept)
{
    InsideTests tests(context, source, q, t, keepInside, splitLeaves, kept);
    if (exchange) {
        exchange->share(self, &tests, &InsideTests::run, tests.chunks());
    } else {
        for (std::size_t c = 0; c < tests.chunks(); c++) InsideTests::run(&tests, c);
        if (tests.anyCentroid) context->centroid = tests.lastCentroid;
    }
    return flagSum(kept);
}

}  // namespace

void splitMeshByMesh(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                     MeshObject** first, MeshObject** second)
{
    if (first) *first = nullptr;
    if (second) *second = nullptr;
    if (!context || !usable(a) || !b || !usable(cutterSource(b)) || !first || !second) return;
    ObjectPtr o1, o2;
    try {
        ObjectPtr ac(MeshObject_duplicate(a)), bc(MeshObject_duplicate(cutterSource(b)));
        prepareOperand(ac.get());
        prepareOperand(bc.get());
        for (int j = 0; j < bc->faceCount; j++) bc->faces[j].tag = -1;
        bool anyCrossed = false;
        for (int i = 0; i < ac->faceCount; i++) {
            bool crossed = false;
            for (int j = 0; j < bc->faceCount; j++) {
                if (trianglesIntersect(&ac->faces[i], &bc->faces[j])) {
                    bc->faces[j].tag = 0;
                    crossed = true;
                }
            }
            ac->faces[i].tag = crossed ? 0 : -1;
            anyCrossed = anyCrossed || crossed;
        }
        if (!anyCrossed) return;
        CutSource source;
        takeCopyState(source, ac.get());
        fillWorkingArrays(context, source);
        buildCutterTree(context, bc.get(), s, context->treeToleranceFactor);
        if (!context->root) {
            freeMeshSplitArrays(context);
            return;
        }
        if (!splitFacesByTree(context, 0, 0, context->root, t)) throw std::bad_alloc();
        o1.reset(newOutput(context, source));
        o2.reset(newOutput(context, source));
        clearSplitTree(context);
        for (int j = 0; j < bc->faceCount; j++) bc->faces[j].tag = 0;
        buildCutterTree(context, bc.get(), s, context->treeToleranceFactor);
        if (!context->root) {
            freeMeshSplitArrays(context);
            return;
        }
        // Each face's side first, so both outputs get exactly their room.
        std::vector<uint8_t> toFirst;
        const size_t firstCount =
            resultInsideTests(context, source, o1.get(), mode == 1, t, false, nullptr, 0, toFirst);
        giveFaceRoom(o1.get(), firstCount);
        giveFaceRoom(o2.get(), toFirst.size() - firstCount);
        size_t k = 0;
        forEachResultFace(context, source, o1.get(), [&](const MeshFace& f) {
            MeshObject* target = toFirst[k++] ? o1.get() : o2.get();
            MeshFace g = f;
            for (int c = 0; c < 3; c++) g.vp[c] = &target->vertices[g.v[c]];
            target->faces[target->faceCount++] = g;
        });
        freeMeshSplitArrays(context);
        if (o1->faceCount == 0) return;
        takeSettings(o1.get(), a);
        takeSettings(o2.get(), a);
        *first = MeshObject_duplicate(o1.get());
        *second = MeshObject_duplicate(o2.get());
    } catch (const std::bad_alloc&) {
        freeMeshSplitArrays(context);
        deleteMeshObject(*first);
        *first = nullptr;
        *second = nullptr;
    }
}

void BooleanTestExchange::takeChunks(Slot& slot)
{
    for (std::size_t c = slot.next.fetch_add(1, std::memory_order_relaxed); c < slot.chunks;
         c = slot.next.fetch_add(1, std::memory_order_relaxed)) {
        slot.run(slot.job, c);
        slot.done.fetch_add(1, std::memory_order_release);
    }
}

void BooleanTestExchange::helpOther(int self)
{
    if (self != 0 && self != 1) return;
    Slot& other = slots_[1 - self];
    if (other.open.load(std::memory_order_acquire) == 1) takeChunks(other);
}

void BooleanTestExchange::helpOtherWhenReady(int self)
{
    if (self != 0 && self != 1) return;
    Slot& other = slots_[1 - self];
    int state = other.open.load(std::memory_order_acquire);
    while (state == 0) {
        other.open.wait(0, std::memory_order_acquire);
        state = other.open.load(std::memory_order_acquire);
    }
    if (state == 1) takeChunks(other);
}

void BooleanTestExchange::closeCut(int self)
{
    if (self != 0 && self != 1) return;
    Slot& slot = slots_[self];
    int expected = 0;
    if (slot.open.compare_exchange_strong(expected, 2, std::memory_order_release, std::memory_order_relaxed))
        slot.open.notify_all();
}

void BooleanTestExchange::share(int self, const void* job, void (*run)(const void*, std::size_t), std::size_t chunks)
{
    Slot* slot = (self == 0 || self == 1) ? &slots_[self] : nullptr;
    if (!slot || slot->open.load(std::memory_order_relaxed) != 0) {
        // Not a worker of the pair, or its one cut is already published (or
        // closed).
        for (std::size_t c = 0; c < chunks; c++) run(job, c);
        return;
    }
    slot->job = job;
    slot->run = run;
    slot->chunks = chunks;
    slot->open.store(1, std::memory_order_release);
    slot->open.notify_all();
    takeChunks(*slot);
    // The chunks the other worker took are finished before their faces are
    // read.
    while (slot->done.load(std::memory_order_acquire) < chunks) std::this_thread::yield();
}

namespace {

// With `take` the cut owns a and b (distinct objects no other thread reads)
// and works on them in place where it would otherwise copy them.
MeshObject* cutMeshByMesh(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                          int exact, bool finished, BooleanTestExchange* exchange, int self, bool take = false)
{
    ObjectPtr takenA(take ? a : nullptr), takenB(take && b != a ? b : nullptr);
    if (!context || !usable(a) || !b || !usable(cutterSource(b))) return nullptr;
    try {
        // The weld writes scratch fields of the mesh it reads, so it runs on a
        // private copy of the cutter: the two operands are only read, and two
        // booleans may share an operand on different threads. A cutter handed
        // over is its own copy (one with a ghost is cut by a copy of that).
        // The copy is made in the order the weld's sort gives, instead of
        // copied and then moved; the weld is given the sort's window, so it
        // does not sort it again (a cutter handed over is sorted there).
        int sortedWindow = -1;
        ObjectPtr cutter(takenB && !b->childA ? takenB.release()
                                              : sortedCopyAlongLongestAxis(cutterSource(b), &sortedWindow));
        if (!usable(cutter.get())) return nullptr;
        // The box selection reads only A's world positions (the exact one its
        // face normals too; a mesh with morph keys is prepared whole); the
        // results' normals are computed afresh. So for the box selection A is
        // only read, its world positions and tags held beside it.
        CutSource source;
        ObjectPtr ac;
        if (exact || a->keyCount > 0) {
            ac.reset(takenA ? takenA.release() : MeshObject_duplicate(a));
            prepareOperand(ac.get());
            takeCopyState(source, ac.get());
        } else {
            placeSourceVertices(source, a);
        }
        const MeshObject* sa = source.object;
        // Only the cutter's regions near A are re-meshed (the others could
        // not be selected below).
        const NearRegions nearA(source, exact != 0);
        // Its vertex normals are not made: nothing after reads them. The
        // cutter's copy is not read again: the merge takes its arrays.
        std::vector<uint32_t> emittedFaces;
        ObjectPtr bc(remeshCoplanarWeldedFaceNormalsTaking(cutter.get(), std::cref(nearA), sortedWindow,
                                                           exact ? nullptr : &emittedFaces));
        if (!usable(bc.get())) return nullptr;
        prepareCutter(bc.get(), true, !exact);
        // The exact selection has no gap fill; it keeps the whole table's
        // build as it had it. The gap fill builds only what it reads, below.
        if (exact) computeFaceNeighboursWelded(bc.get());
        for (int j = 0; j < bc->faceCount; j++) bc->faces[j].tag = -1;
        if (exact) {
            for (int i = 0; i < ac->faceCount; i++) {
                bool touched = false;
                for (int j = 0; j < bc->faceCount; j++)
                    if (trianglesIntersect(&ac->faces[i], &bc->faces[j])) {
                        bc->faces[j].tag = 0;
                        touched = true;
                    }
                source.tags[static_cast<std::size_t>(i)] = touched ? 0 : -1;
            }
        } else {
            // The face pairs whose scaled boxes overlap, found through a grid
            // rather than by testing every face against every face.
            // A's boxes and their grid are the filter's: A has not changed
            // since.
            const std::vector<TriangleBox>& boxesA = nearA.faceBoxes();
            // A face whose box can meet none of A's is given no box: it
            // is left untouched, as the test would leave it.
            // The faces of one region are searched together.
            std::vector<int32_t> regionOfFace;
            const std::vector<uint8_t> mayMeet = nearA.facesThatMayMeet(emittedFaces, bc->faceCount, &regionOfFace);
            // Each box is zeroed as it is appended, not the array first.
            std::vector<TriangleBox> boxesB;
            boxesB.reserve(static_cast<std::size_t>(bc->faceCount));
            for (int j = 0; j < bc->faceCount; j++) {
                TriangleBox& box = boxesB.emplace_back();
                if (mayMeet[static_cast<std::size_t>(j)]) triangleBox(&bc->faces[j], 2.0f, &box);
            }
            std::vector<uint8_t> touchedA, touchedB;
            markOverlappingBoxesInCover(boxesA, nearA.cellsOfA(), boxesB, touchedA, touchedB, &regionOfFace,
                                        nearA.faceBoxesOrdinary());
            // Each face of A tagged 0 when touched, -1 when not.
            bytesWhereClear(touchedA.data(), static_cast<std::size_t>(std::max(sa->faceCount, 0)), 0xff,
                            reinterpret_cast<uint8_t*>(source.tags.data()));
            for (int j = 0; j < bc->faceCount; j++)
                if (touchedB[static_cast<std::size_t>(j)]) bc->faces[j].tag = 0;
            // One gap-filling pass: faces between touched ones join them.
            // It reads the neighbours of the untouched faces only: those left
            // at tag -1 above.
            std::vector<uint8_t> untouched(static_cast<std::size_t>(bc->faceCount));
            bytesWhereClear(touchedB.data(), untouched.size(), 1, untouched.data());
            computeFaceNeighboursWeldedFor(bc.get(), untouched);
            std::vector<int> selected;
            const MeshFace* const facesB = bc->faces;
            const int countB = bc->faceCount;
            forEachZeroByte(touchedB.data(), untouched.size(), [facesB, countB, &selected](std::size_t j) {
                int n = 0;
                for (int k = 0; k < 3; k++) {
                    const int g = facesB[j].neighbour[k];
                    if (g >= 0 && g < countB && facesB[g].tag == 0) n++;
                }
                if (n >= 2) selected.push_back(static_cast<int>(j));
            });
            for (int j : selected) bc->faces[j].tag = 0;
        }
        bool anyTouched = false;
        for (int j = 0; j < bc->faceCount && !anyTouched; j++) anyTouched = bc->faces[j].tag == 0;
        if (!anyTouched) return nullptr;
        context->coplanarPatches = 1;
        buildCutterTree(context, bc.get(), s, context->treeToleranceFactor);
        // The tree holds the cutter's planes, not its records: the re-meshed
        // cutter is given back before the working arrays and the result are
        // made, so they can take its room.
        bc.reset();
        fillWorkingArrays(context, source);
        if (!splitFacesByTree(context, 0, 0, context->root, t)) throw std::bad_alloc();
        ObjectPtr q(newOutput(context, source));
        // The kept faces first, so the output gets exactly their room.
        std::vector<uint8_t> kept;
        size_t keptCount = 0;
        if (context->root) {
            keptCount = resultInsideTests(context, source, q.get(), mode == 1, t, true, exchange, self, kept);
        } else {
            kept.reserve(static_cast<size_t>(sa->faceCount) + context->splitFaces.size());
            forEachResultFace(context, source, q.get(), [&](const MeshFace& f) {
                const bool inside = context->root && isFaceInsideTree(context, context->root, &f, t);
                kept.push_back(inside == (mode == 1) ? 1 : 0);
                keptCount += kept.back();
            });
        }
        giveFaceRoom(q.get(), keptCount);
        appendKeptResultFaces(context, source, q.get(), kept);
        freeMeshSplitArrays(context);
        if (q->faceCount == 0) return nullptr;
        // The faces already point into q's vertices (outputFace).
        if (!finished) {
            takeSettings(q.get(), a);
            return q.release();  // its arrays already have their exact sizes
        }
        // newOutput wrote every vertex zeroed, its normal too.
        computeVertexNormalsOfZeroed(q.get());
        takeSettings(q.get(), a);
        return duplicateTakingArrays(q.get());
    } catch (const std::bad_alloc&) {
        freeMeshSplitArrays(context);
        return nullptr;
    }
}

}  // namespace

MeshObject* booleanMeshByMesh(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                              int exact)
{
    return cutMeshByMesh(context, a, b, mode, s, t, exact, true, nullptr, 0);
}

MeshObject* booleanMeshByMeshShared(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                                    int exact, BooleanTestExchange* exchange, int self)
{
    return cutMeshByMesh(context, a, b, mode, s, t, exact, true, exchange, self);
}

MeshObject* booleanMeshByMeshToWeld(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                                    int exact, BooleanTestExchange* exchange, int self)
{
    return cutMeshByMesh(context, a, b, mode, s, t, exact, false, exchange, self);
}

MeshObject* booleanMeshByMeshTaking(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                                    int exact, bool toWeld, BooleanTestExchange* exchange, int self)
{
    if (a == b) {
        // One object cannot serve as both: the cut copies it, and frees it.
        const ObjectPtr taken(a);
        return cutMeshByMesh(context, a, b, mode, s, t, exact, !toWeld, exchange, self);
    }
    return cutMeshByMesh(context, a, b, mode, s, t, exact, !toWeld, exchange, self, true);
}

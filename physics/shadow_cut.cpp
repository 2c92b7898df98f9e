// Cutting mesh objects along the shadow boundaries of a light's trees.
#include "physics/shadow_cut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/matrix4.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_placement.h"
#include "mesh/record_storage.h"
#include "mesh/record_zeroing.h"
#include "mesh/tag_weld.h"

namespace {

constexpr float kDegenerateNormal = 0.01f;  // squared length of a face normal that counts as none
constexpr float kSamePlane = 0.999f;
constexpr float kThird = 0.33333334f;

int removeBit(int tag, int type) { return (tag & type) ? tag - type : tag; }

// vec3Dot and vec3LengthSquared, the same operations in the same order,
// inline for the per-face loops.
float dot3(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float lengthSquared3(const Vector3& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }

Vector3 centroidOf(const Vector3& a, const Vector3& b, const Vector3& c)
{
    return {(a.x + b.x + c.x) * kThird, (a.y + b.y + c.y) * kThird, (a.z + b.z + c.z) * kThird};
}

Vector3 pieceCentroid(const WorkTriangle& t)
{
    return centroidOf(t.cornerNodes[0]->value.vertex.world, t.cornerNodes[1]->value.vertex.world,
                      t.cornerNodes[2]->value.vertex.world);
}

// std::fmin and std::fmax as the library computes them, inline: a number
// that is none gives way to the other, and of two equal numbers (zeros of
// either sign) the second is taken.
float lowerOf(float a, float b) { return a < b || b != b ? a : b; }
float higherOf(float a, float b) { return a > b || b != b ? a : b; }

float planeDistance(const Vector4& q, const Vector3& w) { return q.x * w.x + q.y * w.y + q.z * w.z + q.w; }

// mapping::transformPoint and transformDirection of one matrix, the three
// coordinates at once where SSE is there: lane k of x row 0 + y row 1 +
// z row 2 (+ row 3) is the scalar form's sum of the same products in the
// same order (the x86-64 baseline has no fused multiply-add), so each
// result is that form's bit for bit.
class PlacedCoordinates {
public:
#if defined(__SSE2__)
    explicit PlacedCoordinates(const Matrix4& m)
        : r0_(_mm_loadu_ps(&m.m[0])),
          r1_(_mm_loadu_ps(&m.m[4])),
          r2_(_mm_loadu_ps(&m.m[8])),
          r3_(_mm_loadu_ps(&m.m[12]))
    {
    }
#else
    explicit PlacedCoordinates(const Matrix4& m) : m_(m) {}
#endif
    void point(const Vector3& p, Vector3* out) const
    {
#if defined(__SSE2__)
        store(_mm_add_ps(turn(p), r3_), out);
#else
        *out = mapping::transformPoint(p, m_);
#endif
    }
    void direction(const Vector3& d, Vector3* out) const
    {
#if defined(__SSE2__)
        store(turn(d), out);
#else
        *out = mapping::transformDirection(d, m_);
#endif
    }

private:
#if defined(__SSE2__)
    __m128 r0_, r1_, r2_, r3_;
    __m128 turn(const Vector3& v) const
    {
        __m128 s = _mm_mul_ps(r0_, _mm_set1_ps(v.x));
        s = _mm_add_ps(s, _mm_mul_ps(r1_, _mm_set1_ps(v.y)));
        return _mm_add_ps(s, _mm_mul_ps(r2_, _mm_set1_ps(v.z)));
    }
    // The three lanes x, y and z; the fourth would overwrite the next field.
    static void store(__m128 v, Vector3* out)
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(&out->x), v);
        _mm_store_ss(&out->z, _mm_movehl_ps(v, v));
    }
#else
    Matrix4 m_;
#endif
};

// The vertex interpolated from a to b at t, in every coordinate the cut keeps.
WorkVertex interpolate(const WorkVertex& a, const WorkVertex& b, float t)
{
    auto mix = [t](float x, float y) { return x + (y - x) * t; };
    WorkVertex v = a;
    const MeshVertex &p = a.vertex, &q = b.vertex;
    v.vertex.pos = {mix(p.pos.x, q.pos.x), mix(p.pos.y, q.pos.y), mix(p.pos.z, q.pos.z)};
    v.vertex.world = {mix(p.world.x, q.world.x), mix(p.world.y, q.world.y), mix(p.world.z, q.world.z)};
    v.vertex.uv = {mix(p.uv.x, q.uv.x), mix(p.uv.y, q.uv.y)};
    v.vertex.uv2 = {mix(p.uv2.x, q.uv2.x), mix(p.uv2.y, q.uv2.y)};
    v.distance = 0.0f;
    return v;
}

uint64_t edgeKey(int a, int b)
{
    const uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// How the plane being cut with crosses a triangle whose corners lie at
// distances d: false when it leaves the triangle whole; else the lone
// corner l, the two others a and b in turn, and the cut parameters along
// l-a and l-b.
struct TriangleCut {
    int l, a, b;
    float tA, tB;
};
bool planeCutsTriangle(const float d[3], TriangleCut* cut)
{
    const float eps = toleranceSmall;
    const float t0 = toleranceMedium;
    int k3 = 0;
    for (int c = 0; c < 3; c++)
        if (d[c] >= -eps) k3++;
    if (k3 == 0 || k3 == 3) return false;
    cut->l = loneCorner(d, k3, eps);
    cut->a = (cut->l + 1) % 3;
    cut->b = (cut->l + 2) % 3;
    cut->tA = shadowCutParameter(d[cut->l], d[cut->a]);
    cut->tB = shadowCutParameter(d[cut->l], d[cut->b]);
    return shadowCutNeeded(cut->tA, cut->tB, t0);
}

// Lists of the whole cut; clearing them all leaves the work area as it was.
void clearWorkLists(LightBsp* bsp)
{
    bsp->nextVertexIndex = 0;
    payloadListClear(&bsp->litPieces);
    payloadListClear(&bsp->keptFaces);
    payloadListClear(&bsp->facesToCut);
    payloadListClear(&bsp->workVertices);
    payloadListClear(&bsp->splitPieces);
}

// Copies the input's placement, light indices, reflection block, kind and
// settings words into the result.
void finishSettings(MeshObject* result, const MeshObject* mesh)
{
    copyObjectSettings(result, mesh);
    std::memcpy(result->planeStep, mesh->planeStep, sizeof result->planeStep);
    std::memcpy(result->planeNb, mesh->planeNb, sizeof result->planeNb);
}

// finishSettings, and the result's faces pointed at its vertices.
void finishResult(MeshObject* result, const MeshObject* mesh)
{
    finishSettings(result, mesh);
    refreshFaceVertexPointers(result);
}

template <typename TurnedTowards>
MeshObject* cutByTree(LightBsp* bsp, const ShadowTreeNode* tree, MeshObject* mesh, int type,
                      TurnedTowards turnedTowards)
{
    const float s = mesh->kind != 0 ? -1.0f : 1.0f;
    Matrix4 m;
    buildObjectPlacementMatrix(mesh, &m);
    clearWorkLists(bsp);
    std::vector<PayloadNode<WorkVertex>*> nodes(static_cast<size_t>(mesh->vertexCount > 0 ? mesh->vertexCount : 0));
    for (int i = 0; i < mesh->vertexCount; i++) {
        MeshVertex& v = mesh->vertices[i];
        v.world = mapping::transformPoint(v.pos, m);
        nodes[static_cast<size_t>(i)] = workVertexListAppend(&bsp->workVertices, WorkVertex{v, 0.0f});
    }
    for (int f = 0; f < mesh->faceCount; f++) {
        MeshFace& face = mesh->faces[f];
        WorkTriangle t{};
        t.sourceFace = f;
        t.tag = face.tag;
        bool usable = true;
        for (int k = 0; k < 3; k++) {
            t.corners[k] = face.v[k];
            usable = usable && face.v[k] >= 0 && face.v[k] < mesh->vertexCount;
            t.cornerNodes[k] = usable ? nodes[static_cast<size_t>(face.v[k])] : nullptr;
        }
        if (!usable) continue;  // a face naming no vertex of the mesh has no place in the result
        face.worldNormal = mapping::transformDirection(face.normal, m);
        const Vector3 c = pieceCentroid(t);
        if (vec3LengthSquared(&face.normal) < kDegenerateNormal) {
            payloadListAppend(&bsp->facesToCut, t);
        } else if (s * turnedTowards(c, face.worldNormal) > 0.0f && (face.tag & type)) {
            payloadListAppend(&bsp->facesToCut, t);
        } else {
            t.tag = removeBit(t.tag, type);
            payloadListAppend(&bsp->keptFaces, t);
        }
    }
    payloadListClear(&bsp->litPieces);
    if (bsp->facesToCut.head) {
        payloadListClear(&bsp->cutPlanes);
        collectTreePlanes(bsp, tree);
        splitWorkTrianglesByPlanes(bsp, 0, &bsp->facesToCut);
        routeWorkTriangles(bsp, tree, &bsp->splitPieces, type);
        payloadListClear(&bsp->splitPieces);
    }
    bsp->nextVertexIndex = bsp->workVertices.count;

    MeshObject* result;
    if (!bsp->litPieces.head || !bsp->keptFaces.head) {
        result = MeshObject_duplicate(mesh);
        if (!bsp->litPieces.head) {
            for (int f = 0; f < result->faceCount; f++) result->faces[f].tag = removeBit(result->faces[f].tag, type);
        }
    } else {
        result = newMeshObject();
        MeshObject_allocate(result, bsp->nextVertexIndex, bsp->keptFaces.count + bsp->litPieces.count);
        int i = 0;
        for (const PayloadNode<WorkVertex>* n = bsp->workVertices.head; n && i < result->vertexCount; n = n->next) {
            MeshVertex& v = result->vertices[i++];
            v.pos = n->value.vertex.pos;
            v.uv = n->value.vertex.uv;
            v.uv2 = n->value.vertex.uv2;
        }
        int f = 0;
        for (const WorkTriangleList* list : {&bsp->keptFaces, &bsp->litPieces}) {
            for (const PayloadNode<WorkTriangle>* n = list->head; n; n = n->next) {
                MeshFace& face = result->faces[f++];
                face = mesh->faces[n->value.sourceFace];  // texture, map entry, mode and the other face words
                for (int k = 0; k < 3; k++) face.v[k] = n->value.corners[k];
                face.tag = n->value.tag;
            }
        }
    }
    finishResult(result, mesh);
    clearWorkLists(bsp);
    return result;
}

// A vertex of the array cut: the fields of a WorkVertex that the cut reads
// or gives its object (the object's other vertex fields start cleared), in
// the form the weld by tag reads a cut from.
using CutVertex = TagWeldCutVertex;

// interpolate's mix of the fields a CutVertex keeps.
CutVertex interpolateCut(const CutVertex& p, const CutVertex& q, float t)
{
    auto mix = [t](float x, float y) { return x + (y - x) * t; };
    CutVertex v;
    v.pos = {mix(p.pos.x, q.pos.x), mix(p.pos.y, q.pos.y), mix(p.pos.z, q.pos.z)};
    v.world = {mix(p.world.x, q.world.x), mix(p.world.y, q.world.y), mix(p.world.z, q.world.z)};
    v.uv = {mix(p.uv.x, q.uv.x), mix(p.uv.y, q.uv.y)};
    v.uv2 = {mix(p.uv2.x, q.uv2.x), mix(p.uv2.y, q.uv2.y)};
    v.distance = 0.0f;
    return v;
}

// A face or piece of the array cut: what a WorkTriangle holds but its nodes.
using CutPiece = TagWeldCutFace;

bool samePieces(const std::vector<CutPiece>& a, const std::vector<CutPiece>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), sizeof(CutPiece) * a.size()) == 0);
}

// The vertex made on each edge one plane crosses, by the edge's two corner
// positions: open addressing over a power-of-two table, emptied for the next
// plane by a new generation number instead of clearing.
class EdgePointTable {
public:
    void reset(size_t edges)
    {
        size_t capacity = 16;
        while (capacity < 2 * edges) capacity *= 2;
        if (capacity > keys_.size()) {
            keys_.assign(capacity, 0);
            values_.assign(capacity, 0);
            stamps_.assign(capacity, 0);
            generation_ = 0;
        }
        if (++generation_ == 0) {  // wrapped: every stamp is stale again
            std::fill(stamps_.begin(), stamps_.end(), 0u);
            generation_ = 1;
        }
    }
    // The slot of the key: found true when it holds the key, else the free
    // slot it goes into.
    int32_t* find(uint64_t key, bool* found)
    {
        const size_t mask = keys_.size() - 1;
        for (size_t i = (key * 0x9E3779B97F4A7C15ull >> 20) & mask;; i = (i + 1) & mask) {
            if (stamps_[i] != generation_) {
                stamps_[i] = generation_;
                keys_[i] = key;
                *found = false;
                return &values_[i];
            }
            if (keys_[i] == key) {
                *found = true;
                return &values_[i];
            }
        }
    }

private:
    std::vector<uint64_t> keys_;
    std::vector<int32_t> values_;
    std::vector<uint32_t> stamps_;
    uint32_t generation_ = 0;
};

// The distinct planes of the trees cut lately, by tree, kept per thread:
// every world object is cut by the same trees of each light, and a tree's
// distinct planes depend on nothing but its split planes in the walk's order
// and toleranceSmall. A record is taken only when a walk of the tree finds
// those planes bit for bit as recorded, so a tree changed or made again at
// the same address is collected again.
struct TreePlanes {
    float eps = 0.0f;
    std::vector<Vector4> split;     // the split planes in the walk's order
    std::vector<Vector4> distinct;  // what collectPlanes gave for them
};
struct TreePlaneRecords {
    std::unordered_map<const ShadowTreeNode*, TreePlanes> byTree;
    static constexpr size_t kKeptTrees = 4096;  // then the records start again
};
thread_local TreePlaneRecords treePlaneRecords;

// The split planes of the subtree in collectPlanes' order.
void appendSplitPlanes(const ShadowTreeNode* node, std::vector<Vector4>* out)
{
    while (node && node->kind == kShadowSplit) {
        out->push_back(node->plane);
        appendSplitPlanes(node->front, out);
        node = node->back;
    }
}

// Whether the subtree's split planes, from *at on, are the recorded ones
// (the walk stops at the first that differs); *at ends past those read.
bool splitPlanesAre(const ShadowTreeNode* node, const std::vector<Vector4>& recorded, size_t* at)
{
    while (node && node->kind == kShadowSplit) {
        if (*at >= recorded.size() || std::memcmp(&recorded[*at], &node->plane, sizeof(Vector4)) != 0) return false;
        ++*at;
        if (!splitPlanesAre(node->front, recorded, at)) return false;
        node = node->back;
    }
    return true;
}

// A cut as arrays over the mesh it was cut from (see TagWeldCut): what the
// cut's object holds, read without making it. The world positions and
// face world normals are the cut's; a copy (either list empty) is the mesh
// with them written in and, when lit is empty, its faces' tags without bit.
struct CutForm {
    const MeshObject* mesh;
    const CutVertex* vertices;
    size_t vertexCount;
    const CutPiece* kept;
    size_t keptCount;
    const CutPiece* lit;
    size_t litCount;
    const Vector3* faceNormals;
    const uint8_t* faceUsed;
    size_t faceUsedCount;
    int bit;

    bool copy() const { return keptCount == 0 || litCount == 0; }
    TagWeldCut weldInput() const { return {mesh, vertices, vertexCount, kept, keptCount, lit, litCount, bit}; }
};

// What the last weld and re-mesh took: the arrays of that cut (handed over
// by the array cut) and the mesh it was cut from, owned from the time the
// next result replaces it.
struct CutSnapshot {
    MeshObject* mesh = nullptr;
    std::vector<CutVertex> vertices;
    std::vector<CutPiece> kept, lit;
    std::vector<Vector3> faceNormals;
    std::vector<uint8_t> faceUsed;
    int bit = 0;

    CutSnapshot() = default;
    CutSnapshot(const CutSnapshot&) = delete;
    CutSnapshot& operator=(const CutSnapshot&) = delete;
    ~CutSnapshot() { deleteMeshObject(mesh); }

    CutForm form() const
    {
        return {mesh,       vertices.data(),    vertices.size(), kept.data(),     kept.size(), lit.data(),
                lit.size(), faceNormals.data(), faceUsed.data(), faceUsed.size(), bit};
    }
    // The mesh the snapshot's arrays were cut from, the last one deleted.
    void keepMesh(MeshObject* cutFrom)
    {
        if (mesh != cutFrom) deleteMeshObject(mesh);
        mesh = cutFrom;
    }
    void forget() { keepMesh(nullptr); }
};

// One tree's cut of a mesh as cutByTree makes it, in arrays kept from tree
// to tree of one light: the same vertices (world positions computed here,
// the mesh untouched), the same split of the faces to cut by the tree's
// distinct planes in the same order, and the same routing, so that kept and
// lit hold the faces and pieces of cutByTree's two lists in their order.
struct ArrayCut {
    std::vector<CutVertex> vertices;  // the mesh's own first, then those the last run's splits made
    size_t startVertexCount = 0;
    std::vector<CutPiece> startPieces, startKept;
    std::vector<Vector3> faceNormals;  // world normal of each face the cut could use
    std::vector<uint8_t> faceUsed;
    // The vertices the pieces to cut name: the only ones whose distances a
    // plane's split reads. The start pieces' once per mesh, then the
    // vertices each split makes.
    std::vector<int32_t> startActive, active;
    std::vector<uint8_t> named;      // prepare's marks of the vertices already in startActive
    std::vector<CutPiece> pieces;    // the faces to cut, then their pieces
    std::vector<Vector3> centroids;  // each piece's world centroid, for the routing
    std::vector<CutPiece> kept, lit;
    std::vector<Vector4> planes;
    // The routing's piece positions, each node's share of them one run of
    // order (its front pieces first, then its back ones, in their order),
    // and the back pieces of the node being sorted.
    std::vector<int32_t> order, backOrder;
    EdgePointTable edgePoints;
    bool split = false;       // some plane cut a face: the cut has vertices of its own
    ShadowSpan activeSpan{};  // of the vertices the pieces to cut name
    int shadowBit = 0;        // the light bit the last prepare was for

    // What every tree's cut of the mesh starts from: its vertices with their
    // world positions, the faces' world normals and the faces sorted into
    // those to cut and those kept. It depends on the mesh alone, so it serves
    // every tree until the mesh changes.
    template <typename TurnedTowards>
    void prepare(const MeshObject* mesh, int type, TurnedTowards turnedTowards)
    {
        const float s = mesh->kind != 0 ? -1.0f : 1.0f;
        shadowBit = type;
        Matrix4 m;
        buildObjectPlacementMatrix(mesh, &m);
        const int nv = mesh->vertexCount > 0 ? mesh->vertexCount : 0;
        const int nf = mesh->faceCount > 0 ? mesh->faceCount : 0;
        const PlacedCoordinates placed(m);
        startVertexCount = static_cast<size_t>(nv);
        vertices.resize(startVertexCount);
        for (int i = 0; i < nv; i++) {
            CutVertex& w = vertices[static_cast<size_t>(i)];
            const MeshVertex& v = mesh->vertices[i];
            w.pos = v.pos;
            placed.point(v.pos, &w.world);
            w.uv = v.uv;
            w.uv2 = v.uv2;
            w.distance = 0.0f;
        }
        faceNormals.resize(static_cast<size_t>(nf));
        faceUsed.assign(static_cast<size_t>(nf), 0);
        startPieces.clear();
        startKept.clear();
        for (int f = 0; f < nf; f++) {
            const MeshFace& face = mesh->faces[f];
            CutPiece t{{face.v[0], face.v[1], face.v[2]}, f, face.tag};
            if (!(face.v[0] >= 0 && face.v[0] < nv && face.v[1] >= 0 && face.v[1] < nv && face.v[2] >= 0 &&
                  face.v[2] < nv))
                continue;
            Vector3& normal = faceNormals[static_cast<size_t>(f)];
            placed.direction(face.normal, &normal);
            faceUsed[static_cast<size_t>(f)] = 1;
            // The face's tag is tested first: a face without the light's
            // bit is kept whatever its side, so its centroid is not needed.
            if (lengthSquared3(face.normal) < kDegenerateNormal) {
                startPieces.push_back(t);
            } else if ((face.tag & type) && s * turnedTowards(centroid(t), normal) > 0.0f) {
                startPieces.push_back(t);
            } else {
                t.tag = removeBit(t.tag, type);
                startKept.push_back(t);
            }
        }
        named.assign(static_cast<size_t>(nv), 0);
        startActive.clear();
        for (const CutPiece& t : startPieces)
            for (int32_t v : t.corners)
                if (!named[static_cast<size_t>(v)]) {
                    named[static_cast<size_t>(v)] = 1;
                    startActive.push_back(v);
                }
        Vector3 lo{0.0f, 0.0f, 0.0f}, hi = lo;
        if (!startActive.empty()) lo = hi = vertices[static_cast<size_t>(startActive[0])].world;
        for (size_t k = 1; k < startActive.size(); k++) {
            const Vector3& w = vertices[static_cast<size_t>(startActive[k])].world;
            lo = {lowerOf(lo.x, w.x), lowerOf(lo.y, w.y), lowerOf(lo.z, w.z)};
            hi = {higherOf(hi.x, w.x), higherOf(hi.y, w.y), higherOf(hi.z, w.z)};
        }
        activeSpan = shadowSpanOf(lo, hi);
    }

    // How a tree whose every plane leaves the pieces to cut on one side
    // routes them, known from the span of their vertices without cutting:
    // no plane splits a piece, and all of them follow one path, in their
    // order, to a lit leaf, a shadow leaf or a missing child (which drops
    // them). Unknown when some plane's test cannot tell.
    enum class Whole { unknown, lit, shadow, dropped };
    Whole wholeRoute(const ShadowTreeNode* tree) const
    {
        Whole route = Whole::unknown;
        const ShadowTreeNode* path = tree;
        if (!planesLeaveSpan(tree, path, &route, 0)) return Whole::unknown;
        return route;
    }
    // What run's kept and lit lists hold when every piece went whole one
    // way (for the comparison with the next trees' wholeRoute).
    Whole wholeRouteOfRun() const
    {
        if (split) return Whole::unknown;
        const bool keptStart =
            kept.size() >= startKept.size() &&
            (startKept.empty() || std::memcmp(kept.data(), startKept.data(), sizeof(CutPiece) * startKept.size()) == 0);
        if (!keptStart) return Whole::unknown;
        if (kept.size() == startKept.size())
            return samePieces(lit, startPieces) ? Whole::lit : lit.empty() ? Whole::dropped : Whole::unknown;
        if (!lit.empty() || kept.size() != startKept.size() + startPieces.size()) return Whole::unknown;
        for (size_t i = 0; i < startPieces.size(); i++) {
            CutPiece t = startPieces[i];
            t.tag = removeBit(t.tag, shadowBit);
            if (std::memcmp(&t, &kept[startKept.size() + i], sizeof t) != 0) return Whole::unknown;
        }
        return Whole::shadow;
    }

    // The tree's cut of the prepared mesh.
    void run(const ShadowTreeNode* tree, int type)
    {
        vertices.resize(startVertexCount);  // the start vertices' distances are written before they are read
        pieces = startPieces;
        kept = startKept;
        lit.clear();
        split = false;
        if (pieces.empty()) return;
        takePlanes(tree);
        active = startActive;
        splitPieces();
        order.resize(pieces.size());
        backOrder.resize(pieces.size());
        centroids.resize(pieces.size());
        for (size_t i = 0; i < pieces.size(); i++) {
            order[i] = static_cast<int32_t>(i);
            centroids[i] = centroid(pieces[i]);  // the pieces stay as they are while they are routed
        }
        route(tree, 0, pieces.size(), type);
    }

    // Writes the world positions and face world normals the cut computed
    // into the mesh, as cutByTree does.
    void writeWorld(MeshObject* mesh) const
    {
        for (size_t i = 0; i < static_cast<size_t>(mesh->vertexCount > 0 ? mesh->vertexCount : 0); i++)
            mesh->vertices[i].world = vertices[i].world;
        for (size_t f = 0; f < faceUsed.size(); f++)
            if (faceUsed[f]) mesh->faces[f].worldNormal = faceNormals[f];
    }

    // The cut as the weld and the comparison with the last cut read it,
    // its faces and settings from the mesh it was prepared from.
    CutForm form(const MeshObject* mesh) const
    {
        return {mesh,       vertices.data(),    vertices.size(), kept.data(),     kept.size(), lit.data(),
                lit.size(), faceNormals.data(), faceUsed.data(), faceUsed.size(), shadowBit};
    }

    // The arrays form reads, handed to the snapshot of the cut (and the
    // snapshot's last ones taken back as storage; prepare and run write
    // them again before they are read).
    void handOver(CutSnapshot* snapshot)
    {
        snapshot->vertices.swap(vertices);
        snapshot->kept.swap(kept);
        snapshot->lit.swap(lit);
        snapshot->faceNormals.swap(faceNormals);
        snapshot->faceUsed.swap(faceUsed);
        snapshot->bit = shadowBit;
    }

private:
    // Whether every split node's plane below node leaves the active span on
    // one side; path (the node the pieces reach, when node is on their
    // path) leads route to the leaf they end in.
    bool planesLeaveSpan(const ShadowTreeNode* node, const ShadowTreeNode*& path, Whole* route, int depth) const
    {
        if (!node || node->kind != kShadowSplit) return true;
        if (depth > kShadowSpanDepth) return false;
        const int side = shadowSpanSide(activeSpan, node->plane);
        if (side == 0) return false;
        if (node == path) {
            const ShadowTreeNode* next = side > 0 ? node->front : node->back;
            if (!next) *route = Whole::dropped;
            else if (next->kind == kShadowLeafLit) *route = Whole::lit;
            else if (next->kind != kShadowSplit) *route = Whole::shadow;
            path = next;
        }
        return planesLeaveSpan(node->front, path, route, depth + 1) &&
               planesLeaveSpan(node->back, path, route, depth + 1);
    }

    Vector3 centroid(const CutPiece& t) const
    {
        return centroidOf(vertices[static_cast<size_t>(t.corners[0])].world,
                          vertices[static_cast<size_t>(t.corners[1])].world,
                          vertices[static_cast<size_t>(t.corners[2])].world);
    }

    // planes cleared, then collectPlanes of the tree, from the thread's
    // record of the tree when its split planes are the ones recorded.
    void takePlanes(const ShadowTreeNode* tree)
    {
        TreePlaneRecords& records = treePlaneRecords;
        const float eps = toleranceSmall;
        const auto found = records.byTree.find(tree);
        if (found != records.byTree.end() && std::memcmp(&found->second.eps, &eps, sizeof eps) == 0) {
            size_t at = 0;
            if (splitPlanesAre(tree, found->second.split, &at) && at == found->second.split.size()) {
                planes = found->second.distinct;
                return;
            }
        }
        planes.clear();
        collectPlanes(tree);
        if (found == records.byTree.end() && records.byTree.size() >= TreePlaneRecords::kKeptTrees)
            records.byTree.clear();
        TreePlanes& record = records.byTree[tree];
        record.eps = eps;
        record.split.clear();
        appendSplitPlanes(tree, &record.split);
        record.distinct = planes;
    }

    // collectTreePlanes into planes.
    void collectPlanes(const ShadowTreeNode* node)
    {
        const float eps = toleranceSmall;
        while (node && node->kind == kShadowSplit) {
            Vector4 plane = node->plane;
            planeNormalize(&plane);
            bool duplicate = false;
            for (size_t p = 0; p < planes.size() && !duplicate; p++) {
                const Vector4& q = planes[p];
                const float cosine = plane.x * q.x + plane.y * q.y + plane.z * q.z;
                duplicate = (cosine > kSamePlane && std::fabs(plane.w - q.w) < eps) ||
                            (cosine < -kSamePlane && std::fabs(plane.w + q.w) < eps);
            }
            if (!duplicate) planes.push_back(plane);
            collectPlanes(node->front);
            node = node->back;
        }
    }

    // splitWorkTrianglesByPlanes over pieces.
    void splitPieces()
    {
        const float eps = toleranceSmall;
        for (size_t p = 0; p < planes.size(); p++) {
            const Vector4& plane = planes[p];
            // A plane with every vertex the pieces name on one side of -eps
            // cuts no piece (planeCutsTriangle counts the corners at -eps or
            // above). The span of the start vertices tells so for most such
            // planes without a distance: the vertices the splits made lie
            // in it within the span test's margin, each at most one cut
            // deeper than the vertices of the plane before (so the test is
            // asked only within its depth). A skipped plane's distances
            // would be read by no later plane, which writes its own first.
            if (p < static_cast<size_t>(kShadowSpanDepth) && activeSpan.finite &&
                shadowSpanSide(activeSpan, plane) != 0) {
                shadowCutPlanesPassedOver++;
                continue;
            }
            size_t above = 0;
            for (int32_t i : active) {
                CutVertex& v = vertices[static_cast<size_t>(i)];
                v.distance = planeDistance(plane, v.world);
                above += v.distance >= -eps;
            }
            if (above == 0 || above == active.size()) continue;
            const size_t count = pieces.size();
            edgePoints.reset(2 * count);
            for (size_t i = 0; i < count; i++) {
                // The corners' sides first, in registers: most pieces lie
                // on one side of the plane. (A split adds vertices, so the
                // array is taken again for each piece.)
                const CutVertex* const at = vertices.data();
                const int32_t* corners = pieces[i].corners;
                const float d0 = at[static_cast<size_t>(corners[0])].distance,
                            d1 = at[static_cast<size_t>(corners[1])].distance,
                            d2 = at[static_cast<size_t>(corners[2])].distance;
                const int k3 = (d0 >= -eps) + (d1 >= -eps) + (d2 >= -eps);
                if (k3 == 0 || k3 == 3) continue;  // planeCutsTriangle's first test, without the call
                splitPiece(i, d0, d1, d2, k3);
            }
        }
    }

    // planeCutsTriangle's cut of the piece at i, whose corners lie at
    // distances d0, d1 and d2 with k3 of them at -eps or above (1 or 2):
    // the piece becomes its part at the lone corner and its two other parts
    // are appended, or it stays whole.
    void splitPiece(size_t i, float d0, float d1, float d2, int k3)
    {
        const float t0 = toleranceMedium;
        const float eps = toleranceSmall;
        const float d[3] = {d0, d1, d2};
        const int l = loneCorner(d, k3, eps);
        const int a = l == 2 ? 0 : l + 1;
        const int b = l == 0 ? 2 : l - 1;
        const float tA = shadowCutParameter(d[l], d[a]);
        const float tB = shadowCutParameter(d[l], d[b]);
        if (!shadowCutNeeded(tA, tB, t0)) return;
        const CutPiece t = pieces[i];
        const int32_t pa = edgePoint(t.corners[l], t.corners[a], tA, t0);
        const int32_t pb = edgePoint(t.corners[l], t.corners[b], tB, t0);
        const int32_t L = t.corners[l], A = t.corners[a], B = t.corners[b];
        pieces[i] = {{L, pa, pb}, t.sourceFace, t.tag};
        pieces.push_back({{pb, pa, A}, t.sourceFace, t.tag});
        pieces.push_back({{pb, A, B}, t.sourceFace, t.tag});
        split = true;
    }

    // The vertex on the edge from corner l to corner a where the plane
    // cuts it (at ta), made once per edge and plane: the corner itself
    // when the cut lies within t0 of it, else a new vertex.
    __attribute__((always_inline)) int32_t edgePoint(int32_t l, int32_t a, float ta, float t0)
    {
        bool found;
        int32_t* point = edgePoints.find(edgeKey(l, a), &found);
        if (found) return *point;
        if (ta < t0) {
            *point = l;
        } else if (ta > 1.0f - t0) {
            *point = a;
        } else {
            const CutVertex v = interpolateCut(vertices[static_cast<size_t>(l)], vertices[static_cast<size_t>(a)], ta);
            *point = static_cast<int32_t>(vertices.size());
            active.push_back(*point);
            vertices.push_back(v);
        }
        return *point;
    }

    // routeWorkTriangles of the pieces at order[begin, end): each split
    // node sorts its run into the front pieces, then the back ones, both in
    // their order, and sends the front run down before the back one, as the
    // lists of routeWorkTriangles go.
    void route(const ShadowTreeNode* node, size_t begin, size_t end, int type)
    {
        const float eps = toleranceSmall;
        for (;;) {
            if (!node) return;
            if (node->kind == kShadowLeafLit) {
                for (size_t k = begin; k < end; k++) lit.push_back(pieces[static_cast<size_t>(order[k])]);
                return;
            }
            if (node->kind != kShadowSplit) {
                for (size_t k = begin; k < end; k++) {
                    CutPiece t = pieces[static_cast<size_t>(order[k])];
                    t.tag = removeBit(t.tag, type);
                    kept.push_back(t);
                }
                return;
            }
            const Vector4 q = node->plane;
            // The front pieces move up in place (never past the one being
            // read), the back ones wait in backOrder.
            int32_t* const run = order.data();
            int32_t* const back = backOrder.data();
            size_t front = begin, backs = 0;
            for (size_t k = begin; k < end; k++) {
                const int32_t i = run[k];
                if (planeDistance(q, centroids[static_cast<size_t>(i)]) > -eps) run[front++] = i;
                else back[backs++] = i;
            }
            std::copy(back, back + backs, run + front);
            if (front > begin) {
                if (backs == 0) {
                    node = node->front;
                    continue;
                }
                route(node->front, begin, front, type);
            }
            node = node->back;
            begin = front;
        }
    }
};

// The records of the object a cut form stands for (MeshObject_duplicate of
// the mesh for a copy, with the world values writeWorld puts in; else the
// cleared vertex with the cut's pos, uv and uv2, and the source face with the
// piece's corners and tag), the face's vertex pointers cleared.
size_t formVertexCount(const CutForm& c)
{
    if (!c.copy()) return c.vertexCount;
    return c.mesh->vertexCount > 0 && c.mesh->faceCount >= 0 ? static_cast<size_t>(c.mesh->vertexCount) : 0;
}
size_t formFaceCount(const CutForm& c)
{
    if (!c.copy()) return c.keptCount + c.litCount;
    return formVertexCount(c) > 0 ? static_cast<size_t>(c.mesh->faceCount) : 0;
}
void formVertex(const CutForm& c, size_t i, MeshVertex* out)
{
    if (c.copy()) {
        std::memcpy(static_cast<void*>(out), &c.mesh->vertices[i], sizeof *out);
        out->world = c.vertices[i].world;
        return;
    }
    zeroedRecord(*out);
    const CutVertex& w = c.vertices[i];
    out->pos = w.pos;
    out->uv = w.uv;
    out->uv2 = w.uv2;
}
void formFace(const CutForm& c, size_t f, MeshFace* out)
{
    if (c.copy()) {
        std::memcpy(static_cast<void*>(out), &c.mesh->faces[f], sizeof *out);
        if (f < c.faceUsedCount && c.faceUsed[f]) out->worldNormal = c.faceNormals[f];
        if (c.litCount == 0) out->tag = removeBit(out->tag, c.bit);
    } else {
        const CutPiece& t = f < c.keptCount ? c.kept[f] : c.lit[f - c.keptCount];
        const size_t sf = static_cast<size_t>(t.sourceFace);
        std::memcpy(static_cast<void*>(out), &c.mesh->faces[sf], sizeof *out);
        if (c.faceUsed[sf]) out->worldNormal = c.faceNormals[sf];
        for (int k = 0; k < 3; k++) out->v[k] = t.corners[k];
        out->tag = t.tag;
    }
    out->vp[0] = out->vp[1] = out->vp[2] = nullptr;
}

// Whether the objects two cut forms stand for hold the same data: the vertex
// records, the face records but their vertex pointers, the name, the text
// and the settings (every other field of a cut's object has its
// construction value). A copy of a mesh with morph keys never counts as the
// same. Padding compares too, so equal data may rarely count as different
// (the caller then does the work), never the reverse.
bool sameCutContent(const CutForm& a, const CutForm& b)
{
    const size_t n = formVertexCount(a), m = formFaceCount(a);
    if (n != formVertexCount(b) || m != formFaceCount(b)) return false;
    auto hasKeys = [](const CutForm& c) { return c.copy() && c.mesh->keyCount > 0 && c.mesh->keys; };
    if (hasKeys(a) || hasKeys(b)) return false;
    for (size_t i = 0; i < n; i++) {
        MeshVertex x, y;
        formVertex(a, i, &x);
        formVertex(b, i, &y);
        if (std::memcmp(&x, &y, sizeof x) != 0) return false;
    }
    for (size_t f = 0; f < m; f++) {
        MeshFace x, y;
        formFace(a, f, &x);
        formFace(b, f, &y);
        if (std::memcmp(&x, &y, sizeof x) != 0) return false;
    }
    // A copy carries the mesh's name (as copyObjectName leaves it) and text
    // (as copyObjectText copies it); the cut's own object neither.
    char nameA[kMeshNameSize] = {}, nameB[kMeshNameSize] = {};
    auto nameOf = [](const CutForm& c, char* name) {
        if (!c.copy()) return;
        for (int i = 0; i < kMeshNameSize; i++) {
            name[i] = c.mesh->name[i];
            if (name[i] == 0) return;
        }
        std::memcpy(name, "OBJ", 4);
    };
    nameOf(a, nameA);
    nameOf(b, nameB);
    if (std::strncmp(nameA, nameB, kMeshNameSize) != 0) return false;
    const char* textA = a.copy() ? a.mesh->text : nullptr;
    const char* textB = b.copy() ? b.mesh->text : nullptr;
    if ((textA == nullptr) != (textB == nullptr)) return false;
    if (textA) {
        const int lengthA = getKeyNamesLength(a.mesh), lengthB = getKeyNamesLength(b.mesh);
        if (lengthA != lengthB || std::memcmp(textA, textB, static_cast<size_t>(lengthA)) != 0) return false;
    }
    const MeshObject* x = a.mesh;
    const MeshObject* y = b.mesh;
    auto same = [](const auto& p, const auto& q) { return std::memcmp(&p, &q, sizeof p) == 0; };
    return same(x->position, y->position) && same(x->rotation, y->rotation) && same(x->planes, y->planes) &&
           x->planeCount == y->planeCount && same(x->planeStep, y->planeStep) && same(x->planeNb, y->planeNb) &&
           same(x->lightLinks, y->lightLinks) && x->kind == y->kind && x->stateSwitch == y->stateSwitch &&
           same(x->drawFlags, y->drawFlags) && same(x->reflective, y->reflective) &&
           x->containerIndex == y->containerIndex && x->bump == y->bump && x->blendMode == y->blendMode &&
           x->sourceIndex == y->sourceIndex && x->sceneId == y->sceneId;
}

// The facing tests of the two light forms: positive for a face (centroid c,
// world normal n) turned towards the light.
struct TowardsPoint {
    Vector3 light;
    float operator()(const Vector3& c, const Vector3& n) const
    {
        const Vector3 toLight{light.x - c.x, light.y - c.y, light.z - c.z};
        return dot3(toLight, n);
    }
};
struct AgainstDirection {
    Vector3 direction;
    float operator()(const Vector3&, const Vector3& n) const { return -dot3(direction, n); }
};

// The point and day-light forms of the whole light.
template <typename TurnedTowards>
MeshObject* cutByLight(LightBsp* bsp, MeshObject* mesh, int type, TurnedTowards turnedTowards,
                       RemeshRegionMemo* sharedMemo)
{
    computeObjectWorldVertices(mesh);
    Vector3 lo = mesh->position, hi = mesh->position;
    for (int i = 0; i < mesh->vertexCount; i++) {
        const Vector3& w = mesh->vertices[i].world;
        lo = {std::fmin(lo.x, w.x), std::fmin(lo.y, w.y), std::fmin(lo.z, w.z)};
        hi = {std::fmax(hi.x, w.x), std::fmax(hi.y, w.y), std::fmax(hi.z, w.z)};
    }
    const float box[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
    std::memcpy(mesh->worldBox, box, sizeof box);

    MeshObject* boxMesh = newWorldBoxMesh(lo, hi);

    MeshObject* result = MeshObject_duplicate(mesh);
    for (int f = 0; f < result->faceCount; f++) {
        MeshFace& face = result->faces[f];
        face.tag = type == 1 ? 1 : face.tag + type;
    }
    const int tagCount = shadowCutTagCount(type);
    const float weldDistance = std::sqrt(toleranceSmall * toleranceSmall * toleranceSmall);
    const float weldUv = std::sqrt(toleranceMedium);
    // Most trees that reach the box cut nothing, and the weld and re-mesh
    // then mostly give back what they were given. A cut equal in every field
    // to the one the last weld and re-mesh took would have them give the same
    // object again: the result, which is that object, is kept instead. The
    // fast path cuts in arrays (ArrayCut) and never makes the cut's object:
    // it compares the cut's arrays with those of the last cut welded (kept
    // with the result they were cut from) as the two objects would compare,
    // and the weld reads them as it would read the object. Once one tree's
    // cut without a split of its own was found equal, another tree that
    // splits nothing and sorts the faces into the same kept and lit
    // sequences stands for the very same object, so it is skipped at once.
    // The object cut rewrites the result's world positions and face world
    // normals; the array cut holds them in its arrays only, as the result is
    // then either replaced or kept as it was (a failed re-mesh, which copies
    // the result, has them written first).
    const bool fast = shadowCutKeepsFixedPoints;
    CutSnapshot last;  // what the last weld and re-mesh took, as arrays: last.mesh null when none
    ArrayCut work;
    std::vector<CutPiece> equalKept, equalLit;  // the sequences of a cut found equal to the last one
    bool equalKnown = false;
    ArrayCut::Whole equalRoute = ArrayCut::Whole::unknown;  // how the pieces went in that cut, when whole
    const ShadowSpan boxSpan = shadowSpanOf(lo, hi);
    ShadowReachBox reachBox;
    prepareShadowReachBox(&reachBox, boxMesh);
    bool prepared = false;  // work holds the start of the current result's cut
    // A tree's cut leaves most regions of the result as they were, and the
    // re-mesh takes those from its last call (of this light, or of the
    // lights before with a memo of the caller's).
    RemeshRegionMemo localMemo;
    RemeshRegionMemo& memo = sharedMemo ? *sharedMemo : localMemo;
    const uint64_t takenBefore = memo.regionsTaken, madeBefore = memo.regionsMade;
    for (const PayloadNode<ShadowTreeNode*>* n = bsp->shadowTrees.head; n; n = n->next) {
        if (!n->value) continue;
        if (fast) {
            if (!prepared) {
                work.prepare(result, type, turnedTowards);
                prepared = true;
            }
            if (last.mesh && equalKnown) {
                // A cut that would be skipped leaves the result as it is
                // whether or not the tree reaches the box, so the reach test
                // is only needed for the others. Without pieces to cut every
                // tree's cut is the one found equal; a tree whose planes all
                // leave the pieces on one side sends them whole along one
                // path, which the span of their vertices tells.
                if (work.startPieces.empty() ||
                    (equalRoute != ArrayCut::Whole::unknown && work.wholeRoute(n->value) == equalRoute)) {
                    shadowCutObjectsNotMade++;
                    continue;
                }
                // Most trees' shadows lie clear of the box, which its span
                // tells at a few planes' cost.
                const int bound = boxShadowReachBound(boxSpan, n->value);
                if (bound == 0) continue;
                work.run(n->value, type);
                if (!work.split && samePieces(work.kept, equalKept) && samePieces(work.lit, equalLit)) {
                    shadowCutObjectsNotMade++;
                    continue;
                }
                if (bound < 0 && !boxReachesShadow(bsp, reachBox, n->value)) continue;
            } else {
                const int bound = boxShadowReachBound(boxSpan, n->value);
                if (bound == 0 || (bound < 0 && !boxReachesShadow(bsp, reachBox, n->value))) continue;
                work.run(n->value, type);
            }
            // The cut is compared and welded in its arrays: its object is
            // never made, and the result is not rewritten (its world
            // positions and normals are read again only when a failed
            // re-mesh copies it, below).
            const CutForm cut = work.form(result);
            if (last.mesh && sameCutContent(cut, last.form())) {
                shadowCutRemeshesSaved++;
                if (!work.split) {
                    equalKept = work.kept;
                    equalLit = work.lit;
                    equalRoute = work.wholeRouteOfRun();
                    equalKnown = true;
                }
                continue;
            }
            equalKnown = false;
            // The re-mesh reads the weld's face normals only.
            MeshObject* welded = weldCutByTagFaceNormals(cut.weldInput(), weldDistance, weldUv);
            MeshObject* merged = remeshCoplanarByTag(welded, tagCount, 1, &memo);
            deleteMeshObject(welded);
            if (merged) {
                // The cut's arrays and the result they were cut from are
                // what the next cuts are compared with.
                work.handOver(&last);
                last.keepMesh(result);
            } else {
                // This one depends on the result, not on the cut alone: the
                // result as the cut rewrote it.
                work.writeWorld(result);
                merged = MeshObject_duplicate(result);
                last.forget();
                deleteMeshObject(result);
            }
            result = merged;
            prepared = false;
            continue;
        }
        if (!boxReachesShadow(bsp, boxMesh, n->value)) continue;
        MeshObject* cut = cutByTree(bsp, n->value, result, type, turnedTowards);
        // The plain path keeps the whole weld as the reference.
        MeshObject* welded = weldVerticesByTag(cut, weldDistance, weldUv);
        MeshObject* merged = remeshCoplanarByTag(welded, tagCount, 1, nullptr);
        if (!merged) merged = MeshObject_duplicate(result);
        deleteMeshObject(welded);
        deleteMeshObject(cut);
        deleteMeshObject(result);
        result = merged;
    }
    shadowCutRegionsTaken += memo.regionsTaken - takenBefore;
    shadowCutRegionsMade += memo.regionsMade - madeBefore;
    deleteMeshObject(boxMesh);
    return result;
}

}  // namespace

bool shadowCutKeepsFixedPoints = true;
uint64_t shadowCutRemeshesSaved = 0;
uint64_t shadowCutObjectsNotMade = 0;
uint64_t shadowCutRegionsTaken = 0;
uint64_t shadowCutRegionsMade = 0;
uint64_t shadowCutPlanesPassedOver = 0;

MeshObject* newWorldBoxMesh(Vector3 lo, Vector3 hi)
{
    MeshObject* box = newMeshObject();
    MeshObject_allocate(box, 8, 12);
    const int sx[8] = {-1, 1, 1, -1, -1, 1, 1, -1}, sy[8] = {1, 1, -1, -1, 1, 1, -1, -1},
              sz[8] = {1, 1, 1, 1, -1, -1, -1, -1};
    for (int k = 0; k < 8; k++) {
        box->vertices[k].pos = {sx[k] > 0 ? hi.x : lo.x, sy[k] > 0 ? hi.y : lo.y, sz[k] > 0 ? hi.z : lo.z};
    }
    const int quads[6][4] = {{0, 1, 2, 3}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 0, 4, 5}, {2, 1, 5, 6}, {4, 7, 6, 5}};
    for (int q = 0; q < 6; q++) setQuadFacePair(box, 2 * q, quads[q][0], quads[q][1], quads[q][2], quads[q][3]);
    return box;
}

int shadowCutTagCount(int type)
{
    switch (type) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 8;
    case 8: return 16;
    default: return 1;
    }
}

void collectTreePlanes(LightBsp* bsp, const ShadowTreeNode* node)
{
    const float eps = toleranceSmall;
    while (node && node->kind == kShadowSplit) {
        Vector4 plane = node->plane;
        planeNormalize(&plane);
        bool duplicate = false;
        for (const PayloadNode<Vector4>* p = bsp->cutPlanes.head; p && !duplicate; p = p->next) {
            const Vector4& q = p->value;
            const float cosine = plane.x * q.x + plane.y * q.y + plane.z * q.z;
            duplicate = (cosine > kSamePlane && std::fabs(plane.w - q.w) < eps) ||
                        (cosine < -kSamePlane && std::fabs(plane.w + q.w) < eps);
        }
        if (!duplicate) payloadListAppend(&bsp->cutPlanes, plane);
        collectTreePlanes(bsp, node->front);
        node = node->back;
    }
}

void splitWorkTrianglesByPlanes(LightBsp* bsp, int planeIndex, WorkTriangleList* triangles)
{
    const float t0 = toleranceMedium;
    for (int k = planeIndex; k < bsp->cutPlanes.count; k++) {
        const Vector4 plane = listGetAt(&bsp->cutPlanes, k)->value;
        for (PayloadNode<WorkVertex>* v = bsp->workVertices.head; v; v = v->next) {
            const Vector3& w = v->value.vertex.world;
            v->value.distance = plane.x * w.x + plane.y * w.y + plane.z * w.z + plane.w;
        }
        // The vertex made on each edge this plane crosses, shared by the two
        // triangles of the edge.
        std::unordered_map<uint64_t, std::pair<int, PayloadNode<WorkVertex>*>> edgePoints;
        edgePoints.reserve(static_cast<size_t>(triangles->count) * 2);
        auto edgePoint = [&](const WorkTriangle& t, int l, int a, float ta) {
            auto [it, fresh] = edgePoints.try_emplace(edgeKey(t.corners[l], t.corners[a]));
            if (!fresh) return it->second;
            if (ta < t0) {
                it->second = {t.corners[l], t.cornerNodes[l]};
            } else if (ta > 1.0f - t0) {
                it->second = {t.corners[a], t.cornerNodes[a]};
            } else {
                bsp->nextVertexIndex = bsp->workVertices.count;
                PayloadNode<WorkVertex>* node = workVertexListAppend(
                    &bsp->workVertices, interpolate(t.cornerNodes[l]->value, t.cornerNodes[a]->value, ta));
                it->second = {bsp->nextVertexIndex, node};
            }
            return it->second;
        };
        const int count = triangles->count;
        PayloadNode<WorkTriangle>* n = triangles->head;
        for (int i = 0; i < count && n; i++, n = n->next) {
            WorkTriangle& t = n->value;
            float d[3];
            for (int c = 0; c < 3; c++) d[c] = t.cornerNodes[c]->value.distance;
            TriangleCut x;
            if (!planeCutsTriangle(d, &x)) continue;
            const int l = x.l, a = x.a, b = x.b;
            const auto pa = edgePoint(t, l, a, x.tA);
            const auto pb = edgePoint(t, l, b, x.tB);
            const WorkTriangle original = t;
            auto set = [](WorkTriangle& out, std::pair<int, PayloadNode<WorkVertex>*> p0,
                          std::pair<int, PayloadNode<WorkVertex>*> p1, std::pair<int, PayloadNode<WorkVertex>*> p2) {
                out.corners[0] = p0.first;
                out.cornerNodes[0] = p0.second;
                out.corners[1] = p1.first;
                out.cornerNodes[1] = p1.second;
                out.corners[2] = p2.first;
                out.cornerNodes[2] = p2.second;
            };
            const std::pair<int, PayloadNode<WorkVertex>*> L{original.corners[l], original.cornerNodes[l]};
            const std::pair<int, PayloadNode<WorkVertex>*> A{original.corners[a], original.cornerNodes[a]};
            const std::pair<int, PayloadNode<WorkVertex>*> B{original.corners[b], original.cornerNodes[b]};
            set(t, L, pa, pb);
            WorkTriangle second = original, third = original;
            set(second, pb, pa, A);
            set(third, pb, A, B);
            payloadListAppend(triangles, second);
            payloadListAppend(triangles, third);
        }
    }
    payloadListClear(&bsp->splitPieces);
    for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
        payloadListAppend(&bsp->splitPieces, n->value);
    }
}

void routeWorkTriangles(LightBsp* bsp, const ShadowTreeNode* node, WorkTriangleList* triangles, int type)
{
    if (!node) return;
    if (node->kind == kShadowLeafLit) {
        for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
            payloadListAppend(&bsp->litPieces, n->value);
        }
        return;
    }
    if (node->kind != kShadowSplit) {
        for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
            WorkTriangle t = n->value;
            t.tag = removeBit(t.tag, type);
            payloadListAppend(&bsp->keptFaces, t);
        }
        return;
    }
    const float eps = toleranceSmall;
    WorkTriangleList front, back;
    PayloadList_construct(&front);
    PayloadList_construct(&back);
    const Vector4& q = node->plane;
    for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
        const Vector3 c = pieceCentroid(n->value);
        payloadListAppend(q.x * c.x + q.y * c.y + q.z * c.z + q.w > -eps ? &front : &back, n->value);
    }
    if (front.head) routeWorkTriangles(bsp, node->front, &front, type);
    payloadListClear(&front);
    if (back.head) routeWorkTriangles(bsp, node->back, &back, type);
    payloadListClear(&back);
}

MeshObject* cutMeshByShadowTree(LightBsp* bsp, const ShadowTreeNode* tree, MeshObject* mesh, int type,
                                Vector3 lightPosition)
{
    return cutByTree(bsp, tree, mesh, type, TowardsPoint{lightPosition});
}

MeshObject* cutMeshByDaylightShadowTree(LightBsp* bsp, const ShadowTreeNode* tree, MeshObject* mesh, int type,
                                        Vector3 lightDirection)
{
    return cutByTree(bsp, tree, mesh, type, AgainstDirection{lightDirection});
}

MeshObject* cutMeshByLightShadows(LightBsp* bsp, MeshObject* mesh, int type, Vector3 lightPosition,
                                  RemeshRegionMemo* memo)
{
    return cutByLight(bsp, mesh, type, TowardsPoint{lightPosition}, memo);
}

MeshObject* cutMeshByDaylightShadows(LightBsp* bsp, MeshObject* mesh, int type, Vector3 lightDirection,
                                     RemeshRegionMemo* memo)
{
    return cutByLight(bsp, mesh, type, AgainstDirection{lightDirection}, memo);
}

// Flood fills over faces, plane groupings, connected-piece labelling and the
// tag command word.
#include "mesh/face_tagging.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/marker_values.h"
#include "mesh/face_topology.h"
#include "mesh/vertex_normals.h"

// OrientedEdges stands outside the file-local namespace because
// OrientedEdgeIndex, which the header declares, holds one.
namespace face_tagging_internal {

// The oriented edge searches over many faces at once, so that "the lowest
// other face holding the reversed edge" is one look-up instead of a scan of
// every face. Small objects scan as the searches do. When every corner names
// a vertex of the object (and the vertices are not far more than the faces),
// each vertex keeps the run of its outgoing edges, their far ends and faces
// in face order: the answer is the run's first edge to the far end whose
// face is not the asking one. Otherwise a table keeps per directed edge the
// two lowest faces holding it (the same answers).
class OrientedEdges {
public:
    explicit OrientedEdges(const MeshObject* object) : object_(object)
    {
        if (object->faceCount <= kScanLimit) return;
        if (buildRuns()) return;
        // An open-addressed table at most half full: building and freeing
        // it costs a fraction of a node per edge, and look-ups stay short.
        size_t capacity = 16;
        while (capacity < static_cast<size_t>(object->faceCount) * 6) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (int i = 0; i < object->faceCount; i++) {
            const int32_t* v = object->faces[i].v;
            for (int k = 0; k < 3; k++) {
                Slot& lowest = slotFor(key(v[k], v[(k + 1) % 3]));
                if (lowest.first == i || lowest.second == i) continue;
                if (lowest.first < 0) {
                    lowest.first = i;
                } else if (lowest.second < 0) {
                    lowest.second = i;
                }
            }
        }
    }

    const MeshObject* object() const { return object_; }

    // The face across edge e (0: a-b, 1: b-c, 2: c-a) of face f; -1 none.
    int across(int f, int e) const
    {
        if (object_->faceCount <= kScanLimit) {
            if (e == 0) return findFaceAcrossEdge01(object_, f);
            if (e == 1) return findFaceAcrossEdge12(object_, f);
            return findFaceAcrossEdge20(object_, f);
        }
        const int32_t* v = object_->faces[f].v;
        const int32_t from = v[e == 2 ? 0 : e + 1], to = v[e];
        if (!runStarts_.empty()) {
            if (static_cast<uint32_t>(from) >= runVertices_) return -1;
            const size_t end = runStarts_[static_cast<size_t>(from) + 1];
            for (size_t j = runStarts_[static_cast<size_t>(from)]; j < end; j++)
                if (runEdges_[j].to == to && runEdges_[j].face != f) return runEdges_[j].face;
            return -1;
        }
        const Slot* found = find(key(from, to));
        if (!found) return -1;
        return found->first != f ? found->first : found->second;
    }

private:
    static constexpr int kScanLimit = 256;
    // The vertex runs; false (nothing built) when a corner lies outside the
    // vertices or the vertices outnumber the faces' corners.
    bool buildRuns()
    {
        const int faces = object_->faceCount, vertices = object_->vertexCount;
        if (vertices <= 0 || static_cast<size_t>(vertices) > static_cast<size_t>(faces) * 3) return false;
        const uint32_t nv = static_cast<uint32_t>(vertices);
        // Counted at [v + 2]: after the running sums [v + 1] is where v's
        // run starts, and the fill moves it on to where the run ends (where
        // run v + 1 starts), so that [v] and [v + 1] then bound run v.
        std::vector<uint32_t> starts(nv + 2, 0);
        for (int i = 0; i < faces; i++) {
            const int32_t* v = object_->faces[i].v;
            const uint32_t a = static_cast<uint32_t>(v[0]), b = static_cast<uint32_t>(v[1]),
                           c = static_cast<uint32_t>(v[2]);
            if ((a >= nv) | (b >= nv) | (c >= nv)) return false;
            starts[a + 2]++;
            starts[b + 2]++;
            starts[c + 2]++;
        }
        for (uint32_t i = 2; i < nv + 2; i++) starts[i] += starts[i - 1];
        // Every entry is written below: no zeros first.
        runEdges_.reset(new RunEdge[static_cast<size_t>(faces) * 3]);
        for (int i = 0; i < faces; i++) {
            const int32_t* v = object_->faces[i].v;
            runEdges_[starts[static_cast<uint32_t>(v[0]) + 1]++] = {v[1], i};
            runEdges_[starts[static_cast<uint32_t>(v[1]) + 1]++] = {v[2], i};
            runEdges_[starts[static_cast<uint32_t>(v[2]) + 1]++] = {v[0], i};
        }
        starts.pop_back();
        runStarts_ = std::move(starts);
        runVertices_ = nv;
        return true;
    }
    static uint64_t key(int32_t p, int32_t q)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(p)) << 32) | static_cast<uint32_t>(q);
    }
    // A slot is free while its first face is -1 (every stored edge has one).
    struct Slot {
        uint64_t key = 0;
        int first = -1, second = -1;
    };
    size_t home(uint64_t k) const { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask_; }
    // The edge's slot, claimed for it when the edge is new.
    Slot& slotFor(uint64_t k)
    {
        for (size_t i = home(k);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.first < 0) {
                s.key = k;
                return s;
            }
            if (s.key == k) return s;
        }
    }
    const Slot* find(uint64_t k) const
    {
        for (size_t i = home(k);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.first < 0) return nullptr;
            if (s.key == k) return &s;
        }
    }
    struct RunEdge {
        int32_t to, face;
    };
    const MeshObject* object_;
    std::vector<uint32_t> runStarts_;  // vertex v's run: [runStarts_[v], runStarts_[v + 1])
    std::unique_ptr<RunEdge[]> runEdges_;
    uint32_t runVertices_ = 0;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

}  // namespace face_tagging_internal

namespace {

using face_tagging_internal::OrientedEdges;

enum class Target { Tag, Select };

struct Fill {
    MeshObject* object;
    Target target;
    const OrientedEdges* oriented;  // null: move through the neighbour table
};

bool entered(const MeshFace& face, Target target) { return target == Target::Tag ? face.tag != 0 : face.select != 0; }

// The pending faces of a fill, kept from call to call on each thread (the
// re-meshers fill once per region, and the boolean workers fill on their own
// threads); no test or entry step starts another fill. A stack grown past
// kKeptPending entries is given back after the fill.
using PendingFaces = std::vector<std::pair<int, int>>;
constexpr size_t kKeptPending = size_t(1) << 16;
thread_local PendingFaces pendingFaces;

// The depth-first fill: a face is tried from the face that reached it (-1
// for the start); `test` decides, `onEnter` sees each face entered.
template <class Test, class OnEnter>
void floodFill(const Fill& fill, int start, int value, Test test, OnEnter onEnter)
{
    MeshObject* object = fill.object;
    PendingFaces& work = pendingFaces;
    work.clear();
    work.push_back({start, -1});
    while (!work.empty()) {
        auto [k, from] = work.back();
        work.pop_back();
        MeshFace& face = object->faces[k];
        if (entered(face, fill.target) || !test(k, from)) continue;
        if (fill.target == Target::Tag) {
            face.tag = value;
        } else {
            face.select = static_cast<int16_t>(value);
        }
        onEnter(k);
        int next[3];
        for (int e = 0; e < 3; e++) {
            next[e] = fill.oriented ? fill.oriented->across(k, e) : face.neighbour[e];
        }
        for (int e = 2; e >= 0; e--) {  // neighbour 0 is taken first
            // A face already entered would only be popped and passed over.
            if (next[e] >= 0 && next[e] < object->faceCount && !entered(object->faces[next[e]], fill.target))
                work.push_back({next[e], k});
        }
    }
    if (work.capacity() > kKeptPending) PendingFaces().swap(work);
}

bool fillArgumentsValid(const MeshObject* object, int start, int reference, int value, Target target)
{
    if (start < 0 || start >= object->faceCount || reference < 0 || reference >= object->faceCount) return false;
    return target == Target::Tag ? value != 0 : static_cast<int16_t>(value) != 0;
}

float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

const Vector3* firstCorner(const MeshObject* object, const MeshFace& face)
{
    int v = face.v[0];
    return (v >= 0 && v < object->vertexCount) ? &object->vertices[v].pos : nullptr;
}

// The coplanar test of the tag fills: close to the reference normal, or a
// degenerate normal.
auto coplanarTest(const MeshObject* object, int reference, float tolerance)
{
    Vector3 r = object->faces[reference].normal;
    float limit = 1.0f - tolerance;
    return [object, r, limit](int k, int) {
        const Vector3& n = object->faces[k].normal;
        return dot(n, r) > limit || dot(n, n) < 0.01f;
    };
}

void coplanarFill(MeshObject* object, int start, int reference, int value, float tolerance, bool table,
                  const OrientedEdges* edges, std::vector<int>* entered = nullptr)
{
    if (!fillArgumentsValid(object, start, reference, value, Target::Tag)) return;
    const auto fill = [&](const OrientedEdges* oriented) {
        floodFill(Fill{object, Target::Tag, oriented}, start, value, coplanarTest(object, reference, tolerance),
                  [entered](int k) {
                      if (entered) entered->push_back(k);
                  });
    };
    // An edge index of its own only when the caller gives none.
    if (table || edges) {
        fill(table ? nullptr : edges);
    } else {
        const OrientedEdges own(object);
        fill(&own);
    }
}

// Whether h's corner off the shared edge has the texture coordinates that
// face a's mapping predicts there: its barycentric weights in a's plane
// applied to a's corner coordinates, within toleranceLarge.
bool mappingContinues(const MeshObject* object, int a, int h)
{
    const MeshFace& fa = object->faces[a];
    const MeshFace& fh = object->faces[h];
    const MeshVertex* p[3];
    for (int k = 0; k < 3; k++) {
        int v = fa.v[k];
        if (v < 0 || v >= object->vertexCount) return false;
        p[k] = &object->vertices[v];
    }
    int far = -1;
    for (int k = 0; k < 3 && far < 0; k++) {
        int v = fh.v[k];
        if (v != fa.v[0] && v != fa.v[1] && v != fa.v[2]) far = v;
    }
    if (far < 0 || far >= object->vertexCount) return false;
    const MeshVertex& m = object->vertices[far];
    double e0[3] = {p[1]->pos.x - p[0]->pos.x, p[1]->pos.y - p[0]->pos.y, p[1]->pos.z - p[0]->pos.z};
    double e1[3] = {p[2]->pos.x - p[0]->pos.x, p[2]->pos.y - p[0]->pos.y, p[2]->pos.z - p[0]->pos.z};
    double e2[3] = {m.pos.x - p[0]->pos.x, m.pos.y - p[0]->pos.y, m.pos.z - p[0]->pos.z};
    auto d = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    double d00 = d(e0, e0), d01 = d(e0, e1), d11 = d(e1, e1), d20 = d(e2, e0), d21 = d(e2, e1);
    double det = d00 * d11 - d01 * d01;
    if (!(std::fabs(det) > 1e-20)) return false;  // face a has no area: no mapping to continue
    double w1 = (d11 * d20 - d01 * d21) / det;
    double w2 = (d00 * d21 - d01 * d20) / det;
    double w0 = 1.0 - w1 - w2;
    double u = w0 * p[0]->uv.x + w1 * p[1]->uv.x + w2 * p[2]->uv.x;
    double v = w0 * p[0]->uv.y + w1 * p[1]->uv.y + w2 * p[2]->uv.y;
    double du = u - m.uv.x, dv = v - m.uv.y;
    return std::sqrt(du * du + dv * dv) < toleranceLarge;
}

// The tag of an unmarked face while the marked ones are labelled.
constexpr int kUnlabelled = kNotSet;

// The connected-piece labelling once the neighbour table is built.
int labelPieces(MeshObject* object, bool someMarked)
{
    if (someMarked) {
        for (int i = 0; i < object->faceCount; i++) {
            if (object->faces[i].select == 0) object->faces[i].tag = kUnlabelled;  // kept out of the labels
        }
    }
    int g = 1;
    for (int seed = 0; seed < object->faceCount; seed++) {
        if (object->faces[seed].tag != 0) continue;  // tags only grow: earlier faces stay tagged
        tagConnectedFaces(object, seed, seed, g);
        object->faces[seed].tag = g;
        g++;
    }
    if (someMarked) {
        for (int i = 0; i < object->faceCount; i++) {
            if (object->faces[i].select == 0) object->faces[i].tag = 0;
        }
    }
    return g;
}

// The labelling's start: every tag cleared; returns whether any face is marked.
bool startLabelling(MeshObject* object)
{
    bool someMarked = false;
    for (int i = 0; i < object->faceCount; i++) {
        object->faces[i].tag = 0;
        someMarked = someMarked || object->faces[i].select != 0;
    }
    return someMarked;
}

}  // namespace

void tagConnectedFaces(MeshObject* object, int start, int reference, int value)
{
    if (!fillArgumentsValid(object, start, reference, value, Target::Tag)) return;
    floodFill(
        Fill{object, Target::Tag, nullptr}, start, value, [](int, int) { return true; }, [](int) {});
}

void tagCoplanarFaces(MeshObject* object, int start, int reference, int value)
{
    coplanarFill(object, start, reference, value, toleranceMedium, false, nullptr);
}

struct OrientedEdgeIndex {
    explicit OrientedEdgeIndex(const MeshObject* object) : edges(object) {}
    OrientedEdges edges;
};

OrientedEdgeIndex* newOrientedEdgeIndex(const MeshObject* object) { return new OrientedEdgeIndex(object); }

void deleteOrientedEdgeIndex(OrientedEdgeIndex* index) { delete index; }

int orientedEdgeAcross(const OrientedEdgeIndex* index, int f, int edge)
{
    if (!index || edge < 0 || edge > 2) return -1;
    const MeshObject* object = index->edges.object();
    if (f < 0 || f >= object->faceCount) return -1;
    return index->edges.across(f, edge);
}

void tagCoplanarFacesIndexed(MeshObject* object, const OrientedEdgeIndex* index, int start, int reference, int value)
{
    coplanarFill(object, start, reference, value, toleranceMedium, false, index ? &index->edges : nullptr);
}

void tagCoplanarFacesIndexed(MeshObject* object, const OrientedEdgeIndex* index, int start, int reference, int value,
                             std::vector<int>* entered)
{
    coplanarFill(object, start, reference, value, toleranceMedium, false, index ? &index->edges : nullptr, entered);
}

void tagCoplanarFacesByTable(MeshObject* object, int start, int reference, int value)
{
    coplanarFill(object, start, reference, value, toleranceMedium, true, nullptr);
}

void tagCoplanarFacesFine(MeshObject* object, int start, int reference, int value)
{
    coplanarFill(object, start, reference, value, toleranceSmall, false, nullptr);
}

void tagCoplanarFacesFineIndexed(MeshObject* object, const OrientedEdgeIndex* index, int start, int reference,
                                 int value)
{
    coplanarFill(object, start, reference, value, toleranceSmall, false, index ? &index->edges : nullptr);
}

void tagCoplanarFacesFineIndexed(MeshObject* object, const OrientedEdgeIndex* index, int start, int reference,
                                 int value, std::vector<int>* entered)
{
    coplanarFill(object, start, reference, value, toleranceSmall, false, index ? &index->edges : nullptr, entered);
}

void tagCoplanarSameMaterial(MeshObject* object, int start, int reference, int value)
{
    if (!fillArgumentsValid(object, start, reference, value, Target::Tag)) return;
    const MeshFace& ref = object->faces[reference];
    Vector3 r = ref.normal;
    int16_t texture = ref.texture, scratch = ref.scratch;
    int32_t group = ref.group;
    float limit = 1.0f - 0.1f * toleranceMedium;
    OrientedEdges edges(object);
    floodFill(
        Fill{object, Target::Tag, &edges}, start, value,
        [&](int k, int) {
            const MeshFace& f = object->faces[k];
            return f.texture == texture && f.group == group && f.scratch == scratch && dot(f.normal, r) > limit;
        },
        [](int) {});
}

void tagMappedCoplanarFaces(MeshObject* object, int start, int reference, int value)
{
    if (!fillArgumentsValid(object, start, reference, value, Target::Tag)) return;
    Vector3 r = object->faces[reference].normal;
    float limit = 1.0f - toleranceSmall;
    OrientedEdges edges(object);
    floodFill(
        Fill{object, Target::Tag, &edges}, start, value,
        [&](int k, int from) {
            const Vector3& n = object->faces[k].normal;
            bool plane = dot(n, r) > limit || std::sqrt(dot(n, n)) < 0.1f;
            return plane && (from < 0 || mappingContinues(object, from, k));
        },
        [](int) {});
}

void markCoplanarFaces(MeshObject* object, int start, int reference, int value)
{
    if (!fillArgumentsValid(object, start, reference, value, Target::Select)) return;
    Vector3 r = object->faces[reference].normal;
    float limit = 1.0f - toleranceMedium;
    OrientedEdges edges(object);
    floodFill(
        Fill{object, Target::Select, &edges}, start, value,
        [&](int k, int) { return dot(object->faces[k].normal, r) > limit; }, [](int) {});
}

void markCoplanarOrFlatFaces(MeshObject* object, int start, int reference, int value)
{
    if (!fillArgumentsValid(object, start, reference, value, Target::Select)) return;
    OrientedEdges edges(object);
    floodFill(Fill{object, Target::Select, &edges}, start, value, coplanarTest(object, reference, toleranceMedium),
              [](int) {});
}

// The faces waiting in markCoplanarFacesInGroup's fill, kept per thread as
// the pending faces of the others are.
thread_local std::vector<int> groupFillFaces;

void markCoplanarFacesInGroup(MeshObject* object, int start, int reference, int value, int group)
{
    if (!fillArgumentsValid(object, start, reference, value, Target::Select)) return;
    const Vector3 r = object->faces[reference].normal;
    const float limit = 1.0f - toleranceSmall;
    const int16_t mark = static_cast<int16_t>(value);
    // Whether a face is still unmarked and joins the region. The test reads
    // neither the marks nor anything else the fill writes, so the faces
    // marked are the ones the neighbour links reach from the start through
    // faces that pass, in whatever order they are taken: each face is tested
    // and marked once, when first met, instead of once per neighbour.
    auto joins = [object, r, limit, group](int k) {
        const MeshFace& f = object->faces[k];
        return f.select == 0 && f.tag == group && (dot(f.normal, r) > limit || f.size < 0.01f);
    };
    auto enter = [object, mark](int k) {
        object->faces[k].select = mark;
        if (k < object->floodMin) object->floodMin = k;
        if (k > object->floodMax) object->floodMax = k;
    };
    if (!joins(start)) return;
    // A face waits at most once (it is marked as it is pushed), so a stack
    // of faceCount entries never overflows; it is used through a plain
    // pointer, which the marks written cannot move.
    std::vector<int>& work = groupFillFaces;
    if (work.size() < static_cast<size_t>(object->faceCount)) work.resize(static_cast<size_t>(object->faceCount));
    int* const stack = work.data();
    size_t waiting = 0;
    enter(start);
    stack[waiting++] = start;
    const uint32_t m = static_cast<uint32_t>(object->faceCount);  // a negative neighbour reads as one above it
    while (waiting > 0) {
        const int k = stack[--waiting];
        const int32_t* next = object->faces[k].neighbour;
        for (int e = 0; e < 3; e++) {
            const int j = next[e];
            if (static_cast<uint32_t>(j) < m && joins(j)) {
                enter(j);
                stack[waiting++] = j;
            }
        }
    }
    if (work.capacity() > kKeptPending) std::vector<int>().swap(work);
}

bool faceOnPlaneOf(const MeshObject* object, int a, int k)
{
    const MeshFace& seed = object->faces[a];
    const MeshFace& face = object->faces[k];
    if (!(dot(face.normal, seed.normal) > 1.0f - toleranceSmall)) return false;
    const Vector3* p = firstCorner(object, seed);
    const Vector3* q = firstCorner(object, face);
    if (!p || !q) return false;
    return std::fabs(dot(seed.normal, *p) - dot(face.normal, *q)) < toleranceSmall;
}

void markFacesOnPlane(MeshObject* object, int a, int value)
{
    if (a < 0 || a >= object->faceCount) return;
    for (int k = 0; k < object->faceCount; k++) {
        MeshFace& face = object->faces[k];
        if (k != a && face.select == 0 && faceOnPlaneOf(object, a, k)) face.select = static_cast<int16_t>(value);
    }
    object->faces[a].select = static_cast<int16_t>(value);
}

int labelConnectedPieces(MeshObject* object)
{
    bool someMarked = startLabelling(object);
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    computeFaceNeighbours(object);
    return labelPieces(object, someMarked);
}

int labelConnectedPiecesWelded(MeshObject* object)
{
    bool someMarked = startLabelling(object);
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    computeFaceNeighboursWelded(object);
    return labelPieces(object, someMarked);
}

int applyTagCommand(MeshObject* object, int w)
{
    int result = 0;
    if (w & 0x2000000) {
        for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = w & 0xFFFFFF;
    }
    if (w & 0x4000000) {
        for (int i = 0; i < object->faceCount; i++) object->faces[i].ref = static_cast<unsigned char>(w & 0xFF);
    }
    if (w & 0x8000000) {
        for (int i = 0; i < object->faceCount; i++) object->faces[i].select = static_cast<int16_t>(w & 0xFFFF);
    }
    if (w & 0x10000000) {
        for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = w & 0xFFFFFF;
    }
    if (w & 0x1000000) {  // connected coplanar groups
        for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = 0;
        OrientedEdges edges(object);
        int g = 1;
        for (int seed = 0; seed < object->faceCount; seed++) {
            if (object->faces[seed].tag != 0) continue;
            coplanarFill(object, seed, seed, g, toleranceMedium, false, &edges);
            object->faces[seed].tag = g;
            g++;
        }
        result = g;
    }
    if (w & 0x20000000) {  // plane groups, connected or not
        for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = 0;
        int g = 1;
        for (int b = 0; b < object->faceCount; b++) {
            MeshFace& seed = object->faces[b];
            if (seed.tag != 0) continue;
            const Vector3* p = firstCorner(object, seed);
            Vector3 n = seed.normal;
            float d = p ? dot(n, *p) : 0.0f;
            for (int k = 0; k < object->faceCount; k++) {
                MeshFace& face = object->faces[k];
                if (k == b || face.tag != 0) continue;
                const Vector3* q = firstCorner(object, face);
                if (!q) continue;
                bool qualifies;
                if (std::sqrt(dot(face.normal, face.normal)) > 0.5f) {
                    qualifies = dot(face.normal, n) > 1.0f - toleranceSmall &&
                                std::fabs(d - dot(face.normal, *q)) < toleranceMedium;
                } else {
                    qualifies = std::fabs(d - dot(n, *q)) < toleranceMedium;  // a degenerate normal
                }
                if (qualifies) face.tag = g;
            }
            seed.tag = g;
            g++;
        }
        result = g;
    }
    return result;
}

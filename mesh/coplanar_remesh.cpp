// The two coplanar re-meshers over one boundary edge set per region.
#include "mesh/coplanar_remesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "mesh/contour_triangulator.h"
#include "mesh/face_normals.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_placement.h"
#include "mesh/record_storage.h"
#include "mesh/record_zeroing.h"
#include "mesh/remesh_neighbours.h"
#include "mesh/vertex_normals.h"
#include "mesh/vertex_weld.h"

namespace {

constexpr int kWalkCandidates = 8192;  // the most free boundary edges gathered at one vertex

// The boundary of one region: toggling a directed edge removes the first
// live reversed edge, else appends it, so the edges left are those of one
// face only, in their face's direction and in the order they were added.
// Every entry is linked into the list of its start vertex in entry order,
// so a lookup by start vertex (and of a reversed edge, which starts at the
// edge's end) walks only the few entries leaving one vertex. The per-vertex
// list heads are kept from region to region of one re-mesh and emptied by a
// new generation number. Vertices must lie in 0 .. vertexCount - 1; an edge
// naming another is ignored (the re-meshers only pass faces in range).
class BoundaryEdges {
public:
    struct Entry {
        int a, b;
        bool live;
        bool used;
        int next;  // the next entry from vertex a, -1 at the end
    };

    explicit BoundaryEdges(int vertexCount)
        : head_(static_cast<std::size_t>(vertexCount > 0 ? vertexCount : 0), -1),
          tail_(head_.size(), -1),
          stamp_(head_.size(), 0u)
    {
    }

    // Room for vertices 0 .. vertexCount - 1 (the lists of a set kept from
    // call to call; entries added later are stale until stamped).
    void cover(int vertexCount)
    {
        const std::size_t n = static_cast<std::size_t>(vertexCount > 0 ? vertexCount : 0);
        if (n > head_.size()) {
            head_.resize(n, -1);
            tail_.resize(n, -1);
            stamp_.resize(n, 0u);  // the generation in use is never 0
        }
        limit_ = n;
    }

    // Empties the set for a region of this many faces.
    void reset(std::size_t faces)
    {
        count_ = 0;
        if (entries_.size() < 3 * faces) entries_.resize(3 * faces);
        scan_ = 0;
        if (++generation_ == 0) {  // wrapped: every stamp is stale again
            std::fill(stamp_.begin(), stamp_.end(), 0u);
            generation_ = 1;
        }
    }

    void toggle(int a, int b)
    {
        if (!inRange(a) || !inRange(b)) return;
        if (count_ == entries_.size()) entries_.resize(entries_.empty() ? 16 : 2 * entries_.size());
        Lists l = lists();
        l.toggle(a, b);
        count_ = l.count;
    }

    // The three edges of each listed face in turn (a-b, b-c, c-a), as
    // toggle takes them, through the arrays held in registers.
    void toggleFaces(const MeshFace* faces, std::span<const int> list)
    {
        if (entries_.size() < count_ + 3 * list.size()) entries_.resize(count_ + 3 * list.size());
        Lists l = lists();
        for (int f : list) {
            const int32_t* v = faces[f].v;
            const int a = v[0], b = v[1], c = v[2];
            if (inRange(a) && inRange(b) && inRange(c)) {
                l.toggle(a, b);
                l.toggle(b, c);
                l.toggle(c, a);
            } else {  // an edge naming a vertex outside is ignored
                if (inRange(a) && inRange(b)) l.toggle(a, b);
                if (inRange(b) && inRange(c)) l.toggle(b, c);
                if (inRange(c) && inRange(a)) l.toggle(c, a);
            }
        }
        count_ = l.count;
    }

    // The set toggleFaces leaves for the listed faces, when no vertex pair
    // is held by more than two faces (an edge's neighbour is then the one
    // other face holding its pair, if any) and the listed faces' corners
    // are in range. An edge whose neighbour is listed too and runs the pair
    // the other way is appended by the first of the two faces and removed
    // by the second, which leaves a dead entry that no lookup returns;
    // every other edge stays, in the order the toggles add it. So the live
    // entries come out the same, in the same order, and only the edges
    // that stay are entered. `listed(g)` says whether g (a neighbour word:
    // -1 or a face) is a face of the list.
    template <typename Listed>
    void appendUnpaired(const MeshFace* faces, std::span<const int> list, Listed listed)
    {
        if (entries_.size() < count_ + 3 * list.size()) entries_.resize(count_ + 3 * list.size());
        Lists l = lists();
        // Whether listed face g has the edge b-a: g holds both, so it runs
        // b-a when the corner after its b is a.
        auto runsBack = [faces, listed](int32_t g, int a, int b) -> bool {
            if (!listed(g)) return false;
            const int32_t* const w = faces[g].v;
            const int32_t after = w[0] == b ? w[1] : (w[1] == b ? w[2] : w[0]);
            return after == a;
        };
        for (int f : list) {
            const MeshFace& face = faces[f];
            const int a = face.v[0], b = face.v[1], c = face.v[2];
            if (!runsBack(face.neighbour[0], a, b)) l.append(a, b);
            if (!runsBack(face.neighbour[1], b, c)) l.append(b, c);
            if (!runsBack(face.neighbour[2], c, a)) l.append(c, a);
        }
        count_ = l.count;
    }

    // The first live entry not used; -1 when none.
    int firstFree()
    {
        while (scan_ < count_ && (!entries_[scan_].live || entries_[scan_].used)) ++scan_;
        return scan_ < count_ ? static_cast<int>(scan_) : -1;
    }

    // The first live, unused entry starting at v; -1 when none.
    int firstFreeFrom(int v) const
    {
        if (!inRange(v)) return -1;
        for (int i = headOf(v); i >= 0; i = entries_[static_cast<std::size_t>(i)].next) {
            const Entry& e = entries_[static_cast<std::size_t>(i)];
            if (e.live && !e.used) return i;
        }
        return -1;
    }

    // Every live, unused entry starting at v, in set order (at most limit).
    void freeFrom(int v, std::vector<int>* out, std::size_t limit) const
    {
        out->clear();
        if (!inRange(v)) return;
        for (int i = headOf(v); i >= 0; i = entries_[static_cast<std::size_t>(i)].next) {
            const Entry& e = entries_[static_cast<std::size_t>(i)];
            if (e.live && !e.used) {
                if (out->size() >= limit) return;
                out->push_back(i);
            }
        }
    }

    Entry& operator[](int i) { return entries_[static_cast<std::size_t>(i)]; }

    void setUsed(int i, bool used)
    {
        entries_[static_cast<std::size_t>(i)].used = used;
        if (!used && static_cast<std::size_t>(i) < scan_) scan_ = static_cast<std::size_t>(i);
    }

private:
    // The set's arrays as plain values, for the toggles of many edges:
    // there is room for every entry they append.
    struct Lists {
        Entry* entries;
        int* head;
        int* tail;
        uint32_t* stamp;
        uint32_t generation;
        std::size_t count;

        // Inlined into the face loop: a call per edge costs more than most
        // edges' few list steps.
        __attribute__((always_inline)) void toggle(int a, int b)
        {
            const std::size_t sb = static_cast<std::size_t>(b);
            for (int i = stamp[sb] == generation ? head[sb] : -1; i >= 0;
                 i = entries[static_cast<std::size_t>(i)].next) {
                Entry& e = entries[static_cast<std::size_t>(i)];
                if (e.live && e.b == a) {
                    e.live = false;
                    return;
                }
            }
            append(a, b);
        }

        // A live entry a-b at the end of the set and of a's list.
        __attribute__((always_inline)) void append(int a, int b)
        {
            const int n = static_cast<int>(count++);
            entries[static_cast<std::size_t>(n)] = Entry{a, b, true, false, -1};
            const std::size_t sa = static_cast<std::size_t>(a);
            if (stamp[sa] != generation) {
                stamp[sa] = generation;
                head[sa] = n;
            } else {
                entries[static_cast<std::size_t>(tail[sa])].next = n;
            }
            tail[sa] = n;
        }
    };
    Lists lists() { return {entries_.data(), head_.data(), tail_.data(), stamp_.data(), generation_, count_}; }

    bool inRange(int v) const
    {
        return static_cast<std::size_t>(v) < limit_;
    }  // a negative v reads as above every count
    int headOf(int v) const
    {
        const std::size_t sv = static_cast<std::size_t>(v);
        return stamp_[sv] == generation_ ? head_[sv] : -1;
    }
    std::vector<Entry> entries_;  // the set's entries are the first count_
    std::size_t count_ = 0;
    std::vector<int> head_, tail_;  // first and last entry from each vertex, valid where stamped
    std::vector<uint32_t> stamp_;
    std::size_t limit_ = head_.size();  // the vertices covered: head_.size() but in a kept set
    uint32_t generation_ = 0;
    std::size_t scan_ = 0;
};

// The working arrays of remeshCoplanarByTag, kept from call to call on each
// thread (the boolean workers re-mesh on their own threads at once) and given
// back after an object above 65,536 vertices.
struct ByTagScratch {
    BoundaryEdges edges{0};
    std::vector<int> regionFaces, walk, candidates;
    std::vector<int> seeds, groupStart;      // the faces that may seed, group by group in face order
    std::vector<std::vector<int>> contours;  // a region's closed walks
    TriangulationOutput out;
    std::vector<uint32_t> regionStamp;  // per face: the number of the last region entered that holds it
    uint32_t region = 0;
    static constexpr int kKeptVertices = 1 << 16;
    static constexpr std::size_t kKeptOutput = 1 << 14;  // output vertices kept (about 2 MB)
};
thread_local ByTagScratch byTagScratch;

bool faceInRange(const MeshFace& f, int n)
{
    // A negative index reads as one above every count as unsigned.
    const uint32_t u = static_cast<uint32_t>(n > 0 ? n : 0);
    return (static_cast<uint32_t>(f.v[0]) < u) & (static_cast<uint32_t>(f.v[1]) < u) &
           (static_cast<uint32_t>(f.v[2]) < u);
}

float lengthOf(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// lengthOf(v) > 0.5f without the square root: the square root is correctly
// rounded and never falls as its argument grows, and 0x3E800001 (the float
// after 0.25f) is the largest square whose root rounds to 0.5f or below, so
// the two tests agree on every float (NaN included: both false).
bool longerThanHalf(const Vector3& v)
{
    constexpr float kLargestSquareOfHalf = 0.25000003f;
    static_assert(kLargestSquareOfHalf > 0.25f && kLargestSquareOfHalf == 0x1.000002p-2f);
    return v.x * v.x + v.y * v.y + v.z * v.z > kLargestSquareOfHalf;
}

// Room in the output for as many faces as the source has, each on its own
// three corners (re-meshing keeps or lowers the count; more only grows it),
// up to 65,536 faces: a large source that re-meshes to few faces reserves no
// more than that.
void reserveOutput(TriangulationOutput* out, int faces)
{
    const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(std::max(faces, 0)), 65536);
    out->faces.reserve(room);
    if (out->sourcesOnly) out->sources.reserve(3 * room);
    else out->vertices.reserve(3 * room);
}

// The result object from the triangulation output.
MeshObject* buildFromOutput(const TriangulationOutput& out)
{
    MeshObject* result = newMeshObject();
    const int nv = static_cast<int>(out.vertexCount());
    const int nf = static_cast<int>(out.faces.size());
    if (nv > 0) allocateUnclearedRecords(result, nv, nf);  // the callers write every record whole
    return result;
}

// The contour walk of a region of two faces f and g (corners in range) as
// the boundary set and the walks give it, when g holds exactly one edge of f
// the other way round and each face has three distinct corners: the toggles
// then leave f's other two edges, then g's, which run once round four
// distinct vertices (a third shared corner would make all three edges
// shared), walked from the start of the first of them. False otherwise.
//
// With `acrossF`, f's entries of the across table, an edge of f whose
// entry is g is one g holds reversed, and g's edge is found by its start
// (the pair search is left for the rest). Two faces of distinct corners
// that share one edge reversed share all three when their third corners are
// equal and only that one otherwise (a second shared edge brings the third
// corner along), so the third corners answer for the other pairs. With
// `distinct` the caller vouches that each face's corners are distinct.
bool twoFaceContour(const MeshFace& f, const MeshFace& g, int quad[4], const int32_t* acrossF = nullptr,
                    int32_t gIndex = -1, bool distinct = false)
{
    const int32_t* p = f.v;
    const int32_t* q = g.v;
    if (!distinct && (p[0] == p[1] || p[1] == p[2] || p[2] == p[0] || q[0] == q[1] || q[1] == q[2] || q[2] == q[0]))
        return false;
    int shared = 0, i = -1, j = -1;
    const int e = !acrossF ? -1 : acrossF[0] == gIndex ? 0 : acrossF[1] == gIndex ? 1 : acrossF[2] == gIndex ? 2 : -1;
    if (e >= 0) {
        // g holds p[e + 1] -> p[e]: the corner of g at p[e + 1] starts it.
        const int32_t b = p[e == 2 ? 0 : e + 1];
        i = e;
        j = q[0] == b ? 0 : q[1] == b ? 1 : 2;
        shared = p[(i + 2) % 3] == q[(j + 2) % 3] ? 3 : 1;
    } else {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                if (p[a] == q[b == 2 ? 0 : b + 1] && p[a == 2 ? 0 : a + 1] == q[b]) {
                    ++shared;
                    i = a;
                    j = b;
                }
    }
    if (shared != 1) return false;
    // f runs a b c with a-b shared, g runs b a d: the boundary is b c a d.
    const int a = p[i], b = p[(i + 1) % 3], c = p[(i + 2) % 3], d = q[(j + 2) % 3];
    const int walk[4] = {b, c, a, d};
    // The walk starts at the first edge left: f's edge 0, or its edge 1
    // when edge 0 is shared. That edge starts at b, but at c when f's edge 1
    // is the shared one.
    const int start = i == 1 ? 1 : 0;
    for (int k = 0; k < 4; ++k) quad[k] = walk[(start + k) % 4];
    return true;
}

// Walk k of a region: the arrays beyond the count are reused.
void keepContour(std::vector<std::vector<int>>& contours, std::size_t& count, const std::vector<int>& walk)
{
    if (count == contours.size()) contours.emplace_back();
    contours[count++].assign(walk.begin(), walk.end());
}

// The faces across each face's edges for the region growth: across[3 f + e]
// is the lowest face other than f holding edge e of f (0: a-b, 1: b-c,
// 2: c-a) reversed, -1 when none: the face the oriented edge index of
// tagCoplanarFacesIndexed finds. The directed edges are listed by start
// vertex in face order, so the first match in a list is the lowest face.
// False, with nothing made, when a corner lies outside the vertices (or the
// faces' edges are too many to number in 32 bits).
//
// When every face has three distinct corners, the answer for an edge a-b of
// face f found as face g > f (g's edge b-a) also gives g's entry for that
// edge: f is then the lowest face holding a-b. (A lower face h holding a-b
// holds no b-a, so its own search found the lowest face holding b-a, which
// is g, and wrote g's entry first; and h's entry was searched, not written
// for it, since a face k < h writing it would hold b-a below g.) So the
// faces go in order, an entry written already is not searched, and a search
// finding a higher face writes that face's entry when it is not written
// yet: the same table with about half the searches.
//
// With `cornersChecked` the caller vouches that every face's corners are in
// range and distinct (as the merge leaves them), and they are not tested
// again.
bool facesAcrossReversedEdges(const MeshObject* source, int nv, int nf, std::vector<int32_t>& across,
                              bool cornersChecked)
{
    const std::size_t faces = static_cast<std::size_t>(nf > 0 ? nf : 0);
    if (faces > static_cast<std::size_t>(INT32_MAX / 3)) return false;
    std::vector<int32_t> start(static_cast<std::size_t>(nv > 0 ? nv : 0) + 2, 0);
    int32_t* const first = start.data();
    bool distinct = true;
    if (cornersChecked) {
        for (std::size_t f = 0; f < faces; ++f) {
            const int32_t* v = source->faces[f].v;
            ++first[v[0] + 2];
            ++first[v[1] + 2];
            ++first[v[2] + 2];
        }
    } else {
        for (std::size_t f = 0; f < faces; ++f) {
            if (!faceInRange(source->faces[f], nv)) return false;
            const int32_t* v = source->faces[f].v;
            distinct &= (v[0] != v[1]) & (v[1] != v[2]) & (v[2] != v[0]);
            ++first[v[0] + 2];
            ++first[v[1] + 2];
            ++first[v[2] + 2];
        }
    }
    for (int v = 0; v < nv; ++v) first[v + 2] += first[v + 1];
    // A use of edge e of face f: its end vertex and 3 f + e, the edge's
    // entry in the table.
    struct EdgeUse {
        int32_t end, edge;
    };
    // Every use is written below before it is read: not cleared first.
    const std::unique_ptr<EdgeUse[]> uses(new EdgeUse[3 * faces]);
    EdgeUse* const list = uses.get();
    // Filled through start[v + 1], which ends as the end of v's list and so
    // leaves start[v] as its beginning.
    for (std::size_t f = 0; f < faces; ++f) {
        const int32_t* v = source->faces[f].v;
        const int32_t edge = static_cast<int32_t>(3 * f);
        list[first[v[0] + 1]++] = EdgeUse{v[1], edge};
        list[first[v[1] + 1]++] = EdgeUse{v[2], edge + 1};
        list[first[v[2] + 1]++] = EdgeUse{v[0], edge + 2};
    }
    // The entry of the first use of b-a by a face other than f (whose
    // entries are 3 f .. 3 f + 2), -1 when none. A face with three distinct
    // corners holds no edge both ways: its own uses need no test then.
    auto reversedUse = [&](int32_t a, int32_t b, int32_t f, auto distinctCorners) {
        const uint32_t own = static_cast<uint32_t>(3 * f);
        const EdgeUse* const end = list + first[b + 1];
        for (const EdgeUse* u = list + first[b]; u != end; ++u)
            if (u->end == a && (decltype(distinctCorners)::value || static_cast<uint32_t>(u->edge) - own >= 3u))
                return u->edge;
        return int32_t{-1};
    };
    constexpr int32_t kUnwritten = -2;
    across.assign(3 * faces, kUnwritten);
    int32_t* const table = across.data();
    auto fill = [&](auto distinctCorners) {
        for (std::size_t f = 0; f < faces; ++f) {
            const int32_t* v = source->faces[f].v;
            const int32_t face = static_cast<int32_t>(f);
            int32_t* const entries = table + 3 * f;
            auto edge = [&](int e, int32_t a, int32_t b) {
                if (entries[e] != kUnwritten) return;
                const int32_t use = reversedUse(a, b, face, distinctCorners);
                if (use < 0) {
                    entries[e] = -1;
                    return;
                }
                const int32_t other = static_cast<int32_t>(static_cast<uint32_t>(use) / 3u);  // use >= 0
                entries[e] = other;
                if (decltype(distinctCorners)::value && other > face && table[use] == kUnwritten) table[use] = face;
            };
            edge(0, v[0], v[1]);
            edge(1, v[1], v[2]);
            edge(2, v[2], v[0]);
        }
    };
    // Without distinct corners every entry is searched.
    if (distinct) fill(std::true_type{});
    else fill(std::false_type{});
    return true;
}

// tagCoplanarFacesIndexed(source, index, seed, seed, value, entered) through
// the table of facesAcrossReversedEdges: the untagged faces reached from the
// seed through faces whose normal lies within toleranceMedium of the seed's
// (or is degenerate) are tagged `value` and written to entered[0 ..] (in
// another order than the depth-first fill's, which reaches the same faces: the
// test does not depend on the face a face is reached from); returns their
// count. `entered` has room for every face not tagged yet.
std::size_t growCoplanarRegion(MeshObject* source, const int32_t* across, int seed, int value,
                               std::vector<int>& pending, int* entered)
{
    MeshFace* const faces = source->faces;
    const Vector3 r = faces[seed].normal;
    const float limit = 1.0f - toleranceMedium;
    // The pending faces, a stack in `pending`'s elements (its size is the
    // room, kept from fill to fill): room for three more is made before a
    // face's neighbours go on.
    auto joins = [&](const MeshFace& face) {
        const Vector3& n = face.normal;
        return n.x * r.x + n.y * r.y + n.z * r.z > limit || n.x * n.x + n.y * n.y + n.z * n.z < 0.01f;
    };
    if (pending.size() < 16) pending.resize(16);
    int* stack = pending.data();
    std::size_t top = 0, count = 0;
    if (faces[seed].tag == 0 && joins(faces[seed])) stack[top++] = seed;
    while (top > 0) {
        const int k = stack[--top];
        MeshFace& face = faces[k];
        // A face may go on twice before it is entered.
        if (face.tag != 0) continue;
        face.tag = value;
        entered[count++] = k;
        if (top + 3 > pending.size()) {
            pending.resize(2 * pending.size());
            stack = pending.data();
        }
        // Only the faces the test lets in go on (the test reads the face
        // alone, so the faces entered and their order are those of testing
        // each face as it comes off); a face tagged already is never
        // entered either.
        const int32_t* next = across + 3 * static_cast<std::size_t>(k);
        for (int e = 2; e >= 0; --e)
            if (next[e] >= 0 && faces[next[e]].tag == 0 && joins(faces[next[e]])) stack[top++] = next[e];
    }
    return count;
}

// What remeshFacesWith does beyond the re-mesh itself.
struct FacesRemeshOptions {
    // The result's vertex normals computed (otherwise only its face normals,
    // the vertex normals left cleared).
    bool vertexNormals = false;
    // False: the source's world normals are left as they are, and its world
    // positions too when no filter reads them, for a source the caller
    // deletes next (the regions, contours and triangles read the local
    // positions alone, and the result takes no world field from the source).
    bool worldVertices = false;
    // Every face's corners are in range and distinct, as the merge leaves them.
    bool cornersChecked = false;
    // When set: the number of faces each emitted region gives, in order.
    std::vector<uint32_t>* emitted = nullptr;
};

// The coplanar regions of a source, seeded in face order: region r's faces
// are flat[start[r] .. start[r + 1]), gathered in one array (no array per
// region), in face order, and seeds[r] its seed.
struct CoplanarRegionList {
    std::vector<int> flat;
    std::vector<std::size_t> start{0};
    std::vector<int> seeds;

    std::span<const int> region(std::size_t r) const
    {
        return std::span<const int>(flat.data() + start[r], start[r + 1] - start[r]);
    }
};

// Tags every region of the source (region r with tag r + 1) and lists them.
// The faces across each edge are found once for every fill (in across); a
// source with a corner outside its vertices takes tagCoplanarFacesIndexed'
// own index (across left empty).
void findCoplanarRegions(MeshObject* source, int nv, int nf, bool cornersChecked, std::vector<int32_t>& across,
                         CoplanarRegionList& regions)
{
    OrientedEdgeIndex* edgeIndex =
        facesAcrossReversedEdges(source, nv, nf, across, cornersChecked) ? nullptr : newOrientedEdgeIndex(source);
    std::vector<int> pending;
    int seedScan = 0;
    // The table's fills write to the flat array directly: each face lies in
    // one region at most.
    std::vector<int>& regionFlat = regions.flat;
    std::vector<int> regionFaces;
    if (!edgeIndex) regionFlat.resize(static_cast<std::size_t>(nf));
    std::size_t flat = 0;
    for (int k = 1;; ++k) {
        // With the table every face is in range (facesAcrossReversedEdges).
        while (seedScan < nf && (source->faces[seedScan].tag != 0 || !longerThanHalf(source->faces[seedScan].normal) ||
                                 (edgeIndex && !faceInRange(source->faces[seedScan], nv))))
            ++seedScan;
        if (seedScan >= nf) break;
        const int seed = seedScan;
        // The faces of tag k are those the fill tagged and the seed, which
        // sorted give the region in face order.
        if (edgeIndex) {
            regionFaces.clear();
            tagCoplanarFacesIndexed(source, edgeIndex, seed, seed, k, &regionFaces);
            source->faces[seed].tag = k;
            regionFaces.push_back(seed);
            std::sort(regionFaces.begin(), regionFaces.end());
            regionFaces.erase(std::unique(regionFaces.begin(), regionFaces.end()), regionFaces.end());
            regionFaces.erase(std::remove_if(regionFaces.begin(), regionFaces.end(),
                                             [&](int f) { return !faceInRange(source->faces[f], nv); }),
                              regionFaces.end());
            regionFlat.insert(regionFlat.end(), regionFaces.begin(), regionFaces.end());
            flat = regionFlat.size();
        } else {
            // The table's fill takes the seed first, when the seed passes
            // the test, and enters no face twice: the seed is added only
            // when it is not there, and the list then has no repeat. With
            // the table every face is in range (facesAcrossReversedEdges).
            int* const entered = regionFlat.data() + flat;
            std::size_t count = growCoplanarRegion(source, across.data(), seed, k, pending, entered);
            source->faces[seed].tag = k;
            if (count == 0 || entered[0] != seed) entered[count++] = seed;
            if (count == 2) {  // most regions: the seed and one face
                if (entered[1] < entered[0]) std::swap(entered[0], entered[1]);
            } else if (count > 2) {
                std::sort(entered, entered + count);
            }
            flat += count;
        }
        regions.seeds.push_back(seed);
        regions.start.push_back(flat);
    }
    regionFlat.resize(flat);
    if (edgeIndex) deleteOrientedEdgeIndex(edgeIndex);
}

// What the filter keeps of the regions (one flag a region; empty without a
// filter).
std::vector<uint8_t> keptRegions(MeshObject* source, const CoplanarRegionList& regions,
                                 const CoplanarRegionFilter& keepLists, const CoplanarRegionSpanFilter& keepSpans)
{
    std::vector<uint8_t> kept;
    if (keepSpans) {
        kept = keepSpans(source, CoplanarRegionSpans{regions.flat.data(), regions.start.data(), regions.seeds.size()});
    } else if (keepLists) {
        std::vector<std::vector<int>> lists(regions.seeds.size());
        for (std::size_t r = 0; r < regions.seeds.size(); ++r)
            lists[r].assign(regions.region(r).begin(), regions.region(r).end());
        kept = keepLists(source, lists);
    }
    return kept;
}

// A region's kept walks, a walk and its simplified copy, and the boundary
// set: storage kept across regions.
struct RegionWalks {
    std::vector<std::vector<int>> contours;
    std::vector<int> walk, simplified;
    BoundaryEdges edges;
};

// The contour walks of the boundary set: each follows the first free
// continuation until it comes back to its start or finds none. A walk is
// kept when a simplified copy still has three points; the contour itself
// keeps its collinear points. Returns the contours kept.
std::size_t walkFirstFreeContours(RegionWalks& w, const MeshVertex* vertices)
{
    BoundaryEdges& edges = w.edges;
    std::size_t contourCount = 0;
    for (int s = edges.firstFree(); s >= 0; s = edges.firstFree()) {
        w.walk.clear();
        w.walk.push_back(edges[s].a);
        edges.setUsed(s, true);
        int h = edges.firstFreeFrom(edges[s].b);
        edges.setUsed(s, false);
        while (h >= 0 && h != s) {
            edges.setUsed(h, true);
            w.walk.push_back(edges[h].a);
            h = edges.firstFreeFrom(edges[h].b);
        }
        edges.setUsed(s, true);
        w.simplified.assign(w.walk.begin(), w.walk.end());
        simplifyContourPoints(w.simplified, vertices);
        if (w.simplified.size() >= 3) keepContour(w.contours, contourCount, w.walk);
    }
    return contourCount;
}

// Emits one region's triangles: one face is copied through; two faces
// sharing one edge (most regions) give their one contour of four points
// without the boundary set; any other region its boundary's contours.
void emitCoplanarRegion(const MeshObject* source, int nv, std::span<const int> regionFaces, const MeshFace& seedFace,
                        const std::vector<int32_t>& across, bool cornersChecked, RegionWalks& w,
                        TriangulationOutput& out, std::vector<uint32_t>* emitted)
{
    const std::size_t facesBefore = out.faces.size();
    Vector3 normal = seedFace.normal;
    for (int f : regionFaces)
        if (longerThanHalf(source->faces[f].normal)) normal = source->faces[f].normal;
    if (regionFaces.size() == 1) {
        EmittedFace e{};
        for (int c = 0; c < 3; ++c) {
            (&e.v0)[c] = static_cast<int32_t>(out.sources.size());
            out.sources.push_back(seedFace.v[c]);
        }
        e.texture = seedFace.texture;
        e.texture2 = seedFace.texture2;
        e.group = seedFace.group;
        e.ref = seedFace.ref;
        out.faces.push_back(e);
        if (emitted) emitted->push_back(1);
        return;
    }
    int quad[4];
    if (regionFaces.size() == 2 &&
        twoFaceContour(source->faces[regionFaces[0]], source->faces[regionFaces[1]], quad,
                       across.empty() ? nullptr : across.data() + 3 * static_cast<std::size_t>(regionFaces[0]),
                       regionFaces[1], cornersChecked)) {
        if (simplifiedQuadPointCount(quad, source->vertices) >= 3)
            triangulateQuadContour(
                source->vertices, nv, quad, normal, &out,
                EmittedFaceValues{seedFace.texture, seedFace.texture2, seedFace.group, 0, seedFace.ref, 0});
        if (emitted) emitted->push_back(static_cast<uint32_t>(out.faces.size() - facesBefore));
        return;
    }
    w.edges.reset(regionFaces.size());
    w.edges.toggleFaces(source->faces, regionFaces);
    const std::size_t contourCount = walkFirstFreeContours(w, source->vertices);
    // A region of two faces mostly leaves one contour of four points: its
    // two triangles directly (the same faces).
    const EmittedFaceValues values{seedFace.texture, seedFace.texture2, seedFace.group, 0, seedFace.ref, 0};
    if (contourCount == 1 && w.contours[0].size() == 4)
        triangulateQuadContour(source->vertices, nv, w.contours[0].data(), normal, &out, values);
    else triangulateContourArrays(source->vertices, nv, w.contours, contourCount, normal, &out, values);
    if (emitted) emitted->push_back(static_cast<uint32_t>(out.faces.size() - facesBefore));
}

// The result's records: each vertex takes the fields it keeps from the
// source vertex the output names, each face its emitted corners and values.
MeshObject* buildFromSources(const MeshObject* source, const TriangulationOutput& out)
{
    MeshObject* result = buildFromOutput(out);
    for (int i = 0; i < result->vertexCount; ++i) {
        const MeshVertex& from = source->vertices[out.sources[static_cast<std::size_t>(i)]];
        MeshVertex& to = zeroedRecord(result->vertices[i]);
        to.pos = from.pos;
        to.uv = from.uv;
        to.uv2 = from.uv2;
        for (int c = 0; c < 4; ++c) to.colour[c] = from.colour[c];
    }
    for (int f = 0; f < result->faceCount; ++f) {
        const EmittedFace& e = out.faces[static_cast<std::size_t>(f)];
        MeshFace& face = zeroedRecord(result->faces[f]);
        face.v[0] = e.v0;
        face.v[1] = e.v1;
        face.v[2] = e.v2;
        // The vertex pointers as refreshFaceVertexPointers sets them: the
        // vertex array is final, and every corner names an output vertex
        // appended before its face.
        face.vp[0] = &result->vertices[e.v0];
        face.vp[1] = &result->vertices[e.v1];
        face.vp[2] = &result->vertices[e.v2];
        face.texture = e.texture;
        face.texture2 = e.texture2;
        face.group = e.group;
        face.ref = e.ref;
    }
    return result;
}

// The re-mesh of the regions the filters keep (every region without one).
MeshObject* remeshFacesWith(MeshObject* source, const CoplanarRegionFilter& keepLists,
                            const CoplanarRegionSpanFilter& keepSpans, const FacesRemeshOptions& options)
{
    const bool keep = keepLists || keepSpans;
    if (!source) return nullptr;
    const int nv = source->vertices ? source->vertexCount : 0;
    const int nf = source->faces ? source->faceCount : 0;

    // A source placed for a filter alone is given its world positions
    // only: the filters read no world normal.
    if (options.worldVertices) computeObjectWorldVertices(source);
    else if (keep) computeObjectWorldPositions(source);
    // The output names the source vertex of each of its vertices: the result
    // takes the fields it keeps straight from the source, which the re-mesh
    // does not change, instead of from a whole copy of each record.
    TriangulationOutput out;
    out.sourcesOnly = true;
    for (int f = 0; f < nf; ++f) source->faces[f].tag = 0;

    // Every region is tagged first (its emission reads the source only), so
    // a filter can see them all.
    std::vector<int32_t> across;
    CoplanarRegionList regions;
    findCoplanarRegions(source, nv, nf, options.cornersChecked, across, regions);
    const std::vector<uint8_t> kept = keptRegions(source, regions, keepLists, keepSpans);
    // Room for the faces of the regions emitted (with a filter, only those it
    // keeps), each on its own three corners, as reserveOutput gives it.
    int emittedFaces = nf;
    if (keep) {
        emittedFaces = 0;
        for (std::size_t r = 0; r < regions.seeds.size() && r < kept.size(); ++r)
            if (kept[r]) emittedFaces += static_cast<int>(regions.start[r + 1] - regions.start[r]);
    }
    reserveOutput(&out, emittedFaces);
    RegionWalks walks{{}, {}, {}, BoundaryEdges(nv)};

    if (options.emitted) options.emitted->clear();
    for (std::size_t r = 0; r < regions.seeds.size(); ++r) {
        if (keep && (r >= kept.size() || !kept[r])) continue;
        emitCoplanarRegion(source, nv, regions.region(r), source->faces[regions.seeds[r]], across,
                           options.cornersChecked, walks, out, options.emitted);
    }

    MeshObject* result = buildFromSources(source, out);
    const int32_t drawFlags = result->drawFlags;
    copyObjectSettings(result, source);
    result->drawFlags = drawFlags;
    if (options.vertexNormals) {
        computeVertexNormals(result, -1);
    } else if (result->faceCount > 0 && result->kind != kMeshKindPoints) {
        // computeVertexNormals' face normals (the result has no keys), the
        // vertex normals left as cleared.
        computeRobustFaceNormals(result, 0, result->faceCount);
    }
    return result;
}

}  // namespace

MeshObject* remeshCoplanarFacesWithNormals(MeshObject* source, const CoplanarRegionFilter& keep, bool vertexNormals)
{
    return remeshFacesWith(source, keep, {}, {.vertexNormals = vertexNormals, .worldVertices = true});
}

MeshObject* remeshCoplanarFaces(MeshObject* source, const CoplanarRegionFilter& keep)
{
    return remeshCoplanarFacesWithNormals(source, keep, true);
}

MeshObject* remeshCoplanarWelded(MeshObject* source, const CoplanarRegionFilter& keep)
{
    if (!source) return nullptr;
    MeshObject* welded = mergeCoincidentVertices(source, 1.0f);
    if (!welded) return nullptr;
    MeshObject* result = remeshCoplanarFaces(welded, keep);
    deleteMeshObject(welded);
    if (result) copyObjectSettings(result, source);
    return result;
}

namespace {

// The welded face-normal re-mesh, with the region filter given as one
// array (or none).
MeshObject* remeshWeldedFaceNormalsWith(MeshObject* source, const CoplanarRegionSpanFilter& keep, int sortedWindow = -1,
                                        std::vector<uint32_t>* emitted = nullptr, bool takeSource = false)
{
    if (!source) return nullptr;
    // The re-mesh reads the merge's face normals only.
    MeshObject* welded = takeSource ? mergeCoincidentVerticesFaceNormalsTaking(source, 1.0f, sortedWindow)
                                    : mergeCoincidentVerticesFaceNormals(source, 1.0f, sortedWindow);
    if (!welded) return nullptr;
    // The merge's object is freed next: its world positions are made only
    // for a filter, which may read them. The merge keeps no face with a
    // corner outside its vertices or naming a vertex twice.
    MeshObject* result = remeshFacesWith(welded, {}, keep, {.cornersChecked = true, .emitted = emitted});
    deleteMeshObject(welded);
    if (result) copyObjectSettings(result, source);
    return result;
}

}  // namespace

MeshObject* remeshCoplanarWeldedFaceNormals(MeshObject* source) { return remeshWeldedFaceNormalsWith(source, {}); }

MeshObject* remeshCoplanarWeldedFaceNormalsBySpans(MeshObject* source, const CoplanarRegionSpanFilter& keep,
                                                   int sortedWindow, std::vector<uint32_t>* emittedFaces)
{
    return remeshWeldedFaceNormalsWith(source, keep, sortedWindow, emittedFaces);
}

MeshObject* remeshCoplanarWeldedFaceNormalsTaking(MeshObject* source, const CoplanarRegionSpanFilter& keep,
                                                  int sortedWindow, std::vector<uint32_t>* emittedFaces)
{
    return remeshWeldedFaceNormalsWith(source, keep, sortedWindow, emittedFaces, true);
}

namespace {

Vector3 subtract(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The clockwise turn, seen from the normal, from direction `back` to
// direction `to`, in [0, 2 pi).
double clockwiseTurn(const Vector3& back, const Vector3& to, const Vector3& n)
{
    const double cx = double(back.y) * to.z - double(back.z) * to.y;
    const double cy = double(back.z) * to.x - double(back.x) * to.z;
    const double cz = double(back.x) * to.y - double(back.y) * to.x;
    const double sine = cx * n.x + cy * n.y + cz * n.z;
    const double cosine = double(back.x) * to.x + double(back.y) * to.y + double(back.z) * to.z;
    double turn = -std::atan2(sine, cosine);
    constexpr double kTwoPi = 6.283185307179586;
    if (turn < 0.0) turn += kTwoPi;
    if (turn >= kTwoPi) turn -= kTwoPi;
    return turn;
}

uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A vertex's fields that the output is made of: its position, world
// position, and uv, colour and uv2, which lie together.
constexpr std::size_t kKeyedFields = 3 + 3 + 8;
static_assert(offsetof(MeshVertex, colour) == offsetof(MeshVertex, uv) + 2 * sizeof(float) &&
                  offsetof(MeshVertex, uv2) == offsetof(MeshVertex, colour) + 4 * sizeof(float),
              "uv, colour and uv2 are read as one run of eight words");
constexpr std::size_t kKeyHeader = 8;

uint64_t mixHash(uint64_t h, uint64_t w) { return (h ^ w) * 0x9E3779B97F4A7C15ull; }

// The memo's words for one region: its seed values and normal, then
// its faces' corners in face order, each corner the region's number of its
// vertex (numbered by first appearance) followed, at that first appearance,
// by the vertex's keyed fields. Equal words mean an equal region: the
// numbers decode alike. Appended to the call's keys; the hash of the header
// and the first vertex's position (the words are compared whole on a match).
uint64_t appendRegionKey(RemeshRegionMemo& memo, const MeshObject* source, std::span<const int> regionFaces,
                         const MeshFace& seed, const Vector3& normal)
{
    RemeshRegionMemo::Call& call = memo.current;
    const std::size_t most = kKeyHeader + regionFaces.size() * 3 * (1 + kKeyedFields);
    if (call.keys.size() < call.keyCount + most) call.keys.resize(std::max(2 * call.keys.size(), call.keyCount + most));
    if (++memo.generation == 0) {  // wrapped: every stamp is stale again
        std::fill(memo.labelStamp.begin(), memo.labelStamp.end(), 0u);
        memo.generation = 1;
    }
    uint32_t* k = call.keys.data() + call.keyCount;
    uint32_t* const start = k;
    *k++ = static_cast<uint32_t>(static_cast<uint16_t>(seed.texture)) |
           (static_cast<uint32_t>(static_cast<uint16_t>(seed.texture2)) << 16);
    *k++ = static_cast<uint32_t>(seed.group);
    *k++ = static_cast<uint32_t>(seed.aux);
    *k++ = seed.ref;
    *k++ = bitsOf(normal.x);
    *k++ = bitsOf(normal.y);
    *k++ = bitsOf(normal.z);
    *k++ = static_cast<uint32_t>(regionFaces.size());
    uint64_t h = 0;
    for (const uint32_t* w = start; w < k; ++w) h = mixHash(h, *w);
    const uint32_t generation = memo.generation;
    uint32_t* const stamps = memo.labelStamp.data();
    int32_t* const labels = memo.label.data();
    int32_t next = 0;
    const MeshVertex* const vertices = source->vertices;
    auto corner = [&](int32_t index) {
        const std::size_t v = static_cast<std::size_t>(index);  // in range: the region's faces are
        if (stamps[v] == generation) {
            *k++ = static_cast<uint32_t>(labels[v]);
            return;
        }
        stamps[v] = generation;
        labels[v] = next;
        *k++ = static_cast<uint32_t>(next++);
        const MeshVertex& x = vertices[v];
        std::memcpy(k, &x.pos, 3 * sizeof(float));
        std::memcpy(k + 3, &x.world, 3 * sizeof(float));
        std::memcpy(k + 6, &x.uv, 8 * sizeof(float));
        k += kKeyedFields;
    };
    const MeshFace* const faces = source->faces;
    for (int f : regionFaces) {
        const int32_t* const v = faces[f].v;
        corner(v[0]);
        corner(v[1]);
        corner(v[2]);
    }
    // With the header, the first vertex's position tells the regions of one
    // call apart well enough for the table (the words are compared whole).
    if (!regionFaces.empty()) {
        const uint32_t* const p = start + kKeyHeader + 1;
        h = mixHash(h, (static_cast<uint64_t>(p[0]) << 32 | p[1]) ^ (static_cast<uint64_t>(p[2]) << 17));
    }
    call.keyCount = static_cast<std::size_t>(k - call.keys.data());
    return h ^ (h >> 31);
}

// The last call's region with these words, or -1.
int findLastRegion(const RemeshRegionMemo& memo, const uint32_t* key, std::size_t length, uint64_t hash)
{
    if (memo.table.empty()) return -1;
    const std::size_t mask = memo.table.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const int32_t r = memo.table[i];
        if (r < 0) return -1;
        const RemeshRegionMemo::Region& region = memo.last.regions[static_cast<std::size_t>(r)];
        if (region.hash == hash && region.keyLength == length &&
            std::memcmp(memo.last.keys.data() + region.keyStart, key, length * sizeof(uint32_t)) == 0)
            return r;
    }
}

// Looks the region up in the memo's last call: true when its output was
// appended to out (and the region recorded as this call's); else record
// holds its words and where its output is to start.
__attribute__((noinline)) bool takeRememberedRegion(RemeshRegionMemo& memo, const MeshObject* source,
                                                    std::span<const int> regionFaces, const MeshFace& seed, int group,
                                                    const Vector3& normal, TriangulationOutput* out,
                                                    RemeshRegionMemo::Region* record)
{
    record->keyStart = memo.current.keyCount;
    record->hash = appendRegionKey(memo, source, regionFaces, seed, normal);
    record->keyLength = memo.current.keyCount - record->keyStart;
    record->vertexStart = out->vertices.size();
    record->faceStart = out->faces.size();
    const int r = findLastRegion(memo, memo.current.keys.data() + record->keyStart, record->keyLength, record->hash);
    if (r < 0) return false;
    const RemeshRegionMemo::Region& from = memo.last.regions[static_cast<std::size_t>(r)];
    const auto v0 = memo.last.out.vertices.begin() + static_cast<std::ptrdiff_t>(from.vertexStart);
    out->vertices.insert(out->vertices.end(), v0, v0 + static_cast<std::ptrdiff_t>(from.vertexCount));
    const int32_t shift = static_cast<int32_t>(record->vertexStart) - static_cast<int32_t>(from.vertexStart);
    for (std::size_t i = 0; i < from.faceCount; ++i) {
        EmittedFace e = memo.last.out.faces[from.faceStart + i];
        e.v0 += shift;
        e.v1 += shift;
        e.v2 += shift;
        e.tag = static_cast<int16_t>(group);  // the one value of the output the group gives
        out->faces.push_back(e);
    }
    record->vertexCount = from.vertexCount;
    record->faceCount = from.faceCount;
    memo.current.regions.push_back(*record);
    memo.taken.push_back(RemeshRegionMemo::Taken{record->vertexStart, from.vertexCount, record->faceStart,
                                                 from.faceCount, from.vertexStart, from.faceStart});
    ++memo.regionsTaken;
    return true;
}

// After a region was triangulated: recorded with its output when it was
// wound right, else its words are dropped.
__attribute__((noinline)) void rememberRegion(RemeshRegionMemo& memo, RemeshRegionMemo::Region* record,
                                              const TriangulationOutput& out, bool wound)
{
    if (!wound) {
        memo.current.keyCount = record->keyStart;
        return;
    }
    record->vertexCount = out.vertices.size() - record->vertexStart;
    record->faceCount = out.faces.size() - record->faceStart;
    memo.current.regions.push_back(*record);
    ++memo.regionsMade;
}

// Whether the taken regions can take their normals from the last call.
bool lastNormalsFit(const RemeshRegionMemo& memo)
{
    const RemeshRegionMemo::Call& last = memo.last;
    return last.normals && last.faceNormals.size() == last.out.faces.size() &&
           last.vertexNormals.size() == last.out.vertices.size();
}

// A run of records of a taken region: where it starts in this call's
// output, its length, and where it starts in the last call's.
struct TakenRun {
    std::size_t start, length, lastStart;
};

// Goes over records 0 .. count - 1: each taken region's run (as runOf gives
// it from a Taken entry, in output order) goes whole to copy, every other
// record to each.
template <typename RunOf, typename Copy, typename Each>
void overTakenRuns(int count, const std::vector<RemeshRegionMemo::Taken>* taken, RunOf runOf, Copy copy, Each each)
{
    std::size_t next = 0;
    for (int i = 0; i < count; ++i) {
        while (taken && next < taken->size() && runOf((*taken)[next]).start == static_cast<std::size_t>(i)) {
            const TakenRun run = runOf((*taken)[next++]);
            for (std::size_t k = 0; k < run.length; ++k) copy(i + static_cast<int>(k), run.lastStart + k);
            i += static_cast<int>(run.length);
        }
        if (i < count) each(i);
    }
}

// The re-mesh by tag's normals: the face normals and the vertex normals
// summed from them, the taken regions' copied from the memo's last call.
// The vertex normals start from the zero the records were written with.
void sumNormals(MeshObject* result, const RemeshRegionMemo* memo)
{
    const std::vector<RemeshRegionMemo::Taken>* taken = memo && lastNormalsFit(*memo) ? &memo->taken : nullptr;
    // The faces between taken runs as computeFaceNormalAccumulate takes
    // them one by one: their normals four at a time, then each found one
    // added to its corners in face order (a normal reads positions only, so
    // every vertex receives the same additions in the same order).
    MeshFace* const faces = result->faces;
    MeshVertex* const vertices = result->vertices;
    const int vertexCount = result->vertexCount;
    auto made = [&](int first, int end) {
        for (int f = first; f < end;) {
            int found;
            int span = 1;
            if (f + 4 <= end && faceInRange(faces[f], vertexCount) && faceInRange(faces[f + 1], vertexCount) &&
                faceInRange(faces[f + 2], vertexCount) && faceInRange(faces[f + 3], vertexCount)) {
                found = computeRobustFaceNormalsOfFour(result, faces + f);
                span = 4;
            } else {
                found = computeRobustFaceNormal(result, faces + f) ? 1 : 0;
            }
            for (int l = 0; l < span; ++l) {
                if (!(found & (1 << l))) continue;  // the normal is zero: nothing to add
                const MeshFace& face = faces[f + l];
                for (int k = 0; k < 3; ++k) {
                    Vector3& n = vertices[face.v[k]].normal;
                    n.x += face.normal.x;
                    n.y += face.normal.y;
                    n.z += face.normal.z;
                }
            }
            f += span;
        }
    };
    int next = 0;
    if (taken)
        for (const RemeshRegionMemo::Taken& t : *taken) {
            const int start = static_cast<int>(t.faceStart);
            made(next, start);
            for (std::size_t k = 0; k < t.faceCount; ++k)
                faces[start + static_cast<int>(k)].normal = memo->last.faceNormals[t.lastFaceStart + k];
            next = start + static_cast<int>(t.faceCount);
        }
    made(next, result->faceCount);
    overTakenRuns(
        result->vertexCount, taken,
        [](const RemeshRegionMemo::Taken& t) {
            return TakenRun{t.vertexStart, t.vertexCount, t.lastVertexStart};
        },
        [&](int i, std::size_t from) { result->vertices[i].normal = memo->last.vertexNormals[from]; },
        [&](int i) {
            Vector3& n = result->vertices[i].normal;
            const float l = lengthOf(n);
            if (l > 0.0f) n = Vector3{n.x / l, n.y / l, n.z / l};
        });
}

// This call's regions become the last call's, with out as their output
// (swapped in: out takes the storage of the call before) and, when they
// were summed, the result's normals.
void endMemoCall(RemeshRegionMemo& memo, TriangulationOutput& out, const float tolerances[3], const MeshObject* result,
                 bool normals)
{
    RemeshRegionMemo::Call& current = memo.current;
    current.normals = normals;
    current.faceNormals.resize(normals ? static_cast<std::size_t>(result->faceCount) : 0);
    current.vertexNormals.resize(normals ? static_cast<std::size_t>(result->vertexCount) : 0);
    if (normals) {
        for (int f = 0; f < result->faceCount; ++f)
            current.faceNormals[static_cast<std::size_t>(f)] = result->faces[f].normal;
        for (int i = 0; i < result->vertexCount; ++i)
            current.vertexNormals[static_cast<std::size_t>(i)] = result->vertices[i].normal;
    }
    memo.last.faceNormals.swap(current.faceNormals);
    memo.last.vertexNormals.swap(current.vertexNormals);
    memo.last.normals = normals;
    memo.taken.clear();
    memo.last.keys.swap(memo.current.keys);
    std::swap(memo.last.keyCount, memo.current.keyCount);
    memo.last.regions.swap(memo.current.regions);
    memo.last.out.vertices.swap(out.vertices);
    memo.last.out.faces.swap(out.faces);
    memo.current.keyCount = 0;
    memo.current.regions.clear();
    std::memcpy(memo.tolerances, tolerances, sizeof memo.tolerances);
    std::size_t size = 16;
    while (size < 2 * memo.last.regions.size()) size *= 2;
    memo.table.assign(size, -1);
    for (std::size_t r = 0; r < memo.last.regions.size(); ++r) {
        for (std::size_t i = static_cast<std::size_t>(memo.last.regions[r].hash) & (size - 1);;
             i = (i + 1) & (size - 1)) {
            if (memo.table[i] < 0) {
                memo.table[i] = static_cast<int32_t>(r);
                break;
            }
        }
    }
}

// One remeshCoplanarByTag call's state, shared by its steps.
struct ByTagPass {
    MeshObject* source;
    int nv, nf;
    // When no vertex pair has more than two faces, a region's boundary
    // edges are read off the neighbour table (appendUnpaired) instead of
    // toggled one by one.
    bool pairsKnown;
    ByTagScratch& scratch;
    TriangulationOutput& out;
    int* regionRoom;  // a region's faces, written through a plain pointer (room for every face)
    RemeshRegionMemo* memo;
    bool everyFaceInRange = true;  // then a region need not test its faces' corners
    bool success = true;
};

// The memo's record of this call started, its last call's regions dropped
// when they were made under other tolerances.
void startMemoCall(RemeshRegionMemo* memo, const float tolerances[3], int nv)
{
    memo->current.keyCount = 0;
    memo->current.regions.clear();
    memo->taken.clear();
    if (std::memcmp(tolerances, memo->tolerances, sizeof memo->tolerances) != 0) {
        memo->last.regions.clear();  // made under other tolerances: none can be taken
        memo->table.clear();
    }
    if (memo->labelStamp.size() < static_cast<std::size_t>(nv)) {
        memo->labelStamp.resize(static_cast<std::size_t>(nv), 0u);  // the generation in use is never 0
        memo->label.resize(static_cast<std::size_t>(nv), 0);
    }
}

// The faces that may seed, listed once, by group in face order (and every
// face's size set, |normal| squared, in the same pass; its select cleared
// when there are groups). A group's pass reads and writes the selects of its
// own faces only (its fills enter faces of its tag, its seeds are of its
// tag), so one clearing before the first pass gives every pass the selects
// a clearing of its own would.
void listSeedsByGroup(ByTagPass& p, int tagCount)
{
    MeshObject* const source = p.source;
    ByTagScratch& scratch = p.scratch;
    std::vector<int>& seeds = scratch.seeds;
    std::vector<int>& groupStart = scratch.groupStart;
    const int groups = tagCount > 0 ? tagCount : 0;
    groupStart.assign(static_cast<std::size_t>(groups) + 1, 0);
    seeds.resize(static_cast<std::size_t>(p.nf));
    int seedCount = 0;
    bool inGroupOrder = true;  // the seeds' tags never fall: the list is already by group
    int lastTag = 0;
    for (int f = 0; f < p.nf; ++f) {  // each face that may seed, and its group's count
        MeshFace& face = source->faces[f];
        face.size = face.normal.x * face.normal.x + face.normal.y * face.normal.y + face.normal.z * face.normal.z;
        if (tagCount > 0) face.select = 0;
        const bool inRange = faceInRange(face, p.nv);
        p.everyFaceInRange &= inRange;
        if (face.tag >= 0 && face.tag < groups && face.size > 0.25f && inRange) {
            seeds[static_cast<std::size_t>(seedCount++)] = f;
            ++groupStart[static_cast<std::size_t>(face.tag) + 1];
            inGroupOrder &= face.tag >= lastTag;
            lastTag = face.tag;
        }
    }
    if (groups > 1) {  // in groups, each in face order
        for (int g = 0; g < groups; ++g)
            groupStart[static_cast<std::size_t>(g) + 1] += groupStart[static_cast<std::size_t>(g)];
        if (!inGroupOrder) {                              // a stable placement by group
            std::vector<int>& next = scratch.candidates;  // free until the walks
            next.assign(groupStart.begin(), groupStart.end() - 1);
            std::vector<int>& sorted = scratch.walk;
            sorted.resize(static_cast<std::size_t>(seedCount));
            for (int s = 0; s < seedCount; ++s) {
                const int f = seeds[static_cast<std::size_t>(s)];
                sorted[static_cast<std::size_t>(next[static_cast<std::size_t>(source->faces[f].tag)]++)] = f;
            }
            seeds.swap(sorted);
        }
    }
}

// The region the flood from seed marked (select -1 within the flood's face
// range), its faces in range written to the pass's room. The region is never
// seeded again: its faces are retired as they are gathered (nothing reads a
// select before the next seed's test). *normal becomes the normal of its
// last face of size above 0.25 (the seed's when there is none).
std::span<const int> gatherRegion(ByTagPass& p, int seed, int group, Vector3* normal)
{
    MeshObject* const source = p.source;
    MeshFace& seedFace = source->faces[seed];
    source->floodMin = source->floodMax = seed;
    markCoplanarFacesInGroup(source, seed, seed, -1, group);
    seedFace.select = -1;
    const int lo = source->floodMin < 0 ? 0 : source->floodMin;
    const int hi = source->floodMax >= p.nf ? p.nf - 1 : source->floodMax;
    std::size_t regionSize = 0;
    *normal = seedFace.normal;
    for (int f = lo; f <= hi; ++f) {
        MeshFace& face = source->faces[f];
        if (face.select != -1) continue;
        face.select = 1;
        if (!p.everyFaceInRange && !faceInRange(face, p.nv)) continue;
        p.regionRoom[regionSize++] = f;
        if (face.size > 0.25f) *normal = face.normal;
    }
    return {p.regionRoom, regionSize};
}

// The region's boundary edges into the pass's edge set.
void enterRegionBoundary(ByTagPass& p, std::span<const int> regionFaces)
{
    ByTagScratch& scratch = p.scratch;
    BoundaryEdges& edges = scratch.edges;
    edges.reset(regionFaces.size());
    if (p.pairsKnown) {
        if (++scratch.region == 0) {  // wrapped: every stamp is stale again
            std::fill(scratch.regionStamp.begin(), scratch.regionStamp.end(), 0u);
            scratch.region = 1;
        }
        const uint32_t region = scratch.region;
        uint32_t* const stamp = scratch.regionStamp.data() + 1;  // stamp[-1] is never a region's
        for (int f : regionFaces) stamp[f] = region;
        // A neighbour word is -1 or a face (the small table's).
        edges.appendUnpaired(p.source->faces, regionFaces, [stamp, region](int32_t g) { return stamp[g] == region; });
    } else {
        edges.toggleFaces(p.source->faces, regionFaces);
    }
}

// The closed walks of the boundary edges into the scratch's contours (the
// count returned); where several free edges leave a vertex, the smallest
// clockwise turn from the way back along the incoming edge wins.
std::size_t walkContours(ByTagPass& p, Vector3 normal)
{
    const MeshVertex* const vertices = p.source->vertices;
    BoundaryEdges& edges = p.scratch.edges;
    std::vector<int>& walk = p.scratch.walk;
    std::vector<int>& candidates = p.scratch.candidates;
    std::size_t contourCount = 0;
    for (int s = edges.firstFree(); s >= 0; s = edges.firstFree()) {
        walk.clear();
        walk.push_back(edges[s].a);
        edges.setUsed(s, true);
        int h = edges.firstFreeFrom(edges[s].b);
        edges.setUsed(s, false);
        bool closed = true;
        while (h != s) {
            if (h < 0) {
                closed = false;  // dead end
                break;
            }
            edges.setUsed(h, true);
            walk.push_back(edges[h].a);
            const int at = edges[h].b;
            // Mostly one free edge leaves a vertex: the list is gathered
            // only when a second one follows the first.
            const int first = edges.firstFreeFrom(at);
            int second = -1;
            if (first >= 0)
                for (int i = edges[first].next; i >= 0; i = edges[i].next)
                    if (edges[i].live && !edges[i].used) {
                        second = i;
                        break;
                    }
            if (first < 0) {
                h = -1;
            } else if (second < 0) {
                h = first;
            } else {
                edges.freeFrom(at, &candidates, kWalkCandidates);
                const Vector3 back = subtract(vertices[edges[h].a].pos, vertices[at].pos);
                double best = 1e30;
                int chosen = candidates[0];
                for (int c : candidates) {
                    const Vector3 to = subtract(vertices[edges[c].b].pos, vertices[at].pos);
                    const double turn = clockwiseTurn(back, to, normal);
                    if (turn < best) {
                        best = turn;
                        chosen = c;
                    }
                }
                h = chosen;
            }
        }
        edges.setUsed(s, true);
        if (closed) keepContour(p.scratch.contours, contourCount, walk);
    }
    return contourCount;
}

// Re-meshes the region that seed (of the group's tag) starts: its faces,
// boundary and closed walks, simplified and triangulated into the pass's
// output (a lone face and a region the memo's last call had take
// shortcuts). A triangulation that fails clears the pass's success.
void remeshRegion(ByTagPass& p, int seed, int group)
{
    MeshObject* const source = p.source;
    MeshFace& seedFace = source->faces[seed];
    TriangulationOutput& out = p.out;
    Vector3 normal;
    const std::span<const int> regionFaces = gatherRegion(p, seed, group, &normal);
    const int32_t* corner = seedFace.v;
    if (regionFaces.size() == 1 && corner[0] != corner[1] && corner[1] != corner[2] && corner[0] != corner[2]) {
        // A lone face: its boundary is its three edges, walked from its
        // first corner, and it triangulates to itself unless the
        // simplification drops a corner (no edge lists, walks or contours).
        triangulateSimplifiedTriangle(source->vertices, corner[0], corner[1], corner[2], &out,
                                      EmittedFaceValues{seedFace.texture, seedFace.texture2, seedFace.group,
                                                        seedFace.aux, seedFace.ref, static_cast<int16_t>(group)});
        return;
    }
    // A region the memo's last call had: its output again.
    RemeshRegionMemo::Region record{};
    if (p.memo && takeRememberedRegion(*p.memo, source, regionFaces, seedFace, group, normal, &out, &record)) return;
    enterRegionBoundary(p, regionFaces);
    const std::size_t contourCount = walkContours(p, normal);
    // Simplified in place; contours of fewer than three points go.
    std::vector<std::vector<int>>& contours = p.scratch.contours;
    std::size_t kept = 0;
    for (std::size_t c = 0; c < contourCount; ++c) {
        simplifyContourPoints(contours[c], source->vertices);
        if (contours[c].size() >= 3) std::swap(contours[kept++], contours[c]);
    }
    // Most regions are a quad by now: its two triangles directly.
    const EmittedFaceValues values{seedFace.texture, seedFace.texture2, seedFace.group,
                                   seedFace.aux,     seedFace.ref,      static_cast<int16_t>(group)};
    const bool wound =
        kept == 0 || (kept == 1 && contours[0].size() == 4
                          ? triangulateQuadContour(source->vertices, p.nv, contours[0].data(), normal, &out, values)
                          : triangulateContourArrays(source->vertices, p.nv, contours, kept, normal, &out, values));
    if (!wound) p.success = false;
    if (p.memo) rememberRegion(*p.memo, &record, out, wound);
}

// The result's records from the emitted ones. An emitted vertex is its
// source record with pos2, worldNormal, mark and every byte from work on
// zero (padding included): copied whole, it becomes the result's record once
// its normal, flag and, with secondUvMode, its colour are cleared too.
void copyEmittedRecords(MeshObject* result, const TriangulationOutput& out, int secondUvMode)
{
    // The arrays and counts as plain values: read through the objects they
    // would be fetched again after every store of a corner pointer.
    MeshVertex* const vertices = result->vertices;
    MeshFace* const faces = result->faces;
    const int vertexCount = result->vertexCount, faceCount = result->faceCount;
    const MeshVertex* const emittedVertices = out.vertices.data();
    const EmittedFace* const emittedFaces = out.faces.data();
    for (int i = 0; i < vertexCount; ++i) {
        MeshVertex& to = vertices[i];
        std::memcpy(static_cast<void*>(&to), &emittedVertices[static_cast<std::size_t>(i)], sizeof(MeshVertex));
        to.normal = Vector3{0.0f, 0.0f, 0.0f};
        to.flag = 0;
        if (secondUvMode)
            for (int c = 0; c < 4; ++c) to.colour[c] = 0.0f;
    }
    for (int f = 0; f < faceCount; ++f) {
        const EmittedFace& e = emittedFaces[static_cast<std::size_t>(f)];
        MeshFace& face = zeroedRecord(faces[f]);
        const int32_t corners[3] = {e.v0, e.v1, e.v2};
        for (int k = 0; k < 3; ++k) {  // the corner pointers, as refreshFaceVertexPointers sets them
            const int v = corners[k];
            face.v[k] = v;
            face.vp[k] = static_cast<uint32_t>(v) < static_cast<uint32_t>(vertexCount) ? &vertices[v] : nullptr;
        }
        face.texture = e.texture;
        face.texture2 = e.texture2;
        face.group = e.group;
        face.aux = e.aux;
        face.ref = e.ref;
        face.tag = e.tag;
        face.select = 0;
        face.select2 = 0;
    }
}

}  // namespace

MeshObject* remeshCoplanarByTag(MeshObject* source, int tagCount, int secondUvMode)
{
    return remeshCoplanarByTag(source, tagCount, secondUvMode, nullptr);
}

MeshObject* remeshCoplanarByTag(MeshObject* source, int tagCount, int secondUvMode, RemeshRegionMemo* memo)
{
    if (!source) return nullptr;
    const int nv = source->vertices ? source->vertexCount : 0;
    const int nf = source->faces ? source->faceCount : 0;

    // The face neighbours first (the face sizes are set with the seeds).
    ByTagScratch& scratch = byTagScratch;
    bool pairsKnown = false;
    if (!computeSmallObjectFaceNeighbours(source, &pairsKnown)) {
        computeFaceNeighbours(source);
        pairsKnown = false;
    }
    // One stamp before face 0's, for the neighbour word -1.
    if (pairsKnown && scratch.regionStamp.size() < static_cast<std::size_t>(nf) + 1)
        scratch.regionStamp.resize(static_cast<std::size_t>(nf) + 1, 0u);  // the number in use is never 0

    TriangulationOutput& out = scratch.out;
    out.vertices.clear();
    out.faces.clear();
    reserveOutput(&out, nf);
    if (scratch.regionFaces.size() < static_cast<std::size_t>(nf))
        scratch.regionFaces.resize(static_cast<std::size_t>(nf));
    ByTagPass pass{source, nv, nf, pairsKnown, scratch, out, scratch.regionFaces.data(), memo};
    scratch.edges.cover(nv);
    struct GiveBack {
        bool large;
        ~GiveBack()
        {
            if (large || byTagScratch.out.vertices.capacity() > ByTagScratch::kKeptOutput)
                byTagScratch = ByTagScratch{};
        }
    } giveBack{nv > ByTagScratch::kKeptVertices};  // on every return below
    const float tolerances[3] = {toleranceSmall, toleranceMedium, toleranceLarge};
    if (memo) startMemoCall(memo, tolerances, nv);

    // Tag group by tag group, each group's regions from its seeds in face
    // order (a seed already in a region starts none).
    listSeedsByGroup(pass, tagCount);
    const std::vector<int>& seeds = scratch.seeds;
    const std::vector<int>& groupStart = scratch.groupStart;
    for (int group = 0; group < tagCount; ++group) {
        const int seedEnd = groupStart[static_cast<std::size_t>(group) + 1];
        for (int s = groupStart[static_cast<std::size_t>(group)]; s < seedEnd; ++s) {
            const int seed = seeds[static_cast<std::size_t>(s)];
            if (source->faces[seed].select != 0) continue;
            remeshRegion(pass, seed, group);
        }
    }

    // The selects as the last group's pass leaves them when each pass
    // clears them first: the other faces' cleared.
    if (tagCount > 0)
        for (int f = 0; f < nf; ++f)
            if (source->faces[f].tag != tagCount - 1) source->faces[f].select = 0;

    // A failed triangulation: no result.
    if (!pass.success) {
        if (memo) {  // this call's ranges index an output the memo does not keep
            memo->current.keyCount = 0;
            memo->current.regions.clear();
            memo->taken.clear();
        }
        return nullptr;
    }

    // The result from the emitted records, with the source's settings.
    MeshObject* result = buildFromOutput(out);
    result->kind = 0;
    copyEmittedRecords(result, out, secondUvMode);
    const int32_t drawFlags = result->drawFlags;
    copyObjectSettings(result, source);
    result->drawFlags = drawFlags;  // the corner pointers were set with the faces

    // Normals summed from the faces.
    const bool normals = result->faceCount > 0 && result->kind != kMeshKindPoints;
    if (normals) sumNormals(result, memo);
    if (memo) endMemoCall(*memo, out, tolerances, result, normals);
    return result;
}

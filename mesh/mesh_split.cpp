// The split engine's trees, face splitter and inside test.
#include "mesh/mesh_split.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/face_tagging.h"
#include "mesh/mesh_placement.h"

namespace {

Vector3 sub(Vector3 p, Vector3 q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
float dot(Vector3 p, Vector3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }
Vector3 cross(Vector3 p, Vector3 q) { return {p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x}; }
Vector3 lerp(Vector3 p, Vector3 q, float f) { return {p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.z + (q.z - p.z) * f}; }
Vector3 scaled(Vector3 p, float f) { return {p.x * f, p.y * f, p.z * f}; }

SplitTreeNode* newNode(int32_t kind)
{
    SplitTreeNode* n = new SplitTreeNode();
    n->kind = kind;
    return n;
}

// A box in double: its centre, its half extent and, per axis, the largest
// coordinate size in it. The centre and half extent of float bounds are
// exact in double.
struct PointBox {
    double centre[3];
    double extent[3];
    double size[3];
};

void setPointBox(PointBox& box, const double lo[3], const double hi[3])
{
    for (int k = 0; k < 3; k++) {
        box.centre[k] = (lo[k] + hi[k]) * 0.5;
        box.extent[k] = (hi[k] - lo[k]) * 0.5;
        box.size[k] = std::max(std::fabs(lo[k]), std::fabs(hi[k]));
    }
}

// A box that meets many planes (the cutter tree's), with the terms of the
// shorter side test worked out once.
struct WidePointBox : PointBox {
    double widened[3];  // extent + 1e-5 size
    bool small;         // every size at most 1e15
};

void setPointBox(WidePointBox& box, const double lo[3], const double hi[3])
{
    setPointBox(static_cast<PointBox&>(box), lo, hi);
    box.small = true;
    for (int k = 0; k < 3; k++) {
        box.widened[k] = box.extent[k] + 1e-5 * box.size[k];
        box.small = box.small && box.size[k] <= 1e15;
    }
}

// A plane for the box test: its normal, the normal's absolute values, its
// offset and the threshold of the side test (in front: above it).
struct BoxPlane {
    double n[3];
    double absN[3];
    double offset;
    double threshold;
    double fixedMargin;  // 1e-5 |offset| + 1e-30 (when small)
    bool small;          // normal components at most 1e10, offset at most 1e25
    double lanes[3][2];  // per axis the normal and its absolute value side by side
};

// A plane whose box tests take the plain sums (small false).
BoxPlane boxPlane(const float n[3], float offset, double threshold)
{
    BoxPlane p{{n[0], n[1], n[2]},
               {std::fabs(double(n[0])), std::fabs(double(n[1])), std::fabs(double(n[2]))},
               offset,
               threshold,
               0.0,
               false,
               {}};
    for (int k = 0; k < 3; k++) {
        p.lanes[k][0] = p.n[k];
        p.lanes[k][1] = p.absN[k];
    }
    return p;
}

// The two sums of a side test, n[0] a[0] + n[1] a[1] + n[2] a[2] and
// absN[0] b[0] + absN[1] b[1] + absN[2] b[2], made in the two lanes of one
// register, each in the scalar sum's order (so each is the same value); with
// Start, each lane starts from its start value instead (start + first
// product + second + third).
template <bool Start>
inline void planeSums(const BoxPlane& plane, double start0, double start1, const double a[3], const double b[3],
                      double* sum0, double* sum1)
{
#if defined(__SSE2__)
    const auto product = [&](int k) { return _mm_mul_pd(_mm_loadu_pd(plane.lanes[k]), _mm_set_pd(b[k], a[k])); };
    __m128d s = Start ? _mm_add_pd(_mm_set_pd(start1, start0), product(0)) : product(0);
    s = _mm_add_pd(s, product(1));
    s = _mm_add_pd(s, product(2));
    *sum0 = _mm_cvtsd_f64(s);
    *sum1 = _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
#else
    double s0 = plane.n[0] * a[0], s1 = plane.absN[0] * b[0];
    if (Start) {
        s0 = start0 + s0;
        s1 = start1 + s1;
    }
    for (int k = 1; k < 3; k++) {
        s0 += plane.n[k] * a[k];
        s1 += plane.absN[k] * b[k];
    }
    *sum0 = s0;
    *sum1 = s1;
#endif
}

// A plane that meets many boxes: small when it is, for the shorter test.
BoxPlane widenedBoxPlane(const float n[3], float offset, double threshold)
{
    BoxPlane p = boxPlane(n, offset, threshold);
    p.fixedMargin = 1e-5 * std::fabs(p.offset) + 1e-30;
    p.small = p.absN[0] <= 1e10 && p.absN[1] <= 1e10 && p.absN[2] <= 1e10 && std::fabs(p.offset) <= 1e25;
    return p;
}

enum class SureSide { front, back, unsure };

// Where every point of the box goes at the plane, when that is sure: the
// distances over the box in double, with a margin far above the float
// rounding of the float distances of its points (a few units in the last
// place of the terms' magnitude). Anything not finite, or large enough for
// the float products to overflow, is unsure.
inline SureSide boxSide(const BoxPlane& plane, const PointBox& box)
{
    double middle, reach;
    planeSums<false>(plane, 0.0, 0.0, box.centre, box.extent, &middle, &reach);
    middle += plane.offset;
    const double magnitude = plane.absN[0] * box.size[0] + plane.absN[1] * box.size[1] +
                             plane.absN[2] * box.size[2] + std::fabs(plane.offset);
    if (!(magnitude < 1e30)) return SureSide::unsure;
    const double margin = reach + 1e-5 * magnitude + 1e-30;
    if (middle - margin > plane.threshold) return SureSide::front;
    if (middle + margin <= plane.threshold) return SureSide::back;
    return SureSide::unsure;
}

// boxSide for a plane of widenedBoxPlane and a wide box: for a
// small plane and box the margin is summed from the widened extents (the
// same bound, rounded differently by far less than its slack), and the
// magnitude stays far below the overflow limit; otherwise boxSide.
inline SureSide widenedBoxSide(const BoxPlane& plane, const WidePointBox& box)
{
    if (!(plane.small && box.small)) return boxSide(plane, box);
    double middle, margin;
    planeSums<false>(plane, 0.0, 0.0, box.centre, box.widened, &middle, &margin);
    middle += plane.offset;
    margin += plane.fixedMargin;
    if (middle - margin > plane.threshold) return SureSide::front;
    if (middle + margin <= plane.threshold) return SureSide::back;
    return SureSide::unsure;
}

// ---- Cutter tree ----------------------------------------------------------

struct Triangle {
    Vector3 p[3];
};
// A polygon's triangles are a run of the build's one triangle array (every
// polygon's, then the cut pieces' as they are made): one heap block for
// them all instead of one a polygon and one a piece.
struct CutterPolygon {
    Vector3 normal;
    size_t first = 0;  // its triangles: the array's [first, first + count)
    size_t count = 0;
    WidePointBox box{};  // of the triangles' corners (see boxPolygon)
    bool boxed = false;
    int32_t root = 0;  // the cutter polygon it is a piece of (its place in every list)
};

// The polygon's box; left unboxed when it has no triangles or a corner is
// not finite (its plane tests then go triangle by triangle). The centre and
// half extent of float bounds are exact in double.
void boxPolygon(CutterPolygon& polygon, std::span<const Triangle> triangles)
{
    polygon.boxed = false;
    if (triangles.empty()) return;
#if defined(__SSE2__)
    // Each corner's three coordinates in lanes (the fourth lane 0, unused):
    // the lane minimum and maximum pick as std::min and std::max do, and a
    // coordinate not finite (its bits without the sign above the largest
    // finite float's) is only looked for once at the end, as it leaves the
    // polygon unboxed wherever it stands.
    __m128 lanesLo = _mm_set1_ps(HUGE_VALF), lanesHi = _mm_set1_ps(-HUGE_VALF);
    __m128i notFinite = _mm_setzero_si128();
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff), largest = _mm_set1_epi32(0x7f7fffff);
    for (const Triangle& tr : triangles)
        for (const Vector3& p : tr.p) {
            const __m128 v = _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p.x)),
                                           _mm_load_ss(&p.z));
            lanesLo = _mm_min_ps(v, lanesLo);
            lanesHi = _mm_max_ps(v, lanesHi);
            notFinite = _mm_or_si128(notFinite,
                                     _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(v), magnitude), largest));
        }
    if (_mm_movemask_epi8(notFinite) != 0) return;
    alignas(16) float lo[4], hi[4];
    _mm_store_ps(lo, lanesLo);
    _mm_store_ps(hi, lanesHi);
#else
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (const Triangle& tr : triangles)
        for (const Vector3& p : tr.p) {
            const float v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; k++) {
                if (!std::isfinite(v[k])) return;
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
        }
#endif
    const double low[3] = {lo[0], lo[1], lo[2]}, high[3] = {hi[0], hi[1], hi[2]};
    setPointBox(polygon.box, low, high);
    polygon.boxed = true;
}

bool wellShaped(const Triangle& tr)
{
#if defined(__SSE2__)
    // The three edges side by side, edge i (corner i to corner i + 1) in
    // lane i and edge 0 again in lane 3 (left out of the answer): the same
    // differences, products, sums, roots and quotients as edge by edge, and
    // the answer from every lane at once (an edge too short, or not a
    // number, fails its lane as it failed the test).
    const __m128 r0 = _mm_loadu_ps(&tr.p[0].x), r1 = _mm_loadu_ps(&tr.p[1].x);  // the fourth lanes unused
    const __m128 r2 = _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&tr.p[2].x)),
                                    _mm_load_ss(&tr.p[2].z));
    const __m128 t0 = _mm_unpacklo_ps(r0, r1), t1 = _mm_unpacklo_ps(r2, r0);
    const __m128 t2 = _mm_unpackhi_ps(r0, r1), t3 = _mm_unpackhi_ps(r2, r0);
    const __m128 x = _mm_movelh_ps(t0, t1), y = _mm_movehl_ps(t1, t0), z = _mm_movelh_ps(t2, t3);  // corners 0, 1, 2, 0
    const auto next = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 2, 1)); };
    __m128 ex = _mm_sub_ps(next(x), x), ey = _mm_sub_ps(next(y), y), ez = _mm_sub_ps(next(z), z);
    const __m128 l =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)), _mm_mul_ps(ez, ez)));
    const __m128 longEnough = _mm_cmpgt_ps(l, _mm_set1_ps(toleranceMedium));
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), l);
    ex = _mm_mul_ps(ex, inverse);
    ey = _mm_mul_ps(ey, inverse);
    ez = _mm_mul_ps(ez, inverse);
    const __m128 turn = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, next(ex)), _mm_mul_ps(ey, next(ey))),
                                   _mm_mul_ps(ez, next(ez)));
    const __m128 bent = _mm_cmplt_ps(turn, _mm_set1_ps(1.0f - toleranceLarge));
    return (_mm_movemask_ps(_mm_and_ps(longEnough, bent)) & 7) == 7;
#else
    Vector3 e[3] = {sub(tr.p[1], tr.p[0]), sub(tr.p[2], tr.p[1]), sub(tr.p[0], tr.p[2])};
    for (Vector3& v : e) {
        const float l = std::sqrt(dot(v, v));
        if (!(l > toleranceMedium)) return false;
        v = scaled(v, 1.0f / l);
    }
    const float limit = 1.0f - toleranceLarge;
    return dot(e[0], e[1]) < limit && dot(e[1], e[2]) < limit && dot(e[2], e[0]) < limit;
#endif
}

// Where one triangle of a polygon goes when the plane cuts it.
enum class TriangleSide { front, back, split };

// Where one triangle of a polygon goes at the plane (in front: a corner
// distance above threshold), and for a cut its lone corner l, on the front
// when lFront, with the edge fractions f1 (towards l + 1) and f2 (towards
// l + 2). A cut whose both ends lie within toleranceMedium of corners
// sends the triangle whole. Inline: the tree builder's polygon tests make
// many more of these than cuts.
struct TriangleAtPlane {
    TriangleSide side;
    int l;
    bool lFront;
    float f1, f2;
};
// triangleAtPlane of a triangle whose corner distances are d, with bit i
// of above set when d[i] lies above the threshold: the lone corner and its
// side come from the three bits by table, not from a search.
__attribute__((always_inline)) inline TriangleAtPlane triangleAtMask(const float d[3], unsigned above)
{
    TriangleAtPlane at{above == 0 ? TriangleSide::back : TriangleSide::front, 0, false, 0.0f, 0.0f};
    if (above == 0 || above == 7) return at;
    // The corner alone on its side: the one bit set, or the one bit clear.
    static constexpr int8_t kLone[8] = {0, 0, 1, 2, 2, 1, 0, 0};
    static constexpr int8_t kNext[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    at.l = kLone[above];
    const int l = at.l, n1 = kNext[l][0], n2 = kNext[l][1];
    at.lFront = (above & (above - 1)) == 0;
    const TriangleSide lSide = at.lFront ? TriangleSide::front : TriangleSide::back;
    const TriangleSide otherSide = at.lFront ? TriangleSide::back : TriangleSide::front;
    const float f1 = -d[l] / (d[n1] - d[l]), f2 = -d[l] / (d[n2] - d[l]);
    const float e = toleranceMedium;
    at.f1 = f1;
    at.f2 = f2;
    if ((f1 < e && f2 < e) || (1.0f - f1 < e && f2 < e) || (f1 < e && 1.0f - f2 < e)) at.side = otherSide;
    else if (1.0f - f1 < e && 1.0f - f2 < e) at.side = lSide;
    else at.side = TriangleSide::split;
    return at;
}
// triangleAtPlane of a triangle whose corner distances are d.
__attribute__((always_inline)) inline TriangleAtPlane triangleAtDistances(const float d[3], float threshold)
{
    const unsigned above = static_cast<unsigned>(d[0] > threshold) | static_cast<unsigned>(d[1] > threshold) << 1 |
                           static_cast<unsigned>(d[2] > threshold) << 2;
    return triangleAtMask(d, above);
}
__attribute__((always_inline)) inline TriangleAtPlane triangleAtPlane(const Triangle& tr, Vector3 n, float offset,
                                                                      float threshold)
{
    float d[3];
    for (int i = 0; i < 3; i++) d[i] = dot(n, tr.p[i]) + offset;
    return triangleAtDistances(d, threshold);
}

// Cuts one triangle of a polygon by the plane into the front and back lists.
TriangleSide cutPolygonTriangle(const Triangle& tr, Vector3 n, float offset, float t, std::vector<Triangle>* front,
                                std::vector<Triangle>* back)
{
    const TriangleAtPlane at = triangleAtPlane(tr, n, offset, -t * toleranceSmall);
    if (at.side != TriangleSide::split) {
        (at.side == TriangleSide::front ? front : back)->push_back(tr);
        return at.side;
    }
    const int l = at.l, n1 = (l + 1) % 3, n2 = (l + 2) % 3;
    const float f1 = at.f1, f2 = at.f2, e = toleranceMedium;
    std::vector<Triangle>* lList = at.lFront ? front : back;
    std::vector<Triangle>* otherList = at.lFront ? back : front;
    const Vector3 L = tr.p[l], N1 = tr.p[n1], N2 = tr.p[n2];
    const Vector3 P = f1 < e ? L : (f1 > 1.0f - e ? N1 : lerp(L, N1, f1));
    const Vector3 Q = f2 < e ? L : (f2 > 1.0f - e ? N2 : lerp(L, N2, f2));
    lList->push_back({{L, P, Q}});
    otherList->push_back({{Q, P, N1}});
    otherList->push_back({{Q, N1, N2}});
    return TriangleSide::split;
}

// Whether every triangle of the polygon goes whole to one side of the plane
// by its corners' distances (the side in *side; front for a polygon of no
// triangles).
bool trianglesOnOneSide(std::span<const Triangle> triangles, Vector3 n, float offset, float threshold,
                        TriangleSide* side)
{
    TriangleSide all = TriangleSide::front;
    bool first = true;
    for (const Triangle& tr : triangles) {
        const TriangleSide s = triangleAtPlane(tr, n, offset, threshold).side;
        if (s == TriangleSide::split || (!first && s != all)) return false;
        all = s;
        first = false;
    }
    *side = all;
    return true;
}

// Whether every triangle of the polygon goes whole to one side of the plane
// (the side in *side; front for a polygon of no triangles), so that the
// polygon goes there as it is.
bool polygonOnOneSide(const CutterPolygon& polygon, std::span<const Triangle> triangles, const BoxPlane& plane,
                      Vector3 n, float offset, float t, TriangleSide* side)
{
    // A box wholly beyond the triangle test's threshold has every corner on
    // that side, so every triangle goes whole there.
    const SureSide sure = polygon.boxed ? widenedBoxSide(plane, polygon.box) : SureSide::unsure;
    if (sure != SureSide::unsure) {
        *side = sure == SureSide::back ? TriangleSide::back : TriangleSide::front;
        return true;
    }
    return trianglesOnOneSide(triangles, n, offset, -t * toleranceSmall, side);
}

// The same tree with the lists kept as blocks of nearby polygons with their
// boxes. Every list holds at most one piece of each cutter polygon, in the
// polygons' order (a polygon cut in two sends one piece to each side), and
// the first of a list gives its node's plane; a block whose box lies surely
// on one side of the plane (by the margin of polygonOnOneSide) has every
// polygon go there whole, so only the polygons of the other blocks are
// classified and cut one by one.
// Blocks of a list, numbered; a block given up is reused. The given-up
// blocks are a stack with room for every block there is (a block is given
// up once until it is taken again), made before a block is added, so that
// giving one up is a store with no test of the room: its push_back was a
// call at every release.
template <typename Block>
struct BlockPool {
    std::vector<Block> blocks;
    std::unique_ptr<int32_t[]> freeBlocks;
    size_t freeRoom = 0;   // at least blocks.size()
    size_t freeCount = 0;  // at most blocks.size()

    int32_t newBlock()
    {
        if (freeCount > 0) {
            const int32_t b = freeBlocks[--freeCount];
            blocks[static_cast<size_t>(b)].count = 0;
            return b;
        }
        return addBlock();
    }
    void release(int32_t b) { freeBlocks[freeCount++] = b; }

private:
    // A block added to the pool, with room for its number in the stack;
    // kept out of the taking path.
    __attribute__((noinline)) int32_t addBlock()
    {
        if (blocks.size() >= 0x7fffffff) throw std::bad_alloc();
        if (freeRoom <= blocks.size()) growFreeRoom();
        blocks.emplace_back();
        blocks.back().count = 0;
        return static_cast<int32_t>(blocks.size() - 1);
    }
    // Room for the blocks' capacity and one more.
    void growFreeRoom()
    {
        const size_t room = std::max({blocks.capacity(), blocks.size() + 1, freeRoom * 2});
        std::unique_ptr<int32_t[]> grown(new int32_t[room]);
        if (freeCount > 0) std::copy(freeBlocks.get(), freeBlocks.get() + freeCount, grown.get());
        freeBlocks = std::move(grown);
        freeRoom = room;
    }
};

// Node lists given up, kept for their storage. Taking and giving are kept
// out of line (once a node each): inlined, they left the node loops' own
// list pushes as calls.
struct SpareLists {
    std::vector<std::vector<int32_t>> spareLists;

    __attribute__((noinline)) std::vector<int32_t> takeList()
    {
        if (spareLists.empty()) return {};
        std::vector<int32_t> l = std::move(spareLists.back());
        spareLists.pop_back();
        l.clear();
        return l;
    }
    __attribute__((noinline)) void giveList(std::vector<int32_t>& l)
    {
        l.clear();
        spareLists.push_back(std::move(l));
        l = {};
    }
};

// The cutter tree's nodes, taken from slabs of their own that are freed
// with the tree (freeSplitTreeNode of its root) instead of node by node:
// the root is the first node of the first slab, each slab starts with its
// header, and the slabs are chained from the first.
struct NodeSlab {
    NodeSlab* next;
    size_t size;  // room, in nodes
};
static_assert(sizeof(NodeSlab) % alignof(SplitTreeNode) == 0, "nodes follow the header");

SplitTreeNode* slabNodes(NodeSlab* slab) { return reinterpret_cast<SplitTreeNode*>(slab + 1); }

void freeNodeSlabs(NodeSlab* slab)
{
    while (slab) {
        NodeSlab* next = slab->next;
        ::operator delete(slab);
        slab = next;
    }
}

struct NodeArena {
    NodeSlab* first = nullptr;
    NodeSlab* last = nullptr;
    size_t used = 0;      // nodes taken from the last slab
    size_t nextSize = 0;  // room of the next slab

    explicit NodeArena(size_t firstSize) : nextSize(std::max<size_t>(firstSize, 16)) {}
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena() { freeNodeSlabs(first); }

    SplitTreeNode* take(int32_t kind)
    {
        if (!last || used == last->size) {
            if (nextSize > (SIZE_MAX - sizeof(NodeSlab)) / sizeof(SplitTreeNode)) throw std::bad_alloc();
            NodeSlab* slab = static_cast<NodeSlab*>(::operator new(sizeof(NodeSlab) + nextSize * sizeof(SplitTreeNode)));
            slab->next = nullptr;
            slab->size = nextSize;
            (last ? last->next : first) = slab;
            last = slab;
            used = 0;
            // Later slabs hold the nodes of cut polygons only: each a quarter
            // of the first and 16 more.
            if (slab == first) nextSize = nextSize / 4 + 16;
        }
        SplitTreeNode* n = new (slabNodes(last) + used) SplitTreeNode();
        n->kind = kind;
        n->storage = n == slabNodes(first) ? 1 : 2;
        used++;
        return n;
    }
    // The tree's root; the slabs are its from here on.
    SplitTreeNode* release()
    {
        SplitTreeNode* root = first ? slabNodes(first) : nullptr;
        first = last = nullptr;
        return root;
    }
};

// A key that orders points along a curve through the cells of a 1,024-cell
// grid per axis over [lo, hi] (a coordinate not finite, or an axis of no
// span, counts as the low end), so that points close in the order lie
// close in space.
uint64_t gridCurveKey(const double p[3], const double lo[3], const double hi[3])
{
    uint64_t key = 0;
    for (int k = 0; k < 3; k++) {
        const double span = hi[k] - lo[k];
        double x = span > 0.0 && std::isfinite(p[k]) ? (p[k] - lo[k]) / span : 0.0;
        x = std::min(std::max(x, 0.0), 1.0);
        // Bit b of the cell to bit 3b + k of the key, spread by masks.
        uint64_t cell = static_cast<uint64_t>(x * 1023.0) & 0x3ffu;
        cell = (cell | (cell << 16)) & 0x30000ffu;
        cell = (cell | (cell << 8)) & 0x300f00fu;
        cell = (cell | (cell << 4)) & 0x30c30c3u;
        cell = (cell | (cell << 2)) & 0x9249249u;
        key |= cell << k;
    }
    return key;
}

// x rounded to float, upwards where rounding to nearest went below it (x
// at least 0, so a float rounded down is finite and at least 0 and the
// next float up is its bits plus one).
inline float floatAtLeast(double x)
{
    const float w = static_cast<float>(x);
    return double{w} < x ? std::bit_cast<float>(std::bit_cast<uint32_t>(w) + 1u) : w;
}

// Polygons per block of the tree builder's lists (16 took fewer
// instructions on the subtraction bench than 4, 8, 12, 24 or 32).
constexpr int kTreeBlockPolygons = 16;

// What the node loop reads of every block it visits (the box terms, the
// count, the first root and the flags) comes first, side by side; the slots
// follow, and the block's own box, read only where the block is made, last.
struct PolygonBlock {
    // boxed with a small box; then per axis the box's centre and widened
    // extent side by side, for the side test against a small plane.
    double boxLanes[3][2];
    int32_t count;
    int32_t firstRoot;  // the root of ids[0] (when count > 0)
    bool boxed;
    bool smallBox;
    // Bit i: slot i's polygon is boxed with a small box (the others are
    // tested by polygonOnOneSide).
    uint32_t lanesSet;
    int32_t ids[kTreeBlockPolygons];  // pool numbers in root order
    // Each slot's polygon box by axis in float, for the box tests of a
    // block's polygons four at a time: its centre rounded to float, and its
    // widened extent plus that rounding, rounded up (so the box about the
    // float centre holds the polygon's and keeps the widening's slack).
    float centre[3][kTreeBlockPolygons];
    float widened[3][kTreeBlockPolygons];
    WidePointBox box;

    void setSlot(int i, int32_t id, const CutterPolygon& polygon)
    {
        ids[i] = id;
        const uint32_t bit = 1u << i;
        lanesSet &= ~bit;
        if (!polygon.boxed || !polygon.box.small) return;
        lanesSet |= bit;
        for (int k = 0; k < 3; k++) {
            const float c = static_cast<float>(polygon.box.centre[k]);
            const double reach = polygon.box.widened[k] + std::fabs(polygon.box.centre[k] - double{c});
            centre[k][i] = c;
            widened[k][i] = floatAtLeast(reach);
        }
    }
    // Slot 0 leaves; the others move down one.
    void dropFirst()
    {
#if defined(__SSE2__)
        // Every slot moves, set or not (the slots past count hold zeros or
        // earlier values, never read): runs of a fixed length, where copies
        // of count - 1 slots were library calls.
        static_assert(kTreeBlockPolygons >= 5, "the last run of four starts at a slot");
        int i = 0;
        for (; i + 4 < kTreeBlockPolygons; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ids + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + i + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ids + kTreeBlockPolygons - 5),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + kTreeBlockPolygons - 4)));
        for (int k = 0; k < 3; k++)
            for (float* lane : {centre[k], widened[k]}) {
                int j = 0;
                for (; j + 4 < kTreeBlockPolygons; j += 4) _mm_storeu_ps(lane + j, _mm_loadu_ps(lane + j + 1));
                // The last slots by one more run of four, ending at the last
                // (it overlaps the run before on slots that already moved).
                _mm_storeu_ps(lane + kTreeBlockPolygons - 5, _mm_loadu_ps(lane + kTreeBlockPolygons - 4));
            }
#else
        for (int i = 1; i < count; i++) {
            ids[i - 1] = ids[i];
            for (int k = 0; k < 3; k++) {
                centre[k][i - 1] = centre[k][i];
                widened[k][i - 1] = widened[k][i];
            }
        }
#endif
        lanesSet >>= 1;
        count--;
    }
};

// A small plane's terms for the box tests of blocks and of their polygons
// (blockSide, polygonBoxSides), made once a node.
struct BlockPlane {
    const BoxPlane* plane;
#if defined(__SSE2__)
    __m128d lanes[3];  // per axis the normal and its absolute value
    __m128d add;       // the offset and the fixed margin
#endif
    // The terms of the slots' box tests in float (the normal, the offset and
    // the threshold are floats; the fixed margin rounded up).
    float n[3], absN[3], offset, fixedMargin, threshold;
};
BlockPlane blockPlane(const BoxPlane& plane)
{
    BlockPlane p{};
    p.plane = &plane;
#if defined(__SSE2__)
    for (int k = 0; k < 3; k++) p.lanes[k] = _mm_loadu_pd(plane.lanes[k]);
    p.add = _mm_set_pd(plane.fixedMargin, plane.offset);
#endif
    for (int k = 0; k < 3; k++) {
        p.n[k] = static_cast<float>(plane.n[k]);
        p.absN[k] = static_cast<float>(plane.absN[k]);
    }
    p.offset = static_cast<float>(plane.offset);
    p.threshold = static_cast<float>(plane.threshold);
    p.fixedMargin = floatAtLeast(plane.fixedMargin);
    return p;
}

// The slots of the block whose polygon box lies surely in front (*front) or
// surely behind (*back) a small plane, four slots at a time in float. A
// slot found sure has every corner of its polygon on that side by the
// corner test's float distances, so it goes where polygonCornersSide
// would send it. With M = sum |n_k| size_k + |offset| (each of middle's
// and margin's sums has terms of at most M all told: the float centres lie
// in the polygon's box and the extents are at most the sizes, widened),
// the two float sums and their last sum or difference err by at most
// about 10 2^-24 M and the corner distances by 4 2^-24 M, while the
// widened extents and the fixed margin hold 1e-5 M to spare; the products
// of a small plane and a small box stay far from overflow, and what
// underflows errs by far less than the fixed margin's 1e-30.
void polygonBoxSides(const BlockPlane& terms, const PolygonBlock& block, uint32_t* front, uint32_t* back)
{
    uint32_t f = 0, b = 0;
#if defined(__SSE2__)
    const __m128 n0 = _mm_set1_ps(terms.n[0]), n1 = _mm_set1_ps(terms.n[1]), n2 = _mm_set1_ps(terms.n[2]);
    const __m128 a0 = _mm_set1_ps(terms.absN[0]), a1 = _mm_set1_ps(terms.absN[1]), a2 = _mm_set1_ps(terms.absN[2]);
    const __m128 offset = _mm_set1_ps(terms.offset), fixed = _mm_set1_ps(terms.fixedMargin);
    const __m128 threshold = _mm_set1_ps(terms.threshold);
    for (int i = 0; i < block.count; i += 4) {
        __m128 middle = _mm_mul_ps(n0, _mm_loadu_ps(&block.centre[0][i]));
        middle = _mm_add_ps(middle, _mm_mul_ps(n1, _mm_loadu_ps(&block.centre[1][i])));
        middle = _mm_add_ps(middle, _mm_mul_ps(n2, _mm_loadu_ps(&block.centre[2][i])));
        middle = _mm_add_ps(middle, offset);
        __m128 margin = _mm_mul_ps(a0, _mm_loadu_ps(&block.widened[0][i]));
        margin = _mm_add_ps(margin, _mm_mul_ps(a1, _mm_loadu_ps(&block.widened[1][i])));
        margin = _mm_add_ps(margin, _mm_mul_ps(a2, _mm_loadu_ps(&block.widened[2][i])));
        margin = _mm_add_ps(margin, fixed);
        f |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_sub_ps(middle, margin), threshold))) << i;
        b |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmple_ps(_mm_add_ps(middle, margin), threshold))) << i;
    }
#else
    for (int i = 0; i < block.count; i++) {
        float middle = terms.n[0] * block.centre[0][i];
        middle += terms.n[1] * block.centre[1][i];
        middle += terms.n[2] * block.centre[2][i];
        middle += terms.offset;
        float margin = terms.absN[0] * block.widened[0][i];
        margin += terms.absN[1] * block.widened[1][i];
        margin += terms.absN[2] * block.widened[2][i];
        margin += terms.fixedMargin;
        if (middle - margin > terms.threshold) f |= 1u << i;
        else if (middle + margin <= terms.threshold) b |= 1u << i;
    }
#endif
    const uint32_t set = block.lanesSet & ((1u << block.count) - 1u);
    *front = f & set;
    *back = b & set & ~f;
}

struct TreeWork : BlockPool<PolygonBlock> {
    // A tree of n polygons none of which is cut has 2n + 1 nodes.
    TreeWork(std::vector<CutterPolygon>& pool, std::vector<Triangle>& triangles, float t)
        : pool(pool), triangles(triangles), t(t), nodes(2 * pool.size() + 1)
    {
    }
    std::vector<CutterPolygon>& pool;
    std::vector<Triangle>& triangles;  // the pool's, in runs (a cut appends its pieces')
    float t;
    NodeArena nodes;
    SpareLists lists;
    std::vector<Triangle> frontPieces, backPieces;  // one polygon's, while it is cut
    std::vector<int32_t> nodeScratch;  // blockTree's, for one node at a time
    // Each polygon's triangle corners by axis, for the corner tests four at a
    // time: polygon i's run starts at cornerRuns[i].start and holds
    // cornerRuns[i].length x, then as many y, then z, the corner count
    // rounded up to four by repeating the last corner (a polygon of no
    // triangles has none).
    struct CornerRun {
        size_t start;
        int32_t length;
    };
    std::vector<float> corners;
    std::vector<CornerRun> cornerRuns;

    // A polygon's triangles (until the array next grows).
    std::span<const Triangle> trianglesOf(const CutterPolygon& polygon) const
    {
        return {triangles.data() + polygon.first, polygon.count};
    }

    static size_t cornerRunLength(const CutterPolygon& polygon)
    {
        const size_t count = polygon.count * 3;
        if (count > 0x7ffffff0) throw std::bad_alloc();
        return (count + 3) & ~size_t{3};
    }
    // The corner run of the next pool polygon (polygon, in the pool's order).
    void addCorners(const CutterPolygon& polygon)
    {
        const size_t run = cornerRunLength(polygon);
        cornerRuns.push_back({corners.size(), static_cast<int32_t>(run)});
        corners.resize(corners.size() + run * 3);
        float* x = corners.data() + cornerRuns.back().start;
        size_t i = 0;
        for (const Triangle& tr : trianglesOf(polygon))
            for (const Vector3& p : tr.p) {
                x[i] = p.x;
                x[run + i] = p.y;
                x[2 * run + i] = p.z;
                i++;
            }
        for (; i < run; i++) {
            x[i] = x[i - 1];
            x[run + i] = x[run + i - 1];
            x[2 * run + i] = x[2 * run + i - 1];
        }
    }

    // A node's plane for the corner tests.
    struct CornerPlane {
        Vector3 n;
        float offset, threshold;
#if defined(__SSE2__)
        __m128 nx, ny, nz, o, limit;  // each term in every lane
#endif
    };
    static CornerPlane cornerPlane(Vector3 n, float offset, float threshold)
    {
#if defined(__SSE2__)
        return {n, offset, threshold, _mm_set1_ps(n.x), _mm_set1_ps(n.y), _mm_set1_ps(n.z), _mm_set1_ps(offset),
                _mm_set1_ps(threshold)};
#else
        return {n, offset, threshold};
#endif
    }
    // trianglesOnOneSide of pool polygon id: every corner on one side of the
    // plane sends each triangle whole there (all its corners on that side);
    // only a polygon with corners on both sides takes the triangle test.
    // The distances are those of triangleAtPlane (the same float products
    // and sums in the same order), four corners at a time. The answer is
    // kOneSideFront, kOneSideBack, or 0 when the triangles do not all go
    // whole to one side: bits for the block's masks, not a side to branch on.
    static constexpr uint32_t kOneSideFront = 1, kOneSideBack = 2;
    uint32_t polygonCornersSide(int32_t id, const CornerPlane& plane) const
    {
        const CutterPolygon& polygon = pool[static_cast<size_t>(id)];
#if defined(__SSE2__)
        const CornerRun& corner = cornerRuns[static_cast<size_t>(id)];
        const int32_t run = corner.length;
        if (run > 0) {
            const float* x = corners.data() + corner.start;
            // The distances, kept for the triangle test of a short run.
            constexpr int32_t kKept = 64;
            alignas(16) float kept[kKept + 4];  // four more, read past a run's last triangle
            // The lanes of any corner above the threshold and of every
            // corner above it, gathered as masks and read once at the end.
            __m128 anyAbove = _mm_setzero_ps();
            __m128 allAbove = _mm_castsi128_ps(_mm_set1_epi32(-1));
            const auto distances = [&](int32_t i) {
                __m128 d = _mm_mul_ps(plane.nx, _mm_loadu_ps(x + i));
                d = _mm_add_ps(d, _mm_mul_ps(plane.ny, _mm_loadu_ps(x + run + i)));
                d = _mm_add_ps(d, _mm_mul_ps(plane.nz, _mm_loadu_ps(x + 2 * run + i)));
                return _mm_add_ps(d, plane.o);
            };
            const auto gather = [&](__m128 d) {
                const __m128 above = _mm_cmpgt_ps(d, plane.limit);
                anyAbove = _mm_or_ps(anyAbove, above);
                allAbove = _mm_and_ps(allAbove, above);
            };
            if (run <= kKept) {
                for (int32_t i = 0; i < run; i += 4) {
                    const __m128 d = distances(i);
                    _mm_store_ps(kept + i, d);
                    gather(d);
                }
            } else {
                for (int32_t i = 0; i < run; i += 4) gather(distances(i));
            }
            const int any = _mm_movemask_ps(anyAbove), every = _mm_movemask_ps(allAbove);
            // One branch on both answers (whether every corner lies on one
            // side follows no pattern from polygon to polygon).
            const uint32_t whole = (any == 0 ? kOneSideBack : 0u) | (every == 0xf ? kOneSideFront : 0u);
            if (whole != 0) return whole;
            if (run <= kKept) {
                // The triangle test on those distances (corner c of triangle
                // k at 3k + c), each triangle's corners above the threshold
                // found by one compare of four distances (the fourth, the
                // next triangle's or the zeros past the run, left out).
                _mm_store_ps(kept + run, _mm_setzero_ps());
                TriangleSide all = TriangleSide::front;
                for (size_t k = 0; k < polygon.count; k++) {
                    const unsigned above =
                        static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(kept + 3 * k), plane.limit)));
                    const TriangleSide s = triangleAtMask(kept + 3 * k, above & 7u).side;
                    if (s == TriangleSide::split || (k > 0 && s != all)) return 0;
                    all = s;
                }
                return all == TriangleSide::back ? kOneSideBack : kOneSideFront;
            }
        }
#endif
        TriangleSide side;
        if (!trianglesOnOneSide(trianglesOf(polygon), plane.n, plane.offset, plane.threshold, &side)) return 0;
        return side == TriangleSide::back ? kOneSideBack : kOneSideFront;
    }

    void boxBlock(PolygonBlock& block) const
    {
        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        block.boxed = block.count > 0;
        for (int i = 0; i < block.count; i++) {
            const CutterPolygon& p = pool[static_cast<size_t>(block.ids[i])];
            if (!p.boxed) {
                block.boxed = false;
                return;
            }
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], p.box.centre[k] - p.box.extent[k]);
                hi[k] = std::max(hi[k], p.box.centre[k] + p.box.extent[k]);
            }
        }
        block.smallBox = false;
        if (!block.boxed) return;
        setPointBox(block.box, lo, hi);
        block.smallBox = block.box.small;
        for (int k = 0; k < 3; k++) {
            block.boxLanes[k][0] = block.box.centre[k];
            block.boxLanes[k][1] = block.box.widened[k];
        }
    }
};

// widenedBoxSide of a block with a small box against a small plane, on the
// box terms the block keeps side by side: the same sums in the same order
// (so the same answer).
inline SureSide blockSide(const BlockPlane& p, const PolygonBlock& block)
{
#if defined(__SSE2__)
    __m128d s = _mm_mul_pd(p.lanes[0], _mm_loadu_pd(block.boxLanes[0]));
    s = _mm_add_pd(s, _mm_mul_pd(p.lanes[1], _mm_loadu_pd(block.boxLanes[1])));
    s = _mm_add_pd(s, _mm_mul_pd(p.lanes[2], _mm_loadu_pd(block.boxLanes[2])));
    s = _mm_add_pd(s, p.add);
    const double middle = _mm_cvtsd_f64(s), margin = _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
    const double threshold = p.plane->threshold;
    if (middle - margin > threshold) return SureSide::front;
    if (middle + margin <= threshold) return SureSide::back;
    return SureSide::unsure;
#else
    return widenedBoxSide(*p.plane, block.box);
#endif
}

// The tree of the list's polygons (the list is used up). Each node's back
// side is followed in a loop, its list the node's own list compacted in
// place (a block gives at most one block to each side, so the blocks kept
// for the back never overtake the ones still to be read); the front side's
// list is a list of its own, built into a subtree first. Where a block
// stands in a list changes nothing: a node's polygon is the list's least
// root, and each polygon goes to its sides by its own tests.
SplitTreeNode* blockTree(TreeWork& w, std::vector<int32_t>& list)
{
    std::vector<CutterPolygon>& pool = w.pool;
    const float t = w.t;
    SplitTreeNode* root = nullptr;
    SplitTreeNode** link = &root;  // where the next node hangs
    std::vector<Triangle>& f = w.frontPieces;  // one polygon's pieces on each side
    std::vector<Triangle>& b = w.backPieces;
    // The list's first polygon (the least root among the blocks' firsts, at
    // list[first]) and its number of polygons; after the first node both come
    // from the partition that made the back's list.
    size_t first = 0;
    size_t total = 0;
    for (size_t i = 0; i < list.size(); i++) {
        const PolygonBlock& block = w.blocks[static_cast<size_t>(list[i])];
        total += static_cast<size_t>(block.count);
        if (block.firstRoot < w.blocks[static_cast<size_t>(list[first])].firstRoot) first = i;
    }
    for (;;) {
        SplitTreeNode* node = w.nodes.take(kSplitNodeSplitting);
        *link = node;
        {
            PolygonBlock& block = w.blocks[static_cast<size_t>(list[first])];
            const CutterPolygon& splitter = pool[static_cast<size_t>(block.ids[0])];
            node->normal = splitter.normal;
            node->offset = -dot(splitter.normal, w.triangles[splitter.first].p[0]);
            // The splitter leaves its block (whose box still holds the rest).
            block.dropFirst();
            if (block.count > 0) block.firstRoot = pool[static_cast<size_t>(block.ids[0])].root;
            if (block.count == 0) {
                w.release(list[first]);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(first));
            }
        }
        if (total == 1) {
            node->front = w.nodes.take(kSplitLeafFront);
            node->back = w.nodes.take(kSplitLeafBack);
            break;
        }
        const float normal[3] = {node->normal.x, node->normal.y, node->normal.z};
        const float threshold = -t * toleranceSmall;
        const BoxPlane plane = widenedBoxPlane(normal, node->offset, threshold);
        const TreeWork::CornerPlane corners = TreeWork::cornerPlane(node->normal, node->offset, threshold);
        const BlockPlane blockTerms = blockPlane(plane);
        size_t kept = 0;  // the back's blocks so far, at the start of the list
        size_t backFirst = 0, backTotal = 0;
        int32_t backFirstRoot = INT32_MAX;
        // The list is only rewritten in place below (kept never passes r):
        // its storage and length are read once, not again after each call.
        int32_t* const listIds = list.data();
        const size_t listSize = list.size();
        // The front's blocks (a block gives at most one to each side) and
        // the blocks that the box test leaves unsure, gathered in the work's
        // scratch until the node's loops are done.
        if (w.nodeScratch.size() < 2 * listSize) w.nodeScratch.resize(2 * listSize);
        int32_t* const frontIds = w.nodeScratch.data();
        int32_t* const unsureIds = frontIds + listSize;
        size_t frontCount = 0, unsureCount = 0;
        // Block blockId (block) goes on to the back.
        const auto keep = [&](int32_t blockId, const PolygonBlock& block) {
            backTotal += static_cast<size_t>(block.count);
            if (block.firstRoot < backFirstRoot) {
                backFirstRoot = block.firstRoot;
                backFirst = kept;
            }
            listIds[kept++] = blockId;
        };
        // The blocks' box tests first, in a loop of their own with no calls
        // in it (the list pointers and counts stay in registers); the unsure
        // blocks' polygon tests and cuts follow in a second loop. Where a
        // block stands in the lists changes nothing (above).
        for (size_t r = 0; r < listSize; r++) {
            const int32_t blockId = listIds[r];
            const PolygonBlock& source = w.blocks[static_cast<size_t>(blockId)];
            const SureSide sure = source.smallBox && plane.small ? blockSide(blockTerms, source)
                                  : source.boxed                 ? widenedBoxSide(plane, source.box)
                                                                 : SureSide::unsure;
            if (sure == SureSide::back) keep(blockId, source);
            else if (sure == SureSide::front) frontIds[frontCount++] = blockId;
            else unsureIds[unsureCount++] = blockId;
        }
        for (size_t u = 0; u < unsureCount; u++) {
            const int32_t blockId = unsureIds[u];
            const PolygonBlock& source = w.blocks[static_cast<size_t>(blockId)];
            const int32_t count = source.count;
            // Each polygon's side first: a block whose polygons all go
            // whole to one side goes there as it is, with no new block.
            // Their boxes first, two at a time; then the triangles of the
            // polygons those leave unsure.
            const uint32_t all = (1u << count) - 1u;
            uint32_t front = 0, back = 0;
            if (plane.small) polygonBoxSides(blockTerms, source, &front, &back);
            for (uint32_t rest = all & ~(front | back); rest != 0; rest &= rest - 1) {
                const int i = __builtin_ctz(rest);
                if (plane.small && ((source.lanesSet >> i) & 1u)) {
                    const uint32_t one = w.polygonCornersSide(source.ids[i], corners);
                    front |= (one & TreeWork::kOneSideFront) << i;
                    back |= (one >> 1) << i;
                    continue;
                }
                const CutterPolygon& polygon = pool[static_cast<size_t>(source.ids[i])];
                TriangleSide side;
                if (polygonOnOneSide(polygon, w.trianglesOf(polygon), plane, node->normal, node->offset, t, &side))
                    (side == TriangleSide::back ? back : front) |= 1u << i;
            }
            if (back == all || front == all) {
                if (back == all) keep(blockId, source);
                else frontIds[frontCount++] = blockId;
                continue;
            }
            // 0 front, 1 back, 2 neither (the polygon is cut below).
            uint8_t sides[kTreeBlockPolygons];
            for (int32_t i = 0; i < count; i++)
                sides[i] = (back >> i) & 1u ? 1 : ((front >> i) & 1u ? 0 : 2);
            int32_t out[2] = {-1, -1};  // front, back
            bool changed = false;
            const auto put = [&](int which, int32_t id) {
                if (out[which] < 0) out[which] = w.newBlock();
                PolygonBlock& o = w.blocks[static_cast<size_t>(out[which])];
                if (o.count == 0) o.firstRoot = pool[static_cast<size_t>(id)].root;
                o.setSlot(o.count++, id, pool[static_cast<size_t>(id)]);
            };
            for (int32_t i = 0; i < count; i++) {
                const int32_t id = w.blocks[static_cast<size_t>(blockId)].ids[i];
                if (sides[i] != 2) {
                    put(sides[i], id);
                    continue;
                }
                f.clear();
                b.clear();
                for (const Triangle& tr : w.trianglesOf(pool[static_cast<size_t>(id)]))
                    cutPolygonTriangle(tr, node->normal, node->offset, t, &f, &b);
                if (b.empty()) put(0, id);
                else if (f.empty()) put(1, id);
                else {
                    const Vector3 n = pool[static_cast<size_t>(id)].normal;
                    const int32_t polygonRoot = pool[static_cast<size_t>(id)].root;
                    if (pool.size() + 2 > 0x7fffffff) throw std::bad_alloc();
                    for (std::vector<Triangle>* pieces : {&f, &b}) {
                        pool.push_back({n, w.triangles.size(), pieces->size()});
                        w.triangles.insert(w.triangles.end(), pieces->begin(), pieces->end());
                        w.addCorners(pool.back());
                        boxPolygon(pool.back(), w.trianglesOf(pool.back()));
                        pool.back().root = polygonRoot;
                        put(pieces == &f ? 0 : 1, static_cast<int32_t>(pool.size() - 1));
                    }
                    changed = true;
                }
            }
            const auto size = [&](int32_t o) { return o < 0 ? 0 : w.blocks[static_cast<size_t>(o)].count; };
            if (!changed && (size(out[0]) == count || size(out[1]) == count)) {
                const bool toFront = size(out[0]) == count;
                w.release(out[toFront ? 0 : 1]);
                if (toFront) frontIds[frontCount++] = blockId;
                else keep(blockId, w.blocks[static_cast<size_t>(blockId)]);
                continue;
            }
            w.release(blockId);
            if (out[0] >= 0) {
                w.boxBlock(w.blocks[static_cast<size_t>(out[0])]);
                frontIds[frontCount++] = out[0];
            }
            if (out[1] >= 0) {
                w.boxBlock(w.blocks[static_cast<size_t>(out[1])]);
                keep(out[1], w.blocks[static_cast<size_t>(out[1])]);
            }
        }
        list.resize(kept);
        if (frontCount == 0) {
            node->front = w.nodes.take(kSplitLeafFront);
        } else {
            std::vector<int32_t> frontList = w.lists.takeList();
            frontList.assign(frontIds, frontIds + frontCount);
            node->front = blockTree(w, frontList);  // gives its list up
        }
        if (list.empty()) {
            node->back = w.nodes.take(kSplitLeafBack);
            break;
        }
        link = &node->back;
        first = backFirst;
        total = backTotal;
    }
    w.lists.giveList(list);
    return root;
}

// The tree of every polygon of the pool (the first one's plane at the
// root), from blocks of polygons near one another.
SplitTreeNode* polygonBlockTree(std::vector<CutterPolygon>& pool, std::vector<Triangle>& triangles, float t)
{
    TreeWork w(pool, triangles, t);
    const size_t n = pool.size();
    if (n > 0x7fffffff) throw std::bad_alloc();
    // Ordered along a curve through the cells of a grid over the boxes'
    // centres, then taken kTreeBlockPolygons at a time.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    size_t cornerFloats = 0;
    for (size_t i = 0; i < n; i++) cornerFloats += TreeWork::cornerRunLength(pool[i]) * 3;
    // Room for the cut pieces' runs too: on the subtraction bench they add
    // about a third to the polygons' corners (growing the array copied it).
    w.corners.reserve(cornerFloats + cornerFloats / 2);
    w.cornerRuns.reserve(n + n / 2);
    // The first blocks and a quarter more for the ones the cuts make (44
    // at most on the subtraction bench's 648 polygons, 41 at the start).
    w.blocks.reserve(n / kTreeBlockPolygons + n / (4 * kTreeBlockPolygons) + 8);
    for (size_t i = 0; i < n; i++) {
        pool[i].root = static_cast<int32_t>(i);
        w.addCorners(pool[i]);
        if (!pool[i].boxed) continue;
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], pool[i].box.centre[k]);
            hi[k] = std::max(hi[k], pool[i].box.centre[k]);
        }
    }
    std::vector<std::pair<uint64_t, int32_t>> order(n);
    for (size_t i = 0; i < n; i++) {
        const double unboxed[3] = {NAN, NAN, NAN};
        order[i] = {gridCurveKey(pool[i].boxed ? pool[i].box.centre : unboxed, lo, hi), static_cast<int32_t>(i)};
    }
    std::sort(order.begin(), order.end());
    std::vector<int32_t> list;
    for (size_t i = 0; i < n; i += kTreeBlockPolygons) {
        const size_t end = std::min(n, i + kTreeBlockPolygons);
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(end),
                  [](const std::pair<uint64_t, int32_t>& x, const std::pair<uint64_t, int32_t>& y) { return x.second < y.second; });
        const int32_t b = w.newBlock();
        PolygonBlock& block = w.blocks[static_cast<size_t>(b)];
        for (size_t j = i; j < end; j++) {
            const int32_t id = order[j].second;
            block.setSlot(block.count++, id, pool[static_cast<size_t>(id)]);
        }
        block.firstRoot = pool[static_cast<size_t>(block.ids[0])].root;
        w.boxBlock(block);
        list.push_back(b);
    }
    // The root is the first node taken: the tree's slabs go with it.
    SplitTreeNode* root = blockTree(w, list);
    w.nodes.release();
    return root;
}

// ---- Loop tree ------------------------------------------------------------

struct LoopRecord {
    Vector3 a, b, c;
    Vector3 normal;
    int32_t marker;
};
LoopRecord loopRecords[kLoopTreeRecords];  // main thread only
int loopRecordCount = 0;

struct LoopTreeOverflow {};

bool eligibleRecord(int32_t marker, int depth, int side)
{
    return depth == 0 ? marker >= 0 : marker == 2 * depth + side;
}

SplitTreeNode* recordTree(int depth, int side, float t)
{
    int splitter = -1, eligible = 0;
    for (int i = 0; i < loopRecordCount; i++) {
        if (!eligibleRecord(loopRecords[i].marker, depth, side)) continue;
        if (splitter < 0) splitter = i;
        eligible++;
    }
    LoopRecord& s = loopRecords[splitter];
    const int eligibleMarker = depth == 0 ? -2 : 2 * depth + side;  // -2: every marker >= 0
    s.marker = -1;
    SplitTreeNode* node = newNode(kSplitNodeSplitting);
    node->normal = s.normal;
    node->offset = -dot(s.normal, s.a);
    if (eligible == 1) {
        node->front = newNode(kSplitLeafFront);
        node->back = newNode(kSplitLeafBack);
        return node;
    }
    const float threshold = t * toleranceSmall;
    const int32_t backMarker = 2 * depth + 2, frontMarker = 2 * depth + 3;
    const int count = loopRecordCount;  // records appended below are already classified
    for (int i = 0; i < count; i++) {
        LoopRecord& r = loopRecords[i];
        if (eligibleMarker == -2 ? r.marker < 0 : r.marker != eligibleMarker) continue;
        const Vector3 p[3] = {r.a, r.b, r.c};
        float d[3];
        bool positive[3];
        int np = 0;
        for (int k = 0; k < 3; k++) {
            d[k] = dot(node->normal, p[k]) + node->offset;
            positive[k] = d[k] > threshold;
            np += positive[k] ? 1 : 0;
        }
        if (np == 0) { r.marker = backMarker; continue; }
        if (np == 3) { r.marker = frontMarker; continue; }
        int l = 0;
        for (int k = 0; k < 3; k++)
            if (positive[k] == (np == 1)) { l = k; break; }
        const int n1 = (l + 1) % 3, n2 = (l + 2) % 3;
        const int32_t lMarker = positive[l] ? frontMarker : backMarker;
        const int32_t otherMarker = positive[l] ? backMarker : frontMarker;
        const float F = d[n1] == d[l] ? -1.0f : -d[l] / (d[n1] - d[l]);
        const float G = d[n2] == d[l] ? -1.0f : -d[l] / (d[n2] - d[l]);
        const float c = toleranceLarge;
        int32_t chosen;
        if (F < c && G < c) chosen = otherMarker;
        else if (1.0f - F < c && 1.0f - G < c) chosen = lMarker;
        else {
            if (loopRecordCount + 2 > kLoopTreeRecords) throw LoopTreeOverflow{};
            const Vector3 P = lerp(p[l], p[n1], F), Q = lerp(p[l], p[n2], G);
            const Vector3 normal = r.normal;
            loopRecords[loopRecordCount++] = {Q, P, p[n1], normal, otherMarker};
            loopRecords[loopRecordCount++] = {Q, p[n1], p[n2], normal, otherMarker};
            r = {p[l], P, Q, normal, lMarker};
            chosen = lMarker;
        }
        r.marker = chosen;
    }
    // Which sides received records (split records put pieces on both).
    bool anyBack = false, anyFront = false;
    for (int i = 0; i < loopRecordCount; i++) {
        anyBack = anyBack || loopRecords[i].marker == backMarker;
        anyFront = anyFront || loopRecords[i].marker == frontMarker;
    }
    try {
        node->back = anyBack ? recordTree(depth + 1, 0, t) : newNode(kSplitLeafBack);
        node->front = anyFront ? recordTree(depth + 1, 1, t) : newNode(kSplitLeafFront);
    } catch (...) {
        freeSplitTreeNode(node);
        throw;
    }
    return node;
}

// Where every point of the box goes at the node (in front: above threshold).
// Out of line: the prune takes it only for margins near the overflow limit.
__attribute__((noinline)) SureSide sureSide(const FlatSplitNode& n, const PointBox& box, double threshold)
{
    return boxSide(boxPlane(n.normal, n.offset, threshold), box);
}

// ---- Face splitter --------------------------------------------------------

// Made at every call, with no cache of the last node's distance: the test of
// the cache followed the data and was mispredicted often, and the sum costs
// about what the test and its stores did. With SSE2 wholeSureSides makes the
// same sums four corners at a time instead.
[[maybe_unused]] float vertexDistance(MeshSplitContext* c, int v, const SplitTreeNode* node)
{
    return dot(node->normal, c->splitVertices[static_cast<size_t>(v)].worldPosition) + node->offset;
}

// Inlined at its three calls in the cut: the call cost a tenth of it.
__attribute__((always_inline)) inline int newVertexOnEdge(MeshSplitContext* c, int from, int to, float f)
{
    // Both by reference: the new vertex is made before the array grows.
    const SplitVertex& a = c->splitVertices[static_cast<size_t>(from)];
    const SplitVertex& b = c->splitVertices[static_cast<size_t>(to)];
    SplitVertex v{};
    v.position = lerp(a.position, b.position, f);
    v.worldPosition = lerp(a.worldPosition, b.worldPosition, f);
    v.uv = {a.uv.x + (b.uv.x - a.uv.x) * f, a.uv.y + (b.uv.y - a.uv.y) * f};
    v.sourceVertex = f <= 0.5f ? a.sourceVertex : b.sourceVertex;
    c->splitVertices.push_back(v);
    return static_cast<int>(c->splitVertices.size() - 1);
}

// A working face on its way down the tree: the part of one source face that
// lies in the node's cell, a convex polygon of working vertices. Each BSP
// cell is convex, so the pieces of one face in one cell form one polygon;
// keeping it whole (instead of as a growing set of triangle slivers) keeps the
// number of pieces linear in the cuts. A triangle is cut exactly as the
// face splitter's rule says (the piece at the lone corner L is (L, P, Q), the
// other side (Q, P, N1, N2)); the polygons become triangle fans at the
// leaves, so one cut gives (L, P, Q), (Q, P, N1) and (Q, N1, N2).
//
// Every node's list holds at most one piece of each starting face, in the
// order of those faces (a piece cut in two sends one part to each side), and
// the list order is what the cut follows: pieces are cut, and leaves write
// their records, in that order. Pieces that a node's plane leaves whole
// create nothing, so the lists are kept as blocks of nearby pieces with
// their boxes: a block whose box lies surely on one side of the plane (as the
// inside tests' boxes) goes there whole, and only the pieces of the other
// blocks are taken one by one, in their starting faces' order. Only the
// pieces that are cut, and at a leaf those that give more than one record,
// create anything, so only those are put in that order; where a piece
// stands in its block, or a block in its list, changes nothing.
struct Piece {
    int32_t face;   // the SplitFace record it fills first
    int32_t root;   // the starting face (its place in every list)
    int32_t start;  // its corners: working vertex indices in face order
    int32_t count;
    // The last node on the way that had the piece near its plane (or cut
    // it), where the centroids of its faces may go the other way: a check
    // of the context's pathChecks, or kSplitPathSure.
    int32_t path;
};

constexpr int kBlockPieces = 4;

// A box of the splitter's (a block's or a group's) in the form its plane
// test reads: per axis the centre and the half extent side by side, which
// the plane's lanes (the normal and its absolute value) multiply in one
// product; then per axis the largest coordinate size. The same values as a
// PointBox of the same bounds. The box of a block or group that is not
// boxed has a first size that is not a number, so that every plane test
// leaves it unsure (its magnitude is not a number) with no test of the flag.
struct LaneBox {
    double lanes[3][2];
    double size[3];
};

void setLaneBox(LaneBox& box, const double lo[3], const double hi[3])
{
    for (int k = 0; k < 3; k++) {
        box.lanes[k][0] = (lo[k] + hi[k]) * 0.5;
        box.lanes[k][1] = (hi[k] - lo[k]) * 0.5;
        box.size[k] = std::max(std::fabs(lo[k]), std::fabs(hi[k]));
    }
}

// planeSums over pairs of a LaneBox's form: per axis k the products
// n[k] pairs[k][0] and absN[k] pairs[k][1] in the two lanes, each lane in the
// scalar sum's order.
inline void laneSums(const BoxPlane& plane, const double (&pairs)[3][2], double* sum0, double* sum1)
{
#if defined(__SSE2__)
    const auto product = [&](int k) { return _mm_mul_pd(_mm_loadu_pd(plane.lanes[k]), _mm_loadu_pd(pairs[k])); };
    __m128d s = product(0);
    s = _mm_add_pd(s, product(1));
    s = _mm_add_pd(s, product(2));
    *sum0 = _mm_cvtsd_f64(s);
    *sum1 = _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
#else
    double s0 = plane.n[0] * pairs[0][0], s1 = plane.absN[0] * pairs[0][1];
    for (int k = 1; k < 3; k++) {
        s0 += plane.n[k] * pairs[k][0];
        s1 += plane.absN[k] * pairs[k][1];
    }
    *sum0 = s0;
    *sum1 = s1;
#endif
}

// The side of a box whose centre and reach sums are made, by its margin.
inline SureSide sideByMargin(const BoxPlane& plane, double middle, double margin)
{
    if (middle - margin > plane.threshold) return SureSide::front;
    if (middle + margin <= plane.threshold) return SureSide::back;
    return SureSide::unsure;
}

// The magnitude term of a box's rounding margin, 1e-5 of the plane's terms'
// magnitude over the box; not a number when the magnitude is not below the
// overflow limit (or the box is not boxed), which leaves every test unsure.
inline double marginTerm(const BoxPlane& plane, double absOffset, const double (&size)[3])
{
    const double magnitude = plane.absN[0] * size[0] + plane.absN[1] * size[1] + plane.absN[2] * size[2] + absOffset;
    return magnitude < 1e30 ? 1e-5 * magnitude : NAN;
}

// boxSide for a LaneBox, with the same sums in the same order, so the same
// answer; absOffset is the plane's |offset|, made once a node. outerTerm is
// the margin term of sizes at least the box's (those of a box holding it),
// which is at least the box's own term (every step of the sum rounds the
// same way): a box sure by it is sure, on the same side, by its own. The
// box's own term is made only when that test leaves it unsure, and given
// back in *term (outerTerm when it was not made).
inline SureSide laneBoxSide(const BoxPlane& plane, double absOffset, const LaneBox& box, double outerTerm,
                            double* term)
{
    double middle, reach;
    laneSums(plane, box.lanes, &middle, &reach);
    middle += plane.offset;
    *term = outerTerm;
    const SureSide side = sideByMargin(plane, middle, reach + outerTerm + 1e-30);
    if (side != SureSide::unsure) return side;
    *term = marginTerm(plane, absOffset, box.size);
    return sideByMargin(plane, middle, reach + *term + 1e-30);
}

#if defined(__SSE2__)
// Stores a box's centres (c0, c1), (c2, -) and half extents (e0, e1),
// (e2, -) as its per-axis pairs (c, e).
inline void storeLanePairs(double (&pairs)[3][2], __m128d centre01, __m128d extent01, __m128d centre2,
                           __m128d extent2)
{
    _mm_storeu_pd(pairs[0], _mm_unpacklo_pd(centre01, extent01));
    _mm_storeu_pd(pairs[1], _mm_unpackhi_pd(centre01, extent01));
    _mm_storeu_pd(pairs[2], _mm_unpacklo_pd(centre2, extent2));
}
#endif

struct PieceBlock {
    LaneBox box;
    bool boxed;  // false: a corner not finite (every plane is unsure)
    int32_t count;
    float boxLo[3], boxHi[3];  // the float bounds the box is made from, valid when boxed
    Piece pieces[kBlockPieces];  // in no particular order
    // Each piece's own bounds (world positions), per axis the pieces'
    // centres and half extents in double (exact for float bounds), slot by
    // slot, so that one load takes two pieces' values; valid for the first
    // count slots when boxed: made once with the block, read at every node
    // that leaves the block unsure.
    double centres[3][kBlockPieces];
    double extents[3][kBlockPieces];
};

// Where splitPiece surely sends each of the block's first count pieces
// whole, with no check of the node (every corner past the threshold, and
// past it by more than the block's rounding margin), as two bit sets (bit i
// for slot i): the distances over each piece's bounds in double, widened by
// far more than the float rounding of each corner's distance. The block's
// margin is 1e-5 of the terms' magnitude over the block's box (finite only
// below the float products' overflow), which holds the piece: a tenth of it
// is far above a few units in the last place of each corner's terms. The
// margin must be finite (otherwise splitPiece decides). The plane's terms
// are the node's float plane in double. Each piece's sums are
// offset + n[0] c[0] + n[1] c[1] + n[2] c[2] and
// absN[0] e[0] + absN[1] e[1] + absN[2] e[2] in that order; with SSE2 two
// pieces are taken a step, one in each lane.
struct PieceSides {
    unsigned front = 0, back = 0;
};

#if defined(__SSE2__)
// A node's plane terms for pieceSides, each in both lanes.
struct PiecePlane {
    __m128d n[3], absN[3], offset, threshold;
};

PiecePlane piecePlane(const BoxPlane& plane)
{
    PiecePlane p;
    for (int k = 0; k < 3; k++) {
        p.n[k] = _mm_set1_pd(plane.n[k]);
        p.absN[k] = _mm_set1_pd(plane.absN[k]);
    }
    p.offset = _mm_set1_pd(plane.offset);
    p.threshold = _mm_set1_pd(plane.threshold);
    return p;
}

inline PieceSides pieceSides(const PiecePlane& plane, double margin, const PieceBlock& block)
{
    const __m128d fixed = _mm_set1_pd(1.1 * margin), tiny = _mm_set1_pd(1e-30);
    unsigned front = 0, back = 0;
    // Every slot pair, with no test of the count: a slot past it holds
    // whatever the pool left there (zeros, or a given-up block's values) and
    // its lane's answer is masked off below.
    static_assert(kBlockPieces % 2 == 0, "slots taken two at a time");
    for (int i = 0; i < kBlockPieces; i += 2) {
        __m128d middle = _mm_add_pd(plane.offset, _mm_mul_pd(plane.n[0], _mm_loadu_pd(&block.centres[0][i])));
        middle = _mm_add_pd(middle, _mm_mul_pd(plane.n[1], _mm_loadu_pd(&block.centres[1][i])));
        middle = _mm_add_pd(middle, _mm_mul_pd(plane.n[2], _mm_loadu_pd(&block.centres[2][i])));
        __m128d reach = _mm_mul_pd(plane.absN[0], _mm_loadu_pd(&block.extents[0][i]));
        reach = _mm_add_pd(reach, _mm_mul_pd(plane.absN[1], _mm_loadu_pd(&block.extents[1][i])));
        reach = _mm_add_pd(reach, _mm_mul_pd(plane.absN[2], _mm_loadu_pd(&block.extents[2][i])));
        const __m128d slack = _mm_add_pd(_mm_add_pd(reach, fixed), tiny);
        front |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(_mm_sub_pd(middle, slack), plane.threshold))) << i;
        back |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_pd(_mm_add_pd(middle, slack), plane.threshold))) << i;
    }
    // No lane is on both sides (the slack is above zero).
    const unsigned slots = (1u << block.count) - 1;
    return {front & slots, back & slots};
}
#else
using PiecePlane = BoxPlane;

PiecePlane piecePlane(const BoxPlane& plane) { return plane; }

inline PieceSides pieceSides(const PiecePlane& plane, double margin, const PieceBlock& block)
{
    PieceSides sides;
    for (int i = 0; i < block.count; i++) {
        double middle = plane.offset + plane.n[0] * block.centres[0][i];
        double reach = plane.absN[0] * block.extents[0][i];
        for (int k = 1; k < 3; k++) {
            middle += plane.n[k] * block.centres[k][i];
            reach += plane.absN[k] * block.extents[k][i];
        }
        const double slack = reach + 1.1 * margin + 1e-30;
        if (middle - slack > plane.threshold) sides.front |= 1u << i;
        else if (middle + slack <= plane.threshold) sides.back |= 1u << i;
    }
    return sides;
}
#endif

// Blocks of a list in groups of up to kGroupBlocks with the box of all
// their pieces, so that a group lying surely on one side of a plane goes
// there without a test of each block. A list names a group by ~number
// (negative); every entry of the splitter's lists is a group. A group
// broken up at a node gives one group per side, so large groups stay
// large: 12 blocks took fewer instructions on the subtraction bench than 4,
// 8, 16 or 32.
constexpr int kGroupBlocks = 12;

struct BlockGroup {
    LaneBox box;
    bool boxed;  // false: a block of it is not boxed
    int32_t count;
    int32_t blocks[kGroupBlocks];
};

// Where the pieces of one unsure block at a node went: the new block on each
// side (-1 none), and whether any piece was cut or took a new check.
struct BlockOutcome {
    int32_t front = -1, back = -1;
    bool changed = false;
    bool settled = false;  // every piece surely on one side: the block went on as it is
};

// A piece of an unsure block that its bounds leave unsure: its starting
// face, its block's place among the node's unsure blocks, its slot there.
struct PieceEntry {
    int32_t root;
    int32_t unsure;
    int32_t slot;
    int32_t dist;  // where its corners' distances start in the work's scratch
};

// A block that its box leaves unsure at a node: the block, its group's
// place among the node's broken groups, and the rounding margin of its box
// (its own margin term, which its box test made, and 1e-30; not a number
// when the block is not boxed or its magnitude is past the overflow limit).
struct UnsureBlock {
    int32_t block;
    int32_t owner;
    double margin;
};

// The new group on each side (-1 none) of a group broken up at a node.
struct GroupRemnants {
    int32_t front = -1, back = -1;
};

// One piece at a splitting node: where it goes (whole, or cut into a back
// and a front piece), creating the vertices and records of the cut.
struct PieceResult {
    bool hasFront = false, hasBack = false, cut = false;
    Piece front{}, back{};
};

struct SplitWork : BlockPool<PieceBlock> {
    SplitWork(MeshSplitContext* c, float t) : c(c), t(t) {}
    MeshSplitContext* c;
    float t;
    // Every piece's corners, written once and never changed: room that is
    // not value-initialised (every corner is written before it is read).
    std::unique_ptr<int32_t[]> corners;
    size_t cornerRoom = 0;   // the corners the room holds
    size_t cornerCount = 0;  // the corners written
    BlockPool<BlockGroup> groups;
    SpareLists lists;
    // Scratch of one node at a time (none of it lives across the recursion).
    std::vector<UnsureBlock> unsure;
    std::vector<GroupRemnants> broken;  // per group broken up, its new group on each side
    std::vector<Piece> pieces;
    std::vector<int32_t> fPoly, bPoly;
    std::vector<float> dists;  // the exact pieces' corner distances at one node
    std::vector<PieceEntry> exact;
    std::vector<BlockOutcome> outcomes;
    // Per axis the largest size of every block boxed yet. Every block and
    // group box tested has sizes at most these (a group's are its blocks'
    // largest), so the margin term of these sizes at a node is at least each
    // box's own there, and a box sure by it is sure by its own.
    double sizeBound[3] = {0.0, 0.0, 0.0};

    // Calls visit(block) for every block of the list's groups, in list order.
    template <typename Visit>
    void forEachBlock(const std::vector<int32_t>& list, Visit visit) const
    {
        for (int32_t ref : list) {
            const BlockGroup& g = groups.blocks[static_cast<size_t>(~ref)];
            for (int32_t i = 0; i < g.count; i++) visit(g.blocks[i]);
        }
    }
    // Gives up every group of the list and its blocks.
    void releaseList(const std::vector<int32_t>& list)
    {
        forEachBlock(list, [&](int32_t b) { release(b); });
        for (int32_t ref : list) groups.release(~ref);
    }
    // The box of the blocks ids[0..count) from their float bounds (the same
    // box as the union of their double boxes: a float bound is each box's
    // centre less or plus its extent, exactly); false when one of them is
    // not boxed.
    bool boxOfPieceBlocks(const int32_t* ids, int32_t count, LaneBox* box) const
    {
        // Until made: a first size and a first centre that are not numbers,
        // so that every plane test leaves the box unsure.
        box->size[0] = NAN;
        box->lanes[0][0] = NAN;
        if (count <= 0) return false;
        float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
#if defined(__SSE2__)
        // The bounds in the low three lanes of one load each (the fourth lane
        // is the next field, not read), by minps and maxps as in boxBlock.
        static_assert(offsetof(PieceBlock, boxHi) == offsetof(PieceBlock, boxLo) + 3 * sizeof(float));
        static_assert(offsetof(PieceBlock, boxHi) + 4 * sizeof(float) <= sizeof(PieceBlock));
        __m128 glo = _mm_set1_ps(HUGE_VALF), ghi = _mm_set1_ps(-HUGE_VALF);
        for (int32_t i = 0; i < count; i++) {
            const PieceBlock& b = blocks[static_cast<size_t>(ids[i])];
            if (!b.boxed) return false;
            glo = _mm_min_ps(_mm_loadu_ps(b.boxLo), glo);
            ghi = _mm_max_ps(_mm_loadu_ps(b.boxHi), ghi);
        }
        float lanes[4];
        _mm_storeu_ps(lanes, glo);
        for (int k = 0; k < 3; k++) lo[k] = lanes[k];
        _mm_storeu_ps(lanes, ghi);
        for (int k = 0; k < 3; k++) hi[k] = lanes[k];
#else
        for (int32_t i = 0; i < count; i++) {
            const PieceBlock& b = blocks[static_cast<size_t>(ids[i])];
            if (!b.boxed) return false;
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], b.boxLo[k]);
                hi[k] = std::max(hi[k], b.boxHi[k]);
            }
        }
#endif
        const double low[3] = {lo[0], lo[1], lo[2]}, high[3] = {hi[0], hi[1], hi[2]};
        setLaneBox(*box, low, high);
        return true;
    }
    // Inlined at every call: a call per check costs as much as the check.
    __attribute__((always_inline)) int32_t addCheck(int32_t path, const SplitTreeNode* node, bool front)
    {
        if (c->pathChecks.size() >= 0x7fffffff) throw std::bad_alloc();
        c->pathChecks.push_back({{node->normal.x, node->normal.y, node->normal.z}, node->offset, path,
                                 static_cast<uint8_t>(front ? 1 : 0)});
        return static_cast<int32_t>(c->pathChecks.size() - 1);
    }

    // Room for at least `room` corners, the written ones kept.
    void reserveCorners(size_t room)
    {
        if (room <= cornerRoom) return;
        std::unique_ptr<int32_t[]> grown(new int32_t[room]);
        if (cornerCount > 0) std::copy(corners.get(), corners.get() + cornerCount, grown.get());
        corners = std::move(grown);
        cornerRoom = room;
    }

    int32_t addCorners(const int32_t* v, size_t n)
    {
        if (cornerCount + n > 0x7fffffff) throw std::bad_alloc();
        // Written in place by count (the room grows by doubling): an insert
        // of a few corners went through a library copy call.
        if (cornerRoom < cornerCount + n) reserveCorners(std::max(cornerRoom * 2, cornerCount + n));
        const size_t start = cornerCount;
        int32_t* to = corners.get() + start;
        for (size_t i = 0; i < n; i++) to[i] = v[i];
        cornerCount += n;
        return static_cast<int32_t>(start);
    }

    // The box of the block's corners (world positions); not boxed when a
    // corner is not finite.
    void boxBlock(PieceBlock& block)
    {
        block.boxed = false;
        const SplitVertex* vertices = c->splitVertices.data();
#if defined(__SSE2__)
        // Each corner's world position in the low three lanes of one load
        // (the fourth is the uv that follows it, and is not read). minps and
        // maxps keep their second operand unless the first is below (above)
        // it: std::min(bound, v) and std::max(bound, v) exactly, a
        // not-a-number included.
        static_assert(offsetof(SplitVertex, worldPosition) + 4 * sizeof(float) <= sizeof(SplitVertex));
        __m128 blo = _mm_set1_ps(HUGE_VALF), bhi = _mm_set1_ps(-HUGE_VALF);
        __m128 finite = _mm_setzero_ps();
        for (int i = 0; i < block.count; i++) {
            const Piece& p = block.pieces[i];
            const int32_t* pc = corners.get() + p.start;
            __m128 plo = _mm_set1_ps(HUGE_VALF), phi = _mm_set1_ps(-HUGE_VALF);
            for (int32_t k = 0; k < p.count; k++) {
                const __m128 v = _mm_loadu_ps(&vertices[static_cast<size_t>(pc[k])].worldPosition.x);
                finite = _mm_add_ps(finite, _mm_mul_ps(v, _mm_setzero_ps()));
                plo = _mm_min_ps(v, plo);
                phi = _mm_max_ps(v, phi);
            }
            blo = _mm_min_ps(plo, blo);
            bhi = _mm_max_ps(phi, bhi);
            // The piece's centre and half extent in double, two axes a step,
            // stored in its slot of each axis.
            const __m128d half = _mm_set1_pd(0.5);
            const __m128d lo01 = _mm_cvtps_pd(plo), hi01 = _mm_cvtps_pd(phi);
            const __m128d lo2 = _mm_cvtps_pd(_mm_movehl_ps(plo, plo)), hi2 = _mm_cvtps_pd(_mm_movehl_ps(phi, phi));
            const __m128d centre01 = _mm_mul_pd(_mm_add_pd(lo01, hi01), half);
            const __m128d extent01 = _mm_mul_pd(_mm_sub_pd(hi01, lo01), half);
            _mm_store_sd(&block.centres[0][i], centre01);
            _mm_storeh_pd(&block.centres[1][i], centre01);
            _mm_store_sd(&block.centres[2][i], _mm_mul_sd(_mm_add_sd(lo2, hi2), half));
            _mm_store_sd(&block.extents[0][i], extent01);
            _mm_storeh_pd(&block.extents[1][i], extent01);
            _mm_store_sd(&block.extents[2][i], _mm_mul_sd(_mm_sub_sd(hi2, lo2), half));
        }
        // The bounds stored from their registers (the low bound's fourth lane
        // falls on the high bound's first, written after it) and the box in
        // double, two axes a step, as each piece's: the same sums, and
        // maxpd(|hi|, |lo|) is std::max(|lo|, |hi|), a not-a-number included.
        static_assert(offsetof(PieceBlock, boxHi) == offsetof(PieceBlock, boxLo) + 3 * sizeof(float));
        _mm_storeu_ps(block.boxLo, blo);
        _mm_storel_pi(reinterpret_cast<__m64*>(block.boxHi), bhi);
        _mm_store_ss(block.boxHi + 2, _mm_movehl_ps(bhi, bhi));
        {
            const __m128d half = _mm_set1_pd(0.5), sign = _mm_set1_pd(-0.0);
            const __m128d lo01 = _mm_cvtps_pd(blo), hi01 = _mm_cvtps_pd(bhi);
            const __m128d lo2 = _mm_cvtps_pd(_mm_movehl_ps(blo, blo)), hi2 = _mm_cvtps_pd(_mm_movehl_ps(bhi, bhi));
            storeLanePairs(block.box.lanes, _mm_mul_pd(_mm_add_pd(lo01, hi01), half),
                           _mm_mul_pd(_mm_sub_pd(hi01, lo01), half), _mm_mul_sd(_mm_add_sd(lo2, hi2), half),
                           _mm_mul_sd(_mm_sub_sd(hi2, lo2), half));
            _mm_storeu_pd(block.box.size, _mm_max_pd(_mm_andnot_pd(sign, hi01), _mm_andnot_pd(sign, lo01)));
            _mm_store_sd(block.box.size + 2, _mm_max_sd(_mm_andnot_pd(sign, hi2), _mm_andnot_pd(sign, lo2)));
        }
        // Every coordinate finite: the low three lanes' sums still zero.
        const bool allFinite = (_mm_movemask_ps(_mm_cmpneq_ps(finite, _mm_setzero_ps())) & 7) == 0;
#else
        // Zero while every coordinate is finite (x times 0 is a not-a-number
        // for an infinite or not-a-number x), tested once per block instead
        // of once per coordinate.
        float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
        float finite = 0.0f;
        for (int i = 0; i < block.count; i++) {
            const Piece& p = block.pieces[i];
            const int32_t* pc = corners.get() + p.start;
            float plo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, phi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
            for (int32_t k = 0; k < p.count; k++) {
                const Vector3 w = vertices[static_cast<size_t>(pc[k])].worldPosition;
                const float v[3] = {w.x, w.y, w.z};
                for (int a = 0; a < 3; a++) {
                    finite += v[a] * 0.0f;
                    plo[a] = std::min(plo[a], v[a]);
                    phi[a] = std::max(phi[a], v[a]);
                }
            }
            for (int a = 0; a < 3; a++) {
                lo[a] = std::min(lo[a], plo[a]);
                hi[a] = std::max(hi[a], phi[a]);
                block.centres[a][i] = (double(plo[a]) + double(phi[a])) * 0.5;
                block.extents[a][i] = (double(phi[a]) - double(plo[a])) * 0.5;
            }
        }
        const bool allFinite = finite == 0.0f;
        for (int a = 0; a < 3; a++) {
            block.boxLo[a] = lo[a];
            block.boxHi[a] = hi[a];
            block.box.lanes[a][0] = (double(lo[a]) + double(hi[a])) * 0.5;
            block.box.lanes[a][1] = (double(hi[a]) - double(lo[a])) * 0.5;
            block.box.size[a] = std::max(std::fabs(double(lo[a])), std::fabs(double(hi[a])));
        }
#endif
        block.boxed = block.count > 0 && allFinite;
        if (!block.boxed) block.box.size[0] = NAN;
        else
            for (int k = 0; k < 3; k++) sizeBound[k] = std::max(sizeBound[k], block.box.size[k]);
    }
};

// Inlined at its calls, as the new vertex on an edge.
__attribute__((always_inline)) inline int32_t newRecord(MeshSplitContext* c, int32_t like)
{
    SplitFace f = c->splitFaces[static_cast<size_t>(like)];
    c->splitFaces.push_back(f);
    return static_cast<int32_t>(c->splitFaces.size() - 1);
}

// Writes the records of the list's pieces at a leaf: a piece of three
// corners fills its own record; a larger one fills its own and appends a
// record per further fan triangle. Only the appended records depend on the
// order, so only the larger pieces are taken in starting-face order.
void emitLeaf(SplitWork& w, const std::vector<int32_t>& list, int16_t code)
{
    MeshSplitContext* c = w.c;
    std::vector<Piece>& larger = w.pieces;  // its size is room only
    const auto fill = [&](int32_t record, const int32_t* p, int32_t k, int32_t path) {
        SplitFace& f = c->splitFaces[static_cast<size_t>(record)];
        f.vertexIndex[0] = p[0];
        f.vertexIndex[1] = p[k];
        f.vertexIndex[2] = p[k + 1];
        f.code = code;
        c->recordPath[static_cast<size_t>(record)] = path;
    };
    if (c->recordPath.size() < c->splitFaces.size()) c->recordPath.resize(c->splitFaces.size(), kSplitPathUnknown);
    // Every piece fills its own record with its first fan triangle (pieces
    // have at least three corners), and the larger ones are kept with no
    // branch on the count: the slot past the kept ones is always written.
    size_t kept = 0;
    size_t appended = 0;  // the records the fans append
    w.forEachBlock(list, [&](int32_t b) {
        const PieceBlock& block = w.blocks[static_cast<size_t>(b)];
        if (larger.size() < kept + static_cast<size_t>(block.count))
            larger.resize(std::max(larger.size() * 2, kept + kBlockPieces));
        for (int32_t i = 0; i < block.count; i++) {
            const Piece& piece = block.pieces[i];
            fill(piece.face, w.corners.get() + piece.start, 1, piece.path);
            larger[kept] = piece;
            kept += piece.count > 3 ? 1 : 0;
            appended += static_cast<size_t>(piece.count - 3);
        }
    });
    std::sort(larger.begin(), larger.begin() + static_cast<std::ptrdiff_t>(kept),
              [](const Piece& x, const Piece& y) { return x.root < y.root; });
    // The appended records given their path entries at once.
    if (appended > 0) c->recordPath.resize(c->splitFaces.size() + appended, kSplitPathUnknown);
    for (size_t i = 0; i < kept; i++) {
        const Piece& piece = larger[i];
        const int32_t* p = w.corners.get() + piece.start;
        for (int32_t k = 2; k + 1 < piece.count; k++) fill(newRecord(c, piece.face), p, k, piece.path);
    }
}

// A node's plane for wholeSureSides, made once per node.
struct CornerPlane {
#if defined(__SSE2__)
    __m128 nx, ny, nz, offset;  // each in all four lanes
    __m128d threshold;
#else
    const SplitTreeNode* node;
    double threshold;
#endif
};

CornerPlane cornerPlane(const SplitTreeNode* node, float threshold)
{
#if defined(__SSE2__)
    return {_mm_set1_ps(node->normal.x), _mm_set1_ps(node->normal.y), _mm_set1_ps(node->normal.z),
            _mm_set1_ps(node->offset), _mm_set1_pd(double(threshold))};
#else
    return {node, double(threshold)};
#endif
}

// The sides splitPiece sends the piece to whole with no check, as bits: 1
// in front, 2 behind, 0 when it does not (splitPiece decides those). The
// same distances and the same tests as splitPiece, so the same answer: with
// a margin of at least zero, a corner past the threshold by more than the
// margin lies past it (the difference and the sum in double never round
// past the distance). Such a piece creates nothing, so it may go before the
// others are cut. Every corner's distance is written to dist (room for the
// count rounded up to four; the slots past the count hold the last corner's
// again), which splitPiece then reads instead of making them again. Pieces
// have at least three corners.
unsigned wholeSureSides(SplitWork& w, const CornerPlane& plane, const Piece& piece, double margin, float* dist)
{
    const int32_t n = piece.count;
    const int32_t* polygon = w.corners.get() + piece.start;
    const bool valid = margin >= 0.0 && std::isfinite(margin);
    // Every corner's tests made, with no stop at the first that fails: the
    // stops followed the data and were mispredicted often.
#if defined(__SSE2__)
    // Four corners a step, one in each lane: the positions transposed to one
    // register per axis, then the float sum of vertexDistance in its order
    // ((x + y) + z, then the offset), so each lane is its distance exactly.
    // Each world position is one load of its three coordinates and the uv's
    // first (not read).
    static_assert(offsetof(SplitVertex, worldPosition) + 4 * sizeof(float) <= sizeof(SplitVertex));
    const SplitVertex* vertices = w.c->splitVertices.data();
    const __m128d m = _mm_set1_pd(margin), t = plane.threshold;
    __m128d front = _mm_castsi128_pd(_mm_set1_epi32(-1)), back = front;
    const auto position = [&](int32_t k) {
        return _mm_loadu_ps(&vertices[static_cast<size_t>(polygon[k])].worldPosition.x);
    };
    for (int32_t k = 0; k < n; k += 4) {
        // Past the count the last corner again (only the fourth lane of a
        // piece of three or four corners can be).
        const int32_t last = n - 1;
        const __m128 r0 = position(k), r1 = position(std::min(k + 1, last));
        const __m128 r2 = position(std::min(k + 2, last)), r3 = position(std::min(k + 3, last));
        const __m128 xy01 = _mm_unpacklo_ps(r0, r1), xy23 = _mm_unpacklo_ps(r2, r3);
        const __m128 zu01 = _mm_unpackhi_ps(r0, r1), zu23 = _mm_unpackhi_ps(r2, r3);
        const __m128 xs = _mm_movelh_ps(xy01, xy23), ys = _mm_movehl_ps(xy23, xy01), zs = _mm_movelh_ps(zu01, zu23);
        const __m128 d = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(plane.nx, xs), _mm_mul_ps(plane.ny, ys)), _mm_mul_ps(plane.nz, zs)),
            plane.offset);
        _mm_storeu_ps(dist + k, d);
        const __m128d d01 = _mm_cvtps_pd(d), d23 = _mm_cvtps_pd(_mm_movehl_ps(d, d));
        front = _mm_and_pd(front, _mm_and_pd(_mm_cmpgt_pd(_mm_sub_pd(d01, m), t), _mm_cmpgt_pd(_mm_sub_pd(d23, m), t)));
        back = _mm_and_pd(back, _mm_and_pd(_mm_cmple_pd(_mm_add_pd(d01, m), t), _mm_cmple_pd(_mm_add_pd(d23, m), t)));
    }
    const bool inFront = _mm_movemask_pd(front) == 3, behind = _mm_movemask_pd(back) == 3;
#else
    const double t = plane.threshold;
    bool front = true, back = true;
    for (int32_t k = 0; k < n; k++) {
        dist[k] = vertexDistance(w.c, polygon[k], plane.node);
        const double d = dist[k];
        front &= d - margin > t;
        back &= d + margin <= t;
    }
    const bool inFront = front, behind = back;
#endif
    return unsigned(inFront & valid) | (unsigned(behind & valid) << 1);
}

// The piece's corners' distances are given (made by wholeSureSides, which
// sent on whole with no check every piece it could): a piece on one side
// here is near the plane, and takes a check of this node.
PieceResult splitPiece(SplitWork& w, const SplitTreeNode* node, const Piece& piece, const float* dist,
                       std::vector<int32_t>& f, std::vector<int32_t>& b)
{
    MeshSplitContext* c = w.c;
    const float threshold = w.t * toleranceSmall;
    const float e = toleranceSmall;
    const size_t n = static_cast<size_t>(piece.count);
    // The corners in place: w.corners only grows once they have been read.
    const int32_t* polygon = w.corners.get() + piece.start;
    size_t count = 0;
    for (size_t k = 0; k < n; k++) count += dist[k] > threshold ? 1 : 0;
    PieceResult r;
    const auto whole = [&](bool front) {
        (front ? r.hasFront : r.hasBack) = true;
        (front ? r.front : r.back) = piece;
        return r;
    };
    // Whole or cut, the piece lies near the plane: its faces' centroids are
    // checked there.
    const auto wholeNear = [&](bool front) {
        whole(front);
        Piece& p = front ? r.front : r.back;
        p.path = w.addCheck(piece.path, node, front);
        return r;
    };
    if (count == 0 || count == n) return wholeNear(count == n);
    if (n == 3) {
        int l = 0;
        for (int k = 0; k < 3; k++)
            if (count == 1 ? dist[k] >= threshold : dist[k] <= threshold) {
                l = k;
                break;
            }
        const int n1 = (l + 1) % 3, n2 = (l + 2) % 3;
        const bool lFront = count == 1;
        const float dl = dist[l], d1 = dist[n1], d2 = dist[n2];
        const float f1 = -dl / (d1 - dl), f2 = -dl / (d2 - dl);
        if ((f1 < e && f2 < e) || (f1 < e && f2 > 1.0f - e) || (f1 > 1.0f - e && f2 < e)) return wholeNear(!lFront);
        if (f1 > 1.0f - e && f2 > 1.0f - e) return wholeNear(lFront);
        const int L = polygon[l], N1 = polygon[n1],
                  N2 = polygon[n2];
        const int P = f1 < e ? L : (f1 > 1.0f - e ? N1 : newVertexOnEdge(c, L, N1, f1));
        const int Q = f2 < e ? L : (f2 > 1.0f - e ? N2 : newVertexOnEdge(c, L, N2, f2));
        const int32_t otherRecord = newRecord(c, piece.face);
        const int32_t lPiece[3] = {L, P, Q}, otherPiece[4] = {Q, P, N1, N2};
        const Piece mine{piece.face, piece.root, w.addCorners(lPiece, 3), 3, w.addCheck(piece.path, node, lFront)};
        const Piece other{otherRecord, piece.root, w.addCorners(otherPiece, 4), 4, w.addCheck(piece.path, node, !lFront)};
        r.hasFront = r.hasBack = r.cut = true;
        r.front = lFront ? mine : other;
        r.back = lFront ? other : mine;
        return r;
    }
    // A polygon of more corners: clipped edge by edge. Each edge gives each
    // side at most two corners, so both outputs are sized for 2n up front
    // (kept at the largest size yet, so growing is rare) and written by count.
    if (f.size() < 2 * n) f.resize(2 * n);
    if (b.size() < 2 * n) b.resize(2 * n);
    int32_t* const fc = f.data();
    int32_t* const bc = b.data();
    size_t nf = 0, nb = 0;
    const auto add = [](int32_t* to, size_t& count, int32_t v) {
        if (count == 0 || to[count - 1] != v) to[count++] = v;
    };
    for (size_t k = 0; k < n; k++) {
        const size_t j = (k + 1) % n;
        const int32_t vk = polygon[k], vj = polygon[j];
        const bool kFront = dist[k] > threshold, jFront = dist[j] > threshold;
        if (kFront) add(fc, nf, vk);
        else add(bc, nb, vk);
        if (kFront == jFront) continue;
        const float x = dist[k] / (dist[k] - dist[j]);
        const int32_t cross = x < e ? vk : (x > 1.0f - e ? vj : newVertexOnEdge(c, vk, vj, x));
        add(fc, nf, cross);
        add(bc, nb, cross);
    }
    const auto closed = [](const int32_t* q, size_t& count) {
        while (count > 1 && q[0] == q[count - 1]) count--;
        return count >= 3;
    };
    const bool hasFront = closed(fc, nf), hasBack = closed(bc, nb);
    if (!hasFront || !hasBack) return wholeNear(hasFront);
    const int32_t otherRecord = newRecord(c, piece.face);
    r.hasFront = r.hasBack = r.cut = true;
    r.front = {otherRecord, piece.root, w.addCorners(fc, nf), static_cast<int32_t>(nf), w.addCheck(piece.path, node, true)};
    r.back = {piece.face, piece.root, w.addCorners(bc, nb), static_cast<int32_t>(nb), w.addCheck(piece.path, node, false)};
    return r;
}

// The node's list (groups; all are given up) down the tree: the front
// subtree first, then the back one, whose list is the node's own list
// partitioned in place.
void splitNode(SplitWork& w, SplitTreeNode* node, std::vector<int32_t>& list)
{
    for (;;) {
        if (!node) {
            w.releaseList(list);
            return;
        }
        if (node->kind != kSplitNodeSplitting) {
            emitLeaf(w, list, node->kind == kSplitLeafBack ? kSplitCodeInside : kSplitCodeOutside);
            w.releaseList(list);
            return;
        }
        // A side that ends in a leaf (or in no node) takes its list's records
        // as they are: its blocks are neither boxed nor grouped.
        const bool frontLeaf = !node->front || node->front->kind != kSplitNodeSplitting;
        const bool backLeaf = !node->back || node->back->kind != kSplitNodeSplitting;
        const FlatSplitNode plane{{node->normal.x, node->normal.y, node->normal.z}, node->offset, 0, 0};
        const double threshold = w.t * toleranceSmall;
        const BoxPlane boxes = boxPlane(plane.normal, plane.offset, threshold);
        const double absOffset = std::fabs(boxes.offset);
        const PiecePlane pieces = piecePlane(boxes);
        // A margin term at least every box's of the node (see sizeBound).
        const double nodeTerm = marginTerm(boxes, absOffset, w.sizeBound);
        const CornerPlane corners = cornerPlane(node, float(w.t * toleranceSmall));
        // The list is partitioned in place: a group lying surely on one side
        // goes there whole (the back's groups compacted at the start of the
        // list, the front's into a list of its own); the blocks of any other
        // group go to one new group per side (a block gives at most one
        // block to each side, so each fits its group), those new groups
        // taking the broken group's place in the back's part of the list.
        std::vector<int32_t> front = w.lists.takeList();
        std::vector<UnsureBlock>& unsure = w.unsure;
        std::vector<GroupRemnants>& broken = w.broken;  // per broken group, its new group on each side
        // The unsure blocks, the broken groups and the exact pieces are
        // written by count into room kept at the largest size yet (a push
        // per entry took a room test and a size update).
        size_t unsureUsed = 0, brokenUsed = 0;
        const auto toRemnant = [&](size_t owner, bool toFront, int32_t b) {
            int32_t& g = toFront ? broken[owner].front : broken[owner].back;
            if (g < 0) g = w.groups.newBlock();
            BlockGroup& group = w.groups.blocks[static_cast<size_t>(g)];
            group.blocks[group.count++] = b;
        };
        size_t kept = 0;
        const size_t entries = list.size();
        for (size_t r = 0; r < entries; r++) {
            const int32_t ref = list[r];
            const BlockGroup& g = w.groups.blocks[static_cast<size_t>(~ref)];
            double groupTerm;  // its own when it is unsure (not a number when not boxed)
            const SureSide side = laneBoxSide(boxes, absOffset, g.box, nodeTerm, &groupTerm);
            if (side == SureSide::back) {
                list[kept++] = ref;
                continue;
            }
            if (side == SureSide::front) {
                front.push_back(ref);
                continue;
            }
            // Each block placed by its side as it is tested: the surely placed
            // ones per side, the unsure ones apart.
            int32_t placed[2][kGroupBlocks];  // front, back
            int32_t unsureHere[kGroupBlocks];
            double unsureTerm[kGroupBlocks];  // their own margin terms
            int32_t inFront = 0, behind = 0, unsureCount = 0;
            const int32_t count = g.count;
            for (int32_t i = 0; i < count; i++) {
                const int32_t b = g.blocks[i];
                const PieceBlock& block = w.blocks[static_cast<size_t>(b)];
                // Its own term when it is unsure (the first test by the
                // group's term leaves it so only then), kept for its pieces.
                double blockTerm;
                const SureSide s = laneBoxSide(boxes, absOffset, block.box, groupTerm, &blockTerm);
                if (s == SureSide::unsure) {
                    unsureTerm[unsureCount] = blockTerm;
                    unsureHere[unsureCount++] = b;
                } else if (s == SureSide::front) placed[0][inFront++] = b;
                else placed[1][behind++] = b;
            }
            const int32_t onSide[2] = {inFront, behind};
            if (onSide[1] == count) {
                // Every block surely on one side: the group goes on as it is
                // (its box, made from those blocks, would be made again).
                list[kept++] = ref;
                continue;
            }
            if (onSide[0] == count) {
                front.push_back(ref);
                continue;
            }
            // Broken up: its surely placed blocks start the new group of
            // their side, which the unsure blocks' outcomes join later.
            w.groups.release(~ref);
            const size_t owner = brokenUsed;
            GroupRemnants remnant;
            for (int k = 0; k < 2; k++) {
                if (onSide[k] == 0) continue;
                const int32_t id = w.groups.newBlock();
                BlockGroup& group = w.groups.blocks[static_cast<size_t>(id)];
                // All kGroupBlocks slots at once (the ones past the count are
                // never read): a fixed copy of a few stores, where the copy by
                // count went through a library call.
                std::memcpy(group.blocks, placed[k], sizeof group.blocks);
                group.count = onSide[k];
                (k == 0 ? remnant.front : remnant.back) = id;
            }
            if (broken.size() <= brokenUsed) broken.resize(std::max(broken.size() * 2, size_t{64}));
            broken[brokenUsed++] = remnant;
            if (unsure.size() < unsureUsed + kGroupBlocks)
                unsure.resize(std::max(unsure.size() * 2, unsureUsed + kGroupBlocks));
            UnsureBlock* const to = unsure.data() + unsureUsed;
            for (int32_t i = 0; i < unsureCount; i++)
                to[i] = {unsureHere[i], static_cast<int32_t>(owner), unsureTerm[i] + 1e-30};
            unsureUsed += static_cast<size_t>(unsureCount);
        }
        if (unsureUsed > 0) {
            // Each unsure block's pieces end in one new block per side. The
            // pieces splitPiece would surely send whole without a check go
            // by their bounds (they create nothing, so the others are cut in
            // the same order); the others are taken one by one, in
            // starting-face order.
            std::vector<BlockOutcome>& outs = w.outcomes;
            outs.assign(unsureUsed, BlockOutcome{});
            const auto put = [&](size_t u, bool toFront, const Piece& piece) {
                int32_t& target = toFront ? outs[u].front : outs[u].back;
                if (target < 0) target = w.newBlock();
                PieceBlock& block = w.blocks[static_cast<size_t>(target)];
                block.pieces[block.count++] = piece;
            };
            std::vector<PieceEntry>& exact = w.exact;
            size_t exactUsed = 0;
            size_t distUsed = 0;
            for (size_t u = 0; u < unsureUsed; u++) {
                const size_t source = static_cast<size_t>(unsure[u].block);
                const int32_t count = w.blocks[source].count;
                // Each piece's side first (bit i for slot i): a block whose
                // pieces all go surely to one side goes there as it is, with
                // no new block.
                const unsigned all = (1u << count) - 1;
                PieceSides sides;
                // A number only for a boxed block below the overflow limit
                // (wholeSureSides takes no other as valid).
                const double margin = unsure[u].margin;
                if (std::isfinite(margin)) sides = pieceSides(pieces, margin, w.blocks[source]);
                // The pieces their bounds leave unsure (none when all went to
                // one side), by their corners: one sure on a side goes there
                // whole, with nothing to create. Taken by their bits, where a
                // test of every slot was mispredicted often. The corners'
                // distances of the pieces left to splitPiece are kept for it.
                int32_t distAt[kBlockPieces];
                for (unsigned open = all & ~(sides.front | sides.back); open != 0; open &= open - 1) {
                    const int32_t i = std::countr_zero(open);
                    const Piece& piece = w.blocks[source].pieces[i];
                    const size_t room = (static_cast<size_t>(piece.count) + 3) & ~size_t{3};
                    if (distUsed + room > 0x7fffffff) throw std::bad_alloc();
                    if (w.dists.size() < distUsed + room) w.dists.resize(std::max(w.dists.size() * 2, distUsed + room));
                    // With no branch on the answer: the kept distances' end
                    // moves on only for a piece left to splitPiece.
                    const unsigned side = wholeSureSides(w, corners, piece, margin, w.dists.data() + distUsed);
                    distAt[i] = static_cast<int32_t>(distUsed);
                    distUsed += side == 0 ? room : 0;
                    sides.front |= (side & 1u) << i;
                    sides.back |= (side >> 1) << i;
                }
                if (sides.front == all || sides.back == all) {
                    outs[u].settled = true;
                    toRemnant(static_cast<size_t>(unsure[u].owner), sides.front == all, unsure[u].block);
                    continue;
                }
                if (exact.size() < exactUsed + kBlockPieces)
                    exact.resize(std::max(exact.size() * 2, exactUsed + kBlockPieces));
                for (int32_t i = 0; i < count; i++) {
                    const Piece piece = w.blocks[source].pieces[i];  // put may move the pool
                    const unsigned bit = 1u << i;
                    if (!((sides.front | sides.back) & bit))
                        exact[exactUsed++] = {piece.root, static_cast<int32_t>(u), i, distAt[i]};
                    else put(u, (sides.front & bit) != 0, piece);
                }
            }
            const auto exactEnd = exact.begin() + static_cast<std::ptrdiff_t>(exactUsed);
            std::sort(exact.begin(), exactEnd,
                      [](const PieceEntry& x, const PieceEntry& y) { return x.root < y.root; });
            for (auto e = exact.begin(); e != exactEnd; ++e) {
                const PieceEntry& entry = *e;
                const size_t u = static_cast<size_t>(entry.unsure);
                const Piece piece = w.blocks[static_cast<size_t>(unsure[u].block)].pieces[entry.slot];
                const PieceResult r = splitPiece(w, node, piece, w.dists.data() + entry.dist, w.fPoly, w.bPoly);
                // A piece that goes whole but near the plane carries a new check
                // of this node: its block cannot go on as it was.
                outs[u].changed = outs[u].changed || r.cut || (r.hasFront && r.front.path != piece.path) ||
                                  (r.hasBack && r.back.path != piece.path);
                if (r.hasFront) put(u, true, r.front);
                if (r.hasBack) put(u, false, r.back);
            }
            for (size_t u = 0; u < unsureUsed; u++) {
                BlockOutcome& o = outs[u];
                if (o.settled) continue;
                const int32_t source = unsure[u].block;
                const size_t owner = static_cast<size_t>(unsure[u].owner);
                const int32_t whole = w.blocks[static_cast<size_t>(source)].count;
                const auto count = [&](int32_t b) { return b < 0 ? 0 : w.blocks[static_cast<size_t>(b)].count; };
                if (!o.changed && (count(o.front) == whole || count(o.back) == whole)) {
                    // Every piece went whole to one side: the block goes as it is.
                    const bool toFront = count(o.front) == whole;
                    w.release(toFront ? o.front : o.back);
                    toRemnant(owner, toFront, source);
                    continue;
                }
                w.release(source);
                for (int32_t b : {o.front, o.back}) {
                    if (b < 0) continue;
                    // A block bound for a leaf only gives its pieces' records:
                    // its box is never read.
                    if (!(b == o.front ? frontLeaf : backLeaf)) w.boxBlock(w.blocks[static_cast<size_t>(b)]);
                    toRemnant(owner, b == o.front, b);
                }
            }
        }
        // The broken groups' new groups, boxed unless bound for a leaf.
        for (size_t k = 0; k < brokenUsed; k++) {
            const GroupRemnants& o = broken[k];
            if (o.back >= 0) {
                BlockGroup& group = w.groups.blocks[static_cast<size_t>(o.back)];
                if (!backLeaf) group.boxed = w.boxOfPieceBlocks(group.blocks, group.count, &group.box);
                list[kept++] = ~o.back;
            }
            if (o.front >= 0) {
                BlockGroup& group = w.groups.blocks[static_cast<size_t>(o.front)];
                if (!frontLeaf) group.boxed = w.boxOfPieceBlocks(group.blocks, group.count, &group.box);
                front.push_back(~o.front);
            }
        }
        list.resize(kept);
        if (!front.empty()) splitNode(w, node->front, front);
        w.lists.giveList(front);
        if (list.empty()) return;
        node = node->back;
    }
}

}  // namespace

void initMeshSplitContext(MeshSplitContext* context)
{
    if (!context) return;
    context->root = nullptr;
    context->treeToleranceFactor = 1.0f;
    std::vector<SplitFace>().swap(context->splitFaces);
    std::vector<SplitVertex>().swap(context->splitVertices);
    std::vector<int32_t>().swap(context->recordPath);
    std::vector<SplitPathCheck>().swap(context->pathChecks);
    context->coplanarPatches = 0;
    context->centroid = {0.0f, 0.0f, 0.0f};
    context->peakWorkingBytes = 0;
}

void freeSplitTreeNode(SplitTreeNode* node)
{
    // Iterative, so deep trees (one plane per face) free without deep recursion.
    std::vector<SplitTreeNode*> stack;
    if (node) stack.push_back(node);
    while (!stack.empty()) {
        SplitTreeNode* n = stack.back();
        stack.pop_back();
        if (n->storage == 1) {
            freeNodeSlabs(reinterpret_cast<NodeSlab*>(n) - 1);
            continue;
        }
        if (n->storage != 0) continue;  // freed with its tree's root
        if (n->kind == kSplitNodeSplitting) {
            if (n->front) stack.push_back(n->front);
            if (n->back) stack.push_back(n->back);
        }
        delete n;
    }
}

void clearSplitTree(MeshSplitContext* context)
{
    if (!context) return;
    freeSplitTreeNode(context->root);
    context->root = nullptr;
}

void freeMeshSplitArrays(MeshSplitContext* context)
{
    if (!context) return;
    const size_t bytes = context->splitFaces.capacity() * sizeof(SplitFace) +
                         context->splitVertices.capacity() * sizeof(SplitVertex);
    if (bytes > context->peakWorkingBytes) context->peakWorkingBytes = bytes;
    std::vector<SplitFace>().swap(context->splitFaces);
    std::vector<SplitVertex>().swap(context->splitVertices);
    std::vector<int32_t>().swap(context->recordPath);
    std::vector<SplitPathCheck>().swap(context->pathChecks);
}

void buildCutterTree(MeshSplitContext* context, MeshObject* cutter, float s, float t)
{
    if (!context) return;
    clearSplitTree(context);
    if (!cutter || !cutter->faces || cutter->faceCount <= 0) return;
    // The builder reads the world positions and the face world normals only.
    computeObjectWorldPositionsAndFaceNormals(cutter);
    const int count = cutter->faceCount;
    const bool patches = context->coplanarPatches != 0;
    auto normalLong = [&](int f) { const Vector3& n = cutter->faces[f].normal; return dot(n, n) >= 0.25f; };
    if (!patches)
        for (int f = 0; f < count; f++)
            if (!normalLong(f)) cutter->faces[f].tag = -1;
    std::vector<CutterPolygon> polygons;
    // Each face gives at most one triangle; the cut pieces' come after them
    // (a quarter more room, so that they seldom move the array).
    std::vector<Triangle> triangles;
    triangles.reserve(static_cast<size_t>(count) + static_cast<size_t>(count) / 4);
    OrientedEdgeIndex* index = patches ? newOrientedEdgeIndex(cutter) : nullptr;
    auto triangleOf = [&](int f) {
        const MeshFace& face = cutter->faces[f];
        Triangle tr;
        tr.p[0] = face.vp[0]->world;
        tr.p[1] = s >= 0.0f ? face.vp[2]->world : face.vp[1]->world;
        tr.p[2] = s >= 0.0f ? face.vp[1]->world : face.vp[2]->world;
        return tr;
    };
    try {
        int k = 1;
        std::vector<int> patch;
        for (int d = 0; d < count; d++) {
            MeshFace& seed = cutter->faces[d];
            if (seed.tag != 0 || (patches && !normalLong(d))) continue;
            if (!seed.vp[0] || !seed.vp[1] || !seed.vp[2]) continue;
            CutterPolygon polygon{scaled(seed.worldNormal, s), triangles.size()};
            if (patches) {
                // The patch: the faces from d on that the fill tagged, and d,
                // in face order.
                patch.clear();
                tagCoplanarFacesFineIndexed(cutter, index, d, d, k, &patch);
                seed.tag = k;
                // The fill enters each face once, d first when d passes its
                // own test; otherwise it enters nothing and the patch is d.
                if (patch.empty()) patch.push_back(d);
                // Most patches hold a face or two: put in order by insertion
                // there, where the library's sort costs far more than the moves.
                if (patch.size() > 16) {
                    std::sort(patch.begin(), patch.end());
                } else {
                    for (size_t i = 1; i < patch.size(); i++) {
                        const int f = patch[i];
                        size_t j = i;
                        for (; j > 0 && patch[j - 1] > f; j--) patch[j] = patch[j - 1];
                        patch[j] = f;
                    }
                }
                for (int f : patch) {
                    const MeshFace& face = cutter->faces[f];
                    if (f < d || face.tag != k || !face.vp[0] || !face.vp[1] || !face.vp[2]) continue;
                    Triangle tr = triangleOf(f);
                    if (wellShaped(tr)) triangles.push_back(tr);
                }
            } else {
                seed.tag = k;
                Triangle tr = triangleOf(d);
                if (wellShaped(tr)) triangles.push_back(tr);
            }
            polygon.count = triangles.size() - polygon.first;
            if (polygon.count > 0) {
                boxPolygon(polygon, {triangles.data() + polygon.first, polygon.count});
                polygons.push_back(polygon);
            }
            k++;
        }
        deleteOrientedEdgeIndex(index);
        index = nullptr;
        if (!polygons.empty()) {
            context->root = polygonBlockTree(polygons, triangles, t);
        }
    } catch (...) {
        deleteOrientedEdgeIndex(index);
        throw;
    }
}

void buildApexLoopTree(SplitTreeNode** result, const MeshObject* mesh, const SplitLoop* loops, int loopCount,
                       float x, float t, Vector3 q)
{
    if (!result) return;
    *result = nullptr;
    if (!mesh || !mesh->vertices || !loops || loopCount <= 0) return;
    loopRecordCount = 0;
    for (int l = 0; l < loopCount; l++) {
        const SplitLoop& loop = loops[l];
        if (loop.count < 0 || loop.count > kLoopTreeLoopIndices || (loop.count > 0 && !loop.indices)) return;
        for (int i = 0; i < loop.count; i++) {
            const int vi = loop.indices[i], vj = loop.indices[(i + 1) % loop.count];
            if (vi < 0 || vi >= mesh->vertexCount || vj < 0 || vj >= mesh->vertexCount) return;
            if (loopRecordCount >= kLoopTreeRecords) return;
            const Vector3 pi = mesh->vertices[vi].world, pj = mesh->vertices[vj].world;
            Vector3 n = cross(sub(pi, q), sub(pj, q));
            const float len = std::sqrt(dot(n, n));
            if (len > 0.0f) n = scaled(n, 1.0f / len);
            const float fine = toleranceSmall;
            const Vector3 a = {(1.0f - fine) * pj.x + fine * q.x, (1.0f - fine) * pj.y + fine * q.y,
                               (1.0f - fine) * pj.z + fine * q.z};
            loopRecords[loopRecordCount++] = {a, pi, pj, scaled(n, x), 0};
        }
    }
    if (loopRecordCount == 0) return;
    try {
        *result = recordTree(0, 0, t);
    } catch (const LoopTreeOverflow&) {
        *result = nullptr;
    }
}

bool splitFacesByTree(MeshSplitContext* context, int side, int depth, SplitTreeNode* node, float t)
{
    if (!context || !node) return true;
    const int16_t code = static_cast<int16_t>(depth * 2 + side);
    try {
        SplitWork w(context, t);
        // Emptied first: reserved below before it is filled, its old entries
        // are not copied to the new room.
        context->recordPath.clear();
        context->pathChecks.clear();
        // The faces to cut, as blocks of pieces near one another: ordered
        // along a curve through the cells of a grid over their centroids,
        // then taken kBlockPieces at a time.
        struct Start {
            uint64_t key;
            int32_t face;
        };
        std::vector<Start> starts;
        float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
        std::vector<Vector3> centres;
        // Room for every face at once (most are starting faces) instead of
        // growing by doubling.
        starts.reserve(context->splitFaces.size());
        centres.reserve(context->splitFaces.size());
        for (size_t i = 0; i < context->splitFaces.size(); i++) {
            const SplitFace& f = context->splitFaces[i];
            if (f.code != code) continue;
            if (i > 0x7fffffff) throw std::bad_alloc();
            Vector3 m{0.0f, 0.0f, 0.0f};
            for (int k = 0; k < 3; k++) {
                const int32_t v = f.vertexIndex[k];
                if (v < 0 || static_cast<size_t>(v) >= context->splitVertices.size()) continue;
                const Vector3 p = context->splitVertices[static_cast<size_t>(v)].worldPosition;
                m = {m.x + p.x, m.y + p.y, m.z + p.z};
            }
            const float c3[3] = {m.x, m.y, m.z};
            for (int k = 0; k < 3; k++)
                if (std::isfinite(c3[k])) {
                    lo[k] = std::min(lo[k], c3[k]);
                    hi[k] = std::max(hi[k], c3[k]);
                }
            starts.push_back({0, static_cast<int32_t>(i)});
            centres.push_back(m);
        }
        for (size_t i = 0; i < starts.size(); i++) {
            const double c3[3] = {centres[i].x, centres[i].y, centres[i].z};
            const double low[3] = {lo[0], lo[1], lo[2]}, high[3] = {hi[0], hi[1], hi[2]};
            starts[i].key = gridCurveKey(c3, low, high);
        }
        // By key, then face (the order a stable sort by key gives, as the
        // starts are in face order).
        std::sort(starts.begin(), starts.end(),
                  [](const Start& x, const Start& y) { return x.key != y.key ? x.key < y.key : x.face < y.face; });
        std::vector<int32_t> list;
        // Room reserved once for what the cuts make, instead of growing by
        // doubling (each growth copies the whole array): on a cutter that
        // crosses the faces, each starting face gave about five new
        // vertices, records and checks and about 24 corners in all; the room
        // is only address space until it is written. The block pool is
        // reserved for the starting blocks only, which it would otherwise
        // reach by doubling from one; past them it grows as it needs (room
        // for twice as many took fresh pages at every cut).
        w.reserveCorners(starts.size() * 24);
        w.blocks.reserve((starts.size() + kBlockPieces - 1) / kBlockPieces);
        {
            const size_t room = starts.size() * 6;
            const auto reserveMore = [](auto& v, size_t more) {
                if (v.capacity() < v.size() + more) v.reserve(v.size() + more);
            };
            reserveMore(context->splitVertices, room);
            reserveMore(context->splitFaces, room);
            reserveMore(context->recordPath, context->splitFaces.size() + room);
            reserveMore(context->pathChecks, room);
        }
        context->recordPath.assign(context->splitFaces.size(), kSplitPathUnknown);
        int32_t group = -1;  // the group being filled, kGroupBlocks blocks each
        for (size_t i = 0; i < starts.size(); i += kBlockPieces) {
            const int32_t b = w.newBlock();
            const size_t end = std::min(starts.size(), i + kBlockPieces);
            for (size_t j = i; j < end; j++) {
                const SplitFace& f = context->splitFaces[static_cast<size_t>(starts[j].face)];
                const Piece piece{starts[j].face, starts[j].face, w.addCorners(f.vertexIndex, 3), 3, kSplitPathSure};
                PieceBlock& block = w.blocks[static_cast<size_t>(b)];
                block.pieces[block.count++] = piece;
            }
            w.boxBlock(w.blocks[static_cast<size_t>(b)]);
            if (group < 0) {
                group = w.groups.newBlock();
                list.push_back(~group);
            }
            BlockGroup& g = w.groups.blocks[static_cast<size_t>(group)];
            g.blocks[g.count++] = b;
            if (g.count == kGroupBlocks || i + kBlockPieces >= starts.size()) {
                g.boxed = w.boxOfPieceBlocks(g.blocks, g.count, &g.box);
                group = -1;
            }
        }
        splitNode(w, node, list);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

Vector3 faceCentroid(const MeshFace* face)
{
    const Vector3 a = face->vp[0]->world, b = face->vp[1]->world, c = face->vp[2]->world;
    return {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
}

bool endsInBackLeaf(const SplitTreeNode* node, const Vector3& centroid, float t)
{
    const float threshold = t * toleranceSmall;
    while (node && node->kind == kSplitNodeSplitting)
        node = dot(node->normal, centroid) + node->offset > threshold ? node->front : node->back;
    return node && node->kind == kSplitLeafBack;
}

FlatPlaneTerms planeTerms(const FlatSplitNode& n)
{
    FlatPlaneTerms k;
    for (int a = 0; a < 3; a++) {
        k.lanes[a][0] = n.normal[a];
        k.lanes[a][1] = std::fabs(k.lanes[a][0]);
    }
    k.lanes[3][0] = n.offset;
    k.lanes[3][1] = 1e-5 * std::fabs(k.lanes[3][0]);
    return k;
}

void makePlaneTerms(const std::vector<FlatSplitNode>& nodes, std::vector<FlatPlaneTerms>& terms)
{
    terms.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++) terms[i] = planeTerms(nodes[i]);
}

// The root's back chain of a flattened tree with its terms in pairs.
void makeChainTerms(FlatSplitTree* tree)
{
    const std::vector<FlatSplitNode>& nodes = tree->nodes;
    tree->chain.reserve(nodes.size());
    // Back children have higher numbers than their nodes: the chain ends.
    for (int32_t r = tree->root; r >= 0 && static_cast<size_t>(r) < nodes.size();
         r = nodes[static_cast<size_t>(r)].back)
        tree->chain.push_back(r);
    tree->chainTerms.resize(tree->chain.size() / 2);
    for (size_t i = 0; i < tree->chainTerms.size(); i++) {
        FlatChainPair& pair = tree->chainTerms[i];
        for (int lane = 0; lane < 2; lane++) {
            const FlatPlaneTerms& k = tree->terms[static_cast<size_t>(tree->chain[2 * i + static_cast<size_t>(lane)])];
            for (int a = 0; a < 4; a++) {
                pair.lanes[a][lane] = k.lanes[a][0];
                pair.lanes[4 + a][lane] = k.lanes[a][1];
            }
        }
    }
}

}  // namespace

bool isFaceInsideTree(MeshSplitContext* context, SplitTreeNode* node, const MeshFace* face, float t)
{
    if (!context || !node || !face || !face->vp[0] || !face->vp[1] || !face->vp[2]) return false;
    if (node == context->root) context->centroid = faceCentroid(face);
    return endsInBackLeaf(node, context->centroid, t);
}

bool isFaceInsideTreeFromRoot(const SplitTreeNode* root, const MeshFace* face, float t)
{
    if (!root || !face || !face->vp[0] || !face->vp[1] || !face->vp[2]) return false;
    return endsInBackLeaf(root, faceCentroid(face), t);
}

int countSplittingNodes(const SplitTreeNode* node)
{
    int n = 0;
    std::vector<const SplitTreeNode*> stack;
    if (node) stack.push_back(node);
    while (!stack.empty()) {
        const SplitTreeNode* x = stack.back();
        stack.pop_back();
        if (x->kind != kSplitNodeSplitting) continue;
        n++;
        if (x->front) stack.push_back(x->front);
        if (x->back) stack.push_back(x->back);
    }
    return n;
}

// ---- Inside tests of many points -------------------------------------------

void flattenSplitTree(const SplitTreeNode* root, FlatSplitTree* tree)
{
    if (!tree) return;
    tree->nodes.clear();
    tree->terms.clear();
    tree->chain.clear();
    tree->chainTerms.clear();
    const auto splitting = [](const SplitTreeNode* n) { return n && n->kind == kSplitNodeSplitting; };
    const auto leafCode = [](const SplitTreeNode* n) {
        return n && n->kind == kSplitLeafBack ? kFlatLeafInside : kFlatLeafOutside;
    };
    if (!splitting(root)) {
        tree->root = leafCode(root);
        return;
    }
    tree->root = 0;
    // Nodes numbered in the order they are met, a node's front subtree
    // before its back one. A child that is a leaf takes its code at once; a
    // node whose front child is a node waits for its back child's number
    // until that front subtree is done.
    struct Waiting {
        const SplitTreeNode* node;
        int32_t ref;
    };
    std::vector<Waiting> waiting;
    std::vector<FlatSplitNode>& nodes = tree->nodes;
    const SplitTreeNode* n = root;
    for (;;) {
        // n, a splitting node, takes the next number.
        if (nodes.size() >= 0x7fffffff) throw std::bad_alloc();
        const int32_t ref = static_cast<int32_t>(nodes.size());
        nodes.push_back({{n->normal.x, n->normal.y, n->normal.z}, n->offset, kFlatLeafOutside, kFlatLeafOutside});
        if (splitting(n->front)) {
            nodes.back().front = ref + 1;
            waiting.push_back({n, ref});
            n = n->front;
            continue;
        }
        nodes.back().front = leafCode(n->front);
        // The back child of this node, or else of the nearest waiting one,
        // is numbered next when it is a node.
        Waiting owner{n, ref};
        for (;;) {
            const SplitTreeNode* back = owner.node->back;
            if (splitting(back)) {
                nodes[static_cast<size_t>(owner.ref)].back = static_cast<int32_t>(nodes.size());
                n = back;
                break;
            }
            nodes[static_cast<size_t>(owner.ref)].back = leafCode(back);
            if (waiting.empty()) {
                makePlaneTerms(nodes, tree->terms);
                makeChainTerms(tree);
                return;
            }
            owner = waiting.back();
            waiting.pop_back();
        }
    }
}

bool splitFaceCentroid(const MeshFace* face, Vector3* centroid)
{
    if (!face || !face->vp[0] || !face->vp[1] || !face->vp[2]) return false;
    *centroid = faceCentroid(face);
    return true;
}

namespace {

// A node of a pruned tree: the plane and children of a flat tree's node
// (children are positions in the same pruned tree, or leaf codes) and that
// node's number, whose plane terms its box tests read. Padded to 32 bytes:
// a node's place is its number shifted.
struct alignas(16) PrunedNode {
    PrunedNode() {}  // left unset: every node is written before it is read
    float normal[3];
    float offset;
    int32_t front;
    int32_t back;
    int32_t node;
};

inline int32_t flatNodeNumber(const FlatSplitNode*, int32_t ref) { return ref; }
inline int32_t flatNodeNumber(const PrunedNode* tree, int32_t ref) { return tree[static_cast<size_t>(ref)].node; }

// The walk of endsInBackLeaf on the flat arrays (a flat tree or a pruned
// one): the same float distance (normal . point, then + offset) against the
// same threshold.
template <typename Node>
bool flatWalk(const Node* nodes, int32_t ref, Vector3 p, float threshold)
{
    while (ref >= 0) {
        const Node& n = nodes[static_cast<size_t>(ref)];
        const float d = n.normal[0] * p.x + n.normal[1] * p.y + n.normal[2] * p.z + n.offset;
        ref = d > threshold ? n.front : n.back;
    }
    return ref == kFlatLeafInside;
}

template <typename Node, typename Point>
bool flatWalk(const Node* nodes, int32_t ref, const Point& p, float threshold)
{
    return flatWalk(nodes, ref, Vector3{p.x, p.y, p.z}, threshold);
}

// sureSide for the many nodes one box meets in a prune: the margin summed
// from extents widened once for the box (extent + 1e-5 size), the same bound
// as sureSide's rounded differently by far less than its slack (as
// widenedBoxSide), on the plane's terms made once in double: the middle's
// sum in the first lane, the margin's in the second, each in the scalar
// sum's order. A margin of 1e24 or more, or not a number, holds a magnitude
// that may reach sureSide's overflow limit: sureSide decides. Pruning is only
// a shortcut: the walk of each point decides its side either way.
struct PruneBox {
#if defined(__SSE2__)
    __m128d axis[3];  // centre, widened extent
#else
    double axis[3][2];
#endif
    const PointBox* box;
    double threshold;
};

inline SureSide prunedNodeSide(const FlatSplitNode* nodes, const FlatPlaneTerms* terms, int32_t node,
                               const PruneBox& b)
{
    const FlatPlaneTerms& k = terms[static_cast<size_t>(node)];
#if defined(__SSE2__)
    __m128d sum = _mm_mul_pd(_mm_load_pd(k.lanes[0]), b.axis[0]);
    sum = _mm_add_pd(sum, _mm_mul_pd(_mm_load_pd(k.lanes[1]), b.axis[1]));
    sum = _mm_add_pd(sum, _mm_mul_pd(_mm_load_pd(k.lanes[2]), b.axis[2]));
    sum = _mm_add_pd(sum, _mm_load_pd(k.lanes[3]));
    const double middle = _mm_cvtsd_f64(sum);
    const double margin = _mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum)) + 1e-30;
#else
    // Lane by lane in the same order.
    double lane[2];
    for (int j = 0; j < 2; j++) {
        double sum = k.lanes[0][j] * b.axis[0][j];
        sum += k.lanes[1][j] * b.axis[1][j];
        sum += k.lanes[2][j] * b.axis[2][j];
        lane[j] = sum + k.lanes[3][j];
    }
    const double middle = lane[0];
    const double margin = lane[1] + 1e-30;
#endif
    if (!(margin < 1e24)) return sureSide(nodes[static_cast<size_t>(node)], *b.box, b.threshold);
    if (middle - margin > b.threshold) return SureSide::front;
    if (middle + margin <= b.threshold) return SureSide::back;
    return SureSide::unsure;
}

#if defined(__SSE2__)
// How many of the chain's first nodes (pairs[0..count) hold their terms) the
// box lies surely behind, two nodes at a time: the sums of prunedNodeSide
// in the same order, one node a lane, and behind exactly when it would say
// so without sureSide (a margin below 1e24 and middle + margin at most the
// threshold). The first node it is not behind, and an odd last node, are
// left to prunedNodeSide.
size_t chainBehind(const FlatChainPair* pairs, size_t count, const PruneBox& b)
{
    __m128d centre[3], extent[3];
    for (int k = 0; k < 3; k++) {
        centre[k] = _mm_unpacklo_pd(b.axis[k], b.axis[k]);
        extent[k] = _mm_unpackhi_pd(b.axis[k], b.axis[k]);
    }
    const __m128d limit = _mm_set1_pd(1e24), floor = _mm_set1_pd(1e-30), threshold = _mm_set1_pd(b.threshold);
    for (size_t i = 0; i < count; i++) {
        const FlatChainPair& k = pairs[i];
        __m128d middle = _mm_mul_pd(_mm_load_pd(k.lanes[0]), centre[0]);
        middle = _mm_add_pd(middle, _mm_mul_pd(_mm_load_pd(k.lanes[1]), centre[1]));
        middle = _mm_add_pd(middle, _mm_mul_pd(_mm_load_pd(k.lanes[2]), centre[2]));
        middle = _mm_add_pd(middle, _mm_load_pd(k.lanes[3]));
        __m128d margin = _mm_mul_pd(_mm_load_pd(k.lanes[4]), extent[0]);
        margin = _mm_add_pd(margin, _mm_mul_pd(_mm_load_pd(k.lanes[5]), extent[1]));
        margin = _mm_add_pd(margin, _mm_mul_pd(_mm_load_pd(k.lanes[6]), extent[2]));
        margin = _mm_add_pd(_mm_add_pd(margin, _mm_load_pd(k.lanes[7])), floor);
        const int behind = _mm_movemask_pd(
            _mm_and_pd(_mm_cmplt_pd(margin, limit), _mm_cmple_pd(_mm_add_pd(middle, margin), threshold)));
        if (behind != 3) return 2 * i + static_cast<size_t>(behind & 1);
    }
    return 2 * count;
}
#endif

constexpr size_t kDirectPoints = 32;
constexpr size_t kPrunedPoints = 96;  // larger groups are halved without a prune
constexpr int kInsideDepthLimit = 49;  // groups this deep are walked point by point

// Storage of the grouped inside tests of one call: the pruned tree of each
// depth (a group's children read it while they prune their own), each
// taken without clearing and larger only when a tree to prune from has more
// nodes than it holds, and the pruning's stack.
struct InsideScratch {
    // A node whose front subtree is being pruned, with the state of its chain.
    struct Frame {
        Frame() {}  // left unset: written when pushed
        Frame(int32_t node, int32_t at, int32_t head, int32_t previous, int32_t runCode, int32_t runStart,
              int32_t runPrevious)
            : node(node), at(at), head(head), previous(previous), runCode(runCode), runStart(runStart),
              runPrevious(runPrevious)
        {
        }
        int32_t node;      // in the tree pruned from
        int32_t at;        // its place in the pruned tree
        int32_t head;      // of its chain
        int32_t previous;  // the chain's node before it, or -1
        int32_t runCode, runStart, runPrevious;
    };
    const FlatSplitNode* nodes;
    const FlatPlaneTerms* terms;
    // The flat tree's root and its back chain with the chain's terms in
    // pairs (no chain: chainLength 0).
    int32_t root;
    size_t nodeCount;
    const int32_t* chain;
    size_t chainLength;
    const FlatChainPair* chainTerms;
    std::vector<PrunedNode> trees[kInsideDepthLimit];
    std::vector<Frame> frames;  // one a node of the whole tree
};

// Writes to out the part of the tree src under ref that points of the box
// can reach (children numbered within out, or leaf codes): nodes the box
// lies surely on one side of are left out, and a node both of whose sides
// end in the same leaf code becomes that code. Returns the new root (a node
// of out or a leaf code); *count becomes the nodes written (at most those
// under ref).
//
// Nodes are written as they are met. The back side of a node is followed in
// a loop (a chain: on a convex cutter the tree is nearly one), the front
// side's subtree, when it is a node, first, on a stack. The chain's last
// nodes whose front is one leaf code (the run) become that code when the
// chain ends in it: they are the last nodes written, and are taken off.
template <typename Node>
int32_t pruneTree(InsideScratch& s, const Node* src, int32_t ref, const PointBox& box, double threshold,
                  PrunedNode* out, size_t* count)
{
    PruneBox b;
    for (int k = 0; k < 3; k++) {
#if defined(__SSE2__)
        b.axis[k] = _mm_set_pd(box.extent[k] + 1e-5 * box.size[k], box.centre[k]);
#else
        b.axis[k][0] = box.centre[k];
        b.axis[k][1] = box.extent[k] + 1e-5 * box.size[k];
#endif
    }
    b.box = &box;
    b.threshold = threshold;
    const FlatSplitNode* const nodes = s.nodes;
    const FlatPlaneTerms* const terms = s.terms;
    const auto skip = [&](int32_t r) {
        while (r >= 0) {
            const SureSide side = prunedNodeSide(nodes, terms, flatNodeNumber(src, r), b);
            if (side == SureSide::unsure) break;
            const Node& e = src[static_cast<size_t>(r)];
            r = side == SureSide::front ? e.front : e.back;
        }
        return r;
    };
    *count = 0;
    int32_t r = ref;
#if defined(__SSE2__)
    // From the flat tree's root, the back chain's nodes the box lies surely
    // behind are passed two at a time.
    if constexpr (std::is_same_v<Node, FlatSplitNode>) {
        if (ref == s.root && s.chainLength > 0) {
            const size_t behind = chainBehind(s.chainTerms, s.chainLength / 2, b);
            const int32_t at = s.chain[std::min(behind, s.chainLength - 1)];
            if (at >= 0 && static_cast<size_t>(at) < s.nodeCount)
                r = behind < s.chainLength ? at : src[static_cast<size_t>(at)].back;
        }
    }
#endif
    r = skip(r);
    if (r < 0) return r;
    InsideScratch::Frame* const frames = s.frames.data();
    constexpr int32_t kNoRun = 0;  // not a leaf code
    int32_t n = 0, depth = 0;
    int32_t head = 0, last = -1, runCode = kNoRun, runStart = 0, runPrevious = -1;
    for (;;) {
        // r: a node the box may pass, next in the chain.
        const int32_t p = n++;
        if (last >= 0) out[last].back = p;
        else head = p;
        const Node& e = src[static_cast<size_t>(r)];
        PrunedNode& o = out[p];
        o.normal[0] = e.normal[0];
        o.normal[1] = e.normal[1];
        o.normal[2] = e.normal[2];
        o.offset = e.offset;
        o.node = flatNodeNumber(src, r);
        int32_t front = e.front;
        if (front >= 0) front = skip(front);
        if (front >= 0) {
            frames[depth++] = {r, p, head, last, runCode, runStart, runPrevious};
            last = -1;
            runCode = kNoRun;
            r = front;
            continue;
        }
        o.front = front;
        if (front != runCode) {
            runCode = front;
            runStart = p;
            runPrevious = last;
        }
        last = p;
        for (;;) {
            r = skip(src[static_cast<size_t>(r)].back);
            if (r >= 0) break;
            // The chain ends in leaf code r.
            int32_t result = head;
            if (runCode == r) {
                n = runStart;
                if (runPrevious >= 0) out[runPrevious].back = r;
                else result = r;
            } else {
                out[last].back = r;
            }
            if (depth == 0) {
                *count = static_cast<size_t>(n);
                return result;
            }
            // The chain was a front subtree: its node's back side is next.
            const InsideScratch::Frame& f = frames[--depth];
            head = f.head;
            runCode = f.runCode;
            runStart = f.runStart;
            runPrevious = f.runPrevious;
            last = f.at;
            r = f.node;
            out[last].front = result;
            if (result >= 0) {
                runCode = kNoRun;
            } else if (result != runCode) {
                runCode = result;
                runStart = last;
                runPrevious = f.previous;
            }
        }
    }
}

// A point of the grouped tests: its coordinates and its place in the
// caller's arrays, moved together as groups are halved.
struct alignas(16) GroupPoint {
    float x, y, z;
    uint32_t index;
};

// The bounds of a group of points, x, y and z in the first three lanes:
// std::min and std::max of the coordinates in turn (each of minps and maxps
// keeps its second operand unless the first is below or above it).
// (The fourth lanes hold what the points' fourth lanes give, never read.)
struct PointBounds {
#if defined(__SSE2__)
    __m128 lo = _mm_set1_ps(HUGE_VALF);
    __m128 hi = _mm_set1_ps(-HUGE_VALF);
    void add(const GroupPoint& p) { add(_mm_load_ps(&p.x)); }
    void add(__m128 v)
    {
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
    }
    void store(float l[4], float h[4]) const
    {
        _mm_storeu_ps(l, lo);
        _mm_storeu_ps(h, hi);
    }
#else
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    void add(const GroupPoint& p)
    {
        const float v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; k++) {
            lo[k] = v[k] < lo[k] ? v[k] : lo[k];
            hi[k] = v[k] > hi[k] ? v[k] : hi[k];
        }
    }
    void store(float l[4], float h[4]) const
    {
        for (int k = 0; k < 3; k++) {
            l[k] = lo[k];
            h[k] = hi[k];
        }
    }
#endif
};

// Splits points[0..n) into those whose coordinate on the axis lies below
// middle, first, and the others, with the bounds of each part; returns the
// count of the first part.
size_t splitGroup(GroupPoint* points, size_t n, int axis, double middle, PointBounds& below, PointBounds& above)
{
    float GroupPoint::*const coordinate = axis == 0 ? &GroupPoint::x : (axis == 1 ? &GroupPoint::y : &GroupPoint::z);
    // The bounds are held in locals (through the references they would be
    // loaded and stored again at every point), and a swap moves each point
    // as one 16-byte value.
    PointBounds low = below, high = above;
    size_t i = 0, j = n;
    for (;;) {
        for (; i < j; i++) {
            if (!(double(points[i].*coordinate) < middle)) break;
            low.add(points[i]);
        }
        for (; i < j; j--) {
            if (double(points[j - 1].*coordinate) < middle) break;
            high.add(points[j - 1]);
        }
        if (i >= j) {
            below = low;
            above = high;
            return i;
        }
        // points[i] lies above, points[j - 1] below, and i < j - 1.
#if defined(__SSE2__)
        const __m128 up = _mm_load_ps(&points[i].x), down = _mm_load_ps(&points[j - 1].x);
        _mm_store_ps(&points[i++].x, down);
        _mm_store_ps(&points[--j].x, up);
        low.add(down);
        high.add(up);
#else
        std::swap(points[i], points[j - 1]);
        low.add(points[i++]);
        high.add(points[--j]);
#endif
    }
}

// inside[points[i].index] := flatWalk of each of points[0..n) from ref.
// Four points go down together while they take the same side at each node:
// the four distances in the lanes of one register, each made by the walk's
// own float operations in its order (the products, then the sums from the
// first axis on, then the offset), so each lane's side is the walk's. Where
// the four part, each goes on alone from the child it takes.
template <typename Node>
void walkGroup(const Node* tree, int32_t ref, const GroupPoint* points, size_t n, float threshold, uint8_t* inside)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 limit = _mm_set1_ps(threshold);
    for (; i + 4 <= n; i += 4) {
        __m128 x = _mm_load_ps(&points[i].x), y = _mm_load_ps(&points[i + 1].x);
        __m128 z = _mm_load_ps(&points[i + 2].x), w = _mm_load_ps(&points[i + 3].x);
        _MM_TRANSPOSE4_PS(x, y, z, w);
        int32_t r = ref;
        int sides = 0;
        while (r >= 0) {
            const Node& e = tree[static_cast<size_t>(r)];
            __m128 d = _mm_mul_ps(_mm_set1_ps(e.normal[0]), x);
            d = _mm_add_ps(d, _mm_mul_ps(_mm_set1_ps(e.normal[1]), y));
            d = _mm_add_ps(d, _mm_mul_ps(_mm_set1_ps(e.normal[2]), z));
            d = _mm_add_ps(d, _mm_set1_ps(e.offset));
            sides = _mm_movemask_ps(_mm_cmpgt_ps(d, limit));
            if (sides != 0 && sides != 15) break;
            r = sides != 0 ? e.front : e.back;
        }
        if (r < 0) {
            const uint8_t value = r == kFlatLeafInside ? 1 : 0;
            for (size_t j = 0; j < 4; j++) inside[points[i + j].index] = value;
            continue;
        }
        const Node& e = tree[static_cast<size_t>(r)];
        for (size_t j = 0; j < 4; j++)
            inside[points[i + j].index] =
                flatWalk(tree, (sides >> j) & 1 ? e.front : e.back, points[i + j], threshold) ? 1 : 0;
    }
#endif
    for (; i < n; i++) inside[points[i].index] = flatWalk(tree, ref, points[i], threshold) ? 1 : 0;
}

// Sets inside[] for the points[0..n) (every coordinate finite, within
// bounds) below ref of the tree (size nodes). Groups of more than
// kPrunedPoints are halved without a prune: their boxes are unsure of nearly
// every plane the walk reaches.
template <typename Node>
void insideGroup(InsideScratch& s, const Node* tree, size_t size, int32_t ref, GroupPoint* points, size_t n,
                 const PointBounds& bounds, float threshold, uint8_t* inside, int depth)
{
    if (ref < 0) {
        for (size_t i = 0; i < n; i++) inside[points[i].index] = ref == kFlatLeafInside ? 1 : 0;
        return;
    }
    if (n <= kDirectPoints || depth >= kInsideDepthLimit) {
        walkGroup(tree, ref, points, n, threshold, inside);
        return;
    }
    float lo[4], hi[4];
    bounds.store(lo, hi);
    PointBox box;
    int axis = 0;
    for (int k = 0; k < 3; k++) {
        box.centre[k] = (double(lo[k]) + double(hi[k])) * 0.5;
        box.extent[k] = (double(hi[k]) - double(lo[k])) * 0.5;
        box.size[k] = std::max(std::fabs(double(lo[k])), std::fabs(double(hi[k])));
        if (box.extent[k] > box.extent[axis]) axis = k;
    }
    // Halves about the box's middle on its longest axis.
    PointBounds below, above;
    const size_t left = splitGroup(points, n, axis, box.centre[axis], below, above);
    if (n > kPrunedPoints && left != 0 && left != n) {
        insideGroup(s, tree, size, ref, points, left, below, threshold, inside, depth + 1);
        insideGroup(s, tree, size, ref, points + left, n - left, above, threshold, inside, depth + 1);
        return;
    }
    // The pruned tree of this depth (an earlier group's of the same depth is
    // no longer read) has at most the nodes it is pruned from.
    const size_t d = static_cast<size_t>(depth);
    if (s.trees[d].size() < size) s.trees[d].resize(std::max(size, s.trees[d].size() * 2));
    PrunedNode* const pruned = s.trees[d].data();
    size_t prunedSize = 0;
    const int32_t r = pruneTree(s, tree, ref, box, threshold, pruned, &prunedSize);
    if (r < 0 || prunedSize <= 2 || left == 0 || left == n) {
        walkGroup(pruned, r, points, n, threshold, inside);
        return;
    }
    const PrunedNode* const child = pruned;
    insideGroup(s, child, prunedSize, r, points, left, below, threshold, inside, depth + 1);
    insideGroup(s, child, prunedSize, r, points + left, n - left, above, threshold, inside, depth + 1);
}

}  // namespace

void insideSplitTree(const FlatSplitTree& tree, const InsidePoint* points, std::size_t count, float t, uint8_t* inside)
{
    if (!points || !inside || count == 0) return;
    const float threshold = t * toleranceSmall;
    std::unique_ptr<GroupPoint[]> group(new GroupPoint[count]);
    size_t finite = 0;
    PointBounds bounds;
    for (size_t i = 0; i < count; i++) {
#if defined(__SSE2__)
        // x - x is 0 for every finite x, not a number for infinities and NaN.
        const __m128 v = _mm_load_ps(&points[i].x);
        if ((_mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(v, v), _mm_setzero_ps())) & 7) == 7 && i <= 0xffffffffu) {
            GroupPoint& g = group[finite++];
            _mm_store_ps(&g.x, v);
            g.index = static_cast<uint32_t>(i);
            bounds.add(v);
        } else {
#else
        const InsidePoint& p = points[i];
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && i <= 0xffffffffu) {
            GroupPoint& g = group[finite++];
            g.x = p.x;
            g.y = p.y;
            g.z = p.z;
            g.index = static_cast<uint32_t>(i);
            bounds.add(g);
        } else {
#endif
            inside[i] = flatWalk(tree.nodes.data(), tree.root, points[i], threshold) ? 1 : 0;
        }
    }
    if (finite == 0) return;
    const size_t nodeCount = tree.nodes.size();
    InsideScratch s;
    std::vector<FlatPlaneTerms> ownTerms;
    if (tree.terms.size() != nodeCount) makePlaneTerms(tree.nodes, ownTerms);
    s.nodes = tree.nodes.data();
    s.terms = tree.terms.size() == nodeCount ? tree.terms.data() : ownTerms.data();
    s.root = tree.root;
    s.nodeCount = nodeCount;
    // The chain comes with the terms (flattenSplitTree makes both from the
    // nodes, and both are taken as made); its node numbers are checked where
    // they are read.
    const bool chained = tree.terms.size() == nodeCount && !tree.chain.empty() && tree.chain[0] == tree.root &&
                         tree.chainTerms.size() == tree.chain.size() / 2;
    s.chainLength = chained ? tree.chain.size() : 0;
    s.chain = tree.chain.data();
    s.chainTerms = tree.chainTerms.data();
    s.frames.resize(nodeCount + 1);
    insideGroup(s, tree.nodes.data(), nodeCount, tree.root, group.get(), finite, bounds, threshold, inside, 0);
}

void insideSplitTree(const FlatSplitTree& tree, const Vector3* points, std::size_t count, float t, uint8_t* inside)
{
    if (!points || !inside || count == 0) return;
    std::vector<InsidePoint> lanes(count);
    for (size_t i = 0; i < count; i++) lanes[i] = {points[i].x, points[i].y, points[i].z, 0.0f};
    insideSplitTree(tree, lanes.data(), count, t, inside);
}

// The cutter tree: the cutter's faces as polygons (one per coplanar patch or
// per face), kept in blocks of nearby polygons with their boxes, built into
// a binary partition tree whose nodes come from slabs freed with its root.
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
#include "mesh/mesh_split_internal.h"

using namespace split_engine;

namespace {

// A plane that meets many boxes: small when it is, for the shorter test.
BoxPlane widenedBoxPlane(const float n[3], float offset, double threshold)
{
    BoxPlane p = boxPlane(n, offset, threshold);
    p.fixedMargin = 1e-5 * std::fabs(p.offset) + 1e-30;
    p.small = p.absN[0] <= 1e10 && p.absN[1] <= 1e10 && p.absN[2] <= 1e10 && std::fabs(p.offset) <= 1e25;
    return p;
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
            const __m128 v =
                _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p.x)), _mm_load_ss(&p.z));
            lanesLo = _mm_min_ps(v, lanesLo);
            lanesHi = _mm_max_ps(v, lanesHi);
            notFinite =
                _mm_or_si128(notFinite, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(v), magnitude), largest));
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
    const __m128 l = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)), _mm_mul_ps(ez, ez)));
    const __m128 longEnough = _mm_cmpgt_ps(l, _mm_set1_ps(toleranceMedium));
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), l);
    ex = _mm_mul_ps(ex, inverse);
    ey = _mm_mul_ps(ey, inverse);
    ez = _mm_mul_ps(ez, inverse);
    const __m128 turn =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, next(ex)), _mm_mul_ps(ey, next(ey))), _mm_mul_ps(ez, next(ez)));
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

// Takes the cutter tree's nodes from slabs (see NodeSlab).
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
            NodeSlab* slab =
                static_cast<NodeSlab*>(::operator new(sizeof(NodeSlab) + nextSize * sizeof(SplitTreeNode)));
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

// x rounded to float, upwards where rounding to nearest went below it (x
// at least 0, so a float rounded down is finite and at least 0 and the
// next float up is its bits plus one).
inline float floatAtLeast(double x)
{
    const float w = static_cast<float>(x);
    return double{w} < x ? std::bit_cast<float>(std::bit_cast<uint32_t>(w) + 1u) : w;
}

// The tree is built with its lists kept as blocks of nearby polygons with their
// boxes. Every list holds at most one piece of each cutter polygon, in the
// polygons' order (a polygon cut in two sends one piece to each side), and
// the first of a list gives its node's plane; a block whose box lies surely
// on one side of the plane (by the margin of polygonOnOneSide) has every
// polygon go there whole, so only the polygons of the other blocks are
// classified and cut one by one.
//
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
    std::vector<int32_t> nodeScratch;               // blockTree's, for one node at a time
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
        return {n,
                offset,
                threshold,
                _mm_set1_ps(n.x),
                _mm_set1_ps(n.y),
                _mm_set1_ps(n.z),
                _mm_set1_ps(offset),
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

// The list's first polygon (the least root among the blocks' firsts, at
// list[*first]) and its number of polygons.
void firstOfList(const TreeWork& w, const std::vector<int32_t>& list, size_t* first, size_t* total)
{
    for (size_t i = 0; i < list.size(); i++) {
        const PolygonBlock& block = w.blocks[static_cast<size_t>(list[i])];
        *total += static_cast<size_t>(block.count);
        if (block.firstRoot < w.blocks[static_cast<size_t>(list[*first])].firstRoot) *first = i;
    }
}

// The node's plane is that of the list's first polygon (at list[first]),
// which leaves its block (whose box still holds the rest); a block left
// empty leaves the list.
__attribute__((always_inline)) inline void takeSplitter(TreeWork& w, SplitTreeNode* node, std::vector<int32_t>& list,
                                                        size_t first)
{
    std::vector<CutterPolygon>& pool = w.pool;
    PolygonBlock& block = w.blocks[static_cast<size_t>(list[first])];
    const CutterPolygon& splitter = pool[static_cast<size_t>(block.ids[0])];
    node->normal = splitter.normal;
    node->offset = -dot(splitter.normal, w.triangles[splitter.first].p[0]);
    block.dropFirst();
    if (block.count > 0) block.firstRoot = pool[static_cast<size_t>(block.ids[0])].root;
    if (block.count == 0) {
        w.release(list[first]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(first));
    }
}

// A node's plane in the forms its tests read.
struct TreeNodePlane {
    const SplitTreeNode* node;
    float t;
    BoxPlane plane;
    TreeWork::CornerPlane corners;
};

// Where one node sends the blocks of its list. The list is only rewritten
// in place (kept never passes the block being read): its storage and length
// are read once, not again after each call. The front's blocks (a block
// gives at most one to each side) and the blocks that the box test leaves
// unsure are gathered in the work's scratch until the node's loops are done.
struct NodeBlocks {
    int32_t* listIds;
    size_t listSize;
    int32_t* frontIds;
    int32_t* unsureIds;
    size_t frontCount = 0, unsureCount = 0;
    size_t kept = 0;  // the back's blocks so far, at the start of the list
    size_t backFirst = 0, backTotal = 0;
    int32_t backFirstRoot = INT32_MAX;

    // Block blockId (block) goes on to the back.
    void keep(int32_t blockId, const PolygonBlock& block)
    {
        backTotal += static_cast<size_t>(block.count);
        if (block.firstRoot < backFirstRoot) {
            backFirstRoot = block.firstRoot;
            backFirst = kept;
        }
        listIds[kept++] = blockId;
    }
    void toFront(int32_t blockId) { frontIds[frontCount++] = blockId; }
};

// The blocks' box tests, in a loop of their own with no calls in it (the
// list pointers and counts stay in registers): each block surely on one
// side goes there, the others are left unsure.
__attribute__((always_inline)) inline void sortBlocksByBox(const TreeWork& w, const BoxPlane& plane,
                                                           const BlockPlane& blockTerms, NodeBlocks& to)
{
    for (size_t r = 0; r < to.listSize; r++) {
        const int32_t blockId = to.listIds[r];
        const PolygonBlock& source = w.blocks[static_cast<size_t>(blockId)];
        const SureSide sure = source.smallBox && plane.small ? blockSide(blockTerms, source)
                              : source.boxed                 ? widenedBoxSide(plane, source.box)
                                                             : SureSide::unsure;
        if (sure == SureSide::back) to.keep(blockId, source);
        else if (sure == SureSide::front) to.toFront(blockId);
        else to.unsureIds[to.unsureCount++] = blockId;
    }
}

// Which polygons of the block go whole to the front (bit i of *front for
// slot i) and which to the back: their boxes first (polygonBoxSides); then
// the corners or triangles of the polygons those leave unsure.
__attribute__((always_inline)) inline void polygonSidesOfBlock(const TreeWork& w, const TreeNodePlane& at,
                                                               const BlockPlane& blockTerms, const PolygonBlock& source,
                                                               uint32_t all, uint32_t* frontBits, uint32_t* backBits)
{
    const BoxPlane& plane = at.plane;
    uint32_t front = 0, back = 0;
    if (plane.small) polygonBoxSides(blockTerms, source, &front, &back);
    for (uint32_t rest = all & ~(front | back); rest != 0; rest &= rest - 1) {
        const int i = __builtin_ctz(rest);
        if (plane.small && ((source.lanesSet >> i) & 1u)) {
            const uint32_t one = w.polygonCornersSide(source.ids[i], at.corners);
            front |= (one & TreeWork::kOneSideFront) << i;
            back |= (one >> 1) << i;
            continue;
        }
        const CutterPolygon& polygon = w.pool[static_cast<size_t>(source.ids[i])];
        TriangleSide side;
        if (polygonOnOneSide(polygon, w.trianglesOf(polygon), plane, at.node->normal, at.node->offset, at.t, &side))
            (side == TriangleSide::back ? back : front) |= 1u << i;
    }
    *frontBits = front;
    *backBits = back;
}

// The new blocks one unsure block's polygons go to (-1 none), front then
// back, and whether a polygon was cut.
struct BlockCut {
    int32_t out[2] = {-1, -1};
    bool changed = false;
};

// Pool polygon id goes to the new block of side which (0 front, 1 back).
__attribute__((always_inline)) inline void putPolygon(TreeWork& w, BlockCut& cut, int which, int32_t id)
{
    std::vector<CutterPolygon>& pool = w.pool;
    if (cut.out[which] < 0) cut.out[which] = w.newBlock();
    PolygonBlock& o = w.blocks[static_cast<size_t>(cut.out[which])];
    if (o.count == 0) o.firstRoot = pool[static_cast<size_t>(id)].root;
    o.setSlot(o.count++, id, pool[static_cast<size_t>(id)]);
}

// Cuts pool polygon id by the node's plane: a side that gets no triangle
// leaves the polygon whole on the other; otherwise its pieces on each side
// become pool polygons of the same root.
__attribute__((always_inline)) inline void cutPolygon(TreeWork& w, const TreeNodePlane& at, BlockCut& cut, int32_t id)
{
    std::vector<CutterPolygon>& pool = w.pool;
    std::vector<Triangle>& f = w.frontPieces;  // the polygon's pieces on each side
    std::vector<Triangle>& b = w.backPieces;
    f.clear();
    b.clear();
    for (const Triangle& tr : w.trianglesOf(pool[static_cast<size_t>(id)]))
        cutPolygonTriangle(tr, at.node->normal, at.node->offset, at.t, &f, &b);
    if (b.empty()) putPolygon(w, cut, 0, id);
    else if (f.empty()) putPolygon(w, cut, 1, id);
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
            putPolygon(w, cut, pieces == &f ? 0 : 1, static_cast<int32_t>(pool.size() - 1));
        }
        cut.changed = true;
    }
}

// An unsure block at the node: a block whose polygons all go whole to one
// side goes there as it is, with no new block; otherwise its polygons go to
// one new block per side, those the plane crosses cut. A block none of
// whose polygons was cut that lands whole on one side stays as it was.
__attribute__((always_inline)) inline void sortUnsureBlock(TreeWork& w, const TreeNodePlane& at,
                                                           const BlockPlane& blockTerms, int32_t blockId,
                                                           NodeBlocks& to)
{
    const PolygonBlock& source = w.blocks[static_cast<size_t>(blockId)];
    const int32_t count = source.count;
    const uint32_t all = (1u << count) - 1u;
    uint32_t front, back;
    polygonSidesOfBlock(w, at, blockTerms, source, all, &front, &back);
    if (back == all || front == all) {
        if (back == all) to.keep(blockId, source);
        else to.toFront(blockId);
        return;
    }
    // 0 front, 1 back, 2 neither (the polygon is cut below).
    uint8_t sides[kTreeBlockPolygons];
    for (int32_t i = 0; i < count; i++) sides[i] = (back >> i) & 1u ? 1 : ((front >> i) & 1u ? 0 : 2);
    BlockCut cut;
    for (int32_t i = 0; i < count; i++) {
        const int32_t id = w.blocks[static_cast<size_t>(blockId)].ids[i];
        if (sides[i] != 2) putPolygon(w, cut, sides[i], id);
        else cutPolygon(w, at, cut, id);
    }
    const auto size = [&](int32_t o) { return o < 0 ? 0 : w.blocks[static_cast<size_t>(o)].count; };
    if (!cut.changed && (size(cut.out[0]) == count || size(cut.out[1]) == count)) {
        const bool toFront = size(cut.out[0]) == count;
        w.release(cut.out[toFront ? 0 : 1]);
        if (toFront) to.toFront(blockId);
        else to.keep(blockId, w.blocks[static_cast<size_t>(blockId)]);
        return;
    }
    w.release(blockId);
    if (cut.out[0] >= 0) {
        w.boxBlock(w.blocks[static_cast<size_t>(cut.out[0])]);
        to.toFront(cut.out[0]);
    }
    if (cut.out[1] >= 0) {
        w.boxBlock(w.blocks[static_cast<size_t>(cut.out[1])]);
        to.keep(cut.out[1], w.blocks[static_cast<size_t>(cut.out[1])]);
    }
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
    const float t = w.t;
    SplitTreeNode* root = nullptr;
    SplitTreeNode** link = &root;  // where the next node hangs
    // After the first node the list's first polygon and its number of
    // polygons come from the partition that made the back's list.
    size_t first = 0;
    size_t total = 0;
    firstOfList(w, list, &first, &total);
    for (;;) {
        SplitTreeNode* node = w.nodes.take(kSplitNodeSplitting);
        *link = node;
        takeSplitter(w, node, list, first);
        if (total == 1) {
            node->front = w.nodes.take(kSplitLeafFront);
            node->back = w.nodes.take(kSplitLeafBack);
            break;
        }
        const float normal[3] = {node->normal.x, node->normal.y, node->normal.z};
        const float threshold = -t * toleranceSmall;
        const TreeNodePlane at{node, t, widenedBoxPlane(normal, node->offset, threshold),
                               TreeWork::cornerPlane(node->normal, node->offset, threshold)};
        const BlockPlane blockTerms = blockPlane(at.plane);
        const size_t listSize = list.size();
        if (w.nodeScratch.size() < 2 * listSize) w.nodeScratch.resize(2 * listSize);
        NodeBlocks to{list.data(), listSize, w.nodeScratch.data(), w.nodeScratch.data() + listSize};
        // The box tests first; the unsure blocks' polygon tests and cuts
        // follow. Where a block stands in the lists changes nothing (above).
        sortBlocksByBox(w, at.plane, blockTerms, to);
        for (size_t u = 0; u < to.unsureCount; u++) sortUnsureBlock(w, at, blockTerms, to.unsureIds[u], to);
        list.resize(to.kept);
        if (to.frontCount == 0) {
            node->front = w.nodes.take(kSplitLeafFront);
        } else {
            std::vector<int32_t> frontList = w.lists.takeList();
            frontList.assign(to.frontIds, to.frontIds + to.frontCount);
            node->front = blockTree(w, frontList);  // gives its list up
        }
        if (list.empty()) {
            node->back = w.nodes.take(kSplitLeafBack);
            break;
        }
        link = &node->back;
        first = to.backFirst;
        total = to.backTotal;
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
                  [](const std::pair<uint64_t, int32_t>& x, const std::pair<uint64_t, int32_t>& y) {
                      return x.second < y.second;
                  });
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

}  // namespace

void buildCutterTree(MeshSplitContext* context, MeshObject* cutter, float s, float t)
{
    if (!context) return;
    clearSplitTree(context);
    if (!cutter || !cutter->faces || cutter->faceCount <= 0) return;
    // The builder reads the world positions and the face world normals only.
    computeObjectWorldPositionsAndFaceNormals(cutter);
    const int count = cutter->faceCount;
    const bool patches = context->coplanarPatches != 0;
    auto normalLong = [&](int f) {
        const Vector3& n = cutter->faces[f].normal;
        return dot(n, n) >= 0.25f;
    };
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

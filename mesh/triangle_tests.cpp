// The triangle tests of the split and boolean operations: edge-through-
// triangle tests, the enlarged boxes of triangles, and the grid of box cells
// that finds the pairs of boxes that overlap (each pair once).
#include "mesh/triangle_tests.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

Vector3 sub(Vector3 p, Vector3 q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
float dot(Vector3 p, Vector3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }
Vector3 cross(Vector3 p, Vector3 q) { return {p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x}; }

bool cornersOf(const MeshFace* f, Vector3 p[3])
{
    if (!f || !f->vp[0] || !f->vp[1] || !f->vp[2]) return false;
    for (int i = 0; i < 3; i++) p[i] = f->vp[i]->world;
    return true;
}

#if !defined(__SSE2__)
// The bounds of three coordinates (starting at +-10,000, a NaN skipped)
// scaled by k about their middle.
TriangleBox::Interval scaledInterval(float a, float b, float c, float k)
{
    float lo = 10000.0f, hi = -10000.0f;
    for (const float v : {a, b, c}) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    const float m = (lo + hi) / 2.0f;
    return {m + (lo - m) * k, m + (hi - m) * k};
}
#endif

#if defined(__SSE2__)
// A position in the first three lanes, 0 in the fourth.
__m128 lanesOf(const Vector3& p)
{
    return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p.x))), _mm_load_ss(&p.z));
}

// The three axes at once, lane by lane with scaledInterval's operations in
// its order: minps (maxps) keeps its second operand unless the first is
// below (above) it, as scaledInterval's comparisons do, NaN included.
void scaledEndsOfLanes(const __m128 p[3], float k, __m128& low, __m128& high)
{
    __m128 lo = _mm_set1_ps(10000.0f), hi = _mm_set1_ps(-10000.0f);
    for (int c = 0; c < 3; c++) {
        lo = _mm_min_ps(p[c], lo);
        hi = _mm_max_ps(p[c], hi);
    }
    const __m128 m = _mm_div_ps(_mm_add_ps(lo, hi), _mm_set1_ps(2.0f)), scale = _mm_set1_ps(k);
    low = _mm_add_ps(m, _mm_mul_ps(_mm_sub_ps(lo, m), scale));
    high = _mm_add_ps(m, _mm_mul_ps(_mm_sub_ps(hi, m), scale));
}

// Stores the first three lanes of lo and hi as the box's axes.
void storeEnds(__m128 lo, __m128 hi, TriangleBox::Interval box[3])
{
    static_assert(sizeof(TriangleBox::Interval) == 2 * sizeof(float), "an interval is two floats");
    float* out = &box[0].lo;
    _mm_storeu_ps(out, _mm_unpacklo_ps(lo, hi));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 4), _mm_unpackhi_ps(lo, hi));
}
#endif

void scaledBox(const Vector3 p[3], float k, TriangleBox::Interval box[3])
{
#if defined(__SSE2__)
    const __m128 lanes[3] = {lanesOf(p[0]), lanesOf(p[1]), lanesOf(p[2])};
    __m128 lo, hi;
    scaledEndsOfLanes(lanes, k, lo, hi);
    storeEnds(lo, hi, box);
#else
    box[0] = scaledInterval(p[0].x, p[1].x, p[2].x, k);
    box[1] = scaledInterval(p[0].y, p[1].y, p[2].y, k);
    box[2] = scaledInterval(p[0].z, p[1].z, p[2].z, k);
#endif
}

}  // namespace

bool triangleEdgesCrossTrianglePoints(const Vector3 a[3], const Vector3 b[3], Vector3 n)
{
    const float e = toleranceMedium;
    const float d = -dot(n, b[0]);
    float s[3];
    for (int i = 0; i < 3; i++) s[i] = dot(n, a[i]) + d;
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        const float u = -s[i] / (s[j] - s[i]);
        if (!(u > -e && u < 1.0f + e)) continue;  // a parallel edge gives no finite u
        const Vector3 x = {a[i].x + u * (a[j].x - a[i].x), a[i].y + u * (a[j].y - a[i].y),
                           a[i].z + u * (a[j].z - a[i].z)};
        bool inside = true;
        for (int k = 0; k < 3 && inside; k++) {
            const Vector3 c = cross(sub(x, b[k]), sub(b[(k + 1) % 3], b[k]));
            const float len = std::sqrt(dot(c, c));
            inside = dot(c, n) / len > -e;  // a point on an edge line gives 0 / 0 and fails
        }
        if (inside) return true;
    }
    return false;
}

bool triangleEdgesCrossTriangle(const MeshFace* a, const MeshFace* b)
{
    Vector3 p[3], q[3];
    if (!cornersOf(a, p) || !cornersOf(b, q)) return false;
    return triangleEdgesCrossTrianglePoints(p, q, b->worldNormal);
}

bool trianglesIntersect(const MeshFace* a, const MeshFace* b)
{
    return triangleEdgesCrossTriangle(a, b) || triangleEdgesCrossTriangle(b, a);
}

bool triangleBox(const MeshFace* f, float k, TriangleBox* box)
{
    Vector3 p[3];
    box->valid = cornersOf(f, p);
    if (box->valid) scaledBox(p, k, box->axis);
    return box->valid;
}

namespace {

// appendTriangleBoxesOfCorners; with widen, each box also goes to widened,
// widened on every axis by the margin 1e-5 (|lo| + |hi|) + 1e-30 of its
// bounds there, and the result is whether every valid box's bounds are
// finite numbers in order (true without widen).
template <bool widen>
bool appendBoxesOfCorners(std::span<const MeshFace> faces, std::span<const Vector3> corners, float k,
                          std::vector<TriangleBox>& boxes, std::vector<TriangleBox>* widened)
{
    boxes.reserve(boxes.size() + faces.size());
    if constexpr (widen) widened->reserve(widened->size() + faces.size());
    const std::size_t n = corners.size();
    bool ordinary = true;
    // Made in blocks on the stack, each block then appended whole: with no
    // call in the loop over a block, the lanes' constants are made once.
    constexpr std::size_t kBlock = 64;
    TriangleBox made[kBlock], madeWide[widen ? kBlock : 1];
    for (std::size_t done = 0; done < faces.size(); done += kBlock) {
        const std::size_t count = std::min(kBlock, faces.size() - done);
        for (std::size_t i = 0; i < count; i++) {
            const MeshFace& f = faces[done + i];
            TriangleBox& box = made[i];
            TriangleBox* const wide = widen ? &madeWide[i] : nullptr;
            // A negative number is beyond every index as unsigned.
            const std::size_t a = static_cast<uint32_t>(f.v[0]), b = static_cast<uint32_t>(f.v[1]),
                              c = static_cast<uint32_t>(f.v[2]);
            if ((a >= n) | (b >= n) | (c >= n)) {
                box = TriangleBox{{{0, 0}, {0, 0}, {0, 0}}, false};
                if constexpr (widen) *wide = box;
                continue;
            }
            box.valid = true;
#if defined(__SSE2__)
            const __m128 lanes[3] = {lanesOf(corners[a]), lanesOf(corners[b]), lanesOf(corners[c])};
            __m128 lo, hi;
            scaledEndsOfLanes(lanes, k, lo, hi);
            storeEnds(lo, hi, box.axis);
            if constexpr (widen) {
                // The margin lane by lane in the scalar loop's order below; the
                // fourth lane is not read.
                constexpr float kMax = std::numeric_limits<float>::max();
                const __m128 sign = _mm_set1_ps(-0.0f);
                const __m128 inOrder =
                    _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(lo, _mm_set1_ps(-kMax)), _mm_cmple_ps(lo, hi)),
                               _mm_cmple_ps(hi, _mm_set1_ps(kMax)));
                ordinary &= (_mm_movemask_ps(inOrder) & 7) == 7;
                const __m128 magnitude = _mm_add_ps(_mm_andnot_ps(sign, lo), _mm_andnot_ps(sign, hi));
                const __m128 m = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1e-5f), magnitude), _mm_set1_ps(1e-30f));
                wide->valid = true;
                storeEnds(_mm_sub_ps(lo, m), _mm_add_ps(hi, m), wide->axis);
            }
#else
            const Vector3 p[3] = {corners[a], corners[b], corners[c]};
            scaledBox(p, k, box.axis);
            if constexpr (widen) {
                constexpr float kMax = std::numeric_limits<float>::max();
                *wide = box;
                for (TriangleBox::Interval& x : wide->axis) {
                    ordinary &= (x.lo >= -kMax) & (x.lo <= x.hi) & (x.hi <= kMax);
                    const float m = 1e-5f * (std::fabs(x.lo) + std::fabs(x.hi)) + 1e-30f;
                    x.lo -= m;
                    x.hi += m;
                }
            }
#endif
        }
        boxes.insert(boxes.end(), made, made + count);
        if constexpr (widen) widened->insert(widened->end(), madeWide, madeWide + count);
    }
    return ordinary;
}

}  // namespace

void appendTriangleBoxesOfCorners(std::span<const MeshFace> faces, std::span<const Vector3> corners, float k,
                                  std::vector<TriangleBox>& boxes)
{
    appendBoxesOfCorners<false>(faces, corners, k, boxes, nullptr);
}

bool appendWidenedTriangleBoxesOfCorners(std::span<const MeshFace> faces, std::span<const Vector3> corners, float k,
                                         std::vector<TriangleBox>& boxes, std::vector<TriangleBox>& widened)
{
    return appendBoxesOfCorners<true>(faces, corners, k, boxes, &widened);
}

bool triangleBoxesOverlap(const TriangleBox& a, const TriangleBox& b)
{
    if (!a.valid || !b.valid) return false;
    for (int axis = 0; axis < 3; axis++) {
        const TriangleBox::Interval &ba = a.axis[axis], &bb = b.axis[axis];
        if (bb.lo > ba.hi && bb.hi > ba.hi) return false;
        if (bb.lo < ba.lo && bb.hi < ba.lo) return false;
    }
    return true;
}

bool triangleBoxesOverlap(const MeshFace* a, const MeshFace* b, float k)
{
    TriangleBox ba, bb;
    return triangleBox(a, k, &ba) && triangleBox(b, k, &bb) && triangleBoxesOverlap(ba, bb);
}

bool segmentCrossesFace(Vector3 a, Vector3 b, const MeshFace* face, Vector3* crossing)
{
    Vector3 v[3];
    if (!cornersOf(face, v)) return false;
    const Vector3 n = face->worldNormal;
    const float da = dot(n, sub(a, v[0])), db = dot(n, sub(b, v[0]));
    if (!(da * db < 0.0f)) return false;
    const float k = da / (da - db);
    const Vector3 x = {a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k, a.z + (b.z - a.z) * k};
    for (int i = 0; i < 3; ++i) {
        const Vector3 vi = v[i], vj = v[(i + 1) % 3];
        if (dot(n, cross(sub(x, vi), sub(vj, vi))) < 0.0f) return false;
    }
    *crossing = x;
    return true;
}

namespace {

#if defined(__SSE2__)
// The low and the high ends of the box's three axes; the fourth lane
// repeats the third.
void boxEnds(const TriangleBox& box, __m128& lo, __m128& hi)
{
    // Both loads unaligned: a box in an array is aligned to its floats only.
    const float* const p = &box.axis[0].lo;
    const __m128 first = _mm_loadu_ps(p);                                                            // lo0 hi0 lo1 hi1
    const __m128 last = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)));  // lo2 hi2
    lo = _mm_shuffle_ps(first, last, _MM_SHUFFLE(0, 0, 2, 0));
    hi = _mm_shuffle_ps(first, last, _MM_SHUFFLE(1, 1, 3, 1));
}
#endif

// Finite bounds in order on every axis: lo >= -max and hi <= max with
// lo <= hi holds for finite numbers only (each comparison fails on a NaN).
bool ordinaryBounds(const TriangleBox& box)
{
    constexpr float kMax = std::numeric_limits<float>::max();
#if defined(__SSE2__)
    // The three axes at once: cmpgeps and cmpleps fail on a NaN as the
    // scalar comparisons do.
    __m128 lo, hi;
    boxEnds(box, lo, hi);
    const __m128 ordinary = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(lo, _mm_set1_ps(-kMax)), _mm_cmple_ps(lo, hi)),
                                       _mm_cmple_ps(hi, _mm_set1_ps(kMax)));
    return (_mm_movemask_ps(ordinary) & 7) == 7;
#else
    bool ordinary = true;
    for (const TriangleBox::Interval& i : box.axis) ordinary &= (i.lo >= -kMax) & (i.lo <= i.hi) & (i.hi <= kMax);
    return ordinary;
#endif
}

// A box whose bounds are finite numbers in order on every axis: for it the
// overlap test is the overlap of closed intervals, which a grid can pair.
bool ordinaryBox(const TriangleBox& box)
{
    if (!box.valid) return true;  // pairs with nothing: no need to test it
    return ordinaryBounds(box);
}

// Whether a box of finite bounds in order meets some point of the bound of
// cells.
[[maybe_unused]] bool meetsBound(const TriangleBox& box, const TriangleBoxCells& cells)
{
    for (int k = 0; k < 3; k++)
        if (box.axis[k].hi < cells.boundLo[k] || box.axis[k].lo > cells.boundHi[k]) return false;
    return true;
}

// A fixed box (the bound of cells, or the extent of a grid) that many boxes
// are tested against, its ends in lanes once (the fourth lane repeating the
// third): whether a box lies inside it, whether a box lies beyond it on some
// axis. The comparisons are the scalar ones, lane by lane.
class FixedBox {
public:
    FixedBox(const float lo[3], const float hi[3])
    {
#if defined(__SSE2__)
        lo_ = _mm_setr_ps(lo[0], lo[1], lo[2], lo[2]);
        hi_ = _mm_setr_ps(hi[0], hi[1], hi[2], hi[2]);
#else
        for (int k = 0; k < 3; k++) {
            lo_[k] = lo[k];
            hi_[k] = hi[k];
        }
#endif
    }
    // lo >= fixed lo and hi <= fixed hi on every axis.
    bool holds(const TriangleBox& box) const
    {
#if defined(__SSE2__)
        __m128 lo, hi;
        boxEnds(box, lo, hi);
        return (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(lo, lo_), _mm_cmple_ps(hi, hi_))) & 7) == 7;
#else
        for (int k = 0; k < 3; k++)
            if (!(box.axis[k].lo >= lo_[k] && box.axis[k].hi <= hi_[k])) return false;
        return true;
#endif
    }
    // hi < fixed lo or lo > fixed hi on some axis.
    bool missedBy(const TriangleBox& box) const
    {
#if defined(__SSE2__)
        __m128 lo, hi;
        boxEnds(box, lo, hi);
        return (_mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(hi, lo_), _mm_cmpgt_ps(lo, hi_))) & 7) != 0;
#else
        for (int k = 0; k < 3; k++)
            if (box.axis[k].hi < lo_[k] || box.axis[k].lo > hi_[k]) return true;
        return false;
#endif
    }

private:
#if defined(__SSE2__)
    __m128 lo_, hi_;
#else
    float lo_[3], hi_[3];
#endif
};

// A uniform grid over the bounds of a set of boxes; a box covers the cells
// from the cell of its low end to the cell of its high end on each axis. The
// cell of a coordinate is monotone in it, so two overlapping boxes share a
// cell.
struct BoxGrid {
    float lo[3] = {0, 0, 0}, scale[3] = {0, 0, 0};
    int cells[3] = {1, 1, 1};

#if defined(__SSE2__)
    // lo, scale and the last cell of each axis in lanes (the fourth lane 0),
    // made by settle() once the three axes are set.
    __m128 origin = _mm_setzero_ps(), factor = _mm_setzero_ps(), top = _mm_setzero_ps();
    void settle()
    {
        origin = _mm_setr_ps(lo[0], lo[1], lo[2], 0.0f);
        factor = _mm_setr_ps(scale[0], scale[1], scale[2], 0.0f);
        top = _mm_setr_ps(float(cells[0] - 1), float(cells[1] - 1), float(cells[2] - 1), 0.0f);
    }
    // The cell of both ends on the three axes at once, lane by lane with
    // cellOf's operations (maxps and minps give the bound where its clamp
    // does, for every number; a coordinate so far outside an axis of one
    // cell that its product is not a number gets that cell). The fourth
    // lane, the third axis again times a factor of 0, is not read.
    void range(const TriangleBox& box, int first[3], int last[3]) const
    {
        __m128 low, high;
        boxEnds(box, low, high);
        const auto cellsOf = [&](__m128 x) {
            return _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_sub_ps(x, origin), factor), _mm_setzero_ps()), top);
        };
        alignas(16) int32_t f[4], l[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(f), _mm_cvttps_epi32(cellsOf(low)));
        _mm_store_si128(reinterpret_cast<__m128i*>(l), _mm_cvttps_epi32(cellsOf(high)));
        for (int k = 0; k < 3; k++) {
            first[k] = f[k];
            last[k] = l[k];
        }
    }
#else
    void settle() {}
    int cellOf(int axis, float x) const
    {
        const float f = (x - lo[axis]) * scale[axis];
        if (!(f > 0.0f)) return 0;  // a product that is not a number too
        return static_cast<int>(std::min(f, static_cast<float>(cells[axis] - 1)));
    }
    void range(const TriangleBox& box, int first[3], int last[3]) const
    {
        for (int k = 0; k < 3; k++) {
            first[k] = cellOf(k, box.axis[k].lo);
            last[k] = cellOf(k, box.axis[k].hi);
        }
    }
#endif
    size_t index(int x, int y, int z) const
    {
        return (static_cast<size_t>(z) * static_cast<size_t>(cells[1]) + static_cast<size_t>(y)) *
                   static_cast<size_t>(cells[0]) +
               static_cast<size_t>(x);
    }
};

constexpr size_t kWideBoxCells = 64;  // a box over more cells is tested against every box instead
// The most boxes a grid takes: an entry holds a box's number.
constexpr std::size_t kMostGridBoxes = std::size_t(1) << 30;

BoxGrid gridOfCells(const TriangleBoxCells& cells)
{
    BoxGrid grid;
    for (int k = 0; k < 3; k++) {
        grid.lo[k] = cells.lo[k];
        grid.scale[k] = cells.scale[k];
        grid.cells[k] = cells.cells[k];
    }
    grid.settle();
    return grid;
}

// Each cell's entries come in two parts, the boxes whose range starts before
// the cell on the x axis, then those starting there; each part in four runs
// by where the cell lies in the box's range on the y and z axes (after the
// box's first cell on y only, at the first on both, after the first on z
// only, after on both): the runs a search takes from a part are consecutive.
// kRunOf[bits] is the run of a box in a cell with bit 1 set when the cell
// lies after the box's first on the y axis and bit 2 after its first on z.
constexpr int kRunOf[4] = {1, 0, 2, 3};
constexpr size_t kCellRuns = 8;  // the starts a cell keeps in TriangleBoxCells::start

// Calls visit(box) once for each box of the cells sharing a cell with the
// range first .. last, in the first cell of the range the two share: the
// first cell of a row takes the boxes of both parts, a later one only those
// starting there on the x axis; a row of the range after its first on the y
// (z) axis only the boxes whose range starts there on that axis (the runs
// lo .. hi of each part: in the range's first row and layer every run, in a
// later row the runs at the boxes' first cell on y, in a later layer those
// at their first on z).
template <typename Visit>
void forEachBoxOnce(const TriangleBoxCells& cells, const BoxGrid& grid, const int first[3], const int last[3],
                    Visit visit)
{
    const uint32_t* const entries = cells.entries.get();
    const size_t row = static_cast<size_t>(last[0] - first[0]);
    const int rows = last[1] - first[1], layers = last[2] - first[2];
    const size_t rowStep = kCellRuns * static_cast<size_t>(grid.cells[0]);
    const size_t layerStep = rowStep * static_cast<size_t>(grid.cells[1]);
    // The runs lo .. hi of a row from its first cell s; the rows by strides
    // from the range's first cell, the runs of each kind of row fixed.
    const auto visitRow = [&](const uint32_t* s, size_t lo, size_t hi) {
        for (uint32_t e = s[lo], end = s[hi]; e < end; e++) visit(entries[e]);
        for (size_t c = 0; c <= row; c++, s += kCellRuns)
            for (uint32_t e = s[4 + lo], end = s[4 + hi]; e < end; e++) visit(entries[e]);
    };
    const uint32_t* layer = cells.start.data() + kCellRuns * grid.index(first[0], first[1], first[2]);
    visitRow(layer, 0, 4);
    for (int y = 1; y <= rows; y++) visitRow(layer + y * rowStep, 1, 3);
    for (int z = 1; z <= layers; z++) {
        layer += layerStep;
        visitRow(layer, 0, 2);
        for (int y = 1; y <= rows; y++) visitRow(layer + y * rowStep, 1, 2);
    }
}

// The bounds of the boxes ids (at least one): the grid's low corner, the
// high corner in hi, and per axis the sum of the boxes' extents.
__attribute__((always_inline)) inline void boundsOfBoxes(const std::vector<TriangleBox>& boxes,
                                                         std::span<const std::size_t> ids, BoxGrid& grid, float hi[3],
                                                         float extent[3])
{
#if defined(__SSE2__)
    // The three axes at once, in the boxes' order: minps (maxps) keeps its
    // second operand unless the first is below (above) it, as std::min
    // (std::max) does, and the bounds are finite, so starting from the
    // infinities gives the first box's ends as before.
    __m128 low = _mm_set1_ps(INFINITY), high = _mm_set1_ps(-INFINITY), sum = _mm_setzero_ps();
    for (std::size_t j : ids) {
        __m128 lo, up;
        boxEnds(boxes[j], lo, up);
        low = _mm_min_ps(lo, low);
        high = _mm_max_ps(up, high);
        sum = _mm_add_ps(sum, _mm_sub_ps(up, lo));
    }
    alignas(16) float l[4], h[4], e[4];
    _mm_store_ps(l, low);
    _mm_store_ps(h, high);
    _mm_store_ps(e, sum);
    for (int k = 0; k < 3; k++) {
        grid.lo[k] = l[k];
        hi[k] = h[k];
        extent[k] = e[k];
    }
#else
    for (int k = 0; k < 3; k++) {
        grid.lo[k] = boxes[ids[0]].axis[k].lo;
        hi[k] = boxes[ids[0]].axis[k].hi;
    }
    for (std::size_t j : ids)
        for (int k = 0; k < 3; k++) {
            grid.lo[k] = std::min(grid.lo[k], boxes[j].axis[k].lo);
            hi[k] = std::max(hi[k], boxes[j].axis[k].hi);
            extent[k] += boxes[j].axis[k].hi - boxes[j].axis[k].lo;
        }
#endif
}

// The grid's cells over [grid.lo, hi] for boxCount boxes whose extents sum
// to extent: cells about the size of an average box (with runs, a little
// larger: a search then reads only the entries it takes, and each cell keeps
// eight starts), at most 256 an axis and a few cells per box, the widest
// axis halved until they fit.
__attribute__((always_inline)) inline void sizeGrid(BoxGrid& grid, const float hi[3], const float extent[3],
                                                    std::size_t boxCount, bool withRuns)
{
    const double budget = 4.0 * static_cast<double>(boxCount) + 64.0;
    const double cellSize = withRuns ? 1.2 : 1.0;
    for (int k = 0; k < 3; k++) {
        const double span = double(hi[k]) - double(grid.lo[k]);
        const double mean = double(extent[k]) / static_cast<double>(boxCount);
        double n = mean > 0.0 ? span / (mean * cellSize) : 1.0;
        if (!(n >= 1.0)) n = 1.0;
        grid.cells[k] = static_cast<int>(std::min(n, 256.0));
    }
    while (double(grid.cells[0]) * grid.cells[1] * grid.cells[2] > budget) {
        int widest = 0;
        for (int k = 1; k < 3; k++)
            if (grid.cells[k] > grid.cells[widest]) widest = k;
        grid.cells[widest] = std::max(1, grid.cells[widest] / 2);
    }
    for (int k = 0; k < 3; k++) {
        const double span = double(hi[k]) - double(grid.lo[k]);
        grid.scale[k] = span > 0.0 ? static_cast<float>(grid.cells[k] / span) : 0.0f;
    }
    grid.settle();
}

// Calls visit(c) for each row of a box's range, layer by layer, with c at
// the slot of the box's run of the first part in the row's first cell
// (cell: the slots of the range's first cell); c[4] is the same run of the
// second part. In the first layer the first row takes the run at the box's
// first cell on both axes, the later rows the run after its first on y
// only; in a later layer the first row takes the run after its first on z
// only, the later rows the run after on both. Shared by the count pass and
// the fill.
template <typename Visit>
__attribute__((always_inline)) inline void forEachRunRow(uint32_t* cell, int layers, int rows, size_t rowStride,
                                                         size_t layerStride, Visit visit)
{
    // The layer's first row at run first, its later rows at run later.
    const auto layerRows = [&](uint32_t* c, size_t first, size_t later) {
        visit(c + first);
        c += later;
        for (int y = 1; y <= rows; y++) {
            c += kCellRuns * rowStride;
            visit(c);
        }
    };
    layerRows(cell, kRunOf[0], kRunOf[1]);
    for (int z = 1; z <= layers; z++) {
        cell += kCellRuns * layerStride;
        layerRows(cell, kRunOf[2], kRunOf[3]);
    }
}

// Each placed box's range as the count pass found it, for the fill: its
// first cell (under 2^24: at most 256 cells an axis) and the cells after
// the first on each axis (a placed box covers at most kWideBoxCells cells,
// so each fits a byte). Every one the fill reads is written here.
struct PlacedRange {
    uint32_t cell;
    uint8_t row, rows, layers;
};
static_assert(kWideBoxCells < 256, "a range's extent fits a byte");

// The count pass: each box of ids marked placed (1 in cells, 2 wide: wide
// boxes aside) and its range kept, and the counts of its runs entered. The
// count of run r of boxes starting in cell c on the x axis goes to
// start[8 c + 4 + r + 1]; the other part's counts change along a row only
// where a box's row starts or ends, so start[8 c + r + 1] takes their change
// from the cell before (one added after a row's first cell, one taken away
// after its last, in modular arithmetic; the cell past the last takes the
// last cell's, and is dropped after). With one run a cell, start[c + 1]
// takes the change of the cell's count (one added at a row's first cell,
// one taken away after its last).
template <bool once>
__attribute__((always_inline)) inline void countRuns(const std::vector<TriangleBox>& boxes,
                                                     std::span<const std::size_t> ids, const BoxGrid& grid,
                                                     TriangleBoxCells& cells, PlacedRange* ranges)
{
    std::vector<uint32_t>& start = cells.start;
    std::vector<std::size_t>& wide = cells.wide;
    std::vector<uint8_t>& placed = cells.placed;
    const size_t rowStride = static_cast<size_t>(grid.cells[0]);
    const size_t layerStride = rowStride * static_cast<size_t>(grid.cells[1]);
    int first[3], last[3];
    for (std::size_t g = 0; g < ids.size(); g++) {
        const std::size_t j = ids[g];
        placed[j] = 1;
        grid.range(boxes[j], first, last);
        const size_t covered =
            size_t(last[0] - first[0] + 1) * size_t(last[1] - first[1] + 1) * size_t(last[2] - first[2] + 1);
        if (covered > kWideBoxCells) {
            placed[j] = 2;
            wide.push_back(j);
            continue;
        }
        // The range in locals: the counts are written through pointers the
        // compiler must assume may reach it.
        const size_t row = static_cast<size_t>(last[0] - first[0]);
        const int rows = last[1] - first[1], layers = last[2] - first[2];
        uint32_t* const counts = start.data() + 1;
        size_t layer = grid.index(first[0], first[1], first[2]);
        ranges[g] = {static_cast<uint32_t>(layer), static_cast<uint8_t>(row), static_cast<uint8_t>(rows),
                     static_cast<uint8_t>(layers)};
        if constexpr (!once) {
            for (int z = 0; z <= layers; z++, layer += layerStride) {
                uint32_t* c = counts + layer;
                for (int y = 0; y <= rows; y++, c += rowStride) {
                    c[0]++;
                    c[row + 1]--;
                }
            }
            continue;
        }
        forEachRunRow(counts + kCellRuns * layer, layers, rows, rowStride, layerStride, [&](uint32_t* c) {
            c[4]++;
            c[kCellRuns]++;
            c[kCellRuns * (row + 1)]--;
        });
    }
}

// One pass turns the counts into where each run's entries go: start[8 c +
// r + 1] (start[c + 1] with one run a cell) is the run's first entry while
// the boxes are placed, and its end (the next run's first) after. The
// entries' room is made for the total.
template <bool once>
__attribute__((always_inline)) inline void startsOfRuns(TriangleBoxCells& cells, size_t cellCount)
{
    constexpr size_t runs = once ? kCellRuns : 1;
    std::vector<uint32_t>& start = cells.start;
    uint32_t* const s = start.data();
    uint32_t later[4] = {0, 0, 0, 0}, count = 0;
    if constexpr (!once) {
        for (size_t c = 0; c < cellCount; c++) {
            later[0] += s[c + 1];
            s[c + 1] = count;
            count += later[0];
        }
    } else {
        for (size_t c = 0; c < cellCount; c++) {
            uint32_t* const cell = s + kCellRuns * c + 1;
            for (size_t r = 0; r < 4; r++) {
                later[r] += cell[r];
                cell[r] = count;
                count += later[r];
            }
            for (size_t r = 4; r < kCellRuns; r++) {
                const uint32_t n = cell[r];
                cell[r] = count;
                count += n;
            }
        }
    }
    start.resize(runs * cellCount + 1);
    cells.entries.reset(new uint32_t[count]);
}

// The fill: each placed box's number into the entries of its runs. Neither
// the entries nor the starts are cleared first: each is written whole.
template <bool once>
__attribute__((always_inline)) inline void fillRuns(std::span<const std::size_t> ids, const BoxGrid& grid,
                                                    TriangleBoxCells& cells, const PlacedRange* ranges)
{
    const size_t rowStride = static_cast<size_t>(grid.cells[0]);
    const size_t layerStride = rowStride * static_cast<size_t>(grid.cells[1]);
    const std::vector<uint8_t>& placed = cells.placed;
    uint32_t* const entries = cells.entries.get();
    uint32_t* const fill = cells.start.data() + 1;
    for (std::size_t g = 0; g < ids.size(); g++) {
        const std::size_t j = ids[g];
        if (placed[j] == 2) continue;
        const PlacedRange range = ranges[g];
        const size_t row = range.row;
        const int rows = range.rows, layers = range.layers;
        const uint32_t entry = static_cast<uint32_t>(j);
        size_t layer = range.cell;
        if constexpr (!once) {
            for (int z = 0; z <= layers; z++, layer += layerStride) {
                uint32_t* c = fill + layer;
                for (int y = 0; y <= rows; y++, c += rowStride)
                    for (size_t x = 0; x <= row; x++) entries[c[x]++] = entry;
            }
            continue;
        }
        forEachRunRow(fill + kCellRuns * layer, layers, rows, rowStride, layerStride, [&](uint32_t* c) {
            entries[c[4]++] = entry;
            for (uint32_t *f = c + kCellRuns, *end = c + kCellRuns * (row + 1); f != end; f += kCellRuns)
                entries[f[0]++] = entry;
        });
    }
}

// The grid over the ordinary valid boxes ids (at least one) of the set: with
// `once`, each cell's entries in the runs forEachBoxOnce reads; without, in
// one run a cell, for the search for a first hit only.
template <bool once>
void placeBoxes(const std::vector<TriangleBox>& boxes, std::span<const std::size_t> ids, TriangleBoxCells& cells)
{
    constexpr size_t runs = once ? kCellRuns : 1;
    cells.runs = runs;
    cells.boxCount = boxes.size();
    cells.placed.assign(boxes.size(), 0);
    cells.wide.clear();
    // The grid over the boxes, cells about the size of an average box, at
    // most a few cells per box.
    BoxGrid grid;
    float extent[3] = {0, 0, 0};
    boundsOfBoxes(boxes, ids, grid, cells.hi, extent);
    sizeGrid(grid, cells.hi, extent, ids.size(), once);
    // The boxes by cell and run (counted, then placed); wide boxes aside.
    const size_t cellCount = static_cast<size_t>(grid.cells[0]) * grid.cells[1] * grid.cells[2];
    cells.start.assign(runs * (cellCount + 1) + 1, 0);
    const std::unique_ptr<PlacedRange[]> ranges(new PlacedRange[ids.size()]);
    countRuns<once>(boxes, ids, grid, cells, ranges.get());
    startsOfRuns<once>(cells, cellCount);
    fillRuns<once>(ids, grid, cells, ranges.get());
    for (int k = 0; k < 3; k++) {
        cells.lo[k] = grid.lo[k];
        cells.scale[k] = grid.scale[k];
        cells.cells[k] = grid.cells[k];
    }
}

// The numbers of the valid ordinary boxes, in order, written to ids (room
// for every box): each number is written at the count and counted when its
// box is one, with no branch on which are valid. other(i) is called for
// each valid box that is not ordinary.
template <typename Other>
std::span<const std::size_t> validOrdinaryBoxes(const std::vector<TriangleBox>& boxes, std::size_t* ids, Other other)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < boxes.size(); i++) {
        if (!ordinaryBox(boxes[i])) {
            other(i);
            continue;
        }
        ids[count] = i;
        count += boxes[i].valid;
    }
    return {ids, count};
}

// markOverlappingBoxes; with touchedB null only A's marks are wanted, so the
// search for a box of A ends at the first box of B it meets. cellsOfB: the
// grid made for b already, or null to make it here.
void markBoxes(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b, std::vector<uint8_t>& touchedA,
               std::vector<uint8_t>* touchedBOut, const TriangleBoxCells* cellsOfB = nullptr)
{
    touchedA.assign(a.size(), 0);
    std::vector<uint8_t> unusedB;
    std::vector<uint8_t>& touchedB = touchedBOut ? *touchedBOut : unusedB;
    const bool bothSides = touchedBOut != nullptr;
    touchedB.assign(bothSides ? b.size() : 0, 0);
    auto test = [&](std::size_t i, std::size_t j) {
        if (!triangleBoxesOverlap(a[i], b[j])) return;
        touchedA[i] = 1;
        if (bothSides) touchedB[j] = 1;
    };
    // The same for two valid ordinary boxes: the overlap of closed intervals.
    auto testOrdinary = [&](std::size_t i, std::size_t j) {
        const TriangleBox::Interval *x = a[i].axis, *y = b[j].axis;
        for (int k = 0; k < 3; k++)
            if (y[k].lo > x[k].hi || x[k].lo > y[k].hi) return;
        touchedA[i] = 1;
        if (bothSides) touchedB[j] = 1;
    };
    // Boxes the grid cannot place meet every box of the other side.
    const std::unique_ptr<std::size_t[]> ordinaryA(new std::size_t[a.size()]);
    const std::span<const std::size_t> gridA = validOrdinaryBoxes(a, ordinaryA.get(), [&](std::size_t i) {
        for (std::size_t j = 0; j < b.size() && (bothSides || !touchedA[i]); j++) test(i, j);
    });
    std::vector<std::size_t> gridB;
    const auto testAll = [&](std::size_t j) {
        for (std::size_t i = 0; i < a.size(); i++)
            if (bothSides || !touchedA[i]) test(i, j);
    };
    if (cellsOfB) {
        for (std::size_t j : cellsOfB->unplaced) testAll(j);
    } else {
        for (std::size_t j = 0; j < b.size(); j++) {
            if (!b[j].valid) continue;
            if (ordinaryBox(b[j]) && b.size() <= kMostGridBoxes) gridB.push_back(j);
            else testAll(j);
        }
    }
    // The boxes set aside meet no box inside the bound.
    if (cellsOfB && !cellsOfB->aside.empty()) {
        const FixedBox bound(cellsOfB->boundLo, cellsOfB->boundHi);
        for (std::size_t i : gridA) {
            if (bound.holds(a[i])) continue;
            for (std::size_t j : cellsOfB->aside) {
                if (!bothSides && touchedA[i]) break;
                testOrdinary(i, j);
            }
        }
    }
    if (gridA.empty() || (cellsOfB ? cellsOfB->start.empty() : gridB.empty())) return;
    TriangleBoxCells made;
    if (!cellsOfB) {
        if (bothSides) placeBoxes<true>(b, gridB, made);
        else placeBoxes<false>(b, gridB, made);
    }
    const TriangleBoxCells& cells = cellsOfB ? *cellsOfB : made;
    const BoxGrid grid = gridOfCells(cells);
    const float* hi = cells.hi;
    const std::vector<uint32_t>& start = cells.start;
    const size_t runs = cells.runs;
    const uint32_t* const entries = cells.entries.get();
    const std::vector<std::size_t>& wide = cells.wide;
    const std::vector<uint8_t>& placed = cells.placed;
    const size_t rowStep = runs * static_cast<size_t>(grid.cells[0]);
    const size_t layerStep = rowStep * static_cast<size_t>(grid.cells[1]);
    int first[3], last[3];
    const FixedBox extent(grid.lo, hi);

    // Each box of A against the boxes of the cells it covers (each pair
    // once) and against the wide boxes.
    for (std::size_t i : gridA) {
        if (extent.missedBy(a[i]) || (!bothSides && touchedA[i])) continue;
        for (std::size_t j : wide) {
            testOrdinary(i, j);
            if (!bothSides && touchedA[i]) break;
        }
        if (!bothSides && touchedA[i]) continue;
        grid.range(a[i], first, last);
        const size_t covered =
            size_t(last[0] - first[0] + 1) * size_t(last[1] - first[1] + 1) * size_t(last[2] - first[2] + 1);
        if (covered > kWideBoxCells) {
            for (std::size_t j = 0; j < b.size(); j++) {
                if (placed[j] == 1) testOrdinary(i, j);
                if (!bothSides && touchedA[i]) break;
            }
            continue;
        }
        // The cells of a row of the range are consecutive, and so are their
        // entries: one run of entries per row.
        // A's box in locals: the marks are bytes, which the compiler must
        // assume may overwrite it.
        float x0[3], x1[3];
        for (int k = 0; k < 3; k++) {
            x0[k] = a[i].axis[k].lo;
            x1[k] = a[i].axis[k].hi;
        }
        const auto meets = [&](std::size_t j) {
            const TriangleBox::Interval* y = b[j].axis;
            return !(y[0].lo > x1[0] || x0[0] > y[0].hi || y[1].lo > x1[1] || x0[1] > y[1].hi || y[2].lo > x1[2] ||
                     x0[2] > y[2].hi);
        };
        if (!bothSides) {
            // The first box met is enough (no need to skip boxes met twice).
            // The rows of the range by strides from its first cell, each
            // row's entries from its first cell's start to the start after
            // its last.
            const size_t across = runs * static_cast<size_t>(last[0] - first[0] + 1);
            const int rows = last[1] - first[1], layers = last[2] - first[2];
            const auto meetsAny = [&]() {
                const uint32_t* layer = start.data() + runs * grid.index(first[0], first[1], first[2]);
                for (int z = 0; z <= layers; z++, layer += layerStep) {
                    const uint32_t* r = layer;
                    for (int y = 0; y <= rows; y++, r += rowStep)
                        for (uint32_t e = r[0], end = r[across]; e < end; e++)
                            if (meets(entries[e])) return true;
                }
                return false;
            };
            if (meetsAny()) touchedA[i] = 1;
            continue;
        }
        // A pair whose two boxes are both marked can add no mark.
        bool markedA = touchedA[i] != 0;
        forEachBoxOnce(cells, grid, first, last, [&](std::size_t j) {
            if ((markedA && touchedB[j]) || !meets(j)) return;
            markedA = true;
            touchedB[j] = 1;
        });
        if (markedA) touchedA[i] = 1;
    }
}

}  // namespace

void markOverlappingBoxes(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b,
                          std::vector<uint8_t>& touchedA, std::vector<uint8_t>& touchedB)
{
    markBoxes(a, b, touchedA, &touchedB);
}

void markBoxesMeetingAny(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b,
                         std::vector<uint8_t>& touchedA)
{
    markBoxes(a, b, touchedA, nullptr);
}

namespace {

void indexBoxes(const std::vector<TriangleBox>& boxes, const TriangleBox* bound, TriangleBoxCells& cells)
{
    cells = TriangleBoxCells{};
    cells.boxCount = boxes.size();
    if (bound && bound->valid && ordinaryBounds(*bound)) {
        cells.bounded = true;
        for (int k = 0; k < 3; k++) {
            cells.boundLo[k] = bound->axis[k].lo;
            cells.boundHi[k] = bound->axis[k].hi;
        }
    }
    // The boxes placed from the front of one array and those set aside from
    // its back, each box written to both ends and counted in the one it
    // belongs to (which of the two a box goes to follows where it lies,
    // which a branch would guess poorly). The two ends meet only at the box
    // being written: both slots free, or one slot taking the box twice.
    const std::size_t n = boxes.size();
    const std::unique_ptr<std::size_t[]> ids(new std::size_t[n]);
    std::size_t placedCount = 0, asideCount = 0;
    const bool gridded = boxes.size() <= kMostGridBoxes;
#if defined(__SSE2__)
    // The bound's test on the three axes at once: for finite bounds in
    // order, not hi < bound lo is hi >= bound lo. Without a bound every box
    // meets the infinite one.
    const __m128 boundLo = cells.bounded
                               ? _mm_setr_ps(cells.boundLo[0], cells.boundLo[1], cells.boundLo[2], cells.boundLo[2])
                               : _mm_set1_ps(-INFINITY);
    const __m128 boundHi = cells.bounded
                               ? _mm_setr_ps(cells.boundHi[0], cells.boundHi[1], cells.boundHi[2], cells.boundHi[2])
                               : _mm_set1_ps(INFINITY);
#endif
    for (std::size_t j = 0; j < n; j++) {
        if (!boxes[j].valid) continue;
        if (!ordinaryBounds(boxes[j]) || !gridded) {
            cells.unplaced.push_back(j);
            continue;
        }
#if defined(__SSE2__)
        __m128 lo, hi;
        boxEnds(boxes[j], lo, hi);
        const __m128 meets = _mm_and_ps(_mm_cmpge_ps(hi, boundLo), _mm_cmple_ps(lo, boundHi));
        const std::size_t inside = (_mm_movemask_ps(meets) & 7) == 7;
#else
        const std::size_t inside = !cells.bounded || meetsBound(boxes[j], cells);
#endif
        ids[placedCount] = j;
        ids[n - 1 - asideCount] = j;
        placedCount += inside;
        asideCount += 1 - inside;
    }
    cells.aside.assign(std::make_reverse_iterator(ids.get() + n),
                       std::make_reverse_iterator(ids.get() + n - asideCount));
    if (placedCount == 0) cells.placed.assign(boxes.size(), 0);
    else placeBoxes<true>(boxes, {ids.get(), placedCount}, cells);
    for (std::size_t j : cells.aside) cells.placed[j] = 3;
}

}  // namespace

void indexTriangleBoxes(const std::vector<TriangleBox>& boxes, TriangleBoxCells& cells)
{
    indexBoxes(boxes, nullptr, cells);
}

void indexTriangleBoxesNear(const std::vector<TriangleBox>& boxes, const TriangleBox& bound, TriangleBoxCells& cells)
{
    indexBoxes(boxes, &bound, cells);
}

void markBoxesMeetingAnyIndexed(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b,
                                const TriangleBoxCells& cellsOfB, std::vector<uint8_t>& touchedA)
{
    if (cellsOfB.boxCount != b.size() || cellsOfB.placed.size() != b.size()) {
        markBoxes(a, b, touchedA, nullptr);
        return;
    }
    markBoxes(a, b, touchedA, nullptr, &cellsOfB);
}

namespace {

// The boxes of one markOverlappingBoxesInCover call and their marks.
struct CoverMarks {
    const std::vector<TriangleBox>& a;
    const std::vector<TriangleBox>& b;
    std::vector<uint8_t>& touchedA;
    std::vector<uint8_t>& touchedB;

    // Marks box i of A and box j of B when the two overlap.
    void test(std::size_t i, std::size_t j) const
    {
        if (!triangleBoxesOverlap(a[i], b[j])) return;
        touchedA[i] = 1;
        touchedB[j] = 1;
    }
};

// Without the classification of A's boxes: each valid box of A is searched
// through its cover's cells when it is ordinary and its cover placed
// (searchedMade[i] then its cover's placement, and inCells lists those in
// the cells); any other valid box of A meets every box of B.
void classifyBoxesOfA(const CoverMarks& m, const TriangleBoxCells& cells, std::vector<uint8_t>& searchedMade,
                      std::vector<std::size_t>& inCells)
{
    const std::vector<TriangleBox>& a = m.a;
    searchedMade.assign(a.size(), 0);
    for (std::size_t i = 0; i < a.size(); i++) {
        if (!a[i].valid) continue;
        if (cells.placed[i] != 0 && ordinaryBox(a[i])) {
            searchedMade[i] = cells.placed[i];
            if (searchedMade[i] == 1) inCells.push_back(i);
        } else {
            for (std::size_t j = 0; j < m.b.size(); j++) m.test(i, j);
        }
    }
}

// The valid boxes of B the grid can place (the ordinary ones), in order;
// any other valid box of B meets every box of A.
std::vector<std::size_t> gridBoxesOfB(const CoverMarks& m)
{
    std::vector<std::size_t> gridB;
    for (std::size_t j = 0; j < m.b.size(); j++) {
        if (!m.b[j].valid) continue;
        if (ordinaryBox(m.b[j])) gridB.push_back(j);
        else
            for (std::size_t i = 0; i < m.a.size(); i++) m.test(i, j);
    }
    return gridB;
}

// The boxes set aside meet no box inside the bound: each box of gridB not
// held by it is tested against them. When the grid's flags are the
// classification (known), every box it set aside is searched aside.
void testBoxesAside(const CoverMarks& m, const TriangleBoxCells& cells, bool known, const uint8_t* searched,
                    const std::vector<std::size_t>& gridB)
{
    std::vector<std::size_t> picked;
    if (!known)
        for (std::size_t i : cells.aside)
            if (searched[i] == 3) picked.push_back(i);
    const std::vector<std::size_t>& aside = known ? cells.aside : picked;
    const FixedBox bound(cells.boundLo, cells.boundHi);
    for (std::size_t j : gridB)
        if (!bound.holds(m.b[j]))
            for (std::size_t i : aside) m.test(i, j);
}

#if defined(__SSE2__)
// A box's low and high ends on the three axes (the fourth lane repeating
// the third).
struct BoxLanes {
    __m128 lo, hi;
};

// A's boxes searched through the cells or wide as their ends; any other box
// of A as one that meets no finite box (low ends +inf, high ends -inf), so
// the cells' entries need no check of which are searched. The boxes are
// ordinary, so closed intervals meeting is the two comparisons lo <= other
// hi on every lane.
std::unique_ptr<BoxLanes[]> searchedEnds(const std::vector<TriangleBox>& a, bool known, const uint8_t* searched)
{
    std::unique_ptr<BoxLanes[]> ends(new BoxLanes[a.size()]);
    for (std::size_t i = 0; i < a.size(); i++) {
        if (known ? a[i].valid : searched[i] == 1 || searched[i] == 2) {
            boxEnds(a[i], ends[i].lo, ends[i].hi);
        } else {
            ends[i].lo = _mm_set1_ps(INFINITY);
            ends[i].hi = _mm_set1_ps(-INFINITY);
        }
    }
    return ends;
}
#endif

// What the search of B's grid boxes reads of A and the cover's grid.
struct CoverSearch {
    const CoverMarks& m;
    const TriangleBoxCells& cells;
    const BoxGrid& grid;
    const uint8_t* searched;  // 1 in the cells, 2 wide, 3 aside
    const std::vector<std::size_t>& wide;
#if defined(__SSE2__)
    const BoxLanes* ends;
#endif
    // The boxes of A in the cells, listed when a box of B first needs them.
    std::vector<std::size_t>& inCells;
    bool& inCellsMade;
};

// A run of B's grid boxes of one group (ending at gridB[end]): when its
// bound covers few cells, the boxes of A the bound meets, in room[0 ..
// met), found once for the run (each box of A meeting one of the run's
// boxes meets the bound, so its cover shares a cell with the bound).
struct RunOfB {
    std::unique_ptr<uint32_t[]> room;
    std::size_t end = 0, met = 0;
    bool listed = false;
};

// Starts the run of gridB[g]: the boxes after it of the same group (when
// grouped and it has one) and, for a run of more than one, its list.
__attribute__((always_inline)) inline void startRunOfB(const CoverSearch& s, const std::vector<std::size_t>& gridB,
                                                       const std::vector<int32_t>* groupOfB, bool grouped,
                                                       std::size_t g, RunOfB& run)
{
    const std::vector<TriangleBox>& b = s.m.b;
    std::size_t h = g + 1;
    if (grouped && (*groupOfB)[gridB[g]] >= 0)
        while (h < gridB.size() && (*groupOfB)[gridB[h]] == (*groupOfB)[gridB[g]]) h++;
    run.end = h;
    run.met = 0;
    run.listed = false;
    if (h - g <= 1) return;
    TriangleBox bound = b[gridB[g]];
    for (std::size_t k = g + 1; k < h; k++)
        for (int x = 0; x < 3; x++) {
            bound.axis[x].lo = std::min(bound.axis[x].lo, b[gridB[k]].axis[x].lo);
            bound.axis[x].hi = std::max(bound.axis[x].hi, b[gridB[k]].axis[x].hi);
        }
    int first[3], last[3];
    s.grid.range(bound, first, last);
    const size_t covered =
        size_t(last[0] - first[0] + 1) * size_t(last[1] - first[1] + 1) * size_t(last[2] - first[2] + 1);
    if (covered > kWideBoxCells) return;
    run.listed = true;
    if (!run.room) run.room.reset(new uint32_t[s.m.a.size()]);
    uint32_t* const out = run.room.get();
    std::size_t& met = run.met;
#if defined(__SSE2__)
    const BoxLanes* const ends = s.ends;
    __m128 low, high;
    boxEnds(bound, low, high);
    forEachBoxOnce(s.cells, s.grid, first, last, [&](std::size_t i) {
        const __m128 meets = _mm_and_ps(_mm_cmple_ps(ends[i].lo, high), _mm_cmple_ps(low, ends[i].hi));
        // One more than a full mask of four lanes is 16.
        out[met] = static_cast<uint32_t>(i);
        met += static_cast<unsigned>(_mm_movemask_ps(meets) + 1) >> 4;
    });
#else
    const std::vector<TriangleBox>& a = s.m.a;
    const uint8_t* const searched = s.searched;
    forEachBoxOnce(s.cells, s.grid, first, last, [&](std::size_t i) {
        if (searched[i] == 1 && triangleBoxesOverlap(a[i], bound)) out[met++] = static_cast<uint32_t>(i);
    });
#endif
}

// Box j of B against the wide boxes of A and against those of its run's
// list, or else those whose covers share a cell with it (each pair once;
// every box in the cells when it covers many).
__attribute__((always_inline)) inline void markBoxOfB(CoverSearch& s, const RunOfB& run, std::size_t j)
{
    const std::vector<TriangleBox>& b = s.m.b;
    std::vector<uint8_t>& touchedB = s.m.touchedB;
#if defined(__SSE2__)
    const BoxLanes* const ends = s.ends;
    __m128 low, high;
    boxEnds(b[j], low, high);
    const auto meets = [&](std::size_t i) {
        const __m128 met = _mm_and_ps(_mm_cmple_ps(ends[i].lo, high), _mm_cmple_ps(low, ends[i].hi));
        return _mm_movemask_ps(met) == 15;
    };
#else
    const std::vector<TriangleBox>& a = s.m.a;
    // B's box in locals: the marks are bytes, which the compiler must
    // assume may overwrite it.
    float y0[3], y1[3];
    for (int k = 0; k < 3; k++) {
        y0[k] = b[j].axis[k].lo;
        y1[k] = b[j].axis[k].hi;
    }
    const auto meets = [&](std::size_t i) {
        const TriangleBox::Interval* x = a[i].axis;
        return !(y0[0] > x[0].hi || x[0].lo > y1[0] || y0[1] > x[1].hi || x[1].lo > y1[1] || y0[2] > x[2].hi ||
                 x[2].lo > y1[2]);
    };
#endif
    // A pair whose two boxes are both marked can add no mark. (A's marks
    // through a local pointer: a mark written could otherwise be the
    // vector's own pointer, read again after each.)
    bool markedB = touchedB[j] != 0;
    uint8_t* const marksA = s.m.touchedA.data();
    const auto pair = [&](std::size_t i) {
        if (markedB && marksA[i]) return;
        if (!meets(i)) return;
        markedB = true;
        marksA[i] = 1;
    };
    for (std::size_t i : s.wide) pair(i);
    if (run.listed) {
        for (std::size_t e = 0; e < run.met; e++) pair(run.room[e]);
        if (markedB) touchedB[j] = 1;
        return;
    }
    int first[3], last[3];
    s.grid.range(b[j], first, last);
    const size_t covered =
        size_t(last[0] - first[0] + 1) * size_t(last[1] - first[1] + 1) * size_t(last[2] - first[2] + 1);
    if (covered > kWideBoxCells) {
        if (!s.inCellsMade) {
            for (std::size_t i = 0; i < s.m.a.size(); i++)
                if (s.searched[i] == 1) s.inCells.push_back(i);
            s.inCellsMade = true;
        }
        for (std::size_t i : s.inCells) pair(i);
    } else {
#if defined(__SSE2__)
        forEachBoxOnce(s.cells, s.grid, first, last, pair);
#else
        const uint8_t* const searched = s.searched;
        forEachBoxOnce(s.cells, s.grid, first, last, [&](std::size_t i) {
            if (searched[i] == 1) pair(i);
        });
#endif
    }
    if (markedB) touchedB[j] = 1;
}

}  // namespace

void markOverlappingBoxesInCover(const std::vector<TriangleBox>& a, const TriangleBoxCells& cellsOfCover,
                                 const std::vector<TriangleBox>& b, std::vector<uint8_t>& touchedA,
                                 std::vector<uint8_t>& touchedB, const std::vector<int32_t>* groupOfB,
                                 [[maybe_unused]] bool ordinaryA)
{
    const TriangleBoxCells& cells = cellsOfCover;
    if (cells.boxCount != a.size() || cells.placed.size() != a.size() || cells.runs != kCellRuns) {
        markBoxes(a, b, touchedA, &touchedB);
        return;
    }
    touchedA.assign(a.size(), 0);
    touchedB.assign(b.size(), 0);
    const CoverMarks m{a, b, touchedA, touchedB};
    // A box of A is searched through its cover's cells when it is ordinary
    // and its cover placed (the cover then holds it, so its cells hold the
    // cells of every box it meets); any other valid box of A, and any valid
    // box of B the grid cannot place, meets every box of the other side.
    // When every valid box of A is ordinary, a box is searched as its cover
    // is placed (one not valid gets ends meeting nothing, below), and the
    // valid ones whose covers are not placed are the cover's unplaced boxes.
    // The plain build's tests read the boxes, so it checks them as before.
#if defined(__SSE2__)
    const bool known = ordinaryA;
#else
    const bool known = false;
#endif
    std::vector<uint8_t> searchedMade;
    std::vector<std::size_t> inCells;
    bool inCellsMade = false;
    if (known) {
        for (std::size_t i : cells.unplaced)
            for (std::size_t j = 0; j < b.size(); j++) m.test(i, j);
    } else {
        classifyBoxesOfA(m, cells, searchedMade, inCells);
        inCellsMade = true;
    }
    // 1 in the cells, 2 wide, 3 aside
    const uint8_t* const searched = known ? cells.placed.data() : searchedMade.data();
    const std::vector<std::size_t> gridB = gridBoxesOfB(m);
    if (!cells.aside.empty()) testBoxesAside(m, cells, known, searched, gridB);
    if (gridB.empty() || cells.start.empty()) return;
    const BoxGrid grid = gridOfCells(cells);
    std::vector<std::size_t> wide;
    for (std::size_t i : cells.wide)
        if (searched[i] == 2) wide.push_back(i);
#if defined(__SSE2__)
    const std::unique_ptr<BoxLanes[]> ends = searchedEnds(a, known, searched);
    CoverSearch search{m, cells, grid, searched, wide, ends.get(), inCells, inCellsMade};
#else
    CoverSearch search{m, cells, grid, searched, wide, inCells, inCellsMade};
#endif

    // Each box of B against the boxes of A whose covers share a cell with it
    // (each pair once) and against the wide ones, a run of one group against
    // the boxes of A its bound meets.
    const bool grouped = groupOfB && groupOfB->size() == b.size();
    const FixedBox extent(cells.lo, cells.hi);
    RunOfB run;
    for (std::size_t g = 0; g < gridB.size(); g++) {
        if (g == run.end) startRunOfB(search, gridB, groupOfB, grouped, g, run);
        const std::size_t j = gridB[g];
        if (extent.missedBy(b[j])) continue;
        markBoxOfB(search, run, j);
    }
}

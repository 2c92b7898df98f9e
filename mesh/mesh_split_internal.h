// What the split engine's phases share: vector helpers, the double boxes
// and planes of the sure-side tests, the block pools of the tree builder
// and the face splitter, the cutter tree's node slabs and the grid-curve
// order of nearby items. Internal to mesh/mesh_split*.cpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/mesh_split.h"

namespace split_engine {

inline Vector3 sub(Vector3 p, Vector3 q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
inline float dot(Vector3 p, Vector3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }
inline Vector3 cross(Vector3 p, Vector3 q)
{
    return {p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
}
inline Vector3 lerp(Vector3 p, Vector3 q, float f)
{
    return {p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.z + (q.z - p.z) * f};
}
inline Vector3 scaled(Vector3 p, float f) { return {p.x * f, p.y * f, p.z * f}; }

// A box in double: its centre, its half extent and, per axis, the largest
// coordinate size in it. The centre and half extent of float bounds are
// exact in double.
struct PointBox {
    double centre[3];
    double extent[3];
    double size[3];
};

inline void setPointBox(PointBox& box, const double lo[3], const double hi[3])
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

inline void setPointBox(WidePointBox& box, const double lo[3], const double hi[3])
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
inline BoxPlane boxPlane(const float n[3], float offset, double threshold)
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
    const double magnitude = plane.absN[0] * box.size[0] + plane.absN[1] * box.size[1] + plane.absN[2] * box.size[2] +
                             std::fabs(plane.offset);
    if (!(magnitude < 1e30)) return SureSide::unsure;
    const double margin = reach + 1e-5 * magnitude + 1e-30;
    if (middle - margin > plane.threshold) return SureSide::front;
    if (middle + margin <= plane.threshold) return SureSide::back;
    return SureSide::unsure;
}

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

inline SplitTreeNode* slabNodes(NodeSlab* slab) { return reinterpret_cast<SplitTreeNode*>(slab + 1); }

inline void freeNodeSlabs(NodeSlab* slab)
{
    while (slab) {
        NodeSlab* next = slab->next;
        ::operator delete(slab);
        slab = next;
    }
}

// A key that orders points along a curve through the cells of a 1,024-cell
// grid per axis over [lo, hi] (a coordinate not finite, or an axis of no
// span, counts as the low end), so that points close in the order lie
// close in space.
inline uint64_t gridCurveKey(const double p[3], const double lo[3], const double hi[3])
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

}  // namespace split_engine

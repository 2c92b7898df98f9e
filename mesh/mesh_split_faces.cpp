// The face splitter: every working face pushed down a tree as a convex piece,
// kept in blocks and groups with their boxes, cut where it straddles a plane
// and written as records at the leaves, with the path checks of each record.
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

#include "mesh/mesh_split_internal.h"

using namespace split_engine;

namespace {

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
inline SureSide laneBoxSide(const BoxPlane& plane, double absOffset, const LaneBox& box, double outerTerm, double* term)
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
inline void storeLanePairs(double (&pairs)[3][2], __m128d centre01, __m128d extent01, __m128d centre2, __m128d extent2)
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
    float boxLo[3], boxHi[3];    // the float bounds the box is made from, valid when boxed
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
        c->pathChecks.push_back({{node->normal.x, node->normal.y, node->normal.z},
                                 node->offset,
                                 path,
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
        const int L = polygon[l], N1 = polygon[n1], N2 = polygon[n2];
        const int P = f1 < e ? L : (f1 > 1.0f - e ? N1 : newVertexOnEdge(c, L, N1, f1));
        const int Q = f2 < e ? L : (f2 > 1.0f - e ? N2 : newVertexOnEdge(c, L, N2, f2));
        const int32_t otherRecord = newRecord(c, piece.face);
        const int32_t lPiece[3] = {L, P, Q}, otherPiece[4] = {Q, P, N1, N2};
        const Piece mine{piece.face, piece.root, w.addCorners(lPiece, 3), 3, w.addCheck(piece.path, node, lFront)};
        const Piece other{otherRecord, piece.root, w.addCorners(otherPiece, 4), 4,
                          w.addCheck(piece.path, node, !lFront)};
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
    r.front = {otherRecord, piece.root, w.addCorners(fc, nf), static_cast<int32_t>(nf),
               w.addCheck(piece.path, node, true)};
    r.back = {piece.face, piece.root, w.addCorners(bc, nb), static_cast<int32_t>(nb),
              w.addCheck(piece.path, node, false)};
    return r;
}

// One splitting node's pass over its list: the node's plane in the forms
// its tests read, the front's list, and the counts of the entries written
// by count into the work's scratch (the unsure blocks, the broken groups)
// and into the list itself (the back's groups, compacted at its start).
struct NodePass {
    const SplitTreeNode* node;
    // A side that ends in a leaf (or in no node) takes its list's records
    // as they are: its blocks are neither boxed nor grouped.
    bool frontLeaf, backLeaf;
    BoxPlane boxes;
    double absOffset;
    PiecePlane pieces;
    double nodeTerm;  // a margin term at least every box's of the node (see sizeBound)
    CornerPlane corners;
    std::vector<int32_t>& list;
    std::vector<int32_t>& front;
    size_t kept = 0;
    size_t unsureUsed = 0, brokenUsed = 0;
};

// Block b joins the new group of its side of the broken group owner.
__attribute__((always_inline)) inline void toRemnant(SplitWork& w, size_t owner, bool toFront, int32_t b)
{
    int32_t& g = toFront ? w.broken[owner].front : w.broken[owner].back;
    if (g < 0) g = w.groups.newBlock();
    BlockGroup& group = w.groups.blocks[static_cast<size_t>(g)];
    group.blocks[group.count++] = b;
}

// A group its box leaves unsure: each of its blocks placed by its side as
// it is tested, the surely placed ones per side, the unsure ones apart. A
// group all of whose blocks lie surely on one side goes on as it is (its
// box, made from those blocks, would be made again); any other is broken
// up: its surely placed blocks start the new group of their side, which the
// unsure blocks' outcomes join later.
__attribute__((always_inline)) inline void sortGroupBlocks(SplitWork& w, NodePass& s, int32_t ref, const BlockGroup& g,
                                                           double groupTerm)
{
    int32_t placed[2][kGroupBlocks];  // front, back
    int32_t unsureHere[kGroupBlocks];
    double unsureTerm[kGroupBlocks];  // their own margin terms
    int32_t inFront = 0, behind = 0, unsureCount = 0;
    const int32_t count = g.count;
    for (int32_t i = 0; i < count; i++) {
        const int32_t b = g.blocks[i];
        const PieceBlock& block = w.blocks[static_cast<size_t>(b)];
        // Its own term when it is unsure (the first test by the group's
        // term leaves it so only then), kept for its pieces.
        double blockTerm;
        const SureSide side = laneBoxSide(s.boxes, s.absOffset, block.box, groupTerm, &blockTerm);
        if (side == SureSide::unsure) {
            unsureTerm[unsureCount] = blockTerm;
            unsureHere[unsureCount++] = b;
        } else if (side == SureSide::front) placed[0][inFront++] = b;
        else placed[1][behind++] = b;
    }
    const int32_t onSide[2] = {inFront, behind};
    if (onSide[1] == count) {
        s.list[s.kept++] = ref;
        return;
    }
    if (onSide[0] == count) {
        s.front.push_back(ref);
        return;
    }
    w.groups.release(~ref);
    const size_t owner = s.brokenUsed;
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
    std::vector<UnsureBlock>& unsure = w.unsure;
    std::vector<GroupRemnants>& broken = w.broken;
    if (broken.size() <= s.brokenUsed) broken.resize(std::max(broken.size() * 2, size_t{64}));
    broken[s.brokenUsed++] = remnant;
    if (unsure.size() < s.unsureUsed + kGroupBlocks)
        unsure.resize(std::max(unsure.size() * 2, s.unsureUsed + kGroupBlocks));
    UnsureBlock* const to = unsure.data() + s.unsureUsed;
    for (int32_t i = 0; i < unsureCount; i++)
        to[i] = {unsureHere[i], static_cast<int32_t>(owner), unsureTerm[i] + 1e-30};
    s.unsureUsed += static_cast<size_t>(unsureCount);
}

// The list's groups at the node: a group lying surely on one side goes
// there whole; the blocks of any other group go to one new group per side
// (a block gives at most one block to each side, so each fits its group).
__attribute__((always_inline)) inline void sortGroups(SplitWork& w, NodePass& s)
{
    const size_t entries = s.list.size();
    for (size_t r = 0; r < entries; r++) {
        const int32_t ref = s.list[r];
        const BlockGroup& g = w.groups.blocks[static_cast<size_t>(~ref)];
        double groupTerm;  // its own when it is unsure (not a number when not boxed)
        const SureSide side = laneBoxSide(s.boxes, s.absOffset, g.box, s.nodeTerm, &groupTerm);
        if (side == SureSide::back) {
            s.list[s.kept++] = ref;
            continue;
        }
        if (side == SureSide::front) {
            s.front.push_back(ref);
            continue;
        }
        sortGroupBlocks(w, s, ref, g, groupTerm);
    }
}

// The piece goes to unsure block u's new block of its side.
__attribute__((always_inline)) inline void putPiece(SplitWork& w, size_t u, bool toFront, const Piece& piece)
{
    int32_t& target = toFront ? w.outcomes[u].front : w.outcomes[u].back;
    if (target < 0) target = w.newBlock();
    PieceBlock& block = w.blocks[static_cast<size_t>(target)];
    block.pieces[block.count++] = piece;
}

// Where unsure block u's pieces go: each piece's side first (bit i for slot
// i), by its bounds, then by its corners for those its bounds leave unsure;
// one sure on a side goes there whole, with nothing to create. A block whose
// pieces all go surely to one side goes there as it is, with no new block.
// The other pieces are entered in exact (with the place of their corners'
// distances, which splitPiece then reads) to be cut in starting-face order.
__attribute__((always_inline)) inline void sortUnsurePieces(SplitWork& w, const NodePass& s, size_t u,
                                                            size_t& exactUsed, size_t& distUsed)
{
    const std::vector<UnsureBlock>& unsure = w.unsure;
    std::vector<PieceEntry>& exact = w.exact;
    const size_t source = static_cast<size_t>(unsure[u].block);
    const int32_t count = w.blocks[source].count;
    const unsigned all = (1u << count) - 1;
    PieceSides sides;
    // A number only for a boxed block below the overflow limit
    // (wholeSureSides takes no other as valid).
    const double margin = unsure[u].margin;
    if (std::isfinite(margin)) sides = pieceSides(s.pieces, margin, w.blocks[source]);
    // The pieces their bounds leave unsure (none when all went to one side),
    // taken by their bits, where a test of every slot was mispredicted often.
    int32_t distAt[kBlockPieces];
    for (unsigned open = all & ~(sides.front | sides.back); open != 0; open &= open - 1) {
        const int32_t i = std::countr_zero(open);
        const Piece& piece = w.blocks[source].pieces[i];
        const size_t room = (static_cast<size_t>(piece.count) + 3) & ~size_t{3};
        if (distUsed + room > 0x7fffffff) throw std::bad_alloc();
        if (w.dists.size() < distUsed + room) w.dists.resize(std::max(w.dists.size() * 2, distUsed + room));
        // With no branch on the answer: the kept distances' end moves on
        // only for a piece left to splitPiece.
        const unsigned side = wholeSureSides(w, s.corners, piece, margin, w.dists.data() + distUsed);
        distAt[i] = static_cast<int32_t>(distUsed);
        distUsed += side == 0 ? room : 0;
        sides.front |= (side & 1u) << i;
        sides.back |= (side >> 1) << i;
    }
    if (sides.front == all || sides.back == all) {
        w.outcomes[u].settled = true;
        toRemnant(w, static_cast<size_t>(unsure[u].owner), sides.front == all, unsure[u].block);
        return;
    }
    if (exact.size() < exactUsed + kBlockPieces) exact.resize(std::max(exact.size() * 2, exactUsed + kBlockPieces));
    for (int32_t i = 0; i < count; i++) {
        const Piece piece = w.blocks[source].pieces[i];  // putPiece may move the pool
        const unsigned bit = 1u << i;
        if (!((sides.front | sides.back) & bit))
            exact[exactUsed++] = {piece.root, static_cast<int32_t>(u), i, distAt[i]};
        else putPiece(w, u, (sides.front & bit) != 0, piece);
    }
}

// The exact pieces, in starting-face order, through splitPiece into their
// blocks' new blocks.
__attribute__((always_inline)) inline void cutExactPieces(SplitWork& w, const NodePass& s, size_t exactUsed)
{
    std::vector<PieceEntry>& exact = w.exact;
    std::vector<BlockOutcome>& outs = w.outcomes;
    const auto exactEnd = exact.begin() + static_cast<std::ptrdiff_t>(exactUsed);
    std::sort(exact.begin(), exactEnd, [](const PieceEntry& x, const PieceEntry& y) { return x.root < y.root; });
    for (auto e = exact.begin(); e != exactEnd; ++e) {
        const PieceEntry& entry = *e;
        const size_t u = static_cast<size_t>(entry.unsure);
        const Piece piece = w.blocks[static_cast<size_t>(w.unsure[u].block)].pieces[entry.slot];
        const PieceResult r = splitPiece(w, s.node, piece, w.dists.data() + entry.dist, w.fPoly, w.bPoly);
        // A piece that goes whole but near the plane carries a new check
        // of this node: its block cannot go on as it was.
        outs[u].changed = outs[u].changed || r.cut || (r.hasFront && r.front.path != piece.path) ||
                          (r.hasBack && r.back.path != piece.path);
        if (r.hasFront) putPiece(w, u, true, r.front);
        if (r.hasBack) putPiece(w, u, false, r.back);
    }
}

// Each unsure block not settled whole joins its broken group's remnants:
// as it is when every piece went whole to one side, otherwise as its new
// blocks (boxed unless bound for a leaf).
__attribute__((always_inline)) inline void placeOutcomes(SplitWork& w, const NodePass& s)
{
    for (size_t u = 0; u < s.unsureUsed; u++) {
        BlockOutcome& o = w.outcomes[u];
        if (o.settled) continue;
        const int32_t source = w.unsure[u].block;
        const size_t owner = static_cast<size_t>(w.unsure[u].owner);
        const int32_t whole = w.blocks[static_cast<size_t>(source)].count;
        const auto count = [&](int32_t b) { return b < 0 ? 0 : w.blocks[static_cast<size_t>(b)].count; };
        if (!o.changed && (count(o.front) == whole || count(o.back) == whole)) {
            // Every piece went whole to one side: the block goes as it is.
            const bool toFront = count(o.front) == whole;
            w.release(toFront ? o.front : o.back);
            toRemnant(w, owner, toFront, source);
            continue;
        }
        w.release(source);
        for (int32_t b : {o.front, o.back}) {
            if (b < 0) continue;
            // A block bound for a leaf only gives its pieces' records: its
            // box is never read.
            if (!(b == o.front ? s.frontLeaf : s.backLeaf)) w.boxBlock(w.blocks[static_cast<size_t>(b)]);
            toRemnant(w, owner, b == o.front, b);
        }
    }
}

// Each unsure block's pieces end in one new block per side. The pieces
// splitPiece would surely send whole without a check go by their bounds
// (they create nothing, so the others are cut in the same order); the
// others are taken one by one, in starting-face order.
__attribute__((always_inline)) inline void splitUnsureBlocks(SplitWork& w, const NodePass& s)
{
    w.outcomes.assign(s.unsureUsed, BlockOutcome{});
    size_t exactUsed = 0;
    size_t distUsed = 0;
    for (size_t u = 0; u < s.unsureUsed; u++) sortUnsurePieces(w, s, u, exactUsed, distUsed);
    cutExactPieces(w, s, exactUsed);
    placeOutcomes(w, s);
}

// The broken groups' new groups, boxed unless bound for a leaf, into the
// back's part of the list and the front's list.
__attribute__((always_inline)) inline void placeRemnants(SplitWork& w, NodePass& s)
{
    for (size_t k = 0; k < s.brokenUsed; k++) {
        const GroupRemnants& o = w.broken[k];
        if (o.back >= 0) {
            BlockGroup& group = w.groups.blocks[static_cast<size_t>(o.back)];
            if (!s.backLeaf) group.boxed = w.boxOfPieceBlocks(group.blocks, group.count, &group.box);
            s.list[s.kept++] = ~o.back;
        }
        if (o.front >= 0) {
            BlockGroup& group = w.groups.blocks[static_cast<size_t>(o.front)];
            if (!s.frontLeaf) group.boxed = w.boxOfPieceBlocks(group.blocks, group.count, &group.box);
            s.front.push_back(~o.front);
        }
    }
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
        const bool frontLeaf = !node->front || node->front->kind != kSplitNodeSplitting;
        const bool backLeaf = !node->back || node->back->kind != kSplitNodeSplitting;
        const FlatSplitNode plane{{node->normal.x, node->normal.y, node->normal.z}, node->offset, 0, 0};
        const double threshold = w.t * toleranceSmall;
        const BoxPlane boxes = boxPlane(plane.normal, plane.offset, threshold);
        const double absOffset = std::fabs(boxes.offset);
        const PiecePlane pieces = piecePlane(boxes);
        const double nodeTerm = marginTerm(boxes, absOffset, w.sizeBound);
        const CornerPlane corners = cornerPlane(node, float(w.t * toleranceSmall));
        // The list is partitioned in place: a group lying surely on one side
        // goes there whole (the back's groups compacted at the start of the
        // list, the front's into a list of its own); the blocks of any other
        // group go to one new group per side, those new groups taking the
        // broken group's place in the back's part of the list. The unsure
        // blocks, the broken groups and the exact pieces are written by
        // count into room kept at the largest size yet (a push per entry
        // took a room test and a size update).
        std::vector<int32_t> front = w.lists.takeList();
        NodePass s{node, frontLeaf, backLeaf, boxes, absOffset, pieces, nodeTerm, corners, list, front};
        sortGroups(w, s);
        if (s.unsureUsed > 0) splitUnsureBlocks(w, s);
        placeRemnants(w, s);
        list.resize(s.kept);
        if (!front.empty()) splitNode(w, node->front, front);
        w.lists.giveList(front);
        if (list.empty()) return;
        node = node->back;
    }
}

}  // namespace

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

// Inside tests of many points: a finished tree flattened into arrays with its
// plane terms, and points grouped by boxes that walk only the nodes whose
// plane may pass through their box.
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

// Where every point of the box goes at the node (in front: above threshold).
// Out of line: the prune takes it only for margins near the overflow limit.
__attribute__((noinline)) SureSide sureSide(const FlatSplitNode& n, const PointBox& box, double threshold)
{
    return boxSide(boxPlane(n.normal, n.offset, threshold), box);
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

inline SureSide prunedNodeSide(const FlatSplitNode* nodes, const FlatPlaneTerms* terms, int32_t node, const PruneBox& b)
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
constexpr size_t kPrunedPoints = 96;   // larger groups are halved without a prune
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
            : node(node),
              at(at),
              head(head),
              previous(previous),
              runCode(runCode),
              runStart(runStart),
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

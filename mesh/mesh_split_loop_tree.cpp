// The loop tree: the side planes through an apex and the edges of closed
// vertex loops, built from one process-wide record array (main thread only).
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

SplitTreeNode* newNode(int32_t kind)
{
    // Each node is a heap allocation of its own, unlike the cutter tree's nodes, which come from
    // slabs.
    SplitTreeNode* n = new SplitTreeNode();
    n->kind = kind;
    return n;
}

// ---- Loop tree ------------------------------------------------------------

struct LoopRecord {
    Vector3 a, b, c;
    Vector3 normal;
    // 0 when fresh, -1 once the record has supplied a splitting plane, otherwise 2 * depth + side
    // of the subtree it waits for (side 0 back, 1 front).
    int32_t marker;
};
// The array never moves, so recordTree's references into it stay valid while pieces are appended.
LoopRecord loopRecords[kLoopTreeRecords];  // main thread only
int loopRecordCount = 0;

// Unwinds the recursion when split pieces no longer fit; buildApexLoopTree turns it into a null
// result.
struct LoopTreeOverflow {};

bool eligibleRecord(int32_t marker, int depth, int side)
{
    return depth == 0 ? marker >= 0 : marker == 2 * depth + side;
}

// Takes the first eligible record as the splitter, sorts the others to its two sides and recurses.
// At least one record must be eligible, or splitter stays -1 and indexes outside the array; the
// callers check this first. When a call returns, its records are all at -1, so the front subtree
// can reuse the deeper markers the back subtree used.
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
    // A distance equal to the threshold counts as back, so a record in the splitter's own plane
    // (all d 0) goes back unless the threshold is negative.
    const float threshold = t * toleranceSmall;
    // These equal 2 * (depth + 1) + side, which eligibleRecord looks for in the children: 4 and 5
    // at depth 1.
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
        if (np == 0) {
            r.marker = backMarker;
            continue;
        }
        if (np == 3) {
            r.marker = frontMarker;
            continue;
        }
        // l is the corner alone on its side: the positive one when np is 1, the one not positive
        // when np is 2.
        int l = 0;
        for (int k = 0; k < 3; k++)
            if (positive[k] == (np == 1)) {
                l = k;
                break;
            }
        const int n1 = (l + 1) % 3, n2 = (l + 2) % 3;
        const int32_t lMarker = positive[l] ? frontMarker : backMarker;
        const int32_t otherMarker = positive[l] ? backMarker : frontMarker;
        // F and G are the fractions along the edges from l where the distance reaches 0: d[l] = 1
        // and d[n1] = -3 give 0.25. Sides are decided at the threshold instead, so a fraction can
        // pass 1: 0.02 and 0.005 around a threshold of 0.01 give 1.33.
        const float F = d[n1] == d[l] ? -1.0f : -d[l] / (d[n1] - d[l]);
        const float G = d[n2] == d[l] ? -1.0f : -d[l] / (d[n2] - d[l]);
        const float c = toleranceLarge;
        int32_t chosen;
        if (F < c && G < c) chosen = otherMarker;
        else if (1.0f - F < c && 1.0f - G < c) chosen = lMarker;
        else {
            // A cut needs two new slots, as the third piece overwrites r. The pieces keep r's
            // corner order and normal.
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
    // Runs to the grown loopRecordCount, so that appended pieces are seen too.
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

}  // namespace

// Rejected input, a full record array or loops without edges leave *result null; a failed
// allocation passes on to the caller.
void buildApexLoopTree(SplitTreeNode** result, const MeshObject* mesh, const SplitLoop* loops, int loopCount, float x,
                       float t, Vector3 q)
{
    if (!result) return;
    *result = nullptr;
    if (!mesh || !mesh->vertices || !loops || loopCount <= 0) return;
    loopRecordCount = 0;
    for (int l = 0; l < loopCount; l++) {
        const SplitLoop& loop = loops[l];
        if (loop.count < 0 || loop.count > kLoopTreeLoopIndices || (loop.count > 0 && !loop.indices)) return;
        for (int i = 0; i < loop.count; i++) {
            // The last vertex pairs with the first: with a count of 4, i = 3 takes vj from index
            // 0.
            const int vi = loop.indices[i], vj = loop.indices[(i + 1) % loop.count];
            if (vi < 0 || vi >= mesh->vertexCount || vj < 0 || vj >= mesh->vertexCount) return;
            if (loopRecordCount >= kLoopTreeRecords) return;
            const Vector3 pi = mesh->vertices[vi].world, pj = mesh->vertices[vj].world;
            Vector3 n = cross(sub(pi, q), sub(pj, q));
            const float len = std::sqrt(dot(n, n));
            // An edge in line with q has a zero cross product and keeps a zero normal.
            if (len > 0.0f) n = scaled(n, 1.0f / len);
            const float fine = toleranceSmall;
            // This corner lies on the line from pj to q, close to pj, so the record is a thin
            // sliver along the edge, in the plane through q.
            const Vector3 a = {(1.0f - fine) * pj.x + fine * q.x, (1.0f - fine) * pj.y + fine * q.y,
                               (1.0f - fine) * pj.z + fine * q.z};
            // A negative x reverses the normal and so swaps front and back.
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

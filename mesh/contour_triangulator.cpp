// Bridging holes into the outline, ear clipping with a fan for the convex
// rest, and the contour simplification. The routines work on index arrays
// copied from the contours' lists; positions come from the vertex array.
#include "mesh/contour_triangulator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "base/list_routines.h"
#include "base/math3d.h"

float triangulationTolerances[3] = {0.001f, 0.001f, 0.00001f};

void initTriangulationTolerances()
{
    triangulationTolerances[0] = 0.001f;
    triangulationTolerances[1] = 0.001f;
    triangulationTolerances[2] = 0.00001f;
}

TriangulationTolerances currentTriangulationTolerances()
{
    return TriangulationTolerances{toleranceSmall, toleranceMedium, toleranceLarge};
}

namespace {

using Indices = std::vector<int>;

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(const Vector3& a) { return std::sqrt(dot(a, a)); }
Vector3 normalized(const Vector3& a)
{
    const float l = length(a);
    if (!(l > 0.0f)) return a;
    return {a.x / l, a.y / l, a.z / l};
}

Indices toIndices(const LinkedList* list)
{
    Indices out;
    if (!list) return out;
    out.reserve(static_cast<std::size_t>(list->count > 0 ? list->count : 0));
    for (const LinkedListNode* node = list->head; node; node = node->next) out.push_back(node->value);
    return out;
}

void assignIndices(LinkedList* list, const Indices& values)
{
    listClear(list);
    for (int v : values) intListAppend(list, v);
}

// The geometry of one call: the vertex positions and the tolerances.
struct Geometry {
    const MeshVertex* vertices;
    Vector3 normal;
    TriangulationTolerances t;
    const Vector3& p(int i) const { return vertices[i].pos; }
};

int countNear(const Geometry& g, const Indices& c, int p)
{
    const float t2 = g.t.tol * g.t.tol;
    const Vector3& at = g.p(p);
    int n = 0;
    for (int v : c)
        if (squaredDistance(g.p(v), at) < t2) ++n;
    if (!c.empty() && squaredDistance(g.p(c.front()), at) < t2) ++n;
    return n;
}

bool degenerateCorner(const Geometry& g, const Indices& c, int p, int before, int after)
{
    if (countNear(g, c, p) >= 2) return true;
    const Vector3 u = normalized(sub(g.p(before), g.p(p)));
    const Vector3 w = normalized(sub(g.p(after), g.p(p)));
    return dot(u, w) > 1.0f - g.t.tol;
}

// The segment h-r and its plane along the normal, which every edge tested
// against it shares.
struct Segment {
    Vector3 segment;  // r - h
    Vector3 s;        // the segment's plane, through r
    float sr;
};

Segment segmentOf(const Geometry& g, int h, int r)
{
    Segment out;
    out.segment = sub(g.p(r), g.p(h));
    out.s = normalized(cross(g.normal, out.segment));
    out.sr = dot(out.s, g.p(r));
    return out;
}

// The open test of edgeCrosses (strict false): the segment's plane
// separates the edge's ends and the edge's plane the segment's ends, each
// away from the ends by tol along the other. Every test can only say no, so
// the two distances to the segment's plane, which every edge needs, go
// first, and the edge's length and plane are worked out only for the edges
// whose ends they separate: the same numbers as the tests in any order.
bool openEdgeCrosses(const Geometry& g, const Segment& sg, int h, int r, int a, int b)
{
    const float tol = g.t.tol;
    const Vector3 &A = g.p(a), &B = g.p(b);
    const float sA = dot(sg.s, A) - sg.sr, sB = dot(sg.s, B) - sg.sr;
    if (!(sA * sB < 0.0f)) return false;
    const Vector3 edge = sub(B, A);
    if (!(length(edge) > tol)) return false;
    const float t = sA / (sA - sB);
    if (!(t >= tol && t <= 1.0f - tol)) return false;
    const Vector3 q = normalized(cross(g.normal, edge));  // the edge plane, through B
    const float qb = dot(q, B);
    const float qh = dot(q, g.p(h)) - qb, qr = dot(q, g.p(r)) - qb;
    if (!(qr * qh < 0.0f)) return false;
    const float u = qh / (qh - qr);
    return u >= tol && u <= 1.0f - tol;
}

bool edgeCrosses(const Geometry& g, const Segment& sg, int h, int r, int a, int b, bool strict)
{
    if (!strict) return openEdgeCrosses(g, sg, h, r, a, b);
    const float tol = g.t.tol, eps = g.t.eps;
    const Vector3 &R = g.p(r), &A = g.p(a), &B = g.p(b);
    const Vector3 edge = sub(B, A);
    const float edgeLength = length(edge);
    if (!(edgeLength > tol)) return false;
    const Vector3 segmentDirection = normalized(sg.segment);
    const float cosine = dot(edge, segmentDirection) / edgeLength;
    if (std::fabs(cosine) >= 1.0f - tol) {
        // Parallel: where the edge's line meets the plane through r
        // perpendicular to the segment.
        const float along = dot(segmentDirection, edge);
        if (along == 0.0f) return false;
        const float t = dot(segmentDirection, sub(R, A)) / along;
        const Vector3 meet{A.x + t * edge.x, A.y + t * edge.y, A.z + t * edge.z};
        return squaredDistance(meet, R) < tol * tol;
    }
    const float sA = dot(sg.s, A) - sg.sr, sB = dot(sg.s, B) - sg.sr;
    const float denominator = sA - sB;
    if (denominator == 0.0f) return false;
    const float t = sA / denominator;
    if (!(t >= -eps && t <= 1.0f + eps)) return false;
    const Vector3 q = normalized(cross(g.normal, edge));  // the edge plane, through B
    const float qb = dot(q, B);
    const float qh = dot(q, g.p(h)) - qb, qr = dot(q, R) - qb;
    const float d2 = qh - qr;
    if (d2 == 0.0f) return false;
    const float u = qh / d2;
    return u >= -eps && u <= 1.0f + eps;
}

bool segmentCrosses(const Geometry& g, const Indices& c, int h, int r, bool strict)
{
    const std::size_t n = c.size();
    if (n == 0) return false;
    const Segment sg = segmentOf(g, h, r);
    for (std::size_t i = 0; i < n; ++i) {
        const int a = c[i], b = c[i + 1 < n ? i + 1 : 0];
        if (a == h || a == r || b == h || b == r) continue;
        if (edgeCrosses(g, sg, h, r, a, b, strict)) return true;
    }
    return false;
}

// The plane of the edge from one corner to the next, along the normal: a
// point lies behind it when dot(q, p) + d <= 0.
struct EdgePlane {
    Vector3 q;
    float d;
};

__attribute__((always_inline)) inline EdgePlane edgePlane(const Geometry& g, const Vector3& from, const Vector3& to)
{
    const Vector3 q = normalized(cross(g.normal, sub(to, from)));
    return EdgePlane{q, -dot(q, from)};
}

// Whether a contour point other than the corners, farther than tol from
// each, lies behind the planes of the triangle's three edges (edge 0 a-b,
// 1 b-cc, 2 cc-a). A point counts when it lies behind all three, so the
// planes may be tested in any order: edge `first` goes first (the edge
// across the contour, which most points lie in front of), and the other two
// are made when a point lies behind it. `known`, when given, is the plane of
// edge `knownEdge` as edgePlane makes it.
bool pointInTriangle(const Geometry& g, const Indices& c, int a, int b, int cc, int first = 0,
                     const EdgePlane* known = nullptr, int knownEdge = 0)
{
    if (a == b || b == cc || a == cc) return false;
    const float tol = g.t.tol;
    const Vector3 &A = g.p(a), &B = g.p(b), &C = g.p(cc);
    auto planeOf = [&](int e) {
        if (known && e == knownEdge) return *known;
        return e == 0 ? edgePlane(g, A, B) : e == 1 ? edgePlane(g, B, C) : edgePlane(g, C, A);
    };
    // The answer is the edges' lengths all above tol and some point passing
    // every test; each test is a pure function of the positions, so the
    // lengths are measured only once a point has passed the rest (seldom).
    const EdgePlane p0 = planeOf(first);
    EdgePlane p1{}, p2{};
    bool others = false;
    const float t2 = tol * tol;
    for (int v : c) {
        if (v == a || v == b || v == cc) continue;
        const Vector3& P = g.p(v);
        if (!(dot(p0.q, P) + p0.d <= 0.0f)) continue;
        if (!others) {
            p1 = planeOf(first == 2 ? 0 : first + 1);
            p2 = planeOf(first == 0 ? 2 : first - 1);
            others = true;
        }
        if (!(dot(p1.q, P) + p1.d <= 0.0f) || !(dot(p2.q, P) + p2.d <= 0.0f)) continue;
        if (squaredDistance(P, A) > t2 && squaredDistance(P, B) > t2 && squaredDistance(P, C) > t2)
            return length(sub(B, A)) > tol && length(sub(C, B)) > tol && length(sub(A, C)) > tol;
    }
    return false;
}

// pointInTriangle over a contour whose only point other than the corners
// is v (a quad's fourth point): the same tests on v alone, the plane of
// edge `first` first (`firstPlane`, as edgePlane makes it), the edges'
// lengths last.
__attribute__((always_inline)) inline bool pointInTriangleOf(const Geometry& g, int a, int b, int cc, int v, int first,
                                                             const EdgePlane& firstPlane)
{
    if (a == b || b == cc || a == cc) return false;
    if (v == a || v == b || v == cc) return false;
    const Vector3& P = g.p(v);
    if (!(dot(firstPlane.q, P) + firstPlane.d <= 0.0f)) return false;
    const float tol = g.t.tol;
    const Vector3 &A = g.p(a), &B = g.p(b), &C = g.p(cc);
    for (int k = 1; k < 3; ++k) {
        const int e = (first + k) % 3;
        const EdgePlane plane = e == 0 ? edgePlane(g, A, B) : e == 1 ? edgePlane(g, B, C) : edgePlane(g, C, A);
        if (!(dot(plane.q, P) + plane.d <= 0.0f)) return false;
    }
    const float t2 = tol * tol;
    if (!(squaredDistance(P, A) > t2 && squaredDistance(P, B) > t2 && squaredDistance(P, C) > t2)) return false;
    return length(sub(B, A)) > tol && length(sub(C, B)) > tol && length(sub(A, C)) > tol;
}

// Whether a quad c0 c1 c2 c3 is cut along c1-c3: a triangle of the diagonal
// c0-c2 holds the other corner. The two triangles' planes of that diagonal
// are one plane seen from its two sides: the cross product and its
// normalisation of the negated edge are the negated numbers, bit for bit
// (each product and sum is negated exactly), so the second is the first
// negated.
__attribute__((always_inline)) inline bool quadTakesOtherDiagonal(const Geometry& g, const int* c)
{
    const EdgePlane across = edgePlane(g, g.p(c[2]), g.p(c[0]));  // edge 2 of c0 c1 c2
    if (pointInTriangleOf(g, c[0], c[1], c[2], c[3], 2, across)) return true;
    const Vector3 q{-across.q.x, -across.q.y, -across.q.z};  // edge 0 of c0 c2 c3
    return pointInTriangleOf(g, c[0], c[2], c[3], c[1], 0, EdgePlane{q, -dot(q, g.p(c[0]))});
}

bool pointInFront(const Geometry& g, const Indices& c, const Vector3& q, float d, int a, int b)
{
    for (int v : c) {
        if (v == a || v == b) continue;
        if (dot(q, g.p(v)) + d > g.t.eps) return true;
    }
    return false;
}

// Drops the points whose index lies outside the vertex array.
Indices usablePoints(const LinkedList* contour, int vertexCount)
{
    Indices out;
    for (const LinkedListNode* node = contour->head; node; node = node->next)
        if (node->value >= 0 && node->value < vertexCount) out.push_back(node->value);
    return out;
}

// What the triangulation writes for a contour point and for a face: for a
// point, a record with every byte zero (padding too) but pos, world, normal,
// uv, colour, uv2 and flag, which are copied. The record is appended as a
// copy of the source (one copy of the whole record instead of field by
// field), and then the rest is cleared: pos2, worldNormal and mark, and
// everything from work on (work, the padding after it, posKey, altAlpha).
// The fields before work lie back to back, so no padding of the source is
// left there.
static_assert(offsetof(MeshVertex, pos) == 0 && offsetof(MeshVertex, pos2) == sizeof(Vector3) &&
                  offsetof(MeshVertex, world) == offsetof(MeshVertex, pos2) + sizeof(Vector3) &&
                  offsetof(MeshVertex, normal) == offsetof(MeshVertex, world) + sizeof(Vector3) &&
                  offsetof(MeshVertex, worldNormal) == offsetof(MeshVertex, normal) + sizeof(Vector3) &&
                  offsetof(MeshVertex, uv) == offsetof(MeshVertex, worldNormal) + sizeof(Vector3) &&
                  offsetof(MeshVertex, colour) == offsetof(MeshVertex, uv) + sizeof(Vector2) &&
                  offsetof(MeshVertex, uv2) == offsetof(MeshVertex, colour) + 4 * sizeof(float) &&
                  offsetof(MeshVertex, mark) == offsetof(MeshVertex, uv2) + sizeof(Vector2) &&
                  offsetof(MeshVertex, flag) == offsetof(MeshVertex, mark) + sizeof(int32_t) &&
                  offsetof(MeshVertex, work) == offsetof(MeshVertex, flag) + sizeof(int32_t) &&
                  offsetof(MeshVertex, posKey) > offsetof(MeshVertex, work) &&
                  offsetof(MeshVertex, altAlpha) > offsetof(MeshVertex, posKey),
              "appendOutputVertex clears pos2, worldNormal, mark and the record from work on");

// Inlined: a call per point costs a good part of the copy.
__attribute__((always_inline)) inline void appendOutputVertex(std::vector<MeshVertex>& vertices, const MeshVertex& from)
{
    vertices.push_back(from);
    MeshVertex& to = vertices.back();
    to.pos2 = {0.0f, 0.0f, 0.0f};
    to.worldNormal = {0.0f, 0.0f, 0.0f};
    to.mark = 0;
    std::memset(reinterpret_cast<unsigned char*>(&to) + offsetof(MeshVertex, work), 0,
                sizeof(MeshVertex) - offsetof(MeshVertex, work));
}

// Output vertex v of `vertices`: its copy, or its index alone.
__attribute__((always_inline)) inline void appendOutputVertex(TriangulationOutput* out, const MeshVertex* vertices,
                                                              int v)
{
    if (out->sourcesOnly) out->sources.push_back(v);
    else appendOutputVertex(out->vertices, vertices[v]);
}

EmittedFace outputFace(int32_t v0, int32_t v1, int32_t v2, const EmittedFaceValues& values)
{
    EmittedFace f{};
    f.v0 = v0;
    f.v1 = v1;
    f.v2 = v2;
    f.texture = values.texture;
    f.texture2 = values.texture2;
    f.group = values.group;
    f.aux = values.aux;
    f.tag = values.tag;
    f.ref = values.ref;
    return f;
}

// The simplification of simplifyContour over the first `count` entries of
// an index array, shortened in place; the new count. A point goes when the
// next lies within eps of it, or when the two edges at it are collinear
// (either way along the line: a spike too).
std::size_t simplifyPoints(int* c, std::size_t count, const MeshVertex* vertices)
{
    const float eps = toleranceSmall;
    auto erase = [&](std::size_t i) {
        std::copy(c + i + 1, c + count, c + i);
        --count;
    };
    // After a point is kept, the next one's edge back is the kept point's
    // edge forward negated, of the same length to the bit: it is carried
    // instead of measured again.
    float carried = 0.0f;
    bool known = false;
    std::size_t i = 0;
    while (i < count) {
        const std::size_t n = count;
        const Vector3& C = vertices[c[i]].pos;
        const Vector3& N = vertices[c[i + 1 < n ? i + 1 : 0]].pos;
        const Vector3& P = vertices[c[i > 0 ? i - 1 : n - 1]].pos;
        const Vector3 toNext = sub(N, C), toPrevious = sub(P, C);
        const float e = length(toNext);
        if (e < eps) {
            erase(i);
            known = false;
            continue;
        }
        const float h = known ? carried : length(toPrevious);
        if (h > eps && std::fabs(dot(toPrevious, toNext) / (h * e)) > 1.0f - eps) {
            erase(i);
            known = false;
            continue;
        }
        carried = e;
        known = true;
        ++i;
    }
    return count;
}

// The body of triangulateContour over an index array that it shortens.
bool triangulateIndices(const Geometry& g, Indices& c, TriangulationOutput* out, const EmittedFaceValues& values)
{
    if (c.size() <= 2) return true;  // nothing to triangulate

    // Every vertex gets an output slot on its first appearance, and each
    // contour position the slot of its vertex, kept beside the contour as
    // ears are cut from it. Short contours (nearly all) look their few
    // points up in place; long ones through a hash map.
    constexpr std::size_t kShortContour = 16;
    const std::size_t count = c.size();
    const bool isShort = count <= kShortContour;
    int32_t shortSlots[kShortContour];
    std::vector<int32_t> longSlots;
    std::unordered_map<int, int32_t> remap;
    if (!isShort) {
        longSlots.resize(count);
        remap.reserve(count);
    }
    int32_t* slots = isShort ? shortSlots : longSlots.data();
    for (std::size_t i = 0; i < count; ++i) {
        const int v = c[i];
        const int32_t slot = static_cast<int32_t>(out->vertexCount());
        if (isShort) {
            std::size_t first = 0;
            while (first < i && c[first] != v) ++first;
            if (first < i) {
                slots[i] = slots[first];
                continue;
            }
        } else {
            const auto placed = remap.try_emplace(v, slot);
            if (!placed.second) {
                slots[i] = placed.first->second;
                continue;
            }
        }
        slots[i] = slot;
        appendOutputVertex(out, g.vertices, v);
    }
    // A face of the corners at three contour positions.
    auto emit = [&](std::size_t a, std::size_t b, std::size_t cc) {
        out->faces.push_back(outputFace(slots[a], slots[b], slots[cc], values));
    };

    // A triangle as it is; a quad split along the diagonal that fits.
    if (count == 3) {
        emit(0, 1, 2);
        return true;
    }
    if (count == 4) {
        // Each triangle's other point is the fourth, tested against the
        // diagonal c0-c2 first.
        if (quadTakesOtherDiagonal(g, c.data())) {
            emit(0, 1, 3);
            emit(1, 2, 3);
        } else {
            emit(0, 1, 2);
            emit(0, 2, 3);
        }
        return true;
    }

    // Ear clipping.
    std::size_t current = 0;
    std::size_t j = 0;
    std::size_t k = c.size();
    bool check = true;
    while (k > 1 && j < 2 * c.size()) {
        const std::size_t n = c.size();
        const std::size_t next = current + 1 < n ? current + 1 : 0;
        const std::size_t previous = current > 0 ? current - 1 : n - 1;
        const int A = c[current];
        const int B = c[next];
        const int C = c[previous];
        const EdgePlane edge = edgePlane(g, g.p(A), g.p(B));
        const Vector3& q = edge.q;
        const float d = edge.d;
        if (check && !pointInFront(g, c, q, d, A, B)) {
            --k;  // convex: every other vertex lies behind the edge
            current = next;
            ++j;
            continue;
        }
        if (dot(q, g.p(C)) + d <= 0.0f && !segmentCrosses(g, c, C, B, false) &&
            !pointInTriangle(g, c, C, A, B, 2, &edge, 1)) {
            emit(previous, current, next);
            c.erase(c.begin() + static_cast<std::ptrdiff_t>(current));
            std::copy(slots + current + 1, slots + n, slots + current);
            current = previous < current ? previous : c.size() - 1;
            j = 0;
            k = c.size();
            check = true;
        } else {
            k = c.size();
            check = false;
            current = next;
            ++j;
        }
    }

    // The fan of the rest, and the winding test of its triangles.
    bool failed = false;
    if (c.size() > 2) {
        const float t2 = g.t.tol * g.t.tol;
        const Vector3& v0 = g.p(c[0]);
        for (std::size_t i = 1; i + 1 < c.size(); ++i) {
            emit(0, i, i + 1);
            const Vector3 w = cross(sub(g.p(c[i]), v0), sub(g.p(c[i + 1]), v0));
            if (dot(w, w) > t2 && dot(w, g.normal) > 0.0f) failed = true;
        }
    }
    return !failed;
}

// The bridge search of one hole against the merged outline L: the pair of
// positions (in L, in the hole), or false. Pairs are tried by distance (the
// earlier pair on equal distances), so the first that qualifies is the
// pair the whole scan would pick.
bool findBridge(const Geometry& g, const Indices& L, const Indices& w, const std::vector<Indices>& holes, bool strict,
                int* bestH, int* bestR)
{
    struct Pair {
        float d;
        int h, r;
    };
    std::vector<Pair> pairs;
    const std::size_t nl = L.size(), nw = w.size();
    std::vector<uint8_t> holeEnd(nw, 0);
    for (std::size_t pr = 0; pr < nw; ++pr) {
        const int R = w[pr];
        holeEnd[pr] = countNear(g, L, R) < 2 && countNear(g, w, R) < 2 &&
                      !degenerateCorner(g, L, R, w[(pr + nw - 1) % nw], w[(pr + 1) % nw]);
    }
    for (std::size_t ph = 0; ph < nl; ++ph) {
        const int H = L[ph];
        if (!(countNear(g, w, H) < 2 && countNear(g, L, H) < 2)) continue;
        if (degenerateCorner(g, L, H, L[(ph + nl - 1) % nl], L[(ph + 1) % nl])) continue;
        for (std::size_t pr = 0; pr < nw; ++pr) {
            if (!holeEnd[pr]) continue;
            const float d = squaredDistance(g.p(H), g.p(w[pr]));
            if (!(d < 10000000.0f)) continue;
            pairs.push_back(Pair{d, static_cast<int>(ph), static_cast<int>(pr)});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
    for (const Pair& p : pairs) {
        const int H = L[static_cast<std::size_t>(p.h)], R = w[static_cast<std::size_t>(p.r)];
        bool crosses = segmentCrosses(g, L, H, R, strict);
        for (std::size_t i = 0; !crosses && i < holes.size(); ++i) crosses = segmentCrosses(g, holes[i], H, R, strict);
        if (crosses) continue;
        *bestH = p.h;
        *bestR = p.r;
        return true;
    }
    return false;
}

}  // namespace

// ---- Contour lists ----

ContourList* ContourList_construct(ContourList* list)
{
    *list = ContourList{nullptr, nullptr, nullptr, nullptr, 0, -1};
    return list;
}

Contour* contourListAppend(ContourList* list)
{
    Contour* c = new Contour{};
    LinkedList_construct(&c->points);
    c->previous = list->last;
    if (list->last) {
        list->last->next = c;
    } else {
        list->first = c;
    }
    list->last = c;
    list->count++;
    list->cursorIndex = -1;
    return c;
}

void contourListRemove(ContourList* list, Contour* c)
{
    if (!c) return;
    if (c->previous) c->previous->next = c->next;
    else list->first = c->next;
    if (c->next) c->next->previous = c->previous;
    else list->last = c->previous;
    if (list->cursor == c) list->cursor = nullptr;
    if (list->cursor2 == c) list->cursor2 = nullptr;
    listClear(&c->points);
    delete c;
    list->count--;
    list->cursorIndex = -1;
}

void contourListPopFront(ContourList* list)
{
    if (list->first) contourListRemove(list, list->first);
}

void contourListPopBack(ContourList* list)
{
    if (list->last) contourListRemove(list, list->last);
}

void contourListClear(ContourList* list)
{
    while (list->first) contourListRemove(list, list->first);
    ContourList_construct(list);
}

// ---- Predicates ----

int countNearVertices(const LinkedList* contour, const MeshVertex* vertices, int p)
{
    const Geometry g{vertices, {0, 0, 0}, currentTriangulationTolerances()};
    return countNear(g, toIndices(contour), p);
}

bool isDegenerateCorner(const LinkedList* contour, const MeshVertex* vertices, int p, int before, int after)
{
    const Geometry g{vertices, {0, 0, 0}, currentTriangulationTolerances()};
    return degenerateCorner(g, toIndices(contour), p, before, after);
}

bool segmentCrossesContour(const MeshVertex* vertices, const LinkedList* contour, const Vector3& normal, int h, int r,
                           bool strict)
{
    const Geometry g{vertices, normal, currentTriangulationTolerances()};
    return segmentCrosses(g, toIndices(contour), h, r, strict);
}

bool contourPointInTriangle(const MeshVertex* vertices, const LinkedList* contour, const Vector3& normal, int a, int b,
                            int c)
{
    const Geometry g{vertices, normal, currentTriangulationTolerances()};
    return pointInTriangle(g, toIndices(contour), a, b, c);
}

bool contourHasPointInFront(const MeshVertex* vertices, const LinkedList* contour, const Vector3& q, float d, int a,
                            int b)
{
    const Geometry g{vertices, {0, 0, 0}, currentTriangulationTolerances()};
    return pointInFront(g, toIndices(contour), q, d, a, b);
}

// ---- Triangulation ----

bool triangulateContour(const MeshVertex* vertices, int vertexCount, LinkedList* contour, const Vector3& normal,
                        TriangulationOutput* out, const EmittedFaceValues& values)
{
    if (!vertices || !contour || !out) return true;
    const Geometry g{vertices, normal, currentTriangulationTolerances()};
    Indices c = usablePoints(contour, vertexCount);
    const bool ok = triangulateIndices(g, c, out, values);
    assignIndices(contour, c);
    return ok;
}

bool triangulatePolygonWithHoles(const MeshVertex* vertices, int vertexCount, ContourList* contours,
                                 const Vector3& normal, TriangulationOutput* out, const EmittedFaceValues& values)
{
    if (!contours) return true;
    if (!vertices || !out) {
        contourListClear(contours);
        return true;
    }
    const Geometry g{vertices, normal, currentTriangulationTolerances()};

    if (contours->count <= 0) {
        contourListClear(contours);
        return true;
    }
    // Contours of fewer than three usable points are dropped.
    std::vector<Indices> all;
    for (Contour* c = contours->first; c; c = c->next) {
        Indices points = usablePoints(&c->points, vertexCount);
        if (points.size() >= 3 || contours->count == 1) all.push_back(std::move(points));
    }
    contourListClear(contours);
    if (all.empty()) return true;
    if (all.size() == 1) return triangulateIndices(g, all[0], out, values);

    // The outline holds the longest edge (the earlier contour on ties).
    std::size_t outline = 0;
    float longest = -1.0f;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Indices& c = all[i];
        for (std::size_t e = 0; e < c.size(); ++e) {
            const float d = squaredDistance(g.p(c[e]), g.p(c[(e + 1) % c.size()]));
            if (d > longest) {
                longest = d;
                outline = i;
            }
        }
    }
    LinkedList L;
    LinkedList_construct(&L);
    for (int v : all[outline]) intListAppend(&L, v);
    std::vector<Indices> holes;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i != outline) holes.push_back(std::move(all[i]));

    // Hole sweeps: each hole too small to matter is dropped, each other one
    // bridged into the outline where a bridge is found, until a sweep
    // bridges none.
    std::size_t counter = 0;
    const float coarse2 = g.t.coarse * g.t.coarse;
    while (!holes.empty() && counter < holes.size()) {
        ++counter;
        std::size_t i = 0;
        while (i < holes.size()) {
            Indices& w = holes[i];
            bool tiny = true;
            for (std::size_t e = 0; e < w.size() && tiny; ++e)
                if (squaredDistance(g.p(w[e]), g.p(w[(e + 1) % w.size()])) > coarse2) tiny = false;
            if (tiny) {
                holes.erase(holes.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            const Indices outlineNow = toIndices(&L);
            int ph = -1, pr = -1;
            bool found = findBridge(g, outlineNow, w, holes, true, &ph, &pr);
            if (!found) found = findBridge(g, outlineNow, w, holes, false, &ph, &pr);
            if (found) {
                LinkedList hole;
                LinkedList_construct(&hole);
                for (int v : w) intListAppend(&hole, v);
                linkedListInsertBridge(&L, ph, &hole, pr);
                listClear(&hole);
                holes.erase(holes.begin() + static_cast<std::ptrdiff_t>(i));
                counter = 0;
                continue;
            }
            ++i;
        }
    }

    // Unbridged holes are left out: the outline's triangles cover them.
    Indices merged = toIndices(&L);
    listClear(&L);
    return triangulateIndices(g, merged, out, values);
}

bool triangulatePolygon(const MeshVertex* vertices, int vertexCount, ContourList* contours, const Vector3& normal,
                        TriangulationOutput* out, int16_t texture, int16_t texture2, int32_t group, uint8_t ref)
{
    const EmittedFaceValues values{texture, texture2, group, 0, ref, 0};
    return triangulatePolygonWithHoles(vertices, vertexCount, contours, normal, out, values);
}

bool triangulatePolygonTagged(const MeshVertex* vertices, int vertexCount, ContourList* contours, Vector3 normal,
                              TriangulationOutput* out, int16_t texture, int16_t texture2, int32_t group, int32_t aux,
                              uint8_t ref, int16_t tag)
{
    const EmittedFaceValues values{texture, texture2, group, aux, ref, tag};
    return triangulatePolygonWithHoles(vertices, vertexCount, contours, normal, out, values);
}

// ---- Simplification and orientation ----

void simplifyContour(LinkedList* contour, const MeshVertex* vertices)
{
    if (!contour || !vertices || contour->count < 3) return;
    Indices c = toIndices(contour);
    c.resize(simplifyPoints(c.data(), c.size(), vertices));
    assignIndices(contour, c);
}

void simplifyContourPoints(std::vector<int>& contour, const MeshVertex* vertices)
{
    if (!vertices || contour.size() < 3) return;
    contour.resize(simplifyPoints(contour.data(), contour.size(), vertices));
}

std::size_t simplifiedQuadPointCount(const int quad[4], const MeshVertex* vertices)
{
    if (!vertices) return 4;
#if defined(__SSE2__)
    // Lane i is the loop's step at point i with nothing dropped before it:
    // C the point, N the next, P the one before. The edge back of a point
    // after a kept one is measured here rather than carried; it is the
    // kept point's edge forward negated, each component exactly, so of the
    // same length to the bit. Each sum of three is taken as (x + y) + z, as
    // dot() takes it, and SSE's sqrt and division round as the scalar ones
    // do. When no point goes, the loop keeps all four; otherwise it is run.
    __m128 r0 = _mm_loadu_ps(&vertices[quad[0]].pos.x), r1 = _mm_loadu_ps(&vertices[quad[1]].pos.x);
    __m128 r2 = _mm_loadu_ps(&vertices[quad[2]].pos.x), r3 = _mm_loadu_ps(&vertices[quad[3]].pos.x);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    auto next = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)); };
    auto previous = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3)); };
    const __m128 nx = _mm_sub_ps(next(r0), r0), ny = _mm_sub_ps(next(r1), r1), nz = _mm_sub_ps(next(r2), r2);
    const __m128 px = _mm_sub_ps(previous(r0), r0), py = _mm_sub_ps(previous(r1), r1),
                 pz = _mm_sub_ps(previous(r2), r2);
    auto dot3 = [](__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
    };
    const __m128 e = _mm_sqrt_ps(dot3(nx, ny, nz, nx, ny, nz)), h = _mm_sqrt_ps(dot3(px, py, pz, px, py, pz));
    const __m128 cosine = _mm_div_ps(dot3(px, py, pz, nx, ny, nz), _mm_mul_ps(h, e));
    const float eps = toleranceSmall;
    const __m128 small = _mm_set1_ps(eps), nearOne = _mm_set1_ps(1.0f - eps);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 dropped =
        _mm_or_ps(_mm_cmplt_ps(e, small),
                  _mm_and_ps(_mm_cmpgt_ps(h, small), _mm_cmpgt_ps(_mm_and_ps(cosine, magnitude), nearOne)));
    if (_mm_movemask_ps(dropped) == 0) return 4;
#endif
    int points[4] = {quad[0], quad[1], quad[2], quad[3]};
    return simplifyPoints(points, 4, vertices);
}

bool triangulateContourArrays(const MeshVertex* vertices, int vertexCount, std::vector<std::vector<int>>& contours,
                              std::size_t count, const Vector3& normal, TriangulationOutput* out,
                              const EmittedFaceValues& values)
{
    if (count == 0) return true;
    if (count > 1 || !vertices || !out) {
        ContourList list;
        ContourList_construct(&list);
        for (std::size_t i = 0; i < count; ++i) {
            Contour* c = contourListAppend(&list);
            for (int v : contours[i]) intListAppend(&c->points, v);
        }
        return triangulatePolygonWithHoles(vertices, vertexCount, &list, normal, out, values);
    }
    // One contour is triangulated whatever its size, its usable points only.
    Indices& points = contours[0];
    points.erase(std::remove_if(points.begin(), points.end(), [&](int v) { return v < 0 || v >= vertexCount; }),
                 points.end());
    const Geometry g{vertices, normal, currentTriangulationTolerances()};
    return triangulateIndices(g, points, out, values);
}

bool triangulateQuadContour(const MeshVertex* vertices, int vertexCount, const int quad[4], const Vector3& normal,
                            TriangulationOutput* out, const EmittedFaceValues& values)
{
    if (!out) return true;
    const Geometry g{vertices, normal, currentTriangulationTolerances()};
    const uint32_t n = static_cast<uint32_t>(vertexCount > 0 ? vertexCount : 0);
    const int a = quad[0], b = quad[1], c = quad[2], d = quad[3];
    const bool inRange = vertices && static_cast<uint32_t>(a) < n && static_cast<uint32_t>(b) < n &&
                         static_cast<uint32_t>(c) < n && static_cast<uint32_t>(d) < n;
    if (!inRange || a == b || a == c || a == d || b == c || b == d || c == d) {
        // A point outside or named twice: the general path's slots and
        // usable points.
        if (!vertices) return true;
        Indices points(quad, quad + 4);
        points.erase(std::remove_if(points.begin(), points.end(), [&](int v) { return v < 0 || v >= vertexCount; }),
                     points.end());
        return triangulateIndices(g, points, out, values);
    }
    // Four distinct points take four slots in contour order, and the quad's
    // two triangles follow from the diagonal test, as in triangulateIndices.
    const int32_t first = static_cast<int32_t>(out->vertexCount());
    appendOutputVertex(out, vertices, a);
    appendOutputVertex(out, vertices, b);
    appendOutputVertex(out, vertices, c);
    appendOutputVertex(out, vertices, d);
    if (quadTakesOtherDiagonal(g, quad)) {
        out->faces.push_back(outputFace(first, first + 1, first + 3, values));
        out->faces.push_back(outputFace(first + 1, first + 2, first + 3, values));
    } else {
        out->faces.push_back(outputFace(first, first + 1, first + 2, values));
        out->faces.push_back(outputFace(first, first + 2, first + 3, values));
    }
    return true;
}

bool triangulateSimplifiedTriangle(const MeshVertex* vertices, int a, int b, int c, TriangulationOutput* out,
                                   const EmittedFaceValues& values)
{
    int points[3] = {a, b, c};
    if (simplifyPoints(points, 3, vertices) < 3) return false;
    const int32_t first = static_cast<int32_t>(out->vertexCount());
    appendOutputVertex(out, vertices, a);
    appendOutputVertex(out, vertices, b);
    appendOutputVertex(out, vertices, c);
    out->faces.push_back(outputFace(first, first + 1, first + 2, values));
    return true;
}

namespace {

bool splits(const MeshVertex* vertices, const Indices& c, const Vector3& normal, int a, int b, float eps)
{
    const Vector3 q = normalized(cross(normal, sub(vertices[b].pos, vertices[a].pos)));
    const float qb = dot(q, vertices[b].pos);
    int above = 0, below = 0;
    for (int v : c) {
        if (v == a || v == b) continue;
        const float s = dot(q, vertices[v].pos) - qb;
        if (s > eps) ++above;
        else if (s < -eps) ++below;
    }
    return above > 0 && below > 0;
}

}  // namespace

bool edgeSplitsContour(const MeshVertex* vertices, const LinkedList* contour, const Vector3& normal, int a, int b)
{
    if (!vertices || !contour) return false;
    return splits(vertices, toIndices(contour), normal, a, b, toleranceSmall);
}

bool contourWindsPositive(const LinkedList* contour, int sign, const MeshVertex* vertices, const Vector3& normal)
{
    if (!contour || !vertices || contour->count < 3) return false;
    const float eps = toleranceSmall;
    Indices c = toIndices(contour);
    std::size_t i = 0;
    while (i < c.size()) {
        if (splits(vertices, c, normal, c[i], c[(i + 1) % c.size()], eps)) {
            c.erase(c.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    if (c.size() < 2) return false;
    const Vector3& L = vertices[c.back()].pos;
    const Vector3& F = vertices[c[0]].pos;
    const Vector3& S = vertices[c[1]].pos;
    return static_cast<float>(sign) * dot(cross(sub(F, L), sub(S, F)), normal) > 0.0f;
}

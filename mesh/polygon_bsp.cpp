// Building, walking and freeing polygon BSPs, and the ring containment test.
#include "mesh/polygon_bsp.h"

#include <cstddef>
#include <vector>

namespace {

// A ring edge or a piece of one. The order of a and b matters, as it decides which side of the
// plane is the front.
struct Segment {
    Vector3 a, b;
};

PolygonBspNode* newLeaf(unsigned char kind) { return new PolygonBspNode{kind, {0, 0, 0}, 0.0f, nullptr, nullptr}; }

// The first segment splits; the others go front, back or are cut in two.
// Each level uses up its splitter, so the depth is bounded by the segments.
PolygonBspNode* buildNode(const Vector3& u, const std::vector<Segment>& segments)
{
    // Reached only for a ring without usable entries, as the recursion below puts a leaf in place
    // of an empty list.
    if (segments.empty()) return nullptr;
    const float eps = toleranceLarge;
    const Segment& splitter = segments.front();
    const Vector3 e{splitter.b.x - splitter.a.x, splitter.b.y - splitter.a.y, splitter.b.z - splitter.a.z};
    // The normal u x e is perpendicular to the edge and to the view direction, so the plane holds
    // both. With u = (0, 0, 1) and an edge along +x it is (0, 1, 0), which makes +y the front and
    // so the outer side. The ring must run with its interior behind its edges; a reversed ring
    // swaps inside and outside.
    Vector3 n{u.y * e.z - u.z * e.y, u.z * e.x - u.x * e.z, u.x * e.y - u.y * e.x};
    vec3Normalize(&n);
    PolygonBspNode* node = newLeaf(kPolygonBspSplit);
    node->normal = n;
    node->offset = -vec3Dot(&n, &splitter.a);
    if (segments.size() == 1) {
        node->front = newLeaf(kPolygonBspOutside);
        node->back = newLeaf(kPolygonBspInside);
        return node;
    }
    std::vector<Segment> front, back;
    // Starts at 1 because the splitter is used up. A cut segment adds one piece to each side, so
    // either list stays shorter than the incoming one.
    for (std::size_t i = 1; i < segments.size(); i++) {
        const Segment& s = segments[i];
        const float da = vec3Dot(&n, &s.a) + node->offset;
        const float db = vec3Dot(&n, &s.b) + node->offset;
        const int inFront = (da > eps) + (db > eps);
        // No end lies clearly in front, so the segment goes back whole. This includes one lying in
        // the plane itself.
        if (inFront == 0) {
            back.push_back(s);
            continue;
        }
        const int onPlane = (da < eps && absFloat(da) < eps) + (db < eps && absFloat(db) < eps);
        // At least one end is in front here. If the other is in front or on the plane there is
        // nothing to cut: distances 0 and 1 go front, while 0 and -1 went back above.
        if (inFront + onPlane >= 2) {
            front.push_back(s);
            continue;
        }
        // One end is beyond eps and the other is not, so the divisor cannot be zero. With da = -1
        // and db = 3, t is 0.25: the first quarter goes back and the rest goes front.
        const float t = -da / (db - da);
        const Vector3 p{s.a.x + (s.b.x - s.a.x) * t, s.a.y + (s.b.y - s.a.y) * t, s.a.z + (s.b.z - s.a.z) * t};
        if (da < eps) {
            back.push_back({s.a, p});
            front.push_back({p, s.b});
        } else {
            front.push_back({s.a, p});
            back.push_back({p, s.b});
        }
    }
    // With no edge left on a side, the side itself decides: front is outside, back is inside.
    node->front = front.empty() ? newLeaf(kPolygonBspOutside) : buildNode(u, front);
    node->back = back.empty() ? newLeaf(kPolygonBspInside) : buildNode(u, back);
    return node;
}

// The ring's edges (the closing edge last) between the positions of its
// entries that name a point; position(i) gives point i.
template <class Position>
void buildRingBsp(PolygonBsp* bsp, const LinkedList* ring, int pointCount, Vector3 direction, Position position)
{
    bsp->direction = direction;
    bsp->root = nullptr;
    std::vector<int> corners;
    for (const LinkedListNode* n = ring ? ring->head : nullptr; n; n = n->next) {
        // A skipped entry does not open the ring, because its neighbours are joined directly: 5,
        // -1, 7 gives an edge from 5 to 7.
        if (n->value >= 0 && n->value < pointCount) corners.push_back(n->value);
    }
    std::vector<Segment> segments;
    segments.reserve(corners.size());
    for (std::size_t i = 0; i < corners.size(); i++) {
        // The modulo makes the closing edge: three corners give 0-1, 1-2 and 2-0.
        segments.push_back({position(corners[i]), position(corners[(i + 1) % corners.size()])});
    }
    bsp->root = buildNode(direction, segments);
}

}  // namespace

void buildPolygonBsp(PolygonBsp* bsp, const LinkedList* ring, const MeshVertex* vertices, int vertexCount,
                     Vector3 direction)
{
    buildRingBsp(bsp, ring, vertexCount, direction, [vertices](int i) { return vertices[i].pos; });
}

void buildPolygonBspOfPoints(PolygonBsp* bsp, const LinkedList* ring, const Vector3* points, int pointCount,
                             Vector3 direction)
{
    buildRingBsp(bsp, ring, pointCount, direction, [points](int i) { return points[i]; });
}

bool isPointInsidePolygonBsp(const PolygonBspNode* node, Vector3 p)
{
    while (node && node->kind == kPolygonBspSplit) {
        // The walk compares with plain zero; the tolerance matters only while the tree is built.
        const float s = node->normal.x * p.x + node->normal.y * p.y + node->normal.z * p.z + node->offset;
        node = s > 0.0f ? node->front : node->back;
    }
    return node && node->kind == kPolygonBspInside;
}

void freePolygonBspNode(PolygonBspNode* node)
{
    if (!node) return;
    // Only split nodes have children. The recursion goes as deep as the tree, which is at most the
    // number of ring edges.
    if (node->kind == kPolygonBspSplit) {
        freePolygonBspNode(node->front);
        freePolygonBspNode(node->back);
    }
    delete node;
}

void freePolygonBsp(PolygonBsp* bsp) { freePolygonBspNode(bsp->root); }

int isRingOutsideRing(const LinkedList* ringA, const MeshVertex* vertices, int vertexCount, Vector3 direction,
                      const LinkedList* ringB)
{
    PolygonBsp bsp{nullptr, direction};
    buildPolygonBsp(&bsp, ringA, vertices, vertexCount, direction);
    int inside = 0;
    for (const LinkedListNode* n = ringB ? ringB->head : nullptr; n; n = n->next) {
        if (n->value < 0 || n->value >= vertexCount) continue;
        if (isPointInsidePolygonBsp(bsp.root, vertices[n->value].pos)) inside++;
    }
    freePolygonBsp(&bsp);
    // A null or empty ring B, or a ring A without usable entries, also gives 1, since nothing was
    // counted as inside.
    return inside == 0 ? 1 : 0;
}

bool isPolygonFreeOfPoints(const LinkedList* polygon, const Vector3* points, int pointCount, Vector3 direction,
                           const LinkedList* candidates)
{
    PolygonBsp bsp{nullptr, direction};
    buildPolygonBspOfPoints(&bsp, polygon, points, pointCount, direction);
    bool free = true;
    for (const LinkedListNode* n = candidates ? candidates->head : nullptr; n; n = n->next) {
        if (n->value < 0 || n->value >= pointCount) continue;
        // The loop runs on after a hit, but the answer can only change from true to false. A
        // polygon without usable entries has a null root and so contains no point.
        if (isPointInsidePolygonBsp(bsp.root, points[n->value])) free = false;
    }
    freePolygonBsp(&bsp);
    return free;
}

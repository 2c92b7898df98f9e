// The LightBsp's lists, the shadow-tree build, sharing and clearing, and the
// lit-point and box-reach queries.
#include "physics/light_bsp.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr float kThird = 0.33333334f;

float planeSide(const Vector4& plane, const Vector3& p)
{
    return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

ShadowTreeNode* newShadowLeaf(unsigned char kind) { return new ShadowTreeNode{kind, 0, 0, nullptr, nullptr, {}}; }

Vector3 lerp(const Vector3& a, const Vector3& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

Vector3 centroid(const Vector3& a, const Vector3& b, const Vector3& c)
{
    return {(a.x + b.x + c.x) * kThird, (a.y + b.y + c.y) * kThird, (a.z + b.z + c.z) * kThird};
}

// The plane of a polygon: unit normal, offset through its point. A zero
// normal gives a plane that every point and corner lies behind.
Vector4 polygonPlane(const ShadowPolygon& polygon)
{
    const float length = std::sqrt(vec3LengthSquared(&polygon.normal));
    if (!(length > 0.0f)) return {0.0f, 0.0f, 0.0f, -1.0f};
    const Vector3 n = {polygon.normal.x / length, polygon.normal.y / length, polygon.normal.z / length};
    return {n.x, n.y, n.z, -vec3Dot(&n, &polygon.point)};
}

void appendCopy(ShadowPolygonList* list, const ShadowPolygon& from, const TriangleList& triangles)
{
    ShadowPolygon* polygon = appendShadowPolygon(list, from.normal, from.point, from.flag);
    for (const PayloadNode<ShadowTriangle>* t = triangles.head; t; t = t->next) {
        triangleListAppend(&polygon->triangles, t->value);
    }
}

// The walk of the box test: the child that a piece list is meant for.
struct ReachWalk {
    LightBsp* bsp;
    const ShadowTreeNode* node;
    WorkTriangleList front{nullptr, nullptr, nullptr, 0, -1, nullptr};
    WorkTriangleList back{nullptr, nullptr, nullptr, 0, -1, nullptr};

    ~ReachWalk()
    {
        payloadListClear(&front);
        payloadListClear(&back);
    }
    // False when the piece would enter a shadow leaf (reachFlag is then set).
    bool append(bool toFront, const WorkTriangle& piece)
    {
        const ShadowTreeNode* child = toFront ? node->front : node->back;
        if (!child || child->kind == kShadowLeafShadow) {
            bsp->reachFlag = 1;
            return false;
        }
        payloadListAppend(toFront ? &front : &back, piece);
        return true;
    }
};

WorkTriangle piece(const WorkTriangle& from, PayloadNode<WorkVertex>* a, PayloadNode<WorkVertex>* b,
                   PayloadNode<WorkVertex>* c)
{
    WorkTriangle t = from;
    t.corners[0] = t.corners[1] = t.corners[2] = -1;  // the box walk reads only the corner nodes
    t.cornerNodes[0] = a;
    t.cornerNodes[1] = b;
    t.cornerNodes[2] = c;
    return t;
}

}  // namespace

LightBsp* LightBsp_construct(LightBsp* bsp)
{
    PayloadList_construct(&bsp->shadowTrees);
    bsp->holderObject = -1;
    PayloadList_construct(&bsp->workVertices);
    PayloadList_construct(&bsp->litPieces);
    PayloadList_construct(&bsp->keptFaces);
    PayloadList_construct(&bsp->splitPieces);
    PayloadList_construct(&bsp->facesToCut);
    bsp->nextVertexIndex = 0;
    PayloadList_construct(&bsp->cutPlanes);
    bsp->reachFlag = 0;
    bsp->treesBorrowed = 0;
    return bsp;
}

LightBsp* newLightBsp() { return LightBsp_construct(new LightBsp); }

void deleteLightBsp(LightBsp*& bsp)
{
    if (!bsp) return;
    clearLightBsp(bsp);
    delete bsp;
    bsp = nullptr;
}

PayloadNode<ShadowTreeNode*>* pointerListAppend(ShadowTreeList* list, ShadowTreeNode* root)
{
    return payloadListAppend(list, root);
}

PayloadNode<ShadowTriangle>* triangleListAppend(TriangleList* list, const ShadowTriangle& triangle)
{
    return payloadListAppend(list, triangle);
}

PayloadNode<WorkVertex>* workVertexListAppend(WorkVertexList* list, const WorkVertex& vertex)
{
    return payloadListAppend(list, vertex);
}

ShadowPolygon* appendShadowPolygon(ShadowPolygonList* list, Vector3 normal, Vector3 point, int flag)
{
    ShadowPolygon polygon{};
    PayloadList_construct(&polygon.triangles);
    polygon.normal = normal;
    polygon.point = point;
    polygon.flag = flag;
    return &payloadListAppend(list, polygon)->value;
}

void freeShadowPolygons(ShadowPolygonList* list)
{
    for (PayloadNode<ShadowPolygon>* n = list->head; n; n = n->next) payloadListClear(&n->value.triangles);
    payloadListClear(list);
}

void splitTriangleForShadowTree(const ShadowTriangle& triangle, const Vector4& plane, TriangleList* front,
                                TriangleList* back)
{
    const float eps = toleranceSmall;
    const float t0 = toleranceMedium;
    float d[3];
    int k = 0;
    for (int i = 0; i < 3; i++) {
        d[i] = planeSide(plane, triangle.p[i]);
        if (d[i] >= -eps) k++;
    }
    auto place = [&](const Vector3& a, const Vector3& b, const Vector3& c) {
        const ShadowTriangle t{{a, b, c}};
        triangleListAppend(planeSide(plane, centroid(a, b, c)) > -eps ? front : back, t);
    };
    if (k == 0) {
        triangleListAppend(back, triangle);
        return;
    }
    if (k == 3) {
        triangleListAppend(front, triangle);
        return;
    }
    const int l = loneCorner(d, k, eps);
    const int a = (l + 1) % 3;
    const int b = (l + 2) % 3;
    const float tA = shadowCutParameter(d[l], d[a]);
    const float tB = shadowCutParameter(d[l], d[b]);
    const Vector3& L = triangle.p[l];
    const Vector3& A = triangle.p[a];
    const Vector3& B = triangle.p[b];
    if (!shadowCutNeeded(tA, tB, t0)) {
        place(triangle.p[0], triangle.p[1], triangle.p[2]);
        return;
    }
    const Vector3 pa = lerp(L, A, tA);
    const Vector3 pb = lerp(L, B, tB);
    place(L, pa, pb);
    place(pa, A, B);
    place(pa, B, pb);
}

ShadowTreeNode* buildShadowTree(const ShadowPolygonList* polygons)
{
    if (!polygons->head) return nullptr;
    const ShadowPolygon& splitter = polygons->head->value;
    ShadowTreeNode* node = newShadowLeaf(kShadowSplit);
    node->plane = polygonPlane(splitter);
    node->spanUnit = shadowSpanPlaneIsUnit(node->plane) ? 1 : 2;
    node->sideFlag = static_cast<unsigned char>(splitter.flag & 0xff);
    ShadowPolygonList front, back;
    PayloadList_construct(&front);
    PayloadList_construct(&back);
    TriangleList frontTriangles, backTriangles;
    PayloadList_construct(&frontTriangles);
    PayloadList_construct(&backTriangles);
    for (const PayloadNode<ShadowPolygon>* q = polygons->head->next; q; q = q->next) {
        for (const PayloadNode<ShadowTriangle>* t = q->value.triangles.head; t; t = t->next) {
            splitTriangleForShadowTree(t->value, node->plane, &frontTriangles, &backTriangles);
        }
        if (frontTriangles.head) appendCopy(&front, q->value, frontTriangles);
        if (backTriangles.head) appendCopy(&back, q->value, backTriangles);
        payloadListClear(&frontTriangles);
        payloadListClear(&backTriangles);
    }
    node->front = front.head ? buildShadowTree(&front) : newShadowLeaf(kShadowLeafShadow);
    node->back = back.head ? buildShadowTree(&back) : newShadowLeaf(kShadowLeafLit);
    freeShadowPolygons(&front);
    freeShadowPolygons(&back);
    return node;
}

bool addShadowTree(LightBsp* bsp, const ShadowPolygonList* polygons)
{
    if (!bsp || !polygons || !polygons->head) return false;
    pointerListAppend(&bsp->shadowTrees, buildShadowTree(polygons));
    return true;
}

void freeShadowTree(ShadowTreeNode* node)
{
    if (!node) return;
    if (node->kind == kShadowSplit) {
        freeShadowTree(node->front);
        freeShadowTree(node->back);
    }
    delete node;
}

void shareShadowTrees(LightBsp* view, const LightBsp* source)
{
    if (!view || !source || view == source) return;
    if (!view->treesBorrowed) {
        for (PayloadNode<ShadowTreeNode*>* n = view->shadowTrees.head; n; n = n->next) freeShadowTree(n->value);
    }
    payloadListClear(&view->shadowTrees);
    for (const PayloadNode<ShadowTreeNode*>* n = source->shadowTrees.head; n; n = n->next) {
        pointerListAppend(&view->shadowTrees, n->value);
    }
    view->treesBorrowed = 1;
}

void clearLightBsp(LightBsp* bsp)
{
    if (!bsp) return;
    if (!bsp->treesBorrowed) {
        for (PayloadNode<ShadowTreeNode*>* n = bsp->shadowTrees.head; n; n = n->next) freeShadowTree(n->value);
    }
    payloadListClear(&bsp->shadowTrees);
    payloadListClear(&bsp->facesToCut);
    payloadListClear(&bsp->workVertices);
    payloadListClear(&bsp->litPieces);
    payloadListClear(&bsp->keptFaces);
    payloadListClear(&bsp->splitPieces);
    payloadListClear(&bsp->cutPlanes);
    bsp->treesBorrowed = 0;
}

unsigned char isPointLit(const LightBsp* bsp, Vector3 p)
{
    const float eps = -toleranceSmall;
    for (const PayloadNode<ShadowTreeNode*>* n = bsp->shadowTrees.head; n; n = n->next) {
        const ShadowTreeNode* node = n->value;
        if (!node) continue;
        while (node->kind == kShadowSplit) {
            const Vector4& q = node->plane;
            node = q.x * p.x + q.y * p.y + q.z * p.z + q.w >= eps ? node->front : node->back;
        }
        if (node->kind != kShadowLeafLit) return 0;
    }
    return 1;
}

void trianglesReachShadow(LightBsp* bsp, const ShadowTreeNode* node, WorkTriangleList* triangles)
{
    if (bsp->reachFlag == 1 || !node || node->kind != kShadowSplit) return;
    const float eps = toleranceSmall;
    const float t0 = toleranceMedium;
    ReachWalk walk{bsp, node};
    for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
        const WorkTriangle& t = n->value;
        float d[3];
        int k = 0;
        for (int i = 0; i < 3; i++) {
            d[i] = planeSide(node->plane, t.cornerNodes[i]->value.vertex.world);
            if (d[i] >= -eps) k++;
        }
        if (k == 0 || k == 3) {
            if (!walk.append(k == 3, t)) return;
            continue;
        }
        const int l = loneCorner(d, k, eps);
        const int a = (l + 1) % 3;
        const int b = (l + 2) % 3;
        const float tA = shadowCutParameter(d[l], d[a]);
        const float tB = shadowCutParameter(d[l], d[b]);
        if (tA < t0 && tB < t0) {  // both cut points at the lone corner
            if (!walk.append(k == 2, t)) return;
            continue;
        }
        if (1.0f - tA < t0 && 1.0f - tB < t0) {  // both at the far corners
            if (!walk.append(k == 1, t)) return;
            continue;
        }
        // A cut sends pieces to both sides: a shadow leaf on either is reached.
        if (!node->back || node->back->kind == kShadowLeafShadow || !node->front ||
            node->front->kind == kShadowLeafShadow) {
            bsp->reachFlag = 1;
            return;
        }
        PayloadNode<WorkVertex>* L = t.cornerNodes[l];
        PayloadNode<WorkVertex>* A = t.cornerNodes[a];
        PayloadNode<WorkVertex>* B = t.cornerNodes[b];
        WorkVertex va{}, vb{};
        va.vertex.world = lerp(L->value.vertex.world, A->value.vertex.world, tA);
        vb.vertex.world = lerp(L->value.vertex.world, B->value.vertex.world, tB);
        PayloadNode<WorkVertex>* PA = workVertexListAppend(&bsp->workVertices, va);
        PayloadNode<WorkVertex>* PB = workVertexListAppend(&bsp->workVertices, vb);
        const bool loneFront = k == 1;
        if (!walk.append(loneFront, piece(t, L, PA, PB))) return;
        if (!walk.append(!loneFront, piece(t, PB, PA, A))) return;
        if (!walk.append(!loneFront, piece(t, PB, A, B))) return;
    }
    if (walk.front.head) trianglesReachShadow(bsp, node->front, &walk.front);
    payloadListClear(&walk.front);
    if (bsp->reachFlag == 0 && walk.back.head) trianglesReachShadow(bsp, node->back, &walk.back);
}

namespace {

// The box walk over plain corner positions: the same tests and cut points
// as trianglesReachShadow, without a list node per vertex and piece. Whether
// some piece reaches a shadow leaf is the same question for each piece on
// its own: a piece's way down and the pieces it is cut into depend on its
// corners alone, and a point's distance is the same number whichever piece
// asks. So the pieces go down one at a time, each with the node it has come
// to, from one stack, the walk ending at the first piece that reaches a
// shadow leaf. The pieces name their corners in one point array (the box's
// corners, then the cut points in the order they are made).
struct ReachPiece {
    int32_t p[3];
    const ShadowTreeNode* node;  // a split node the piece has come to
};

// The points and the stack, kept for the next walk (each thread its own).
struct ReachScratch {
    std::vector<Vector3> points;
    std::vector<ReachPiece> stack;
};
thread_local ReachScratch reachScratch;

// Walks the stack's pieces down; true at the first that would enter a
// shadow leaf (the stack is then left as it is). A piece that goes on to a
// split node, as the last one pushed, would be the next one popped: it goes
// on in place instead, in the same order.
bool piecesReachShadow(ReachScratch& w)
{
    const float eps = toleranceSmall;
    const float t0 = toleranceMedium;
    while (!w.stack.empty()) {
        ReachPiece t = w.stack.back();
        w.stack.pop_back();
        for (;;) {
            const ShadowTreeNode* node = t.node;
            const ShadowTreeNode* frontChild = node->front;
            const ShadowTreeNode* backChild = node->back;
            const bool frontShadow = !frontChild || frontChild->kind == kShadowLeafShadow;
            const bool backShadow = !backChild || backChild->kind == kShadowLeafShadow;
            // The plane read once: the distances are floats as the plane's
            // fields are, and a store to one could otherwise be taken to
            // change the other.
            const Vector4 plane = node->plane;
            float d[3];
            int k = 0;
            for (int i = 0; i < 3; i++) {
                d[i] = planeSide(plane, w.points[static_cast<size_t>(t.p[i])]);
                if (d[i] >= -eps) k++;
            }
            int whole = -1;  // the side the whole piece goes to: 1 front, 0 back
            int l = 0;
            float tA = 0.0f, tB = 0.0f;
            if (k == 0 || k == 3) {
                whole = k == 3;
            } else {
                l = loneCorner(d, k, eps);
                tA = shadowCutParameter(d[l], d[(l + 1) % 3]);
                tB = shadowCutParameter(d[l], d[(l + 2) % 3]);
                if (tA < t0 && tB < t0) whole = k == 2;
                else if (1.0f - tA < t0 && 1.0f - tB < t0) whole = k == 1;
            }
            if (whole >= 0) {
                // Into a shadow leaf: reached; a lit leaf: this piece ends.
                if (whole ? frontShadow : backShadow) return true;
                const ShadowTreeNode* child = whole ? frontChild : backChild;
                if (child->kind != kShadowSplit) break;
                t.node = child;
                continue;
            }
            if (frontShadow || backShadow) return true;
            const int a = (l + 1) % 3;
            const int b = (l + 2) % 3;
            const int32_t L = t.p[l], A = t.p[a], B = t.p[b];
            const int32_t PA = static_cast<int32_t>(w.points.size()), PB = PA + 1;
            const Vector3 pa = lerp(w.points[static_cast<size_t>(L)], w.points[static_cast<size_t>(A)], tA);
            const Vector3 pb = lerp(w.points[static_cast<size_t>(L)], w.points[static_cast<size_t>(B)], tB);
            w.points.push_back(pa);
            w.points.push_back(pb);
            // Neither side is a shadow leaf: the pieces for a lit leaf end
            // there, the others go on (the last of them in place).
            const bool loneFront = k == 1;
            const ShadowTreeNode* loneChild = loneFront ? frontChild : backChild;
            const ShadowTreeNode* otherChild = loneFront ? backChild : frontChild;
            if (loneChild->kind == kShadowSplit) w.stack.push_back({{L, PA, PB}, loneChild});
            if (otherChild->kind != kShadowSplit) break;
            w.stack.push_back({{PB, PA, A}, otherChild});
            t = {{PB, A, B}, otherChild};
        }
    }
    return false;
}

enum class BoundReach { no, yes, unknown };

// The answer for a child the pieces are sent to, when it is a leaf or
// missing; unknown (the walk's to tell) for a split node.
BoundReach leafReach(const ShadowTreeNode* child, bool together)
{
    if (!child || child->kind == kShadowLeafShadow) return together ? BoundReach::yes : BoundReach::unknown;
    return child->kind == kShadowSplit ? BoundReach::unknown : BoundReach::no;
}

// The walk of the span: the answer below a split node that the pieces
// reach, all together when together is true; start becomes the first node
// whose plane the span straddles on the pieces' common path. Down one side
// it goes on in the loop, down both it takes the front side first.
BoundReach spanReach(const ShadowSpan& span, const ShadowTreeNode* node, bool together, int depth,
                     const ShadowTreeNode** start)
{
    for (;;) {
        const int side = shadowSpanSide(span, node);
        const ShadowTreeNode* next;
        if (side != 0) {
            next = side > 0 ? node->front : node->back;
        } else {
            if (together) *start = node;
            together = false;
            const ShadowTreeNode* front = node->front;
            if (front && front->kind == kShadowSplit) {
                if (depth + 1 > kShadowSpanDepth) return BoundReach::unknown;  // deeper than the margin covers
                const BoundReach r = spanReach(span, front, false, depth + 1, start);
                if (r != BoundReach::no) return r;
            } else if (leafReach(front, false) != BoundReach::no) {
                return BoundReach::unknown;
            }
            next = node->back;
        }
        if (!next || next->kind != kShadowSplit) return leafReach(next, together);
        if (depth + 1 > kShadowSpanDepth) return BoundReach::unknown;
        node = next;
        depth++;
    }
}

// The span's answer for a split root; start is the tree unless the answer
// is unknown.
BoundReach spanReachOfTree(const ShadowSpan& span, const ShadowTreeNode* tree, const ShadowTreeNode** start)
{
    *start = tree;
    if (!span.finite) return BoundReach::unknown;
    const BoundReach r = spanReach(span, tree, true, 0, start);
    if (r != BoundReach::unknown) *start = tree;
    return r;
}

}  // namespace

ShadowSpan shadowSpanOf(Vector3 lo, Vector3 hi)
{
    ShadowSpan span;
    span.finite = std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(lo.z) && std::isfinite(hi.x) &&
                  std::isfinite(hi.y) && std::isfinite(hi.z);
    span.centre = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
    span.half = {std::fabs(hi.x - lo.x) * 0.5f, std::fabs(hi.y - lo.y) * 0.5f, std::fabs(hi.z - lo.z) * 0.5f};
    span.magnitude = {std::fmax(std::fabs(lo.x), std::fabs(hi.x)), std::fmax(std::fabs(lo.y), std::fabs(hi.y)),
                      std::fmax(std::fabs(lo.z), std::fabs(hi.z))};
    return span;
}

int boxShadowReachBound(const ShadowSpan& span, const ShadowTreeNode* tree)
{
    if (!tree || tree->kind != kShadowSplit) return 0;  // the walk reaches nothing from such a root
    const ShadowTreeNode* start;
    const BoundReach r = spanReachOfTree(span, tree, &start);
    return r == BoundReach::no ? 0 : r == BoundReach::yes ? 1 : -1;
}

void prepareShadowReachBox(ShadowReachBox* box, const MeshObject* mesh)
{
    box->mesh = mesh;
    box->points.clear();
    box->faces.clear();
    box->firstFace = 0;
    box->usable = mesh->faceCount > 0 && mesh->vertexCount > 0;
    for (int v = 0; box->usable && v < mesh->vertexCount; v++) box->points.push_back(mesh->vertices[v].pos);
    for (int f = 0; f < mesh->faceCount && box->usable; f++)
        for (int v : mesh->faces[f].v) box->usable = box->usable && v >= 0 && v < mesh->vertexCount;
    if (!box->usable) return;
    Vector3 lastLo{}, lastHi{};
    for (int f = 0; f < mesh->faceCount; f++) {
        ShadowReachBox::Face face;
        const int* v = mesh->faces[f].v;
        const Vector3 &p = box->points[static_cast<size_t>(v[0])], &q = box->points[static_cast<size_t>(v[1])],
                      &r = box->points[static_cast<size_t>(v[2])];
        const Vector3 lo{std::fmin(std::fmin(p.x, q.x), r.x), std::fmin(std::fmin(p.y, q.y), r.y),
                         std::fmin(std::fmin(p.z, q.z), r.z)};
        const Vector3 hi{std::fmax(std::fmax(p.x, q.x), r.x), std::fmax(std::fmax(p.y, q.y), r.y),
                         std::fmax(std::fmax(p.z, q.z), r.z)};
        for (int k = 0; k < 3; k++) face.corners[k] = v[k];
        face.span = shadowSpanOf(lo, hi);
        face.sameSpan = f > 0 && std::memcmp(&lo, &lastLo, sizeof lo) == 0 && std::memcmp(&hi, &lastHi, sizeof hi) == 0;
        lastLo = lo;
        lastHi = hi;
        box->faces.push_back(face);
    }
}

bool boxReachesShadow(LightBsp* bsp, ShadowReachBox& box, const ShadowTreeNode* tree)
{
    if (bsp->workVertices.count != 0) return boxReachesShadowByLists(bsp, box.mesh, tree);
    bool reaches = false;
    if (box.usable && tree && tree->kind == kShadowSplit) {
        // The corners number the box's own vertices.
        ReachScratch& w = reachScratch;
        w.points = box.points;
        // Each face on its own: the span of its corners settles most trees;
        // a face it does not settle is walked from the first node whose
        // plane the span straddles, where its pieces arrive whole. A face
        // with the span of the face before it, asked right after it, has
        // that face's answer from the span (two triangles of one side of a
        // box). The faces of the side that reached last go first (the
        // shadows of one light's trees tend to reach a box from one side),
        // then the others in their order.
        const size_t count = box.faces.size();
        const size_t first = box.firstFace < count ? box.firstFace : 0;
        size_t firstEnd = first + 1;
        while (firstEnd < count && box.faces[firstEnd].sameSpan) firstEnd++;
        BoundReach bound = BoundReach::unknown;
        const ShadowTreeNode* start = tree;
        size_t asked = count;  // the face asked last
        size_t reached = count;
        for (size_t k = 0; k < count && !reaches; k++) {
            const size_t f = k < firstEnd - first ? first + k : k < firstEnd ? k - (firstEnd - first) : k;
            const ShadowReachBox::Face& face = box.faces[f];
            if (!(face.sameSpan && asked + 1 == f)) bound = spanReachOfTree(face.span, tree, &start);
            asked = f;
            if (bound == BoundReach::unknown) {
                w.stack.clear();
                w.stack.push_back({{face.corners[0], face.corners[1], face.corners[2]}, start});
                reaches = piecesReachShadow(w);
            } else {
                reaches = bound == BoundReach::yes;
            }
            if (reaches) reached = f;
        }
        if (reaches) {
            while (reached > 0 && box.faces[reached].sameSpan) reached--;
            box.firstFace = reached;
        }
    }
    if (box.usable) bsp->reachFlag = reaches ? 1 : 0;
    bsp->nextVertexIndex = 0;
    return reaches;
}

bool boxReachesShadow(LightBsp* bsp, const MeshObject* box, const ShadowTreeNode* tree)
{
    if (bsp->workVertices.count != 0) return boxReachesShadowByLists(bsp, box, tree);
    thread_local ShadowReachBox prepared;
    prepareShadowReachBox(&prepared, box);  // firstFace starts again
    return boxReachesShadow(bsp, prepared, tree);
}

bool boxReachesShadowByLists(LightBsp* bsp, const MeshObject* box, const ShadowTreeNode* tree)
{
    for (int i = 0; i < box->vertexCount; i++) {
        WorkVertex v{};
        v.vertex.world = box->vertices[i].pos;
        workVertexListAppend(&bsp->workVertices, v);
    }
    WorkTriangleList faces;
    PayloadList_construct(&faces);
    bool usable = box->faceCount > 0;
    for (int f = 0; f < box->faceCount && usable; f++) {
        WorkTriangle t{};
        t.sourceFace = f;
        for (int k = 0; k < 3; k++) {
            t.corners[k] = box->faces[f].v[k];
            t.cornerNodes[k] = listGetAt(&bsp->workVertices, t.corners[k]);
            usable = usable && t.cornerNodes[k];  // a corner outside the vertex array makes no box
        }
        payloadListAppend(&faces, t);
    }
    bool reaches = false;
    if (usable) {
        bsp->reachFlag = 0;
        trianglesReachShadow(bsp, tree, &faces);
        reaches = bsp->reachFlag == 1;
    }
    bsp->nextVertexIndex = 0;
    payloadListClear(&faces);
    payloadListClear(&bsp->workVertices);
    return reaches;
}

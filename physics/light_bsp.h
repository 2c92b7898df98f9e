// The LightBsp, the per-light set of shadow trees that tells whether a point
// is lit: its lists, the shadow-tree build from the polygons of occluder
// patches, sharing the trees with worker views, clearing, and the lit-point
// and box-reach queries. The shadow cut of meshes works in its lists
// (physics/shadow_cut.h).
#pragma once

#include <cmath>

#include <cstdint>
#include <vector>

#include "base/linked_list.h"
#include "base/math3d.h"
#include "mesh/mesh_object.h"

// The engine list's header shape over any payload: first, last, walking
// pointer, count, cursor index (-1 none) and cursor node. Appending resets
// the cursor index; the walks of this file go through local iterators and
// write no header, so one LightBsp may be queried from several threads.
template <typename T>
struct PayloadNode {
    T value;
    PayloadNode* next;
    PayloadNode* prev;
};

template <typename T>
struct PayloadList {
    PayloadNode<T>* head;
    PayloadNode<T>* tail;
    PayloadNode<T>* cursor;
    int count;
    int cursorIndex;
    PayloadNode<T>* cursorNode;
};

template <typename T>
PayloadList<T>* PayloadList_construct(PayloadList<T>* list)
{
    *list = PayloadList<T>{nullptr, nullptr, nullptr, 0, -1, nullptr};
    return list;
}

template <typename T>
PayloadNode<T>* payloadListAppend(PayloadList<T>* list, const T& value)
{
    list->cursorIndex = -1;
    return linkAtTail(list, new PayloadNode<T>{value, nullptr, nullptr});
}

// Frees every node; the list ends empty (walking pointer and cursor cleared).
template <typename T>
void payloadListClear(PayloadList<T>* list)
{
    for (PayloadNode<T>* n = list->head; n;) {
        PayloadNode<T>* next = n->next;
        delete n;
        n = next;
    }
    PayloadList_construct(list);
}

// The node at 0-based position n (null for an empty list or an n outside
// 0..count - 1), walked from the cursor when one is set, else from the first
// node; n and the node become the cursor.
template <typename T>
PayloadNode<T>* listGetAt(PayloadList<T>* list, int n)
{
    if (!list->head || n < 0 || n >= list->count) {
        list->cursorIndex = -1;
        return nullptr;
    }
    PayloadNode<T>* node;
    if (list->cursorIndex < 0 || !list->cursorNode) {
        node = list->head;
        for (int i = 0; i < n; i++) node = node->next;
    } else {
        node = list->cursorNode;
        for (int i = list->cursorIndex; i > n; i--) node = node->prev;
        for (int i = list->cursorIndex; i < n; i++) node = node->next;
    }
    list->cursorIndex = n;
    list->cursorNode = node;
    return node;
}

// A shadow-tree node: split nodes own both children, leaves have none.
constexpr unsigned char kShadowSplit = 255;
constexpr unsigned char kShadowLeafShadow = 0;
constexpr unsigned char kShadowLeafLit = 1;

struct ShadowTreeNode {
    unsigned char kind;      // kShadowSplit, kShadowLeafShadow or kShadowLeafLit
    unsigned char sideFlag;  // low byte of the flag of the polygon whose plane the node carries
    // Whether the span tests apply to the plane's (a, b, c), worked out when
    // the tree is built: 1 of unit length within 1e-5, 2 not; 0 not worked
    // out (a node made elsewhere), the test then made at each use.
    unsigned char spanUnit;
    ShadowTreeNode* front;  // side where n.p + d >= -toleranceSmall
    ShadowTreeNode* back;
    Vector4 plane;  // (a, b, c) of unit length
};

// One triangle of a polygon's area.
struct ShadowTriangle {
    Vector3 p[3];
};
using TriangleList = PayloadList<ShadowTriangle>;

// One side or cap of an occluder patch's shadow volume.
struct ShadowPolygon {
    TriangleList triangles;  // owned; only used to sort the polygon against earlier planes
    Vector3 normal;          // any non-zero length; it points into the shadow volume
    Vector3 point;           // a point of the polygon's plane
    int32_t flag;            // 1 for a side polygon, 0 for the cap
};
using ShadowPolygonList = PayloadList<ShadowPolygon>;

// A vertex while meshes are cut: the mesh vertex record and its signed
// distance to the plane being cut with.
struct WorkVertex {
    MeshVertex vertex;
    float distance;
};
using WorkVertexList = PayloadList<WorkVertex>;

// A face while meshes are cut. The face's other fields come from its source
// face of the mesh being cut.
struct WorkTriangle {
    int32_t corners[3];  // 0-based positions in workVertices
    int32_t sourceFace;  // face of the input the piece comes from
    int32_t tag;         // the light bits of the piece
    PayloadNode<WorkVertex>* cornerNodes[3];
};
using WorkTriangleList = PayloadList<WorkTriangle>;

using ShadowTreeList = PayloadList<ShadowTreeNode*>;
using PlaneList = PayloadList<Vector4>;

struct LightBsp {
    ShadowTreeList shadowTrees;  // roots, in the order the trees were added
    int32_t holderObject;        // world object holding the light; written by the light's builder
    WorkVertexList workVertices;
    WorkTriangleList litPieces;
    WorkTriangleList keptFaces;
    WorkTriangleList splitPieces;
    WorkTriangleList facesToCut;
    int32_t nextVertexIndex;
    PlaneList cutPlanes;          // the distinct planes of the last tree a mesh was cut by
    int32_t reachFlag;            // result of the box walk
    unsigned char treesBorrowed;  // 1: the trees belong to another LightBsp
};

// Every list empty, reachFlag 0, holderObject -1, not borrowed.
LightBsp* LightBsp_construct(LightBsp* bsp);
LightBsp* newLightBsp();
// Clears and frees the record; borrowed trees stay with their owner. Null
// does nothing; the pointer ends null.
void deleteLightBsp(LightBsp*& bsp);

// The named appends of the lists.
PayloadNode<ShadowTreeNode*>* pointerListAppend(ShadowTreeList* list, ShadowTreeNode* root);
PayloadNode<ShadowTriangle>* triangleListAppend(TriangleList* list, const ShadowTriangle& triangle);
PayloadNode<WorkVertex>* workVertexListAppend(WorkVertexList* list, const WorkVertex& vertex);
// Appends a polygon with an empty triangle list and returns it; and frees a
// polygon list with the triangles of each polygon.
ShadowPolygon* appendShadowPolygon(ShadowPolygonList* list, Vector3 normal, Vector3 point, int flag);
void freeShadowPolygons(ShadowPolygonList* list);

// Sorts one triangle against a plane into front and back lists, cutting it
// in three when the plane crosses it away from its corners.
void splitTriangleForShadowTree(const ShadowTriangle& triangle, const Vector4& plane, TriangleList* front,
                                TriangleList* back);
// The tree of a polygon list, its first polygon the root's splitter; null
// for an empty list. The list stays the caller's.
ShadowTreeNode* buildShadowTree(const ShadowPolygonList* polygons);
// Builds the tree of the polygons and appends its root; an empty list adds
// nothing. The first polygon only gives the root's plane, so it needs no
// triangles; with a zero normal every point and corner falls behind it and
// the tree answers as the rest of the list would. Returns whether a tree was
// added.
bool addShadowTree(LightBsp* bsp, const ShadowPolygonList* polygons);
void freeShadowTree(ShadowTreeNode* node);

// Makes view list source's trees without owning them (repeated sharing
// replaces the list); a null source changes nothing. A view that owned trees
// frees them first, so none is lost.
void shareShadowTrees(LightBsp* view, const LightBsp* source);
// Frees the owned trees and every list node; treesBorrowed becomes 0.
// holderObject, nextVertexIndex and reachFlag stay.
void clearLightBsp(LightBsp* bsp);

// 1 when every tree leads the point to a lit leaf (a LightBsp without trees
// lights every point), 0 at the first tree that shadows it. Reads only, so
// any number of threads may ask one LightBsp at once.
unsigned char isPointLit(const LightBsp* bsp, Vector3 point);

// Whether some piece of one of the box's triangles (world positions in its
// vertices' pos) reaches a shadow leaf of the tree. Works in workVertices,
// which it leaves empty, and reachFlag; nextVertexIndex ends 0.
bool boxReachesShadow(LightBsp* bsp, const MeshObject* box, const ShadowTreeNode* tree);
// A box lo..hi as the span tests see it.
struct ShadowSpan {
    Vector3 centre;     // (lo + hi) / 2
    Vector3 half;       // |hi - lo| / 2
    Vector3 magnitude;  // the largest |x|, |y| and |z| of lo and hi
    bool finite;        // lo and hi finite; a span that is not settles nothing
};
ShadowSpan shadowSpanOf(Vector3 lo, Vector3 hi);

// The margin of the span tests, a share of the plane's sum of magnitudes
// T = |a| Mx + |b| My + |c| Mz + |w| (M the span's magnitudes). A distance
// is within 4 roundings (u = 2^-24) of T; a cut point lies within 5 u M of
// the segment it cuts in each coordinate, so after D cuts within 5 D u M of
// the span, and centroids and the halving of the span add a few u M more.
// Distances of points so made differ from the span's own by less than
// (8 + 5 D + 8) u T, below 2^-14 T while D stays at most kShadowSpanDepth;
// a plane of unit length within 1e-5, taken as it is or normalised, adds
// less than 100 u T.
constexpr float kShadowSpanMargin = 1.0f / 16384.0f;
constexpr int kShadowSpanDepth = 160;

// 1 when every point of the span and every point cut from its points (at
// most kShadowSpanDepth cuts deep), and every centroid of three such
// points, lies at a distance >= -toleranceSmall + margin from the plane, as
// it is or normalised; -1 when every one lies below -toleranceSmall -
// margin; 0 when the test cannot tell (a plane not of unit length, numbers
// that are none).
inline bool shadowSpanPlaneIsUnit(const Vector4& plane)
{
    const float unit = plane.x * plane.x + plane.y * plane.y + plane.z * plane.z;
    return std::fabs(unit - 1.0f) < 1e-5f;
}
// shadowSpanSide for a plane already known to be of unit length.
inline int shadowSpanSideOfUnit(const ShadowSpan& span, const Vector4& plane)
{
    const float eps = toleranceSmall;
    const float ax = std::fabs(plane.x), ay = std::fabs(plane.y), az = std::fabs(plane.z);
    const float mid = plane.x * span.centre.x + plane.y * span.centre.y + plane.z * span.centre.z + plane.w;
    const float extent = ax * span.half.x + ay * span.half.y + az * span.half.z;
    const float margin = kShadowSpanMargin *
                         (ax * span.magnitude.x + ay * span.magnitude.y + az * span.magnitude.z + std::fabs(plane.w));
    if (mid - extent - margin >= -eps) return 1;
    if (mid + extent + margin < -eps) return -1;
    return 0;
}
inline int shadowSpanSide(const ShadowSpan& span, const Vector4& plane)
{
    return shadowSpanPlaneIsUnit(plane) ? shadowSpanSideOfUnit(span, plane) : 0;
}
// shadowSpanSide of a split node's plane, with the node's unit flag when it
// was worked out (the flag reads (a, b, c) only: a moved w keeps it).
inline int shadowSpanSide(const ShadowSpan& span, const ShadowTreeNode* node)
{
    const bool unit = node->spanUnit != 0 ? node->spanUnit == 1 : shadowSpanPlaneIsUnit(node->plane);
    return unit ? shadowSpanSideOfUnit(span, node->plane) : 0;
}

// What boxReachesShadow answers for a box whose faces name its vertices and
// whose vertices lie in the span, when the span settles it: 0 for false, 1
// for true, -1 when only the walk can tell. Settles the trees whose shadow
// lies clear of the box at a few planes' cost; reads only.
int boxShadowReachBound(const ShadowSpan& span, const ShadowTreeNode* tree);
// A box made ready for the reach tests of many trees: its vertices' world
// positions, and its faces (when every face names its vertices) with the
// span of each face's corners.
struct ShadowReachBox {
    struct Face {
        int32_t corners[3];
        ShadowSpan span;
        bool sameSpan;  // the face before has the same span
    };
    const MeshObject* mesh = nullptr;
    std::vector<Vector3> points;
    std::vector<Face> faces;
    bool usable = false;  // some face, every face naming vertices of the box
    // The first of the faces of one span (one side of a box) that reached a
    // shadow in the last test: the next test asks them first. The answer is
    // whether any face reaches, so the order changes only how soon it is
    // known. 0 after prepareShadowReachBox.
    size_t firstFace = 0;
};
void prepareShadowReachBox(ShadowReachBox* box, const MeshObject* mesh);
// boxReachesShadow of the prepared box's mesh, which must not have changed
// since. Writes the box's firstFace: one thread at a time per box.
bool boxReachesShadow(LightBsp* bsp, ShadowReachBox& box, const ShadowTreeNode* tree);
// The same answer through the work lists and trianglesReachShadow: the walk
// boxReachesShadow takes when workVertices is not empty (its corners then
// number the vertices already there), and the reference it is tested against.
bool boxReachesShadowByLists(LightBsp* bsp, const MeshObject* box, const ShadowTreeNode* tree);
// The walk behind it: sets reachFlag when a piece would enter a shadow leaf.
void trianglesReachShadow(LightBsp* bsp, const ShadowTreeNode* node, WorkTriangleList* triangles);

// The cut parameter of a plane crossing from the lone corner's distance dL to
// another corner's dA: -dL / (dA - dL) clamped to 0..1, 0 when the two are
// equal.
// (Inline: the walks and cuts call these for every piece that crosses.)
inline float shadowCutParameter(float dL, float dA)
{
    const float span = dA - dL;
    if (!(std::fabs(span) > 0.0f)) return 0.0f;
    const float t = -dL / span;
    if (!(t > 0.0f)) return 0.0f;  // a not-a-number distance clamps too
    return t > 1.0f ? 1.0f : t;
}
// The lone corner of a triangle with k of its three distances >= -eps
// (k = 1 or 2), as the sort of triangles chooses it.
inline int loneCorner(const float d[3], int k, float eps)
{
    const float s = k == 1 ? 1.0f : -1.0f;
    int lone = -1;
    for (int i = 0; i < 3; i++) {
        if (!(s * d[i] >= -s * eps)) continue;
        if (lone < 0 || s * d[i] > s * d[lone]) lone = i;
    }
    return lone < 0 ? 0 : lone;
}
// Whether a triangle whose cut points lie at tA and tB along its edges from
// the lone corner is really cut (neither both near the lone corner, both
// near the far corners, nor one at each).
inline bool shadowCutNeeded(float tA, float tB, float t0)
{
    return (tA >= t0 || tB >= t0) && (1.0f - tA >= t0 || 1.0f - tB >= t0) && (1.0f - tA >= t0 || tB >= t0) &&
           (tA >= t0 || 1.0f - tB >= t0);
}

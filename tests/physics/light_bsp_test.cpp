// Light BSP construction, sharing, clearing and the lit-point and box-reach
// queries.
#include "physics/light_bsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "light_fixtures.h"
#include "physics/shadow_cut.h"

namespace {

using namespace light_fixtures;

// A tree of one polygon: the plane y = 0 facing +y, the shadow above.
void addFloorPlane(LightBsp* bsp)
{
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    ShadowPolygon* p = appendShadowPolygon(&polygons, {0, 2, 0}, {0, 0, 0}, 0x101);
    triangleListAppend(&p->triangles, {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}});
    ASSERT_TRUE(addShadowTree(bsp, &polygons));
    freeShadowPolygons(&polygons);
}

// Whether the segment from the light to p crosses the square occluder.
bool segmentHitsSquare(Vector3 light, Vector3 p, float y, float h)
{
    const float t = (light.y - y) / (light.y - p.y);
    if (!(t > 0 && t < 1)) return false;
    const float x = light.x + (p.x - light.x) * t;
    const float z = light.z + (p.z - light.z) * t;
    return std::fabs(x) <= h && std::fabs(z) <= h;
}

TEST(LightBspConstruct, EmptiesEveryListAndSetsTheDefaults)
{
    LightBsp bsp;
    std::memset(static_cast<void*>(&bsp), 0x7f, sizeof bsp);
    LightBsp_construct(&bsp);
    EXPECT_EQ(bsp.shadowTrees.head, nullptr);
    EXPECT_EQ(bsp.shadowTrees.count, 0);
    EXPECT_EQ(bsp.shadowTrees.cursorIndex, -1);
    EXPECT_EQ(bsp.workVertices.count, 0);
    EXPECT_EQ(bsp.cutPlanes.cursorIndex, -1);
    EXPECT_EQ(bsp.reachFlag, 0);
    EXPECT_EQ(bsp.treesBorrowed, 0);
}

TEST(LightBspConstruct, OnePolygonGivesShadowInFrontAndLitBehind)
{
    BspHolder h;
    addFloorPlane(&h.bsp);
    ASSERT_EQ(h.bsp.shadowTrees.count, 1);
    const ShadowTreeNode* root = h.bsp.shadowTrees.head->value;
    EXPECT_EQ(root->kind, kShadowSplit);
    EXPECT_EQ(root->sideFlag, 0x01);       // the low byte of the flag
    EXPECT_FLOAT_EQ(root->plane.y, 1.0f);  // normalised
    EXPECT_EQ(root->front->kind, kShadowLeafShadow);
    EXPECT_EQ(root->back->kind, kShadowLeafLit);
}

TEST(LightBspConstruct, AnEmptyListAddsNoTree)
{
    BspHolder h;
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    EXPECT_FALSE(addShadowTree(&h.bsp, &polygons));
    EXPECT_EQ(h.bsp.shadowTrees.count, 0);
}

// The first polygon only splits: its plane is the root's, its triangles are
// never sorted. With a zero normal every point and every later triangle
// falls behind it, so the tree answers as the rest of the list; without
// triangles it splits like any other first polygon.
TEST(LightBspConstruct, TheFirstPolygonOnlyGivesThePlane)
{
    auto floorPolygon = [](ShadowPolygonList* list) {  // y = 0 facing +y, the shadow above
        ShadowPolygon* p = appendShadowPolygon(list, {0, 1, 0}, {0, 0, 0}, 1);
        triangleListAppend(&p->triangles, {{{-5, 0, -5}, {5, 0, -5}, {0, 0, 5}}});
    };
    struct Probe {
        Vector3 p;
        unsigned char lit;
    };
    {
        SCOPED_TRACE("a zero normal alone: lit everywhere");
        BspHolder h;
        ShadowPolygonList polygons;
        PayloadList_construct(&polygons);
        ShadowPolygon* zero = appendShadowPolygon(&polygons, {0, 0, 0}, {3, 3, 3}, 1);
        triangleListAppend(&zero->triangles, {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}});
        ASSERT_TRUE(addShadowTree(&h.bsp, &polygons));
        const ShadowTreeNode* root = h.bsp.shadowTrees.head->value;
        EXPECT_EQ(root->kind, kShadowSplit);
        EXPECT_EQ(root->front->kind, kShadowLeafShadow);
        EXPECT_EQ(root->back->kind, kShadowLeafLit);
        for (Vector3 p : {Vector3{0, 0, 0}, Vector3{3, 3, 3}, Vector3{-7, 2, 1}, Vector3{0, -4, 0}})
            EXPECT_EQ(isPointLit(&h.bsp, p), 1);
        freeShadowPolygons(&polygons);
    }
    {
        SCOPED_TRACE("a zero normal before the floor: the floor's tree");
        BspHolder h;
        ShadowPolygonList polygons;
        PayloadList_construct(&polygons);
        ShadowPolygon* zero = appendShadowPolygon(&polygons, {0, 0, 0}, {0, 0, 0}, 1);
        triangleListAppend(&zero->triangles, {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}});
        floorPolygon(&polygons);
        ASSERT_TRUE(addShadowTree(&h.bsp, &polygons));
        const ShadowTreeNode* root = h.bsp.shadowTrees.head->value;
        EXPECT_EQ(root->front->kind, kShadowLeafShadow);  // nothing in front
        ASSERT_EQ(root->back->kind, kShadowSplit);        // the floor behind
        EXPECT_FLOAT_EQ(root->back->plane.y, 1.0f);
        for (const Probe& q : {Probe{{0, 1, 0}, 0}, Probe{{2, 0.5f, -1}, 0}, Probe{{0, -1, 0}, 1}})
            EXPECT_EQ(isPointLit(&h.bsp, q.p), q.lit) << q.p.x << "," << q.p.y << "," << q.p.z;
        freeShadowPolygons(&polygons);
    }
    {
        SCOPED_TRACE("a first polygon without triangles splits at its plane");
        BspHolder h;
        ShadowPolygonList polygons;
        PayloadList_construct(&polygons);
        appendShadowPolygon(&polygons, {0, 1, 0}, {0, 0, 0}, 1);  // y = 0, no triangles
        // The wall x = 0 facing +x, above the first plane.
        ShadowPolygon* wall = appendShadowPolygon(&polygons, {1, 0, 0}, {0, 0, 0}, 1);
        triangleListAppend(&wall->triangles, {{{0, 1, -5}, {0, 5, 0}, {0, 1, 5}}});
        ASSERT_TRUE(addShadowTree(&h.bsp, &polygons));
        // Shadow only above y = 0 and in front of x = 0.
        for (const Probe& q : {Probe{{1, 1, 0}, 0}, Probe{{-1, 1, 0}, 1}, Probe{{1, -1, 0}, 1}, Probe{{-1, -1, 0}, 1}})
            EXPECT_EQ(isPointLit(&h.bsp, q.p), q.lit) << q.p.x << "," << q.p.y << "," << q.p.z;
        freeShadowPolygons(&polygons);
    }
}

TEST(LightBspConstruct, SortsTrianglesAgainstThePlane)
{
    const Vector4 plane{0, 1, 0, 0};
    struct Row {
        const char* what;
        ShadowTriangle t;
        int front, back;
    };
    const Row rows[] = {
        // One corner on the plane, two 1 behind: not cut, the centroid 0.667 behind.
        {"corner on plane", {{{0, 0, 0}, {1, -1, 0}, {0, -1, 1}}}, 0, 1},
        // Cut points within 0.001 of the far corners: whole, by the centroid.
        {"cuts at far corners", {{{0, 1, 0}, {1, -0.0005f, 0}, {0, -0.0005f, 1}}}, 1, 0},
        // A cut at 0.5 on both edges: three pieces, one in front.
        {"cut in half", {{{0, 1, 0}, {1, -1, 0}, {0, -1, 1}}}, 1, 2},
        {"wholly behind", {{{0, -1, 0}, {1, -1, 0}, {0, -2, 1}}}, 0, 1},
        {"in the plane", {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}}, 1, 0},
    };
    for (const Row& r : rows) {
        TriangleList front, back;
        PayloadList_construct(&front);
        PayloadList_construct(&back);
        splitTriangleForShadowTree(r.t, plane, &front, &back);
        EXPECT_EQ(front.count, r.front) << r.what;
        EXPECT_EQ(back.count, r.back) << r.what;
        payloadListClear(&front);
        payloadListClear(&back);
    }
}

// The pieces of a cut triangle, in order: (L, PA, PB), (PA, A, B),
// (PA, B, PB), each sorted by its centroid; L is the lone corner on its side.
TEST(LightBspConstruct, CutPiecesKeepTheirOrderAndWinding)
{
    const Vector4 plane{0, 1, 0, 0};
    auto same = [](const ShadowTriangle& t, std::initializer_list<Vector3> corners) {
        int k = 0;
        for (const Vector3& c : corners) {
            if (t.p[k].x != c.x || t.p[k].y != c.y || t.p[k].z != c.z) return false;
            k++;
        }
        return true;
    };
    struct Row {
        const char* what;
        ShadowTriangle t;
        bool loneInFront;
        Vector3 L, A, B, PA, PB;
    };
    const Row rows[] = {
        // One corner in front: it is L.
        {"k = 1",
         {{{0, 1, 0}, {1, -1, 0}, {0, -1, 1}}},
         true,
         {0, 1, 0},
         {1, -1, 0},
         {0, -1, 1},
         {0.5f, 0, 0},
         {0, 0, 0.5f}},
        // Two corners in front: the one behind is L, and A, B follow it.
        {"k = 2",
         {{{0, 1, 0}, {1, -1, 0}, {0, 1, 1}}},
         false,
         {1, -1, 0},
         {0, 1, 1},
         {0, 1, 0},
         {0.5f, 0, 0.5f},
         {0.5f, 0, 0}},
    };
    for (const Row& r : rows) {
        TriangleList front, back;
        PayloadList_construct(&front);
        PayloadList_construct(&back);
        splitTriangleForShadowTree(r.t, plane, &front, &back);
        TriangleList& lone = r.loneInFront ? front : back;
        TriangleList& other = r.loneInFront ? back : front;
        ASSERT_EQ(lone.count, 1) << r.what;
        ASSERT_EQ(other.count, 2) << r.what;
        EXPECT_TRUE(same(lone.head->value, {r.L, r.PA, r.PB})) << r.what;
        EXPECT_TRUE(same(other.head->value, {r.PA, r.A, r.B})) << r.what;
        EXPECT_TRUE(same(other.tail->value, {r.PA, r.B, r.PB})) << r.what;
        payloadListClear(&front);
        payloadListClear(&back);
    }
}

TEST(LightBspConstruct, ExactTiesNeedNoDivisionByZero)
{
    // Two corners exactly at -eps from the plane with the lone corner: dA - dL
    // is 0 in the sort, which takes 0 instead of 0 / 0.
    EXPECT_EQ(shadowCutParameter(-toleranceSmall, -toleranceSmall), 0.0f);
    EXPECT_EQ(shadowCutParameter(1.0f, -1.0f), 0.5f);
    EXPECT_EQ(shadowCutParameter(1.0f, 3.0f), 0.0f);  // clamped
    EXPECT_EQ(shadowCutParameter(-1.0f, -0.5f), 1.0f);
}

TEST(LightBspConstruct, CoplanarSecondPolygonSplitsTheFrontSubtree)
{
    BspHolder h;
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    for (int i = 0; i < 2; i++) {
        ShadowPolygon* p = appendShadowPolygon(&polygons, {0, 1, 0}, {0, 0, 0}, 1);
        triangleListAppend(&p->triangles, {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}});
    }
    ASSERT_TRUE(addShadowTree(&h.bsp, &polygons));
    freeShadowPolygons(&polygons);
    const ShadowTreeNode* root = h.bsp.shadowTrees.head->value;
    ASSERT_EQ(root->front->kind, kShadowSplit);
    EXPECT_FLOAT_EQ(root->front->plane.y, 1.0f);
    EXPECT_EQ(root->back->kind, kShadowLeafLit);
}

TEST(LightBspLists, GetAtWalksFromTheCursor)
{
    PlaneList list;
    PayloadList_construct(&list);
    for (int i = 0; i < 4; i++) payloadListAppend(&list, Vector4{float(i), 0, 0, 0});
    EXPECT_EQ(listGetAt(&list, 3)->value.x, 3.0f);
    EXPECT_EQ(list.cursorIndex, 3);
    EXPECT_EQ(listGetAt(&list, 1)->value.x, 1.0f);
    EXPECT_EQ(list.cursorNode, list.head->next);
    EXPECT_EQ(listGetAt(&list, 2)->value.x, 2.0f);
    EXPECT_EQ(listGetAt(&list, 4), nullptr);  // outside: no walk past the end
    EXPECT_EQ(list.cursorIndex, -1);
    payloadListAppend(&list, Vector4{4, 0, 0, 0});
    EXPECT_EQ(list.cursorIndex, -1);
    EXPECT_EQ(listGetAt(&list, 4)->value.x, 4.0f);
    payloadListClear(&list);
    EXPECT_EQ(listGetAt(&list, 0), nullptr);
}

TEST(LightBspShare, ViewsBorrowTheTrees)
{
    BspHolder source, view;
    addFloorPlane(&source.bsp);
    shareShadowTrees(&view.bsp, nullptr);  // changes nothing
    EXPECT_EQ(view.bsp.shadowTrees.count, 0);
    EXPECT_EQ(view.bsp.treesBorrowed, 0);
    addFloorPlane(&view.bsp);  // an owning view: its own tree is freed, not lost (ASan)
    shareShadowTrees(&view.bsp, &source.bsp);
    shareShadowTrees(&view.bsp, &source.bsp);  // sharing again replaces the list
    EXPECT_EQ(view.bsp.shadowTrees.count, 1);
    EXPECT_EQ(view.bsp.treesBorrowed, 1);
    EXPECT_EQ(view.bsp.shadowTrees.head->value, source.bsp.shadowTrees.head->value);
    EXPECT_EQ(isPointLit(&view.bsp, {0, 1, 0}), 0);
    clearLightBsp(&view.bsp);
    EXPECT_EQ(view.bsp.treesBorrowed, 0);
    EXPECT_EQ(view.bsp.shadowTrees.count, 0);
    EXPECT_EQ(isPointLit(&source.bsp, {0, 1, 0}), 0);  // the source's trees are intact
    EXPECT_EQ(isPointLit(&source.bsp, {0, -1, 0}), 1);
}

TEST(LightBspQuery, OnePolygonToleranceRows)
{
    BspHolder h;
    EXPECT_EQ(isPointLit(&h.bsp, {0, 5, 0}), 1);  // no trees: everything lit
    addFloorPlane(&h.bsp);
    const struct {
        float y;
        int lit;
    } rows[] = {{1.0f, 0}, {0.0f, 0}, {-0.00001f, 0}, {-0.001f, 1}, {-1.0f, 1}};
    for (const auto& r : rows) EXPECT_EQ(isPointLit(&h.bsp, {0.3f, r.y, 0.2f}), r.lit) << r.y;
}

TEST(LightBspQuery, StopsAtTheFirstTreeThatShadows)
{
    BspHolder h;
    addFloorPlane(&h.bsp);
    // A second tree that a walk could not survive: a split node without children.
    ShadowTreeNode* trap = new ShadowTreeNode{kShadowSplit, 0, 0, nullptr, nullptr, {0, 1, 0, 0}};
    pointerListAppend(&h.bsp.shadowTrees, trap);
    EXPECT_EQ(isPointLit(&h.bsp, {0, 1, 0}), 0);
    h.bsp.shadowTrees.tail->value = nullptr;  // null roots are passed over
    delete trap;
    EXPECT_EQ(isPointLit(&h.bsp, {0, -1, 0}), 1);
}

TEST(LightBspQuery, SquareOccluderMatchesTheSegmentTest)
{
    BspHolder h;
    const Vector3 light{0.3f, 10.0f, -0.2f};
    ASSERT_TRUE(addConvexOccluder(&h.bsp, light, squareAt(0, 0, 5, 1)));
    int shadowed = 0, compared = 0;
    for (int i = 0; i < 50; i++) {
        for (int j = 0; j < 50; j++) {
            const Vector3 p{-5.0f + (i + 0.5f) * 0.2f, 0.0f, -5.0f + (j + 0.5f) * 0.2f};
            // The shadow edge on the floor lies where the segment grazes the square.
            const float t = (light.y - 5.0f) / (light.y - p.y);
            const float x = light.x + (p.x - light.x) * t, z = light.z + (p.z - light.z) * t;
            if (std::fabs(std::fabs(x) - 1.0f) < 1e-3f * t || std::fabs(std::fabs(z) - 1.0f) < 1e-3f * t) continue;
            const bool shadow = segmentHitsSquare(light, p, 5.0f, 1.0f);
            EXPECT_EQ(isPointLit(&h.bsp, p), shadow ? 0 : 1) << p.x << " " << p.z;
            shadowed += shadow;
            compared++;
        }
    }
    EXPECT_GT(shadowed, 300);  // the square's shadow, about 4 x 4 units of the 10 x 10 floor
    EXPECT_GE(compared, 2400);
    EXPECT_EQ(isPointLit(&h.bsp, {0, 7, 0}), 1);  // between light and occluder
}

TEST(LightBspQuery, BoxReachesShadow)
{
    BspHolder h;
    addFloorPlane(&h.bsp);
    const ShadowTreeNode* plane = h.bsp.shadowTrees.head->value;
    MeshObject* below = newWorldBoxMesh({-1, -3, -1}, {1, -1, 1});
    MeshObject* across = newWorldBoxMesh({-1, -1, -1}, {1, 1, 1});
    EXPECT_FALSE(boxReachesShadow(&h.bsp, below, plane));
    EXPECT_TRUE(boxReachesShadow(&h.bsp, across, plane));
    EXPECT_EQ(h.bsp.workVertices.count, 0);
    EXPECT_EQ(h.bsp.nextVertexIndex, 0);
    MeshObject* empty = newMeshObject();
    EXPECT_FALSE(boxReachesShadow(&h.bsp, empty, plane));

    // A square occluder's volume: boxes under it, beside its shadow and over it.
    BspHolder sq;
    const Vector3 light{0, 10, 0};
    ASSERT_TRUE(addConvexOccluder(&sq.bsp, light, squareAt(0, 0, 5, 1)));
    const ShadowTreeNode* volume = sq.bsp.shadowTrees.head->value;
    MeshObject* under = newWorldBoxMesh({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    MeshObject* beside = newWorldBoxMesh({6, 0, 6}, {8, 1, 8});
    MeshObject* above = newWorldBoxMesh({-0.5f, 6, -0.5f}, {0.5f, 7, 0.5f});
    EXPECT_TRUE(boxReachesShadow(&sq.bsp, under, volume));
    EXPECT_FALSE(boxReachesShadow(&sq.bsp, beside, volume));
    EXPECT_FALSE(boxReachesShadow(&sq.bsp, above, volume));
    for (MeshObject* m : {below, across, empty, under, beside, above}) deleteMeshObject(m);
}

// The span of a box settles a tree only where the walk gives that answer:
// boxes around a floor plane's shadow and a square occluder's volume, from
// far clear of every plane to a side within the rounding margin of one, a
// sweep of sizes and places, and spans that settle nothing.
TEST(LightBspQuery, TheSpanSettlesOnlyWhatTheWalkAnswers)
{
    BspHolder floor;
    addFloorPlane(&floor.bsp);
    BspHolder square;
    ASSERT_TRUE(addConvexOccluder(&square.bsp, {0, 10, 0}, squareAt(0, 0, 5, 1)));
    const float eps = toleranceSmall;
    struct Case {
        const char* name;
        LightBsp* bsp;
        Vector3 lo, hi;
        int bound;  // what the span must answer
    };
    const Case cases[] = {
        {"under the floor plane", &floor.bsp, {-1, -3, -1}, {1, -1, 1}, 0},
        {"over the floor plane", &floor.bsp, {-1, 1, -1}, {1, 3, 1}, 1},
        {"across the floor plane", &floor.bsp, {-1, -1, -1}, {1, 1, 1}, -1},
        {"bottom just above -eps, outside the margin", &floor.bsp, {-1, -eps + 2e-4f, -1}, {1, 1, 1}, 1},
        // The walk sends it into the shadow, but the span may not say so:
        // the side lies within the margin the cut points' rounding needs.
        {"bottom within the margin above -eps", &floor.bsp, {-1, -eps + 3e-5f, -1}, {1, 1, 1}, -1},
        {"top within the margin below -eps", &floor.bsp, {-1, -2, -1}, {1, -eps - 3e-5f, 1}, -1},
        {"under the occluder", &square.bsp, {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, 1},
        {"beside the square's shadow", &square.bsp, {6, 0, 6}, {8, 1, 8}, 0},
        {"between the light and the square", &square.bsp, {-0.5f, 6, -0.5f}, {0.5f, 7, 0.5f}, 0},
        {"across one side of the volume", &square.bsp, {0.5f, 0, -0.5f}, {3, 1, 0.5f}, -1},
        {"not a number", &square.bsp, {NAN, 0, 0}, {1, 1, 1}, -1},
        {"unbounded", &square.bsp, {-INFINITY, 0, 0}, {1, 1, 1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShadowTreeNode* tree = c.bsp->shadowTrees.head->value;
        EXPECT_EQ(boxShadowReachBound(shadowSpanOf(c.lo, c.hi), tree), c.bound);
        if (!std::isfinite(c.lo.x)) continue;
        MeshObject* box = newWorldBoxMesh(c.lo, c.hi);
        const bool walked = boxReachesShadowByLists(c.bsp, box, tree);
        if (c.bound >= 0) {
            EXPECT_EQ(walked, c.bound == 1);
        }
        EXPECT_EQ(boxReachesShadow(c.bsp, box, tree), walked);
        deleteMeshObject(box);
    }
    EXPECT_EQ(boxShadowReachBound(shadowSpanOf({0, 0, 0}, {1, 1, 1}), nullptr), 0);  // no tree reaches nothing

    // A sweep over the square's volume: boxes of three sizes on a grid, some
    // lying on the planes of the volume's sides and cap.
    int settled[2] = {0, 0}, unknown = 0;
    const ShadowTreeNode* volume = square.bsp.shadowTrees.head->value;
    for (float size : {0.25f, 1.0f, 4.0f}) {
        for (float x = -4; x <= 4; x += 0.5f) {
            for (float y = -2; y <= 8; y += 1.0f) {
                for (float z = -1; z <= 1; z += 1.0f) {
                    const Vector3 lo{x, y, z}, hi{x + size, y + size * 0.5f, z + size};
                    MeshObject* box = newWorldBoxMesh(lo, hi);
                    const bool walked = boxReachesShadowByLists(&square.bsp, box, volume);
                    const int bound = boxShadowReachBound(shadowSpanOf(lo, hi), volume);
                    if (bound >= 0) {
                        EXPECT_EQ(walked, bound == 1) << x << " " << y << " " << z << " size " << size;
                        settled[bound]++;
                    } else {
                        unknown++;
                    }
                    EXPECT_EQ(boxReachesShadow(&square.bsp, box, volume), walked) << x << " " << y << " " << z;
                    deleteMeshObject(box);
                }
            }
        }
    }
    EXPECT_GT(settled[0], 100);
    EXPECT_GT(settled[1], 10);
    EXPECT_GT(unknown, 100);
}

// The box walk, one piece at a time from a stack, against the walk through
// the work lists: random boxes and slabs of every shape about a tilted
// triangle's volume and a square's, many of them cut by several planes;
// each box also prepared once and asked about the trees in turn, each test
// starting from the side that reached in the one before.
TEST(LightBspQuery, TheBoxWalkAnswersAsTheListWalkForRandomBoxes)
{
    BspHolder volumes;
    ASSERT_TRUE(addConvexOccluder(&volumes.bsp, {0, 10, 0}, squareAt(0, 0, 5, 1)));
    ASSERT_TRUE(addConvexOccluder(&volumes.bsp, {1, 9, -2}, {{-2, 4, -1}, {2, 5, -1.5f}, {0.5f, 4.5f, 2}}));
    uint32_t state = 12345u;
    auto next = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    };
    int reached = 0, checked = 0, startedElsewhere = 0;
    for (int k = 0; k < 1500; k++) {
        const Vector3 lo{next(-5, 4), next(-2, 6), next(-5, 4)};
        const Vector3 size{next(0, 4), next(0, 3), next(0, 4)};
        const float thin = k % 3 == 0 ? 0.0f : 1.0f;  // every third a flat slab
        const Vector3 hi{lo.x + size.x, lo.y + size.y * thin, lo.z + size.z};
        MeshObject* box = newWorldBoxMesh(lo, hi);
        ShadowReachBox prepared;
        prepareShadowReachBox(&prepared, box);
        // The prepared box asked about each tree twice in turn, so that each
        // test starts from the side the one before reached.
        for (int pass = 0; pass < 2; pass++) {
            for (const PayloadNode<ShadowTreeNode*>* n = volumes.bsp.shadowTrees.head; n; n = n->next) {
                const bool walked = boxReachesShadowByLists(&volumes.bsp, box, n->value);
                EXPECT_EQ(boxReachesShadow(&volumes.bsp, box, n->value), walked) << "box " << k;
                const size_t from = prepared.firstFace;
                EXPECT_EQ(boxReachesShadow(&volumes.bsp, prepared, n->value), walked)
                    << "box " << k << " from " << from;
                startedElsewhere += from != 0;
                reached += walked;
                checked++;
            }
        }
        deleteMeshObject(box);
    }
    EXPECT_GT(reached, 400);
    EXPECT_LT(reached, checked - 400);
    EXPECT_GT(startedElsewhere, 100);
}

// A prepared box asks first the side whose faces reached a shadow last: a
// column rising from under a wide slab enters it through its bottom side
// (faces 2 and 3) and leaves through its top, never its four sides.
TEST(LightBspQuery, APreparedBoxAsksTheSideThatReachedLastFirst)
{
    BspHolder column;
    ASSERT_TRUE(addConvexOccluder(&column.bsp, {0, -10, 0}, squareAt(0, 0, -5, 1)));
    BspHolder aside;  // the same column moved clear of the slab
    ASSERT_TRUE(addConvexOccluder(&aside.bsp, {20, -10, 0}, squareAt(20, 0, -5, 1)));
    MeshObject* slab = newWorldBoxMesh({-5, 0, -5}, {5, 1, 5});
    ShadowReachBox box;
    prepareShadowReachBox(&box, slab);
    EXPECT_EQ(box.firstFace, 0u);
    EXPECT_TRUE(boxReachesShadow(&column.bsp, box, column.bsp.shadowTrees.head->value));
    EXPECT_EQ(box.firstFace, 2u);
    // A test that reaches nothing leaves the side as it was.
    EXPECT_FALSE(boxReachesShadow(&aside.bsp, box, aside.bsp.shadowTrees.head->value));
    EXPECT_EQ(box.firstFace, 2u);
    EXPECT_TRUE(boxReachesShadow(&column.bsp, box, column.bsp.shadowTrees.head->value));
    EXPECT_EQ(box.firstFace, 2u);
    // Preparing the box again starts from its first face.
    prepareShadowReachBox(&box, slab);
    EXPECT_EQ(box.firstFace, 0u);
    deleteMeshObject(slab);
}

// The span test's unit flag: a built tree marks every split node as its
// plane's (a, b, c) is or is not of unit length, leaves stay unmarked, and a
// node's test answers as the plane's own whatever its mark, an unmarked
// node (made outside the build) included.
TEST(LightBspQuery, SplitNodesCarryTheirPlanesUnitFlag)
{
    BspHolder volumes;
    ASSERT_TRUE(addConvexOccluder(&volumes.bsp, {0, 10, 0}, squareAt(0, 0, 5, 1)));
    ASSERT_TRUE(addConvexOccluder(&volumes.bsp, {1, 9, -2}, {{-2, 4, -1}, {2, 5, -1.5f}, {0.5f, 4.5f, 2}}));
    int splits = 0;
    for (const PayloadNode<ShadowTreeNode*>* n = volumes.bsp.shadowTrees.head; n; n = n->next) {
        std::vector<const ShadowTreeNode*> stack = {n->value};
        while (!stack.empty()) {
            const ShadowTreeNode* node = stack.back();
            stack.pop_back();
            if (!node) continue;
            if (node->kind != kShadowSplit) {
                EXPECT_EQ(node->spanUnit, 0);
                continue;
            }
            EXPECT_EQ(node->spanUnit, shadowSpanPlaneIsUnit(node->plane) ? 1 : 2);
            splits++;
            stack.push_back(node->front);
            stack.push_back(node->back);
        }
    }
    EXPECT_GT(splits, 8);

    const Vector4 planes[] = {{0, 1, 0, -0.5f}, {0.6f, 0.8f, 0, 0.25f}, {0, 2, 0, -1},
                              {0, 0.99f, 0, 0}, {NAN, 0, 1, 0},         {0.6f, 0.8f, 0, -3}};
    const ShadowSpan spans[] = {shadowSpanOf({-1, 0, -1}, {1, 0.4f, 1}), shadowSpanOf({-1, 0.6f, -1}, {1, 2, 1}),
                                shadowSpanOf({-1, -1, -1}, {1, 1, 1}), shadowSpanOf({2, 3, 0}, {4, 5, 1})};
    for (const Vector4& plane : planes) {
        for (unsigned char mark : {0, 1, 2}) {
            ShadowTreeNode node{kShadowSplit, 0, 0, nullptr, nullptr, plane};
            node.spanUnit = mark == 0 ? 0 : shadowSpanPlaneIsUnit(plane) ? 1 : 2;
            for (const ShadowSpan& span : spans)
                EXPECT_EQ(shadowSpanSide(span, &node), shadowSpanSide(span, plane))
                    << plane.x << " " << plane.y << " " << plane.w << " mark " << int(mark);
        }
    }
    // A mark the test takes as it is: a plane of unit length marked as not
    // settles nothing.
    ShadowTreeNode marked{kShadowSplit, 0, 2, nullptr, nullptr, {0, 1, 0, -0.5f}};
    EXPECT_EQ(shadowSpanSide(spans[1], &marked), 0);
    EXPECT_EQ(shadowSpanSide(spans[1], marked.plane), 1);
}

}  // namespace

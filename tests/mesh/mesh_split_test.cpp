// The split engine: cutter trees, the loop tree and its bounds, the face
// splitter and the inside test; the split and the boolean on cubes and slabs.
#include "mesh/mesh_split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mesh/mesh_boolean.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "mesh/plane_cut.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

namespace {

using meshtest::ObjectPtr;

ObjectPtr box(float x, float y, float z, Vector3 at = {0, 0, 0})
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, x, y, z);
    o->position = at;
    return ObjectPtr(o);
}

struct Context {
    MeshSplitContext c;
    Context() { initMeshSplitContext(&c); }
    ~Context()
    {
        clearSplitTree(&c);
        freeMeshSplitArrays(&c);
    }
};

double area(const MeshObject* o) { return meshtest::surfaceArea(o); }

TEST(MeshSplit, InitialisedContextIsEmpty)
{
    MeshSplitContext c;
    c.coplanarPatches = 7;
    c.treeToleranceFactor = 3.0f;
    initMeshSplitContext(&c);
    EXPECT_EQ(c.root, nullptr);
    EXPECT_EQ(c.coplanarPatches, 0);
    EXPECT_FLOAT_EQ(c.treeToleranceFactor, 1.0f);
    EXPECT_TRUE(c.splitFaces.empty());
    EXPECT_TRUE(c.splitVertices.empty());
}

TEST(MeshSplit, ACubeCutterGivesSixPatchNodesOrTwelveFaceNodes)
{
    for (int patches = 0; patches < 2; patches++) {
        Context ctx;
        ctx.c.coplanarPatches = static_cast<uint8_t>(patches);
        ObjectPtr cube = box(2, 2, 2);
        computeVertexNormals(cube.get(), -1);
        buildCutterTree(&ctx.c, cube.get(), 1.0f, 1.0f);
        ASSERT_NE(ctx.c.root, nullptr);
        EXPECT_EQ(countSplittingNodes(ctx.c.root), patches ? 6 : 12);
        // A face behind all six sides is inside; one outside is not.
        ObjectPtr probe = meshtest::makeObject({{0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}}, {{0, 1, 2}});
        computeObjectWorldVertices(probe.get());
        EXPECT_TRUE(isFaceInsideTree(&ctx.c, ctx.c.root, &probe->faces[0], 1.0f));
        for (int i = 0; i < 3; i++) probe->vertices[i].world.x += 5.0f;
        EXPECT_FALSE(isFaceInsideTree(&ctx.c, ctx.c.root, &probe->faces[0], 1.0f));
        EXPECT_FALSE(isFaceInsideTree(&ctx.c, nullptr, &probe->faces[0], 1.0f));
    }
}

// One working face on three working vertices, split by one plane node.
struct OnePlane : ::testing::Test {
    Context ctx;
    SplitTreeNode* node = nullptr;
    void plane(Vector3 n, float offset)
    {
        node = new SplitTreeNode{};
        node->kind = kSplitNodeSplitting;
        node->normal = n;
        node->offset = offset;
        node->front = new SplitTreeNode{};
        node->front->kind = kSplitLeafFront;
        node->back = new SplitTreeNode{};
        node->back->kind = kSplitLeafBack;
        ctx.c.root = node;
    }
    void face(std::vector<Vector3> p)
    {
        for (size_t i = 0; i < p.size(); i++) {
            SplitVertex v{};
            v.position = v.worldPosition = p[i];
            v.sourceVertex = static_cast<int32_t>(i);
            ctx.c.splitVertices.push_back(v);
        }
        SplitFace f{};
        f.vertexIndex[0] = 0;
        f.vertexIndex[1] = 1;
        f.vertexIndex[2] = 2;
        f.texture = 5;
        ctx.c.splitFaces.push_back(f);
    }
};

TEST_F(OnePlane, AFaceOnThePlaneGoesFrontWithMinusOneAndBackWithOne)
{
    for (float t : {-1.0f, 1.0f}) {
        ctx.c.splitFaces.clear();
        ctx.c.splitVertices.clear();
        clearSplitTree(&ctx.c);
        plane({0, 1, 0}, 0.0f);
        face({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
        ASSERT_TRUE(splitFacesByTree(&ctx.c, 0, 0, ctx.c.root, t));
        EXPECT_EQ(ctx.c.splitFaces[0].code, t < 0 ? kSplitCodeOutside : kSplitCodeInside);
    }
}

TEST_F(OnePlane, ACutAtPointThreeMakesThreePiecesInOrderAndInheritsTheNearerSource)
{
    plane({1, 0, 0}, -0.3f);  // x = 0.3
    face({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ASSERT_TRUE(splitFacesByTree(&ctx.c, 0, 0, ctx.c.root, 1.0f));
    ASSERT_EQ(ctx.c.splitFaces.size(), 3u);
    ASSERT_EQ(ctx.c.splitVertices.size(), 5u);
    // L is vertex 1 (alone in front); N1 = 2, N2 = 0.
    const SplitFace& l = ctx.c.splitFaces[0];
    EXPECT_EQ(l.vertexIndex[0], 1);
    EXPECT_EQ(l.code, kSplitCodeOutside);
    EXPECT_EQ(ctx.c.splitFaces[1].code, kSplitCodeInside);
    EXPECT_EQ(ctx.c.splitFaces[2].texture, 5);
    // P on 1-2 at fraction 0.7 takes vertex 2's source; Q on 1-0 at 0.7 vertex 0's.
    const SplitVertex& p = ctx.c.splitVertices[static_cast<size_t>(l.vertexIndex[1])];
    EXPECT_NEAR(p.worldPosition.x, 0.3f, 1e-6f);
    EXPECT_EQ(p.sourceVertex, 2);
    // (Q, P, N1) and (Q, N1, N2).
    EXPECT_EQ(ctx.c.splitFaces[1].vertexIndex[0], l.vertexIndex[2]);
    EXPECT_EQ(ctx.c.splitFaces[1].vertexIndex[1], l.vertexIndex[1]);
    EXPECT_EQ(ctx.c.splitFaces[1].vertexIndex[2], 2);
    EXPECT_EQ(ctx.c.splitFaces[2].vertexIndex[2], 0);
}

TEST_F(OnePlane, ACutNearAFractionOfThreeTenthsFromLKeepsLsSource)
{
    plane({1, 0, 0}, -0.3f);
    face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});  // L = vertex 0 alone behind
    ASSERT_TRUE(splitFacesByTree(&ctx.c, 0, 0, ctx.c.root, 1.0f));
    ASSERT_EQ(ctx.c.splitVertices.size(), 5u);
    EXPECT_EQ(ctx.c.splitVertices[3].sourceVertex, 0);
    EXPECT_EQ(ctx.c.splitVertices[4].sourceVertex, 0);
}

TEST_F(OnePlane, ACutThroughACornerAddsNoVertex)
{
    plane({1, 0, 0}, -0.5f);
    face({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}});
    ASSERT_TRUE(splitFacesByTree(&ctx.c, 0, 0, ctx.c.root, 1.0f));
    // The plane passes through corner 2: one new vertex on edge 0-1 only.
    EXPECT_EQ(ctx.c.splitVertices.size(), 4u);
    EXPECT_EQ(ctx.c.splitFaces.size(), 3u);
}

TEST(MeshSplit, LoopOfFourAndAnApexGiveFourNodes)
{
    ObjectPtr quad = meshtest::makeObject({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}, {{0, 1, 2}, {0, 2, 3}});
    computeObjectWorldVertices(quad.get());
    const int32_t indices[4] = {0, 1, 2, 3};
    SplitLoop loop{indices, 4};
    SplitTreeNode* tree = nullptr;
    buildApexLoopTree(&tree, quad.get(), &loop, 1, 1.0f, 1.0f, {0, 5, 0});
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(countSplittingNodes(tree), 4);
    freeSplitTreeNode(tree);
}

TEST(MeshSplit, LoopTreeBoundsGiveNoTree)
{
    ObjectPtr quad = meshtest::makeObject({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}, {{0, 1, 2}, {0, 2, 3}});
    computeObjectWorldVertices(quad.get());
    std::vector<int32_t> long769(769, 0);
    for (size_t i = 0; i < long769.size(); i++) long769[i] = static_cast<int32_t>(i % 4);
    SplitLoop tooLong{long769.data(), 769};
    SplitTreeNode* tree = reinterpret_cast<SplitTreeNode*>(1);
    buildApexLoopTree(&tree, quad.get(), &tooLong, 1, 1.0f, 1.0f, {0, 5, 0});
    EXPECT_EQ(tree, nullptr);
    // 130 loops of four edges: 520 records, more than the 512 of the array.
    const int32_t four[4] = {0, 1, 2, 3};
    std::vector<SplitLoop> many(130, SplitLoop{four, 4});
    buildApexLoopTree(&tree, quad.get(), many.data(), 130, 1.0f, 1.0f, {0, 5, 0});
    EXPECT_EQ(tree, nullptr);
    const int32_t bad[3] = {0, 1, 9};
    SplitLoop outside{bad, 3};
    buildApexLoopTree(&tree, quad.get(), &outside, 1, 1.0f, 1.0f, {0, 5, 0});
    EXPECT_EQ(tree, nullptr);
}

TEST(MeshBoolean, AnEnclosingCutterGivesNullWithTheExactTest)
{
    Context ctx;
    ObjectPtr cube = box(1, 1, 1), big = box(5, 5, 5);
    EXPECT_EQ(booleanMeshByMesh(&ctx.c, cube.get(), big.get(), 1, 1.0f, 1.0f, 1), nullptr);
    MeshObject *first = reinterpret_cast<MeshObject*>(1), *second = first;
    splitMeshByMesh(&ctx.c, cube.get(), big.get(), 1, 1.0f, 1.0f, &first, &second);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
}

// A 2-wide cube cut by a slab |x| < 0.5 reaching beyond it on y and z.
struct Slab : ::testing::Test {
    ObjectPtr cube = box(2, 2, 2);
    ObjectPtr slab = box(1, 4, 4);
    Context ctx;
};

TEST_F(Slab, ModesAndSignsChooseTheSideAndTheSplitOutputsSumToTheCube)
{
    for (int mode : {1, 2}) {
        for (float s : {1.0f, -1.0f}) {
            Context c;
            MeshObject* kept = booleanMeshByMesh(&c.c, cube.get(), slab.get(), mode, s, 1.0f, 1);
            ASSERT_NE(kept, nullptr);
            // Inside the slab the cube keeps 2 strips of 2x1 on four sides: area 8;
            // outside it keeps 24 - 8 = 16. Sign -1 turns inside and outside.
            const bool insideKept = (mode == 1) == (s > 0);
            EXPECT_NEAR(area(kept), insideKept ? 8.0 : 16.0, 1e-3) << mode << " " << s;
            clearSplitTree(&c.c);
            deleteMeshObject(kept);

            MeshObject *first = nullptr, *second = nullptr;
            splitMeshByMesh(&c.c, cube.get(), slab.get(), mode, s, 1.0f, &first, &second);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(second, nullptr);
            EXPECT_NEAR(area(first), insideKept ? 8.0 : 16.0, 1e-3);
            EXPECT_NEAR(area(first) + area(second), 24.0, 1e-3);
            // Every working vertex goes to both outputs.
            EXPECT_EQ(first->vertexCount, second->vertexCount);
            deleteMeshObject(first);
            deleteMeshObject(second);
        }
    }
}

TEST_F(Slab, ResultsTakeThePlacementAndSettingsOfA)
{
    cube->kind = kMeshKindExterior;
    cube->position = {0.0f, 0.0f, 0.0f};
    cube->rotation = {0.0f, 0.0f, 0.0f};
    cube->drawFlags = 18;
    MeshObject* kept = booleanMeshByMesh(&ctx.c, cube.get(), slab.get(), 2, 1.0f, 1.0f, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->kind, kMeshKindExterior);
    EXPECT_EQ(kept->drawFlags, 18);
    deleteMeshObject(kept);
}

TEST_F(Slab, AProxyCutsInsteadOfTheCutter)
{
    ObjectPtr far = box(1, 4, 4, {20, 0, 0});
    far->childA = slab.release();
    MeshObject* kept = booleanMeshByMesh(&ctx.c, cube.get(), far.get(), 1, 1.0f, 1.0f, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_NEAR(area(kept), 8.0, 1e-3);
    deleteMeshObject(kept);
}

TEST_F(Slab, TheBoxPathAlsoCutsFacesThatOnlyComeNear)
{
    // Exact zero: the faces whose doubled boxes overlap cutter faces go through
    // the tree too, and the result is the same cut.
    MeshObject* kept = booleanMeshByMesh(&ctx.c, cube.get(), slab.get(), 2, 1.0f, 1.0f, 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_NEAR(area(kept), 16.0, 1e-3);
    deleteMeshObject(kept);
}

TEST(MeshBoolean, ACutThroughARowOfVerticesAddsNoneThere)
{
    // A 2 x 1 x 1 box made of two unit cubes' worth of vertices: the middle
    // ring of vertices at x = 0 lies on the slab's side x = 0.
    ObjectPtr bar = box(2, 1, 1);
    // Put a ring of vertices at x = 0 by cutting the bar once with the plane there.
    Context ctx;
    ObjectPtr slab = box(2, 4, 4, {1, 0, 0});  // 0 < x < 2
    MeshObject* half = booleanMeshByMesh(&ctx.c, bar.get(), slab.get(), 2, 1.0f, 1.0f, 1);
    ASSERT_NE(half, nullptr);
    int onPlane = 0;
    for (int i = 0; i < half->vertexCount; i++) onPlane += std::fabs(half->vertices[i].pos.x) < 1e-6f ? 1 : 0;
    // The cut adds 4 corners on x = 0 (the box has none there); cutting the
    // half again at x = 0 adds no further vertex.
    EXPECT_GE(onPlane, 4);
    const int before = half->vertexCount;
    Context again;
    MeshObject* same = booleanMeshByMesh(&again.c, half, slab.get(), 2, 1.0f, 1.0f, 1);
    if (same) {
        int onPlane2 = 0;
        for (int i = 0; i < same->vertexCount; i++) onPlane2 += std::fabs(same->vertices[i].pos.x) < 1e-6f ? 1 : 0;
        EXPECT_EQ(same->vertexCount, before);
        EXPECT_EQ(onPlane2, onPlane);
        deleteMeshObject(same);
    }
    deleteMeshObject(half);
}

TEST(MeshBoolean, OperandsOfThousandsOfFacesStayWithinTheMemoryBound)
{
    MeshObject* a = newMeshObject();
    MeshObject* b = newMeshObject();
    buildSeamlessSphereMesh(a, 1.0f, 40);
    buildSeamlessSphereMesh(b, 1.0f, 40);
    b->position = {0.8f, 0.1f, 0.0f};
    ASSERT_GT(a->faceCount, 2500);
    Context ctx;
    MeshObject* r = booleanMeshByMesh(&ctx.c, a, b, 2, 1.0f, 1.0f, 0);
    ASSERT_NE(r, nullptr);
    // The fixed capacities would ask for about (3000 x 3000) x 48 faces
    // (gigabytes); grown on demand the working arrays stay below 16 MB.
    EXPECT_LT(ctx.c.peakWorkingBytes, size_t(16) << 20);
    EXPECT_GT(ctx.c.peakWorkingBytes, 0u);
    deleteMeshObject(r);
    deleteMeshObject(a);
    deleteMeshObject(b);
}

}  // namespace

namespace {

// Only the cutter regions near A are re-meshed and selected: a second,
// far-away box in the cutter (faces after the near one's) changes nothing,
// on the box path (with its gap fill) and with the exact test.
TEST(MeshBoolean, CutterPartsFarFromAChangeNothing)
{
    MeshObject* sphere = newMeshObject();
    buildSeamlessSphereMesh(sphere, 1.0f, 20);
    ObjectPtr a(sphere);
    ObjectPtr near = box(1.2f, 1.2f, 1.2f, {0.7f, 0.2f, 0.1f});
    bakeObjectPlacement(near.get());
    ObjectPtr far = box(1.2f, 1.2f, 1.2f, {9.0f, -4.0f, 3.0f});
    bakeObjectPlacement(far.get());
    ObjectPtr both(mergeCapAndPart(near.get(), far.get()));
    for (int exact : {0, 1})
        for (int mode : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "exact " << exact << " mode " << mode);
            Context c1, c2;
            ObjectPtr alone(booleanMeshByMesh(&c1.c, a.get(), near.get(), mode, 1.0f, 1.0f, exact));
            ObjectPtr withFar(booleanMeshByMesh(&c2.c, a.get(), both.get(), mode, 1.0f, 1.0f, exact));
            ASSERT_TRUE(alone);
            ASSERT_TRUE(withFar);
            ASSERT_EQ(alone->faceCount, withFar->faceCount);
            ASSERT_EQ(alone->vertexCount, withFar->vertexCount);
            for (int f = 0; f < alone->faceCount; f++)
                for (int k = 0; k < 3; k++) {
                    const Vector3 p = alone->vertices[alone->faces[f].v[k]].pos,
                                  q = withFar->vertices[withFar->faces[f].v[k]].pos;
                    ASSERT_EQ(p.x, q.x);
                    ASSERT_EQ(p.y, q.y);
                    ASSERT_EQ(p.z, q.z);
                }
        }
}

// The box cut of an operand without morph keys reads it in place, its world
// positions placed beside it; an operand with a key is cut as its prepared
// copy. With the key holding the vertices' own positions both give the same
// result to the bit, whatever stale world positions and tags the operand
// holds, and the operand is left as it was.
TEST(MeshBoolean, TheBoxCutReadsItsOperandAsItsPreparedCopyGivesIt)
{
    ObjectPtr a = meshtest::seamlessSphere({0.1f, -0.2f, 0.05f}, 16);
    a->rotation = {20.0f, 35.0f, -10.0f};
    for (int i = 0; i < a->vertexCount; i++) a->vertices[i].world = {1e6f, -1e6f, 3.0f};
    for (int i = 0; i < a->faceCount; i++) a->faces[i].tag = 7;
    ObjectPtr keyed(MeshObject_duplicate(a.get()));
    MeshObject_allocateKeys(keyed.get(), 1);
    for (int i = 0; i < keyed->vertexCount; i++) keyed->keys[0][i].pos = keyed->vertices[i].pos;
    const std::vector<MeshVertex> verticesBefore(a->vertices, a->vertices + a->vertexCount);
    const std::vector<MeshFace> facesBefore(a->faces, a->faces + a->faceCount);
    ObjectPtr cutter = meshtest::seamlessSphere({0.7f, 0.3f, 0.1f}, 12);
    cutter->rotation = {0.0f, 15.0f, 0.0f};
    for (int mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Context c1, c2, c3;
        ObjectPtr inPlace(booleanMeshByMesh(&c1.c, a.get(), cutter.get(), mode, 1.0f, 1.0f, 0));
        ObjectPtr ofCopy(booleanMeshByMesh(&c2.c, keyed.get(), cutter.get(), mode, 1.0f, 1.0f, 0));
        ObjectPtr taken(booleanMeshByMeshTaking(&c3.c, MeshObject_duplicate(a.get()),
                                                MeshObject_duplicate(cutter.get()), mode, 1.0f, 1.0f, 0, false));
        ASSERT_TRUE(inPlace);
        ASSERT_TRUE(ofCopy);
        ASSERT_TRUE(taken);
        for (const MeshObject* other : {ofCopy.get(), taken.get()}) {
            ASSERT_EQ(inPlace->vertexCount, other->vertexCount);
            ASSERT_EQ(inPlace->faceCount, other->faceCount);
            for (int i = 0; i < inPlace->vertexCount; i++) {
                const MeshVertex &p = inPlace->vertices[i], &q = other->vertices[i];
                ASSERT_EQ(std::memcmp(&p.pos, &q.pos, sizeof p.pos), 0) << i;
                ASSERT_EQ(std::memcmp(&p.world, &q.world, sizeof p.world), 0) << i;
                ASSERT_EQ(std::memcmp(&p.uv, &q.uv, sizeof p.uv), 0) << i;
                ASSERT_EQ(std::memcmp(&p.normal, &q.normal, sizeof p.normal), 0) << i;
            }
            for (int f = 0; f < inPlace->faceCount; f++)
                for (int k = 0; k < 3; k++) ASSERT_EQ(inPlace->faces[f].v[k], other->faces[f].v[k]) << f;
        }
        ASSERT_EQ(a->vertexCount, static_cast<int>(verticesBefore.size()));
        EXPECT_EQ(std::memcmp(a->vertices, verticesBefore.data(), sizeof(MeshVertex) * verticesBefore.size()), 0);
        EXPECT_EQ(std::memcmp(a->faces, facesBefore.data(), sizeof(MeshFace) * facesBefore.size()), 0);
    }
}

TEST(MeshBoolean, ACapThroughACurvedSolidStaysSmall)
{
    // One large triangle through a sphere: the cutter tree is a chain of the
    // planes of every sphere face the triangle crosses. The pieces of the
    // triangle in one cell stay one polygon, so the cap grows with the number
    // of planes, not with its powers.
    MeshObject* sphere = newMeshObject();
    buildSeamlessSphereMesh(sphere, 1.0f, 48);
    ObjectPtr owner(sphere);
    ObjectPtr cutter = meshtest::makeObject({{0, 0, 3}, {-2.6f, 0, -1.5f}, {2.6f, 0, -1.5f}}, {{0, 1, 2}});
    Context ctx;
    MeshObject* cap = booleanMeshByMesh(&ctx.c, cutter.get(), sphere, 1, 1.0f, -0.1f, 1);
    ASSERT_NE(cap, nullptr);
    EXPECT_LT(cap->faceCount, 400);
    // The cap is the sphere's cross-section: a disc of radius about 1.
    EXPECT_NEAR(area(cap), M_PI, 0.05);
    deleteMeshObject(cap);
}

}  // namespace

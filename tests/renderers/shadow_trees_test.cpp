// The daylight and light shadow trees on fixtures whose shadows are known in
// closed form: a floating square over a floor, lit from above by a point
// light and by the daylight.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "mesh/mesh_builder.h"
#include "physics/light_bsp.h"
#include "procgen/vegetation.h"
#include "render/device/render_device.h"
#include "renderers/shadow_trees.h"
#include "renderers/world_neighbours.h"
#include "scene/scene_context.h"
#include "world_fixtures.h"

namespace {

using fixtures::square;

// The scene only borrows the device, so TearDown releases what hangs on the scene while
// scene->device is still set and clears the pointer last. Member order matters too: scene is
// declared after device and is therefore destroyed before it.
struct ShadowTreeTest : ::testing::Test {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override { scene->device = device.get(); }
    void TearDown() override
    {
        fixtures::clearWorld(scene.get());
        // Runs over the whole table, so deleteLightBsp is also handed null for the lights a test
        // never built.
        for (LightBsp*& tree : scene->lightBsps) deleteLightBsp(tree);
        deleteLightBsp(scene->dayLightBsp);
        releaseSceneLightWorkBuilder(scene.get());
        scene->device = nullptr;
    }
    // An object's place in the list is its world index, which the tests use in worldNeighbours and
    // compare with findLightHolder. The neighbour lists are built from the world just set, so the
    // order of the two calls matters.
    void world(const std::vector<MeshObject*>& objects)
    {
        fixtures::setWorld(scene.get(), objects);
        buildWorldNeighbours(scene.get());
    }
    int addLight(Vector3 p) { return fixtures::addPointLight(device.get(), p); }
    // Gives -1 for a missing tree, so that a build that made no tree is told apart from one that
    // made a tree without volumes (0).
    int treeCount(const LightBsp* bsp) const { return bsp ? bsp->shadowTrees.count : -1; }
};

// Samples 50 x 50 points of the floor and compares the tree with the shadow
// square of half side s centred on c (points within 1e-3 of its edges left out).
void expectSquareShadow(const LightBsp* bsp, float y, Vector3 c, float s)
{
    int shadowed = 0, checked = 0;
    for (int i = 0; i < 50; i++)
        for (int j = 0; j < 50; j++) {
            // Samples lie at cell centres, from -3.92 to 3.92 in steps of 0.16.
            const float x = -4.0f + 8.0f * (float(i) + 0.5f) / 50.0f;
            const float z = -4.0f + 8.0f * (float(j) + 0.5f) / 50.0f;
            const float dx = std::fabs(x - c.x), dz = std::fabs(z - c.z);
            // Next to an edge, rounding alone could decide lit or dark, so those points prove
            // nothing.
            if (std::fabs(dx - s) < 1e-3f || std::fabs(dz - s) < 1e-3f) continue;
            const bool inside = dx < s && dz < s;
            checked++;
            shadowed += inside;
            EXPECT_EQ(isPointLit(bsp, {x, y, z}), inside ? 0 : 1) << "at " << x << ", " << z;
        }
    // Both sides need enough samples: a shadow square that missed the floor would otherwise leave
    // only lit points to compare.
    EXPECT_GT(shadowed, 50);
    EXPECT_GT(checked - shadowed, 50);
}

TEST_F(ShadowTreeTest, PointLightShadowOfAFloatingSquareMatchesItsProjection)
{
    // The first argument of square is the half side, the second its height. The floor faces the
    // light and gives no volume; only the square turned away from it does, hence one tree below.
    world({square(8.0f, 0.0f, true, 0), square(1.0f, 5.0f, false, 0)});
    const int L = addLight({0, 10, 0});
    buildLightShadowBsp(scene.get(), L, 1.0f, 1.0f);
    // Must stop the test here on null, because the lines below read through the tree.
    ASSERT_NE(scene->lightBsps[L], nullptr);
    EXPECT_EQ(treeCount(scene->lightBsps[L]), 1);
    const float y = 0.01f;
    // Similar triangles from the light at height 10: the occluder is 5 below it and the sampled
    // plane 9.99, so the half side 1 grows to 1.998.
    expectSquareShadow(scene->lightBsps[L], y, {0, 0, 0}, 1.0f * (10.0f - y) / 5.0f);
    EXPECT_EQ(scene->lightWorkBuilder, nullptr);  // freed at the end of the build
    // Above the occluder everything is lit.
    EXPECT_EQ(isPointLit(scene->lightBsps[L], {0, 6, 0}), 1);
}

TEST_F(ShadowTreeTest, ALightOffCentreCastsAShiftedShadow)
{
    world({square(8.0f, 0.0f, true, 0), square(0.5f, 4.0f, false, 0)});
    const int L = addLight({1, 8, -1});
    buildLightShadowBspDefault(scene.get(), L);
    // The square's corners projected from (1, 8, -1) onto y = 0.01.
    const float y = 0.01f, k = (8.0f - y) / 4.0f;
    // With k = 7.99 / 4 = 1.9975, the centre is the light plus k times the step from the light to
    // the square's centre: x = 1 - 1.9975 = -0.9975 and z = 0.9975. The half side becomes 0.99875.
    expectSquareShadow(scene->lightBsps[L], y, {1.0f - k * 1.0f, 0, -1.0f + k * 1.0f}, 0.5f * k);
}

TEST_F(ShadowTreeTest, DaylightShadowOfAShellsContentsIsTheSquareMovedAlongTheDaylight)
{
    // The shell floor is stored with the opposite winding (it is inverted into the builder).
    MeshObject* shell = square(8.0f, 0.0f, false, 2);
    // Both windings are the reverse of the point-light tests, where the floor is passed true and
    // the occluder false.
    MeshObject* occluder = square(1.0f, 3.0f, true, 1);
    world({shell, occluder});
    // Written by hand after world(), which builds the lists itself: object 0, the shell, gets
    // object 1 as its single neighbour, and so as its contents.
    scene->worldNeighbours[0].neighbour[0] = 1;
    scene->worldNeighbours[0].count = 1;
    // With y = -1, the distance along this vector equals the height dropped, which makes t below a
    // plain difference of heights.
    scene->dayLightVector = {0.5f, -1.0f, 0.25f};
    scene->textureToneMode = 666;
    buildDaylightShadowBspDefault(scene.get());
    ASSERT_NE(scene->dayLightBsp, nullptr);
    EXPECT_EQ(treeCount(scene->dayLightBsp), 1);
    const float y = 0.01f, t = 3.0f - y;
    // Daylight is parallel, so the square keeps its half side of 1 and only moves: t = 2.99 shifts
    // it by 1.495 in x and 0.7475 in z.
    expectSquareShadow(scene->dayLightBsp, y, {0.5f * t, 0, 0.25f * t}, 1.0f);
}

TEST_F(ShadowTreeTest, AnOccluderFacingTheLightGivesNoVolume)
{
    world({square(1.0f, 5.0f, true, 0)});
    const int L = addLight({0, 10, 0});
    buildLightShadowBsp(scene.get(), L, 1.0f, 1.0f);
    // Zero, not -1: the tree exists but holds no volume, and a point straight below the square
    // stays lit.
    EXPECT_EQ(treeCount(scene->lightBsps[L]), 0);
    EXPECT_EQ(isPointLit(scene->lightBsps[L], {0, 0, 0}), 1);
}

TEST_F(ShadowTreeTest, RegionsAreCutIntoGroupsOfAtMostSixFaces)
{
    // A 4 x 4 grid of 32 coplanar faces turned away from the light: six groups.
    MeshObject* grid = newMeshObject();
    buildGridMesh(grid, 2.0f, 2.0f, 4);
    MeshBuilder builder{};
    MeshBuilder_init(&builder, 100, 100);
    MeshBuilder_appendLocal(&builder, grid);
    // One label per builder face, 0 before the call; the labels are written by
    // addBuilderShadowVolumes and end at 2 here.
    std::vector<int> label(size_t(builder.faceCount), 0);
    LightBsp bsp;
    LightBsp_construct(&bsp);
    const Vector3 light{0, 5, 0};
    addBuilderShadowVolumes(&bsp, &builder, label.data(), false, light);
    // Rounds 32 / 6 up: 37 / 6 gives 6, which five full groups and one of two faces would satisfy.
    EXPECT_EQ(bsp.shadowTrees.count, (32 + 5) / 6);
    for (int f = 0; f < builder.faceCount; f++) EXPECT_EQ(label[size_t(f)], 2);
    // The tree and the builder are locals, so their contents are released by hand without deleting
    // the structs themselves.
    clearLightBsp(&bsp);
    MeshBuilder_destroy(&builder);
    deleteMeshObject(grid);
}

TEST_F(ShadowTreeTest, FacesOfDifferentObjectsNeverJoinOneLoop)
{
    // Two triangles at the same corners but with their own vertices: each is
    // its own region and its own closed loop, so two volumes.
    MeshBuilder builder{};
    MeshBuilder_init(&builder, 10, 10);
    MeshObject* a = square(1.0f, 5.0f, false, 0);
    MeshObject* b = square(1.0f, 5.0f, false, 0);
    // Cutting the count to 1 makes each append take just the first triangle of its square. The
    // counts go back to 2 afterwards, so that the objects have their real size again when they are
    // deleted.
    b->faceCount = 1;
    a->faceCount = 1;
    MeshBuilder_appendWorld(&builder, a);
    MeshBuilder_appendWorld(&builder, b);
    a->faceCount = b->faceCount = 2;
    std::vector<int> label(size_t(builder.faceCount), 0);
    LightBsp bsp;
    LightBsp_construct(&bsp);
    addBuilderShadowVolumes(&bsp, &builder, label.data(), false, {0, 10, 0});
    EXPECT_EQ(bsp.shadowTrees.count, 2);
    EXPECT_NE(label[0], label[1]);
    clearLightBsp(&bsp);
    MeshBuilder_destroy(&builder);
    deleteMeshObject(a);
    deleteMeshObject(b);
}

TEST_F(ShadowTreeTest, VegetationAddsItsSlotsButTheLastTwoOnlyInMode0)
{
    MeshObject* shell = square(8.0f, 0.0f, false, 2);
    world({shell});
    scene->dayLightVector = {0, -1, 0};
    // The pair fills one row of plants: the first generator carries the position, the second the
    // slot meshes, at heights 3, 4, 5 and so on.
    auto grow = [&](int slots) {
        auto* first = new VegetationGenerator;
        auto* second = new VegetationGenerator;
        vegetalInit(first);
        vegetalInit(second);
        first->position = {0, 0, 0};
        for (int k = 0; k < slots; k++) second->slotMesh[k] = square(0.5f, 3.0f + float(k), false, 0);
        scene->plants[0][0] = first;
        scene->plants[0][1] = second;
        scene->plantCount = 1;
    };
    // vegetalFree works on the struct, so it comes before delete. The table entries are cleared so
    // that neither the next build nor TearDown meets a dangling plant.
    auto drop = [&]() {
        vegetalFree(scene->plants[0][1]);
        vegetalFree(scene->plants[0][0]);
        delete scene->plants[0][0];
        delete scene->plants[0][1];
        scene->plants[0][0] = scene->plants[0][1] = nullptr;
        scene->plantCount = 0;
    };
    // The shell adds no volume, so the count comes from the plant alone: slots minus two in mode 0
    // (4 slots give 2), and none in the other two modes.
    const struct {
        int slots, mode, trees;
    } cases[] = {{2, 0, 0}, {3, 0, 1}, {4, 0, 2}, {4, 666, 0}, {4, 1332, 0}};
    for (const auto& c : cases) {
        grow(c.slots);
        scene->textureToneMode = c.mode;
        buildDaylightShadowBsp(scene.get(), -1);
        // The daylight tree is not deleted between cases, so this also shows that a build starts
        // afresh: 2 trees in one case are followed by 0 in the next.
        EXPECT_EQ(treeCount(scene->dayLightBsp), c.trees) << c.slots << " slots, mode " << c.mode;
        drop();
    }
}

// A plant the package stored as leaves only casts no daylight shadow; a
// plant with parameters ends at its level count's slot (the tip leaves),
// also when that slot holds no mesh.
TEST_F(ShadowTreeTest, LeafOnlyPlantsStayOutAndTheLevelsGiveTheLastSlot)
{
    MeshObject* shell = square(8.0f, 0.0f, false, 2);
    world({shell});
    scene->dayLightVector = {0, -1, 0};
    scene->textureToneMode = 0;
    // The last slot and the one before it are left out. Without parameters, 4 slots end at slot 3
    // and leave 0 and 1, two trees. With levels 3 the end is slot 3 even though it is empty, again
    // two; levels 2 leaves slot 0; levels 1 leaves nothing, although slots 2 and 3 hold meshes.
    const struct {
        int slots, levels, leafOnly, trees;
    } cases[] = {{4, -2, 1, 0}, {4, -2, 0, 2}, {3, 3, 0, 2}, {3, 2, 0, 1}, {4, 1, 0, 0}};
    for (const auto& c : cases) {
        VegetationGenerator first, second;
        vegetalInit(&first);
        vegetalInit(&second);
        // The flag is read from the first generator of the pair, while the parameters and meshes
        // sit on the second.
        first.leafOnly = c.leafOnly;
        PlantParams params{};
        params.levels = c.levels;
        // The value -2 in the table stands for a plant without parameters.
        if (c.levels >= -1) second.params = &params;
        for (int k = 0; k < c.slots; k++) second.slotMesh[k] = square(0.5f, 3.0f + float(k), false, 0);
        scene->plants[0][0] = &first;
        scene->plants[0][1] = &second;
        scene->plantCount = 1;
        buildDaylightShadowBsp(scene.get(), -1);
        EXPECT_EQ(treeCount(scene->dayLightBsp), c.trees)
            << c.slots << " slots, levels " << c.levels << ", leaf only " << c.leafOnly;
        // params is a local of this loop pass, so it is detached before vegetalFree sees the
        // generator.
        second.params = nullptr;
        vegetalFree(&second);
        scene->plants[0][0] = scene->plants[0][1] = nullptr;
        scene->plantCount = 0;
    }
}

TEST_F(ShadowTreeTest, ALightOnABoxFaceIsNotInsideThatBox)
{
    MeshObject* onFace = fixtures::makeBox({0, 0, 0}, {4, 4, 4}, 0);
    MeshObject* around = fixtures::makeBox({-10, -10, -10}, {10, 10, 10}, 0);
    world({onFace, around});
    // y = 4 lies exactly on the top face of box 0, so only the surrounding box 1 counts; at 3.9
    // the point is inside both and the answer is 0.
    EXPECT_EQ(findLightHolder(scene.get(), {2, 4, 2}), 1);
    EXPECT_EQ(findLightHolder(scene.get(), {2, 3.9f, 2}), 0);
    // Outside every box: the object whose position is nearest.
    around->position = {30, 0, 0};
    // Moving the position alone would leave the old world vertices, so they are recomputed before
    // the neighbour data is rebuilt. The box now spans x from 20 to 40.
    computeObjectWorldVertices(around);
    buildWorldNeighbours(scene.get());
    // Outside both boxes, since y = 40 is above them: (30, 0, 0) is about 41 away and the origin
    // about 57.
    EXPECT_EQ(findLightHolder(scene.get(), {40, 40, 0}), 1);
    const int L = addLight({2, 4, 2});
    buildLightShadowBsp(scene.get(), L, 1.0f, 1.0f);
    EXPECT_EQ(scene->lightBsps[L]->holderObject, 0);  // nearest position: (0, 0, 0)
}

TEST_F(ShadowTreeTest, ALightNumberedOneThousandGetsItsTree)
{
    world({square(8.0f, 0.0f, true, 0), square(1.0f, 5.0f, false, 0)});
    // Raises the count without filling the lights below, so that the next light added gets number
    // 1000.
    device->lightCount = 1000;
    const int L = addLight({0, 10, 0});
    ASSERT_EQ(L, 1000);
    buildLightShadowBsp(scene.get(), L, 1.0f, 1.0f);
    ASSERT_NE(scene->lightBsps[L], nullptr);
    EXPECT_EQ(treeCount(scene->lightBsps[L]), 1);
    // Numbers outside the device's lights do nothing.
    buildLightShadowBsp(scene.get(), 1001, 1.0f, 1.0f);
    // Has no table entry to check; the call only has to return without touching memory outside the
    // table.
    buildLightShadowBsp(scene.get(), -1, 1.0f, 1.0f);
    EXPECT_EQ(scene->lightBsps[1001], nullptr);
}

}  // namespace

namespace {

TEST_F(ShadowTreeTest, WorkerViewsShareTheTreesAndAreFreedWithTheWorkData)
{
    // Without lights only the 32 daylight views are made.
    createLightBspViews(scene.get());
    for (const LightBsp* view : scene->daylightWorkerViews) EXPECT_NE(view, nullptr);
    for (const LightBsp* view : scene->lightWorkerViews[0]) EXPECT_EQ(view, nullptr);
    world({square(8.0f, 0.0f, true, 0), square(1.0f, 5.0f, false, 0)});
    const int L = addLight({0, 10, 0});
    buildLightShadowBsp(scene.get(), L, 1.0f, 1.0f);
    // The second call picks up the light added since the first and fills its row of views.
    createLightBspViews(scene.get());
    for (const LightBsp* view : scene->lightWorkerViews[L]) {
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->shadowTrees.count, scene->lightBsps[L]->shadowTrees.count);
        // The shadow reaches 1.998 from the axis at this height, so the origin is dark and (3, 3)
        // is lit.
        EXPECT_EQ(isPointLit(view, {0, 0.01f, 0}), 0);
        EXPECT_EQ(isPointLit(view, {3, 0.01f, 3}), 1);
    }
    EXPECT_EQ(scene->lightWorkerViews[L + 1][0], nullptr);
    releaseLightWorkData(scene.get());
    for (const LightBsp* view : scene->daylightWorkerViews) EXPECT_EQ(view, nullptr);
    for (const LightBsp* view : scene->lightWorkerViews[L]) EXPECT_EQ(view, nullptr);
    // The source trees stay.
    ASSERT_NE(scene->lightBsps[L], nullptr);
    // Queries the source tree after its views are gone, which would fail if releasing them had
    // also freed the shared trees.
    EXPECT_EQ(isPointLit(scene->lightBsps[L], {0, 0.01f, 0}), 0);
}

}  // namespace
